/*
 * Renders a glow pass: chosen objects are drawn into an offscreen target over a depth-only pass of
 * occluder objects, the target is blurred, and the blurred image is added back over the screen.
 * Render drives the sequence. ComputeRegion picks the screen area that holds the glowing objects,
 * and the projection is refitted so that area fills the target. DrawOccluders then lays down
 * depth, DrawObjects draws colour, and the blur result is drawn additively m_iNumAdds times over
 * the same area. Create must succeed first, or Render draws nothing; BindTuningValues links blur
 * amounts, margins and flags to tuning keys.
 */
#include "Engine/SceneEffects/Glow.h"

#include <algorithm>
#include <cfloat>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/RandomBlur.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/SceneEffects/PerfEvent.h"

namespace {

// Visibility of an object and, recursively, its geometry children.
void SetVisibleTree(GeomObject *object, bool visible) { object->SetVisible(visible, true); }

}  // namespace

Glow::Glow() {
  // The fallback occluder material, used for meshes without an alpha map when SetOccluderMaterial
  // has set none.
  m_pOccluderMaterial.reset(CreateDefaultMaterial());
  m_pAlphaOccluderMaterial.reset(CreateDefaultMaterial());
  // Second material for occluders whose own material carries an alpha map; DrawOccluders copies
  // that map's texture into this material's diffuse-alpha slot for each mesh.
  m_pAlphaOccluderMaterial->SetMapPresent(MaterialEffect::SlotDiffuseAlpha, true);
  // Black but opaque: the lit alpha multiplies the map's alpha before the
  // alpha test.
  D3DMATERIAL9 opaque = m_pAlphaOccluderMaterial->GetD3DMaterial();
  opaque.Diffuse.a = 1.0f;
  m_pAlphaOccluderMaterial->SetD3DMaterial(opaque);
  // Identity until Render fits the projection to the glow region.
  D3DXMatrixIdentity(&m_TextureSpaceMatrix);
}

Glow::~Glow() = default;

HRESULT Glow::Create(IDirect3DDevice9 *device, UINT width, UINT height, int blurSize) {
  // Cleared first so that a failed call leaves Render skipping the offscreen pass.
  m_bCreated = false;
  HRESULT hr = m_Target.Create(device, true, width, height, D3DFMT_UNKNOWN, nullptr);
  if (FAILED(hr)) return hr;
  // The blur reads the target's texture; Render sets it again as the source on every frame.
  m_pBlur = std::make_unique<CRandomBlur>(device, m_Target.GetTexture(), blurSize, blurSize, true);
  if (!m_pBlur->IsValid()) return E_FAIL;
  m_bCreated = true;
  return S_OK;
}

void Glow::AddOccluder(GeomObject *object) {
  // Objects with no meshes are never stored, and nothing checks for duplicates, so an object added
  // twice is drawn twice.
  if (object && object->GetNumMeshes() > 0) m_Occluders.push_back(object);
}

void Glow::RemoveOccluder(GeomObject *object) {
  // Removes only the first matching entry.
  auto it = std::find(m_Occluders.begin(), m_Occluders.end(), object);
  if (it != m_Occluders.end()) m_Occluders.erase(it);
}

void Glow::SetOccluderMaterial(Material *material) { m_pPlainOccluderMaterial = material; }

void Glow::SetAdvancedSettings(float dispersion, float iterations, float steps) {
  m_fDispersion = dispersion;
  // The counts are truncated toward zero, so 2.9 iterations become 2.
  m_iIterations = static_cast<int>(iterations);
  m_iSteps = static_cast<int>(steps);
}

void Glow::SetViewportExtents(float left, float top, float right, float bottom) {
  m_fLeft = left;
  m_fTop = top;
  m_fRight = right;
  m_fBottom = bottom;
}

