// The walkable height grid: generation by vertical rays, obstacles, heights.
#include "Engine/Units/Surface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/Spline.h"

// Returns a uniformly drawn index in [0, count), and 0 for a count of 0 or 1. Counts up to
// FROSTMERE_RAND_MAX + 1 use one draw per try; larger counts build a wider value from two draws
// and reject the same way.
size_t RandomIndex(size_t count) {
  if (count <= 1) return 0;
  if (count <= FROSTMERE_RAND_MAX + 1u) {
    // Rejection keeps the draw uniform for counts that do not divide 32768.
    const unsigned limit = (FROSTMERE_RAND_MAX + 1u) - (FROSTMERE_RAND_MAX + 1u) % count;
    unsigned r;
    do r = static_cast<unsigned>(FrostmereRand());
    while (r >= limit);
    // Example: count 3 gives limit 32768 - 2 = 32766, so draws 32766 and 32767 are redrawn and
    // each of 0, 1 and 2 comes from exactly 10922 values.
    return r % count;
  }
  // Two draws give 30 bits.
  const uint64_t range = 1ull << 30;
  const uint64_t limit = range - range % count;
  uint64_t r;
  // The first draw fills the high 15 bits and the second the low 15; values at or above the
  // largest multiple of count below 2^30 are redrawn.
  do r = (static_cast<uint64_t>(FrostmereRand()) << 15) | static_cast<uint64_t>(FrostmereRand());
  while (r >= limit);
  return static_cast<size_t>(r % count);
}

// ---------------------------------------------------------------------------
// RegularNet storage

void RegularNet::InitGrid(float minX, float minY, float sizeX, float sizeY, int32_t columns, int32_t rows) {
  // Derives cell counts and steps from node counts: 11 columns over a width of 100 give 10 cells
  // and a step of 10. With fewer than two rows or columns it returns before touching storage.
  // Otherwise it frees every existing node and allocates a zeroed slot array, so every slot starts
  // empty. If that allocation fails, the row and column counts become 0 and every later lookup is
  // refused.
  m_fMinX = minX;
  m_fMinY = minY;
  m_fSizeX = sizeX;
  m_fSizeY = sizeY;
  m_iCellsX = columns - 1;
  m_iCellsY = rows - 1;
  m_fStepX = sizeX / static_cast<float>(m_iCellsX);
  m_fStepY = sizeY / static_cast<float>(m_iCellsY);
  if (m_iCellsX < 1 || m_iCellsY < 1) return;
  // Compacting first makes the loop free each live node once, even if a slot was listed twice or
  // emptied by RemoveNode.
  CompactFilled();
  for (size_t slot : m_Filled) delete m_Slots[slot];
  m_Filled.clear();
  m_Slots.reset(static_cast<NetNode **>(
      std::calloc(static_cast<size_t>(rows) * static_cast<size_t>(columns), sizeof(NetNode *))));
  m_iRows = m_Slots ? rows : 0;
  m_iColumns = m_Slots ? columns : 0;
  m_bNodeListBuilt = false;
  m_AllNodes.clear();
}

// Maps a row and column to a row-major index and refuses anything outside the grid; row 2, column
// 3 with 11 columns is slot 25.
bool RegularNet::SlotOf(int32_t row, int32_t column, size_t *slot) const {
  if (row < 0 || column < 0 || row >= m_iRows || column >= m_iColumns) return false;
  *slot = static_cast<size_t>(row) * static_cast<size_t>(m_iColumns) + static_cast<size_t>(column);
  return true;
}

// Places the node at the grid point's own x and y, so only the height comes from the caller, and
// replaces any node already there.
void RegularNet::SetNode(float height, int32_t row, int32_t column) {
  size_t index;
  if (!SlotOf(row, column, &index)) return;
  NetNode *&slot = m_Slots[index];
  // The slot is listed in m_Filled only when it was empty; a slot emptied by RemoveNode and filled
  // again is listed twice until CompactFilled drops the duplicate.
  if (slot)
    delete slot;
  else
    m_Filled.push_back(index);
  slot = new NetNode(static_cast<float>(column) * m_fStepX + m_fMinX, static_cast<float>(row) * m_fStepY + m_fMinY,
                     height);
  // The height range only widens here; Clear resets it.
  if (height < m_fMinHeight) m_fMinHeight = height;
  if (height > m_fMaxHeight) m_fMaxHeight = height;
  // Any change marks the flat node list as stale.
  m_bNodeListBuilt = false;
  m_AllNodes.clear();
}

