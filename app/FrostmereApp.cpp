#include "FrostmereApp.h"

#include <cmath>

#include "Engine/Log.h"

CFrostmereApp::CFrostmereApp(std::string commandLine) : CScreensaverApp(std::move(commandLine)) {
  m_strProductName = "Frostmere";
  m_strScreensaverName = m_strProductName + " 3D Screensaver";
  m_strWallpaperName = m_strProductName + " Animated Wallpaper";
  m_strProductId = "frostmere";
  m_strVersion = "1.0";
}

// The screensaver takes the desktop's display mode unless told otherwise.
void CFrostmereApp::InitDefaultSettings() {
  CScreensaverApp::InitDefaultSettings();
  m_Settings.Get("UseDesktopRes") = Node::TEntry(1);
}

bool CFrostmereApp::LoadScene() {
  LogPrintf(GlobalLog, "Loading scene...\n");
  m_nLoadingTotal = 0;
  return true;
}

// A night-blue that brightens and fades over a minute of scene time.
void CFrostmereApp::UpdateScene() {
  double t = m_pGlobalTimer ? m_pGlobalTimer->GetTime() : 0.0;
  double wave = 0.5 - 0.5 * std::cos(t * 2.0 * 3.14159265358979 / 60.0);
  m_ClearColor = D3DCOLOR_XRGB((BYTE)(20 + 60 * wave), (BYTE)(40 + 90 * wave), (BYTE)(90 + 120 * wave));
}
