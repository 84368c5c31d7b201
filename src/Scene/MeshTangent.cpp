// Vertex and index rebuilding for the tangent-frame builder.
#include <algorithm>
#include <cfloat>
#include <cstring>

#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "MeshLayout.h"

namespace {

const unsigned int kMenderFloats = 15;

}  // namespace

void Mesh::RemapVertices(TVertexBytes &vertices, const std::vector<uint32_t> &remap) const {
  const TVertexBytes old = vertices;
  const size_t oldCount = m_uStride ? old.size() / m_uStride : 0;
  vertices.assign(remap.size() * m_uStride, 0);
  for (size_t i = 0; i < remap.size(); ++i)
    if (remap[i] < oldCount)
      std::memcpy(&vertices[i * m_uStride], &old[static_cast<size_t>(remap[i]) * m_uStride], m_uStride);
}

void Mesh::FillMenderVertices(bool smoothed, std::vector<float> &out) const {
  const TVertexBytes &data = smoothed && m_bSmoothedBuilt ? m_SmoothedVertexData : *m_pVertexData;
  const MeshLayout::FvfLayout layout = MeshLayout::GetFvfLayout(m_dwVertexFormat);
  const size_t available = m_uStride ? data.size() / m_uStride : 0;
  const size_t count =
      m_TangentRemap.empty() ? std::min<size_t>(m_uVertexCount, available) : m_TangentRemap.size();
  out.assign(count * kMenderFloats, 0.0f);
  // The bump map's texture set, when the vertices have it.
  int texSet = 0;
  if (m_pMaterial && m_pMaterial->GetMaterialEffect().GetBumpMap()->GetTexCoordIndex() >= 1 &&
      layout.texCoordCount > 1)
    texSet = 1;
  for (size_t i = 0; i < count; ++i) {
    const size_t source = m_TangentRemap.empty() ? i : m_TangentRemap[i];
    if (source >= available) continue;
    const uint8_t *vertex = &data[source * m_uStride];
    float *record = &out[i * kMenderFloats];
    std::memcpy(record, vertex, 12);
    float normal[3] = {0.0f, 0.0f, 1.0f};
    if (layout.normal >= 0) {
      float n[3];
      std::memcpy(n, vertex + layout.normal, sizeof(n));
      if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > FLT_EPSILON * FLT_EPSILON)
        std::memcpy(normal, n, sizeof(n));
    }
    std::memcpy(record + 3, normal, sizeof(normal));
    if (layout.texCoord[texSet] >= 0) std::memcpy(record + 6, vertex + layout.texCoord[texSet], 8);
  }
}

void Mesh::RebuildVertexBuffer(const std::vector<float> &menderVertices, bool smoothed,
                               const std::vector<uint32_t> &remap) {
  (void)menderVertices;
  const TVertexBytes &data = smoothed && m_bSmoothedBuilt ? m_SmoothedVertexData : *m_pVertexData;
  const size_t oldCount = m_uStride ? data.size() / m_uStride : 0;
  const std::vector<MeshBlendRecord> oldBlend = m_BlendData;
  if (!m_BlendData.empty())
    m_BlendData.assign(remap.size(), MeshBlendRecord{{0.0f, 0.0f, 0.0f}, {255, 255, 255, 255}});
  CManagedVertexBufferPtr buffer = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
      static_cast<uint32_t>(remap.size() * m_uStride), m_dwVertexFormat,
      GetNewVertexUsage() | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, GetBufferName());
  if (!buffer) return;
  uint8_t *out = static_cast<uint8_t *>(buffer->Lock(true));
  for (size_t i = 0; i < remap.size(); ++i) {
    if (remap[i] >= oldCount) continue;
    if (out) std::memcpy(out + i * m_uStride, &data[static_cast<size_t>(remap[i]) * m_uStride], m_uStride);
    if (!m_BlendData.empty() && remap[i] < oldBlend.size()) m_BlendData[i] = oldBlend[remap[i]];
  }
  m_pVertexBuffer = buffer;
  m_bUploadedSmoothed = smoothed;
  if (!m_BlendData.empty()) {
    m_pBoneInfo.reset();
    CreateBoneInfo();
    m_bBonePaletteReady = false;
  }
}

void Mesh::RebuildIndexBuffer(const std::vector<uint32_t> &indices) {
  CManagedIndexBufferPtr buffer = CIndexBufferManager::GetInstance()->CreateManagedBuffer(
      static_cast<uint32_t>(indices.size() * sizeof(uint16_t)), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
      D3DPOOL_DEFAULT, false, GetBufferName());
  if (!buffer) return;
  uint16_t *out = static_cast<uint16_t *>(buffer->Lock(true));
  if (out)
    for (size_t i = 0; i < indices.size(); ++i) out[i] = static_cast<uint16_t>(indices[i] & 0xFFFF);
  m_pIndexBuffer = buffer;
}

void Mesh::CreateTangentBuffer(int variant, const std::vector<float> &menderVertices) {
  CManagedVertexBufferPtr &target = variant ? m_pSmoothedTangentFrames : m_pTangentFrames;
  target = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
      m_uVertexCount * 32, D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1),
      GetNewVertexUsage() | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, GetBufferName());
  if (!target) return;
  float *out = static_cast<float *>(target->Lock(true));
  if (!out) return;
  const size_t count = std::min<size_t>(m_uVertexCount, menderVertices.size() / kMenderFloats);
  for (size_t v = 0; v < count; ++v) {
    const float *record = &menderVertices[v * kMenderFloats];
    float *frame = out + v * 8;
    frame[0] = record[8];
    frame[1] = record[9];
    frame[2] = record[10];
    frame[3] = 1.0f;
    std::memcpy(frame + 4, record + 11, 4 * sizeof(float));
  }
}
