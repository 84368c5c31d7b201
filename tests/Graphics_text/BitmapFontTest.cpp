// The fnt0 reader: the generated fonts, the header checks, the glyph and
// kerning tables, and that no part of a file is read past its given size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "Engine/Graphics/BitmapFont.h"
#include "Engine/Utils/Random.h"
#include "LogMark.h"
#include "TextTestSupport.h"

namespace {

// All setup comes from TextDeviceTest; these tests use its Cache() to measure texture memory and
// check that a font reports a texture.
class BitmapFontTest : public TextDeviceTest {};

// Adds the m_bDefined flag of every one of the 256 byte codes. It dereferences each GetGlyph
// result, so it needs a loaded font: after Release, GetGlyph returns nullptr.
int DefinedCount(const BitmapFont &font) {
  int n = 0;
  for (int c = 0; c < 256; ++c) n += font.GetGlyph(static_cast<unsigned char>(c))->m_bDefined;
  return n;
}

TEST_F(BitmapFontTest, GeneratedFontsLoadAsShipped) {
  for (const char *name : {"newfont.fnt", "RUSFONT.FNT"}) {
    BitmapFont font;
    // Taking the figure before the load lets the difference isolate this font's page: 512 x 512
    // texels x 4 bytes = 1,048,576 bytes.
    const UINT before = Cache()->GetLoadedTextureMemory();
    ASSERT_TRUE(font.LoadFromResource(name)) << name;
    ASSERT_NE(font.GetTexture(), nullptr) << name;
    EXPECT_EQ(Cache()->GetLoadedTextureMemory() - before, 512u * 512u * 4u);
    EXPECT_EQ(font.GetLineHeight(), 43u);
    // 159 agrees with codes 32 to 126 (95 codes) plus 192 to 255 (64 codes), and with the spot
    // checks below that 31 and 127 stay undefined.
    EXPECT_EQ(DefinedCount(font), 159) << name;
    for (int c : {32, 65, 126, 192, 255}) {
      const BitmapFont::Glyph *g = font.GetGlyph(static_cast<unsigned char>(c));
      ASSERT_TRUE(g->m_bDefined) << c;
      EXPECT_EQ(g->m_fHeight, 43.0f);
      EXPECT_EQ(g->m_fXAdvance, g->m_fWidth);
      EXPECT_EQ(g->m_fXOffset, 0.0f);
      EXPECT_EQ(g->m_fYOffset, 0.0f);
      ASSERT_EQ(g->m_TexCoords.size(), 4u);
      // Corner 2 is the right edge and corner 0 the left, so their u distance is the cell width
      // over the 512-texel page width.
      EXPECT_FLOAT_EQ(g->m_TexCoords[2].first - g->m_TexCoords[0].first, g->m_fWidth / 512.0f);
    }
    EXPECT_FALSE(font.GetGlyph(31)->m_bDefined);
    EXPECT_FALSE(font.GetGlyph(127)->m_bDefined);
    EXPECT_FALSE(font.GetKerningPairs().empty()) << name;
    // Every stored pair must have a nonzero amount below 10 in magnitude.
    for (const auto &pair : font.GetKerningPairs()) {
      EXPECT_NE(pair.m_iAmount, 0);
      EXPECT_LT(std::abs(pair.m_iAmount), 10);
    }
  }
  // Pairs below 0x80 land on the same bytes: "AV" kerns in the Western font.
  BitmapFont western;
  // The loop loaded this name in lower case; the upper-case name must load as well.
  ASSERT_TRUE(western.LoadFromResource("NEWFONT.FNT"));
  // at() throws if A has no entry for V, which fails the test instead of passing silently.
  EXPECT_LT(western.GetGlyph('A')->m_Kerning.at('V'), 0);
  BitmapFont missing;
  EXPECT_FALSE(missing.LoadFromResource("NOSUCHFONT.FNT"));
}

TEST_F(BitmapFontTest, RejectsWhatIsNoFontAndLeavesTheFontAsItWas) {
  FontImage image;
  image.records = {{'A', 0, 0, 0, 0, 2, 2, 3}};
  std::vector<uint8_t> good = image.Bytes();
  std::vector<uint8_t> badMagic = good;
  // One changed header byte must be enough to reject the file.
  badMagic[3] = '1';
  std::vector<uint8_t> truncatedGlyphs = good, truncatedPairs, truncatedPage;
  {
    FontImage g = image;
    g.glyphCountOverride = 1000;
    truncatedGlyphs = g.Bytes();
    FontImage p = image;
    // 0x20000000 x 8 is 2^32, which is 0 in 32 bits, so a size check done in 32 bits would wrongly
    // pass.
    p.pairCountOverride = 0x20000000;  // 8 x count wraps a 32-bit size
    truncatedPairs = p.Bytes();
    FontImage t = image;
    // The page claims one byte more than the file holds.
    t.tgaSizeOverride = static_cast<int64_t>(image.tga.size()) + 1;
    truncatedPage = t.Bytes();
  }
  struct Case {
    const char *what;
    const void *data;
    size_t size;
  } cases[] = {
      {"null", nullptr, 100},
      {"31 bytes", good.data(), 31},
      {"wrong magic", badMagic.data(), badMagic.size()},
      {"glyphs past the end", truncatedGlyphs.data(), truncatedGlyphs.size()},
      {"pairs past the end", truncatedPairs.data(), truncatedPairs.size()},
      {"page past the end", truncatedPage.data(), truncatedPage.size()},
      {"cut short", good.data(), good.size() - 1},
  };
  // Each bad input is tried twice: on a new font, which must stay empty, and on a loaded font,
  // whose earlier glyphs must survive the failed load unchanged.
  for (const Case &c : cases) {
    BitmapFont fresh;
    EXPECT_FALSE(fresh.LoadFromMemory(c.data, c.size)) << c.what;
    EXPECT_FALSE(fresh.HasGlyphs()) << c.what;
    EXPECT_EQ(fresh.GetLineHeight(), 0u) << c.what;

    BitmapFont loaded;
    ASSERT_TRUE(loaded.LoadFromMemory(good.data(), good.size()));
    EXPECT_FALSE(loaded.LoadFromMemory(c.data, c.size)) << c.what;
    EXPECT_TRUE(loaded.GetGlyph('A')->m_bDefined) << c.what;
    EXPECT_EQ(loaded.GetGlyph('A')->m_TexCoords.size(), 4u) << c.what;
  }
}

TEST_F(BitmapFontTest, GlyphsAndKerningFromTheRecords) {
  FontImage image;
  image.lineHeight = 21;
  image.pageWidth = 64;
  image.pageHeight = 32;
  // Record fields are code, x offset, y offset, cell x, cell y, width, height and advance. On a 64
  // x 32 page, the cell at (8, 4), 16 x 8 gives u 8/64 = 0.125, v 4/32 = 0.125, du 16/64 = 0.25
  // and dv 8/32 = 0.25, so the corners lie at 0.125 and 0.375.
  image.records = {{0xC0, 1, -2, 8, 4, 16, 8, 12},
                   {'A', 0, 0, 0, 0, 4, 4, 5},
                   {'A', 0, 0, 32, 16, 8, 8, 9}};  // a second record for A
  // The last pair starts at 0x0410, which is not one byte. It stays in the pair list, which keeps
  // 4 entries, but reaches no glyph's map.
  image.pairs = {{'A', 'V', -2}, {'A', 'W', 1}, {'A', 'V', -3}, {0x0410, 'A', 7}};
  std::vector<uint8_t> bytes = image.Bytes();
  BitmapFont font;
  ASSERT_TRUE(font.LoadFromMemory(bytes.data(), bytes.size()));
  EXPECT_EQ(font.GetLineHeight(), 21u);
  const BitmapFont::Glyph *g = font.GetGlyph(0xC0);
  ASSERT_TRUE(g->m_bDefined);
  EXPECT_EQ(g->m_fWidth, 16.0f);
  EXPECT_EQ(g->m_fHeight, 8.0f);
  EXPECT_FLOAT_EQ(g->m_fDU, 0.25f);
  EXPECT_FLOAT_EQ(g->m_fDV, 0.25f);
  EXPECT_EQ(g->m_fXOffset, 1.0f);
  EXPECT_EQ(g->m_fYOffset, -2.0f);
  EXPECT_EQ(g->m_fXAdvance, 12.0f);
  const std::pair<float, float> corners[4] = {
      {0.125f, 0.125f}, {0.375f, 0.125f}, {0.375f, 0.375f}, {0.125f, 0.375f}};
  ASSERT_EQ(g->m_TexCoords.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(g->m_TexCoords[i].first, corners[i].first) << i;
    EXPECT_FLOAT_EQ(g->m_TexCoords[i].second, corners[i].second) << i;
  }
  // The later record wins the numbers; its corners follow the first four.
  const BitmapFont::Glyph *a = font.GetGlyph('A');
  EXPECT_EQ(a->m_fXAdvance, 9.0f);
  // Each record for A appends four corners.
  EXPECT_EQ(a->m_TexCoords.size(), 8u);
  // Pairs are kept as read; the map keeps the last amount per pair.
  EXPECT_EQ(font.GetKerningPairs().size(), 4u);
  // The later A-V amount, -3, replaces the earlier -2.
  EXPECT_EQ(a->m_Kerning.at('V'), -3);
  EXPECT_EQ(a->m_Kerning.at('W'), 1);
  // No glyph table entry gains a pair from a character the code page cannot
  // write as one byte.
  for (int c = 0; c < 256; ++c) {
    if (c == 'A') continue;
    EXPECT_TRUE(font.GetGlyph(static_cast<unsigned char>(c))->m_Kerning.empty()) << c;
  }

  // An empty file still has its 256 undefined glyphs and its page.
  FontImage empty;
  bytes = empty.Bytes();
  BitmapFont blank;
  ASSERT_TRUE(blank.LoadFromMemory(bytes.data(), bytes.size()));
  EXPECT_TRUE(blank.HasGlyphs());
  EXPECT_EQ(DefinedCount(blank), 0);
  EXPECT_NE(blank.GetTexture(), nullptr);
}

TEST_F(BitmapFontTest, VersionOneCodesAreCodeUnits) {
  struct Case {
    uint32_t unit;
    int expectedByte;  // -1: no glyph
  } cases[] = {{0x0041, 'A'}, {0x007A, 'z'}, {0x0410, -1}, {0x00C0, -1}};
  for (const Case &c : cases) {
    FontImage image;
    image.version = '1';
    image.records = {{c.unit | 0xCCCC0000u, 0, 0, 0, 0, 2, 2, 3}};
    std::vector<uint8_t> bytes = image.Bytes();
    BitmapFont font;
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), bytes.size()));
    EXPECT_EQ(DefinedCount(font), c.expectedByte < 0 ? 0 : 1) << std::hex << c.unit;
    if (c.expectedByte >= 0) {
      EXPECT_TRUE(font.GetGlyph(static_cast<unsigned char>(c.expectedByte))->m_bDefined);
    }
  }
  // In version 0 the first byte is the code, whatever follows it.
  FontImage zero;
  // In the little-endian record, the first byte is 0xC0. It defines glyph 0xC0 even though the
  // next byte, 0x04, would make the unit 0x04C0.
  zero.records = {{0xCCCC04C0u, 0, 0, 0, 0, 2, 2, 3}};
  std::vector<uint8_t> bytes = zero.Bytes();
  BitmapFont font;
  ASSERT_TRUE(font.LoadFromMemory(bytes.data(), bytes.size()));
  EXPECT_TRUE(font.GetGlyph(0xC0)->m_bDefined);
}

