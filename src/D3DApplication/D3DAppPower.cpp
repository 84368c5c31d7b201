// Power management, the screensaver manager's events and the window procedure.
#include <cstring>

#include "Engine/D3DApplication/D3DApp.h"
#include "Engine/Utils/Log.h"

namespace {

// Present with DONOTWAIT gives up after this many busy answers.
const int kMaxStillDrawingRetries = 100;

}  // namespace

// Reads SPI_GETPOWEROFFTIMEOUT; if the call writes nothing the result stays 0.
int CPowerSource::GetPowerOffTimeout() {
  int timeout = 0;
  SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0);
  return timeout;
}

BOOLEAN CPowerSource::GetPowerPolicies(GLOBAL_POWER_POLICY *global, POWER_POLICY *policy) {
  return GetCurrentPowerPolicies(global, policy);
}

BOOL CPowerSource::GetPowerStatus(SYSTEM_POWER_STATUS *status) { return GetSystemPowerStatus(status); }

DWORD CPowerSource::GetMilliseconds() { return timeGetTime(); }

// Takes ownership of source and deletes the previous one; SetupPowerManagement and
// RunSuspendCountdown read the system through it.
void CD3DApplication::SetPowerSource(CPowerSource *source) {
  delete m_pPowerSource;
  m_pPowerSource = source;
}

// A timeout of 0 turns its countdown off.
void CD3DApplication::RunPowerCountdowns(bool drawing) {
  if (drawing && m_iMonitorPowerOffTimeout != 0) RunMonitorOffCountdown();
  if (m_iSuspendTimeout != 0) RunSuspendCountdown();
}

// In wallpaper mode only monitor power notifications are registered. Otherwise the timeouts come
// from SPI_GETPOWEROFFTIMEOUT, then from the power policy when readable, and each countdown starts
// reduced by the idle seconds already spent: a 600 s timeout with idle 45 starts at 555. A zero
// timeout keeps its countdown at 0.
void CD3DApplication::SetupPowerManagement(float idle) {
  if (m_bWallpaperMode) {
    m_hPowerNotify =
        RegisterPowerSettingNotification((HANDLE)m_hWnd, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (m_hPowerNotify) {
      LogPrintf(GlobalLog, "Register power setting notifications SUCCESSFUL\n");
    } else {
      LogPrintf(GlobalLog, "Register power setting notifications FAILED\n");
      // The monitor device cannot be opened on this platform; polling stays off.
      m_hMonitorDevice = INVALID_HANDLE_VALUE;
      LogPrintf(GlobalLog, "Get monitor device handle FAILED\n");
    }
    return;
  }

  // Cleared again in MsgProc's WM_CLOSE branch.
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);

  const int timeout = m_pPowerSource->GetPowerOffTimeout();
  m_iMonitorPowerOffTimeout = timeout;
  m_fMonitorOffCountdown = (float)timeout - (timeout != 0 ? idle : 0.0f);
  LogPrintf(GlobalLog, "PM: current idle timeout: %f\n", (double)idle);
  LogPrintf(GlobalLog, "PM: MonitorPowerOffTimeOut: %i\n", timeout);

  if (m_hMonitorPowerTimerStopEvent) LogPrintf(GlobalLog, "PM: Found m_hMonitorPowerTimerStopEvent\n");
  if (m_hMonitorPowerTimerStartEvent) LogPrintf(GlobalLog, "PM: Found m_hMonitorPowerTimerStartEvent\n");
  if (m_hMonitorPowerTimerRestartEvent) LogPrintf(GlobalLog, "PM: Found m_hMonitorPowerTimerRestartEvent\n");
  if (m_hMonitorPowerOffEvent) LogPrintf(GlobalLog, "PM: Found m_hMonitorPowerOffEvent\n");

  GLOBAL_POWER_POLICY global;
  POWER_POLICY policy;
  std::memset(&global, 0, sizeof(global));
  std::memset(&policy, 0, sizeof(policy));
  // Policy timeouts replace the SPI value; an ACLineStatus of 0, running on battery, selects the
  // DC values.
  if (m_pPowerSource->GetPowerPolicies(&global, &policy)) {
    const USER_POWER_POLICY &user = policy.user;
    LogPrintf(GlobalLog, "PM: IdleAc.Action: %u\n", (unsigned)user.IdleAc.Action);
    LogPrintf(GlobalLog, "PM: IdleDc.Action: %u\n", (unsigned)user.IdleDc.Action);
    LogPrintf(GlobalLog, "PM: IdleAc.Flags: %u\n", (unsigned)user.IdleAc.Flags);
    LogPrintf(GlobalLog, "PM: IdleDc.Flags: %u\n", (unsigned)user.IdleDc.Flags);
    LogPrintf(GlobalLog, "PM: IdleAc.EventCode: %u\n", (unsigned)user.IdleAc.EventCode);
    LogPrintf(GlobalLog, "PM: IdleDc.EventCode: %u\n", (unsigned)user.IdleDc.EventCode);
    LogPrintf(GlobalLog, "PM: IdleTimeoutAc: %u\n", (unsigned)user.IdleTimeoutAc);
    LogPrintf(GlobalLog, "PM: IdleTimeoutDc: %u\n", (unsigned)user.IdleTimeoutDc);
    LogPrintf(GlobalLog, "PM: VideoTimeoutAc: %u\n", (unsigned)user.VideoTimeoutAc);
    LogPrintf(GlobalLog, "PM: VideoTimeoutDc: %u\n", (unsigned)user.VideoTimeoutDc);
    m_iMonitorPowerOffTimeout = (int)user.VideoTimeoutAc;
    m_iSuspendTimeout = (int)user.IdleTimeoutAc;
    SYSTEM_POWER_STATUS status;
    if (m_pPowerSource->GetPowerStatus(&status)) {
      LogPrintf(GlobalLog, "PM: ACLineStatus: %u\n", (unsigned)status.ACLineStatus);
      if (status.ACLineStatus == 0) {
        m_iMonitorPowerOffTimeout = (int)user.VideoTimeoutDc;
        m_iSuspendTimeout = (int)user.IdleTimeoutDc;
      }
    } else {
      LogPrintf(GlobalLog, "PM: GetSystemPowerStatus call failed! Error code: %u\n",
                (unsigned)GetLastError());
    }
    m_fMonitorOffCountdown =
        (float)m_iMonitorPowerOffTimeout - (m_iMonitorPowerOffTimeout != 0 ? idle : 0.0f);
    m_fSuspendCountdown = (float)m_iSuspendTimeout - (m_iSuspendTimeout != 0 ? idle : 0.0f);
  } else {
    LogPrintf(GlobalLog, "PM: GetCurrentPowerPolicies call failed! Error code: %u\n",
              (unsigned)GetLastError());
  }

  // Zeroing the timeout makes RunPowerCountdowns skip the monitor countdown entirely.
  if (m_bDisableMonitorSleep) {
    m_fMonitorOffCountdown = 0.0f;
    m_iMonitorPowerOffTimeout = 0;
    LogPrintf(GlobalLog, "PM: Disabling monitor sleep mode\n");
  }
}

