// With a real X server: the program's application object opens its window on
// the display, renders into it, and a key pressed on the X server ends the
// run. The application runs in a child process that has DISPLAY set (the
// choice between display and virtual windows is made once per process).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <platform/d3d9_test.h>
#include <platform/window.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "PreviewApp.h"
#include "TestSupport.h"
#include "XvfbServer.h"

namespace {

const char kReadyEvent[] = "Frostmere d3dapp test window ready";

// Key presses through the XTest extension, loaded at run time.
struct XKeyboard {
  void *display = nullptr;
  void *(*OpenDisplay)(const char *) = nullptr;
  int (*CloseDisplay)(void *) = nullptr;
  unsigned char (*KeysymToKeycode)(void *, unsigned long) = nullptr;
  int (*Flush)(void *) = nullptr;
  int (*FakeKey)(void *, unsigned, int, unsigned long) = nullptr;
  int (*FakeMotion)(void *, int, int, int, unsigned long) = nullptr;

  ~XKeyboard() {
    if (display) CloseDisplay(display);
  }
  bool Open(const std::string &name) {
    void *x11 = dlopen("libX11.so.6", RTLD_NOW);
    void *xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst) return false;
    OpenDisplay = reinterpret_cast<decltype(OpenDisplay)>(dlsym(x11, "XOpenDisplay"));
    CloseDisplay = reinterpret_cast<decltype(CloseDisplay)>(dlsym(x11, "XCloseDisplay"));
    KeysymToKeycode = reinterpret_cast<decltype(KeysymToKeycode)>(dlsym(x11, "XKeysymToKeycode"));
    Flush = reinterpret_cast<decltype(Flush)>(dlsym(x11, "XFlush"));
    FakeKey = reinterpret_cast<decltype(FakeKey)>(dlsym(xtst, "XTestFakeKeyEvent"));
    FakeMotion = reinterpret_cast<decltype(FakeMotion)>(dlsym(xtst, "XTestFakeMotionEvent"));
    if (!OpenDisplay || !CloseDisplay || !KeysymToKeycode || !Flush || !FakeKey || !FakeMotion) return false;
    display = OpenDisplay(name.c_str());
    return display != nullptr;
  }
  void PressSpace() {
    FakeMotion(display, -1, 400, 300, 0);  // the pointer over the window gives it the keys
    unsigned code = KeysymToKeycode(display, 0x20);
    FakeKey(display, code, 1, 0);
    FakeKey(display, code, 0, 0);
    Flush(display);
  }
};

class ReportingPreviewApp : public CPreviewApp {
 public:
  using CPreviewApp::CPreviewApp;
  HWND MainWindow() const { return m_hWnd; }
  DWORD MonitorCount() const { return m_dwNumMonitors; }
  bool WindowsOnEveryMonitor() const {
    for (DWORD i = 0; i < m_dwNumMonitors; ++i)
      if (m_Monitors[i].hMonitor && !m_Monitors[i].hWnd) return false;
    return true;
  }
};

TEST(ChildProcess, XvfbPreview) {
  if (!IsChild("XvfbPreview")) GTEST_SKIP() << "runs only as the child of Xvfb.AKeyEndsThePreview";
  PlatformD3D9ForceHeadless(false);
  ASSERT_TRUE(PlatformHasDisplay());
  ReportingPreviewApp app("frostmere");
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  EXPECT_GE(app.MonitorCount(), 1u);
  EXPECT_TRUE(app.WindowsOnEveryMonitor());
  EXPECT_NE(PlatformGetSDLWindow(app.MainWindow()), nullptr) << "a real window on the display";
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, kReadyEvent);
  ASSERT_NE(ready, nullptr);
  SetEvent(ready);
  CloseHandle(ready);
  EXPECT_EQ(app.Run(), 0);
  EXPECT_GT(app.GetFramesDrawn(), 0u);
  app.DestroyWindowAndDevice();
}

TEST(Xvfb, AKeyEndsThePreview) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("800x600x24")) << "Xvfb did not start";
  XKeyboard keyboard;
  if (!keyboard.Open(server.Display())) GTEST_SKIP() << "libX11/libXtst are not installed";

  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kReadyEvent);
  ASSERT_NE(ready, nullptr);
  std::string previous = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", server.Display().c_str(), 1);
  setenv("FROSTMERE_NO_MESSAGEBOX", "1", 1);
  pid_t child = StartChild("XvfbPreview", MakeTestDir("xvfb"), false);
  if (previous.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", previous.c_str(), 1);
  ASSERT_GT(child, 0);
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0) << "the window did not come up";
  CloseHandle(ready);
  // Frames are running; a key press ends them.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  keyboard.PressSpace();
  EXPECT_EQ(WaitForChild(child, 30000), 0);
}

}  // namespace
