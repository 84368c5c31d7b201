// The Lua class "Unit": the method rows and their members. Arguments are
// read from the top of the stack down (the last one first); a bad call logs
// its line and the unit's name and returns, it never raises. Only a handle of
// the wrong class where a handle is required raises the library's type error.
#include <cmath>
#include <cstdio>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitLua.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Units/lua_Object.h"
#include "Engine/Utils/LuaArgs.h"
#include "Engine/Utils/LuaSandbox.h"
#include "Engine/Utils/Log.h"

namespace {

// Script angles are multiplied by this before they reach the unit; GetRotationSpeed multiplies by
// 57.295776, close to its reciprocal, so a rotation speed set as 90 reads back as about 90.
const float kDegrees = 0.017453294f;

// Logs a bad call and the unit's name; no results.
int Bad(const CUnit *unit, const char *message) {
  // The message goes out unchanged through "%s", so a '%' in it is printed as it is and never read
  // as a format directive.
  LogPrintf(GlobalLog, "%s", message);
  unit->LogUnitName();
  return 0;
}

// Logs a bad call and the unit's name; the result false.
int BadFalse(lua_State *L, const CUnit *unit, const char *message) {
  // Used where the script expects a boolean result, so a failed call still leaves a value it can
  // test, not nothing.
  Bad(unit, message);
  lua_pushboolean(L, 0);
  return 1;
}

// Notes the stack depth on entry; a successful call compares it with the
// depth it leaves (entry - consumed + results) and returns the results.
class StackDepth {
 public:
  // Built first in every method that uses it, before any argument is read, so the depth it records
  // includes every argument the script passed.
  explicit StackDepth(lua_State *L) : m_L(L), m_iDepth(lua_gettop(L)) {}
  // Example: two arguments on entry (depth 2), consuming 1 and pushing 1 result, makes the
  // expected depth 2 - 1 + 1 = 2, which is handed to CheckLuaStack under the given name.
  int Named(const char *name, int consumed, int results) const {
    CheckLuaStack(m_L, name, m_iDepth - consumed + results);
    return results;
  }
  // Like Named, but CheckLuaStackFixed is given a whole message in place of a function name.
  int Fixed(const char *text, int consumed, int results) const {
    CheckLuaStackFixed(m_L, text, m_iDepth - consumed + results);
    return results;
  }

 private:
  // The state whose stack the depth was taken from.
  lua_State *m_L;
  // The stack depth seen at construction.
  int m_iDepth;
};

// Reads z, y, x from the top.
bool ReadXYZ(lua_State *L, D3DXVECTOR3 &v) {
  // The && chain stops at the first value that is not a number, so x and y stay unread once z
  // fails. The callers then return at once without a depth check.
  return GetLuaNumber(L, v.z) && GetLuaNumber(L, v.y) && GetLuaNumber(L, v.x);
}

// Reads count numbers, the last first, into v[0 .. count - 1]; the Lua
// position of the first bad one (1-based), or 0.
int ReadNumbers(lua_State *L, float *v, int count) {
  // Example: SetRandomPosition(x, y, z, r) reads r into v[3] first, then z, y and x. If y is bad,
  // i is 1 and the result is 2, its position in the script's call.
  for (int i = count - 1; i >= 0; --i)
    if (!GetLuaNumber(L, v[i])) return i + 1;
  return 0;
}

// Lets callers log a plain bad call for an empty stack or a non-userdata top, instead of reaching
// the typed pop, which raises.
bool TopIsUserdata(lua_State *L) { return lua_gettop(L) > 0 && lua_isuserdata(L, -1); }

// The library's type error for the value on top, named by its Lua argument
// position. Raised only while nothing of C++ needs destroying.
int RaiseTypeError(lua_State *L, int position, const char *expected) {
  // luaL_error does not return; the int return type only lets callers write it inside a return
  // expression.
  return luaL_error(L, "bad argument #%d (%s expected, got %s)", position, expected, luaL_typename(L, -1));
}

// The unit of the "Unit" handle on top (null once the unit is gone); pops it.
// Another userdata raises.
CUnit *PopUnit(lua_State *L, int position) {
  // A null handle means the top is not a "Unit" handle, and the call raises.
  LuaProxyClass<CUnit>::THandle *handle = LuaProxyClass<CUnit>::ToHandle(L, -1);
  // The comma expression gives the function its pointer type; because luaL_error does not return,
  // nullptr is never actually returned.
  if (!handle) return RaiseTypeError(L, position, CUnit::className), nullptr;
  // A live handle may point at no unit once the unit is gone. The handle is still popped, and null
  // is returned.
  CUnit *unit = handle->object;
  lua_pop(L, 1);
  return unit;
}

// The wrapper of the object handle on top: a "lua_Object" or its derived
// "lua_GeomObject" (null once the wrapper is gone); pops it. Another value
// raises.
lua_Object *PopObject(lua_State *L, int position) {
  // Stays null when the handle has outlived its wrapper; the handle is popped either way.
  lua_Object *wrapper = nullptr;
  // The derived class is checked first, then the plain one, so both kinds of handle are accepted
  // wherever an object is expected.
  if (auto *geom = LuaProxyClass<lua_GeomObject>::ToHandle(L, -1))
    wrapper = geom->object;
  else if (auto *plain = LuaProxyClass<lua_Object>::ToHandle(L, -1))
    wrapper = plain->object;
  else
    return RaiseTypeError(L, position, lua_Object::className), nullptr;
  // Popped only after one of the handle checks succeeds; the raising branch leaves the value on
  // the stack for the error message.
  lua_pop(L, 1);
  return wrapper;
}

// Maps a missing wrapper to a missing scene object, so callers test a single pointer.
Object *SceneObjectOf(lua_Object *wrapper) { return wrapper ? wrapper->GetObject() : nullptr; }

// Reads the five arguments of a blended animation start (name, cycles,
// blending time, start child, reset on end); the Lua position of the first
// bad one, or 0.
int ReadAnimationSlot(lua_State *L, UnitAnimationSlot &slot) {
  // Zeroed so that the slot's cycle count and blending time are only written once every argument
  // has been read.
  float cycles = 0, blending = 0;
  // The last argument is on top, so reading starts with reset-on-end (position 5) and ends with
  // the name (position 1).
  if (!GetLuaBool(L, slot.m_bResetOnEnd)) return 5;
  if (!GetLuaBool(L, slot.m_bStartChildAnimation)) return 4;
  if (!GetLuaNumber(L, blending)) return 3;
  if (!GetLuaNumber(L, cycles)) return 2;
  if (!GetLuaString(L, slot.m_sName)) return 1;
  // The cycle count is truncated toward zero: 2.7 gives 2 cycles.
  slot.m_iCycles = static_cast<int>(cycles);
  slot.m_fBlendingTime = blending;
  return 0;
}

// The world matrix of an object's parent (identity for none).
D3DXMATRIX ParentWorld(const Object *object) {
  // The identity covers an object with no parent, whose local matrix is already its world matrix.
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  // Only the parent's world matrix is used here, not the object's own.
  if (object->GetParent()) m = object->GetParent()->GetWorldMatrix();
  return m;
}

// Hangs child under parent keeping its world placement: the new local
// matrix is local x old parent's world x inverse(reference).
void Reparent(Object *child, Object *parent, const D3DXMATRIX &reference) {
  // local = child local x old parent world x inverse(reference). With identity matrices this
  // leaves the local matrix as it was.
  D3DXMATRIX inverse, world, local;
  // A singular reference matrix cannot be inverted, so the child is left as it was, with no
  // reparenting.
  if (!D3DXMatrixInverse(&inverse, nullptr, &reference)) return;
  // Taken before AddChild, because it has to be the parent the child had until now.
  const D3DXMATRIX parentWorld = ParentWorld(child);
  D3DXMatrixMultiply(&world, &child->GetMatrix(), &parentWorld);
  // Multiplying by the inverse of the new parent's matrix moves the child's world placement into
  // the new parent's space.
  D3DXMatrixMultiply(&local, &world, &inverse);
  // If AddChild refuses the child, the function returns before SetMatrix, so the child's matrix is
  // left untouched.
  if (!parent->AddChild(child)) return;  // AddChild leaves the old parent itself
  // Set only after the child is attached, so the new local matrix is read against the new parent.
  child->SetMatrix(local);
  if (child->IsStatic()) child->MakeDynamic();
}

}  // namespace

// The class name passed to RaiseTypeError by PopUnit, so a wrong handle is reported as "Unit
// expected".
const char CUnit::className[] = "Unit";

