// Message boxes, system parameters and stock objects.
#include "user_internal.h"

#include <platform/diagnostics.h>
#include <platform/text.h>
#include <platform/window.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Guards the two process-wide parameters below, the screen saver running flag and the remembered
// wallpaper; being a function-local static, it is constructed on first use.
std::mutex &ParamMutex() {
  static std::mutex mutex;
  return mutex;
}
bool g_screenSaverRunning = false;
std::string g_deskWallpaper;

// Turns newlines and carriage returns into spaces so each box logs as a single stderr line, e.g.
// "a\nb" becomes "a b"; a null text becomes empty.
std::string OneLine(const char *text) {
  std::string s = text ? text : "";
  for (char &c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// The answer of a box nobody can see: the choice that changes nothing.
int UnattendedAnswer(UINT type) {
  // The low four bits of the type pick the button set: MB_YESNO answers IDNO, MB_ABORTRETRYIGNORE
  // answers IDABORT, and any set not listed, MB_OK included, answers IDOK.
  switch (type & 0x0F) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
      return IDCANCEL;
    case MB_YESNO:
      return IDNO;
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    default:
      return IDOK;
  }
}

// Builds SDL buttons from the button-set bits, makes the MB_DEFBUTTON choice the Return-key
// default and the unattended answer the Escape-key default, and shows a modal SDL box.
int ShowSdlBox(const char *text, const char *caption, UINT type) {
  struct Button {
    int id;
    const char *label;
  };
  std::vector<Button> buttons;
  switch (type & 0x0F) {
    case MB_OKCANCEL:
      buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
      break;
    case MB_ABORTRETRYIGNORE:
      buttons = {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
      break;
    case MB_YESNOCANCEL:
      buttons = {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
      break;
    case MB_YESNO:
      buttons = {{IDYES, "Yes"}, {IDNO, "No"}};
      break;
    case MB_RETRYCANCEL:
      buttons = {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
      break;
    default:
      buttons = {{IDOK, "OK"}};
      break;
  }
  // MB_DEFBUTTON3 is tested before MB_DEFBUTTON2; a default past the last button falls back to the
  // first, e.g. MB_OK with MB_DEFBUTTON2 gives index 1, reset to 0.
  size_t def = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
  if (def >= buttons.size()) def = 0;
  std::vector<SDL_MessageBoxButtonData> data;
  for (size_t i = 0; i < buttons.size(); ++i) {
    Uint32 flags = 0;
    if (i == def) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (buttons[i].id == UnattendedAnswer(type)) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    data.push_back(SDL_MessageBoxButtonData{flags, buttons[i].id, buttons[i].label});
  }
  Uint32 kind = SDL_MESSAGEBOX_INFORMATION;
  // Only the error and warning icon bits change the kind; any other icon bits, or none, give an
  // information box.
  switch (type & 0xF0) {
    case MB_ICONERROR:
      kind = SDL_MESSAGEBOX_ERROR;
      break;
    case MB_ICONWARNING:
      kind = SDL_MESSAGEBOX_WARNING;
      break;
  }
  SDL_MessageBoxData box = {};
  box.flags = kind;
  box.title = caption ? caption : "Error";
  box.message = text ? text : "";
  box.numbuttons = static_cast<int>(data.size());
  box.buttons = data.data();
  int chosen = 0;
  // An SDL failure, or a chosen id of zero or below, gives the same answer as a box nobody saw.
  if (SDL_ShowMessageBox(&box, &chosen) != 0 || chosen <= 0) return UnattendedAnswer(type);
  return chosen;
}

// Writes a Win32 BOOL into the caller's buffer; a null buffer fails with ERROR_INVALID_PARAMETER,
// and that failure becomes SystemParametersInfoA's result.
bool SetBool(PVOID out, bool value) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *static_cast<BOOL *>(out) = value ? TRUE : FALSE;
  return true;
}

// Same as SetBool for an int result.
bool SetInt(PVOID out, int value) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *static_cast<int *>(out) = value;
  return true;
}

struct StockObject {
  int index;
};
// The addresses of these entries are the handles GetStockObject returns, so each supported index
// has one distinct pointer that stays the same for the whole process.
const StockObject kStock[] = {{WHITE_BRUSH},  {LTGRAY_BRUSH}, {GRAY_BRUSH},
                              {DKGRAY_BRUSH}, {BLACK_BRUSH},  {NULL_BRUSH}};

}  // namespace

// Every box is logged to stderr first; it is shown only with a display and with
// FROSTMERE_NO_MESSAGEBOX unset or empty, otherwise the unattended answer returns at once. The
// owner window is ignored.
int MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  // The texts are in the program's display code page; SDL and the terminal read UTF-8.
  const std::string text = PlatformDisplayTextToUtf8(lpText);
  const std::string caption = PlatformDisplayTextToUtf8(lpCaption ? lpCaption : "Error");
  std::fprintf(stderr, "MessageBox [%s]: %s\n", OneLine(caption.c_str()).c_str(),
               OneLine(text.c_str()).c_str());
  std::fflush(stderr);
  const char *quiet = std::getenv("FROSTMERE_NO_MESSAGEBOX");
  if ((quiet && *quiet) || !PlatformHasDisplay()) return UnattendedAnswer(uType);
  return ShowSdlBox(text.c_str(), caption.c_str(), uType);
}

