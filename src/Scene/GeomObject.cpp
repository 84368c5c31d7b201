#include "Engine/GeomObject.h"

#include <algorithm>
#include <cfloat>

#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/ScenePack.h"

GeomObject::GeomObject(const std::string &name) : Object(name) {}

GeomObject::GeomObject(ScenePack::GeomObject &message, Scene *scene) : Object(message.object()) {
  m_uMeshFrameCount = static_cast<unsigned int>(message.meshframe_size());
  if (m_uMeshFrameCount >= 2)
    for (const ScenePack::MeshFrame &frame : message.meshframe())
      m_MeshFrameTimes.push_back(static_cast<float>(frame.time()) * 0.001f);
  if (m_uMeshFrameCount > 0) {
    ScenePack::MeshFrame &first = *message.mutable_meshframe(0);
    for (int i = 0; i < first.mesh_size(); ++i) {
      Mesh *mesh = new Mesh(*first.mutable_mesh(i), scene, this, static_cast<unsigned int>(i));
      mesh->AddRef();
      if (!mesh->IsValid()) {
        // Logged by the mesh; the object goes on without it.
        mesh->Release();
        continue;
      }
      m_Meshes.push_back(mesh);
    }
  }
  if (!m_Meshes.empty()) {
    m_vLocalBoxMin = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    m_vLocalBoxMax = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (Mesh *mesh : m_Meshes) {
      const D3DXVECTOR3 &lo = mesh->GetBoxMin(), &hi = mesh->GetBoxMax();
      m_vLocalBoxMin = D3DXVECTOR3(std::min(m_vLocalBoxMin.x, lo.x), std::min(m_vLocalBoxMin.y, lo.y),
                                   std::min(m_vLocalBoxMin.z, lo.z));
      m_vLocalBoxMax = D3DXVECTOR3(std::max(m_vLocalBoxMax.x, hi.x), std::max(m_vLocalBoxMax.y, hi.y),
                                   std::max(m_vLocalBoxMax.z, hi.z));
    }
  }
}

GeomObject::~GeomObject() {
  for (Mesh *mesh : m_Meshes) mesh->Release();
}

bool GeomObject::IsTransparent() {
  if (m_Meshes.empty()) return false;
  Material *material = m_Meshes[0]->GetMaterial();
  return material && material->HasAlphaMap();
}

void GeomObject::AddExcludedLight(Light *light) {
  m_ExcludedLights.push_back(light);
  m_bHasExcludedLights = true;
}

unsigned int GeomObject::GetVertexCount() const {
  unsigned int count = 0;
  for (Mesh *mesh : m_Meshes) count += mesh->GetVertexCount();
  return count;
}

unsigned int GeomObject::GetTriangleCount() const {
  unsigned int count = 0;
  for (Mesh *mesh : m_Meshes) count += mesh->GetTriangleCount();
  return count;
}
