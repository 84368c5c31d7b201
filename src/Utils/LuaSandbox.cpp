// The protections shared by every Lua state: memory limit, budget, sandbox
// and protected calls from the engine.
#include "Engine/Utils/LuaSandbox.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "LuaStringMatch.h"

#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"

namespace {

// Instructions and time the scripts may take in one call from the engine;
// the hook counts in steps of kHookStep and looks at the clock. Pattern
// matching pays from the same budget. Time also bounds what the instruction
// count cannot see: library functions whose work grows with their arguments
// (sorting, shifting, collecting) called again and again.
constexpr int kHookStep = 100;
long g_Budget = kLuaInstructionBudget;
size_t g_MemoryLimit = kLuaMemoryLimit;
double g_TimeBudget = kLuaTimeBudgetSeconds;
long g_InstructionsLeft = kLuaInstructionBudget;
double g_Deadline = 0.0;
bool g_bSpent = false;
int g_BudgetDepth = 0;
unsigned g_Stops = 0;
const char kBudgetError[] = "script ran too long (its instruction or time budget is spent)";

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// A fresh budget: at the start of each outermost call, and at its end for
// whatever runs outside any call.
void RefillBudget() {
  g_InstructionsLeft = g_Budget;
  g_Deadline = Now() + g_TimeBudget;
  g_bSpent = false;
}

// Pays from the budget of the current call; false once it is spent. Code run
// outside any call pays instructions only: its clock would have no start.
bool Spend(long instructions) {
  g_InstructionsLeft -= instructions;
  if (g_InstructionsLeft <= 0 || (g_BudgetDepth > 0 && Now() > g_Deadline)) g_bSpent = true;
  return !g_bSpent;
}

// Raises the error, placed at the nearest script line from the given stack
// level on.
int RaiseAtScriptLine(lua_State *L, int level, const char *message) {
  lua_Debug place;
  bool placed = false;
  for (; !placed && lua_getstack(L, level, &place); ++level) {
    if (lua_getinfo(L, "Sl", &place) && place.currentline > 0) {
      lua_pushfstring(L, "%s:%d: %s", place.short_src, place.currentline, message);
      placed = true;
    }
  }
  if (!placed) lua_pushstring(L, message);
  return lua_error(L);
}

int RaiseBudgetError(lua_State *L, int level) {
  ++g_Stops;
  return RaiseAtScriptLine(L, level, kBudgetError);
}

// Calls nested deeper than this fail: an endless recursion would otherwise
// grow the stack to Lua's own limit of a million slots, allocating for every
// call, before it fails. The depth is looked at every kDepthCheckHooks
// hooks; the walk costs at most kMaxCallDepth steps.
constexpr int kMaxCallDepth = 5000;
constexpr int kDepthCheckHooks = 100;
const char kDepthError[] = "script calls nest too deep";
int g_HooksToDepthCheck = kDepthCheckHooks;

void CountHook(lua_State *L, lua_Debug *) {
  if (!Spend(kHookStep)) RaiseBudgetError(L, 0);
  if (--g_HooksToDepthCheck > 0) return;
  g_HooksToDepthCheck = kDepthCheckHooks;
  lua_Debug deepest;
  if (lua_getstack(L, kMaxCallDepth, &deepest)) RaiseAtScriptLine(L, 0, kDepthError);
}

// The record of a state, kept by its allocator: refuses to grow past the
// limit, and counts the engine objects made for the scripts. The record goes
// with the last block, the state's own, when the state is closed.
struct TLuaMemory {
  size_t used;
  size_t limit;
  size_t engineObjects;
  size_t engineBytes;
  bool objectRefusalLogged;
  bool byteRefusalLogged;
  char *failure;  // malloc'd
};

// Lua puts a userdata's bytes 40 bytes into its block, and luabind builds
// objects there that need 16-byte alignment: each block starts 8 bytes past
// a 16-byte boundary, so those bytes fall on one.
constexpr size_t kBlockShift = 8;

void *BudgetAlloc(void *data, void *block, size_t oldSize, size_t newSize) {
  auto *memory = static_cast<TLuaMemory *>(data);
  const size_t old = block ? oldSize : 0;
  char *base = block ? static_cast<char *>(block) - kBlockShift : nullptr;
  if (newSize == 0) {
    std::free(base);
    memory->used -= old;
    if (block && memory->used == 0) {
      std::free(memory->failure);
      std::free(memory);
    }
    return nullptr;
  }
  if (newSize > old && memory->used - old + newSize > memory->limit) return nullptr;
  char *grown = static_cast<char *>(std::realloc(base, newSize + kBlockShift));
  if (!grown) return nullptr;
  memory->used = memory->used - old + newSize;
  return grown + kBlockShift;
}

TLuaMemory *StateRecord(lua_State *L) {
  void *data = nullptr;
  return lua_getallocf(L, &data) == BudgetAlloc ? static_cast<TLuaMemory *>(data) : nullptr;
}

// Only reached by an error outside every protected call, which the engine
// does not make; Lua aborts when it returns.
int Panic(lua_State *L) {
  LogPrintf(GlobalLog, "LUA: unprotected error: %s\n",
            CutLuaErrorText(lua_tostring(L, -1) ? lua_tostring(L, -1) : "?").c_str());
  return 0;
}

// setmetatable that refuses finalisers: the collector runs them with every
// hook off, so one that never returns could not be stopped.
int SetMetatableWithoutFinaliser(lua_State *L) {
  if (lua_istable(L, 2)) {
    lua_pushliteral(L, "__gc");
    lua_rawget(L, 2);
    const bool finaliser = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (finaliser) return luaL_error(L, "finalisers (__gc) are not allowed in scripts");
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

bool BudgetSpent() { return g_bSpent; }

// pcall and xpcall that cannot catch the end of the budget.
int BudgetPcall(lua_State *L) {
  luaL_checkany(L, 1);
  int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
  if (status != LUA_OK && BudgetSpent()) return lua_error(L);
  lua_pushboolean(L, status == LUA_OK);
  lua_insert(L, 1);
  return lua_gettop(L);
}

int BudgetXpcall(lua_State *L) {
  int n = lua_gettop(L);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushvalue(L, 2);
  lua_insert(L, 1);
  lua_remove(L, 3);
  int status = lua_pcall(L, n - 2, LUA_MULTRET, 1);
  if (status != LUA_OK && BudgetSpent()) return lua_error(L);
  lua_pushboolean(L, status == LUA_OK);
  lua_replace(L, 1);
  return lua_gettop(L);
}

// load(chunk [, name [, mode [, env]]]) for text chunks only.
int TextOnlyLoad(lua_State *L) {
  int n = lua_gettop(L);
  if (n < 3) lua_settop(L, 3);
  lua_pushliteral(L, "t");
  lua_replace(L, 3);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

void OpenLibrary(lua_State *L, const char *name, lua_CFunction open) {
  luaL_requiref(L, name, open, 1);
  lua_pop(L, 1);
}

void ClearField(lua_State *L, const char *table, const char *field) {
  lua_getglobal(L, table);
  if (lua_istable(L, -1)) {
    lua_pushnil(L);
    lua_setfield(L, -2, field);
  }
  lua_pop(L, 1);
}

void ClearGlobal(lua_State *L, const char *name) {
  lua_pushnil(L);
  lua_setglobal(L, name);
}

}  // namespace

std::string LuaErrorValueText(lua_State *L, int idx) {
  if (lua_type(L, idx) == LUA_TSTRING) {
    size_t length = 0;
    const char *text = lua_tolstring(L, idx, &length);
    return std::string(text, length);
  }
  if (lua_type(L, idx) == LUA_TNUMBER) return FormatString("%.14g", lua_tonumber(L, idx));
  return FormatString("(error object is a %s value)", luaL_typename(L, idx));
}

namespace {

struct TProtectedBody {
  void (*call)(lua_State *L, void *context);
  void *context;
};

int RunProtectedBody(lua_State *L) {
  auto *body = static_cast<TProtectedBody *>(lua_touserdata(L, 1));
  lua_remove(L, 1);
  body->call(L, body->context);
  return 0;
}

}  // namespace

void SetLuaLimits(long instructions, size_t memoryBytes, double seconds) {
  g_Budget = instructions;
  g_MemoryLimit = memoryBytes;
  g_TimeBudget = seconds;
  if (g_BudgetDepth == 0) RefillBudget();
}

long LuaInstructionBudget() { return g_Budget; }

lua_State *NewLuaSandboxState() {
  auto *memory = static_cast<TLuaMemory *>(std::malloc(sizeof(TLuaMemory)));
  if (!memory) return nullptr;
  *memory = TLuaMemory{0, g_MemoryLimit, 0, 0, false, false, nullptr};
  lua_State *L = lua_newstate(BudgetAlloc, memory);
  if (!L) {
    std::free(memory);
    return nullptr;
  }
  lua_atpanic(L, Panic);
  // Every coroutine inherits the hook of the thread that creates it.
  lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookStep);
  return L;
}

void OpenLuaSandboxLibraries(lua_State *L) {
  OpenLibrary(L, "_G", luaopen_base);
  OpenLibrary(L, LUA_TABLIBNAME, luaopen_table);
  OpenLibrary(L, LUA_STRLIBNAME, luaopen_string);
  OpenLibrary(L, LUA_MATHLIBNAME, luaopen_math);
  OpenLibrary(L, LUA_OSLIBNAME, luaopen_os);
  for (const char *name : {"execute", "remove", "rename", "exit", "tmpname", "getenv", "setlocale"})
    ClearField(L, "os", name);
  ClearField(L, "string", "dump");
  for (const char *name : {"dofile", "loadfile", "loadstring"}) ClearGlobal(L, name);
  lua_getglobal(L, "load");
  lua_pushcclosure(L, TextOnlyLoad, 1);
  lua_setglobal(L, "load");
  lua_pushcfunction(L, BudgetPcall);
  lua_setglobal(L, "pcall");
  lua_pushcfunction(L, BudgetXpcall);
  lua_setglobal(L, "xpcall");
  lua_getglobal(L, "setmetatable");
  lua_pushcclosure(L, SetMetatableWithoutFinaliser, 1);
  lua_setglobal(L, "setmetatable");
  InstallBoundedStringMatching(L);
}

void LuaBeginBudget() {
  if (g_BudgetDepth++ > 0) return;
  RefillBudget();
}

void LuaEndBudget() {
  if (g_BudgetDepth <= 0) return;
  if (--g_BudgetDepth == 0) RefillBudget();
}

bool LuaSpendSteps(long steps) { return Spend(steps); }

bool LuaBudgetSpent() { return BudgetSpent(); }

int LuaRaiseBudgetError(lua_State *L, int level) { return RaiseBudgetError(L, level); }

unsigned LuaBudgetStops() { return g_Stops; }

int LuaRunText(lua_State *L, const char *text, size_t length, const char *chunkName) {
  int status = luaL_loadbufferx(L, text, length, chunkName, "t");
  if (status != LUA_OK) return status;
  LuaBeginBudget();
  status = lua_pcall(L, 0, LUA_MULTRET, 0);
  LuaEndBudget();
  if (status == LUA_ERRMEM) ++g_Stops;
  return status;
}

int LuaResumeBudgeted(lua_State *co, lua_State *from, int argCount) {
  LuaBeginBudget();
  const int status = lua_resume(co, from, argCount);
  LuaEndBudget();
  if (status == LUA_ERRMEM) ++g_Stops;
  return status;
}

bool LuaProtectedCall(lua_State *L, int argCount, void (*body)(lua_State *L, void *context), void *context,
                      std::string *error) {
  const int base = lua_gettop(L) - argCount;
  TProtectedBody call{body, context};
  // Neither a light function nor a light userdata allocates: nothing here
  // can raise outside the call.
  bool ok = lua_checkstack(L, 2) != 0;
  if (ok) {
    lua_pushcfunction(L, RunProtectedBody);
    lua_pushlightuserdata(L, &call);
    lua_insert(L, base + 1);
    lua_insert(L, base + 1);
    LuaBeginBudget();
    const int status = lua_pcall(L, argCount + 1, 0, 0);
    LuaEndBudget();
    if (status == LUA_ERRMEM) ++g_Stops;
    ok = status == LUA_OK;
    if (!ok && error) *error = CutLuaErrorText(LuaErrorValueText(L, -1));
  } else if (error) {
    *error = "not enough memory";
  }
  lua_settop(L, base);
  return ok;
}

bool LuaProtectedSetGlobal(lua_State *L, const char *name, std::string *error) {
  auto body = [name](lua_State *state) { lua_setglobal(state, name); };
  return LuaProtected(L, 1, body, error);
}

std::string CutLuaErrorText(const std::string &text) {
  if (text.size() <= kMaxLuaErrorChars) return text;
  return text.substr(0, kMaxLuaErrorChars) +
         FormatString(" [... %zu more characters]", text.size() - kMaxLuaErrorChars);
}

void LuaSetStateFailure(lua_State *L, const std::string &text) {
  TLuaMemory *record = L ? StateRecord(L) : nullptr;
  if (record && !record->failure) record->failure = strdup(text.c_str());
}

const char *LuaStateFailure(lua_State *L) {
  TLuaMemory *record = L ? StateRecord(L) : nullptr;
  return record ? record->failure : nullptr;
}

bool LuaChargeEngineObjects(lua_State *L, size_t count, const char *what, size_t bytes) {
  TLuaMemory *record = L ? StateRecord(L) : nullptr;
  if (!record) return true;
  if (count > kLuaEngineObjectLimit - record->engineObjects) {
    if (!record->objectRefusalLogged)
      LogPrintf(
          GlobalLog,
          "Error: the scripts have made %zu engine objects, the most they may: %s and whatever they make "
          "after it are refused\n",
          record->engineObjects, what);
    record->objectRefusalLogged = true;
    return false;
  }
  if (bytes > kLuaEngineByteLimit - record->engineBytes) {
    if (!record->byteRefusalLogged)
      LogPrintf(GlobalLog,
                "Error: the engine keeps %zu bytes for the scripts and may keep %zu: %s and whatever else "
                "would go past that are refused\n",
                record->engineBytes, kLuaEngineByteLimit, what);
    record->byteRefusalLogged = true;
    return false;
  }
  record->engineObjects += count;
  record->engineBytes += bytes;
  return true;
}

bool LuaChargeEngineBytes(lua_State *L, size_t bytes, const char *what) {
  return LuaChargeEngineObjects(L, 0, what, bytes);
}

bool LuaRechargeEngineBytes(lua_State *L, size_t oldBytes, size_t newBytes, const char *what) {
  if (newBytes <= oldBytes) {
    LuaReleaseEngineBytes(L, oldBytes - newBytes);
    return true;
  }
  return LuaChargeEngineBytes(L, newBytes - oldBytes, what);
}

void LuaReleaseEngineBytes(lua_State *L, size_t bytes) {
  TLuaMemory *record = L ? StateRecord(L) : nullptr;
  if (record) record->engineBytes -= std::min(bytes, record->engineBytes);
}

size_t LuaEngineObjectCount(lua_State *L) {
  TLuaMemory *record = L ? StateRecord(L) : nullptr;
  return record ? record->engineObjects : 0;
}

size_t LuaEngineByteCount(lua_State *L) {
  TLuaMemory *record = L ? StateRecord(L) : nullptr;
  return record ? record->engineBytes : 0;
}

CLuaRepeatedErrors::CLuaRepeatedErrors(std::string place) : m_sPlace(std::move(place)) {}

CLuaRepeatedErrors::CLuaRepeatedErrors(CLuaRepeatedErrors &&other) noexcept
    : m_sPlace(std::move(other.m_sPlace)),
      m_LoggedTexts(std::move(other.m_LoggedTexts)),
      m_uUnlogged(other.m_uUnlogged),
      m_sLastUnlogged(std::move(other.m_sLastUnlogged)) {
  other.m_uUnlogged = 0;
}

CLuaRepeatedErrors &CLuaRepeatedErrors::operator=(CLuaRepeatedErrors &&other) noexcept {
  if (this == &other) return *this;
  LogUnlogged();
  m_sPlace = std::move(other.m_sPlace);
  m_LoggedTexts = std::move(other.m_LoggedTexts);
  m_uUnlogged = other.m_uUnlogged;
  m_sLastUnlogged = std::move(other.m_sLastUnlogged);
  other.m_uUnlogged = 0;
  return *this;
}

CLuaRepeatedErrors::~CLuaRepeatedErrors() { LogUnlogged(); }

void CLuaRepeatedErrors::Report(const std::string &text, const std::string &lines) {
  const std::string cut = CutLuaErrorText(text);
  const bool logged = std::find(m_LoggedTexts.begin(), m_LoggedTexts.end(), cut) != m_LoggedTexts.end();
  if (!logged && m_LoggedTexts.size() < kMaxTexts) {
    m_LoggedTexts.push_back(cut);
    LogPrintf(GlobalLog, "%s", lines.c_str());
    return;
  }
  ++m_uUnlogged;
  m_sLastUnlogged = cut;
}

void CLuaRepeatedErrors::LogUnlogged() {
  if (m_uUnlogged == 0) return;
  LogPrintf(GlobalLog, "LUA: %s: %lu more errors, not logged (the last: %s)\n", m_sPlace.c_str(), m_uUnlogged,
            m_sLastUnlogged.c_str());
  m_uUnlogged = 0;
}
