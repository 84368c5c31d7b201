// With a real X server (Xvfb started by the test on a free display number):
// real SDL windows, and key and mouse input injected through XTest arriving
// as window messages. The checks run in a child process that has DISPLAY set,
// since the choice between display and virtual windows is made once.
#include <gtest/gtest.h>

#include <dinput.h>
#include <dwmapi.h>
#include <platform/window.h>

#include "UserTestSupport.h"
#include "XvfbServer.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


namespace {


// Starts Xvfb and runs the XvfbChild tests in a child process pointed at it, skipping when Xvfb or
// libXtst is missing. The XvfbChild tests skip themselves unless FROSTMERE_XVFB_CHILD is set, so
// outside that child only the parent does anything. In the child, XTest loads X11 and XTest entry
// points at run time and injects keys, clicks, motion, focus changes, screen-saver activation and
// a compositing-manager selection. PumpFor or PumpSettle then dispatch messages until the matching
// window messages appear in the record, and CleanUpWindows runs at the end of each child test.
TEST(Xvfb, RealWindowsReceiveInjectedInput) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  // This only probes for the library so that the test can skip early; the child loads it again in
  // XTest::Load.
  void *xtst = dlopen("libXtst.so.6", RTLD_NOW);
  if (!xtst) GTEST_SKIP() << "libXtst is not installed";
  dlclose(xtst);
  XvfbServer server;
  // The geometry given here, 1024 by 768 at 24 bits, is what the child checks through
  // GetSystemMetrics and EnumDisplaySettingsA.
  ASSERT_TRUE(server.Start("1024x768x24")) << "Xvfb did not start";
  EXPECT_EQ(RunDisplayChild(server.Display(), "XvfbChild.*"), 0) << "the checks in the child process failed (see its output)";
}

// --- the child half ---

struct XDisplay;
// Holds X11 and XTest functions looked up with dlsym, so the test binary does not link against
// either library. Copying is deleted because the destructor closes the display, and a copy would
// close it twice.
struct XTest {
  XDisplay *display = nullptr;
  XDisplay *(*OpenDisplay)(const char *) = nullptr;
  int (*CloseDisplay)(XDisplay *) = nullptr;
  unsigned char (*KeysymToKeycode)(XDisplay *, unsigned long) = nullptr;
  int (*Flush)(XDisplay *) = nullptr;
  int (*FakeKey)(XDisplay *, unsigned, int, unsigned long) = nullptr;
  int (*FakeButton)(XDisplay *, unsigned, int, unsigned long) = nullptr;
  int (*FakeMotion)(XDisplay *, int, int, int, unsigned long) = nullptr;
  int (*FakeRelativeMotion)(XDisplay *, int, int, unsigned long) = nullptr;
  int (*SetInputFocus)(XDisplay *, unsigned long, int, unsigned long) = nullptr;
  unsigned long (*RootWindowOf)(XDisplay *) = nullptr;
  unsigned long (*CreateSimpleWindow)(XDisplay *, unsigned long, int, int, unsigned, unsigned, unsigned,
                                      unsigned long, unsigned long) = nullptr;
  int (*MapWindow)(XDisplay *, unsigned long) = nullptr;
  int (*Sync)(XDisplay *, int) = nullptr;
  int (*ForceScreenSaver)(XDisplay *, int) = nullptr;
  unsigned long (*InternAtom)(XDisplay *, const char *, int) = nullptr;
  int (*SetSelectionOwner)(XDisplay *, unsigned long, unsigned long, unsigned long) = nullptr;

  XTest() = default;
  XTest(const XTest &) = delete;
  XTest &operator=(const XTest &) = delete;
  ~XTest() {
    // display is set only at the end of a fully successful Load, so CloseDisplay is always
    // resolved when it is used.
    if (display) CloseDisplay(display);
  }

