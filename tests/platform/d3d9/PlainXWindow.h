#pragma once
// A plain mapped X11 window of another connection than the program's: the
// window a screensaver host hands to its hack. Kept apart from the Win32
// declarations, whose names Xlib's macros would clash with.

// On the display of $DISPLAY; 0 when it cannot be made.
unsigned long OpenPlainXWindow(int width, int height);
// Destroys it, as its owner would, and waits until the server has.
void DestroyPlainXWindow(unsigned long window);
