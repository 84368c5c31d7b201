// Units and the unit manager: creation, ids, cloning, collisions, motion,
// speed profile and turning, the height change limit; frustum culling, the
// animation set, speed-dependent animations and the collision animation of
// the per-frame update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "AnimTestSupport.h"
#include "Engine/Scene/AnimationController.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/Timer.h"
#include "LogMark.h"
#include "UnitsTestSupport.h"

using namespace UnitsTest;

namespace {

const float kStep = 0.04f;

float Planar(const CUnit *a, const CUnit *b) {
  const D3DXVECTOR3 d = a->GetPosition() - b->GetPosition();
  return std::hypot(d.x, d.y);
}

}  // namespace

class Units : public ::testing::Test {
 protected:
  void SetUp() override {
    AnimTest::SetClock(0.0);
    GetGlobalRealTimer()->SetSpeed(kStep);
    FrostmereSrand(1);
    m_Manager.SetScene(&m_Scene);
  }
  void TearDown() override { GetGlobalRealTimer()->SetSpeed(0.01f); }

  CUnit *Make(const std::string &name, const D3DXVECTOR3 &position, float radius) {
    AddUnitObjects(m_Scene, "Dummy_" + name, name, position, radius);
    return m_Manager.CreateUnitWithoutScript("Dummy_" + name, name, "_" + name);
  }
  static void Tick() { GetGlobalRealTimer()->Update(); }
  // An object moving from x = 0 to x = 2 over frames 0 to 60 (2 s), added to
  // the scene: animations of its frame ranges show which one plays.
  Object *AddSlide(const std::string &name) {
    Object *slide = new Object(AnimTest::KeyFramedObject(
        name, {0, 1000, 2000},
        {AnimTest::Translation(0, 0, 0), AnimTest::Translation(1, 0, 0), AnimTest::Translation(2, 0, 0)}, 0,
        2000));
    m_Scene.AddObject(slide);
    return slide;
  }
  // The slide stepped to the clock's time; its x.
  static float Step(Object *slide) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    slide->UpdateWorldMatrix(identity);
    return slide->GetMatrix()._41;
  }

  Scene m_Scene;
  UnitManager m_Manager;
};

TEST_F(Units, CreationBindsObjectsAndGivesIdsInOrder) {
  CUnit *a = Make("Elf", D3DXVECTOR3(3, 4, 0), 1.5f);
  CUnit *b = Make("Dog", D3DXVECTOR3(10, 0, 0), 0.5f);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->GetId(), 1);
  EXPECT_EQ(b->GetId(), 2);
  EXPECT_EQ(m_Manager.GetUnitAt(0), a);
  EXPECT_EQ(m_Manager.GetUnitAt(1), b);
  EXPECT_EQ(a->GetPosition(), D3DXVECTOR3(3, 4, 0));
  EXPECT_FLOAT_EQ(a->GetRadius(), 1.5f);
  EXPECT_EQ(m_Manager.FindUnit("_Dog"), b);
  EXPECT_EQ(m_Manager.FindNearestUnit(a), b);

  LogMark mark;
  EXPECT_EQ(m_Manager.CreateUnitWithoutScript("Nope", "Elf", "_X"), nullptr);
  EXPECT_EQ(m_Manager.CreateUnitWithoutScript("Dummy_Elf", "Nope", "_X"), nullptr);
  EXPECT_EQ(m_Manager.CreateUnitWithoutScript("Dummy_Elf", "Elf", "_Elf"), nullptr);
  EXPECT_EQ(mark.Count("Unit dummy name \"Nope\" is incorrect"), 1u);
  EXPECT_EQ(mark.Count("Unit mesh name \"Nope\" is incorrect"), 1u);
  EXPECT_EQ(mark.Count("Unit with name \"_Elf\" already exist."), 1u);
  // A refused creation consumes no id.
  EXPECT_EQ(Make("Cat", D3DXVECTOR3(20, 0, 0), 1.0f)->GetId(), 3);

  m_Manager.RemoveUnit("_Dog");
  EXPECT_EQ(m_Manager.FindUnit("_Dog"), nullptr);
  EXPECT_EQ(m_Manager.GetUnitCount(), 2);
  m_Manager.RemoveUnit("_Dog");
  EXPECT_EQ(mark.Count("Error while deleting unit. No unit with name. \"_Dog\""), 1u);
  // Deleting hides the unit's objects.
  EXPECT_FALSE(m_Scene.GetGeomObject("Dog")->IsVisible());
}

