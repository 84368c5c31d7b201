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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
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

// Reads the pixels of a part of a window as the screen shows them.
bool MeasureRegion(Display *display, ::Window window, int left, int top, int width, int height,
                   TBrightness &out) {
  XImage *image = XGetImage(display, window, left, top, width, height, AllPlanes, ZPixmap);
  if (!image) return false;
  double sums[2] = {0, 0};
  long counts[2] = {0, 0}, lit = 0;
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) {
      unsigned long p = XGetPixel(image, x, y);
      double l = 0.3 * ((p >> 16) & 0xFF) + 0.59 * ((p >> 8) & 0xFF) + 0.11 * (p & 0xFF);
      int half = y < height / 2 ? 0 : 1;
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

bool MeasureWindow(Display *display, ::Window window, TBrightness &out) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  return MeasureRegion(display, window, 0, 0, attributes.width, attributes.height, out);
}

// The share of the root's sampled pixels that have `colour`.
double ShareOf(Display *display, unsigned long colour) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display, DefaultRootWindow(display), &attributes);
  XImage *image = XGetImage(display, DefaultRootWindow(display), 0, 0, attributes.width, attributes.height,
                            AllPlanes, ZPixmap);
  if (!image) return 0;
  long count = 0, same = 0;
  for (int y = 0; y < attributes.height; y += 4)
    for (int x = 0; x < attributes.width; x += 4) {
      same += (XGetPixel(image, x, y) & 0xFFFFFF) == colour;
      ++count;
    }
  XDestroyImage(image);
  return static_cast<double>(same) / count;
}

// The stand-in scene: dark sky above, snow below, most of the frame lit.
bool LooksLikeTheScene(const TBrightness &b) { return b.lit > 0.3 && b.bottom > b.top + 20; }

// Polls `window` for up to 90 s until it shows the scene.
bool WaitForScene(Display *display, ::Window window, TBrightness &b) {
  for (int i = 0; i < 180; ++i) {
    if (MeasureWindow(display, window, b) && LooksLikeTheScene(b)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

// An X server with a plain mapped window of its own: the window a host hands
// to its hack.
struct THostScreen {
  XvfbServer server;
  Display *display = nullptr;
  ::Window host = 0;

  ~THostScreen() {
    if (display) XCloseDisplay(display);
  }
  // False when the server or the window cannot be made.
  bool Open(const char *screen, int x, int y, int width, int height) {
    if (!server.Start(screen)) return false;
    display = XOpenDisplay(server.Display().c_str());
    if (!display) return false;
    host = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0, 0);
    XMapWindow(display, host);
    XSync(display, False);
    return true;
  }
  // The program as the window's hack, run from `dir`.
  pid_t StartHack(const std::string &dir, const std::vector<std::string> &environment = {},
                  const std::string &errorPath = "") const {
    char id[32];
    std::snprintf(id, sizeof(id), "0x%lx", host);
    return StartProgram(server.Display(), dir, {"--window-id", id}, environment, errorPath);
  }
};

}  // namespace

// A window of another client: the scene fills it at its own size, and the
// window keeps its place, size and stacking.
TEST(ShellHostWindow, DrawsIntoTheGivenWindowAndLeavesItsGeometry) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  THostScreen screen;
  ASSERT_TRUE(screen.Open("800x600x24", 100, 50, 400, 300)) << "Xvfb or its window did not start";
  pid_t pid = screen.StartHack(MakeTestDir("hostwindow"));
  ASSERT_GT(pid, 0);
  bool drawn = WaitForProgramLog("Total video memory used", pid, 120);
  // Frames keep coming: the window shows the scene within a few seconds.
  TBrightness b;
  bool scene = drawn && WaitForScene(screen.display, screen.host, b);
  XWindowAttributes after;
  XGetWindowAttributes(screen.display, screen.host, &after);
  int code = 0;
  bool exited = Exited(pid, code);
  StopChild(exited ? -1 : pid, 5);
  std::string text = ProgramLog();
  ASSERT_TRUE(drawn) << text;
  EXPECT_NE(text.find("Drawing into the host window (400x300)"), std::string::npos) << text;
  EXPECT_TRUE(scene) << "top " << b.top << " bottom " << b.bottom << " lit " << b.lit;
  EXPECT_FALSE(exited) << "the program ended by itself with " << code;
  EXPECT_EQ(after.x, 100);
  EXPECT_EQ(after.y, 50);
  EXPECT_EQ(after.width, 400);
  EXPECT_EQ(after.height, 300);
  EXPECT_EQ(after.map_state, IsViewable);
}

