/*
 * Builds and drives a set of Leaves objects. A list file names groups in brackets, each followed
 * by object-name patterns; every matching geometry object is taken out of the scene and wrapped in
 * a Leaves, and each group's tuning keys are linked to its leaves. ApplyFog picks one vertex
 * shader slot per fog mode, assembling its file on first use and caching it, and hands the shaders
 * to every non-effect leaves. Render sorts by the distance keys and draws back to front. The
 * controller owns the leaves and the shader slots, and the leaves hold raw pointers into those
 * slots.
 */
#include "Engine/SceneEffects/LeavesController.h"

#include <d3dx9shader.h>

#include <algorithm>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/NamePattern.h"
#include "Engine/Utils/Storage.h"
#include "Engine/Utils/SystemUtils.h"

namespace {

// Indexed by slot. ApplyFog prefixes the lighting files with "Leaves" or "LeavesNoLighting", while
// the shadow entries are used as they stand.
const char *const kShaderFiles[LeavesController::SLOT_COUNT] = {"FogLinear.vsh",
                                                                "FogExp.vsh",
                                                                "FogExp2.vsh",
                                                                "LeavesProjShadowsFogLinear.vsh",
                                                                "LeavesProjShadowsFogExp.vsh",
                                                                "LeavesProjShadowsFogExp2.vsh"};

// Loads an assembly vertex shader from the main storage and creates it with a fixed vertex
// declaration. Both outputs are null unless it returns true, and the caller then holds one
// reference to each.
bool LoadShader(IDirect3DVertexShader9 **shader, IDirect3DVertexDeclaration9 **declaration,
                const std::string &fileName, const char *missingText, const char *createText) {
  *shader = nullptr;
  *declaration = nullptr;
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = states ? states->GetDevice() : nullptr;
  if (!device) return false;
  D3DCAPS9 caps;
  // Devices below vertex shader 1.1 fail here without a log line.
  if (FAILED(device->GetDeviceCaps(&caps)) || caps.VertexShaderVersion < D3DVS_VERSION(1, 1)) return false;

  Storage::CMainStorage *storage = GetMainStorage();
  Storage::IStorageFile *file = storage ? storage->Open(fileName) : nullptr;
  if (!file) {
    LogPrintf(GlobalLog, "%s", missingText);
    return false;
  }
  std::string text(file->GetSize(), '\0');
  // Trimmed to the bytes actually read, so a short read does not pass trailing zero bytes to the
  // assembler.
  text.resize(file->Read(text.data(), static_cast<unsigned int>(text.size())));
  storage->Close(file);

  LPD3DXBUFFER code = nullptr, errors = nullptr;
  HRESULT hr =
      D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, &errors);
  if (FAILED(hr) || !code) {
    std::string messages;
    if (errors)
      messages.assign(static_cast<const char *>(errors->GetBufferPointer()), errors->GetBufferSize());
    while (!messages.empty() && (messages.back() == '\0' || messages.back() == '\n')) messages.pop_back();
    LogPrintf(GlobalLog, "Error while initializing leafs. Failed to assemble shader from file '%s': %s.\n",
              fileName.c_str(), messages.c_str());
    if (errors) errors->Release();
    if (code) code->Release();
    return false;
  }
  if (errors) errors->Release();

  // Position and normal as three floats each, then two sets of two-float texture coordinates: 40
  // bytes per vertex in stream 0.
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
      {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
      D3DDECL_END()};
  // Its result is checked below through the pointer, together with the shader's.
  device->CreateVertexDeclaration(elements, declaration);
  hr = device->CreateVertexShader(static_cast<const DWORD *>(code->GetBufferPointer()), shader);
  code->Release();
  // On any failure both objects are released, so the function never returns with only one of them
  // set.
  if (FAILED(hr) || !*shader || !*declaration) {
    LogPrintf(GlobalLog, "%s", createText);
    if (*shader) (*shader)->Release();
    if (*declaration) (*declaration)->Release();
    *shader = nullptr;
    *declaration = nullptr;
    return false;
  }
  return true;
}

}  // namespace

bool LoadLeavesVertexShader(IDirect3DVertexShader9 **shader, IDirect3DVertexDeclaration9 **declaration,
                            const std::string &fileName) {
  return LoadShader(shader, declaration, fileName, "Error while initializing leafs. No file with shader.\n",
                    "Error while initializing leafs. Failed to create vertex shader.\n");
}

