/*
 * Builds scene materials from scene-pack records, holds the global switches for map types and
 * meta-effect dumps, and drives a MaterialEffect that picks, expands and compiles the shader
 * effect. Construction fills the D3D material, the map descriptors and the metadata, then lets
 * m_Effect load the map images. Setters that could change the chosen effect only raise m_bChanged.
 * Apply, GetPassCount, the technique getters and the tuning entry points call UpdateEffect first
 * whenever m_bChanged is set; it finds an effect for the present maps, expands a Lua meta effect
 * with the material's static variables, compiles or reuses it, and selects a technique. Static
 * variable handles are dropped whenever the technique may change and rebind lazily at the next
 * Apply.
 */
#include "Engine/Scene/Material.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Utils/Storage.h"

namespace {

// Per map id enable switch; an id with no entry counts as enabled, so only ids explicitly switched
// off are skipped by MaterialEffect::LoadMaps.
std::map<int, bool> g_EnabledMaterialMapTypes;
// When set, CompileMetaEffect writes each freshly expanded meta-effect text under
// CompiledMetaEffects.
bool g_bDumpCompiledMetaEffects = false;

// Index in this table is the map id returned by GetMaterialMapId and the slot index Dump reports,
// so the order must stay in step with the MaterialEffect slot order.
const char *const kMapTypeNames[] = {"Diffuse",     "Diffuse2",   "Diffuse3", "Bump",
                                     "Environment", "Alpha",      "Light",    "DiffuseAlpha",
                                     "EnvAlpha",    "Projection", "Specular"};
const int kMapTypeCount = 11;

// Lua expansion normally settles after its second run.
const int kMaxExpansionRounds = 16;

// Takes a two-bit field 0..3 and shifts it onto the D3DTEXTUREADDRESS values 1..4 (wrap, mirror,
// clamp, border).
D3DTEXTUREADDRESS AddressMode(int bits) { return static_cast<D3DTEXTUREADDRESS>(bits + 1); }

EffectManager *Manager() { return EffectManager::GetInstance(GetMainStorage()); }

// Shared null value returned by GetMetadata when no metadata object exists, so callers always get
// a valid reference.
const nlohmann::json &NullJson() {
  static const nlohmann::json null;
  return null;
}

// The effect's Name as a single file name.
std::string DumpFileName(const std::string &effectName) {
  // Path separators become underscores and an empty, "." or ".." result gets a leading underscore,
  // e.g. "fx/water.fx" gives "fx_water.fx.xml" and "" gives "_.xml", so the dump always lands
  // inside the dump folder.
  std::string name = effectName;
  for (char &c : name)
    if (c == '/' || c == '\\') c = '_';
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return name + ".xml";
}

}  // namespace

// Linear, case-sensitive search of kMapTypeNames; any unknown name yields 11, one past the last
// known id, which LoadMaps reports as an unknown map.
int GetMaterialMapId(const std::string &typeName) {
  for (int id = 0; id < kMapTypeCount; ++id)
    if (typeName == kMapTypeNames[id]) return id;
  return 11;
}

bool IsMaterialMapTypeEnabled(int mapId) {
  auto it = g_EnabledMaterialMapTypes.find(mapId);
  // Missing ids default to enabled.
  return it == g_EnabledMaterialMapTypes.end() || it->second;
}

void SetMaterialMapTypeEnabled(int mapId, bool enabled) { g_EnabledMaterialMapTypes[mapId] = enabled; }

// Switches the Bump slot id in the shared table, affecting materials loaded afterwards.
void SetBumpMapsEnabled(bool enabled) { SetMaterialMapTypeEnabled(MaterialEffect::SlotBump, enabled); }

void SetDumpCompiledMetaEffects(bool dump) { g_bDumpCompiledMetaEffects = dump; }

// Case-sensitive; anything other than the four listed words, including lower case, maps to 0.
int GetDiffuseMixType(const std::string &text) {
  if (text == "MULTIPLY") return 1;
  if (text == "OVERLAY") return 2;
  if (text == "ADD") return 3;
  if (text == "COLOR") return 4;
  return 0;
}

// ---------------------------------------------------------------------------
// Construction

