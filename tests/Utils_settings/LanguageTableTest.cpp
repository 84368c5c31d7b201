/*
 * Tests the language table: translating English keys into the current language's code page within
 * a chosen text block, looking up language names and tags, and loading documents from files with
 * fallback to the built-in resource. Other tests parse the shipped document directly to prove it
 * complete, run the process-wide TranslateString and GlobalLanguageTable, and translate a window
 * tree. A last test scans the program's sources for every literal handed to the translator and
 * checks each one in every language. Shared state is the growing GlobalLog, searched only past a
 * saved prefix, and the global table and display code page, which tests reset when they finish.
 */
#include "Engine/Utils/LanguageTable.h"

#include "Engine/Utils/Log.h"

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <windows.h>
#include <platform/text.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "LogMark.h"
#include "TestSupport.h"

namespace {

std::string Log() { return GlobalLog.GetText(); }

// Searches only the text logged after `before` was taken, so a message from an earlier test cannot
// satisfy the check. This relies on the log only ever growing, so that `before` stays a prefix.
bool Logged(const std::string &before, const std::string &text) {
  return Log().size() > before.size() && Log().find(text, before.size()) != std::string::npos;
}

// Keys of the "Screensaver" block in document order, compared element by element with the shipped
// document. The trailing empty string is a key of its own, and a new key must be added here at its
// position in the document.
const char *const kScreensaverKeys[] = {
    "- Help",
    "- Widescreen emulation",
    "- Show FPS",
    "- Mute",
    "- Take a screenshot to My Pictures",
    "- Show Cuckoo",
    "- Show clock",
    "- Old Movie effect",
    "Loading... %.1i%%",
    "No hardware-accelerated Direct3D devices were found.",
    "This screensaver will now exit.",
    "Not enough memory.",
    "Not enough video memory for selected mode.",
    "- switch to/from",
    "  the interactive mode",
    "- move",
    "  around",
    "- turn",
    "Interactive mode",
    "Settings...",
    "Start",
    "Restart",
    "Stop",
    "Exit",
    "Animated Wallpaper",
    "Run at Windows startup",
    "Wallpaper has been stopped.",
    "- Change camera",
    "- cockpit view",
    "  on/off",
    "- look around",
    "- Open settings",
    "- Show satellite",
    "Enable music",
    "Enable sounds",
    "Could not find any compatible Direct3D devices.",
    "Please refer to %s",
    "Could not initialize wallpaper mode.",
    "Please write us at %s",
    "Failed to setup wallpaper",
    "Error",
    "Error!",
    "The running wallpaper did not stop.",
    "The settings could not be opened.",
    "The wallpaper could not be restarted.",
    "Start with the desktop session",
    "The wallpaper cannot be shown on this desktop.",
    "",
};

// Reads the RCDATA resource 111 from the running executable (a null module handle). When the
// resource is absent it returns an empty string, so the caller's ASSERT fails instead of
// dereferencing null.
std::string BuiltInDocument() {
  HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(111), RT_RCDATA);
  if (!res) return std::string();
  return std::string(static_cast<const char *>(LockResource(LoadResource(nullptr, res))),
                     SizeofResource(nullptr, res));
}

}  // namespace

