// The scene loading sequence: feature switches, the three scene packs with
// progress, the moon, and the set-up steps in their fixed order.
#include <vector>

#include "Engine/Scene/Camera.h"
#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Scene.h"
#include "FrostmereApp.h"

#include <platform/resources.h>

namespace {

}  // namespace

void CFrostmereApp::SetFeatureSwitches(int quality, int ps) {
  m_iGraphicsQuality = quality;
  m_bFullSizeTextures = quality >= 2;
  if (quality >= 0 && quality <= 2)
    m_iWaterQuality = ps >= 20 ? 1 : 0;
  else if (quality == 3 || quality == 4)
    m_iWaterQuality = ps >= 20 ? 2 : 0;
  else
    m_iWaterQuality = 0;
  m_bShader20 = ps >= 20;
  m_bAdvancedIce = ps >= 20 && quality >= 4;
  m_bGlow = false;
  m_bDisableEnvBump = quality < 3 || m_TuningControl.GetValue("DisableEnvBump", 0.0f) > 0.5f;
  m_bEnvSpecularOff = false;
  m_bLeaves = quality >= 2;
  m_bSnowfall = quality != 0;
  m_iHighQuality = quality >= 3 ? 1 : 0;
  m_bPeople = m_Settings.Get("ShowPeople").GetInt() > 0;
  m_bProjectionShadows = m_bPeople && quality >= 2;
  // The bat flock stays off unless its tuning key asks for it.
  m_bBoids = m_TuningControl.GetValue("Boids.Enable", 0.0f) > 0.5f;
  // Bump maps need pixel shader 2.0; without it the packs' bump maps are not
  // loaded at all.
  SetBumpMapsEnabled(ps >= 20);
}

// Materials with both a bump and an environment-alpha map: white diffuse,
// then either the maps are dropped or the shader-2.0 effects are chosen.
void CFrostmereApp::InitEnvBumpMaterials() {
  for (int index = 0; index < m_pMainScene->GetMaterialCount(); ++index) {
    Material *material = m_pMainScene->GetMaterialByIndex(index);
    if (!material || !material->IsMapPresent(MaterialEffect::SlotBump) ||
        !material->IsMapPresent(MaterialEffect::SlotEnvironmentAlpha))
      continue;
    D3DMATERIAL9 colors = material->GetD3DMaterial();
    colors.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    material->SetD3DMaterial(colors);
    if (m_bDisableEnvBump) {
      material->SetMapPresent(MaterialEffect::SlotBump, false);
      material->SetMapPresent(MaterialEffect::SlotEnvironmentAlpha, false);
    } else {
      material->SetEffectNameTemplate("Basic.*2\\.0");
    }
  }
}

// The frame rate of the red star's animated diffuse map follows its tuning
// value; the material is looked up on every change so that a released scene
// is never reached.
void CFrostmereApp::LinkRedstarFrameRate() {
  if (!m_pMainScene->GetMaterial("Redstar 01")) return;
  m_TuningControl.GetValue("Redstar_FPS", 1.0f);
  m_TuningControl.AddParameterLink(
      "Redstar_FPS",
      [this](float value) {
        Material *material = m_pMainScene ? m_pMainScene->GetMaterial("Redstar 01") : nullptr;
        if (material) material->GetMaterialEffect().SetMapFrameRate(value, MaterialEffect::SlotDiffuse);
      },
      m_pSceneLinks.get());
}

void CFrostmereApp::PrepareSceneTangentFrames() {
  for (const auto &entry : m_pMainScene->GetObjects()) {
    if (!entry.second || !entry.second->IsGeometry()) continue;
    GeomObject *object = static_cast<GeomObject *>(entry.second);
    for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) {
      Mesh *mesh = object->GetMesh(i);
      Material *material = mesh ? mesh->GetMaterial() : nullptr;
      Technique *technique = material ? material->GetTechnique() : nullptr;
      if (technique && technique->RequiresTangents() && !mesh->AreTangentFramesPrepared())
        mesh->PrepareTangentFrames();
    }
  }
}

void CFrostmereApp::InitBoats() {
  for (GeomObject *boat : MatchingGeometry(m_pMainScene, "Boat\\d+")) AddNoiseModifiers(boat, "Boat");
  for (GeomObject *clip : MatchingGeometry(m_pMainScene, ".*_waterclip.*")) {
    clip->SetAlphaBlendEnable(true);
    clip->SetSrcBlend(D3DBLEND_ZERO);
    clip->SetDestBlend(D3DBLEND_ONE);
  }
}

// The moon comes with the planets pack but is drawn as part of the main
// scene.
void CFrostmereApp::AttachMoon() {
  GeomObject *moon = m_pPlanetsScene->GetGeomObject("PLANET_Moon");
  if (!moon) {
    LogPrintf(GlobalLog, "PLANET_Moon not found: the scene goes on without the moon\n");
    return;
  }
  if (!m_pMainScene->AddObject(moon)) return;
  m_pMainScene->GetRoot()->AddChild(moon);
  m_pPlanetsScene->RemoveObject(moon);
}

