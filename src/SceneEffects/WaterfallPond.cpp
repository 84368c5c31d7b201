/*
 * Drives the water-surface D3DX effect. Values are set by semantic and stored in a map, and they
 * are passed on whenever the compiled effect has a handle for that semantic, so they survive
 * device loss and rebuilds. While m_bNeedsRecreate is set, Recreate runs at the start of either
 * render call. It creates the depth targets and the depth effect, re-registers tuning, and
 * compiles the effect with defines taken from the feature flags. Each frame, RenderDepthPasses
 * fills the depth targets and RenderSurface binds the textures last rendered and draws the surface
 * buffers with every pass of the effect.
 */
#include "Engine/SceneEffects/WaterfallPond.h"

#include <dxerr.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Storage.h"
#include "Engine/Utils/SystemUtils.h"

namespace {

// Semantics the renderer looks up, textures first.
const char *const kTextureSemantics[] = {
    "TextureDiffuse",     "TextureBump",       "TextureBump1",      "TextureBump2", "TextureSpecular",
    "TextureEnvironment", "TextureReflection", "TextureRefraction", "TextureDepth", "TextureReflectionDepth"};
// Together with the texture semantics, this list is searched in CreateEffect. Only semantics the
// effect declares get handles.
const char *const kValueSemantics[] = {"MatrixWorld",
                                       "MatrixWorldView",
                                       "MatrixWorldViewProjection",
                                       "BumpTexCoordDispl1",
                                       "BumpTexCoordDispl2",
                                       "BumpTexCoordDispl3",
                                       "BumpTexCoordTile",
                                       "BumpCorrection",
                                       "RefractExpansionVertex",
                                       "RefractDisplVertex",
                                       "RefractIntensityPixel",
                                       "RefractDepth",
                                       "RefractAttenuation",
                                       "RefractFogColor",
                                       "RefractShadeColor",
                                       "ReflectIntensityVertex",
                                       "ReflectIntensityPixel",
                                       "ReflectShadeColor",
                                       "ProjectionScale",
                                       "ProjectionShift",
                                       "FresnelPow",
                                       "BumpAttenuationMin",
                                       "BumpAttenuationMax",
                                       "EyePosition",
                                       "FogDensity",
                                       "FogDensity2",
                                       "FogColor",
                                       "LightPosition",
                                       "LightColor",
                                       "SpecularPower",
                                       "SpecularLevel",
                                       "SpecularIntensityPixel",
                                       "ReflectionContrast",
                                       "ReflectionBrightness",
                                       "PlanarVsCubemapFactor"};

}  // namespace

// Sets a viewport covering the given share of each side of the target, rounded to whole pixels and
// kept between 1 and the side. For example, 0.6 of 512 gives lround(307.2) = 307.
void SetTargetArea(CRenderToTexture &target, const D3DXVECTOR2 &area, bool mirrored) {
  const UINT width = target.GetWidth(), height = target.GetHeight();
  auto part = [](float share, UINT size) {
    const long n = std::lround(std::clamp(share, 0.0f, 1.0f) * static_cast<float>(size));
    return static_cast<DWORD>(std::clamp<long>(n, 1, static_cast<long>(std::max<UINT>(size, 1))));
  };
  D3DVIEWPORT9 viewport{0, 0, part(area.x, width), part(area.y, height), 0.0f, 1.0f};
  // A mirrored area sits at the bottom of the target instead of the top. For example, half of 512
  // rows starts at Y = 256.
  if (mirrored) viewport.Y = height > viewport.Height ? height - viewport.Height : 0;
  target.SetViewport(viewport);
}

// Gives the texture-coordinate rectangle (u0, v0, u1, v1) of the viewport from SetTargetArea. For
// a mirrored area that is the bottom strip.
D3DXVECTOR4 TextureAreaRect(const D3DXVECTOR2 &area, bool mirrored) {
  return mirrored ? D3DXVECTOR4(0.0f, 1.0f - area.y, area.x, 1.0f) : D3DXVECTOR4(0.0f, 0.0f, area.x, area.y);
}

