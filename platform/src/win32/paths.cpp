/*
 * Finds the user's home folder, the XDG base folders and the program's config, state, cache and
 * autostart folders, and creates the last four when they are missing. HOME is used when it is
 * absolute, and the password database otherwise. An XDG variable is used when it is absolute, and
 * a path under the home otherwise. When FROSTMERE_HOME is set, it overrides all of these and holds
 * config, state, cache and autostart subfolders. PlatformSettleUserDirsEnvironment rewrites the
 * process environment first, so later lookups and libraries see the same home.
 */
#include <platform/paths.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// A variable that is set but empty counts as unset.
std::string EnvOr(const char *name, const std::string &fallback) {
  const char *value = std::getenv(name);
  return (value && *value) ? std::string(value) : fallback;
}

bool IsAbsolute(const std::string &path) { return !path.empty() && path[0] == '/'; }

std::string AccountHome() {
  // sysconf may return -1, so the buffer starts at 4096 bytes and doubles on ERANGE (4096, 8192,
  // …) until it reaches 1 MiB; after that, the lookup gives up with an empty string.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    passwd entry;
    passwd *found = nullptr;
    int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // Empty when the account has no entry, the lookup fails or it has no home field.
    return error == 0 && found && found->pw_dir ? std::string(found->pw_dir) : std::string();
  }
}

// `dir`, made when missing: its path with a trailing '/', or empty when it is
// no folder.
std::string MadeDir(const std::filesystem::path &dir) {
  std::error_code ec;
  // Errors go into ec; the is_directory check alone decides the result, so an existing folder that
  // cannot be created again still counts.
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir, ec)) return std::string();
  std::string result = dir.string();
  // "/home/a/.config/frostmere" becomes "/home/a/.config/frostmere/".
  if (result.empty() || result.back() != '/') result += '/';
  return result;
}

}  // namespace

std::string PlatformGetHomeDir() {
  std::string home = EnvOr("HOME", "");
  // A relative or empty HOME is ignored in favour of the password database.
  if (IsAbsolute(home)) return home;
  home = AccountHome();
  return IsAbsolute(home) ? home : std::string();
}

std::string PlatformGetXdgDir(const char *variable, const char *underHome) {
  std::string dir = EnvOr(variable, "");
  if (IsAbsolute(dir)) return dir;
  // A null underHome means the variable has no fallback under the home.
  if (!underHome) return std::string();
  std::string home = PlatformGetHomeDir();
  if (home.empty()) return std::string();
  // A home of "/home/a" with ".config" gives "/home/a/.config", with no trailing slash.
  if (home.back() != '/') home += '/';
  return home + underHome;
}

void PlatformSettleUserDirsEnvironment() {
  for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                           "XDG_RUNTIME_DIR", "XDG_PICTURES_DIR"}) {
    const char *value = std::getenv(name);
    // The XDG Base Directory rules ignore relative values, so these are removed, and nothing else
    // in the process sees them.
    if (value && !IsAbsolute(value)) unsetenv(name);
  }
  std::string home = PlatformGetHomeDir();
  // With no home at all, the libraries' own files go where FROSTMERE_HOME
  // puts the program's (some of them fail hard without any home).
  const std::string moved = EnvOr("FROSTMERE_HOME", "");
  std::error_code ec;
  // A relative FROSTMERE_HOME is resolved against the current folder before it stands in for HOME.
  if (home.empty() && !moved.empty()) home = std::filesystem::absolute(moved, ec).string();
  // HOME is rewritten only when it differs, for example when it was relative and the password
  // database supplied the path.
  if (!home.empty() && EnvOr("HOME", "") != home) setenv("HOME", home.c_str(), 1);
}

std::string PlatformUserDirsProblem() {
  // A home found either way, or an override, means there is nothing to report.
  if (!EnvOr("FROSTMERE_HOME", "").empty() || !PlatformGetHomeDir().empty()) return std::string();
  return "there is no home folder (HOME is unset or not an absolute path, and the account has none in the "
         "password database): set HOME, or FROSTMERE_HOME to the folder for the settings, the log and the "
         "caches";
}

std::string PlatformGetUserDir(PlatformDir kind) {
  std::string moved = EnvOr("FROSTMERE_HOME", "");
  // Any kind that is not Config or State gets the cache subfolder.
  const char *sub = kind == PlatformDir::Config ? "config" : kind == PlatformDir::State ? "state" : "cache";
  if (!moved.empty()) return MadeDir(std::filesystem::path(moved) / sub);
  std::string base;
  switch (kind) {
    case PlatformDir::Config:
      base = PlatformGetXdgDir("XDG_CONFIG_HOME", ".config");
      break;
    case PlatformDir::State:
      base = PlatformGetXdgDir("XDG_STATE_HOME", ".local/state");
      break;
    case PlatformDir::Cache:
      base = PlatformGetXdgDir("XDG_CACHE_HOME", ".cache");
      break;
  }
  // With XDG_CONFIG_HOME unset and HOME=/home/a, Config gives "/home/a/.config/frostmere/".
  return base.empty() ? std::string() : MadeDir(std::filesystem::path(base) / "frostmere");
}

std::string PlatformGetAutostartDir() {
  std::string moved = EnvOr("FROSTMERE_HOME", "");
  if (!moved.empty()) return MadeDir(std::filesystem::path(moved) / "autostart");
  std::string config = PlatformGetXdgDir("XDG_CONFIG_HOME", ".config");
  // Without the override, autostart sits directly in the XDG config folder, not under frostmere.
  return config.empty() ? std::string() : MadeDir(std::filesystem::path(config) / "autostart");
}
