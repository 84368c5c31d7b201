// Grass generation over a 10 x 10 field: tufts kept where the height map is
// bright enough, grouped into sub-areas, baked into the buffers; the device
// limits on the count, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Engine/Units/Grass.h"
#include "Engine/Units/GrassController.h"
#include "Engine/Units/Surface.h"
#include "GrassTestSupport.h"
#include "LogMark.h"

using namespace GrassTest;

namespace {

// Expected sub-area bounds in field units, with x running from minX to maxX and y from minY to
// maxY.
struct Rect {
  float minX, minY, maxX, maxY;
};

// Builds a scene with a 10-unit field at height 0 and a tuft sample. It also builds a controller
// that works from the real device's caps, so the counts and index sizes below follow that device's
// limits.
class GrassGeneration : public GrassFixture {
 protected:
  // The caps are read into m_Caps before the controller is built, because the controller is handed
  // a pointer to that member.
  void SetUp() override {
    SetUpScene(false);
    m_pField = AddField(*m_pScene, "Field", 10.0f, 0.0f);
    m_pTuft = AddTuft(*m_pScene, "Tuft");
    ASSERT_EQ(m_pReal->GetDeviceCaps(&m_Caps), D3D_OK);
    m_pController = std::make_unique<GrassController>(m_pScene, &m_Caps);
  }
  // The controller is released before the base tear-down, so it never outlives the scene it was
  // built on.
  void TearDown() override {
    m_pController.reset();
    GrassFixture::TearDown();
  }

  // A 2 x 2 height map, texels top-left, top-right, bottom-left, bottom-right.
  void PutMap(const std::string &name, std::vector<uint8_t> grey) { m_Files.Put(name, GreyBmp(2, 2, grey)); }

  // Always passes no grid, so AddArea has to fetch a surface through the controller. The defaults
  // are a threshold of 0, a total scale of 1 and no random delta, which makes every tuft's scale
  // equal to its texel brightness.
  GrassParams Params(const std::string &map, int32_t cellsX, int32_t cellsY, float perCell, int32_t subX,
                     int32_t subY, int32_t minHeight = 0, float scale = 1.0f, float delta = 0.0f) {
    return GrassParams(m_pTuft, m_pField, nullptr, map, cellsX, cellsY, perCell, subX, subY, minHeight, scale,
                       delta);
  }

  // Every baked tuft lies in the sub-area it was counted in (its root is the
  // middle of the first quad's lower edge), carries its scale and indexes
  // its own eight vertices.
  static void ExpectTuftsInTheirSubAreas(GrassArea *area, float scale) {
    // Both buffers are only read here; the pointers are walked by byte offset.
    const auto *vertices = static_cast<const uint8_t *>(area->GetVertexBuffer()->Lock(false));
    const auto *indices = static_cast<const uint8_t *>(area->GetIndexBuffer()->Lock(false));
    ASSERT_NE(vertices, nullptr);
    ASSERT_NE(indices, nullptr);
    // Each vertex is six floats (24 bytes): position x, y, z first, and the tuft's scale in the
    // sixth float.
    const uint32_t stride = area->GetVertexSize();
    ASSERT_EQ(stride, 24u);
    // g counts tufts across all sub-areas. The check relies on tufts being stored sub-area by
    // sub-area, eight consecutive vertices each, in the order GetSubAreas returns.
    uint32_t g = 0;
    for (const auto &sub : area->GetSubAreas()) {
      for (int32_t n = 0; n < sub->m_iCount; ++n, ++g) {
        float a[6], b[6];
        // Vertices 2 and 3 of tuft g, at byte offsets (8g+2)*24 and (8g+3)*24. For g = 1 those are
        // offsets 240 and 264.
        std::memcpy(a, vertices + (8 * g + 2) * stride, sizeof(a));
        std::memcpy(b, vertices + (8 * g + 3) * stride, sizeof(b));
        const float x = (a[0] + b[0]) / 2, y = (a[1] + b[1]) / 2;
        EXPECT_GE(x, sub->m_fMinX - 1e-4f);
        EXPECT_LE(x, sub->m_fMaxX + 1e-4f);
        EXPECT_GE(y, sub->m_fMinY - 1e-4f);
        EXPECT_LE(y, sub->m_fMaxY + 1e-4f);
        // The field lies at height 0, so the root's z is 0.
        EXPECT_NEAR(a[2], 0.0f, 1e-5f);
        EXPECT_FLOAT_EQ(a[5], scale);
        // Twelve indices per tuft make four triangles, matching the 4:1 triangle-to-tuft ratio
        // checked elsewhere.
        for (uint32_t i = 0; i < 12; ++i) {
          uint32_t index = 0;
          // Copying GetIndexSize() bytes into a zeroed uint32_t reads both 2-byte and 4-byte
          // indices, given the little-endian layout the device uses.
          std::memcpy(&index, indices + (12 * g + i) * area->GetIndexSize(), area->GetIndexSize());
          EXPECT_GE(index, 8 * g);
          EXPECT_LT(index, 8 * g + 8);
        }
      }
    }
    // Ensures the buffer holds no vertices beyond the tufts the sub-areas counted.
    EXPECT_EQ(g * 8, area->GetTotalVertices());
  }

