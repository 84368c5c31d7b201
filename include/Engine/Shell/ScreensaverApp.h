#pragma once
// The screensaver shell between the Direct3D framework and the scene
// application: switches, single instance per mode, log, tuning values, user
// settings, input and key bindings, device objects and the frame.
#include <windows.h>
#include <d3d9.h>
#include <shellapi.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Engine/Graphics/BitmapFont.h"
#include "Engine/Graphics/CachedText.h"
#include "Engine/D3DApplication/D3DApp.h"
#include "Engine/Shell/FrameRateStats.h"
#include "Engine/Shell/KeyBinding.h"
#include "Engine/Utils/Node.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Sound/SoundObject.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Utils/TuningControl.h"

class CDeviceStateManager;
class CMusicPlayer;
struct PlatformBackgroundWatch;

// The arguments of a command line, quotes and backslashes read as the
// platform writes them; the program name is the first one.
std::vector<std::string> ShellSplitCommandLine(const std::string &commandLine);
// True when one argument after the program name is exactly `name`.
bool ShellHasSwitch(const std::string &commandLine, const char *name);

// The process-wide copy of the application's registry key name.
extern std::string g_strAppKeyName;

// How long a new wallpaper instance waits for the older one to stop.
const DWORD kInstanceWaitLimitMs = 15000;
// How long a wallpaper started with the desktop session waits before it starts.
const DWORD kAutorunDelayMs = 5000;

