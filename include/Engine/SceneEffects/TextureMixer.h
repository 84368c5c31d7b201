#pragma once
// Two scrolling texture layers mixed into a render-target texture with the
// fixed-function stages; one of five stage set-ups, checked with
// ValidateDevice, draws them.
#include <d3d9.h>
#include <d3dx9math.h>

#include "Engine/Utils/Timer.h"

class TextureMixer : public CLocalTimer {
 public:
  TextureMixer(IDirect3DTexture9 *layerA, IDirect3DTexture9 *layerB, IDirect3DTexture9 *target);

  // One frame: scroll, then draw into the target. False when no set-up is
  // available or the target cannot be bound.
  bool Render(IDirect3DDevice9 *device);
  void SetTarget(IDirect3DTexture9 *target);
  // Shows the target unblended at twice its size, its left edge 600 pixels
  // in from the left of the screen.
  void DrawPreview(IDirect3DDevice9 *device);
  IDirect3DTexture9 *GetTarget() const { return m_pTarget; }
  void SetMixMode(unsigned mode);
  void SetMoveSpeed1(const D3DXVECTOR2 &speed) { m_MoveSpeed1 = speed; }
  void SetMoveSpeed2(const D3DXVECTOR2 &speed) { m_MoveSpeed2 = speed; }
  void SetLayer1Offset(float x, float y);
  void SetLayer2Offset(float x, float y);
  void SetUseAlphaLayering(bool on) { m_bUseAlphaLayering = on; }
  int GetTechnique() const { return m_iTechnique; }
  // Layer coordinates of a quad corner (0..3): A u, A v, B u, B v.
  const float *GetCorner(int i) const { return &m_Quad[i].u1; }

 private:
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u1, v1, u2, v2;
  };
  void BuildQuad(UINT width, UINT height);
  bool Validate(IDirect3DDevice9 *device, int technique);
  void SetStages(IDirect3DDevice9 *device, int technique, int pass);
  bool ChooseTechnique(IDirect3DDevice9 *device);

  IDirect3DTexture9 *m_pLayerA, *m_pLayerB, *m_pTarget;
  D3DVIEWPORT9 m_Viewport{};
  Vertex m_Quad[4]{};
  bool m_bHasQuad = false;
  D3DXVECTOR2 m_MoveSpeed1{0.0f, 0.0f}, m_MoveSpeed2{0.0f, 0.0f};
  float m_fTiling1 = 1.0f, m_fTiling2 = 1.0f;
  BYTE m_Factor = 128;
  bool m_bUseAlphaLayering = false;
  bool m_bNeedsTechnique = true;
  int m_iTechnique = 0;
  unsigned m_uMixMode = 0;
};
