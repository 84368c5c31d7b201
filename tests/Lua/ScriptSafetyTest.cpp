// What the unit scripts cannot do: run programs, touch files, load binary
// chunks or libraries by pattern, or loop the frame away.
#include <gtest/gtest.h>

#include <string>

#include "Engine/Units/LuaUtils.h"
#include "Engine/Utils/Storage.h"
#include "ListedMemoryStorage.h"

namespace {

// Fixture giving each test a fresh state from InitLuaState, with an in-memory file list added to
// the main storage so that require can find files the test puts there; TearDown closes the state
// first and then removes the storage, the reverse of SetUp.
class ScriptSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    L = InitLuaState();
    ASSERT_NE(L, nullptr);
    GetMainStorage()->AddStorage(&m_Files, true);
  }
  void TearDown() override {
    lua_close(L);
    GetMainStorage()->RemoveStorage(&m_Files);
  }
  // Returns "" when the chunk runs and the error text when it fails. Emptying the stack afterwards
  // keeps results and error objects from one call off the stack of the next.
  std::string Run(const std::string &code) {
    std::string error;
    // The "=" prefix on the chunk name makes Lua print "test" as it stands in messages, instead of
    // quoting it as a source string.
    if (LuaRunText(L, code.data(), code.size(), "=test") != LUA_OK) error = LuaErrorText(L, -1);
    lua_settop(L, 0);
    return error;
  }
  lua_State *L = nullptr;
  ListedMemoryStorage m_Files;
};

// All cases share one state and run in order. Each expects a substring of the error, so the chunk
// name and line prefix need not match, and an unexpected success gives an empty error that the
// check rejects.
TEST_F(ScriptSafety, DangerousCallsAreRefusedWithAMessage) {
  const struct {
    const char *code;
    const char *message;
  } cases[] = {
      {"os.execute('touch /tmp/frostmere-owned')", "attempt to call field 'execute'"},
      {"io.popen('ls')", "attempt to index global 'io'"},
      {"os.remove('x')", "attempt to call field 'remove'"},
      {"os.exit(1)", "attempt to call field 'exit'"},
      {"package.loadlib('libc.so.6', 'system')", "attempt to index global 'package'"},
      {"dofile('/etc/passwd')", "attempt to call global 'dofile'"},
      {"require('Unit.*')", "is not a plain library name"},
      {"require('../etc/passwd')", "is not a plain library name"},
      {"require('[a-z]+')", "is not a plain library name"},
      {"require('Missing')", "no library 'Missing.lua'"},
      {"load(string.dump(print))", "attempt to call field 'dump'"},
      {"assert(load('\\27Lua'))", "attempt to load a binary chunk"},
      {"io.open('/etc/passwd')", "attempt to index global 'io'"},
      {"require 'os'", "no library 'os.lua'"},
      {"require 'io'", "no library 'io.lua'"},
      {"setmetatable({}, {__gc = print})", "finalisers (__gc) are not allowed"},
  };
  // On failure the output shows the offending code next to what came back, which is "" if the call
  // ran.
  for (const auto &c : cases) {
    std::string error = Run(c.code);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.code << ": " << error;
  }
  // The parts of os, string and math that stay available still work: os.time, os.clock,
  // string.format and math.random all run without error here.
  EXPECT_EQ(Run("t = os.time() c = os.clock() s = string.format('%d', 5) r = math.random(1, 3)"), "");
}

// Helpers.lua counts its own runs in the global loads. The second require must return the cached
// table without running the file again, so loads stays 1 and a == b.
TEST_F(ScriptSafety, RequireRunsAPlainLibraryOnce) {
  m_Files.Put("Helpers.lua", "loads = (loads or 0) + 1 return {answer = 42}");
  ASSERT_EQ(Run("a = require('Helpers') b = require('Helpers') answer = a.answer same = a == b"), "");
  // loads equal to 1 proves the file body ran exactly once for the two requires.
  lua_getglobal(L, "loads");
  EXPECT_EQ(lua_tonumber(L, -1), 1.0);
  lua_getglobal(L, "answer");
  EXPECT_EQ(lua_tonumber(L, -1), 42.0);
  // Drops the two globals pushed above so the stack is empty before TearDown.
  lua_settop(L, 0);
}

// In the second chunk the outer loop keeps calling pcall forever. The run can only end with the
// budget message if that error gets past the inner pcall.
TEST_F(ScriptSafety, AnEndlessScriptIsStoppedEvenThroughPcall) {
  EXPECT_NE(Run("while true do end").find("script ran too long"), std::string::npos);
  EXPECT_NE(Run("while true do pcall(function() while true do end end) end").find("script ran too long"),
            std::string::npos);
  // In a coroutine run by the engine as well.
  ASSERT_EQ(Run("function Spin() while true do end end"), "");
  lua_getglobal(L, "Spin");
  std::string error;
  EXPECT_EQ(RunLuaCoroutine(L, "Spin_coroutine", 0, &error), ELuaRun::Raised);
  EXPECT_NE(error.find("script ran too long"), std::string::npos) << error;
  // A short chunk right after a stopped one succeeds, so the budget that stopped the loops does
  // not carry over to later calls.
  EXPECT_EQ(Run("x = 1"), "") << "the next call has a new budget";
}

