// The command line: what each argument list selects, the errors, and the
// program's own answers (usage, version, exit codes) as a user sees them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Engine/Shell/CommandLine.h"
#include "TestSupport.h"

namespace {

// One parse case: the argument list, the host's environment value passed to ShellParseArguments
// (nullptr for none), and the expected action and flags.
struct TParseCase {
  std::vector<std::string> args;
  const char *env;
  TCommandLine::EAction action;
  bool wallpaper, host, root;
  // Expected window id; it is compared only for a host window that is not the root window.
  unsigned long id;
};

}  // namespace

// Read together, the cases show that a command-line id beats the environment's, and the
// environment's id replaces --root while /w and /TESTINGMODE ignore it. Both /a and --autostart
// are accepted beside /w. --help wins over --version in either order and leaves the other flags
// parsed.
TEST(CommandLine, ArgumentListsSelectTheMode) {
  using A = TCommandLine;
  const TParseCase cases[] = {
      {{}, nullptr, A::Run, false, false, false, 0},
      {{"/w"}, nullptr, A::Run, true, false, false, 0},
      {{"/w", "/a"}, nullptr, A::Run, true, false, false, 0},
      {{"/w", "--autostart"}, nullptr, A::Run, true, false, false, 0},
      {{"/s"}, nullptr, A::Run, false, false, false, 0},
      {{"/c"}, nullptr, A::Settings, false, false, false, 0},
      {{"/c:1234"}, nullptr, A::Settings, false, false, false, 0},
      {{"--window-id", "0x2a00007"}, nullptr, A::Run, false, true, false, 0x2a00007},
      {{"--window-id=4242"}, nullptr, A::Run, false, true, false, 4242},
      {{"-window-id", "77"}, nullptr, A::Run, false, true, false, 77},
      {{"/p", "123"}, nullptr, A::Run, false, true, false, 123},
      {{"/p:0x10"}, nullptr, A::Run, false, true, false, 16},
      {{"--root"}, nullptr, A::Run, false, true, true, 0},
      {{"-root"}, nullptr, A::Run, false, true, true, 0},
      // The host's environment names the window when the command line does not.
      {{}, "0x400001", A::Run, false, true, false, 0x400001},
      {{"--window-id", "5"}, "0x400001", A::Run, false, true, false, 5},
      {{"--root"}, "0x400001", A::Run, false, true, false, 0x400001},
      {{"/w"}, "0x400001", A::Run, true, false, false, 0},
      {{"/TESTINGMODE=1,2,3"}, "0x400001", A::Run, false, false, false, 0},
      {{"/w", "--help"}, nullptr, A::Help, true, false, false, 0},
      {{"-h"}, nullptr, A::Help, false, false, false, 0},
      {{"--version"}, nullptr, A::Version, false, false, false, 0},
      {{"--help", "--version"}, nullptr, A::Help, false, false, false, 0},
  };
  // Each case is traced by its arguments, each followed by a blank, plus its environment, e.g.
  // "--root env=0x400001".
  for (const TParseCase &c : cases) {
    std::string label;
    for (const std::string &a : c.args) label += a + " ";
    SCOPED_TRACE(label + (c.env ? std::string("env=") + c.env : std::string()));
    TCommandLine r = ShellParseArguments(c.args, c.env);
    // The parser's error text is printed when the action differs, so a wrongly rejected case shows
    // why.
    EXPECT_EQ(r.m_Action, c.action) << r.m_strError;
    EXPECT_EQ(r.m_bWallpaper, c.wallpaper);
    EXPECT_EQ(r.m_bHostWindow, c.host);
    EXPECT_EQ(r.m_bRootWindow, c.root);
    // The root window has no number to compare, so its cases leave the id at 0 unchecked.
    if (c.host && !c.root) {
      EXPECT_EQ(r.m_uHostWindowId, c.id);
    }
  }
  // The testing mode takes three numbers up to 4294967295, the largest 32-bit value; one more than
  // that is among the errors below.
  EXPECT_TRUE(ShellParseArguments({"/TESTINGMODE=3,5,5"}, nullptr).m_bTestingMode);
  EXPECT_TRUE(ShellParseArguments({"/TESTINGMODE=0,0,4294967295"}, nullptr).m_bTestingMode);
  EXPECT_TRUE(ShellParseArguments({"/SHOWNORES"}, nullptr).m_bReportOnly);
}

