/*
 * Declares the Win32 user-interface surface of the platform layer: window classes, windows and
 * their data slots, per-thread message queues, timers, cursor and keyboard state, monitors and
 * display modes, message boxes and system parameters. A class registered from WNDCLASSA or
 * WNDCLASSEXA names the WNDPROC that windows made by CreateWindowExA use. Messages reach that
 * procedure in one of two ways: directly through SendMessageA, or as MSG records queued by
 * PostMessageA, drained by PeekMessageA or GetMessageA, then passed through TranslateMessage and
 * DispatchMessageA. Constants keep their Win32 values, so code written against that API compiles
 * and compares unchanged. The closing block maps the plain names onto the A functions.
 */
#pragma once
// Windows, the message queue, timers, cursor, keyboard state, monitors,
// message boxes and system parameters. Windows are SDL windows when a display
// exists and virtual objects otherwise; messages flow the same way in both.
#include "win32/types.h"

#ifndef ERROR_INVALID_FLAGS
// Each error code is defined only when no earlier header has defined it, so an existing definition
// wins and no redefinition arises. The values are the Win32 ones, so GetLastError results compare
// as code written for that API expects.
#define ERROR_INVALID_FLAGS 1004L
#endif
#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#ifndef ERROR_INVALID_CURSOR_HANDLE
#define ERROR_INVALID_CURSOR_HANDLE 1402L
#endif
#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_CLASS_DOES_NOT_EXIST
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#endif
#ifndef ERROR_CLASS_HAS_WINDOWS
#define ERROR_CLASS_HAS_WINDOWS 1412L
#endif
#ifndef ERROR_INVALID_INDEX
#define ERROR_INVALID_INDEX 1413L
#endif
#ifndef ERROR_INVALID_MONITOR_HANDLE
#define ERROR_INVALID_MONITOR_HANDLE 1461L
#endif
#ifndef ERROR_TIMEOUT
#define ERROR_TIMEOUT 1460L
#endif

typedef HANDLE HGDIOBJ;
typedef DWORD_PTR *PDWORD_PTR;

// Long-coordinate point, used by DEVMODEA::dmPosition to place a display on the virtual desktop.
typedef struct _POINTL {
  LONG x, y;
} POINTL, *PPOINTL;

// These pack two 16-bit halves, low first: MAKELPARAM(10, 20) is 0x0014000A. Passing through DWORD
// zero-extends the result, so on a 64-bit build the upper 32 bits of the WPARAM, LPARAM or LRESULT
// stay clear even when the high half is 0x8000 or more.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
// The coordinates are cast through short so that points left of or above the origin stay negative,
// as on a monitor placed at negative desktop coordinates: a low word of 0xFFF6 yields -10 rather
// than 65526.
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
// The wheel delta is signed in the high word and counts in units of WHEEL_DELTA: one notch forward
// gives 120, and one notch back gives 0xFF88, which this macro reads as -120.
#define GET_WHEEL_DELTA_WPARAM(wp) ((short)HIWORD(wp))
#define GET_KEYSTATE_WPARAM(wp) (LOWORD(wp))
#define GET_XBUTTON_WPARAM(wp) (HIWORD(wp))
// The integer is truncated to 16 bits and carried in a pointer, so IDC_ARROW and the like are
// values below 0x10000, not strings. Anything that receives such an LPCSTR has to tell it apart
// from a real name before reading characters from it.
#define MAKEINTATOM(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))

// Window procedures and classes.
typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK *TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagWNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
} WNDCLASSA, *PWNDCLASSA, *LPWNDCLASSA;

// Same fields as WNDCLASSA, with cbSize in front and a small icon at the end; in the Win32
// convention cbSize carries sizeof(WNDCLASSEXA).
typedef struct tagWNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXA, *PWNDCLASSEXA, *LPWNDCLASSEXA;

// Fields run in the reverse order of CreateWindowExA's parameters (cy, cx, y, x), as in the Win32
// layout, so fill and read them by name, not by position. lpCreateParams carries CreateWindowExA's
// lpParam.
typedef struct tagCREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

