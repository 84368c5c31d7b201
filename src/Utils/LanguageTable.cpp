/*
 * Holds localisation texts parsed from XML, taken from a file or the built-in resource, and
 * translates strings and window texts with them. Load keeps each Language and TextBlock element,
 * appending to earlier loads, and keeps the documents alive because those pointers lead into them.
 * SetLanguage and SetTextBlock pick the current pair; Translate and GetVarText look up a Var by
 * Tag in the current block and convert the chosen String to the language's code page. Every public
 * entry runs LoadBuiltInOnce first, so the built-in texts load and "en" is selected before any
 * use.
 */
#include "Engine/Utils/LanguageTable.h"

#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/XmlText.h"

#include <windows.h>
#include <platform/files.h>
#include <platform/text.h>
#include <tinyxml.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <map>

namespace {

const int kLocalisationResource = 111;

// Two calls: the first sizes the result and the second fills it. Failure returns empty, just as
// empty input does.
std::wstring Widen(UINT codePage, const std::string &text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// False when the code page cannot be written.
bool Narrow(UINT codePage, const std::wstring &wide, std::string &out) {
  out.clear();
  if (wide.empty()) return true;
  int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return false;
  out.assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                      nullptr);
  return true;
}

// Null elements and missing attributes give "", so callers can compare and copy without null
// checks.
const char *Attribute(const TiXmlElement *element, const char *name) {
  const char *value = element ? element->Attribute(name) : nullptr;
  return value ? value : "";
}

}  // namespace

// Loaded on first use rather than during static initialisation, when the
// resource table and the log may not exist yet.
LanguageTable GlobalLanguageTable(true);

// Only records that the built-in texts are due; nothing loads here.
LanguageTable::LanguageTable(bool loadBuiltIn) : m_bBuiltInPending(loadBuiltIn) {}

// The documents these element pointers lead into are freed afterwards, with m_Documents.
LanguageTable::~LanguageTable() {
  m_pCurrentLanguage = nullptr;
  m_pCurrentBlock = nullptr;
  m_Languages.clear();
  m_Blocks.clear();
}

void LanguageTable::LoadBuiltInOnce() {
  if (!m_bBuiltInPending) return;
  // Cleared before Load, so the LoadBuiltInOnce call inside Load returns at once instead of
  // recursing.
  m_bBuiltInPending = false;
  Load("");
  SetLanguage("en");
}

