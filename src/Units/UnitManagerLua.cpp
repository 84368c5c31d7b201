// The script class "UnitManager": unit creation, cloning and deletion, the
// switches over all units, and the custom paths and node collections. Each
// method reads its arguments from the top of the stack down (the last
// argument first), as every bound class does.
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/LuaUtils.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Log.h"

namespace {

// Pushes the script handle of a unit (nil for none or a unit made without a
// script).
void PushUnitHandle(lua_State *L, CUnit *unit) {
  if (unit && unit->GetScriptReference() != -1)
    lua_rawgeti(L, LUA_REGISTRYINDEX, unit->GetScriptReference());
  else
    lua_pushnil(L);
}

bool GetLuaStringQuiet(lua_State *L, std::string &out) {
  if (lua_gettop(L) == 0 || !lua_isstring(L, -1)) return false;
  return GetLuaString(L, out);
}

}  // namespace

const char UnitManager::className[] = "UnitManager";
const LuaProxyClass<UnitManager>::TMethod UnitManager::methods[] = {
    {"AddUnit", &UnitManager::LuaAddUnit},
    {"SetUsageFrustumCulling", &UnitManager::LuaSetUsageFrustumCulling},
    {"SetBoundingBoxScale", &UnitManager::LuaSetBoundingBoxScale},
    {"OutputDebugInfo", &UnitManager::LuaOutputDebugInfo},
    {"Clone", &UnitManager::LuaClone},
    {"GetUnit", &UnitManager::LuaGetUnit},
    {"AddCustomPathPoint", &UnitManager::LuaAddCustomPathPoint},
    {"BuildCustomPath", &UnitManager::LuaBuildCustomPath},
    {"RebuildCustomPath", &UnitManager::LuaRebuildCustomPath},
    {"SetPathLoop", &UnitManager::LuaSetPathLoop},
    {"GetCustomPathLength", &UnitManager::LuaGetCustomPathLength},
    {"AddNodesToCollectionByPosition", &UnitManager::LuaAddNodesToCollectionByPosition},
    {"AddNodesToCollectionByBoundingBox", &UnitManager::LuaAddNodesToCollectionByBoundingBox},
    {"ReversePathPoints", &UnitManager::LuaReversePathPoints},
    {"SetCloneUnitMeshes", &UnitManager::LuaSetCloneUnitMeshes},
    {"DeleteUnit", &UnitManager::LuaDeleteUnit},
    {nullptr, nullptr},
};

int UnitManager::LuaAddUnit(lua_State *L) {
  std::string dummy, mesh, unit, ai;
  if (!GetLuaStringQuiet(L, ai) || !GetLuaStringQuiet(L, unit) || !GetLuaStringQuiet(L, mesh) ||
      !GetLuaStringQuiet(L, dummy)) {
    LogPrintf(GlobalLog, "Units Error: bad parameters at function UnitManager::AddUnit\n");
    return 0;
  }
  PrepareRepeatedUnit(dummy, mesh, unit);
  PushUnitHandle(L, CreateUnit(dummy, mesh, unit, ai, L));
  return 1;
}

int UnitManager::LuaSetUsageFrustumCulling(lua_State *L) {
  bool on = false;
  if (!GetLuaBool(L, on)) {
    LogPrintf(GlobalLog,
              "Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n");
    return 0;
  }
  const int depth = lua_gettop(L);
  SetUsageFrustumCullingAll(on);
  CheckLuaStack(L, "UnitManager::SetUsageFrustumCulling", depth);
  return 0;
}

int UnitManager::LuaSetBoundingBoxScale(lua_State *L) {
  float scale = 0.0f;
  if (lua_gettop(L) == 0 || !lua_isnumber(L, -1) || !GetLuaNumber(L, scale)) {
    LogPrintf(GlobalLog,
              "Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n");
    return 0;
  }
  const int depth = lua_gettop(L);
  SetBoundingBoxScaleAll(scale);
  CheckLuaStack(L, "UnitManager::SetBoundingBoxScale", depth);
  return 0;
}

