// Where a run starts: the display it was asked to use, and the folders of the
// per-user files when FROSTMERE_HOME does not name one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ProgramChild.h"
#include "TestSupport.h"

#ifdef FROSTMERE_PROGRAM

namespace {

// ":N" of a display number that no X server holds (no lock file, no socket).
std::string DeadXDisplay() {
  for (int number = 900; number < 1000; ++number) {
    const std::string n = std::to_string(number);
    if (access(("/tmp/.X" + n + "-lock").c_str(), F_OK) != 0 &&
        access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) != 0)
      return ":" + n;
  }
  return std::string();
}

bool IsDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// A display that was named and does not answer ends every mode with 1 and
// the reason, the testing mode too: its shots would show another screen.
// FROSTMERE_HEADLESS still renders without it.
TEST(ShellStartup, ANamedDisplayThatDoesNotAnswerEndsTheRun) {
  const std::string x = DeadXDisplay();
  ASSERT_FALSE(x.empty()) << "every display number from 900 to 999 is held";
  const std::string wayland = MakeTestDir("no-compositor") + "wayland-0";
  const struct {
    const char *what;
    std::vector<std::string> environment;
    std::string said;
  } displays[] = {
      {"X11", {"WAYLAND_DISPLAY="}, "the display DISPLAY=\"" + x + "\" cannot be opened"},
      {"Wayland",
       {"WAYLAND_DISPLAY=" + wayland},
       "the display WAYLAND_DISPLAY=\"" + wayland + "\" cannot be opened"},
      {"both",
       {"WAYLAND_DISPLAY=" + wayland},
       "the displays DISPLAY=\"" + x + "\" and WAYLAND_DISPLAY=\"" + wayland + "\" cannot be opened"},
  };
  const std::vector<std::vector<std::string>> modes = {{}, {"/w"}, {"/TESTINGMODE=1,0,0"}};
  for (const auto &display : displays) {
    for (const auto &args : modes) {
      SCOPED_TRACE(std::string(display.what) + ", " + (args.empty() ? "full screen" : args[0]));
      const std::string dir = MakeTestDir("dead-display");
      const std::string errors = dir + "stderr.txt";
      const std::string named = std::string(display.what) == "Wayland" ? "" : x;
      const int code = WaitForExit(StartProgram(named, dir, args, display.environment, errors), 120);
      const std::string said = ReadWholeFile(errors);
      EXPECT_EQ(code, 1) << said;
      EXPECT_NE(said.find(display.said), std::string::npos) << said;
      EXPECT_NE(said.find("unset DISPLAY and WAYLAND_DISPLAY"), std::string::npos) << said;
      EXPECT_FALSE(access((dir + "Frostmere01.jpg").c_str(), F_OK) == 0);
    }
  }
  const std::string dir = MakeTestDir("headless");
  EXPECT_EQ(WaitForExit(StartProgram(x, dir, {"/TESTINGMODE=1,0,0"}, {"FROSTMERE_HEADLESS=1"}), 300), 0);
  EXPECT_GT(ReadWholeFile(dir + "Frostmere01.jpg").size(), 100u);
}

// Without FROSTMERE_HOME the files go to the XDG folders of the user's home:
// HOME when it is an absolute path, else the account's home; an XDG variable
// counts only as an absolute path. With no home at all the run ends at once
// with 1 and says why, writing nothing, unless FROSTMERE_HOME gives the files
// a place: then the run goes on as any other.
TEST(ShellStartup, TheUsersFilesGoUnderTheHomeFolderOrFrostmereHome) {
  const struct {
    const char *what;
    const char *home;         // HOME below the case's folder; null: unset, "~": relative
    const char *accountHome;  // the account's home below it; null: no account entry
    bool relativeXdg;         // XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_CACHE_HOME relative
    const char *moved;        // FROSTMERE_HOME below it; null: unset
    const char *filesUnder;   // the home folder of the files; null: the run refuses
  } cases[] = {
      {"HOME unset: the account's home", nullptr, "account", false, nullptr, "account"},
      {"HOME relative: the account's home", "~", "account", false, nullptr, "account"},
      {"relative XDG folders are ignored", "home", "account", true, nullptr, "home"},
      {"no home anywhere", nullptr, nullptr, false, nullptr, nullptr},
      {"no home, but FROSTMERE_HOME", nullptr, nullptr, false, "moved", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeTestDir("user-home");
    const std::string work = dir + "work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    std::vector<std::string> environment = {
        "WAYLAND_DISPLAY=", "XDG_PICTURES_DIR=", "LD_PRELOAD=" FROSTMERE_STARTUP_SHIM,
        c.accountHome ? "FROSTMERE_TEST_ACCOUNT_HOME=" + dir + c.accountHome : "FROSTMERE_TEST_NO_ACCOUNT=1",
        c.moved ? "FROSTMERE_HOME=" + dir + c.moved : "FROSTMERE_HOME="};
    environment.push_back(!c.home                      ? "HOME="
                          : std::string(c.home) == "~" ? "HOME=home"
                                                       : "HOME=" + dir + c.home);
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
      environment.push_back(std::string(name) + (c.relativeXdg ? "=xdg" : "="));
    const std::string errors = dir + "stderr.txt";
    const int code = WaitForExit(StartProgram("", work, {"/TESTINGMODE=0,0,0"}, environment, errors), 300);
    const std::string said = ReadWholeFile(errors);
    EXPECT_TRUE(FilesIn(work).empty()) << *FilesIn(work).begin();
    if (!c.filesUnder && !c.moved) {
      EXPECT_EQ(code, 1) << said;
      EXPECT_NE(said.find("there is no home folder"), std::string::npos) << said;
      continue;
    }
    EXPECT_EQ(code, 0) << said;
    const std::string config =
        c.moved ? dir + c.moved + "/config" : dir + c.filesUnder + "/.config/frostmere";
    const std::string cache = c.moved ? dir + c.moved + "/cache" : dir + c.filesUnder + "/.cache/frostmere";
    const std::string log = c.moved ? dir + c.moved + "/state/Frostmere.log"
                                    : dir + c.filesUnder + "/.local/state/frostmere/Frostmere.log";
    EXPECT_TRUE(IsDirectory(config)) << config;
    EXPECT_TRUE(IsDirectory(cache)) << cache;
    EXPECT_NE(ReadWholeFile(log).find("FinalCleanup"), std::string::npos) << log;
  }
}

#endif