// The defaults are stored in m_Values and reach the effect when CreateEffect replays every value
// that is set.
CWaterfallPond::CWaterfallPond() : m_Timer(1.0f, 0.0f, GetGlobalRealTimer()) {
  D3DXMatrixIdentity(&m_World);
  D3DXMatrixIdentity(&m_WorldView);
  D3DXMatrixIdentity(&m_ViewProjection);
  for (int i = 0; i < 3; ++i) {
    m_BumpOffset[i] = D3DXVECTOR2(0.0f, 0.0f);
    m_BumpSpeed[i] = D3DXVECTOR2(0.0f, 0.0f);
  }
  SetVector("BumpCorrection", D3DXVECTOR4(0.5f, 0.5f, 0.5f, 0.0f));
  SetFloat("BumpAttenuationMin", 0.0f);
  SetFloat("BumpAttenuationMax", 1000000.0f);
  SetProjectionScale(1.0f, 1.0f, 1.0f, 1.0f);
  SetProjectionShift(0.0f, 0.0f);
}

// Releases the references that SetTexture took on each stored texture.
CWaterfallPond::~CWaterfallPond() {
  m_pLinks.reset();
  m_pShiftLinks.reset();
  m_pFrothMaterial.reset();
  if (m_pFrothTexture) m_pFrothTexture->Release();
  if (m_pEffect) m_pEffect->Release();
  for (auto &v : m_Values)
    if (v.second.texture) v.second.texture->Release();
}

namespace {

// Textures of the default pool go with the device (a reset fails while one is
// held); the water's targets are set again each frame.
bool InDefaultPool(IDirect3DBaseTexture9 *texture) {
  // Only the first level of plain and cube textures is checked; any other resource counts as not
  // in the default pool and is kept.
  D3DSURFACE_DESC desc;
  switch (texture->GetType()) {
    case D3DRTYPE_TEXTURE:
      return SUCCEEDED(static_cast<IDirect3DTexture9 *>(texture)->GetLevelDesc(0, &desc)) &&
             desc.Pool == D3DPOOL_DEFAULT;
    case D3DRTYPE_CUBETEXTURE:
      return SUCCEEDED(static_cast<IDirect3DCubeTexture9 *>(texture)->GetLevelDesc(0, &desc)) &&
             desc.Pool == D3DPOOL_DEFAULT;
    default:
      return false;
  }
}

}  // namespace

// Stored entries whose textures are dropped stay marked as set with a null texture. The rebuilt
// effect therefore receives null for them until they are set again.
void CWaterfallPond::OnDeviceLost() {
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;
  m_Handles.clear();
  m_bNeedsRecreate = true;
  for (auto &v : m_Values)
    if (v.second.texture && InDefaultPool(v.second.texture)) {
      v.second.texture->Release();
      v.second.texture = nullptr;
    }
}

// Returns null for a semantic the current effect does not declare, and after the handles were
// cleared.
D3DXHANDLE CWaterfallPond::Handle(const std::string &semantic) const {
  auto it = m_Handles.find(semantic);
  return it == m_Handles.end() ? nullptr : it->second;
}

// Does nothing without an effect or a handle; the value stays stored for the next CreateEffect.
void CWaterfallPond::PassOn(const std::string &semantic, const Value &value) {
  D3DXHANDLE h = m_pEffect ? Handle(semantic) : nullptr;
  if (!h) return;
  if (value.isTexture)
    m_pEffect->SetTexture(h, value.texture);
  else
    m_pEffect->SetVector(h, &value.vector);
}

void CWaterfallPond::SetFloat(const char *semantic, float value) {
  SetVector(semantic, D3DXVECTOR4(value, 0.0f, 0.0f, 0.0f));
}

// Creates the entry if needed; the set flag makes CreateEffect replay the value after a rebuild.
void CWaterfallPond::SetVector(const char *semantic, const D3DXVECTOR4 &value) {
  Value &v = m_Values[semantic];
  v.isTexture = false;
  v.vector = value;
  v.set = true;
  PassOn(semantic, v);
}

