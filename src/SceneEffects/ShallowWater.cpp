/*
 * Renders the reflection, refraction and specular textures of a water surface into render targets
 * and passes them to m_Pond, which draws the surface itself. Init reads the target sizes from
 * tuning for the chosen quality and creates the targets. If creation fails, it drops to quality 0:
 * the water object is hidden and a TextureMixer animates the fallback object's diffuse map
 * instead. Each frame RenderTextures must run before Render. It fits the projection to the water's
 * screen rectangle, sizes the texture area, runs the occlusion test and fills the targets; Render
 * then blurs and binds them and draws the surface. Reflection and refraction objects are drawn
 * with cloned materials swapped in for their meshes and restored afterwards.
 */
#include "Engine/SceneEffects/ShallowWater.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/TextureLoader.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/NamePattern.h"

namespace {

// The first frame of the first mesh material's Diffuse map, else of its
// DiffuseAlpha map; the map it came from in *map.
IDirect3DTexture9 *DiffuseTextureOf(GeomObject *object, DiffuseMap **map) {
  // Returns null when the object, its first mesh or that mesh's material is missing; only mesh 0
  // is looked at.
  Mesh *mesh = object ? object->GetMesh(0) : nullptr;
  Material *material = mesh ? mesh->GetMaterial() : nullptr;
  if (!material) return nullptr;
  MaterialEffect &effect = material->GetMaterialEffect();
  // The Diffuse map is tried first, so it wins whenever both maps have a usable first frame.
  DiffuseMap *maps[2] = {effect.GetDiffuseMap(), effect.GetDiffuseAlphaMap()};
  for (DiffuseMap *m : maps)
    if (m && m->GetFrameCount() > 0 && m->GetFrame(0)) {
      if (map) *map = m;
      return static_cast<IDirect3DTexture9 *>(m->GetFrame(0));
    }
  return nullptr;
}

// A fog colour component as a byte.
DWORD ColourByte(float c) {
  // Clamps to [0, 1] and rounds to the nearest byte, e.g. 0.5 gives 0.5 * 255 + 0.5 = 128.
  return c >= 1.0f ? 255u : c <= 0.0f ? 0u : static_cast<DWORD>(c * 255.0f + 0.5f);
}

// The screen rectangle's margin, as a share of the viewport.
const float kFitMargin = 0.04f;

// If a mesh material has any of these slots present, MakeSceneObject gives it a clone with all of
// them switched off.
const int kClonedSlots[] = {MaterialEffect::SlotBump, MaterialEffect::SlotEnvironment,
                            MaterialEffect::SlotEnvironmentAlpha, MaterialEffect::SlotProjection,
                            MaterialEffect::SlotSpecular};

}  // namespace

// Every tuning link below is registered with m_pLinks as its owner. Many of those lambdas hold raw
// pointers to this object, the blur or the mixer.
ShallowWater::ShallowWater() : m_pLinks(std::make_unique<TuningControl::CLinkOwner>()) {}

ShallowWater::~ShallowWater() {
  // Releases the occlusion queries before the rest of the teardown.
  m_SurfaceCount.Release();
  m_UserCount.Release();
  // The link owner is reset before the mixer and blur objects that the linked lambdas point to are
  // destroyed.
  m_pLinks.reset();
  m_pMixer.reset();
  // Balances the AddRef taken in SetupTextureMixer.
  if (m_pMixerTexture) m_pMixerTexture->Release();
  m_pReflectionBlur.reset();
  if (m_pEnvironmentTexture) m_pEnvironmentTexture->Release();
  // Each non-null slot holds the reference taken when it was set.
  for (IDirect3DTexture9 *t : m_pBumpTextures)
    if (t) t->Release();
}

void ShallowWater::SetWaterObjects(GeomObject *water, GeomObject *fallback) {
  // The clip planes come from the water object's position, so they are rebuilt whenever the object
  // changes.
  m_pWaterObject = water;
  m_pFallbackObject = fallback;
  UpdateClipPlanes();
}

void ShallowWater::SetEnvironmentTexture(IDirect3DBaseTexture9 *texture) {
  // AddRef comes before Release, so passing the texture already held does not free it in between.
  if (texture) texture->AddRef();
  if (m_pEnvironmentTexture) m_pEnvironmentTexture->Release();
  m_pEnvironmentTexture = texture;
  m_Pond.SetEnvironmentTexture(texture);
}

void ShallowWater::SetBumpTexture(IDirect3DTexture9 *texture) {
  // Same reference order as SetEnvironmentTexture; only slot 0 is set here, while Init passes
  // every non-null slot of the three to m_Pond.
  if (texture) texture->AddRef();
  if (m_pBumpTextures[0]) m_pBumpTextures[0]->Release();
  m_pBumpTextures[0] = texture;
  m_Pond.SetBumpTexture(texture, 0);
}

void ShallowWater::SetLightSystem(LightManager *lights) {
  m_Pond.SetLightSystem(lights);
  m_Pond.EnableSpecularLightSource();
}

// The mirror plane passes through the water's position with a +Z normal. The reflection clip plane
// is moved down by m_fClipPlaneShift and keeps that normal, and the refraction plane is moved up
// with a -Z normal. For water at z = 10 and a shift of 0.5, the reflection keeps z >= 9.5 and the
// refraction keeps z <= 10.5, so the two overlap by the shift. With no object or position, the
// planes keep their previous values.
void ShallowWater::UpdateClipPlanes() {
  if (!m_pWaterObject) return;
  const D3DXVECTOR3 *position = m_pWaterObject->GetWorldPosition();
  if (!position) return;
  const D3DXVECTOR3 up(0, 0, 1), down(0, 0, -1);
  D3DXPlaneFromPointNormal(&m_MirrorPlane, position, &up);
  D3DXVECTOR3 below(position->x, position->y, position->z - m_fClipPlaneShift);
  D3DXVECTOR3 above(position->x, position->y, position->z + m_fClipPlaneShift);
  D3DXPlaneFromPointNormal(&m_ReflectionClipPlane, &below, &up);
  D3DXPlaneFromPointNormal(&m_RefractionClipPlane, &above, &down);
}

