// libFuzzer entry: aborts on an inconsistent scene.
#include <cstdio>
#include <cstdlib>

#include "LoadPackFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string problem = FuzzLoadPack(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
