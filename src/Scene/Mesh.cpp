/*
 * Builds a drawable mesh from a scene pack record. It checks the vertex format and byte counts,
 * decodes the 16-bit indices and moves each vertex's blend weights and bone indices into a side
 * array, then may reorder faces and vertices before filling managed index and vertex buffers. The
 * constructor runs LoadVertexData, which sets m_bValid only at its very end, and calls ComputeBox
 * only after that succeeds. Vertex and index arrays sit behind shared pointers, so copies share
 * them until Clone gives a clone its own vertex bytes and buffer. For tangent-variant meshes a
 * smoothed-normal copy of the vertices is built on first need and can be swapped into the vertex
 * buffer. The copy helpers write the vertices into caller buffers, converting to another FVF field
 * by field.
 */
#include "Engine/Scene/Mesh.h"

#include <d3dx9.h>
#include <dxerr.h>

#include <algorithm>
#include <array>
#include <map>
#include <cfloat>
#include <cstring>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/Material.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "MeshLayout.h"

namespace {

// Read by LoadVertexData at load time, so changing it affects only meshes loaded afterwards.
bool g_OptimizeMeshes = true;

// Bytes of position, blend weights and bone indices at the start of a pack
// vertex that carries blend data.
const unsigned int kBlendedHeader = 28;
// The material's map slot of the light map.
const int kLightMapSlot = 6;

// Copies as much of from's current contents as fits into to.
void CopyBufferContents(const CManagedVertexBufferPtr &from, const CManagedVertexBufferPtr &to) {
  // If either lock yields null, nothing is copied. Otherwise the byte count is the smaller of the
  // two sizes, so target bytes past the source's size are left as they were.
  const void *source = from->Lock(false);
  void *target = to->Lock(true);
  if (source && target) std::memcpy(target, source, std::min(from->GetSize(), to->GetSize()));
}

}  // namespace

void Mesh::SetOptimizeMeshes(bool optimize) { g_OptimizeMeshes = optimize; }

bool Mesh::IsOptimizingMeshes() { return g_OptimizeMeshes; }

// Each mesh starts with fresh, empty vertex and index arrays. The tangent-variant flag must be set
// before LoadVertexData, because loading ends by uploading the smoothed copy when that flag is on.
Mesh::Mesh(ScenePack::Mesh &message, Scene *scene, GeomObject *owner, unsigned int index, bool singleFrame)
    : m_pScene(scene),
      m_pOwner(owner),
      m_uIndex(index),
      m_pVertexData(std::make_shared<TVertexBytes>()),
      m_pIndexData(std::make_shared<TIndices>()) {
  m_bTangentVariant = scene && owner && scene->MatchesTangentVariantPattern(owner->GetName());
  LoadVertexData(message, singleFrame);
  // An invalid load returns before the box is computed, so the box and its corners keep whatever
  // values they had at construction.
  if (m_bValid) ComputeBox();
}

