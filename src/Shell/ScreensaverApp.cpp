// The shell's identity, start-up and end: switches, single instance per mode,
// log file, built-in tuning values and settings, and the settings program.
#include "Engine/Shell/ScreensaverApp.h"

#include <platform/files.h>
#include <platform/handles.h>
#include <platform/paths.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/RenderToDesktop.h"
#include "Engine/Shell/CrashReport.h"
#include "Engine/Utils/LanguageTable.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/SystemUtils.h"
#include "Engine/Shell/CommandLine.h"
#include "Engine/Shell/StopSignals.h"
#include "Engine/Shell/UserSettings.h"

std::string g_strAppKeyName;
bool CScreensaverApp::s_bCrashHandlerEnabled = false;

std::vector<std::string> ShellSplitCommandLine(const std::string &commandLine) {
  std::vector<std::string> args;
  size_t i = 0, n = commandLine.size();
  while (i < n) {
    while (i < n && (commandLine[i] == ' ' || commandLine[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || (commandLine[i] != ' ' && commandLine[i] != '\t'))) {
      char c = commandLine[i];
      if (c == '\\') {
        size_t count = 0;
        while (i < n && commandLine[i] == '\\') ++count, ++i;
        if (i < n && commandLine[i] == '"') {
          // 2n backslashes before a quote give n and a quote toggle;
          // 2n+1 give n and a literal quote.
          arg.append(count / 2, '\\');
          if (count % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

bool ShellHasSwitch(const std::string &commandLine, const char *name) {
  std::vector<std::string> args = ShellSplitCommandLine(commandLine);
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == name) return true;
  return false;
}

namespace {

bool ReadOrvaneValue(const char *name, std::string &text) {
  return SUCCEEDED(RegReadString(HKEY_LOCAL_MACHINE, kOrvaneKey, name, text, IsWow64()));
}

std::string ProgramPath() {
  char path[MAX_PATH + 1] = {0};
  if (!GetModuleFileNameA(nullptr, path, MAX_PATH)) return std::string();
  return path;
}

std::string DirectoryOf(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

CScreensaverApp::CScreensaverApp(std::string commandLine)
    : CD3DApplication(commandLine), m_Clock(1.0f, 0.0f, GetGlobalRealTimer()) {
  m_bWallpaperMode = ShellHasSwitch(commandLine, "/w");
  m_bAutorunSwitch = ShellHasSwitch(commandLine, "/a");
  m_bAutostartSwitch = ShellHasSwitch(commandLine, "--autostart");

  m_strProductName = "Simple";
  m_strScreensaverName = m_strProductName + " 3D Screensaver";
  m_strProductId = "simple";
  // Major and minor of the version the program was built as.
  m_strVersion = FROSTMERE_VERSION;

  m_iCreationWidth = GetSystemMetrics(SM_CXSCREEN);
  m_iCreationHeight = GetSystemMetrics(SM_CYSCREEN);
  if (m_bWallpaperMode) m_fFrameRateLimit = 25.0f;
  SetUpHostWindow(commandLine);

  std::string text;
  if (m_bWallpaperMode)
    m_bFPSLocked = true;
  else
    m_bFPSLocked = !(ReadOrvaneValue("EnableShowFPS", text) && text == "1");
  if (ReadOrvaneValue("EnableVSync", text)) m_bVSync = text == "1";
  // "/a" is acted on in Create, once the application has named itself.
}

// "/w /a": the autostart entry, named after the wallpaper. "/a" alone does
// nothing: starting with the session is wallpaper mode's.
void CScreensaverApp::WriteAutorunOfCommandLine() {
  if (!m_bWallpaperMode || !m_bAutorunSwitch) return;
  m_bAutorun = m_bAutorunChanged = true;
  WriteAutorun();
  m_bAutorun = m_bAutorunChanged = false;
}

CScreensaverApp::~CScreensaverApp() {
  StopStartupWatch();
  m_KeyBindings.clear();
  delete m_pHelpTimer;
  m_pHelpTimer = nullptr;
  m_Sounds.clear();
  if (m_pOwnWindowTitle) {
    if (m_strWindowTitle == m_pOwnWindowTitle) m_strWindowTitle = "D3D9 Application";
    delete[] m_pOwnWindowTitle;
    m_pOwnWindowTitle = nullptr;
  }
  if (m_hInstanceEvent) CloseHandle(m_hInstanceEvent);
  if (m_hInstanceMutex) CloseHandle(m_hInstanceMutex);
  // The process-wide hooks set up with the device must not outlive us.
  if (Map::GetTextureSizeModifier() == this) Map::SetTextureSizeModifier(nullptr);
  if (g_pSoundLoadingHandler == this) g_pSoundLoadingHandler = nullptr;
}

// "LogsRootDir" or the per-user state directory, and the product name.
std::string CScreensaverApp::GetLogFilePath(std::string &problem) {
  std::string dir;
  if (ReadOrvaneValue("LogsRootDir", dir) && !dir.empty()) {
    if (dir.back() != '\\' && dir.back() != '/') dir += "\\";
  } else {
    dir = PlatformGetUserDir(PlatformDir::State);
    if (dir.empty())
      problem =
          "the state directory (under FROSTMERE_HOME or XDG_STATE_HOME) cannot be made: "
          "the log is written to the working directory";
  }
  return dir + m_strProductName + ".log";
}

std::string CScreensaverApp::GetBuildHash() {
  if (m_strBuildHash.empty()) {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC info = FindResourceA(module, "BUILDHASH", RT_RCDATA);
    if (info) {
      HGLOBAL handle = LoadResource(module, info);
      const char *bytes = handle ? static_cast<const char *>(LockResource(handle)) : nullptr;
      DWORD size = SizeofResource(module, info);
      if (bytes) m_strBuildHash.assign(bytes, strnlen(bytes, size));
    }
  }
  return m_strBuildHash;
}

// Signals the older instance's event until it lets the mutex go; gives up
// after a bounded wait, or at a stop request.
bool CScreensaverApp::WaitForOlderInstance(const char *eventName) {
  HANDLE older = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
  DWORD waited = 0;
  bool owned = false;
  for (;;) {
    if (older) SetEvent(older);
    DWORD rc = WaitForSingleObject(m_hInstanceMutex, 100);
    if (rc != WAIT_TIMEOUT) {
      owned = rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;
      break;
    }
    waited += 100;
    if (waited >= kInstanceWaitLimitMs || ShellStopSignalled()) break;
  }
  if (older) CloseHandle(older);
  return owned;
}

HRESULT CScreensaverApp::Create(HINSTANCE hInstance) {
  WriteAutorunOfCommandLine();
  g_strAppKeyName = m_strScreensaverName;
  g_ReportSentCallback = &CScreensaverApp::StoreErrorReportTime;
  std::string commandLine = GetCommandLineA();

  if (ShellHasSwitch(commandLine, "/SHOWNORES")) {
    MessageBoxA(
        nullptr,
        LocalizedToUtf8(TranslateString("Can't find the resource file! Please reinstall screensaver."))
            .c_str(),
        LocalizedToUtf8(TranslateString("Error!")).c_str(), MB_ICONERROR);
    std::exit(0);
  }

  if (ShellHasSwitch(commandLine, "/SHOWEXCEPTION")) RunCrashReporter();

  if (m_bHostWindowFailed) {
    std::fprintf(stderr, "%s\n", m_strHostWindowProblem.c_str());
    return E_FAIL;
  }
  // The older wallpaper that was told to stop lets its log go as it ends.
  bool tookOver = false;
  if (m_bHostWindowMode || m_bHostWindowGoneAtStart) {
    // A host runs one process per monitor: no single-instance lock.
  } else if (m_bWallpaperMode) {
    m_hInstanceMutex = CreateMutexA(nullptr, TRUE, "Orvane Animated Wallpaper mutex");
    tookOver = GetLastError() == ERROR_ALREADY_EXISTS;
    if (tookOver && !WaitForOlderInstance("Orvane Animated Wallpaper event") && !ShellStopSignalled()) {
      LogPrintf(GlobalLog, "The running wallpaper did not stop: exiting\n");
      MessageBoxA(nullptr, GetShownString("The running wallpaper did not stop.").c_str(),
                  GetShownString("Error!").c_str(), MB_ICONERROR);
      return E_FAIL;
    }
    m_hInstanceEvent = CreateEventA(nullptr, FALSE, FALSE, "Orvane Animated Wallpaper event");
  } else {
    m_hInstanceMutex = CreateMutexA(nullptr, TRUE, (m_strScreensaverName + " mutex").c_str());
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      // Said before the log is opened: that log is the running one's.
      std::fprintf(stderr,
                   "%s: another full-screen or testing-mode run of this program uses the state directory %s: "
                   "this one ends (exit code 1)\n",
                   m_strProductId.c_str(), PlatformGetUserDir(PlatformDir::State).c_str());
      return E_FAIL;
    }
    m_hInstanceEvent = CreateEventA(nullptr, FALSE, FALSE, (m_strScreensaverName + " event").c_str());
  }
  // Without the lock the run goes on, and says so once the log is open.
  std::string instanceProblem;
  if (!m_bHostWindowMode && !m_bHostWindowGoneAtStart && !m_hInstanceMutex) {
    instanceProblem = PlatformNamedObjectProblem();
    if (instanceProblem.empty()) instanceProblem = "error " + std::to_string(GetLastError());
  }

  if (!m_bTestingMode) FrostmereSrand(static_cast<unsigned>(std::time(nullptr)));

  const std::string &displayName = m_bWallpaperMode ? m_strWallpaperName : m_strScreensaverName;
  SYSTEMTIME now;
  GetSystemTime(&now);
  std::string title = displayName + " (c) " + std::to_string(now.wYear);
  m_pOwnWindowTitle = new char[title.size() + 1];
  std::memcpy(m_pOwnWindowTitle, title.c_str(), title.size() + 1);
  m_strWindowTitle = m_pOwnWindowTitle;

  std::string text;
  std::string logProblem;
  if (!(ReadOrvaneValue("DisableLogging", text) && text == "1")) {
    std::string path = GetLogFilePath(logProblem);
    // A stop request does not wait for the older wallpaper to let its log go.
    const DWORD wait = tookOver && !ShellStopSignalled() ? kInstanceWaitLimitMs : 0;
    if (!GlobalLog.Open(path.c_str(), false, wait)) {
      logProblem = "the log file \"" + path + "\" cannot be opened (" + PlatformOpenErrorText(errno) +
                   "): the log is not written";
    }
  }
  // Said first in the log, and on stderr, which is read when the log is not.
  if (!logProblem.empty()) {
    m_bLogUnusable = true;
    LogPrintf(GlobalLog, "Warning: %s\n", logProblem.c_str());
    std::fprintf(stderr, "%s: %s\n", m_strProductName.c_str(), logProblem.c_str());
  }
  if (!instanceProblem.empty()) {
    const std::string text = "the single-instance lock cannot be made (" + instanceProblem +
                             "): a second instance is not kept out";
    LogPrintf(GlobalLog, "Warning: %s\n", text.c_str());
    std::fprintf(stderr, "%s: %s\n", m_strProductName.c_str(), text.c_str());
  }
  LogPrintf(GlobalLog, "%s %s (%s %s)\n", displayName.c_str(), m_strVersion.c_str(), __DATE__, __TIME__);
  LogPrintf(GlobalLog, "Build Hash: %s\n", GetBuildHash().c_str());
  if (m_bHostWindowGoneAtStart)
    EndWithoutShutdown("Host window: the window was destroyed by its owner before it was drawn into: ending",
                       0);
  // From here to the first frame, a stop request ends the run where it is.
  StartStartupWatch();

  if (s_bCrashHandlerEnabled) {
    g_CrashCallback = &CScreensaverApp::LaunchCrashReport;
    std::string stateDir = PlatformGetUserDir(PlatformDir::State);
    std::string program = ProgramPath();
    if (stateDir.empty() || program.empty() ||
        !InstallCrashHandler(stateDir + kCrashFileName, program, GlobalLog.GetFileName()))
      LogPrintf(GlobalLog, "The crash handler could not be installed\n");
  }

  m_TuningControl.LoadDefaultValues();

  std::string appPath;
  RegReadString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(m_strScreensaverName).c_str(), "AppPath", appPath,
                IsWow64());
  LogPrintf(GlobalLog, "Installation directory: %s\n", appPath.c_str());

  m_TuningControl.SetChangeHandler(this);
  ReadSettings();

  // The monitor the scene goes to: the framework's current adapter ordinal
  // (its adapter-entry index is its own, chosen from this at device creation).
  m_uCurrentAdapterOrdinal = static_cast<UINT>(m_Settings.Get("CurMonitor").GetInt());
  m_bMultiMonitorMode = m_Settings.Get("EnableMultiMonitorMode").GetInt();
  m_bShowBlackScreens = m_Settings.Get("ShowBlackScreens").GetInt();
  m_bAntialiasing = m_Settings.Get("EnableAntialiasing").GetInt() != 0;
  m_dwMultisampleQuality = m_Settings.Get("AntialiasingQualityLevel").GetInt();
  if (m_Settings.Get("DisableMonitorSleep").GetInt() != 0) m_bDisableMonitorSleep = TRUE;

  // Started with the desktop session: the panel and the desktop are still
  // coming up.
  if (m_bWallpaperMode && IsStartedByExplorer()) {
    LogPrintf(GlobalLog, "Autorun\n");
    SleepWithTimerPeriod(kAutorunDelayMs);
  }

  HRESULT hr = CD3DApplication::Create(hInstance);
  StopStartupWatch();
  return FAILED(hr) ? hr : S_OK;
}

INT CScreensaverApp::Run() {
  INT rc = CD3DApplication::Run();
  if (m_bStopSignalSeen && m_bTestingMode) rc = GetStopSignalExitCode();
  if (m_bWallpaperMode && m_bWallpaperOutputActive) {
    WriteAutorun();
    RemoveTrayIcon();
    if (m_pRenderToDesktop) {
      m_pRenderToDesktop->RestoreDesktopWallpaper();
      m_pRenderToDesktop->Release();
    }
  }
  if (GlobalLog.HasWriteFailed()) {
    std::fprintf(stderr, "%s: the log file \"%s\" could not be written: it lacks lines\n",
                 m_strProductName.c_str(), GlobalLog.GetFileName().c_str());
    m_bLogUnusable = true;
  }
  if (m_bTestingMode && m_bLogUnusable && rc == 0) rc = kExitLogUnusable;
  if (m_bOpenSettingsOnExit) OpenSettingsProgram();
  return rc;
}

std::string CScreensaverApp::FindSettingsProgram() { return ShellFindSettingsWindow(m_strProductId); }

// Starts the settings program that sits beside this one and gives it up to a
// minute before this process goes on to end.
void CScreensaverApp::OpenSettingsProgram() {
  std::string dir = DirectoryOf(ProgramPath());
  std::string path = FindSettingsProgram();
  if (path.empty()) path = dir + m_strProductId + "-settings";
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    std::fprintf(stderr, "%s: no settings window is installed (%s-settings); see '%s --help'\n",
                 m_strProductId.c_str(), m_strProductId.c_str(), m_strProductId.c_str());
  LogPrintf(GlobalLog, "Opening settings window: %s ... ", path.c_str());
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info = {};
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    LogPrintf(GlobalLog, "failed (%u)\n", (unsigned)ERROR_FILE_NOT_FOUND);
  } else if (!CreateProcessA(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &info)) {
    LogPrintf(GlobalLog, "failed (%u)\n", (unsigned)GetLastError());
  } else {
    LogPrintf(GlobalLog, "succeeded\n");
    // A stop signal ends the wait.
    for (int waited = 0; waited < 60000 && !ShellStopSignalled(); waited += 100)
      if (WaitForSingleObject(info.hThread, 100) != WAIT_TIMEOUT) break;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
}

bool CScreensaverApp::IsStartedByExplorer() { return m_bAutostartSwitch; }

std::string CScreensaverApp::GetProgramPath() { return ProgramPath(); }

void CScreensaverApp::OnWindowResized() {
  if (!m_pd3dDevice) return;
  GetClientRect(m_hWnd, &m_rcWindowClient);
  if (m_bWindowed) {
    m_d3dpp.BackBufferWidth = static_cast<UINT>(m_rcWindowClient.right - m_rcWindowClient.left);
    m_d3dpp.BackBufferHeight = static_cast<UINT>(m_rcWindowClient.bottom - m_rcWindowClient.top);
  }
  CDeviceStateManager::GetInstance()->ResetDevice(&m_d3dpp);
  ApplyTextureSettings();
}

// A stop signal ends every mode through the normal shutdown; a newer
// wallpaper instance asks this one to stop through the event.
void CScreensaverApp::CheckStopEvent() {
  // Still starting (a start-up error ends it): no frame loop to go through.
  if (m_StartupWatch.joinable()) {
    std::string why;
    int code = 0;
    if (TakeStartupStopRequest(why, code)) EndWithoutShutdown(why, code);
    return;
  }
  if (ShellStopSignalled()) {
    if (!m_bStopSignalSeen) LogPrintf(GlobalLog, "Stop signal received (%s)\n", ShellStopSignalName());
    m_bStopSignalSeen = true;
    m_bActive = FALSE;
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    return;
  }
  if (m_bWallpaperMode && m_bWallpaperCannotBeShown && m_bActive) {
    // Frames nobody would see are not drawn: the wallpaper stops and says so.
    m_bWallpaperCannotBeShown = false;
    LogPrintf(GlobalLog, "Wallpaper: it cannot be shown on this desktop; stopped\n");
    StopWallpaper();
    ShowBalloon("The wallpaper cannot be shown on this desktop.", 5.0f);
  }
  if (!m_bWallpaperMode || !m_hInstanceEvent) return;
  if (WaitForSingleObject(m_hInstanceEvent, 0) == WAIT_OBJECT_0) {
    LogPrintf(GlobalLog, "Stop event received\n");
    m_bActive = FALSE;
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  }
}
