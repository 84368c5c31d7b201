// The framework's window procedure: user activity, the monitor power
// reported by the system, and the messages a full-screen window swallows;
// the power policy's countdowns from a stand-in for the system's power
// settings and clocks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Engine/Utils/Log.h"
#include "LogMark.h"
#include "ProbeApp.h"
#include "RecordingDevice.h"

namespace {

// Records WM_USER with its wParam, and the monitor power and resume callbacks, in the event list,
// then leaves every message to ProbeApp's handling.
class PowerApp : public ProbeApp {
 public:
  LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_USER) Event("WM_USER " + std::to_string(wParam));
    return ProbeApp::MsgProc(hWnd, uMsg, wParam, lParam);
  }
  void OnPowerSettingChange(bool on) override { Event(on ? "monitor on" : "monitor off"); }
  void OnResumeFromSuspend() override { Event("resumed"); }
};

class WindowProcedure : public ::testing::Test {
 protected:
  // Builds a full-screen main window on one 800x600 monitor with timeouts of 600 and 900 s and
  // countdowns at 5 and 7 s, so a restarted countdown shows as a jump back to its timeout.
  void SetUp() override {
    app.m_pEvents = &events;
    app.m_dwNumMonitors = 1;
    app.m_Monitors[0].hMonitor = (HMONITOR)0x4D000;
    app.m_Monitors[0].rc = {0, 0, 800, 600};
    app.m_Monitors[0].dwRefreshRate = 60;
    app.m_bWindowed = FALSE;
    ASSERT_EQ(app.CreateMainWindows(), S_OK);
    hWnd = app.m_hWnd;
    app.m_iMonitorPowerOffTimeout = 600;
    app.m_iSuspendTimeout = 900;
    app.m_fMonitorOffCountdown = 5.0f;
    app.m_fSuspendCountdown = 7.0f;
    app.m_bActive = TRUE;
    app.m_bReady = TRUE;
  }
  void TearDown() override { DestroyWindow(hWnd); }
  // SendMessageA runs the window procedure before returning, so the checks after each send see its
  // effects.
  LRESULT Send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageA(hWnd, msg, w, l); }

  std::vector<std::string> events;
  PowerApp app;
  HWND hWnd = nullptr;
};

TEST_F(WindowProcedure, MovesRestartTheCountdownsOnlyWhenThePositionChanges) {
  Send(WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));  // the first move only records where the mouse is
  Send(WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(app.m_fMonitorOffCountdown, 5.0f);
  EXPECT_EQ(app.m_fSuspendCountdown, 7.0f);
  // The value -3 stored as a WORD reads back as -3 in signed 16 bits; the position changed, so
  // both countdowns restart at 600 and 900.
  Send(WM_MOUSEMOVE, 0, MAKELPARAM(10, (WORD)-3));  // signed 16-bit coordinates
  EXPECT_EQ(app.m_fMonitorOffCountdown, 600.0f);
  EXPECT_EQ(app.m_fSuspendCountdown, 900.0f);
  app.m_fMonitorOffCountdown = 5.0f;
  // A button press restarts the countdown even though the mouse did not move.
  Send(WM_RBUTTONDOWN);
  EXPECT_EQ(app.m_fMonitorOffCountdown, 600.0f);
}

TEST_F(WindowProcedure, InputSwitchesTheMonitorBackOn) {
  // The monitor is marked switched off and the app inactive, the state SwitchMonitorOff leaves
  // behind.
  app.m_bMonitorSwitchedOff = TRUE;
  app.m_bActive = FALSE;
  size_t mark = GlobalLog.GetText().size();
  Send(WM_KEYDOWN, VK_SPACE);
  EXPECT_TRUE(app.m_bActive);
  EXPECT_FALSE(app.m_bMonitorSwitchedOff);
  // Switching back on sends WM_USER with 0, whereas switching off sends it with 1.
  EXPECT_EQ(events, (std::vector<std::string>{"WM_USER 0"}));
  EXPECT_NE(GlobalLog.GetText().find("PM: monitor power on\n", mark), std::string::npos);
}

