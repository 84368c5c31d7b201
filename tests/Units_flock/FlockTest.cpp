// The bat flock on a scene without a device: the five rules over long
// fixed-step runs (separation, obstacles, cohesion) and alone (alignment),
// banking, the smoothed update's split of a long frame, creation from the
// tuning keys, the wing beats, and the cylinder obstacle's geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/BoidArea.h"
#include "Engine/Units/Obstacle.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Utils/TuningControl.h"
#include "GrassTestSupport.h"
#include "LogMark.h"

namespace {

// A geometry object with a given local box, placed by its matrix.
class BoxObject : public GeomObject {
 public:
  // The local box is set directly and only the matrix carries the position, so the obstacle code
  // reads its size from lo and hi: the column below, from (-10, -10, 0) to (10, 10, 30), gives
  // radius 10 and height 30.
  BoxObject(const std::string &name, const D3DXVECTOR3 &lo, const D3DXVECTOR3 &hi, const D3DXVECTOR3 &at)
      : GeomObject(name) {
    m_vLocalBoxMin = lo;
    m_vLocalBoxMax = hi;
    MoveTo(at);
  }
  // The local and the world matrix get the same translation, so code reading either one sees the
  // move at once, with no scene pass between; the cylinder test at the end depends on this when it
  // moves its column to x = 100.
  void MoveTo(const D3DXVECTOR3 &at) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, at.x, at.y, at.z);
    SetMatrix(m);
    SetWorldMatrix(m);
  }
};

// Each queued debug line takes two indices, so half the index count is the number of lines; the
// debug tests compare the count before and after a draw.
size_t QueuedLines() {
  return static_cast<size_t>(CDebugInfo::GetInstance()->GetLines().GetIndexCount() / 2);
}

