// The camera tour: least-used choices over a known random sequence, eased
// moves, glide times by speed, filing cameras by name, settings with their
// limits, excluded station groups, and the fade around animated shots.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/CameraSequencer.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/TuningControl.h"

namespace {

D3DXMATRIX Translation(const D3DXVECTOR3 &p) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, p.x, p.y, p.z);
  return m;
}

// A camera as a pack brings it, with key frames ending at endMs.
std::unique_ptr<Camera> PackCamera(const std::string &name, int endMs) {
  ScenePack::Camera message;
  message.mutable_object()->set_name(name);
  message.mutable_object()->set_animtimestart(0);
  message.mutable_object()->set_animtimeend(endMs);
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 4.0f / 3.0f, 1.0f, 1000.0f);
  for (int i = 0; i < 16; ++i) message.mutable_projectionmatrix()->add_values((&projection._11)[i]);
  return std::make_unique<Camera>(message);
}

// Stations and their dummies placed at given points.
struct Stations {
  std::vector<std::unique_ptr<Camera>> cameras;
  std::vector<std::unique_ptr<Object>> dummies;

  void Add(CameraSequencer &tour, const std::string &name, const D3DXVECTOR3 &eye,
           const D3DXVECTOR3 &target) {
    cameras.push_back(std::make_unique<Camera>(name));
    cameras.back()->SetWorldMatrix(Translation(eye));
    dummies.push_back(std::make_unique<Object>("dummy_" + name));
    dummies.back()->SetWorldMatrix(Translation(target));
    tour.CollectCameras(cameras.back().get(), dummies.back().get());
  }
};

void ExpectNear(const D3DXVECTOR3 &actual, const D3DXVECTOR3 &expected, float tolerance = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

}  // namespace

// The generator gives 41, 18467, 6334, 26500, 19169, 15724 after seed 1.
TEST(LeastUsedSelector, PicksLeastUsedOtherThanThePreviousOverAKnownSequence) {
  FrostmereSrand(1);
  LeastUsedSelector<int> three;
  for (int i = 0; i < 3; ++i) three.Add(i);
  std::vector<int> picks;
  for (int i = 0; i < 6; ++i) picks.push_back(three.Pick());
  // 41 % 3 = 2; then {0, 1}: 18467 % 2 = 1; then only 0 is least used;
  // then {1, 2}: 26500 % 2 = 0; then {0, 2}: 19169 % 2 = 1; then only 0.
  EXPECT_EQ(picks, (std::vector<int>{2, 1, 0, 1, 2, 0}));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(three.GetUseCount(i), 2);

  // Over a long run no item comes twice in a row and the counts stay even.
  FrostmereSrand(7);
  LeastUsedSelector<int> five;
  for (int i = 0; i < 5; ++i) five.Add(i);
  int previous = -1;
  for (int i = 0; i < 200; ++i) {
    const int pick = five.Pick();
    EXPECT_NE(pick, previous);
    previous = pick;
    int lowest = 1 << 30, highest = 0;
    for (size_t k = 0; k < 5; ++k) {
      lowest = std::min(lowest, five.GetUseCount(k));
      highest = std::max(highest, five.GetUseCount(k));
    }
    EXPECT_LE(highest - lowest, 1);
  }
}