  // The dlopen handles are never closed, so the resolved pointers stay valid. Load returns false
  // if either library or any symbol is missing, and OpenDisplay(nullptr) connects to the display
  // named by DISPLAY.
  bool Load() {
    void *x11 = dlopen("libX11.so.6", RTLD_NOW);
    void *xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst) return false;
    OpenDisplay = reinterpret_cast<decltype(OpenDisplay)>(dlsym(x11, "XOpenDisplay"));
    CloseDisplay = reinterpret_cast<decltype(CloseDisplay)>(dlsym(x11, "XCloseDisplay"));
    KeysymToKeycode = reinterpret_cast<decltype(KeysymToKeycode)>(dlsym(x11, "XKeysymToKeycode"));
    Flush = reinterpret_cast<decltype(Flush)>(dlsym(x11, "XFlush"));
    FakeKey = reinterpret_cast<decltype(FakeKey)>(dlsym(xtst, "XTestFakeKeyEvent"));
    FakeButton = reinterpret_cast<decltype(FakeButton)>(dlsym(xtst, "XTestFakeButtonEvent"));
    FakeMotion = reinterpret_cast<decltype(FakeMotion)>(dlsym(xtst, "XTestFakeMotionEvent"));
    FakeRelativeMotion =
        reinterpret_cast<decltype(FakeRelativeMotion)>(dlsym(xtst, "XTestFakeRelativeMotionEvent"));
    SetInputFocus = reinterpret_cast<decltype(SetInputFocus)>(dlsym(x11, "XSetInputFocus"));
    RootWindowOf = reinterpret_cast<decltype(RootWindowOf)>(dlsym(x11, "XDefaultRootWindow"));
    CreateSimpleWindow = reinterpret_cast<decltype(CreateSimpleWindow)>(dlsym(x11, "XCreateSimpleWindow"));
    MapWindow = reinterpret_cast<decltype(MapWindow)>(dlsym(x11, "XMapWindow"));
    Sync = reinterpret_cast<decltype(Sync)>(dlsym(x11, "XSync"));
    ForceScreenSaver = reinterpret_cast<decltype(ForceScreenSaver)>(dlsym(x11, "XForceScreenSaver"));
    InternAtom = reinterpret_cast<decltype(InternAtom)>(dlsym(x11, "XInternAtom"));
    SetSelectionOwner = reinterpret_cast<decltype(SetSelectionOwner)>(dlsym(x11, "XSetSelectionOwner"));
    if (!OpenDisplay || !CloseDisplay || !KeysymToKeycode || !Flush || !FakeKey || !FakeButton || !FakeMotion ||
        !FakeRelativeMotion || !SetInputFocus || !RootWindowOf || !CreateSimpleWindow || !MapWindow ||
        !Sync || !ForceScreenSaver || !InternAtom || !SetSelectionOwner)
      return false;
    display = OpenDisplay(nullptr);
    return display != nullptr;
  }

  // Gives the X input focus to a window (RevertToParent, CurrentTime).
  void Focus(unsigned long window) {
    SetInputFocus(display, window, 2, 0);
    Sync(display, 0);
  }

  void Key(unsigned long keysym) {
    unsigned code = KeysymToKeycode(display, keysym);
    // Press, then release, at CurrentTime; the flush sends both events to the server at once.
    FakeKey(display, code, 1, 0);
    FakeKey(display, code, 0, 0);
    Flush(display);
  }
};

// X11 keysym values for Escape, lowercase a and the Left arrow.
const unsigned long kXK_Escape = 0xFF1B;
const unsigned long kXK_a = 0x61;
const unsigned long kXK_Left = 0xFF51;

// Dispatches messages until `done` or about five seconds have passed.
template <class Pred>
bool PumpFor(Pred done) {
  MSG msg;
  // 500 rounds of about 10 ms give the roughly five seconds. done() is checked again before
  // sleeping, so a condition met during dispatch ends the wait at once.
  for (int i = 0; i < 500 && !done(); ++i) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // TranslateMessage is what produces the WM_CHAR checked later.
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (!done()) Sleep(10);
  }
  return done();
}

// Dispatches for `steps` rounds of about 10 ms.
void PumpSettle(int steps) {
  MSG msg;
  for (int i = 0; i < steps; ++i) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(10);
  }
}

bool HasKey(UINT message, WPARAM vk) {
  for (const RecordedMessage &m : RecordedOf(message))
    if (m.wParam == vk) return true;
  return false;
}

