#pragma once
// The scene application: the winter scene on top of the screensaver shell.
// It loads the scene packs, sets the scene features up in a fixed order and
// updates and draws the scene every frame.
#include <d3d9.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/Scene/CameraSequencer.h"
#include "Engine/Scene/DynamicEnvironmentRenderer.h"
#include "Engine/Scene/ObjectModifiers.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/Scene/Material.h"
#include "Engine/SceneEffects/StarrySky.h"
#include "Engine/Shell/ScreensaverApp.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/SceneEffects/LeavesController.h"
#include "Engine/Units/BoidArea.h"
#include "Engine/Units/GrassController.h"
#include "Engine/Utils/Timer.h"
#include "PointLightFile.h"
#include "ShadowCasterGroup.h"

class AnimationController;
class CProjectionShadows;
class CRandomBlur;
class CRenderToTexture;
class CShadowVolumes;
class Glow;
class Material;
class Camera;
class CParticleLights;
class CRotationModifier;
class CSimpleCamera;
class CSnowfallParticleRenderer;
class CUnit;
class GeomObject;
class Light;
class Material;
class Object;
class Scene;
class ShallowWater;
class UnitController;

// A halo's alpha factor at a camera distance: 0 nearer than `disappear`,
// 255 from `startDisappear` on, linear (truncated) between.
uint8_t HaloAlphaFactor(float distance, float disappear, float startDisappear);

// The scene's geometry object of that name; a missing one is logged.
GeomObject *FindGeomObjectLogged(Scene *scene, const char *name);
// Switches the object's fog off through its render-state override.
GeomObject *DisableObjectFog(Scene *scene, const char *name);
// The material's DiffuseAlpha map scrolls at (x, y) texture units a second,
// unturned and unscaled, from now on.
void SetDiffuseAlphaMapScroll(Material *material, float x, float y);
// The far backdrop of the space scene.
const char *GetSkyboxPackName();

// The lights whose range reaches position, nearest first, at most count.
std::vector<Light *> NearestLights(const std::vector<Light *> &lights, const D3DXVECTOR3 &position,
                                   size_t count);

