// The spatial services of a mesh: its box under a matrix, the cached frustum
// test, the occluder test, ray tests (every triangle, or through the
// triangle tree), the depth sort of its triangles and its debug views.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Culling.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Occluders.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Geometry.h"
#include "Engine/Utils/Numeric.h"

namespace {

// Determinants smaller in size than this, FLT_EPSILON, count as a ray parallel to the triangle's
// plane.
const float kParallelLimit = 1.1920929e-7f;

// Reads the first 12 bytes of vertex v as its position.
D3DXVECTOR3 PositionAt(const Mesh::TVertexBytes &data, unsigned int stride, unsigned int v) {
  D3DXVECTOR3 p;
  std::memcpy(&p, &data[static_cast<size_t>(v) * stride], sizeof(p));
  return p;
}

// Every plane has at least one corner strictly on its positive side.
bool CornersInPlanes(const D3DXVECTOR3 corners[8], const D3DXPLANE *planes) {
  for (int p = 0; p < 6; ++p) {
    bool any = false;
    for (int c = 0; c < 8 && !any; ++c) any = PlanePointSide(planes[p], corners[c]) == 1;
    if (!any) return false;
  }
  return true;
}

// Before any camera is applied the planes are all zero: nothing to cull by.
bool PlanesUnset(const D3DXPLANE *planes) {
  for (int p = 0; p < 6; ++p)
    if (planes[p].a != 0.0f || planes[p].b != 0.0f || planes[p].c != 0.0f || planes[p].d != 0.0f)
      return false;
  return true;
}

// Points at the current sort's distances only while SortTriangleListByDepth runs, and is null
// otherwise; being shared, it allows one sort at a time.
float *g_pSortDistances = nullptr;

}  // namespace

// Möller–Trumbore test. u and v are barycentric coordinates that must fall inside the triangle,
// and t is the hit's position along direction in that vector's units.
bool IntersectRayTriangle(D3DXVECTOR3 &hit, const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c,
                          const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction, float *tOut) {
  const D3DXVECTOR3 edge1 = b - a, edge2 = c - a;
  D3DXVECTOR3 p;
  D3DXVec3Cross(&p, &direction, &edge2);
  const float determinant = D3DXVec3Dot(&edge1, &p);
  if (determinant > -kParallelLimit && determinant < kParallelLimit) return false;
  const float inverse = 1.0f / determinant;
  const D3DXVECTOR3 s = origin - a;
  const float u = D3DXVec3Dot(&s, &p) * inverse;
  if (u < 0.0f || u > 1.0f) return false;
  D3DXVECTOR3 q;
  D3DXVec3Cross(&q, &s, &edge1);
  const float v = D3DXVec3Dot(&direction, &q) * inverse;
  if (v < 0.0f || u + v > 1.0f) return false;
  // t may be negative for a hit behind the origin; callers filter those with forwardOnly.
  const float t = D3DXVec3Dot(&edge2, &q) * inverse;
  hit = origin + direction * t;
  if (tOut) *tOut = t;
  return true;
}

// With w = 1 this is the plane equation at a point; with w = 0 only the normal part applies.
float PlaneDot4(const D3DXPLANE &plane, const D3DXVECTOR4 &v) {
  return plane.a * v.x + plane.b * v.y + plane.c * v.z + plane.d * v.w;
}

