// Vertex and index rebuilding for the tangent-frame builder.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Scene/MeshMender.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/Storage.h"
#include "platform/files.h"
#include "platform/paths.h"

#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "MeshLayout.h"

namespace {

// Floats per record exchanged with MeshMender: FillMenderVertices fills 0–2 with the position, 3–5
// with the normal and 6–7 with texture coordinates, and CreateTangentBuffer reads 8–14 back as the
// frame.
const unsigned int kMenderFloats = 15;

}  // namespace

// Entry i of the result is old vertex remap[i]; sources outside the old data stay zero-filled. The
// old bytes are copied first because the output overwrites them.
void Mesh::RemapVertices(TVertexBytes &vertices, const std::vector<uint32_t> &remap) const {
  const TVertexBytes old = vertices;
  const size_t oldCount = m_uStride ? old.size() / m_uStride : 0;
  vertices.assign(remap.size() * m_uStride, 0);
  for (size_t i = 0; i < remap.size(); ++i)
    if (remap[i] < oldCount)
      std::memcpy(&vertices[i * m_uStride], &old[static_cast<size_t>(remap[i]) * m_uStride], m_uStride);
}

// Without a loaded remap there is one record per mesh vertex, bounded by the bytes present; with
// one, there is a record per remapped vertex, read from the source vertex it names. Records start
// zeroed, and a source past the data stays zero.
void Mesh::FillMenderVertices(bool smoothed, std::vector<float> &out) const {
  const TVertexBytes &data = smoothed && m_bSmoothedBuilt ? m_SmoothedVertexData : *m_pVertexData;
  const MeshLayout::FvfLayout layout = MeshLayout::GetFvfLayout(m_dwVertexFormat);
  const size_t available = m_uStride ? data.size() / m_uStride : 0;
  const size_t count =
      m_TangentRemap.empty() ? std::min<size_t>(m_uVertexCount, available) : m_TangentRemap.size();
  out.assign(count * kMenderFloats, 0.0f);
  // The bump map's texture set, when the vertices have it.
  int texSet = 0;
  // Texture set 1 is used only when the material's bump map reads set 1 or above and the layout
  // has a second set; otherwise set 0 is used.
  if (m_pMaterial && m_pMaterial->GetMaterialEffect().GetBumpMap()->GetTexCoordIndex() >= 1 &&
      layout.texCoordCount > 1)
    texSet = 1;
  for (size_t i = 0; i < count; ++i) {
    const size_t source = m_TangentRemap.empty() ? i : m_TangentRemap[i];
    if (source >= available) continue;
    const uint8_t *vertex = &data[source * m_uStride];
    float *record = &out[i * kMenderFloats];
    // The position is taken as the first 12 bytes of the vertex.
    std::memcpy(record, vertex, 12);
    float normal[3] = {0.0f, 0.0f, 1.0f};
    if (layout.normal >= 0) {
      float n[3];
      std::memcpy(n, vertex + layout.normal, sizeof(n));
      // A missing, near-zero or NaN normal falls back to (0, 0, 1).
      if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > FLT_EPSILON * FLT_EPSILON)
        std::memcpy(normal, n, sizeof(n));
    }
    std::memcpy(record + 3, normal, sizeof(normal));
    if (layout.texCoord[texSet] >= 0) std::memcpy(record + 6, vertex + layout.texCoord[texSet], 8);
  }
}

// Builds a GPU vertex buffer with one vertex per remap entry, copied from the chosen source. If
// creation fails, m_pVertexBuffer keeps its old value, which is how BuildTangentFrames detects the
// failure and rolls back; menderVertices is not read.
void Mesh::RebuildVertexBuffer(const std::vector<float> &menderVertices, bool smoothed,
                               const std::vector<uint32_t> &remap) {
  (void)menderVertices;
  const TVertexBytes &data = smoothed && m_bSmoothedBuilt ? m_SmoothedVertexData : *m_pVertexData;
  const size_t oldCount = m_uStride ? data.size() / m_uStride : 0;
  const std::vector<MeshBlendRecord> oldBlend = m_BlendData;
  // Blend records follow the same remap; entries whose source is out of range keep zero weights
  // and index 255.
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
  // Skinned meshes rebuild their bone info for the new vertex order, and the palette must be
  // prepared again.
  if (!m_BlendData.empty()) {
    m_pBoneInfo.reset();
    CreateBoneInfo();
    m_bBonePaletteReady = false;
  }
}

