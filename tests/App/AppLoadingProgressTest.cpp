// The loading-progress total of a testing-mode run against the steps the
// loading screen counted: the scene packs' entries plus the scene sounds'
// decoded chunks, with sound, with a sound device that cannot be opened, and
// with sound switched off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AppTestSupport.h"
#include "TestSupport.h"
#include "WaveCapture.h"

namespace {

class CProgressApp : public CAppUnderTest {
 public:
  explicit CProgressApp(int disableSound)
      : CAppUnderTest("\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1"), m_iDisableSound(disableSound) {}
  using CScreensaverApp::m_nLoadingProgress;

  void InitDefaultSettings() override {
    CAppUnderTest::InitDefaultSettings();
    m_Settings.Get("DisableSound") = Node::TEntry(m_iDisableSound);
  }
  int m_iDisableSound;
};

// The number after `prefix` on its first line in `log`; -1 without one.
long NumberAfter(const std::string &log, const std::string &prefix) {
  const size_t at = log.find(prefix);
  return at == std::string::npos ? -1 : std::strtol(log.c_str() + at + prefix.size(), nullptr, 10);
}

}  // namespace

TEST(AppLoadingProgress, RunsEndAtTheTotalWithSoundWithoutADeviceAndWithSoundOff) {
  const unsigned share = CFrostmereApp::GetSoundLoadingSteps();
  ASSERT_GT(share, 2u) << "the ambient loop takes several steps";
  enum Output { kWave, kNoDevice, kOff };
  struct {
    Output output;
    const char *name;
    long loggedTotal = 0;
    long finalTotal = 0;
    long reloadTotal = 0;
    std::string log = "";
  } cases[] = {{kWave, "wave output"}, {kNoDevice, "no sound device"}, {kOff, "DisableSound 1"}};
  for (auto &c : cases) {
    const std::string dir = MakeTestDir("progress");
    const std::string totals = dir + "totals.txt";
    const Output output = c.output;
    const int rc = RunInChild(dir, [output, totals] {
      if (output == kWave) wavecapture::UseWaveOutput();
      if (output == kNoDevice) setenv("ALSOFT_DRIVERS", "no-such-backend", 1);
      CProgressApp app(output == kOff ? 1 : 0);
      if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
      if (app.m_bSoundReady != (output == kWave)) return 12;
      // The loading screen's last call pushes the progress past the total.
      if (app.m_nLoadingProgress < 100000u) return 13;
      const unsigned progress = app.m_nLoadingProgress - 100000u, total = app.m_nLoadingTotal;
      // A second load over the loaded sounds counts no sound steps.
      app.LoadScene();
      WriteWholeFile(totals, std::to_string(progress) + " " + std::to_string(total) + " " +
                                 std::to_string(app.m_nLoadingTotal));
      // The testing-mode run with its screenshot, after which the window
      // closes.
      if (app.Run() != 0) return 14;
      app.DestroyWindowAndDevice();
      return progress == total ? 0 : 15;
    });
    ASSERT_EQ(rc, 0) << c.name;
    c.log = ReadAppLog();
    const std::string numbers = ReadWholeFile(totals);
    char *end = nullptr;
    std::strtol(numbers.c_str(), &end, 10);
    c.finalTotal = std::strtol(end, &end, 10);
    c.reloadTotal = std::strtol(end, nullptr, 10);
    c.loggedTotal = NumberAfter(c.log, "Loading progress total: ");
    EXPECT_EQ(c.log.find("Loading index:"), std::string::npos) << c.name;
  }
  const auto &wave = cases[0], &noDevice = cases[1], &off = cases[2];
  // With sound the share is counted and every step of it reported.
  EXPECT_EQ(wave.loggedTotal, off.loggedTotal + static_cast<long>(share));
  EXPECT_EQ(wave.finalTotal, wave.loggedTotal);
  EXPECT_EQ(wave.log.find("Scene sounds reported"), std::string::npos);
  EXPECT_EQ(wave.reloadTotal, off.loggedTotal) << "sounds already loaded are not counted again";
  // Without a device the share was counted before the device failed and
  // leaves the total again.
  EXPECT_EQ(noDevice.loggedTotal, wave.loggedTotal);
  EXPECT_EQ(noDevice.finalTotal, off.loggedTotal);
  EXPECT_TRUE(
      LinesInOrder(noDevice.log, {"No sound device: running without sound",
                                  "Scene sounds reported 0 of " + std::to_string(share) + " loading steps"}));
  // Said once, in those words: the music does not ask for a device again.
  size_t said = 0;
  for (size_t at = noDevice.log.find("No sound device"); at != std::string::npos;
       at = noDevice.log.find("No sound device", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << noDevice.log;
  EXPECT_EQ(noDevice.log.find("DSERR_NODRIVER"), std::string::npos);
  EXPECT_EQ(noDevice.log.find("DirectSound init failed"), std::string::npos);
  // Switched off, the share is never counted.
  EXPECT_EQ(off.finalTotal, off.loggedTotal);
  EXPECT_EQ(off.log.find("Scene sounds reported"), std::string::npos);
}
