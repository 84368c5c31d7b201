// Frames as the root window's background pixmap, against a real X server and
// a stand-in file-manager desktop that paints that pixmap: frames show
// through it, the user's background comes back, a background the user sets
// meanwhile wins, and the background watch never takes our frames for the
// user's own change.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <platform/desktop_background.h>
#include <platform/paths.h>
#include <platform/root_background.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "StandInDesktop.h"
#include "XvfbServer.h"

// From <platform/window.h>, whose names Xlib's macros clash with.
void PlatformRestoreDesktopOfEarlierRun();

namespace {

// DISPLAY for the platform calls, put back afterwards.
class CDisplayVariable {
 public:
  explicit CDisplayVariable(const std::string &display) {
    const char *before = std::getenv("DISPLAY");
    m_bHad = before != nullptr;
    if (before) m_strBefore = before;
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~CDisplayVariable() {
    if (m_bHad)
      setenv("DISPLAY", m_strBefore.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

 private:
  bool m_bHad = false;
  std::string m_strBefore;
};

// Share of the visible screen that has exactly `colour`.
double ScreenShare(Display *display, unsigned long colour) {
  int w = DisplayWidth(display, 0), h = DisplayHeight(display, 0);
  XImage *image = XGetImage(display, DefaultRootWindow(display), 0, 0, w, h, AllPlanes, ZPixmap);
  if (!image) return 0;
  long same = 0, count = 0;
  for (int y = 0; y < h; y += 4)
    for (int x = 0; x < w; x += 4, ++count) same += (XGetPixel(image, x, y) & 0xFFFFFF) == colour;
  XDestroyImage(image);
  return count ? static_cast<double>(same) / count : 0;
}

// The stand-in repaints on its own time: wait until the screen is `colour`.
bool ScreenBecomes(Display *display, unsigned long colour) {
  for (int i = 0; i < 100; ++i) {
    if (ScreenShare(display, colour) > 0.99) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<uint32_t> Frame(int w, int h, uint32_t colour) {
  return std::vector<uint32_t>(size_t(w) * h, colour);
}

Window MakeWindow(Display *display, int x, int y, int w, int h, bool desktopType, bool mapped) {
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, w, h, 0, 0, 0x808080);
  if (desktopType) {
    Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(&desktop), 1);
  }
  if (mapped) XMapWindow(display, window);
  XSync(display, False);
  return window;
}

}  // namespace

TEST(RootBackgroundXvfb, OnlyADesktopWindowOverTheWholeScreenCounts) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("320x200x24"));
  CDisplayVariable variable(server.Display());
  Display *display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  EXPECT_FALSE(PlatformDesktopWindowCoversRoot()) << "an empty screen";
  struct TCase {
    const char *what;
    int x, y, w, h;
    bool desktopType, mapped, covers;
  } cases[] = {
      {"a normal window over the whole screen", 0, 0, 320, 200, false, true, false},
      {"a desktop window over part of the screen", 0, 0, 200, 200, true, true, false},
      {"a desktop window moved off the corner", 10, 0, 320, 200, true, true, false},
      {"an unmapped desktop window", 0, 0, 320, 200, true, false, false},
      {"a desktop window over the whole screen", 0, 0, 320, 200, true, true, true},
  };
  for (const TCase &c : cases) {
    Window window = MakeWindow(display, c.x, c.y, c.w, c.h, c.desktopType, c.mapped);
    EXPECT_EQ(PlatformDesktopWindowCoversRoot(), c.covers) << c.what;
    XDestroyWindow(display, window);
    XSync(display, False);
  }
  XCloseDisplay(display);
  unsetenv("DISPLAY");
  EXPECT_FALSE(PlatformDesktopWindowCoversRoot()) << "no display";
  EXPECT_EQ(PlatformOpenRootBackground(), nullptr);
}

TEST(RootBackgroundXvfb, FramesShowThroughTheDesktopAndTheUsersBackgroundComesBack) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("320x200x24"));
  CDisplayVariable variable(server.Display());
  Display *display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  const unsigned long blue = 0x0000FF, red = 0xFF0000, green = 0x00FF00, yellow = 0xFFFF00;
  Pixmap user = SetUserBackground(display, blue);
  PlatformBackgroundWatch *watch = PlatformWatchDesktopBackground();
  ASSERT_NE(watch, nullptr);
  const std::string userText = PlatformReadDesktopBackground(watch);
  ASSERT_FALSE(userText.empty());

  pid_t desktop = StartStandInDesktop(server.Display(), 0x808080);
  ASSERT_GT(desktop, 0);
  ASSERT_TRUE(ScreenBecomes(display, blue)) << "the stand-in desktop does not paint the root's pixmap";
  ASSERT_TRUE(PlatformDesktopWindowCoversRoot());

  PlatformRootBackground *background = PlatformOpenRootBackground();
  ASSERT_NE(background, nullptr);
  int w = 0, h = 0;
  PlatformRootBackgroundSize(background, w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);

  // Frames (X8R8G8B8) show through the desktop window, each one in turn.
  std::vector<uint32_t> frame = Frame(w, h, 0x00FF0000);
  EXPECT_TRUE(PlatformPresentRootBackground(background, frame.data(), w, h, w * 4));
  EXPECT_TRUE(ScreenBecomes(display, red));
  EXPECT_NE(ReadRootProperty(display, "_XROOTPMAP_ID"), user);
  EXPECT_EQ(ReadRootProperty(display, "ESETROOT_PMAP_ID"), user) << "setters must not be led to kill our client";
  frame = Frame(w, h, 0x0000FF00);
  EXPECT_TRUE(PlatformPresentRootBackground(background, frame.data(), w, h, w * 4));
  EXPECT_TRUE(ScreenBecomes(display, green));
  // Our frames are no new background of the user's.
  PlatformDesktopBackgroundSignalled(watch);
  EXPECT_EQ(PlatformReadDesktopBackground(watch), userText);

  // Bad frames are refused without touching the screen.
  EXPECT_FALSE(PlatformPresentRootBackground(background, nullptr, w, h, w * 4));
  EXPECT_FALSE(PlatformPresentRootBackground(background, frame.data(), w, h, w * 2));
  EXPECT_FALSE(PlatformPresentRootBackground(nullptr, frame.data(), w, h, w * 4));

  PlatformRestoreRootBackground(background);
  EXPECT_EQ(ReadRootProperty(display, "_XROOTPMAP_ID"), user);
  EXPECT_TRUE(ScreenBecomes(display, blue)) << "the user's background did not come back";
  EXPECT_EQ(PlatformReadDesktopBackground(watch), userText);

  // A frame still on its way after the stop does not take the root back.
  frame = Frame(w, h, 0x00FF0000);
  EXPECT_FALSE(PlatformPresentRootBackground(background, frame.data(), w, h, w * 4));
  EXPECT_EQ(ReadRootProperty(display, "_XROOTPMAP_ID"), user);

  // Started again, then the user sets a background: it stays, through the
  // next frames and the end.
  PlatformResumeRootBackground(background);
  EXPECT_TRUE(PlatformPresentRootBackground(background, frame.data(), w, h, w * 4));
  EXPECT_TRUE(ScreenBecomes(display, red));
  PlatformDesktopBackgroundSignalled(watch);
  Pixmap chosen = SetUserBackground(display, yellow);
  EXPECT_TRUE(PlatformDesktopBackgroundSignalled(watch));
  EXPECT_NE(PlatformReadDesktopBackground(watch), userText) << "the user's own change must be seen";
  EXPECT_FALSE(PlatformPresentRootBackground(background, frame.data(), w, h, w * 4));
  PlatformCloseRootBackground(background);
  EXPECT_EQ(ReadRootProperty(display, "_XROOTPMAP_ID"), chosen);
  EXPECT_TRUE(ScreenBecomes(display, yellow));

  StopStandInDesktop(desktop);
  PlatformCloseBackgroundWatch(watch);
  XCloseDisplay(display);
}

