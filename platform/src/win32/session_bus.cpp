/*
 * Returns the session bus address from the environment, or from a socket named "bus" in the
 * runtime directory. When neither exists, PlatformNoBusAutolaunch can set the environment to an
 * address that no library uses.
 */
#include <platform/paths.h>
#include <platform/session_bus.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

// An address no library can connect to and none starts a bus for.
const char kNoBus[] = "disabled:";

}  // namespace

std::string PlatformSessionBusAddress() {
  const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The address that PlatformNoBusAutolaunch sets counts as no bus, so calling
  // PlatformNoBusAutolaunch a second time still returns false.
  if (address && *address) return std::strcmp(address, kNoBus) == 0 ? std::string() : std::string(address);
  const std::string runtime = PlatformGetXdgDir("XDG_RUNTIME_DIR", nullptr);
  if (runtime.empty()) return std::string();
  std::string socket = runtime + "/bus";
  struct stat info;
  if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::string();
  return "unix:path=" + socket;
}

bool PlatformNoBusAutolaunch() {
  if (!PlatformSessionBusAddress().empty()) return true;
  setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 1);
  return false;
}
