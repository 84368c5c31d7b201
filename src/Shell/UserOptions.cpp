// The settings a user changes most, shared by the command line and the
// settings window.
#include "Engine/Shell/UserOptions.h"

#include <windows.h>

#include <cstdio>
#include <iterator>
#include <set>

#include "Engine/Shell/UserSettings.h"
#include "Engine/Utils/LanguageTable.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Node.h"
#include "Engine/Utils/SystemUtils.h"

// Describes the options a user changes and the accepted range of every stored setting, and reads
// and writes them in the registry under one key per application. GetUserOptions is the one table
// that both GetSettingRanges and ReadUserOptionValues take their bounds from, so a bound changed
// there changes both the start-up check and what is read back for the settings window.
// KeepSettingsInRange walks those ranges over a loaded Node and repairs whatever falls outside
// them. The language is kept apart, as the string value "Language", and chooses the text block the
// settings window translates from.
const char kOrvaneKey[] = "Software\\Orvane";

// Joins the fixed base key and the application's key name with a backslash. Every registry read
// and write in this file and in the settings code goes through it, so both sides use the same key.
std::string GetSettingsKeyPath(const std::string &appKeyName) {
  return std::string(kOrvaneKey) + "\\" + appKeyName;
}

// The table is built once, on the first call. Its setting names, minimums and maximums feed
// GetSettingRanges and ReadUserOptionValues. The Off kind marks a stored "Disable" flag whose
// shown value is the opposite; see UserOptionStoredValue.
const std::vector<TUserOption> &GetUserOptions() {
  static const std::vector<TUserOption> options = {
      {"GraphicsQuality", "quality", TUserOption::Choice, 0, 4, -1, "Graphics _quality",
       "graphics quality, 0 (fastest) to 4"},
      {"DisableSound", "sound", TUserOption::Off, 0, 1, 0, "Play sou_nds", "play the scene's sounds, or not"},
      {"SoundsVolumePercentage", "sound-volume", TUserOption::Percent, 0, 100, 80, "Sound _volume",
       "volume of the sounds, 0 to 100 %"},
      {"DisableMusic", "music", TUserOption::Off, 0, 1, 0, "Play _music", "play the music, or not"},
      {"MusicVolumePercentage", "music-volume", TUserOption::Percent, 0, 100, 60, "Music vo_lume",
       "volume of the music, 0 to 100 %"},
      {"CameraRockingPercentage", "camera-rocking", TUserOption::Percent, 0, 200, 100, "Camera _rocking",
       "how much the camera rocks, 0 to 200 %"},
      {"CameraTourSpeedPercentage", "tour-speed", TUserOption::Percent, 25, 400, 100, "_Tour speed",
       "speed of the camera tour, 25 to 400 %"},
  };
  return options;
}

// Built once. It first holds one range per user option, none of them per adapter, then the further
// settings. KeepSettingsInRange also checks the ones flagged true under their names with the
// adapter number appended.
const std::vector<TSettingRange> &GetSettingRanges() {
  static const std::vector<TSettingRange> ranges = [] {
    std::vector<TSettingRange> all;
    for (const TUserOption &option : GetUserOptions())
      all.push_back({option.m_pSetting, option.m_iMin, option.m_iMax, false});
    const TSettingRange more[] = {
        {"EnableMultiMonitorMode", 0, 1, false},
        {"ShowBlackScreens", 0, 1, false},
        {"ShowFPS", 0, 1, false},
        {"GammaControl", 0, 100, false},  // gamma 0.5 to 1.5; 50 leaves it as it is
        {"DisableOnMouseActivate", 0, 1, false},
        {"MonitorAspectRatio", 0, 5, false},
        {"WidescreenMode", 0, 1, false},
        {"HighQualityTextures", 0, 1, false},
        {"CurMonitor", 0, 8, false},  // the framework keeps 9 monitors
        {"EnableAntialiasing", 0, 1, false},
        {"AntialiasingQualityLevel", 0, 15, false},  // above the device's levels: its highest
        {"DisableMonitorSleep", 0, 1, false},
        {"DisableAnisotropicFiltering", 0, 1, false},
        {"UseDesktopRes", 0, 1, true},
        {"ModeWidth", 1, 16384, true},
        {"ModeHeight", 1, 16384, true},
        {"ModeFormat", 20, 25, true},  // the display formats, D3DFMT_R8G8B8 to D3DFMT_A1R5G5B5
        {"SoundsInWallpaper", 0, 1, false},
        {"MusicInWallpaper", 0, 1, false},
        {"ShowPeople", 0, 1, false},
        {"UsePlaylist", 0, 1, false},
    };
    all.insert(all.end(), std::begin(more), std::end(more));
    return all;
  }();
  return ranges;
}

