// The display: SDL start-up, SDL windows, and SDL events turned into window
// messages (keys with their virtual-key codes, mouse, activation, geometry).
#include "user_internal.h"

#include <platform/diagnostics.h>
#include <platform/window.h>

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

// X11 helpers outside the user namespace: one paints an SDL window's background black, the others
// create an X window on a given X screen beside an existing SDL window and destroy it again.
bool X11PaintBackgroundBlack(SDL_Window *sdl);
unsigned long X11CreateScreenWindow(SDL_Window *sibling, int screen, int x, int y, int width, int height);
void X11DestroyScreenWindow(SDL_Window *sdl);

namespace user {

namespace {

// DecideDisplay runs once, on the first call of PlatformHasDisplay or PlatformDisplayProblem; the
// values below are read only after that call.
std::once_flag g_displayOnce;
bool g_hasDisplay = false;
std::string g_displayProblem;  // why a named display cannot be used
// The thread that ran DecideDisplay with success; it alone drains SDL's event queue. Stays 0
// without a display.
std::atomic<DWORD> g_displayThread{0};
// Motion events overwrite it with the full button state; button events set or clear a single bit.
Uint32 g_buttons = 0;  // SDL button mask as the events report it
// Focus that left one of our windows: activation leaves the program only when
// no other of our windows takes the focus within a short while, since the two
// reports of a focus move between our windows may come in separate batches.
bool g_focusLeft = false;
DWORD g_focusLeftTick = 0;
// Example: focus leaves the active window at tick 1000; a FOCUS_GAINED seen before tick 1150
// cancels it, otherwise the first pump at or after 1150 checks where the keyboard focus went.
constexpr DWORD kFocusSettleMs = 150;
// The system's screen saver and display power, polled about once a second.
DWORD g_lastPowerPoll = 0;
// -1 means not yet read, so the first poll only records the state and posts nothing.
int g_saverOn = -1;
int g_monitorOn = -1;

// True for a variable that is set and not empty.
bool EnvSet(const char *name) {
  const char *v = std::getenv(name);
  return v && *v;
}

// "the display DISPLAY=\":97\"", or both displays when both are named.
std::string NamedDisplays() {
  // Joins the set variables into a phrase for error messages, e.g. with both set: "the displays
  // DISPLAY=":1" and WAYLAND_DISPLAY="wayland-0"".
  std::string names;
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!EnvSet(name)) continue;
    names += names.empty() ? "the display " : " and ";
    names += std::string(name) + "=\"" + std::getenv(name) + "\"";
  }
  // The plural "s" is inserted right after "the display" only when two names were joined.
  if (names.find(" and ") != std::string::npos) names.insert(std::strlen("the display"), "s");
  return names;
}

// No display when FROSTMERE_HEADLESS is set to anything but "0", or when neither DISPLAY nor
// WAYLAND_DISPLAY is set; in both cases g_displayProblem stays empty. Otherwise SDL video starts
// and is kept only on the x11 or wayland driver.
void DecideDisplay() {
  const char *headless = std::getenv("FROSTMERE_HEADLESS");
  if (headless && *headless && std::strcmp(headless, "0") != 0) return;
  if (!EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY")) return;
  // Signals keep their default meaning, and the system's own screen saver
  // keeps running, as it would beside any other program.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // A click that focuses a window also reaches it as a button event.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    g_displayProblem =
        NamedDisplays() + " cannot be used: SDL video could not start (" + SDL_GetError() + ")";
    return;
  }
  // Where no named display answers, SDL goes on with a driver that shows
  // nothing (offscreen).
  const char *driver = SDL_GetCurrentVideoDriver();
  // A null driver name or any other driver is a failure; video is shut down again so no window is
  // ever made on it.
  if (!driver || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0)) {
    g_displayProblem = NamedDisplays() + " cannot be opened (no display server answers there)";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return;
  }
  // Keyboard input then arrives only as key events, without SDL text input events.
  SDL_StopTextInput();
  g_displayThread = GetCurrentThreadId();
  g_hasDisplay = true;
}

// `vk` is what the message carries (VK_SHIFT for either Shift), `stateVk` the key-state entry that
// changes (VK_LSHIFT or VK_RSHIFT), and `extended` sets bit 24 of lParam.
struct KeyInfo {
  int vk = 0;       // wParam of the key message
  int stateVk = 0;  // the key whose state changes (left/right modifiers told apart)
  bool extended = false;
};