TEST_F(Units, CloningCopiesTheHierarchyAndRefusesTakenNames) {
  CUnit *elf = Make("Elf", D3DXVECTOR3(0, 0, 0), 1.0f);
  elf->SetSpeed(4.0f);
  CUnit *clone = m_Manager.CloneUnitWithoutScript("_Elf", "_b");
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetName(), "_Elf_b");
  EXPECT_EQ(clone->GetId(), 2);
  EXPECT_FLOAT_EQ(clone->GetSpeed(), 4.0f);
  ASSERT_NE(m_Scene.GetGeomObject("Dummy_Elf_b"), nullptr);
  ASSERT_NE(m_Scene.GetGeomObject("Elf_b"), nullptr);
  EXPECT_EQ(m_Scene.GetGeomObject("Elf_b")->GetParent(), m_Scene.GetGeomObject("Dummy_Elf_b"));

  LogMark mark;
  EXPECT_EQ(m_Manager.CloneUnitWithoutScript("_Elf", ""), nullptr);
  EXPECT_EQ(m_Manager.CloneUnitWithoutScript("_Nobody", "_c"), nullptr);
  EXPECT_EQ(mark.Count("postfix is empty string"), 1u);
  EXPECT_EQ(mark.Count("no unit with name _Nobody."), 1u);
  // An object named like a copy already in the scene: nothing is copied.
  m_Scene.AddObject(new GeomObject("Elf_c"));
  const size_t objects = m_Scene.GetObjects().size();
  EXPECT_EQ(m_Manager.CloneUnitWithoutScript("_Elf", "_c"), nullptr);
  EXPECT_EQ(mark.Count("[Clone] ERROR: Scene already contains object with name Elf_c"), 1u);
  EXPECT_EQ(m_Scene.GetObjects().size(), objects);
  EXPECT_EQ(m_Scene.GetGeomObject("Dummy_Elf_c"), nullptr);

  // The script's repeat rule: the second unit of a name gets "_01".
  std::string dummy = "Dummy_Elf", mesh = "Elf", unit = "_Elf";
  m_Manager.PrepareRepeatedUnit(dummy, mesh, unit);
  EXPECT_EQ(unit, "_Elf");
  m_Manager.PrepareRepeatedUnit(dummy, mesh, unit);
  EXPECT_EQ(dummy, "Dummy_Elf_01");
  EXPECT_EQ(mesh, "Elf_01");
  EXPECT_EQ(unit, "_Elf_01");
  EXPECT_NE(m_Manager.CreateUnitWithoutScript(dummy, mesh, unit), nullptr);
  // The names counted belong to the manager: the scene loaded again with a
  // new manager gets the script's own names.
  UnitManager next;
  dummy = "Dummy_Elf", mesh = "Elf", unit = "_Elf";
  next.PrepareRepeatedUnit(dummy, mesh, unit);
  EXPECT_EQ(dummy, "Dummy_Elf");
  EXPECT_EQ(mesh, "Elf");
  EXPECT_EQ(unit, "_Elf");
}

TEST_F(Units, OverlapIsStrictAndPlanar) {
  CUnit *a = Make("A", D3DXVECTOR3(0, 0, 0), 1.0f);
  CUnit *b = Make("B", D3DXVECTOR3(1.9f, 0, 5), 1.0f);
  EXPECT_TRUE(m_Manager.IsUnitColliding(a));
  EXPECT_TRUE(a->DetectCollisions());
  b->ForceSetPosition(D3DXVECTOR3(2.0f, 0, 0));
  EXPECT_FALSE(m_Manager.IsUnitColliding(a));
  EXPECT_FALSE(m_Manager.IsPositionOccupied(D3DXVECTOR3(4.0f, 0, 0), a));
  EXPECT_TRUE(m_Manager.IsPositionOccupied(D3DXVECTOR3(3.9f, 0, 0), a));
}

