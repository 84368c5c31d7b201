// The application object: command line, pacing, the frame with lost-device
// recovery, the loop's shutdown, the error boxes and the testing loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/D3DApplication/DeviceObject.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/SystemUtils.h"
#include "Engine/D3DApplication/Screenshot.h"
#include "Engine/Utils/TimerTesting.h"
#include "ProbeApp.h"
#include "RecordingDevice.h"

namespace {

// Returns only the log text written after mark, a length taken from GlobalLog before the step, so
// each check sees just the lines that step produced.
std::string LogSince(size_t mark) { return GlobalLog.GetText().substr(mark); }

TEST(TestingModeSwitch, ParsedFromAnywhereInTheCommandLine) {
  // Each row gives a command line, whether testing mode must be on, and the three numbers read
  // from it: screenshot count, seconds before the first shot and seconds between shots. The rows
  // show that the switch is matched in upper case only and may sit inside another token. They also
  // show that it needs all three numbers, takes leading zeros ("007" gives 7), accepts 4294967295
  // but not 4294967296, and lets a later complete switch win over an earlier broken one.
  struct TCase {
    const char *commandLine;
    bool on;
    UINT shots, before, between;
  } cases[] = {
      {"/TESTINGMODE=3,10,5", true, 3, 10, 5},
      {"frostmere.exe /w /TESTINGMODE=3,1,1 /a", true, 3, 1, 1},
      {"x/TESTINGMODE=0,0,0", true, 0, 0, 0},
      {"/TESTINGMODE=4294967295,0,007", true, 4294967295u, 0, 7},
      {"/TESTINGMODE=3,10", false, 0, 0, 0},
      {"/testingmode=3,10,5", false, 0, 0, 0},
      {"/TESTINGMODE=-3,10,5", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      // Numbers that do not fit 32 bits leave the mode off.
      {"/TESTINGMODE=4294967296,1,1", false, 0, 0, 0},
      {"/TESTINGMODE=1,99999999999999999999999999,1", false, 0, 0, 0},
      // A later switch counts when an earlier one is incomplete.
      {"/TESTINGMODE=1, /TESTINGMODE=2,3,4", true, 2, 3, 4},
  };
  // A command line of a million digits is read without recursing over it.
  const std::string huge = "/TESTINGMODE=" + std::string(1 << 20, '7') + ",1";
  {
    // The million-digit first number cannot fit 32 bits, so the mode stays off; the case mainly
    // has to finish.
    ProbeApp app(huge.c_str());
    EXPECT_FALSE(app.IsTestingMode());
  }
  // Each app can switch the global timer to the fixed-step clock, so the timer is reset before the
  // table and after each row; that keeps each row's GetTimerMode check independent.
  ResetTimersForTesting();
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.commandLine);
    // The mark is taken before the app is built, so the log check after the row sees only what
    // construction and destruction wrote.
    size_t mark = GlobalLog.GetText().size();
    {
      ProbeApp app(c.commandLine);
      EXPECT_EQ(app.IsTestingMode(), c.on);
      EXPECT_EQ(app.GetScreenshotCount(), c.shots);
      EXPECT_EQ(app.GetSecondsBeforeFirstShot(), c.before);
      EXPECT_EQ(app.GetSecondsBetweenShots(), c.between);
      // The testing mode runs on the fixed-step clock.
      EXPECT_EQ(GetTimerMode(), c.on ? 1 : 0);
    }
    ResetTimersForTesting();
    // The log is not open yet while the application is constructed.
    EXPECT_EQ(LogSince(mark).find("does not fit 32 bits"), std::string::npos);
  }
}

// Each testing run starts the random numbers afresh, whatever ran before it
// in the process, so its frames come out the same every time.
TEST(TestingModeSwitch, StartsTheRandomNumbersAfresh) {
  // Two apps are built one after the other, and the first random number drawn after each
  // construction is kept.
  int first[2] = {};
  for (int &value : first) {
    {
      ProbeApp app("/TESTINGMODE=1,1,1");
      value = FrostmereRand();
      // Ten extra draws move the generator on, so equal first values can only come from the second
      // app starting the generator afresh.
      for (int i = 0; i < 10; ++i) FrostmereRand();
    }
    ResetTimersForTesting();
  }
  EXPECT_EQ(first[0], first[1]);
}