// Measures each vertex's distance from viewpoint after the world transform, then reorders the
// index triples in place by the mean distance of their three vertices. For example, a triangle
// whose vertices lie at 1, 2 and 6 sorts as 3.
void SortTriangleListByDepth(const D3DXVECTOR3 &viewpoint, const D3DXMATRIX &world, bool farthestFirst,
                             const void *vertices, unsigned int vertexCount, unsigned int stride,
                             uint16_t *indices, unsigned int triangleCount) {
  if (!vertices || !indices || triangleCount == 0) return;
  std::vector<float> distances(vertexCount);
  const uint8_t *bytes = static_cast<const uint8_t *>(vertices);
  for (unsigned int i = 0; i < vertexCount; ++i) {
    D3DXVECTOR3 p, moved;
    std::memcpy(&p, bytes + static_cast<size_t>(i) * stride, sizeof(p));
    D3DXVec3TransformCoord(&moved, &p, &world);
    const D3DXVECTOR3 d = moved - viewpoint;
    distances[i] = D3DXVec3Length(&d);
  }
  g_pSortDistances = distances.data();
  typedef std::array<uint16_t, 3> TTriangle;
  TTriangle *triangles = reinterpret_cast<TTriangle *>(indices);
  auto mean = [vertexCount](const TTriangle &t) {
    float sum = 0.0f;
    // An index past vertexCount adds 0 to the mean.
    for (uint16_t i : t) sum += i < vertexCount ? g_pSortDistances[i] : 0.0f;
    return sum * 0.33333334f;
  };
  // std::sort is not stable, so triangles with equal means may change places.
  std::sort(triangles, triangles + triangleCount, [&](const TTriangle &x, const TTriangle &y) {
    return farthestFirst ? mean(x) > mean(y) : mean(x) < mean(y);
  });
  g_pSortDistances = nullptr;
}

// Triangle positions are scaled into a unit cube around the centre, and those for which
// TriangleCubeIntersect returns 0 stay in this node. A node splits while more than one triangle
// stays and depth is below 6; only leaves keep triangles, and a triangle may sit in several
// leaves. A zero size gives a scale of 0, mapping every point to the centre.
void TriangleTreeNode::Build(const D3DXVECTOR3 &centre, float cubeSize,
                             const std::vector<TTriangle> &candidates,
                             const std::vector<D3DXVECTOR3> &positions, int depth) {
  center = centre;
  size = cubeSize;
  std::vector<TTriangle> staying;
  const float scale = cubeSize > 0.0f ? 1.0f / cubeSize : 0.0f;
  for (const TTriangle &t : candidates) {
    if (t[0] >= positions.size() || t[1] >= positions.size() || t[2] >= positions.size()) continue;
    const D3DXVECTOR3 a = (positions[t[0]] - centre) * scale, b = (positions[t[1]] - centre) * scale,
                      c = (positions[t[2]] - centre) * scale;
    if (TriangleCubeIntersect(a, b, c) == 0) staying.push_back(t);
  }
  if (staying.size() > 1 && depth < 6) {
    const float q = cubeSize / 4.0f;
    children.resize(8);
    for (int i = 0; i < 8; ++i) {
      // Bits 0, 1 and 2 of i pick the x, y and z half. A cube of size 8 at the origin gets
      // children centred at ±2 with size 4.
      const D3DXVECTOR3 offset((i & 1) ? q : -q, (i & 2) ? q : -q, (i & 4) ? q : -q);
      children[i].Build(centre + offset, cubeSize / 2.0f, staying, positions, depth + 1);
    }
    return;
  }
  triangles = std::move(staying);
}

// Rays that miss the node's cube stop at once. A leaf returns the first hit in its list, not the
// nearest. An inner node tries its children in order of centre distance from the origin and stops
// at the first that hits.
bool TriangleTreeNode::IntersectRay(const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction,
                                    const std::vector<D3DXVECTOR3> &positions, D3DXVECTOR3 &hit,
                                    bool forwardOnly) const {
  const D3DXVECTOR3 half(size / 2.0f, size / 2.0f, size / 2.0f);
  if (!ClipRayToBox(origin, direction, center - half, center + half)) return false;
  if (children.empty()) {
    for (const TTriangle &t : triangles) {
      float along = 0.0f;
      if (IntersectRayTriangle(hit, positions[t[0]], positions[t[1]], positions[t[2]], origin, direction,
                               &along) &&
          (!forwardOnly || along >= 0.0f))
        return true;
    }
    return false;
  }
  std::vector<std::pair<float, size_t>> order;
  order.reserve(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    const D3DXVECTOR3 d = children[i].center - origin;
    order.emplace_back(D3DXVec3Length(&d), i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto &x, const auto &y) { return x.first < y.first; });
  for (const auto &entry : order)
    if (children[entry.second].IntersectRay(origin, direction, positions, hit, forwardOnly)) return true;
  return false;
}

