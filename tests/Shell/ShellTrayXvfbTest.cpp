// The wallpaper's tray icon as a desktop meets it: the program run with "/w"
// on a real X server and a private session bus, where a stand-in tray host
// takes its icon, opens its menu and clicks, and a stand-in notification
// server shows its balloons.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <platform/paths.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FakeTrayHost.h"
#include "ProgramChild.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#ifdef FROSTMERE_PROGRAM

namespace {

const unsigned long kGreen = 0x00FF00;

bool WaitFor(const std::function<bool()> &condition, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

// The share of the screen's sampled pixels that are the user's green.
double GreenShare(Display *display) {
  XImage *image = XGetImage(display, DefaultRootWindow(display), 0, 0, 640, 480, AllPlanes, ZPixmap);
  if (!image) return 0;
  long count = 0, same = 0;
  for (int y = 0; y < 480; y += 4)
    for (int x = 0; x < 640; x += 4) {
      if ((XGetPixel(image, x, y) & 0xFFFFFF) == kGreen) ++same;
      ++count;
    }
  XDestroyImage(image);
  return static_cast<double>(same) / count;
}

// What a background setter does: names its pixmap on the root window.
void SetBackgroundPixmap(Display *display, Pixmap pixmap) {
  Atom name = XInternAtom(display, "_XROOTPMAP_ID", False);
  XChangeProperty(display, DefaultRootWindow(display), name, XA_PIXMAP, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&pixmap), 1);
  XSync(display, False);
}

class ShellTrayXvfb : public ::testing::Test {
 protected:
  void TearDown() override {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_newPid > 0) kill(m_newPid, SIGKILL);
    if (m_display) XCloseDisplay(m_display);
  }

  // Opens the menu as the host does on a right-click; the items shown. A
  // host is answered with the menu it had when the program is busier than
  // the host waits (a slow frame on a loaded machine); the menu built late
  // is then the open one, and the host asks for it again.
  std::vector<TFakeMenuItem> OpenMenu() {
    bool needUpdate = false;
    std::vector<TFakeMenuItem> items;
    unsigned revision = m_lastRevision;
    EXPECT_TRUE(m_host.AboutToShow(needUpdate)) << m_host.error;
    for (int attempt = 0; attempt < 20 && !needUpdate; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_TRUE(m_host.GetLayout(items, revision)) << m_host.error;
      needUpdate = revision != m_lastRevision;
    }
    EXPECT_TRUE(needUpdate) << "the program built no menu\n" << ProgramLog();
    EXPECT_TRUE(m_host.GetLayout(items, revision)) << m_host.error;
    m_lastRevision = revision;
    return items;
  }

  bool Click(const std::vector<TFakeMenuItem> &items, const std::string &label) {
    const TFakeMenuItem *item = FakeTrayHost::Find(items, label);
    EXPECT_NE(item, nullptr) << label;
    return item && m_host.SendEvent(item->id, "clicked");
  }

  // Xvfb with a green root, the bus and the host; false when one is missing.
  void StartDesktop() {
    ASSERT_TRUE(m_server.Start("640x480x24")) << "Xvfb did not start";
    ASSERT_TRUE(m_bus.Start()) << "the private session bus did not start";
    ASSERT_TRUE(m_host.Start()) << m_host.error;
    m_display = XOpenDisplay(m_server.Display().c_str());
    ASSERT_NE(m_display, nullptr);
    XSetWindowBackground(m_display, DefaultRootWindow(m_display), kGreen);
    XClearWindow(m_display, DefaultRootWindow(m_display));
    XSync(m_display, False);
  }

