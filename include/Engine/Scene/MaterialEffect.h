#pragma once
// The effect side of a material: its eleven texture-map slots, the choice of
// the effect file that fits them, the working copy of that effect, its
// technique and the per-pass work (map, automatic and per-light variables,
// and the ambient plus per-light passes of "OmniPass" techniques).
#include <d3d9.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Scene/AutomaticVariables.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Scene/Map.h"
#include "Engine/Utils/Timer.h"

namespace ScenePack {
class Material;
}  // namespace ScenePack

class CDeviceStateManager;
class Material;
class Scene;

struct MaterialMapSlot {
  std::string name;
  Map *map = nullptr;
  bool present = false;
};

// Process-wide depth bias of the OmniPass passes after the first.
void SetMultipassDepthBias(float bias);
float GetMultipassDepthBias();

class MaterialEffect {
 public:
  enum Slot {
    SlotDiffuse = 0,
    SlotDiffuse2 = 1,
    SlotDiffuse3 = 2,
    SlotBump = 3,
    SlotEnvironment = 4,
    SlotAlpha = 5,
    SlotLight = 6,
    SlotDiffuseAlpha = 7,
    SlotEnvironmentAlpha = 8,
    SlotProjection = 9,
    SlotSpecular = 10,
    SlotCount = 11
  };
  static const int kLightVariableCount = 8;
  static const int kAmbientBindingCount = 5;

  explicit MaterialEffect(Material *owner);
  MaterialEffect(const MaterialEffect &) = delete;
  // Copies everything; the copy's slots still point at the source's maps
  // until InitMapSlots runs.
  MaterialEffect &operator=(const MaterialEffect &source);

  void InitMapSlots();
  void LoadMaps(const ScenePack::Material &record, const TTextureImageIndex &images, Scene *scene);

  void FindSuitableEffect();
  void FindSuitableEffectWithDevice();
  void SelectTechnique();
  bool SelectTechniqueByName(const std::string &name);
  int GetPassCount();
  // False when the pass had nothing to draw with (it then writes no colour).
  bool ApplyPass(int pass);
  bool BindTexCoordIndexSource(TLuaVariableValues::value_type &entry);
  bool RequiresTangents() const;

  bool IsMapPresent(int slot) const;
  void SetMapPresent(int slot, bool present);
  void SetMapFrameRate(float rate, int slot);
  bool HasAlphaMap() const;
  // Bit i set for present slot i; count receives the slot count.
  unsigned GetPresentMapMask(int *count = nullptr) const;
  const std::vector<MaterialMapSlot> &GetMapSlots() const { return m_MapSlots; }

  DiffuseMap *GetDiffuseMap() { return &m_DiffuseMap; }
  DiffuseMap *GetDiffuse2Map() { return &m_Diffuse2Map; }
  DiffuseMap *GetDiffuse3Map() { return &m_Diffuse3Map; }
  DiffuseMap *GetBumpMap() { return &m_BumpMap; }
  EnvironmentMap *GetEnvironmentMap() { return &m_EnvironmentMap; }
  AlphaMap *GetAlphaMap() { return &m_AlphaMap; }
  LightMap *GetLightMap() { return &m_LightMap; }
  DiffuseAlphaMap *GetDiffuseAlphaMap() { return &m_DiffuseAlphaMap; }
  AlphaMap *GetEnvironmentAlphaMap() { return &m_EnvironmentAlphaMap; }
  ProjectionMap *GetProjectionMap() { return &m_ProjectionMap; }
  EnvironmentMap *GetSpecularMap() { return &m_SpecularMap; }

