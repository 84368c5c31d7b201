#pragma once
// Where per-user files live. FROSTMERE_HOME moves all of them; otherwise the
// XDG directories are used. Directories are created on first use.
#include <string>

enum class PlatformDir { Config, State, Cache };

// The directory for the kind, with a trailing '/'; empty when it cannot be made.
std::string PlatformGetUserDir(PlatformDir kind);
