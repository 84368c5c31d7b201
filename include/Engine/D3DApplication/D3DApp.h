#pragma once
// The Direct3D application framework: the one application object of the
// process, its windows (one per monitor), the device with its fallback
// chain, the message and frame loop with pacing, lost-device recovery, the
// power countdowns, the testing mode and the shutdown. Derived classes (the
// shell, then the scene application) take part only through the virtual
// operations.
#include <windows.h>
#include <d3d9.h>
#include <mmsystem.h>

#include <cstdint>
#include <string>

#include "Engine/D3DApplication/GoogleAnalytics.h"
#include "Engine/Utils/Timer.h"

// The framework's own error codes.
#define D3DAPPERR_NODIRECT3D ((HRESULT)0x82000001L)
#define D3DAPPERR_NOCOMPATIBLEDEVICES ((HRESULT)0x82000003L)
#define D3DAPPERR_NOWINDOWABLEDEVICES ((HRESULT)0x82000004L)
#define D3DAPPERR_NOHARDWAREDEVICE ((HRESULT)0x82000005L)
#define D3DAPPERR_HALNOTCOMPATIBLE ((HRESULT)0x82000006L)
#define D3DAPPERR_NOWINDOWEDHAL ((HRESULT)0x82000007L)
#define D3DAPPERR_NODESKTOPHAL ((HRESULT)0x82000008L)
#define D3DAPPERR_NOHALTHISMODE ((HRESULT)0x82000009L)
#define D3DAPPERR_NONZEROREFCOUNT ((HRESULT)0x8200000AL)
#define D3DAPPERR_MEDIANOTFOUND ((HRESULT)0x8200000BL)
#define D3DAPPERR_RESETFAILED ((HRESULT)0x8200000CL)
#define D3DAPPERR_NOWALLPAPERPARENT ((HRESULT)0x8200000DL)

// Text values under HKLM "Software\Orvane" that the start-up error boxes
// name: the help page and the contact address. The product ships without
// them; a box leaves out the line of a value that is empty or absent.
extern const char kHelpPageValue[];        // "HelpPageUrl"
extern const char kContactAddressValue[];  // "ContactAddress"

// Called, when set, after the framework wrote an internal-error line.
typedef void (*TInternalErrorHook)();
extern TInternalErrorHook InternalErrorHook;

// The module instance handle stored by CD3DApplication::Create.
HINSTANCE GetD3DAppInstanceHandle();

// The part of the main image copied to another monitor: cropped around its
// centre to the target's aspect ratio.
RECT GetCopySourceRect(UINT mainWidth, UINT mainHeight, UINT targetWidth, UINT targetHeight);

class CRenderToTexture;
class RenderToDesktop;

// What the power policy reads from the system: the monitor and idle
// timeouts, the power line and the suspend countdown's millisecond clock.
// Tests hand in their own.
class CPowerSource {
 public:
  virtual ~CPowerSource() = default;
  // SPI_GETPOWEROFFTIMEOUT, in seconds.
  virtual int GetPowerOffTimeout();
  virtual BOOLEAN GetPowerPolicies(GLOBAL_POWER_POLICY *global, POWER_POLICY *policy);
  virtual BOOL GetPowerStatus(SYSTEM_POWER_STATUS *status);
  // timeGetTime.
  virtual DWORD GetMilliseconds();
};

class CD3DApplication {
 public:
  // Exit codes of the testing mode beyond 0 (every shot saved) and 1 (ended early).
  static constexpr INT kExitScreenshotNotSaved = 2;
  static constexpr INT kExitLogUnusable = 3;
  static constexpr INT kExitSceneNotLoaded = 4;

  struct TModeInfo {
    UINT Width;
    UINT Height;
    D3DFORMAT Format;
    DWORD dwBehavior;
    D3DFORMAT DepthStencilFormat;
  };

  struct TDeviceInfo {
    D3DDEVTYPE DeviceType;
    D3DCAPS9 d3dCaps;
    const char *strDesc;
    BOOL bCanDoWindowed;
    DWORD dwNumModes;
    TModeInfo modes[150];
    DWORD dwCurrentMode;
    BOOL bWindowed;
    D3DMULTISAMPLE_TYPE MultiSampleType;
  };

  struct TAdapterInfo {
    D3DADAPTER_IDENTIFIER9 d3dAdapterIdentifier;
    D3DDISPLAYMODE d3ddmDesktop;
    DWORD dwNumDevices;
    TDeviceInfo devices[5];
    DWORD dwCurrentDevice;
    // The Direct3D ordinal of the adapter: entries are kept only for usable
    // adapters, so the entry index can differ from it.
    UINT uOrdinal;
  };

