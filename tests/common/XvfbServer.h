#pragma once
// A private Xvfb server for tests that need a real X display.
#include <sys/types.h>

#include <string>
#include <vector>

// Full path of an executable found on PATH; empty when there is none.
std::string FindProgram(const char *name);

// Xvfb on a display number it picks itself; stopped by the destructor.
class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer &) = delete;
  XvfbServer &operator=(const XvfbServer &) = delete;
  ~XvfbServer();

  // Whether an Xvfb program is on PATH.
  static bool Installed();

  // Starts Xvfb with one screen of `screen` (e.g. "800x600x24") and waits
  // for it to report its display number. False when it does not start.
  bool Start(const std::string &screen = "800x600x24");
  // The same with one X screen per entry, numbered in order, and further
  // server options (e.g. "+xinerama").
  bool Start(const std::vector<std::string> &screens, const std::vector<std::string> &options = {});

  // ":N" once started; empty before.
  const std::string &Display() const { return m_display; }

  // Ends the server (SIGTERM, as a session's end does) and waits for it.
  void Stop();

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

// Runs this test program again with the tests matching `filter` (a gtest
// filter), DISPLAY set to `display` and the environment a child half on a
// real display needs; its exit status, or -1 (not started), -2 (killed after
// two minutes), -3 (no exit status).
int RunDisplayChild(const std::string &display, const std::string &filter);
