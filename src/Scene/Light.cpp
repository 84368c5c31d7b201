#include "Engine/Light.h"

#include <algorithm>
#include <cstring>

#include "Engine/ScenePack.h"

Light::Light(const ScenePack::Light &message) : Object(message.object()) {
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
      [[fallthrough]];
    case ScenePack::Light::POINT:
      if (message.type() == ScenePack::Light::POINT) m_Light.Type = D3DLIGHT_POINT;
      m_Light.Range = message.range();
      m_Light.Attenuation0 = message.attenconst();
      m_Light.Attenuation1 = message.attenlinear();
      m_Light.Attenuation2 = message.attenquad();
      m_fShaderRange = message.range();
      break;
    default:
      m_Light.Type = D3DLIGHT_DIRECTIONAL;
      break;
  }
  m_ExcludedObjects.assign(message.excludedobject().begin(), message.excludedobject().end());
}

bool Light::IsExcluded(const std::string &name) const {
  return std::find(m_ExcludedObjects.begin(), m_ExcludedObjects.end(), name) != m_ExcludedObjects.end();
}

void LightManager::AddLight(Light *light, bool renumber) {
  m_Lights.push_back(light);
  if (renumber) NumberLights();
}

void LightManager::NumberLights() {
  int slot = 0;
  for (Light *light : m_Lights) light->SetSlot(light->IsEnabled() ? slot++ : -1);
}
