// The desktop background's watch over the root window's properties, on a
// connection of its own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <platform/desktop_background.h>

#include <cstdio>

// Has its own Display connection, so its events and errors stay apart from other connections;
// names are tried in order.
struct PlatformBackgroundWatch {
  Display *display = nullptr;
  Window root = 0;
  Atom names[2] = {None, None};  // _XROOTPMAP_ID, ESETROOT_PMAP_ID
};

namespace {

// Returning 0 drops the errors from the property reads instead of passing them to Xlib's default
// handler.
int IgnoreXError(Display *, XErrorEvent *) { return 0; }

}  // namespace

PlatformBackgroundWatch *PlatformWatchDesktopBackground() {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  auto *watch = new PlatformBackgroundWatch();
  watch->display = display;
  watch->root = DefaultRootWindow(display);
  watch->names[0] = XInternAtom(display, "_XROOTPMAP_ID", False);
  watch->names[1] = XInternAtom(display, "ESETROOT_PMAP_ID", False);
  XWindowAttributes attributes;
  long mask = PropertyChangeMask;
  // XSelectInput replaces this client's mask on the root, so the mask already selected is merged
  // in.
  if (XGetWindowAttributes(display, watch->root, &attributes)) mask |= attributes.your_event_mask;
  XSelectInput(display, watch->root, mask);
  // The flush sends the selection to the server now, so changes made after this call are reported.
  XFlush(display);
  return watch;
}

bool PlatformDesktopBackgroundSignalled(PlatformBackgroundWatch *watch) {
  if (!watch) return false;
  bool signalled = false;
  // Drains every queued event and reports true if either name changed on the root.
  while (XPending(watch->display) > 0) {
    XEvent event;
    XNextEvent(watch->display, &event);
    if (event.type == PropertyNotify && event.xproperty.window == watch->root &&
        (event.xproperty.atom == watch->names[0] || event.xproperty.atom == watch->names[1]))
      signalled = true;
  }
  return signalled;
}

std::string PlatformReadDesktopBackground(PlatformBackgroundWatch *watch) {
  if (!watch) return std::string();
  XErrorHandler previous = XSetErrorHandler(IgnoreXError);
  std::string text;
  // The first name that holds a single 32-bit item wins, formatted in hex, for example 0x2e00001.
  for (Atom name : watch->names) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // Setters name it as a PIXMAP; a few write a CARDINAL or WINDOW.
    if (XGetWindowProperty(watch->display, watch->root, name, 0, 1, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
      if (format == 32 && count == 1) {
        unsigned long value = *reinterpret_cast<unsigned long *>(data);
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "0x%lx", value);
        text = buffer;
      }
      XFree(data);
    }
    if (!text.empty()) break;
  }
  // Syncing before the handler is restored makes errors from these requests reach IgnoreXError and
  // not the previous handler.
  XSync(watch->display, False);
  XSetErrorHandler(previous);
  return text;
}

void PlatformCloseBackgroundWatch(PlatformBackgroundWatch *watch) {
  if (!watch) return;
  XCloseDisplay(watch->display);
  delete watch;
}