// Member-wise copy in which the base RefCounter is default-constructed, not copied. The vertex and
// index arrays are shared with the source through the copied shared pointers.
Mesh::Mesh(const Mesh &source)
    : RefCounter(),
      m_pScene(source.m_pScene),
      m_pOwner(source.m_pOwner),
      m_uIndex(source.m_uIndex),
      m_bValid(source.m_bValid),
      m_pVertexData(source.m_pVertexData),
      m_SmoothedVertexData(source.m_SmoothedVertexData),
      m_VertexIndexMap(source.m_VertexIndexMap),
      m_bSmoothedBuilt(source.m_bSmoothedBuilt),
      m_uVertexCount(source.m_uVertexCount),
      m_pIndexData(source.m_pIndexData),
      m_uTriangleCount(source.m_uTriangleCount),
      m_sMaterialName(source.m_sMaterialName),
      m_pMaterial(source.m_pMaterial),
      m_pOwnedMaterial(source.m_pOwnedMaterial),
      m_pLastTechnique(source.m_pLastTechnique),
      m_bOmniPassTechnique(source.m_bOmniPassTechnique),
      m_dwVertexFormat(source.m_dwVertexFormat),
      m_BlendData(source.m_BlendData),
      m_bTransparent(source.m_bTransparent),
      m_pVertexBuffer(source.m_pVertexBuffer),
      m_uStride(source.m_uStride),
      m_pIndexBuffer(source.m_pIndexBuffer),
      m_bPassDataStale(source.m_bPassDataStale),
      m_dwCullModeOverride(source.m_dwCullModeOverride),
      m_vBoxMin(source.m_vBoxMin),
      m_vBoxMax(source.m_vBoxMax),
      m_BoxCorners(source.m_BoxCorners),
      m_bFrustumCulling(source.m_bFrustumCulling),
      m_bUseFixedVertexFormat(source.m_bUseFixedVertexFormat),
      m_bApplyMaterial(source.m_bApplyMaterial),
      m_Bones(source.m_Bones),
      m_bDumpPasses(source.m_bDumpPasses),
      m_pTangentFrames(source.m_pTangentFrames),
      m_pSmoothedTangentFrames(source.m_pSmoothedTangentFrames),
      m_bUploadedSmoothed(source.m_bUploadedSmoothed),
      m_pOccluderManager(source.m_pOccluderManager),
      m_bOccluded(source.m_bOccluded),
      m_TangentRemap(source.m_TangentRemap),
      m_TangentIndices(source.m_TangentIndices),
      m_bVertexUsageOverride(source.m_bVertexUsageOverride),
      m_dwVertexUsageOverride(source.m_dwVertexUsageOverride),
      m_pBoneInfo(source.m_pBoneInfo),
      m_BoneOffsets(source.m_BoneOffsets),
      m_BoneObjects(source.m_BoneObjects),
      m_BonePalette(source.m_BonePalette),
      m_bHardwareSkinning(source.m_bHardwareSkinning),
      m_pBoneVariableMaterial(source.m_pBoneVariableMaterial),
      m_pBoneVariable(source.m_pBoneVariable),
      m_bBonePaletteReady(source.m_bBonePaletteReady),
      m_bTangentVariant(source.m_bTangentVariant) {}

// Returns a new heap object that the caller must manage. Only the vertex bytes are duplicated; the
// index array stays shared with the source. A fresh vertex buffer is made with the source's size,
// format and usage, and if its creation fails the clone is left with a null buffer.
Mesh *Mesh::Clone() const {
  Mesh *clone = new Mesh(*this);
  clone->m_pVertexData = std::make_shared<TVertexBytes>(*m_pVertexData);
  if (!m_pVertexBuffer) return clone;
  // For example, owner "Tree" with index 3 gives "Tree_mesh03_clone".
  const std::string name = GetOwnerName() + FormatString("_mesh%02u_clone", m_uIndex);
  clone->m_pVertexBuffer = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
      m_uVertexCount * m_uStride, m_dwVertexFormat, GetNewVertexUsage() | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
      false, name);
  // The source's current contents: a morphed or skinned state carries over.
  if (clone->m_pVertexBuffer) CopyBufferContents(m_pVertexBuffer, clone->m_pVertexBuffer);
  return clone;
}

Mesh::~Mesh() = default;

std::string Mesh::GetOwnerName() const { return m_pOwner ? m_pOwner->GetName() : std::string(); }

// For example "Tree_mesh03"; with no owner the name is just "_mesh03".
std::string Mesh::GetBufferName() const { return GetOwnerName() + FormatString("_mesh%02u", m_uIndex); }

// A usage recorded by RecreateVertexBuffer wins. Otherwise meshes with blend data ask for dynamic
// buffers and all others for usage 0.
DWORD Mesh::GetNewVertexUsage() const {
  if (m_bVertexUsageOverride) return m_dwVertexUsageOverride;
  return m_BlendData.empty() ? 0 : D3DUSAGE_DYNAMIC;
}

