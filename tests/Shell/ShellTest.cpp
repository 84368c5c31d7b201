// The shell's switches, settings store, frame-rate limit, loading format and
// the close rules and key bindings through MsgProc.
#include <gtest/gtest.h>

#include <platform/paths.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Engine/Scene/ControlledCamera.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Shell/CommandLine.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Shell/OnScreenMessages.h"
#include "Engine/Utils/SystemUtils.h"
#include "Engine/Shell/UserOptions.h"
#include "Engine/Shell/UserSettings.h"
#include "Engine/Utils/LanguageTable.h"
#include "Engine/Graphics/CachedText.h"
#include "Engine/Graphics/TextureLoader.h"
#include "ShellTestApp.h"
#include "StubD3D9.h"
#include "LogMark.h"
#include "ProgramChild.h"
#include "TestSupport.h"

namespace {

const char kSettingsKey[] = "Software\\Orvane\\Frostmere 3D Screensaver";

// Both registry roots start empty.
void ClearRegistry() {
  std::string dir = PlatformGetUserDir(PlatformDir::Config);
  unlink((dir + "HKLM.reg").c_str());
  unlink((dir + "HKCU.reg").c_str());
}

void WriteValue(HKEY root, const char *key, const char *name, const std::string &text) {
  ASSERT_TRUE(SUCCEEDED(RegWriteString(root, key, name, text, false)));
}

}  // namespace

TEST(ShellCommandLine, SwitchesAreWholeArguments) {
  struct Case {
    const char *line;
    const char *name;
    bool found;
  } cases[] = {
      {"\"/usr/bin/frostmere\" /w", "/w", true},
      {"\"/usr/bin/frostmere\" /usr/share/wallpapers/snow.jpg", "/w", false},
      {"\"/usr/bin/frostmere\" /W", "/w", false},
      {"\"/usr/bin/frostmere\" /wa", "/w", false},
      {"\"/usr/bin/frostmere\" \"/w\"", "/w", true},
      {"\"/home/w/w\" /a", "/w", false},  // the program name is no switch
      {"/w", "/w", false},
      {"\"/usr/bin/frostmere\" /TESTINGMODE=2,1,1 /SHOWNORES", "/SHOWNORES", true},
      {"\"/usr/bin/frostmere\" \"a /w b\"", "/w", false},
      {"", "/w", false},
  };
  for (const Case &c : cases) EXPECT_EQ(ShellHasSwitch(c.line, c.name), c.found) << c.line << " / " << c.name;
}

TEST(ShellCommandLine, SplitsQuotesAndBackslashesAsThePlatformWritesThem) {
  std::vector<std::string> expected = {"/p q/prog", "a b", "c\"d", "e\\f", "g\\"};
  EXPECT_EQ(ShellSplitCommandLine("\"/p q/prog\" \"a b\" c\\\"d e\\f \"g\\\\\""), expected);
  EXPECT_TRUE(ShellSplitCommandLine("   ").empty());
}

TEST(ShellCommandLine, WallpaperModeOnlyFromTheExactSwitch) {
  EXPECT_TRUE(CShellTestApp("\"/usr/bin/frostmere\" /w").m_bWallpaperMode);
  EXPECT_FALSE(CShellTestApp("\"/usr/bin/frostmere\" /usr/share/wallpapers/x").m_bWallpaperMode);
  // Wallpaper mode runs at 25 frames a second and never shows the frame rate.
  CShellTestApp wallpaper("\"/usr/bin/frostmere\" /w");
  EXPECT_FLOAT_EQ(wallpaper.m_fFrameRateLimit, 25.0f);
  EXPECT_TRUE(wallpaper.m_bFPSLocked);
}

TEST(ShellCommandLine, FrameRateTextIsUnlockedOnlyByTheExactValue) {
  struct Case {
    const char *value;
    bool locked;
  } cases[] = {{"1", false}, {"1 ", true}, {"01", true}, {"0", true}, {nullptr, true}};
  for (const Case &c : cases) {
    ClearRegistry();
    if (c.value) WriteValue(HKEY_LOCAL_MACHINE, kOrvaneKey, "EnableShowFPS", c.value);
    EXPECT_EQ(CShellTestApp().m_bFPSLocked, c.locked) << (c.value ? c.value : "(absent)");
  }
  ClearRegistry();
}

class ShellSettings : public testing::Test {
 protected:
  void SetUp() override { ClearRegistry(); }
  void TearDown() override { ClearRegistry(); }
};