float Distance(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

// A flock of `count` bats (objects "Bat01" ...) in a scene of its own.
class FlockTest : public ::testing::Test {
 protected:
  // A fixed seed makes the bats' random start positions, directions and noise times the same on
  // every run; the noise test replays this seed to predict each bat's draws.
  void SetUp() override { FrostmereSrand(7); }

  // Assigning m_pArea destroys any flock made earlier in the same test, which is how the tests
  // build a second flock. Each object goes into the scene before AddBoid is given its name; names
  // run Bat01, Bat02 and so on.
  BoidArea &MakeFlock(int count, const D3DXVECTOR3 &center, const D3DXVECTOR3 &size) {
    m_pArea = std::make_unique<BoidArea>(&m_Scene);
    m_pArea->SetAreaPosition(center);
    m_pArea->SetAreaDimension(size);
    for (int i = 1; i <= count; ++i) {
      const std::string name = FormatString("Bat%02i", i);
      auto *object = new GeomObject(name);
      m_Scene.AddObject(object);
      Boid *boid = m_pArea->AddBoid(name, name);
      EXPECT_NE(boid, nullptr);
    }
    return *m_pArea;
  }
  // The alignment radius is tied to 1.5 times the separation radius; tests that need their own
  // alignment radius set it again after this call.
  void SetAll(float speed, float cohesion, float separation, float radius, float area, float alignment) {
    m_pArea->SetSpeed(speed);
    m_pArea->SetCenterOfMassFactor(cohesion);
    m_pArea->SetCollisionFactor(separation);
    m_pArea->SetCollisionCheckRadius(radius);
    m_pArea->SetAreaDimensionsFactor(area);
    m_pArea->SetFlockDirectionFactor(alignment);
    m_pArea->SetFlockDirectionCheckRadius(radius * 1.5f);
  }

  Scene m_Scene;
  std::unique_ptr<BoidArea> m_pArea;
};

TEST_F(FlockTest, SeparationKeepsEveryPairApartOverALongRun) {
  BoidArea &area = MakeFlock(12, {0, 0, 50}, {120, 120, 40});
  // Separation factor 8 within radius 10, against cohesion 0.5 pulling the bats together.
  SetAll(15.0f, 0.5f, 8.0f, 10.0f, 1.0f, 0.3f);
  // Start well apart, then pull them together with cohesion.
  for (size_t i = 0; i < area.GetBoidCount(); ++i)
    area.GetBoid(i)->SetPosition(D3DXVECTOR3(-45.0f + 8.0f * i, 10.0f * std::sin(i * 1.7f), 50));
  // The closest distance over every pair and every one of the 3000 steps of 0.04, which is 120
  // simulated seconds.
  float closest = 1e9f;
  for (int step = 0; step < 3000; ++step) {
    area.Pass(0.04f);
    for (size_t i = 0; i < area.GetBoidCount(); ++i)
      for (size_t j = i + 1; j < area.GetBoidCount(); ++j)
        closest = std::min(closest, Distance(area.GetBoid(i)->GetPosition(), area.GetBoid(j)->GetPosition()));
  }
  EXPECT_GT(closest, 1.0f);
  // Without the rule the same flock does come close.
  FrostmereSrand(7);
  BoidArea &loose = MakeFlock(12, {0, 0, 50}, {120, 120, 40});
  SetAll(15.0f, 0.5f, 0.0f, 10.0f, 1.0f, 0.3f);
  for (size_t i = 0; i < loose.GetBoidCount(); ++i)
    loose.GetBoid(i)->SetPosition(D3DXVECTOR3(-45.0f + 8.0f * i, 10.0f * std::sin(i * 1.7f), 50));
  float looseClosest = 1e9f;
  for (int step = 0; step < 3000; ++step) {
    loose.Pass(0.04f);
    for (size_t i = 0; i < loose.GetBoidCount(); ++i)
      for (size_t j = i + 1; j < loose.GetBoidCount(); ++j)
        looseClosest = std::min(looseClosest,
                                Distance(loose.GetBoid(i)->GetPosition(), loose.GetBoid(j)->GetPosition()));
  }
  // A relative check: the run without separation must come closer than the run with it, whatever
  // the exact numbers are.
  EXPECT_LT(looseClosest, closest);
}

TEST_F(FlockTest, CohesionAndTheBoxKeepTheFlockWithinABoundedRadius) {
  BoidArea &area = MakeFlock(15, {10, -20, 60}, {100, 100, 30});
  SetAll(20.0f, 1.0f, 1.0f, 8.0f, 2.0f, 0.5f);
  // widest is measured from the flock's own centre, farthestFromBox from the area centre (10, -20,
  // 60). The box's half-extents 50, 50 and 15 put its corners about 72.3 from the centre, so the
  // 150 bound allows roughly twice that.
  float widest = 0.0f, farthestFromBox = 0.0f;
  for (int step = 0; step < 5000; ++step) {
    area.Pass(0.04f);
    for (size_t i = 0; i < area.GetBoidCount(); ++i) {
      widest = std::max(widest, Distance(area.GetBoid(i)->GetPosition(), area.GetFlockCenter()));
      farthestFromBox =
          std::max(farthestFromBox, Distance(area.GetBoid(i)->GetPosition(), area.GetAreaPosition()));
    }
  }
  EXPECT_LT(widest, 120.0f);
  EXPECT_LT(farthestFromBox, 150.0f);
}

TEST_F(FlockTest, NoBoidEntersACylinderObstacle) {
  BoidArea &area = MakeFlock(10, {0, 0, 30}, {80, 80, 20});
  SetAll(12.0f, 0.6f, 2.0f, 8.0f, 1.0f, 0.4f);
  m_pArea->SetObstacleCheckDistance(12.0f);
  m_pArea->SetObstacleCorrectionFactor(6.0f);
  // A 12 × 12 × 60 box at the origin, so the cylinder has radius 6 and reaches above the bats'
  // flight height of 30.
  auto *pillar = new BoxObject("Pillar01", {-6, -6, 0}, {6, 6, 60}, {0, 0, 0});
  m_Scene.AddObject(pillar);
  area.AddCylinderObstacle("Pillar01");
  ASSERT_EQ(area.GetObstacleCount(), 1u);
  IObstacle *obstacle = area.GetObstacle(0);
  for (size_t i = 0; i < area.GetBoidCount(); ++i)
    area.GetBoid(i)->SetPosition(D3DXVECTOR3(30.0f + i, (i % 2 ? 25.0f : -25.0f), 30));
  float nearest = 1e9f;
  for (int step = 0; step < 4000; ++step) {
    area.Pass(0.04f);
    for (size_t i = 0; i < area.GetBoidCount(); ++i) {
      EXPECT_FALSE(obstacle->Contains(area.GetBoid(i)->GetPosition())) << "step " << step << " bat " << i;
      // GetDistance is measured from the cylinder's side and is negative inside, as the geometry
      // test at the end shows.
      nearest = std::min(nearest, obstacle->GetDistance(area.GetBoid(i)->GetPosition()));
    }
    // Stops at the first step with a failure so one breach does not flood the output with
    // thousands of messages.
    if (HasFailure()) break;
  }
  // They did fly close by.
  EXPECT_LT(nearest, 12.0f);
  LogMark mark;
  // An unknown name adds nothing and logs exactly one error, so the count stays at 1.
  area.AddCylinderObstacle("NoSuchPillar");
  EXPECT_EQ(area.GetObstacleCount(), 1u);
  EXPECT_EQ(
      mark.Count("Error trying to add null as cylinder obstacle. No object with name \"NoSuchPillar\"\n"),
      1u);
}

TEST_F(FlockTest, BankingFollowsTheTurnDirection) {
  BoidArea &area = MakeFlock(1, {0, 0, 0}, {1000, 1000, 1000});
  Boid *bat = area.GetBoid(0);
  // The 0.5236 bound checked below is 30 degrees in radians, the figure given here as the second
  // argument.
  bat->SetRoll(1.0f, 30.0f);
  struct Case {
    float turn;  // radians per step about +z, counter-clockwise seen from above when positive
    float sign;  // of the roll
  } cases[] = {{0.05f, -1.0f}, {-0.05f, 1.0f}, {0.0f, 0.0f}};
  for (const Case &c : cases) {
    // Each case starts from a heading along +y so earlier cases leave no turn behind.
    bat->SetDirection(D3DXVECTOR3(0, 1, 0));
    bat->UpdateOrientation();
    // Only for the straight case: 300 updates without turning let the roll left over from the
    // previous turning case settle before it is measured.
    for (int i = 0; i < 300 && c.sign == 0.0f; ++i) bat->UpdateOrientation();
    float heading = 0.0f;
    for (int i = 0; i < 300; ++i) {
      heading += c.turn;
      // The heading (-sin h, cos h, 0) is +y at h = 0; a growing h turns it towards -x, which is a
      // left turn for a bat flying along +y.
      bat->SetDirection(D3DXVECTOR3(-std::sin(heading), std::cos(heading), 0));
      bat->UpdateOrientation();
    }
    if (c.sign == 0.0f) {
      EXPECT_NEAR(bat->GetRoll(), 0.0f, 1e-3f);
      continue;
    }
    EXPECT_GT(bat->GetRoll() * c.sign, 0.03f) << c.turn;
    EXPECT_LE(std::fabs(bat->GetRoll()), 0.5236f) << c.turn;
    // The bank tilts the model's side (+x, right wing) axis: the wing on the
    // inside of the turn goes down, so a left turn raises the right wing.
    const D3DXMATRIX &m = bat->GetSceneObject()->GetMatrix();
    // In a D3DX matrix the first row is the model's x axis, so _13 is how far the right wing
    // points up or down; a left turn (sign -1) needs _13 above 0, the right wing raised.
    EXPECT_LT(m._13 * c.sign, 0.0f) << c.turn;
  }
  // No strength, no bank.
  bat->SetRoll(0.0f, 30.0f);
  for (int i = 0; i < 300; ++i) {
    bat->SetDirection(D3DXVECTOR3(-std::sin(0.05f * i), std::cos(0.05f * i), 0));
    bat->UpdateOrientation();
  }
  EXPECT_NEAR(bat->GetRoll(), 0.0f, 1e-3f);
}

TEST_F(FlockTest, NeighboursPushInverselyToTheirDistanceAndOneOnTopIsLeftOut) {
  BoidArea &area = MakeFlock(4, {0, 0, 0}, {1000, 1000, 1000});
  // Only separation is on, with radius 100 so every other bat is in reach; speed 0 keeps the bats
  // in place.
  SetAll(0.0f, 0.0f, 1.0f, 100.0f, 0.0f, 0.0f);
  area.GetBoid(0)->SetPosition({0, 0, 0});
  // Each neighbour adds its offset divided by its squared distance: (10, 0, 0) / 100 and (0, 20,
  // 0) / 400 give (0.1, 0.05, 0).
  area.GetBoid(1)->SetPosition({10, 0, 0});
  area.GetBoid(2)->SetPosition({0, 20, 0});
  area.GetBoid(3)->SetPosition({0, 0, 0});  // on top of the first
  area.GetBoid(0)->SetDirection({0, 0, 1});
  area.GetBoid(0)->AvoidNeighbours(1.0f);
  // s = (0.1, 0.05, 0): the push is -normalise(s), added to (0, 0, 1).
  D3DXVECTOR3 expected = D3DXVECTOR3(0, 0, 1) - D3DXVECTOR3(0.894427f, 0.447214f, 0);
  D3DXVec3Normalize(&expected, &expected);
  const D3DXVECTOR3 d = area.GetBoid(0)->GetDirection();
  // The bat at distance zero has to be skipped; dividing by its distance would make the direction
  // infinite or NaN, which this check catches.
  EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z));
  EXPECT_NEAR(d.x, expected.x, 1e-4f);
  EXPECT_NEAR(d.y, expected.y, 1e-4f);
  EXPECT_NEAR(d.z, expected.z, 1e-4f);
}

