// The unit scripts' Lua state and the helpers every bound class shares.
#include "Engine/Units/LuaUtils.h"

#include <cctype>
#include <cmath>
#include <vector>

#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/Storage.h"

namespace {

Storage::IStorage *g_pScriptStorage = nullptr;

}  // namespace

bool IsPlainScriptName(const std::string &name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isalnum(c) || c == '_' || c == '-') continue;
    if (c == '.' && name[i - 1] != '.') continue;
    return false;
  }
  return true;
}

namespace {

// Loads the library file of exactly that name (".lua" added when missing)
// from the script storage and leaves its chunk on the stack; or leaves an
// error text and returns false. Raises nothing, so every C++ object here is
// destroyed before the caller raises.
bool LoadLibraryChunk(lua_State *L, const char *requested) {
  std::string name = requested;
  if (!IsPlainScriptName(name)) {
    lua_pushfstring(L, "require: '%s' is not a plain library name (no patterns or paths)", requested);
    return false;
  }
  std::string file = name;
  if (file.size() < 4 || file.compare(file.size() - 4, 4, ".lua") != 0) file += ".lua";
  Storage::IStorage *storage = g_pScriptStorage ? g_pScriptStorage : GetMainStorage();
  Storage::IStorageFile *f = storage->Open(file);
  if (!f) {
    lua_pushfstring(L, "require: no library '%s'", file.c_str());
    return false;
  }
  std::vector<char> buffer(f->GetSize() + 1, 0);
  unsigned read = f->GetSize() ? f->Read(buffer.data(), f->GetSize()) : 0;
  storage->Close(f);
  std::string chunkName = "@" + file;
  return luaL_loadbufferx(L, buffer.data(), read, chunkName.c_str(), "t") == LUA_OK;
}

// require(name): runs a library once per state; the loaded table is keyed
// by the name as given.
int LiteralRequire(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  lua_settop(L, 1);
  lua_getfield(L, LUA_REGISTRYINDEX, "UnitScriptsLoaded");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "UnitScriptsLoaded");
  }
  lua_getfield(L, 2, name);
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);
  if (!LoadLibraryChunk(L, name)) return lua_error(L);
  lua_call(L, 0, 1);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_pushboolean(L, 1);
  }
  lua_pushvalue(L, -1);
  lua_setfield(L, 2, name);
  return 1;
}

void OpenLibrary(lua_State *L, const char *name, lua_CFunction open) {
  luaL_requiref(L, name, open, 1);
  lua_pop(L, 1);
}

}  // namespace

void SetLuaScriptStorage(Storage::IStorage *storage) { g_pScriptStorage = storage; }

lua_State *InitLuaState() {
  lua_State *L = NewLuaSandboxState();
  if (!L) return nullptr;
  // The scripts need the base functions, tables, strings, maths, coroutines
  // and the clock; nothing that opens files, runs programs or loads modules.
  OpenLuaSandboxLibraries(L);
  OpenLibrary(L, LUA_COLIBNAME, luaopen_coroutine);
  OpenLibrary(L, LUA_BITLIBNAME, luaopen_bit32);
  lua_pushcfunction(L, LiteralRequire);
  lua_setglobal(L, "require");

  const int depth = lua_gettop(L);
  lua_getglobal(L, "math");
  lua_getfield(L, -1, "randomseed");
  // An integer seed in [0, 2^31) from the engine's generator.
  double seed = std::floor(static_cast<double>(RandomFloat(0.0f, 1.0f)) * 2147483647.0);
  if (!(seed >= 0.0)) seed = 0.0;
  if (seed > 2147483647.0) seed = 2147483647.0;
  lua_pushnumber(L, seed);
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) lua_pop(L, 1);
  lua_pop(L, 1);
  CheckLuaStack(L, "InitLuaState", depth);
  return L;
}

namespace {

// Resumes the coroutine; inside a protected call (the engine's clearing of
// the global may raise). A script's error is not raised: it is the outcome.
ELuaRun Resume(lua_State *L, lua_State *co, int argCount, const char *coroutineName, std::string *error) {
  const int status = LuaResumeBudgeted(co, L, argCount);
  if (status == LUA_YIELD) {
    lua_settop(co, 0);
    return ELuaRun::Ok;
  }
  // Ended: the coroutine is dropped.
  ELuaRun result = ELuaRun::Ok;
  if (status != LUA_OK) {
    if (error) *error = CutLuaErrorText(LuaErrorValueText(co, -1));
    result = ELuaRun::Raised;
  }
  lua_settop(co, 0);
  ClearLuaGlobal(L, coroutineName);
  return result;
}

}  // namespace

ELuaRun RunLuaCoroutine(lua_State *L, const char *coroutineName, int argCount, std::string *error) {
  const int base = lua_gettop(L) - argCount - 1;
  if (!lua_isfunction(L, -1)) {
    if (error)
      *error = FormatString("bad argument #1 to 'create' (function expected, got %s)", luaL_typename(L, -1));
    lua_settop(L, base);
    return ELuaRun::CallError;
  }
  ELuaRun result = ELuaRun::Ok;
  // The body's stack is [args..., function].
  auto body = [&](lua_State *S) {
    lua_State *co = lua_newthread(S);
    lua_pushvalue(S, -1);
    lua_setglobal(S, coroutineName);
    // Only the running thread may raise.
    if (!lua_checkstack(co, argCount + 1)) luaL_error(S, "not enough memory for the coroutine's arguments");
    // [args..., function, thread]: move the function, then the arguments.
    lua_pushvalue(S, -2);
    lua_xmove(S, co, 1);
    for (int i = 0; i < argCount; ++i) {
      lua_pushvalue(S, 1 + i);
      lua_xmove(S, co, 1);
    }
    result = Resume(S, co, argCount, coroutineName, error);
  };
  std::string failure;
  if (!LuaProtected(L, argCount + 1, body, &failure)) {
    if (error) *error = failure;
    result = ELuaRun::Broken;
  }
  lua_settop(L, base);
  return result;
}

ELuaRun ResumeLuaCoroutine(lua_State *L, const char *coroutineName, std::string *error) {
  const int base = lua_gettop(L);
  ELuaRun result = ELuaRun::Ok;
  auto body = [&](lua_State *S) {
    lua_getglobal(S, coroutineName);
    lua_State *co = lua_tothread(S, -1);
    if (co && lua_status(co) == LUA_YIELD) result = Resume(S, co, 0, coroutineName, error);
  };
  std::string failure;
  if (!LuaProtected(L, 0, body, &failure)) {
    if (error) *error = failure;
    result = ELuaRun::Broken;
  }
  lua_settop(L, base);
  return result;
}

void ClearLuaGlobal(lua_State *L, const char *name) {
  lua_pushnil(L);
  lua_setglobal(L, name);
}
