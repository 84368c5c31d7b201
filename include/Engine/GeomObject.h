#pragma once
// The drawable node: an object carrying meshes, with its visibility, ambient
// override and the lights that must not touch it.
#include <d3d9.h>

#include <string>
#include <vector>

#include "Engine/Mesh.h"
#include "Engine/Object.h"

namespace ScenePack {
class GeomObject;
}

class Light;
class Scene;

class GeomObject : public Object {
 public:
  explicit GeomObject(const std::string &name);
  // Takes the vertex bytes of the message (see Mesh).
  GeomObject(ScenePack::GeomObject &message, Scene *scene);
  ~GeomObject() override;

  int GetType() override { return TYPE_GEOMETRY; }
  bool IsGeometry() override { return true; }
  bool IsTransparent() override;
  bool IsVisible() override { return m_bVisible; }

  unsigned int GetNumMeshes() const { return static_cast<unsigned int>(m_Meshes.size()); }
  Mesh *GetMesh(unsigned int index) const { return index < m_Meshes.size() ? m_Meshes[index] : nullptr; }
  // Number of mesh frames the pack gave; the meshes are those of the first.
  unsigned int GetMeshFrameCount() const { return m_uMeshFrameCount; }
  const std::vector<float> &GetMeshFrameTimes() const { return m_MeshFrameTimes; }

  void SetVisible(bool visible) { m_bVisible = visible; }
  void SetAmbientColor(D3DCOLOR color) {
    m_AmbientColor = color;
    m_bAmbientOverride = true;
  }
  bool HasAmbientOverride() const { return m_bAmbientOverride; }
  D3DCOLOR GetAmbientColor() const { return m_AmbientColor; }
  void AddExcludedLight(Light *light);
  bool HasExcludedLights() const { return m_bHasExcludedLights; }
  const std::vector<Light *> &GetExcludedLights() const { return m_ExcludedLights; }
  void SetOccludable(bool on) { m_bOccludable = on; }
  bool IsOccludable() const { return m_bOccludable; }
  unsigned int GetVertexCount() const;
  unsigned int GetTriangleCount() const;
  const D3DXVECTOR3 &GetLocalBoxMin() const { return m_vLocalBoxMin; }
  const D3DXVECTOR3 &GetLocalBoxMax() const { return m_vLocalBoxMax; }

 protected:
  int m_iInformationEnabled = 1;
  std::vector<Mesh *> m_Meshes;
  std::vector<Light *> m_ExcludedLights;
  bool m_bHasExcludedLights = false;
  unsigned int m_uMeshFrameCount = 0;
  std::vector<float> m_MeshFrameTimes;
  bool m_bVisible = true;
  D3DCOLOR m_AmbientColor = 0;
  bool m_bAmbientOverride = false;
  bool m_bOccludable = true;
  D3DXVECTOR3 m_vLocalBoxMin{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_vLocalBoxMax{0.0f, 0.0f, 0.0f};
};