// A host window that is resized (a preview pane, a new monitor layout): the
// scene follows it and fills the whole window, not a corner, drawn at the
// window's size rather than scaled up from the first one.
TEST(ShellHostWindow, FollowsItsWindowWhenResized) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  THostScreen screen;
  ASSERT_TRUE(screen.Open("800x600x24", 10, 10, 320, 240)) << "Xvfb or its window did not start";
  Display *display = screen.display;
  ::Window host = screen.host;
  pid_t pid = screen.StartHack(MakeTestDir("hostwindow-resize"));
  ASSERT_GT(pid, 0);
  bool drawn = WaitForProgramLog("Total video memory used", pid, 120);
  TBrightness b;
  bool scene = drawn && WaitForScene(display, host, b);
  XResizeWindow(display, host, 640, 480);
  XSync(display, False);
  bool reset = drawn && WaitForProgramLog("Window resized to 640x480\n", pid, 60);
  bool grown = reset && WaitForProgramLog("Back buffer resized to 640x480\n", pid, 60);
  // The part the first size did not reach: the right half and the bottom strip.
  TBrightness right, bottom;
  bool filled = false;
  for (int i = 0; reset && i < 120 && !filled; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    filled = MeasureRegion(display, host, 320, 0, 320, 480, right) &&
             MeasureRegion(display, host, 0, 240, 320, 240, bottom) && right.lit > 0.3 && bottom.lit > 0.3;
  }
  // The tour moves on: some moments (a fade, a view of a wall) are not
  // sky over snow, so the whole window is watched until one is.
  TBrightness whole;
  bool looks = filled && WaitForScene(display, host, whole);
  int code = StopChild(pid, 60);
  std::string text = ProgramLog();
  ASSERT_TRUE(drawn) << text;
  EXPECT_TRUE(scene) << "top " << b.top << " bottom " << b.bottom << " lit " << b.lit;
  ASSERT_TRUE(reset) << text;
  EXPECT_TRUE(grown) << text;
  EXPECT_TRUE(filled) << "lit right " << right.lit << " bottom " << bottom.lit;
  EXPECT_TRUE(looks) << "top " << whole.top << " bottom " << whole.bottom << " lit " << whole.lit;
  EXPECT_EQ(code, 0) << "SIGTERM ends a hack cleanly\n" << text;
}