// Each bat turns towards the mean heading of the others within the check
// radius (the radius itself included), in proportion to the step; a bat
// with nobody in reach keeps its heading. Left to this rule alone, bats that
// stand together come to fly one way.
TEST_F(FlockTest, BatsTurnTowardsTheHeadingOfTheirNeighbours) {
  BoidArea &area = MakeFlock(4, {0, 0, 0}, {1000, 1000, 1000});
  // Only alignment is on, with factor 1; speed and every other rule are 0.
  SetAll(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f);
  m_pArea->SetFlockDirectionCheckRadius(20.0f);
  // The second bat is 10 away and the third exactly 20, at the radius, so both count; the fourth,
  // 21 up, does not.
  const D3DXVECTOR3 places[] = {{0, 0, 0}, {10, 0, 0}, {0, 20, 0}, {0, 0, 21}};
  const D3DXVECTOR3 headings[] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
  struct Case {
    float step;
    // Step 1: (0, 0, 1) + (0.707, 0.707, 0) has length 1.414, giving (0.5, 0.5, 0.707). Step 0.5:
    // (0.354, 0.354, 1) has length 1.118, giving (0.316, 0.316, 0.894).
    D3DXVECTOR3 expected;  // of the first bat: (0, 0, 1) + step x (1, 1, 0) / sqrt 2, normalised
  } cases[] = {{1.0f, D3DXVECTOR3(0.5f, 0.5f, 0.7071068f)},
               {0.5f, D3DXVECTOR3(0.3162278f, 0.3162278f, 0.8944272f)}};
  for (const Case &c : cases) {
    // Positions and headings are reset for each case because AlignWithFlock has changed the first
    // bat's heading.
    for (size_t i = 0; i < 4; ++i) {
      area.GetBoid(i)->SetPosition(places[i]);
      area.GetBoid(i)->SetDirection(headings[i]);
    }
    area.GetBoid(0)->AlignWithFlock(c.step);
    const D3DXVECTOR3 d = area.GetBoid(0)->GetDirection();
    EXPECT_NEAR(d.x, c.expected.x, 1e-4f) << c.step;
    EXPECT_NEAR(d.y, c.expected.y, 1e-4f) << c.step;
    EXPECT_NEAR(d.z, c.expected.z, 1e-4f) << c.step;
  }
  // The fourth bat has nobody within 20.
  area.GetBoid(3)->AlignWithFlock(1.0f);
  // The fourth bat is 21, about 23.3 and about 29 from the others, all beyond 20, so its heading
  // is compared exactly.
  EXPECT_EQ(area.GetBoid(3)->GetDirection(), D3DXVECTOR3(-1, 0, 0));

  FrostmereSrand(11);
  BoidArea &still = MakeFlock(6, {0, 0, 0}, {1000, 1000, 1000});
  SetAll(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f);
  m_pArea->SetFlockDirectionCheckRadius(20.0f);
  for (size_t i = 0; i < still.GetBoidCount(); ++i)
    still.GetBoid(i)->SetPosition(D3DXVECTOR3(3.0f * i, 0, 0));
  // The smallest dot product of two bats' headings; values near 1 mean all fly the same way.
  auto leastAgreement = [&] {
    float least = 1.0f;
    for (size_t i = 0; i < still.GetBoidCount(); ++i)
      for (size_t j = i + 1; j < still.GetBoidCount(); ++j) {
        const D3DXVECTOR3 a = still.GetBoid(i)->GetDirection(), b = still.GetBoid(j)->GetDirection();
        least = std::min(least, D3DXVec3Dot(&a, &b));
      }
    return least;
  };
  ASSERT_LT(leastAgreement(), 0.5f) << "the bats start out flying different ways";
  // 200 steps of 0.04, eight simulated seconds, with alignment as the only rule.
  for (int step = 0; step < 200; ++step) still.Pass(0.04f);
  EXPECT_GT(leastAgreement(), 0.99f);
}

