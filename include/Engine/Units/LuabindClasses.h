#pragma once
// Engine classes the unit scripts reach through luabind: "Material", "Mesh",
// "Object", "GeomObject", "Scene" and "TuningControl".
#include <lua.hpp>

class Scene;
class TuningControl;

// Opens luabind on the state and registers every class.
void RegisterLuabindClasses(lua_State *L);
void RegisterLuabindMaterial(lua_State *L);
void RegisterLuabindMesh(lua_State *L);
void RegisterLuabindObject(lua_State *L);
void RegisterLuabindGeomObject(lua_State *L);
void RegisterLuabindScene(lua_State *L);
void RegisterLuabindTuningControl(lua_State *L);

// Sets a global to the engine object as a luabind reference (nil for none).
void SetLuabindGlobal(lua_State *L, const char *name, Scene *scene);
void SetLuabindGlobal(lua_State *L, const char *name, TuningControl *control);

// Cuts every tuning link the state's scripts made; called before the state
// is closed, so no link calls into a closed state.
void ReleaseLuabindLinks(lua_State *L);
