/*
 * Keeps a fixed-function light description in step with its object's world matrix. Exposes the
 * light's attenuation, range, enable and colour values to a tuning control. LightManager holds the
 * lights in insertion order and, on each Update, assigns device light slots to the enabled ones.
 * It registers itself with the state manager so the shader-variable code can read its active-light
 * list back, where entry i is the light in device slot i.
 */
#include "Engine/Scene/Light.h"

#include <algorithm>
#include <cstring>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"

Light::Light(const ScenePack::Light &message)
    : Object(message.object()), m_pStateManager(CDeviceStateManager::GetInstance()) {
  // Zeroing first leaves every field that the chosen type does not set at zero, so a directional
  // light ends up with zero range and attenuation.
  std::memset(&m_Light, 0, sizeof(m_Light));
  m_Light.Diffuse = ColorValueFromPack(message.diffuse());
  m_Light.Specular = ColorValueFromPack(message.specular());
  m_Light.Ambient = ColorValueFromPack(message.ambient());
  switch (message.type()) {
    case ScenePack::Light::SPOT:
      m_Light.Type = D3DLIGHT_SPOT;
      m_Light.Falloff = message.falloff();
      m_Light.Theta = message.theta();
      m_Light.Phi = message.phi();
      // A spot light also needs the range and attenuation of the point case, so control falls
      // through.
      [[fallthrough]];
    case ScenePack::Light::POINT:
      // The check keeps the D3DLIGHT_SPOT type set above from being overwritten by the
      // fallthrough.
      if (message.type() == ScenePack::Light::POINT) m_Light.Type = D3DLIGHT_POINT;
      m_Light.Range = message.range();
      m_Light.Attenuation0 = message.attenconst();
      m_Light.Attenuation1 = message.attenlinear();
      m_Light.Attenuation2 = message.attenquad();
      m_fShaderRange = message.range();
      break;
    // Any type other than spot or point becomes a directional light.
    default:
      m_Light.Type = D3DLIGHT_DIRECTIONAL;
      break;
  }
  m_ExcludedObjects.assign(message.excludedobject().begin(), message.excludedobject().end());
}

void Light::UpdateWorldMatrix(const D3DXMATRIX &parentWorld) {
  // A disabled light skips the update, so its position and direction stay as they were until it is
  // enabled again.
  if (!m_bEnabled) return;
  Object::UpdateWorldMatrix(parentWorld);
  // Position is the translation row, and direction is the negated third (local Z) row, so the
  // light shines along its local -Z axis.
  m_Light.Position = {m_WorldMatrix._41, m_WorldMatrix._42, m_WorldMatrix._43};
  m_Light.Direction = {-m_WorldMatrix._31, -m_WorldMatrix._32, -m_WorldMatrix._33};
}

bool Light::IsExcluded(const std::string &name) const {
  return std::find(m_ExcludedObjects.begin(), m_ExcludedObjects.end(), name) != m_ExcludedObjects.end();
}

void Light::SetPosition(const D3DXVECTOR3 &position) {
  m_Light.Position = {position.x, position.y, position.z};
}

void Light::SetAttenuation(float constant, float linear, float quadratic) {
  m_Light.Attenuation0 = constant;
  m_Light.Attenuation1 = linear;
  m_Light.Attenuation2 = quadratic;
}

void Light::SetDeviceLightEnable(bool on) {
  // A slot of -1 marks an unnumbered light, so only enabled lights in 0..kSlotCount-1 reach the
  // device.
  if (m_bEnabled && m_iSlot >= 0 && m_iSlot < LightManager::kSlotCount)
    m_pStateManager->LightEnable(static_cast<DWORD>(m_iSlot), on ? TRUE : FALSE);
}