bool LoadLeavesShadowVertexShader(IDirect3DVertexShader9 **shader, IDirect3DVertexDeclaration9 **declaration,
                                  const std::string &fileName) {
  return LoadShader(
      shader, declaration, fileName,
      "Error while initializing leafs. No file with shader LeavesProjShadows.vsh.\n",
      "Error while initializing leafs. Failed to create vertex shader with projection shadows.\n");
}

// Parses the list into groups. A line starting with '[' opens a group named by what lies between
// its first and last characters, so "[Trees]" gives "Trees". Other non-empty lines are name
// patterns matched in full against the scene's geometry objects. A group that matched nothing is
// dropped, and lines before the first header fill an unnamed group.
std::vector<LeavesGroup> ParseLeavesList(Scene *scene, const std::vector<std::string> &lines) {
  std::vector<LeavesGroup> groups;
  LeavesGroup current;
  for (const std::string &line : lines) {
    if (line.empty()) continue;
    if (line[0] == '[') {
      // Headers shorter than three characters, such as "[]", are ignored, so the patterns after
      // them join the previous group.
      if (line.size() < 3) continue;
      // Pushed as a copy; a group that matched nothing is replaced without being kept.
      if (!current.m_Objects.empty()) groups.push_back(current);
      current = LeavesGroup();
      current.m_sName = line.substr(1, line.size() - 2);
      continue;
    }
    CNamePattern pattern;
    if (!pattern.Compile(line)) {
      LogPrintf(GlobalLog, "Error: bad object name pattern \"%s\" in the leaves list\n", line.c_str());
      continue;
    }
    // Without a scene, patterns are still compiled but match nothing.
    if (!scene) continue;
    for (const auto &[name, object] : scene->GetObjects())
      if (object && object->GetType() == Object::TYPE_GEOMETRY && pattern.FullMatch(name))
        current.m_Objects.push_back(static_cast<GeomObject *>(object));
  }
  if (!current.m_Objects.empty()) groups.push_back(current);
  return groups;
}

LeavesController::LeavesController(Scene *scene, TuningControl *tuning, const std::string &prefix,
                                   const std::string &listFile)
    : m_pTuning(tuning), m_sPrefix(prefix), m_pScene(scene) {
  // The list is loaded before tuning registration, which walks the groups it produced.
  LoadLeavesList(listFile);
  RegisterAllTuning();
}

// No list and no tuning: leaves come only from AddLeaves.
LeavesController::LeavesController(Scene *scene) : m_pScene(scene) {}

LeavesController::~LeavesController() {
  // Leaves hold raw pointers to the slot shaders, so they are cleared before the slots release
  // them.
  m_Leaves.clear();
  m_Groups.clear();
  ReleaseSlots();
}

void LeavesController::ReleaseSlots() {
  for (TSlot &slot : m_Slots) {
    if (slot.shader) slot.shader->Release();
    if (slot.declaration) slot.declaration->Release();
    // The reset also clears the failed flag, so the slot can be loaded again.
    slot = TSlot();
  }
}

void LeavesController::LoadLeavesList(const std::string &fileName) {
  std::vector<std::string> lines;
  LoadStringList(fileName, lines);
  m_Groups = ParseLeavesList(m_pScene, lines);
  for (const LeavesGroup &group : m_Groups)
    for (GeomObject *object : group.m_Objects) AddLeaves(object->GetName());
}