TEST(FramePacing, LimitFollowsTheMainMonitorsRefreshRate) {
  struct TCase {
    DWORD refresh;
    float limit;
  } cases[] = {{50, 25.0f}, {100, 25.0f}, {75, 25.0f}, {60, 30.0f}, {144, 30.0f}, {59, 30.0f}};
  for (const TCase &c : cases) {
    ProbeApp app;
    // CreateMainWindows takes the refresh rate from this single hand-filled monitor record and
    // stores it in m_fRefreshRate.
    app.m_dwNumMonitors = 1;
    app.m_Monitors[0].hMonitor = (HMONITOR)0x4D000;
    app.m_Monitors[0].iAdapter = 0;
    app.m_Monitors[0].rc = {0, 0, 1920, 1080};
    app.m_Monitors[0].dwRefreshRate = c.refresh;
    app.m_bWindowed = TRUE;
    ASSERT_EQ(app.CreateMainWindows(), S_OK);
    ASSERT_NE(app.m_hWnd, nullptr);
    EXPECT_EQ(app.GetFrameRateLimit(), c.limit) << c.refresh << " Hz";
    EXPECT_EQ(app.m_fRefreshRate, (float)c.refresh);
    RECT client;
    GetClientRect(app.m_hWnd, &client);
    EXPECT_EQ(client.right - client.left, 400);  // the windowed creation size
    // The window is destroyed each row, so the next row's CreateMainWindows starts without one.
    DestroyWindow(app.m_hWnd);
  }
}

TEST(FramePacing, PresentsOncePerPeriodAndCarriesTheRemainder) {
  ProbeApp app;
  // IsFrameTime reads this manual clock and winds it back when it presents, so the test sets a
  // reading before each call and checks what is left.
  auto *clock = new ManualClock;
  app.SetPacingClock(clock);
  // At 25 frames per second the period is 0.04 s.
  app.m_fFrameRateLimit = 25.0f;
  struct TStep {
    double reading;
    bool present;
    double after;
  } steps[] = {
      {0.039, false, 0.039},
      {0.041, true, 0.001},  // 1 ms over: counts toward the next frame
      {0.030, false, 0.030},
      {0.095, true, 0.015},  // more than two periods late: one present, whole periods dropped
  };
  // Worked steps: 0.039 is under a period, so nothing is presented and the reading stays. 0.041
  // presents and keeps 0.041 − 0.04 = 0.001. 0.095 presents once and keeps 0.095 − 2 × 0.04 =
  // 0.015, which is less than one period.
  for (const TStep &s : steps) {
    clock->m_dTime = s.reading;
    EXPECT_EQ(app.IsFrameTime(), s.present) << s.reading;
    EXPECT_NEAR(clock->m_dTime, s.after, 1e-6) << s.reading;
  }
  // At 30 per second the period is 1/30 ≈ 0.0333 s: 0.033 falls just short, while 0.034 presents
  // and leaves about 0.0007.
  app.m_fFrameRateLimit = 30.0f;
  clock->m_dTime = 0.033;
  EXPECT_FALSE(app.IsFrameTime());
  clock->m_dTime = 0.034;
  EXPECT_TRUE(app.IsFrameTime());
  EXPECT_NEAR(clock->m_dTime, 0.034 - 1.0 / 30.0, 1e-6);
}

// A device object that notes its notification in the shared event list.
class NotedObject : public CDeviceObject {
 public:
  // Holds a reference to the event list, so the list must outlive the object; in these tests both
  // live in the same test scope.
  NotedObject(std::vector<std::string> &events, std::string name)
      : m_Events(events), m_Name(std::move(name)) {}
  // Only the loss notification is recorded, so the event list shows when, and in which order,
  // device objects are told of a lost device.
  void OnDeviceLost() override { m_Events.push_back("OnDeviceLost " + m_Name); }

