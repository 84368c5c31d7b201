// Screensaver hack mode with real X servers: the program draws into a window
// another program owns, leaves its geometry alone, and runs as a hack of a
// real XScreenSaver, whose screen then shows the scene.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <platform/paths.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DesktopSession.h"
#include "ProgramChild.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#ifdef FROSTMERE_PROGRAM

namespace {

struct TBrightness {
  double top = 0, bottom = 0;  // mean luminance of the upper and lower halves
  double lit = 0;              // share of pixels brighter than 40
};

// Reads the window's pixels as the screen shows them.
bool MeasureWindow(Display *display, ::Window window, TBrightness &out) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return false;
  double sums[2] = {0, 0};
  long counts[2] = {0, 0}, lit = 0;
  for (int y = 0; y < attributes.height; y += 2) {
    for (int x = 0; x < attributes.width; x += 2) {
      unsigned long p = XGetPixel(image, x, y);
      double l = 0.3 * ((p >> 16) & 0xFF) + 0.59 * ((p >> 8) & 0xFF) + 0.11 * (p & 0xFF);
      int half = y < attributes.height / 2 ? 0 : 1;
      sums[half] += l;
      ++counts[half];
      if (l > 40) ++lit;
    }
  }
  XDestroyImage(image);
  out.top = counts[0] ? sums[0] / counts[0] : 0;
  out.bottom = counts[1] ? sums[1] / counts[1] : 0;
  out.lit = static_cast<double>(lit) / static_cast<double>(counts[0] + counts[1]);
  return true;
}

// The stand-in scene: dark sky above, snow below, most of the frame lit.
bool LooksLikeTheScene(const TBrightness &b) { return b.lit > 0.3 && b.bottom > b.top + 20; }

}  // namespace

// A window of another client: the scene fills it at its own size, and the
// window keeps its place, size and stacking.
TEST(ShellHostWindow, DrawsIntoTheGivenWindowAndLeavesItsGeometry) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("800x600x24")) << "Xvfb did not start";
  Display *display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  ::Window root = DefaultRootWindow(display);
  ::Window host = XCreateSimpleWindow(display, root, 100, 50, 400, 300, 0, 0, 0);
  XMapWindow(display, host);
  XSync(display, False);

  std::string log = ProgramLogPath();
  unlink(log.c_str());
  std::string dir = MakeTestDir("hostwindow");
  char id[32];
  std::snprintf(id, sizeof(id), "0x%lx", host);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("FROSTMERE_NO_MESSAGEBOX", "1", 1);
    setenv("FROSTMERE_GRAPHICS_QUALITY", "1", 1);
    unsetenv("XSCREENSAVER_WINDOW");
    execl(FROSTMERE_PROGRAM, FROSTMERE_PROGRAM, "--window-id", id, static_cast<char *>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  bool drawn = WaitForProgramLog("Total video memory used", pid, 120);
  TBrightness b;
  bool scene = false;
  // Frames keep coming: the window shows the scene within a few seconds.
  for (int i = 0; drawn && i < 180 && !scene; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    scene = MeasureWindow(display, host, b) && LooksLikeTheScene(b);
  }
  XWindowAttributes after;
  XGetWindowAttributes(display, host, &after);
  int code = 0;
  bool exited = Exited(pid, code);
  StopChild(exited ? -1 : pid, 5);
  std::string text = ReadWholeFile(log);
  ASSERT_TRUE(drawn) << text;
  EXPECT_NE(text.find("Drawing into the host window (400x300)"), std::string::npos) << text;
  EXPECT_TRUE(scene) << "top " << b.top << " bottom " << b.bottom << " lit " << b.lit;
  EXPECT_FALSE(exited) << "the program ended by itself with " << code;
  EXPECT_EQ(after.x, 100);
  EXPECT_EQ(after.y, 50);
  EXPECT_EQ(after.width, 400);
  EXPECT_EQ(after.height, 300);
  EXPECT_EQ(after.map_state, IsViewable);
  XCloseDisplay(display);
}

TEST(ShellHostWindow, AWindowThatDoesNotExistIsAClearFailure) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("320x240x24")) << "Xvfb did not start";
  std::string out = MakeTestDir("hostwindow-missing") + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 2);
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("FROSTMERE_NO_MESSAGEBOX", "1", 1);
    execl(FROSTMERE_PROGRAM, FROSTMERE_PROGRAM, "--window-id", "0x7fffff0", static_cast<char *>(nullptr));
    _exit(127);
  }
  int code = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Exited(pid, code) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (std::chrono::steady_clock::now() >= deadline) StopChild(pid, 5);
  EXPECT_EQ(code, 1);
  EXPECT_NE(ReadWholeFile(out).find("0x7fffff0 cannot be drawn into"), std::string::npos)
      << ReadWholeFile(out);
}

// A real XScreenSaver runs the program as its hack (the settings of
// frostmere.xml: "--root", which a host's $XSCREENSAVER_WINDOW turns into its
// own window); some seconds after blanking the screen shows the scene.
TEST(ShellHostWindow, XScreenSaverRunsItAsAHack) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  if (!XScreenSaverSession::Installed()) GTEST_SKIP() << "XScreenSaver is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("640x480x24")) << "Xvfb did not start";
  XScreenSaverSession saver;
  ASSERT_TRUE(saver.Start(server.Display(), std::string(FROSTMERE_PROGRAM) + " --root \\n"));
  pid_t daemon = saver.Pid();
  bool activated = saver.Command("-activate");
  std::string state = saver.State();
  std::string log = state + "/state/Frostmere.log";
  bool drawn = activated && WaitForProgramLog("Total video memory used", daemon, 240, log);
  Display *display = XOpenDisplay(server.Display().c_str());
  TBrightness b;
  bool scene = false;
  for (int i = 0; drawn && display && i < 180 && !scene; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    scene = MeasureWindow(display, DefaultRootWindow(display), b) && LooksLikeTheScene(b);
  }
  if (display) XCloseDisplay(display);
  ASSERT_TRUE(activated) << "xscreensaver-command -activate failed";
  std::string text = ReadWholeFile(log);
  ASSERT_TRUE(drawn) << text;
  EXPECT_NE(text.find("Drawing into the host window (640x480)"), std::string::npos) << text;
  EXPECT_TRUE(scene) << "top " << b.top << " bottom " << b.bottom << " lit " << b.lit;
}

#endif