// A font that is missing or damaged is said in the log, once, by name.
TEST_F(BitmapFontTest, AMissingOrDamagedFontIsLogged) {
  // The file carries the magic text but nothing after it, so it is damaged rather than missing.
  const std::string path = std::string(getenv("FROSTMERE_HOME")) + "/damaged.fnt";
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("fnt0 but nothing after it", file);
  std::fclose(file);
  BitmapFont font;
  // Counting starts here, so only the two loads below contribute log lines.
  LogMark mark;
  EXPECT_FALSE(font.LoadFromFile(path.c_str()));
  EXPECT_FALSE(font.LoadFromResource("NOSUCHFONT.FNT"));
  // The damaged file must be reported exactly once, by its full path.
  EXPECT_EQ(mark.Count("Error: the font file \"" + path + "\" is damaged: it is not used\n"), 1u) << mark.Text();
  EXPECT_EQ(mark.Count("Error: the font \"NOSUCHFONT.FNT\" is missing: its text is not drawn\n"), 1u)
      << mark.Text();
}

TEST_F(BitmapFontTest, LoadsFromFilesAndReleases) {
  FontImage image;
  image.records = {{'x', 0, 0, 0, 0, 2, 2, 3}};
  std::vector<uint8_t> bytes = image.Bytes();
  std::string path = std::string(getenv("FROSTMERE_HOME")) + "/test.fnt";
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  BitmapFont font;
  // A path that does not exist fails before anything is read.
  EXPECT_FALSE(font.LoadFromFile((path + ".missing").c_str()));
  ASSERT_TRUE(font.LoadFromFile(path.c_str()));
  EXPECT_TRUE(font.GetGlyph('x')->m_bDefined);
  // Release drops the glyph table and the texture, so GetGlyph then returns nullptr instead of an
  // undefined glyph.
  font.Release();
  EXPECT_FALSE(font.HasGlyphs());
  EXPECT_EQ(font.GetTexture(), nullptr);
  EXPECT_EQ(font.GetGlyph('x'), nullptr);
}

