// The Lua class "UnitManager": units, clones, custom paths and node
// collections for the scripts. Arguments are read from the top of the stack
// down; a bad call logs its line and returns, it never raises.
#include <lua.hpp>

#include <string>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/LuaArgs.h"
#include "Engine/Utils/LuaSandbox.h"
#include "Engine/Utils/Log.h"

namespace {

// Logs the message and returns 0, so a binding can return it directly and leave no results on the
// stack.
int Bad(const char *message) {
  LogPrintf(GlobalLog, "%s", message);
  return 0;
}

// Logs the message and leaves false as the one result, for bindings whose scripts expect a boolean
// back.
int BadFalse(lua_State *L, const char *message) {
  Bad(message);
  lua_pushboolean(L, 0);
  return 1;
}

// Logs the message and leaves nil as the one result, for bindings whose scripts expect a value
// back.
int BadNil(lua_State *L, const char *message) {
  Bad(message);
  lua_pushnil(L);
  return 1;
}

// What a collection of that name costs when it is new.
size_t CollectionBytes(RegularNet &net, const std::string &name) {
  // Zero when the net already holds a collection of that name. Otherwise it is the size of a
  // NodeCollection plus what keeping the name text costs. The two AddNodesToCollection bindings
  // charge this before the net creates the collection.
  return net.FindNodeCollection(name) ? 0 : sizeof(NodeCollection) + LuaKeptTextBytes(name.size());
}

}  // namespace

const char UnitManager::className[] = "UnitManager";

int UnitManager::LuaAddUnit(lua_State *L) {
  std::string dummy, mesh, name, ai;
  // Popping runs in reverse, so the script call is AddUnit(dummy, mesh, name, ai). Any non-string
  // argument ends the call with no result pushed.
  if (!GetLuaString(L, ai) || !GetLuaString(L, name) || !GetLuaString(L, mesh) || !GetLuaString(L, dummy))
    return Bad("Units Error: bad parameters at function UnitManager::AddUnit\n");
  // CreateUnit runs only when PrepareRepeatedUnit agrees; otherwise unit stays null and nil is
  // returned.
  CUnit *unit = PrepareRepeatedUnit(dummy, mesh, name) ? CreateUnit(dummy, mesh, name, ai, L) : nullptr;
  // A reference of -1 is treated as having no script object, so nil is pushed instead of reading
  // the registry.
  if (unit && unit->GetScriptReference() != -1)
    lua_rawgeti(L, LUA_REGISTRYINDEX, unit->GetScriptReference());
  else
    lua_pushnil(L);
  return 1;
}

int UnitManager::LuaSetUsageFrustumCulling(lua_State *L) {
  const int depth = lua_gettop(L);
  bool on;
  if (!GetLuaBool(L, on))
    return Bad(
        "Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n");
  SetUsageFrustumCullingAll(on);
  // The boolean has been popped, so the expected depth is one below the depth on entry.
  CheckLuaStack(L, "UnitManager::SetUsageFrustumCulling", depth - 1);
  return 0;
}

int UnitManager::LuaSetBoundingBoxScale(lua_State *L) {
  const int depth = lua_gettop(L);
  float scale;
  if (!GetLuaNumber(L, scale))
    return Bad("Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n");
  SetBoundingBoxScaleAll(scale);
  CheckLuaStack(L, "UnitManager::SetBoundingBoxScale", depth - 1);
  return 0;
}

int UnitManager::LuaOutputDebugInfo(lua_State *L) {
  const int depth = lua_gettop(L);
  bool on;
  if (!GetLuaBool(L, on))
    return Bad("Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n");
  SetOutputDebugInfo(on);
  CheckLuaStack(L, "UnitManager::OutputDebugInfo", depth - 1);
  return 0;
}

int UnitManager::LuaClone(lua_State *L) {
  const int depth = lua_gettop(L);
  std::string name, postfix, ai;
  if (!GetLuaString(L, ai))
    return BadFalse(L, "Error at function UnitManager::Clone() bad parameter 3 string expected.\n");
  if (!GetLuaString(L, postfix))
    return BadFalse(L, "Error at function UnitManager::Clone() bad parameter 2 string expected.\n");
  if (!GetLuaString(L, name))
    return BadFalse(L, "Error at function UnitManager::Clone() bad parameter 1 string expected.\n");
  // The script call is Clone(name, postfix, ai) and returns true only when CloneUnit gives a unit.
  // Three strings are popped and one boolean pushed, hence depth - 3 + 1.
  lua_pushboolean(L, CloneUnit(name, postfix, ai, L) != nullptr);
  CheckLuaStack(L, "UnitManager::Clone", depth - 3 + 1);
  return 1;
}

