// The units set-up: the figures' pack "Units.sss" in the main scene, the unit
// manager over it, the per-unit material copies and speed links, the toys,
// the unit controller that runs "Units.lua"; and the per-frame unit step with
// the tuning and camera changes the scripts hear of.
#include <regex>

#include "Engine/Scene/AnimationController.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitController.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Units/lua_Proxy.h"
#include "Engine/Utils/Log.h"
#include "FrostmereApp.h"

namespace {

// Geometry objects with meshes in the tree of root, an object before its
// children.
void CollectCasterObjects(Object *object, std::vector<GeomObject *> &out) {
  if (!object) return;
  if (object->IsGeometry() && static_cast<GeomObject *>(object)->GetNumMeshes() > 0)
    out.push_back(static_cast<GeomObject *>(object));
  for (Object *child : object->GetChildren()) CollectCasterObjects(child, out);
}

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
  static const std::regex toyPattern("Toy0[78]");
  for (const auto &entry : m_pMainScene->GetObjects()) {
    if (!entry.second || !entry.second->IsGeometry() || !std::regex_match(entry.first, toyPattern)) continue;
    GeomObject *toy = static_cast<GeomObject *>(entry.second);
    toy->EnableAmbient(false);
    for (unsigned int m = 0; m < toy->GetNumMeshes(); ++m)
      if (Material *material = toy->GetMesh(m)->GetMaterial()) material->SetEffectNameTemplate("Diffuse2x");
    toy->SetDepthBias(0.0001f);
  }
  // Hardware skinning waits for the scripts: they switch the skinned meshes
  // to their skinning effect together with it.
  BuildShadowCasterGroups();
}

void CFrostmereApp::PrepareUnit(CUnit *unit) {
  if (!unit) return;
  std::vector<GeomObject *> objects;
  CollectCasterObjects(unit->GetRootObject(), objects);
  m_UnitCasterObjects.push_back(objects);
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
        });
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