// Every early return leaves m_bValid false. The checks run from format, to vertex bytes, to index
// bytes, to index range before anything is stored.
void Mesh::LoadVertexData(ScenePack::Mesh &message, bool singleFrame) {
  const std::string ownerName = GetOwnerName();
  const char *owner = ownerName.c_str();
  m_sMaterialName = message.materialname();
  m_dwVertexFormat = static_cast<DWORD>(message.vertexformat());
  if (m_dwVertexFormat & D3DFVF_DIFFUSE)
    LogPrintf(GlobalLog, "Object %s[%u] have vertex color.\n", owner, m_uIndex);
  // GetFvfVertexSize gives 0 for a format it cannot size, which the next check rejects.
  m_uStride = GetFvfVertexSize(m_dwVertexFormat);
  const bool blended = (m_dwVertexFormat & kBlendBits) != 0;
  if (m_uStride == 0) {
    LogPrintf(GlobalLog, "ERROR: mesh %u of object %s has the unknown vertex format 0x%x\n", m_uIndex, owner,
              static_cast<unsigned int>(m_dwVertexFormat));
    return;
  }
  // A blended vertex must hold at least the 28-byte header that SplitBlendWeights cuts apart.
  if (blended && m_uStride < kBlendedHeader) {
    LogPrintf(GlobalLog,
              "ERROR: mesh %u of object %s has the vertex format 0x%x, too small for its blend data\n",
              m_uIndex, owner, static_cast<unsigned int>(m_dwVertexFormat));
    return;
  }
  // The product is taken in 64 bits so a huge count cannot wrap. For example, 100 vertices of 32
  // bytes need exactly 3200 bytes.
  if (message.numvertices() < 0 ||
      message.vertices().size() != static_cast<uint64_t>(message.numvertices()) * m_uStride) {
    LogPrintf(GlobalLog, "ERROR: mesh %u of object %s has %zu vertex bytes for %d vertices of %u bytes\n",
              m_uIndex, owner, message.vertices().size(), message.numvertices(), m_uStride);
    return;
  }
  // Built anyway: the 16-bit triangle list reaches the first 65536 of them.
  if (static_cast<unsigned int>(message.numvertices()) > kMaxVertexCount)
    LogPrintf(GlobalLog, "ERROR: Object %s contain more than 65535 vertices\n", owner);
  // The count must be a non-negative multiple of three at two bytes each. For example, 36 indices
  // need 72 bytes and make 12 triangles.
  const int64_t indexCount = message.numindices();
  if (indexCount < 0 || indexCount % 3 != 0 ||
      message.indices().size() != static_cast<uint64_t>(indexCount) * 2) {
    LogPrintf(GlobalLog, "ERROR: mesh %u of object %s has %zu index bytes for %lld indices\n", m_uIndex,
              owner, message.indices().size(), static_cast<long long>(indexCount));
    return;
  }
  m_uVertexCount = static_cast<unsigned int>(message.numvertices());
  TIndices &indices = *m_pIndexData;
  indices.resize(static_cast<size_t>(indexCount));
  const unsigned char *indexBytes = reinterpret_cast<const unsigned char *>(message.indices().data());
  for (size_t i = 0; i < indices.size(); ++i) {
    // Low byte first: the bytes 0x34, 0x12 decode to 0x1234.
    indices[i] = static_cast<uint16_t>(indexBytes[2 * i] | (indexBytes[2 * i + 1] << 8));
    // A single index past the vertex count rejects the whole mesh. Indices are cleared and the
    // count zeroed so later code sees an empty mesh.
    if (indices[i] >= m_uVertexCount) {
      LogPrintf(GlobalLog, "ERROR: mesh %u of object %s refers to vertex %u of %u\n", m_uIndex, owner,
                indices[i], m_uVertexCount);
      indices.clear();
      m_uVertexCount = 0;
      return;
    }
  }
  m_uTriangleCount = static_cast<unsigned int>(indexCount / 3);
  const std::string &bytes = message.vertices();
  // The bytes are copied out before the pack's string is released on the next line.
  m_pVertexData->assign(bytes.begin(), bytes.end());
  // The pack's copy is not read again: its memory goes back for the next mesh.
  std::string().swap(*message.mutable_vertices());
  // After the split, m_uStride and m_dwVertexFormat describe the shorter vertices without blend
  // data.
  if (blended) SplitBlendWeights();

  // Reordering happens only for meshes without blend data, loaded as a single frame, while the
  // global switch is on.
  const bool optimize = m_BlendData.empty() && singleFrame && g_OptimizeMeshes;
  // The scene's prepared face order is looked up only when optimising with a scene present;
  // CreateBuffers still ignores it unless its length matches the triangle count.
  CreateBuffers(optimize, optimize && m_pScene ? m_pScene->FindPreparedFaceOrder(message) : nullptr);
  // The pack's index bytes are not read again either (a worker ordering
  // this record is done with them once its order was asked for).
  std::string().swap(*message.mutable_indices());
  // CreateBuffers has just cleared m_bUploadedSmoothed. So a false argument does nothing here, and
  // true builds the smoothed copy and uploads it.
  UploadVertexSource(m_bTangentVariant);

  Material *material = m_pScene ? m_pScene->GetMaterial(m_sMaterialName) : nullptr;
  // The number of texture coordinate sets encoded in the FVF bits.
  const DWORD texSets = (m_dwVertexFormat & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // With a single texture set, the light map is pointed at set 0.
  if (material && material->IsMapPresent(kLightMapSlot) && texSets == 1)
    material->GetMaterialEffect().GetLightMap()->SetTexCoordIndex(0);
  if (!material) {
    // A default material for a name the scene does not list; the scene frees
    // it (or the mesh and its copies, when there is no scene).
    material = new Material(m_sMaterialName);
    if (m_pScene)
      m_pScene->AdoptMaterial(material);
    else
      m_pOwnedMaterial.reset(material);
  }
  SetMaterial(material);

  if (!m_BlendData.empty()) {
    // Bones are read only for skinned meshes. Each index is narrowed to unsigned char, so 300
    // would become 44.
    for (const ScenePack::Bone &bone : message.bone()) {
      MeshBone entry;
      entry.m_sName = bone.name();
      entry.m_uIndex = static_cast<unsigned char>(bone.index());
      m_Bones.push_back(entry);
    }
    // Out-of-range bone indices are only logged; the bones are kept.
    for (const MeshBone &bone : m_Bones)
      if (bone.m_uIndex >= m_Bones.size())
        LogPrintf(GlobalLog, "ERROR: bone %s of object %s has index %u past its %zu bones\n",
                  bone.m_sName.c_str(), owner, static_cast<unsigned int>(bone.m_uIndex), m_Bones.size());
  }
  m_bValid = true;
}

// Each vertex is rebuilt as its 12-byte position followed by the bytes after the 28-byte header;
// the bytes between go to m_BlendData. The new format drops the blend bits and sets plain XYZ. For
// example, an old stride of 48 leaves 20 bytes after the header; with a new stride of 32, min(20,
// 20) = 20 bytes are copied.
void Mesh::SplitBlendWeights() {
  if (!(m_dwVertexFormat & kBlendBits)) return;
  const DWORD format = (m_dwVertexFormat & ~kBlendBits) | D3DFVF_XYZ;
  const unsigned int stride = D3DXGetFVFVertexSize(format);
  const unsigned int oldStride = m_uStride;
  // On a short buffer or stride the data stays unsplit and m_BlendData stays empty.
  if (oldStride < kBlendedHeader || m_pVertexData->size() < static_cast<size_t>(m_uVertexCount) * oldStride)
    return;
  const unsigned int rest = oldStride - kBlendedHeader;
  TVertexBytes split(static_cast<size_t>(m_uVertexCount) * stride);
  m_BlendData.resize(m_uVertexCount);
  const uint8_t *from = m_pVertexData->data();
  for (unsigned int v = 0; v < m_uVertexCount; ++v) {
    const uint8_t *vertex = from + static_cast<size_t>(v) * oldStride;
    uint8_t *to = split.data() + static_cast<size_t>(v) * stride;
    std::memcpy(to, vertex, 12);
    std::memcpy(&m_BlendData[v], vertex + 12, sizeof(MeshBlendRecord));
    std::memcpy(to + 12, vertex + kBlendedHeader, std::min(rest, stride - 12));
  }
  m_dwVertexFormat = format;
  m_uStride = stride;
  *m_pVertexData = std::move(split);
}

// Bounds run over the first 12 bytes of each vertex. With no vertices the box stays inverted, at
// FLT_MAX and -FLT_MAX.
void Mesh::ComputeBox() {
  m_vBoxMin = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  m_vBoxMax = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  const TVertexBytes &data = *m_pVertexData;
  for (unsigned int v = 0; v < m_uVertexCount; ++v) {
    D3DXVECTOR3 p;
    std::memcpy(&p, &data[static_cast<size_t>(v) * m_uStride], sizeof(p));
    D3DXVec3Minimize(&m_vBoxMin, &p, &m_vBoxMin);
    D3DXVec3Maximize(&m_vBoxMax, &p, &m_vBoxMax);
  }
  const D3DXVECTOR3 &lo = m_vBoxMin, &hi = m_vBoxMax;
  // Eight distinct corners of the axis-aligned box; the frustum and occluder tests check all
  // eight, whatever their order.
  m_BoxCorners = {lo,
                  hi,
                  D3DXVECTOR3(lo.x, lo.y, hi.z),
                  D3DXVECTOR3(lo.x, hi.y, hi.z),
                  D3DXVECTOR3(hi.x, lo.y, hi.z),
                  D3DXVECTOR3(hi.x, lo.y, lo.z),
                  D3DXVECTOR3(hi.x, hi.y, lo.z),
                  D3DXVECTOR3(lo.x, hi.y, lo.z)};
}

// Does nothing for a mesh with no vertices or triangles. The index buffer is filled with the
// current order first and rewritten after each reordering step, so a skipped or failed step still
// leaves valid contents.
void Mesh::CreateBuffers(bool optimize, const std::vector<DWORD> *faceOrder) {
  if (m_uVertexCount == 0 || m_uTriangleCount == 0) return;
  const std::string name = GetBufferName();
  const char *owner = m_pOwner ? m_pOwner->GetName().c_str() : "";
  TIndices &indices = *m_pIndexData;
  const unsigned int indexBytes = static_cast<unsigned int>(indices.size() * sizeof(uint16_t));
  m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateManagedBuffer(
      indexBytes, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, name);
  // A failed buffer or lock leaves indexOut null, and every write to the index buffer is then
  // skipped.
  uint16_t *indexOut = m_pIndexBuffer ? static_cast<uint16_t *>(m_pIndexBuffer->Lock(true)) : nullptr;

  // The optimiser takes 16-bit lists of up to 65536 vertices; a larger mesh
  // hands it the list widened to 32 bits.
  const BOOL wide = m_uVertexCount > 0x10000;
  // Holds the widened copy only while a call into the optimiser needs it.
  std::vector<uint32_t> wideIndices;
  // Rebuilds the widened copy on each call, so the vertex pass sees the faces as already
  // reordered.
  auto optimizerIndices = [&]() -> const void * {
    if (!wide) return indices.data();
    wideIndices.assign(indices.begin(), indices.end());
    return wideIndices.data();
  };

  bool facesDone = false;
  if (optimize) {
    std::vector<DWORD> ordered;
    // A prepared order is used only if it has exactly one entry per triangle; otherwise
    // D3DXOptimizeFaces computes one.
    const DWORD *faceRemap = faceOrder && faceOrder->size() == m_uTriangleCount ? faceOrder->data() : nullptr;
    HRESULT hr = D3D_OK;
    if (!faceRemap) {
      ordered.resize(m_uTriangleCount);
      hr = D3DXOptimizeFaces(optimizerIndices(), m_uTriangleCount, m_uVertexCount, wide, ordered.data());
      faceRemap = ordered.data();
    }
    if (FAILED(hr)) {
      LogPrintf(GlobalLog, "FAILED to optimize mesh (parent object %s) index buffer: %s\n", owner,
                DXGetErrorString(hr));
    } else {
      TIndices reordered(indices.size());
      facesDone = true;
      // New face f takes the three indices of old face faceRemap[f]. One entry naming a face that
      // does not exist discards the whole reorder, keeping the original indices.
      for (unsigned int f = 0; f < m_uTriangleCount && facesDone; ++f) {
        if (faceRemap[f] >= m_uTriangleCount) {
          facesDone = false;
          break;
        }
        std::memcpy(&reordered[3 * f], &indices[3 * faceRemap[f]], 3 * sizeof(uint16_t));
      }
      if (facesDone) indices.swap(reordered);
    }
  }
  if (indexOut) std::memcpy(indexOut, indices.data(), indexBytes);

  m_pVertexBuffer = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
      m_uVertexCount * m_uStride, m_dwVertexFormat, GetNewVertexUsage() | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
      false, name);
  uint8_t *vertexOut = m_pVertexBuffer ? static_cast<uint8_t *>(m_pVertexBuffer->Lock(true)) : nullptr;
  TVertexBytes &vertices = *m_pVertexData;
  if (facesDone) {
    // vertexRemap[v] is the new slot of old vertex v, as the moves and the index rewrite below use
    // it.
    std::vector<DWORD> vertexRemap(m_uVertexCount);
    const HRESULT hr =
        D3DXOptimizeVertices(optimizerIndices(), m_uTriangleCount, m_uVertexCount, wide, vertexRemap.data());
    bool valid = SUCCEEDED(hr);
    if (!valid)
      LogPrintf(GlobalLog, "FAILED to optimize mesh (parent object %s) vertex buffer: %s\n", owner,
                DXGetErrorString(hr));
    // The remap must be a permutation of the vertices.
    std::vector<bool> taken(m_uVertexCount, false);
    // A duplicate or out-of-range slot would lose or overwrite vertices, so any such entry cancels
    // the vertex reorder.
    for (unsigned int v = 0; v < m_uVertexCount && valid; ++v) {
      if (vertexRemap[v] >= m_uVertexCount || taken[vertexRemap[v]])
        valid = false;
      else
        taken[vertexRemap[v]] = true;
    }
    // Vertices come in order of first use, so the at most 65536 that a
    // 16-bit list draws stay within its reach.
    if (valid) {
      // The buffer's own memory takes the moved vertices when it holds them
      // all; the mesh's copy is then filled from it, with no third array.
      const size_t bytes = static_cast<size_t>(m_uVertexCount) * m_uStride;
      // The direct path needs a locked buffer at least as large as the vertex bytes, and a CPU
      // copy of exactly that size.
      const bool direct = vertexOut && m_pVertexBuffer->GetSize() >= bytes && vertices.size() == bytes;
      TVertexBytes moved(direct ? 0 : vertices.size());
      uint8_t *to = direct ? vertexOut : moved.data();
      for (unsigned int v = 0; v < m_uVertexCount; ++v)
        std::memcpy(to + static_cast<size_t>(vertexRemap[v]) * m_uStride,
                    &vertices[static_cast<size_t>(v) * m_uStride], m_uStride);
      // Each index is redirected to its vertex's new slot.
      for (uint16_t &index : indices) index = static_cast<uint16_t>(vertexRemap[index]);
      if (direct) {
        std::memcpy(vertices.data(), vertexOut, bytes);
        // Cleared so that the fallback copy below does not fill the buffer a second time.
        vertexOut = nullptr;  // already filled
      } else {
        vertices.swap(moved);
      }
      if (indexOut) std::memcpy(indexOut, indices.data(), indexBytes);
    }
  }
  // Fills the buffer whenever the direct path did not, capped at the buffer's size.
  if (vertexOut)
    std::memcpy(vertexOut, vertices.data(), std::min<size_t>(vertices.size(), m_pVertexBuffer->GetSize()));
  // The buffer now holds unsmoothed vertices, which UploadVertexSource relies on.
  m_bUploadedSmoothed = false;
}

