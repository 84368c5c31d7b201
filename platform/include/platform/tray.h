#pragma once
// Controls of the notification-area icon's bus service beyond the Win32
// calls of <shellapi.h>.

// How long TrackPopupMenu waits for a choice before it counts the menu as
// dismissed (2 minutes unless set).
void PlatformSetTrayMenuTimeout(unsigned milliseconds);

// How long a tray host's request for the menu is held while the program
// builds it, before the host is answered with the menu it had (2 s unless
// set).
void PlatformSetTrayMenuBuildWait(unsigned milliseconds);

// Whether the icon is registered with a tray host now.
bool PlatformTrayIconRegistered();