// Each case switches the language and then translates. Expected texts are bytes in the listed code
// page, not UTF-8. The last case checks that an empty key translates to an empty text.
TEST(Localisation, TranslationsComeInTheLanguagesCodePage) {
  LanguageTable table(true);
  ASSERT_TRUE(table.SetTextBlock("Screensaver"));
  struct Case {
    const char *language;
    unsigned codePage;
    const char *english;
    std::string expected;
  } cases[] = {
      {"de", 1252, "Wallpaper has been stopped.", "Wallpaper wurde angehalten."},
      {"fr", 1252, "Wallpaper has been stopped.", "Wallpaper a \xE9t\xE9 suspendu."},
      {"ru", 1251, "Wallpaper has been stopped.",
       "\xCE\xE1\xEE\xE8 \xEE\xF1\xF2\xE0\xED\xEE\xE2\xEB\xE5\xED\xFB."},
      {"en", 1252, "Wallpaper has been stopped.", "Wallpaper has been stopped."},
      {"ru", 1251, "- Help", "- \xCF\xEE\xEC\xEE\xF9\xFC"},
      {"de", 1252, "Loading... %.1i%%", "Laden... %.1i%%"},
      {"fr", 1252, "This screensaver will now exit.", "Cet \xE9\x63onomiseur va se terminer."},
      {"de", 1252, "No hardware-accelerated Direct3D devices were found.",
       "Es wurden keine hardwarebeschleunigten Direct3D-Ger\xE4te gefunden."},
      {"fr", 1252, "Please write us at %s", "\xC9\x63rivez-nous \xE0 %s"},
      {"ru", 1251, "", ""},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(table.SetLanguage(c.language));
    EXPECT_EQ(table.GetCodepage(), c.codePage);
    // Message boxes read the translations in that code page.
    EXPECT_EQ(PlatformGetDisplayCodePage(), c.codePage);
    std::string out;
    EXPECT_TRUE(table.Translate(c.english, out)) << c.language << ": " << c.english;
    EXPECT_EQ(out, c.expected) << c.language << ": " << c.english;
  }
}

TEST(Localisation, UnknownTextsAndCodesFailAndAreLogged) {
  LanguageTable table(true);
  EXPECT_EQ(table.GetLanguageTag(), "en");
  EXPECT_EQ(table.GetLanguageName(), "English");
  // Any language's own name, by its code, leaves the current one as it is.
  EXPECT_EQ(table.GetLanguageName("ru"), "Русский");
  EXPECT_EQ(table.GetLanguageName("fr"), "Français");
  EXPECT_EQ(table.GetLanguageName("RU"), "");
  EXPECT_EQ(table.GetLanguageTag(), "en");

  // Before the block is chosen the first block is searched, which does not
  // hold the shell's texts.
  std::string before = Log(), out;
  // A failed lookup copies the input to out and logs the text it could not translate.
  EXPECT_FALSE(table.Translate("Wallpaper has been stopped.", out));
  EXPECT_EQ(out, "Wallpaper has been stopped.");
  EXPECT_TRUE(Logged(before, "Can't translate string \"Wallpaper has been stopped.\"\n"));

  ASSERT_TRUE(table.SetTextBlock("Screensaver"));
  // Block tags are matched with their case, as language tags are at SetLanguage("EN").
  EXPECT_FALSE(table.SetTextBlock("screensaver"));
  before = Log();
  EXPECT_FALSE(table.Translate("wallpaper has been stopped.", out));  // case counts
  EXPECT_TRUE(Logged(before, "Can't translate string \"wallpaper has been stopped.\""));

  ASSERT_TRUE(table.SetLanguage("de"));
  EXPECT_FALSE(table.SetLanguage("EN"));
  EXPECT_EQ(table.GetLanguageTag(), "de");
  EXPECT_EQ(table.GetVarText("Exit"), "Beenden");
  // Unlike Translate, GetVarText returns "translate me!" for an unknown key but an empty text for
  // an empty key.
  EXPECT_EQ(table.GetVarText("Nothing like this"), "translate me!");
  EXPECT_EQ(table.GetVarText(""), "");
}

