// Wallpaper mode while the process lives: the tray icon with its menu and
// balloons, starting and stopping the wallpaper, the watch of the desktop
// background, restarting, closing and the settings program.
#include <dwmapi.h>
#include <platform/desktop_background.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/RenderToDesktop.h"
#include "Engine/Shell/CommandLine.h"
#include "Engine/Shell/ScreensaverApp.h"
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Sound/SoundObject.h"
#include "Engine/Utils/Log.h"

namespace {

// Together with the window handle, this id selects the same icon for NIM_ADD, NIM_MODIFY and
// NIM_DELETE.
const UINT kTrayIconId = 15;
// Clicks on the icon arrive as this message; HandleWallpaperMessage matches on it.
const UINT kTrayCallbackMessage = WM_USER + 1000;

// The tray menu as built on the main thread; the menu thread only reads it.
struct TTrayMenu {
  // The same flag as m_pTrayMenuOpen. The menu thread clears it when it is done, which lets the
  // next right-click open a menu.
  std::shared_ptr<std::atomic<bool>> open;
  // The window that receives the chosen command as WM_COMMAND.
  HWND target;
  struct TItem {
    UINT id;
    UINT flags;
    std::string text;
    bool check;  // a check item, shown with its box in both states
  };
  std::vector<TItem> items;
};

// Owns the TTrayMenu it is given and deletes it before returning. It blocks in TrackPopupMenu, so
// the main thread keeps running while the menu is shown.
DWORD WINAPI TrayMenuThread(LPVOID parameter) {
  TTrayMenu *menu = static_cast<TTrayMenu *>(parameter);
  HMENU popup = CreatePopupMenu();
  if (popup) {
    for (const TTrayMenu::TItem &item : menu->items) {
      AppendMenuA(popup, item.flags, item.id, item.flags & MF_SEPARATOR ? nullptr : item.text.c_str());
      // A check item takes its state from the MF_CHECKED bit of its flags.
      if (item.check) CheckMenuItem(popup, item.id, MF_BYCOMMAND | (item.flags & MF_CHECKED));
    }
    // With TPM_RETURNCMD the call returns the chosen id, or 0 when the menu is dismissed.
    UINT id = static_cast<UINT>(
        TrackPopupMenu(popup, TPM_RIGHTALIGN | TPM_NONOTIFY | TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr));
    // The id is posted even when it is 0, and RunTrayCommand ignores 0.
    PostMessageA(menu->target, WM_COMMAND, id & 0xFFFF, 0);
    DestroyMenu(popup);
  }
  *menu->open = false;
  delete menu;
  return 0;
}

void CopyText(CHAR *field, size_t size, const std::string &text) {
  // snprintf cuts the text to the field's size and always ends it with a NUL, so a long name is
  // shortened.
  std::snprintf(field, size, "%s", text.c_str());
}

}  // namespace

void CScreensaverApp::AddTrayIcon() {
  // Zeroing leaves every field that is not set here at zero.
  std::memset(&m_NotifyIconData, 0, sizeof(m_NotifyIconData));
  m_NotifyIconData.cbSize = sizeof(m_NotifyIconData);
  m_NotifyIconData.hWnd = m_hWnd;
  m_NotifyIconData.uID = kTrayIconId;
  m_NotifyIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_NotifyIconData.uCallbackMessage = kTrayCallbackMessage;
  m_NotifyIconData.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100));
  CopyText(m_NotifyIconData.szTip, sizeof(m_NotifyIconData.szTip), m_strWallpaperName);
  m_NotifyIconData.uTimeout = 3;
  // The flag is set even when NIM_ADD fails, so RemoveTrayIcon still deletes the icon, and the
  // TaskbarCreated handling adds it later.
  m_bTrayIconAdded = true;
  if (!Shell_NotifyIconA(NIM_ADD, &m_NotifyIconData))
    LogPrintf(GlobalLog, "Tray icon: no tray host yet; the icon is added when one starts\n");
  // This message is broadcast when the taskbar is created again; HandleWallpaperMessage then adds
  // the icon back through UpdateTrayIcon.
  m_uTaskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
}