// Position and placement.
int CUnit::LuaSetPosition(lua_State *L) {
  // Arguments are x, y, z, read z first; on success all three are consumed and nothing is pushed.
  const StackDepth depth(L);
  D3DXVECTOR3 p;
  // A bad argument logs the call and the unit's name and returns no results, skipping the depth
  // check.
  if (!ReadXYZ(L, p)) return Bad(this, "Units Error: bad parameters at function Unit::SetPosition\n");
  // Goes through SetPositionChecked; ForceSetPosition below takes the same three arguments but
  // calls ForceSetPosition.
  SetPositionChecked(p);
  return depth.Named("CUnit::SetPosition", 3, 0);
}

// Same argument order and stack use as SetPosition.
int CUnit::LuaForceSetPosition(lua_State *L) {
  const StackDepth depth(L);
  D3DXVECTOR3 p;
  if (!ReadXYZ(L, p)) return Bad(this, "Units Error: bad parameters at function Unit::ForceSetPosition\n");
  ForceSetPosition(p);
  return depth.Named("CUnit::ForceSetPosition", 3, 0);
}

// Takes four numbers: a point x, y, z and a fourth value, all handed to SetRandomPositionNear.
int CUnit::LuaSetRandomPosition(lua_State *L) {
  const StackDepth depth(L);
  float v[4];
  // bad is the 1-based position of the first argument that was not a number, counted from the end
  // of the call backwards.
  if (const int bad = ReadNumbers(L, v, 4)) {
    char message[128];
    std::snprintf(message, sizeof(message),
                  "Units Error: bad parameter(%d) at function Unit::SetRandomPosition expected number.\n",
                  bad);
    // snprintf cuts the message to 128 bytes. The script gets false, the same type of result a
    // successful call gives.
    return BadFalse(L, this, message);
  }
  // v[0..2] hold x, y, z because ReadNumbers fills the array from its last slot down.
  lua_pushboolean(L, SetRandomPositionNear(D3DXVECTOR3(v[0], v[1], v[2]), v[3]));
  return depth.Named("Unit::SetRandomPosition", 4, 1);
}

// Takes one object handle; there is no result.
int CUnit::LuaSetPositionFromObject(lua_State *L) {
  const StackDepth depth(L);
  // An empty stack gets its own "got no value" error, since the shared type error would describe
  // the top value.
  if (lua_gettop(L) == 0)
    return luaL_error(L, "bad argument #1 (%s expected, got no value)", lua_Object::className);
  // A handle whose wrapper or scene object is gone becomes a null pointer, and
  // SetPositionFromObject is called with it.
  SetPositionFromObject(SceneObjectOf(PopObject(L, 1)));
  return depth.Named("lua_Object::SetPositionFromObject", 1, 0);
}

// The position goes back to the script as one value built by PushLuaVector from x, y and z.
int CUnit::LuaGetPosition(lua_State *L) {
  const StackDepth depth(L);
  PushLuaVector(L, m_vPosition.x, m_vPosition.y, m_vPosition.z);
  return depth.Named("CUnit::GetPosition", 0, 1);
}

// Returns the unit's direction scaled to length 1; the stored direction is not changed.
int CUnit::LuaGetDirection(lua_State *L) {
  const StackDepth depth(L);
  D3DXVECTOR3 d = m_vDirection;
  const float length = D3DXVec3Length(&d);
  // Example: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). A zero vector is pushed as it is,
  // which avoids dividing by zero.
  if (length > 0.0f) d /= length;
  PushLuaVector(L, d.x, d.y, d.z);
  return depth.Named("CUnit::GetDirection", 0, 1);
}

int CUnit::LuaGetName(lua_State *L) {
  const StackDepth depth(L);
  lua_pushstring(L, m_sName.c_str());
  return depth.Named("CUnit::GetName", 0, 1);
}

// Pushes the name of the unit's geometry object.
int CUnit::LuaGetGeomObjectName(lua_State *L) {
  const StackDepth depth(L);
  // A unit with no geometry object yields an empty string, never nil.
  lua_pushstring(L, m_pGeomObject ? m_pGeomObject->GetName().c_str() : "");
  return depth.Named("CUnit::GetGeomObjectName", 0, 1);
}

// Same as GetGeomObjectName, but for the root object.
int CUnit::LuaGetRootDummyName(lua_State *L) {
  const StackDepth depth(L);
  lua_pushstring(L, m_pRootObject ? m_pRootObject->GetName().c_str() : "");
  return depth.Named("CUnit::GetRootDummyName", 0, 1);
}

// Takes one number; a non-number logs the call and changes nothing.
int CUnit::LuaSetScale(lua_State *L) {
  const StackDepth depth(L);
  float s;
  if (!GetLuaNumber(L, s))
    return Bad(this, "Error at function CUnit::SetScale bad parameter 1, expected float.\n");
  SetScale(s);
  return depth.Named("CUnit::SetScale", 1, 0);
}

int CUnit::LuaGetScale(lua_State *L) {
  const StackDepth depth(L);
  lua_pushnumber(L, m_fScale);
  return depth.Named("CUnit::GetScale", 0, 1);
}

// Takes three angles in degrees, read z first, and stores them all scaled by kDegrees.
int CUnit::LuaSetUserAngles(lua_State *L) {
  const StackDepth depth(L);
  D3DXVECTOR3 a;
  if (!ReadXYZ(L, a)) return Bad(this, "Units Error: bad parameters at function Unit::SetUserAngles\n");
  // Every component is scaled by the same factor: (0, 90, 0) becomes (0, about 1.5708, 0).
  SetUserAngles(a * kDegrees);
  return depth.Named("CUnit::SetUserAngles", 3, 0);
}

namespace {

// Changes one component of the user angles and keeps the other two. axis 0, 1 and 2 select x, y
// and z, treated as three floats next to each other starting at x.
int SetUserAngle(CUnit *unit, lua_State *L, int axis, const char *message, const char *check) {
  const StackDepth depth(L);
  float a;
  if (!GetLuaNumber(L, a)) return Bad(unit, message);
  // Reads the current angles first so that the two components not being set are written back
  // unchanged.
  D3DXVECTOR3 angles = unit->GetUserAngles();
  (&angles.x)[axis] = a * kDegrees;
  // Example: SetUserAngleY(45) on angles (0.1, 0, 0.2) stores (0.1, about 0.785, 0.2).
  unit->SetUserAngles(angles);
  return depth.Named(check, 1, 0);
}

}  // namespace

int CUnit::LuaSetUserAngleX(lua_State *L) {
  return SetUserAngle(this, L, 0, "Units Error: bad parameters at function Unit::SetUserAngleX \n",
                      "CUnit::SetUserAngleX");
}
int CUnit::LuaSetUserAngleY(lua_State *L) {
  return SetUserAngle(this, L, 1, "Units Error: bad parameters at function Unit::SetUserAngleY \n",
                      "CUnit::SetUserAngleY");
}
int CUnit::LuaSetUserAngleZ(lua_State *L) {
  return SetUserAngle(this, L, 2, "Units Error: bad parameters at function Unit::SetUserAngleZ \n",
                      "CUnit::SetUserAngleZ");
}

namespace {

// A pointer to a CUnit setter, so that SetFloat can serve every one-number setter with its own
// message and check name.
typedef void (CUnit::*TFloatSetter)(float);
typedef void (CUnit::*TBoolSetter)(bool);

// Reads one number and calls the setter on the unit. On a bad argument it logs the unit and calls
// nothing.
int SetFloat(CUnit *unit, lua_State *L, TFloatSetter setter, const char *message, const char *check) {
  const StackDepth depth(L);
  float v;
  if (!GetLuaNumber(L, v)) return Bad(unit, message);
  (unit->*setter)(v);
  return depth.Named(check, 1, 0);
}

// The boolean counterpart of SetFloat, using GetLuaBool.
int SetBool(CUnit *unit, lua_State *L, TBoolSetter setter, const char *message, const char *check) {
  const StackDepth depth(L);
  bool v;
  if (!GetLuaBool(L, v)) return Bad(unit, message);
  (unit->*setter)(v);
  return depth.Named(check, 1, 0);
}

// Returns one value and consumes none, as every getter that uses it does.
int PushNumber(lua_State *L, float value, const char *check) {
  const StackDepth depth(L);
  lua_pushnumber(L, value);
  return depth.Named(check, 0, 1);
}

int PushBool(lua_State *L, bool value, const char *check) {
  const StackDepth depth(L);
  lua_pushboolean(L, value);
  return depth.Named(check, 0, 1);
}

}  // namespace

// Passes the script's boolean straight to SetGetPositionFromSurface.
int CUnit::LuaSetGetPositionFromSurface(lua_State *L) {
  return SetBool(this, L, &CUnit::SetGetPositionFromSurface,
                 "Units Error: bad parameters at function Unit::SetGetPositionFromSurface \n",
                 "CUnit::SetGetPositionFromSurface");
}

