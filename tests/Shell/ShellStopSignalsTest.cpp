// Stop signals (a session's logout, Ctrl+C, a closed terminal) end the
// full-screen saver and the testing mode through their shutdown: the log has
// its last lines, and the single-instance objects are gone.
#include <gtest/gtest.h>

#include <platform/paths.h>
#include <signal.h>

#include <set>
#include <string>
#include <vector>

#include "ProgramChild.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#ifdef FROSTMERE_PROGRAM

namespace {

const struct {
  int number;
  const char *name;
} kSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

std::string ObjectsDir() { return PlatformGetUserDir(PlatformDir::State) + "objects"; }

// The end of the normal shutdown, after the stop line.
void ExpectShutdownAfterStop(const std::string &text, const char *signal) {
  size_t stop = text.find(std::string("Stop signal received (") + signal + ")\n");
  ASSERT_NE(stop, std::string::npos) << text;
  EXPECT_NE(text.find("Average FPS:", stop), std::string::npos) << text.substr(stop);
  EXPECT_NE(text.find("Deleting resources completed\n", stop), std::string::npos) << text.substr(stop);
  EXPECT_TRUE(text.size() > 13 && text.compare(text.size() - 13, 13, "FinalCleanup\n") == 0)
      << text.substr(stop);
}

void ExpectNoObjectLeft(const std::set<std::string> &before) {
  for (const std::string &name : FilesIn(ObjectsDir()))
    EXPECT_TRUE(before.count(name)) << "left behind: " << ObjectsDir() << "/" << name;
}

}  // namespace

TEST(ShellStopSignals, EndTheFullScreenSaverThroughItsShutdown) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("640x480x24")) << "Xvfb did not start";
  for (const auto &signal : kSignals) {
    SCOPED_TRACE(signal.name);
    const std::set<std::string> before = FilesIn(ObjectsDir());
    pid_t pid = StartProgram(server.Display(), MakeTestDir("signal-saver"), {});
    ASSERT_GT(pid, 0);
    bool drawn = WaitForProgramLog("Total video memory used", pid, 120);
    kill(pid, signal.number);
    int code = WaitForExit(pid, 60);
    std::string text = ProgramLog();
    ASSERT_TRUE(drawn) << text;
    EXPECT_EQ(code, 0) << text;
    ExpectShutdownAfterStop(text, signal.name);
    ExpectNoObjectLeft(before);
  }
}

// The testing mode's shots are not all taken: its exit code says which
// signal stopped it, as a shell reports a process that a signal ended.
TEST(ShellStopSignals, EndTheTestingModeThroughItsShutdown) {
  for (const auto &signal : kSignals) {
    SCOPED_TRACE(signal.name);
    const std::set<std::string> before = FilesIn(ObjectsDir());
    const std::string dir = MakeTestDir("signal-testing");
    pid_t pid = StartProgram("", dir, {"/TESTINGMODE=1,400,1"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_GT(pid, 0);
    bool drawn = WaitForProgramLog("Testing mode clocks: first frame", pid, 120);
    kill(pid, signal.number);
    int code = WaitForExit(pid, 60);
    std::string text = ProgramLog();
    ASSERT_TRUE(drawn) << text;
    EXPECT_EQ(code, 128 + signal.number) << text;
    ExpectShutdownAfterStop(text, signal.name);
    EXPECT_TRUE(ReadWholeFile(dir + "/Frostmere01.jpg").empty());
    ExpectNoObjectLeft(before);
  }
}

// A stop that comes before any code of the program has run, or while the
// libraries are still being set up, ends the run as any stop does: with its
// exit code and its log lines, not silently where it stands.
TEST(ShellStopSignals, AtTheVeryStartEndTheRunWithItsLogLines) {
  const struct {
    const char *what;
    bool heldBack;  // else raised in the first library constructor
  } ways[] = {{"sent at once, held back by the starting program", true},
              {"raised in the first library constructor", false}};
  XvfbServer server;
  const bool xvfb = XvfbServer::Installed() && server.Start("640x480x24");
  for (const auto &way : ways) {
    for (const auto &signal : kSignals) {
      // The testing mode says the signal in its exit code; the screensaver
      // ends with 0.
      for (bool testing : {true, false}) {
        if (!testing && (!xvfb || signal.number != SIGTERM)) continue;
        SCOPED_TRACE(std::string(way.what) + ", " + signal.name +
                     (testing ? ", testing mode" : ", screensaver"));
        const std::string dir = MakeTestDir("signal-start");
        std::vector<std::string> environment = {"WAYLAND_DISPLAY="};
        if (!way.heldBack) {
          environment.push_back("LD_PRELOAD=" FROSTMERE_STARTUP_SHIM);
          environment.push_back("FROSTMERE_TEST_RAISE=" + std::to_string(signal.number));
        }
        sigset_t stop, before;
        sigemptyset(&stop);
        sigaddset(&stop, signal.number);
        // The child inherits the blocked signal through exec: it is pending
        // from the program's first instruction on.
        if (way.heldBack) sigprocmask(SIG_BLOCK, &stop, &before);
        const pid_t pid = StartProgram(
            testing ? "" : server.Display(), dir,
            testing ? std::vector<std::string>{"/TESTINGMODE=1,0,0"} : std::vector<std::string>{},
            environment);
        if (way.heldBack) {
          if (pid > 0) kill(pid, signal.number);
          sigprocmask(SIG_SETMASK, &before, nullptr);
        }
        ASSERT_GT(pid, 0);
        const int code = WaitForExit(pid, 120);
        const std::string text = ProgramLog();
        EXPECT_EQ(code, testing ? 128 + signal.number : 0) << text;
        const std::string said = std::string("Stop signal received (") + signal.name + ")";
        EXPECT_NE(text.find(said), std::string::npos) << text;
        EXPECT_TRUE(ReadWholeFile(dir + "/Frostmere01.jpg").empty());
      }
    }
  }
}

// A stop while the scene loads ends the run there, and still lets go of the
// single-instance objects (the next run would otherwise find them).
TEST(ShellStopSignals, WhileLoadingEndTheRunAndFreeItsObjects) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("640x480x24")) << "Xvfb did not start";
  const std::set<std::string> before = FilesIn(ObjectsDir());
  pid_t pid = StartProgram(server.Display(), MakeTestDir("signal-loading"), {});
  ASSERT_GT(pid, 0);
  bool loading = WaitForProgramLog("Loading scene...", pid, 120);
  kill(pid, SIGTERM);
  int code = WaitForExit(pid, 60);
  std::string text = ProgramLog();
  ASSERT_TRUE(loading) << text;
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("Stop signal received (SIGTERM)"), std::string::npos) << text;
  ExpectNoObjectLeft(before);
}

#endif
