// The pond: the water module with its textures, lights and object lists, the
// ice drawn by the application, and the water's passes of the frame.

#include <memory>
#include <vector>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/ParticleLights.h"
#include "Engine/SceneEffects/ShallowWater.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/SystemUtils.h"
#include "FrostmereApp.h"

namespace {


}  // namespace

int CFrostmereApp::GetWaterQuality() const { return m_iWaterQuality; }

// This gives the point-light pass a member of its own for the reflection callback below.
void CFrostmereApp::RenderParticleLightsPass() { RenderPointLights(); }

void CFrostmereApp::InitWater() {
  // The water module is created even at quality 0, because RenderWaterTextures still passes the
  // fog density to it.
  m_pWater = std::make_unique<ShallowWater>();
  GeomObject *water = m_pMainScene->GetGeomObject("Water01");
  // A scene without Water01 forces water quality 0 for the rest of the run.
  if (m_iWaterQuality != 0 && !water) {
    LogPrintf(GlobalLog, "Water: no \"Water01\" in the scene; water quality 0\n");
    m_iWaterQuality = 0;
  }
  if (m_iWaterQuality == 0) return;
  // Any bump texture from an earlier call is released before reloading.
  if (m_pBumpTexture) m_pBumpTexture->Release();
  m_pBumpTexture = DXUtil::CreateTextureFromStorage("Bump.dds");
  // From now on the water is drawn by the water module, not by the scene's draw.
  RemoveFromMainScene(water);
  m_pWater->SetQuality(m_iWaterQuality);
  m_pWater->SetWaterObjects(water, water);
  m_pWater->SetEnvironmentTexture(m_pEnvironmentTexture);
  m_pWater->SetBumpTexture(m_pBumpTexture);
  m_pWater->SetEffectFileName("Japanesewater.fx");
  m_pWater->SetLightSystem(m_pMainScene->GetLightManager());
  m_pWater->Init(m_TuningControl);
  m_pWater->RegisterTexturePreviews(m_TuningControl);

  const float level = m_TuningControl.GetValue("Water.Specular.Level", 0.0f);
  // The snow and no-snow levels each default to the base level, which itself defaults to 0.
  m_TuningControl.GetValue("Water.Specular.LevelSnow", level);
  m_TuningControl.GetValue("Water.Specular.LevelNoSnow", level);
  // The link copies both levels into members. It is owned by m_pSceneLinks.
  m_TuningControl.AddParameterLink2(
      "Water.Specular.LevelSnow", "Water.Specular.LevelNoSnow",
      [this](float snow, float noSnow) {
        m_fWaterSpecularSnow = snow;
        m_fWaterSpecularNoSnow = noSnow;
      },
      m_pSceneLinks.get());

  // Refraction objects are gathered only when refraction is in use. Each line of the list is a
  // name pattern matched against the scene's geometry.
  if (m_pWater->GetQuality() != 0 && m_pWater->GetUseRefraction()) {
    std::vector<std::string> lines;
    LoadStringList("UnderwaterObjects.txt", lines);
    for (const std::string &line : lines)
      for (GeomObject *object : MatchingGeometry(m_pMainScene, line)) m_pWater->AddRefractionObject(object);
  }
  if (m_pWater->GetQuality() != 0) {
    std::vector<std::string> lines;
    LoadStringList("AbovewaterObjects.txt", lines);
    for (const std::string &line : lines)
      for (GeomObject *object : MatchingGeometry(m_pMainScene, line)) m_pWater->AddReflectionObject(object);
    m_pWater->AddReflectionCallback([this] { UpdateSky(); }, false);
    // Judging by the lamp-glass pair below, callbacks passed false run before the reflection is
    // drawn and those passed true run after it.
    m_pWater->AddReflectionCallback([this] { RenderParticleLightsPass(); }, true);
    // The lamp posts are hidden from the scene's draw, which their glass
    // follows: the mirror shows them all the same.
    auto shown = std::make_shared<std::vector<bool>>();
    m_pWater->AddReflectionCallback(
        [this, shown] {
          shown->clear();
          for (GeomObject *object : m_LampGlassObjects) {
            shown->push_back(object->IsVisible());
            object->SetVisible(true, true);
          }
        },
        false);
    m_pWater->AddReflectionCallback(
        [this, shown] {
          for (size_t i = 0; i < m_LampGlassObjects.size() && i < shown->size(); ++i)
            m_LampGlassObjects[i]->SetVisible((*shown)[i], true);
        },
        true);
    CNamePattern mirror;
    // The pattern must match the whole name, so "Pond_mirror" matches and "mirror01" does not.
    mirror.Compile(".*mirror");
    std::vector<Object *> mirrors;
    for (const auto &entry : m_pMainScene->GetObjects())
      if (entry.second && mirror.FullMatch(entry.first)) mirrors.push_back(entry.second);
    // Matches are collected first and removed afterwards, so the scene's object map is not changed
    // while it is being walked.
    for (Object *mirror : mirrors) RemoveFromMainScene(mirror);
  }
  // Water01 exists here, because quality 0 returned earlier. For example, a position at z = 2
  // gives the plane (0, 0, 1, −2).
  const D3DXVECTOR3 *position = water->GetWorldPosition();
  const D3DXVECTOR3 up(0, 0, 1);
  if (position) D3DXPlaneFromPointNormal(&m_WaterClipPlane, position, &up);
}

