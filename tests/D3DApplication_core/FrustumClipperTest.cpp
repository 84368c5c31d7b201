// The frustum clipper: kept, dropped and cut triangles, interpolated vertex
// parts, and an output that never outgrows its capacity.
#include "Engine/D3DApplication/FrustumClipper.h"

#include <gtest/gtest.h>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "LogMark.h"

#include <d3d9types.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Position, normal, one texture-coordinate pair: 32 bytes.
struct TLitVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};

// Position, colour, one texture-coordinate pair: 24 bytes.
struct TColouredVertex {
  float x, y, z;
  uint32_t color;
  float u, v;
};

template <class TVertex>
std::shared_ptr<TVertexBlock> MakeVertices(DWORD fvf, const std::vector<TVertex> &vertices) {
  auto block = std::make_shared<TVertexBlock>();
  block->m_dwFVF = fvf;
  block->m_iStride = sizeof(TVertex);
  block->m_iVertexCount = static_cast<int>(vertices.size());
  block->m_Data.resize(vertices.size() * sizeof(TVertex));
  std::memcpy(block->m_Data.data(), vertices.data(), block->m_Data.size());
  return block;
}

TIndexBlock MakeIndices(const std::vector<uint16_t> &indices) {
  TIndexBlock block;
  block.m_iIndexCount = static_cast<int>(indices.size());
  block.m_Indices = indices;
  return block;
}

// The clipper's output as it stands in the shared buffers' memory.
const uint8_t *OutputVertices(const CFrustumClipper &clipper) {
  return static_cast<const uint8_t *>(clipper.GetVertexBuffer()->Lock(false));
}
const uint16_t *OutputIndices(const CFrustumClipper &clipper) {
  return static_cast<const uint16_t *>(clipper.GetIndexBuffer()->Lock(false));
}

template <class TVertex>
TVertex VertexAt(const CFrustumClipper &clipper, int index) {
  TVertex vertex;
  std::memcpy(&vertex, OutputVertices(clipper) + static_cast<size_t>(index) * sizeof(TVertex), sizeof(TVertex));
  return vertex;
}

const DWORD kLitFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
const DWORD kColouredFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// The view and projection the clipper reads from the state cache.
void SetCachedViewProjection(const D3DXMATRIX &view, const D3DXMATRIX &projection) {
  CDeviceStateManager::GetInstance()->SetTransform(D3DTS_VIEW, &view);
  CDeviceStateManager::GetInstance()->SetTransform(D3DTS_PROJECTION, &projection);
}

// With identity matrices the frustum is -1 <= x, y <= 1, 0 <= z <= 1.
void ClipWithIdentity(CFrustumClipper &clipper) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  SetCachedViewProjection(identity, identity);
  clipper.Clip(identity);
}

// Texture coordinates equal to (x, y) and the normal (x, y, 1) let every
// interpolated vertex be checked against its own position.
TLitVertex Lit(float x, float y, float z) { return {x, y, z, x, y, 1, x, y}; }

float TriangleArea(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c) {
  D3DXVECTOR3 ab = b - a, ac = c - a, n;
  D3DXVec3Cross(&n, &ab, &ac);
  return 0.5f * D3DXVec3Length(&n);
}

D3DXVECTOR3 PositionOf(const CFrustumClipper &clipper, int index) {
  TLitVertex v = VertexAt<TLitVertex>(clipper, index);
  return D3DXVECTOR3(v.x, v.y, v.z);
}

float OutputArea(const CFrustumClipper &clipper) {
  const uint16_t *indices = OutputIndices(clipper);
  float area = 0;
  for (int i = 0; i + 2 < clipper.GetOutputIndexCount(); i += 3)
    area += TriangleArea(PositionOf(clipper, indices[i]), PositionOf(clipper, indices[i + 1]),
                         PositionOf(clipper, indices[i + 2]));
  return area;
}

