#pragma once
// Where per-user files live. FROSTMERE_HOME moves all of them; otherwise the
// XDG directories are used. Directories are created on first use.
#include <string>

enum class PlatformDir { Config, State, Cache };

// The directory for the kind, with a trailing '/'; empty when it cannot be made
// (or there is no home folder, see PlatformUserDirsProblem).
std::string PlatformGetUserDir(PlatformDir kind);

// Where the desktop session looks for programs to start with it: the XDG
// autostart directory ($XDG_CONFIG_HOME/autostart, FROSTMERE_HOME/autostart
// when that is set), with a trailing '/'; empty when it cannot be made.
std::string PlatformGetAutostartDir();

// The user's home folder: $HOME when it is an absolute path, else the home of
// the account in the password database; empty when neither names one.
std::string PlatformGetHomeDir();

// An XDG folder: the variable's value when it is an absolute path (a relative
// one is ignored, as the XDG base directory rules say), else `underHome`
// below the home folder; empty with neither (or a null `underHome`).
std::string PlatformGetXdgDir(const char *variable, const char *underHome);

// Makes the environment agree, for the libraries and the programs started
// from here: HOME becomes the home folder when it is unset or relative (with
// none, FROSTMERE_HOME made absolute), and a relative XDG folder variable is
// removed. Call first thing in main, before other threads run.
void PlatformSettleUserDirsEnvironment();

// Why the per-user files have no place (FROSTMERE_HOME unset and no home
// folder); empty when they have one.
std::string PlatformUserDirsProblem();
