// Adapter enumeration and the device creation's fallback chain, against a
// stand-in Direct3D object whose CreateDevice fails as each test scripts it.
#include <gtest/gtest.h>

#include <platform/window.h>

#include <cstdlib>
#include <vector>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"
#include "ProbeApp.h"
#include "RecordingDevice.h"

namespace {

// Caps of an adapter that counts as hardware: hardware transform and lighting, with vertex shaders
// 2.0. Tests choose the pixel shader version and the group size; a group size of 2 lets the
// multihead test ask for an adapter-group device.
D3DCAPS9 HardwareCaps(UINT groupSize = 1, DWORD pixelShader = D3DPS_VERSION(2, 0)) {
  D3DCAPS9 caps{};
  caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
  caps.VertexShaderVersion = D3DVS_VERSION(2, 0);
  caps.PixelShaderVersion = pixelShader;
  caps.NumberOfAdaptersInGroup = groupSize;
  return caps;
}

class DeviceCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d.m_pDevice = &device;
    d3d.m_Caps = HardwareCaps();
    app.m_pD3D = &d3d;
    // GlobalLog is shared by every test, so its length is noted here and Log() returns only what
    // was written after it.
    mark = GlobalLog.GetText().size();
  }
  void TearDown() override {
    for (DWORD i = 0; i < app.m_dwNumMonitors; ++i)
      if (app.m_Monitors[i].hWnd) DestroyWindow(app.m_Monitors[i].hWnd);
    app.m_pd3dDevice = nullptr;
    app.m_pD3D = nullptr;
    CDeviceStateManager::GetInstance()->SetDevice(nullptr);
  }
  // One monitor per adapter, side by side, and the main window.
  void Prepare(UINT monitors = 1) {
    // The adapter table is filled before any window is made, in the same order as the test that
    // does these steps by hand. An ASSERT here returns from Prepare only, not from the test.
    ASSERT_EQ(app.EnumerateAdapters(), S_OK);
    app.m_dwNumMonitors = monitors;
    for (UINT i = 0; i < monitors; ++i) {
      app.m_Monitors[i].hMonitor = (HMONITOR)(uintptr_t)(0x4D000 + i);
      app.m_Monitors[i].iAdapter = (int)i;
      // Monitor i spans x from 1280*i to 1280*(i+1) and is 720 high. With two monitors that gives
      // 0..1280 and 1280..2560.
      app.m_Monitors[i].rc = {(LONG)(1280 * i), 0, (LONG)(1280 * (i + 1)), 720};
      app.m_Monitors[i].dwRefreshRate = 60;
    }
    ASSERT_EQ(app.CreateMainWindows(), S_OK);
    // The main window becomes the window of the current adapter's monitor and also the focus
    // window. Its client rectangle is read back so the device creation sees the window's real
    // size.
    app.m_Monitors[app.m_uCurrentAdapterOrdinal].hWnd = app.m_hWnd;
    app.m_hWndFocus = app.m_hWnd;
    GetClientRect(app.m_hWnd, &app.m_rcWindowClient);
  }
  std::string Log() const { return GlobalLog.GetText().substr(mark); }

  RecordingDevice device;
  ScriptedDirect3D d3d;
  ProbeApp app;
  size_t mark = 0;
};

TEST_F(DeviceCreation, EnumerationKeepsModesFrom640x480WithTheirDepthFormat) {
  ASSERT_EQ(app.EnumerateAdapters(), S_OK);
  ASSERT_EQ(app.m_dwNumAdapters, 1u);
  const auto &dev = app.m_Adapters[0].devices[0];
  ASSERT_EQ(dev.dwNumModes, 2u);  // 320x240 is too small
  EXPECT_EQ(dev.modes[0].Width, 640u);
  EXPECT_EQ(dev.modes[1].Width, 1280u);
  // Each kept mode carries the depth format and the vertex-processing flag chosen for it. Hardware
  // transform in the caps gives hardware vertex processing.
  EXPECT_EQ(dev.modes[1].DepthStencilFormat, D3DFMT_D24S8);
  EXPECT_EQ(dev.modes[1].dwBehavior, (DWORD)D3DCREATE_HARDWARE_VERTEXPROCESSING);
  EXPECT_EQ(dev.dwCurrentMode, 1u);  // the desktop mode
  EXPECT_TRUE(dev.bCanDoWindowed);
  EXPECT_TRUE(app.m_bWindowed);

  d3d.m_Caps.DevCaps = 0;  // no hardware transform: software vertex processing
  // Enumerating again rebuilds the table from the changed caps, so mode 0 now carries the software
  // flag.
  ASSERT_EQ(app.EnumerateAdapters(), S_OK);
  EXPECT_EQ(app.m_Adapters[0].devices[0].modes[0].dwBehavior, (DWORD)D3DCREATE_SOFTWARE_VERTEXPROCESSING);

  // Neither mode is 640x480 or larger, and neither is the desktop mode, so no mode is left.
  // Enumeration then returns this failure code instead of S_OK.
  d3d.m_Modes = {{320, 240, 60, D3DFMT_X8R8G8B8}, {512, 384, 60, D3DFMT_R5G6B5}};
  EXPECT_EQ(app.EnumerateAdapters(), (HRESULT)0x82000003);
}

