// The application object: construction, start-up, error boxes, the testing
// mode and the shutdown.
#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/D3DApplication/SystemInfo.h"
#include "Engine/D3DApplication/D3DApp.h"

#include <dxerr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/FrameProfile.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/SystemUtils.h"
#include "Engine/D3DApplication/Screenshot.h"

// When set, this is called after each InternalError log line; when null, only the log line is
// written.
TInternalErrorHook InternalErrorHook = nullptr;
// Value names under the product's registry key, read through ReadProductText for the startup error
// boxes.
const char kHelpPageValue[] = "HelpPageUrl";
const char kContactAddressValue[] = "ContactAddress";

namespace {

// The one live application object. The constructor sets it, and the destructor clears it only
// while it still points at that object. WndProc and SleepWithTimerPeriod read it.
CD3DApplication *g_pD3DApp = nullptr;
HINSTANCE g_hInstance = nullptr;

// Printed by InternalError together with the line number passed in.
const char kSourcePath[] = "src\\D3DApplication\\d3dapp";
const char kProductKey[] = "Software\\Orvane";
// GetStartupErrorText cuts its text to this many characters.
const size_t kMaxErrorText = 511;

// Event names that the constructor opens but does not create. If no other process has created an
// event, its handle stays null.
const char kStopTimerEvent[] = "Orvane screensaver manager event stop timer";
const char kStartTimerEvent[] = "Orvane screensaver manager event start timer";
const char kRestartTimerEvent[] = "Orvane screensaver manager event restart timer";
const char kMonitorPowerOffEvent[] = "Orvane screensaver manager event monitor power off";

// Messages that arrive before the constructor sets g_pD3DApp, or after it is cleared, go to the
// default handler.
LRESULT CALLBACK WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (g_pD3DApp) return g_pD3DApp->MsgProc(hWnd, uMsg, wParam, lParam);
  return DefWindowProc(hWnd, uMsg, wParam, lParam);
}

// A decimal number of the command line as 32 bits; false when it does not fit.
bool ParseUInt32(const std::string &digits, UINT &out) {
  // Checking after every digit keeps the value at most 10·(2³²−1)+9, so it cannot wrap in 64 bits.
  // For example, 4294967295 fits and 4294967296 fails. The input is assumed to be digits only, as
  // ReadDigitRuns supplies.
  uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (uint64_t)(c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  out = (UINT)value;
  return true;
}

// A text value of the product's key; empty when absent.
std::string ReadProductText(const char *name) {
  std::string text;
  // Any read failure is treated the same as an absent value.
  if (FAILED(RegReadString(HKEY_LOCAL_MACHINE, kProductKey, name, text, true))) text.clear();
  return text;
}

// The translated line with its "%s" replaced by the value (appended when the
// translation has none); nothing when the value is empty.
std::string ValueLine(const std::string &translated, const std::string &value) {
  // Only the first "%s" is replaced. For example, "Please refer to %s" with the value "x" gives
  // "Please refer to x".
  if (value.empty()) return std::string();
  std::string line = translated;
  size_t at = line.find("%s");
  if (at == std::string::npos)
    line += " " + value;
  else
    line.replace(at, 2, value);
  return line;
}

// Three runs of digits separated by commas, from `at` on.
bool ReadDigitRuns(const std::string &text, size_t at, std::string (&runs)[3]) {
  for (int n = 0; n < 3; ++n) {
    // For example, "12,3,45" gives the runs 12, 3 and 45, while "12,,45" fails on its empty run.
    // Text after the third run is ignored.
    if (n > 0 && (at >= text.size() || text[at++] != ',')) return false;
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return false;
    runs[n] = text.substr(start, at - start);
  }
  return true;
}

}  // namespace

HINSTANCE GetD3DAppInstanceHandle() { return g_hInstance; }

CD3DApplication *CD3DApplication::GetInstance() { return g_pD3DApp; }

// Raises the system timer resolution only for the length of this Sleep. The period is 0 when there
// is no application object or timeGetDevCaps failed in Create.
void CD3DApplication::SleepWithTimerPeriod(DWORD milliseconds) {
  UINT period = g_pD3DApp ? g_pD3DApp->m_uTimerPeriod : 0;
  timeBeginPeriod(period);
  Sleep(milliseconds);
  timeEndPeriod(period);
}

// ---------------------------------------------------------------------------
// Construction and destruction