void ShallowWater::SetClipPlaneShift(float shift) {
  m_fClipPlaneShift = shift;
  UpdateClipPlanes();
}

void ShallowWater::SetUseTextureSpaceOptimization(bool on) {
  m_bUseTextureSpaceOptimization = on;
  // Turning the optimisation off resets the pond to unit scale and zero shift and drops the fit,
  // so PrepareSurface stops re-applying the old one.
  if (!on) {
    m_bFitted = false;
    m_Pond.SetProjectionScale(1, 1, 1, 1);
    m_Pond.SetProjectionShift(0, 0);
  }
}

void ShallowWater::SetBumpLayerSpeed(int layer, float x, float y) {
  // Layers 0..2 map to speed pairs: layer 1 sets speed 2 for x and speed 3 for y. Any other layer
  // is ignored.
  if (layer < 0 || layer > 2) return;
  m_Pond.SetBumpSpeed(layer * 2, x);
  m_Pond.SetBumpSpeed(layer * 2 + 1, y);
}

// Builds one entry per GeomObject. savedMaterials and clones run parallel to the mesh index, with
// null where a mesh has no material or needs no clone. object must be non-null because it is
// dereferenced at once.
std::unique_ptr<WaterSceneObject> ShallowWater::MakeSceneObject(GeomObject *object) {
  auto entry = std::make_unique<WaterSceneObject>();
  entry->object = object;
  bool any = false;
  for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
    Mesh *mesh = object->GetMesh(i);
    Material *material = mesh ? mesh->GetMaterial() : nullptr;
    bool needsClone = false;
    if (material)
      for (int slot : kClonedSlots) needsClone = needsClone || material->IsMapPresent(slot);
    std::unique_ptr<Material> clone;
    if (needsClone) {
      // The clone copies the material under a "_clone" suffix, has every slot from kClonedSlots
      // turned off and is pointed at the "Basic.*" effect names.
      clone = std::make_unique<Material>(*material, material->GetName() + "_clone");
      for (int slot : kClonedSlots) clone->SetMapPresent(slot, false);
      clone->SetEffectNameTemplate("Basic.*");
      any = true;
    }
    entry->savedMaterials.push_back(material);
    entry->clones.push_back(std::move(clone));
  }
  // When no mesh needed a clone, both vectors are emptied. AddReflectionObject uses this to skip
  // the entry; RenderRefraction then draws the meshes with their own materials.
  if (!any) {
    entry->savedMaterials.clear();
    entry->clones.clear();
  }
  return entry;
}

void ShallowWater::AddReflectionObjects(Scene *scene, const char *pattern) {
  // A pattern that fails to compile is logged and nothing is added. Only geometry objects whose
  // whole name matches are taken.
  if (!scene || !pattern) return;
  CNamePattern names;
  if (!names.Compile(pattern)) {
    LogPrintf(GlobalLog, "Water: bad object pattern \"%s\"\n", pattern);
    return;
  }
  for (const auto &entry : scene->GetObjects())
    if (entry.second && entry.second->IsGeometry() && names.FullMatch(entry.first))
      AddReflectionObject(static_cast<GeomObject *>(entry.second));
}

void ShallowWater::AddReflectionObject(GeomObject *object) {
  if (!object) return;
  // The object's parts are queued for drawing even when none of its meshes needs a clone.
  AddReflectionQueueObject(object);
  auto entry = MakeSceneObject(object);
  // The reflection list is only used to swap materials, so an entry without clones is dropped.
  if (!entry->clones.empty()) m_ReflectionList.push_back(std::move(entry));
  // The reflection depth object is registered only when reflection depth is on at the time of the
  // call; turning it on later does not add earlier objects.
  if (m_bUseReflectionDepth) m_Pond.AddReflectionDepthObject(object);
}

void ShallowWater::AddReflectionQueueObject(RenderQueueObject *object) {
  if (!object) return;
  // Null parts are skipped and duplicates are not checked, so adding an object twice draws its
  // parts twice.
  for (unsigned i = 0; i < object->GetPartCount(); ++i)
    if (RenderQueueObjectPart *part = object->GetPart(i)) m_ReflectionParts.push_back(part);
}

// Removes every occurrence of each part of the object, but leaves m_ReflectionList and the
// reflection depth registration untouched.
void ShallowWater::RemoveReflectionQueueObject(GeomObject *object) {
  if (!object) return;
  for (unsigned i = 0; i < object->GetPartCount(); ++i)
    if (RenderQueueObjectPart *part = object->GetPart(i))
      m_ReflectionParts.erase(std::remove(m_ReflectionParts.begin(), m_ReflectionParts.end(), part),
                              m_ReflectionParts.end());
}

// Before-callbacks run once the clip plane and fog are set and before materials are swapped.
// After-callbacks run once the materials are restored and before the target is ended.
void ShallowWater::AddReflectionCallback(std::function<void()> callback, bool afterObjects) {
  (afterObjects ? m_AfterReflection : m_BeforeReflection).push_back(std::move(callback));
}

