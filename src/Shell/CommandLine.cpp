// The command line: long options, exact Windows-style switches and the host
// window of a screensaver host.
#include "Engine/Shell/CommandLine.h"

#include <unistd.h>

#include "Engine/Shell/UserOptions.h"

#include <cerrno>
#include <cstdlib>

// Base 0 accepts decimal, 0x-hexadecimal and leading-zero octal. A sign or a leading space is
// rejected first, because strtoull would accept and negate "-1". Trailing text, zero and values
// above 32 bits also fail: "0x1A" gives 26, while "12abc" fails the end check.
bool ShellParseWindowId(const std::string &text, unsigned long &id) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // errno is reset so that only an ERANGE from this call counts.
  errno = 0;
  char *end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || !end || *end != '\0' || value == 0 || value > 0xFFFFFFFFull) return false;
  id = static_cast<unsigned long>(value);
  return true;
}

namespace {

TCommandLine Fail(const std::string &message) {
  TCommandLine result;
  result.m_Action = TCommandLine::Error;
  result.m_strError = message;
  return result;
}

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// "N,F,B": three decimal numbers of at most 32 bits, nothing else.
bool IsTestingModeValue(const std::string &text) {
  size_t i = 0;
  for (int number = 0; number < 3; ++number) {
    // A comma must come before the second and third numbers, so "1,2" fails because the third
    // number is missing.
    if (number > 0 && (i >= text.size() || text[i++] != ',')) return false;
    unsigned long long value = 0;
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i++] - '0');
      // The check runs after each digit, so the accumulator never overflows; "4294967296" fails.
      if (value > 0xFFFFFFFFull) return false;
    }
    if (i == start) return false;
  }
  // Anything after the third number is rejected, so "1,2,3," fails.
  return i == text.size();
}

// A decimal number from `low` to `high`, digits only.
bool ParseBounded(const std::string &text, int low, int high, int &value) {
  // At most six digits, so the value stays within 999999 and fits an int; leading zeros are
  // allowed, so "050" in the range 0..100 gives 50.
  if (text.empty() || text.size() > 6) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high;
}

}  // namespace