// A direct version of SetFloat with its own message; the number goes to SetZPosChangeSpeed.
int CUnit::LuaSetZPosChangeSpeed(lua_State *L) {
  const StackDepth depth(L);
  float v;
  if (!GetLuaNumber(L, v))
    return Bad(this, "Units Error: bad parameter(1) at function Unit::SetZPosChangeSpeed expected number \n");
  SetZPosChangeSpeed(v);
  return depth.Named("CUnit::SetZPosChangeSpeed", 1, 0);
}

// Reads back m_fHeightChangeSpeed, the field paired here with SetZPosChangeSpeed.
int CUnit::LuaGetZPosChangeSpeed(lua_State *L) {
  return PushNumber(L, m_fHeightChangeSpeed, "CUnit::GetZPosChangeSpeed");
}

// Takes x, y, z and always returns one boolean, including after a bad argument.
int CUnit::LuaIsValidSurfacePosition(lua_State *L) {
  const StackDepth depth(L);
  float v[3];
  // Example: IsValidSurfacePosition(1, "a", 3) fails on the second argument and logs "bad
  // parameter(2)".
  if (const int bad = ReadNumbers(L, v, 3)) {
    char message[128];
    std::snprintf(message, sizeof(message),
                  "Units Error: bad parameter(%d) at function Unit::IsValidSurfacePosition\n", bad);
    return BadFalse(L, this, message);
  }
  // p starts at the queried point and is handed to GetHeight by address; only the boolean result
  // reaches the script.
  D3DXVECTOR3 p(v[0], v[1], v[2]);
  // With no surface the result is false, and GetHeight is not called.
  lua_pushboolean(L, m_pSurface && m_pSurface->GetHeight(v[0], v[1], &p));
  return depth.Named("CUnit::IsValidSurfacePosition", 3, 1);
}

// Takes an optional number that is read and then ignored. It returns one position vector, or
// nothing.
int CUnit::LuaGetRandomSurfacePosition(lua_State *L) {
  const StackDepth depth(L);
  int consumed = 0;
  // A missing argument and an explicit nil both count as no argument, so consumed stays 0.
  if (lua_gettop(L) > 0 && !lua_isnil(L, -1)) {
    float ignored;
    // lua_isnumber runs before GetLuaNumber, so a value of any other kind is logged as a bad call.
    if (!lua_isnumber(L, -1) || !GetLuaNumber(L, ignored))
      return Bad(
          this,
          "Units Error: bad parameter(1) at function Unit::GetRandomSurfacePosition expected number \n");
    // Example: GetRandomSurfacePosition(5) gives a depth of 1 - 1 + 1 = 1 at the check.
    consumed = 1;
  }
  // With no surface, node stays null.
  NetNode *node = m_pSurface ? m_pSurface->GetRandomNode() : nullptr;
  // With no surface or no node the script gets no result at all, and the depth check is skipped.
  if (!node) return 0;
  const D3DXVECTOR3 p = node->GetPosition();
  PushLuaVector(L, p.x, p.y, p.z);
  return depth.Named("CUnit::GetRandomSurfacePosition", consumed, 1);
}

// Takes five numbers: a centre x, y, z followed by two values that GetRandomNodeInRing receives
// after the centre.
int CUnit::LuaGetRandomSurfacePositionEx(lua_State *L) {
  const StackDepth depth(L);
  float v[5];
  // v[0..2] become the centre and v[3], v[4] the last two arguments, because ReadNumbers fills the
  // array from the end.
  if (const int bad = ReadNumbers(L, v, 5)) {
    char message[128];
    std::snprintf(
        message, sizeof(message),
        "Units Error: bad parameter(%d) at function Unit::GetRandomSurfacePositionEx expected number \n",
        bad);
    // Unlike SetRandomPosition, a bad argument here returns no result rather than false.
    return Bad(this, message);
  }
  // The ring query needs a surface; without one, node is null.
  NetNode *node =
      m_pSurface ? m_pSurface->GetRandomNodeInRing(D3DXVECTOR3(v[0], v[1], v[2]), v[3], v[4]) : nullptr;
  // When the ring query finds nothing, any random node on the surface is taken instead.
  if (!node && m_pSurface) node = m_pSurface->GetRandomNode();
  // Falls back to the origin only when there is no surface or no node at all, so one vector is
  // always pushed.
  const D3DXVECTOR3 p = node ? node->GetPosition() : D3DXVECTOR3(0, 0, 0);
  PushLuaVector(L, p.x, p.y, p.z);
  return depth.Named("CUnit::GetRandomSurfacePositionEx", 5, 1);
}

// Takes a collection name and pushes one position vector.
int CUnit::LuaGetRandomSurfacePositionCollection(lua_State *L) {
  const StackDepth depth(L);
  std::string name;
  if (!GetLuaString(L, name))
    return Bad(
        this,
        "Error at function CUnit::GetRandomSurfacePositionCollection bad parameter 1, expected string.\n");
  // Without a manager the result is the origin, so the script still gets a vector.
  const D3DXVECTOR3 p = m_pManager ? m_pManager->GetRandomCollectionPosition(name) : D3DXVECTOR3(0, 0, 0);
  PushLuaVector(L, p.x, p.y, p.z);
  return depth.Named("CUnit::GetRandomSurfacePositionCollection", 1, 1);
}

int CUnit::LuaSetVisible(lua_State *L) {
  return SetBool(this, L, &CUnit::SetVisible,
                 "Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n",
                 "CUnit::SetVisible");
}

int CUnit::LuaSetUsageFrustumCulling(lua_State *L) {
  return SetBool(this, L, &CUnit::SetUsageFrustumCulling,
                 "Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n",
                 "CUnit::SetUsageFrustumCulling");
}

int CUnit::LuaLyingInFrustum(lua_State *L) { return PushBool(L, IsInFrustum(), "CUnit::LyingInFrustum"); }

int CUnit::LuaSetBoundingBoxScale(lua_State *L) {
  return SetFloat(this, L, &CUnit::SetBoundingBoxScale,
                  "Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n",
                  "CUnit::SetBoundingBoxScale");
}

// Takes one object handle and hangs its scene object under the unit's root object, keeping the
// object where it is in the world.
int CUnit::LuaLink(lua_State *L) {
  const StackDepth depth(L);
  // A non-userdata argument is logged. A userdata of another class goes on to PopObject, which
  // raises.
  if (!TopIsUserdata(L)) return Bad(this, "Units Error: bad parameters at function Unit::Link\n");
  // null here means the handle is valid but its wrapper is gone.
  lua_Object *wrapper = PopObject(L, 1);
  // The handle has been popped by now, so this return leaves the stack one below its depth on
  // entry.
  if (!wrapper) return Bad(this, "CUnit::Link wrong argument passed\n");
  Object *child = wrapper->GetObject();
  if (!child) return Bad(this, "CUnit::Link lua_Object does not have attached Object\n");
  // Nothing happens when the unit has no root object or when the object is that root; the
  // reference is the root's world matrix.
  if (m_pRootObject && child != m_pRootObject)
    Reparent(child, m_pRootObject, m_pRootObject->GetWorldMatrix());
  return depth.Named("CUnit::Link", 1, 0);
}

// The reverse of Link: the object goes back under the scene root, still keeping its world
// placement.
int CUnit::LuaUnlink(lua_State *L) {
  const StackDepth depth(L);
  if (!TopIsUserdata(L)) return Bad(this, "Units Error: bad parameters at function Unit::UnLink\n");
  lua_Object *wrapper = PopObject(L, 1);
  if (!wrapper) return Bad(this, "CUnit::Unlink wrong argument passed\n");
  Object *child = wrapper->GetObject();
  if (!child) return Bad(this, "CUnit::Unlink lua_Object does not have attached Object\n");
  // The unit's own scene comes first; the wrapper's scene is used only when the unit has none.
  Scene *scene = m_pScene ? m_pScene : wrapper->GetScene();
  Object *root = scene ? scene->GetRoot() : nullptr;
  // Unlike Link, the reference here is the root's local matrix.
  if (root && child != root) Reparent(child, root, root->GetMatrix());
  return depth.Named("CUnit::Unlink", 1, 0);
}

// Motion along paths.
int CUnit::LuaFollowPath(lua_State *L) {
  // Takes a target x, y, z and calls FollowPathStep; there is no result.
  const StackDepth depth(L);
  D3DXVECTOR3 p;
  if (!ReadXYZ(L, p))
    return Bad(this, "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n");
  FollowPathStep(p);
  return depth.Named("CUnit::FollowPath", 3, 0);
}

// Same shape as FollowPath, calling MoveToStep.
int CUnit::LuaMoveTo(lua_State *L) {
  const StackDepth depth(L);
  D3DXVECTOR3 p;
  if (!ReadXYZ(L, p)) return Bad(this, "Units Error: bad parameters at function Unit::MoveTo (GoTo)\n");
  MoveToStep(p);
  return depth.Named("CUnit::MoveTo", 3, 0);
}

