#pragma once
// The scripts' view of one scene ("lua_Scene"): object wrappers by name,
// object names by regular expression, clones of a unit's hierarchy.
#include <lua.hpp>

#include <string>
#include <vector>

#include "Engine/Units/LuaProxyClass.h"

class GeomObject;
class Scene;
class lua_Object;

class lua_Scene {
 public:
  static const char className[];
  static const LuaProxyClass<lua_Scene>::TMethod methods[];

  explicit lua_Scene(lua_State *L);
  lua_Scene(const lua_Scene &) = delete;
  lua_Scene &operator=(const lua_Scene &) = delete;
  ~lua_Scene();

  void SetScene(Scene *scene) { m_pScene = scene; }
  Scene *GetScene() const { return m_pScene; }
  const std::vector<lua_Object *> &GetWrappers() const { return m_Wrappers; }

  int GetObject(lua_State *L);
  int GetGeomObject(lua_State *L);
  int FillTableWithObjectNames(lua_State *L);
  int FillTableWithGeomObjectNames(lua_State *L);
  int CloneUnitObject(lua_State *L);
  int HasObject(lua_State *L);

  // Deletes every wrapper it made and detaches their handles.
  void DeleteLuaObjects();
  void DeleteLuaObject(lua_Object *wrapper);
  void DrawWrappers();
  // A wrapper being destroyed leaves the list.
  void ForgetWrapper(lua_Object *wrapper);

  // The objects of the hierarchy under `root`, itself included.
  static size_t CountObjects(class Object *root);
  // What a copy of that hierarchy under names with a suffix of that length
  // adds to what the engine keeps: the names, the materials' copies, the
  // bones' longer names and, with copied buffers, the vertices.
  static size_t CloneBytes(class Object *root, size_t suffixLength, bool copyBuffers);
  // The hierarchy clone behind "CloneUnitObject".
  static void CloneUnitObject(Scene *scene, class Object *root, const std::string &suffix, bool copyBuffers);

 private:
  int FillTable(lua_State *L, bool geometryOnly, const char *checkName);
  lua_Object *FindWrapper(const std::string &name, bool geometry) const;

  lua_State *m_pState;
  Scene *m_pScene = nullptr;
  std::vector<lua_Object *> m_Wrappers;
};