void ShallowWater::AddRefractionObjects(Scene *scene, const char *pattern) {
  if (!scene || !pattern) return;
  CNamePattern names;
  if (!names.Compile(pattern)) {
    LogPrintf(GlobalLog, "Water: bad object pattern \"%s\"\n", pattern);
    return;
  }
  for (const auto &entry : scene->GetObjects())
    if (entry.second && entry.second->IsGeometry() && names.FullMatch(entry.first))
      AddRefractionObject(static_cast<GeomObject *>(entry.second));
}

void ShallowWater::AddRefractionObject(GeomObject *object) {
  if (!object) return;
  // Unlike the reflection list, every refraction entry is kept, because RenderRefraction draws the
  // objects from this list.
  m_RefractionList.push_back(MakeSceneObject(object));
  m_Pond.AddDepthObject(object);
}

// Removes only the first entry for the object, but always asks m_Pond to drop its depth object.
void ShallowWater::RemoveRefractionObject(GeomObject *object) {
  auto it =
      std::find_if(m_RefractionList.begin(), m_RefractionList.end(),
                   [object](const std::unique_ptr<WaterSceneObject> &e) { return e->object == object; });
  if (it != m_RefractionList.end()) m_RefractionList.erase(it);
  m_Pond.RemoveDepthObject(object);
}

void ShallowWater::SetUseReflectionDepth(bool on) {
  m_bUseReflectionDepth = on;
  m_Pond.SetUseReflectionDepth(on);
}

// Creates the targets in this order: refraction (if used), reflection, specular (if there is a
// source), then the pond's depth target. On a failure it releases the targets already made and
// returns the HRESULT. The depth texture size is passed to m_Pond first, before the depth target
// is created.
HRESULT ShallowWater::CreateRenderTargets() {
  m_Pond.SetDepthTextureSize(m_uDepthWidth, m_uDepthHeight);
  HRESULT hr = S_OK;
  if (m_bUseRefraction) {
    hr = m_RefractionTarget.Create(m_pDevice, true, m_uRefractionWidth, m_uRefractionHeight);
    if (FAILED(hr)) return hr;
  }
  hr = m_ReflectionTarget.Create(m_pDevice, true, m_uReflectionWidth, m_uReflectionHeight);
  if (FAILED(hr)) {
    m_RefractionTarget.ReleaseTarget();
    return hr;
  }
  if (m_pSpecularSource) {
    // The specular layer shares the reflection's depth surface.
    IDirect3DSurface9 *depth = m_ReflectionTarget.GetDepthSurface();
    // The specular target needs the reflection target's depth surface. If there is none, the call
    // fails with E_FAIL.
    hr = depth ? m_SpecularTarget.Create(m_pDevice, true, m_uSpecularWidth, m_uSpecularHeight, D3DFMT_UNKNOWN,
                                         depth)
               : E_FAIL;
    if (FAILED(hr)) {
      m_ReflectionTarget.ReleaseTarget();
      m_RefractionTarget.ReleaseTarget();
      return hr;
    }
  }
  if (m_bUseRefraction) {
    hr = m_Pond.CreateDepthTarget();
    if (FAILED(hr)) {
      m_RefractionTarget.ReleaseTarget();
      m_ReflectionTarget.ReleaseTarget();
      m_SpecularTarget.ReleaseTarget();
      return hr;
    }
  }
  return S_OK;
}

// The keys depend on quality: at quality 1 they read
// "Water.ReflectionTexture.Smooth.Low.TotalBlur", otherwise
// "Water.ReflectionTexture.Smooth.TotalBlur". The advanced flag picks IterNum instead of TotalBlur
// as the amount. A blur is made only when the amount is positive and the reflection texture
// exists, at Size x Size (512 by default).
void ShallowWater::SetupSmoothing(TuningControl &tuning) {
  if (!m_ReflectionTarget.IsCreated()) return;
  const std::string s = "Water.ReflectionTexture.";
  const std::string l = m_iQuality == 1 ? ".Low." : ".";
  const bool advanced = tuning.GetValue(s + "Smooth.UseAdvancedSettings", 0.0f) > 0.5f;
  const float amount = advanced ? tuning.GetValue(s + "Smooth" + l + "IterNum", 0.0f)
                                : tuning.GetValue(s + "Smooth" + l + "TotalBlur", 0.0f);
  if (amount > 0.0f) {
    const int size = static_cast<int>(tuning.GetValue(s + "Smooth" + l + "Size", 512.0f));
    if (IDirect3DTexture9 *source = m_ReflectionTarget.GetTexture()) {
      m_pReflectionBlur = std::make_unique<CRandomBlur>(m_pDevice, source, size, size, true);
      CRandomBlur *blur = m_pReflectionBlur.get();
      // Read with its default of 1 before the link is added.
      tuning.GetValue(s + "Smooth.ModulateFactor", 1.0f);
      tuning.AddParameterLink(
          s + "Smooth.ModulateFactor", [blur](float v) { blur->m_fModulateFactor = v; }, m_pLinks.get());
      if (advanced)
        tuning.AddParameterLink3(
            s + "Smooth" + l + "IterNum", s + "Smooth" + l + "StepNum", s + "Smooth" + l + "Disp",
            [blur](float i, float n, float d) {
              blur->SetAdvancedSettings(static_cast<int>(i), static_cast<int>(n), d);
            },
            m_pLinks.get());
      else
        tuning.AddParameterLink(
            s + "Smooth" + l + "TotalBlur", [blur](float v) { blur->SetTotalBlur(static_cast<int>(v)); },
            m_pLinks.get());
    }
  }
  // The background colour link is added whether or not a blur was created; alpha is always 1.
  tuning.AddParameterLink3(
      s + "BackgroundColor.r", s + "BackgroundColor.g", s + "BackgroundColor.b",
      [this](float r, float g, float b) {
        const float colour[4] = {r, g, b, 1.0f};
        m_ReflectionTarget.SetClearColor(colour);
      },
      m_pLinks.get());
}

