// The root window's background as the wallpaper's output, for desktops that a
// file manager's desktop window covers (see platform/root_background.h).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <platform/diagnostics.h>
#include <platform/paths.h>
#include <platform/root_background.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "root_background_internal.h"

namespace user {

namespace {

// Guards the two values below, so a reader never pairs the pixmap of one call with the text of
// another.
std::mutex g_ownMutex;
unsigned long g_ownPixmap = 0;
std::string g_ownUserText;

}  // namespace

void SetOwnRootPixmap(unsigned long pixmap, const std::string &userText) {
  std::lock_guard<std::mutex> lock(g_ownMutex);
  g_ownPixmap = pixmap;
  // Clearing with pixmap 0 also drops the text, so text is held only while a pixmap is named.
  g_ownUserText = pixmap ? userText : std::string();
}

unsigned long OwnRootPixmap(std::string &userText) {
  std::lock_guard<std::mutex> lock(g_ownMutex);
  userText = g_ownUserText;
  return g_ownPixmap;
}

}  // namespace user

// One X connection's state: a screen-sized pixmap filled black at open, the GC that draws into it,
// and what to put back.
struct PlatformRootBackground {
  Display *display = nullptr;
  Window root = 0;
  int width = 0, height = 0;
  int depth = 0;
  Visual *visual = nullptr;
  Pixmap pixmap = 0;
  GC gc = nullptr;
  Atom rootPmapId = None;
  Atom esetrootPmapId = None;
  bool taken = false;     // our pixmap is the root's background
  bool lost = false;      // another program set a background since we took it
  bool released = false;  // restored: frames wait for a resume
  // The user's background when we took the root.
  bool savedProperty = false;
  Atom savedType = None;
  unsigned long savedValue = 0;
  // The watch's text for the user's background at that time, handed to SetOwnRootPixmap.
  std::string savedText;
};

namespace {

// Returning 0 lets the failed request pass; Xlib's default handler would end the process.
int IgnoreXError(Display *, XErrorEvent *) { return 0; }

// Xlib's error handler is process-wide: ours only while our requests run.
class CIgnoreXErrors {
 public:
  // The destructor syncs before putting the old handler back, so errors from requests made in
  // scope still reach the ignoring handler.
  explicit CIgnoreXErrors(Display *display)
      : m_display(display), m_previous(XSetErrorHandler(IgnoreXError)) {}
  ~CIgnoreXErrors() {
    XSync(m_display, False);
    XSetErrorHandler(m_previous);
  }

 private:
  Display *m_display;
  XErrorHandler m_previous;
};

// One 32-bit value of a root property; false when it is not set.
bool ReadRootValue(Display *display, Window root, Atom name, unsigned long &value, Atom *typeOut = nullptr) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  bool found = false;
  // Asks for a single 32-bit item. Xlib returns format-32 items as unsigned long, and value is
  // written only when exactly one item came back.
  if (XGetWindowProperty(display, root, name, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (format == 32 && count == 1) {
      value = *reinterpret_cast<unsigned long *>(data);
      if (typeOut) *typeOut = type;
      found = true;
    }
    XFree(data);
  }
  return found;
}

bool IsDesktopType(Display *display, Window window, Atom typeName, Atom desktop) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  bool found = false;
  // Reads up to 32 atoms of the window's type list and is true if any of them is the desktop type.
  if (XGetWindowProperty(display, window, typeName, 0, 32, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (format == 32) {
      const unsigned long *atoms = reinterpret_cast<unsigned long *>(data);
      for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == desktop;
    }
    XFree(data);
  }
  return found;
}

bool CoversRoot(Display *display, Window root, Window window, int rootWidth, int rootHeight) {
  XWindowAttributes attributes;
  std::memset(&attributes, 0, sizeof(attributes));
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) return false;
  // The window must be viewable, and its top-left corner, in root coordinates, must be at or
  // before the root's origin with its extent reaching the far edges. On a 1920x1080 root, a
  // 1920x1080 window at (0,24) fails because y is above 0.
  return x <= 0 && y <= 0 && x + attributes.width >= rootWidth && y + attributes.height >= rootHeight;
}

}  // namespace