namespace {

// The kind of the entry by that name; Node::KindUnset when there is none.
int KindOf(const Node &settings, const std::string &name) {
  // The kinds are tried in this order and the first match is returned. A name present under none
  // of them counts as absent.
  for (int kind : {Node::KindInt, Node::KindFloat, Node::KindString, Node::KindSubtree})
    if (settings.Has(name, kind)) return kind;
  return Node::KindUnset;
}

std::string StoredText(Node::TEntry &entry) {
  switch (entry.GetKind()) {
    case Node::KindInt:
      return std::to_string(entry.GetInt());
    case Node::KindFloat: {
      char text[32];
      std::snprintf(text, sizeof(text), "%g", entry.GetFloat());
      return text;
    }
    case Node::KindString:
      return "\"" + entry.GetString() + "\"";
    default:
      return "(a key)";
  }
}

}  // namespace

// For every range it checks the plain name and, for per-adapter ranges, the name with 0 to
// adapters-1 appended. With adapters 2, "ModeWidth" covers "ModeWidth", "ModeWidth0" and
// "ModeWidth1". An absent name is left alone. A value that is not an int, or an int out of range,
// is replaced by the int default of the same name, or cleared when there is none, and each repair
// sends one line to report.
void KeepSettingsInRange(Node &settings, Node defaults, unsigned adapters,
                         const std::function<void(const std::string &line)> &report) {
  for (const TSettingRange &range : GetSettingRanges()) {
    std::vector<std::string> names{range.m_pSetting};
    if (range.m_bPerAdapter)
      for (unsigned adapter = 0; adapter < adapters; ++adapter)
        names.push_back(range.m_pSetting + std::to_string(adapter));
    for (const std::string &name : names) {
      const int kind = KindOf(settings, name);
      if (kind == Node::KindUnset) continue;
      Node::TEntry &entry = settings.Get(name);
      // Only an int inside the inclusive bounds passes. A float or string holding a fitting number
      // is still repaired.
      if (kind == Node::KindInt && entry.GetInt() >= range.m_iMin && entry.GetInt() <= range.m_iMax) continue;
      std::string line = "Setting \"" + name + "\" " + StoredText(entry) + " is not " +
                         std::to_string(range.m_iMin) + " to " + std::to_string(range.m_iMax) + ": ";
      // Example: GammaControl stored as 150, with an int default of 50, reports "Setting
      // "GammaControl" 150 is not 0 to 100: the default 50 is used" and stores 50.
      if (KindOf(defaults, name) == Node::KindInt) {
        const Node::TEntry &fallback = defaults.Get(name);
        line += "the default " + std::to_string(fallback.GetInt()) + " is used";
        entry = fallback;
      } else {
        line += "ignored";
        // With no int default, the entry is set to an empty TEntry; the name itself stays in the
        // node.
        entry = Node::TEntry();
      }
      report(line);
    }
  }
}

// Off options store the inverse of what is shown: a ticked "Play sounds" (shown 1) stores
// DisableSound 0, and an unticked one stores 1. Every other kind stores the shown number
// unchanged. The two functions undo each other.
int UserOptionStoredValue(const TUserOption &option, int shown) {
  return option.m_Kind == TUserOption::Off ? (shown ? 0 : 1) : shown;
}

int UserOptionShownValue(const TUserOption &option, int stored) {
  return option.m_Kind == TUserOption::Off ? (stored ? 0 : 1) : stored;
}