// Takes two object handles, a centre and an end; the end is on top and is popped first.
int CUnit::LuaFollowRoundPath(lua_State *L) {
  const StackDepth depth(L);
  // Failures here log through LogPrintf only, without the unit's name, and return no results.
  if (!TopIsUserdata(L)) {
    LogPrintf(GlobalLog,
              "Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n");
    return 0;
  }
  // The end is argument 2. A handle of the wrong class raises; a gone wrapper gives null.
  Object *end = SceneObjectOf(PopObject(L, 2));
  // Checked again because popping the end has put the centre on top.
  if (!TopIsUserdata(L)) {
    LogPrintf(GlobalLog,
              "Error at function CUnit::FollowRoundPath bad parameter(1). Expected lua_Object. \n");
    return 0;
  }
  // If this check fails, the end has already been popped, so a single argument that is an object
  // still leaves the centre check to report parameter 1.
  Object *centre = SceneObjectOf(PopObject(L, 1));
  // A wrapper without a scene object gives no position to go round.
  if (centre && end) FollowRoundPathStep(*centre->GetWorldPosition(), *end->GetWorldPosition());
  // Both handles are consumed, whether or not the unit was given a path.
  return depth.Named("CUnit::FollowRoundPath", 2, 0);
}

// Takes six numbers, a centre (x, y, z) and an end (x, y, z), in the same order as
// FollowRoundPath's two objects.
int CUnit::LuaFollowRoundPathPos(lua_State *L) {
  const StackDepth depth(L);
  float v[6];
  // A bad value reports its position between 1 and 6; the first three are the centre.
  if (const int bad = ReadNumbers(L, v, 6)) {
    char message[128];
    std::snprintf(message, sizeof(message),
                  "Units Error: bad parameter(%d) at function Unit::FollowRoundPathPos expected number\n",
                  bad);
    return Bad(this, message);
  }
  // v[0..2] are the first three arguments, because ReadNumbers fills the array from its last slot
  // down.
  FollowRoundPathStep(D3DXVECTOR3(v[0], v[1], v[2]), D3DXVECTOR3(v[3], v[4], v[5]));
  return depth.Named("CUnit::FollowRoundPathPos", 6, 0);
}

// Takes no arguments; MoveStep is called once for each script call.
int CUnit::LuaMove(lua_State *L) {
  const StackDepth depth(L);
  MoveStep();
  return depth.Named("CUnit::Move", 0, 0);
}

// Returns m_bOnPosition as it stands.
int CUnit::LuaOnPosition(lua_State *L) { return PushBool(L, m_bOnPosition, "CUnit::OnPosition"); }

// Takes x, y, z and returns BuildPathTo's boolean.
int CUnit::LuaBuildPath(lua_State *L) {
  const StackDepth depth(L);
  D3DXVECTOR3 p;
  if (!ReadXYZ(L, p)) return Bad(this, "Units Error: bad parameters at function Unit::BuildPath\n");
  // The call consumes 3 and pushes 1, so a correct call leaves the depth at entry - 2.
  lua_pushboolean(L, BuildPathTo(p));
  return depth.Named("CUnit::BuildPath", 3, 1);
}

// Takes a path name; there is no result.
int CUnit::LuaSetCustomPath(lua_State *L) {
  const StackDepth depth(L);
  std::string name;
  if (!GetLuaString(L, name))
    return Bad(this, "Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n");
  // The unit keeps a copy of the path in place of the one set before.
  const CPath *path = m_pManager ? m_pManager->FindCustomPath(name) : nullptr;
  // A name that finds no path keeps the old byte count, so the recharge asks for no change in
  // size.
  const size_t bytes = path ? path->GetHeldBytes() : m_uCustomPathBytes;
  // When the recharge reports false, neither the count nor the path changes, and the call returns
  // as a normal one would.
  if (!LuaRechargeEngineBytes(L, m_uCustomPathBytes, bytes, "Unit:SetCustomPath"))
    return depth.Named("CUnit::SetCustomPath", 1, 0);
  // Updated before SetCustomPath, so m_uCustomPathBytes always matches what was last charged.
  m_uCustomPathBytes = bytes;
  SetCustomPath(name);
  return depth.Named("CUnit::SetCustomPath", 1, 0);
}

// Takes one boolean and sets it on the unit's m_Path.
int CUnit::LuaSetPathLoop(lua_State *L) {
  const StackDepth depth(L);
  bool on;
  if (!GetLuaBool(L, on))
    return Bad(this, "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n");
  // Goes to the path object directly, not through a CUnit setter.
  m_Path.SetLoop(on);
  return depth.Named("CUnit::SetPathLoop", 1, 0);
}

// Takes one boolean; the script's smoothing flag is passed on as m_Path.SetThinRoutes.
int CUnit::LuaSetUseSmoothPath(lua_State *L) {
  const StackDepth depth(L);
  bool on;
  if (!GetLuaBool(L, on))
    return Bad(this, "Error at function CUnit::SetUseSmoothPath bad parameter 1, expected boolean.\n");
  // Acts on m_Path as it stands now.
  m_Path.SetThinRoutes(on);
  return depth.Named("CUnit::SetUseSmoothPath", 1, 0);
}

// Pushes GetPathLength() as one number.
int CUnit::LuaGetPathLength(lua_State *L) { return PushNumber(L, GetPathLength(), "CUnit::GetPathLength"); }

// Pushes m_fTravelledDistance as the position on the path.
int CUnit::LuaGetPositionOnPath(lua_State *L) {
  return PushNumber(L, m_fTravelledDistance, "CUnit::GetPositionOnPath");
}

// Takes a distance and returns SetPositionOnPathAt's boolean.
int CUnit::LuaSetPositionOnPath(lua_State *L) {
  const StackDepth depth(L);
  float d;
  if (!GetLuaNumber(L, d))
    return Bad(this, "Error at function CUnit::SetPositionOnPath bad parameter 1, expected number.\n");
  // The call consumes the distance and pushes one boolean.
  lua_pushboolean(L, SetPositionOnPathAt(d));
  return depth.Named("CUnit::SetPositionOnPath", 1, 1);
}

// Takes a name and a distance; the distance is on top and is read first.
int CUnit::LuaBuildIntermediatePath(lua_State *L) {
  const StackDepth depth(L);
  float d;
  std::string name;
  // The distance is read first because it is the last argument.
  if (!GetLuaNumber(L, d))
    return Bad(this, "Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n");
  if (!GetLuaString(L, name))
    return Bad(this, "Error at function CUnit::BuildIntermediatePath bad parameter 1, expected string.\n");
  // d is given by address and may be changed by BuildIntermediatePathTo. On failure there is no
  // result and no depth check.
  if (!BuildIntermediatePathTo(name, &d)) return 0;
  // Pushes the value of d as it stands after BuildIntermediatePathTo.
  lua_pushnumber(L, d);
  return depth.Named("CUnit::BuildIntermediatePath", 2, 1);
}

// Turning.
int CUnit::LuaTurnToObject(lua_State *L) {
  // Takes one object handle and returns TurnTowards' boolean for the object's world position.
  const StackDepth depth(L);
  if (!TopIsUserdata(L))
    return BadFalse(L, this, "Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n");
  Object *object = SceneObjectOf(PopObject(L, 1));
  lua_pushboolean(L, object ? TurnTowards(*object->GetWorldPosition()) : false);
  // Checked with a fixed message instead of a function name: one argument consumed, one result.
  return depth.Fixed("ERROR: Function Unit:TurnTo stack size error. \n", 1, 1);
}

// Takes a "Unit" handle and turns toward the world position of that unit's root object.
int CUnit::Luac_TurnToUnit(lua_State *L) {
  const StackDepth depth(L);
  if (!TopIsUserdata(L))
    return BadFalse(L, this, "Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n");
  // A handle to another class raises; a unit that is gone gives null.
  CUnit *other = PopUnit(L, 1);
  // A unit with no root object has no position to turn to.
  Object *root = other ? other->GetRootObject() : nullptr;
  // A missing unit or root gives false, so one boolean is always pushed.
  lua_pushboolean(L, root ? TurnTowards(*root->GetWorldPosition()) : false);
  return depth.Fixed("ERROR: Function Unit:TurnToUnit stack size error. \n", 1, 1);
}

// Takes x, y, z and returns TurnTowards' boolean. A bad argument returns no result, not false.
int CUnit::LuaTurnToPosition(lua_State *L) {
  const StackDepth depth(L);
  D3DXVECTOR3 p;
  if (!ReadXYZ(L, p))
    return Bad(this, "Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n");
  lua_pushboolean(L, TurnTowards(p));
  return depth.Fixed("ERROR: Function Unit:TurnToUnit stack size error. \n", 3, 1);
}

