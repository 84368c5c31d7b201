// Tangent files: a refused or damaged file leaves the mesh consistent.
#include <cstdint>

#include "TangentFileFuzzBody.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string problem = FuzzTangentFiles(data, size);
  if (!problem.empty()) FuzzFail(problem);
  return 0;
}
