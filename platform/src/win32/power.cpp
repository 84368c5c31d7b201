// Power management: idle time, screen saver and DPMS facts from X11 (the
// client libraries are loaded at run time), the power supply from sysfs, and
// suspend requests that are logged and refused.
#include "user_internal.h"

#include <platform/diagnostics.h>
#include <platform/window.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <string>

// Identifies the monitor-power setting; RegisterPowerSettingNotification compares callers' GUIDs
// with it byte by byte, and NotifyMonitorPower puts it in each report.
const GUID GUID_MONITOR_POWER_ON = {
    0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};

namespace user {

namespace {

// Xlib, Xss and DPMS entry points, declared from their manual pages.
struct XDisplay;
// Stands for Xlib's XID, an unsigned long, so window ids pass through unchanged.
typedef unsigned long XId;
// Filled by the library and copied whole by QueryXss, so the field order and types must match
// libXss's own record.
struct XScreenSaverInfoRecord {
  XId window;
  int state;  // 0 off, 1 on, 3 disabled
  int kind;
  unsigned long tilOrSince;
  unsigned long idle;  // milliseconds since the last input
  unsigned long eventMask;
};

// Function pointers and the connection that X() fills once; ready is set only after the display
// opened and the core Xlib symbols were found, and hasXss and hasDpms say whether the optional
// pointers may be called.
struct X11Api {
  bool ready = false;
  XDisplay *display = nullptr;
  XId root = 0;
  int (*XGetScreenSaver)(XDisplay *, int *, int *, int *, int *) = nullptr;
  int (*XFree)(void *) = nullptr;
  unsigned long (*XInternAtom)(XDisplay *, const char *, int) = nullptr;
  int (*XGetWindowProperty)(XDisplay *, XId, unsigned long, long, long, int, unsigned long, unsigned long *,
                            int *, unsigned long *, unsigned long *, unsigned char **) = nullptr;
  // Zero only if interning failed; X11XScreenSaverBlanking gives up on zero.
  unsigned long screenSaverStatus = 0;  // XScreenSaver's root property
  int (*XssQueryExtension)(XDisplay *, int *, int *) = nullptr;
  XScreenSaverInfoRecord *(*XssAllocInfo)() = nullptr;
  int (*XssQueryInfo)(XDisplay *, XId, XScreenSaverInfoRecord *) = nullptr;
  int (*DpmsQueryExtension)(XDisplay *, int *, int *) = nullptr;
  int (*DpmsCapable)(XDisplay *) = nullptr;
  int (*DpmsGetTimeouts)(XDisplay *, unsigned short *, unsigned short *, unsigned short *) = nullptr;
  int (*DpmsInfo)(XDisplay *, unsigned short *, unsigned char *) = nullptr;
  bool hasXss = false;
  bool hasDpms = false;
};

// Serialises every use of the shared connection, including its first setup in X(), since each
// caller locks it before calling X().
std::mutex &XMutex() {
  static std::mutex mutex;
  return mutex;
}

// Leaves fn null when the library did not load or lacks the symbol, so callers check each pointer.
template <class F>
void Bind(void *lib, const char *name, F &fn) {
  fn = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}

// Our own connection to the X server, opened once; null without X11.
X11Api *X() {
  static X11Api api;
  static bool tried = false;
  // Only the first call tries; later calls get the cached outcome, so a failed setup stays failed
  // for the whole process.
  if (tried) return api.ready ? &api : nullptr;
  tried = true;
  const char *name = std::getenv("DISPLAY");
  // Both the platform's display check and a non-empty DISPLAY are required.
  if (!PlatformHasDisplay() || !name || !*name) return nullptr;
  // The library handles are kept open for the process's life, because the bound pointers point
  // into them.
  void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11) return nullptr;
  XDisplay *(*openDisplay)(const char *) = nullptr;
  XId (*defaultRoot)(XDisplay *) = nullptr;
  Bind(x11, "XOpenDisplay", openDisplay);
  Bind(x11, "XDefaultRootWindow", defaultRoot);
  Bind(x11, "XGetScreenSaver", api.XGetScreenSaver);
  Bind(x11, "XFree", api.XFree);
  Bind(x11, "XInternAtom", api.XInternAtom);
  Bind(x11, "XGetWindowProperty", api.XGetWindowProperty);
  // Without any of the core entry points, nothing X-based is offered.
  if (!openDisplay || !defaultRoot || !api.XGetScreenSaver || !api.XFree || !api.XInternAtom ||
      !api.XGetWindowProperty)
    return nullptr;
  api.display = openDisplay(name);
  if (!api.display) return nullptr;
  api.root = defaultRoot(api.display);
  // The last argument 0 lets the server create the atom if it does not exist yet.
  api.screenSaverStatus = api.XInternAtom(api.display, "_SCREENSAVER_STATUS", 0);
  // a and b receive the extensions' event and error bases, which are not used.
  int a, b;
  if (void *xss = dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL)) {
    Bind(xss, "XScreenSaverQueryExtension", api.XssQueryExtension);
    Bind(xss, "XScreenSaverAllocInfo", api.XssAllocInfo);
    Bind(xss, "XScreenSaverQueryInfo", api.XssQueryInfo);
    // Idle and screen-saver queries need all three symbols and the extension on the server.
    api.hasXss = api.XssQueryExtension && api.XssAllocInfo && api.XssQueryInfo &&
                 api.XssQueryExtension(api.display, &a, &b);
  }
  if (void *xext = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL)) {
    Bind(xext, "DPMSQueryExtension", api.DpmsQueryExtension);
    Bind(xext, "DPMSCapable", api.DpmsCapable);
    Bind(xext, "DPMSGetTimeouts", api.DpmsGetTimeouts);
    Bind(xext, "DPMSInfo", api.DpmsInfo);
    // DPMS counts only when the extension is present and the server says the display is capable.
    api.hasDpms = api.DpmsQueryExtension && api.DpmsCapable && api.DpmsGetTimeouts && api.DpmsInfo &&
                  api.DpmsQueryExtension(api.display, &a, &b) && api.DpmsCapable(api.display);
  }
  api.ready = true;
  return &api;
}

