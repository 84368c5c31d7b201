/*
 * Draws one geometry object as wind-animated foliage. The wind strength follows Perlin noise over
 * the timer's time and scales per-axis distortion vectors. Draw then sets up one of three paths
 * (an effect technique, a projection-shadow vertex shader or the plain vertex shader) and draws
 * each mesh. The shader paths write vertex shader constants straight to the device, so Draw
 * unbinds the shader afterwards. UpdateSortKey gives farther leaves a smaller key, which the
 * controller uses to draw back to front; Attach or Init must run before Draw draws anything.
 */
#include "Engine/SceneEffects/Leaves.h"

#include <cfloat>
#include <cmath>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Graphics/EffectVariable.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/LeavesController.h"
#include "Engine/SceneEffects/WindShaderConstants.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"

namespace {

using WindShader::kSineSeries;
using WindShader::SetConstant;
using WindShader::SetTransposed;

D3DXVECTOR4 Scaled(const D3DXVECTOR4 &v, float s) { return D3DXVECTOR4(v.x * s, v.y * s, v.z * s, v.w * s); }

}  // namespace

// m_pDevice is read from m_pStateManager, which works only while m_pStateManager is declared
// earlier in the class, since members initialise in declaration order.
Leaves::Leaves(LeavesController *controller)
    : m_pController(controller),
      m_pStateManager(CDeviceStateManager::GetInstance()),
      m_pDevice(m_pStateManager ? m_pStateManager->GetDevice() : nullptr) {
  m_iGroup = kSortGroup;
  // FLT_MAX until UpdateSortKey runs; measured keys are zero or below, so unmeasured leaves sort
  // after all of them.
  m_fKey = FLT_MAX;
  m_WindTimer.SetTime(0.0f);
  D3DXMatrixIdentity(&m_ShadowProjection);
}

void Leaves::Attach(Scene *scene, GeomObject *object, IDirect3DVertexShader9 *shader,
                    IDirect3DVertexDeclaration9 *declaration) {
  m_pScene = scene;
  m_pObject = object;
  // The name is copied so that FindLeaves can match by it.
  m_sName = object ? object->GetName() : std::string();
  m_pVertexShader = shader;
  m_pVertexDeclaration = declaration;
  // Without a shader, meshes keep their own vertex declarations.
  if (shader && object)
    for (unsigned int i = 0; i < object->GetNumMeshes(); ++i)
      object->GetMesh(i)->SetUseShaderDeclaration(true);
  m_bInitialised = true;
  // Attach shows the leaves at once; Init differs only in rejecting objects without meshes.
  m_bShown = true;
}

bool Leaves::Init(Scene *scene, GeomObject *object, IDirect3DVertexShader9 *shader,
                  IDirect3DVertexDeclaration9 *declaration) {
  if (!object || object->GetNumMeshes() == 0) {
    LogPrintf(GlobalLog, "Error while initializing leaves. Leaves object contain 0 meshes. \n");
    return false;
  }
  Attach(scene, object, shader, declaration);
  return true;
}

void Leaves::UpdateSortKey() {
  Camera *camera = m_pScene ? m_pScene->GetActiveCamera() : nullptr;
  if (!camera || !m_pObject) return;
  const D3DXVECTOR3 difference = *camera->GetWorldPosition() - *m_pObject->GetWorldPosition();
  // Negative distance: leaves 10 units away get -10 and leaves 2 units away get -2, so an
  // ascending sort draws the far ones first.
  m_fKey = -D3DXVec3Length(&difference);
}

bool Leaves::IsInView() const {
  // Without an object or a current camera the leaves count as visible.
  if (!m_pObject || !Camera::GetCurrent()) return true;
  const D3DXVECTOR3 &lo = m_pObject->GetLocalBoxMin(), &hi = m_pObject->GetLocalBoxMax();
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) {
    const D3DXVECTOR3 local(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    D3DXVec3TransformCoord(&corners[i], &local, &m_pObject->GetWorldMatrix());
  }
  const D3DXPLANE *planes = Camera::GetFrustumPlanes();
  // Culled only when all eight corners lie behind a single plane; a box outside the frustum that
  // straddles several planes is still drawn.
  for (int p = 0; p < Camera::PLANE_COUNT; ++p) {
    bool anyInside = false;
    for (const D3DXVECTOR3 &corner : corners)
      if (D3DXPlaneDotCoord(&planes[p], &corner) >= 0.0f) {
        anyInside = true;
        break;
      }
    if (!anyInside) return false;
  }
  return true;
}

