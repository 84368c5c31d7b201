// The end of the X server's connection: the program's own end runs instead of
// Xlib's exit, which would run the libraries' teardown under threads that
// still use them. (Declared in platform/window.h, whose names Xlib's macros
// would clash with.)
#include <X11/Xlib.h>
#include <platform/diagnostics.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<void (*)()> g_displayLost{nullptr};
XIOErrorHandler g_xlibDefault = nullptr;

// Called by Xlib on the thread whose request found the connection broken;
// Xlib exits if it returns. A second thread that finds it too waits for the
// first to end the process.
int OnConnectionLost(Display *display) {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true))
    for (;;) pause();
  void (*handler)() = g_displayLost.load();
  if (!handler) return g_xlibDefault ? g_xlibDefault(display) : 0;
  PlatformLogf("The connection to the X server %s was lost: ending", DisplayString(display));
  handler();
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

void PlatformSetDisplayLostHandler(void (*handler)()) {
  g_displayLost = handler;
  XIOErrorHandler previous = XSetIOErrorHandler(OnConnectionLost);
  if (previous != OnConnectionLost) g_xlibDefault = previous;
}
