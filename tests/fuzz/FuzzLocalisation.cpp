// The localisation XML: loaded, every language and block selected, a few
// texts translated.
#include <cstdint>

#include "Engine/Utils/LanguageTable.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

// The result of Load is not checked, so the lookups also run on a table that failed to load. Each
// input goes through 4 × 3 language and block pairings, including the empty ones, which makes 12
// translations.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = FuzzWriteFile("localisation.xml", data, size);
  LanguageTable table;
  table.Load(path.c_str());
  for (const char *code : {"en", "de", "fr", ""}) {
    table.SetLanguage(code);
    for (const char *block : {"Settings", "Messages", ""}) {
      table.SetTextBlock(block);
      std::string out;
      table.Translate("Quality", out);
      table.GetVarText("Name");
    }
    table.GetCodepage();
    table.GetLanguageTag();
    table.GetLanguageName();
  }
  return 0;
}
