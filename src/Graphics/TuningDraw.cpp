/*
 * Adapts the tuning UI's drawing calls to the engine: text goes to the cached-text member, the
 * line height comes from its bitmap font (0 when it has none), and rectangles go to Font::DrawRect
 * on the stored device.
 */
#include "Engine/Graphics/TuningDraw.h"

#include "Engine/Graphics/BitmapFont.h"
#include "Engine/Graphics/CachedText.h"
#include "Engine/Graphics/Font.h"

int CTuningDrawSink::AddText(const std::string &text, float x, float y, float r, float g, float b, float a,
                             float scale) {
  return m_Text.AddText(text, x, y, r, g, b, a, scale);
}

int CTuningDrawSink::GetLineHeight() {
  const BitmapFont *font = m_Text.GetFont();
  return font ? static_cast<int>(font->GetLineHeight()) : 0;
}

void CTuningDrawSink::DrawRect(int left, int top, int right, int bottom, float r, float g, float b, float a) {
  Font::DrawRect(m_pDevice, left, top, right, bottom, r, g, b, a);
}
