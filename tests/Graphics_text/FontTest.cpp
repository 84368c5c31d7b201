// The text-descriptor font: the descriptor lines, the height scale, widths,
// printing within the fixed quad capacity.
#include <climits>
#include <sstream>

#include "Engine/Graphics/Font.h"
#include "TextTestSupport.h"

namespace {

class FontTest : public TextDeviceTest {};

TEST_F(FontTest, DescriptorLines) {
  Font font;
  std::istringstream text(
      "info face=x\n"
      "common lineHeight=20 base=30 scaleW=256 scaleH=128 pages=1\n"
      "char id=65 x=64 y=32 width=16 height=8 xoffset=2 yoffset=10 xadvance=12 page=0\n"
      "char id=300 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=99 page=0\n"
      "char id=66 x=0 y=0 width=16\n"
      "chars count=2\n" +
      std::string(5000, 'c') + "\n" +
      "char id=67 x=0 y=0 width=4 height=4 xoffset=0 yoffset=7 xadvance=3 page=0");
  font.ParseDescriptor(text);
  EXPECT_EQ(font.GetBase(), 24u);
  EXPECT_EQ(font.GetLineHeight(), 24.0f);
  const Font::TGlyph &a = font.GetGlyph('A');
  EXPECT_FLOAT_EQ(a.m_fU, 0.25f);
  EXPECT_FLOAT_EQ(a.m_fV, 0.25f);
  EXPECT_FLOAT_EQ(a.m_fDU, 16.0f / 256);
  EXPECT_FLOAT_EQ(a.m_fDV, 8.0f / 128);
  EXPECT_EQ(a.m_fXOffset, 2.0f);
  EXPECT_EQ(a.m_fYOffset, 3.0f);
  EXPECT_EQ(a.m_fXAdvance, 12.0f);
  EXPECT_EQ(font.GetGlyph('B').m_fXAdvance, 0.0f);  // incomplete line skipped
  EXPECT_EQ(font.GetGlyph('C').m_fXAdvance, 3.0f);  // read after the over-long line
  for (int c = 0; c < 256; ++c) {
    if (c == 'A' || c == 'C') continue;
    EXPECT_EQ(font.GetGlyph(static_cast<unsigned char>(c)).m_fXAdvance, 0.0f) << c;
  }

  // Width: advances truncated one by one, times the scale, truncated.
  EXPECT_EQ(font.GetTextWidth("AAC"), 27);
  font.SetHeight(12);
  EXPECT_FLOAT_EQ(font.GetScale(), 0.5f);
  EXPECT_EQ(font.GetLineHeight(), 12.0f);
  EXPECT_EQ(font.GetTextWidth("AAC"), 13);
  // No base yet: the scale stays as it was.
  Font blank;
  blank.SetHeight(10);
  EXPECT_EQ(blank.GetScale(), 1.0f);
}

// Metrics far beyond any page are clamped when read, and widths beyond the
// int range when measured.
TEST_F(FontTest, HugeMetricsAreClamped) {
  Font font;
  std::istringstream text(
      "common lineHeight=20 base=7 scaleW=256 scaleH=128 pages=1\n"
      "char id=65 x=0 y=0 width=2147483647 height=4 xoffset=0 yoffset=-2147483648 xadvance=2147483647 "
      "page=0\n"
      "char id=66 x=0 y=0 width=4 height=4 xoffset=-2147483648 yoffset=0 xadvance=-2147483648 page=0\n");
  font.ParseDescriptor(text);
  EXPECT_EQ(font.GetGlyph('A').m_fXAdvance, 16384.0f);
  EXPECT_EQ(font.GetGlyph('A').m_fWidth, 16384.0f);
  EXPECT_EQ(font.GetGlyph('A').m_fYOffset, -16384.0f - 7);
  EXPECT_EQ(font.GetGlyph('B').m_fXAdvance, -16384.0f);
  EXPECT_EQ(font.GetTextWidth("AAAA"), 4 * 16384);
  EXPECT_EQ(font.GetTextWidth("BB"), -2 * 16384);
  font.SetHeight(1e30f);
  EXPECT_EQ(font.GetTextWidth("AAAA"), INT_MAX);
  EXPECT_EQ(font.GetTextWidth("BB"), INT_MIN);
}

TEST_F(FontTest, CreatedFromResourcesPrintsWithinItsCapacity) {
  Font font;
  ASSERT_EQ(font.Create(m_pDevice, 301, 302), S_OK);
  ASSERT_NE(font.GetTexture(), nullptr);
  EXPECT_EQ(font.GetBase(), 24u);
  EXPECT_EQ(font.GetGlyph('B').m_fYOffset, 3.0f);
  Font missing;
  EXPECT_NE(missing.Create(m_pDevice, 301, 999), S_OK);
  EXPECT_EQ(missing.Create(m_pDevice, 999, 302), E_FAIL);

  ClearTarget(0xFF000000);
  m_pReal->BeginScene();
  font.SetColor(0, 1, 0, 1);
  font.Print(20, 40, "AB");
  EXPECT_EQ(m_pDevice->m_uLastPrimitives, 4u);
  font.Print(0, 0, std::string(1000, 'A'));  // cut at the capacity
  EXPECT_EQ(m_pDevice->m_uLastPrimitives, 2u * Font::kQuadCapacity);
  m_pReal->EndScene();
  EXPECT_EQ(Cache()->GetOpenBracketCount(), 0u);
  std::vector<DWORD> image = ReadBack();
  // A: a 4 x 8 cell, the page's left half opaque; from y 40 + 0 (yoffset 7 - 7).
  EXPECT_TRUE(SameColor(image[44 * kWidth + 21], 0xFF00FF00));
  EXPECT_TRUE(SameColor(image[30 * kWidth + 21], 0xFF000000));
}

}  // namespace
