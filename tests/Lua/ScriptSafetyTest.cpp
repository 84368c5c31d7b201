// What the unit scripts cannot do: run programs, touch files, load binary
// chunks or libraries by pattern, or loop the frame away.
#include <gtest/gtest.h>

#include <string>

#include "Engine/Units/LuaUtils.h"
#include "Engine/Utils/Storage.h"
#include "ListedMemoryStorage.h"

namespace {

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
  std::string Run(const std::string &code) {
    std::string error;
    if (LuaRunText(L, code.data(), code.size(), "=test") != LUA_OK) error = LuaErrorText(L, -1);
    lua_settop(L, 0);
    return error;
  }
  lua_State *L = nullptr;
  ListedMemoryStorage m_Files;
};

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
  };
  for (const auto &c : cases) {
    std::string error = Run(c.code);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.code << ": " << error;
  }
  EXPECT_EQ(Run("t = os.time() c = os.clock() s = string.format('%d', 5) r = math.random(1, 3)"), "");
}

TEST_F(ScriptSafety, RequireRunsAPlainLibraryOnce) {
  m_Files.Put("Helpers.lua", "loads = (loads or 0) + 1 return {answer = 42}");
  ASSERT_EQ(Run("a = require('Helpers') b = require('Helpers') answer = a.answer same = a == b"), "");
  lua_getglobal(L, "loads");
  EXPECT_EQ(lua_tonumber(L, -1), 1.0);
  lua_getglobal(L, "answer");
  EXPECT_EQ(lua_tonumber(L, -1), 42.0);
  lua_settop(L, 0);
}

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
  EXPECT_EQ(Run("x = 1"), "") << "the next call has a new budget";
}

}  // namespace
