/*
 * Runs a window of the desktop type in a forked child with its own X connection, and repaints it
 * from the root's _XROOTPMAP_ID pixmap whenever that property changes. StartStandInDesktop forks;
 * the child runs Run, and the parent blocks on a pipe for the one byte Run writes after its window
 * is mapped and first painted. StopStandInDesktop kills and reaps the child. SetUserBackground and
 * ReadRootProperty use the caller's own connection.
 */
#include "StandInDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// X errors, such as a property naming a pixmap that is gone, are ignored. Without this, Xlib's
// default handler would end the child.
int IgnoreXError(Display *, XErrorEvent *) { return 0; }

// Paints the window from the root's pixmap (a pixmap that is gone or names
// nothing leaves the fallback colour).
void Repaint(Display *display, Window window, unsigned long fallback) {
  const Pixmap pixmap = ReadRootProperty(display, "_XROOTPMAP_ID");
  // The fallback is set first, so clearing still paints a colour if the pixmap call fails or none
  // is named.
  XSetWindowBackground(display, window, fallback);
  if (pixmap != None) XSetWindowBackgroundPixmap(display, window, pixmap);
  XClearWindow(display, window);
  XSync(display, False);
}

[[noreturn]] void Run(const std::string &name, unsigned long fallback, int ready) {
  Display *display = XOpenDisplay(name.c_str());
  // _exit skips the atexit handlers and stdio buffers copied from the parent. The parent notices
  // only that no ready byte came.
  if (!display) _exit(2);
  XSetErrorHandler(IgnoreXError);
  Window root = DefaultRootWindow(display);
  XSetWindowAttributes attributes = {};
  attributes.background_pixel = fallback;
  Window window = XCreateWindow(display, root, 0, 0, DisplayWidth(display, 0), DisplayHeight(display, 0), 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
  Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&desktop), 1);
  Atom rootPmap = XInternAtom(display, "_XROOTPMAP_ID", False);
  // Root property changes are selected before the first paint and the ready byte, so a change made
  // once Start returns is never missed.
  XSelectInput(display, root, PropertyChangeMask);
  XMapWindow(display, window);
  Repaint(display, window, fallback);
  char byte = 1;
  // The byte is written only after Repaint's XSync, so the parent resumes once the window shows
  // the current background.
  if (write(ready, &byte, 1) != 1) _exit(3);
  close(ready);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == PropertyNotify && event.xproperty.atom == rootPmap) {
      // Only the newest of a burst of changes needs painting.
      while (XCheckTypedWindowEvent(display, root, PropertyNotify, &event)) {
      }
      Repaint(display, window, fallback);
    }
  }
}

}  // namespace

pid_t StartStandInDesktop(const std::string &display, unsigned long fallback) {
  int pipes[2];
  if (pipe(pipes) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipes[0]);
    Run(display, fallback, pipes[1]);
  }
  close(pipes[1]);
  char byte = 0;
  // read returns 0 if the child exits before writing, because the parent has closed its own write
  // end. A failed fork (pid -1) skips the read.
  bool up = pid > 0 && read(pipes[0], &byte, 1) == 1;
  close(pipes[0]);
  if (!up) {
    // StopStandInDesktop ignores -1, and otherwise kills and reaps a child that never became
    // ready.
    StopStandInDesktop(pid);
    return -1;
  }
  return pid;
}

void StopStandInDesktop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

Pixmap SetUserBackground(Display *display, unsigned long colour) {
  Window root = DefaultRootWindow(display);
  int w = DisplayWidth(display, 0), h = DisplayHeight(display, 0);
  Pixmap pixmap = XCreatePixmap(display, root, w, h, DefaultDepth(display, 0));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XSetForeground(display, gc, colour);
  XFillRectangle(display, pixmap, gc, 0, 0, w, h);
  XFreeGC(display, gc);
  // The pixmap is not freed, so both properties keep naming a live pixmap while the connection
  // stays open.
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  unsigned long value = pixmap;
  for (const char *name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
    XChangeProperty(display, root, XInternAtom(display, name, False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&value), 1);
  XSync(display, False);
  return pixmap;
}

unsigned long ReadRootProperty(Display *display, const char *name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0, value = 0;
  unsigned char *data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 1, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data) {
    // Only a single item of format 32 counts. Xlib hands such items back as longs, hence the read
    // through unsigned long.
    if (format == 32 && count == 1) value = *reinterpret_cast<unsigned long *>(data);
    XFree(data);
  }
  return value;
}