bool PlatformDesktopWindowCoversRoot() {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  Window root = DefaultRootWindow(display);
  // The atoms are looked up with only_if_exists. If no client has made them, no window can carry
  // them, and the answer is false.
  Atom typeName = XInternAtom(display, "_NET_WM_WINDOW_TYPE", True);
  Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", True);
  bool found = false;
  if (typeName != None && desktop != None) {
    CIgnoreXErrors guard(display);
    XWindowAttributes rootAttributes;
    std::memset(&rootAttributes, 0, sizeof(rootAttributes));
    XGetWindowAttributes(display, root, &rootAttributes);
    // Top-level windows, and the clients inside a window manager's frames.
    Window parent = 0, rootReturn = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !found; ++i) {
        // An outer window must cover the root; then it, or one of its children that also covers
        // the root, must have the desktop type.
        if (!CoversRoot(display, root, children[i], rootAttributes.width, rootAttributes.height)) continue;
        found = IsDesktopType(display, children[i], typeName, desktop);
        Window *inner = nullptr;
        unsigned int innerCount = 0;
        if (!found && XQueryTree(display, children[i], &rootReturn, &parent, &inner, &innerCount)) {
          for (unsigned int j = 0; j < innerCount && !found; ++j)
            found = IsDesktopType(display, inner[j], typeName, desktop) &&
                    CoversRoot(display, root, inner[j], rootAttributes.width, rootAttributes.height);
          if (inner) XFree(inner);
        }
      }
      if (children) XFree(children);
    }
  }
  // The connection is opened for this check alone and closed on every path that opened it.
  XCloseDisplay(display);
  return found;
}