// The bytes end right before an unreadable page: a read past the given size
// faults instead of passing unnoticed.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(const std::vector<uint8_t> &bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The buffer is rounded up to whole pages, plus one guard page. With 4096-byte pages and 100
    // bytes: (100 + 4095) / 4096 x 4096 = 4096, plus 4096 gives 8192.
    m_Size = (bytes.size() + page - 1) / page * page + page;
    m_pBase = static_cast<uint8_t *>(
        mmap(nullptr, m_Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // The last page becomes inaccessible, so any access at or beyond the data's end faults.
    mprotect(m_pBase + m_Size - page, page, PROT_NONE);
    // The data ends exactly where the guard page begins; in the example, it starts at 8192 - 4096
    // - 100 = 3996.
    m_pData = m_pBase + m_Size - page - bytes.size();
    std::memcpy(m_pData, bytes.data(), bytes.size());
  }
  // This unmaps the whole mapping, guard page included.
  ~GuardedBuffer() { munmap(m_pBase, m_Size); }
  const uint8_t *Data() const { return m_pData; }

 private:
  // The start of the mapping, kept for munmap.
  uint8_t *m_pBase;
  // Where the copied bytes begin, right before the guard page.
  uint8_t *m_pData;
  // The whole mapping's length in bytes, including the guard page.
  size_t m_Size;
};

