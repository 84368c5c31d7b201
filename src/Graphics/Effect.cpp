// Passes, techniques and effects.
#include "Engine/Graphics/Effect.h"

#include <tinyxml.h>

#include <cstdio>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/EffectFileParser.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/XmlText.h"

namespace {

// Private variable for a pass entry that was given no shared one. It carries its role as a name
// and an empty effect name, so every entry holds a non-null variable and Apply can dereference it
// without checks.
TEffectVariablePtr LocalVariable(const char *name) { return std::make_shared<EffectVariable>(name, ""); }

// Valid stages are 0 to kStageCount - 1. An out-of-range stage is logged and rejected, and the
// caller then stores no entry.
bool StageInRange(DWORD stage, const char *what) {
  if (stage < EffectPass::kStageCount) return true;
  LogPrintf(GlobalLog, "Error: %s stage %u out of range\n", what, (unsigned)stage);
  return false;
}

// Uploads each entry's current variable value to consecutive float4 registers starting at
// firstRegister. Float4 uses one register, Matrix four, MatrixArray four per matrix, and the
// vector array kinds one per vector. Entries of other kinds, or with no data or a count of zero,
// are skipped.
void SendConstants(IDirect3DDevice9 *device, const std::vector<EffectPass::TShaderConstantEntry> &entries,
                   bool pixel) {
  for (const auto &entry : entries) {
    const EffectVariable &v = *entry.variable;
    const float *data = nullptr;
    UINT registers = 0;
    float colour[4];
    switch (entry.kind) {
      case Float4:
        if (v.GetType() == TVDWORD) {
          // A DWORD (a colour or byte factors, as the fixed-function states
          // take them) reaches a shader as its four bytes over 255, ARGB as
          // (r, g, b, a).
          const DWORD d = *v.GetDWORD();
          // For example, 0x80FF0000 uploads as (1, 0, 0, 128/255 ≈ 0.502).
          colour[0] = static_cast<float>((d >> 16) & 0xFF) / 255.0f;
          colour[1] = static_cast<float>((d >> 8) & 0xFF) / 255.0f;
          colour[2] = static_cast<float>(d & 0xFF) / 255.0f;
          colour[3] = static_cast<float>(d >> 24) / 255.0f;
          data = colour;
        } else {
          data = (const float *)v.GetVector();
        }
        registers = 1;
        break;
      case Matrix:
        data = (const float *)v.GetMatrix();
        registers = 4;
        break;
      case MatrixArray:
        data = (const float *)v.GetMatrixArray();
        registers = 4 * v.GetMatrixArrayCount();
        break;
      case MatrixArray4x3:
      case Float4Array:
        data = (const float *)v.GetVectorArray();
        registers = v.GetVectorArrayCount();
        break;
      default:
        break;
    }
    if (!data || !registers) continue;
    if (pixel)
      device->SetPixelShaderConstantF(entry.firstRegister, data, registers);
    else
      device->SetVertexShaderConstantF(entry.firstRegister, data, registers);
  }
}

// Returns the first variant that has no match variable or whose match variable holds matchValue,
// or null if none does. Insertion order sets priority, and a variant without a match variable
// always matches, so variants added after it are never chosen.
template <class TEntry>
const TEntry *ChooseVariant(const std::vector<TEntry> &variants) {
  for (const TEntry &v : variants)
    if (!v.matchVariable || *v.matchVariable->GetDWORD() == v.matchValue) return &v;
  return nullptr;
}

// Replaces a pass entry's variable with the technique's variable of the same name, so values set
// on the technique reach the pass. Names that are not found, or whose entry holds no variable,
// keep their own.
template <class TEntry>
void Rebind(TEntry &entry, const Technique::TVariables &variables) {
  if (!entry.variable) return;
  auto it = variables.find(entry.variable->GetName());
  if (it != variables.end() && it->second.variable) entry.variable = it->second.variable;
}

// Same rebinding for the variable that selects a shader variant.
template <class TEntry>
void RebindMatch(TEntry &entry, const Technique::TVariables &variables) {
  if (!entry.matchVariable) return;
  auto it = variables.find(entry.matchVariable->GetName());
  if (it != variables.end() && it->second.variable) entry.matchVariable = it->second.variable;
}

}  // namespace

