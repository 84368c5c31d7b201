#pragma once
// The hand-written Lua binding of the script classes ("Unit", "UnitManager",
// "lua_Proxy", "lua_Scene", "lua_Object", "lua_GeomObject").
//
// A bound class T provides
//   static const char className[];                        // the Lua name
//   static const LuaProxyClass<T>::TMethod methods[];     // ends with {nullptr, nullptr}
// and a constructor T(lua_State *) or T(). Every method has the shape
// int T::Method(lua_State *L): the receiver is already off the stack, the
// method reads its arguments from the top down (last argument first),
// pushes its results and returns their count.
//
// Ownership: an object made by calling the class table belongs to its handle
// until the engine takes it over (Adopt, Detach or Destroy). Detaching nulls the
// handle's pointer, removes its metatable and drops its field table, so a
// later method call is a Lua error and the collector never frees the object.
#include <lua.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "Engine/Units/LuaUtils.h"

template <class T>
class LuaProxyClass {
 public:
  typedef int (T::*TMember)(lua_State *L);
  struct TMethod {
    const char *name;
    TMember member;
  };
  // The full userdata a script holds.
  struct THandle {
    T *object;
    int fieldRef;
  };

  // Builds the class table (also the global of the class name), the
  // metatable and the method closures; leaves the stack as it was.
  static void Register(lua_State *L) {
    lua_newtable(L);
    const int classTable = lua_gettop(L);
    luaL_newmetatable(L, T::className);
    const int metatable = lua_gettop(L);
    lua_pushvalue(L, classTable);
    lua_setglobal(L, T::className);

    lua_pushvalue(L, classTable);
    lua_setfield(L, metatable, "__metatable");
    lua_pushcfunction(L, Index);
    lua_setfield(L, metatable, "__index");
    lua_pushcfunction(L, NewIndex);
    lua_setfield(L, metatable, "__newindex");
    lua_pushcfunction(L, ToString);
    lua_setfield(L, metatable, "__tostring");
    lua_pushcfunction(L, Gc);
    lua_setfield(L, metatable, "__gc");

    lua_newtable(L);
    lua_pushcfunction(L, New);
    lua_setfield(L, -2, "__call");
    lua_pushcfunction(L, New);
    lua_setfield(L, classTable, "new");
    lua_setmetatable(L, classTable);

    for (const TMethod *row = T::methods; row->name; ++row) {
      lua_pushlightuserdata(L, const_cast<TMethod *>(row));
      lua_pushcclosure(L, Thunk, 1);
      lua_setfield(L, classTable, row->name);
    }
    lua_settop(L, classTable - 1);
  }

  // The constructor: drops the class table when it is the first argument.
  // An object a script makes counts against the state's engine objects; past
  // the limit the script gets nil. The one the engine asks for does not.
  static int New(lua_State *L) {
    if (lua_gettop(L) > 0 && lua_istable(L, 1)) lua_remove(L, 1);
    const bool forEngine = EngineCall();
    EngineCall() = false;
    if (!forEngine && !LuaChargeEngineObjects(L, 1, ScriptConstruction())) {
      lua_pushnil(L);
      return 1;
    }
    T *object = Create(L);
    PushNewHandle(L, object);
    return 1;
  }

  // The engine's way to make an object: calls the class table in protected
  // mode and checks the result. Leaves the handle on the stack and returns
  // its object, or logs the error, leaves nothing and returns null.
  static T *CreateFromEngine(lua_State *L) {
    PushClassTable(L);
    EngineCall() = true;
    const int status = lua_pcall(L, 0, 1, 0);
    EngineCall() = false;
    if (status != 0) {
      LogPrintf(GlobalLog, "LUA: %s\n", LuaErrorText(L, -1));
      lua_pop(L, 1);
      return nullptr;
    }
    THandle *handle = ToHandle(L, -1);
    if (!handle || !handle->object) {
      LogPrintf(GlobalLog, "Error: the constructor of %s returned no object.\n", T::className);
      lua_pop(L, 1);
      return nullptr;
    }
    return handle->object;
  }

  // The object of a live handle of this class at idx; raises the argument
  // error when the value there is not one.
  static T *Check(lua_State *L, int idx) {
    THandle *handle = static_cast<THandle *>(luaL_checkudata(L, idx, T::className));
    if (!handle->object) luaL_argerror(L, idx, "the object was deleted");
    return handle->object;
  }

  // The handle at idx when it is a handle of this class (live or not).
  static THandle *ToHandle(lua_State *L, int idx) {
    return static_cast<THandle *>(luaL_testudata(L, idx, T::className));
  }

  // Pushes the handle of a live object (nil when it has none in this state).
  static void PushHandle(lua_State *L, T *object) {
    PushLiveTable(L);
    lua_rawgetp(L, -1, object);
    lua_remove(L, -2);
  }

  // The engine takes the object over: the handle is cut loose (no object,
  // no field table, no metatable) and the collector never frees the object.
  // Returns the object (null when unknown).
  static T *Detach(lua_State *L, T *object) {
    if (!object || !L) return nullptr;
    auto it = Handles().find(object);
    if (it == Handles().end()) return object;
    THandle *handle = it->second;
    Handles().erase(it);
    Adopted().erase(object);
    handle->object = nullptr;
    if (handle->fieldRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, handle->fieldRef);
    handle->fieldRef = LUA_NOREF;
    // The metatable goes too while the handle can be reached (not while the
    // state is being closed); a handle without object fails the check anyway.
    const int top = lua_gettop(L);
    PushLiveTable(L);
    lua_rawgetp(L, -1, object);
    if (lua_touserdata(L, -1) == handle) {
      lua_pushnil(L);
      lua_setmetatable(L, -2);
    }
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_rawsetp(L, -2, object);
    lua_settop(L, top);
    return object;
  }

