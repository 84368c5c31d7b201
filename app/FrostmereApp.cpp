#include "FrostmereApp.h"

#include "Engine/D3DApplication/FrameProfile.h"
#include "Engine/Scene/AnimationController.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/ObjectModifiers.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SimpleCamera.h"
#include "Engine/SceneEffects/Glow.h"
#include "Engine/SceneEffects/ProjectionShadows.h"
#include "Engine/SceneEffects/ShadowVolumes.h"
#include "Engine/D3DApplication/RandomBlur.h"
#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/Scene/Material.h"
#include "Engine/SceneEffects/ParticleLights.h"
#include "Engine/SceneEffects/ShallowWater.h"
#include "Engine/SceneEffects/SnowfallParticleRenderer.h"
#include "Engine/Units/UnitController.h"
#include "Engine/Utils/Log.h"

CFrostmereApp::CFrostmereApp(std::string commandLine) : CScreensaverApp(std::move(commandLine)) {
  m_strProductName = "Frostmere";
  m_strScreensaverName = m_strProductName + " 3D Screensaver";
  m_strWallpaperName = m_strProductName + " 3D Animated Wallpaper";
  m_strProductId = "frostmere";
  m_pStarrySky = std::make_unique<CStarrySky>();
}

CFrostmereApp::~CFrostmereApp() { ReleaseSceneObjects(); }

// Everything that holds scene or device objects goes before the shell deletes
// the main scene and the device: the objects taken out of the main scene,
// the extra scenes and the cube textures.
void CFrostmereApp::ReleaseSceneObjects() {
  DetachSceneSounds();
  // The grass areas point at the grass objects deleted below.
  ReleaseGrass();
  // The unit scripts hold wrappers of scene objects and units.
  m_pUnitController.reset();
  m_pUnitManager = nullptr;
  m_pLastUnitsCamera = nullptr;
  // The shadow copies and modules refer to scene objects and materials.
  ReleaseShadowsAndGlow();
  // The units hide their objects as they go: before the scene.
  m_HiddenUnitObjects.clear();
  // The units' own material copies hold effects and textures of the device.
  m_UnitMaterials.clear();
  // The ice blur reads the water's reflection; the ice material is the scene's.
  m_pIceBlur.reset();
  m_pIceMaterial = nullptr;
  m_pBlurredIceReflection = nullptr;
  // The water holds scene objects, materials and device objects.
  m_pWater.reset();
  m_IceObjects.clear();
  if (m_pBumpTexture) m_pBumpTexture->Release();
  m_pBumpTexture = nullptr;
  // The leaves hold objects that were taken out of the main scene.
  m_pLeavesLinks.reset();
  m_pLeavesController.reset();
  m_LeavesGroups.clear();
  m_pBoidArea.reset();
  m_BatObjects.clear();
  m_pBatMaterial = nullptr;
  m_bBatsTaken = false;
  // Animations and modifiers leave their objects while these still exist.
  m_pSceneAnimations.reset();
  for (auto &[object, modifier] : m_RotationObjects) object->RemoveModifier(modifier.get());
  m_RotationObjects.clear();
  // The tour and the environment camera point into the main scene.
  m_CameraSequencer = CameraSequencer();
  m_pEnvironmentCamera.reset();
  // The sky and the falling star refer to objects of the scenes: a new load
  // sets them up again.
  m_pStarrySky.reset();
  m_pSkybox = m_pFallingStarObject = m_pSkyGradient = m_pSkyMoon = nullptr;
  m_bSkyGradientLooked = m_bSkyMoonLooked = m_bFallingStarMissingLogged = false;
  m_pFallingStar = nullptr;
  m_pFallingStarPivot = nullptr;
  m_bFallingStarActive = false;
  m_PointLights.clear();
  for (IDirect3DTexture9 *texture : m_PointLightTextures) texture->Release();
  m_PointLightTextures.clear();
  m_pSnowfall.reset();
  SetSnowfallCamera(nullptr);
  if (m_pSnowParticleTexture) m_pSnowParticleTexture->Release();
  m_pSnowParticleTexture = nullptr;
  m_HaloRenderQueue.Clear();
  m_Halos.clear();
  for (auto &[plane, noise] : m_SmokeModifiers) plane->RemoveModifier(noise.get());
  m_SmokeModifiers.clear();
  for (Object *object : m_RemovedObjects) {
    if (Object *parent = object->GetParent()) parent->RemoveChild(object);
    delete object;
  }
  m_RemovedObjects.clear();
  // Materials, backgrounds and modifiers of the scene set-up.
  m_SavedMaterials.clear();
  m_EnvSpecGroups.clear();
  m_LampGlassMaterials.clear();
  m_LampGlassObjects.clear();
  m_Backgrounds.clear();
  m_AnimatedTextureObjects.clear();
  if (m_pRopeObject) m_pRopeObject->RemoveModifier(&m_RopeNoise);
  m_pRopeObject = nullptr;
  for (Object *object : m_NoiseModifierObjects) {
    for (auto &rotation : m_NoiseRotations) object->RemoveModifier(rotation.get());
    for (auto &translation : m_NoiseTranslations) object->RemoveModifier(translation.get());
  }
  m_NoiseModifierObjects.clear();
  delete m_pPlanetsScene;
  m_pPlanetsScene = nullptr;
  delete m_pSpaceScene;
  m_pSpaceScene = nullptr;
  if (m_pEnvironmentTexture) m_pEnvironmentTexture->Release();
  m_pEnvironmentTexture = nullptr;
  if (m_pSpecularTexture) m_pSpecularTexture->Release();
  m_pSpecularTexture = nullptr;
}

BYTE TruncatedColorByte(float value) { return static_cast<BYTE>(static_cast<int>(value * 255.0f) & 0xFF); }

BYTE RoundedColorByte(float value) {
  if (value >= 1.0f) return 255;
  if (value <= 0.0f) return 0;
  return static_cast<BYTE>(static_cast<int>(value * 255.0f + 0.5f));
}

int CFrostmereApp::GetPixelShaderVersion() const {
  DWORD version = m_d3dCaps.PixelShaderVersion;
  return static_cast<int>(D3DSHADER_VERSION_MAJOR(version) * 10 + D3DSHADER_VERSION_MINOR(version));
}

void CFrostmereApp::TraceFrameStep(const char *name) {
  CFrameProfile::Get().Section(name);
  if (m_bTraceFrame) LogPrintf(GlobalLog, "Frame step: %s\n", name);
}
