// Whole runs in a second process (this test program started again in a child
// mode): the testing mode writing its JPEGs headless, and the screensaver
// manager's events shared between two real processes.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <platform/d3d9_test.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Engine/D3DApplication/D3DApp.h"
#include "Engine/Utils/Log.h"
#include "ChildProcess.h"
#include "TestSupport.h"

namespace {

const char kStopTimerEvent[] = "Orvane screensaver manager event stop timer";
const char kStartTimerEvent[] = "Orvane screensaver manager event start timer";
const char kRestartTimerEvent[] = "Orvane screensaver manager event restart timer";
const char kMonitorPowerOffEvent[] = "Orvane screensaver manager event monitor power off";

// The centre pixel of a JPEG file as r, g, b; false when it cannot be read.
bool DecodeCentre(const std::string &path, int rgb[3], int &width, int &height) {
  std::string bytes = ReadWholeFile(path);
  if (bytes.empty()) return false;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  width = (int)info.output_width;
  height = (int)info.output_height;
  std::vector<unsigned char> row(info.output_width * 3);
  while (info.output_scanline < info.output_height) {
    unsigned char *line = row.data();
    JDIMENSION y = info.output_scanline;
    jpeg_read_scanlines(&info, &line, 1);
    if ((int)y == height / 2)
      for (int c = 0; c < 3; ++c) rgb[c] = row[(width / 2) * 3 + c];
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Clears every frame to a colour that is a function of scene time.
class SceneTimeColourApp : public CD3DApplication {
 public:
  using CD3DApplication::CD3DApplication;
  HRESULT InitDisplaySettings() override {
    m_bWindowed = FALSE;
    return S_OK;
  }
  HRESULT Render() override {
    double t = GetGlobalRealTimer()->GetTime();
    int red = (int)std::lround(t * 50.0);
    m_pd3dDevice->BeginScene();
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(red, 200 - red, 30), 1.0f, 0);
    m_pd3dDevice->EndScene();
    return S_OK;
  }
  std::string GetProductName() override { return "SceneTime"; }
};

TEST(ChildProcess, TestingModeRun) {
  if (!IsChild("TestingModeRun")) GTEST_SKIP() << "runs only as the child of TestingMode.WritesThreeShots";
  SceneTimeColourApp app("frostmere /TESTINGMODE=3,1,1");
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  EXPECT_EQ(app.Run(), 0);
  app.DestroyWindowAndDevice();
}

TEST(TestingMode, WritesThreeShotsTakenAtOneSecondSteps) {
  std::string dir = MakeTestDir("shots");
  pid_t child = StartChild("TestingModeRun", dir);
  ASSERT_GT(child, 0);
  ASSERT_EQ(WaitForChild(child, 120000), 0);
  // Scene time at the shots is 1, 2 and 3 s: 25 frames of 0.04 s each.
  for (int shot = 1; shot <= 3; ++shot) {
    char name[32];
    std::snprintf(name, sizeof(name), "SceneTime%02d.jpg", shot);
    int rgb[3] = {-1, -1, -1}, width = 0, height = 0;
    ASSERT_TRUE(DecodeCentre(dir + name, rgb, width, height)) << name;
    EXPECT_GE(width, 640);
    EXPECT_NEAR(rgb[0], 50 * shot, 4) << name;
    EXPECT_NEAR(rgb[1], 200 - 50 * shot, 4) << name;
    EXPECT_NEAR(rgb[2], 30, 4) << name;
  }
  EXPECT_TRUE(ReadWholeFile(dir + "SceneTime04.jpg").empty());
}

TEST(ChildProcess, HeadlessSizeRun) {
  if (!IsChild("HeadlessSizeRun"))
    GTEST_SKIP() << "runs only as the child of TestingMode.ShotsTakeTheHeadlessSize";
  SceneTimeColourApp app("frostmere /TESTINGMODE=1,1,1");
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  EXPECT_EQ(app.Run(), 0);
  app.DestroyWindowAndDevice();
}

// Every size FROSTMERE_HEADLESS_MODE accepts is rendered at that size, also
// those below 640x480 (a 16:9 800x450, a small preview).
TEST(TestingMode, ShotsTakeTheHeadlessSize) {
  for (const char *size : {"640x360", "720x400", "800x450", "639x480", "320x200"}) {
    std::string dir = MakeTestDir(std::string("size") + size);
    setenv("FROSTMERE_HEADLESS_MODE", size, 1);
    pid_t child = StartChild("HeadlessSizeRun", dir);
    unsetenv("FROSTMERE_HEADLESS_MODE");
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitForChild(child, 120000), 0) << size;
    int rgb[3] = {-1, -1, -1}, width = 0, height = 0;
    EXPECT_TRUE(DecodeCentre(dir + "SceneTime01.jpg", rgb, width, height)) << size;
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), size);
    EXPECT_NEAR(rgb[0], 50, 4) << size << ": the frame of scene time 1 s";
    EXPECT_NEAR(rgb[1], 150, 4) << size << ": the frame of scene time 1 s";
  }
}

// Closes its window once the framework has switched the monitor off.
class ManagedApp : public CD3DApplication {
 public:
  using CD3DApplication::CD3DApplication;
  void OnPowerSettingChange(bool monitorOn) override {
    if (!monitorOn) PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  }
  void EnableMonitorCountdown() { m_iMonitorPowerOffTimeout = 600; }
};

TEST(ChildProcess, ManagedScreensaver) {
  if (!IsChild("ManagedScreensaver")) GTEST_SKIP() << "runs only as the child of ManagerEvents";
  ManagedApp app("frostmere");
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  app.EnableMonitorCountdown();
  EXPECT_EQ(app.Run(), 0);
  app.DestroyWindowAndDevice();
  std::string log = GlobalLog.GetText();
  EXPECT_NE(log.find("PM: Found m_hMonitorPowerTimerStopEvent\n"), std::string::npos);
  EXPECT_NE(log.find("PM: Found m_hMonitorPowerOffEvent\n"), std::string::npos);
  EXPECT_NE(log.find("PM: m_hMonitorPowerOffEvent is signaling\n"), std::string::npos);
  EXPECT_NE(log.find("PM: sending SC_MONITORPOWER\n"), std::string::npos);
}

TEST(ManagerEvents, TheManagersPowerOffReachesTheScreensaverInAnotherProcess) {
  // This process plays the screensaver manager: it owns the four events.
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, kStopTimerEvent);
  HANDLE start = CreateEventA(nullptr, TRUE, FALSE, kStartTimerEvent);
  HANDLE restart = CreateEventA(nullptr, TRUE, FALSE, kRestartTimerEvent);
  HANDLE powerOff = CreateEventA(nullptr, TRUE, FALSE, kMonitorPowerOffEvent);
  ASSERT_TRUE(stop && start && restart && powerOff);

  pid_t child = StartChild("ManagedScreensaver", MakeTestDir("managed"));
  ASSERT_GT(child, 0);
  // Running without the manager's word: the monitor stays on.
  EXPECT_EQ(WaitForSingleObject(stop, 1000), WAIT_TIMEOUT);
  SetEvent(powerOff);
  EXPECT_EQ(WaitForSingleObject(stop, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForChild(child, 60000), 0);
  EXPECT_EQ(WaitForSingleObject(start, 0), WAIT_TIMEOUT);  // nobody switched it back on

  for (HANDLE h : {stop, start, restart, powerOff}) CloseHandle(h);
}

}  // namespace
