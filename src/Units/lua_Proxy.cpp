// The scripts' gateway to the application and the mirrored tuning values.
#include "Engine/Units/lua_Proxy.h"

#include <algorithm>
#include <climits>

#include "Engine/Units/LuaUtils.h"
#include "Engine/Units/lua_Scene.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/LuaArgs.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/TuningControl.h"

const char lua_Proxy::className[] = "lua_Proxy";
// Scripts call these members under the names in the left column; the closing pair of nulls marks
// the end of the table.
const LuaProxyClass<lua_Proxy>::TMethod lua_Proxy::methods[] = {
    {"GetScene", &lua_Proxy::GetScene},
    {"RegisterInCtrl", &lua_Proxy::RegisterInCtrl},
    {"GetTime", &lua_Proxy::GetTime},
    {"GetElapsedTime", &lua_Proxy::GetElapsedTime},
    {"GetCtrlValue", &lua_Proxy::GetCtrlValue},
    {"ValueChanged", &lua_Proxy::ValueChanged},
    {"GetSceneByName", &lua_Proxy::GetSceneByName},
    {"SendMessage", &lua_Proxy::SendMessage},
    {nullptr, nullptr}};

// ---------------------------------------------------------------------------
// LuaCtrlValue

LuaCtrlValue::LuaCtrlValue(const std::string &globalName, const std::string &tuningKey,
                           const std::string &callbackName, bool hasCallback, TuningControl *control)
    : m_sGlobalName(globalName),
      m_sTuningKey(tuningKey),
      m_sCallbackName(callbackName),
      m_bHasCallback(hasCallback),
      m_pControl(control),
      m_Errors("tuning value " + globalName) {}

// Copies the current tuning value into the script global and, when a callback was registered, runs
// that callback as a coroutine with the value as its one argument. All script work runs inside
// LuaProtected, and the stack is cut back to its starting depth whatever the outcome.
void LuaCtrlValue::Update(lua_State *L) {
  const int depth = lua_gettop(L);
  // With no tuning control the global is set to 0.
  const float value = m_pControl ? m_pControl->GetValueRef(m_sTuningKey) : 0.0f;
  // A callback named "OnSpeed" runs under the coroutine name "OnSpeed_coroutine".
  const std::string coroutineName = m_sCallbackName + "_coroutine";
  std::string error;
  ELuaRun result = ELuaRun::Ok;
  auto body = [&](lua_State *S) {
    lua_pushnumber(S, value);
    lua_setglobal(S, m_sGlobalName.c_str());
    if (!m_bHasCallback) return;
    // The argument is pushed before the function, so the callback sits on top with its single
    // argument under it, matching the count of 1 passed below.
    lua_pushnumber(S, value);
    lua_getglobal(S, m_sCallbackName.c_str());
    result = RunLuaCoroutine(S, coroutineName.c_str(), 1, &error);
  };
  // A failure of the protected run itself overrides whatever the body set.
  if (!LuaProtected(L, 0, body, &error)) result = ELuaRun::Broken;
  // Broken marks the whole state as failed; the other two outcomes are only reported through
  // m_Errors, together with the raw error text.
  if (result == ELuaRun::Broken) {
    LuaSetStateFailure(L, "tuning value " + m_sGlobalName + ": " + error);
  } else if (result == ELuaRun::CallError) {
    m_Errors.Report(error, "LUA: " + error + "\n");
  } else if (result == ELuaRun::Raised) {
    m_Errors.Report(
        error, "Error while updating ctrl values (coroutine " + coroutineName + ").\nLUA: " + error + "\n");
  }
  lua_settop(L, depth);
  CheckLuaStack(L, "LuaCtrlValue::Update", depth);
}

// ---------------------------------------------------------------------------
// lua_Proxy

namespace {

// True while the wrapper's handle still holds it (false once the collector
// took it, as when the state is being closed).
bool IsLiveWrapper(lua_State *L, lua_Scene *wrapper) {
  // The registry slot keyed by the wrapper's address is the one MakeSceneWrapper fills; the
  // wrapper counts as live only while that slot holds a handle pointing back at this same wrapper.
  lua_rawgetp(L, LUA_REGISTRYINDEX, wrapper);
  LuaProxyClass<lua_Scene>::THandle *handle = LuaProxyClass<lua_Scene>::ToHandle(L, -1);
  const bool live = handle && handle->object == wrapper;
  lua_pop(L, 1);
  return live;
}

void DestroySceneWrapper(lua_State *L, lua_Scene *wrapper) {
  // A wrapper that is not live is left untouched. Otherwise the registry slot is cleared first so
  // it no longer holds the handle, then the wrapper's object wrappers are deleted before the
  // wrapper itself is destroyed.
  if (!IsLiveWrapper(L, wrapper)) return;
  lua_pushnil(L);
  lua_rawsetp(L, LUA_REGISTRYINDEX, wrapper);
  wrapper->DeleteLuaObjects();
  LuaProxyClass<lua_Scene>::Destroy(L, wrapper);
}

}  // namespace

