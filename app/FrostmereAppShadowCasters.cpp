// The casters of the projected shadows: one group per unit (the geometry of
// the unit's tree), then the ropes, which belong to no unit.
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Log.h"
#include "FrostmereApp.h"

// Walks the tree depth first, adding a node before its children; only geometry nodes with at least
// one mesh are added, and a null root adds nothing.
void CollectShadowCasters(Object *object, std::vector<GeomObject *> &out) {
  if (!object) return;
  if (object->IsGeometry() && static_cast<GeomObject *>(object)->GetNumMeshes() > 0)
    out.push_back(static_cast<GeomObject *>(object));
  for (Object *child : object->GetChildren()) CollectShadowCasters(child, out);
}

// Rebuilds the groups from scratch: one group for each non-null unit, even if its tree yields no
// casters, then the rope group last. Each group's shadow entry stays unset here; AddShadowedUnit
// fills it in later by matching the unit, so these groups must exist before it runs.
void CFrostmereApp::BuildShadowCasterGroups() {
  m_ShadowCasterGroups.clear();
  if (UnitManager *units = GetUnitManager())
    for (int i = 0; i < units->GetUnitCount(); ++i) {
      CUnit *unit = units->GetUnitAt(i);
      if (!unit) continue;
      ShadowCasterGroup group;
      group.unit = unit;
      CollectShadowCasters(unit->GetRootObject(), group.objects);
      m_ShadowCasterGroups.push_back(std::move(group));
    }

  // A missing rope is left out of the group.
  ShadowCasterGroup ropes;
  for (const char *name : {"Rope01", "Rope02"}) {
    GeomObject *rope = m_pMainScene ? m_pMainScene->GetGeomObject(name) : nullptr;
    if (rope)
      ropes.objects.push_back(rope);
    else
      LogPrintf(GlobalLog, "%s not found: it casts no shadow\n", name);
  }
  if (!ropes.objects.empty()) m_ShadowCasterGroups.push_back(std::move(ropes));
}

// Does nothing without a unit manager or shadow volumes, and skips any unit that lacks either its
// geometry or its root object.
void CFrostmereApp::AddUnitsToShadowVolumes() {
  UnitManager *units = GetUnitManager();
  if (!units || !m_pShadowVolumes) return;
  for (int i = 0; i < units->GetUnitCount(); ++i) {
    CUnit *unit = units->GetUnitAt(i);
    if (unit && unit->GetGeomObject() && unit->GetRootObject())
      AddShadowedUnit(unit, unit->GetGeomObject()->GetName(), unit->GetRootObject()->GetName());
  }
}