CD3DApplication::CD3DApplication(std::string commandLine) {
  g_pD3DApp = this;
  // Must run before the m_bTestingMode check below, which depends on its result.
  ParseTestingMode(commandLine);
  SetDefaults();
  if (m_bTestingMode) SetDebugTimerMode();
  m_pGlobalTimer = GetGlobalRealTimer();
  m_pOwnClock = new CMultimediaTimer();
  m_pPowerSource = new CPowerSource();
  // OpenEventA only opens events that already exist. EVENT_MODIFY_STATE lets the three timer
  // events be signalled, and SYNCHRONIZE lets the power-off event be waited on.
  m_hMonitorPowerTimerStopEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, kStopTimerEvent);
  m_hMonitorPowerTimerStartEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, kStartTimerEvent);
  m_hMonitorPowerTimerRestartEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, kRestartTimerEvent);
  m_hMonitorPowerOffEvent = OpenEventA(SYNCHRONIZE, FALSE, kMonitorPowerOffEvent);
}

void CD3DApplication::ParseTestingMode(const std::string &commandLine) {
  // The first "/TESTINGMODE=" followed by three comma-separated digit runs.
  static const std::string kKey = "/TESTINGMODE=";
  std::string match[3];
  bool found = false;
  // Scanning resumes after each occurrence, so a malformed earlier "/TESTINGMODE=" does not hide a
  // valid one later on the line.
  for (size_t at = commandLine.find(kKey); at != std::string::npos && !found;
       at = commandLine.find(kKey, at + 1))
    found = ReadDigitRuns(commandLine, at + kKey.size(), match);
  if (!found) return;
  UINT numbers[3];
  for (int i = 0; i < 3; ++i) {
    // A single number that does not fit turns the whole mode off. The warning is logged only once
    // Create runs.
    if (!ParseUInt32(match[i], numbers[i])) {
      m_strCommandLineWarnings +=
          "Warning: /TESTINGMODE= number " + match[i] + " does not fit 32 bits, testing mode off\n";
      return;
    }
  }
  m_bTestingMode = true;
  // A testing run draws the same frames every time it is started.
  FrostmereSrand(1);
  // The numbers are, in order: the shot count, the seconds before the first shot and the seconds
  // between shots.
  m_uScreenshotCount = numbers[0];
  m_uSecondsBeforeFirstShot = numbers[1];
  m_uSecondsBetweenShots = numbers[2];
}

void CD3DApplication::SetDefaults() {
  std::memset(m_Adapters, 0, sizeof(m_Adapters));
  std::memset(m_Monitors, 0, sizeof(m_Monitors));
  std::memset(&m_d3dpp, 0, sizeof(m_d3dpp));
  std::memset(&m_d3dCaps, 0, sizeof(m_d3dCaps));
  std::memset(&m_d3dsdBackBuffer, 0, sizeof(m_d3dsdBackBuffer));
}

