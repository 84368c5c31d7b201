// Program entry: the command line, the application object, its start-up,
// the main loop and the teardown.
#include <windows.h>

#include <platform/paths.h>
#include <platform/session_bus.h>
#include <platform/window.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Shell/CommandLine.h"
#include "Engine/Shell/StopSignals.h"
#include "FrostmereApp.h"

#ifndef FROSTMERE_VERSION
#define FROSTMERE_VERSION "1.0"
#endif

namespace {

std::string ProgramName(const char *argv0) {
  std::string name = argv0 ? argv0 : "frostmere";
  size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// From the process's first instruction after the libraries are loaded, before
// any of them or any static object is set up: a stop signal from here on is
// noted, and acted on once the run can end through its shutdown.
void StartEarly(int, char **, char **) { ShellWatchStopSignals(); }
using TStartEarly = void (*)(int, char **, char **);
__attribute__((section(".preinit_array"), used)) const TStartEarly kStartEarly = StartEarly;

// "/c": the program's settings window, else the screensaver host's dialog.
int OpenSettingsDialog(const std::string &program) {
  std::string dialog = ShellFindSettingsWindow("frostmere");
  if (!dialog.empty()) {
    ShellReleaseStopSignals();
    execl(dialog.c_str(), dialog.c_str(), static_cast<char *>(nullptr));
    std::fprintf(stderr, "%s: %s cannot be started\n", program.c_str(), dialog.c_str());
    return 1;
  }
  std::fprintf(stderr,
               "%s: no settings window is installed (frostmere-settings beside the program); the settings are "
               "the command-line options (see '%s --help') and the stored settings\n",
               program.c_str(), program.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  // The libraries put their files where this program puts its own.
  PlatformSettleUserDirsEnvironment();
  // Without a session bus, no library may start one for us.
  PlatformNoBusAutolaunch();
  std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  TCommandLine commandLine = ShellParseArguments(args, std::getenv("XSCREENSAVER_WINDOW"));
  switch (commandLine.m_Action) {
    case TCommandLine::Help:
      std::fputs(ShellUsageText(program).c_str(), stdout);
      return 0;
    case TCommandLine::Version:
      std::printf("Frostmere %s\n", FROSTMERE_VERSION);
      return 0;
    case TCommandLine::Error:
      std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.c_str(),
                   commandLine.m_strError.c_str(), program.c_str());
      return 2;
    case TCommandLine::Settings:
      return OpenSettingsDialog(program);
    case TCommandLine::Run:
      break;
  }
  // A stop signal ends a run through its shutdown, whatever the mode (a
  // desktop session's logout sends them); so does the end of the X server,
  // without the parts that need it. A report's message box keeps the
  // signals' own meaning.
  if (commandLine.m_bReportOnly)
    ShellReleaseStopSignals();
  else
    PlatformSetDisplayLostHandler(&CScreensaverApp::OnDisplayLost);
  // The size of a run without a display: a value that cannot be read is an
  // error like a bad option, not a silent 1280x720.
  const char *headlessMode = std::getenv("FROSTMERE_HEADLESS_MODE");
  PlatformDisplayMode mode;
  if (headlessMode && *headlessMode && !PlatformParseDisplayMode(headlessMode, mode)) {
    std::fprintf(stderr,
                 "%s: FROSTMERE_HEADLESS_MODE='%s' is not WIDTHxHEIGHT or WIDTHxHEIGHT@HZ "
                 "(320x200 to 16384x16384, 1 to 1000 Hz)\n",
                 program.c_str(), headlessMode);
    return 2;
  }
  // Settings, log and caches go nowhere else than the user's own folders.
  const std::string homeProblem = PlatformUserDirsProblem();
  if (!homeProblem.empty()) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), homeProblem.c_str());
    return 1;
  }
  // A display that was asked for and does not answer ends every mode: the
  // testing mode's screenshots would come from another size and screen.
  const std::string displayProblem = commandLine.m_bReportOnly ? std::string() : PlatformDisplayProblem();
  if (!displayProblem.empty()) {
    std::fprintf(stderr,
                 "%s: %s; unset DISPLAY and WAYLAND_DISPLAY to render screenshots without a display "
                 "(/TESTINGMODE=N,F,B)\n",
                 program.c_str(), displayProblem.c_str());
    return 1;
  }
  // Rendering where nobody sees it helps no one: without a display only the
  // testing mode, which writes screenshots, runs.
  if (!commandLine.m_bTestingMode && !commandLine.m_bReportOnly && !PlatformHasDisplay()) {
    std::fprintf(stderr,
                 "%s: no display (DISPLAY and WAYLAND_DISPLAY are unset); use /TESTINGMODE=N,F,B to render "
                 "screenshots without one\n",
                 program.c_str());
    return 1;
  }

  if (!commandLine.m_bTestingMode) PlatformRestoreDesktopOfEarlierRun();

  // The application object holds every scene module: it lives on the heap.
  auto app = std::make_unique<CFrostmereApp>(GetCommandLineA());
  // A crash starts the program again to offer its report.
  CScreensaverApp::EnableCrashHandler(true);
  // A failed start-up ends with a non-zero code; the teardown runs either way.
  INT exitCode = 1;
  if (SUCCEEDED(app->Create(GetModuleHandleA(nullptr)))) exitCode = app->Run();
  app->DestroyWindowAndDevice();
  return exitCode;
}