bool QueryXss(XScreenSaverInfoRecord &out) {
  std::lock_guard<std::mutex> lock(XMutex());
  X11Api *x = X();
  if (!x || !x->hasXss) return false;
  // The record is allocated by the library, copied out, then released with XFree whether or not
  // the query worked.
  XScreenSaverInfoRecord *info = x->XssAllocInfo();
  if (!info) return false;
  bool ok = x->XssQueryInfo(x->display, x->root, info) != 0;
  if (ok) out = *info;
  x->XFree(info);
  return ok;
}

std::string ReadLine(const std::filesystem::path &p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::mutex &NotifyMutex() {
  static std::mutex mutex;
  return mutex;
}
// Registration token to recipient window, read by NotifyMonitorPower.
std::map<uintptr_t, HWND> g_notifications;  // monitor power, to the window
// Tokens are taken from here 8 apart and the counter only grows, so a token is never handed out
// twice.
uintptr_t g_nextNotification = 0x50000;

}  // namespace

bool X11IdleMilliseconds(unsigned long &idle) {
  XScreenSaverInfoRecord info;
  if (!QueryXss(info)) return false;
  idle = info.idle;
  return true;
}

bool X11ScreenSaverOn(bool &on) {
  XScreenSaverInfoRecord info;
  if (!QueryXss(info)) return false;
  // Only state 1 counts as on; off and disabled both give false.
  on = info.state == 1;
  return true;
}

// XScreenSaver names its state on the root: the first item is the atom BLANK
// or LOCK while it shows, 0 otherwise.
bool X11XScreenSaverBlanking(bool &blanking) {
  std::lock_guard<std::mutex> lock(XMutex());
  X11Api *x = X();
  if (!x || !x->screenSaverStatus) return false;
  unsigned long type = 0, count = 0, after = 0;
  int format = 0;
  unsigned char *data = nullptr;
  // 0 is Xlib's AnyPropertyType, accepting the property whatever its type.
  const unsigned long anyType = 0;
  bool found = false;
  // Reads up to three items from offset 0 without deleting the property; a return of 0 is Success,
  // and data can still be null when the property is absent.
  if (x->XGetWindowProperty(x->display, x->root, x->screenSaverStatus, 0, 3, 0, anyType, &type, &format,
                            &count, &after, &data) == 0 &&
      data) {
    // Xlib hands format-32 items back as longs, hence the unsigned long read.
    if (format == 32 && count >= 1) {
      blanking = reinterpret_cast<const unsigned long *>(data)[0] != 0;
      found = true;
    }
    x->XFree(data);
  }
  return found;
}

bool X11ScreenSaverSettings(int &timeoutSeconds) {
  std::lock_guard<std::mutex> lock(XMutex());
  X11Api *x = X();
  if (!x) return false;
  int timeout = 0, interval = 0, blanking = 0, exposures = 0;
  // The return value is ignored; timeout stays 0 if the call leaves it untouched, and the X
  // protocol uses 0 for a disabled screen saver.
  x->XGetScreenSaver(x->display, &timeout, &interval, &blanking, &exposures);
  timeoutSeconds = timeout;
  return true;
}