TEST_F(WindowProcedure, SystemMonitorPowerCommandStartsTheFrameworksOwnSequence) {
  // The system's request sets the monitor countdown to -1, already past 0, and is logged.
  Send(WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  EXPECT_EQ(app.m_fMonitorOffCountdown, -1.0f);
  EXPECT_NE(GlobalLog.GetText().find("SC_MONITORPOWER received.\n"), std::string::npos);
}

TEST_F(WindowProcedure, FullScreenSwallowsMenuMoveAndSizeCommands) {
  // In full screen these commands and the hit test return 1 without default handling, while in
  // windowed mode SC_MOVE gets whatever DefWindowProcA returns.
  EXPECT_EQ(Send(WM_SYSCOMMAND, SC_KEYMENU), 1);
  EXPECT_EQ(Send(WM_SYSCOMMAND, SC_MOVE), 1);
  EXPECT_EQ(Send(WM_NCHITTEST), 1);
  app.m_bWindowed = TRUE;
  EXPECT_EQ(Send(WM_SYSCOMMAND, SC_MOVE), DefWindowProcA(hWnd, WM_SYSCOMMAND, SC_MOVE, 0));
}

TEST_F(WindowProcedure, MonitorPowerReportedByTheSystem) {
  // POWERBROADCAST_SETTING ends in a one-byte Data array, so the padding DWORD gives room for the
  // four-byte power value copied into it.
  struct {
    POWERBROADCAST_SETTING setting;
    DWORD pad;
  } report;
  std::memset(&report, 0, sizeof(report));
  report.setting.PowerSetting = GUID_MONITOR_POWER_ON;
  report.setting.DataLength = sizeof(DWORD);

  DWORD off = 0, on = 1;
  std::memcpy(report.setting.Data, &off, sizeof(off));
  // Data 0 means off, so the monitor is marked off, the app is made inactive and "monitor off" is
  // recorded.
  Send(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, (LPARAM)&report);
  EXPECT_FALSE(app.m_bMonitorOn);
  EXPECT_FALSE(app.m_bActive);
  Send(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, (LPARAM)&report);  // already off: nothing
  std::memcpy(report.setting.Data, &on, sizeof(on));
  Send(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, (LPARAM)&report);
  EXPECT_TRUE(app.m_bMonitorOn);
  EXPECT_TRUE(app.m_bActive);
  // Suspend queries are answered TRUE, and a resume calls OnResumeFromSuspend.
  EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND), TRUE);
  EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND), TRUE);
  EXPECT_EQ(events, (std::vector<std::string>{"monitor off", "monitor on", "resumed"}));

  // While the monitor is off a wallpaper presents nothing.
  app.m_bWallpaperMode = true;
  app.m_bMonitorOn = false;
  EXPECT_FALSE(app.IsRenderingAllowed());
  app.m_bWallpaperMode = false;
  EXPECT_TRUE(app.IsRenderingAllowed());
}

TEST_F(WindowProcedure, BehindTheIconsPowerReportsAreHandledAndInputIsNot) {
  // Behind the desktop icons the window lets the mouse through and never activates, while power
  // reports are still handled.
  app.m_bBehindIcons = true;
  struct {
    POWERBROADCAST_SETTING setting;
    DWORD pad;
  } report;
  std::memset(&report, 0, sizeof(report));
  report.setting.PowerSetting = GUID_MONITOR_POWER_ON;
  report.setting.DataLength = sizeof(DWORD);
  Send(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, (LPARAM)&report);  // data 0: off
  EXPECT_FALSE(app.m_bMonitorOn);
  EXPECT_EQ(Send(WM_NCHITTEST), HTTRANSPARENT);
  EXPECT_EQ(Send(WM_MOUSEACTIVATE), MA_NOACTIVATE);
  Send(WM_KEYDOWN, VK_SPACE);
  EXPECT_EQ(app.m_fMonitorOffCountdown, 5.0f);  // input is not user activity here
  app.m_bBehindIcons = false;
}

TEST_F(WindowProcedure, SwitchingTheMonitorOffGivesUpOnABusyPresent) {
  RecordingDevice device;
  // The busy swap chain's presents never complete, so SwitchMonitorOff has to stop after a fixed
  // number of tries.
  BusySwapChain chain;
  device.m_pSwapChain = &chain;
  app.m_pd3dDevice = &device;
  app.SwitchMonitorOff();
  // Black first, then a bounded number of non-waiting presents, then the rest of the sequence.
  EXPECT_EQ(device.m_iClears, 1);
  // There are 101 presents, the last with D3DPRESENT_DONOTWAIT, and the chain's reference count is
  // back at 1, so every reference taken during the sequence was released.
  EXPECT_EQ(chain.m_iPresents, 101);
  EXPECT_EQ(chain.m_dwLastFlags, (DWORD)D3DPRESENT_DONOTWAIT);
  EXPECT_TRUE(app.m_bMonitorSwitchedOff);
  EXPECT_FALSE(app.m_bActive);
  EXPECT_EQ(events, (std::vector<std::string>{"WM_USER 1", "monitor off"}));
  EXPECT_EQ(chain.m_uRefs, 1u);
  // The device is a local, so the app's pointer is cleared before it goes out of scope.
  app.m_pd3dDevice = nullptr;
}