void CFrostmereApp::RemoveFromMainScene(Object *object) {
  m_pMainScene->RemoveObject(object);
  m_RemovedObjects.push_back(object);
}

// Objects that only help other modules are not drawn as scene geometry.
void CFrostmereApp::RemoveSceneHelpers() {
  if (GeomObject *landscapeShadow = m_pMainScene->GetGeomObject("Landscape_shadow01")) {
    landscapeShadow->SetZWriteEnable(FALSE);
    RemoveFromMainScene(landscapeShadow);
  }
  for (GeomObject *box : MatchingGeometry(m_pMainScene, "Shadow_[bB]ox\\d+")) RemoveFromMainScene(box);
}

void CFrostmereApp::LinkSceneColors() {
  m_TuningControl.AddParameterLink3(
      "BackgroundColor.r", "BackgroundColor.g", "BackgroundColor.b",
      [this](float r, float g, float b) {
        m_ClearColor = D3DCOLOR_XRGB(TruncatedColorByte(r), TruncatedColorByte(g), TruncatedColorByte(b));
      },
      m_pSceneLinks.get());
  m_TuningControl.AddParameterLink(
      "MipMapLODBias", [this](float value) { m_fMipMapBias = value; }, m_pSceneLinks.get());
  m_TuningControl.AddParameterLink3(
      "Ambient.r", "Ambient.g", "Ambient.b",
      [this](float r, float g, float b) {
        m_AmbientColor = D3DCOLOR_XRGB(TruncatedColorByte(r), TruncatedColorByte(g), TruncatedColorByte(b));
      },
      m_pSceneLinks.get());
}

