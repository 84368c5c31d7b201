// Script wrappers of scene objects.
#include "Engine/Units/lua_Object.h"

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "Engine/Scene/AnimationController.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/lua_Scene.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/LuaArgs.h"
#include "Engine/Utils/LuaSandbox.h"

// LuaProxyClass exposes lua_Object to scripts through this name and table. The table ends with a
// null entry, and StartUnblockedAnimation is bound to the same method as StartAnimation.
const char lua_Object::className[] = "lua_Object";
const LuaProxyClass<lua_Object>::TMethod lua_Object::methods[] = {
    {"GetPosition", &lua_Object::GetPosition},
    {"SetPosition", &lua_Object::SetPosition},
    {"AddAnimation", &lua_Object::AddAnimation},
    {"StartAnimation", &lua_Object::StartAnimation},
    {"StopAnimation", &lua_Object::StopAnimation},
    {"Link", &lua_Object::Link},
    {"Unlink", &lua_Object::Unlink},
    {"Clone", &lua_Object::Clone},
    {"GetName", &lua_Object::GetName},
    {"IsAnimationStarted", &lua_Object::IsAnimationStarted},
    {"StartUnblockedAnimation", &lua_Object::StartAnimation},
    {"OutputDebugInfo", &lua_Object::OutputDebugInfo},
    {"SetBoundingBoxSize", &lua_Object::SetBoundingBoxSize},
    {"SetStartAnimationFromParent", &lua_Object::SetStartAnimationFromParent},
    {"GetDistanceToUnit", &lua_Object::GetDistanceToUnit},
    {"GetDistanceToCamera", &lua_Object::GetDistanceToCamera},
    {"SetAnimationSpeed", &lua_Object::SetAnimationSpeed},
    {"PrintHierarchyToLog", &lua_Object::PrintHierarchyToLog},
    {"SetMatrixFromObject", &lua_Object::SetMatrixFromObject},
    {"SetMatrixFromObjectAbs", &lua_Object::SetMatrixFromObjectAbs},
    {"RotateX", &lua_Object::RotateX},
    {"RotateY", &lua_Object::RotateY},
    {"RotateZ", &lua_Object::RotateZ},
    {"RotateParentZ", &lua_Object::RotateParentZ},
    {"SetScale", &lua_Object::SetScale},
    {"GetEulerAngles", &lua_Object::GetEulerAngles},
    {"GetParentName", &lua_Object::GetParentName},
    {nullptr, nullptr}};

const char lua_GeomObject::className[] = "lua_GeomObject";
// The geometry wrapper's table reuses lua_Object methods, binds its own Clone and adds
// geometry-only methods. It lists no rotation, scale, matrix-copy or debug methods.
const LuaProxyClass<lua_GeomObject>::TMethod lua_GeomObject::methods[] = {
    {"GetPosition", &lua_Object::GetPosition},
    {"SetPosition", &lua_Object::SetPosition},
    {"AddAnimation", &lua_Object::AddAnimation},
    {"StartAnimation", &lua_Object::StartAnimation},
    {"StopAnimation", &lua_Object::StopAnimation},
    {"Link", &lua_Object::Link},
    {"Unlink", &lua_Object::Unlink},
    {"Clone", &lua_GeomObject::Clone},
    {"IsVisible", &lua_GeomObject::IsVisible},
    {"SetVisible", &lua_GeomObject::SetVisible},
    {"AddMeshAnimation", &lua_GeomObject::AddMeshAnimation},
    {"AddSkeletalAnimation", &lua_GeomObject::AddSkeletalAnimation},
    {"GetName", &lua_Object::GetName},
    {"IsAnimationStarted", &lua_Object::IsAnimationStarted},
    {"StartUnblockedAnimation", &lua_Object::StartAnimation},
    {"SetStartAnimationFromParent", &lua_Object::SetStartAnimationFromParent},
    {"SetMaterial", &lua_GeomObject::SetMaterial},
    {"GetMaterialName", &lua_GeomObject::GetMaterialName},
    {"GetDistanceToUnit", &lua_Object::GetDistanceToUnit},
    {"GetEulerAngles", &lua_Object::GetEulerAngles},
    {"GetParentName", &lua_Object::GetParentName},
    {nullptr, nullptr}};

