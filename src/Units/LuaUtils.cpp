// The unit scripts' Lua state and the helpers every bound class shares.
#include "Engine/Units/LuaUtils.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "LuaStringMatch.h"

#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/Storage.h"

namespace {

Storage::IStorage *g_pScriptStorage = nullptr;

// Instructions and time the scripts may take in one call from the engine;
// the hook counts in steps of kHookStep and looks at the clock. Pattern
// matching pays from the same budget. Time also bounds what the instruction
// count cannot see: library functions whose work grows with their arguments
// (sorting, shifting, collecting) called again and again.
constexpr int kHookStep = 100;
long g_Budget = kLuaInstructionBudget;
size_t g_MemoryLimit = kLuaMemoryLimit;
double g_TimeBudget = kLuaTimeBudgetSeconds;
long g_InstructionsLeft = 0;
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

// Pays from the budget of the current call; false once it is spent.
bool Spend(long instructions) {
  if (g_BudgetDepth <= 0) return true;
  g_InstructionsLeft -= instructions;
  if (g_InstructionsLeft <= 0 || Now() > g_Deadline) g_bSpent = true;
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

// The allocator of a state: refuses to grow past the limit. Its record goes
// with the last block, the state's own, when the state is closed.
struct TLuaMemory {
  size_t used;
  size_t limit;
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
    if (block && memory->used == 0) std::free(memory);
    return nullptr;
  }
  if (newSize > old && memory->used - old + newSize > memory->limit) return nullptr;
  char *grown = static_cast<char *>(std::realloc(base, newSize + kBlockShift));
  if (!grown) return nullptr;
  memory->used = memory->used - old + newSize;
  return grown + kBlockShift;
}

int Panic(lua_State *L) {
  LogPrintf(GlobalLog, "LUA: unprotected error: %s\n", lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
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

bool BudgetSpent() { return g_BudgetDepth > 0 && g_bSpent; }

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

}  // namespace

bool IsPlainScriptName(const std::string &name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isalnum(c) || c == '_' || c == '-') continue;
    if (c == '.' && name[i - 1] != '.') continue;
    return false;
  }
  return true;
}

namespace {

// Loads the library file of exactly that name (".lua" added when missing)
// from the script storage and leaves its chunk on the stack; or leaves an
// error text and returns false. Raises nothing, so every C++ object here is
// destroyed before the caller raises.
bool LoadLibraryChunk(lua_State *L, const char *requested) {
  std::string name = requested;
  if (!IsPlainScriptName(name)) {
    lua_pushfstring(L, "require: '%s' is not a plain library name (no patterns or paths)", requested);
    return false;
  }
  std::string file = name;
  if (file.size() < 4 || file.compare(file.size() - 4, 4, ".lua") != 0) file += ".lua";
  Storage::IStorage *storage = g_pScriptStorage ? g_pScriptStorage : GetMainStorage();
  Storage::IStorageFile *f = storage->Open(file);
  if (!f) {
    lua_pushfstring(L, "require: no library '%s'", file.c_str());
    return false;
  }
  std::vector<char> buffer(f->GetSize() + 1, 0);
  unsigned read = f->GetSize() ? f->Read(buffer.data(), f->GetSize()) : 0;
  storage->Close(f);
  std::string chunkName = "@" + file;
  return luaL_loadbufferx(L, buffer.data(), read, chunkName.c_str(), "t") == LUA_OK;
}

// require(name): runs a library once per state; the loaded table is keyed
// by the name as given.
int LiteralRequire(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  lua_settop(L, 1);
  lua_getfield(L, LUA_REGISTRYINDEX, "UnitScriptsLoaded");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "UnitScriptsLoaded");
  }
  lua_getfield(L, 2, name);
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);
  if (!LoadLibraryChunk(L, name)) return lua_error(L);
  lua_call(L, 0, 1);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_pushboolean(L, 1);
  }
  lua_pushvalue(L, -1);
  lua_setfield(L, 2, name);
  return 1;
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

}  // namespace

void SetLuaScriptStorage(Storage::IStorage *storage) { g_pScriptStorage = storage; }

