/*
 * Opens one Xlib connection on first use and keeps it for every later window. Windows are created,
 * mapped and destroyed on that connection, with a sync so the server has acted before each call
 * returns.
 */
#include "PlainXWindow.h"

#include <X11/Xlib.h>

namespace {

Display *g_display = nullptr;

}  // namespace

unsigned long OpenPlainXWindow(int width, int height) {
  if (!g_display) g_display = XOpenDisplay(nullptr);
  if (!g_display) return 0;
  Window window = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 0, 0, width, height, 0, 0, 0);
  XMapWindow(g_display, window);
  XSync(g_display, False);
  return window;
}

void DestroyPlainXWindow(unsigned long window) {
  if (!g_display) return;
  XDestroyWindow(g_display, window);
  XSync(g_display, False);
}