namespace {

// Whether the scene already holds an object of that name (or it is the root's).
bool IsNameTaken(Scene *scene, const std::string &name) {
  // A name counts as taken when it is a key of the scene's object map or equals the root's name;
  // the root is checked separately from that map.
  return scene->GetObjects().count(name) != 0 || (scene->GetRoot() && scene->GetRoot()->GetName() == name);
}

// π times 1/180, so 90 degrees become about 1.5708 radians.
const float kDegreesToRadians = 3.1415927f * 0.0055555557f;

}  // namespace

// Each wrapper gets its own animation controller, and all the animation methods below work through
// it.
lua_Object::lua_Object() : m_pAnimations(new AnimationController()) {}

// With debug output on, the log line is indented by one tab for plain objects and by two
// otherwise.
lua_Object::~lua_Object() {
  if (m_bDebug && m_pObject) {
    LogPrintf(GlobalLog,
              m_iKind == KIND_OBJECT ? "\tLuaObject \"%s\" deleted.\n" : "\t\tLuaObject \"%s\" deleted.\n",
              m_pObject->GetName().c_str());
  }
  // Only a wrapper with an owner reports its destruction.
  if (m_pOwner) m_pOwner->ForgetWrapper(this);
}

// Most methods need the object; Clone, Unlink and several geometry methods also need the scene,
// and they log or do nothing until these are set.
void lua_Object::SetObject(Object *object, Scene *scene) {
  m_pObject = object;
  m_pScene = scene;
}

// Guard used by most methods: logs the calling function's name and returns false when no object is
// bound.
bool lua_Object::HasObject(const char *function) const {
  if (m_pObject) return true;
  LogPrintf(GlobalLog, "Error at function %s: the wrapper has no object.\n", function);
  return false;
}

void lua_Object::LogName() const {
  LogPrintf(GlobalLog, "\tObject name: \"%s\"\n", m_pObject ? m_pObject->GetName().c_str() : "");
}

// Multiplies m into the object's local matrix. With D3DX row vectors, before = true gives m *
// local, so m acts in the object's own frame; false gives local * m, so it acts in the parent's
// frame. Static objects are made dynamic afterwards.
void lua_Object::Transform(const D3DXMATRIX &m, bool before) {
  D3DXMATRIX local = m_pObject->GetMatrix();
  D3DXMATRIX result;
  if (before)
    D3DXMatrixMultiply(&result, &m, &local);
  else
    D3DXMatrixMultiply(&result, &local, &m);
  m_pObject->SetMatrix(result);
  if (m_pObject->IsStatic()) m_pObject->MakeDynamic();
}

int lua_Object::GetPosition(lua_State *L) {
  if (!HasObject("lua_Object::GetPosition")) return 0;
  // Reports the world position, not the local translation.
  const D3DXVECTOR3 &p = *m_pObject->GetWorldPosition();
  return PushLuaVector(L, p.x, p.y, p.z);
}

int lua_Object::SetPosition(lua_State *L) {
  float x = 0, y = 0, z = 0;
  // Arguments are read last first (z, then y, then x), because each read takes the top of the
  // stack.
  if (!GetLuaNumber(L, z) || !GetLuaNumber(L, y) || !GetLuaNumber(L, x)) {
    LogPrintf(GlobalLog, "Object Error: bad parameters at function Object::SetPosition\n");
    LogName();
    return 0;
  }
  if (!HasObject("Object::SetPosition")) return 0;
  D3DXMATRIX local;
  // The local matrix becomes a pure translation, so any rotation or scale it held is dropped.
  D3DXMatrixTranslation(&local, x, y, z);
  m_pObject->SetMatrix(local);
  if (m_pObject->IsStatic()) m_pObject->MakeDynamic();
  D3DXMATRIX world = local;
  // The world matrix is rebuilt here from the parent's world matrix so that world and local agree
  // at once; without a parent the two are equal.
  if (Object *parent = m_pObject->GetParent()) D3DXMatrixMultiply(&world, &local, &parent->GetWorldMatrix());
  m_pObject->SetWorldMatrix(world);
  return 0;
}

