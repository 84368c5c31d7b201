// The full-screen saver covers every monitor of a real X server: two X
// screens, two Xinerama heads, two RandR monitors of one screen. The scene
// shows on the first monitor, the others are black, and none of them shows
// the desktop any more.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FakeInput.h"
#include "ProgramChild.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#ifdef FROSTMERE_PROGRAM

namespace {

const unsigned long kDesktop = 0x336699;

struct TArea {
  int screen, x, y, width, height;
};

struct TLook {
  double desktop = 0;  // share of the desktop's colour
  double lit = 0;      // share of pixels brighter than 40
};

TLook LookAt(Display *display, const TArea &area) {
  TLook look;
  XImage *image = XGetImage(display, RootWindow(display, area.screen), area.x, area.y, area.width, area.height,
                            AllPlanes, ZPixmap);
  if (!image) return look;
  long count = 0, desktop = 0, lit = 0;
  for (int y = 0; y < area.height; y += 4)
    for (int x = 0; x < area.width; x += 4) {
      unsigned long p = XGetPixel(image, x, y) & 0xFFFFFF;
      desktop += p == kDesktop;
      lit += 0.3 * (p >> 16) + 0.59 * ((p >> 8) & 0xFF) + 0.11 * (p & 0xFF) > 40;
      ++count;
    }
  XDestroyImage(image);
  look.desktop = static_cast<double>(desktop) / count;
  look.lit = static_cast<double>(lit) / count;
  return look;
}

// A RandR monitor named `name` over part of screen 0; with `output`, it
// takes the place of that output's own monitor.
void AddMonitor(Display *display, const char *name, int x, int y, int width, int height, bool primary,
                RROutput output) {
  XRRMonitorInfo *monitor = XRRAllocateMonitor(display, output ? 1 : 0);
  monitor->name = XInternAtom(display, name, False);
  monitor->primary = primary;
  monitor->automatic = False;
  monitor->x = x;
  monitor->y = y;
  monitor->width = width;
  monitor->height = height;
  monitor->mwidth = width / 4;
  monitor->mheight = height / 4;
  if (output) monitor->outputs[0] = output;
  XRRSetMonitor(display, DefaultRootWindow(display), monitor);
  XFree(monitor);
  XSync(display, False);
}

}  // namespace

TEST(ShellMonitorsXvfb, EveryMonitorIsCovered) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  const struct {
    const char *what;
    std::vector<std::string> screens, options;
    bool randrMonitors;
    std::vector<TArea> monitors;  // the first shows the scene
  } cases[] = {
      {"two X screens", {"800x600x24", "640x480x24"}, {}, false, {{0, 0, 0, 800, 600}, {1, 0, 0, 640, 480}}},
      {"two Xinerama heads", {"800x600x24", "640x480x24"}, {"+xinerama"}, false,
       {{0, 0, 0, 800, 600}, {0, 0, 0, 640, 480}}},
      {"two RandR monitors", {"1440x600x24"}, {}, true, {{0, 0, 0, 800, 600}, {0, 800, 0, 640, 480}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    XvfbServer server;
    ASSERT_TRUE(server.Start(c.screens, c.options)) << "Xvfb did not start";
    Display *display = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(display, nullptr);
    for (int s = 0; s < ScreenCount(display); ++s) {
      XSetWindowBackground(display, RootWindow(display, s), kDesktop);
      XClearWindow(display, RootWindow(display, s));
    }
    if (c.randrMonitors) {
      int major = 0, minor = 0;
      if (!XRRQueryVersion(display, &major, &minor) || major * 100 + minor < 105) {
        XCloseDisplay(display);
        continue;  // the server cannot have monitors of its own
      }
      XRRScreenResources *resources = XRRGetScreenResources(display, DefaultRootWindow(display));
      ASSERT_TRUE(resources && resources->noutput > 0);
      AddMonitor(display, "left", 0, 0, 800, 600, true, resources->outputs[0]);
      AddMonitor(display, "right", 800, 0, 640, 480, false, 0);
      XRRFreeScreenResources(resources);
    }
    XSync(display, False);
    unlink(ProgramLogPath().c_str());
    std::string dir = MakeTestDir("monitors");
    pid_t pid = StartProgram(server.Display(), dir, {});
    ASSERT_GT(pid, 0);
    bool drawn = WaitForProgramLog("Total video memory used", pid, 120);
    // Frames keep coming: within a minute every monitor is the program's.
    std::vector<TLook> looks(c.monitors.size());
    bool covered = false;
    for (int i = 0; drawn && i < 120 && !covered; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      covered = true;
      for (size_t m = 0; m < c.monitors.size(); ++m) {
        looks[m] = LookAt(display, c.monitors[m]);
        covered = covered && looks[m].desktop < 0.01 && (m > 0 || looks[m].lit > 0.3);
      }
    }
    // A key on the first monitor ends the screensaver.
    FakeInput input;
    if (input.Open(server.Display())) input.Key(XK_space);
    int code = WaitForExit(pid, 60);
    ASSERT_TRUE(drawn) << ProgramLog();
    for (size_t m = 0; m < c.monitors.size(); ++m)
      EXPECT_LT(looks[m].desktop, 0.01) << "monitor " << m << " still shows the desktop";
    EXPECT_GT(looks[0].lit, 0.3) << "the scene is not on the first monitor";
    if (c.monitors.size() > 1 && c.options.empty()) {
      EXPECT_LT(looks[1].lit, 0.01) << "the second monitor is not black";
    }
    EXPECT_TRUE(covered);
    EXPECT_EQ(code, 0) << ProgramLog();
    // The desktop comes back on every monitor.
    for (size_t m = 0; m < c.monitors.size(); ++m)
      EXPECT_GT(LookAt(display, c.monitors[m]).desktop, 0.99) << "monitor " << m;
    XCloseDisplay(display);
  }
}

#endif
