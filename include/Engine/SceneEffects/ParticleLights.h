#pragma once
// A group of small glowing lamps drawn as one batch of camera-facing
// textured quads: one particle per source point, shifted along the point's
// normal and jittered in its surface plane, drawn through the module's own
// material "ParticleLightsMaterial" (effect "ParticleLights", or
// "ParticleLightsNoise" when blinking).
#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Utils/TuningControl.h"

class GeomObject;
class Material;
class Object;

class CParticleLights : public EffectUpdateObserver {
 public:
  struct TPoint {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
  };
  // The batch vertex: position, normal, texture coordinate (FVF 0x112).
  struct TVertex {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
    float u, v;
  };
  static const DWORD kFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

  CParticleLights();
  ~CParticleLights() override;
  CParticleLights(const CParticleLights &) = delete;
  CParticleLights &operator=(const CParticleLights &) = delete;

  void RegisterTuning(TuningControl *tuning, const std::string &prefix);
  void SetTexture(IDirect3DTexture9 *texture);
  void AddSourcePoint(const D3DXVECTOR3 &position, const D3DXVECTOR3 &normal);
  void AddSourceObject(Object *object);
  void SetSourceMesh(GeomObject *object);
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override;
  void Render();

  // Places the particles now (the draw does it when they are not built).
  void BuildParticles();

  const std::vector<TPoint> &GetSourcePoints() const { return m_SourcePoints; }
  const std::vector<TPoint> &GetParticles() const { return m_Particles; }
  bool AreParticlesBuilt() const { return m_bParticlesBuilt; }
  unsigned GetBufferCapacity() const { return m_uBufferCapacity; }
  Material *GetMaterial() const { return m_pMaterial.get(); }
  const CManagedVertexBufferPtr &GetVertexBuffer() const { return m_pVertexBuffer; }
  const CManagedIndexBufferPtr &GetIndexBuffer() const { return m_pIndexBuffer; }
  float GetNormalDistortionRange() const { return m_fNormalDistortionRange; }
  float GetPositionDistortionRange() const { return m_fPositionDistortionRange; }
  float GetPositionHeightShift() const { return m_fPositionHeightShift; }

 private:
  void CreateBuffers(unsigned count);
  void FillBuffers();

  GeomObject *m_pSourceObject = nullptr;
  std::vector<TPoint> m_SourcePoints;
  bool m_bParticlesBuilt = false;
  std::vector<TPoint> m_Particles;
  CManagedVertexBufferPtr m_pVertexBuffer;
  CManagedIndexBufferPtr m_pIndexBuffer;
  unsigned m_uBufferCapacity = 0;
  bool m_bBuffersDirty = true;
  std::unique_ptr<Material> m_pMaterial;
  TuningControl *m_pTuning = nullptr;
  std::string m_sPrefix;
  bool m_bEffectVariablesPending = false;
  float m_fNormalDistortionRange = 0.0f;
  float m_fPositionDistortionRange = 0.0f;
  float m_fPositionHeightShift = 0.0f;
  TuningControl::CLinkOwner m_Links;
};

// Two surface tangents of a unit normal: t1 = n x (1, 0, 0) normalised and
// t2 = n x t1. A normal along the x axis takes n x (0, 1, 0) instead, so the
// tangents are never zero.
void ParticleLightTangents(const D3DXVECTOR3 &normal, D3DXVECTOR3 &t1, D3DXVECTOR3 &t2);
