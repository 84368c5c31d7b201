/*
 * Builds scene packs for tests. Helpers add white materials; geometry objects carrying a
 * one-triangle mesh or a shuffled grid; a point light; and a camera. Objects, lights and cameras
 * get a translation in matrix frame 0. Mesh helpers reuse an object's first mesh frame, so
 * repeated calls gather meshes in that one frame at time 0. Vertex and index data are raw
 * native-order bytes, and Bytes serializes the whole pack for a storage.
 */
#include "PackBuilder.h"

#include <algorithm>
#include <random>

namespace PackBuilder {

void SetColor(ScenePack::Color *color, float r, float g, float b, float a) {
  color->set_r(r), color->set_g(g), color->set_b(b), color->set_a(a);
}

void SetTranslation(ScenePack::ObjectProperties *object, float x, float y, float z) {
  // Frame 0 is reused and its values cleared, so a second call replaces the translation instead of
  // adding sixteen more values.
  ScenePack::MatrixFrame *frame =
      object->matrixframe_size() ? object->mutable_matrixframe(0) : object->add_matrixframe();
  frame->set_time(0);
  ScenePack::Matrix *matrix = frame->mutable_matrix();
  matrix->clear_values();
  // The values are stored in row order, so the translation lands in the fourth row.
  const float values[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
  for (float v : values) matrix->add_values(v);
}

ScenePack::Material *AddMaterial(ScenePack::Scene &pack, const std::string &name) {
  ScenePack::Material *material = pack.add_material();
  material->set_name(name);
  // Diffuse and ambient are white, specular and emissive black, with alpha 1 throughout.
  SetColor(material->mutable_diffuse(), 1, 1, 1, 1);
  SetColor(material->mutable_ambient(), 1, 1, 1, 1);
  SetColor(material->mutable_specular(), 0, 0, 0, 1);
  SetColor(material->mutable_emissive(), 0, 0, 0, 1);
  material->set_power(1);
  material->set_twosided(false);
  return material;
}

ScenePack::GeomObject *AddGeom(ScenePack::Scene &pack, const std::string &name, const std::string &parent,
                               const char *material) {
  ScenePack::GeomObject *object = pack.add_geomobject();
  object->mutable_object()->set_name(name);
  // An empty parent name leaves the field unset.
  if (!parent.empty()) object->mutable_object()->set_parentname(parent);
  // Every geometry object built here starts at (1, 2, 3).
  SetTranslation(object->mutable_object(), 1, 2, 3);
  // A null material leaves the object with no mesh frame at all.
  if (material) AddTriangle(object, material);
  return object;
}

ScenePack::Mesh *AddTriangle(ScenePack::GeomObject *object, const std::string &material) {
  ScenePack::MeshFrame *frame =
      object->meshframe_size() ? object->mutable_meshframe(0) : object->add_meshframe();
  frame->set_time(0);
  ScenePack::Mesh *mesh = frame->add_mesh();
  mesh->set_materialname(material);
  mesh->set_vertexformat(0x112);
  mesh->set_numvertices(3);
  std::string vertices;
  // Each vertex has eight floats: its position, the triple (0, 0, 1), and a pair equal to the
  // corner's x and y. Three vertices make 96 bytes.
  const float data[3][8] = {{0, 0, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 1, 1, 0}, {0, 1, 0, 0, 0, 1, 0, 1}};
  vertices.append(reinterpret_cast<const char *>(data), sizeof(data));
  mesh->set_vertices(vertices);
  mesh->set_numindices(3);
  // The indices are byte pairs with the low byte first, which read as 16-bit indices 0, 1 and 2 on
  // a little-endian machine.
  const unsigned char indices[6] = {0, 0, 1, 0, 2, 0};
  mesh->set_indices(std::string(reinterpret_cast<const char *>(indices), sizeof(indices)));
  return mesh;
}

ScenePack::Light *AddLight(ScenePack::Scene &pack, const std::string &name) {
  ScenePack::Light *light = pack.add_light();
  light->mutable_object()->set_name(name);
  SetTranslation(light->mutable_object(), 0, 0, 10);
  light->set_type(ScenePack::Light::POINT);
  SetColor(light->mutable_diffuse(), 1, 1, 1, 1);
  SetColor(light->mutable_specular(), 1, 1, 1, 1);
  SetColor(light->mutable_ambient(), 0, 0, 0, 1);
  light->set_range(50);
  return light;
}

ScenePack::Camera *AddCamera(ScenePack::Scene &pack, const std::string &name) {
  ScenePack::Camera *camera = pack.add_camera();
  camera->mutable_object()->set_name(name);
  SetTranslation(camera->mutable_object(), 0, -10, 2);
  // Entries 0, 5, 10 and 15 are the diagonal, so the projection is identity.
  for (int i = 0; i < 16; ++i) camera->mutable_projectionmatrix()->add_values(i % 5 == 0 ? 1.0f : 0.0f);
  return camera;
}

std::string Bytes(const ScenePack::Scene &pack) {
  std::string bytes;
  // SerializePartialToString writes the message even when required fields are unset, so packs with
  // gaps still produce bytes.
  pack.SerializePartialToString(&bytes);
  return bytes;
}

ScenePack::Mesh *AddShuffledGrid(ScenePack::GeomObject *object, unsigned int n, unsigned int seed) {
  ScenePack::MeshFrame *frame =
      object->meshframe_size() ? object->mutable_meshframe(0) : object->add_meshframe();
  frame->set_time(0);
  ScenePack::Mesh *mesh = frame->add_mesh();
  mesh->set_materialname("Paint 01");
  mesh->set_vertexformat(0x112);
  // A grid of n × n cells has (n + 1)² vertices and 2n² triangles; for n = 12 that is 169 vertices
  // and 288 triangles.
  const unsigned int vertices = (n + 1) * (n + 1);
  std::vector<float> data;
  for (unsigned int v = 0; v < vertices; ++v) {
    const float x = static_cast<float>(v % (n + 1)), y = static_cast<float>(v / (n + 1));
    // Vertex v sits at x = v mod (n + 1) and y = v / (n + 1), and its last two floats repeat x and
    // y.
    data.insert(data.end(), {x, y, 0, 0, 0, 1, x, y});
  }
  mesh->set_numvertices(static_cast<int>(vertices));
  mesh->set_vertices(std::string(reinterpret_cast<const char *>(data.data()), data.size() * sizeof(float)));
  std::vector<std::vector<uint16_t>> quads;
  for (unsigned int y = 0; y < n; ++y)
    for (unsigned int x = 0; x < n; ++x) {
      // Each cell splits into two triangles. For n = 2 at cell (0, 0): a = 0, b = 1, c = 3 and d =
      // 4, giving faces 0, 1, 3 and 1, 4, 3.
      const uint16_t a = static_cast<uint16_t>(y * (n + 1) + x), b = static_cast<uint16_t>(a + 1);
      const uint16_t c = static_cast<uint16_t>(a + n + 1), d = static_cast<uint16_t>(c + 1);
      quads.push_back({a, b, c});
      quads.push_back({b, d, c});
    }
  // A fixed seed gives the same face order on every run with the same standard library; different
  // seeds give the grids different orders.
  std::shuffle(quads.begin(), quads.end(), std::mt19937(seed));
  std::vector<uint16_t> indices;
  for (const std::vector<uint16_t> &face : quads) indices.insert(indices.end(), face.begin(), face.end());
  mesh->set_numindices(static_cast<int>(indices.size()));
  // Each index takes two bytes, so the largest vertex index, (n + 1)² - 1, has to fit in 16 bits.
  mesh->set_indices(std::string(reinterpret_cast<const char *>(indices.data()), indices.size() * 2));
  return mesh;
}

}  // namespace PackBuilder
