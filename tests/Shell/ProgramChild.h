#pragma once
// Whole runs of the program as a child process: starting the wallpaper,
// waiting for its log, ending it.
#include <sys/types.h>

#include <string>
#include <vector>

// True once the child has ended (it is reaped); `code` is its exit code, or
// minus the signal that ended it.
bool Exited(pid_t pid, int &code);
// SIGKILL, then reaps it.
void KillChild(pid_t pid);
// SIGTERM, then up to `seconds` for it to end; its exit code, or -1 when it
// had to be killed (or `pid` is no child).
int StopChild(pid_t pid, int seconds);

// The program's log in this test's home, its path and its text.
std::string ProgramLogPath();
std::string ProgramLog();
// Polls the log at `path` for `text` for up to `seconds`; false as soon as
// the child ends without it.
bool WaitForProgramLog(const char *text, pid_t pid, int seconds, const std::string &path = ProgramLogPath());

// `frostmere /w` on `display` at graphics quality 1, in a folder of its own;
// the log of an earlier run is removed first.
pid_t StartWallpaper(const std::string &display);
// The same with the environment entries "NAME=value" ("NAME=" unsets it).
pid_t StartWallpaperWith(const std::vector<std::string> &environment);
