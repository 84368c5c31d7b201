// The wallpaper in a desktop session as its users have it: above a file
// manager's desktop, without taking the focus, and drawing nothing while
// nobody can see it (a screen saver, a maximised window, the display off).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "DesktopSession.h"
#include "ProgramChild.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#ifdef FROSTMERE_PROGRAM

namespace {

// The target while nothing is drawn is below 5 % (alone here 0.5-2 %); the
// bound is generous for a loaded two-core machine, where the same runs were
// measured at up to 8 %. Frames while drawing cost 80-110 %.
const double kIdleCpuPercent = 12.0;
const double kDrawingCpuPercent = 30.0;

// The wallpaper's CPU over 4 s, from 2 s after it said it stopped drawing
// (the target: below 5 % within 2 s); the last frame's rasterising may still
// run on the renderer's threads before that. On a loaded machine a stray
// busy moment can fall in one window: the lowest of up to five counts, so a
// wallpaper that goes on drawing is never below the bound.
double CpuWhileUnseen(pid_t pid) {
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double lowest = ProcessCpuPercent(pid, 4.0);
  for (int i = 1; i < 5 && lowest >= kIdleCpuPercent; ++i)
    lowest = std::min(lowest, ProcessCpuPercent(pid, 4.0));
  return lowest;
}

// The wallpaper's CPU once it draws again: the highest of up to five 3-s
// counts, as its share of a loaded machine may be small for a while.
double CpuWhileDrawing(pid_t pid) {
  double highest = ProcessCpuPercent(pid, 3.0);
  for (int i = 1; i < 5 && highest <= kDrawingCpuPercent; ++i)
    highest = std::max(highest, ProcessCpuPercent(pid, 3.0));
  return highest;
}

struct TShot {
  double lowerMean = 0;   // mean luminance of the lower third
  double litShare = 0;    // share of pixels that are not black
  unsigned long sum = 0;  // checksum
};

TShot Shoot(Display *display, int x0, int y0, int w, int h) {
  TShot shot;
  XImage *image = XGetImage(display, DefaultRootWindow(display), x0, y0, w, h, AllPlanes, ZPixmap);
  if (!image) return shot;
  long lower = 0, count = 0, lit = 0;
  double luminance = 0;
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2, ++count) {
      unsigned long p = XGetPixel(image, x, y) & 0xFFFFFF;
      shot.sum = shot.sum * 31 + p;
      lit += p != 0;
      if (y >= h * 2 / 3) {
        luminance += 0.3 * ((p >> 16) & 0xFF) + 0.59 * ((p >> 8) & 0xFF) + 0.11 * (p & 0xFF);
        ++lower;
      }
    }
  XDestroyImage(image);
  shot.lowerMean = lower ? luminance / lower : 0;
  shot.litShare = count ? static_cast<double>(lit) / count : 0;
  return shot;
}

// Moonlit snow fills the lower third (about 70 of 255; black is below 15).
bool LooksLikeTheScene(const TShot &shot) { return shot.litShare > 0.5 && shot.lowerMean > 45; }

// A viewable window of the desktop type over the whole screen.
bool HasDesktopWindow(Display *display) {
  Atom typeName = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  bool found = false;
  std::function<void(::Window, int)> visit = [&](::Window window, int depth) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, typeName, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      XWindowAttributes a;
      found = found || (count == 1 && *reinterpret_cast<Atom *>(data) == desktop &&
                        XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable &&
                        a.width >= DisplayWidth(display, 0) && a.height >= DisplayHeight(display, 0));
      XFree(data);
    }
    ::Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (depth < 2 && XQueryTree(display, window, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n && !found; ++i) visit(children[i], depth + 1);
      if (children) XFree(children);
    }
  };
  visit(DefaultRootWindow(display), 0);
  return found;
}

// The viewable top-level windows that cover the whole screen, for a failure's
// message: what the wallpaper may have found over it.
std::string ScreenCoveringWindows(Display *display) {
  std::string found;
  ::Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) return found;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
        a.width >= DisplayWidth(display, 0) && a.height >= DisplayHeight(display, 0)) {
      char text[64];
      std::snprintf(text, sizeof(text), " 0x%lx%s", children[i], a.override_redirect ? " (override)" : "");
      found += text;
    }
  }
  if (children) XFree(children);
  return found.empty() ? " none" : found;
}

// A plain window the window manager frames; mapped, and given the focus.
::Window OpenUserWindow(Display *display, unsigned long colour) {
  ::Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 200, 150, 0, 0, colour);
  XSizeHints hints;
  hints.flags = USPosition | USSize;
  hints.x = 40;
  hints.y = 40;
  hints.width = 200;
  hints.height = 150;
  XSetWMNormalHints(display, window, &hints);
  XSelectInput(display, window, StructureNotifyMask | FocusChangeMask);
  XMapWindow(display, window);
  XEvent event;
  do XWindowEvent(display, window, StructureNotifyMask, &event);
  while (event.type != MapNotify);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  return window;
}

// Asks the window manager to maximise `window` both ways (or to undo it).
void Maximise(Display *display, ::Window window, bool on) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = on ? 1 : 0;
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  event.xclient.data.l[2] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  event.xclient.data.l[3] = 1;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XSync(display, False);
}

