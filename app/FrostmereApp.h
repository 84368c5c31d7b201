#pragma once
// The scene application: the winter scene on top of the screensaver shell.
// It loads the scene packs, sets the scene features up in a fixed order and
// updates and draws the scene every frame.
#include <d3d9.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/Scene/CameraSequencer.h"
#include "Engine/Scene/DynamicEnvironmentRenderer.h"
#include "Engine/Scene/ObjectModifiers.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/SceneEffects/StarrySky.h"
#include "Engine/Shell/ScreensaverApp.h"
#include "Engine/Utils/Timer.h"
#include "PointLightFile.h"

class AnimationController;
class Camera;
class CParticleLights;
class CRotationModifier;
class CSimpleCamera;
class CSnowfallParticleRenderer;
class GeomObject;
class Object;
class Scene;

// A halo's alpha factor at a camera distance: 0 nearer than `disappear`,
// 255 from `startDisappear` on, linear (truncated) between.
uint8_t HaloAlphaFactor(float distance, float disappear, float startDisappear);

class CFrostmereApp : public CScreensaverApp, public CDynamicEnvironmentRenderer {
 public:
  explicit CFrostmereApp(std::string commandLine);
  ~CFrostmereApp() override;

  HRESULT UpdateFrame() override;
  bool LoadScene() override;
  void InitDefaultSettings() override;
  void ReleaseSceneObjects() override;
  void UpdateScene() override;
  void OnValueChanged(const std::string &name, float &value) override;

  // The scene's cameras for the shell's aspect, the camera tour filled
  // group by group from the station and animated cameras.
  void InitCameras();
  // The camera's pack field of view times the tuned scale of the aspect
  // class in use.
  void ApplyAspectRatio(Camera *camera);
  // F1: the pack camera "Camera01"; F2: the free camera.
  bool HandleCameraKeys(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  // The scene through the device's current view and projection.
  void RenderDynamicEnvironment(int argument) override;

  // Shows a texture on screen for inspection while the tuning value
  // prefix + ".Enable" is on; ".X", ".Y", ".Width", ".Height" and ".Alpha"
  // place it.
  void DrawDebugTexture(IDirect3DTexture9 *texture, const std::string &prefix);

  // Scene inspection, while the tuning value "EnableControl" is on: I shows
  // the object information overlay, a left click picks the object under the
  // cursor (again at the same point: the one behind it), a right click hides
  // or shows the selection, X shows the debug views of every object, and D
  // dumps the device state of the next frame (the selection's meshes, or all
  // drawn) into a new directory under the per-user state directory.
  LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  bool HandleInspectionInput(UINT uMsg, WPARAM wParam, LPARAM lParam);
  // End of a frame: the overlay's lines, and the dump's marks.
  void UpdateInspection();
  bool IsInspectionOverlayShown() const { return m_bInspectionOverlay; }
  bool IsDeviceStateDumpRequested() const { return m_bDumpRequested; }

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
  // Starts the scene's animated stand-ins; the scripted objects take them
  // over once scripts run.
  void StartSceneAnimations();
  void AddRotationObject(const std::string &name);
  int GetPixelShaderVersion() const;
  // Logs one step of the first frame; later frames run silently.
  void TraceFrameStep(const char *name);
  // The tour's camera becomes the scene's camera and the tour steps on.
  void UpdateCameraPlanes();
  // Darkens the picture by the tour's fade.
  void DrawCameraFade();

  // The sky: its clock's speed and the starry sky set up, and every frame
  // the sky objects drawn behind everything at depth 0.999.
  void InitSkySpeed();
  void UpdateSky();
  void ApplySkyProjection();
  GeomObject *PrepareSkybox();
  void InitFallingStar();
  void UpdateFallingStar();

  // Point lights: the groups from "PointLights.bin" (resources, then the
  // per-user cache), else built from "Point_lights.sss" and cached.
  void InitPointLights();
  std::vector<PointLightGroup> BuildPointLightGroups();
  void RenderPointLights();
  void InitSmoke();
  void InitSnowfall();
  void UpdateSnowfall();
  void InitHalos();
  void UpdateLightHalo();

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
  CameraSequencer m_CameraSequencer;
  // Fields of view of the cameras as first seen, by name.
  std::map<std::string, float> m_InitialFovs;
  // The environment pass: its camera (a copy of the scene's, made at the
  // first pass) and its fog, read once.
  std::unique_ptr<CSimpleCamera> m_pEnvironmentCamera;
  bool m_bEnvironmentFogRead = false;
  TFogParams m_EnvironmentFog;
  float m_EnvironmentFogColor[3] = {0.0f, 0.0f, 0.0f};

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
  std::unique_ptr<AnimationController> m_pSceneAnimations;
  // Spun objects and the modifiers the application owns for them.
  std::vector<std::pair<GeomObject *, std::unique_ptr<CRotationModifier>>> m_RotationObjects;

  // Kept between frames by the frame update.
  float m_fSoundFadeFactor = 1.0f;
  bool m_bMusicVolumeRead = false;
  int m_iMusicVolumePercentage = 0;
  bool m_bMusicNotStarted = true;
  bool m_bCameraMissingLogged = false;
  bool m_bTraceFrame = true;
  // The main camera's rocking; the camera does not own them.
  CNoiseTranslation m_CameraTranslationNoise;
  CNoiseRotation m_CameraRotationNoise;
  bool m_bCameraPlanesRead = false;
  bool m_bCameraPlanesTuned = false;
  float m_fCameraNearPlane = 0.0f;
  float m_fCameraFarPlane = 0.0f;

  std::map<std::string, std::shared_ptr<CParticleLights>> m_PointLights;
  // Held for the point-light materials, whose maps do not own their frames.
  std::vector<IDirect3DTexture9 *> m_PointLightTextures;
  std::unique_ptr<CSnowfallParticleRenderer> m_pSnowfall;
  IDirect3DTexture9 *m_pSnowParticleTexture = nullptr;
  // Once per run, not per scene load.
  bool m_bSnowfallWarmUp = true;
  std::vector<GeomObject *> m_Halos;
  // The smoke planes' noise; the planes' modifier lists hold the same.
  std::vector<std::pair<GeomObject *, std::shared_ptr<MaxNoiseModifier>>> m_SmokeModifiers;
  RenderQueue m_HaloRenderQueue;
  bool m_bHaloDistancesRead = false;
  float m_fHaloStartDisappearDist = 20.0f;
  float m_fHaloDisappearDist = 10.0f;
  // Scene inspection.
  bool m_bInspectionOverlay = false;
  bool m_bAllDebugViews = false;
  bool m_bDumpRequested = false;
  bool m_bDumpRunning = false;
};
