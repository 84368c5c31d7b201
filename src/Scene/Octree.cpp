/*
 * Builds a spatial tree over the scene's static geometry and uses the camera frustum to mark each
 * static object as culled or not. COctreeManager::Build picks the static objects, records their
 * bounding boxes and hands them to COctreeNode::Build, which splits the root box into eight or
 * four children per level. Each frame, Update clears every culled flag, then Cull walks down until
 * a node is fully inside or fully outside the frustum and flags all records in it. The remaining
 * methods remove objects, toggle culling and draw statistics and debug boxes.
 */
#include "Engine/Scene/Octree.h"

#include <algorithm>
#include <cfloat>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"

namespace {

// Corner i takes the high value on x, y and z where bits 0, 1 and 2 of i are set, so corner 5 is
// (hi.x, lo.y, hi.z).
void CornersOf(const D3DXVECTOR3 &lo, const D3DXVECTOR3 &hi, D3DXVECTOR3 out[8]) {
  for (int i = 0; i < 8; ++i)
    out[i] = D3DXVECTOR3((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
}

void AddBoxLines(const D3DXVECTOR3 &lo, const D3DXVECTOR3 &hi, const D3DXCOLOR &color) {
  // Pairs of corner indices that differ in exactly one bit; these are the twelve box edges.
  static const int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                    {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  D3DXVECTOR3 corners[8];
  CornersOf(lo, hi, corners);
  CDebugInfo *overlay = CDebugInfo::GetInstance();
  for (const auto &e : kEdges) overlay->AddLine(corners[e[0]], corners[e[1]], color);
}

// Draws in red every leaf that holds no records.
void DrawEmptyLeaves(const COctreeNode &node) {
  if (node.GetChildren().empty() && node.GetObjects().empty())
    AddBoxLines(node.GetBoxMin(), node.GetBoxMax(), D3DXCOLOR(1, 0, 0, 1));
  for (const auto &child : node.GetChildren()) DrawEmptyLeaves(*child);
}

}  // namespace

// The root grows its box to enclose every record, while a child keeps only the records lying
// wholly inside the box set on it. A record crossing a split plane therefore stays in the parent
// but in no child. Depth counts the levels still to split, so depth 0 makes a leaf.
void COctreeNode::Build(const std::vector<TStaticObject *> &records, int kind, COctreeNode *parent,
                        int depth) {
  m_Children.clear();
  m_Objects.clear();
  if (!parent) {
    m_vMax = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    m_vMin = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (TStaticObject *record : records) {
      m_Objects.push_back(record);
      D3DXVec3Maximize(&m_vMax, &m_vMax, &record->m_vMax);
      D3DXVec3Minimize(&m_vMin, &m_vMin, &record->m_vMin);
    }
  } else {
    for (TStaticObject *record : records)
      if (m_vMax.x >= record->m_vMax.x && m_vMax.y >= record->m_vMax.y && m_vMax.z >= record->m_vMax.z &&
          record->m_vMin.x >= m_vMin.x && record->m_vMin.y >= m_vMin.y && record->m_vMin.z >= m_vMin.z)
        m_Objects.push_back(record);
  }
  CornersOf(m_vMin, m_vMax, m_Corners);
  if (depth == 0) return;
  const D3DXVECTOR3 centre = (m_vMin + m_vMax) * 0.5f;
  // Any other kind makes no children.
  const int count = kind == KIND_OCTREE ? 8 : kind == KIND_QUADTREE ? 4 : 0;
  for (int i = 0; i < count; ++i) {
    auto child = std::make_unique<COctreeNode>();
    // Bit 0 picks the upper x half, bit 1 the upper y half and, for an octree, bit 2 the upper z
    // half; a quadtree child spans the full z range. Child 5 of an octree gets upper x, lower y
    // and upper z.
    D3DXVECTOR3 lo = m_vMin, hi = m_vMax;
    (i & 1 ? lo.x : hi.x) = centre.x;
    (i & 2 ? lo.y : hi.y) = centre.y;
    if (kind == KIND_OCTREE) (i & 4 ? lo.z : hi.z) = centre.z;
    child->SetBox(lo, hi);
    child->Build(m_Objects, kind, this, depth - 1);
    m_Children.push_back(std::move(child));
  }
}

// A node without records is skipped entirely and keeps its last visibility flags.
void COctreeNode::Cull(const D3DXPLANE *planes) {
  if (m_Objects.empty()) return;
  m_bVisible = true;
  m_bFullyInside = false;
  int positive = 0;
  // A node is invisible when none of its eight corners is on the positive side of one plane. A
  // count of 48 means all eight corners are positive for all six planes, so the whole box is
  // inside; it can only reach 48 when no plane rejected the node, because the loop stops at the
  // first rejection.
  for (int p = 0; p < 6 && m_bVisible; ++p) {
    int side = 0;
    for (int c = 0; c < 8; ++c)
      if (PlanePointSide(planes[p], m_Corners[c]) == 1) ++side;
    positive += side;
    if (side == 0) m_bVisible = false;
  }
  if (m_bVisible && positive == 48) m_bFullyInside = true;
  // A partly visible node defers to its children; records it holds that no child holds keep the
  // unculled state Update gave them.
  if (m_bVisible && !m_bFullyInside) {
    for (const auto &child : m_Children) child->Cull(planes);
    return;
  }
  // Every record inside a node's box is in its list, descendants' included.
  for (TStaticObject *record : m_Objects) record->m_pObject->SetOctreeCulled(!m_bVisible);
}

void COctreeNode::RemoveObject(TStaticObject *record) {
  auto it = std::find(m_Objects.begin(), m_Objects.end(), record);
  if (it != m_Objects.end()) m_Objects.erase(it);
  for (const auto &child : m_Children) child->RemoveObject(record);
}

COctreeManager::COctreeManager(Scene *scene) : m_pScene(scene), m_pRoot(std::make_unique<COctreeNode>()) {}

COctreeManager::~COctreeManager() = default;

// Rebuilds from scratch. Every geometry object gets this manager, but objects without meshes,
// billboards, objects with bones in any mesh, objects used as bones and excluded objects are left
// out; the rest are marked static.
void COctreeManager::Build(int kind, int depth) {
  m_pRoot = std::make_unique<COctreeNode>();
  m_StaticObjects.clear();
  std::vector<GeomObject *> bones;
  std::vector<GeomObject *> candidates;
  for (const auto &entry : m_pScene->GetObjects()) {
    if (!entry.second || entry.second->GetType() != Object::TYPE_GEOMETRY) continue;
    GeomObject *object = static_cast<GeomObject *>(entry.second);
    object->SetOctreeManager(this);
    if (object->GetNumMeshes() == 0 || object->IsBillboard()) continue;
    bool hasBones = false;
    for (unsigned int m = 0; m < object->GetNumMeshes(); ++m)
      for (const MeshBone &bone : object->GetMesh(m)->GetBones()) {
        hasBones = true;
        // Bone objects are found by name and later made dynamic.
        GeomObject *boneObject = m_pScene->GetGeomObject(bone.m_sName);
        if (boneObject && std::find(bones.begin(), bones.end(), boneObject) == bones.end())
          bones.push_back(boneObject);
      }
    if (hasBones || std::find(m_Excluded.begin(), m_Excluded.end(), object) != m_Excluded.end()) continue;
    candidates.push_back(object);
  }
  for (GeomObject *bone : bones)
    candidates.erase(std::remove(candidates.begin(), candidates.end(), bone), candidates.end());
  for (GeomObject *object : candidates) {
    object->SetStatic(true);
    auto record = std::make_unique<TStaticObject>();
    record->m_pObject = object;
    m_StaticObjects.push_back(std::move(record));
  }
  for (GeomObject *bone : bones) bone->MakeDynamic();
  // Direct children of the scene root that did not become static are also made dynamic.
  if (GeomObject *root = m_pScene->GetRoot())
    for (Object *child : root->GetChildren())
      if (!child->IsStatic()) child->MakeDynamic();
  std::vector<TStaticObject *> records;
  for (const auto &record : m_StaticObjects) {
    GeomObject *object = record->m_pObject;
    // A record without meshes logs an error and keeps the bounds it was created with.
    if (object->GetNumMeshes() == 0) {
      LogPrintf(GlobalLog,
                "Error while updating bounding points for static object %s, object doesn't contain meshes.\n",
                object->GetName().c_str());
    } else {
      record->m_vMax = object->GetBoundingBoxMax(false);
      record->m_vMin = object->GetBoundingBoxMin(false);
    }
    records.push_back(record.get());
  }
  m_pRoot->Build(records, kind, nullptr, depth);
}

void COctreeManager::AddExcludedStaticObject(const std::string &name) {
  GeomObject *object = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
  if (!object) {
    LogPrintf(GlobalLog, "Error at function COctreeManager::AddExcludedStaticObject no object with name %s\n",
              name.c_str());
    return;
  }
  AddExcludedStaticObject(object);
}

void COctreeManager::AddExcludedStaticObject(GeomObject *object) {
  if (object) m_Excluded.push_back(object);
}

// The record is removed from every node before the owning pointer frees it, since the nodes hold
// raw pointers; the culled flag is then cleared so the tree no longer hides the object.
void COctreeManager::RemoveStaticObject(GeomObject *object) {
  auto it = std::find_if(m_StaticObjects.begin(), m_StaticObjects.end(),
                         [object](const auto &record) { return record->m_pObject == object; });
  if (it == m_StaticObjects.end()) return;
  m_pRoot->RemoveObject(it->get());
  m_StaticObjects.erase(it);
  object->SetOctreeCulled(false);
}

void COctreeManager::RemoveStaticObject(Object *object) {
  if (object && object->GetType() == Object::TYPE_GEOMETRY)
    RemoveStaticObject(static_cast<GeomObject *>(object));
}

void COctreeManager::Update() {
  // Each frame starts with every static object unculled, so only nodes judged invisible or fully
  // inside in this pass set flags.
  if (m_StaticObjects.empty() || !m_bEnabled) return;
  for (const auto &record : m_StaticObjects) record->m_pObject->SetOctreeCulled(false);
  // No camera applied yet: no frustum to cull by.
  const D3DXPLANE *planes = Camera::GetFrustumPlanes();
  bool unset = true;
  // Any non-zero plane counts as set.
  for (int p = 0; p < 6 && unset; ++p) unset = planes[p] == D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
  if (!unset) m_pRoot->Cull(planes);
}

void COctreeManager::SetEnabled(bool on) {
  // Turning culling off clears every culled flag so no object stays hidden; turning it on takes
  // effect at the next Update.
  if (m_bEnabled && !on)
    for (const auto &record : m_StaticObjects) record->m_pObject->SetOctreeCulled(false);
  m_bEnabled = on;
}

int COctreeManager::GetCulledCount() const {
  int count = 0;
  for (const auto &record : m_StaticObjects)
    if (record->m_pObject->IsOctreeCulled()) ++count;
  return count;
}

// Sets the frustum culling flag on every mesh of every static object.
void COctreeManager::SetMeshFlag(bool value) {
  for (const auto &record : m_StaticObjects)
    for (unsigned int m = 0; m < record->m_pObject->GetNumMeshes(); ++m)
      record->m_pObject->GetMesh(m)->SetFrustumCulling(value);
}

void COctreeManager::PrintStatistics() {
  CDebugInfo *overlay = CDebugInfo::GetInstance();
  overlay->DrawText(200, 100,
                    FormatString("Total object count: %u", static_cast<unsigned>(m_StaticObjects.size())),
                    D3DXCOLOR(1, 1, 1, 1), false);
  overlay->DrawText(200, 120, FormatString("Cctree occluded count: %d", GetCulledCount()),
                    D3DXCOLOR(1, 1, 1, 1), false);
}

// Red boxes mark empty leaves; white boxes show each static record's bounds.
void COctreeManager::DrawDebugBoxes() {
  DrawEmptyLeaves(*m_pRoot);
  for (const auto &record : m_StaticObjects)
    AddBoxLines(record->m_vMin, record->m_vMax, D3DXCOLOR(1, 1, 1, 1));
}
