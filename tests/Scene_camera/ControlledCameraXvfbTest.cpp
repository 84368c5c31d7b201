// With a real X server (Xvfb started by the test): keys and mouse injected
// through XTest steer the free camera through its 20 ms input timer, its
// window and the DirectInput mouse. The checks run in a child process that
// has DISPLAY set, since the choice between display and virtual windows is
// made once.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <platform/window.h>

#include "Engine/D3DApplication/DirectInputMouse.h"
#include "Engine/Scene/ControlledCamera.h"
#include "XvfbServer.h"


namespace {


struct XDisplay;
struct XTest {
  XDisplay *display = nullptr;
  XDisplay *(*OpenDisplay)(const char *) = nullptr;
  unsigned char (*KeysymToKeycode)(XDisplay *, unsigned long) = nullptr;
  int (*Flush)(XDisplay *) = nullptr;
  int (*FakeKey)(XDisplay *, unsigned, int, unsigned long) = nullptr;
  int (*FakeButton)(XDisplay *, unsigned, int, unsigned long) = nullptr;
  int (*FakeMotion)(XDisplay *, int, int, int, unsigned long) = nullptr;
  int (*FakeRelativeMotion)(XDisplay *, int, int, unsigned long) = nullptr;

  bool Load() {
    void *x11 = dlopen("libX11.so.6", RTLD_NOW);
    void *xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst) return false;
    OpenDisplay = reinterpret_cast<decltype(OpenDisplay)>(dlsym(x11, "XOpenDisplay"));
    KeysymToKeycode = reinterpret_cast<decltype(KeysymToKeycode)>(dlsym(x11, "XKeysymToKeycode"));
    Flush = reinterpret_cast<decltype(Flush)>(dlsym(x11, "XFlush"));
    FakeKey = reinterpret_cast<decltype(FakeKey)>(dlsym(xtst, "XTestFakeKeyEvent"));
    FakeButton = reinterpret_cast<decltype(FakeButton)>(dlsym(xtst, "XTestFakeButtonEvent"));
    FakeMotion = reinterpret_cast<decltype(FakeMotion)>(dlsym(xtst, "XTestFakeMotionEvent"));
    FakeRelativeMotion =
        reinterpret_cast<decltype(FakeRelativeMotion)>(dlsym(xtst, "XTestFakeRelativeMotionEvent"));
    if (!OpenDisplay || !KeysymToKeycode || !Flush || !FakeKey || !FakeButton || !FakeMotion ||
        !FakeRelativeMotion)
      return false;
    display = OpenDisplay(nullptr);
    return display != nullptr;
  }

  void KeyDown(unsigned long keysym, bool down) {
    FakeKey(display, KeysymToKeycode(display, keysym), down ? 1 : 0, 0);
    Flush(display);
  }
};

const unsigned long kXK_Up = 0xFF52;

// Dispatches messages (the camera's timer among them) for about `ms`.
void Pump(int ms) {
  MSG msg;
  for (int waited = 0; waited < ms; waited += 10) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(10);
  }
}

LRESULT CALLBACK TestWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

TEST(ControlledCameraXvfb, KeysAndMouseSteerTheFreeCamera) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  void *xtst = dlopen("libXtst.so.6", RTLD_NOW);
  if (!xtst) GTEST_SKIP() << "libXtst is not installed";
  dlclose(xtst);
  XvfbServer server;
  ASSERT_TRUE(server.Start("800x600x24")) << "Xvfb did not start";
  EXPECT_EQ(RunDisplayChild(server.Display(), "ControlledCameraXvfbChild.*"), 0) << "the checks in the child process failed (see its output)";
}

TEST(ControlledCameraXvfbChild, KeysAndMouseSteerTheFreeCamera) {
  if (!std::getenv("FROSTMERE_XVFB_CHILD")) GTEST_SKIP() << "runs in the child process of the Xvfb test";
  ASSERT_TRUE(PlatformHasDisplay());
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = TestWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "FreeCameraTest";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(WS_EX_TOPMOST, "FreeCameraTest", "Free camera", WS_POPUP | WS_VISIBLE, 0, 0,
                                800, 600, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  TDirectInputMouse *mouse = GetDirectInputMouse();
  ASSERT_NE(mouse->m_pMouse, nullptr);
  mouse->m_pMouse->Acquire();

  XTest x;
  ASSERT_TRUE(x.Load());
  x.FakeMotion(x.display, -1, 400, 300, 0);
  x.Flush(x.display);
  Pump(200);

  CControlledCamera::SetInstance(nullptr);
  CControlledCamera *camera = CControlledCamera::Create(nullptr);
  camera->SetPersistStates(false);
  camera->SetWindow(window);
  camera->SetSpeeds(1.0f, 1.0f, 1.0f);
  Pump(100);
  const D3DXVECTOR3 start = camera->GetSteeringPosition();

  // The up arrow held: one unit forward (steering +Z) per 20 ms tick.
  x.KeyDown(kXK_Up, true);
  Pump(400);
  x.KeyDown(kXK_Up, false);
  Pump(100);
  const D3DXVECTOR3 moved = camera->GetSteeringPosition();
  EXPECT_GT(moved.z - start.z, 3.0f) << "the held key moved the camera forward";
  EXPECT_NEAR(moved.x, start.x, 1e-3f);
  EXPECT_NEAR(moved.y, start.y, 1e-3f);
  // Released, it stays.
  Pump(200);
  EXPECT_EQ(camera->GetSteeringPosition().z, moved.z);

  // Dragging with the right button pans: 100 pixels to the right are
  // 1 x 100 x 0.3 units along the camera's right, read from the DirectInput
  // mouse.
  x.FakeButton(x.display, 3, 1, 0);
  x.Flush(x.display);
  Pump(100);
  for (int i = 0; i < 5; ++i) {
    x.FakeRelativeMotion(x.display, 20, 0, 0);
    x.Flush(x.display);
    Pump(40);
  }
  x.FakeButton(x.display, 3, 0, 0);
  x.Flush(x.display);
  Pump(150);
  const D3DXVECTOR3 panned = camera->GetSteeringPosition();
  EXPECT_NEAR(panned.x - moved.x, 30.0f, 0.5f) << "the mouse drag panned the camera";
  EXPECT_NEAR(panned.z, moved.z, 1e-3f);

  // Dragging with the left button turns the view; the cursor is held in
  // place meanwhile.
  x.FakeButton(x.display, 1, 1, 0);
  x.Flush(x.display);
  Pump(100);
  for (int i = 0; i < 5; ++i) {
    x.FakeRelativeMotion(x.display, 20, 0, 0);
    x.Flush(x.display);
    Pump(40);
  }
  x.FakeButton(x.display, 1, 0, 0);
  x.Flush(x.display);
  Pump(150);
  D3DXVECTOR3 forward;
  const D3DXVECTOR3 z(0, 0, 1);
  D3DXVec3TransformNormal(&forward, &z, &camera->GetOrientation());
  const float yaw = std::atan2(forward.x, forward.z);
  std::fprintf(stderr, "yaw after the drag: %f\n", yaw);
  EXPECT_NEAR(yaw, 100 * 0.002f, 0.05f) << "the mouse drag turned the camera";
  EXPECT_FALSE(camera->m_bCursorCaptured) << "the cursor is let go with the button";

  CControlledCamera::SetInstance(nullptr);
  DestroyWindow(window);
}
