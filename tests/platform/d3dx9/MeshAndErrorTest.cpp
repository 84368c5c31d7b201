// FVF vertex sizes, the vertex-cache optimiser and HRESULT names.
#include <gtest/gtest.h>

#include <d3dx9.h>
#include <dxerr.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <random>
#include <string>
#include <vector>

TEST(D3dxFvf, VertexSizes) {
  struct Case {
    DWORD fvf;
    UINT size;
  };
  // Sizes add up from the FVF bits. Position takes 12 bytes (16 for XYZRHW and XYZW), each blend
  // weight 4, the normal 12, and diffuse, specular and point size 4 each. Each texture set takes 8
  // unless D3DFVF_TEXCOORDSIZEn asks for 1, 3 or 4 floats. XYZB3 | NORMAL | TEX1 is 12 + 12 + 12 +
  // 8 = 44, and UBYTE4 as the last weight keeps XYZB5 at 32.
  const Case cases[] = {
      {D3DFVF_XYZ, 12},
      {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 28},
      {D3DFVF_XYZRHW | D3DFVF_TEX1, 24},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX3, 56},
      {D3DFVF_XYZB3 | D3DFVF_NORMAL | D3DFVF_TEX1, 44},
      {D3DFVF_XYZB5 | D3DFVF_LASTBETA_UBYTE4, 32},
      {D3DFVF_XYZW | D3DFVF_PSIZE, 20},
      {D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(0) | D3DFVF_TEXCOORDSIZE1(1), 28},
      {D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(1), 36},
      {0, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf), c.size) << std::hex << c.fvf;
}

namespace {

// An n x n grid of quads as 16-bit triangle indices.
std::vector<WORD> Grid(UINT n) {
  // Vertices run n + 1 per row, numbered y * (n + 1) + x, and each quad gives triangles a, b, c
  // and b, d, c; n = 40 makes 3200 faces over 1681 vertices.
  std::vector<WORD> indices;
  for (UINT y = 0; y < n; ++y)
    for (UINT x = 0; x < n; ++x) {
      WORD a = static_cast<WORD>(y * (n + 1) + x), b = static_cast<WORD>(a + 1);
      WORD c = static_cast<WORD>(a + n + 1), d = static_cast<WORD>(c + 1);
      indices.insert(indices.end(), {a, b, c, b, d, c});
    }
  return indices;
}

// Vertex transforms per triangle through a FIFO cache of the given size.
double Acmr(const std::vector<WORD> &indices, size_t cacheSize) {
  // First-in first-out: a hit leaves the cache unchanged, and a miss pushes the vertex and drops
  // the oldest once the size is passed. The result is misses per triangle, so one lone triangle
  // scores 3 / 1 = 3.0.
  std::deque<WORD> cache;
  size_t misses = 0;
  for (WORD v : indices) {
    if (std::find(cache.begin(), cache.end(), v) != cache.end()) continue;
    ++misses;
    cache.push_back(v);
    if (cache.size() > cacheSize) cache.pop_front();
  }
  return static_cast<double>(misses) / (indices.size() / 3);
}

bool IsPermutation(const std::vector<DWORD> &remap) {
  std::vector<DWORD> sorted(remap);
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i)
    if (sorted[i] != i) return false;
  return true;
}

}  // namespace

TEST(D3dxOptimize, FacesReorderedForTheVertexCache) {
  const UINT n = 40, vertices = (n + 1) * (n + 1);
  std::vector<WORD> grid = Grid(n);
  const UINT faces = static_cast<UINT>(grid.size() / 3);
  // Shuffle the faces so that the input order is cache-hostile.
  std::vector<UINT> order(faces);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<WORD> shuffled;
  for (UINT f : order) shuffled.insert(shuffled.end(), grid.begin() + 3 * f, grid.begin() + 3 * f + 3);

  std::vector<DWORD> faceRemap(faces);
  ASSERT_EQ(D3DXOptimizeFaces(shuffled.data(), faces, vertices, FALSE, faceRemap.data()), D3D_OK);
  ASSERT_TRUE(IsPermutation(faceRemap));
  std::vector<WORD> optimised;
  // Here faceRemap[i] is the input face placed at position i of the new order.
  for (DWORD f : faceRemap)
    optimised.insert(optimised.end(), shuffled.begin() + 3 * f, shuffled.begin() + 3 * f + 3);
  // The grid's own row order gives about 1.0 with 16 entries; a shuffle about 2.5.
  EXPECT_GT(Acmr(shuffled, 16), 2.0);
  EXPECT_LT(Acmr(optimised, 16), 0.85);

  // 32-bit indices give the same answer.
  std::vector<DWORD> wide(shuffled.begin(), shuffled.end()), wideRemap(faces);
  ASSERT_EQ(D3DXOptimizeFaces(wide.data(), faces, vertices, TRUE, wideRemap.data()), D3D_OK);
  EXPECT_EQ(wideRemap, faceRemap);
}

