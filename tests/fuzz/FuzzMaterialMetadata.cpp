// Material metadata JSON, read the way a pack's material record brings it.
#include <nlohmann/json.hpp>

#include <cstdint>

#include "Engine/Scene/Material.h"
#include "FuzzSupport.h"
#include "Scene.pb.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ScenePack::Material record;
  record.set_name("Fuzz");
  record.set_metadata(std::string(reinterpret_cast<const char *>(data), size));
  Material material(record, TTextureImageIndex(), nullptr);
  material.GetMetadata().dump();
  return 0;
}