// Swaps the main vertex buffer and the active tangent-frame buffer for ones with the given usage,
// keeping their size, format, pool and contents. A buffer already at that usage, or one whose
// replacement fails, is kept. The usage is recorded so GetNewVertexUsage returns it for later
// buffers.
void Mesh::RecreateVertexBuffer(DWORD usage) {
  const std::string name = GetBufferName();
  auto replace = [&](CManagedVertexBufferPtr &buffer) {
    if (!buffer || buffer->GetUsage() == usage) return;
    CManagedVertexBufferPtr fresh = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
        buffer->GetSize(), buffer->GetFormat(), usage, buffer->GetPool(), buffer->IsSeparate(), name);
    if (!fresh) return;
    CopyBufferContents(buffer, fresh);
    buffer = fresh;
  };
  replace(m_pVertexBuffer);
  replace(ActiveTangentFrames());
  m_bVertexUsageOverride = true;
  m_dwVertexUsageOverride = usage;
}

void Mesh::ReleaseBuffers() {
  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
}

// Does nothing if the requested source is already in the buffer.
void Mesh::UploadVertexSource(bool smoothed) {
  if (smoothed == m_bUploadedSmoothed) return;
  // The smoothed copy is built once, and only for tangent variants.
  if (m_bTangentVariant && smoothed && !m_bSmoothedBuilt) BuildSmoothedVertices();
  m_bUploadedSmoothed = smoothed;
  RestoreVertexSource();
}