int UnitManager::LuaOutputDebugInfo(lua_State *L) {
  bool on = false;
  if (!GetLuaBool(L, on)) {
    LogPrintf(GlobalLog,
              "Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n");
    return 0;
  }
  const int depth = lua_gettop(L);
  SetOutputDebugInfo(on);
  CheckLuaStack(L, "UnitManager::OutputDebugInfo", depth);
  return 0;
}

int UnitManager::LuaClone(lua_State *L) {
  std::string unit, postfix, ai;
  const char *bad = nullptr;
  if (!GetLuaStringQuiet(L, ai))
    bad = "Error at function UnitManager::Clone() bad parameter 3 string expected.\n";
  else if (!GetLuaStringQuiet(L, postfix))
    bad = "Error at function UnitManager::Clone() bad parameter 2 string expected.\n";
  else if (!GetLuaStringQuiet(L, unit))
    bad = "Error at function UnitManager::Clone() bad parameter 1 string expected.\n";
  if (bad) {
    LogPrintf(GlobalLog, "%s", bad);
    lua_pushboolean(L, 0);
    return 1;
  }
  const int depth = lua_gettop(L);
  lua_pushboolean(L, CloneUnit(unit, postfix, ai, L) != nullptr);
  CheckLuaStack(L, "UnitManager::Clone", depth + 1);
  return 1;
}