void CWaterfallPond::SetTexture(const char *semantic, IDirect3DBaseTexture9 *texture) {
  Value &v = m_Values[semantic];
  // The new reference is taken before the old one is released, so setting the same texture again
  // cannot free it.
  if (texture) texture->AddRef();
  if (v.texture) v.texture->Release();
  v.isTexture = true;
  v.texture = texture;
  v.set = true;
  PassOn(semantic, v);
}

// Returns null for an unknown semantic or one holding a texture.
const D3DXVECTOR4 *CWaterfallPond::GetStoredVector(const char *semantic) const {
  auto it = m_Values.find(semantic);
  return it == m_Values.end() || it->second.isTexture ? nullptr : &it->second.vector;
}

// Indices outside 0 to 2 are ignored.
void CWaterfallPond::SetBumpTexture(IDirect3DBaseTexture9 *t, int index) {
  static const char *const names[] = {"TextureBump", "TextureBump1", "TextureBump2"};
  if (index >= 0 && index < 3) SetTexture(names[index], t);
}

void CWaterfallPond::SetSpecularTexture(IDirect3DBaseTexture9 *t) {
  // The first specular texture turns on the planar variant and asks for a rebuild. The effect is
  // then compiled with USE_SPECULAR_PLANAR_TEXTURE and the TextureSpecular handle is looked up.
  if (!m_bSpecularPlanar) {
    m_bSpecularPlanar = true;
    m_bNeedsRecreate = true;
  }
  SetTexture("TextureSpecular", t);
}

void CWaterfallPond::SetFogDensity(float density) {
  SetFloat("FogDensity", density);
  // The square is passed alongside the density, so 0.01 also passes 0.0001.
  SetFloat("FogDensity2", density * density);
}

void CWaterfallPond::SetFogColor(float r, float g, float b) {
  SetVector("FogColor", D3DXVECTOR4(r, g, b, 1.0f));
}

void CWaterfallPond::SetProjectionScale(float x, float y, float z, float w) {
  m_vProjectionScale = D3DXVECTOR4(x, y, z, w);
  PassProjection();
}

void CWaterfallPond::SetProjectionShift(float x, float y) {
  m_vProjectionShift = D3DXVECTOR4(x, y, 0.0f, 0.0f);
  PassProjection();
}

void CWaterfallPond::SetTextureArea(float x, float y) {
  // Each side is kept between 0.001 and 1, which keeps the division in PassProjection finite.
  m_TextureArea = D3DXVECTOR2(std::clamp(x, 1e-3f, 1.0f), std::clamp(y, 1e-3f, 1.0f));
  PassProjection();
}

void CWaterfallPond::PassProjection() {
  // A pixel at ndc samples 0.5 + (ndc.x + shift.x) * scale.x across and
  // 0.5 - (ndc.y + shift.y) * scale.y down; the area a of a side squeezes
  // that towards the upper left corner (a times the coordinate), which is
  // the same form with scale a * scale and the shift moved to match.
  D3DXVECTOR4 scale(m_vProjectionScale.x / 2.0f, m_vProjectionScale.y / 2.0f, 1.0f, 1.0f);
  D3DXVECTOR4 shift(m_vProjectionShift.x, -m_vProjectionShift.y, 0.0f, 0.0f);
  const D3DXVECTOR2 &a = m_TextureArea;
  if (a.x < 1.0f && scale.x != 0.0f) {
    // Example: scale.x = 1 becomes 0.5, and with a.x = 0.5 the shift becomes -1 and the scale
    // 0.25. ndc -1 then samples 0 and ndc 1 samples 0.5.
    shift.x -= (1.0f - a.x) / (2.0f * a.x * scale.x);
    scale.x *= a.x;
  }
  if (a.y < 1.0f && scale.y != 0.0f) {
    shift.y += (1.0f - a.y) / (2.0f * a.y * scale.y);
    scale.y *= a.y;
  }
  SetVector("ProjectionScale", scale);
  SetVector("ProjectionShift", shift);
}