TEST_F(FlockTest, ATimedPassMovesNothingAndAFaceCountsAsOutside) {
  BoidArea &area = MakeFlock(3, {0, 0, 0}, {10, 10, 10});
  SetAll(50.0f, 1.0f, 1.0f, 5.0f, 1.0f, 1.0f);
  std::vector<D3DXVECTOR3> before;
  for (size_t i = 0; i < area.GetBoidCount(); ++i) before.push_back(area.GetBoid(i)->GetPosition());
  // A pass with a zero time step must leave every position exactly as it was.
  area.Pass(0.0f);
  for (size_t i = 0; i < area.GetBoidCount(); ++i) EXPECT_EQ(area.GetBoid(i)->GetPosition(), before[i]);
  // The box is 10 wide around the origin, so its faces are at ±5: a point on a face is outside,
  // while 4.99 is inside.
  EXPECT_FALSE(area.IsInsideArea({5, 0, 0}));
  EXPECT_FALSE(area.IsInsideArea({0, -5, 0}));
  EXPECT_TRUE(area.IsInsideArea({4.99f, 4.99f, -4.99f}));
  for (int i = 0; i < 100; ++i) {
    const D3DXVECTOR3 p = area.RandomPointInArea();
    EXPECT_TRUE(std::fabs(p.x) <= 5 && std::fabs(p.y) <= 5 && std::fabs(p.z) <= 5);
  }
}

