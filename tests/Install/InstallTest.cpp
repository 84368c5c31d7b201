// `cmake --install` into a staging directory: the program and its shader
// compiler's helper, the XScreenSaver settings description, the menu
// entries, the icon and the manual, each where the desktop looks for it, and
// an installed program that runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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
      "usr/bin/frostmere-settings",
      "usr/libexec/frostmere/frostmere-hlsl",
      "usr/share/xscreensaver/config/frostmere.xml",
      "usr/share/applications/screensavers/frostmere.desktop",
      "usr/share/applications/frostmere-wallpaper.desktop",
      "usr/share/icons/hicolor/scalable/apps/frostmere.svg",
      "usr/share/man/man6/frostmere.6",
  };
  EXPECT_EQ(installed, expected);

  // The programs are installed stripped: no symbol table.
  for (const char *program : {"bin/frostmere", "bin/frostmere-settings", "libexec/frostmere/frostmere-hlsl"}) {
    std::string path = stage + "/usr/" + program;
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0) << program;
    EXPECT_TRUE(info.st_mode & S_IXOTH) << program;
    ASSERT_EQ(RunShell("readelf -S '" + path + "' > '" + log + "' 2>&1"), 0) << ReadWholeFile(log);
    EXPECT_EQ(ReadWholeFile(log).find(".symtab"), std::string::npos) << program << " is not stripped";
  }
  EXPECT_EQ(RunShell("'" + stage + "/usr/bin/frostmere' --version > '" + log + "' 2>&1"), 0);
  EXPECT_EQ(ReadWholeFile(log), "Frostmere 1.0\n");
  // The helper runs, and only as the program starts it.
  EXPECT_EQ(RunShell("'" + stage + "/usr/libexec/frostmere/frostmere-hlsl' > '" + log + "' 2>&1"), 2);
  EXPECT_NE(ReadWholeFile(log).find("not run by hand"), std::string::npos) << ReadWholeFile(log);

  // Both menu entries are valid desktop entries.
  if (RunShell("command -v desktop-file-validate > /dev/null") == 0) {
    for (const char *entry : {"applications/screensavers/frostmere.desktop",
                              "applications/frostmere-wallpaper.desktop"}) {
      EXPECT_EQ(RunShell("desktop-file-validate '" + stage + "/usr/share/" + entry + "' > '" + log + "' 2>&1"), 0)
          << entry << "\n" << ReadWholeFile(log);
    }
  } else {
    ADD_FAILURE() << "desktop-file-validate is not installed (desktop-file-utils, scripts/install-deps.sh)";
  }

  // The screensaver entry is found by its category and names the program.
  std::string desktop = ReadWholeFile(stage + "/usr/share/applications/screensavers/frostmere.desktop");
  EXPECT_NE(desktop.find("\nCategories=Screensaver;"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nExec=frostmere "), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nIcon=frostmere\n"), std::string::npos) << desktop;

  // Every option the host's dialog can pass is one the program accepts: each
  // choice, each switch, and each slider at both ends of its range.
  std::string xml = ReadWholeFile(stage + "/usr/share/xscreensaver/config/frostmere.xml");
  EXPECT_NE(xml.find("<screensaver name=\"frostmere\""), std::string::npos);
  auto attribute = [](const std::string &element, const char *name) {
    std::string key = std::string(" ") + name + "=\"";
    size_t at = element.find(key);
    if (at == std::string::npos) return std::string();
    at += key.size();
    return element.substr(at, element.find('"', at) - at);
  };
  std::vector<std::string> passed;
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    std::string element = xml.substr(at, xml.find('>', at) - at);
    for (const char *name : {"arg-set", "arg-unset"})
      if (!attribute(element, name).empty()) passed.push_back(attribute(element, name));
    std::string arg = attribute(element, "arg");
    size_t percent = arg.find('%');
    if (percent != std::string::npos)
      for (const char *end : {"low", "high", "default"})
        passed.push_back(std::string(arg).replace(percent, 1, attribute(element, end)));
    else if (!arg.empty())
      passed.push_back(arg);
  }
  for (const std::string &args : passed)
    EXPECT_EQ(RunShell("'" + stage + "/usr/bin/frostmere' " + args + " --help > /dev/null 2>&1"), 0) << args;
  // quality 0..4, sounds, music, both volumes, rocking and the tour's speed.
  EXPECT_GE(passed.size(), 5u + 2u + 4u * 3u);
  for (const char *option : {"--quality", "--no-sound", "--no-music", "--sound-volume", "--music-volume",
                             "--camera-rocking", "--tour-speed"})
    EXPECT_NE(xml.find(option), std::string::npos) << option;
}

#endif
