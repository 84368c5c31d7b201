// libFuzzer entry: aborts on an inconsistent mesh.
#include <cstdio>
#include <cstdlib>

#include "TangentFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string problem = FuzzTangentFiles(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