// With the noise on, each bat is drawn at its position plus the Perlin noise
// of its own time scaled per axis; the position itself stays.
TEST_F(FlockTest, EnabledNoiseOffsetsEveryBatsDrawnPosition) {
  BoidArea &area = MakeFlock(2, {0, 0, 0}, {100, 100, 100});
  // Each bat's noise time is the seventh value it draws (after its position
  // and direction); its placement in the box takes three more.
  FrostmereSrand(7);
  // The ranges must match those used when the flock was made, since the noise time comes from the
  // range 0 to 1000.
  std::vector<float> times;
  for (size_t i = 0; i < area.GetBoidCount(); ++i) {
    for (int k = 0; k < 6; ++k) RandomFloat(-1.0f, 1.0f);
    times.push_back(RandomFloat(0.0f, 1000.0f));
    for (int k = 0; k < 3; ++k) RandomFloat(-50.0f, 50.0f);
  }
  const D3DXVECTOR3 scale(2.0f, 3.0f, 0.5f), frequency(0.5f, 1.0f, 2.0f);
  area.SetNoiseScale(scale);
  area.SetNoiseFrequency(frequency);
  auto drawnAt = [](Boid *bat) {
    const D3DXMATRIX &m = bat->GetSceneObject()->GetMatrix();
    // The fourth row of a D3DX matrix is the translation, which is where the bat is drawn.
    return D3DXVECTOR3(m._41, m._42, m._43);
  };
  // With the noise off, the drawn place equals the simulated position.
  area.Pass(0.0f);
  for (size_t i = 0; i < area.GetBoidCount(); ++i)
    EXPECT_EQ(drawnAt(area.GetBoid(i)), area.GetBoid(i)->GetPosition()) << i;

  area.EnableNoise();
  area.Pass(0.0f);
  for (size_t i = 0; i < area.GetBoidCount(); ++i) {
    Boid *bat = area.GetBoid(i);
    // Each axis samples the noise at its own time times its frequency, the same value for all
    // three noise inputs.
    const float ux = times[i] * frequency.x, uy = times[i] * frequency.y, uz = times[i] * frequency.z;
    const D3DXVECTOR3 noise(PerlinNoise(ux, ux, ux) * scale.x, PerlinNoise(uy, uy, uy) * scale.y,
                            PerlinNoise(uz, uz, uz) * scale.z);
    // A zero noise would make the comparison below pass without testing anything.
    EXPECT_GT(D3DXVec3Length(&noise), 0.0f) << i;
    const D3DXVECTOR3 drawn = drawnAt(bat), expected = bat->GetPosition() + noise;
    EXPECT_FLOAT_EQ(drawn.x, expected.x) << i;
    EXPECT_FLOAT_EQ(drawn.y, expected.y) << i;
    EXPECT_FLOAT_EQ(drawn.z, expected.z) << i;
  }
}

TEST_F(FlockTest, SmoothedUpdateSplitsALongFrame) {
  struct Case {
    bool smoothed;
    int maxUpdates;
    std::vector<float> steps;
  } cases[] = {
      {true, 10, {0.1f, 0.1f, 0.1f, 0.05f}},
      {true, 2, {0.175f, 0.175f}},
      {false, 10, {0.35f}},
  };
  for (const Case &c : cases) {
    // No bats are needed, since only the steps taken are checked.
    BoidArea &area = MakeFlock(0, {0, 0, 0}, {10, 10, 10});
    area.SetUsageSmoothedUpdate(c.smoothed);
    area.SetMaxUpdateDelta(0.1f);
    area.SetMaxUpdates(c.maxUpdates);
    area.SkipMeasure();
    GetGlobalRealTimer()->SetElapsedTime(0.35f);
    area.Update();
    const std::vector<float> &steps = area.GetLastSteps();
    ASSERT_EQ(steps.size(), c.steps.size()) << c.maxUpdates;
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_NEAR(steps[i], c.steps[i], 1e-5f);
  }
  // The global timer is reset so later tests do not see the 0.35 elapsed time.
  GetGlobalRealTimer()->SetElapsedTime(0.0f);
  BoidArea &area = MakeFlock(0, {0, 0, 0}, {10, 10, 10});
  area.SetMaxUpdates(0);
  // A maximum of 0 updates is raised to 1.
  EXPECT_EQ(area.GetMaxUpdates(), 1);
}

