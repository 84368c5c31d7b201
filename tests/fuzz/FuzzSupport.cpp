/*
 * Gives the fuzz targets a per-process home and input files. FuzzSetUp points FROSTMERE_HOME at a
 * new /tmp directory unless a non-empty one is set, then records the platform cache directory
 * where FuzzWriteFile stores each input under its name. FuzzFail prints and aborts.
 */
#include "FuzzSupport.h"

#include <platform/paths.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Engine/Utils/Log.h"

namespace {

std::string g_dir;
std::string g_madeHome;

void RemoveMadeHome() {
  std::error_code error;
  std::filesystem::remove_all(g_madeHome, error);
}

}  // namespace

void FuzzSetUp() {
  const char *home = std::getenv("FROSTMERE_HOME");
  if (!home || !*home) {
    char pattern[] = "/tmp/frostmere-fuzz-XXXXXX";
    if (mkdtemp(pattern)) {
      setenv("FROSTMERE_HOME", pattern, 1);
      g_madeHome = pattern;
      // Only a directory this process made is removed at exit; a caller's home is left alone.
      std::atexit(RemoveMadeHome);
    }
  }
  g_dir = PlatformGetUserDir(PlatformDir::Cache);
  // The loaders log on most inputs: keep only a few recent lines.
  GlobalLog.SetMaxLines(0);
}

std::string FuzzWriteFile(const char *name, const uint8_t *data, size_t size) {
  // A target without an Initialize hook still gets its directory on the first write.
  if (g_dir.empty()) FuzzSetUp();
  std::string path = g_dir + name;
  // If the file cannot be opened, the path is still returned.
  if (FILE *file = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  return path;
}

void FuzzFail(const std::string &problem) {
  std::fprintf(stderr, "%s\n", problem.c_str());
  std::abort();
}