PlatformRootBackground *PlatformOpenRootBackground() {
  Display *display = XOpenDisplay(nullptr);
  if (!display) {
    PlatformLogf("Root background: there is no X11 display");
    return nullptr;
  }
  int screen = DefaultScreen(display);
  Visual *visual = DefaultVisual(display, screen);
  int depth = DefaultDepth(display, screen);
  // Frames are X8R8G8B8: the root must take them as they are.
  if ((depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
      visual->blue_mask != 0xFF) {
    PlatformLogf("Root background: the root's visual (depth %d) does not take 8-bit RGB pixels", depth);
    XCloseDisplay(display);
    return nullptr;
  }
  auto *background = new PlatformRootBackground();
  background->display = display;
  background->root = RootWindow(display, screen);
  background->width = DisplayWidth(display, screen);
  background->height = DisplayHeight(display, screen);
  background->depth = depth;
  background->visual = visual;
  background->rootPmapId = XInternAtom(display, "_XROOTPMAP_ID", False);
  background->esetrootPmapId = XInternAtom(display, "ESETROOT_PMAP_ID", False);
  background->pixmap =
      XCreatePixmap(display, background->root, background->width, background->height, background->depth);
  background->gc = XCreateGC(display, background->pixmap, 0, nullptr);
  XSetForeground(display, background->gc, BlackPixel(display, screen));
  // Areas a smaller frame does not reach stay black.
  XFillRectangle(display, background->pixmap, background->gc, 0, 0, background->width, background->height);
  // Sends the setup requests now, so their errors surface before the first frame.
  XSync(display, False);
  return background;
}

void PlatformRootBackgroundSize(const PlatformRootBackground *background, int &width, int &height) {
  // A null background reports a size of 0x0.
  width = background ? background->width : 0;
  height = background ? background->height : 0;
}

namespace {

// While our pixmap is the root's background, a record in the state directory
// says what to put back, so that the next start after a run that could not
// clean up gives the user's background back.
std::string RecordPath() {
  std::string dir = PlatformGetUserDir(PlatformDir::State);
  // Empty when there is no state directory; then no record is written or removed.
  return dir.empty() ? std::string() : dir + "root-background-restore";
}

std::string DisplayName() {
  const char *name = std::getenv("DISPLAY");
  return name ? name : "";
}

void WriteRecord(const PlatformRootBackground *b) {
  std::string path = RecordPath();
  if (path.empty()) return;
  std::ofstream out(path, std::ios::trunc);
  // Writes lines DISPLAY=, pid=, pixmap= (decimal) and saved= as flag, type and value, in the
  // layout X11RestoreRootBackgroundOfEarlierRun parses.
  out << "DISPLAY=" << DisplayName() << "\npid=" << getpid() << "\npixmap=" << b->pixmap
      << "\nsaved=" << (b->savedProperty ? 1 : 0) << " " << b->savedType << " " << b->savedValue << "\n";
}

void RemoveRecord() {
  std::string path = RecordPath();
  if (!path.empty()) std::remove(path.c_str());
}

// Puts the user's background back when `ours` is still named on the root.
void PutBackUserBackground(Display *display, Window root, int depth, Atom rootPmapId, unsigned long ours,
                           bool savedProperty, Atom savedType, unsigned long savedValue) {
  unsigned long value = 0;
  // When the property no longer names our pixmap, another program set a background, and it is left
  // as it is.
  if (!ReadRootValue(display, root, rootPmapId, value) || value != ours) return;
  if (savedProperty) {
    XChangeProperty(display, root, rootPmapId, savedType, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&savedValue), 1);
  } else {
    XDeleteProperty(display, root, rootPmapId);
  }
  // The user's pixmap when it still exists (setters keep theirs), else the
  // server's default background.
  Window geometryRoot = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, pixmapDepth = 0;
  Pixmap restore = None;
  // The saved pixmap is used only if XGetGeometry still finds it and its depth matches the root's;
  // a freed pixmap fails here under the ignoring handler. Otherwise None gives the server's
  // default background.
  if (savedProperty && savedValue &&
      XGetGeometry(display, savedValue, &geometryRoot, &x, &y, &w, &h, &border, &pixmapDepth) &&
      static_cast<int>(pixmapDepth) == depth)
    restore = savedValue;
  XSetWindowBackgroundPixmap(display, root, restore);
  XClearWindow(display, root);
}

// The text the background watch reads for the user's background now.
std::string UserBackgroundText(PlatformRootBackground *b) {
  unsigned long value = 0;
  char text[32] = "";
  // Reads _XROOTPMAP_ID, falling back to ESETROOT_PMAP_ID, as "0x" plus hex; the text is empty
  // when neither is set.
  if (ReadRootValue(b->display, b->root, b->rootPmapId, value) ||
      ReadRootValue(b->display, b->root, b->esetrootPmapId, value))
    std::snprintf(text, sizeof(text), "0x%lx", value);
  return text;
}

void TakeRoot(PlatformRootBackground *b) {
  b->savedValue = 0;
  b->savedType = None;
  // The user's value is saved before our pixmap replaces it.
  b->savedProperty = ReadRootValue(b->display, b->root, b->rootPmapId, b->savedValue, &b->savedType);
  b->savedText = UserBackgroundText(b);
  // Our pixmap is registered before the property names it, so the watch never sees it as unknown.
  user::SetOwnRootPixmap(b->pixmap, b->savedText);
  XSetWindowBackgroundPixmap(b->display, b->root, b->pixmap);
  unsigned long value = b->pixmap;
  XChangeProperty(b->display, b->root, b->rootPmapId, XA_PIXMAP, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&value), 1);
  b->taken = true;
  // Written after the take, so a run that dies from here on leaves what to put back.
  WriteRecord(b);
}

}  // namespace

bool PlatformPresentRootBackground(PlatformRootBackground *b, const void *pixels, int width, int height,
                                   int pitch) {
  // pitch is the bytes per row and must hold width four-byte pixels. After a loss or a restore,
  // frames are refused until PlatformResumeRootBackground.
  if (!b || !pixels || width <= 0 || height <= 0 || pitch < width * 4 || b->lost || b->released) return false;
  CIgnoreXErrors guard(b->display);
  if (b->taken) {
    unsigned long value = 0;
    // If the property is gone or names another pixmap, the root is given up without putting
    // anything back.
    if (!ReadRootValue(b->display, b->root, b->rootPmapId, value) || value != b->pixmap) {
      // The user set a background of their own: it stays.
      b->taken = false;
      b->lost = true;
      user::SetOwnRootPixmap(0, std::string());
      PlatformLogf("Root background: another program set the desktop background");
      return false;
    }
  }
  // Describes the caller's pixels without copying them; XInitImage fills in Xlib's function
  // pointers. With LSBFirst and these masks, each pixel is the bytes B, G, R, X in memory.
  XImage image;
  std::memset(&image, 0, sizeof(image));
  image.width = width;
  image.height = height;
  image.format = ZPixmap;
  image.data = static_cast<char *>(const_cast<void *>(pixels));
  image.byte_order = LSBFirst;
  image.bitmap_unit = 32;
  image.bitmap_bit_order = LSBFirst;
  image.bitmap_pad = 32;
  image.depth = b->depth;
  image.bytes_per_line = pitch;
  image.bits_per_pixel = 32;
  image.red_mask = 0xFF0000;
  image.green_mask = 0xFF00;
  image.blue_mask = 0xFF;
  if (!XInitImage(&image)) return false;
  // Draws the overlap of frame and pixmap: a 2560x1440 frame on a 1920x1080 screen puts only its
  // top-left 1920x1080.
  XPutImage(b->display, b->pixmap, b->gc, &image, 0, 0, 0, 0, width < b->width ? width : b->width,
            height < b->height ? height : b->height);
  if (!b->taken) {
    TakeRoot(b);
  } else {
    // A new value without a change: desktops that paint the root's pixmap
    // repaint, and a background set meanwhile by another program is kept.
    XChangeProperty(b->display, b->root, b->rootPmapId, XA_PIXMAP, 32, PropModeAppend, nullptr, 0);
  }
  // Repaints the root from its background pixmap, which now holds the new frame.
  XClearWindow(b->display, b->root);
  return true;
}

