// The registry file and the settings tree on it: the bytes become the user
// hive, every key is walked, the settings tree is read from it, copied and
// written back, and one value is written.
#include <windows.h>

#include <platform/paths.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Engine/Utils/Node.h"
#include "FuzzSupport.h"

namespace {

// Visits every key and value below `key`, `depth` levels down at most.
void Walk(HKEY key, int depth) {
  if (depth <= 0) return;
  char name[512];
  for (DWORD i = 0; i < 64; ++i) {
    DWORD nameSize = sizeof(name), type = 0, dataSize = 0;
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &dataSize) != ERROR_SUCCESS) break;
  }
  for (DWORD i = 0; i < 64 && RegEnumKeyA(key, i, name, sizeof(name)) == ERROR_SUCCESS; ++i) {
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    Walk(sub, depth - 1);
    RegCloseKey(sub);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string dir = PlatformGetUserDir(PlatformDir::Config);
  if (dir.empty()) return 0;
  std::string hive = dir + "HKCU.reg";
  if (FILE *file = std::fopen(hive.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  Walk(HKEY_CURRENT_USER, 8);
  Node settings;
  settings.LoadFromRegistry(HKEY_CURRENT_USER, "Software");
  Node copy(settings);
  copy.SaveToRegistry(HKEY_CURRENT_USER, "Fuzz");
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(key, "Value", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 1);
    RegCloseKey(key);
  }
  // Damaged files are set aside, one per input: keep the directory small.
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(dir, error))
    if (entry.path().filename().string().find(".broken-") != std::string::npos)
      std::filesystem::remove(entry.path(), error);
  return 0;
}