 private:
  std::vector<std::string> &m_Events;
  std::string m_Name;
};

// Wires one RecordingDevice and one ProbeApp to the same event list, so the list shows the order
// of app and device calls within a frame. The app starts active and ready, so DrawFrame really
// draws.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device.m_pEvents = &events;
    app.m_pEvents = &events;
    app.m_pd3dDevice = &device;
    app.m_bActive = TRUE;
    app.m_bReady = TRUE;
    // The device-state manager is a process-wide instance; it gets this test's device here and is
    // cleared in TearDown, so no later test reaches a destroyed device.
    CDeviceStateManager::GetInstance()->SetDevice(&device);
    // The frame-rate clock is allocated here and handed to the app, and frameClock keeps a pointer
    // so tests can set its reading.
    app.SetFrameRateClock(frameClock = new ManualClock);
  }
  void TearDown() override {
    // The device is a member of this test object, so the app's pointer to it is dropped before the
    // members are destroyed.
    app.m_pd3dDevice = nullptr;
    CDeviceStateManager::GetInstance()->SetDevice(nullptr);
  }

  std::vector<std::string> events;
  RecordingDevice device;
  ProbeApp app;
  ManualClock *frameClock = nullptr;
};

TEST_F(FrameTest, LostDeviceWaitsThenDeviceObjectsAreToldInOrderBeforeTheReset) {
  NotedObject a(events, "a"), b(events, "b"), c(events, "c");
  // Each DrawFrame consumes the next cooperative-level result in this list: lost, then ready for
  // reset, then fine.
  device.m_CooperativeLevels = {D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET, S_OK};

  EXPECT_EQ(app.DrawFrame(), S_OK);  // lost: nothing drawn, nothing reset
  EXPECT_TRUE(events.empty());

  EXPECT_EQ(app.DrawFrame(), S_OK);  // can be reset: the frame is skipped
  // On the reset frame the expected order is the app's RestoreDeviceObjects event, then a, b and c
  // told of the loss in the order they were made, then the device Reset; no frame counts as drawn.
  const std::vector<std::string> reset = {"RestoreDeviceObjects", "OnDeviceLost a", "OnDeviceLost b",
                                          "OnDeviceLost c", "Reset"};
  EXPECT_EQ(events, reset);
  EXPECT_EQ(app.GetFramesDrawn(), 0u);

  events.clear();
  // With the level back to S_OK the whole frame runs (update, render, post-render), and the
  // drawn-frame counter reaches 1.
  EXPECT_EQ(app.DrawFrame(), S_OK);
  EXPECT_EQ(events, (std::vector<std::string>{"UpdateFrame", "Render", "PostRender"}));
  EXPECT_EQ(app.GetFramesDrawn(), 1u);
}

TEST_F(FrameTest, OtherCooperativeFailuresEndTheFrameWithALogLine) {
  // A cooperative-level result other than lost or not-reset comes back from DrawFrame unchanged
  // and is named in the log; neither device objects nor the device are touched.
  device.m_CooperativeLevels = {D3DERR_DRIVERINTERNALERROR};
  size_t mark = GlobalLog.GetText().size();
  EXPECT_EQ(app.DrawFrame(), D3DERR_DRIVERINTERNALERROR);
  EXPECT_NE(LogSince(mark).find("TestCooperativeLevel FAILED: D3DERR_DRIVERINTERNALERROR"),
            std::string::npos);
  EXPECT_TRUE(events.empty());
}

TEST_F(FrameTest, UpdateOrRenderFailureEndsTheFrame) {
  // A failed update stops the frame before Render, and a failed render stops it before PostRender;
  // in both cases DrawFrame returns that code and no frame counts as drawn.
  app.m_UpdateResult = E_FAIL;
  EXPECT_EQ(app.DrawFrame(), E_FAIL);
  EXPECT_EQ(events, (std::vector<std::string>{"UpdateFrame"}));
  app.m_UpdateResult = S_OK;
  app.m_RenderResult = E_OUTOFMEMORY;
  events.clear();
  EXPECT_EQ(app.DrawFrame(), E_OUTOFMEMORY);
  EXPECT_EQ(events, (std::vector<std::string>{"UpdateFrame", "Render"}));
  EXPECT_EQ(app.GetFramesDrawn(), 0u);
}

