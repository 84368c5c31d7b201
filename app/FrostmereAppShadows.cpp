// Projected shadows: the casters, seen from the shadow camera, drawn grey on
// mid-grey into a target, blurred and projected onto copies of the
// "shadowed.txt" objects. Shadow boxes: the people dim while inside one.
#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/RandomBlur.h"
#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/Glow.h"
#include "Engine/SceneEffects/ProjectionShadows.h"
#include "Engine/SceneEffects/ShadowVolumes.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/SystemUtils.h"
#include "FrostmereApp.h"

namespace {

// The receiver copies are drawn without these maps, and over what the scene
// drew without writing depth. The shadow pass asks for no depth writes, but
// drawing a mesh sets its object's own depth-write value, which the copies
// take from their originals before loading switches the ground copy's off:
// a receiver lying just above the pond's bank would keep the ice from being
// drawn along the waterline.
void PrepareReceiver(GeomObject *object) {
  static const int kSlots[] = {MaterialEffect::SlotLight, MaterialEffect::SlotAlpha,
                               MaterialEffect::SlotEnvironmentAlpha, MaterialEffect::SlotEnvironment,
                               MaterialEffect::SlotBump};
  for (unsigned int i = 0; i < object->GetNumMeshes(); ++i)
    if (Material *material = object->GetMesh(i)->GetMaterial())
      for (int slot : kSlots) material->SetMapPresent(slot, false);
  object->SetZWriteEnable(FALSE);
  // Only geometry children are followed, so a child of any other type is skipped together with
  // everything below it.
  for (Object *child : object->GetChildren())
    if (child->GetType() == Object::TYPE_GEOMETRY) PrepareReceiver(static_cast<GeomObject *>(child));
}

void DeleteTree(Object *object) {
  // The loop runs over a copy of the child list, so deleting the children cannot disturb the
  // iteration; children are deleted before their parent.
  for (Object *child : std::vector<Object *>(object->GetChildren())) DeleteTree(child);
  delete object;
}

}  // namespace

// Sets things up in this order: target, shadow camera, shadow material, blur, projector, then
// receivers. Any failure along the way turns projection shadows off and returns, leaving the parts
// made so far for ReleaseShadowsAndGlow.
void CFrostmereApp::InitProjectionShadows() {
  int width = static_cast<int>(m_TuningControl.GetValue("Shadow.Texture.Width", 1024.0f));
  int height = static_cast<int>(m_TuningControl.GetValue("Shadow.Texture.Height", 1024.0f));
  // Outside high quality both sides are halved, e.g. the default 1024 becomes 512.
  if (m_iHighQuality != 1) {
    width /= 2;
    height /= 2;
  }
  m_pShadowTarget = std::make_unique<CRenderToTexture>();
  HRESULT hr =
      m_pShadowTarget->Create(m_pd3dDevice, false, static_cast<UINT>(width), static_cast<UINT>(height));
  // Only at high quality is a failed target retried at half size, e.g. 1024 to 512; the result is
  // judged by IsCreated below rather than by this call's result.
  if (FAILED(hr) && m_iHighQuality == 1)
    m_pShadowTarget->Create(m_pd3dDevice, false, static_cast<UINT>(width / 2), static_cast<UINT>(height / 2));
  if (!m_pShadowTarget->IsCreated()) {
    m_bProjectionShadows = false;
    return;
  }

  m_pShadowCamera = m_pMainScene->GetCamera("Cam_shadow01");
  if (!m_pShadowCamera) {
    LogPrintf(GlobalLog, "Cam_shadow01 not found: projection shadows are off\n");
    m_bProjectionShadows = false;
    return;
  }
  Camera *camera = m_pShadowCamera;
  m_TuningControl.AddParameterLink(
      "Shadow.CameraFov", [camera](float fov) { camera->SetFov(fov); }, m_pSceneLinks.get());
  m_TuningControl.AddParameterLink(
      "Shadow.AspectRatio", [camera](float aspect) { camera->SetAspectRatio(aspect); }, m_pSceneLinks.get());

  m_pShadowMaterial = std::make_unique<Material>("ShadowMaterial");
  // Black diffuse and white ambient leave the drawn colour to the ambient colour that
  // UpdateShadows gives each caster.
  D3DMATERIAL9 colors{};
  colors.Diffuse = {0.0f, 0.0f, 0.0f, 1.0f};
  colors.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
  m_pShadowMaterial->SetD3DMaterial(colors);

  // With no tuning value the blur is created with a size of 0.
  const int blurSize = static_cast<int>(m_TuningControl.GetValue("Shadow.Blur.ResultTextureSize", 0.0f));
  m_pShadowBlur =
      std::make_unique<CRandomBlur>(m_pd3dDevice, m_pShadowTarget->GetTexture(), blurSize, blurSize, false);
  CRandomBlur *blur = m_pShadowBlur.get();
  m_TuningControl.AddParameterLink(
      "Shadow.Blur.TotalBlur", [blur](float level) { blur->SetTotalBlur(static_cast<int>(level)); },
      m_pSceneLinks.get());

  m_pProjectionShadows = std::make_unique<CProjectionShadows>(m_pMainScene);
  m_pProjectionShadows->SetCamera(m_pMainScene->GetActiveCamera());
  m_pProjectionShadows->SetProjectorCamera(m_pShadowCamera);

  // One blur at start-up produces the first texture handed to the projector; a null result turns
  // projection shadows off.
  IDirect3DTexture9 *blurred = m_pShadowBlur->Render();
  if (!blurred) {
    m_bProjectionShadows = false;
    return;
  }
  m_pProjectionShadows->SetTexture(blurred);
  m_pProjectionShadows->ValidateDevice();

  // The copies keep the world placement of their originals at this moment.
  m_pMainScene->GetRoot()->UpdateTransforms();
  std::vector<std::string> names;
  LoadStringList("shadowed.txt", names);
  // Empty names, names of no geometry in the scene and failed clones are all skipped. Each copy is
  // recorded in m_ShadowedClones so that ReleaseShadowsAndGlow can delete its tree.
  for (const std::string &name : names) {
    GeomObject *object = name.empty() ? nullptr : m_pMainScene->GetGeomObject(name);
    if (!object) continue;
    GeomObject *copy = object->Clone("ShadowedObject", m_pMainScene, nullptr, false, false, false, true);
    if (!copy) continue;
    PrepareReceiver(copy);
    m_ShadowedClones.push_back(copy);
    m_pProjectionShadows->AddShadowedObject(copy);
  }
}