void Leaves::SetWaveDistort(float x, float y, float z) {
  m_WaveDistortX = D3DXVECTOR4(x, x, x, x);
  m_WaveDistortY = D3DXVECTOR4(y, y, y, y);
  m_WaveDistortZ = D3DXVECTOR4(z, z, z, z);
}

void Leaves::UpdateWind() {
  const double t = m_WindTimer.GetTime();
  // The product is computed in double before narrowing.
  const float s = static_cast<float>(static_cast<double>(m_fWindChangeFrequency) * t);
  const float n = PerlinNoise(s, s, s);
  // Interpolates from min to max scale by the noise: min 0.1, max 0.5 and noise 0.5 give 0.3;
  // noise outside 0..1 goes past the bounds.
  const float gust = m_fWindMinScale + n * (m_fWindMaxScale - m_fWindMinScale);
  m_CurrentDistortX = Scaled(m_WaveDistortX, gust);
  m_CurrentDistortY = Scaled(m_WaveDistortY, gust);
  m_CurrentDistortZ = Scaled(m_WaveDistortZ, gust);
}

// Writes the constants both shader paths share; registers are positional, so these numbers must
// match the shader sources. alwaysLighting writes the lighting registers even when lighting is
// off.
void Leaves::SetCommonConstants(bool alwaysLighting) {
  const float t = static_cast<float>(m_WindTimer.GetTime());
  D3DXMATRIX view, projection;
  // Identity stands in for a missing view or projection transform.
  if (D3DXMATRIX *slot = m_pStateManager->GetTransformSlot(D3DTS_VIEW))
    view = *slot;
  else
    D3DXMatrixIdentity(&view);
  if (D3DXMATRIX *slot = m_pStateManager->GetTransformSlot(D3DTS_PROJECTION))
    projection = *slot;
  else
    D3DXMatrixIdentity(&projection);
  const D3DXMATRIX worldView = m_pObject->GetWorldMatrix() * view;
  const D3DXMATRIX worldViewProjection = worldView * projection;
  // Without a controller, default fog parameters are used.
  const TFogParams &fog = m_pController ? m_pController->GetFogParams() : TFogParams();
  const float range = fog.m_fEnd - fog.m_fStart;

  SetConstant(m_pDevice, 0, 0.0f, 0.5f, 1.0f, 2.0f);
  SetConstant(m_pDevice, 1, t, 0.0f, 0.0f, 0.0f);
  // Matrices go in transposed and take four registers each, so c4..c7 hold world-view-projection.
  SetTransposed(m_pDevice, 4, worldViewProjection);
  SetConstant(m_pDevice, 8, kSineSeries[0], kSineSeries[1], kSineSeries[2], kSineSeries[3]);
  SetConstant(m_pDevice, 10, 1.07f, 0.0f, 0.0f, 0.0f);
  SetConstant(m_pDevice, 11, m_CurrentDistortX);
  SetConstant(m_pDevice, 12, m_CurrentDistortY);
  SetConstant(m_pDevice, 13, m_CurrentDistortZ);
  SetConstant(m_pDevice, 14, m_WaveDirX);
  SetConstant(m_pDevice, 15, m_WaveDirY);
  SetConstant(m_pDevice, 16, m_WaveSpeed);
  SetConstant(m_pDevice, 17, 4.0f, static_cast<float>(M_PI / 2), static_cast<float>(M_PI),
              static_cast<float>(2 * M_PI));
  if (alwaysLighting || m_bLighting) {
    SetConstant(m_pDevice, 18, m_LightingWaveScale);
    SetConstant(m_pDevice, 19, m_LightingScaleBias);
  }
  // A fog without a range gives no linear fall-off rather than a division
  // by zero.
  SetConstant(m_pDevice, 20, fog.m_fStart, fog.m_fEnd, range != 0.0f ? 1.0f / range : 0.0f, fog.m_fDensity);
  // World-view fills c21..c24, which leaves c25 as the next free register for the path-specific
  // constants.
  SetTransposed(m_pDevice, 21, worldView);
}