// Needs a bound object; start and stop go straight to the controller without this check.
int lua_Object::AddAnimation(lua_State *L) {
  if (!HasObject("AnimationController::AddAnimation")) return 0;
  return m_pAnimations->AddAnimation(L, m_pObject);
}

int lua_Object::StartAnimation(lua_State *L) { return m_pAnimations->LuaStart(L); }

int lua_Object::StopAnimation(lua_State *L) { return m_pAnimations->LuaStop(L); }

// Reparents the given wrapper's object under this object while keeping its world placement.
int lua_Object::Link(lua_State *L) {
  // Raises for a value that is not a lua_Object handle; nothing of C++ is
  // alive yet.
  if (lua_gettop(L) == 0) return luaL_argerror(L, 1, "lua_Object expected, got no value");
  // luaL_checkudata raises a Lua error unless the top value carries the lua_Object metatable.
  luaL_checkudata(L, -1, lua_Object::className);
  LuaProxyClass<lua_Object>::THandle *handle = LuaProxyClass<lua_Object>::ToHandle(L, -1);
  if (!handle || !handle->object) {
    LogPrintf(GlobalLog, "lua_Object::Link wrong argument passed\n");
    return 0;
  }
  Object *child = handle->object->GetObject();
  if (!child) {
    LogPrintf(GlobalLog, "lua_Object::Link lua_Object does not have attached Object\n");
    return 0;
  }
  // Linking an object to itself is ignored.
  if (!HasObject("lua_Object::Link") || child == m_pObject) return 0;
  D3DXMATRIX parentWorld;
  D3DXMatrixIdentity(&parentWorld);
  // Without a parent, the child's local matrix is taken as its world matrix.
  if (child->GetParent()) parentWorld = child->GetParent()->GetWorldMatrix();
  D3DXMATRIX inverse, local, world;
  // A singular world matrix cannot be inverted, so the link is abandoned before anything changes.
  if (!D3DXMatrixInverse(&inverse, nullptr, &m_pObject->GetWorldMatrix())) return 0;
  D3DXMatrixMultiply(&world, &child->GetMatrix(), &parentWorld);
  // local = child world * inverse(new parent world), so local * new parent world reproduces the
  // child's current world matrix.
  D3DXMatrixMultiply(&local, &world, &inverse);
  // The new matrix is set only after AddChild succeeds; on failure the child's matrix stays as it
  // was.
  if (!m_pObject->AddChild(child)) return 0;
  child->SetMatrix(local);
  if (child->IsStatic()) child->MakeDynamic();
  return 0;
}

// Moves the given object under the scene root and keeps its placement the same way Link does.
// Needs a bound object and a scene with a root.
int lua_Object::Unlink(lua_State *L) {
  if (lua_gettop(L) == 0) return luaL_argerror(L, 1, "lua_Object expected, got no value");
  luaL_checkudata(L, -1, lua_Object::className);
  LuaProxyClass<lua_Object>::THandle *handle = LuaProxyClass<lua_Object>::ToHandle(L, -1);
  if (!handle || !handle->object) {
    LogPrintf(GlobalLog, "lua_Object::Unlink wrong argument passed\n");
    return 0;
  }
  Object *child = handle->object->GetObject();
  if (!child) {
    LogPrintf(GlobalLog, "lua_Object::Unlink lua_Object does not have attached Object\n");
    return 0;
  }
  if (!HasObject("lua_Object::Unlink") || !m_pScene || !m_pScene->GetRoot()) return 0;
  Object *root = m_pScene->GetRoot();
  D3DXMATRIX parentWorld;
  D3DXMatrixIdentity(&parentWorld);
  if (child->GetParent()) parentWorld = child->GetParent()->GetWorldMatrix();
  D3DXMATRIX inverse, local, world;
  // Unlike Link, the inverse is taken of the root's own local matrix.
  if (!D3DXMatrixInverse(&inverse, nullptr, &root->GetMatrix())) return 0;
  D3DXMatrixMultiply(&world, &child->GetMatrix(), &parentWorld);
  D3DXMatrixMultiply(&local, &world, &inverse);
  // The child is removed from this object before AddChild; if AddChild then fails, the child's
  // matrix is left unchanged.
  m_pObject->RemoveChild(child);
  if (!root->AddChild(child)) return 0;
  child->SetMatrix(local);
  if (child->IsStatic()) child->MakeDynamic();
  return 0;
}

