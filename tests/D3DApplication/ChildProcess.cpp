/*
 * Runs one named test in a forked copy of the test executable. StartChild forks, changes the child
 * into the given directory, passes the mode, the parent's home and the headless choice through
 * environment variables, and execs /proc/self/exe filtered to ChildProcess.<mode>. In the child,
 * IsChild recognises the mode, restores the home and forces headless. The parent collects the
 * result with WaitForChild.
 */
#include "ChildProcess.h"

#include <platform/d3d9_test.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "TestSupport.h"

namespace {

const char kChildMode[] = "FROSTMERE_D3DAPP_CHILD";
const char kParentHome[] = "FROSTMERE_D3DAPP_PARENT_HOME";

}  // namespace

pid_t StartChild(const std::string &mode, const std::string &directory, bool headless) {
  std::string filter = "--gtest_filter=ChildProcess." + mode;
  const char *home = std::getenv("FROSTMERE_HOME");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    setenv(kChildMode, mode.c_str(), 1);
    setenv(kParentHome, home ? home : "", 1);
    setenv("FROSTMERE_HEADLESS", headless ? "1" : "0", 1);
    char *argv[] = {const_cast<char *>("test_D3DApplication"), filter.data(), nullptr};
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  return pid;
}

int WaitForChild(pid_t pid, int timeoutMs) {
  int status = 0;
  if (!WaitOrKill(pid, std::chrono::milliseconds(timeoutMs), status)) return -1000;
  // Returns -1000 on timeout, the exit code for a normal exit, or the negated signal number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

bool IsChild(const char *mode) {
  const char *wanted = std::getenv(kChildMode);
  if (!wanted || std::string(wanted) != mode) return false;
  setenv("FROSTMERE_HOME", std::getenv(kParentHome), 1);
  PlatformD3D9ForceHeadless(true);
  return true;
}
