// The snowfall simulation without a device: emission, the wrap box about the
// camera, a flake's fades and drift, the warm-up, the caps on births, and the
// vertices of the flakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Engine/Scene/Object.h"
#include "Engine/SceneEffects/SnowfallParticleRenderer.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/TuningControl.h"

namespace {

// The module with the built-in tuning values (graphics quality 4), an
// emitter marker high above the origin and a camera.
class SnowfallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrostmereSrand(1);
    m_Emitter.SetLocalPosition(D3DXVECTOR3(0, 0, 120));
    m_Emitter.UpdateTransforms();
    MoveCamera(D3DXVECTOR3(0, 0, 10));
    SetSnowfallCamera(&m_Camera);
    SnowfallAcceleration = D3DXVECTOR3(0, 0, 0);
    m_Snow.GetEmitter().SetDirection(D3DXVECTOR3(0, 0, -1));
    m_Snow.GetEmitter().SetObject(&m_Emitter);
    m_Snow.GetParameters().m_fRateDivisor = 1.0f;
    const char *values[][2] = {
        {"Snowfall.ParticleLifeTimeFrom", "34"},
        {"Snowfall.ParticleLifeTimeTo", "36"},
        {"Snowfall.ParticleStartTransparenceTime", "3.9"},
        {"Snowfall.ParticleEndTransparenceTime", "2.2"},
        {"Snowfall.NumParticlePerSecond", "50"},
        {"Snowfall.ParticleStartSizeFrom", "0.1"},
        {"Snowfall.ParticleStartSizeTo", "0.2"},
        {"Snowfall.ParticleMoveSpeedFrom", "12.1"},
        {"Snowfall.ParticleMoveSpeedTo", "17.1"},
        {"Snowfall.ParticleNoiseMoveStrength_x", "10"},
        {"Snowfall.ParticleNoiseMoveStrength_y", "10"},
        {"Snowfall.ParticleNoiseMoveFrequency", "0.2"},
        {"Snowfall.WindowWidth", "300"},
        {"Snowfall.EmitterAreaRadius", "300"},
        {"Snowfall.Renderer.NumWidthParticles", "2"},
        {"Snowfall.Renderer.NumHeightParticles", "2"},
        {"Snowfall.Renderer.NumParticlesOnTexture", "4"},
    };
    for (auto &v : values) m_Tuning.GetValue(v[0], std::strtof(v[1], nullptr));
    m_Snow.RegisterTuning("Snowfall", &m_Tuning);
  }
  void TearDown() override { SetSnowfallCamera(nullptr); }

  void MoveCamera(const D3DXVECTOR3 &at) {
    m_Camera.SetLocalPosition(at);
    m_Camera.UpdateTransforms();
  }

  CSnowfallParticleSimpleList &List() {
    return *static_cast<CSnowfallParticleSimpleList *>(m_Snow.GetParticleList());
  }

  // Every live flake drawn inside W x W x W/2 about the camera, allowing for
  // the sideways drift of at most the noise strengths.
  ::testing::AssertionResult AllInsideBox() {
    const float w = m_Snow.GetParameters().m_fWindowWidth;
    const D3DXVECTOR3 c = *m_Camera.GetWorldPosition();
    const float drift = 10.0f * 1.01f;
    for (const TSnowfallParticle &p : List().GetParticles()) {
      if (p.dead || p.age == 0.0f) continue;
      const D3DXVECTOR3 &r = p.renderPosition;
      if (std::fabs(r.x - c.x) > w / 2 + drift || std::fabs(r.y - c.y) > w / 2 + drift || r.z < c.z - w / 4 ||
          r.z > c.z + w / 4)
        return ::testing::AssertionFailure()
               << "flake at (" << r.x << ", " << r.y << ", " << r.z << ") outside the box about (" << c.x
               << ", " << c.y << ", " << c.z << ")";
    }
    return ::testing::AssertionSuccess();
  }

  TuningControl m_Tuning;
  Object m_Emitter{"Dummy_Snow01"};
  Object m_Camera{"MainCamera01"};
  CSnowfallParticleRenderer m_Snow;
};

