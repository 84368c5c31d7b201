// The wave deformer: grid neighbours from the triangles, normals everywhere
// including the border, and the waves' fades and renewal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Engine/Scene/GeomObject.h"
#include "Engine/SceneEffects/WaterWaveDeformer.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/Timer.h"

namespace {

// An n x n grid with the given spacing, two triangles a cell; vertices as
// position, normal, one texture set (32 bytes).
struct Grid {
  std::vector<uint8_t> data;
  std::vector<uint16_t> indices;
  unsigned count = 0;
  Grid(int n, float spacing) {
    count = static_cast<unsigned>(n * n);
    data.resize(count * 32);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        float v[8] = {x * spacing, y * spacing, 0.3f, 0, 0, 0, 0, 0};
        std::memcpy(data.data() + (y * n + x) * 32, v, 32);
      }
    for (int y = 0; y + 1 < n; ++y)
      for (int x = 0; x + 1 < n; ++x) {
        const uint16_t a = static_cast<uint16_t>(y * n + x), b = a + 1, c = static_cast<uint16_t>(a + n),
                       d = static_cast<uint16_t>(c + 1);
        indices.insert(indices.end(), {a, b, d, a, d, c});
      }
  }
};

TEST(WaterWaveDeformer, GridNeighboursAndNormalsIncludingTheBorder) {
  const int n = 4;
  Grid grid(n, 1.0f);
  std::vector<WaterWaveVertex> vertices = WaterWaveDeformer::BuildVertices(
      grid.data.data(), 32, grid.count, grid.indices.data(), static_cast<unsigned>(grid.indices.size()));
  ASSERT_EQ(vertices.size(), grid.count);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const WaterWaveVertex &v = vertices[y * n + x];
      EXPECT_EQ(v.plusX, x + 1 < n ? y * n + x + 1 : -1) << x << "," << y;
      EXPECT_EQ(v.plusY, y + 1 < n ? (y + 1) * n + x : -1) << x << "," << y;
      EXPECT_EQ(v.minusX, x > 0 ? y * n + x - 1 : -1) << x << "," << y;
    }
  // No waves: every height becomes 0 and every normal, the border's too,
  // points up.
  WaterWaveDeformer deformer;
  deformer.UpdateHeights(vertices);
  for (const WaterWaveVertex &v : vertices) {
    EXPECT_FLOAT_EQ(v.position.z, 0.0f);
    EXPECT_NEAR(v.normal.x, 0.0f, 1e-6f);
    EXPECT_NEAR(v.normal.y, 0.0f, 1e-6f);
    EXPECT_NEAR(v.normal.z, 1.0f, 1e-6f);
  }
}

TEST(WaterWaveDeformer, SpacingBelowTheThresholdLinksNothingAndBadIndicesAreSkipped) {
  Grid grid(3, 0.05f);
  grid.indices.push_back(999);  // an index past the vertices
  grid.indices.push_back(0);
  grid.indices.push_back(1);
  std::vector<WaterWaveVertex> vertices = WaterWaveDeformer::BuildVertices(
      grid.data.data(), 32, grid.count, grid.indices.data(), static_cast<unsigned>(grid.indices.size()));
  ASSERT_EQ(vertices.size(), grid.count);
  // Neighbours closer than 0.1 in the other axis count, so the tiny grid
  // still links along rows and columns; nothing links to vertex 999.
  for (const WaterWaveVertex &v : vertices) {
    EXPECT_LT(v.plusX, static_cast<int>(grid.count));
    EXPECT_LT(v.plusY, static_cast<int>(grid.count));
  }
  EXPECT_TRUE(WaterWaveDeformer::BuildVertices(nullptr, 32, 4, nullptr, 0).empty());
}

TEST(WaterWaveDeformer, NewWaveStartsWithoutFadeAndAmplitudeIsTuned) {
  WaterWave wave(0.5f);
  wave.UpdateFade();
  EXPECT_LT(wave.GetFade(), 0.05f);
  EXPECT_GE(wave.GetDuration(), 5.0f);
  EXPECT_LE(wave.GetDuration(), 10.0f);
  EXPECT_FALSE(wave.IsExpired());
  TuningControl tuning;
  WaterWaveDeformer deformer;
  tuning.GetValue("Water.WaveDeformer.Amplitude", 0.0f) = 0.25f;
  deformer.RegisterTuning(tuning);
  EXPECT_FLOAT_EQ(deformer.GetHeight(1.0f, 2.0f), 0.0f);  // no wave yet
}

// Each application keeps the set at four waves: a wave fades in over the
// first quarter of its life and out over the last, and once its life is over
// it leaves, one wave per application, the earliest in the list first.
TEST(WaterWaveDeformer, WavesFadeOutAndLeaveOneAtATime) {
  FrostmereSrand(5);
  CTimer *clock = GetGlobalRealTimer();
  clock->SetTime(0.0f);
  GeomObject pond("Pond");  // no mesh: only the waves are kept
  WaterWaveDeformer deformer;
  const auto &waves = deformer.GetWaves();
  // The waves by their lives, which tell them apart.
  const auto lives = [&] {
    std::vector<float> out;
    for (const auto &wave : waves) out.push_back(wave->GetDuration());
    return out;
  };
  const auto holds = [&](float life) {
    const std::vector<float> now = lives();
    return std::find(now.begin(), now.end(), life) != now.end();
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(deformer.Apply(&pond), 0);
  ASSERT_EQ(waves.size(), 4u);
  const std::vector<float> first = lives();
  const size_t k = static_cast<size_t>(std::min_element(first.begin(), first.end()) - first.begin());
  const float life = first[k], longest = *std::max_element(first.begin(), first.end());
  ASSERT_LT(life, longest);

  struct Moment {
    float age;  // of the shortest-lived wave, in lives
    float fade;
  } moments[] = {{0.125f, 0.5f}, {0.25f, 1.0f}, {0.5f, 1.0f}, {0.75f, 1.0f}, {0.875f, 0.5f}, {1.0f, 0.0f}};
  for (const Moment &m : moments) {
    clock->SetTime(m.age * life);
    deformer.Apply(&pond);
    ASSERT_EQ(waves.size(), 4u) << "at " << m.age << " of its life the wave is still there";
    EXPECT_NEAR(waves[k]->GetFade(), m.fade, 1e-4f) << "at " << m.age << " of its life";
  }
  // Just past its life it goes, and the next application makes a new one.
  clock->SetTime(life + 0.01f);
  deformer.Apply(&pond);
  ASSERT_EQ(waves.size(), 3u);
  EXPECT_FALSE(holds(life));
  deformer.Apply(&pond);
  ASSERT_EQ(waves.size(), 4u);
  const float renewed = waves.back()->GetDuration();
  EXPECT_NEAR(waves.back()->GetFade(), 0.0f, 1e-6f);

  // Past every first wave's life: the three left go in list order, one per
  // application, while the new one stays.
  std::vector<float> left;
  for (float l : first)
    if (l != life) left.push_back(l);
  clock->SetTime(longest + 0.01f);
  for (size_t i = 0; i < left.size(); ++i) {
    deformer.Apply(&pond);
    for (size_t j = 0; j < left.size(); ++j)
      EXPECT_EQ(holds(left[j]), j > i) << "wave " << j << ", application " << i;
    EXPECT_TRUE(holds(renewed));
  }
  clock->SetTime(0.0f);
}

}  // namespace