Material::Material() : m_Effect(this), m_pMetadata(std::make_unique<nlohmann::json>()) {
  // Zeroing first clears Specular, Emissive and Power; diffuse and ambient then start as opaque
  // white.
  std::memset(&m_Material, 0, sizeof(m_Material));
  m_Material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  m_Material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
}

Material::Material(const std::string &name) : Material() { m_sName = name; }

// Reads colours, power, alpha reference and two-sidedness from the record, parses its metadata,
// records a descriptor per texture map, then lets m_Effect load the images it will bind.
Material::Material(const ScenePack::Material &record, const TTextureImageIndex &images, Scene *scene)
    : m_uTwoSided(0), m_Effect(this), m_pMetadata(std::make_unique<nlohmann::json>()) {
  std::memset(&m_Material, 0, sizeof(m_Material));
  m_sName = record.name();
  m_Material.Diffuse = ColorValueFromPack(record.diffuse());
  m_Material.Ambient = ColorValueFromPack(record.ambient());
  m_Material.Specular = ColorValueFromPack(record.specular());
  m_Material.Emissive = ColorValueFromPack(record.emissive());
  m_Material.Power = record.power();
  // Metadata must be parsed before the diffuseMixMode check below, which reads it.
  if (record.has_metadata()) ReadMetadata(record.metadata());
  m_iAlphaRef = record.has_alpharef() ? record.alpharef() : 0;
  m_uTwoSided = record.has_twosided() && record.twosided() ? 1 : 0;

  for (const ScenePack::TextureMap &map : record.texturemap()) {
    MaterialMapDesc desc;
    desc.m_sTypeName = map.typename_();
    desc.m_iMapId = GetMaterialMapId(desc.m_sTypeName);
    // Only the low 16 bits are kept; bits 2-3 give U and bits 4-5 give V, e.g. modes 0x14 gives
    // field 1 for both, i.e. mirror addressing.
    const unsigned int modes = static_cast<uint16_t>(map.addressmodes());
    desc.m_AddressU = AddressMode((modes >> 2) & 3);
    desc.m_AddressV = AddressMode((modes >> 4) & 3);
    desc.m_iTexCoordChannel = map.texcoordchannel();
    desc.m_iWidth = map.width();
    desc.m_iHeight = map.height();
    for (const std::string &texture : map.texture()) {
      desc.m_Textures.push_back(texture);
      // Records per texture whether the pack's image index holds it.
      desc.m_InPack.push_back(images.count(texture) != 0);
    }
    m_Maps.push_back(std::move(desc));
  }
  // Descriptors above keep every map; LoadMaps skips disabled map types, so m_Maps can list maps
  // that have no slot present.
  m_Effect.LoadMaps(record, images, scene);
  m_bChanged = true;

  const nlohmann::json &metadata = *m_pMetadata;
  if (metadata.is_object() && metadata.contains("diffuseMixMode")) {
    // A diffuseMixMode switches to the MatDiffMix effect family and feeds the mode to it as the
    // static variable MatDiffMixType.
    m_Effect.SetEffectNameTemplate("MatDiffMix.*");
    // Marked in use before the set so that SetStaticVariable treats the value as one the effect
    // depends on.
    m_StaticVariables["MatDiffMixType"].inUse = true;
    const nlohmann::json &mode = metadata["diffuseMixMode"];
    int value = 0;
    if (mode.is_string())
      value = GetDiffuseMixType(mode.get<std::string>());
    else
      LogPrintf(GlobalLog, "ERROR: material %s, diffuseMixMode is not a text\n", m_sName.c_str());
    // A non-text mode still sets the variable, with value 0.
    SetStaticVariable("MatDiffMixType", value);
  }
}

