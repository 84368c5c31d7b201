// Materials set up by the application: bump-mapped metal and plastic on the
// shader-2.0 effects, the environment-specular groups (windows, silver, gold,
// paint) and the lamp glass drawn after the rest of the scene.
#include <cctype>
#include "Engine/Utils/NamePattern.h"
#include <set>

#include "Engine/Graphics/Effect.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Log.h"
#include "FrostmereApp.h"
#include "MaterialSetters.h"

namespace {

// InitMaterials tests each prefix followed by "_" as a substring of the name, so a "_lm" name also
// holds its shorter prefix: "Metal_lm_x" matches both "Metal_lm" and "Metal" and gets links under
// both tuning bases. "Metalenv_x" does not match "Metal", because "Metal" is followed by "e", not
// "_".
const char *const kShaderMaterialPrefixes[] = {"Metal_lm", "Plastic_lm", "Metalenv_lm", "Plasticenv_lm",
                                               "Metal",    "Plastic",    "Metalenv",    "Plasticenv"};
// A material joins a group only when its name starts with the group word. The word is also the key
// in m_EnvSpecGroups and in the "EnvSpecMaterials.<group>." tuning keys.
const char *const kEnvSpecGroups[] = {"Window", "Silver", "Gold", "Paint"};
// Looked up by exact name; names missing from the scene are skipped.
const char *const kLampGlassMaterials[] = {"Lamp_glass 01", "Lamp_glass 02", "Lamp_glass 03"};
// The order matters: saved.present[k] in ToggleShaderMaterials belongs to the slot at index k
// here.
const int kSavedSlots[] = {MaterialEffect::SlotBump, MaterialEffect::SlotEnvironmentAlpha,
                           MaterialEffect::SlotEnvironment, MaterialEffect::SlotProjection};

// Does nothing when there is no technique or the effect lacks the variable, so links can be aimed
// at materials whose effect has no such variable.
void SetTechniqueVector(Technique *technique, const std::string &name, float x, float y, float z, float w) {
  if (technique && technique->FindVariable(name)) technique->SetVector(name, D3DXVECTOR4(x, y, z, w));
}

// Gives the x component of a vector variable, and 0 when the technique is null, the variable is
// missing or it is not a vector.
float FirstComponent(Technique *technique, const std::string &name) {
  if (!technique || !technique->FindVariable(name)) return 0.0f;
  TEffectVariablePtr variable = technique->GetVariable(name);
  return variable->GetType() == TVVector ? variable->GetVector()->x : 0.0f;
}

// SlotSpecular fills the specular map and any other slot fills the environment map; the slot is
// then marked present. The material must not be null.
void SetEnvironmentCube(Material *material, IDirect3DCubeTexture9 *cube, int slot) {
  MaterialEffect &effect = material->GetMaterialEffect();
  EnvironmentMap *map =
      slot == MaterialEffect::SlotSpecular ? effect.GetSpecularMap() : effect.GetEnvironmentMap();
  map->SetCubeTexture(cube);
  material->SetMapPresent(slot, true);
}

}  // namespace

// A changed material rebuilds its effect first, so the value lands on the technique that will be
// drawn rather than on one about to be replaced.
void SetMaterialTechniqueVector(Material *material, const std::string &name, float x, float y, float z,
                                float w) {
  if (material->IsChanged()) material->UpdateEffect();
  SetTechniqueVector(material->GetTechnique(), name, x, y, z, w);
}

// Same order as above, applied to the ambient technique.
void SetMaterialAmbientTechniqueVector(Material *material, const std::string &name, float x, float y, float z,
                                       float w) {
  if (material->IsChanged()) material->UpdateEffect();
  SetTechniqueVector(material->GetAmbientTechnique(), name, x, y, z, w);
}

// The value fills all four components: 20 becomes (20, 20, 20, 20).
void SetMaterialTechniqueFloat(Material *material, const std::string &name, float v) {
  SetMaterialTechniqueVector(material, name, v, v, v, v);
}

void SetMaterialAmbientTechniqueFloat(Material *material, const std::string &name, float v) {
  SetMaterialAmbientTechniqueVector(material, name, v, v, v, v);
}

// The float is truncated toward zero: 2.7 is stored as 2.
void SetMaterialStaticInteger(Material *material, const std::string &name, float v) {
  material->SetStaticVariable(name, static_cast<int32_t>(v));
}

