/*
 * Starts the peer program as a child with fork and execv, with its standard output on a pipe the
 * parent reads. If the pipe cannot be made, m_pid stays -1 and Started() is false. ReadUntilLine
 * collects reads into m_buffer and takes whole lines from it, leaving later text for the next
 * call. Wait reaps the child once and sets m_reaped, after which Kill and the destructor send no
 * signal.
 */
#include "PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

PeerProcess::PeerProcess(std::vector<std::string> args) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the new program; the copy dup2 puts on fd 1 lacks the flag,
  // so only standard output survives execv.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<char *> argv;
  std::string program = PEER_PROGRAM;
  argv.push_back(program.data());
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  m_pid = fork();
  if (m_pid == 0) {
    dup2(fds[1], 1);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  m_out = fds[0];
}

PeerProcess::~PeerProcess() {
  if (m_pid > 0 && !m_reaped) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &m_status, 0);
  }
  if (m_out >= 0) close(m_out);
}

bool PeerProcess::WaitForLine(const std::string &line, int timeoutMs) {
  std::string before;
  return ReadUntilLine(line, before, timeoutMs);
}

bool PeerProcess::ReadUntilLine(const std::string &line, std::string &before, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::string wanted = line + "\n";
    // A match counts only at the buffer's start or right after a newline, so "done" never matches
    // inside "undone". Example: buffer "a\nb\ndone\nx" finds "\ndone\n" at 3, at becomes 4, before
    // is "a\nb\n", and "x" stays buffered.
    size_t at = m_buffer.compare(0, wanted.size(), wanted) == 0 ? 0 : m_buffer.find("\n" + wanted);
    if (at != std::string::npos) {
      if (at > 0) ++at;  // keep the line break that ends the text before
      before = m_buffer.substr(0, at);
      m_buffer.erase(0, at + wanted.size());
      return true;
    }
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count());
    if (left <= 0 || m_out < 0) return false;
    pollfd p{m_out, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return false;
    char chunk[256];
    ssize_t n = read(m_out, chunk, sizeof(chunk));
    if (n <= 0) return false;
    m_buffer.append(chunk, static_cast<size_t>(n));
  }
}

int PeerProcess::Wait(int timeoutMs) {
  if (m_pid <= 0) return -1000;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!m_reaped) {
    pid_t r = waitpid(m_pid, &m_status, WNOHANG);
    if (r == m_pid)
      m_reaped = true;
    else if (std::chrono::steady_clock::now() > deadline)
      return -1000;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(m_status)) return WEXITSTATUS(m_status);
  if (WIFSIGNALED(m_status)) return -WTERMSIG(m_status);
  return -1000;
}

void PeerProcess::Kill(int signal) {
  if (m_pid > 0 && !m_reaped) kill(m_pid, signal);
}