  GeomObject *m_pField = nullptr;
  GeomObject *m_pTuft = nullptr;
  D3DCAPS9 m_Caps;
  std::unique_ptr<GrassController> m_pController;
};

}  // namespace

// Two sub-areas per side give four 5 x 5 candidates. Only the one under the bright texel should
// survive.
TEST_F(GrassGeneration, OneBrightQuadrantPutsEveryTuftIntoItsOneSubArea) {
  // 10 x 10 cells at one tuft per cell: 100 tufts. The picture's top row is
  // the field's far edge (v = 1 - y / 10), and points on the middle lines
  // sample the dark texels, so all tufts fall inside one 5 x 5 sub-area.
  struct Case {
    std::vector<uint8_t> grey;
    Rect rect;
  } cases[] = {
      {{255, 0, 0, 0}, {0, 5, 5, 10}},
      {{0, 255, 0, 0}, {5, 5, 10, 10}},
      {{0, 0, 255, 0}, {0, 0, 5, 5}},
      {{0, 0, 0, 255}, {5, 0, 10, 5}},
  };
  for (const Case &c : cases) {
    // Labels each case by minX*10 + minY: 5, 55, 0 and 50 for the four quadrants.
    SCOPED_TRACE(c.rect.minX * 10 + c.rect.minY);
    PutMap("Map.jpg", c.grey);
    GrassArea *area = m_pController->AddArea(Params("Map.jpg", 10, 10, 1.0f, 2, 2));
    ASSERT_NE(area, nullptr);
    // The three sub-areas over dark texels hold no tufts and are expected to be dropped entirely.
    ASSERT_EQ(area->GetSubAreas().size(), 1u);
    const GrassSubArea &sub = *area->GetSubAreas()[0];
    EXPECT_EQ(sub.m_iCount, 100);
    EXPECT_FLOAT_EQ(sub.m_fMinX, c.rect.minX);
    EXPECT_FLOAT_EQ(sub.m_fMinY, c.rect.minY);
    EXPECT_FLOAT_EQ(sub.m_fMaxX, c.rect.maxX);
    EXPECT_FLOAT_EQ(sub.m_fMaxY, c.rect.maxY);
    // The box grows by half the tuft's footprint and by its height.
    EXPECT_FLOAT_EQ(sub.m_Corners[0].x, c.rect.minX - 0.5f);
    EXPECT_FLOAT_EQ(sub.m_Corners[2].y, c.rect.maxY + 0.5f);
    // The box starts at the field's height, 0, and corner 4 is one tuft height above it.
    EXPECT_FLOAT_EQ(sub.m_Corners[0].z, 0.0f);
    EXPECT_FLOAT_EQ(sub.m_Corners[4].z, 1.0f);
    EXPECT_TRUE(sub.m_Instances.empty());
    // 100 tufts x 8 = 800 vertices and 100 x 4 = 400 triangles. 800 vertices fit 16-bit indices,
    // giving 100 x 12 x 2 = 2400 index bytes and 800 x 24 = 19200 vertex bytes.
    EXPECT_EQ(area->GetTotalVertices(), 800u);
    EXPECT_EQ(area->GetTotalTriangles(), 400u);
    EXPECT_EQ(area->GetIndexFormat(), D3DFMT_INDEX16);
    EXPECT_EQ(area->GetTotalIndexBytes(), 100u * 12 * 2);
    EXPECT_EQ(area->GetVertexBuffer()->GetSize(), 800u * 24);
    ExpectTuftsInTheirSubAreas(area, 1.0f);
  }
}