// Target sizes use keys such as "Water.ReflectionTexture.Hi.Width", with a default of 512. Quality
// 0 or a missing device goes straight to the fallback. Every path returns 0; whether the effect is
// active shows in m_iQuality.
int ShallowWater::Init(TuningControl &tuning) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  m_pDevice = cache ? cache->GetDevice() : nullptr;
  if (m_iQuality != 0 && m_pDevice) {
    m_Pond.SetWaterObject(m_pWaterObject);
    const char *q = m_iQuality == 1 ? "Low" : "Hi";
    auto size = [&](const char *what, const char *dim) {
      return static_cast<UINT>(tuning.GetValue(std::string("Water.") + what + "." + q + "." + dim, 512.0f));
    };
    if (m_bUseRefraction) {
      m_uRefractionWidth = size("RefractionTexture", "Width");
      m_uRefractionHeight = size("RefractionTexture", "Height");
      m_uDepthWidth = size("DepthTexture", "Width");
      m_uDepthHeight = size("DepthTexture", "Height");
    }
    m_uReflectionWidth = size("ReflectionTexture", "Width");
    m_uReflectionHeight = size("ReflectionTexture", "Height");
    m_uSpecularWidth = size("SpecularTexture", "Width");
    m_uSpecularHeight = size("SpecularTexture", "Height");
    for (int i = 0; i < 3; ++i)
      if (m_pBumpTextures[i]) m_Pond.SetBumpTexture(m_pBumpTextures[i], i);
    // The refraction and depth sizes are read only when refraction is used; otherwise they keep
    // their previous values.
    HRESULT hr = CreateRenderTargets();
    // Only quality 2 gets a second attempt, with the same sizes. Any remaining failure drops to
    // quality 0.
    if (FAILED(hr) && m_iQuality == 2) hr = CreateRenderTargets();
    if (FAILED(hr)) m_iQuality = 0;
    m_bTargetsCreated = SUCCEEDED(hr);
    SetupSmoothing(tuning);
    SetupSpecularSmoothing(tuning);
  } else {
    m_iQuality = 0;
  }
  if (m_iQuality == 0) {
    // At quality 0 the water object is hidden, unless it is also the fallback, and the fallback
    // shows the mixed texture.
    if (m_pWaterObject && m_pWaterObject != m_pFallbackObject) m_pWaterObject->SetVisible(false, true);
    SetupTextureMixer(tuning);
    return 0;
  }
  // At quality 1 or 2 the fallback object is hidden instead, unless it is also the water object.
  if (m_pFallbackObject && m_pFallbackObject != m_pWaterObject) m_pFallbackObject->SetVisible(false, true);
  IDirect3DTexture9 *specular = nullptr;
  // Runs the blurs once inside a scene so the pond has textures before the first frame. If
  // BeginScene fails, specular stays null and m_pSmoothedReflection keeps its previous value.
  if (SUCCEEDED(m_pDevice->BeginScene())) {
    m_pSmoothedReflection = m_pReflectionBlur ? m_pReflectionBlur->Render() : m_ReflectionTarget.GetTexture();
    if (m_SpecularTarget.IsCreated())
      specular = m_pSpecularBlur ? m_pSpecularBlur->Render() : m_SpecularTarget.GetTexture();
    m_pDevice->EndScene();
  }
  m_Pond.SetSpecularTexture(specular);
  if (!m_pWaterObject)
    LogPrintf(GlobalLog, "Failed to setup diffuse texture to water: Can't find water object!\n");
  m_Pond.SetDiffuseTexture(DiffuseTextureOf(m_pWaterObject, nullptr));
  if (m_bUseRefraction) m_Pond.SetRefractionTexture(m_RefractionTarget.GetTexture());
  m_Pond.SetEnvironmentTexture(m_pEnvironmentTexture);
  m_Pond.SetReflectionTexture(m_pSmoothedReflection);
  tuning.AddParameterLink(
      "Water.ClipPlaneShift", [this](float v) { SetClipPlaneShift(v); }, m_pLinks.get());
  // Read with its default of 0 before the link is added.
  tuning.GetValue("Water.UseTextureSpaceOptimization", 0.0f);
  tuning.AddParameterLink(
      "Water.UseTextureSpaceOptimization", [this](float v) { SetUseTextureSpaceOptimization(v > 0.5f); },
      m_pLinks.get());
  const bool simpleDiffuse = tuning.GetValue("Water.UseSimpleDiffuseWater", 0.0f) > 0.5f;
  m_Pond.SetDepthEnabled(m_bUseRefraction);
  m_Pond.SetUseRefraction(m_bUseRefraction);
  m_Pond.SetSimpleDiffuse(simpleDiffuse);
  m_Pond.SetLowQuality(m_iQuality == 1);
  m_Pond.RegisterTuning("Water", tuning);
  return 0;
}