// A path is occupied ahead when one of its samples up to min(length,
// distance) fails or lies on another unit; the asking unit is skipped.
TEST_F(Units, PathIsOccupiedAheadOnAnotherUnitOrPastItsEnd) {
  CUnit *walker = Make("Walker", D3DXVECTOR3(0, 0, 0), 1.0f);
  Make("Sitter", D3DXVECTOR3(10, 1.5f, 0), 1.0f);
  CPath road, lane;
  road.SetProjectOnSurface(false);
  road.BuildLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(20, 0, 0));
  lane.SetProjectOnSurface(false);
  lane.BuildLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(-5, 0, 0));
  const struct {
    const char *what;
    CPath *path;
    float distance;
    int steps;
    bool occupied;
  } cases[] = {
      {"negative distance", &road, -1.0f, 4, true},
      {"no steps", &road, 9.0f, 0, false},
      {"free up to 8, the walker's own place skipped", &road, 8.0f, 8, false},
      {"the sitter at 9", &road, 9.0f, 3, true},
      {"free lane", &lane, 4.0f, 2, false},
      {"past the lane's end", &lane, 30.0f, 3, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.path->IsOccupiedAhead(c.distance, c.steps, &m_Manager, walker), c.occupied) << c.what;
}

// Two units walking head-on at each other pass without overlapping, and
// both arrive.
TEST_F(Units, HeadOnUnitsPassWithoutOverlapping) {
  struct Case {
    const char *name;
    bool push;
    bool priority;
  } cases[] = {{"detours", false, false}, {"push aside", true, false}, {"priority while resolving", false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UnitManager manager;
    manager.SetScene(&m_Scene);
    const std::string n = c.name;
    AddUnitObjects(m_Scene, "DA" + n, "A" + n, D3DXVECTOR3(0, 0, 0), 1.0f);
    AddUnitObjects(m_Scene, "DB" + n, "B" + n, D3DXVECTOR3(20, 0.3f, 0), 1.0f);
    CUnit *a = manager.CreateUnitWithoutScript("DA" + n, "A" + n, "a");
    CUnit *b = manager.CreateUnitWithoutScript("DB" + n, "B" + n, "b");
    for (CUnit *u : {a, b}) {
      u->SetPushLowerPriorityFromPath(c.push);
      u->SetAllowPriorityWhileResolving(c.priority);
    }
    const D3DXVECTOR3 goalA(20, 0.3f, 0), goalB(0, 0, 0);
    float closest = 100.0f;
    int arrived = -1;
    for (int frame = 0; frame < 1500; ++frame) {
      Tick();
      a->MoveToStep(goalA);
      ASSERT_GE(Planar(a, b), 2.0f - 1e-3f) << "frame " << frame;
      b->MoveToStep(goalB);
      ASSERT_GE(Planar(a, b), 2.0f - 1e-3f) << "frame " << frame;
      closest = std::min(closest, Planar(a, b));
      if (a->OnPosition() && b->OnPosition()) {
        arrived = frame;
        break;
      }
    }
    EXPECT_LT(closest, 3.0f) << "the units met";
    EXPECT_GE(arrived, 0) << "both units arrive";
    EXPECT_NEAR(a->GetPosition().x, 20.0f, 1e-3f);
    EXPECT_NEAR(b->GetPosition().x, 0.0f, 1e-3f);
  }
}

TEST_F(Units, PushedUnitIsMovedAsideAndWaits) {
  CUnit *low = Make("Low", D3DXVECTOR3(5, 0, 0), 1.0f);
  CUnit *high = Make("High", D3DXVECTOR3(0, 0, 0), 1.0f);
  high->SetPushLowerPriorityFromPath(true);
  const D3DXVECTOR3 lowStart = low->GetPosition();
  bool pushed = false;
  for (int frame = 0; frame < 100 && !pushed; ++frame) {
    Tick();
    high->MoveToStep(D3DXVECTOR3(10, 0, 0));
    pushed = low->GetPosition() != lowStart;
  }
  ASSERT_TRUE(pushed);
  EXPECT_NEAR(Planar(low, high), 2.02f, 1e-3f);
  EXPECT_EQ(high->GetState(), CUnit::STATE_MOVING);
  // The pushed unit stands for half a second.
  const D3DXVECTOR3 aside = low->GetPosition();
  for (int frame = 0; frame < 10; ++frame) {
    Tick();
    low->MoveToStep(D3DXVECTOR3(-10, 0, 0));
  }
  EXPECT_EQ(low->GetPosition(), aside);
}

TEST_F(Units, HeadOnSearchNeedsBothUnitsToAllowAvoiding) {
  CUnit *a = Make("A", D3DXVECTOR3(0, 0, 0), 2.0f);
  CUnit *b = Make("B", D3DXVECTOR3(15, 0, 0), 2.0f);
  a->SetDirection(D3DXVECTOR3(1, 0, 0));
  b->SetDirection(D3DXVECTOR3(-1, 0, 0));
  a->SetAllowAvoidingCollisions(true);
  EXPECT_EQ(a->FindHeadOnUnit(), nullptr);
  b->SetAllowAvoidingCollisions(true);
  EXPECT_EQ(a->FindHeadOnUnit(), b);
  EXPECT_EQ(b->FindHeadOnUnit(), a);
  // Each has the other on its right side.
  EXPECT_EQ(a->GetSideOfUnit(b), 1);
  EXPECT_EQ(b->GetSideOfUnit(a), 1);
}

TEST_F(Units, MoveToArrivesExactlyAndSameXYDoesNotReplan) {
  CUnit *u = Make("Walker", D3DXVECTOR3(0, 0, 0), 0.5f);
  u->MoveToStep(D3DXVECTOR3(0, 0, 7));
  EXPECT_TRUE(u->OnPosition());
  int frames = 0;
  while (!u->OnPosition() || frames == 0) {
    Tick();
    u->MoveToStep(D3DXVECTOR3(3, 4, 0));
    if (++frames > 100) break;
  }
  EXPECT_EQ(u->GetPosition(), D3DXVECTOR3(3, 4, 0));
  EXPECT_FLOAT_EQ(u->GetPositionOnPath(), 0.0f);
  // 5 units at 10 per second in steps of 0.04 s: 13 frames, the first plans.
  EXPECT_EQ(frames, 14);
}

TEST_F(Units, MoveAlongLoopingCustomPathKeepsGoing) {
  CUnit *u = Make("Looper", D3DXVECTOR3(0, 0, 0), 0.5f);
  for (auto p : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(10, 10, 0)}) m_Manager.AppendPathPoint(p);
  m_Manager.BuildCustomPathByType("Walk", "Polyline");
  m_Manager.SetPathLoopByName("Walk", true);
  u->SetCustomPath("Walk");
  for (int frame = 0; frame < 200; ++frame) {
    Tick();
    u->MoveStep();
    ASSERT_FALSE(u->OnPosition()) << frame;
  }
  m_Manager.SetPathLoopByName("Walk", false);
  u->SetCustomPath("Walk");
  u->SetPositionOnPathAt(0.0f);
  for (int frame = 0; frame < 60; ++frame) {
    Tick();
    u->MoveStep();
  }
  EXPECT_TRUE(u->OnPosition());
  LogMark mark;
  u->SetCustomPath("Missing");
  EXPECT_EQ(mark.Count("Failed to set custom path 'Missing' (doesn't exist)"), 1u);
}