void Glow::BindTuningValues(TuningControl &tuning, const std::string &prefix) {
  const std::string p = prefix;
  // Each GetValue registers the key with its default before the links below bind it to a setter.
  tuning.GetValue(p + ".TotalBlur", 10.0f);
  tuning.GetValue(p + ".NumAdds", 3.0f);
  tuning.GetValue(p + ".ViewportExtents.Left", 0.1f);
  tuning.GetValue(p + ".ViewportExtents.Top", 0.1f);
  tuning.GetValue(p + ".ViewportExtents.Right", 0.1f);
  tuning.GetValue(p + ".ViewportExtents.Bottom", 0.1f);
  tuning.GetValue(p + ".UseTextureSpaceOptimization", 1.0f);
  tuning.GetValue(p + ".DrawSource", 0.0f);
  tuning.GetValue(p + ".ModulateFactor", 1.0f);
  tuning.AddParameterLink(
      p + ".TotalBlur", [this](float v) { SetTotalBlur(v); }, &m_Links);
  tuning.AddParameterLink(
      p + ".NumAdds", [this](float v) { SetNumAdds(v); }, &m_Links);
  tuning.AddParameterLink(
      p + ".UseAdvancedSettings", [this](float v) { SetUseAdvancedSettings(v != 0.0f); }, &m_Links);
  tuning.AddParameterLink3(
      p + ".Disp", p + ".IterNum", p + ".StepNum",
      [this](float disp, float iterations, float steps) { SetAdvancedSettings(disp, iterations, steps); },
      &m_Links);
  tuning.AddParameterLink4(
      p + ".ViewportExtents.Left", p + ".ViewportExtents.Top", p + ".ViewportExtents.Right",
      p + ".ViewportExtents.Bottom",
      [this](float l, float t, float r, float b) { SetViewportExtents(l, t, r, b); }, &m_Links);
  tuning.AddParameterLink(
      p + ".UseTextureSpaceOptimization", [this](float v) { SetUseTextureSpaceOptimization(v != 0.0f); },
      &m_Links);
  tuning.AddParameterLink(
      p + ".DrawSource", [this](float v) { SetDrawSource(v > 0.5f); }, &m_Links);
  tuning.AddParameterLink(
      p + ".ModulateFactor",
      [this](float v) {
        // The blur exists only after a successful Create; before that the value is dropped.
        if (m_pBlur) m_pBlur->m_fModulateFactor = v;
      },
      &m_Links);
}

// Computes the pixel rectangle covered by the object's local bounding box under the current world,
// view and projection transforms. Returns false for a null object, a missing transform or an
// object without meshes.
bool Glow::GetScreenRect(GeomObject *object, const D3DVIEWPORT9 &viewport, RECT &rect) {
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  const D3DXMATRIX *view = states->GetTransformSlot(D3DTS_VIEW);
  const D3DXMATRIX *projection = states->GetTransformSlot(D3DTS_PROJECTION);
  if (!object || !view || !projection || object->GetNumMeshes() == 0) return false;
  const D3DXMATRIX m = object->GetWorldMatrix() * *view * *projection;
  const D3DXVECTOR3 &lo = object->GetLocalBoxMin(), &hi = object->GetLocalBoxMax();
  float left = FLT_MAX, top = FLT_MAX, right = -FLT_MAX, bottom = -FLT_MAX;
  bool any = false;
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i choose the min or max of x, y and z, so the eight values of i give the
    // eight box corners.
    const D3DXVECTOR3 corner(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &corner, &m);
    // Corners at or behind the camera plane have no usable projection and are skipped; if every
    // corner is skipped the function returns false.
    if (clip.w <= 1e-6f) continue;
    const float x = viewport.X + (clip.x / clip.w * 0.5f + 0.5f) * viewport.Width;
    // Y is flipped because clip space grows upward while pixel rows grow downward: clip.y/w = 1
    // gives the viewport's top row.
    const float y = viewport.Y + (0.5f - clip.y / clip.w * 0.5f) * viewport.Height;
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
    any = true;
  }
  if (!any) return false;
  // Truncation to LONG drops the fractional pixel.
  rect = {static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
          static_cast<LONG>(bottom)};
  return true;
}

