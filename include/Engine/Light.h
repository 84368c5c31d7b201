#pragma once
// Scene lights and the list that numbers them into the device's light slots.
#include <d3d9.h>

#include <string>
#include <vector>

#include "Engine/Object.h"

namespace ScenePack {
class Light;
}

class Light : public Object {
 public:
  explicit Light(const ScenePack::Light &message);

  int GetType() override { return TYPE_LIGHT; }

  const D3DLIGHT9 &GetDescription() const { return m_Light; }
  bool IsEnabled() const { return m_bEnabled; }
  void Enable() { m_bEnabled = true; }
  void Disable() { m_bEnabled = false; }
  int GetSlot() const { return m_iSlot; }
  void SetSlot(int slot) { m_iSlot = slot; }
  void SetDevice(IDirect3DDevice9 *device) { m_pDevice = device; }
  bool IsExcluded(const std::string &name) const;
  const std::vector<std::string> &GetExcludedObjects() const { return m_ExcludedObjects; }
  float GetShaderRange() const { return m_fShaderRange; }

 protected:
  D3DLIGHT9 m_Light;
  bool m_bEnabled = false;
  int m_iSlot = 0;
  IDirect3DDevice9 *m_pDevice = nullptr;
  std::vector<std::string> m_ExcludedObjects;
  float m_fShaderAttenuationSmooth = 0.0f;
  float m_fShaderRange = 0.0f;
};

// The lights of one scene in registration order (not owned).
class LightManager {
 public:
  void AddLight(Light *light, bool renumber);
  // Enabled lights get slots 0, 1, ... in order; disabled ones -1.
  void NumberLights();
  const std::vector<Light *> &GetLights() const { return m_Lights; }

 private:
  std::vector<Light *> m_Lights;
};