// Ranges are tried first, then a table on the scancode. A key found nowhere keeps vk 0, and OnKey
// drops it.
KeyInfo MapKey(const SDL_Keysym &k) {
  KeyInfo r;
  SDL_Scancode sc = k.scancode;
  bool numLock = (k.mod & KMOD_NUM) != 0;
  // `stateVk` defaults to `vk`: set(VK_RETURN) gives both VK_RETURN, while set(VK_SHIFT, false,
  // VK_LSHIFT) keeps them apart.
  auto set = [&](int vk, bool ext = false, int stateVk = 0) {
    r.vk = vk;
    r.extended = ext;
    r.stateVk = stateVk ? stateVk : vk;
  };
  // Letters follow the keysym, so the message carries the letter the layout types, whatever key
  // produced it; scancode letters below cover keys whose keysym is not a letter.
  if (k.sym >= 'a' && k.sym <= 'z') {
    set(static_cast<int>(k.sym - 'a' + 'A'));
    return r;
  }
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
    set('A' + (sc - SDL_SCANCODE_A));
    return r;
  }
  // SDL's scancode for 0 follows 9, so '0' is mapped in the switch below.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) {
    set('1' + (sc - SDL_SCANCODE_1));
    return r;
  }
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) {
    set(VK_F1 + (sc - SDL_SCANCODE_F1));
    return r;
  }
  // In SDL, F13 does not follow F12, hence a separate range.
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) {
    set(VK_F13 + (sc - SDL_SCANCODE_F13));
    return r;
  }
  switch (sc) {
    case SDL_SCANCODE_0:
      set('0');
      break;
    case SDL_SCANCODE_RETURN:
      set(VK_RETURN);
      break;
    case SDL_SCANCODE_ESCAPE:
      set(VK_ESCAPE);
      break;
    case SDL_SCANCODE_BACKSPACE:
      set(VK_BACK);
      break;
    case SDL_SCANCODE_TAB:
      set(VK_TAB);
      break;
    case SDL_SCANCODE_SPACE:
      set(VK_SPACE);
      break;
    case SDL_SCANCODE_MINUS:
      set(VK_OEM_MINUS);
      break;
    case SDL_SCANCODE_EQUALS:
      set(VK_OEM_PLUS);
      break;
    case SDL_SCANCODE_LEFTBRACKET:
      set(VK_OEM_4);
      break;
    case SDL_SCANCODE_RIGHTBRACKET:
      set(VK_OEM_6);
      break;
    case SDL_SCANCODE_BACKSLASH:
      set(VK_OEM_5);
      break;
    // The non-US hash key shares VK_OEM_7 with the apostrophe key.
    case SDL_SCANCODE_NONUSHASH:
      set(VK_OEM_7);
      break;
    case SDL_SCANCODE_SEMICOLON:
      set(VK_OEM_1);
      break;
    case SDL_SCANCODE_APOSTROPHE:
      set(VK_OEM_7);
      break;
    case SDL_SCANCODE_GRAVE:
      set(VK_OEM_3);
      break;
    case SDL_SCANCODE_COMMA:
      set(VK_OEM_COMMA);
      break;
    case SDL_SCANCODE_PERIOD:
      set(VK_OEM_PERIOD);
      break;
    case SDL_SCANCODE_SLASH:
      set(VK_OEM_2);
      break;
    case SDL_SCANCODE_NONUSBACKSLASH:
      set(VK_OEM_102);
      break;
    case SDL_SCANCODE_CAPSLOCK:
      set(VK_CAPITAL);
      break;
    case SDL_SCANCODE_PRINTSCREEN:
      set(VK_SNAPSHOT, true);
      break;
    case SDL_SCANCODE_SCROLLLOCK:
      set(VK_SCROLL);
      break;
    case SDL_SCANCODE_PAUSE:
      set(VK_PAUSE);
      break;
    case SDL_SCANCODE_INSERT:
      set(VK_INSERT, true);
      break;
    case SDL_SCANCODE_HOME:
      set(VK_HOME, true);
      break;
    case SDL_SCANCODE_PAGEUP:
      set(VK_PRIOR, true);
      break;
    case SDL_SCANCODE_DELETE:
      set(VK_DELETE, true);
      break;
    case SDL_SCANCODE_END:
      set(VK_END, true);
      break;
    case SDL_SCANCODE_PAGEDOWN:
      set(VK_NEXT, true);
      break;
    case SDL_SCANCODE_RIGHT:
      set(VK_RIGHT, true);
      break;
    case SDL_SCANCODE_LEFT:
      set(VK_LEFT, true);
      break;
    case SDL_SCANCODE_DOWN:
      set(VK_DOWN, true);
      break;
    case SDL_SCANCODE_UP:
      set(VK_UP, true);
      break;
    case SDL_SCANCODE_NUMLOCKCLEAR:
      set(VK_NUMLOCK, true);
      break;
    case SDL_SCANCODE_KP_DIVIDE:
      set(VK_DIVIDE, true);
      break;
    case SDL_SCANCODE_KP_MULTIPLY:
      set(VK_MULTIPLY);
      break;
    case SDL_SCANCODE_KP_MINUS:
      set(VK_SUBTRACT);
      break;
    case SDL_SCANCODE_KP_PLUS:
      set(VK_ADD);
      break;
    case SDL_SCANCODE_KP_ENTER:
      set(VK_RETURN, true);
      break;
    // Keypad keys follow the event's Num Lock flag: KP_1 gives VK_NUMPAD1 with Num Lock on and
    // VK_END off, the latter not extended, unlike the separate End key.
    case SDL_SCANCODE_KP_1:
      set(numLock ? VK_NUMPAD1 : VK_END);
      break;
    case SDL_SCANCODE_KP_2:
      set(numLock ? VK_NUMPAD2 : VK_DOWN);
      break;
    case SDL_SCANCODE_KP_3:
      set(numLock ? VK_NUMPAD3 : VK_NEXT);
      break;
    case SDL_SCANCODE_KP_4:
      set(numLock ? VK_NUMPAD4 : VK_LEFT);
      break;
    case SDL_SCANCODE_KP_5:
      set(numLock ? VK_NUMPAD5 : VK_CLEAR);
      break;
    case SDL_SCANCODE_KP_6:
      set(numLock ? VK_NUMPAD6 : VK_RIGHT);
      break;
    case SDL_SCANCODE_KP_7:
      set(numLock ? VK_NUMPAD7 : VK_HOME);
      break;
    case SDL_SCANCODE_KP_8:
      set(numLock ? VK_NUMPAD8 : VK_UP);
      break;
    case SDL_SCANCODE_KP_9:
      set(numLock ? VK_NUMPAD9 : VK_PRIOR);
      break;
    case SDL_SCANCODE_KP_0:
      set(numLock ? VK_NUMPAD0 : VK_INSERT);
      break;
    case SDL_SCANCODE_KP_PERIOD:
      set(numLock ? VK_DECIMAL : VK_DELETE);
      break;
    case SDL_SCANCODE_APPLICATION:
      set(VK_APPS, true);
      break;
    // Right Ctrl and right Alt are extended and left ones are not; the two Shifts are both plain
    // and differ only in stateVk.
    case SDL_SCANCODE_LCTRL:
      set(VK_CONTROL, false, VK_LCONTROL);
      break;
    case SDL_SCANCODE_RCTRL:
      set(VK_CONTROL, true, VK_RCONTROL);
      break;
    case SDL_SCANCODE_LSHIFT:
      set(VK_SHIFT, false, VK_LSHIFT);
      break;
    case SDL_SCANCODE_RSHIFT:
      set(VK_SHIFT, false, VK_RSHIFT);
      break;
    case SDL_SCANCODE_LALT:
      set(VK_MENU, false, VK_LMENU);
      break;
    case SDL_SCANCODE_RALT:
      set(VK_MENU, true, VK_RMENU);
      break;
    case SDL_SCANCODE_LGUI:
      set(VK_LWIN, true);
      break;
    case SDL_SCANCODE_RGUI:
      set(VK_RWIN, true);
      break;
    case SDL_SCANCODE_MUTE:
    case SDL_SCANCODE_AUDIOMUTE:
      set(VK_VOLUME_MUTE, true);
      break;
    case SDL_SCANCODE_VOLUMEUP:
      set(VK_VOLUME_UP, true);
      break;
    case SDL_SCANCODE_VOLUMEDOWN:
      set(VK_VOLUME_DOWN, true);
      break;
    case SDL_SCANCODE_AUDIONEXT:
      set(VK_MEDIA_NEXT_TRACK, true);
      break;
    case SDL_SCANCODE_AUDIOPREV:
      set(VK_MEDIA_PREV_TRACK, true);
      break;
    case SDL_SCANCODE_AUDIOSTOP:
      set(VK_MEDIA_STOP, true);
      break;
    case SDL_SCANCODE_AUDIOPLAY:
      set(VK_MEDIA_PLAY_PAUSE, true);
      break;
    case SDL_SCANCODE_SLEEP:
      set(VK_SLEEP, true);
      break;
    case SDL_SCANCODE_HELP:
      set(VK_HELP);
      break;
    case SDL_SCANCODE_SELECT:
      set(VK_SELECT);
      break;
    case SDL_SCANCODE_EXECUTE:
      set(VK_EXECUTE);
      break;
    case SDL_SCANCODE_CLEAR:
      set(VK_CLEAR);
      break;
    default:
      break;
  }
  return r;
}

