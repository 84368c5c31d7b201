/*
 * Drives one character each frame through Update with the script state. Movement comes from the
 * CPath member and the travelled distance along it, with the speed either set directly or shaped
 * by the max/min speed and acceleration/deceleration distances, and turning is shaped the same
 * way. Collisions with other units of the UnitManager switch m_iState between moving, resolving
 * and avoiding. Animations run through the owned AnimationController and are started directly,
 * tied to speed, or chained as a named set. The class doubles as the script class "Unit", whose
 * method table maps onto the Lua* members.
 */
#pragma once
// One scripted character: a root dummy and a geometry object of a scene pack
// with a position on the walkable grid, a heading, a speed, a path, collision
// behaviour towards the other units, named animations and Lua coroutines.
#include <d3dx9math.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Engine/Scene/AnimationController.h"
#include "Engine/Units/LuaProxyClass.h"
#include "Engine/Units/Path.h"
#include "Engine/Utils/LuaSandbox.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Utils/TuningControl.h"

struct lua_State;
class GeomObject;
class Object;
class Scene;
class Surface;
class UnitManager;

// The parameters of one animation start, kept for restarting.
struct UnitAnimationSlot {
  std::string m_sName;
  int m_iCycles = -1;
  float m_fBlendingTime = 0.0f;
  float m_fStartOffset = 0.0f;
  bool m_bStartChildAnimation = true;
  bool m_bResetOnEnd = false;
  float m_fStartTime = 0.0f;
};

// The four values of a speed or turn profile.
struct SpeedProfile {
  float m_fMax, m_fMin, m_fAccelerationDistance, m_fDecelerationDistance;
};
// Speed at travelled distance s of a path of length L.
float GetProfileSpeed(const SpeedProfile &profile, float s, float L);
// The heading of a direction: yaw + pi/2 in 0 .. 2 pi (heading 0 faces -Y).
float HeadingOfDirection(const D3DXVECTOR3 &direction);

class CUnit {
 public:
  // Values of m_iState, which starts at STATE_MOVING; SetState stores any int without a check.
  enum { STATE_MOVING = 1, STATE_RESOLVE = 2, STATE_AVOID = 3 };
  // Values of m_iAccelerationType; a new unit uses ACCELERATION_AUTOMATIC.
  enum { ACCELERATION_AUTOMATIC = 1, ACCELERATION_MANUAL = 2 };
  // Marker for values not yet set: position, target, heading, round-path centre and end, and turn
  // start direction all start with it.
  static const float kUnset;

  CUnit();
  ~CUnit();
  CUnit(const CUnit &) = delete;
  CUnit &operator=(const CUnit &) = delete;

  // Binding.
  void SetRootObject(Object *object);
  void SetGeomObject(GeomObject *object);
  void SetSurface(Surface *surface);
  void SetScene(Scene *scene) { m_pScene = scene; }
  void SetManager(UnitManager *manager) { m_pManager = manager; }
  UnitManager *GetManager() const { return m_pManager; }
  // Forgets the manager without leaving its list (the manager is deleting it).
  void DetachFromManager() { m_pManager = nullptr; }
  void SetName(const std::string &name) { m_sName = name; }
  const std::string &GetName() const { return m_sName; }
  void SetId(int id) { m_iId = id; }
  int GetId() const { return m_iId; }
  int GetState() const { return m_iState; }
  void SetState(int state) { m_iState = state; }
  int GetSide() const { return m_iSide; }
  void SetSide(int side) { m_iSide = side; }
  float GetRadius() const { return m_fRadius; }
  void SetRadius(float radius) { m_fRadius = radius; }
  void SetAllowAvoidingCollisions(bool on) { m_bAllowAvoidingCollisions = on; }
  bool GetAllowAvoidingCollisions() const { return m_bAllowAvoidingCollisions; }
  // Dereferences the owned controller without a check, so the controller must exist before this is
  // called.
  AnimationController &GetAnimationController() { return *m_pAnimationController; }
  int GetScriptReference() const { return m_iScriptReference; }
  void SetScriptReference(int reference) { m_iScriptReference = reference; }
  Object *GetRootObject() const { return m_pRootObject; }
  GeomObject *GetGeomObject() const { return m_pGeomObject; }
  Scene *GetScene() const { return m_pScene; }
  Surface *GetSurface() const { return m_pSurface; }
  CPath &GetPath() { return m_Path; }
  CLocalTimer &GetLocalTimer() { return m_LocalTimer; }
  void CopySettings(const CUnit &source);