// Xvfb with openbox, and the wallpaper drawn on it; the test's own connection.
class CSession {
 public:
  bool Start(bool windowManager = true) {
    if (!m_server.Start("640x480x24")) return false;
    m_display = XOpenDisplay(m_server.Display().c_str());
    if (windowManager) m_wm = StartWindowManager(m_server.Display());
    return m_display && (!windowManager || m_wm > 0);
  }
  bool StartWallpaper() {
    m_wallpaper = ::StartWallpaper(m_server.Display());
    return m_wallpaper > 0 && WaitForProgramLog("Total video memory used", m_wallpaper, 240);
  }
  // Waits for the scene on the screen (outside `skip`, a window's place).
  bool WaitForScene(TShot &shot, int x0 = 0, int y0 = 0, int w = 640, int h = 480) {
    int code = 0;
    for (int i = 0; i < 240 && !Exited(m_wallpaper, code); ++i) {
      shot = Shoot(m_display, x0, y0, w, h);
      if (LooksLikeTheScene(shot)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }
  ~CSession() {
    StopChild(m_wallpaper, 20);
    StopChild(m_wm, 5);
    if (m_display) XCloseDisplay(m_display);
  }
  XvfbServer m_server;
  Display *m_display = nullptr;
  pid_t m_wm = -1;
  pid_t m_wallpaper = -1;
};

}  // namespace

// pcmanfm's desktop window shows only its own picture or colour: the scene
// goes above it (over its icons), and the user's window keeps the focus.
TEST(ShellWallpaperSessionXvfb, AboveAFileManagersDesktopTheSceneShowsAndTheFocusStays) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  if (FindProgram("openbox").empty()) GTEST_SKIP() << "openbox is not installed";
  std::string pcmanfm = FindProgram("pcmanfm");
  if (pcmanfm.empty()) GTEST_SKIP() << "pcmanfm is not installed";
  CSession session;
  ASSERT_TRUE(session.Start()) << "Xvfb or openbox did not start";
  std::string home = MakeTestDir("pcmanfm-home");
  pid_t desktop = StartDesktopProgram(session.m_server.Display(), {pcmanfm, "--desktop"},
                                      {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"});
  bool desktopUp = false;
  for (int i = 0; i < 300 && !desktopUp; ++i) {
    desktopUp = HasDesktopWindow(session.m_display);
    if (!desktopUp) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::Window user = OpenUserWindow(session.m_display, 0xFF0000);
  ::Window focusBefore = 0;
  int revert = 0;
  XGetInputFocus(session.m_display, &focusBefore, &revert);

  bool drawn = desktopUp && session.StartWallpaper();
  TShot first, later;
  bool scene = drawn && session.WaitForScene(first, 0, 240, 640, 240);
  bool moving = false;
  for (int i = 0; scene && i < 40 && !moving; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    later = Shoot(session.m_display, 0, 240, 640, 240);
    moving = LooksLikeTheScene(later) && later.sum != first.sum;
  }
  ::Window focusAfter = 0;
  XGetInputFocus(session.m_display, &focusAfter, &revert);
  StopChild(desktop, 5);
  std::string log = ProgramLog();
  ASSERT_TRUE(desktopUp) << "pcmanfm --desktop showed no desktop window";
  ASSERT_TRUE(drawn) << log;
  EXPECT_NE(log.find("covers the screen: the wallpaper goes above it"), std::string::npos) << log;
  EXPECT_TRUE(scene) << "the screen under the file manager's desktop: lit " << first.litShare
                     << ", lower third " << first.lowerMean;
  EXPECT_TRUE(moving) << "no new frames reached the screen";
  EXPECT_EQ(focusBefore, user);
  EXPECT_EQ(focusAfter, focusBefore) << "the wallpaper took the keyboard focus";
}

// XScreenSaver blanking the screen: the wallpaper draws nothing until it
// goes away, and then draws again.
TEST(ShellWallpaperSessionXvfb, WhileXScreenSaverShowsNothingIsDrawn) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  if (FindProgram("openbox").empty()) GTEST_SKIP() << "openbox is not installed";
  if (!XScreenSaverSession::Installed()) GTEST_SKIP() << "XScreenSaver is not installed";
  CSession session;
  ASSERT_TRUE(session.Start()) << "Xvfb or openbox did not start";
  XScreenSaverSession saver;
  ASSERT_TRUE(saver.Start(session.m_server.Display()));
  ASSERT_TRUE(session.StartWallpaper()) << ProgramLog();
  TShot shot;
  ASSERT_TRUE(session.WaitForScene(shot)) << "lower third " << shot.lowerMean;

  ASSERT_TRUE(saver.Command("-activate")) << "xscreensaver-command -activate failed";
  bool stopped =
      WaitForProgramLog("Wallpaper: not drawing while a screen saver runs", session.m_wallpaper, 60);
  double idle = stopped ? CpuWhileUnseen(session.m_wallpaper) : -1;
  ASSERT_TRUE(saver.Command("-deactivate")) << "xscreensaver-command -deactivate failed";
  bool again = stopped && WaitForProgramLog("Wallpaper: drawing again", session.m_wallpaper, 60);
  double drawing = again ? CpuWhileDrawing(session.m_wallpaper) : -1;
  std::string log = ProgramLog();
  ASSERT_TRUE(stopped) << log;
  EXPECT_GE(idle, 0);
  EXPECT_LT(idle, kIdleCpuPercent) << "CPU while the screen saver showed";
  EXPECT_TRUE(again) << log << "windows over the whole screen:" << ScreenCoveringWindows(session.m_display);
  EXPECT_GT(drawing, kDrawingCpuPercent) << "CPU once the screen saver had gone";
  std::printf("wallpaper CPU: %.1f %% while XScreenSaver showed, %.1f %% drawing\n", idle, drawing);
}

// A window maximised over the whole desktop: nothing is drawn until it goes.
TEST(ShellWallpaperSessionXvfb, AMaximisedWindowOverItStopsTheFramesUntilItGoes) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  if (FindProgram("openbox").empty()) GTEST_SKIP() << "openbox is not installed";
  CSession session;
  ASSERT_TRUE(session.Start()) << "Xvfb or openbox did not start";
  ASSERT_TRUE(session.StartWallpaper()) << ProgramLog();
  TShot shot;
  ASSERT_TRUE(session.WaitForScene(shot)) << "lower third " << shot.lowerMean;

  ::Window user = OpenUserWindow(session.m_display, 0x00FF00);
  Maximise(session.m_display, user, true);
  bool stopped = WaitForProgramLog("Wallpaper: not drawing while other windows cover the desktop",
                                   session.m_wallpaper, 60);
  double idle = stopped ? CpuWhileUnseen(session.m_wallpaper) : -1;
  Maximise(session.m_display, user, false);
  bool again = stopped && WaitForProgramLog("Wallpaper: drawing again", session.m_wallpaper, 60);
  double drawing = again ? CpuWhileDrawing(session.m_wallpaper) : -1;
  std::string log = ProgramLog();
  ASSERT_TRUE(stopped) << log;
  EXPECT_GE(idle, 0);
  EXPECT_LT(idle, kIdleCpuPercent) << "CPU while covered";
  EXPECT_TRUE(again) << log;
  EXPECT_GT(drawing, kDrawingCpuPercent) << "CPU once uncovered";
  std::printf("wallpaper CPU: %.1f %% while covered, %.1f %% drawing\n", idle, drawing);
}

// The display switched off (DPMS): the monitor's power reaches the wallpaper
// as a notification and nothing is drawn until it is back on. Xvfb has no
// DPMS: this runs on an X server that offers it.
TEST(ShellWallpaperSessionXvfb, TheDisplayOffStopsTheFrames) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  std::string xset = FindProgram("xset");
  if (xset.empty()) GTEST_SKIP() << "xset (x11-xserver-utils) is not installed";
  CSession session;
  ASSERT_TRUE(session.Start()) << "Xvfb or openbox did not start";
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(session.m_display, "DPMS", &opcode, &event, &error))
    GTEST_SKIP() << "this X server offers no DPMS";
  ASSERT_TRUE(session.StartWallpaper()) << ProgramLog();
  auto run = [&](const char *state) {
    pid_t c = StartDesktopProgram(session.m_server.Display(), {xset, "dpms", "force", state});
    return WaitForChild(c, 10) == 0;
  };
  ASSERT_TRUE(run("off"));
  bool stopped = WaitForProgramLog("PBT_POWERSETTINGCHANGE received: Monitor Off", session.m_wallpaper, 60);
  double idle = stopped ? CpuWhileUnseen(session.m_wallpaper) : -1;
  ASSERT_TRUE(run("on"));
  bool again = WaitForProgramLog("PBT_POWERSETTINGCHANGE received: Monitor On", session.m_wallpaper, 60);
  std::string log = ProgramLog();
  EXPECT_NE(log.find("Register power setting notifications SUCCESSFUL"), std::string::npos) << log;
  ASSERT_TRUE(stopped) << log;
  EXPECT_LT(idle, kIdleCpuPercent) << "CPU while the display was off";
  EXPECT_TRUE(again) << log;
}

// A window manager that has exited leaves its check window named on the
// root: the wallpaper must not wait for one to stack its window.
TEST(ShellWallpaperSessionXvfb, AStaleWindowManagerCheckIsNoWindowManager) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  CSession session;
  ASSERT_TRUE(session.Start(false)) << "Xvfb did not start";
  Display *display = session.m_display;
  ::Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  for (::Window on : {DefaultRootWindow(display), gone})
    XChangeProperty(display, on, check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&gone), 1);
  XDestroyWindow(display, gone);
  XSync(display, False);
  ASSERT_TRUE(session.StartWallpaper()) << ProgramLog();
  std::string log = ProgramLog();
  EXPECT_NE(log.find("Wallpaper: drawing into the root window"), std::string::npos) << log;
  TShot shot;
  EXPECT_TRUE(session.WaitForScene(shot)) << "lower third " << shot.lowerMean;
}

#endif
