#pragma once
// Reading arguments from and pushing results onto a Lua stack, shared by the
// script-facing functions of every layer.
#include <lua.hpp>

#include <cstddef>
#include <string>

// Argument readers: each reads one value and removes it on success.
bool GetLuaString(lua_State *L, int idx, std::string &out);
bool GetLuaString(lua_State *L, std::string &out);  // the top value
// The top value's first `maxLength` characters.
bool GetLuaString(lua_State *L, std::string &out, size_t maxLength);
bool GetLuaNumber(lua_State *L, float &out);
bool GetLuaBool(lua_State *L, bool &out);
bool GetLuaGlobalString(lua_State *L, const char *name, std::string &out);
bool GetLuaGlobalNumber(lua_State *L, const char *name, float &out);
bool GetLuaGlobalBool(lua_State *L, const char *name, bool &out);

// Stack-depth checks; a difference is logged, never corrected.
bool CheckLuaStack(lua_State *L, const char *function, int expected);
bool CheckLuaStackFixed(lua_State *L, const char *text, int expected);

// Pushes {x, y, z} with the global "Vector" as its metatable; returns 1.
int PushLuaVector(lua_State *L, float x, float y, float z);

// The text of an error value (never null).
const char *LuaErrorText(lua_State *L, int idx);
// The text of a stack value for stack dumps.
std::string LuaValueToString(lua_State *L, int idx);
