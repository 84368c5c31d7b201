#pragma once
// The scripts' gateway to the application ("lua_Proxy", the global "Proxy"):
// scene wrappers, a clock, tuning values and their Lua mirrors, messages;
// and the engine's calls of the scripts' "Init", "Render" and
// "CameraChanged" handlers.
#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

#include "Engine/Units/LuaProxyClass.h"
#include "Engine/Units/LuaUtils.h"
#include "Engine/Utils/Timer.h"

class Scene;
class TuningControl;
class lua_Scene;

// One tuning value mirrored into a Lua global, with an optional callback.
class LuaCtrlValue {
 public:
  LuaCtrlValue(const std::string &globalName, const std::string &tuningKey, const std::string &callbackName,
               bool hasCallback, TuningControl *control);
  void Update(lua_State *L);
  const std::string &GetGlobalName() const { return m_sGlobalName; }
  const std::string &GetTuningKey() const { return m_sTuningKey; }

 private:
  std::string m_sGlobalName;
  std::string m_sTuningKey;
  std::string m_sCallbackName;
  bool m_bHasCallback;
  TuningControl *m_pControl;
  CLuaRepeatedErrors m_Errors;
};

class lua_Proxy {
 public:
  class IMessageListener {
   public:
    virtual void OnLuaMessage(const std::string &message) = 0;

   protected:
    ~IMessageListener() = default;
  };

  static const char className[];
  static const LuaProxyClass<lua_Proxy>::TMethod methods[];
  static const size_t kMaxChangedValues = 100;

  explicit lua_Proxy(lua_State *L);
  lua_Proxy(const lua_Proxy &) = delete;
  lua_Proxy &operator=(const lua_Proxy &) = delete;
  ~lua_Proxy();

  void SetMainScene(Scene *scene) { m_pMainScene = scene; }
  void SetTuningControl(TuningControl *control) { m_pControl = control; }
  lua_Scene *GetMainWrapper() const { return m_pMainWrapper; }

  // Lua methods.
  int GetScene(lua_State *L);
  int RegisterInCtrl(lua_State *L);
  int GetTime(lua_State *L);
  int GetElapsedTime(lua_State *L);
  int GetCtrlValue(lua_State *L);
  int ValueChanged(lua_State *L);
  int GetSceneByName(lua_State *L);
  int SendMessage(lua_State *L);

  // Engine operations.
  bool Init();
  void Render();
  void OnCameraChanged();
  void UpdateCtrlValues();
  void AddChangedValue(const std::string &name);
  void ClearChangedValues() { m_ChangedNames.clear(); }
  const std::vector<std::string> &GetChangedValues() const { return m_ChangedNames; }
  void AddNamedScene(Scene *scene, const std::string &name);
  void DeleteScene();
  void AddMessageListener(IMessageListener *listener);
  void RemoveMessageListener(IMessageListener *listener);
  void BroadcastMessage(const std::string &message);

 private:
  struct TNamedScene {
    Scene *scene;
    lua_Scene *wrapper;
    std::string name;
  };
  // Runs the handler `name` of the global "Proxy" in "Proxy_Coroutine",
  // protected as a whole. An optional handler that is nil gives CallError
  // with an empty error. When the engine's own access fails, the state's
  // failure is set.
  ELuaRun RunHandler(const char *name, bool optional, std::string *error);
  // Makes a scene wrapper stored as the global `name`; leaves it on the stack.
  lua_Scene *MakeSceneWrapper(Scene *scene, const std::string &name);

  Scene *m_pMainScene = nullptr;
  std::string m_sMainSceneName = "MainScene";
  bool m_bMainWrapperMade = false;
  std::vector<std::unique_ptr<LuaCtrlValue>> m_CtrlValues;
  TuningControl *m_pControl = nullptr;
  lua_Scene *m_pMainWrapper = nullptr;
  lua_State *m_pState;
  CLocalTimer m_Clock;
  int m_iLastDepth;
  std::vector<std::string> m_ChangedNames;
  std::vector<TNamedScene> m_NamedScenes;
  std::vector<IMessageListener *> m_Listeners;
  // The errors of the handlers the engine calls again and again.
  CLuaRepeatedErrors m_RenderErrors{"Proxy:Render"};
  CLuaRepeatedErrors m_CameraErrors{"Proxy:CameraChanged"};
};