// The mixer target is an X8R8G8B8 render texture the size of level 0 of the fallback's diffuse
// texture. The same texture is given as both mixer sources.
void ShallowWater::SetupTextureMixer(TuningControl &tuning) {
  if (!m_pFallbackObject) {
    LogPrintf(GlobalLog, "Failed to setup diffuse texture to water: Can't find water object!\n");
    return;
  }
  DiffuseMap *map = nullptr;
  IDirect3DTexture9 *source = DiffuseTextureOf(m_pFallbackObject, &map);
  // Without a diffuse texture or its level description, no mixer is built and the map is left
  // unchanged.
  if (!source) return;
  D3DSURFACE_DESC desc;
  if (FAILED(source->GetLevelDesc(0, &desc))) return;
  m_pMixerTexture =
      new CManagedTexture(desc.Width, desc.Height, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  // One reference is held here and released in the destructor, or right away when the texture
  // could not be made.
  m_pMixerTexture->AddRef();
  IDirect3DTexture9 *target = m_pMixerTexture->GetTexture();
  if (!target) {
    m_pMixerTexture->Release();
    m_pMixerTexture = nullptr;
    return;
  }
  // Maps do not own their frames: the source stays with the scene's textures.
  m_pMixer = std::make_unique<TextureMixer>(source, source, target);
  // The map is kept so RenderTextures can put the new target back after the texture is replaced.
  m_pMixerMap = map;
  const std::string p = "Water.TextureMixer.";
  tuning.GetValue(p + "MixMode", 0.0f);
  tuning.GetValue(p + "MoveSpeed1.X", 0.003f);
  tuning.GetValue(p + "MoveSpeed1.Y", -0.04f);
  tuning.GetValue(p + "MoveSpeed2.X", -0.02f);
  tuning.GetValue(p + "MoveSpeed2.Y", -0.03f);
  TextureMixer *mixer = m_pMixer.get();
  tuning.AddParameterLink(
      p + "MixMode", [mixer](float v) { mixer->SetMixMode(v > 0.0f ? static_cast<unsigned>(v) : 0u); },
      m_pLinks.get());
  tuning.AddParameterLink2(
      p + "MoveSpeed1.X", p + "MoveSpeed1.Y",
      [mixer](float x, float y) {
        mixer->SetMoveSpeed1({x, y});
      },
      m_pLinks.get());
  tuning.AddParameterLink2(
      p + "MoveSpeed2.X", p + "MoveSpeed2.Y",
      [mixer](float x, float y) {
        mixer->SetMoveSpeed2({x, y});
      },
      m_pLinks.get());
  // The map's frames are replaced by the mixer target, so the fallback object shows the mixer's
  // output.
  map->ClearFrames();
  map->AddFrame(target);
  tuning.GetValue(p + "Alpha", 1.0f);
  tuning.AddParameterLink(
      p + "Alpha",
      [map](float v) { map->SetAlpha(static_cast<uint8_t>(std::clamp(v * 255.0f, 0.0f, 255.0f))); },
      m_pLinks.get());
}

// Applies the pond's scale and shift to the camera's projection as kept * T * S and returns the
// original matrix so the caller can restore it. shiftY and shiftZ scale the y and z shifts:
// reflection passes 1 for y, and refraction passes -1 for y and 1 for z.
D3DXMATRIX ShallowWater::ApplyFittedProjection(Camera *camera, float shiftY, float shiftZ) {
  const D3DXVECTOR4 &scale = m_Pond.GetProjectionScale();
  const D3DXVECTOR4 &shift = m_Pond.GetProjectionShift();
  const D3DXMATRIX kept = camera->GetProjectionMatrix();
  D3DXMATRIX t, s;
  D3DXMatrixTranslation(&t, shift.x, shiftY * shift.y, shiftZ * shift.z);
  D3DXMatrixScaling(&s, scale.x, scale.y, scale.z);
  camera->SetProjectionMatrix(kept * t * s);
  camera->Apply();
  return kept;
}

// Example: a 1000x500 viewport with the water at x 200..600 and y 100..300 gives u and v both
// 0.16..0.64. The scale is then 1 / 0.48 ≈ 2.083 and the shift 1 - 0.16 - 0.64 = 0.2. The margin
// is not clamped, so water at the screen edge reaches past 0..1.
void ShallowWater::FitToWater(Camera *camera, const D3DVIEWPORT9 &viewport) {
  if (!m_pWaterObject || viewport.Width == 0 || viewport.Height == 0) return;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  m_pWaterObject->GetScreenRect(camera, minX, minY, maxX, maxY);
  // Nothing of the water in view: the last fit stays.
  if (!(maxX > minX) || !(maxY > minY)) return;
  const float w = static_cast<float>(viewport.Width), h = static_cast<float>(viewport.Height);
  const float uMin = minX / w - kFitMargin, uMax = maxX / w + kFitMargin;
  const float vMin = minY / h - kFitMargin, vMax = maxY / h + kFitMargin;
  m_FitScale = D3DXVECTOR2(1.0f / (uMax - uMin), 1.0f / (vMax - vMin));
  m_FitShift = D3DXVECTOR2(1.0f - uMin - uMax, 1.0f - vMin - vMax);
  m_bFitted = true;
  m_Pond.SetProjectionScale(m_FitScale.x, m_FitScale.y, 1.0f, 1.0f);
  m_Pond.SetProjectionShift(m_FitShift.x, m_FitShift.y);
}

// After m_Pond.Prepare, the fitted scale and shift are re-applied whenever the pond's values
// differ from them. This happens only while the optimisation is on and a fit exists.
void ShallowWater::PrepareSurface() {
  m_Pond.Prepare();
  if (!m_bUseTextureSpaceOptimization || !m_bFitted) return;
  const D3DXVECTOR4 &scale = m_Pond.GetProjectionScale();
  const D3DXVECTOR4 &shift = m_Pond.GetProjectionShift();
  if (scale.x != m_FitScale.x || scale.y != m_FitScale.y || scale.z != 1.0f)
    m_Pond.SetProjectionScale(m_FitScale.x, m_FitScale.y, 1.0f, 1.0f);
  if (shift.x != m_FitShift.x || shift.y != m_FitShift.y)
    m_Pond.SetProjectionShift(m_FitShift.x, m_FitShift.y);
}

void ShallowWater::UpdateTextureArea(const D3DVIEWPORT9 &viewport) {
  // The screen area the targets serve, in pixels: the whole target spans
  // 1 / scale of the viewport.
  const D3DXVECTOR4 &scale = m_Pond.GetProjectionScale();
  // The 1e-3 floor keeps a zero scale from dividing by zero.
  const float servedW = static_cast<float>(viewport.Width) / std::max(scale.x, 1e-3f);
  const float servedH = static_cast<float>(viewport.Height) / std::max(scale.y, 1e-3f);
  // The largest target gets a texel per pixel, the others keep their share;
  // the area is a whole number of texels of the smallest one.
  UINT largeW = 0, largeH = 0, smallW = UINT_MAX, smallH = UINT_MAX;
  auto consider = [&](UINT width, UINT height) {
    if (width == 0 || height == 0) return;
    largeW = std::max(largeW, width), largeH = std::max(largeH, height);
    smallW = std::min(smallW, width), smallH = std::min(smallH, height);
  };
  if (m_ReflectionTarget.IsCreated()) consider(m_ReflectionTarget.GetWidth(), m_ReflectionTarget.GetHeight());
  if (m_RefractionTarget.IsCreated()) consider(m_RefractionTarget.GetWidth(), m_RefractionTarget.GetHeight());
  if (m_SpecularTarget.IsCreated()) consider(m_SpecularTarget.GetWidth(), m_SpecularTarget.GetHeight());
  if (m_bUseRefraction) consider(m_uDepthWidth, m_uDepthHeight);
  // With no targets at all, the pond's texture area is left as it was.
  if (largeW == 0 || largeH == 0) return;
  // Example: served width 490, largest target 512, smallest 128. a = 490 / 512 ≈ 0.957, and 0.957
  // * 128 = 122.5 rounds up to 123, giving 123 / 128 ≈ 0.961. The result is never above 1.
  auto share = [](float served, UINT large, UINT small) {
    const float a = std::min(1.0f, served / static_cast<float>(large));
    return std::min(1.0f, std::ceil(a * static_cast<float>(small)) / static_cast<float>(small));
  };
  m_Pond.SetTextureArea(share(servedW, largeW, smallW), share(servedH, largeH, smallH));
}

// States are pushed, the camera is mirrored about the water plane and given the fitted projection,
// and clip plane 0 keeps the part above the water. The fog colour is packed as ARGB from the w, x,
// y and z components. Everything is undone in reverse order after the target is ended.
void ShallowWater::RenderReflection(Camera *camera) {
  if (!m_ReflectionTarget.IsCreated()) return;
  SetTargetArea(m_ReflectionTarget, GetTextureArea(), true);
  if (FAILED(m_ReflectionTarget.BeginRender(true))) return;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  camera->SetReflectionPlane(m_MirrorPlane);
  camera->SetReflection(true);
  const D3DXMATRIX projection = ApplyFittedProjection(camera, 1.0f);
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  m_pDevice->SetClipPlane(0, m_ReflectionClipPlane);
  if (m_bReflectionFog) {
    const D3DXVECTOR4 &c = m_ReflectionFogColor;
    cache->SetRenderState(D3DRS_FOGENABLE, TRUE);
    cache->SetRenderState(D3DRS_FOGCOLOR, (ColourByte(c.w) << 24) | (ColourByte(c.x) << 16) |
                                              (ColourByte(c.y) << 8) | ColourByte(c.z));
    // Direct3D takes float render states as their DWORD bit pattern.
    cache->SetRenderState(D3DRS_FOGDENSITY, std::bit_cast<DWORD>(m_fReflectionFogDensity));
  }
  for (auto &cb : m_BeforeReflection) cb();
  // Each mesh that has a clone draws with it. The saved materials are put back right after
  // drawing, so other passes see the originals.
  for (auto &entry : m_ReflectionList)
    for (size_t i = 0; i < entry->clones.size(); ++i)
      if (entry->clones[i])
        if (Mesh *mesh = entry->object->GetMesh(static_cast<unsigned>(i)))
          mesh->SetMaterial(entry->clones[i].get());
  // Sorting a copy leaves m_ReflectionParts in the order they were added. The stable sort keeps
  // that order among parts that compare equal.
  std::vector<RenderQueueObjectPart *> parts = m_ReflectionParts;
  for (RenderQueueObjectPart *part : parts) part->UpdateSortKey();
  std::stable_sort(parts.begin(), parts.end(), RenderQueue::ComparePart);
  for (RenderQueueObjectPart *part : parts) part->Draw();
  for (auto &entry : m_ReflectionList)
    for (size_t i = 0; i < entry->clones.size(); ++i)
      if (entry->clones[i])
        if (Mesh *mesh = entry->object->GetMesh(static_cast<unsigned>(i)))
          mesh->SetMaterial(entry->savedMaterials[i]);
  for (auto &cb : m_AfterReflection) cb();
  m_ReflectionTarget.EndRender();
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  camera->SetProjectionMatrix(projection);
  camera->SetReflection(false);
  camera->Apply();
  cache->PopStates();
}

void ShallowWater::RenderRefraction(Camera *camera) {
  if (!m_RefractionTarget.IsCreated()) return;
  SetTargetArea(m_RefractionTarget, GetTextureArea(), false);
  if (FAILED(m_RefractionTarget.BeginRender(true))) return;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  // Refraction flips the y shift, unlike the reflection.
  const D3DXMATRIX projection = ApplyFittedProjection(camera, -1.0f, 1.0f);
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  m_pDevice->SetClipPlane(0, m_RefractionClipPlane);
  for (auto &entry : m_RefractionList) {
    GeomObject *object = entry->object;
    if (!object->IsVisible()) continue;
    bool culled = false;
    // The object's frustum test is applied when the first mesh found with culling enabled settles
    // it. With no such mesh, the object is drawn even out of view.
    for (unsigned i = 0; i < object->GetNumMeshes() && !culled; ++i)
      if (Mesh *mesh = object->GetMesh(i)) culled = mesh->GetFrustumCulling();
    if (culled && !object->IsInFrustum()) continue;
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
      Mesh *mesh = object->GetMesh(i);
      if (!mesh) continue;
      const DWORD cull = mesh->GetCullMode();
      // Culling is turned off for each mesh draw and its own mode restored afterwards, as is its
      // material.
      mesh->SetCullMode(D3DCULL_NONE);
      if (i < entry->clones.size() && entry->clones[i]) mesh->SetMaterial(entry->clones[i].get());
      object->DrawMesh(m_pDevice, i);
      if (i < entry->savedMaterials.size()) mesh->SetMaterial(entry->savedMaterials[i]);
      mesh->SetCullMode(cull);
    }
  }
  m_RefractionTarget.EndRender();
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  camera->SetProjectionMatrix(projection);
  camera->Apply();
  cache->PopStates();
}

