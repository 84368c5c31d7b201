// Cursor, icons, keyboard state and the mouse totals of the input layer.
#include "user_internal.h"

#include <platform/resources.h>
#include <platform/window.h>

#include <algorithm>
#include <map>

namespace user {

namespace {

// Input state has its own lock; it may be taken while StateMutex is held,
// never the other way round.
std::mutex &InputMutex() {
  // A function-local static is built on first use, so the mutex exists before any caller takes it,
  // static initialisers included.
  static std::mutex mutex;
  return mutex;
}

// "No input since start" is counted from here when the display cannot tell.
const DWORD g_startTick = GetTickCount();

// A cursor handle is the address of an entry in kCursors, and FindCursor maps a handle back by
// comparing addresses.
struct CursorObject {
  WORD id;
  int systemCursor;  // SDL_SystemCursor
};

// The system cursors LoadCursorA knows (SDL's arrow, I-beam, wait,
// crosshair and hand).
const CursorObject kCursors[] = {{32512, 0}, {32513, 1}, {32514, 2}, {32515, 3}, {32649, 11}};

struct IconObject {
  const void *source;
};
// LoadIconA gives this handle for every system icon; its null source makes PlatformGetIconImage
// return false for it.
const IconObject kApplicationIcon = {nullptr};

struct InputData {
  // Each byte keeps 0x80 while the key is down and 0x01 as a toggle that flips on each press;
  // GetKeyState and KeyStateByte read this table.
  BYTE keys[256] = {};   // as retrieved by the thread's message loop
  // GetAsyncKeyState and the button bits of PlatformMouseTotals read this table.
  BYTE async[256] = {};  // as the display reported it
  LONG mouseX = 0, mouseY = 0, wheel = 0;
  POINT cursor = {};
  bool cursorKnown = false;
  int showCount = 0;
  HCURSOR current = nullptr;
  bool currentSet = false;
  // Starting at g_startTick lets LastUserInputTick return a value before any NoteUserInput.
  DWORD lastInput = g_startTick;
  // Map nodes keep their address, so an HICON stays valid as icons are added, and loading the same
  // resource twice gives the same handle.
  std::map<HRSRC, IconObject> icons;
};

InputData &D() {
  static InputData data;
  return data;
}

// A null handle or a handle from anywhere else gives nullptr.
const CursorObject *FindCursor(HCURSOR h) {
  for (const CursorObject &c : kCursors)
    if (reinterpret_cast<HCURSOR>(const_cast<CursorObject *>(&c)) == h) return &c;
  return nullptr;
}

// Stands for the cursor until SetCursor is first called.
HCURSOR ArrowCursor() { return reinterpret_cast<HCURSOR>(const_cast<CursorObject *>(&kCursors[0])); }

// The caller holds InputMutex. Off the display thread the change is only recorded and shows when a
// later SetCursor or ShowCursor runs there. The cursor is visible when showCount is not negative
// and the handle is in kCursors; after SetCursor(nullptr) it is hidden with -1.
void ApplyCursorLocked() {
  if (!PlatformHasDisplay() || !IsDisplayThread()) return;
  HCURSOR current = D().currentSet ? D().current : ArrowCursor();
  const CursorObject *c = FindCursor(current);
  ApplyDisplayCursor(c ? c->systemCursor : -1, D().showCount >= 0 && c != nullptr);
}

// The combined key's toggle flips only on a press while neither side was down before, so pressing
// right shift while left shift is held leaves VK_SHIFT's toggle as it was.
void UpdatePair(BYTE *table, int left, int right, int both, bool pressed) {
  bool down = ((table[left] | table[right]) & 0x80) != 0;
  if (pressed && !(table[both] & 0x80)) table[both] ^= 0x01;
  table[both] = static_cast<BYTE>((table[both] & 0x01) | (down ? 0x80 : 0));
}

POINT PrimaryCentre() {
  auto monitors = QueryMonitors();
  if (monitors.empty()) return POINT{0, 0};
  const RECT &r = monitors[0].rect;
  // For a monitor at 0,0,1920,1080 this gives (960,540).
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace

void ApplyKeyState(const InputState &input, bool retrieved) {
  int vk = input.vk & 0xFF;
  // Only the low byte counts, and a code of 0 is ignored.
  if (!vk) return;
  std::lock_guard<std::mutex> lock(InputMutex());
  BYTE *table = retrieved ? D().keys : D().async;
  BYTE &s = table[vk];
  // A down event while the key is already down, as on auto-repeat, does not flip the toggle.
  bool pressed = input.down && !(s & 0x80);
  if (pressed) s ^= 0x01;
  s = static_cast<BYTE>(input.down ? (s | 0x80) : (s & ~0x80));
  // A non-negative lockState overrides the computed toggle with the state that was reported.
  if (input.lockState >= 0) s = static_cast<BYTE>((s & 0x80) | (input.lockState ? 0x01 : 0));
  if (vk == VK_LSHIFT || vk == VK_RSHIFT) UpdatePair(table, VK_LSHIFT, VK_RSHIFT, VK_SHIFT, pressed);
  if (vk == VK_LCONTROL || vk == VK_RCONTROL)
    UpdatePair(table, VK_LCONTROL, VK_RCONTROL, VK_CONTROL, pressed);
  if (vk == VK_LMENU || vk == VK_RMENU) UpdatePair(table, VK_LMENU, VK_RMENU, VK_MENU, pressed);
}

BYTE KeyStateByte(int vk) {
  std::lock_guard<std::mutex> lock(InputMutex());
  return D().keys[vk & 0xFF];
}

void AddMouseMotion(int dx, int dy) {
  std::lock_guard<std::mutex> lock(InputMutex());
  D().mouseX += dx;
  D().mouseY += dy;
}

void AddMouseWheel(int delta) {
  std::lock_guard<std::mutex> lock(InputMutex());
  D().wheel += delta;
}

void NoteCursorPos(POINT screen) {
  std::lock_guard<std::mutex> lock(InputMutex());
  D().cursor = screen;
  D().cursorKnown = true;
}

POINT LastCursorPos() {
  {
    std::lock_guard<std::mutex> lock(InputMutex());
    if (D().cursorKnown) return D().cursor;
  }
  // The lock is dropped while monitors are queried and checked again afterwards, so a position
  // noted in the meantime by NoteCursorPos wins over the centre.
  POINT centre = PrimaryCentre();
  std::lock_guard<std::mutex> lock(InputMutex());
  if (!D().cursorKnown) {
    D().cursor = centre;
    D().cursorKnown = true;
  }
  return D().cursor;
}

void NoteUserInput() {
  std::lock_guard<std::mutex> lock(InputMutex());
  D().lastInput = GetTickCount();
}

DWORD LastUserInputTick() {
  std::lock_guard<std::mutex> lock(InputMutex());
  return D().lastInput;
}

HCURSOR ClassCursorOrNull(HWND hwnd) {
  return reinterpret_cast<HCURSOR>(GetClassLongPtrA(hwnd, GCLP_HCURSOR));
}

}  // namespace user

using namespace user;

PlatformMouseTotals PlatformGetMouseTotals() {
  std::lock_guard<std::mutex> lock(InputMutex());
  PlatformMouseTotals t = {};
  t.x = D().mouseX;
  t.y = D().mouseY;
  t.wheel = D().wheel;
  const int buttons[4] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1};
  // Only the down bit is copied, in the order left, right, middle, first X button.
  for (int i = 0; i < 4; ++i) t.buttons[i] = (D().async[buttons[i]] & 0x80) ? 0x80 : 0;
  return t;
}

HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  // Only a null instance with an integer id that names one of kCursors succeeds.
  if (!hInstance && IS_INTRESOURCE(lpCursorName)) {
    WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(lpCursorName));
    for (const CursorObject &c : kCursors)
      if (c.id == id) return reinterpret_cast<HCURSOR>(const_cast<CursorObject *>(&c));
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR hCursor) {
  // A null handle is accepted and hides the cursor. An unknown handle fails without changing any
  // state.
  if (hCursor && !FindCursor(hCursor)) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(InputMutex());
  HCURSOR previous = D().currentSet ? D().current : ArrowCursor();
  D().current = hCursor;
  D().currentSet = true;
  ApplyCursorLocked();
  return previous;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> lock(InputMutex());
  return D().currentSet ? D().current : ArrowCursor();
}

