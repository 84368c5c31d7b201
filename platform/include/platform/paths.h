#pragma once
// Where per-user files live. FROSTMERE_HOME moves all of them; otherwise the
// XDG directories are used. Directories are created on first use.
#include <string>

enum class PlatformDir { Config, State, Cache };

// The directory for the kind, with a trailing '/'; empty when it cannot be made.
std::string PlatformGetUserDir(PlatformDir kind);

// Where the desktop session looks for programs to start with it: the XDG
// autostart directory ($XDG_CONFIG_HOME/autostart, FROSTMERE_HOME/autostart
// when that is set), with a trailing '/'; empty when it cannot be made.
std::string PlatformGetAutostartDir();
