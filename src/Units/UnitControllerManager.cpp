// The unit side of the controller: the unit manager behind the global
// "Manager". The controller is its one owner; the script's handle only
// refers to it and is cut loose before the manager goes.
#include "Engine/Units/LuaProxyClass.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/UnitController.h"
#include "Engine/Units/UnitManager.h"
#include "UnitLuaBinding.h"

bool UnitController::CreateUnitManager() {
  lua_State *L = m_pState;
  UnitLua::Register(L);
  m_pManager = LuaProxyClass<UnitManager>::CreateFromEngine(L);
  if (!m_pManager) return false;
  LuaProxyClass<UnitManager>::Adopt(m_pManager);
  lua_pushvalue(L, -1);
  lua_setglobal(L, "Manager");
  m_iManagerReference = luaL_ref(L, LUA_REGISTRYINDEX);
  m_pManager->SetScene(m_pUnitScene);
  // The surface is handed over once its net is built.
  m_pManager->SetSurface(nullptr);
  return true;
}

void UnitController::UpdateUnitManager() {
  if (m_pManager) m_pManager->Update(m_pState);
}

void UnitController::DestroyUnitManager() {
  if (m_pManager && m_pState) {
    // Detaching first: a later script call through "Manager" or a copy of it
    // is a Lua error, and the collector never frees the manager.
    LuaProxyClass<UnitManager>::Destroy(m_pState, m_pManager);
  }
  if (m_pState && m_iManagerReference != LUA_NOREF)
    luaL_unref(m_pState, LUA_REGISTRYINDEX, m_iManagerReference);
  m_iManagerReference = LUA_NOREF;
  m_pManager = nullptr;
}