// The window table is locked only for the lookup. An unknown SDL id gives null for mouse input,
// while keyboard input falls back to the active window.
HWND TargetOf(Uint32 windowId, bool keyboard) {
  HWND h;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    h = WindowFromSDLIdLocked(windowId);
  }
  if (h) return h;
  // Keyboard input without a focused SDL window goes to the active window.
  return keyboard ? GetActiveWindow() : nullptr;
}

// MK_ flags from g_buttons and SDL's current modifier state; Alt has no MK_ flag and is not
// reported.
WPARAM MouseKeyFlags() {
  WPARAM mk = 0;
  if (g_buttons & SDL_BUTTON_LMASK) mk |= MK_LBUTTON;
  if (g_buttons & SDL_BUTTON_RMASK) mk |= MK_RBUTTON;
  if (g_buttons & SDL_BUTTON_MMASK) mk |= MK_MBUTTON;
  if (g_buttons & SDL_BUTTON_X1MASK) mk |= MK_XBUTTON1;
  if (g_buttons & SDL_BUTTON_X2MASK) mk |= MK_XBUTTON2;
  SDL_Keymod mod = SDL_GetModState();
  if (mod & KMOD_SHIFT) mk |= MK_SHIFT;
  if (mod & KMOD_CTRL) mk |= MK_CONTROL;
  return mk;
}

