// What the water renderer can draw besides its surface effect: froth
// projected from above by a camera, and simple-diffuse water (the diffuse
// texture tiled, scrolled and faded) through the "WaterSimpleDiffuse" effect.
#include <algorithm>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/SceneEffects/WaterfallPond.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Storage.h"

namespace {

const char kSimpleDiffuseEffectName[] = "WaterSimpleDiffuse";

// Only an object whose type reports a camera is cast; any other object, or null, gives null, so a
// froth object that is not a camera leaves the projection with no projector.
Camera *AsCamera(Object *object) {
  return object && object->GetType() == Object::TYPE_CAMERA ? static_cast<Camera *>(object) : nullptr;
}

}  // namespace

void CWaterfallPond::SetFrothTexture(IDirect3DTexture9 *texture) {
  // AddRef comes before Release so that passing in the texture already held does not free it
  // before it is stored again.
  if (texture) texture->AddRef();
  if (m_pFrothTexture) m_pFrothTexture->Release();
  m_pFrothTexture = texture;
  // The texture is what CreateFrothMaterial puts into the projection map, so a new one needs the
  // material built again.
  m_bNeedsRecreate = true;
}

void CWaterfallPond::SetFrothCamera(Object *camera) {
  m_pFrothCamera = camera;
  const D3DXVECTOR3 *position = camera ? camera->GetWorldPosition() : nullptr;
  // The position is copied at the time of the call, so later movement of the camera is not
  // reflected here; a null camera or a null position gives the origin.
  m_FrothCameraPosition = position ? *position : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  m_bNeedsRecreate = true;
}

void CWaterfallPond::CreateFrothMaterial() {
  auto material = std::make_unique<Material>("FrothProjectionMaterial");
  // Zero-initialised, so only diffuse and ambient are opaque white and specular and emissive stay
  // black.
  D3DMATERIAL9 colours{};
  colours.Diffuse = colours.Ambient = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
  material->SetD3DMaterial(colours);
  ProjectionMap *map = material->GetMaterialEffect().GetProjectionMap();
  // Clearing first leaves the froth texture as the only frame, even when the material's projection
  // map already held frames.
  map->ClearFrames();
  map->AddFrame(m_pFrothTexture);
  material->SetMapPresent(MaterialEffect::SlotProjection, true);
  m_pFrothMaterial = std::move(material);
}

void CWaterfallPond::RenderFroth() {
  // Nothing is drawn until CreateFrothMaterial has run and a texture is set.
  if (!m_pFrothTexture || !m_pFrothMaterial || !m_pDevice) return;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  cache->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  // ONE with INVSRCCOLOR gives src + dst * (1 - src), which only brightens; for example src 0.5
  // over dst 0.5 gives 0.5 + 0.25 = 0.75.
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCCOLOR);
  SetIdentityWorld();
  // The projector and view camera are static, shared by every projection map, so they are saved
  // here and restored after the passes; a failed pass only breaks the loop, so the restore still
  // runs.
  Camera *projector = ProjectionMap::GetProjector(), *viewer = ProjectionMap::GetViewCamera();
  ProjectionMap::SetProjector(AsCamera(m_pFrothCamera));
  ProjectionMap::SetViewCamera(m_pCamera);
  m_pFrothMaterial->GetMaterialEffect().GetProjectionMap()->SetProjectionSize(m_fFrothWidth, m_fFrothHeight);
  if (m_pFrothMaterial->IsChanged()) m_pFrothMaterial->UpdateEffect();
  const int passes = m_pFrothMaterial->GetPassCount();
  for (int pass = 0; pass < passes; ++pass) {
    if (FAILED(m_pFrothMaterial->Apply(m_pDevice, pass))) break;
    m_pDevice->SetFVF(m_Surface.GetFVF());
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetPixelShader(nullptr);
    m_Surface.Draw();
  }
  ProjectionMap::SetProjector(projector);
  ProjectionMap::SetViewCamera(viewer);
  cache->PopStates();
}

