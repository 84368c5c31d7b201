// Window classes, windows, their geometry and properties, and activation.
#include "user_internal.h"

#include <platform/window.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <unistd.h>

namespace user {

namespace {

// Process-wide registry of windows, classes and activation state. Every shown access happens while
// StateMutex() is held, which is what the Locked suffix on helpers signals.
struct Tables {
  // Keyed by handle. A window stays here with destroying set until the final phase of
  // DestroyWindow erases it, so lookups that must ignore windows being torn down check that flag
  // themselves.
  std::map<HWND, std::shared_ptr<Window>> windows;
  std::vector<std::shared_ptr<WindowClass>> classes;
  // Creation order. Sorting by serial puts the oldest window first. ActivateAnotherThan walks that
  // order backwards, and FindWindowExA sorts the other way, so that the newest window counts as
  // the top of the z-order.
  uint64_t nextSerial = 1;
  // Advances by 2 for each created window and is never wound back, so a handle is not handed out
  // again while this table lives.
  uintptr_t nextHandle = 0x20000;
  // Each successful RegisterClassExA takes the next value. Unregistering a class does not return
  // its atom.
  ATOM nextAtom = 0xC000;
  // The last window passed to Activate. It only counts as active together with appActive:
  // IsActiveWindow and GetForegroundWindow require both.
  HWND active = nullptr;
  bool appActive = false;
};

// A function-local static is built on first use, whatever the initialization order of other
// translation units, and C++11 makes that construction thread-safe.
Tables &T() {
  static Tables tables;
  return tables;
}

// A fixed pseudo handle that never enters the windows map. IsWindow, IsWindowVisible,
// GetWindowRect and GetClientRect special-case it, and CreateWindowExA and FindWindowExA treat it
// as "no parent".
const HWND kDesktop = reinterpret_cast<HWND>(uintptr_t(0x10010));

// The name may be an atom packed into the pointer (IS_INTRESOURCE), which is matched against class
// atoms, or a string, which is matched case-insensitively. RegisterClassExA refuses duplicate
// names, so at most one class can match by name.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name) {
  for (auto &c : T().classes) {
    if (IS_INTRESOURCE(name)) {
      if (c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))) return c;
    } else if (SameText(c->name, name)) {
      return c;
    }
  }
  return nullptr;
}

// Message-only windows have no parent but still do not count as top-level. They get no SDL window,
// never take activation, and are left out of TopLevelWindowsLocked.
bool IsTopLevel(const Window &w) { return !(w.style & WS_CHILD) && !w.messageOnly; }

// Windows that the system may activate on its own (not hidden or minimised).
bool CanTakeActivation(const Window &w) {
  return IsTopLevel(w) && !w.destroying && (w.style & WS_VISIBLE) && !w.minimized &&
         !(w.exStyle & WS_EX_NOACTIVATE) && !(w.style & WS_DISABLED);
}

// Compares against the thread recorded in CreateWindowExA. DestroyWindow, GetActiveWindow and
// replacing GWLP_WNDPROC depend on it.
bool SameThread(const Window &w) { return w.thread == GetCurrentThreadId(); }

// All activation and focus notifications go through this one helper, so they are all delivered the
// same way.
void Notify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  SendNotifyMessageA(hwnd, message, wParam, lParam);
}

// Activates the most recent other window that can take activation, or gives
// activation up.
void ActivateAnotherThan(const std::vector<HWND> &leaving) {
  // The candidate is chosen under the lock, but Activate and DeactivateApp run after it is
  // released, because both take the non-recursive StateMutex themselves and send messages.
  HWND next = nullptr;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto tops = TopLevelWindowsLocked();
    // Walks newest-first. Example: with tops [A, B, C] in serial order, C hidden and leaving {A},
    // C is skipped and B is activated.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
      if (std::find(leaving.begin(), leaving.end(), (*it)->handle) != leaving.end()) continue;
      if (CanTakeActivation(**it)) {
        next = (*it)->handle;
        break;
      }
    }
  }
  // No eligible window is left, so the application gives up activation: the active window is
  // cleared and WM_ACTIVATEAPP FALSE goes out.
  if (next)
    Activate(next, false);
  else
    DeactivateApp();
}

bool IsActiveWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(StateMutex());
  return T().appActive && T().active == hwnd;
}

// The values are read under the lock and the message is sent after it is released, because the
// window procedure may call functions that lock StateMutex again.
void SendSize(HWND hwnd) {
  WPARAM kind = SIZE_RESTORED;
  LPARAM size = 0;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hwnd);
    // The window is unknown or already erased, so no WM_SIZE is sent.
    if (!w) return;
    if (w->minimized) {
      kind = SIZE_MINIMIZED;
    } else {
      if (w->maximized) kind = SIZE_MAXIMIZED;
      // A maximized window reports SIZE_MAXIMIZED, and a minimized one reports a 0x0 size.
      // Example: rect {10,20,650,500} packs width 640 and height 480, each into 16 bits.
      size = MAKELPARAM(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
    }
  }
  SendMessageA(hwnd, WM_SIZE, kind, size);
}

void SendMove(HWND hwnd) {
  LPARAM pos;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hwnd);
    if (!w) return;
    // For child windows these are parent-relative coordinates. MAKELPARAM keeps only the low 16
    // bits of each.
    pos = MAKELPARAM(w->rect.left, w->rect.top);
  }
  SendMessageA(hwnd, WM_MOVE, 0, pos);
}

