/*
 * Builds pack messages for small test scenes in memory. AddQuad appends one fixed four-vertex,
 * six-index mesh to an object's first mesh frame. MakeGeom names and places an object and gives it
 * that many quads of one material. MakeLight fills a white light with black ambient.
 */
#include "SceneTestSupport.h"

#include "PackBuilder.h"

namespace SceneTest {

ScenePack::Mesh *AddQuad(ScenePack::GeomObject &object, const std::string &material) {
  // Reusing frame 0 keeps every quad of one object in a single frame at time 0; only the first
  // call adds the frame.
  ScenePack::MeshFrame *frame =
      object.meshframe_size() ? object.mutable_meshframe(0) : object.add_meshframe();
  frame->set_time(0);
  ScenePack::Mesh *mesh = frame->add_mesh();
  mesh->set_materialname(material);
  mesh->set_vertexformat(0x112);
  mesh->set_numvertices(4);
  // Eight floats per vertex; the first two put the corners at plus or minus 0.5, and the third
  // keeps z at 0.
  const float data[4][8] = {{-0.5f, -0.5f, 0, 0, 0, 1, 0, 1},
                            {0.5f, -0.5f, 0, 0, 0, 1, 1, 1},
                            {0.5f, 0.5f, 0, 0, 0, 1, 1, 0},
                            {-0.5f, 0.5f, 0, 0, 0, 1, 0, 0}};
  mesh->set_vertices(std::string(reinterpret_cast<const char *>(data), sizeof(data)));
  mesh->set_numindices(6);
  // Six indices are held in 12 bytes, so each index takes two bytes.
  const unsigned char indices[12] = {0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 3, 0};
  mesh->set_indices(std::string(reinterpret_cast<const char *>(indices), sizeof(indices)));
  return mesh;
}

ScenePack::GeomObject MakeGeom(const std::string &name, float x, float y, float z, int meshes,
                               const std::string &material) {
  ScenePack::GeomObject object;
  object.mutable_object()->set_name(name);
  PackBuilder::SetTranslation(object.mutable_object(), x, y, z);
  for (int i = 0; i < meshes; ++i) AddQuad(object, material);
  return object;
}

ScenePack::Light MakeLight(const std::string &name, ScenePack::Light::Type type, float x, float y, float z,
                           float range) {
  ScenePack::Light light;
  light.mutable_object()->set_name(name);
  PackBuilder::SetTranslation(light.mutable_object(), x, y, z);
  light.set_type(type);
  PackBuilder::SetColor(light.mutable_diffuse(), 1, 1, 1, 1);
  PackBuilder::SetColor(light.mutable_specular(), 1, 1, 1, 1);
  PackBuilder::SetColor(light.mutable_ambient(), 0, 0, 0, 1);
  // Directional lights get no range or attenuation; the others get the given range and constant
  // attenuation 1.
  if (type != ScenePack::Light::DIRECTIONAL) {
    light.set_range(range);
    light.set_attenconst(1.0f);
  }
  return light;
}

}  // namespace SceneTest