TEST_F(ShellSettings, DefaultsWithoutAStore) {
  CShellTestApp app;
  app.ReadSettings();
  struct Case {
    const char *name;
    int value;
  } cases[] = {
      {"EnableMultiMonitorMode", 1},
      {"ShowBlackScreens", 1},
      {"ShowFPS", 0},
      {"GammaControl", 50},
      {"DisableOnMouseActivate", 1},
      {"SoundsVolumePercentage", 80},
      {"MusicVolumePercentage", 60},
      {"DisableSound", 0},
      {"DisableMusic", 0},
      {"MonitorAspectRatio", 4},
      {"WidescreenMode", 0},
      {"HighQualityTextures", 1},
      {"CurMonitor", 0},
      {"EnableAntialiasing", 0},
      {"UseDesktopRes", 0},  // before the adapters are known: an unknown adapter's defaults
      {"GraphicsQuality", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(app.m_Settings.Get(c.name).GetInt(), c.value) << c.name;
  EXPECT_TRUE(app.m_Settings.Has("GammaControl", Node::KindInt));
}

TEST_F(ShellSettings, StoredValuesOverDefaultsUserOverMachine) {
  WriteValue(HKEY_LOCAL_MACHINE, kSettingsKey, "GammaControl", "2: 80");
  WriteValue(HKEY_LOCAL_MACHINE, kSettingsKey, "ShowFPS", "2: 0");
  WriteValue(HKEY_CURRENT_USER, kSettingsKey, "ShowFPS", "2: 1");
  WriteValue(HKEY_CURRENT_USER, kSettingsKey, "MonitorAspectRatio", "3: wide");  // wrong kind
  CShellTestApp app;
  app.ReadSettings();
  EXPECT_EQ(app.m_Settings.Get("GammaControl").GetInt(), 80);
  EXPECT_EQ(app.m_Settings.Get("ShowFPS").GetInt(), 1);
  EXPECT_EQ(app.m_Settings.Get("MonitorAspectRatio").GetInt(), 4);  // not an integer: the default
}

// What the shell writes at exit is in the user's root and read back by the
// next start.
TEST_F(ShellSettings, TogglesWrittenAtExitSurviveARestart) {
  {
    CShellTestApp app;
    app.ReadSettings();
    app.m_bShowFPS = TRUE;
    app.m_bShowFPSChanged = true;
    app.m_bWidescreenEmulation = true;
    app.m_bWidescreenChanged = true;
    app.DeleteDeviceObjects();
  }
  std::string text;
  ASSERT_TRUE(SUCCEEDED(RegReadString(HKEY_CURRENT_USER, kSettingsKey, "ShowFPS", text, false)));
  EXPECT_EQ(text, "2: 1");
  EXPECT_TRUE(FAILED(RegReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "ShowFPS", text, false)));
  CShellTestApp next;
  next.ReadSettings();
  EXPECT_EQ(next.m_Settings.Get("ShowFPS").GetInt(), 1);
  EXPECT_EQ(next.m_Settings.Get("WidescreenMode").GetInt(), 1);
}

TEST_F(ShellSettings, UntouchedTogglesAreNotWritten) {
  CShellTestApp app;
  app.ReadSettings();
  app.m_bShowFPS = TRUE;  // set from the store, not by the key
  app.DeleteDeviceObjects();
  std::string text;
  EXPECT_TRUE(FAILED(RegReadString(HKEY_CURRENT_USER, kSettingsKey, "ShowFPS", text, false)));
}

// A damaged store: the settings that read are used, the rest keep their
// defaults.
TEST_F(ShellSettings, DamagedStoreKeepsWhatReads) {
  WriteValue(HKEY_CURRENT_USER, kSettingsKey, "GammaControl", "2: 80");
  WriteValue(HKEY_CURRENT_USER, kSettingsKey, "ShowFPS", "2: 1");
  const std::string hive = PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg";
  const std::string good = ReadWholeFile(hive);
  const size_t showFPS = good.find("value \"ShowFPS\"");
  ASSERT_NE(showFPS, std::string::npos) << good;
  const struct {
    const char *what;
    std::string bytes;
    int gamma, showFPS;
  } cases[] = {
      {"garbage", std::string("\x01\xff garbage [[[\n", 15), 50, 0},
      {"a bad line", good.substr(0, showFPS) + "[[[ not a line\n" + good.substr(showFPS), 80, 1},
      {"cut off", good.substr(0, showFPS + 10), 80, 0},
  };
  for (const auto &c : cases) {
    WriteWholeFile(hive, c.bytes);
    CShellTestApp app;
    app.ReadSettings();
    EXPECT_EQ(app.m_Settings.Get("GammaControl").GetInt(), c.gamma) << c.what;
    EXPECT_EQ(app.m_Settings.Get("ShowFPS").GetInt(), c.showFPS) << c.what;
    EXPECT_EQ(app.m_Settings.Get("DisableOnMouseActivate").GetInt(), 1) << c.what;
  }
}

// A FIFO in place of the user's settings file: the start does not wait on it,
// the defaults and the machine's values are used, the log says why, and what
// the shell stores at exit does not take the FIFO's place.
TEST_F(ShellSettings, AFifoInPlaceOfTheStoreGivesTheDefaultsAndIsLeftAsItIs) {
  WriteValue(HKEY_LOCAL_MACHINE, kSettingsKey, "GammaControl", "2: 80");
  const std::string hive = PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg";
  ASSERT_EQ(mkfifo(hive.c_str(), 0600), 0);
  LogMark mark;
  const bool inTime = EndsWithinDespiteFifo(hive, 30, [] {
    CShellTestApp app;
    app.ReadSettings();
    EXPECT_EQ(app.m_Settings.Get("GammaControl").GetInt(), 80);
    EXPECT_EQ(app.m_Settings.Get("ShowFPS").GetInt(), 0);
    EXPECT_EQ(app.m_Settings.Get("DisableOnMouseActivate").GetInt(), 1);
    app.m_bShowFPS = TRUE;
    app.m_bShowFPSChanged = true;
    app.DeleteDeviceObjects();
  });
  EXPECT_TRUE(inTime) << "the start waited on the FIFO";
  struct stat st;
  ASSERT_EQ(lstat(hive.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  EXPECT_EQ(mark.Count("Registry file \"" + hive + "\" is not a regular file: not read"), 1u) << mark.Text();
}

// A settings file the user cannot read (here: mode 000) gives this run the
// defaults, says why, and keeps every setting it holds: neither the shell's
// writes at exit nor the settings window's replace it.
TEST_F(ShellSettings, AStoreThatCannotBeReadGivesTheDefaultsAndKeepsItsSettings) {
  WriteValue(HKEY_CURRENT_USER, kSettingsKey, "GammaControl", "2: 80");
  ASSERT_TRUE(
      WriteUserOptionValues("Frostmere 3D Screensaver", {{"DisableMusic", 1}, {"GraphicsQuality", 3}}, {}));
  const std::string hive = PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg";
  const std::string stored = ReadWholeFile(hive);
  ASSERT_EQ(chmod(hive.c_str(), 0), 0);
  LogMark mark;
  {
    FilePermissionsBind bind;
    ASSERT_TRUE(bind.Bound());
    CShellTestApp app;
    app.ReadSettings();
    EXPECT_EQ(app.m_Settings.Get("GammaControl").GetInt(), 50);
    EXPECT_EQ(app.m_Settings.Get("DisableMusic").GetInt(), 0);
    app.m_bShowFPS = TRUE;
    app.m_bShowFPSChanged = true;
    app.DeleteDeviceObjects();
    EXPECT_FALSE(WriteUserOptionValues("Frostmere 3D Screensaver", {{"DisableMusic", 0}}, {}));
  }
  ASSERT_EQ(chmod(hive.c_str(), 0600), 0);
  EXPECT_EQ(mark.Count("Registry file \"" + hive + "\" cannot be read (Permission denied)"), 1u)
      << mark.Text();
  EXPECT_EQ(mark.Count("HKCU.reg\" not found"), 0u) << mark.Text();
  EXPECT_TRUE(ReadWholeFile(hive) == stored) << "the settings file was written over";
  CShellTestApp next;
  next.ReadSettings();
  EXPECT_EQ(next.m_Settings.Get("GammaControl").GetInt(), 80);
  EXPECT_EQ(next.m_Settings.Get("DisableMusic").GetInt(), 1);
  EXPECT_EQ(next.m_Settings.Get("GraphicsQuality").GetInt(), 3);
}

// The store's graphics quality is used only when it is one of the levels 0 to
// 4; anything else is named in the log and the default (here the
// environment's 3) takes its place.
TEST_F(ShellSettings, StoredGraphicsQualityOutsideTheLevelsGivesWayToTheDefault) {
  setenv("FROSTMERE_GRAPHICS_QUALITY", "3", 1);
  const struct {
    const char *stored;
    int used;
    const char *logged;
  } cases[] = {
      {"2: -7", 3, "Setting \"GraphicsQuality\" -7 is not 0 to 4: the default 3 is used"},
      {"2: 5", 3, "Setting \"GraphicsQuality\" 5 is not 0 to 4: the default 3 is used"},
      {"2: 2147483647", 3, "Setting \"GraphicsQuality\" 2147483647 is not 0 to 4: the default 3 is used"},
      {"3: abc", 3, "Setting \"GraphicsQuality\" \"abc\" is not 0 to 4: the default 3 is used"},
      {"1: 2.5", 3, "Setting \"GraphicsQuality\" 2.5 is not 0 to 4: the default 3 is used"},
      {"2: 0", 0, nullptr},
      {"2: 2", 2, nullptr},
      {"2: 4", 4, nullptr},
  };
  for (const auto &c : cases) {
    ClearRegistry();
    WriteValue(HKEY_CURRENT_USER, kSettingsKey, "GraphicsQuality", c.stored);
    LogMark mark;
    CShellTestApp app;
    app.ReadSettings();
    EXPECT_TRUE(app.m_Settings.Has("GraphicsQuality", Node::KindInt)) << c.stored;
    EXPECT_EQ(app.m_Settings.Get("GraphicsQuality").GetInt(), c.used) << c.stored;
    EXPECT_EQ(mark.Count("\"GraphicsQuality\""), c.logged ? 1u : 0u) << c.stored << "\n" << mark.Text();
    if (c.logged) {
      EXPECT_EQ(mark.Count(c.logged), 1u) << mark.Text();
    }
  }
  unsetenv("FROSTMERE_GRAPHICS_QUALITY");
}

// Every stored setting the program reads is used only within its range, as a
// whole number; anything else is named in the log once and the default (none:
// unset, so a per-adapter setting falls back to the general one) takes its
// place. The settings window shows the program's default for it too.
TEST_F(ShellSettings, StoredSettingsOutsideTheirRangeGiveWayToTheDefault) {
  const struct {
    const char *name;
    const char *stored;
    int used;            // as the program reads it
    const char *logged;  // the whole line, or none
  } cases[] = {
      {"GammaControl", "2: 2147483647", 50,
       "Setting \"GammaControl\" 2147483647 is not 0 to 100: the default 50 is used"},
      {"GammaControl", "2: -1", 50, "Setting \"GammaControl\" -1 is not 0 to 100: the default 50 is used"},
      {"GammaControl", "2: 100", 100, nullptr},
      {"CameraRockingPercentage", "2: 2147483647", 100,
       "Setting \"CameraRockingPercentage\" 2147483647 is not 0 to 200: the default 100 is used"},
      {"CameraRockingPercentage", "2: 0", 0, nullptr},
      {"CameraTourSpeedPercentage", "2: 10", 100,
       "Setting \"CameraTourSpeedPercentage\" 10 is not 25 to 400: the default 100 is used"},
      {"MusicVolumePercentage", "2: 101", 60,
       "Setting \"MusicVolumePercentage\" 101 is not 0 to 100: the default 60 is used"},
      {"MonitorAspectRatio", "2: 6", 4,
       "Setting \"MonitorAspectRatio\" 6 is not 0 to 5: the default 4 is used"},
      {"ShowPeople", "1: 0.5", 1, "Setting \"ShowPeople\" 0.5 is not 0 to 1: the default 1 is used"},
      {"CurMonitor", "2: 9", 0, "Setting \"CurMonitor\" 9 is not 0 to 8: ignored"},
      {"SoundsInWallpaper", "3: yes", 0, "Setting \"SoundsInWallpaper\" \"yes\" is not 0 to 1: ignored"},
      {"ModeWidth1", "2: -640", 800, "Setting \"ModeWidth1\" -640 is not 1 to 16384: ignored"},
      {"ModeFormat0", "2: 1", 22, "Setting \"ModeFormat0\" 1 is not 20 to 25: ignored"},
      {"ModeFormat0", "2: 23", 23, nullptr},
  };
  const std::string appKey = "Frostmere 3D Screensaver";
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.stored);
    ClearRegistry();
    WriteValue(HKEY_CURRENT_USER, kSettingsKey, c.name, c.stored);
    LogMark mark;
    CShellTestApp app;
    app.ReadSettings();
    app.ReadSettings();  // as a run does, in its start and its display set-up
    std::string general = c.name;
    while (!general.empty() && std::isdigit(static_cast<unsigned char>(general.back()))) general.pop_back();
    EXPECT_EQ(app.m_Settings.GetOr(c.name, general).GetInt(), c.used);
    EXPECT_EQ(mark.Count("\"" + std::string(c.name) + "\""), c.logged ? 1u : 0u) << mark.Text();
    if (c.logged) {
      EXPECT_EQ(mark.Count(c.logged), 1u) << mark.Text();
    }
    // The window shows a value it offers only where the program uses it (a
    // missing one as the program's default).
    const std::map<std::string, int> shown = ReadUserOptionValues(appKey);
    for (const TUserOption &option : GetUserOptions())
      if (option.m_pSetting == general) {
        EXPECT_EQ(shown.count(c.name), c.logged ? 0u : 1u);
        if (!c.logged && shown.count(c.name)) {
          EXPECT_EQ(shown.at(c.name), c.used);
        }
      }
  }
}

// An adapter's display mode comes from the settings of its number, and from
// the general ones where its own are not stored.
TEST_F(ShellSettings, AnAdaptersVideoModeFallsBackToTheGeneralSettings) {
  const char *stored[][2] = {{"UseDesktopRes", "2: 1"}, {"ModeWidth", "2: 1280"},   {"ModeHeight", "2: 1024"},
                             {"ModeFormat", "2: 23"},   {"UseDesktopRes1", "2: 0"}, {"ModeWidth1", "2: 640"},
                             {"ModeHeight2", "2: 480"}, {"ModeFormat2", "2: 22"}};
  for (const auto &value : stored) WriteValue(HKEY_CURRENT_USER, kSettingsKey, value[0], value[1]);
  CShellTestApp app;
  app.ReadSettings();
  const struct {
    UINT adapter;
    int useDesktop;
    UINT width, height;
    D3DFORMAT format;
  } cases[] = {{0, 1, 1280, 1024, D3DFMT_R5G6B5},
               {1, 0, 640, 1024, D3DFMT_R5G6B5},
               {2, 1, 1280, 480, D3DFMT_X8R8G8B8}};
  for (const auto &c : cases) {
    D3DDISPLAYMODE mode = {};
    EXPECT_EQ(app.ReadVideoModeSettings(c.adapter, mode), c.useDesktop) << c.adapter;
    EXPECT_EQ(mode.Width, c.width) << c.adapter;
    EXPECT_EQ(mode.Height, c.height) << c.adapter;
    EXPECT_EQ(mode.Format, c.format) << c.adapter;
  }
}

// What the settings window stores, the next run reads; the user's values win
// over the machine's, and a value taken back gives the program its own
// choice again.
TEST_F(ShellSettings, SettingsWindowStoreReachesTheNextRun) {
  const std::string app = "Frostmere 3D Screensaver";
  WriteValue(HKEY_LOCAL_MACHINE, kSettingsKey, "SoundsVolumePercentage", "2: 30");
  WriteValue(HKEY_LOCAL_MACHINE, kSettingsKey, "MusicVolumePercentage", "2: 40");
  ASSERT_TRUE(WriteUserOptionValues(
      app, {{"MusicVolumePercentage", 55}, {"GraphicsQuality", 3}, {"DisableMusic", 1}}, {}));
  std::map<std::string, int> stored = ReadUserOptionValues(app);
  EXPECT_EQ(stored, (std::map<std::string, int>{{"SoundsVolumePercentage", 30},
                                                {"MusicVolumePercentage", 55},
                                                {"GraphicsQuality", 3},
                                                {"DisableMusic", 1}}));
  {
    CShellTestApp run;
    run.ReadSettings();
    EXPECT_EQ(run.m_Settings.Get("MusicVolumePercentage").GetInt(), 55);
    EXPECT_EQ(run.m_Settings.Get("SoundsVolumePercentage").GetInt(), 30);
    EXPECT_EQ(run.m_Settings.Get("GraphicsQuality").GetInt(), 3);
    EXPECT_EQ(run.m_Settings.Get("DisableMusic").GetInt(), 1);
  }
  ASSERT_TRUE(WriteUserOptionValues(app, {}, {"GraphicsQuality", "CameraRockingPercentage"}));
  EXPECT_EQ(ReadUserOptionValues(app).count("GraphicsQuality"), 0u);
  std::string text;
  EXPECT_TRUE(FAILED(RegReadString(HKEY_CURRENT_USER, kSettingsKey, "GraphicsQuality", text, false)));
  EXPECT_TRUE(SUCCEEDED(RegReadString(HKEY_CURRENT_USER, kSettingsKey, "DisableMusic", text, false)));
  EXPECT_EQ(text, "2: 1");
}

// The settings window's texts come from the localisation table in the
// language the settings hold (the user's over the machine's), as UTF-8.
TEST_F(ShellSettings, SettingsWindowTextsInTheUserLanguage) {
  const std::string app = "Frostmere 3D Screensaver";
  struct Case {
    const char *user;     // "Language" in the user's store, or none
    const char *machine;  // and in the machine-wide one
    const char *text;
    const char *expected;
  } cases[] = {
      {nullptr, nullptr, "_Save", "_Save"},
      {"3: de", nullptr, "Graphics _quality", "Grafik_qualit\u00e4t"},
      {nullptr, "3: ru", "_Save", "_\u0421\u043e\u0445\u0440\u0430\u043d\u0438\u0442\u044c"},
      {"3: fr", "3: de", "Frostmere Settings", "Param\u00e8tres de Frostmere"},
      {"3: es", nullptr, "_Cancel", "_Cancel"},
      {"3: de", nullptr, "Not a text of the window", "Not a text of the window"},
  };
  for (const Case &c : cases) {
    ClearRegistry();
    if (c.user) WriteValue(HKEY_CURRENT_USER, kSettingsKey, "Language", c.user);
    if (c.machine) WriteValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", c.machine);
    LanguageTable table(true);
    SelectSettingsLanguage(table, app);
    EXPECT_EQ(TranslateSettingsText(table, c.text), c.expected)
        << (c.user ? c.user : "-") << " / " << (c.machine ? c.machine : "-") << ": " << c.text;
  }
  // The program itself reads the same setting.
  ClearRegistry();
  WriteValue(HKEY_CURRENT_USER, kSettingsKey, "Language", "3: ru");
  EXPECT_EQ(CShellTestApp().GetLanguage(), "ru");
}

// The language setting names one of the program's languages exactly; any
// other text gives English and is named in the log once.
TEST_F(ShellSettings, ALanguageTheProgramDoesNotSpeakIsLoggedOnceAndEnglishIsUsed) {
  const struct {
    const char *stored;
    const char *used;
    bool logged;
  } cases[] = {
      {"3: ru", "ru", false}, {"3: en", "en", false}, {"3: RU", "en", true},
      {"3: de ", "en", true}, {"2: 1", "en", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    ClearRegistry();
    WriteValue(HKEY_CURRENT_USER, kSettingsKey, "Language", c.stored);
    LogMark mark;
    CShellTestApp app;
    EXPECT_EQ(app.GetLanguage(), c.used);
    EXPECT_EQ(app.GetLanguage(), c.used);
    const std::string line = std::string("Setting \"Language\" \"") + c.stored +
                             "\" names none of en, de, fr, ru: English is used";
    EXPECT_EQ(mark.Count("\"Language\""), c.logged ? 1u : 0u) << mark.Text();
    if (c.logged) {
      EXPECT_EQ(mark.Count(line), 1u) << mark.Text();
    }
  }
}

namespace {

// The application with a stand-in for the program it starts again.
class CRestartingApp : public CShellTestApp {
 public:
  std::string GetProgramPath() override { return m_strProgram; }
  std::string m_strProgram;
};

}  // namespace

// Without the external scene pack the log says so and is closed, the program
// starts itself again with "/SHOWNORES" alone (its path passed as it is, not
// through a shell) and this process ends with 1. A start that fails leaves
// the run going, with its log; a pack that is there gives its directory.
TEST(ShellExternalScene, AMissingPackStartsTheProgramAgainToSaySo) {
  // Blanks and shell syntax in the path: a shell would run "touch".
  const std::string dir = MakeTestDir("external scene; touch shell-ran");
  const std::string standIn = dir + "stand-in $(touch shell-ran)";
  const std::string started = dir + "started.txt";
  const std::string openFiles = dir + "open-files.txt";
  WriteWholeFile(standIn, "#!/bin/sh\nls -l /proc/$$/fd > '" + openFiles + "'\nprintf '%s\\n' \"$@\" > '" +
                              started + ".tmp'\nmv '" + started + ".tmp' '" + started + "'\n");
  ASSERT_EQ(chmod(standIn.c_str(), 0755), 0);
  const std::string log = dir + "run.log";
  struct Case {
    const char *what;
    std::string program;
    bool packPresent;
    int exitCode;  // 1: ended after the start; 41: went on without a directory; 42: with one
  } cases[] = {
      {"pack missing", standIn, false, 1},
      {"pack missing, the program cannot be started", dir + "no such program", false, 41},
      {"pack present", standIn, true, 42},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(started.c_str());
    unlink(log.c_str());
    unlink((dir + "frostmere.sss").c_str());
    if (c.packPresent) WriteWholeFile(dir + "frostmere.sss", "pack");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0 || !GlobalLog.Open(log.c_str())) _exit(40);
      CRestartingApp app;
      app.m_strProgram = c.program;
      const std::string found = app.FindExternalSceneFile();
      LogPrintf(GlobalLog, "Went on with \"%s\"\n", found.c_str());
      _exit(found.empty() ? 41 : 42);
    }
    EXPECT_EQ(WaitForExit(pid, 120), c.exitCode);
    const std::string text = ReadWholeFile(log);
    if (c.packPresent) {
      EXPECT_EQ(text.find("Can't find external SSS file"), std::string::npos) << text;
      EXPECT_NE(text.find("Went on with \"" + dir.substr(0, dir.size() - 1)), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("ERROR: Can't find external SSS file\n"), std::string::npos) << text;
    }
    if (c.exitCode == 1) {
      const std::string last = "ERROR: Can't find external SSS file\n";
      EXPECT_EQ(text.substr(text.size() - std::min(text.size(), last.size())), last)
          << "the log does not end with the line:\n"
          << text;
      std::string args;
      for (int i = 0; i < 1200 && (args = ReadWholeFile(started)).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(args, "/SHOWNORES\n");
      // The log was closed before the start: the new process did not get it.
      const std::string files = ReadWholeFile(openFiles);
      EXPECT_NE(files.find("->"), std::string::npos) << "no list of open files: " << files;
      EXPECT_EQ(files.find("run.log"), std::string::npos) << files;
    } else {
      EXPECT_EQ(ReadWholeFile(started), "") << "started although it went on";
    }
    if (c.exitCode == 41) {
      EXPECT_NE(text.find("FAILED to start \"" + c.program + "\" /SHOWNORES\n"), std::string::npos) << text;
      EXPECT_NE(text.find("Went on with \"\"\n"), std::string::npos) << "the log ended\n" << text;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "shell-ran"));
  EXPECT_FALSE(std::filesystem::exists("shell-ran"));
}

TEST(ShellFrameRateLimit, ParsesDecimalIntegersOnly) {
  struct Case {
    const char *text;
    bool ok;
    int value;
  } cases[] = {
      {"40", true, 40},
      {"0", true, 0},
      {"-5", true, -5},
      {" 12", true, 12},
      {"12abc", true, 12},
      {"abc", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"99999999999", false, 0},
      {"-99999999999", false, 0},
  };
  for (const Case &c : cases) {
    int value = 0;
    EXPECT_EQ(ParseFPSLimit(c.text, value), c.ok) << "\"" << c.text << "\"";
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ShellFrameRateLimit, RegistryValueSetsTheLimit) {
  struct Case {
    const char *value;
    float expected;  // < 0: the refresh rate
  } cases[] = {{"40", 40.0f}, {"0", -1.0f}, {"-5", -1.0f}, {"fast", 1234.0f}, {nullptr, 1234.0f}};
  for (const Case &c : cases) {
    ClearRegistry();
    if (c.value) WriteValue(HKEY_LOCAL_MACHINE, kOrvaneKey, "CustomFPSLimit", c.value);
    CShellTestApp app;
    app.m_fFrameRateLimit = 1234.0f;
    app.m_fRefreshRate = 60.0f;
    app.ApplyFrameRateLimit();
    EXPECT_FLOAT_EQ(app.m_fFrameRateLimit, c.expected < 0 ? 60.0f : c.expected)
        << (c.value ? c.value : "(absent)");
  }
  // Wallpaper mode does not read it.
  ClearRegistry();
  WriteValue(HKEY_LOCAL_MACHINE, kOrvaneKey, "CustomFPSLimit", "40");
  CShellTestApp wallpaper("\"/usr/bin/frostmere\" /w");
  wallpaper.ApplyFrameRateLimit();
  EXPECT_FLOAT_EQ(wallpaper.m_fFrameRateLimit, 25.0f);
  ClearRegistry();
}

TEST(ShellTextureSettings, MipLevelCountsFollowTheTuningValue) {
  struct Case {
    float value;
    UINT expected;
  } cases[] = {{10.0f, 10}, {3.7f, 3}, {0.0f, 0}, {-2.0f, 0}};
  for (const Case &c : cases) {
    CShellTestApp app;
    app.m_TuningControl.GetValue("MipMapNumber", 0.0f) = c.value;
    app.ApplyTextureSettings();
    EXPECT_EQ(GetTextureMipLevels(kMipDiffuseMap), c.expected) << c.value;
    EXPECT_EQ(GetTextureMipLevels(kMipLightMap), c.expected) << c.value;
  }
  SetTextureMipLevels(1u);
}

// The shell's links reach the debug console, the mesh vectors and the light
// passes' depth bias, also after a second initialisation.
TEST(ShellTuningLinks, ValuesReachTheirSetters) {
  CShellTestApp app;
  app.LinkShellTuningValues();
  EXPECT_FLOAT_EQ(GetMultipassDepthBias(), -0.00001f);  // created with its default
  app.m_TuningControl.GetValue("Debug.Console.y", 0.0f) = 42.9f;
  app.m_TuningControl.NotifyLinks("Debug.Console.y");
  EXPECT_EQ(CDebugInfo::GetInstance()->GetInfoY(), 42);
  app.m_TuningControl.GetValue("Debug.VectorsLength", 0.0f) = 0.25f;
  app.m_TuningControl.NotifyLinks("Debug.VectorsLength");
  EXPECT_FLOAT_EQ(Mesh::GetDebugVectorsLength(), 0.25f);

  app.LinkShellTuningValues();
  app.m_TuningControl.GetValue("MultipassDepthBias", 0.0f) = 0.5f;
  app.m_TuningControl.NotifyLinks("MultipassDepthBias");
  EXPECT_FLOAT_EQ(GetMultipassDepthBias(), 0.5f);
  SetMultipassDepthBias(0.001f);
  Mesh::SetDebugVectorsLength(0.01f);
}

// The tuning overlay is drawn only when both switches were on at the first
// frame, whatever they become later; its text scale is "Tuning.FontScale"
// times the shell's font scale.
TEST(ShellTuningOverlay, SwitchesCountAsAtTheFirstFrame) {
  StubDirect3DDevice9 device;
  struct Case {
    float draw, control;
    bool drawn;
  } cases[] = {{1.0f, 1.0f, true}, {1.0f, 0.0f, false}, {0.0f, 1.0f, false}, {0.6f, 0.5f, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "Tuning.EnableDraw " << c.draw << ", EnableControl " << c.control);
    CShellTestApp app;
    app.m_pd3dDevice = &device;
    app.m_fFontScale = 0.9f;
    app.m_TuningControl.GetValue("Tuning.FontScale", 1.0f) = 2.0f;
    app.m_TuningControl.GetValue("Tuning.EnableDraw", 0.0f) = c.draw;
    app.m_TuningControl.GetValue("EnableControl", 0.0f) = c.control;
    for (int frame = 0; frame < 2; ++frame) {
      app.m_Text.Clear();
      app.DrawTuningOverlay();
      const std::vector<CachedText::Entry> &entries = app.m_Text.GetEntries();
      EXPECT_EQ(!entries.empty(), c.drawn) << "frame " << frame;
      for (const CachedText::Entry &entry : entries) EXPECT_FLOAT_EQ(entry.m_fScale, 1.8f) << entry.m_sText;
      // Both switches turned the other way after the first frame.
      app.m_TuningControl.GetValue("Tuning.EnableDraw", 0.0f) = c.drawn ? 0.0f : 1.0f;
      app.m_TuningControl.GetValue("EnableControl", 0.0f) = c.drawn ? 0.0f : 1.0f;
    }
    app.m_Text.Clear();
    app.m_pd3dDevice = nullptr;
  }
}

// An application that goes away takes itself out of texture and sound
// loading, and leaves another application's hooks alone.
TEST(ShellHooks, DestroyedApplicationIsNoLongerCalled) {
  CShellTestApp other;
  {
    CShellTestApp app;
    Map::SetTextureSizeModifier(&app);
    g_pSoundLoadingHandler = &app;
  }
  EXPECT_EQ(Map::GetTextureSizeModifier(), nullptr);
  EXPECT_EQ(g_pSoundLoadingHandler, nullptr);
  {
    CShellTestApp app;
    Map::SetTextureSizeModifier(&other);
    g_pSoundLoadingHandler = &other;
  }
  EXPECT_EQ(Map::GetTextureSizeModifier(), &other);
  EXPECT_EQ(g_pSoundLoadingHandler, &other);
  Map::SetTextureSizeModifier(nullptr);
  g_pSoundLoadingHandler = nullptr;
}

TEST(ShellLoadingText, TranslatedFormatUsedOnlyWithTheSameConversions) {
  const std::string english = "Loading... %.1i%%";
  struct Case {
    const char *translated;
    bool kept;
  } cases[] = {
      {"Loading... %.1i%%", true}, {"Laden... %.1i%%", true},     {"%.1i%% geladen", true},
      {"Laden... %s%%", false},    {"Laden... %.1i%% %i", false}, {"Laden...", false},
      {"Laden... %.1i%", false},   {"Laden... %n%.1i%%", false},  {"%.1d%%", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ChooseLoadingFormat(c.translated), c.kept ? std::string(c.translated) : english)
        << c.translated;
}

TEST(ShellFrameRateText, Format) {
  EXPECT_EQ(CScreensaverApp::FormatFPSText(59.94f), "FPS: 59.9");
  EXPECT_EQ(CScreensaverApp::FormatFPSText(5.0f), "FPS:  5.0");
}

// MsgProc with synthetic messages on an application that has a device.
class ShellInput : public testing::Test {
 protected:
  void SetUp() override {
    ClearRegistry();
    Drain();
    m_pApp = std::make_unique<CShellTestApp>();
    m_pApp->ReadSettings();
    m_pApp->m_pd3dDevice = &m_Device;
    m_pApp->m_bActive = TRUE;
  }
  void TearDown() override {
    m_pApp->m_pd3dDevice = nullptr;
    m_pApp.reset();
    Drain();
  }
  // True when the message posted a close (and the app went inactive).
  bool Send(UINT message, WPARAM wParam, LPARAM lParam = 0) {
    Drain();
    m_pApp->MsgProc(nullptr, message, wParam, lParam);
    bool closed = Drain();
    if (closed) {
      EXPECT_FALSE(m_pApp->m_bActive);
    }
    m_pApp->m_bActive = TRUE;
    return closed;
  }
  static bool Drain() {
    bool closed = false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
      if (msg.message == WM_CLOSE) closed = true;
    return closed;
  }
  void Bind(bool fpsLocked, bool wideMonitor) {
    m_pApp->m_bFPSLocked = fpsLocked;
    m_pApp->m_bWideMonitor = wideMonitor;
    m_pApp->InstallKeyBindings();
  }

  StubDirect3DDevice9 m_Device;
  std::unique_ptr<CShellTestApp> m_pApp;
};

TEST_F(ShellInput, BindingsFollowTheirConditions) {
  Bind(false, false);
  std::vector<std::string> names;
  for (const TKeyBinding &b : m_pApp->m_KeyBindings) {
    names.push_back(b.strKeyName);
    EXPECT_EQ(b.nMessage, WM_KEYDOWN);
    EXPECT_EQ(b.nKey, b.nParam);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"F1", "W", "F", "M", "P", "S"}));

  CShellTestApp locked;
  locked.m_bFPSLocked = true;
  locked.m_bWideMonitor = true;
  locked.InstallKeyBindings();
  names.clear();
  for (const TKeyBinding &b : locked.m_KeyBindings) names.push_back(b.strKeyName);
  EXPECT_EQ(names, (std::vector<std::string>{"F1", "M", "P", "S"}));
}

TEST_F(ShellInput, CloseRulesAfterTheFirstFrame) {
  Bind(false, false);
  m_pApp->m_bFrameDrawn = true;
  struct Case {
    UINT message;
    WPARAM key;
    bool closes;
  } cases[] = {
      {WM_KEYDOWN, 'A', true},
      {WM_KEYDOWN, VK_SPACE, true},
      {WM_LBUTTONDOWN, MK_LBUTTON, true},
      {WM_RBUTTONDOWN, MK_RBUTTON, true},
      {WM_MBUTTONDOWN, MK_MBUTTON, true},
      {WM_KEYDOWN, VK_SNAPSHOT, false},
      {WM_KEYDOWN, VK_F1, false},
      {WM_KEYDOWN, 'F', false},
      {WM_KEYDOWN, 'M', false},
      {WM_KEYDOWN, 'P', false},
      {WM_KEYDOWN, 'W', false},
      {WM_KEYDOWN, VK_F9, true},
      {WM_ACTIVATEAPP, FALSE, true},
      {WM_DESTROY, 0, true},
      {WM_ACTIVATEAPP, TRUE, false},
  };
  for (const Case &c : cases) EXPECT_EQ(Send(c.message, c.key), c.closes) << c.message << " " << c.key;
}

// F9 starts and stops video recording where "EnableVideoRecording" is "1":
// there it is taken (this build has no recorder, so the help does not offer
// it); elsewhere it is any key.
TEST_F(ShellInput, F9IsTakenWhereVideoRecordingIsSwitchedOn) {
  WriteValue(HKEY_LOCAL_MACHINE, "Software\\Orvane", "EnableVideoRecording", "1");
  Bind(false, false);
  m_pApp->m_bFrameDrawn = true;
  ASSERT_FALSE(m_pApp->m_KeyBindings.empty());
  EXPECT_EQ(m_pApp->m_KeyBindings.back().strKeyName, "F9");
  EXPECT_EQ(m_pApp->m_KeyBindings.back().strHelp, "");
  EXPECT_FALSE(Send(WM_KEYDOWN, VK_F9));
  GetOnScreenMessages().m_Messages.clear();
  m_pApp->ShowKeyHelp();
  for (const auto &line : GetOnScreenMessages().m_Messages) EXPECT_NE(line.strText, "F9");
  GetOnScreenMessages().m_Messages.clear();

  ClearRegistry();
  WriteValue(HKEY_LOCAL_MACHINE, "Software\\Orvane", "EnableVideoRecording", "1 ");
  CShellTestApp other;
  other.m_bFPSLocked = false;
  other.InstallKeyBindings();
  EXPECT_NE(other.m_KeyBindings.back().strKeyName, "F9") << "only exactly \"1\" switches it on";
}

// While the free camera is the scene's camera, the keys and buttons it steers
// with are its own and close nothing; other keys still close.
TEST_F(ShellInput, TheFreeCameraTakesItsKeys) {
  Bind(false, false);
  m_pApp->m_bFrameDrawn = true;
  Scene scene;
  CControlledCamera camera;
  camera.SetPersistStates(false);
  scene.SetActiveCamera(&camera);
  m_pApp->m_pMainScene = &scene;
  EXPECT_FALSE(Send(WM_KEYDOWN, VK_LEFT));
  EXPECT_FALSE(Send(WM_KEYDOWN, VK_INSERT));
  EXPECT_FALSE(Send(WM_LBUTTONDOWN, MK_LBUTTON));
  EXPECT_TRUE(Send(WM_KEYDOWN, 'Q'));
  // Another camera takes nothing.
  Camera fixed(std::string("Camera01"));
  scene.SetActiveCamera(&fixed);
  EXPECT_TRUE(Send(WM_KEYDOWN, VK_LEFT));
  scene.SetActiveCamera(nullptr);
  m_pApp->m_pMainScene = nullptr;
}

// A windowed device takes the new size of its window; full-screen devices,
// a minimised window and an unchanged size leave it as it is.
TEST_F(ShellInput, AWindowedDeviceFollowsItsWindowsSize) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "ShellResizeTest";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "ShellResizeTest", "", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                                nullptr);
  ASSERT_NE(window, nullptr);
  m_pApp->m_hWnd = window;
  m_pApp->m_bFrameDrawn = true;
  m_pApp->m_d3dpp.BackBufferWidth = 640;
  m_pApp->m_d3dpp.BackBufferHeight = 480;
  SetWindowPos(window, nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER);
  m_pApp->m_bWindowed = FALSE;
  m_pApp->MsgProc(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600));
  EXPECT_EQ(m_pApp->m_d3dpp.BackBufferWidth, 640u) << "full screen";
  m_pApp->m_bWindowed = TRUE;
  m_pApp->MsgProc(window, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_EQ(m_pApp->m_d3dpp.BackBufferWidth, 640u) << "minimised";
  m_pApp->MsgProc(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600));
  EXPECT_EQ(m_pApp->m_d3dpp.BackBufferWidth, 800u);
  EXPECT_EQ(m_pApp->m_d3dpp.BackBufferHeight, 600u);
  m_pApp->m_hWnd = nullptr;
  DestroyWindow(window);
  Drain();
}

