#pragma once
// The root window's background as the wallpaper's output. A file-manager
// desktop (a window of type _NET_WM_WINDOW_TYPE_DESKTOP of another program
// over the whole screen) hides whatever is drawn into the root window or into
// a window below it, and paints the root's background pixmap (named by
// _XROOTPMAP_ID) itself. Frames then go into a pixmap of ours that is made
// the root's background and named there; the user's background comes back
// at the end.
#include <string>

struct PlatformRootBackground;

// True when a viewable window of the desktop type covers the whole root
// window of the X11 display (DISPLAY). False without one.
bool PlatformDesktopWindowCoversRoot();

// Opens a connection of its own and a pixmap of the root's size; records the
// background the user has now. Null, with a log line, without an X11 display.
PlatformRootBackground *PlatformOpenRootBackground();
void PlatformRootBackgroundSize(const PlatformRootBackground *background, int &width, int &height);
// Copies one frame into the pixmap: `width` x `height` X8R8G8B8 pixels (bytes
// blue, green, red, unused), rows `pitch` bytes apart, top row first; larger
// frames are cut. The first frame (and the first after a restore) makes the
// pixmap the root's background and names it in _XROOTPMAP_ID; every frame
// then announces a new value there, so that desktops repaint from it. When
// another program set a background meanwhile, nothing is taken back: false
// (as after a restore, until a resume).
bool PlatformPresentRootBackground(PlatformRootBackground *background, const void *pixels, int width,
                                   int height, int pitch);
// Gives the user's background back (pixmap, property, repaint) unless the user
// chose a new one meanwhile. Frames are then refused until a resume.
void PlatformRestoreRootBackground(PlatformRootBackground *background);
// The next frame takes the root again (recording the user's background anew).
void PlatformResumeRootBackground(PlatformRootBackground *background);
// Restores, then frees the pixmap and the connection.
void PlatformCloseRootBackground(PlatformRootBackground *background);