TEST_F(Units, FollowPathWalksAroundHolesOnTheGrid) {
  Surface surface;
  std::vector<std::pair<int, int>> wall;
  for (int r = 0; r <= 14; ++r) wall.push_back({r, 10});
  MakeGrid(surface, 20, 20, wall);
  m_Manager.SetSurface(&surface);
  CUnit *u = Make("Hiker", D3DXVECTOR3(2, 2, 0), 0.4f);
  const D3DXVECTOR3 goal(17, 3, 0);
  int frames = 0;
  for (; frames < 2000; ++frames) {
    Tick();
    u->FollowPathStep(goal);
    const D3DXVECTOR3 &p = u->GetPosition();
    ASSERT_FALSE(p.y < 12.0f && std::fabs(p.x - 10.0f) < 0.5f) << "through the wall at frame " << frames;
    if (u->OnPosition()) break;
  }
  EXPECT_TRUE(u->OnPosition());
  EXPECT_NEAR(u->GetPosition().x, 17.0f, 1e-3f);
  EXPECT_NEAR(u->GetPosition().y, 3.0f, 1e-3f);
  // Unreachable: no plan, the target stays unset, the unit does not move.
  const D3DXVECTOR3 before = u->GetPosition();
  EXPECT_FALSE(u->BuildPathTo(D3DXVECTOR3(50, 50, 0)));
  EXPECT_EQ(u->GetTarget().x, CUnit::kUnset);
  Tick();
  u->FollowPathStep(D3DXVECTOR3(50, 50, 0));
  EXPECT_EQ(u->GetPosition(), before);
}

