// Cached screen text: layout with advances and kerning, snapping, clipping,
// buffer growth, colours, drawing read back from a headless device; and the
// filled rectangles.
#include <climits>
#include <cmath>

#include "Engine/Graphics/BitmapFont.h"
#include "Engine/Graphics/CachedText.h"
#include "Engine/Graphics/Font.h"
#include "Engine/Graphics/TuningDraw.h"
#include "TextTestSupport.h"

namespace {

// A font of 10-pixel cells: A (advance 10), V (advance 8), W; the pair A-V
// kerns by -2. The page is the 4 x 4 white TGA.
std::vector<uint8_t> SmallFontBytes() {
  FontImage image;
  image.lineHeight = 12;
  image.records = {
      {'A', 0, 0, 0, 0, 10, 12, 10}, {'V', 1, 2, 0, 0, 10, 12, 8}, {'W', 0, 0, 0, 0, 10, 12, 11}};
  image.pairs = {{'A', 'V', -2}, {'A', '\n', 5}};
  return image.Bytes();
}

class CachedTextTest : public TextDeviceTest {
 protected:
  void SetUp() override {
    TextDeviceTest::SetUp();
    std::vector<uint8_t> bytes = SmallFontBytes();
    ASSERT_TRUE(m_Small.LoadFromMemory(bytes.data(), bytes.size()));
    m_Text.SetFont(&m_Small);
  }
  // Top-left corners of the laid-out quads.
  std::vector<std::pair<float, float>> Corners() {
    std::vector<std::pair<float, float>> out;
    m_Text.Prepare();
    const CachedText::TVertex *v = m_Text.GetVertices();
    for (int q = 0; q < m_Text.GetQuadCount(); ++q) out.push_back({v[4 * q].x, v[4 * q].y});
    return out;
  }

