// Xlib queries of the host window, kept apart from the Win32 declarations
// whose names Xlib's macros would clash with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

namespace {

int g_xError = 0;

int RecordXError(Display *, XErrorEvent *event) {
  g_xError = event->error_code;
  return 0;
}

}  // namespace

// The window's size through a connection of our own, with X errors caught,
// so that a window that is gone is a failure and not the end of the process.
bool X11QueryWindowSize(unsigned long &xid, bool root, int &width, int &height) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  if (root) xid = DefaultRootWindow(display);
  g_xError = 0;
  XErrorHandler previous = XSetErrorHandler(RecordXError);
  XWindowAttributes attributes;
  std::memset(&attributes, 0, sizeof(attributes));
  Status ok = XGetWindowAttributes(display, static_cast<Window>(xid), &attributes);
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  if (!ok || g_xError) return false;
  width = attributes.width;
  height = attributes.height;
  return width > 0 && height > 0;
}

// Repaints the root window from its own background: what was drawn into it
// goes, the user's background (pixmap or colour) comes back.
void X11RepaintRoot() {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return;
  XClearArea(display, DefaultRootWindow(display), 0, 0, 0, 0, True);
  XFlush(display);
  XCloseDisplay(display);
}
