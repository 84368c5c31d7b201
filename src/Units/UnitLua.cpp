// The Lua class "Unit": handles, argument readers and the method table.
#include <cmath>
#include <cstring>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Object.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Log.h"
#include "UnitLuaBinding.h"

namespace UnitLua {

namespace {

const char kClass[] = "Unit";
const float kDegrees = 0.017453294f;

void Bad(CUnit *unit, const char *message) {
  LogPrintf(GlobalLog, "%s", message);
  unit->LogUnitName();
}

// The handle at index 1; a wrong receiver raises a Lua error.
CUnit *Self(lua_State *L) {
  THandle *handle = static_cast<THandle *>(luaL_checkudata(L, 1, kClass));
  return handle->m_pUnit;
}

D3DXVECTOR3 Vec(float x, float y, float z) { return D3DXVECTOR3(x, y, z); }

void DetachHandle(lua_State *L, CUnit *unit) {
  if (unit->GetScriptReference() == -1) return;
  lua_rawgeti(L, LUA_REGISTRYINDEX, unit->GetScriptReference());
  if (THandle *handle = static_cast<THandle *>(luaL_testudata(L, -1, kClass))) handle->m_pUnit = nullptr;
  lua_pop(L, 1);
}

int PushUnitGlobal(lua_State *L, CUnit *unit) {
  if (!unit || unit->GetScriptReference() == -1) {
    lua_pushnil(L);
  } else {
    lua_rawgeti(L, LUA_REGISTRYINDEX, unit->GetScriptReference());
  }
  return 1;
}

// Reads three numbers (z, y, x from the top).
bool ReadXYZ(ArgReader &r, D3DXVECTOR3 *v) { return r.Number(&v->z) && r.Number(&v->y) && r.Number(&v->x); }

#define UNIT_METHOD(name) int name(lua_State *L)
#define SELF                  \
  CUnit *u = Self(L);         \
  if (!u) return 0;           \
  ArgReader r(L);             \
  (void)r

// Position and placement.
UNIT_METHOD(SetPosition) {
  SELF;
  D3DXVECTOR3 p;
  if (!ReadXYZ(r, &p)) return Bad(u, "Units Error: bad parameters at function Unit::SetPosition\n"), 0;
  u->SetPositionChecked(p);
  return 0;
}
UNIT_METHOD(ForceSetPosition) {
  SELF;
  D3DXVECTOR3 p;
  if (!ReadXYZ(r, &p)) return Bad(u, "Units Error: bad parameters at function Unit::ForceSetPosition\n"), 0;
  u->ForceSetPosition(p);
  return 0;
}
UNIT_METHOD(SetRandomPosition) {
  SELF;
  float v[4];
  for (int i = 3; i >= 0; --i) {
    if (!r.Number(&v[i])) {
      char message[128];
      std::snprintf(message, sizeof(message),
                    "Units Error: bad parameter(%d) at function Unit::SetRandomPosition expected number.\n", i + 1);
      Bad(u, message);
      lua_pushboolean(L, 0);
      return 1;
    }
  }
  lua_pushboolean(L, u->SetRandomPositionNear(Vec(v[0], v[1], v[2]), v[3]));
  return 1;
}
UNIT_METHOD(GetPosition) {
  SELF;
  PushVector(L, u->GetPosition());
  return 1;
}
UNIT_METHOD(GetDirection) {
  SELF;
  D3DXVECTOR3 d = u->GetDirection();
  const float length = D3DXVec3Length(&d);
  if (length > 0.0f) d /= length;
  PushVector(L, d);
  return 1;
}
UNIT_METHOD(GetName) {
  SELF;
  lua_pushstring(L, u->GetName().c_str());
  return 1;
}
UNIT_METHOD(GetGeomObjectName) {
  SELF;
  lua_pushstring(L, u->GetGeomObject() ? u->GetGeomObject()->GetName().c_str() : "");
  return 1;
}
UNIT_METHOD(GetRootDummyName) {
  SELF;
  lua_pushstring(L, u->GetRootObject() ? u->GetRootObject()->GetName().c_str() : "");
  return 1;
}
UNIT_METHOD(SetScale) {
  SELF;
  float s;
  if (!r.Number(&s)) return Bad(u, "Error at function CUnit::SetScale bad parameter 1, expected float.\n"), 0;
  u->SetScale(s);
  return 0;
}
UNIT_METHOD(GetScale) {
  SELF;
  lua_pushnumber(L, u->GetScale());
  return 1;
}
UNIT_METHOD(SetUserAngles) {
  SELF;
  D3DXVECTOR3 a;
  if (!ReadXYZ(r, &a)) return Bad(u, "Units Error: bad parameters at function Unit::SetUserAngles\n"), 0;
  u->SetUserAngles(a * kDegrees);
  return 0;
}
int SetUserAngle(lua_State *L, int axis, const char *message) {
  SELF;
  float a;
  if (!r.Number(&a)) return Bad(u, message), 0;
  D3DXVECTOR3 angles = u->GetUserAngles();
  (&angles.x)[axis] = a * kDegrees;
  u->SetUserAngles(angles);
  return 0;
}
UNIT_METHOD(SetUserAngleX) { return SetUserAngle(L, 0, "Units Error: bad parameters at function Unit::SetUserAngleX \n"); }
UNIT_METHOD(SetUserAngleY) { return SetUserAngle(L, 1, "Units Error: bad parameters at function Unit::SetUserAngleY \n"); }
UNIT_METHOD(SetUserAngleZ) { return SetUserAngle(L, 2, "Units Error: bad parameters at function Unit::SetUserAngleZ \n"); }
UNIT_METHOD(SetGetPositionFromSurface) {
  SELF;
  bool on;
  if (!r.Boolean(&on))
    return Bad(u, "Units Error: bad parameters at function Unit::SetGetPositionFromSurface \n"), 0;
  u->SetGetPositionFromSurface(on);
  return 0;
}
UNIT_METHOD(SetZPosChangeSpeed) {
  SELF;
  float v;
  if (!r.Number(&v))
    return Bad(u, "Units Error: bad parameter(1) at function Unit::SetZPosChangeSpeed expected number \n"), 0;
  u->SetZPosChangeSpeed(v);
  return 0;
}
UNIT_METHOD(GetZPosChangeSpeed) {
  SELF;
  lua_pushnumber(L, u->GetZPosChangeSpeed());
  return 1;
}
UNIT_METHOD(IsValidSurfacePosition) {
  SELF;
  float v[3];
  for (int i = 2; i >= 0; --i) {
    if (!r.Number(&v[i])) {
      char message[128];
      std::snprintf(message, sizeof(message),
                    "Units Error: bad parameter(%d) at function Unit::IsValidSurfacePosition\n", i + 1);
      Bad(u, message);
      lua_pushboolean(L, 0);
      return 1;
    }
  }
  D3DXVECTOR3 p(v[0], v[1], v[2]);
  lua_pushboolean(L, u->GetSurface() && u->GetSurface()->GetHeight(v[0], v[1], &p));
  return 1;
}
UNIT_METHOD(GetRandomSurfacePosition) {
  SELF;
  if (lua_gettop(L) >= 2 && !lua_isnil(L, 2) && !lua_isnumber(L, 2))
    return Bad(u, "Units Error: bad parameter(1) at function Unit::GetRandomSurfacePosition expected number \n"), 0;
  NetNode *node = u->GetSurface() ? u->GetSurface()->GetRandomNode() : nullptr;
  if (!node) return 0;
  PushVector(L, node->GetPosition());
  return 1;
}
UNIT_METHOD(GetRandomSurfacePositionEx) {
  SELF;
  float v[5];
  for (int i = 4; i >= 0; --i) {
    if (!r.Number(&v[i])) {
      char message[128];
      std::snprintf(message, sizeof(message),
                    "Units Error: bad parameter(%d) at function Unit::GetRandomSurfacePositionEx expected number \n",
                    i + 1);
      return Bad(u, message), 0;
    }
  }
  Surface *surface = u->GetSurface();
  NetNode *node = surface ? surface->GetRandomNodeInRing(Vec(v[0], v[1], v[2]), v[3], v[4]) : nullptr;
  if (!node && surface) node = surface->GetRandomNode();
  PushVector(L, node ? node->GetPosition() : Vec(0, 0, 0));
  return 1;
}
UNIT_METHOD(GetRandomSurfacePositionCollection) {
  SELF;
  std::string name;
  if (!r.String(&name))
    return Bad(u, "Error at function CUnit::GetRandomSurfacePositionCollection bad parameter 1, expected string.\n"),
           0;
  PushVector(L, u->GetManager() ? u->GetManager()->GetRandomCollectionPosition(name) : Vec(0, 0, 0));
  return 1;
}
UNIT_METHOD(SetVisible) {
  SELF;
  bool on;
  if (!r.Boolean(&on))
    return Bad(u, "Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n"), 0;
  u->SetVisible(on);
  return 0;
}
UNIT_METHOD(SetUsageFrustumCulling) {
  SELF;
  bool on;
  if (!r.Boolean(&on))
    return Bad(u, "Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n"), 0;
  u->SetUsageFrustumCulling(on);
  return 0;
}
UNIT_METHOD(LyingInFrustum) {
  SELF;
  lua_pushboolean(L, u->IsInFrustum());
  return 1;
}
UNIT_METHOD(SetBoundingBoxScale) {
  SELF;
  float s;
  if (!r.Number(&s))
    return Bad(u, "Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n"), 0;
  u->SetBoundingBoxScale(s);
  return 0;
}

// Motion along paths.
UNIT_METHOD(FollowPath) {
  SELF;
  D3DXVECTOR3 p;
  if (!ReadXYZ(r, &p)) return Bad(u, "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n"), 0;
  u->FollowPathStep(p);
  return 0;
}
UNIT_METHOD(MoveTo) {
  SELF;
  D3DXVECTOR3 p;
  if (!ReadXYZ(r, &p)) return Bad(u, "Units Error: bad parameters at function Unit::MoveTo (GoTo)\n"), 0;
  u->MoveToStep(p);
  return 0;
}
UNIT_METHOD(FollowRoundPathPos) {
  SELF;
  float v[6];
  for (int i = 5; i >= 0; --i) {
    if (!r.Number(&v[i])) {
      char message[128];
      std::snprintf(message, sizeof(message),
                    "Units Error: bad parameter(%d) at function Unit::FollowRoundPathPos expected number\n", i + 1);
      return Bad(u, message), 0;
    }
  }
  u->FollowRoundPathStep(Vec(v[0], v[1], v[2]), Vec(v[3], v[4], v[5]));
  return 0;
}
UNIT_METHOD(Move) {
  SELF;
  u->MoveStep();
  return 0;
}
UNIT_METHOD(OnPosition) {
  SELF;
  lua_pushboolean(L, u->OnPosition());
  return 1;
}
UNIT_METHOD(BuildPath) {
  SELF;
  D3DXVECTOR3 p;
  if (!ReadXYZ(r, &p)) return Bad(u, "Units Error: bad parameters at function Unit::BuildPath\n"), 0;
  lua_pushboolean(L, u->BuildPathTo(p));
  return 1;
}
UNIT_METHOD(SetCustomPath) {
  SELF;
  std::string name;
  if (!r.String(&name)) return Bad(u, "Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n"), 0;
  u->SetCustomPath(name);
  return 0;
}
UNIT_METHOD(SetPathLoop) {
  SELF;
  bool on;
  if (!r.Boolean(&on)) return Bad(u, "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n"), 0;
  u->GetPath().SetLoop(on);
  return 0;
}
UNIT_METHOD(SetUseSmoothPath) {
  SELF;
  bool on;
  if (!r.Boolean(&on))
    return Bad(u, "Error at function CUnit::SetUseSmoothPath bad parameter 1, expected boolean.\n"), 0;
  u->GetPath().SetThinRoutes(on);
  return 0;
}
UNIT_METHOD(GetPathLength) {
  SELF;
  lua_pushnumber(L, u->GetPathLength());
  return 1;
}
UNIT_METHOD(GetPositionOnPath) {
  SELF;
  lua_pushnumber(L, u->GetPositionOnPath());
  return 1;
}
UNIT_METHOD(SetPositionOnPath) {
  SELF;
  float d;
  if (!r.Number(&d))
    return Bad(u, "Error at function CUnit::SetPositionOnPath bad parameter 1, expected number.\n"), 0;
  lua_pushboolean(L, u->SetPositionOnPathAt(d));
  return 1;
}
UNIT_METHOD(BuildIntermediatePath) {
  SELF;
  float d;
  std::string name;
  if (!r.Number(&d))
    return Bad(u, "Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n"), 0;
  if (!r.String(&name))
    return Bad(u, "Error at function CUnit::BuildIntermediatePath bad parameter 1, expected string.\n"), 0;
  if (!u->BuildIntermediatePathTo(name, &d)) return 0;
  lua_pushnumber(L, d);
  return 1;
}

// Turning.
UNIT_METHOD(c_TurnToUnit) {
  SELF;
  int index;
  if (!r.Userdata(&index)) {
    Bad(u, "Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  CUnit *other = CheckUnit(L, index);
  lua_pushboolean(L, other && other->GetRootObject() ? u->TurnTowards(*other->GetRootObject()->GetWorldPosition())
                                                     : false);
  return 1;
}
UNIT_METHOD(TurnToPosition) {
  SELF;
  D3DXVECTOR3 p;
  if (!ReadXYZ(r, &p)) return Bad(u, "Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n"), 0;
  lua_pushboolean(L, u->TurnTowards(p));
  return 1;
}
UNIT_METHOD(TurnToPathDirection) {
  SELF;
  D3DXVECTOR3 p;
  if (!ReadXYZ(r, &p)) {
    Bad(u, "Units Error: bad parameters at function Unit::TurnToPathDirection (GoTo)\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, u->TurnToPathDirectionStep(p));
  return 1;
}
UNIT_METHOD(TurnToPositionAtOnce) {
  SELF;
  D3DXVECTOR3 p;
  if (!r.Number(&p.z))
    return LogPrintf(GlobalLog, "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected "
                                "number(Z position.)\n"),
           0;
  if (!r.Number(&p.y))
    return LogPrintf(GlobalLog, "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(2) expected "
                                "number(Y position.)\n"),
           0;
  if (!r.Number(&p.x))
    return LogPrintf(GlobalLog, "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(1) expected "
                                "number(X position.)\n"),
           0;
  u->FaceTowards(p);
  return 0;
}
UNIT_METHOD(TurnByAngle) {
  SELF;
  float a;
  if (!r.Number(&a)) return Bad(u, "Error at function CUnit::TurnByAngle bad parameter 1, expected float.\n"), 0;
  u->TurnByAngle(a);
  return 0;
}
UNIT_METHOD(SetUseSmoothRotation) {
  SELF;
  bool on;
  if (!r.Boolean(&on))
    return Bad(u, "Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n"), 0;
  u->SetUseSmoothRotation(on);
  return 0;
}
UNIT_METHOD(SetRotationSpeed) {
  SELF;
  float v;
  if (!r.Number(&v)) return Bad(u, "Units Error: bad parameters at function Unit::SetRotationSpeed \n"), 0;
  u->SetRotationSpeed(v * kDegrees);
  return 0;
}
UNIT_METHOD(GetRotationSpeed) {
  SELF;
  lua_pushnumber(L, u->GetRotationSpeed() * 57.295776f);
  return 1;
}

// Speed.
UNIT_METHOD(SetSpeed) {
  SELF;
  float v;
  if (!r.Number(&v)) return Bad(u, "Units Error: bad parameters at function Unit::SetSpeed \n"), 0;
  u->SetSpeed(v);
  return 0;
}
UNIT_METHOD(GetSpeed) {
  SELF;
  lua_pushnumber(L, u->GetSpeed());
  return 1;
}
typedef void (CUnit::*TFloatSetter)(float);
typedef void (CUnit::*TBoolSetter)(bool);
int SetFloat(lua_State *L, TFloatSetter setter, const char *message) {
  SELF;
  float v;
  if (!r.Number(&v)) return Bad(u, message), 0;
  (u->*setter)(v);
  return 0;
}
int SetBool(lua_State *L, TBoolSetter setter, const char *message) {
  SELF;
  bool v;
  if (!r.Boolean(&v)) return Bad(u, message), 0;
  (u->*setter)(v);
  return 0;
}
UNIT_METHOD(SetMaxSpeed) {
  return SetFloat(L, &CUnit::SetMaxSpeed, "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n");
}
UNIT_METHOD(SetMinSpeed) {
  return SetFloat(L, &CUnit::SetMinSpeed, "Units Error: bad parameter(1) at function Unit::SetMinSpeed expected number \n");
}
UNIT_METHOD(SetAccelerationDist) {
  return SetFloat(L, &CUnit::SetAccelerationDist,
                  "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n");
}
UNIT_METHOD(SetDecelerationDist) {
  return SetFloat(L, &CUnit::SetDecelerationDist,
                  "Units Error: bad parameter(1) at function Unit::SetDecelerationDist expected number \n");
}
UNIT_METHOD(SetUseAcceleration) {
  return SetBool(L, &CUnit::SetUseAcceleration,
                 "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n");
}
UNIT_METHOD(SetAccelerationType) {
  SELF;
  std::string type;
  if (!r.String(&type))
    return Bad(u, "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n"), 0;
  u->SetAccelerationType(type);
  return 0;
}
UNIT_METHOD(SetDestSpeed) {
  return SetFloat(L, &CUnit::SetDestSpeed,
                  "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n");
}
UNIT_METHOD(SetMaxRotSpeed) {
  return SetFloat(L, &CUnit::SetMaxRotSpeed,
                  "Units Error: bad parameter(1) at function Unit::SetMaxRotSpeed expected number \n");
}
UNIT_METHOD(SetMinRotSpeed) {
  return SetFloat(L, &CUnit::SetMinRotSpeed,
                  "Units Error: bad parameter(1) at function Unit::SetMinRotSpeed expected number \n");
}
UNIT_METHOD(SetRotAccelerationDist) {
  return SetFloat(L, &CUnit::SetRotAccelerationDist,
                  "Units Error: bad parameter(1) at function Unit::SetRotAccelerationDist expected number \n");
}
UNIT_METHOD(SetRotDecelerationDist) {
  return SetFloat(L, &CUnit::SetRotDecelerationDist,
                  "Units Error: bad parameter(1) at function Unit::SetRotDecelerationDist expected number \n");
}
UNIT_METHOD(SetUseRotAcceleration) {
  return SetBool(L, &CUnit::SetUseRotAcceleration,
                 "Units Error: bad parameter(1) at function Unit::SetUseRotAcceleration expected boolean \n");
}
UNIT_METHOD(GetCurrentMoveSpeed) {
  SELF;
  lua_pushnumber(L, u->GetSpeed());
  return 1;
}

// Units and collisions.
UNIT_METHOD(GetRadius) {
  SELF;
  lua_pushnumber(L, u->GetRadius());
  return 1;
}
UNIT_METHOD(SetRadius) {
  return SetFloat(L, &CUnit::SetRadius, "Units Error: bad parameters at function Unit::SetRadius \n");
}
UNIT_METHOD(SetAllowPriorityWhileResolving) {
  return SetBool(L, &CUnit::SetAllowPriorityWhileResolving,
                 "Units Error: bad parameters at function Unit::SetAllowPriorityWhileResolving \n");
}
UNIT_METHOD(AllowAvoidingCollisions) {
  return SetBool(L, &CUnit::SetAllowAvoidingCollisions,
                 "Units Error: bad parameter(1) at function Unit::AllowAvoidingCollisions expected boolean \n");
}
UNIT_METHOD(PushLowerPriorityFromPath) {
  return SetBool(L, &CUnit::SetPushLowerPriorityFromPath,
                 "Units Error: bad parameter(1) at function Unit::PushLowerPriorityFromPath expected boolean \n");
}
UNIT_METHOD(WasCollisionDetected) {
  SELF;
  lua_pushboolean(L, u->WasCollisionDetected());
  return 1;
}
UNIT_METHOD(GetUnitState) {
  SELF;
  lua_pushstring(L, u->GetStateName());
  return 1;
}
UNIT_METHOD(GetDistanceToUnit) {
  SELF;
  int index;
  if (!r.Userdata(&index)) {
    Bad(u, "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  CUnit *other = CheckUnit(L, index);
  if (!other) return 0;
  const D3DXVECTOR3 d = other->GetPosition() - u->GetPosition();
  lua_pushnumber(L, D3DXVec3Length(&d));
  return 1;
}
UNIT_METHOD(GetNearestUnit) {
  SELF;
  return PushUnitGlobal(L, u->GetManager() ? u->GetManager()->FindNearestUnit(u) : nullptr);
}
UNIT_METHOD(IsInFOV) {
  SELF;
  int index;
  if (!r.Userdata(&index)) {
    Bad(u, "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, u->IsInFOV(CheckUnit(L, index)));
  return 1;
}
UNIT_METHOD(SetFOV) {
  return SetFloat(L, &CUnit::SetFieldOfView, "Error at function CUnit::SetFOV bad parameter 1, expected number.\n");
}

// Animations.
UNIT_METHOD(StartUnblockedAnimation) {
  SELF;
  bool reset, child;
  float cycles;
  std::string name;
  if (!r.Boolean(&reset))
    return Bad(u, "Units Error: bad parameters (4: bResetOnEnd) at function Unit::StartUnblockedAnimation\n"), 0;
  if (!r.Boolean(&child))
    return Bad(u, "Units Error: bad parameters (3: bStartChildAnimation) at function Unit::StartUnblockedAnimation\n"),
           0;
  if (!r.Number(&cycles))
    return Bad(u, "Units Error: bad parameters (2: fNumberOfCycles) at function Unit::StartUnblockedAnimation\n"), 0;
  if (!r.String(&name))
    return Bad(u, "Units Error: bad parameters (1: sAnimationName) at function Unit::StartUnblockedAnimation\n"), 0;
  u->StartUnblockedAnimation(name, static_cast<int>(cycles), child, reset);
  return 0;
}
UNIT_METHOD(StopAnimation) {
  SELF;
  bool child;
  std::string name;
  if (!r.Boolean(&child) || !r.String(&name))
    return Bad(u, "Units Error: bad parameters at function Unit::StopAnimation\n"), 0;
  u->GetAnimationController().Stop(name);
  return 0;
}
UNIT_METHOD(GetAnimationLength) {
  SELF;
  std::string name;
  if (!r.String(&name)) {
    LogPrintf(GlobalLog, "Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
    lua_pushnumber(L, 0);
    return 1;
  }
  lua_pushnumber(L, u->GetAnimationController().GetAnimationLength(name));
  return 1;
}
UNIT_METHOD(IsAnimationStarted) {
  SELF;
  std::string name;
  if (lua_gettop(L) >= 2 && (lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER) && r.String(&name)) {
    lua_pushboolean(L, u->GetAnimationController().IsAnimationStarted(name));
  } else {
    AnimationController &c = u->GetAnimationController();
    lua_pushboolean(L, c.GetCurrentEntry() && c.IsAnyAnimationStarted());
  }
  return 1;
}
UNIT_METHOD(GetAnimationSpeed) {
  SELF;
  std::string name;
  if (!r.String(&name))
    return Bad(u, "Error at function CUnit::GetAnimationSpeed bad parameter 1, expected string.\n"), 0;
  AnimationEntry *entry = u->GetAnimationController().FindAnimation(name);
  lua_pushnumber(L, entry ? entry->m_fSpeed : 0.0f);
  return 1;
}
UNIT_METHOD(AddSpeedDependentAnimation) {
  SELF;
  float speed;
  std::string name;
  if (!r.Number(&speed))
    return Bad(u, "Error at function CUnit::AddSpeedDependentAnimation bad parameter 1, expected number.\n"), 0;
  if (!r.String(&name))
    return Bad(u, "Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected string.\n"), 0;
  u->SetSpeedDependentAnimation(name, speed);
  return 0;
}
UNIT_METHOD(SetUseAnimationSet) {
  return SetBool(L, &CUnit::SetUseAnimationSet,
                 "Error at function CUnit::SetUseAnimationSet bad parameter 1, expected boolean.\n");
}
UNIT_METHOD(AddAnimationToSet) {
  SELF;
  std::string name;
  if (!r.String(&name))
    return Bad(u, "Error at function CUnit::AddAnimationToSet bad parameter 1, expected string.\n"), 0;
  u->AddAnimationToSet(name);
  return 0;
}
UNIT_METHOD(ClearAnimationSet) {
  SELF;
  u->ClearAnimationSet();
  return 0;
}
UNIT_METHOD(SetAnimationSetLoop) {
  return SetBool(L, &CUnit::SetAnimationSetLoop,
                 "Error at function CUnit::SetAnimationSetLoop bad parameter 1, expected boolean.\n");
}
UNIT_METHOD(GetNumAnimationsInSet) {
  SELF;
  lua_pushnumber(L, u->GetNumAnimationsInSet());
  return 1;
}
UNIT_METHOD(GetNumAnimationsInSetName) {
  SELF;
  std::string name;
  if (!r.String(&name))
    return Bad(u, "Error at function CUnit::GetNumAnimationsInSetName bad parameter 1, expected string.\n"), 0;
  lua_pushnumber(L, u->GetNumAnimationsInSetName(name));
  return 1;
}
UNIT_METHOD(GetCurrentSetAnimation) {
  SELF;
  lua_pushstring(L, u->GetCurrentSetAnimation().c_str());
  return 1;
}
UNIT_METHOD(AddSetAnimationParameters) {
  SELF;
  float end, start;
  std::string name;
  if (!r.Number(&end))
    return Bad(u, "Error at function CUnit::AddSetAnimationParameters bad parameter 3, expected number.\n"), 0;
  if (!r.Number(&start))
    return Bad(u, "Error at function CUnit::AddSetAnimationParameters bad parameter 2, expected number.\n"), 0;
  if (!r.String(&name))
    return Bad(u, "Error at function CUnit::AddSetAnimationParameters bad parameter 1, expected string.\n"), 0;
  u->AddSetAnimationParameters(name, start, end);
  return 0;
}
UNIT_METHOD(EnableCollisionExtarnalAnimation) {
  return SetBool(L, &CUnit::EnableCollisionExternalAnimation,
                 "Error at function CUnit::EnableCollisionExtarnalAnimation bad parameter 1, expected boolean.\n");
}

// Scripts and diagnostics.
UNIT_METHOD(AddCoroutine) {
  SELF;
  std::string name;
  if (!r.String(&name)) return Bad(u, "Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n"), 0;
  u->StartCoroutine(L, name);
  return 0;
}
UNIT_METHOD(SetVariable) {
  SELF;
  std::string name, value;
  if (!r.String(&value)) return Bad(u, "Error at function CUnit::SetVariable bad parameter 2, expected string.\n"), 0;
  if (!r.String(&name)) return Bad(u, "Error at function CUnit::SetVariable bad parameter 1, expected string.\n"), 0;
  u->SetVariable(name, value);
  return 0;
}
UNIT_METHOD(GetVariable) {
  SELF;
  std::string name, value;
  if (!r.String(&name)) return Bad(u, "Error at function CUnit::GetVariable bad parameter 1, expected string.\n"), 0;
  if (!u->FindVariable(name, value)) return 0;
  lua_pushstring(L, value.c_str());
  return 1;
}
UNIT_METHOD(OutputDebugInfo) {
  return SetBool(L, &CUnit::SetOutputDebugInfo,
                 "Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n");
}
UNIT_METHOD(AddDebugString) {
  SELF;
  std::string text;
  if (!r.String(&text)) return Bad(u, "Error at function CUnit::AddDebugString bad parameter 1, expected string.\n"), 0;
  u->AddDebugString(text);
  return 0;
}

#undef SELF
#undef UNIT_METHOD

const luaL_Reg kMethods[] = {
    {"SetPosition", SetPosition},
    {"ForceSetPosition", ForceSetPosition},
    {"SetRandomPosition", SetRandomPosition},
    {"GetPosition", GetPosition},
    {"GetDirection", GetDirection},
    {"GetName", GetName},
    {"StartUnblockedAnimation", StartUnblockedAnimation},
    {"GetAnimationLength", GetAnimationLength},
    {"StopAnimation", StopAnimation},
    {"IsAnimationStarted", IsAnimationStarted},
    {"BuildPath", BuildPath},
    {"FollowPath", FollowPath},
    {"FollowRoundPathPos", FollowRoundPathPos},
    {"MoveTo", MoveTo},
    {"Move", Move},
    {"OnPosition", OnPosition},
    {"c_TurnToUnit", c_TurnToUnit},
    {"TurnToPosition", TurnToPosition},
    {"TurnToPositionAtOnce", TurnToPositionAtOnce},
    {"TurnToPathDirection", TurnToPathDirection},
    {"GetDistanceToUnit", GetDistanceToUnit},
    {"SetSpeed", SetSpeed},
    {"GetSpeed", GetSpeed},
    {"SetUseSmoothRotation", SetUseSmoothRotation},
    {"SetRotationSpeed", SetRotationSpeed},
    {"GetRotationSpeed", GetRotationSpeed},
    {"SetZPosChangeSpeed", SetZPosChangeSpeed},
    {"GetZPosChangeSpeed", GetZPosChangeSpeed},
    {"GetRadius", GetRadius},
    {"SetRadius", SetRadius},
    {"SetGetPositionFromSurface", SetGetPositionFromSurface},
    {"SetAllowPriorityWhileResolving", SetAllowPriorityWhileResolving},
    {"OutputDebugInfo", OutputDebugInfo},
    {"AddDebugString", AddDebugString},
    {"AllowAvoidingCollisions", AllowAvoidingCollisions},
    {"SetVisible", SetVisible},
    {"SetMaxSpeed", SetMaxSpeed},
    {"SetMinSpeed", SetMinSpeed},
    {"SetAccelerationDist", SetAccelerationDist},
    {"SetDecelerationDist", SetDecelerationDist},
    {"SetUseAcceleration", SetUseAcceleration},
    {"SetAccelerationType", SetAccelerationType},
    {"SetDestSpeed", SetDestSpeed},
    {"SetMaxRotSpeed", SetMaxRotSpeed},
    {"SetMinRotSpeed", SetMinRotSpeed},
    {"SetRotAccelerationDist", SetRotAccelerationDist},
    {"SetRotDecelerationDist", SetRotDecelerationDist},
    {"SetUseRotAcceleration", SetUseRotAcceleration},
    {"IsValidSurfacePosition", IsValidSurfacePosition},
    {"PushLowerPriorityFromPath", PushLowerPriorityFromPath},
    {"SetUsageFrustumCulling", SetUsageFrustumCulling},
    {"LyingInFrustum", LyingInFrustum},
    {"SetBoundingBoxScale", SetBoundingBoxScale},
    {"GetRandomSurfacePosition", GetRandomSurfacePosition},
    {"GetRandomSurfacePositionEx", GetRandomSurfacePositionEx},
    {"GetPathLength", GetPathLength},
    {"GetPositionOnPath", GetPositionOnPath},
    {"SetPositionOnPath", SetPositionOnPath},
    {"SetCustomPath", SetCustomPath},
    {"SetPathLoop", SetPathLoop},
    {"BuildIntermediatePath", BuildIntermediatePath},
    {"AddSpeedDependentAnimation", AddSpeedDependentAnimation},
    {"GetNearestUnit", GetNearestUnit},
    {"IsInFOV", IsInFOV},
    {"SetFOV", SetFOV},
    {"GetGeomObjectName", GetGeomObjectName},
    {"GetRootDummyName", GetRootDummyName},
    {"SetVariable", SetVariable},
    {"GetVariable", GetVariable},
    {"EnableCollisionExtarnalAnimation", EnableCollisionExtarnalAnimation},
    {"GetRandomSurfacePositionCollection", GetRandomSurfacePositionCollection},
    {"SetUseSmoothPath", SetUseSmoothPath},
    {"SetScale", SetScale},
    {"GetScale", GetScale},
    {"SetUseAnimationSet", SetUseAnimationSet},
    {"AddAnimationToSet", AddAnimationToSet},
    {"ClearAnimationSet", ClearAnimationSet},
    {"AddSetAnimationParameters", AddSetAnimationParameters},
    {"GetAnimationSpeed", GetAnimationSpeed},
    {"SetAnimationSetLoop", SetAnimationSetLoop},
    {"GetNumAnimationsInSet", GetNumAnimationsInSet},
    {"GetNumAnimationsInSetName", GetNumAnimationsInSetName},
    {"GetCurrentSetAnimation", GetCurrentSetAnimation},
    {"AddCoroutine", AddCoroutine},
    {"GetUnitState", GetUnitState},
    {"WasCollisionDetected", WasCollisionDetected},
    {"SetUserAngles", SetUserAngles},
    {"SetUserAngleX", SetUserAngleX},
    {"SetUserAngleY", SetUserAngleY},
    {"SetUserAngleZ", SetUserAngleZ},
    {"GetCurrentMoveSpeed", GetCurrentMoveSpeed},
    {"TurnByAngle", TurnByAngle},
    {nullptr, nullptr},
};

// Methods first, then the handle's own field table.
int Index(lua_State *L) {
  lua_getglobal(L, kClass);
  lua_pushvalue(L, 2);
  lua_rawget(L, -2);
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 2);
  lua_getuservalue(L, 1);
  if (!lua_istable(L, -1)) return 0;
  lua_pushvalue(L, 2);
  lua_gettable(L, -2);
  return 1;
}

int NewIndex(lua_State *L) {
  lua_getuservalue(L, 1);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setuservalue(L, 1);
  }
  lua_pushvalue(L, 2);
  lua_pushvalue(L, 3);
  lua_settable(L, -3);
  return 0;
}

int ToString(lua_State *L) {
  lua_pushfstring(L, "%s (%p)", kClass, lua_touserdata(L, 1));
  return 1;
}

}  // namespace

bool ArgReader::Number(float *out) {
  if (m_iTop < 2 || !lua_isnumber(m_L, m_iTop)) return false;
  *out = static_cast<float>(lua_tonumber(m_L, m_iTop--));
  return true;
}

bool ArgReader::Boolean(bool *out) {
  if (m_iTop < 2 || !lua_isboolean(m_L, m_iTop)) return false;
  *out = lua_toboolean(m_L, m_iTop--) != 0;
  return true;
}

bool ArgReader::String(std::string *out) {
  if (m_iTop < 2 || !lua_isstring(m_L, m_iTop)) return false;
  size_t length = 0;
  const char *text = lua_tolstring(m_L, m_iTop--, &length);
  out->assign(text, length);
  return true;
}

bool ArgReader::Userdata(int *index) {
  if (m_iTop < 2 || !lua_isuserdata(m_L, m_iTop)) return false;
  *index = m_iTop--;
  return true;
}

CUnit *CheckUnit(lua_State *L, int index) {
  return static_cast<THandle *>(luaL_checkudata(L, index, kClass))->m_pUnit;
}

void PushVector(lua_State *L, const D3DXVECTOR3 &v) {
  lua_createtable(L, 3, 0);
  lua_pushnumber(L, v.x);
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, v.y);
  lua_rawseti(L, -2, 2);
  lua_pushnumber(L, v.z);
  lua_rawseti(L, -2, 3);
  lua_getglobal(L, "Vector");
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
}

bool PushHandle(lua_State *L, CUnit *unit) {
  THandle *handle = static_cast<THandle *>(lua_newuserdata(L, sizeof(THandle)));
  handle->m_pUnit = unit;
  luaL_getmetatable(L, kClass);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 2);
    return false;
  }
  lua_setmetatable(L, -2);
  return true;
}

void Register(lua_State *L) {
  lua_newtable(L);
  luaL_setfuncs(L, kMethods, 0);
  lua_setglobal(L, kClass);
  luaL_newmetatable(L, kClass);
  lua_pushcfunction(L, Index);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, NewIndex);
  lua_setfield(L, -2, "__newindex");
  lua_pushcfunction(L, ToString);
  lua_setfield(L, -2, "__tostring");
  lua_pop(L, 1);
  UnitManager::SetPushHandleFunction(PushHandle);
  UnitManager::SetDetachHandleFunction(DetachHandle);
}

}  // namespace UnitLua
