// The wallpaper's desktop window on X11: the file manager's desktop window it
// must sit above, the hints that keep it from taking the focus, and a watch on
// its own connection that tells when nobody can see it. Xlib only, apart from
// the Win32 declarations whose names its macros clash with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "desktop_window_x11.h"

namespace {

int g_xError = 0;

int RecordXError(Display *, XErrorEvent *event) {
  g_xError = event->error_code;
  return 0;
}

// Xlib's error handler is process-wide: ours only while our requests run.
class CTrapXErrors {
 public:
  explicit CTrapXErrors(Display *display) : m_display(display) {
    XSync(display, False);
    g_xError = 0;
    m_previous = XSetErrorHandler(RecordXError);
  }
  ~CTrapXErrors() {
    XSync(m_display, False);
    XSetErrorHandler(m_previous);
  }
  bool Failed() {
    XSync(m_display, False);
    return g_xError != 0;
  }

 private:
  Display *m_display;
  XErrorHandler m_previous = nullptr;
};

// The 32-bit items of a property; empty when it is not set.
std::vector<unsigned long> ReadProperty(Display *display, Window window, Atom name, Atom type,
                                        long count = 64) {
  std::vector<unsigned long> items;
  if (name == None) return items;
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char *data = nullptr;
  if (XGetWindowProperty(display, window, name, 0, count, False, type, &actual, &format, &n, &after, &data) ==
          Success &&
      data) {
    if (format == 32) {
      const unsigned long *values = reinterpret_cast<unsigned long *>(data);
      items.assign(values, values + n);
    }
    XFree(data);
  }
  return items;
}

bool HasItem(const std::vector<unsigned long> &items, Atom atom) {
  return atom != None && std::find(items.begin(), items.end(), atom) != items.end();
}

struct TRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool Contains(const TRect &r) const {
    return x <= r.x && y <= r.y && x + w >= r.x + r.w && y + h >= r.y + r.h;
  }
  bool HasPoint(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// The window's rectangle on the root; false when it is gone or not viewable.
bool ViewableRect(Display *display, Window root, Window window, TRect &rect) {
  XWindowAttributes attributes;
  std::memset(&attributes, 0, sizeof(attributes));
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, root, 0, 0, &rect.x, &rect.y, &child)) return false;
  rect.w = attributes.width;
  rect.h = attributes.height;
  return true;
}

// The child of the root that holds `window` (itself, or a window manager's
// frame); 0 when it is gone.
Window TopLevel(Display *display, Window root, Window window) {
  for (int depth = 0; window && depth < 16; ++depth) {
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
  return 0;
}

bool IsDesktopType(Display *display, Window window) {
  return HasItem(ReadProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", True), XA_ATOM),
                 XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", True));
}

// A viewable desktop-type window over the whole root, other than `except`:
// among the root's children, and the clients inside a window manager's frames.
Window FindCoveringDesktop(Display *display, Window except) {
  Window root = DefaultRootWindow(display);
  TRect screen;
  screen.w = DisplayWidth(display, DefaultScreen(display));
  screen.h = DisplayHeight(display, DefaultScreen(display));
  auto covers = [&](Window w) {
    TRect r;
    return w != except && ViewableRect(display, root, w, r) && r.Contains(screen) &&
           IsDesktopType(display, w);
  };
  Window found = 0;
  Window rootReturn = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (covers(children[i])) {
      found = children[i];
      break;
    }
    Window *inner = nullptr;
    unsigned int innerCount = 0;
    if (XQueryTree(display, children[i], &rootReturn, &parent, &inner, &innerCount)) {
      for (unsigned int j = 0; j < innerCount && !found; ++j)
        if (covers(inner[j])) found = inner[j];
      if (inner) XFree(inner);
    }
  }
  if (children) XFree(children);
  return found;
}

// Position of `top` in the root's stacking order (bottom first); -1 when absent.
int StackIndex(const std::vector<Window> &order, Window top) {
  auto it = std::find(order.begin(), order.end(), top);
  return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

std::vector<Window> StackingOrder(Display *display, Window root) {
  std::vector<Window> order;
  Window rootReturn = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children) {
    order.assign(children, children + count);
    XFree(children);
  }
  return order;
}

}  // namespace

bool X11HasWindowManager() {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  bool found = false;
  if (check != None) {
    CTrapXErrors trap(display);
    std::vector<unsigned long> named = ReadProperty(display, DefaultRootWindow(display), check, XA_WINDOW, 1);
    // A window manager that has exited leaves the property behind: the window
    // it names must still exist and name itself.
    if (named.size() == 1 && named[0]) {
      std::vector<unsigned long> self = ReadProperty(display, named[0], check, XA_WINDOW, 1);
      found = !trap.Failed() && self.size() == 1 && self[0] == named[0];
    }
  }
  XCloseDisplay(display);
  return found;
}

