// The Lua methods of Unit: each called with good and with bad arguments, its
// results and its log lines checked; coroutines resumed by the manager.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "AnimTestSupport.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitLua.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Units/lua_Object.h"
#include "Engine/Utils/Timer.h"
#include "LogMark.h"
#include "UnitsTestSupport.h"

using namespace UnitsTest;

// Each test starts from the same setup. It has a Lua state with the Unit, object and geometry
// classes registered, and the manager exposed to scripts as the global "Manager". It adds a 20 x
// 20 grid surface and two idling units, Elf at (5, 5, 0) and Dog at (10, 5, 0).
class UnitLuaMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    AnimTest::SetClock(0.0);
    GetGlobalRealTimer()->SetSpeed(0.04f);
    m_L = luaL_newstate();
    luaL_openlibs(m_L);
    UnitLua::Register(m_L);
    LuaProxyClass<lua_Object>::Register(m_L);
    LuaProxyClass<lua_GeomObject>::Register(m_L);
    // The manager as the scripts see it: the global "Manager", owned here.
    m_pManager.reset(LuaProxyClass<UnitManager>::Adopt(LuaProxyClass<UnitManager>::CreateFromEngine(m_L)));
    ASSERT_NE(m_pManager, nullptr);
    lua_setglobal(m_L, "Manager");
    // The scene and the surface are set before any unit is created, because CreateUnit looks its
    // dummy and mesh up by name.
    m_pManager->SetScene(&m_Scene);
    MakeGrid(m_Surface, 20, 20);
    m_pManager->SetSurface(&m_Surface);
    AddUnitObjects(m_Scene, "Dummy_Elf", "Elf", D3DXVECTOR3(5, 5, 0), 0.5f);
    AddUnitObjects(m_Scene, "Dummy_Dog", "Dog", D3DXVECTOR3(10, 5, 0), 0.5f);
    // Idle must exist on the Unit table before CreateUnit names it. It yields on every resume, so
    // Elf and Dog stand still through any number of frames.
    ASSERT_EQ(luaL_dostring(m_L, "function Unit:Idle() while true do coroutine.yield() end end"), 0);
    // The third argument becomes the unit's name and the name of the Lua global through which the
    // chunks below reach it, here Elf and Dog.
    m_pElf = m_pManager->CreateUnit("Dummy_Elf", "Elf", "Elf", "Idle", m_L);
    m_pDog = m_pManager->CreateUnit("Dummy_Dog", "Dog", "Dog", "Idle", m_L);
    ASSERT_NE(m_pElf, nullptr);
    // Scene objects as the scripts see them: "Toy" at (7, 5, 0), "Ball" at
    // (5, 9, 0) and "Ghost", a wrapper without a scene object.
    m_pToy = AddMarker("Toy", D3DXVECTOR3(7, 5, 0));
    AddMarker("Ball", D3DXVECTOR3(5, 9, 0));
    // Ghost is a wrapper that is never given an object. It serves the calls that must cope with an
    // object handle that has nothing attached.
    ASSERT_NE(LuaProxyClass<lua_Object>::CreateFromEngine(m_L), nullptr);
    lua_setglobal(m_L, "Ghost");
  }
  // Places a named object at the given position under the scene root and exposes it to scripts
  // under the same name. The world matrix is computed with an identity parent, so the world
  // position equals the given one.
  Object *AddMarker(const char *name, const D3DXVECTOR3 &position) {
    Object *object = new Object(name);
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, position.x, position.y, position.z);
    object->SetMatrix(m);
    m_Scene.AddObject(object);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    object->UpdateWorldMatrix(identity);
    lua_Object *wrapper = LuaProxyClass<lua_Object>::CreateFromEngine(m_L);
    EXPECT_NE(wrapper, nullptr);
    if (wrapper) wrapper->SetObject(object, &m_Scene);
    lua_setglobal(m_L, name);
    return object;
  }
  // The manager, and the units it owns, go before the Lua state they were created with is closed.
  void TearDown() override {
    m_pManager.reset();
    lua_close(m_L);
  }
  // Runs a chunk; returns its first result as text ("nil" for none).
  std::string Run(const std::string &chunk) {
    // Every path out, success or error, sets the stack back to this top, so no chunk leaves values
    // behind for the next one.
    const int top = lua_gettop(m_L);
    if (luaL_dostring(m_L, chunk.c_str()) != 0) {
      std::string error = lua_tostring(m_L, -1);
      lua_settop(m_L, top);
      return "error: " + error;
    }
    // Only the first result counts. Booleans become "true" or "false", tables (positions come back
    // as tables) become "vector", and numbers and strings take the text lua_tostring gives. A
    // function, thread or handle has no such text and stays "nil", which is why rows compare
    // handles inside the chunk, as in GetNearestUnit() == Dog.
    std::string result = "nil";
    if (lua_gettop(m_L) > top) {
      // Booleans are tested first because lua_tostring gives no text for them.
      if (lua_isboolean(m_L, top + 1))
        result = lua_toboolean(m_L, top + 1) ? "true" : "false";
      else if (lua_istable(m_L, top + 1))
        result = "vector";
      else if (!lua_isnil(m_L, top + 1) && lua_tostring(m_L, top + 1))
        result = lua_tostring(m_L, top + 1);
    }
    lua_settop(m_L, top);
    return result;
  }

  lua_State *m_L = nullptr;
  Scene m_Scene;
  Surface m_Surface;
  std::unique_ptr<UnitManager> m_pManager;
  CUnit *m_pElf = nullptr;
  CUnit *m_pDog = nullptr;
  Object *m_pToy = nullptr;
};