CD3DApplication::~CD3DApplication() {
  // Each handle is closed only if it was opened, and is then nulled, so a second cleanup does
  // nothing.
  for (HANDLE *event : {&m_hMonitorPowerTimerStopEvent, &m_hMonitorPowerTimerStartEvent,
                        &m_hMonitorPowerTimerRestartEvent, &m_hMonitorPowerOffEvent}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
  if (m_hPowerNotify) UnregisterPowerSettingNotification(m_hPowerNotify);
  m_hPowerNotify = nullptr;
  // This handle uses INVALID_HANDLE_VALUE as its empty value, but null is skipped as well.
  if (m_hMonitorDevice != INVALID_HANDLE_VALUE && m_hMonitorDevice) CloseHandle(m_hMonitorDevice);
  m_hMonitorDevice = INVALID_HANDLE_VALUE;
  ReleaseWallpaperRenderTarget();
  m_Analytics.Stop();
  delete m_pSplashPicture;
  m_pSplashPicture = nullptr;
  delete m_pOwnClock;
  m_pOwnClock = nullptr;
  delete m_pPowerSource;
  m_pPowerSource = nullptr;
  m_pGlobalTimer = nullptr;
  delete m_pPacingClock;
  delete m_pFrameRateClock;
  ReleaseAdditionalSwapChains();
  // The creation-parameter array is freed only when this object owns it.
  if (m_bOwnCreationParameters) delete[] m_pCreationParameters;
  m_pCreationParameters = nullptr;
  // Clears the global only if it still refers to this object, so destroying one instance does not
  // detach another that replaced it.
  if (g_pD3DApp == this) g_pD3DApp = nullptr;
}

void CD3DApplication::SetPacingClock(CTimer *clock) {
  // Takes ownership: the previous clock is deleted here, and the new one is deleted by the
  // destructor or by the next call.
  delete m_pPacingClock;
  m_pPacingClock = clock;
}

void CD3DApplication::SetFrameRateClock(CTimer *clock) {
  delete m_pFrameRateClock;
  m_pFrameRateClock = clock;
}

// The swap chains of the other heads go before the device they belong to.
void CD3DApplication::ReleaseAdditionalSwapChains() {
  for (auto &chain : m_pAdditionalSwapChains) {
    if (chain) chain->Release();
    chain = nullptr;
  }
  // The count goes back to zero together with the slots it counts.
  m_wAdditionalSwapChains = 0;
}

void CD3DApplication::InternalError(unsigned line) {
  LogPrintf(GlobalLog, "Error in %s, line %u\n", kSourcePath, line);
  if (InternalErrorHook) InternalErrorHook();
}

void CD3DApplication::EndProcess() {
  // A start-up that failed because the run was being stopped (its host
  // window destroyed by its owner, a stop signal) ends as that stop does.
  CheckStopEvent();
  // A fatal start-up error: the run failed, so the exit code says so.
  LogPrintf(GlobalLog, "Exiting after a start-up error\n");
  // Never returns; exit code 1 marks a failed start-up.
  std::exit(1);
}

// ---------------------------------------------------------------------------
// The application clock

void CD3DApplication::CAppClock::Start() {
  // Start and Stop do nothing when already in the requested state, so a repeated call cannot count
  // a span twice.
  if (m_bRunning) return;
  m_dStartedAt = m_pSource->GetTime();
  m_bRunning = true;
}

void CD3DApplication::CAppClock::Stop() {
  if (!m_bRunning) return;
  m_dBase += m_pSource->GetTime() - m_dStartedAt;
  m_bRunning = false;
}

double CD3DApplication::CAppClock::GetTime() {
  // m_dBase holds the total of the finished spans. For example, running from 0 to 5, stopped, then
  // restarted at 8 gives GetTime() = 5 + (10 − 8) = 7 at time 10.
  return m_bRunning ? m_dBase + (m_pSource->GetTime() - m_dStartedAt) : m_dBase;
}

// ---------------------------------------------------------------------------
// Start-up

HRESULT CD3DApplication::Create(HINSTANCE hInstance) {
  g_hInstance = hInstance;
  // Warnings gathered while the constructor parsed the command line are logged here.
  if (!m_strCommandLineWarnings.empty()) LogPrintf(GlobalLog, "%s", m_strCommandLineWarnings.c_str());

  LASTINPUTINFO lastInput;
  lastInput.cbSize = sizeof(lastInput);
  m_fIdleSecondsAtStart = 0.0f;
  if (GetLastInputInfo(&lastInput))
    m_fIdleSecondsAtStart = (float)(GetTickCount() - lastInput.dwTime) * 0.001f;
  else
    LogPrintf(GlobalLog, "PM: GetLastInputInfo call failed! Error code: %u\n", (unsigned)GetLastError());

  TIMECAPS caps;
  if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR) {
    // The finest supported period, later passed to timeBeginPeriod by SleepWithTimerPeriod; 0 when
    // the caps cannot be read.
    m_uTimerPeriod = caps.wPeriodMin;
    LogPrintf(GlobalLog, "Multimedia timer resolution: %u\n", m_uTimerPeriod);
  } else {
    m_uTimerPeriod = 0;
  }

  LogSystemInfo();

  // A Direct3D object handed in beforehand is used as it is.
  if (!m_pD3D) m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (!m_pD3D) {
    ShowStartupError(D3DAPPERR_NODIRECT3D);
    return E_FAIL;
  }

  HRESULT hr = EnumerateAdapters();
  // Only this result stops start-up here. Each adapter's identifier is logged for diagnosis, the
  // Direct3D object is released, an error box is shown and the process ends.
  if (hr == D3DAPPERR_NOCOMPATIBLEDEVICES) {
    LogPrintf(GlobalLog, "\nNo hardware-accelerated Direct3D devices");
    UINT count = m_pD3D->GetAdapterCount();
    for (UINT a = 0; a < count; ++a) {
      D3DADAPTER_IDENTIFIER9 id;
      std::memset(&id, 0, sizeof(id));
      m_pD3D->GetAdapterIdentifier(a, 0, &id);
      LogPrintf(GlobalLog, "\n");
      LogPrintf(GlobalLog, "\nDevice %u:", a);
      LogPrintf(GlobalLog, "\n");
      LogAdapterInfo(id, GetVideoMemorySize(m_iVideoMemory));
    }
    m_pD3D->Release();
    m_pD3D = nullptr;
    ShowStartupError(D3DAPPERR_NOHARDWAREDEVICE);
    EndProcess();
  }

  EnumerateMonitors();
  // The caps of the first device of the first adapter stand for the system until a device is
  // created.
  m_d3dCaps = m_Adapters[0].devices[0].d3dCaps;

  // Wallpaper mode forces adapter 0 with no multi-head or multi-monitor output. Without attachment
  // behind the icons, it continues only when a desktop presenter is set.
  if (m_bWallpaperMode) {
    m_bBehindIcons = AttachToDesktop();
    if (!m_bBehindIcons && !m_bDesktopPresenter) {
      // Frames nobody could see: the start ends here, with a non-zero code.
      m_pD3D->Release();
      m_pD3D = nullptr;
      ShowStartupError(D3DAPPERR_NOWALLPAPERPARENT);
      return D3DAPPERR_NOWALLPAPERPARENT;
    }
    m_uCurrentAdapterOrdinal = 0;
    m_bMultihead = FALSE;
    m_bMultiMonitorMode = FALSE;
  }
  if (m_d3dCaps.NumberOfAdaptersInGroup < 2) m_bMultihead = FALSE;
  // An ordinal past the monitor count falls back to 0, and an adapter entry outside the table
  // falls back to entry 0.
  if (m_uCurrentAdapterOrdinal >= m_dwNumMonitors) m_uCurrentAdapterOrdinal = 0;
  DWORD entry = FindAdapterEntry(m_uCurrentAdapterOrdinal);
  m_dwAdapter = entry < m_dwNumAdapters ? entry : 0;

  // A window supplied beforehand skips window creation.
  if (!m_hWnd) {
    hr = CreateMainWindows();
    if (FAILED(hr)) return hr;
  }
  LogPrintf(GlobalLog, "\n");
  LogDeviceCaps(m_Adapters[0].d3dAdapterIdentifier, GetVideoMemorySize(m_iVideoMemory), m_d3dCaps);
  LogPrintf(GlobalLog, "\n");

  // Without a separate focus window, the main window takes keyboard focus.
  if (!m_hWndFocus) m_hWndFocus = m_hWnd;
  if (!m_hWnd) {
    LogPrintf(GlobalLog, "Failed to create window.\n");
    EndProcess();
  }

  m_dwWindowStyle = (DWORD)GetWindowLong(m_hWnd, GWL_STYLE);
  GetClientRect(m_hWnd, &m_rcWindowClient);

  hr = InitDisplaySettings();
  if (FAILED(hr)) {
    // Device creation needs the Direct3D object: start-up stops here.
    m_pD3D->Release();
    m_pD3D = nullptr;
    InternalError(__LINE__);
    return hr;
  }

  hr = CreateWindowsAndDevice();
  // FailStartup ends the process, so the lines below run only after a successful device creation.
  if (FAILED(hr)) FailStartup(hr);

  TAnalyticsStartInfo analytics;
  analytics.sProductName = GetProductName();
  analytics.sBuildHash = GetBuildHash();
  analytics.sLanguage = GetLanguage();
  analytics.uBackBufferWidth = m_d3dpp.BackBufferWidth;
  analytics.uBackBufferHeight = m_d3dpp.BackBufferHeight;
  analytics.bWallpaperMode = m_bWallpaperMode;
  analytics.uMonitorCount = m_dwNumMonitors;
  SetAnalyticsSettings(ReadAnalyticsSettings());
  // The analytics start time comes from the object's own multimedia clock, not from the
  // application clock.
  m_Analytics.Start(analytics, m_pOwnClock->GetTime());

  SetupPowerManagement(m_fIdleSecondsAtStart);

  // The application clock starts only at the end of a successful start-up, so set-up time is not
  // counted in it.
  m_AppClock.Start();
  m_bReady = TRUE;
  return S_OK;
}

