/*
 * Builds grass areas from scene objects and tuning keys, owns them, and drives their per-frame
 * rendering. Generate scans the scene for numbered Grass_SurfaceNN and Grass_SampleNN objects and
 * creates one GrassArea for each surface/sample pair whose tuning key is above 0.5, reading that
 * pair's parameters at the chosen quality level. Tuning changes reach the areas through parameter
 * links made in RegisterTuning, and each setter forwards its value to every area. During
 * rendering, areas call back for the vertex shaders, picked by fog mode and loaded on first use,
 * and for a shared vertex declaration. Update refreshes camera distances, orders areas
 * farthest-first and renders them, while GetSurface loads or generates a Surface once per object
 * and caches it.
 */
#include "Engine/Units/GrassController.h"

#include <d3dx9shader.h>
#include <dxerr.h>

#include <algorithm>
#include <cstdio>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Surface.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Storage.h"

namespace {

// Output longer than 63 characters is truncated, and b is ignored when the format has one
// specifier. Format("Grass_Surface%02i", 3) gives "Grass_Surface03".
std::string Format(const char *format, int a, int b = 0) {
  char text[64];
  std::snprintf(text, sizeof(text), format, a, b);
  return text;
}

// Tests existence by opening the file and closing it straight away; returns false when there is no
// storage.
bool StorageHas(const std::string &name) {
  Storage::CMainStorage *storage = GetMainStorage();
  Storage::IStorageFile *file = storage ? storage->Open(name) : nullptr;
  if (!file) return false;
  storage->Close(file);
  return true;
}

// Splits at every dot and keeps empty parts. "A..B" gives "A", "" and "B", and a name with no dot
// gives one part.
TuningControl::TNameParts SplitKey(const std::string &name) {
  TuningControl::TNameParts parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

// Needs a device with vertex shader 1.1 or later. Reads the whole file as assembly text, assembles
// it and creates the shader. Each failure is logged and returns null, the file is closed on every
// path after it opens, and the caller owns the returned reference.
IDirect3DVertexShader9 *LoadGrassVertexShader(const std::string &fileName) {
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = states ? states->GetDevice() : nullptr;
  if (!device) return nullptr;
  D3DCAPS9 caps;
  if (FAILED(device->GetDeviceCaps(&caps)) || caps.VertexShaderVersion < D3DVS_VERSION(1, 1)) return nullptr;
  Storage::CMainStorage *storage = GetMainStorage();
  Storage::IStorageFile *file = storage ? storage->Open(fileName) : nullptr;
  if (!file) {
    LogPrintf(GlobalLog, "Error while generating grass. Failed to open file with shader \"%s\". \n",
              fileName.c_str());
    return nullptr;
  }
  std::string text(file->GetSize(), '\0');
  // Read may return fewer bytes than the reported size, so the text is cut to what was actually
  // read.
  text.resize(file->Read(text.data(), static_cast<unsigned int>(text.size())));
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  HRESULT hr =
      D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, &errors);
  if (FAILED(hr) || !code) {
    storage->Close(file);
    std::string messages;
    if (errors)
      messages.assign(static_cast<const char *>(errors->GetBufferPointer()), errors->GetBufferSize());
    while (!messages.empty() && (messages.back() == '\0' || messages.back() == '\n')) messages.pop_back();
    LogPrintf(GlobalLog, "Error while generating grass. Failed to assemble shader from file \"%s\": %s\n",
              fileName.c_str(), messages.c_str());
    if (errors) errors->Release();
    if (code) code->Release();
    return nullptr;
  }
  if (errors) errors->Release();
  IDirect3DVertexShader9 *shader = nullptr;
  hr = device->CreateVertexShader(static_cast<const DWORD *>(code->GetBufferPointer()), &shader);
  code->Release();
  storage->Close(file);
  if (FAILED(hr) || !shader) {
    LogPrintf(GlobalLog, "Error while generating grass. Failed to create vertex shader \"%s\".\n",
              fileName.c_str());
    if (shader) shader->Release();
    return nullptr;
  }
  return shader;
}

GrassController::GrassController(Scene *scene, const D3DCAPS9 *caps, TuningControl *tuning,
                                 const std::string &prefix, int quality, const std::string &ambientPrefix)
    : m_pTuning(tuning), m_sPrefix(prefix), m_sAmbientPrefix(ambientPrefix), m_pScene(scene), m_pCaps(caps) {
  // m_pTuning is set in the initialiser list, so Generate's key reads already see it. The areas
  // exist before RegisterTuning links the keys.
  Generate(quality);
  RegisterTuning();
}

GrassController::GrassController(Scene *scene, const D3DCAPS9 *caps)
    : m_sAmbientPrefix("Ambient.Grass"), m_pScene(scene), m_pCaps(caps) {}

GrassController::~GrassController() {
  // Areas are cleared before the shaders they use are released.
  Clear();
  ReleaseShaders();
}

// Emptying the surface and sample lists makes the next Generate rescan the scene.
void GrassController::Clear() {
  m_Areas.clear();
  m_SurfaceCache.clear();
  m_Surfaces.clear();
  m_Samples.clear();
}

void GrassController::ReleaseShaders() {
  if (m_pVertexShader) m_pVertexShader->Release();
  if (m_pShadowVertexShader) m_pShadowVertexShader->Release();
  if (m_pDeclaration) m_pDeclaration->Release();
  m_pVertexShader = m_pShadowVertexShader = nullptr;
  m_pDeclaration = nullptr;
  // Clearing the failure flags lets the next getter try to load or create again.
  m_bVertexShaderFailed = m_bShadowShaderFailed = m_bDeclarationFailed = false;
}

// Without tuning the default is returned unchanged. Otherwise the value is read and its leaf,
// found by splitting the name at dots, is enabled.
float GrassController::Key(const std::string &name, float defaultValue) {
  if (!m_pTuning) return defaultValue;
  const float value = m_pTuning->GetValue(name, defaultValue);
  if (TuningControl::CLeaf *leaf = m_pTuning->FindLeaf(SplitKey(name))) leaf->Enable();
  return value;
}

std::string GrassController::AmbientPrefix() const {
  // An empty ambient prefix falls back to the main prefix plus "Ambient" with no dot; prefix
  // "Grass" gives "GrassAmbient".
  return m_sAmbientPrefix.empty() ? m_sPrefix + "Ambient" : m_sAmbientPrefix;
}

void GrassController::Generate(int quality) {
  m_iQuality = quality;
  const std::string generation = m_sPrefix + ".Generation.";
  if (m_Surfaces.empty() && m_pScene) {
    // Numbering starts at 01 and stops at the first missing number, so with Surface01 and
    // Surface03 only Surface01 is found. The scan runs only while the list is empty.
    for (int n = 1;; ++n) {
      GeomObject *object = m_pScene->GetGeomObject(Format("Grass_Surface%02i", n));
      if (!object) break;
      m_Surfaces.push_back(object);
    }
    for (GeomObject *surface : m_Surfaces)
      if (Key(generation + surface->GetName() + ".ShowSurface", 0.0f) < 0.5f) {
        m_pScene->RemoveObject(surface);
        surface->SetVisible(false, true);
      }
  }
  if (m_Samples.empty() && m_pScene) {
    for (int n = 1;; ++n) {
      GeomObject *object = m_pScene->GetGeomObject(Format("Grass_Sample%02i", n));
      if (!object) break;
      m_Samples.push_back(object);
    }
    for (GeomObject *sample : m_Samples) m_pScene->RemoveObject(sample);
  }
  for (size_t s = 0; s < m_Surfaces.size(); ++s)
    for (size_t k = 0; k < m_Samples.size(); ++k) {
      GeomObject *surface = m_Surfaces[s], *sample = m_Samples[k];
      // Pair keys default to 0, so a pair gets an area only when tuned above 0.5.
      if (!(Key(generation + surface->GetName() + "." + sample->GetName(), 0.0f) > 0.5f)) continue;
      const int sn = static_cast<int>(s + 1), kn = static_cast<int>(k + 1);
      RegisterQualityDefaults(surface->GetName() + Format("_%02i", kn));
      std::string heightMap = Format("Grass_Surface%02i_%02i.jpg", sn, kn);
      // Surface 2 with sample 3 tries "Grass_Surface02_03.jpg" and falls back to
      // "Grass_Surface02_01.jpg". The fallback file is not checked.
      if (!StorageHas(heightMap)) heightMap = Format("Grass_Surface%02i_01.jpg", sn);
      CreateArea(surface, sample, kn, heightMap, quality);
    }
}

// Reads the keys of quality levels 0 to 4 for the pair, with these defaults. The pair name is the
// surface name plus the sample number, so surface name "S" with sample 3 gives "S_03".
void GrassController::RegisterQualityDefaults(const std::string &pairName) {
  for (int q = 0; q <= 4; ++q) {
    const std::string base = m_sPrefix + ".Generation.Quality" + std::to_string(q) + "." + pairName;
    Key(base + ".GrassPerCell", 1.0f);
    Key(base + ".MinHeight", 10.0f);
    Key(base + ".TotalScale", 100.0f);
    Key(base + ".MaxScaleDelta", 10.0f);
    Key(base + ".UseSoftGrass", 0.0f);
  }
}

void GrassController::CreateArea(GeomObject *surface, GeomObject *sample, int sampleNumber,
                                 const std::string &heightMap, int quality) {
  // Quality levels above 4 make no area.
  if (quality > 4 || !surface || !sample) return;
  const std::string pair = surface->GetName() + Format("_%02i", sampleNumber);
  const std::string q = m_sPrefix + ".Generation.Quality" + std::to_string(quality) + "." + pair;
  const std::string g = m_sPrefix + ".Generation." + surface->GetName() + ".Subdivisions";
  const float grassPerCell = Key(q + ".GrassPerCell", 3.0f);
  const float minHeight = Key(q + ".MinHeight", 30.0f);
  const float totalScale = Key(q + ".TotalScale", 100.0f);
  const float maxScaleDelta = Key(q + ".MaxScaleDelta", 20.0f);
  // NaN becomes 0, values at or below -2^31 become INT32_MIN, and values at or above 2^31 become
  // INT32_MAX. Anything else truncates toward zero, so 3.9 gives 3 and -2.5 gives -2.
  const auto truncated = [](float value) {
    // Out-of-range values saturate rather than overflow.
    if (!(value > -2147483648.0f)) return static_cast<int32_t>(value != value ? 0 : -2147483647 - 1);
    if (value >= 2147483647.0f) return static_cast<int32_t>(2147483647);
    return static_cast<int32_t>(value);
  };
  // Subdivision keys belong to the surface and ignore the quality level.
  const int32_t widthCells = truncated(Key(g + ".WidthCells", 10.0f));
  const int32_t heightCells = truncated(Key(g + ".HeightCells", 10.0f));
  const int32_t widthSubAreas = truncated(Key(g + ".WidthSubAreas", 3.0f));
  const int32_t heightSubAreas = truncated(Key(g + ".HeightSubAreas", 3.0f));
  // Scale keys are percentages: TotalScale 100 becomes 1.0 and MaxScaleDelta 20 becomes 0.2.
  const GrassParams params(sample, surface, nullptr, heightMap, widthCells, heightCells, grassPerCell,
                           widthSubAreas, heightSubAreas, truncated(minHeight), totalScale * 0.01f,
                           maxScaleDelta * 0.01f);
  auto area = std::make_unique<GrassArea>(this, m_pScene, m_pCaps);
  // If Create fails, the area is dropped without a log entry.
  if (!area->Create(params)) return;
  area->SetSoftGrass(Key(q + ".UseSoftGrass", 0.0f) > 0.5f);
  m_Areas.push_back(std::move(area));
}

// For every enabled pair, levels 1 to 3 get GrassPerCell interpolated linearly between levels 0
// and 4, so g0=1 and g4=5 give 2, 3 and 4. The other four values are copied from level 0.
void GrassController::DeriveQualityLevels() {
  if (!m_pTuning) return;
  const std::string generation = m_sPrefix + ".Generation.";
  for (GeomObject *surface : m_Surfaces)
    for (size_t k = 0; k < m_Samples.size(); ++k) {
      if (!(Key(generation + surface->GetName() + "." + m_Samples[k]->GetName(), 0.0f) > 0.5f)) continue;
      const std::string pair = surface->GetName() + Format("_%02i", static_cast<int>(k + 1));
      const auto base = [&](int q) { return generation + "Quality" + std::to_string(q) + "." + pair; };
      const float g0 = Key(base(0) + ".GrassPerCell", 1.0f), g4 = Key(base(4) + ".GrassPerCell", 1.0f);
      for (int i = 1; i <= 3; ++i) {
        m_pTuning->GetValue(base(i) + ".GrassPerCell", 0.0f) = g0 + static_cast<float>(i) * (g4 - g0) * 0.25f;
        for (const char *suffix : {".MinHeight", ".TotalScale", ".MaxScaleDelta", ".UseSoftGrass"})
          m_pTuning->GetValue(base(i) + suffix, 0.0f) = Key(base(0) + suffix, 0.0f);
      }
    }
}

// Lists the same 30 keys RegisterTuning links: 3 distortion keys, 5 vectors of 4 components, 4
// single values and 3 ambient channels.
std::vector<std::string> GrassController::TuningKeys() const {
  const std::string &p = m_sPrefix;
  std::vector<std::string> keys = {p + ".WaveDistort.X", p + ".WaveDistort.Y", p + ".WaveDistort.Z"};
  for (const char *vector :
       {".WaveDirX", ".WaveDirY", ".WaveSpeed", ".LightingWaveScale", ".LightingScaleBias"})
    for (const char *c : {".X", ".Y", ".Z", ".W"}) keys.push_back(p + vector + c);
  keys.push_back(p + ".MaxDrawDistance");
  keys.push_back(p + ".UseFrustumCulling");
  keys.push_back(p + ".UseProjectionShadows");
  keys.push_back(p + ".UseDoublePassRendering");
  const std::string a = AmbientPrefix();
  keys.push_back(a + ".R");
  keys.push_back(a + ".G");
  keys.push_back(a + ".B");
  return keys;
}

void GrassController::RegisterTuning() {
  if (!m_pTuning) return;
  TuningControl &tuning = *m_pTuning;
  const std::string &p = m_sPrefix;
  // Touches the key with its default through Key, then hands the name on to the link.
  const auto value = [&](const std::string &name, float fallback) {
    Key(name, fallback);
    return name;
  };
  tuning.AddParameterLink3(
      value(p + ".WaveDistort.X", 1.0f), value(p + ".WaveDistort.Y", 1.0f), value(p + ".WaveDistort.Z", 1.0f),
      [this](float x, float y, float z) { SetWaveDistort(x, y, z); }, &m_Links);
  const auto link4 = [&](const char *name, const float(&defaults)[4],
                         void (GrassController::*setter)(const D3DXVECTOR4 &)) {
    const std::string key = p + name;
    tuning.AddParameterLink4(
        value(key + ".X", defaults[0]), value(key + ".Y", defaults[1]), value(key + ".Z", defaults[2]),
        value(key + ".W", defaults[3]),
        [this, setter](float x, float y, float z, float w) { (this->*setter)(D3DXVECTOR4(x, y, z, w)); },
        &m_Links);
  };
  link4(".WaveDirX", {-0.004f, 0.001f, 0.005f, 0.008f}, &GrassController::SetWaveDirX);
  link4(".WaveDirY", {0.004f, 0.001f, 0.005f, -0.002f}, &GrassController::SetWaveDirY);
  link4(".WaveSpeed", {0.3f, 0.3f, 0.3f, 0.3f}, &GrassController::SetWaveSpeed);
  link4(".LightingWaveScale", {0.1f, 0.1f, 0.1f, 0.1f}, &GrassController::SetLightingWaveScale);
  link4(".LightingScaleBias", {0.5f, 0.9f, 0.4f, 0.4f}, &GrassController::SetLightingScaleBias);
  const std::string a = AmbientPrefix();
  tuning.AddParameterLink3(
      value(a + ".R", 0.25f), value(a + ".G", 0.25f), value(a + ".B", 0.25f),
      [this](float r, float g, float b) { SetAmbient(D3DXVECTOR4(r, g, b, b)); }, &m_Links);
  tuning.AddParameterLink(
      value(p + ".MaxDrawDistance", 1000.0f), [this](float v) { SetMaxDrawDistance(v); }, &m_Links);
  // These three flag keys get no default touched here, and values above 0.5 count as true.
  tuning.AddParameterLink(
      p + ".UseFrustumCulling", [this](float v) { SetFrustumCulling(v > 0.5f); }, &m_Links);
  tuning.AddParameterLink(
      p + ".UseProjectionShadows", [this](float v) { SetUseProjectionShadows(v > 0.5f); }, &m_Links);
  tuning.AddParameterLink(
      p + ".UseDoublePassRendering", [this](float v) { SetUseDoublePass(v > 0.5f); }, &m_Links);
}

void GrassController::SetQuality(int quality) {
  // Areas and cached surfaces are destroyed; the surface and sample lists stay, so no rescan
  // happens.
  m_Areas.clear();
  m_SurfaceCache.clear();
  Generate(quality);
  if (!m_pTuning) return;
  // Runs after the new areas exist, notifying the links of every key in the set RegisterTuning
  // linked.
  for (const std::string &key : TuningKeys()) m_pTuning->NotifyLinks(key);
}

void GrassController::Update() {
  Camera *camera = m_pScene ? m_pScene->GetActiveCamera() : nullptr;
  // Without an active camera, the previous distances are kept.
  if (camera) {
    const D3DXVECTOR3 position = *camera->GetWorldPosition();
    ForAreas([&](GrassArea *area) { area->UpdateCameraDistance(position); });
  }
  // Areas are sorted farthest first, so distances 300, 120 and 800 render in the order 800, 300,
  // 120. This also changes the order GetArea indexes.
  std::stable_sort(m_Areas.begin(), m_Areas.end(),
                   [](const std::unique_ptr<GrassArea> &a, const std::unique_ptr<GrassArea> &b) {
                     return a->GetCameraDistance() > b->GetCameraDistance();
                   });
  ForAreas([](GrassArea *area) { area->Render(); });
}

void GrassController::DrawDebug() {
  CDebugInfo *debug = CDebugInfo::GetInstance();
  for (size_t i = 0; i < m_Areas.size(); ++i) {
    GrassArea *area = m_Areas[i].get();
    area->DrawDebug();
    if (!debug) continue;
    char text[512];
    std::snprintf(text, sizeof(text), "%s Rendered sub areas: %d", area->GetSurfaceName().c_str(),
                  area->GetRenderedSubAreas());
    // Lines sit 20 pixels apart from y=100, so the third area's text is at 140.
    debug->DrawText(400, static_cast<unsigned>(100 + 20 * i), text, D3DXCOLOR(1, 1, 1, 1), false);
  }
}

void GrassController::SetFog(const TFogParams &fog) {
  // A fog mode change releases both shaders and clears their failure flags, so the next getter
  // loads the files for the new mode. The declaration is kept, and the same mode keeps the
  // shaders.
  if (fog.m_dwMode != m_Fog.m_dwMode) {
    if (m_pVertexShader) m_pVertexShader->Release();
    if (m_pShadowVertexShader) m_pShadowVertexShader->Release();
    m_pVertexShader = m_pShadowVertexShader = nullptr;
    m_bVertexShaderFailed = m_bShadowShaderFailed = false;
  }
  m_Fog = fog;
}

GrassArea *GrassController::AddArea(const GrassParams &params) {
  auto area = std::make_unique<GrassArea>(this, m_pScene, m_pCaps);
  // Returns null when Create fails. The pointer stays valid until the areas are cleared by Clear,
  // SetQuality or the destructor, even as Update reorders them.
  if (!area->Create(params)) return nullptr;
  m_Areas.push_back(std::move(area));
  return m_Areas.back().get();
}

GrassArea *GrassController::FindArea(const std::string &surfaceName) const {
  for (const std::unique_ptr<GrassArea> &area : m_Areas)
    if (area->GetSurfaceName() == surfaceName) return area.get();
  return nullptr;
}

GrassArea *GrassController::GetArea(int index) const {
  if (index < 0 || index >= static_cast<int>(m_Areas.size())) return nullptr;
  return m_Areas[static_cast<size_t>(index)].get();
}

void GrassController::SetFrustumCulling(bool on) {
  ForAreas([on](GrassArea *a) { a->SetFrustumCulling(on); });
}
void GrassController::SetUseProjectionShadows(bool on) {
  ForAreas([on](GrassArea *a) { a->SetUseProjectionShadows(on); });
}
void GrassController::SetUseDoublePass(bool on) {
  ForAreas([on](GrassArea *a) { a->SetUseDoublePass(on); });
}
void GrassController::SetSoftGrass(bool on) {
  ForAreas([on](GrassArea *a) { a->SetSoftGrass(on); });
}
void GrassController::SetMaxDrawDistance(float distance) {
  ForAreas([distance](GrassArea *a) { a->SetMaxDrawDistance(distance); });
}
void GrassController::SetWaveDistort(float x, float y, float z) {
  // Each scalar is copied into all four components.
  SetWaveDistortX(D3DXVECTOR4(x, x, x, x));
  SetWaveDistortY(D3DXVECTOR4(y, y, y, y));
  SetWaveDistortZ(D3DXVECTOR4(z, z, z, z));
}
void GrassController::SetWaveDistortX(const D3DXVECTOR4 &v) {
  ForAreas([&v](GrassArea *a) { a->SetWaveDistortX(v); });
}
void GrassController::SetWaveDistortY(const D3DXVECTOR4 &v) {
  ForAreas([&v](GrassArea *a) { a->SetWaveDistortY(v); });
}
void GrassController::SetWaveDistortZ(const D3DXVECTOR4 &v) {
  ForAreas([&v](GrassArea *a) { a->SetWaveDistortZ(v); });
}
void GrassController::SetWaveDirX(const D3DXVECTOR4 &v) {
  ForAreas([&v](GrassArea *a) { a->SetWaveDirX(v); });
}
void GrassController::SetWaveDirY(const D3DXVECTOR4 &v) {
  ForAreas([&v](GrassArea *a) { a->SetWaveDirY(v); });
}
void GrassController::SetWaveSpeed(const D3DXVECTOR4 &v) {
  ForAreas([&v](GrassArea *a) { a->SetWaveSpeed(v); });
}
void GrassController::SetLightingWaveScale(const D3DXVECTOR4 &v) {
  ForAreas([&v](GrassArea *a) { a->SetLightingWaveScale(v); });
}
void GrassController::SetLightingScaleBias(const D3DXVECTOR4 &v) {
  ForAreas([&v](GrassArea *a) { a->SetLightingScaleBias(v); });
}
void GrassController::SetAmbient(const D3DXVECTOR4 &v) {
  ForAreas([&v](GrassArea *a) { a->SetAmbient(v); });
}
void GrassController::SortTriangles(const D3DXVECTOR3 &point, bool farthestFirst) {
  ForAreas([&](GrassArea *a) { a->SortTriangles(point, farthestFirst); });
}

IDirect3DVertexShader9 *GrassController::GetVertexShader() {
  if (!m_pVertexShader && !m_bVertexShaderFailed) {
    // EXP and EXP2 get their own files, and any other mode, including none, gets the linear one.
    // After a failure no retry happens until the fog mode changes or ReleaseShaders runs.
    const char *name = m_Fog.m_dwMode == D3DFOG_EXP    ? "GrassFogExp.vsh"
                       : m_Fog.m_dwMode == D3DFOG_EXP2 ? "GrassFogExp2.vsh"
                                                       : "GrassFogLinear.vsh";
    m_pVertexShader = LoadGrassVertexShader(name);
    m_bVertexShaderFailed = !m_pVertexShader;
  }
  return m_pVertexShader;
}

IDirect3DVertexShader9 *GrassController::GetShadowVertexShader() {
  if (!m_pShadowVertexShader && !m_bShadowShaderFailed) {
    const char *name = m_Fog.m_dwMode == D3DFOG_EXP    ? "GrassProjShadowsFogExp.vsh"
                       : m_Fog.m_dwMode == D3DFOG_EXP2 ? "GrassProjShadowsFogExp2.vsh"
                                                       : "GrassProjShadowsFogLinear.vsh";
    m_pShadowVertexShader = LoadGrassVertexShader(name);
    m_bShadowShaderFailed = !m_pShadowVertexShader;
  }
  return m_pShadowVertexShader;
}

IDirect3DVertexDeclaration9 *GrassController::GetVertexDeclaration() {
  if (m_pDeclaration || m_bDeclarationFailed) return m_pDeclaration;
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = states ? states->GetDevice() : nullptr;
  if (!device) return nullptr;
  // Stream 0 holds a float3 position at byte 0 and a float3 texture coordinate at byte 12.
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      D3DDECL_END()};
  const HRESULT hr = device->CreateVertexDeclaration(elements, &m_pDeclaration);
  // The failure is logged once; the flag stops later calls from retrying.
  if (FAILED(hr) || !m_pDeclaration) {
    LogPrintf(GlobalLog, "FAILED to create grass vertex declaration: %s\n", DXGetErrorString(hr));
    m_pDeclaration = nullptr;
    m_bDeclarationFailed = true;
  }
  return m_pDeclaration;
}

Surface *GrassController::GetSurface(GeomObject *object, int32_t widthCells, int32_t heightCells) {
  // The cache is keyed by object alone. A later call with other cell counts gets the surface built
  // by the first call.
  auto found = m_SurfaceCache.find(object);
  if (found != m_SurfaceCache.end()) return found->second.surface.get();
  if (!object) return nullptr;
  auto surface = std::make_unique<Surface>();
  const std::string fileName = object->GetName() + ".bin";
  // Loads "<name>.bin" and falls back to generating the surface. If both fail, nothing is cached,
  // so the next call tries again.
  if (!surface->Load(fileName, object, widthCells, heightCells)) {
    LogPrintf(GlobalLog, "Error loading grass surface %s at GrassController::GetSurface.\n",
              fileName.c_str());
    if (!surface->Generate(object, widthCells, heightCells)) {
      LogPrintf(GlobalLog,
                "Error while generating grass. Unable to generate surface at GrassController::GetSurface.\n");
      return nullptr;
    }
  }
  TCachedSurface &entry = m_SurfaceCache[object];
  entry.surface = std::move(surface);
  entry.widthCells = widthCells;
  entry.heightCells = heightCells;
  return entry.surface.get();
}