// The total is cellsX x cellsY x perCell, truncated, counting only texels at or above minHeight.
TEST_F(GrassGeneration, TuftCountFollowsCellsGrassPerCellAndThreshold) {
  struct Case {
    const char *name;
    uint8_t grey;
    int32_t cellsX, cellsY;
    float perCell;
    int32_t subX, subY, minHeight;
    int total;
    size_t subAreas;
  } cases[] = {
      {"white", 255, 10, 10, 1.0f, 1, 1, 0, 100, 1},
      {"quarter per cell", 255, 10, 10, 0.25f, 1, 1, 0, 25, 1},
      {"truncated product", 255, 3, 3, 0.5f, 1, 1, 0, 4, 1},
      {"uneven cells", 255, 4, 7, 2.0f, 1, 1, 0, 56, 1},
      {"texel exactly at the threshold", 10, 10, 10, 1.0f, 1, 1, 10, 100, 1},
      {"spread over four sub-areas", 255, 10, 10, 2.0f, 2, 2, 0, 200, 4},
      {"nine sub-areas", 200, 10, 10, 1.0f, 3, 3, 100, 100, 9},
  };
  // Each case: "truncated product" is 3 x 3 x 0.5 = 4.5, giving 4. "Uneven cells" is 4 x 7 x 2 =
  // 56. A texel of 10 against a threshold of 10 keeps every tuft, so the comparison is inclusive.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PutMap("Map.jpg", {c.grey, c.grey, c.grey, c.grey});
    GrassArea *area =
        m_pController->AddArea(Params("Map.jpg", c.cellsX, c.cellsY, c.perCell, c.subX, c.subY, c.minHeight));
    ASSERT_NE(area, nullptr);
    int total = 0;
    for (const auto &sub : area->GetSubAreas()) total += sub->m_iCount;
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(area->GetSubAreas().size(), c.subAreas);
    // With scale 1 and no delta, each tuft's scale is its brightness, for example 200 / 255 ≈
    // 0.784 in the nine-sub-area case.
    ExpectTuftsInTheirSubAreas(area, c.grey / 255.0f);
  }
}

// A white map with total scale 2 and delta 0.5 should spread the per-tuft scales over a range.
TEST_F(GrassGeneration, ScaleShrinksWithTheMapAndTheRandomDelta) {
  PutMap("Map.jpg", {255, 255, 255, 255});
  GrassArea *area = m_pController->AddArea(Params("Map.jpg", 10, 10, 1.0f, 1, 1, 0, 2.0f, 0.5f));
  ASSERT_NE(area, nullptr);
  const auto *vertices = static_cast<const uint8_t *>(area->GetVertexBuffer()->Lock(false));
  // The starting values lie outside the possible range, so the first vertex sets both bounds.
  float lowest = 10.0f, highest = 0.0f;
  for (uint32_t v = 0; v < area->GetTotalVertices(); ++v) {
    float scale;
    // Offset 20 within the 24-byte vertex is the sixth float, the scale.
    std::memcpy(&scale, vertices + v * 24 + 20, 4);
    lowest = std::min(lowest, scale);
    highest = std::max(highest, scale);
  }
  // k (1 - r 0.5) 2 with k = 1: between 1 and 2, and not all the same.
  EXPECT_GE(lowest, 1.0f - 1e-5f);
  EXPECT_LE(highest, 2.0f + 1e-5f);
  // Requires a spread of more than 0.1, so a constant scale fails the test.
  EXPECT_LT(lowest + 0.1f, highest);
}