void CWaterfallPond::SetBumpSpeed(int component, float value) {
  if (component < 0 || component >= 6) return;
  // Even components set x and odd set y of layer component / 2; for example, component 3 is the y
  // speed of layer 1.
  D3DXVECTOR2 &speed = m_BumpSpeed[component / 2];
  (component % 2 ? speed.y : speed.x) = value;
}

void CWaterfallPond::SetUseRefraction(bool on) {
  m_bRefraction = on;
  // Turning refraction off also drops the depth; turning it back on does not restore it.
  if (!on) m_bDepth = false;
}

void CWaterfallPond::EnableSpecularLightSource() {
  m_bSpecularLight = true;
  m_bNeedsRecreate = true;
}

void CWaterfallPond::SetWaterObject(GeomObject *object) {
  // The clip plane is recomputed because it is derived from the new surface position.
  m_Surface.Build(object);
  UpdateClipPlane();
}

void CWaterfallPond::SetDepthTextureSize(UINT width, UINT height) {
  // The size applies only to targets created afterwards.
  m_uDepthWidth = width;
  m_uDepthHeight = height;
}

void CWaterfallPond::RegisterTuning(const std::string &prefix, TuningControl &tuning) {
  m_sTuningPrefix = prefix;
  m_pTuning = &tuning;
  // A new owner: the handlers of an earlier registration are never called
  // again, so a re-creation does not add to them.
  m_pLinks = std::make_unique<TuningControl::CLinkOwner>();
  const TuningControl::CLinkOwner *owner = m_pLinks.get();
  const std::string p = prefix + ".";
  // Each read registers the key with its default; the value returned is discarded.
  auto read = [&](const std::string &key, float def) { tuning.GetValue(p + key, def); };
  auto bumpPair = [&](const char *x, const char *y, int layer) {
    read(x, 0.1f);
    read(y, 0.1f);
    tuning.AddParameterLink2(
        p + x, p + y,
        [this, layer](float vx, float vy) {
          SetBumpSpeed(layer * 2, vx);
          SetBumpSpeed(layer * 2 + 1, vy);
        },
        owner);
  };
  bumpPair("Bump.TexCoord.Displ_X", "Bump.TexCoord.Displ_Y", 0);
  bumpPair("Bump.TexCoord.Displ_2X", "Bump.TexCoord.Displ_2Y", 1);
  bumpPair("Bump.TexCoord.Displ_3X", "Bump.TexCoord.Displ_3Y", 2);
  auto floatLink = [&](const std::string &key, float def, const char *semantic) {
    read(key, def);
    tuning.AddParameterLink(
        p + key, [this, semantic](float v) { SetFloat(semantic, v); }, owner);
  };
  floatLink("Bump.TexCoord.Tile", 5.0f, "BumpTexCoordTile");
  read("Bump.TexCoord.Correction_X", 0.5f);
  read("Bump.TexCoord.Correction_Y", 0.5f);
  tuning.AddParameterLink2(
      p + "Bump.TexCoord.Correction_X", p + "Bump.TexCoord.Correction_Y",
      [this](float x, float y) { SetVector("BumpCorrection", D3DXVECTOR4(x, y, 0.5f, 0.0f)); }, owner);
  // The quality setting chooses which pair of attenuation keys drives the shader's attenuation
  // range.
  const std::string attenuation =
      m_bLowQuality ? "Bump.Attenuation_LowQuality." : "Bump.Attenuation_HiQuality.";
  floatLink(attenuation + "Min", 0.0f, "BumpAttenuationMin");
  floatLink(attenuation + "Max", 100000.0f, "BumpAttenuationMax");
  // Froth keys exist only when both a froth texture and a froth camera are present.
  if (m_pFrothTexture && m_pFrothCamera) {
    auto frothLink = [&](const char *key, float def, void (CWaterfallPond::*setter)(float)) {
      read(key, def);
      tuning.AddParameterLink(
          p + key, [this, setter](float v) { (this->*setter)(v); }, owner);
    };
    frothLink("Froth.Camera.Width", 512.0f, &CWaterfallPond::SetFrothCameraWidth);
    frothLink("Froth.Camera.Height", 512.0f, &CWaterfallPond::SetFrothCameraHeight);
    frothLink("Froth.Camera.ShiftX", 0.0f, &CWaterfallPond::SetFrothCameraShiftX);
    frothLink("Froth.Camera.ShiftY", 0.0f, &CWaterfallPond::SetFrothCameraShiftY);
  }
  read("WaterDensity", 0.00001f);
  tuning.AddParameterLink(
      p + "WaterDensity", [this](float v) { SetFogDensity(v); }, owner);
  read("ColorR", 1.0f);
  read("ColorG", 0.0f);
  read("ColorB", 0.0f);
  tuning.AddParameterLink3(
      p + "ColorR", p + "ColorG", p + "ColorB", [this](float r, float g, float b) { SetFogColor(r, g, b); },
      owner);
  auto colorLink = [&](const std::string &key, float r, float g, float b, const char *semantic, bool alpha) {
    read(key + ".R", r);
    read(key + ".G", g);
    read(key + ".B", b);
    if (alpha) read(key + ".A", 1.0f);
    tuning.AddParameterLink3(
        p + key + ".R", p + key + ".G", p + key + ".B",
        [this, semantic](float vr, float vg, float vb) {
          SetVector(semantic, D3DXVECTOR4(vr, vg, vb, 1.0f));
        },
        owner);
  };
  // Simple diffuse and refraction keys are mutually exclusive; refraction keys are added only when
  // simple diffuse is off.
  if (m_bSimpleDiffuse) {
    read("Diffuse.Texture.Tiling_X", 1.0f);
    read("Diffuse.Texture.Tiling_Y", 1.0f);
    read("Diffuse.Texture.Speed_X", 0.0f);
    read("Diffuse.Texture.Speed_Y", 0.0f);
    read("Diffuse.Texture.Alpha", 0.7f);
    tuning.AddParameterLink2(
        p + "Diffuse.Texture.Tiling_X", p + "Diffuse.Texture.Tiling_Y",
        [this](float x, float y) { SetSimpleDiffuseTiling(x, y); }, owner);
    tuning.AddParameterLink2(
        p + "Diffuse.Texture.Speed_X", p + "Diffuse.Texture.Speed_Y",
        [this](float x, float y) { SetSimpleDiffuseSpeed(x, y); }, owner);
    tuning.AddParameterLink(
        p + "Diffuse.Texture.Alpha", [this](float v) { SetSimpleDiffuseAlpha(v); }, owner);
  } else if (m_bRefraction) {
    floatLink("Refraction.Intensity", 0.2f, "RefractIntensityPixel");
    read("Refraction.DepthFactor", 0.0002f);
    tuning.AddParameterLink(
        p + "Refraction.DepthFactor", [this](float v) { SetDepthFactor(v); }, owner);
    colorLink("Refraction.FogColor", 0.0f, 1.0f, 0.0f, "RefractFogColor", true);
    // Unlike the others, RefractAttenuation gets no default read first. ClipPlaneShift below also
    // gets none.
    tuning.AddParameterLink(
        p + "Refraction.Attenuation", [this](float v) { SetFloat("RefractAttenuation", v); }, owner);
  }
  colorLink("Refraction.ShadeColor", 0.0f, 1.0f, 0.0f, "RefractShadeColor", false);
  if (!m_bSimpleDiffuse) {
    floatLink("Reflection.Intensity", 0.1f, "ReflectIntensityPixel");
    floatLink("Reflection.FresnelPow", 3.0f, "FresnelPow");
    colorLink("Reflection.Color", 1.0f, 0.0f, 0.0f, "ReflectShadeColor", true);
    floatLink("Reflection.Contrast", 1.0f, "ReflectionContrast");
    floatLink("Reflection.Brightness", 1.0f, "ReflectionBrightness");
    floatLink("Reflection.PlanarVsCubemapFactor", 2.0f, "PlanarVsCubemapFactor");
    for (const char *c : {"X", "Y", "Z", "W"}) read(std::string("ProjectionScale.") + c, 1.0f);
    tuning.AddParameterLink4(
        p + "ProjectionScale.X", p + "ProjectionScale.Y", p + "ProjectionScale.Z", p + "ProjectionScale.W",
        [this](float x, float y, float z, float w) { SetProjectionScale(x, y, z, w); }, owner);
  }
  if (m_bSpecularLight) {
    floatLink("Specular.Power", 40.0f, "SpecularPower");
    floatLink("Specular.Level", 2.0f, "SpecularLevel");
    floatLink("Specular.Intensity", 1.0f, "SpecularIntensityPixel");
  }
  tuning.AddParameterLink(
      p + "ClipPlaneShift", [this](float v) { SetClipPlaneShift(v); }, owner);
}