  // The program as the wallpaper, run from `dir`, until its icon is taken
  // and its first frames are drawn.
  void StartWallpaper(const std::string &program, const std::string &dir) {
    m_pid = fork();
    if (m_pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("DISPLAY", m_server.Display().c_str(), 1);
      setenv("FROSTMERE_NO_MESSAGEBOX", "1", 1);
      setenv("FROSTMERE_GRAPHICS_QUALITY", "1", 1);
      setenv("NO_AT_BRIDGE", "1", 1);  // for the settings window: no accessibility bus here
      unsetenv("XSCREENSAVER_WINDOW");
      execl(program.c_str(), program.c_str(), "/w", static_cast<char *>(nullptr));
      _exit(127);
    }
    ASSERT_GT(m_pid, 0);
    ASSERT_EQ(m_host.WaitForRegistrations(1, 180000).size(), 1u) << "the icon never reached the tray host\n"
                                                                 << ProgramLog();
    ASSERT_TRUE(WaitFor([&] { return Running(); }, 60)) << "the scene is not on the desktop\n" << ProgramLog();
    ASSERT_TRUE(WaitFor([&] { return ProgramLog().find("Total video memory used") != std::string::npos; }, 120))
        << ProgramLog();
  }

  bool Running() { return GreenShare(m_display) < 0.01; }
  bool Stopped() { return GreenShare(m_display) > 0.99; }

  XvfbServer m_server;
  SessionBus m_bus;
  FakeTrayHost m_host;
  Display *m_display = nullptr;
  pid_t m_pid = -1;
  pid_t m_newPid = -1;          // the instance "Restart" started
  unsigned m_lastRevision = 0;  // of the last menu seen
};

