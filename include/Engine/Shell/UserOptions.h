#pragma once
// The settings a user changes most: how the settings window shows them and
// the command-line options that set them for one run.
#include <functional>
#include <map>
#include <string>
#include <vector>

class LanguageTable;
class Node;

struct TUserOption {
  enum EKind {
    Choice,  // a number from m_iMin to m_iMax, each with a name; "--option N"
    Off,     // "--option" / "--no-option", stored inverted ("Disable..."): 0 / 1
    Percent  // a percentage from m_iMin to m_iMax; "--option N"
  };
  const char *m_pSetting;  // the settings-tree name
  const char *m_pOption;   // the long option without "--"
  EKind m_Kind;
  int m_iMin, m_iMax;
  // What the program uses when the settings file has no value; -1 when
  // the program chooses it itself (the graphics quality, from the adapter).
  int m_iDefault;
  const char *m_pLabel;  // the window's label, "_" before the access key
  const char *m_pHelp;   // the usage text's line
};

const std::vector<TUserOption> &GetUserOptions();

// The whole numbers a stored setting may hold; anything else stored gives way
// to the program's default.
struct TSettingRange {
  const char *m_pSetting;
  int m_iMin, m_iMax;
  bool m_bPerAdapter;  // also stored as "<setting><adapter index>"
};

// Every setting the program reads as a whole number, the options' included.
const std::vector<TSettingRange> &GetSettingRanges();

// Each entry of `settings` that a range names and that is not a whole number
// in it takes the entry `defaults` has by that name (none: it is unset), and
// `report` gets a line that names it. The per-adapter forms are checked for
// adapters 0 to `adapters` - 1.
void KeepSettingsInRange(Node &settings, Node defaults, unsigned adapters,
                         const std::function<void(const std::string &line)> &report);

// What a shown value (a number, or 1 for "on") is in the settings file, and
// the other way round: an Off option is stored inverted.
int UserOptionStoredValue(const TUserOption &option, int shown);
int UserOptionShownValue(const TUserOption &option, int stored);

// The values the settings hold for the options under the application's key
// (the machine-wide store first, the user's own over it), by setting name;
// options without a stored whole number in their range are missing.
std::map<std::string, int> ReadUserOptionValues(const std::string &appKeyName);
// Stores `values` in the user's settings and removes the `cleared` names;
// false when the settings file cannot be written.
bool WriteUserOptionValues(const std::string &appKeyName, const std::map<std::string, int> &values,
                           const std::vector<std::string> &cleared);

// The languages the program speaks, by the codes the text setting
// "Language" holds them with ("3: de"), English first.
const std::vector<std::string> &GetUserLanguages();
// The user's language: "de", "fr" or "ru" as the settings hold it (the
// text setting "Language", the user's own store over the machine-wide one),
// else "en". A text that names none of the languages is logged once.
std::string ReadUserLanguage(const std::string &appKeyName);
// Stores the language (one of GetUserLanguages) in the user's settings;
// false when the settings file cannot be written.
bool WriteUserLanguage(const std::string &appKeyName, const std::string &code);
// Makes the user's language and the settings window's block current in
// `table`.
void SelectSettingsLanguage(LanguageTable &table, const std::string &appKeyName);
// A text of the settings window translated through `table`, as UTF-8 for
// the toolkit; the text itself when the table has no translation.
std::string TranslateSettingsText(LanguageTable &table, const char *text);
