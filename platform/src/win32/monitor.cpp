// Monitors and display devices: SDL's displays, or one virtual monitor
// (1280x720 at 60 Hz, FROSTMERE_HEADLESS_MODE=WxH[@Hz]) when there is no display.
#include "user_internal.h"

#include <platform/diagnostics.h>
#include <platform/window.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "monitor_x11.h"

namespace user {

namespace {

using Mode = PlatformDisplayMode;

Mode HeadlessMode() { return PlatformHeadlessMode(); }

// A monitor handle is kMonitorBase plus the monitor's index in the current QueryMonitors list, and
// index 0 is the primary.
const uintptr_t kMonitorBase = 0x4D000;

HMONITOR HandleOf(size_t index) { return reinterpret_cast<HMONITOR>(kMonitorBase + index); }

bool IndexOf(HMONITOR h, size_t count, size_t &index) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  // Rejects handles below the base or at or past count. With two monitors, only the base and base
  // + 1 are valid.
  if (v < kMonitorBase || v - kMonitorBase >= count) return false;
  index = v - kMonitorBase;
  return true;
}

// "\\.\DISPLAY<n>" -> index n-1.
bool DeviceIndex(LPCSTR name, size_t count, size_t &index) {
  // A null name selects the first monitor, if there is one.
  if (!name) {
    index = 0;
    return count > 0;
  }
  const char *prefix = "\\\\.\\DISPLAY";
  size_t n = std::strlen(prefix);
  // The prefix comparison ignores case, and the digits must be the whole rest of the name. With
  // two monitors "\\.\DISPLAY2" gives 1, while "DISPLAY0", "DISPLAY3" and "DISPLAY1x" are
  // rejected.
  if (strncasecmp(name, prefix, n) != 0) return false;
  char *end = nullptr;
  long number = std::strtol(name + n, &end, 10);
  if (end == name + n || *end || number < 1 || size_t(number) > count) return false;
  index = size_t(number) - 1;
  return true;
}

void CopyText(char *dst, size_t size, const std::string &text) {
  // snprintf truncates to size and always terminates the text.
  std::snprintf(dst, size, "%s", text.c_str());
}

long long Distance2(const RECT &r, POINT p) {
  // The squared distance from p to the nearest pixel inside r, where right and bottom are
  // exclusive, hence the -1. For r = {0,0,100,100} and p = (150,50): dx = 150 - 99 = 51, dy = 0,
  // giving 2601.
  long long dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - (r.right - 1) : 0;
  long long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - (r.bottom - 1) : 0;
  return dx * dx + dy * dy;
}

HMONITOR Fallback(const std::vector<MonitorDesc> &monitors, POINT p, DWORD flags) {
  // With no monitors or MONITOR_DEFAULTTONULL the result is null, and MONITOR_DEFAULTTOPRIMARY
  // gives index 0. Otherwise the nearest monitor wins, and ties keep the lower index.
  if (monitors.empty() || flags == MONITOR_DEFAULTTONULL) return nullptr;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return HandleOf(0);
  size_t best = 0;
  for (size_t i = 1; i < monitors.size(); ++i)
    if (Distance2(monitors[i].rect, p) < Distance2(monitors[best].rect, p)) best = i;
  return HandleOf(best);
}

bool FillMode(DEVMODEA *dm, size_t index, const MonitorDesc &m, int width, int height, int refresh, int bits,
              bool withPosition) {
  // The structure must reach dmICMMethod. Only min(dmSize, sizeof) bytes are cleared, and dmSize
  // and dmDriverExtra are restored after the memset wipes them.
  if (!dm || dm->dmSize < offsetof(DEVMODEA, dmICMMethod)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WORD size = dm->dmSize, extra = dm->dmDriverExtra;
  std::memset(dm, 0, std::min<size_t>(size, sizeof(DEVMODEA)));
  dm->dmSize = size;
  dm->dmDriverExtra = extra;
  dm->dmSpecVersion = 0x0401;
  std::snprintf(reinterpret_cast<char *>(dm->dmDeviceName), sizeof(dm->dmDeviceName), "\\\\.\\DISPLAY%u",
                unsigned(index + 1));
  dm->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  if (withPosition) {
    dm->dmFields |= DM_POSITION;
    dm->dmPosition.x = m.rect.left;
    dm->dmPosition.y = m.rect.top;
  }
  dm->dmBitsPerPel = static_cast<DWORD>(bits);
  dm->dmPelsWidth = static_cast<DWORD>(width);
  dm->dmPelsHeight = static_cast<DWORD>(height);
  dm->dmDisplayFrequency = static_cast<DWORD>(refresh);
  return TRUE;
}

int BitsOf(Uint32 format) {
  int bytes = SDL_BYTESPERPIXEL(format);
  // Three or four bytes per pixel give 32, two give 16, and any other size also gives 32.
  return bytes >= 3 ? 32 : bytes == 2 ? 16 : 32;
}

// The X server's monitors, asked at most every five seconds.
bool CachedX11Monitors(std::vector<X11Monitor> &out) {
  static std::mutex mutex;
  static std::vector<X11Monitor> cache;
  static std::chrono::steady_clock::time_point asked;
  static bool valid = false;
  // The static cache is shared by all threads, hence the mutex. A failed query leaves valid false,
  // so the next call asks the server again.
  std::lock_guard<std::mutex> lock(mutex);
  auto now = std::chrono::steady_clock::now();
  if (!valid || now - asked > std::chrono::seconds(5)) {
    valid = X11QueryMonitors(cache);
    asked = now;
  }
  out = cache;
  return valid;
}

// The monitors of an X11 display. SDL sees outputs only, and the screens of a
// display without Xinerama each at (0, 0): the server's own list is used, the
// screens side by side, each monitor with the SDL display showing it.
std::vector<MonitorDesc> QueryX11Monitors() {
  std::vector<MonitorDesc> out;
  std::vector<X11Monitor> x11;
  const char *driver = SDL_GetCurrentVideoDriver();
  // Anything but the x11 driver, or a failed query, gives an empty list, and QueryMonitors then
  // falls back to SDL's displays.
  if (!driver || std::strcmp(driver, "x11") != 0 || !CachedX11Monitors(x11)) return out;
  // Each screen starts where the one before it ends.
  int screens = 0;
  // The screen count is the highest screen index plus one. Offsets accumulate the widths, so
  // widths of 1920 and 1280 give offsets 0 and 1920.
  for (const X11Monitor &m : x11) screens = std::max(screens, m.screen + 1);
  std::vector<int> widths(screens, 0), offsets(screens, 0);
  for (const X11Monitor &m : x11) widths[m.screen] = m.screenWidth;
  for (int s = 1; s < screens; ++s) offsets[s] = offsets[s - 1] + widths[s - 1];
  const int ox = x11.front().x, oy = x11.front().y;  // the primary starts at (0, 0)
  int displays = SDL_GetNumVideoDisplays();
  for (size_t i = 0; i < x11.size(); ++i) {
    const X11Monitor &x = x11[i];
    MonitorDesc m;
    m.xScreen = x.screen;
    m.local = POINT{x.x, x.y};
    // For a monitor at x = 0 on screen 1, with offsets[1] = 1920 and ox = 0, left becomes 1920.
    int left = x.x + offsets[x.screen] - ox, top = x.y - oy;
    m.rect = m.work = RECT{left, top, left + x.width, top + x.height};
    m.width = x.width;
    m.height = x.height;
    m.refresh = 60;
    m.name = x.name;
    // Screens of one size give SDL displays of one size: the n-th monitor
    // of that size takes the n-th display.
    size_t same = 0;
    // Counts earlier monitors with identical geometry, and the display loop skips that many
    // matching SDL displays. Two screens of 1920x1080 at (0,0) thus take the first and second
    // matching displays in turn.
    for (size_t j = 0; j < i; ++j)
      same += x11[j].x == x.x && x11[j].y == x.y && x11[j].width == x.width && x11[j].height == x.height;
    for (int d = 0; d < displays && m.sdlDisplay < 0; ++d) {
      SDL_Rect bounds;
      if (SDL_GetDisplayBounds(d, &bounds) != 0 || bounds.x != x.x || bounds.y != x.y || bounds.w != x.width ||
          bounds.h != x.height)
        continue;
      if (same-- == 0) m.sdlDisplay = d;
    }
    if (m.sdlDisplay >= 0) {
      SDL_Rect usable;
      // The usable area is moved from SDL's coordinates into this monitor's shifted ones by
      // subtracting the display's origin and adding left and top.
      if (SDL_GetDisplayUsableBounds(m.sdlDisplay, &usable) == 0)
        m.work = RECT{usable.x - x.x + left, usable.y - x.y + top, usable.x - x.x + left + usable.w,
                      usable.y - x.y + top + usable.h};
      SDL_DisplayMode mode = {};
      // Falls back to the desktop mode when the current mode cannot be read, and keeps 60 Hz
      // unless a positive rate is reported.
      if (SDL_GetCurrentDisplayMode(m.sdlDisplay, &mode) != 0) SDL_GetDesktopDisplayMode(m.sdlDisplay, &mode);
      if (mode.refresh_rate > 0) m.refresh = mode.refresh_rate;
      m.bitsPerPixel = BitsOf(mode.format);
    }
    out.push_back(m);
  }
  return out;
}

}  // namespace

std::vector<MonitorDesc> QueryMonitors() {
  std::vector<MonitorDesc> out;
  // The result is never empty, whether it is the headless monitor, the X11 list, SDL's displays or
  // the final 1280x720 entry. Callers rely on this when they use front().
  if (!PlatformHasDisplay()) {
    Mode mode = HeadlessMode();
    MonitorDesc m;
    m.rect = RECT{0, 0, mode.width, mode.height};
    m.work = m.rect;
    m.width = mode.width;
    m.height = mode.height;
    m.refresh = mode.refresh;
    m.name = "Virtual monitor";
    out.push_back(m);
    return out;
  }
  out = QueryX11Monitors();
  if (!out.empty()) return out;
  SDL_Rect first;
  // Coordinates are made relative to display 0 so that it sits at (0,0). If its bounds cannot be
  // read, raw SDL coordinates are used.
  POINT origin = SDL_GetDisplayBounds(0, &first) == 0 ? POINT{first.x, first.y} : POINT{0, 0};
  int count = SDL_GetNumVideoDisplays();
  // At most 16 displays are read. A skipped display leaves no gap, so a handle's index can differ
  // from the SDL index kept in sdlDisplay.
  for (int i = 0; i < count && i < 16; ++i) {
    SDL_Rect bounds, usable;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = bounds;
    SDL_DisplayMode mode = {};
    if (SDL_GetCurrentDisplayMode(i, &mode) != 0) SDL_GetDesktopDisplayMode(i, &mode);
    MonitorDesc m;
    m.rect = RECT{bounds.x - origin.x, bounds.y - origin.y, bounds.x - origin.x + bounds.w,
                  bounds.y - origin.y + bounds.h};
    m.work = RECT{usable.x - origin.x, usable.y - origin.y, usable.x - origin.x + usable.w,
                  usable.y - origin.y + usable.h};
    m.width = mode.w > 0 ? mode.w : bounds.w;
    m.height = mode.h > 0 ? mode.h : bounds.h;
    m.refresh = mode.refresh_rate > 0 ? mode.refresh_rate : 60;
    m.bitsPerPixel = BitsOf(mode.format);
    const char *name = SDL_GetDisplayName(i);
    m.name = (name && *name) ? name : "Monitor";
    m.local = POINT{bounds.x, bounds.y};
    m.sdlDisplay = i;
    out.push_back(m);
  }
  if (out.empty()) {
    // A display without a readable monitor still has a screen.
    MonitorDesc m;
    m.rect = m.work = RECT{0, 0, 1280, 720};
    m.width = 1280;
    m.height = 720;
    m.refresh = 60;
    m.name = "Monitor";
    out.push_back(m);
  }
  return out;
}

RECT VirtualScreenRect() {
  // The union of all monitor rects. Monitors of 1920x1080 at (0,0) and 1280x1024 at (1920,0) give
  // {0,0,3200,1080}.
  auto monitors = QueryMonitors();
  RECT r = monitors.front().rect;
  for (const MonitorDesc &m : monitors) {
    r.left = std::min(r.left, m.rect.left);
    r.top = std::min(r.top, m.rect.top);
    r.right = std::max(r.right, m.rect.right);
    r.bottom = std::max(r.bottom, m.rect.bottom);
  }
  return r;
}

}  // namespace user