// Sets the rectangle (parent-relative) and moves the SDL window with it.
void SetRectLocked(Window &w, const RECT &r) {
  w.rect = r;
  if (w.sdl) ApplyDisplayGeometry(w.sdl, ScreenRectLocked(w));
}

RECT MonitorRectFor(HWND hwnd, bool workArea) {
  MONITORINFO info = {};
  info.cbSize = sizeof(info);
  HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
  // If the monitor query fails, an all-zero rect is returned, which a maximize then applies as the
  // window rect.
  if (!GetMonitorInfoA(monitor, &info)) return RECT{0, 0, 0, 0};
  return workArea ? info.rcWork : info.rcMonitor;
}

// Shows or hides; sends WM_SHOWWINDOW when visibility changes.
void SetVisible(HWND hwnd, bool visible) {
  SDL_Window *sdl = nullptr;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hwnd);
    // If the visibility already matches, nothing happens and no WM_SHOWWINDOW is sent.
    if (!w || bool(w->style & WS_VISIBLE) == visible) return;
    sdl = w->sdl;
  }
  // WM_SHOWWINDOW arrives before the WS_VISIBLE bit changes. The procedure may destroy the window
  // meanwhile, which is why the window is looked up again below.
  SendMessageA(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hwnd);
    if (!w) return;
    if (visible)
      w->style |= WS_VISIBLE;
    else
      w->style &= ~WS_VISIBLE;
  }
  // The SDL window is shown or hidden last, outside the lock.
  if (sdl) ShowDisplayWindow(sdl, visible);
}

// The windows destroyed with `hwnd`: itself, then its children and owned
// windows, parents before children.
void CollectTreeLocked(HWND hwnd, std::vector<HWND> &out) {
  // Depth-first, pre-order. Each level's children are taken in serial order. Example: A with
  // children B (serial 5) and C (serial 3), and D under C, gives [A, C, D, B]. Windows already
  // being destroyed are skipped, so a nested DestroyWindow does not collect them twice.
  out.push_back(hwnd);
  std::vector<std::shared_ptr<Window>> sorted;
  for (auto &[h, w] : T().windows)
    if (w->parent == hwnd && !w->destroying) sorted.push_back(w);
  std::sort(sorted.begin(), sorted.end(), [](auto &a, auto &b) { return a->serial < b->serial; });
  for (auto &w : sorted) CollectTreeLocked(w->handle, out);
}

}  // namespace

// The returned shared_ptr keeps the Window alive after it is erased from the map. Windows marked
// destroying are still returned. Unknown handles and kDesktop give nullptr.
std::shared_ptr<Window> FindWindowLocked(HWND hwnd) {
  auto it = T().windows.find(hwnd);
  return it == T().windows.end() ? nullptr : it->second;
}

// Oldest first by serial. Child, message-only and destroying windows are excluded.
std::vector<std::shared_ptr<Window>> TopLevelWindowsLocked() {
  std::vector<std::shared_ptr<Window>> out;
  for (auto &[h, w] : T().windows)
    if (IsTopLevel(*w) && !w->destroying) out.push_back(w);
  std::sort(out.begin(), out.end(), [](auto &a, auto &b) { return a->serial < b->serial; });
  return out;
}

HWND WindowFromSDLIdLocked(uint32_t id) {
  // An id of 0 means no SDL window. Windows being destroyed are skipped, so display events stop
  // reaching them once teardown starts.
  if (id == 0) return nullptr;
  for (auto &[h, w] : T().windows)
    if (w->sdlId == id && !w->destroying) return h;
  return nullptr;
}

// Adds the origin of each WS_CHILD ancestor, and also that of the first non-child ancestor, whose
// rect is already in screen coordinates. Example: a top-level window at (100,50) and a child at
// {10,20,110,70} give {110,70,210,120}. A missing parent stops the walk early.
RECT ScreenRectLocked(const Window &w) {
  RECT r = w.rect;
  HWND p = (w.style & WS_CHILD) ? w.parent : nullptr;
  while (p) {
    auto pw = FindWindowLocked(p);
    if (!pw) break;
    OffsetRect(&r, pw->rect.left, pw->rect.top);
    p = (pw->style & WS_CHILD) ? pw->parent : nullptr;
  }
  return r;
}

// Follows WS_CHILD links only, at any depth. Owned top-level windows never count as children, and
// a window that is not WS_CHILD is not a child of anything.
bool IsChildOfLocked(HWND parent, HWND child) {
  auto w = FindWindowLocked(child);
  while (w && (w->style & WS_CHILD)) {
    if (w->parent == parent) return true;
    w = FindWindowLocked(w->parent);
  }
  return false;
}

HWND DesktopHandle() { return kDesktop; }