// Takes the word between the first and second underscore and capitalizes it. "Metal_Lamp_glow"
// gives "Lamp", "lamp" gives "Lamp", and "abc_" gives an empty word.
std::string GlowKeyWord(const std::string &materialName) {
  const size_t first = materialName.find('_');
  const size_t start = first == std::string::npos ? 0 : first + 1;
  const size_t end = materialName.find('_', start);
  std::string word = materialName.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

void CFrostmereApp::InitMaterialsWhenShader20(const std::vector<Scene *> &scenes) {
  if (m_bShader20) InitMaterials(scenes);
}

void CFrostmereApp::InitMaterials(const std::vector<Scene *> &scenes) {
  // Material names come from the packs: plain substring tests.
  auto contains = [](const std::string &name, const std::string &part) { return name.find(part) != std::string::npos; };
  // Every link below is registered with the scene link owner, so the links live and die with that
  // owner.
  const TuningControl::CLinkOwner *owner = m_pSceneLinks.get();

  // A material reached from several scenes, or listed twice, is set up only once.
  std::set<Material *> handled;
  for (Scene *scene : scenes) {
    if (!scene) continue;
    for (int index = 0; index < scene->GetMaterialCount(); ++index) {
      Material *material = scene->GetMaterialByIndex(index);
      if (!material || !handled.insert(material).second) continue;
      const std::string name = material->GetName();
      for (size_t p = 0; p < std::size(kShaderMaterialPrefixes); ++p) {
        // Both conditions are needed: the name must contain the prefix and "_", and the material
        // must already have a bump map.
        if (!contains(name, std::string(kShaderMaterialPrefixes[p]) + "_") ||
            !material->IsMapPresent(MaterialEffect::SlotBump))
          continue;
        // Both tests are case-sensitive and independent of the prefix: "Metalenv_" names contain
        // "env", as does any name with "env" anywhere.
        const bool glow = contains(name, "glow");
        const bool env = contains(name, "env");
        // The cube is assigned before the check below, so env materials always take the Fresnel
        // branch.
        if (env) SetEnvironmentCube(material, m_pEnvironmentTexture, MaterialEffect::SlotEnvironment);
        material->SetEffectNameTemplate("Basic.*2\\.0");
        const std::string base = std::string("Effects.") + kShaderMaterialPrefixes[p];
        // Defaults: specular level 1, specular power 20, diffuse level 1.
        m_TuningControl.GetValue(base + ".BumpSpecularLevel", 1.0f);
        m_TuningControl.GetValue(base + ".BumpSpecularPow", 20.0f);
        m_TuningControl.GetValue(base + ".BumpDiffuseLevel", 1.0f);
        // A glow material replaces the plain shader-2.0 template set just above and also gets a
        // glow ambient template.
        if (glow) {
          material->SetEffectNameTemplate("Basic.*Glow2\\.0");
          material->SetAmbientEffectNameTemplate("Ambient.*Glow2\\.0");
        }
        // The environment slot may come from the pack or from the step above. A glow material
        // keeps its glow ambient template.
        if (material->IsMapPresent(MaterialEffect::SlotEnvironment)) {
          if (!glow) material->SetAmbientEffectNameTemplate("Ambient.*2\\.0");
          // FresnelPower goes to both the ambient and the main technique, under the same tuning
          // key.
          m_TuningControl.AddParameterLink(
              base + ".FresnelPower",
              [material](float v) { SetMaterialAmbientTechniqueFloat(material, "FresnelPower", v); }, owner);
          m_TuningControl.AddParameterLink(
              base + ".FresnelPower",
              [material](float v) { SetMaterialTechniqueFloat(material, "FresnelPower", v); }, owner);
        }
        if (glow) {
          // Glow keys use the name's glow word, not the prefix. Every material with the same word
          // shares them: "Plastic_Lamp_glow" and "Metal_Lamp_glow" both read
          // "Effects.Lamp.GlowBrightness".
          const std::string glowBase = "Effects." + GlowKeyWord(name);
          m_TuningControl.AddParameterLink(
              glowBase + ".GlowBrightness",
              [material](float v) { SetMaterialAmbientTechniqueFloat(material, "GlowBrightness", v); },
              owner);
          m_TuningControl.AddParameterLink(
              glowBase + ".GlowBrightness",
              [material](float v) { SetMaterialTechniqueFloat(material, "GlowBrightness", v); }, owner);
          // GlowColor is set only on the ambient technique, with alpha fixed at 1.
          m_TuningControl.AddParameterLink3(
              glowBase + ".GlowColor.r", glowBase + ".GlowColor.g", glowBase + ".GlowColor.b",
              [material](float r, float g, float b) {
                SetMaterialAmbientTechniqueVector(material, "GlowColor", r, g, b, 1.0f);
              },
              owner);
        }
        // The tuning names differ from the effect variables: BumpSpecularPow feeds SpecularPower.
        m_TuningControl.AddParameterLink(
            base + ".BumpSpecularPow",
            [material](float v) { SetMaterialTechniqueFloat(material, "SpecularPower", v); }, owner);
        m_TuningControl.AddParameterLink(
            base + ".BumpSpecularLevel",
            [material](float v) { SetMaterialTechniqueFloat(material, "SpecularLevel", v); }, owner);
        m_TuningControl.AddParameterLink(
            base + ".BumpDiffuseLevel",
            [material](float v) { SetMaterialTechniqueFloat(material, "DiffuseLevel", v); }, owner);
      }
    }
  }
}

// Turning off snapshots each material's slots, template and lighting values, then falls back to
// "Basic.*". Turning on restores each snapshot.
bool CFrostmereApp::ToggleShaderMaterials() {
  m_bShader20 = !m_bShader20;
  // The snapshot map is emptied whenever the flag turns off, so every switch-off takes a fresh
  // snapshot of the current state.
  if (!m_bShader20) m_SavedMaterials.clear();
  // Without a scene only the flag changes; the result is true in every case.
  if (!m_pMainScene) return true;
  std::vector<Material *> materials;
  for (const auto &entry : m_pMainScene->GetObjects()) {
    // Materials are gathered per mesh part, so a shared material appears more than once in the
    // list.
    if (!entry.second || entry.second->GetType() != Object::TYPE_GEOMETRY) continue;
    GeomObject *object = static_cast<GeomObject *>(entry.second);
    for (unsigned i = 0; i < object->GetPartCount(); ++i)
      if (Mesh *mesh = object->GetMesh(i))
        if (Material *material = mesh->GetMaterial()) materials.push_back(material);
  }
  for (Material *material : materials) {
    if (m_bShader20) {
      // Materials that were never saved (made after the first toggle) are
      // left as they are.
      auto it = m_SavedMaterials.find(material);
      if (it == m_SavedMaterials.end()) continue;
      const TSavedMaterialState &saved = it->second;
      // Presence is restored slot by slot, in kSavedSlots order.
      for (int k = 0; k < 4; ++k) material->SetMapPresent(kSavedSlots[k], saved.present[k]);
      material->SetEffectNameTemplate(saved.effectTemplate);
      SetMaterialTechniqueFloat(material, "SpecularPower", saved.specularPower);
      SetMaterialTechniqueFloat(material, "SpecularLevel", saved.specularLevel);
      SetMaterialTechniqueFloat(material, "DiffuseLevel", saved.diffuseLevel);
      SetMaterialTechniqueFloat(material, "FresnelPower", saved.fresnelPower);
      // The ambient Fresnel value is written only when the material has an ambient technique.
      if (material->GetAmbientTechnique())
        SetMaterialAmbientTechniqueFloat(material, "FresnelPower", saved.fresnelPower);
    } else {
      // The find check matters for shared materials. A second snapshot would record the slots this
      // branch has just cleared on the first visit.
      if (m_SavedMaterials.find(material) == m_SavedMaterials.end()) {
        TSavedMaterialState saved;
        for (int k = 0; k < 4; ++k) saved.present[k] = material->IsMapPresent(kSavedSlots[k]);
        saved.effectTemplate = material->GetEffectNameTemplate();
        Technique *technique = material->GetTechnique();
        // Variables the effect lacks are saved as 0. On restore, SetTechniqueVector skips them, so
        // they stay unchanged.
        saved.specularPower = FirstComponent(technique, "SpecularPower");
        saved.specularLevel = FirstComponent(technique, "SpecularLevel");
        saved.diffuseLevel = FirstComponent(technique, "DiffuseLevel");
        saved.fresnelPower = FirstComponent(technique, "FresnelPower");
        m_SavedMaterials[material] = saved;
      }
      // All four saved slots are dropped before the plain template is chosen.
      for (int slot : kSavedSlots) material->SetMapPresent(slot, false);
      material->SetEffectNameTemplate("Basic.*");
    }
  }
  return true;
}

void CFrostmereApp::InitEnvSpecMaterials() {
  std::vector<Material *> work;
  for (int index = 0; index < m_pMainScene->GetMaterialCount(); ++index) {
    Material *material = m_pMainScene->GetMaterialByIndex(index);
    if (!material) continue;
    const std::string name = material->GetName();
    for (const char *group : kEnvSpecGroups)
      if (name.rfind(group, 0) == 0) {
        work.push_back(material);
        // The set keeps a material once per group even if the scene lists it again.
        m_EnvSpecGroups[group].insert(material);
      }
  }
  for (Material *material : work) {
    // With environment-specular off, the bump and environment-alpha maps are dropped and no cubes
    // are assigned.
    if (m_bEnvSpecularOff) {
      material->SetMapPresent(MaterialEffect::SlotBump, false);
      material->SetMapPresent(MaterialEffect::SlotEnvironmentAlpha, false);
      continue;
    }
    SetEnvironmentCube(material, m_pEnvironmentTexture, MaterialEffect::SlotEnvironment);
    SetEnvironmentCube(material, m_pSpecularTexture, MaterialEffect::SlotSpecular);
    // Disabled env-bump keeps both cubes and drops only the bump map.
    if (m_bDisableEnvBump) material->SetMapPresent(MaterialEffect::SlotBump, false);
  }
  if (!m_bEnvSpecularOff) {
    const TuningControl::CLinkOwner *owner = m_pSceneLinks.get();
    for (const auto &group : m_EnvSpecGroups) {
      // The group name is copied into each lambda; the callbacks outlive this loop.
      const std::string name = group.first;
      m_TuningControl.AddParameterLink(
          "EnvSpecMaterials." + name + ".EnvironmentFactor",
          [this, name](float v) { SetEnvSpecGroupVariable(v, "EnvironmentFactor", name); }, owner);
      m_TuningControl.AddParameterLink(
          "EnvSpecMaterials." + name + ".SpecularFactor",
          [this, name](float v) { SetEnvSpecGroupVariable(v, "SpecularFactor", name); }, owner);
    }
  }

  // Scene tuning values of glass objects fold into one LampGlass key:
  // "Scene.Lamp_glass_3.MinReflect" becomes "LampGlass.MinReflect".
  m_TuningControl.AddNameAlias("Scene\\..+glass_\\d+\\.(.+)", "LampGlass.\\1");
  // Defaults: Fresnel power 3, minimum reflection 0.5, reflection factor 0.9.
  m_TuningControl.GetValue("LampGlass.FresnelPow", 3.0f);
  m_TuningControl.GetValue("LampGlass.MinReflect", 0.5f);
  m_TuningControl.GetValue("LampGlass.ReflectFactor", 0.9f);

  for (const char *glassName : kLampGlassMaterials) {
    Material *glass = m_pMainScene->GetMaterial(glassName);
    if (!glass) continue;
    SetEnvironmentCube(glass, m_pEnvironmentTexture, MaterialEffect::SlotEnvironment);
    glass->SetEffectNameTemplate("Glass2\\.0");
    m_LampGlassMaterials.push_back(glass);
    for (const auto &entry : m_pMainScene->GetObjects()) {
      if (!entry.second || entry.second->GetType() != Object::TYPE_GEOMETRY) continue;
      GeomObject *object = static_cast<GeomObject *>(entry.second);
      bool uses = false;
      for (unsigned i = 0; i < object->GetPartCount(); ++i) {
        Mesh *mesh = object->GetMesh(i);
        if (!mesh || mesh->GetMaterial() != glass) continue;
        // Parts using the glass are pinned to the last draw group and marked transparent, so they
        // are drawn after the opaque geometry.
        auto *part = static_cast<GeomObjectPart *>(object->GetPart(i));
        part->PinToLastGroup();
        part->SetTransparent();
        uses = true;
      }
      if (!uses) continue;
      m_LampGlassObjects.push_back(object);
      // The object is hidden from ordinary drawing; RenderLampGlass draws it separately.
      object->SetVisible(false, true);
    }
  }
}

void CFrostmereApp::SetEnvSpecGroupVariable(float value, const std::string &name, const std::string &group) {
  // With std::map, an unknown group name adds an empty group and changes nothing.
  for (Material *material : m_EnvSpecGroups[group]) {
    if (material->IsChanged()) material->UpdateEffect();
    Technique *technique = material->GetTechnique();
    if (!technique || !technique->FindVariable(name)) continue;
    if (m_bDisableEnvBump) {
      // Clamps the value to 0..1 and scales it to a rounded byte: 0.5 gives 0.5*255+0.5 = 128.
      const DWORD c = value >= 1.0f ? 255 : value <= 0.0f ? 0 : static_cast<DWORD>(value * 255.0f + 0.5f);
      TEffectVariablePtr variable = technique->GetVariable(name);
      const TypedValue type = variable->GetType();
      // Only DWORD or undefined variables take the packed value; any other type is logged and
      // skipped.
      if (type != TVDWORD && type != TVUndefined) {
        LogPrintf(GlobalLog, "Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(),
                  material->GetMaterialEffect().GetEffect().GetName().c_str());
        continue;
      }
      // The byte is repeated in all four channels: 128 becomes 0x80808080.
      variable->SetDWORD(c << 24 | c << 16 | c << 8 | c);
    } else {
      // With env-bump on, the value fills all four vector components.
      technique->SetVector(name, D3DXVECTOR4(value, value, value, value));
    }
  }
}

void CFrostmereApp::RenderLampGlass(const std::vector<GeomObject *> &objects) {
  for (GeomObject *object : objects) {
    // Each object is made visible only while its parts are drawn, then its earlier visibility is
    // restored, so ordinary passes keep skipping it.
    const bool visible = object->IsVisible();
    object->SetVisible(true, true);
    for (unsigned i = 0; i < object->GetPartCount(); ++i) object->DrawMesh(m_pd3dDevice, i);
    object->SetVisible(visible, true);
  }
}
