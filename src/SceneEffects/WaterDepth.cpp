// The water renderer's depth passes: the objects under the surface (and,
// optionally, those above it seen in the mirror) drawn with the "WaterDepth"
// effect into single-channel float targets.
#include <algorithm>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/SceneEffects/WaterfallPond.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Storage.h"
#include "Engine/Utils/SystemUtils.h"

namespace {

// Name the depth effect is looked up by in FindDepthEffect, and the name OnEffectsUpdated compares
// a reloaded effect against.
const char kDepthEffectName[] = "WaterDepth";

// The first frame of the material's DiffuseAlpha map, else of its Alpha map,
// else of its Diffuse map.
IDirect3DBaseTexture9 *DepthDiffuseOf(Mesh *mesh) {
  Material *material = mesh ? mesh->GetMaterial() : nullptr;
  if (!material) return nullptr;
  MaterialEffect &effect = material->GetMaterialEffect();
  Map *maps[3] = {effect.GetDiffuseAlphaMap(), effect.GetAlphaMap(), effect.GetDiffuseMap()};
  // A map that is null, has no frames or has a null first frame is skipped. If all three fail, the
  // result is null and DrawDepthObjects binds a null Diffuse texture.
  for (Map *map : maps)
    if (map && map->GetFrameCount() > 0 && map->GetFrame(0)) return map->GetFrame(0);
  return nullptr;
}

}  // namespace

