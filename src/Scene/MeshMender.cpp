/*
 * Rebuilds per-vertex tangent, binormal and normal vectors by smoothing per-triangle vectors
 * across the triangles that meet at each exact position, and splits a vertex wherever two
 * smoothing groups meet at it. Run points m_pVertices and m_pRemap at the caller's arrays for the
 * length of the call and optionally duplicates vertices across texture seams. CollectTriangles
 * then builds the triangle vectors and a map from each position to its triangles. Each position is
 * smoothed (normals only when enabled), the index list is rewritten from the triangles, and
 * FinishFrames makes every frame orthonormal.
 */
#include "Engine/Scene/MeshMender.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

struct V3 {
  float x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(V3 a) { return std::sqrt(Dot(a, a)); }
V3 Normalized(V3 a) {
  const float l = Length(a);
  // Vectors no longer than FLT_EPSILON come back unchanged, so a zero vector stays zero instead of
  // becoming inf or NaN; the length tests in FinishFrames rely on this.
  return l > FLT_EPSILON ? a * (1.0f / l) : a;
}
V3 Read(const float *p) { return {p[0], p[1], p[2]}; }
void Write(float *p, V3 v) { p[0] = v.x, p[1] = v.y, p[2] = v.z; }
// Raw bits, so position keys match only bit-identical values: 0.0 and -0.0 differ, and nearby
// values never merge.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace

MeshMender::TPositionKey MeshMender::KeyOf(uint32_t vertex) const {
  const float *p = &(*m_pVertices)[static_cast<size_t>(vertex) * kVertexFloats];
  return TPositionKey(Bits(p[0]), Bits(p[1]), Bits(p[2]));
}

// Appends a copy of the vertex and returns its index. The copy's remap entry is the vertex itself
// when that vertex is original, and otherwise that vertex's own remap entry, so copies of copies
// still lead straight to an original.
uint32_t MeshMender::CopyVertex(uint32_t vertex) {
  std::vector<float> &v = *m_pVertices;
  const uint32_t copy = static_cast<uint32_t>(v.size() / kVertexFloats);
  v.insert(v.end(), v.begin() + vertex * kVertexFloats, v.begin() + (vertex + 1) * kVertexFloats);
  m_pRemap->push_back(vertex < m_uOriginalCount ? vertex : (*m_pRemap)[vertex]);
  return copy;
}

// A texture coordinate that spans more than 0.5 within a triangle is taken to wrap across the
// seam. Example: u values of 0.95, 0.9 and 0.05 span 0.9; only 0.05 is nearer the low end, so that
// corner moves to a copy with u 1.05. A NaN span fails the test and is left alone, and a corner
// exactly midway stays where it is.
void MeshMender::FixCylindricalWrapping(std::vector<uint32_t> &indices) {
  const uint32_t count = static_cast<uint32_t>(m_pVertices->size() / kVertexFloats);
  // One copy per vertex and coordinate, shared by every triangle that needs it.
  std::map<std::pair<uint32_t, unsigned int>, uint32_t> copies;
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    if (indices[t] >= count || indices[t + 1] >= count || indices[t + 2] >= count) continue;
    for (unsigned int coordinate = TEXCOORD; coordinate <= TEXCOORD + 1; ++coordinate) {
      float low = FLT_MAX, high = -FLT_MAX;
      for (int c = 0; c < 3; ++c) {
        const float value = (*m_pVertices)[indices[t + c] * kVertexFloats + coordinate];
        low = std::min(low, value);
        high = std::max(high, value);
      }
      if (!(high - low > 0.5f)) continue;
      // The corners nearer the low end lie across the seam: they move up by one.
      for (int c = 0; c < 3; ++c) {
        const uint32_t vertex = indices[t + c];
        const float value = (*m_pVertices)[vertex * kVertexFloats + coordinate];
        if (!(value - low < high - value)) continue;
        auto found = copies.find({vertex, coordinate});
        if (found == copies.end()) {
          const uint32_t copy = CopyVertex(vertex);
          (*m_pVertices)[copy * kVertexFloats + coordinate] += 1.0f;
          found = copies.emplace(std::make_pair(vertex, coordinate), copy).first;
        }
        indices[t + c] = found->second;
      }
    }
  }
}