void CFrostmereApp::RenderWaterTextures(Camera *camera) {
  if (!m_pWater) return;
  m_pWater->SetFogDensity(m_fWaterFogDensity);
  // The fog density is set even at quality 0. Only the texture passes and the clip plane are
  // skipped.
  if (m_iWaterQuality == 0) return;
  m_pWater->RenderTextures(camera);
  // The scene is drawn with the pond's plane loaded into clip plane 0.
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  // Clip planes are disabled here; plane 0 is loaded but not enabled by this method.
  if (cache->GetRenderState(D3DRS_CLIPPLANEENABLE) != 0) cache->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  m_pd3dDevice->SetClipPlane(0, m_WaterClipPlane);
}

void CFrostmereApp::RenderWater() {
  if (!m_pWater || m_iWaterQuality == 0) return;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  const D3DCOLOR fog = cache->GetRenderState(D3DRS_FOGCOLOR);
  // The D3DCOLOR bytes are taken as red, green and blue. For example, 0xFF8040C0 gives about
  // 0.502, 0.251 and 0.753.
  m_pWater->SetFogColor(((fog >> 16) & 255) / 255.0f, ((fog >> 8) & 255) / 255.0f, (fog & 255) / 255.0f);
  m_pWater->Render();
}

void CFrostmereApp::InitIce() {
  // Without advanced ice, the bump map is switched off on Ice01's materials only, not on Ice02's.
  if (!m_bAdvancedIce)
    if (GeomObject *ice = m_pMainScene->GetGeomObject("Ice01"))
      for (unsigned i = 0; i < ice->GetNumMeshes(); ++i)
        if (Mesh *mesh = ice->GetMesh(i))
          if (Material *material = mesh->GetMaterial())
            material->SetMapPresent(MaterialEffect::SlotBump, false);
  // Each sheet found is taken out of the scene's draw and kept for RenderIce.
  for (const char *name : {"Ice01", "Ice02"})
    if (GeomObject *ice = m_pMainScene->GetGeomObject(name)) {
      m_IceObjects.push_back(ice);
      RemoveFromMainScene(ice);
    }
}

void CFrostmereApp::RenderIce() {
  if (m_bAdvancedIce) UpdateIceTechnique();
  // The sheets lie under the pond in the scene's tree, and the water hides
  // its children from the scene's draw every frame: the flag is the scene's,
  // the application draws them regardless.
  auto draw = [this] {
    for (GeomObject *ice : m_IceObjects) {
      // Only mesh 0 of each sheet is drawn. The scene's visibility flag is restored afterwards.
      const bool visible = ice->IsVisible();
      ice->SetVisible(true);
      ice->DrawMesh(m_pd3dDevice, 0);
      ice->SetVisible(visible);
    }
  };
  // The advanced ice shows the pond's reflection: the pond's passes go on
  // while it can be seen.
  if (m_pWater)
    m_pWater->CountPassUsers(draw);
  else
    draw();
}