bool SameText(const std::string &a, const char *b) {
  // A null string never matches. Lengths are compared first, and tolower is applied to unsigned
  // char values, so bytes above 127 do not become negative arguments.
  if (!b) return false;
  size_t n = std::strlen(b);
  if (n != a.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The state is changed under the lock and the notifications are sent after it. Order:
// WM_ACTIVATEAPP TRUE to every top-level window if the app was inactive, then WM_ACTIVATE
// WA_INACTIVE and WM_KILLFOCUS to the old window, then WM_ACTIVATE WA_ACTIVE and WM_SETFOCUS to
// the new one. fromDisplay=true skips RaiseDisplayWindow; every call in this file passes false.
void Activate(HWND hwnd, bool fromDisplay) {
  HWND old;
  bool wasActive;
  std::vector<HWND> tops;
  SDL_Window *sdl = nullptr;
  bool oldIconic = false, newIconic = false;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hwnd);
    if (!w || w->destroying || !IsTopLevel(*w)) return;
    old = T().active;
    wasActive = T().appActive;
    // Re-activating the current window while the app is active sends nothing. The same window with
    // the app inactive still proceeds, and then sends only WM_ACTIVATEAPP and the activation
    // messages for itself.
    if (old == hwnd && wasActive) return;
    T().active = hwnd;
    T().appActive = true;
    for (auto &t : TopLevelWindowsLocked()) tops.push_back(t->handle);
    // The minimized states are captured now because the high word of WM_ACTIVATE's wParam carries
    // them and the messages go out after the lock is released.
    if (auto ow = FindWindowLocked(old)) oldIconic = ow->minimized;
    newIconic = w->minimized;
    sdl = w->sdl;
  }
  if (!wasActive)
    for (HWND t : tops) Notify(t, WM_ACTIVATEAPP, TRUE, 0);
  // The old window may have been destroyed since the lock was released. IsWindow takes the lock
  // itself, so it has to be called out here.
  if (old && old != hwnd && IsWindow(old)) {
    Notify(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, oldIconic), reinterpret_cast<LPARAM>(hwnd));
    Notify(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  }
  Notify(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, newIconic), reinterpret_cast<LPARAM>(old));
  Notify(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  if (sdl && !fromDisplay) RaiseDisplayWindow(sdl);
}

// Returns early when the app is already inactive, so repeated calls send no duplicate messages.
// lParam is 0 because no window of this app gains activation.
void DeactivateApp() {
  HWND old;
  std::vector<HWND> tops;
  bool oldIconic = false;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    if (!T().appActive) return;
    old = T().active;
    T().appActive = false;
    T().active = nullptr;
    for (auto &t : TopLevelWindowsLocked()) tops.push_back(t->handle);
    if (auto ow = FindWindowLocked(old)) oldIconic = ow->minimized;
  }
  if (old) Notify(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, oldIconic), 0);
  for (HWND t : tops) Notify(t, WM_ACTIVATEAPP, FALSE, 0);
  if (old) Notify(old, WM_KILLFOCUS, 0, 0);
}

// Applies geometry reported by the display side, and either argument may be null. A new position
// keeps the size, and a new size keeps the possibly updated left and top. Example: {0,0,800,600}
// with pos (100,50) and size 1024x768 becomes {100,50,1124,818}, and WM_MOVE and WM_SIZE are both
// sent.
void OnDisplayGeometry(HWND hwnd, const POINT *pos, const SIZE *size) {
  bool moved = false, resized = false;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hwnd);
    if (!w || w->destroying) return;
    RECT r = w->rect;
    if (pos && (pos->x != r.left || pos->y != r.top)) {
      LONG cx = r.right - r.left, cy = r.bottom - r.top;
      r = RECT{pos->x, pos->y, pos->x + cx, pos->y + cy};
      moved = true;
    }
    if (size && (size->cx != r.right - r.left || size->cy != r.bottom - r.top)) {
      r.right = r.left + size->cx;
      r.bottom = r.top + size->cy;
      resized = true;
    }
    // The rect is written directly instead of through SetRectLocked, so ApplyDisplayGeometry is
    // not called and the geometry is not pushed back to the SDL window that reported it.
    w->rect = r;
  }
  if (moved) SendMove(hwnd);
  if (resized) SendSize(hwnd);
}

void SendMoveAndSize(HWND hwnd, const WINDOWPOS &wp) {
  // The flags in the WINDOWPOS decide which messages are sent: WM_MOVE unless SWP_NOMOVE, then
  // WM_SIZE unless SWP_NOSIZE.
  if (!(wp.flags & SWP_NOMOVE)) SendMove(hwnd);
  if (!(wp.flags & SWP_NOSIZE)) SendSize(hwnd);
}

void OnDisplayMinimized(HWND hwnd, bool minimized) {
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hwnd);
    // Does nothing when the state already matches. Otherwise only the flag changes and WM_SIZE is
    // sent; activation is left alone.
    if (!w || w->minimized == minimized) return;
    w->minimized = minimized;
  }
  SendSize(hwnd);
}

}  // namespace user

using namespace user;

// --- classes ---