TEST_F(SnowfallTest, TuningValuesReachTheModule) {
  const TSnowfallParticleParams &p = m_Snow.GetParameters();
  EXPECT_EQ(50, p.m_iParticlesPerSecond);
  EXPECT_FLOAT_EQ(34.0f, p.m_fLifeTimeFrom);
  EXPECT_FLOAT_EQ(300.0f, p.m_fWindowWidth);
  EXPECT_FLOAT_EQ(300.0f, m_Snow.GetEmitter().GetAreaRadius());
  EXPECT_EQ(2u, m_Snow.GetNumWidthParticles());
  // The rate divisor applies when the value is set; atlas counts truncate and
  // never fall below 1.
  m_Snow.GetParameters().m_fRateDivisor = 4.0f;
  struct {
    const char *key;
    float value;
    int perSecond;
    unsigned columns;
  } cases[] = {{"Snowfall.NumParticlePerSecond", 50, 12, 2},
               {"Snowfall.NumParticlePerSecond", 3, 0, 2},
               {"Snowfall.Renderer.NumWidthParticles", 2.9f, 0, 2},
               {"Snowfall.Renderer.NumWidthParticles", 0, 0, 1},
               {"Snowfall.Renderer.NumWidthParticles", -3, 0, 1}};
  for (const auto &c : cases) {
    m_Tuning.GetValueRef(c.key) = c.value;
    m_Tuning.NotifyLinks(c.key);
    EXPECT_EQ(c.perSecond, m_Snow.GetParameters().m_iParticlesPerSecond) << c.key << " " << c.value;
    EXPECT_EQ(c.columns, m_Snow.GetNumWidthParticles()) << c.key << " " << c.value;
  }
}

TEST(SnowfallEmitter, EmissionCarriesTheRemainderBetweenSteps) {
  // Steps of 0.1 s; the first counts, and the total over all the steps.
  struct {
    int perSecond;
    int steps;
    std::vector<int> first;
    int minTotal, maxTotal;
  } cases[] = {{50, 3, {5, 5, 5}, 15, 15},
               {7, 100, {0, 1, 1, 0, 1}, 69, 70},
               {0, 3, {0, 0, 0}, 0, 0},
               {-5, 2, {0, 0}, 0, 0}};
  for (const auto &c : cases) {
    TSnowfallParticleParams params;
    params.m_iParticlesPerSecond = c.perSecond;
    CSnowfallEmitter emitter;
    emitter.SetParameters(&params);
    std::vector<int> counts;
    int total = 0;
    for (int s = 0; s < c.steps; ++s) counts.push_back(emitter.GetEmitCount(0.1f)), total += counts.back();
    counts.resize(c.first.size());
    EXPECT_EQ(c.first, counts) << c.perSecond << " per second";
    EXPECT_GE(total, c.minTotal) << c.perSecond << " per second";
    EXPECT_LE(total, c.maxTotal) << c.perSecond << " per second";
  }
  TSnowfallParticleParams params;
  params.m_iParticlesPerSecond = 50;
  CSnowfallEmitter emitter;
  emitter.SetParameters(&params);
  emitter.Stop();
  EXPECT_EQ(0, emitter.GetEmitCount(1.0f));
  emitter.Start();
  EXPECT_EQ(50, emitter.GetEmitCount(1.0f));
}

TEST_F(SnowfallTest, WarmUpFillsTheBoxAboutTheCamera) {
  for (int step = 0; step < 400; ++step) List().Update(0.1f);
  // 50 a second living 34 to 36 seconds.
  EXPECT_GE(m_Snow.GetParticleCount(), 1650u);
  EXPECT_LE(m_Snow.GetParticleCount(), 1850u);
  EXPECT_TRUE(AllInsideBox());
  // Spread over the whole box: every eighth of it holds flakes.
  int octants[8] = {};
  unsigned live = 0;
  const D3DXVECTOR3 c = *m_Camera.GetWorldPosition();
  for (const TSnowfallParticle &p : List().GetParticles()) {
    if (p.dead) continue;
    ++live;
    const D3DXVECTOR3 &r = p.renderPosition;
    ++octants[(r.x > c.x ? 1 : 0) + (r.y > c.y ? 2 : 0) + (r.z > c.z ? 4 : 0)];
  }
  EXPECT_GT(live, 1500u);
  for (int o = 0; o < 8; ++o) EXPECT_GT(octants[o], static_cast<int>(live) / 20) << "octant " << o;
}

// Steps that leave the placing out end, after the next full step, with
// every flake where and as the full steps put it.
TEST_F(SnowfallTest, AWarmUpWithoutPlacingEndsLikeOneWithIt) {
  auto run = [this](bool place) {
    FrostmereSrand(7);
    CSnowfallParticleRenderer snow;
    snow.GetEmitter().SetDirection(D3DXVECTOR3(0, 0, -1));
    snow.GetEmitter().SetObject(&m_Emitter);
    snow.RegisterTuning("Snowfall", &m_Tuning);
    CSnowfallParticleCollection *list = snow.GetParticleList();
    for (int step = 0; step < 400; ++step) place ? list->Update(0.1f) : list->Advance(0.1f);
    list->Update(0.04f);
    std::vector<TSnowfallVertex> vertices(4 * list->GetCount());
    static_cast<CSnowfallParticleSimpleList *>(list)->FillVertices(vertices.data(), list->GetCount());
    return vertices;
  };
  const std::vector<TSnowfallVertex> placed = run(true), advanced = run(false);
  ASSERT_GT(placed.size(), 4 * 1500u);
  ASSERT_EQ(placed.size(), advanced.size());
  EXPECT_EQ(std::memcmp(placed.data(), advanced.data(), placed.size() * sizeof(TSnowfallVertex)), 0);
}

