// The unit controller: start-up, the frame step and shutdown of the unit
// scripts.
#include "Engine/Units/UnitController.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/LuaProxyClass.h"
#include "Engine/Units/LuaUtils.h"
#include "Engine/Units/LuabindClasses.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Units/lua_Object.h"
#include "Engine/Units/lua_Proxy.h"
#include "Engine/Units/lua_Scene.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/Storage.h"

namespace {

// Upper bound on each cell count of the net, checked before Generate so script values cannot ask
// for more than 4096 by 4096 nodes.
const int32_t kMaxSurfaceCells = 4096;

// Logs only the top argument, strings and numbers as text and anything else through
// LuaValueToString, then pops it and returns no values to Lua.
int ToLog(lua_State *L) {
  if (lua_gettop(L) > 0) {
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
      LogPrintf(GlobalLog, "%s\n", lua_tostring(L, -1));
    else
      LogPrintf(GlobalLog, "%s\n", LuaValueToString(L, -1).c_str());
    lua_pop(L, 1);
  }
  return 0;
}

// A no-op, so scripts that call _DebugBreak still run.
int DebugBreak(lua_State *) { return 0; }

int DofileFromStorage(lua_State *L) {
  // The file is read from the main storage and run in the caller's state; any error is logged, and
  // nothing is returned to the script.
  if (lua_gettop(L) > 0 && (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)) {
    const std::string name = lua_tostring(L, -1);
    // Only the scripts' own files: no paths into the rest of the disk.
    if (IsPlainScriptName(name))
      UnitController::RunLuaFiles(L, name, nullptr);
    else
      LogPrintf(GlobalLog, "Error at function dofileFromStorage: \"%s\" is not a plain script name.\n",
                name.substr(0, 200).c_str());
  } else
    LogPrintf(GlobalLog, "Error at function dofileFromStorage: a file name is expected.\n");
  if (lua_gettop(L) > 0) lua_pop(L, 1);
  return 0;
}

}  // namespace

// The surface is created once and kept across Init and Shutdown.
UnitController::UnitController() : m_pSurface(std::make_unique<Surface>()) {}

UnitController::~UnitController() {
  Shutdown();
  LogPrintf(GlobalLog, "Unit controller deleted.\n");
}

// Scenes are handed to the proxy only inside Init, so they must be added before it.
void UnitController::AddScene(const std::string &name, Scene *scene) {
  m_NamedScenes.emplace_back(name, scene);
}

void UnitController::SetUnitScene(Scene *scene) {
  m_pUnitScene = scene;
  // With a live state the global is updated at once; otherwise Init sets it.
  if (m_pState) SetLuabindGlobal(m_pState, "UnitScene", scene);
}

bool UnitController::InitWithSurfaceObject(Scene *mainScene, TuningControl *control,
                                           GeomObject *surfaceObject, const std::string &scriptName) {
  m_pSurfaceObject = surfaceObject;
  // The cache name is the object's name plus ".bin", or only ".bin" without an object.
  std::string cacheName = surfaceObject ? surfaceObject->GetName() + ".bin" : std::string(".bin");
  return Init(mainScene, control, scriptName, cacheName);
}

bool UnitController::Init(Scene *mainScene, TuningControl *control, const std::string &scriptName,
                          const std::string &surfaceCacheName) {
  // A second Init starts from nothing.
  Shutdown();
  m_pMainScene = mainScene;
  // Shutdown leaves m_pUnitScene as it is, so a scene chosen with SetUnitScene survives a second
  // Init.
  if (!m_pUnitScene) m_pUnitScene = mainScene;
  m_sScriptName = scriptName;
  m_sSurfaceCacheName = surfaceCacheName;

  m_pState = InitLuaState();
  if (!m_pState) return false;
  lua_State *L = m_pState;

  LuaProxyClass<lua_Proxy>::Register(L);
  m_pProxy = LuaProxyClass<lua_Proxy>::CreateFromEngine(L);
  if (!m_pProxy) {
    Shutdown();
    return false;
  }
  // The engine owns the proxy: its handle stays as the global "Proxy".
  lua_setglobal(L, "Proxy");

  LuaProxyClass<lua_Scene>::Register(L);
  LuaProxyClass<lua_Object>::Register(L);
  LuaProxyClass<lua_GeomObject>::Register(L);
  m_pProxy->SetMainScene(mainScene);
  m_pProxy->SetTuningControl(control);

  // Luabind reports registration errors as exceptions; they are caught here so the half-built
  // state is shut down.
  try {
    RegisterLuabindClasses(L);
    SetLuabindGlobal(L, "UnitScene", m_pUnitScene);
    SetLuabindGlobal(L, "Ctrl", control);
  } catch (const std::exception &error) {
    LogPrintf(GlobalLog, "LUA: luabind registration failed: %s\n", error.what());
    Shutdown();
    return false;
  }

  for (const auto &named : m_NamedScenes) m_pProxy->AddNamedScene(named.second, named.first);

  if (!CreateUnitManager()) {
    Shutdown();
    return false;
  }

  // Registered before any script runs, so scripts can call these functions while loading.
  lua_register(L, "_ToLog", ToLog);
  lua_register(L, "_DebugBreak", DebugBreak);
  lua_register(L, "dofileFromStorage", DofileFromStorage);

  // UnitUtil.lua runs first; the main script's text is kept for PrintLuaError's listing.
  if (!RunLuaFiles(L, "UnitUtil.lua", nullptr) || !RunLuaFiles(L, m_sScriptName, &m_sScriptText)) {
    Shutdown();
    return false;
  }
  // A failure of the engine's own access is said once, here.
  const bool proxyStarted = m_pProxy->Init();
  // Stops when a failure of the Lua state has been recorded.
  if (StopOnFailure(LuaBudgetStops()) || !proxyStarted) {
    Shutdown();
    return false;
  }
  // Units walk on the net only when it was built; otherwise they go on
  // without a surface.
  if (m_bSurface && InitRegularNet() && m_pManager) m_pManager->SetSurface(m_pSurface.get());
  // The manager starts after the surface, so units see the net if it was built.
  const bool managerStarted = InitManager();
  if (StopOnFailure(LuaBudgetStops()) || !managerStarted) {
    Shutdown();
    return false;
  }
  // Until this is set, Update and the change handlers return at once.
  m_bInitialised = true;
  return true;
}

