#pragma once
// Script wrappers of scene objects ("lua_Object", "lua_GeomObject"): move,
// rotate, link, clone and animate one object of a scene. The scene object is
// never owned by its wrapper.
#include <d3dx9math.h>
#include <lua.hpp>

#include <memory>

#include "Engine/Units/LuaProxyClass.h"

class AnimationController;
class GeomObject;
class Object;
class Scene;
class lua_Scene;

class lua_Object {
 public:
  enum { KIND_OBJECT = 1, KIND_GEOM_OBJECT = 2 };
  static const char className[];
  static const LuaProxyClass<lua_Object>::TMethod methods[];

  lua_Object();
  lua_Object(const lua_Object &) = delete;
  lua_Object &operator=(const lua_Object &) = delete;
  virtual ~lua_Object();
  // The name label and box on the debug overlay, when debug output is on.
  virtual void DrawDebug();

  void SetObject(Object *object, Scene *scene);
  Object *GetObject() const { return m_pObject; }
  Scene *GetScene() const { return m_pScene; }
  int GetKind() const { return m_iKind; }
  bool GetDebugOutput() const { return m_bDebug; }
  AnimationController &GetAnimations() { return *m_pAnimations; }
  // The scene wrapper whose list holds this wrapper (told on destruction).
  void SetOwner(lua_Scene *owner) { m_pOwner = owner; }

  int GetPosition(lua_State *L);
  int SetPosition(lua_State *L);
  int AddAnimation(lua_State *L);
  int StartAnimation(lua_State *L);
  int StopAnimation(lua_State *L);
  int Link(lua_State *L);
  int Unlink(lua_State *L);
  int Clone(lua_State *L);
  int GetName(lua_State *L);
  int IsAnimationStarted(lua_State *L);
  int OutputDebugInfo(lua_State *L);
  int SetBoundingBoxSize(lua_State *L);
  int SetStartAnimationFromParent(lua_State *L);
  int GetDistanceToUnit(lua_State *L);
  int GetDistanceToCamera(lua_State *L);
  int SetAnimationSpeed(lua_State *L);
  int PrintHierarchyToLog(lua_State *L);
  int SetMatrixFromObject(lua_State *L);
  int SetMatrixFromObjectAbs(lua_State *L);
  int RotateX(lua_State *L);
  int RotateY(lua_State *L);
  int RotateZ(lua_State *L);
  int RotateParentZ(lua_State *L);
  int SetScale(lua_State *L);
  int GetEulerAngles(lua_State *L);
  int GetParentName(lua_State *L);

 protected:
  // Logs and answers false when no scene object is attached.
  bool HasObject(const char *function) const;
  void LogName() const;
  // local = (before ? m × local : local × m); made dynamic.
  void Transform(const D3DXMATRIX &m, bool before);
  int Rotate(lua_State *L, int axis, bool parent, const char *function);

  bool m_bDebug = false;
  float m_fBoxSize = 50.0f;
  Object *m_pObject = nullptr;
  Scene *m_pScene = nullptr;
  std::unique_ptr<AnimationController> m_pAnimations;
  int m_iKind = KIND_OBJECT;
  lua_Scene *m_pOwner = nullptr;
};

class lua_GeomObject : public lua_Object {
 public:
  static const char className[];
  static const LuaProxyClass<lua_GeomObject>::TMethod methods[];

  lua_GeomObject();
  ~lua_GeomObject() override;
  GeomObject *GetGeomObject() const;

  int Clone(lua_State *L);
  int IsVisible(lua_State *L);
  int SetVisible(lua_State *L);
  int AddMeshAnimation(lua_State *L);
  int AddSkeletalAnimation(lua_State *L);
  int SetMaterial(lua_State *L);
  int GetMaterialName(lua_State *L);

 private:
  void LogGeomName() const;
};
