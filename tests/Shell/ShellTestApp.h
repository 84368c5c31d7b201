#pragma once
// The program's application class with its state opened up for the tests.
#include "FrostmereApp.h"

class CShellTestApp : public CFrostmereApp {
 public:
  // The video memory is given, so reading the settings asks no graphics
  // driver in this process: a driver started here breaks the children the
  // later tests fork.
  explicit CShellTestApp(const std::string &commandLine = "\"/usr/bin/frostmere\"")
      : CFrostmereApp(commandLine) {
    m_iVideoMemory = 256ll * 1048576;
  }

  using CD3DApplication::m_bActive;
  using CD3DApplication::m_bResetBeforeRelease;
  using CD3DApplication::m_bWallpaperMode;
  using CD3DApplication::m_bWallpaperOutputActive;
  using CD3DApplication::m_bWindowed;
  using CD3DApplication::m_d3dpp;
  using CD3DApplication::m_fFrameRateLimit;
  using CD3DApplication::m_fRefreshRate;
  using CD3DApplication::m_hWnd;
  using CD3DApplication::m_pd3dDevice;
  using CScreensaverApp::ApplyFrameRateLimit;
  using CScreensaverApp::ApplyTextureSettings;
  using CScreensaverApp::DrawTuningOverlay;
  using CScreensaverApp::InstallKeyBindings;
  using CScreensaverApp::LinkShellTuningValues;
  using CScreensaverApp::m_bAspectClamped;
  using CScreensaverApp::m_bFPSLocked;
  using CScreensaverApp::m_bFrameDrawn;
  using CScreensaverApp::m_bOpenSettingsOnExit;
  using CScreensaverApp::m_bShowFPS;
  using CScreensaverApp::m_bShowFPSChanged;
  using CScreensaverApp::m_bWideMonitor;
  using CScreensaverApp::m_bWidescreenChanged;
  using CScreensaverApp::m_bWidescreenEmulation;
  using CScreensaverApp::m_fAspect;
  using CScreensaverApp::m_fFontScale;
  using CScreensaverApp::m_KeyBindings;
  using CScreensaverApp::m_nLoadingProgress;
  using CScreensaverApp::m_nLoadingTotal;
  using CScreensaverApp::m_pMainScene;
  using CScreensaverApp::m_pTrayMenuOpen;
  using CScreensaverApp::m_Settings;
  using CScreensaverApp::m_Text;
  using CScreensaverApp::m_TuningControl;
  using CScreensaverApp::m_uLastPercent;
  using CScreensaverApp::OpenSettingsProgram;
  using CScreensaverApp::ReadVideoModeSettings;
};
