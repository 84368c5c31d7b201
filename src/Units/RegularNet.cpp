// The grid graph: links, the breadth-first wave with its walk back and
// thinning, node look-ups, random nodes and node collections.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Units/Surface.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"

namespace {

float Distance(const NetNode *a, const NetNode *b) {
  const D3DXVECTOR3 d = a->GetPosition() - b->GetPosition();
  return D3DXVec3Length(&d);
}

// Truncation toward zero, kept inside the int32 range (NaN counts as far out).
int32_t TruncIndex(float value) {
  // e.g. -0.5 truncates to 0, so a point just below the grid minimum lands in row or column 0.
  if (!(value > -1.0e9f)) return -1000000000;
  if (value > 1.0e9f) return 1000000000;
  return static_cast<int32_t>(value);
}

}  // namespace

NetNode::NetNode(float x, float y, float z) : m_fX(x), m_fY(y), m_fZ(z) { m_Links.reserve(8); }

// Missing grid cells come in as null and add nothing; each link keeps its precomputed length.
void NetNode::AddLink(NetNode *neighbour) {
  if (!neighbour) return;
  m_Links.push_back(NetLink{Distance(this, neighbour), neighbour});
}

// Row from y, column from x, in whole steps from the grid minimum; e.g. minimum x 0, step 2 and x
// = 5 give column 2.
void RegularNet::CellOf(const D3DXVECTOR3 &position, int32_t *row, int32_t *column) const {
  *row = TruncIndex((position.y - m_fMinY) / m_fStepY);
  *column = TruncIndex((position.x - m_fMinX) / m_fStepX);
}

// Each filled slot decodes as row * m_iColumns + column. Up to four orthogonal neighbours are
// linked, and a diagonal only when both orthogonal neighbours beside it exist, so no link cuts
// past a missing cell. Every node adds its own links, so each pair is linked both ways; link order
// decides ties in the searches.
void RegularNet::BuildLinks() {
  BuildNodeList();
  const size_t columns = static_cast<size_t>(m_iColumns);
  for (size_t slot : m_Filled) {
    const int32_t r = static_cast<int32_t>(slot / columns), c = static_cast<int32_t>(slot % columns);
    NetNode *n = m_Slots[slot];
    NetNode *L = GetNode(r, c - 1), *R = GetNode(r, c + 1), *P = GetNode(r - 1, c), *X = GetNode(r + 1, c);
    n->AddLink(P);
    n->AddLink(R);
    n->AddLink(X);
    n->AddLink(L);
    if (P && L) n->AddLink(GetNode(r - 1, c - 1));
    if (P && R) n->AddLink(GetNode(r - 1, c + 1));
    if (X && L) n->AddLink(GetNode(r + 1, c - 1));
    if (X && R) n->AddLink(GetNode(r + 1, c + 1));
  }
}

// Built once; while the flag is set later calls return at once.
void RegularNet::BuildNodeList() {
  if (m_bNodeListBuilt) return;
  CompactFilled();
  m_AllNodes.clear();
  for (size_t slot : m_Filled) m_AllNodes.push_back(m_Slots[slot]);
  m_bNodeListBuilt = true;
}

void RegularNet::DrawDebug(CDebugInfo *debug) {
  if (!debug) return;
  const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
  BuildNodeList();
  for (NetNode *node : m_AllNodes)
    for (const NetLink &link : node->m_Links) debug->AddLine(node->GetPosition(), link.m_pNode->GetPosition(), white);
}

void RegularNet::ResetLabels() {
  BuildNodeList();
  for (NetNode *node : m_AllNodes) node->m_iLabel = NetNode::kUnreached;
}

