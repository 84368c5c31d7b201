#pragma once
// The program's command line as a Linux user meets it: the long options, the
// Windows-style switches (each matched as a whole argument) and the window a
// screensaver host hands over.
#include <string>
#include <utility>
#include <vector>

struct TCommandLine {
  enum EAction {
    Run,       // start in the mode the switches select
    Help,      // print the usage, exit 0
    Version,   // print the version, exit 0
    Settings,  // "/c": open the settings dialog
    Error      // print m_strError, exit 2
  };
  EAction m_Action = Run;
  std::string m_strError;
  bool m_bWallpaper = false;    // "/w"
  bool m_bTestingMode = false;  // "/TESTINGMODE=N,F,B"
  bool m_bAutostart = false;    // "--autostart": started by the desktop session
  bool m_bReportOnly = false;   // "/SHOWNORES", "/SHOWEXCEPTION": a message box, no scene
  bool m_bHostWindow = false;   // draw into a window another program owns
  bool m_bRootWindow = false;   // ... the root window ("--root")
  unsigned long m_uHostWindowId = 0;
  // Settings given as options ("--quality N"), laid over the stored
  // ones for this run: (setting name, value).
  std::vector<std::pair<std::string, int>> m_Settings;
};

// Reads the arguments after the program name. `hostWindowEnv` is the value of
// $XSCREENSAVER_WINDOW (null when unset): the window a host passes to a hack
// that was given no window on its command line.
TCommandLine ShellParseArguments(const std::vector<std::string> &args, const char *hostWindowEnv);

// An X11 window id in decimal or 0x-hexadecimal; false for anything else, for
// zero and for values beyond 32 bits.
bool ShellParseWindowId(const std::string &text, unsigned long &id);

// The text of --help; `program` is the name the program was called by.
std::string ShellUsageText(const std::string &program);

// The full path of the screensaver host's settings dialog found on PATH
// (xscreensaver-settings, or the older xscreensaver-demo); empty when none.
std::string ShellFindSettingsDialog();
// The program's own settings window, "<productId>-settings" beside the
// running program, else the host's dialog; empty when neither is installed.
std::string ShellFindSettingsWindow(const std::string &productId);
