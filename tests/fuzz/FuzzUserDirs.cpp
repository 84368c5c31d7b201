// The user's "user-dirs.dirs", read for the pictures folder of screenshots.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = FuzzWriteFile("user-dirs.dirs", data, size);
  std::string configDir = path.substr(0, path.rfind('/'));
  std::string home = std::getenv("FROSTMERE_HOME") ? std::getenv("FROSTMERE_HOME") : "";
  // Without FROSTMERE_HOME the pictures folder comes from the file.
  unsetenv("FROSTMERE_HOME");
  unsetenv("XDG_PICTURES_DIR");
  setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
  setenv("HOME", "/nonexistent-home", 1);
  char folder[MAX_PATH] = {0};
  BOOL found = SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, FALSE);
  setenv("FROSTMERE_HOME", home.c_str(), 1);
  if (found && folder[0] != '/') FuzzFail(std::string("a relative pictures folder: ") + folder);
  return 0;
}
