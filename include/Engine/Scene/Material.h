#pragma once
// How a mesh surface is drawn: its material colours, sidedness, alpha
// reference, texture maps and the effect (technique and passes) that draws it.
// The effect is chosen on first use and again whenever something it depends
// on changes.
#include <d3d9.h>

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "Engine/Graphics/EffectManager.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Utils/TuningControl.h"

namespace ScenePack {
class Material;
}  // namespace ScenePack

class Scene;

// A texture map as the pack record describes it.
struct MaterialMapDesc {
  std::string m_sTypeName;
  int m_iMapId = 11;
  D3DTEXTUREADDRESS m_AddressU = D3DTADDRESS_WRAP;
  D3DTEXTUREADDRESS m_AddressV = D3DTADDRESS_WRAP;
  int m_iTexCoordChannel = 0;
  int m_iWidth = 0;
  int m_iHeight = 0;
  std::vector<std::string> m_Textures;
  // Per texture: whether the pack carried the image itself.
  std::vector<bool> m_InPack;
};

// Map ids of the pack's map-type names; 11 for any other text.
int GetMaterialMapId(const std::string &typeName);
// Ids absent from the table count as enabled.
bool IsMaterialMapTypeEnabled(int mapId);
void SetMaterialMapTypeEnabled(int mapId, bool enabled);
void SetBumpMapsEnabled(bool enabled);
void SetDumpCompiledMetaEffects(bool dump);
// "MatDiffMixType" value of a "diffuseMixMode" text; 0 for unknown texts.
int GetDiffuseMixType(const std::string &text);

class Material : public EffectUpdateObserver {
 public:
  struct StaticVariable {
    TEffectVariablePtr variable;
    bool inUse = false;
    int32_t value = 0;
  };
  typedef std::map<std::string, StaticVariable> TStaticVariables;

  // White diffuse and ambient, two-sided, no name and no maps.
  Material();
  explicit Material(const std::string &name);
  Material(const ScenePack::Material &record, const TTextureImageIndex &images, Scene *scene);
  // A copy under a new name; it chooses its effect again on first use.
  Material(const Material &source, const std::string &name);
  Material(const Material &) = delete;
  Material &operator=(const Material &) = delete;
  ~Material() override;

  HRESULT Apply(IDirect3DDevice9 *device, int pass);
  int GetPassCount();
  void UpdateEffect();
  bool IsChanged() const { return m_bChanged; }

  void SetStaticVariable(const std::string &name, int32_t value);
  const TStaticVariables &GetStaticVariables() const { return m_StaticVariables; }
  const TLuaVariableValues &GetMetaVariableSources() const { return m_MetaVariableSources; }

  void SetEffectNameTemplate(const std::string &text);
  std::string GetEffectNameTemplate() const { return m_Effect.GetEffectNameTemplate(); }
  void SetAmbientEffectNameTemplate(const std::string &text);

  Technique *GetTechnique();
  Technique *GetAmbientTechnique();
  bool IsOmniPass() const { return m_Effect.IsOmniPass(); }
  bool SelectTechnique(const std::string &name) { return m_Effect.SelectTechniqueByName(name); }
  bool RequiresTangents() const;
  // Links the technique's tuning-named components under prefix; the links
  // follow the material's technique across rebuilds and end with it.
  void RegisterTuningValues(TuningControl &tuningControl, const std::string &prefix);

  bool IsMapPresent(int slot) const { return m_Effect.IsMapPresent(slot); }
  void SetMapPresent(int slot, bool present);
  void SetMapFrameRate(unsigned rate, int slot) { m_Effect.SetMapFrameRate((float)rate, slot); }
  bool HasAlphaMap() const { return m_Effect.HasAlphaMap(); }
  unsigned GetPresentMapMask(int *count = nullptr) const { return m_Effect.GetPresentMapMask(count); }

  std::string GetName() const { return m_sName; }
  const D3DMATERIAL9 &GetD3DMaterial() const { return m_Material; }
  void SetD3DMaterial(const D3DMATERIAL9 &material) { m_Material = material; }
  bool IsTwoSided() const { return m_uTwoSided != 0; }
  void SetTwoSided(bool twoSided) { m_uTwoSided = twoSided ? 1 : 0; }
  void SetAlphaRef(int value) { m_iAlphaRef = value; }
  int GetAlphaRef() const { return m_iAlphaRef; }
  CLocalTimer &GetTimer() { return m_Effect.GetTimer(); }
  MaterialEffect &GetMaterialEffect() { return m_Effect; }
  // The record's metadata; a null value when it had none or it did not parse.
  const nlohmann::json &GetMetadata() const;
  // The texture maps the pack record listed, in record order.
  const std::vector<MaterialMapDesc> &GetMaps() const { return m_Maps; }

  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override;
  void Dump() const;

 private:
  void CompileMetaEffect();
  void ApplyStaticVariables();
  void ReadMetadata(const std::string &text);
  void OnTuningValue(const std::string &name, int component, float value);

  D3DMATERIAL9 m_Material;
  std::string m_sName;
  unsigned int m_uTwoSided = 1;
  MaterialEffect m_Effect;
  int m_iAlphaRef = 0;
  TStaticVariables m_StaticVariables;
  TLuaVariableValues m_MetaVariableSources;
  bool m_bChanged = true;
  std::unique_ptr<nlohmann::json> m_pMetadata;
  std::vector<MaterialMapDesc> m_Maps;
  TuningControl::CLinkOwner m_LinkOwner;
};

// A default material whose colours and power are all zero; the caller owns it.
Material *CreateDefaultMaterial();
