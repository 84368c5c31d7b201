#pragma once
// Whole runs of the program as a child process: starting the wallpaper,
// waiting for its log, ending it.
#include <sys/types.h>

#include <set>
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

// Up to `seconds` for the child to end by itself; its exit code, or -1000
// when it had to be killed.
int WaitForExit(pid_t pid, int seconds);

// The program's log in this test's home, its path and its text.
std::string ProgramLogPath();
std::string ProgramLog();
// Polls the log at `path` for `text` for up to `seconds`; false as soon as
// the child ends without it.
bool WaitForProgramLog(const char *text, pid_t pid, int seconds, const std::string &path = ProgramLogPath());

// The program with `args` on `display`, run from `dir` at graphics quality 1
// and without message boxes; the log of an earlier run is removed first.
// `environment` adds "NAME=value" entries ("NAME=" unsets it); `errorPath`,
// when given, receives its standard error.
pid_t StartProgram(const std::string &display, const std::string &dir, const std::vector<std::string> &args,
                   const std::vector<std::string> &environment = {}, const std::string &errorPath = "");
// `frostmere /w` on `display`, in a folder of its own.
pid_t StartWallpaper(const std::string &display);
// The same with only the environment entries (DISPLAY among them).
pid_t StartWallpaperWith(const std::vector<std::string> &environment);

// The settings window program on `display`, its output going to
// `outputPath`; without the accessibility bridge, which has no bus here.
pid_t StartSettingsWindow(const std::string &display, const std::string &outputPath);
// The shown top-level window titled `title` (the settings window's English
// title by default) on `display` (an Xlib Display); 0 when none within
// `seconds`, or once `pid` (when > 0) ended.
unsigned long WaitForSettingsWindow(void *display, pid_t pid, int seconds,
                                    const char *title = "Frostmere Settings");

// The names of the files in `dir` (none when it does not exist).
std::set<std::string> FilesIn(const std::string &dir);