void RegularNet::RemoveNode(int32_t row, int32_t column) {
  size_t index;
  // Out-of-grid and already empty slots are ignored. The slot index stays in m_Filled and the
  // height range is not narrowed.
  if (!SlotOf(row, column, &index) || !m_Slots[index]) return;
  delete m_Slots[index];
  m_Slots[index] = nullptr;
  m_bNodeListBuilt = false;
  m_AllNodes.clear();
}

// Sorted row by row, each slot once, only those holding a node (a removed
// node's slot stays listed until this runs).
void RegularNet::CompactFilled() {
  std::sort(m_Filled.begin(), m_Filled.end());
  // std::unique removes only adjacent duplicates, so it must follow the sort.
  m_Filled.erase(std::unique(m_Filled.begin(), m_Filled.end()), m_Filled.end());
  m_Filled.erase(std::remove_if(m_Filled.begin(), m_Filled.end(), [this](size_t slot) { return !m_Slots[slot]; }),
                 m_Filled.end());
}

NetNode *RegularNet::GetNode(int32_t row, int32_t column) const {
  size_t index;
  return SlotOf(row, column, &index) ? m_Slots[index] : nullptr;
}

// Frees all nodes, collections and frontiers, and leaves the net with no grid.
void RegularNet::Clear() {
  m_Collections.clear();
  CompactFilled();
  for (size_t slot : m_Filled) delete m_Slots[slot];
  m_Filled.clear();
  m_Slots.reset();
  m_iRows = m_iColumns = 0;
  m_AllNodes.clear();
  m_bNodeListBuilt = false;
  m_CurrentFrontier.clear();
  m_NextFrontier.clear();
  // The range starts inverted at the float maximum so the first SetNode sets both bounds.
  m_fMinHeight = 3.40282347e+38f;
  m_fMaxHeight = -3.40282347e+38f;
}

// ---------------------------------------------------------------------------
// Geometry helpers