int lua_Object::Clone(lua_State *L) {
  std::string suffix;
  if (!GetLuaString(L, suffix)) {
    LogPrintf(GlobalLog, "Object Error: bad parameters at function lua_Object::Clone\n");
    LogName();
    return 0;
  }
  if (!HasObject("lua_Object::Clone") || !m_pScene) return 0;
  // The new name is the object's name followed by the suffix; "Door" and "_2" give "Door_2".
  const std::string name = m_pObject->GetName() + suffix;
  // A name already taken is the script's error; the scene stays as it was.
  if (IsNameTaken(m_pScene, name)) throw std::runtime_error("\"" + name + "\" already exists in the scene");
  // One engine object plus the kept bytes of the name are charged first; when the charge is
  // refused, nothing is created.
  if (!LuaChargeEngineObjects(L, 1, "Object:Clone", LuaKeptTextBytes(name.size()))) return 0;
  Object *copy = new Object(*m_pObject, name);
  // The copy stays in the scene only when AddObject accepts it; otherwise it is deleted here.
  if (!m_pScene->AddObject(copy)) delete copy;
  return 0;
}

// An unbound wrapper answers an empty string instead of an error.
int lua_Object::GetName(lua_State *L) {
  lua_pushstring(L, m_pObject ? m_pObject->GetName().c_str() : "");
  return 1;
}

// A missing or non-string name logs and answers false, so the script still gets one boolean back.
int lua_Object::IsAnimationStarted(lua_State *L) {
  std::string name;
  if (!GetLuaString(L, name)) {
    LogPrintf(GlobalLog,
              "Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n");
    LogName();
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, m_pAnimations->IsAnimationStarted(name));
  return 1;
}

// Depth is taken before the read so CheckLuaStack can confirm that exactly one argument was
// consumed. The flag drives destructor logging and DrawDebug.
int lua_Object::OutputDebugInfo(lua_State *L) {
  const int depth = lua_gettop(L);
  bool on = false;
  if (!GetLuaBool(L, on)) {
    LogPrintf(GlobalLog, "Object Error: bad parameters at function lua_Object::OutputDebugInfo\n");
    LogName();
    return 0;
  }
  m_bDebug = on;
  CheckLuaStack(L, "lua_Object::OutputDebugInfo", depth - 1);
  return 0;
}

// Only stores the edge length of the box that DrawDebug draws; the object itself is unchanged.
int lua_Object::SetBoundingBoxSize(lua_State *L) {
  const int depth = lua_gettop(L);
  float size = 0;
  if (!GetLuaNumber(L, size)) {
    LogPrintf(GlobalLog, "Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n");
    LogName();
    return 0;
  }
  m_fBoxSize = size;
  CheckLuaStack(L, "lua_Object::SetBoundingBoxSize", depth - 1);
  return 0;
}

// recursive, the second argument, is read before flag, the first, since arguments come off the
// top; two values are consumed.
int lua_Object::SetStartAnimationFromParent(lua_State *L) {
  const int depth = lua_gettop(L);
  bool flag = false, recursive = false;
  if (!GetLuaBool(L, recursive)) {
    LogPrintf(
        GlobalLog,
        "Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n");
    LogName();
    return 0;
  }
  if (!GetLuaBool(L, flag)) {
    LogPrintf(
        GlobalLog,
        "Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n");
    LogName();
    return 0;
  }
  if (!HasObject("lua_Object::SetStartAnimationFromParent")) return 0;
  m_pObject->SetStartAnimationFromParent(flag, recursive);
  CheckLuaStack(L, "lua_Object::SetStartAnimationFromParent", depth - 2);
  return 0;
}

