// The virtual monitor of a run without a display, system metrics, system
// parameters and message boxes.
#include <gtest/gtest.h>
#include <platform/text.h>

#include "UserTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Sets the headless-mode environment variable for a scope, or clears it when given null, and
// always clears it on destruction, so each test reads the virtual monitor from a known setting.
// Without a display there is one display device with one monitor, and its mode, monitor rectangle,
// work area and system metrics all agree, at 1280x720 and 60 Hz by default. The tests check that
// system parameters answer what they can and refuse the rest. MessageBoxA must return at once and
// write its caption and text to stderr as UTF-8.
class ScopedMode {
 public:
  explicit ScopedMode(const char *mode) {
    if (mode)
      setenv("FROSTMERE_HEADLESS_MODE", mode, 1);
    else
      unsetenv("FROSTMERE_HEADLESS_MODE");
  }
  ~ScopedMode() { unsetenv("FROSTMERE_HEADLESS_MODE"); }
};

// Converting to a vector lets EXPECT_EQ compare whole rectangles and print both sides when they
// differ.
std::vector<LONG> Rect(const RECT &r) { return {r.left, r.top, r.right, r.bottom}; }

TEST(VirtualMonitor, IsOneDisplayDeviceWithOneMonitorAt1280x720) {
  ScopedMode mode(nullptr);
  DISPLAY_DEVICEA dd = {};
  dd.cb = sizeof(dd);
  ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &dd, 0));
  EXPECT_STREQ(dd.DeviceName, "\\\\.\\DISPLAY1");
  EXPECT_EQ(dd.StateFlags & (DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE),
            DWORD(DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE));
  // The virtual display is not a mirroring driver.
  EXPECT_FALSE(dd.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER);
  EXPECT_GT(std::strlen(dd.DeviceString), 0u);
  DISPLAY_DEVICEA next = {};
  next.cb = sizeof(next);
  // Only index 0 exists, so index 1 ends the enumeration.
  EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 1, &next, 0));

  DISPLAY_DEVICEA monitor = {};
  monitor.cb = sizeof(monitor);
  ASSERT_TRUE(EnumDisplayDevicesA(dd.DeviceName, 0, &monitor, 0));
  EXPECT_STREQ(monitor.DeviceName, "\\\\.\\DISPLAY1\\Monitor0");
  EXPECT_GT(std::strlen(monitor.DeviceString), 0u);
  EXPECT_FALSE(EnumDisplayDevicesA(dd.DeviceName, 1, &monitor, 0));
  // The device has a single monitor, and DISPLAY2 names no device.
  EXPECT_FALSE(EnumDisplayDevicesA("\\\\.\\DISPLAY2", 0, &monitor, 0));

  DEVMODEA dm = {};
  dm.dmSize = sizeof(dm);
  ASSERT_TRUE(EnumDisplaySettingsA(dd.DeviceName, ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_EQ(dm.dmPelsWidth, 1280u);
  EXPECT_EQ(dm.dmPelsHeight, 720u);
  EXPECT_EQ(dm.dmDisplayFrequency, 60u);
  EXPECT_EQ(dm.dmBitsPerPel, 32u);
  EXPECT_EQ(dm.dmPosition.x, 0);
  EXPECT_EQ(dm.dmPosition.y, 0);
  // DM_POSITION must be set in dmFields so that the zero position is valid.
  EXPECT_TRUE(dm.dmFields & DM_POSITION);
  EXPECT_TRUE(EnumDisplaySettingsA(nullptr, 0, &dm)) << "the one mode of the list";
  EXPECT_FALSE(EnumDisplaySettingsA(nullptr, 1, &dm));
  DEVMODEA tooSmall = {};
  // A dmSize of 16 is smaller than the structure, so the call is refused.
  tooSmall.dmSize = 16;
  EXPECT_FALSE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &tooSmall));
}