// The smoothed copy is used only for a tangent variant whose smoothed copy exists and is marked
// uploaded; any other case restores the plain vertices. The copy is capped at the buffer's size.
void Mesh::RestoreVertexSource() {
  const TVertexBytes *source = m_bTangentVariant && m_bUploadedSmoothed && m_bSmoothedBuilt
                                   ? &m_SmoothedVertexData
                                   : m_pVertexData.get();
  if (!m_pVertexBuffer || !source) return;
  void *to = m_pVertexBuffer->Lock(true);
  if (to) std::memcpy(to, source->data(), std::min<size_t>(source->size(), m_pVertexBuffer->GetSize()));
}

// The copy and the flag come before the checks, so a format without normals or with non-XYZ
// positions gets an unchanged copy and is never rebuilt.
void Mesh::BuildSmoothedVertices() {
  m_SmoothedVertexData = *m_pVertexData;
  m_bSmoothedBuilt = true;
  if (m_uStride == 0 || !(m_dwVertexFormat & D3DFVF_NORMAL) ||
      (m_dwVertexFormat & D3DFVF_POSITION_MASK) != D3DFVF_XYZ)
    return;
  typedef std::array<int64_t, 3> TKey;
  // Positions are truncated to steps of 1/10000, so x = 1.23456 gives key 12345. Vertices falling
  // in the same step share one normal, whatever their index.
  auto keyOf = [&](unsigned int v, D3DXVECTOR3 &position) {
    std::memcpy(&position, &(*m_pVertexData)[static_cast<size_t>(v) * m_uStride], sizeof(position));
    return TKey{static_cast<int64_t>(position.x * 10000.0f), static_cast<int64_t>(position.y * 10000.0f),
                static_cast<int64_t>(position.z * 10000.0f)};
  };
  std::map<TKey, D3DXVECTOR3> sums;
  const TIndices &indices = *m_pIndexData;
  const size_t vertices = m_pVertexData->size() / m_uStride;
  for (unsigned int t = 0; t < m_uTriangleCount && 3 * t + 2 < indices.size(); ++t) {
    if (indices[3 * t] >= vertices || indices[3 * t + 1] >= vertices || indices[3 * t + 2] >= vertices)
      continue;
    D3DXVECTOR3 p[3];
    TKey keys[3];
    for (int c = 0; c < 3; ++c) keys[c] = keyOf(indices[3 * t + c], p[c]);
    // The face normal is normalised before summing, so every face adds equally whatever its area.
    D3DXVECTOR3 n, a = p[2] - p[0], b = p[1] - p[0];
    D3DXVec3Cross(&n, &a, &b);
    D3DXVec3Normalize(&n, &n);
    // Each of the triangle's three position keys accumulates the face normal.
    for (const TKey &key : keys) {
      auto it = sums.emplace(key, D3DXVECTOR3(0.0f, 0.0f, 0.0f)).first;
      it->second += n;
    }
  }
  const unsigned int count =
      std::min(m_uVertexCount, static_cast<unsigned int>(m_pVertexData->size() / m_uStride));
  for (unsigned int v = 0; v < count; ++v) {
    D3DXVECTOR3 position;
    auto it = sums.find(keyOf(v, position));
    if (it == sums.end()) continue;
    D3DXVECTOR3 normal;
    D3DXVec3Normalize(&normal, &it->second);
    // Offset 12 is the normal right after an XYZ position, which the format check above ensures.
    std::memcpy(&m_SmoothedVertexData[static_cast<size_t>(v) * m_uStride + 12], &normal, sizeof(normal));
  }
}