// Transforms every vertex, so the result is the exact box under the matrix; with no vertices it
// stays at FLT_MAX.
D3DXVECTOR3 Mesh::GetMinCorner(const D3DXMATRIX &matrix) const {
  D3DXVECTOR3 result(FLT_MAX, FLT_MAX, FLT_MAX);
  for (unsigned int v = 0; v < m_uVertexCount; ++v) {
    D3DXVECTOR3 p = PositionAt(*m_pVertexData, m_uStride, v), moved;
    D3DXVec3TransformCoord(&moved, &p, &matrix);
    D3DXVec3Minimize(&result, &result, &moved);
  }
  return result;
}

D3DXVECTOR3 Mesh::GetMaxCorner(const D3DXMATRIX &matrix) const {
  D3DXVECTOR3 result(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (unsigned int v = 0; v < m_uVertexCount; ++v) {
    D3DXVECTOR3 p = PositionAt(*m_pVertexData, m_uStride, v), moved;
    D3DXVec3TransformCoord(&moved, &p, &matrix);
    D3DXVec3Maximize(&result, &result, &moved);
  }
  return result;
}

// Falls back to the static transformed box unless hardware skinning is on, every vertex has blend
// data and bones exist. Otherwise each vertex is moved by every bone it names, ignoring weights,
// and the bounds take every one of those positions.
void Mesh::GetDrawnBounds(const D3DXMATRIX &matrix, D3DXVECTOR3 &lo, D3DXVECTOR3 &hi) {
  if (!m_bHardwareSkinning || m_BlendData.size() < m_uVertexCount || m_Bones.empty()) {
    lo = GetMinCorner(matrix);
    hi = GetMaxCorner(matrix);
    return;
  }
  if (!m_bBonePaletteReady) PrepareBonePalette();
  std::vector<D3DXMATRIX> bones(m_BoneObjects.size());
  for (size_t b = 0; b < bones.size(); ++b) bones[b] = BoneMatrix(b);
  lo = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  hi = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (unsigned int v = 0; v < m_uVertexCount; ++v) {
    const D3DXVECTOR3 p = PositionAt(*m_pVertexData, m_uStride, v);
    for (unsigned char index : m_BlendData[v].m_Indices) {
      // A bone the palette does not hold draws as bone 0, as on the card.
      D3DXVECTOR3 moved;
      D3DXVec3TransformCoord(&moved, &p, &bones[index < bones.size() ? index : 0]);
      D3DXVec3Minimize(&lo, &lo, &moved);
      D3DXVec3Maximize(&hi, &hi, &moved);
    }
  }
}

// Uses the owner's world matrix, or identity without an owner. A mesh with no box corners or no
// planes counts as inside.
bool Mesh::IsBoxInPlanes(const D3DXPLANE *planes) const {
  if (m_BoxCorners.size() < 8 || !planes) return true;
  D3DXMATRIX world;
  if (m_pOwner)
    world = m_pOwner->GetWorldMatrix();
  else
    D3DXMatrixIdentity(&world);
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_BoxCorners[i], &world);
  return CornersInPlanes(corners, planes);
}

// With recompute false, the last result is returned untouched. Otherwise the result is cached per
// bytewise-equal planes and world transform, so an unchanged camera and transform skip the corner
// test.
bool Mesh::IsInFrustum(bool recompute) {
  if (!recompute) return m_bFrustumVisible;
  const D3DXPLANE *planes = Camera::GetFrustumPlanes();
  D3DXMATRIX world;
  const D3DXMATRIX *slot = CDeviceStateManager::GetInstance()->GetTransformSlot(D3DTS_WORLD);
  if (slot)
    world = *slot;
  else
    D3DXMatrixIdentity(&world);
  if (m_bFrustumCacheValid && std::memcmp(m_CachedPlanes, planes, sizeof(m_CachedPlanes)) == 0 &&
      std::memcmp(&m_CachedWorld, &world, sizeof(world)) == 0)
    return m_bFrustumVisible;
  m_CachedWorld = world;
  std::memcpy(m_CachedPlanes, planes, sizeof(m_CachedPlanes));
  m_bFrustumCacheValid = true;
  // Unset planes, or a mesh with no box corners, count as visible.
  if (PlanesUnset(planes) || m_BoxCorners.size() < 8) {
    m_bFrustumVisible = true;
  } else {
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_BoxCorners[i], &world);
    m_bFrustumVisible = CornersInPlanes(corners, planes);
  }
  return m_bFrustumVisible;
}