// The bounded string.find, match, gmatch and gsub give what the runtime's
// own give, errors included.
TEST_F(ScriptSafety, PatternFunctionsAgreeWithTheRuntime) {
  // Reference state with the full standard libraries. Every expression below must give the same
  // text in both states.
  lua_State *stock = luaL_newstate();
  ASSERT_NE(stock, nullptr);
  luaL_openlibs(stock);
  const char *expressions[] = {
      "string.find('hello world', 'o w')",
      "string.find('hello', 'l+')",
      "string.find('hello', 'l', -2)",
      "string.find('hello', 'xyz', 10)",
      "string.find('a.b', '.', 1, true)",
      "string.find('a+b', '+', 1, true)",
      "string.find('abc', '', 4)",
      "string.find('THE (quick) fox', '%((%a+)%)')",
      "string.find('THE (quick) fox', '%f[%a]%a+', 5)",
      "string.match('key = value', '(%w+)%s*=%s*(%w+)')",
      "string.match('  trim me  ', '^%s*(.-)%s*$')",
      "string.match('[[x]] y', '%b[]')",
      "string.match('hello', '()ll()')",
      "string.match('abcabc', '(abc)%1')",
      "string.match('2024-12-14', '(%d+)-(%d+)-(%d+)')",
      "string.match('x = [a-z]', '[%a%-]+')",
      "string.match('a]b', '[]]')",
      "string.match('a^b', '[%^]')",
      "string.match('A1 b2', '%u%d')",
      "string.match('\\0x', '%z')",
      "string.match('end$', 'd%$')",
      "string.match('ab', 'a$b')",
      "string.match('aaa', 'a-')",
      "string.match('aaab', 'a-b')",
      "string.match('xaaay', 'a*y')",
      "string.match('hello', '^(h)(e)(l)(l)(o)$')",
      "string.gsub('hello world', '(%w+)', '<%1>')",
      "string.gsub('abc', '', '-')",
      "string.gsub('hello', 'l', {l = 'L'})",
      "string.gsub('$name and $other', '%$(%w+)', function(n) if n == 'name' then return n:upper() end end)",
      "string.gsub('aaa', '^a', 'b')",
      "string.gsub('abc', '%w', '%0%0', 2)",
      "string.gsub('100%', '%%', ' percent')",
      "string.gsub('hello world', 'o', '0', -1)",
      "select(2, pcall(string.gsub, 'a', 'a', '%2'))",
      "select(2, pcall(string.gsub, 'a', 'a', '%x'))",
      "select(2, pcall(string.gsub, 'a', 'a', true))",
      "select(2, pcall(string.gsub, 'a', 'a', function() return {} end))",
      "select(2, pcall(string.find, 'a', '%'))",
      "select(2, pcall(string.find, 'a', '[a'))",
      "select(2, pcall(string.find, 'a', '(()'))",
      "select(2, pcall(string.find, 'a', 'a)'))",
      "select(2, pcall(string.find, 'a', '%1'))",
      "select(2, pcall(string.find, 'a', '%f'))",
      "select(2, pcall(string.find, 'a', '%b'))",
      "select(2, pcall(string.match, 'a', string.rep('(', 33) .. 'a' .. string.rep(')', 33)))",
      "select(2, pcall(string.match, string.rep('a', 300), string.rep('a?', 300)))",
      "(function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end "
      "return table.concat(t, ';') end)()",
      "(function() local t = {} for w in string.gmatch('one two  three', '%a*') do t[#t + 1] = '<' .. w .. '>' end "
      "return table.concat(t) end)()",
      "(function() local t = {} for p in string.gmatch('abc', '()') do t[#t + 1] = p end return table.concat(t, ',') "
      "end)()",
      "('x y'):gsub('%s', '_')",
  };
  // Packs every return value, nils included, and writes each one as type:value joined by " | ".
  // For example string.find('hello', 'l+') gives "number:3 | number:4". A load or run failure
  // gives "error: " followed by the message, so error texts are compared too.
  auto evaluate = [](lua_State *L, const std::string &expression) {
    const std::string code = "local r = table.pack(" + expression +
                             ") local t = {} for i = 1, r.n do t[i] = type(r[i]) .. ':' .. tostring(r[i]) end "
                             "return table.concat(t, ' | ')";
    std::string result;
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
      result = "error: ";
    // lua_tostring gives null when the top is neither a string nor a number; "?" stands in for it
    // then.
    result += lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_settop(L, 0);
    return result;
  };
  // evaluate calls luaL_loadbuffer and lua_pcall directly, so the budget is opened and closed
  // around the sandboxed run here. The stock state runs without one.
  for (const char *expression : expressions) {
    LuaBeginBudget();
    const std::string ours = evaluate(L, expression);
    LuaEndBudget();
    EXPECT_EQ(ours, evaluate(stock, expression)) << expression;
  }
  lua_close(stock);
}

}  // namespace
