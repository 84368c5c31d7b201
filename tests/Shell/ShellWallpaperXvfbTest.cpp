// Wallpaper mode on a real X server: with a window manager the scene is a
// desktop window below every other window; with none it is drawn into the
// root window, and stopping gives the root its own background back.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <platform/paths.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ProgramChild.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#ifdef FROSTMERE_PROGRAM

namespace {

// Mean luminance of a rectangle of the screen, and the share of pixels that
// have exactly the colour `exact`.
struct TArea {
  double mean = 0;
  double exactShare = 0;
};

TArea Measure(Display *display, int x0, int y0, int w, int h, unsigned long exact) {
  TArea area;
  XImage *image = XGetImage(display, DefaultRootWindow(display), x0, y0, w, h, AllPlanes, ZPixmap);
  if (!image) return area;
  double sum = 0;
  long count = 0, same = 0;
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      unsigned long p = XGetPixel(image, x, y) & 0xFFFFFF;
      sum += 0.3 * ((p >> 16) & 0xFF) + 0.59 * ((p >> 8) & 0xFF) + 0.11 * (p & 0xFF);
      if (p == exact) ++same;
      ++count;
    }
  XDestroyImage(image);
  area.mean = count ? sum / count : 0;
  area.exactShare = count ? static_cast<double>(same) / count : 0;
  return area;
}

}  // namespace

TEST(ShellWallpaperXvfb, DesktopWindowStaysBelowANormalWindow) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  std::string openbox = FindProgram("openbox");
  if (openbox.empty()) GTEST_SKIP() << "openbox is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("800x600x24")) << "Xvfb did not start";
  pid_t wm = fork();
  if (wm == 0) {
    setenv("DISPLAY", server.Display().c_str(), 1);
    execl(openbox.c_str(), openbox.c_str(), "--sm-disable", static_cast<char *>(nullptr));
    _exit(127);
  }
  Display *display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  bool wmUp = false;
  for (int i = 0; i < 100 && !wmUp; ++i) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
      wmUp = count == 1;
      XFree(data);
    }
    if (!wmUp) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(wmUp) << "openbox did not start";

  // A normal window, pure red, mapped before the wallpaper starts.
  const unsigned long red = 0xFF0000;
  ::Window normal = XCreateSimpleWindow(display, DefaultRootWindow(display), 300, 200, 200, 150, 0, 0, red);
  XSizeHints hints;
  hints.flags = USPosition | USSize;
  hints.x = 300;
  hints.y = 200;
  hints.width = 200;
  hints.height = 150;
  XSetWMNormalHints(display, normal, &hints);
  XMapWindow(display, normal);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Where the window manager placed it (its frame moves it).
  int wx = 0, wy = 0;
  ::Window child;
  auto locate = [&] {
    XTranslateCoordinates(display, normal, DefaultRootWindow(display), 0, 0, &wx, &wy, &child);
  };

  pid_t pid = StartWallpaper(server.Display());
  ASSERT_GT(pid, 0);
  bool drawn = WaitForProgramLog("Total video memory used", pid, 120);
  TArea around, inside;
  bool scene = false;
  for (int i = 0; drawn && i < 60 && !scene; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    locate();
    around = Measure(display, 0, 420, 800, 180, red);  // snow, below the normal window
    inside = Measure(display, wx + 20, wy + 20, 160, 110, red);
    scene = around.mean > 45 && inside.exactShare > 0.99;
  }
  // Frames go on; the normal window stays on top of them.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  locate();
  inside = Measure(display, wx + 20, wy + 20, 160, 110, red);
  const int code = StopChild(pid, 60);
  const bool exited = code != -1;  // -1: it had to be killed
  XCloseDisplay(display);
  KillChild(wm);
  std::string log = ProgramLog();
  ASSERT_TRUE(drawn) << log;
  EXPECT_NE(log.find("Wallpaper: a desktop window below all others"), std::string::npos) << log;
  EXPECT_TRUE(scene) << "snow " << around.mean << ", red kept " << inside.exactShare << " at " << wx << ","
                     << wy;
  EXPECT_GT(inside.exactShare, 0.99) << "the wallpaper covered the normal window";
  EXPECT_TRUE(exited);
  EXPECT_EQ(code, 0) << "SIGTERM is a stop request";
}

