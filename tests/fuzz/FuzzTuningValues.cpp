// A whole values.txt in each load mode, then the tree written back as text.
#include <cstdint>
#include <cstdio>

#include "Engine/Utils/TuningControl.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string path = FuzzWriteFile("values.txt", data + 1, size - 1);
  TuningControl tuning;
  tuning.LoadValuesFile(path, data[0] % 3);
  if (FILE *sink = std::fopen("/dev/null", "w")) {
    tuning.GetRoot().WriteLines(sink, std::string());
    tuning.GetRoot().WriteOpenState(sink, std::string());
    std::fclose(sink);
  }
  return 0;
}