TEST(LeastUsedSelector, TwoItemsAlternateOneItemRepeatsNoItemGivesTheDefault) {
  LeastUsedSelector<int> kinds;
  kinds.Add(0);
  kinds.Add(1);
  kinds.SetPrevious(0);
  std::vector<int> picks;
  for (int i = 0; i < 6; ++i) picks.push_back(kinds.Pick());
  EXPECT_EQ(picks, (std::vector<int>{1, 0, 1, 0, 1, 0}));

  LeastUsedSelector<int> one;
  one.Add(5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(one.Pick(), 5);
  EXPECT_EQ(one.GetUseCount(0), 3);

  // No item: the default item, and the random sequence is not touched.
  LeastUsedSelector<Camera *> none;
  FrostmereSrand(1);
  EXPECT_EQ(none.Pick(), nullptr);
  EXPECT_EQ(FrostmereRand(), 41);
}

TEST(VectorTransition, EasesFromStartToEndAgainstHandValues) {
  VectorTransition move(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0), 15.0f);
  move.SetDuration(4.0f);
  move.SetStart(D3DXVECTOR3(0, 0, 0));
  move.SetEnd(D3DXVECTOR3(10, 20, -4));
  EXPECT_TRUE(move.IsAtRest());
  move.GoToEnd();
  EXPECT_FALSE(move.IsAtRest());
  ExpectNear(move.GetCurrent(), D3DXVECTOR3(0, 0, 0));

  // (cos((1 - t/d) * -pi) + 1) / 2: 0.1464466 at a quarter, 0.5 halfway.
  move.Update(1.0f);
  ExpectNear(move.GetCurrent(), D3DXVECTOR3(1.464466f, 2.928932f, -0.5857864f));
  move.Update(1.0f);
  ExpectNear(move.GetCurrent(), D3DXVECTOR3(5, 10, -2));
  move.Update(1.0f);
  ExpectNear(move.GetCurrent(), D3DXVECTOR3(8.535534f, 17.071068f, -3.4142136f));
  // The last step lands exactly on the end, also when it overshoots.
  move.Update(5.0f);
  EXPECT_TRUE(move.GetCurrent() == D3DXVECTOR3(10, 20, -4));
  EXPECT_TRUE(move.IsAtRest());

  // Asked again to go where it already is, it does not restart.
  move.GoToEnd();
  EXPECT_TRUE(move.IsAtRest());
  EXPECT_EQ(move.GetElapsed(), 4.0f);

  // Asked to go to the end it is already heading for, it keeps its progress.
  move.SetStart(D3DXVECTOR3(0, 0, 0));
  move.GoToEnd();
  move.Update(2.0f);
  move.GoToEnd();
  EXPECT_EQ(move.GetElapsed(), 2.0f);
  ExpectNear(move.GetCurrent(), D3DXVECTOR3(5, 10, -2));
}