bool UnitController::InitRegularNet() {
  lua_State *L = m_pState;
  // The scripts' settings of the net, read in one protected call.
  std::string surfaceName, failure;
  bool load = false, save = false;
  float width = 0, height = 0, cellSize = 10.0f;
  bool haveWidth = false, haveHeight = false, haveCellSize = false;
  auto read = [&](lua_State *S) {
    // A surface object given by the engine overrides the script, whose UnitSurface is overwritten
    // with the object's name.
    if (m_pSurfaceObject) {
      lua_pushstring(S, m_pSurfaceObject->GetName().c_str());
      lua_setglobal(S, "UnitSurface");
    } else {
      GetLuaGlobalString(S, "UnitSurface", surfaceName);
    }
    GetLuaGlobalBool(S, "LoadSurface", load);
    GetLuaGlobalBool(S, "SaveSurface", save);  // read, never used: the net is not saved
    haveWidth = GetLuaGlobalNumber(S, "WidthCells", width);
    haveHeight = GetLuaGlobalNumber(S, "HeightCells", height);
    haveCellSize = GetLuaGlobalNumber(S, "CellSize", cellSize);
  };
  if (!LuaProtected(L, 0, read, &failure)) {
    LuaSetStateFailure(L, "surface settings: " + failure);
    return false;
  }
  (void)save;
  if (!m_pSurfaceObject && !surfaceName.empty() && m_pMainScene)
    m_pSurfaceObject = m_pMainScene->GetGeomObject(surfaceName);
  if (m_pSurfaceObject) m_pSurfaceObject->SetVisible(false, false);
  // A loaded cache is used as it is; if loading fails, the net is generated instead.
  if (load && m_pSurface->Load(m_sSurfaceCacheName, m_pSurfaceObject, 0, 0)) return true;
  if (!haveWidth) width = 0;
  if (!haveHeight) height = 0;
  if (!m_pSurfaceObject) {
    LogPrintf(GlobalLog, "Error while initializing units. \"UnitSurface\" was not set.\n");
    LogPrintf(GlobalLog, "\tSet value like UnitSurface = \"Plane01\";.\n");
    return false;
  }
  // Clamps the script's floats: -3 gives 0, 5.7 gives 5, and 2e9 or NaN give INT32_MAX, which the
  // range check below rejects.
  const auto toCount = [](float value) {
    return value >= 0.0f && value < 1e9f ? static_cast<int32_t>(value) : (value < 0.0f ? 0 : INT32_MAX);
  };
  int32_t cellsX = toCount(width), cellsY = toCount(height);
  // Missing counts are derived from the object's world box: an extent of 200 by 50 with cell size
  // 10 gives 20 by 5.
  if (cellsX < 1 || cellsY < 1) {
    if (!haveCellSize) cellSize = 10.0f;
    D3DXVECTOR3 min, max;
    if (cellSize > 0.0f && GetObjectWorldBox(m_pSurfaceObject, &min, &max)) {
      cellsX = toCount((max.x - min.x) * (1.0f / cellSize));
      cellsY = toCount((max.y - min.y) * (1.0f / cellSize));
    }
  }
  // A script's counts decide an allocation of cellsX * cellsY nodes.
  if (cellsX > kMaxSurfaceCells || cellsY > kMaxSurfaceCells) {
    LogPrintf(GlobalLog, "Error while initializing units. Surface cell counts %d x %d are out of range.\n",
              static_cast<int>(cellsX), static_cast<int>(cellsY));
    return false;
  }
  LogPrintf(GlobalLog, "Generating surface %s at UnitController::InitRegularNet.\n",
            m_sSurfaceCacheName.c_str());
  return m_pSurface->Generate(m_pSurfaceObject, cellsX, cellsY);
}

