// The frame profile charges each section its wall time and the CPU time of
// every thread of the process, so work done on other threads (the
// rasteriser's) counts and time spent waiting does not.
#include "Engine/D3DApplication/FrameProfile.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "CoreTestDevice.h"

namespace {

// Spends `ms` of this thread's CPU time, however busy the machine is.
void Burn(double ms) {
  const double end = ClockSeconds(CLOCK_THREAD_CPUTIME_ID) + ms / 1000.0;
  volatile unsigned sink = 0;
  while (ClockSeconds(CLOCK_THREAD_CPUTIME_ID) < end) sink = sink + 1;
}

struct SectionFigures {
  bool found = false;
  double wall = 0.0, cpu = 0.0;
};

SectionFigures Find(const std::string &report, const std::string &name) {
  SectionFigures figures;
  const size_t at = report.find("  " + name + " ");
  if (at == std::string::npos) return figures;
  double wallShare = 0.0;
  figures.found = std::sscanf(report.c_str() + at + name.size() + 2, " %lf ms %lf %% %lf CPU ms", &figures.wall,
                              &wallShare, &figures.cpu) == 3;
  return figures;
}

}  // namespace

class FrameProfileTest : public CoreDeviceTest {
 protected:
  void TearDown() override {
    CFrameProfile &profile = CFrameProfile::Get();
    profile.SetDevice(nullptr);
    profile.Reset();
    profile.Enable(false);
    CoreDeviceTest::TearDown();
  }
};

TEST_F(FrameProfileTest, SectionsAreChargedTheCpuOfEveryThreadButNotTheirWaiting) {
  CFrameProfile &profile = CFrameProfile::Get();
  profile.Enable(true);
  profile.Reset();
  profile.SetDevice(m_pReal);
  for (int frame = 0; frame < 2; ++frame) {
    profile.Section("two threads busy");
    std::thread helper([] { Burn(40.0); });
    Burn(40.0);
    helper.join();
    profile.Section("asleep");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    profile.EndFrame();
  }
  const std::string report = profile.Report();
  ASSERT_NE(report.find("Frame profile over 2 frames:"), std::string::npos) << report;
  ASSERT_NE(report.find("CPU ms per frame"), std::string::npos) << report;

  const SectionFigures busy = Find(report, "two threads busy"), asleep = Find(report, "asleep");
  ASSERT_TRUE(busy.found && asleep.found) << report;
  EXPECT_GE(busy.wall, 39.0) << report;
  // Two threads, 40 ms of CPU each.
  EXPECT_GE(busy.cpu, 79.0) << report;
  EXPECT_GE(asleep.wall, 29.0) << report;
  EXPECT_LT(asleep.cpu, 10.0) << report;
}

TEST_F(FrameProfileTest, ADisabledProfileReportsNothing) {
  CFrameProfile &profile = CFrameProfile::Get();
  profile.Enable(false);
  profile.Reset();
  profile.Section("ignored");
  profile.EndFrame();
  EXPECT_TRUE(profile.Report().empty());
}