// One breadth-first layer: every unreached neighbour of the current frontier gets this wave's
// number and joins the next frontier. Reaching the target clears both frontiers, which ends the
// loop in FindPath; otherwise an empty next frontier ends it with m_bFound still false.
void RegularNet::ExpandWave(int32_t wave, NetNode *target) {
  for (NetNode *node : m_CurrentFrontier) {
    for (const NetLink &link : node->m_Links) {
      NetNode *neighbour = link.m_pNode;
      if (neighbour->m_iLabel != NetNode::kUnreached) continue;
      neighbour->m_iLabel = wave;
      m_NextFrontier.push_back(neighbour);
      if (neighbour == target) {
        m_CurrentFrontier.clear();
        m_NextFrontier.clear();
        m_bFound = true;
        return;
      }
    }
  }
  m_CurrentFrontier.swap(m_NextFrontier);
  m_NextFrontier.clear();
}

// Steps back to a neighbour labelled one lower, preferring the shortest link, earlier links
// winning ties. The start is labelled -1 rather than 0, so wave-1 nodes find no lower neighbour;
// the check for start handles them. Returns null when no neighbour fits.
NetNode *RegularNet::FindBackStep(NetNode *node, NetNode *start) {
  NetNode *best = nullptr;
  float bestDistance = std::numeric_limits<float>::max();
  for (const NetLink &link : node->m_Links) {
    if (link.m_pNode == start) return start;
    if (link.m_pNode->m_iLabel == node->m_iLabel - 1 && link.m_fDistance < bestDistance) {
      best = link.m_pNode;
      bestDistance = link.m_fDistance;
    }
  }
  return best;
}

// Walks from target to start, then reverses only the part it appended, so output reads start to
// target and earlier contents stay in front.
void RegularNet::BackTrack(NetNode *start, NetNode *target, std::vector<NetNode *> &output) {
  const size_t first = output.size();
  NetNode *current = target;
  // Each step lowers the label by one, so the walk ends within the wave count.
  while (current && current != start) {
    output.push_back(current);
    current = FindBackStep(current, start);
  }
  output.push_back(start);
  std::reverse(output.begin() + static_cast<std::ptrdiff_t>(first), output.end());
}

bool RegularNet::FindPath(NetNode *from, NetNode *to, std::vector<NetNode *> &output, bool thin) {
  if (!from || !to || from == to) return false;
  m_bFound = false;
  ResetLabels();
  m_CurrentFrontier.clear();
  m_NextFrontier.clear();
  m_CurrentFrontier.push_back(from);
  // Marks the start as visited so the wave never enters it again.
  from->m_iLabel = -1;
  int32_t wave = 0;
  while (!m_CurrentFrontier.empty()) ExpandWave(++wave, to);
  if (!m_bFound) return false;
  std::vector<NetNode *> route;
  BackTrack(from, to, route);
  if (thin && route.size() >= 3) ThinPath(route);
  output.insert(output.end(), route.begin(), route.end());
  return true;
}

// Keeps an anchor and drops the next node while the anchor and the node after it are closer than
// 1.5 * (stepX + stepY). With steps 1 and 1 the threshold is 3, and a straight row x = 0, 1, 2, 3,
// 4 becomes 0, 2, 4. The first and last nodes always stay.
void RegularNet::ThinPath(std::vector<NetNode *> &nodes) {
  const float threshold = 1.5f * (m_fStepX + m_fStepY);
  size_t a = 0, c = 1;
  while (c + 1 < nodes.size()) {
    if (Distance(nodes[a], nodes[c + 1]) < threshold) {
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(c));
    } else {
      a = c;
      ++c;
    }
  }
}

// Drops the middle of each triple whose outer nodes are closer than factor times the mean step;
// after a removal the loop moves on, so the triple starting at the same node is not tested again.
// Returns whether anything was removed.
bool RegularNet::ThinPathAlternate(std::vector<NetNode *> &nodes, float factor) {
  bool removed = false;
  const float threshold = (m_fStepX + m_fStepY) * factor * 0.5f;
  for (size_t k = 0; k + 2 < nodes.size(); ++k) {
    if (Distance(nodes[k], nodes[k + 2]) < threshold) {
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(k + 1));
      removed = true;
      if (k + 2 >= nodes.size()) return true;
    }
  }
  return removed;
}