// Each coordinate is cut to a signed 16 bits, so a point left of the client area keeps its sign,
// e.g. x = -5 packs as 0xFFFB.
LPARAM ClientPoint(int x, int y) { return MAKELPARAM(static_cast<SHORT>(x), static_cast<SHORT>(y)); }

POINT ScreenPointOf(HWND hwnd, int x, int y) {
  POINT p = {x, y};
  ClientToScreen(hwnd, &p);
  return p;
}

// The key state is updated, as not yet retrieved, before the target is looked up, so even a key no
// window receives changes it.
void OnKey(const SDL_KeyboardEvent &e) {
  NoteUserInput();
  KeyInfo k = MapKey(e.keysym);
  if (!k.vk) return;
  bool down = e.type == SDL_KEYDOWN;
  InputState input;
  input.vk = k.stateVk;
  input.down = down;
  // Only Caps Lock and Num Lock take their toggle from the event's modifiers; every other key,
  // Scroll Lock included, keeps lockState -1.
  if (k.vk == VK_CAPITAL) input.lockState = (e.keysym.mod & KMOD_CAPS) ? 1 : 0;
  if (k.vk == VK_NUMLOCK) input.lockState = (e.keysym.mod & KMOD_NUM) ? 1 : 0;
  ApplyKeyState(input, false);
  HWND target = TargetOf(e.windowID, true);
  if (!target) return;
  // Pressing an Alt key counts as Alt held even when the event's modifiers do not include it yet.
  bool alt = (e.keysym.mod & KMOD_ALT) != 0 || (down && k.vk == VK_MENU);
  bool ctrl = (e.keysym.mod & KMOD_CTRL) != 0;
  // Alt without Ctrl, or F10 without Ctrl, makes a WM_SYS message: Alt+F4 is WM_SYSKEYDOWN,
  // Ctrl+Alt+Delete is WM_KEYDOWN.
  bool sys = (alt && !ctrl) || (k.vk == VK_F10 && !ctrl);
  UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  // Repeat count 1, bit 24 extended, bit 29 Alt, bit 30 previous state (down for repeats and
  // releases), bit 31 release; releasing right Ctrl gives 0xC1000001.
  DWORD lp = 1;
  if (k.extended) lp |= 1u << 24;
  if (alt) lp |= 1u << 29;
  if (!down || e.repeat) lp |= 1u << 30;
  if (!down) lp |= 1u << 31;
  PostInputMessage(target, message, static_cast<WPARAM>(k.vk), static_cast<LPARAM>(lp), input);
}

// The program's own cursor warp (SetCursorPos) moves the cursor without the
// user: the motion it causes is neither input nor DirectInput movement.
bool g_bWarpPending = false;
// The screen point of the pending warp and the SDL tick at which DisplayWarpMouse made it.
POINT g_WarpTarget = {0, 0};
Uint32 g_uWarpTicks = 0;