TEST(CameraSequencer, FilesCamerasByNameWithPlaybackSpeeds) {
  struct Case {
    const char *name;
    int endMs;
    int stations, animated, plain;
    float speed;
  };
  const Case cases[] = {
      {"Camera_d01_01", 0, 1, 0, 0, 0},
      {"Camera_t05_20_01", 10000, 0, 1, 0, 0.5f},  // stretched to 20 s
      {"Camera_t01_4_02", 8000, 0, 1, 0, 2.0f},
      {"Camera_t01_0_03", 8000, 0, 1, 0, 1.0f},  // no length: as it is
      {"Camera_t01_fly_01", 8000, 0, 1, 0, 1.0f},
      {"Camera_t02_3_01", 0, 0, 1, 0, 1.0f},  // no key frames: as it is
      {"Camera_c01", 0, 0, 0, 1, 0},
      {"Camera_", 0, 0, 0, 0, 0},
      {"Camera_x01_01", 0, 0, 0, 0, 0},
      {"MainCamera01", 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    CameraSequencer tour;
    std::unique_ptr<Camera> camera = PackCamera(c.name, c.endMs);
    Object dummy("dummy");
    tour.CollectCameras(camera.get(), &dummy);
    EXPECT_EQ(tour.GetStations().GetCount(), static_cast<size_t>(c.stations)) << c.name;
    EXPECT_EQ(tour.GetAnimatedCameras().GetCount(), static_cast<size_t>(c.animated)) << c.name;
    EXPECT_EQ(tour.GetPlainCameras().GetCount(), static_cast<size_t>(c.plain)) << c.name;
    if (c.animated) {
      EXPECT_FLOAT_EQ(tour.GetAnimatedCameras().GetItem(0).m_fSpeed, c.speed) << c.name;
    }
  }
}

TEST(CameraSequencer, SettingsTakeTheirDefaultsAndLimits) {
  {
    TuningControl tuning;
    CameraSequencer tour;
    tour.ReadSettings(tuning);
    EXPECT_EQ(tour.GetInterpolationTime(), 15.0f);
    EXPECT_EQ(tour.GetWaitMin(), 5.0f);
    EXPECT_EQ(tour.GetWaitMax(), 10.0f);
    EXPECT_EQ(tour.GetBlackTime(), 1.5f);
    EXPECT_EQ(tour.GetStaticShotsMin(), 3);
    EXPECT_EQ(tour.GetStaticShotsMax(), 3);
    EXPECT_FALSE(tour.IsTestEnabled());
    for (const char *name : {"Camera.Test.From_Group", "Camera.Test.Enable", "Camera.Test.OutpuCameraNames",
                             "Camera.StaticCamerasInRowMax", "Camera.InterpolationTime"})
      EXPECT_TRUE(tuning.HasValue(name)) << name;
    // The speed is read only in speed mode.
    EXPECT_FALSE(tuning.HasValue("Camera.InterpolationSpeed"));
  }
  {
    TuningControl tuning;
    tuning.GetValue("Camera.InterpolationSpeed", 0.5f);
    tuning.GetValue("Camera.WaitInPositionMin", 0.01f);
    tuning.GetValue("Camera.WaitInPositionMax", 0.1f);
    tuning.GetValue("Camera.StaticCamerasInRowMin", 4.7f);
    tuning.GetValue("Camera.StaticCamerasInRowMax", 2.0f);
    tuning.GetValue("Camera.Test.Enable", 0.6f);
    CameraSequencer tour;
    tour.SetSpeedMode();
    tour.ReadSettings(tuning);
    EXPECT_EQ(tour.GetInterpolationSpeed(), 1.0f);
    EXPECT_EQ(tour.GetWaitMin(), 0.1f);
    EXPECT_EQ(tour.GetWaitMax(), 0.2f);
    EXPECT_EQ(tour.GetStaticShotsMin(), 4);
    // A maximum below the minimum is raised to it.
    EXPECT_EQ(tour.GetStaticShotsMax(), 4);
    EXPECT_TRUE(tour.IsTestEnabled());
  }
}

TEST(CameraSequencer, GlideTimeFollowsTheSpeedWithOneSecondAtLeast) {
  struct Case {
    float distance, expected;
  };
  for (const Case c : {Case{3.0f, 1.0f}, Case{60.0f, 10.0f}, Case{12.0f, 2.0f}}) {
    TuningControl tuning;
    tuning.GetValue("Camera.InterpolationSpeed", 6.0f);
    CameraSequencer tour;
    Camera own("MainCamera01");
    tour.SetCamera(&own);
    tour.SetSpeedMode();
    tour.ReadSettings(tuning);
    Stations stations;
    stations.Add(tour, "Camera_d01_01", D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 10, 0));
    stations.Add(tour, "Camera_d01_02", D3DXVECTOR3(c.distance, 0, 5), D3DXVECTOR3(0, 10, 0));
    tour.Start();
    EXPECT_FLOAT_EQ(tour.GetPositionTransition().GetDuration(), c.expected) << c.distance;
    EXPECT_NE(tour.GetFromStation().m_pCamera, tour.GetToStation().m_pCamera);
    // While waiting the camera stands at the first station looking at its
    // dummy.
    const D3DXVECTOR3 from = *tour.GetFromStation().m_pCamera->GetWorldPosition();
    ExpectNear(tour.GetPositionTransition().GetCurrent(), from);
    ExpectNear(*own.GetTargetPosition(), D3DXVECTOR3(0, 10, 0));
    EXPECT_EQ(tour.GetCurrentCamera(), &own);
  }
}