bool RegularNet::IsCloserThan(const NetNode *a, const NetNode *b, float threshold) {
  return Distance(a, b) < threshold;
}

bool RegularNet::FindPathFromPosition(const D3DXVECTOR3 &position, NetNode *to, std::vector<NetNode *> &output,
                                      bool thin) {
  NetNode *start = FindNearestNode(position, to);
  if (!start) return false;
  // A start that is the target itself gives a one-node route.
  if (start == to) {
    output.push_back(to);
    return true;
  }
  return FindPath(start, to, output, thin);
}

// Of the four corners of the cell holding position, returns the one whose direction best matches
// the direction to toward (largest cosine, later corners winning ties); corners behind, with
// negative cosine, are skipped. A corner on the position is returned at once. Falls back to
// GetNodeAt when none qualifies.
NetNode *RegularNet::FindNearestNode(const D3DXVECTOR3 &position, NetNode *toward) {
  if (!toward || !m_Slots) return nullptr;
  int32_t r, c;
  CellOf(position, &r, &c);
  const D3DXVECTOR3 v = toward->GetPosition() - position;
  const float lv = D3DXVec3Length(&v);
  if (lv == 0.0f) return nullptr;
  NetNode *corners[4] = {GetNode(r, c), GetNode(r, c + 1), GetNode(r + 1, c + 1), GetNode(r + 1, c)};
  NetNode *chosen = nullptr;
  float bestCos = 0.0f;
  for (int i = 0; i < 4; ++i) {
    NetNode *k = corners[i];
    if (!k) continue;
    const D3DXVECTOR3 w = k->GetPosition() - position;
    const float lw = D3DXVec3Length(&w);
    if (lw == 0.0f) return k;
    const float cosine = D3DXVec3Dot(&w, &v) / (lw * lv);
    if (cosine >= bestCos) {
      chosen = k;
      bestCos = cosine;
    }
  }
  return chosen ? chosen : GetNodeAt(position);
}

// Returns the node of the cell holding position if there is one, else the first node found on
// square rings around it; positions far outside the grid and sparse grids fall back to a scan of
// every node.
NetNode *RegularNet::GetNodeAt(const D3DXVECTOR3 &position) {
  if (!m_Slots) return nullptr;
  BuildNodeList();
  // The nearest node by distance, over every node.
  auto nearestOfAll = [&]() -> NetNode * {
    NetNode *best = nullptr;
    float bestDistance = std::numeric_limits<float>::max();
    for (NetNode *node : m_AllNodes) {
      const D3DXVECTOR3 v = node->GetPosition() - position;
      const float distance = D3DXVec3Length(&v);
      if (distance < bestDistance) {
        best = node;
        bestDistance = distance;
      }
    }
    return best;
  };
  int32_t r, c;
  CellOf(position, &r, &c);
  if (r < 0 || r >= m_iCellsY || c < 0 || c >= m_iCellsX) {
    // Cells between the position and the grid, in 64 bits so negating or subtracting large indices
    // cannot overflow; e.g. with 100 nodes a position 10 cells out gives 100 >= 100 and a full
    // scan.
    const int64_t dr = r < 0 ? -static_cast<int64_t>(r) : static_cast<int64_t>(r) - m_iCellsY;
    const int64_t dc = c < 0 ? -static_cast<int64_t>(c) : static_cast<int64_t>(c) - m_iCellsX;
    const int64_t d = std::max(dr, dc);
    if (d * d >= static_cast<int64_t>(m_AllNodes.size())) return nearestOfAll();
  }
  if (NetNode *node = GetNode(r, c)) return node;
  const int32_t rings = std::max(m_iCellsX, m_iCellsY);
  // On a sparse grid the rings would cost more than looking at every node.
  const int64_t ringLimit = 4 * static_cast<int64_t>(m_AllNodes.size()) + 16;
  for (int32_t k = 0; k <= rings; ++k) {
    if (static_cast<int64_t>(k) * k > ringLimit) return nearestOfAll();
    // Ring k is the border of a (3 + 2k)-cell square around the cell, top-left at (r - 1 - k, c -
    // 1 - k): top and bottom rows in full, then the side columns without their corners. k = 0
    // visits the 8 surrounding cells.
    const int32_t w = 3 + 2 * k, t = r - 1 - k, l = c - 1 - k;
    for (int32_t m = 0; m < w; ++m) {
      if (NetNode *node = GetNode(t, l + m)) return node;
      if (NetNode *node = GetNode(t + w - 1, l + m)) return node;
    }
    for (int32_t m = 1; m < w - 1; ++m) {
      if (NetNode *node = GetNode(t + m, l)) return node;
      if (NetNode *node = GetNode(t + m, l + w - 1)) return node;
    }
  }
  return nullptr;
}