  struct TMonitorInfo {
    char strAdapter[128];
    char strMonitor[128];
    HMONITOR hMonitor;
    RECT rc;
    int iAdapter;
    HWND hWnd;
    DWORD dwRefreshRate;
  };

  static const unsigned kMaxAdapters = 10;
  static const unsigned kMaxMonitors = 9;
  static const unsigned kMaxSwapChains = 10;

  explicit CD3DApplication(std::string commandLine);

  // Virtual operations, in slot order.
  virtual void PostRender() {}
  virtual HRESULT OnBeforeCreateDevice() { return S_OK; }
  virtual HRESULT AcceptDeviceCaps(D3DCAPS9 *, DWORD, D3DFORMAT) { return S_OK; }
  virtual HRESULT InitDisplaySettings() { return S_OK; }
  virtual HRESULT InitDeviceObjects() { return S_OK; }
  virtual HRESULT RestoreDeviceObjects() { return S_OK; }
  virtual HRESULT UpdateFrame() { return S_OK; }
  virtual HRESULT Render() { return S_OK; }
  virtual HRESULT InvalidateDeviceObjects() { return S_OK; }
  virtual HRESULT DeleteDeviceObjects() { return S_OK; }
  virtual HRESULT FinalCleanup() { return S_OK; }
  virtual bool IsFrameTime();
  virtual bool IsRenderingAllowed();
  virtual void CheckMonitorPowerState();
  virtual void ReservedHook1() {}
  virtual void CheckStopEvent() {}
  virtual void SelectVideoMode(UINT) {}
  virtual HRESULT Create(HINSTANCE hInstance);
  virtual INT Run();
  virtual INT RunTestingMode();
  virtual LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual void ReservedHook2(DWORD) {}
  virtual ~CD3DApplication();
  // An interface text in the user's language, in that language's code page
  // (as the program's own font draws it).
  virtual std::string GetLocalizedString(const std::string &text) { return text; }
  // A text in that code page as UTF-8, for what the system shows: message
  // boxes, the tray's menu and its notifications.
  virtual std::string LocalizedToUtf8(const std::string &text) { return text; }
  // An interface text as the system shows it: in the user's language, UTF-8.
  std::string GetShownString(const std::string &text) { return LocalizedToUtf8(GetLocalizedString(text)); }
  virtual void OnPowerSettingChange(bool) {}
  virtual void OnResumeFromSuspend() {}
  virtual std::string GetProductName() { return "Undefined"; }
  virtual std::string GetProductId() { return "Undefined"; }
  virtual std::string GetVersion() { return "0.0"; }
  virtual std::string GetLanguage() { return "en"; }
  virtual std::string GetBuildHash() { return std::string(); }