int lua_Object::GetDistanceToUnit(lua_State *L) {
  // depth counts the unit argument on top of the stack.
  const int depth = lua_gettop(L);
  // A unit answers its position through its own "GetPosition" method.
  if (lua_gettop(L) == 0 || !luaL_testudata(L, -1, "Unit")) {
    LogPrintf(GlobalLog, "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n");
    LogName();
    lua_pushnumber(L, 0);
    return 1;
  }
  float distance = 0.0f;
  // The unit's GetPosition is fetched from the userdata and called in protected mode with the unit
  // as its only argument, expecting one table back.
  lua_getfield(L, -1, "GetPosition");
  lua_pushvalue(L, -2);
  if (m_pObject && lua_pcall(L, 1, 1, 0) == LUA_OK && lua_istable(L, -1)) {
    D3DXVECTOR3 p;
    // After these three pushes, table elements 1, 2 and 3 sit at -3, -2 and -1.
    lua_rawgeti(L, -1, 1);
    lua_rawgeti(L, -2, 2);
    lua_rawgeti(L, -3, 3);
    p.x = static_cast<float>(lua_tonumber(L, -3));
    p.y = static_cast<float>(lua_tonumber(L, -2));
    p.z = static_cast<float>(lua_tonumber(L, -1));
    distance = m_pObject->GetDistanceToWorldPosition(p);
  }
  // Setting the top to depth - 1 drops the unit argument and everything pushed since, including an
  // error message from a failed call, so only the distance remains. With no bound object or no
  // table result, the distance stays 0.
  lua_settop(L, depth - 1);
  lua_pushnumber(L, distance);
  CheckLuaStack(L, "lua_Object::GetDistanceToUnit", depth);
  return 1;
}

// Answers 0 when there is no bound object, no scene or no active camera.
int lua_Object::GetDistanceToCamera(lua_State *L) {
  float distance = 0.0f;
  Camera *camera = m_pScene ? m_pScene->GetActiveCamera() : nullptr;
  if (m_pObject && camera) distance = m_pObject->GetDistanceToWorldPosition(*camera->GetWorldPosition());
  lua_pushnumber(L, distance);
  return 1;
}

// Speed, the second argument, is read before the name, the first.
int lua_Object::SetAnimationSpeed(lua_State *L) {
  float speed = 0;
  std::string name;
  if (!GetLuaNumber(L, speed)) {
    LogPrintf(GlobalLog,
              "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n");
    return 0;
  }
  if (!GetLuaString(L, name)) {
    LogPrintf(GlobalLog,
              "Error: bad parameter(1) at function lua_Object::SetAnimationSpeeed. expected string\n");
    LogName();
    return 0;
  }
  m_pAnimations->SetAnimationSpeed(speed, name);
  return 0;
}

// Logs this object and its descendants one per line, each level with one more dash: "Root",
// "-Child", "--Grandchild".
int lua_Object::PrintHierarchyToLog(lua_State *) {
  if (!HasObject("lua_Object::PrintHierarchyToLog")) return 0;
  LogPrintf(GlobalLog, "Hierarchy.\n");
  // The std::function is captured by reference so that the lambda can call itself for each child.
  std::function<void(Object *, int)> print = [&](Object *object, int level) {
    LogPrintf(GlobalLog, "%s\"%s\"\n", std::string(level, '-').c_str(), object->GetName().c_str());
    for (Object *child : object->GetChildren()) print(child, level + 1);
  };
  print(m_pObject, 0);
  return 0;
}

// Copies the other object's local matrix, so the resulting placement also depends on this object's
// own parent.
int lua_Object::SetMatrixFromObject(lua_State *L) {
  const int depth = lua_gettop(L);
  if (depth == 0) return luaL_argerror(L, 1, "lua_Object expected, got no value");
  // Check raises a Lua error for a value that is not a lua_Object handle; the argument is then
  // popped, so the stack check expects one value fewer.
  lua_Object *other = LuaProxyClass<lua_Object>::Check(L, -1);
  lua_pop(L, 1);
  if (!HasObject("lua_Object::SetMatrixFromObject") || !other->GetObject()) return 0;
  m_pObject->SetMatrix(other->GetObject()->GetMatrix());
  if (m_pObject->IsStatic()) m_pObject->MakeDynamic();
  CheckLuaStack(L, "lua_Object::SetMatrixFromObject", depth - 1);
  return 0;
}

