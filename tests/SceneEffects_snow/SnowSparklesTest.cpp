// Snow sparkles: which vertices sparkle, the tilted normals, the grid of
// blocks with the sparkles that fall outside it, and the frustum test.
#include <gtest/gtest.h>

#include <cmath>

#include "Engine/SceneEffects/SnowSparkles.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/TuningControl.h"
#include "LogMark.h"

namespace {

std::vector<CSnowSparkles::TSourceVertex> Vertices(const std::vector<D3DXVECTOR3> &normals) {
  std::vector<CSnowSparkles::TSourceVertex> out;
  float x = 0;
  for (const D3DXVECTOR3 &n : normals) out.push_back({D3DXVECTOR3(x += 1, 0, 0), n, 0, 0, 0.5f, 0.5f});
  return out;
}

// Counts sparkles across all blocks, since each sparkle is stored in exactly the block that holds
// it.
size_t SparkleCount(const CSnowSparkles &sparkles) {
  size_t n = 0;
  for (const CSparkleBlock &block : sparkles.GetBlocks()) n += block.m_Sparkles.size();
  return n;
}

class SnowSparklesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrostmereSrand(3);
    D3DXMatrixIdentity(&m_Identity);
  }
  // Prefixes the key with "Sparkles" and notifies, so the registered object rebuilds at once.
  void Set(const char *key, float value) {
    m_Tuning.GetValueRef("Sparkles" + std::string(key)) = value;
    m_Tuning.NotifyLinks("Sparkles" + std::string(key));
  }
  TuningControl m_Tuning;
  D3DXMATRIX m_Identity;
};

TEST_F(SnowSparklesTest, OnlyVerticesFacingTheLightSparkle) {
  CSnowSparkles sparkles;
  sparkles.RegisterTuning(&m_Tuning, "Sparkles");
  // The light travels along (1, -1, 1) normalised.
  EXPECT_NEAR(1.0f, D3DXVec3Length(&sparkles.GetLightDirection()), 1e-5);
  Set(".PositionHeightShift", 0.5f);
  // With a multiplier of 3, every vertex that sparkles yields three sparkles, matching the counts
  // of 3 in the cases.
  Set(".SparklesMultiplier", 3.0f);
  struct {
    const char *what;
    D3DXVECTOR3 normal;
    size_t sparkles;
  } cases[] = {{"facing the light", D3DXVECTOR3(-1, 1, -1) / std::sqrt(3.0f), 3},
               {"along the light", D3DXVECTOR3(1, -1, 1) / std::sqrt(3.0f), 0},
               {"straight down", D3DXVECTOR3(0, 0, -1), 3},
               {"along x, against the light", D3DXVECTOR3(-1, 0, 0), 3}};
  for (const auto &c : cases) {
    sparkles.SetSourceVertices(Vertices({c.normal}), m_Identity, D3DXVECTOR3(0, -1, -1),
                               D3DXVECTOR3(2, 1, 1));
    EXPECT_EQ(c.sparkles, SparkleCount(sparkles)) << c.what;
    for (const CSparkleBlock &block : sparkles.GetBlocks())
      for (const auto &s : block.m_Sparkles) {
        EXPECT_TRUE(std::isfinite(s.normal.x) && std::isfinite(s.normal.y) && std::isfinite(s.normal.z))
            << c.what;
        // After any distortion, each sparkle normal still has no positive component along the
        // light direction.
        EXPECT_LE(D3DXVec3Dot(&s.normal, &sparkles.GetLightDirection()), 1e-6f) << c.what;
        // Lifted half a unit along the vertex normal.
        const D3DXVECTOR3 lift = s.position - D3DXVECTOR3(1, 0, 0);
        EXPECT_NEAR(0.5f, D3DXVec3Dot(&lift, &c.normal), 1e-4) << c.what;
      }
  }
  // Without normal distortion every sparkle keeps its vertex normal.
  Set(".NormalDistortionRange", 0.0f);
  sparkles.SetSourceVertices(Vertices({D3DXVECTOR3(0, 0, -1)}), m_Identity, D3DXVECTOR3(0, -1, -1),
                             D3DXVECTOR3(2, 1, 1));
  for (const CSparkleBlock &block : sparkles.GetBlocks())
    for (const auto &s : block.m_Sparkles) {
      const D3DXVECTOR3 off = s.normal - D3DXVECTOR3(0, 0, -1);
      EXPECT_LT(D3DXVec3Length(&off), 1e-6f);
    }
}

TEST_F(SnowSparklesTest, SparklesGoToTheirBlockOrAreDroppedWithALogLine) {
  CSnowSparkles sparkles;
  sparkles.RegisterTuning(&m_Tuning, "Sparkles");
  Set(".PositionHeightShift", 0.0f);
  // Three blocks per side gives the 3 × 3 = 9 blocks checked below.
  sparkles.SetBlockCount(3);
  std::vector<CSnowSparkles::TSourceVertex> vertices;
  for (int i = 0; i < 30; ++i)
    vertices.push_back({D3DXVECTOR3(i * 3.0f, i * 2.0f, 0), D3DXVECTOR3(0, 0, -1), 0, 0, 0, 0});
  // The bounds end at (87, 58), the last vertex (29·3, 29·2), so the diagonal spans the whole
  // grid.
  sparkles.SetSourceVertices(vertices, m_Identity, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(87, 58, 0));
  ASSERT_EQ(9u, sparkles.GetBlocks().size());
  EXPECT_EQ(30u, SparkleCount(sparkles));
  size_t used = 0;
  for (const CSparkleBlock &block : sparkles.GetBlocks()) {
    used += block.m_Sparkles.empty() ? 0 : 1;
    for (const auto &s : block.m_Sparkles) EXPECT_TRUE(block.Contains(s.position));
  }
  EXPECT_GE(used, 3u) << "the diagonal crosses several blocks";

  // Shifted far beyond the grid's margin: nowhere to go.
  LogMark mark;
  // Setting the shift rebuilds at once; -100 along (0, 0, -1) lifts every sparkle to z = 100,
  // outside every block, so each of the 30 logs the error once.
  Set(".PositionHeightShift", -100.0f);
  EXPECT_EQ(0u, SparkleCount(sparkles));
  EXPECT_EQ(30u, mark.Count("ERROR: Failed to find sparkle block for sparkle\n"));
}

TEST(SparkleBlock, OutsideWhenEveryCornerIsBehindOnePlane) {
  CSparkleBlock block(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1));
  struct {
    D3DXPLANE plane;
    bool outside;
  } cases[] = {{D3DXPLANE(1, 0, 0, 5), false},      // all in front
               {D3DXPLANE(1, 0, 0, -0.5f), false},  // cuts the block
               {D3DXPLANE(1, 0, 0, -1), true},      // touches it: on the plane is not inside
               {D3DXPLANE(0, 0, -1, -2), true}};
  // For the last plane, -z - 2 is between -2 and -3 for corner z values of 0 and 1, so every
  // corner is behind it.
  for (const auto &c : cases) EXPECT_EQ(c.outside, block.IsOutside(&c.plane, 1)) << c.plane.d;
}

}  // namespace
