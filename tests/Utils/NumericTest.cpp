/*
 * Checks the engine's numeric helpers against fixed values. The random generator must reproduce
 * the Windows library's sequence and range, RandomFloat must reach both of its bounds, and
 * FormatString must return whole texts up to its length limit. FastSqrt must stay within a tight
 * band of the true root, and Sign, Blend, PlanePointSide and PerlinNoise are checked at chosen
 * points. SeedGivingFirst lets a test pick the first draw by running the generator's step
 * backwards, and FromBits builds floats from exact bit patterns. Each test that draws numbers
 * seeds the shared generator first, so no test depends on another's draws.
 */
#include "Engine/Utils/Numeric.h"

#include "Engine/Utils/Random.h"

#include <d3dx9math.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The seed whose first draw is the given value (the low 16 bits of the new
// state zero), found by inverting the generator's step.
unsigned SeedGivingFirst(int value) {
  // 214013 is odd, so it has an inverse modulo 2^32. The step x ← x·(2 − 214013·x) doubles the
  // number of correct low bits each round, so five rounds from the one correct bit of 1 reach all
  // 32.
  uint32_t inverse = 1;  // 214013^-1 modulo 2^32 by Newton's iteration
  for (int i = 0; i < 5; ++i) inverse *= 2u - 214013u * inverse;
  // The wanted value goes into bits 16 and up, with the low 16 bits zero; for 32767 this gives
  // 0x7FFF0000.
  uint32_t state = static_cast<uint32_t>(value) << 16;
  // Undoes state = seed × 214013 + 2531011 (mod 2^32); unsigned wrap-around keeps the subtraction
  // and the product exact modulo 2^32.
  return (state - 2531011u) * inverse;
}

// Reinterprets a bit pattern as a float through memcpy, so cases can name exact neighbours such as
// 1 + 2^-23.
float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

TEST(Random, SameSequenceAsTheWindowsLibraryForAKnownSeed) {
  FrostmereSrand(1);
  std::vector<int> first;
  for (int i = 0; i < 10; ++i) first.push_back(FrostmereRand());
  EXPECT_EQ(first, (std::vector<int>{41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464}));

  // Reseeding with the same value must restart the same sequence.
  FrostmereSrand(12345);
  int a = FrostmereRand(), b = FrostmereRand();
  FrostmereSrand(12345);
  EXPECT_EQ(FrostmereRand(), a);
  EXPECT_EQ(FrostmereRand(), b);
  EXPECT_EQ(FROSTMERE_RAND_MAX, 32767);
}

TEST(Random, ValuesStayInRange) {
  // The first draw is forced to the largest and then the smallest value; after that, 100000 draws
  // from another seed must all stay within 0..32767.
  FrostmereSrand(SeedGivingFirst(32767));
  EXPECT_EQ(FrostmereRand(), 32767);
  FrostmereSrand(SeedGivingFirst(0));
  EXPECT_EQ(FrostmereRand(), 0);
  FrostmereSrand(7);
  for (int i = 0; i < 100000; ++i) {
    int r = FrostmereRand();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
  }
}

TEST(RandomFloat, BothEndsAreReachable) {
  // Equal bounds give that bound. With draws of 32767 and 0 the result lands exactly on the upper
  // and lower bound, so a maximal draw reaches the upper bound itself and not just a value below
  // it.
  EXPECT_EQ(RandomFloat(2.0f, 2.0f), 2.0f);
  FrostmereSrand(SeedGivingFirst(32767));
  EXPECT_EQ(RandomFloat(0.0f, 1.0f), 1.0f);
  FrostmereSrand(SeedGivingFirst(0));
  EXPECT_EQ(RandomFloat(0.0f, 1.0f), 0.0f);
  FrostmereSrand(SeedGivingFirst(32767));
  EXPECT_EQ(RandomFloat(-3.0f, 5.0f), 5.0f);

  FrostmereSrand(99);
  for (int i = 0; i < 1000; ++i) {
    // Bounds given in reverse order must still give values inside the interval.
    float reversed = RandomFloat(4.0f, -4.0f);
    ASSERT_GE(reversed, -4.0f);
    ASSERT_LE(reversed, 4.0f);
  }
}