  // Per frame.
  void Update(lua_State *L);
  void UpdateBoundingBox();
  void SetUsageFrustumCulling(bool on);
  bool GetUsageFrustumCulling() const { return m_bUseFrustumCulling; }
  bool IsInFrustum();
  bool TestFrustum();
  void SetVisible(bool visible);
  bool FindVariable(const std::string &name, std::string &value) const;
  // Overwrites any value already stored under the same name.
  void SetVariable(const std::string &name, const std::string &value) { m_Variables[name] = value; }
  // Owner of tuning links made for this unit: they end with it.
  const TuningControl::CLinkOwner *GetTuningLinkOwner() const { return &m_TuningLinks; }
  const char *GetStateName() const;
  // Rebuilds the corners at once, so GetBoundingBoxCorners reflects the new scale without waiting
  // for the next frame.
  void SetBoundingBoxScale(float scale) {
    m_fBoundingBoxScale = scale;
    UpdateBoundingBox();
  }
  const std::vector<D3DXVECTOR3> &GetBoundingBoxCorners() const { return m_BoundingBoxCorners; }
  void SetOutputDebugInfo(bool on) { m_bOutputDebugInfo = on; }
  void OutputDebugText();
  // Debug lines are shown for one frame; a script's longer lines are cut,
  // as no screen shows more of a line of the overlay.
  static constexpr size_t kMaxDebugStringChars = 256;
  void AddDebugString(const std::string &text) { m_DebugStrings.push_back(text); }

  // Motion along paths.
  void FollowPathStep(const D3DXVECTOR3 &destination);
  void MoveToStep(const D3DXVECTOR3 &destination);
  void FollowRoundPathStep(const D3DXVECTOR3 &centre, const D3DXVECTOR3 &end);
  void MoveStep();
  bool BuildPathTo(const D3DXVECTOR3 &destination);
  void SetCustomPath(const std::string &name);
  bool SetPositionOnPathAt(float distance);
  bool BuildIntermediatePathTo(const std::string &name, float *distance);
  // Not const, because CPath::GetLength is not const.
  float GetPathLength() { return m_Path.GetLength(); }
  // Reads m_fTravelledDistance, the unit's distance along m_Path.
  float GetPositionOnPath() const { return m_fTravelledDistance; }
  bool OnPosition() const { return m_bOnPosition; }

  // Collisions.
  bool DetectCollisions();
  bool PushOtherFromPath();
  bool PushTo(const D3DXVECTOR3 &point);
  void ResolveCollision(float step);
  int GetSideOfUnit(CUnit *other);
  bool BuildDetour(CUnit *other, int side, float step);
  CUnit *FindHeadOnUnit();
  bool IsHeadOnWith(CUnit *other) const;
  CUnit *GetResolvingUnit() const;
  const std::vector<CUnit *> &GetCollidingUnits() const { return m_CollidingUnits; }
  bool WasCollisionDetected() const { return m_bCollisionDetected; }
  void SetAllowPriorityWhileResolving(bool on) { m_bAllowPriorityWhileResolving = on; }
  void SetPushLowerPriorityFromPath(bool on) { m_bPushLowerPriorityFromPath = on; }

  // Speed, turning and placement.
  void UpdateSpeed();
  float SmoothTurn(float target);
  float TurnWithProfile(float target);
  void UpdateTransform(float previousHeight);
  bool TurnTowards(const D3DXVECTOR3 &point);
  bool TurnToPathDirectionStep(const D3DXVECTOR3 &destination);
  void FaceTowards(const D3DXVECTOR3 &point);
  void TurnByAngle(float angle);
  void RotateDirection(bool positive);
  void RotateDirectionBy(float angle);
  bool SetPositionChecked(const D3DXVECTOR3 &position);
  void ForceSetPosition(const D3DXVECTOR3 &position);
  bool SetRandomPositionNear(const D3DXVECTOR3 &centre, float radius);
  void SetPositionFromObject(Object *object);
  bool ProjectToSurface(D3DXVECTOR3 *position);
  void SetScale(float scale);
  float GetScale() const { return m_fScale; }
  void SetUserAngles(const D3DXVECTOR3 &radians) { m_vUserAngles = radians; }
  const D3DXVECTOR3 &GetUserAngles() const { return m_vUserAngles; }

