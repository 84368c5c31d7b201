// The snowfall: set-up on the main scene's markers, and the per-frame step
// with its one-time warm-up.
#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/SnowfallParticleRenderer.h"
#include "Engine/Utils/Log.h"
#include "FrostmereApp.h"

namespace {

// Together the two values simulate 400 × 0.1 = 40 seconds of snowfall before the first frame is
// drawn.
const int kWarmUpSteps = 400;
const float kWarmUpStep = 0.1f;

}  // namespace

void CFrostmereApp::InitSnowfall() {
  m_pSnowfall = std::make_unique<CSnowfallParticleRenderer>();
  // Any texture from an earlier call is released before the new one is loaded, so calling this
  // again does not keep a second reference.
  if (m_pSnowParticleTexture) m_pSnowParticleTexture->Release();
  m_pSnowParticleTexture = DXUtil::CreateTextureFromStorage("SnowParticle.tga");
  if (!m_pSnowParticleTexture)
    LogPrintf(GlobalLog, "Snowfall: SnowParticle.tga not found, flakes are untextured\n");
  // A null texture is still handed to the renderer; as the log line says, the flakes are then
  // drawn untextured.
  m_pSnowfall->SetTexture(m_pSnowParticleTexture);

  Object *emitter = m_pMainScene->GetObject("Dummy_Snow01", Object::TYPE_OBJECT);
  if (!emitter) LogPrintf(GlobalLog, "Snowfall: Dummy_Snow01 not found, no snow is emitted\n");
  m_pSnowfall->GetEmitter().SetDirection(D3DXVECTOR3(0, 0, -1));
  // The emitter object may be null here. The log line above says that no snow is emitted then.
  m_pSnowfall->GetEmitter().SetObject(emitter);
  // The divisor is 5 minus the graphics quality, so quality 3 gives 2 and quality 1 gives 4.
  m_pSnowfall->GetParameters().m_fRateDivisor = static_cast<float>(5 - m_iGraphicsQuality);
  m_pSnowfall->RegisterTuning("Snowfall", &m_TuningControl);

  Camera *camera = m_pMainScene->GetActiveCamera();
  if (!camera) LogPrintf(GlobalLog, "Snowfall: the main scene has no camera, no snow is emitted\n");
  SetSnowfallCamera(camera);
  SnowfallAcceleration = D3DXVECTOR3(0, 0, 0);
  // Both results are discarded: these calls only read the two rates with 0 and 500 as their
  // defaults.
  m_TuningControl.GetValue("Snowfall.NumParticlesPerSecondNoSnow", 0.0f);
  m_TuningControl.GetValue("Snowfall.NumParticlesPerSecondSnow", 500.0f);

  Object *min = m_pMainScene->GetObject("Dummy_NoSnow_Min01", Object::TYPE_OBJECT);
  Object *max = m_pMainScene->GetObject("Dummy_NoSnow_Max01", Object::TYPE_OBJECT);
  // The no-snow box is set only when both markers exist. Transforms are updated first so that
  // their world positions are current.
  if (min && max) {
    m_pMainScene->GetRoot()->UpdateTransforms();
    m_pSnowfall->SetNoSnowArea(*min->GetWorldPosition(), *max->GetWorldPosition());
  }
}

void CFrostmereApp::UpdateSnowfall() {
  if (!m_pSnowfall) return;
  CSnowfallParticleCollection *particles = m_pSnowfall->GetParticleList();
  // Once per run: the first picture already shows a full snowfall.
  if (m_bSnowfallWarmUp) {
    m_bSnowfallWarmUp = false;
    // This runs on the first call only, because the flag is cleared before the loop.
    for (int step = 0; step < kWarmUpSteps; ++step) particles->Advance(kWarmUpStep);
  }
  // The active camera is read every frame, so a camera switch reaches the renderer. Without a
  // camera the renderer keeps the one it had.
  Camera *camera = m_pMainScene ? m_pMainScene->GetActiveCamera() : nullptr;
  if (camera) {
    camera->Apply();
    m_pSnowfall->SetCamera(camera);
  }
  // The step length comes from the renderer's own timer, not the application clock.
  particles->Update(static_cast<float>(m_pSnowfall->GetTimer().GetElapsedTime()));
  m_pSnowfall->Render();
}