// Must come before Render in each frame. It records the camera, fits and sizes the texture area,
// decides whether the pond is hidden, and fills only the targets that exist while the pond is not
// hidden. The blend and alpha-test states set here are not restored.
void ShallowWater::RenderTextures(Camera *camera) {
  if (m_iQuality != 0 && camera) {
    m_pCamera = camera;
    m_Pond.SetCamera(camera);
    D3DVIEWPORT9 viewport{};
    if (m_pDevice) m_pDevice->GetViewport(&viewport);
    if (m_bUseTextureSpaceOptimization) FitToWater(camera, viewport);
    UpdateTextureArea(viewport);
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    cache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    m_bPondHidden = FindPondHidden(camera);
    if (!m_bPondHidden) {
      if (m_ReflectionTarget.IsCreated()) {
        CPerfEvent event(L"Render_water_reflection_texture");
        RenderReflection(camera);
      }
      if (m_SpecularTarget.IsCreated()) {
        CPerfEvent event(L"Render_water_specular_texture");
        RenderSpecular(camera);
      }
      if (m_bUseRefraction && m_RefractionTarget.IsCreated()) {
        CPerfEvent event(L"Render_water_refraction_texture");
        RenderRefraction(camera);
      }
    }
  }
  // The mixer runs at every quality once it exists, including quality 0.
  if (m_pMixerTexture && m_pMixer && m_pDevice) {
    // A reset replaces the target: the mixer draws into the new one.
    IDirect3DTexture9 *target = m_pMixerTexture->GetTexture();
    if (target && m_pMixer->GetTarget() != target) {
      m_pMixer->SetTarget(target);
      if (m_pMixerMap) {
        m_pMixerMap->ClearFrames();
        m_pMixerMap->AddFrame(target);
      }
    }
    if (target) m_pMixer->Render(m_pDevice);
  }
  // The water object is hidden every frame at quality 1 or 2; its surface is drawn through m_Pond
  // in Render.
  if (m_iQuality != 0 && m_pWaterObject) m_pWaterObject->SetVisible(false, true);
}