ATOM RegisterClassExA(const WNDCLASSEXA *wc) {
  // Class names must be real, non-empty strings, not atoms. Extra byte counts must not be
  // negative, and cbWndExtra is capped at 40 KiB.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpfnWndProc || !wc->lpszClassName ||
      IS_INTRESOURCE(wc->lpszClassName) || !*wc->lpszClassName || wc->cbClsExtra < 0 || wc->cbWndExtra < 0 ||
      wc->cbWndExtra > 40 * 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(StateMutex());
  // Names are compared case-insensitively, so registering "FOO" fails if "Foo" exists.
  if (FindClassLocked(wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wc->lpszClassName;
  // Post-increment: this class takes the current counter value.
  c->atom = T().nextAtom++;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->classExtra = wc->cbClsExtra;
  c->windowExtra = wc->cbWndExtra;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->iconSmall = wc->hIconSm;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  T().classes.push_back(c);
  return c->atom;
}

ATOM RegisterClassA(const WNDCLASSA *wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Zero-initialised, so the small icon is null. All validation happens in RegisterClassExA.
  WNDCLASSEXA ex = {};
  ex.cbSize = sizeof(ex);
  ex.style = wc->style;
  ex.lpfnWndProc = wc->lpfnWndProc;
  ex.cbClsExtra = wc->cbClsExtra;
  ex.cbWndExtra = wc->cbWndExtra;
  ex.hInstance = wc->hInstance;
  ex.hIcon = wc->hIcon;
  ex.hCursor = wc->hCursor;
  ex.hbrBackground = wc->hbrBackground;
  ex.lpszMenuName = wc->lpszMenuName;
  ex.lpszClassName = wc->lpszClassName;
  return RegisterClassExA(&ex);
}

// Accepts an atom or a name, and ignores the instance. windowCount is decremented only at the end
// of DestroyWindow, so a class stays busy until its windows are fully erased.
BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
  std::lock_guard<std::mutex> lock(StateMutex());
  auto c = FindClassLocked(lpClassName);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windowCount > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  auto &v = T().classes;
  v.erase(std::remove(v.begin(), v.end(), c), v.end());
  return TRUE;
}

// --- creation and destruction ---

HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                     LPVOID lpParam) {
  // With HWND_MESSAGE as parent the window is message-only and has no parent. With the desktop as
  // parent it is an ordinary top-level window.
  bool messageOnly = hWndParent == HWND_MESSAGE;
  if (messageOnly || hWndParent == kDesktop) hWndParent = nullptr;
  if ((dwStyle & WS_CHILD) && !hWndParent) {
    SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
    return nullptr;
  }
  if (hWndParent && !IsWindow(hWndParent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // CW_USEDEFAULT in X sets both X and Y to 0; Y's own value is ignored.
  if (X == CW_USEDEFAULT) X = Y = 0;
  if (nWidth == CW_USEDEFAULT) {
    nWidth = nHeight = 0;
    // Overlapped windows get three quarters of the work area (1920x1040 gives 1440x780). Popup and
    // child windows stay 0x0.
    if (!(dwStyle & (WS_POPUP | WS_CHILD))) {
      RECT work = {};
      SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
      nWidth = (work.right - work.left) * 3 / 4;
      nHeight = (work.bottom - work.top) * 3 / 4;
    }
  }
  if (nWidth < 0) nWidth = 0;
  if (nHeight < 0) nHeight = 0;

  // SDL windows are created only when a display exists and this is the display thread. Otherwise
  // the window is bookkeeping only.
  bool display = PlatformHasDisplay() && IsDisplayThread();
  auto w = std::make_shared<Window>();
  HWND hwnd;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto cls = FindClassLocked(lpClassName);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    hwnd = reinterpret_cast<HWND>(T().nextHandle);
    T().nextHandle += 2;
    w->handle = hwnd;
    w->cls = cls;
    w->proc = cls->proc;
    // The show-state bits are stripped, so the procedure sees a hidden, normal window during
    // WM_NCCREATE and WM_CREATE. They are applied afterwards through ShowWindow.
    w->style = dwStyle & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    w->exStyle = dwExStyle;
    w->parent = hWndParent;
    w->messageOnly = messageOnly;
    w->rect = RECT{X, Y, X + nWidth, Y + nHeight};
    w->title = lpWindowName ? lpWindowName : "";
    w->instance = hInstance;
    // hMenu is taken as the control id only for child windows.
    w->id = (dwStyle & WS_CHILD) ? reinterpret_cast<LONG_PTR>(hMenu) : 0;
    // The window's extra bytes are sized from the class's cbWndExtra and zero-filled.
    w->extra.assign(size_t(cls->windowExtra), 0);
    w->thread = GetCurrentThreadId();
    w->serial = T().nextSerial++;
    // Counted before the creation messages, so the failure path through DestroyWindow balances the
    // count.
    cls->windowCount++;
    if (display && IsTopLevel(*w)) {
      w->sdl = CreateDisplayWindow(*w, w->rect);
      if (w->sdl) w->sdlId = DisplayWindowId(w->sdl);
    }
    // Inserted before WM_NCCREATE, so the procedure can already use the handle with the Get/Set
    // functions.
    T().windows[hwnd] = w;
  }

  // Carries the caller's full dwStyle, including the stripped bits. It lives on the stack, so
  // pointers to it are valid only during the two messages.
  CREATESTRUCTA cs = {};
  cs.lpCreateParams = lpParam;
  cs.hInstance = hInstance;
  cs.hMenu = hMenu;
  cs.hwndParent = hWndParent;
  cs.cx = nWidth;
  cs.cy = nHeight;
  cs.x = X;
  cs.y = Y;
  cs.style = static_cast<LONG>(dwStyle);
  cs.lpszName = lpWindowName;
  cs.lpszClass = lpClassName;
  cs.dwExStyle = dwExStyle;
  // WM_NCCREATE returning 0 or WM_CREATE returning -1 aborts creation. DestroyWindow still sends
  // WM_DESTROY and WM_NCDESTROY. The error code is set after it so that DestroyWindow's own code
  // does not win.
  if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;  // destroyed by its own creation messages
  // The initial WM_SIZE and then WM_MOVE report the final rect.
  SendSize(hwnd);
  SendMove(hwnd);
  if (dwStyle & WS_VISIBLE) {
    // Maximize takes precedence over minimize. Children and WS_EX_NOACTIVATE windows are shown
    // with SW_SHOWNA so that creating them does not move activation.
    int show = (dwStyle & WS_MAXIMIZE)   ? SW_SHOWMAXIMIZED
               : (dwStyle & WS_MINIMIZE) ? SW_SHOWMINIMIZED
                                         : SW_SHOW;
    if ((dwStyle & WS_CHILD) || (dwExStyle & WS_EX_NOACTIVATE)) show = SW_SHOWNA;
    ShowWindow(hwnd, show);
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hWnd) {
  std::vector<HWND> tree;
  bool wasActive = false;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hWnd);
    // The destroying flag makes a second DestroyWindow on a window already in teardown, for
    // example from its own WM_DESTROY, fail.
    if (!w || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Only the thread that created the window may destroy it.
    if (!SameThread(*w)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    CollectTreeLocked(hWnd, tree);
    // The whole tree is marked destroying and hidden before any message is sent, so lookups and
    // ActivateAnotherThan pass these windows over. WS_VISIBLE is cleared without WM_SHOWWINDOW.
    for (HWND h : tree) {
      auto tw = FindWindowLocked(h);
      tw->destroying = true;
      if (T().appActive && T().active == h) wasActive = true;
      if (tw->sdl) ShowDisplayWindow(tw->sdl, false);
      tw->style &= ~WS_VISIBLE;
    }
  }
  // Activation moves before WM_DESTROY, so the procedures already see the new active window.
  if (wasActive) ActivateAnotherThan(tree);
  // WM_DESTROY goes to parents first and WM_NCDESTROY to children first. Both are delivered with
  // CallProcedure rather than SendMessageA.
  for (HWND h : tree) CallProcedure(h, WM_DESTROY, 0, 0);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) CallProcedure(*it, WM_NCDESTROY, 0, 0);
  std::vector<SDL_Window *> sdlWindows;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    // Erasing comes last, so the handles stay valid throughout the messages. Entries already gone
    // are skipped.
    for (HWND h : tree) {
      auto tw = FindWindowLocked(h);
      if (!tw) continue;
      if (tw->sdl) sdlWindows.push_back(tw->sdl);
      tw->cls->windowCount--;
      if (T().active == h) T().active = nullptr;
      T().windows.erase(h);
      ForgetWindowLocked(h);
    }
  }
  // The SDL windows are destroyed after the lock is released.
  for (SDL_Window *s : sdlWindows) DestroyDisplayWindow(s);
  return TRUE;
}