// Each row runs one chunk against the shared units and checks its first result and its log. Then
// every method row of Unit must be used by some chunk. Calls with handles of the wrong class must
// raise a Lua error.
TEST_F(UnitLuaMethods, GoodAndBadCalls) {
  // A unit whose dummy has key frames to play, far from the others.
  Object *cat = new Object(AnimTest::KeyFramedObject(
      "Dummy_Cat", {0, 1000}, {AnimTest::Translation(60, 60, 0), AnimTest::Translation(60, 61, 0)}, 0, 1000));
  m_Scene.AddObject(cat);
  // The transforms are computed from the key frames and then the world matrix from an identity
  // parent, before a unit is made on the dummy.
  cat->UpdateTransforms();
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  cat->UpdateWorldMatrix(identity);
  ASSERT_NE(m_pManager->CreateUnit("Dummy_Cat", "Elf", "Cat", "Idle", m_L), nullptr);
  // The line expected right after an argument error of one of Elf's methods; it names the unit.
  const std::string N = "\tUnit name: \"Elf\"\n";
  // One row holds a chunk for Run, the first result as Run renders it, and a text that must appear
  // somewhere in the log.
  struct Case {
    const char *chunk;
    const char *result;
    const char *message;  // null: nothing logged
  } cases[] = {
      {"return Elf:GetName()", "Elf", nullptr},
      {"return Elf:GetGeomObjectName()", "Elf", nullptr},
      {"return Elf:GetRootDummyName()", "Dummy_Elf", nullptr},
      {"Elf:SetPosition(6, 6)", "nil", "Units Error: bad parameters at function Unit::SetPosition\n"},
      {"Elf:SetPosition(6, 7, 0) return Elf:GetPosition()[2]", "7", nullptr},
      {"Elf:SetPosition(10, 5, 0)", "nil",
       "Error in function Unit:SetPosition. Failed to set new position, position "
       "already occupied.\n"},
      {"Elf:ForceSetPosition('x', 1, 1)", "nil",
       "Units Error: bad parameters at function Unit::ForceSetPosition\n"},
      {"return Elf:SetRandomPosition(5, 5, 0)", "false",
       "Units Error: bad parameter(1) at function Unit::SetRandomPosition expected number.\n"},
      {"return Elf:SetRandomPosition(5, 5, 0, 2)", "true", nullptr},
      {"return Elf:GetDirection()", "vector", nullptr},
      {"Elf:SetScale('big')", "nil", "Error at function CUnit::SetScale bad parameter 1, expected float.\n"},
      {"Elf:SetScale(2) return Elf:GetScale()", "2", nullptr},
      {"Elf:SetScale(1)", "nil", nullptr},
      {"Elf:SetUserAngles(1, 2)", "nil", "Units Error: bad parameters at function Unit::SetUserAngles\n"},
      {"Elf:SetUserAngleX(true)", "nil", "Units Error: bad parameters at function Unit::SetUserAngleX \n"},
      {"Elf:SetUserAngleY(0) Elf:SetUserAngleZ(0) Elf:SetUserAngles(0, 0, 0)", "nil", nullptr},
      {"Elf:SetGetPositionFromSurface(1)", "nil",
       "Units Error: bad parameters at function Unit::SetGetPositionFromSurface \n"},
      {"Elf:SetZPosChangeSpeed(-1)", "nil",
       "Units Error: Unable to set ZPosChangeSpeed as negative value. \n"},
      {"Elf:SetZPosChangeSpeed(3) return Elf:GetZPosChangeSpeed()", "3", nullptr},
      {"return Elf:IsValidSurfacePosition(1, 'y', 0)", "false",
       "Units Error: bad parameter(2) at function Unit::IsValidSurfacePosition\n"},
      {"return Elf:IsValidSurfacePosition(1, 1, 0)", "true", nullptr},
      {"return Elf:IsValidSurfacePosition(50, 1, 0)", "false", nullptr},
      {"return Elf:GetRandomSurfacePosition()", "vector", nullptr},
      {"return Elf:GetRandomSurfacePosition('x')", "nil",
       "Units Error: bad parameter(1) at function Unit::GetRandomSurfacePosition expected number \n"},
      {"return Elf:GetRandomSurfacePositionEx(1, 1, 0, 100, 200)", "vector", nullptr},
      {"return Elf:GetRandomSurfacePositionEx(1, 1, 0, 1)", "nil",
       "Units Error: bad parameter(1) at function Unit::GetRandomSurfacePositionEx expected number \n"},
      {"return Elf:GetRandomSurfacePositionCollection('None')[1]", "0", nullptr},
      {"return Elf:GetRandomSurfacePositionCollection()", "nil",
       "Error at function CUnit::GetRandomSurfacePositionCollection bad parameter 1, expected string.\n"},
      {"Elf:SetVisible(0)", "nil",
       "Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n"},
      {"Elf:SetVisible(true)", "nil", nullptr},
      {"Elf:SetUsageFrustumCulling()", "nil",
       "Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n"},
      {"Elf:SetUsageFrustumCulling(false) return Elf:LyingInFrustum() ~= nil", "true", nullptr},
      {"Elf:SetBoundingBoxScale(false)", "nil",
       "Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n"},
      {"Elf:SetBoundingBoxScale(2)", "nil", nullptr},
      {"Elf:FollowPath(1, 2)", "nil",
       "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n"},
      {"Elf:FollowPath(12, 12, 0) return Elf:OnPosition()", "false", nullptr},
      {"Elf:MoveTo(1)", "nil", "Units Error: bad parameters at function Unit::MoveTo (GoTo)\n"},
      {"Elf:MoveTo(6, 7, 0) return Elf:OnPosition()", "false", nullptr},
      {"Elf:FollowRoundPathPos(1, 2, 3, 4, 5, 'f')", "nil",
       "Units Error: bad parameter(6) at function Unit::FollowRoundPathPos expected number\n"},
      {"Elf:FollowRoundPathPos(10, 10, 0, 14, 10, 0)", "nil", nullptr},
      {"Elf:Move() return Elf:GetUnitState()", "Moving", nullptr},
      {"return Elf:BuildPath(1, 1)", "nil", "Units Error: bad parameters at function Unit::BuildPath\n"},
      {"return Elf:BuildPath(15, 15, 0)", "true", nullptr},
      {"return Elf:GetPathLength() > 0", "true", nullptr},
      {"return Elf:GetPositionOnPath()", "0", nullptr},
      {"return Elf:SetPositionOnPath('a')", "nil",
       "Error at function CUnit::SetPositionOnPath bad parameter 1, expected number.\n"},
      {"Elf:SetCustomPath(nil)", "nil",
       "Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n"},
      {"Elf:SetPathLoop('yes')", "nil",
       "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n"},
      {"Elf:SetUseSmoothPath(2)", "nil",
       "Error at function CUnit::SetUseSmoothPath bad parameter 1, expected boolean.\n"},
      {"return Elf:BuildIntermediatePath('Road')", "nil",
       "Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n"},
      {"return Elf:BuildIntermediatePath('Road', 1)", "nil",
       "Error at function CUnit::BuildIntermediatePath, no path with name Road.\n"},
      {"return Elf:c_TurnToUnit(5)", "false",
       "Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n"},
      {"return Elf:c_TurnToUnit(Dog) ~= nil", "true", nullptr},
      {"return Elf:TurnToPosition(1, 2)", "nil",
       "Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n"},
      {"local p = Elf:GetPosition() return Elf:TurnToPosition(p[1], p[2], p[3])", "true", nullptr},
      {"return Elf:TurnToPathDirection(1)", "false",
       "Units Error: bad parameters at function Unit::TurnToPathDirection (GoTo)\n"},
      {"Elf:TurnToPositionAtOnce(1, 2, 'z')", "nil",
       "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z position.)\n"},
      {"Elf:TurnToPositionAtOnce(1, 2, 0)", "nil", nullptr},
      {"Elf:TurnByAngle('a')", "nil",
       "Error at function CUnit::TurnByAngle bad parameter 1, expected float.\n"},
      {"Elf:SetUseSmoothRotation(1)", "nil",
       "Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n"},
      {"Elf:SetRotationSpeed(90) return math.floor(Elf:GetRotationSpeed() + 0.5)", "90", nullptr},
      {"Elf:SetRotationSpeed()", "nil", "Units Error: bad parameters at function Unit::SetRotationSpeed \n"},
      {"Elf:SetSpeed('fast')", "nil", "Units Error: bad parameters at function Unit::SetSpeed \n"},
      {"Elf:SetSpeed(4) return Elf:GetSpeed() + Elf:GetCurrentMoveSpeed()", "8", nullptr},
      {"Elf:SetMaxSpeed('a')", "nil",
       "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n"},
      {"Elf:SetMinSpeed({})", "nil",
       "Units Error: bad parameter(1) at function Unit::SetMinSpeed expected number \n"},
      {"Elf:SetAccelerationDist()", "nil",
       "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n"},
      {"Elf:SetDecelerationDist(true)", "nil",
       "Units Error: bad parameter(1) at function Unit::SetDecelerationDist expected number \n"},
      {"Elf:SetUseAcceleration(1)", "nil",
       "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n"},
      {"Elf:SetAccelerationType(true)", "nil",
       "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n"},
      {"Elf:SetAccelerationType('automatic')", "nil",
       "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are "
       "(Automatic, "
       "Manual).\n"},
      {"Elf:SetDestSpeed('x')", "nil",
       "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n"},
      {"Elf:SetMaxRotSpeed('x')", "nil",
       "Units Error: bad parameter(1) at function Unit::SetMaxRotSpeed expected number \n"},
      {"Elf:SetMinRotSpeed('x')", "nil",
       "Units Error: bad parameter(1) at function Unit::SetMinRotSpeed expected number \n"},
      {"Elf:SetRotAccelerationDist('x')", "nil",
       "Units Error: bad parameter(1) at function Unit::SetRotAccelerationDist expected number \n"},
      {"Elf:SetRotDecelerationDist('x')", "nil",
       "Units Error: bad parameter(1) at function Unit::SetRotDecelerationDist expected number \n"},
      {"Elf:SetUseRotAcceleration('x')", "nil",
       "Units Error: bad parameter(1) at function Unit::SetUseRotAcceleration expected boolean \n"},
      {"Elf:SetMaxSpeed(10) Elf:SetMinSpeed(1) Elf:SetAccelerationDist(0) Elf:SetDecelerationDist(5) "
       "Elf:SetDestSpeed(3) Elf:SetMaxRotSpeed(1) Elf:SetMinRotSpeed(0.1) Elf:SetRotAccelerationDist(1) "
       "Elf:SetRotDecelerationDist(1) Elf:SetUseRotAcceleration(false) Elf:SetAccelerationType('Manual') "
       "Elf:SetUseAcceleration(false) return Elf:GetSpeed()",
       "10", nullptr},
      {"Elf:SetRadius('r')", "nil", "Units Error: bad parameters at function Unit::SetRadius \n"},
      {"Elf:SetRadius(0.75) return Elf:GetRadius()", "0.75", nullptr},
      {"Elf:SetAllowPriorityWhileResolving(0)", "nil",
       "Units Error: bad parameters at function Unit::SetAllowPriorityWhileResolving \n"},
      {"Elf:AllowAvoidingCollisions(0)", "nil",
       "Units Error: bad parameter(1) at function Unit::AllowAvoidingCollisions expected boolean \n"},
      {"Elf:PushLowerPriorityFromPath(0)", "nil",
       "Units Error: bad parameter(1) at function Unit::PushLowerPriorityFromPath expected boolean \n"},
      {"Elf:SetAllowPriorityWhileResolving(false) Elf:AllowAvoidingCollisions(false) "
       "Elf:PushLowerPriorityFromPath(false) return Elf:WasCollisionDetected()",
       "false", nullptr},
      {"return Elf:GetDistanceToUnit(3)", "false",
       "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n"},
      {"return Elf:GetDistanceToUnit(Dog) > 0", "true", nullptr},
      {"return Elf:GetNearestUnit() == Dog", "true", nullptr},
      {"return Elf:IsInFOV(Elf)", "false", nullptr},
      {"return Elf:IsInFOV(1)", "false",
       "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n"},
      {"Elf:SetFOV('wide')", "nil", "Error at function CUnit::SetFOV bad parameter 1, expected number.\n"},
      {"Elf:SetFOV(3.14)", "nil", nullptr},
      {"Elf:StartUnblockedAnimation('Walk', 1, true)", "nil",
       "Units Error: bad parameters (3: bStartChildAnimation) at function Unit::StartUnblockedAnimation\n"},
      {"Elf:StopAnimation('Walk')", "nil", "Units Error: bad parameters at function Unit::StopAnimation\n"},
      {"return Elf:GetAnimationLength()", "0",
       "Units Error: bad parameters at function AnimationController::GetAnimationLength\n"},
      {"return Elf:IsAnimationStarted()", "false", nullptr},
      {"return Elf:GetAnimationSpeed('Walk')", "0", nullptr},
      {"return Elf:GetAnimationSpeed()", "nil",
       "Error at function CUnit::GetAnimationSpeed bad parameter 1, expected string.\n"},
      {"Elf:AddSpeedDependentAnimation('Walk')", "nil",
       "Error at function CUnit::AddSpeedDependentAnimation bad parameter 1, expected number.\n"},
      {"Elf:AddSpeedDependentAnimation('Walk', 0)", "nil",
       "Failed to add speed dependent animation, unit speed must be > 0.\n"},
      {"Elf:SetUseAnimationSet(1)", "nil",
       "Error at function CUnit::SetUseAnimationSet bad parameter 1, expected boolean.\n"},
      {"Elf:AddAnimationToSet({})", "nil",
       "Error at function CUnit::AddAnimationToSet bad parameter 1, expected string.\n"},
      {"Elf:ClearAnimationSet() return Elf:GetNumAnimationsInSet()", "0", nullptr},
      {"Elf:SetAnimationSetLoop('x')", "nil",
       "Error at function CUnit::SetAnimationSetLoop bad parameter 1, expected boolean.\n"},
      {"return Elf:GetNumAnimationsInSetName('Walk')", "0", nullptr},
      {"return Elf:GetNumAnimationsInSetName()", "nil",
       "Error at function CUnit::GetNumAnimationsInSetName bad parameter 1, expected string.\n"},
      {"return Elf:GetCurrentSetAnimation()", "", nullptr},
      {"Elf:AddSetAnimationParameters('Walk', 1)", "nil",
       "Error at function CUnit::AddSetAnimationParameters bad parameter 2, expected number.\n"},
      {"Elf:AddSetAnimationParameters('Walk', 1, 'x')", "nil",
       "Error at function CUnit::AddSetAnimationParameters bad parameter 3, expected number.\n"},
      {"Elf:AddSetAnimationParameters('Walk', 1, 2) Elf:SetUseAnimationSet(false) "
       "Elf:SetAnimationSetLoop(true)",
       "nil", nullptr},
      {"Elf:EnableCollisionExtarnalAnimation(1)", "nil",
       "Error at function CUnit::EnableCollisionExtarnalAnimation bad parameter 1, expected boolean.\n"},
      {"Elf:AddCoroutine(nil)", "nil",
       "Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n"},
      {"Elf:AddCoroutine('Idle') return type(Elf_coroutine2)", "thread", nullptr},
      {"Elf:SetVariable('OrigName')", "nil",
       "Error at function CUnit::SetVariable bad parameter 1, expected string.\n"},
      {"Elf:SetVariable('OrigName', {})", "nil",
       "Error at function CUnit::SetVariable bad parameter 2, expected string.\n"},
      {"Elf:SetVariable('OrigName', 'Father') return Elf:GetVariable('OrigName')", "Father", nullptr},
      {"return Elf:GetVariable('Unset')", "nil", nullptr},
      {"return Elf:GetVariable()", "nil",
       "Error at function CUnit::GetVariable bad parameter 1, expected string.\n"},
      {"Elf:OutputDebugInfo(1)", "nil",
       "Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n"},
      {"Elf:AddDebugString()", "nil",
       "Error at function CUnit::AddDebugString bad parameter 1, expected string.\n"},
      {"Elf:AddDebugString('hello')", "nil", nullptr},
      {"Elf.isVisible = true return Elf.isVisible", "true", nullptr},
      // Scene objects: turning to, measuring to, going round and placing at.
      {"return Elf:TurnToObject(5)", "false",
       "Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n"},
      {"Elf:ForceSetPosition(5, 5, 0) Elf:TurnToPositionAtOnce(7, 5, 0) return Elf:TurnToObject(Toy)", "true",
       nullptr},
      {"return Elf:TurnToObject(Ball)", "false", nullptr},
      {"return Elf:TurnToObject(Ghost)", "false", nullptr},
      {"return Elf:GetDistanceToObject('Toy')", "false",
       "Units Error: bad parameters at function Unit::GetDistanceToObject()\n"},
      {"return Elf:GetDistanceToObject(Toy)", "2", nullptr},
      {"Elf:FollowRoundPath(Toy, 1)", "nil",
       "Error at function CUnit::FollowRoundPath bad parameter(2). Expected "
       "lua_Object. \n"},
      {"Elf:FollowRoundPath(nil, Toy)", "nil",
       "Error at function CUnit::FollowRoundPath bad parameter(1). Expected "
       "lua_Object. \n"},
      {"Elf:FollowRoundPath(Toy, Ball) Elf:Move() return Elf:GetUnitState()", "Moving", nullptr},
      {"Elf:SetPositionFromObject(Ball) return Elf:GetPosition()[2]", "9", nullptr},
      {"Elf:SetPositionFromObject(Ghost) return Elf:GetPosition()[2]", "9", nullptr},
      // The animations a script adds, starts and tunes.
      {"Elf:AddMatrixAnimation('Hop', 0)", "nil",
       "Units Error: bad parameters at function Unit::AddMatrixAnimation\n"},
      {"Elf:AddMatrixAnimation('Hop', 0, 10) return Elf:GetAnimationSpeed('Hop')", "1", nullptr},
      {"Elf:AddMeshAnimation('Wave', 'a', 10)", "nil",
       "Units Error: bad parameters at function Unit::AddMeshAnimation\n"},
      {"Elf:AddMeshAnimation('Wave', 0, 10) return Elf:GetAnimationSpeed('Wave')", "1", nullptr},
      {"Elf:AddSkeletalAnimation('Bend', 'Dummy_Elf', 'Elf', 0)", "nil",
       "Units Error: bad parameters at function Unit::AddSkeletalAnimation\n"},
      // The mesh object's name comes third: a wrong one reaches the controller.
      {"Elf:AddSkeletalAnimation('Bend', 'Dummy_Elf', 'Nobody', 0, 10)", "nil",
       "Error while adding animation no GeomObject with name \"Nobody\"\n"},
      {"Elf:SetAnimationSpeed('Hop', 'x')", "nil",
       "Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n"},
      {"Elf:SetAnimationSpeed(2)", "nil",
       "Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n"},
      {"Elf:StartUnblockedAnimationBlending('Hop', 1, 0.5, true)", "nil",
       "Units Error: bad parameter 4 at function Unit::StartUnblockedAnimationBlending\n"},
      {"Elf:StartUnblockedAnimationBlending({}, 1, 0.5, true, false)", "nil",
       "Units Error: bad parameter 1 at function Unit::StartUnblockedAnimationBlending\n"},
      {"Elf:SetCollisionExternalAnimation('Hop', 1, 0.2, true, 'x')", "nil",
       "Units Error: bad parameter 5 at function Unit::SetCollisionExternalAnimation\n"},
      {"Elf:SetCollisionExternalAnimation('Hop', 'y', 0.2, true, false)", "nil",
       "Units Error: bad parameter 2 at function Unit::SetCollisionExternalAnimation\n"},
      {"Elf:SetCollisionExternalAnimation('Hop', 1, 0.2, true, false)", "nil", nullptr},
      // Hanging an object under the unit and back.
      {"Elf:Link(7)", "nil", "Units Error: bad parameters at function Unit::Link\n"},
      {"Elf:Link(Ghost)", "nil", "CUnit::Link lua_Object does not have attached Object\n"},
      {"Elf:Unlink()", "nil", "Units Error: bad parameters at function Unit::UnLink\n"},
      {"Elf:Unlink(Ghost)", "nil", "CUnit::Unlink lua_Object does not have attached Object\n"},
      {"Elf:Link(Ball) Elf:Unlink(Ball)", "nil", nullptr},
      // The good halves of methods whose bad calls are above.
      // The stand-in mesh has no bones: the skinning says so, the entry is made.
      {"Elf:AddSkeletalAnimation('Bend', 'Dummy_Elf', 'Elf', 0, 10) return Elf:GetAnimationSpeed('Bend')",
       "1", "Error: mesh 0 of object Elf doesn't contain bones!\n"},
      // A dummy without key frames has nothing to play; the cat's has.
      {"Elf:StartUnblockedAnimation('Hop', 1, true, false)", "nil",
       "\tFailed to start animation \"Hop\" for unit \"Elf\"\n"},
      {"Cat:AddMatrixAnimation('Run', 0, 10) Cat:StartUnblockedAnimation('Run', 1, true, false) "
       "return Cat:IsAnimationStarted('Run')",
       "true", nullptr},
      {"Cat:StopAnimation('Run', true) Cat:StartUnblockedAnimationBlending('Run', 2, 0.5, true, false) "
       "return Cat:IsAnimationStarted('Run')",
       "true", nullptr},
      {"Elf:SetAnimationSpeed('Hop', 2) return Elf:GetAnimationSpeed('Hop')", "2", nullptr},
      {"Elf:SetAnimationSpeed('Nope', 2)", "nil",
       "Error at function AnimationController::SetAnimationSpeed no animation with given name \"Nope\".\n"},
      {"return Elf:GetAnimationLength('Hop') >= 0", "true", nullptr},
      {"Elf:StopAnimation('Hop', true)", "nil", nullptr},
      {"Elf:AddAnimationToSet('Hop') return Elf:GetNumAnimationsInSet()", "1", nullptr},
      {"Elf:EnableCollisionExtarnalAnimation(false)", "nil", nullptr},
      {"return Elf:TurnToPathDirection(6, 5, 0) ~= nil", "true", nullptr},
      {"Elf:SetUseSmoothRotation(false) Elf:TurnByAngle(0)", "nil", nullptr},
      {"Elf:SetGetPositionFromSurface(true) Elf:SetGetPositionFromSurface(false)", "nil", nullptr},
      {"Elf:OutputDebugInfo(false) Elf:SetPathLoop(false) Elf:SetUseSmoothPath(true)", "nil", nullptr},
      {"Elf:SetCustomPath('Nowhere')", "nil", "Failed to set custom path 'Nowhere' (doesn't exist)\n"},
      {"return type(Elf:SetPositionOnPath(0))", "boolean", nullptr},
      {"Elf:SetUserAngleX(0)", "nil", nullptr},
      {"Elf:SetUserAngleY('y')", "nil", "Units Error: bad parameters at function Unit::SetUserAngleY \n"},
      {"Elf:SetUserAngleZ()", "nil", "Units Error: bad parameters at function Unit::SetUserAngleZ \n"},
  };
  // The rows run in order on the same units and share their state. The SetScale(1) row undoes
  // SetScale(2). The TurnToObject(Toy) row depends on the ForceSetPosition(5, 5, 0) and
  // TurnToPositionAtOnce(7, 5, 0) in the same chunk. Hop, added by AddMatrixAnimation, is used by
  // later rows. Moving or dropping a row can change the results of those after it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.chunk);
    // A new mark for each row, so each row is judged only by what its own chunk logged.
    LogMark mark;
    EXPECT_EQ(Run(c.chunk), c.result);
    const std::string log = mark.Text();
    if (c.message) {
      // The expected text may sit anywhere in the log; the whole log is printed when it is
      // missing.
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
      // Unit argument errors name the unit on the next line.
      const std::string message = c.message;
      // The unit line N is demanded only for messages that begin with "Units Error: bad param" or
      // with "CUnit::" and do not mention AnimationController. Since rfind at position 0 tests for
      // a prefix, "Error at function CUnit::SetScale ..." is not held to it. By contrast,
      // "CUnit::Link lua_Object does not have attached Object\n" must be followed at once by N.
      if ((message.rfind("Units Error: bad param", 0) == 0 || message.rfind("CUnit::", 0) == 0) &&
          message.find("AnimationController") == std::string::npos) {
        EXPECT_NE(log.find(std::string(c.message) + N), std::string::npos) << log;
      }
    } else {
      // Without a message the log must be wholly empty, so any extra warning fails the row.
      EXPECT_EQ(log, "");
    }
  }
  // Every method row is driven by the table above.
  for (const LuaProxyClass<CUnit>::TMethod *row = CUnit::methods; row->name; ++row) {
    // A method counts as driven when some chunk contains ":" + its name + "(", that is, a call
    // with the colon syntax. The bracket makes the match exact: ":GetNumAnimationsInSet(" is not
    // found inside ":GetNumAnimationsInSetName(".
    const std::string call = std::string(":") + row->name + "(";
    bool driven = false;
    // The methods table ends at a row whose name is null.
    for (const Case &c : cases) driven = driven || std::string(c.chunk).find(call) != std::string::npos;
    EXPECT_TRUE(driven) << row->name;
  }
  // A handle of another class raises the library's type error: as the
  // receiver, and where a Unit or an object handle is required.
  for (const char *chunk :
       {"return Elf.GetName({})", "return Elf:GetDistanceToUnit(Toy)", "return Elf:IsInFOV(Ball)",
        "return Elf:c_TurnToUnit(Toy)", "return Elf:TurnToObject(Dog)", "Elf:Link(Dog)",
        "return Elf:GetDistanceToObject(Elf)", "Elf:FollowRoundPath(Toy, Dog)",
        "Elf:SetPositionFromObject(3)", "Elf:SetPositionFromObject()"}) {
    SCOPED_TRACE(chunk);
    // Each chunk passes a handle of the wrong class where a class is checked. Cases include {} as
    // the receiver of a dot call, the object Toy or Ball where a unit is wanted, and the unit Dog
    // or Elf where an object is wanted. SetPositionFromObject also gets 3 or nothing. Run renders
    // the raised error with the prefix "error: ", which must start the result.
    EXPECT_EQ(Run(chunk).rfind("error: ", 0), 0u);
  }
}

