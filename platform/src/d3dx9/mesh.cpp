// Vertex sizes of FVF codes and the post-transform vertex-cache optimiser.
#include <d3dx9.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "image.h"

UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF) {
  UINT size = 0;
  switch (FVF & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      size = 12;
      break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW:
      size = 16;
      break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
      size = 12 + 4 * (((FVF & D3DFVF_POSITION_MASK) - D3DFVF_XYZRHW) / 2);  // one to five blend weights
      break;
    default:
      break;
  }
  if (FVF & D3DFVF_NORMAL) size += 12;
  if (FVF & D3DFVF_PSIZE) size += 4;
  if (FVF & D3DFVF_DIFFUSE) size += 4;
  if (FVF & D3DFVF_SPECULAR) size += 4;
  UINT sets = std::min<UINT>(8, (FVF & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  static const UINT kSetBytes[4] = {8, 12, 16, 4};  // size codes 0..3: 2, 3, 4, 1 floats
  for (UINT i = 0; i < sets; ++i) size += kSetBytes[(FVF >> (16 + 2 * i)) & 3];
  return size;
}

namespace {

// Indices as 32-bit values; false when one is not below the vertex count.
bool ReadIndices(LPCVOID indices, UINT faces, UINT vertices, BOOL indices32, std::vector<uint32_t> &out) {
  out.resize(static_cast<size_t>(faces) * 3);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] =
        indices32 ? static_cast<const uint32_t *>(indices)[i] : static_cast<const uint16_t *>(indices)[i];
    if (out[i] >= vertices) return false;
  }
  return true;
}

// Greedy ordering after Forsyth: a vertex scores by its place in a simulated
// LRU cache and by how few faces still use it; the next face is the best
// scoring one among the faces of cached vertices.
constexpr int kCacheSize = 32;
constexpr uint32_t kMaxScannedFaces = 64;

constexpr uint32_t kValenceTableSize = 256;

float ComputeVertexScore(int cachePosition, uint32_t remainingFaces) {
  if (remainingFaces == 0) return -1.0f;
  float score = 0.0f;
  if (cachePosition >= 0) {
    if (cachePosition < 3)
      score = 0.75f;
    else
      score = std::pow(1.0f - static_cast<float>(cachePosition - 3) / (kCacheSize - 3), 1.5f);
  }
  return score + 2.0f / std::sqrt(static_cast<float>(remainingFaces));
}

// Scores of every cache position (slot 0: not cached) and small face count,
// made once: the ordering asks for them several times per emitted face.
struct ScoreTable {
  float scores[kCacheSize + 1][kValenceTableSize];
  ScoreTable() {
    for (int position = -1; position < kCacheSize; ++position)
      for (uint32_t faces = 0; faces < kValenceTableSize; ++faces)
        scores[position + 1][faces] = ComputeVertexScore(position, faces);
  }
  float operator()(int cachePosition, uint32_t remainingFaces) const {
    if (remainingFaces < kValenceTableSize) return scores[cachePosition + 1][remainingFaces];
    return ComputeVertexScore(cachePosition, remainingFaces);
  }
};

const ScoreTable &Scores() {
  static const ScoreTable table;
  return table;
}

// Working arrays of the ordering, kept between calls: a pack loads many
// meshes, and fresh arrays for each would be mapped and faulted in each time.
struct OrderScratch {
  std::vector<uint32_t> indices, start, remaining, vertexFaces, seen;
  std::vector<int32_t> cachePosition;
  std::vector<float> vertexScore;
  std::vector<uint8_t> emitted;

  // Very large meshes do not keep their arrays alive after the call.
  void Trim(size_t faces) {
    if (faces > (size_t(1) << 20)) *this = OrderScratch();
  }
};

OrderScratch &Scratch() {
  static thread_local OrderScratch scratch;
  return scratch;
}

void OrderFaces(OrderScratch &work, UINT faceCount, UINT vertexCount, DWORD *faceRemap) {
  const ScoreTable &score = Scores();
  const uint32_t *indices = work.indices.data();
  const size_t indexCount = static_cast<size_t>(faceCount) * 3;

  // Faces of each vertex, as offsets into one array; the live faces of a
  // vertex are the first remaining[v] of its entries.
  std::vector<uint32_t> &start = work.start;
  start.assign(vertexCount + 1, 0);
  for (size_t i = 0; i < indexCount; ++i) ++start[indices[i] + 1];
  for (UINT v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
  std::vector<uint32_t> &remaining = work.remaining;
  remaining.resize(vertexCount);
  for (UINT v = 0; v < vertexCount; ++v) remaining[v] = start[v + 1] - start[v];
  // remaining[] counts up as the faces are filled in, then holds the totals.
  std::vector<uint32_t> &vertexFaces = work.vertexFaces;
  vertexFaces.resize(indexCount);
  for (UINT v = 0; v < vertexCount; ++v) remaining[v] = 0;
  for (size_t i = 0; i < indexCount; ++i) {
    const uint32_t v = indices[i];
    vertexFaces[start[v] + remaining[v]++] = static_cast<uint32_t>(i / 3);
  }

  std::vector<int32_t> &cachePosition = work.cachePosition;
  cachePosition.assign(vertexCount, -1);
  std::vector<float> &vertexScore = work.vertexScore;
  vertexScore.resize(vertexCount);
  for (UINT v = 0; v < vertexCount; ++v) vertexScore[v] = score(-1, remaining[v]);
  std::vector<uint8_t> &emitted = work.emitted;
  emitted.assign(faceCount, 0);
  // The step at which a face was last scored.
  std::vector<uint32_t> &seenAt = work.seen;
  seenAt.assign(faceCount, 0xFFFFFFFFu);
  uint32_t *seen = seenAt.data();

  // The cache holds at most kCacheSize entries; a face adds up to three.
  uint32_t cache[kCacheSize], next[kCacheSize + 3];
  int cached = 0;
  UINT scan = 0;  // faces before it are all emitted
  int best = -1;
  for (UINT out = 0; out < faceCount; ++out) {
    if (best < 0) {
      while (emitted[scan]) ++scan;
      best = static_cast<int>(scan);
    }
    const UINT face = static_cast<UINT>(best);
    faceRemap[out] = face;
    emitted[face] = 1;
    const uint32_t a = indices[3 * face], b = indices[3 * face + 1], c = indices[3 * face + 2];

    // This face no longer counts for its vertices (once per corner).
    for (uint32_t v : {a, b, c}) {
      uint32_t *first = vertexFaces.data() + start[v], *last = first + remaining[v];
      std::iter_swap(std::find(first, last, face), last - 1);
      --remaining[v];
    }

    // The face's vertices go to the front of the cache, the others keep
    // their order behind them.
    int count = 0;
    next[count++] = a;
    if (b != a) next[count++] = b;
    if (c != a && c != b) next[count++] = c;
    for (int i = 0; i < cached; ++i) {
      const uint32_t v = cache[i];
      if (v != a && v != b && v != c) next[count++] = v;
    }
    // Entries pushed out of the cache.
    for (int i = kCacheSize; i < count; ++i) {
      const uint32_t v = next[i];
      cachePosition[v] = -1;
      vertexScore[v] = score(-1, remaining[v]);
    }
    cached = std::min(count, kCacheSize);
    // Only a vertex whose place or face count changed gets a new score.
    for (int i = 0; i < cached; ++i) {
      const uint32_t v = next[i];
      cache[i] = v;
      if (cachePosition[v] == i && v != a && v != b && v != c) continue;
      cachePosition[v] = i;
      vertexScore[v] = score(i, remaining[v]);
    }

    // The best of the faces still waiting on cached vertices.
    best = -1;
    float bestScore = -1.0f;
    const float *vs = vertexScore.data();
    for (int i = 0; i < cached; ++i) {
      const uint32_t v = cache[i];
      // Faces of a very busy vertex are reached through their other vertices too.
      const uint32_t live = std::min(remaining[v], kMaxScannedFaces);
      const uint32_t *faces = vertexFaces.data() + start[v];
      for (uint32_t j = 0; j < live; ++j) {
        const uint32_t f = faces[j];
        // A face met again through another corner cannot beat itself.
        if (seen[f] == out) continue;
        seen[f] = out;
        const uint32_t *corner = indices + 3 * f;
        const float s = vs[corner[0]] + vs[corner[1]] + vs[corner[2]];
        if (s > bestScore) bestScore = s, best = static_cast<int>(f);
      }
    }
  }
}

}  // namespace

HRESULT WINAPI D3DXOptimizeFaces(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                 DWORD *pFaceRemap) {
  if (!pbIndices || !pFaceRemap || cFaces == 0 || cVertices == 0) {
    d3dx9::ImageLog("D3DXOptimizeFaces: invalid arguments");
    return D3DERR_INVALIDCALL;
  }
  if (!b32BitIndices && cVertices > 0x10000) return D3DERR_INVALIDCALL;
  OrderScratch &work = Scratch();
  if (!ReadIndices(pbIndices, cFaces, cVertices, b32BitIndices, work.indices)) {
    d3dx9::ImageLog("D3DXOptimizeFaces: an index is not below the vertex count %u", cVertices);
    return D3DERR_INVALIDCALL;
  }
  OrderFaces(work, cFaces, cVertices, pFaceRemap);
  work.Trim(cFaces);
  return D3D_OK;
}

HRESULT WINAPI D3DXOptimizeVertices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                    DWORD *pVertexRemap) {
  if (!pbIndices || !pVertexRemap || cFaces == 0 || cVertices == 0) {
    d3dx9::ImageLog("D3DXOptimizeVertices: invalid arguments");
    return D3DERR_INVALIDCALL;
  }
  if (!b32BitIndices && cVertices > 0x10000) return D3DERR_INVALIDCALL;
  const size_t count = static_cast<size_t>(cFaces) * 3;
  auto index = [&](size_t i) -> uint32_t {
    return b32BitIndices ? static_cast<const uint32_t *>(pbIndices)[i]
                         : static_cast<const uint16_t *>(pbIndices)[i];
  };
  for (size_t i = 0; i < count; ++i) {
    if (index(i) >= cVertices) {
      d3dx9::ImageLog("D3DXOptimizeVertices: an index is not below the vertex count %u", cVertices);
      return D3DERR_INVALIDCALL;
    }
  }
  // Vertices in order of first use; unused ones after them in their old order.
  const DWORD kUnset = 0xFFFFFFFFu;
  std::fill(pVertexRemap, pVertexRemap + cVertices, kUnset);
  DWORD next = 0;
  for (size_t i = 0; i < count; ++i)
    if (pVertexRemap[index(i)] == kUnset) pVertexRemap[index(i)] = next++;
  for (UINT v = 0; v < cVertices; ++v)
    if (pVertexRemap[v] == kUnset) pVertexRemap[v] = next++;
  return D3D_OK;
}