unsigned long X11FileManagerDesktop() {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return 0;
  Window found = 0;
  {
    CTrapXErrors trap(display);
    found = FindCoveringDesktop(display, 0);
  }
  XCloseDisplay(display);
  return found;
}

void X11PrepareDesktopWindow(unsigned long xid) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return;
  {
    CTrapXErrors trap(display);
    Window window = static_cast<Window>(xid);
    // Never the keyboard focus, not even when it first appears.
    XWMHints *hints = XGetWMHints(display, window);
    XWMHints fresh;
    std::memset(&fresh, 0, sizeof(fresh));
    XWMHints *use = hints ? hints : &fresh;
    use->flags |= InputHint;
    use->input = False;
    XSetWMHints(display, window, use);
    if (hints) XFree(hints);
    unsigned long never = 0;
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(&never), 1);
    // Every workspace shows the same desktop.
    unsigned long all = 0xFFFFFFFFul;
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(&all), 1);
  }
  XCloseDisplay(display);
}

struct X11DesktopWatch {
  Display *display = nullptr;
  Window root = 0;
  Window window = 0;
  Window fileManager = 0;  // the file manager's desktop window to stay above
  bool haveWindowManager = false;
  int visibility = VisibilityUnobscured;
  bool mapped = false;
  bool dirty = true;
  bool newWindows = true;  // a window was mapped: look for a file manager's desktop again
  int restacks = 0;        // asked for since the file manager's window was last seen above ours
  std::chrono::steady_clock::time_point restackedAt;
  X11DesktopView view = X11DesktopView::Seen;
  Atom clientList = None, clientStacking = None, activeWindow = None, currentDesktop = None;
  Atom wmDesktop = None, wmState = None, fullscreen = None, maxVert = None, maxHorz = None, hidden = None;
  Atom restack = None;
};

