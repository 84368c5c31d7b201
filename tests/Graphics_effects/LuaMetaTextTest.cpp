// Lua blocks: splitting, expansion, the Variable table, the C functions and
// the sandbox.
#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "Engine/Graphics/LuaMetaText.h"

#include <lua.hpp>
#include <sys/wait.h>

#include "Engine/Utils/LuaSandbox.h"
#include "Engine/Utils/Storage.h"
#include "ListedMemoryStorage.h"
#include "TestSupport.h"

namespace {

class LuaMetaTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_State.RegisterDefaultFunctions();
    ClearLuaSearchPaths();
    AddLuaSearchPath("?.lua");
    AddLuaSearchPath("?");
    SetLuaLibraryStorage(&m_Storage);
  }
  void TearDown() override {
    SetLuaLibraryStorage(nullptr);
    ClearLuaSearchPaths();
  }
  std::string Expand(const std::string &text, const TLuaVariableValues &values = {}) {
    m_Text.SetLuaState(&m_State);
    m_Text.SetSourceText(text.data(), text.size());
    m_Text.SetText();
    m_Missing = m_Text.Update(&values);
    return m_Text.GetResultText();
  }

  CLuaMetaTextState m_State;
  CLuaMetaText m_Text;
  ListedMemoryStorage m_Storage;
  TLuaAccessedVariables m_Missing;
};

TEST_F(LuaMetaTextTest, SplitsAndExpandsInOrder) {
  EXPECT_EQ("ABC", Expand("A<lua>print('B')</lua>C"));
  EXPECT_EQ(2u, m_Text.GetLiteralPartCount());
  EXPECT_EQ(1u, m_Text.GetBlockCount());
  std::vector<std::pair<bool, uint32_t>> order = {{false, 0}, {true, 0}, {false, 1}};
  EXPECT_EQ(order, m_Text.GetOrder());
  EXPECT_TRUE(m_Text.IsUpToDate());

  EXPECT_EQ("12", Expand("<lua>print(1)</lua><lua>print(2)</lua>"));
  EXPECT_EQ(0u, m_Text.GetLiteralPartCount());
  EXPECT_EQ("x\r\ny\r\nz", Expand("<lua>print('x\\ny\\r\\nz')</lua>"));
  // An unclosed marker stays literal text.
  EXPECT_EQ("a<lua>print(1)", Expand("a<lua>print(1)"));
  EXPECT_FALSE(m_Text.HasLuaBlocks());
  // The shortest code up to the next closing marker, across lines.
  EXPECT_EQ("1-2", Expand("<lua>\nprint(1)\n</lua>-<lua>print(2)</lua>"));
}

TEST_F(LuaMetaTextTest, VariableTableReadsValuesAndReportsMissingNames) {
  EXPECT_EQ("0", Expand("<lua>print(Variable.MatDiffMixType)</lua>"));
  EXPECT_EQ(TLuaAccessedVariables{"MatDiffMixType"}, m_Missing);

  int32_t seven = 7;
  EXPECT_EQ("7", Expand("<lua>print(Variable.MatDiffMixType)</lua>", {{"MatDiffMixType", &seven}}));
  EXPECT_TRUE(m_Missing.empty());

  EXPECT_EQ("0", Expand("<lua>print(Variable.MatDiffMixType)</lua>", {{"MatDiffMixType", nullptr}}));
  EXPECT_TRUE(m_Missing.empty());

  // Number keys become their text; writes shadow the lookup.
  int32_t three = 3;
  EXPECT_EQ("3|5",
            Expand("<lua>print(Variable[2], '|'); Variable.X = 5; print(Variable.X)</lua>", {{"2", &three}}));
  EXPECT_TRUE(m_Missing.empty());
}

TEST_F(LuaMetaTextTest, FailingBlocksAreReportedAndTheRestExpands) {
  LogWatch log;
  EXPECT_EQ("ab", Expand("<lua>print('a')</lua><lua>print('x' +</lua><lua>print('b')</lua>"));
  std::string text = log.Text();
  EXPECT_TRUE(Contains(text, "Error CLuaMetaText::Update in block:\nprint('x' +\nError message: ")) << text;

  LogWatch log2;
  EXPECT_EQ("12", Expand("<lua>print(12); print(true)</lua>"));
  EXPECT_TRUE(Contains(log2.Text(), "incorrect argument")) << log2.Text();
  // Output printed before the error stays.
  EXPECT_EQ("x", Expand("<lua>print('x'); error('boom')</lua>"));
}