// A format of 0 or the mesh's own format gets a raw copy capped at length. Any other format gets a
// zeroed buffer, with each field that both layouts have copied across; a negative layout offset
// means the field is absent.
void Mesh::CopyVertices(void *out, unsigned int length, DWORD format) const {
  const TVertexBytes &data = *m_pVertexData;
  if (format == 0 || format == m_dwVertexFormat) {
    std::memcpy(out, data.data(), std::min<size_t>(length, data.size()));
    return;
  }
  std::memset(out, 0, length);
  const unsigned int outStride = D3DXGetFVFVertexSize(format);
  if (outStride == 0 || m_uStride == 0) return;
  const MeshLayout::FvfLayout from = MeshLayout::GetFvfLayout(m_dwVertexFormat);
  const MeshLayout::FvfLayout to = MeshLayout::GetFvfLayout(format);
  // Only whole vertices that fit in the caller's buffer are written.
  const unsigned int count =
      std::min({m_uVertexCount, length / outStride, static_cast<unsigned int>(data.size() / m_uStride)});
  for (unsigned int v = 0; v < count; ++v) {
    const uint8_t *src = data.data() + static_cast<size_t>(v) * m_uStride;
    uint8_t *dst = static_cast<uint8_t *>(out) + static_cast<size_t>(v) * outStride;
    // The position is always the first 12 bytes in both formats.
    std::memcpy(dst, src, 12);
    if (from.normal >= 0 && to.normal >= 0) std::memcpy(dst + to.normal, src + from.normal, 12);
    // The colour is carried over also for formats without texture sets.
    if (from.diffuse >= 0 && to.diffuse >= 0) std::memcpy(dst + to.diffuse, src + from.diffuse, 4);
    // Up to three texture sets are carried, each 8 bytes, that is two floats.
    for (int t = 0; t < 3; ++t)
      if (from.texCoord[t] >= 0 && to.texCoord[t] >= 0)
        std::memcpy(dst + to.texCoord[t], src + from.texCoord[t], 8);
  }
}

