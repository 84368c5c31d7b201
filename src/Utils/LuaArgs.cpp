// Lua argument readers, stack-depth checks and result vectors.
#include "Engine/Utils/LuaArgs.h"

#include <cstdint>
#include <cstdio>

#include "Engine/Utils/Log.h"

namespace {

// Accepts a string or a number. A number comes out as its text form, because lua_tolstring
// converts that stack slot in place. The text is cut to maxLength bytes, so "hello" with a limit
// of 3 gives "hel". On success the value is taken off the stack; on failure the stack stays as it
// was.
bool ReadLuaString(lua_State *L, int idx, std::string &out, size_t maxLength) {
  if (lua_gettop(L) == 0) return false;
  int type = lua_type(L, idx);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
  size_t length = 0;
  const char *text = lua_tolstring(L, idx, &length);
  out.assign(text, length < maxLength ? length : maxLength);
  lua_remove(L, idx);
  return true;
}

}  // namespace

// Removes the value at idx, so any values above it move down one slot.
bool GetLuaString(lua_State *L, int idx, std::string &out) { return ReadLuaString(L, idx, out, SIZE_MAX); }

bool GetLuaString(lua_State *L, std::string &out) { return ReadLuaString(L, -1, out, SIZE_MAX); }

bool GetLuaString(lua_State *L, std::string &out, size_t maxLength) {
  return ReadLuaString(L, -1, out, maxLength);
}

// lua_isnumber also accepts numeric strings: "12" yields 12.0f. Unlike the other readers, this one
// logs a failure, and it leaves the value on the stack.
bool GetLuaNumber(lua_State *L, float &out) {
  if (lua_gettop(L) == 0 || !lua_isnumber(L, -1)) {
    const char *type = lua_gettop(L) == 0 ? "no value" : luaL_typename(L, -1);
    LogPrintf(GlobalLog, "GetLuaNumber: wrong value type %s, expected number\n", type);
    return false;
  }
  out = static_cast<float>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return true;
}

// Only a real boolean passes; nil is refused, not read as false.
bool GetLuaBool(lua_State *L, bool &out) {
  if (lua_gettop(L) == 0 || !lua_isboolean(L, -1)) return false;
  out = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return true;
}

// The stack height is the same afterwards whether the read succeeds or fails. A number global is
// refused here, because the type check is strict.
bool GetLuaGlobalString(lua_State *L, const char *name, std::string &out) {
  lua_getglobal(L, name);
  bool ok = lua_type(L, -1) == LUA_TSTRING;
  if (ok) out = lua_tostring(L, -1);
  lua_pop(L, 1);
  return ok;
}

bool GetLuaGlobalNumber(lua_State *L, const char *name, float &out) {
  lua_getglobal(L, name);
  bool ok = lua_type(L, -1) == LUA_TNUMBER;
  if (ok) out = static_cast<float>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return ok;
}

bool GetLuaGlobalBool(lua_State *L, const char *name, bool &out) {
  lua_getglobal(L, name);
  bool ok = lua_isboolean(L, -1);
  if (ok) out = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return ok;
}

// Needs the exact height; this only logs and never repairs the stack.
bool CheckLuaStack(lua_State *L, const char *function, int expected) {
  int current = lua_gettop(L);
  if (current == expected) return true;
  LogPrintf(GlobalLog, "Error: Stack size error at function \"%s\".\n", function);
  LogPrintf(GlobalLog, "       Correct stack size: %d, current size: %d.\n", expected, current);
  return false;
}

bool CheckLuaStackFixed(lua_State *L, const char *text, int expected) {
  int current = lua_gettop(L);
  if (current == expected) return true;
  LogPrintf(GlobalLog, "%s", text);
  LogPrintf(GlobalLog, "       Stack size before %d after %d\n", expected, current);
  return false;
}

// Returns 1, the count of pushed results, so a C function can return this directly. The metatable
// is set only when a global Vector table exists.
int PushLuaVector(lua_State *L, float x, float y, float z) {
  lua_createtable(L, 3, 0);
  lua_pushnumber(L, x);
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, y);
  lua_rawseti(L, -2, 2);
  lua_pushnumber(L, z);
  lua_rawseti(L, -2, 3);
  lua_getglobal(L, "Vector");
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
  return 1;
}

// An error value that is neither a string nor a number pushes one new string, so the stack grows
// by one in that case.
const char *LuaErrorText(lua_State *L, int idx) {
  const char *text = lua_tostring(L, idx);
  if (text) return text;
  return lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, idx));
}

std::string LuaValueToString(lua_State *L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TNIL:
      return "(nil)";
    case LUA_TBOOLEAN:
      return lua_toboolean(L, idx) ? "(bool) TRUE" : "(bool) FALSE";
    // For example, 2.5 becomes "(number) 2.500000".
    case LUA_TNUMBER: {
      char text[64];
      std::snprintf(text, sizeof(text), "(number) %f", lua_tonumber(L, idx));
      return text;
    }
    // The text is taken up to its first zero byte.
    case LUA_TSTRING:
      return lua_tostring(L, idx);
    case LUA_TTABLE:
      return "(table)";
    case LUA_TFUNCTION:
      return "(function)";
    case LUA_TTHREAD:
      return "(thread)";
    default:
      return "";
  }
}