// The template and the tuning store of a scene application.
class FlockSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrostmereSrand(3);
    auto *bat = new GeomObject("Bird01");
    m_Scene.AddObject(bat);
    // The template object is in the scene's index and under its root, as a loaded scene would have
    // it.
    m_Scene.GetRoot()->AddChild(bat);
  }
  Scene m_Scene;
  TuningControl m_Tuning;
};

TEST_F(FlockSettingsTest, CountsFollowTheQualityLevel) {
  struct Case {
    int quality;
    float count3;
    size_t bats;
  } cases[] = {{0, 9, 3}, {2, 9.7f, 9}, {2, -2, 0}, {4, 9, 15}, {5, 9, 0}, {-1, 9, 0}};
  for (const Case &c : cases) {
    // Each case has its own tuning store and scene, so neither keys nor clones carry over between
    // cases.
    TuningControl tuning;
    tuning.GetValue("Boids.NumBoids_3", c.count3);
    Scene scene;
    auto *bat = new GeomObject("Bird01");
    scene.AddObject(bat);
    BoidArea area(&scene, &tuning, c.quality, "Bird01", "");
    EXPECT_EQ(area.GetBoidCount(), c.bats) << c.quality << " " << c.count3;
  }
}

TEST_F(FlockSettingsTest, ClonesTakeTheFirstFreeNumbersAndTheTemplateHides) {
  // With _clone01 already in the scene, the two clones take the next free numbers, 02 and 03.
  auto *taken = new GeomObject("Bird01_clone01");
  m_Scene.AddObject(taken);
  m_Tuning.GetValue("Boids.NumBoids_1", 2.0f);
  BoidArea area(&m_Scene, &m_Tuning, 0, "Bird01", "");
  ASSERT_EQ(area.GetBoidCount(), 2u);
  EXPECT_EQ(area.GetBoid(0)->GetGeomObject()->GetName(), "Bird01_clone02");
  EXPECT_EQ(area.GetBoid(1)->GetGeomObject()->GetName(), "Bird01_clone03");
  EXPECT_EQ(m_Scene.GetGeomObject("Bird01_clone03"), area.GetBoid(1)->GetGeomObject());
  EXPECT_TRUE(area.GetBoid(0)->GetGeomObject()->IsVisible());
  EXPECT_FALSE(m_Scene.GetGeomObject("Bird01")->IsVisible());
  LogMark mark;
  BoidArea none(&m_Scene, &m_Tuning, 0, "Bat99", "");
  EXPECT_EQ(none.GetBoidCount(), 0u);
  EXPECT_EQ(mark.Count("Error while generating boids. no bat instance with name 'Bat99'.\n"), 1u);
}

TEST_F(FlockSettingsTest, WithoutBoidsKeysTheBatsFlyAtTheirOwnDefaults) {
  BoidArea area(&m_Scene, &m_Tuning, 1, "Bird01", "");
  ASSERT_EQ(area.GetBoidCount(), 6u);
  Boid *bat = area.GetBoid(0);
  // The defaults with no keys: quality 1 gives 6 bats and speed 100. Since 100 × 0.1 = 10, moving
  // more than 5 in one pass shows the speed takes effect.
  EXPECT_EQ(bat->GetSpeed(), 100.0f);
  EXPECT_EQ(bat->GetScale(), 1.0f);
  EXPECT_EQ(bat->GetCenterOfMassFactor(), 1.0f);
  EXPECT_EQ(area.GetMaxUpdates(), 10);
  EXPECT_EQ(area.GetAreaDimension(), D3DXVECTOR3(300, 300, 200));
  EXPECT_EQ(area.GetWingSpeedLow(), 4.0f);
  EXPECT_EQ(area.GetWingSpeedHigh(), 5.0f);
  const D3DXVECTOR3 start = bat->GetPosition();
  area.Pass(0.1f);
  EXPECT_GT(Distance(bat->GetPosition(), start), 5.0f);
}

