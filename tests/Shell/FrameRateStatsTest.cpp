// The frame rates at the end of a run: average, lowest and highest on one
// clock, the average never outside the other two.
#include <gtest/gtest.h>

#include <vector>

#include "Engine/Shell/FrameRateStats.h"

namespace {

struct TRun {
  const char *what;
  std::vector<double> frameEnds;  // after a start at 0
  double average, lowest, highest;
};

TEST(FrameRateStats, AverageLowestAndHighestOfOneClock) {
  const TRun runs[] = {
      // 25 frames a second for 2 s: every figure 25.
      {"steady",
       [] {
         std::vector<double> t;
         for (int i = 1; i <= 50; ++i) t.push_back(i * 0.04);
         return t;
       }(),
       25.0, 25.0, 25.0},
      // A slow first second (2 frames), then 10 frames in the next.
      {"slow start", {0.5, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0}, 6.0, 2.0, 10.0},
      // Shorter than a window: the run is its own window.
      {"short", {0.25, 0.5}, 4.0, 4.0, 4.0},
      // Two frames of the testing mode on a slow machine: 1.8 s each.
      {"testing mode", {1.8, 3.6}, 1.0 / 1.8, 1.0 / 1.8, 1.0 / 1.8},
      // A tail after the last whole window counts as a window of its own.
      {"tail", {1.0, 1.5}, 4.0 / 3.0, 1.0, 2.0},
  };
  for (const TRun &run : runs) {
    SCOPED_TRACE(run.what);
    CFrameRateStats stats;
    stats.Start(100.0);
    for (double t : run.frameEnds) stats.AddFrame(100.0 + t);
    ASSERT_TRUE(stats.HasRates());
    EXPECT_EQ(stats.GetFrameCount(), static_cast<int>(run.frameEnds.size()));
    EXPECT_NEAR(stats.GetAverage(), run.average, 1e-6);
    EXPECT_NEAR(stats.GetLowest(), run.lowest, 1e-6);
    EXPECT_NEAR(stats.GetHighest(), run.highest, 1e-6);
  }
}

TEST(FrameRateStats, TheAverageLiesBetweenTheLowestAndTheHighest) {
  // Frame times that wander from 5 ms to 1.3 s.
  CFrameRateStats stats;
  stats.Start(0.0);
  double t = 0.0;
  unsigned seed = 7;
  for (int i = 0; i < 400; ++i) {
    seed = seed * 1103515245u + 12345u;
    t += 0.005 + (seed >> 16) % 1300 * 0.001;
    stats.AddFrame(t);
    ASSERT_GE(stats.GetAverage(), stats.GetLowest() - 1e-9) << i;
    ASSERT_LE(stats.GetAverage(), stats.GetHighest() + 1e-9) << i;
  }
}

TEST(FrameRateStats, NothingBeforeTheStartOrBackwards) {
  CFrameRateStats stats;
  stats.AddFrame(5.0);
  EXPECT_FALSE(stats.HasRates());
  stats.Start(10.0);
  EXPECT_FALSE(stats.HasRates());
  stats.AddFrame(9.0);  // the clock went back: not counted
  EXPECT_EQ(stats.GetFrameCount(), 0);
  stats.AddFrame(10.5);
  EXPECT_NEAR(stats.GetAverage(), 2.0, 1e-9);
}

}  // namespace
