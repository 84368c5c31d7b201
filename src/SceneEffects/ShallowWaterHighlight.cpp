// The water's planar specular layer: a source drawn through the mirrored
// camera, with occluders drawn black over it, smoothed by its own blur.
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/SceneEffects/ShallowWater.h"

namespace {

// Sets the visible flag of every geometry child, with its children.
void SetGeometryChildrenVisible(GeomObject *object, bool visible) {
  // Null children and children that are not geometry are skipped; only the object's own child list
  // is walked here.
  for (Object *child : object->GetChildren())
    if (child && child->IsGeometry()) static_cast<GeomObject *>(child)->SetVisible(visible, true);
}

}  // namespace

// A null object is ignored; the same object added twice stays in the list twice and is drawn twice
// in each pass.
void ShallowWater::AddSpecularOccluder(GeomObject *object) {
  if (object) m_SpecularOccluders.push_back(object);
}

// Keys are built from the prefix and the quality level: at m_iQuality 1 the size key is
// "Water.SpecularTexture.Smooth.Low.Size", otherwise "Water.SpecularTexture.Smooth.Size".
void ShallowWater::SetupSpecularSmoothing(TuningControl &tuning) {
  if (!m_SpecularTarget.IsCreated()) return;
  const std::string s = "Water.SpecularTexture.";
  const std::string l = m_iQuality == 1 ? ".Low." : ".";
  // Above 0.5 the iteration, step and dispersion keys drive the blur; otherwise a single
  // total-blur value does.
  const bool advanced = tuning.GetValue(s + "Smooth.UseAdvancedSettings", 0.0f) > 0.5f;
  const float amount = advanced ? tuning.GetValue(s + "Smooth" + l + "IterNum", 0.0f)
                                : tuning.GetValue(s + "Smooth" + l + "TotalBlur", 0.0f);
  // Written as a negation so that a zero, negative or NaN amount leaves the layer with no blur.
  if (!(amount > 0.0f)) return;
  const int size = static_cast<int>(tuning.GetValue(s + "Smooth" + l + "Size", 512.0f));
  IDirect3DTexture9 *source = m_SpecularTarget.GetTexture();
  if (!source) return;
  // The blur reads the target's texture at size by size pixels and replaces any earlier blur; the
  // links below hold its raw pointer, so they rely on m_pSpecularBlur keeping this blur alive.
  m_pSpecularBlur = std::make_unique<CRandomBlur>(m_pDevice, source, size, size, false);
  CRandomBlur *blur = m_pSpecularBlur.get();
  if (advanced)
    tuning.AddParameterLink3(
        s + "Smooth" + l + "IterNum", s + "Smooth" + l + "StepNum", s + "Smooth" + l + "Disp",
        [blur](float i, float n, float d) {
          // Iteration and step counts are truncated from the tuning floats.
          blur->SetAdvancedSettings(static_cast<int>(i), static_cast<int>(n), d);
        },
        m_pLinks.get());
  else
    tuning.AddParameterLink(
        s + "Smooth" + l + "TotalBlur", [blur](float v) { blur->SetTotalBlur(static_cast<int>(v)); },
        m_pLinks.get());
}

// Each occluder is forced visible with its geometry children, and each mesh is drawn once with the
// occluder material swapped in; then every mesh gets its own material back and the object gets its
// earlier visible flag back.
void ShallowWater::DrawSpecularOccluders() {
  for (GeomObject *occluder : m_SpecularOccluders) {
    const bool visible = occluder->IsVisible();
    occluder->SetVisible(true);
    SetGeometryChildrenVisible(occluder, true);
    // Holds one entry per mesh index, nullptr for a missing mesh, so the restoring loop can read
    // saved[i] with the same i.
    std::vector<Material *> saved;
    for (unsigned i = 0; i < occluder->GetNumMeshes(); ++i) {
      Mesh *mesh = occluder->GetMesh(i);
      saved.push_back(mesh ? mesh->GetMaterial() : nullptr);
      if (!mesh) continue;
      mesh->SetMaterial(m_pOccluderMaterial.get());
      occluder->DrawMesh(m_pDevice, i);
    }
    for (unsigned i = 0; i < occluder->GetNumMeshes(); ++i)
      if (Mesh *mesh = occluder->GetMesh(i)) mesh->SetMaterial(saved[i]);
    occluder->SetVisible(visible);
    SetGeometryChildrenVisible(occluder, visible);
  }
}

void ShallowWater::RenderSpecular(Camera *camera) {
  if (!m_SpecularTarget.IsCreated()) return;
  SetTargetArea(m_SpecularTarget, GetTextureArea(), true);
  // Nothing has been pushed yet, so returning here leaves the state stack balanced.
  if (FAILED(m_SpecularTarget.BeginRender(false))) return;
  // The shared depth surface holds the reflection, drawn at another size:
  // the layer starts from a clear depth of its own.
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  // The mirror keeps the water height of the first pass.
  if (!m_bSpecularPlaneTaken) {
    // Without a water object or a world position, the plane sits at z = 0.
    const D3DXVECTOR3 *position = m_pWaterObject ? m_pWaterObject->GetWorldPosition() : nullptr;
    const float h = position ? position->z : 0.0f;
    // The plane z = h, written as (0, 0, 1, -h).
    m_SpecularPlane = D3DXPLANE(0.0f, 0.0f, 1.0f, -h);
    m_bSpecularPlaneTaken = true;
  }
  // The camera switches to its mirrored view before the fitted projection is applied; the returned
  // matrix is put back on the camera once drawing ends.
  camera->SetReflectionPlane(m_SpecularPlane);
  camera->SetReflection(true);
  const D3DXMATRIX projection = ApplyFittedProjection(camera, 1.0f);
  if (m_pSpecularSource)
    for (unsigned i = 0; i < m_pSpecularSource->GetPartCount(); ++i)
      if (RenderQueueObjectPart *part = m_pSpecularSource->GetPart(i)) {
        // Each part's sort key is refreshed under the mirrored camera just before that part draws.
        part->UpdateSortKey();
        part->Draw();
      }
  // The occluder material is created on the first pass and reused after that.
  if (!m_pOccluderMaterial) m_pOccluderMaterial.reset(CreateDefaultMaterial());
  // The clip plane is enabled only for the occluders; the source parts above draw unclipped.
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  m_pDevice->SetClipPlane(0, m_MirrorPlane);
  // Fog, blending and alpha test are off, so occluders overwrite the source with their material's
  // output.
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  DrawSpecularOccluders();
  // The target is ended before the clip plane is turned off and the camera restored; PopStates
  // comes last to undo the states set through the cache.
  m_SpecularTarget.EndRender();
  cache->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  camera->SetProjectionMatrix(projection);
  camera->SetReflection(false);
  camera->Apply();
  cache->PopStates();
}