// A compositing manager starting or ending stops the running wallpaper once
// and says so; "Start" brings it back.
TEST_F(ShellInput, ACompositionChangeStopsTheWallpaper) {
  CShellTestApp wallpaper("\"/usr/bin/frostmere\" /w");
  wallpaper.ReadSettings();
  wallpaper.m_pd3dDevice = &m_Device;
  wallpaper.m_bWallpaperOutputActive = true;
  wallpaper.m_bActive = TRUE;
  LogMark log;
  wallpaper.MsgProc(nullptr, WM_DWMCOMPOSITIONCHANGED, 0, 0);
  EXPECT_FALSE(wallpaper.m_bActive);
  wallpaper.MsgProc(nullptr, WM_DWMCOMPOSITIONCHANGED, 0, 0);  // the next window's copy
  EXPECT_EQ(log.Count("WM_DWMCOMPOSITIONCHANGED\n"), 2u);
  wallpaper.StartWallpaper();
  EXPECT_TRUE(wallpaper.m_bActive);
  EXPECT_NE(log.Text().find("Start wallpaper: composition Disabled\n"), std::string::npos) << log.Text();
  EXPECT_FALSE(Drain()) << "the wallpaper process goes on";
  wallpaper.m_pd3dDevice = nullptr;
}

TEST_F(ShellInput, NothingButActivationLossClosesBeforeTheFirstFrame) {
  Bind(false, false);
  EXPECT_FALSE(Send(WM_KEYDOWN, 'A'));
  EXPECT_FALSE(Send(WM_LBUTTONDOWN, MK_LBUTTON));
  EXPECT_TRUE(Send(WM_ACTIVATEAPP, FALSE));
}

