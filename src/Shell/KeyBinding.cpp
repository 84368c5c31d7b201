// Input of the screensaver: the close rules, the key bindings and the
// monitor-power volume.
#include <platform/paths.h>

#include <exception>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/ControlledCamera.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Log.h"
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Shell/ScreensaverApp.h"
#include "Engine/D3DApplication/Screenshot.h"
#include "Engine/Sound/SoundObject.h"

// Without a device every message goes straight to the default handler. While wallpaper output
// runs, its own messages are handled first. After that come a host-window resize, WM_DESTROY and,
// unless the window is behind the icons, the usual screensaver messages, before the base class
// sees them.
LRESULT CScreensaverApp::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (!m_pd3dDevice) return DefWindowProcA(hWnd, uMsg, wParam, lParam);
  bool wallpaperRunning = m_bWallpaperMode && m_bWallpaperOutputActive;
  if (wallpaperRunning) {
    if (uMsg == WM_DWMCOMPOSITIONCHANGED) {
      // Sent to each of the program's windows: the first one stops it.
      LogPrintf(GlobalLog, "WM_DWMCOMPOSITIONCHANGED\n");
      if (m_bActive) {
        StopWallpaper();
        ShowBalloon("Wallpaper has been stopped.", 3.0f);
      }
    }
    // A zero high word marks a menu command, here from the tray menu; it is consumed and goes no
    // further.
    if (uMsg == WM_COMMAND && HIWORD(wParam) == 0) {
      RunTrayCommand(LOWORD(wParam));
      return 0;
    }
    // A zero result ends handling here; any other result lets the message go on.
    if (HandleWallpaperMessage(hWnd, uMsg, wParam, lParam) == 0) return 0;
  }

  if (uMsg == WM_SIZE && m_bHostWindowMode && hWnd == m_hWnd && wParam != SIZE_MINIMIZED) {
    OnHostWindowResized();
  } else if (uMsg == WM_DESTROY) {
    m_bActive = FALSE;
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
  } else if (!m_bBehindIcons) {
    switch (uMsg) {
      case WM_ACTIVATEAPP:
        // Losing activation ends a normal run; the title of the new foreground window is only
        // logged.
        if (wParam == FALSE && !wallpaperRunning) {
          HWND foreground = GetForegroundWindow();
          char title[2048] = {0};
          if (foreground && GetWindowTextA(foreground, title, 2047))
            LogPrintf(GlobalLog, "WM_ACTIVATE received. New foreground window: %s\n", title);
          m_bActive = FALSE;
          PostMessageA(hWnd, WM_CLOSE, 0, 0);
        }
        break;
      case WM_SETCURSOR:
        // The cursor is hidden only in full-screen screensaver runs, unless a setting keeps it.
        // TRUE stops the system from setting its own cursor.
        if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen && !m_bWindowed) SetCursor(nullptr);
        return TRUE;
      case WM_SYSCOMMAND:
        // Close and screensaver-start commands are swallowed; all other commands go on to the base
        // class.
        if (wParam == SC_CLOSE || wParam == SC_SCREENSAVE) return 0;
        break;
      case WM_KEYDOWN:
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
        if (!m_bWallpaperMode) OnKeyDown(hWnd, uMsg, wParam, lParam);
        break;
      case WM_MOUSEMOVE:
        if (!m_bWallpaperMode) OnMouseMove(hWnd, uMsg, wParam, lParam);
        break;
      case WM_USER:
        OnMonitorPowerChanged(hWnd, uMsg, wParam, lParam);
        break;
      case WM_SIZE:
        // A window the user resizes (a windowed run): the device follows it.
        if (m_bWindowed && m_bFrameDrawn && wParam != SIZE_MINIMIZED && LOWORD(lParam) && HIWORD(lParam) &&
            (LOWORD(lParam) != m_d3dpp.BackBufferWidth || HIWORD(lParam) != m_d3dpp.BackBufferHeight))
          OnWindowResized();
        break;
      default:
        break;
    }
  }
  return CD3DApplication::MsgProc(hWnd, uMsg, wParam, lParam);
}