// Every method row is a function of the class table, in the order of the
// rows, and nothing else is.
TEST_F(UnitLuaMethods, ClassTablesHoldEveryMethod) {
  int rows = 0;
  for (const LuaProxyClass<CUnit>::TMethod *row = CUnit::methods; row->name; ++row, ++rows) {
    SCOPED_TRACE(row->name);
    // Each row name must be a function field of the global Unit table.
    EXPECT_EQ(Run(std::string("return type(Unit.") + row->name + ")"), "function");
  }
  // The count is fixed at 104. A row added or removed shows up here, and GoodAndBadCalls then
  // needs a chunk that calls it.
  EXPECT_EQ(rows, 104);
  // The manager's row names in table order; a row renamed or moved fails at its index.
  const char *managerRows[] = {"AddUnit",
                               "SetUsageFrustumCulling",
                               "SetBoundingBoxScale",
                               "OutputDebugInfo",
                               "Clone",
                               "GetUnit",
                               "AddCustomPathPoint",
                               "BuildCustomPath",
                               "RebuildCustomPath",
                               "SetPathLoop",
                               "GetCustomPathLength",
                               "AddNodesToCollectionByPosition",
                               "AddNodesToCollectionByBoundingBox",
                               "ReversePathPoints",
                               "SetCloneUnitMeshes",
                               "DeleteUnit"};
  int index = 0;
  for (const LuaProxyClass<UnitManager>::TMethod *row = UnitManager::methods; row->name; ++row, ++index) {
    // Stops the loop before managerRows is read past its 16 names if the table holds more rows.
    ASSERT_LT(index, 16);
    EXPECT_STREQ(row->name, managerRows[index]);
    EXPECT_EQ(Run(std::string("return type(UnitManager.") + row->name + ")"), "function");
  }
  // Exactly 16 rows, so one missing at the end also fails.
  EXPECT_EQ(index, 16);
  // The manager's handle prints as "UnitManager (" followed by more text; %( escapes the bracket
  // in the Lua pattern.
  EXPECT_EQ(Run("return tostring(Manager):match('^UnitManager %(') ~= nil"), "true");
}