BOOL IsWindow(HWND hWnd) {
  // The desktop is valid without any lookup. Windows in teardown stay valid until DestroyWindow
  // erases them.
  if (hWnd == kDesktop) return TRUE;
  std::lock_guard<std::mutex> lock(StateMutex());
  return FindWindowLocked(hWnd) != nullptr;
}

BOOL IsWindowVisible(HWND hWnd) {
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hWnd);
  // A window counts as visible only if it and every WS_CHILD ancestor, up to the first top-level
  // one, have WS_VISIBLE. A missing window ends the walk with FALSE, except for the desktop, which
  // has no entry and reports TRUE.
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!(w->style & WS_CHILD)) return TRUE;
    w = FindWindowLocked(w->parent);
  }
  return hWnd == kDesktop;
}

BOOL IsIconic(HWND hWnd) {
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hWnd);
  return w && w->minimized;
}

// --- showing and placing ---

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  bool wasVisible, child, iconic, zoomed;
  SDL_Window *sdl;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hWnd);
    if (!w || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // A snapshot taken under the lock. The return value is the previous visibility, not whether
    // the command changed anything.
    wasVisible = (w->style & WS_VISIBLE) != 0;
    child = !IsTopLevel(*w);
    iconic = w->minimized;
    zoomed = w->maximized;
    sdl = w->sdl;
  }
  bool activate = false;
  switch (nCmdShow) {
    case SW_HIDE:
      // Hiding a window that is already hidden returns FALSE and sends nothing.
      if (!wasVisible) return FALSE;
      SetVisible(hWnd, false);
      // A hidden window cannot stay active, so activation passes to another window.
      if (IsActiveWindow(hWnd)) ActivateAnotherThan({hWnd});
      return TRUE;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      SetVisible(hWnd, true);
      // Only the transition into minimized updates the flag, calls MinimizeDisplayWindow and sends
      // WM_SIZE.
      if (!iconic) {
        {
          std::lock_guard<std::mutex> lock(StateMutex());
          if (auto w = FindWindowLocked(hWnd)) w->minimized = true;
        }
        if (sdl) MinimizeDisplayWindow(sdl);
        SendSize(hWnd);
      }
      // SW_SHOWMINIMIZED activates the window. The other two minimize commands move activation
      // away if this window held it.
      if (nCmdShow == SW_SHOWMINIMIZED)
        activate = true;
      else if (IsActiveWindow(hWnd))
        ActivateAnotherThan({hWnd});
      break;
    case SW_SHOWMAXIMIZED: {
      bool popup;
      {
        std::lock_guard<std::mutex> lock(StateMutex());
        auto w = FindWindowLocked(hWnd);
        // A window without a caption is treated as a popup and fills the whole monitor. A
        // captioned window fills the work area.
        popup = w && !(w->style & WS_CAPTION);
      }
      // Children get no target, so for them only the maximized flag changes.
      RECT target = child ? RECT{} : MonitorRectFor(hWnd, !popup);
      {
        std::lock_guard<std::mutex> lock(StateMutex());
        auto w = FindWindowLocked(hWnd);
        if (!w) return FALSE;
        // The restore rect is saved only from the normal state, so maximizing twice, or from
        // minimized, keeps the earlier rect.
        if (!w->maximized && !w->minimized) w->restoreRect = w->rect;
        w->minimized = false;
        w->maximized = true;
        if (!child) SetRectLocked(*w, target);
      }
      SetVisible(hWnd, true);
      SendSize(hWnd);
      SendMove(hWnd);
      activate = true;
      break;
    }
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
    case SW_SHOWNOACTIVATE:
      // Only a maximized window gets its restore rect back. A window that was just minimized keeps
      // its rect and only loses the flag.
      if (iconic || zoomed) {
        {
          std::lock_guard<std::mutex> lock(StateMutex());
          auto w = FindWindowLocked(hWnd);
          if (!w) return FALSE;
          w->minimized = false;
          if (w->maximized) {
            w->maximized = false;
            SetRectLocked(*w, w->restoreRect);
          }
        }
        SetVisible(hWnd, true);
        SendSize(hWnd);
        SendMove(hWnd);
      } else {
        SetVisible(hWnd, true);
      }
      // All restore commands activate except SW_SHOWNOACTIVATE.
      activate = nCmdShow != SW_SHOWNOACTIVATE;
      break;
    case SW_SHOW:
      SetVisible(hWnd, true);
      activate = true;
      break;
    case SW_SHOWNA:
      SetVisible(hWnd, true);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  // ShowWindow never activates child windows.
  if (activate && !child) {
    bool canActivate;
    {
      std::lock_guard<std::mutex> lock(StateMutex());
      auto w = FindWindowLocked(hWnd);
      // Checked again because the window's state may have changed while the lock was released.
      canActivate = w && !(w->exStyle & WS_EX_NOACTIVATE) && !w->destroying;
    }
    if (canActivate) Activate(hWnd, false);
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hWnd) {
  // Only validates the handle; nothing is painted.
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL CloseWindow(HWND hWnd) {
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Minimizes rather than destroys the window, and returns TRUE whatever ShowWindow returns.
  ShowWindow(hWnd, SW_MINIMIZE);
  return TRUE;
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  if (hWnd == kDesktop || !IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  WINDOWPOS wp = {hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags};
  // The procedure may edit wp in WM_WINDOWPOSCHANGING, which is why everything below reads wp
  // instead of the arguments.
  if (!(uFlags & SWP_NOSENDCHANGING))
    SendMessageA(hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  UINT flags = wp.flags;
  bool moved = false, resized = false, topLevel = false;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hWnd);
    if (!w) return FALSE;
    topLevel = IsTopLevel(*w);
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE) && (wp.x != r.left || wp.y != r.top)) {
      // A move keeps the size. Example: {10,10,110,60} moved to (30,40) becomes {30,40,130,90}.
      OffsetRect(&r, wp.x - r.left, wp.y - r.top);
      moved = true;
    }
    if (!(flags & SWP_NOSIZE)) {
      // Negative sizes are clamped to 0.
      int ncx = std::max(0, wp.cx), ncy = std::max(0, wp.cy);
      if (ncx != r.right - r.left || ncy != r.bottom - r.top) {
        r.right = r.left + ncx;
        r.bottom = r.top + ncy;
        resized = true;
      }
    }
    if (moved || resized) {
      // Any real move or resize drops the maximized state. restoreRect is left as it was.
      w->maximized = false;
      SetRectLocked(*w, r);
    }
    if (!(flags & SWP_NOZORDER) && topLevel) {
      // Of the z-order values, only HWND_TOPMOST and HWND_NOTOPMOST change anything, and only for
      // top-level windows.
      if (wp.hwndInsertAfter == HWND_TOPMOST || wp.hwndInsertAfter == HWND_NOTOPMOST) {
        bool top = wp.hwndInsertAfter == HWND_TOPMOST;
        w->exStyle = top ? (w->exStyle | WS_EX_TOPMOST) : (w->exStyle & ~DWORD(WS_EX_TOPMOST));
        if (w->sdl) SetDisplayWindowTopmost(w->sdl, top);
      }
    }
  }
  if (flags & SWP_SHOWWINDOW) SetVisible(hWnd, true);
  if (flags & SWP_HIDEWINDOW) {
    SetVisible(hWnd, false);
    // A window hidden here gives activation to another window.
    if (IsActiveWindow(hWnd)) ActivateAnotherThan({hWnd});
  }
  WINDOWPOS done = wp;
  // Whatever did not actually change is reported as SWP_NOMOVE or SWP_NOSIZE, so a call that sets
  // the same position reports no move.
  done.flags = flags | (moved ? 0u : UINT(SWP_NOMOVE)) | (resized ? 0u : UINT(SWP_NOSIZE));
  SendMessageA(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&done));
  // Activation needs no SWP_NOACTIVATE, a top-level window and visibility, checked after any show
  // or hide above.
  if (!(flags & SWP_NOACTIVATE) && topLevel && IsWindowVisible(hWnd)) Activate(hWnd, false);
  return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
  // The repaint flag is ignored. SWP_NOZORDER and SWP_NOACTIVATE keep the z-order and activation
  // as they are.
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The desktop's size comes from GetWindowRect, which is called before the lock is taken because
  // it locks too.
  if (hWnd == kDesktop) {
    RECT r = {};
    GetWindowRect(hWnd, &r);
    *lpRect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *lpRect = w->minimized ? RECT{0, 0, 0, 0}
                         : RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hWnd == kDesktop) {
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    // The desktop is the full rect of the primary monitor.
    GetMonitorInfoA(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    *lpRect = info.rcMonitor;
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *lpRect = ScreenRectLocked(*w);
  return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD, BOOL, DWORD) {
  if (!lpRect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The rect is left as it is, which matches GetClientRect deriving the client area straight from
  // the window rect.
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu) {
  return AdjustWindowRectEx(lpRect, dwStyle, bMenu, 0);
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  RECT r;
  if (!lpPoint || !GetWindowRect(hWnd, &r)) return FALSE;
  // The window's origin serves as the client origin. Example: a window at (100,50) maps screen
  // point (130,70) to (30,20).
  lpPoint->x -= r.left;
  lpPoint->y -= r.top;
  return TRUE;
}

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  RECT r;
  if (!lpPoint || !GetWindowRect(hWnd, &r)) return FALSE;
  lpPoint->x += r.left;
  lpPoint->y += r.top;
  return TRUE;
}

// Nothing is painted through an update region here.
BOOL ValidateRect(HWND hWnd, const RECT *) { return hWnd == nullptr || IsWindow(hWnd); }
// A null window handle is accepted and returns TRUE.
BOOL InvalidateRect(HWND hWnd, const RECT *, BOOL) { return hWnd == nullptr || IsWindow(hWnd); }

// --- window and class data ---

namespace {

bool ExtraIndexOk(const Window &w, int index, size_t size) {
  // The index is a byte offset into the window's extra bytes. Example: with 16 bytes and an 8-byte
  // value, offset 8 passes and offset 9 fails. Offsets need not be aligned because all access goes
  // through memcpy.
  return index >= 0 && size_t(index) + size <= w.extra.size();
}

}  // namespace

LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex) {
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Predefined indices are handled first. Any other index is treated as an offset into the extra
  // bytes.
  switch (nIndex) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->parent);
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(
          static_cast<LONG>(w->style | (w->minimized ? WS_MINIMIZE : 0) | (w->maximized ? WS_MAXIMIZE : 0)));
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA:
      return w->userData;
  }
  if (!ExtraIndexOk(*w, nIndex, sizeof(LONG_PTR))) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR value;
  std::memcpy(&value, &w->extra[size_t(nIndex)], sizeof(value));
  return value;
}

LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Only replacing the window procedure is limited to the owning thread. All other indices can be
  // set from any thread.
  if (!SameThread(*w) && nIndex == GWLP_WNDPROC) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  LONG_PTR old;
  switch (nIndex) {
    case GWLP_WNDPROC:
      if (!dwNewLong) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(dwNewLong);
      return old;
    case GWLP_HWNDPARENT:
      old = reinterpret_cast<LONG_PTR>(w->parent);
      // Only a non-child window changes its parent (owner) here. A child keeps its parent, but the
      // old value is still returned.
      if (!(w->style & WS_CHILD)) w->parent = reinterpret_cast<HWND>(dwNewLong);
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = dwNewLong;
      return old;
    case GWL_STYLE: {
      // Visibility and the minimised/maximised state change only through
      // ShowWindow / SetWindowPos.
      const DWORD kept = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE;
      old = static_cast<LONG>(w->style);
      // Example: with WS_VISIBLE set, a new value of 0 leaves the style at WS_VISIBLE.
      w->style = (w->style & kept) | (static_cast<DWORD>(dwNewLong) & ~kept);
      return old;
    }
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w->exStyle);
      w->exStyle = static_cast<DWORD>(dwNewLong);
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = dwNewLong;
      return old;
  }
  if (!ExtraIndexOk(*w, nIndex, sizeof(LONG_PTR))) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  std::memcpy(&old, &w->extra[size_t(nIndex)], sizeof(old));
  std::memcpy(&w->extra[size_t(nIndex)], &dwNewLong, sizeof(dwNewLong));
  return old;
}

