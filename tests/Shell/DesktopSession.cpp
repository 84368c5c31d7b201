/*
 * Starts and watches desktop processes for tests on an X display. StartDesktopProgram forks a
 * child with a chosen display and environment, optionally as nobody. WaitForChild and
 * StartWindowManager poll their children against deadlines. XScreenSaverSession builds a private
 * temporary home with a settings file, launches the daemon there and drives it through its command
 * client; Start must come first, and the destructor stops the daemon and deletes the folder. The
 * CPU helpers read a process's time from /proc.
 */
#include "DesktopSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ProgramChild.h"
#include "TestSupport.h"
#include "XvfbServer.h"

namespace {

// User and group id the children take when dropping root.
const uid_t kNobody = 65534;

}  // namespace

pid_t StartDesktopProgram(const std::string &display, const std::vector<std::string> &args,
                          const std::vector<std::string> &environment, bool nobody) {
  if (args.empty() || args[0].empty()) return -1;
  // Privileges drop only when asked and when the test runs as root; otherwise the child keeps the
  // current user.
  bool drop = nobody && getuid() == 0;
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    // Supplementary groups are cleared first and the group is set before the user, since after
    // setuid the child could no longer change them. Any failure exits 125 instead of going on as
    // root.
    if (drop && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(125);
    if (display.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", display.c_str(), 1);
    // "NAME=value" sets a variable; "NAME" or "NAME=" removes it, e.g. "HOME=" unsets HOME.
    for (const std::string &entry : environment) {
      size_t equals = entry.find('=');
      std::string name = entry.substr(0, equals);
      if (equals == std::string::npos || equals + 1 == entry.size())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), entry.c_str() + equals + 1, 1);
    }
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // execv searches no PATH, so args[0] must be a full path such as FindProgram returns; 127
    // marks a failed exec.
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Polls every 20 ms. On timeout the child is stopped and -1 returned, the same value as for a bad
// pid, so callers test for 0.
int WaitForChild(pid_t pid, int seconds) {
  if (pid <= 0) return -1;
  int code = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Exited(pid, code)) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  StopChild(pid, 5);
  return -1;
}

pid_t StartWindowManager(const std::string &display) {
  std::string openbox = FindProgram("openbox");
  if (openbox.empty()) return -1;
  pid_t pid = StartDesktopProgram(display, {openbox, "--sm-disable"});
  // Without a connection readiness cannot be checked, and the pid is returned as it is.
  Display *connection = XOpenDisplay(display.c_str());
  if (!connection) return pid;
  Atom check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", False);
  bool up = false;
  int code = 0;
  // Up to 300 polls 100 ms apart, about 30 seconds, ending early if openbox exits. It counts as up
  // once the root window's _NET_SUPPORTING_WM_CHECK holds exactly one window.
  for (int i = 0; i < 300 && !up && !Exited(pid, code); ++i) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(connection, DefaultRootWindow(connection), check, 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
      up = count == 1;
      XFree(data);
    }
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XCloseDisplay(connection);
  if (!up) {
    StopChild(pid, 5);
    return -1;
  }
  return pid;
}

bool XScreenSaverSession::Installed() {
  return !FindProgram("xscreensaver").empty() && !FindProgram("xscreensaver-command").empty();
}

XScreenSaverSession::~XScreenSaverSession() {
  StopChild(m_pid, 5);
  if (!m_base.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_base, ignored);
  }
}

bool XScreenSaverSession::Start(const std::string &display, const std::string &programs) {
  // XScreenSaver runs no hacks as root: it runs as nobody, whose directories
  // these are (the test's own home is private to root).
  char base[] = "/tmp/frostmere-xss-XXXXXX";
  if (!mkdtemp(base)) return false;
  m_base = base;
  m_display = display;
  // mkdtemp makes the folder 0700; 0755 lets the daemon running as nobody reach the home inside
  // it.
  chmod(base, 0755);
  m_home = m_base + "/home";
  m_state = m_base + "/frostmere";
  mkdir(m_home.c_str(), 0755);
  mkdir(m_state.c_str(), 0755);
  std::string settings = "timeout: 0:30:00\nlock: False\nfade: False\nunfade: False\nsplash: False\n";
  // With no programs the daemon only blanks the screen; otherwise it runs entry 0 of the given
  // list.
  settings += programs.empty() ? "mode: blank\n" : "mode: one\nselected: 0\nprograms: " + programs + "\n";
  WriteWholeFile(m_home + "/.xscreensaver", settings);
  // The files pass to nobody only when running as root; a failed chown stops Start before the
  // daemon launches.
  if (getuid() == 0) {
    for (const std::string &path : {m_home, m_state, m_home + "/.xscreensaver"})
      if (chown(path.c_str(), kNobody, kNobody) != 0) return false;
  }
  return Launch();
}

// The daemon runs as nobody when the test is root, with the temporary home and state folder in its
// environment.
bool XScreenSaverSession::Launch() {
  // Its hacks inherit this: a hack that is this program writes its state here.
  m_pid = StartDesktopProgram(m_display, {FindProgram("xscreensaver"), "-no-splash"},
                              {"HOME=" + m_home, "FROSTMERE_HOME=" + m_state, "FROSTMERE_GRAPHICS_QUALITY=1",
                               "FROSTMERE_NO_MESSAGEBOX=1"},
                              true);
  return m_pid > 0;
}

// The daemon may take long to come up on a loaded machine: asked again until
// it answers, for up to two minutes, or until it has ended.
bool XScreenSaverSession::Command(const char *option) {
  // Each client run gets 10 seconds, and failed attempts are 500 ms apart. A second exit of the
  // daemon, or a failed relaunch, ends with false.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int code = 0;
  bool relaunched = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Exited(m_pid, code)) {
      m_pid = -1;  // reaped: nothing left to stop
      // On a loaded machine the daemon has been seen to end at once, before
      // taking any command: it is started once more.
      if (relaunched || !Launch()) return false;
      relaunched = true;
      continue;
    }
    // The client runs as the same user, with the same HOME, as the daemon.
    pid_t c = StartDesktopProgram(m_display, {FindProgram("xscreensaver-command"), option},
                                  {"HOME=" + m_home}, true);
    if (WaitForChild(c, 10) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return -1;
  // Fields after the command name, which may hold blanks: state is field 3.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    // Fields 14 and 15 are user and system time in clock ticks; e.g. 250 ticks at 100 ticks per
    // second give 2.5 seconds.
    if (i == 14) user = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) system = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ProcessCpuPercent(pid_t pid, double seconds) {
  double before = ProcessCpuSeconds(pid);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double after = ProcessCpuSeconds(pid);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (before < 0 || after < 0 || wall <= 0) return -1;
  // Percent of one CPU over the measured wall time, e.g. 0.5 CPU seconds in 2 seconds gives 25.
  // Several threads together can exceed 100, and the result is -1 when either reading failed.
  return 100.0 * (after - before) / wall;
}
