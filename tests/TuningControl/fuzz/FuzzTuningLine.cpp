// libFuzzer entry for the tuning-line parser.
#include <cstdio>
#include <cstdlib>

#include "Engine/Utils/Log.h"
#include "LineFuzzBody.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Keep only a few recent log lines: the loader logs on many inputs.
  GlobalLog.SetMaxLines(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string problem = FuzzTuningLines(data, size);
  if (!problem.empty()) {
    fprintf(stderr, "%s\n", problem.c_str());
    abort();
  }
  return 0;
}
