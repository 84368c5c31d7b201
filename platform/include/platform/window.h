#pragma once
// What the rest of the layer needs to know about windows and input.
#include <win32/types.h>

#include <string>

// True when windows are real SDL windows on a display. Decided once, on first
// use (which should be on the main thread: SDL video belongs to the thread
// that starts it): no DISPLAY / WAYLAND_DISPLAY, FROSTMERE_HEADLESS=1, a
// failed SDL video start-up or a named display that does not answer mean no
// display, and windows are virtual.
bool PlatformHasDisplay();
// Why the display that DISPLAY or WAYLAND_DISPLAY names cannot be used (no
// server answers there, or SDL video does not start on it); empty when it can,
// or when none is named. Decided with PlatformHasDisplay.
std::string PlatformDisplayProblem();

// The virtual monitor of a run without a display: "WxH" or "WxH@Hz" in
// FROSTMERE_HEADLESS_MODE, from 320x200 to 16384x16384 at 1 to 1000 Hz
// (60 Hz when not given).
struct PlatformDisplayMode {
  int width = 1280;
  int height = 720;
  int refresh = 60;
};
// False, leaving `mode` as it was, for any other text.
bool PlatformParseDisplayMode(const char *text, PlatformDisplayMode &mode);
// The mode the variable names; 1280x720 at 60 Hz when it is unset, empty or
// unreadable (an unreadable value is logged once).
PlatformDisplayMode PlatformHeadlessMode();

// The SDL_Window of a window, or null for a virtual one (no display, a child
// window, a window of another thread than the one that started SDL). C
// linkage, so that a weak reference from a layer that may be linked without
// windows finds it.
extern "C" void *PlatformGetSDLWindow(HWND hwnd);

// Relative mouse motion summed since start-up (the wheel in WHEEL_DELTA
// units) and the buttons held now (left, right, middle, fourth). Movement is
// collected by the message loop; everything stays 0 without a display.
struct PlatformMouseTotals {
  LONG x;
  LONG y;
  LONG wheel;
  BYTE buttons[4];
};
PlatformMouseTotals PlatformGetMouseTotals();

// Draws into a window of another program: the X11 window `xid` (a screensaver
// host's), or the root window when `root`. The next top-level window created
// takes it as its surface and never moves, resizes, raises or hides it. The
// window's size comes back. False, with a log line, without an X11 display or
// when the window does not exist. Call on the main thread.
bool PlatformUseHostWindow(unsigned long xid, bool root, int &width, int &height);
// True once a host window was taken.
bool PlatformHostWindowInUse();
// True once the owner of the host window destroyed it (also while it was
// being opened, when PlatformUseHostWindow then failed). Asks the server;
// any thread may ask.
bool PlatformHostWindowDestroyed();
// Around a call that reads the SDL window `sdl` and relies on what it read
// (making a GL context on it): a host window is kept from being destroyed by
// its owner until PlatformReleaseWindow (the X server is grabbed). False,
// with nothing to release, when it is already gone; true for other windows.
bool PlatformHoldWindow(void *sdl);
void PlatformReleaseWindow(void *sdl);
// For a process that ends without closing its windows: a root window drawn
// into gets its own background back. Any thread may call it.
void PlatformGiveBackRootWindow();
// True while the SDL window `sdl` is a host window that was hidden, or once
// its owner destroyed it: frames presented to it are not shown (the root
// keeps its own background).
bool PlatformHostWindowHidden(void *sdl);

// Wallpaper on the desktop: where a window manager runs, or a file manager's
// desktop window covers the screen, the next top-level window is made an X11
// window of type _NET_WM_WINDOW_TYPE_DESKTOP that never takes the focus; the
// window manager keeps it below all others, and it is kept directly above the
// file manager's desktop window (whose own background and icons it then
// covers). With neither, the root window is taken as by PlatformUseHostWindow
// (its size comes back) and repainted from its own background when the window
// goes. None without X11 (a log line says why).
enum class PlatformDesktopKind { None, DesktopWindow, RootWindow };
PlatformDesktopKind PlatformAttachNextWindowToDesktop(int &width, int &height);

// Whether the desktop window (the SDL window `sdl`) can be seen: Covered while
// other windows hide all of it or a full-screen or maximised window is over
// it, Beneath when a file manager's desktop window stays above it. Seen for
// any other window, and while it is hidden.
enum class PlatformDesktopView { Seen, Covered, Beneath };
PlatformDesktopView PlatformGetDesktopView(void *sdl);

// An earlier run that drew into the root window of this display and did not
// end cleanly left a record: the root is repainted from its own background
// and the record removed. Does nothing otherwise.
void PlatformRestoreDesktopOfEarlierRun();

// What the program does when its connection to the X server is lost (the
// server ended): `handler` runs on the thread that found it out, and the
// process then ends with 0. It must not use the display. Without a handler
// Xlib ends the process with 1.
void PlatformSetDisplayLostHandler(void (*handler)());
