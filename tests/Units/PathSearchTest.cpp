// Route search on the grid graph, node look-ups, random nodes, collections.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <set>

#include "Engine/Units/Surface.h"
#include "Engine/Utils/Random.h"
#include "LogMark.h"
#include "UnitsTestSupport.h"

using namespace UnitsTest;

namespace {

// Hop count of the shortest route by an independent breadth-first search over
// the same neighbourhood: 4 sides, and a diagonal only when both sides that
// share its corner are present. -1 when unreachable.
int ReferenceHops(const std::set<std::pair<int, int>> &holes, int rows, int columns, std::pair<int, int> from,
                  std::pair<int, int> to) {
  auto present = [&](int r, int c) {
    return r >= 0 && c >= 0 && r < rows && c < columns && !holes.count({r, c});
  };
  std::map<std::pair<int, int>, int> hops{{from, 0}};
  std::deque<std::pair<int, int>> queue{from};
  while (!queue.empty()) {
    auto [r, c] = queue.front();
    queue.pop_front();
    if (std::make_pair(r, c) == to) return hops[to];
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) {
        if (!dr && !dc) continue;
        if (!present(r + dr, c + dc)) continue;
        if (dr && dc && !(present(r + dr, c) && present(r, c + dc))) continue;
        if (hops.count({r + dr, c + dc})) continue;
        hops[{r + dr, c + dc}] = hops[{r, c}] + 1;
        queue.push_back({r + dr, c + dc});
      }
  }
  return -1;
}

std::pair<int, int> CellOfNode(const NetNode *node) {
  return {static_cast<int>(std::lround(node->m_fY)), static_cast<int>(std::lround(node->m_fX))};
}

}  // namespace

TEST(PathSearch, RouteGoesAroundAWallAndIsNoLongerThanTheReference) {
  // A wall along column 5, rows 0 to 7 of a 10 x 10 grid: the route must go
  // round its top end.
  std::vector<std::pair<int, int>> wall;
  for (int r = 0; r <= 7; ++r) wall.push_back({r, 5});
  const std::set<std::pair<int, int>> holes(wall.begin(), wall.end());
  Surface surface;
  MakeGrid(surface, 10, 10, wall);
  struct Case {
    std::pair<int, int> from, to;
  } cases[] = {{{0, 0}, {0, 9}}, {{2, 3}, {1, 7}}, {{7, 4}, {7, 6}}, {{9, 0}, {0, 9}}, {{0, 4}, {0, 6}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.first << "," << c.from.second << " to " << c.to.first << ","
                                    << c.to.second);
    std::vector<NetNode *> route;
    NetNode *from = surface.GetNode(c.from.first, c.from.second), *to = surface.GetNode(c.to.first, c.to.second);
    ASSERT_TRUE(surface.FindPath(from, to, route, false));
    ASSERT_GE(route.size(), 2u);
    EXPECT_EQ(route.front(), from);
    EXPECT_EQ(route.back(), to);
    for (size_t i = 0; i < route.size(); ++i) {
      const auto cell = CellOfNode(route[i]);
      EXPECT_FALSE(holes.count(cell)) << "route crosses the wall";
      if (i == 0) continue;
      const auto prev = CellOfNode(route[i - 1]);
      const int dr = cell.first - prev.first, dc = cell.second - prev.second;
      EXPECT_LE(std::abs(dr), 1);
      EXPECT_LE(std::abs(dc), 1);
      if (dr && dc) {
        // No corner of the wall is cut.
        EXPECT_FALSE(holes.count({prev.first + dr, prev.second}));
        EXPECT_FALSE(holes.count({prev.first, prev.second + dc}));
      }
    }
    EXPECT_LE(static_cast<int>(route.size()) - 1, ReferenceHops(holes, 10, 10, c.from, c.to));

    // Thinned, the route keeps its ends.
    std::vector<NetNode *> thin;
    ASSERT_TRUE(surface.FindPath(from, to, thin, true));
    EXPECT_EQ(thin.front(), from);
    EXPECT_EQ(thin.back(), to);
    EXPECT_LE(thin.size(), route.size());
  }
}

TEST(PathSearch, EnclosedNodeIsUnreachableAndTheOutputIsUntouched) {
  // A ring of holes round (5, 5).
  std::vector<std::pair<int, int>> ring;
  for (int r = 4; r <= 6; ++r)
    for (int c = 4; c <= 6; ++c)
      if (r != 5 || c != 5) ring.push_back({r, c});
  Surface surface;
  MakeGrid(surface, 10, 10, ring);
  std::vector<NetNode *> route{nullptr};
  EXPECT_FALSE(surface.GetNet().FindPath(surface.GetNode(0, 0), surface.GetNode(5, 5), route, false));
  EXPECT_EQ(route.size(), 1u);
  EXPECT_FALSE(surface.FindPath(surface.GetNode(0, 0), surface.GetNode(0, 0), route, false));
  LogMark mark;
  EXPECT_FALSE(surface.GetNet().AllNodeReachable());
  EXPECT_EQ(mark.Count("Warning not all nodes are reachable."), 1u);

  Surface whole;
  MakeGrid(whole, 4, 4);
  EXPECT_TRUE(whole.GetNet().AllNodeReachable());
}

