// Whole runs of the program, headless, in child processes that share this
// test's FROSTMERE_HOME (registry, log and named objects).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <platform/paths.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Engine/Utils/SystemUtils.h"
#include "RgbJpeg.h"
#include "TestSupport.h"

#ifdef FROSTMERE_PROGRAM

namespace {

// With `errorsTo`, the program's standard error goes to that file.
pid_t StartProgram(const std::string &directory, const std::vector<std::string> &args,
                   const std::string &errorsTo = std::string()) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    if (!errorsTo.empty() && !std::freopen(errorsTo.c_str(), "w", stderr)) _exit(125);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<char *> argv = {const_cast<char *>(FROSTMERE_PROGRAM)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(FROSTMERE_PROGRAM, argv.data());
    _exit(127);
  }
  return pid;
}

// The exit code; -1000 when the program had to be stopped after the timeout.
int WaitForProgram(pid_t pid, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1000;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string LogPath() { return PlatformGetUserDir(PlatformDir::State) + "Frostmere.log"; }

bool IsJpeg(const std::string &bytes) {
  return bytes.size() > 100 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8;
}

const char kSettingsKey[] = "Software\\Orvane\\Frostmere 3D Screensaver";

struct TImage {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char *At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

bool DecodeJpeg(const std::string &path, TImage &image) {
  RgbPicture picture = ReadJpeg(path);
  if (picture.Empty()) return false;
  image.width = static_cast<int>(picture.width);
  image.height = static_cast<int>(picture.height);
  image.rgb = std::move(picture.rgb);
  return true;
}

// Pixels of the top-left corner (where the frame-rate text stands) that
// differ clearly from the frame's centre.
// Pixels of the top-left corner where two frames of the same scene differ.
int DifferingCornerPixels(const TImage &a, const TImage &b) {
  int marked = 0;
  for (int y = 2; y < 60 && y < a.height && y < b.height; ++y)
    for (int x = 2; x < 200 && x < a.width && x < b.width; ++x) {
      const unsigned char *p = a.At(x, y), *q = b.At(x, y);
      int diff = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
      if (diff > 60) ++marked;
    }
  return marked;
}

// One headless run of two screenshots with the frame-rate text on or off.
void RunTwoShots(bool showFPS, const std::string &dir) {
  RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Orvane", "EnableShowFPS", "1", false);
  RegWriteString(HKEY_CURRENT_USER, kSettingsKey, "ShowFPS", showFPS ? "2: 1" : "2: 0", false);
  unlink(LogPath().c_str());
  ASSERT_EQ(WaitForProgram(StartProgram(dir, {"/TESTINGMODE=2,1,1"}), 120000), 0);
}

}  // namespace

// With FROSTMERE_HOME set, a run writes nothing into the user's own
// directories (only its screenshots into the working directory).
TEST(ShellProgram, NothingIsWrittenOutsideFrostmereHome) {
  std::string dir = MakeTestDir("home-run");
  std::string home = MakeTestDir("home-user");
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_DATA_HOME");
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(FROSTMERE_PROGRAM, FROSTMERE_PROGRAM, "/TESTINGMODE=1,0,1", (char *)nullptr);
    _exit(127);
  }
  ASSERT_EQ(WaitForProgram(pid, 120000), 0);
  EXPECT_TRUE(IsJpeg(ReadWholeFile(dir + "/Frostmere01.jpg")));
  std::vector<std::string> written;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(home))
    written.push_back(entry.path().string());
  EXPECT_TRUE(written.empty()) << written.front();
}