TEST_F(ShellTrayXvfb, TheTrayMenuStopsStartsAndEndsTheWallpaper) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  if (!SessionBus::Installed()) GTEST_SKIP() << "dbus-daemon is not installed";
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  Pixmap first = XCreatePixmap(m_display, DefaultRootWindow(m_display), 8, 8, 24);
  SetBackgroundPixmap(m_display, first);
  ASSERT_NO_FATAL_FAILURE(StartWallpaper(FROSTMERE_PROGRAM, MakeTestDir("tray")));
  int code = -1;
  EXPECT_EQ(m_host.ItemProperty("Title"), "Frostmere 3D Animated Wallpaper");

  // Running: "Start" is grey, "Stop" offered; the autostart mark is off.
  std::vector<TFakeMenuItem> items = OpenMenu();
  std::vector<std::string> labels;
  for (const TFakeMenuItem &item : items) labels.push_back(item.type == "separator" ? "-" : item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Start", "Stop", "-", "Restart", "-", "Enable sounds",
                                              "Enable music", "-", "Settings...", "-",
                                              "Start with the desktop session", "-", "Exit"}));
  ASSERT_EQ(items.size(), 13u);
  EXPECT_FALSE(items[0].enabled);
  EXPECT_TRUE(items[1].enabled);
  // The three switches are check items in either state, the rest are not.
  for (const TFakeMenuItem &item : items) {
    const bool check = item.label == "Enable sounds" || item.label == "Enable music" ||
                       item.label == "Start with the desktop session";
    EXPECT_EQ(item.toggleType, check ? "checkmark" : "") << item.label;
  }
  EXPECT_FALSE(FakeTrayHost::Find(items, "Start with the desktop session")->checked);
  // The icon's picture comes with it: the program's 64 x 64 icon, not empty.
  std::vector<TFakeIconPixmap> pixmaps = m_host.IconPixmaps();
  ASSERT_EQ(pixmaps.size(), 1u) << m_host.error;
  EXPECT_EQ(pixmaps[0].width, 64);
  EXPECT_EQ(pixmaps[0].height, 64);
  ASSERT_EQ(pixmaps[0].argb.size(), 64u * 64u * 4u);
  size_t opaque = 0;
  for (size_t i = 0; i < pixmaps[0].argb.size(); i += 4) opaque += pixmaps[0].argb[i] == 255;
  EXPECT_GT(opaque, 64u * 64u / 2) << "a picture, not an empty square";

  // A second right-click while the menu is open shows no second menu.
  bool needUpdate = true;
  ASSERT_TRUE(m_host.AboutToShow(needUpdate)) << m_host.error;
  EXPECT_FALSE(needUpdate);

  // "Stop": the user's background comes back and stays while stopped.
  ASSERT_TRUE(Click(items, "Stop")) << m_host.error;
  EXPECT_TRUE(WaitFor([&] { return Stopped(); }, 30)) << "the desktop did not come back";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(Stopped()) << "frames were drawn while stopped";

  items = OpenMenu();
  ASSERT_EQ(items.size(), 13u);
  EXPECT_TRUE(items[0].enabled);
  EXPECT_FALSE(items[1].enabled);
  ASSERT_TRUE(Click(items, "Start")) << m_host.error;
  EXPECT_TRUE(WaitFor([&] { return Running(); }, 30)) << "the scene did not come back";

  // Starting with the session: the mark writes the autostart entry.
  items = OpenMenu();
  ASSERT_TRUE(Click(items, "Start with the desktop session")) << m_host.error;
  std::string entry = std::string(std::getenv("FROSTMERE_HOME")) + "/autostart/frostmere-wallpaper.desktop";
  EXPECT_TRUE(WaitFor([&] { return access(entry.c_str(), F_OK) == 0; }, 30)) << ProgramLog();
  items = OpenMenu();
  ASSERT_NE(FakeTrayHost::Find(items, "Start with the desktop session"), nullptr);
  EXPECT_TRUE(FakeTrayHost::Find(items, "Start with the desktop session")->checked);
  EXPECT_NE(ReadWholeFile(entry).find(" /w --autostart\n"), std::string::npos) << ReadWholeFile(entry);
  ASSERT_TRUE(m_host.SendEvent(0, "closed"));

  // The same background set again is no change; a new one stops the
  // wallpaper and says so.
  SetBackgroundPixmap(m_display, first);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(Running()) << "setting the same background stopped the wallpaper";
  EXPECT_TRUE(m_host.WaitForNotifications(1, 0).empty());
  Pixmap second = XCreatePixmap(m_display, DefaultRootWindow(m_display), 8, 8, 24);
  SetBackgroundPixmap(m_display, second);
  std::vector<TFakeNotification> shown = m_host.WaitForNotifications(1, 30000);
  ASSERT_EQ(shown.size(), 1u) << ProgramLog();
  EXPECT_EQ(shown[0].summary, "Frostmere 3D Animated Wallpaper");
  EXPECT_EQ(shown[0].body, "Wallpaper has been stopped.");
  EXPECT_EQ(shown[0].timeout, 3000);
  EXPECT_TRUE(WaitFor([&] { return Stopped(); }, 30)) << "the new background did not stop the wallpaper";

  // "Restart": a new instance takes over, its icon under its own process id,
  // and this one ends.
  items = OpenMenu();
  ASSERT_TRUE(Click(items, "Restart")) << m_host.error;
  bool exited = WaitFor([&] { return Exited(m_pid, code); }, 60);
  ASSERT_TRUE(exited) << "Restart did not end the old instance";
  m_pid = -1;
  EXPECT_EQ(code, 0);
  std::vector<std::string> names = m_host.WaitForRegistrations(2, 180000);
  ASSERT_EQ(names.size(), 2u) << "the new instance's icon never came";
  const std::string prefix = "org.kde.StatusNotifierItem-";
  ASSERT_EQ(names[1].rfind(prefix, 0), 0u) << names[1];
  m_newPid = static_cast<pid_t>(std::atol(names[1].c_str() + prefix.size()));
  ASSERT_GT(m_newPid, 0);
  EXPECT_TRUE(WaitFor([&] { return Running(); }, 120)) << "the new instance draws no scene";
  EXPECT_TRUE(WaitFor([&] { return ProgramLog().find("Total video memory used") != std::string::npos; }, 120));

  // "Exit" ends the program cleanly and gives the root back.
  m_lastRevision = 0;
  items = OpenMenu();
  ASSERT_TRUE(Click(items, "Exit")) << m_host.error;
  EXPECT_TRUE(WaitFor([&] { return kill(m_newPid, 0) != 0; }, 60)) << "Exit did not end the program";
  EXPECT_TRUE(WaitFor([&] { return Stopped(); }, 10));
  XFreePixmap(m_display, first);
  XFreePixmap(m_display, second);
}

