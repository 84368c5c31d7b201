// Lua blocks in effect texts and the functions their scripts may call.
#include "Engine/Graphics/LuaMetaText.h"

#include <lua.hpp>

#include <cstring>
#include <exception>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/LuaSandbox.h"
#include "Engine/Utils/Storage.h"

namespace {

// State shared by Update and the Lua C functions, which can reach it only through Globals().
// Update sets values and clears the library and accessed-variable sets for each run, and
// blockOutput is cleared before each block.
struct TLuaGlobals {
  std::string blockOutput;
  int currentBlock = 0;
  std::string currentSourceName;
  const TLuaVariableValues *values = nullptr;
  TLuaAccessedVariables newAccessedVariables;
  std::set<std::string> loadedLibraries;
  std::vector<std::string> searchPatterns;
  Storage::IStorage *storage = nullptr;
};

TLuaGlobals &Globals() {
  static TLuaGlobals globals;
  return globals;
}

// Acts as the __index metamethod of the variable table, so it handles reads of fields not stored
// in the table. A non-string key is returned as is. A name in values yields its value, or 0 when
// its pointer is null. Any other name yields 0 and is recorded once in newAccessedVariables, if
// its bytes fit the budget. For example, Variable.speed with speed mapped to 2.5 gives 2.5.
int VariableIndex(lua_State *L) {
  // Stack: table, key.
  if (!lua_isstring(L, 2)) {
    lua_pushvalue(L, 2);
    return 1;
  }
  const char *key = lua_tostring(L, 2);
  double result = 0;
  try {
    TLuaGlobals &g = Globals();
    std::string name(key ? key : "");
    auto it = g.values ? g.values->find(name) : TLuaVariableValues::const_iterator();
    if (g.values && it != g.values->end()) {
      if (it->second) result = *it->second;
    } else if (g.newAccessedVariables.count(name) == 0 &&
               LuaChargeEngineBytes(L, LuaKeptTextBytes(name.size()), "Variable")) {
      // The material makes a static variable of every name read.
      g.newAccessedVariables.insert(name);
    }
  } catch (const std::exception &) {
    // A C++ exception must not cross into Lua, so a failed allocation yields 0 instead.
    result = 0;
  }
  lua_pushnumber(L, result);
  return 1;
}

// Every argument must be a string or a number; otherwise the index of the
// first bad one.
int FirstBadArgument(lua_State *L) {
  // lua_isstring also accepts numbers, so numeric arguments pass.
  int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i)
    if (!lua_isstring(L, i)) return i;
  return 0;
}