lua_State *InitLuaState() {
  auto *memory = static_cast<TLuaMemory *>(std::malloc(sizeof(TLuaMemory)));
  if (!memory) return nullptr;
  *memory = TLuaMemory{0, g_MemoryLimit};
  lua_State *L = lua_newstate(BudgetAlloc, memory);
  if (!L) {
    std::free(memory);
    return nullptr;
  }
  lua_atpanic(L, Panic);
  // The scripts need the base functions, tables, strings, maths, coroutines
  // and the clock; nothing that opens files, runs programs or loads modules.
  OpenLibrary(L, "_G", luaopen_base);
  OpenLibrary(L, LUA_TABLIBNAME, luaopen_table);
  OpenLibrary(L, LUA_STRLIBNAME, luaopen_string);
  OpenLibrary(L, LUA_MATHLIBNAME, luaopen_math);
  OpenLibrary(L, LUA_COLIBNAME, luaopen_coroutine);
  OpenLibrary(L, LUA_BITLIBNAME, luaopen_bit32);
  OpenLibrary(L, LUA_OSLIBNAME, luaopen_os);
  for (const char *name : {"execute", "remove", "rename", "exit", "tmpname", "getenv", "setlocale"})
    ClearField(L, "os", name);
  ClearField(L, "string", "dump");
  for (const char *name : {"dofile", "loadfile", "loadstring"}) ClearLuaGlobal(L, name);
  lua_getglobal(L, "load");
  lua_pushcclosure(L, TextOnlyLoad, 1);
  lua_setglobal(L, "load");
  lua_pushcfunction(L, BudgetPcall);
  lua_setglobal(L, "pcall");
  lua_pushcfunction(L, BudgetXpcall);
  lua_setglobal(L, "xpcall");
  lua_pushcfunction(L, LiteralRequire);
  lua_setglobal(L, "require");
  lua_getglobal(L, "setmetatable");
  lua_pushcclosure(L, SetMetatableWithoutFinaliser, 1);
  lua_setglobal(L, "setmetatable");
  InstallBoundedStringMatching(L);
  // Every coroutine inherits the hook of the thread that creates it.
  lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookStep);

  const int depth = lua_gettop(L);
  lua_getglobal(L, "math");
  lua_getfield(L, -1, "randomseed");
  // An integer seed in [0, 2^31) from the engine's generator.
  double seed = std::floor(static_cast<double>(RandomFloat(0.0f, 1.0f)) * 2147483647.0);
  if (!(seed >= 0.0)) seed = 0.0;
  if (seed > 2147483647.0) seed = 2147483647.0;
  lua_pushnumber(L, seed);
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) lua_pop(L, 1);
  lua_pop(L, 1);
  CheckLuaStack(L, "InitLuaState", depth);
  return L;
}

void LuaBeginBudget() {
  if (g_BudgetDepth++ > 0) return;
  g_InstructionsLeft = g_Budget;
  g_Deadline = Now() + g_TimeBudget;
  g_bSpent = false;
}

bool LuaSpendSteps(long steps) {
  return Spend(steps);
}

long LuaInstructionBudget() { return g_Budget; }

int LuaRaiseBudgetError(lua_State *L, int level) { return RaiseBudgetError(L, level); }

unsigned LuaBudgetStops() { return g_Stops; }

void SetLuaLimits(long instructions, size_t memoryBytes, double seconds) {
  g_Budget = instructions;
  g_MemoryLimit = memoryBytes;
  g_TimeBudget = seconds;
}

void LuaEndBudget() {
  if (g_BudgetDepth > 0) --g_BudgetDepth;
}

int LuaRunText(lua_State *L, const char *text, size_t length, const char *chunkName) {
  int status = luaL_loadbufferx(L, text, length, chunkName, "t");
  if (status != LUA_OK) return status;
  LuaBeginBudget();
  status = lua_pcall(L, 0, LUA_MULTRET, 0);
  LuaEndBudget();
  if (status == LUA_ERRMEM) ++g_Stops;
  return status;
}

namespace {

ELuaRun Resume(lua_State *L, lua_State *co, int argCount, const char *coroutineName, std::string *error) {
  LuaBeginBudget();
  int status = lua_resume(co, L, argCount);
  LuaEndBudget();
  if (status == LUA_ERRMEM) ++g_Stops;
  if (status == LUA_YIELD) {
    lua_settop(co, 0);
    return ELuaRun::Ok;
  }
  // Ended: the coroutine is dropped.
  ELuaRun result = ELuaRun::Ok;
  if (status != LUA_OK) {
    if (error) *error = LuaErrorText(co, -1);
    result = ELuaRun::Raised;
  }
  lua_settop(co, 0);
  ClearLuaGlobal(L, coroutineName);
  return result;
}

}  // namespace

ELuaRun RunLuaCoroutine(lua_State *L, const char *coroutineName, int argCount, std::string *error) {
  const int base = lua_gettop(L) - argCount - 1;
  if (!lua_isfunction(L, -1)) {
    LogPrintf(GlobalLog, "LUA: bad argument #1 to 'create' (function expected, got %s)\n",
              luaL_typename(L, -1));
    lua_settop(L, base);
    return ELuaRun::CallError;
  }
  lua_State *co = lua_newthread(L);
  lua_pushvalue(L, -1);
  lua_setglobal(L, coroutineName);
  // [args..., function, thread]: move the function, then the arguments.
  lua_pushvalue(L, -2);
  lua_xmove(L, co, 1);
  for (int i = 0; i < argCount; ++i) {
    lua_pushvalue(L, base + 1 + i);
    lua_xmove(L, co, 1);
  }
  ELuaRun result = Resume(L, co, argCount, coroutineName, error);
  lua_settop(L, base);
  return result;
}

ELuaRun ResumeLuaCoroutine(lua_State *L, const char *coroutineName, std::string *error) {
  const int base = lua_gettop(L);
  lua_getglobal(L, coroutineName);
  lua_State *co = lua_tothread(L, -1);
  ELuaRun result = ELuaRun::Ok;
  if (co && lua_status(co) == LUA_YIELD) result = Resume(L, co, 0, coroutineName, error);
  lua_settop(L, base);
  return result;
}

void ClearLuaGlobal(lua_State *L, const char *name) {
  lua_pushnil(L);
  lua_setglobal(L, name);
}