NetNode *RegularNet::GetRandomNode() {
  BuildNodeList();
  if (m_AllNodes.empty()) return nullptr;
  return m_AllNodes[RandomIndex(m_AllNodes.size())];
}

// Picks a random node whose cell lies between innerDistance and outerDistance from the position's
// cell, both inclusive, measured between cell indices scaled by the steps rather than between node
// positions. The window is clipped to the grid.
NetNode *RegularNet::GetRandomNodeInRing(float innerDistance, float outerDistance, const D3DXVECTOR3 &position) {
  if (!m_Slots) return nullptr;
  int32_t r, c;
  CellOf(position, &r, &c);
  const int32_t c0 = std::max(0, TruncIndex(static_cast<float>(c) - outerDistance / m_fStepX));
  const int32_t c1 = std::min(TruncIndex(static_cast<float>(c) + outerDistance / m_fStepX), m_iCellsX);
  const int32_t r0 = std::max(0, TruncIndex(static_cast<float>(r) - outerDistance / m_fStepY));
  const int32_t r1 = std::min(TruncIndex(static_cast<float>(r) + outerDistance / m_fStepY), m_iCellsY);
  std::vector<NetNode *> collected;
  auto consider = [&](int32_t i, int32_t j) {
    NetNode *node = GetNode(i, j);
    if (!node) return;
    const float dy = static_cast<float>(r - i) * m_fStepY, dx = static_cast<float>(c - j) * m_fStepX;
    const float d = std::sqrt(dy * dy + dx * dx);
    if (innerDistance <= d && d <= outerDistance) collected.push_back(node);
  };
  BuildNodeList();
  const int64_t window = (int64_t{c1} - c0 + 1) * (int64_t{r1} - r0 + 1);
  // When the window holds more cells than there are nodes, the filled slots are filtered instead
  // and sorted by column then row, the same order as the loops here, so the collected list is the
  // same either way.
  if (window <= static_cast<int64_t>(m_Filled.size())) {
    for (int32_t j = c0; j <= c1; ++j)
      for (int32_t i = r0; i <= r1; ++i) consider(i, j);
  } else {
    // A window wider than the nodes: walk the nodes instead, column by column
    // as above.
    std::vector<std::pair<int32_t, int32_t>> inside;
    const size_t columns = static_cast<size_t>(m_iColumns);
    for (size_t slot : m_Filled) {
      const int32_t i = static_cast<int32_t>(slot / columns), j = static_cast<int32_t>(slot % columns);
      if (i >= r0 && i <= r1 && j >= c0 && j <= c1) inside.emplace_back(j, i);
    }
    std::sort(inside.begin(), inside.end());
    for (const auto &cell : inside) consider(cell.second, cell.first);
  }
  return collected.empty() ? nullptr : collected[RandomIndex(collected.size())];
}

