// The unit manager: creation, cloning, update order and spatial queries.
#include "Engine/Units/UnitManager.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Path.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/lua_Scene.h"
#include "Engine/Utils/LuaSandbox.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"

namespace {

// Cuts the unit's script handle loose before the unit goes: later calls on
// the handle raise instead of touching the unit.
void DetachUnitHandle(lua_State *L, CUnit *unit) {
  // Returns early when there is no state or the unit never got a script handle. The registry
  // reference is released before it is reset to -1, so a second call or the destructor cannot
  // release it twice.
  if (!L || !LuaProxyClass<CUnit>::HasHandle(unit)) return;
  if (unit->GetScriptReference() != -1) luaL_unref(L, LUA_REGISTRYINDEX, unit->GetScriptReference());
  unit->SetScriptReference(-1);
  LuaProxyClass<CUnit>::Detach(L, unit);
}

// Measures distance in the x/y plane only and ignores z. For example, (0,0,5) and (3,4,0) are 5
// apart.
float PlanarDistance(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// m_pLuaState starts as the given state and is replaced by the main thread when one is found.
UnitManager::UnitManager(lua_State *L) : m_pLuaState(L) {
  if (L) {
    // A script may make the manager inside a coroutine: keep the state's main
    // thread, which lives as long as the state.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    if (lua_State *main = lua_tothread(L, -1)) m_pLuaState = main;
    lua_pop(L, 1);
    // The reference to coroutine.resume is taken only when the global `coroutine` is a table.
    // Either way the pop below removes whatever lua_getglobal pushed.
    lua_getglobal(L, "coroutine");
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, "resume");
      // luaL_ref pops the `resume` value it references, leaving only the table for the pop below.
      m_iResumeReference = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_pop(L, 1);
  }
}

// m_bDeleting is set first so anything the teardown calls back into can tell the manager is going.
UnitManager::~UnitManager() {
  m_bDeleting = true;
  // A script handle of the manager outlives it without reaching it.
  if (m_pLuaState && LuaProxyClass<UnitManager>::HasHandle(this))
    LuaProxyClass<UnitManager>::Detach(m_pLuaState, this);
  std::vector<CUnit *> units;
  // Swapping the list out leaves m_Units empty while the units are deleted, so ForgetUnit calls
  // from their destructors find nothing to erase.
  units.swap(m_Units);
  for (CUnit *unit : units) {
    DetachUnitHandle(m_pLuaState, unit);
    // The unit is cut from the manager before deletion so its destructor does not reach back into
    // this half-destroyed manager.
    unit->DetachFromManager();
    delete unit;
  }
  ClearCustomPaths();
  if (m_pLuaState && m_iResumeReference != -1) luaL_unref(m_pLuaState, LUA_REGISTRYINDEX, m_iResumeReference);
  LogPrintf(GlobalLog, "Unit manager deleted. \n");
}

// Orders units by id. With ids handed out in increasing order, m_Units stays in creation order.
bool UnitManager::CompareUnitIds(const CUnit *a, const CUnit *b) { return a->GetId() < b->GetId(); }

// Checks run in order: dummy, then mesh, then a duplicate name. *dummy is written even on failure.
bool UnitManager::CheckNewUnit(const std::string &dummyName, const std::string &meshName,
                               const std::string &unitName, Object **dummy) const {
  *dummy = m_pScene ? m_pScene->GetObject(dummyName, Object::TYPE_OBJECT) : nullptr;
  // A missing scene also lands here, so the m_pScene dereference below is reached only with a
  // scene.
  if (!*dummy) {
    LogPrintf(GlobalLog, "Error while adding unit. Unit dummy name \"%s\" is incorrect\n", dummyName.c_str());
    return false;
  }
  if (!m_pScene->GetGeomObject(meshName)) {
    LogPrintf(GlobalLog, "Error while adding unit. Unit mesh name \"%s\" is incorrect\n", meshName.c_str());
    return false;
  }
  if (FindUnit(unitName)) {
    LogPrintf(GlobalLog, "Error while adding unit. Unit with name \"%s\" already exist.\n", unitName.c_str());
    return false;
  }
  return true;
}

// Wires a fresh unit to the scene objects and the manager. Each call takes the next id, so ids are
// unique and rising. The surface is set only if one has been given.
CUnit *UnitManager::BindUnit(CUnit *unit, Object *dummy, const std::string &meshName, const std::string &unitName) {
  unit->SetRootObject(dummy);
  unit->SetGeomObject(m_pScene->GetGeomObject(meshName));
  unit->SetName(unitName);
  unit->SetScene(m_pScene);
  if (m_pSurface) unit->SetSurface(m_pSurface);
  unit->SetId(m_iNextId++);
  unit->SetManager(this);
  unit->SetOutputDebugInfo(m_bOutputDebugInfo);
  return unit;
}

// Validates first, then charges the script budget for the name and the coroutine. Nothing is
// created when either step fails.
CUnit *UnitManager::CreateUnit(const std::string &dummyName, const std::string &meshName,
                               const std::string &unitName, const std::string &aiFunction, lua_State *L) {
  Object *dummy = nullptr;
  if (!CheckNewUnit(dummyName, meshName, unitName, &dummy)) return nullptr;
  CUnit *unit = nullptr;
  // The charge comes before the unit exists, so a refused charge leaves no half-built unit behind.
  if (L && !LuaChargeEngineObjects(
               L, 1, "Manager:AddUnit",
               LuaKeptTextBytes(unitName.size()) + CUnit::CoroutineBytes(unitName, aiFunction)))
    return nullptr;
  if (L) {
    // The script's class table makes the unit; the handle stays the
    // script's, the manager becomes the unit's one owner.
    const int top = lua_gettop(L);
    unit = LuaProxyClass<CUnit>::CreateFromEngine(L);
    if (unit) {
      LuaProxyClass<CUnit>::Adopt(unit);
      // The handle is duplicated because lua_setglobal consumes one copy and luaL_ref the other.
      // The script sees the unit as a global named after the unit.
      lua_pushvalue(L, -1);
      lua_setglobal(L, unitName.c_str());
      unit->SetScriptReference(luaL_ref(L, LUA_REGISTRYINDEX));
    }
    // Restores the caller's stack whether or not creation worked.
    lua_settop(L, top);
    if (!unit) return nullptr;
  } else {
    unit = new CUnit;
  }
  BindUnit(unit, dummy, meshName, unitName);
  // The coroutine is made after BindUnit, so the unit already has its name, scene and manager.
  if (L) unit->CreateCoroutine(L, aiFunction);
  m_Units.push_back(unit);
  // A new unit normally has the highest id and is already last. The sort keeps the id order in any
  // case.
  std::stable_sort(m_Units.begin(), m_Units.end(), CompareUnitIds);
  return unit;
}

CUnit *UnitManager::CreateUnitWithoutScript(const std::string &dummyName, const std::string &meshName,
                                            const std::string &unitName) {
  Object *dummy = nullptr;
  if (!CheckNewUnit(dummyName, meshName, unitName, &dummy)) return nullptr;
  CUnit *unit = BindUnit(new CUnit, dummy, meshName, unitName);
  m_Units.push_back(unit);
  std::stable_sort(m_Units.begin(), m_Units.end(), CompareUnitIds);
  return unit;
}

// Gives repeated uses of a unit name a numbered set of names and scene copies. m_UnitNames counts
// the uses of each base name.
bool UnitManager::PrepareRepeatedUnit(std::string &dummyName, std::string &meshName, std::string &unitName) {
  auto it = m_UnitNames.find(unitName);
  // First use: the names are returned unchanged and the count starts at 1.
  if (it == m_UnitNames.end()) {
    // The name is kept whether or not the unit comes to be.
    if (!LuaChargeEngineBytes(m_pLuaState, LuaKeptTextBytes(unitName.size()), "Manager:AddUnit"))
      return false;
    m_UnitNames[unitName] = 1;
    return true;
  }
  const int n = it->second;
  // A count below 1 is raised without copying anything or renaming.
  if (n < 1) {
    ++it->second;
    return true;
  }
  // The postfix is the current count, zero-padded to two digits. For example, n = 1 gives "_01"
  // and n = 12 gives "_12".
  const std::string postfix = FormatString("_%02i", n);
  if (m_pScene) {
    Object *dummy = m_pScene->GetObject(dummyName, Object::TYPE_OBJECT);
    GeomObject *mesh = m_pScene->GetGeomObject(meshName);
    // The mesh is copied on its own unless the dummy's copy takes it along.
    bool underDummy = false;
    // Walks up the mesh's parents looking for the dummy. If the dummy is found, cloning the dummy
    // already copies the mesh.
    for (Object *o = mesh; o && !underDummy; o = o->GetParent()) underDummy = o == dummy;
    if (underDummy || m_pScene->GetGeomObject(meshName + postfix)) mesh = nullptr;
    // The copies are engine objects made for the scripts.
    size_t count = 0, bytes = 0;
    for (Object *source : {static_cast<Object *>(dummy), static_cast<Object *>(mesh)}) {
      if (!source) continue;
      count += lua_Scene::CountObjects(source);
      bytes += lua_Scene::CloneBytes(source, postfix.size(), m_bCloneUnitMeshes);
    }
    // All copies are charged at once before any are made, so a refused charge clones nothing.
    if (!LuaChargeEngineObjects(m_pLuaState, count, "Manager:AddUnit", bytes)) return false;
    if (dummy) CloneObject(dummy, postfix);
    if (mesh) CloneObject(mesh, postfix);
  }
  // For example, mesh "Tank", dummy "D" and n = 1 become "Tank_01", "D_01", unit "_Tank_01", and
  // the count becomes 2.
  it->second = n + 1;
  meshName += postfix;
  dummyName += postfix;
  unitName = "_" + meshName;
  return true;
}

// Linear search that returns the first unit with an exactly equal name.
CUnit *UnitManager::FindUnit(const std::string &name) const {
  for (CUnit *unit : m_Units)
    if (unit->GetName() == name) return unit;
  return nullptr;
}

CUnit *UnitManager::GetUnitAt(int index) const {
  // Out-of-range indices give null. Indices follow id order.
  return index >= 0 && index < static_cast<int>(m_Units.size()) ? m_Units[index] : nullptr;
}

void UnitManager::RemoveUnit(const std::string &name) {
  CUnit *unit = FindUnit(name);
  if (!unit) {
    LogPrintf(GlobalLog, "Error while deleting unit. No unit with name. \"%s\"\n", name.c_str());
    return;
  }
  // The script handle is cut first, so the script can no longer reach the unit in either path
  // below.
  DetachUnitHandle(m_pLuaState, unit);
  // The unit cannot be deleted while its own update is on the call stack.
  if (unit == m_pUpdatingUnit) {
    // Its own script removed it: it leaves the list now and goes once its
    // update has returned.
    ForgetUnit(unit);
    // Update deletes it once unit->Update has returned.
    m_pRemovedWhileUpdating = unit;
    return;
  }
  delete unit;  // leaves the list through ForgetUnit
}

// Erases only the first match and does nothing when the unit is absent.
void UnitManager::ForgetUnit(CUnit *unit) {
  auto it = std::find(m_Units.begin(), m_Units.end(), unit);
  if (it != m_Units.end()) m_Units.erase(it);
}

void UnitManager::Update(lua_State *L) {
  const int before = L ? lua_gettop(L) : 0;
  // A unit deleted by a script during the pass leaves the list; walk a copy.
  const std::vector<CUnit *> units = m_Units;
  for (CUnit *unit : units) {
    // The engine could not reach the scripts: their owner stops them.
    if (L && LuaStateFailure(L)) break;
    // Skips units that an earlier unit's script removed during this pass.
    if (std::find(m_Units.begin(), m_Units.end(), unit) == m_Units.end()) continue;
    // RemoveUnit compares against this to decide whether deletion must wait.
    m_pUpdatingUnit = unit;
    unit->Update(L);
    m_pUpdatingUnit = nullptr;
    if (m_pRemovedWhileUpdating) {
      delete m_pRemovedWhileUpdating;
      m_pRemovedWhileUpdating = nullptr;
    }
  }
  // A stack imbalance is only logged; the stack is not repaired.
  if (L && lua_gettop(L) != before) {
    LogPrintf(GlobalLog, "ERROR: Function UnitManager:Update stack size error. \n");
    LogPrintf(GlobalLog, "       Stack size before %d after %d\n", before, lua_gettop(L));
  }
  // Paths are drawn only in debug mode, after all units have moved.
  if (m_bOutputDebugInfo) DrawCustomPaths();
}

bool UnitManager::IsUnitColliding(CUnit *unit) const { return IsPositionOccupied(unit->GetPosition(), unit); }

// With a null unit the radius is 0, so only other units' own radii count. The test is strict: with
// radii 1 and 2, a planar distance of exactly 3 is not occupied.
bool UnitManager::IsPositionOccupied(const D3DXVECTOR3 &position, CUnit *unit) const {
  const float radius = unit ? unit->GetRadius() : 0.0f;
  for (CUnit *other : m_Units) {
    if (other == unit) continue;
    if (PlanarDistance(position, other->GetPosition()) < radius + other->GetRadius()) return true;
  }
  return false;
}

// Unlike the occupancy test, this uses full 3D distance. It returns null when there is no other
// unit, and unit must not be null.
CUnit *UnitManager::FindNearestUnit(CUnit *unit) const {
  CUnit *best = nullptr;
  float bestDistance = std::numeric_limits<float>::max();
  for (CUnit *other : m_Units) {
    if (other == unit) continue;
    const D3DXVECTOR3 d = other->GetPosition() - unit->GetPosition();
    const float distance = D3DXVec3Length(&d);
    if (distance < bestDistance) {
      best = other;
      bestDistance = distance;
    }
  }
  return best;
}

void UnitManager::SetUsageFrustumCullingAll(bool on) {
  for (CUnit *unit : m_Units) unit->SetUsageFrustumCulling(on);
}

void UnitManager::SetBoundingBoxScaleAll(float scale) {
  for (CUnit *unit : m_Units) unit->SetBoundingBoxScale(scale);
}

void UnitManager::SetOutputDebugInfo(bool on) {
  // Stored so units bound later inherit it through BindUnit.
  m_bOutputDebugInfo = on;
  for (CUnit *unit : m_Units) unit->SetOutputDebugInfo(on);
}

// ---------------------------------------------------------------------------
// Cloning

CUnit *UnitManager::CloneUnit(const std::string &unitName, const std::string &postfix,
                              const std::string &aiFunction, lua_State *L) {
  // Every check runs before any charge or copy, so a rejected clone changes nothing.
  CUnit *source = FindUnit(unitName);
  if (!source) {
    LogPrintf(GlobalLog, "Error at function UnitManager::Clone no unit with name %s.\n", unitName.c_str());
    return nullptr;
  }
  if (postfix.empty()) {
    LogPrintf(GlobalLog, "Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n");
    return nullptr;
  }
  // An empty AI function is allowed only in the scriptless path, where L is null.
  if (aiFunction.empty() && L) {
    LogPrintf(GlobalLog,
              "Error at function UnitManager::Clone bad AI function name (AI function name is empty string).\n");
    return nullptr;
  }
  if (FindUnit(unitName + postfix)) {
    LogPrintf(GlobalLog, "Error at function UnitManager::Clone bad clone name postfix (unit with name %s already exist).\n",
              (unitName + postfix).c_str());
    return nullptr;
  }
  // The charge covers the whole root hierarchy, including mesh copies when m_bCloneUnitMeshes is
  // set.
  if (L && !LuaChargeEngineObjects(
               L, lua_Scene::CountObjects(source->GetRootObject()), "Manager:Clone",
               lua_Scene::CloneBytes(source->GetRootObject(), postfix.size(), m_bCloneUnitMeshes)))
    return nullptr;
  if (!CloneUnitHierarchy(unitName, postfix)) return nullptr;
  // A missing root or mesh gives an empty base name, so the new names are the postfix alone.
  const std::string dummy = source->GetRootObject() ? source->GetRootObject()->GetName() : std::string();
  const std::string mesh = source->GetGeomObject() ? source->GetGeomObject()->GetName() : std::string();
  CUnit *unit = L ? CreateUnit(dummy + postfix, mesh + postfix, unitName + postfix, aiFunction, L)
                  : CreateUnitWithoutScript(dummy + postfix, mesh + postfix, unitName + postfix);
  // Settings are copied after creation so they override BindUnit's defaults.
  if (unit) unit->CopySettings(*source);
  return unit;
}

CUnit *UnitManager::CloneUnitWithoutScript(const std::string &unitName, const std::string &postfix) {
  return CloneUnit(unitName, postfix, std::string(), nullptr);
}

// Repeats CloneUnit's checks so it can also be called on its own.
bool UnitManager::CloneUnitHierarchy(const std::string &unitName, const std::string &postfix) {
  CUnit *unit = FindUnit(unitName);
  if (!unit) {
    LogPrintf(GlobalLog, "Error at function UnitManager::CloneUnitHierarchy no unit with name %s.\n", unitName.c_str());
    return false;
  }
  if (postfix.empty()) {
    LogPrintf(GlobalLog, "Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (postfix is empty "
                         "string).\n");
    return false;
  }
  if (FindUnit(unitName + postfix)) {
    LogPrintf(GlobalLog,
              "Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (unit with name %s already "
              "exist).\n",
              (unitName + postfix).c_str());
    return false;
  }
  return CloneObject(unit->GetRootObject(), postfix);
}

// Copies a subtree under postfixed names. It works in three passes: collect, check names, then
// build and link.
bool UnitManager::CloneObject(Object *object, const std::string &postfix) {
  if (!object || !m_pScene) return false;
  // Lights and cameras are not copied; their subtrees are left out as well.
  std::vector<Object *> sources;
  std::vector<Object *> queue{object};
  // Breadth-first walk. Because a skipped node's children are never queued, whole light and camera
  // branches are left out.
  for (size_t i = 0; i < queue.size(); ++i) {
    Object *o = queue[i];
    const int type = o->GetType();
    if (type != Object::TYPE_GEOMETRY && type != Object::TYPE_OBJECT) continue;
    sources.push_back(o);
    for (Object *child : o->GetChildren()) queue.push_back(child);
  }
  // All names are checked before anything is allocated, so a clash leaves the scene untouched.
  for (Object *source : sources) {
    const std::string name = source->GetName() + postfix;
    if (m_pScene->GetObjects().count(name) || (m_pScene->GetRoot() && m_pScene->GetRoot()->GetName() == name)) {
      LogPrintf(GlobalLog, "[Clone] ERROR: Scene already contains object with name %s\n", name.c_str());
      return false;
    }
  }
  std::vector<Object *> copies;
  for (Object *source : sources) {
    const std::string name = source->GetName() + postfix;
    if (source->GetType() == Object::TYPE_GEOMETRY)
      copies.push_back(new GeomObject(*static_cast<GeomObject *>(source), name, m_bCloneUnitMeshes));
    else
      copies.push_back(new Object(*source, name));
  }
  // A parent that was also copied maps to its copy. Otherwise the source's own parent is kept, so
  // the top copy becomes a sibling of the original.
  for (size_t i = 0; i < sources.size(); ++i) {
    Object *parent = sources[i]->GetParent();
    auto it = std::find(sources.begin(), sources.end(), parent);
    if (it != sources.end()) parent = copies[static_cast<size_t>(it - sources.begin())];
    Object *copy = copies[i];
    // Detaches the copy from any parent it may already have before it is attached to the chosen
    // parent.
    if (copy->GetParent()) copy->GetParent()->RemoveChild(copy);
    if (parent) parent->AddChild(copy);
    m_pScene->AddObject(copy);
  }
  // Bone names get the same postfix so copied meshes refer to the renamed bone objects rather than
  // the originals.
  for (Object *copy : copies) {
    if (copy->GetType() != Object::TYPE_GEOMETRY) continue;
    GeomObject *geom = static_cast<GeomObject *>(copy);
    for (unsigned int m = 0; m < geom->GetNumMeshes(); ++m)
      if (Mesh *mesh = geom->GetMesh(m)) mesh->AppendBoneNameSuffix(postfix);
  }
  return true;
}