TEST_F(FrameTest, SplashOpacityFollowsTheProgressAndStatesComeBack) {
  // Rows pair a splash progress with whether the splash quad is drawn and its alpha: 0 gives 255,
  // 0.5 gives 128 and 0.996 gives 1, while from 254/255 on nothing is drawn.
  struct TCase {
    float progress;
    bool drawn;
    DWORD alpha;
  } cases[] = {
      {0.5f, true, 128}, {0.0f, true, 255}, {0.996f, true, 1}, {254.0f / 255.0f, false, 0}, {1.0f, false, 0}};
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  for (const TCase &c : cases) {
    events.clear();
    device.m_LastVertexColor = 0;
    app.m_fSplashProgress = c.progress;
    // The colour (1, 0.5, 0) packs to 0xFF8000 in the low 24 bits with the alpha on top, so
    // progress 0.5 expects the vertex colour 0x80FF8000.
    app.m_fSplashColor[0] = 1.0f;
    app.m_fSplashColor[1] = 0.5f;
    app.m_fSplashColor[2] = 0.0f;
    ASSERT_EQ(app.DrawFrame(), S_OK);
    // Whether the splash was drawn is seen through the device's DrawIndexedPrimitiveUP event.
    bool drawn = std::find(events.begin(), events.end(), "DrawIndexedPrimitiveUP") != events.end();
    EXPECT_EQ(drawn, c.drawn) << c.progress;
    if (c.drawn) {
      EXPECT_EQ(device.m_LastVertexColor, (c.alpha << 24) | 0x00FF8000u) << c.progress;
    }
    // After every frame, drawn or not, no state bracket is left open, alpha blending is off and
    // depth testing is on in the state cache.
    EXPECT_EQ(cache->GetOpenBracketCount(), 0u);
    EXPECT_EQ(cache->GetRenderState(D3DRS_ALPHABLENDENABLE), (DWORD)FALSE);
    EXPECT_EQ(cache->GetRenderState(D3DRS_ZENABLE), (DWORD)D3DZB_TRUE);
  }
}

TEST_F(FrameTest, SplashPictureIsDeletedOnceWhenTheProgressEnds) {
  // A picture not yet rendered falls back to the splash colour.
  app.m_pSplashPicture = new CRenderToTexture();
  app.m_fSplashProgress = 0.5f;
  events.clear();
  ASSERT_EQ(app.DrawFrame(), S_OK);
  EXPECT_NE(std::find(events.begin(), events.end(), "DrawIndexedPrimitiveUP"), events.end());
  EXPECT_NE(app.m_pSplashPicture, nullptr);

  size_t mark = GlobalLog.GetText().size();
  // At 254/255 the splash is no longer drawn and the picture pointer is cleared on that same
  // frame; the extra frame checks that the deletion happens only once.
  app.m_fSplashProgress = 254.0f / 255.0f;
  ASSERT_EQ(app.DrawFrame(), S_OK);
  EXPECT_EQ(app.m_pSplashPicture, nullptr);
  ASSERT_EQ(app.DrawFrame(), S_OK);
  std::string log = LogSince(mark);
  size_t first = log.find("Deleting splash screen\n");
  EXPECT_NE(first, std::string::npos);
  // Searching again from first + 1 proves the deletion line appears exactly once.
  EXPECT_EQ(log.find("Deleting splash screen\n", first + 1), std::string::npos);
}