// The first call only records the time. With a power-off event, the event decides: signalled
// forces -1 so the monitor goes off now, unsignalled holds the countdown at 1 so it never runs
// out. Without it, elapsed seconds of m_AppClock are subtracted. m_bMonitorSwitchedOff keeps
// SwitchMonitorOff from running twice.
void CD3DApplication::RunMonitorOffCountdown() {
  double now = m_AppClock.GetTime();
  if (!m_bHaveMonitorOffReading) {
    m_dMonitorOffPrevious = now;
    m_bHaveMonitorOffReading = true;
  }
  if (m_hMonitorPowerOffEvent) {
    if (WaitForSingleObject(m_hMonitorPowerOffEvent, 0) == WAIT_OBJECT_0) {
      m_fMonitorOffCountdown = -1.0f;
      LogPrintf(GlobalLog, "PM: m_hMonitorPowerOffEvent is signaling\n");
    } else {
      m_fMonitorOffCountdown = 1.0f;
    }
  } else {
    m_fMonitorOffCountdown -= (float)(now - m_dMonitorOffPrevious);
  }
  m_dMonitorOffPrevious = now;
  if (!m_bMonitorSwitchedOff && m_fMonitorOffCountdown < 0.0f) SwitchMonitorOff();
}

// Retries while the driver reports it is still drawing, sleeping 1 ms in between; attempts 0
// through kMaxStillDrawingRetries give at most 101 presents, and the last result, possibly still
// D3DERR_WASSTILLDRAWING, is returned.
HRESULT CD3DApplication::PresentDoNotWait() {
  IDirect3DSwapChain9 *chain = nullptr;
  HRESULT hr = m_pd3dDevice->GetSwapChain(0, &chain);
  if (FAILED(hr) || !chain) return hr;
  for (int attempt = 0;; ++attempt) {
    hr = chain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT);
    if (hr != D3DERR_WASSTILLDRAWING || attempt >= kMaxStillDrawingRetries) break;
    SleepWithTimerPeriod(1);
  }
  chain->Release();
  return hr;
}