// Each frame the casters are drawn into the target, only the changed areas are re-blurred, and the
// projector is pointed at the active camera and drawn. The device's viewport and camera are
// restored after the target pass.
void CFrostmereApp::UpdateShadows() {
  if (m_pShadowTarget && m_pShadowTarget->IsCreated()) {
    D3DVIEWPORT9 viewport;
    m_pd3dDevice->GetViewport(&viewport);
    if (SUCCEEDED(m_pShadowTarget->BeginRender(false))) {
      // The shadow colour is read from tuning only on the first successful pass; later changes to
      // those values are not picked up.
      if (!m_bShadowColorRead) {
        m_bShadowColorRead = true;
        m_ShadowColor[0] = m_TuningControl.GetValue("Shadow.Color.R", 0.0f);
        m_ShadowColor[1] = m_TuningControl.GetValue("Shadow.Color.G", 0.0f);
        m_ShadowColor[2] = m_TuningControl.GetValue("Shadow.Color.B", 0.0f);
        m_ShadowColor[3] = 1.0f;
      }
      if (m_pShadowCamera) m_pShadowCamera->Apply();
      // Clearing with 0x7F7F7F7F gives 127 in every channel, the grey that the shadow-box fade
      // below aims at (0.5).
      m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0x7F7F7F7F, 1.0f, 0);
      // The casters keep their colours exactly: no fog, whatever the frame
      // left on.
      CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
      const DWORD fog = cache->GetRenderState(D3DRS_FOGENABLE);
      cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
      for (const ShadowCasterGroup &group : m_ShadowCasterGroups) {
        // A caster in a shadow box fades towards the background grey.
        float c[4] = {m_ShadowColor[0], m_ShadowColor[1], m_ShadowColor[2], m_ShadowColor[3]};
        if (group.shadowEntry) {
          // A factor of 1 keeps the shadow colour and 0 gives grey with full alpha. For example, a
          // channel of 0.2 with f = 0.25 gives 0.2 * 0.25 + 0.5 * 0.75 = 0.425.
          const float f = group.shadowEntry->GetDirectFactor();
          for (int i = 0; i < 3; ++i) c[i] = c[i] * f + 0.5f * (1.0f - f);
          c[3] = c[3] * f + (1.0f - f);
        }
        const D3DCOLOR color = D3DCOLOR_ARGB(RoundedColorByte(c[3]), RoundedColorByte(c[0]),
                                             RoundedColorByte(c[1]), RoundedColorByte(c[2]));
        for (GeomObject *object : group.objects) {
          if (!object) continue;
          // The object's own ambient colour and override flag are saved so they can be put back
          // once its meshes have been drawn.
          const bool hadOverride = object->HasAmbientOverride();
          const D3DCOLOR previous = object->GetAmbientColor();
          object->SetAmbientColor(color);
          object->EnableAmbient(true);
          for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) {
            Mesh *mesh = object->GetMesh(i);
            Material *own = mesh->GetMaterial();
            // Hardware-skinned meshes use the skin material when one exists; every other mesh uses
            // the plain shadow material.
            Material *shadow = mesh->IsHardwareSkinningEnabled() && m_pSkinShadowMaterial
                                   ? m_pSkinShadowMaterial.get()
                                   : m_pShadowMaterial.get();
            // SetMaterial also makes the mesh's alpha flag follow the material.
            mesh->SetMaterial(shadow);
            // With no pixel shader bound, the caster is drawn through the fixed-function pipeline
            // using the shadow material's colours.
            m_pd3dDevice->SetPixelShader(nullptr);
            object->DrawMesh(m_pd3dDevice, i);
            mesh->SetMaterial(own);
          }
          object->SetAmbientColor(previous);
          object->EnableAmbient(hadOverride);
        }
      }
      // Fog is put back to the value the frame had before this pass.
      cache->SetRenderState(D3DRS_FOGENABLE, fog);
      m_pShadowTarget->EndRender();
      // The viewport saved before BeginRender is restored for the main view.
      m_pd3dDevice->SetViewport(&viewport);
    }
    // The active camera is reapplied even when BeginRender failed, because the shadow camera is
    // applied only inside a successful pass.
    if (Camera *camera = m_pMainScene->GetActiveCamera()) camera->Apply();
  }
  if (!m_pShadowBlur || !m_pProjectionShadows) return;
  m_pShadowBlur->SetSourceTexture(m_pShadowTarget->GetTexture());
  // Only where the casters are now or were at the last blur: the rest of the
  // texture is the even background grey.
  std::vector<D3DXVECTOR4> areas = ShadowCasterAreas();
  // Areas from the last blur are added so that regions the casters have left are blurred back to
  // plain grey.
  std::vector<D3DXVECTOR4> changed = areas;
  changed.insert(changed.end(), m_ShadowAreasBefore.begin(), m_ShadowAreasBefore.end());
  m_ShadowAreasBefore = std::move(areas);
  m_pProjectionShadows->SetTexture(m_pShadowBlur->RenderAreas(std::move(changed)));
  Camera *camera = m_pMainScene->GetActiveCamera();
  m_pProjectionShadows->SetCamera(camera);
  m_pProjectionShadows->UpdateCamera(camera);
  m_pProjectionShadows->Render(camera);
}