TEST(FormatString, LongTextsComeBackWholeOrEmpty) {
  std::string text4090(4090, 'q');
  std::string text4091(4091, 'q');
  // The limit lies between 4090 and 4091 characters; one more character gives an empty string
  // rather than a cut text.
  EXPECT_EQ(FormatString("%s", text4090.c_str()), text4090);
  EXPECT_EQ(FormatString("%s", text4091.c_str()), "");
  EXPECT_EQ(FormatString(std::string()), "");
  // %.2i pads 1 to 01 but does not cut 100. The std::string overloads take the format as a string,
  // and a null %s argument prints as (null).
  EXPECT_EQ(FormatString("%s%.2i.jpg", "Frostmere", 1), "Frostmere01.jpg");
  EXPECT_EQ(FormatString("%s%.2i.jpg", "Frostmere", 100), "Frostmere100.jpg");
  EXPECT_EQ(FormatString("_mesh%02u", 7u), "_mesh07");
  std::string format = "%s.bak%i";
  EXPECT_EQ(FormatString(format, "values.txt", 5), "values.txt.bak5");
  const char *none = nullptr;
  EXPECT_EQ(FormatString(std::string("[%s]"), none), "[(null)]");
}

TEST(FastSqrt, ExactPoints) {
  struct Case {
    float x, root;
  } cases[] = {{4.0f, 2.0f},
               {2.0f, 1.4142135f},
               {0.0f, 0.0f},
               {1.0f, 1.0f},
               {0.25f, 0.5f},
               {0.5f, 0.70710677f},
               {16.0f, 4.0f},
               {1024.0f, 32.0f},
               {FromBits(0x3f800001), 1.0f}};  // 1 + 2^-23 falls in the same entry as 1
  // FLOAT_EQ allows a few units in the last place; the two checks below demand exact equality.
  for (const Case &c : cases) EXPECT_FLOAT_EQ(FastSqrt(c.x), c.root) << c.x;
  EXPECT_EQ(FastSqrt(2.0f), std::sqrt(2.0f));
  EXPECT_EQ(FastSqrt(FromBits(0x3f800001)), 1.0f);
}

TEST(FastSqrt, CloseToTheTrueRootOverTheWholeRange) {
  // Every exponent from tiny to huge, with mantissas spread over the table.
  for (uint32_t exponent = 1; exponent < 255; ++exponent) {
    for (uint32_t mantissa = 0; mantissa < (1u << 23); mantissa += 4099) {
      float x = FromBits((exponent << 23) | mantissa);
      double truth = std::sqrt(static_cast<double>(x));
      double root = FastSqrt(x);
      // The root may exceed the true root by at most one float step, and may fall below it by at
      // most a relative 1.6e-5.
      ASSERT_LE(root, static_cast<double>(std::nextafter(static_cast<float>(truth), INFINITY))) << x;
      ASSERT_GE(root, truth * (1.0 - 1.6e-5)) << x;
    }
  }
}

TEST(Sign, NegativeOnlyBelowZero) {
  struct Case {
    float x, sign;
  } cases[] = {{-2.5f, -1.0f},
               {-1e-30f, -1.0f},
               {0.0f, 1.0f},
               {-0.0f, 1.0f},
               {3.0f, 1.0f},
               {std::numeric_limits<float>::quiet_NaN(), 1.0f},
               {-std::numeric_limits<float>::infinity(), -1.0f}};
  // -0.0 and NaN both expect 1, since neither compares below zero.
  for (const Case &c : cases) EXPECT_EQ(Sign(c.x), c.sign) << c.x;
}

TEST(Blend, WeightsTheFirstValueByT) {
  // The expected values are t·a + (1 − t)·b. For example, t = 0.25 gives 1 + 6 = 7, and t = 2
  // gives 2·1 − 1·0 = 2, so t is not clamped.
  EXPECT_EQ(Blend(1.0f, 3.0f, 7.0f), 3.0f);
  EXPECT_EQ(Blend(0.0f, 3.0f, 7.0f), 7.0f);
  EXPECT_EQ(Blend(0.25f, 4.0f, 8.0f), 7.0f);
  EXPECT_EQ(Blend(2.0f, 1.0f, 0.0f), 2.0f);
}