// A black frame goes out on every monitor before the power-off broadcast. Lparam 2 requests the
// monitor off; the broadcast also reaches this window, where MsgProc sets the countdown to -1.
void CD3DApplication::SwitchMonitorOff() {
  LogPrintf(GlobalLog, "PM: sending SC_MONITORPOWER\n");
  m_bMonitorSwitchedOff = TRUE;
  if (m_pd3dDevice) {
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    if (m_bMultihead) CopyToOtherMonitors();
    PresentDoNotWait();
  }
  if (m_hWnd) SendMessageA(m_hWnd, WM_USER, 1, 0);
  m_AppClock.Stop();
  m_pGlobalTimer->Pause();
  SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  m_bActive = FALSE;
  if (m_hMonitorPowerTimerStopEvent) SetEvent(m_hMonitorPowerTimerStopEvent);
  OnPowerSettingChange(false);
}

// Works in milliseconds; the DWORD subtraction survives the counter wrapping, so a previous
// 0xFFFFFF00 and a now of 0x100 give 0x200, 0.512 s. If both suspend calls fail the timeout is set
// to 0, which stops RunPowerCountdowns from trying again.
void CD3DApplication::RunSuspendCountdown() {
  if (m_bMonitorSwitchedOff) SleepWithTimerPeriod(500);
  DWORD now = m_pPowerSource->GetMilliseconds();
  if (!m_bHaveSuspendReading) {
    m_dwSuspendPrevious = now;
    m_bHaveSuspendReading = true;
  }
  m_fSuspendCountdown -= (float)(DWORD)(now - m_dwSuspendPrevious) * 0.001f;
  m_dwSuspendPrevious = m_pPowerSource->GetMilliseconds();
  if (m_fSuspendCountdown >= 0.0f) return;
  m_bActive = FALSE;
  if (m_hWnd) PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  LogPrintf(GlobalLog, "PM: executing SetSuspendState\n");
  if (!SetSuspendState(FALSE, FALSE, FALSE)) {
    LogPrintf(GlobalLog, "PM: SetSuspendState call failed! Error code: %u\n", (unsigned)GetLastError());
    if (!SetSystemPowerState(FALSE, FALSE)) {
      LogPrintf(GlobalLog, "PM: SetSystemPowerState call failed! Error code: %u\n", (unsigned)GetLastError());
      m_iSuspendTimeout = 0;
    }
  }
}

// The monitor going dark pauses the clocks and the frames; coming back it
// leaves a wallpaper the user stopped meanwhile stopped.
void CD3DApplication::NoteMonitorPower(bool on) {
  m_bMonitorOn = on;
  if (on) {
    m_AppClock.Start();
    m_pGlobalTimer->Resume();
    m_bActive = m_bActiveBeforeMonitorOff ? TRUE : FALSE;
  } else {
    m_AppClock.Stop();
    m_pGlobalTimer->Pause();
    // Callers pass only changes of state, so a second off report cannot overwrite the saved state
    // with FALSE.
    m_bActiveBeforeMonitorOff = m_bActive != FALSE;
    m_bActive = FALSE;
  }
}

// Polls the monitor device only when no notification handle was registered and a device handle
// exists, and acts only when the reading differs from m_bMonitorOn.
void CD3DApplication::CheckMonitorPowerState() {
  if (m_hPowerNotify || m_hMonitorDevice == INVALID_HANDLE_VALUE || !m_hMonitorDevice) return;
  BOOL on = TRUE;
  if (!GetDevicePowerState(m_hMonitorDevice, &on)) return;
  if (!on && m_bMonitorOn) {
    NoteMonitorPower(false);
    LogPrintf(GlobalLog, "GetDevicePowerState: Monitor Off\n");
  } else if (on && !m_bMonitorOn) {
    NoteMonitorPower(true);
    LogPrintf(GlobalLog, "GetDevicePowerState: Monitor On\n");
  }
}

// The first mouse move only records the position, and moves that repeat it are ignored. Any other
// activity restarts both countdowns at their full timeouts. A switched-off monitor is brought
// back, reversing SwitchMonitorOff with WM_USER wParam 0; otherwise the restart event, if any, is
// signalled.
void CD3DApplication::OnUserActivity(HWND hWnd, UINT uMsg, LPARAM lParam) {
  if (uMsg == WM_MOUSEMOVE) {
    int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    if (!m_bHaveMousePosition) {
      m_bHaveMousePosition = true;
      m_iLastMouseX = x;
      m_iLastMouseY = y;
      return;
    }
    if (x == m_iLastMouseX && y == m_iLastMouseY) return;
    m_iLastMouseX = x;
    m_iLastMouseY = y;
  }
  m_fSuspendCountdown = (float)m_iSuspendTimeout;
  m_fMonitorOffCountdown = (float)m_iMonitorPowerOffTimeout;
  if (m_bMonitorSwitchedOff) {
    LogPrintf(GlobalLog, "PM: monitor power on\n");
    m_bActive = TRUE;
    m_bMonitorSwitchedOff = FALSE;
    SendMessageA(hWnd, WM_USER, 0, 0);
    m_AppClock.Start();
    m_pGlobalTimer->Resume();
    if (m_hMonitorPowerTimerStartEvent) SetEvent(m_hMonitorPowerTimerStartEvent);
  } else if (m_hMonitorPowerTimerRestartEvent) {
    SetEvent(m_hMonitorPowerTimerRestartEvent);
  }
  if (uMsg == WM_MOUSEMOVE && m_bActive && m_bReady && m_pd3dDevice) {
    POINT cursor;
    if (GetCursorPos(&cursor)) ScreenToClient(m_hWnd, &cursor);
  }
}

