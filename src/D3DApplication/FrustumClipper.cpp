/*
 * Clips an indexed triangle list against the view frustum on the CPU into dynamic vertex and index
 * buffers. The constructor keeps the source vertices, copies the source indices and sizes the
 * output buffers at one and a half times the source counts. Clip builds planes from the world,
 * view and projection transforms, copies every source vertex to the output, passes triangles
 * wholly inside through unchanged and hands the rest to ClipTriangle. ClipTriangle cuts a triangle
 * one plane at a time, with AddCrossing appending interpolated vertices after the copied ones,
 * then fans what remains into new indices. Triangles that do not fit are left out and counted.
 */
#include "Engine/D3DApplication/FrustumClipper.h"

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Two corner lists shared by every instance; each plane pass reads one and writes the other.
uint16_t CFrustumClipper::s_Polygon[2][CFrustumClipper::kPolygonCapacity];

namespace {

// Signed distance in the same order of additions as PlanePointSide.
float PlaneDistance(const D3DXPLANE &plane, const D3DXVECTOR3 &p) {
  return ((plane.a * p.x + plane.b * p.y) + plane.c * p.z) + plane.d;
}

// Indices are 16-bit: no vertex may be written beyond this count.
const int kIndexableVertices = 65536;

}  // namespace

CFrustumClipper::CFrustumClipper(const std::shared_ptr<TVertexBlock> &vertices, const TIndexBlock &indices)
    : m_iIndexCapacity(0),
      m_iVertexCapacity(0),
      m_iSourceVertexCount(0),
      m_iSourceIndexCount(0),
      m_pSourceVertices(vertices),
      m_Layout(),
      m_iStride(0) {
  // A source whose stride cannot hold an x, y, z position is replaced by an empty block, which
  // leaves zero capacity so Clip does nothing.
  if (!vertices || vertices->m_iStride < static_cast<int>(sizeof(D3DXVECTOR3)) ||
      vertices->m_iVertexCount < 0) {
    LogPrintf(GlobalLog, "CFrustumClipper: FAILED to use the source vertices (no position)\n");
    m_pSourceVertices = std::make_shared<TVertexBlock>();
  } else {
    m_iStride = vertices->m_iStride;
    // Never more vertices than the data holds.
    m_iSourceVertexCount = std::min<int>(
        vertices->m_iVertexCount, static_cast<int>(vertices->m_Data.size() / static_cast<size_t>(m_iStride)));
  }
  VertexLayoutFromFVF(&m_Layout, m_pSourceVertices->m_dwFVF);
  // Clamped to 0..stored size: a count of 300 with 240 stored indices uses 240, and a negative
  // count uses 0.
  m_iSourceIndexCount =
      std::max(0, std::min<int>(indices.m_iIndexCount, static_cast<int>(indices.m_Indices.size())));
  m_SourceIndices.assign(indices.m_Indices.begin(), indices.m_Indices.begin() + m_iSourceIndexCount);

  // Room beyond the source is for crossing vertices and the extra indices of cut triangles: 1000
  // source vertices give 1500 slots, 500 of them for crossings.
  m_iVertexCapacity = static_cast<int>(m_iSourceVertexCount * 1.5);
  m_iIndexCapacity = static_cast<int>(m_iSourceIndexCount * 1.5);

  if (m_iVertexCapacity > 0)
    m_pOutputVertices = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
        static_cast<uint32_t>(m_iVertexCapacity * m_iStride), m_pSourceVertices->m_dwFVF, D3DUSAGE_DYNAMIC,
        D3DPOOL_DEFAULT, false, "FrustumClipping");
  if (m_iIndexCapacity > 0)
    m_pOutputIndices = CIndexBufferManager::GetInstance()->CreateManagedBuffer(
        static_cast<uint32_t>(2 * m_iIndexCapacity), D3DFMT_INDEX16, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, false,
        "FrustumClipping");
  // A format the buffers cannot hold leaves the clipper empty.
  if (!m_pOutputVertices || !m_pOutputIndices) m_iVertexCapacity = m_iIndexCapacity = 0;
}

