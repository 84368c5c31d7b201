#include "Engine/Mesh.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/ScenePack.h"

Mesh::Mesh(ScenePack::Mesh &message, Scene *scene, GeomObject *owner, unsigned int index)
    : m_pScene(scene), m_pOwner(owner), m_uIndex(index) {
  const char *ownerName = owner ? owner->GetName().c_str() : "";
  m_dwVertexFormat = static_cast<DWORD>(message.vertexformat());
  m_sMaterialName = message.materialname();
  if (m_dwVertexFormat & D3DFVF_DIFFUSE)
    LogPrintf(GlobalLog, "Object %s[%u] have vertex color.\n", ownerName, index);

  m_uStride = GetFvfVertexSize(m_dwVertexFormat);
  if (m_uStride == 0) {
    LogPrintf(GlobalLog, "ERROR: mesh %u of object %s has the unknown vertex format 0x%x\n", index, ownerName,
              static_cast<unsigned int>(m_dwVertexFormat));
    return;
  }
  if (message.numvertices() < 0 ||
      message.vertices().size() != static_cast<uint64_t>(message.numvertices()) * m_uStride) {
    LogPrintf(GlobalLog, "ERROR: mesh %u of object %s has %zu vertex bytes for %d vertices of %u bytes\n",
              index, ownerName, message.vertices().size(), message.numvertices(), m_uStride);
    return;
  }
  const int64_t indexCount = message.numindices();
  if (indexCount < 0 || message.indices().size() != static_cast<uint64_t>(indexCount) * 2 ||
      indexCount % 3 != 0) {
    LogPrintf(GlobalLog, "ERROR: mesh %u of object %s has %zu index bytes for %lld indices\n", index,
              ownerName, message.indices().size(), static_cast<long long>(indexCount));
    return;
  }
  m_uVertexCount = static_cast<unsigned int>(message.numvertices());
  if (m_uVertexCount > 65535)
    LogPrintf(GlobalLog, "ERROR: Object %s contain more than 65535 vertices\n", ownerName);

  m_IndexData.resize(static_cast<size_t>(indexCount));
  const unsigned char *indexBytes = reinterpret_cast<const unsigned char *>(message.indices().data());
  for (size_t i = 0; i < m_IndexData.size(); ++i) {
    m_IndexData[i] = static_cast<uint16_t>(indexBytes[2 * i] | (indexBytes[2 * i + 1] << 8));
    if (m_IndexData[i] >= m_uVertexCount) {
      LogPrintf(GlobalLog, "ERROR: mesh %u of object %s refers to vertex %u of %u\n", index, ownerName,
                m_IndexData[i], m_uVertexCount);
      m_IndexData.clear();
      return;
    }
  }
  m_uTriangleCount = static_cast<unsigned int>(indexCount / 3);
  m_VertexData.swap(*message.mutable_vertices());

  for (const ScenePack::Bone &bone : message.bone()) m_Bones.push_back({bone.name(), bone.index()});

  m_pMaterial = scene ? scene->GetMaterial(m_sMaterialName) : nullptr;
  if (!m_pMaterial) {
    m_pMaterial = new Material(m_sMaterialName);
    m_bOwnsMaterial = true;
  }

  m_vBoxMin = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  m_vBoxMax = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (unsigned int v = 0; v < m_uVertexCount; ++v) {
    float p[3];
    std::memcpy(p, &m_VertexData[static_cast<size_t>(v) * m_uStride], sizeof(p));
    m_vBoxMin =
        D3DXVECTOR3(std::min(m_vBoxMin.x, p[0]), std::min(m_vBoxMin.y, p[1]), std::min(m_vBoxMin.z, p[2]));
    m_vBoxMax =
        D3DXVECTOR3(std::max(m_vBoxMax.x, p[0]), std::max(m_vBoxMax.y, p[1]), std::max(m_vBoxMax.z, p[2]));
  }
  m_bValid = true;
}

Mesh::~Mesh() {
  if (m_bOwnsMaterial) delete m_pMaterial;
}