// The shipped document: four languages, every entry translated into each,
// the shell's keys in their order, and every text fits its code page.
TEST(Localisation, ShippedDocumentIsComplete) {
  // Parses the resource with TinyXML as UTF-8, without LanguageTable, so the check does not depend
  // on how the table reads the document.
  TiXmlDocument doc;
  std::string text = BuiltInDocument();
  ASSERT_FALSE(text.empty());
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
  TiXmlElement *root = doc.FirstChildElement("Root");
  ASSERT_TRUE(root);
  std::vector<std::pair<std::string, unsigned>> languages;
  // Languages and their code pages in document order. Russian alone uses 1251.
  for (TiXmlElement *l = root->FirstChildElement("Languages")->FirstChildElement("Language"); l;
       l = l->NextSiblingElement("Language"))
    languages.emplace_back(l->Attribute("Tag"), std::stoul(l->Attribute("Codepage")));
  EXPECT_EQ(languages, (std::vector<std::pair<std::string, unsigned>>{
                           {"ru", 1251}, {"en", 1252}, {"de", 1252}, {"fr", 1252}}));

  std::vector<std::string> blocks, shellKeys;
  for (TiXmlElement *b = root->FirstChildElement("TextBlock"); b; b = b->NextSiblingElement("TextBlock")) {
    blocks.push_back(b->Attribute("Tag"));
    for (TiXmlElement *v = b->FirstChildElement("Var"); v; v = v->NextSiblingElement("Var")) {
      std::string key = v->Attribute("Tag");
      // Only keys of the "Screensaver" block are gathered for the comparison with
      // kScreensaverKeys.
      if (blocks.back() == "Screensaver") shellKeys.push_back(key);
      std::vector<std::string> seen;
      for (TiXmlElement *s = v->FirstChildElement("String"); s; s = s->NextSiblingElement("String")) {
        seen.push_back(s->Attribute("Lang"));
        std::string utf8 = s->Attribute("Text");
        if (seen.back() == "en") {
          // The English text must equal its key exactly, since keys are the English texts
          // themselves.
          EXPECT_EQ(utf8, key);
        }
        // Empty texts skip the conversion, because MultiByteToWideChar returns 0 for empty input
        // and the ASSERT below would read that as failure.
        if (utf8.empty()) continue;
        std::wstring wide(utf8.size(), L'\0');
        // MB_ERR_INVALID_CHARS makes malformed UTF-8 return 0, which the ASSERT catches. A wide
        // buffer as long as the byte count suffices, since UTF-8 never needs fewer bytes than
        // UTF-16 needs units.
        wide.resize(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                        static_cast<int>(utf8.size()), wide.data(),
                                        static_cast<int>(wide.size())));
        ASSERT_FALSE(wide.empty()) << utf8;
        unsigned codePage = seen.back() == "ru" ? 1251 : 1252;
        BOOL usedDefault = FALSE;
        char out[1024];
        // usedDefault turns TRUE when a character has no mapping in the code page, meaning the
        // text would show with substitute characters.
        WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out, sizeof(out),
                            nullptr, &usedDefault);
        EXPECT_FALSE(usedDefault) << seen.back() << ": " << utf8;
      }
      // Every Var has one string per language, in the same order as the Languages list.
      EXPECT_EQ(seen, (std::vector<std::string>{"ru", "en", "de", "fr"})) << key;
    }
  }
  // The settings dialog block comes first, which is why lookups made before SetTextBlock search
  // it.
  EXPECT_EQ(blocks, (std::vector<std::string>{"Screensaver Settings Dialog", "Screensaver"}));
  EXPECT_EQ(shellKeys, std::vector<std::string>(std::begin(kScreensaverKeys), std::end(kScreensaverKeys)));
}

TEST(Localisation, DocumentsFromFiles) {
  std::string dir = MakeTestDir("localisation");
  std::string file = dir + "extra.xml";
  WriteWholeFile(
      file,
      "<Root><Languages>"
      "<Language Tag=\"fr\" Codepage=\"1252\" Name=\"Fran\xC3\xA7\x61is\"/>"
      "<Language Tag=\"en\" Codepage=\"1252\" Name=\"English\"/></Languages>"
      "<TextBlock Tag=\"Extra\">"
      "<Var Tag=\"Snow\"><String Lang=\"en\" Text=\"Snow\"/></Var>"
      "<Var Tag=\"Ice\"><String Lang=\"fr\" Text=\"Verglas\"/><String Lang=\"fr\" Text=\"Glace\"/></Var>"
      "</TextBlock></Root>");
  LanguageTable table;
  ASSERT_TRUE(table.Load(file.c_str()));
  // After a load the current language is the first one listed, here "fr".
  EXPECT_EQ(table.GetLanguageTag(), "fr");
  std::string out;
  EXPECT_TRUE(table.Translate("Ice", out));
  EXPECT_EQ(out, "Glace");  // the later text of a language wins
  EXPECT_TRUE(table.Translate("Snow", out));
  EXPECT_EQ(out, "Snow");  // no French text: the English one

  // A later load appends and moves both markers to the first of the lists.
  ASSERT_TRUE(table.Load(""));
  EXPECT_EQ(table.GetLanguageTag(), "fr");
  EXPECT_TRUE(table.Translate("Snow", out));
  ASSERT_TRUE(table.SetTextBlock("Screensaver"));
  ASSERT_TRUE(table.SetLanguage("ru"));
  EXPECT_EQ(table.GetLanguageName(), "Русский");  // the attribute as stored
}

