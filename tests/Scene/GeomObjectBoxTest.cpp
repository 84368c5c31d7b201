// The object-space box a geometry object takes from its pack meshes.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/ScenePack.h"

namespace {

// A triangle in format 0x002 (position only) with the given corners.
void AddTriangle(ScenePack::MeshFrame *frame, const std::vector<float> &corners) {
  // The corners vector holds nine floats, x, y and z for each of the three vertices these indices
  // name.
  const std::vector<uint16_t> indices = {0, 1, 2};
  ScenePack::Mesh *mesh = frame->add_mesh();
  mesh->set_materialname("Paint 01");
  mesh->set_vertexformat(0x002);
  mesh->set_numvertices(3);
  // The floats are copied as raw native bytes, so nine corners give 36 bytes, three 12-byte
  // positions.
  mesh->set_vertices(
      std::string(reinterpret_cast<const char *>(corners.data()), corners.size() * sizeof(float)));
  mesh->set_numindices(3);
  mesh->set_indices(
      std::string(reinterpret_cast<const char *>(indices.data()), indices.size() * sizeof(uint16_t)));
}

TEST(GeomObjectBox, SpansEveryMeshOrStaysEmptyWithoutOne) {
  struct Case {
    const char *name;
    std::vector<std::vector<float>> meshes;  // one frame of these triangles; none: no frame
    D3DXVECTOR3 min, max;
  };
  // Pair01's box is traced over both triangles: the smallest x is -3, y 0 and z 0, and the largest
  // x is 1, y 2 and z 4. Empty01 expects an inverted box from FLT_MAX to -FLT_MAX.
  const Case cases[] = {
      {"Empty01", {}, D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX), D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX)},
      {"Pair01",
       {{0, 0, 0, 1, 0, 0, 0, 2, 0}, {-3, 1, 1, 0, 1, 4, 0, 0.5f, 1}},
       D3DXVECTOR3(-3, 0, 0),
       D3DXVECTOR3(1, 2, 4)},
  };
  for (const Case &c : cases) {
    ScenePack::GeomObject message;
    message.mutable_object()->set_name(c.name);
    if (!c.meshes.empty()) {
      ScenePack::MeshFrame *frame = message.add_meshframe();
      frame->set_time(0);
      for (const std::vector<float> &corners : c.meshes) AddTriangle(frame, corners);
    }
    GeomObject object(message, nullptr);
    // ASSERT_EQ returns from the whole test, so a wrong mesh count skips the remaining cases too.
    ASSERT_EQ(object.GetNumMeshes(), c.meshes.size()) << c.name;
    EXPECT_EQ(object.GetLocalBoxMin(), c.min) << c.name;
    EXPECT_EQ(object.GetLocalBoxMax(), c.max) << c.name;
  }
}

}  // namespace