bool GetObjectWorldBox(GeomObject *object, D3DXVECTOR3 *min, D3DXVECTOR3 *max) {
  // Returns false, leaving min and max untouched, for a null object or one without meshes.
  if (!object || object->GetNumMeshes() == 0) return false;
  const D3DXVECTOR3 &lo = object->GetLocalBoxMin(), &hi = object->GetLocalBoxMax();
  const D3DXMATRIX &world = object->GetWorldMatrix();
  const float big = std::numeric_limits<float>::max();
  *min = D3DXVECTOR3(big, big, big);
  *max = D3DXVECTOR3(-big, -big, -big);
  // All eight local box corners are transformed because rotation can move the extreme points. Bit
  // 0 of i picks x, bit 1 picks y and bit 2 picks z, so i = 5 is (hi.x, lo.y, hi.z).
  for (int i = 0; i < 8; ++i) {
    D3DXVECTOR3 corner((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z), w;
    D3DXVec3TransformCoord(&w, &corner, &world);
    min->x = std::min(min->x, w.x), min->y = std::min(min->y, w.y), min->z = std::min(min->z, w.z);
    max->x = std::max(max->x, w.x), max->y = std::max(max->y, w.y), max->z = std::max(max->z, w.z);
  }
  return true;
}

namespace {

// Moeller-Trumbore; distance along the ray of a hit in front of the origin.
bool RayTriangle(const D3DXVECTOR3 &o, const D3DXVECTOR3 &d, const D3DXVECTOR3 &a, const D3DXVECTOR3 &b,
                 const D3DXVECTOR3 &c, float *t) {
  // u and v are the barycentric coordinates of the hit. A determinant near zero means the ray runs
  // parallel to the triangle's plane. t is measured in lengths of d, so with a unit direction it
  // is the distance.
  const D3DXVECTOR3 e1 = b - a, e2 = c - a;
  D3DXVECTOR3 p;
  D3DXVec3Cross(&p, &d, &e2);
  const float det = D3DXVec3Dot(&e1, &p);
  if (std::fabs(det) < 1e-12f) return false;
  const float inv = 1.0f / det;
  const D3DXVECTOR3 s = o - a;
  const float u = D3DXVec3Dot(&s, &p) * inv;
  if (u < 0.0f || u > 1.0f) return false;
  D3DXVECTOR3 q;
  D3DXVec3Cross(&q, &s, &e1);
  const float v = D3DXVec3Dot(&d, &q) * inv;
  if (v < 0.0f || u + v > 1.0f) return false;
  *t = D3DXVec3Dot(&e2, &q) * inv;
  // Hits behind the origin are rejected, though *t is still written.
  return *t >= 0.0f;
}

}  // namespace

bool IntersectObjectRay(GeomObject *object, const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction,
                        D3DXVECTOR3 *hit) {
  if (!object) return false;
  // The vertices of each mesh are copied and moved into world space. Then every full index triple
  // is tested, and the nearest hit over all meshes is kept.
  const D3DXMATRIX &world = object->GetWorldMatrix();
  float best = std::numeric_limits<float>::max();
  bool found = false;
  std::vector<D3DXVECTOR3> positions;
  for (unsigned int m = 0; m < object->GetNumMeshes(); ++m) {
    Mesh *mesh = object->GetMesh(m);
    if (!mesh || mesh->GetVertexCount() == 0) continue;
    positions.resize(mesh->GetVertexCount());
    mesh->CopyVertices(positions.data(), static_cast<unsigned int>(positions.size() * sizeof(D3DXVECTOR3)),
                       D3DFVF_XYZ);
    for (D3DXVECTOR3 &p : positions) D3DXVec3TransformCoord(&p, &p, &world);
    const unsigned int indexCount = mesh->GetIndexCount();
    // The test i + 2 < indexCount skips a trailing partial triangle; triples with an index past
    // the vertex count are skipped too.
    for (unsigned int i = 0; i + 2 < indexCount; i += 3) {
      const unsigned a = mesh->GetIndex(i), b = mesh->GetIndex(i + 1), c = mesh->GetIndex(i + 2);
      if (a >= positions.size() || b >= positions.size() || c >= positions.size()) continue;
      float t;
      if (RayTriangle(origin, direction, positions[a], positions[b], positions[c], &t) && t < best) {
        best = t;
        found = true;
      }
    }
  }
  // *hit is written only when something is hit.
  if (found) *hit = origin + direction * best;
  return found;
}

// ---------------------------------------------------------------------------
// Surface

Surface::~Surface() {
  m_Net.Clear();
  m_Obstacles.clear();
}

// The object's world box fixes the grid's extent in x and y. cellsX by cellsY cells give (cellsX +
// 1) by (cellsY + 1) nodes.
bool Surface::Generate(GeomObject *object, int32_t cellsX, int32_t cellsY) {
  if (!object) {
    LogPrintf(GlobalLog, "Error while generating surface. Object to generate surface does not exist.\n");
    return false;
  }
  // If the object has no meshes, the box keeps zero size.
  D3DXVECTOR3 min(0, 0, 0), max(0, 0, 0);
  GetObjectWorldBox(object, &min, &max);
  m_pSourceObject = object;
  m_Net.Clear();
  m_Net.InitGrid(min.x, min.y, max.x - min.x, max.y - min.y, cellsX + 1, cellsY + 1);
  const D3DXVECTOR3 down(0.0f, 0.0f, -1.0f);
  // A row count of 0 means InitGrid refused or failed, so no rays are cast.
  if (m_Net.GetRowCount() > 0) {
    for (int32_t i = 0; i <= cellsY; ++i) {
      for (int32_t j = 0; j <= cellsX; ++j) {
        // Each ray starts one unit above the box top at the grid point and points straight down,
        // so the highest surface under the point becomes the node's height. Points where nothing
        // is hit get no node.
        const D3DXVECTOR3 origin(static_cast<float>(j) * m_Net.GetStepX() + min.x,
                                 static_cast<float>(i) * m_Net.GetStepY() + min.y, max.z + 1.0f);
        D3DXVECTOR3 hit;
        if (IntersectObjectRay(object, origin, down, &hit)) m_Net.SetNode(hit.z, i, j);
      }
    }
  }
  // Obstacles are cut before links and the node list are built, so both are made from the nodes
  // that remain.
  CutObstacles();
  m_Net.BuildLinks();
  m_Net.BuildNodeList();
  m_bInitialised = true;
  return true;
}

bool Surface::Load(const std::string &fileName, GeomObject *object, int32_t expectedCellsX,
                   int32_t expectedCellsY) {
  // The cache file is accepted only if its stored hash matches this object's hash and, where the
  // expected counts are nonzero, its cell counts match them.
  const SurfaceHash hash = SurfaceHash::ComputeForObject(object);
  if (!m_Net.LoadFile(fileName, hash, expectedCellsX, expectedCellsY)) return false;
  m_Net.BuildLinks();
  m_Net.BuildNodeList();
  m_bInitialised = true;
  m_pSourceObject = object;
  return true;
}

bool Surface::Save(const std::string &fileName) {
  if (!m_bInitialised) {
    LogPrintf(GlobalLog, "Error while saving surface. Trying to save uninitialized surface.\n");
    return false;
  }
  // The name goes through GetCachePath, so a relative name is written under the user cache
  // directory.
  return m_Net.SaveFile(GetCachePath(fileName), SurfaceHash::ComputeForObject(m_pSourceObject));
}

void Surface::AddObstacle(GeomObject *object) {
  if (object) m_Obstacles.push_back(object);
}

// For each obstacle that has a world box, every existing node whose vertical line passes through
// the obstacle's mesh is removed, whatever the node's height. Generate runs this after casting
// rays, so obstacles added before Generate are cut from the new net.
void Surface::CutObstacles() {
  const D3DXVECTOR3 down(0.0f, 0.0f, -1.0f);
  for (GeomObject *obstacle : m_Obstacles) {
    D3DXVECTOR3 min, max;
    if (!GetObjectWorldBox(obstacle, &min, &max)) continue;
    for (int32_t row = 0; row <= m_Net.GetCellsY(); ++row) {
      for (int32_t column = 0; column <= m_Net.GetCellsX(); ++column) {
        NetNode *node = m_Net.GetNode(row, column);
        if (!node) continue;
        D3DXVECTOR3 hit;
        if (IntersectObjectRay(obstacle, D3DXVECTOR3(node->m_fX, node->m_fY, max.z + 1.0f), down, &hit))
          m_Net.RemoveNode(row, column);
      }
    }
  }
}

// Interpolates the height of (x, y) on the plane of one triangle of the cell under it. The four
// corner nodes A (r, c), B (r, c+1), C (r+1, c+1) and D (r+1, c) must all exist, or the call
// returns false.
bool Surface::GetHeight(float x, float y, D3DXVECTOR3 *out) const {
  if (!m_bInitialised) return true;
  const RegularNet &net = m_Net;
  if (net.GetRowCount() == 0) return false;
  int32_t r, c;
  net.CellOf(D3DXVECTOR3(x, y, 0.0f), &r, &c);
  const NetNode *A = net.GetNode(r, c), *B = net.GetNode(r, c + 1), *C = net.GetNode(r + 1, c + 1),
                *D = net.GetNode(r + 1, c);
  if (!A || !B || !C || !D) return false;
  const D3DXVECTOR3 a = A->GetPosition(), b = B->GetPosition(), cc = C->GetPosition(), d = D->GetPosition();
  const float dx = std::fabs(A->m_fX - x), dy = std::fabs(A->m_fY - y);
  D3DXVECTOR3 n, p;
  // The diagonal A–C splits the cell. Offsets are scaled by the step ratio so that non-square
  // cells also split corner to corner. With steps of 10 by 10 and A at (0, 0), the point (3, 7)
  // has dy 7 > dx 3 and uses triangle A, C, D.
  if (dy * (net.GetStepX() / net.GetStepY()) > dx) {
    const D3DXVECTOR3 u = a - d, v = cc - d;
    D3DXVec3Cross(&n, &u, &v);
    p = d;
  } else {
    const D3DXVECTOR3 u = a - b, v = cc - b;
    D3DXVec3Cross(&n, &u, &v);
    p = b;
  }
  D3DXVec3Normalize(&n, &n);
  // A vertical triangle has no single height.
  if (n.z == 0.0f) return false;
  // Solves n · (P − p) = 0 for the z of P.
  const float z = p.z - (n.x * (x - p.x) + n.y * (y - p.y)) / n.z;
  *out = D3DXVECTOR3(x, y, z);
  return true;
}

bool Surface::ProjectToSurface(float x, float y, D3DXVECTOR3 *position) {
  if (!m_bInitialised) return true;
  if (GetHeight(x, y, position)) return true;
  // When interpolation fails, the position still counts as on the surface if the node found at
  // *position lies within stepX + stepY of it; steps of 10 and 10 allow 20 units.
  NetNode *node = m_Net.GetNodeAt(*position);
  if (!node) return false;
  const D3DXVECTOR3 d = node->GetPosition() - *position;
  return D3DXVec3Length(&d) <= m_Net.GetStepX() + m_Net.GetStepY();
}

NetNode *Surface::GetNode(int32_t row, int32_t column) const {
  return m_bInitialised ? m_Net.GetNode(row, column) : nullptr;
}

NetNode *Surface::GetNodeNear(float x, float y) const {
  if (!m_bInitialised || m_Net.GetRowCount() == 0) return nullptr;
  int32_t r, c;
  m_Net.CellOf(D3DXVECTOR3(x, y, 0.0f), &r, &c);
  // Tries the node at the cell's own grid point, then the eight neighbours in a fixed ring order,
  // with offsets given as row then column. It returns the first node present, or null if all nine
  // slots are empty.
  static const int kOffsets[9][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  for (const auto &o : kOffsets)
    if (NetNode *node = m_Net.GetNode(r + o[0], c + o[1])) return node;
  return nullptr;
}

float Surface::GetMinHeight() const { return m_bInitialised ? m_Net.GetMinHeight() : 0.0f; }
float Surface::GetMaxHeight() const { return m_bInitialised ? m_Net.GetMaxHeight() : 0.0f; }

bool Surface::FindPath(NetNode *from, NetNode *to, std::vector<NetNode *> &output, bool thin) {
  // A start equal to the goal is rejected. Output is cleared only after these checks pass, so a
  // rejected call leaves it as it was.
  if (!m_bInitialised || !from || !to || from == to) return false;
  output.clear();
  return m_Net.FindPath(from, to, output, thin);
}

bool Surface::FindPathFromPosition(const D3DXVECTOR3 &from, NetNode *to, std::vector<NetNode *> &output,
                                   bool thin) {
  if (!m_bInitialised) return false;
  output.clear();
  return m_Net.FindPathFromPosition(from, to, output, thin);
}

bool Surface::FindPathToSpline(NetNode *from, NetNode *to, CSpline &spline, bool thin) {
  if (!m_bInitialised) return false;
  std::vector<NetNode *> nodes;
  // Each path node becomes a key point at time 0. The spline is cleared only after a path is
  // found, so a failed search leaves it unchanged.
  if (!FindPath(from, to, nodes, thin)) return false;
  spline.Clear();
  for (NetNode *node : nodes) spline.AddPoint(CSpline::TKeyPoint{0.0f, node->GetPosition()});
  return true;
}

NetNode *Surface::GetRandomNode() { return m_bInitialised ? m_Net.GetRandomNode() : nullptr; }

NetNode *Surface::GetRandomNodeInRing(const D3DXVECTOR3 &position, float innerDistance, float outerDistance) {
  // The net takes the two distances before the centre.
  return m_bInitialised ? m_Net.GetRandomNodeInRing(innerDistance, outerDistance, position) : nullptr;
}

void Surface::DrawDebug(CDebugInfo *debug) {
  if (m_bInitialised) m_Net.DrawDebug(debug);
}
