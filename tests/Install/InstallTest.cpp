// `cmake --install` into a staging directory: the program and its shader
// compiler's helper, the XScreenSaver settings description, the menu
// entries, the icon and the manual, each where the desktop looks for it, and
// an installed program that runs.
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <windows.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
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

// The text of a quoted field of the settings file ('\\' and '\"' escaped).
std::string Unquoted(const std::string &line, size_t &at) {
  std::string out;
  if (at >= line.size() || line[at] != '"') return out;
  for (++at; at < line.size() && line[at] != '"'; ++at) {
    if (line[at] == '\\' && at + 1 < line.size()) ++at;
    out += line[at];
  }
  ++at;
  return out;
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

// The manual page, the README and the usage say what the program does: the
// settings file is what the store writes for the manual's example, each file
// is described once, the language setting is described in all three, and the
// screensaver entry is presented with the lines that decide where it shows.
TEST(Install, TheDocumentationAgreesWithTheProgram) {
  const std::string source = FROSTMERE_SOURCE_DIR;
  const std::string manual = ReadWholeFile(source + "/assets/desktop/frostmere.6");
  const std::string readme = ReadWholeFile(source + "/README.md");
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(readme.empty());

  // The example, stored through the registry, comes out as shown.
  size_t at = manual.find(".nf\nfrostmere-registry 1\n");
  ASSERT_NE(at, std::string::npos) << "the manual shows no settings file";
  at += 4;
  std::string example = manual.substr(at, manual.find(".fi\n", at) - at);
  for (size_t e = example.find("\\e"); e != std::string::npos; e = example.find("\\e", e + 1))
    example.replace(e, 2, "\\");
  const std::string hive = PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg";
  unlink(hive.c_str());
  std::istringstream lines(example);
  std::string line, key;
  while (std::getline(lines, line)) {
    size_t pos = line.find(' ') + 1;
    if (line.compare(0, 4, "key ") == 0) {
      key = Unquoted(line, pos);
      HKEY handle = nullptr;
      ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &handle, nullptr),
                ERROR_SUCCESS)
          << line;
      RegCloseKey(handle);
    } else if (line.compare(0, 6, "value ") == 0) {
      std::string name = Unquoted(line, pos);
      ASSERT_EQ(line.compare(pos, 4, " sz "), 0) << line;
      pos += 4;
      std::string data = Unquoted(line, pos);
      HKEY handle = nullptr;
      ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &handle), ERROR_SUCCESS);
      EXPECT_EQ(RegSetValueExA(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(data.data()),
                               static_cast<DWORD>(data.size())),
                ERROR_SUCCESS);
      RegCloseKey(handle);
    }
  }
  std::string written = ReadWholeFile(hive);
  const size_t stamp = written.find("\nstamp ");
  ASSERT_NE(stamp, std::string::npos) << written;
  written.replace(stamp + 7, 16, "0123456789abcdef");
  EXPECT_EQ(written, example);

  // Each file once under FILES.
  const std::string files = manual.substr(manual.find(".SH FILES"));
  for (const char *name : {"HKCU.reg", "HKLM.reg", "Frostmere.log"}) {
    size_t described = 0;
    std::istringstream entries(files);
    while (std::getline(entries, line))
      if (line.compare(0, 3, ".I ") == 0 && line.find(name) != std::string::npos) ++described;
    EXPECT_EQ(described, 1u) << name;
  }

  // The language setting, in all three.
  EXPECT_NE(manual.find("\\fBLanguage\\fR"), std::string::npos);
  EXPECT_NE(readme.find("`Language`"), std::string::npos);
  const std::string usage = MakeTestDir("usage") + "usage.txt";
  ASSERT_EQ(RunShell("'" FROSTMERE_BUILD_DIR "/app/frostmere' --help > '" + usage + "' 2>&1"), 0);
  EXPECT_NE(ReadWholeFile(usage).find(" Language"), std::string::npos) << ReadWholeFile(usage);

  // The screensaver entry's category and desktops, as the file has them.
  const std::string entry = ReadWholeFile(source + "/assets/desktop/frostmere.desktop");
  for (const char *field : {"Categories=", "OnlyShowIn="}) {
    size_t start = entry.find(std::string("\n") + field);
    ASSERT_NE(start, std::string::npos) << field;
    ++start;
    std::string shown = entry.substr(start, entry.find('\n', start) - start);
    if (!shown.empty() && shown.back() == ';') shown.pop_back();
    EXPECT_NE(readme.find("`" + shown + "`"), std::string::npos) << shown;
  }
}

#endif
