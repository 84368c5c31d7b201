// A window of another program to draw into: the window a screensaver host
// hands to its hacks, or the root window. The next top-level window takes it
// as its surface and never moves, resizes, raises, hides or destroys it.
#include "user_internal.h"

#include <platform/diagnostics.h>
#include <platform/window.h>

#include <SDL.h>

#include <platform/files.h>
#include <platform/paths.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop_window_x11.h"

bool X11QueryWindowSize(unsigned long &xid, bool root, int &width, int &height);
void X11RepaintRoot();
bool X11FollowWindowSize(SDL_Window *sdl);
bool X11WatchHostWindow(unsigned long xid);
bool X11HostWindowGone();
void X11StopWatchingHostWindow();
bool X11HoldHostWindow(SDL_Window *sdl);
void X11ReleaseHostWindow(SDL_Window *sdl);

namespace user {

namespace {

SDL_Window *g_hostWindow = nullptr;
bool g_hostPending = false;  // not yet taken by a window
bool g_hostUsed = false;
bool g_hostIsRoot = false;
bool g_hostHidden = false;      // hidden by the program: frames are not shown
bool g_hostWatched = false;     // its destruction by its owner is noticed
bool g_hostClosed = false;      // destroyed by its owner: the window was closed
bool g_desktopPending = false;  // the next window is a desktop-type window
bool g_desktopHasWm = false;
SDL_Window *g_desktopWindow = nullptr;
X11DesktopWatch *g_desktopWatch = nullptr;

// While the root window is drawn into, a record in the state directory names
// the display, so that a run after a crash gives the root its background back.
std::string RestoreRecordPath() {
  std::string dir = PlatformGetUserDir(PlatformDir::State);
  return dir.empty() ? std::string() : dir + "root-window-restore";
}

std::string CurrentDisplay() {
  const char *name = std::getenv("DISPLAY");
  return name ? name : "";
}

void WriteRestoreRecord() {
  std::string path = RestoreRecordPath();
  if (path.empty()) return;
  const std::string text = "DISPLAY=" + CurrentDisplay() + "\npid=" + std::to_string(getpid()) + "\n";
  PlatformReplaceFile(path, text.data(), text.size());
}

void RemoveRestoreRecord() {
  std::string path = RestoreRecordPath();
  if (!path.empty()) std::remove(path.c_str());
}

}  // namespace

SDL_Window *TakeHostWindow() {
  if (!g_hostPending) return nullptr;
  g_hostPending = false;
  return g_hostWindow;
}

bool IsHostWindow(SDL_Window *sdl) { return sdl && sdl == g_hostWindow; }

void ShowHostWindow(SDL_Window *sdl, bool visible) {
  if (!IsHostWindow(sdl)) return;
  g_hostHidden = !visible;
  if (!visible && g_hostIsRoot) X11RepaintRoot();
}

void ForgetHostWindow(SDL_Window *sdl) {
  if (sdl && sdl == g_desktopWindow) {
    X11CloseDesktopWatch(g_desktopWatch);
    g_desktopWatch = nullptr;
    g_desktopWindow = nullptr;
  }
  if (!IsHostWindow(sdl)) return;
  g_hostWindow = nullptr;
  g_hostHidden = false;
  if (g_hostWatched) X11StopWatchingHostWindow();
  g_hostWatched = false;
  if (g_hostIsRoot) {
    X11RepaintRoot();
    RemoveRestoreRecord();
  }
}

// The host's owner destroyed its window (a screensaver host ending its
// hack): the window that drew into it is closed, as by its user.
void PollHostWindow() {
  if (!g_hostWindow || !g_hostWatched || g_hostClosed || !X11HostWindowGone()) return;
  g_hostClosed = true;
  PlatformLogf("Host window: the window was destroyed by its owner; closing");
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    hwnd = WindowFromSDLIdLocked(SDL_GetWindowID(g_hostWindow));
  }
  if (hwnd) PostMessageA(hwnd, WM_CLOSE, 0, 0);
}

bool TakeDesktopWindowType() {
  bool pending = g_desktopPending;
  g_desktopPending = false;
  return pending;
}

void NoteDesktopWindow(SDL_Window *sdl) {
  unsigned long xid = X11WindowOfSDL(sdl);
  if (!xid) return;
  X11PrepareDesktopWindow(xid);
  X11CloseDesktopWatch(g_desktopWatch);
  g_desktopWatch = X11WatchDesktopWindow(xid, g_desktopHasWm);
  g_desktopWindow = g_desktopWatch ? sdl : nullptr;
}

bool IsDesktopWindow(SDL_Window *sdl) { return sdl && sdl == g_desktopWindow; }

bool ShowDesktopWindow(SDL_Window *sdl, bool visible) {
  if (!sdl || sdl != g_desktopWindow) return false;
  X11ShowWatchedWindow(g_desktopWatch, visible);
  return true;
}

}  // namespace user

