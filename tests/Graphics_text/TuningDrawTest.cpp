// The tuning editor drawn over a frame through the text batch and the
// rectangles: the header and the visible lines reach the screen.
#include <cmath>

#include "Engine/Graphics/BitmapFont.h"
#include "Engine/Graphics/CachedText.h"
#include "Engine/Utils/TuningControl.h"
#include "Engine/Graphics/TuningDraw.h"
#include "TextTestSupport.h"

namespace {

class TuningDrawTest : public TextDeviceTest {};

// Pixels of the colour inside a band of rows.
int CountColor(const std::vector<DWORD> &image, int top, int bottom, int left, int right, DWORD color) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) n += SameColor(image[y * 512 + x], color, 3) ? 1 : 0;
  return n;
}

TEST_F(TuningDrawTest, EditorLinesAndHeaderReachTheScreen) {
  BitmapFont font;
  ASSERT_TRUE(font.LoadFromResource("NEWFONT.FNT"));
  CachedText text;
  text.SetFont(&font);
  CTuningDrawSink sink(text);
  EXPECT_EQ(sink.GetLineHeight(), 43);

  TuningControl tuning;
  tuning.GetValueRef("Cam.Fov") = 1.0f;
  tuning.GetValueRef("Cam.Near") = 2.0f;
  tuning.GetRoot().SetOpen(true);
  tuning.GetRoot().FindBranch("Cam")->SetOpen(true);
  tuning.SelectPath({"Cam", "Fov"}, 0);
  TuningControl::TDrawSettings s;
  s.m_fPosX = 10;
  s.m_fPosY = 140;
  s.m_iLinesEachSide = 1;
  s.m_iTabShift = 15;
  s.m_fFontScale = 1;
  s.m_PathColor = {1, 0, 0, 1};
  s.m_LeafColor = {0, 1, 0, 1};
  s.m_ValueColor = {0, 0, 1, 1};
  s.m_BackgroundColor = {1, 1, 1, 1};
  s.m_bBackgroundEnabled = true;
  s.m_fBackgroundMarginX = 3;
  s.m_fBackgroundMarginY = 5;

  ClearTarget(0xFF000000);
  m_pReal->BeginScene();
  text.Clear();
  tuning.DrawEditor(sink, s);
  text.Render();
  m_pReal->EndScene();
  std::vector<DWORD> image = ReadBack();

  // The header two lines above the window: "Cam.Fov" in red over its white
  // background, from y = 140 - 3 x 43 = 11.
  const int headerWidth = static_cast<int>(text.GetTextWidth("Cam.Fov", 1));
  EXPECT_GT(CountColor(image, 12, 12 + 43, 11, 11 + headerWidth, 0xFFFF0000), 50);
  EXPECT_TRUE(SameColor(image[8 * 512 + 8], 0xFFFFFFFF));  // the margin of the header's background
  EXPECT_TRUE(SameColor(image[8 * 512 + 2], 0xFF000000));  // left of it
  // The cursor line: "Fov = " in the leaf colour added to the active colour,
  // the value in blue.
  const int lineTop = 141, indent = 10 + 2 * 15;
  EXPECT_GT(CountColor(image, lineTop, lineTop + 43, indent, indent + 200, 0xFF0000FF), 20);
  // The line above is "- Cam", the one below "Near = ...": leaf colour there.
  EXPECT_GT(CountColor(image, lineTop + 43, lineTop + 86, indent, indent + 200, 0xFF00FF00), 20);
  // Lines beyond the window stay off the screen.
  EXPECT_EQ(CountColor(image, lineTop + 86 + 6, 256, 0, 512, 0xFF00FF00), 0);
}

}  // namespace