TEST_F(ShellInput, BoundKeysAct) {
  Bind(false, false);
  m_pApp->m_bFrameDrawn = true;
  // F toggles the frame-rate text and marks it for storing.
  EXPECT_FALSE(Send(WM_KEYDOWN, 'F'));
  EXPECT_TRUE(m_pApp->m_bShowFPS);
  EXPECT_TRUE(m_pApp->m_bShowFPSChanged);
  EXPECT_FALSE(Send(WM_KEYDOWN, 'F'));
  EXPECT_FALSE(m_pApp->m_bShowFPS);
  // W switches the emulation and the aspect back and forth.
  m_pApp->m_Settings.Get("MonitorAspectRatio") = Node::TEntry(1);
  EXPECT_FALSE(Send(WM_KEYDOWN, 'W'));
  EXPECT_TRUE(m_pApp->m_bWidescreenEmulation);
  EXPECT_FLOAT_EQ(m_pApp->m_fAspect, 1.6f);
  EXPECT_TRUE(m_pApp->m_bWidescreenChanged);
  EXPECT_FALSE(Send(WM_KEYDOWN, 'W'));
  EXPECT_FALSE(m_pApp->m_bWidescreenEmulation);
  EXPECT_FLOAT_EQ(m_pApp->m_fAspect, 4.0f / 3.0f);
  // S closes and asks for the settings program.
  EXPECT_TRUE(Send(WM_KEYDOWN, 'S'));
  EXPECT_TRUE(m_pApp->m_bOpenSettingsOnExit);
  EXPECT_TRUE(m_pApp->m_bResetBeforeRelease);
}

