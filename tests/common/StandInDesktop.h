#pragma once
// A stand-in for a file manager's desktop: a window of type
// _NET_WM_WINDOW_TYPE_DESKTOP over the whole screen that paints the root's
// background pixmap (_XROOTPMAP_ID) as its own background and repaints it
// whenever that property is set again, so that a test sees which background
// the user has. It runs in a child process, so that it has its own X11
// client.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <string>

// Starts it on `display` and waits until its window is mapped; -1 when it did
// not come up. `fallback` is its colour while the root names no pixmap.
pid_t StartStandInDesktop(const std::string &display, unsigned long fallback);
void StopStandInDesktop(pid_t pid);

// What a background setter does: a pixmap of one colour, the root's
// background, named in both properties (it lives while `display` is open).
Pixmap SetUserBackground(Display *display, unsigned long colour);

// The root window's 32-bit property `name` (a pixmap id), or 0 when unset.
unsigned long ReadRootProperty(Display *display, const char *name);