int UnitManager::LuaGetUnit(lua_State *L) {
  const int depth = lua_gettop(L);
  std::string name;
  if (!GetLuaString(L, name))
    return BadNil(L, "Error at function UnitManager::GetUnit bad parameter 1 expected string.\n");
  // FindUnit only confirms the name. The value returned is the Lua global of the same name, so the
  // result is whatever that global holds.
  if (!FindUnit(name)) {
    LogPrintf(GlobalLog, "Error at function UnitManager::GetUnit no unit with name %s.\n", name.c_str());
    lua_pushnil(L);
    return 1;
  }
  lua_getglobal(L, name.c_str());
  CheckLuaStack(L, "UnitManager::GetUnit", depth);
  return 1;
}

int UnitManager::LuaAddCustomPathPoint(lua_State *L) {
  const int depth = lua_gettop(L);
  D3DXVECTOR3 p;
  // Popping z, then y, then x means the script passes AddCustomPathPoint(x, y, z).
  if (!GetLuaNumber(L, p.z))
    return Bad("Error at function UnitManager::AddCustomPathPoint bad parameter 3 expected number.\n");
  if (!GetLuaNumber(L, p.y))
    return Bad("Error at function UnitManager::AddCustomPathPoint bad parameter 2 expected number.\n");
  if (!GetLuaNumber(L, p.x))
    return Bad("Error at function UnitManager::AddCustomPathPoint bad parameter 1 expected number.\n");
  // The point is queued only if the sandbox accepts a charge of one engine object; otherwise it is
  // not added, but the arguments are still consumed.
  if (LuaChargeEngineObjects(L, 1, "Manager:AddCustomPathPoint")) AppendPathPoint(p);
  CheckLuaStack(L, "UnitManager::AddCustomPathPoint", depth - 3);
  return 0;
}

int UnitManager::LuaBuildCustomPath(lua_State *L) {
  const int depth = lua_gettop(L);
  std::string name, type;
  // The script call is BuildCustomPath(name, type). It consumes the points queued by
  // AddCustomPathPoint.
  if (!GetLuaString(L, type))
    return Bad("Error at function UnitManager::BuildCustomPath bad parameter 2, string expected. \n");
  if (!GetLuaString(L, name))
    return Bad("Error at function UnitManager::BuildCustomPath bad parameter 1, string expected. \n");
  BuildCustomPathByType(name, type);
  CheckLuaStack(L, "UnitManager::BuildCustomPath", depth - 2);
  return 0;
}

int UnitManager::LuaRebuildCustomPath(lua_State *L) {
  const int depth = lua_gettop(L);
  std::string name, type;
  if (!GetLuaString(L, type))
    return Bad("Error at function UnitManager::RebuildCustomPath bad parameter 2, string expected. \n");
  if (!GetLuaString(L, name))
    return Bad("Error at function UnitManager::RebuildCustomPath bad parameter 1, string expected. \n");
  // Same argument order as BuildCustomPath, but a path that already has this name may be replaced.
  RebuildCustomPathByType(name, type);
  CheckLuaStack(L, "UnitManager::RebuildCustomPath", depth - 2);
  return 0;
}

int UnitManager::LuaSetPathLoop(lua_State *L) {
  const int depth = lua_gettop(L);
  bool loop;
  std::string name;
  if (!GetLuaBool(L, loop))
    return Bad("Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n");
  if (!GetLuaString(L, name))
    return Bad("Error at function UnitManager::SetPathLoop bad parameter 1, string expected. \n");
  // The script call is SetPathLoop(name, loop); an unknown name changes nothing.
  SetPathLoopByName(name, loop);
  CheckLuaStack(L, "UnitManager::SetPathLoop", depth - 2);
  return 0;
}

int UnitManager::LuaGetCustomPathLength(lua_State *L) {
  const int depth = lua_gettop(L);
  std::string name;
  if (!GetLuaString(L, name))
    return Bad("Error at function UnitManager::GetCustomPathLength bad parameter 1, string expected. \n");
  // An unknown name yields 0 plus a logged error, not nil.
  lua_pushnumber(L, FindCustomPathLength(name));
  CheckLuaStack(L, "UnitManager::GetCustomPathLength", depth);
  return 1;
}