// Takes x, y, z and returns TurnToPathDirectionStep's boolean; a bad argument returns false.
int CUnit::LuaTurnToPathDirection(lua_State *L) {
  const StackDepth depth(L);
  D3DXVECTOR3 p;
  if (!ReadXYZ(L, p))
    return BadFalse(L, this, "Units Error: bad parameters at function Unit::TurnToPathDirection (GoTo)\n");
  // Pushes the boolean after the three coordinates have been read off.
  lua_pushboolean(L, TurnToPathDirectionStep(p));
  return depth.Named("CUnit::TurnToPathDirection", 3, 1);
}

// Takes x, y, z and calls FaceTowards with no result. It picks its error message by which
// coordinate failed first.
int CUnit::LuaTurnToPositionAtOnce(lua_State *L) {
  const StackDepth depth(L);
  D3DXVECTOR3 p;
  const char *message = nullptr;
  // z is read first because it is on top, so a bad z is reported as parameter 3 even when x is bad
  // as well.
  if (!GetLuaNumber(L, p.z))
    message =
        "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z position.)\n";
  else if (!GetLuaNumber(L, p.y))
    message =
        "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(2) expected number(Y position.)\n";
  else if (!GetLuaNumber(L, p.x))
    message =
        "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(1) expected number(X position.)\n";
  // Logs without the unit's name and returns no results, skipping the depth check.
  if (message) {
    LogPrintf(GlobalLog, "%s", message);
    return 0;
  }
  // Called only once all three coordinates have been read.
  FaceTowards(p);
  return depth.Named("CUnit::TurnToPositionAtOnce", 3, 0);
}

// The number goes to TurnByAngle exactly as given, with no kDegrees scaling.
int CUnit::LuaTurnByAngle(lua_State *L) {
  return SetFloat(this, L, &CUnit::TurnByAngle,
                  "Error at function CUnit::TurnByAngle bad parameter 1, expected float.\n",
                  "CUnit::TurnByAngle");
}

int CUnit::LuaSetUseSmoothRotation(lua_State *L) {
  return SetBool(this, L, &CUnit::SetUseSmoothRotation,
                 "Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n",
                 "CUnit::SetUseSmoothRotation");
}

// Takes a speed in degrees; it is scaled by kDegrees before it is stored.
int CUnit::LuaSetRotationSpeed(lua_State *L) {
  const StackDepth depth(L);
  float v;
  if (!GetLuaNumber(L, v))
    return Bad(this, "Units Error: bad parameters at function Unit::SetRotationSpeed \n");
  // Example: 180 becomes about 3.1416.
  SetRotationSpeed(v * kDegrees);
  return depth.Named("CUnit::SetRotationSpeed", 1, 0);
}

// The reverse scaling of SetRotationSpeed, so a script reads back close to the value it set.
int CUnit::LuaGetRotationSpeed(lua_State *L) {
  // Example: a stored 3.1416 is pushed as about 180.
  return PushNumber(L, m_fRotationSpeed * 57.295776f, "CUnit::GetRotationSpeed");
}

// Speed.
int CUnit::LuaSetSpeed(lua_State *L) {
  // The number goes straight to SetSpeed with no scaling.
  return SetFloat(this, L, &CUnit::SetSpeed, "Units Error: bad parameters at function Unit::SetSpeed \n",
                  "CUnit::SetSpeed");
}
// Pushes m_fSpeed.
int CUnit::LuaGetSpeed(lua_State *L) { return PushNumber(L, m_fSpeed, "CUnit::GetSpeed"); }
// Reads the same m_fSpeed field as GetSpeed.
int CUnit::LuaGetCurrentMoveSpeed(lua_State *L) {
  // Pushes the same value as GetSpeed.
  return PushNumber(L, m_fSpeed, "CUnit::GetCurrentMoveSpeed");
}
int CUnit::LuaSetMaxSpeed(lua_State *L) {
  return SetFloat(this, L, &CUnit::SetMaxSpeed,
                  "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n",
                  "CUnit::SetMaxSpeed");
}
int CUnit::LuaSetMinSpeed(lua_State *L) {
  return SetFloat(this, L, &CUnit::SetMinSpeed,
                  "Units Error: bad parameter(1) at function Unit::SetMinSpeed expected number \n",
                  "CUnit::SetMinSpeed");
}
int CUnit::LuaSetAccelerationDist(lua_State *L) {
  return SetFloat(this, L, &CUnit::SetAccelerationDist,
                  "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n",
                  "CUnit::SetAccelerationDist");
}
int CUnit::LuaSetDecelerationDist(lua_State *L) {
  return SetFloat(this, L, &CUnit::SetDecelerationDist,
                  "Units Error: bad parameter(1) at function Unit::SetDecelerationDist expected number \n",
                  "CUnit::SetDecelerationDist");
}
int CUnit::LuaSetUseAcceleration(lua_State *L) {
  return SetBool(this, L, &CUnit::SetUseAcceleration,
                 "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n",
                 "CUnit::SetUseAcceleration");
}
// Takes a type name as a string and passes it to SetAccelerationType as it is.
int CUnit::LuaSetAccelerationType(lua_State *L) {
  const StackDepth depth(L);
  std::string type;
  if (!GetLuaString(L, type))
    return Bad(this,
               "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n");
  // Called only after the string was read.
  SetAccelerationType(type);
  return depth.Named("CUnit::SetAccelerationType", 1, 0);
}
int CUnit::LuaSetDestSpeed(lua_State *L) {
  return SetFloat(this, L, &CUnit::SetDestSpeed,
                  "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n",
                  "CUnit::SetDestSpeed");
}
int CUnit::LuaSetMaxRotSpeed(lua_State *L) {
  return SetFloat(this, L, &CUnit::SetMaxRotSpeed,
                  "Units Error: bad parameter(1) at function Unit::SetMaxRotSpeed expected number \n",
                  "CUnit::SetMaxRotSpeed");
}
int CUnit::LuaSetMinRotSpeed(lua_State *L) {
  return SetFloat(this, L, &CUnit::SetMinRotSpeed,
                  "Units Error: bad parameter(1) at function Unit::SetMinRotSpeed expected number \n",
                  "CUnit::SetMinRotSpeed");
}
int CUnit::LuaSetRotAccelerationDist(lua_State *L) {
  return SetFloat(this, L, &CUnit::SetRotAccelerationDist,
                  "Units Error: bad parameter(1) at function Unit::SetRotAccelerationDist expected number \n",
                  "CUnit::SetRotAccelerationDist");
}
int CUnit::LuaSetRotDecelerationDist(lua_State *L) {
  return SetFloat(this, L, &CUnit::SetRotDecelerationDist,
                  "Units Error: bad parameter(1) at function Unit::SetRotDecelerationDist expected number \n",
                  "CUnit::SetRotDecelerationDist");
}
int CUnit::LuaSetUseRotAcceleration(lua_State *L) {
  return SetBool(this, L, &CUnit::SetUseRotAcceleration,
                 "Units Error: bad parameter(1) at function Unit::SetUseRotAcceleration expected boolean \n",
                 "CUnit::SetUseRotAcceleration");
}

// Units and collisions.
int CUnit::LuaGetRadius(lua_State *L) { return PushNumber(L, m_fRadius, "CUnit::GetRadius"); }
// One number passed to SetRadius; GetRadius reads back m_fRadius.
int CUnit::LuaSetRadius(lua_State *L) {
  return SetFloat(this, L, &CUnit::SetRadius, "Units Error: bad parameters at function Unit::SetRadius \n",
                  "CUnit::SetRadius");
}
int CUnit::LuaSetAllowPriorityWhileResolving(lua_State *L) {
  return SetBool(this, L, &CUnit::SetAllowPriorityWhileResolving,
                 "Units Error: bad parameters at function Unit::SetAllowPriorityWhileResolving \n",
                 "CUnit::SetAllowPriorityWhileResolving");
}
int CUnit::LuaAllowAvoidingCollisions(lua_State *L) {
  return SetBool(
      this, L, &CUnit::SetAllowAvoidingCollisions,
      "Units Error: bad parameter(1) at function Unit::AllowAvoidingCollisions expected boolean \n",
      "CUnit::AllowAvoidingCollisions");
}
int CUnit::LuaPushLowerPriorityFromPath(lua_State *L) {
  return SetBool(
      this, L, &CUnit::SetPushLowerPriorityFromPath,
      "Units Error: bad parameter(1) at function Unit::PushLowerPriorityFromPath expected boolean \n",
      "CUnit::PushLowerPriorityFromPath");
}
// Pushes m_bCollisionDetected.
int CUnit::LuaWasCollisionDetected(lua_State *L) {
  return PushBool(L, m_bCollisionDetected, "CUnit::WasCollisiontDetected");
}
// Pushes the string that GetStateName returns.
int CUnit::LuaGetUnitState(lua_State *L) {
  const StackDepth depth(L);
  lua_pushstring(L, GetStateName());
  return depth.Named("CUnit::GetUnitState", 0, 1);
}

