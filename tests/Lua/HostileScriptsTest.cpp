// A damaged or hostile unit script: huge error texts, endless finalisers,
// patterns that backtrack without end, endless allocation, deeply nested
// object-name patterns and file names outside the scripts. Each is logged
// with the script's name and the scene goes on without the script.
#include <gtest/gtest.h>

#include <string>

#include "Engine/Units/LuaUtils.h"
#include "LogMark.h"
#include "UnitScriptsSupport.h"

namespace {

// Smaller limits than the program's, so that a runaway script ends soon.
class HostileScripts : public UnitScripts {
 protected:
  static constexpr long kInstructions = 2000000;
  static constexpr size_t kMemory = 16u << 20;
  void SetUp() override {
    SetLuaLimits(kInstructions, kMemory, 1.0);
    UnitScripts::SetUp();
  }
  void TearDown() override {
    UnitScripts::TearDown();
    SetLuaLimits(kLuaInstructionBudget, kLuaMemoryLimit, kLuaTimeBudgetSeconds);
  }
};

TEST_F(HostileScripts, AHugeErrorTextIsLoggedCutAndTheScriptIsSkipped) {
  LogMark mark;
  EXPECT_FALSE(Start("local x = 1\nerror(string.rep('x', 100000) .. ':7:' .. string.rep('y', 100000))\n"));
  EXPECT_FALSE(m_pController->IsInitialised());
  const std::string log = mark.Text();
  const std::string head = "[Test.lua] Test.lua:2: " + std::string(100, 'x');
  const size_t at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log.substr(0, 400);
  const size_t end = log.find('\n', at);
  EXPECT_LT(end - at, 2200u) << "the error line is cut";
  EXPECT_NE(log.substr(at, end - at).find("more characters]"), std::string::npos);
  // The listing marks the last ":<digits>:" line, cut the same way.
  EXPECT_NE(log.find("7:  <<<---2: xxxx"), std::string::npos) << log.substr(0, 400);
  EXPECT_LT(log.size(), 8000u);
}

TEST_F(HostileScripts, RunawayScriptsAreStoppedWithTheirScriptNamed) {
  const struct {
    const char *what;
    const char *script;
    const char *logged;
    // Wall-clock budget; the memory case gets time enough on a loaded machine
    // for its limit, not the clock, to stop it.
    double seconds = 1.0;
  } cases[] = {
      {"endless finaliser", "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()",
       "[Test.lua] Test.lua:1: finalisers (__gc) are not allowed"},
      {"backtracking find", "string.find(string.rep('a', 100000), '.-.-.-.-.-.-b')",
       "[Test.lua] Test.lua:1: script ran too long"},
      {"backtracking match through pcall",
       "pcall(string.match, string.rep('a', 100000), 'a?a?a?a?a?a?a?a?b')",
       "[Test.lua] Test.lua:1: script ran too long"},
      {"backtracking gsub", "local s = ('ab'):rep(20000) .. 'c'\nlocal r = s:gsub('[ab]*[ab]*[ab]*d', '')",
       "[Test.lua] Test.lua:2: script ran too long"},
      {"backtracking gmatch", "for w in string.gmatch(string.rep('a', 50000), 'a*a*a*a*b') do end",
       "[Test.lua] Test.lua:1: script ran too long"},
      {"endless loop", "while true do end", "[Test.lua] Test.lua:1: script ran too long"},
      {"endless allocation", "local t, s = {}, ('x'):rep(1000) for i = 1, 1e9 do t[i] = s .. i end",
       "[Test.lua] not enough memory", 600.0},
      // Library calls whose work the instruction count does not see: time ends them.
      {"endless collection",
       "local t = {} for i = 1, 1e5 do t[i] = {} end\nwhile true do collectgarbage() end",
       "[Test.lua] Test.lua:2: script ran too long"},
      {"endless shifting",
       "local t = {} for i = 1, 3e5 do t[i] = i end\nwhile true do table.insert(t, 1, 0) table.remove(t, 1) "
       "end",
       "[Test.lua] Test.lua:2: script ran too long"},
      {"endless empty repeats", "while true do string.rep('', 2e9) end",
       "[Test.lua] Test.lua:1: script ran too long"},
      {"endless recursion", "local function f(n) return 1 + f(n + 1) end\nf(1)",
       "[Test.lua] Test.lua:1: script calls nest too deep"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SetLuaLimits(kInstructions, kMemory, c.seconds);
    m_pController = std::make_unique<UnitController>();
    LogMark mark;
    EXPECT_FALSE(Start(c.script));
    EXPECT_FALSE(m_pController->IsInitialised());
    EXPECT_EQ(mark.Count(c.logged), 1u) << mark.Text().substr(0, 2000);
  }
}

// Recursion a script may well use runs; the depth limit stops only what
// nests thousands of calls deep.
TEST_F(HostileScripts, BoundedRecursionRunsToItsEnd) {
  ASSERT_TRUE(Start("local function f(n) if n == 0 then return 0 end return 1 + f(n - 1) end\n"
                    "depth = f(4000)\n"
                    "function lua_Proxy:Init() end\n"));
  EXPECT_EQ(Number("depth"), 4000.0);
}

TEST_F(HostileScripts, AFrameThatRunsAwayStopsTheScriptsForGood) {
  ASSERT_TRUE(Start(
      "frames = 0\n"
      "function lua_Proxy:Init() end\n"
      "function lua_Proxy:Render() frames = frames + 1 if frames == 2 then while true do end end end\n"));
  LogMark mark;
  for (int i = 0; i < 5; ++i) m_pController->Update();
  EXPECT_EQ(mark.Count("Proxy:Render() failed : Test.lua:3: script ran too long"), 1u) << mark.Text();
  EXPECT_EQ(
      mark.Count("Error: the scripts of Test.lua ran past their time or memory budget and are stopped\n"), 1u)
      << mark.Text();
  EXPECT_FALSE(m_pController->IsInitialised());
  EXPECT_EQ(Number("frames"), 2.0) << "no frame ran the script after it was stopped";
}

TEST_F(HostileScripts, ObjectNamePatternsOfAnyDepthAreMatchedWithoutRecursion) {
  LogMark mark;
  ASSERT_TRUE(
      Start("function lua_Proxy:Init()\n"
            "  local deep = string.rep('(', 30000) .. 'Fir0[1]' .. string.rep(')', 30000)\n"
            "  found = self:GetScene():FillTableWithObjectNames({}, deep)\n"
            "  slow = self:GetScene():FillTableWithObjectNames({}, "
            "'(((((((((((((((.*)*)*)*)*)*)*)*)*)*)*)*)*)*)*)*x')\n"
            "end\n"));
  EXPECT_EQ(Number("found"), 1.0) << mark.Text();
  EXPECT_EQ(Number("slow"), 0.0);
}

TEST_F(HostileScripts, FilesOutsideTheScriptsAreNotRun) {
  m_Files.Put("Helper.lua", "helped = true");
  LogMark mark;
  ASSERT_TRUE(
      Start("dofileFromStorage('../../../../../../../../etc/passwd')\n"
            "dofileFromStorage('/etc/passwd')\n"
            "dofileFromStorage('Helper.lua')\n"
            "function lua_Proxy:Init() end\n"));
  EXPECT_EQ(mark.Count("is not a plain script name"), 2u) << mark.Text();
  EXPECT_EQ(mark.Text().find("root:"), std::string::npos);
  EXPECT_TRUE(Bool("helped"));
}

}  // namespace