// ---------------------------------------------------------------------------
// EffectPass

EffectPass::EffectPass() { Clear(); }

// Resets all entry lists and every requirement flag; the constructor relies on this for its
// initial state.
void EffectPass::Clear() {
  m_TextureStageStates.clear();
  m_SamplerStates.clear();
  m_RenderStates.clear();
  m_Textures.clear();
  m_Transforms.clear();
  m_PixelShaders.clear();
  m_VertexShaders.clear();
  m_PixelShaderConstants.clear();
  m_VertexShaderConstants.clear();
  for (bool &r : m_Requirements) r = false;
}

// With no variable given, the fixed value is stored in a private variable. Otherwise the shared
// variable is read at every Apply, so later changes to it take effect. Returns false and stores
// nothing for an out-of-range stage.
bool EffectPass::MakeLocalTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value,
                                            const TEffectVariablePtr &variable) {
  if (!StageInRange(stage, "texture stage state")) return false;
  TEffectVariablePtr v = variable;
  if (!v) {
    v = LocalVariable("LocalTextureStageState");
    v->SetDWORD(value);
  }
  m_TextureStageStates.push_back({stage, (DWORD)state, v});
  return true;
}

// Same scheme as texture stage states, with sampler indices checked against the same limit.
bool EffectPass::MakeLocalSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE state, DWORD value,
                                       const TEffectVariablePtr &variable) {
  if (!StageInRange(sampler, "sampler state")) return false;
  TEffectVariablePtr v = variable;
  if (!v) {
    v = LocalVariable("LocalSamplerState");
    v->SetDWORD(value);
  }
  m_SamplerStates.push_back({sampler, (DWORD)state, v});
  return true;
}

// Render states have no stage, so there is no range check and the call cannot fail.
void EffectPass::MakeLocalRenderState(D3DRENDERSTATETYPE state, DWORD value,
                                      const TEffectVariablePtr &variable) {
  TEffectVariablePtr v = variable;
  if (!v) {
    v = LocalVariable("LocalRenderState");
    v->SetDWORD(value);
  }
  m_RenderStates.push_back({state, v});
}

// Without a variable the stage gets a null texture, so Apply unbinds it.
bool EffectPass::MakeLocalTexture(DWORD stage, const TEffectVariablePtr &variable) {
  if (!StageInRange(stage, "texture")) return false;
  TEffectVariablePtr v = variable;
  if (!v) {
    v = LocalVariable("LocalTexture");
    v->SetTexture(nullptr);
  }
  m_Textures.push_back({stage, v});
  return true;
}

// Appends the transform with the given variable or a fresh local one.
void EffectPass::MakeLocalTransformationVariable(D3DTRANSFORMSTATETYPE state,
                                                 const TEffectVariablePtr &variable) {
  m_Transforms.push_back({state, variable ? variable : LocalVariable("LocalTransformationVariable")});
}

// Stores a copy of source, so later changes to source are not seen unless BindVariables swaps the
// copy for the technique's variable of the same name.
void EffectPass::MakeLocalPixelShaderConstant(DWORD firstRegister, DWORD kind, const EffectVariable &source) {
  m_PixelShaderConstants.push_back({firstRegister, kind, std::make_shared<EffectVariable>(source), 0});
}

void EffectPass::MakeLocalVertexShaderConstant(DWORD firstRegister, DWORD kind,
                                               const EffectVariable &source) {
  m_VertexShaderConstants.push_back({firstRegister, kind, std::make_shared<EffectVariable>(source), 0});
}