// The system's power settings and the suspend countdown's clock, as a test
// sets them.
class StandInPowerSource : public CPowerSource {
 public:
  int GetPowerOffTimeout() override { return m_iPowerOffTimeout; }
  // Each method returns what the test set, and the two queries can be made to fail with a chosen
  // last error; codes 5 and 50 then appear in the expected log lines.
  BOOLEAN GetPowerPolicies(GLOBAL_POWER_POLICY *, POWER_POLICY *policy) override {
    if (!m_bPolicies) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    *policy = POWER_POLICY{};
    policy->user.VideoTimeoutAc = m_Video[0];
    policy->user.VideoTimeoutDc = m_Video[1];
    policy->user.IdleTimeoutAc = m_Idle[0];
    policy->user.IdleTimeoutDc = m_Idle[1];
    return TRUE;
  }
  BOOL GetPowerStatus(SYSTEM_POWER_STATUS *status) override {
    if (!m_bStatus) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    *status = SYSTEM_POWER_STATUS{};
    status->ACLineStatus = m_bOnBattery ? AC_LINE_OFFLINE : AC_LINE_ONLINE;
    return TRUE;
  }
  DWORD GetMilliseconds() override { return m_dwMilliseconds; }

  int m_iPowerOffTimeout = 0;
  bool m_bPolicies = true, m_bStatus = true, m_bOnBattery = false;
  // Index 0 holds the mains value and index 1 the battery value, in seconds as the cases use them.
  ULONG m_Video[2] = {0, 0}, m_Idle[2] = {0, 0};  // mains, battery
  DWORD m_dwMilliseconds = 0;
};

