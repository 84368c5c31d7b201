#pragma once
// The script classes of the units: "Unit" (CUnit) and "UnitManager".
struct lua_State;

namespace UnitLua {

// Registers the class tables "Unit" and "UnitManager" into the state.
void Register(lua_State *L);

}  // namespace UnitLua
