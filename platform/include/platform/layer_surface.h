#pragma once
// The wallpaper on a Wayland desktop: a layer-shell surface (the wlr layer
// shell) just above the compositor's background, below every window, over
// the whole of one output, drawn
// through EGL on a connection of its own. Frames come from the device as
// pixels, as on every presenter path.

struct PlatformLayerSurface;

// True when the display is a Wayland compositor that offers the layer shell.
// A Wayland compositor without it gets a log line that says so.
bool PlatformHasLayerShell();

// A layer-shell surface on the output the compositor picks, shown
// from the first frame on; its size once the compositor has configured it.
// Null, with a log line, when any step fails.
PlatformLayerSurface *PlatformOpenLayerSurface(int &width, int &height);
// One frame: `width` x `height` X8R8G8B8 pixels (bytes blue, green, red,
// unused), rows `pitch` bytes apart, top row first, stretched over the
// surface. False while hidden, or when the compositor closed the surface.
bool PlatformPresentLayerSurface(PlatformLayerSurface *surface, const void *pixels, int width, int height,
                                 int pitch);
// Hidden, the compositor shows its own background; shown again, the next
// frame appears.
void PlatformShowLayerSurface(PlatformLayerSurface *surface, bool visible);
void PlatformCloseLayerSurface(PlatformLayerSurface *surface);