namespace {

// The ordering written plainly: every cached vertex rescored and every
// waiting face of the cache summed again after each emitted face.
std::vector<DWORD> PlainOrder(const std::vector<uint32_t> &indices, UINT vertexCount) {
  // Reference ordering compared element for element with D3DXOptimizeFaces, so its constants,
  // tie-breaks and list orders must match: a 32-slot cache and at most 64 faces scanned per cached
  // vertex.
  const int cacheSize = 32;
  const uint32_t scanned = 64;
  // A vertex with no faces left scores -1. Otherwise slots 0 to 2 give 0.75, later slots (1 - (p -
  // 3) / 29)^1.5, and outside the cache 0, plus 2 / sqrt(remaining). Slot 0 with 4 faces left
  // scores 0.75 + 1.0 = 1.75; a vertex outside the cache with 1 face scores 2.0.
  auto vertexScore = [&](int position, uint32_t remaining) {
    if (remaining == 0) return -1.0f;
    float score = 0.0f;
    if (position >= 0)
      score =
          position < 3 ? 0.75f : std::pow(1.0f - static_cast<float>(position - 3) / (cacheSize - 3), 1.5f);
    return score + 2.0f / std::sqrt(static_cast<float>(remaining));
  };
  const UINT faceCount = static_cast<UINT>(indices.size() / 3);
  std::vector<std::vector<uint32_t>> facesOf(vertexCount);
  // A face is listed once per corner, so a corner repeated within a face appears twice in that
  // vertex's list and counts twice in its remaining total.
  for (size_t i = 0; i < indices.size(); ++i) facesOf[indices[i]].push_back(static_cast<uint32_t>(i / 3));
  std::vector<int> position(vertexCount, -1);
  std::vector<float> score(vertexCount);
  for (UINT v = 0; v < vertexCount; ++v) score[v] = vertexScore(-1, static_cast<uint32_t>(facesOf[v].size()));
  std::vector<bool> emitted(faceCount, false);
  std::vector<uint32_t> cache;
  std::vector<DWORD> order;
  int best = -1;
  while (order.size() < faceCount) {
    // With no candidate, the lowest-numbered face not yet emitted is taken, which is also how face
    // 0 starts the order.
    if (best < 0) best = static_cast<int>(std::find(emitted.begin(), emitted.end(), false) - emitted.begin());
    const uint32_t face = static_cast<uint32_t>(best);
    order.push_back(face);
    emitted[face] = true;
    std::vector<uint32_t> front;
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = indices[3 * face + k];
      if (std::find(front.begin(), front.end(), v) == front.end()) front.push_back(v);
      // Live faces first; a used one swaps with the last live one.
      std::vector<uint32_t> &live = facesOf[v];
      // Swap-and-pop reorders the remaining list, and the scan below reads only its first 64
      // entries in that order, so the removal method affects which face wins.
      auto it = std::find(live.begin(), live.end(), face);
      std::iter_swap(it, live.end() - 1);
      live.pop_back();
    }
    for (uint32_t v : cache)
      if (std::find(front.begin(), front.end(), v) == front.end()) front.push_back(v);
    for (size_t i = cacheSize; i < front.size(); ++i) {
      position[front[i]] = -1;
      score[front[i]] = vertexScore(-1, static_cast<uint32_t>(facesOf[front[i]].size()));
    }
    if (front.size() > static_cast<size_t>(cacheSize)) front.resize(cacheSize);
    cache = front;
    for (size_t i = 0; i < cache.size(); ++i) {
      position[cache[i]] = static_cast<int>(i);
      score[cache[i]] = vertexScore(static_cast<int>(i), static_cast<uint32_t>(facesOf[cache[i]].size()));
    }
    best = -1;
    float bestScore = -1.0f;
    // A face scores the sum of its corners' current scores, and strict > keeps the first of equal
    // scores in cache and list order. Each corner of a live face scores above 0, so a candidate is
    // found whenever a cached vertex still has a live face.
    for (uint32_t v : cache) {
      const std::vector<uint32_t> &live = facesOf[v];
      for (size_t i = 0; i < std::min<size_t>(live.size(), scanned); ++i) {
        const uint32_t f = live[i];
        const float s = score[indices[3 * f]] + score[indices[3 * f + 1]] + score[indices[3 * f + 2]];
        if (s > bestScore) bestScore = s, best = static_cast<int>(f);
      }
    }
  }
  return order;
}

struct OrderCase {
  const char *name;
  std::vector<uint32_t> indices;
  UINT vertices;
};