// Unreadable or missing files fall back to the built-in texts and load successfully. Documents
// without a Languages list, without a Language, or with another root fail and leave no language.
// Each case must log its message exactly once.
TEST(Localisation, BadDocuments) {
  std::string dir = MakeTestDir("bad localisation");
  struct Case {
    const char *what;
    std::string text;
    bool loadResult;
    bool anyLanguage;
    const char *logged;
  } cases[] = {
      {"garbage: the built-in one is read", "<Root><Languages", true, true, "\" cannot be read ("},
      {"missing: the built-in one is read", "", true, true, "\" is missing: the built-in texts are used"},
      {"no Languages", "<Root><TextBlock Tag=\"x\"/></Root>", false, false, "doc.xml\") holds no language"},
      {"no Language", "<Root><Languages/></Root>", false, false, "doc.xml\") holds no language"},
      {"wrong root", "<Other/>", false, false, "doc.xml\") holds no language"},
  };
  for (const Case &c : cases) {
    // Removing the file first makes the missing case truly missing, and gives every other case a
    // freshly written file.
    std::remove((dir + "doc.xml").c_str());
    if (!c.text.empty()) WriteWholeFile(dir + "doc.xml", c.text);
    LanguageTable table;
    table.SetLanguage("en");  // the built-in texts are read before the mark
    LogMark mark;
    EXPECT_EQ(table.Load((dir + "doc.xml").c_str()), c.loadResult) << c.what;
    EXPECT_EQ(mark.Count(c.logged), 1u) << c.what << ": " << mark.Text();
    EXPECT_EQ(!table.GetLanguageTag().empty(), c.anyLanguage) << c.what;
    std::string out;
    // With no language loaded, translation fails and echoes the key.
    if (!c.anyLanguage) {
      EXPECT_FALSE(table.Translate("Exit", out)) << c.what;
      EXPECT_EQ(out, "Exit");
    }
  }
}

// Works on GlobalLanguageTable, which other tests share, so the end restores English and the
// settings dialog block. An unknown text, even one sharing a key's start like "- Show FPS and
// more", comes back unchanged.
TEST(Localisation, TranslateStringThroughTheProcessTable) {
  EXPECT_EQ(TranslateString("Error!"), "Error!");
  EXPECT_EQ(TranslateString("Not a known text"), "Not a known text");
  ASSERT_TRUE(GlobalLanguageTable.SetLanguage("ru"));
  ASSERT_TRUE(GlobalLanguageTable.SetTextBlock("Screensaver"));
  EXPECT_EQ(TranslateString("Exit"), "\xC2\xFB\xF5\xEE\xE4");
  ASSERT_TRUE(GlobalLanguageTable.SetLanguage("de"));
  EXPECT_EQ(TranslateString("Enable music"), "Musik aktivieren");
  EXPECT_EQ(TranslateString("- Open settings"), "- Einstellungen \xF6\x66\x66nen");
  EXPECT_EQ(TranslateString("- Show FPS and more"), "- Show FPS and more");
  GlobalLanguageTable.SetLanguage("en");
  GlobalLanguageTable.SetTextBlock("Screensaver Settings Dialog");
}