// Link keeps the object where it is in the world while it hangs under the
// unit's dummy and moves with it; Unlink hangs it back under the scene root.
TEST_F(UnitLuaMethods, LinkAndUnlinkKeepTheWorldPlacement) {
  // The dummy stands at (5, 5, 0) and the toy at (7, 5, 0), both in the world.
  Object *dummy = m_pElf->GetRootObject();
  ASSERT_NE(dummy, nullptr);
  LogMark mark;
  EXPECT_EQ(Run("Elf:Link(Toy)"), "nil");
  EXPECT_EQ(m_pToy->GetParent(), dummy);
  // The dummy stands at (5, 5, 0): the toy's local place is (2, 0, 0).
  EXPECT_NEAR(m_pToy->GetMatrix()._41, 2.0f, 1e-4f);
  EXPECT_NEAR(m_pToy->GetMatrix()._42, 0.0f, 1e-4f);
  // The local matrix alone does not show the world place. Recomputing the toy's world matrix from
  // the dummy's gives 5 + 2 = 7 along x.
  m_pToy->UpdateWorldMatrix(dummy->GetWorldMatrix());
  EXPECT_NEAR(m_pToy->GetWorldMatrix()._41, 7.0f, 1e-4f);
  // Unlink hangs the toy back under the root, and its local matrix again holds the world place (7,
  // 5, 0).
  EXPECT_EQ(Run("Elf:Unlink(Toy)"), "nil");
  EXPECT_EQ(m_pToy->GetParent(), static_cast<Object *>(m_Scene.GetRoot()));
  EXPECT_NEAR(m_pToy->GetMatrix()._41, 7.0f, 1e-4f);
  EXPECT_NEAR(m_pToy->GetMatrix()._42, 5.0f, 1e-4f);
  // The unit's own dummy cannot hang under itself.
  ASSERT_NE(LuaProxyClass<lua_Object>::CreateFromEngine(m_L), nullptr);
  // Check reads the handle just pushed, still on top of the stack, before lua_setglobal pops it
  // into "ElfDummy".
  LuaProxyClass<lua_Object>::Check(m_L, -1)->SetObject(dummy, &m_Scene);
  lua_setglobal(m_L, "ElfDummy");
  // Linking the unit's own dummy is refused without any message, as the empty log at the end
  // confirms, and the dummy does not become its own parent.
  EXPECT_EQ(Run("Elf:Link(ElfDummy)"), "nil");
  EXPECT_NE(dummy->GetParent(), dummy);
  EXPECT_EQ(mark.Text(), "");
}