bool PlatformUseHostWindow(unsigned long xid, bool root, int &width, int &height) {
  using namespace user;
  if (!PlatformHasDisplay()) {
    PlatformLogf("Host window: there is no display");
    return false;
  }
  const char *driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) {
    PlatformLogf("Host window: the display is not X11 (%s)", driver ? driver : "none");
    return false;
  }
  if (!X11QueryWindowSize(xid, root, width, height)) {
    PlatformLogf("Host window: the X11 window 0x%lx does not exist", xid);
    return false;
  }
  // Watched before SDL names it: its owner may destroy it at any moment.
  g_hostWatched = !root && X11WatchHostWindow(xid);
  if (!root && !g_hostWatched) {
    PlatformLogf("Host window: the X11 window 0x%lx does not exist", xid);
    return false;
  }
  g_hostClosed = false;
  SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
  SDL_Window *sdl = SDL_CreateWindowFrom(reinterpret_cast<const void *>(static_cast<uintptr_t>(xid)));
  // Gone before SDL read it: SDL's picture of it (its visual) is not to be
  // used. An SDL window is left alone; the run ends.
  if (g_hostWatched && X11HostWindowGone()) {
    PlatformLogf("Host window: the X11 window 0x%lx was destroyed by its owner while it was opened", xid);
    return false;
  }
  if (!sdl) {
    PlatformLogf("Host window: SDL_CreateWindowFrom(0x%lx) failed (%s)", xid, SDL_GetError());
    return false;
  }
  if (!X11FollowWindowSize(sdl))
    PlatformLogf("Host window: the size of X11 window 0x%lx cannot be followed", xid);
  g_hostWindow = sdl;
  g_hostPending = g_hostUsed = true;
  g_hostIsRoot = root;
  if (root) WriteRestoreRecord();
  PlatformLogf("Host window: drawing into X11 window 0x%lx, %dx%d", xid, width, height);
  return true;
}

bool PlatformHostWindowInUse() { return user::g_hostUsed; }

bool PlatformHoldWindow(void *sdl) {
  auto *window = static_cast<SDL_Window *>(sdl);
  return !user::IsHostWindow(window) || !user::g_hostWatched || X11HoldHostWindow(window);
}

void PlatformReleaseWindow(void *sdl) {
  auto *window = static_cast<SDL_Window *>(sdl);
  if (user::IsHostWindow(window) && user::g_hostWatched) X11ReleaseHostWindow(window);
}

bool PlatformHostWindowDestroyed() { return user::g_hostWatched && X11HostWindowGone(); }

void PlatformGiveBackRootWindow() {
  using namespace user;
  if (!g_hostIsRoot || !g_hostWindow) return;
  X11RepaintRoot();
  RemoveRestoreRecord();
}

bool PlatformHostWindowHidden(void *sdl) {
  using namespace user;
  if (!sdl || !IsHostWindow(static_cast<SDL_Window *>(sdl))) return false;
  return g_hostHidden || (g_hostWatched && X11HostWindowGone());
}

PlatformDesktopKind PlatformAttachNextWindowToDesktop(int &width, int &height) {
  using namespace user;
  if (!PlatformHasDisplay()) return PlatformDesktopKind::None;
  const char *driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) {
    PlatformLogf("Desktop: no X11 display (%s): the wallpaper cannot sit on the desktop",
                 driver ? driver : "none");
    return PlatformDesktopKind::None;
  }
  // A file manager's desktop window paints its own background over the root
  // and everything below it: ours goes above it, over its icons.
  unsigned long fileManager = X11FileManagerDesktop();
  g_desktopHasWm = X11HasWindowManager();
  if (fileManager || g_desktopHasWm) {
    if (fileManager)
      PlatformLogf(
          "Desktop: the desktop window 0x%lx of another program covers the screen: the wallpaper "
          "goes above it, over its icons",
          fileManager);
    g_desktopPending = true;
    return PlatformDesktopKind::DesktopWindow;
  }
  // Nothing stacks windows: the root window is the desktop.
  if (PlatformUseHostWindow(0, true, width, height)) return PlatformDesktopKind::RootWindow;
  return PlatformDesktopKind::None;
}

void PlatformRestoreDesktopOfEarlierRun() {
  using namespace user;
  std::string path = RestoreRecordPath();
  // A record is a line or two: anything else with its name is no record.
  std::string text;
  if (path.empty() || !PlatformReadRegularFile(path, 4096, text)) return;
  std::string expected = "DISPLAY=" + CurrentDisplay() + "\npid=";
  if (!PlatformHasDisplay() || text.rfind(expected, 0) != 0) return;
  // A run that is still drawing keeps its root.
  long pid = std::strtol(text.c_str() + expected.size(), nullptr, 10);
  if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return;
  PlatformLogf("Desktop: an earlier run ended while drawing into the root window: repainting it");
  X11RepaintRoot();
  RemoveRestoreRecord();
}

PlatformDesktopView PlatformGetDesktopView(void *sdl) {
  using namespace user;
  if (!sdl || sdl != g_desktopWindow) return PlatformDesktopView::Seen;
  switch (X11DesktopWindowView(g_desktopWatch)) {
    case X11DesktopView::Covered:
      return PlatformDesktopView::Covered;
    case X11DesktopView::Beneath:
      return PlatformDesktopView::Beneath;
    default:
      return PlatformDesktopView::Seen;
  }
}
