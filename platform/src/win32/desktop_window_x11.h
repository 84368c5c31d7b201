#pragma once
// The wallpaper's desktop window on X11 (desktop_window_x11.cpp). Each call
// opens a connection of its own to DISPLAY; all are false or 0 without one.

// Whether an EWMH window manager runs: the window that the root names in
// _NET_SUPPORTING_WM_CHECK exists and names itself.
bool X11HasWindowManager();

// A viewable window of the desktop type over the whole screen (a file
// manager's desktop, which paints its own background and icons); 0 when none.
unsigned long X11FileManagerDesktop();

// Before the window is first shown: it never takes the keyboard focus
// (WM_HINTS input False, _NET_WM_USER_TIME 0) and shows on every workspace.
void X11PrepareDesktopWindow(unsigned long xid);

// Whether the desktop window can be seen. Covered: every part of it is under
// other windows, or a full-screen window or one maximised both ways is over
// it. Beneath: a file manager's desktop window stays above it although it was
// asked three times to go below.
enum class X11DesktopView { Seen, Covered, Beneath };

struct X11DesktopWatch;
// Watches the window `xid` (best made before it is first shown, so that its
// first visibility report is seen); keeps it above any file manager's desktop
// window. `haveWindowManager`: restacking goes through the window manager.
X11DesktopWatch *X11WatchDesktopWindow(unsigned long xid, bool haveWindowManager);
// Reads what has happened since the last call; cheap when nothing has.
X11DesktopView X11DesktopWindowView(X11DesktopWatch *watch);
void X11CloseDesktopWatch(X11DesktopWatch *watch);

struct SDL_Window;
// The X11 window of an SDL window; 0 when it has none.
unsigned long X11WindowOfSDL(SDL_Window *sdl);
// Maps or withdraws the watched window through the watch's own connection
// (mapping through SDL would raise and, without a window manager, focus it).
void X11ShowWatchedWindow(X11DesktopWatch *watch, bool visible);
