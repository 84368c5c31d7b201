// The text descriptor of the screen font, and a text measured with it.
#include <cstdint>
#include <sstream>

#include "Engine/Graphics/Font.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::istringstream text(std::string(reinterpret_cast<const char *>(data), size));
  Font font;
  font.ParseDescriptor(text);
  std::string line;
  for (int c = 1; c < 256; ++c) line += static_cast<char>(c);
  for (float height : {16.0f, 1e30f}) {
    font.SetHeight(height);
    font.GetTextWidth(line);
  }
  return 0;
}
