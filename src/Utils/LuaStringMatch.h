#pragma once
#include <lua.hpp>

// Replaces string.find, match, gmatch, gsub and rep of the state with
// versions whose work is paid from the scripts' instruction budget.
void InstallBoundedStringMatching(lua_State *L);
