// The unit controller: start-up with the real UnitUtil.lua and a test
// script, the handlers run in coroutines, the error listing, a failed start
// that cleans up, and a frame step whose failures are logged once.
#include <gtest/gtest.h>

#include "Engine/Units/LuaUtils.h"
#include "Engine/Units/lua_Proxy.h"
#include "LogMark.h"
#include "UnitScriptsSupport.h"

namespace {

// The Init handler logs "100%" to show that the text reaches the log unchanged. Each Update runs
// Render once, so three updates give frames == 3, and one OnCameraChanged gives cameras == 1.
TEST_F(UnitScripts, StartsAndRunsTheProxyHandlersEveryFrame) {
  LogMark mark;
  ASSERT_TRUE(
      Start("frames = 0\n"
            "function lua_Proxy:Init() _ToLog('init 100%') started = true end\n"
            "function lua_Proxy:Render() frames = frames + 1 end\n"
            "function lua_Proxy:CameraChanged() cameras = (cameras or 0) + 1 end\n"));
  EXPECT_TRUE(m_pController->IsInitialised());
  EXPECT_TRUE(Bool("started"));
  EXPECT_NE(mark.Text().find("init 100%\n"), std::string::npos) << "a percent sign is written as it is";
  for (int i = 0; i < 3; ++i) m_pController->Update();
  EXPECT_EQ(Number("frames"), 3.0);
  m_pController->OnCameraChanged();
  EXPECT_EQ(Number("cameras"), 1.0);
  // Finished handlers leave no coroutine behind.
  lua_State *L = m_pController->GetLuaState();
  lua_getglobal(L, "Proxy_Coroutine");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
  EXPECT_EQ(lua_gettop(L), 0);
}

// Starts with the shipped Units.lua, surface generation turned off. After one value change and one
// frame, the log must hold the start line and no "LUA:" lines, and the script's UnitSurface global
// must name the walk plane.
TEST_F(UnitScripts, TheShippedScriptsStart) {
  m_pController->AddScene("UnitScene", m_pScene.get());
  m_pController->DisableSurface();
  LogMark mark;
  ASSERT_TRUE(m_pController->Init(m_pScene.get(), &m_Tuning, "Units.lua", "UnitSurface.bin"));
  m_pController->OnValueChanged("");
  m_pController->Update();
  EXPECT_NE(mark.Text().find("Units.lua: proxy started\n"), std::string::npos) << mark.Text();
  EXPECT_EQ(mark.Count("LUA:"), 0u) << mark.Text();
  EXPECT_EQ(Text("UnitSurface"), "Unit_walk01");
}

TEST_F(UnitScripts, AScriptErrorListsTheLinesAroundItAndStopsTheStart) {
  std::string script;
  for (int line = 1; line <= 20; ++line)
    script += line == 10 ? "local x = nil + 1\r\n" : "-- line " + std::to_string(line) + "\r\n";
  LogMark mark;
  EXPECT_FALSE(Start(script));
  EXPECT_FALSE(m_pController->IsInitialised());
  // A failed start also releases its Lua state, so GetLuaState gives null afterwards.
  EXPECT_EQ(m_pController->GetLuaState(), nullptr) << "a failed start keeps nothing it built";
  const std::string log = mark.Text();
  EXPECT_NE(log.find("[Test.lua] Test.lua:10: attempt to perform arithmetic on a nil value\n"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("8: -- line 8\n9: -- line 9\n10: local x = nil + 1 <<<---10: attempt to perform arithmetic "
               "on a nil value\n11: -- line 11\n12: -- line 12\n"),
      std::string::npos)
      << log;
  // Update on a controller that never started must return without effect.
  m_pController->Update();  // does nothing
}

TEST(UnitControllerListing, TheLastLineAndTheFirstLines) {
  const struct {
    const char *source;
    const char *error;
    const char *listing;
  } cases[] = {
      {"a\nb\nc", "Units.lua:3: boom", "1: a\n2: b\n3: c <<<---3: boom\n4: \n5: \n"},
      {"a\nb\nc", "Units.lua:1: boom", "1: a <<<---1: boom\n2: b\n3: c\n"},
      {"a\nb", "no line number here", ""},
      {"a\nb", "Units.lua:2: one\nline two", ""},
  };
  for (const auto &c : cases) {
    LogMark mark;
    UnitController::PrintLuaError("Units.lua", c.source, c.error);
    // The expected log is "[Units.lua] ", the error, a newline, and then the listing.
    EXPECT_EQ(mark.Text(), std::string("[Units.lua] ") + c.error + "\n" + c.listing) << c.error;
  }
}

// A script file that cannot be opened makes Init fail with a logged message. Update and
// OnValueChanged must then still be callable without effect.
TEST_F(UnitScripts, MissingScriptsLeaveTheControllerUninitialised) {
  LogMark mark;
  m_pController->DisableSurface();
  EXPECT_FALSE(m_pController->Init(m_pScene.get(), &m_Tuning, "Missing.lua", "UnitSurface.bin"));
  EXPECT_NE(mark.Text().find("Error at UnitController::RunLuaFiles failed to open file 'Missing.lua'\n"),
            std::string::npos);
  EXPECT_FALSE(m_pController->IsInitialised());
  m_pController->Update();
  m_pController->OnValueChanged("x");
}

// An error raised in the Init handler fails the whole start and is logged with the "LUA: " prefix,
// the chunk name and the line.
TEST_F(UnitScripts, AFailingInitHandlerStopsTheStart) {
  LogMark mark;
  EXPECT_FALSE(Start("function lua_Proxy:Init() error('no scene today') end\n"));
  EXPECT_NE(mark.Text().find("LUA: Test.lua:1: no scene today\n"), std::string::npos) << mark.Text();
  EXPECT_FALSE(m_pController->IsInitialised());
}

// A Render that raises an error on every frame is logged only once over ten frames. The two blocks
// below repeat this for a missing handler and for a handler that is not a function.
TEST_F(UnitScripts, RenderFailuresAreLoggedOnceNotEveryFrame) {
  ASSERT_TRUE(
      Start("function lua_Proxy:Init() end\n"
            "function lua_Proxy:Render() error('broken frame') end\n"));
  LogMark mark;
  for (int i = 0; i < 10; ++i) m_pController->Update();
  EXPECT_EQ(mark.Count("Proxy:Render() failed : Test.lua:2: broken frame\n"), 1u) << mark.Text();
  // Without a Render handler at all: one line.
  ASSERT_EQ(Run("lua_Proxy.Render = nil"), "");
  LogMark missing;
  for (int i = 0; i < 10; ++i) m_pController->Update();
  EXPECT_EQ(missing.Count("LUA: Proxy:Render is not defined.\n"), 1u) << missing.Text();
  EXPECT_EQ(missing.Text().find("ERROR stack size is changing."), std::string::npos);
  // A handler that is no function: one line as well.
  ASSERT_EQ(Run("lua_Proxy.Render = 5"), "");
  LogMark wrong;
  // A number in Render's place fails inside coroutine.create's argument check, and that message is
  // logged once.
  for (int i = 0; i < 10; ++i) m_pController->Update();
  EXPECT_EQ(wrong.Count("LUA: bad argument #1 to 'create' (function expected, got number)\n"), 1u)
      << wrong.Text();
}

// Render yields, so after one Update its coroutine stays suspended in Proxy_Coroutine. Resuming it
// lets Render return, and the global is then cleared.
TEST_F(UnitScripts, AYieldingHandlerKeepsItsCoroutineUntilItEnds) {
  ASSERT_TRUE(
      Start("function lua_Proxy:Init() end\n"
            "function lua_Proxy:Render() coroutine.yield() end\n"));
  m_pController->Update();
  lua_State *L = m_pController->GetLuaState();
  lua_getglobal(L, "Proxy_Coroutine");
  EXPECT_TRUE(lua_isthread(L, -1)) << "a suspended coroutine stays in its global";
  lua_pop(L, 1);
  std::string error;
  EXPECT_EQ(ResumeLuaCoroutine(L, "Proxy_Coroutine", &error), ELuaRun::Ok);
  lua_getglobal(L, "Proxy_Coroutine");
  EXPECT_TRUE(lua_isnil(L, -1)) << "an ended coroutine is dropped";
  lua_pop(L, 1);
}

}  // namespace