D3DXVECTOR3 CFrustumClipper::PositionOf(int index) const {
  D3DXVECTOR3 position;
  // The position is the first three floats of a vertex, read by memcpy whatever the byte
  // alignment; m_pVertexData is set only while Clip runs.
  std::memcpy(&position.x, m_pVertexData + static_cast<size_t>(index) * m_iStride, sizeof(float) * 3);
  return position;
}

int CFrustumClipper::AddCrossing(int r, int s, float distR, float distS) {
  // Returns -1 when the buffer is full or the next index would not fit in 16 bits; the caller then
  // leaves the triangle out.
  if (m_iVertexWriteCount >= m_iVertexCapacity || m_iVertexWriteCount >= kIndexableVertices) return -1;
  // t is how far from r to s the plane is crossed, |dR| / (|dR| + |dS|) with one division: dR = 2,
  // dS = -6 gives 1 / (1 + 3) = 0.25, and dR = 0 puts the crossing at r.
  float t = distR == 0.0f ? 0.0f : 1.0f / (1.0f + std::fabs(distS / distR));

  uint8_t *data = m_pVertexData;
  uint8_t *out = data + static_cast<size_t>(m_iVertexWriteCount) * m_iStride;
  const uint8_t *from = data + static_cast<size_t>(r) * m_iStride;
  const uint8_t *to = data + static_cast<size_t>(s) * m_iStride;
  // Parts that are not interpolated (colours) are taken from r.
  std::memcpy(out, from, static_cast<size_t>(m_iStride));
  auto lerpFloats = [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      size_t at = static_cast<size_t>(offset) + i * sizeof(float);
      // A field that would run past the stride keeps the value copied from r.
      if (at + sizeof(float) > static_cast<size_t>(m_iStride)) return;
      float a, b;
      std::memcpy(&a, from + at, sizeof(a));
      std::memcpy(&b, to + at, sizeof(b));
      float v = a + (b - a) * t;
      std::memcpy(out + at, &v, sizeof(v));
    }
  };
  lerpFloats(0, 3);
  if (m_Layout.m_bHasNormal) lerpFloats(m_Layout.m_uNormalOffset, 3);
  // Texture coordinates are taken as two floats per set, at most three sets, back to back from the
  // first offset.
  lerpFloats(m_Layout.m_uTexCoordOffset, 2 * std::min<int>(3, m_Layout.m_uTexCoordCount));
  // The new vertex's index is the write count before it is advanced.
  return m_iVertexWriteCount++;
}

bool CFrustumClipper::ClipTriangle(const D3DXPLANE *planes, const uint16_t *triangle) {
  const int firstNewVertex = m_iVertexWriteCount;
  // Rewinding the write count drops any crossings this triangle added, so a left-out triangle
  // leaves no stray vertices.
  auto leaveOut = [&]() {
    m_iVertexWriteCount = firstNewVertex;
    return false;
  };
  uint16_t *in = s_Polygon[0];
  uint16_t *out = s_Polygon[1];
  int count = 3;
  std::copy(triangle, triangle + 3, in);

  // Each pass keeps the corners in front of one plane and adds a crossing wherever an edge changes
  // side; fewer than three corners ends the loop early.
  for (int p = 0; p < FRUSTUM_PLANES && count >= 3; ++p) {
    const D3DXPLANE &plane = planes[p];
    int written = 0;
    for (int i = 0; i < count; ++i) {
      int r = in[i], s = in[(i + 1) % count];
      bool frontR = PlanePointSide(plane, PositionOf(r)) == 1;
      bool frontS = PlanePointSide(plane, PositionOf(s)) == 1;
      // A convex cut adds at most one corner per plane, so the lists never
      // fill; should they, the triangle is left out rather than cut wrongly.
      if (written + 2 > kPolygonCapacity) return leaveOut();
      if (frontR) out[written++] = static_cast<uint16_t>(r);
      if (frontR != frontS) {
        int crossing =
            AddCrossing(r, s, PlaneDistance(plane, PositionOf(r)), PlaneDistance(plane, PositionOf(s)));
        if (crossing < 0) return leaveOut();
        out[written++] = static_cast<uint16_t>(crossing);
      }
    }
    // The list just written becomes the input for the next plane.
    std::swap(in, out);
    count = written;
  }

  if (count < 3) {
    // Nothing left inside: the crossings made on the way are not needed.
    m_iVertexWriteCount = firstNewVertex;
    // A triangle cut away completely returns true, so it is dropped without being counted as
    // skipped.
    return true;
  }
  // Fanning from corner 0 gives count - 2 triangles: a five-corner polygon needs 9 indices.
  int needed = 3 * (count - 2);
  if (m_iOutputIndexCount + needed > m_iIndexCapacity) return leaveOut();
  uint16_t *indices = m_pIndexData;
  for (int i = 1; i + 1 < count; ++i) {
    indices[m_iOutputIndexCount++] = in[0];
    indices[m_iOutputIndexCount++] = in[i];
    indices[m_iOutputIndexCount++] = in[i + 1];
  }
  return true;
}

