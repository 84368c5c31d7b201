// The walkable grid: generation by rays, heights, and the cache file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "AnimTestSupport.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Units/Surface.h"
#include "LogMark.h"
#include "TestSupport.h"
#include "UnitsTestSupport.h"

using namespace UnitsTest;

namespace {

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A quad whose corners do not cancel in the XOR hash.
GeomObject *AddSkewedQuad(Scene &scene, const std::string &name) {
  ScenePack::GeomObject message;
  message.mutable_object()->set_name(name);
  ScenePack::MeshFrame *frame = message.add_meshframe();
  frame->set_time(0);
  *frame->add_mesh() = AnimTest::Quad({{0, 0, 0}, {5, 0, 1}, {5, 5, 0}, {0, 5, 0}}, D3DXVECTOR3(0, 0, 1));
  GeomObject *object = new GeomObject(message, &scene);
  scene.AddObject(object);
  return object;
}

}  // namespace

class SurfaceGeneration : public ::testing::Test {
 protected:
  void SetUp() override {
    AnimTest::SetClock(0.0);
    m_pGround = AddGround(m_Scene, "Ground", 10.0f, 2.0f);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    m_pGround->UpdateWorldMatrix(identity);
  }
  Scene m_Scene;
  GeomObject *m_pGround = nullptr;
};

TEST_F(SurfaceGeneration, RaysPlaceOneNodePerGridPointAtTheGroundHeight) {
  Surface surface;
  ASSERT_TRUE(surface.Generate(m_pGround, 5, 5));
  EXPECT_TRUE(surface.IsInitialised());
  EXPECT_EQ(surface.GetNet().GetAllNodes().size(), 36u);
  EXPECT_FLOAT_EQ(surface.GetNet().GetStepX(), 2.0f);
  EXPECT_FLOAT_EQ(surface.GetMinHeight(), 2.0f);
  EXPECT_FLOAT_EQ(surface.GetMaxHeight(), 2.0f);
  D3DXVECTOR3 p(0, 0, 0);
  EXPECT_TRUE(surface.GetHeight(3.3f, 4.1f, &p));
  EXPECT_NEAR(p.z, 2.0f, 1e-5f);
  // The last column has no next corner.
  EXPECT_FALSE(surface.GetHeight(10.0f, 4.0f, &p));
  // A point below minX still falls into the first cell.
  EXPECT_TRUE(surface.GetHeight(-0.5f, 4.0f, &p));
}

TEST_F(SurfaceGeneration, ObstaclesCutTheNodesUnderThemAndErrorsAreLogged) {
  GeomObject *box = AddGround(m_Scene, "Box", 3.0f, 5.0f);
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 3.5f, 3.5f, 0.0f);
  box->UpdateWorldMatrix(m);
  Surface surface;
  surface.AddObstacle(box);
  ASSERT_TRUE(surface.Generate(m_pGround, 10, 10));
  // Nodes 4, 5, 6 of rows 4 to 6 lie under the box (x and y from 3.5 to 6.5).
  EXPECT_EQ(surface.GetNet().GetAllNodes().size(), 121u - 9u);
  EXPECT_EQ(surface.GetNode(5, 5), nullptr);
  EXPECT_NE(surface.GetNode(3, 3), nullptr);
  D3DXVECTOR3 p(0, 0, 0);
  EXPECT_FALSE(surface.GetHeight(4.5f, 4.5f, &p));

  LogMark mark;
  Surface none;
  EXPECT_FALSE(none.Generate(nullptr, 4, 4));
  EXPECT_FALSE(none.Save(TempFile("never.bin")));
  EXPECT_EQ(mark.Count("Object to generate surface does not exist."), 1u);
  EXPECT_EQ(mark.Count("Trying to save uninitialized surface."), 1u);
  EXPECT_FALSE(std::ifstream(TempFile("never.bin")).good());
  // Not initialised: heights answer true and leave the position alone.
  p = D3DXVECTOR3(1, 2, 3);
  EXPECT_TRUE(none.GetHeight(1.0f, 1.0f, &p));
  EXPECT_EQ(p, D3DXVECTOR3(1, 2, 3));
}