int UnitManager::LuaGetUnit(lua_State *L) {
  std::string name;
  if (!GetLuaStringQuiet(L, name)) {
    LogPrintf(GlobalLog, "Error at function UnitManager::GetUnit bad parameter 1 expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  const int depth = lua_gettop(L);
  CUnit *unit = FindUnit(name);
  if (!unit)
    LogPrintf(GlobalLog, "Error at function UnitManager::GetUnit no unit with name %s.\n", name.c_str());
  PushUnitHandle(L, unit);
  CheckLuaStack(L, "UnitManager::GetUnit", depth + 1);
  return 1;
}

int UnitManager::LuaAddCustomPathPoint(lua_State *L) {
  D3DXVECTOR3 point;
  const char *bad = nullptr;
  if (lua_gettop(L) == 0 || !lua_isnumber(L, -1) || !GetLuaNumber(L, point.z))
    bad = "Error at function UnitManager::AddCustomPathPoint bad parameter 3 expected number.\n";
  else if (lua_gettop(L) == 0 || !lua_isnumber(L, -1) || !GetLuaNumber(L, point.y))
    bad = "Error at function UnitManager::AddCustomPathPoint bad parameter 2 expected number.\n";
  else if (lua_gettop(L) == 0 || !lua_isnumber(L, -1) || !GetLuaNumber(L, point.x))
    bad = "Error at function UnitManager::AddCustomPathPoint bad parameter 1 expected number.\n";
  if (bad) {
    LogPrintf(GlobalLog, "%s", bad);
    return 0;
  }
  const int depth = lua_gettop(L);
  AppendPathPoint(point);
  CheckLuaStack(L, "UnitManager::AddCustomPathPoint", depth);
  return 0;
}

int UnitManager::LuaBuildCustomPath(lua_State *L) {
  std::string name, type;
  if (!GetLuaStringQuiet(L, type)) {
    LogPrintf(GlobalLog,
              "Error at function UnitManager::BuildCustomPath bad parameter 2, string expected. \n");
    return 0;
  }
  if (!GetLuaStringQuiet(L, name)) {
    LogPrintf(GlobalLog,
              "Error at function UnitManager::BuildCustomPath bad parameter 1, string expected. \n");
    return 0;
  }
  const int depth = lua_gettop(L);
  BuildCustomPathByType(name, type);
  CheckLuaStack(L, "UnitManager::BuildCustomPath", depth);
  return 0;
}

int UnitManager::LuaRebuildCustomPath(lua_State *L) {
  std::string name, type;
  if (!GetLuaStringQuiet(L, type)) {
    LogPrintf(GlobalLog,
              "Error at function UnitManager::RebuildCustomPath bad parameter 2, string expected. \n");
    return 0;
  }
  if (!GetLuaStringQuiet(L, name)) {
    LogPrintf(GlobalLog,
              "Error at function UnitManager::RebuildCustomPath bad parameter 1, string expected. \n");
    return 0;
  }
  const int depth = lua_gettop(L);
  RebuildCustomPathByType(name, type);
  CheckLuaStack(L, "UnitManager::RebuildCustomPath", depth);
  return 0;
}

int UnitManager::LuaSetPathLoop(lua_State *L) {
  bool loop = false;
  std::string name;
  if (!GetLuaBool(L, loop)) {
    LogPrintf(GlobalLog, "Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n");
    return 0;
  }
  if (!GetLuaStringQuiet(L, name)) {
    LogPrintf(GlobalLog, "Error at function UnitManager::SetPathLoop bad parameter 1, string expected. \n");
    return 0;
  }
  const int depth = lua_gettop(L);
  SetPathLoopByName(name, loop);
  CheckLuaStack(L, "UnitManager::SetPathLoop", depth);
  return 0;
}

int UnitManager::LuaGetCustomPathLength(lua_State *L) {
  std::string name;
  if (!GetLuaStringQuiet(L, name)) {
    LogPrintf(GlobalLog,
              "Error at function UnitManager::GetCustomPathLength bad parameter 1, string expected. \n");
    return 0;
  }
  const int depth = lua_gettop(L);
  lua_pushnumber(L, FindCustomPathLength(name));
  CheckLuaStack(L, "UnitManager::GetCustomPathLength", depth + 1);
  return 1;
}

int UnitManager::LuaAddNodesToCollectionByPosition(lua_State *L) {
  float radius = 0, x = 0, y = 0, z = 0;
  std::string name;
  if (!GetLuaNumber(L, radius) || !GetLuaNumber(L, z) || !GetLuaNumber(L, y) || !GetLuaNumber(L, x) ||
      !GetLuaStringQuiet(L, name))
    return 0;
  const int depth = lua_gettop(L);
  if (m_pSurface) m_pSurface->GetNet().AddNodesToCollectionByPosition(radius, name, D3DXVECTOR3(x, y, z));
  CheckLuaStack(L, "UnitManager::AddNodesToCollectionByPosition", depth);
  return 0;
}

int UnitManager::LuaAddNodesToCollectionByBoundingBox(lua_State *L) {
  std::string name, objectName;
  if (!GetLuaStringQuiet(L, objectName) || !GetLuaStringQuiet(L, name)) return 0;
  const int depth = lua_gettop(L);
  GeomObject *object = m_pScene ? m_pScene->GetGeomObject(objectName) : nullptr;
  if (!object)
    LogPrintf(GlobalLog,
              "Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name %s.\n",
              objectName.c_str());
  else if (m_pSurface)
    m_pSurface->GetNet().AddNodesToCollectionByBoundingBox(name, object);
  CheckLuaStack(L, "UnitManager::AddNodesToCollectionByBoundingBox", depth);
  return 0;
}

int UnitManager::LuaReversePathPoints(lua_State *) {
  ReversePathPointsList();
  return 0;
}

int UnitManager::LuaSetCloneUnitMeshes(lua_State *L) {
  bool on = false;
  if (!GetLuaBool(L, on)) {
    LogPrintf(GlobalLog,
              "Error at function UnitManager::SetCloneUnitMeshes bad parameter 1, boolean expected. \n");
    return 0;
  }
  SetCloneUnitMeshesFlag(on);
  return 0;
}

int UnitManager::LuaDeleteUnit(lua_State *L) {
  if (lua_gettop(L) < 1 || lua_type(L, 1) != LUA_TSTRING) return 0;
  const std::string name = lua_tostring(L, 1);
  if (m_bUpdating && FindUnit(name))
    m_PendingRemovals.push_back(name);
  else
    RemoveUnit(name);
  return 0;
}
