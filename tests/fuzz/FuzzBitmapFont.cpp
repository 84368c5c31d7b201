// "fnt0" fonts (header, glyphs, kerning pairs, TGA page) on a headless device,
// and a text laid out with the font read.
#include <cstdint>

#include "Engine/Graphics/BitmapFont.h"
#include "Engine/Graphics/CachedText.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  FuzzDevice();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  BitmapFont font;
  font.LoadFromMemory(data, size);
  CachedText text;
  text.SetFont(&font);
  std::string line;
  for (int c = 32; c < 256; ++c) line += static_cast<char>(c);
  for (float scale : {1.0f, 1e30f, -1e30f}) {
    text.AddText(line, 0, 0, 1, 1, 1, 1, scale);
    text.AddAlignedText(line, 0, 0, 0.5f, 0.5f, 1, 1, 1, 1, scale);
  }
  return 0;
}