TEST_F(ShellInput, UnboundFAndWClose) {
  Bind(true, true);  // frame rate locked, wide monitor
  m_pApp->m_bFrameDrawn = true;
  EXPECT_TRUE(Send(WM_KEYDOWN, 'F'));
  EXPECT_FALSE(m_pApp->m_bShowFPS);
  EXPECT_TRUE(Send(WM_KEYDOWN, 'W'));
  EXPECT_FALSE(m_pApp->m_bWidescreenEmulation);
}

TEST_F(ShellInput, SystemCommandsAreSwallowed) {
  m_pApp->m_bFrameDrawn = true;
  EXPECT_EQ(m_pApp->MsgProc(nullptr, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
  EXPECT_EQ(m_pApp->MsgProc(nullptr, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
  EXPECT_FALSE(Drain());
}

TEST_F(ShellInput, MouseMovementClosesOnlyWhenTheSettingAllows) {
  m_pApp->m_bFrameDrawn = true;
  LPARAM first = MAKELPARAM(100, 200), other = MAKELPARAM(101, 200);
  // The default keeps the screensaver on mouse movement.
  EXPECT_FALSE(Send(WM_MOUSEMOVE, 0, first));
  EXPECT_FALSE(Send(WM_MOUSEMOVE, 0, other));

  m_pApp->m_Settings.Get("DisableOnMouseActivate") = Node::TEntry(0);
  EXPECT_FALSE(Send(WM_MOUSEMOVE, 0, first));  // the first position seen
  EXPECT_FALSE(Send(WM_MOUSEMOVE, 0, first));  // the same again
  EXPECT_TRUE(Send(WM_MOUSEMOVE, 0, other));
}

TEST_F(ShellInput, MouseBeforeTheFirstFrameIsNotTheFirstPosition) {
  m_pApp->m_Settings.Get("DisableOnMouseActivate") = Node::TEntry(0);
  EXPECT_FALSE(Send(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)));
  m_pApp->m_bFrameDrawn = true;
  EXPECT_FALSE(Send(WM_MOUSEMOVE, 0, MAKELPARAM(7, 7)));  // first after the frame
  EXPECT_TRUE(Send(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)));
}

TEST_F(ShellInput, WallpaperModeIgnoresKeys) {
  CShellTestApp wallpaper("\"/usr/bin/frostmere\" /w");
  wallpaper.ReadSettings();
  wallpaper.m_pd3dDevice = &m_Device;
  wallpaper.m_bFrameDrawn = true;
  Drain();
  wallpaper.MsgProc(nullptr, WM_KEYDOWN, 'A', 0);
  wallpaper.MsgProc(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  EXPECT_FALSE(Drain());
  wallpaper.m_pd3dDevice = nullptr;
}

TEST_F(ShellInput, WithoutADeviceMessagesGoToTheDefaultProcedure) {
  m_pApp->m_pd3dDevice = nullptr;
  m_pApp->m_bFrameDrawn = true;
  m_pApp->MsgProc(nullptr, WM_KEYDOWN, 'A', 0);
  EXPECT_FALSE(Drain());
}

TEST_F(ShellInput, KeyHelpListsBindingsWithNameAndHelp) {
  GetOnScreenMessages().m_Messages.clear();
  auto handler = [](unsigned) { return true; };
  m_pApp->AddKeyBinding(VK_F1, 0, WM_KEYDOWN, "F1", "- Help", handler, VK_F1);
  m_pApp->AddKeyBinding('Q', 0, WM_KEYDOWN, "Q", "", handler, 'Q');  // no help: not listed
  m_pApp->AddKeyBinding('M', 0, WM_KEYDOWN, "M", "- Mute", handler, 'M');
  m_pApp->ShowKeyHelp();
  const auto &list = GetOnScreenMessages().m_Messages;
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].strText, "F1");
  EXPECT_EQ(list[1].strText, "- Help");
  EXPECT_EQ(list[2].strText, "M");
  EXPECT_EQ(list[3].strText, "- Mute");
  // Each line starts 0.1 s after the one above and stays 0.25 s shorter.
  EXPECT_NEAR(list[2].fStartTime - list[0].fStartTime, 0.1f, 1e-3);
  EXPECT_FLOAT_EQ(list[0].fDuration, 7.0f);
  EXPECT_FLOAT_EQ(list[2].fDuration, 6.75f);
  EXPECT_FLOAT_EQ(list[0].fY, list[1].fY);
  // A second F1 while the last line is still appearing does nothing.
  m_pApp->ShowKeyHelp();
  EXPECT_EQ(GetOnScreenMessages().m_Messages.size(), 4u);
  EXPECT_NEAR(list[2].fStartTime - list[0].fStartTime, 0.1f, 1e-3);
  GetOnScreenMessages().m_Messages.clear();
}

// The tray's "Settings..." starts this program with "/c", the settings window.
TEST(ShellSettingsProgram, TheTrayStartsTheProgramWithTheSettingsSwitch) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  CShellTestApp app("\"/usr/bin/frostmere\" /w");
  const std::string command = app.FormatSettingsCommand();
  EXPECT_EQ(command, "\"" + std::string(self) + "\" /c");
  // Read back as the settings switch, alone.
  std::vector<std::string> args = ShellSplitCommandLine(command);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], self);
  EXPECT_EQ(ShellParseArguments({args[1]}, nullptr).m_Action, TCommandLine::Settings);
}

