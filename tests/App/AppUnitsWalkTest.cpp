// The figures in the running program: two headless testing-mode runs, one
// with the units hidden, give the figures' pixels in each screenshot; the
// scripts' walkers stand elsewhere in the second screenshot than in the
// first. The shipped scripts' walk, stepped at the testing mode's clock,
// never brings two figures into each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Timer.h"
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

float Planar(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) { return std::hypot(a.x - b.x, a.y - b.y); }

// How far a unit's figure reaches from its position in the ground plane: its
// collision radius, or the farthest corner of its mesh box if that is wider.
float Reach(CUnit *unit) {
  GeomObject *figure = unit->GetGeomObject();
  const D3DXVECTOR3 &lo = figure->GetLocalBoxMin(), &hi = figure->GetLocalBoxMax();
  float reach = unit->GetRadius();
  for (int i = 0; i < 4; ++i) {
    const D3DXVECTOR3 corner((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, lo.z);
    D3DXVECTOR3 world;
    D3DXVec3TransformCoord(&world, &corner, &figure->GetWorldMatrix());
    reach = std::max(reach, Planar(world, unit->GetPosition()));
  }
  return reach;
}

// Ten minutes of the family's walk at the testing mode's step of 0.04 s,
// with only the units stepped. The parents' routes cross in front of the
// house door; they first meet there after about 400 s.
TEST(AppUnits, NoTwoFiguresWalkIntoEachOther) {
  const std::string dir = MakeTestDir("units_walk_apart");
  const int rc = RunInChild(dir, [] {
    CAppUnderTest app("\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1");
    app.m_iShowPeople = 1;
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    UnitManager *units = app.m_pUnitManager;
    if (!units || units->GetUnitCount() < 3) return 20;
    const int count = units->GetUnitCount();
    CTimer *clock = GetGlobalRealTimer();
    clock->SetSpeed(0.04f);
    std::vector<float> reach(count), closest(count * count, 1e9f);
    std::ostringstream report;
    int overlaps = 0;
    for (int frame = 1; frame <= 25 * 600; ++frame) {
      clock->Update();
      app.UpdateUnits();
      if (frame == 1) {
        app.m_pMainScene->GetRoot()->UpdateTransforms();
        for (int i = 0; i < count; ++i) reach[i] = Reach(units->GetUnitAt(i));
      }
      for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j) {
          CUnit *a = units->GetUnitAt(i), *b = units->GetUnitAt(j);
          const float apart = Planar(a->GetPosition(), b->GetPosition());
          closest[i * count + j] = std::min(closest[i * count + j], apart);
          if (apart < reach[i] + reach[j] - 1e-3f && overlaps++ == 0)
            report << "overlap at " << frame * 0.04f << " s: " << a->GetName() << " at ("
                   << a->GetPosition().x << ", " << a->GetPosition().y << "), " << b->GetName() << " at ("
                   << b->GetPosition().x << ", " << b->GetPosition().y << "), " << apart
                   << " apart, reaching " << reach[i] << " and " << reach[j] << "\n";
        }
    }
    for (int i = 0; i < count; ++i)
      for (int j = i + 1; j < count; ++j)
        report << units->GetUnitAt(i)->GetName() << " and " << units->GetUnitAt(j)->GetName() << ": closest "
               << closest[i * count + j] << ", reaching " << reach[i] << " and " << reach[j] << "\n";
    report << "overlaps: " << overlaps << "\n";
    WriteWholeFile("walk.txt", report.str());
    app.DestroyWindowAndDevice();
    return 0;
  });
  ASSERT_EQ(rc, 0);
  const std::string report = ReadWholeFile(dir + "walk.txt");
  std::printf("%s", report.c_str());
  EXPECT_TRUE(report.find("overlap at") == std::string::npos) << report;
}

}  // namespace
