#pragma once
// What the rest of the layer needs to know about windows and input.
#include <win32/types.h>

// True when windows are real SDL windows on a display. Decided once, on first
// use (which should be on the main thread: SDL video belongs to the thread
// that starts it): no DISPLAY / WAYLAND_DISPLAY, FROSTMERE_HEADLESS=1 or a
// failed SDL video start-up mean no display, and windows are virtual.
bool PlatformHasDisplay();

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