bool UnitController::InitManager() {
  if (!m_pManager) return true;
  lua_State *L = m_pState;
  const int depth = lua_gettop(L);
  std::string error;
  ELuaRun result = ELuaRun::Ok;
  bool missing = false;
  // A nil Manager makes the field read raise inside the protected call, which ends as Broken; a
  // missing Init is not an error.
  auto body = [&](lua_State *S) {
    lua_getglobal(S, "Manager");
    lua_getfield(S, -1, "Init");
    if (!lua_isfunction(S, -1)) {
      missing = true;
      return;
    }
    result = RunLuaCoroutine(S, "Manager_Coroutine", 1, &error);
  };
  // Broken means the state itself failed, and it is marked as failed; Raised is a script error and
  // is listed with its source lines.
  if (!LuaProtected(L, 0, body, &error)) result = ELuaRun::Broken;
  lua_settop(L, depth);
  if (result == ELuaRun::Broken) {
    LuaSetStateFailure(L, "UnitManager:Init: " + error);
    return false;
  }
  if (missing) {
    // A script without units still runs its proxy handlers.
    LogPrintf(GlobalLog, "Units: UnitManager:Init is not defined, the scripts run without units.\n");
    return true;
  }
  if (result == ELuaRun::Raised) {
    LogPrintf(GlobalLog, "Error in UnitManager:Init()\n");
    PrintLuaError(m_sScriptName, m_sScriptText, error);
  }
  return result == ELuaRun::Ok;
}

// Returns true, and stops all later updates, when a state failure has been recorded or the budget
// stop count has changed since stopsBefore.
bool UnitController::StopOnFailure(unsigned stopsBefore) {
  if (const char *failure = LuaStateFailure(m_pState)) {
    LogPrintf(GlobalLog, "Error: the scripts of %s are stopped: %s\n", m_sScriptName.c_str(), failure);
  } else if (LuaBudgetStops() != stopsBefore) {
    // A script that ran past its budget would do so every frame: the scene
    // goes on without the scripts.
    LogPrintf(GlobalLog, "Error: the scripts of %s ran past their time or memory budget and are stopped\n",
              m_sScriptName.c_str());
  } else {
    return false;
  }
  m_bInitialised = false;
  return true;
}

void UnitController::Update() {
  if (!m_bInitialised) return;
  // Counted before the update, so a budget stop in the manager update or in rendering stops the
  // scripts, and rendering is skipped once they are stopped.
  const unsigned stops = LuaBudgetStops();
  UpdateUnitManager();
  if (StopOnFailure(stops)) return;
  m_pProxy->Render();
  StopOnFailure(stops);
}

void UnitController::OnValueChanged(const std::string &name) {
  if (!m_bInitialised) return;
  const unsigned stops = LuaBudgetStops();
  m_pProxy->AddChangedValue(name);
  m_pProxy->UpdateCtrlValues();
  StopOnFailure(stops);
}

void UnitController::OnCameraChanged() {
  if (!m_bInitialised) return;
  const unsigned stops = LuaBudgetStops();
  m_pProxy->OnCameraChanged();
  StopOnFailure(stops);
}

void UnitController::DeleteUnitManager() {
  if (!m_pManager) return;
  lua_State *L = m_pState;
  const int depth = lua_gettop(L);
  std::string error;
  ELuaRun result = ELuaRun::Ok;
  // Destroy is taken from the UnitManager table, while the Manager global stays below it as the
  // call's single argument.
  auto body = [&](lua_State *S) {
    lua_getglobal(S, "Manager");
    lua_getglobal(S, "UnitManager");
    if (lua_istable(S, -1)) {
      lua_getfield(S, -1, "Destroy");
      lua_remove(S, -2);
    } else {
      lua_pop(S, 1);
      lua_pushnil(S);
    }
    if (lua_isfunction(S, -1)) result = RunLuaCoroutine(S, "Manager_Coroutine_Destroy", 1, &error);
  };
  if (!LuaProtected(L, 0, body, &error)) result = ELuaRun::Broken;
  if (result == ELuaRun::Broken) {
    LogPrintf(GlobalLog, "Error in UnitManager:Destroy(): %s\n", error.c_str());
  } else if (result == ELuaRun::Raised) {
    LogPrintf(GlobalLog, "Error in UnitManager:Destroy()\n");
    PrintLuaError(m_sScriptName, m_sScriptText, error);
  }
  lua_settop(L, depth);
  // The native manager is destroyed whatever the script's Destroy did; its errors are only logged.
  DestroyUnitManager();
  CheckLuaStack(L, "UnitController::DeleteUnitManager", depth);
}