  BitmapFont m_Small;
  CachedText m_Text;
};

TEST_F(CachedTextTest, PenFollowsAdvancesAndKerning) {
  struct Case {
    const char *text;
    float width;                // GetTextWidth at scale 1
    std::vector<float> quadXs;  // quad left edges from the snapped x (10.5)
  } cases[] = {
      {"AV", 10 - 2 + 8, {10.5f, 10.5f + 1 + 10 - 2}},
      {"VA", 8 + 10, {10.5f + 1, 10.5f + 8}},
      {"AW", 10 + 11, {10.5f, 10.5f + 10}},
      // A skipped byte keeps the pair in the layout, but not in the width.
      {"A\tV", 10 + 8, {10.5f, 10.5f + 1 + 10 - 2}},
      // Kerning towards an undefined byte counts in the width only.
      {"A\n", 10 + 5, {10.5f}},
      {"\n\t", 0, {}},
      {"", 0, {}},
  };
  for (const Case &c : cases) {
    m_Text.Clear();
    EXPECT_EQ(m_Text.GetTextWidth(c.text, 1.0f), c.width) << c.text;
    EXPECT_EQ(m_Text.AddText(c.text, 10.7f, 20.2f, 1, 1, 1, 1, 1.0f), static_cast<int>(c.width)) << c.text;
    auto corners = Corners();
    ASSERT_EQ(corners.size(), c.quadXs.size()) << c.text;
    for (size_t i = 0; i < corners.size(); ++i) EXPECT_FLOAT_EQ(corners[i].first, c.quadXs[i]) << c.text << i;
  }
  // Scale multiplies offsets, advances and kerning; the y offset moves V down.
  m_Text.Clear();
  EXPECT_EQ(m_Text.AddText("AV", 0.0f, 0.0f, 1, 1, 1, 1, 2.0f), 32);
  auto corners = Corners();
  ASSERT_EQ(corners.size(), 2u);
  EXPECT_FLOAT_EQ(corners[1].first, 0.5f + (10 + 1 - 2) * 2.0f);
  EXPECT_FLOAT_EQ(corners[1].second, 0.5f + 2 * 2.0f);
  // Aligned text moves left by the width and up by the line height.
  m_Text.Clear();
  m_Text.AddAlignedText("AW", 100.0f, 50.0f, 0.5f, 1.0f, 1, 1, 1, 1, 1.0f);
  ASSERT_EQ(m_Text.GetEntries().size(), 1u);
  EXPECT_FLOAT_EQ(m_Text.GetEntries()[0].m_fX, std::floor(100.0f - 10.5f) + 0.5f);
  EXPECT_FLOAT_EQ(m_Text.GetEntries()[0].m_fY, 38.5f);
}

// A font whose advance and kerning are near the int limits: clamped when read,
// and a width beyond the int range is clamped when laid out.
TEST_F(CachedTextTest, HugeAdvancesAreClamped) {
  FontImage image;
  image.records = {{'A', 0, 0, 0, 0, 10, 12, INT32_MAX}, {'B', INT32_MIN, 0, 0, 0, 10, 12, INT32_MIN}};
  image.pairs = {{'A', 'B', INT32_MAX}};
  std::vector<uint8_t> bytes = image.Bytes();
  BitmapFont font;
  ASSERT_TRUE(font.LoadFromMemory(bytes.data(), bytes.size()));
  EXPECT_EQ(font.GetGlyph('A')->m_fXAdvance, 16384.0f);
  EXPECT_EQ(font.GetGlyph('B')->m_fXAdvance, -16384.0f);
  EXPECT_EQ(font.GetGlyph('B')->m_fXOffset, -16384.0f);
  EXPECT_EQ(font.GetGlyph('A')->m_Kerning.at('B'), 16384);
  CachedText text;
  text.SetFont(&font);
  struct Case {
    const char *text;
    float scale;
    int width;
  } cases[] = {
      {"AAAA", 1.0f, 4 * 16384},  {"AB", 1.0f, 16384 + 16384 - 16384},
      {"BBBB", 1.0f, -4 * 16384}, {"AAAA", 1e30f, INT_MAX},
      {"BBBB", 1e30f, INT_MIN},
  };
  for (const Case &c : cases) EXPECT_EQ(text.AddText(c.text, 0, 0, 1, 1, 1, 1, c.scale), c.width) << c.text;
  text.Prepare();
}

TEST_F(CachedTextTest, EntriesAndColours) {
  m_Text.AddText("A", 10.7f, 20.2f, 1.2f, -0.3f, 0.5f, 1.0f, 1.0f);
  const CachedText::Entry &e = m_Text.GetEntries().at(0);
  EXPECT_EQ(e.m_fX, 10.5f);
  EXPECT_EQ(e.m_fY, 20.5f);
  EXPECT_EQ(e.m_uReserved[0] | e.m_uReserved[1], 0u);
  m_Text.Prepare();
  EXPECT_EQ(m_Text.GetVertices()[0].color, 0xFFFF0080u);
  struct {
    float in;
    int out;
  } channels[] = {{1.2f, 255}, {1.0f, 255}, {-0.3f, 0}, {0.0f, 0}, {0.5f, 128}, {0.2f, 51}, {0.999f, 255}};
  for (auto c : channels) EXPECT_EQ(CachedText::PackChannel(c.in), c.out) << c.in;
}

TEST_F(CachedTextTest, BuffersGrowOnlyByNeed) {
  struct Step {
    int characters;
    int capacity;
  } steps[] = {{1500, 2500}, {2400, 2500}, {2600, 3600}, {10, 3600}};
  for (const Step &s : steps) {
    m_Text.Clear();
    m_Text.AddText(std::string(s.characters, 'A'), 0, 0, 1, 1, 1, 1, 1);
    m_Text.Render();
    EXPECT_EQ(m_Text.GetCharacterCapacity(), s.capacity) << s.characters;
    EXPECT_EQ(m_Text.GetQuadCount(), s.characters);
  }
  // Text added after a render without a clear waits for the next layout.
  m_Text.AddText("AAAA", 0, 0, 1, 1, 1, 1, 1);
  m_Text.Render();
  EXPECT_EQ(m_Text.GetQuadCount(), 10);
}

TEST_F(CachedTextTest, ClippingDropsQuadsBeyondTheEdges) {
  m_Text.SetClipRect(0, 0, 100, 50);
  m_Text.SetOuterClipRect(-5, -5, 105, 55);
  struct Case {
    float x0, y0, x1, y1;
    bool visible;
  } cases[] = {
      {10, 10, 20, 20, true},       // inside
      {110, 10, 120, 20, false},    // wholly right of the edge
      {-20, -20, -10, -10, false},  // wholly above and left
      {95, 10, 104, 20, true},      // crosses the right edge, inside the outer rectangle
      {95, 10, 106, 20, false},     // crosses both
      {-20, 10, 120, 20, false},    // spans left to right: codes differ, outside the outer one
      {0, 0, 100, 50, true},        // on the edges counts as inside
  };
  for (const Case &c : cases) {
    const D3DXVECTOR2 q[4] = {{c.x0, c.y0}, {c.x1, c.y0}, {c.x1, c.y1}, {c.x0, c.y1}};
    EXPECT_EQ(m_Text.IsQuadVisible(q), c.visible) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
  }
  // In the layout, a rejected quad's slot goes to the next glyph: the third
  // glyph lies wholly right of the edge, the fourth line starts inside again.
  m_Text.AddText("AWA", 80.0f, 10.0f, 1, 1, 1, 1, 1);
  m_Text.AddText("V", 0.0f, 30.0f, 1, 1, 1, 1, 1);
  auto corners = Corners();
  ASSERT_EQ(corners.size(), 3u);
  EXPECT_FLOAT_EQ(corners[0].first, 80.5f);
  EXPECT_FLOAT_EQ(corners[1].first, 90.5f);
  EXPECT_FLOAT_EQ(corners[2].first, 1.5f);
  // Off by default.
  CachedText unclipped;
  const D3DXVECTOR2 far[4] = {{-1e6f, -1e6f}, {-1e6f + 1, -1e6f}, {-1e6f + 1, -1e6f + 1}, {-1e6f, -1e6f + 1}};
  EXPECT_TRUE(unclipped.IsQuadVisible(far));
}

TEST_F(CachedTextTest, WithoutAGlyphTableNothingIsLaidOut) {
  BitmapFont empty;  // never loaded
  std::vector<uint8_t> junk(40, 0);
  EXPECT_FALSE(empty.LoadFromMemory(junk.data(), junk.size()));
  for (BitmapFont *font : {static_cast<BitmapFont *>(nullptr), &empty}) {
    CachedText text;
    text.SetFont(font);
    EXPECT_EQ(text.AddText("ABC", 0, 0, 1, 1, 1, 1, 1), 0);
    EXPECT_EQ(text.AddAlignedText("ABC", 5, 5, 1, 1, 1, 1, 1, 1, 1), 0);
    const int draws = m_pDevice->m_iIndexedDraws;
    text.Render();
    EXPECT_EQ(text.GetQuadCount(), 0);
    EXPECT_EQ(m_pDevice->m_iIndexedDraws, draws);
    // The editor's line height is then 0, which it only multiplies.
    CTuningDrawSink sink(text);
    EXPECT_EQ(sink.GetLineHeight(), 0);
  }
  // No device anywhere: a rectangle is simply not drawn.
  Cache()->SetDevice(nullptr);
  Font::DrawRect(nullptr, 0, 0, 10, 10, 1, 1, 1, 1);
  Cache()->SetDevice(m_pDevice);
  EXPECT_EQ(Cache()->GetOpenBracketCount(), 0u);
}

class TextPixelsTest : public TextDeviceTest {
 protected:
  void SetUp() override {
    TextDeviceTest::SetUp();
    ASSERT_TRUE(m_Font.LoadFromResource("NEWFONT.FNT"));
    m_Page = ReadPage(m_Font);
    ASSERT_EQ(m_Page.size(), 512u * 512u);
  }