// The script methods of the manager, each with good and bad arguments.
TEST_F(UnitLuaMethods, ManagerMethodsGoodAndBadCalls) {
  // The Kid objects are added without a unit. The AddUnit rows then create one, and a second one
  // from a clone of the dummy's subtree.
  AddUnitObjects(m_Scene, "Dummy_Kid", "Kid", D3DXVECTOR3(15, 15, 0), 0.5f);
  // The same row layout as in GoodAndBadCalls, but here no unit line is demanded after a message.
  struct Case {
    const char *chunk;
    const char *result;
    const char *message;  // null: nothing logged
  } cases[] = {
      {"return Manager:AddUnit('Kid', 'Idle')", "nil",
       "Units Error: bad parameters at function UnitManager::AddUnit\n"},
      {"return Manager:AddUnit('Dummy_Kid', 'Kid', '_Kid', {})", "nil",
       "Units Error: bad parameters at function UnitManager::AddUnit\n"},
      {"return Manager:AddUnit('Dummy_Kid', 'Kid', '_Kid', 'Idle') == _Kid", "true", nullptr},
      // The same unit name again: the dummy's subtree is cloned with "_01".
      {"local u = Manager:AddUnit('Dummy_Kid', 'Kid', '_Kid', 'Idle') return u:GetName() .. ' ' .. "
       "u:GetRootDummyName() .. ' ' .. u:GetGeomObjectName()",
       "_Kid_01 Dummy_Kid_01 Kid_01", nullptr},
      {"return Manager:AddUnit('NoDummy', 'Kid', 'Lost1', 'Idle')", "nil",
       "Error while adding unit. Unit dummy name \"NoDummy\" is incorrect\n"},
      {"return Manager:AddUnit('Dummy_Kid', 'NoMesh', 'Lost2', 'Idle')", "nil",
       "Error while adding unit. Unit mesh name \"NoMesh\" is incorrect\n"},
      {"return Lost1 or Lost2", "nil", nullptr},
      {"Manager:SetUsageFrustumCulling(1)", "nil",
       "Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n"},
      {"Manager:SetUsageFrustumCulling(false)", "nil", nullptr},
      {"Manager:SetBoundingBoxScale('big')", "nil",
       "Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n"},
      {"Manager:SetBoundingBoxScale(1.5)", "nil", nullptr},
      {"Manager:OutputDebugInfo('on')", "nil",
       "Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n"},
      {"Manager:OutputDebugInfo(false)", "nil", nullptr},
      {"return Manager:Clone('Dog', '_c', {})", "false",
       "Error at function UnitManager::Clone() bad parameter 3 string expected.\n"},
      {"return Manager:Clone('Dog', nil, 'Idle')", "false",
       "Error at function UnitManager::Clone() bad parameter 2 string expected.\n"},
      {"return Manager:Clone(true, '_c', 'Idle')", "false",
       "Error at function UnitManager::Clone() bad parameter 1 string expected.\n"},
      {"return Manager:Clone('Dog', '', 'Idle')", "false",
       "Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n"},
      {"return Manager:Clone('Nobody', '_c', 'Idle')", "false",
       "Error at function UnitManager::Clone no unit with name Nobody.\n"},
      {"Dog:SetSpeed(3) return Manager:Clone('Dog', '_c', 'Idle')", "true", nullptr},
      {"return Dog_c:GetName() .. ' ' .. Dog_c:GetRootDummyName() .. ' ' .. Dog_c:GetSpeed()",
       "Dog_c Dummy_Dog_c 3", nullptr},
      {"return Manager:GetUnit('Dog_c') == Dog_c", "true", nullptr},
      {"return Manager:GetUnit('Nobody')", "nil",
       "Error at function UnitManager::GetUnit no unit with name Nobody.\n"},
      {"return Manager:GetUnit({})", "nil",
       "Error at function UnitManager::GetUnit bad parameter 1 expected string.\n"},
      {"Manager:AddCustomPathPoint(1, 2, 'z')", "nil",
       "Error at function UnitManager::AddCustomPathPoint bad parameter 3 expected number.\n"},
      {"Manager:AddCustomPathPoint({}, 2, 0)", "nil",
       "Error at function UnitManager::AddCustomPathPoint bad parameter 1 expected number.\n"},
      {"Manager:AddCustomPathPoint(1, 1, 0) Manager:AddCustomPathPoint(4, 1, 0) "
       "Manager:BuildCustomPath('Road', {})",
       "nil", "Error at function UnitManager::BuildCustomPath bad parameter 2, string expected. \n"},
      {"Manager:BuildCustomPath(false, 'Points')", "nil",
       "Error at function UnitManager::BuildCustomPath bad parameter 1, string expected. \n"},
      {"Manager:BuildCustomPath('Road', 'Curly')", "nil",
       "Error at function UnitManager::BuildCustomPath failed to build new path, bad path type.\n"},
      {"Manager:BuildCustomPath('Road', 'Points') return Manager:GetCustomPathLength('Road')", "3", nullptr},
      {"Manager:RebuildCustomPath('Road', nil)", "nil",
       "Error at function UnitManager::RebuildCustomPath bad parameter 2, string expected. \n"},
      {"Manager:RebuildCustomPath({}, 'Points')", "nil",
       "Error at function UnitManager::RebuildCustomPath bad parameter 1, string expected. \n"},
      {"Manager:AddCustomPathPoint(1, 1, 0) Manager:AddCustomPathPoint(1, 6, 0) "
       "Manager:RebuildCustomPath('Road', 'Polyline') return Manager:GetCustomPathLength('Road')",
       "5", nullptr},
      {"Manager:SetPathLoop('Road', 'yes')", "nil",
       "Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n"},
      {"Manager:SetPathLoop({}, true)", "nil",
       "Error at function UnitManager::SetPathLoop bad parameter 1, string expected. \n"},
      {"Manager:SetPathLoop('Road', true) Manager:SetPathLoop('Nowhere', true)", "nil", nullptr},
      {"return Manager:GetCustomPathLength('Nowhere')", "0",
       "Error at function UnitManager::GetCustomPathLength no path with name Nowhere\n"},
      {"return Manager:GetCustomPathLength({})", "nil",
       "Error at function UnitManager::GetCustomPathLength bad parameter 1, string expected. \n"},
      {"Manager:AddNodesToCollectionByPosition('Yard', 5, 5, 0, 'r')", "nil",
       "GetLuaNumber: wrong value type string, expected number\n"},
      {"Manager:AddNodesToCollectionByPosition('Yard', 12, 12, 0, 1.5) "
       "local p = Elf:GetRandomSurfacePositionCollection('Yard') "
       "return math.abs(p[1] - 12) <= 1.5 and math.abs(p[2] - 12) <= 1.5",
       "true", nullptr},
      {"Manager:AddNodesToCollectionByBoundingBox('Box', 'Nothing')", "nil",
       "Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name Nothing.\n"},
      {"Manager:AddNodesToCollectionByBoundingBox('Box', 'Elf')", "nil",
       "NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n"},
      {"Manager:SetCloneUnitMeshes('no')", "nil",
       "Error at function UnitManager::SetCloneUnitMeshes bad parameter 1, boolean expected. \n"},
      {"Manager:SetCloneUnitMeshes(true)", "nil", nullptr},
      {"Manager:DeleteUnit(5)", "nil", nullptr},
      {"Manager:DeleteUnit('Nobody')", "nil", "Error while deleting unit. No unit with name. \"Nobody\"\n"},
      {"Manager:DeleteUnit('Dog_c') return Manager:GetUnit('Dog_c')", "nil",
       "Error at function UnitManager::GetUnit no unit with name Dog_c.\n"},
      {"return pcall(function() return Dog_c:GetName() end)", "false", nullptr},
  };
  // The rows share state in order. Two pending points, (1, 1, 0) and (4, 1, 0), build the polyline
  // Road of length 4 - 1 = 3. Rebuilding it from (1, 1, 0) and (1, 6, 0) gives 6 - 1 = 5. The
  // clone Dog_c takes Dog's speed of 3, is used by later rows and is deleted by the last ones.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.chunk);
    LogMark mark;
    EXPECT_EQ(Run(c.chunk), c.result);
    // The expected text may sit anywhere in the log.
    if (c.message)
      EXPECT_NE(mark.Text().find(c.message), std::string::npos) << mark.Text();
    else
      EXPECT_EQ(mark.Text(), "");
  }
  // The pending points, reversed.
  LogMark mark;
  EXPECT_EQ(Run("Manager:AddCustomPathPoint(1, 0, 0) Manager:AddCustomPathPoint(2, 0, 0) "
                "Manager:ReversePathPoints()"),
            "nil");
  // Exactly two pending points show that the table's calls consumed or refused every earlier
  // point; reversing puts the point with x = 2 first.
  ASSERT_EQ(m_pManager->GetPendingPoints().size(), 2u);
  EXPECT_EQ(m_pManager->GetPendingPoints()[0].x, 2.0f);
  EXPECT_EQ(mark.Text(), "");
  // The wrong receiver raises.
  EXPECT_EQ(Run("return Manager.GetUnit(Elf, 'Elf')").rfind("error: ", 0), 0u);
}