// Four tufts per cell fill all four 5 x 5 sub-areas. Going by the expectations, sub-areas are
// ordered y first within each x column: subs[1] is the upper-left one and subs[2] the lower-right
// one.
TEST_F(GrassGeneration, SharedBordersGoToTheFirstSubAreaInColumnOrder) {
  PutMap("Map.jpg", {255, 255, 255, 255});
  GrassArea *area = m_pController->AddArea(Params("Map.jpg", 10, 10, 4.0f, 2, 2));
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->GetSubAreas().size(), 4u);
  const auto &subs = area->GetSubAreas();
  // (5, 5) lies on every shared border and goes to subs[0]. (5, 7) lies between subs[1] and
  // subs[3] and goes to subs[1]; (7, 5) lies between subs[2] and subs[3] and goes to subs[2].
  EXPECT_EQ(area->FindSubArea(D3DXVECTOR3(5, 5, 0)), subs[0].get());
  EXPECT_EQ(area->FindSubArea(D3DXVECTOR3(5, 7, 0)), subs[1].get());
  EXPECT_EQ(area->FindSubArea(D3DXVECTOR3(7, 5, 0)), subs[2].get());
  EXPECT_EQ(area->FindSubArea(D3DXVECTOR3(7, 7, 0)), subs[3].get());
  // A point outside the 10-unit field belongs to no sub-area.
  EXPECT_EQ(area->FindSubArea(D3DXVECTOR3(10.5f, 5, 0)), nullptr);
}

// Three cases are checked. A 16-bit device caps the count at 8191 tufts (65528 vertices). A 32-bit
// device keeps all 20000 tufts with 4-byte indices. A 41-primitive limit allows 10 tufts (40
// triangles; 11 would need 44), yet the indices stay 4 bytes wide.
TEST_F(GrassGeneration, DeviceLimitsCapTheCountOrWidenTheIndices) {
  // 200 x 100 cells at one tuft each: 20000 tufts of 8 vertices, more than
  // 16-bit indices address (65535 / 8 = 8191 tufts).
  struct Case {
    const char *name;
    DWORD maxVertexIndex, maxPrimitives;
    int tufts;
    uint32_t indexSize;
  } cases[] = {
      {"16-bit device", 65535, 0xFFFFFF, 8191, 2},
      {"32-bit device", 0xFFFFFF, 0xFFFFFF, 20000, 4},
      {"primitive limit after widening", 0xFFFFFF, 41, 10, 4},
  };
  PutMap("Map.jpg", {255, 255, 255, 255});
  // A 200-unit field, so 200 x 100 cells cover it.
  GeomObject *big = AddField(*m_pScene, "BigField", 200.0f, 0.0f);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, so the fixture's caps and controller stay untouched.
    D3DCAPS9 caps = m_Caps;
    caps.MaxVertexIndex = c.maxVertexIndex;
    caps.MaxPrimitiveCount = c.maxPrimitives;
    GrassController controller(m_pScene, &caps);
    GrassArea *area = controller.AddArea(
        GrassParams(m_pTuft, big, nullptr, "Map.jpg", 200, 100, 1.0f, 1, 1, 0, 1.0f, 0.0f));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->GetTotalVertices(), static_cast<uint32_t>(c.tufts) * 8);
    EXPECT_EQ(area->GetIndexSize(), c.indexSize);
    EXPECT_EQ(area->GetIndexFormat(), c.indexSize == 4 ? D3DFMT_INDEX32 : D3DFMT_INDEX16);
    EXPECT_EQ(area->GetTotalIndexBytes(), static_cast<uint32_t>(c.tufts) * 12 * c.indexSize);
    EXPECT_EQ(area->GetIndexBuffer()->GetSize(), area->GetTotalIndexBytes());
    // Only the 20000-tuft case has 160000 vertices, beyond the 16-bit range.
    if (c.tufts * 8 > 65536) {
      // The last tuft's indices reach past 65535.
      const auto *indices = static_cast<const uint8_t *>(area->GetIndexBuffer()->Lock(false));
      uint32_t last = 0;
      // The last 4 bytes hold the final index of the last tuft.
      std::memcpy(&last, indices + area->GetTotalIndexBytes() - 4, 4);
      EXPECT_GT(last, 65535u);
      EXPECT_LT(last, area->GetTotalVertices());
    }
  }
}

