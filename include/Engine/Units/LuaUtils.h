#pragma once
// Shared pieces of the script binding: the state of the unit scripts, the
// argument readers, stack-depth checks, result vectors and the coroutine
// runner through which the engine calls the scripts' handlers.
#include <lua.hpp>

#include <cstddef>
#include <string>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/LuaArgs.h"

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

// Loads a text chunk (binary chunks are refused) and runs it in protected
// mode under the instruction budget. On failure the error stays on the stack
// and the load or run status is returned.
int LuaRunText(lua_State *L, const char *text, size_t length, const char *chunkName);

// Calls between LuaBeginBudget and LuaEndBudget (nested calls share the
// outer budget) stop with an error once the scripts ran too many
// instructions without returning.
void LuaBeginBudget();
void LuaEndBudget();

// What one call may spend (instructions and seconds), and the memory one
// state may hold (a state that would grow past it gets "not enough memory").
// SetLuaLimits applies to calls and states made afterwards.
constexpr long kLuaInstructionBudget = 50000000;
constexpr size_t kLuaMemoryLimit = 128u << 20;
constexpr double kLuaTimeBudgetSeconds = 2.0;
void SetLuaLimits(long instructions, size_t memoryBytes, double seconds);
long LuaInstructionBudget();
// Pays steps of work done for the scripts (pattern matching) from the
// budget of the current call; false once it is spent.
bool LuaSpendSteps(long steps);
// Raises the budget's error at the script line of the given stack level.
int LuaRaiseBudgetError(lua_State *L, int level);
// How often a script was stopped for running past its budget or its memory;
// only grows.
unsigned LuaBudgetStops();

// The outcome of running a script function in a coroutine.
enum class ELuaRun {
  Ok,         // returned or yielded
  CallError,  // create or resume could not be called; already logged
  Raised,     // the function raised an error; its text is in `error`
};

// Runs the function on top of the stack (popped) in a new coroutine stored
// as the global `coroutineName`, with `argCount` arguments taken from below
// the function ([args..., function]). A coroutine that has ended is dropped
// from its global. The stack is restored to what it was below the arguments.
ELuaRun RunLuaCoroutine(lua_State *L, const char *coroutineName, int argCount, std::string *error);

// Resumes the coroutine held by the global `coroutineName` (if it is
// suspended) with no arguments; the same outcome as RunLuaCoroutine.
ELuaRun ResumeLuaCoroutine(lua_State *L, const char *coroutineName, std::string *error);

// Sets the global `name` to nil.
void ClearLuaGlobal(lua_State *L, const char *name);
