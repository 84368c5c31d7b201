// The settings a user changes most, shared by the command line and the
// settings window.
#include "Engine/Shell/UserOptions.h"

#include <windows.h>

#include "Engine/Shell/UserSettings.h"
#include "Engine/Utils/LanguageTable.h"
#include "Engine/Utils/Node.h"
#include "Engine/Utils/SystemUtils.h"

const char kOrvaneKey[] = "Software\\Orvane";

std::string GetSettingsKeyPath(const std::string &appKeyName) {
  return std::string(kOrvaneKey) + "\\" + appKeyName;
}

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

int UserOptionStoredValue(const TUserOption &option, int shown) {
  return option.m_Kind == TUserOption::Off ? (shown ? 0 : 1) : shown;
}

int UserOptionShownValue(const TUserOption &option, int stored) {
  return option.m_Kind == TUserOption::Off ? (stored ? 0 : 1) : stored;
}

std::map<std::string, int> ReadUserOptionValues(const std::string &appKeyName) {
  std::string key = GetSettingsKeyPath(appKeyName);
  Node settings;
  settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, key.c_str());
  settings.LoadFromRegistry(HKEY_CURRENT_USER, key.c_str());
  std::map<std::string, int> values;
  for (const TUserOption &option : GetUserOptions())
    if (settings.Has(option.m_pSetting, Node::KindInt)) values[option.m_pSetting] = settings.Get(option.m_pSetting).GetInt();
  return values;
}

bool WriteUserOptionValues(const std::string &appKeyName, const std::map<std::string, int> &values,
                           const std::vector<std::string> &cleared) {
  std::string key = GetSettingsKeyPath(appKeyName);
  Node settings;
  for (const auto &[name, value] : values) settings.Get(name) = Node::TEntry(value);
  if (!settings.SaveToRegistry(HKEY_CURRENT_USER, key.c_str())) return false;
  if (cleared.empty()) return true;
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &handle) != ERROR_SUCCESS) return false;
  bool ok = true;
  for (const std::string &name : cleared) {
    LONG rc = RegDeleteValueA(handle, name.c_str());
    ok = ok && (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND);
  }
  RegCloseKey(handle);
  return ok;
}

std::string ReadUserLanguage(const std::string &appKeyName) {
  const std::string key = GetSettingsKeyPath(appKeyName);
  std::string text;
  if (FAILED(RegReadString(HKEY_CURRENT_USER, key.c_str(), "Language", text, IsWow64())) &&
      FAILED(RegReadString(HKEY_LOCAL_MACHINE, key.c_str(), "Language", text, IsWow64())))
    return "en";
  if (text == "3: de") return "de";
  if (text == "3: fr") return "fr";
  if (text == "3: ru") return "ru";
  return "en";
}

void SelectSettingsLanguage(LanguageTable &table, const std::string &appKeyName) {
  table.SetLanguage(ReadUserLanguage(appKeyName).c_str());
  table.SetTextBlock("Screensaver Settings Dialog");
}

std::string TranslateSettingsText(LanguageTable &table, const char *text) {
  std::string translated;
  if (!table.Translate(text, translated) || translated.empty()) return text;
  // The translation is in the language's code page.
  return table.ToUtf8(translated);
}
