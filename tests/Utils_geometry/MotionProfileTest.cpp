// The value mover: planned segments, play-back within the limits, reversal
// and the setters.
#include "Engine/Utils/MotionProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const int A = TMoveSegment::ACCELERATE, D = TMoveSegment::DECELERATE, C = TMoveSegment::CRUISE;

void ExpectPlan(const CValueMover &mover, const std::vector<TMoveSegment> &expected) {
  const auto &plan = mover.GetPlan();
  ASSERT_EQ(plan.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(plan[i].m_iKind, expected[i].m_iKind) << i;
    EXPECT_NEAR(plan[i].m_fDuration, expected[i].m_fDuration, 1e-5f) << i;
    EXPECT_EQ(plan[i].m_fDirection, expected[i].m_fDirection) << i;
  }
}

TEST(ValueMover, PlansFromRest) {
  struct Case {
    const char *what;
    float maxSpeed, acceleration, deceleration, target;
    std::vector<TMoveSegment> plan;
  } cases[] = {
      {"trapezoid", 2, 1, 1, 10, {{A, 2, 1}, {C, 3, 1}, {D, 2, 1}}},
      {"triangle", 2, 1, 1, 2, {{A, std::sqrt(2.0f), 1}, {D, std::sqrt(2.0f), 1}}},
      {"backwards", 2, 1, 1, -10, {{A, 2, -1}, {C, 3, -1}, {D, 2, -1}}},
      // Reaching 4 takes 16/4 = 4 units, stopping 16/2 = 8: 8 units of cruise.
      {"unequal limits", 4, 2, 1, 20, {{A, 2, 1}, {C, 2, 1}, {D, 4, 1}}},
      // Exactly the distance to reach full speed and stop: no cruise left.
      {"just full speed", 2, 1, 1, 4, {{A, 2, 1}, {D, 2, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CValueMover mover(0, c.maxSpeed, c.acceleration, c.deceleration);
    mover.MoveTo(c.target);
    EXPECT_TRUE(mover.IsMoving());
    ExpectPlan(mover, c.plan);
  }
}

TEST(ValueMover, PlaysWithinItsLimitsAndLandsOnTheTarget) {
  CValueMover mover(0, 2, 1, 1);
  mover.MoveTo(10);
  float speed = 0;
  int steps = 0;
  while (mover.IsMoving() && steps < 1000) {
    float before = mover.GetValue();
    mover.Update(0.25f);
    ++steps;
    EXPECT_LE(mover.GetSpeed(), 2.0f);
    EXPECT_LE(std::fabs(mover.GetSpeed() - speed), 0.25f + 1e-6f);
    EXPECT_NEAR(mover.GetValue() - before, mover.GetSpeed() * 0.25f, 1e-5f);
    speed = mover.GetSpeed();
  }
  EXPECT_EQ(steps, 28);
  EXPECT_TRUE(mover.IsIdle());
  EXPECT_NEAR(mover.GetValue(), 10.0f, 1e-5f);
  EXPECT_EQ(mover.GetSpeed(), 0.0f);
}

TEST(ValueMover, OneLongStepPlaysTheWholePlan) {
  CValueMover mover(0, 2, 1, 1);
  mover.MoveTo(10);
  mover.Update(100.0f);
  EXPECT_TRUE(mover.IsIdle());
  EXPECT_NEAR(mover.GetValue(), 10.0f, 1e-5f);

  // The single-step form stops after the front segment and keeps the rest.
  mover.MoveTo(0);
  float dt = 100.0f;
  mover.UpdateStep(dt);
  EXPECT_NEAR(dt, 98.0f, 1e-5f);
  EXPECT_EQ(mover.GetPlan().size(), 2u);
}

TEST(ValueMover, BrakesBeforeTurningBack) {
  CValueMover mover(0, 2, 1, 1);
  mover.MoveTo(10);
  mover.Update(2.0f);
  ASSERT_EQ(mover.GetSpeed(), 2.0f);
  const float value = mover.GetValue();
  // The target lies 1 behind: stop 2 ahead, then come back 3 from rest.
  mover.MoveTo(value - 1);
  ExpectPlan(mover, {{D, 2, 1}, {A, std::sqrt(3.0f), -1}, {D, std::sqrt(3.0f), -1}});

  // A target ahead but nearer than the stopping distance overshoots too.
  CValueMover near(0, 2, 1, 1);
  near.MoveTo(10);
  near.Update(2.0f);
  near.MoveTo(near.GetValue() + 1);
  ExpectPlan(near, {{D, 2, 1}, {A, 1, -1}, {D, 1, -1}});

  // A target ahead beyond the stopping distance is approached at once.
  CValueMover ahead(0, 2, 1, 1);
  ahead.MoveTo(10);
  ahead.Update(2.0f);
  ahead.MoveTo(ahead.GetValue() + 4);
  // Already at full speed: no time accelerating, 2 units of cruise.
  ExpectPlan(ahead, {{A, 0, 1}, {C, 1, 1}, {D, 2, 1}});
}

// A target far behind a moving value: the mover still runs on until it has
// braked to rest, and only then turns; played in small steps the value goes
// on past where it was, turns once at rest and ends on the target.
TEST(ValueMover, BrakesToRestBeforeHeadingForATargetFarBehind) {
  CValueMover mover(0, 2, 1, 1);
  mover.MoveTo(10);
  for (int i = 0; i < 8; ++i) mover.Update(0.25f);
  ASSERT_EQ(mover.GetSpeed(), 2.0f);
  const float from = mover.GetValue(), target = from - 6;
  mover.MoveTo(target);
  // Stop 2 ahead, then 8 back from rest: 4 to reach full speed and stop, 4
  // at full speed.
  ExpectPlan(mover, {{D, 2, 1}, {A, 2, -1}, {C, 2, -1}, {D, 2, -1}});
  float speed = mover.GetSpeed(), highest = from;
  int turns = 0, steps = 0;
  float previous = mover.GetValue(), heading = 1;
  while (mover.IsMoving() && steps < 1000) {
    mover.Update(0.25f);
    ++steps;
    const float moved = mover.GetValue() - previous;
    EXPECT_LE(std::fabs(mover.GetSpeed() - speed), 0.25f + 1e-6f) << "step " << steps;
    if (moved != 0 && (moved > 0) != (heading > 0)) {
      ++turns;
      heading = -heading;
      EXPECT_LE(speed, 0.25f + 1e-6f) << "turned at speed " << speed;
    }
    highest = std::max(highest, mover.GetValue());
    previous = mover.GetValue();
    speed = mover.GetSpeed();
  }
  EXPECT_EQ(turns, 1);
  // Each step moves at the speed of its end: braking in steps of 0.25 s
  // covers 1.75 of the 2, and the way back makes up none of it.
  EXPECT_NEAR(highest, from + 1.75f, 1e-4f);
  EXPECT_NEAR(mover.GetValue(), target - 0.25f, 1e-4f);
  EXPECT_EQ(mover.GetSpeed(), 0.0f);
}

TEST(ValueMover, TheSameTargetAgainChangesNothing) {
  CValueMover a(0, 2, 1, 1), b(0, 2, 1, 1);
  a.MoveTo(10);
  b.MoveTo(10);
  for (int i = 0; i < 12; ++i) {
    a.Update(0.3f);
    b.Update(0.3f);
    a.MoveTo(10);
  }
  EXPECT_EQ(a.GetValue(), b.GetValue());
  EXPECT_EQ(a.GetPlan().size(), b.GetPlan().size());
}

TEST(ValueMover, Setters) {
  CValueMover mover(0, 2, 1, 1);
  mover.MoveTo(10);
  mover.Update(1.0f);
  // Not positive: ignored, the move goes on.
  mover.SetAcceleration(0);
  mover.SetDeceleration(-1);
  EXPECT_TRUE(mover.IsMoving());
  EXPECT_EQ(mover.GetTarget(), 10.0f);
  // A new limit ends the move where the value is.
  mover.SetAcceleration(3);
  EXPECT_TRUE(mover.IsIdle());
  EXPECT_EQ(mover.GetTarget(), mover.GetValue());

  mover.MoveTo(20);
  mover.SetMaxSpeed(5);
  EXPECT_TRUE(mover.IsIdle());
  EXPECT_EQ(mover.GetTarget(), mover.GetValue());

  mover.MoveTo(30);
  mover.Reset(-4);
  EXPECT_TRUE(mover.IsIdle());
  EXPECT_EQ(mover.GetValue(), -4.0f);
  EXPECT_EQ(mover.GetTarget(), -4.0f);

  // Frame times that are not positive play nothing.
  mover.MoveTo(0);
  mover.Update(-1.0f);
  mover.Update(0.0f);
  EXPECT_EQ(mover.GetValue(), -4.0f);
}

TEST(ValueMover, LimitsThatAreNotPositiveCountAsOne) {
  CValueMover mover(0, 2, 0, -3);
  mover.MoveTo(10);
  ExpectPlan(mover, {{A, 2, 1}, {C, 3, 1}, {D, 2, 1}});
  CValueMover idle;
  EXPECT_TRUE(idle.IsIdle());
  EXPECT_EQ(idle.GetValue(), 0.0f);
}

}  // namespace