TEST(FrustumClipper, KeepsInsideTrianglesAndDropsOutsideOnes) {
  auto vertices = MakeVertices<TLitVertex>(kLitFVF, {Lit(0, 0, 0.5f), Lit(0.5f, 0, 0.5f), Lit(0, 0.5f, 0.5f),
                                                     Lit(3, 3, 0.5f), Lit(4, 3, 0.5f), Lit(3, 4, 0.5f)});
  CFrustumClipper clipper(vertices, MakeIndices({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(clipper.GetVertexCapacity(), 9);
  EXPECT_EQ(clipper.GetIndexCapacity(), 9);
  ClipWithIdentity(clipper);
  EXPECT_EQ(clipper.GetOutputIndexCount(), 3);
  EXPECT_EQ(clipper.GetVertexWriteCount(), 6);
  EXPECT_EQ(std::vector<uint16_t>(OutputIndices(clipper), OutputIndices(clipper) + 3),
            (std::vector<uint16_t>{0, 1, 2}));
  // The source vertices are copied through unchanged.
  EXPECT_EQ(std::memcmp(OutputVertices(clipper), vertices->m_Data.data(), vertices->m_Data.size()), 0);
  // Two shared dynamic buffers of the capacities.
  for (const std::string &name : {clipper.GetVertexBuffer()->GetName(), clipper.GetIndexBuffer()->GetName()})
    EXPECT_EQ(name, "FrustumClipping");
  EXPECT_EQ(clipper.GetVertexBuffer()->GetSize(), 9 * sizeof(TLitVertex));
  EXPECT_EQ(clipper.GetVertexBuffer()->GetFormat(), kLitFVF);
  EXPECT_EQ(clipper.GetIndexBuffer()->GetSize(), 9 * 2u);
  EXPECT_EQ(clipper.GetIndexBuffer()->GetFormat(), D3DFMT_INDEX16);
  EXPECT_EQ(clipper.GetVertexBuffer()->GetUsage() & D3DUSAGE_DYNAMIC, DWORD(D3DUSAGE_DYNAMIC));
}

// A small triangle well inside the frustum (area 0.005). Added after a cut
// triangle it gives the output room for the cut: 1.5 times 3 vertices leave
// space for one new vertex only, and a cut corner needs two.
const TLitVertex kFiller[3] = {Lit(-0.5f, -0.5f, 0.5f), Lit(-0.4f, -0.5f, 0.5f), Lit(-0.5f, -0.4f, 0.5f)};
const float kFillerArea = 0.005f;

TEST(FrustumClipper, CutsATriangleAtAPlaneAndInterpolatesItsParts) {
  // Half of this triangle lies beyond x = 1: the part inside is a quad.
  auto vertices = MakeVertices<TLitVertex>(kLitFVF, {Lit(0, -0.5f, 0.5f), Lit(2, -0.5f, 0.5f),
                                                     Lit(0, 0.5f, 0.5f), kFiller[0], kFiller[1], kFiller[2]});
  CFrustumClipper clipper(vertices, MakeIndices({0, 1, 2, 3, 4, 5}));
  ClipWithIdentity(clipper);

  EXPECT_EQ(clipper.GetVertexWriteCount(), 8);
  EXPECT_EQ(clipper.GetOutputIndexCount(), 9);
  // The triangle's area inside x <= 1 is 1 - 0.25.
  EXPECT_NEAR(OutputArea(clipper), 0.75f + kFillerArea, 1e-5f);
  for (int i = 6; i < 8; ++i) {
    TLitVertex v = VertexAt<TLitVertex>(clipper, i);
    EXPECT_NEAR(v.x, 1.0f, 1e-6f);
    EXPECT_NEAR(v.u, v.x, 1e-6f);
    EXPECT_NEAR(v.v, v.y, 1e-6f);
    EXPECT_NEAR(v.nx, v.x, 1e-6f);
    EXPECT_NEAR(v.ny, v.y, 1e-6f);
    EXPECT_NEAR(v.nz, 1.0f, 1e-6f);
  }
  // Every index names a written vertex.
  for (int i = 0; i < clipper.GetOutputIndexCount(); ++i) EXPECT_LT(OutputIndices(clipper)[i], 8);
}

TEST(FrustumClipper, FollowsTheWorldTransform) {
  // Moved 1.5 to the right, the triangle of the previous test is mostly out.
  auto vertices = MakeVertices<TLitVertex>(
      kLitFVF,
      {Lit(-1, -0.5f, 0.5f), Lit(1, -0.5f, 0.5f), Lit(-1, 0.5f, 0.5f), kFiller[0], kFiller[1], kFiller[2]});
  CFrustumClipper clipper(vertices, MakeIndices({0, 1, 2, 3, 4, 5}));
  D3DXMATRIX identity, world;
  D3DXMatrixIdentity(&identity);
  D3DXMatrixTranslation(&world, 1.0f, 0, 0);
  SetCachedViewProjection(identity, identity);
  clipper.Clip(world);
  EXPECT_NEAR(OutputArea(clipper), 0.75f + kFillerArea, 1e-5f);
  clipper.Clip(identity);
  EXPECT_NEAR(OutputArea(clipper), 1.0f + kFillerArea, 1e-5f);
  EXPECT_EQ(clipper.GetVertexWriteCount(), 6);

  // The cached view counts too: the same move made by the view.
  SetCachedViewProjection(world, identity);
  clipper.Clip(identity);
  EXPECT_NEAR(OutputArea(clipper), 0.75f + kFillerArea, 1e-5f);
}

TEST(FrustumClipper, NewVerticesTakeTheColourOfAnEndAndInterpolateTexCoords) {
  // One vertex behind the near plane z = 0. The texture coordinates are the
  // linear function u = (z + 1) / 1.5, v = u - 2x of the position.
  const uint32_t red = 0xFFFF0000, blue = 0xFF0000FF;
  auto vertices = MakeVertices<TColouredVertex>(kColouredFVF, {{0, 0, -1, red, 0, 0},
                                                               {0, 0, 0.5f, blue, 1, 1},
                                                               {0.5f, 0, 0.5f, blue, 1, 0},
                                                               {0, 0.5f, 0.5f, red, 0, 0},
                                                               {0, 0.6f, 0.5f, red, 0, 0},
                                                               {0.1f, 0.5f, 0.5f, red, 0, 0}});
  CFrustumClipper clipper(vertices, MakeIndices({0, 1, 2, 3, 4, 5}));
  ClipWithIdentity(clipper);
  ASSERT_EQ(clipper.GetVertexWriteCount(), 8);
  ASSERT_EQ(clipper.GetOutputIndexCount(), 9);
  for (int i = 6; i < 8; ++i) {
    TColouredVertex v = VertexAt<TColouredVertex>(clipper, i);
    EXPECT_NEAR(v.z, 0.0f, 1e-6f);
    EXPECT_TRUE(v.color == red || v.color == blue) << std::hex << v.color;
    EXPECT_NEAR(v.u, (v.z + 1) / 1.5f, 1e-6f);
    EXPECT_NEAR(v.v, (v.z + 1) / 1.5f - 2 * v.x, 1e-6f);
  }
}

TEST(FrustumClipper, NeverWritesPastItsCapacity) {
  // Many triangles, each cut by x = 1 into a quad: two new vertices and six
  // indices each, more than 1.5 times the source can hold.
  std::vector<TLitVertex> source;
  std::vector<uint16_t> indices;
  const int triangles = 40;
  for (int t = 0; t < triangles; ++t) {
    float y = -0.9f + t * 0.04f;
    source.push_back(Lit(0, y, 0.5f));
    source.push_back(Lit(2, y, 0.5f));
    source.push_back(Lit(0, y + 0.03f, 0.5f));
    for (int k = 0; k < 3; ++k) indices.push_back(static_cast<uint16_t>(3 * t + k));
  }
  auto vertices = MakeVertices<TLitVertex>(kLitFVF, source);
  const std::vector<uint8_t> sourceBytes = vertices->m_Data;
  CFrustumClipper clipper(vertices, MakeIndices(indices));
  const size_t vertexBytes = clipper.GetVertexBuffer()->GetSize();
  const size_t indexBytes = clipper.GetIndexBuffer()->GetSize();

  LogMark log;
  ClipWithIdentity(clipper);
  EXPECT_LE(clipper.GetVertexWriteCount(), clipper.GetVertexCapacity());
  EXPECT_LE(clipper.GetOutputIndexCount(), clipper.GetIndexCapacity());
  EXPECT_EQ(clipper.GetVertexBuffer()->GetSize(), vertexBytes);
  EXPECT_EQ(clipper.GetIndexBuffer()->GetSize(), indexBytes);
  EXPECT_GT(clipper.GetSkippedTriangleCount(), 0);
  EXPECT_EQ(clipper.GetOutputIndexCount(), 6 * (triangles - clipper.GetSkippedTriangleCount()));
  EXPECT_EQ(log.Count("CFrustumClipper::Clip: output full"), 1u);

  // Every kept triangle is whole: its indices name written vertices and its
  // area is the expected part of the source triangle.
  for (int i = 0; i < clipper.GetOutputIndexCount(); ++i)
    EXPECT_LT(OutputIndices(clipper)[i], clipper.GetVertexWriteCount());
  const float quadArea = 0.5f * 2 * 0.03f * 0.75f;
  EXPECT_NEAR(OutputArea(clipper), quadArea * (triangles - clipper.GetSkippedTriangleCount()), 1e-4f);
  // The source block is left alone.
  EXPECT_EQ(vertices->m_Data, sourceBytes);

  // A second clip starts afresh.
  ClipWithIdentity(clipper);
  EXPECT_LE(clipper.GetVertexWriteCount(), clipper.GetVertexCapacity());
}

TEST(FrustumClipper, ATriangleThatNeedsMoreVerticesThanFitIsLeftOutWhole) {
  // One large triangle around the whole frustum: the cut polygon needs far
  // more than the one spare vertex of a 3-vertex source.
  auto vertices =
      MakeVertices<TLitVertex>(kLitFVF, {Lit(-10, -10, 0.5f), Lit(10, -10, 0.5f), Lit(0, 10, 0.5f)});
  CFrustumClipper clipper(vertices, MakeIndices({0, 1, 2}));
  EXPECT_EQ(clipper.GetVertexCapacity(), 4);
  ClipWithIdentity(clipper);
  EXPECT_EQ(clipper.GetOutputIndexCount(), 0);
  EXPECT_EQ(clipper.GetVertexWriteCount(), 3);
  EXPECT_EQ(clipper.GetSkippedTriangleCount(), 1);
}

TEST(FrustumClipper, SkipsTrianglesWithIndicesBeyondTheVertices) {
  auto vertices =
      MakeVertices<TLitVertex>(kLitFVF, {Lit(0, 0, 0.5f), Lit(0.5f, 0, 0.5f), Lit(0, 0.5f, 0.5f)});
  LogMark log;
  CFrustumClipper clipper(vertices, MakeIndices({0, 1, 7, 0, 1, 2, 2}));
  ClipWithIdentity(clipper);
  EXPECT_EQ(clipper.GetOutputIndexCount(), 3);
  EXPECT_EQ(OutputIndices(clipper)[0], 0);
  EXPECT_EQ(log.Count("beyond 3 vertices"), 1u);
}

TEST(FrustumClipper, ToleratesSourcesWithoutRoomForTheirParts) {
  // A count larger than the data and a stride too small for a position.
  auto vertices =
      MakeVertices<TLitVertex>(kLitFVF, {Lit(0, 0, 0.5f), Lit(0.5f, 0, 0.5f), Lit(0, 0.5f, 0.5f)});
  vertices->m_iVertexCount = 1000;
  CFrustumClipper clipper(vertices, MakeIndices({0, 1, 2}));
  EXPECT_EQ(clipper.GetVertexCapacity(), 4);
  ClipWithIdentity(clipper);
  EXPECT_EQ(clipper.GetOutputIndexCount(), 3);

  auto narrow = MakeVertices<TLitVertex>(kLitFVF, {Lit(0, 0, 0.5f)});
  narrow->m_iStride = 8;
  LogMark log;
  CFrustumClipper empty(narrow, MakeIndices({0, 0, 0}));
  ClipWithIdentity(empty);
  EXPECT_EQ(empty.GetOutputIndexCount(), 0);
  EXPECT_EQ(log.Count("CFrustumClipper: FAILED"), 1u);

  CFrustumClipper none(nullptr, MakeIndices({}));
  ClipWithIdentity(none);
  EXPECT_EQ(none.GetVertexWriteCount(), 0);
}

}  // namespace
