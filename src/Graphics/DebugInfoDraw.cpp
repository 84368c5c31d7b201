// The debug overlay's text and drawing: its font, its three text batches and
// the render of everything collected.
#include <cmath>

#include "Engine/Graphics/BitmapFont.h"
#include "Engine/Graphics/CachedText.h"
#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"

namespace {

// Owns the overlay's font and three batches: m_Queued gathers text over a frame and is drawn last
// by Render; m_Immediate is cleared and drawn within each immediate call; m_Labels is rebuilt from
// the 3D labels on every Render.
struct CDebugText : CDebugInfo::TText {
  // Tries SmallFont.fnt on disk, then NewFont.fnt, then the embedded SmallFont.fnt, which counts
  // only with glyphs; when all fail the batches still get the empty font, measure 0 and draw
  // nothing.
  explicit CDebugText(IDirect3DDevice9 *device) : m_pDevice(device) {
    // A font file in the working directory wins over the program's own.
    if (!m_Font.LoadFromFile("SmallFont.fnt") && !m_Font.LoadFromFile("NewFont.fnt") &&
        !(m_Font.LoadFromResource("SmallFont.fnt") && m_Font.HasGlyphs()))
      LogPrintf(GlobalLog, "CDebugInfo: FAILED to find any fonts\n");
    // Every batch points at m_Font in this same object, and m_Font is declared before them, so it
    // is destroyed after them.
    for (CachedText *text : {&m_Queued, &m_Immediate, &m_Labels}) {
      text->SetFont(&m_Font);
      text->SetPointFiltering();
    }
  }
  // Only the queued batch is emptied; the immediate and label batches clear themselves when used.
  void ClearQueued() override { m_Queued.Clear(); }

  // The device the font page was made on, which GetText compares against to detect a new device.
  IDirect3DDevice9 *m_pDevice;
  BitmapFont m_Font;
  CachedText m_Queued;
  CachedText m_Immediate;
  CachedText m_Labels;
};

// The cast holds because every TText that GetText creates is a CDebugText.
CDebugText *AsText(CDebugInfo::TText *text) { return static_cast<CDebugText *>(text); }

}  // namespace

CDebugInfo::TText *CDebugInfo::GetText() {
  IDirect3DDevice9 *device = CDeviceStateManager::GetInstance()->GetDevice();
  // Without a device, every drawing and measuring call here does nothing or returns 0.
  if (!device) return nullptr;
  // The page belongs to one device: a new device gets the font again.
  if (!m_pText || AsText(m_pText.get())->m_pDevice != device) {
    // The old object and its texture go before the new font loads.
    m_pText.reset();
    m_pText = std::make_unique<CDebugText>(device);
  }
  return m_pText.get();
}

void CDebugInfo::DrawText(unsigned x, unsigned y, const std::string &text, const D3DXCOLOR &color,
                          bool immediate) {
  CDebugText *t = AsText(GetText());
  if (!t) return;
  // Immediate text is drawn now, under whatever states are set at the time; queued text waits for
  // Render.
  if (immediate) {
    t->m_Immediate.Clear();
    t->m_Immediate.AddText(text, static_cast<float>(x), static_cast<float>(y), color.r, color.g, color.b,
                           color.a, 1.0f);
    t->m_Immediate.Render();
  } else {
    t->m_Queued.AddText(text, static_cast<float>(x), static_cast<float>(y), color.r, color.g, color.b,
                        color.a, 1.0f);
  }
}

void CDebugInfo::DrawTextAligned(unsigned x, unsigned y, float alignX, float alignY, const std::string &text,
                                 const D3DXCOLOR &color, bool immediate) {
  CDebugText *t = AsText(GetText());
  if (!t) return;
  CachedText &batch = immediate ? t->m_Immediate : t->m_Queued;
  if (immediate) batch.Clear();
  batch.AddAlignedText(text, static_cast<float>(x), static_cast<float>(y), alignX, alignY, color.r, color.g,
                       color.b, color.a, 1.0f);
  if (immediate) batch.Render();
}

int CDebugInfo::GetTextWidth(const std::string &text) {
  CDebugText *t = AsText(GetText());
  // Truncated toward zero; any batch would measure the same, as all share m_Font.
  return t ? static_cast<int>(t->m_Queued.GetTextWidth(text, 1.0f)) : 0;
}

int CDebugInfo::GetLineHeight() {
  CDebugText *t = AsText(GetText());
  return t ? static_cast<int>(t->m_Font.GetLineHeight()) : 0;
}

void CDebugInfo::DrawInfoLine(const std::string &text) {
  CDebugText *t = AsText(GetText());
  if (t)
    t->m_Queued.AddText(text, static_cast<float>(m_iInfoX), static_cast<float>(m_iCurrentInfoY), 1, 1, 1, 1,
                        1);
  // The cursor moves even without a font, so the background box keeps its height.
  m_iCurrentInfoY += m_iLineSpacing;
  const int width = GetTextWidth(text);
  // The widest line sets the width of the background box in Render.
  if (width > m_iWidestLine) m_iWidestLine = width;
}

