// The desktop background's watch against a real X server: what background
// setters write on the root window is seen, and only those properties count.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <platform/desktop_background.h>

#include <cstdlib>
#include <string>

#include "XvfbServer.h"

namespace {

void SetProperty(Display *display, const char *name, Atom type, unsigned long value) {
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), type, 32,
                  PropModeReplace, reinterpret_cast<unsigned char *>(&value), 1);
  XSync(display, False);
}

TEST(DesktopBackgroundXvfb, SettersPropertiesAreSeenAndOthersAreNot) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("320x200x24"));
  const char *before = std::getenv("DISPLAY");
  std::string previous = before ? before : "";
  setenv("DISPLAY", server.Display().c_str(), 1);
  Display *display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  PlatformBackgroundWatch *watch = PlatformWatchDesktopBackground();
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(PlatformReadDesktopBackground(watch), "");
  EXPECT_FALSE(PlatformDesktopBackgroundSignalled(watch));

  // The older setters' name alone, then the common one, which wins.
  SetProperty(display, "ESETROOT_PMAP_ID", XA_PIXMAP, 0x400001);
  EXPECT_TRUE(PlatformDesktopBackgroundSignalled(watch));
  EXPECT_EQ(PlatformReadDesktopBackground(watch), "0x400001");
  SetProperty(display, "_XROOTPMAP_ID", XA_CARDINAL, 0x400002);
  EXPECT_TRUE(PlatformDesktopBackgroundSignalled(watch));
  EXPECT_EQ(PlatformReadDesktopBackground(watch), "0x400002");
  // Read once, a signal is gone until the next change.
  EXPECT_FALSE(PlatformDesktopBackgroundSignalled(watch));

  // Another property of the root is no background change.
  SetProperty(display, "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
  EXPECT_FALSE(PlatformDesktopBackgroundSignalled(watch));

  // A setter that removes its name: the older one is what is left.
  XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_XROOTPMAP_ID", False));
  XSync(display, False);
  EXPECT_TRUE(PlatformDesktopBackgroundSignalled(watch));
  EXPECT_EQ(PlatformReadDesktopBackground(watch), "0x400001");
  PlatformCloseBackgroundWatch(watch);
  XCloseDisplay(display);

  // Without a display there is nothing to watch, and nothing breaks.
  unsetenv("DISPLAY");
  EXPECT_EQ(PlatformWatchDesktopBackground(), nullptr);
  EXPECT_FALSE(PlatformDesktopBackgroundSignalled(nullptr));
  EXPECT_EQ(PlatformReadDesktopBackground(nullptr), "");
  PlatformCloseBackgroundWatch(nullptr);
  if (!previous.empty()) setenv("DISPLAY", previous.c_str(), 1);
}

}  // namespace