// The other object's world matrix becomes this object's local matrix; world placements coincide
// only when this object's parent world is the identity.
int lua_Object::SetMatrixFromObjectAbs(lua_State *L) {
  const int depth = lua_gettop(L);
  if (depth == 0) return luaL_argerror(L, 1, "lua_Object expected, got no value");
  lua_Object *other = LuaProxyClass<lua_Object>::Check(L, -1);
  lua_pop(L, 1);
  if (!HasObject("lua_Object::SetMatrixFromObjectAbs") || !other->GetObject()) return 0;
  m_pObject->SetMatrix(other->GetObject()->GetWorldMatrix());
  if (m_pObject->IsStatic()) m_pObject->MakeDynamic();
  CheckLuaStack(L, "lua_Object::SetMatrixFromObjectAbs", depth - 1);
  return 0;
}

// Shared body of the rotation methods: axis 0 selects X, 1 selects Y and anything else Z; the
// angle is given in degrees.
int lua_Object::Rotate(lua_State *L, int axis, bool parent, const char *function) {
  const int depth = lua_gettop(L);
  float degrees = 0;
  if (!GetLuaNumber(L, degrees)) {
    LogPrintf(GlobalLog, "Object Error: bad parameter (1) at function %s expected number\n", function);
    LogName();
    return 0;
  }
  if (!HasObject(function)) return 0;
  const float angle = degrees * kDegreesToRadians;
  D3DXMATRIX m;
  if (axis == 0)
    D3DXMatrixRotationX(&m, angle);
  else if (axis == 1)
    D3DXMatrixRotationY(&m, angle);
  else
    D3DXMatrixRotationZ(&m, angle);
  // The object rotations pass true and turn about the object's own axes; RotateParentZ passes
  // false and turns about the parent's Z axis.
  Transform(m, !parent);
  CheckLuaStack(L, function, depth - 1);
  return 0;
}

int lua_Object::RotateX(lua_State *L) { return Rotate(L, 0, false, "lua_Object::RotateX"); }
int lua_Object::RotateY(lua_State *L) { return Rotate(L, 1, false, "lua_Object::RotateY"); }
int lua_Object::RotateZ(lua_State *L) { return Rotate(L, 2, false, "lua_Object::RotateZ"); }
int lua_Object::RotateParentZ(lua_State *L) { return Rotate(L, 2, true, "lua_Object::RotateParentZ"); }

// Scales in the object's own frame on top of the current matrix, so calls compound: two calls with
// 2 give a total factor of 4.
int lua_Object::SetScale(lua_State *L) {
  const int depth = lua_gettop(L);
  float factor = 0;
  if (!GetLuaNumber(L, factor)) {
    LogPrintf(GlobalLog,
              "Object Error: bad parameter (1) at function lua_Object::SetScale expected number\n");
    LogName();
    return 0;
  }
  if (!HasObject("lua_Object::SetScale")) return 0;
  D3DXMATRIX m;
  D3DXMatrixScaling(&m, factor, factor, factor);
  Transform(m, true);
  CheckLuaStack(L, "lua_Object::SetScale", depth - 1);
  return 0;
}

// x is the arcsine of _13 clamped to [-1, 1], which keeps float rounding from producing NaN. y
// comes from atan2 of _21 and _22, and the third value is always 0.
int lua_Object::GetEulerAngles(lua_State *L) {
  if (!HasObject("lua_Object::GetEulerAngles")) return 0;
  const int depth = lua_gettop(L);
  const D3DXMATRIX &w = m_pObject->GetWorldMatrix();
  float x = std::asin(std::fmax(-1.0f, std::fmin(1.0f, w._13)));
  float y = x < 1.5707964f ? -std::atan2(w._21, w._22) : std::atan2(w._21, w._22);
  PushLuaVector(L, x, y, 0.0f);
  CheckLuaStack(L, "lua_Object::GetEulerAngles", depth + 1);
  return 1;
}

int lua_Object::GetParentName(lua_State *L) {
  lua_pushstring(L, m_pObject ? m_pObject->GetParentName().c_str() : "");
  return 1;
}