// Rebuilds m_Triangles and m_Positions from scratch. Triangles left out here are also missing from
// the output, because Run rewrites the indices from m_Triangles.
void MeshMender::CollectTriangles(const std::vector<uint32_t> &indices) {
  const std::vector<float> &v = *m_pVertices;
  const uint32_t count = static_cast<uint32_t>(v.size() / kVertexFloats);
  m_Triangles.clear();
  m_Positions.clear();
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    Triangle tri;
    for (int c = 0; c < 3; ++c) tri.m_Corners[c] = indices[t + c];
    // A corner outside the vertices leaves the triangle out.
    if (tri.m_Corners[0] >= count || tri.m_Corners[1] >= count || tri.m_Corners[2] >= count) continue;
    const float *a = &v[tri.m_Corners[0] * kVertexFloats];
    const float *b = &v[tri.m_Corners[1] * kVertexFloats];
    const float *c = &v[tri.m_Corners[2] * kVertexFloats];
    const V3 e1 = Read(b) - Read(a), e2 = Read(c) - Read(a);
    const float ds1 = b[TEXCOORD] - a[TEXCOORD], ds2 = c[TEXCOORD] - a[TEXCOORD];
    const float dt1 = b[TEXCOORD + 1] - a[TEXCOORD + 1], dt2 = c[TEXCOORD + 1] - a[TEXCOORD + 1];
    // det is twice the triangle's signed area in texture space; solving both edges for the texture
    // directions gives tangent = (e1*dt2 - e2*dt1)/det and binormal = (e2*ds1 - e1*ds2)/det.
    const float det = dt2 * ds1 - ds2 * dt1;
    V3 tangent{0, 0, 0}, binormal{0, 0, 0};
    // Degenerate texture coordinates give no direction rather than inf or NaN.
    if (std::fabs(det) > 1e-20f && std::isfinite(1.0f / det)) {
      const float k = 1.0f / det;
      tangent = (e1 * dt2 - e2 * dt1) * k;
      binormal = (e2 * ds1 - e1 * ds2) * k;
      if (!std::isfinite(Dot(tangent, tangent)) || !std::isfinite(Dot(binormal, binormal)))
        tangent = binormal = V3{0, 0, 0};
    }
    // Twice the area long when larger triangles weigh more.
    const V3 normal = m_fWeightNormalsByArea > 0.0f ? Cross(e1, e2) : Normalized(Cross(e1, e2));
    Write(tri.m_Vectors[TANGENTS], tangent);
    Write(tri.m_Vectors[BINORMALS], binormal);
    Write(tri.m_Vectors[NORMALS], normal);
    m_Triangles.push_back(tri);
  }
  for (int t = 0; t < static_cast<int>(m_Triangles.size()); ++t)
    for (uint32_t corner : m_Triangles[t].m_Corners) {
      std::vector<int> &list = m_Positions[KeyOf(corner)];
      if (list.empty() || list.back() != t) list.push_back(t);
    }
}

// Edges match in either direction, by vertex index or, when index adjacency is off, by exact
// position, so split copies still count as neighbours.
bool MeshMender::SharesEdge(int a, int b) const {
  const Triangle &ta = m_Triangles[a], &tb = m_Triangles[b];
  for (int i = 0; i < 3; ++i) {
    const uint32_t a0 = ta.m_Corners[i], a1 = ta.m_Corners[(i + 1) % 3];
    for (int j = 0; j < 3; ++j) {
      const uint32_t b0 = tb.m_Corners[j], b1 = tb.m_Corners[(j + 1) % 3];
      if (m_bUseIndexAdjacency) {
        if ((a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0)) return true;
      } else {
        const TPositionKey pa0 = KeyOf(a0), pa1 = KeyOf(a1), pb0 = KeyOf(b0), pb1 = KeyOf(b1);
        if ((pa0 == pb0 && pa1 == pb1) || (pa0 == pb1 && pa1 == pb0)) return true;
      }
    }
  }
  return false;
}

