// The units set-up: the figures' pack "Units.sss" in the main scene, the unit
// manager over it, the per-unit material copies and speed links, the toys,
// the skinned figures on the graphics card, the unit controller that runs
// "Units.lua"; the per-frame unit step with the tuning and camera changes the
// scripts hear of; the units drawn by their nearest lights.
#include <algorithm>
#include "Engine/Utils/NamePattern.h"

#include "Engine/Graphics/Effect.h"
#include "Engine/Scene/AnimationController.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/SkeletalAnimation.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitController.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Units/lua_Proxy.h"
#include "Engine/Utils/Log.h"
#include "FrostmereApp.h"

namespace {

D3DXMATRIX UnitScale() {
  D3DXMATRIX scale;
  D3DXMatrixScaling(&scale, 0.01f, 0.01f, 0.01f);
  return scale;
}

}  // namespace

void CFrostmereApp::InitUnits() {
  m_pMainScene->Load("Units.sss");

  // The controller owns the Lua state, the unit manager and its units; the
  // scripts create the units while it starts.
  m_pUnitController = std::make_unique<UnitController>();
  m_pUnitController->AddScene("UnitScene", m_pMainScene);
  // No walkable net is built at start-up.
  m_pUnitController->DisableSurface();
  m_pUnitController->SetUnitScene(m_pMainScene);
  m_pUnitController->Init(m_pMainScene, &m_TuningControl, "Units.lua", "UnitSurface.bin");
  // Every value linked from Lua reaches its global once.
  m_pUnitController->OnValueChanged("");
  m_pUnitManager = m_pUnitController->GetUnitManager();

  Object *matrixObject = new Object("UnitMatrixObject");
  if (m_pMainScene->AddObject(matrixObject))
    matrixObject->SetMatrix(UnitScale());
  else
    delete matrixObject;

  if (m_pUnitManager)
    for (int i = 0; i < m_pUnitManager->GetUnitCount(); ++i) PrepareUnit(m_pUnitManager->GetUnitAt(i));

  GeomObject *toys = m_pMainScene->GetGeomObject("Dummy_Toys");
  GeomObject *toysParent = m_pMainScene->GetGeomObject("Dummy_Toys01");
  if (toys && toysParent) {
    toys->SetMatrix(UnitScale());
    if (toys->GetParent()) toys->GetParent()->RemoveChild(toys);
    toysParent->AddChild(toys);
  }
  for (GeomObject *toy : MatchingGeometry(m_pMainScene, "Toy0[78]")) {
    toy->EnableAmbient(false);
    for (unsigned int m = 0; m < toy->GetNumMeshes(); ++m)
      if (Material *material = toy->GetMesh(m)->GetMaterial()) material->SetEffectNameTemplate("Diffuse2x");
    toy->SetDepthBias(0.0001f);
  }
  // Skinned figures are skinned on the graphics card. The scripts switch
  // their figures over before they add animations, with an effect that reads
  // the bone palette; anything they left is switched here. An object whose
  // effects cannot take the palette would stand still in its bind pose: it
  // stays skinned on the processor.
  for (const auto &entry : m_pMainScene->GetObjects()) {
    if (!entry.second || !entry.second->IsGeometry()) continue;
    GeomObject *object = static_cast<GeomObject *>(entry.second);
    if (object->GetNumMeshes() == 0 || object->GetMesh(0u)->GetBoneCount() == 0) continue;
    if (ReadsBonePalette(object))
      UseHardwareSkinning(object);
    else
      LogPrintf(GlobalLog, "%s: skinned on the processor, as its effects take no bone palette\n",
                entry.first.c_str());
  }
  BuildShadowCasterGroups();
}

bool CFrostmereApp::ReadsBonePalette(GeomObject *object) {
  for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) {
    Mesh *mesh = object->GetMesh(i);
    if (mesh->GetBoneCount() == 0) continue;
    Technique *technique = mesh->GetMaterial() ? mesh->GetMaterial()->GetTechnique() : nullptr;
    if (!technique || !technique->HasVariable("BoneMatrices")) return false;
  }
  return true;
}

void CFrostmereApp::UseHardwareSkinning(GeomObject *object) {
  object->SetEnableHardwareSkinning(true);
  // A palette on the card and skinned vertices from the processor would
  // move the figure twice: the processor's pass stops, and a pass that ran
  // already gives the bind pose back to the buffers.
  for (int i = 0; i < object->GetModifierCount(); ++i) {
    ObjectModifier *modifier = object->GetModifier(i);
    if (!modifier || modifier->GetTypeName() != "SkeletalAnimationModifierSSE") continue;
    auto *skin = static_cast<SkeletalAnimationModifierSSE *>(modifier);
    if (!skin->IsSoftwareSkinning()) continue;
    skin->SetSoftwareSkinning(false);
    if (skin->IsPrepared())
      for (unsigned int m = 0; m < object->GetNumMeshes(); ++m) object->GetMesh(m)->RestoreVertexSource();
  }
}