// A motion that lands on the warp target within 500 ms of the warp is taken as the warp itself: it
// is neither user input nor relative movement, but it still updates the cursor position and
// reaches the window as WM_MOUSEMOVE.
void OnMotion(const SDL_MouseMotionEvent &e) {
  g_buttons = e.state;
  HWND target = TargetOf(e.windowID, false);
  const POINT screen = target ? ScreenPointOf(target, e.x, e.y) : POINT{0, 0};
  // A warp older than 500 ms is dropped, so a later user move to the same point counts as input;
  // e.g. a warp at tick 1000 and a motion at 1600 clears it.
  if (g_bWarpPending && SDL_GetTicks() - g_uWarpTicks > 500) g_bWarpPending = false;
  const bool warp = g_bWarpPending && target && screen.x == g_WarpTarget.x && screen.y == g_WarpTarget.y;
  if (warp) {
    g_bWarpPending = false;
  } else {
    NoteUserInput();
    AddMouseMotion(e.xrel, e.yrel);
  }
  // Motion outside our windows still counts as input and relative movement but posts nothing and
  // keeps the last cursor position.
  if (!target) return;
  NoteCursorPos(screen);
  PostInputMessage(target, WM_MOUSEMOVE, MouseKeyFlags(), ClientPoint(e.x, e.y), InputState{});
}

// g_buttons is updated before the message is built, so MouseKeyFlags includes a button just
// pressed and excludes one just released. Buttons past X2 return after that with no key state or
// message.
void OnButton(const SDL_MouseButtonEvent &e) {
  NoteUserInput();
  bool down = e.type == SDL_MOUSEBUTTONDOWN;
  Uint32 mask = SDL_BUTTON(e.button);
  g_buttons = down ? (g_buttons | mask) : (g_buttons & ~mask);
  UINT message = 0;
  int vk = 0;
  WORD xbutton = 0;
  switch (e.button) {
    case SDL_BUTTON_LEFT:
      message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      vk = VK_LBUTTON;
      break;
    case SDL_BUTTON_RIGHT:
      message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      vk = VK_RBUTTON;
      break;
    case SDL_BUTTON_MIDDLE:
      message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
      vk = VK_MBUTTON;
      break;
    case SDL_BUTTON_X1:
      message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
      vk = VK_XBUTTON1;
      xbutton = XBUTTON1;
      break;
    case SDL_BUTTON_X2:
      message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
      vk = VK_XBUTTON2;
      xbutton = XBUTTON2;
      break;
    default:
      return;
  }
  InputState input;
  input.vk = vk;
  input.down = down;
  ApplyKeyState(input, false);
  HWND target = TargetOf(e.windowID, false);
  if (!target) return;
  NoteCursorPos(ScreenPointOf(target, e.x, e.y));
  WPARAM wp = MouseKeyFlags();
  // X-button messages carry the MK_ flags in the low word and the button in the high word of
  // wParam.
  if (xbutton) wp = MAKEWPARAM(wp, xbutton);
  PostInputMessage(target, message, wp, ClientPoint(e.x, e.y), input);
}

void OnWheel(const SDL_MouseWheelEvent &e) {
  NoteUserInput();
  // A flipped wheel is negated so positive notches mean away from the user; each notch is
  // WHEEL_DELTA, e.g. y = -2 gives a delta of -240.
  int notches = e.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.y : e.y;
  if (!notches) return;
  AddMouseWheel(notches * WHEEL_DELTA);
  HWND target = TargetOf(e.windowID, true);
  if (!target) return;
  // lParam is the last noted screen cursor position, not the event's; the target falls back to the
  // active window as for keys.
  POINT p = LastCursorPos();
  PostInputMessage(target, WM_MOUSEWHEEL,
                   MAKEWPARAM(MouseKeyFlags(), static_cast<SHORT>(notches * WHEEL_DELTA)),
                   MAKELPARAM(static_cast<SHORT>(p.x), static_cast<SHORT>(p.y)), InputState{});
}

// The system starting its screen saver or powering the display down is told
// to the active window as the system commands that announce them.
void PollSystemPower() {
  // Runs at most once per 1000 ms of GetTickCount; a tick of 0 is stored as 1 because 0 means
  // never polled.
  DWORD now = GetTickCount();
  if (g_lastPowerPoll && now - g_lastPowerPoll < 1000) return;
  g_lastPowerPoll = now ? now : 1;
  bool saver = false, monitor = true;
  if (X11ScreenSaverOn(saver)) {
    // SC_SCREENSAVE is posted only on a change from a known off to on.
    if (g_saverOn == 0 && saver) {
      if (HWND active = GetActiveWindow()) PostMessageA(active, WM_SYSCOMMAND, SC_SCREENSAVE, 0);
    }
    g_saverOn = saver;
  }
  if (X11MonitorOn(monitor)) {
    // Posted only when the monitor was known on and is now off; lParam 2 is the WM_SYSCOMMAND
    // value for the display being shut off.
    if (g_monitorOn == 1 && !monitor) {
      if (HWND active = GetActiveWindow()) PostMessageA(active, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    }
    // Registered windows hear both directions, but only after a first reading exists.
    if (g_monitorOn >= 0 && g_monitorOn != static_cast<int>(monitor)) NotifyMonitorPower(monitor);
    g_monitorOn = monitor;
  }
}

}  // namespace

