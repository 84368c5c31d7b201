#pragma once
// Translations of the interface texts, from the localisation XML document
// (the program's raw-data resource 111), converted to the code page of the
// chosen language.
#include <win32/types.h>

#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

class LanguageTable {
 public:
  // With `loadBuiltIn` the built-in document is loaded, and "en" selected,
  // before the first use of the table.
  explicit LanguageTable(bool loadBuiltIn = false);
  ~LanguageTable();
  LanguageTable(const LanguageTable &) = delete;
  LanguageTable &operator=(const LanguageTable &) = delete;

  // Adds the document at the path, or the built-in one when the path names
  // no file; both current markers move to the first language and block.
  bool Load(const char *filePath);
  bool SetLanguage(const char *code);
  bool SetTextBlock(const char *name);
  // The text's translation in the current language and block; false (and
  // `translated` = `text`) when there is none.
  bool Translate(const std::string &text, std::string &translated);
  unsigned int GetCodepage();
  // A text in the language's code page (as Translate gives it) in UTF-8; one
  // the system cannot read is kept as it is.
  std::string ToUtf8(const std::string &text);
  std::string GetLanguageTag();
  std::string GetLanguageName();
  // The "Name" of the language with that code (its own name for itself, in
  // UTF-8); empty when the table has none.
  std::string GetLanguageName(const char *code);
  std::string GetVarText(const char *key);
  // The window's text and each direct child's (topmost first) replaced by
  // their translations where there are any.
  void TranslateDialog(HWND window);

 private:
  void LoadBuiltInOnce();
  std::string ToCodepage(const std::string &utf8);
  void TranslateWindowText(HWND window);

  std::vector<std::unique_ptr<TiXmlDocument>> m_Documents;
  std::vector<TiXmlElement *> m_Languages;
  std::vector<TiXmlElement *> m_Blocks;
  TiXmlElement *m_pCurrentLanguage = nullptr;
  TiXmlElement *m_pCurrentBlock = nullptr;
  bool m_bBuiltInPending;
};

extern LanguageTable GlobalLanguageTable;

// The translation through GlobalLanguageTable, or the text itself.
std::string TranslateString(const std::string &text);