void CDebugInfo::DrawGraph(int32_t x, int32_t y, int32_t width, int32_t height, const std::string &name,
                           float scale, const D3DXCOLOR &color, const D3DXCOLOR &frameColor) {
  if (CDebugText *t = AsText(GetText()))
    t->m_Queued.AddText(name, static_cast<float>(x + 1), static_cast<float>(y + 1), color.r, color.g, color.b,
                        color.a, 1.0f);
  const std::vector<float> &values = m_Graphs[name];
  // Vertical centre inside the frame: y 10 and height 50 give 24 + 11 = 35.
  const float middle = static_cast<float>((height - 2) / 2 + y + 1);
  // The newest value goes at the rightmost inner column x + width - 2 and older ones leftwards, at
  // most width - 2 of them; positive values rise above the centre.
  for (int i = 0; i <= width - 3 && i < static_cast<int>(values.size()); ++i) {
    const float column = static_cast<float>(x + width - 2 - i);
    const float value = values[values.size() - 1 - i];
    AddScreenLine(D3DXVECTOR2(column, middle), D3DXVECTOR2(column, middle - scale * value), color);
  }
  const float l = static_cast<float>(x), t = static_cast<float>(y);
  const float r = static_cast<float>(x + width), b = static_cast<float>(y + height);
  // The frame's edges run clockwise from the top-left corner.
  AddScreenLine(D3DXVECTOR2(l, t), D3DXVECTOR2(r, t), frameColor);
  AddScreenLine(D3DXVECTOR2(r, t), D3DXVECTOR2(r, b), frameColor);
  AddScreenLine(D3DXVECTOR2(r, b), D3DXVECTOR2(l, b), frameColor);
  AddScreenLine(D3DXVECTOR2(l, b), D3DXVECTOR2(l, t), frameColor);
}

void CDebugInfo::Render() {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  if (!cache->GetDevice()) return;
  // Everything below runs between one push and one pop, so the caller's states come back
  // afterwards.
  cache->PushStates();
  m_pDevice = cache->GetDevice();

  // First pass: untextured, opaque, depth-tested lines, with colour taken straight from the
  // vertices.
  m_pDevice->SetPixelShader(nullptr);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  cache->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  cache->SetRenderState(D3DRS_LIGHTING, FALSE);
  cache->SetRenderState(D3DRS_LASTPIXEL, TRUE);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m_pDevice->SetTexture(0, nullptr);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  cache->SetTransform(D3DTS_WORLD, &identity);
  cache->SetRenderState(D3DRS_ZENABLE, TRUE);
  m_Lines.Render();
  m_ScreenLines.Render();

  // Second pass: alpha-blended untextured triangles, drawn from both sides.
  m_pDevice->SetPixelShader(nullptr);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  cache->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  cache->SetRenderState(D3DRS_LIGHTING, FALSE);
  cache->SetRenderState(D3DRS_LASTPIXEL, TRUE);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m_pDevice->SetTexture(0, nullptr);
  m_pDevice->SetTexture(1, nullptr);
  m_Triangles.Render();

  // The frame's info lines, then the timed messages, down the info area.
  for (const std::string &line : m_InfoLines) DrawInfoLine(line);
  const float elapsed = static_cast<float>(m_Timer.GetElapsedTime());
  // i only advances past a kept message; after an erase, the next message has moved into slot i.
  for (size_t i = 0; i < m_TimedMessages.size();) {
    m_TimedMessages[i].m_fRemaining -= elapsed;
    if (m_TimedMessages[i].m_fRemaining > 0.0f) {
      DrawInfoLine(m_TimedMessages[i].m_sText);
      ++i;
    } else {
      m_TimedMessages.erase(m_TimedMessages.begin() + static_cast<long>(i));
    }
  }

  CDebugText *text = AsText(GetText());
  if (text) {
    text->m_Labels.Clear();
    for (const Label &label : m_Labels) {
      const D3DXVECTOR3 screen = DXUtil::ProjectToScreen(label.m_Position);
      // Labels whose projected z is at or below 0 are skipped.
      if (screen.z <= 0.0f) continue;
      size_t start = 0;
      // Each newline starts a row m_iLineSpacing lower: "a\nb" puts b one spacing below a.
      for (int row = 0;; ++row) {
        const size_t end = label.m_sText.find('\n', start);
        const std::string line = label.m_sText.substr(start, end == std::string::npos ? end : end - start);
        text->m_Labels.AddText(line, std::floor(screen.x), std::floor(screen.y) + row * m_iLineSpacing,
                               label.m_Color.r, label.m_Color.g, label.m_Color.b, label.m_Color.a,
                               label.m_fScale);
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    text->m_Labels.Render();
  }

  // The box appears only when some info line moved the cursor; it pads the area by 5 pixels and is
  // drawn before the queued text, so the text sits on top.
  if (m_iCurrentInfoY != m_iInfoY) {
    RECT box{m_iInfoX - 5, m_iInfoY - 5, m_iInfoX + m_iWidestLine + 5, m_iCurrentInfoY + 3};
    DXUtil::DrawScreenQuad(m_pDevice, box, nullptr, 0, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, 0);
  }
  // Queued text goes last, above the lines, triangles, labels and box.
  if (text) text->m_Queued.Render();
  cache->PopStates();
}