// Takes a "Unit" handle and returns the straight-line distance between the two units' positions.
int CUnit::LuaGetDistanceToUnit(lua_State *L) {
  const StackDepth depth(L);
  // A non-userdata argument returns false, so the script tests a boolean.
  if (!TopIsUserdata(L))
    return BadFalse(L, this, "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n");
  CUnit *other = PopUnit(L, 1);
  // A unit that is gone returns no result, and the depth check is skipped.
  if (!other) return 0;
  // Example: a unit at (3, 4, 0) measured from the origin gives a length of 5.
  const D3DXVECTOR3 d = other->GetPosition() - m_vPosition;
  lua_pushnumber(L, D3DXVec3Length(&d));
  return depth.Fixed("ERROR: Function Unit:GetDistanceToUnit stack size error. \n", 1, 1);
}

// Takes an object handle and returns the distance from the unit's position to the object's world
// position.
int CUnit::LuaGetDistanceToObject(lua_State *L) {
  const StackDepth depth(L);
  if (!TopIsUserdata(L))
    return BadFalse(L, this, "Units Error: bad parameters at function Unit::GetDistanceToObject()\n");
  // Gives null when the wrapper or its scene object is gone; a wrong class raises.
  Object *object = SceneObjectOf(PopObject(L, 1));
  if (!object) {
    // No scene object to measure to: the result of a bad call.
    lua_pushboolean(L, 0);
    return 1;
  }
  // Uses the object's world position, not its position relative to its parent.
  const D3DXVECTOR3 d = *object->GetWorldPosition() - m_vPosition;
  lua_pushnumber(L, D3DXVec3Length(&d));
  return depth.Named("CUnit::GetDistanceToObject", 1, 1);
}

// Takes no arguments and pushes the nearest unit's own script value, or nil.
int CUnit::LuaGetNearestUnit(lua_State *L) {
  const StackDepth depth(L);
  // Without a manager, no unit is found and the result is nil.
  CUnit *nearest = m_pManager ? m_pManager->FindNearestUnit(this) : nullptr;
  // A reference of -1 means the unit has no value in the registry to return, so nil is pushed.
  if (!nearest || nearest->GetScriptReference() == -1)
    lua_pushnil(L);
  else
    lua_rawgeti(L, LUA_REGISTRYINDEX, nearest->GetScriptReference());
  return depth.Named("CUnit::GetNearestUnit", 0, 1);
}

// Takes a "Unit" handle and returns IsInFOV's boolean.
int CUnit::LuaIsInFOV(lua_State *L) {
  const StackDepth depth(L);
  if (!TopIsUserdata(L))
    return BadFalse(L, this, "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n");
  // The popped unit is null once that unit is gone, and it goes to IsInFOV as it is.
  CUnit *other = PopUnit(L, 1);
  lua_pushboolean(L, IsInFOV(other));
  return depth.Named("CUnit::IsInfront", 1, 1);
}

// The number goes to SetFieldOfView as it is.
int CUnit::LuaSetFOV(lua_State *L) {
  return SetFloat(this, L, &CUnit::SetFieldOfView,
                  "Error at function CUnit::SetFOV bad parameter 1, expected number.\n", "CUnit::SetFOV");
}

// Animations.
int CUnit::LuaAddSkeletalAnimation(lua_State *L) {
  // Takes name, bone, mesh, start, end, read end first. All five are consumed even when the charge
  // is refused.
  const StackDepth depth(L);
  float start = 0, end = 0;
  std::string name, bone, mesh;
  // The chain stops at the first bad value, so the arguments below it stay unread.
  if (!GetLuaNumber(L, end) || !GetLuaNumber(L, start) || !GetLuaString(L, mesh) || !GetLuaString(L, bone) ||
      !GetLuaString(L, name))
    return Bad(this, "Units Error: bad parameters at function Unit::AddSkeletalAnimation\n");
  // The animation is added only when the engine accepts one more object of the name's byte size; a
  // refusal is not reported to the script.
  if (LuaChargeEngineObjects(L, 1, "Unit:AddSkeletalAnimation", LuaKeptTextBytes(name.size())))
    m_pAnimationController->AddSkeletalAnimation(name, static_cast<int>(start), static_cast<int>(end),
                                                 m_pScene, bone, mesh);
  return depth.Fixed("ERROR: Function Unit:InitAnimation stack size error. \n", 5, 0);
}

// Takes name, start, end and adds a mesh animation on the unit's geometry object.
int CUnit::LuaAddMeshAnimation(lua_State *L) {
  const StackDepth depth(L);
  float start = 0, end = 0;
  std::string name;
  if (!GetLuaNumber(L, end) || !GetLuaNumber(L, start) || !GetLuaString(L, name))
    return Bad(this, "Units Error: bad parameters at function Unit::AddMeshAnimation\n");
  // Charged one object of the name's size before anything is added.
  if (LuaChargeEngineObjects(L, 1, "Unit:AddMeshAnimation", LuaKeptTextBytes(name.size())))
    m_pAnimationController->AddMeshAnimation(name, m_pGeomObject, static_cast<int>(start),
                                             static_cast<int>(end));
  return depth.Fixed("ERROR: Function Unit:AddMeshAnimation stack size error. \n", 3, 0);
}

// Takes name, start, end and adds a matrix animation on the unit's root object.
int CUnit::LuaAddMatrixAnimation(lua_State *L) {
  const StackDepth depth(L);
  float start = 0, end = 0;
  std::string name;
  if (!GetLuaNumber(L, end) || !GetLuaNumber(L, start) || !GetLuaString(L, name))
    return Bad(this, "Units Error: bad parameters at function Unit::AddMatrixAnimation\n");
  // Same charging as AddMeshAnimation.
  if (LuaChargeEngineObjects(L, 1, "Unit:AddMatrixAnimation", LuaKeptTextBytes(name.size())))
    m_pAnimationController->AddMatrixAnimation(name, m_pRootObject, static_cast<int>(start),
                                               static_cast<int>(end));
  return depth.Fixed("ERROR: Function Unit:AddMatrixAnimation stack size error. \n", 3, 0);
}

// Takes name, cycles, child flag and reset flag; they are read in reverse, and each one logs its
// own message.
int CUnit::LuaStartUnblockedAnimation(lua_State *L) {
  const StackDepth depth(L);
  bool reset, child;
  float cycles;
  std::string name;
  // The reset flag is on top because it is the fourth argument.
  if (!GetLuaBool(L, reset))
    return Bad(this,
               "Units Error: bad parameters (4: bResetOnEnd) at function Unit::StartUnblockedAnimation\n");
  if (!GetLuaBool(L, child))
    return Bad(
        this,
        "Units Error: bad parameters (3: bStartChildAnimation) at function Unit::StartUnblockedAnimation\n");
  if (!GetLuaNumber(L, cycles))
    return Bad(
        this, "Units Error: bad parameters (2: fNumberOfCycles) at function Unit::StartUnblockedAnimation\n");
  if (!GetLuaString(L, name))
    return Bad(this,
               "Units Error: bad parameters (1: sAnimationName) at function Unit::StartUnblockedAnimation\n");
  // The cycle count is truncated toward zero before it is passed on.
  StartUnblockedAnimation(name, static_cast<int>(cycles), child, reset);
  return depth.Fixed("ERROR: Function Unit:StartUnblockedAnimation stack size error. \n", 4, 0);
}

// Takes the five arguments read by ReadAnimationSlot.
int CUnit::LuaStartUnblockedAnimationBlending(lua_State *L) {
  const StackDepth depth(L);
  UnitAnimationSlot slot;
  // bad is the argument position that ReadAnimationSlot reports, from 5 down to 1.
  if (const int bad = ReadAnimationSlot(L, slot)) {
    char message[128];
    std::snprintf(message, sizeof(message),
                  "Units Error: bad parameter %d at function Unit::StartUnblockedAnimationBlending\n", bad);
    return Bad(this, message);
  }
  // The slot's fields are passed one by one in the argument order.
  StartUnblockedAnimationBlending(slot.m_sName, slot.m_iCycles, slot.m_fBlendingTime,
                                  slot.m_bStartChildAnimation, slot.m_bResetOnEnd);
  return depth.Named("CUnit::StartUnblockedAnimationBlending", 5, 0);
}

// Takes a name and a boolean; the name is what Stop receives.
int CUnit::LuaStopAnimation(lua_State *L) {
  const StackDepth depth(L);
  bool child;
  std::string name;
  if (!GetLuaBool(L, child) || !GetLuaString(L, name))
    return Bad(this, "Units Error: bad parameters at function Unit::StopAnimation\n");
  m_pAnimationController->Stop(name);
  return depth.Fixed("ERROR: Function Unit:StopAnimation stack size error. \n", 2, 0);
}