void CFrustumClipper::Clip(const D3DXMATRIX &world) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  // Combining the world matrix into the planes lets the untransformed source positions be tested
  // directly.
  D3DXMATRIX m = world * *cache->GetTransformSlot(D3DTS_VIEW) * *cache->GetTransformSlot(D3DTS_PROJECTION);
  D3DXPLANE planes[FRUSTUM_PLANES];
  ExtractFrustumPlanes(planes, m);

  m_iOutputIndexCount = 0;
  m_iSkippedTriangles = 0;
  m_iVertexWriteCount = 0;
  // Without buffers the counts stay zero, so nothing is output.
  if (m_iVertexCapacity == 0 || m_iIndexCapacity == 0) return;
  // Source vertices are copied unchanged so original indices stay valid, and crossings are
  // appended after them.
  m_iVertexWriteCount = m_iSourceVertexCount;
  m_pVertexData = static_cast<uint8_t *>(m_pOutputVertices->Lock(true));
  m_pIndexData = static_cast<uint16_t *>(m_pOutputIndices->Lock(true));
  int badTriangles = 0;
  if (m_iSourceVertexCount > 0)
    std::memcpy(m_pVertexData, m_pSourceVertices->m_Data.data(),
                static_cast<size_t>(m_iSourceVertexCount) * m_iStride);

  for (int i = 0; i + 2 < m_iSourceIndexCount; i += 3) {
    const uint16_t *triangle = &m_SourceIndices[i];
    // Triangles naming a vertex past the source count are dropped and logged as one total, not
    // counted as skipped.
    if (triangle[0] >= m_iSourceVertexCount || triangle[1] >= m_iSourceVertexCount ||
        triangle[2] >= m_iSourceVertexCount) {
      ++badTriangles;
      continue;
    }
    bool inside = true;
    // A triangle passes through only if all three corners are on or in front of every plane; any
    // corner outside sends it to ClipTriangle, even if nothing of it ends up visible.
    for (int v = 0; v < 3 && inside; ++v)
      for (int p = 0; p < FRUSTUM_PLANES && inside; ++p)
        inside = PlaneDistance(planes[p], PositionOf(triangle[v])) >= 0.0f;
    if (inside) {
      if (m_iOutputIndexCount + 3 > m_iIndexCapacity) {
        ++m_iSkippedTriangles;
        continue;
      }
      std::copy(triangle, triangle + 3, m_pIndexData + m_iOutputIndexCount);
      m_iOutputIndexCount += 3;
    } else if (!ClipTriangle(planes, triangle)) {
      ++m_iSkippedTriangles;
    }
  }

  // The data pointers are cleared so PositionOf and AddCrossing are used only inside Clip.
  m_pVertexData = nullptr;
  m_pIndexData = nullptr;
  if (badTriangles)
    LogPrintf(GlobalLog, "CFrustumClipper::Clip: %d triangles with indices beyond %d vertices skipped\n",
              badTriangles, m_iSourceVertexCount);
  if (m_iSkippedTriangles)
    LogPrintf(GlobalLog, "CFrustumClipper::Clip: output full, %d triangles skipped\n", m_iSkippedTriangles);
}