// The settings of one run, as the host's dialog passes them.
TEST(CommandLine, SettingOptionsBecomeSettingsOfTheRun) {
  using S = std::vector<std::pair<std::string, int>>;
  // Each case pairs arguments with the setting names and values the run should carry, compared as
  // a whole with m_Settings.
  const struct {
    std::vector<std::string> args;
    S settings;
  } cases[] = {
      {{"--root", "--quality", "2"}, {{"GraphicsQuality", 2}}},
      {{"--quality=0"}, {{"GraphicsQuality", 0}}},
      {{"--no-sound", "--music"}, {{"DisableSound", 1}, {"DisableMusic", 0}}},
      {{"--sound", "--no-music"}, {{"DisableSound", 0}, {"DisableMusic", 1}}},
      {{"--sound-volume", "0", "--music-volume=100"}, {{"SoundsVolumePercentage", 0}, {"MusicVolumePercentage", 100}}},
      {{"--camera-rocking", "200", "--tour-speed", "25"},
       {{"CameraRockingPercentage", 200}, {"CameraTourSpeedPercentage", 25}}},
      {{"--tour-speed=400", "/w"}, {{"CameraTourSpeedPercentage", 400}}},
  };
  // Both the "--option N" and "--option=N" forms are used, each on and off switch sets its setting
  // to 0 or 1, and --root or /w beside them still gives Run.
  for (const auto &c : cases) {
    std::string label;
    for (const std::string &a : c.args) label += a + " ";
    TCommandLine r = ShellParseArguments(c.args, nullptr);
    EXPECT_EQ(r.m_Action, TCommandLine::Run) << label << r.m_strError;
    EXPECT_EQ(r.m_Settings, c.settings) << label;
  }
  // Every option the usage lists.
  std::string usage = ShellUsageText("frostmere");
  // The usage text must name each option exactly as written here, with its N placeholder or its on
  // and off pair.
  for (const char *option : {"--quality N", "--sound, --no-sound", "--music, --no-music", "--sound-volume N",
                             "--music-volume N", "--camera-rocking N", "--tour-speed N"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

// The ranges these probe: quality 5, -1 and 12 fail while 0 and 2 pass. Volumes are limited to 0
// to 100, rocking above 200 fails and tour speed below 25 fails. Switches that take no value
// refuse "=".
TEST(CommandLine, SwitchesMatchWholeArgumentsAndBadInputIsAnError) {
  const std::vector<std::vector<std::string>> bad = {
      {"/W"},   // switches are case-sensitive
      {"/wx"},  // and whole arguments: no substring matches
      {"x/w"},
      {"--wallpaper"},
      {"--window-id"},       // the id is missing
      {"--window-id", "0"},  // no window has id 0
      {"--window-id", "-5"},
      {"--window-id", "12ab"},
      {"--window-id", "0x1ffffffff"},
      {"/p"},
      {"/p", "window"},
      {"--root", "--window-id", "5"},  // one window at a time
      {"--window-id", "5", "/p", "6"},
      {"/w", "--root"},  // the wallpaper has its own window
      {"/TESTINGMODE"},
      {"/TESTINGMODE=1,1"},  // three numbers
      {"/TESTINGMODE=bad"},
      {"/TESTINGMODE=1,2,3,4"},
      {"/TESTINGMODE=1,,3"},
      {"/TESTINGMODE=1,2,4294967296"},  // beyond 32 bits
      {"/TESTINGMODE=1,2,3 "},
      {"--autostart"},  // the desktop session starts the wallpaper
      {"--help=yes"},
      {"--quality"},
      {"--quality", "5"},
      {"--quality", "-1"},
      {"--quality=12"},
      {"--sound-volume", "101"},
      {"--sound-volume", "-5"},
      {"--music-volume", "50%"},
      {"--camera-rocking=201"},
      {"--tour-speed", "24"},
      {"--tour-speed"},
      {"--no-sound=1"},
      {"--no-quality"},
  };
  // Every bad list must give Error with a non-empty message; the trace names the arguments that
  // were not rejected.
  for (const std::vector<std::string> &args : bad) {
    std::string label;
    for (const std::string &a : args) label += a + " ";
    SCOPED_TRACE(label);
    TCommandLine r = ShellParseArguments(args, nullptr);
    EXPECT_EQ(r.m_Action, TCommandLine::Error);
    EXPECT_FALSE(r.m_strError.empty());
  }
  // An environment value that is no window id is an error even with no arguments.
  EXPECT_EQ(ShellParseArguments({}, "not-a-window").m_Action, TCommandLine::Error);
  // The wallpaper and a named host window cannot be combined.
  EXPECT_EQ(ShellParseArguments({"/w", "--window-id", "9"}, nullptr).m_Action, TCommandLine::Error);
}

// ShellParseWindowId takes decimal or 0x-prefixed hexadecimal up to 4294967295. It refuses zero,
// an empty string, a bare prefix, blanks, a sign and values past 32 bits.
TEST(CommandLine, WindowIdsAreDecimalOrHexadecimal) {
  unsigned long id = 0;
  EXPECT_TRUE(ShellParseWindowId("0x3A00004", id));
  EXPECT_EQ(id, 0x3A00004ul);
  EXPECT_TRUE(ShellParseWindowId("4294967295", id));
  EXPECT_EQ(id, 4294967295ul);
  for (const char *bad : {"", "0", "0x", " 5", "+5", "5 ", "4294967296"})
    EXPECT_FALSE(ShellParseWindowId(bad, id)) << bad;
}

#ifdef FROSTMERE_PROGRAM

namespace {

// Result of one program run; code stays -1 when the output files could not be made.
struct TRun {
  int code = -1;
  std::string out, err;
};

// Reads the descriptor from its current offset to end of file, then closes it; a read error ends
// the text early.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs the program with no display; output goes to files so that a full pipe
// cannot block it.
TRun RunProgram(const std::vector<std::string> &args, const char *pathEnv = nullptr,
               const char *program = FROSTMERE_PROGRAM) {
  // mkstemp rewrites the XXXXXX in place, so the templates must be writable arrays; afterwards
  // they hold the names to unlink.
  char outName[] = "/tmp/frostmere-cl-outXXXXXX";
  char errName[] = "/tmp/frostmere-cl-errXXXXXX";
  int outFd = mkstemp(outName), errFd = mkstemp(errName);
  TRun run;
  if (outFd < 0 || errFd < 0) return run;
  pid_t pid = fork();
  // In the child, both output streams go to the files and every display and host-window variable
  // is removed, so the program starts as if no desktop were there. PATH is replaced when given.
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XSCREENSAVER_WINDOW");
    if (pathEnv) setenv("PATH", pathEnv, 1);
    std::vector<char *> argv = {const_cast<char *>(program)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    // Exits with 127 when execv fails, so the forked test process never goes on running the test's
    // own code.
    _exit(127);
  }
  int status = 0;
  // A run that should have ended at once but did not is ended by the alarm.
  for (int i = 0; i < 1200 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50000);
  // After 1200 polls 50 ms apart, about 60 seconds, a child still running is killed and then
  // reaped.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // A normal exit gives its status and a signal gives its number negated, e.g. -9 after the
  // SIGKILL above.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  // The files were opened before fork, so the child's writes moved the shared offset to their end;
  // both are rewound before reading.
  lseek(outFd, 0, SEEK_SET);
  lseek(errFd, 0, SEEK_SET);
  run.out = Drain(outFd);
  run.err = Drain(errFd);
  unlink(outName);
  unlink(errName);
  return run;
}

}  // namespace

// Help and version end with 0 and write to stdout. Usage errors end with 2, and an unknown option
// writes nothing to stdout and names itself and --help on stderr.
TEST(CommandLineProgram, HelpVersionAndErrorsExitWithTheirCodes) {
  TRun help = RunProgram({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Usage: frostmere [OPTION]...", 0), 0u) << help.out;
  for (const char *option : {"/w", "--window-id ID", "--root", "/p ID", "/TESTINGMODE=N,F,B", "--version",
                             "--autostart", "FROSTMERE_HEADLESS_MODE", "3 when the testing mode",
                             "4 when the testing mode"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_TRUE(help.err.empty()) << help.err;

  TRun version = RunProgram({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "Frostmere 1.0\n");

  TRun unknown = RunProgram({"--frobnicate"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_TRUE(unknown.out.empty());
  EXPECT_NE(unknown.err.find("unknown option '--frobnicate'"), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("--help"), std::string::npos) << unknown.err;

  TRun wrongCase = RunProgram({"/W"});
  EXPECT_EQ(wrongCase.code, 2);

  TRun badId = RunProgram({"--window-id", "nowhere"});
  EXPECT_EQ(badId.code, 2);
  EXPECT_NE(badId.err.find("not a window id"), std::string::npos) << badId.err;

  // A testing mode it cannot read does not run the normal program instead.
  for (const char *bad : {"/TESTINGMODE=1,1", "/TESTINGMODE=bad"}) {
    // A malformed testing mode exits 2 with a message quoting the argument, e.g.
    // "'/TESTINGMODE=1,1' needs three whole numbers".
    TRun run = RunProgram({bad});
    EXPECT_EQ(run.code, 2) << bad;
    EXPECT_NE(run.err.find(std::string("'") + bad + "' needs three whole numbers"), std::string::npos)
        << run.err;
  }
  // Nor a size of the headless picture it cannot read.
  for (const char *bad : {"1920x", "1920*1080", "big", "1920x1080@", "100x100"}) {
    // Set in the test process and inherited by the child; each of these values, 100x100 included,
    // must be refused with exit 2.
    setenv("FROSTMERE_HEADLESS_MODE", bad, 1);
    TRun run = RunProgram({"/TESTINGMODE=1,0,1"});
    EXPECT_EQ(run.code, 2) << bad;
    EXPECT_NE(run.err.find(std::string("FROSTMERE_HEADLESS_MODE='") + bad + "' is not"), std::string::npos)
        << run.err;
  }
  // Removed so that later runs do not inherit it.
  unsetenv("FROSTMERE_HEADLESS_MODE");
}

// Each mode other than the testing mode exits 1 without a display and points the user at
// /TESTINGMODE.
TEST(CommandLineProgram, WithoutADisplayOnlyTheTestingModeStarts) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"/w"}, {"/s"}, {"--root"}, {"--window-id", "0x200001"}}) {
    TRun run = RunProgram(args);
    EXPECT_EQ(run.code, 1) << (args.empty() ? std::string("(none)") : args[0]);
    EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("/TESTINGMODE"), std::string::npos) << run.err;
  }
}

// "/c" opens the settings window beside the program, else the screensaver
// host's dialog on PATH, else says that there is none.
TEST(CommandLineProgram, SettingsSwitchOpensTheSettingsWindow) {
  // A copy of the program in a folder of its own.
  std::string alone = MakeTestDir("alone");
  // A copy alone in its own folder, so no settings program sits beside it until one is written
  // there below.
  const std::string program = alone + "/frostmere";
  ASSERT_EQ(std::system(("cp '" FROSTMERE_PROGRAM "' '" + program + "'").c_str()), 0);
  std::string empty = MakeTestDir("no-dialog");
  // PATH holds only an empty folder, so no host dialog is found and the run ends with 1.
  TRun none = RunProgram({"/c"}, empty.c_str(), program.c_str());
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("no settings window is installed"), std::string::npos) << none.err;

  // A stand-in host dialog on PATH that leaves a mark.
  std::string dir = MakeTestDir("dialog");
  std::string mark = dir + "/opened";
  // The script writes "host" and its arguments to the mark; reading back exactly "host" and a
  // newline shows that /c:4242 passed it no arguments.
  WriteWholeFile(dir + "/xscreensaver-settings", "#!/bin/sh\necho host \"$@\" > '" + mark + "'\n");
  chmod((dir + "/xscreensaver-settings").c_str(), 0755);
  const std::string path = dir + ":/usr/bin:/bin";
  TRun host = RunProgram({"/c:4242"}, path.c_str(), program.c_str());
  EXPECT_EQ(host.code, 0) << host.err;
  EXPECT_EQ(ReadWholeFile(mark), "host\n");

  // The program's own window, beside it, comes first.
  WriteWholeFile(alone + "/frostmere-settings", "#!/bin/sh\necho own > '" + mark + "'\n");
  chmod((alone + "/frostmere-settings").c_str(), 0755);
  // The settings program beside the copy now takes precedence over the host dialog still on PATH,
  // and it overwrites the mark with "own".
  TRun own = RunProgram({"/c"}, path.c_str(), program.c_str());
  EXPECT_EQ(own.code, 0) << own.err;
  EXPECT_EQ(ReadWholeFile(mark), "own\n");
}

#endif
