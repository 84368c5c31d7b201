// The figures in the running program: two headless testing-mode runs, one
// with the units hidden, give the figures' pixels in each screenshot; the
// scripts' walkers stand elsewhere in the second screenshot than in the
// first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "Engine/Units/UnitManager.h"
#include "TestSupport.h"

namespace {

// Two shots, 4 s and 6 s into the run.
const char kShots[] = "\"/usr/bin/frostmere\" /TESTINGMODE=2,4,2";

using Gray = JpegGray;

Gray Decode(const std::string &path) { return DecodeJpegGray(path); }

// A whole testing-mode run in `dir`; the units hidden from the start or not.
int RunShots(const std::string &dir, bool hideUnits) {
  return RunInChild(dir, [hideUnits] {
    CAppUnderTest app(kShots);
    app.m_iShowPeople = 1;
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    if (!app.m_pUnitManager || app.m_pUnitManager->GetUnitCount() < 3) return 20;
    if (hideUnits) app.SetUnitsVisible(false);
    if (app.Run() != 0) return 12;
    app.DestroyWindowAndDevice();
    return 0;
  });
}

// Pixels where the shot with the figures differs from the one without.
std::vector<char> Figures(const Gray &with, const Gray &without, size_t *count) {
  std::vector<char> mask(with.pixels.size(), 0);
  *count = 0;
  for (size_t i = 0; i < with.pixels.size(); ++i)
    if (std::abs(with.pixels[i] - without.pixels[i]) > 24) mask[i] = 1, ++*count;
  return mask;
}

TEST(AppUnits, TheFiguresWalkBetweenTwoTestingModeScreenshots) {
  const std::string shown = MakeTestDir("units_walk_shown"), hidden = MakeTestDir("units_walk_hidden");
  ASSERT_EQ(RunShots(shown, false), 0);
  ASSERT_EQ(RunShots(hidden, true), 0);
  const Gray a = Decode(shown + "/Frostmere01.jpg"), b = Decode(shown + "/Frostmere02.jpg");
  const Gray bareA = Decode(hidden + "/Frostmere01.jpg"), bareB = Decode(hidden + "/Frostmere02.jpg");
  ASSERT_FALSE(a.pixels.empty());
  for (const Gray *shot : {&b, &bareA, &bareB}) ASSERT_EQ(shot->pixels.size(), a.pixels.size());
  size_t countA = 0, countB = 0;
  const std::vector<char> figuresA = Figures(a, bareA, &countA), figuresB = Figures(b, bareB, &countB);
  size_t both = 0, either = 0;
  for (size_t i = 0; i < figuresA.size(); ++i) {
    both += figuresA[i] && figuresB[i];
    either += figuresA[i] || figuresB[i];
  }
  std::printf("figures: %zu and %zu pixels, %zu shared of %zu\n", countA, countB, both, either);
  EXPECT_GE(countA, 100u) << "no figures in view";
  EXPECT_GE(countB, 100u) << "no figures in view";
  EXPECT_LT(both * 2, either) << "the figures stood still";
}

}  // namespace