// Each index keeps only its low 16 bits; BuildTangentFrames refuses vertex counts above
// kMaxVertexCount before calling this. m_pIndexBuffer changes only when creation succeeds.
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

// Frames take 32 bytes per vertex as two four-float texture coordinates: floats 8–10 with w set to
// 1, then floats 11–14. m_uVertexCount must already hold the split count, and BuildTangentFrames
// sets it before calling this.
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

// Adopts another buffer and keeps a CPU copy of its bytes; a failed lock leaves the copy empty.
void Mesh::ReplaceVertexBuffer(const CManagedVertexBufferPtr &buffer, DWORD format, unsigned int stride) {
  if (!buffer) return;
  m_pVertexBuffer = buffer;
  m_dwVertexFormat = format;
  m_uStride = stride;
  const uint8_t *bytes = static_cast<const uint8_t *>(buffer->Lock(false));
  m_pVertexData = std::make_shared<TVertexBytes>(bytes, bytes + (bytes ? buffer->GetSize() : 0));
}

// ---- tangent frames: files and building ---------------------------------------

namespace {

// Whether tangent files are read and written; shared by all meshes.
bool g_bTangentFiles = false;
// Disk storage over the tangent directory, created on the first load and then reused.
Storage::CDiskStorage *g_pTangentStorage = nullptr;

// Reads the whole file, or its first `maxBytes` + 1 bytes when it is larger
// (a size the checks refuse); false when it cannot be opened.
bool ReadStorageFile(Storage::IStorage *storage, const std::string &name, size_t maxBytes,
                     std::vector<uint8_t> &bytes) {
  Storage::IStorageFile *file = storage->Open(name);
  if (!file) return false;
  // A file of size zero gives an empty buffer and counts as read.
  bytes.resize(std::min<size_t>(file->GetSize(), maxBytes + 1));
  const unsigned int read =
      bytes.empty() ? 0 : file->Read(bytes.data(), static_cast<unsigned int>(bytes.size()));
  storage->Close(file);
  return read == bytes.size();
}

// Native byte order; callers check that offset + 4 lies inside bytes.
uint32_t ReadU32(const std::vector<uint8_t> &bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, &bytes[offset], 4);
  return value;
}

// Both files of a mesh are replaced, or neither (a full disk leaves no
// truncated files behind).
bool WriteFilePair(const std::string &firstPath, const void *first, size_t firstSize, const std::string &secondPath,
                   const void *second, size_t secondSize) {
  // Names that something other than a file has (a FIFO, a link) are left
  // alone, and then neither file is replaced.
  for (const std::string *path : {&firstPath, &secondPath}) {
    struct stat st;
    if (lstat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  }
  // Each written beside its place (a new file, never through a link).
  const std::string firstTemp = PlatformWriteFileBeside(firstPath, first, firstSize);
  // The second file is written only after the first succeeds, so an empty secondTemp marks a
  // failure of either write.
  const std::string secondTemp =
      firstTemp.empty() ? std::string() : PlatformWriteFileBeside(secondPath, second, secondSize);
  bool ok = !secondTemp.empty();
  ok = ok && PlatformRenameOver(firstTemp, firstPath);
  ok = ok && PlatformRenameOver(secondTemp, secondPath);
  if (!ok) {
    if (!firstTemp.empty()) unlink(firstTemp.c_str());
    if (!secondTemp.empty()) unlink(secondTemp.c_str());
  }
  return ok;
}

}  // namespace

void Mesh::EnableTangentFiles(bool enable) { g_bTangentFiles = enable; }
bool Mesh::AreTangentFilesEnabled() { return g_bTangentFiles; }

// Empty when the platform gives no cache directory, which turns off both the cache lookup and
// saving.
std::string Mesh::GetTangentDirectory() {
  const std::string cache = PlatformGetUserDir(PlatformDir::Cache);
  return cache.empty() ? std::string() : cache + "Tangents/";
}