void PlatformRestoreRootBackground(PlatformRootBackground *b) {
  if (!b) return;
  bool wasTaken = b->taken;
  // released is set even when the root was not taken, so presents stop until resume either way.
  b->released = true;
  b->taken = false;
  if (!wasTaken) return;
  CIgnoreXErrors guard(b->display);
  user::SetOwnRootPixmap(0, std::string());
  RemoveRecord();
  PutBackUserBackground(b->display, b->root, b->depth, b->rootPmapId, b->pixmap, b->savedProperty,
                        b->savedType, b->savedValue);
}

// Clearing lost as well means the next present takes the root again, saving whatever background is
// current then.
void PlatformResumeRootBackground(PlatformRootBackground *b) {
  if (!b) return;
  b->released = false;
  b->lost = false;
}

void PlatformCloseRootBackground(PlatformRootBackground *b) {
  if (!b) return;
  // Puts the background back first, while the connection and pixmap still exist; the handle is
  // invalid afterwards.
  PlatformRestoreRootBackground(b);
  XFreeGC(b->display, b->gc);
  XFreePixmap(b->display, b->pixmap);
  XCloseDisplay(b->display);
  delete b;
}

// A run that ended without giving the root back (killed, crashed) left its
// record: its pixmap went with it, the user's background comes back.
void X11RestoreRootBackgroundOfEarlierRun() {
  std::string path = RecordPath();
  std::ifstream in(path);
  // No record, or no state directory, means there is nothing to do.
  if (path.empty() || !in) return;
  std::string line, display;
  long pid = 0;
  unsigned long pixmap = 0, savedType = 0, savedValue = 0;
  int saved = 0;
  bool complete = false;
  while (std::getline(in, line)) {
    if (line.rfind("DISPLAY=", 0) == 0)
      display = line.substr(8);
    else if (line.rfind("pid=", 0) == 0)
      pid = std::strtol(line.c_str() + 4, nullptr, 10);
    else if (line.rfind("pixmap=", 0) == 0)
      pixmap = std::strtoul(line.c_str() + 7, nullptr, 10);
    else if (line.rfind("saved=", 0) == 0)
      complete = std::sscanf(line.c_str() + 6, "%d %lu %lu", &saved, &savedType, &savedValue) == 3;
  }
  in.close();
  // A record from another display is kept for a run on that display.
  if (display != DisplayName()) return;
  // A run that is still drawing keeps the root.
  if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return;
  // An incomplete record, or one with pixmap 0, puts nothing back but is still removed.
  if (complete && pixmap) {
    Display *connection = XOpenDisplay(nullptr);
    if (!connection) return;
    {
      CIgnoreXErrors guard(connection);
      PlatformLogf(
          "Desktop: an earlier run ended while its frames were the root's background: putting the "
          "user's background back");
      // Uses the default root and the depth of screen 0 on this display.
      PutBackUserBackground(connection, DefaultRootWindow(connection), DefaultDepth(connection, 0),
                            XInternAtom(connection, "_XROOTPMAP_ID", False), pixmap, saved != 0,
                            static_cast<Atom>(savedType), savedValue);
    }
    XCloseDisplay(connection);
  }
  RemoveRecord();
}
