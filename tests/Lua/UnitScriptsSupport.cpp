/*
 * Fixture for the controller tests, which work in a scene loaded from "Frostmere.SSS" with Lua
 * files served from an in-memory list placed in the main storage. Start writes the test script as
 * "Test.lua" and initialises the controller with surface generation turned off. The other helpers
 * run chunks in, or read globals from, the controller's state. TearDown destroys the controller
 * before the scene it was given, and only then removes the file list.
 */
#include "UnitScriptsSupport.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Units/LuaUtils.h"
#include "Engine/Utils/Storage.h"

void UnitScripts::SetUp() {
  GetMainStorage()->AddStorage(&m_Files, true);
  m_pScene = std::make_unique<Scene>();
  ASSERT_TRUE(m_pScene->Load("Frostmere.SSS"));
  m_pScene->GetRoot()->UpdateTransforms();
  m_pController = std::make_unique<UnitController>();
}

void UnitScripts::TearDown() {
  m_pController.reset();
  m_pScene.reset();
  GetMainStorage()->RemoveStorage(&m_Files);
}

bool UnitScripts::Start(const std::string &script) {
  m_Files.Put("Test.lua", script);
  m_pController->AddScene("UnitScene", m_pScene.get());
  m_pController->DisableSurface();
  return m_pController->Init(m_pScene.get(), &m_Tuning, "Test.lua", "UnitSurface.bin");
}

// Puts the stack back to its depth on entry, so a chunk's results or error object never stay
// behind. Tests that expect lua_gettop == 0 rely on this.
std::string UnitScripts::Run(const std::string &code) {
  lua_State *L = m_pController->GetLuaState();
  if (!L) return "no state";
  std::string error;
  const int depth = lua_gettop(L);
  if (LuaRunText(L, code.data(), code.size(), "=test") != LUA_OK) error = LuaErrorText(L, -1);
  lua_settop(L, depth);
  return error;
}

// lua_tonumber gives 0 for a missing or non-numeric global, so absent counters read as 0.
double UnitScripts::Number(const char *global) {
  lua_State *L = m_pController->GetLuaState();
  lua_getglobal(L, global);
  double value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return value;
}

// Numbers come back converted to text; any other type gives "(not a text)".
std::string UnitScripts::Text(const char *global) {
  lua_State *L = m_pController->GetLuaState();
  lua_getglobal(L, global);
  const char *text = lua_tostring(L, -1);
  std::string value = text ? text : "(not a text)";
  lua_pop(L, 1);
  return value;
}

bool UnitScripts::Bool(const char *global) {
  lua_State *L = m_pController->GetLuaState();
  lua_getglobal(L, global);
  bool value = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return value;
}