// The shift links have their own owner. Recreate does not re-register them, so they stay in place
// across rebuilds.
void CWaterfallPond::RegisterProjectionShiftTuning(const std::string &prefix, TuningControl &tuning) {
  m_pShiftLinks = std::make_unique<TuningControl::CLinkOwner>();
  const std::string x = prefix + ".ProjectionShift.X", y = prefix + ".ProjectionShift.Y";
  tuning.GetValue(x, 0.0f);
  tuning.GetValue(y, 0.0f);
  tuning.AddParameterLink2(
      x, y, [this](float vx, float vy) { SetProjectionShift(vx, vy); }, m_pShiftLinks.get());
}

// The steps run in an order where each depends on the last. The depth effect is sought only once a
// target exists, since its bindings check the depth flags. The effect is compiled last, so its
// defines see any flag a failed target creation cleared.
void CWaterfallPond::Recreate() {
  if (!m_pDevice) {
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    m_pDevice = cache ? cache->GetDevice() : nullptr;
  }
  if (m_bDepth && !m_DepthTarget.IsCreated()) CreateDepthTarget();
  if (m_bReflectionDepth && !m_ReflectionDepthTarget.IsCreated()) CreateReflectionDepthTarget();
  if (m_DepthTarget.IsCreated() || m_ReflectionDepthTarget.IsCreated()) FindDepthEffect();
  if (m_pFrothTexture && m_pFrothCamera) CreateFrothMaterial();
  if (m_bSimpleDiffuse) FindSimpleDiffuseEffect();
  if (m_pTuning && !m_sTuningPrefix.empty()) RegisterTuning(m_sTuningPrefix, *m_pTuning);
  // The flag is cleared before compiling. A failed compile is not retried until something sets the
  // flag again.
  m_bNeedsRecreate = false;
  CreateEffect();
}