int ShowCursor(BOOL bShow) {
  std::lock_guard<std::mutex> lock(InputMutex());
  // After two hides and one show the count is -1, so the cursor stays hidden.
  D().showCount += bShow ? 1 : -1;
  ApplyCursorLocked();
  return D().showCount;
}

BOOL GetCursorPos(LPPOINT lpPoint) {
  if (!lpPoint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  POINT p;
  // The display is asked only on its own thread. Elsewhere the last noted position is returned, or
  // the primary monitor's centre if none was noted.
  if (PlatformHasDisplay() && IsDisplayThread() && DisplayGlobalMouse(p)) {
    NoteCursorPos(p);
    *lpPoint = p;
    return TRUE;
  }
  *lpPoint = LastCursorPos();
  return TRUE;
}

BOOL SetCursorPos(int X, int Y) {
  RECT screen = VirtualScreenRect();
  // The right and bottom edges are exclusive: for a screen from 0 to 1920, X=5000 becomes 1919.
  // std::max keeps the upper bound from falling below the lower one on an empty rectangle.
  POINT p = {std::clamp<LONG>(X, screen.left, std::max(screen.left, screen.right - 1)),
             std::clamp<LONG>(Y, screen.top, std::max(screen.top, screen.bottom - 1))};
  NoteCursorPos(p);
  if (PlatformHasDisplay() && IsDisplayThread()) DisplayWarpMouse(p);
  return TRUE;
}

HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  if (!hInstance) {
    if (IS_INTRESOURCE(lpIconName)) {
      WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(lpIconName));
      // Every id from 32512 to 32518 gives the same handle.
      if (id >= 32512 && id <= 32518)
        return reinterpret_cast<HICON>(const_cast<IconObject *>(&kApplicationIcon));
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // An icon of the module is its RT_GROUP_ICON resource, here a PNG image;
  // the handle names it (PlatformGetIconImage gives its bytes).
  HRSRC res = FindResourceA(hInstance, lpIconName, MAKEINTRESOURCEA(14));
  // The last error stays as FindResourceA left it.
  if (!res) return nullptr;
  std::lock_guard<std::mutex> lock(InputMutex());
  // operator[] adds an entry or reuses the existing one for this resource.
  IconObject &icon = D().icons[res];
  icon.source = res;
  return reinterpret_cast<HICON>(&icon);
}

bool PlatformGetIconImage(HICON icon, const unsigned char *&data, size_t &size) {
  const auto *object = reinterpret_cast<const IconObject *>(icon);
  // This is false for a null handle and for the system icon handle.
  if (!object || !object->source) return false;
  HRSRC res = static_cast<HRSRC>(const_cast<void *>(object->source));
  data = static_cast<const unsigned char *>(LockResource(LoadResource(nullptr, res)));
  size = SizeofResource(nullptr, res);
  return data && size > 0;
}

SHORT GetKeyState(int nVirtKey) {
  if (nVirtKey < 0 || nVirtKey > 255) return 0;
  std::lock_guard<std::mutex> lock(InputMutex());
  BYTE b = D().keys[nVirtKey];
  // A down key gives a negative value through the high bits and the toggle sits in bit 0, so the
  // byte 0x81 becomes 0xFF81.
  return static_cast<SHORT>(((b & 0x80) ? 0xFF80 : 0) | (b & 0x01));
}

SHORT GetAsyncKeyState(int vKey) {
  if (vKey < 0 || vKey > 255) return 0;
  std::lock_guard<std::mutex> lock(InputMutex());
  // This reports only the down state as 0x8000, with no toggle bit.
  return (D().async[vKey] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}
