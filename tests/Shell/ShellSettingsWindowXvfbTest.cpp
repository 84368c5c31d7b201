// The settings window on a real X server, driven from the keyboard as a user
// would: it stores what was changed, and the next run of the program uses it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <platform/paths.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "Engine/Shell/UserOptions.h"
#include "Engine/Shell/UserSettings.h"
#include "Engine/Utils/SystemUtils.h"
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

// A display with the settings window on it, focused for the keyboard.
class ShellSettingsWindow : public testing::Test {
 protected:
  void TearDown() override {
    if (m_pid > 0) KillChild(m_pid);
    if (m_display) XCloseDisplay(m_display);
  }
  void Open(const std::string &dir, const char *title = "Frostmere Settings") {
    ASSERT_TRUE(m_server.Start("1024x768x24")) << "Xvfb did not start";
    ASSERT_TRUE(m_input.Open(m_server.Display())) << "libX11/libXtst are not installed";
    m_display = XOpenDisplay(m_server.Display().c_str());
    ASSERT_NE(m_display, nullptr);
    m_output = dir + "/output.txt";
    m_pid = StartSettingsWindow(m_server.Display(), m_output);
    ASSERT_GT(m_pid, 0);
    ::Window window = WaitForSettingsWindow(m_display, m_pid, 60, title);
    ASSERT_NE(window, 0u) << "no settings window appeared\n" << ReadWholeFile(m_output);
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    XSync(m_display, False);
  }
  // The window's exit code once it closed by itself.
  int Closed() {
    int code = WaitForExit(m_pid, 60);
    m_pid = -1;
    return code;
  }

  XvfbServer m_server;
  FakeInput m_input;
  Display *m_display = nullptr;
  pid_t m_pid = -1;
  std::string m_output;
};

TEST_F(ShellSettingsWindow, ChangesSettingsThatTheNextRunUses) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  const std::string config = PlatformGetUserDir(PlatformDir::Config);
  unlink((config + "HKCU.reg").c_str());
  unlink((config + "HKLM.reg").c_str());
  // A value the window must leave as it is.
  ASSERT_TRUE(WriteUserOptionValues(kAppKeyName, {{"SoundsVolumePercentage", 35}}, {}));
  std::string dir = MakeTestDir("settings-window");
  ASSERT_NO_FATAL_FAILURE(Open(dir));

  // Music off, the tour as fast as it goes, the best quality; then Save.
  m_input.Key(XK_m, XK_Alt_L);
  m_input.Key(XK_t, XK_Alt_L);
  m_input.Key(XK_End);
  m_input.Key(XK_q, XK_Alt_L);
  m_input.Key(XK_End);
  m_input.Key(XK_s, XK_Alt_L);
  EXPECT_EQ(Closed(), 0) << "Save did not close the window\n" << ReadWholeFile(m_output);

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
TEST_F(ShellSettingsWindow, EscapeChangesNothing) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  const std::string hive = PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg";
  unlink(hive.c_str());
  ASSERT_TRUE(WriteUserOptionValues(kAppKeyName, {{"DisableMusic", 1}}, {}));
  const std::string before = ReadWholeFile(hive);
  ASSERT_NO_FATAL_FAILURE(Open(MakeTestDir("settings-escape")));
  m_input.Key(XK_m, XK_Alt_L);  // music back on, then thrown away
  m_input.Key(XK_Escape);
  EXPECT_EQ(Closed(), 0) << "Escape did not close the window";
  EXPECT_EQ(ReadWholeFile(hive), before);
}

// With German as the user's language the window speaks German: its title,
// and its buttons' access keys (Alt+A is "_Abbrechen", which English lacks).
TEST_F(ShellSettingsWindow, ShowsTheUsersLanguage) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  const std::string hive = PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg";
  unlink(hive.c_str());
  ASSERT_EQ(S_OK, RegWriteString(HKEY_CURRENT_USER, GetSettingsKeyPath(kAppKeyName).c_str(), "Language",
                                 "3: de", false));
  const std::string before = ReadWholeFile(hive);
  ASSERT_NO_FATAL_FAILURE(Open(MakeTestDir("settings-german"), "Frostmere-Einstellungen"));
  m_input.Key(XK_a, XK_Alt_L);
  EXPECT_EQ(Closed(), 0) << "Alt+A did not cancel\n" << ReadWholeFile(m_output);
  EXPECT_EQ(ReadWholeFile(hive), before);
}

// The window offers the language: the choice is stored as the setting the
// program reads, and nothing else is written.
TEST_F(ShellSettingsWindow, ChoosesTheLanguage) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  const std::string config = PlatformGetUserDir(PlatformDir::Config);
  unlink((config + "HKCU.reg").c_str());
  unlink((config + "HKLM.reg").c_str());
  ASSERT_NO_FATAL_FAILURE(Open(MakeTestDir("settings-language")));
  m_input.Key(XK_g, XK_Alt_L);  // "Lan_guage": English, Deutsch, Français, Русский
  m_input.Key(XK_Home);
  m_input.Key(XK_Down);
  m_input.Key(XK_s, XK_Alt_L);
  EXPECT_EQ(Closed(), 0) << "Save did not close the window\n" << ReadWholeFile(m_output);
  std::string stored;
  EXPECT_EQ(S_OK, RegReadString(HKEY_CURRENT_USER, GetSettingsKeyPath(kAppKeyName).c_str(), "Language",
                                stored, false));
  EXPECT_EQ(stored, "3: de");
  EXPECT_EQ(ReadUserLanguage(kAppKeyName), "de");
  EXPECT_TRUE(ReadUserOptionValues(kAppKeyName).empty());
}

#endif
