// A window of another program to draw into: the window a screensaver host
// hands to its hacks, or the root window. The next top-level window takes it
// as its surface and never moves, resizes, raises, hides or destroys it.
#include "user_internal.h"

#include <platform/diagnostics.h>
#include <platform/window.h>

#include <SDL.h>

#include <cstdint>
#include <cstring>

bool X11QueryWindowSize(unsigned long &xid, bool root, int &width, int &height);
bool X11HasWindowManager();
void X11RepaintRoot();

namespace user {

namespace {

SDL_Window *g_hostWindow = nullptr;
bool g_hostPending = false;  // not yet taken by a window
bool g_hostUsed = false;
bool g_hostIsRoot = false;
bool g_desktopPending = false;  // the next window is a desktop-type window
}  // namespace

SDL_Window *TakeHostWindow() {
  if (!g_hostPending) return nullptr;
  g_hostPending = false;
  return g_hostWindow;
}

bool IsHostWindow(SDL_Window *sdl) { return sdl && sdl == g_hostWindow; }

void ForgetHostWindow(SDL_Window *sdl) {
  if (!IsHostWindow(sdl)) return;
  g_hostWindow = nullptr;
  if (g_hostIsRoot) X11RepaintRoot();
}

bool TakeDesktopWindowType() {
  bool pending = g_desktopPending;
  g_desktopPending = false;
  return pending;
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
  SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
  SDL_Window *sdl = SDL_CreateWindowFrom(reinterpret_cast<const void *>(static_cast<uintptr_t>(xid)));
  if (!sdl) {
    PlatformLogf("Host window: SDL_CreateWindowFrom(0x%lx) failed (%s)", xid, SDL_GetError());
    return false;
  }
  g_hostWindow = sdl;
  g_hostPending = g_hostUsed = true;
  g_hostIsRoot = root;
  PlatformLogf("Host window: drawing into X11 window 0x%lx, %dx%d", xid, width, height);
  return true;
}

bool PlatformHostWindowInUse() { return user::g_hostUsed; }

PlatformDesktopKind PlatformAttachNextWindowToDesktop(int &width, int &height) {
  using namespace user;
  if (!PlatformHasDisplay()) return PlatformDesktopKind::None;
  const char *driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) {
    PlatformLogf("Desktop: no X11 display (%s): the wallpaper cannot sit on the desktop",
                 driver ? driver : "none");
    return PlatformDesktopKind::None;
  }
  if (X11HasWindowManager()) {
    g_desktopPending = true;
    return PlatformDesktopKind::DesktopWindow;
  }
  // Nothing stacks windows: the root window is the desktop.
  if (PlatformUseHostWindow(0, true, width, height)) return PlatformDesktopKind::RootWindow;
  return PlatformDesktopKind::None;
}