  // Every fully covered texel of each glyph cell shows the colour at its
  // pixel, every empty texel the background: pixel (floor(x) + 1 + pen + i,
  // floor(y) + 1 + j) shows texel (i, j) of the cell. Returns the pen's end.
  int ExpectGlyphs(const std::vector<DWORD> &image, const std::string &text, float x, float y, DWORD color,
                   DWORD background) {
    int pen = 0, covered = 0, empty = 0;
    const BitmapFont::Glyph *previous = nullptr;
    for (unsigned char c : text) {
      const BitmapFont::Glyph *g = m_Font.GetGlyph(c);
      if (!g->m_bDefined) continue;
      if (previous) {
        auto it = previous->m_Kerning.find(static_cast<signed char>(c));
        if (it != previous->m_Kerning.end()) pen += it->second;
      }
      const int u = static_cast<int>(std::lround(g->m_TexCoords[0].first * 512));
      const int v = static_cast<int>(std::lround(g->m_TexCoords[0].second * 512));
      for (int j = 0; j < static_cast<int>(g->m_fHeight); ++j)
        for (int i = 0; i < static_cast<int>(g->m_fWidth); ++i) {
          const int px = static_cast<int>(std::floor(x)) + 1 + pen + i;
          const int py = static_cast<int>(std::floor(y)) + 1 + j;
          if (px < 0 || py < 0 || px >= int(kWidth) || py >= int(kHeight)) continue;
          const DWORD texel = m_Page[(v + j) * 512 + u + i];
          // Neighbouring glyphs overlap where kerning pulls them together.
          if ((texel >> 24) == 255) {
            ++covered;
            EXPECT_TRUE(SameColor(image[py * kWidth + px], color)) << c << " " << i << "," << j;
          } else if ((texel >> 24) == 0 && !previous && i < 2) {
            ++empty;
            EXPECT_TRUE(SameColor(image[py * kWidth + px], background)) << c << " " << i << "," << j;
          }
        }
      pen += static_cast<int>(g->m_fXAdvance);
      previous = g;
    }
    EXPECT_GT(covered, 20);
    EXPECT_GT(empty, 0);
    return pen;
  }