// Returns true when the input was taken. It returns false otherwise, including when it has just
// asked the window to close.
bool CScreensaverApp::OnKeyDown(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM) {
  // GetKeyState sets the high bit while a key is down. With either Control key held, no binding is
  // tried.
  bool control = (GetKeyState(VK_LCONTROL) & 0xF000) || (GetKeyState(VK_RCONTROL) & 0xF000);
  if (!control) {
    // Bindings match on both key and message. The first handler returning true ends the search;
    // false lets it go on.
    for (const TKeyBinding &binding : m_KeyBindings)
      if (binding.nKey == static_cast<int>(wParam) && binding.nMessage == static_cast<int>(uMsg) &&
          binding.Handler(binding.nParam))
        return true;
  }
  // The free camera takes the keys and buttons it steers with.
  Camera *camera = m_pMainScene ? m_pMainScene->GetActiveCamera() : nullptr;
  // The name is checked before the cast, so only that camera is asked about its keys.
  if (camera && camera->GetName() == "ControlledCamera") {
    auto *controlled = dynamic_cast<CControlledCamera *>(camera);
    if (controlled && controlled->IsHandledKey(static_cast<int>(wParam))) return true;
  }
  // Input before the first frame is swallowed, so it cannot end the run.
  if (!m_bFrameDrawn) return true;
  // Print Screen neither closes the run nor is taken.
  if (wParam == VK_SNAPSHOT && uMsg == WM_KEYDOWN) return false;
  if (m_bWallpaperMode && m_bWallpaperOutputActive) return false;
  // Any other key or button ends the run.
  m_bActive = FALSE;
  PostMessageA(hWnd, WM_CLOSE, 0, 0);
  return false;
}

// The first move after the -1 sentinel sets the reference point. Any later position that differs
// from it closes the run, since the reference is not updated here.
bool CScreensaverApp::OnMouseMove(HWND hWnd, UINT, WPARAM, LPARAM lParam) {
  if (!m_bFrameDrawn) return true;
  if (m_Settings.Get("DisableOnMouseActivate").GetInt() != 0 ||
      (m_bWallpaperMode && m_bWallpaperOutputActive))
    return false;
  // The cast goes through short, so positions left of or above the primary monitor stay negative.
  int x = static_cast<short>(LOWORD(lParam));
  int y = static_cast<short>(HIWORD(lParam));
  if (m_nLastMouseX == -1) m_nLastMouseX = x;
  if (m_nLastMouseY == -1) m_nLastMouseY = y;
  if (x != m_nLastMouseX || y != m_nLastMouseY) {
    m_bActive = FALSE;
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
  }
  return false;
}

// A nonzero wParam mutes sounds and music. A zero one restores the volumes saved at the first off
// message, and only if one was seen.
bool CScreensaverApp::OnMonitorPowerChanged(HWND, UINT, WPARAM wParam, LPARAM) {
  if (wParam != 0) {
    // Remember what was playing at which volume, once per monitor-off.
    if (!m_bMonitorOff) {
      m_bMonitorOff = true;
      m_MonitorOffSoundVolumes.clear();
      // Null sounds are stored as 0, so indices stay aligned with m_Sounds.
      for (SoundObject *sound : m_Sounds) m_MonitorOffSoundVolumes.push_back(sound ? sound->GetVolume() : 0);
      CMusicTrack *track =
          m_pMusicPlayer ? m_pMusicPlayer->GetTrack(static_cast<size_t>(m_pMusicPlayer->GetCurrentTrack())) : nullptr;
      m_uMonitorOffMusicVolume =
          track ? track->GetVolume() : static_cast<UINT>(m_Settings.Get("MusicVolumePercentage").GetInt());
    }
    SetSoundsVolume(0);
    if (m_pMusicPlayer) m_pMusicPlayer->SetVolume(0);
  } else if (m_bMonitorOff) {
    m_bMonitorOff = false;
    // Only indices present in both lists are restored; a sound added meanwhile keeps its volume.
    for (size_t i = 0; i < m_Sounds.size() && i < m_MonitorOffSoundVolumes.size(); ++i)
      if (m_Sounds[i]) m_Sounds[i]->SetVolume(m_MonitorOffSoundVolumes[i]);
    if (m_pMusicPlayer) m_pMusicPlayer->SetVolume(m_uMonitorOffMusicVolume);
  }
  return false;
}

