/*
 * ProbeApp is a CD3DApplication that re-exposes the framework's protected members with
 * using-declarations, so tests can set and read its state directly. Its frame hooks append their
 * own names to an optional event list and return results the test has chosen. Tests point
 * m_pEvents at a vector that device objects and the recording device also write to, so one list
 * shows the order of everything. ManualClock reports whatever time is stored in m_dTime and never
 * advances on its own.
 */
#pragma once
// An application object whose framework state the tests can reach, and a
// clock the tests move by hand.
#include <string>
#include <vector>

#include "Engine/D3DApplication/D3DApp.h"
#include "Engine/D3DApplication/DeviceStateManager.h"

// Time changes only when a test assigns m_dTime or calls SetTime, so a frame sees exactly the
// scene time the test set.
class ManualClock : public CTimer {
 public:
  double GetTime() override { return m_dTime; }
  // The value passes through float, so a time such as 0.04 is stored as the nearest float, not as
  // the double 0.04.
  void SetTime(float time) override { m_dTime = time; }
  double m_dTime = 0.0;
};

class ProbeApp : public CD3DApplication {
 public:
  explicit ProbeApp(std::string commandLine = std::string()) : CD3DApplication(std::move(commandLine)) {}

  using CD3DApplication::CreateMainWindows;
  using CD3DApplication::m_Adapters;
  using CD3DApplication::m_AppClock;
  using CD3DApplication::m_bActive;
  using CD3DApplication::m_bAntialiasing;
  using CD3DApplication::m_bBehindIcons;
  using CD3DApplication::m_bDisableMonitorSleep;
  using CD3DApplication::m_bMonitorOn;
  using CD3DApplication::m_bMonitorSwitchedOff;
  using CD3DApplication::m_bMultihead;
  using CD3DApplication::m_bMultiMonitorMode;
  using CD3DApplication::m_bReady;
  using CD3DApplication::m_bShowCursorWhenFullscreen;
  using CD3DApplication::m_bWallpaperMode;
  using CD3DApplication::m_bWindowed;
  using CD3DApplication::m_d3dCaps;
  using CD3DApplication::m_d3dpp;
  using CD3DApplication::m_dwAdapter;
  using CD3DApplication::m_dwMinDepthBits;
  using CD3DApplication::m_dwMultisampleQuality;
  using CD3DApplication::m_dwMinStencilBits;
  using CD3DApplication::m_dwNumAdapters;
  using CD3DApplication::m_dwNumMonitors;
  using CD3DApplication::m_fFrameRateLimit;
  using CD3DApplication::m_fMonitorOffCountdown;
  using CD3DApplication::m_fRefreshRate;
  using CD3DApplication::m_fSplashColor;
  using CD3DApplication::m_fSplashProgress;
  using CD3DApplication::m_fSuspendCountdown;
  using CD3DApplication::m_hMonitorPowerOffEvent;
  using CD3DApplication::m_hMonitorPowerTimerStopEvent;
  using CD3DApplication::m_hWnd;
  using CD3DApplication::m_hWndFocus;
  using CD3DApplication::m_iMinPixelShaderVersion;
  using CD3DApplication::m_iMonitorPowerOffTimeout;
  using CD3DApplication::m_iSuspendTimeout;
  using CD3DApplication::m_Monitors;
  using CD3DApplication::m_pD3D;
  using CD3DApplication::m_pd3dDevice;
  using CD3DApplication::m_pGlobalTimer;
  using CD3DApplication::m_pSplashPicture;
  using CD3DApplication::m_rcWindowClient;
  using CD3DApplication::m_strDeviceStats;
  using CD3DApplication::m_uCurrentAdapterOrdinal;
  using CD3DApplication::RunPowerCountdowns;
  using CD3DApplication::SetFrameRateClock;
  using CD3DApplication::SetPacingClock;
  using CD3DApplication::SetPowerSource;
  using CD3DApplication::SetupPowerManagement;
  using CD3DApplication::SwitchMonitorOff;

  // Returning m_UpdateResult lets a test make the update step of a frame fail.
  HRESULT UpdateFrame() override {
    Event("UpdateFrame");
    return m_UpdateResult;
  }
  HRESULT Render() override {
    Event("Render");
    return m_RenderResult;
  }
  // As the shell does it: reset through the cache, then the clock goes on.
  HRESULT RestoreDeviceObjects() override {
    // The name is logged before the reset, which is why it comes ahead of the device objects'
    // OnDeviceLost entries in the lost-device test.
    Event("RestoreDeviceObjects");
    // When the reset fails it returns E_FAIL before Resume, so the clock stays paused.
    if (!CDeviceStateManager::GetInstance()->ResetDevice(&m_d3dpp)) return E_FAIL;
    m_pGlobalTimer->Resume();
    return S_OK;
  }
  void PostRender() override { Event("PostRender"); }
  HRESULT InitDeviceObjects() override {
    Event("InitDeviceObjects");
    return m_InitResult;
  }
  // With m_bTranslate set, text is wrapped in angle brackets, so "Quit" becomes "<Quit>" and a
  // test can see which strings went through localisation.
  std::string GetLocalizedString(const std::string &text) override {
    return m_bTranslate ? "<" + text + ">" : text;
  }

  // This does nothing while m_pEvents is null, so tests that don't watch the order need no list.
  void Event(const std::string &text) {
    if (m_pEvents) m_pEvents->push_back(text);
  }

  // The app does not own this vector; it must outlive every hook call made while it is set.
  std::vector<std::string> *m_pEvents = nullptr;
  HRESULT m_UpdateResult = S_OK;
  HRESULT m_InitResult = S_OK;
  HRESULT m_RenderResult = S_OK;
  bool m_bTranslate = false;
};