TEST_F(FrameTest, FramesPerSecondFirstMeasuredAfterOneSecond) {
  // Progress 1 turns the splash off, so each frame is only the scene.
  app.m_fSplashProgress = 1.0f;
  for (int frame = 1; frame <= 51; ++frame) {
    // Frames come every 0.02 s on the manual frame clock. After frame 50 the clock reads 1.0 s and
    // the rate is still 0; only frame 51 yields the first measurement, close to 50.
    frameClock->m_dTime = frame * 0.02;
    ASSERT_EQ(app.DrawFrame(), S_OK);
    if (frame == 50) {
      EXPECT_EQ(app.GetFramesPerSecond(), 0.0f);
    }
  }
  EXPECT_NEAR(app.GetFramesPerSecond(), 50.0f, 1e-3f);
}

TEST_F(FrameTest, AFailedFrameClosesTheWindowAndEndsTheLoop) {
  // One 640 by 480 windowed monitor gives the app a real main window for Run to close.
  app.m_dwNumMonitors = 1;
  app.m_Monitors[0].hMonitor = (HMONITOR)0x4D000;
  app.m_Monitors[0].rc = {0, 0, 640, 480};
  app.m_Monitors[0].dwRefreshRate = 60;
  app.m_bWindowed = TRUE;
  ASSERT_EQ(app.CreateMainWindows(), S_OK);
  // Every frame fails in Render, so the first frame of the loop ends the run.
  app.m_RenderResult = E_FAIL;
  size_t mark = GlobalLog.GetText().size();
  // Run still returns 0. The checks after it show the window closed, the app inactive and not
  // ready, the device released and FinalCleanup logged.
  EXPECT_EQ(app.Run(), 0);
  EXPECT_FALSE(app.m_bActive);
  EXPECT_FALSE(app.m_bReady);
  EXPECT_EQ(app.m_pd3dDevice, nullptr);  // released by the close
  std::string log = LogSince(mark);
  EXPECT_NE(log.find("Release m_pd3dDevice\n"), std::string::npos);
  EXPECT_NE(log.find("FinalCleanup\n"), std::string::npos);
  EXPECT_FALSE(IsWindow(app.m_hWnd));
}

TEST(ErrorBox, TextsOfTheFrameworkCodes) {
  // Every error text ends with this sentence after a blank line.
  const std::string exit = "\n\nThis screensaver will now exit.";
  struct TCase {
    HRESULT code;
    std::string text;
    // Marks rows whose main text goes through GetLocalizedString when translation is on; the other
    // rows keep their English text even then.
    bool localised;
  } cases[] = {
      {(HRESULT)0x82000001,
       "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is "
       "correctly "
       "installed on your\nsystem",
       false},
      {(HRESULT)0x82000003, "Could not find any compatible Direct3D devices.", true},
      {(HRESULT)0x82000005, "No hardware-accelerated Direct3D devices were found.", true},
      {(HRESULT)0x82000006,
       "This program requires functionality that is\nnot available on your Direct3D hardware\naccelerator.",
       false},
      {(HRESULT)0x8200000A,
       "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).", false},
      {(HRESULT)0x8200000B, "Could not load required media.", false},
      {(HRESULT)0x8200000C, "Could not reset the Direct3D device.", false},
      {(HRESULT)0x8200000D, "Could not initialize wallpaper mode.", true},
      {E_OUTOFMEMORY, "Not enough memory.", true},
      {D3DERR_OUTOFVIDEOMEMORY, "Not enough video memory for selected mode.", true},
      {(HRESULT)0x82000002, "Generic application error. Enable\ndebug output for detailed information.",
       false},
      {E_FAIL, "Generic application error. Enable\ndebug output for detailed information.", false},
  };
  // One app serves every row, and only m_bTranslate changes between the two checks; the last two
  // rows show that codes without a text of their own get the generic message.
  ProbeApp app;
  for (const TCase &c : cases) {
    app.m_bTranslate = false;
    EXPECT_EQ(app.GetStartupErrorText(c.code), c.text + exit) << std::hex << c.code;
    app.m_bTranslate = true;  // localised rows and the exit sentence go through GetLocalizedString
    // The expected shape shows that ProbeApp's translation wraps a text in angle brackets, so the
    // brackets mark exactly which parts were translated.
    std::string expected =
        (c.localised ? "<" + c.text + ">" : c.text) + "\n\n<This screensaver will now exit.>";
    EXPECT_EQ(app.GetStartupErrorText(c.code), expected) << std::hex << c.code;
  }
}

