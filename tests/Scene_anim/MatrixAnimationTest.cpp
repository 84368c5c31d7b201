// Matrix-frame animation: sampling and the step against hand-computed
// matrices, cycles with hold or reset, blended starts, events once per pass,
// and the grids a pack may not give.
#include <gtest/gtest.h>

#include <vector>

#include "AnimTestSupport.h"
#include "Engine/Scene/Object.h"
#include "LogMark.h"

using namespace AnimTest;

namespace {

// Four frames 1/30 s apart (0, 33, 66, 100 ms): the grid is 33.333 ms and the
// frames fall at 0, 33, 67 and 100 ms.
const std::vector<int> kTimes = {0, 33, 66, 100};

std::vector<D3DXMATRIX> Frames() {
  return {Translation(0, 0, 0), Translation(3, 0, 0), RotationZ(static_cast<float>(M_PI) / 2),
          Translation(9, 6, 0)};
}

class MatrixAnimation : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(0.0); }
  // Steps the object at clock time t.
  void StepAt(Object &object, double t) {
    SetClock(t);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    object.UpdateWorldMatrix(identity);
  }
};

TEST_F(MatrixAnimation, SamplingMixesNeighbouringFramesElementByElement) {
  Object object(KeyFramedObject("Door01", kTimes, Frames(), 0, 100));
  ASSERT_EQ(object.GetFrameTimes(), (TFrameTimes{0.0f, 0.033f, 0.067f, 0.1f}));
  struct Case {
    float time;
    D3DXMATRIX expected;
  } cases[] = {
      {0.0f, Translation(0, 0, 0)},
      {0.0165f, Translation(1.5f, 0, 0)},  // halfway from frame 0 to frame 1
      {0.083500f, Translation(4.5f, 3, 0)},
      {0.1f, D3DXMATRIX()},  // the range end gives identity
  };
  // Halfway between the translation (3,0,0) and the quarter turn: every
  // element is the mean, there is no decomposition into a rotation.
  D3DXMATRIX mid;
  LerpMatrix(mid, Translation(3, 0, 0), RotationZ(static_cast<float>(M_PI) / 2), 0.5f);
  EXPECT_NEAR(mid._11, 0.5f, 1e-6f);
  EXPECT_NEAR(mid._12, 0.5f, 1e-6f);
  EXPECT_NEAR(mid._21, -0.5f, 1e-6f);
  EXPECT_NEAR(mid._41, 1.5f, 1e-6f);
  EXPECT_TRUE(MatrixNear(object.SampleMatrixAnimation(0.05f), mid, 1e-5f));
  // Frame 2 halfway to frame 3, by hand.
  D3DXMATRIX late = RotationZ(static_cast<float>(M_PI) / 2);
  for (int e = 0; e < 16; ++e)
    late.m[e / 4][e % 4] = 0.5f * late.m[e / 4][e % 4] + 0.5f * Translation(9, 6, 0).m[e / 4][e % 4];
  cases[2].expected = late;
  D3DXMatrixIdentity(&cases[3].expected);
  for (const Case &c : cases)
    EXPECT_TRUE(MatrixNear(object.SampleMatrixAnimation(c.time), c.expected, 1e-5f)) << "at " << c.time;
}

TEST_F(MatrixAnimation, TheStepPlaysTheRangeAtItsSpeed) {
  Object object(KeyFramedObject("Door01", kTimes, Frames(), 0, 100));
  object.StartMatrixAnimation(0, 100, 0.0f, 0.5f, -1, false, false);
  EXPECT_TRUE(object.IsMatrixAnimationStarted(false));
  StepAt(object, 0.033);  // half speed: animation time 0.0165
  EXPECT_TRUE(MatrixNear(object.GetMatrix(), Translation(1.5f, 0, 0), 1e-4f));
  EXPECT_TRUE(MatrixNear(object.GetWorldMatrix(), Translation(1.5f, 0, 0), 1e-4f));
  // An endless run wraps: 0.233 s at half speed is 0.1165, that is 0.0165 again.
  StepAt(object, 0.233);
  EXPECT_TRUE(MatrixNear(object.GetMatrix(), Translation(1.5f, 0, 0), 1e-3f));
  EXPECT_TRUE(object.IsMatrixAnimationStarted(false));
}