// A unit walking onto a step of the ground climbs it at the height change
// speed, and comes down the same way; its object goes with it.
TEST_F(Units, HeightFollowsTheGroundNoFasterThanTheHeightChangeSpeed) {
  Surface surface;
  // Columns 10 and beyond stand 3 higher: a slope one unit wide.
  MakeGrid(surface, 20, 20, {}, [](int, int column) { return column >= 10 ? 3.0f : 0.0f; });
  m_Manager.SetSurface(&surface);
  CUnit *u = Make("Climber", D3DXVECTOR3(2, 5, 0), 0.4f);
  EXPECT_FLOAT_EQ(u->GetZPosChangeSpeed(), 1.0f);  // the mean of the cell sizes
  ASSERT_TRUE(u->SetZPosChangeSpeed(5.0f));
  struct Leg {
    const char *name;
    D3DXVECTOR3 goal;
    float height;
  } legs[] = {{"up", D3DXVECTOR3(17, 5, 0), 3.0f}, {"down", D3DXVECTOR3(2, 5, 0), 0.0f}};
  for (const Leg &leg : legs) {
    SCOPED_TRACE(leg.name);
    float largest = 0.0f;
    int frames = 0;
    for (; frames < 300 && !(u->OnPosition() && frames > 0); ++frames) {
      const float before = u->GetPosition().z;
      Tick();
      u->MoveToStep(leg.goal);
      const float change = std::fabs(u->GetPosition().z - before);
      largest = std::max(largest, change);
      ASSERT_LE(change, 5.0f * kStep + 1e-4f) << "frame " << frames << " at x " << u->GetPosition().x;
      EXPECT_FLOAT_EQ(m_Scene.GetGeomObject("Dummy_Climber")->GetMatrix()._43, u->GetPosition().z);
    }
    EXPECT_TRUE(u->OnPosition());
    EXPECT_NEAR(largest, 5.0f * kStep, 1e-4f) << "the climb was limited";
    for (int i = 0; i < 20; ++i) {
      Tick();
      u->MoveToStep(leg.goal);
    }
    EXPECT_NEAR(u->GetPosition().z, leg.height, 1e-4f);
  }
}

TEST(UnitSpeed, ProfileTable) {
  const SpeedProfile profile{10.0f, 1.0f, 10.0f, 10.0f};
  struct Case {
    float s, L, v;
  } cases[] = {{0, 30, 1}, {5, 30, 5.5f}, {10, 30, 10}, {20, 30, 10}, {25, 30, 5.5f},
               {4, 10, 4.6f}, {5, 10, 10}, {6, 10, 4.6f}};
  for (const Case &c : cases) EXPECT_NEAR(GetProfileSpeed(profile, c.s, c.L), c.v, 1e-4f) << c.s << " of " << c.L;
  // Zero-length zones divide nothing.
  EXPECT_FLOAT_EQ(GetProfileSpeed(SpeedProfile{3.0f, 1.0f, 0.0f, 0.0f}, 0.0f, 0.0f), 3.0f);
}