// Copies the source's state under a new name, then repairs everything that still refers to the
// source after MaterialEffect's assignment.
Material::Material(const Material &source, const std::string &name)
    : EffectUpdateObserver(source),
      m_Material(source.m_Material),
      m_sName(source.m_sName),
      m_uTwoSided(source.m_uTwoSided),
      m_Effect(this),
      m_iAlphaRef(source.m_iAlphaRef),
      m_StaticVariables(source.m_StaticVariables),
      m_bChanged(source.m_bChanged),
      m_pMetadata(std::make_unique<nlohmann::json>(source.GetMetadata())),
      m_Maps(source.m_Maps) {
  // The assignment copies the source's owner and map-slot pointers, which SetOwner and
  // InitMapSlots below point back at this material; slot presence flags are kept.
  m_Effect = source.m_Effect;
  // The copy binds its own technique's variables; the value sources are
  // rebuilt with the next expansion (they pointed into the source).
  for (auto &item : m_StaticVariables) item.second.variable.reset();
  m_MetaVariableSources.clear();
  if (!m_Effect.GetDevice()) m_Effect.SetDevice(CDeviceStateManager::GetInstance()->GetDevice());
  // Runs before InitMapSlots; it only reads slot names and presence, which the copied slots
  // already carry.
  m_Effect.FindSuitableEffect();
  m_Effect.SetOwner(this);
  m_Effect.InitMapSlots();
  m_sName = name;
  m_bChanged = true;
}

Material::~Material() {}

Material *CreateDefaultMaterial() {
  // Caller owns the result; the default white diffuse and ambient are replaced by an all-zero
  // material.
  Material *material = new Material();
  D3DMATERIAL9 black;
  std::memset(&black, 0, sizeof(black));
  material->SetD3DMaterial(black);
  return material;
}

// Comments in the text are not accepted; on a parse error the metadata becomes JSON null, so later
// is_object checks such as diffuseMixMode fail quietly.
void Material::ReadMetadata(const std::string &text) {
  try {
    *m_pMetadata = nlohmann::json::parse(text, nullptr, true, false);
  } catch (const nlohmann::json::exception &error) {
    LogPrintf(GlobalLog, "ERROR: material %s, invalid metadata: %s\n", m_sName.c_str(), error.what());
    *m_pMetadata = nullptr;
  }
}

// Returns the shared null value when no metadata object is held.
const nlohmann::json &Material::GetMetadata() const { return m_pMetadata ? *m_pMetadata : NullJson(); }

// ---------------------------------------------------------------------------
// The effect

void Material::UpdateEffect() {
  // Order matters: FindSuitableEffect clears technique validity, CompileMetaEffect may replace the
  // effect and clear it again, and only then is a technique selected; m_bChanged is cleared even
  // when no technique could be selected, so Apply fails until something marks the material changed
  // again.
  if (!m_Effect.GetDevice()) m_Effect.SetDevice(CDeviceStateManager::GetInstance()->GetDevice());
  m_Effect.FindSuitableEffect();
  CompileMetaEffect();
  if (!m_Effect.IsTechniqueValid()) m_Effect.SelectTechnique();
  // The technique is new: static variables bind to it at the next apply.
  for (auto &item : m_StaticVariables) item.second.variable.reset();
  m_bChanged = false;
}