// The manager is the one owner of its units: deleting it, or a unit removing
// itself from its own coroutine, leaves handles that raise instead of
// reaching freed units.
TEST_F(UnitLuaMethods, DeletingUnitsAndTheManagerCutsTheirHandlesLoose) {
  // Quitter adds the Counter coroutine to its own unit and yields. On its next resume it deletes
  // its own unit from inside its coroutine and yields again. counted records the frames in which
  // Counter ran.
  ASSERT_EQ(
      luaL_dostring(m_L,
                    "function Unit:Quitter() "
                    "  self:AddCoroutine('Counter') coroutine.yield() "
                    "  Manager:DeleteUnit(self:GetName()) coroutine.yield() end "
                    "counted = 0 "
                    "function Unit:Counter() while true do counted = counted + 1 coroutine.yield() end end"),
      0);
  AddUnitObjects(m_Scene, "Dummy_Boy", "Boy", D3DXVECTOR3(2, 2, 0), 0.5f);
  ASSERT_NE(m_pManager->CreateUnit("Dummy_Boy", "Boy", "Boy", "Quitter", m_L), nullptr);
  LogMark mark;
  // Four frames, more than the deletion needs, so a deleted unit that was still updated would show
  // in counted or in the log.
  for (int frame = 0; frame < 4; ++frame) {
    GetGlobalRealTimer()->Update();
    m_pManager->Update(m_L);
  }
  // The manager no longer finds Boy after Boy's own coroutine deleted it, and only Elf and Dog
  // remain.
  EXPECT_EQ(m_pManager->FindUnit("Boy"), nullptr);
  EXPECT_EQ(m_pManager->GetUnitCount(), 2);
  // The coroutine added while the first one ran ran in the next frame.
  EXPECT_EQ(Run("return counted"), "1");
  // Boy's global handle outlives the unit, and pcall turns the raised error into false.
  EXPECT_EQ(Run("return pcall(function() return Boy:GetName() end)"), "false");
  EXPECT_EQ(mark.Text(), "");

  // A unit made by a script alone belongs to its handle.
  EXPECT_EQ(Run("local u = Unit() return tostring(u):match('^Unit %(') ~= nil and u:GetName() == ''"),
            "true");
  // A full collection frees the script-made unit with its handle while the manager still exists.
  lua_gc(m_L, LUA_GCCOLLECT, 0);

  // Once the manager is gone, pcall gives false both for a unit handle and for the manager's own
  // handle.
  m_pManager.reset();
  EXPECT_EQ(Run("return pcall(function() return Elf:GetName() end)"), "false");
  EXPECT_EQ(Run("return pcall(function() return Manager:GetUnit('Elf') end)"), "false");
}