void Leaves::SetupShaderPath() {
  // Without a shader or device, only the texture stage and blend states below are set.
  if (m_pVertexShader && m_pDevice) {
    SetCommonConstants(false);
    m_pDevice->SetVertexDeclaration(m_pVertexDeclaration);
    m_pDevice->SetVertexShader(m_pVertexShader);
    m_pDevice->SetPixelShader(nullptr);
    // The shadow path puts its projection matrix at c26 instead of the ambient colour.
    SetConstant(m_pDevice, 25, m_fWaveFrequency, 0.01f, 0.001f, 0.0001f);
    SetConstant(m_pDevice, 26, m_Ambient);
  }
  // Stage n reads texture coordinate set n, for all eight stages.
  for (DWORD stage = 0; stage < 8; ++stage)
    m_pStateManager->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
  m_pStateManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  m_pStateManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  m_pStateManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  m_pStateManager->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
}

void Leaves::SetupShadowPath() {
  // Without a shadow shader this path sets nothing, and the meshes draw with whatever state is
  // current.
  if (!m_pShadowVertexShader || !m_pDevice) return;
  SetCommonConstants(true);
  SetConstant(m_pDevice, 25, m_fWaveFrequency, 0.01f, 0.001f, 0.0001f);
  SetTransposed(m_pDevice, 26, m_ShadowProjection);
  m_pDevice->SetVertexDeclaration(m_pShadowVertexDeclaration);
  m_pDevice->SetVertexShader(m_pShadowVertexShader);
  m_pDevice->SetPixelShader(nullptr);
}

void Leaves::SetupEffectPath() {
  for (unsigned int i = 0; i < m_pObject->GetNumMeshes(); ++i) {
    Material *material = m_pObject->GetMesh(i)->GetMaterial();
    if (!material) continue;
    if (material->IsChanged()) material->UpdateEffect();
    Technique *technique = material->GetTechnique();
    // Techniques without waveDistortx are left as they are.
    if (!technique || !technique->HasVariable("waveDistortx")) continue;
    const std::pair<const char *, D3DXVECTOR4> values[] = {{"waveDistortx", m_CurrentDistortX},
                                                           {"waveDistorty", m_CurrentDistortY},
                                                           {"waveDistortz", m_CurrentDistortZ},
                                                           {"waveDirx", Scaled(m_WaveDirX, m_fWaveFrequency)},
                                                           {"waveDiry", Scaled(m_WaveDirY, m_fWaveFrequency)},
                                                           {"waveSpeed", m_WaveSpeed}};
    // Technique::SetVector logs a missing variable and leaves one of another
    // kind alone.
    for (const auto &[name, value] : values) technique->SetVector(name, value);
  }
}

void Leaves::Draw() {
  if (!m_bInitialised || !m_pObject || !IsInView()) return;
  // A refresh request shows hidden leaves again once, on the next draw in view.
  if (m_bRefreshRequested) {
    m_bShown = true;
    m_bRefreshRequested = false;
  }
  if (!m_bShown) return;
  UpdateWind();
  // The effect path takes precedence over projection shadows, and shadows take precedence over the
  // plain shader.
  if (m_bUseEffect)
    SetupEffectPath();
  else if (m_bProjectionShadows)
    SetupShadowPath();
  else
    SetupShaderPath();

  // Meshes use their own declaration on the effect path or when no vertex shader is attached; the
  // flag is reset after each draw so other users of the mesh see its own declaration.
  const bool own = m_bUseEffect || !m_pVertexShader;
  for (unsigned int i = 0; i < m_pObject->GetNumMeshes(); ++i) {
    Mesh *mesh = m_pObject->GetMesh(i);
    mesh->SetUseShaderDeclaration(!own);
    m_pObject->DrawMesh(m_pDevice, i);
    mesh->SetUseShaderDeclaration(false);
  }
  // What the leaves set directly on the device is not tracked by the cache.
  if (!own && m_pDevice) m_pDevice->SetVertexShader(nullptr);
}
