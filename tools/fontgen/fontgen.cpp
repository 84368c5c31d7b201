// Writes a bitmap font in the "fnt0" format from a TrueType font: glyphs for
// the codes 32-126 and 192-255 of one single-byte code page, one 512 x 512
// 32-bit TGA page, cells 43 pixels high (or as given) whose advance is the
// cell width, and the kerning pairs the font gives for those characters.
//
//   fontgen <font.ttf> <1252|1251> <out.fnt> [cell height, 10 to 64]
//
// The output depends only on the input font and the FreeType version: no time,
// no randomness, a fixed packing order.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kPage = 512;
constexpr int kDefaultCellHeight = 43;
constexpr int kGap = 1;  // empty texels between cells, so filtering never bleeds

struct TGlyph {
  uint8_t code;
  uint32_t unicode;
  int x, y, width;
};

struct TPair {
  uint16_t first, second;
  int32_t amount;
};

uint32_t ToUnicode(int codePage, uint8_t code) {
  if (code < 0x80) return code;
  if (codePage == 1251) return 0x0410 + (code - 0xC0);  // 0xC0-0xFF: А-я
  return code;                                          // 1252: 0xC0-0xFF are Latin-1
}

void Put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t> &out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: fontgen <font.ttf> <1252|1251> <out.fnt> [cell height]\n");
    return 2;
  }
  const int kCellHeight = argc == 5 ? std::atoi(argv[4]) : kDefaultCellHeight;
  if (kCellHeight < 10 || kCellHeight > 64) {
    std::fprintf(stderr, "fontgen: cell height %s is not from 10 to 64\n", argv[4]);
    return 2;
  }
  const int codePage = std::atoi(argv[2]);
  if (codePage != 1252 && codePage != 1251) {
    std::fprintf(stderr, "fontgen: code page %s is not supported\n", argv[2]);
    return 2;
  }
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face)) {
    std::fprintf(stderr, "fontgen: cannot open %s\n", argv[1]);
    return 1;
  }
  // The largest pixel size whose ascent and descent fit into a cell.
  int pixels = kCellHeight;
  int baseline = 0;
  for (; pixels > 6; --pixels) {
    FT_Set_Pixel_Sizes(face, 0, pixels);
    int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    int descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    if (ascent + descent <= kCellHeight) {
      baseline = ascent + (kCellHeight - ascent - descent) / 2;
      break;
    }
  }

  std::vector<uint8_t> alpha(kPage * kPage, 0);
  std::vector<TGlyph> glyphs;
  int penX = kGap, penY = kGap;
  std::vector<uint8_t> codes;
  for (int c = 32; c <= 126; ++c) codes.push_back(static_cast<uint8_t>(c));
  for (int c = 192; c <= 255; ++c) codes.push_back(static_cast<uint8_t>(c));
  for (uint8_t code : codes) {
    uint32_t unicode = ToUnicode(codePage, code);
    if (FT_Load_Char(face, unicode, FT_LOAD_RENDER)) {
      std::fprintf(stderr, "fontgen: no glyph for U+%04X\n", unicode);
      return 1;
    }
    FT_GlyphSlot slot = face->glyph;
    int width = static_cast<int>((slot->advance.x + 32) >> 6);
    if (width < 1) width = 1;
    if (penX + width + kGap > kPage) {
      penX = kGap;
      penY += kCellHeight + kGap;
    }
    if (penY + kCellHeight > kPage) {
      std::fprintf(stderr, "fontgen: the glyphs do not fit the page\n");
      return 1;
    }
    const FT_Bitmap &bitmap = slot->bitmap;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      int y = baseline - slot->bitmap_top + static_cast<int>(row);
      if (y < 0 || y >= kCellHeight) continue;
      for (unsigned column = 0; column < bitmap.width; ++column) {
        int x = slot->bitmap_left + static_cast<int>(column);
        if (x < 0 || x >= width) continue;  // clipped to the cell
        uint8_t value = bitmap.buffer[row * bitmap.pitch + column];
        uint8_t &texel = alpha[(penY + y) * kPage + penX + x];
        if (value > texel) texel = value;
      }
    }
    glyphs.push_back(TGlyph{code, unicode, penX, penY, width});
    penX += width + kGap;
  }

  std::vector<TPair> pairs;
  if (FT_HAS_KERNING(face)) {
    for (const TGlyph &a : glyphs) {
      FT_UInt left = FT_Get_Char_Index(face, a.unicode);
      for (const TGlyph &b : glyphs) {
        FT_Vector kerning;
        FT_UInt right = FT_Get_Char_Index(face, b.unicode);
        if (FT_Get_Kerning(face, left, right, FT_KERNING_DEFAULT, &kerning)) continue;
        int amount = static_cast<int>(kerning.x >> 6);
        if (amount != 0)
          pairs.push_back(TPair{static_cast<uint16_t>(a.unicode), static_cast<uint16_t>(b.unicode), amount});
      }
    }
  }

  // The page: uncompressed true colour, 32 bits, top-left origin; white texels
  // whose alpha is the coverage.
  std::vector<uint8_t> tga;
  const uint8_t header[18] = {0, 0, 2, 0,           0,          0,           0,          0,  0,
                              0, 0, 0, kPage & 255, kPage >> 8, kPage & 255, kPage >> 8, 32, 0x28};
  tga.insert(tga.end(), header, header + 18);
  for (uint8_t a : alpha) {
    tga.push_back(255);
    tga.push_back(255);
    tga.push_back(255);
    tga.push_back(a);
  }

  std::vector<uint8_t> out;
  out.insert(out.end(), {'f', 'n', 't', '0', '0', 0xCC, 0xCC, 0xCC});
  Put32(out, kCellHeight);
  Put32(out, kPage);
  Put32(out, kPage);
  Put32(out, static_cast<uint32_t>(tga.size()));
  Put32(out, static_cast<uint32_t>(glyphs.size()));
  Put32(out, static_cast<uint32_t>(pairs.size()));
  for (const TGlyph &g : glyphs) {
    out.insert(out.end(), {g.code, 0xCC, 0xCC, 0xCC});
    Put32(out, 0);  // x offset
    Put32(out, 0);  // y offset
    Put32(out, static_cast<uint32_t>(g.x));
    Put32(out, static_cast<uint32_t>(g.y));
    Put32(out, static_cast<uint32_t>(g.width));
    Put32(out, kCellHeight);
    Put32(out, static_cast<uint32_t>(g.width));  // advance
  }
  for (const TPair &p : pairs) {
    Put16(out, p.first);
    Put16(out, p.second);
    Put32(out, static_cast<uint32_t>(p.amount));
  }
  out.insert(out.end(), tga.begin(), tga.end());

  FT_Done_Face(face);
  FT_Done_FreeType(library);

  std::string temporary = std::string(argv[3]) + ".tmp";
  FILE *file = std::fopen(temporary.c_str(), "wb");
  if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "fontgen: cannot write %s\n", argv[3]);
    return 1;
  }
  if (std::rename(temporary.c_str(), argv[3]) != 0) {
    std::fprintf(stderr, "fontgen: cannot write %s\n", argv[3]);
    return 1;
  }
  std::printf("fontgen: %s: %zu glyphs, %zu kerning pairs, %d px\n", argv[3], glyphs.size(), pairs.size(),
              pixels);
  return 0;
}
