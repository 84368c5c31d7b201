// Scene packs built on a headless device, with the same consistency checks as
// without one.
#include <cstdint>

#include "FuzzSupport.h"
#include "LoadPackFuzzBody.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  FuzzDevice();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string problem = FuzzLoadPack(data, size, FuzzDevice());
  if (!problem.empty()) FuzzFail(problem);
  return 0;
}