// False until a display was chosen, since g_displayThread stays 0.
bool IsDisplayThread() {
  return g_displayThread.load() != 0 && g_displayThread.load() == GetCurrentThreadId();
}

// The first monitor's corner in display coordinates: with local (1920, 0), display x 1920 is
// screen x 0. Without a display the origin is (0, 0).
POINT DisplayOrigin() {
  if (!PlatformHasDisplay()) return POINT{0, 0};
  return QueryMonitors().front().local;
}

namespace {

// Windows on another X screen than the primary's: screen coordinates minus
// this give the window's position in SDL's coordinates of its screen.
std::mutex g_screenOffsetMutex;
// Windows on another X screen keep their own offset here; every other window uses the negated
// display origin. g_ownForeignWindows marks SDL windows made over X windows of our own.
std::map<SDL_Window *, POINT> g_screenOffsets;
// SDL windows over X windows of our own, destroyed with them.
std::set<SDL_Window *> g_ownForeignWindows;

// The offset is subtracted from screen coordinates to get SDL's: a window not in the map with
// origin (100, 0) has offset (-100, 0), so screen x 0 becomes SDL x 100.
POINT ScreenOffsetOf(SDL_Window *sdl) {
  {
    std::lock_guard<std::mutex> lock(g_screenOffsetMutex);
    auto it = g_screenOffsets.find(sdl);
    if (it != g_screenOffsets.end()) return it->second;
  }
  POINT origin = DisplayOrigin();
  return POINT{-origin.x, -origin.y};
}

}  // namespace

// A top-level window first takes a waiting host window. Otherwise the monitor holding the rect's
// centre decides the X screen. Windows are created hidden, with SDL flags taken from the styles; a
// failed creation is logged and returns null.
SDL_Window *CreateDisplayWindow(const Window &w, const RECT &screenRect) {
  if (!(w.style & WS_CHILD))
    if (SDL_Window *host = TakeHostWindow()) return host;
  // A window on a monitor of another X screen is created on that screen.
  const POINT centre = {(screenRect.left + screenRect.right) / 2, (screenRect.top + screenRect.bottom) / 2};
  std::vector<MonitorDesc> monitors = QueryMonitors();
  const MonitorDesc *on = nullptr;
  // The last monitor holding the centre wins; a centre on no monitor leaves `on` null and uses the
  // primary's offset.
  for (const MonitorDesc &m : monitors)
    if (PtInRect(&m.rect, centre)) on = &m;
  bool otherScreen = on && on->xScreen != monitors.front().xScreen && on->sdlDisplay >= 0;
  // For another screen, e.g. a monitor rect left 1920 and local x 0, the offset x is 1920, so
  // screen x 2000 becomes x 80 on that screen.
  POINT offset = otherScreen ? POINT{on->rect.left - on->local.x, on->rect.top - on->local.y}
                             : POINT{-monitors.front().local.x, -monitors.front().local.y};
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (!(w.style & WS_CAPTION)) flags |= SDL_WINDOW_BORDERLESS;
  if (w.style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
  if (w.exStyle & WS_EX_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (w.exStyle & WS_EX_TOOLWINDOW) flags |= SDL_WINDOW_SKIP_TASKBAR;
  // Width and height are at least 1, so an empty or inverted rect still makes a 1x1 window.
  int cx = std::max<int>(1, screenRect.right - screenRect.left);
  int cy = std::max<int>(1, screenRect.bottom - screenRect.top);
  int x = screenRect.left - offset.x, y = screenRect.top - offset.y;
  if (otherScreen) {
    // SDL puts every window on the screen of its first display: a window on
    // another screen is one of ours that SDL takes over. The first window
    // (the one a device draws into) stays SDL's own.
    SDL_Window *sibling = nullptr;
    // TopLevelWindowsLocked needs StateMutex held, so this path relies on the caller holding it;
    // the last top-level window with an SDL window becomes the sibling.
    for (const auto &other : TopLevelWindowsLocked())
      if (other->sdl) sibling = other->sdl;
    unsigned long xid = sibling ? X11CreateScreenWindow(sibling, on->xScreen, x, y, cx, cy) : 0;
    SDL_Window *sdl = xid ? SDL_CreateWindowFrom(reinterpret_cast<const void *>(static_cast<uintptr_t>(xid)))
                          : nullptr;
    if (sdl) {
      std::lock_guard<std::mutex> lock(g_screenOffsetMutex);
      g_screenOffsets[sdl] = offset;
      g_ownForeignWindows.insert(sdl);
      return sdl;
    }
    // Without a sibling no X window is tried and nothing is logged; either way creation falls
    // through to SDL_CreateWindow below.
    if (sibling) PlatformLogf("A window on X screen %d cannot be made (%s)", on->xScreen, SDL_GetError());
  }
  bool desktop = !(w.style & WS_CHILD) && TakeDesktopWindowType();
  // The desktop type applies to this one creation: the hint is set back to normal right after,
  // matching TakeDesktopWindowType's one-time request.
  if (desktop) SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE_DESKTOP");
  // OpenGL-capable, so that a Direct3D device can present into it.
  SDL_Window *sdl = SDL_CreateWindow(w.title.c_str(), x, y, cx, cy, flags | SDL_WINDOW_OPENGL);
  // Where OpenGL is unavailable the window is retried without it.
  if (!sdl) sdl = SDL_CreateWindow(w.title.c_str(), x, y, cx, cy, flags);
  if (!sdl) PlatformLogf("SDL_CreateWindow failed (%s); the window is virtual", SDL_GetError());
  if (desktop) SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE_NORMAL");
  // The class's black brush paints the window until something is drawn in it:
  // a black screen on a monitor without the scene.
  if (sdl && w.cls && w.cls->background == static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)))
    X11PaintBackgroundBlack(sdl);
  // Only a desktop window that was actually created is noted.
  if (desktop && sdl) NoteDesktopWindow(sdl);
  return sdl;
}