// Two zero vectors always smooth. A zero vector against a nonzero one gives cosine 0, so it joins
// only when the threshold is 0 or less; a threshold of 0 lets vectors up to 90 degrees apart
// smooth.
bool MeshMender::CanSmooth(int a, int b, VectorKind kind) const {
  const V3 x = Read(m_Triangles[a].m_Vectors[kind]), y = Read(m_Triangles[b].m_Vectors[kind]);
  if (Dot(x, x) == 0.0f && Dot(y, y) == 0.0f) return true;
  const float minCos = kind == TANGENTS    ? m_fMinTangentsCreaseCos
                       : kind == BINORMALS ? m_fMinBinormalsCreaseCos
                                           : m_fMinNormalsCreaseCos;
  return Dot(Normalized(x), Normalized(y)) >= minCos;
}

// Walks a chain of edge-sharing triangles around one position. Each triangle takes the first two
// other triangles in around that share an edge with it. It joins the first one's group if that one
// has a group and CanSmooth agrees, then the second one's group on the same test when that group
// differs; otherwise it starts a new group. The walk recurses into the first neighbour and loops
// on to the second, and ends at a visited triangle or at none. A triangle that joins two groups is
// listed in both.
void MeshMender::GrowSmoothingGroup(int triangle, const std::vector<int> &around, VectorKind kind,
                                    std::vector<std::vector<int>> &groups) {
  int t = triangle;
  while (t >= 0 && !m_Triangles[t].m_bVisited) {
    int neighbours[2] = {-1, -1};
    int found = 0;
    for (int other : around) {
      if (other == t || !SharesEdge(t, other)) continue;
      neighbours[found++] = other;
      if (found == 2) break;
    }
    const int a = neighbours[0], b = neighbours[1];
    Triangle &tri = m_Triangles[t];
    if (a >= 0 && m_Triangles[a].m_iGroup >= 0 && CanSmooth(t, a, kind)) {
      tri.m_iGroup = m_Triangles[a].m_iGroup;
      groups[tri.m_iGroup].push_back(t);
    }
    if (b >= 0 && m_Triangles[b].m_iGroup >= 0 && CanSmooth(t, b, kind) &&
        m_Triangles[b].m_iGroup != tri.m_iGroup) {
      tri.m_iGroup = m_Triangles[b].m_iGroup;
      groups[tri.m_iGroup].push_back(t);
    }
    if (tri.m_iGroup < 0) {
      tri.m_iGroup = static_cast<int>(groups.size());
      groups.push_back({t});
    }
    tri.m_bVisited = true;
    if (a >= 0) GrowSmoothingGroup(a, around, kind, groups);
    t = b;
  }
}

// The vectors in each group are summed and normalized, and the result is written to the group's
// corner vertices at this position; with area weighting, the summed normals favour larger
// triangles.
void MeshMender::SmoothVectors(const TPositionKey &key, VectorKind kind) {
  const std::vector<int> &around = m_Positions[key];
  for (int t : around) {
    m_Triangles[t].m_bVisited = false;
    m_Triangles[t].m_iGroup = -1;
  }
  std::vector<std::vector<int>> groups;
  for (int t : around)
    if (!m_Triangles[t].m_bVisited) GrowSmoothingGroup(t, around, kind, groups);

  std::vector<float> &v = *m_pVertices;
  const unsigned int field = kind == TANGENTS ? TANGENT : kind == BINORMALS ? BINORMAL : NORMAL;
  std::set<uint32_t> claimed;
  for (const std::vector<int> &group : groups) {
    V3 sum{0, 0, 0};
    for (int t : group) sum = sum + Read(m_Triangles[t].m_Vectors[kind]);
    const V3 vector = Normalized(sum);
    std::set<uint32_t> used;
    for (int t : group) {
      for (int c = 0; c < 3; ++c) {
        uint32_t vertex = m_Triangles[t].m_Corners[c];
        if (KeyOf(vertex) != key) continue;
        // A vertex already written by an earlier group is copied for this group. claimed grows
        // only after a whole group, so one group writes a shared vertex repeatedly without copying
        // it.
        if (claimed.count(vertex)) {
          // Another group has this vertex: this group gets a copy of its own.
          const uint32_t copy = CopyVertex(vertex);
          // Every corner in the group that used the vertex is redirected, so later corners of this
          // group reach the copy directly.
          for (int u : group)
            for (uint32_t &corner : m_Triangles[u].m_Corners)
              if (corner == vertex) corner = copy;
          vertex = copy;
        }
        Write(&v[vertex * kVertexFloats + field], vector);
        if (kind == BINORMALS) v[vertex * kVertexFloats + BINORMAL_W] = 1.0f;
        used.insert(vertex);
      }
    }
    claimed.insert(used.begin(), used.end());
  }
}

