#pragma once
// Programs of a desktop session on a test's X server: a window manager, a
// file manager's desktop, XScreenSaver, and the CPU time of the wallpaper.
#include <sys/types.h>

#include <string>
#include <vector>

// Runs `args` (a full path first) on `display` with its output discarded;
// `nobody`: as user 65534 when this is root (for programs that refuse root).
// Extra environment entries come as "NAME=value" ("NAME=" unsets it; so does
// an empty `display`). The child's pid, or -1.
pid_t StartDesktopProgram(const std::string &display, const std::vector<std::string> &args,
                          const std::vector<std::string> &environment = {}, bool nobody = false);

// Waits up to `seconds` for the child to end by itself: its exit code, or -1
// when it had to be stopped.
int WaitForChild(pid_t pid, int seconds);

// openbox on `display`, waited for until it names its check window; -1 when
// it is not installed or did not come up.
pid_t StartWindowManager(const std::string &display);

// XScreenSaver's daemon, as nobody in a home of its own, blanking the screen
// without a hack unless `programs` names one (its "programs:" line); a hack
// that is this program keeps its state in State(). `Command` runs
// xscreensaver-command with one option (retried while the daemon is still
// starting) and tells whether it worked.
class XScreenSaverSession {
 public:
  static bool Installed();
  ~XScreenSaverSession();
  bool Start(const std::string &display, const std::string &programs = std::string());
  bool Command(const char *option);
  // Home and state directories writable by nobody.
  const std::string &Home() const { return m_home; }
  const std::string &State() const { return m_state; }
  pid_t Pid() const { return m_pid; }

 private:
  bool Launch();
  std::string m_base, m_home, m_state, m_display;
  pid_t m_pid = -1;
};

// CPU seconds (user and system) the process `pid` has used so far; -1 when it
// is gone.
double ProcessCpuSeconds(pid_t pid);
// Its share of one core over `seconds` of wall time from now, in percent.
double ProcessCpuPercent(pid_t pid, double seconds);