// INT_MAX marks that Render has not run yet, so its stack-depth check is skipped on the first
// frame.
lua_Proxy::lua_Proxy(lua_State *L) : m_pState(L), m_iLastDepth(INT_MAX) { m_Clock.SetTime(0.0f); }

lua_Proxy::~lua_Proxy() {
  DeleteScene();
  // Named-scene wrappers made for the scripts go with the proxy.
  for (TNamedScene &named : m_NamedScenes) {
    if (named.wrapper) DestroySceneWrapper(m_pState, named.wrapper);
    named.wrapper = nullptr;
  }
  m_CtrlValues.clear();
  LogPrintf(GlobalLog, "Lua proxy deleted.\n");
}

// On success the value CreateFromEngine left on top stays there, and callers pop it or return it.
// One copy becomes a script global named after the scene and another is stored in the registry
// under the wrapper's address, which IsLiveWrapper checks later.
lua_Scene *lua_Proxy::MakeSceneWrapper(Scene *scene, const std::string &name) {
  lua_Scene *wrapper = LuaProxyClass<lua_Scene>::CreateFromEngine(m_pState);
  if (!wrapper) return nullptr;
  wrapper->SetScene(scene);
  lua_pushvalue(m_pState, -1);
  lua_setglobal(m_pState, name.c_str());
  // The engine deletes it; the registry keeps the handle from the collector.
  lua_pushvalue(m_pState, -1);
  lua_rawsetp(m_pState, LUA_REGISTRYINDEX, wrapper);
  return wrapper;
}

int lua_Proxy::GetScene(lua_State *L) {
  // The main wrapper is made on the first call only. If making it fails, nil is returned and the
  // flag stays false, so the next call tries again; on success the leftover handle is popped so
  // both paths push exactly one value.
  if (!m_bMainWrapperMade) {
    m_pMainWrapper = MakeSceneWrapper(m_pMainScene, m_sMainSceneName);
    if (!m_pMainWrapper) {
      lua_pushnil(L);
      return 1;
    }
    m_bMainWrapperMade = true;
    lua_pop(L, 1);
  }
  LuaProxyClass<lua_Scene>::PushHandle(L, m_pMainWrapper);
  return 1;
}

int lua_Proxy::RegisterInCtrl(lua_State *L) {
  const int depth = lua_gettop(L);
  std::string callbackName, tuningName, globalName;
  bool hasCallback = false;
  // Arguments are read from the top of the stack down, so the script's order is global name,
  // tuning name, has-callback flag, callback name; the four are consumed, hence the depth - 4
  // checks.
  if (!GetLuaString(L, callbackName)) {
    LogPrintf(GlobalLog, "Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n");
    return 0;
  }
  if (!GetLuaBool(L, hasCallback)) {
    LogPrintf(GlobalLog, "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n");
    return 0;
  }
  if (!GetLuaString(L, tuningName)) {
    LogPrintf(GlobalLog, "Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n");
    return 0;
  }
  if (!GetLuaString(L, globalName)) {
    LogPrintf(GlobalLog, "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n");
    return 0;
  }
  // The value keeps its names, its tuning key and the place of its errors;
  // the tuning tree keeps the key.
  const std::string key = "LuaVariables." + tuningName;
  // With global "speed" (5 characters) and key "LuaVariables.Speed" (18) the charge is the object
  // size plus twice LuaKeptTextBytes(23) plus LuaKeptTextBytes of the callback name's length; a
  // refused charge registers nothing.
  const size_t bytes = sizeof(LuaCtrlValue) + 2 * LuaKeptTextBytes(globalName.size() + key.size()) +
                       LuaKeptTextBytes(callbackName.size());
  if (!LuaChargeEngineObjects(L, 1, "Proxy:RegisterInCtrl", bytes)) {
    CheckLuaStack(L, "lua_Proxy::RegisterInCtrl", depth - 4);
    return 0;
  }
  m_CtrlValues.emplace_back(new LuaCtrlValue(globalName, key, callbackName, hasCallback, m_pControl));
  // Running Update at once sets the global, and runs any callback, right at registration rather
  // than only on the next UpdateCtrlValues.
  m_CtrlValues.back()->Update(L);
  CheckLuaStack(L, "lua_Proxy::RegisterInCtrl", depth - 4);
  return 0;
}