void ShallowWater::Render() {
  if (m_iQuality == 0) return;
  // While hidden and out of view nothing is drawn. While hidden but in view, the surface is still
  // drawn under an occlusion query so a later count can see it again.
  if (m_bPondHidden) {
    // Drawn only to learn when it shows again.
    if (m_bPondInView) {
      PrepareSurface();
      DrawPondSurface();
    }
    return;
  }
  IDirect3DTexture9 *specular = nullptr;
  // The specular and reflection blurs work only on the area of the target that was filled, taken
  // from GetReflectionArea.
  if (m_SpecularTarget.IsCreated()) {
    specular = m_SpecularTarget.GetTexture();
    if (m_pSpecularBlur && specular) {
      CPerfEvent event(L"Blur_water_specular");
      const D3DXVECTOR4 area = GetReflectionArea();
      m_pSpecularBlur->SetSourceTexture(specular);
      m_pSpecularBlur->SetArea(area.x, area.y, area.z, area.w);
      specular = m_pSpecularBlur->Render();
    }
  }
  m_Pond.SetSpecularTexture(specular);
  IDirect3DTexture9 *reflection = m_ReflectionTarget.GetTexture();
  if (m_pReflectionBlur && reflection) {
    CPerfEvent event(L"Blur_water_reflection");
    const D3DXVECTOR4 area = GetReflectionArea();
    m_pReflectionBlur->SetSourceTexture(reflection);
    m_pReflectionBlur->SetArea(area.x, area.y, area.z, area.w);
    m_pSmoothedReflection = m_pReflectionBlur->Render();
  } else {
    m_pSmoothedReflection = reflection;
  }
  m_Pond.SetReflectionTexture(m_pSmoothedReflection);
  if (m_bUseRefraction) m_Pond.SetRefractionTexture(m_RefractionTarget.GetTexture());
  PrepareSurface();
  CPerfEvent event(L"Render_water");
  // The depth passes run before the surface is drawn.
  m_Pond.RenderDepthPasses();
  DrawPondSurface();
}

// Each slot is reset to its default state, so a later Count creates a new query.
void ShallowWater::COcclusionCount::Release() {
  for (Slot &slot : m_Slots) {
    if (slot.query) slot.query->Release();
    slot = Slot();
  }
}