void Light::RegisterTuningValues(const std::string &prefix, TuningControl *control) {
  if (!control) return;
  // Every name shares one prefix; for example, prefix "Lights." gives "Lights.<tuning
  // name>.Range".
  const std::string p = prefix + Scene::MakeTuningName(GetName()) + ".";
  control->GetValue(p + "AttenuationConst", m_Light.Attenuation0);
  control->GetValue(p + "AttenuationLinear", m_Light.Attenuation1);
  control->GetValue(p + "AttenuationQuadratic", m_Light.Attenuation2);
  control->GetValue(p + "Range", m_fShaderRange);
  // Enable is always offered as 1.0, not as the current m_bEnabled.
  control->GetValue(p + "Enable", 1.0f);
  control->GetValue(p + "Color.r", m_Light.Diffuse.r);
  control->GetValue(p + "Color.g", m_Light.Diffuse.g);
  control->GetValue(p + "Color.b", m_Light.Diffuse.b);

  // The three attenuation names feed one callback, so SetAttenuation receives all three values
  // together.
  control->AddParameterLink3(
      p + "AttenuationConst", p + "AttenuationLinear", p + "AttenuationQuadratic",
      [this](float c, float l, float q) { SetAttenuation(c, l, q); }, &m_TuningLinks);
  control->AddParameterLink(
      p + "Range", [this](float v) { m_fShaderRange = v; }, &m_TuningLinks);
  // ShaderAttenuationSmooth is linked without a GetValue call before it, unlike the other names.
  control->AddParameterLink(
      p + "ShaderAttenuationSmooth", [this](float v) { m_fShaderAttenuationSmooth = v; }, &m_TuningLinks);
  // Values above 0.5 enable the light; for example, 0.4 disables it.
  control->AddParameterLink(
      p + "Enable", [this](float v) { m_bEnabled = v > 0.5f; }, &m_TuningLinks);
  control->AddParameterLink3(
      p + "Color.r", p + "Color.g", p + "Color.b",
      [this](float r, float g, float b) {
        SetDiffuse(r, g, b);
        SetSpecular(r, g, b);
      },
      &m_TuningLinks);
}

LightManager::LightManager() : m_pStateManager(CDeviceStateManager::GetInstance()) {}

void LightManager::AddLight(Light *light, bool renumber) {
  m_Lights.push_back(light);
  if (renumber) NumberLights();
}

void LightManager::NumberLights() {
  int slot = 0;
  // Enabled lights get consecutive slots in list order and disabled ones get -1; for example,
  // enabled, disabled, enabled gives 0, -1, 1. Unlike Update, there is no kSlotCount cap here.
  for (Light *light : m_Lights) light->SetSlot(light->IsEnabled() ? slot++ : -1);
}

void LightManager::Update() {
  // Registered before the slots are refilled, so shader variables updated afterwards read this
  // manager's active list.
  m_pStateManager->SetLightManager(this);
  // Every device slot is switched off first, so a light disabled or removed since the last Update
  // does not stay lit.
  for (DWORD i = 0; i < static_cast<DWORD>(kSlotCount); ++i)
    if (m_pStateManager->IsLightEnabled(i)) m_pStateManager->LightEnable(i, FALSE);
  m_ActiveLights.clear();
  int slot = 0;
  for (Light *light : m_Lights) {
    // Lights past the last slot are ignored and keep whatever slot they had before.
    if (slot >= kSlotCount) break;
    if (!light->IsEnabled()) continue;
    light->SetSlot(slot);
    // The description's position is refreshed from the world position before it is copied to the
    // device.
    light->SetPosition(*light->GetWorldPosition());
    m_pStateManager->SetLight(static_cast<DWORD>(slot), &light->GetDescription());
    if (!m_pStateManager->IsLightEnabled(static_cast<DWORD>(slot)))
      m_pStateManager->LightEnable(static_cast<DWORD>(slot), TRUE);
    // Active lights are pushed in slot order, so index i of m_ActiveLights is device slot i.
    m_ActiveLights.push_back(light);
    ++slot;
  }
}

Light *LightManager::GetActiveLight(int index) const {
  // An index outside the active list, negative or too large, gives null.
  if (index < 0 || index >= static_cast<int>(m_ActiveLights.size())) return nullptr;
  return m_ActiveLights[index];
}
