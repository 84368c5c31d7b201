// The Lua methods of Unit: each called with good and with bad arguments, its
// results and its log lines checked; coroutines resumed by the manager.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "AnimTestSupport.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Timer.h"
#include "LogMark.h"
#include "UnitLuaBinding.h"
#include "UnitsTestSupport.h"

using namespace UnitsTest;

class UnitLuaMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    AnimTest::SetClock(0.0);
    GetGlobalRealTimer()->SetSpeed(0.04f);
    m_L = luaL_newstate();
    luaL_openlibs(m_L);
    UnitLua::Register(m_L);
    m_pManager = std::make_unique<UnitManager>(m_L);
    m_pManager->SetScene(&m_Scene);
    MakeGrid(m_Surface, 20, 20);
    m_pManager->SetSurface(&m_Surface);
    AddUnitObjects(m_Scene, "Dummy_Elf", "Elf", D3DXVECTOR3(5, 5, 0), 0.5f);
    AddUnitObjects(m_Scene, "Dummy_Dog", "Dog", D3DXVECTOR3(10, 5, 0), 0.5f);
    ASSERT_EQ(luaL_dostring(m_L, "function Unit:Idle() while true do coroutine.yield() end end"), 0);
    m_pElf = m_pManager->CreateUnit("Dummy_Elf", "Elf", "Elf", "Idle", m_L);
    m_pDog = m_pManager->CreateUnit("Dummy_Dog", "Dog", "Dog", "Idle", m_L);
    ASSERT_NE(m_pElf, nullptr);
  }
  void TearDown() override {
    m_pManager.reset();
    lua_close(m_L);
  }
  // Runs a chunk; returns its first result as text ("nil" for none).
  std::string Run(const std::string &chunk) {
    const int top = lua_gettop(m_L);
    if (luaL_dostring(m_L, chunk.c_str()) != 0) {
      std::string error = lua_tostring(m_L, -1);
      lua_settop(m_L, top);
      return "error: " + error;
    }
    std::string result = "nil";
    if (lua_gettop(m_L) > top) {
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
};

TEST_F(UnitLuaMethods, GoodAndBadCalls) {
  const std::string N = "\tUnit name: \"Elf\"\n";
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
      {"Elf:SetPosition(10, 5, 0)", "nil", "Error in function Unit:SetPosition. Failed to set new position, position "
                                           "already occupied.\n"},
      {"Elf:ForceSetPosition('x', 1, 1)", "nil", "Units Error: bad parameters at function Unit::ForceSetPosition\n"},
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
      {"Elf:SetZPosChangeSpeed(-1)", "nil", "Units Error: Unable to set ZPosChangeSpeed as negative value. \n"},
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
      {"Elf:SetVisible(0)", "nil", "Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n"},
      {"Elf:SetVisible(true)", "nil", nullptr},
      {"Elf:SetUsageFrustumCulling()", "nil",
       "Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n"},
      {"Elf:SetUsageFrustumCulling(false) return Elf:LyingInFrustum() ~= nil", "true", nullptr},
      {"Elf:SetBoundingBoxScale(false)", "nil",
       "Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n"},
      {"Elf:SetBoundingBoxScale(2)", "nil", nullptr},
      {"Elf:FollowPath(1, 2)", "nil", "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n"},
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
      {"Elf:SetCustomPath(nil)", "nil", "Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n"},
      {"Elf:SetPathLoop('yes')", "nil", "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n"},
      {"Elf:SetUseSmoothPath(2)", "nil",
       "Error at function CUnit::SetUseSmoothPath bad parameter 1, expected boolean.\n"},
      {"return Elf:BuildIntermediatePath('Road')", "nil",
       "Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n"},
      {"return Elf:BuildIntermediatePath('Road', 1)", "nil",
       "Error at function CUnit::BuildIntermediatePath, no path with name Road.\n"},
      {"return Elf:c_TurnToUnit(5)", "false", "Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n"},
      {"return Elf:c_TurnToUnit(Dog) ~= nil", "true", nullptr},
      {"return Elf:TurnToPosition(1, 2)", "nil", "Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n"},
      {"local p = Elf:GetPosition() return Elf:TurnToPosition(p[1], p[2], p[3])", "true", nullptr},
      {"return Elf:TurnToPathDirection(1)", "false",
       "Units Error: bad parameters at function Unit::TurnToPathDirection (GoTo)\n"},
      {"Elf:TurnToPositionAtOnce(1, 2, 'z')", "nil",
       "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z position.)\n"},
      {"Elf:TurnToPositionAtOnce(1, 2, 0)", "nil", nullptr},
      {"Elf:TurnByAngle('a')", "nil", "Error at function CUnit::TurnByAngle bad parameter 1, expected float.\n"},
      {"Elf:SetUseSmoothRotation(1)", "nil",
       "Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n"},
      {"Elf:SetRotationSpeed(90) return math.floor(Elf:GetRotationSpeed() + 0.5)", "90", nullptr},
      {"Elf:SetRotationSpeed()", "nil", "Units Error: bad parameters at function Unit::SetRotationSpeed \n"},
      {"Elf:SetSpeed('fast')", "nil", "Units Error: bad parameters at function Unit::SetSpeed \n"},
      {"Elf:SetSpeed(4) return Elf:GetSpeed() + Elf:GetCurrentMoveSpeed()", "8", nullptr},
      {"Elf:SetMaxSpeed('a')", "nil", "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n"},
      {"Elf:SetMinSpeed({})", "nil", "Units Error: bad parameter(1) at function Unit::SetMinSpeed expected number \n"},
      {"Elf:SetAccelerationDist()", "nil",
       "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n"},
      {"Elf:SetDecelerationDist(true)", "nil",
       "Units Error: bad parameter(1) at function Unit::SetDecelerationDist expected number \n"},
      {"Elf:SetUseAcceleration(1)", "nil",
       "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n"},
      {"Elf:SetAccelerationType(true)", "nil",
       "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n"},
      {"Elf:SetAccelerationType('automatic')", "nil",
       "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are (Automatic, "
       "Manual).\n"},
      {"Elf:SetDestSpeed('x')", "nil", "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n"},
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
      {"return Elf:IsInFOV(1)", "false", "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n"},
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
      {"Elf:AddCoroutine(nil)", "nil", "Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n"},
      {"Elf:AddCoroutine('Idle') return type(Elf_coroutine2)", "thread", nullptr},
      {"Elf:SetVariable('OrigName')", "nil", "Error at function CUnit::SetVariable bad parameter 1, expected string.\n"},
      {"Elf:SetVariable('OrigName', {})", "nil",
       "Error at function CUnit::SetVariable bad parameter 2, expected string.\n"},
      {"Elf:SetVariable('OrigName', 'Father') return Elf:GetVariable('OrigName')", "Father", nullptr},
      {"return Elf:GetVariable('Unset')", "nil", nullptr},
      {"return Elf:GetVariable()", "nil", "Error at function CUnit::GetVariable bad parameter 1, expected string.\n"},
      {"Elf:OutputDebugInfo(1)", "nil",
       "Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n"},
      {"Elf:AddDebugString()", "nil", "Error at function CUnit::AddDebugString bad parameter 1, expected string.\n"},
      {"Elf:AddDebugString('hello')", "nil", nullptr},
      {"Elf.isVisible = true return Elf.isVisible", "true", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.chunk);
    LogMark mark;
    EXPECT_EQ(Run(c.chunk), c.result);
    const std::string log = mark.Text();
    if (c.message) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
      // Unit argument errors name the unit on the next line.
      const std::string message = c.message;
      if (message.rfind("Units Error: bad param", 0) == 0 && message.find("AnimationController") == std::string::npos) {
        EXPECT_NE(log.find(std::string(c.message) + N), std::string::npos) << log;
      }
    } else {
      EXPECT_EQ(log, "");
    }
  }
  // A handle of another class raises the library's type error.
  EXPECT_NE(Run("return Elf.GetName({})").find("error"), std::string::npos);
}

TEST_F(UnitLuaMethods, CoroutinesMoveUnitsAndDeletedUnitsLeaveInertHandles) {
  ASSERT_EQ(luaL_dostring(m_L, "function Unit:Walker() "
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
  EXPECT_NEAR(boy->GetPosition().x, 15.0f, 1e-3f);
  EXPECT_NEAR(boy->GetPosition().y, 15.0f, 1e-3f);
  LogMark mark;
  m_pManager->RemoveUnit("Boy");
  // The handle outlives the unit and does nothing.
  EXPECT_EQ(Run("return Boy:GetName()"), "nil");
  EXPECT_EQ(mark.Text(), "");
}
