// A unit script: started by the unit controller over a small scene, stepped
// for a few frames, told of a tuning change and a camera change, and closed.
// Its errors are listed against its own text.
#include <cstdint>
#include <string>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/LuaUtils.h"
#include "Engine/Units/UnitController.h"
#include "Engine/Utils/Storage.h"
#include "Engine/Utils/TuningControl.h"
#include "FuzzSupport.h"
#include "ListedMemoryStorage.h"

namespace {

ListedMemoryStorage g_Files;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  // A runaway script ends in well under a second here.
  SetLuaLimits(2000000, 64u << 20, 0.25);
  g_Files.Put("UnitUtil.lua", "Vector = {} Vector.__index = Vector\n");
  GetMainStorage()->AddStorage(&g_Files, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string script(reinterpret_cast<const char *>(data), size);
  g_Files.Put("Units.lua", script);
  Scene scene;
  scene.AddObject(new Object("Door01"));
  scene.AddObject(new GeomObject("Box01"));
  TuningControl tuning;
  {
    UnitController controller;
    controller.AddScene("UnitScene", &scene);
    controller.DisableSurface();
    controller.Init(&scene, &tuning, "Units.lua", "UnitSurface.bin");
    for (int frame = 0; frame < 3; ++frame) controller.Update();
    controller.OnValueChanged("LuaVariables.Speed");
    controller.OnCameraChanged();
  }
  UnitController::PrintLuaError("Units.lua", script, "Units.lua:3: fuzz");
  return 0;
}
