#pragma once
// Glitter on a snow surface: small view-dependent sparkle quads on the
// vertices of a geometry object that face the light, sorted into a grid of
// blocks so that whole blocks are culled against the camera frustum, drawn
// with the effect "SnowSparkles".
#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Utils/TuningControl.h"

class Camera;
class GeomObject;

class CSparkleBlock {
 public:
  struct TSparkle {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
  };

  CSparkleBlock(const D3DXVECTOR3 &min, const D3DXVECTOR3 &max);
  bool Contains(const D3DXVECTOR3 &point) const;
  // Outside when every corner lies on or behind one of the planes.
  bool IsOutside(const D3DXPLANE *planes, int count) const;
  // Makes the buffers large enough and writes the sparkles into them.
  void Fill();
  void Draw(IDirect3DDevice9 *device);

  D3DXVECTOR3 m_Min, m_Max;
  D3DXVECTOR3 m_Corners[8];
  std::vector<TSparkle> m_Sparkles;
  CManagedVertexBufferPtr m_pVertexBuffer;
  CManagedIndexBufferPtr m_pIndexBuffer;
  unsigned m_uCapacity = 0;
  bool m_bDirty = true;
};

class CSnowSparkles : public EffectUpdateObserver {
 public:
  // The surface vertex the sparkles are placed from (FVF 0x212).
  struct TSourceVertex {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
    float u0, v0, u1, v1;
  };

  CSnowSparkles();
  ~CSnowSparkles() override;

  void RegisterTuning(TuningControl *tuning, const std::string &prefix);
  void SetBlockCount(unsigned count) { m_uBlockCount = count ? count : 1; }
  void SetSourceMesh(GeomObject *object);
  void LoadMask(IDirect3DTexture9 *texture);
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override;
  void Render(Camera *camera);
  void DrawDebug(Camera *camera);

  // The grid and sparkles from vertices given directly; `local` places them.
  void SetSourceVertices(const std::vector<TSourceVertex> &vertices, const D3DXMATRIX &local,
                         const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax);
  void BuildSparkles();

  const std::vector<CSparkleBlock> &GetBlocks() const { return m_Blocks; }
  const D3DXVECTOR3 &GetLightDirection() const { return m_LightDirection; }
  bool IsEffectValid() const { return m_bEffectValid; }

 private:
  void AcquireEffect();
  void SetEffectVariables();
  void BuildGrid(const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax);
  void RebuildIfPlaced();

  GeomObject *m_pSourceObject = nullptr;
  D3DXMATRIX m_SourceMatrix;
  bool m_bHasSource = false;
  std::vector<TSourceVertex> m_SourceVertices;
  std::vector<CSparkleBlock> m_Blocks;
  IDirect3DTexture9 *m_pSparkleTexture = nullptr;
  bool m_bEffectValid = false;
  Effect m_Effect;
  Technique m_Technique;
  CLocalTimer m_Timer{1.0f, 0.0f, GetGlobalRealTimer()};
  float m_fSparkleSize = 1.0f, m_fVisibleAngleRange = 100.0f, m_fTransparencyMultiplier = 10.0f;
  float m_fOrthographicFactor = 0.0f;
  D3DXVECTOR3 m_LightDirection = D3DXVECTOR3(0.57735f, -0.57735f, 0.57735f);
  float m_fNormalDistortionRange = 0.3f, m_fPositionDistortionRange = 0.0f, m_fPositionHeightShift = 10.0f;
  int m_iSparklesPerVertex = 1;
  float m_fMaskThreshold = 0.3f;
  std::vector<std::pair<D3DXVECTOR3, D3DXVECTOR3>> m_DebugSegments;
  unsigned m_uMaskWidth = 0, m_uMaskHeight = 0;
  std::vector<float> m_Mask;
  unsigned m_uBlockCount = 1;
  TuningControl::CLinkOwner m_Links;
};