// Expands the effect's Lua meta text, then reuses a compiled effect from the manager's cache for
// the same file and variable values, or compiles and stores a new one; ordinary effects need none
// of this and drop all static variables.
void Material::CompileMetaEffect() {
  Effect &effect = m_Effect.GetEffect();
  if (!effect.IsMetaEffect()) {
    m_StaticVariables.clear();
    return;
  }
  // A newly chosen effect starts with no value sources and no static variables in use; the values
  // set earlier are kept and return once the new text asks for them.
  if (m_Effect.IsNewEffect()) {
    m_MetaVariableSources.clear();
    for (auto &item : m_StaticVariables) item.second.inUse = false;
    m_Effect.ClearNewEffect();
  }
  CLuaMetaText &metaText = effect.GetMetaText();
  if (!metaText.IsUpToDate()) {
    effect.ClearCompiled();
    for (int round = 0; round < kMaxExpansionRounds; ++round) {
      SetLuaCurrentSourceName(effect.GetFileName());
      // Update reports the variable names the text read but found no source for; each round gives
      // those a source and runs again until none is missing or the round limit is reached.
      const TLuaAccessedVariables missing = metaText.Update(&m_MetaVariableSources);
      if (missing.empty()) break;
      for (const std::string &name : missing) {
        // The pointer stored in the source refers into m_StaticVariables, so those entries must
        // outlive the sources; the copy constructor clears the sources for this reason.
        StaticVariable &variable = m_StaticVariables[name];
        variable.inUse = true;
        auto source = m_MetaVariableSources.emplace(name, nullptr).first;
        // Every static variable that was set reaches the blocks, bound or not.
        if (!m_Effect.BindTexCoordIndexSource(*source)) source->second = &variable.value;
      }
    }
    if (g_bDumpCompiledMetaEffects) {
      std::error_code error;
      std::filesystem::create_directory("CompiledMetaEffects", error);
      const std::string path = "CompiledMetaEffects/" + DumpFileName(effect.GetName());
      if (FILE *file = std::fopen(path.c_str(), "wb")) {
        const std::string &text = metaText.GetResultText();
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
      }
    }
  }
  if (effect.IsCompiled()) return;

  TCompiledEffectValues values;
  // Only sources that carry a value form the cache key, e.g. MatDiffMixType = 2 on file X finds
  // the effect compiled earlier for X with that value.
  for (const auto &source : m_MetaVariableSources)
    if (source.second) values[source.first] = *source.second;
  EffectManager *manager = Manager();
  if (Effect *cached = manager->FindCompiledEffect(effect.GetFileName(), values)) {
    effect = *cached;
  } else {
    effect.Compile();
    manager->AddCompiledEffect(effect.GetFileName(), values, effect);
  }
  // Compiled or copied in, the effect's techniques are new, so UpdateEffect must select one.
  m_Effect.ClearTechniqueValid();
}

// Updates the effect if needed, sets the D3D material, alpha reference, cull mode and static
// variables, then applies the requested pass; E_FAIL means no valid technique, no device or a pass
// that drew nothing.
HRESULT Material::Apply(IDirect3DDevice9 *device, int pass) {
  if (m_bChanged) UpdateEffect();
  if (!m_Effect.IsTechniqueValid() || !device) return E_FAIL;
  device->SetMaterial(&m_Material);
  CDeviceStateManager *stateManager = CDeviceStateManager::GetInstance();
  stateManager->SetRenderState(D3DRS_ALPHAREF, (DWORD)m_iAlphaRef);
  // Two-sided materials disable culling; others cull counter-clockwise faces.
  stateManager->SetRenderState(D3DRS_CULLMODE, m_uTwoSided ? D3DCULL_NONE : D3DCULL_CCW);
  ApplyStaticVariables();
  const bool drawn = m_Effect.ApplyPass(pass);
  // A map's texture-coordinate index changed since expansion, so the meta text's result is cleared
  // and the next call re-expands and recompiles with the new index.
  if (m_Effect.IsTexCoordIndexChanged()) {
    m_Effect.GetEffect().GetMetaText().ClearResult();
    m_Effect.ClearTexCoordIndexChanged();
    m_bChanged = true;
  }
  return drawn ? S_OK : E_FAIL;
}

int Material::GetPassCount() {
  if (m_bChanged) UpdateEffect();
  return m_Effect.IsTechniqueValid() ? m_Effect.GetPassCount() : 0;
}

Technique *Material::GetTechnique() {
  if (m_bChanged) UpdateEffect();
  return m_Effect.IsTechniqueValid() ? m_Effect.GetTechnique() : nullptr;
}

Technique *Material::GetAmbientTechnique() {
  if (m_bChanged) UpdateEffect();
  return m_Effect.IsTechniqueValid() ? m_Effect.GetAmbientTechnique() : nullptr;
}

bool Material::RequiresTangents() const { return m_Effect.RequiresTangents(); }

void Material::SetEffectNameTemplate(const std::string &text) {
  m_Effect.SetEffectNameTemplate(text);
  m_bChanged = true;
}

void Material::SetAmbientEffectNameTemplate(const std::string &text) {
  m_Effect.SetAmbientEffectNameTemplate(text);
  m_bChanged = true;
}

void Material::SetMapPresent(int slot, bool present) {
  if (m_Effect.IsMapPresent(slot) == present) return;
  m_Effect.SetMapPresent(slot, present);
  m_bChanged = true;
}

// ---------------------------------------------------------------------------
// Static variables