// Takes a name and a speed; the speed is on top and is read first.
int CUnit::LuaSetAnimationSpeed(lua_State *L) {
  const StackDepth depth(L);
  float speed;
  std::string name;
  // The speed is read first because it is the second argument.
  if (!GetLuaNumber(L, speed))
    return Bad(this, "Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n");
  if (!GetLuaString(L, name))
    return Bad(this, "Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n");
  m_pAnimationController->SetAnimationSpeed(speed, name);
  return depth.Named("CUnit::SetAnimationSpeed", 2, 0);
}

// Takes a name and always returns a number.
int CUnit::LuaGetAnimationLength(lua_State *L) {
  const StackDepth depth(L);
  std::string name;
  // A bad name logs without the unit's name and pushes 0, so the script still gets a number.
  if (!GetLuaString(L, name)) {
    LogPrintf(GlobalLog, "Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
    // Returned before the depth check.
    lua_pushnumber(L, 0);
    return 1;
  }
  lua_pushnumber(L, m_pAnimationController->GetAnimationLength(name));
  return depth.Named("CUnit::GetAnimationLength", 1, 1);
}

// Takes an optional name. With one, it asks about that animation; without one, it asks whether any
// animation has started.
int CUnit::LuaIsAnimationStarted(lua_State *L) {
  const StackDepth depth(L);
  std::string name;
  // An empty stack is treated as LUA_TNONE, so lua_type is never called on a position that does
  // not exist.
  const int type = lua_gettop(L) > 0 ? lua_type(L, -1) : LUA_TNONE;
  // Both strings and numbers are read as a name; the name is consumed only on this path.
  if ((type == LUA_TSTRING || type == LUA_TNUMBER) && GetLuaString(L, name)) {
    lua_pushboolean(L, m_pAnimationController->IsAnimationStarted(name));
    return depth.Named("CUnit::IsAnimationStarted", 1, 1);
  }
  // Without a name, the result is false when there is no current entry.
  lua_pushboolean(
      L, m_pAnimationController->GetCurrentEntry() && m_pAnimationController->IsAnyAnimationStarted());
  return depth.Named("CUnit::IsAnimationStarted", 0, 1);
}

// Takes a name; an unknown animation gives a speed of 0.
int CUnit::LuaGetAnimationSpeed(lua_State *L) {
  const StackDepth depth(L);
  std::string name;
  if (!GetLuaString(L, name))
    return Bad(this, "Error at function CUnit::GetAnimationSpeed bad parameter 1, expected string.\n");
  // A null entry means there is no animation by that name.
  AnimationEntry *entry = m_pAnimationController->FindAnimation(name);
  lua_pushnumber(L, entry ? entry->m_fSpeed : 0.0f);
  return depth.Named("CUnit::GetAnimationSpeed", 1, 1);
}

// Takes a name and a speed; the speed is read first, from the top.
int CUnit::LuaAddSpeedDependentAnimation(lua_State *L) {
  const StackDepth depth(L);
  float speed;
  std::string name;
  if (!GetLuaNumber(L, speed))
    return Bad(this,
               "Error at function CUnit::AddSpeedDependentAnimation bad parameter 1, expected number.\n");
  if (!GetLuaString(L, name))
    return Bad(this,
               "Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected string.\n");
  SetSpeedDependentAnimation(name, speed);
  return depth.Named("CUnit::AddSpeedDependentAnimation", 2, 0);
}

// Takes the same five arguments as StartUnblockedAnimationBlending.
int CUnit::LuaSetCollisionExternalAnimation(lua_State *L) {
  const StackDepth depth(L);
  UnitAnimationSlot slot;
  if (const int bad = ReadAnimationSlot(L, slot)) {
    char message[128];
    std::snprintf(message, sizeof(message),
                  "Units Error: bad parameter %d at function Unit::SetCollisionExternalAnimation\n", bad);
    return Bad(this, message);
  }
  // Recharged from the old name's length to the new one's. Example: going from a 4-char name to a
  // 10-char name raises the charge by 6.
  if (LuaRechargeEngineBytes(L, m_CollisionAnimation.m_sName.size(), slot.m_sName.size(),
                             "Unit:SetCollisionExternalAnimation"))
    SetCollisionExternalAnimation(slot);
  return depth.Named("CUnit::SetCollisionExternalAnimation", 5, 0);
}

// The boolean goes to EnableCollisionExternalAnimation.
int CUnit::LuaEnableCollisionExtarnalAnimation(lua_State *L) {
  return SetBool(
      this, L, &CUnit::EnableCollisionExternalAnimation,
      "Error at function CUnit::EnableCollisionExtarnalAnimation bad parameter 1, expected boolean.\n",
      "CUnit::EnableCollisionExtarnalAnimation");
}

int CUnit::LuaSetUseAnimationSet(lua_State *L) {
  return SetBool(this, L, &CUnit::SetUseAnimationSet,
                 "Error at function CUnit::SetUseAnimationSet bad parameter 1, expected boolean.\n",
                 "CUnit::SetUseAnimationSet");
}

// Takes a name and adds it to the animation set once the engine accepts one more kept object.
int CUnit::LuaAddAnimationToSet(lua_State *L) {
  const StackDepth depth(L);
  std::string name;
  if (!GetLuaString(L, name))
    return Bad(this, "Error at function CUnit::AddAnimationToSet bad parameter 1, expected string.\n");
  // A refused charge leaves the set unchanged.
  if (LuaChargeEngineObjects(L, 1, "Unit:AddAnimationToSet", LuaKeptTextBytes(name.size())))
    AddAnimationToSet(name);
  return depth.Named("CUnit::AddAnimationToSet", 1, 0);
}

int CUnit::LuaClearAnimationSet(lua_State *L) {
  const StackDepth depth(L);
  ClearAnimationSet();
  return depth.Named("CUnit::ClearAnimationSet", 0, 0);
}

int CUnit::LuaSetAnimationSetLoop(lua_State *L) {
  return SetBool(this, L, &CUnit::SetAnimationSetLoop,
                 "Error at function CUnit::SetAnimationSetLoop bad parameter 1, expected boolean.\n",
                 "CUnit::SetAnimationSetLoop");
}

// The count is turned into a float to fit PushNumber.
int CUnit::LuaGetNumAnimationsInSet(lua_State *L) {
  return PushNumber(L, static_cast<float>(GetNumAnimationsInSet()), "CUnit::GetNumAnimationsInSet");
}

int CUnit::LuaGetNumAnimationsInSetName(lua_State *L) {
  const StackDepth depth(L);
  std::string name;
  if (!GetLuaString(L, name))
    return Bad(this,
               "Error at function CUnit::GetNumAnimationsInSetName bad parameter 1, expected string.\n");
  // Pushes GetNumAnimationsInSetName's count for the name.
  lua_pushnumber(L, GetNumAnimationsInSetName(name));
  return depth.Named("CUnit::GetNumAnimationsInSetName", 1, 1);
}

int CUnit::LuaGetCurrentSetAnimation(lua_State *L) {
  const StackDepth depth(L);
  lua_pushstring(L, GetCurrentSetAnimation().c_str());
  return depth.Named("CUnit::GetCurrentSetAnimation", 0, 1);
}

// Takes name, start, end; end is on top and is read first.
int CUnit::LuaAddSetAnimationParameters(lua_State *L) {
  const StackDepth depth(L);
  float end, start;
  std::string name;
  if (!GetLuaNumber(L, end))
    return Bad(this,
               "Error at function CUnit::AddSetAnimationParameters bad parameter 3, expected number.\n");
  if (!GetLuaNumber(L, start))
    return Bad(this,
               "Error at function CUnit::AddSetAnimationParameters bad parameter 2, expected number.\n");
  if (!GetLuaString(L, name))
    return Bad(this,
               "Error at function CUnit::AddSetAnimationParameters bad parameter 1, expected string.\n");
  // A name already in m_SetParameters is re-added without a charge, through short-circuit
  // evaluation; a new name is charged its text bytes.
  if (m_SetParameters.count(name) != 0 ||
      LuaChargeEngineBytes(L, LuaKeptTextBytes(name.size()), "Unit:AddSetAnimationParameters"))
    AddSetAnimationParameters(name, start, end);
  return depth.Named("CUnit::AddSetAnimationParameters", 3, 0);
}

// Scripts and diagnostics.
int CUnit::LuaAddCoroutine(lua_State *L) {
  // Takes a name and starts a coroutine once the charge is accepted.
  const StackDepth depth(L);
  std::string name;
  if (!GetLuaString(L, name))
    return Bad(this, "Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n");
  // The charge size comes from both the unit's name and the coroutine name.
  if (LuaChargeEngineObjects(L, 1, "Unit:AddCoroutine", CoroutineBytes(m_sName, name)))
    StartCoroutine(L, name);
  return depth.Named("CUnit::AddCoroutine", 1, 0);
}

// Takes a name and a value, both strings; the value is on top and is read first.
int CUnit::LuaSetVariable(lua_State *L) {
  const StackDepth depth(L);
  std::string name, value;
  if (!GetLuaString(L, value))
    return Bad(this, "Error at function CUnit::SetVariable bad parameter 2, expected string.\n");
  if (!GetLuaString(L, name))
    return Bad(this, "Error at function CUnit::SetVariable bad parameter 1, expected string.\n");
  // A new name is one more thing the engine keeps for the scripts; a new
  // value takes the place of the name's old one.
  const auto kept = m_Variables.find(name);
  // Example: changing an existing value of 3 chars to 10 chars recharges from 3 to 10, while a new
  // name is charged the kept text sizes of both strings.
  const bool charged =
      kept != m_Variables.end()
          ? LuaRechargeEngineBytes(L, kept->second.size(), value.size(), "Unit:SetVariable")
          : LuaChargeEngineObjects(L, 1, "Unit:SetVariable",
                                   LuaKeptTextBytes(name.size()) + LuaKeptTextBytes(value.size()));
  // A refused charge leaves the variable as it was.
  if (charged) SetVariable(name, value);
  return depth.Named("CUnit::SetVariable", 2, 0);
}

// Takes a name and pushes the variable's value.
int CUnit::LuaGetVariable(lua_State *L) {
  const StackDepth depth(L);
  std::string name, value;
  if (!GetLuaString(L, name))
    return Bad(this, "Error at function CUnit::GetVariable bad parameter 1, expected string.\n");
  // An unknown name returns no result, which the script sees as nil.
  if (!FindVariable(name, value)) return 0;
  lua_pushstring(L, value.c_str());
  return depth.Named("CUnit::GetVariable", 1, 1);
}

// The boolean goes to SetOutputDebugInfo.
int CUnit::LuaOutputDebugInfo(lua_State *L) {
  return SetBool(this, L, &CUnit::SetOutputDebugInfo,
                 "Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n",
                 "CUnit::OutputDebugInfo");
}

// Takes one string, limited to kMaxDebugStringChars.
int CUnit::LuaAddDebugString(lua_State *L) {
  const StackDepth depth(L);
  std::string text;
  // The length limit is passed to GetLuaString along with the string.
  if (!GetLuaString(L, text, kMaxDebugStringChars))
    return Bad(this, "Error at function CUnit::AddDebugString bad parameter 1, expected string.\n");
  // Kept until the unit's next frame.
  const size_t bytes = LuaKeptTextBytes(text.size());
  // The string is kept only if the engine accepts the bytes; otherwise it is dropped without a
  // message.
  if (LuaChargeEngineBytes(L, bytes, "Unit:AddDebugString")) {
    AddDebugString(text);
    // Only bytes that were accepted are added to m_uScriptDebugBytes.
    m_uScriptDebugBytes += bytes;
  }
  return depth.Named("CUnit::AddDebugString", 1, 0);
}

// The rows in the order of registration.
#define UNIT_ROW(name) \
  { #name, &CUnit::Lua##name }
// Each row pairs a script name with the member CUnit::Lua followed by that name: the row
// "c_TurnToUnit" binds Luac_TurnToUnit. The null row marks the end of the list.
const LuaProxyClass<CUnit>::TMethod CUnit::methods[] = {
    UNIT_ROW(SetPosition),
    UNIT_ROW(ForceSetPosition),
    UNIT_ROW(SetRandomPosition),
    UNIT_ROW(GetPosition),
    UNIT_ROW(GetDirection),
    UNIT_ROW(GetName),
    UNIT_ROW(AddSkeletalAnimation),
    UNIT_ROW(AddMeshAnimation),
    UNIT_ROW(AddMatrixAnimation),
    UNIT_ROW(StartUnblockedAnimation),
    UNIT_ROW(StartUnblockedAnimationBlending),
    UNIT_ROW(GetAnimationLength),
    UNIT_ROW(StopAnimation),
    UNIT_ROW(IsAnimationStarted),
    UNIT_ROW(BuildPath),
    UNIT_ROW(FollowPath),
    UNIT_ROW(FollowRoundPath),
    UNIT_ROW(FollowRoundPathPos),
    UNIT_ROW(MoveTo),
    UNIT_ROW(Move),
    UNIT_ROW(OnPosition),
    UNIT_ROW(TurnToObject),
    UNIT_ROW(c_TurnToUnit),
    UNIT_ROW(TurnToPosition),
    UNIT_ROW(TurnToPositionAtOnce),
    UNIT_ROW(TurnToPathDirection),
    UNIT_ROW(GetDistanceToUnit),
    UNIT_ROW(GetDistanceToObject),
    UNIT_ROW(Link),
    UNIT_ROW(Unlink),
    UNIT_ROW(SetSpeed),
    UNIT_ROW(GetSpeed),
    UNIT_ROW(SetUseSmoothRotation),
    UNIT_ROW(SetRotationSpeed),
    UNIT_ROW(GetRotationSpeed),
    UNIT_ROW(SetZPosChangeSpeed),
    UNIT_ROW(GetZPosChangeSpeed),
    UNIT_ROW(GetRadius),
    UNIT_ROW(SetRadius),
    UNIT_ROW(SetGetPositionFromSurface),
    UNIT_ROW(SetAllowPriorityWhileResolving),
    UNIT_ROW(SetAnimationSpeed),
    UNIT_ROW(OutputDebugInfo),
    UNIT_ROW(AddDebugString),
    UNIT_ROW(AllowAvoidingCollisions),
    UNIT_ROW(SetVisible),
    UNIT_ROW(SetMaxSpeed),
    UNIT_ROW(SetMinSpeed),
    UNIT_ROW(SetAccelerationDist),
    UNIT_ROW(SetDecelerationDist),
    UNIT_ROW(SetUseAcceleration),
    UNIT_ROW(SetAccelerationType),
    UNIT_ROW(SetDestSpeed),
    UNIT_ROW(SetMaxRotSpeed),
    UNIT_ROW(SetMinRotSpeed),
    UNIT_ROW(SetRotAccelerationDist),
    UNIT_ROW(SetRotDecelerationDist),
    UNIT_ROW(SetUseRotAcceleration),
    UNIT_ROW(IsValidSurfacePosition),
    UNIT_ROW(PushLowerPriorityFromPath),
    UNIT_ROW(SetUsageFrustumCulling),
    UNIT_ROW(LyingInFrustum),
    UNIT_ROW(SetBoundingBoxScale),
    UNIT_ROW(GetRandomSurfacePosition),
    UNIT_ROW(GetRandomSurfacePositionEx),
    UNIT_ROW(GetPathLength),
    UNIT_ROW(GetPositionOnPath),
    UNIT_ROW(SetPositionOnPath),
    UNIT_ROW(SetCustomPath),
    UNIT_ROW(SetPathLoop),
    UNIT_ROW(BuildIntermediatePath),
    UNIT_ROW(AddSpeedDependentAnimation),
    UNIT_ROW(GetNearestUnit),
    UNIT_ROW(IsInFOV),
    UNIT_ROW(SetFOV),
    UNIT_ROW(GetGeomObjectName),
    UNIT_ROW(GetRootDummyName),
    UNIT_ROW(SetVariable),
    UNIT_ROW(GetVariable),
    UNIT_ROW(SetCollisionExternalAnimation),
    UNIT_ROW(EnableCollisionExtarnalAnimation),
    UNIT_ROW(GetRandomSurfacePositionCollection),
    UNIT_ROW(SetUseSmoothPath),
    UNIT_ROW(SetScale),
    UNIT_ROW(GetScale),
    UNIT_ROW(SetUseAnimationSet),
    UNIT_ROW(AddAnimationToSet),
    UNIT_ROW(ClearAnimationSet),
    UNIT_ROW(AddSetAnimationParameters),
    UNIT_ROW(GetAnimationSpeed),
    UNIT_ROW(SetAnimationSetLoop),
    UNIT_ROW(GetNumAnimationsInSet),
    UNIT_ROW(GetNumAnimationsInSetName),
    UNIT_ROW(GetCurrentSetAnimation),
    UNIT_ROW(AddCoroutine),
    UNIT_ROW(GetUnitState),
    UNIT_ROW(WasCollisionDetected),
    UNIT_ROW(SetUserAngles),
    UNIT_ROW(SetUserAngleX),
    UNIT_ROW(SetUserAngleY),
    UNIT_ROW(SetUserAngleZ),
    UNIT_ROW(GetCurrentMoveSpeed),
    UNIT_ROW(TurnByAngle),
    UNIT_ROW(SetPositionFromObject),
    {nullptr, nullptr},
};
#undef UNIT_ROW

namespace UnitLua {

// Called by the controller before it creates the manager, so that both classes exist before any
// handle is made.
void Register(lua_State *L) {
  // Unit is registered first, then UnitManager.
  LuaProxyClass<CUnit>::Register(L);
  LuaProxyClass<UnitManager>::Register(L);
}

}  // namespace UnitLua