TEST_F(Units, ManualAccelerationAndTurning) {
  CUnit *u = Make("Runner", D3DXVECTOR3(0, 0, 0), 0.5f);
  u->SetUseAcceleration(true);
  u->SetAccelerationType("Manual");
  LogMark mark;
  EXPECT_FALSE(u->SetAccelerationType("automatic"));
  EXPECT_EQ(u->GetAccelerationType(), CUnit::ACCELERATION_MANUAL);
  EXPECT_EQ(mark.Count("bad acceleration type"), 1u);
  u->SetSpeed(2.0f);
  u->SetDestSpeed(6.0f);
  Tick();
  u->UpdateSpeed();
  // (81 / 2) / 10 per second.
  EXPECT_NEAR(u->GetSpeed(), 2.0f + 4.05f * kStep, 1e-4f);
  for (int i = 0; i < 40; ++i) {
    Tick();
    u->UpdateSpeed();
  }
  EXPECT_FLOAT_EQ(u->GetSpeed(), 6.0f);
  EXPECT_FLOAT_EQ(u->GetReachedSpeed(), 6.0f);

  // A heading of 0.1 turning to 6.2 goes down through 0.
  u->SetHeading(0.1f);
  Tick();
  const float heading = u->SmoothTurn(6.2f);
  EXPECT_NEAR(heading, 0.1f - 1.5707964f * kStep, 1e-5f);
  // Equal speed limits with both profiles on: a finite rate.
  u->SetMaxSpeed(5.0f);
  u->SetMinSpeed(5.0f);
  u->SetUseRotAcceleration(true);
  u->SetHeading(1.0f);
  EXPECT_TRUE(std::isfinite(u->SmoothTurn(2.0f)));
  // Turning to the unit's own position is complete at once.
  EXPECT_TRUE(u->TurnTowards(u->GetPosition()));
  u->SetAccelerationDist(0.0f);
  u->SetUseAcceleration(false);
  EXPECT_FLOAT_EQ(u->GetSpeed(), 5.0f);
}

// With culling on, each update shows the unit's meshes exactly while their
// box is in the current camera's view; switching culling off shows them
// wherever the camera looks.
TEST_F(Units, FrustumCullingHidesAUnitOutOfView) {
  CUnit *u = Make("Elf", D3DXVECTOR3(5, 5, 0), 1.0f);
  GeomObject *body = m_Scene.GetGeomObject("Elf");
  Camera camera("UnitsTestCamera");
  camera.SetFov(0.8f);
  camera.SetNearPlane(0.5f);
  camera.SetFarPlane(500.0f);
  camera.SetAspectRatio(16.0f / 9.0f);
  auto look = [&](const D3DXVECTOR3 &eye, const D3DXVECTOR3 &at) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera.SetPosition(eye);
    camera.SetTargetPoint(at);
    camera.UpdateWorldMatrix(identity);
    camera.Apply();
  };
  u->SetUsageFrustumCulling(true);
  const struct {
    const char *what;
    D3DXVECTOR3 eye, at;
    bool shown;
  } views[] = {
      {"looking at it", {5, -15, 4}, {5, 5, 0}, true},
      {"looking away", {5, -15, 4}, {5, -40, 0}, false},
      {"beside the view", {5, -15, 4}, {40, -5, 0}, false},
      {"looking at it again", {-10, 5, 6}, {5, 5, 0}, true},
      {"too far away", {5, -600, 4}, {5, 5, 0}, false},
  };
  for (const auto &v : views) {
    look(v.eye, v.at);
    Tick();
    u->Update(nullptr);
    EXPECT_EQ(body->IsVisible(), v.shown) << v.what;
    EXPECT_EQ(u->IsInFrustum(), v.shown) << v.what;
  }
  u->SetUsageFrustumCulling(false);
  EXPECT_TRUE(body->IsVisible());
  Tick();
  u->Update(nullptr);
  EXPECT_TRUE(body->IsVisible());
}