LONG GetWindowLongA(HWND hWnd, int nIndex) {
  // Non-negative offsets read 4 bytes, so a LONG fits where a LONG_PTR would fail the bounds
  // check. Negative indices go through the pointer-sized version and are truncated.
  if (nIndex >= 0) {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (!ExtraIndexOk(*w, nIndex, sizeof(LONG))) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    LONG value;
    std::memcpy(&value, &w->extra[size_t(nIndex)], sizeof(value));
    return value;
  }
  return static_cast<LONG>(GetWindowLongPtrA(hWnd, nIndex));
}

LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
  // Same split as GetWindowLongA: 4-byte writes for offsets, and the pointer-sized setter for
  // predefined indices.
  if (nIndex >= 0) {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (!ExtraIndexOk(*w, nIndex, sizeof(LONG))) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    LONG old;
    std::memcpy(&old, &w->extra[size_t(nIndex)], sizeof(old));
    std::memcpy(&w->extra[size_t(nIndex)], &dwNewLong, sizeof(dwNewLong));
    return old;
  }
  return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, dwNewLong));
}

ULONG_PTR GetClassLongPtrA(HWND hWnd, int nIndex) {
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Read through the window's class, which is shared by every window of that class. GCLP_WNDPROC
  // returns the class procedure, not the window's possibly replaced one.
  const WindowClass &c = *w->cls;
  switch (nIndex) {
    case GCLP_HCURSOR:
      return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HICON:
      return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCLP_HICONSM:
      return reinterpret_cast<ULONG_PTR>(c.iconSmall);
    case GCLP_HBRBACKGROUND:
      return reinterpret_cast<ULONG_PTR>(c.background);
    case GCLP_WNDPROC:
      return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCL_STYLE:
      return c.style;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

ULONG_PTR SetClassLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A change here affects every window of this class.
  WindowClass &c = *w->cls;
  ULONG_PTR old;
  switch (nIndex) {
    case GCLP_HCURSOR:
      old = reinterpret_cast<ULONG_PTR>(c.cursor);
      c.cursor = reinterpret_cast<HCURSOR>(dwNewLong);
      return old;
    case GCLP_HICON:
      old = reinterpret_cast<ULONG_PTR>(c.icon);
      c.icon = reinterpret_cast<HICON>(dwNewLong);
      return old;
    case GCLP_HICONSM:
      old = reinterpret_cast<ULONG_PTR>(c.iconSmall);
      c.iconSmall = reinterpret_cast<HICON>(dwNewLong);
      return old;
    case GCLP_HBRBACKGROUND:
      old = reinterpret_cast<ULONG_PTR>(c.background);
      c.background = reinterpret_cast<HBRUSH>(dwNewLong);
      return old;
    case GCL_STYLE:
      old = c.style;
      c.style = static_cast<UINT>(dwNewLong);
      return old;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// --- text and lookup ---

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A null string clears the title. The title is copied to the SDL window, which only top-level
  // display windows have.
  w->title = lpString ? lpString : "";
  if (w->sdl) SetDisplayWindowTitle(w->sdl, w->title.c_str());
  return TRUE;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  // The buffer is cleared first, so the not-found path leaves an empty string.
  lpString[0] = 0;
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The text is truncated to leave room for the terminator. Example: title "Hello" with nMaxCount
  // 4 gives "Hel" and returns 3.
  size_t n = std::min(w->title.size(), size_t(nMaxCount - 1));
  std::memcpy(lpString, w->title.data(), n);
  lpString[n] = 0;
  return static_cast<int>(n);
}

int GetWindowTextLengthA(HWND hWnd) {
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The length in bytes, without the terminator.
  return static_cast<int>(w->title.size());
}

HWND FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow) {
  bool messageOnly = hWndParent == HWND_MESSAGE;
  if (hWndParent == kDesktop || messageOnly) hWndParent = nullptr;
  std::lock_guard<std::mutex> lock(StateMutex());
  std::vector<std::shared_ptr<Window>> candidates;
  for (auto &[h, w] : T().windows) {
    if (w->destroying) continue;
    bool child = (w->style & WS_CHILD) != 0;
    // With a parent, the candidates are its direct children. Without one, they are top-level
    // windows of the matching kind: message-only when HWND_MESSAGE was passed, ordinary otherwise.
    if (hWndParent ? (child && w->parent == hWndParent) : (!child && w->messageOnly == messageOnly))
      candidates.push_back(w);
  }
  // Most recently created first, as the top of the z-order.
  std::sort(candidates.begin(), candidates.end(), [](auto &a, auto &b) { return a->serial > b->serial; });
  // The search starts after hWndChildAfter. If that handle is not among the candidates, nothing is
  // found.
  bool started = hWndChildAfter == nullptr;
  for (auto &w : candidates) {
    if (!started) {
      started = w->handle == hWndChildAfter;
      continue;
    }
    if (lpszClass) {
      if (IS_INTRESOURCE(lpszClass)) {
        if (w->cls->atom != static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpszClass))) continue;
      } else if (!SameText(w->cls->name, lpszClass)) {
        continue;
      }
    }
    // Titles must match whole, ignoring case.
    if (lpszWindow && !SameText(w->title, lpszWindow)) continue;
    return w->handle;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  // Searches only ordinary top-level windows, newest first.
  return FindWindowExA(nullptr, nullptr, lpClassName, lpWindowName);
}