using namespace user;

BOOL EnumDisplayDevicesA(LPCSTR lpDevice, DWORD iDevNum, PDISPLAY_DEVICEA dd, DWORD) {
  // cb must reach DeviceID. The clear starts after the cb field and stops at min(cb, sizeof), and
  // DeviceID is filled only when cb covers the whole structure.
  if (!dd || dd->cb < offsetof(DISPLAY_DEVICEA, DeviceID)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto monitors = QueryMonitors();
  DWORD cb = dd->cb;
  std::memset(reinterpret_cast<char *>(dd) + sizeof(DWORD), 0,
              std::min<size_t>(cb, sizeof(DISPLAY_DEVICEA)) - sizeof(DWORD));
  bool full = cb >= sizeof(DISPLAY_DEVICEA);
  // A null device lists one adapter per monitor, and the first is flagged primary, matching index
  // 0 elsewhere. A named device lists its single monitor, at iDevNum 0 only.
  if (!lpDevice) {
    if (iDevNum >= monitors.size()) return FALSE;
    std::snprintf(dd->DeviceName, sizeof(dd->DeviceName), "\\\\.\\DISPLAY%u", unsigned(iDevNum + 1));
    std::string adapter = "Virtual display adapter";
    if (PlatformHasDisplay()) {
      const char *driver = SDL_GetCurrentVideoDriver();
      adapter = std::string("Display adapter (") + (driver ? driver : "SDL") + ")";
    }
    CopyText(dd->DeviceString, sizeof(dd->DeviceString), adapter);
    dd->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (iDevNum == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    if (full)
      std::snprintf(dd->DeviceID, sizeof(dd->DeviceID), "FROSTMERE\\DISPLAY%u", unsigned(iDevNum + 1));
    return TRUE;
  }
  size_t index;
  if (!DeviceIndex(lpDevice, monitors.size(), index) || iDevNum != 0) return FALSE;
  std::snprintf(dd->DeviceName, sizeof(dd->DeviceName), "\\\\.\\DISPLAY%u\\Monitor0", unsigned(index + 1));
  CopyText(dd->DeviceString, sizeof(dd->DeviceString), monitors[index].name);
  dd->StateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
  if (full) CopyText(dd->DeviceID, sizeof(dd->DeviceID), "MONITOR\\Default_Monitor");
  return TRUE;
}

BOOL EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA *lpDevMode) {
  auto monitors = QueryMonitors();
  size_t index;
  if (!DeviceIndex(lpszDeviceName, monitors.size(), index)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const MonitorDesc &m = monitors[index];
  // Current and registry settings both report the monitor's current mode, with its position.
  if (iModeNum == ENUM_CURRENT_SETTINGS || iModeNum == ENUM_REGISTRY_SETTINGS)
    return FillMode(lpDevMode, index, m, m.width, m.height, m.refresh, m.bitsPerPixel, true);
  // Without an SDL display, mode 0 is the current mode and there are no others.
  if (!PlatformHasDisplay() || m.sdlDisplay < 0) {
    if (iModeNum != 0) return FALSE;
    return FillMode(lpDevMode, index, m, m.width, m.height, m.refresh, m.bitsPerPixel, false);
  }
  // The display's modes, each listed once.
  struct Entry {
    int w, h, hz, bits;
  };
  std::vector<Entry> modes;
  int count = SDL_GetNumDisplayModes(m.sdlDisplay);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(m.sdlDisplay, i, &mode) != 0) continue;
    Entry e{mode.w, mode.h, mode.refresh_rate > 0 ? mode.refresh_rate : 60, BitsOf(mode.format)};
    // Modes are compared on the fields reported, so SDL formats that map to the same bit depth
    // collapse into one entry.
    bool seen = std::any_of(modes.begin(), modes.end(), [&](const Entry &x) {
      return x.w == e.w && x.h == e.h && x.hz == e.hz && x.bits == e.bits;
    });
    if (!seen) modes.push_back(e);
  }
  // An empty list becomes the current mode alone, so mode 0 always exists.
  if (modes.empty()) modes.push_back(Entry{m.width, m.height, m.refresh, m.bitsPerPixel});
  if (iModeNum >= modes.size()) return FALSE;
  const Entry &e = modes[iModeNum];
  return FillMode(lpDevMode, index, m, e.w, e.h, e.hz, e.bits, false);
}