// On allocation failure the text is dropped and false is returned, so no exception reaches Lua.
bool AppendOutput(const char *text, size_t length) {
  try {
    Globals().blockOutput.append(text, length);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

// Each argument goes to the log prefixed with the source name and the index of the running block.
void LogArgument(const char *text) {
  try {
    TLuaGlobals &g = Globals();
    LogPrintf(GlobalLog, "%s(%i) ", g.currentSourceName.c_str(), g.currentBlock);
    LogPrintf(GlobalLog, "- %s \n", text);
  } catch (const std::exception &) {
  }
}

std::string EscapeRegex(const std::string &text) {
  std::string out;
  for (char c : text) {
    // The check on '\0' is needed because strchr also finds the terminating zero. For example,
    // "lib.lua" becomes "lib\.lua", which the storage's List then matches literally.
    if (std::strchr("\\^$.|?*+()[]{}", c) && c != '\0') out += '\\';
    out += c;
  }
  return out;
}

// Runs every file that the storage has under the literal name `name`, once
// per expansion and search pattern.
void RequireLibrary(lua_State *L, const std::string &name) {
  TLuaGlobals &g = Globals();
  // Iterates over a copy, so the loop is unaffected if the pattern list changes while libraries
  // run.
  for (const std::string &pattern : std::vector<std::string>(g.searchPatterns)) {
    std::string path;
    for (char c : pattern) {
      // Each '?' becomes the name: "scripts/?.lua" with "util" gives "scripts/util.lua".
      if (c == '?')
        path += name;
      else
        path += c;
    }
    // A path runs at most once per Update, since Update clears loadedLibraries. It is marked
    // before running, so a library that requires itself does not run again. It stays marked even
    // when no storage is set or no file matches.
    if (g.loadedLibraries.count(path)) continue;
    // A path whose bytes do not fit the budget is skipped without being marked.
    if (!LuaChargeEngineBytes(L, LuaKeptTextBytes(path.size()), "require")) continue;
    g.loadedLibraries.insert(path);
    if (!g.storage) continue;
    std::vector<std::string> files;
    g.storage->List(EscapeRegex(path), &files);
    for (const std::string &file : files) {
      Storage::IStorageFile *f = g.storage->Open(file);
      if (!f) continue;
      unsigned size = f->GetSize();
      // The buffer has a zero-filled spare byte, so buffer[read] stays in range as long as Read
      // returns no more than size.
      std::vector<char> buffer(size + 1, 0);
      unsigned read = size ? f->Read(buffer.data(), size) : 0;
      buffer[read] = 0;
      g.storage->Close(f);
      int top = lua_gettop(L);
      // Text only; it runs inside the budget of the block that requires it.
      if (luaL_loadbufferx(L, buffer.data(), read, file.c_str(), "t") != 0 ||
          lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        LogPrintf(GlobalLog, "Error LoadLuaLibraries in file '%s' = %i \n", file.c_str(), 1);
      }
      // Drops any results or error message the file left.
      lua_settop(L, top);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Lua functions. No C++ object is alive when they raise a Lua error.

int LuaMetaTextPrint(lua_State *L) {
  // Arguments before the first bad one are still printed, with no separators or newline added. For
  // example, print("a", {}, "b") appends "a" and then raises.
  int bad = FirstBadArgument(L);
  int count = bad ? bad - 1 : lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    size_t length = 0;
    const char *text = lua_tolstring(L, i, &length);
    // The text the blocks print is kept as the effect's text.
    if (LuaChargeEngineBytes(L, length, "print")) AppendOutput(text, length);
  }
  if (bad) return luaL_error(L, "incorrect argument");
  return 0;
}

int LuaMetaTextPrintToLog(lua_State *L) {
  int bad = FirstBadArgument(L);
  int count = bad ? bad - 1 : lua_gettop(L);
  // Each argument becomes its own log line.
  for (int i = 1; i <= count; ++i) LogArgument(lua_tostring(L, i));
  if (bad) return luaL_error(L, "incorrect argument");
  return 0;
}

int LuaMetaTextRequire(lua_State *L) {
  int bad = FirstBadArgument(L);
  int count = bad ? bad - 1 : lua_gettop(L);
  int top = lua_gettop(L);
  bool failed = false;
  for (int i = 1; i <= count && !failed; ++i) {
    try {
      // The exception is caught inside the loop, and the stack is cut back to the arguments after
      // each name.
      RequireLibrary(L, lua_tostring(L, i));
    } catch (const std::exception &) {
      failed = true;
    }
    lua_settop(L, top);
  }
  // Checked in this order: a C++ failure, then the spent budget, then a bad argument.
  if (failed) return luaL_error(L, "require failed");
  // A library that used up the block's budget stops the block too.
  if (LuaBudgetSpent()) return LuaRaiseBudgetError(L, 1);
  if (bad) return luaL_error(L, "incorrect argument");
  return 0;
}

// ---------------------------------------------------------------------------
// Process-wide items

void SetLuaLibraryStorage(Storage::IStorage *storage) { Globals().storage = storage; }
void AddLuaSearchPath(const std::string &pattern) { Globals().searchPatterns.push_back(pattern); }
void ClearLuaSearchPaths() { Globals().searchPatterns.clear(); }
void ClearLoadedLuaLibraries() { Globals().loadedLibraries.clear(); }
void SetLuaVariableValues(const TLuaVariableValues *values) { Globals().values = values; }
const TLuaAccessedVariables &GetNewAccessedVariables() { return Globals().newAccessedVariables; }
void SetLuaCurrentSourceName(const std::string &name) { Globals().currentSourceName = name; }

// ---------------------------------------------------------------------------
// CLuaMetaTextState

CLuaMetaTextState::CLuaMetaTextState() { OpenState(); }

CLuaMetaTextState::~CLuaMetaTextState() {
  if (m_pState) lua_close(m_pState);
}

void CLuaMetaTextState::OpenState() {
  // Effect texts may come from disk directories: their scripts get the
  // scripts' sandbox, memory limit and budget.
  m_pState = NewLuaSandboxState();
  if (!m_pState) {
    LogPrintf(GlobalLog, "Error: can't create Lua state\n");
    return;
  }
  OpenLuaSandboxLibraries(m_pState);
}

// The function is recorded even without a state, so ResetLuaState can register it on the next
// state.
void CLuaMetaTextState::RegisterLuaFunction(lua_CFunction function, const std::string &name) {
  m_Functions.emplace_back(function, name);
  if (!m_pState) return;
  lua_pushcfunction(m_pState, function);
  lua_setglobal(m_pState, name.c_str());
}

void CLuaMetaTextState::SetVariableTableName(const std::string &name) {
  m_sVariableTableName = name;
  CreateLuaVariableTable();
}

// The stack is balanced: the table is set as a global under the chosen name, gets a metatable
// whose __index is VariableIndex, and is then popped. The metamethod is also published as the
// global __variable_index.
void CLuaMetaTextState::CreateLuaVariableTable() {
  if (m_sVariableTableName.empty() || !m_pState) return;
  lua_State *L = m_pState;
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setglobal(L, m_sVariableTableName.c_str());
  lua_pushcfunction(L, VariableIndex);
  lua_setglobal(L, "__variable_index");
  lua_newtable(L);
  lua_pushcfunction(L, VariableIndex);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
}

// Each call gives a fresh state, so nothing a script left in an earlier Update survives. The
// variable table is made before the functions are registered, so a function registered under the
// table's name replaces it.
void CLuaMetaTextState::ResetLuaState() {
  if (m_pState) lua_close(m_pState);
  m_pState = nullptr;
  OpenState();
  CreateLuaVariableTable();
  if (!m_pState) return;
  for (const auto &f : m_Functions) {
    lua_pushcfunction(m_pState, f.first);
    lua_setglobal(m_pState, f.second.c_str());
  }
}

// These replace the sandbox's print and require globals.
void CLuaMetaTextState::RegisterDefaultFunctions() {
  RegisterLuaFunction(LuaMetaTextPrint, "print");
  RegisterLuaFunction(LuaMetaTextPrintToLog, "PrintToLog");
  RegisterLuaFunction(LuaMetaTextRequire, "require");
  SetVariableTableName("Variable");
}

// ---------------------------------------------------------------------------
// CLuaMetaText

CLuaMetaText::CLuaMetaText() {}

// Null text or zero length empties the source. The text is only split when SetText is called.
void CLuaMetaText::SetSourceText(const char *text, size_t length) {
  if (text && length)
    m_sSourceText.assign(text, length);
  else
    m_sSourceText.clear();
  m_bUpToDate = false;
}

// Splits the source into literal parts and code blocks, with m_Order keeping their sequence. With
// markers "<?" and "?>", "a<?print(1)?>b" gives literal "a", block "print(1)" and literal "b", in
// order (false,0), (true,0), (false,1). An opening marker with no close, or empty markers, leaves
// the rest as literal text.
void CLuaMetaText::SetText() {
  m_LiteralParts.clear();
  m_Blocks.clear();
  m_Order.clear();
  const std::string &s = m_sSourceText;
  size_t pos = 0;
  if (!m_sOpenMarker.empty() && !m_sCloseMarker.empty()) {
    for (;;) {
      size_t open = s.find(m_sOpenMarker, pos);
      if (open == std::string::npos) break;
      size_t codeStart = open + m_sOpenMarker.size();
      size_t close = s.find(m_sCloseMarker, codeStart);
      if (close == std::string::npos) break;
      if (open > pos) {
        m_Order.emplace_back(false, (uint32_t)m_LiteralParts.size());
        m_LiteralParts.push_back(s.substr(pos, open - pos));
      }
      m_Order.emplace_back(true, (uint32_t)m_Blocks.size());
      m_Blocks.push_back({s.substr(codeStart, close - codeStart), std::string()});
      pos = close + m_sCloseMarker.size();
    }
  }
  if (pos < s.size()) {
    m_Order.emplace_back(false, (uint32_t)m_LiteralParts.size());
    m_LiteralParts.push_back(s.substr(pos));
  }
}

// The state is reset once per call, so all blocks of one Update share it and later blocks see the
// globals of earlier ones. Without a Lua state the blocks produce empty output.
const TLuaAccessedVariables &CLuaMetaText::Update(const TLuaVariableValues *values) {
  TLuaGlobals &g = Globals();
  lua_State *L = nullptr;
  if (!m_Blocks.empty()) {
    if (m_pLuaState) {
      m_pLuaState->ResetLuaState();
      L = m_pLuaState->GetState();
    } else {
      LogPrintf(GlobalLog, "Error CLuaMetaText::Update: no Lua state\n");
    }
  }
  g.loadedLibraries.clear();
  g.newAccessedVariables.clear();
  g.values = values;
  for (size_t i = 0; i < m_Blocks.size(); ++i) {
    TBlock &block = m_Blocks[i];
    g.blockOutput.clear();
    g.currentBlock = (int)i;
    if (L) {
      // A failed block is logged, but whatever it printed before the error is kept.
      if (LuaRunText(L, block.code.data(), block.code.size(), block.code.c_str()) != 0) {
        const char *message = lua_tostring(L, -1);
        LogPrintf(GlobalLog, "Error CLuaMetaText::Update in block:\n");
        GlobalLog.Write(block.code.c_str());
        GlobalLog.Write("\n");
        LogPrintf(GlobalLog, "Error message: %s\n", CutLuaErrorText(message ? message : "").c_str());
      }
      // Clears the error message or results so the next block starts with an empty stack.
      lua_settop(L, 0);
    }
    block.output.clear();
    for (size_t k = 0; k < g.blockOutput.size(); ++k) {
      char c = g.blockOutput[k];
      // A line feed without a preceding carriage return gets one: "a\nb\r\n" becomes "a\r\nb\r\n".
      if (c == '\n' && (k == 0 || g.blockOutput[k - 1] != '\r')) block.output += '\r';
      block.output += c;
    }
  }
  // Values are unset again, so variable reads outside Update find none. The returned set stays
  // valid until the next Update clears it.
  g.values = nullptr;
  m_sResultText.clear();
  for (const auto &item : m_Order)
    m_sResultText += item.first ? m_Blocks[item.second].output : m_LiteralParts[item.second];
  m_bUpToDate = true;
  return g.newAccessedVariables;
}

void CLuaMetaText::ClearResult() {
  m_sResultText.clear();
  m_bUpToDate = false;
}

// New markers take effect only when SetText splits the text again.
void CLuaMetaText::SetBlockMarkers(const std::string &open, const std::string &close) {
  m_sOpenMarker = open;
  m_sCloseMarker = close;
  m_bUpToDate = false;
}