bool CFrostmereApp::LoadScene() {
  // A new device brings a new scene: nothing of the previous one survives.
  ReleaseSceneObjects();
  // Tangent frames come from the files of earlier runs when they are there.
  Mesh::EnableTangentFiles(true);
  delete m_pMainScene;
  m_pMainScene = new Scene(m_pd3dDevice);
  m_pSpaceScene = new Scene(m_pd3dDevice);
  m_pSceneLinks = std::make_unique<TuningControl::CLinkOwner>();
  m_bTraceFrame = true;
  m_bCameraMissingLogged = false;

  LogPrintf(GlobalLog, "Loading scene...\n");
  int quality = m_Settings.Get("GraphicsQuality").GetInt();
  int ps = GetPixelShaderVersion();
  SetFeatureSwitches(quality, ps);
  LogPrintf(GlobalLog, "Feature switches for graphics quality %i, pixel shader %i.%i\n", quality, ps / 10,
            ps % 10);

  // The planets scene counts its own pack so that the parse is kept for its
  // load; the space scene likewise counts the skybox pack it loads.
  m_pPlanetsScene = new Scene(m_pd3dDevice);
  unsigned total = static_cast<unsigned>(m_pMainScene->LoadPack("Frostmere.SSS")) +
                   static_cast<unsigned>(m_pSpaceScene->LoadPack("Space.SSS")) +
                   static_cast<unsigned>(m_pPlanetsScene->LoadPack("Planets.SSS")) +
                   static_cast<unsigned>(m_pSpaceScene->LoadPack(GetSkyboxPackName()));
  // The scene sounds' share: the steps their decoding will report, unless
  // they are off or already loaded.
  m_nSoundLoadingSteps =
      m_Settings.Get("DisableSound").GetInt() == 0 && !m_bSceneSoundsLoaded ? GetSoundLoadingSteps() : 0;
  total += m_nSoundLoadingSteps;
  m_nLoadingTotal = total;
  LogPrintf(GlobalLog, "Loading progress total: %u\n", total);

  LogPrintf(GlobalLog, "Loading Frostmere.SSS\n");
  if (!m_pMainScene->Load("Frostmere.SSS", this)) ReportSceneNotLoaded("the main scene pack Frostmere.SSS failed");
  LogPrintf(GlobalLog, "Loading Space.SSS\n");
  m_pMainScene->Load("Space.SSS", this);

  LogPrintf(GlobalLog, "Loading Planets.SSS\n");
  m_pPlanetsScene->Load("Planets.SSS", this);
  AttachMoon();
  LoadSkybox();

  LogPrintf(GlobalLog, "Loading cube textures\n");
  m_pEnvironmentTexture = DXUtil::CreateCubeTextureFromStorage("Environment.dds");
  m_pSpecularTexture = DXUtil::CreateCubeTextureFromStorage("Specular.dds");

  LogPrintf(GlobalLog, "Init point lights\n");
  InitPointLights();
  LogPrintf(GlobalLog, "Init smoke\n");
  InitSmoke();
  LogPrintf(GlobalLog, "Init water\n");
  InitWater();
  LogPrintf(GlobalLog, "InitCameras\n");
  InitCameras();
  if (m_bSnowfall) {
    LogPrintf(GlobalLog, "Init snowfall\n");
    InitSnowfall();
  }

  LogPrintf(GlobalLog, "Linking background, mip-map bias and ambient values\n");
  LinkSceneColors();

  LogPrintf(GlobalLog, "InitRotationObjects\n");
  InitRotationObjects();
  LogPrintf(GlobalLog, "InitAnimatedTextureObjects\n");
  AddAnimatedTextureObject("SnowBack01");
  AddAnimatedTextureObject("SnowBack02");
  InitAnimatedTextureObjects();

  LogPrintf(GlobalLog, "Init fog objects\n");
  InitFogObjects();

  LogPrintf(GlobalLog, "InitBackgrounds\n");
  InitBackgrounds();
  LogPrintf(GlobalLog, "InitIce\n");
  InitIce();
  if (m_bLeaves) {
    LogPrintf(GlobalLog, "Init leaves\n");
    InitLeaves();
  }

  LogPrintf(GlobalLog, "Init halos\n");
  InitHalos();

  if (m_bGlow) {
    LogPrintf(GlobalLog, "Init glow\n");
    InitGlow();
  }
  LogPrintf(GlobalLog, "Init environment-specular materials\n");
  InitEnvSpecMaterials();
  LogPrintf(GlobalLog, "Init rope\n");
  InitRope();
  LogPrintf(GlobalLog, "Init boats\n");
  InitBoats();

  if (m_bBoids) {
    LogPrintf(GlobalLog, "Init boids\n");
    InitBoids();
  }
  // After the materials have their cube maps: the receivers are copies.
  if (m_bProjectionShadows) {
    LogPrintf(GlobalLog, "Init projection shadows\n");
    InitProjectionShadows();
  }

  LogPrintf(GlobalLog, "Environment-bump materials\n");
  InitEnvBumpMaterials();

  LogPrintf(GlobalLog, "Registering scene tuning values\n");
  m_pMainScene->RegisterTuningValues(&m_TuningControl, "Scene.");

  LogPrintf(GlobalLog, "Init fog\n");
  InitFog();
  if (m_bAdvancedIce) {
    LogPrintf(GlobalLog, "Init ice technique\n");
    InitIceTechnique();
  }

  if (m_bPeople) {
    LogPrintf(GlobalLog, "Init units\n");
    InitUnits();
    LogPrintf(GlobalLog, "Init shadow volumes\n");
    InitShadowVolumes();
  } else {
    LogPrintf(GlobalLog, "No people: removing Rope01\n");
    if (GeomObject *rope = m_pMainScene->GetGeomObject("Rope01")) RemoveFromMainScene(rope);
  }

  LogPrintf(GlobalLog, "Init sky speed\n");
  InitSkySpeed();

  if (m_bShader20) {
    LogPrintf(GlobalLog, "Init shader-2.0 materials\n");
    InitMaterials({m_pMainScene});
  }

  LogPrintf(GlobalLog, "Init falling star\n");
  InitFallingStar();

  LogPrintf(GlobalLog, "Init sounds\n");
  InitSounds();

  LogPrintf(GlobalLog, "Removing shadow helpers from the scene\n");
  RemoveSceneHelpers();

  LogPrintf(GlobalLog, "Setting light ranges\n");
  for (Light *light : m_pMainScene->GetLights()) light->SetRange(10000.0f);

  LogPrintf(GlobalLog, "Linking the red star's frame rate\n");
  LinkRedstarFrameRate();

  LogPrintf(GlobalLog, "Preparing tangent frames\n");
  PrepareSceneTangentFrames();

  LogPrintf(GlobalLog, "Starting scene animations\n");
  StartSceneAnimations();

  // The packs, textures and scripts read from the program file are in the
  // scene now: their pages need not stay in memory.
  LogPrintf(GlobalLog, "Embedded resource pages released: %.1f MB\n",
            static_cast<double>(PlatformReleaseResourcePages()) / 1048576.0);
  LogPrintf(GlobalLog, "Scene loaded\n");
  return true;
}

std::vector<GeomObject *> CFrostmereApp::MatchingGeometry(Scene *scene, const std::string &pattern) {
  std::vector<GeomObject *> found;
  CNamePattern names;
  std::string error;
  if (!names.Compile(pattern, false, &error)) {
    LogPrintf(GlobalLog, "Error: bad object pattern \"%s\": %s\n", pattern.c_str(), error.c_str());
    return found;
  }
  for (const auto &entry : scene->GetObjects())
    if (entry.second && entry.second->IsGeometry() && names.FullMatch(entry.first))
      found.push_back(static_cast<GeomObject *>(entry.second));
  return found;
}