// A switch of the menu is in the settings file afterwards; "Settings..."
// opens the program's settings window.
TEST_F(ShellTrayXvfb, MenuSettingsAreStoredAndSettingsOpensTheWindow) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  if (!SessionBus::Installed()) GTEST_SKIP() << "dbus-daemon is not installed";
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  ASSERT_NO_FATAL_FAILURE(StartWallpaper(FROSTMERE_PROGRAM, MakeTestDir("tray-settings")));
  // The value's data as the settings file holds it.
  auto stored = [&](const char *name) {
    std::string file = ReadWholeFile(PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg");
    size_t at = file.find("value \"" + std::string(name) + "\" sz \"");
    if (at == std::string::npos) return std::string("<none>");
    at = file.find(" sz \"", at) + 5;
    return file.substr(at, file.find('"', at) - at);
  };
  const std::string before = stored("MusicInWallpaper");
  std::vector<TFakeMenuItem> items = OpenMenu();
  const TFakeMenuItem *music = FakeTrayHost::Find(items, "Enable music");
  ASSERT_NE(music, nullptr);
  const std::string expected = music->checked ? "2: 0" : "2: 1";
  ASSERT_TRUE(Click(items, "Enable music")) << m_host.error;
  EXPECT_TRUE(WaitFor([&] { return stored("MusicInWallpaper") == expected; }, 30))
      << "before: " << before << ", now: " << stored("MusicInWallpaper") << "\n" << ProgramLog();

  items = OpenMenu();
  ASSERT_TRUE(Click(items, "Settings...")) << m_host.error;
  ::Window window = WaitForSettingsWindow(m_display, -1, 60);
  EXPECT_NE(window, 0u) << "no settings window appeared\n" << ProgramLog();
  if (window) XKillClient(m_display, window);
  XSync(m_display, False);

  items = OpenMenu();
  ASSERT_TRUE(Click(items, "Exit")) << m_host.error;
  int code = -1;
  bool exited = WaitFor([&] { return Exited(m_pid, code); }, 60);
  EXPECT_TRUE(exited) << "Exit did not end the program";
  if (exited) m_pid = -1;
}

// A restart that cannot start the new instance leaves the running one as it
// was: it says so and goes on, and its menu still works.
TEST_F(ShellTrayXvfb, ARestartThatCannotStartKeepsTheWallpaper) {
  if (!XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  if (!SessionBus::Installed()) GTEST_SKIP() << "dbus-daemon is not installed";
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  // A copy of the program that is gone by the time of the restart.
  std::string dir = MakeTestDir("tray-restart");
  std::string copy = dir + "/frostmere";
  ASSERT_EQ(std::system(("cp '" FROSTMERE_PROGRAM "' '" + copy + "'").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(StartWallpaper(copy, dir));
  ASSERT_EQ(unlink(copy.c_str()), 0);

  std::vector<TFakeMenuItem> items = OpenMenu();
  ASSERT_TRUE(Click(items, "Restart")) << m_host.error;
  std::vector<TFakeNotification> shown = m_host.WaitForNotifications(1, 30000);
  ASSERT_EQ(shown.size(), 1u) << ProgramLog();
  EXPECT_EQ(shown[0].body, "The wallpaper could not be restarted.");
  int code = -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_FALSE(Exited(m_pid, code)) << "the wallpaper ended without a successor";
  EXPECT_TRUE(Running());
  EXPECT_NE(ProgramLog().find("/w ... failed ("), std::string::npos) << ProgramLog();
  EXPECT_EQ(m_host.WaitForRegistrations(2, 0).size(), 1u);

  items = OpenMenu();
  ASSERT_TRUE(Click(items, "Exit")) << m_host.error;
  bool exited = WaitFor([&] { return Exited(m_pid, code); }, 60);
  EXPECT_TRUE(exited) << "Exit did not end the program";
  if (exited) m_pid = -1;
  EXPECT_EQ(code, 0);
}

}  // namespace

#endif