TEST(CameraSequencer, ExcludedGroupsNeverFollowEachOtherWhileAnotherStationExists) {
  FrostmereSrand(3);
  CameraSequencer tour;
  Camera own("MainCamera01");
  tour.SetCamera(&own);
  tour.AddDynamicCamera(1, 4);
  Stations stations;
  stations.Add(tour, "Camera_d01_01", D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 10, 0));
  stations.Add(tour, "Camera_d04_01", D3DXVECTOR3(5, 0, 5), D3DXVECTOR3(0, 10, 0));
  stations.Add(tour, "Camera_d02_01", D3DXVECTOR3(9, 0, 5), D3DXVECTOR3(0, 10, 0));
  EXPECT_TRUE(tour.IsExcludedPair(stations.cameras[0].get(), stations.cameras[1].get()));
  EXPECT_TRUE(tour.IsExcludedPair(stations.cameras[1].get(), stations.cameras[0].get()));
  EXPECT_FALSE(tour.IsExcludedPair(stations.cameras[0].get(), stations.cameras[2].get()));

  TuningControl tuning;
  tuning.GetValue("Camera.WaitInPositionMin", 0.1f);
  tuning.GetValue("Camera.WaitInPositionMax", 0.2f);
  tuning.GetValue("Camera.InterpolationTime", 1.0f);
  tuning.GetValue("Camera.StaticCamerasInRowMin", 1000.0f);
  tuning.GetValue("Camera.StaticCamerasInRowMax", 1000.0f);
  tour.ReadSettings(tuning);
  tour.Start();
  int moves = 0;
  Camera *lastFrom = nullptr;
  for (int step = 0; step < 3000; ++step) {
    tour.Update(0.05f);
    Camera *from = tour.GetFromStation().m_pCamera;
    Camera *to = tour.GetToStation().m_pCamera;
    EXPECT_FALSE(tour.IsExcludedPair(from, to)) << from->GetName() << " -> " << to->GetName();
    if (from != lastFrom) ++moves, lastFrom = from;
  }
  EXPECT_GT(moves, 20);

  // Only excluded stations left: the next one is taken anyway.
  CameraSequencer cornered;
  cornered.SetCamera(&own);
  cornered.AddDynamicCamera(1, 4);
  Stations only;
  only.Add(cornered, "Camera_d01_01", D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 10, 0));
  only.Add(cornered, "Camera_d04_01", D3DXVECTOR3(5, 0, 5), D3DXVECTOR3(0, 10, 0));
  only.Add(cornered, "Camera_d04_02", D3DXVECTOR3(9, 0, 5), D3DXVECTOR3(0, 10, 0));
  cornered.Start();
  EXPECT_NE(cornered.GetToStation().m_pCamera, nullptr);
}

// One station pair and one animated camera; waits of exactly 2 s, fades of
// 1 s, one static shot before each animated one.
TEST(CameraSequencer, FadesToBlackExactlyAtCutsIntoAndOutOfAnimatedShots) {
  TuningControl tuning;
  tuning.GetValue("Camera.WaitInPositionMin", 2.0f);
  tuning.GetValue("Camera.WaitInPositionMax", 2.0f);
  tuning.GetValue("Camera.BlackTime", 1.0f);
  tuning.GetValue("Camera.StaticCamerasInRowMin", 1.0f);
  tuning.GetValue("Camera.StaticCamerasInRowMax", 1.0f);
  tuning.GetValue("Camera.InterpolationSpeed", 6.0f);
  CameraSequencer tour;
  Camera own("MainCamera01");
  tour.SetCamera(&own);
  tour.SetSpeedMode();
  tour.ReadSettings(tuning);
  Stations stations;
  stations.Add(tour, "Camera_d01_01", D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 10, 0));
  stations.Add(tour, "Camera_d01_02", D3DXVECTOR3(6, 0, 5), D3DXVECTOR3(0, 10, 0));
  std::unique_ptr<Camera> flying = PackCamera("Camera_t01_4_01", 8000);
  tour.CollectCameras(flying.get(), nullptr);
  std::vector<std::pair<Camera *, float>> started;
  tour.SetAnimationStarter([&](Camera *camera, float speed) { started.emplace_back(camera, speed); });
  tour.Start();

  const float dt = 0.25f;
  // First wait (2 s) and glide (1 s): static to static, never dimmed.
  for (int i = 0; i < 12; ++i) {
    tour.Update(dt);
    EXPECT_EQ(tour.GetBrightness(), 1.0f) << i;
    EXPECT_EQ(tour.GetCurrentCamera(), &own);
  }
  // Arrived with the last glide step: the next wait ends in a cut to the
  // animated camera.
  ASSERT_EQ(tour.GetNextKind(), CameraSequencer::KIND_ANIMATED);
  EXPECT_EQ(tour.GetCountdown(), 2.0f);
  EXPECT_EQ(tour.GetBrightness(), 1.0f);
  for (int i = 0; i < 6; ++i) tour.Update(dt);
  EXPECT_EQ(tour.GetCountdown(), 0.5f);
  EXPECT_NEAR(tour.GetBrightness(), 0.5f, 1e-6f);
  tour.Update(dt);
  EXPECT_NEAR(tour.GetBrightness(), 0.1464466f, 1e-6f);
  tour.Update(dt);
  EXPECT_EQ(tour.GetBrightness(), 0.0f);

  // The cut: the animated camera plays its 8 s of key frames in 4 s.
  tour.Update(dt);
  EXPECT_EQ(tour.GetCurrentCamera(), flying.get());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, flying.get());
  EXPECT_EQ(started[0].second, 2.0f);
  EXPECT_EQ(tour.GetCountdown(), 4.0f);
  EXPECT_EQ(tour.GetBrightness(), 0.0f);
  tour.Update(0.5f);
  EXPECT_NEAR(tour.GetBrightness(), 0.5f, 1e-6f);
  tour.Update(0.5f);
  EXPECT_EQ(tour.GetBrightness(), 1.0f);
  tour.Update(2.5f);
  EXPECT_NEAR(tour.GetBrightness(), 0.5f, 1e-6f);
  tour.Update(0.5f);
  EXPECT_EQ(tour.GetBrightness(), 0.0f);
  EXPECT_EQ(tour.GetCurrentCamera(), flying.get());

  // Back to a station: black at the cut, then the picture comes back.
  tour.Update(dt);
  EXPECT_EQ(tour.GetCurrentCamera(), &own);
  EXPECT_EQ(tour.GetBrightness(), 0.0f);
  tour.Update(0.5f);
  EXPECT_NEAR(tour.GetBrightness(), 0.5f, 1e-6f);
  tour.Update(0.5f);
  EXPECT_EQ(tour.GetBrightness(), 1.0f);
}

