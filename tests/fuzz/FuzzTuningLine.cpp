// The tuning-line parser: whatever loads writes back as text that loads again.
#include <cstdint>

#include "FuzzSupport.h"
#include "LineFuzzBody.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string problem = FuzzTuningLines(data, size);
  if (!problem.empty()) FuzzFail(problem);
  return 0;
}
