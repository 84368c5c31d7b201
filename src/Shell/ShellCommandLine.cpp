// What the command line asks of the shell: the host window of screensaver
// hack mode, and settings given as options.
#include <platform/window.h>
#include <windows.h>

#include <cstdlib>

#include "Engine/Shell/CommandLine.h"
#include "Engine/Shell/ScreensaverApp.h"
#include "Engine/Utils/Log.h"

void CScreensaverApp::SetUpHostWindow(const std::string &commandLine) {
  std::vector<std::string> args = ShellSplitCommandLine(commandLine);
  if (!args.empty()) args.erase(args.begin());
  TCommandLine parsed = ShellParseArguments(args, std::getenv("XSCREENSAVER_WINDOW"));
  if (parsed.m_Action != TCommandLine::Run || !parsed.m_bHostWindow) return;
  int width = 0, height = 0;
  unsigned long id = parsed.m_uHostWindowId;
  if (!PlatformUseHostWindow(id, parsed.m_bRootWindow, width, height)) {
    // Gone while it was opened (a host that ended its hack at once): an end,
    // not a failure.
    if (PlatformHostWindowDestroyed()) {
      m_bHostWindowGoneAtStart = true;
      return;
    }
    m_bHostWindowFailed = true;
    char text[160];
    if (parsed.m_bRootWindow)
      std::snprintf(text, sizeof(text), "frostmere: the root window cannot be drawn into (no X11 display)");
    else
      std::snprintf(text, sizeof(text),
                    "frostmere: the X11 window 0x%lx cannot be drawn into (no such window "
                    "or no X11 display)",
                    id);
    m_strHostWindowProblem = text;
    return;
  }
  m_bHostWindowMode = true;
  m_iCreationWidth = width;
  m_iCreationHeight = height;
}

void CScreensaverApp::ApplyCommandLineSettings() {
  std::vector<std::string> args = ShellSplitCommandLine(GetCommandLineA());
  if (!args.empty()) args.erase(args.begin());
  TCommandLine parsed = ShellParseArguments(args, nullptr);
  for (const auto &setting : parsed.m_Settings) {
    LogPrintf(GlobalLog, "Command line: %s = %i\n", setting.first.c_str(), setting.second);
    m_Settings.Get(setting.first) = Node::TEntry::FromInt(setting.second);
  }
}