TEST(XvfbChild, RealWindowReceivesInjectedInput) {
  if (!std::getenv("FROSTMERE_XVFB_CHILD")) GTEST_SKIP() << "runs in the child process of the Xvfb test";
  ASSERT_TRUE(PlatformHasDisplay());
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
  DEVMODEA dm = {};
  dm.dmSize = sizeof(dm);
  ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_EQ(dm.dmPelsWidth, 1024u);
  EXPECT_EQ(dm.dmPelsHeight, 768u);

  HWND w = MakeTestWindow(WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, WS_EX_TOPMOST, "Direct3D Window");
  ASSERT_NE(w, nullptr);
  // Visible and hidden top-level windows both get an SDL window, while a child does not.
  ASSERT_NE(PlatformGetSDLWindow(w), nullptr);
  HWND hidden = MakeTestWindow(WS_POPUP);
  EXPECT_NE(PlatformGetSDLWindow(hidden), nullptr);
  HWND child = MakeTestWindow(WS_CHILD, 0, 0, 10, 10, w);
  EXPECT_EQ(PlatformGetSDLWindow(child), nullptr) << "children stay virtual";
  EXPECT_EQ(GetForegroundWindow(), w);

  XTest x;
  ASSERT_TRUE(x.Load());
  // Settling lets the messages from creating and mapping the windows pass before the record is
  // cleared.
  PumpSettle(20);
  Recorded().clear();

  SHORT escapeStateDuringKeyDown = 0;
  g_testHandler = [&](HWND, UINT m, WPARAM wp, LPARAM, LRESULT &) {
    // Read inside the handler, because the key state must already show Escape down while
    // WM_KEYDOWN is handled.
    if (m == WM_KEYDOWN && wp == VK_ESCAPE) escapeStateDuringKeyDown = GetKeyState(VK_ESCAPE);
    return false;
  };
  // Screen -1 means the current screen; 512,384 is the centre of the 1024 by 768 screen.
  x.FakeMotion(x.display, -1, 512, 384, 0);
  x.Flush(x.display);
  x.Key(kXK_Escape);
  x.Key(kXK_a);
  x.Key(kXK_Left);
  x.FakeButton(x.display, 1, 1, 0);
  x.FakeButton(x.display, 1, 0, 0);
  x.Flush(x.display);
  // Waiting for WM_LBUTTONUP, the last event injected, means all the earlier input has arrived.
  ASSERT_TRUE(PumpFor([] { return !RecordedOf(WM_LBUTTONUP).empty(); })) << "no input arrived";

  EXPECT_TRUE(HasKey(WM_KEYDOWN, VK_ESCAPE));
  // A letter's virtual key is the uppercase 'A', while WM_CHAR gives lowercase 'a' because no
  // Shift was held.
  EXPECT_TRUE(HasKey(WM_KEYDOWN, 'A'));
  EXPECT_TRUE(HasKey(WM_KEYDOWN, VK_LEFT));
  EXPECT_TRUE(HasKey(WM_CHAR, 'a')) << "TranslateMessage gave the character";
  EXPECT_TRUE(escapeStateDuringKeyDown & 0x8000);
  EXPECT_FALSE(GetKeyState(VK_ESCAPE) & 0x8000) << "released again";
  for (const RecordedMessage &m : RecordedOf(WM_KEYUP)) {
    // Bit 31 marks a release, and bit 30 marks that the key was down before.
    EXPECT_TRUE(m.lParam & (1u << 31));
    EXPECT_TRUE(m.lParam & (1u << 30));
  }
  for (const RecordedMessage &m : RecordedOf(WM_KEYDOWN)) {
    if (m.wParam == VK_LEFT) {
      EXPECT_TRUE(m.lParam & (1 << 24)) << "arrow keys are extended keys";
    }
  }
  auto down = RecordedOf(WM_LBUTTONDOWN);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].hwnd, w);
  EXPECT_EQ(GET_X_LPARAM(down[0].lParam), 512);
  EXPECT_EQ(GET_Y_LPARAM(down[0].lParam), 384);
  EXPECT_TRUE(down[0].wParam & MK_LBUTTON);
  EXPECT_FALSE(RecordedOf(WM_SETCURSOR).empty()) << "mouse messages are preceded by WM_SETCURSOR";
  LASTINPUTINFO lii = {sizeof(lii), 0};
  ASSERT_TRUE(GetLastInputInfo(&lii));
  // Unsigned subtraction, so an input time slightly in the past gives a small count and passes.
  EXPECT_LT(GetTickCount() - lii.dwTime, 5000u) << "the X server saw the injected input";
  POINT cursor;
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_EQ(cursor.x, 512);
  EXPECT_EQ(cursor.y, 384);

  // DirectInput reads the relative motion the loop collected.
  void *out = nullptr;
  ASSERT_EQ(DirectInput8Create(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A, &out, nullptr), DI_OK);
  auto *input = static_cast<IDirectInput8A *>(out);
  IDirectInputDevice8A *mouse = nullptr;
  ASSERT_EQ(input->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
  ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  Recorded().clear();
  // A relative move of 15,7 must reach DirectInput as lX 15 and lY 7, and move the cursor from
  // 512,384 to 527,391.
  x.FakeRelativeMotion(x.display, 15, 7, 0);
  x.Flush(x.display);
  ASSERT_TRUE(PumpFor([] { return !RecordedOf(WM_MOUSEMOVE).empty(); }));
  DIMOUSESTATE state = {};
  ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
  EXPECT_EQ(state.lX, 15);
  EXPECT_EQ(state.lY, 7);
  auto moves = RecordedOf(WM_MOUSEMOVE);
  EXPECT_EQ(GET_X_LPARAM(moves.back().lParam), 527);
  EXPECT_EQ(GET_Y_LPARAM(moves.back().lParam), 391);
  mouse->Release();
  input->Release();

  ASSERT_TRUE(DestroyWindow(w));
  // Once the window is destroyed, it no longer maps to an SDL window.
  EXPECT_EQ(PlatformGetSDLWindow(w), nullptr);
  g_testHandler = nullptr;
  CleanUpWindows();
}

