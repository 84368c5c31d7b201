#pragma once
// The desktop session's message bus. The program uses one where the session
// has it and never starts one of its own: libraries would otherwise start a
// bus daemon ("autolaunch") that outlives the program.
#include <string>

// The bus address the environment names ($DBUS_SESSION_BUS_ADDRESS, else the
// per-user bus socket in $XDG_RUNTIME_DIR); empty when there is none.
std::string PlatformSessionBusAddress();

// Called first thing by a program: when there is no session bus, tells the
// libraries (and programs started from here) that there is none, so that
// none of them starts one. True when a session bus is there.
bool PlatformNoBusAutolaunch();