int UnitManager::LuaAddNodesToCollectionByPosition(lua_State *L) {
  const int depth = lua_gettop(L);
  float radius;
  D3DXVECTOR3 p;
  std::string name;
  if (!GetLuaNumber(L, radius) || !GetLuaNumber(L, p.z) || !GetLuaNumber(L, p.y) || !GetLuaNumber(L, p.x) ||
      !GetLuaString(L, name))
    return 0;
  // Without a surface nothing is added or charged, but the stack depth is still checked.
  if (m_pSurface) {
    // A new collection keeps its name; each node found is one more entry.
    RegularNet &net = m_pSurface->GetNet();
    // The charge is paid before the nodes are added. For example, if 12 nodes lie within radius of
    // p and the collection already exists, the cost is 12 * sizeof(NetNode *).
    const size_t bytes = CollectionBytes(net, name) + net.NodesWithin(radius, p).size() * sizeof(NetNode *);
    if (LuaChargeEngineBytes(L, bytes, "Manager:AddNodesToCollectionByPosition"))
      net.AddNodesToCollectionByPosition(radius, name, p);
  }
  CheckLuaStack(L, "UnitManager::AddNodesToCollectionByPosition", depth - 5);
  return 0;
}

int UnitManager::LuaAddNodesToCollectionByBoundingBox(lua_State *L) {
  const int depth = lua_gettop(L);
  std::string name, object;
  if (!GetLuaString(L, object) || !GetLuaString(L, name)) return 0;
  // The script call is AddNodesToCollectionByBoundingBox(name, object). A missing scene counts the
  // same as a missing geom object.
  GeomObject *box = m_pScene ? m_pScene->GetGeomObject(object) : nullptr;
  if (!box) {
    LogPrintf(GlobalLog,
              "Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name %s.\n",
              object.c_str());
    return 0;
  }
  // Only the collection itself is charged here, not its nodes, so adding to an existing collection
  // costs nothing.
  if (m_pSurface && LuaChargeEngineBytes(L, CollectionBytes(m_pSurface->GetNet(), name),
                                         "Manager:AddNodesToCollectionByBoundingBox"))
    m_pSurface->GetNet().AddNodesToCollectionByBoundingBox(name, box);
  CheckLuaStack(L, "UnitManager::AddNodesToCollectionByBoundingBox", depth - 2);
  return 0;
}

// Reverses the points queued so far; it takes no arguments and does no stack check.
int UnitManager::LuaReversePathPoints(lua_State *) {
  ReversePathPointsList();
  return 0;
}

int UnitManager::LuaSetCloneUnitMeshes(lua_State *L) {
  bool on;
  if (!GetLuaBool(L, on))
    return Bad("Error at function UnitManager::SetCloneUnitMeshes bad parameter 1, boolean expected. \n");
  // Sets the manager-wide clone-meshes flag; unlike most bindings, no stack depth check follows.
  SetCloneUnitMeshesFlag(on);
  return 0;
}

int UnitManager::LuaDeleteUnit(lua_State *L) {
  std::string name;
  // The first argument, whatever follows it; only a string names a unit.
  if (lua_type(L, 1) == LUA_TSTRING && GetLuaString(L, 1, name)) RemoveUnit(name);
  // Nothing is returned, whether or not a unit was removed.
  return 0;
}

// Each row pairs the script-visible name with the member Lua plus that name, so a binding must be
// named that way to be listed.
#define MANAGER_ROW(name) \
  { #name, &UnitManager::Lua##name }
// The table is ended by a null row.
const LuaProxyClass<UnitManager>::TMethod UnitManager::methods[] = {
    MANAGER_ROW(AddUnit),
    MANAGER_ROW(SetUsageFrustumCulling),
    MANAGER_ROW(SetBoundingBoxScale),
    MANAGER_ROW(OutputDebugInfo),
    MANAGER_ROW(Clone),
    MANAGER_ROW(GetUnit),
    MANAGER_ROW(AddCustomPathPoint),
    MANAGER_ROW(BuildCustomPath),
    MANAGER_ROW(RebuildCustomPath),
    MANAGER_ROW(SetPathLoop),
    MANAGER_ROW(GetCustomPathLength),
    MANAGER_ROW(AddNodesToCollectionByPosition),
    MANAGER_ROW(AddNodesToCollectionByBoundingBox),
    MANAGER_ROW(ReversePathPoints),
    MANAGER_ROW(SetCloneUnitMeshes),
    MANAGER_ROW(DeleteUnit),
    {nullptr, nullptr},
};
#undef MANAGER_ROW
