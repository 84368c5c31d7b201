// Wallpaper mode under a file manager's desktop window (a stand-in here, with
// no window manager): the scene's window goes directly above it, a background
// the user sets stops the wallpaper, and the end of the run leaves the user's
// background on the desktop.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <platform/paths.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ProgramChild.h"
#include "StandInDesktop.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#ifdef FROSTMERE_PROGRAM

namespace {

// Share of pixels of exactly `colour`, mean luminance of the lower third and
// a checksum of the screen.
struct TScreen {
  double share = 0;
  double lowerMean = 0;
  unsigned long sum = 0;
};

TScreen ReadScreen(Display *display, unsigned long colour) {
  TScreen screen;
  int w = DisplayWidth(display, 0), h = DisplayHeight(display, 0);
  XImage *image = XGetImage(display, DefaultRootWindow(display), 0, 0, w, h, AllPlanes, ZPixmap);
  if (!image) return screen;
  long same = 0, count = 0, lower = 0;
  double luminance = 0;
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2, ++count) {
      unsigned long p = XGetPixel(image, x, y) & 0xFFFFFF;
      same += p == colour;
      screen.sum = screen.sum * 31 + p;
      if (y >= h * 2 / 3) {
        luminance += 0.3 * ((p >> 16) & 0xFF) + 0.59 * ((p >> 8) & 0xFF) + 0.11 * (p & 0xFF);
        ++lower;
      }
    }
  XDestroyImage(image);
  screen.share = count ? static_cast<double>(same) / count : 0;
  screen.lowerMean = lower ? luminance / lower : 0;
  return screen;
}

// Waits for the first frames, then for the scene on the screen.
bool WaitForScene(Display *display, pid_t pid, unsigned long userColour, TScreen &screen) {
  int code = 0;
  bool drawn = false;
  for (int i = 0; i < 1200 && !drawn && !Exited(pid, code); ++i) {
    drawn = ProgramLog().find("Total video memory used") != std::string::npos;
    if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int i = 0; drawn && i < 60; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screen = ReadScreen(display, userColour);
    // Moonlit snow fills the lower third (about 70 of 255; black is below 15).
    if (screen.share < 0.01 && screen.lowerMean > 45) return true;
  }
  return false;
}

}  // namespace

// Setting a background of one's own while the wallpaper runs stops it: the
// new background stays on the desktop, during the run and after it.
TEST(ShellDesktopBackgroundXvfb, ABackgroundTheUserSetsStopsTheWallpaperAndStays) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("640x480x24")) << "Xvfb did not start";
  Display *display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  const unsigned long blue = 0x0000FF, yellow = 0xFFFF00;
  SetUserBackground(display, blue);
  pid_t desktop = StartStandInDesktop(server.Display(), 0x808080);
  ASSERT_GT(desktop, 0);
  pid_t pid = StartWallpaper(server.Display());
  ASSERT_GT(pid, 0);
  TScreen screen;
  bool scene = WaitForScene(display, pid, blue, screen);
  Pixmap chosen = SetUserBackground(display, yellow);
  // The wallpaper notices and lets go; it keeps running, stopped.
  bool shown = false, kept = false;
  for (int i = 0; scene && i < 100 && !shown; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    screen = ReadScreen(display, yellow);
    shown = screen.share > 0.99;
  }
  unsigned long during = ReadRootProperty(display, "_XROOTPMAP_ID");
  if (shown) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kept = ReadScreen(display, yellow).share > 0.99;
  }
  int code = 0;
  bool running = !Exited(pid, code);
  code = StopChild(pid, 60);
  unsigned long after = ReadRootProperty(display, "_XROOTPMAP_ID");
  bool stays = ReadScreen(display, yellow).share > 0.99;
  StopStandInDesktop(desktop);
  XCloseDisplay(display);
  std::string log = ProgramLog();
  ASSERT_TRUE(scene) << log;
  EXPECT_TRUE(shown) << "the user's new background did not reach the desktop: yellow " << screen.share
                     << ", root pixmap 0x" << std::hex << during << " instead of 0x" << chosen;
  EXPECT_TRUE(kept) << "the wallpaper took the desktop back";
  EXPECT_TRUE(running) << "stopping the wallpaper is no reason to end the program";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(after, chosen) << "the end of the run put the old background back over the user's choice";
  EXPECT_TRUE(stays);
}

TEST(ShellDesktopBackgroundXvfb, TheSceneGoesAboveTheDesktopWindowAndTheEndGivesItBack) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("640x480x24")) << "Xvfb did not start";
  Display *display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  const unsigned long blue = 0x0000FF;
  Pixmap user = SetUserBackground(display, blue);
  pid_t desktop = StartStandInDesktop(server.Display(), 0x808080);
  ASSERT_GT(desktop, 0);

  pid_t pid = StartWallpaper(server.Display());
  ASSERT_GT(pid, 0);
  TScreen first;
  bool scene = WaitForScene(display, pid, blue, first);
  // Frames go on reaching the screen: the snow moves.
  bool moving = false;
  for (int i = 0; scene && i < 20 && !moving; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    TScreen later = ReadScreen(display, blue);
    moving = later.share < 0.01 && later.sum != first.sum;
  }
  int code = StopChild(pid, 60);
  bool back = false;
  for (int i = 0; i < 100 && !back; ++i) {
    back = ReadScreen(display, blue).share > 0.99;
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  unsigned long after = ReadRootProperty(display, "_XROOTPMAP_ID");
  StopStandInDesktop(desktop);
  XCloseDisplay(display);
  std::string log = ProgramLog();
  ASSERT_TRUE(scene) << "blue left " << first.share << ", lower third " << first.lowerMean << "\n" << log;
  EXPECT_NE(log.find("covers the screen: the wallpaper goes above it, over its icons"), std::string::npos)
      << log;
  EXPECT_TRUE(moving) << "the desktop showed no new frames";
  EXPECT_EQ(log.find("Wallpaper render error"), std::string::npos) << log;
  EXPECT_EQ(code, 0) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  EXPECT_EQ(after, user) << "the user's background was touched";
  EXPECT_TRUE(back) << "the desktop does not show the user's background again";
}

#endif