// Set up from the stand-in with the idle seconds at start, then run idle
// passes of a drawing loop: the monitor goes dark, or the system is
// suspended, when its countdown passes 0.
TEST(PowerPolicy, CountsDownFromTheTimeoutsLessTheIdleTime) {
  // Each case gives the system setup, the seconds already idle at start and whether monitor sleep
  // is disabled. It also gives the expected monitor and suspend timeouts and countdowns, which
  // event comes first and after how many seconds of drawing, and a log line that must appear
  // exactly once.
  struct Case {
    const char *what;
    std::function<void(StandInPowerSource &)> system;
    float idle;
    bool disableMonitorSleep;
    int monitorTimeout;
    float monitorCountdown;
    int suspendTimeout;
    float suspendCountdown;
    const char *first;  // "monitor off", "suspend" or "" (never)
    float after;        // seconds of drawing until then
    const char *line;
  };
  // A 600 s video timeout with 120 s idle leaves 480. On battery the battery values 300 and 0
  // apply, so there is no suspend. With monitor sleep disabled, suspend counts 900 − 120 = 780.
  // Without policies, the power-off timeout 300 less 50 gives 250. With the line status unknown,
  // the mains value 600 applies, not 60.
  const Case cases[] = {
      {"600 s video timeout", [](StandInPowerSource &s) { s.m_Video[0] = 600; }, 120, false, 600, 480, 0, 0,
       "monitor off", 480, "PM: VideoTimeoutAc: 600\n"},
      {"suspend before the monitor",
       [](StandInPowerSource &s) {
         s.m_Video[0] = 600;
         s.m_Idle[0] = 300;
       },
       0, false, 600, 600, 300, 300, "suspend", 300, "PM: IdleTimeoutAc: 300\n"},
      {"on battery",
       [](StandInPowerSource &s) {
         s.m_bOnBattery = true;
         s.m_Video[0] = 600;
         s.m_Video[1] = 300;
         s.m_Idle[0] = 900;
       },
       0, false, 300, 300, 0, 0, "monitor off", 300, "PM: ACLineStatus: 0\n"},
      {"monitor sleep disabled",
       [](StandInPowerSource &s) {
         s.m_Video[0] = 600;
         s.m_Idle[0] = 900;
       },
       120, true, 0, 0, 900, 780, "suspend", 780, "PM: Disabling monitor sleep mode\n"},
      {"no timeouts", [](StandInPowerSource &) {}, 120, false, 0, 0, 0, 0, "", 5000,
       "PM: VideoTimeoutAc: 0\n"},
      {"no power policies",
       [](StandInPowerSource &s) {
         s.m_bPolicies = false;
         s.m_iPowerOffTimeout = 300;
       },
       50, false, 300, 250, 0, 0, "monitor off", 250,
       "PM: GetCurrentPowerPolicies call failed! Error code: 5\n"},
      {"power line unknown",
       [](StandInPowerSource &s) {
         s.m_bStatus = false;
         s.m_Video[0] = 600;
         s.m_Video[1] = 60;
       },
       0, false, 600, 600, 0, 0, "monitor off", 600,
       "PM: GetSystemPowerStatus call failed! Error code: 50\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock clock;
    PowerApp power;
    std::vector<std::string> events;
    power.m_pEvents = &events;
    power.m_dwNumMonitors = 1;
    power.m_Monitors[0].hMonitor = (HMONITOR)0x4D000;
    power.m_Monitors[0].rc = {0, 0, 800, 600};
    power.m_bWindowed = FALSE;
    ASSERT_EQ(power.CreateMainWindows(), S_OK);
    const HWND hWnd = power.m_hWnd;
    power.m_bActive = TRUE;
    power.m_bReady = TRUE;
    power.m_bDisableMonitorSleep = c.disableMonitorSleep;
    // The power source is allocated here and handed to the app, and the test keeps the pointer to
    // move its millisecond count.
    StandInPowerSource *system = new StandInPowerSource();
    c.system(*system);
    power.SetPowerSource(system);
    // The app clock reads the manual clock, so drawing time can be set directly.
    power.m_AppClock.SetSource(&clock);
    power.m_AppClock.Start();
    LogMark mark;
    // Each countdown starts as its timeout less the idle seconds given here.
    power.SetupPowerManagement(c.idle);
    EXPECT_EQ(mark.Count(c.line), 1);
    EXPECT_EQ(power.m_iMonitorPowerOffTimeout, c.monitorTimeout);
    EXPECT_FLOAT_EQ(power.m_fMonitorOffCountdown, c.monitorCountdown);
    EXPECT_EQ(power.m_iSuspendTimeout, c.suspendTimeout);
    EXPECT_FLOAT_EQ(power.m_fSuspendCountdown, c.suspendCountdown);

    // Idle passes while frames are drawn, both clocks running together.
    auto passAt = [&](float seconds) {
      clock.m_dTime = seconds;
      system->m_dwMilliseconds = static_cast<DWORD>(seconds * 1000.0f);
      power.RunPowerCountdowns(true);
    };
    auto happened = [&](const char *line) { return mark.Count(line) > 0; };
    passAt(0.0f);
    // Passes half a second before and half a second after the expected instant bracket the moment
    // the event fires.
    passAt(c.after - 0.5f);
    EXPECT_FALSE(power.m_bMonitorSwitchedOff);
    EXPECT_FALSE(happened("PM: executing SetSuspendState\n"));
    passAt(c.after + 0.5f);
    const std::string first = c.first;
    EXPECT_EQ(power.m_bMonitorSwitchedOff != FALSE, first == "monitor off");
    EXPECT_EQ(happened("PM: sending SC_MONITORPOWER\n"), first == "monitor off");
    EXPECT_EQ(happened("PM: executing SetSuspendState\n"), first == "suspend");
    // The app becomes inactive only when a monitor switch-off or a suspend happened.
    EXPECT_EQ(power.m_bActive == FALSE, !first.empty());
    if (first == "monitor off") {
      // Input brings it back with the whole timeout.
      SendMessageA(hWnd, WM_KEYDOWN, VK_SPACE, 0);
      EXPECT_FALSE(power.m_bMonitorSwitchedOff);
      EXPECT_FLOAT_EQ(power.m_fMonitorOffCountdown, static_cast<float>(c.monitorTimeout));
      EXPECT_EQ(events, (std::vector<std::string>{"WM_USER 1", "monitor off", "WM_USER 0"}));
    } else {
      EXPECT_TRUE(events.empty());
    }
    // Suspending asks the window to close; this system refuses to suspend,
    // so the countdown stops for good.
    MSG message;
    // WM_CLOSE is found in the queue only when a suspend was attempted.
    EXPECT_EQ(PeekMessageA(&message, hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE) != FALSE, first == "suspend");
    if (first == "suspend") {
      EXPECT_EQ(power.m_iSuspendTimeout, 0);
    }
    DestroyWindow(hWnd);
    // Clears the system's screensaver-running flag before the next case.
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
  }
}

}  // namespace
