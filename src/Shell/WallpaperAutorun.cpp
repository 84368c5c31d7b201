// Starting the wallpaper with the desktop session: an XDG autostart entry
// whose command runs this program with "/w --autostart". Switching it off
// deletes the entry.
#include <platform/files.h>
#include <platform/paths.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "Engine/Shell/ScreensaverApp.h"
#include "Engine/Utils/Log.h"

namespace {

const char kAutostartFile[] = "frostmere-wallpaper.desktop";

std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A path as one quoted argument of a desktop entry's Exec key: the quoting
// rule escapes '"', '`', '$' and '\', and the string rule then doubles every
// backslash once more.
bool QuoteExecArgument(const std::string &path, std::string &out) {
  out.assign(1, '"');
  for (char c : path) {
    if (c == '\n' || c == '\r') return false;
    if (c == '"' || c == '`' || c == '$')
      out += "\\\\", out += c;
    else if (c == '\\')
      out += "\\\\\\\\";
    else
      out += c;
  }
  out += '"';
  return true;
}

std::string ExecLineOf(const std::string &text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  return std::string();
}

}  // namespace

std::string CScreensaverApp::AutorunEntryPath() {
  std::string dir = PlatformGetAutostartDir();
  return dir.empty() ? std::string() : dir + kAutostartFile;
}

std::string CScreensaverApp::FormatAutorunCommand() {
  char path[1024] = {0};
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path) - 1);
  std::string quoted;
  if (!n || !QuoteExecArgument(std::string(path, n), quoted)) return std::string();
  return quoted + " /w";
}

std::string CScreensaverApp::FormatAutorunEntryCommand() {
  std::string command = FormatAutorunCommand();
  return command.empty() ? command : command + " --autostart";
}

void CScreensaverApp::ReadAutorun() {
  std::string path = AutorunEntryPath();
  // An entry is a few lines: anything else with its name is no entry of ours.
  std::string text;
  if (path.empty() || !PlatformReadRegularFile(path, 64 << 10, text)) {
    m_bAutorun = false;  // no entry: the session does not start the wallpaper
    return;
  }
  std::string exec = ExecLineOf(text);
  std::string own = FormatAutorunCommand();
  // Entries of earlier versions have no "--autostart".
  m_bAutorun = !exec.empty() && !own.empty() &&
               (Lower(exec) == Lower(FormatAutorunEntryCommand()) || Lower(exec) == Lower(own));
}

void CScreensaverApp::WriteAutorun() {
  if (!m_bAutorunChanged) return;
  std::string path = AutorunEntryPath();
  if (path.empty()) {
    LogPrintf(GlobalLog, "Autostart: no autostart directory\n");
    return;
  }
  std::error_code ec;
  if (!m_bAutorun) {
    std::filesystem::remove(path, ec);
    LogPrintf(GlobalLog, "Autostart: %s removed\n", path.c_str());
    return;
  }
  std::string command = FormatAutorunEntryCommand();
  if (command.empty()) {
    LogPrintf(GlobalLog, "Autostart: the program's path cannot be written into an autostart entry\n");
    return;
  }
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + m_strWallpaperName +
                            "\nExec=" + command +
                            "\nIcon=frostmere\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // A new file renamed over the name: never written through a link.
  if (!PlatformReplaceFile(path, entry.data(), entry.size())) {
    LogPrintf(GlobalLog, "Autostart: %s cannot be written (%s)\n", path.c_str(),
              PlatformOpenErrorText(errno).c_str());
    return;
  }
  LogPrintf(GlobalLog, "Autostart: %s written\n", path.c_str());
}