TEST_F(SurfaceGeneration, CacheFileRoundTripKeepsEveryNodeAndRefusesOtherGeometry) {
  Surface surface;
  ASSERT_TRUE(surface.Generate(m_pGround, 4, 6));
  const std::string file = TempFile("UnitSurface.bin");
  ASSERT_TRUE(surface.Save(file));
  const std::vector<uint8_t> bytes = ReadBytes(file);
  EXPECT_EQ(bytes.size(), 52u + 20u * 35u);

  Surface loaded;
  ASSERT_TRUE(loaded.Load(file, m_pGround, 4, 6));
  EXPECT_EQ(loaded.GetNet().GetAllNodes().size(), 35u);
  EXPECT_EQ(loaded.GetSourceObject(), m_pGround);
  for (int r = 0; r <= 6; ++r)
    for (int c = 0; c <= 4; ++c) {
      ASSERT_NE(loaded.GetNode(r, c), nullptr);
      EXPECT_EQ(loaded.GetNode(r, c)->GetPosition(), surface.GetNode(r, c)->GetPosition());
    }

  GeomObject *other = AddSkewedQuad(m_Scene, "Other");
  LogMark mark;
  Surface refused;
  EXPECT_FALSE(refused.Load(file, other, 0, 0));
  EXPECT_FALSE(refused.Load(file, m_pGround, 5, 0));
  EXPECT_TRUE(refused.Load(file, m_pGround, 0, 0));
  EXPECT_EQ(mark.Count("Warning trying to load surface, while object (to generate surface from) is different from "
                       "hashed."),
            2u);
  // A missing file is silent.
  LogMark silent;
  Surface missing;
  EXPECT_FALSE(missing.Load(TempFile("absent.bin"), m_pGround, 0, 0));
  EXPECT_EQ(silent.Text(), "");
}

TEST(SurfaceCacheFile, RelativeNamesGoToThePerUserCacheDirectory) {
  Surface surface;
  MakeGrid(surface, 3, 3);
  ASSERT_TRUE(surface.Save("RelativeSurface.bin"));
  EXPECT_TRUE(std::ifstream(Surface::GetCachePath("RelativeSurface.bin")).good());
  EXPECT_NE(Surface::GetCachePath("RelativeSurface.bin").find(std::getenv("FROSTMERE_HOME")), std::string::npos);
  Surface loaded;
  EXPECT_TRUE(loaded.Load("RelativeSurface.bin", nullptr, 2, 2));
  EXPECT_EQ(loaded.GetNet().GetAllNodes().size(), 9u);
}

// A cache name that is a FIFO is not waited on, one that is a link to a
// user's file is read but never written through: the grid is made again,
// and what has the name stays as it is.
TEST(SurfaceCacheFile, ANameThatIsNoRegularFileIsNeitherWaitedOnNorWrittenThrough) {
  Surface surface;
  MakeGrid(surface, 3, 3);
  const std::string fifo = TempFile("fifo.bin"), link = TempFile("link.bin"), users = TempFile("notes.txt");
  std::remove(fifo.c_str());
  std::remove(link.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteBytes(users, {'n', 'o', 't', 'e', 's'});
  ASSERT_EQ(symlink(users.c_str(), link.c_str()), 0);
  LogMark mark;
  Surface loaded;
  bool fromFifo = true;
  EXPECT_TRUE(EndsWithinDespiteFifo(fifo, 30, [&] { fromFifo = loaded.Load(fifo, nullptr, 0, 0); }));
  EXPECT_FALSE(fromFifo);
  EXPECT_EQ(mark.Count("cannot be read (not a regular file)"), 1u) << mark.Text();
  for (const std::string &name : {fifo, link})
    EXPECT_TRUE(EndsWithinDespiteFifo(fifo, 30, [&] { EXPECT_FALSE(surface.Save(name)) << name; }));
  struct stat st;
  EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadBytes(users), (std::vector<uint8_t>{'n', 'o', 't', 'e', 's'}));
}

