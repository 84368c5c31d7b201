/*
 * Starts a private Xvfb server, learns which display it picked, and reruns this test program as a
 * child on that display. Start spawns Xvfb with -displayfd set to a pipe's write end, then reads
 * the display number from the read end until a newline, all under one 20 s deadline, and keeps it
 * as ":N". Stop and the destructor send SIGTERM and reap the process. Start calls Stop first, so
 * one object runs at most one server. RunDisplayChild runs separately from the class and only
 * needs a display string.
 */
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

extern char **environ;

namespace {

// How long Xvfb may take to report its display number.
constexpr int kStartTimeoutMs = 20000;

}  // namespace

// Splits PATH on ':' and skips empty entries, so "/usr/bin::/bin" checks two directories. The loop
// test `start <= all.size()` lets the entry after the last colon be checked. With no PATH set,
// "/usr/bin:/bin" is searched instead.
std::string FindProgram(const char *name) {
  const char *path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= all.size();) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

XvfbServer::~XvfbServer() { Stop(); }

bool XvfbServer::Installed() { return !FindProgram("Xvfb").empty(); }

bool XvfbServer::Start(const std::string &screen) { return Start(std::vector<std::string>{screen}); }

bool XvfbServer::Start(const std::vector<std::string> &screens, const std::vector<std::string> &options) {
  Stop();
  std::string program = FindProgram("Xvfb");
  if (program.empty()) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  // The child inherits the pipe's write end, because only the read end is closed in its file
  // actions, and Xvfb writes its display number to that descriptor.
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1])};
  for (size_t i = 0; i < screens.size(); ++i) {
    args.push_back("-screen");
    args.push_back(std::to_string(i));
    args.push_back(screens[i]);
  }
  args.push_back("-nolisten");
  args.push_back("tcp");
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its copy of the write end. Otherwise, if Xvfb dies without writing, read
  // would never see end of file and the loop would wait for the whole deadline.
  close(fds[1]);
  if (rc != 0) {
    // Reset the pid so that Stop and the destructor do not signal a process that was never
    // started.
    m_pid = -1;
    close(fds[0]);
    return false;
  }

  // The number arrives as text ending in a newline; the whole read shares one deadline.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  std::string number;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    // End of file, a read error or the newline ends the number. For example, the text "12\n" gives
    // "12", and the display becomes ":12".
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // With no digits read, a server that may have started is still stopped and reaped.
  if (number.empty()) {
    Stop();
    return false;
  }
  m_display = ":" + number;
  return true;
}

void XvfbServer::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  m_display.clear();
}

int RunDisplayChild(const std::string &display, const std::string &filter) {
  std::vector<std::string> env;
  // Drops the inherited DISPLAY, WAYLAND_DISPLAY and FROSTMERE_HEADLESS entries so the child sees
  // only the values appended below, not duplicates. `rfind(prefix, 0) == 0` is a prefix test.
  for (char **e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        s.rfind("FROSTMERE_HEADLESS=", 0) == 0)
      continue;
    env.push_back(s);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("FROSTMERE_HEADLESS=0");
  env.push_back("FROSTMERE_XVFB_CHILD=1");
  env.push_back("FROSTMERE_NO_MESSAGEBOX=1");
  std::vector<char *> envp;
  for (auto &s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string argument = "--gtest_filter=" + filter;
  char *argv[] = {self.data(), argument.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  // Polls every 20 ms. After 120 s the child is killed and reaped, and the result is -2.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    usleep(20000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}
