// The loading screen on a real headless device: the scene's progress steps
// are counted and drawn, and the run goes on to its frames.
#include <gtest/gtest.h>

#include <platform/paths.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ShellTestApp.h"
#include "TestSupport.h"

namespace {

class CLoadingApp : public CShellTestApp {
 public:
  using CShellTestApp::CShellTestApp;
  bool LoadScene() override {
    m_nLoadingTotal = 40;
    for (int i = 0; i < 40; ++i) OnLoadingProgress(i, 40);
    m_nProgressAfterLoad = m_nLoadingProgress;
    return true;
  }
  unsigned m_nProgressAfterLoad = 0;
  unsigned LastPercent() const { return m_uLastPercent; }
};

// Runs in a forked child: 0 when every check held.
int RunLoadingApp(const std::string &dir) {
  if (chdir(dir.c_str()) != 0) return 10;
  CLoadingApp app("\"/usr/bin/frostmere\" /TESTINGMODE=1,0,1");
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  if (app.m_nProgressAfterLoad != 40) return 12;
  if (app.LastPercent() != 100) return 13;
  if (app.Run() != 0) return 14;
  app.DestroyWindowAndDevice();
  return 0;
}

}  // namespace

TEST(ShellLoadingScreen, StepsAreCountedAndTheRunGoesOn) {
  std::string dir = MakeTestDir("loading");
  std::string log = PlatformGetUserDir(PlatformDir::State) + "Frostmere.log";
  unlink(log.c_str());
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    _exit(RunLoadingApp(dir));
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string text = ReadWholeFile(log);
  EXPECT_EQ(text.find("Loading index:"), std::string::npos) << "every step was counted";
  EXPECT_EQ(text.find("DrawLoadingScreen FAILED"), std::string::npos);
  EXPECT_FALSE(ReadWholeFile(dir + "/Frostmere01.jpg").empty());
}
