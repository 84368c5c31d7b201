#pragma once
// Geometry for the shadow and glow tests: flat quads and boxes as pack
// messages, in format 0x112.
#include <d3dx9.h>

#include <string>
#include <vector>

#include "Engine/Scene/ScenePack.h"
#include "PackBuilder.h"

namespace ShadowTest {

struct TVertex {
  float x, y, z, nx, ny, nz, u, v;
};

inline void AddMesh(ScenePack::GeomObject &object, const std::string &material,
                    const std::vector<TVertex> &vertices, const std::vector<uint16_t> &indices) {
  ScenePack::MeshFrame *frame =
      object.meshframe_size() ? object.mutable_meshframe(0) : object.add_meshframe();
  frame->set_time(0);
  ScenePack::Mesh *mesh = frame->add_mesh();
  mesh->set_materialname(material);
  mesh->set_vertexformat(0x112);
  mesh->set_numvertices(static_cast<int>(vertices.size()));
  mesh->set_vertices(
      std::string(reinterpret_cast<const char *>(vertices.data()), vertices.size() * sizeof(TVertex)));
  mesh->set_numindices(static_cast<int>(indices.size()));
  mesh->set_indices(
      std::string(reinterpret_cast<const char *>(indices.data()), indices.size() * sizeof(uint16_t)));
}

// A square of side `size` in the XY plane facing +Z, centred on the origin.
inline ScenePack::GeomObject Quad(const std::string &name, float size, const D3DXVECTOR3 &at,
                                  const std::string &material = "Unknown 01") {
  ScenePack::GeomObject object;
  object.mutable_object()->set_name(name);
  PackBuilder::SetTranslation(object.mutable_object(), at.x, at.y, at.z);
  const float h = size * 0.5f;
  AddMesh(object, material,
          {{-h, -h, 0, 0, 0, 1, 0, 1},
           {h, -h, 0, 0, 0, 1, 1, 1},
           {h, h, 0, 0, 0, 1, 1, 0},
           {-h, h, 0, 0, 0, 1, 0, 0}},
          {0, 1, 2, 0, 2, 3});
  return object;
}

// An axis-aligned box of the given half sizes around the object's origin,
// every face wound so that (P1 - P0) x (P2 - P0) points into the box. With
// `sides` false only the top and bottom faces are made.
inline void AddBoxMesh(ScenePack::GeomObject &object, const D3DXVECTOR3 &half, bool sides = true,
                       const std::string &material = "Unknown 01") {
  std::vector<TVertex> vertices;
  std::vector<uint16_t> indices;
  const D3DXVECTOR3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int axis = 0; axis < 3; ++axis) {
    if (!sides && axis < 2) continue;
    for (float sign : {1.0f, -1.0f}) {
      const D3DXVECTOR3 n = axes[axis] * sign;
      const D3DXVECTOR3 s = axes[(axis + 1) % 3], t = axes[(axis + 2) % 3];
      const float hn = (&half.x)[axis], hs = (&half.x)[(axis + 1) % 3], ht = (&half.x)[(axis + 2) % 3];
      D3DXVECTOR3 c[4] = {n * hn - s * hs - t * ht, n * hn + s * hs - t * ht, n * hn + s * hs + t * ht,
                          n * hn - s * hs + t * ht};
      D3DXVECTOR3 e1 = c[1] - c[0], e2 = c[2] - c[0], cross;
      D3DXVec3Cross(&cross, &e1, &e2);
      if (D3DXVec3Dot(&cross, &n) > 0) std::swap(c[1], c[3]);
      const uint16_t base = static_cast<uint16_t>(vertices.size());
      for (const D3DXVECTOR3 &p : c) vertices.push_back({p.x, p.y, p.z, n.x, n.y, n.z, 0, 0});
      for (uint16_t i : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(base + i));
    }
  }
  AddMesh(object, material, vertices, indices);
}

inline ScenePack::GeomObject Box(const std::string &name, const D3DXVECTOR3 &at, const D3DXVECTOR3 &half,
                                 bool sides = true) {
  ScenePack::GeomObject object;
  object.mutable_object()->set_name(name);
  PackBuilder::SetTranslation(object.mutable_object(), at.x, at.y, at.z);
  AddBoxMesh(object, half, sides);
  return object;
}

}  // namespace ShadowTest