TEST(PlanePointSide, NoToleranceBand) {
  // A plane (a, b, c, d) is a·x + b·y + c·z + d = 0, so up is z = 0. A point 1e-7 off the plane
  // counts as off it, and a NaN distance counts as on it.
  D3DXPLANE up(0.0f, 0.0f, 1.0f, 0.0f);
  D3DXPLANE shifted(1.0f, 0.0f, 0.0f, -2.0f);  // x = 2
  struct Case {
    const D3DXPLANE *plane;
    D3DXVECTOR3 point;
    int side;
  } cases[] = {
      {&up, D3DXVECTOR3(5.0f, -3.0f, 0.0f), 0},     {&up, D3DXVECTOR3(0.0f, 0.0f, 1e-7f), 1},
      {&up, D3DXVECTOR3(0.0f, 0.0f, -1e-7f), -1},   {&shifted, D3DXVECTOR3(2.0f, 9.0f, 9.0f), 0},
      {&shifted, D3DXVECTOR3(3.0f, 0.0f, 0.0f), 1}, {&shifted, D3DXVECTOR3(1.0f, 0.0f, 0.0f), -1},
      {&up, D3DXVECTOR3(0.0f, 0.0f, NAN), 0},
  };
  for (const Case &c : cases) EXPECT_EQ(PlanePointSide(*c.plane, c.point), c.side) << c.point.z;
}

TEST(PerlinNoise, ReferenceValues) {
  EXPECT_NEAR(PerlinNoise(3.14f, 42.0f, 7.0f), 0.13691996f, 2e-5f);
  EXPECT_FLOAT_EQ(PerlinNoise(0.5f, 0.5f, 0.5f), -0.25f);
  EXPECT_NEAR(PerlinNoise(1.25f, 2.5f, 3.75f), -0.0383635f, 1e-6f);
  // The corners of these points' cells use all sixteen gradients between them.
  const float cases[][4] = {{0.25f, 0.75f, 0.5f, -0.167915344f},    {3.25f, 5.75f, 7.5f, -0.625963211f},
                            {6.25f, 10.75f, 14.5f, -0.431284428f},  {9.25f, 15.75f, 21.5f, -0.230442047f},
                            {12.25f, 20.75f, 28.5f, 0.00937604904f}, {18.25f, 30.75f, 42.5f, -0.0705633163f}};
  for (const auto &c : cases) EXPECT_FLOAT_EQ(PerlinNoise(c[0], c[1], c[2]), c[3]) << c[0];
}

TEST(PerlinNoise, ZeroOnTheLatticeAndPeriodic) {
  // Integer points give exactly 0, including negative and large coordinates.
  const float lattice[][3] = {{0, 0, 0}, {1, 2, 3}, {-5, 17, 255}, {256, -256, 1000}, {12, 0, -1}};
  for (const auto &p : lattice) EXPECT_EQ(PerlinNoise(p[0], p[1], p[2]), 0.0f) << p[0] << "," << p[1];

  // Fractions exact in single precision, so that adding 256 changes nothing else.
  const float points[][3] = {{0.5f, 0.25f, 0.75f}, {10.375f, -4.625f, 2.125f}, {100.125f, 3.5f, -7.25f}};
  for (const auto &p : points) {
    float value = PerlinNoise(p[0], p[1], p[2]);
    // The noise repeats every 256 units along each axis, so a shift of ±256, or of 512 on z, must
    // give a bit-identical value.
    EXPECT_EQ(PerlinNoise(p[0] + 256.0f, p[1], p[2]), value);
    EXPECT_EQ(PerlinNoise(p[0], p[1] - 256.0f, p[2]), value);
    EXPECT_EQ(PerlinNoise(p[0], p[1], p[2] + 512.0f), value);
  }
}

TEST(PerlinNoise, ContinuousAndBounded) {
  float previous = PerlinNoise(0.0f, 0.3f, 0.7f);
  for (int i = 1; i <= 4000; ++i) {
    float x = i * 0.001f;
    float value = PerlinNoise(x, 0.3f, 0.7f);
    // A step of 0.001 must change the value by less than 0.01, and the magnitude must stay at most
    // 1.1.
    ASSERT_LT(std::fabs(value - previous), 0.01f) << x;
    ASSERT_LE(std::fabs(value), 1.1f);
    previous = value;
  }
}

}  // namespace
