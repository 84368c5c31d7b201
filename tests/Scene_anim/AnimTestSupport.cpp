/*
 * Builds the pack records and matrices that the animation tests hand to objects and meshes, and
 * reads their results back. SetClock drives the debug timer that the animation clocks follow.
 * KeyFramedObject and Quad flatten matrices and vertex data into ScenePack messages. MatrixNear
 * compares matrices element by element, and BufferVector pulls three floats straight out of raw
 * vertex bytes.
 */
#include "AnimTestSupport.h"

#include <cstring>

namespace AnimTest {

void SetClock(double seconds) {
  // The mode switch comes before the time, so the time set next goes to the debug clock; the timer
  // takes a float, so the double seconds are narrowed.
  SetDebugTimerMode();
  GetGlobalRealTimer()->SetTime(static_cast<float>(seconds));
}

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

D3DXMATRIX RotationZ(float angle) {
  D3DXMATRIX m;
  D3DXMatrixRotationZ(&m, angle);
  return m;
}

ScenePack::ObjectProperties KeyFramedObject(const std::string &name, const std::vector<int> &times,
                                            const std::vector<D3DXMATRIX> &frames, int rangeStart,
                                            int rangeEnd) {
  ScenePack::ObjectProperties object;
  object.set_name(name);
  for (size_t i = 0; i < times.size(); ++i) {
    ScenePack::MatrixFrame *frame = object.add_matrixframe();
    frame->set_time(times[i]);
    // Element e is row e/4, column e%4, so the sixteen values go in row by row: e = 6 is _23.
    // frames must hold at least as many matrices as times has entries.
    for (int e = 0; e < 16; ++e) frame->mutable_matrix()->add_values(frames[i].m[e / 4][e % 4]);
  }
  object.set_animtimestart(rangeStart);
  object.set_animtimeend(rangeEnd);
  return object;
}

ScenePack::Mesh Quad(const std::vector<D3DXVECTOR3> &positions, const D3DXVECTOR3 &normal,
                     const std::string &material) {
  // One texture coordinate per corner, in the order of positions.
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<float> v;
  // Each vertex is eight floats (position, normal, texture coordinate), 32 bytes; positions must
  // hold at least four entries.
  for (int i = 0; i < 4; ++i)
    v.insert(v.end(), {positions[i].x, positions[i].y, positions[i].z, normal.x, normal.y, normal.z, uv[i][0],
                       uv[i][1]});
  const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
  ScenePack::Mesh mesh;
  mesh.set_materialname(material);
  mesh.set_vertexformat(0x112);
  mesh.set_numvertices(4);
  // The byte count is the float count times 4: 4 vertices × 8 floats × 4 = 128 bytes.
  mesh.set_vertices(std::string(reinterpret_cast<const char *>(v.data()), v.size() * 4));
  mesh.set_numindices(6);
  // Two triangles, 0-1-2 and 0-2-3, at 2 bytes per index: 12 bytes.
  mesh.set_indices(std::string(reinterpret_cast<const char *>(indices.data()), indices.size() * 2));
  return mesh;
}

::testing::AssertionResult MatrixNear(const D3DXMATRIX &actual, const D3DXMATRIX &expected, float tolerance) {
  for (int e = 0; e < 16; ++e) {
    const float a = actual.m[e / 4][e % 4], b = expected.m[e / 4][e % 4];
    // Written as a negated <=, so a NaN difference also fails.
    if (!(std::fabs(a - b) <= tolerance))
      return ::testing::AssertionFailure()
             << "element _" << (e / 4 + 1) << (e % 4 + 1) << " is " << a << ", expected " << b;
  }
  return ::testing::AssertionSuccess();
}

D3DXVECTOR3 BufferVector(const void *bytes, unsigned int stride, unsigned int i, unsigned int offset) {
  D3DXVECTOR3 v;
  // The address is i × stride + offset. i is widened to size_t before the multiply, so the product
  // is not limited to unsigned int.
  std::memcpy(&v, static_cast<const uint8_t *>(bytes) + static_cast<size_t>(i) * stride + offset, sizeof(v));
  return v;
}

}  // namespace AnimTest