// Carried by WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED. flags holds SWP_ bits that tell which
// of x, y, cx, cy and hwndInsertAfter are meaningful.
typedef struct tagWINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
} WINDOWPOS, *LPWINDOWPOS, *PWINDOWPOS;

// Class styles.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_NOCLOSE 0x0200

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
// WS_CAPTION is WS_BORDER | WS_DLGFRAME (0x00800000 | 0x00400000), so a style with only WS_BORDER
// shares a bit with it. Test for a caption with (style & WS_CAPTION) == WS_CAPTION, not with a
// plain nonzero AND.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
// Worked value: 0x00C00000 | 0x00080000 | 0x00040000 | 0x00020000 | 0x00010000 = 0x00CF0000.
// WS_OVERLAPPED adds nothing because it is zero, so a window is overlapped when neither WS_POPUP
// nor WS_CHILD is set.
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
// Evaluates to 0x80880000.
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_APPWINDOW 0x00040000L
#define WS_EX_LAYERED 0x00080000L
#define WS_EX_NOACTIVATE 0x08000000L

// INT_MIN as an int, a value no real coordinate or size takes, so it can mark X or nWidth of
// CreateWindowExA as a request for a default.
#define CW_USEDEFAULT ((int)0x80000000)

// These pseudo-handles are small or negative sentinels, not windows. HWND_TOP to HWND_NOTOPMOST go
// in SetWindowPos's hWndInsertAfter, HWND_MESSAGE serves as a parent, and HWND_BROADCAST as a
// message target. HWND_TOP is the null handle, so a null hWndInsertAfter means the top of the
// order.
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)
#define HWND_BROADCAST ((HWND)0xffff)

// ShowWindow commands.
#define SW_HIDE 0
// SW_NORMAL and SW_SHOWNORMAL share 1, and SW_MAXIMIZE and SW_SHOWMAXIMIZED share 3, so a switch
// on nCmdShow may list only one name of each pair.
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// SetWindowPos flags.
#define SWP_NOSIZE 0x0001
// The SWP_ bits combine: SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER is 0x0007 and leaves x, y, cx, cy
// and hWndInsertAfter unused, as when a call only shows or hides a window.
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOCOPYBITS 0x0100
#define SWP_NOOWNERZORDER 0x0200
#define SWP_NOSENDCHANGING 0x0400
#define SWP_ASYNCWINDOWPOS 0x4000

// Window and class data indices.
#define GWLP_WNDPROC (-4)
// Negative indices pick built-in slots; in the Win32 convention, non-negative ones are byte
// offsets into the cbWndExtra area.
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
// Class indices share numbers with window indices (GCLP_HCURSOR and GWLP_ID are both -12), so each
// index is meaningful only to its own Get/Set family.
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_HCURSOR (-12)
#define GCLP_HICON (-14)
#define GCLP_WNDPROC (-24)
#define GCL_STYLE (-26)
#define GCLP_HICONSM (-34)

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
// WM_SETTINGCHANGE and WM_WININICHANGE are one message under two names.
#define WM_SETTINGCHANGE 0x001A
#define WM_WININICHANGE 0x001A
#define WM_ACTIVATEAPP 0x001C
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_GETMINMAXINFO 0x0024
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_CONTEXTMENU 0x007B
#define WM_DISPLAYCHANGE 0x007E
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_NCHITTEST 0x0084
#define WM_NCPAINT 0x0085
#define WM_NCACTIVATE 0x0086
// The FIRST/LAST pairs bound ranges for the filter arguments of PeekMessageA and GetMessageA:
// passing WM_KEYFIRST and WM_KEYLAST retrieves only messages from 0x0100 to 0x0109.
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_DEADCHAR 0x0103
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYLAST 0x0109
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
// WM_MOUSEFIRST to WM_MOUSELAST cover 0x0200 to 0x020D, from WM_MOUSEMOVE through the X-button
// double click.
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEWHEEL 0x020A
#define WM_XBUTTONDOWN 0x020B
#define WM_XBUTTONUP 0x020C
#define WM_XBUTTONDBLCLK 0x020D
#define WM_MOUSELAST 0x020D
#define WM_POWERBROADCAST 0x0218
#define WM_DWMCOMPOSITIONCHANGED 0x031E
// Private messages start here: WM_USER for a window class's own use and WM_APP for
// application-wide ones.
#define WM_USER 0x0400
#define WM_APP 0x8000

