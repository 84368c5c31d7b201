// The settings window on a real X server, driven from the keyboard as a user
// would: it stores what was changed, and the next run of the program uses it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <platform/paths.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "Engine/Shell/UserOptions.h"
#include "FakeInput.h"
#include "ProgramChild.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#if defined(FROSTMERE_PROGRAM) && defined(FROSTMERE_SETTINGS_PROGRAM)

namespace {

const char kAppKeyName[] = "Frostmere 3D Screensaver";

// Runs the program in the testing mode, headless and small; its exit code.
int RunTestingMode(const std::string &dir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("FROSTMERE_GRAPHICS_QUALITY");
    setenv("FROSTMERE_HEADLESS_MODE", "640x480@60", 1);
    setenv("FROSTMERE_NO_MESSAGEBOX", "1", 1);
    execl(FROSTMERE_PROGRAM, FROSTMERE_PROGRAM, "/TESTINGMODE=1,1,1", static_cast<char *>(nullptr));
    _exit(127);
  }
  return WaitForExit(pid, 600);
}

}  // namespace

TEST(ShellSettingsWindow, ChangesSettingsThatTheNextRunUses) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("1024x768x24")) << "Xvfb did not start";
  FakeInput input;
  if (!input.Open(server.Display())) GTEST_SKIP() << "libX11/libXtst are not installed";
  const std::string config = PlatformGetUserDir(PlatformDir::Config);
  unlink((config + "HKCU.reg").c_str());
  unlink((config + "HKLM.reg").c_str());
  // A value the window must leave as it is.
  ASSERT_TRUE(WriteUserOptionValues(kAppKeyName, {{"SoundsVolumePercentage", 35}}, {}));

  Display *display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  std::string dir = MakeTestDir("settings-window");
  pid_t pid = StartSettingsWindow(server.Display(), dir + "/output.txt");
  ASSERT_GT(pid, 0);
  ::Window window = WaitForSettingsWindow(display, pid, 60);
  ASSERT_NE(window, 0u) << "no settings window appeared\n" << ReadWholeFile(dir + "/output.txt");

  // Music off, the tour as fast as it goes, the best quality; then Save.
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  input.Key(XK_m, XK_Alt_L);
  input.Key(XK_t, XK_Alt_L);
  input.Key(XK_End);
  input.Key(XK_q, XK_Alt_L);
  input.Key(XK_End);
  input.Key(XK_s, XK_Alt_L);
  EXPECT_EQ(WaitForExit(pid, 60), 0) << "Save did not close the window\n" << ReadWholeFile(dir + "/output.txt");
  XCloseDisplay(display);

  // Only what was changed is written.
  EXPECT_EQ(ReadUserOptionValues(kAppKeyName), (std::map<std::string, int>{{"SoundsVolumePercentage", 35},
                                                                          {"DisableMusic", 1},
                                                                          {"CameraTourSpeedPercentage", 400},
                                                                          {"GraphicsQuality", 4}}));
  unlink(ProgramLogPath().c_str());
  EXPECT_EQ(RunTestingMode(dir), 0) << ProgramLog();
  std::string log = ProgramLog();
  EXPECT_NE(log.find("Setting graphics quality: 4\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Camera tour speed: 400%\n"), std::string::npos) << log;
}

// Escape leaves the settings as they were.
TEST(ShellSettingsWindow, EscapeChangesNothing) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("800x600x24")) << "Xvfb did not start";
  FakeInput input;
  if (!input.Open(server.Display())) GTEST_SKIP() << "libX11/libXtst are not installed";
  const std::string hive = PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg";
  unlink(hive.c_str());
  ASSERT_TRUE(WriteUserOptionValues(kAppKeyName, {{"DisableMusic", 1}}, {}));
  const std::string before = ReadWholeFile(hive);

  Display *display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  std::string dir = MakeTestDir("settings-escape");
  pid_t pid = StartSettingsWindow(server.Display(), dir + "/output.txt");
  ::Window window = WaitForSettingsWindow(display, pid, 60);
  ASSERT_NE(window, 0u) << ReadWholeFile(dir + "/output.txt");
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  input.Key(XK_m, XK_Alt_L);  // music back on, then thrown away
  input.Key(XK_Escape);
  EXPECT_EQ(WaitForExit(pid, 60), 0) << "Escape did not close the window";
  EXPECT_EQ(ReadWholeFile(hive), before);
  XCloseDisplay(display);
}

#endif