// For every vertex, copies included, the tangent and binormal lose their normal component and the
// binormal also loses its tangent component before normalizing. Because Normalized leaves tiny
// vectors unchanged, each length is then near 1 or near 0.
void MeshMender::FinishFrames() {
  std::vector<float> &v = *m_pVertices;
  const size_t count = v.size() / kVertexFloats;
  for (size_t i = 0; i < count; ++i) {
    float *r = &v[i * kVertexFloats];
    const V3 n = Read(r + NORMAL);
    V3 t = Read(r + TANGENT), b = Read(r + BINORMAL);
    t = t - n * Dot(n, t);
    b = b - n * Dot(n, b);
    b = b - t * Dot(t, b);
    t = Normalized(t);
    b = Normalized(b);
    const float lt = Length(t), lb = Length(b);
    // When both vectors are usable and not nearly parallel, they are kept. A usable tangent (or
    // two usable but parallel vectors) rebuilds the binormal as normal × tangent. A usable
    // binormal alone rebuilds the tangent as binormal × normal. With neither, the tangent comes
    // from the normal crossed with the x axis when n.y > n.x, and with the y axis otherwise.
    if (lt > 0.001f && lb > 0.001f && Dot(t, b) <= 0.999f) {
      // independent: kept
    } else if ((lt > 0.001f && lb > 0.001f) || (lb <= 0.001f && lt > 0.5f)) {
      b = Cross(n, t);
    } else if (lt <= 0.5f && lb > 0.5f) {
      t = Cross(b, n);
    } else {
      const V3 axis = n.y > n.x ? V3{1, 0, 0} : V3{0, 1, 0};
      t = Normalized(Cross(n, axis));
      b = Cross(n, t);
    }
    Write(r + TANGENT, t);
    Write(r + BINORMAL, b);
    r[BINORMAL_W] = 1.0f;
  }
}

// Always returns true. The pointer members are valid only during the call, so the helper methods
// work only inside Run; remap starts as the identity over the original vertices and grows by one
// entry per copy.
bool MeshMender::Run(std::vector<float> &vertices, std::vector<uint32_t> &indices,
                     std::vector<uint32_t> &remap) {
  m_pVertices = &vertices;
  m_pRemap = &remap;
  m_uOriginalCount = static_cast<uint32_t>(vertices.size() / kVertexFloats);
  remap.resize(m_uOriginalCount);
  for (uint32_t i = 0; i < m_uOriginalCount; ++i) remap[i] = i;
  if (m_bFixCylindricalWrapping) FixCylindricalWrapping(indices);
  CollectTriangles(indices);
  if (m_bComputeNormals)
    for (const auto &position : m_Positions) SmoothNormals(position.first);
  for (const auto &position : m_Positions) {
    SmoothTangents(position.first);
    SmoothBinormals(position.first);
  }
  // Rewritten from m_Triangles, whose corners now point at the split copies.
  indices.clear();
  for (const Triangle &tri : m_Triangles) indices.insert(indices.end(), tri.m_Corners, tri.m_Corners + 3);
  FinishFrames();
  m_pVertices = nullptr;
  m_pRemap = nullptr;
  return true;
}