// A run killed while its frames are the root's background leaves a dead
// pixmap named there; the next start puts the user's background back, but
// never under a run that is still alive.
TEST(RootBackgroundXvfb, TheNextStartAfterAKilledRunGivesTheUsersBackgroundBack) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("320x200x24"));
  CDisplayVariable variable(server.Display());
  Display *display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  const unsigned long blue = 0x0000FF, red = 0xFF0000;
  Pixmap user = SetUserBackground(display, blue);
  pid_t desktop = StartStandInDesktop(server.Display(), 0x808080);
  ASSERT_GT(desktop, 0);
  const std::string record = PlatformGetUserDir(PlatformDir::State) + "root-background-restore";

  // A live run keeps its root.
  PlatformRootBackground *live = PlatformOpenRootBackground();
  ASSERT_NE(live, nullptr);
  std::vector<uint32_t> frame = Frame(320, 200, 0x00FF0000);
  ASSERT_TRUE(PlatformPresentRootBackground(live, frame.data(), 320, 200, 320 * 4));
  unsigned long ours = ReadRootProperty(display, "_XROOTPMAP_ID");
  EXPECT_EQ(access(record.c_str(), F_OK), 0);
  PlatformRestoreDesktopOfEarlierRun();
  EXPECT_EQ(ReadRootProperty(display, "_XROOTPMAP_ID"), ours);
  PlatformCloseRootBackground(live);
  EXPECT_EQ(access(record.c_str(), F_OK), -1) << "a clean end leaves no record";

  pid_t run = fork();
  if (run == 0) {
    PlatformRootBackground *background = PlatformOpenRootBackground();
    if (!background || !PlatformPresentRootBackground(background, frame.data(), 320, 200, 320 * 4)) _exit(1);
    _exit(0);  // no clean-up at all
  }
  ASSERT_GT(run, 0);
  int status = 0;
  waitpid(run, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(ReadRootProperty(display, "_XROOTPMAP_ID"), user);
  EXPECT_TRUE(ScreenBecomes(display, red)) << "the killed run's frame should still be there";
  EXPECT_EQ(access(record.c_str(), F_OK), 0);

  PlatformRestoreDesktopOfEarlierRun();
  EXPECT_EQ(ReadRootProperty(display, "_XROOTPMAP_ID"), user);
  EXPECT_TRUE(ScreenBecomes(display, blue)) << "the user's background did not come back";
  EXPECT_EQ(access(record.c_str(), F_OK), -1);
  StopStandInDesktop(desktop);
  XCloseDisplay(display);
}