// Below 640x480 only the mode the screen shows is kept: a small virtual
// monitor (a 16:9 800x450, a 320x200 preview) renders at its own size.
TEST_F(DeviceCreation, ADesktopModeBelow640x480IsKeptAsTheCurrentMode) {
  // Each case sets a desktop mode below 640x480 and gives the widths of the modes expected to be
  // kept. The desktop mode always comes first, and 1024 is the only larger mode offered.
  const struct {
    D3DDISPLAYMODE desktop;
    std::vector<UINT> widths;  // of the modes kept, in order
  } cases[] = {
      {{800, 450, 60, D3DFMT_X8R8G8B8}, {800, 1024}},
      {{640, 360, 60, D3DFMT_X8R8G8B8}, {640, 1024}},
      {{639, 480, 60, D3DFMT_X8R8G8B8}, {639, 1024}},
      {{320, 200, 60, D3DFMT_X8R8G8B8}, {320, 1024}},
  };
  for (const auto &c : cases) {
    d3d.m_Desktop = c.desktop;
    // Below 640x480 the format must match as well. The R5G6B5 mode of the desktop's size is
    // dropped, and so is 320x240, even when the desktop is 320x200.
    d3d.m_Modes = {{320, 240, 60, D3DFMT_X8R8G8B8},
                   c.desktop,
                   {1024, 768, 60, D3DFMT_X8R8G8B8},
                   {c.desktop.Width, c.desktop.Height, 60, D3DFMT_R5G6B5}};
    ASSERT_EQ(app.EnumerateAdapters(), S_OK) << c.desktop.Width;
    const auto &dev = app.m_Adapters[0].devices[0];
    std::vector<UINT> widths;
    for (DWORD m = 0; m < dev.dwNumModes; ++m) widths.push_back(dev.modes[m].Width);
    EXPECT_EQ(widths, c.widths) << c.desktop.Width << "x" << c.desktop.Height;
    // dwCurrentMode points at the entry equal to the desktop in size and format.
    const auto &current = dev.modes[dev.dwCurrentMode];
    EXPECT_EQ(current.Width, c.desktop.Width);
    EXPECT_EQ(current.Height, c.desktop.Height);
    EXPECT_EQ(current.Format, D3DFMT_X8R8G8B8);
  }
  // A small desktop is no reason to offer other small modes.
  d3d.m_Desktop = {800, 450, 60, D3DFMT_X8R8G8B8};
  // Neither mode is the desktop mode and both are under 640x480, so this fails the same way as the
  // first test.
  d3d.m_Modes = {{320, 240, 60, D3DFMT_X8R8G8B8}, {512, 384, 60, D3DFMT_X8R8G8B8}};
  EXPECT_EQ(app.EnumerateAdapters(), (HRESULT)0x82000003);
}

