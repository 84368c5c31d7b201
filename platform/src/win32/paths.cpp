#include <platform/paths.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

std::string EnvOr(const char *name, const std::string &fallback) {
  const char *value = std::getenv(name);
  return (value && *value) ? std::string(value) : fallback;
}

}  // namespace

std::string PlatformGetUserDir(PlatformDir kind) {
  std::filesystem::path dir;
  std::string moved = EnvOr("FROSTMERE_HOME", "");
  const char *sub = kind == PlatformDir::Config ? "config" : kind == PlatformDir::State ? "state" : "cache";
  if (!moved.empty()) {
    dir = std::filesystem::path(moved) / sub;
  } else {
    std::string home = EnvOr("HOME", "/tmp");
    std::string base;
    switch (kind) {
      case PlatformDir::Config: base = EnvOr("XDG_CONFIG_HOME", home + "/.config"); break;
      case PlatformDir::State: base = EnvOr("XDG_STATE_HOME", home + "/.local/state"); break;
      case PlatformDir::Cache: base = EnvOr("XDG_CACHE_HOME", home + "/.cache"); break;
    }
    dir = std::filesystem::path(base) / "frostmere";
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir, ec)) return std::string();
  std::string result = dir.string();
  if (result.empty() || result.back() != '/') result += '/';
  return result;
}

std::string PlatformGetAutostartDir() {
  std::string moved = EnvOr("FROSTMERE_HOME", "");
  std::filesystem::path dir;
  if (!moved.empty())
    dir = std::filesystem::path(moved) / "autostart";
  else
    dir = std::filesystem::path(EnvOr("XDG_CONFIG_HOME", EnvOr("HOME", "/tmp") + "/.config")) / "autostart";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir, ec)) return std::string();
  std::string result = dir.string();
  if (result.back() != '/') result += '/';
  return result;
}
