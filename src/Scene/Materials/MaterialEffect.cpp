/*
 * Chooses and runs the shader effect for one Material: texture maps sit in named slots, whose
 * presence decides which effect the effect manager supplies for a name template.
 * FindSuitableEffect picks the effect, SelectTechnique takes its first technique and binds the
 * map, automatic and light variables, and ApplyPass refreshes those values and applies one pass. A
 * technique named "OmniPass" turns on multi-pass lighting: pass counts become ambient passes from
 * a separate ambient effect plus the technique's passes once per enabled light, each light pass
 * fed that light's data. Map texture-coordinate indices are remembered so a change can be reported
 * back to the owner for re-expansion.
 */
#include "Engine/Scene/MaterialEffect.h"

#include <cstring>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Utils/Storage.h"

namespace {

// Depth bias shared by all materials for every omni pass after the first.
float g_fMultipassDepthBias = 0.001f;

// Indexed by the LV_ values below for the first six entries.
const char *const kLightVariableNames[MaterialEffect::kLightVariableCount] = {
    "LightPosition",    "LightMaterialDiffuse", "LightMaterialAmbient", "LightMaterialSpecular",
    "LightRangeValues", "LightAttenuations",    "LightRange",           "ShaderLightParameters"};

enum {
  LV_Position,
  LV_MaterialDiffuse,
  LV_MaterialAmbient,
  LV_MaterialSpecular,
  LV_RangeValues,
  LV_Attenuations,
};

// Index order matches m_AmbientBindings: 0 diffuse, 1 light, 2 environment, 3 bump, 4 environment
// alpha.
const char *const kAmbientSlotNames[MaterialEffect::kAmbientBindingCount] = {
    "Diffuse", "Light", "Environment", "Bump", "EnvironmentAlpha"};

// D3D render states such as the depth bias take a float's raw bit pattern in a DWORD.
DWORD FloatToDword(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// Component-wise product, e.g. material diffuse (1, 0.5, 0.5, 1) under light diffuse (0.8, 0.8,
// 0.8, 1) gives (0.8, 0.4, 0.4, 1).
D3DXVECTOR4 Product(const D3DCOLORVALUE &a, const D3DCOLORVALUE &b) {
  return D3DXVECTOR4(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}

EffectManager *Manager() { return EffectManager::GetInstance(GetMainStorage()); }

// One log line naming the material, the kind of effect, its template and the
// maps it was looked up with.
void LogNoSuitableEffect(const std::string &owner, const char *kind, const std::string &nameTemplate,
                         const std::vector<std::string> &maps) {
  std::string line = FormatTempString("%s: FAILED to find suitable %s \"%s\" with maps:", owner.c_str(), kind,
                                      nameTemplate.c_str());
  for (const std::string &name : maps) line += " " + name;
  LogPrintf(GlobalLog, "%s\n", line.c_str());
}

}  // namespace

void SetMultipassDepthBias(float bias) { g_fMultipassDepthBias = bias; }

float GetMultipassDepthBias() { return g_fMultipassDepthBias; }

// The owner is the Material holding this object; slots are created here and point at this object's
// own Map members.
MaterialEffect::MaterialEffect(Material *owner)
    : m_pStateManager(CDeviceStateManager::GetInstance()),
      m_pOwner(owner),
      // Starts at the frame clock's reading, so "Time" runs with the scene.
      m_Timer(1.0f, static_cast<float>(GetGlobalRealTimer()->GetTime())) {
  // Both alpha maps load with type 5, the id GetMaterialMapId gives "Alpha".
  m_AlphaMap.SetMapType(5);
  m_EnvironmentAlphaMap.SetMapType(5);
  m_MapBindings.resize(SlotCount);
  InitMapSlots();
}

// Copies all state, but the technique pointer is rebuilt by index so it points into this object's
// copy of the effect; the owner and map-slot pointers still refer to the source until SetOwner and
// InitMapSlots are called.
MaterialEffect &MaterialEffect::operator=(const MaterialEffect &source) {
  if (&source == this) return *this;
  int techniqueIndex = -1;
  // Finds the position of the source's technique inside the source's effect; -1 when it has none
  // or it is not one of them.
  for (int i = 0; source.m_pTechnique && i < source.m_Effect.GetTechniqueCount(); ++i)
    if (&const_cast<Effect &>(source.m_Effect).GetTechnique(i) == source.m_pTechnique) techniqueIndex = i;
  m_Effect = source.m_Effect;
  m_pTechnique = techniqueIndex >= 0 ? &m_Effect.GetTechnique(techniqueIndex) : nullptr;
  m_bEffectFound = source.m_bEffectFound;
  m_bNewEffect = source.m_bNewEffect;
  m_sEffectNameTemplate = source.m_sEffectNameTemplate;
  m_pDevice = source.m_pDevice;
  m_pStateManager = source.m_pStateManager;
  m_pOwner = source.m_pOwner;
  m_Timer = source.m_Timer;
  m_MapSlots = source.m_MapSlots;
  m_DiffuseMap = source.m_DiffuseMap;
  m_Diffuse2Map = source.m_Diffuse2Map;
  m_Diffuse3Map = source.m_Diffuse3Map;
  m_AlphaMap = source.m_AlphaMap;
  m_LightMap = source.m_LightMap;
  m_EnvironmentMap = source.m_EnvironmentMap;
  m_DiffuseAlphaMap = source.m_DiffuseAlphaMap;
  m_EnvironmentAlphaMap = source.m_EnvironmentAlphaMap;
  m_ProjectionMap = source.m_ProjectionMap;
  m_BumpMap = source.m_BumpMap;
  m_SpecularMap = source.m_SpecularMap;
  m_MapBindings = source.m_MapBindings;
  m_AutomaticVariables = source.m_AutomaticVariables;
  m_bOmniPass = source.m_bOmniPass;
  m_pAmbientEffect = source.m_pAmbientEffect;
  m_sAmbientEffectName = source.m_sAmbientEffectName;
  m_AmbientTechnique = source.m_AmbientTechnique;
  for (int i = 0; i < kLightVariableCount; ++i) m_LightVariables[i] = source.m_LightVariables[i];
  for (int i = 0; i < kAmbientBindingCount; ++i) m_AmbientBindings[i] = source.m_AmbientBindings[i];
  m_AmbientTextureFactor = source.m_AmbientTextureFactor;
  m_sAmbientEffectNameTemplate = source.m_sAmbientEffectNameTemplate;
  m_iPassCount = source.m_iPassCount;
  m_bTechniqueValid = source.m_bTechniqueValid;
  m_bTexCoordIndexChanged = source.m_bTexCoordIndexChanged;
  m_TexCoordIndices = source.m_TexCoordIndices;
  m_sSelectedTechniqueName = source.m_sSelectedTechniqueName;
  m_bNoLightLogged = source.m_bNoLightLogged;
  return *this;
}

// Sets each slot's name and map pointer without touching its present flag; the DiffuseAlpha slot
// is also named "Diffuse", so effects and meta text see a combined map under the diffuse name.
void MaterialEffect::InitMapSlots() {
  static const char *const kNames[SlotCount] = {"Diffuse",          "Diffuse2",   "Diffuse3", "Bump",
                                                "Environment",      "Alpha",      "Light",    "Diffuse",
                                                "EnvironmentAlpha", "Projection", "Specular"};
  Map *const maps[SlotCount] = {&m_DiffuseMap,          &m_Diffuse2Map,   &m_Diffuse3Map, &m_BumpMap,
                                &m_EnvironmentMap,      &m_AlphaMap,      &m_LightMap,    &m_DiffuseAlphaMap,
                                &m_EnvironmentAlphaMap, &m_ProjectionMap, &m_SpecularMap};
  m_MapSlots.resize(SlotCount);
  for (int i = 0; i < SlotCount; ++i) {
    m_MapSlots[i].name = kNames[i];
    m_MapSlots[i].map = maps[i];
  }
}

// Loads every enabled map in record order and marks a slot present only when its map ended up with
// at least one frame.
void MaterialEffect::LoadMaps(const ScenePack::Material &record, const TTextureImageIndex &images,
                              Scene *scene) {
  for (const ScenePack::TextureMap &textureMap : record.texturemap()) {
    const int id = GetMaterialMapId(textureMap.typename_());
    if (!IsMaterialMapTypeEnabled(id)) continue;
    switch (id) {
      case SlotDiffuse:
      case SlotDiffuse2:
      case SlotDiffuse3:
      case SlotBump:
      case SlotEnvironment:
      case SlotLight:
      case SlotEnvironmentAlpha: {
        MaterialMapSlot &slot = m_MapSlots[id];
        slot.map->LoadFromScenePack(textureMap, images, scene, std::string());
        slot.present = slot.map->GetFrameCount() > 0;
        break;
      }
      case SlotAlpha:
        // Diffuse is present here only if its record came earlier in the list; otherwise the alpha
        // image loads as a separate Alpha map.
        if (m_MapSlots[SlotDiffuse].present && (m_DiffuseMap.GetAddressModeBits() & 2)) {
          // The alpha image goes into the diffuse map's alpha channel.
          m_DiffuseAlphaMap.LoadCombined(textureMap, images, scene, &m_DiffuseMap);
          if (m_DiffuseAlphaMap.GetFrameCount() > 0) {
            // The combined map replaces the diffuse slot, so effects are looked up with it rather
            // than with plain diffuse.
            m_MapSlots[SlotDiffuse].present = false;
            m_MapSlots[SlotDiffuseAlpha].present = true;
          }
        } else {
          m_AlphaMap.LoadFromScenePack(textureMap, images, scene, std::string());
          m_MapSlots[SlotAlpha].present = m_AlphaMap.GetFrameCount() > 0;
        }
        break;
      case SlotDiffuseAlpha:
        m_DiffuseAlphaMap.LoadCombined(textureMap, images, scene, nullptr);
        m_MapSlots[SlotDiffuseAlpha].present = m_DiffuseAlphaMap.GetFrameCount() > 0;
        break;
      // Types without a case, including unknown names (id 11), are logged and their maps not
      // loaded.
      default:
        LogPrintf(GlobalLog, "ERROR: material %s, unknown map id %s\n", record.name().c_str(),
                  textureMap.typename_().c_str());
        break;
    }
  }
}

std::string MaterialEffect::GetOwnerName() const { return m_pOwner ? m_pOwner->GetName() : std::string(); }

// Asks the manager for an effect matching the present slot names in slot order and the template; a
// found effect is copied in, its meta text reset for fresh expansion and flagged new, and in every
// case the technique must be selected again.
void MaterialEffect::FindSuitableEffect() {
  m_bOmniPass = false;
  std::vector<std::string> names;
  for (const MaterialMapSlot &slot : m_MapSlots)
    if (slot.present) names.push_back(slot.name);
  Effect *found = Manager()->FindEffect(names, m_sEffectNameTemplate);
  if (found) {
    m_bEffectFound = true;
    m_bNewEffect = true;
    m_pTechnique = nullptr;
    m_Effect = *found;
    if (m_Effect.IsMetaEffect()) m_Effect.GetMetaText().SetText();
    m_sSelectedTechniqueName.clear();
  } else {
    LogNoSuitableEffect(GetOwnerName(), "effect", m_sEffectNameTemplate, names);
    // Nothing fits any more: the material must not go on drawing an effect
    // chosen for other maps or another template.
    m_bEffectFound = false;
    m_pTechnique = nullptr;
  }
  m_bTechniqueValid = false;
}

void MaterialEffect::FindSuitableEffectWithDevice() {
  if (!m_pDevice) m_pDevice = m_pStateManager->GetDevice();
  FindSuitableEffect();
}

// Binds every slot's variables by slot name, then uploads current frames only for present slots,
// passing true for this first application.
void MaterialEffect::BindMapVariables() {
  m_MapBindings.assign(SlotCount, MapStageBinding());
  if (!m_pTechnique) return;
  for (int i = 0; i < SlotCount; ++i) {
    m_MapBindings[i].Bind(*m_pTechnique, m_MapSlots[i].name);
    if (!m_MapSlots[i].present) continue;
    m_MapSlots[i].map->Update(0, 0);
    m_MapBindings[i].Apply(m_MapSlots[i].map, true);
  }
}

void MaterialEffect::BindAutomaticVariables(Technique &technique) { m_AutomaticVariables.Bind(technique); }

// Gathers device, timer, light and texture inputs for the automatic variables; the texture factor
// alpha comes from the diffuse map, else the projection map, else the diffuse-alpha map.
void MaterialEffect::UpdateAutomaticVariables(int light) {
  TAutomaticVariableInputs inputs;
  inputs.device = m_pDevice;
  inputs.stateManager = m_pStateManager;
  inputs.timer = &m_Timer;
  inputs.light = light;
  inputs.omniPass = m_bOmniPass;
  if (m_MapSlots[SlotDiffuse].present)
    inputs.textureFactorAlpha = m_DiffuseMap.GetAlpha();
  else if (m_MapSlots[SlotProjection].present)
    inputs.textureFactorAlpha = m_ProjectionMap.GetAlpha();
  else
    inputs.textureFactorAlpha = m_DiffuseAlphaMap.GetAlpha();
  inputs.environmentTexture = m_EnvironmentMap.GetCurrentTexture();
  inputs.specularTexture = m_SpecularMap.GetCurrentTexture();
  m_AutomaticVariables.Update(inputs);
}

// Per-pass refresh: present maps advance and re-upload with false, then automatic variables are
// updated for the given light slot.
void MaterialEffect::UpdateMapsAndVariables(int light) {
  for (int i = 0; i < SlotCount; ++i) {
    if (!m_MapSlots[i].present) continue;
    m_MapSlots[i].map->Update(0, 0);
    m_MapBindings[i].Apply(m_MapSlots[i].map, false);
  }
  UpdateAutomaticVariables(light);
}

// Takes the effect's first technique and binds it, with the device states pushed and popped around
// the whole setup; an effect without techniques leaves the material with no valid technique.
void MaterialEffect::SelectTechnique() {
  if (!m_bEffectFound) return;
  m_pStateManager->PushStates();
  if (m_Effect.GetTechniqueCount() == 0) {
    LogPrintf(GlobalLog, "Can't find valid technique in selected effect %s\n%s", m_Effect.GetName().c_str(),
              "");
    m_pTechnique = nullptr;
    m_bTechniqueValid = false;
  } else {
    m_pTechnique = &m_Effect.GetTechnique(0);
    BindMapVariables();
    m_AutomaticVariables.Clear();
    BindAutomaticVariables(*m_pTechnique);
    m_bNoLightLogged = false;
    // The technique name alone switches on multi-pass lighting, which needs light variables and an
    // ambient technique; other techniques drop any ambient effect.
    if (m_pTechnique->GetName() == "OmniPass") {
      m_bOmniPass = true;
      ResolveLightVariables();
      SetupAmbientTechnique();
      if (m_pStateManager->GetLightManager() && m_pStateManager->GetEnabledLightCount() > 0)
        SetLightVariables(0);
    } else {
      m_bOmniPass = false;
      m_AmbientTechnique.Clear();
      m_pAmbientEffect = nullptr;
      m_sAmbientEffectName.clear();
    }
    UpdateAutomaticVariables(0);
    // Computed after the omni flag and ambient technique are set, because both enter the total.
    m_iPassCount = GetPassCount();
    UpdateMapsAndVariables(0);
    // A trial run of the technique's own passes; the state block puts every
    // state back.
    for (int i = 0; i < m_pTechnique->GetPassCount(); ++i) m_pTechnique->ApplyPass(i);
    m_bTechniqueValid = true;
  }
  m_pStateManager->PopStates();
}

// Returns false without change when no effect was found, the name is already selected or no
// technique has that name; omni mode and technique validity are left as they were.
bool MaterialEffect::SelectTechniqueByName(const std::string &name) {
  if (!m_bEffectFound || name == m_sSelectedTechniqueName) return false;
  for (int i = 0; i < m_Effect.GetTechniqueCount(); ++i) {
    Technique &technique = m_Effect.GetTechnique(i);
    if (technique.GetName() != name) continue;
    m_pTechnique = &technique;
    BindMapVariables();
    m_AutomaticVariables.Clear();
    BindAutomaticVariables(technique);
    m_sSelectedTechniqueName = name;
    return true;
  }
  return false;
}

// Without a technique this reports 1; in omni mode it is technique passes per enabled light plus
// ambient passes, e.g. 2 passes, 3 lights and 1 ambient pass gives 7.
int MaterialEffect::GetPassCount() {
  if (!m_pTechnique) return 1;
  int total = m_pTechnique->GetPassCount();
  if (m_bOmniPass) total = total * m_pStateManager->GetEnabledLightCount() + GetAmbientPassCount();
  m_iPassCount = total;
  return total;
}

// Maps a pass to the n-th enabled light slot, n = (pass - ambient passes) / technique passes, with
// integer division; e.g. 1 ambient pass, 2 technique passes and lights in slots 0 and 3 give slot
// 0 for passes 1-2, slot 3 for passes 3-4 and -1 from pass 5.
int MaterialEffect::GetLightSlotForPass(int pass) const {
  const int techniquePasses = m_pTechnique ? m_pTechnique->GetPassCount() : 0;
  if (techniquePasses <= 0) return -1;
  const int n = (pass - GetAmbientPassCount()) / techniquePasses;
  if (n < 0) return -1;
  int seen = 0;
  for (DWORD slot = 0; slot < CDeviceStateManager::kLightCount; ++slot) {
    if (!m_pStateManager->IsLightEnabled(slot)) continue;
    if (seen == n) return (int)slot;
    ++seen;
  }
  return -1;
}

// Texture-coordinate indices are compared with the values used at expansion before the pass; a
// difference sets the flag that Material::Apply turns into a re-expansion.
bool MaterialEffect::ApplyPass(int pass) {
  if (!m_pTechnique) return false;
  for (auto &entry : m_TexCoordIndices) {
    const int32_t index = (int32_t)m_MapSlots[entry.first].map->GetTexCoordIndex();
    if (index != entry.second) m_bTexCoordIndexChanged = true;
    entry.second = index;
  }
  UpdateMapsAndVariables(GetLightSlotForPass(pass));
  if (m_bOmniPass) return ApplyOmniPass(pass);
  // A pass index beyond the technique's passes applies no pass.
  m_pTechnique->ApplyPass(pass);
  return true;
}

// Passes below the ambient count draw the ambient technique; later passes light with one enabled
// light each and use the technique pass (pass - ambient passes) modulo the technique's pass count,
// e.g. pass 3 with 1 ambient and 2 technique passes uses technique pass 0.
bool MaterialEffect::ApplyOmniPass(int pass) {
  const int ambientPasses = GetAmbientPassCount();
  const int techniquePasses = m_pTechnique->GetPassCount();
  bool applied = true;
  if (pass < ambientPasses) {
    ApplyAmbientPass(pass);
  } else {
    const int light = GetLightSlotForPass(pass);
    if (light < 0 || techniquePasses <= 0) {
      // Nothing to light this pass with: it draws nothing.
      if (!m_bNoLightLogged)
        LogPrintf(
            GlobalLog,
            "FAILED to setup advanced lighting technique: can't find any light source for material %s.\n",
            GetOwnerName().c_str());
      // Logged once until SelectTechnique clears the flag; colour writes are switched off so the
      // pass leaves no colour.
      m_bNoLightLogged = true;
      m_pStateManager->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
      applied = false;
    } else {
      SetLightVariables(light);
      m_pTechnique->ApplyPass((pass - ambientPasses) % techniquePasses);
    }
  }
  // Only pass 0 writes depth and uses no bias; later passes draw over it with the shared bias and
  // without changing depth.
  m_pStateManager->SetRenderState(D3DRS_ZWRITEENABLE, pass == 0 ? TRUE : FALSE);
  m_pStateManager->SetRenderState(D3DRS_DEPTHBIAS, FloatToDword(pass == 0 ? 0.0f : g_fMultipassDepthBias));
  return applied;
}

void MaterialEffect::ApplyAmbientPass(int pass) {
  // Binding 0 takes the combined diffuse-alpha map in preference to plain diffuse.
  if (m_DiffuseAlphaMap.GetFrameCount() > 0)
    m_AmbientBindings[0].Apply(&m_DiffuseAlphaMap, true);
  else if (m_DiffuseMap.GetFrameCount() > 0)
    m_AmbientBindings[0].Apply(&m_DiffuseMap, true);
  if (m_MapSlots[SlotLight].present) m_AmbientBindings[1].Apply(&m_LightMap, true);
  // Bump and environment alpha are bound only alongside an environment map, matching
  // SetupAmbientTechnique's lookup.
  if (m_MapSlots[SlotEnvironment].present) {
    m_AmbientBindings[2].Apply(&m_EnvironmentMap, true);
    if (m_MapSlots[SlotBump].present) m_AmbientBindings[3].Apply(&m_BumpMap, true);
    if (m_MapSlots[SlotEnvironmentAlpha].present) m_AmbientBindings[4].Apply(&m_EnvironmentAlphaMap, true);
  }
  if (m_AmbientTextureFactor)
    m_AmbientTextureFactor->SetDWORD(m_pStateManager->GetRenderState(D3DRS_AMBIENT));
  m_AmbientTechnique.ApplyPass(pass);
  // Set after the pass is applied so these two states take precedence over anything the pass set
  // for them.
  m_pStateManager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  m_pStateManager->SetRenderState(D3DRS_LIGHTING, FALSE);
}

// Looks up every light variable name on the current technique; a name the technique lacks leaves
// an empty handle, which SetLightVariables skips.
void MaterialEffect::ResolveLightVariables() {
  for (int i = 0; i < kLightVariableCount; ++i)
    m_LightVariables[i] = m_pTechnique->GetVariable(kLightVariableNames[i]);
}

// Fetches light data from the state manager and the material from the device (all zero without a
// device); a negative or unreadable light leaves the variables unchanged. Position is sent with w
// = 0.
void MaterialEffect::SetLightVariables(int light) {
  D3DLIGHT9 description;
  if (light < 0 || FAILED(m_pStateManager->GetLight((DWORD)light, &description))) return;
  D3DMATERIAL9 material;
  std::memset(&material, 0, sizeof(material));
  if (m_pDevice) m_pDevice->GetMaterial(&material);
  const D3DVECTOR &p = description.Position;
  if (m_LightVariables[LV_Position])
    m_LightVariables[LV_Position]->SetVector(D3DXVECTOR4(p.x, p.y, p.z, 0.0f));
  if (m_LightVariables[LV_MaterialAmbient])
    m_LightVariables[LV_MaterialAmbient]->SetVector(Product(material.Ambient, description.Ambient));
  if (m_LightVariables[LV_MaterialDiffuse])
    m_LightVariables[LV_MaterialDiffuse]->SetVector(Product(material.Diffuse, description.Diffuse));
  if (m_LightVariables[LV_MaterialSpecular])
    m_LightVariables[LV_MaterialSpecular]->SetVector(Product(material.Specular, description.Specular));
  if (m_LightVariables[LV_RangeValues])
    m_LightVariables[LV_RangeValues]->SetVector(GetLightRangeValues(description));
  if (m_LightVariables[LV_Attenuations])
    m_LightVariables[LV_Attenuations]->SetVector(
        D3DXVECTOR4(description.Attenuation0, description.Attenuation1, description.Attenuation2, 0.0f));
}

// Looks up the ambient effect by the ambient template with names matching the bindings used in
// ApplyAmbientPass, expands a meta ambient effect with the current bump, light and
// environment-alpha coordinate indices, and copies its first technique.
void MaterialEffect::SetupAmbientTechnique() {
  std::vector<std::string> names;
  if (m_MapSlots[SlotDiffuse].present || m_MapSlots[SlotDiffuseAlpha].present) names.push_back("Diffuse");
  if (m_MapSlots[SlotLight].present) names.push_back("Light");
  if (m_MapSlots[SlotEnvironment].present) {
    names.push_back("Environment");
    if (m_MapSlots[SlotBump].present) names.push_back("Bump");
    if (m_MapSlots[SlotEnvironmentAlpha].present) names.push_back("EnvironmentAlpha");
  }
  m_pAmbientEffect = Manager()->FindEffect(names, m_sAmbientEffectNameTemplate);
  if (!m_pAmbientEffect) {
    m_sAmbientEffectName.clear();
    LogNoSuitableEffect(GetOwnerName(), "ambient effect", m_sAmbientEffectNameTemplate, names);
    return;
  }
  // The registry may rebuild the effect on a reload; remember its name to
  // recognise it without touching it.
  m_sAmbientEffectName = m_pAmbientEffect->GetName();
  if (m_pAmbientEffect->IsMetaEffect()) {
    const int32_t bump = (int32_t)m_BumpMap.GetTexCoordIndex();
    const int32_t light = (int32_t)m_LightMap.GetTexCoordIndex();
    const int32_t environmentAlpha = (int32_t)m_EnvironmentAlphaMap.GetTexCoordIndex();
    // The sources point at the locals above, which stay alive through the Update and Compile that
    // read them.
    TLuaVariableValues sources = {{"BumpTexCoordIndex", &bump},
                                  {"LightTexCoordIndex", &light},
                                  {"EnvironmentAlphaTexCoordIndex", &environmentAlpha}};
    CLuaMetaText &metaText = m_pAmbientEffect->GetMetaText();
    metaText.SetText();
    SetLuaCurrentSourceName(m_pAmbientEffect->GetFileName());
    metaText.Update(&sources);
    // Compiles the effect held by the registry, not a copy.
    m_pAmbientEffect->Compile();
  }
  if (m_pAmbientEffect->GetTechniqueCount() > 0)
    m_AmbientTechnique = m_pAmbientEffect->GetTechnique(0);
  else
    m_AmbientTechnique.Clear();
  BindAmbientVariables();
}

// Clears all ambient bindings and rebinds only those whose maps are present; TextureFactor is
// optional and stays empty when the technique lacks it.
void MaterialEffect::BindAmbientVariables() {
  for (MapStageBinding &binding : m_AmbientBindings) binding.Clear();
  m_AmbientTextureFactor.reset();
  if (m_MapSlots[SlotDiffuseAlpha].present || m_MapSlots[SlotDiffuse].present)
    m_AmbientBindings[0].Bind(m_AmbientTechnique, kAmbientSlotNames[0]);
  if (m_MapSlots[SlotLight].present) m_AmbientBindings[1].Bind(m_AmbientTechnique, kAmbientSlotNames[1]);
  if (m_AmbientTechnique.FindVariable("TextureFactor"))
    m_AmbientTextureFactor = m_AmbientTechnique.GetVariable("TextureFactor");
  if (m_MapSlots[SlotEnvironment].present) {
    m_AmbientBindings[2].Bind(m_AmbientTechnique, kAmbientSlotNames[2]);
    if (m_MapSlots[SlotBump].present) m_AmbientBindings[3].Bind(m_AmbientTechnique, kAmbientSlotNames[3]);
    if (m_MapSlots[SlotEnvironmentAlpha].present)
      m_AmbientBindings[4].Bind(m_AmbientTechnique, kAmbientSlotNames[4]);
  }
  BindAutomaticVariables(m_AmbientTechnique);
}

// Gives a meta-text variable named "<slot name>TexCoordIndex" a pointer to a stored copy of that
// present slot's current index; returns false when no present slot matches, so the caller falls
// back to a static variable.
bool MaterialEffect::BindTexCoordIndexSource(TLuaVariableValues::value_type &entry) {
  bool matched = false;
  for (int i = 0; i < SlotCount; ++i) {
    const MaterialMapSlot &slot = m_MapSlots[i];
    if (!slot.present || entry.first != slot.name + "TexCoordIndex") continue;
    // The stored copy is what ApplyPass later compares with the map's current index.
    int32_t &stored = m_TexCoordIndices[i];
    stored = (int32_t)slot.map->GetTexCoordIndex();
    entry.second = &stored;
    matched = true;
  }
  return matched;
}

bool MaterialEffect::RequiresTangents() const { return m_pTechnique && m_pTechnique->RequiresTangents(); }

// Out-of-range slots count as absent.
bool MaterialEffect::IsMapPresent(int slot) const {
  return slot >= 0 && slot < SlotCount && m_MapSlots[slot].present;
}

void MaterialEffect::SetMapPresent(int slot, bool present) {
  if (slot >= 0 && slot < SlotCount) m_MapSlots[slot].present = present;
}

// Out-of-range slots are ignored.
void MaterialEffect::SetMapFrameRate(float rate, int slot) {
  if (slot >= 0 && slot < SlotCount) m_MapSlots[slot].map->SetFrameRate(rate);
}

bool MaterialEffect::HasAlphaMap() const {
  return m_MapSlots[SlotDiffuseAlpha].present || m_MapSlots[SlotAlpha].present;
}

// Sets bit i for each present slot index i, e.g. Diffuse (0) and Bump (3) give 9; count, when
// given, receives SlotCount.
unsigned MaterialEffect::GetPresentMapMask(int *count) const {
  unsigned mask = 0;
  for (int i = 0; i < SlotCount; ++i)
    if (m_MapSlots[i].present) mask |= 1u << i;
  if (count) *count = SlotCount;
  return mask;
}