  void SetSpeed(float speed) { m_fSpeed = speed; }
  float GetSpeed() const { return m_fSpeed; }
  void SetMaxSpeed(float v) { m_fMaxSpeed = v; }
  void SetMinSpeed(float v) { m_fMinSpeed = v; }
  // Distances below 0.1 are raised to 0.1, so 0.05 becomes 0.1 while 3 stays 3; the deceleration
  // setter below does the same.
  void SetAccelerationDist(float v) { m_fAccelerationDistance = v < 0.1f ? 0.1f : v; }
  void SetDecelerationDist(float v) { m_fDecelerationDistance = v < 0.1f ? 0.1f : v; }
  void SetUseAcceleration(bool on);
  bool SetAccelerationType(const std::string &type);
  int GetAccelerationType() const { return m_iAccelerationType; }
  // Keeps the current speed as the reached speed when the target changes; for example, at speed 4
  // SetDestSpeed(10) leaves reached 4 and destination 10.
  void SetDestSpeed(float v) {
    m_fDestinationSpeed = v;
    m_fReachedSpeed = m_fSpeed;
  }
  float GetReachedSpeed() const { return m_fReachedSpeed; }
  void SetRotationSpeed(float radiansPerSecond) { m_fRotationSpeed = radiansPerSecond; }
  float GetRotationSpeed() const { return m_fRotationSpeed; }
  void SetMaxRotSpeed(float v) { m_fMaxRotationSpeed = v; }
  void SetMinRotSpeed(float v) { m_fMinRotationSpeed = v; }
  // Unlike the speed distances, the rotation distances are stored without a lower bound.
  void SetRotAccelerationDist(float v) { m_fRotationAccelerationDistance = v; }
  void SetRotDecelerationDist(float v) { m_fRotationDecelerationDistance = v; }
  void SetUseRotAcceleration(bool on);
  void SetUseSmoothRotation(bool on) { m_bSmoothRotation = on; }
  bool SetZPosChangeSpeed(float v);
  float GetZPosChangeSpeed() const { return m_fHeightChangeSpeed; }
  // Keeps the path's projection flag in step with the unit's, so positions sampled from the path
  // and the unit's own placement use the same rule.
  void SetGetPositionFromSurface(bool on) {
    m_bGetPositionFromSurface = on;
    m_Path.SetProjectOnSurface(on);
  }
  bool GetPositionFromSurface() const { return m_bGetPositionFromSurface; }
  const D3DXVECTOR3 &GetPosition() const { return m_vPosition; }
  const D3DXVECTOR3 &GetDirection() const { return m_vDirection; }
  void SetDirection(const D3DXVECTOR3 &direction) { m_vDirection = direction; }
  float GetHeading() const { return m_fHeading; }
  void SetHeading(float heading) { m_fHeading = heading; }
  const D3DXVECTOR3 &GetTarget() const { return m_vTarget; }
  float GetFieldOfView() const { return m_fFieldOfView; }
  void SetFieldOfView(float fov) { m_fFieldOfView = fov; }
  bool IsInFOV(CUnit *other) const;
  // Time of the local clock and the frame delta it gave this frame.
  float GetLocalTime();
  float GetElapsed() const { return m_fElapsed; }

  // Animations, animation sets and coroutines.
  bool StartUnblockedAnimation(const std::string &name, int cycles, bool startChild, bool resetOnEnd);
  bool StartUnblockedAnimationBlending(const std::string &name, int cycles, float blending, bool startChild,
                                       bool resetOnEnd);
  bool SetSpeedDependentAnimation(const std::string &name, float referenceSpeed);
  void UpdateSpeedDependentAnimations();
  void UpdateCollisionAnimation();
  // Storing a slot also enables it; EnableCollisionExternalAnimation switches it off or on without
  // touching the stored slot.
  void SetCollisionExternalAnimation(const UnitAnimationSlot &slot) {
    m_CollisionAnimation = slot;
    m_bCollisionAnimationEnabled = true;
  }
  void EnableCollisionExternalAnimation(bool on) { m_bCollisionAnimationEnabled = on; }
  void SetUseAnimationSet(bool on);
  bool AddAnimationToSet(const std::string &name);
  void ClearAnimationSet();
  void SetAnimationSetLoop(bool on);
  // The set size is cast to int for the script side.
  int GetNumAnimationsInSet() const { return static_cast<int>(m_AnimationSet.size()); }
  int GetNumAnimationsInSetName(const std::string &name) const;
  std::string GetCurrentSetAnimation() const;
  // A second call for the same name replaces its start and end speeds.
  void AddSetAnimationParameters(const std::string &name, float startSpeed, float endSpeed) {
    m_SetParameters[name] = std::make_pair(startSpeed, endSpeed);
  }
  void UpdateAnimationSet();
  std::string NextSetAnimation();
  // What a coroutine of the function costs the unit's state: the function's
  // name and the place its errors are logged under.
  static size_t CoroutineBytes(const std::string &unitName, const std::string &functionName) {
    return 2 * LuaKeptTextBytes(unitName.size() + functionName.size());
  }
  bool CreateCoroutine(lua_State *L, const std::string &functionName);
  bool StartCoroutine(lua_State *L, const std::string &functionName);
  void ResumeCoroutines(lua_State *L);
  const UnitAnimationSlot &GetLastScriptAnimation() const { return m_LastScriptAnimation; }
  bool IsBlocked() const { return m_bBlocked; }