TEST(ShellProgram, HeadlessTestingModeWritesTwoScreenshots) {
  std::string dir = MakeTestDir("run");
  RunTwoShots(true, dir);
  EXPECT_TRUE(IsJpeg(ReadWholeFile(dir + "/Frostmere01.jpg")));
  EXPECT_TRUE(IsJpeg(ReadWholeFile(dir + "/Frostmere02.jpg")));
  EXPECT_TRUE(ReadWholeFile(dir + "/Frostmere03.jpg").empty());
  // Headless, the picture has the virtual monitor's size and shape.
  TImage shot;
  ASSERT_TRUE(DecodeJpeg(dir + "/Frostmere01.jpg", shot));
  EXPECT_EQ(shot.width, 1280);
  EXPECT_EQ(shot.height, 720);
  std::string log = ReadWholeFile(LogPath());
  EXPECT_NE(log.find("Setting desktop resolution: 1280x720"), std::string::npos);
  EXPECT_NE(log.find("Frostmere 3D Screensaver 1.0"), std::string::npos);
  EXPECT_NE(log.find("Loading scene..."), std::string::npos);
  EXPECT_NE(log.find("Average FPS:"), std::string::npos);
  EXPECT_NE(log.find("Deleting resources completed"), std::string::npos);
  EXPECT_EQ(log.find("Warning: Can't load m_Settings!"), std::string::npos);
  // The revision the program was built from.
  const std::string hash = ReadWholeFile(FROSTMERE_BUILD_HASH_FILE);
#ifdef FROSTMERE_BUILT_FROM_CHECKOUT
  EXPECT_EQ(hash.size(), 40u) << hash;
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
#endif
  EXPECT_NE(log.find("Build Hash: " + hash + "\n"), std::string::npos);
  RegWriteString(HKEY_CURRENT_USER, kSettingsKey, "ShowFPS", "2: 0", false);
}

// The testing mode's clocks run at a fixed step; the average frame rate is
// real frames per second of wall-clock time. Drawing the 150 frames cannot take
// longer than the whole run did, so frames / reported rate never exceeds the
// run's wall time (the fixed-step figure, 25.1, breaks this whenever the run is
// faster than real time).
TEST(ShellProgram, AverageFrameRateIsMeasuredInWallClockTime) {
  std::string dir = MakeTestDir("fps-wall");
  unlink(LogPath().c_str());
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitForProgram(StartProgram(dir, {"/TESTINGMODE=1,6,0"}), 180000), 0);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string log = ReadWholeFile(LogPath());
  size_t at = log.find("Average FPS: ");
  ASSERT_NE(at, std::string::npos) << log;
  double fps = std::atof(log.c_str() + at + std::strlen("Average FPS: "));
  ASSERT_GT(fps, 0.0);
  EXPECT_LE(150.0 / fps, wall * 1.05 + 0.1) << "reported " << fps << " FPS, run took " << wall << " s";
  // The lowest and highest are measured on the same clock.
  double average = 0.0, lowest = 0.0, highest = 0.0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "Average FPS: %lf (lowest: %lf, highest: %lf)", &average, &lowest,
                        &highest),
            3)
      << log.substr(at, 80);
  EXPECT_LE(lowest, average + 0.05) << log.substr(at, 80);
  EXPECT_GE(highest, average - 0.05) << log.substr(at, 80);
}

// A first run, headless and without a sound device, as a new user meets it:
// the size asked for, nothing on standard error, and no log line that reads
// as a fault of the program.
TEST(ShellProgram, AFirstHeadlessRunSaysNothingThatReadsAsAFault) {
  std::string dir = MakeTestDir("first-run");
  std::filesystem::remove_all(PlatformGetUserDir(PlatformDir::Config));
  unlink(LogPath().c_str());
  const std::string errors = dir + "/stderr.txt";
  setenv("FROSTMERE_HEADLESS_MODE", "1920x1080", 1);
  setenv("ALSOFT_DRIVERS", "no-such-backend", 1);
  const int code = WaitForProgram(StartProgram(dir, {"/TESTINGMODE=1,0,1"}, errors), 180000);
  unsetenv("FROSTMERE_HEADLESS_MODE");
  unsetenv("ALSOFT_DRIVERS");
  ASSERT_EQ(code, 0) << ReadWholeFile(errors);
  TImage shot;
  ASSERT_TRUE(DecodeJpeg(dir + "/Frostmere01.jpg", shot));
  EXPECT_EQ(shot.width, 1920);
  EXPECT_EQ(shot.height, 1080);
  EXPECT_EQ(ReadWholeFile(errors), "");
  const std::string log = ReadWholeFile(LogPath());
  EXPECT_NE(log.find("No sound device: running without sound\n"), std::string::npos) << log;
  EXPECT_NE(log.find("No settings stored yet: the defaults are used\n"), std::string::npos) << log;
  for (const char *fault : {"FAILED", "ERROR", "Error", "error", "Warning", "failed", "Can't", "could not",
                            "DSERR", "c00000bb", "bass"})
    EXPECT_EQ(log.find(fault), std::string::npos) << "\"" << fault << "\" in\n" << log;
}