// A colour channel in 0..1 as a byte: truncated and cut to 8 bits, or
// clamped to 0..255 and rounded.
BYTE TruncatedColorByte(float value);
BYTE RoundedColorByte(float value);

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
  // Links "<prefix>Strength.x/y/z" (times `strengthScale`) and
  // "<prefix>Frequency.x/y/z" to a noise motion.
  void LinkNoiseTuning(CNoiseCoord *noise, const std::string &prefix, float strengthScale);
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
  // Tangent frames of every mesh whose effect reads them, made (or read
  // from the tangent files) while loading rather than at the first draw.
  void PrepareSceneTangentFrames();
  void InitFog();
  // The fog of the tuning values prefix + "ColorR", "ColorG", "ColorB",
  // "Mode", "Density", "LinearStart" and "LinearEnd", applied.
  void ApplyTuningFog(const std::string &prefix);
  // Boats rock by the "Boat" noise keys; water-clip objects write depth only.
  void InitBoats();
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
  // the sky objects drawn on the far plane where nothing nearer stands. The
  // main scene's queue draws it from its own entry, after the opaque entries,
  // so that the depth test spares it what they cover; the water's mirror
  // image draws it first, onto a cleared target.
  void InitSkySpeed();
  void FindSkyObjects();
  void UpdateSky();
  void ApplySkyProjection();
  GeomObject *PrepareSkybox();
  // The skybox pack into the space scene at full texture size.
  void LoadSkybox();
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
  // Leaves: the objects of "Leaves.txt" sway in the wind, drawn far to near
  // by the leaves controller.
  void InitLeaves();
  void BindLeavesTuning(Leaves *leaves, const LeavesGroup &group);
  void RenderLeaves();
  // The bat flock, behind its switch: created from "Bird01", stepped with its
  // debug views after the camera, drawn with one shared material.
  void InitBoids();
  void UpdateBoidsDebug();
  void RenderBoids();

  // Projected shadows of the caster groups onto the "shadowed.txt"
  // objects, the shadow boxes, and the glow post effect.
  void InitProjectionShadows();
  void UpdateShadows();
  // The parts of the shadow texture the casters cover now, in its texture
  // coordinates; the whole texture when one reaches behind the shadow camera.
  std::vector<D3DXVECTOR4> ShadowCasterAreas();
  void InitShadowVolumes();
  // One unit's geometry as a shadowed object of the boxes, its root object
  // as the position; the unit's caster group takes the entry.
  void AddShadowedUnit(CUnit *unit, const std::string &geometryName, const std::string &rootName);
  void UpdateShadowVolumes();
  void InitGlow();
  void ReleaseShadowsAndGlow();
  // The caster groups (FrostmereAppShadowCasters.cpp): one per unit, then
  // the ropes; built at the end of the units' set-up.
  void BuildShadowCasterGroups();
  // Each unit dimmed by the shadow boxes, its caster group following it.
  void AddUnitsToShadowVolumes();
  // The units reach the shadow casters and boxes only through this.
  UnitManager *GetUnitManager() const { return m_pUnitManager; }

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
  std::unique_ptr<RenderQueueObjectPart> m_pSkyQueueEntry;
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

  // Projected shadows and shadow boxes.
  std::unique_ptr<CRenderToTexture> m_pShadowTarget;
  Camera *m_pShadowCamera = nullptr;
  std::unique_ptr<Material> m_pShadowMaterial;
  std::unique_ptr<Material> m_pSkinShadowMaterial;
  std::unique_ptr<CRandomBlur> m_pShadowBlur;
  // What the casters covered at the last blur.
  std::vector<D3DXVECTOR4> m_ShadowAreasBefore;
  std::unique_ptr<CProjectionShadows> m_pProjectionShadows;
  // The receivers: copies outside the scene, each with its copied children.
  std::vector<GeomObject *> m_ShadowedClones;
  std::vector<ShadowCasterGroup> m_ShadowCasterGroups;
  bool m_bShadowColorRead = false;
  float m_ShadowColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  std::unique_ptr<CShadowVolumes> m_pShadowVolumes;
  std::unique_ptr<Glow> m_pGlow;
  // Shader-2.0 materials, the environment-specular groups and the lamp glass.
 public:
  void InitMaterials(const std::vector<Scene *> &scenes);
  void InitMaterialsWhenShader20(const std::vector<Scene *> &scenes);
  // Switches every material of the main scene between the shader-2.0 state
  // and a plain one, and back.
  bool ToggleShaderMaterials();
  void InitEnvSpecMaterials();
  void SetEnvSpecGroupVariable(float value, const std::string &name, const std::string &group);
  void RenderLampGlass(const std::vector<GeomObject *> &objects);

 protected:
  struct TSavedMaterialState {
    bool present[4] = {false, false, false, false};  // Bump, EnvironmentAlpha, Environment, Projection
    std::string effectTemplate;
    float specularPower = 0.0f, specularLevel = 0.0f, diffuseLevel = 0.0f, fresnelPower = 0.0f;
  };
  std::map<Material *, TSavedMaterialState> m_SavedMaterials;
  std::map<std::string, std::set<Material *>> m_EnvSpecGroups;
  std::vector<Material *> m_LampGlassMaterials;
  std::vector<GeomObject *> m_LampGlassObjects;

  // Backgrounds, scrolling backdrops, spun objects, the rope and rocking
  // objects.
 public:
  void InitBackgrounds();
  void RenderBackgrounds();
  void AddBackgroundObject(Scene *scene, const char *name);
  void AddAnimatedTextureObject(const char *name);
  void InitAnimatedTextureObjects();
  void SetUpAnimatedTextureObjects();
  void InitFogObjects();
  void InitRotationObjects();
  void InitRope();
  void AddNoiseModifiers(Object *object, const std::string &prefix);

 protected:
  std::vector<GeomObject *> m_Backgrounds;
  std::vector<GeomObject *> m_AnimatedTextureObjects;
  CNoiseRotation m_RopeNoise;
  GeomObject *m_pRopeObject = nullptr;
  std::vector<std::shared_ptr<CNoiseRotation>> m_NoiseRotations;
  std::vector<std::shared_ptr<CNoiseTranslation>> m_NoiseTranslations;
  std::vector<Object *> m_NoiseModifierObjects;

  // Scene sounds and music.
 public:
  void InitSounds() override;
  void StartAmbientSounds() override;
  void ReleaseSounds() override;
  void ReadSoundSettings();
  void OnDogJawEvent(GeomObject *dog);
  // The loading-progress steps of the scene's whole-file sounds.
  static unsigned GetSoundLoadingSteps();
  // Geometry objects of a scene whose whole names match a pattern (from the
  // program or a list file), in name order; a bad pattern is logged and
  // matches nothing.
  static std::vector<GeomObject *> MatchingGeometry(Scene *scene, const std::string &pattern);

 protected:
  SoundObject *m_pAmbientSound = nullptr;
  SoundObject *m_pDogSound = nullptr;
  bool m_bSceneSoundsLoaded = false;
  int m_nDogBarks = 0;
  unsigned m_nSoundLoadingSteps = 0;  // counted in the loading total, not yet loaded
  // The dog sound follows the main scene's dog and barks on its jaw.
  void AttachSceneSounds();
  void DetachSceneSounds();
  bool m_bSceneSoundsAttached = false;
  // Units (FrostmereAppUnits.cpp).
  void InitUnits();
  void PrepareUnit(CUnit *unit);
  // Skinning on the graphics card for the object's meshes, the processor's
  // pass of its skeletal animations switched off.
  void UseHardwareSkinning(GeomObject *object);
  // Whether the effect of every skinned mesh of the object takes the bone
  // palette ("BoneMatrices").
  bool ReadsBonePalette(GeomObject *object);
  // Every unit's caster group drawn lit by the (at most) eight lights
  // nearest to the unit that reach it.
  void RenderUnitsWithNearestLights();
  void UpdateUnits();
  void SetUnitsVisible(bool visible);
  // The unit controller's manager (owned there); none without units.
  UnitManager *m_pUnitManager = nullptr;
  std::vector<std::unique_ptr<Material>> m_UnitMaterials;
  std::vector<std::pair<GeomObject *, bool>> m_HiddenUnitObjects;
  // The pond and the ice.
 public:
  int GetWaterQuality() const;
  ShallowWater *GetWater() const { return m_pWater.get(); }

 protected:
  void InitWater();
  void RenderParticleLightsPass();
  // Before the main scene: the water's fog density and its texture passes;
  // after it: the surface.
  void RenderWaterTextures(Camera *camera);
  void RenderWater();
  void InitIce();
  void RenderIce();
  std::unique_ptr<ShallowWater> m_pWater;
  IDirect3DTexture9 *m_pBumpTexture = nullptr;
  D3DXPLANE m_WaterClipPlane{0.0f, 0.0f, 1.0f, 0.0f};
  float m_fWaterSpecularSnow = 0.0f, m_fWaterSpecularNoSnow = 0.0f;
  std::vector<GeomObject *> m_IceObjects;
  // The advanced ice: the water's reflection blurred onto the ice material
  // through "IceTechnique".
  void InitIceTechnique();
  void UpdateIceTechnique();
  std::unique_ptr<CRandomBlur> m_pIceBlur;
  Material *m_pIceMaterial = nullptr;
  IDirect3DTexture9 *m_pBlurredIceReflection = nullptr;
  std::string m_sIcePlainEffectName;
  bool m_bIcePlainProjection = false;
  bool m_bIceBlurSettingsRead = false, m_bIceBlurAdvanced = true;
  int m_iIceBlurIterations = 2, m_iIceBlurSteps = 8, m_iIceBlurFactor = 0;
  float m_fIceBlurDispersion = 0.0006f;
  // Scripted units: the unit controller runs "Units.lua" on the main scene.
 public:
  void NotifyUnitsOfValueChange(const std::string &name);
  UnitController *GetUnitController() const { return m_pUnitController.get(); }

 protected:
  std::unique_ptr<UnitController> m_pUnitController;
  Camera *m_pLastUnitsCamera = nullptr;
  std::unique_ptr<LeavesController> m_pLeavesController;
  std::vector<LeavesGroup> m_LeavesGroups;
  // The leaves' links end with the leaves, before their objects go.
  std::unique_ptr<TuningControl::CLinkOwner> m_pLeavesLinks;

  std::unique_ptr<BoidArea> m_pBoidArea;
  std::vector<GeomObject *> m_BatObjects;
  Material *m_pBatMaterial = nullptr;
  // Set once the bats left the main scene; a new load takes them again.
  bool m_bBatsTaken = false;
  // Scene inspection.
  bool m_bInspectionOverlay = false;
  bool m_bAllDebugViews = false;
  bool m_bDumpRequested = false;
  bool m_bDumpRunning = false;
  // Grass: set up only by a caller of InitGrass; drawn by UpdateGrass.
 public:
  void InitGrass();
  void UpdateGrassQuality();
  void UpdateGrass();
  void ReleaseGrass();
  GrassController *GetGrassController() const { return m_pGrassController.get(); }

 protected:
  std::unique_ptr<GrassController> m_pGrassController;
};