namespace {

std::string WindowText(HWND window) {
  // The zeroed buffer makes a failed GetWindowTextA read as an empty string.
  char text[1024] = {0};
  GetWindowTextA(window, text, sizeof(text));
  return text;
}

}  // namespace

// A dialog: its own text and its direct children's are translated; a text
// the table does not know, a grandchild and another window keep theirs.
TEST(Localisation, TranslateDialogReplacesTheWindowsAndItsChildrensTexts) {
  WNDCLASSA windowClass = {};
  // DefWindowProcA is enough for plain windows that only need to hold text.
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "LocalisationTestDialog";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  HWND dialog = CreateWindowExA(0, "LocalisationTestDialog", "Settings...", WS_POPUP, 0, 0, 200, 100, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(dialog, nullptr);
  auto child = [&](HWND parent, const char *text) {
    return CreateWindowExA(0, "LocalisationTestDialog", text, WS_CHILD, 0, 0, 50, 20, parent, nullptr,
                           nullptr, nullptr);
  };
  HWND start = child(dialog, "Start");
  HWND unknown = child(dialog, "Not a known text");
  HWND box = child(dialog, "Exit");
  // A grandchild of the dialog. It is left alone at first, but becomes a direct child when `box`
  // itself is translated later.
  HWND inner = child(box, "Stop");
  // A separate top-level window with no parent, so translating the dialog must not reach it.
  HWND other = CreateWindowExA(0, "LocalisationTestDialog", "Restart", WS_POPUP, 0, 0, 10, 10, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_TRUE(start && unknown && box && inner && other);

  LanguageTable table(true);
  ASSERT_TRUE(table.SetTextBlock("Screensaver"));
  ASSERT_TRUE(table.SetLanguage("de"));
  LogMark mark;
  table.TranslateDialog(dialog);
  EXPECT_EQ(WindowText(dialog), "Einstellungen...");
  EXPECT_EQ(WindowText(start), "Starten");
  EXPECT_EQ(WindowText(box), "Beenden");
  EXPECT_EQ(WindowText(unknown), "Not a known text");
  EXPECT_EQ(mark.Count("Can't translate string \"Not a known text\"\n"), 1u) << mark.Text();
  EXPECT_EQ(WindowText(inner), "Stop");
  EXPECT_EQ(WindowText(other), "Restart");

  // In the language's code page; no window at all changes nothing.
  SetWindowTextA(box, "Exit");
  ASSERT_TRUE(table.SetLanguage("ru"));
  table.TranslateDialog(box);
  EXPECT_EQ(WindowText(box), "\xC2\xFB\xF5\xEE\xE4");
  EXPECT_EQ(WindowText(inner), "\xCE\xF1\xF2\xE0\xED\xEE\xE2\xE8\xF2\xFC");
  // A null window is accepted, and no other window changes.
  table.TranslateDialog(nullptr);
  EXPECT_EQ(WindowText(other), "Restart");

  DestroyWindow(other);
  DestroyWindow(dialog);
  UnregisterClassA("LocalisationTestDialog", nullptr);
  // SetLanguage changed the display code page, so it is set back to UTF-8 for later tests.
  PlatformSetDisplayCodePage(CP_UTF8);
}

namespace {

// One literal found in the sources: its unescaped text, the block it is looked up in, and the file
// name, for failure messages.
struct TTranslatedLiteral {
  std::string text;
  std::string block;  // the text block searched when it is translated
  std::string where;
};

// A C string literal's text with its escapes read.
std::string Unescape(const std::string &literal) {
  std::string out;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\' || i + 1 == literal.size()) {
      out += literal[i];
      continue;
    }
    char c = literal[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

// Every literal the program hands to the translator, straight or through the
// helpers that translate their argument (balloons, key help, tray menu).
std::vector<TTranslatedLiteral> CollectTranslatedLiterals() {
  // Matches a double-quoted C literal whose body is characters other than quote or backslash, or
  // backslash pairs. Group 1 captures the body.
  const std::string literal = "\"((?:[^\"\\\\]|\\\\.)*)\"";
  // Each pattern pairs a call form with the block its literal is looked up in.
  struct TPattern {
    std::regex re;
    const char *block;
  } patterns[] = {
      {std::regex("(?:GetLocalizedString|GetShownString)\\(" + literal + "\\)"), "Screensaver"},
      {std::regex("ShowBalloon\\(" + literal), "Screensaver"},
      // Key bindings: add(key, "name", "help"); tray items: add(id, flags, "text").
      {std::regex("\\badd\\([^,()]+, \"[^\"]*\", " + literal + "\\)"), "Screensaver"},
      {std::regex("\\badd\\w*\\(\\d+, [^\"()]*(?:\\([^)]*\\))?[^\"()]*, " + literal + "\\)"), "Screensaver"},
      // Before the shell chooses its block the first one is searched.
      {std::regex("TranslateString\\(" + literal + "\\)"), "Screensaver Settings Dialog"},
      // The settings window: its own texts and the options' labels.
      {std::regex("\\bSettingsText\\(" + literal + "\\)"), "Screensaver Settings Dialog"},
      {std::regex("TUserOption::\\w+,\\s*-?\\d+,\\s*-?\\d+,\\s*-?\\d+,\\s*" + literal),
       "Screensaver Settings Dialog"},
  };
  std::vector<TTranslatedLiteral> found;
  // Recursively scans only .cpp files under src and app in the source tree.
  for (const char *dir : {"src", "app"}) {
    for (const auto &entry :
         std::filesystem::recursive_directory_iterator(std::string(FROSTMERE_SOURCE_DIR) + "/" + dir)) {
      if (entry.path().extension() != ".cpp") continue;
      std::string text = ReadWholeFile(entry.path().string());
      // Every match of every pattern is kept, duplicates included.
      for (const TPattern &p : patterns)
        for (std::sregex_iterator it(text.begin(), text.end(), p.re), end; it != end; ++it)
          found.push_back({Unescape((*it)[1].str()), p.block, entry.path().filename().string()});
    }
  }
  return found;
}

}  // namespace

// What the program passes to the translator is in the document, in every
// language: a text missing there is shown in English to every user.
TEST(Localisation, EveryTextTheProgramTranslatesIsInEveryLanguage) {
  // Texts known to reach the translator by each route must be collected first, so a pattern that
  // stopped matching cannot let the test pass with nothing to check.
  std::vector<TTranslatedLiteral> literals = CollectTranslatedLiterals();
  std::set<std::string> texts;
  for (const TTranslatedLiteral &l : literals) texts.insert(l.text);
  // The scan sees each way a text reaches the translator.
  for (const char *known :
       {"Failed to setup wallpaper", "This screensaver will now exit.", "- Help", "- Open settings",
        "Wallpaper has been stopped.", "Start with the desktop session", "Enable sounds", "Loading... %.1i%%",
        "Error!", "Can't find the resource file! Please reinstall screensaver.", "Frostmere Settings",
        "Graphics _quality", "Music vo_lume", "_Save", "4 (best)"})
    EXPECT_EQ(texts.count(known), 1u) << "not collected: " << known;

  for (const char *language : {"ru", "en", "de", "fr"}) {
    LanguageTable table(true);
    ASSERT_TRUE(table.SetLanguage(language));
    for (const TTranslatedLiteral &l : literals) {
      // The block is set per literal, since literals belong to different blocks.
      ASSERT_TRUE(table.SetTextBlock(l.block.c_str()));
      std::string out;
      EXPECT_TRUE(table.Translate(l.text, out)) << language << ": \"" << l.text << "\" (" << l.where << ")";
      // English texts equal their keys, and an empty text may stay empty. Every other translation
      // must differ from the English key.
      if (!l.text.empty() && std::string(language) != "en") {
        EXPECT_NE(out, l.text) << language << ": \"" << l.text << "\" is not translated";
      }
    }
  }
}