// Each case gives the minimum depth and stencil bits and the formats offered, in order. found says
// whether any of them qualifies. For 24/0, D32 wins over D24S8 because it is offered first. For
// 24/8, none of D32, D24X8 or D16 has stencil bits.
TEST_F(DeviceCreation, DepthStencilFormatIsTheFirstThatMeetsTheMinimum) {
  struct TCase {
    DWORD depth, stencil;
    std::vector<D3DFORMAT> offered;
    bool found;
    D3DFORMAT expected;
  } cases[] = {
      {24, 0, {D3DFMT_D32, D3DFMT_D24S8}, true, D3DFMT_D32},
      {24, 0, {D3DFMT_D24S8}, true, D3DFMT_D24S8},
      {16, 0, {D3DFMT_D16, D3DFMT_D24S8}, true, D3DFMT_D24S8},
      {15, 1, {D3DFMT_D16, D3DFMT_D15S1}, true, D3DFMT_D15S1},
      {16, 1, {D3DFMT_D16, D3DFMT_D15S1}, false, D3DFMT_UNKNOWN},
      {24, 8, {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16}, false, D3DFMT_UNKNOWN},
  };
  for (const TCase &c : cases) {
    d3d.m_DepthFormats = c.offered;
    app.m_dwMinDepthBits = c.depth;
    app.m_dwMinStencilBits = c.stencil;
    // format is checked only when a format is found; otherwise only the returned bool matters.
    D3DFORMAT format = D3DFMT_UNKNOWN;
    EXPECT_EQ(app.FindDepthStencilFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, &format), c.found);
    if (c.found) {
      EXPECT_EQ(format, c.expected) << c.depth << "/" << c.stencil;
    }
  }
}

TEST_F(DeviceCreation, FullScreenFallsBackToWindowedThenTo640x480x16) {
  Prepare();
  app.m_bWindowed = FALSE;
  // Scripted results, one per CreateDevice call: full-screen fails, the windowed retry fails, and
  // the 640x480 16-bit retry succeeds.
  d3d.m_CreateResults = {E_FAIL, D3DERR_NOTAVAILABLE, S_OK};
  ASSERT_EQ(app.CreateWindowsAndDevice(), S_OK);
  ASSERT_EQ(d3d.m_CreateCalls.size(), 3u);
  const auto &first = d3d.m_CreateCalls[0], &second = d3d.m_CreateCalls[1], &third = d3d.m_CreateCalls[2];
  EXPECT_FALSE(first.parameters.Windowed);
  // The first try uses the mode of Prepare's 1280-wide monitor and hardware vertex processing with
  // FPU_PRESERVE. It also uses the D24S8 depth buffer found by enumeration.
  EXPECT_EQ(first.parameters.BackBufferWidth, 1280u);
  EXPECT_EQ(first.behavior, (DWORD)(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE));
  EXPECT_TRUE(first.parameters.EnableAutoDepthStencil);
  EXPECT_EQ(first.parameters.AutoDepthStencilFormat, D3DFMT_D24S8);
  EXPECT_TRUE(second.parameters.Windowed);
  // The last step forces a 640x480 R5G6B5 back buffer with the copy swap effect.
  EXPECT_EQ(third.parameters.BackBufferWidth, 640u);
  EXPECT_EQ(third.parameters.BackBufferHeight, 480u);
  EXPECT_EQ(third.parameters.BackBufferFormat, D3DFMT_R5G6B5);
  EXPECT_EQ(third.parameters.SwapEffect, D3DSWAPEFFECT_COPY);
  std::string log = Log();
  // Each step logs its reason and what it tries next, in this order.
  size_t at = 0;
  for (const char *line :
       {"ERROR: Failed to create device E_FAIL\n", "       Trying to create device in windowed mode\n",
        "ERROR: Failed to create device D3DERR_NOTAVAILABLE\n",
        "       Trying to create device in 640x480x16 mode\n"}) {
    // Each search starts at the previous match, so the lines must appear in this order. The ASSERT
    // names the first line that is missing.
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line;
  }
  // After creation: the cache draws with the device, the frame clock waits for the first frame.
  EXPECT_EQ(CDeviceStateManager::GetInstance()->GetDevice(), &device);
  // The stats string is the device type, then the kind of vertex processing, then the adapter
  // description.
  EXPECT_STREQ(app.m_strDeviceStats, "HAL (hw vp): Stand-in adapter 0");
  EXPECT_NE(log.find("Using device: HAL (hw vp): Stand-in adapter 0\n"), std::string::npos);
  EXPECT_TRUE(app.m_bActive);
}