  BitmapFont m_Font;
  std::vector<DWORD> m_Page;
};

TEST_F(TextPixelsTest, CachedTextDrawsTheGlyphCellsInOneBatch) {
  CachedText text;
  text.SetFont(&m_Font);
  text.SetPointFiltering();
  const DWORD background = 0xFF102030;
  ClearTarget(background);
  m_pReal->BeginScene();
  const int width = text.AddText("AVa Wy", 20.3f, 30.9f, 1.0f, 0.5f, 0.0f, 1.0f, 1.0f);
  text.AddText("Frost", 300.0f, 150.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f);
  const int draws = m_pDevice->m_iIndexedDraws;
  text.Render();
  m_pReal->EndScene();
  EXPECT_EQ(m_pDevice->m_iIndexedDraws - draws, 1);
  EXPECT_EQ(m_pDevice->m_uLastPrimitives, 2u * 11u);  // the blank has a glyph too
  EXPECT_EQ(Cache()->GetOpenBracketCount(), 0u);
  std::vector<DWORD> image = ReadBack();
  ASSERT_EQ(image.size(), kWidth * kHeight);
  EXPECT_EQ(ExpectGlyphs(image, "AVa Wy", 20.3f, 30.9f, 0xFFFF8000, background), width);
  ExpectGlyphs(image, "Frost", 300.0f, 150.0f, 0xFF00FFFF, background);
  // Nothing left of the first glyph, nothing below the lines.
  for (int y = 0; y < int(kHeight); ++y) EXPECT_EQ(image[y * kWidth + 5], background);
  for (int x = 0; x < int(kWidth); ++x) EXPECT_EQ(image[(kHeight - 2) * kWidth + x], background);

  // The next frame draws the same batch again without a new layout.
  ClearTarget(background);
  m_pReal->BeginScene();
  text.Render();
  m_pReal->EndScene();
  EXPECT_EQ(ReadBack(), image);
}

TEST_F(TextPixelsTest, DrawRectFillsExactlyItsRectangle) {
  const DWORD background = 0xFF000000;
  struct Case {
    int l, t, r, b;
    float red, green, blue, alpha;
    DWORD expected;
  } cases[] = {
      {10, 5, 30, 20, 1, 0, 0, 1, 0xFFFF0000},
      {100, 100, 101, 140, 0, 1, 0, 1, 0xFF00FF00},
      {200, 50, 260, 51, 0, 0, 1, 0.5f, 0xFF000080},  // half over black
  };
  for (const Case &c : cases) {
    ClearTarget(background);
    m_pReal->BeginScene();
    // Through the cache's device, and through an explicit one.
    Font::DrawRect(c.l < 100 ? nullptr : m_pDevice, c.l, c.t, c.r, c.b, c.red, c.green, c.blue, c.alpha);
    m_pReal->EndScene();
    std::vector<DWORD> image = ReadBack();
    for (int y = 0; y < int(kHeight); ++y)
      for (int x = 0; x < int(kWidth); ++x) {
        const bool inside = x >= c.l && x < c.r && y >= c.t && y < c.b;
        const DWORD pixel = image[y * kWidth + x];
        if (inside ? !SameColor(pixel, c.expected) : pixel != background) {
          ADD_FAILURE() << "rect " << c.l << "," << c.t << " pixel " << x << "," << y;
          return;
        }
      }
  }
  EXPECT_EQ(Cache()->GetOpenBracketCount(), 0u);
  // The states put back: blending is off again.
  EXPECT_EQ(Cache()->GetRenderState(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(FALSE));
}

}  // namespace
