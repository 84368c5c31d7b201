/*
 * Starts, watches and ends child processes for tests. Exited reaps a child without blocking and
 * turns its status into an exit code or a negative signal number. StopChild and the log and window
 * polls use it to stop waiting once the child is gone. StartProgram forks and execs the program
 * with a prepared environment, and WaitForSettingsWindow walks the X window tree for a titled,
 * viewable window.
 */
#include "ProgramChild.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <platform/paths.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "TestSupport.h"

bool Exited(pid_t pid, int &code) {
  int status = 0;
  // WNOHANG returns 0 while the child runs and -1 when it is no child, so only a return of `pid`
  // counts; once reaped, later calls return false.
  if (waitpid(pid, &status, WNOHANG) != pid) return false;
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return true;
}

void KillChild(pid_t pid) {
  // kill with 0 or -1 would signal the whole process group or every process.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int StopChild(pid_t pid, int seconds) {
  if (pid <= 0) return -1;
  int code = 0;
  // A child that already ended gets no signal; its code is returned.
  if (Exited(pid, code)) return code;
  kill(pid, SIGTERM);
  // Twenty polls of 50 ms per second: 5 seconds gives 100 polls.
  for (int i = 0; i < seconds * 20; ++i) {
    if (Exited(pid, code)) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  KillChild(pid);
  return -1;
}

int WaitForExit(pid_t pid, int seconds) {
  int status = 0;
  // -1000 lies outside both exit codes (0 to 255) and negated signals, so it cannot be mistaken
  // for either.
  if (!WaitOrKill(pid, std::chrono::seconds(seconds), status)) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::set<std::string> FilesIn(const std::string &dir) {
  std::set<std::string> names;
  std::error_code error;
  // The error_code overload makes a missing directory give an empty set instead of throwing.
  for (const auto &entry : std::filesystem::directory_iterator(dir, error))
    names.insert(entry.path().filename().string());
  return names;
}

std::string ProgramLogPath() { return PlatformGetUserDir(PlatformDir::State) + "Frostmere.log"; }

std::string ProgramLog() { return ReadWholeFile(ProgramLogPath()); }

bool WaitForProgramLog(const char *text, pid_t pid, int seconds, const std::string &path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int code = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // The log is checked before the exit, so a line written just before the child ended still
    // counts.
    if (ReadWholeFile(path).find(text) != std::string::npos) return true;
    if (pid > 0 && Exited(pid, code)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

#ifdef FROSTMERE_PROGRAM
pid_t StartProgram(const std::string &display, const std::string &dir, const std::vector<std::string> &args,
                   const std::vector<std::string> &environment, const std::string &errorPath) {
  // Waits for log lines see this run's only.
  std::remove(ProgramLogPath().c_str());
  pid_t pid = fork();
  if (pid == 0) {
    // 126 marks a failed setup and 127 a failed exec, so the exit code tells them apart.
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!errorPath.empty()) {
      int fd = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
      close(fd);
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("FROSTMERE_NO_MESSAGEBOX", "1", 1);
    setenv("FROSTMERE_GRAPHICS_QUALITY", "1", 1);
    // Keeps a value from the test's own environment from reaching the program.
    unsetenv("XSCREENSAVER_WINDOW");
    // Applied after the fixed settings so entries can override them, as StartWallpaperWith does
    // for DISPLAY.
    for (const std::string &entry : environment) {
      size_t equals = entry.find('=');
      std::string name = entry.substr(0, equals);
      // "NAME=" (equals at the last index) and an entry without '=' (npos; name is the whole
      // entry) both unset.
      if (equals == std::string::npos || equals + 1 == entry.size())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), entry.c_str() + equals + 1, 1);
    }
    // execv needs the program's path as argv[0] and a null pointer at the end.
    std::vector<char *> argv{const_cast<char *>(FROSTMERE_PROGRAM)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(FROSTMERE_PROGRAM, argv.data());
    _exit(127);
  }
  return pid;
}

// The empty display is replaced by the DISPLAY entry, which StartProgram applies last.
pid_t StartWallpaper(const std::string &display) { return StartWallpaperWith({"DISPLAY=" + display}); }

pid_t StartWallpaperWith(const std::vector<std::string> &environment) {
  return StartProgram("", MakeTestDir("wallpaper"), {"/w"}, environment);
}
#endif

#ifdef FROSTMERE_SETTINGS_PROGRAM
pid_t StartSettingsWindow(const std::string &display, const std::string &outputPath) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // If the file cannot be opened, output goes to the inherited streams.
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    execl(FROSTMERE_SETTINGS_PROGRAM, FROSTMERE_SETTINGS_PROGRAM, static_cast<char *>(nullptr));
    _exit(127);
  }
  return pid;
}
#endif

namespace {

::Window FindTitled(Display *display, ::Window parent, const char *title) {
  ::Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  // A failed query ends this branch of the search with 0.
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  ::Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char *name = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(display, children[i], &name) && name) {
      // Only a viewable window counts, so one that is unmapped or has an unmapped ancestor is
      // skipped.
      if (std::string(name) == title && XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable)
        found = children[i];
      XFree(name);
    }
    if (!found) found = FindTitled(display, children[i], title);  // under a window manager's frame
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

unsigned long WaitForSettingsWindow(void *display, pid_t pid, int seconds, const char *title) {
  auto *x = static_cast<Display *>(display);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int code = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole tree from the root is searched again on each poll.
    if (::Window found = FindTitled(x, DefaultRootWindow(x), title)) return found;
    if (pid > 0 && Exited(pid, code)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}