// WM_SIZE types, WM_ACTIVATE states, WM_MOUSEACTIVATE results.
#define SIZE_RESTORED 0
// SIZE_ values arrive in WM_SIZE's wParam and WA_ values in the low word of WM_ACTIVATE's wParam.
// MA_ values are what a WNDPROC returns for WM_MOUSEACTIVATE.
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define MA_ACTIVATE 1
#define MA_ACTIVATEANDEAT 2
#define MA_NOACTIVATE 3
#define MA_NOACTIVATEANDEAT 4

// WM_SETICON sizes.
#define ICON_SMALL 0
#define ICON_BIG 1

// Hit-test results.
#define HTERROR (-2)
// Hit-test codes are what WM_NCHITTEST returns. The two below zero mark a point that hits nothing
// usable (HTERROR) or one that should pass to the window beneath (HTTRANSPARENT).
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2

// System commands (wParam of WM_SYSCOMMAND).
#define SC_SIZE 0xF000
// In WM_SYSCOMMAND's wParam the low four bits are used internally in the Win32 convention, so
// handlers compare (wParam & 0xFFF0) with these.
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_KEYMENU 0xF100
#define SC_RESTORE 0xF120
#define SC_SCREENSAVE 0xF140
#define SC_MONITORPOWER 0xF170

// Mouse-message key flags and wheel units.
#define MK_LBUTTON 0x0001
// MK_ bits travel in the low word of a mouse message's wParam (GET_KEYSTATE_WPARAM). XBUTTON1 and
// XBUTTON2 name the button in the high word (GET_XBUTTON_WPARAM) of the WM_XBUTTON messages.
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
#define MK_XBUTTON1 0x0020
#define MK_XBUTTON2 0x0040
#define XBUTTON1 0x0001
#define XBUTTON2 0x0002
#define WHEEL_DELTA 120

// PeekMessage options.
#define PM_NOREMOVE 0x0000
// PM_NOREMOVE is zero, so it cannot be tested with a bit mask; a call removes the message only
// when PM_REMOVE is set.
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// SendMessageTimeout options.
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002

// Timers.
#define USER_TIMER_MINIMUM 0x0000000A
// SetTimer intervals are in milliseconds; these bounds are 10 ms and the largest positive 32-bit
// value.
#define USER_TIMER_MAXIMUM 0x7FFFFFFF

ATOM RegisterClassA(const WNDCLASSA *lpWndClass);
ATOM RegisterClassExA(const WNDCLASSEXA *lpWndClass);
BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);

// lpParam reaches the window procedure as CREATESTRUCTA::lpCreateParams during creation. X, Y,
// nWidth and nHeight accept CW_USEDEFAULT.
HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                     LPVOID lpParam);
// Same call with a zero extended style.
#define CreateWindowA(cls, name, style, x, y, w, h, parent, menu, inst, param) \
  CreateWindowExA(0, cls, name, style, x, y, w, h, parent, menu, inst, param)
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindow(HWND hWnd);
BOOL IsWindowVisible(HWND hWnd);
BOOL IsIconic(HWND hWnd);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL UpdateWindow(HWND hWnd);
// Minimises the window (it is not destroyed).
BOOL CloseWindow(HWND hWnd);
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
// Windows here have no frame: the window rectangle is the client rectangle.
BOOL AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu);
BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle);
BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
// Rectangles follow the Win32 convention that right and bottom lie just outside the area. PtInRect
// on {0, 0, 10, 10} accepts (9, 9) but not (10, 10), and a rectangle with right <= left or bottom
// <= top is empty.
BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom);
BOOL OffsetRect(LPRECT lprc, int dx, int dy);
BOOL IntersectRect(LPRECT lprcDst, const RECT *lprcSrc1, const RECT *lprcSrc2);
BOOL IsRectEmpty(const RECT *lprc);
BOOL PtInRect(const RECT *lprc, POINT pt);
BOOL ValidateRect(HWND hWnd, const RECT *lpRect);
BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase);