TEST_F(GrassGeneration, BadParametersAndEmptyResultsLeaveTheAreaUncreated) {
  PutMap("White.jpg", {255, 255, 255, 255});
  PutMap("Black.jpg", {0, 0, 0, 0});
  PutMap("Dim.jpg", {10, 10, 10, 10});
  struct Case {
    const char *name;
    GrassParams params;
    std::vector<std::string> messages;
  } cases[] = {
      {"black map",
       Params("Black.jpg", 10, 10, 1, 1, 1),
       {"Error while generating grass. No grass were added to surface \"Field\". \n"}},
      {"darker than min height",
       Params("Dim.jpg", 10, 10, 1, 1, 1, 11),
       {"Error while generating grass. No grass were added to surface \"Field\". \n"}},
      {"count truncated to 0",
       Params("White.jpg", 3, 3, 0.1f, 1, 1),
       {"Error while generating grass. No grass were added to surface \"Field\". \n"}},
      {"no sample",
       GrassParams(nullptr, m_pField, nullptr, "White.jpg", 10, 10, 1, 1, 1, 0, 1, 0),
       {"Error while generating grass. Grass instance is NULL.\n",
        "Error while generating grass. Bad parameters passed.\n"}},
      {"no surface",
       GrassParams(m_pTuft, nullptr, nullptr, "White.jpg", 10, 10, 1, 1, 1, 0, 1, 0),
       {"Error while generating grass. Grass surface is NULL.\n"}},
      {"no height cells",
       Params("White.jpg", 10, 0, 1, 1, 1),
       {"Error while generating grass. Surface height cells must be > 0. \n"}},
      {"negative width cells",
       Params("White.jpg", -1, 10, 1, 1, 1),
       {"Error while generating grass. Surface width cells must be > 0. \n"}},
      {"no grass per cell",
       Params("White.jpg", 10, 10, 0, 1, 1),
       {"Error while generating grass. Grasses per cell must be > 0. \n"}},
      {"missing map",
       Params("Missing.jpg", 10, 10, 1, 1, 1),
       {"Error while generating grass. Failed to open file for height map \"Missing.jpg\"\n",
        "Error while generating grass. Failed to load height map. \n"}},
  };
  // Each failure must log its line exactly once. "No sample" logs two lines, and so does the
  // missing map.
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogMark mark;
    EXPECT_EQ(m_pController->AddArea(c.params), nullptr);
    for (const std::string &message : c.messages) EXPECT_EQ(mark.Count(message), 1u) << mark.Text();
  }
  // No failed call may leave an area registered with the controller.
  EXPECT_EQ(m_pController->GetAreaCount(), 0);
}

TEST_F(GrassGeneration, ParametersAreClampedNotRefused) {
  PutMap("White.jpg", {255, 255, 255, 255});
  // Out-of-range sub-area counts, threshold, scale and delta are clamped by the constructor
  // itself, before any AddArea.
  GrassParams params = Params("White.jpg", 10, 10, 1, 0, -3, 300, -1.0f, 2.0f);
  EXPECT_EQ(params.m_iWidthSubAreas, 1);
  EXPECT_EQ(params.m_iHeightSubAreas, 1);
  EXPECT_EQ(params.m_iMinHeight, 255);
  EXPECT_EQ(params.m_fTotalScale, 0.0f);
  EXPECT_EQ(params.m_fMaxScaleDelta, 1.0f);
  // The constructor has already loaded the height-map texture.
  EXPECT_NE(params.GetHeightMapTexture(), nullptr);
  // A negative threshold clamps to 0, just as 300 clamps to 255.
  EXPECT_EQ(Params("White.jpg", 10, 10, 1, 1, 1, -5).m_iMinHeight, 0);
  // Not locked: every texel reads as full height.
  EXPECT_EQ(params.SampleHeightMap(0.3f, 0.3f), 1.0f);
}

