#pragma once
// The watch of the desktop background the user sets. On X11 a background
// setter names its pixmap on the root window (_XROOTPMAP_ID, and
// ESETROOT_PMAP_ID for older setters); a change of either is a new
// background.
#include <string>

struct PlatformBackgroundWatch;

// Starts watching; null without an X11 display.
PlatformBackgroundWatch *PlatformWatchDesktopBackground();
// True when either property was set or deleted since the last call (the
// watch re-arms itself).
bool PlatformDesktopBackgroundSignalled(PlatformBackgroundWatch *watch);
// The background now: "0x<pixmap>" of _XROOTPMAP_ID, else of
// ESETROOT_PMAP_ID; empty when neither is set or the watch is null.
std::string PlatformReadDesktopBackground(PlatformBackgroundWatch *watch);
void PlatformCloseBackgroundWatch(PlatformBackgroundWatch *watch);