// A unit deleted by another unit's script during the frame's pass is not
// updated in the rest of that pass, nor after.
TEST_F(UnitLuaMethods, AUnitDeletedDuringThePassIsNotUpdated) {
  // Remover yields until go is true, then deletes Girl once and idles. Runner adds 1 to girlRuns
  // on each resume.
  ASSERT_EQ(
      luaL_dostring(m_L,
                    "go = false girlRuns = 0 "
                    "function Unit:Remover() "
                    "  while not go do coroutine.yield() end "
                    "  Manager:DeleteUnit('Girl') "
                    "  while true do coroutine.yield() end end "
                    "function Unit:Runner() while true do girlRuns = girlRuns + 1 coroutine.yield() end end"),
      0);
  AddUnitObjects(m_Scene, "Dummy_Boy", "Boy", D3DXVECTOR3(2, 2, 0), 0.5f);
  AddUnitObjects(m_Scene, "Dummy_Girl", "Girl", D3DXVECTOR3(2, 12, 0), 0.5f);
  // The boy comes first in the manager's list.
  ASSERT_NE(m_pManager->CreateUnit("Dummy_Boy", "Boy", "Boy", "Remover", m_L), nullptr);
  ASSERT_NE(m_pManager->CreateUnit("Dummy_Girl", "Girl", "Girl", "Runner", m_L), nullptr);
  // One frame advances the real timer, then the manager updates every unit and resumes its
  // coroutines.
  auto frame = [&] {
    GetGlobalRealTimer()->Update();
    m_pManager->Update(m_L);
  };
  // The first two frames show girlRuns rising every frame, so an unchanged count later means Girl
  // was skipped.
  frame();
  const std::string before = Run("return girlRuns");
  frame();
  ASSERT_NE(Run("return girlRuns"), before) << "the girl runs every frame";
  const std::string last = Run("return girlRuns");
  LogMark mark;
  // go turns true between frames. In the next pass Boy runs before Girl and deletes her, so her
  // coroutine must not run later in that same pass.
  Run("go = true");
  frame();
  EXPECT_EQ(m_pManager->FindUnit("Girl"), nullptr);
  EXPECT_EQ(Run("return girlRuns"), last) << "the deleted unit was updated";
  frame();
  // A frame later the count is still unchanged, so the deleted unit stays out of later passes too.
  EXPECT_EQ(Run("return girlRuns"), last);
  // Elf, Dog and Boy remain.
  EXPECT_EQ(m_pManager->GetUnitCount(), 3);
  // The deleted unit's mesh object stays in the scene, hidden.
  EXPECT_FALSE(m_Scene.GetGeomObject("Girl")->IsVisible());
  EXPECT_EQ(mark.Text(), "");
}