// SDL leaves a window it did not create in place.
void DestroyDisplayWindow(SDL_Window *sdl) {
  // The host is forgotten first. A window over our own X window is destroyed through
  // X11DestroyScreenWindow, others by SDL; dropping the offset keeps a later window at the same
  // address from inheriting it.
  ForgetHostWindow(sdl);
  bool own = false;
  {
    std::lock_guard<std::mutex> lock(g_screenOffsetMutex);
    g_screenOffsets.erase(sdl);
    own = g_ownForeignWindows.erase(sdl) > 0;
  }
  if (own)
    X11DestroyScreenWindow(sdl);
  else
    SDL_DestroyWindow(sdl);
}

// The host window's geometry is never changed; sizes are clamped to at least 1 as at creation.
void ApplyDisplayGeometry(SDL_Window *sdl, const RECT &r) {
  if (IsHostWindow(sdl)) return;
  POINT offset = ScreenOffsetOf(sdl);
  SDL_SetWindowPosition(sdl, r.left - offset.x, r.top - offset.y);
  SDL_SetWindowSize(sdl, std::max<int>(1, r.right - r.left), std::max<int>(1, r.bottom - r.top));
}

uint32_t DisplayWindowId(SDL_Window *sdl) { return SDL_GetWindowID(sdl); }

// Host and desktop windows are shown through their own paths; ShowDesktopWindow returns true only
// for the desktop window.
void ShowDisplayWindow(SDL_Window *sdl, bool visible) {
  if (IsHostWindow(sdl)) {
    ShowHostWindow(sdl, visible);
    return;
  }
  if (ShowDesktopWindow(sdl, visible)) return;
  if (visible)
    SDL_ShowWindow(sdl);
  else
    SDL_HideWindow(sdl);
}

void RaiseDisplayWindow(SDL_Window *sdl) {
  // A desktop window keeps its place above the file manager's.
  if (!IsHostWindow(sdl) && !IsDesktopWindow(sdl)) SDL_RaiseWindow(sdl);
}
void MinimizeDisplayWindow(SDL_Window *sdl) {
  if (!IsHostWindow(sdl)) SDL_MinimizeWindow(sdl);
}
void SetDisplayWindowTitle(SDL_Window *sdl, const char *title) {
  if (!IsHostWindow(sdl)) SDL_SetWindowTitle(sdl, title);
}
void SetDisplayWindowTopmost(SDL_Window *sdl, bool topmost) {
  if (IsHostWindow(sdl)) return;
  SDL_SetWindowAlwaysOnTop(sdl, topmost ? SDL_TRUE : SDL_FALSE);
}