// The device argument is not used. The mesh is hidden when, for any one occluder, all eight
// corners lie off the positive side of all five of its planes.
void Mesh::IsOccluded(IDirect3DDevice9 *) {
  m_bOccluded = false;
  if (!m_pOccluderManager || !m_pOwner || !m_pOwner->IsOccludable() || m_BoxCorners.size() < 8) return;
  const std::vector<TOccluderRecord> &occluders = m_pOccluderManager->GetFrameOccluders();
  if (occluders.empty()) return;
  // The world transform DrawMesh has just set.
  D3DXMATRIX world;
  const D3DXMATRIX *slot = CDeviceStateManager::GetInstance()->GetTransformSlot(D3DTS_WORLD);
  if (slot)
    world = *slot;
  else
    world = m_pOwner->GetWorldMatrix();
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_BoxCorners[i], &world);
  for (const TOccluderRecord &occluder : occluders) {
    bool hidden = true;
    for (int p = 0; p < 5 && hidden; ++p)
      for (int c = 0; c < 8 && hidden; ++c) hidden = PlanePointSide(occluder.m_Planes[p], corners[c]) != 1;
    if (hidden) {
      m_bOccluded = true;
      return;
    }
  }
}

// Runs IsOccluded and returns the flag it set.
bool Mesh::TestOccluded() {
  IsOccluded(CDeviceStateManager::GetInstance()->GetDevice());
  return m_bOccluded;
}

// With a triangle tree, the first hit in tree order is returned and triangle is left unchanged.
// Otherwise every triangle is tested in world space and the hit nearest the origin is kept, with
// its triangle number.
bool Mesh::IntersectRay(D3DXVECTOR3 &hit, unsigned int &triangle, const D3DXVECTOR3 &origin,
                        const D3DXVECTOR3 &direction, const D3DXMATRIX &world, bool forwardOnly) const {
  if (m_pTriangleTree) {
    // The query runs in object space: the inverse world matrix moves the
    // origin and the direction there.
    D3DXMATRIX inverse;
    // A singular world matrix cannot be inverted, so no hit is reported.
    if (!D3DXMatrixInverse(&inverse, nullptr, &world)) return false;
    D3DXVECTOR3 localOrigin, localDirection, localHit;
    D3DXVec3TransformCoord(&localOrigin, &origin, &inverse);
    D3DXVec3TransformNormal(&localDirection, &direction, &inverse);
    if (!m_pTriangleTree->root.IntersectRay(localOrigin, localDirection, m_pTriangleTree->positions, localHit,
                                            forwardOnly))
      return false;
    D3DXVec3TransformCoord(&hit, &localHit, &world);
    return true;
  }
  const TVertexBytes &data = *m_pVertexData;
  const TIndices &indices = *m_pIndexData;
  bool found = false;
  float best = 0.0f;
  for (unsigned int t = 0; t < m_uTriangleCount && 3 * t + 2 < indices.size(); ++t) {
    D3DXVECTOR3 p[3];
    bool valid = true;
    for (int k = 0; k < 3; ++k) {
      const unsigned int v = indices[3 * t + k];
      if (v >= m_uVertexCount) {
        valid = false;
        break;
      }
      const D3DXVECTOR3 local = PositionAt(data, m_uStride, v);
      D3DXVec3TransformCoord(&p[k], &local, &world);
    }
    D3DXVECTOR3 candidate;
    float along = 0.0f;
    if (!valid || !IntersectRayTriangle(candidate, p[0], p[1], p[2], origin, direction, &along)) continue;
    if (forwardOnly && along < 0.0f) continue;
    const D3DXVECTOR3 d = candidate - origin;
    const float distance = D3DXVec3Length(&d);
    if (!found || distance < best) {
      found = true;
      best = distance;
      hit = candidate;
      triangle = t;
    }
  }
  return found;
}

