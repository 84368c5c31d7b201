/*
 * Turns one fuzz input into a pack file in in-memory storage, loads it into a fresh scene and
 * returns an empty string when the result holds together, else a text naming the problem. LoadPack
 * gives the item count that bounds the objects, and Load builds them; a failed load must leave the
 * scene empty. CheckScene then checks each indexed object's key, its parent chain up to the root
 * and, for geometry, its vertex and index data. A second Load of the same bytes must add nothing.
 */
#include "LoadPackFuzzBody.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "MemoryStorage.h"

namespace {

std::string CheckScene(Scene &scene) {
  for (const auto &entry : scene.GetObjects()) {
    Object *object = entry.second;
    if (object->GetName() != entry.first) return "object filed under another name: " + entry.first;
    int depth = 0;
    Object *node = object;
    while (node->GetParent()) {
      node = node->GetParent();
      // A chain deeper than 100000 parents is reported as a loop instead of being walked forever.
      if (++depth > 100000) return "parent loop at " + entry.first;
    }
    if (node != scene.GetRoot()) return "object outside the root: " + entry.first;
    if (object->GetType() != Object::TYPE_GEOMETRY) continue;
    GeomObject *geometry = static_cast<GeomObject *>(object);
    for (unsigned int m = 0; m < geometry->GetNumMeshes(); ++m) {
      const Mesh *mesh = geometry->GetMesh(m);
      // Vertex bytes must equal vertex count times stride, and every index must name an existing
      // vertex.
      if (mesh->GetVertexData().size() != static_cast<size_t>(mesh->GetVertexCount()) * mesh->GetStride())
        return "vertex bytes do not match in " + entry.first;
      for (uint16_t index : mesh->GetIndexData())
        if (index >= mesh->GetVertexCount()) return "index out of range in " + entry.first;
    }
  }
  // Reached only when every object has passed the checks above.
  scene.GetRoot()->UpdateTransforms();
  return std::string();
}

}  // namespace

std::string FuzzLoadPack(const uint8_t *data, size_t size, IDirect3DDevice9 *device) {
  // Made once and kept across inputs; each input is stored under the same name, Fuzz.SSS.
  static MemoryStorage *storage = new MemoryStorage;
  storage->Set("Fuzz.SSS", std::string(reinterpret_cast<const char *>(data), size));
  Scene scene(device);
  int total = scene.LoadPack("Fuzz.SSS");
  bool loaded = scene.Load("Fuzz.SSS");
  if (!loaded) return scene.GetObjects().empty() ? std::string() : "a failed load built objects";
  // LoadPack's count bounds the objects: a pack of 5 items may build at most 5.
  if (static_cast<int>(scene.GetObjects().size()) > total) return "more objects than pack items";
  std::string problem = CheckScene(scene);
  // A second load of the same bytes must refuse every object again.
  size_t before = scene.GetObjects().size();
  scene.Load("Fuzz.SSS");
  if (scene.GetObjects().size() != before) return "a second load added objects";
  return problem;
}