// A refused file leaves a loaded surface exactly as it was.
TEST(SurfaceCacheFile, BadFilesAreRefusedWithTheirMessageAndChangeNothing) {
  Surface surface;
  MakeGrid(surface, 3, 4);
  const std::vector<uint8_t> good = ReadBytes(TempFile("grid.bin"));
  auto patched = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> b = good;
    std::memcpy(&b[offset], &value, 4);
    return b;
  };
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *message;
  } cases[] = {
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 51), "file shorter than its header"},
      {"empty", {}, "file shorter than its header"},
      {"format", patched(0, 7), "bad surface format"},
      {"version", patched(4, 2), "bad surface file header version"},
      {"hash", patched(8, 1), "different from hashed"},
      {"huge grid", patched(44, 0x7FFFFFF0u), "is too large"},
      {"negative cells", patched(48, 0xFFFFFFF0u), nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(TempFile("bad.bin"), c.bytes);
    LogMark mark;
    const bool loaded = surface.Load(TempFile("bad.bin"), nullptr, 0, 0);
    if (c.message) {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(mark.Count(c.message), 1u);
      EXPECT_EQ(surface.GetNet().GetAllNodes().size(), 12u);
      EXPECT_EQ(surface.GetNet().GetCellsX(), 3);
      EXPECT_EQ(surface.GetNet().GetCellsY(), 2);
    } else {
      // Negative counts load a grid without rows; nothing is read past the data.
      EXPECT_TRUE(loaded);
      EXPECT_EQ(surface.GetNet().GetAllNodes().size(), 0u);
      MakeGrid(surface, 3, 4);
    }
  }
  // A header alone loads an empty grid; records outside the grid are skipped.
  std::vector<uint8_t> extra(good.begin(), good.begin() + 52);
  const uint32_t record[5] = {9, 9, 0, 0, 0};
  extra.insert(extra.end(), reinterpret_cast<const uint8_t *>(record), reinterpret_cast<const uint8_t *>(record) + 20);
  extra.push_back(1);  // a partial record is ignored
  WriteBytes(TempFile("extra.bin"), extra);
  EXPECT_TRUE(surface.Load(TempFile("extra.bin"), nullptr, 0, 0));
  EXPECT_EQ(surface.GetNet().GetAllNodes().size(), 0u);
}

// Nodes removed, set again and replaced are each listed once, row by row,
// and linked to their grid neighbours only.
TEST(SurfaceGrid, NodesSetRemovedAndSetAgainAreListedOnceRowByRow) {
  RegularNet net;
  net.InitGrid(0.0f, 0.0f, 3.0f, 2.0f, 4, 3);
  for (int r = 2; r >= 0; --r)
    for (int c = 3; c >= 0; --c) net.SetNode(0.0f, r, c);
  net.RemoveNode(1, 1);
  net.RemoveNode(1, 1);
  net.SetNode(0.5f, 0, 2);  // replaced in place
  net.SetNode(0.0f, 1, 1);
  net.RemoveNode(2, 3);
  net.BuildLinks();
  const std::vector<NetNode *> &nodes = net.GetAllNodes();
  ASSERT_EQ(nodes.size(), 11u);
  for (size_t i = 1; i < nodes.size(); ++i) {
    const D3DXVECTOR3 a = nodes[i - 1]->GetPosition(), b = nodes[i]->GetPosition();
    EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x < b.x)) << "node " << i << " out of row order";
  }
  EXPECT_EQ(net.GetNode(0, 2)->GetPosition().z, 0.5f);
  EXPECT_EQ(net.GetNode(2, 3), nullptr);
  // The middle node has all eight neighbours; the corner beside the hole three.
  EXPECT_EQ(net.GetNode(1, 1)->m_Links.size(), 8u);
  EXPECT_EQ(net.GetNode(2, 2)->m_Links.size(), 3u);
  for (NetNode *node : nodes)
    for (const NetLink &link : node->m_Links) {
      const D3DXVECTOR3 d = link.m_pNode->GetPosition() - node->GetPosition();
      EXPECT_LE(std::fabs(d.x), 1.0f);
      EXPECT_LE(std::fabs(d.y), 1.0f);
    }
  // A grid of four million slots holding three nodes still finds its way.
  RegularNet large;
  large.InitGrid(0.0f, 0.0f, 2097151.0f, 1.0f, 2097152, 2);
  large.SetNode(0.0f, 0, 5);
  large.SetNode(0.0f, 0, 6);
  large.SetNode(0.0f, 1, 6);
  large.BuildLinks();
  ASSERT_EQ(large.GetAllNodes().size(), 3u);
  std::vector<NetNode *> route;
  EXPECT_TRUE(large.FindPath(large.GetNode(0, 5), large.GetNode(1, 6), route, false));
  EXPECT_NE(large.GetRandomNodeInRing(0.0f, 3.0f, D3DXVECTOR3(5.0f, 0.0f, 0.0f)), nullptr);
}

