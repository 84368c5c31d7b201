// The unit scripts in the scene application: started as the loading step
// "Init units" with the shipped scripts, stepped every frame after the
// camera tour, told of tuning changes; not started without people.
#include <gtest/gtest.h>
#include <lua.hpp>

#include "AppTestSupport.h"
#include "Engine/Units/UnitController.h"
#include "TestSupport.h"

namespace {

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";

int RunApp(const std::function<int(CAppUnderTest &)> &afterCreate, int showPeople) {
  CAppUnderTest app(kOneShot);
  app.m_iShowPeople = showPeople;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  int rc = afterCreate(app);
  if (rc != 0) return rc;
  if (app.Run() != 0) return 12;
  app.DestroyWindowAndDevice();
  return 0;
}

double LuaNumber(lua_State *L, const char *name) {
  lua_getglobal(L, name);
  double value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return value;
}

TEST(AppUnits, TheScriptsStartWithTheSceneAndFollowTuningChanges) {
  std::string dir = MakeTestDir("units");
  int rc = RunInChild(dir, [] {
    return RunApp(
        [](CAppUnderTest &app) {
          UnitController *units = app.GetUnitController();
          if (!units || !units->IsInitialised()) return 30;
          lua_State *L = units->GetLuaState();
          lua_getglobal(L, "Scene");
          const bool hasScene = !lua_isnil(L, -1);
          lua_pop(L, 1);
          if (!hasScene) return 31;
          app.m_TuningControl.GetValueRef("LuaVariables.Units.ToysSpeed") = 2.0f;
          float value = 2.0f;
          app.OnValueChanged("LuaVariables.Units.ToysSpeed", value);
          if (LuaNumber(L, "ToysSpeed") != 2.0) return 32;
          return 0;
        },
        1);
  });
  ASSERT_EQ(rc, 0);
  const std::string log = ReadAppLog();
  EXPECT_TRUE(LinesInOrder(
      log, {"Init fog", "Init units", "Units.lua: proxy started", "Init sounds", "Scene loaded",
            "Frame step: camera tour", "Frame step: units", "Frame step: scene transforms and camera",
            "Lua proxy deleted.", "Unit controller deleted."}));
  EXPECT_EQ(log.find("LUA:"), std::string::npos) << "the shipped scripts run without errors";
}

TEST(AppUnits, WithoutPeopleNoScriptsRun) {
  std::string dir = MakeTestDir("units-off");
  int rc = RunInChild(
      dir, [] { return RunApp([](CAppUnderTest &app) { return app.GetUnitController() ? 40 : 0; }, 0); });
  ASSERT_EQ(rc, 0);
  const std::string log = ReadAppLog();
  EXPECT_EQ(log.find("Init units"), std::string::npos);
  EXPECT_EQ(log.find("Frame step: units"), std::string::npos);
}

}  // namespace
