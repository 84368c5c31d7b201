// The sky behind the scene: the sky clock's speed, the starry sky, and every
// frame the skybox, stars, sky gradient, falling star and moon drawn at the
// far end of the depth range; and the falling star's flights.
#include <cmath>
#include <functional>
#include <utility>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/SkyRegion.h"
#include "Engine/SceneEffects/SkyTime.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Random.h"
#include "FrostmereApp.h"

namespace {

void DrawGeomObjectMeshes(IDirect3DDevice9 *device, GeomObject *object) {
  if (!object) return;
  for (unsigned mesh = 0; mesh < object->GetNumMeshes(); ++mesh) object->DrawMesh(device, mesh);
}

// The ground and the far hills cover every view ray more than this far below
// the horizon from any camera of the tour.
constexpr float kSkyLowestElevation = -5.0f * 3.14159265f / 180.0f;

void SetSkySpeed(float value) { GetSkyTimer().m_Clock.SetSpeed(value); }

float RandomBetween(float low, float high) {
  return static_cast<float>(FrostmereRand()) / 32767.0f * (high - low) + low;
}

// The sky's entry in the main scene's queue: between the last opaque group
// and the transparent ones, which blend over the sky.
class CSkyQueueEntry : public RenderQueueObjectPart {
 public:
  explicit CSkyQueueEntry(std::function<void()> draw) : m_Draw(std::move(draw)) {
    m_iGroup = GeomObjectPart::kTransparentGroup - 1;
  }
  void Draw() override { m_Draw(); }
  void UpdateSortKey() override {}

 private:
  std::function<void()> m_Draw;
};

}  // namespace

void CFrostmereApp::InitSkySpeed() {
  m_TuningControl.GetValue("StarrySky.SpeedUpFactor", 0.0f);
  m_TuningControl.AddParameterLink("StarrySky.SpeedUpFactor", SetSkySpeed, m_pSceneLinks.get());
  if (!m_pStarrySky) m_pStarrySky = std::make_unique<CStarrySky>();
  m_pStarrySky->RegisterTuning(m_TuningControl);
  m_pStarrySky->Init(m_pMainScene);
  if (!m_pSkyQueueEntry)
    m_pSkyQueueEntry = std::make_unique<CSkyQueueEntry>([this] {
      TraceFrameStep("sky");
      UpdateSky();
    });
  m_pMainScene->GetRenderQueue().AddPart(m_pSkyQueueEntry.get());
}

const char *GetSkyboxPackName() { return "Skybox2048.sss"; }

void CFrostmereApp::LoadSkybox() {
  if (!m_pSpaceScene) return;
  // The far backdrop fills the screen: its textures keep their full size.
  Map::SetTextureSizeModifier(nullptr);
  m_pSpaceScene->Load(GetSkyboxPackName(), this);
  Map::SetTextureSizeModifier(this);
  LogPrintf(GlobalLog, "Loading %s\n", GetSkyboxPackName());
  PrepareSkybox();
}

GeomObject *CFrostmereApp::PrepareSkybox() {
  GeomObject *skybox = m_pSpaceScene ? m_pSpaceScene->GetGeomObject("Skybox01") : nullptr;
  if (!skybox) {
    LogPrintf(GlobalLog, "FAILED to find skybox object.\n");
    return nullptr;
  }
  skybox->SetZWriteEnable(FALSE);
  skybox->SetFogEnable(false);
  return skybox;
}

// Every vertex lands on the far plane: the depth column becomes the w column
// (z / w is exactly 1, the depth buffer's cleared value, so the sky passes a
// less-or-equal test only where nothing has been drawn); x, y and w stay the
// camera's.
void CFrostmereApp::ApplySkyProjection() {
  if (Camera *camera = m_pMainScene->GetActiveCamera()) camera->Apply();
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  D3DXMATRIX projection = *cache->GetTransformSlot(D3DTS_PROJECTION);
  projection._13 = projection._14;
  projection._23 = projection._24;
  projection._33 = projection._34;
  projection._43 = projection._44;
  cache->SetTransform(D3DTS_PROJECTION, &projection);
}