void CScreensaverApp::UpdateTrayIcon() {
  // The icon is modified first and added only when modifying fails, as happens after the tray host
  // restarts.
  if (!Shell_NotifyIconA(NIM_MODIFY, &m_NotifyIconData)) Shell_NotifyIconA(NIM_ADD, &m_NotifyIconData);
}

void CScreensaverApp::RemoveTrayIcon() {
  if (!m_bTrayIconAdded) return;
  Shell_NotifyIconA(NIM_DELETE, &m_NotifyIconData);
  m_bTrayIconAdded = false;
}

void CScreensaverApp::ShowBalloon(const std::string &text, float seconds) {
  // The copy keeps hWnd and uID, so the balloon belongs to the same icon. With only NIF_INFO set,
  // the icon and its tip stay unchanged.
  NOTIFYICONDATAA balloon = m_NotifyIconData;
  balloon.uFlags = NIF_INFO;
  balloon.dwInfoFlags = NIIF_INFO;
  // Seconds become milliseconds: 3.0 gives 3000.
  balloon.uTimeout = static_cast<UINT>(seconds * 1000.0f);
  CopyText(balloon.szInfoTitle, sizeof(balloon.szInfoTitle), m_strWallpaperName);
  CopyText(balloon.szInfo, sizeof(balloon.szInfo), GetShownString(text));
  Shell_NotifyIconA(NIM_MODIFY, &balloon);
}

// Device set-up of wallpaper mode: the autostart mark, the icon and the
// watch of the desktop background.
void CScreensaverApp::SetUpWallpaperTray() {
  // Remembered so that StartWallpaper can compare the composition state with the one at start.
  m_bCompositionAtStart = IsCompositionEnabled();
  if (m_pRenderToDesktop && m_pRenderToDesktop->IsActive()) m_pRenderToDesktop->SetDesktopWallpaper();
  ReadAutorun();
  AddTrayIcon();
  m_pBackgroundWatch = PlatformWatchDesktopBackground();
  // The starting background is the baseline that HasDesktopWallpaperChanged compares against.
  m_strDesktopWallpaper = PlatformReadDesktopBackground(m_pBackgroundWatch);
}

void CScreensaverApp::ReleaseWallpaperWatch() {
  PlatformCloseBackgroundWatch(m_pBackgroundWatch);
  m_pBackgroundWatch = nullptr;
}

bool CScreensaverApp::HasDesktopWallpaperChanged() {
  // The background is read only after the watch has signalled. The stored value is replaced each
  // time, so one change reports true only once.
  if (!PlatformDesktopBackgroundSignalled(m_pBackgroundWatch)) return false;
  std::string now = PlatformReadDesktopBackground(m_pBackgroundWatch);
  bool changed = now != m_strDesktopWallpaper;
  m_strDesktopWallpaper = now;
  return changed;
}