// System cursors are created on first use and kept for the process; a failed creation is tried
// again on the next call. An id out of range, such as -1, keeps the current cursor and only sets
// visibility.
void ApplyDisplayCursor(int systemCursor, bool visible) {
  static SDL_Cursor *cursors[SDL_NUM_SYSTEM_CURSORS] = {};
  if (systemCursor >= 0 && systemCursor < SDL_NUM_SYSTEM_CURSORS) {
    if (!cursors[systemCursor])
      cursors[systemCursor] = SDL_CreateSystemCursor(SDL_SystemCursor(systemCursor));
    if (cursors[systemCursor]) SDL_SetCursor(cursors[systemCursor]);
  }
  SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

// Display coordinates minus the origin give screen coordinates; always succeeds.
bool DisplayGlobalMouse(POINT &screen) {
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  POINT origin = DisplayOrigin();
  screen = POINT{x - origin.x, y - origin.y};
  return true;
}

// Arms OnMotion's warp filter before warping, so the motion the warp causes is recognised; the
// screen point becomes display coordinates by adding the origin.
void DisplayWarpMouse(POINT screen) {
  g_bWarpPending = true;
  g_WarpTarget = screen;
  g_uWarpTicks = SDL_GetTicks();
  POINT origin = DisplayOrigin();
  SDL_WarpMouseGlobal(screen.x + origin.x, screen.y + origin.y);
}

// Negative waits become 0; with a null event SDL leaves the event queued for PumpDisplayEvents.
void WaitDisplayEvents(int ms) { SDL_WaitEventTimeout(nullptr, std::max(ms, 0)); }

// Drains the whole SDL queue on the display thread only, then runs the power, composition and
// host-window polls and settles a pending focus loss.
void PumpDisplayEvents() {
  if (!PlatformHasDisplay() || !IsDisplayThread()) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        OnKey(e.key);
        break;
      case SDL_MOUSEMOTION:
        OnMotion(e.motion);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        OnButton(e.button);
        break;
      case SDL_MOUSEWHEEL:
        OnWheel(e.wheel);
        break;
      case SDL_WINDOWEVENT: {
        // Window events for SDL windows absent from the table are ignored.
        HWND hwnd = TargetOf(e.window.windowID, false);
        if (!hwnd) break;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_MOVED: {
            // SDL reports the position in its coordinates of the window's screen; adding the
            // offset gives screen coordinates.
            POINT offset = ScreenOffsetOf(SDL_GetWindowFromID(e.window.windowID));
            POINT p = {e.window.data1 + offset.x, e.window.data2 + offset.y};
            OnDisplayGeometry(hwnd, &p, nullptr);
            break;
          }
          case SDL_WINDOWEVENT_SIZE_CHANGED: {
            SIZE s = {e.window.data1, e.window.data2};
            OnDisplayGeometry(hwnd, nullptr, &s);
            break;
          }
          case SDL_WINDOWEVENT_MINIMIZED:
            OnDisplayMinimized(hwnd, true);
            break;
          case SDL_WINDOWEVENT_RESTORED:
            OnDisplayMinimized(hwnd, false);
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            // A gain cancels any pending loss, so focus moving between our windows never
            // deactivates the program.
            g_focusLeft = false;
            Activate(hwnd, true);
            break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            // Only a loss from the active window starts the settle timer, and a second loss does
            // not restart it.
            if (GetActiveWindow() == hwnd && !g_focusLeft) {
              g_focusLeft = true;
              g_focusLeftTick = GetTickCount();
            }
            break;
          case SDL_WINDOWEVENT_CLOSE:
            // As the close box of a frame: a system command, then WM_CLOSE.
            PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
          default:
            break;
        }
        break;
      }
      default:
        break;
    }
  }
  PollSystemPower();
  PollComposition();
  PollHostWindow();
  // After 150 ms without a gain, SDL's keyboard focus decides: one of our windows is activated,
  // anything else deactivates. The check runs only when the queue is pumped, so the wait can be
  // longer.
  if (g_focusLeft && GetTickCount() - g_focusLeftTick >= kFocusSettleMs) {
    g_focusLeft = false;
    SDL_Window *focused = SDL_GetKeyboardFocus();
    HWND ours = nullptr;
    if (focused) {
      std::lock_guard<std::mutex> lock(StateMutex());
      ours = WindowFromSDLIdLocked(SDL_GetWindowID(focused));
    }
    if (ours)
      Activate(ours, true);
    else
      DeactivateApp();  // the focus went to another program
  }
}

}  // namespace user

// The first call decides the display; later calls return the same answer.
bool PlatformHasDisplay() {
  std::call_once(user::g_displayOnce, user::DecideDisplay);
  return user::g_hasDisplay;
}

// Empty when the display works, or when headless mode was asked for or no display was named.
std::string PlatformDisplayProblem() {
  std::call_once(user::g_displayOnce, user::DecideDisplay);
  return user::g_displayProblem;
}

// Null for an unknown window and for a virtual one whose SDL window could not be made.
extern "C" void *PlatformGetSDLWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(user::StateMutex());
  auto w = user::FindWindowLocked(hwnd);
  return w ? w->sdl : nullptr;
}
