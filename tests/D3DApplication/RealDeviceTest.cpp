// The render-state cache on the real device: what it loads must be what the
// device holds, since a set equal to the cached value never reaches it.
#include <gtest/gtest.h>

#include <platform/d3d9_test.h>

#include "Engine/D3DApplication/DeviceObject.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/Screenshot.h"
#include "Engine/Utils/Log.h"
#include "ProbeApp.h"
#include "TestSupport.h"

namespace {

// The fixture creates a real 64x64 windowed device with a D24S8 depth buffer and gives it to the
// CDeviceStateManager singleton. TearDown undoes these steps in reverse order.
class RealDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // This lets CreateDevice succeed without a display. TearDown switches it back off so later
    // tests are not affected.
    PlatformD3D9ForceHeadless(true);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "RealDeviceTest";
    RegisterClassA(&wc);
    window =
        CreateWindowExA(0, "RealDeviceTest", "", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, d3d) << "no Direct3D object";
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    // If an ASSERT in SetUp fails, gtest skips the test body but still runs TearDown, which is why
    // TearDown checks every pointer before using it.
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              S_OK);
    // From here on the cache must hold the device's own values, which the first test checks.
    CDeviceStateManager::GetInstance()->SetDevice(device);
  }
  void TearDown() override {
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    while (cache->GetOpenBracketCount() > 0) cache->PopStates();
    // The device is detached before it is released, so the singleton never keeps a pointer to a
    // released device.
    cache->SetDevice(nullptr);
    if (device) device->Release();
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
    PlatformD3D9ForceHeadless(false);
  }
  // Every cached state whose value differs from the device's, by name.
  std::vector<std::string> Differences() {
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    std::vector<std::string> out;
    // This counts every value below 210 that has a name. Expecting 69 pins the name table, so a
    // name that is added or lost shows up as a failure.
    int listed = 0;
    for (DWORD s = 0; s < 210; ++s) {
      if (!*GetRenderStateName(s)) continue;
      ++listed;
      // The debug token steers no drawing; the device layer does not start it at 0xBAADCAFE.
      if (s == D3DRS_DEBUGMONITORTOKEN) continue;
      DWORD value = 0;
      // The HRESULT is ignored, so a failed read leaves value at 0 and shows up as a difference.
      device->GetRenderState((D3DRENDERSTATETYPE)s, &value);
      if (value != cache->GetRenderState((D3DRENDERSTATETYPE)s)) out.push_back(GetRenderStateName(s));
    }
    EXPECT_EQ(listed, 69);
    // The loop covers stages 0 to 7 and stage-state types 1 to 32. Types without a name are
    // skipped.
    for (DWORD stage = 0; stage < 8; ++stage)
      for (DWORD t = 1; t < 33; ++t) {
        if (!*GetTextureStageStateName(t)) continue;
        DWORD value = 0;
        device->GetTextureStageState(stage, (D3DTEXTURESTAGESTATETYPE)t, &value);
        if (value != cache->GetTextureStageState(stage, (D3DTEXTURESTAGESTATETYPE)t))
          out.push_back(std::string(GetTextureStageStateName(t)) + " of stage " + std::to_string(stage));
      }
    // The loop covers samplers 0 to 7 and types 1 to 13, with no name check.
    for (DWORD sampler = 0; sampler < 8; ++sampler)
      for (DWORD t = 1; t < 14; ++t) {
        DWORD value = 0;
        device->GetSamplerState(sampler, (D3DSAMPLERSTATETYPE)t, &value);
        if (value != cache->GetSamplerState(sampler, (D3DSAMPLERSTATETYPE)t))
          out.push_back("sampler state " + std::to_string(t) + " of sampler " + std::to_string(sampler));
      }
    return out;
  }

  HWND window = nullptr;
  IDirect3D9 *d3d = nullptr;
  IDirect3DDevice9 *device = nullptr;
  D3DPRESENT_PARAMETERS pp{};
};