// The root cube is centred at the object origin, with a side of twice the largest absolute corner
// coordinate. For example, corners reaching ±3 give size 6, spanning -3 to 3.
void Mesh::BuildTriangleTree() {
  auto tree = std::make_shared<TriangleTree>();
  tree->positions.reserve(m_uVertexCount);
  for (unsigned int v = 0; v < m_uVertexCount; ++v)
    tree->positions.push_back(PositionAt(*m_pVertexData, m_uStride, v));
  std::vector<TriangleTreeNode::TTriangle> triangles;
  const TIndices &indices = *m_pIndexData;
  for (unsigned int t = 0; t < m_uTriangleCount && 3 * t + 2 < indices.size(); ++t)
    triangles.push_back({indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]});
  float extent = 0.0f;
  for (const D3DXVECTOR3 &corner : m_BoxCorners)
    extent = std::max({extent, std::fabs(corner.x), std::fabs(corner.y), std::fabs(corner.z)});
  tree->root.Build(D3DXVECTOR3(0.0f, 0.0f, 0.0f), 2.0f * extent, triangles, tree->positions, 0);
  m_pTriangleTree = tree;
}

// Sorts the index buffer's contents in place. The vertex count is capped at what the vertex buffer
// holds, and the triangle count at its index bytes divided by 6 (three 2-byte indices). max with 1
// keeps a zero stride from dividing by zero.
void Mesh::SortTrianglesByDepth(const D3DXVECTOR3 &viewpoint, const D3DXMATRIX &world, bool farthestFirst) {
  if (!m_pIndexBuffer || !m_pVertexBuffer) return;
  uint16_t *indices = static_cast<uint16_t *>(m_pIndexBuffer->Lock(true));
  const void *vertices = m_pVertexBuffer->Lock(false);
  if (!indices || !vertices) return;
  const unsigned int count = std::min(m_uVertexCount, m_pVertexBuffer->GetSize() / std::max(m_uStride, 1u));
  SortTriangleListByDepth(viewpoint, world, farthestFirst, vertices, count, m_uStride, indices,
                          std::min(m_uTriangleCount, m_pIndexBuffer->GetSize() / 6));
}

// Draws the mesh as a flat white wireframe, taking the colour from the texture factor with shaders
// off, between PushStates and PopStates. The base vertex comes from the buffer's offset divided by
// the stride.
void Mesh::DrawDebugInfo(IDirect3DDevice9 *device) {
  if (!device || !m_pVertexBuffer || !m_pIndexBuffer || m_uTriangleCount == 0 || m_uStride == 0) return;
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  states->PushStates();
  m_pIndexBuffer->Update();
  m_pVertexBuffer->Update();
  device->SetIndices(m_pIndexBuffer->GetBuffer());
  device->SetStreamSource(0, m_pVertexBuffer->GetBuffer(), 0, m_uStride);
  for (UINT stream = 1; stream < 4; ++stream) device->SetStreamSource(stream, nullptr, 0, 0);
  device->SetFVF(m_dwVertexFormat);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  states->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  states->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  states->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
  states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<INT>(m_pVertexBuffer->GetOffset() / m_uStride),
                               0, m_uVertexCount, m_pIndexBuffer->GetStartIndex(), m_uTriangleCount);
  AddDrawnTriangles(m_uTriangleCount);

  // Normals in red, tangent frames in green and blue.
  const D3DXMATRIX world = m_pOwner ? m_pOwner->GetWorldMatrix() : D3DXMATRIX();
  D3DXMATRIX inverse, normalMatrix;
  if (m_pOwner && D3DXMatrixInverse(&inverse, nullptr, &world)) {
    // The inverse transpose of the world matrix keeps normals perpendicular under non-uniform
    // scale.
    D3DXMatrixTranspose(&normalMatrix, &inverse);
    const uint8_t *vertices = static_cast<const uint8_t *>(m_pVertexBuffer->Lock(false));
    const CManagedVertexBufferPtr &frames = m_bTangentVariant ? m_pSmoothedTangentFrames : m_pTangentFrames;
    const uint8_t *frameBytes = frames ? static_cast<const uint8_t *>(frames->Lock(false)) : nullptr;
    const unsigned int count =
        vertices ? std::min(m_uVertexCount, m_pVertexBuffer->GetSize() / m_uStride) : 0;
    const bool hasNormal = (m_dwVertexFormat & D3DFVF_NORMAL) != 0;
    const float length = GetDebugVectorsLength();
    CDebugInfo *overlay = CDebugInfo::GetInstance();
    for (unsigned int v = 0; v < count; ++v) {
      const uint8_t *vertex = vertices + static_cast<size_t>(v) * m_uStride;
      D3DXVECTOR3 local, p;
      std::memcpy(&local, vertex, sizeof(local));
      D3DXVec3TransformCoord(&p, &local, &world);
      auto line = [&](const uint8_t *source, const D3DXCOLOR &color) {
        D3DXVECTOR3 n, moved;
        std::memcpy(&n, source, sizeof(n));
        D3DXVec3TransformNormal(&moved, &n, &normalMatrix);
        overlay->AddLine(p, p + moved * length, color);
      };
      if (hasNormal) line(vertex + 12, D3DXCOLOR(1, 0, 0, 1));
      // Tangent frames take 32 bytes per vertex, with a vector at offset 0 and another at 16; a
      // vertex is drawn only if its frame lies fully inside the buffer.
      if (frameBytes && (static_cast<size_t>(v) + 1) * 32 <= frames->GetSize()) {
        line(frameBytes + static_cast<size_t>(v) * 32, D3DXCOLOR(0, 1, 0, 1));
        line(frameBytes + static_cast<size_t>(v) * 32 + 16, D3DXCOLOR(0, 0, 1, 1));
      }
    }
  }
  states->PopStates();
}

