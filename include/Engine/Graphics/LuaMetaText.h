#pragma once
// Texts with "<lua>" blocks: each block is run and what it prints takes its
// place. All effects share one Lua state, reset before every expansion.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct lua_State;
typedef int (*lua_CFunction)(lua_State *L);

namespace Storage {
class IStorage;
}  // namespace Storage

class CLuaMetaTextState {
 public:
  CLuaMetaTextState();
  ~CLuaMetaTextState();
  CLuaMetaTextState(const CLuaMetaTextState &) = delete;
  CLuaMetaTextState &operator=(const CLuaMetaTextState &) = delete;

  lua_State *GetState() const { return m_pState; }
  void RegisterLuaFunction(lua_CFunction function, const std::string &name);
  void SetVariableTableName(const std::string &name);
  void CreateLuaVariableTable();
  void ResetLuaState();
  // A state with "print", "PrintToLog", "require" and the table "Variable".
  void RegisterDefaultFunctions();

 private:
  void OpenState();

  lua_State *m_pState = nullptr;
  std::vector<std::pair<lua_CFunction, std::string>> m_Functions;
  std::string m_sVariableTableName;
};

// The values blocks read through "Variable": name to integer source (may be null).
typedef std::map<std::string, const int32_t *> TLuaVariableValues;
typedef std::set<std::string> TLuaAccessedVariables;

class CLuaMetaText {
 public:
  CLuaMetaText();
  CLuaMetaText(const CLuaMetaText &) = default;
  CLuaMetaText &operator=(const CLuaMetaText &) = default;

  void SetSourceText(const char *text, size_t length);
  void SetText();
  bool HasLuaBlocks() const { return !m_Blocks.empty(); }
  // Expands every block; returns the names read that had no value.
  const TLuaAccessedVariables &Update(const TLuaVariableValues *values);

  const std::string &GetSourceText() const { return m_sSourceText; }
  const std::string &GetResultText() const { return m_sResultText; }
  bool IsUpToDate() const { return m_bUpToDate; }
  void ClearResult();
  void SetBlockMarkers(const std::string &open, const std::string &close);
  void SetLuaState(CLuaMetaTextState *state) { m_pLuaState = state; }
  CLuaMetaTextState *GetLuaState() const { return m_pLuaState; }

  size_t GetLiteralPartCount() const { return m_LiteralParts.size(); }
  size_t GetBlockCount() const { return m_Blocks.size(); }
  // The literal parts and blocks in text order: (is a block, index).
  const std::vector<std::pair<bool, uint32_t>> &GetOrder() const { return m_Order; }

 private:
  struct TBlock {
    std::string code;
    std::string output;
  };
  bool m_bUpToDate = false;
  CLuaMetaTextState *m_pLuaState = nullptr;
  std::string m_sOpenMarker = "<lua>";
  std::string m_sCloseMarker = "</lua>";
  std::string m_sSourceText;
  std::string m_sResultText;
  std::vector<std::string> m_LiteralParts;
  std::vector<TBlock> m_Blocks;
  std::vector<std::pair<bool, uint32_t>> m_Order;
};

// Process-wide settings of the Lua functions.
void SetLuaLibraryStorage(Storage::IStorage *storage);
void AddLuaSearchPath(const std::string &pattern);
void ClearLuaSearchPaths();
void ClearLoadedLuaLibraries();
void SetLuaVariableValues(const TLuaVariableValues *values);
const TLuaAccessedVariables &GetNewAccessedVariables();
void SetLuaCurrentSourceName(const std::string &name);

// The C functions of the effect-script state.
int LuaMetaTextPrint(lua_State *L);
int LuaMetaTextPrintToLog(lua_State *L);
int LuaMetaTextRequire(lua_State *L);