TEST(ShellSettingsProgram, StartedBesideTheProgramAndWaitedFor) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  std::string dir(self);
  dir.erase(dir.rfind('/') + 1);
  const std::string program = dir + "frostmere-settings";
  const std::string marker = TestHomeDir() + "settings-ran";
  {
    FILE *script = fopen(program.c_str(), "w");
    ASSERT_NE(script, nullptr);
    fprintf(script, "#!/bin/sh\nsleep 1\necho done > '%s'\n", marker.c_str());
    fclose(script);
    chmod(program.c_str(), 0755);
  }
  CShellTestApp app;
  {
    LogMark log;
    app.OpenSettingsProgram();
    EXPECT_EQ(ReadWholeFile(marker), "done\n") << "returns only once the settings program has ended";
    EXPECT_NE(log.Text().find("Opening settings window: " + program + " ... succeeded\n"), std::string::npos)
        << log.Text();
  }
  unlink(program.c_str());
  // Without one beside the program, the screensaver host's dialog on PATH.
  const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  const std::string hostDir = MakeTestDir("host-dialog");
  setenv("PATH", hostDir.c_str(), 1);
  {
    LogMark log;
    app.OpenSettingsProgram();
    EXPECT_NE(log.Text().find("... failed (2)\n"), std::string::npos) << log.Text();
  }
  const std::string host = hostDir + "/xscreensaver-settings";
  WriteWholeFile(host, "#!/bin/sh\necho host > '" + marker + "'\n");
  chmod(host.c_str(), 0755);
  {
    LogMark log;
    app.OpenSettingsProgram();
    EXPECT_EQ(ReadWholeFile(marker), "host\n");
    EXPECT_NE(log.Text().find("Opening settings window: " + host + " ... succeeded\n"), std::string::npos)
        << log.Text();
  }
  setenv("PATH", savedPath.c_str(), 1);
}