void CFrostmereApp::PrepareUnit(CUnit *unit) {
  if (!unit) return;
  std::vector<GeomObject *> objects;
  CollectShadowCasters(unit->GetRootObject(), objects);
  for (GeomObject *object : objects) {
    for (unsigned int m = 0; m < object->GetNumMeshes(); ++m) {
      Mesh *mesh = object->GetMesh(m);
      Material *former = mesh->GetMaterial();
      if (!former) continue;
      mesh->SetFrustumCulling(false);
      auto copy = std::make_unique<Material>(*former, former->GetName() + "_" + object->GetName());
      mesh->SetMaterial(copy.get());
      mesh->SetTransparent(copy->IsMapPresent(MaterialEffect::SlotDiffuseAlpha) ||
                           copy->IsMapPresent(MaterialEffect::SlotAlpha));
      if (!mesh->IsHardwareSkinningEnabled() && !former->IsMapPresent(MaterialEffect::SlotLight)) {
        copy->SetEffectNameTemplate("Diffuse2x");
        object->EnableAmbient(false);
      }
      m_UnitMaterials.push_back(std::move(copy));
    }
  }
  std::string template_;
  if (unit->FindVariable("OrigName", template_)) {
    m_TuningControl.AddParameterLink2(
        "Units.People.Speeds." + template_, "Units.People.OrigSpeeds." + template_,
        [unit](float speed, float referenceSpeed) {
          unit->SetSpeed(speed);
          for (const char *name : {"Walk", "Run"})
            if (unit->GetAnimationController().FindAnimation(name))
              unit->SetSpeedDependentAnimation(name, referenceSpeed);
        },
        unit->GetTuningLinkOwner());
  }
  if (!m_pSkinShadowMaterial && unit->GetGeomObject() && unit->GetGeomObject()->GetNumMeshes() > 0 &&
      unit->GetGeomObject()->GetMesh(0)->GetMaterial()) {
    m_pSkinShadowMaterial =
        std::make_unique<Material>(*unit->GetGeomObject()->GetMesh(0)->GetMaterial(), "SkinShadowMaterial");
    m_pSkinShadowMaterial->SetEffectNameTemplate("DiffuseSkinShadow");
  }
}

void CFrostmereApp::UpdateUnits() {
  if (!m_pUnitController) return;
  Camera *camera = m_pMainScene ? m_pMainScene->GetActiveCamera() : nullptr;
  if (camera != m_pLastUnitsCamera) {
    if (m_pUnitController->IsInitialised()) m_pUnitController->OnCameraChanged();
    m_pLastUnitsCamera = camera;
  }
  m_pUnitController->Update();
}

void CFrostmereApp::NotifyUnitsOfValueChange(const std::string &name) {
  if (m_pUnitController) m_pUnitController->OnValueChanged(name);
}

void CFrostmereApp::SetUnitsVisible(bool visible) {
  if (!m_pUnitManager) return;
  if (!visible) {
    m_HiddenUnitObjects.clear();
    for (int i = 0; i < m_pUnitManager->GetUnitCount(); ++i) {
      GeomObject *object = m_pUnitManager->GetUnitAt(i)->GetGeomObject();
      if (!object) continue;
      m_HiddenUnitObjects.emplace_back(object, object->IsVisible());
      object->SetVisible(false);
      for (Object *child : object->GetChildren())
        if (child->IsGeometry()) static_cast<GeomObject *>(child)->SetVisible(false, true);
    }
    return;
  }
  for (const auto &hidden : m_HiddenUnitObjects) {
    hidden.first->SetVisible(hidden.second);
    for (Object *child : hidden.first->GetChildren())
      if (child->IsGeometry()) static_cast<GeomObject *>(child)->SetVisible(hidden.second, true);
  }
}

std::vector<Light *> NearestLights(const std::vector<Light *> &lights, const D3DXVECTOR3 &position,
                                   size_t count) {
  std::vector<std::pair<float, Light *>> reaching;
  for (Light *light : lights) {
    const D3DXVECTOR3 offset = *light->GetWorldPosition() - position;
    const float distance = D3DXVec3Length(&offset);
    if (distance <= light->GetRange()) reaching.emplace_back(distance, light);
  }
  const size_t kept = std::min(reaching.size(), count);
  std::partial_sort(reaching.begin(), reaching.begin() + static_cast<std::ptrdiff_t>(kept), reaching.end(),
                    [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<Light *> nearest;
  for (size_t i = 0; i < kept; ++i) nearest.push_back(reaching[i].second);
  return nearest;
}

void CFrostmereApp::RenderUnitsWithNearestLights() {
  LightManager *lights = m_pMainScene ? m_pMainScene->GetLightManager() : nullptr;
  if (!lights) return;
  const std::vector<Light *> &all = lights->GetLights();
  std::vector<bool> wasEnabled;
  for (Light *light : all) wasEnabled.push_back(light->IsEnabled());
  for (const ShadowCasterGroup &group : m_ShadowCasterGroups) {
    if (!group.unit || !group.unit->GetGeomObject() || !group.unit->GetGeomObject()->IsVisible()) continue;
    const std::vector<Light *> nearest =
        NearestLights(all, group.unit->GetPosition(), static_cast<size_t>(LightManager::kSlotCount));
    for (Light *light : all) light->Disable();
    for (Light *light : nearest) light->Enable();
    lights->Update();
    for (GeomObject *object : group.objects)
      for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) object->DrawMesh(m_pd3dDevice, i);
  }
  // The scene's own lights again for whatever is drawn next.
  for (size_t i = 0; i < all.size(); ++i) {
    if (wasEnabled[i])
      all[i]->Enable();
    else
      all[i]->Disable();
  }
  lights->Update();
}