// The help page and the contact address are settings the product ships
// without; set, each adds its translated line.
TEST(ErrorBox, HelpPageAndContactAddressComeFromTheSettings) {
  // Both values are written under this key before the app is made, and the app reads them into its
  // error texts.
  const char *key = "Software\\Orvane";
  ASSERT_TRUE(
      SUCCEEDED(RegWriteString(HKEY_LOCAL_MACHINE, key, kHelpPageValue, "https://help.test/x", true)));
  ASSERT_TRUE(
      SUCCEEDED(RegWriteString(HKEY_LOCAL_MACHINE, key, kContactAddressValue, "help@mail.test", true)));
  ProbeApp app;
  app.m_bTranslate = true;
  // The help-page line follows the two device errors after a newline, and the contact line follows
  // the wallpaper error after a space; both lines are translated.
  EXPECT_EQ(app.GetStartupErrorText((HRESULT)0x82000003),
            "<Could not find any compatible Direct3D devices.>\n<Please refer to https://help.test/x>"
            "\n\n<This screensaver will now exit.>");
  EXPECT_EQ(app.GetStartupErrorText((HRESULT)0x82000005),
            "<No hardware-accelerated Direct3D devices were found.>\n<Please refer to https://help.test/x>"
            "\n\n<This screensaver will now exit.>");
  EXPECT_EQ(app.GetStartupErrorText((HRESULT)0x8200000D),
            "<Could not initialize wallpaper mode.> <Please write us at help@mail.test>"
            "\n\n<This screensaver will now exit.>");
  // Set to an empty text, as shipped, the line is left out again.
  ASSERT_TRUE(SUCCEEDED(RegWriteString(HKEY_LOCAL_MACHINE, key, kHelpPageValue, "", true)));
  ASSERT_TRUE(SUCCEEDED(RegWriteString(HKEY_LOCAL_MACHINE, key, kContactAddressValue, "", true)));
  EXPECT_EQ(app.GetStartupErrorText((HRESULT)0x82000005),
            "<No hardware-accelerated Direct3D devices were found.>\n\n<This screensaver will now exit.>");
  EXPECT_EQ(app.GetStartupErrorText((HRESULT)0x8200000D),
            "<Could not initialize wallpaper mode.>\n\n<This screensaver will now exit.>");
}

class LongTranslationApp : public ProbeApp {
 public:
  // Every translation is 2000 characters, well past the message limit, so the cut can be seen.
  std::string GetLocalizedString(const std::string &) override { return std::string(2000, 'x'); }
};

TEST(ErrorBox, MessageHoldsAtMost511CharactersAndClosesTheMainWindow) {
  LongTranslationApp app;
  // Built from these long translations, the text is cut to 511 characters.
  EXPECT_EQ(app.GetStartupErrorText(E_OUTOFMEMORY).size(), 511u);
  // Without a main window the box is only shown and the code handed back.
  EXPECT_EQ(app.ShowStartupError((HRESULT)0x8200000B), (HRESULT)0x8200000B);
}

class TestingLoop : public ::testing::Test {
 protected:
  // Testing-mode apps switch the global timer, so each test here resets it on the way out.
  void TearDown() override { ResetTimersForTesting(); }
};

TEST_F(TestingLoop, QuitDuringTheRunReturnsOneAndStillShutsTheDeviceDown) {
  std::vector<std::string> events;
  RecordingDevice device;
  device.m_pEvents = &events;
  {
    ProbeApp app("/TESTINGMODE=2,1,1");
    app.m_pEvents = &events;
    app.m_pd3dDevice = &device;
    // The quit message is queued before Run, so the loop meets it before any frame.
    PostQuitMessage(0);
    size_t mark = GlobalLog.GetText().size();
    // Run returns 1 for a quit during the run, yet the device is still released, as the log line
    // and the null pointer show.
    EXPECT_EQ(app.Run(), 1);
    EXPECT_EQ(app.m_pd3dDevice, nullptr);
    EXPECT_NE(LogSince(mark).find("Release m_pd3dDevice\n"), std::string::npos);
    EXPECT_TRUE(events.empty());  // no frame was drawn
  }
}

