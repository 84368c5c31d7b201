// A device for a screensaver host's window that its owner destroyed before
// the device was made (a host that ended its hack at once): the creation
// fails with D3DERR_NOTAVAILABLE, the window's end is known, and nothing
// crashes on the way (the GL context needs the window it is made for).
#include <d3d9.h>
#include <platform/window.h>
#include <windows.h>

#include <cstdlib>

#include "D3D9TestSupport.h"
#include "PlainXWindow.h"
#include "XvfbServer.h"
#include "platform/d3d9_test.h"

TEST(HostWindowDevice, AWindowGoneBeforeItsDeviceIsAFailedCreation) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("640x480x24")) << "Xvfb did not start";
  EXPECT_EQ(RunDisplayChild(server.Display(), "HostWindowDeviceChild.*"), 0)
      << "the checks in the child process failed (see its output)";
}

TEST(HostWindowDeviceChild, AWindowGoneBeforeItsDeviceIsAFailedCreation) {
  if (!std::getenv("FROSTMERE_XVFB_CHILD"))
    GTEST_SKIP() << "runs in the child process of the host window test";
  unsigned long host = OpenPlainXWindow(320, 240);
  ASSERT_NE(host, 0u);
  int width = 0, height = 0;
  ASSERT_TRUE(PlatformUseHostWindow(host, false, width, height));
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HostWindowDeviceTest";
  RegisterClassA(&wc);
  // The next top-level window takes the host's window as its surface.
  HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "host", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_NE(PlatformGetSDLWindow(hwnd), nullptr);
  DestroyPlainXWindow(host);

  PlatformD3D9ForceHeadless(false);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 320;
  pp.BackBufferHeight = 240;
  pp.BackBufferFormat = D3DFMT_UNKNOWN;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.hDeviceWindow = hwnd;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9 *dev = nullptr;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(dev, nullptr);
  EXPECT_TRUE(PlatformHostWindowDestroyed());
  EXPECT_EQ(d3d->Release(), 0u);
  DestroyWindow(hwnd);
}