TEST_F(SnowfallTest, FlakesStayInTheBoxAsTheCameraMovesFar) {
  const D3DXVECTOR3 path[] = {{0, 0, 10},           {150, 0, 10},       {-4000, 2500, 60},
                              {2.0e6f, -3.0e6f, 5}, {-1.2e6f, 0, -900}, {0, 0, 10}};
  for (const D3DXVECTOR3 &at : path) {
    MoveCamera(at);
    for (int step = 0; step < 30; ++step) List().Update(0.1f);
    EXPECT_TRUE(AllInsideBox()) << "camera at " << at.x << ", " << at.y << ", " << at.z;
  }
}

// With the camera at the origin and W = 300 the box starts at x = -150; the
// seam lies where the offset sum passes a multiple of W.
TEST_F(SnowfallTest, WrapIsAFloorModuloWithFadingFaces) {
  MoveCamera(D3DXVECTOR3(0, 0, 0));
  m_Tuning.GetValueRef("Snowfall.ParticleNoiseMoveStrength_x") = 0;
  m_Tuning.GetValueRef("Snowfall.ParticleNoiseMoveStrength_y") = 0;
  m_Tuning.NotifyLinks("Snowfall.ParticleNoiseMoveStrength_x");
  struct {
    float x;
    float drawnX;
    float transparency;
  } cases[] = {{49, 149, 1.0f / 30}, {50, -150, 0}, {-110, -10, 1}, {10, 110, 1}, {40, 140, 1.0f / 3}};
  for (const auto &c : cases) {
    TSnowfallParticle p;
    TSnowfallParticleDesc desc{{0, 0, 0}, {c.x, 0, 50}, 1, 0, 0, 0, 1};
    p.Init(desc, &m_Snow.GetParameters());
    p.age = 10;
    p.Update(0.0f);
    EXPECT_FLOAT_EQ(c.drawnX, p.renderPosition.x) << c.x;
    EXPECT_NEAR(c.transparency, p.transparency, 1e-4) << c.x;
  }
}

// A flake fades in over its first seconds and out over its last ones; in
// between it shows at the full transparency. (-100, -100, -100) is drawn in
// the middle of the box about the camera at the origin, far from its faces.
TEST_F(SnowfallTest, FlakesFadeInAfterBirthAndOutBeforeDeath) {
  MoveCamera(D3DXVECTOR3(0, 0, 0));
  TSnowfallParticle p;
  TSnowfallParticleDesc desc{{0, 0, 0}, {-100, -100, -100}, 1, 0, 0, 0, 1};
  p.Init(desc, &m_Snow.GetParameters());
  const float life = p.lifeTime, in = p.fadeInTime, out = p.fadeOutTime;
  ASSERT_FLOAT_EQ(in, 3.9f);
  ASSERT_FLOAT_EQ(out, 2.2f);
  const float full = m_Snow.GetParameters().m_fMaxTransparency;
  ASSERT_GT(full, 0.0f);
  struct Moment {
    float age, share;
  } moments[] = {{0, 0},
                 {in / 2, 0.5f},
                 {in, 1},
                 {life / 2, 1},
                 {life - out, 1},
                 {life - out / 2, 0.5f},
                 {life - out / 10, 0.1f}};
  for (const Moment &m : moments) {
    p.age = m.age;
    p.Update(0.0f);
    EXPECT_FALSE(p.dead);
    EXPECT_NEAR(p.transparency, m.share * full, 1e-4f) << "at " << m.age << " s of " << life;
  }
}