  // The unit-name log line.
  void LogUnitName() const;

  // The script class "Unit" (UnitLua.cpp): one member per method row, each
  // reading its arguments from the top of the stack down.
  static const char className[];
  // Rows binding script method names to the Lua* members below, used by LuaProxyClass<CUnit>.
  static const LuaProxyClass<CUnit>::TMethod methods[];
  int LuaSetPosition(lua_State *L);
  int LuaForceSetPosition(lua_State *L);
  int LuaSetRandomPosition(lua_State *L);
  int LuaGetPosition(lua_State *L);
  int LuaGetDirection(lua_State *L);
  int LuaGetName(lua_State *L);
  int LuaAddSkeletalAnimation(lua_State *L);
  int LuaAddMeshAnimation(lua_State *L);
  int LuaAddMatrixAnimation(lua_State *L);
  int LuaStartUnblockedAnimation(lua_State *L);
  int LuaStartUnblockedAnimationBlending(lua_State *L);
  int LuaGetAnimationLength(lua_State *L);
  int LuaStopAnimation(lua_State *L);
  int LuaIsAnimationStarted(lua_State *L);
  int LuaBuildPath(lua_State *L);
  int LuaFollowPath(lua_State *L);
  int LuaFollowRoundPath(lua_State *L);
  int LuaFollowRoundPathPos(lua_State *L);
  int LuaMoveTo(lua_State *L);
  int LuaMove(lua_State *L);
  int LuaOnPosition(lua_State *L);
  int LuaTurnToObject(lua_State *L);
  int Luac_TurnToUnit(lua_State *L);
  int LuaTurnToPosition(lua_State *L);
  int LuaTurnToPositionAtOnce(lua_State *L);
  int LuaTurnToPathDirection(lua_State *L);
  int LuaGetDistanceToUnit(lua_State *L);
  int LuaGetDistanceToObject(lua_State *L);
  int LuaLink(lua_State *L);
  int LuaUnlink(lua_State *L);
  int LuaSetSpeed(lua_State *L);
  int LuaGetSpeed(lua_State *L);
  int LuaSetUseSmoothRotation(lua_State *L);
  int LuaSetRotationSpeed(lua_State *L);
  int LuaGetRotationSpeed(lua_State *L);
  int LuaSetZPosChangeSpeed(lua_State *L);
  int LuaGetZPosChangeSpeed(lua_State *L);
  int LuaGetRadius(lua_State *L);
  int LuaSetRadius(lua_State *L);
  int LuaSetGetPositionFromSurface(lua_State *L);
  int LuaSetAllowPriorityWhileResolving(lua_State *L);
  int LuaSetAnimationSpeed(lua_State *L);
  int LuaOutputDebugInfo(lua_State *L);
  int LuaAddDebugString(lua_State *L);
  int LuaAllowAvoidingCollisions(lua_State *L);
  int LuaSetVisible(lua_State *L);
  int LuaSetMaxSpeed(lua_State *L);
  int LuaSetMinSpeed(lua_State *L);
  int LuaSetAccelerationDist(lua_State *L);
  int LuaSetDecelerationDist(lua_State *L);
  int LuaSetUseAcceleration(lua_State *L);
  int LuaSetAccelerationType(lua_State *L);
  int LuaSetDestSpeed(lua_State *L);
  int LuaSetMaxRotSpeed(lua_State *L);
  int LuaSetMinRotSpeed(lua_State *L);
  int LuaSetRotAccelerationDist(lua_State *L);
  int LuaSetRotDecelerationDist(lua_State *L);
  int LuaSetUseRotAcceleration(lua_State *L);
  int LuaIsValidSurfacePosition(lua_State *L);
  int LuaPushLowerPriorityFromPath(lua_State *L);
  int LuaSetUsageFrustumCulling(lua_State *L);
  int LuaLyingInFrustum(lua_State *L);
  int LuaSetBoundingBoxScale(lua_State *L);
  int LuaGetRandomSurfacePosition(lua_State *L);
  int LuaGetRandomSurfacePositionEx(lua_State *L);
  int LuaGetPathLength(lua_State *L);
  int LuaGetPositionOnPath(lua_State *L);
  int LuaSetPositionOnPath(lua_State *L);
  int LuaSetCustomPath(lua_State *L);
  int LuaSetPathLoop(lua_State *L);
  int LuaBuildIntermediatePath(lua_State *L);
  int LuaAddSpeedDependentAnimation(lua_State *L);
  int LuaGetNearestUnit(lua_State *L);
  int LuaIsInFOV(lua_State *L);
  int LuaSetFOV(lua_State *L);
  int LuaGetGeomObjectName(lua_State *L);
  int LuaGetRootDummyName(lua_State *L);
  int LuaSetVariable(lua_State *L);
  int LuaGetVariable(lua_State *L);
  int LuaSetCollisionExternalAnimation(lua_State *L);
  int LuaEnableCollisionExtarnalAnimation(lua_State *L);
  int LuaGetRandomSurfacePositionCollection(lua_State *L);
  int LuaSetUseSmoothPath(lua_State *L);
  int LuaSetScale(lua_State *L);
  int LuaGetScale(lua_State *L);
  int LuaSetUseAnimationSet(lua_State *L);
  int LuaAddAnimationToSet(lua_State *L);
  int LuaClearAnimationSet(lua_State *L);
  int LuaAddSetAnimationParameters(lua_State *L);
  int LuaGetAnimationSpeed(lua_State *L);
  int LuaSetAnimationSetLoop(lua_State *L);
  int LuaGetNumAnimationsInSet(lua_State *L);
  int LuaGetNumAnimationsInSetName(lua_State *L);
  int LuaGetCurrentSetAnimation(lua_State *L);
  int LuaAddCoroutine(lua_State *L);
  int LuaGetUnitState(lua_State *L);
  int LuaWasCollisionDetected(lua_State *L);
  int LuaSetUserAngles(lua_State *L);
  int LuaSetUserAngleX(lua_State *L);
  int LuaSetUserAngleY(lua_State *L);
  int LuaSetUserAngleZ(lua_State *L);
  int LuaGetCurrentMoveSpeed(lua_State *L);
  int LuaTurnByAngle(lua_State *L);
  int LuaSetPositionFromObject(lua_State *L);

