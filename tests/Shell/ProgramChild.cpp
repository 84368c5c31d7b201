#include "ProgramChild.h"

#include <platform/paths.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "TestSupport.h"

bool Exited(pid_t pid, int &code) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return false;
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return true;
}

void KillChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int StopChild(pid_t pid, int seconds) {
  if (pid <= 0) return -1;
  int code = 0;
  if (Exited(pid, code)) return code;
  kill(pid, SIGTERM);
  for (int i = 0; i < seconds * 20; ++i) {
    if (Exited(pid, code)) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  KillChild(pid);
  return -1;
}

std::string ProgramLogPath() { return PlatformGetUserDir(PlatformDir::State) + "Frostmere.log"; }

std::string ProgramLog() { return ReadWholeFile(ProgramLogPath()); }

bool WaitForProgramLog(const char *text, pid_t pid, int seconds, const std::string &path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int code = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadWholeFile(path).find(text) != std::string::npos) return true;
    if (pid > 0 && Exited(pid, code)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

#ifdef FROSTMERE_PROGRAM
pid_t StartWallpaper(const std::string &display) { return StartWallpaperWith({"DISPLAY=" + display}); }

pid_t StartWallpaperWith(const std::vector<std::string> &environment) {
  std::string dir = MakeTestDir("wallpaper");
  // Waits for log lines see this run's only.
  std::remove(ProgramLogPath().c_str());
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("FROSTMERE_NO_MESSAGEBOX", "1", 1);
    setenv("FROSTMERE_GRAPHICS_QUALITY", "1", 1);
    unsetenv("XSCREENSAVER_WINDOW");
    for (const std::string &entry : environment) {
      size_t equals = entry.find('=');
      std::string name = entry.substr(0, equals);
      if (equals == std::string::npos || equals + 1 == entry.size())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), entry.c_str() + equals + 1, 1);
    }
    execl(FROSTMERE_PROGRAM, FROSTMERE_PROGRAM, "/w", static_cast<char *>(nullptr));
    _exit(127);
  }
  return pid;
}
#endif