// The machine-wide key is loaded first and the user's key second, so a user value replaces the
// machine one. The map holds only options stored as ints inside their option range. An absent name
// tells the caller to use the default.
std::map<std::string, int> ReadUserOptionValues(const std::string &appKeyName) {
  std::string key = GetSettingsKeyPath(appKeyName);
  Node settings;
  settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, key.c_str());
  settings.LoadFromRegistry(HKEY_CURRENT_USER, key.c_str());
  std::map<std::string, int> values;
  for (const TUserOption &option : GetUserOptions()) {
    if (!settings.Has(option.m_pSetting, Node::KindInt)) continue;
    // A value the program cannot use is not what it uses: its default is.
    const int value = settings.Get(option.m_pSetting).GetInt();
    if (value >= option.m_iMin && value <= option.m_iMax) values[option.m_pSetting] = value;
  }
  return values;
}

bool WriteUserOptionValues(const std::string &appKeyName, const std::map<std::string, int> &values,
                           const std::vector<std::string> &cleared) {
  std::string key = GetSettingsKeyPath(appKeyName);
  Node settings;
  // Only the names in the map are written, and only into the user's key. Names not in the map keep
  // whatever the registry already holds.
  for (const auto &[name, value] : values) settings.Get(name) = Node::TEntry(value);
  if (!settings.SaveToRegistry(HKEY_CURRENT_USER, key.c_str())) return false;
  if (cleared.empty()) return true;
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &handle) != ERROR_SUCCESS) return false;
  bool ok = true;
  // Every name in cleared is deleted, even after an earlier deletion failed. A value that is
  // already missing counts as success, so clearing the same names twice still returns true.
  for (const std::string &name : cleared) {
    LONG rc = RegDeleteValueA(handle, name.c_str());
    ok = ok && (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND);
  }
  RegCloseKey(handle);
  return ok;
}

const std::vector<std::string> &GetUserLanguages() {
  static const std::vector<std::string> languages = {"en", "de", "fr", "ru"};
  return languages;
}

// The user's key is read first, and the machine key only when that read fails. With neither,
// English is used and nothing is logged.
std::string ReadUserLanguage(const std::string &appKeyName) {
  const std::string key = GetSettingsKeyPath(appKeyName);
  std::string text;
  if (FAILED(RegReadString(HKEY_CURRENT_USER, key.c_str(), "Language", text, IsWow64())) &&
      FAILED(RegReadString(HKEY_LOCAL_MACHINE, key.c_str(), "Language", text, IsWow64())))
    return "en";
  // The stored text is the code with the prefix "3: ", so "3: de" yields "de". The comparison is
  // exact, so a difference in case or spacing falls back to English.
  for (const std::string &code : GetUserLanguages())
    if (text == "3: " + code) return code;
  // Each distinct unusable text is logged once per process, however often the language is read.
  static std::set<std::string> logged;
  if (logged.insert(text).second)
    LogPrintf(GlobalLog, "Setting \"Language\" \"%s\" names none of en, de, fr, ru: English is used\n",
              text.c_str());
  return "en";
}

bool WriteUserLanguage(const std::string &appKeyName, const std::string &code) {
  // Writes the same "3: " form that ReadUserLanguage expects, and only into the user's key.
  return SUCCEEDED(RegWriteString(HKEY_CURRENT_USER, GetSettingsKeyPath(appKeyName).c_str(), "Language",
                                  "3: " + code, IsWow64()));
}

// Must run before TranslateSettingsText, which translates within the language and text block
// chosen here.
void SelectSettingsLanguage(LanguageTable &table, const std::string &appKeyName) {
  table.SetLanguage(ReadUserLanguage(appKeyName).c_str());
  table.SetTextBlock("Screensaver Settings Dialog");
}

std::string TranslateSettingsText(LanguageTable &table, const char *text) {
  std::string translated;
  // A missing or empty translation falls back to the untranslated text passed in.
  if (!table.Translate(text, translated) || translated.empty()) return text;
  // The translation is in the language's code page.
  return table.ToUtf8(translated);
}
