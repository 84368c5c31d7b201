// Ending a run that cannot or need not go through the normal shutdown: a
// stop request while the run still starts, and the loss of the display.
#include <fcntl.h>
#include <platform/handles.h>
#include <platform/sound.h>
#include <platform/window.h>
#include <poll.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "Engine/Shell/ScreensaverApp.h"
#include "Engine/Shell/StopSignals.h"
#include "Engine/Utils/Log.h"

void CScreensaverApp::EndWithoutShutdown(const std::string &why, int code, bool displayGone) {
  // Only the first caller does the cleanup. Any later or concurrent caller blocks forever in
  // pause, so the process exits once, with the first code.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true))
    for (;;) pause();
  LogPrintf(GlobalLog, "%s\n", why.c_str());
  PlatformStopSoundOutput();
  // When the display is gone, no root window is given back.
  if (!displayGone) PlatformGiveBackRootWindow();
  PlatformRemoveNamedObjectsAtExit();
  LogPrintf(GlobalLog, "Ended without the shutdown, exit code %d\n", code);
  // _exit skips stdio flushing, so all C streams are flushed here first to keep the log lines.
  std::fflush(nullptr);
  // _exit skips destructors and static cleanup, which is why the shutdown path is avoided.
  _exit(code);
}

void CScreensaverApp::OnDisplayLost() {
  // Static; it finds the app through the global instance and does nothing if that instance is not
  // a CScreensaverApp.
  auto *app = dynamic_cast<CScreensaverApp *>(CD3DApplication::GetInstance());
  if (app) app->EndWithoutShutdown("The run ends without its display", 0, true);
}

int CScreensaverApp::GetStopSignalExitCode() {
  // Only testing mode reports the signal, as 128 plus its number, so signal 15 gives 143; in every
  // other case the code is 0.
  return m_bTestingMode && ShellStopSignalled() ? 128 + ShellStopSignalNumber() : 0;
}

// A stop signal is checked before the host window. why and code are written only when the function
// returns true.
bool CScreensaverApp::TakeStartupStopRequest(std::string &why, int &code) {
  if (ShellStopSignalled()) {
    why = std::string("Stop signal received (") + ShellStopSignalName() +
          ") before the scene was shown: ending";
    code = GetStopSignalExitCode();
    return true;
  }
  if (m_bHostWindowMode && PlatformHostWindowDestroyed()) {
    why = "Host window: the window was destroyed by its owner before the scene was shown: ending";
    code = 0;
    return true;
  }
  return false;
}

// Looks at the stop requests ten times a second, and at once when a stop
// signal arrives, until StopStartupWatch.
void CScreensaverApp::StartStartupWatch() {
  // No second watch is started while one runs, and a failed pipe leaves the watch unstarted.
  if (m_StartupWatch.joinable() || pipe2(m_iStartupWatchWake, O_CLOEXEC) != 0) return;
  m_StartupWatch = std::thread([this] {
    pollfd fds[2] = {{m_iStartupWatchWake[0], POLLIN, 0}, {ShellStopSignalDescriptor(), POLLIN, 0}};
    for (;;) {
      // The 100 ms timeout makes the loop check the stop requests even when no descriptor fires;
      // the return value is not used.
      poll(fds, 2, 100);
      // Any event on the wake pipe ends the thread; this is how StopStartupWatch stops it.
      if (fds[0].revents) return;
      std::string why;
      int code = 0;
      // Called from this thread, the function exits the whole process and never returns.
      if (TakeStartupStopRequest(why, code)) EndWithoutShutdown(why, code);
    }
  });
}

void CScreensaverApp::StopStartupWatch() {
  if (!m_StartupWatch.joinable()) return;
  const char byte = 1;
  // One byte is enough to wake the poll; the result of the write is not checked.
  ssize_t ignored = write(m_iStartupWatchWake[1], &byte, 1);
  (void)ignored;
  // The thread is joined before the pipe is closed, so it never polls a closed descriptor.
  m_StartupWatch.join();
  close(m_iStartupWatchWake[0]);
  close(m_iStartupWatchWake[1]);
  // -1 marks both ends as closed.
  m_iStartupWatchWake[0] = m_iStartupWatchWake[1] = -1;
}