class CScreensaverApp : public CD3DApplication,
                        public TuningControl::CChangeHandler,
                        public Scene::CLoadingProgressHandler,
                        public SoundObject::CLoadingProgressHandler,
                        public Map::CTextureSizeModifier {
 public:
  explicit CScreensaverApp(std::string commandLine);
  ~CScreensaverApp() override;

  // Framework operations.
  HRESULT InitDisplaySettings() override;
  HRESULT InitDeviceObjects() override;
  HRESULT RestoreDeviceObjects() override;
  HRESULT Render() override;
  HRESULT DeleteDeviceObjects() override;
  void CheckStopEvent() override;
  void SelectVideoMode(UINT adapter) override;
  HRESULT Create(HINSTANCE hInstance) override;
  INT Run() override;
  LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  std::string GetLocalizedString(const std::string &text) override;
  std::string LocalizedToUtf8(const std::string &text) override;
  std::string GetProductName() override { return m_strProductName; }
  std::string GetProductId() override { return m_strProductId; }
  std::string GetVersion() override { return m_strVersion; }
  std::string GetLanguage() override;
  std::string GetBuildHash() override;

  // Shell operations the scene application may replace.
  virtual void StartAmbientSounds() {}
  virtual void DrawLoadingScreen(unsigned increment);
  virtual void DrawKeyHelp(DWORD color, unsigned x, unsigned y, unsigned spacing);
  virtual void OnDrawLoadingScreen() {}
  virtual int GetFirstMessageAlpha();
  virtual void ShowKeyHelp();
  virtual std::string FindInstalledFile(const std::string &name);
  // The directory of the external scene pack. Without one: the log is
  // closed, this program is started again to say so ("/SHOWNORES") and this
  // process exits with 1; empty when that start fails.
  virtual std::string FindExternalSceneFile();
  // This program's file, which the shell starts again (restart, settings, a missing pack).
  virtual std::string GetProgramPath();
  virtual bool OnKeyDown(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual bool OnMouseMove(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual bool OnMonitorPowerChanged(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual bool HandleCameraKeys(HWND, UINT, WPARAM, LPARAM) { return false; }
  virtual bool HandleTuningKeys(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual bool LoadScene() = 0;
  virtual void InitSounds();
  virtual int ReadSettings();
  virtual void InitDefaultSettings();
  virtual void SetSoundsVolume(int percent);
  virtual void ReleaseSounds();
  virtual void ReleaseSceneObjects() = 0;
  virtual void UpdateSoundListener();
  virtual void UpdateScene() = 0;
  virtual void ApplyTextureSettings();
  virtual bool OnBoundKey(unsigned key);
  virtual void AddKeyBinding(int key, int modifiers, int message, const std::string &keyName,
                             const std::string &help, const std::function<bool(unsigned)> &handler,
                             int param);

  // Progress of the scene packs and the sounds.
  void OnLoadingProgress(int index, int total) override;
  int OnLoadingProgress(DWORD index, DWORD total) override;
  void OnValueChanged(const std::string &, float &) override {}

  void ModifyTextureSize(const std::string &name, UINT &width, UINT &height) override;
  // The shell's own tuning values: debug console area, vector length, the
  // depth bias of additive light passes.
  void LinkShellTuningValues();
  float GetMonitorAspectRatio();

  // The text shown for the frame rate: "FPS: %4.1f".
  static std::string FormatFPSText(float fps);

  // Crash reporting: the crash callback (runs in the signal handler), the
  // record of a sent report, and the switch the program entry turns on.
  static void LaunchCrashReport();
  static void StoreErrorReportTime();
  static void EnableCrashHandler(bool enable) { s_bCrashHandlerEnabled = enable; }
  float GetTextScale();
  void InitFonts();
  // A host's window changed its size.
  void OnHostWindowResized();
  // Gives every camera of the main scene the aspect ratio m_fAspect.
  void ApplyAspectToCameras();

  // True when the desktop session's autostart entry started this run
  // ("--autostart"): the wallpaper then waits for the desktop to settle.
  bool IsStartedByExplorer();
  // The window the tray menu's commands go to (the one its callback reached).
  HWND GetTrayCallbackWindow() const { return m_hTrayCallbackWindow; }
  // The main window's client area changed: a windowed device takes its size,
  // and the device is reset.
  void OnWindowResized();
  // Whether the desktop is composited now.
  static bool IsCompositionEnabled();

 protected:
  static bool s_bCrashHandlerEnabled;
  // The log file's path; `problem` says why it is not where it belongs.
  std::string GetLogFilePath(std::string &problem);
  // The "/SHOWEXCEPTION" run: offers the report of the crashed run, then ends.
  [[noreturn]] void RunCrashReporter();
  // The settings program beside this one, started and waited for up to 60 s.
  void OpenSettingsProgram();
  void InstallKeyBindings();
  void ApplyFrameRateLimit();
  void ComputeEmulatedViewport();
  void WriteShellSetting(const char *name, int value);
  bool WaitForOlderInstance(const char *eventName);
  // The display mode the settings choose for an adapter (refresh rate 0);
  // answers its use-desktop setting.
  int ReadVideoModeSettings(UINT adapter, D3DDISPLAYMODE &mode);

  std::string m_strProductName;
  std::string m_strScreensaverName;
  std::string m_strWallpaperName;
  std::string m_strProductId;
  std::string m_strVersion;
  std::string m_strBuildHash;
  HANDLE m_hInstanceMutex = nullptr;
  HANDLE m_hInstanceEvent = nullptr;
  BitmapFont m_Font;
  CachedText m_Text;
  float m_fFontScale = 1.0f;
  Scene *m_pMainScene = nullptr;
  CMusicPlayer *m_pMusicPlayer = nullptr;
  std::vector<SoundObject *> m_Sounds;
  bool m_bMusicSetupPending = true;
  bool m_bMusicReady = false;
  bool m_bSoundSetupPending = true;
  bool m_bSoundReady = false;
  // DirectSound found no output device: sound and music go without it.
  bool m_bNoSoundDevice = false;
  Node m_Settings;
  float m_fGamma = 1.0f;
  BOOL m_bShowFPS = FALSE;
  bool m_bShowFPSChanged = false;
  bool m_bWidescreenChanged = false;
  CDeviceStateManager *m_pStateManager = nullptr;
  CLocalTimer m_Clock;
  bool m_bWideMonitor = false;
  bool m_bFPSLocked = true;
  bool m_bMuteLocked = false;
  unsigned m_nLoadingProgress = 0;
  unsigned m_nLoadingTotal = 0;
  float m_fAspect = 4.0f / 3.0f;
  bool m_bWidescreenEmulation = false;
  float m_fEmulatedAspect = 1.6f;
  bool m_bAspectClamped = false;
  D3DVIEWPORT9 m_FullViewport = {};
  D3DVIEWPORT9 m_EmulatedViewport = {};
  float m_fTextScales[4] = {1.5f, 1.35f, 1.2f, 1.1f};
  D3DCOLOR m_ClearColor = 0xFF000000;
  bool m_bFrameDrawn = false;
  BOOL m_bFullSizeTextures = TRUE;
  bool m_bOpenSettingsOnExit = false;
  // The log could not go where it belongs (said on stderr and in the log).
  bool m_bLogUnusable = false;
  // That there are no stored settings yet is said once.
  bool m_bNoSettingsLogged = false;
  std::set<std::string> m_SettingProblemsLogged;  // lines about stored settings, each logged once
  TuningControl m_TuningControl;
  // Owner of the shell's links; replaced on every device initialisation so
  // links of an earlier device are dropped.
  std::unique_ptr<TuningControl::CLinkOwner> m_pShellLinks;
  int m_nLastMouseX = -1;
  int m_nLastMouseY = -1;
  std::vector<TKeyBinding> m_KeyBindings;
  // The frame rates logged at the end of the run.
  CFrameRateStats m_FrameRate;
  HANDLE m_hDesktopChangeEvent = nullptr;
  HKEY m_hDesktopKey = nullptr;

  bool m_bAutorunSwitch = false;
  bool m_bAutostartSwitch = false;
  char *m_pOwnWindowTitle = nullptr;
  bool m_bFirstRender = true;

  // Loading screen and key help.
  void DrawTuningOverlay();
  // The tuning editor is drawn: read once, at the first frame (-1 before).
  int m_iTuningOverlayEnabled = -1;
  bool m_bLoadingColorsRead = false;
  D3DXCOLOR m_HelpColor, m_ProgressTextColor, m_BarBackColor, m_BarForeColor;
  float m_fLastLoadingDraw = -1.0f;
  bool m_bLoadingDrawn = false;
  BYTE m_uLastPercent = 255;
  // The loading-screen logo: "logo.jpg", else resource 104.
  void LoadLoadingLogo(float sy);
  bool m_bLogoTried = false;
  IDirect3DTexture9 *m_pLogoTexture = nullptr;
  RECT m_LogoRect = {0, 0, 0, 0};
  float m_fLowestLogoBottom = 0.0f;
  bool m_bFPSColorRead = false;
  D3DXCOLOR m_FPSColor;
  float m_fShadowShiftX = 0.0f, m_fShadowShiftY = 0.0f;
  CLocalTimer *m_pHelpTimer = nullptr;
  bool m_bHelpFirstShow = true;
  float m_fHelpSpan = 7.0f;
  float m_fHelpDelay = 0.0f;
  // The key help's backdrop: left, top, right, bottom in pixels.
  D3DXVECTOR4 m_HelpBackdrop = {0.0f, 0.0f, 0.0f, 0.0f};
  void DrawKeyHelpBackdrop();

  // Sounds: loaded and owned here; volume as a percentage of
  // "SoundsVolumePercentage", optionally for positional sounds only.
 public:
  SoundObject *LoadSound(const char *name, bool b3D, bool frequencyControl);
  SoundObject *LoadSound(const std::string &name, bool b3D, bool frequencyControl);
  void SetSoundsVolume(int factor, bool onlyPositional);
  bool IsSoundsInWallpaper();
  bool IsMusicInWallpaper();
  void ToggleSoundsInWallpaper();
  void ToggleMusicInWallpaper();
  bool GetOfferSoundsItem() const { return m_bOfferSoundsItem; }
  bool GetOfferMusicItem() const { return m_bOfferMusicItem; }

 protected:
  bool m_bSoundsStoppedByWallpaper = false;
  bool m_bMusicStoppedByWallpaper = false;
  bool m_bOfferSoundsItem = true;
  bool m_bOfferMusicItem = true;
  // Volumes in force when the monitor went off, given back when it comes on.
  std::vector<UINT> m_MonitorOffSoundVolumes;
  UINT m_uMonitorOffMusicVolume = 0;
  bool m_bMonitorOff = false;
  // A screensaver host's window (or the root window) to draw into, from the
  // command line or $XSCREENSAVER_WINDOW: one window, no instance lock,
  // input and ending left to the host.
  void SetUpHostWindow(const std::string &commandLine);
  // Settings given as command-line options, over the stored ones.
  void ApplyCommandLineSettings();

  // Starting the wallpaper with the desktop session (an XDG autostart entry).
  std::string FormatAutorunCommand();
  // The autostart entry's command: FormatAutorunCommand and "--autostart".
  std::string FormatAutorunEntryCommand();
  std::string AutorunEntryPath();
  void ReadAutorun();
  void WriteAutorun();
  void WriteAutorunOfCommandLine();
  bool m_bAutorun = false;
  bool m_bAutorunChanged = false;
  bool m_bHostWindowMode = false;
  bool m_bHostWindowFailed = false;
  // Its owner destroyed the host window while it was being opened.
  bool m_bHostWindowGoneAtStart = false;
  std::string m_strHostWindowProblem;

  // Stop requests (a stop signal, the host window destroyed by its owner).
  // Once the scene is drawn, the frame loop ends the run through the normal
  // shutdown. While the device is made and the scene loads, whose steps can
  // take seconds on a busy machine, a watch thread ends it at once.
 public:
  // Ends the process where it stands, without the normal shutdown: the log
  // says why, the sound output stops before its device closes, a root window
  // drawn into gets its background back (unless the display is gone) and
  // the single-instance objects go. Any thread may call it; a second caller
  // waits for the first to end the process.
  [[noreturn]] void EndWithoutShutdown(const std::string &why, int code, bool displayGone = false);
  // The platform's handler for a lost X server connection.
  static void OnDisplayLost();

 protected:
  // The stop request that ends a run that is still starting, with the line
  // the log gives it; false when there is none.
  bool TakeStartupStopRequest(std::string &why, int &code);
  void StartStartupWatch();
  void StopStartupWatch();
  // The exit code of a run ended by a stop signal: 128 + the signal in the
  // testing mode, whose shots were not all taken; 0 otherwise.
  int GetStopSignalExitCode();
  std::thread m_StartupWatch;
  int m_iStartupWatchWake[2] = {-1, -1};
  bool m_bStopSignalSeen = false;

  // Wallpaper mode's tray icon with its menu and balloons, the commands of
  // the menu, and the watch of the desktop background.
 public:
  void AddTrayIcon();
  void UpdateTrayIcon();
  void RemoveTrayIcon();
  void ShowBalloon(const std::string &text, float seconds);
  // 0: the message was taken; anything else: go on with it.
  int HandleWallpaperMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  void StartWallpaper();
  void StopWallpaper();
  bool HasDesktopWallpaperChanged();
  // Starts the settings window: this program with "/c" (FormatSettingsCommand).
  void OpenSettingsWindow();
  std::string FormatSettingsCommand();
  void Restart();
  void Close();
  bool IsWallpaperStopped() const { return !m_bActive; }
  bool GetAutorun() const { return m_bAutorun; }
  void SetAutorun(bool on) { m_bAutorun = on; }
  void MarkAutorunChanged() { m_bAutorunChanged = true; }

 protected:
  void SetUpWallpaperTray();
  void ReleaseWallpaperWatch();
  // Runs a menu command; false for identifiers that are none (0: dismissed).
  bool RunTrayCommand(WORD id);
  // The settings dialog's path (ours beside the program, else the
  // screensaver host's); empty when none is installed.
  std::string FindSettingsProgram();
  NOTIFYICONDATAA m_NotifyIconData = {};
  UINT m_uTaskbarCreatedMessage = 0;
  HWND m_hTrayCallbackWindow = nullptr;
  bool m_bTrayIconAdded = false;
  // The desktop composition the wallpaper started with.
  bool m_bCompositionAtStart = false;
  // Set while a tray menu is open; shared with the menu thread, which may
  // end after this object.
  std::shared_ptr<std::atomic<bool>> m_pTrayMenuOpen = std::make_shared<std::atomic<bool>>(false);
  std::string m_strDesktopWallpaper;
  PlatformBackgroundWatch *m_pBackgroundWatch = nullptr;
};