TEST_F(UnitLuaMethods, CoroutinesMoveUnitsAndDeletedUnitsLeaveInertHandles) {
  ASSERT_EQ(luaL_dostring(m_L,
                          "function Unit:Walker() "
                          "  while not self:OnPosition() or self:GetPosition()[1] ~= 15 do "
                          "    self:MoveTo(15, 15, 0) coroutine.yield() end "
                          "  while true do coroutine.yield() end end"),
            0);
  AddUnitObjects(m_Scene, "Dummy_Boy", "Boy", D3DXVECTOR3(2, 2, 0), 0.5f);
  CUnit *boy = m_pManager->CreateUnit("Dummy_Boy", "Boy", "Boy", "Walker", m_L);
  ASSERT_NE(boy, nullptr);
  for (int frame = 0; frame < 1500; ++frame) {
    GetGlobalRealTimer()->Update();
    m_pManager->Update(m_L);
  }
  // Within 1e-3 of the target on both axes, so the unit arrived rather than stopping short.
  EXPECT_NEAR(boy->GetPosition().x, 15.0f, 1e-3f);
  EXPECT_NEAR(boy->GetPosition().y, 15.0f, 1e-3f);
  LogMark mark;
  // Removing the unit from C++ rather than from a script leaves the Boy global in place and logs
  // nothing.
  m_pManager->RemoveUnit("Boy");
  // The handle outlives the unit and raises instead of reaching it.
  EXPECT_EQ(Run("return Boy:GetName()").rfind("error: ", 0), 0u);
  EXPECT_EQ(mark.Text(), "");
}