// Every bat's wings beat from its creation on: a looping mesh animation over
// 30 frame durations at its own speed from the wing speed range; restarting
// the wings takes 18.
TEST_F(FlockSettingsTest, EveryBatsWingsBeatAtItsOwnSpeed) {
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Bat01");
  const std::vector<D3DXVECTOR3> wing = {{-1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 1, 0}};
  for (int k = 0; k < 3; ++k) {
    ScenePack::MeshFrame *frame = message.add_meshframe();
    // Three frames at times 0, 500 and 1000 make a wing loop of length 1.0 at creation.
    frame->set_time(k * 500);
    *frame->add_mesh() = GrassTest::Quads({wing}, "");
  }
  auto *bat = new GeomObject(message, &m_Scene);
  m_Scene.AddObject(bat);
  m_Scene.GetRoot()->AddChild(bat);
  // Quality 1 reads NumBoids_2, so 6 bats, each with a wing speed drawn from 2 to 3.
  m_Tuning.GetValue("Boids.NumBoids_2", 6.0f);
  m_Tuning.GetValue("Boids.WingWaveSpeed.Min", 2.0f);
  m_Tuning.GetValue("Boids.WingWaveSpeed.Max", 3.0f);
  // Time 0 at creation, so every bat's wings start from the beginning of the loop.
  GetGlobalRealTimer()->SetTime(0.0f);
  BoidArea area(&m_Scene, &m_Tuning, 1, "Bat01", "");
  ASSERT_EQ(area.GetBoidCount(), 6u);
  EXPECT_FALSE(bat->IsMeshAnimationActive()) << "the template stays still";
  auto wings = [&](float length) {
    std::vector<float> speeds;
    for (size_t i = 0; i < area.GetBoidCount(); ++i) {
      GeomObject *object = area.GetBoid(i)->GetGeomObject();
      ASSERT_NE(object, bat);
      ASSERT_TRUE(object->IsMeshAnimationActive()) << object->GetName();
      MeshFrameAnimation &animation = object->GetMeshAnimation();
      EXPECT_NEAR(animation.GetLength(), length, 1e-5f);
      const float speed = animation.GetSpeed();
      EXPECT_TRUE(speed >= 2.0f && speed <= 3.0f) << speed;
      speeds.push_back(speed);
    }
    std::sort(speeds.begin(), speeds.end());
    EXPECT_LT(speeds.front(), speeds.back()) << "every bat beats at the same speed";
  };
  wings(1.0f);
  // Time moves the wings: a quarter second at 2 to 3 turns is past the first
  // frame and short of the loop.
  GetGlobalRealTimer()->SetTime(0.25f);
  for (size_t i = 0; i < area.GetBoidCount(); ++i) {
    const float position = area.GetBoid(i)->GetGeomObject()->GetMeshAnimationPosition();
    // A quarter second at speed 2 to 3 gives positions between 0.5 and 0.75, inside the checked
    // range and short of the loop length 1.
    EXPECT_GT(position, 0.45f);
    EXPECT_LT(position, 0.8f);
  }
  area.StartWingAnimations();
  wings(0.6f);
  for (size_t i = 0; i < area.GetBoidCount(); ++i)
    EXPECT_NEAR(area.GetBoid(i)->GetGeomObject()->GetMeshAnimationPosition(), 0.0f, 1e-5f);
}

