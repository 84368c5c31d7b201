// The session bus as the environment names it, and no bus started where
// there is none.
#include <platform/session_bus.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace {

// A listening socket at `path`, as a session bus daemon leaves it.
int ListenAt(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || listen(fd, 1) != 0)
    return -1;
  return fd;
}

}  // namespace

TEST(SessionBus, TheEnvironmentNamesTheBusAndNoneIsStarted) {
  std::string withBus = MakeTestDir("runtime-bus"), withFile = MakeTestDir("runtime-file"),
              empty = MakeTestDir("runtime-empty");
  int socketFd = ListenAt(withBus + "/bus");
  ASSERT_GE(socketFd, 0);
  WriteWholeFile(withFile + "/bus", "not a socket");
  const struct {
    const char *address;  // DBUS_SESSION_BUS_ADDRESS; null: unset
    std::string runtime;  // XDG_RUNTIME_DIR; empty: unset
    std::string expected;
  } cases[] = {
      {"unix:path=/run/user/1000/bus", "", "unix:path=/run/user/1000/bus"},
      {"unix:path=/somewhere", withBus, "unix:path=/somewhere"},
      {nullptr, withBus, "unix:path=" + withBus + "/bus"},
      {"", withBus, "unix:path=" + withBus + "/bus"},
      {nullptr, withFile, ""},
      {nullptr, empty, ""},
      {nullptr, "", ""},
      // Only an absolute runtime folder counts.
      {nullptr, std::filesystem::relative(withBus).string(), ""},
      {"disabled:", withBus, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.address ? c.address : "(unset)") + " / " + c.runtime);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime.empty() ? nullptr : c.runtime.c_str());
    EXPECT_EQ(PlatformSessionBusAddress(), c.expected);
    EXPECT_EQ(PlatformNoBusAutolaunch(), !c.expected.empty());
    // Without a bus, the libraries are told so: none of them starts one.
    const char *now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (c.expected.empty()) {
      ASSERT_NE(now, nullptr);
      EXPECT_STREQ(now, "disabled:");
    } else {
      EXPECT_EQ(now ? std::string(now) : std::string(), c.address ? std::string(c.address) : std::string());
    }
    EXPECT_EQ(PlatformSessionBusAddress(), c.expected) << "asked again";
  }
  close(socketFd);
}