int CScreensaverApp::HandleWallpaperMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_SETTINGCHANGE && wParam == SPI_SETDESKWALLPAPER) {
    // The wallpaper stops only while it runs and only when the background really differs; a
    // broadcast that leaves the same background keeps it running.
    if (m_bActive && HasDesktopWallpaperChanged()) {
      StopWallpaper();
      ShowBalloon("Wallpaper has been stopped.", 3.0f);
    }
    return 0;
  }
  if (uMsg == kTrayCallbackMessage) {
    // One menu at a time: a right-click while one is open is ignored.
    if (lParam == WM_RBUTTONUP && !m_pTrayMenuOpen->exchange(true)) {
      m_hTrayCallbackWindow = hWnd;
      // The states are read here, on the main thread; the menu thread only
      // shows them and posts the choice.
      TTrayMenu *menu = new TTrayMenu{m_pTrayMenuOpen, hWnd, {}};
      // The running state is read once, so Start and Stop keep their enabled states for as long as
      // this menu stays open.
      bool running = !IsWallpaperStopped();
      // The menu is the system's: its texts are UTF-8.
      auto add = [&](UINT id, UINT flags, const char *text) {
        // A null text, as used for separators, becomes an empty string.
        menu->items.push_back({id, flags, text ? GetShownString(text) : std::string(), false});
      };
      auto addCheck = [&](UINT id, bool checked, const char *text) {
        menu->items.push_back(
            {id, static_cast<UINT>(checked ? MF_CHECKED : MF_UNCHECKED), GetShownString(text), true});
      };
      // Start and Stop are enabled opposite to each other, so only the one that changes the state
      // can be chosen.
      add(1002, running ? MF_GRAYED | MF_DISABLED : MF_ENABLED, "Start");
      add(1003, running ? MF_ENABLED : MF_GRAYED | MF_DISABLED, "Stop");
      add(0, MF_SEPARATOR, nullptr);
      add(1007, MF_STRING, "Restart");
      add(0, MF_SEPARATOR, nullptr);
      // The sound and music items appear only when they are offered.
      if (m_bOfferSoundsItem) addCheck(1008, IsSoundsInWallpaper(), "Enable sounds");
      if (m_bOfferMusicItem) addCheck(1009, IsMusicInWallpaper(), "Enable music");
      add(0, MF_SEPARATOR, nullptr);
      add(1004, MF_STRING, "Settings...");
      add(0, MF_SEPARATOR, nullptr);
      addCheck(1006, m_bAutorun, "Start with the desktop session");
      add(0, MF_SEPARATOR, nullptr);
      add(1001, MF_STRING, "Exit");
      // The handle is closed at once; the thread runs on its own and frees the menu itself.
      HANDLE thread = CreateThread(nullptr, 0, TrayMenuThread, menu, 0, nullptr);
      if (thread) {
        CloseHandle(thread);
      } else {
        LogPrintf(GlobalLog, "Tray menu: the menu thread cannot be started\n");
        // When no thread starts, the menu is freed here and the flag is cleared, so a later
        // right-click can try again.
        delete menu;
        *m_pTrayMenuOpen = false;
      }
    }
    return 0;
  }
  if (m_uTaskbarCreatedMessage && uMsg == m_uTaskbarCreatedMessage) {
    UpdateTrayIcon();
    return 1;
  }
  return 1;
}

// The ids are those of the tray menu; any other id, 0 included, returns false.
bool CScreensaverApp::RunTrayCommand(WORD id) {
  switch (id) {
    case 1001:
      Close();
      break;
    case 1002:
      StartWallpaper();
      break;
    case 1003:
      StopWallpaper();
      break;
    case 1004:
      OpenSettingsWindow();
      break;
    case 1006:
      m_bAutorun = !m_bAutorun;
      m_bAutorunChanged = true;
      // The new autostart choice is written out at once.
      WriteAutorun();
      break;
    case 1007:
      Restart();
      break;
    case 1008:
      ToggleSoundsInWallpaper();
      break;
    case 1009:
      ToggleMusicInWallpaper();
      break;
    default:
      return false;  // a dismissed menu (0) does nothing
  }
  return true;
}

bool CScreensaverApp::IsCompositionEnabled() {
  BOOL enabled = FALSE;
  // A failed query counts as composition being off.
  return SUCCEEDED(DwmIsCompositionEnabled(&enabled)) && enabled;
}

void CScreensaverApp::StartWallpaper() {
  const bool composition = IsCompositionEnabled();
  LogPrintf(GlobalLog, "Start wallpaper: composition %s\n", composition ? "Enabled" : "Disabled");
  bool restarted = false;
  D3DDISPLAYMODE mode = {};
  // A restart is needed when the adapter's current mode differs in size from the desktop mode
  // recorded for it, for example 1920x1080 recorded and 2560x1440 now.
  if (m_pD3D && m_dwAdapter < m_dwNumAdapters &&
      SUCCEEDED(m_pD3D->GetAdapterDisplayMode(m_uCurrentAdapterOrdinal, &mode)) &&
      (mode.Width != m_Adapters[m_dwAdapter].d3ddmDesktop.Width ||
       mode.Height != m_Adapters[m_dwAdapter].d3ddmDesktop.Height)) {
    Restart();
    restarted = true;
  } else if (m_bBehindIcons && composition != m_bCompositionAtStart) {
    // The desktop window was made for the composition the run started with.
    Restart();
    restarted = true;
  }
  // A restart closes this instance, so activation runs only when there was no restart.
  if (!restarted) {
    if (m_pGlobalTimer) m_pGlobalTimer->SetTime(static_cast<float>(m_pGlobalTimer->GetTime()));
    m_bActive = TRUE;
    m_bActiveBeforeMonitorOff = true;
    m_bWallpaperCannotBeShown = false;
    if (m_pRenderToDesktop && m_pRenderToDesktop->IsActive()) {
      m_pRenderToDesktop->SetDesktopWallpaper();
      m_pRenderToDesktop->SetDesktopColor();
    } else if (m_bBehindIcons) {
      ShowWindow(m_hWnd, SW_SHOWNA);
    }
  }
  // ToggleMuteAll flips the mute state, so sounds are unmuted only when the flag says
  // StopWallpaper muted them; this keeps each toggle paired with one stop.
  if (GetDirectSound() && IsSoundsInWallpaper() && m_bSoundsStoppedByWallpaper) {
    SoundObject::ToggleMuteAll();
    m_bSoundsStoppedByWallpaper = false;
  }
  // Music follows the same pairing with its own flag.
  if (m_pMusicPlayer && IsMusicInWallpaper() && m_bMusicStoppedByWallpaper) {
    m_pMusicPlayer->ToggleMute();
    m_bMusicStoppedByWallpaper = false;
  }
}

