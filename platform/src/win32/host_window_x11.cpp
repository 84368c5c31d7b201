// Xlib queries of the host window, kept apart from the Win32 declarations
// whose names Xlib's macros would clash with.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

int g_xError = 0;

bool X11WindowOf(SDL_Window *sdl, Display *&display, Window &window);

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

namespace {

// The host's window, which its owner may destroy at any time (a screensaver
// host ends its hack so): a connection of our own is told when it goes. The
// connection is asked from the main thread and from the watch over the
// start-up: one at a time.
std::mutex g_watchLock;
Display *g_hostWatch = nullptr;
std::atomic<Window> g_hostWindow{0};
std::atomic<bool> g_hostGone{false};
XErrorHandler g_otherErrors = nullptr;
// The first error number of the GLX extension on this server; -1 without it.
std::atomic<int> g_glxErrorBase{-1};

// GLX protocol errors for a drawable or a window that is not (any more).
const int kGlxBadDrawable = 2;
const int kGlxBadWindow = 12;

bool IsGoneDrawableError(int code) {
  const int glx = g_glxErrorBase.load();
  return code == BadWindow || code == BadDrawable ||
         (glx >= 0 && (code == glx + kGlxBadDrawable || code == glx + kGlxBadWindow));
}

// A request that names the host's window after its owner destroyed it (SDL
// opening it, the GL context made on it or letting go of it, a frame being
// shown) fails. That error says the window is gone; Xlib's own handler would
// end the process on it. Once it is gone, a request that follows a failed one
// with the window that one did not return (SDL looking up the parent of the
// moved window) names whatever was left in the variable: those are fallout
// too, and the run ends.
int HostWindowErrors(Display *display, XErrorEvent *event) {
  const Window host = g_hostWindow.load();
  if (host && IsGoneDrawableError(event->error_code) && (event->resourceid == host || g_hostGone.load())) {
    g_hostGone = true;
    return 0;
  }
  return g_otherErrors ? g_otherErrors(display, event) : 0;
}

}  // namespace

// Watches the window before anything else names it, so that a window its
// owner destroys while it is being opened is noticed and not fatal.
bool X11WatchHostWindow(unsigned long xid) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  g_xError = 0;
  XErrorHandler previous = XSetErrorHandler(RecordXError);
  XSelectInput(display, static_cast<Window>(xid), StructureNotifyMask);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (g_xError) {
    XCloseDisplay(display);
    return false;
  }
  int opcode = 0, firstEvent = 0, firstError = 0;
  g_glxErrorBase = XQueryExtension(display, "GLX", &opcode, &firstEvent, &firstError) ? firstError : -1;
  std::lock_guard<std::mutex> hold(g_watchLock);
  if (g_hostWatch) XCloseDisplay(g_hostWatch);
  g_hostWatch = display;
  g_hostWindow = static_cast<Window>(xid);
  g_hostGone = false;
  if (!g_otherErrors) g_otherErrors = XSetErrorHandler(HostWindowErrors);
  return true;
}

// True once the host's window has been destroyed. The round trip first
// brings in a destruction the server has already done, so that no frame is
// shown into a window that is gone (GL would ask the server about it).
bool X11HostWindowGone() {
  std::lock_guard<std::mutex> hold(g_watchLock);
  if (!g_hostGone && g_hostWatch) XSync(g_hostWatch, False);
  while (!g_hostGone && g_hostWatch && XPending(g_hostWatch) > 0) {
    XEvent event;
    XNextEvent(g_hostWatch, &event);
    if (event.type == DestroyNotify && event.xdestroywindow.window == g_hostWindow.load()) g_hostGone = true;
  }
  return g_hostGone;
}

// For a call that reads the host's window and trusts what it read (SDL
// making a GL context on it): the server is grabbed on SDL's connection, so
// the owner cannot destroy the window meanwhile. False, with no grab, when
// the window is already gone.
bool X11HoldHostWindow(SDL_Window *sdl) {
  Display *display = nullptr;
  Window window = 0;
  if (!X11WindowOf(sdl, display, window)) return true;
  XGrabServer(display);
  XWindowAttributes attributes;
  // A window that is gone fails here; the error is the host window's own.
  if (XGetWindowAttributes(display, window, &attributes)) return true;
  XUngrabServer(display);
  XFlush(display);
  return false;
}

void X11ReleaseHostWindow(SDL_Window *sdl) {
  Display *display = nullptr;
  Window window = 0;
  if (!X11WindowOf(sdl, display, window)) return;
  XUngrabServer(display);
  XFlush(display);
}

// The connection goes; errors that still name the window (the context let
// go of after it) are still not fatal.
void X11StopWatchingHostWindow() {
  std::lock_guard<std::mutex> hold(g_watchLock);
  if (g_hostWatch) XCloseDisplay(g_hostWatch);
  g_hostWatch = nullptr;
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

namespace {

// SDL's X connection and the X window of an SDL window; false off X11.
bool X11WindowOf(SDL_Window *sdl, Display *&display, Window &window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  display = info.info.x11.display;
  window = info.info.x11.window;
  return true;
}

}  // namespace

// Asks the X server to tell SDL's connection when a window SDL did not
// create changes size, so that the program follows its host's window.
bool X11FollowWindowSize(SDL_Window *sdl) {
  Display *display = nullptr;
  Window window = 0;
  if (!X11WindowOf(sdl, display, window)) return false;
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

// The window's background becomes black: the server paints every part that
// nothing has drawn into, as a window class's black brush would.
bool X11PaintBackgroundBlack(SDL_Window *sdl) {
  Display *display = nullptr;
  Window window = 0;
  if (!X11WindowOf(sdl, display, window)) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  XSetWindowBackground(display, window, BlackPixelOfScreen(attributes.screen));
  XClearWindow(display, window);
  XFlush(display);
  return true;
}

// A window on X screen `screen`, where SDL cannot place one (it takes every
// screen's displays to start at the same corner): made on SDL's connection,
// beside the window `sibling`, so that SDL reports its input; black and above
// the other windows, as a screen saver's. 0 when it cannot be made.
unsigned long X11CreateScreenWindow(SDL_Window *sibling, int screen, int x, int y, int width, int height) {
  Display *display = nullptr;
  Window beside = 0;
  if (!X11WindowOf(sibling, display, beside) || screen < 0 || screen >= ScreenCount(display)) return 0;
  XSetWindowAttributes attributes;
  std::memset(&attributes, 0, sizeof(attributes));
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask |
                          StructureNotifyMask | ExposureMask;
  Window window = XCreateWindow(display, RootWindow(display, screen), x, y, width, height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask,
                                &attributes);
  XFlush(display);
  return window;
}

// Destroys the SDL window and then its X window of X11CreateScreenWindow.
void X11DestroyScreenWindow(SDL_Window *sdl) {
  Display *display = nullptr;
  Window window = 0;
  bool ours = X11WindowOf(sdl, display, window);
  SDL_DestroyWindow(sdl);
  if (!ours) return;
  XDestroyWindow(display, window);
  XFlush(display);
}