TEST_F(DeviceCreation, AntialiasingTakesTheQualityTheAdapterHasOrFallsBackToNone) {
  struct Case {
    HRESULT check;
    DWORD levels, wanted;
    D3DMULTISAMPLE_TYPE type;
    DWORD quality;
    bool logged;
  } cases[] = {{S_OK, 2, 3, D3DMULTISAMPLE_NONMASKABLE, 1, false},
               {S_OK, 4, 0, D3DMULTISAMPLE_NONMASKABLE, 0, false},
               {D3DERR_NOTAVAILABLE, 0, 1, D3DMULTISAMPLE_NONE, 0, true},
               {S_OK, 0, 1, D3DMULTISAMPLE_NONE, 0, true}};
  Prepare();
  app.m_bAntialiasing = true;
  for (const Case &c : cases) {
    d3d.m_MultisampleResult = c.check;
    d3d.m_MultisampleLevels = c.levels;
    app.m_dwMultisampleQuality = c.wanted;
    // Each pass clears the recorded calls, scripts a single success and moves mark, so Log() sees
    // only this pass.
    d3d.m_CreateCalls.clear();
    d3d.m_CreateResults = {S_OK};
    mark = GlobalLog.GetText().size();
    ASSERT_EQ(app.CreateWindowsAndDevice(), S_OK);
    ASSERT_EQ(d3d.m_CreateCalls.size(), 1u);
    EXPECT_EQ(d3d.m_CreateCalls[0].parameters.MultiSampleType, c.type) << c.levels;
    EXPECT_EQ(d3d.m_CreateCalls[0].parameters.MultiSampleQuality, c.quality) << c.levels;
    EXPECT_EQ(Log().find("Antialiasing is not available") != std::string::npos, c.logged) << c.levels;
  }
}

// Full screen with the cursor wanted, the device gets the arrow and shows it.
class CursorDevice : public RecordingDevice {
 public:
  // Records each argument so the test can check that exactly one ShowCursor(TRUE) reached the
  // device.
  BOOL STDMETHODCALLTYPE ShowCursor(BOOL show) override {
    m_Shows.push_back(show);
    return FALSE;
  }
  std::vector<BOOL> m_Shows;
};

TEST_F(DeviceCreation, FullScreenWithTheCursorShowsTheDeviceCursor) {
  CursorDevice cursorDevice;
  d3d.m_pDevice = &cursorDevice;
  Prepare();
  app.m_bWindowed = FALSE;
  app.m_bShowCursorWhenFullscreen = TRUE;
  ASSERT_EQ(app.CreateWindowsAndDevice(), S_OK);
  EXPECT_EQ(cursorDevice.m_Shows, std::vector<BOOL>{TRUE});
  // The arrow: 32x32, its tip in the top-left corner.
  const TCursorImage &arrow = ArrowCursorImage();
  EXPECT_EQ(32u, arrow.m_uWidth);
  // The mask holds 64 rows for the 32-row image. m_pMask[31] is the last pixel of the top row.
  EXPECT_EQ(64u, arrow.m_uMaskHeight);
  EXPECT_EQ(0u, arrow.m_pMask[0]) << "the tip is drawn";
  EXPECT_NE(0u, arrow.m_pMask[31]) << "the top-right corner is transparent";
  // cursorDevice lives on this test's stack and is destroyed when the body ends, before TearDown
  // runs. The pointers to it are therefore cleared here.
  CDeviceStateManager::GetInstance()->SetDevice(nullptr);
  app.m_pd3dDevice = nullptr;
}

