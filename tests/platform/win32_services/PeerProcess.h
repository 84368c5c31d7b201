#pragma once
// Runs the peer program (a second, real process) with arguments and talks to
// it through its standard output.
#include <string>
#include <vector>

#include <sys/types.h>

class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> args);
  ~PeerProcess();  // kills the peer if it still runs

  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  // Waits until the peer printed `line` (true) or ended / waited too long.
  bool WaitForLine(const std::string &line, int timeoutMs = 10000);
  // The same, handing back what the peer printed before that line.
  bool ReadUntilLine(const std::string &line, std::string &before, int timeoutMs = 10000);
  // Waits for the end; the exit code, or -signal when killed, or -1000 on timeout.
  int Wait(int timeoutMs = 10000);
  void Kill(int signal);

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
  bool m_reaped = false;
  int m_status = 0;
};
