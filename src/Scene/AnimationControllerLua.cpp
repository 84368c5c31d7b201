// The animation controller's functions that read their arguments from a Lua
// stack (the script classes call them).
#include <lua.hpp>

#include <string>

#include "Engine/Scene/AnimationController.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/LuaArgs.h"
#include "Engine/Utils/LuaSandbox.h"

// Arguments are read from the top of the stack down, so the Lua call's last argument (resetAtEnd)
// comes first, then withChildren, then the cycle count and the name. The stack check then expects
// all four values to be gone. The cycle count is truncated, so 2.7 plays 2 cycles.
int AnimationController::LuaStart(lua_State *L) {
  const int before = lua_gettop(L);
  bool withChildren = false, resetAtEnd = false;
  float cycles = 0.0f;
  std::string name;
  bool ok = lua_isboolean(L, -1) && GetLuaBool(L, resetAtEnd);
  ok = ok && lua_isboolean(L, -1) && GetLuaBool(L, withChildren);
  ok = ok && GetLuaNumber(L, cycles) && GetLuaString(L, name);
  if (!ok) {
    LogPrintf(GlobalLog, "Units Error: bad parameters at function AnimationController::Start\n");
    return 0;
  }
  Start(0.0f, name, static_cast<int>(cycles), withChildren, resetAtEnd);
  CheckLuaStackFixed(L, "ERROR: Function AnimationController:Start stack size error. \n", before - 4);
  return 0;
}

// Takes two arguments: a boolean on top, which is read and discarded, then the name below it.
int AnimationController::LuaStop(lua_State *L) {
  const int before = lua_gettop(L);
  bool unused = false;
  std::string name;
  if (!(lua_isboolean(L, -1) && GetLuaBool(L, unused) && GetLuaString(L, name))) {
    LogPrintf(GlobalLog, "Units Error: bad parameters at function AnimationController::Stop\n");
    return 0;
  }
  Stop(name);
  CheckLuaStackFixed(L, "ERROR: Function AnimationController:Stop stack size error. \n", before - 2);
  return 0;
}

// Always pushes exactly one number, which is 0 when the name could not be read.
int AnimationController::LuaGetAnimationLength(lua_State *L) {
  std::string name;
  float length = 0.0f;
  if (GetLuaString(L, name))
    length = GetAnimationLength(name);
  else
    LogPrintf(GlobalLog, "Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
  lua_pushnumber(L, length);
  return 1;
}

// The end frame is on top, then the start frame, then the name, and both frames are truncated to
// int. The animation is added only when LuaChargeEngineObjects accepts the charge for the kept
// name, but the stack check runs either way.
int AnimationController::AddAnimation(lua_State *L, Object *target) {
  const int before = lua_gettop(L);
  float startFrame = 0.0f, endFrame = 0.0f;
  std::string name;
  if (!(GetLuaNumber(L, endFrame) && GetLuaNumber(L, startFrame) && GetLuaString(L, name))) {
    LogPrintf(GlobalLog, "Units Error: bad parameters at function AnimationController::AddAnimation\n");
    return 0;
  }
  if (LuaChargeEngineObjects(L, 1, "Object:AddAnimation", LuaKeptTextBytes(name.size())))
    AddMatrixAnimation(name, target, static_cast<int>(startFrame), static_cast<int>(endFrame));
  CheckLuaStackFixed(L, "ERROR: Function AnimationController:AddAnimation stack size error. \n", before - 3);
  return 0;
}