TEST_F(DeviceCreation, MultiheadFallsBackToSwapChainsThenToOneHead) {
  d3d.m_uAdapterCount = 2;
  // Both adapters form one group of two, and the app gets the same caps.
  d3d.m_Caps = HardwareCaps(2);
  Prepare(2);
  app.m_d3dCaps = d3d.m_Caps;
  app.m_bWindowed = FALSE;
  app.m_bMultihead = TRUE;
  // Scripted results: the group device fails, the single device with swap chains fails, and the
  // retry without multihead succeeds.
  d3d.m_CreateResults = {E_FAIL, E_FAIL, S_OK};
  ASSERT_EQ(app.CreateWindowsAndDevice(), S_OK);
  ASSERT_EQ(d3d.m_CreateCalls.size(), 3u);
  EXPECT_TRUE(d3d.m_CreateCalls[0].behavior & D3DCREATE_ADAPTERGROUP_DEVICE);
  // The adapter-group try asks for no automatic depth stencil.
  EXPECT_FALSE(d3d.m_CreateCalls[0].parameters.EnableAutoDepthStencil);
  // The group refused: one windowed device with swap chains for the other heads.
  EXPECT_FALSE(d3d.m_CreateCalls[1].behavior & D3DCREATE_ADAPTERGROUP_DEVICE);
  EXPECT_TRUE(d3d.m_CreateCalls[1].parameters.Windowed);
  // This windowed device's back buffer is 400 wide, not the 1280 of a monitor.
  EXPECT_EQ(d3d.m_CreateCalls[1].parameters.BackBufferWidth, 400u);
  // Refused too: multihead off, the present parameters as they were (full-screen).
  EXPECT_FALSE(d3d.m_CreateCalls[2].behavior & D3DCREATE_ADAPTERGROUP_DEVICE);
  EXPECT_FALSE(d3d.m_CreateCalls[2].parameters.Windowed);
  EXPECT_TRUE(d3d.m_CreateCalls[2].parameters.EnableAutoDepthStencil);
  // The final fallback turns multihead off in the application itself.
  EXPECT_FALSE(app.m_bMultihead);
  std::string log = Log();
  EXPECT_NE(log.find("ERROR: Failed to create multihead device E_FAIL\n"), std::string::npos);
  size_t at = log.find("ERROR: Failed to create device in multi head mode: E_FAIL\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(log.find("       Trying to create device when multi head mode is disabled\n", at),
            std::string::npos);
}

TEST_F(DeviceCreation, ALostDeviceEndsTheChainAtOnce) {
  Prepare();
  app.m_bWindowed = FALSE;
  d3d.m_CreateResults = {D3DERR_DEVICELOST};
  // A lost device stops the chain after one call. That result is returned, and no device is kept.
  EXPECT_EQ(app.CreateWindowsAndDevice(), D3DERR_DEVICELOST);
  EXPECT_EQ(d3d.m_CreateCalls.size(), 1u);
  EXPECT_NE(Log().find("Can't CreateDevice: D3DERR_DEVICELOST!\n"), std::string::npos);
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
}

TEST_F(DeviceCreation, WhenEveryStepFailsTheLastResultIsReturned) {
  Prepare();  // windowed from the start: no windowed retry
  // The app is already windowed, so after the first failure the chain goes straight to the 640x480
  // 16-bit step. That step's E_OUTOFMEMORY is returned, not the first E_FAIL.
  d3d.m_CreateResults = {E_FAIL, E_OUTOFMEMORY};
  EXPECT_EQ(app.CreateWindowsAndDevice(), E_OUTOFMEMORY);
  ASSERT_EQ(d3d.m_CreateCalls.size(), 2u);
  EXPECT_EQ(d3d.m_CreateCalls[1].parameters.BackBufferFormat, D3DFMT_R5G6B5);
  EXPECT_NE(Log().find("Can't CreateDevice: E_OUTOFMEMORY!\n"), std::string::npos);
}

TEST_F(DeviceCreation, FailedDeviceObjectsReleaseTheDevice) {
  Prepare();
  // The application's device-object setup is scripted to fail; the log line checked below names
  // InitDeviceObjects.
  app.m_InitResult = E_FAIL;
  EXPECT_EQ(app.CreateWindowsAndDevice(), E_FAIL);
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
  EXPECT_EQ(device.m_uRefs, 1u);  // the reference handed out was given back
  EXPECT_NE(Log().find("Error: InitDeviceObjects FAILED!\n"), std::string::npos);
  // The state cache is detached from the released device as well.
  EXPECT_EQ(CDeviceStateManager::GetInstance()->GetDevice(), nullptr);
}

