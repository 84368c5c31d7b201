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
};

float VertexScore(int cachePosition, uint32_t remainingFaces) {
  static const ScoreTable table;
  if (remainingFaces < kValenceTableSize) return table.scores[cachePosition + 1][remainingFaces];
  return ComputeVertexScore(cachePosition, remainingFaces);
}

void OrderFaces(const std::vector<uint32_t> &indices, UINT faceCount, UINT vertexCount, DWORD *faceRemap) {
  // Faces of each vertex, as offsets into one array.
  std::vector<uint32_t> start(vertexCount + 1, 0);
  for (uint32_t v : indices) ++start[v + 1];
  for (UINT v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
  std::vector<uint32_t> remaining(vertexCount);
  for (UINT v = 0; v < vertexCount; ++v) remaining[v] = start[v + 1] - start[v];
  std::vector<uint32_t> vertexFaces(indices.size());
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  for (size_t i = 0; i < indices.size(); ++i) vertexFaces[fill[indices[i]]++] = static_cast<uint32_t>(i / 3);

  std::vector<int> cachePosition(vertexCount, -1);
  std::vector<float> vertexScore(vertexCount);
  for (UINT v = 0; v < vertexCount; ++v) vertexScore[v] = VertexScore(-1, remaining[v]);
  std::vector<bool> emitted(faceCount, false);

  std::vector<uint32_t> cache, nextCache;
  UINT scan = 0;  // faces before it are all emitted
  int best = -1;
  for (UINT out = 0; out < faceCount; ++out) {
    if (best < 0) {
      while (emitted[scan]) ++scan;
      best = static_cast<int>(scan);
    }
    UINT face = static_cast<UINT>(best);
    faceRemap[out] = face;
    emitted[face] = true;

    // The face's vertices go to the front of the cache.
    nextCache.clear();
    for (int k = 0; k < 3; ++k) {
      uint32_t v = indices[3 * face + k];
      if (std::find(nextCache.begin(), nextCache.end(), v) == nextCache.end()) nextCache.push_back(v);
      // This face no longer counts for v.
      uint32_t *first = vertexFaces.data() + start[v], *last = first + remaining[v];
      std::iter_swap(std::find(first, last, face), last - 1);
      --remaining[v];
    }
    for (uint32_t v : cache)
      if (std::find(nextCache.begin(), nextCache.end(), v) == nextCache.end()) nextCache.push_back(v);
    for (size_t i = kCacheSize; i < nextCache.size(); ++i) {
      cachePosition[nextCache[i]] = -1;
      vertexScore[nextCache[i]] = VertexScore(-1, remaining[nextCache[i]]);
    }
    if (nextCache.size() > static_cast<size_t>(kCacheSize)) nextCache.resize(kCacheSize);
    cache.swap(nextCache);
    for (size_t i = 0; i < cache.size(); ++i) {
      cachePosition[cache[i]] = static_cast<int>(i);
      vertexScore[cache[i]] = VertexScore(static_cast<int>(i), remaining[cache[i]]);
    }
    // Rescore the faces still waiting on cached vertices and pick the best.
    best = -1;
    float bestScore = -1.0f;
    for (uint32_t v : cache) {
      // Faces of a very busy vertex are reached through their other vertices too.
      for (uint32_t i = 0; i < std::min(remaining[v], kMaxScannedFaces); ++i) {
        uint32_t f = vertexFaces[start[v] + i];
        float s =
            vertexScore[indices[3 * f]] + vertexScore[indices[3 * f + 1]] + vertexScore[indices[3 * f + 2]];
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
  std::vector<uint32_t> indices;
  if (!ReadIndices(pbIndices, cFaces, cVertices, b32BitIndices, indices)) {
    d3dx9::ImageLog("D3DXOptimizeFaces: an index is not below the vertex count %u", cVertices);
    return D3DERR_INVALIDCALL;
  }
  OrderFaces(indices, cFaces, cVertices, pFaceRemap);
  return D3D_OK;
}

HRESULT WINAPI D3DXOptimizeVertices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                    DWORD *pVertexRemap) {
  if (!pbIndices || !pVertexRemap || cFaces == 0 || cVertices == 0) {
    d3dx9::ImageLog("D3DXOptimizeVertices: invalid arguments");
    return D3DERR_INVALIDCALL;
  }
  if (!b32BitIndices && cVertices > 0x10000) return D3DERR_INVALIDCALL;
  std::vector<uint32_t> indices;
  if (!ReadIndices(pbIndices, cFaces, cVertices, b32BitIndices, indices)) {
    d3dx9::ImageLog("D3DXOptimizeVertices: an index is not below the vertex count %u", cVertices);
    return D3DERR_INVALIDCALL;
  }
  // Vertices in order of first use; unused ones after them in their old order.
  const DWORD kUnset = 0xFFFFFFFFu;
  std::fill(pVertexRemap, pVertexRemap + cVertices, kUnset);
  DWORD next = 0;
  for (uint32_t v : indices)
    if (pVertexRemap[v] == kUnset) pVertexRemap[v] = next++;
  for (UINT v = 0; v < cVertices; ++v)
    if (pVertexRemap[v] == kUnset) pVertexRemap[v] = next++;
  return D3D_OK;
}
