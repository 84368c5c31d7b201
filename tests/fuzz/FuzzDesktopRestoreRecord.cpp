// The records a wallpaper run leaves in the state directory while it draws
// on the root window ("root-window-restore", "root-background-restore"),
// read at the next start; without a display nothing is drawn.
#include <platform/paths.h>
#include <platform/window.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string dir = PlatformGetUserDir(PlatformDir::State);
  if (dir.empty()) return 0;
  for (const char *name : {"root-background-restore", "root-window-restore"}) {
    std::FILE *file = std::fopen((dir + name).c_str(), "wb");
    if (!file) return 0;
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  PlatformRestoreDesktopOfEarlierRun();
  return 0;
}
