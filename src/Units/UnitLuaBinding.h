#pragma once
// The units' script classes are bound through LuaProxyClass; the entry that
// registers them lives in "Engine/Units/UnitLua.h".
#include "Engine/Units/UnitLua.h"