TEST_F(LuaMetaTextTest, GlobalsLiveForOneExpansion) {
  EXPECT_EQ("hi", Expand("<lua>function Say() print('hi') end; Kept = 1</lua><lua>Say()</lua>"));
  EXPECT_EQ("nil", Expand("<lua>print(tostring(Kept))</lua>"));
}

TEST_F(LuaMetaTextTest, PrintToLogNamesTheSourceAndBlock) {
  SetLuaCurrentSourceName("Water.fx");
  LogWatch log;
  Expand("<lua></lua><lua>PrintToLog('deep', 3)</lua>");
  EXPECT_EQ("Water.fx(1) - deep \nWater.fx(1) - 3 \n", log.Text());
  SetLuaCurrentSourceName("");
}

TEST_F(LuaMetaTextTest, RequireRunsStorageLibrariesOncePerExpansion) {
  m_Storage.Put("Lib.lua", "Count = (Count or 0) + 1\nfunction Lib() return 'L' end");
  m_Storage.Put("Bad.lua", "this is not lua");
  m_Storage.Put("LibXlua", "Count = 100");
  LogWatch log;
  EXPECT_EQ("L1", Expand("<lua>require('Lib'); require('Lib')</lua><lua>print(Lib(), Count)</lua>"));
  // The name is matched literally: "Lib.lua" never reaches "LibXlua".
  for (const std::string &p : m_Storage.m_Patterns) EXPECT_TRUE(p == "Lib\\.lua" || p == "Lib") << p;
  EXPECT_EQ("ok", Expand("<lua>require('Bad'); print('ok')</lua>"));
  EXPECT_TRUE(Contains(log.Text(), "Error LoadLuaLibraries in file 'Bad.lua' = 1 \n"));
  // A second expansion loads the library again.
  EXPECT_EQ("1", Expand("<lua>require('Lib'); print(Count)</lua>"));
  // Regular-expression characters in a name match nothing else.
  m_Storage.m_Patterns.clear();
  EXPECT_EQ("", Expand("<lua>require('.*')</lua>"));
  EXPECT_EQ((std::vector<std::string>{"\\.\\*\\.lua", "\\.\\*"}), m_Storage.m_Patterns);
}

TEST_F(LuaMetaTextTest, ScriptsCannotReachFilesOrProcesses) {
  std::string result = Expand(
      "<lua>print(type(os.execute), type(os.remove), type(os.rename), type(os.exit), type(os.tmpname), "
      "type(io), type(dofile), type(loadfile), type(package))</lua>");
  EXPECT_EQ("nilnilnilnilnilnilnilnilnil", result);
  EXPECT_EQ("numbernumberstring",
            Expand("<lua>print(type(os.time()), type(os.clock()), type(os.date('%Y')))</lua>"));
}

TEST_F(LuaMetaTextTest, EndlessBlocksAreStoppedAndLogged) {
  m_Storage.Put("Spin.lua", "while true do end");
  // A block that never ends, one that requires a library that never ends,
  // and one that recurses through pcall: each is stopped, the rest expands.
  const char *const cases[] = {
      "<lua>print('a'); while true do end</lua><lua>print('b')</lua>",
      "<lua>print('a'); require('Spin'); print('never')</lua><lua>print('b')</lua>",
      "<lua>print('a'); local function f() while true do pcall(f) end end; f()</lua><lua>print('b')</lua>",
  };
  for (const char *text : cases) {
    LogWatch log;
    EXPECT_EQ("ab", Expand(text)) << text;
    EXPECT_TRUE(Contains(log.Text(), "ran too long")) << text << "\n" << log.Text();
  }
}

// The effect scripts have the unit scripts' limits: a pattern that
// backtracks without end, a finaliser that never returns and endless string
// building each stop their block with a log line; the rest expands.
TEST_F(LuaMetaTextTest, RunawayBlocksAreStoppedByTheScriptsLimits) {
  const struct {
    const char *block;
    const char *logged;
  } cases[] = {
      {"string.find(string.rep('a', 100000), '.-.-.-.-.-.-b')", "ran too long"},
      {"setmetatable({}, {__gc = function() while true do end end}) collectgarbage()",
       "finalisers (__gc) are not allowed"},
      {"local s = 'x' while true do s = s .. s end", "not enough memory"},
  };
  // Small limits end each case soon; time enough that memory, not the
  // clock, stops the string building on a loaded machine.
  SetLuaLimits(2000000, 16u << 20, 600.0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.block);
    LogWatch log;
    EXPECT_EQ("ab", Expand(std::string("<lua>print('a') ") + c.block + "</lua><lua>print('b')</lua>"));
    EXPECT_TRUE(Contains(log.Text(), "Error CLuaMetaText::Update in block:")) << log.Text();
    EXPECT_TRUE(Contains(log.Text(), c.logged)) << log.Text();
  }
  SetLuaLimits(kLuaInstructionBudget, kLuaMemoryLimit, kLuaTimeBudgetSeconds);
}