// Example: owner "Rock" with index 2 gives "Rock2.mend", or "Rock2.mends" for the variant.
std::string Mesh::TangentIndexFileName(const std::string &owner, unsigned int index, bool variant) {
  return FormatString("%s%u%s", owner.c_str(), index, variant ? ".mends" : ".mend");
}

std::string Mesh::TangentFrameFileName(const std::string &owner, unsigned int index, bool variant) {
  return FormatString("%s%u%s", owner.c_str(), index, variant ? ".tbns" : ".tbn");
}

// Runs at most once per mesh. With files enabled, a pair that loads and passes the checks is
// applied; otherwise the frames are built and then saved for the next run.
void Mesh::PrepareTangentFrames() {
  if (m_bTangentFramesPrepared) return;
  const bool variant = m_bTangentVariant;
  if (!g_bTangentFiles) {
    BuildTangentFrames(variant, false);
    return;
  }
  if (LoadTangentData(variant)) {
    BuildTangentFrames(variant, true);
  } else {
    BuildTangentFrames(variant, false);
    SaveTangentData(variant);
  }
}

// Reads and checks a mesh's index and frame files, and takes them into m_TangentRemap,
// m_TangentIndices and m_LoadedTangentFrames only when every check passes. The index file holds a
// count n, n source vertex numbers, a count m and m triangle corners; the frame file holds 32
// bytes per vertex. Example: n = 4 and m = 6 need an index file of 8 + 10 × 4 = 48 bytes and a
// frame file of 128 bytes.
bool Mesh::LoadTangentData(bool variant) {
  // The storage follows the tangent directory, which moves with the user's
  // cache folder.
  static std::string storageRoot;
  const std::string directory = GetTangentDirectory();
  // storageRoot persists across calls, so the root is reset only when the directory changes.
  if (!directory.empty() && (!g_pTangentStorage || directory != storageRoot)) {
    if (!g_pTangentStorage) g_pTangentStorage = new Storage::CDiskStorage;
    g_pTangentStorage->SetRoot(directory);
    storageRoot = directory;
  }
  const std::string owner = GetOwnerName();
  const std::string indexName = TangentIndexFileName(owner, m_uIndex, variant);
  const std::string frameName = TangentFrameFileName(owner, m_uIndex, variant);
  // Only the tangent files are looked up in the cache directory, where a
  // pair written by an earlier run wins over the resources' pair.
  std::vector<uint8_t> indexBytes, frameBytes;
  // No more than the largest files the mesh can use: every vertex copied,
  // its own triangles.
  const size_t maxIndexBytes =
      8 + (static_cast<size_t>(kMaxVertexCount) + (m_pIndexData ? m_pIndexData->size() : 0)) * 4;
  const size_t maxFrameBytes = static_cast<size_t>(kMaxVertexCount) * 32;
  const auto readPair = [&](Storage::IStorage *storage) {
    return storage && ReadStorageFile(storage, indexName, maxIndexBytes, indexBytes) &&
           ReadStorageFile(storage, frameName, maxFrameBytes, frameBytes);
  };
  // The cache pair is tried first when a cache directory exists; when there is none, or it cannot
  // be read, the pair in the main storage is tried.
  if (!(!directory.empty() && readPair(g_pTangentStorage)) && !readPair(GetMainStorage())) return false;

  // Everything is checked before the mesh takes any of it.
  const TVertexBytes &data = variant && m_bSmoothedBuilt ? m_SmoothedVertexData : *m_pVertexData;
  const size_t sourceCount = m_uStride ? data.size() / m_uStride : 0;
  auto refuse = [&](const char *why) {
    LogPrintf(GlobalLog, "ERROR: tangent file \"%s\" of mesh %u of \"%s\" is refused: %s\n",
              indexName.c_str(), m_uIndex, owner.c_str(), why);
    return false;
  };
  if (indexBytes.size() < 8) return refuse("too short");
  // n is read before m because m's offset depends on n, and each size test comes before the read
  // it protects.
  const uint32_t n = ReadU32(indexBytes, 0);
  if (n == 0 || n > kMaxVertexCount || indexBytes.size() < 8 + static_cast<size_t>(n) * 4)
    return refuse("bad vertex count");
  const uint32_t m = ReadU32(indexBytes, 4 + static_cast<size_t>(n) * 4);
  // The total must match exactly, so trailing bytes, or a file cut at maxIndexBytes + 1, are
  // refused.
  if (m == 0 || m % 3 != 0 || indexBytes.size() != 8 + (static_cast<size_t>(n) + m) * 4)
    return refuse("bad index count");
  std::vector<uint32_t> remap(n), indices(m);
  std::memcpy(remap.data(), &indexBytes[4], static_cast<size_t>(n) * 4);
  std::memcpy(indices.data(), &indexBytes[8 + static_cast<size_t>(n) * 4], static_cast<size_t>(m) * 4);
  for (uint32_t source : remap)
    if (source >= sourceCount) return refuse("a vertex copies one the mesh does not have");
  for (uint32_t index : indices)
    if (index >= n) return refuse("a triangle corner is outside the vertices");
  if (frameBytes.size() != static_cast<size_t>(n) * 32) return refuse("the frame file does not match");
  for (size_t i = 0; i < frameBytes.size(); i += 4) {
    float value;
    std::memcpy(&value, &frameBytes[i], 4);
    if (!std::isfinite(value)) return refuse("a frame is not finite");
  }
  // Moved only after every check has passed, so a refused pair leaves the mesh's tangent data as
  // it was.
  m_TangentRemap = std::move(remap);
  m_TangentIndices = std::move(indices);
  m_LoadedTangentFrames = std::move(frameBytes);
  return true;
}