// Returns one rectangle per caster group as (left, top, right, bottom) in texture coordinates,
// clamped to 0..1. The whole texture is returned when there is no shadow camera or when any
// bounding-box corner lies at or behind the camera plane (w not above 1e-4, a test that NaN also
// fails).
std::vector<D3DXVECTOR4> CFrostmereApp::ShadowCasterAreas() {
  std::vector<D3DXVECTOR4> areas;
  if (!m_pShadowCamera) return {D3DXVECTOR4(0.0f, 0.0f, 1.0f, 1.0f)};
  m_pShadowCamera->UpdateViewMatrix();
  const D3DXMATRIX m = m_pShadowCamera->GetViewMatrix() * m_pShadowCamera->GetProjectionMatrix();
  for (const ShadowCasterGroup &group : m_ShadowCasterGroups) {
    D3DXVECTOR4 area(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (GeomObject *object : group.objects) {
      if (!object) continue;
      for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) {
        D3DXVECTOR3 lo, hi;
        object->GetMesh(i)->GetDrawnBounds(object->GetWorldMatrix(), lo, hi);
        // Bounds with lo.x above hi.x mean the mesh has nothing drawn, so it adds no corners.
        if (lo.x > hi.x) continue;
        for (int c = 0; c < 8; ++c) {
          const D3DXVECTOR3 p((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z);
          D3DXVECTOR4 h;
          D3DXVec3Transform(&h, &p, &m);
          if (!(h.w > 1e-4f)) return {D3DXVECTOR4(0.0f, 0.0f, 1.0f, 1.0f)};
          // v runs downwards: a corner at clip x/w = -1 and y/w = 1 maps to u = 0, v = 0, the
          // top-left of the texture.
          const float u = 0.5f + 0.5f * h.x / h.w, v = 0.5f - 0.5f * h.y / h.w;
          area =
              D3DXVECTOR4(std::min(area.x, u), std::min(area.y, v), std::max(area.z, u), std::max(area.w, v));
        }
      }
    }
    // Outside the texture a caster leaves nothing in it.
    if (area.z < 0.0f || area.w < 0.0f || area.x > 1.0f || area.y > 1.0f) continue;
    // A group that added no corners keeps right = -FLT_MAX, so the test above has already dropped
    // it.
    areas.emplace_back(std::max(area.x, 0.0f), std::max(area.y, 0.0f), std::min(area.z, 1.0f),
                       std::min(area.w, 1.0f));
  }
  return areas;
}

// Transforms are updated before any volume is added. Boxes match "Shadow_box" or "Shadow_Box"
// followed by digits. Tuning names count from 01, so group 0 is linked to
// "ShadowVolumes.MinFactor_01".
void CFrostmereApp::InitShadowVolumes() {
  m_pMainScene->GetRoot()->UpdateTransforms();
  m_pShadowVolumes = std::make_unique<CShadowVolumes>(m_pMainScene);
  std::vector<std::string> boxes;
  for (GeomObject *box : MatchingGeometry(m_pMainScene, "Shadow_[bB]ox\\d+")) boxes.push_back(box->GetName());
  for (const std::string &name : boxes) m_pShadowVolumes->AddVolume(name);
  AddUnitsToShadowVolumes();
  for (int g = 0; g < m_pShadowVolumes->GetGroupCount(); ++g) {
    m_TuningControl.AddParameterLink(
        FormatString("ShadowVolumes.MinFactor_%02i", g + 1),
        [this, g](float factor) {
          // The pointer is checked because ReleaseShadowsAndGlow resets the volumes while these
          // links can still be called.
          if (m_pShadowVolumes) m_pShadowVolumes->SetMinFactor(g, factor);
        },
        m_pSceneLinks.get());
    m_TuningControl.AddParameterLink(
        FormatString("ShadowVolumes.FadeTime_%02i", g + 1),
        [this, g](float seconds) {
          if (m_pShadowVolumes) m_pShadowVolumes->SetFadeTime(g, seconds);
        },
        m_pSceneLinks.get());
  }
}

// Links the volume entry to the first caster group of the same unit, which lets that caster fade
// in UpdateShadows. With no groups built yet the entry is added but linked to nothing.
void CFrostmereApp::AddShadowedUnit(CUnit *unit, const std::string &geometryName,
                                    const std::string &rootName) {
  if (!m_pShadowVolumes) return;
  m_pShadowVolumes->AddShadowedObject(geometryName, rootName);
  for (ShadowCasterGroup &group : m_ShadowCasterGroups)
    if (group.unit == unit) {
      group.shadowEntry = m_pShadowVolumes->FindShadowedObject(geometryName);
      break;
    }
}

void CFrostmereApp::UpdateShadowVolumes() {
  if (m_pShadowVolumes) m_pShadowVolumes->Update();
}

// The projector is reset before the receiver copies it was given are deleted, and the blur before
// the target whose texture it reads. The shadow camera pointer is only cleared.
void CFrostmereApp::ReleaseShadowsAndGlow() {
  m_pGlow.reset();
  m_pShadowVolumes.reset();
  m_ShadowCasterGroups.clear();
  m_pProjectionShadows.reset();
  for (GeomObject *copy : m_ShadowedClones) DeleteTree(copy);
  m_ShadowedClones.clear();
  m_pShadowBlur.reset();
  m_ShadowAreasBefore.clear();
  m_pShadowTarget.reset();
  m_pShadowMaterial.reset();
  m_pSkinShadowMaterial.reset();
  m_pShadowCamera = nullptr;
}