TEST(VirtualMonitor, MonitorHandlesFromRectanglesPointsAndWindows) {
  ScopedMode mode(nullptr);
  RECT whole = {0, 0, 1280, 720};
  HMONITOR m = MonitorFromRect(&whole, MONITOR_DEFAULTTONULL);
  ASSERT_NE(m, nullptr);
  MONITORINFOEXA info = {};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetMonitorInfoA(m, &info));
  EXPECT_EQ(Rect(info.rcMonitor), Rect(whole));
  EXPECT_EQ(Rect(info.rcWork), Rect(whole));
  EXPECT_EQ(info.dwFlags, DWORD(MONITORINFOF_PRIMARY));
  EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY1");

  RECT far = {5000, 5000, 5100, 5100};
  EXPECT_EQ(MonitorFromRect(&far, MONITOR_DEFAULTTONULL), nullptr);
  // A rectangle outside the screen has no monitor under DEFAULTTONULL; NEAREST and PRIMARY both
  // give the single monitor.
  EXPECT_EQ(MonitorFromRect(&far, MONITOR_DEFAULTTONEAREST), m);
  EXPECT_EQ(MonitorFromRect(&far, MONITOR_DEFAULTTOPRIMARY), m);
  EXPECT_EQ(MonitorFromPoint(POINT{1279, 719}, MONITOR_DEFAULTTONULL), m);
  // Right and bottom edges are exclusive, so x 1279 is inside and x 1280 is outside.
  EXPECT_EQ(MonitorFromPoint(POINT{1280, 0}, MONITOR_DEFAULTTONULL), nullptr) << "right edge is outside";

  int calls = 0;
  // A lambda with no captures converts to the callback type and counts its calls through the
  // LPARAM. It returns TRUE for the 1280-wide rectangle, so a second monitor would have been
  // visited; one call proves there is none.
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR, HDC, LPRECT r, LPARAM data) -> BOOL {
        ++*reinterpret_cast<int *>(data);
        return r->right == 1280;
      },
      reinterpret_cast<LPARAM>(&calls));
  EXPECT_EQ(calls, 1);

  MONITORINFO small = {};
  // A cbSize of 8 is too small for MONITORINFO and is refused.
  small.cbSize = 8;
  EXPECT_FALSE(GetMonitorInfoA(m, &small));
  MONITORINFO plain = {};
  plain.cbSize = sizeof(plain);
  // A handle that no call returned is refused.
  EXPECT_FALSE(GetMonitorInfoA(reinterpret_cast<HMONITOR>(uintptr_t(0x1234)), &plain));
}

TEST(VirtualMonitor, SystemMetricsDescribeTheVirtualScreen) {
  ScopedMode mode(nullptr);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 720);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1280);
  // The system does not report itself as a server R2 build.
  EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 0);
  RECT work = {};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.right, 1280);
}

TEST(VirtualMonitor, HeadlessModeVariableSetsSizeAndRefresh) {
  struct Case {
    const char *text;
    DWORD width, height, hz;
  } cases[] = {
      {"1920x1080@50", 1920, 1080, 50}, {"800x600", 800, 600, 60},      {"2560x1440@144", 2560, 1440, 144},
      {"abc", 1280, 720, 60},           {"0x0@60", 1280, 720, 60},      {"1920x1080@", 1280, 720, 60},
      {"1920x1080@50x", 1280, 720, 60}, {"99999x10@60", 1280, 720, 60}, {"1920x1080@0", 1280, 720, 60},
  };
  // Malformed text, a zero size, an empty or zero refresh, trailing characters and a width of
  // 99999 all fall back to 1280x720 at 60 Hz; a size without "@" keeps 60 Hz.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ScopedMode mode(c.text);
    DEVMODEA dm = {};
    dm.dmSize = sizeof(dm);
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
    EXPECT_EQ(dm.dmPelsWidth, c.width);
    EXPECT_EQ(dm.dmPelsHeight, c.height);
    EXPECT_EQ(dm.dmDisplayFrequency, c.hz);
    // The system metrics follow the chosen mode, not the default one.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), int(c.width));
  }
}

