// libFuzzer entry: aborts on an inconsistent free camera.
#include <cstdio>
#include <cstdlib>

#include "CameraStatesFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string problem = FuzzCameraStates(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