TEST(CameraSequencer, WithoutStationsOrAnimatedCamerasNoNullCameraIsShown) {
  Camera own("MainCamera01");
  {
    // No station: no tour; the main camera stays as it is.
    CameraSequencer tour;
    tour.SetCamera(&own);
    size_t before = GlobalLog.GetText().size();
    tour.Start();
    EXPECT_NE(GlobalLog.GetText().find("Camera tour: no station cameras", before), std::string::npos);
    for (int i = 0; i < 100; ++i) tour.Update(1.0f);
    EXPECT_EQ(tour.GetCurrentCamera(), &own);
    EXPECT_EQ(tour.GetBrightness(), 1.0f);
  }
  {
    // Stations but no animated camera: only static shots, never dimmed.
    TuningControl tuning;
    tuning.GetValue("Camera.WaitInPositionMin", 0.5f);
    tuning.GetValue("Camera.WaitInPositionMax", 1.0f);
    tuning.GetValue("Camera.InterpolationTime", 1.0f);
    tuning.GetValue("Camera.StaticCamerasInRowMin", 1.0f);
    tuning.GetValue("Camera.StaticCamerasInRowMax", 1.0f);
    CameraSequencer tour;
    tour.SetCamera(&own);
    tour.ReadSettings(tuning);
    Stations stations;
    stations.Add(tour, "Camera_d01_01", D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 10, 0));
    stations.Add(tour, "Camera_d01_02", D3DXVECTOR3(6, 0, 5), D3DXVECTOR3(0, 10, 0));
    tour.Start();
    for (int i = 0; i < 400; ++i) {
      tour.Update(0.1f);
      ASSERT_EQ(tour.GetCurrentCamera(), &own) << i;
      ASSERT_EQ(tour.GetBrightness(), 1.0f) << i;
      ASSERT_NE(tour.GetNextKind(), CameraSequencer::KIND_ANIMATED) << i;
    }
  }
}

TEST(CameraSequencer, TestStartShowsTheChosenPair) {
  CameraSequencer tour;
  Camera own("MainCamera01");
  tour.SetCamera(&own);
  Stations stations;
  stations.Add(tour, "Camera_d01_01", D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 10, 0));
  stations.Add(tour, "Camera_d01_02", D3DXVECTOR3(6, 0, 5), D3DXVECTOR3(0, 10, 0));
  stations.Add(tour, "Camera_d02_01", D3DXVECTOR3(9, 0, 5), D3DXVECTOR3(0, 10, 0));
  tour.SetTest(true, 2, 1, 1, 2);
  tour.StartTest();
  EXPECT_EQ(tour.GetFromStation().m_pCamera->GetName(), "Camera_d02_01");
  EXPECT_EQ(tour.GetToStation().m_pCamera->GetName(), "Camera_d01_02");
  ExpectNear(tour.GetPositionTransition().GetTo(), D3DXVECTOR3(6, 0, 5));
}
