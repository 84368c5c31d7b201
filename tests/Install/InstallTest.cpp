// `cmake --install` into a staging directory: the program, the XScreenSaver
// settings description, the menu entries, the icon and the manual, each where
// the desktop looks for it, and an installed program that runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "TestSupport.h"

#ifdef FROSTMERE_CMAKE

namespace fs = std::filesystem;

namespace {

int RunShell(const std::string &command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Install, StagingDirectoryGetsEveryFile) {
  std::string stage = MakeTestDir("stage");
  std::string log = stage + "/../install.log";
  ASSERT_EQ(RunShell(std::string("'") + FROSTMERE_CMAKE + "' --install '" + FROSTMERE_BUILD_DIR +
                     "' --prefix '" + stage + "/usr' > '" + log + "' 2>&1"),
            0)
      << ReadWholeFile(log);

  std::set<std::string> installed;
  for (const auto &entry : fs::recursive_directory_iterator(stage))
    if (entry.is_regular_file()) installed.insert(fs::relative(entry.path(), stage).string());
  const std::set<std::string> expected = {
      "usr/bin/frostmere",
      "usr/share/xscreensaver/config/frostmere.xml",
      "usr/share/applications/screensavers/frostmere.desktop",
      "usr/share/applications/frostmere-wallpaper.desktop",
      "usr/share/icons/hicolor/scalable/apps/frostmere.svg",
      "usr/share/man/man6/frostmere.6",
  };
  EXPECT_EQ(installed, expected);

  struct stat info;
  ASSERT_EQ(stat((stage + "/usr/bin/frostmere").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXOTH);
  EXPECT_EQ(RunShell("'" + stage + "/usr/bin/frostmere' --version > '" + log + "' 2>&1"), 0);
  EXPECT_EQ(ReadWholeFile(log), "Frostmere 1.0\n");

  // The screensaver entry is found by its category and names the program.
  std::string desktop = ReadWholeFile(stage + "/usr/share/applications/screensavers/frostmere.desktop");
  EXPECT_NE(desktop.find("\nCategories=Screensaver;"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nExec=frostmere "), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nIcon=frostmere\n"), std::string::npos) << desktop;

  // Every option the host's dialog can pass is one the program accepts.
  std::string xml = ReadWholeFile(stage + "/usr/share/xscreensaver/config/frostmere.xml");
  EXPECT_NE(xml.find("<screensaver name=\"frostmere\""), std::string::npos);
  size_t at = 0;
  int options = 0;
  while ((at = xml.find("arg-set=\"", at)) != std::string::npos) {
    at += 9;
    std::string args = xml.substr(at, xml.find('"', at) - at);
    EXPECT_EQ(RunShell("'" + stage + "/usr/bin/frostmere' " + args + " --help > /dev/null 2>&1"), 0) << args;
    ++options;
  }
  EXPECT_GE(options, 5);
}

#endif