// An empty or null path loads the built-in texts. On success the current language and block go
// back to the first ones kept, which are the built-in ones once those have loaded; on failure both
// stay null.
bool LanguageTable::Load(const char *filePath) {
  LoadBuiltInOnce();
  m_pCurrentLanguage = nullptr;
  m_pCurrentBlock = nullptr;
  auto document = std::make_unique<TiXmlDocument>();
  bool parsed = false;
  const std::string source = filePath && *filePath ? FormatString("file \"%s\"", filePath) : "built-in texts";
  if (filePath && *filePath) {
    if (GetFileAttributesA(filePath) == INVALID_FILE_ATTRIBUTES) {
      LogPrintf(GlobalLog, "Error: the localisation file \"%s\" is missing: the built-in texts are used\n", filePath);
    } else {
      std::ifstream file(PlatformResolvePath(filePath), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      // A file that fails to open leaves failbit set and the text empty, so the built-in texts are
      // used.
      if (file.good() || file.eof()) {
        ParseXmlText(*document, text.data(), text.size(), TIXML_ENCODING_UTF8);
        parsed = !document->Error();
      }
      if (!parsed)
        LogPrintf(GlobalLog,
                  "Error: the localisation file \"%s\" cannot be read (%s, line %d): the built-in texts are used\n",
                  filePath, document->ErrorDesc(), document->ErrorRow());
    }
  }
  const std::string used = parsed ? source : std::string("built-in texts");
  if (!parsed) {
    document = std::make_unique<TiXmlDocument>();
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(kLocalisationResource), RT_RCDATA);
    DWORD size = resource ? SizeofResource(nullptr, resource) : 0;
    const char *bytes =
        size ? static_cast<const char *>(LockResource(LoadResource(nullptr, resource))) : nullptr;
    if (!bytes) {
      LogPrintf(GlobalLog, "Error: the localisation's built-in texts are missing: texts are not translated\n");
      // Returns true when no resource exists at all, and false when one exists but gives no bytes.
      return resource == nullptr;
    }
    ParseXmlText(*document, bytes, size, TIXML_ENCODING_UTF8);
    if (document->Error()) {
      LogPrintf(GlobalLog,
                "Error: the localisation's built-in texts cannot be read (%s, line %d): texts are not translated\n",
                document->ErrorDesc(), document->ErrorRow());
      return true;
    }
  }
  TiXmlElement *root = document->FirstChildElement("Root");
  TiXmlElement *languages = root ? root->FirstChildElement("Languages") : nullptr;
  TiXmlElement *language = languages ? languages->FirstChildElement("Language") : nullptr;
  if (!language) {
    LogPrintf(GlobalLog, "Error: the localisation (%s) holds no language: texts are not translated\n", used.c_str());
    return false;
  }
  // Languages and blocks add to those of earlier loads; nothing is cleared.
  for (; language; language = language->NextSiblingElement("Language")) m_Languages.push_back(language);
  for (TiXmlElement *block = root->FirstChildElement("TextBlock"); block;
       block = block->NextSiblingElement("TextBlock"))
    m_Blocks.push_back(block);
  m_pCurrentLanguage = m_Languages.front();
  m_pCurrentBlock = m_Blocks.empty() ? nullptr : m_Blocks.front();
  m_Documents.push_back(std::move(document));
  return true;
}

// Matches the Tag attribute exactly; a null or unknown code keeps the current language and returns
// false. A Codepage that is 0 or absent leaves the display code page alone.
bool LanguageTable::SetLanguage(const char *code) {
  LoadBuiltInOnce();
  for (TiXmlElement *language : m_Languages) {
    if (code && std::strcmp(Attribute(language, "Tag"), code) == 0) {
      m_pCurrentLanguage = language;
      // Message boxes show the translations, which are in this code page.
      unsigned long codePage = std::strtoul(Attribute(language, "Codepage"), nullptr, 10);
      if (codePage) PlatformSetDisplayCodePage(static_cast<UINT>(codePage));
      return true;
    }
  }
  return false;
}

bool LanguageTable::SetTextBlock(const char *name) {
  LoadBuiltInOnce();
  for (TiXmlElement *block : m_Blocks) {
    if (name && std::strcmp(Attribute(block, "Tag"), name) == 0) {
      m_pCurrentBlock = block;
      return true;
    }
  }
  return false;
}

// 0 when no language is current or it has no Codepage; Windows treats 0 as CP_ACP in the
// conversions below.
unsigned int LanguageTable::GetCodepage() {
  LoadBuiltInOnce();
  return static_cast<unsigned int>(std::strtoul(Attribute(m_pCurrentLanguage, "Codepage"), nullptr, 10));
}

std::string LanguageTable::GetLanguageTag() {
  LoadBuiltInOnce();
  return Attribute(m_pCurrentLanguage, "Tag");
}

std::string LanguageTable::GetLanguageName() {
  LoadBuiltInOnce();
  return Attribute(m_pCurrentLanguage, "Name");
}

std::string LanguageTable::GetLanguageName(const char *code) {
  LoadBuiltInOnce();
  for (TiXmlElement *language : m_Languages)
    if (code && std::strcmp(Attribute(language, "Tag"), code) == 0) return Attribute(language, "Name");
  return std::string();
}

// Converts UTF-8 to the current code page by way of UTF-16.
std::string LanguageTable::ToCodepage(const std::string &utf8) {
  std::string out;
  // A code page this system cannot write keeps the text as it is.
  if (!Narrow(GetCodepage(), Widen(CP_UTF8, utf8), out)) return utf8;
  return out;
}