void Material::SetStaticVariable(const std::string &name, int32_t value) {
  // Raises m_bChanged only for variables the current effect reads and only when the value actually
  // changes; other values are just stored for later expansions.
  StaticVariable &variable = m_StaticVariables[name];
  const int32_t old = variable.value;
  variable.value = value;
  if (variable.inUse && value != old) m_bChanged = true;
}

// Handles are fetched by name from the technique the first time after a reset and then written
// with the current value on every call; without a valid technique nothing is written.
void Material::ApplyStaticVariables() {
  // Apply has already brought the effect up to date, so binding here never
  // needs a rebuild first.
  Technique *technique = m_Effect.IsTechniqueValid() ? m_Effect.GetTechnique() : nullptr;
  for (auto &item : m_StaticVariables) {
    StaticVariable &variable = item.second;
    if (!variable.variable && technique) variable.variable = technique->GetVariable(item.first);
    if (variable.variable) variable.variable->SetDWORD((DWORD)variable.value);
  }
}

// ---------------------------------------------------------------------------
// Reloads, tuning and diagnostics

void Material::OnEffectsUpdated(std::weak_ptr<Effect> effect) {
  // Reacts only when the reloaded effect is this material's main or ambient effect; the rebuild is
  // deferred to the next call that checks m_bChanged.
  std::shared_ptr<Effect> updated = effect.lock();
  if (!updated) return;
  const std::string name = updated->GetName();
  const bool ambient = name == m_Effect.GetAmbientEffectName();
  if (name != m_Effect.GetEffect().GetName() && !ambient) return;
  if (ambient) m_Effect.ForgetAmbientEffect();
  m_bChanged = true;
  for (auto &item : m_StaticVariables) item.second.variable.reset();
}

// Links each technique variable component that has a tuning name to the key prefix plus that name;
// e.g. a variable with tuningNames[2] "Gloss" and prefix "Water." is tuned via "Water.Gloss" on
// its z component.
void Material::RegisterTuningValues(TuningControl &tuningControl, const std::string &prefix) {
  if (m_bChanged) UpdateEffect();
  Technique *technique = m_Effect.IsTechniqueValid() ? m_Effect.GetTechnique() : nullptr;
  if (!technique) return;
  // Collect first: a handler runs at once and may rebuild the technique.
  std::vector<std::pair<std::string, int>> links;
  std::vector<std::string> keys;
  for (const auto &item : technique->GetVariables())
    for (int i = 0; i < 4; ++i)
      if (!item.second.tuningNames[i].empty()) {
        links.emplace_back(item.first, i);
        keys.push_back(prefix + item.second.tuningNames[i]);
      }
  for (size_t k = 0; k < links.size(); ++k) {
    const std::string name = links[k].first;
    const int component = links[k].second;
    tuningControl.AddParameterLink(
        keys[k], [this, name, component](float value) { OnTuningValue(name, component, value); },
        &m_LinkOwner);
  }
}

// Changes a single component (0-3 = x, y, z, w) of the variable, keeping the other three as read
// from the technique; unknown names or a missing technique are ignored.
void Material::OnTuningValue(const std::string &name, int component, float value) {
  if (m_bChanged) UpdateEffect();
  Technique *technique = m_Effect.IsTechniqueValid() ? m_Effect.GetTechnique() : nullptr;
  if (!technique || !technique->HasVariable(name)) return;
  TEffectVariablePtr variable = technique->GetVariable(name);
  D3DXVECTOR4 vector = *variable->GetVector();
  ((float *)&vector)[component] = value;
  variable->SetVector(vector);
}

// Logs the material name and its present map types in alphabetical order.
void Material::Dump() const {
  LogPrintf(GlobalLog, "Material: %s\n", m_sName.c_str());
  std::vector<std::string> names;
  for (int id = 0; id < kMapTypeCount; ++id)
    if (m_Effect.IsMapPresent(id)) names.push_back(kMapTypeNames[id]);
  std::sort(names.begin(), names.end());
  std::string line = "Maps: ";
  for (size_t i = 0; i < names.size(); ++i) line += (i ? ", " : "") + names[i];
  LogPrintf(GlobalLog, "%s\n", line.c_str());
}
