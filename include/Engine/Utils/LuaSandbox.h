#pragma once
// What every Lua state of the program shares: an allocator that keeps the
// state to a memory limit, an instruction and time budget for each call from
// the engine (counted by a hook; pattern matching pays from it too), the
// standard libraries without files, processes, bytecode or finalisers, and
// the protected calls through which the engine reaches a state.
#include <lua.hpp>

#include <cstddef>
#include <string>
#include <vector>

// What one call may spend (instructions and seconds), and the memory one
// state may hold (a state that would grow past it gets "not enough memory").
constexpr long kLuaInstructionBudget = 50000000;
constexpr size_t kLuaMemoryLimit = 128u << 20;
constexpr double kLuaTimeBudgetSeconds = 2.0;
// Engine objects (cloned scene objects, units, mirrored values, path points,
// coroutines, animations, named variables, tuning keys and links, objects made
// by calling a class table) the scripts of one state may have the engine make.
constexpr size_t kLuaEngineObjectLimit = 500;
// Bytes the engine may keep for the scripts of one state: the texts they hand
// it to keep (names, variables, debug lines, tuning keys, printed effect text)
// and what grows with them (clones' names, custom paths). The shipped scripts
// keep a few kilobytes; the limit is an eighth of what the state itself may
// hold.
constexpr size_t kLuaEngineByteLimit = 16u << 20;
// What keeping one text costs beside its characters: its allocation and the
// entry of the container that holds it.
constexpr size_t kLuaKeptTextOverhead = 64;
constexpr size_t LuaKeptTextBytes(size_t length) { return length + kLuaKeptTextOverhead; }
// Error texts longer than this are cut in the log.
constexpr size_t kMaxLuaErrorChars = 2000;

// SetLuaLimits applies to calls and states made afterwards.
void SetLuaLimits(long instructions, size_t memoryBytes, double seconds);
long LuaInstructionBudget();

// A new state with the memory limit, the counting hook and a panic handler
// that logs; no library opened. Null when none can be made.
lua_State *NewLuaSandboxState();
// Opens base, table, string, maths and os without what reaches files,
// processes or bytecode; pcall cannot catch the end of the budget,
// setmetatable refuses finalisers and string matching is bounded.
void OpenLuaSandboxLibraries(lua_State *L);

// Calls between LuaBeginBudget and LuaEndBudget (nested calls share the
// outer budget) stop with an error once the scripts ran too many
// instructions or too long without returning. Outside any budget the
// instructions are still counted, from a full budget at the end of the last.
void LuaBeginBudget();
void LuaEndBudget();
// Pays steps of work done for the scripts (pattern matching) from the
// budget of the current call; false once it is spent.
bool LuaSpendSteps(long steps);
// The budget of the current call is spent.
bool LuaBudgetSpent();
// Raises the budget's error at the script line of the given stack level.
int LuaRaiseBudgetError(lua_State *L, int level);
// How often a script was stopped for running past its budget or its memory;
// only grows.
unsigned LuaBudgetStops();

// lua_resume under the budget.
int LuaResumeBudgeted(lua_State *co, lua_State *from, int argCount);

// Loads a text chunk (binary chunks are refused) and runs it in protected
// mode under the budget. On failure the error stays on the stack and the
// load or run status is returned.
int LuaRunText(lua_State *L, const char *text, size_t length, const char *chunkName);

// Runs `body` in protected mode under the budget, with the top `argCount`
// values of the stack (popped) as its stack. A Lua error inside ends it: false,
// with the error text, cut, in `error`. Errors unwind without running C++
// destructors, so nothing in `body` may own memory while it calls Lua.
bool LuaProtectedCall(lua_State *L, int argCount, void (*body)(lua_State *L, void *context), void *context,
                      std::string *error);
template <class TBody>
bool LuaProtected(lua_State *L, int argCount, TBody &body, std::string *error) {
  return LuaProtectedCall(
      L, argCount, [](lua_State *state, void *context) { (*static_cast<TBody *>(context))(state); }, &body,
      error);
}
// Sets the global `name` to the top value (popped) in protected mode.
bool LuaProtectedSetGlobal(lua_State *L, const char *name, std::string *error);

// The text of an error value, made without allocating in the state (which
// may be a thread that cannot raise).
std::string LuaErrorValueText(lua_State *L, int idx);
// The text cut to kMaxLuaErrorChars, saying how much was left out.
std::string CutLuaErrorText(const std::string &text);

// The first failure of the engine's own access to the state (a global it
// could not read or set because a script's metamethod raised or ran too
// long); kept so that the state's owner stops its scripts. Null while none.
void LuaSetStateFailure(lua_State *L, const std::string &text);
const char *LuaStateFailure(lua_State *L);

// Counts `count` more engine objects made for the scripts of the state and
// `bytes` more that the engine keeps for them; false (nothing counted) past
// kLuaEngineObjectLimit or kLuaEngineByteLimit. The first refusal of each
// limit in a state is logged, naming `what`.
bool LuaChargeEngineObjects(lua_State *L, size_t count, const char *what, size_t bytes = 0);
bool LuaChargeEngineBytes(lua_State *L, size_t bytes, const char *what);
// What the engine keeps in place of something it kept before: charges the
// growth (false, nothing changed, past the limit) or gives back the shrink.
bool LuaRechargeEngineBytes(lua_State *L, size_t oldBytes, size_t newBytes, const char *what);
// Bytes the engine no longer keeps for the scripts.
void LuaReleaseEngineBytes(lua_State *L, size_t bytes);
size_t LuaEngineObjectCount(lua_State *L);
size_t LuaEngineByteCount(lua_State *L);

// The errors of one place where the engine calls the scripts again and again
// (a frame handler, a unit's coroutine, a tuning value's handler): each error
// text is logged once (the first kMaxTexts texts), every other error is only
// counted, and the count is logged when the place goes away.
class CLuaRepeatedErrors {
 public:
  static constexpr size_t kMaxTexts = 8;

  explicit CLuaRepeatedErrors(std::string place = std::string());
  CLuaRepeatedErrors(CLuaRepeatedErrors &&other) noexcept;
  CLuaRepeatedErrors &operator=(CLuaRepeatedErrors &&other) noexcept;
  CLuaRepeatedErrors(const CLuaRepeatedErrors &) = delete;
  CLuaRepeatedErrors &operator=(const CLuaRepeatedErrors &) = delete;
  ~CLuaRepeatedErrors();

  // An error of the place: `lines` (whole lines) go to the log unless its
  // `text` was logged here before; otherwise it is counted.
  void Report(const std::string &text, const std::string &lines);

 private:
  void LogUnlogged();

  std::string m_sPlace;
  std::vector<std::string> m_LoggedTexts;
  unsigned long m_uUnlogged = 0;
  std::string m_sLastUnlogged;
};
