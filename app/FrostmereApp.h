#pragma once
// The scene application: the winter scene on top of the screensaver shell.
// It loads the scene packs, sets the scene features up in a fixed order and
// updates and draws the scene every frame.
#include <d3d9.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/Scene/RotationModifier.h"
#include "Engine/SceneEffects/StarrySky.h"
#include "Engine/Shell/ScreensaverApp.h"
#include "Engine/Utils/Timer.h"

class GeomObject;
class Object;
class Scene;

class CFrostmereApp : public CScreensaverApp {
 public:
  explicit CFrostmereApp(std::string commandLine);
  ~CFrostmereApp() override;

  HRESULT UpdateFrame() override;
  bool LoadScene() override;
  void InitDefaultSettings() override;
  void ReleaseSceneObjects() override;
  void UpdateScene() override;

  // Shows a texture on screen for inspection while the tuning value
  // prefix + ".Enable" is on; ".X", ".Y", ".Width", ".Height" and ".Alpha"
  // place it.
  void DrawDebugTexture(IDirect3DTexture9 *texture, const std::string &prefix);

 protected:
  // The switches that follow the graphics quality and the pixel shader
  // version (10 x major + minor).
  void SetFeatureSwitches(int quality, int pixelShader);
  void LinkSceneColors();
  void AttachMoon();
  // Takes an object out of the main scene's index and drawing; it stays in
  // the hierarchy and is deleted with the scene objects.
  void RemoveFromMainScene(Object *object);
  void RemoveSceneHelpers();
  void InitEnvBumpMaterials();
  void LinkRedstarFrameRate();
  void InitFog();
  int GetPixelShaderVersion() const;
  // Logs one step of the first frame; later frames run silently.
  void TraceFrameStep(const char *name);

  // The sky: its clock's speed and the starry sky set up, and every frame
  // the sky objects drawn behind everything at depth 0.999.
  void InitSkySpeed();
  void UpdateSky();
  void ApplySkyProjection();
  GeomObject *PrepareSkybox();
  void InitFallingStar();
  void UpdateFallingStar();

  int m_iGraphicsQuality = 0;
  bool m_bGlow = true;
  bool m_bSnowfall = true;
  IDirect3DCubeTexture9 *m_pEnvironmentTexture = nullptr;
  IDirect3DCubeTexture9 *m_pSpecularTexture = nullptr;
  bool m_bShader20 = true;
  float m_fMipMapBias = 0.0f;
  D3DCOLOR m_AmbientColor = 0;
  Scene *m_pSpaceScene = nullptr;
  int m_iWaterQuality = 0;
  bool m_bLeaves = true;
  bool m_bDisableEnvBump = false;
  bool m_bEnvSpecularOff = false;
  bool m_bBoids = false;
  TFogParams m_FogParams;
  float m_fWaterFogDensity = 0.0f;
  bool m_bAdvancedIce = true;
  bool m_bPeople = true;
  int m_iHighQuality = 1;
  bool m_bProjectionShadows = true;
  Scene *m_pPlanetsScene = nullptr;
  std::vector<Object *> m_RemovedObjects;

  std::unique_ptr<CStarrySky> m_pStarrySky;
  // Looked up by the sky step: the first two until found, the last two once.
  GeomObject *m_pSkybox = nullptr;
  GeomObject *m_pFallingStarObject = nullptr;
  GeomObject *m_pSkyGradient = nullptr;
  GeomObject *m_pSkyMoon = nullptr;
  bool m_bSkyGradientLooked = false;
  bool m_bSkyMoonLooked = false;
  bool m_bFallingStarMissingLogged = false;

  // The falling star: its object and rotation, the countdown to the next
  // one and its pivot.
  GeomObject *m_pFallingStar = nullptr;
  std::unique_ptr<CRotationModifier> m_pFallingStarRotation;
  CLocalTimer m_FallingStarTimer;
  bool m_bFallingStarActive = false;
  float m_fTimeBetweenStarsMin = 0.0f, m_fTimeBetweenStarsMax = 0.0f;
  float m_fAngleDispersionMin = 0.0f, m_fAngleDispersionMax = 0.0f;
  Object *m_pFallingStarPivot = nullptr;
  D3DXMATRIX m_FallingStarPivotMatrix;

  // Owner of the tuning links made by a load; a new load drops the old ones.
  std::unique_ptr<TuningControl::CLinkOwner> m_pSceneLinks;

  // Kept between frames by the frame update.
  float m_fSoundFadeFactor = 1.0f;
  bool m_bMusicVolumeRead = false;
  int m_iMusicVolumePercentage = 0;
  bool m_bMusicNotStarted = true;
  bool m_bCameraMissingLogged = false;
  bool m_bTraceFrame = true;
};