// Each grid cell is two planes split along its diagonal from (r, c) to
// (r + 1, c + 1); the split is measured in cells, so a point takes the plane
// of its own half also when the cells are not square. Cells of 2 x 1 with
// one raised node: the two halves of each cell around it slope differently.
TEST(SurfaceHeights, APointTakesThePlaneOfItsHalfOfTheCell) {
  RegularNet net;
  net.InitGrid(0.0f, 0.0f, 4.0f, 2.0f, 3, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) net.SetNode(r == 1 && c == 1 ? 4.0f : 0.0f, r, c);
  const std::string file = TempFile("ridge.bin");
  ASSERT_TRUE(net.SaveFile(file, SurfaceHash()));
  Surface surface;
  ASSERT_TRUE(surface.Load(file, nullptr, 0, 0));
  struct Case {
    float x, y, z;
    const char *half;
  } cases[] = {
      // Cell (0, 0), its far corner (2, 1) raised: z = 2x above the
      // diagonal, z = 4y below it.
      {0.6f, 0.4f, 1.2f, "above the diagonal, below it in plain units"},
      {1.5f, 0.25f, 1.0f, "below the diagonal"},
      {0.2f, 0.9f, 0.4f, "above the diagonal"},
      {1.0f, 0.5f, 2.0f, "on the diagonal"},
      // Cell (1, 1), its near corner (2, 1) raised: z = 8 - 4y above,
      // z = 8 - 2x below.
      {2.5f, 1.6f, 1.6f, "above the diagonal"},
      {3.6f, 1.2f, 0.8f, "below the diagonal"},
      // Cell (0, 1), its corner (2, 1) raised: z = 4y - 2(x - 2) above, 0 below.
      {2.4f, 0.6f, 1.6f, "above the diagonal"},
      {3.5f, 0.2f, 0.0f, "below the diagonal"},
      // Half a cell before minX: the first cell's plane, extended.
      {-0.5f, 0.5f, -1.0f, "before the grid"},
  };
  for (const Case &c : cases) {
    D3DXVECTOR3 p(0, 0, -1);
    ASSERT_TRUE(surface.GetHeight(c.x, c.y, &p)) << c.x << ", " << c.y;
    EXPECT_NEAR(p.z, c.z, 1e-4f) << "(" << c.x << ", " << c.y << ") " << c.half;
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

TEST(SurfaceHashTest, DefaultOneMeshAndSeveralMeshes) {
  Scene scene;
  EXPECT_EQ(SurfaceHash::ComputeForObject(nullptr), SurfaceHash());
  // The corners of an axis-aligned square cancel out.
  EXPECT_EQ(SurfaceHash::ComputeForObject(AddGround(scene, "Square", 1.0f, 0.0f)), SurfaceHash());
  GeomObject *ground = AddSkewedQuad(scene, "G");
  EXPECT_NE(SurfaceHash::ComputeForObject(ground), SurfaceHash());
  EXPECT_EQ(SurfaceHash::ComputeForObject(ground), SurfaceHash::ComputeForMesh(ground, 0));
  GeomObject empty("E");
  EXPECT_EQ(SurfaceHash::ComputeForObject(&empty), SurfaceHash());
}