// Get and Set work on the same slots, chosen by the GWLP_ and GWL_ indices above; the Set
// functions return the slot's previous value.
LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex);
LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
// 32-bit forms of the same slots. A pointer-sized value such as GWLP_WNDPROC or GWLP_USERDATA
// needs the Ptr functions on a 64-bit build, since a LONG cannot hold it.
LONG GetWindowLongA(HWND hWnd, int nIndex);
LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong);
ULONG_PTR GetClassLongPtrA(HWND hWnd, int nIndex);
ULONG_PTR SetClassLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);
// nMaxCount counts the terminating zero, so a 16-byte buffer holds at most 15 characters; the
// return value is the number copied without it.
int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
int GetWindowTextLengthA(HWND hWnd);

// Only this process's windows are found; there is no "Progman" or "WorkerW".
HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
HWND FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow);
HWND GetParent(HWND hWnd);
HWND GetDesktopWindow();
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);

BOOL SetForegroundWindow(HWND hWnd);
HWND GetForegroundWindow();
HWND GetActiveWindow();
HWND GetFocus();

// Message queue. Every thread has its own queue; a window's messages go to
// the queue of the thread that created it.
BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// In the Win32 convention this returns zero when it retrieves WM_QUIT and -1 on error, so loops
// are written as while (GetMessageA(...) > 0) rather than testing for nonzero.
BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL TranslateMessage(const MSG *lpMsg);
LRESULT DispatchMessageA(const MSG *lpMsg);
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Runs the window procedure and returns its result, unlike PostMessageA, which only queues the
// message and returns at once.
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult);
BOOL SendNotifyMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Queues WM_QUIT for the calling thread with nExitCode as its wParam, which ends a GetMessageA
// loop.
void PostQuitMessage(int nExitCode);
LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Timers run by the thread's message loop: WM_TIMER is produced when no
// other message is waiting; with a TIMERPROC, DispatchMessage calls it.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
// uIDEvent is matched together with hWnd, so different windows may use the same id.
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// Cursors and icons.
#define IDC_ARROW MAKEINTATOM(32512)
#define IDC_IBEAM MAKEINTATOM(32513)
#define IDC_WAIT MAKEINTATOM(32514)
#define IDC_CROSS MAKEINTATOM(32515)
#define IDC_HAND MAKEINTATOM(32649)
// IDI_APPLICATION and IDC_ARROW carry the same number, 32512; which resource is meant depends on
// whether LoadIconA or LoadCursorA receives it.
#define IDI_APPLICATION MAKEINTATOM(32512)
HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);
HCURSOR SetCursor(HCURSOR hCursor);
HCURSOR GetCursor();
// Returns the new display count after adding one for TRUE or subtracting one for FALSE. The cursor
// is shown while the count is zero or more, so calls have to be balanced.
int ShowCursor(BOOL bShow);
BOOL GetCursorPos(LPPOINT lpPoint);
BOOL SetCursorPos(int X, int Y);
HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);

// Stock brushes for window classes.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
HGDIOBJ GetStockObject(int i);

// Keyboard state: bit 0x8000 while down, bit 1 toggled (Caps Lock on etc.).
// GetKeyState follows the input messages the thread has retrieved.
SHORT GetKeyState(int nVirtKey);
// Both return a SHORT, so the 0x8000 down bit is its sign: a negative result means the key is
// down.
SHORT GetAsyncKeyState(int vKey);

// Monitors and display devices. Display devices are named "\\.\DISPLAY1",
// "\\.\DISPLAY2", ... in SDL display order; the primary one sits at (0, 0).
#define CCHDEVICENAME 32
#define CCHFORMNAME 32

// DeviceName holds CCHDEVICENAME (32) characters, enough for the \\.\DISPLAYn names; in the Win32
// convention cb carries sizeof(DISPLAY_DEVICEA).
typedef struct _DISPLAY_DEVICEA {
  DWORD cb;
  CHAR DeviceName[32];
  CHAR DeviceString[128];
  DWORD StateFlags;
  CHAR DeviceID[128];
  CHAR DeviceKey[128];
} DISPLAY_DEVICEA, *PDISPLAY_DEVICEA, *LPDISPLAY_DEVICEA;