TEST_F(MatrixAnimation, CyclesEndHoldingTheLastPoseOrBackAtTheStart) {
  struct Case {
    bool resetAtEnd;
    D3DXMATRIX expected;
  } cases[] = {{false, Translation(9, 6, 0)}, {true, Translation(0, 0, 0)}};
  for (const Case &c : cases) {
    SetClock(0.0);
    Object object(KeyFramedObject("Door01", kTimes, Frames(), 0, 100));
    object.StartMatrixAnimation(0, 100, 0.0f, 1.0f, 2, false, c.resetAtEnd);
    StepAt(object, 0.15);
    EXPECT_TRUE(object.IsMatrixAnimationStarted(false));
    StepAt(object, 0.25);
    EXPECT_FALSE(object.IsMatrixAnimationStarted(false)) << "reset " << c.resetAtEnd;
    EXPECT_TRUE(MatrixNear(object.GetMatrix(), c.expected, 1e-5f)) << "reset " << c.resetAtEnd;
  }
}

TEST_F(MatrixAnimation, ABlendedStartMovesFromTheCurrentPoseThenPlaysFromTheStart) {
  Object object(KeyFramedObject("Door01", kTimes, Frames(), 0, 100));
  object.SetMatrix(Translation(10, 0, 0));
  object.StartMatrixAnimationBlended(0, 100, 0.0f, 1.0f, 0.2f, -1, false, false);
  StepAt(object, 0.1);  // halfway through the blend, towards frame 1
  EXPECT_TRUE(MatrixNear(object.GetMatrix(), Translation(6.5f, 0, 0), 1e-5f));
  // Past the blend the clock is set back by its length: 0.2165 plays 0.0165.
  StepAt(object, 0.2165);
  EXPECT_TRUE(MatrixNear(object.GetMatrix(), Translation(1.5f, 0, 0), 1e-3f));

  // A blend shorter than 5 ms is a plain start.
  SetClock(0.0);
  Object quick(KeyFramedObject("Door02", kTimes, Frames(), 0, 100));
  quick.SetMatrix(Translation(10, 0, 0));
  quick.StartMatrixAnimationBlended(0, 100, 0.0f, 1.0f, 0.004f, -1, false, false);
  StepAt(quick, 0.0165);
  EXPECT_TRUE(MatrixNear(quick.GetMatrix(), Translation(1.5f, 0, 0), 1e-4f));
}

TEST_F(MatrixAnimation, EventsFireOncePerPassAcrossWrapsAndLargeSteps) {
  Object object(KeyFramedObject("Door01", kTimes, Frames(), 0, 100));
  std::vector<float> middle, start;
  object.AddAnimationEvent(0.05f, [&](int, Object *, float time) { middle.push_back(time); });
  object.AddAnimationEvent(0.0f, [&](int, Object *, float time) { start.push_back(time); });
  object.AddAnimationEvent(0.5f, [&](int, Object *, float) { FAIL() << "outside the range"; });
  object.StartMatrixAnimation(0, 100, 0.0f, 1.0f, -1, false, false);
  for (double t : {0.01, 0.03, 0.05, 0.07, 0.09}) StepAt(object, t);
  EXPECT_EQ(middle.size(), 1u);
  EXPECT_EQ(start.size(), 1u);  // the first step of the run
  StepAt(object, 0.11);         // wraps to 0.01: the start is passed again
  EXPECT_EQ(start.size(), 2u);
  EXPECT_EQ(middle.size(), 1u);
  StepAt(object, 0.19);  // one step over the event
  EXPECT_EQ(middle.size(), 2u);
  StepAt(object, 0.19);  // the clock did not move
  EXPECT_EQ(middle.size(), 2u);
  EXPECT_EQ(start.size(), 2u);
  // A large step that wraps and passes the event again fires it once.
  StepAt(object, 0.36);
  EXPECT_EQ(middle.size(), 3u);
  EXPECT_EQ(start.size(), 3u);
}

