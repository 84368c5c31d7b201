#pragma once
// The monitors of an X11 display (monitor_x11.cpp).
#include <string>
#include <vector>

struct X11Monitor {
  int screen;       // the X screen
  int screenWidth;  // of that screen, in pixels
  int x, y, width, height;  // in the screen's root-window coordinates
  bool primary;
  std::string name;
};

// Every monitor of every screen, primary first within each screen; false
// (and none) when there is no X11 display or the server failed a request.
bool X11QueryMonitors(std::vector<X11Monitor> &out);
