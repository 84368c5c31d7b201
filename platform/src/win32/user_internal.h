#pragma once
// State shared by the window, message, monitor, cursor and power sources.
// One mutex guards it; window procedures are always called with it released.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SDL_Window;

namespace user {

std::mutex &StateMutex();

struct WindowClass {
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int classExtra = 0;
  int windowExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON iconSmall = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  int windowCount = 0;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // the parent of a child window, the owner of a popup
  bool messageOnly = false;
  RECT rect = {};  // relative to the parent's client area for a child, else screen
  std::string title;
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  std::vector<unsigned char> extra;
  HICON iconBig = nullptr;
  HICON iconSmall = nullptr;
  DWORD thread = 0;
  SDL_Window *sdl = nullptr;
  uint32_t sdlId = 0;
  bool minimized = false;
  bool maximized = false;
  RECT restoreRect = {};
  bool destroying = false;
  uint64_t serial = 0;  // creation order
};

// --- window table (window.cpp); call with StateMutex held ---
std::shared_ptr<Window> FindWindowLocked(HWND hwnd);
// Live top-level windows (no children, no message-only ones) in creation order.
std::vector<std::shared_ptr<Window>> TopLevelWindowsLocked();
HWND WindowFromSDLIdLocked(uint32_t id);
RECT ScreenRectLocked(const Window &w);
bool IsChildOfLocked(HWND parent, HWND child);
HWND DesktopHandle();

// --- activation (window.cpp); call without the mutex ---
// Makes a window the active one; `fromDisplay` when the display reported it.
void Activate(HWND hwnd, bool fromDisplay);
// Activation left this process's windows.
void DeactivateApp();
// A window reported moved or resized by the display (SDL coordinates
// already converted); sends WM_MOVE / WM_SIZE when it changed.
void OnDisplayGeometry(HWND hwnd, const POINT *pos, const SIZE *size);
void OnDisplayMinimized(HWND hwnd, bool minimized);
// DefWindowProc's answer to WM_WINDOWPOSCHANGED.
void SendMoveAndSize(HWND hwnd, const WINDOWPOS &wp);

// --- queues (message.cpp) ---
// Extra facts of an input message, applied to the key state when the
// message is retrieved.
struct InputState {
  int vk = 0;  // key or button whose state changes (VK_LSHIFT, VK_LBUTTON, ...)
  bool down = false;
  int lockState = -1;  // Caps/Num/Scroll Lock: new toggle state when known
};
void PostInputMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const InputState &input);
// A window is gone: drop its queued messages and timers.
void ForgetWindowLocked(HWND hwnd);
// Calls the window procedure directly (same thread); 0 for an unknown window.
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// --- display (user_sdl.cpp) ---
bool IsDisplayThread();
void PumpDisplayEvents();
// Waits up to `ms` for a display event (display thread only).
void WaitDisplayEvents(int ms);
// Offset of the primary monitor in display coordinates: screen = display - origin.
POINT DisplayOrigin();
SDL_Window *CreateDisplayWindow(const Window &w, const RECT &screenRect);
void DestroyDisplayWindow(SDL_Window *sdl);
void ApplyDisplayGeometry(SDL_Window *sdl, const RECT &screenRect);
uint32_t DisplayWindowId(SDL_Window *sdl);
void ShowDisplayWindow(SDL_Window *sdl, bool visible);
void RaiseDisplayWindow(SDL_Window *sdl);
void MinimizeDisplayWindow(SDL_Window *sdl);
void SetDisplayWindowTitle(SDL_Window *sdl, const char *title);
void SetDisplayWindowTopmost(SDL_Window *sdl, bool topmost);
// Shows the SDL system cursor `systemCursor` (-1: none) or hides the cursor.
void ApplyDisplayCursor(int systemCursor, bool visible);
bool DisplayGlobalMouse(POINT &screen);
void DisplayWarpMouse(POINT screen);
// The host window (host_window.cpp): handed once to the next top-level window.
SDL_Window *TakeHostWindow();
bool IsHostWindow(SDL_Window *sdl);
// A host window "hidden" stops showing frames; the root window gets its own
// background back.
void ShowHostWindow(SDL_Window *sdl, bool visible);
void ForgetHostWindow(SDL_Window *sdl);
// Closes the window of a host window that its owner destroyed.
void PollHostWindow();
// The next window is to be of the desktop type (once).
bool TakeDesktopWindowType();
// The desktop-type window just created: prepared and watched; shown and
// hidden through the watch (true when `sdl` is that window).
void NoteDesktopWindow(SDL_Window *sdl);
bool ShowDesktopWindow(SDL_Window *sdl, bool visible);
bool IsDesktopWindow(SDL_Window *sdl);

// --- monitors (monitor.cpp) ---
struct MonitorDesc {
  RECT rect = {};  // screen coordinates; the primary starts at (0, 0)
  RECT work = {};
  int width = 0;
  int height = 0;
  int refresh = 0;
  int bitsPerPixel = 32;
  std::string name;
  // Where the display system has it: the X screen (several screens are laid
  // side by side in screen coordinates), the top-left corner in SDL's
  // coordinates of that screen, and the SDL display showing it (-1: none,
  // as for a RandR monitor that is part of one output).
  int xScreen = 0;
  POINT local = {0, 0};
  int sdlDisplay = -1;
};
std::vector<MonitorDesc> QueryMonitors();
RECT VirtualScreenRect();

// --- input state (cursor.cpp) ---
void ApplyKeyState(const InputState &input, bool retrieved);
BYTE KeyStateByte(int vk);  // retrieved state: 0x80 down, 0x01 toggled
void AddMouseMotion(int dx, int dy);
void AddMouseWheel(int delta);
void NoteCursorPos(POINT screen);
POINT LastCursorPos();
void NoteUserInput();
DWORD LastUserInputTick();
HCURSOR ClassCursorOrNull(HWND hwnd);

// --- X11 queries (power.cpp); false when there is no X display ---
bool X11IdleMilliseconds(unsigned long &idle);
bool X11ScreenSaverSettings(int &timeoutSeconds);
bool X11ScreenSaverOn(bool &on);
// XScreenSaver showing (blanked or locked); false when it does not run.
bool X11XScreenSaverBlanking(bool &blanking);
// The session's screen saver (org.freedesktop.ScreenSaver on the session
// bus) is active; false when none answers (session_saver.cpp).
bool SessionScreenSaverActive(bool &active);
bool X11DpmsOffTimeout(int &seconds);
bool X11MonitorOn(bool &on);
// Tells the windows registered for monitor power notifications (power.cpp).
void NotifyMonitorPower(bool on);

// Posts WM_DWMCOMPOSITIONCHANGED to every top-level window when a compositing
// manager started or ended since the last look (dwm_x11.cpp, at most once a
// second).
void PollComposition();

// Case-insensitive text comparison.
bool SameText(const std::string &a, const char *b);

}  // namespace user