// Suspend queries are always allowed. For power setting changes only GUID_MONITOR_POWER_ON with at
// least a DWORD of data counts; 0 means off and 1 on, acted on only when it differs from
// m_bMonitorOn. The value is copied out of the byte array with memcpy.
LRESULT CD3DApplication::HandlePowerBroadcast(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (wParam) {
    case PBT_APMQUERYSUSPEND:
      return TRUE;
    case PBT_APMRESUMESUSPEND:
      OnResumeFromSuspend();
      return TRUE;
    case PBT_POWERSETTINGCHANGE: {
      const POWERBROADCAST_SETTING *setting = reinterpret_cast<const POWERBROADCAST_SETTING *>(lParam);
      if (setting && std::memcmp(&setting->PowerSetting, &GUID_MONITOR_POWER_ON, sizeof(GUID)) == 0 &&
          setting->DataLength >= sizeof(DWORD)) {
        DWORD value;
        std::memcpy(&value, setting->Data, sizeof(value));
        if (value == 0 && m_bMonitorOn) {
          LogPrintf(GlobalLog, "PBT_POWERSETTINGCHANGE received: Monitor Off\n");
          NoteMonitorPower(false);
          OnPowerSettingChange(false);
        } else if (value == 1 && !m_bMonitorOn) {
          LogPrintf(GlobalLog, "PBT_POWERSETTINGCHANGE received: Monitor On\n");
          NoteMonitorPower(true);
          OnPowerSettingChange(true);
        }
      }
      return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
    default:
      return DefWindowProcA(hWnd, uMsg, wParam, lParam);
  }
}

LRESULT CD3DApplication::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // WM_CLOSE is handled the same in every mode and clears the screen saver flag set in
  // SetupPowerManagement.
  if (uMsg == WM_CLOSE) {
    ShutdownDevice();
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    DestroyWindow(hWnd);
    PostQuitMessage(0);
    return 0;
  }

  if (m_bBehindIcons) {
    switch (uMsg) {
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
      case WM_WINDOWPOSCHANGING: {
        WINDOWPOS *pos = reinterpret_cast<WINDOWPOS *>(lParam);
        // Adding these flags keeps the window at its place in the z-order and never activated.
        if (pos) pos->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
        return 0;
      }
      case WM_ACTIVATE:
      case WM_SETFOCUS:
      case WM_NCPAINT:
        return 0;
      case WM_PAINT:
        // Validating marks the window painted so WM_PAINT stops repeating; frames come from the
        // loop.
        ValidateRect(hWnd, nullptr);
        return 0;
      case WM_NCHITTEST:
        // HTTRANSPARENT lets mouse input pass to what lies beneath.
        return HTTRANSPARENT;
      case WM_ERASEBKGND:
        return 1;
      case WM_POWERBROADCAST:
        // The monitor's power follows the system's reports here too.
        return HandlePowerBroadcast(hWnd, uMsg, wParam, lParam);
      default:
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
  }

  switch (uMsg) {
    case WM_SETCURSOR:
      if (m_bActive && m_bReady && !m_bWindowed) {
        if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen) SetCursor(nullptr);
        return TRUE;
      }
      break;
    case WM_SYSCOMMAND:
      if (wParam == SC_MONITORPOWER) {
        LogPrintf(GlobalLog, "SC_MONITORPOWER received.\n");
        // Forces the monitor countdown to expire on its next run; the message still reaches
        // DefWindowProcA.
        m_fMonitorOffCountdown = -1.0f;
      } else if ((wParam == SC_KEYMENU || wParam == SC_SIZE || wParam == SC_MOVE) && !m_bWindowed) {
        return 1;
      }
      break;
    case WM_NCHITTEST:
      // 1 is HTCLIENT, so a fullscreen window offers no borders or caption to drag.
      if (!m_bWindowed) return 1;
      break;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_MOUSEMOVE:
      // Activity resets the power countdowns and still falls through to DefWindowProcA.
      OnUserActivity(hWnd, uMsg, lParam);
      break;
    case WM_POWERBROADCAST:
      return HandlePowerBroadcast(hWnd, uMsg, wParam, lParam);
    default:
      break;
  }
  return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}