// The second argument is not stored.
void CScreensaverApp::AddKeyBinding(int key, int, int message, const std::string &keyName,
                                    const std::string &help, const std::function<bool(unsigned)> &handler,
                                    int param) {
  m_KeyBindings.push_back(TKeyBinding{key, message, handler, keyName, help, param});
}

// Returning true means the key was taken and the run goes on. Returning false lets OnKeyDown go on
// to close the run.
bool CScreensaverApp::OnBoundKey(unsigned key) {
  switch (key) {
    case 'F':
      if (m_bFPSLocked) return false;
      m_bShowFPSChanged = true;
      m_bShowFPS = !m_bShowFPS;
      return true;
    case 'M':
      if (m_bMuteLocked) return false;
      SoundObject::ToggleMuteAll();
      if (m_pMusicPlayer) m_pMusicPlayer->ToggleMute();
      return true;
    case 'P':
      // The timer is paused around the screenshot. Because any exception is caught and logged, it
      // is always resumed.
      if (m_pGlobalTimer) m_pGlobalTimer->Pause();
      try {
        std::string path;
        GetNextScreenshotName(path, m_strProductName);
        Screenshot(m_uCurrentAdapterOrdinal, m_bMultiMonitorMode, m_pd3dDevice, nullptr, path.c_str());
      } catch (const std::exception &error) {
        LogPrintf(GlobalLog, "Screenshot failed: %s\n", error.what());
      }
      if (m_pGlobalTimer) m_pGlobalTimer->Resume();
      return true;
    case 'S':
      // Returning false lets the key close the run; the settings program then opens as Run ends.
      m_bResetBeforeRelease = true;
      m_bOpenSettingsOnExit = true;
      return false;
    case 'W':
      // The toggle is refused on a wide monitor, with a clamped aspect, or while tuning drawing is
      // on.
      if (m_bWideMonitor || m_bAspectClamped || m_TuningControl.GetValue("Tuning.EnableDraw", 0.0f) >= 0.5f)
        return false;
      m_bWidescreenEmulation = !m_bWidescreenEmulation;
      m_fAspect = m_bWidescreenEmulation ? m_fEmulatedAspect : GetMonitorAspectRatio();
      ApplyAspectToCameras();
      m_bWidescreenChanged = true;
      return true;
    case VK_F1:
      ShowKeyHelp();
      return true;
    case VK_F9:
      // F9 is taken without any action, so it never closes the run.
      return true;
    default:
      return false;
  }
}

// Returns false when the tuning control is off. Otherwise every message is taken, and only
// key-down messages are used.
bool CScreensaverApp::HandleTuningKeys(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM) {
  if (m_TuningControl.GetValue("EnableControl", 0.0f) <= 0.0f) return false;
  if (uMsg != WM_KEYDOWN) return true;
  // Escape saves changed values to values.txt and closes the run, and it still reaches the editor
  // below.
  if (wParam == VK_ESCAPE) {
    if (m_TuningControl.IsModified()) m_TuningControl.SaveValues("values.txt");
    m_bActive = FALSE;
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
  }
  m_TuningControl.HandleEditorKey(static_cast<unsigned>(wParam));
  return true;
}