TEST_F(FlockSettingsTest, LinksReachEveryBatAndFollowEdits) {
  // These keys exist before the area is built, so they are read at creation and also linked for
  // later edits.
  m_Tuning.GetValue("Boids.SetToAll.Speed", 7.0f);
  m_Tuning.GetValue("Boids.WingWaveSpeed.Min", 6.0f);
  m_Tuning.GetValue("Boids.WingWaveSpeed.Max", 2.0f);
  m_Tuning.GetValue("Boids.AreaPosition.z", 40.0f);
  BoidArea area(&m_Scene, &m_Tuning, 0, "Bird01", "");
  ASSERT_EQ(area.GetBoidCount(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(area.GetBoid(i)->GetSpeed(), 7.0f);
  EXPECT_EQ(area.GetAreaPosition().z, 40.0f);
  // The link passes the range as given, without the creation clamps.
  EXPECT_EQ(area.GetWingSpeedLow(), 6.0f);
  EXPECT_EQ(area.GetWingSpeedHigh(), 2.0f);
  // GetValue returns a reference that the edit writes through; NotifyLinks then pushes the new
  // value to every bat.
  m_Tuning.GetValue("Boids.SetToAll.Scale", 1.0f) = 2.5f;
  m_Tuning.NotifyLinks("Boids.SetToAll.Scale");
  m_Tuning.GetValue("Boids.MaxUpdates", 10.0f) = -3.0f;
  m_Tuning.NotifyLinks("Boids.MaxUpdates");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(area.GetBoid(i)->GetScale(), 2.5f);
  // A maximum of -3 updates set through the link is raised to 1, as with a direct call.
  EXPECT_EQ(area.GetMaxUpdates(), 1);
}

TEST_F(FlockSettingsTest, DebugBoxQueuesItsTwelveEdges) {
  BoidArea area(&m_Scene);
  CDebugInfo::GetInstance()->Clear();
  const size_t before = QueuedLines();
  area.DrawDebug();
  // The area box is drawn as its twelve edges.
  EXPECT_EQ(QueuedLines() - before, 12u);
  auto *pillar = new BoxObject("Pillar01", {-1, -1, 0}, {1, 1, 4}, {0, 0, 0});
  m_Scene.AddObject(pillar);
  area.AddCylinderObstacle("Pillar01");
  area.DrawObstacles();
  EXPECT_EQ(QueuedLines() - before, 12u + 54u);
  // The debug queue is emptied so later tests start from nothing.
  CDebugInfo::GetInstance()->Clear();
}

TEST(CylinderObstacle, DistanceContainsAndAvoidDirection) {
  BoxObject object("Column01", {-10, -10, 0}, {10, 10, 30}, {0, 0, 0});
  CylinderObstacle cylinder(&object);
  EXPECT_EQ(cylinder.GetRadius(), 10.0f);
  EXPECT_EQ(cylinder.GetHeight(), 30.0f);
  // The distance is from the side: 20 from the axis minus radius 10. At (3, 4, 0) it is 5 - 10 =
  // -5.
  EXPECT_FLOAT_EQ(cylinder.GetDistance({20, 0, 5}), 10.0f);
  EXPECT_FALSE(cylinder.Contains({20, 0, 5}));
  // A point at height 100, far above the 30-high column, still counts as contained: Contains tests
  // only the distance from the axis.
  EXPECT_TRUE(cylinder.Contains({3, 4, 100}));
  EXPECT_FLOAT_EQ(cylinder.GetDistance({3, 4, 0}), -5.0f);
  struct Case {
    D3DXVECTOR3 heading, turn;
  } cases[] = {
      {{1, 0.2f, 0}, {-0.196116f, 0.980581f, 0}},    // axis slightly right: turn left
      {{1, -0.2f, 0}, {-0.196116f, -0.980581f, 0}},  // axis slightly left: turn right
      {{1, 0, 0}, {0, 1, 0}},                        // straight at it: left
  };
  for (const Case &c : cases) {
    // The turn is perpendicular to the normalised heading (0.981, ±0.196), on the side away from
    // the axis, and stays horizontal.
    const D3DXVECTOR3 turn = cylinder.GetAvoidDirection({-20, 0, 0}, c.heading);
    EXPECT_NEAR(turn.x, c.turn.x, 1e-4f) << c.heading.y;
    EXPECT_NEAR(turn.y, c.turn.y, 1e-4f) << c.heading.y;
    EXPECT_EQ(turn.z, 0.0f);
  }
  // From 20 away with radius 10 the cone is atan(0.5) = 0.4636 wide.
  EXPECT_TRUE(cylinder.IsOnCourse({-20, 0, 0}, {std::cos(0.46f), std::sin(0.46f), 0}));
  EXPECT_FALSE(cylinder.IsOnCourse({-20, 0, 0}, {std::cos(0.47f), std::sin(0.47f), 0}));
  // A start on the axis itself counts as on course.
  EXPECT_TRUE(cylinder.IsOnCourse({0, 0, 0}, {0, 1, 0}));
  // The cylinder follows its object; its size stays as measured.
  object.MoveTo({100, 0, 0});
  // After the move the distance is measured from the new axis, x = 100, with the same radius.
  EXPECT_FLOAT_EQ(cylinder.GetDistance({120, 0, 0}), 10.0f);
  EXPECT_EQ(cylinder.GetPosition(), D3DXVECTOR3(100, 0, 0));
  EXPECT_EQ(cylinder.GetRadius(), 10.0f);
}

TEST(CylinderObstacle, CreateNeedsAGeometryObject) {
  Scene scene;
  LogMark mark;
  // An unknown name gives no obstacle and one logged error.
  EXPECT_EQ(CylinderObstacle::Create(&scene, "Nothing"), nullptr);
  EXPECT_EQ(mark.Count("Error trying to add null as cylinder obstacle. No object with name \"Nothing\"\n"),
            1u);
}

TEST(RandomGaussian, HasMeanZeroAndUnitSpread) {
  FrostmereSrand(11);
  double sum = 0, squares = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double v = RandomGaussian();
    sum += v;
    squares += v * v;
  }
  // With 20000 samples the standard error of the mean is about 0.007, so 0.05 is about seven of
  // them; the spread test has about 0.01 standard error against a tolerance of 0.08.
  EXPECT_NEAR(sum / n, 0.0, 0.05);
  EXPECT_NEAR(squares / n, 1.0, 0.08);
}

}  // namespace