HWND GetParent(HWND hWnd) {
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // For a top-level window this is its owner, or null if it has none.
  return w->parent;
}

HWND GetDesktopWindow() { return kDesktop; }

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  std::lock_guard<std::mutex> lock(StateMutex());
  auto w = FindWindowLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The process id comes from getpid. The returned thread is the creating thread.
  if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(getpid());
  return w->thread;
}

// --- activation ---

BOOL SetForegroundWindow(HWND hWnd) {
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    auto w = FindWindowLocked(hWnd);
    // The window does not have to be visible. Activate checks the state again itself.
    if (!w || w->destroying || !IsTopLevel(*w)) return FALSE;
  }
  Activate(hWnd, false);
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> lock(StateMutex());
  // Reports the active window to any thread, but nothing while the app is inactive.
  return T().appActive ? T().active : nullptr;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> lock(StateMutex());
  if (!T().appActive) return nullptr;
  auto w = FindWindowLocked(T().active);
  // Only reported to the thread that owns the active window.
  return (w && SameThread(*w)) ? w->handle : nullptr;
}

// Focus is tracked per top-level window, so a child window is never reported.
HWND GetFocus() { return GetActiveWindow(); }

// --- rectangles ---

BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
  if (!lprc) return FALSE;
  *lprc = RECT{xLeft, yTop, xRight, yBottom};
  return TRUE;
}

BOOL OffsetRect(LPRECT lprc, int dx, int dy) {
  if (!lprc) return FALSE;
  lprc->left += dx;
  lprc->right += dx;
  lprc->top += dy;
  lprc->bottom += dy;
  return TRUE;
}

// A null pointer, or a zero or negative width or height, counts as empty.
BOOL IsRectEmpty(const RECT *lprc) { return !lprc || lprc->right <= lprc->left || lprc->bottom <= lprc->top; }

BOOL IntersectRect(LPRECT lprcDst, const RECT *a, const RECT *b) {
  if (!lprcDst || !a || !b) return FALSE;
  // Example: {0,0,10,10} and {5,5,20,20} give {5,5,10,10}. An empty result zeroes the destination
  // and returns FALSE.
  RECT r = {std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
            std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *lprcDst = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *lprcDst = r;
  return TRUE;
}

BOOL PtInRect(const RECT *lprc, POINT pt) {
  // Right and bottom edges are excluded. Example: (10,5) is not inside {0,0,10,10}.
  return lprc && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom;
}
