#pragma once
// The owner of every unit of the scene: creation from a dummy and a mesh
// object, cloning with the scene objects, the per-frame update in id order,
// spatial queries, and the named custom paths that scripts build.
#include <d3dx9math.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/Units/LuaProxyClass.h"

class CPath;
class CUnit;
class Object;
class Scene;
class Surface;

class UnitManager {
 public:
  explicit UnitManager(lua_State *L = nullptr);
  ~UnitManager();
  UnitManager(const UnitManager &) = delete;
  UnitManager &operator=(const UnitManager &) = delete;

  void SetScene(Scene *scene) { m_pScene = scene; }
  void SetSurface(Surface *surface) { m_pSurface = surface; }
  Scene *GetScene() const { return m_pScene; }
  Surface *GetSurface() const { return m_pSurface; }
  lua_State *GetLuaState() const { return m_pLuaState; }
  int GetResumeReference() const { return m_iResumeReference; }

  // Units.
  CUnit *CreateUnit(const std::string &dummyName, const std::string &meshName, const std::string &unitName,
                    const std::string &aiFunction, lua_State *L);
  CUnit *CreateUnitWithoutScript(const std::string &dummyName, const std::string &meshName,
                                 const std::string &unitName);
  // The repeat rule of the script's AddUnit: a name this manager met before is
  // cloned with the postfix "_%02i". The arguments are rewritten to the names
  // used. False (nothing done) when the scripts may not have the engine keep
  // the name or make the copies.
  bool PrepareRepeatedUnit(std::string &dummyName, std::string &meshName, std::string &unitName);
  CUnit *FindUnit(const std::string &name) const;
  int GetUnitCount() const { return static_cast<int>(m_Units.size()); }
  CUnit *GetUnitAt(int index) const;
  // Deletes the unit; its Lua handle, if any, is detached first.
  void RemoveUnit(const std::string &name);
  // Called by a unit's destructor: the unit leaves the list (not deleted).
  void ForgetUnit(CUnit *unit);
  void Update(lua_State *L);
  bool IsUnitColliding(CUnit *unit) const;
  bool IsPositionOccupied(const D3DXVECTOR3 &position, CUnit *unit) const;
  CUnit *FindNearestUnit(CUnit *unit) const;
  void SetUsageFrustumCullingAll(bool on);
  void SetBoundingBoxScaleAll(float scale);
  void SetOutputDebugInfo(bool on);
  bool GetOutputDebugInfo() const { return m_bOutputDebugInfo; }
  void SetCloneUnitMeshesFlag(bool on) { m_bCloneUnitMeshes = on; }
  static bool CompareUnitIds(const CUnit *a, const CUnit *b);

  // Cloning.
  CUnit *CloneUnit(const std::string &unitName, const std::string &postfix, const std::string &aiFunction,
                   lua_State *L);
  CUnit *CloneUnitWithoutScript(const std::string &unitName, const std::string &postfix);
  bool CloneUnitHierarchy(const std::string &unitName, const std::string &postfix);
  // Copies the object and its subtree under name + postfix; false (nothing
  // copied) when a copy's name is already in the scene.
  bool CloneObject(Object *object, const std::string &postfix);

  // Custom paths and node collections.
  void AppendPathPoint(const D3DXVECTOR3 &point) { m_PendingPoints.push_back(point); }
  void ReversePathPointsList();
  const std::vector<D3DXVECTOR3> &GetPendingPoints() const { return m_PendingPoints; }
  void BuildCustomPathByType(const std::string &name, const std::string &type);
  void RebuildCustomPathByType(const std::string &name, const std::string &type);
  void BuildCustomPathPoints(const std::string &name, bool rebuild);
  void BuildCustomPathPolyline(const std::string &name, bool rebuild);
  void BuildCustomPathPointsSurface(const std::string &name, bool rebuild);
  void BuildCustomPathFilletRect(const std::string &name, bool rebuild);
  CPath *FindCustomPath(const std::string &name) const;
  void SetPathLoopByName(const std::string &name, bool loop);
  float FindCustomPathLength(const std::string &name);
  void ClearCustomPaths();
  void DrawCustomPaths();
  D3DXVECTOR3 GetRandomCollectionPosition(const std::string &collectionName);
  const std::map<std::string, std::unique_ptr<CPath>> &GetCustomPaths() const { return m_CustomPaths; }

  // The script class "UnitManager" (UnitManagerLua.cpp); each member reads
  // its arguments from the top of the stack down.
  static const char className[];
  static const LuaProxyClass<UnitManager>::TMethod methods[];
  int LuaAddUnit(lua_State *L);
  int LuaSetUsageFrustumCulling(lua_State *L);
  int LuaSetBoundingBoxScale(lua_State *L);
  int LuaOutputDebugInfo(lua_State *L);
  int LuaClone(lua_State *L);
  int LuaGetUnit(lua_State *L);
  int LuaAddCustomPathPoint(lua_State *L);
  int LuaBuildCustomPath(lua_State *L);
  int LuaRebuildCustomPath(lua_State *L);
  int LuaSetPathLoop(lua_State *L);
  int LuaGetCustomPathLength(lua_State *L);
  int LuaAddNodesToCollectionByPosition(lua_State *L);
  int LuaAddNodesToCollectionByBoundingBox(lua_State *L);
  int LuaReversePathPoints(lua_State *L);
  int LuaSetCloneUnitMeshes(lua_State *L);
  int LuaDeleteUnit(lua_State *L);

 private:
  typedef bool (CPath::*TBuilder)(const std::vector<D3DXVECTOR3> &);
  void BuildWith(const std::string &name, bool rebuild, const std::vector<D3DXVECTOR3> &points, TBuilder builder,
                 const char *failure);
  CUnit *BindUnit(CUnit *unit, Object *dummy, const std::string &meshName, const std::string &unitName);
  bool CheckNewUnit(const std::string &dummyName, const std::string &meshName, const std::string &unitName,
                    Object **dummy) const;

  std::vector<CUnit *> m_Units;
  Scene *m_pScene = nullptr;
  Surface *m_pSurface = nullptr;
  int m_iNextId = 1;
  lua_State *m_pLuaState = nullptr;
  int m_iResumeReference = -1;
  std::map<std::string, std::unique_ptr<CPath>> m_CustomPaths;
  // Every unit name passed to the script's AddUnit, with its count.
  std::unordered_map<std::string, int> m_UnitNames;
  std::vector<D3DXVECTOR3> m_PendingPoints;
  bool m_bOutputDebugInfo = false;
  bool m_bCloneUnitMeshes = true;
  bool m_bDeleting = false;
  // The unit whose update runs now, and that unit when a script removed it
  // meanwhile (deleted once its update returns).
  CUnit *m_pUpdatingUnit = nullptr;
  CUnit *m_pRemovedWhileUpdating = nullptr;
};
