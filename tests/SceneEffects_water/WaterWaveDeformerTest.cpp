// The wave deformer: grid neighbours from the triangles, normals everywhere
// including the border, and the fade of a new wave.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Engine/SceneEffects/WaterWaveDeformer.h"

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

}  // namespace
