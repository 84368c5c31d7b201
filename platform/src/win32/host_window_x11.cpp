// Xlib queries of the host window, kept apart from the Win32 declarations
// whose names Xlib's macros would clash with.
#include <SDL.h>
#include <SDL_syswm.h>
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

// Whether an EWMH window manager runs (it names its check window on the root).
bool X11HasWindowManager() {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  bool found = false;
  if (check != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
      found = type == XA_WINDOW && count == 1;
      XFree(data);
    }
  }
  XCloseDisplay(display);
  return found;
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

// Asks the X server to tell SDL's connection when a window SDL did not
// create changes size, so that the program follows its host's window.
bool X11FollowWindowSize(SDL_Window *sdl) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display *display = info.info.x11.display;
  Window window = info.info.x11.window;
  g_xError = 0;
  XSync(display, False);
  XErrorHandler previous = XSetErrorHandler(RecordXError);
  XWindowAttributes attributes;
  std::memset(&attributes, 0, sizeof(attributes));
  Status ok = XGetWindowAttributes(display, window, &attributes);
  if (ok) XSelectInput(display, window, attributes.your_event_mask | StructureNotifyMask);
  XSync(display, False);
  XSetErrorHandler(previous);
  return ok && !g_xError;
}