double MeanLevel(const TImage &image) {
  double sum = 0.0;
  for (unsigned char c : image.rgb) sum += c;
  return image.rgb.empty() ? 0.0 : sum / static_cast<double>(image.rgb.size());
}

double MeanDifference(const TImage &a, const TImage &b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return -1.0;
  double sum = 0.0;
  for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(a.rgb[i] - b.rgb[i]);
  return sum / static_cast<double>(a.rgb.size());
}

// "GammaControl" 20 sets a linear ramp of 0.7: the same frame is shown at
// about 70 % of its level.
TEST(ShellProgram, GammaSettingDarkensTheShownFrame) {
  std::string plain = MakeTestDir("gamma-50"), dark = MakeTestDir("gamma-20");
  RegWriteString(HKEY_CURRENT_USER, kSettingsKey, "GammaControl", "2: 50", false);
  ASSERT_EQ(WaitForProgram(StartProgram(plain, {"/TESTINGMODE=1,4,0"}), 120000), 0);
  RegWriteString(HKEY_CURRENT_USER, kSettingsKey, "GammaControl", "2: 20", false);
  ASSERT_EQ(WaitForProgram(StartProgram(dark, {"/TESTINGMODE=1,4,0"}), 120000), 0);
  RegWriteString(HKEY_CURRENT_USER, kSettingsKey, "GammaControl", "2: 50", false);
  TImage a, b;
  ASSERT_TRUE(DecodeJpeg(plain + "/Frostmere01.jpg", a));
  ASSERT_TRUE(DecodeJpeg(dark + "/Frostmere01.jpg", b));
  double la = MeanLevel(a), lb = MeanLevel(b);
  ASSERT_GT(la, 10.0) << "the frame is too dark to compare";
  EXPECT_NEAR(lb / la, 0.7, 0.06) << la << " " << lb;
}

// What changes over time at the fixed step: the last loading picture fades
// out over the first 3 s of the scene (the stand-in scene itself holds still).
// Shots at 1, 2 and 3 s each come closer to the settled scene.
TEST(ShellProgram, ScreenshotsChangeOverTime) {
  std::string dir = MakeTestDir("over-time");
  ASSERT_EQ(WaitForProgram(StartProgram(dir, {"/TESTINGMODE=3,1,1"}), 180000), 0);
  TImage one, two, three;
  ASSERT_TRUE(DecodeJpeg(dir + "/Frostmere01.jpg", one));
  ASSERT_TRUE(DecodeJpeg(dir + "/Frostmere02.jpg", two));
  ASSERT_TRUE(DecodeJpeg(dir + "/Frostmere03.jpg", three));
  double early = MeanDifference(one, three), later = MeanDifference(two, three);
  EXPECT_GT(later, 1.0) << "the 2 s shot should still show the fading picture";
  EXPECT_GT(early, later * 1.5) << early << " " << later;
}

// Two runs draw the same frames of the scene; only the frame-rate text in the
// corner tells them apart.
TEST(ShellProgram, FrameRateTextOnlyWhenSwitchedOn) {
  std::string on = MakeTestDir("fps-on"), off = MakeTestDir("fps-off"), off2 = MakeTestDir("fps-off2");
  RunTwoShots(true, on);
  RunTwoShots(false, off);
  RunTwoShots(false, off2);
  TImage withText, without, withoutAgain;
  ASSERT_TRUE(DecodeJpeg(on + "/Frostmere02.jpg", withText));
  ASSERT_TRUE(DecodeJpeg(off + "/Frostmere02.jpg", without));
  ASSERT_TRUE(DecodeJpeg(off2 + "/Frostmere02.jpg", withoutAgain));
  const unsigned char *centre = without.At(without.width / 2, without.height / 2);
  EXPECT_GT(centre[0] + centre[1] + centre[2], 150) << "the scene, not a black frame";
  EXPECT_EQ(DifferingCornerPixels(without, withoutAgain), 0);
  EXPECT_GT(DifferingCornerPixels(withText, without), 50);
  RegWriteString(HKEY_CURRENT_USER, kSettingsKey, "ShowFPS", "2: 0", false);
}

