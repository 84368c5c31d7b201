#pragma once
// The application's owner of the unit scripts: builds the Lua state,
// registers the script classes, runs "UnitUtil.lua" and the main script,
// starts the scripts' handlers and steps them every frame.
#include <lua.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class GeomObject;
class Scene;
class Surface;
class TuningControl;
class lua_Proxy;
class UnitManager;

class UnitController {
 public:
  static const size_t kMaxChangedValues = 100;

  UnitController();
  UnitController(const UnitController &) = delete;
  UnitController &operator=(const UnitController &) = delete;
  ~UnitController();

  void AddScene(const std::string &name, Scene *scene);
  void DisableSurface() { m_bSurface = false; }
  void SetUnitScene(Scene *scene);
  bool Init(Scene *mainScene, TuningControl *control, const std::string &scriptName,
            const std::string &surfaceCacheName);
  bool InitWithSurfaceObject(Scene *mainScene, TuningControl *control, GeomObject *surfaceObject,
                             const std::string &scriptName);
  void Update();
  void OnValueChanged(const std::string &name);
  void OnCameraChanged();

  bool IsInitialised() const { return m_bInitialised; }
  lua_State *GetLuaState() const { return m_pState; }
  lua_Proxy *GetProxy() const { return m_pProxy; }
  GeomObject *GetSurfaceObject() const { return m_pSurfaceObject; }
  // The walkable net (built only with the surface on) and the unit manager
  // behind the global "Manager" (none before Init or after a failed one).
  Surface *GetSurface() const { return m_pSurface.get(); }
  UnitManager *GetUnitManager() const { return m_pManager; }
  const std::string &GetScriptName() const { return m_sScriptName; }

  // Runs a script file of the main storage; keeps its text when asked.
  static bool RunLuaFiles(lua_State *L, const std::string &fileName, std::string *keptText);
  // The error line and the source lines around the failing one.
  static void PrintLuaError(const std::string &fileName, const std::string &source, const std::string &error);

 private:
  bool InitRegularNet();
  bool InitManager();
  // After a call into the scripts: when the engine could not reach the state
  // or a script ran past its budget since `stopsBefore`, logs why and stops
  // the scripts for good; true then.
  bool StopOnFailure(unsigned stopsBefore);
  void DeleteUnitManager();
  void DeleteLuaProxy();
  // Releases everything Init built (a failed Init, the destructor).
  void Shutdown();

  // The unit side: registers "Unit" and "UnitManager" and makes the global
  // "Manager" (owned by the controller); steps the manager every frame;
  // detaches the global and deletes the manager with its units.
  bool CreateUnitManager();
  void UpdateUnitManager();
  void DestroyUnitManager();

  Scene *m_pMainScene = nullptr;
  Scene *m_pUnitScene = nullptr;
  lua_State *m_pState = nullptr;
  UnitManager *m_pManager = nullptr;
  // Keeps the handle of "Manager" from the collector while the controller
  // owns the manager.
  int m_iManagerReference = LUA_NOREF;
  std::unique_ptr<Surface> m_pSurface;
  lua_Proxy *m_pProxy = nullptr;
  bool m_bInitialised = false;
  std::string m_sScriptText;
  std::string m_sScriptName;
  std::string m_sSurfaceCacheName;
  GeomObject *m_pSurfaceObject = nullptr;
  std::vector<std::pair<std::string, Scene *>> m_NamedScenes;
  bool m_bSurface = true;
};