TEST_F(GrassGeneration, WrongObjectsAreRefusedWithOneLine) {
  PutMap("White.jpg", {255, 255, 255, 255});
  // An object with no mesh, added to the scene by hand.
  GeomObject *bare = new GeomObject(std::string("Bare"));
  m_pScene->AddObject(bare);
  // Two quads make a sample with two meshes, which the sample check refuses.
  GeomObject *twoMeshes = AddObject(*m_pScene, "TwoMeshes",
                                    {Quads({{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, ""),
                                     Quads({{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}}, "")});
  {
    LogMark mark;
    EXPECT_EQ(
        m_pController->AddArea(GrassParams(m_pTuft, bare, nullptr, "White.jpg", 10, 10, 1, 1, 1, 0, 1, 0)),
        nullptr);
    EXPECT_EQ(mark.Text(), "Error while generating grass. Grass surface \"Bare\" has no mesh.\n");
  }
  {
    LogMark mark;
    EXPECT_EQ(m_pController->AddArea(
                  GrassParams(twoMeshes, m_pField, nullptr, "White.jpg", 10, 10, 1, 1, 1, 0, 1, 0)),
              nullptr);
    EXPECT_EQ(
        mark.Count("Error while generating grass. Grass sample(\"TwoMeshes\") has wrong number of meshes. "
                   "One mesh required.\n"),
        1u);
  }
  // Materials without the wanted maps only warn.
  LogMark mark;
  // The fixture's field and tuft lack a combined diffuse-alpha map and a lightmap. The area is
  // still created, and each warning is logged once.
  EXPECT_NE(m_pController->AddArea(Params("White.jpg", 10, 10, 1, 1, 1)), nullptr);
  EXPECT_EQ(
      mark.Count("Warning. Diffuse and alpha textures must be in one map in grass instance material.\n"), 1u);
  EXPECT_EQ(mark.Count("Warning. Grass surface must have a lightmap.\n"), 1u);
  EXPECT_EQ(mark.Count("Warning. No lightmap on grass surface. \"Field\"\n"), 1u);
}

TEST_F(GrassGeneration, RecreateRebuildsFromNewParameters) {
  PutMap("White.jpg", {255, 255, 255, 255});
  GrassArea *area = m_pController->AddArea(Params("White.jpg", 10, 10, 1, 2, 2));
  ASSERT_NE(area, nullptr);
  // Shown beforehand, so the test can check that Recreate resets this flag.
  area->Show();
  LogMark mark;
  // Half a tuft per cell gives 10 x 10 x 0.5 = 50 tufts and 400 vertices in a single sub-area.
  ASSERT_TRUE(area->Recreate(Params("White.jpg", 10, 10, 0.5f, 1, 1)));
  EXPECT_EQ(mark.Count("Recreating grass.\n"), 1u);
  ASSERT_EQ(area->GetSubAreas().size(), 1u);
  EXPECT_EQ(area->GetSubAreas()[0]->m_iCount, 50);
  EXPECT_EQ(area->GetTotalVertices(), 400u);
  EXPECT_FALSE(area->IsShown());
  // A failed rebuild leaves the area not created: it no longer draws.
  EXPECT_FALSE(area->Recreate(Params("White.jpg", 10, 10, 0.0f, 1, 1)));
  EXPECT_FALSE(area->IsCreated());
}

TEST_F(GrassGeneration, AGivenGridIsUsedAndAFetchedOneIsCachedPerSurface) {
  PutMap("White.jpg", {255, 255, 255, 255});
  Surface grid;
  // A grid generated here at 5 x 5 is passed in and used as it is.
  ASSERT_TRUE(grid.Generate(m_pField, 5, 5));
  GrassArea *given =
      m_pController->AddArea(GrassParams(m_pTuft, m_pField, &grid, "White.jpg", 10, 10, 1, 1, 1, 0, 1, 0));
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(given->GetSurface(), &grid);

  LogMark mark;
  // With no Field.bin available, an error is logged, but a 10 x 10 net is still built and
  // returned.
  Surface *first = m_pController->GetSurface(m_pField, 10, 10);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(mark.Count("Error loading grass surface Field.bin at GrassController::GetSurface.\n"), 1u);
  EXPECT_EQ(first->GetNet().GetCellsX(), 10);
  // Cached by object, whatever the cell counts asked for later.
  EXPECT_EQ(m_pController->GetSurface(m_pField, 4, 4), first);
  // No grid is given, so the area takes the surface cached for the field.
  GrassArea *fetched = m_pController->AddArea(Params("White.jpg", 10, 10, 1, 1, 1));
  ASSERT_NE(fetched, nullptr);
  EXPECT_EQ(fetched->GetSurface(), first);
}

TEST_F(GrassGeneration, SortingOrdersTrianglesByDepthWithinEachSubArea) {
  PutMap("Map.jpg", {255, 255, 255, 255});
  // Two sub-areas side by side, split in x, hold 50 tufts each.
  GrassArea *area = m_pController->AddArea(Params("Map.jpg", 10, 10, 1.0f, 2, 1));
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->GetSubAreas().size(), 2u);
  // Brought up to date first, so the check after sorting shows that sorting marks it stale again.
  area->GetIndexBuffer()->Update();
  const auto *vertices = static_cast<const uint8_t *>(area->GetVertexBuffer()->Lock(false));
  // Read as 16-bit because 800 vertices keep 2-byte indices.
  const auto *indices = static_cast<const uint16_t *>(area->GetIndexBuffer()->Lock(false));
  const D3DXVECTOR3 eye(-3, 4, 2);
  // A triangle's depth is the mean distance of its three vertices from the eye.
  const auto depth = [&](uint32_t triangle) {
    float sum = 0;
    for (int k = 0; k < 3; ++k) {
      D3DXVECTOR3 p;
      std::memcpy(&p, vertices + indices[3 * triangle + k] * 24, sizeof(p));
      const D3DXVECTOR3 d = p - eye;
      sum += D3DXVec3Length(&d);
    }
    return sum / 3;
  };
  // A triangle's tuft is its first index divided by 8.
  const auto owners = [&](uint32_t first, uint32_t count) {
    // The tufts whose triangles lie in that range, as a sorted list.
    std::vector<uint32_t> tufts;
    for (uint32_t t = first; t < first + count; ++t) tufts.push_back(indices[3 * t] / 8);
    std::sort(tufts.begin(), tufts.end());
    return tufts;
  };
  // Four triangles per tuft in the first sub-area.
  const uint32_t firstCount = static_cast<uint32_t>(area->GetSubAreas()[0]->m_iCount) * 4;
  const uint32_t total = area->GetTotalTriangles();
  const std::vector<uint32_t> before = owners(0, firstCount);
  area->SortTriangles(eye, true);
  EXPECT_FALSE(area->GetIndexBuffer()->IsUpToDate());
  // Sorting reorders triangles only within each sub-area's range.
  EXPECT_EQ(owners(0, firstCount), before);
  // true sorts far to near, so depth never increases along the buffer.
  for (uint32_t t = 1; t < total; ++t) {
    // The step across the sub-area boundary is not compared, because the order holds only within a
    // sub-area.
    if (t == firstCount) continue;
    EXPECT_GE(depth(t - 1) + 1e-4f, depth(t)) << t;
  }
  // false sorts near to far.
  area->SortTriangles(eye, false);
  for (uint32_t t = 1; t < total; ++t) {
    if (t == firstCount) continue;
    EXPECT_LE(depth(t - 1), depth(t) + 1e-4f) << t;
  }
}