TCommandLine ShellParseArguments(const std::vector<std::string> &args, const char *hostWindowEnv) {
  TCommandLine result;
  bool help = false, version = false, settings = false, windowGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // Options that take a value accept it as the next argument or after '='
    // (':' for the Windows-style "/p:ID").
    auto value = [&](const char *name, char joiner, std::string &out) -> int {
      std::string prefix = std::string(name) + joiner;
      if (arg == name) {
        if (i + 1 >= args.size()) return -1;
        out = args[++i];
        return 1;
      }
      if (StartsWith(arg, prefix.c_str())) {
        out = arg.substr(prefix.size());
        return 1;
      }
      return 0;
    };
    // The settings of one run.
    const TUserOption *option = nullptr;
    int setting = 0, taken = 0;
    std::string id;
    // The first option that matches wins, and the loop stops there.
    for (const TUserOption &o : GetUserOptions()) {
      std::string name = std::string("--") + o.m_pOption;
      if (o.m_Kind == TUserOption::Off) {
        if (arg == name || arg == "--no-" + std::string(o.m_pOption)) {
          option = &o;
          // "--name" stores the value for 1 and "--no-name" the value for 0, both mapped through
          // UserOptionStoredValue.
          setting = UserOptionStoredValue(o, arg == name ? 1 : 0);
        }
      } else if ((taken = value(name.c_str(), '=', id)) != 0) {
        // A missing value and an out-of-range or non-digit value both end parsing with the same
        // message.
        if (taken < 0 || !ParseBounded(id, o.m_iMin, o.m_iMax, setting))
          return Fail("option '" + name + "' needs a number from " + std::to_string(o.m_iMin) + " to " +
                      std::to_string(o.m_iMax));
        option = &o;
      }
      if (option) break;
    }
    if (option) {
      // Each occurrence is appended, so a repeated option keeps every value in order.
      result.m_Settings.emplace_back(option->m_pSetting, setting);
    } else if (arg == "--help" || arg == "-h" || arg == "/?") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "/w") {
      result.m_bWallpaper = true;
    } else if (arg == "/a" || arg == "/s") {
      // Read by the shell itself.
    } else if (arg == "/SHOWNORES" || arg == "/SHOWEXCEPTION") {
      result.m_bReportOnly = true;
    } else if (arg == "/c" || StartsWith(arg, "/c:")) {
      settings = true;
    } else if (StartsWith(arg, "/TESTINGMODE=")) {
      // 13 is the length of "/TESTINGMODE="; the value is only checked here, not stored.
      if (!IsTestingModeValue(arg.substr(13)))
        return Fail("'" + arg + "' needs three whole numbers below 2^32: /TESTINGMODE=N,F,B");
      result.m_bTestingMode = true;
    } else if (arg == "--autostart") {
      result.m_bAutostart = true;
    } else if (arg == "--root" || arg == "-root") {
      // "--root" conflicts with any window option, whether that option comes before it or after
      // it.
      if (windowGiven) return Fail("only one window can be given");
      windowGiven = result.m_bHostWindow = result.m_bRootWindow = true;
    } else if ((taken = value("--window-id", '=', id)) != 0 || (taken = value("-window-id", '=', id)) != 0 ||
               (taken = value("/p", ':', id)) != 0) {
      if (taken < 0) return Fail("option '" + arg + "' needs a window id");
      if (windowGiven) return Fail("only one window can be given");
      if (!ShellParseWindowId(id, result.m_uHostWindowId))
        return Fail("'" + id + "' is not a window id (decimal or 0x-hexadecimal)");
      windowGiven = result.m_bHostWindow = true;
    } else {
      return Fail("unknown option '" + arg + "'");
    }
  }
  // Help wins over version, and version over settings. All three return before the window checks,
  // so "--autostart --help" prints help instead of failing the autostart rule.
  if (help) {
    result.m_Action = TCommandLine::Help;
    return result;
  }
  if (version) {
    result.m_Action = TCommandLine::Version;
    return result;
  }
  if (settings) {
    result.m_Action = TCommandLine::Settings;
    return result;
  }
  // A host names its window in the environment: a hack started without a
  // window option, or with "--root", draws there (the host's window is the
  // root as far as its hacks are concerned). Other modes ignore it.
  bool hostRoot = result.m_bRootWindow || (!windowGiven && !result.m_bWallpaper && !result.m_bTestingMode);
  // An empty variable counts as unset; the root flag is cleared because the host's window replaces
  // the root.
  if (hostRoot && hostWindowEnv && *hostWindowEnv) {
    result.m_bRootWindow = false;
    if (!ShellParseWindowId(hostWindowEnv, result.m_uHostWindowId))
      return Fail(std::string("XSCREENSAVER_WINDOW='") + hostWindowEnv + "' is not a window id");
    result.m_bHostWindow = true;
  }
  // The environment is never read when /w is given, since hostRoot is then false, so only an
  // explicit window option or "--root" reaches this check.
  if (result.m_bHostWindow && result.m_bWallpaper) return Fail("'/w' cannot be combined with a host window");
  // Autostart is accepted only together with "/w".
  if (result.m_bAutostart && !result.m_bWallpaper) return Fail("'--autostart' goes with '/w'");
  return result;
}

namespace {

// "  --sound-volume N    volume of the sounds, 0 to 100 %" for each option.
std::string OptionLines() {
  std::string out;
  for (const TUserOption &o : GetUserOptions()) {
    std::string name = std::string("--") + o.m_pOption;
    // Options of kind Off show both spellings; every other option shows " N" for its number.
    name += o.m_Kind == TUserOption::Off ? std::string(", --no-") + o.m_pOption : std::string(" N");
    out += "  " + name;
    // Names shorter than 18 are padded so that the help text starts at column 20 (2 + 18);
    // "--sound-volume N" is 16 characters and gets 2 spaces, while longer names move the help to a
    // new line indented 20 spaces.
    out += name.size() < 18 ? std::string(18 - name.size(), ' ') : std::string("\n" + std::string(20, ' '));
    out += std::string(o.m_pHelp) + "\n";
  }
  return out;
}

}  // namespace