#define DISPLAY_DEVICE_ATTACHED_TO_DESKTOP 0x00000001
#define DISPLAY_DEVICE_MULTI_DRIVER 0x00000002
#define DISPLAY_DEVICE_PRIMARY_DEVICE 0x00000004
#define DISPLAY_DEVICE_MIRRORING_DRIVER 0x00000008
#define DISPLAY_DEVICE_VGA_COMPATIBLE 0x00000010
// Flags of a monitor entry.
#define DISPLAY_DEVICE_ACTIVE 0x00000001
// The monitor flags reuse values of the adapter flags above: DISPLAY_DEVICE_ACTIVE and
// DISPLAY_DEVICE_ATTACHED_TO_DESKTOP are both 1. StateFlags is therefore read according to whether
// the entry describes an adapter or a monitor.
#define DISPLAY_DEVICE_ATTACHED 0x00000002

// dmFields marks with DM_ bits which members hold data. Check those bits before trusting
// dmPosition, dmBitsPerPel, dmPelsWidth, dmPelsHeight, dmDisplayFlags or dmDisplayFrequency.
typedef struct _devicemodeA {
  BYTE dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  // Printer and display fields overlay each other: dmPosition occupies the bytes of dmOrientation
  // through dmPaperWidth, so only one view is meaningful for a given device.
  union {
    struct {
      short dmOrientation;
      short dmPaperSize;
      short dmPaperLength;
      short dmPaperWidth;
      short dmScale;
      short dmCopies;
      short dmDefaultSource;
      short dmPrintQuality;
    };
    struct {
      POINTL dmPosition;
      DWORD dmDisplayOrientation;
      DWORD dmDisplayFixedOutput;
    };
  };
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  BYTE dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  union {
    DWORD dmDisplayFlags;
    DWORD dmNup;
  };
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
} DEVMODEA, *PDEVMODEA, *LPDEVMODEA;

#define DM_POSITION 0x00000020L
#define DM_BITSPERPEL 0x00040000L
#define DM_PELSWIDTH 0x00080000L
#define DM_PELSHEIGHT 0x00100000L
#define DM_DISPLAYFLAGS 0x00200000L
#define DM_DISPLAYFREQUENCY 0x00400000L

// Passed as iModeNum to EnumDisplaySettingsA in place of a mode index. ENUM_CURRENT_SETTINGS asks
// for the mode in use, while indices 0, 1, 2, ... list the modes until the call returns FALSE.
#define ENUM_CURRENT_SETTINGS ((DWORD)-1)
#define ENUM_REGISTRY_SETTINGS ((DWORD)-2)

typedef struct tagMONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
} MONITORINFO, *LPMONITORINFO;

// Derives from MONITORINFO, so its address passes to GetMonitorInfoA as LPMONITORINFO. In the
// Win32 convention, setting cbSize to sizeof(MONITORINFOEXA) is what asks for szDevice.
typedef struct tagMONITORINFOEXA : public tagMONITORINFO {
  CHAR szDevice[CCHDEVICENAME];
} MONITORINFOEXA, *LPMONITORINFOEXA;

#define MONITORINFOF_PRIMARY 0x00000001
#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002

// Returning FALSE from the callback stops EnumDisplayMonitors; returning TRUE continues.
typedef BOOL(CALLBACK *MONITORENUMPROC)(HMONITOR, HDC, LPRECT, LPARAM);

BOOL EnumDisplayDevicesA(LPCSTR lpDevice, DWORD iDevNum, PDISPLAY_DEVICEA lpDisplayDevice, DWORD dwFlags);
BOOL EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA *lpDevMode);
BOOL EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData);
HMONITOR MonitorFromRect(LPCRECT lprc, DWORD dwFlags);
HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags);
HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags);
BOOL GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi);