BOOL EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData) {
  if (!lpfnEnum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto monitors = QueryMonitors();
  for (size_t i = 0; i < monitors.size(); ++i) {
    RECT r = monitors[i].rect;
    // The callback gets the clipped rect. hdc is passed through and does not restrict the list.
    // TRUE is returned even when the callback stops early.
    if (lprcClip && !IntersectRect(&r, &r, lprcClip)) continue;
    if (!lpfnEnum(HandleOf(i), hdc, &r, dwData)) break;
  }
  return TRUE;
}

HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags) {
  auto monitors = QueryMonitors();
  // The first rect containing the point wins. PtInRect leaves out the right and bottom edges, so a
  // point on a shared edge goes to the monitor that starts there.
  for (size_t i = 0; i < monitors.size(); ++i)
    if (PtInRect(&monitors[i].rect, pt)) return HandleOf(i);
  return Fallback(monitors, pt, dwFlags);
}

HMONITOR MonitorFromRect(LPCRECT lprc, DWORD dwFlags) {
  if (!lprc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // An empty rect is placed by its top-left point.
  if (IsRectEmpty(lprc)) return MonitorFromPoint(POINT{lprc->left, lprc->top}, dwFlags);
  auto monitors = QueryMonitors();
  long long bestArea = 0;
  HMONITOR best = nullptr;
  for (size_t i = 0; i < monitors.size(); ++i) {
    RECT r;
    if (!IntersectRect(&r, &monitors[i].rect, lprc)) continue;
    long long area = (long long)(r.right - r.left) * (r.bottom - r.top);
    // The largest overlap wins, and the strict > keeps the lower index on a tie. A rect that
    // overlaps nothing is placed by its centre through Fallback.
    if (area > bestArea) {
      bestArea = area;
      best = HandleOf(i);
    }
  }
  if (best) return best;
  return Fallback(monitors, POINT{(lprc->left + lprc->right) / 2, (lprc->top + lprc->bottom) / 2}, dwFlags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
  RECT r;
  // When the window rect cannot be read, every flag except MONITOR_DEFAULTTONULL gives the
  // primary.
  if (!GetWindowRect(hwnd, &r)) return dwFlags == MONITOR_DEFAULTTONULL ? nullptr : HandleOf(0);
  return MonitorFromRect(&r, dwFlags);
}

BOOL GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi) {
  if (!lpmi || (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto monitors = QueryMonitors();
  size_t index;
  // The handle is checked against the current monitor count, so a handle taken before a monitor
  // disappeared can fail here.
  if (!IndexOf(hMonitor, monitors.size(), index)) {
    SetLastError(ERROR_INVALID_MONITOR_HANDLE);
    return FALSE;
  }
  lpmi->rcMonitor = monitors[index].rect;
  lpmi->rcWork = monitors[index].work;
  lpmi->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
  if (lpmi->cbSize == sizeof(MONITORINFOEXA))
    std::snprintf(static_cast<MONITORINFOEXA *>(lpmi)->szDevice, CCHDEVICENAME, "\\\\.\\DISPLAY%u",
                  unsigned(index + 1));
  return TRUE;
}

int GetSystemMetrics(int nIndex) {
  switch (nIndex) {
    case SM_CXSCREEN:
    case SM_CYSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CYFULLSCREEN: {
      MonitorDesc primary = QueryMonitors().front();
      // The FULLSCREEN metrics use the primary's work area, and the SCREEN metrics use its full
      // rect.
      const RECT &r = (nIndex == SM_CXFULLSCREEN || nIndex == SM_CYFULLSCREEN) ? primary.work : primary.rect;
      return (nIndex == SM_CXSCREEN || nIndex == SM_CXFULLSCREEN) ? r.right - r.left : r.bottom - r.top;
    }
    case SM_XVIRTUALSCREEN:
      return VirtualScreenRect().left;
    case SM_YVIRTUALSCREEN:
      return VirtualScreenRect().top;
    case SM_CXVIRTUALSCREEN: {
      RECT r = VirtualScreenRect();
      return r.right - r.left;
    }
    case SM_CYVIRTUALSCREEN: {
      RECT r = VirtualScreenRect();
      return r.bottom - r.top;
    }
    case SM_CMONITORS:
      return static_cast<int>(QueryMonitors().size());
    case SM_SAMEDISPLAYFORMAT:
      return 1;
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_MOUSEPRESENT:
      return PlatformHasDisplay() ? 1 : 0;
    case SM_SWAPBUTTON:
    case SM_SERVERR2:
    case SM_REMOTESESSION:
      return 0;
  }
  // Any index not handled above gives 0.
  return 0;
}

bool PlatformParseDisplayMode(const char *text, PlatformDisplayMode &mode) {
  if (!text) return false;
  unsigned w = 0, h = 0, hz = 60;
  int used = 0;
  // The digit check rejects the leading space or sign that %u would accept. %5u allows at most
  // five digits per dimension.
  if (std::sscanf(text, "%5ux%5u%n", &w, &h, &used) != 2 || text[0] < '0' || text[0] > '9') return false;
  const char *rest = text + used;
  if (*rest == '@') {
    int used2 = 0;
    // The rate must start with a digit, and without '@' it stays at 60, so "1920x1080" means 60 Hz
    // and "1920x1080@144" means 144 Hz.
    if (rest[1] < '0' || rest[1] > '9' || std::sscanf(rest + 1, "%4u%n", &hz, &used2) != 1) return false;
    rest += 1 + used2;
  }
  // Trailing text and values outside the limits are rejected. mode is written only on success.
  if (*rest || w < 320 || h < 200 || w > 16384 || h > 16384 || hz < 1 || hz > 1000) return false;
  mode.width = static_cast<int>(w);
  mode.height = static_cast<int>(h);
  mode.refresh = static_cast<int>(hz);
  return true;
}

PlatformDisplayMode PlatformHeadlessMode() {
  PlatformDisplayMode mode;
  const char *text = std::getenv("FROSTMERE_HEADLESS_MODE");
  // An unset or empty variable and a valid value both return at once, the first with the default
  // mode.
  if (!text || !*text || PlatformParseDisplayMode(text, mode)) return mode;
  static std::mutex logMutex;
  static std::string reported;
  std::lock_guard<std::mutex> lock(logMutex);
  // An invalid value is logged once per distinct text, under a mutex so that concurrent callers do
  // not log it twice.
  if (reported != text) {
    reported = text;
    PlatformLogf("FROSTMERE_HEADLESS_MODE \"%s\" is not WxH or WxH@Hz; using 1280x720@60", text);
  }
  return PlatformDisplayMode();
}