bool X11DpmsOffTimeout(int &seconds) {
  std::lock_guard<std::mutex> lock(XMutex());
  X11Api *x = X();
  if (!x || !x->hasDpms) return false;
  unsigned short level = 0, standby = 0, suspend = 0, off = 0;
  unsigned char enabled = 0;
  x->DpmsInfo(x->display, &level, &enabled);
  x->DpmsGetTimeouts(x->display, &standby, &suspend, &off);
  // With DPMS enabled and an off timeout of 600, this gives 600; with DPMS disabled, it gives 0
  // whatever the timeouts.
  seconds = enabled ? off : 0;
  return true;
}

bool X11MonitorOn(bool &on) {
  std::lock_guard<std::mutex> lock(XMutex());
  X11Api *x = X();
  if (!x || !x->hasDpms) return false;
  unsigned short level = 0;
  unsigned char enabled = 0;
  x->DpmsInfo(x->display, &level, &enabled);
  // Level 0 is DPMS's on mode; any other level counts as off, but only while DPMS is enabled.
  on = !enabled || level == 0;
  return true;
}

}  // namespace user

using namespace user;

BOOL GetLastInputInfo(PLASTINPUTINFO plii) {
  // The structure size must match exactly, as the Win32 call requires.
  if (!plii || plii->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  unsigned long idle = 0;
  // The last input time is now minus the idle time: tick 100000 and idle 2500 ms give 97500;
  // without XSS, the last input this program recorded is used.
  if (X11IdleMilliseconds(idle))
    plii->dwTime = GetTickCount() - static_cast<DWORD>(idle);
  else
    plii->dwTime = LastUserInputTick();
  return TRUE;
}

BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  namespace fs = std::filesystem;
  bool listed = false, mainsSeen = false, mainsOnline = false, batterySeen = false, charging = false,
       discharging = false;
  int capacity = -1;
  std::error_code ec;
  // A missing folder sets ec and ends the loop at once, leaving listed false.
  for (const auto &entry : fs::directory_iterator("/sys/class/power_supply", ec)) {
    listed = true;
    std::string type = ReadLine(entry.path() / "type");
    if (type == "Mains") {
      mainsSeen = true;
      mainsOnline = mainsOnline || ReadLine(entry.path() / "online") == "1";
    } else if (type == "Battery" && ReadLine(entry.path() / "scope") != "Device") {
      batterySeen = true;
      std::string state = ReadLine(entry.path() / "status");
      charging = charging || state == "Charging";
      discharging = discharging || state == "Discharging";
      std::string cap = ReadLine(entry.path() / "capacity");
      // The highest capacity among system batteries wins; -1 means none reported one.
      if (!cap.empty()) capacity = std::max(capacity, std::atoi(cap.c_str()));
    }
  }
  // A mains supply decides the line status when one exists; otherwise a battery that is not
  // discharging counts as being on mains.
  status->ACLineStatus = mainsSeen     ? (mainsOnline ? AC_LINE_ONLINE : AC_LINE_OFFLINE)
                         : batterySeen ? (discharging ? AC_LINE_OFFLINE : AC_LINE_ONLINE)
                                       : AC_LINE_UNKNOWN;
  status->SystemStatusFlag = 0;
  status->BatteryLifeTime = BATTERY_LIFE_UNKNOWN;
  status->BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
  if (!batterySeen) {
    // A readable folder with no battery means there is no battery, while an unreadable folder
    // means unknown.
    status->BatteryFlag = listed ? BATTERY_FLAG_NO_BATTERY : BATTERY_FLAG_UNKNOWN;
    status->BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
    return TRUE;
  }
  capacity = std::min(capacity, 100);
  BYTE flag = 0;
  // The thresholds follow the Win32 bands: 70 gives high, 40 gives no level flag, 20 gives low and
  // 3 gives critical.
  if (capacity >= 0)
    flag = capacity > 66   ? BATTERY_FLAG_HIGH
           : capacity < 5  ? BATTERY_FLAG_CRITICAL
           : capacity < 33 ? BATTERY_FLAG_LOW
                           : 0;
  if (charging) flag |= BATTERY_FLAG_CHARGING;
  status->BatteryFlag = flag;
  status->BatteryLifePercent = capacity >= 0 ? static_cast<BYTE>(capacity) : BATTERY_PERCENTAGE_UNKNOWN;
  return TRUE;
}

