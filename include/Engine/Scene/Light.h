#pragma once
// Scene lights and the list that numbers them into the device's light slots.
#include <d3d9.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

#include "Engine/Scene/Object.h"
#include "Engine/Utils/TuningControl.h"

namespace ScenePack {
class Light;
}

class CDeviceStateManager;

class Light : public Object {
 public:
  explicit Light(const ScenePack::Light &message);

  int GetType() override { return TYPE_LIGHT; }
  // A disabled light keeps its last world matrix; an enabled one takes its
  // position and direction (negative local Z) from the new world matrix.
  void UpdateWorldMatrix(const D3DXMATRIX &parentWorld) override;

  const D3DLIGHT9 &GetDescription() const { return m_Light; }
  bool IsEnabled() const { return m_bEnabled; }
  void Enable() { m_bEnabled = true; }
  void Disable() { m_bEnabled = false; }
  int GetSlot() const { return m_iSlot; }
  void SetSlot(int slot) { m_iSlot = slot; }
  void SetDevice(IDirect3DDevice9 *device) { m_pDevice = device; }
  IDirect3DDevice9 *GetDevice() const { return m_pDevice; }
  bool IsExcluded(const std::string &name) const;
  const std::vector<std::string> &GetExcludedObjects() const { return m_ExcludedObjects; }

  D3DXVECTOR3 GetDirection() const {
    return D3DXVECTOR3(m_Light.Direction.x, m_Light.Direction.y, m_Light.Direction.z);
  }
  void SetPosition(const D3DXVECTOR3 &position);
  void SetDiffuse(const D3DCOLORVALUE &color) { m_Light.Diffuse = color; }
  void SetDiffuse(float r, float g, float b) { m_Light.Diffuse = {r, g, b, 1.0f}; }
  const D3DCOLORVALUE &GetDiffuse() const { return m_Light.Diffuse; }
  void SetSpecular(const D3DCOLORVALUE &color) { m_Light.Specular = color; }
  void SetSpecular(float r, float g, float b) { m_Light.Specular = {r, g, b, 1.0f}; }
  const D3DCOLORVALUE &GetSpecular() const { return m_Light.Specular; }
  void SetRange(float range) { m_Light.Range = range; }
  float GetRange() const { return m_Light.Range; }
  void SetAttenuation(float constant, float linear, float quadratic);
  void SetShaderAttenuationSmooth(float value) { m_fShaderAttenuationSmooth = value; }
  float GetShaderAttenuationSmooth() const { return m_fShaderAttenuationSmooth; }
  void SetShaderRange(float range) { m_fShaderRange = range; }
  float GetShaderRange() const { return m_fShaderRange; }

  // Switches this light's device slot when the light is enabled and holds
  // one of the eight slots.
  void SetDeviceLightEnable(bool on);

  // Creates this light's tuning values under prefix + tuning name + "." and
  // binds them; the links end with the light.
  void RegisterTuningValues(const std::string &prefix, TuningControl *control);

 protected:
  D3DLIGHT9 m_Light;
  bool m_bEnabled = false;
  int m_iSlot = 0;
  IDirect3DDevice9 *m_pDevice = nullptr;
  std::vector<std::string> m_ExcludedObjects;
  CDeviceStateManager *m_pStateManager = nullptr;
  float m_fShaderAttenuationSmooth = 0.0f;
  float m_fShaderRange = 0.0f;
  TuningControl::CLinkOwner m_TuningLinks;
};

// The lights of one scene in registration order (not owned).
class LightManager {
 public:
  static const int kSlotCount = 8;

  LightManager();

  void AddLight(Light *light, bool renumber);
  // Enabled lights get slots 0, 1, ... in order; disabled ones -1.
  void NumberLights();
  // Hands the first eight enabled lights to the device slots; every other
  // slot goes dark.
  void Update();
  // The light set in slot index by the last update, or null.
  Light *GetActiveLight(int index) const;
  const std::vector<Light *> &GetLights() const { return m_Lights; }
  const std::vector<Light *> &GetActiveLights() const { return m_ActiveLights; }

 private:
  std::vector<Light *> m_Lights;
  std::vector<Light *> m_ActiveLights;
  CDeviceStateManager *m_pStateManager;
};