TEST(PathSearch, NeighboursThinningAndTiesFollowTheLinkOrder) {
  Surface surface;
  MakeGrid(surface, 5, 9);
  std::vector<NetNode *> route;
  ASSERT_TRUE(surface.FindPath(surface.GetNode(0, 0), surface.GetNode(0, 1), route, true));
  EXPECT_EQ(route, (std::vector<NetNode *>{surface.GetNode(0, 0), surface.GetNode(0, 1)}));
  // Along an axis with steps of 1, thinning keeps every second node and the last.
  ASSERT_TRUE(surface.FindPath(surface.GetNode(2, 0), surface.GetNode(2, 8), route, true));
  std::vector<NetNode *> expected;
  for (int c : {0, 2, 4, 6, 8}) expected.push_back(surface.GetNode(2, c));
  EXPECT_EQ(route, expected);
}

TEST(PathSearch, NodeLookUpsNearAndFarFromTheGrid) {
  Surface surface;
  MakeGrid(surface, 5, 5, {{2, 2}});
  RegularNet &net = surface.GetNet();
  EXPECT_EQ(net.GetNodeAt(D3DXVECTOR3(1.2f, 3.7f, 0)), surface.GetNode(3, 1));
  // The hole's slot: the first node met by the rings.
  EXPECT_EQ(net.GetNodeAt(D3DXVECTOR3(2.1f, 2.1f, 0)), surface.GetNode(1, 1));
  // Far outside: the overall nearest node.
  EXPECT_EQ(net.GetNodeAt(D3DXVECTOR3(100.0f, 2.0f, 0)), surface.GetNode(2, 4));
  // From inside the target's cell, the best-facing corner is the target: one node.
  std::vector<NetNode *> route;
  ASSERT_TRUE(net.FindPathFromPosition(D3DXVECTOR3(0.5f, 0.5f, 0), surface.GetNode(1, 1), route, false));
  EXPECT_EQ(route, std::vector<NetNode *>{surface.GetNode(1, 1)});
  EXPECT_EQ(surface.GetNodeNear(3.2f, 0.3f), surface.GetNode(0, 3));
  EXPECT_TRUE(net.IsCellComplete(D3DXVECTOR3(0.5f, 0.5f, 0)));
  EXPECT_FALSE(net.IsCellComplete(D3DXVECTOR3(1.5f, 1.5f, 0)));
  EXPECT_FALSE(net.IsSegmentOverGrid(D3DXVECTOR3(0.5f, 0.5f, 0), D3DXVECTOR3(3.5f, 3.5f, 0), 6));
  // A ring with inner distance 0 can give the position's own slot.
  NetNode *inRing = surface.GetRandomNodeInRing(D3DXVECTOR3(0.0f, 0.0f, 0), 0.0f, 0.5f);
  EXPECT_EQ(inRing, surface.GetNode(0, 0));
  EXPECT_EQ(surface.GetRandomNodeInRing(D3DXVECTOR3(0.0f, 0.0f, 0), 50.0f, 60.0f), nullptr);
}

TEST(PathSearch, RandomNodesReachEveryIndexOfLargeGrids) {
  // 201 x 201 nodes: indices past 32767 must be drawn too.
  Surface surface;
  MakeGrid(surface, 201, 201);
  const std::vector<NetNode *> &all = surface.GetNet().GetAllNodes();
  ASSERT_EQ(all.size(), 40401u);
  FrostmereSrand(7);
  int high = 0;
  for (int i = 0; i < 2000; ++i) {
    NetNode *node = surface.GetRandomNode();
    ASSERT_NE(node, nullptr);
    if (static_cast<size_t>(node->m_fY) * 201 + static_cast<size_t>(node->m_fX) >= 32768) ++high;
  }
  // About 19 % of the draws fall there.
  EXPECT_GT(high, 250);
  EXPECT_LT(high, 520);
}

TEST(PathSearch, NodeCollectionsByPositionAndByBox) {
  Surface surface;
  MakeGrid(surface, 5, 5);
  RegularNet &net = surface.GetNet();
  net.AddNodesToCollectionByPosition(1.0f, "Yard", D3DXVECTOR3(2.0f, 2.0f, 0.0f));
  ASSERT_NE(net.FindNodeCollection("Yard"), nullptr);
  EXPECT_EQ(net.FindNodeCollection("Yard")->GetNodes().size(), 5u);
  for (int i = 0; i < 20; ++i) {
    NetNode *node = net.GetRandomNodeFromCollection("Yard");
    ASSERT_NE(node, nullptr);
    EXPECT_LE(std::fabs(node->m_fX - 2.0f) + std::fabs(node->m_fY - 2.0f), 1.0f);
  }
  EXPECT_EQ(net.GetRandomNodeFromCollection("Nowhere"), nullptr);
  LogMark mark;
  net.AddNodesToCollectionByBoundingBox("Box", nullptr);
  EXPECT_EQ(mark.Count("NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented."), 1u);
  ASSERT_NE(net.FindNodeCollection("Box"), nullptr);
  EXPECT_TRUE(net.FindNodeCollection("Box")->GetNodes().empty());
}