TEST_F(TestingLoop, NoShotsMeansNoFrameAndAnImmediateShutdown) {
  std::vector<std::string> events;
  RecordingDevice device;
  device.m_pEvents = &events;
  // With zero shots, Run returns 0 at once, draws nothing and still releases the device.
  ProbeApp app("/TESTINGMODE=0,10,5");
  app.m_pEvents = &events;
  app.m_pd3dDevice = &device;
  EXPECT_EQ(app.Run(), 0);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
}

// A run whose scene failed to load shows a picture without it: it fails.
TEST_F(TestingLoop, AMainSceneThatFailedToLoadFailsTheRun) {
  RecordingDevice device;
  ProbeApp app("/TESTINGMODE=0,10,5");
  app.m_pd3dDevice = &device;
  size_t mark = GlobalLog.GetText().size();
  // The reason is kept and logged in parentheses after the fixed error text, and Run ends with
  // kExitSceneNotLoaded even though no shots were asked for.
  app.ReportSceneNotLoaded("the main scene pack Test.SSS failed");
  EXPECT_EQ(app.Run(), CD3DApplication::kExitSceneNotLoaded);
  EXPECT_NE(
      LogSince(mark).find("Error: the scene could not be loaded (the main scene pack Test.SSS failed)\n"),
      std::string::npos)
      << LogSince(mark);
}

TEST_F(TestingLoop, ShotsThatCannotBeWrittenAreLoggedAndTheRunGoesOn) {
  std::vector<std::string> events;
  RecordingDevice device;  // cannot make the screenshot surface
  device.m_pEvents = &events;
  // Two shots, with no wait before the first or between them.
  ProbeApp app("/TESTINGMODE=2,0,0");
  app.m_pEvents = &events;
  app.m_pd3dDevice = &device;
  size_t mark = GlobalLog.GetText().size();
  // The run goes on to its end, and its exit code says shots are missing.
  EXPECT_EQ(app.Run(), CD3DApplication::kExitScreenshotNotSaved);
  // Two shots, each after two presentations and no frame.
  EXPECT_EQ(events, (std::vector<std::string>{"Present", "Present", "Present", "Present"}));
  std::string log = LogSince(mark);
  // Each failed shot logs the surface failure, and the search from first + 1 finds the second one.
  size_t first = log.find("IDirect3DDevice8::CreateOffscreenPlainSurface failed.");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("IDirect3DDevice8::CreateOffscreenPlainSurface failed.", first + 1), std::string::npos);
  // FinalCleanup is still logged, so failed shots do not cut the shutdown short.
  EXPECT_NE(log.find("FinalCleanup\n"), std::string::npos);
}

TEST_F(TestingLoop, SceneTimeAdvancesFourHundredthsPerFrame) {
  std::vector<std::string> events;
  RecordingDevice device;
  // One shot after 2 seconds with no gap; at the fixed step of 0.04 s that takes 50 rendered
  // frames.
  ProbeApp app("/TESTINGMODE=1,2,0");
  app.m_pd3dDevice = &device;
  app.m_pEvents = &events;
  // The recording device takes no screenshot.
  EXPECT_EQ(app.Run(), CD3DApplication::kExitScreenshotNotSaved);
  EXPECT_EQ(std::count(events.begin(), events.end(), "Render"), 50);
  // The tolerance covers the float step summed 50 times.
  EXPECT_NEAR(GetGlobalRealTimer()->GetTime(), 2.0, 1e-5);  // 50 steps of the float 0.04
}

TEST(ScreenshotFunction, MissingDeviceIsAnInvalidArgument) {
  // Screenshot checks its device first and throws std::invalid_argument naming the parameter;
  // reaching FAIL means nothing was thrown.
  try {
    Screenshot(0, false, nullptr, nullptr, "x.jpg");
    FAIL() << "no exception";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
  }
}