// Creates a Leaves for the named geometry object and returns it, or null when the object is absent
// or has no meshes.
Leaves *LeavesController::AddLeaves(const std::string &name) {
  GeomObject *object = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
  if (!object) {
    LogPrintf(GlobalLog, "Error while adding leaves. No object with name \"%s\"\n", name.c_str());
    return nullptr;
  }
  auto leaves = std::make_unique<Leaves>(this);
  if (object->GetNumMeshes() == 0) {
    LogPrintf(GlobalLog, "Error while initializing leaves. Leaves object contain 0 meshes. \n");
    LogPrintf(GlobalLog, "Error while adding leaves. Failed to init leaves based on object \"%s\"\n",
              name.c_str());
    return nullptr;
  }
  // The linear-fog slot may still be empty here; ApplyFog later installs the shaders for the
  // active fog mode.
  leaves->Attach(m_pScene, object, m_Slots[SLOT_LINEAR].shader, m_Slots[SLOT_LINEAR].declaration);
  // Taken out of the scene so that the scene no longer draws it; from here on the controller draws
  // it through its Leaves.
  m_pScene->RemoveObject(object);
  leaves->SetShadowVertexShader(m_Slots[SLOT_SHADOW + SLOT_LINEAR].shader);
  leaves->SetShadowVertexDeclaration(m_Slots[SLOT_SHADOW + SLOT_LINEAR].declaration);
  leaves->SetLighting(m_bLighting);
  leaves->SetUseEffect(m_bUseEffect);
  // The new leaves are shown on their first draw in view.
  leaves->RequestRefresh();
  m_Leaves.push_back(std::move(leaves));
  return m_Leaves.back().get();
}

// Links the group's tuning keys to one leaves. Keys are built from the prefix and the group name,
// so every leaves in a group is bound to the same values, except Ambient, which is keyed by the
// leaves name.
void LeavesController::RegisterTuning(const LeavesGroup &group, const std::string &leavesName) {
  Leaves *leaves = FindLeaves(leavesName);
  if (!m_pTuning || !leaves) return;
  TuningControl &tuning = *m_pTuning;
  const std::string base = m_sPrefix + "." + group.m_sName;
  // Registers a key with its fallback and returns the name, so registration and linking happen in
  // one expression.
  auto value = [&](const std::string &name, float fallback) {
    tuning.GetValue(name, fallback);
    return name;
  };
  auto link4 = [&](const std::string &suffix, const float(&defaults)[4],
                   void (Leaves::*setter)(const D3DXVECTOR4 &)) {
    const std::string key = base + suffix;
    tuning.AddParameterLink4(
        value(key + ".X", defaults[0]), value(key + ".Y", defaults[1]), value(key + ".Z", defaults[2]),
        value(key + ".W", defaults[3]),
        [leaves, setter](float x, float y, float z, float w) { (leaves->*setter)(D3DXVECTOR4(x, y, z, w)); },
        &m_Links);
  };
  tuning.AddParameterLink(
      value(base + ".WaveFrequency", 0.02f), [leaves](float v) { leaves->SetWaveFrequency(v); }, &m_Links);
  tuning.AddParameterLink(
      value(base + ".Wind.ChangeFrequency", 1.0f), [leaves](float v) { leaves->SetWindChangeFrequency(v); },
      &m_Links);
  tuning.AddParameterLink(
      value(base + ".Wind.MaxScale", 0.5f), [leaves](float v) { leaves->SetWindMaxScale(v); }, &m_Links);
  tuning.AddParameterLink(
      value(base + ".Wind.MinScale", 0.1f), [leaves](float v) { leaves->SetWindMinScale(v); }, &m_Links);
  tuning.AddParameterLink3(
      value(base + ".WaveDistort.X", 1.0f), value(base + ".WaveDistort.Y", 1.0f),
      value(base + ".WaveDistort.Z", 1.0f),
      [leaves](float x, float y, float z) { leaves->SetWaveDistort(x, y, z); }, &m_Links);
  link4(".WaveDirX", {-0.004f, 0.001f, 0.005f, 0.008f}, &Leaves::SetWaveDirX);
  link4(".WaveDirY", {0.004f, 0.001f, 0.005f, -0.002f}, &Leaves::SetWaveDirY);
  link4(".WaveSpeed", {0.3f, 0.3f, 0.3f, 0.3f}, &Leaves::SetWaveSpeed);
  link4(".LightingWaveScale", {0.1f, 0.1f, 0.1f, 0.1f}, &Leaves::SetLightingWaveScale);
  link4(".LightingScaleBias", {0.5f, 0.9f, 0.4f, 0.4f}, &Leaves::SetLightingScaleBias);
  const std::string ambient = "Ambient.Leaves." + leavesName;
  tuning.AddParameterLink3(
      value(ambient + ".R", 1.0f), value(ambient + ".G", 1.0f), value(ambient + ".B", 1.0f),
      [leaves](float r, float g, float b) { leaves->SetAmbient(D3DXVECTOR4(r, g, b, b)); }, &m_Links);
}