D3DXVECTOR4 Glow::ComputeRegion(const D3DVIEWPORT9 &viewport) {
  // Without the texture-space optimization the whole viewport is used.
  if (!m_bTextureSpace || m_Objects.empty()) return D3DXVECTOR4(0.0f, 0.0f, 1.0f, 1.0f);
  float left = FLT_MAX, top = FLT_MAX, right = -FLT_MAX, bottom = -FLT_MAX;
  bool any = false;
  for (GeomObject *object : m_Objects) {
    RECT r;
    if (!object || !GetScreenRect(object, viewport, r)) continue;
    left = std::min(left, static_cast<float>(r.left));
    top = std::min(top, static_cast<float>(r.top));
    right = std::max(right, static_cast<float>(r.right));
    bottom = std::max(bottom, static_cast<float>(r.bottom));
    any = true;
  }
  // No object in front of the camera: the whole viewport, as without objects.
  if (!any) return D3DXVECTOR4(0.0f, 0.0f, 1.0f, 1.0f);
  const float w = static_cast<float>(viewport.Width), h = static_cast<float>(viewport.Height);
  // The margins can push the region past 0..1; the fitted projection in Render still maps it onto
  // the full target.
  return D3DXVECTOR4(left / w - m_fLeft, top / h - m_fTop, right / w + m_fRight, bottom / h + m_fBottom);
}

// Draws every occluder into the depth buffer only. With source factor zero, destination factor one
// and colour writes off, colour stays untouched while depth and the alpha test still act, so
// glowing objects behind occluders fail the depth test in DrawObjects.
void Glow::DrawOccluders(IDirect3DDevice9 *device) {
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
  states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  states->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  // Culling is off so that occluders hide the glow from both sides.
  states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Material *plain = m_pPlainOccluderMaterial ? m_pPlainOccluderMaterial : m_pOccluderMaterial.get();
  for (GeomObject *object : m_Occluders) {
    if (!object) continue;
    // Visibility is forced on for drawing and restored afterwards, so hidden occluders still block
    // the glow.
    const bool visible = object->IsVisible();
    SetVisibleTree(object, true);
    for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) {
      Mesh *mesh = object->GetMesh(i);
      Material *own = mesh->GetMaterial();
      Material *chosen = plain;
      Map *alpha = nullptr;
      // A diffuse-alpha map is preferred over a plain alpha map.
      if (own && own->IsMapPresent(MaterialEffect::SlotDiffuseAlpha))
        alpha = own->GetMaterialEffect().GetDiffuseAlphaMap();
      else if (own && own->IsMapPresent(MaterialEffect::SlotAlpha))
        alpha = own->GetMaterialEffect().GetAlphaMap();
      if (alpha) {
        DiffuseAlphaMap *target = m_pAlphaOccluderMaterial->GetMaterialEffect().GetDiffuseAlphaMap();
        // Only the map's current texture frame is copied; when it has none, the previous frame
        // list is kept.
        if (IDirect3DBaseTexture9 *first = alpha->GetCurrentTexture()) {
          target->ClearFrames();
          target->AddFrame(first);
        }
        target->SetTexCoordIndex(static_cast<WORD>(alpha->GetTexCoordIndex()));
        // The mesh's own alpha reference is reused so that the alpha test cuts the same holes as
        // in the normal scene.
        m_pAlphaOccluderMaterial->SetAlphaRef(own->GetAlphaRef());
        chosen = m_pAlphaOccluderMaterial.get();
      }
      const bool skinned = mesh->IsHardwareSkinningEnabled();
      // Hardware-skinned meshes are drawn with their own material; for the others the material is
      // swapped only for this draw and put back.
      if (!skinned) mesh->SetMaterial(chosen);
      object->DrawMesh(device, i);
      if (!skinned) mesh->SetMaterial(own);
    }
    SetVisibleTree(object, visible);
  }
  // Callbacks run after the scene occluders, with the same render states still set.
  for (auto &callback : m_OccluderCallbacks) callback();
}