void CD3DApplication::FailStartup(HRESULT hr) {
  // The device is switched to windowed and reset before any error box is shown.
  m_d3dpp.Windowed = TRUE;
  if (m_pd3dDevice) m_pd3dDevice->Reset(&m_d3dpp);
  if (m_hWnd) CloseWindow(m_hWnd);
  // Memory errors get their own box and a lost device ends without one; every other code is logged
  // as an internal error. All three paths end the process.
  if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY)
    ShowStartupError(hr);
  else if (hr != D3DERR_DEVICELOST)
    InternalError(__LINE__);
  EndProcess();
}

HRESULT CD3DApplication::CreateMainWindows() {
  WNDCLASSA wc;
  std::memset(&wc, 0, sizeof(wc));
  wc.style = 0;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = g_hInstance;
  wc.hIcon = LoadIconA(g_hInstance, MAKEINTRESOURCE(100));
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = "Direct3D Window";
  RegisterClassA(&wc);

  // A wallpaper window that is not attached behind the icons is created hidden.
  DWORD style = (m_bWallpaperMode && !m_bBehindIcons) ? WS_POPUP : (WS_POPUP | WS_VISIBLE);
  RECT frame = {0, 0, m_iCreationWidth, m_iCreationHeight};
  AdjustWindowRect(&frame, style, FALSE);

  // Creates one window per monitor of the current adapter ordinal; m_hWnd ends up as the last
  // window created.
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    TMonitorInfo &monitor = m_Monitors[i];
    if (!monitor.hMonitor || monitor.iAdapter != (int)m_uCurrentAdapterOrdinal) continue;
    RECT rc = monitor.rc;
    // Only a windowed, non-wallpaper run on adapter 0 gets the requested client size; every other
    // window covers its monitor's rectangle.
    if (monitor.iAdapter == 0 && m_bWindowed && !m_bWallpaperMode) {
      rc.right = rc.left + (frame.right - frame.left);
      rc.bottom = rc.top + (frame.bottom - frame.top);
    }
    DWORD refresh = monitor.dwRefreshRate;
    // For example, 50 or 75 Hz gives a 25 fps cap, while 60 Hz or an unknown rate of 0 gives 30.
    m_fFrameRateLimit = (refresh > 0 && refresh % 25 == 0) ? 25.0f : 30.0f;
    m_fRefreshRate = (float)refresh;
    DWORD exStyle = m_bWindowed ? 0 : WS_EX_TOPMOST;
    HWND hWnd =
        CreateWindowExA(exStyle, "Direct3D Window", m_strWindowTitle, style, rc.left, rc.top,
                        rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr, g_hInstance, nullptr);
    // A failed creation skips that monitor; Create checks m_hWnd afterwards.
    if (!hWnd) continue;
    QueryVideoControllerInfo(monitor.hMonitor, m_iVideoMemory);
    monitor.hWnd = hWnd;
    m_hWnd = hWnd;
    SendMessageA(hWnd, WM_SETICON, ICON_BIG, (LPARAM)wc.hIcon);
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Error boxes

std::string CD3DApplication::GetStartupErrorText(HRESULT code) {
  // Only some texts go through GetLocalizedString. The help and contact lines appear only when
  // their registry value is present.
  std::string text;
  switch (code) {
    case D3DAPPERR_NODIRECT3D:
      text =
          "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is "
          "correctly "
          "installed on your\nsystem";
      break;
    case D3DAPPERR_NOCOMPATIBLEDEVICES:
    case D3DAPPERR_NOHARDWAREDEVICE: {
      text = code == D3DAPPERR_NOCOMPATIBLEDEVICES
                 ? GetLocalizedString("Could not find any compatible Direct3D devices.")
                 : GetLocalizedString("No hardware-accelerated Direct3D devices were found.");
      std::string help = ValueLine(GetLocalizedString("Please refer to %s"), ReadProductText(kHelpPageValue));
      if (!help.empty()) text += "\n" + help;
      break;
    }
    case D3DAPPERR_NOWINDOWABLEDEVICES:
      text =
          "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease change "
          "your "
          "desktop settings to a\n16- or 32-bit display mode and re-run this\nsample.";
      break;
    case D3DAPPERR_HALNOTCOMPATIBLE:
      text =
          "This program requires functionality that is\nnot available on your Direct3D "
          "hardware\naccelerator.";
      break;
    case D3DAPPERR_NOWINDOWEDHAL:
      text = "Your Direct3D hardware accelerator cannot\nrender into a window.\n";
      break;
    case D3DAPPERR_NODESKTOPHAL:
      text =
          "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop display "
          "settings.\n";
      break;
    case D3DAPPERR_NOHALTHISMODE:
      text =
          "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator "
          "with "
          "the current desktop display\nsettings.\n";
      break;
    case D3DAPPERR_NONZEROREFCOUNT:
      text = "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).";
      break;
    case D3DAPPERR_MEDIANOTFOUND:
      text = "Could not load required media.";
      break;
    case D3DAPPERR_RESETFAILED:
      text = "Could not reset the Direct3D device.";
      break;
    case D3DAPPERR_NOWALLPAPERPARENT: {
      text = GetLocalizedString("Could not initialize wallpaper mode.");
      std::string contact =
          ValueLine(GetLocalizedString("Please write us at %s"), ReadProductText(kContactAddressValue));
      if (!contact.empty()) text += " " + contact;
      break;
    }
    case E_OUTOFMEMORY:
      text = GetLocalizedString("Not enough memory.");
      break;
    case D3DERR_OUTOFVIDEOMEMORY:
      text = GetLocalizedString("Not enough video memory for selected mode.");
      break;
    default:
      text = "Generic application error. Enable\ndebug output for detailed information.";
      break;
  }
  text += "\n\n";
  text += GetLocalizedString("This screensaver will now exit.");
  // The cut happens after the exit sentence is added, so an over-long text loses that sentence
  // first.
  if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
  return text;
}

// The box has no owner window. Afterwards, any main window is marked inactive and sent WM_CLOSE.
// The code is returned so callers can pass it on.
HRESULT CD3DApplication::ShowStartupError(HRESULT code) {
  std::string text = LocalizedToUtf8(GetStartupErrorText(code));
  MessageBoxA(nullptr, text.c_str(), m_strWindowTitle, MB_ICONERROR);
  if (m_hWnd) {
    m_bActive = FALSE;
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  }
  return code;
}

// ---------------------------------------------------------------------------
// Testing mode

INT CD3DApplication::RunTestingMode() {
  m_pGlobalTimer->SetSpeed(0.04f);
  // Seconds become frame counts at 25 frames each. For example, 3 seconds before the first shot
  // draws 75 frames, and 0 draws none.
  uint64_t frames = (uint64_t)m_uSecondsBeforeFirstShot * 25;
  uint64_t framesDrawn = 0;
  UINT failedShots = 0;
  // What the frame benchmark reads: the frames drawn and the clocks at each shot.
  auto logClocks = [&](const char *what) {
    LogPrintf(GlobalLog,
              "Testing mode clocks: %s after %llu frames: monotonic %.6f s, process CPU %.6f s, "
              "main-thread CPU %.6f s\n",
              what, (unsigned long long)framesDrawn, ClockSeconds(CLOCK_MONOTONIC),
              ClockSeconds(CLOCK_PROCESS_CPUTIME_ID), ClockSeconds(CLOCK_THREAD_CPUTIME_ID));
  };
  // The shot != 0 test and the break at 0xFFFFFFFF stop a maximal count from wrapping shot back to
  // 0 and looping forever.
  for (UINT shot = 1; shot <= m_uScreenshotCount && shot != 0; ++shot) {
    for (uint64_t frame = 0; frame < frames; ++frame) {
      // A stop request closes the window: the run ends after its shutdown.
      CheckStopEvent();
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        if (msg.message == WM_QUIT) {
          // The window's close normally shut the device down already.
          if (m_pd3dDevice) ShutdownDevice();
          return 1;
        }
      }
      DrawFrame();
      PresentFrame();
      if (++framesDrawn == 1) logClocks("first frame");
    }
    logClocks(FormatString("shot %u", shot).c_str());
    PresentFrame();
    PresentFrame();
    // The name is the product name plus a shot number of at least two digits, so shot 3 gives
    // "<name>03.jpg".
    std::string fileName = FormatString("%s%.2i.jpg", GetProductName().c_str(), (int)shot);
    try {
      Screenshot(m_uCurrentAdapterOrdinal, m_bMultihead != FALSE, m_pd3dDevice, nullptr, fileName.c_str());
    } catch (const std::exception &e) {
      // A shot that cannot be taken is reported; the run goes on, and ends
      // with a failure code.
      LogPrintf(GlobalLog, "Error: %s\n", e.what());
      std::fprintf(stderr, "%s: screenshot \"%s\" not saved: %s\n", GetProductName().c_str(),
                   fileName.c_str(), e.what());
      ++failedShots;
    }
    frames = (uint64_t)m_uSecondsBetweenShots * 25;
    if (shot == 0xFFFFFFFFu) break;
  }
  if (CFrameProfile::Get().IsEnabled()) LogPrintf(GlobalLog, "%s", CFrameProfile::Get().Report().c_str());
  ShutdownDevice();
  // A failed shot takes precedence over a missing scene when choosing the exit code.
  if (failedShots) return kExitScreenshotNotSaved;
  if (IsSceneNotLoaded()) {
    std::fprintf(stderr, "%s: the scene could not be loaded (%s): the shots do not show it\n",
                 GetProductName().c_str(), m_strSceneNotLoaded.c_str());
    return kExitSceneNotLoaded;
  }
  return 0;
}