TEST_F(BitmapFontTest, MutatedFontsNeverReadPastTheirSize) {
  FontImage image;
  image.pageWidth = 4;
  image.pageHeight = 4;
  for (int c = 'A'; c <= 'Z'; ++c) image.records.push_back({uint32_t(c), 0, 0, 0, 0, 2, 2, 3});
  for (int c = 'A'; c <= 'Z'; ++c)
    image.pairs.push_back({uint16_t(c), uint16_t('A' + (c - 'A' + 1) % 26), -1});
  const std::vector<uint8_t> original = image.Bytes();
  // A fixed seed makes every round's changes the same on each run.
  FrostmereSrand(1234);
  int accepted = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = original;
    // Change a few header or body bytes, and sometimes cut the end.
    int changes = 1 + FrostmereRand() % 4;
    for (int i = 0; i < changes; ++i) {
      // Half the changes land in the first 32 bytes, where the header is; the rest land anywhere
      // in the file.
      size_t at = (FrostmereRand() % 2) ? FrostmereRand() % 32 : FrostmereRand() % bytes.size();
      bytes[at] = static_cast<uint8_t>(FrostmereRand());
    }
    // The new length is below the old one and can be 0.
    if (FrostmereRand() % 3 == 0) bytes.resize(FrostmereRand() % bytes.size());
    GuardedBuffer guarded(bytes);
    BitmapFont font;
    // The reader is given the exact length, so any read past it hits the guard page and crashes
    // the test.
    if (font.LoadFromMemory(guarded.Data(), bytes.size())) ++accepted;
  }
  // At least one changed file must still load, so the reader cannot pass by rejecting everything.
  EXPECT_GT(accepted, 0);
}

}  // namespace
