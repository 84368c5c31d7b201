// With a real X server: the program runs as the screensaver in a window on
// the display; a bound key does not end it, mouse movement does not (the
// default setting), and any other key does, leaving no file it made for the
// run.
#include <gtest/gtest.h>

#include <platform/paths.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include "Engine/Utils/SystemUtils.h"
#include "FakeInput.h"
#include "ProgramChild.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#ifdef FROSTMERE_PROGRAM

TEST(ShellXvfb, BoundKeysAndMouseKeepItOtherKeysClose) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("800x600x24")) << "Xvfb did not start";
  FakeInput input;
  if (!input.Open(server.Display())) GTEST_SKIP() << "libX11/libXtst are not installed";

  std::string log = PlatformGetUserDir(PlatformDir::State) + "Frostmere.log";
  unlink(log.c_str());
  std::string dir = MakeTestDir("xvfb");
  // The single-instance mutex and event live in files while it runs.
  const std::string objects = PlatformGetUserDir(PlatformDir::State) + "objects";
  const std::set<std::string> objectsBefore = FilesIn(objects);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("FROSTMERE_NO_MESSAGEBOX", "1", 1);
    char *argv[] = {const_cast<char *>(FROSTMERE_PROGRAM), nullptr};
    execv(FROSTMERE_PROGRAM, argv);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // The first frame has been drawn once the memory line is in the log.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  int code = 0;
  while (ReadWholeFile(log).find("Total video memory used") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline && !Exited(pid, code))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(ReadWholeFile(log).find("Total video memory used"), std::string::npos) << ReadWholeFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  input.Move(400, 300);
  input.Move(420, 310);  // mouse movement keeps it by default
  input.Key(0xFFBE);     // F1: help, a bound key
  input.Key('m');        // M: mute, a bound key
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_FALSE(Exited(pid, code)) << "closed on a bound key or mouse movement";

  input.Key(0x20);  // space: no binding
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool exited = false;
  while (!(exited = Exited(pid, code)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(exited) << "a key did not close the screensaver";
  EXPECT_EQ(code, 0);
  for (const std::string &name : FilesIn(objects))
    EXPECT_TRUE(objectsBefore.count(name)) << "left behind: " << objects << "/" << name;
  EXPECT_FALSE(std::filesystem::exists(PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg.lock"));
}

// Two X screens, two monitors: "CurMonitor" picks the one the scene goes to,
// whose modes (800x600 or 640x480) size the frame.
TEST(ShellXvfb, CurMonitorChoosesTheMonitor) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start(std::vector<std::string>{"800x600x24", "640x480x24"})) << "Xvfb did not start";
  const char kSettingsKey[] = "Software\\Orvane\\Frostmere 3D Screensaver";
  const struct {
    const char *setting;
    const char *frame;
  } cases[] = {
      {"2: 1", "Creating render target 640 x 480"},
      {"2: 0", "Creating render target 800 x 600"},
  };
  std::string log = PlatformGetUserDir(PlatformDir::State) + "Frostmere.log";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.setting);
    RegWriteString(HKEY_CURRENT_USER, kSettingsKey, "CurMonitor", c.setting, false);
    unlink(log.c_str());
    std::string dir = MakeTestDir("xvfb-monitor");
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("DISPLAY", server.Display().c_str(), 1);
      setenv("FROSTMERE_NO_MESSAGEBOX", "1", 1);
      char *argv[] = {const_cast<char *>(FROSTMERE_PROGRAM), nullptr};
      execv(FROSTMERE_PROGRAM, argv);
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    int code = 0;
    while (ReadWholeFile(log).find("Total video memory used") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && !Exited(pid, code))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A key ends it (SIGKILL only when it does not).
    FakeInput input;
    if (input.Open(server.Display())) input.Key(0x20);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool exited = false;
    while (!(exited = Exited(pid, code)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!exited) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::string text = ReadWholeFile(log);
    // The second screen sits right of the first.
    EXPECT_NE(text.find("Monitor 0 found. l: 0 r: 800 t: 0 b: 600"), std::string::npos) << text;
    EXPECT_NE(text.find("Monitor 1 found. l: 800 r: 1440 t: 0 b: 480"), std::string::npos) << text;
    EXPECT_NE(text.find(c.frame), std::string::npos) << text;
  }
  RegWriteString(HKEY_CURRENT_USER, kSettingsKey, "CurMonitor", "2: 0", false);
}

#endif
