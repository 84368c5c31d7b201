#pragma once
// The notification-area icon and pop-up menus, over a StatusNotifierItem with
// its exported menu on the D-Bus session bus; balloon tips become desktop
// notifications.
#include "win32/types.h"

// Notification-area icon.
#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_INFO 0x00000010

#define NIIF_NONE 0x00000000
#define NIIF_INFO 0x00000001
#define NIIF_WARNING 0x00000002
#define NIIF_ERROR 0x00000003

typedef struct _NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;  // with NIF_ICON: the program's icon resource, shown as a pixmap
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
} NOTIFYICONDATAA, *PNOTIFYICONDATAA;

// NIM_ADD exports the icon and registers it with the tray host; FALSE when
// there is no session bus or no host (the icon stays exported and the window
// gets the "TaskbarCreated" message when a host appears). A right-click (or
// the host asking for the menu) posts uCallbackMessage with WM_RBUTTONUP in
// lParam to hWnd. NIF_INFO shows szInfoTitle and szInfo as a notification
// for uTimeout milliseconds.
BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData);
#define Shell_NotifyIcon Shell_NotifyIconA

// Pop-up menus. TrackPopupMenu publishes the menu as the icon's menu and,
// with TPM_RETURNCMD, returns the identifier of the item the user chose, or 0
// when the menu was closed without a choice, was not shown within its time,
// or another menu is being tracked (one menu at a time).
#define MF_STRING 0x00000000
#define MF_ENABLED 0x00000000
#define MF_UNCHECKED 0x00000000
#define MF_GRAYED 0x00000001
#define MF_DISABLED 0x00000002
#define MF_CHECKED 0x00000008
#define MF_SEPARATOR 0x00000800
#define MF_BYCOMMAND 0x00000000

#define TPM_LEFTALIGN 0x0000
#define TPM_RIGHTALIGN 0x0008
#define TPM_NONOTIFY 0x0080
#define TPM_RETURNCMD 0x0100

HMENU CreatePopupMenu();
BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
BOOL DestroyMenu(HMENU hMenu);
// Sets (MF_CHECKED) or clears (MF_UNCHECKED) the check mark of the item with
// the identifier (MF_BYCOMMAND) and makes it a check item, which a panel
// draws with its box in both states; an item appended with MF_CHECKED is one
// too. The previous state, or (DWORD)-1 when there is no such item.
DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck);
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT *prcRect);
#define AppendMenu AppendMenuA

// Process-wide message identifiers from 0xC000 on, one per name (names
// compare case-insensitively).
UINT RegisterWindowMessageA(LPCSTR lpString);
#define RegisterWindowMessage RegisterWindowMessageA
