// The water module's forwards to its renderer that need no device: the
// specular level reaches the renderer's value, and the pond timer is the
// renderer's own clock, running on the global one.
#include <gtest/gtest.h>

#include "Engine/SceneEffects/ShallowWater.h"
#include "Engine/Utils/Timer.h"

namespace {

TEST(ShallowWater, SpecularLevelAndPondTimerAreTheRenderers) {
  ShallowWater water;
  water.SetSpecularLevel(0.35f);
  ASSERT_NE(water.GetPond().GetStoredVector("SpecularLevel"), nullptr);
  EXPECT_FLOAT_EQ(water.GetPond().GetStoredVector("SpecularLevel")->x, 0.35f);

  CLocalTimer &timer = water.GetPondTimer();
  EXPECT_EQ(&timer, &water.GetPond().GetTimer());
  CTimer *global = GetGlobalRealTimer();
  const float elapsed = static_cast<float>(global->GetElapsedTime());
  timer.SetSpeed(2.0f);
  global->SetElapsedTime(0.25f);
  EXPECT_DOUBLE_EQ(water.GetPond().GetTimer().GetElapsedTime(), 0.5);
  global->SetElapsedTime(elapsed);
}

}  // namespace
