#include "AppTestSupport.h"

#include <platform/paths.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "Engine/Utils/Storage.h"
#include "ListedMemoryStorage.h"
#include "TestSupport.h"

int RunInChild(const std::string &directory, const std::function<int()> &body) {
  std::string log = PlatformGetUserDir(PlatformDir::State) + "Frostmere.log";
  unlink(log.c_str());
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (chdir(directory.c_str()) != 0) _exit(120);
    _exit(body());
  }
  if (pid < 0) return -1000;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1001;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string ReadAppLog() { return ReadWholeFile(PlatformGetUserDir(PlatformDir::State) + "Frostmere.log"); }

::testing::AssertionResult LinesInOrder(const std::string &log, const std::vector<std::string> &lines) {
  size_t from = 0;
  for (const std::string &line : lines) {
    size_t at = log.find(" - " + line + "\n", from);
    if (at == std::string::npos) {
      bool anywhere = log.find(" - " + line + "\n") != std::string::npos;
      return ::testing::AssertionFailure()
             << "\"" << line << "\" " << (anywhere ? "out of order" : "missing");
    }
    from = at + line.size();
  }
  return ::testing::AssertionSuccess();
}

void UseUnitsScriptWithoutUnits() {
  static ListedMemoryStorage *scripts = nullptr;
  if (scripts) return;
  scripts = new ListedMemoryStorage;
  scripts->Put("Units.lua",
               "function lua_Proxy:Init() end\n"
               "function lua_Proxy:Render() end\n"
               "function lua_Proxy:CameraChanged() end\n"
               "function UnitManager:Init() end\n"
               "function UnitManager:Destroy() end\n");
  GetMainStorage()->AddStorage(scripts, true);
}