// Projects the eight corners of the surface's bounds through m_ViewProjection and takes their
// extent in normalized device coordinates. It then turns that extent into a pixel rectangle inside
// the viewport. It returns false, leaving rect untouched, when the surface has no bounds or any
// corner lies behind the eye.
bool CWaterfallPond::GetSurfaceRect(const D3DVIEWPORT9 &viewport, RECT *rect) const {
  D3DXVECTOR3 lo, hi;
  if (!m_Surface.GetBounds(&lo, &hi)) return false;
  // The starting values are inverted, so any corner on screen replaces them. Corners all beyond
  // one edge leave that bound at ±1, which maps to the viewport edge.
  float minX = 1, minY = 1, maxX = -1, maxY = -1;
  for (int i = 0; i < 8; ++i) {
    const D3DXVECTOR4 corner((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z, 1.0f);
    D3DXVECTOR4 clip;
    D3DXVec4Transform(&clip, &corner, &m_ViewProjection);
    // A corner behind the eye: the surface may reach any pixel.
    if (clip.w <= 1e-4f) return false;
    const float x = clip.x / clip.w, y = clip.y / clip.w;
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  // Pixels of the viewport, with a margin for the ripples that shift the
  // look-ups.
  const float margin = 8.0f;
  const float width = static_cast<float>(viewport.Width), height = static_cast<float>(viewport.Height);
  // Clamps v to [0, limit] within the viewport first, then offsets it by the viewport origin.
  auto clampTo = [](float v, DWORD origin, float limit) {
    return static_cast<LONG>(origin) + static_cast<LONG>(std::max(0.0f, std::min(v, limit)));
  };
  // NDC x in [-1, 1] maps to [0, width]. For example, minX = -0.5 on an 800-wide viewport gives
  // 200 - 8 = 192.
  rect->left = clampTo((minX * 0.5f + 0.5f) * width - margin, viewport.X, width);
  rect->right = clampTo((maxX * 0.5f + 0.5f) * width + margin, viewport.X, width);
  // NDC y points up and pixel rows point down, so the top comes from maxY. For example, maxY = 0.5
  // at height 600 gives 150 - 8 = 142.
  rect->top = clampTo((0.5f - maxY * 0.5f) * height - margin, viewport.Y, height);
  rect->bottom = clampTo((0.5f - minY * 0.5f) * height + margin, viewport.Y, height);
  return true;
}

// The variable is looked up once, on the first call, and cached. If that lookup finds nothing, the
// binding stays inert until BindDepthVariables builds new bindings. After that, the handler runs
// on every call.
void EffectVariableBinding::Evaluate() {
  if (!resolved) {
    resolved = true;
    const VariableEntry *entry = technique ? technique->FindVariable(name) : nullptr;
    variable = entry ? entry->variable : nullptr;
  }
  if (variable && handler) handler(*variable);
}

// Re-fetches the depth effect only when the reloaded effect is the depth effect and an earlier
// lookup succeeded. An expired pointer does nothing.
void CWaterfallPond::OnEffectsUpdated(std::weak_ptr<Effect> effect) {
  std::shared_ptr<Effect> reloaded = effect.lock();
  if (reloaded && reloaded->GetName() == kDepthEffectName && m_bDepthEffectFound) FindDepthEffect();
}

void CWaterfallPond::SetClipPlaneShift(float shift) {
  m_fClipPlaneShift = shift;
  UpdateClipPlane();
}

// The plane keeps the side where D3DXPlaneDotCoord is at least zero. In the depth pass that is
// everything below the surface plus the shift. Otherwise it is everything above the surface minus
// the shift.
void CWaterfallPond::UpdateClipPlane() {
  const D3DXVECTOR3 &p = m_Surface.GetPosition();
  const float s = m_fClipPlaneShift;
  // Example: with a surface at z = 10 and a shift of 0.5, the depth pass keeps z <= 10.5 and the
  // other pass keeps z >= 9.5.
  const D3DXVECTOR3 point = m_bDepthPass ? D3DXVECTOR3(p.x, p.y, p.z + s) : D3DXVECTOR3(p.x, p.y, p.z - s);
  const D3DXVECTOR3 normal(0.0f, 0.0f, m_bDepthPass ? -1.0f : 1.0f);
  D3DXPLANE plane;
  D3DXPlaneFromPointNormal(&plane, &point, &normal);
  D3DXPlaneNormalize(&m_DepthClipPlane, &plane);
}

// Returns E_FAIL without trying when depth is off. The device is taken from the state manager the
// first time it is needed.
HRESULT CWaterfallPond::CreateDepthTarget() {
  if (!m_bDepth) return E_FAIL;
  if (!m_pDevice) {
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    m_pDevice = cache ? cache->GetDevice() : nullptr;
  }
  const HRESULT hr = m_DepthTarget.Create(m_pDevice, true, m_uDepthWidth, m_uDepthHeight, D3DFMT_R16F);
  // A failed creation switches the depth off. Recreate then stops retrying it, RenderDepth skips
  // it, and CreateEffect omits USE_DEPTH_TEXTURE.
  if (FAILED(hr)) m_bDepth = false;
  return hr;
}

// Works the same way as CreateDepthTarget, but for the mirrored depth. It uses the same size and
// format.
HRESULT CWaterfallPond::CreateReflectionDepthTarget() {
  if (!m_bReflectionDepth) return E_FAIL;
  if (!m_pDevice) {
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    m_pDevice = cache ? cache->GetDevice() : nullptr;
  }
  const HRESULT hr =
      m_ReflectionDepthTarget.Create(m_pDevice, true, m_uDepthWidth, m_uDepthHeight, D3DFMT_R16F);
  if (FAILED(hr)) m_bReflectionDepth = false;
  return hr;
}

// Takes the first technique of the shared "WaterDepth" effect and rebinds the per-frame variables
// to it.
bool CWaterfallPond::FindDepthEffect() {
  EffectManager *manager = EffectManager::GetInstance(GetMainStorage());
  Effect *effect = manager ? manager->GetEffect(kDepthEffectName) : nullptr;
  // On failure only the refraction depth flag is cleared. Both render passes still return early
  // because m_bDepthEffectFound is false.
  if (!effect || effect->GetTechniqueCount() == 0) {
    LogPrintf(GlobalLog, "ERROR: Can't find WaterDepth effect\n");
    m_bDepth = false;
    m_bDepthEffectFound = false;
    return false;
  }
  m_DepthEffect = *effect;
  m_DepthTechnique.Assign(m_DepthEffect.GetTechnique(0));
  m_bDepthEffectFound = true;
  BindDepthVariables();
  return true;
}

// Builds the variable bindings that UpdateDepthVariables evaluates each frame. It caches the
// WorldMatrix and Diffuse variables, which DrawDepthObjects sets per object, and writes
// WaterPosition once.
void CWaterfallPond::BindDepthVariables() {
  // With both depth passes off, the earlier bindings are left in place.
  if (!m_bDepth && !m_bReflectionDepth) return;
  // The bindings of an earlier look-up point into the technique just
  // replaced: a reset or a reload makes one set again, never another.
  m_DepthBindings.clear();
  auto bind = [this](const char *name, std::function<void(EffectVariable &)> handler) {
    EffectVariableBinding binding;
    binding.name = name;
    binding.technique = &m_DepthTechnique;
    binding.handler = std::move(handler);
    m_DepthBindings.push_back(std::move(binding));
  };
  // The view-projection matrix is transposed before it is set, as the world matrix is in
  // DrawDepthObjects.
  bind("ViewProjectionMatrix", [this](EffectVariable &v) {
    D3DXMATRIX transposed;
    D3DXMatrixTranspose(&transposed, &m_ViewProjection);
    v.SetMatrix(transposed);
  });
  // The eye comes from the current camera rather than m_pCamera. It is zero when there is no
  // current camera or position.
  bind("EyePosition", [](EffectVariable &v) {
    Camera *camera = Camera::GetCurrent();
    const D3DXVECTOR3 *eye = camera ? camera->GetWorldPosition() : nullptr;
    v.SetVector(eye ? D3DXVECTOR4(eye->x, eye->y, eye->z, 0.0f) : D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f));
  });
  bind("DepthFactor",
       [this](EffectVariable &v) { v.SetVector(D3DXVECTOR4(m_fDepthFactor, 0.0f, 0.0f, 0.0f)); });
  bind("ClipPlane", [this](EffectVariable &v) {
    v.SetVector(D3DXVECTOR4(m_DepthClipPlane.a, m_DepthClipPlane.b, m_DepthClipPlane.c, m_DepthClipPlane.d));
  });
  // Returns null for a variable the technique lacks; DrawDepthObjects checks for null before each
  // use.
  auto find = [this](const char *name) -> TEffectVariablePtr {
    const VariableEntry *entry = m_DepthTechnique.FindVariable(name);
    return entry ? entry->variable : nullptr;
  };
  m_pWorldMatrixVariable = find("WorldMatrix");
  m_pDiffuseVariable = find("Diffuse");
  // WaterPosition is written only here, from the surface position at binding time.
  if (TEffectVariablePtr position = find("WaterPosition")) {
    const D3DXVECTOR3 &p = m_Surface.GetPosition();
    position->SetVector(D3DXVECTOR4(p.x, p.y, p.z, 0.0f));
  } else {
    LogPrintf(GlobalLog, "Error: Can't find variable \"%s\" in effect \"%s\"\n", "WaterPosition",
              m_DepthEffect.GetName().c_str());
  }
}

// Calls every binding, so each resolves its variable on its first call and then passes on the
// current value.
void CWaterfallPond::UpdateDepthVariables() {
  if (!m_bDepth && !m_bReflectionDepth) return;
  for (EffectVariableBinding &binding : m_DepthBindings) binding.Evaluate();
}

// Draws every mesh of each object that is not culled, with each pass of the depth technique, and
// binds the mesh's world matrix and diffuse texture first. With worldPerMesh the same transposed
// matrix is set before every mesh; otherwise it is set once per object.
void CWaterfallPond::DrawDepthObjects(const std::vector<GeomObject *> &objects, bool worldPerMesh) {
  for (GeomObject *object : objects) {
    if (!object || object->GetNumMeshes() == 0) continue;
    // An object wholly on the dropped side of the clip plane adds no pixel.
    const D3DXVECTOR3 lo = object->GetBoundingBoxMin(), hi = object->GetBoundingBoxMax();
    // An object is kept when any of its eight bounding-box corners lies on the kept side; the loop
    // stops at the first such corner.
    bool kept = false;
    for (int i = 0; i < 8 && !kept; ++i) {
      const D3DXVECTOR3 corner((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
      kept = D3DXPlaneDotCoord(&m_DepthClipPlane, &corner) >= 0.0f;
    }
    if (!kept) continue;
    D3DXMATRIX world;
    // The transposed matrix is computed once per object and shared by all its meshes.
    D3DXMatrixTranspose(&world, &object->GetWorldMatrix());
    if (!worldPerMesh && m_pWorldMatrixVariable) m_pWorldMatrixVariable->SetMatrix(world);
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
      Mesh *mesh = object->GetMesh(i);
      if (!mesh) continue;
      if (worldPerMesh && m_pWorldMatrixVariable) m_pWorldMatrixVariable->SetMatrix(world);
      if (m_pDiffuseVariable) m_pDiffuseVariable->SetTexture(DepthDiffuseOf(mesh));
      const bool ownFormat = mesh->UsesOwnVertexFormat();
      mesh->SetApplyMaterial(false);
      mesh->SetUseShaderDeclaration(true);
      // Material application is off and the shader declaration is on while the depth technique
      // draws. Afterwards material application is set back to true whatever it was before.
      for (int pass = 0; pass < m_DepthTechnique.GetPassCount(); ++pass) {
        m_DepthTechnique.ApplyPass(pass);
        object->DrawMesh(m_pDevice, i);
      }
      mesh->SetApplyMaterial(true);
      mesh->SetUseShaderDeclaration(!ownFormat);
    }
  }
}

// Returns early if depth is off, the effect is missing, the target is not created, or BeginRender
// fails. All of these happen before any state is pushed, so nothing needs undoing.
void CWaterfallPond::RenderDepth() {
  if (!m_bDepth || !m_bDepthEffectFound || !m_DepthTarget.IsCreated() ||
      FAILED(m_DepthTarget.BeginRender(false)))
    return;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  CPerfEvent event(L"Render_water_depth_texture");
  // The target is cleared to all ones and the depth to 1, so pixels that no object covers read as
  // the maximum value.
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
  m_bDepthPass = true;
  UpdateClipPlane();
  UpdateDepthVariables();
  // Only the pixels under the surface are ever looked up.
  RECT rect{0, 0, 1, 1};
  // If the rectangle cannot be computed, rect keeps its 1×1 placeholder, so the check below still
  // passes and everything is drawn without a scissor.
  if (GetSurfaceRect(m_DepthTarget.GetViewport(), &rect)) {
    cache->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    m_pDevice->SetScissorRect(&rect);
  }
  // A rectangle clamped to zero width or height means the surface is off screen, and nothing is
  // drawn.
  if (rect.right > rect.left && rect.bottom > rect.top) DrawDepthObjects(m_DepthObjects, true);
  // The flag and plane go back to the above-surface form that other calls to UpdateClipPlane
  // expect.
  m_bDepthPass = false;
  UpdateClipPlane();
  cache->PopStates();
  m_DepthTarget.EndRender();
}

// Draws the objects above the surface into the mirrored depth target, with no scissor. The world
// matrix is set once per object.
void CWaterfallPond::RenderReflectionDepth() {
  if (!m_bReflectionDepth || !m_bDepthEffectFound || !m_ReflectionDepthTarget.IsCreated() ||
      FAILED(m_ReflectionDepthTarget.BeginRender(false)))
    return;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
  // A false depth-pass flag keeps the objects above the surface, which are the ones seen in the
  // mirror.
  m_bDepthPass = false;
  UpdateClipPlane();
  UpdateDepthVariables();
  DrawDepthObjects(m_ReflectionDepthObjects, false);
  cache->PopStates();
  m_ReflectionDepthTarget.EndRender();
}

// Null objects are ignored, and duplicates are added again and drawn twice.
void CWaterfallPond::AddDepthObject(GeomObject *object) {
  if (object) m_DepthObjects.push_back(object);
}

// Removes only the first occurrence; an absent object is ignored.
void CWaterfallPond::RemoveDepthObject(GeomObject *object) {
  auto it = std::find(m_DepthObjects.begin(), m_DepthObjects.end(), object);
  if (it != m_DepthObjects.end()) m_DepthObjects.erase(it);
}

void CWaterfallPond::AddReflectionDepthObject(GeomObject *object) {
  if (object) m_ReflectionDepthObjects.push_back(object);
}

// Returns null until the target exists, and after a failed creation.
IDirect3DTexture9 *CWaterfallPond::GetDepthTexture() {
  return m_DepthTarget.IsCreated() ? m_DepthTarget.GetTexture() : nullptr;
}

IDirect3DTexture9 *CWaterfallPond::GetReflectionDepthTexture() {
  return m_ReflectionDepthTarget.IsCreated() ? m_ReflectionDepthTarget.GetTexture() : nullptr;
}