  void SetEffectNameTemplate(const std::string &text) { m_sEffectNameTemplate = text; }
  const std::string &GetEffectNameTemplate() const { return m_sEffectNameTemplate; }
  void SetAmbientEffectNameTemplate(const std::string &text) { m_sAmbientEffectNameTemplate = text; }
  const std::string &GetAmbientEffectNameTemplate() const { return m_sAmbientEffectNameTemplate; }
  Technique *GetTechnique() { return m_pTechnique; }
  Technique *GetAmbientTechnique() { return &m_AmbientTechnique; }
  Effect *GetAmbientEffect() const { return m_pAmbientEffect; }
  const std::string &GetAmbientEffectName() const { return m_sAmbientEffectName; }
  // The registry rebuilt the ambient effect: the pointer is no longer valid.
  void ForgetAmbientEffect() { m_pAmbientEffect = nullptr; }
  bool IsOmniPass() const { return m_bOmniPass; }
  bool SetOmniPass() { return m_bOmniPass = true; }
  CLocalTimer &GetTimer() { return m_Timer; }
  void SetOwner(Material *owner) { m_pOwner = owner; }
  Effect &GetEffect() { return m_Effect; }
  bool IsEffectFound() const { return m_bEffectFound; }
  IDirect3DDevice9 *GetDevice() const { return m_pDevice; }
  void SetDevice(IDirect3DDevice9 *device) { m_pDevice = device; }

  bool IsNewEffect() const { return m_bNewEffect; }
  void ClearNewEffect() { m_bNewEffect = false; }
  bool IsTechniqueValid() const { return m_bTechniqueValid; }
  void ClearTechniqueValid() { m_bTechniqueValid = false; }
  bool IsTexCoordIndexChanged() const { return m_bTexCoordIndexChanged; }
  void ClearTexCoordIndexChanged() { m_bTexCoordIndexChanged = false; }

  // Device light slot of a draw pass (OmniPass numbering); -1 for none.
  int GetLightSlotForPass(int pass) const;

 private:
  void BindMapVariables();
  void BindAutomaticVariables(Technique &technique);
  void UpdateAutomaticVariables(int light);
  void UpdateMapsAndVariables(int light);
  bool ApplyOmniPass(int pass);
  void ApplyAmbientPass(int pass);
  void ResolveLightVariables();
  void SetLightVariables(int light);
  void SetupAmbientTechnique();
  void BindAmbientVariables();
  int GetAmbientPassCount() const { return m_AmbientTechnique.GetPassCount(); }
  std::string GetOwnerName() const;

  Effect m_Effect;
  bool m_bEffectFound = false;
  bool m_bNewEffect = false;
  std::string m_sEffectNameTemplate = "Basic.*";
  Technique *m_pTechnique = nullptr;
  IDirect3DDevice9 *m_pDevice = nullptr;
  CDeviceStateManager *m_pStateManager;
  Material *m_pOwner;
  CLocalTimer m_Timer;
  std::vector<MaterialMapSlot> m_MapSlots;
  DiffuseMap m_DiffuseMap;
  DiffuseMap m_Diffuse2Map;
  DiffuseMap m_Diffuse3Map;
  AlphaMap m_AlphaMap;
  LightMap m_LightMap;
  EnvironmentMap m_EnvironmentMap;
  DiffuseAlphaMap m_DiffuseAlphaMap;
  AlphaMap m_EnvironmentAlphaMap;
  ProjectionMap m_ProjectionMap;
  DiffuseMap m_BumpMap;
  EnvironmentMap m_SpecularMap;
  std::vector<MapStageBinding> m_MapBindings;
  // Holds the automatic bindings, their ids and the reused light arrays.
  AutomaticVariableSet m_AutomaticVariables;
  bool m_bOmniPass = false;
  Effect *m_pAmbientEffect = nullptr;
  std::string m_sAmbientEffectName;
  Technique m_AmbientTechnique;
  TEffectVariablePtr m_LightVariables[kLightVariableCount];
  MapStageBinding m_AmbientBindings[kAmbientBindingCount];
  TEffectVariablePtr m_AmbientTextureFactor;
  std::string m_sAmbientEffectNameTemplate = "Basic.*";
  int m_iPassCount = 0;
  bool m_bTechniqueValid = false;
  bool m_bTexCoordIndexChanged = false;
  std::map<int, int32_t> m_TexCoordIndices;
  std::string m_sSelectedTechniqueName;
  // Passes with no light to draw for log once per material.
  bool m_bNoLightLogged = false;
};