// Three slots are used in turn by frame % 3, e.g. frame 7 uses slot 1. A query is created when a
// slot first needs one; if creation fails, the shared unavailable flag is set and every later call
// just draws. The draw always runs, whether or not it is counted.
void ShallowWater::COcclusionCount::Count(IDirect3DDevice9 *device, unsigned long long frame,
                                          bool &unavailable, const std::function<void()> &draw) {
  Slot *slot = nullptr;
  if (!unavailable && device) {
    slot = &m_Slots[frame % 3];
    if (!slot->query && FAILED(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &slot->query))) {
      slot->query = nullptr;
      slot = nullptr;
      unavailable = true;
    }
  }
  if (slot) slot->query->Issue(D3DISSUE_BEGIN);
  draw();
  if (slot) {
    slot->query->Issue(D3DISSUE_END);
    slot->pending = true;
    slot->frame = frame;
  }
}

// Returns -1 when the slot holds no pending query for exactly this frame, for instance after frame
// + 3 reused it, or when the data cannot be read. It polls with a flush up to 10000 times,
// sleeping 100 µs each time, which is about one second at most. It returns 1 if any sample passed
// and 0 otherwise.
int ShallowWater::COcclusionCount::Shown(unsigned long long frame) {
  Slot &slot = m_Slots[frame % 3];
  if (!slot.pending || slot.frame != frame) return -1;
  slot.pending = false;
  DWORD samples = 0;
  HRESULT hr = S_FALSE;
  for (int poll = 0; poll < 10000; ++poll) {
    hr = slot.query->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH);
    if (hr != S_FALSE) break;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (hr != S_OK) return -1;
  return samples > 0 ? 1 : 0;
}

void ShallowWater::AddPassUser(GeomObject *object) {
  if (object) m_PassUsers.push_back(object);
}

// Counting is used only while skipping is on and there are pass users; otherwise the draw runs
// uncounted.
void ShallowWater::CountPassUsers(const std::function<void()> &draw) {
  if (!m_bSkipWhenHidden || m_PassUsers.empty()) {
    draw();
    return;
  }
  m_UserCount.Count(m_pDevice, m_uPondFrame, m_bQueriesUnavailable, draw);
}

// The pond is in view if the water object or any pass user is in the frustum. A new camera or a
// pond out of view marks the reset frame, and nothing counted up to then is read.
bool ShallowWater::FindPondHidden(Camera *camera) {
  ++m_uPondFrame;
  if (!m_bSkipWhenHidden || !m_pWaterObject) {
    m_bPondInView = true;
    return false;
  }
  // Another camera, or the pond coming back into view: counts made before say
  // nothing of this view.
  m_bPondInView = m_pWaterObject->IsInFrustum();
  for (GeomObject *user : m_PassUsers) m_bPondInView = m_bPondInView || user->IsInFrustum();
  if (camera != m_pPondCamera || !m_bPondInView) {
    m_pPondCamera = camera;
    m_uPondResetFrame = m_uPondFrame - 1;
    return !m_bPondInView;
  }
  // The counts of two frames ago: finished by now as a rule, and waited for
  // when not, so that a run draws the same frames every time.
  if (m_uPondFrame < 3 || m_uPondFrame - 2 <= m_uPondResetFrame) return false;
  const unsigned long long counted = m_uPondFrame - 2;
  // An unknown count (-1) counts as shown. The pond is hidden only when its surface and every pass
  // user drew no samples.
  if (m_SurfaceCount.Shown(counted) != 0) return false;
  return m_PassUsers.empty() || m_UserCount.Shown(counted) == 0;
}

void ShallowWater::DrawPondSurface() {
  if (!m_bSkipWhenHidden) {
    m_Pond.RenderSurface();
    return;
  }
  // The surface is drawn under the query for the current frame, which FindPondHidden reads two
  // frames later.
  m_SurfaceCount.Count(m_pDevice, m_uPondFrame, m_bQueriesUnavailable, [this] { m_Pond.RenderSurface(); });
}

void ShallowWater::RegisterTexturePreviews(TuningControl &tuning) {
  // At quality 1 the keys read, for example, "Water.Textures.LowQuality.Reflection.Preview.". Each
  // lambda fetches its texture when called, so a replaced or newly blurred texture shows up in the
  // preview.
  const std::string p = std::string("Water.Textures.") + (m_iQuality == 1 ? "LowQuality." : "");
  const TuningControl::CLinkOwner *owner = m_pLinks.get();
  RegisterTexturePreview(
      tuning, p + "Refraction.Preview.",
      [this]() -> IDirect3DTexture9 * {
        return m_RefractionTarget.IsCreated() ? m_RefractionTarget.GetTexture() : nullptr;
      },
      owner);
  RegisterTexturePreview(
      tuning, p + "ReflectionSmooth.Preview.", [this] { return m_pSmoothedReflection; }, owner);
  RegisterTexturePreview(
      tuning, p + "Reflection.Preview.",
      [this]() -> IDirect3DTexture9 * {
        return m_ReflectionTarget.IsCreated() ? m_ReflectionTarget.GetTexture() : nullptr;
      },
      owner);
  RegisterTexturePreview(
      tuning, p + "Depth.Preview.", [this] { return m_Pond.GetDepthTexture(); }, owner);
  // The specular preview is registered only when its target was created at the time of this call.
  if (m_SpecularTarget.IsCreated())
    RegisterTexturePreview(
        tuning, p + "Specular.Preview.", [this] { return m_SpecularTarget.GetTexture(); }, owner);
  RegisterTexturePreview(
      tuning, p + "ReflectionDepth.Preview.", [this] { return m_Pond.GetReflectionDepthTexture(); }, owner);
}
