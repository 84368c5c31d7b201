#pragma once
// Shared pieces of the script binding: the state of the unit scripts, the
// argument readers, stack-depth checks, result vectors and the coroutine
// runner through which the engine calls the scripts' handlers.
#include <lua.hpp>

#include <cstddef>
#include <string>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/LuaArgs.h"
#include "Engine/Utils/LuaSandbox.h"

namespace Storage {
class IStorage;
}  // namespace Storage

// A new state with the libraries the scripts need and nothing that reaches
// files or processes; the math generator seeded. Null when none can be made.
lua_State *InitLuaState();
// A script file name without paths or patterns: letters, digits, "_", "-"
// and single dots, not starting with a dot.
bool IsPlainScriptName(const std::string &name);
// The storage "require" reads libraries from (the main storage when none).
void SetLuaScriptStorage(Storage::IStorage *storage);

// The outcome of running a script function in a coroutine.
enum class ELuaRun {
  Ok,         // returned or yielded
  CallError,  // create could not be called (not a function); text in `error`
  Raised,     // the function raised an error; its text is in `error`
  Broken,     // the engine's own reading or setting of a global failed (a
              // script's metamethod raised or ran too long); text in `error`
};

// Runs the function on top of the stack (popped) in a new coroutine stored
// as the global `coroutineName`, with `argCount` arguments taken from below
// the function ([args..., function]). A coroutine that has ended is dropped
// from its global. The stack is restored to what it was below the arguments.
// Protected and under the budget as a whole; error texts come cut.
ELuaRun RunLuaCoroutine(lua_State *L, const char *coroutineName, int argCount, std::string *error);

// Resumes the coroutine held by the global `coroutineName` (if it is
// suspended) with no arguments; the same outcome as RunLuaCoroutine.
ELuaRun ResumeLuaCoroutine(lua_State *L, const char *coroutineName, std::string *error);

// Sets the global `name` to nil; unprotected.
void ClearLuaGlobal(lua_State *L, const char *name);