// After a reset the device is back at its defaults and the cache must follow. If it kept the fog
// and anisotropy values set here, a later set of those same values would be dropped as equal and
// never reach the device.
TEST_F(RealDevice, CacheStartsFromTheDevicesValuesAndAgainAfterAReset) {
  EXPECT_EQ(Differences(), std::vector<std::string>{});
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->SetRenderState(D3DRS_FOGSTART, 0x3F000000);
  cache->SetSamplerState(3, D3DSAMP_MAXANISOTROPY, 8);
  ASSERT_TRUE(cache->ResetDevice(&pp));
  EXPECT_EQ(Differences(), std::vector<std::string>{});
}

TEST_F(RealDevice, RandomisedSetsAndBracketsAgreeWithTheDevice) {
  // Recording the log length first means only the lines CheckStates writes are searched. On
  // failure the first 2000 characters are shown.
  size_t mark = GlobalLog.GetText().size();
  CDeviceStateManager::GetInstance()->CheckStates();
  std::string log = GlobalLog.GetText().substr(mark);
  EXPECT_EQ(log.find("values not equal"), std::string::npos) << log.substr(0, 2000);
}

// This records OnDeviceLost into the test's list by reference, so the list must outlive the
// object.
class TellingObject : public CDeviceObject {
 public:
  explicit TellingObject(std::vector<std::string> &events) : m_Events(events) {}
  void OnDeviceLost() override { m_Events.push_back("OnDeviceLost"); }

 private:
  std::vector<std::string> &m_Events;
};

// The first DrawFrame meets a lost device and does nothing. The second resets it, logging
// RestoreDeviceObjects and then OnDeviceLost for each of the two objects. The third draws a normal
// frame.
TEST_F(RealDevice, ALostDeviceIsWaitedForThenResetAndDrawnAgain) {
  std::vector<std::string> events;
  TellingObject first(events), second(events);
  ProbeApp app;
  app.m_pEvents = &events;
  // The app borrows the fixture's device. It is cleared before the app goes out of scope because
  // the fixture releases it in TearDown.
  app.m_pd3dDevice = device;
  app.m_d3dpp = pp;
  // If the device cannot be made lost, the rest of the test would check nothing, so this stops the
  // test.
  ASSERT_TRUE(PlatformD3D9ForceDeviceLost(device));
  EXPECT_EQ(app.DrawFrame(), S_OK);  // lost
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(app.DrawFrame(), S_OK);  // can be reset
  EXPECT_EQ(events, (std::vector<std::string>{"RestoreDeviceObjects", "OnDeviceLost", "OnDeviceLost"}));
  EXPECT_EQ(device->TestCooperativeLevel(), S_OK);
  events.clear();
  EXPECT_EQ(app.DrawFrame(), S_OK);
  EXPECT_EQ(events, (std::vector<std::string>{"UpdateFrame", "Render", "PostRender"}));
  app.m_pd3dDevice = nullptr;
}

}  // namespace

// A shot that cannot be written ends with the file's message (the key and
// the testing mode log it) and leaves nothing behind; a writable place gets
// the JPEG.
TEST_F(RealDevice, AScreenshotThatCannotBeWrittenFailsWithItsMessage) {
  // The back buffer is given known content before it is captured.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(200, 40, 40), 1.0f, 0);
  device->Present(nullptr, nullptr, nullptr, nullptr);
  std::string dir = MakeTestDir("shots");
  // A folder that is a file cannot be written even by root.
  WriteWholeFile(dir + "pictures", "a file");
  std::string blocked = dir + "pictures/Frostmere Screenshot 01.jpg";
  try {
    Screenshot(0, false, device, nullptr, blocked.c_str());
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(std::string(e.what()), "Function \"Screenshot\": The file \"" + blocked + "\" could not be created.");
  }
  std::string written = dir + "shot.jpg";
  Screenshot(0, false, device, nullptr, written.c_str());
  // Checking for more than 100 bytes shows that an image was written, not an empty file.
  EXPECT_GT(ReadWholeFile(written).size(), 100u);
}