namespace {

// Only nodes holding triangles, that is leaves, draw a box; the recursion still visits every node.
void DrawTreeNode(const TriangleTreeNode &node, const D3DXMATRIX &world, CDebugInfo *overlay) {
  if (!node.triangles.empty()) {
    const float h = node.size / 2.0f;
    const D3DXVECTOR3 local[8] = {{-h, -h, h},  {-h, h, h},  {h, h, h},  {h, -h, h},
                                  {-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {h, -h, -h}};
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i) {
      const D3DXVECTOR3 p = node.center + local[i];
      D3DXVec3TransformCoord(&corners[i], &p, &world);
    }
    overlay->AddBoxFromCorners(corners, D3DXCOLOR(1, 1, 1, 1));
  }
  for (const TriangleTreeNode &child : node.children) DrawTreeNode(child, world, overlay);
}

}  // namespace

void Mesh::DrawTriangleTree(const D3DXMATRIX &world) const {
  if (m_pTriangleTree) DrawTreeNode(m_pTriangleTree->root, world, CDebugInfo::GetInstance());
}

// h is 5% of the mesh box's smallest extent, so an extent of 4 gives a cube of side 0.4 around
// each bone. The box grows to reach each child's translation (_41 to _43) in the bone's local
// space, and is drawn oriented by the bone's world matrix.
void Mesh::DrawBoneBoxes() {
  if (!m_bBonePaletteReady) PrepareBonePalette();
  const D3DXVECTOR3 extent = m_vBoxMax - m_vBoxMin;
  const float h = 0.1f * std::min({extent.x, extent.y, extent.z}) / 2.0f;
  CDebugInfo *overlay = CDebugInfo::GetInstance();
  for (Object *bone : m_BoneObjects) {
    if (!bone) continue;
    // At least the small cube around the bone's origin, widened to reach
    // its children.
    D3DXVECTOR3 lo(-h, -h, -h), hi(h, h, h);
    for (Object *child : bone->GetChildren()) {
      const D3DXMATRIX &local = child->GetMatrix();
      const D3DXVECTOR3 p(local._41, local._42, local._43);
      D3DXVec3Minimize(&lo, &lo, &p);
      D3DXVec3Maximize(&hi, &hi, &p);
    }
    const D3DXVECTOR3 middle = (lo + hi) * 0.5f;
    D3DXVECTOR3 center;
    D3DXVec3TransformCoord(&center, &middle, &bone->GetWorldMatrix());
    overlay->AddOrientedBox(center, hi - lo, bone->GetWorldMatrix(), D3DXCOLOR(1, 1, 1, 1));
  }
}