int lua_Proxy::GetTime(lua_State *L) {
  const int depth = lua_gettop(L);
  lua_pushnumber(L, m_Clock.GetTime());
  CheckLuaStack(L, "lua_Proxy::GetTime", depth + 1);
  return 1;
}

int lua_Proxy::GetElapsedTime(lua_State *L) {
  const int depth = lua_gettop(L);
  lua_pushnumber(L, m_Clock.GetElapsedTime());
  CheckLuaStack(L, "lua_Proxy::GetElapsedTime", depth + 1);
  return 1;
}

// One string argument is consumed and one value pushed, so the stack ends at its starting depth.
// Nil is returned for a non-string argument, a missing tuning control, or a new key whose charge
// is refused.
int lua_Proxy::GetCtrlValue(lua_State *L) {
  const int depth = lua_gettop(L);
  std::string name;
  if (!GetLuaString(L, name)) {
    LogPrintf(GlobalLog, "Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  if (!m_pControl) {
    LogPrintf(GlobalLog, "Error at function lua_Proxy::GetCtrlValue TunningControl is not set.\n");
    lua_pushnil(L);
    return 1;
  }
  // A key the scripts name for the first time is made for them.
  if (!m_pControl->HasValue(name) &&
      !LuaChargeEngineObjects(L, 1, "Proxy:GetCtrlValue", LuaKeptTextBytes(name.size()))) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushnumber(L, m_pControl->GetValueRef(name));
  CheckLuaStack(L, "lua_Proxy::GetCtrlValue", depth);
  return 1;
}

// True when the exact name is in the list AddChangedValue fills; Render calls ClearChangedValues
// at its end.
int lua_Proxy::ValueChanged(lua_State *L) {
  const int depth = lua_gettop(L);
  std::string name;
  if (!GetLuaString(L, name)) {
    LogPrintf(GlobalLog, "Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  if (!m_pControl) {
    LogPrintf(GlobalLog, "Error at function lua_Proxy::ValueChanged TunningControl is not set.\n");
    lua_pushnil(L);
    return 1;
  }
  lua_pushboolean(L, std::find(m_ChangedNames.begin(), m_ChangedNames.end(), name) != m_ChangedNames.end());
  CheckLuaStack(L, "lua_Proxy::ValueChanged", depth);
  return 1;
}

int lua_Proxy::GetSceneByName(lua_State *L) {
  const int depth = lua_gettop(L);
  std::string name;
  if (!GetLuaString(L, name)) {
    LogPrintf(GlobalLog, "Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  // The first entry with a matching name wins. Its wrapper is made on first request; if that fails
  // the loop stops and nil is returned, so a later call tries again.
  for (TNamedScene &named : m_NamedScenes) {
    if (named.name != name) continue;
    if (!named.wrapper) {
      named.wrapper = MakeSceneWrapper(named.scene, named.name);
      if (!named.wrapper) break;
      lua_pop(L, 1);
    }
    LuaProxyClass<lua_Scene>::PushHandle(L, named.wrapper);
    CheckLuaStack(L, "lua_Proxy::GetSceneByName", depth);
    return 1;
  }
  lua_pushnil(L);
  CheckLuaStack(L, "lua_Proxy::GetSceneByName", depth);
  return 1;
}

// The message string is consumed and handed to the listeners; the script gets no return values.
int lua_Proxy::SendMessage(lua_State *L) {
  const int depth = lua_gettop(L);
  std::string message;
  if (!GetLuaString(L, message)) {
    LogPrintf(GlobalLog, "Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string.\n");
    return 0;
  }
  BroadcastMessage(message);
  CheckLuaStack(L, "lua_Proxy::SendMessage", depth - 1);
  return 0;
}

// Calls Proxy.<name> as a coroutine. The Proxy table left under the function is its one argument,
// laid out as Update lays out its value, so the handler receives Proxy as self. If the global
// Proxy is nil, indexing it raises inside the protected body and the result is Broken.
ELuaRun lua_Proxy::RunHandler(const char *name, bool optional, std::string *error) {
  lua_State *L = m_pState;
  const int depth = lua_gettop(L);
  ELuaRun result = ELuaRun::Ok;
  bool missing = false;
  auto body = [&](lua_State *S) {
    lua_getglobal(S, "Proxy");
    lua_getfield(S, -1, name);
    if (optional && lua_isnil(S, -1)) {
      missing = true;
      return;
    }
    result = RunLuaCoroutine(S, "Proxy_Coroutine", 1, error);
  };
  if (!LuaProtected(L, 0, body, error)) result = ELuaRun::Broken;
  lua_settop(L, depth);
  if (result == ELuaRun::Broken) {
    LuaSetStateFailure(L, FormatString("Proxy:%s: %s", name, error->c_str()));
  } else if (missing) {
    // A missing optional handler comes back as CallError with an empty error text, which is how
    // callers tell it from a real call error.
    error->clear();
    result = ELuaRun::CallError;
  }
  return result;
}

// Init is required, so a missing one is not turned into CallError; only Ok counts as success, and
// Broken is not logged here since RunHandler already passed it to LuaSetStateFailure.
bool lua_Proxy::Init() {
  std::string error;
  ELuaRun result = RunHandler("Init", false, &error);
  if (result == ELuaRun::Raised || result == ELuaRun::CallError)
    LogPrintf(GlobalLog, "LUA: %s\n", error.c_str());
  return result == ELuaRun::Ok;
}

void lua_Proxy::Render() {
  lua_State *L = m_pState;
  if (m_pMainWrapper) m_pMainWrapper->DrawWrappers();
  const int depth = lua_gettop(L);
  // Compares the depth with the one seen at the previous Render and logs any change.
  if (m_iLastDepth != INT_MAX && m_iLastDepth != depth) LogPrintf(GlobalLog, "ERROR stack size is changing.");
  m_iLastDepth = depth;
  std::string error;
  ELuaRun result = RunHandler("Render", true, &error);
  if (result == ELuaRun::CallError && error.empty())
    m_RenderErrors.Report("", "LUA: Proxy:Render is not defined.\n");
  else if (result == ELuaRun::CallError)
    m_RenderErrors.Report(error, "LUA: " + error + "\n");
  else if (result == ELuaRun::Raised)
    m_RenderErrors.Report(error, "Proxy:Render() failed : " + error + "\n");
  ClearChangedValues();
}

void lua_Proxy::OnCameraChanged() {
  std::string error;
  const ELuaRun result = RunHandler("CameraChanged", true, &error);
  if (result == ELuaRun::Raised || (result == ELuaRun::CallError && !error.empty()))
    m_CameraErrors.Report(error, "LUA: " + error + "\n");
}

void lua_Proxy::UpdateCtrlValues() {
  for (auto &value : m_CtrlValues) value->Update(m_pState);
}

void lua_Proxy::AddChangedValue(const std::string &name) {
  // Names beyond kMaxChangedValues are dropped; duplicates are kept.
  if (m_ChangedNames.size() < kMaxChangedValues) m_ChangedNames.push_back(name);
}

void lua_Proxy::AddNamedScene(Scene *scene, const std::string &name) {
  m_NamedScenes.push_back({scene, nullptr, name});
}

void lua_Proxy::DeleteScene() {
  if (!m_pMainWrapper) return;
  lua_State *L = m_pState;
  const int depth = lua_gettop(L);
  DestroySceneWrapper(L, m_pMainWrapper);
  m_pMainWrapper = nullptr;
  m_bMainWrapperMade = false;
  CheckLuaStack(L, "lua_Proxy::DeleteScene", depth);
}

void lua_Proxy::AddMessageListener(IMessageListener *listener) { m_Listeners.push_back(listener); }

void lua_Proxy::RemoveMessageListener(IMessageListener *listener) {
  auto it = std::find(m_Listeners.begin(), m_Listeners.end(), listener);
  if (it != m_Listeners.end()) m_Listeners.erase(it);
}

void lua_Proxy::BroadcastMessage(const std::string &message) {
  // Iterates over a copy, so a listener may add or remove listeners during its callback; one
  // removed mid-broadcast still gets the current message.
  for (IMessageListener *listener : std::vector<IMessageListener *>(m_Listeners))
    listener->OnLuaMessage(message);
}