void CWaterfallPond::ComputeDiffuseTransform(EffectVariable &variable) {
  const float time = static_cast<float>(m_Timer.GetTime());
  D3DXMATRIX scaling, translation, transform;
  // A z scale of 0 drops the third input; tiling (4, 2) maps u from 0..1 to 0..4 and v from 0..1
  // to 0..2.
  D3DXMatrixScaling(&scaling, m_DiffuseTiling.x, m_DiffuseTiling.y, 0.0f);
  D3DXMatrixTranslation(&translation, m_DiffuseSpeed.x * time, m_DiffuseSpeed.y * time, 0.0f);
  // Coordinates are scaled first and then offset by speed times time; speed (0.1, 0) at time 5
  // shifts u by 0.5.
  transform = scaling * translation;
  // Two-component coordinates go through the matrix as (u, v, 1, 0).
  transform._31 = transform._41;
  transform._32 = transform._42;
  variable.SetMatrix(transform);
}

void CWaterfallPond::ComputeDiffuseAlpha(EffectVariable &variable) {
  const float a = m_fDiffuseAlpha;
  // The alpha is clamped to 0..1 and rounded to a byte, so 0.5 gives 127.5 + 0.5 = 128.
  const DWORD alpha = a >= 1.0f ? 255u : a <= 0.0f ? 0u : static_cast<DWORD>(a * 255.0f + 0.5f);
  // The alpha goes into the top byte of an ARGB colour, and the colour channels stay zero.
  variable.SetDWORD(alpha << 24);
}

bool CWaterfallPond::FindSimpleDiffuseEffect() {
  EffectManager *manager = EffectManager::GetInstance(GetMainStorage());
  Effect *effect = manager ? manager->GetEffect(kSimpleDiffuseEffectName) : nullptr;
  // The bindings are cleared first, so a failed lookup leaves none for DrawSimpleDiffuse to
  // evaluate.
  m_SimpleDiffuseBindings.clear();
  if (!effect || effect->GetTechniqueCount() == 0) {
    LogPrintf(GlobalLog, "ERROR: Can't find %s effect\n", kSimpleDiffuseEffectName);
    m_bSimpleDiffuseEffectFound = false;
    return false;
  }
  // The effect is copied into the member, and technique 0 is taken from that copy, so each
  // binding's technique pointer refers to this object's own technique.
  m_SimpleDiffuseEffect = *effect;
  m_SimpleDiffuseTechnique.Assign(m_SimpleDiffuseEffect.GetTechnique(0));
  m_bSimpleDiffuseEffectFound = true;
  auto bind = [this](const char *name, std::function<void(EffectVariable &)> handler) {
    EffectVariableBinding binding;
    binding.name = name;
    binding.technique = &m_SimpleDiffuseTechnique;
    binding.handler = std::move(handler);
    m_SimpleDiffuseBindings.push_back(std::move(binding));
  };
  bind("DiffuseTransform", [this](EffectVariable &v) { ComputeDiffuseTransform(v); });
  bind("DiffuseAlpha", [this](EffectVariable &v) { ComputeDiffuseAlpha(v); });
  bind("Diffuse", [this](EffectVariable &v) {
    auto it = m_Values.find("TextureDiffuse");
    // A missing "TextureDiffuse" value binds a null texture.
    v.SetTexture(it == m_Values.end() ? nullptr : it->second.texture);
  });
  return true;
}

void CWaterfallPond::DrawSimpleDiffuse() {
  // Every variable is evaluated once before the passes, so all passes see the same time, alpha and
  // texture.
  for (EffectVariableBinding &binding : m_SimpleDiffuseBindings) binding.Evaluate();
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  for (int pass = 0; pass < m_SimpleDiffuseTechnique.GetPassCount(); ++pass) {
    m_SimpleDiffuseTechnique.ApplyPass(pass);
    m_pDevice->SetFVF(m_Surface.GetFVF());
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetPixelShader(nullptr);
    m_Surface.Draw();
  }
  cache->PopStates();
}