void CWaterfallPond::CreateEffect() {
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;
  m_Handles.clear();
  if (!m_pDevice) return;
  std::vector<D3DXMACRO> defines;
  if (m_bSpecularPlanar) defines.push_back({"USE_SPECULAR_PLANAR_TEXTURE", ""});
  if (m_bSpecularLight) defines.push_back({"USE_SPECULAR_LIGHTSOURCE", ""});
  if (m_bRefraction) defines.push_back({"USE_REFRACTION_TEXTURE", ""});
  if (m_bReflectionDepth) defines.push_back({"USE_REFLECTION_DEPTH_TEXTURE", ""});
  // A depth of 0 is the shore line: without a depth texture the effect must
  // not read one.
  if (m_bDepth) defines.push_back({"USE_DEPTH_TEXTURE", ""});
  m_bEffectDepth = m_bDepth;
  // D3DX needs the macro list to end with a null entry.
  defines.push_back({nullptr, nullptr});

  std::vector<char> text;
  Storage::IStorage *storage = GetMainStorage();
  Storage::IStorageFile *file = storage ? storage->Open(m_sEffectFileName) : nullptr;
  HRESULT hr = E_FAIL;
  if (file) {
    text.resize(file->GetSize());
    // The text is trimmed to the bytes actually read.
    if (!text.empty()) text.resize(file->Read(text.data(), static_cast<unsigned>(text.size())));
    storage->Close(file);
    ID3DXBuffer *errors = nullptr;
    hr = D3DXCreateEffect(m_pDevice, text.data(), static_cast<UINT>(text.size()), defines.data(), nullptr, 0,
                          nullptr, &m_pEffect, &errors);
    if (errors) {
      // Compiler messages are kept only when the compile fails.
      if (FAILED(hr)) m_sLastError = static_cast<const char *>(errors->GetBufferPointer());
      errors->Release();
    }
  } else {
    hr = D3DXERR_INVALIDDATA;
  }
  if (FAILED(hr) || !m_pEffect) {
    m_pEffect = nullptr;
    LogPrintf(GlobalLog, "FAILED to compile effect %s (%s): %s\n", m_sEffectFileName.c_str(),
              DXGetErrorString(hr), m_sLastError.c_str());
    return;
  }
  m_sLastError.clear();
  // Handles are looked up after a successful compile, and every stored value is then replayed.
  // Values set while no effect existed reach it here.
  for (const char *s : kTextureSemantics) {
    if (std::string(s) == "TextureSpecular" && !m_bSpecularPlanar) continue;
    if (D3DXHANDLE h = m_pEffect->GetParameterBySemantic(nullptr, s)) m_Handles[s] = h;
  }
  for (const char *s : kValueSemantics)
    if (D3DXHANDLE h = m_pEffect->GetParameterBySemantic(nullptr, s)) m_Handles[s] = h;
  for (const auto &v : m_Values)
    if (v.second.set) PassOn(v.first, v.second);
}