// Draws a white name label and a white cube of edge m_fBoxSize at the world position, only while
// debug output is on.
void lua_Object::DrawDebug() {
  if (!m_bDebug || !m_pObject) return;
  CDebugInfo *overlay = CDebugInfo::GetInstance();
  const D3DXVECTOR3 &p = *m_pObject->GetWorldPosition();
  const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
  overlay->AddLabel(p, m_pObject->GetName(), white, 1.0f);
  overlay->AddBox(p, m_fBoxSize, m_fBoxSize, m_fBoxSize, white);
}

// ---------------------------------------------------------------------------

lua_GeomObject::lua_GeomObject() { m_iKind = KIND_GEOM_OBJECT; }

// The base destructor runs after this one, so a debug geometry wrapper logs twice, the second time
// with two tabs.
lua_GeomObject::~lua_GeomObject() {
  if (m_bDebug && m_pObject)
    LogPrintf(GlobalLog, "\tLuaGeomObject \"%s\" deleted.\n", m_pObject->GetName().c_str());
}

// Returns the object as GeomObject only when IsGeometry says so; the geometry methods rely on this
// null result, not on the wrapper type.
GeomObject *lua_GeomObject::GetGeomObject() const {
  return m_pObject && m_pObject->IsGeometry() ? static_cast<GeomObject *>(m_pObject) : nullptr;
}

void lua_GeomObject::LogGeomName() const {
  LogPrintf(GlobalLog, "\tlua_GeomObject name: \"%s\"\n", m_pObject ? m_pObject->GetName().c_str() : "");
}

// suffix, the second argument, is read before parentName, the first.
int lua_GeomObject::Clone(lua_State *L) {
  std::string parentName, suffix;
  if (!GetLuaString(L, parentName) || !GetLuaString(L, suffix)) {
    LogPrintf(GlobalLog, "Object Error: bad parameters at function lua_GeomObject::Clone\n");
    LogName();
    return 0;
  }
  GeomObject *object = GetGeomObject();
  if (!object || !m_pScene) return 0;
  // Unlike lua_Object::Clone, a taken name is logged and the call returns instead of raising an
  // error.
  if (IsNameTaken(m_pScene, object->GetName() + suffix)) {
    LogPrintf(GlobalLog, "Error at function lua_GeomObject::Clone: \"%s\" already exists.\n",
              (object->GetName() + suffix).c_str());
    return 0;
  }
  // The copy takes the object's whole hierarchy along.
  if (!LuaChargeEngineObjects(L, lua_Scene::CountObjects(object), "GeomObject:Clone",
                              lua_Scene::CloneBytes(object, suffix.size(), true)))
    return 0;
  // The parent is looked up by name as a plain object; the result, null when no such object
  // exists, is passed to Clone as it stands.
  Object *parent = m_pScene->GetObject(parentName, Object::TYPE_OBJECT);
  object->Clone(suffix, m_pScene, parent, false, true, true, true);
  return 0;
}

// An unbound wrapper answers false.
int lua_GeomObject::IsVisible(lua_State *L) {
  lua_pushboolean(L, m_pObject && m_pObject->IsVisible());
  return 1;
}

int lua_GeomObject::SetVisible(lua_State *L) {
  bool visible = false;
  if (!GetLuaBool(L, visible)) {
    LogPrintf(GlobalLog, "Object Error: bad parameters at function lua_GeomObject::SetVisible\n");
    LogName();
    return 0;
  }
  // A wrapper whose object is not geometry ignores the call without logging.
  if (GeomObject *object = GetGeomObject()) object->SetVisible(visible, true);
  return 0;
}

// Arguments come off in reverse: end frame, start frame, then name, so three are consumed. Frames
// are truncated toward zero when converted, so 10.9 becomes 10.
int lua_GeomObject::AddMeshAnimation(lua_State *L) {
  const int depth = lua_gettop(L);
  float startFrame = 0, endFrame = 0;
  std::string name;
  if (!GetLuaNumber(L, endFrame) || !GetLuaNumber(L, startFrame) || !GetLuaString(L, name)) {
    LogPrintf(GlobalLog,
              "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation\n");
    LogGeomName();
    return 0;
  }
  GeomObject *object = GetGeomObject();
  if (!object || !LuaChargeEngineObjects(L, 1, "GeomObject:AddMeshAnimation", LuaKeptTextBytes(name.size())))
    return 0;
  m_pAnimations->AddMeshAnimation(name, object, static_cast<int>(startFrame), static_cast<int>(endFrame));
  CheckLuaStack(L, "lua_GeomObject::AddMeshAnimation", depth - 3);
  return 0;
}