// A host ends its hack by destroying the window (XScreenSaver does, at each
// deactivation, also a moment after it activated): whenever the window goes,
// the program closes with 0 and no X error, and leaves no file it made for
// the run. Once the scene is drawn it closes as when a key ends the
// screensaver, through the whole shutdown; before, it ends where it is.
TEST(ShellHostWindow, ItsWindowDestroyedEndsTheRunCleanly) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  const struct {
    const char *moment;
    const char *logLine;  // destroyed once this is in the log; null: once the program opened it
    bool drawn;           // and once the window shows the scene
  } moments[] = {
      {"as the program opens it", nullptr, false},
      {"while the device is made", "Drawing into the host window", false},
      {"when the scene starts loading", "Loading scene...", false},
      {"late in the loading", "Init shadow volumes", false},
      {"once the scene is drawn", "Total video memory used", true},
  };
  for (const auto &m : moments) {
    SCOPED_TRACE(m.moment);
    THostScreen screen;
    ASSERT_TRUE(screen.Open("640x480x24", 20, 20, 320, 240)) << "Xvfb or its window did not start";
    const std::string dir = MakeTestDir("hostwindow-destroyed");
    const std::string errors = dir + "/stderr.txt";
    const std::string objects = PlatformGetUserDir(PlatformDir::State) + "objects";
    const std::set<std::string> objectsBefore = FilesIn(objects);
    std::remove((PlatformGetUserDir(PlatformDir::State) + "crash.txt").c_str());
    pid_t pid = screen.StartHack(dir, {}, errors);
    ASSERT_GT(pid, 0);
    bool reached = false;
    if (m.logLine) {
      reached = WaitForProgramLog(m.logLine, pid, 120);
    } else {
      // The program asks to be told of the window's changes as it opens it.
      int code = 0;
      for (int i = 0; i < 12000 && !reached && !Exited(pid, code); ++i) {
        XWindowAttributes attributes;
        reached =
            XGetWindowAttributes(screen.display, screen.host, &attributes) && attributes.all_event_masks;
        if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // Frames are being shown in the window when it goes.
    TBrightness b;
    bool scene = !m.drawn || (reached && WaitForScene(screen.display, screen.host, b));
    // XScreenSaver moves and resizes the window just before: the program reads
    // that change only once the window is gone.
    XMoveResizeWindow(screen.display, screen.host, 0, 0, 640, 480);
    XDestroyWindow(screen.display, screen.host);
    XSync(screen.display, False);
    int code = WaitForExit(pid, 120);
    std::string text = ProgramLog();
    std::string printed = ReadWholeFile(errors);
    EXPECT_TRUE(reached) << text;
    EXPECT_TRUE(scene) << "top " << b.top << " bottom " << b.bottom << " lit " << b.lit;
    EXPECT_EQ(code, 0) << printed << "\n" << text;
    EXPECT_EQ(printed.find("X Error"), std::string::npos) << printed;
    EXPECT_FALSE(std::filesystem::exists(PlatformGetUserDir(PlatformDir::State) + "crash.txt"));
    size_t closing = text.find("destroyed by its owner");
    EXPECT_NE(closing, std::string::npos) << text;
    if (m.drawn && closing != std::string::npos) {
      // The normal shutdown ran to its end after it.
      EXPECT_NE(text.find("Deleting resources completed\n", closing), std::string::npos) << text;
      EXPECT_NE(text.find("Release m_pD3D\n", closing), std::string::npos) << text;
      EXPECT_TRUE(text.size() > 13 && text.compare(text.size() - 13, 13, "FinalCleanup\n") == 0) << text;
    }
    std::set<std::string> objectsAfter = FilesIn(objects);
    for (const std::string &name : objectsAfter)
      EXPECT_TRUE(objectsBefore.count(name)) << "left behind: " << objects << "/" << name;
    EXPECT_FALSE(std::filesystem::exists(PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg.lock"));
  }
}

// A standalone "--root" run stopped with SIGTERM gives the root window its
// own background back.
TEST(ShellHostWindow, RootWindowGetsItsBackgroundBackAfterSigterm) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_TRUE(server.Start("640x480x24")) << "Xvfb did not start";
  Display *display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  const unsigned long kBlue = 0x3366CC;
  XSetWindowBackground(display, DefaultRootWindow(display), kBlue);
  XClearWindow(display, DefaultRootWindow(display));
  XSync(display, False);
  ASSERT_GT(ShareOf(display, kBlue), 0.99);
  pid_t pid = StartProgram(server.Display(), MakeTestDir("hostwindow-root"), {"--root"});
  ASSERT_GT(pid, 0);
  bool drawn = WaitForProgramLog("Total video memory used", pid, 120);
  bool covered = false;
  for (int i = 0; drawn && i < 120 && !covered; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    covered = ShareOf(display, kBlue) < 0.01;
  }
  kill(pid, SIGTERM);
  int code = WaitForExit(pid, 60);
  double back = ShareOf(display, kBlue);
  std::string text = ProgramLog();
  ASSERT_TRUE(drawn) << text;
  EXPECT_TRUE(covered) << "the scene never covered the root";
  EXPECT_EQ(code, 0) << text;
  EXPECT_GT(back, 0.99) << "the last frame stayed on the root";
  EXPECT_NE(text.find("Stop signal received"), std::string::npos) << text;
  XCloseDisplay(display);
}

// Runs a child at a tenth of its speed, as on a machine busy with other
// work: it is stopped 45 ms of every 50. Frozen, it stays stopped.
class TSlowedChild {
 public:
  explicit TSlowedChild(pid_t pid) : m_pid(pid), m_thread([this] { Run(); }) {}
  ~TSlowedChild() {
    m_end = true;
    m_thread.join();
    kill(m_pid, SIGCONT);
  }
  void Freeze() {
    m_frozen = true;
    while (!m_stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Resume() { m_frozen = false; }

 private:
  void Run() {
    while (!m_end) {
      if (!m_frozen) {
        kill(m_pid, SIGCONT);
        m_stopped = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      kill(m_pid, SIGSTOP);
      m_stopped = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(45));
    }
  }
  pid_t m_pid;
  std::atomic<bool> m_end{false}, m_frozen{false}, m_stopped{false};
  std::thread m_thread;
};

// A host ends its hack while it loads, in the middle of a step that takes a
// while on a busy machine (the sky's, which makes its effects): the hack
// ends within that step, and does not load on. Told by SIGTERM, or by the
// window's destruction (XScreenSaver does both).
TEST(ShellHostWindow, AStopWhileLoadingIsSeenWithinTheStep) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  for (bool bySignal : {true, false}) {
    SCOPED_TRACE(bySignal ? "SIGTERM" : "window destroyed");
    THostScreen screen;
    ASSERT_TRUE(screen.Open("640x480x24", 0, 0, 320, 240)) << "Xvfb or its window did not start";
    const std::string dir = MakeTestDir("hostwindow-loading-stop");
    pid_t pid = screen.StartHack(dir);
    ASSERT_GT(pid, 0);
    double seconds = 0;
    int code = 0;
    bool reached = false;
    {
      TSlowedChild slowed(pid);
      reached = WaitForProgramLog("Init sky speed\n", pid, 600);
      slowed.Freeze();
      if (bySignal) {
        kill(pid, SIGTERM);
      } else {
        XDestroyWindow(screen.display, screen.host);
        XSync(screen.display, False);
      }
      auto told = std::chrono::steady_clock::now();
      slowed.Resume();
      code = WaitForExit(pid, 300);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - told).count();
    }
    std::printf("ended %.2f s after it was told, running at a tenth of its speed\n", seconds);
    std::string text = ProgramLog();
    ASSERT_TRUE(reached) << text;
    EXPECT_EQ(code, 0) << text;
    size_t step = text.find("Init sky speed\n");
    size_t next = text.find('\n', text.find(" - ", step + 15));
    ASSERT_NE(step, std::string::npos);
    // The line after the step's own is the end.
    EXPECT_NE(text.substr(step + 15, next - step - 15).find("before the scene was shown: ending"),
              std::string::npos)
        << text.substr(step);
    EXPECT_EQ(text.find("Init shader-2.0 materials"), std::string::npos) << text.substr(step);
  }
}

// The X server ends under a "--root" run that plays sound (OpenAL's wave
// writer as the device): the run ends with 0 and no crash report, and its
// sound device was closed in order: the writer completes the file's header
// only when its device closes. Several runs: the sound thread and the end
// met differently each time.
TEST(ShellHostWindow, ALostDisplayEndsTheRunWithItsSoundStopped) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  const std::string state = PlatformGetUserDir(PlatformDir::State);
  for (int run = 1; run <= 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    XvfbServer server;
    ASSERT_TRUE(server.Start("640x480x24")) << "Xvfb did not start";
    const std::string dir = MakeTestDir("display-lost");
    const std::string capture = dir + "/capture.wav", conf = dir + "/alsoft.conf";
    WriteWholeFile(conf, "[general]\nchannels = stereo\n[wave]\nfile = " + capture + "\n");
    std::remove((state + "crash.txt").c_str());
    pid_t pid = StartProgram(server.Display(), dir, {"--root"},
                             {"ALSOFT_CONF=" + conf, "ALSOFT_DRIVERS=wave"}, dir + "/stderr.txt");
    ASSERT_GT(pid, 0);
    bool drawn = WaitForProgramLog("Total video memory used", pid, 120);
    server.Stop();
    int code = WaitForExit(pid, 60);
    std::string text = ProgramLog();
    std::string printed = ReadWholeFile(dir + "/stderr.txt");
    ASSERT_TRUE(drawn) << text;
    ASSERT_NE(text.find("Sound device: Wave File Writer"), std::string::npos) << text;
    EXPECT_EQ(code, 0) << printed << "\n" << text;
    EXPECT_FALSE(std::filesystem::exists(state + "crash.txt")) << printed;
    EXPECT_NE(text.find("The connection to the X server"), std::string::npos) << text;
    const std::string wave = ReadWholeFile(capture);
    ASSERT_GT(wave.size(), 44u);
    uint32_t riff = 0;
    std::memcpy(&riff, wave.data() + 4, 4);
    EXPECT_EQ(riff, wave.size() - 8) << "the sound device was not closed";
  }
}

// A hack in a session without a bus starts none: no bus daemon (which
// would carry the program's environment) is left once it has ended.
TEST(ShellHostWindow, WithoutASessionBusNoneIsStarted) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  THostScreen screen;
  ASSERT_TRUE(screen.Open("640x480x24", 0, 0, 320, 240)) << "Xvfb or its window did not start";
  const std::string marker = "FROSTMERE_BUS_TEST=" + std::to_string(getpid()) + "-" + screen.server.Display();
  const std::string runtime = MakeTestDir("no-bus-runtime");
  pid_t pid = screen.StartHack(runtime, {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + runtime, marker,
                                         "FROSTMERE_GRAPHICS_QUALITY=0"});
  ASSERT_GT(pid, 0);
  bool drawn = WaitForProgramLog("Total video memory used", pid, 120);
  kill(pid, SIGTERM);
  int code = WaitForExit(pid, 60);
  // Processes that carry the marker: started by the program and still there.
  std::vector<pid_t> left;
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string environment = ReadWholeFile(entry.path().string() + "/environ");
    for (size_t at = 0; at < environment.size(); at = environment.find('\0', at) + 1) {
      if (environment.compare(at, marker.size() + 1, marker + std::string(1, '\0')) == 0) {
        left.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      if (environment.find('\0', at) == std::string::npos) break;
    }
  }
  for (pid_t p : left) kill(p, SIGKILL);
  EXPECT_TRUE(drawn) << ProgramLog();
  EXPECT_EQ(code, 0) << ProgramLog();
  EXPECT_TRUE(left.empty()) << left.size() << " process(es) the program started are still there (pid "
                            << (left.empty() ? 0 : left[0]) << ")";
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
  bool activated = saver.Command("-activate");
  pid_t daemon = saver.Pid();
  std::string state = saver.State();
  std::string log = state + "/state/Frostmere.log";
  bool drawn = activated && WaitForProgramLog("Total video memory used", daemon, 240, log);
  Display *display = XOpenDisplay(server.Display().c_str());
  TBrightness b;
  bool scene = drawn && display && WaitForScene(display, DefaultRootWindow(display), b);
  if (display) XCloseDisplay(display);
  ASSERT_TRUE(activated) << "xscreensaver-command -activate failed";
  std::string text = ReadWholeFile(log);
  ASSERT_TRUE(drawn) << text;
  EXPECT_NE(text.find("Drawing into the host window (640x480)"), std::string::npos) << text;
  EXPECT_TRUE(scene) << "top " << b.top << " bottom " << b.bottom << " lit " << b.lit;
}

#endif
