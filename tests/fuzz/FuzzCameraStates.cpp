// "ControlledCameraStates.bin": a refused file leaves no view, a short one only its whole views;
// every view recalls.
#include <cstdint>

#include "CameraStatesFuzzBody.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string problem = FuzzCameraStates(data, size);
  if (!problem.empty()) FuzzFail(problem);
  return 0;
}
