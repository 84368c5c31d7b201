// The framework's window procedure: user activity, the monitor power
// reported by the system, and the messages a full-screen window swallows.
#include <gtest/gtest.h>

#include <cstring>

#include "Engine/Utils/Log.h"
#include "ProbeApp.h"
#include "RecordingDevice.h"

namespace {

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
  Send(WM_MOUSEMOVE, 0, MAKELPARAM(10, (WORD)-3));  // signed 16-bit coordinates
  EXPECT_EQ(app.m_fMonitorOffCountdown, 600.0f);
  EXPECT_EQ(app.m_fSuspendCountdown, 900.0f);
  app.m_fMonitorOffCountdown = 5.0f;
  Send(WM_RBUTTONDOWN);
  EXPECT_EQ(app.m_fMonitorOffCountdown, 600.0f);
}

TEST_F(WindowProcedure, InputSwitchesTheMonitorBackOn) {
  app.m_bMonitorSwitchedOff = TRUE;
  app.m_bActive = FALSE;
  size_t mark = GlobalLog.GetText().size();
  Send(WM_KEYDOWN, VK_SPACE);
  EXPECT_TRUE(app.m_bActive);
  EXPECT_FALSE(app.m_bMonitorSwitchedOff);
  EXPECT_EQ(events, (std::vector<std::string>{"WM_USER 0"}));
  EXPECT_NE(GlobalLog.GetText().find("PM: monitor power on\n", mark), std::string::npos);
}

TEST_F(WindowProcedure, SystemMonitorPowerCommandStartsTheFrameworksOwnSequence) {
  Send(WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  EXPECT_EQ(app.m_fMonitorOffCountdown, -1.0f);
  EXPECT_NE(GlobalLog.GetText().find("SC_MONITORPOWER received.\n"), std::string::npos);
}

TEST_F(WindowProcedure, FullScreenSwallowsMenuMoveAndSizeCommands) {
  EXPECT_EQ(Send(WM_SYSCOMMAND, SC_KEYMENU), 1);
  EXPECT_EQ(Send(WM_SYSCOMMAND, SC_MOVE), 1);
  EXPECT_EQ(Send(WM_NCHITTEST), 1);
  app.m_bWindowed = TRUE;
  EXPECT_EQ(Send(WM_SYSCOMMAND, SC_MOVE), DefWindowProcA(hWnd, WM_SYSCOMMAND, SC_MOVE, 0));
}

TEST_F(WindowProcedure, MonitorPowerReportedByTheSystem) {
  struct {
    POWERBROADCAST_SETTING setting;
    DWORD pad;
  } report;
  std::memset(&report, 0, sizeof(report));
  report.setting.PowerSetting = GUID_MONITOR_POWER_ON;
  report.setting.DataLength = sizeof(DWORD);

  DWORD off = 0, on = 1;
  std::memcpy(report.setting.Data, &off, sizeof(off));
  Send(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, (LPARAM)&report);
  EXPECT_FALSE(app.m_bMonitorOn);
  EXPECT_FALSE(app.m_bActive);
  Send(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, (LPARAM)&report);  // already off: nothing
  std::memcpy(report.setting.Data, &on, sizeof(on));
  Send(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, (LPARAM)&report);
  EXPECT_TRUE(app.m_bMonitorOn);
  EXPECT_TRUE(app.m_bActive);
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
  BusySwapChain chain;
  device.m_pSwapChain = &chain;
  app.m_pd3dDevice = &device;
  app.SwitchMonitorOff();
  // Black first, then a bounded number of non-waiting presents, then the rest of the sequence.
  EXPECT_EQ(device.m_iClears, 1);
  EXPECT_EQ(chain.m_iPresents, 101);
  EXPECT_EQ(chain.m_dwLastFlags, (DWORD)D3DPRESENT_DONOTWAIT);
  EXPECT_TRUE(app.m_bMonitorSwitchedOff);
  EXPECT_FALSE(app.m_bActive);
  EXPECT_EQ(events, (std::vector<std::string>{"WM_USER 1", "monitor off"}));
  EXPECT_EQ(chain.m_uRefs, 1u);
  app.m_pd3dDevice = nullptr;
}

}  // namespace
