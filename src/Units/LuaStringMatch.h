#pragma once
#include <lua.hpp>

// Replaces string.find, match, gmatch and gsub of the state with versions
// whose matching is paid from the scripts' instruction budget.
void InstallBoundedStringMatching(lua_State *L);