// System metrics.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_MOUSEPRESENT 19
#define SM_SWAPBUTTON 23
// The virtual-screen metrics describe the rectangle around every monitor, so SM_XVIRTUALSCREEN and
// SM_YVIRTUALSCREEN may be negative when a monitor lies left of or above the primary at (0, 0).
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80
#define SM_SAMEDISPLAYFORMAT 81
#define SM_SERVERR2 89
#define SM_REMOTESESSION 0x1000
int GetSystemMetrics(int nIndex);

// Message boxes. With a display (and FROSTMERE_NO_MESSAGEBOX unset) a box is
// shown; otherwise the text goes to stderr and the call returns at once.
#define MB_OK 0x00000000L
// The uType bits form groups: the low four bits pick the buttons, 0x10 to 0x40 the icon, and 0x100
// to 0x200 the default button. So MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is 0x0124.
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
// MessageBoxA answers with one of these IDs for the button chosen.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// System parameters.
#define SPI_GETSCREENSAVETIMEOUT 0x000E
#define SPI_SETSCREENSAVETIMEOUT 0x000F
#define SPI_GETSCREENSAVEACTIVE 0x0010
#define SPI_SETSCREENSAVEACTIVE 0x0011
#define SPI_SETDESKWALLPAPER 0x0014
#define SPI_GETWORKAREA 0x0030
#define SPI_GETLOWPOWERTIMEOUT 0x004F
#define SPI_GETPOWEROFFTIMEOUT 0x0050
#define SPI_GETLOWPOWERACTIVE 0x0053
#define SPI_GETPOWEROFFACTIVE 0x0054
#define SPI_SETSCREENSAVERRUNNING 0x0061
// The older name of the same action value, 0x0061.
#define SPI_SCREENSAVERRUNNING SPI_SETSCREENSAVERRUNNING
#define SPI_GETSCREENSAVERRUNNING 0x0072
#define SPI_GETDESKWALLPAPER 0x0073
// fWinIni bits for the SPI_SET actions: persist the change, or broadcast WM_SETTINGCHANGE.
// SPIF_SENDCHANGE is the same bit as SPIF_SENDWININICHANGE.
#define SPIF_UPDATEINIFILE 0x0001
#define SPIF_SENDWININICHANGE 0x0002
#define SPIF_SENDCHANGE SPIF_SENDWININICHANGE
BOOL SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

// The names without the "A". GetMessage has none: protobuf declares a
// member of that name.
#define RegisterClass RegisterClassA
// These are object-like macros, so any later identifier with one of these names is rewritten too,
// including a class member or a method of another library.
#define RegisterClassEx RegisterClassExA
#define UnregisterClass UnregisterClassA
#define WNDCLASS WNDCLASSA
#define WNDCLASSEX WNDCLASSEXA
#define CREATESTRUCT CREATESTRUCTA
#define CreateWindowEx CreateWindowExA
#define CreateWindow CreateWindowA
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLongPtr SetWindowLongPtrA
#define GetWindowLong GetWindowLongA
#define SetWindowLong SetWindowLongA
#define GetClassLongPtr GetClassLongPtrA
#define SetClassLongPtr SetClassLongPtrA
#define SetWindowText SetWindowTextA
#define GetWindowText GetWindowTextA
#define GetWindowTextLength GetWindowTextLengthA
#define FindWindow FindWindowA
#define FindWindowEx FindWindowExA
#define PeekMessage PeekMessageA
#define DispatchMessage DispatchMessageA
#define PostMessage PostMessageA
#define SendMessage SendMessageA
#define SendMessageTimeout SendMessageTimeoutA
#define SendNotifyMessage SendNotifyMessageA
#define DefWindowProc DefWindowProcA
#define CallWindowProc CallWindowProcA
#define LoadCursor LoadCursorA
#define LoadIcon LoadIconA
#define DISPLAY_DEVICE DISPLAY_DEVICEA
#define PDISPLAY_DEVICE PDISPLAY_DEVICEA
#define DEVMODE DEVMODEA
#define MONITORINFOEX MONITORINFOEXA
#define EnumDisplayDevices EnumDisplayDevicesA
#define EnumDisplaySettings EnumDisplaySettingsA
#define GetMonitorInfo GetMonitorInfoA
#define MessageBox MessageBoxA
#define SystemParametersInfo SystemParametersInfoA