void CD3DApplication::ReportSceneNotLoaded(const std::string &what) {
  LogPrintf(GlobalLog, "Error: the scene could not be loaded (%s)\n", what.c_str());
  // Every report is logged, but only the first reason is kept for the final message.
  if (m_strSceneNotLoaded.empty()) m_strSceneNotLoaded = what;
}

// ---------------------------------------------------------------------------
// Shutdown

HRESULT CD3DApplication::ShutdownDevice() {
  GlobalLog.SetMaxLines(-1);
  m_bActive = FALSE;
  m_bReady = FALSE;
  if (m_pd3dDevice) {
    // Device objects are invalidated and then deleted before the optional Reset and the Release.
    InvalidateDeviceObjects();
    DeleteDeviceObjects();
    if (m_bResetBeforeRelease) m_pd3dDevice->Reset(&m_d3dpp);
    if (m_hWnd) {
      ShowWindow(m_hWnd, SW_HIDE);
      UpdateWindow(m_hWnd);
    }
    ReleaseAdditionalSwapChains();
    ReleaseWallpaperRenderTarget();
    // A run closed while the splash still fades: its texture goes with the device.
    delete m_pSplashPicture;
    m_pSplashPicture = nullptr;
    LogPrintf(GlobalLog, "Release m_pd3dDevice\n");
    // Shared singletons that still refer to this device are detached before it is released.
    if (CFrameProfile::Get().GetDevice() == m_pd3dDevice) CFrameProfile::Get().SetDevice(nullptr);
    m_pd3dDevice->Release();
    m_pd3dDevice = nullptr;
    if (CDeviceStateManager::GetInstance()->GetDevice())
      CDeviceStateManager::GetInstance()->SetDevice(nullptr);
    LogPrintf(GlobalLog, "Release m_pD3D\n");
    if (m_pD3D) m_pD3D->Release();
    m_pD3D = nullptr;
  }
  // FinalCleanup runs even when there was no device.
  LogPrintf(GlobalLog, "FinalCleanup\n");
  return FinalCleanup();
}