TEST_F(MatrixAnimation, ChildrenStartThroughTheirFlagAndSpeedReachesEveryDescendant) {
  Object parent(KeyFramedObject("Bone01", kTimes, Frames(), 0, 100));
  Object child(KeyFramedObject("Bone02", kTimes, Frames(), 0, 100));
  Object grandchild(KeyFramedObject("Bone03", kTimes, Frames(), 0, 100));
  Object other(KeyFramedObject("Bone04", kTimes, Frames(), 0, 100));
  parent.AddChild(&child);
  child.AddChild(&grandchild);
  parent.AddChild(&other);
  other.SetStartAnimationFromParent(false, false);
  parent.StartMatrixAnimation(0, 100, 0.0f, 1.0f, -1, true, false);
  EXPECT_TRUE(grandchild.IsMatrixAnimationStarted(false));
  EXPECT_FALSE(other.IsMatrixAnimationStarted(false));
  parent.SetAnimationSpeed(0.0f);
  EXPECT_EQ(other.GetAnimationSpeed(), 0.0f);
  EXPECT_EQ(grandchild.GetAnimationSpeed(), 0.0f);
  // Frozen, not ended.
  EXPECT_TRUE(parent.IsMatrixAnimationStarted(true));
}

TEST_F(MatrixAnimation, GridsThePackDoesNotGiveAreRefusedOrClamped) {
  // Times that do not increase, and gaps of 100 ms with a range end of 0
  // (a frame step of 0): the frames stay, no timed animation is built.
  for (const std::vector<int> &times :
       {std::vector<int>{0, 0, 50, 100}, std::vector<int>{0, 100, 200, 300}}) {
    LogMark mark;
    Object object(KeyFramedObject("Bad01", times, Frames(), 0, 0));
    EXPECT_EQ(mark.Count("without a usable time grid"), 1u) << times[1];
    EXPECT_EQ(object.GetStepTable().size(), 1u);
    object.StartMatrixAnimation(0, 100, 0.0f, 1.0f, -1, false, false);
    StepAt(object, 0.05);  // no division by zero, no read past the frames
    EXPECT_EQ(object.GetMatrixFrameCount(), 4);
  }
  // A range end far beyond the last frame: the grid index is clamped and the
  // last key frame shows.
  SetClock(0.0);
  Object longRange(KeyFramedObject("Long01", kTimes, Frames(), 0, 1000));
  EXPECT_TRUE(MatrixNear(longRange.SampleMatrixAnimation(0.5f), Translation(9, 6, 0), 1e-6f));
  longRange.StartMatrixAnimation(0, 1000, 0.0f, 1.0f, -1, false, false);
  StepAt(longRange, 0.7);
  EXPECT_TRUE(MatrixNear(longRange.GetMatrix(), Translation(9, 6, 0), 1e-6f));
}

TEST_F(MatrixAnimation, ProgressAndQueriesFollowTheRun) {
  Object object(KeyFramedObject("Door01", kTimes, Frames(), 0, 100));
  EXPECT_EQ(object.GetAnimationProgress(), 0.0f);
  EXPECT_TRUE(MatrixNear(object.GetFirstKeyFrame().m_Matrix, Translation(0, 0, 0), 0.0f));
  object.StartMatrixAnimation(0, 100, 0.0f, 1.0f, -1, false, false);
  SetClock(0.025);
  EXPECT_NEAR(object.GetAnimationProgress(), 0.25f, 1e-4f);
  EXPECT_NEAR(object.GetAnimationTimeMs(), 25.0f, 0.01f);
  // An object with one frame, or an empty range, does not start.
  Object still(KeyFramedObject("Still01", {0}, {Translation(1, 2, 3)}, 0, 0));
  still.StartMatrixAnimation(0, 100, 0.0f, 1.0f, -1, false, false);
  object.StartMatrixAnimation(50, 50, 0.0f, 1.0f, -1, false, false);
  EXPECT_FALSE(still.IsMatrixAnimationStarted(false));
  EXPECT_NEAR(object.GetAnimationProgress(), 0.25f, 1e-4f);  // the earlier run goes on
}

}  // namespace
