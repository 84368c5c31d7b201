// The monitors of an X11 display as the server knows them, kept apart from
// the Win32 declarations whose names Xlib's macros would clash with: the
// RandR monitors of every screen (RandR 1.5), else Xinerama's heads, else
// each screen whole.
#include "monitor_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdio>

namespace {

// Last X error code seen while a query runs; it is reset at the start of each query and read after
// XSync, so any failed request empties the result.
int g_monitorError = 0;

// Installed as the Xlib error handler for the length of a query; instead of Xlib's default
// handler, which exits the program, it only records the code.
int RecordError(Display *, XErrorEvent *event) {
  g_monitorError = event->error_code;
  return 0;
}

// True when a lies wholly within b on the same screen; two equal rectangles are each inside the
// other.
bool Inside(const X11Monitor &a, const X11Monitor &b) {
  return a.screen == b.screen && a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width &&
         a.y + a.height <= b.y + b.height;
}

// Mirrored outputs show one picture: a monitor inside another counts once.
void DropClones(std::vector<X11Monitor> &monitors) {
  std::vector<X11Monitor> kept;
  for (size_t i = 0; i < monitors.size(); ++i) {
    bool clone = false;
    for (size_t j = 0; j < monitors.size() && !clone; ++j)
      if (i != j && Inside(monitors[i], monitors[j]) && (!Inside(monitors[j], monitors[i]) || j < i)) clone = true;
    if (!clone) kept.push_back(monitors[i]);
  }
  monitors.swap(kept);
}

}  // namespace

bool X11QueryMonitors(std::vector<X11Monitor> &out) {
  out.clear();
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  g_monitorError = 0;
  // The error code is cleared before the handler is installed, so only errors from this query
  // count.
  XErrorHandler previous = XSetErrorHandler(RecordError);
  const int screens = ScreenCount(display);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // RandR counts only from version 1.5, which provides XRRGetMonitors; a 1.4 server gives false
  // here.
  const bool randr = XRRQueryExtension(display, &eventBase, &errorBase) &&
                     XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
  // Xinerama heads are consulted only when the display has a single X screen.
  const bool xinerama =
      screens == 1 && XineramaQueryExtension(display, &eventBase, &errorBase) && XineramaIsActive(display);
  for (int s = 0; s < screens; ++s) {
    const int screenWidth = DisplayWidth(display, s), screenHeight = DisplayHeight(display, s);
    std::vector<X11Monitor> found;
    if (randr) {
      int count = 0;
      // True asks for the active monitors.
      XRRMonitorInfo *monitors = XRRGetMonitors(display, RootWindow(display, s), True, &count);
      for (int i = 0; monitors && i < count; ++i) {
        const XRRMonitorInfo &m = monitors[i];
        // Monitors with no area are skipped.
        if (m.width <= 0 || m.height <= 0) continue;
        char *name = m.name != None ? XGetAtomName(display, m.name) : nullptr;
        found.push_back({s, screenWidth, m.x, m.y, m.width, m.height, m.primary != 0, name ? name : "Monitor"});
        if (name) XFree(name);
      }
      if (monitors) XRRFreeMonitors(monitors);
    }
    if (xinerama) {
      int count = 0;
      XineramaScreenInfo *heads = XineramaQueryScreens(display, &count);
      std::vector<X11Monitor> fromHeads;
      for (int i = 0; heads && i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "Head %d", i + 1);
        fromHeads.push_back({s, screenWidth, heads[i].x_org, heads[i].y_org, heads[i].width, heads[i].height,
                             i == 0, name});
      }
      if (heads) XFree(heads);
      DropClones(fromHeads);
      // Xinerama's heads replace RandR's monitors only when more of them survive clone removal:
      // RandR with 1 and Xinerama with 2 gives the heads.
      if (fromHeads.size() > found.size()) found.swap(fromHeads);
    }
    DropClones(found);
    // A screen that reports nothing counts as one monitor covering the whole screen.
    if (found.empty()) {
      char name[32];
      std::snprintf(name, sizeof(name), "Screen %d", s);
      found.push_back({s, screenWidth, 0, 0, screenWidth, screenHeight, s == 0, name});
    }
    // The stable sort moves primary monitors to the front and keeps the server's order among the
    // rest.
    std::stable_sort(found.begin(), found.end(),
                     [](const X11Monitor &a, const X11Monitor &b) { return a.primary && !b.primary; });
    out.insert(out.end(), found.begin(), found.end());
  }
  // XSync waits for every request to be answered, so its errors reach RecordError before the
  // previous handler comes back.
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  if (g_monitorError) out.clear();
  return !out.empty();
}