// A looping set {A, B} plays A, then B, then A again, each from where the
// last one ended; the unit walks at the speeds given for the set animation
// that plays (2 to 6 over A, none over B).
TEST_F(Units, AnimationSetPlaysItsAnimationsInTurnAndSetsTheSpeed) {
  CUnit *u = Make("Walker", D3DXVECTOR3(0, 0, 0), 0.5f);
  Object *slide = AddSlide("Slide01");
  AnimationController &animations = u->GetAnimationController();
  animations.AddMatrixAnimation("A", slide, 0, 30);   // x from 0 to 1
  animations.AddMatrixAnimation("B", slide, 30, 60);  // x from 1 to 2
  ASSERT_TRUE(u->AddAnimationToSet("A"));
  ASSERT_TRUE(u->AddAnimationToSet("B"));
  u->SetAnimationSetLoop(true);
  u->AddSetAnimationParameters("A", 2.0f, 6.0f);
  u->SetUseAnimationSet(true);
  // Frames of 0.03 s: A plays from frame 1; in frame 34, with 0.01 s of A
  // left, B takes over 0.02 s into its range; in frame 66 A again, 0.01 s in.
  GetGlobalRealTimer()->SetSpeed(0.03f);
  const struct {
    int frame;
    const char *playing;
    float x, speed;
  } checks[] = {
      {1, "A", 0.0f, 2.0f},  {17, "A", 0.48f, 3.92f}, {33, "A", 0.96f, 5.84f}, {34, "B", 1.02f, 0.0f},
      {50, "B", 1.5f, 0.0f}, {65, "B", 1.95f, 0.0f},  {66, "A", 0.01f, 2.04f}, {70, "A", 0.13f, 2.52f},
  };
  int frame = 0;
  for (const auto &c : checks) {
    float x = 0.0f;
    while (frame < c.frame) {
      Tick();
      ++frame;
      u->Update(nullptr);
      x = Step(slide);
    }
    EXPECT_EQ(u->GetCurrentSetAnimation(), c.playing) << "frame " << c.frame;
    EXPECT_NEAR(x, c.x, 0.005f) << "frame " << c.frame;
    EXPECT_NEAR(u->GetSpeed(), c.speed, 0.02f) << "frame " << c.frame;
  }
  EXPECT_EQ(u->GetNumAnimationsInSet(), 2);
}

// A speed-dependent animation plays at the unit's speed over its reference
// speed, divided by the unit's scale; the running animation takes the rate
// in the same update, a mesh animation as well as a matrix one.
TEST_F(Units, SpeedDependentAnimationsFollowTheSpeedAndTheScale) {
  CUnit *u = Make("Walker", D3DXVECTOR3(0, 0, 0), 0.5f);
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Legs01");
  for (int k = 0; k < 3; ++k) {
    ScenePack::MeshFrame *frame = message.add_meshframe();
    frame->set_time(k * 500);
    *frame->add_mesh() = AnimTest::Quad({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, D3DXVECTOR3(0, 0, 1));
  }
  GeomObject *legs = new GeomObject(message, &m_Scene);
  ASSERT_TRUE(m_Scene.AddObject(legs));
  Object *slide = AddSlide("Slide01");
  AnimationController &animations = u->GetAnimationController();
  animations.AddMeshAnimation("Stride", legs, AnimationEntry::kRangeStart, AnimationEntry::kRangeEnd);
  animations.AddMatrixAnimation("Glide", slide, 0, 60);
  ASSERT_TRUE(u->SetSpeedDependentAnimation("Stride", 4.0f));
  ASSERT_TRUE(u->SetSpeedDependentAnimation("Glide", 4.0f));
  struct Case {
    const char *name;
    float speed, scale, rate;
  } cases[] = {{"Stride", 8, 1, 2}, {"Stride", 2, 1, 0.5f}, {"Stride", 8, 2, 1},   {"Stride", 6, 0, 1.5f},
               {"Glide", 8, 1, 2},  {"Glide", 6, 0.5f, 3},  {"Glide", 1, 1, 0.25f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.speed) + ", scale " +
                 std::to_string(c.scale));
    u->SetScale(c.scale);
    u->SetSpeed(c.speed);
    ASSERT_TRUE(u->StartUnblockedAnimation(c.name, -1, false, false));
    Tick();
    u->Update(nullptr);
    EXPECT_NEAR(animations.FindAnimation(c.name)->m_fSpeed, c.rate, 1e-5f);
    const float running = c.name == std::string("Stride") ? legs->GetMeshAnimation().GetSpeed()
                                                          : static_cast<float>(slide->GetAnimationSpeed());
    EXPECT_NEAR(running, c.rate, 1e-5f) << "the running animation kept its rate";
  }
}