// Answers a fixed set of actions from X11 and session queries and from process-local state. Any
// other action is logged once per action code and fails with ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT) {
  switch (uiAction) {
    // Without a display there is no screen saver setting to read.
    case SPI_GETSCREENSAVEACTIVE: {
      int timeout = 0;
      if (!user::X11ScreenSaverSettings(timeout)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
      }
      // The saver counts as active when its timeout is positive, e.g. 600 gives TRUE and 0 gives
      // FALSE.
      return SetBool(pvParam, timeout > 0);
    }
    case SPI_GETSCREENSAVETIMEOUT: {
      int timeout = 0;
      if (!user::X11ScreenSaverSettings(timeout)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
      }
      return SetInt(pvParam, timeout);
    }
    case SPI_GETPOWEROFFACTIVE:
    case SPI_GETLOWPOWERACTIVE: {
      int seconds = 0;
      // Power-off and low-power both report the one DPMS off timeout; a failed query counts as
      // inactive.
      return SetBool(pvParam, user::X11DpmsOffTimeout(seconds) && seconds > 0);
    }
    case SPI_GETPOWEROFFTIMEOUT:
    case SPI_GETLOWPOWERTIMEOUT: {
      int seconds = 0;
      // The query's result is ignored: on failure `seconds` stays 0, so the buffer receives 0 and
      // the call succeeds.
      user::X11DpmsOffTimeout(seconds);
      return SetInt(pvParam, seconds);
    }
    // Stores the flag from uiParam and, when pvParam is given, returns the previous flag in it.
    // Only this process sees the flag.
    case SPI_SETSCREENSAVERRUNNING: {
      std::lock_guard<std::mutex> lock(ParamMutex());
      if (pvParam) *static_cast<BOOL *>(pvParam) = g_screenSaverRunning ? TRUE : FALSE;
      g_screenSaverRunning = uiParam != 0;
      return TRUE;
    }
    case SPI_GETSCREENSAVERRUNNING: {
      // The process's own flag is read under ParamMutex, which is released before the X11 and bus
      // queries below.
      bool running;
      {
        std::lock_guard<std::mutex> lock(ParamMutex());
        running = g_screenSaverRunning;
      }
      // Any screen saver counts: the server's own, XScreenSaver, and the
      // session's on the bus.
      bool blanked = false;
      // Each later source is asked only while nothing so far reports running; a failed query
      // leaves `running` as it was.
      if (!running && user::X11ScreenSaverOn(blanked)) running = blanked;
      if (!running && user::X11XScreenSaverBlanking(blanked)) running = blanked;
      if (!running && user::SessionScreenSaverActive(blanked)) running = blanked;
      return SetBool(pvParam, running);
    }
    case SPI_GETDESKWALLPAPER: {
      if (!pvParam || uiParam == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      std::lock_guard<std::mutex> lock(ParamMutex());
      // snprintf truncates to uiParam bytes including the terminator, e.g. uiParam 4 with "abcdef"
      // remembered gives "abc"; before any SPI_SETDESKWALLPAPER the buffer gets an empty string.
      std::snprintf(static_cast<char *>(pvParam), uiParam, "%s", g_deskWallpaper.c_str());
      return TRUE;
    }
    case SPI_SETDESKWALLPAPER: {
      // Remembered for this process only; the Linux desktop is not changed.
      std::lock_guard<std::mutex> lock(ParamMutex());
      g_deskWallpaper = pvParam ? static_cast<const char *>(pvParam) : "";
      return TRUE;
    }
    case SPI_GETWORKAREA: {
      if (!pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      *static_cast<RECT *>(pvParam) = user::QueryMonitors().front().work;
      return TRUE;
    }
  }
  // `reported` holds the action codes already logged, so each unsupported code is logged once;
  // logMutex serialises threads that reach this point together.
  static std::mutex logMutex;
  static std::vector<UINT> reported;
  {
    std::lock_guard<std::mutex> lock(logMutex);
    if (std::find(reported.begin(), reported.end(), uiAction) == reported.end()) {
      reported.push_back(uiAction);
      PlatformLogf("SystemParametersInfoA: action 0x%X is not supported", uiAction);
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Returns a pointer into kStock for a supported brush index and null for any other index.
// CreateDisplayWindow compares a class brush against GetStockObject(BLACK_BRUSH), which works
// because the pointer never changes.
HGDIOBJ GetStockObject(int i) {
  for (const StockObject &s : kStock)
    if (s.index == i) return const_cast<StockObject *>(&s);
  return nullptr;
}