void LeavesController::RegisterAllTuning() {
  if (!m_pTuning) return;
  for (const LeavesGroup &group : m_Groups)
    for (GeomObject *object : group.m_Objects) RegisterTuning(group, object->GetName());
}

void LeavesController::FillSlot(int slot, const std::string &fileName, bool shadow) {
  TSlot &entry = m_Slots[slot];
  // A slot is loaded at most once: an existing shader or an earlier failure returns at once.
  if (entry.shader || entry.failed) return;
  const bool loaded = shadow ? LoadLeavesShadowVertexShader(&entry.shader, &entry.declaration, fileName)
                             : LoadLeavesVertexShader(&entry.shader, &entry.declaration, fileName);
  // A file that failed once fails again: it is not read at every frame.
  entry.failed = !loaded;
}

void LeavesController::ApplyFog(const TFogParams &fog) {
  m_Fog = fog;
  // D3DFOG_NONE and any other mode fall back to the linear slot.
  const int slot = fog.m_dwMode == D3DFOG_EXP    ? SLOT_EXP
                   : fog.m_dwMode == D3DFOG_EXP2 ? SLOT_EXP2
                                                 : SLOT_LINEAR;
  for (const std::unique_ptr<Leaves> &leaves : m_Leaves) {
    if (leaves->GetUseEffect()) {
      GeomObject *object = leaves->GetObject();
      // Effect-driven leaves get fog through their object rather than a shader, with fog on for
      // every mode except none.
      object->SetFogEnable(fog.m_dwMode != D3DFOG_NONE);
      object->SetFogDensity(fog.m_fDensity);
      object->SetFogColor(fog.m_dwColor);
      continue;
    }
    // For lit leaves under linear fog the file is "LeavesFogLinear.vsh", for unlit ones
    // "LeavesNoLightingFogLinear.vsh"; the slot keeps whichever was loaded first.
    FillSlot(slot, std::string("Leaves") + (leaves->IsLighting() ? "" : "NoLighting") + kShaderFiles[slot],
             false);
    FillSlot(SLOT_SHADOW + slot, kShaderFiles[SLOT_SHADOW + slot], true);
    // A failed slot hands out null, which makes those leaves draw with their own vertex
    // declarations in Draw.
    leaves->SetVertexShader(m_Slots[slot].shader);
    leaves->SetVertexDeclaration(m_Slots[slot].declaration);
    leaves->SetShadowVertexShader(m_Slots[SLOT_SHADOW + slot].shader);
    leaves->SetShadowVertexDeclaration(m_Slots[SLOT_SHADOW + slot].declaration);
  }
}

void LeavesController::UpdateSortKeys() {
  for (const std::unique_ptr<Leaves> &leaves : m_Leaves) leaves->UpdateSortKey();
}

void LeavesController::SortLeaves() {
  // Ascending keys put the farthest leaves first; stable sorting keeps list order for equal
  // distances.
  std::stable_sort(m_Leaves.begin(), m_Leaves.end(),
                   [](const std::unique_ptr<Leaves> &a, const std::unique_ptr<Leaves> &b) {
                     return b->m_fKey > a->m_fKey;
                   });
}

void LeavesController::Render() {
  // Keys follow the current camera on every frame before sorting.
  UpdateSortKeys();
  SortLeaves();
  for (const std::unique_ptr<Leaves> &leaves : m_Leaves) leaves->Draw();
}

// Returns the first leaves with that name, or null.
Leaves *LeavesController::FindLeaves(const std::string &name) const {
  for (const std::unique_ptr<Leaves> &leaves : m_Leaves)
    if (leaves->GetName() == name) return leaves.get();
  return nullptr;
}

void LeavesController::SetWaveFrequency(float value) {
  for (const std::unique_ptr<Leaves> &leaves : m_Leaves) leaves->SetWaveFrequency(value);
}

void LeavesController::SetLighting(bool lighting) {
  // Stored so that leaves added later by AddLeaves get the same setting.
  m_bLighting = lighting;
  for (const std::unique_ptr<Leaves> &leaves : m_Leaves) leaves->SetLighting(lighting);
}

void LeavesController::SetUseEffect(bool use) {
  // Stored so that leaves added later by AddLeaves get the same setting.
  m_bUseEffect = use;
  for (const std::unique_ptr<Leaves> &leaves : m_Leaves) leaves->SetUseEffect(use);
}