// Unlike ShutdownDevice, this resets with the creation parameters instead of m_d3dpp, leaves
// device objects untouched and also destroys the window. It returns FALSE when there was no
// window.
BOOL CD3DApplication::DestroyWindowAndDevice() {
  if (m_pd3dDevice && m_bResetBeforeRelease && m_pCreationParameters)
    m_pd3dDevice->Reset(m_pCreationParameters);
  if (m_hWnd) {
    ShowWindow(m_hWnd, SW_HIDE);
    UpdateWindow(m_hWnd);
  }
  if (m_pd3dDevice) {
    ReleaseAdditionalSwapChains();
    ReleaseWallpaperRenderTarget();
    LogPrintf(GlobalLog, "Release m_pd3dDevice\n");
    if (CFrameProfile::Get().GetDevice() == m_pd3dDevice) CFrameProfile::Get().SetDevice(nullptr);
    m_pd3dDevice->Release();
    m_pd3dDevice = nullptr;
    if (CDeviceStateManager::GetInstance()->GetDevice())
      CDeviceStateManager::GetInstance()->SetDevice(nullptr);
  }
  if (m_pD3D) {
    LogPrintf(GlobalLog, "Release m_pD3D\n");
    m_pD3D->Release();
    m_pD3D = nullptr;
  }
  BOOL result = m_hWnd ? DestroyWindow(m_hWnd) : FALSE;
  m_hWnd = nullptr;
  return result;
}