void CWaterfallPond::UpdateParameters() {
  if (!m_pEffect) return;
  if (D3DXHANDLE h = Handle("MatrixWorld")) m_pEffect->SetMatrix(h, &m_World);
  if (D3DXHANDLE h = Handle("MatrixWorldView")) m_pEffect->SetMatrix(h, &m_WorldView);
  if (D3DXHANDLE h = Handle("MatrixWorldViewProjection")) m_pEffect->SetMatrix(h, &m_ViewProjection);
  // The depth texture is unbound when depth is off, so a stale target is not sampled.
  if (D3DXHANDLE h = Handle("TextureDepth")) m_pEffect->SetTexture(h, m_bDepth ? GetDepthTexture() : nullptr);
  const float dt = static_cast<float>(m_Timer.GetElapsedTime());
  static const char *const displ[] = {"BumpTexCoordDispl1", "BumpTexCoordDispl2", "BumpTexCoordDispl3"};
  // A layer advances only while the effect declares its offset. For example, a speed of (0.1, 0)
  // over 0.5 seconds adds 0.05 to x.
  for (int k = 0; k < 3; ++k) {
    D3DXHANDLE h = Handle(displ[k]);
    if (!h) continue;
    m_BumpOffset[k] += dt * m_BumpSpeed[k];
    D3DXVECTOR4 v(m_BumpOffset[k].x, m_BumpOffset[k].y, 0.0f, 0.0f);
    m_pEffect->SetVector(h, &v);
  }
  if (D3DXHANDLE h = Handle("EyePosition"))
    if (m_pCamera)
      if (const D3DXVECTOR3 *eye = m_pCamera->GetWorldPosition()) {
        D3DXVECTOR4 v(eye->x, eye->y, eye->z, 0.0f);
        m_pEffect->SetVector(h, &v);
      }
  // Only the first light of the light system is used.
  if (m_bSpecularLight) {
    D3DXHANDLE position = Handle("LightPosition"), color = Handle("LightColor");
    Light *light =
        m_pLightSystem && !m_pLightSystem->GetLights().empty() ? m_pLightSystem->GetLights()[0] : nullptr;
    if (light) {
      if (const D3DXVECTOR3 *p = light->GetWorldPosition()) {
        D3DXVECTOR4 v(p->x, p->y, p->z, 1.0f);
        if (position) m_pEffect->SetVector(position, &v);
      }
      const D3DCOLORVALUE &s = light->GetSpecular();
      D3DXVECTOR4 c(s.r, s.g, s.b, s.a);
      if (color) m_pEffect->SetVector(color, &c);
    } else {
      // Without a light, the error is logged only if the effect declares a light parameter.
      // Specular light is then dropped and a rebuild is requested, so the effect is recompiled
      // without USE_SPECULAR_LIGHTSOURCE.
      if (!position && !color) {
      } else if (m_pLightSystem) {
        LogPrintf(
            GlobalLog,
            "Error: WaterfallPond effect needs to setup light parameters but scene (LightSystem) hasn't "
            "light sources.\n");
      } else {
        LogPrintf(GlobalLog, "Error: WaterfallPond need to set light system.\n");
      }
      m_bSpecularLight = false;
      m_bNeedsRecreate = true;
    }
  }
  if (D3DXHANDLE h = Handle("TextureReflectionDepth"))
    if (m_bReflectionDepth) m_pEffect->SetTexture(h, GetReflectionDepthTexture());
}