// Returns 0 when the window has no SDL window, SDL_GetWindowWMInfo fails or the window system is
// not X11. SDL_VERSION must fill the version first, or SDL_GetWindowWMInfo refuses.
unsigned long X11WindowOf(HWND hwnd) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  auto *sdl = static_cast<SDL_Window *>(PlatformGetSDLWindow(hwnd));
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

TEST(XvfbChild, FocusLeavingTheProgramDeactivatesItAndMovingBetweenItsWindowsDoesNot) {
  if (!std::getenv("FROSTMERE_XVFB_CHILD")) GTEST_SKIP() << "runs in the child process of the Xvfb test";
  CleanUpWindows();
  XTest x;
  ASSERT_TRUE(x.Load());
  HWND a = MakeTestWindow(WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
  HWND b = MakeTestWindow(WS_POPUP | WS_VISIBLE, 500, 0, 400, 300);
  unsigned long xa = X11WindowOf(a), xb = X11WindowOf(b);
  ASSERT_NE(xa, 0u);
  ASSERT_NE(xb, 0u);
  // Focusing a first and waiting for it gives a known start before the record is cleared.
  x.Focus(xa);
  ASSERT_TRUE(PumpFor([&] { return GetForegroundWindow() == a; }));
  Recorded().clear();

  x.Focus(xb);
  ASSERT_TRUE(PumpFor([&] { return GetForegroundWindow() == b; }));
  PumpSettle(40);  // longer than the program waits before it decides that focus left it
  EXPECT_TRUE(RecordedOf(WM_ACTIVATEAPP).empty()) << "focus moved between our own windows";

  // A window of this X client, not of the program, so focusing it moves focus out of the program.
  unsigned long other = x.CreateSimpleWindow(x.display, x.RootWindowOf(x.display), 0, 400, 100, 100, 0, 0, 0);
  x.MapWindow(x.display, other);
  x.Sync(x.display, 0);
  Recorded().clear();
  x.Focus(other);
  ASSERT_TRUE(PumpFor([] { return !RecordedOf(WM_ACTIVATEAPP).empty(); }));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  // On leaving, each of the program's windows is told FALSE, and the checks below require both a
  // and b among them.
  for (const RecordedMessage &m : RecordedOf(WM_ACTIVATEAPP)) EXPECT_EQ(m.wParam, WPARAM(FALSE));
  std::vector<HWND> told;
  for (const RecordedMessage &m : RecordedOf(WM_ACTIVATEAPP)) told.push_back(m.hwnd);
  EXPECT_NE(std::find(told.begin(), told.end(), a), told.end());
  EXPECT_NE(std::find(told.begin(), told.end(), b), told.end());

  Recorded().clear();
  x.Focus(xa);
  ASSERT_TRUE(PumpFor([&] { return GetForegroundWindow() == a; }));
  ASSERT_FALSE(RecordedOf(WM_ACTIVATEAPP).empty());
  // Regaining focus reactivates the program, and the first WM_ACTIVATEAPP says TRUE.
  EXPECT_EQ(RecordedOf(WM_ACTIVATEAPP)[0].wParam, WPARAM(TRUE));
  CleanUpWindows();
}

TEST(XvfbChild, SystemScreenSaverStartIsToldAsScScreensave) {
  if (!std::getenv("FROSTMERE_XVFB_CHILD")) GTEST_SKIP() << "runs in the child process of the Xvfb test";
  CleanUpWindows();
  XTest x;
  ASSERT_TRUE(x.Load());
  HWND w = MakeTestWindow(WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
  ASSERT_EQ(GetForegroundWindow(), w);
  PumpSettle(120);  // the screen saver's state is polled about once a second
  Recorded().clear();
  x.ForceScreenSaver(x.display, 1);  // ScreenSaverActive
  x.Sync(x.display, 0);
  ASSERT_TRUE(PumpFor([] { return !RecordedOf(WM_SYSCOMMAND).empty(); }));
  // SC_SCREENSAVE goes to the foreground window w.
  EXPECT_EQ(RecordedOf(WM_SYSCOMMAND)[0].hwnd, w);
  EXPECT_EQ(RecordedOf(WM_SYSCOMMAND)[0].wParam, WPARAM(SC_SCREENSAVE));
  BOOL running = FALSE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_EQ(running, TRUE) << "the system's screen saver counts as running";
  x.ForceScreenSaver(x.display, 0);  // ScreenSaverReset
  x.Sync(x.display, 0);
  CleanUpWindows();
}

// A compositing manager owns "_NET_WM_CM_S0" while it runs: taking and
// dropping it is told to the program's windows, and the query follows it.
TEST(XvfbChild, ACompositingManagerStartingAndEndingIsToldToTheWindows) {
  if (!std::getenv("FROSTMERE_XVFB_CHILD")) GTEST_SKIP() << "runs in the child process of the Xvfb test";
  CleanUpWindows();
  XTest x;
  ASSERT_TRUE(x.Load());
  HWND w = MakeTestWindow(WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
  BOOL composited = TRUE;
  // composited starts TRUE so that the check below shows the call wrote FALSE.
  ASSERT_EQ(DwmIsCompositionEnabled(&composited), S_OK);
  EXPECT_FALSE(composited) << "Xvfb has no compositing manager";
  PumpSettle(120);  // the owner is polled about once a second
  Recorded().clear();
  const unsigned long manager =
      x.CreateSimpleWindow(x.display, x.RootWindowOf(x.display), 0, 0, 1, 1, 0, 0, 0);
  // The last argument 0 means the atom is created if it does not exist yet.
  const unsigned long selection = x.InternAtom(x.display, "_NET_WM_CM_S0", 0);
  // Taking the selection at CurrentTime is what starts a compositing manager as far as the program
  // can see.
  x.SetSelectionOwner(x.display, selection, manager, 0);
  x.Sync(x.display, 0);
  ASSERT_TRUE(PumpFor([] { return !RecordedOf(WM_DWMCOMPOSITIONCHANGED).empty(); }))
      << "no WM_DWMCOMPOSITIONCHANGED when a compositing manager started";
  EXPECT_EQ(RecordedOf(WM_DWMCOMPOSITIONCHANGED)[0].hwnd, w);
  ASSERT_EQ(DwmIsCompositionEnabled(&composited), S_OK);
  EXPECT_TRUE(composited);
  Recorded().clear();
  // Owner 0 gives the selection up, which ends the compositing manager.
  x.SetSelectionOwner(x.display, selection, 0, 0);
  x.Sync(x.display, 0);
  ASSERT_TRUE(PumpFor([] { return !RecordedOf(WM_DWMCOMPOSITIONCHANGED).empty(); }))
      << "no WM_DWMCOMPOSITIONCHANGED when the compositing manager ended";
  ASSERT_EQ(DwmIsCompositionEnabled(&composited), S_OK);
  EXPECT_FALSE(composited);
  // A null output pointer is rejected with E_INVALIDARG.
  EXPECT_EQ(DwmIsCompositionEnabled(nullptr), E_INVALIDARG);
  CleanUpWindows();
}

}  // namespace