// The count is stored in the entry, but SendConstants takes register counts from the variable
// itself.
void EffectPass::AddPixelShaderConstant(DWORD firstRegister, DWORD kind, DWORD count,
                                        const TEffectVariablePtr &variable) {
  m_PixelShaderConstants.push_back(
      {firstRegister, kind, variable ? variable : LocalVariable("LocalPixelShaderConstant"), count});
}

void EffectPass::AddVertexShaderConstant(DWORD firstRegister, DWORD kind, DWORD count,
                                         const TEffectVariablePtr &variable) {
  m_VertexShaderConstants.push_back(
      {firstRegister, kind, variable ? variable : LocalVariable("LocalVertexShaderConstant"), count});
}

void EffectPass::AddPixelShader(IDirect3DPixelShader9 *shader, DWORD matchValue,
                                const TEffectVariablePtr &matchVariable) {
  m_PixelShaders.push_back({matchValue, matchVariable, CComRef<IDirect3DPixelShader9>(shader)});
}

void EffectPass::AddVertexShader(IDirect3DVertexShader9 *shader, IDirect3DVertexDeclaration9 *declaration,
                                 DWORD matchValue, const TEffectVariablePtr &matchVariable) {
  m_VertexShaders.push_back({matchValue, matchVariable, CComRef<IDirect3DVertexShader9>(shader),
                             CComRef<IDirect3DVertexDeclaration9>(declaration)});
}

// Sets the requirement flag for each listed semantic; names are compared exactly.
void EffectPass::SetStreamSemantics(const std::vector<std::string> &semantics) {
  static const char *const names[RequirementCount] = {"Position", "Normal", "TexCoord", "Tangent",
                                                      "Binormal"};
  for (const std::string &s : semantics) {
    int index = 0;
    for (int i = 0; i < RequirementCount; ++i)
      if (s == names[i]) index = i;
    m_Requirements[index] = true;
  }
}