 private:
  bool PlanPath(int method);
  void AdvanceOnPath(int method, bool headOn);
  void CollisionTest(float step, const D3DXVECTOR3 &position, const D3DXVECTOR3 &direction, float distance);
  void PlaceMatrix(bool withUserAngles);
  void ForEachGeomDescendant(const std::function<void(GeomObject *)> &function);
  void EnableSkeletalModifiers(bool enable);

  std::string m_sName;
  Object *m_pRootObject = nullptr;
  GeomObject *m_pGeomObject = nullptr;
  Scene *m_pScene = nullptr;
  // Owned by the unit and released with it.
  std::unique_ptr<AnimationController> m_pAnimationController;
  // Null after DetachFromManager, and null before SetManager is called.
  UnitManager *m_pManager = nullptr;
  Surface *m_pSurface = nullptr;
  float m_fRadius = 0.0f;
  CPath m_Path;
  // Default speed 10, the same as the reached, destination and maximum speeds, so a new unit
  // starts at its top speed.
  float m_fSpeed = 10.0f;
  float m_fTravelledDistance = 0.0f;
  int m_iId = 0;
  float m_fResolveTime = 0.0f;
  // Unset until the unit is first placed.
  D3DXVECTOR3 m_vPosition{kUnset, kUnset, kUnset};
  D3DXVECTOR3 m_vTarget{kUnset, kUnset, kUnset};
  // Starts facing -Y, heading 0 in HeadingOfDirection's convention, while m_fHeading itself starts
  // unset.
  D3DXVECTOR3 m_vDirection{0.0f, -1.0f, 0.0f};
  CLocalTimer m_LocalTimer;
  // One running script function per entry, its name kept beside the integer reference and the
  // error record.
  struct Coroutine {
    std::string m_sFunction;
    int m_iReference;
    CLuaRepeatedErrors m_Errors;
  };
  std::vector<Coroutine> m_Coroutines;
  float m_fWaitUntil = 0.0f;
  bool m_bOnPosition = true;
  bool m_bSmoothRotation = true;
  float m_fHeading = kUnset;
  // A quarter turn per second (pi/2 rad/s), so turning through pi takes 2 s at this rate.
  float m_fRotationSpeed = 1.5707964f;
  float m_fHeightChangeSpeed = 0.0f;
  // Current collision state, one of the STATE_* values.
  int m_iState = STATE_MOVING;
  int m_iSide = 1;
  std::vector<CUnit *> m_CollidingUnits;
  bool m_bGetPositionFromSurface = true;
  bool m_bAllowPriorityWhileResolving = false;
  D3DXVECTOR3 m_vRoundCentre{kUnset, kUnset, kUnset};
  D3DXVECTOR3 m_vRoundEnd{kUnset, kUnset, kUnset};
  bool m_bOutputDebugInfo = false;
  bool m_bAllowAvoidingCollisions = false;
  float m_fAvoidEndTime = 0.0f;
  bool m_bUseAcceleration = false;
  int m_iAccelerationType = ACCELERATION_AUTOMATIC;
  // The reached and destination speeds pair up with SetDestSpeed; both start at the default speed.
  float m_fReachedSpeed = 10.0f, m_fDestinationSpeed = 10.0f;
  // Speed profile defaults: from 1 up to 10, over 10 units of distance to accelerate and 10 to
  // decelerate.
  float m_fMaxSpeed = 10.0f, m_fMinSpeed = 1.0f, m_fAccelerationDistance = 10.0f, m_fDecelerationDistance = 10.0f;
  bool m_bUseRotationAcceleration = false;
  // Rotation profile defaults: pi/2 at most and a tenth of that (pi/20) at least, with pi/4
  // radians to speed up and pi/4 to slow down.
  float m_fMaxRotationSpeed = 1.5707964f, m_fMinRotationSpeed = 0.15707964f;
  float m_fRotationAccelerationDistance = 0.7853982f, m_fRotationDecelerationDistance = 0.7853982f;
  D3DXVECTOR3 m_vTurnStartDirection{kUnset, kUnset, kUnset};
  bool m_bCollisionDetected = false;
  bool m_bPushLowerPriorityFromPath = false;
  // Culling is off by default, and the unit counts as inside the frustum until a test says
  // otherwise.
  bool m_bUseFrustumCulling = false;
  bool m_bInFrustum = true;
  float m_fBoundingBoxScale = 1.0f;
  std::vector<D3DXVECTOR3> m_BoundingBoxCorners;
  std::vector<std::pair<AnimationEntry *, float>> m_SpeedDependentAnimations;
  float m_fFieldOfView = 1.5707964f;
  std::map<std::string, std::string> m_Variables;
  TuningControl::CLinkOwner m_TuningLinks;
  bool m_bBlocked = false, m_bUnblocked = false;
  // The parameters of the last animation a script started, returned by GetLastScriptAnimation.
  UnitAnimationSlot m_LastScriptAnimation;
  bool m_bCollisionAnimationEnabled = false;
  UnitAnimationSlot m_CollisionAnimation;
  float m_fScale = 1.0f;
  // Animation set: the names in the order they were added, m_uSetPosition indexing into them, and
  // per-name start and end speeds from AddSetAnimationParameters.
  std::vector<std::string> m_AnimationSet;
  size_t m_uSetPosition = 0;
  std::map<std::string, std::pair<float, float>> m_SetParameters;
  UnitAnimationSlot m_SetAnimation;
  bool m_bUseAnimationSet = false, m_bSetAnimationStarted = false, m_bAnimationSetLoop = false;
  std::vector<std::string> m_DebugStrings;
  // What the scripts' debug lines of this frame cost their state.
  size_t m_uScriptDebugBytes = 0;
  // What the copy of the custom path last set costs the state.
  size_t m_uCustomPathBytes = 0;
  D3DXVECTOR3 m_vUserAngles{0.0f, 0.0f, 0.0f};
  // -1 means no script reference has been set.
  int m_iScriptReference = -1;
  // Frame delta of the local clock, read once per frame.
  float m_fElapsed = 0.0f;
  double m_dLastClockTime = 0.0;
};