// One FindPath from the first node to every other node, each resetting all labels; fails on the
// first node not reached.
bool RegularNet::AllNodeReachable() {
  BuildNodeList();
  if (m_AllNodes.empty()) {
    LogPrintf(GlobalLog, "Error at RegularNet::AllNodeReachable nodes list is empty.\n");
    return false;
  }
  std::vector<NetNode *> scratch;
  for (size_t i = 1; i < m_AllNodes.size(); ++i) {
    scratch.clear();
    if (!FindPath(m_AllNodes[0], m_AllNodes[i], scratch, false)) {
      LogPrintf(GlobalLog, "Warning not all nodes are reachable.\n");
      return false;
    }
  }
  return true;
}

bool RegularNet::IsCellComplete(const D3DXVECTOR3 &position) const {
  if (!m_Slots) return false;
  int32_t r, c;
  CellOf(position, &r, &c);
  // A cell is complete when all four of its corners have nodes.
  return GetNode(r, c) && GetNode(r, c + 1) && GetNode(r + 1, c + 1) && GetNode(r + 1, c);
}

// Tests steps evenly spaced points after from, ending at to; e.g. steps = 4 tests 25, 50, 75 and
// 100 percent. Zero or fewer steps test nothing and return true.
bool RegularNet::IsSegmentOverGrid(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, int steps) const {
  for (int k = 1; k <= steps; ++k) {
    const D3DXVECTOR3 p = from + (to - from) * (static_cast<float>(k) / static_cast<float>(steps));
    if (!IsCellComplete(p)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Node collections

void NodeCollection::AddNodes(const D3DXVECTOR3 &position, float radius) {
  const std::vector<NetNode *> nodes = m_pOwner->NodesWithin(radius, position);
  m_Nodes.insert(m_Nodes.end(), nodes.begin(), nodes.end());
}

void NodeCollection::AddNodes(GeomObject *) {
  LogPrintf(GlobalLog, "NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n");
}

NetNode *NodeCollection::GetRandomNode() const {
  return m_Nodes.empty() ? nullptr : m_Nodes[RandomIndex(m_Nodes.size())];
}

// Linear search; the first collection with the name wins.
NodeCollection *RegularNet::FindNodeCollection(const std::string &name) {
  for (const auto &collection : m_Collections)
    if (collection->GetName() == name) return collection.get();
  return nullptr;
}

NodeCollection *RegularNet::CreateNodeCollection(const std::string &name) {
  m_Collections.push_back(std::make_unique<NodeCollection>(this, name));
  return m_Collections.back().get();
}

void RegularNet::AddNodeToCollection(const std::string &name, NetNode *node) {
  NodeCollection *collection = FindNodeCollection(name);
  // Created on first use, so repeated calls with one name fill the same collection.
  if (!collection) collection = CreateNodeCollection(name);
  collection->AddNode(node);
}

void RegularNet::AddNodesToCollectionByPosition(float radius, const std::string &name,
                                                const D3DXVECTOR3 &position) {
  NodeCollection *collection = FindNodeCollection(name);
  if (!collection) collection = CreateNodeCollection(name);
  collection->AddNodes(position, radius);
}

// Full scan over every node; the radius is a 3D distance and inclusive.
std::vector<NetNode *> RegularNet::NodesWithin(float radius, const D3DXVECTOR3 &position) {
  std::vector<NetNode *> nodes;
  for (NetNode *node : GetAllNodes()) {
    const D3DXVECTOR3 d = node->GetPosition() - position;
    if (D3DXVec3Length(&d) <= radius) nodes.push_back(node);
  }
  return nodes;
}

void RegularNet::AddNodesToCollectionByBoundingBox(const std::string &name, GeomObject *object) {
  NodeCollection *collection = FindNodeCollection(name);
  if (!collection) collection = CreateNodeCollection(name);
  collection->AddNodes(object);
}

NetNode *RegularNet::GetRandomNodeFromCollection(const std::string &name) {
  NodeCollection *collection = FindNodeCollection(name);
  return collection ? collection->GetRandomNode() : nullptr;
}

// The collections are owned here, so pointers handed out by the find and create calls stop
// pointing at live collections after this.
void RegularNet::ClearNodeCollections() { m_Collections.clear(); }
