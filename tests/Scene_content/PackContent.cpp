/*
 * Reads a scene pack into its protobuf message and turns a named object's first mesh into
 * world-space triangles. Each object's world matrix is its first frame matrix multiplied by those
 * of its ancestors. Positions are read from the raw vertex bytes at a stride derived from the
 * vertex format, and 16-bit index triples pick the corners.
 */
#include "PackContent.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace PackContent {

bool ReadPack(const std::string &file, ScenePack::Scene *pack) {
  std::ifstream in(std::string(SCENE_PACKS_DIR) + "/" + file, std::ios::binary);
  if (!in) return false;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return pack->ParseFromString(bytes.str());
}

namespace {

D3DXMATRIX FrameMatrix(const ScenePack::ObjectProperties &object) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  // Falls back to identity when there is no frame or its matrix does not hold exactly 16 values.
  if (object.matrixframe_size() > 0 && object.matrixframe(0).matrix().values_size() == 16)
    for (int i = 0; i < 16; ++i) m[i] = object.matrixframe(0).matrix().values(i);
  return m;
}

}  // namespace

// Starts from a 12-byte position and adds the size of each flagged element; bits 8-11 count 8-byte
// coordinate pairs. Example: 0x112 gives 12+12+8 = 32.
size_t Stride(uint32_t fvf) {
  size_t stride = 12;
  if ((fvf & 0x0e) == 0x0c) stride += 16;  // three weights and four bone bytes
  if (fvf & 0x010) stride += 12;
  if (fvf & 0x040) stride += 4;
  stride += 8 * ((fvf >> 8) & 0xf);
  return stride;
}

std::map<std::string, D3DXMATRIX> WorldMatrices(const ScenePack::Scene &pack) {
  std::map<std::string, const ScenePack::ObjectProperties *> objects;
  for (const ScenePack::GeomObject &g : pack.geomobject()) objects[g.object().name()] = &g.object();
  std::map<std::string, D3DXMATRIX> world;
  for (const auto &entry : objects) {
    D3DXMATRIX m = FrameMatrix(*entry.second);
    std::string parent = entry.second->parentname();
    // Multiplies each parent's frame on the right, child first. The walk stops at an empty or
    // unknown parent, or after 64 steps so that a parent cycle ends.
    for (int depth = 0; !parent.empty() && objects.count(parent) && depth < 64; ++depth) {
      const D3DXMATRIX local = FrameMatrix(*objects[parent]);
      D3DXMatrixMultiply(&m, &m, &local);
      parent = objects[parent]->parentname();
    }
    world[entry.first] = m;
  }
  return world;
}

std::vector<Triangle> WorldTriangles(const ScenePack::Scene &pack, const std::string &name) {
  std::vector<Triangle> triangles;
  const std::map<std::string, D3DXMATRIX> world = WorldMatrices(pack);
  for (const ScenePack::GeomObject &g : pack.geomobject()) {
    if (g.object().name() != name || g.meshframe_size() == 0 || g.meshframe(0).mesh_size() == 0) continue;
    const ScenePack::Mesh &mesh = g.meshframe(0).mesh(0);
    const size_t stride = Stride(static_cast<uint32_t>(mesh.vertexformat()));
    const std::string &vertices = mesh.vertices(), &indices = mesh.indices();
    // Counts whole strides only; trailing bytes are ignored.
    const size_t count = vertices.size() / stride;
    auto corner = [&](size_t i) {
      D3DXVECTOR3 local, out;
      std::memcpy(&local, vertices.data() + i * stride, 12);
      D3DXVec3TransformCoord(&out, &local, &world.at(name));
      return out;
    };
    // Six bytes per triangle; a trailing partial triple is skipped.
    for (size_t t = 0; t + 6 <= indices.size(); t += 6) {
      uint16_t i[3];
      std::memcpy(i, indices.data() + t, 6);
      // One index past the vertex count empties the whole result, dropping triangles already
      // gathered.
      if (i[0] >= count || i[1] >= count || i[2] >= count) return {};
      triangles.push_back({{corner(i[0]), corner(i[1]), corner(i[2])}});
    }
  }
  return triangles;
}

// Returns the height of the first triangle in list order whose xy projection holds the point,
// found by barycentric weights. A small tolerance lets points on shared edges hit, and triangles
// seen edge-on from above are skipped.
bool HeightUnder(const std::vector<Triangle> &triangles, float x, float y, float &z) {
  for (const Triangle &t : triangles) {
    const D3DXVECTOR3 &a = t.p[0], &b = t.p[1], &c = t.p[2];
    const float det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (std::fabs(det) < 1e-9f) continue;
    const float u = ((x - a.x) * (c.y - a.y) - (c.x - a.x) * (y - a.y)) / det;
    const float v = ((b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y)) / det;
    if (u < -1e-5f || v < -1e-5f || u + v > 1 + 1e-5f) continue;
    z = a.z + u * (b.z - a.z) + v * (c.z - a.z);
    return true;
  }
  return false;
}

std::array<long, 3> PointKey(const D3DXVECTOR3 &p) {
  // Rounds to thousandths, e.g. (1.2344, 0, -3) gives {1234, 0, -3000}.
  return {std::lround(p.x * 1000), std::lround(p.y * 1000), std::lround(p.z * 1000)};
}

}  // namespace PackContent