TEST(ShellWallpaperXvfb, WithoutAWindowManagerTheRootIsDrawnAndGivenBack) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("640x480x24")) << "Xvfb did not start";
  Display *display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  // The user's background: plain green.
  const unsigned long green = 0x00FF00;
  XSetWindowBackground(display, DefaultRootWindow(display), green);
  XClearWindow(display, DefaultRootWindow(display));
  XSync(display, False);
  ASSERT_GT(Measure(display, 0, 0, 640, 480, green).exactShare, 0.99);

  pid_t pid = StartWallpaper(server.Display());
  ASSERT_GT(pid, 0);
  bool drawn = WaitForProgramLog("Total video memory used", pid, 120);
  TArea screen;
  bool scene = false;
  for (int i = 0; drawn && i < 60 && !scene; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screen = Measure(display, 0, 0, 640, 480, green);
    scene = screen.exactShare < 0.01 && Measure(display, 0, 320, 640, 160, green).mean > 45;
  }
  // Another start meanwhile leaves the running wallpaper's root alone.
  std::string record = PlatformGetUserDir(PlatformDir::State) + "root-window-restore";
  bool recorded = access(record.c_str(), F_OK) == 0;
  pid_t other = fork();
  if (other == 0) {
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("FROSTMERE_NO_MESSAGEBOX", "1", 1);
    execl(FROSTMERE_PROGRAM, FROSTMERE_PROGRAM, "--window-id", "0x7fffff0", static_cast<char *>(nullptr));
    _exit(127);
  }
  int otherCode = -1;
  for (int i = 0; i < 1200 && !Exited(other, otherCode); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  bool keptRecord = access(record.c_str(), F_OK) == 0;
  const int code = StopChild(pid, 60);
  const bool exited = code != -1;  // -1: it had to be killed
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TArea after = Measure(display, 0, 0, 640, 480, green);
  XCloseDisplay(display);
  std::string log = ProgramLog();
  ASSERT_TRUE(drawn) << log;
  EXPECT_NE(log.find("Wallpaper: drawing into the root window (640x480)"), std::string::npos) << log;
  EXPECT_TRUE(scene) << "green left " << screen.exactShare;
  EXPECT_TRUE(exited) << "SIGTERM did not stop the wallpaper";
  EXPECT_EQ(code, 0);
  EXPECT_NE(log.find("Stop signal received"), std::string::npos) << log;
  EXPECT_GT(after.exactShare, 0.99) << "the root's background did not come back";
  EXPECT_TRUE(recorded);
  EXPECT_EQ(otherCode, 1);
  EXPECT_TRUE(keptRecord) << "a start beside a running wallpaper took its restore record";
  EXPECT_EQ(access(record.c_str(), F_OK), -1);
}

// A wallpaper that dies where it stands leaves its last frame on the root; the
// next start of the program gives the root its background back.
TEST(ShellWallpaperXvfb, TheNextStartAfterACrashGivesTheRootBack) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("640x480x24")) << "Xvfb did not start";
  Display *display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  const unsigned long blue = 0x0000FF;
  XSetWindowBackground(display, DefaultRootWindow(display), blue);
  XClearWindow(display, DefaultRootWindow(display));
  XSync(display, False);

  pid_t pid = StartWallpaper(server.Display());
  ASSERT_GT(pid, 0);
  bool drawn = WaitForProgramLog("Total video memory used", pid, 120);
  bool covered = false;
  for (int i = 0; drawn && i < 60 && !covered; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    covered = Measure(display, 0, 0, 640, 480, blue).exactShare < 0.01;
  }
  KillChild(pid);  // no clean-up at all
  double leftOver = Measure(display, 0, 0, 640, 480, blue).exactShare;

  // Any later start on that display repairs it, even one that fails.
  pid_t next = fork();
  if (next == 0) {
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("FROSTMERE_NO_MESSAGEBOX", "1", 1);
    execl(FROSTMERE_PROGRAM, FROSTMERE_PROGRAM, "--window-id", "0x7fffff0", static_cast<char *>(nullptr));
    _exit(127);
  }
  int code = -1;
  for (int i = 0; i < 1200 && !Exited(next, code); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The repair is drawn by the time the program ends; wait generously for
  // the server to show it all the same.
  double after = Measure(display, 0, 0, 640, 480, blue).exactShare;
  for (int i = 0; i < 200 && after <= 0.99; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = Measure(display, 0, 0, 640, 480, blue).exactShare;
  }
  XCloseDisplay(display);
  ASSERT_TRUE(drawn) << ProgramLog();
  ASSERT_TRUE(covered);
  EXPECT_LT(leftOver, 0.01) << "the killed run's frame should still be there";
  EXPECT_EQ(code, 1);
  EXPECT_GT(after, 0.99) << "the root's background did not come back";
  EXPECT_EQ(access((PlatformGetUserDir(PlatformDir::State) + "root-window-restore").c_str(), F_OK), -1);
}

#endif