// Draws the glowing objects with ordinary alpha blending, writing red, green and blue but leaving
// the target's alpha channel as cleared.
void Glow::DrawObjects(IDirect3DDevice9 *device) {
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  states->SetRenderState(D3DRS_COLORWRITEENABLE,
                         D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE);
  for (GeomObject *object : m_Objects) {
    if (!object) continue;
    const bool visible = object->IsVisible();
    SetVisibleTree(object, true);
    for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) object->DrawMesh(device, i);
    SetVisibleTree(object, visible);
  }
  for (auto &callback : m_ObjectCallbacks) callback();
}

void Glow::Render() {
  CPerfEvent event(L"Glow_render");
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = states->GetDevice();
  if (!device) return;
  D3DVIEWPORT9 viewport;
  device->GetViewport(&viewport);
  // Taken from the current viewport before the target is bound.
  const D3DXVECTOR4 region = ComputeRegion(viewport);
  const float left = region.x, top = region.y, right = region.z, bottom = region.w;

  // When Create failed or the target cannot be bound, only the viewport restore at the end runs.
  if (m_bCreated && SUCCEEDED(m_Target.BeginRender(false))) {
    const D3DXMATRIX *slot = states->GetTransformSlot(D3DTS_PROJECTION);
    D3DXMATRIX projection;
    if (slot)
      projection = *slot;
    else
      D3DXMatrixIdentity(&projection);
    D3DXMATRIX scale, translation;
    // Scale and translation map the region, in clip space, onto the whole target. For the region
    // (0.25, 0, 0.75, 1) the x scale is 2 and the x translation 0, so clip x -0.5 becomes -1 and
    // 0.5 becomes 1.
    D3DXMatrixScaling(&scale, 1.0f / (right - left), 1.0f / (bottom - top), 1.0f);
    // The translation is applied before the scale: for x, the region spans 2*left-1 to 2*right-1
    // in clip space, and adding 1-left-right centres it on zero; y is mirrored the same way.
    D3DXMatrixTranslation(&translation, 1.0f - left - right, bottom + top - 1.0f, 0.0f);
    m_TextureSpaceMatrix = translation * scale;
    const D3DXMATRIX fitted = projection * m_TextureSpaceMatrix;
    states->SetTransform(D3DTS_PROJECTION, &fitted);

    // Paired with PopStates at the end of this block.
    states->PushStates();
    // Black with zero alpha, depth 1 and, when present, stencil 0 give each frame an empty target.
    device->Clear(0, nullptr,
                  D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | (m_Target.HasStencil() ? D3DCLEAR_STENCIL : 0),
                  0x00000000, 1.0f, 0);
    DrawOccluders(device);
    DrawObjects(device);
    m_Target.EndRender();
    // The unfitted projection is restored before anything is drawn on screen.
    states->SetTransform(D3DTS_PROJECTION, &projection);

    // When enabled, the advanced settings replace the total blur value.
    if (m_bUseAdvancedSettings)
      m_pBlur->SetAdvancedSettings(m_iIterations, m_iSteps, m_fDispersion);
    else
      m_pBlur->SetTotalBlur(m_iTotalBlur);
    m_pBlur->SetSourceTexture(m_Target.GetTexture());
    // May return null, in which case only the optional source copy is drawn.
    m_pBlurredTexture = m_pBlur->Render();

    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    const float w = static_cast<float>(viewport.Width), h = static_cast<float>(viewport.Height);
    // The same region as the target, converted back to pixels of the original viewport.
    const RECT rect = {static_cast<LONG>(w * left + viewport.X), static_cast<LONG>(h * top + viewport.Y),
                       static_cast<LONG>(w * right + viewport.X), static_cast<LONG>(h * bottom + viewport.Y)};
    if (m_bDrawSource)
      DXUtil::DrawScreenQuad(device, rect, m_Target.GetTexture(), 255, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true,
                             0xFFFFFFFF);
    // Each pass adds the blurred image again over the same rectangle, so the glow builds up with
    // the count; a count of zero or less draws none.
    if (m_pBlurredTexture)
      for (int i = 0; i < m_iNumAdds; ++i)
        DXUtil::DrawScreenQuad(device, rect, m_pBlurredTexture, 255, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true,
                               0xFFFFFFFF);
    states->PopStates();
  }
  // Set back whether or not the offscreen pass ran.
  device->SetViewport(&viewport);
}