std::string ShellUsageText(const std::string &program) {
  return "Usage: " + program +
         " [OPTION]...\n"
         "A real-time 3D winter scene: a screensaver and an animated desktop wallpaper.\n"
         "\n"
         "With no option the scene runs full-screen on every monitor until a key or a\n"
         "mouse button ends it.\n"
         "\n"
         "  /w                  run as the animated desktop wallpaper, with a tray icon\n"
         "  /a                  with /w: start the wallpaper with the desktop session\n"
         "  --autostart         with /w: started by the desktop session; waits 5 seconds\n"
         "                      for the desktop to settle (the autostart entry says it)\n"
         "  /s                  run as the full-screen screensaver (the default)\n"
         "  /c                  open the settings window\n"
         "  /p ID               draw into the X11 window ID (a preview)\n"
         "  --window-id ID      draw into the X11 window ID, decimal or 0x-hexadecimal\n"
         "  --root              draw into the root window\n"
         "  /TESTINGMODE=N,F,B  render with a fixed time step and save N numbered JPEG\n"
         "                      screenshots into the current directory, the first after\n"
         "                      F seconds of scene time, then every B seconds; needs no\n"
         "                      display\n"
         "  -h, --help          print this help and exit\n"
         "      --version       print the version and exit\n"
         "\n"
         "Settings for this run, over the stored ones:\n" +
         OptionLines() +
         "\n"
         "The settings window (/c) stores these and the setting Language, the language\n"
         "of the tray menu, the notifications, the messages and the window: en, de, fr\n"
         "or ru (English when unset). The settings file is described in frostmere(6).\n"
         "\n"
         "Run as a screensaver host's hack, the program draws into the window named by\n"
         "--window-id, --root or $XSCREENSAVER_WINDOW and leaves input and ending to the\n"
         "host.\n"
         "\n"
         "Environment: FROSTMERE_HOME moves the settings, the log and the caches;\n"
         "FROSTMERE_GRAPHICS_QUALITY=0..4 sets the starting graphics quality;\n"
         "FROSTMERE_HEADLESS_MODE=WxH or WxH@Hz sets the size of the screenshots when\n"
         "there is no display (320x200 to 16384x16384; 1280x720 unless set).\n"
         "\n"
         "Exit status: 0 on success, 1 when the program could not start (also when\n"
         "another full-screen or testing-mode run uses the same state directory, when\n"
         "the display that DISPLAY or WAYLAND_DISPLAY names does not answer, in every\n"
         "mode, and when there is no home folder), 2 for a bad command line or\n"
         "environment value (and, in the testing mode, a screenshot that could not be\n"
         "saved), 3 when the testing mode could not write its log,\n"
         "4 when the testing mode could not load the main scene pack.\n"
         "SIGTERM, SIGINT and SIGHUP end a run through its shutdown, with 0; the\n"
         "testing mode then ends with 128 plus the signal's number.\n";
}

std::string ShellFindSettingsDialog() {
  const char *path = std::getenv("PATH");
  // An unset or empty PATH falls back to a fixed list of directories.
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  // The first dialog name is searched through every directory before the second name is tried.
  for (const char *dialog : {"xscreensaver-settings", "xscreensaver-demo"}) {
    size_t start = 0;
    // The "<=" lets a trailing empty segment be visited; empty segments are skipped rather than
    // taken as the current directory.
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = dirs.substr(start, end - start);
      if (!dir.empty()) {
        std::string candidate = dir + "/" + dialog;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
      }
      start = end + 1;
    }
  }
  return std::string();
}

std::string ShellFindSettingsWindow(const std::string &productId) {
  char path[4096];
  // readlink does not add a terminator, so the length n builds the string; a path longer than the
  // buffer is cut short.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n > 0) {
    std::string program(path, static_cast<size_t>(n));
    // The settings program sits beside the executable: "/opt/app/bin/app" with productId "app"
    // gives "/opt/app/bin/app-settings". With no '/', npos + 1 wraps to 0 and only the name is
    // left.
    std::string own = program.substr(0, program.rfind('/') + 1) + productId + "-settings";
    if (access(own.c_str(), X_OK) == 0) return own;
  }
  // When there is no executable of its own beside the program, the host's dialog is searched
  // through PATH instead.
  return ShellFindSettingsDialog();
}
