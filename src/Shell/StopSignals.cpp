// Stop signals, noted by the handler and read by the frame loop.
#include "Engine/Shell/StopSignals.h"

#include <signal.h>

#include <cstring>

namespace {

volatile sig_atomic_t g_stopSignalled = 0;

void OnStopSignal(int) { g_stopSignalled = 1; }

}  // namespace

void ShellWatchStopSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool ShellStopSignalled() { return g_stopSignalled != 0; }