// Reports fixed defaults: no idle action and no sleep state beyond working; the only measured
// value is the DPMS off timeout, used as the video timeout.
BOOLEAN GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY pGlobalPowerPolicy, PPOWER_POLICY pPowerPolicy) {
  if (pGlobalPowerPolicy) {
    *pGlobalPowerPolicy = GLOBAL_POWER_POLICY{};
    pGlobalPowerPolicy->user.Revision = 1;
    pGlobalPowerPolicy->mach.Revision = 1;
  }
  if (pPowerPolicy) {
    int videoOff = 0;
    // The return value is ignored, so videoOff stays 0 when DPMS cannot be read.
    X11DpmsOffTimeout(videoOff);
    *pPowerPolicy = POWER_POLICY{};
    pPowerPolicy->user.Revision = 1;
    pPowerPolicy->mach.Revision = 1;
    pPowerPolicy->user.IdleAc.Action = PowerActionNone;
    pPowerPolicy->user.IdleDc.Action = PowerActionNone;
    pPowerPolicy->user.VideoTimeoutAc = static_cast<ULONG>(videoOff);
    pPowerPolicy->user.VideoTimeoutDc = static_cast<ULONG>(videoOff);
    pPowerPolicy->user.MaxSleepAc = PowerSystemWorking;
    pPowerPolicy->user.MaxSleepDc = PowerSystemWorking;
  }
  return TRUE;
}

// The request is only logged and refused, whatever the arguments.
BOOLEAN SetSuspendState(BOOLEAN bHibernate, BOOLEAN, BOOLEAN) {
  PlatformLogf("SetSuspendState(%s): the machine is not suspended by this program",
               bHibernate ? "hibernate" : "sleep");
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL SetSystemPowerState(BOOL fSuspend, BOOL) {
  PlatformLogf("SetSystemPowerState(%s): the machine is not suspended by this program",
               fSuspend ? "suspend" : "hibernate");
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

// Only the monitor's power is followed, and only where the display's power
// state can be read (X11 DPMS): the message loop then tells each registered
// window when it changes. Elsewhere the registration fails, so that callers
// fall back to polling.
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE hRecipient, LPCGUID PowerSettingGuid, DWORD) {
  if (!hRecipient || !PowerSettingGuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool on = true;
  // Calling X11MonitorOn here checks that DPMS can be read at all, so registration fails where no
  // change could ever be seen.
  if (std::memcmp(PowerSettingGuid, &GUID_MONITOR_POWER_ON, sizeof(GUID)) != 0 || !X11MonitorOn(on)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(NotifyMutex());
  uintptr_t token = g_nextNotification;
  g_nextNotification += 8;
  g_notifications[token] = static_cast<HWND>(hRecipient);
  return reinterpret_cast<HPOWERNOTIFY>(token);
}

BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY Handle) {
  std::lock_guard<std::mutex> lock(NotifyMutex());
  // erase returns the count removed, so an unknown or already removed token fails.
  if (!g_notifications.erase(reinterpret_cast<uintptr_t>(Handle))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

namespace user {

// The window list is copied under the lock and the messages are sent outside it; SendMessageA runs
// the handler at once, and a handler that unregisters would otherwise lock NotifyMutex a second
// time.
void NotifyMonitorPower(bool on) {
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> lock(NotifyMutex());
    for (const auto &entry : g_notifications) windows.push_back(entry.second);
  }
  // POWERBROADCAST_SETTING declares a one-byte Data array, so the extra bytes give room for the
  // whole DWORD value.
  struct {
    POWERBROADCAST_SETTING setting;
    BYTE rest[sizeof(DWORD)];
  } report;
  std::memset(&report, 0, sizeof(report));
  report.setting.PowerSetting = GUID_MONITOR_POWER_ON;
  report.setting.DataLength = sizeof(DWORD);
  DWORD value = on ? 1 : 0;
  std::memcpy(report.setting.Data, &value, sizeof(value));
  // Windows destroyed without unregistering are skipped.
  for (HWND window : windows)
    if (IsWindow(window))
      SendMessageA(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&report));
}

}  // namespace user

BOOL GetDevicePowerState(HANDLE hDevice, BOOL *pfOn) {
  if (!pfOn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The device handle is only checked for validity; the answer is always the monitor's power
  // state.
  if (!hDevice || hDevice == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool on = true;
  // The return value is ignored, so the device counts as on when DPMS cannot be read.
  X11MonitorOn(on);
  *pfOn = on ? TRUE : FALSE;
  return TRUE;
}
