// Leaves lists: read against a small scene; every group holds only geometry
// objects of the scene and is never empty, and a bad pattern is only skipped.
#include <cstdint>
#include <string>
#include <vector>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/LeavesController.h"
#include "FuzzSupport.h"

namespace {

Scene *TestScene() {
  static Scene *scene = [] {
    auto *made = new Scene();
    for (const char *name : {"Fir01", "Fir02", "Birch_leaves01", "Ribbon_a", "Bush01"})
      made->AddObject(new GeomObject(name));
    made->AddObject(new Object("Dummy01"));
    return made;
  }();
  return scene;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The lines as the string-list reader splits them.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\r' || c == '\n')
      lines.emplace_back();
    else
      lines.back() += c;
  }
  Scene *scene = TestScene();
  for (const LeavesGroup &group : ParseLeavesList(scene, lines)) {
    if (group.m_Objects.empty()) FuzzFail("an empty leaves group was kept");
    for (GeomObject *object : group.m_Objects)
      if (scene->GetGeomObject(object->GetName()) != object)
        FuzzFail("a group holds an object not in the scene");
  }
  return 0;
}