// Flakes drift sideways by noise: the drawn place leaves that of the same
// flake without noise in x and in y by no more than the noise strengths, and
// never in z.
TEST_F(SnowfallTest, FlakesDriftSidewaysWithinTheNoiseStrengths) {
  MoveCamera(D3DXVECTOR3(0, 0, 0));
  TSnowfallParticleParams still = m_Snow.GetParameters();
  still.m_NoiseStrength = D3DXVECTOR3(0, 0, 0);
  TSnowfallParticle p, q;
  TSnowfallParticleDesc desc{{0, 0, 0}, {-100, -100, -100}, 1, 0, 0, 0, 1};
  p.Init(desc, &m_Snow.GetParameters());
  q.Init(desc, &still);
  float widest[2] = {0, 0}, lowest[2] = {1e9f, 1e9f}, highest[2] = {-1e9f, -1e9f};
  for (float age = 0.5f; age < 30.0f; age += 0.5f) {
    p.age = q.age = age;
    p.Update(0.0f);
    q.Update(0.0f);
    const D3DXVECTOR3 drift = p.renderPosition - q.renderPosition;
    EXPECT_EQ(drift.z, 0.0f) << "at " << age;
    const float d[2] = {drift.x, drift.y};
    for (int axis = 0; axis < 2; ++axis) {
      EXPECT_LE(std::fabs(d[axis]), 10.0f * 1.01f) << "axis " << axis << " at " << age;
      widest[axis] = std::max(widest[axis], std::fabs(d[axis]));
      lowest[axis] = std::min(lowest[axis], d[axis]);
      highest[axis] = std::max(highest[axis], d[axis]);
    }
  }
  for (int axis = 0; axis < 2; ++axis) {
    EXPECT_GT(widest[axis], 1.0f) << "no drift along axis " << axis;
    EXPECT_GT(highest[axis] - lowest[axis], 1.0f) << "the drift along axis " << axis << " stood still";
  }
}

TEST_F(SnowfallTest, NoEmitterObjectOrCameraMeansNoSnow) {
  m_Snow.GetEmitter().SetObject(nullptr);
  List().Update(1.0f);
  EXPECT_EQ(0u, m_Snow.GetParticleCount());
  m_Snow.GetEmitter().SetObject(&m_Emitter);
  SetSnowfallCamera(nullptr);
  List().Update(1.0f);
  EXPECT_EQ(0u, m_Snow.GetParticleCount());
  SetSnowfallCamera(&m_Camera);
  List().Update(1.0f);
  EXPECT_EQ(50u, m_Snow.GetParticleCount());
}

TEST_F(SnowfallTest, BirthsStopAtTheRendererCapacityAndDeadRecordsAreReused) {
  m_Tuning.GetValueRef("Snowfall.NumParticlePerSecond") = 100000;
  m_Tuning.NotifyLinks("Snowfall.NumParticlePerSecond");
  List().Update(1.0f);
  EXPECT_EQ(kSnowfallMaxParticles, m_Snow.GetParticleCount());
  // Short lives: the records are recycled, the list does not grow.
  m_Tuning.GetValueRef("Snowfall.ParticleLifeTimeFrom") = 0.5f;
  m_Tuning.GetValueRef("Snowfall.ParticleLifeTimeTo") = 0.5f;
  m_Tuning.NotifyLinks("Snowfall.ParticleLifeTimeFrom");
  for (int step = 0; step < 80; ++step) List().Update(0.5f);
  EXPECT_EQ(kSnowfallMaxParticles, m_Snow.GetParticleCount());
}

TEST_F(SnowfallTest, VerticesCarryFadeAngleAndAtlasCell) {
  List().Update(1.0f);
  for (int step = 0; step < 20; ++step) List().Update(0.1f);
  const auto &particles = List().GetParticles();
  ASSERT_FALSE(particles.empty());
  // Above 1 the alpha stays at 255 instead of wrapping.
  const_cast<TSnowfallParticle &>(particles[0]).transparency = 1.2f;
  const_cast<TSnowfallParticle &>(particles[1]).dead = true;
  std::vector<TSnowfallVertex> vertices(4 * particles.size());
  for (TSnowfallVertex &v : vertices) v.size = -1;
  List().FillVertices(vertices.data(), static_cast<unsigned>(particles.size()));
  EXPECT_EQ(0xFFFFFFFFu, vertices[0].diffuse);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(0.0f, vertices[4 + k].size) << "a dead flake is a point";
  for (size_t i = 2; i < particles.size(); ++i) {
    const TSnowfallParticle &p = particles[i];
    ASSERT_LE(p.atlasColumn, 1u);
    ASSERT_LE(p.atlasRow, 1u);
    const TSnowfallVertex *q = &vertices[4 * i];
    EXPECT_EQ(static_cast<DWORD>(p.transparency * 255.0f), q[0].diffuse >> 24);
    const float u0 = p.atlasColumn / 2.0f, v0 = p.atlasRow / 2.0f;
    const float corners[4][2] = {{u0, v0}, {u0 + 0.5f, v0}, {u0 + 0.5f, v0 + 0.5f}, {u0, v0 + 0.5f}};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(p.renderPosition, q[k].position);
      EXPECT_FLOAT_EQ(corners[k][0], q[k].u);
      EXPECT_FLOAT_EQ(corners[k][1], q[k].v);
      EXPECT_NEAR(p.angle + k * 1.5707964f, q[k].angle, 1e-4);
    }
  }
}

}  // namespace