// Writes, in the layout LoadTangentData reads, the remap and indices left by a build together with
// the frames read back from the tangent buffer. It returns quietly when any of these or the
// directory is missing.
void Mesh::SaveTangentData(bool variant) {
  if (m_TangentRemap.empty() || m_TangentIndices.empty()) return;
  const CManagedVertexBufferPtr &frames = GetTangentFrames(variant ? 1 : 0);
  const uint8_t *frameBytes = frames ? static_cast<const uint8_t *>(frames->Lock(false)) : nullptr;
  if (!frameBytes || frames->GetSize() < m_uVertexCount * 32u) return;
  const std::string directory = GetTangentDirectory();
  if (directory.empty()) return;
  std::error_code error;
  // Errors are ignored here; a directory that cannot be made shows up as a failed write.
  std::filesystem::create_directories(directory, error);
  const std::string owner = GetOwnerName();
  std::vector<uint32_t> index;
  index.reserve(2 + m_TangentRemap.size() + m_TangentIndices.size());
  index.push_back(static_cast<uint32_t>(m_TangentRemap.size()));
  index.insert(index.end(), m_TangentRemap.begin(), m_TangentRemap.end());
  index.push_back(static_cast<uint32_t>(m_TangentIndices.size()));
  index.insert(index.end(), m_TangentIndices.begin(), m_TangentIndices.end());
  // Files that cannot be written are left out; the frames are computed again next run.
  if (!WriteFilePair(directory + TangentIndexFileName(owner, m_uIndex, variant), index.data(), index.size() * 4,
                     directory + TangentFrameFileName(owner, m_uIndex, variant), frameBytes,
                     static_cast<size_t>(m_uVertexCount) * 32))
    LogPrintf(GlobalLog, "Warning: the tangent files of mesh %u of \"%s\" could not be written\n", m_uIndex,
              owner.c_str());
}