TEST(SystemParameters, ScreenSaverRunningFlagRoundTrips) {
  // Starting at 5 shows that the call writes the previous state, FALSE.
  BOOL previous = 5;
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &previous, 0));
  EXPECT_EQ(previous, FALSE);
  BOOL running = FALSE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_EQ(running, TRUE);
  // A null pointer for the previous state is allowed when setting.
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0));
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_EQ(running, FALSE);
}

TEST(SystemParameters, HeadlessAnswersAndUnknownActions) {
  int timeout = -1;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(timeout, 0) << "no display: the monitor is never switched off by the program";
  // The screen saver's setting cannot be read without a display: unknown, not "off".
  BOOL active = TRUE;
  SetLastError(0);
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0));
  char path[8] = "x";
  // The buffer is 8 bytes: 7 characters and a NUL.
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof(path), path, 0));
  EXPECT_STREQ(path, "");
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char *>("/tmp/wallpaper.bmp"), 0));
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof(path), path, 0));
  // The 18-character path is cut to its first 7 characters, plus the NUL.
  EXPECT_STREQ(path, "/tmp/wa") << "cut to the buffer";
  // The wallpaper is set back to empty so the setting does not carry into later tests.
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char *>(""), 0);
  SetLastError(0);
  // An action the code does not know fails with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(SystemParametersInfoA(0x7777, 0, &timeout, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // A known action with a null buffer fails.
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, nullptr, 0));
}

TEST(MessageBoxTest, HeadlessBoxLogsAndAnswersWithoutWaiting) {
  struct Case {
    UINT type;
    int answer;
  } cases[] = {{MB_OK | MB_ICONERROR, IDOK},
               {MB_OKCANCEL, IDCANCEL},
               {MB_YESNO | MB_ICONQUESTION, IDNO},
               {MB_YESNOCANCEL, IDCANCEL},
               {MB_RETRYCANCEL, IDCANCEL}};
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    // The headless box returns without waiting: OK when OK is the only button, No for yes/no, and
    // Cancel whenever Cancel is offered.
    int answer = MessageBoxA(nullptr, "Could not reset\nthe device.", "Frostmere", c.type);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer);
    EXPECT_NE(err.find("Frostmere"), std::string::npos) << err;
    // The newline in the text is written as a space, keeping the log entry on one line.
    EXPECT_NE(err.find("Could not reset the device."), std::string::npos) << "one line: " << err;
  }
}

// Translations are code-page bytes; the box (and its terminal copy) shows
// them as UTF-8. Texts that already are UTF-8 pass unchanged.
TEST(MessageBoxTest, CodePageTextsReachTheTerminalAsUtf8) {
  struct Case {
    UINT codePage;
    const char *text;
    const char *utf8;
  } cases[] = {
      {1252, "Nicht gen\xFCgend Speicher.", "Nicht gen\xC3\xBCgend Speicher."},
      {1251, "\xCD\xE5\xF2 \xEF\xE0\xEC\xFF\xF2\xE8",
       "\xD0\x9D\xD0\xB5\xD1\x82 \xD0\xBF\xD0\xB0\xD0\xBC\xD1\x8F\xD1\x82\xD0\xB8"},
      {1251, "caf\xC3\xA9 /home/\xC3\xBC", "caf\xC3\xA9 /home/\xC3\xBC"},
      {CP_UTF8, "\x80 euro", "\xE2\x82\xAC euro"},  // not UTF-8: read as 1252
  };
  for (const Case &c : cases) {
    // The display code page decides how the caption and the text are converted before they reach
    // stderr.
    PlatformSetDisplayCodePage(c.codePage);
    testing::internal::CaptureStderr();
    MessageBoxA(nullptr, c.text, c.text, MB_OK);
    std::string err = testing::internal::GetCapturedStderr();
    // Both caption and text are converted, and the line has the form "MessageBox [caption]: text"
    // ending with a newline.
    EXPECT_EQ("MessageBox [" + std::string(c.utf8) + "]: " + c.utf8 + "\n", err) << c.codePage;
  }
  // UTF-8 is restored so later tests see texts unchanged.
  PlatformSetDisplayCodePage(CP_UTF8);
}

}  // namespace