// What the blocks hand the engine to keep (the printed text, the names of
// variables they read, the libraries they ask for) pays from the scripts'
// byte limit: past it the rest is refused, said once, and the text keeps
// what came before. Each case runs in a child whose address space may grow
// by a little more than the state's limit and a few times the engine's.
TEST_F(LuaMetaTextTest, WhatTheBlocksHandTheEngineIsBounded) {
  const size_t kMemory = 16u << 20;
  const struct {
    const char *what;
    const char *call;  // with `s` a text of 1 MB and `i` the count
  } cases[] = {
      {"printed text", "print(s)"},
      {"variable names", "local v = Variable[i .. s]"},
      {"libraries", "require(i .. s)"},
  };
  SetLuaLimits(2000000, kMemory, 600.0);
  // Libraries are looked for nowhere: only their names are kept.
  SetLuaLibraryStorage(nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text =
        std::string("<lua>print('a') local s = string.rep('x', 2^20) for i = 1, 120 do ") + c.call +
        " end</lua>";
    int status = 0;
    ASSERT_TRUE(RunInBoundedChild(
        kMemory + 3 * kLuaEngineByteLimit + (16u << 20),
        [&] {
          LogWatch log;
          const std::string result = Expand(text);
          const std::string logged = log.Text();
          // Out of memory: Lua's own allocation, or the library list's.
          if (Contains(logged, "not enough memory") || Contains(logged, "require failed")) return 42;
          if (result.compare(0, 1, "a") != 0 || result.size() > 1 + kLuaEngineByteLimit) return 1;
          size_t said = 0;
          for (size_t at = logged.find(" bytes for the scripts"); at != std::string::npos;
               at = logged.find(" bytes for the scripts", at + 1))
            ++said;
          return said == 1 ? 0 : 2;
        },
        status));
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    const int exitCode = WEXITSTATUS(status);
    EXPECT_EQ(exitCode, 0) << (exitCode == 42  ? "the child ran out of memory"
                               : exitCode == 1 ? "the text is not the output before the refusal"
                               : exitCode == 2 ? "the refusal was not said once"
                                               : "the child failed");
  }
  SetLuaLimits(kLuaInstructionBudget, kLuaMemoryLimit, kLuaTimeBudgetSeconds);
}

TEST_F(LuaMetaTextTest, BinaryChunksAreRefused) {
  // Bytecode from a plain Lua state, handed to the block as a global.
  lua_State *other = luaL_newstate();
  ASSERT_NE(nullptr, other);
  ASSERT_EQ(0, luaL_loadstring(other, "print('from bytecode')"));
  std::string bytecode;
  lua_dump(
      other,
      [](lua_State *, const void *p, size_t size, void *ud) {
        static_cast<std::string *>(ud)->append(static_cast<const char *>(p), size);
        return 0;
      },
      &bytecode);
  lua_close(other);
  ASSERT_EQ('\x1b', bytecode[0]);

  m_Storage.Put("Bin.lua", bytecode);
  LogWatch log;
  EXPECT_EQ("", Expand("<lua>require('Bin')</lua>"));
  EXPECT_TRUE(Contains(log.Text(), "Error LoadLuaLibraries in file 'Bin.lua' = 1 \n")) << log.Text();

  // The same bytes as a block, and through load(): refused, not run.
  LogWatch log2;
  EXPECT_EQ("", Expand("<lua>" + bytecode + "</lua>"));
  EXPECT_TRUE(Contains(log2.Text(), "Error CLuaMetaText::Update in block:")) << log2.Text();
  EXPECT_EQ("nilnilnil",
            Expand("<lua>print(type(string.dump), type(loadstring), type(load('\\27Lua', 'x', 'b')))</lua>"));
  EXPECT_EQ("7", Expand("<lua>print(load('return 7')())</lua>"));
}

TEST_F(LuaMetaTextTest, TextWithoutBlocksNeedsNoState) {
  CLuaMetaText text;
  std::string source = "<Effect/>";
  text.SetSourceText(source.data(), source.size());
  text.SetText();
  EXPECT_FALSE(text.HasLuaBlocks());
  EXPECT_EQ(1u, text.GetLiteralPartCount());
  text.Update(nullptr);
  EXPECT_EQ(source, text.GetResultText());
  text.ClearResult();
  EXPECT_FALSE(text.IsUpToDate());
  EXPECT_EQ("", text.GetResultText());
}

}  // namespace