// Locks the whole buffer and fills it in the buffer's own FVF; the Unlock result becomes the
// return value.
HRESULT Mesh::CopyVerticesToBuffer(IDirect3DVertexBuffer9 *buffer) const {
  D3DVERTEXBUFFER_DESC desc;
  HRESULT hr = buffer->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  void *data = nullptr;
  hr = buffer->Lock(0, 0, &data, 0);
  if (FAILED(hr)) return hr;
  CopyVertices(data, desc.Size, desc.FVF);
  return buffer->Unlock();
}

HRESULT Mesh::CopyIndicesToBuffer(IDirect3DIndexBuffer9 *buffer) const {
  D3DINDEXBUFFER_DESC desc;
  HRESULT hr = buffer->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  void *data = nullptr;
  hr = buffer->Lock(0, 0, &data, 0);
  if (FAILED(hr)) return hr;
  CopyIndices(data, desc.Size);
  return buffer->Unlock();
}

// Writes at most maxBytes, so a short buffer gets only the leading indices.
void Mesh::CopyIndices(void *out, unsigned int maxBytes) const {
  const TIndices &indices = *m_pIndexData;
  std::memcpy(out, indices.data(), std::min<size_t>(maxBytes, indices.size() * sizeof(uint16_t)));
}

// Update runs before GetBuffer is read.
IDirect3DVertexBuffer9 *Mesh::GetVertexBuffer() {
  if (!m_pVertexBuffer) return nullptr;
  m_pVertexBuffer->Update();
  return m_pVertexBuffer->GetBuffer();
}

DWORD Mesh::GetVertexBufferUsage() const { return m_pVertexBuffer ? m_pVertexBuffer->GetUsage() : 0; }

// Orders meshes by buffer address, so a sort groups meshes that share a vertex buffer.
bool Mesh::CompareVertexBuffers(Mesh *a, Mesh *b) { return a->GetVertexBuffer() < b->GetVertexBuffer(); }

// An out-of-range position reads as index 0.
uint16_t Mesh::GetIndex(unsigned int i) const { return i < m_pIndexData->size() ? (*m_pIndexData)[i] : 0; }

// Vertices without an entry map to themselves.
unsigned int Mesh::MapVertexIndex(unsigned int i) const {
  auto it = m_VertexIndexMap.find(i);
  return it == m_VertexIndexMap.end() ? i : it->second;
}

// A null material leaves the transparency and stale-pass flags as they were.
void Mesh::SetMaterial(Material *material) {
  m_pMaterial = material;
  if (material) {
    m_bTransparent = material->HasAlphaMap();
    m_bPassDataStale = false;
  }
}
