// A device in an SDL window on a private Xvfb server.

#include <cstdlib>
#include <string>

#include "D3D9TestSupport.h"
#include "XvfbServer.h"
#include "platform/d3d9_test.h"

// The test starts Xvfb at 800x600, points DISPLAY at it and creates a windowed device. The adapter
// is expected to report the server's mode.
TEST(WindowedDeviceTest, PresentsFramesInAnSdlWindow) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("800x600x24")) << "Xvfb did not start";
  // The old value is copied into `saved` because a later setenv may overwrite the string that
  // getenv returned.
  const char *old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  setenv("DISPLAY", server.Display().c_str(), 1);
  // Called after DISPLAY is set and before Direct3DCreate9.
  PlatformD3D9ForceHeadless(false);

  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  ASSERT_GE(d3d->GetAdapterCount(), 1u);
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 800u);
  EXPECT_EQ(mode.Height, 600u);

  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 320;
  pp.BackBufferHeight = 240;
  // In windowed mode, UNKNOWN takes the display's format, which CreateDevice writes back as
  // X8R8G8B8.
  pp.BackBufferFormat = D3DFMT_UNKNOWN;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9 *dev = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
            D3D_OK);
  EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
  // Only the last frame shows: it clears with red 4 * 40 = 160, which the front buffer must hold.
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(frame * 40, 100, 200),
                         1.0f, 0),
              D3D_OK);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  IDirect3DSurface9 *shot = nullptr;
  ASSERT_EQ(dev->CreateOffscreenPlainSurface(320, 240, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &shot, nullptr),
            D3D_OK);
  ASSERT_EQ(dev->GetFrontBufferData(0, shot), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(shot->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(static_cast<const uint32_t *>(lr.pBits)[0], (uint32_t)D3DCOLOR_XRGB(160, 100, 200));
  shot->UnlockRect();
  shot->Release();
  // A count of 0 shows that no other reference to the device or the Direct3D object is left.
  EXPECT_EQ(dev->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);

  // DISPLAY is restored, or unset when it was not set before the test.
  if (old)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
}