// Reads end frame, start frame, root bone, then name, four values in all. The animation is tied to
// the object by name and to the root bone within the scene.
int lua_GeomObject::AddSkeletalAnimation(lua_State *L) {
  const int depth = lua_gettop(L);
  float startFrame = 0, endFrame = 0;
  std::string name, rootBone;
  if (!GetLuaNumber(L, endFrame) || !GetLuaNumber(L, startFrame) || !GetLuaString(L, rootBone) ||
      !GetLuaString(L, name)) {
    LogPrintf(GlobalLog,
              "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation\n");
    LogGeomName();
    return 0;
  }
  GeomObject *object = GetGeomObject();
  if (!object || !m_pScene ||
      !LuaChargeEngineObjects(L, 1, "GeomObject:AddSkeletalAnimation", LuaKeptTextBytes(name.size())))
    return 0;
  m_pAnimations->AddSkeletalAnimation(name, static_cast<int>(startFrame), static_cast<int>(endFrame),
                                      m_pScene, rootBone, object->GetName());
  CheckLuaStack(L, "lua_GeomObject::AddSkeletalAnimation", depth - 4);
  return 0;
}

// The mesh index, the second argument, is read before the material name.
int lua_GeomObject::SetMaterial(lua_State *L) {
  const int depth = lua_gettop(L);
  float index = 0;
  std::string name;
  if (!GetLuaNumber(L, index)) {
    LogPrintf(
        GlobalLog,
        "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n");
    LogGeomName();
    return 0;
  }
  if (!GetLuaString(L, name)) {
    LogPrintf(
        GlobalLog,
        "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n");
    LogGeomName();
    return 0;
  }
  GeomObject *object = GetGeomObject();
  if (!object || !m_pScene) return 0;
  Material *material = m_pScene->GetMaterial(name);
  if (!material) {
    LogPrintf(GlobalLog, "Error at function lua_GeomObject::SetMaterial, no material with name %s.\n",
              name.c_str());
    LogGeomName();
    return 0;
  }
  const int count = static_cast<int>(object->GetNumMeshes());
  const float truncated = std::trunc(index);
  // The negated range test also rejects NaN. With 3 meshes, 2.7 selects mesh 2 and 3.0 is refused,
  // while -0.5 truncates to -0, passes and selects mesh 0.
  if (!(truncated >= 0.0f && truncated < static_cast<float>(count))) {
    LogPrintf(GlobalLog,
              "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [%d, %d].\n", 0,
              count - 1);
    LogGeomName();
    return 0;
  }
  object->GetMesh(static_cast<unsigned>(truncated))->SetMaterial(material);
  CheckLuaStack(L, "lua_GeomObject::SetMaterial", depth - 2);
  return 0;
}

int lua_GeomObject::GetMaterialName(lua_State *L) {
  const int depth = lua_gettop(L);
  float index = 0;
  if (!GetLuaNumber(L, index)) {
    LogPrintf(GlobalLog,
              "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::GetMaterialName expected "
              "number.\n");
    LogGeomName();
    return 0;
  }
  std::string name;
  GeomObject *object = GetGeomObject();
  // For an unbound or non-geometry wrapper the count is 0, so every index fails the test and the
  // log shows the range [0, -1]; a string is pushed in every case.
  const int count = object ? static_cast<int>(object->GetNumMeshes()) : 0;
  const float truncated = std::trunc(index);
  if (truncated >= 0.0f && truncated < static_cast<float>(count)) {
    Material *material = object->GetMesh(static_cast<unsigned>(truncated))->GetMaterial();
    // A mesh without a material also answers an empty string.
    if (material) name = material->GetName();
  } else {
    LogPrintf(GlobalLog,
              "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [%d, %d].\n",
              0, count - 1);
    LogGeomName();
  }
  lua_pushstring(L, name.c_str());
  CheckLuaStack(L, "lua_GeomObject::GetMaterialName", depth);
  return 1;
}