TEST_F(DeviceCreation, TheDirect3DOrdinalIsUsedNotTheTableIndex) {
  // Adapter 0 lacks the pixel shaders asked for, so adapter 1 takes table entry 0.
  d3d.m_uAdapterCount = 2;
  // Adapter 0 reports pixel shaders 1.1 and adapter 1 reports 3.0.
  d3d.m_AdapterCaps = {HardwareCaps(1, D3DPS_VERSION(1, 1)), HardwareCaps(1, D3DPS_VERSION(3, 0))};
  app.m_iMinPixelShaderVersion = 20;
  ASSERT_EQ(app.EnumerateAdapters(), S_OK);
  ASSERT_EQ(app.m_dwNumAdapters, 1u);
  // The current ordinal is Direct3D's adapter number 1, while the table holds that adapter at
  // index 0.
  app.m_uCurrentAdapterOrdinal = 1;
  app.m_dwNumMonitors = 2;
  for (int i = 0; i < 2; ++i) {
    app.m_Monitors[i].hMonitor = (HMONITOR)(uintptr_t)(0x4D000 + i);
    app.m_Monitors[i].iAdapter = i;
    app.m_Monitors[i].rc = {1280 * i, 0, 1280 * (i + 1), 720};
    app.m_Monitors[i].dwRefreshRate = 50;
  }
  ASSERT_EQ(app.CreateMainWindows(), S_OK);
  // The main window is placed on the monitor of adapter 1, and monitor 0 gets no window.
  EXPECT_EQ(app.m_Monitors[1].hWnd, app.m_hWnd);
  EXPECT_EQ(app.m_Monitors[0].hWnd, nullptr);
  GetClientRect(app.m_hWnd, &app.m_rcWindowClient);
  app.m_bMultiMonitorMode = FALSE;
  ASSERT_EQ(app.CreateWindowsAndDevice(), S_OK);
  ASSERT_EQ(d3d.m_CreateCalls.size(), 1u);
  // CreateDevice receives ordinal 1, not table index 0.
  EXPECT_EQ(d3d.m_CreateCalls[0].adapter, 1u);
  EXPECT_STREQ(app.m_strDeviceStats, "HAL (hw vp): Stand-in adapter 1");
}

TEST_F(DeviceCreation, APerfHUDAdapterGetsAReferenceDevice) {
  d3d.m_uAdapterCount = 2;
  // The description of the second adapter is the one the creation looks for. So that adapter is
  // chosen over adapter 0 and created as a reference device, keeping the hardware vertex
  // processing flag.
  d3d.m_Descriptions = {"Plain adapter", "NVIDIA PerfHUD"};
  Prepare();
  ASSERT_EQ(app.CreateWindowsAndDevice(), S_OK);
  ASSERT_EQ(d3d.m_CreateCalls.size(), 1u);
  EXPECT_EQ(d3d.m_CreateCalls[0].adapter, 1u);
  EXPECT_EQ(d3d.m_CreateCalls[0].type, D3DDEVTYPE_REF);
  EXPECT_EQ(d3d.m_CreateCalls[0].behavior,
            (DWORD)(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE));
  // For this device the stats show the reference type and simulated hardware vertex processing,
  // with no adapter description.
  EXPECT_STREQ(app.m_strDeviceStats, "REF (simulated hw vp)");
}

TEST_F(DeviceCreation, MonitorsComeFromTheDisplayDevicesAndFindTheirAdapter) {
  // Runs only without a display, where the platform offers a virtual monitor.
  if (PlatformHasDisplay()) GTEST_SKIP() << "checks the virtual monitor of a machine without display";
  // The value gives the virtual monitor as WIDTHxHEIGHT@HZ. It is unset straight after enumeration
  // so that later tests do not see it.
  setenv("FROSTMERE_HEADLESS_MODE", "800x600@50", 1);
  ASSERT_EQ(app.EnumerateAdapters(), S_OK);
  app.EnumerateMonitors();
  unsetenv("FROSTMERE_HEADLESS_MODE");
  ASSERT_EQ(app.m_dwNumMonitors, 1u);
  const auto &monitor = app.m_Monitors[0];
  EXPECT_NE(monitor.hMonitor, nullptr);
  EXPECT_EQ(monitor.iAdapter, 0);  // the stand-in adapter is named like the display device
  EXPECT_EQ(monitor.rc.right - monitor.rc.left, 800);
  EXPECT_EQ(monitor.rc.bottom - monitor.rc.top, 600);
  EXPECT_EQ(monitor.dwRefreshRate, 50u);
  EXPECT_NE(Log().find("Monitor 0 found. l: 0 r: 800 t: 0 b: 600 50 Hz\n"), std::string::npos);
  ASSERT_EQ(app.CreateMainWindows(), S_OK);
  EXPECT_EQ(app.m_Monitors[0].hWnd, app.m_hWnd);
  // A 50 Hz monitor gives a limit of 25, half its refresh rate.
  EXPECT_EQ(app.GetFrameRateLimit(), 25.0f);
}

}  // namespace