namespace {

// Asks for `watch->window` directly above the file manager's desktop window.
void StackAboveFileManager(X11DesktopWatch *watch) {
  Display *display = watch->display;
  if (watch->haveWindowManager && watch->restack != None) {
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = watch->window;
    event.xclient.message_type = watch->restack;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager-like tool: honoured as asked
    event.xclient.data.l[1] = static_cast<long>(watch->fileManager);
    event.xclient.data.l[2] = Above;
    XSendEvent(display, watch->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XWindowChanges changes;
    std::memset(&changes, 0, sizeof(changes));
    changes.sibling = TopLevel(display, watch->root, watch->fileManager);
    changes.stack_mode = Above;
    if (changes.sibling)
      XReconfigureWMWindow(display, watch->window, DefaultScreen(display), CWSibling | CWStackMode, &changes);
  }
  XFlush(display);
}

// A full-screen window, or one maximised both ways, on the workspace shown
// and on our window's monitor.
bool MaximisedWindowOver(X11DesktopWatch *watch, const TRect &ours) {
  Display *display = watch->display;
  std::vector<unsigned long> shown =
      ReadProperty(display, watch->root, watch->currentDesktop, XA_CARDINAL, 1);
  std::vector<unsigned long> clients = ReadProperty(display, watch->root, watch->clientList, XA_WINDOW, 1024);
  for (unsigned long client : clients) {
    if (client == watch->window || client == watch->fileManager) continue;
    std::vector<unsigned long> state = ReadProperty(display, client, watch->wmState, XA_ATOM);
    bool full = HasItem(state, watch->fullscreen);
    bool maximised = HasItem(state, watch->maxVert) && HasItem(state, watch->maxHorz);
    if ((!full && !maximised) || HasItem(state, watch->hidden)) continue;
    std::vector<unsigned long> desktop = ReadProperty(display, client, watch->wmDesktop, XA_CARDINAL, 1);
    if (!desktop.empty() && !shown.empty() && desktop[0] != 0xFFFFFFFFul && desktop[0] != shown[0]) continue;
    TRect r;
    if (!ViewableRect(display, watch->root, client, r)) continue;
    if (full ? r.Contains(ours) : ours.HasPoint(r.x + r.w / 2, r.y + r.h / 2)) return true;
  }
  return false;
}

void Recompute(X11DesktopWatch *watch) {
  watch->dirty = false;
  Display *display = watch->display;
  CTrapXErrors trap(display);
  TRect ours;
  if (!ViewableRect(display, watch->root, watch->window, ours)) {
    watch->view = X11DesktopView::Seen;  // not shown: nothing to decide
    return;
  }
  // A file manager's desktop window (a new one too, after a restart of it)
  // above ours hides the wallpaper: ours goes back above it.
  if (watch->newWindows) {
    watch->newWindows = false;
    Window fileManager = FindCoveringDesktop(display, watch->window);
    if (fileManager && fileManager != watch->fileManager) {
      watch->fileManager = fileManager;
      watch->restacks = 0;
    }
  }
  if (watch->fileManager) {
    std::vector<Window> order = StackingOrder(display, watch->root);
    int ourIndex = StackIndex(order, TopLevel(display, watch->root, watch->window));
    int theirIndex = StackIndex(order, TopLevel(display, watch->root, watch->fileManager));
    if (ourIndex >= 0 && theirIndex > ourIndex) {
      // Asked again when a request had a second to take effect; after three
      // unanswered ones the wallpaper cannot be shown on this desktop.
      auto now = std::chrono::steady_clock::now();
      watch->dirty = true;
      if (watch->restacks == 0 || now - watch->restackedAt > std::chrono::seconds(1)) {
        if (watch->restacks >= 3) {
          watch->view = X11DesktopView::Beneath;
          return;
        }
        ++watch->restacks;
        watch->restackedAt = now;
        StackAboveFileManager(watch);
      }
      watch->view = X11DesktopView::Covered;
      return;
    }
    watch->restacks = 0;
  }
  bool covered = watch->visibility == VisibilityFullyObscured || MaximisedWindowOver(watch, ours);
  watch->view = covered ? X11DesktopView::Covered : X11DesktopView::Seen;
}

}  // namespace

X11DesktopWatch *X11WatchDesktopWindow(unsigned long xid, bool haveWindowManager) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  auto *watch = new X11DesktopWatch();
  watch->display = display;
  watch->root = DefaultRootWindow(display);
  watch->window = static_cast<Window>(xid);
  watch->haveWindowManager = haveWindowManager;
  watch->clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
  watch->clientStacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
  watch->activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  watch->currentDesktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  watch->wmDesktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
  watch->wmState = XInternAtom(display, "_NET_WM_STATE", False);
  watch->fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
  watch->maxVert = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  watch->maxHorz = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  watch->hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
  std::vector<unsigned long> supported =
      ReadProperty(display, watch->root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 4096);
  Atom restack = XInternAtom(display, "_NET_RESTACK_WINDOW", False);
  if (HasItem(supported, restack)) watch->restack = restack;
  {
    CTrapXErrors trap(display);
    // Each client has its own event mask: these add to nobody else's.
    XSelectInput(display, watch->window, VisibilityChangeMask | StructureNotifyMask);
    XSelectInput(display, watch->root, PropertyChangeMask | SubstructureNotifyMask);
  }
  return watch;
}

X11DesktopView X11DesktopWindowView(X11DesktopWatch *watch) {
  if (!watch) return X11DesktopView::Seen;
  while (XPending(watch->display) > 0) {
    XEvent event;
    XNextEvent(watch->display, &event);
    switch (event.type) {
      case VisibilityNotify:
        if (event.xvisibility.window == watch->window) watch->visibility = event.xvisibility.state;
        watch->dirty = true;
        break;
      case MapNotify:
        watch->newWindows = true;
        watch->dirty = true;
        break;
      case UnmapNotify:
      case ConfigureNotify:
      case CreateNotify:
      case DestroyNotify:
        watch->dirty = true;
        break;
      case PropertyNotify:
        if (event.xproperty.atom == watch->clientList || event.xproperty.atom == watch->clientStacking ||
            event.xproperty.atom == watch->activeWindow || event.xproperty.atom == watch->currentDesktop)
          watch->dirty = true;
        break;
      default:
        break;
    }
  }
  if (watch->dirty) Recompute(watch);
  return watch->view;
}

void X11CloseDesktopWatch(X11DesktopWatch *watch) {
  if (!watch) return;
  XCloseDisplay(watch->display);
  delete watch;
}

unsigned long X11WindowOfSDL(SDL_Window *sdl) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<unsigned long>(info.info.x11.window);
}

void X11ShowWatchedWindow(X11DesktopWatch *watch, bool visible) {
  if (!watch) return;
  CTrapXErrors trap(watch->display);
  if (visible)
    XMapWindow(watch->display, watch->window);
  else
    XWithdrawWindow(watch->display, watch->window, DefaultScreen(watch->display));
  watch->restacks = 0;
  watch->newWindows = true;
  watch->dirty = true;
}