// A unit hemmed in by others can neither walk nor go round: while it stands
// blocked its collision animation plays, started again whenever it ends;
// once the way is free the script's last animation plays again.
TEST_F(Units, BlockedUnitPlaysTheCollisionAnimationThenItsOwnAgain) {
  CUnit *u = Make("Walker", D3DXVECTOR3(0, 0, 0), 1.0f);
  std::vector<CUnit *> ring;
  for (int k = 0; k < 8; ++k) {
    const float angle = 0.7853982f * k;
    ring.push_back(Make("Ring" + std::to_string(k),
                        D3DXVECTOR3(2.05f * std::cos(angle), 2.05f * std::sin(angle), 0.0f), 1.0f));
  }
  // Each animation moves an object of its own.
  Object *walking = AddSlide("Slide01"), *hopping = AddSlide("Slide02");
  AnimationController &animations = u->GetAnimationController();
  animations.AddMatrixAnimation("Walk", walking, 0, 30);  // x from 0 to 1 in 1 s
  animations.AddMatrixAnimation("Hop", hopping, 30, 45);  // x from 1 to 1.5 in 0.5 s
  ASSERT_TRUE(u->StartUnblockedAnimation("Walk", -1, false, false));
  UnitAnimationSlot hop;
  hop.m_sName = "Hop";
  hop.m_iCycles = 1;
  u->SetCollisionExternalAnimation(hop);
  const D3DXVECTOR3 goal(10, 0, 0);
  auto frame = [&] {
    Tick();
    u->MoveToStep(goal);
    u->Update(nullptr);
    Step(hopping);
    return Step(walking);
  };
  // The hop, started once blocked and again in the frame after it has run
  // out: never two frames without it, and a new start every 14 frames.
  int blockedFrames = 0, starts = 0, idle = 0, longestIdle = 0;
  float last = 2.0f;
  for (int i = 0; i < 60; ++i) {
    frame();
    if (!u->IsBlocked()) continue;
    ++blockedFrames;
    const float x = hopping->GetMatrix()._41;
    starts += x < last;
    last = x;
    idle = animations.IsAnimationStarted("Hop") ? 0 : idle + 1;
    longestIdle = std::max(longestIdle, idle);
  }
  // 2.4 s of standing blocked.
  EXPECT_GT(blockedFrames, 55);
  EXPECT_EQ(starts, 5);
  EXPECT_LE(longestIdle, 1);
  EXPECT_LT(u->GetPosition().x, 0.01f);

  // The way free: the walk starts again from its beginning, and the unit
  // walks on.
  const float walked = walking->GetMatrix()._41;
  for (CUnit *other : ring) other->ForceSetPosition(other->GetPosition() * 20.0f);
  const float x = frame();
  EXPECT_FALSE(u->IsBlocked());
  EXPECT_EQ(animations.GetCurrentEntry(), animations.FindAnimation("Walk"));
  EXPECT_GT(walked, 0.2f);
  EXPECT_LT(x, 0.05f);
  float later = x;
  for (int i = 0; i < 10; ++i) later = frame();
  EXPECT_NEAR(later, x + 0.4f, 0.01f);
  EXPECT_GT(u->GetPosition().x, 0.5f);
}