// The lookups of the sky step; the first one takes the falling star out of
// the main queue, so the frame makes it before that queue is drawn.
void CFrostmereApp::FindSkyObjects() {
  if (!m_pMainScene) return;
  if (!m_pSkybox && m_pSpaceScene) {
    m_pSkybox = m_pSpaceScene->GetGeomObject("Skybox01");
    if (m_pSkybox) {
      if (LightManager *lights = m_pMainScene->GetLightManager()) {
        lights->Update();
        if (!lights->GetLights().empty()) m_pSkybox->AddExcludedLight(lights->GetLights().front());
      }
    }
  }
  if (!m_pFallingStarObject) {
    m_pFallingStarObject = m_pMainScene->GetGeomObject("FallingStar01");
    if (!m_pFallingStarObject && !m_bFallingStarMissingLogged) {
      m_bFallingStarMissingLogged = true;
      LogPrintf(GlobalLog, "FallingStar01 not found: no falling star is drawn\n");
    }
    if (m_pFallingStarObject) {
      m_pFallingStarObject->SetZWriteEnable(FALSE);
      m_pFallingStarObject->SetFogEnable(false);
      m_pFallingStarObject->SetSrcBlend(D3DBLEND_SRCALPHA);
      m_pFallingStarObject->SetDestBlend(D3DBLEND_INVSRCALPHA);
      m_pMainScene->GetRenderQueue().RemoveObject(m_pFallingStarObject);
    }
  }
  if (!m_bSkyGradientLooked) {
    m_bSkyGradientLooked = true;
    m_pSkyGradient = m_pMainScene->GetGeomObject("Skygradient01");
    if (!m_pSkyGradient) LogPrintf(GlobalLog, "Skygradient01 not found: the sky has no gradient\n");
  }
  if (!m_bSkyMoonLooked) {
    m_bSkyMoonLooked = true;
    m_pSkyMoon = m_pMainScene->GetGeomObject("PLANET_Moon");
  }
}

void CFrostmereApp::UpdateSky() {
  if (!m_pMainScene) return;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = m_pd3dDevice;
  if (m_pSpaceScene) m_pSpaceScene->GetRoot()->UpdateTransforms();
  FindSkyObjects();
  cache->PushStates();
  if (cache->GetRenderState(D3DRS_FOGENABLE) != 0) cache->SetRenderState(D3DRS_FOGENABLE, 0);
  if (cache->GetRenderState(D3DRS_CLIPPLANEENABLE) != 0) cache->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  cache->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  cache->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  // The sky's objects blend as the transparent entries of the queue do.
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  const D3DXMATRIX projection = *cache->GetTransformSlot(D3DTS_PROJECTION);
  ApplySkyProjection();

  // The sky is drawn only where it can show. The free camera can leave the
  // ground, and the water's mirror image has no ground in it: both get the
  // whole sky.
  Camera *camera = m_pMainScene->GetActiveCamera();
  const bool limitSky = camera && !camera->IsReflection() &&
                        m_TuningControl.GetValueRef("ControlledCamera.Enable") <= 0.0f;
  RECT userScissor = {};
  const DWORD userScissorTest = cache->GetRenderState(D3DRS_SCISSORTESTENABLE);
  bool scissored = false;
  if (limitSky) {
    D3DVIEWPORT9 viewport;
    RECT region;
    if (SUCCEEDED(device->GetViewport(&viewport)) &&
        FindSkyRegion(camera->GetViewMatrix(), camera->GetProjectionMatrix(), viewport, kSkyLowestElevation,
                      &region)) {
      device->GetScissorRect(&userScissor);
      device->SetScissorRect(&region);
      cache->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
      scissored = true;
    }
  }

  // The space layers replace every pixel of the skybox: it is drawn only
  // where they are not.
  if (m_pSkybox && !(m_pStarrySky && m_pStarrySky->CoversWholeSky())) DrawGeomObjectMeshes(device, m_pSkybox);
  if (m_pStarrySky) m_pStarrySky->Render();

  if (m_pSkyGradient) {
    m_pSkyGradient->SetZWriteEnable(FALSE);
    m_pSkyGradient->SetVisible(true, true);
    DrawGeomObjectMeshes(device, m_pSkyGradient);
    m_pSkyGradient->SetVisible(false, true);
  }

  if (m_pFallingStarObject && m_pFallingStarObject->IsVisible()) m_pFallingStarObject->DrawMesh(device, 0);

  if (m_pSkyMoon) {
    m_pSkyMoon->SetVisible(true, true);
    m_pSkyMoon->SetCullModeHint(D3DCULL_CCW);
    for (unsigned index = 0; index < m_pSkyMoon->GetNumMeshes(); ++index)
      if (Mesh *mesh = m_pSkyMoon->GetMesh(index)) mesh->SetCullMode(D3DCULL_CCW);
    DrawGeomObjectMeshes(device, m_pSkyMoon);
    m_pSkyMoon->SetVisible(false, true);
  }

  if (scissored) {
    device->SetScissorRect(&userScissor);
    cache->SetRenderState(D3DRS_SCISSORTESTENABLE, userScissorTest);
  }
  cache->SetTransform(D3DTS_PROJECTION, &projection);
  cache->PopStates();
}