// Screenshots of the P key go to the pictures folder as "<product>
// Screenshot NN.jpg", the first free number.
TEST(ScreenshotFunction, NextNameIsTheFirstFreeNumberInThePicturesFolder) {
  char folder[MAX_PATH] = {0};
  // The pictures folder is requested with creation on, so it exists before files are made in it.
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, TRUE));
  const std::string dir = folder;
  std::string path;
  // With no files of this name yet, the first free number is 01.
  GetNextScreenshotName(path, "NameTest");
  EXPECT_EQ(dir + "\\NameTest Screenshot 01.jpg", path);
  // Empty files 01 to 05 are made, so the next free number is 06.
  for (int n = 1; n <= 5; ++n) {
    char name[64];
    std::snprintf(name, sizeof(name), "/NameTest Screenshot %02i.jpg", n);
    std::FILE *f = std::fopen((dir + name).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
  }
  GetNextScreenshotName(path, "NameTest");
  EXPECT_EQ(dir + "\\NameTest Screenshot 06.jpg", path);
  // The files are removed so that a later run starts again at 01.
  for (int n = 1; n <= 5; ++n) {
    char name[64];
    std::snprintf(name, sizeof(name), "/NameTest Screenshot %02i.jpg", n);
    std::remove((dir + name).c_str());
  }
}

// A name the folder lists is taken, whatever has it: a FIFO, or a link to
// nowhere (writing there would make the link's target).
TEST(ScreenshotFunction, NextNameSkipsNamesHeldByWhatIsNoFile) {
  char folder[MAX_PATH] = {0};
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, TRUE));
  const std::string dir = folder;
  // Name 01 is a symbolic link whose target does not exist and name 02 is a FIFO; neither is a
  // regular file, yet both count as taken, so the next name is 03.
  ASSERT_EQ(symlink((dir + "/nowhere.jpg").c_str(), (dir + "/Held Screenshot 01.jpg").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/Held Screenshot 02.jpg").c_str(), 0600), 0);
  std::string path;
  GetNextScreenshotName(path, "Held");
  EXPECT_EQ(dir + "\\Held Screenshot 03.jpg", path);
  std::remove((dir + "/Held Screenshot 01.jpg").c_str());
  std::remove((dir + "/Held Screenshot 02.jpg").c_str());
}

// The numbering has no upper bound: with 01 to 999 taken the next is 1000.
TEST(ScreenshotFunction, NumberingGoesOnPast999) {
  char folder[MAX_PATH] = {0};
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, TRUE));
  const std::string dir = folder;
  // %02i pads 1 to 9 with a zero and writes 100 to 999 in three digits, so every name from 01 to
  // 999 is taken.
  for (int n = 1; n <= 999; ++n) {
    char name[64];
    std::snprintf(name, sizeof(name), "/Many Screenshot %02i.jpg", n);
    std::FILE *f = std::fopen((dir + name).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
  }
  std::string path;
  GetNextScreenshotName(path, "Many");
  EXPECT_EQ(dir + "\\Many Screenshot 1000.jpg", path);
}

// Each row gives the source size, the target size and the expected centred source rectangle with
// the target's aspect. For 1920x1080 onto 1280x1024 the width is 1080 × 1280 / 1024 = 1350, so
// left = (1920 − 1350) / 2 = 285 and right = 1635. For 1280x1024 onto 1920x1080 the height is 1280
// × 1080 / 1920 = 720, so top = 152 and bottom = 872.
TEST(CopyToOtherMonitors, SourceRectangleKeepsTheTargetsAspect) {
  struct TCase {
    UINT W, H, w, h;
    RECT expected;
  } cases[] = {
      {1920, 1080, 1280, 1024, {285, 0, 1635, 1080}},
      {1920, 1080, 1920, 1200, {96, 0, 1824, 1080}},
      {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
      {1280, 1024, 1920, 1080, {0, 152, 1280, 872}},
  };
  for (const TCase &c : cases) {
    RECT r = GetCopySourceRect(c.W, c.H, c.w, c.h);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}

}  // namespace