// Meshes that reach every path of the ordering: a shuffled grid, a fan whose
// centre has more faces than are scanned and than the score table holds,
// separate pieces (the cache runs dry), a soup with repeated corners.
std::vector<OrderCase> OrderCases() {
  std::vector<OrderCase> cases;
  {
    const UINT n = 60;
    std::vector<WORD> grid = Grid(n);
    std::vector<UINT> order(grid.size() / 3);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    OrderCase c{"shuffled grid", {}, (n + 1) * (n + 1)};
    for (UINT f : order) c.indices.insert(c.indices.end(), grid.begin() + 3 * f, grid.begin() + 3 * f + 3);
    cases.push_back(c);
  }
  {
    OrderCase c{"fan of 300", {}, 302};
    // Vertex 0 belongs to all 300 faces, far more than the 64 scanned per vertex.
    for (uint32_t i = 0; i < 300; ++i) c.indices.insert(c.indices.end(), {0u, i + 1, i + 2});
    cases.push_back(c);
  }
  {
    OrderCase c{"separate pieces", {}, 0};
    // 40 fans of three triangles on five vertices each. Pieces share no vertex, so after each
    // piece no cached vertex has a live face and the fallback pick runs.
    for (UINT piece = 0; piece < 40; ++piece) {
      const uint32_t base = c.vertices;
      for (uint32_t i = 0; i < 3; ++i) c.indices.insert(c.indices.end(), {base, base + i + 1, base + i + 2});
      c.vertices += 5;
    }
    cases.push_back(c);
  }
  {
    OrderCase c{"soup with repeated corners", {}, 90};
    std::mt19937 random(5);
    std::uniform_int_distribution<uint32_t> pick(0, 89);
    // 2000 random faces over 90 vertices; every seventh face repeats its first corner, and a == b
    // can occur by chance.
    for (int f = 0; f < 2000; ++f) {
      uint32_t a = pick(random), b = pick(random), d = f % 7 == 0 ? a : pick(random);
      c.indices.insert(c.indices.end(), {a, b, d});
    }
    cases.push_back(c);
  }
  return cases;
}

}  // namespace

TEST(D3dxOptimize, SameOrderAsThePlainRescan) {
  // A second run in the same thread reuses the working arrays of the first.
  for (int round = 0; round < 2; ++round) {
    for (const OrderCase &c : OrderCases()) {
      const UINT faces = static_cast<UINT>(c.indices.size() / 3);
      std::vector<DWORD> remap(faces);
      ASSERT_EQ(D3DXOptimizeFaces(c.indices.data(), faces, c.vertices, TRUE, remap.data()), D3D_OK) << c.name;
      EXPECT_TRUE(IsPermutation(remap)) << c.name;
      EXPECT_EQ(remap, PlainOrder(c.indices, c.vertices)) << c.name;
    }
  }
}

TEST(D3dxOptimize, VerticesNumberedByFirstUse) {
  // Vertex 4 is never used; the others appear in the order 3, 1, 0, 2, 5.
  const std::vector<WORD> indices = {3, 1, 0, 0, 2, 3, 5, 2, 1};
  std::vector<DWORD> remap(6);
  ASSERT_EQ(D3DXOptimizeVertices(indices.data(), 3, 6, FALSE, remap.data()), D3D_OK);
  // remap is indexed by the old vertex and gives its new number: 3 becomes 0, 1 stays 1, 0 becomes
  // 2, 2 becomes 3, 5 becomes 4, and unused vertex 4 takes the last number, 5.
  EXPECT_EQ(remap, (std::vector<DWORD>{2, 1, 3, 0, 5, 4}));
}

TEST(D3dxOptimize, BadArgumentsAreRefused) {
  // Index 9 is out of range for 3 vertices; the last call raises the count to 10 so that only the
  // null remap is wrong.
  const std::vector<WORD> outOfRange = {0, 1, 9};
  DWORD remap[10];
  EXPECT_EQ(D3DXOptimizeFaces(outOfRange.data(), 1, 3, FALSE, remap), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeVertices(outOfRange.data(), 1, 3, FALSE, remap), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeFaces(nullptr, 1, 3, FALSE, remap), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeVertices(outOfRange.data(), 1, 10, FALSE, nullptr), D3DERR_INVALIDCALL);
}

TEST(DxErr, NamesOfTheLayersResultCodes) {
  struct Case {
    HRESULT hr;
    const char *name;
  };
  // D3D_OK reads as S_OK because the two share a value; a code absent from the table reads as
  // Unknown.
  const Case cases[] = {
      {D3D_OK, "S_OK"},
      {E_FAIL, "E_FAIL"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
      {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
      {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET"},
      {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE"},
      {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
      {D3DERR_WASSTILLDRAWING, "D3DERR_WASSTILLDRAWING"},
      {D3DERR_NOTFOUND, "D3DERR_NOTFOUND"},
      {D3DERR_DRIVERINTERNALERROR, "D3DERR_DRIVERINTERNALERROR"},
      {D3DOK_NOAUTOGEN, "D3DOK_NOAUTOGEN"},
      {D3DXERR_INVALIDDATA, "D3DXERR_INVALIDDATA"},
      {D3DXERR_INVALIDMESH, "D3DXERR_INVALIDMESH"},
      {static_cast<HRESULT>(0x82000001u), "Unknown"},
  };
  for (const Case &c : cases) EXPECT_STREQ(DXGetErrorString(c.hr), c.name) << std::hex << c.hr;
}