  HRESULT EnumerateAdapters();
  void EnumerateMonitors();
  bool FindDepthStencilFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                              D3DFORMAT *depthStencilFormat);
  DWORD FindModeIndex(DWORD adapterEntry, const D3DDISPLAYMODE &mode);
  HRESULT CreateWindowsAndDevice();

  HRESULT DrawFrame();
  HRESULT PresentFrame();
  HRESULT CopyToOtherMonitors();
  void DrawSplash(IDirect3DDevice9 *device, float width, float height);

  HRESULT ShowStartupError(HRESULT code);
  // The composed text of the error box, without showing it.
  std::string GetStartupErrorText(HRESULT code);
  HRESULT ShutdownDevice();
  BOOL DestroyWindowAndDevice();

  static void SleepWithTimerPeriod(DWORD milliseconds);
  static CD3DApplication *GetInstance();

  // What "/TESTINGMODE=" gave.
  bool IsTestingMode() const { return m_bTestingMode; }
  // The application's main scene could not be loaded: said in the log, and a
  // testing run ends with kExitSceneNotLoaded.
  void ReportSceneNotLoaded(const std::string &what);
  bool IsSceneNotLoaded() const { return !m_strSceneNotLoaded.empty(); }
  UINT GetScreenshotCount() const { return m_uScreenshotCount; }
  UINT GetSecondsBeforeFirstShot() const { return m_uSecondsBeforeFirstShot; }
  UINT GetSecondsBetweenShots() const { return m_uSecondsBetweenShots; }

  HWND GetMainWindow() const { return m_hWnd; }
  IDirect3DDevice9 *GetDevice() const { return m_pd3dDevice; }
  float GetFrameRateLimit() const { return m_fFrameRateLimit; }
  float GetFramesPerSecond() const { return m_fFPS; }
  DWORD GetFramesDrawn() const { return m_dwFramesDrawn; }

 protected:
  // The application clock of the power countdowns: runs while started.
  class CAppClock {
   public:
    void Start();
    void Stop();
    double GetTime();
    // The clock it reads (not owned; null for its own), set before Start.
    void SetSource(CTimer *source) { m_pSource = source ? source : &m_Clock; }

   private:
    CMultimediaTimer m_Clock;
    CTimer *m_pSource = &m_Clock;
    double m_dBase = 0.0;
    double m_dStartedAt = 0.0;
    bool m_bRunning = false;
  };

  void SetDefaults();
  void ParseTestingMode(const std::string &commandLine);
  HRESULT CreateMainWindows();
  // Wallpaper mode: puts the next main window on the desktop, below every
  // other window; false when this desktop offers no place there.
  bool AttachToDesktop();
  // The presenter path of wallpaper mode (frames read back and handed to
  // m_pRenderToDesktop): set up after device creation, used by PresentFrame.
  HRESULT InitWallpaperRenderTarget();
  HRESULT RenderWallpaper();
  void ReleaseWallpaperRenderTarget();
  void FailStartup(HRESULT hr);
  [[noreturn]] void EndProcess();
  void InternalError(unsigned line);
  void ReleaseAdditionalSwapChains();
  HRESULT CreateDeviceWithFallbacks(UINT adapterOrdinal, D3DDEVTYPE deviceType, DWORD behavior);
  HRESULT FinishDeviceCreation(DWORD behavior, D3DDEVTYPE deviceType);
  HRESULT CreateMultiheadWindowedDevice(UINT adapterOrdinal, D3DDEVTYPE deviceType, DWORD behavior);
  void SetupPowerManagement(float idleSeconds);
  // The power part of an idle pass: the monitor-off countdown while frames
  // are drawn, the suspend countdown always, each only with its timeout.
  void RunPowerCountdowns(bool drawing);
  void RunMonitorOffCountdown();
  void RunSuspendCountdown();
  // Replaces the power source (owned).
  void SetPowerSource(CPowerSource *source);
  void SwitchMonitorOff();
  void OnUserActivity(HWND hWnd, UINT uMsg, LPARAM lParam);
  LRESULT HandlePowerBroadcast(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  void NoteMonitorPower(bool on);
  HRESULT PresentDoNotWait();
  DWORD FindMonitorWindowEntry(int adapter) const;
  // The adapter entry of a Direct3D ordinal; the table size when none.
  DWORD FindAdapterEntry(UINT ordinal) const;

  // Pacing and frame-rate clocks; tests may hand in their own (owned).
  void SetPacingClock(CTimer *clock);
  void SetFrameRateClock(CTimer *clock);

  bool m_bWallpaperMode = false;
  bool m_bBehindIcons = false;
  bool m_bWallpaperOutputActive = false;
  HWND m_hDesktopParent = nullptr;
  // Presenter path: AttachToDesktop found no place below the desktop's own
  // window; frames go through m_pRenderToDesktop.
  bool m_bDesktopPresenter = false;
  RenderToDesktop *m_pRenderToDesktop = nullptr;
  IDirect3DSurface9 *m_pWallpaperLockable = nullptr;
  bool m_bWallpaperErrorReported = false;
  bool m_bFirstWallpaperPresent = true;
  bool m_bDesktopColorSet = false;
  // Why the wallpaper is not drawn now (null while it is), and that its
  // window cannot be brought where it would be seen; read by the shell.
  const char *m_pWallpaperUnseenReason = nullptr;
  bool m_bWallpaperCannotBeShown = false;

  DWORD m_dwFramesDrawn = 0;
  float m_fRefreshRate = 30.0f;
  float m_fFrameRateLimit = 100000.0f;
  bool m_bVSync = true;
  int m_iMinPixelShaderVersion = 0;
  bool m_bAntialiasing = false;
  DWORD m_dwMultisampleQuality = 1;
  CTimer *m_pGlobalTimer = nullptr;
  CMultimediaTimer *m_pOwnClock = nullptr;
  CAnalyticsSession m_Analytics;

  TAdapterInfo m_Adapters[kMaxAdapters];
  DWORD m_dwNumAdapters = 0;
  DWORD m_dwAdapter = 0;
  BOOL m_bActive = FALSE;
  BOOL m_bReady = FALSE;
  BOOL m_bWindowed = FALSE;
  TMonitorInfo m_Monitors[kMaxMonitors];
  DWORD m_dwNumMonitors = 0;
  UINT m_uCurrentAdapterOrdinal = 0;
  // Monitors other than the scene's show black (set by the shell).
  BOOL m_bShowBlackScreens = TRUE;
  BOOL m_bMultiMonitorMode = TRUE;
  BOOL m_bMultihead = FALSE;
  int64_t m_iVideoMemory = -1;
  BOOL m_bUpdateEnabled = TRUE;
  BOOL m_bSingleStep = FALSE;

  // Power management.
  CPowerSource *m_pPowerSource = nullptr;
  int m_iMonitorPowerOffTimeout = 0;
  float m_fMonitorOffCountdown = 0.0f;
  BOOL m_bMonitorSwitchedOff = FALSE;
  HANDLE m_hMonitorPowerTimerStopEvent = nullptr;
  HANDLE m_hMonitorPowerTimerStartEvent = nullptr;
  HANDLE m_hMonitorPowerTimerRestartEvent = nullptr;
  HANDLE m_hMonitorPowerOffEvent = nullptr;
  HPOWERNOTIFY m_hPowerNotify = nullptr;
  HANDLE m_hMonitorDevice = INVALID_HANDLE_VALUE;
  bool m_bMonitorOn = true;
  // The wallpaper was running when the monitor went off (wallpaper mode).
  bool m_bActiveBeforeMonitorOff = true;
  int m_iSuspendTimeout = 0;
  float m_fSuspendCountdown = 0.0f;
  BOOL m_bDisableMonitorSleep = FALSE;
  bool m_bHaveMonitorOffReading = false;
  double m_dMonitorOffPrevious = 0.0;
  bool m_bHaveSuspendReading = false;
  DWORD m_dwSuspendPrevious = 0;
  bool m_bHaveMousePosition = false;
  int m_iLastMouseX = 0;
  int m_iLastMouseY = 0;

  bool m_bResetBeforeRelease = false;
  UINT m_uTimerPeriod = 0;

  bool m_bTestingMode = false;
  std::string m_strSceneNotLoaded;
  UINT m_uScreenshotCount = 0;
  UINT m_uSecondsBeforeFirstShot = 0;
  UINT m_uSecondsBetweenShots = 0;
  // Warnings about the command line: the log opens only after construction.
  std::string m_strCommandLineWarnings;

  D3DPRESENT_PARAMETERS m_d3dpp;
  D3DPRESENT_PARAMETERS *m_pCreationParameters = nullptr;
  bool m_bOwnCreationParameters = false;
  HWND m_hWnd = nullptr;
  HWND m_hWndFocus = nullptr;
  IDirect3D9 *m_pD3D = nullptr;
  IDirect3DDevice9 *m_pd3dDevice = nullptr;
  D3DCAPS9 m_d3dCaps;
  D3DSURFACE_DESC m_d3dsdBackBuffer;
  DWORD m_dwWindowStyle = 0;
  RECT m_rcWindowClient = {0, 0, 0, 0};
  WORD m_wAdditionalSwapChains = 0;
  IDirect3DSwapChain9 *m_pAdditionalSwapChains[kMaxSwapChains] = {};
  float m_fFPS = 0.0f;
  char m_strDeviceStats[90] = {0};
  float m_fScreenScaleX = 0.0f;
  float m_fScreenScaleY = 0.0f;
  int m_iCreationWidth = 400;
  int m_iCreationHeight = 300;
  const char *m_strWindowTitle = "D3D9 Application";
  BOOL m_bUseDepthBuffer = TRUE;
  DWORD m_dwMinDepthBits = 16;
  DWORD m_dwMinStencilBits = 0;
  BOOL m_bShowCursorWhenFullscreen = FALSE;
  BOOL m_bVertexShaderForHWVP = TRUE;

  // Splash: colour r, g, b, the opacity of this frame and the progress.
  float m_fSplashColor[3] = {0.0f, 0.0f, 0.0f};
  float m_fSplashFade = 0.0f;
  float m_fSplashProgress = 1.0f;
  // Picture of the loading screen, faded out over the first frames; owned.
  CRenderToTexture *m_pSplashPicture = nullptr;

  CAppClock m_AppClock;
  float m_fIdleSecondsAtStart = 0.0f;

  // Loop state.
  bool m_bPresented = true;
  bool m_bFirstFrame = true;
  CTimer *m_pFrameRateClock = nullptr;
  double m_dLastFpsTime = 0.0;
  DWORD m_dwFpsFrames = 0;
  CTimer *m_pPacingClock = nullptr;
};