// Makes the tangent frames and splits the mesh's buffers to match, once per mesh whatever the
// outcome. When nothing was loaded, the mender runs on the mesh's own indices with crease cosines
// of 0, area-weighted normals and adjacency by position. When a pair was loaded, the file's remap,
// indices and frames are used as they are.
void Mesh::BuildTangentFrames(bool variant, bool loaded) {
  if (m_bTangentFramesPrepared) return;
  m_bTangentFramesPrepared = true;  // one attempt, whatever the outcome
  if (!loaded) {
    // Cleared before FillMenderVertices, so the records cover the mesh's own vertices rather than
    // an earlier remap.
    m_TangentRemap.clear();
    m_TangentIndices.assign(m_pIndexData->begin(), m_pIndexData->end());
  }
  std::vector<float> vertices;
  FillMenderVertices(variant, vertices);
  if (!loaded) {
    MeshMender mender;
    mender.m_fMinNormalsCreaseCos = 0.0f;
    mender.m_fMinTangentsCreaseCos = 0.0f;
    mender.m_fMinBinormalsCreaseCos = 0.0f;
    mender.m_fWeightNormalsByArea = 1.0f;
    mender.m_bUseIndexAdjacency = false;
    mender.Run(vertices, m_TangentIndices, m_TangentRemap);
  }
  const size_t newCount = vertices.size() / kMenderFloats;
  // For a loaded pair the record count equals the remap size, because FillMenderVertices writes
  // one record per remap entry.
  if (newCount > kMaxVertexCount || m_TangentRemap.size() != newCount) {
    LogPrintf(GlobalLog, "ERROR: mesh %u of \"%s\": %u vertices after splitting, no tangent frames\n",
              m_uIndex, GetOwnerName().c_str(), static_cast<unsigned int>(newCount));
    m_LoadedTangentFrames.clear();
    return;
  }

  // Kept for a rollback.
  const CManagedVertexBufferPtr oldVertices = m_pVertexBuffer;
  const CManagedIndexBufferPtr oldIndices = m_pIndexBuffer;
  const unsigned int oldVertexCount = m_uVertexCount, oldTriangleCount = m_uTriangleCount;
  const std::vector<MeshBlendRecord> oldBlend = m_BlendData;
  const CManagedVertexBufferPtr oldBoneInfo = m_pBoneInfo;
  // The rollback restores buffers, counts, blend data and bone info and drops loaded frames; the
  // remap and indices held in members stay as they are.
  auto rollback = [&]() {
    m_pVertexBuffer = oldVertices;
    m_pIndexBuffer = oldIndices;
    m_uVertexCount = oldVertexCount;
    m_uTriangleCount = oldTriangleCount;
    m_BlendData = oldBlend;
    m_pBoneInfo = oldBoneInfo;
    m_LoadedTangentFrames.clear();
  };

  RebuildVertexBuffer(vertices, variant, m_TangentRemap);
  // Each rebuild reports failure only by leaving its buffer pointer unchanged.
  if (m_pVertexBuffer == oldVertices) return rollback();
  RebuildIndexBuffer(m_TangentIndices);
  if (m_pIndexBuffer == oldIndices) return rollback();
  // Updated before CreateTangentBuffer, which sizes its buffer from m_uVertexCount.
  m_uVertexCount = static_cast<unsigned int>(newCount);
  m_uTriangleCount = static_cast<unsigned int>(m_TangentIndices.size() / 3);

  CManagedVertexBufferPtr &target = variant ? m_pSmoothedTangentFrames : m_pTangentFrames;
  if (loaded) {
    target = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
        m_uVertexCount * 32, D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1),
        GetNewVertexUsage() | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, GetBufferName());
    void *out = target ? target->Lock(true) : nullptr;
    // A buffer too small for the loaded bytes, or one that cannot be locked, is dropped, and the
    // rollback below follows.
    if (out && target->GetSize() >= m_LoadedTangentFrames.size())
      std::memcpy(out, m_LoadedTangentFrames.data(), m_LoadedTangentFrames.size());
    else
      target.reset();
  } else {
    CreateTangentBuffer(variant ? 1 : 0, vertices);
  }
  m_LoadedTangentFrames.clear();
  if (!target) {
    rollback();
    return;
  }
  // The processor copies follow the split: vertices and the 16-bit triangle list.
  m_pVertexData = std::make_shared<TVertexBytes>(*m_pVertexData);
  RemapVertices(*m_pVertexData, m_TangentRemap);
  if (m_bSmoothedBuilt) RemapVertices(m_SmoothedVertexData, m_TangentRemap);
  // Indices are narrowed to 16 bits, as in the index buffer.
  auto indices = std::make_shared<TIndices>(m_TangentIndices.size());
  for (size_t i = 0; i < m_TangentIndices.size(); ++i)
    (*indices)[i] = static_cast<uint16_t>(m_TangentIndices[i]);
  m_pIndexData = indices;
}
