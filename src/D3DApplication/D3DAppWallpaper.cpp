// Wallpaper attachment: the main window as the desktop background.
#include <platform/window.h>

#include <cstdio>

#include "Engine/D3DApplication/D3DApp.h"
#include "Engine/Utils/Log.h"

bool CD3DApplication::AttachToDesktop() {
  int width = 0, height = 0;
  switch (PlatformAttachNextWindowToDesktop(width, height)) {
    case PlatformDesktopKind::DesktopWindow:
      LogPrintf(GlobalLog, "Wallpaper: a desktop window below all others\n");
      return true;
    case PlatformDesktopKind::RootWindow:
      LogPrintf(GlobalLog, "Wallpaper: drawing into the root window (%ix%i)\n", width, height);
      return true;
    case PlatformDesktopKind::None:
      break;
  }
  LogPrintf(GlobalLog, "Wallpaper: this desktop offers no place below its windows\n");
  std::fprintf(stderr,
               "frostmere: wallpaper mode needs an X11 desktop (a desktop window or the root window); "
               "this session offers neither\n");
  return false;
}
