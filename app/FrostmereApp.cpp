#include "FrostmereApp.h"

#include "Engine/Utils/Log.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Scene.h"

CFrostmereApp::CFrostmereApp(std::string commandLine) : CScreensaverApp(std::move(commandLine)) {
  m_strProductName = "Frostmere";
  m_strScreensaverName = m_strProductName + " 3D Screensaver";
  m_strWallpaperName = m_strProductName + " 3D Animated Wallpaper";
  m_strProductId = "frostmere";
  m_strVersion = "1.0";
  m_pStarrySky = std::make_unique<CStarrySky>();
}

CFrostmereApp::~CFrostmereApp() { ReleaseSceneObjects(); }

// Everything that holds scene or device objects goes before the shell deletes
// the main scene and the device: the objects taken out of the main scene,
// the extra scenes and the cube textures.
void CFrostmereApp::ReleaseSceneObjects() {
  // The sky and the falling star refer to objects of the scenes: a new load
  // sets them up again.
  m_pStarrySky.reset();
  m_pSkybox = m_pFallingStarObject = m_pSkyGradient = m_pSkyMoon = nullptr;
  m_bSkyGradientLooked = m_bSkyMoonLooked = m_bFallingStarMissingLogged = false;
  m_pFallingStar = nullptr;
  m_pFallingStarPivot = nullptr;
  m_bFallingStarActive = false;
  for (Object *object : m_RemovedObjects) {
    if (Object *parent = object->GetParent()) parent->RemoveChild(object);
    delete object;
  }
  m_RemovedObjects.clear();
  delete m_pPlanetsScene;
  m_pPlanetsScene = nullptr;
  delete m_pSpaceScene;
  m_pSpaceScene = nullptr;
  if (m_pEnvironmentTexture) m_pEnvironmentTexture->Release();
  m_pEnvironmentTexture = nullptr;
  if (m_pSpecularTexture) m_pSpecularTexture->Release();
  m_pSpecularTexture = nullptr;
}

int CFrostmereApp::GetPixelShaderVersion() const {
  DWORD version = m_d3dCaps.PixelShaderVersion;
  return static_cast<int>(D3DSHADER_VERSION_MAJOR(version) * 10 + D3DSHADER_VERSION_MINOR(version));
}

void CFrostmereApp::TraceFrameStep(const char *name) {
  if (m_bTraceFrame) LogPrintf(GlobalLog, "Frame step: %s\n", name);
}