void CFrostmereApp::InitFallingStar() {
  m_pFallingStar = m_pMainScene->GetGeomObject("Dummy_FallingStar01");
  if (m_pFallingStar) {
    const float speed = m_TuningControl.GetValue("FallingStar.Speed", -2.0f);
    m_pFallingStarRotation = std::make_unique<CRotationModifier>();
    CRotationModifier *rotation = m_pFallingStarRotation.get();
    rotation->SetAxis(0);
    rotation->SetMode(CRotationModifier::MODE_OWN_FRAME);
    rotation->SetSpeed(speed);
    m_TuningControl.AddParameterLink(
        "FallingStar.Speed", [rotation](float value) { rotation->SetSpeed(value); }, m_pSceneLinks.get());
    m_pFallingStar->AddModifier(rotation);
    m_TuningControl.AddParameterLink2(
        "FallingStar.TimeBetweenStarsMin", "FallingStar.TimeBetweenStarsMax",
        [this](float low, float high) {
          m_fTimeBetweenStarsMin = low;
          m_fTimeBetweenStarsMax = high;
        },
        m_pSceneLinks.get());
    m_FallingStarTimer.SetSpeed(-1.0f);
    m_FallingStarTimer.SetTime(RandomBetween(m_fTimeBetweenStarsMin, m_fTimeBetweenStarsMax));
    m_TuningControl.AddParameterLink(
        "FallingStar.AngleDispersionMin", [this](float value) { m_fAngleDispersionMin = value; },
        m_pSceneLinks.get());
    m_TuningControl.AddParameterLink(
        "FallingStar.AngleDispersionMax", [this](float value) { m_fAngleDispersionMax = value; },
        m_pSceneLinks.get());
    m_pFallingStar->SetVisible(false, true);
    m_bFallingStarActive = false;
    rotation->Restart();
  } else {
    LogPrintf(GlobalLog, "Dummy_FallingStar01 not found: no falling star\n");
  }
  m_pFallingStarPivot = m_pMainScene->GetGeomObject("Dummy_FallingStar_center01");
  if (m_pFallingStarPivot) m_FallingStarPivotMatrix = m_pFallingStarPivot->GetMatrix();
}

void CFrostmereApp::UpdateFallingStar() {
  if (!m_pFallingStar || !m_pFallingStarRotation) return;
  if (m_bFallingStarActive &&
      std::fabs(m_pFallingStarRotation->GetAngle()) > 2.0f * static_cast<float>(M_PI) / 3.0f) {
    m_pFallingStar->SetVisible(false, true);
    m_FallingStarTimer.SetTime(RandomBetween(m_fTimeBetweenStarsMin, m_fTimeBetweenStarsMax));
    m_bFallingStarActive = false;
    return;
  }
  if (m_FallingStarTimer.GetTime() > 0.0 || m_bFallingStarActive) return;
  m_pFallingStar->SetVisible(true, true);
  m_pFallingStarRotation->Restart();
  m_bFallingStarActive = true;
  const float sign = (FrostmereRand() & 1) ? -1.0f : 1.0f;
  const float tilt = RandomBetween(m_fAngleDispersionMin, m_fAngleDispersionMax) * sign;
  D3DXMATRIX turn;
  D3DXMatrixRotationZ(&turn, D3DXToRadian(tilt));
  m_pFallingStar->SetMatrix(turn);
  if (m_pFallingStarPivot) {
    const float azimuth = static_cast<float>(FrostmereRand()) / 32767.0f * 2.0f * static_cast<float>(M_PI) -
                          static_cast<float>(M_PI);
    D3DXMatrixRotationZ(&turn, azimuth);
    m_pFallingStarPivot->SetMatrix(turn * m_FallingStarPivotMatrix);
  }
}