void CScreensaverApp::StopWallpaper() {
  m_bActive = FALSE;
  m_bActiveBeforeMonitorOff = false;
  if (m_pRenderToDesktop && m_pRenderToDesktop->IsActive())
    m_pRenderToDesktop->RestoreDesktopWallpaper();
  else if (m_bBehindIcons)
    ShowWindow(m_hWnd, SW_HIDE);
  // Sounds are muted only when they play in the wallpaper, and the flag records it so
  // StartWallpaper undoes exactly this toggle.
  if (GetDirectSound() && IsSoundsInWallpaper()) {
    SoundObject::ToggleMuteAll();
    m_bSoundsStoppedByWallpaper = true;
  }
  if (m_pMusicPlayer && IsMusicInWallpaper()) {
    m_pMusicPlayer->ToggleMute();
    m_bMusicStoppedByWallpaper = true;
  }
}

// The path is quoted so that a path with spaces stays one argument.
std::string CScreensaverApp::FormatSettingsCommand() { return "\"" + GetProgramPath() + "\" /c"; }

// The settings window: this program with "/c", started beside the running
// wallpaper.
void CScreensaverApp::OpenSettingsWindow() {
  std::string program = GetProgramPath();
  std::string commandLine = FormatSettingsCommand();
  LogPrintf(GlobalLog, "Opening settings window: %s ... ", commandLine.c_str());
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info = {};
  // CreateProcessA takes a writable command line, so the string is copied into a buffer that ends
  // in a NUL.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  // An empty program path skips the call and is handled like a failure.
  if (program.empty() || !CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                         nullptr, &startup, &info)) {
    LogPrintf(GlobalLog, "failed (%u)\n", (unsigned)GetLastError());
    ShowBalloon("The settings could not be opened.", 3.0f);
    return;
  }
  LogPrintf(GlobalLog, "succeeded\n");
  // Both handles are closed and the new process is not waited for.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

// A new wallpaper instance from the program's own path with "/w" as its one
// argument; this one closes only when that started.
void CScreensaverApp::Restart() {
  // The command line is built the same way as in OpenSettingsWindow, with /w instead of /c.
  std::string program = GetProgramPath();
  std::string commandLine = "\"" + program + "\" /w";
  LogPrintf(GlobalLog, "Restarting %s ... ", commandLine.c_str());
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info = {};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (program.empty() || !CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                         nullptr, &startup, &info)) {
    LogPrintf(GlobalLog, "failed (%u)\n", (unsigned)GetLastError());
    ShowBalloon("The wallpaper could not be restarted.", 3.0f);
    return;
  }
  LogPrintf(GlobalLog, "succeeded\n");
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  GlobalLog.Close();
  m_bActive = FALSE;
  // Posting WM_CLOSE lets the window close through its message loop after the current message
  // returns; this happens only when the new instance has started.
  PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
}

void CScreensaverApp::Close() {
  // m_bActive is cleared before WM_CLOSE is posted, so the app is already inactive while the close
  // message waits in the queue.
  m_bActive = FALSE;
  PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
}