// Goes through the state manager when there is one, so its cached state matches the device.
void CWaterfallPond::SetIdentityWorld() {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  D3DXMatrixIdentity(&m_World);
  if (cache)
    cache->SetTransform(D3DTS_WORLD, &m_World);
  else
    m_pDevice->SetTransform(D3DTS_WORLD, &m_World);
}

// Needs both a device and a camera. The mirrored pass runs first with the camera in reflection
// mode. The camera is then switched back and applied again for the refraction depth.
void CWaterfallPond::RenderDepthPasses() {
  if (m_bNeedsRecreate) Recreate();
  if (!m_pDevice || !m_pCamera) return;
  SetIdentityWorld();
  D3DXMATRIX t, s;
  D3DXMatrixTranslation(&t, m_vProjectionShift.x, -m_vProjectionShift.y, 0.0f);
  D3DXMatrixScaling(&s, m_vProjectionScale.x, m_vProjectionScale.y, m_vProjectionScale.z);
  if (m_bReflectionDepth) {
    // Drawn like the reflection, so that it lines up with it.
    D3DXMATRIX mirrored;
    // Here the y shift is not negated, unlike the translation used for the refraction depth.
    D3DXMatrixTranslation(&mirrored, m_vProjectionShift.x, m_vProjectionShift.y, 0.0f);
    m_pCamera->SetReflection(true);
    m_pCamera->Apply();
    m_ViewProjection = m_pCamera->GetViewMatrix() * m_pCamera->GetProjectionMatrix() * mirrored * s;
    SetTargetArea(m_ReflectionDepthTarget, m_TextureArea, true);
    RenderReflectionDepth();
    m_pCamera->SetReflection(false);
  }
  m_pCamera->Apply();
  // The depth lines up with the refraction texture, drawn the same way.
  m_ViewProjection = m_pCamera->GetViewMatrix() * m_pCamera->GetProjectionMatrix() * t * s;
  SetTargetArea(m_DepthTarget, m_TextureArea, false);
  RenderDepth();
}

// The view-projection computed here has no projection shift or scale, and it replaces the one the
// depth passes used.
void CWaterfallPond::RenderSurface() {
  if (m_bNeedsRecreate) Recreate();
  if (!m_pDevice) return;
  SetIdentityWorld();
  if (m_pCamera) {
    m_WorldView = m_World * m_pCamera->GetViewMatrix();
    m_pCamera->Apply();
    m_ViewProjection = m_pCamera->GetViewMatrix() * m_pCamera->GetProjectionMatrix();
  }
  // The depth was switched off after the effect was built for it.
  if (m_pEffect && m_bEffectDepth != m_bDepth) CreateEffect();
  UpdateParameters();
  // Simple diffuse, once its effect is found, replaces the main effect entirely.
  if (m_bSimpleDiffuse && m_bSimpleDiffuseEffectFound) {
    DrawSimpleDiffuse();
    return;
  }
  if (!m_pEffect) return;
  UINT passes = 0;
  if (FAILED(m_pEffect->Begin(&passes, 0))) return;
  for (UINT i = 0; i < passes; ++i) {
    // The vertex format is set before each pass because the surface buffers set none. A pass that
    // fails to begin ends the loop, and End is still called.
    m_pDevice->SetFVF(m_Surface.GetFVF());
    if (FAILED(m_pEffect->BeginPass(i))) break;
    m_Surface.Draw();
    m_pEffect->EndPass();
  }
  m_pEffect->End();
}