void UnitController::DeleteLuaProxy() {
  if (!m_pProxy) return;
  lua_State *L = m_pState;
  const int depth = lua_gettop(L);
  LuaProxyClass<lua_Proxy>::Destroy(L, m_pProxy);
  m_pProxy = nullptr;
  CheckLuaStack(L, "UnitController::DeleteLuaProxy", depth);
}

void UnitController::Shutdown() {
  if (m_pState) {
    // The script's Destroy runs only while the scripts are still initialised, and the native parts
    // are released before the state is closed; a later call finds no state and only resets the
    // fields.
    if (m_bInitialised) DeleteUnitManager();
    DestroyUnitManager();
    DeleteLuaProxy();
    ReleaseLuabindLinks(m_pState);
    lua_close(m_pState);
  }
  m_pState = nullptr;
  m_pProxy = nullptr;
  m_pManager = nullptr;
  m_bInitialised = false;
  m_sScriptText.clear();
}

bool UnitController::RunLuaFiles(lua_State *L, const std::string &fileName, std::string *keptText) {
  Storage::IStorage *storage = GetMainStorage();
  Storage::IStorageFile *file = storage->Open(fileName);
  if (!file) {
    LogPrintf(GlobalLog, "Error at UnitController::RunLuaFiles failed to open file '%s'\n", fileName.c_str());
    return false;
  }
  const unsigned size = file->GetSize();
  // One byte larger and zero-filled, so the text is null-terminated.
  std::vector<char> buffer(size + 1, 0);
  const unsigned read = size ? file->Read(buffer.data(), size) : 0;
  storage->Close(file);
  if (keptText) keptText->assign(buffer.data(), read);
  const int depth = lua_gettop(L);
  // The "@" prefix makes Lua messages show the file name.
  const std::string chunkName = "@" + fileName;
  bool ok = LuaRunText(L, buffer.data(), read, chunkName.c_str()) == LUA_OK;
  if (!ok) PrintLuaError(fileName, std::string(buffer.data(), read), LuaErrorText(L, -1));
  lua_settop(L, depth);
  return ok;
}

namespace {

// The line number of an error text on one line: the last run of digits
// enclosed by two colons; 0 when there is none.
long ErrorLineNumber(const std::string &error) {
  // Multi-line texts, such as tracebacks, give 0.
  if (error.find_first_of("\r\n") != std::string::npos) return 0;
  // Scans colons from the right, e.g. "x.lua:12: bad" stops at the colon after 12 and finds "12"
  // preceded by a colon; close > 0 keeps close - 1 valid.
  for (size_t close = error.rfind(':'); close != std::string::npos && close > 0; close = error.rfind(':', close - 1)) {
    size_t open = close;
    while (open > 0 && std::isdigit(static_cast<unsigned char>(error[open - 1]))) --open;
    // Skips colons with no digits before them, digits at the start of the text, and digits not
    // preceded by a colon.
    if (open == close || open == 0 || error[open - 1] != ':') continue;
    // Longer runs are no line of any script.
    if (close - open > 9) return 0;
    return std::strtol(error.substr(open, close - open).c_str(), nullptr, 10);
  }
  return 0;
}

}  // namespace

void UnitController::PrintLuaError(const std::string &fileName, const std::string &source,
                                   const std::string &error) {
  LogPrintf(GlobalLog, "[%s] %s\n", fileName.c_str(), CutLuaErrorText(error).c_str());
  const long failing = ErrorLineNumber(error);
  if (failing <= 0) return;
  // Lines end at LF, with or without a CR before it.
  std::vector<std::string> lines;
  size_t start = 0;
  // Using <= means text that ends with a newline yields a final empty line, so numbering matches
  // the editor's.
  while (start <= source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string::npos) end = source.size();
    std::string line = source.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  // The marker shows the text after the first colon.
  const size_t colon = error.find(':');
  const std::string message =
      colon == std::string::npos ? std::string() : CutLuaErrorText(error.substr(colon + 1));
  for (long n = failing - 2; n <= failing + 2; ++n) {
    if (n < 1) continue;
    const std::string text = n <= static_cast<long>(lines.size()) ? lines[n - 1] : std::string();
    const std::string suffix = n == failing ? " <<<---" + message : std::string();
    LogPrintf(GlobalLog, "%u: %s%s\n", static_cast<unsigned>(n), text.c_str(), suffix.c_str());
  }
}