// The options a screensaver host passes hold for that run: they win over the
// stored settings, and nothing is stored.
TEST(ShellProgram, OptionsOfTheRunWinOverTheStoredSettings) {
  ASSERT_TRUE(SUCCEEDED(RegWriteString(HKEY_CURRENT_USER, kSettingsKey, "GraphicsQuality", "2: 3", false)));
  const std::string hive = PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg";
  const std::string stored = ReadWholeFile(hive);
  std::string dir = MakeTestDir("options");
  unlink(LogPath().c_str());
  ASSERT_EQ(WaitForProgram(StartProgram(dir, {"/TESTINGMODE=1,0,1", "--quality", "1"}), 120000), 0);
  const std::string log = ReadWholeFile(LogPath());
  EXPECT_NE(log.find("Command line: GraphicsQuality = 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Setting graphics quality: 1\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Setting graphics quality: 3"), std::string::npos) << log;
  EXPECT_EQ(ReadWholeFile(hive), stored);
}

TEST(ShellProgram, LogFileFollowsTheRegistry) {
  std::string logs = MakeTestDir("logs");
  ASSERT_TRUE(SUCCEEDED(RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Orvane", "LogsRootDir", logs, false)));
  std::string dir = MakeTestDir("logrun");
  ASSERT_EQ(WaitForProgram(StartProgram(dir, {"/TESTINGMODE=1,0,1"}), 120000), 0);
  EXPECT_NE(ReadWholeFile(logs + "/Frostmere.log").find("Reading m_Settings"), std::string::npos);

  ASSERT_TRUE(
      SUCCEEDED(RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Orvane", "DisableLogging", "1", false)));
  unlink((logs + "/Frostmere.log").c_str());
  ASSERT_EQ(WaitForProgram(StartProgram(dir, {"/TESTINGMODE=1,0,1"}), 120000), 0);
  EXPECT_TRUE(ReadWholeFile(logs + "/Frostmere.log").empty());
  RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Orvane", "DisableLogging", "0", false);
  RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Orvane", "LogsRootDir", "", false);
}

// A second screensaver while one runs exits at once, before it logs or
// renders anything: it says why on stderr, and the running one's log is
// neither cut nor written into.
TEST(ShellProgram, SecondScreensaverInstanceExits) {
  std::string firstDir = MakeTestDir("first"), secondDir = MakeTestDir("second");
  unlink(LogPath().c_str());
  pid_t first = StartProgram(firstDir, {"/TESTINGMODE=1,400,1"});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadWholeFile(LogPath()).find("Reading m_Settings") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(ReadWholeFile(LogPath()).find("Reading m_Settings"), std::string::npos);
  std::string logBefore = ReadWholeFile(LogPath());

  const std::string errors = secondDir + "/stderr.txt";
  pid_t second = StartProgram(secondDir, {"/TESTINGMODE=1,0,1"}, errors);
  EXPECT_EQ(WaitForProgram(second, 30000), 1);
  EXPECT_TRUE(ReadWholeFile(secondDir + "/Frostmere01.jpg").empty());
  const std::string printed = ReadWholeFile(errors);
  EXPECT_NE(printed.find("another full-screen or testing-mode run of this program uses the state directory " +
                         PlatformGetUserDir(PlatformDir::State)),
            std::string::npos)
      << printed;
  const std::string logAfter = ReadWholeFile(LogPath());
  EXPECT_EQ(logAfter.compare(0, logBefore.size(), logBefore), 0) << logAfter;
  size_t starts = 0;
  for (size_t at = logAfter.find("Build Hash:"); at != std::string::npos;
       at = logAfter.find("Build Hash:", at + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << logAfter;

  bool firstStillRunning = waitpid(first, nullptr, WNOHANG) == 0;
  EXPECT_TRUE(firstStillRunning);
  kill(first, SIGTERM);
  WaitForProgram(first, 30000);

  // Once the first has gone, a new instance starts normally.
  std::string thirdDir = MakeTestDir("third");
  EXPECT_EQ(WaitForProgram(StartProgram(thirdDir, {"/TESTINGMODE=1,0,1"}), 120000), 0);
  EXPECT_FALSE(ReadWholeFile(thirdDir + "/Frostmere01.jpg").empty());
}

#endif