  // The engine takes the object over while scripts keep using its handle:
  // the collector no longer frees the object, and Detach cuts the handle
  // loose when the engine deletes it. Returns the object.
  static T *Adopt(T *object) {
    if (object && Handles().count(object)) Adopted()[object] = true;
    return object;
  }

  // Whether a live handle of this class refers to the object.
  static bool HasHandle(T *object) { return object && Handles().count(object) != 0; }

  // Detaches and deletes an object the engine holds.
  static void Destroy(lua_State *L, T *object) {
    if (!object) return;
    Detach(L, object);
    delete object;
  }

  // Detaches the object behind the global `name`, if the global holds a
  // handle of this class.
  static T *DetachGlobal(lua_State *L, const char *name) {
    lua_getglobal(L, name);
    THandle *handle = ToHandle(L, -1);
    T *object = handle ? handle->object : nullptr;
    lua_pop(L, 1);
    return Detach(L, object);
  }

  static const char *GetClassName() { return T::className; }

 private:
  // The class table of this state: the "__metatable" of the class metatable.
  static void PushClassTable(lua_State *L) {
    luaL_getmetatable(L, T::className);
    if (lua_istable(L, -1)) {
      lua_pushliteral(L, "__metatable");
      lua_rawget(L, -2);
    } else {
      lua_pushnil(L);
    }
    lua_remove(L, -2);
  }

  // Set while the engine calls the class table; the first construction
  // that follows is the engine's.
  static bool &EngineCall() {
    static bool engineCall = false;
    return engineCall;
  }

  // How the refusal of a script's construction names it: "Unit()".
  static const char *ScriptConstruction() {
    static const std::string text = std::string(T::className) + "()";
    return text.c_str();
  }

  static T *Create(lua_State *L) {
    if constexpr (std::is_constructible<T, lua_State *>::value)
      return new T(L);
    else
      return new T();
  }

  // The registry table of live handles by object address (weak values).
  static void PushLiveTable(lua_State *L) {
    static const char key = 0;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &key);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushstring(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &key);
  }

  // The handle of every object a handle owns, by object.
  static std::unordered_map<T *, THandle *> &Handles() {
    static std::unordered_map<T *, THandle *> handles;
    return handles;
  }

  // The objects the engine took over from their handles.
  static std::unordered_map<T *, bool> &Adopted() {
    static std::unordered_map<T *, bool> adopted;
    return adopted;
  }

  static void PushNewHandle(lua_State *L, T *object) {
    THandle *handle = static_cast<THandle *>(lua_newuserdata(L, sizeof(THandle)));
    handle->object = object;
    Handles()[object] = handle;
    lua_newtable(L);
    handle->fieldRef = luaL_ref(L, LUA_REGISTRYINDEX);
    luaL_getmetatable(L, T::className);
    lua_setmetatable(L, -2);
    PushLiveTable(L);
    lua_pushvalue(L, -2);
    lua_rawsetp(L, -2, object);
    lua_pop(L, 1);
  }

  static int Thunk(lua_State *L) {
    T *object = Check(L, 1);
    lua_remove(L, 1);
    const TMethod *row = static_cast<const TMethod *>(lua_touserdata(L, lua_upvalueindex(1)));
    // A C++ exception never crosses the Lua library: it becomes a Lua error,
    // raised once nothing of C++ is alive here.
    char message[256] = "";
    int results = 0;
    try {
      results = (object->*(row->member))(L);
    } catch (const std::exception &error) {
      std::snprintf(message, sizeof(message), "%s:%s: %s", T::className, row->name, error.what());
    } catch (...) {
      std::snprintf(message, sizeof(message), "%s:%s: unknown error", T::className, row->name);
    }
    if (message[0]) return luaL_error(L, "%s", message);
    return results;
  }

  static int Index(lua_State *L) {
    PushClassTable(L);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 2);
    THandle *handle = ToHandle(L, 1);
    if (!handle || handle->fieldRef == LUA_NOREF) {
      lua_pushnil(L);
      return 1;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, handle->fieldRef);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    return 1;
  }

  static int NewIndex(lua_State *L) {
    THandle *handle = ToHandle(L, 1);
    if (handle && handle->fieldRef != LUA_NOREF) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, handle->fieldRef);
      lua_pushvalue(L, 2);
      lua_pushvalue(L, 3);
      lua_rawset(L, -3);
    }
    lua_settop(L, 0);
    return 0;
  }

  static int ToString(lua_State *L) {
    THandle *handle = ToHandle(L, 1);
    char text[160];
    std::snprintf(text, sizeof(text), "%s (%p)", T::className,
                  handle ? static_cast<void *>(handle->object) : nullptr);
    lua_pushstring(L, text);
    return 1;
  }

  static int Gc(lua_State *L) {
    THandle *handle = ToHandle(L, 1);
    if (!handle) return 0;
    if (handle->fieldRef != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, handle->fieldRef);
    handle->fieldRef = LUA_NOREF;
    T *object = handle->object;
    handle->object = nullptr;
    if (!object) return 0;
    Handles().erase(object);
    // An object the engine took over stays with the engine.
    if (Adopted().erase(object) == 0) delete object;
    return 0;
  }
};