std::string LanguageTable::ToUtf8(const std::string &text) {
  std::string out;
  const std::wstring wide = Widen(GetCodepage(), text);
  // Widen returns empty on failure, so empty output from non-empty input keeps the text as it was.
  if ((wide.empty() && !text.empty()) || !Narrow(CP_UTF8, wide, out)) return text;
  return out;
}

// translated starts as text, so on false it holds the original. The key is text read in the ANSI
// code page and re-encoded as UTF-8 to match the XML's tags. The first Var with that Tag wins, and
// true is returned even when only a fallback is used.
bool LanguageTable::Translate(const std::string &text, std::string &translated) {
  LoadBuiltInOnce();
  translated = text;
  if (!m_pCurrentLanguage || !m_pCurrentBlock) return false;
  std::string key;
  if (!Narrow(CP_UTF8, Widen(CP_ACP, text), key)) return false;
  const std::string tag = Attribute(m_pCurrentLanguage, "Tag");
  for (TiXmlElement *var = m_pCurrentBlock->FirstChildElement("Var"); var;
       var = var->NextSiblingElement("Var")) {
    const char *varTag = var->Attribute("Tag");
    if (!varTag || key != varTag) continue;
    std::map<std::string, const char *> strings;  // a later one replaces an earlier one
    for (TiXmlElement *s = var->FirstChildElement("String"); s; s = s->NextSiblingElement("String"))
      if (s->Attribute("Lang") && s->Attribute("Text")) strings[s->Attribute("Lang")] = s->Attribute("Text");
    // Without a text for the language the English one (or the key) stands in.
    auto it = strings.find(tag);
    if (it == strings.end()) it = strings.find("en");
    // E.g. with language "de" and only "en" and "fr" Strings, the "en" text is used; with neither,
    // the key itself.
    translated = ToCodepage(it != strings.end() ? it->second : varTag);
    return true;
  }
  LogPrintf(GlobalLog, "Can't translate string \"%s\"\n", text.c_str());
  return false;
}

// Unlike Translate there is no fallback: no matching Var gives "translate me!", a Var without a
// String for the language gives an empty text, and of several matching Strings the last wins. A
// null key, or no current language or block, gives empty.
std::string LanguageTable::GetVarText(const char *key) {
  LoadBuiltInOnce();
  if (!m_pCurrentLanguage || !m_pCurrentBlock || !key) return std::string();
  const std::string tag = Attribute(m_pCurrentLanguage, "Tag");
  std::string result = "translate me!";
  for (TiXmlElement *var = m_pCurrentBlock->FirstChildElement("Var"); var;
       var = var->NextSiblingElement("Var")) {
    if (std::strcmp(Attribute(var, "Tag"), key) != 0) continue;
    result.clear();
    for (TiXmlElement *s = var->FirstChildElement("String"); s; s = s->NextSiblingElement("String"))
      if (tag == Attribute(s, "Lang")) result = Attribute(s, "Text");
    break;
  }
  std::string converted = ToCodepage(result);
  if (converted.size() > 1023) converted.resize(1023);
  return converted;
}

void LanguageTable::TranslateWindowText(HWND window) {
  char text[1024] = {0};
  // Reads at most 1023 characters plus the terminator; the window text is replaced only when a
  // translation is found.
  GetWindowTextA(window, text, sizeof(text));
  std::string translated;
  if (Translate(text, translated)) SetWindowTextA(window, translated.c_str());
}

void LanguageTable::TranslateDialog(HWND window) {
  // No window would make the look-up below walk the top-level windows.
  if (!window || !IsWindow(window)) return;
  TranslateWindowText(window);
  // FindWindowExA walks direct children only, so grandchildren stay untranslated.
  for (HWND child = FindWindowExA(window, nullptr, nullptr, nullptr); child;
       child = FindWindowExA(window, child, nullptr, nullptr))
    TranslateWindowText(child);
}

// Translates with the global table, returning text unchanged when it has no translation.
std::string TranslateString(const std::string &text) {
  std::string translated;
  if (!GlobalLanguageTable.Translate(text, translated)) return text;
  return translated;
}