// Applies render states, then stage and sampler states and textures, then the transforms, then the
// shader variants and their constants, and finally adjusts the clip plane. Does nothing when there
// is no device.
void EffectPass::Apply() const {
  CDeviceStateManager *manager = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = manager->GetDevice();
  if (!device) return;

  for (const auto &e : m_RenderStates) manager->SetRenderState(e.state, *e.variable->GetDWORD());

  // Tracks the highest stage any state or texture touched; -1 means none was touched.
  int highest = -1;
  for (const auto &e : m_TextureStageStates) {
    manager->SetTextureStageState(e.stage, (D3DTEXTURESTAGESTATETYPE)e.state, *e.variable->GetDWORD());
    if ((int)e.stage > highest) highest = (int)e.stage;
  }
  for (const auto &e : m_SamplerStates) {
    manager->SetSamplerState(e.stage, (D3DSAMPLERSTATETYPE)e.state, *e.variable->GetDWORD());
    if ((int)e.stage > highest) highest = (int)e.stage;
  }
  for (const auto &e : m_Textures) {
    device->SetTexture(e.stage, e.variable->GetTexture());
    if ((int)e.stage > highest) highest = (int)e.stage;
  }
  // Ends the fixed-function stage chain just after the last used stage. For example, textures at
  // stages 0 and 1 give highest = 1, so stage 2 is disabled and unbound. With no entries at all,
  // stage 0 is disabled. Nothing is disabled when stage 7 was used.
  if (highest < 7) {
    DWORD stage = (DWORD)(highest + 1);
    manager->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    manager->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(stage, nullptr);
  }

  for (const auto &e : m_Transforms) manager->SetTransform(e.state, e.variable->GetMatrix());

  // With no matching variant the pixel shader is set to null. Constants are uploaded only when a
  // shader is chosen.
  const TPixelShaderEntry *pixel = ChooseVariant(m_PixelShaders);
  if (!pixel) {
    device->SetPixelShader(nullptr);
  } else {
    SendConstants(device, m_PixelShaderConstants, true);
    device->SetPixelShader(pixel->shader.Get());
  }

  // With no matching variant, the current vertex shader and declaration are left as they are. With
  // one, every stage i reads texture coordinate set i with texture transforms turned off.
  const TVertexShaderEntry *vertex = ChooseVariant(m_VertexShaders);
  if (vertex) {
    SendConstants(device, m_VertexShaderConstants, false);
    for (DWORD i = 0; i < kStageCount; ++i) {
      manager->SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, i);
      manager->SetTextureStageState(i, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    device->SetVertexShader(vertex->shader.Get());
    device->SetVertexDeclaration(vertex->declaration.Get());
  }

  // Only when a clip plane is enabled: a vertex shader needs the plane in clip space, while
  // fixed-function processing takes it in world space.
  if (manager->IsClipPlaneEnabled()) {
    if (vertex)
      manager->UseClipSpaceClipPlane();
    else
      manager->UseWorldSpaceClipPlane();
  }
}

// Points every entry of every list at the technique's variable of the same name; Technique::Assign
// calls this after copying its variables.
void EffectPass::BindVariables(const std::unordered_map<std::string, VariableEntry> &variables) {
  for (auto &e : m_TextureStageStates) Rebind(e, variables);
  for (auto &e : m_SamplerStates) Rebind(e, variables);
  for (auto &e : m_RenderStates) Rebind(e, variables);
  for (auto &e : m_Textures) Rebind(e, variables);
  for (auto &e : m_Transforms) Rebind(e, variables);
  for (auto &e : m_PixelShaderConstants) Rebind(e, variables);
  for (auto &e : m_VertexShaderConstants) Rebind(e, variables);
  for (auto &e : m_PixelShaders) RebindMatch(e, variables);
  for (auto &e : m_VertexShaders) RebindMatch(e, variables);
}

// ---------------------------------------------------------------------------
// Technique

Technique::Technique() {}

Technique::Technique(const Technique &source) { Assign(source); }

Technique::~Technique() {}

// Copying m_Passes leaves the passes sharing variable pointers with source. This method gives each
// variable its own copy and rebinds the passes to the copies, so setting a value on the copy does
// not change source. m_LinkOwner is not copied.
Technique &Technique::Assign(const Technique &source) {
  if (&source == this) return *this;
  m_Passes = source.m_Passes;
  m_sName = source.m_sName;
  m_sEffectName = source.m_sEffectName;
  m_PassCallback = source.m_PassCallback;
  m_DeclaredVariables = source.m_DeclaredVariables;
  m_Variables.clear();
  for (const auto &item : source.m_Variables) {
    VariableEntry &entry = m_Variables[item.first];
    if (item.second.variable) entry.variable = std::make_shared<EffectVariable>(*item.second.variable);
    for (int i = 0; i < 4; ++i) entry.tuningNames[i] = item.second.tuningNames[i];
  }
  for (EffectPass &pass : m_Passes) pass.BindVariables(m_Variables);
  return *this;
}

// Keeps the effect name and the pass callback.
void Technique::Clear() {
  m_sName.clear();
  m_Passes.clear();
  m_Variables.clear();
  m_DeclaredVariables.clear();
}

// Stamps the name on every existing variable; variables created later receive it from
// m_sEffectName.
void Technique::SetEffectName(const std::string &name) {
  m_sEffectName = name;
  for (auto &item : m_Variables)
    if (item.second.variable) item.second.variable->SetEffectName(name);
}

// The returned reference points into m_Passes, and a later AddPass that grows the vector
// invalidates it.
EffectPass &Technique::AddPass(const EffectPass &pass) {
  m_Passes.push_back(pass);
  return m_Passes.back();
}

// The callback runs before the pass even when the index is out of range, in which case nothing
// else is applied.
void Technique::ApplyPass(int index) {
  if (m_PassCallback) m_PassCallback(*this);
  if (index >= 0 && index < (int)m_Passes.size()) m_Passes[index].Apply();
}

// The first declaration of a name creates its variable and records the tuning names x to w. Later
// declarations only add the pass index and ignore the new tuning names. m_DeclaredVariables is
// what HasVariable and IsVariableUsedInPass consult.
void Technique::DeclareVariable(const std::string &name, int passIndex, const std::string &x,
                                const std::string &y, const std::string &z, const std::string &w) {
  auto it = m_Variables.find(name);
  if (it == m_Variables.end()) {
    VariableEntry &entry = m_Variables[name];
    entry.variable = std::make_shared<EffectVariable>(name, m_sEffectName);
    entry.tuningNames[0] = x;
    entry.tuningNames[1] = y;
    entry.tuningNames[2] = z;
    entry.tuningNames[3] = w;
  }
  m_DeclaredVariables[name].insert((unsigned)passIndex);
}

// Creates the variable on demand but does not declare it, so HasVariable stays false for a name
// that was only fetched here.
TEffectVariablePtr Technique::GetVariable(const std::string &name) {
  VariableEntry &entry = m_Variables[name];
  if (!entry.variable) entry.variable = std::make_shared<EffectVariable>(name, m_sEffectName);
  return entry.variable;
}

const VariableEntry *Technique::FindVariable(const std::string &name) const {
  auto it = m_Variables.find(name);
  return it == m_Variables.end() ? nullptr : &it->second;
}

bool Technique::HasVariable(const std::string &name) const { return m_DeclaredVariables.count(name) != 0; }

bool Technique::IsVariableUsedInPass(int passIndex, const std::string &name) const {
  auto it = m_DeclaredVariables.find(name);
  return it != m_DeclaredVariables.end() && it->second.count((unsigned)passIndex) != 0;
}

// Logs an error for an unknown name, and the setters below then do nothing.
EffectVariable *Technique::FindForSet(const std::string &name) {
  auto it = m_Variables.find(name);
  if (it == m_Variables.end() || !it->second.variable) {
    LogPrintf(GlobalLog, "Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(),
              m_sEffectName.c_str());
    return nullptr;
  }
  return it->second.variable.get();
}

void Technique::SetDWORD(const std::string &name, DWORD value) {
  if (EffectVariable *v = FindForSet(name)) v->SetDWORD(value);
}
void Technique::SetVector(const std::string &name, const D3DXVECTOR4 &value) {
  if (EffectVariable *v = FindForSet(name)) v->SetVector(value);
}
void Technique::SetMatrix(const std::string &name, const D3DXMATRIX &value) {
  if (EffectVariable *v = FindForSet(name)) v->SetMatrix(value);
}
void Technique::SetTexture(const std::string &name, IDirect3DBaseTexture9 *texture) {
  if (EffectVariable *v = FindForSet(name)) v->SetTexture(texture);
}
void Technique::SetMatrixArray(const std::string &name, const D3DXMATRIX *data, DWORD count) {
  if (EffectVariable *v = FindForSet(name)) v->SetMatrixArray(data, count);
}
void Technique::SetVectorArray(const std::string &name, const D3DXVECTOR4 *data, DWORD count) {
  if (EffectVariable *v = FindForSet(name)) v->SetVectorArray(data, count);
}

bool Technique::RequiresTangents() const {
  for (const EffectPass &pass : m_Passes)
    if (pass.RequiresTangents()) return true;
  return false;
}

// Ignores undeclared names. Replaces one component (0 to 3) and keeps the others; for example,
// component 2 set to 0.5 turns (1, 1, 1, 1) into (1, 1, 0.5, 1).
void Technique::OnTuningValue(const std::string &name, int component, float value) {
  if (!HasVariable(name)) return;
  TEffectVariablePtr v = GetVariable(name);
  D3DXVECTOR4 vector = *v->GetVector();
  ((float *)&vector)[component] = value;
  v->SetVector(vector);
}

// Adds one link per non-empty tuning name under the key prefix + name; for example, prefix
// "Water." with tuning name "Speed" gives "Water.Speed". Each handler holds this, so calls through
// a link act on this object.
void Technique::RegisterTuningValues(TuningControl &tuningControl, const std::string &prefix) {
  // Collect first: a handler runs at once and must not see the map change.
  std::vector<std::pair<std::string, int>> links;
  std::vector<std::string> keys;
  for (const auto &item : m_Variables)
    for (int i = 0; i < 4; ++i)
      if (!item.second.tuningNames[i].empty()) {
        links.emplace_back(item.first, i);
        keys.push_back(prefix + item.second.tuningNames[i]);
      }
  for (size_t k = 0; k < links.size(); ++k) {
    std::string name = links[k].first;
    int component = links[k].second;
    tuningControl.AddParameterLink(
        keys[k], [this, name, component](float value) { OnTuningValue(name, component, value); },
        &m_LinkOwner);
  }
}

void Technique::PrintVariables() const {
  LogPrintf(GlobalLog, "Variables========================= \n");
  for (const auto &item : m_Variables) {
    LogPrintf(GlobalLog, ">>> %s >>>", item.first.c_str());
    if (item.second.variable) item.second.variable->Print();
    LogPrintf(GlobalLog, "\n");
  }
  LogPrintf(GlobalLog, "================================== \n");
}

// ---------------------------------------------------------------------------
// Effect

Effect::Effect() {}

// Returns false when the text has no Lua blocks, leaving the name and techniques untouched even
// though the meta text was replaced. Otherwise it drops the compiled content and marks the effect
// as meta. It then reads Name and Condition from the raw source before any Lua runs; Compile must
// follow.
bool Effect::Load(const char *text, size_t length) {
  m_MetaText.SetSourceText(text, length);
  m_MetaText.SetText();
  if (!m_MetaText.HasLuaBlocks()) return false;
  m_sName.clear();
  m_Techniques.clear();
  m_ConditionTextures.clear();
  m_bIsMetaEffect = true;
  ReadHeaderBlock("Name");
  ReadHeaderBlock("Condition");
  return true;
}

// Handles only the first single-line occurrence of the block; for example, "<Name>Water</Name>"
// sets m_sName to "Water".
void Effect::ReadHeaderBlock(const std::string &block) {
  const std::string &source = m_MetaText.GetSourceText();
  const std::string open = "<" + block + ">";
  const std::string close = "</" + block + ">";
  int found = 0;
  size_t pos = 0;
  while (found < 2) {
    size_t start = source.find(open, pos);
    if (start == std::string::npos) break;
    size_t inner = start + open.size();
    size_t lineEnd = source.find_first_of("\r\n", inner);
    size_t end = source.find(close, inner);
    if (end == std::string::npos) break;
    // An open tag whose closing tag lies on a later line is skipped, and the search resumes one
    // character after it.
    if (lineEnd != std::string::npos && lineEnd < end) {
      pos = start + 1;
      continue;
    }
    pos = end + close.size();
    ++found;
    // A second occurrence stops the scan; only a duplicate Condition block is logged.
    if (found == 2) {
      if (block == "Condition")
        LogPrintf(GlobalLog, "Error: second %s block in meta effect \n", block.c_str());
      break;
    }
    TiXmlDocument document;
    // Parses the text from the open tag through the close tag as a standalone XML document.
    ParseXmlText(document, source.data() + start, pos - start);
    TiXmlElement *element = document.FirstChildElement();
    if (block == "Name") {
      m_sName.clear();
      if (element) {
        TiXmlNode *child = element->FirstChild();
        if (child && child->ToText()) m_sName = child->Value();
      }
    } else if (block == "Condition") {
      if (element) {
        EffectFileParser parser;
        parser.SetEffect(this);
        parser.ParseCondition(element);
      }
    } else {
      LogPrintf(GlobalLog, "Error: unknown block name '%s' in meta effect \n", block.c_str());
    }
  }
}

// Parses the evaluated meta text, replacing the techniques and condition textures. The effect is
// marked compiled even when the parser left messages.
void Effect::Compile() {
  m_ConditionTextures.clear();
  m_Techniques.clear();
  EffectFileParser parser;
  const std::string &text = m_MetaText.GetResultText();
  parser.ParseText(text.c_str(), text.size(), this);
  if (!parser.messages.empty()) {
    LogPrintf(GlobalLog, "Messages on load meta effect %s:\n", m_sName.c_str());
    for (const std::string &message : parser.messages) LogPrintf(GlobalLog, "%s\n", message.c_str());
  }
  m_bCompiled = true;
}

// The stored copy receives this effect's name. A later add may invalidate the returned reference.
Technique &Effect::AddTechnique(const Technique &technique) {
  m_Techniques.push_back(technique);
  m_Techniques.back().SetEffectName(m_sName);
  return m_Techniques.back();
}

void Effect::AddConditionTexture(const std::string &slotName, const char *type) {
  m_ConditionTextures.push_back({slotName, type ? type : ""});
}

// Returns the first technique whose passes all validate. A technique with no passes is accepted at
// once, even without a device; with no device, every other technique is skipped. Each pass is
// applied between PushStates and PopStates so the device state is restored, and one failed
// ValidateDevice rejects the technique.
Technique &Effect::SelectTechnique() {
  CDeviceStateManager *manager = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = manager->GetDevice();
  for (Technique &technique : m_Techniques) {
    if (technique.GetPassCount() == 0) return technique;
    if (!device) continue;
    bool valid = true;
    for (int i = 0; i < technique.GetPassCount() && valid; ++i) {
      manager->PushStates();
      if (technique.GetPassCallback()) technique.GetPassCallback()(technique);
      technique.GetPass(i).Apply();
      DWORD passes = 0;
      HRESULT hr = device->ValidateDevice(&passes);
      manager->PopStates();
      if (FAILED(hr)) valid = false;
    }
    if (valid) return technique;
  }
  LogPrintf(GlobalLog, "Error: Can't find valid technique in effect %s\n", m_sName.c_str());
  // Fallback for when nothing validates: a function-local static, so every failure returns the
  // same shared object.
  static Technique empty;
  return empty;
}

// Reads the whole file in 4 KB chunks and parses it directly, without meta-text evaluation.
// Returns false when the file cannot be opened, and otherwise the parser's result.
bool Effect::LoadFile(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  EffectFileParser parser;
  return parser.ParseText(text.data(), text.size(), this);
}

// True when the counts are equal and every condition slot name appears in names, in any order.
bool Effect::MatchesConditionTextures(const std::vector<std::string> &names) const {
  if (names.size() != m_ConditionTextures.size()) return false;
  for (const TConditionTexture &c : m_ConditionTextures) {
    bool found = false;
    for (const std::string &n : names) found = found || n == c.slotName;
    if (!found) return false;
  }
  return true;
}

// Appends to out without clearing it.
void Effect::GetConditionTextures(std::vector<std::string> &out) const {
  for (const TConditionTexture &c : m_ConditionTextures) out.push_back(c.slotName);
}

// Does nothing for a null or non-meta effect. When the meta text is out of date, it drops the
// compiled content and re-evaluates using values, or an empty set when values is null. It logs if
// Update returns any accessed variables. Then it compiles if the effect is not already compiled.
void MakeMetaEffectWithoutStaticVariables(Effect *effect, const TLuaVariableValues *values) {
  if (!effect || !effect->IsMetaEffect()) return;
  if (!effect->GetMetaText().IsUpToDate()) {
    effect->ClearCompiled();
    TLuaVariableValues empty;
    const TLuaAccessedVariables &missing = effect->GetMetaText().Update(values ? values : &empty);
    if (!missing.empty())
      LogPrintf(GlobalLog, "Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n");
  }
  if (!effect->IsCompiled()) effect->Compile();
}
