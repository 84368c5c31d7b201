// Stop signals, noted by the handler and read by the frame loop and by the
// watch over the start-up.
#include "Engine/Shell/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t g_stopSignal = 0;
int g_wakePipe[2] = {-1, -1};

void OnStopSignal(int signal) {
  if (!g_stopSignal) g_stopSignal = signal;
  if (g_wakePipe[1] >= 0) {
    const int saved = errno;
    const char byte = 1;
    ssize_t ignored = write(g_wakePipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
  }
}

}  // namespace

void ShellWatchStopSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wakePipe[0] = g_wakePipe[1] = -1;
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : kStopSignals) {
    sigaction(signal, &action, nullptr);
    sigaddset(&stops, signal);
  }
  // A stop that the starting program held back arrives now, at the handler.
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
  // A reader that went away makes a write fail with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
}

void ShellReleaseStopSignals() {
  for (int signal : kStopSignals) ::signal(signal, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  if (g_stopSignal) raise(g_stopSignal);
}

bool ShellStopSignalled() { return g_stopSignal != 0; }

int ShellStopSignalNumber() { return g_stopSignal; }

const char *ShellStopSignalName() {
  switch (g_stopSignal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "";
  }
}

int ShellStopSignalDescriptor() { return g_wakePipe[0]; }
