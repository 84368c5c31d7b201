// Scene packs with no device: parsed and built into a scene that is checked
// for consistency.
#include <cstdint>

#include "FuzzSupport.h"
#include "LoadPackFuzzBody.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string problem = FuzzLoadPack(data, size);
  if (!problem.empty()) FuzzFail(problem);
  return 0;
}
