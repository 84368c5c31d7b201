/*
 * Collects strings, each with a position, colour and scale, as entries; measures them with the
 * font's advances and kerning; and turns them into textured quads in a dynamic vertex buffer drawn
 * through a fixed index buffer. Adding text only queues an entry and counts its bytes. Render
 * calls Prepare, which grows the buffers when the count exceeds capacity and fills the vertices
 * once, until Clear resets the batch. Each character takes four vertices and six indices, in the
 * corner order of the font's texture coordinates. An optional clip rectangle, backed by a looser
 * outer rectangle, drops quads before they are counted.
 */
#include "Engine/Graphics/CachedText.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "Engine/Graphics/BitmapFont.h"
#include "Engine/D3DApplication/DeviceStateManager.h"

namespace {

// 16-bit indices reach 65536 vertices: 16384 quads per batch.
constexpr int kMaxQuads = 65536 / 4;

// Outcode of a point: 8 left, 4 right, plus 2 above or 1 below; 0 is inside, edges included. A
// point left of and above the rectangle gives 10.
int ClipCode(float x, float y, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  int code = 0;
  if (x < static_cast<float>(left))
    code = 8;
  else if (x > static_cast<float>(right))
    code = 4;
  if (y < static_cast<float>(top))
    code += 2;
  else if (y > static_cast<float>(bottom))
    code += 1;
  return code;
}

// A width in whole pixels; one beyond the int range (a huge scale) is clamped.
int WholeWidth(float width) {
  // NaN fails the self-comparison and measures 0.
  if (!(width == width)) return 0;
  // 2147483520 is the largest float below 2^31, so anything at or above it cannot fit the int
  // cast.
  if (width >= 2147483520.0f) return INT_MAX;
  if (width <= -2147483520.0f) return INT_MIN;
  // Truncates toward zero: 99.9 becomes 99.
  return static_cast<int>(width);
}

}  // namespace

// Clamps to [0, 1] and rounds: 0.5 packs to 128, since 127.5 + 0.5 = 128.
BYTE CachedText::PackChannel(float c) {
  if (c >= 1.0f) return 255;
  if (c <= 0.0f) return 0;
  return static_cast<BYTE>(static_cast<int>(c * 255.0f + 0.5f));
}

// Packed as alpha, red, green, blue from the high byte to the low one, the D3DCOLOR layout.
D3DCOLOR CachedText::PackColor(float r, float g, float b, float a) {
  return (static_cast<D3DCOLOR>(PackChannel(a)) << 24) | (static_cast<D3DCOLOR>(PackChannel(r)) << 16) |
         (static_cast<D3DCOLOR>(PackChannel(g)) << 8) | PackChannel(b);
}

CachedText::CachedText() = default;

CachedText::~CachedText() {
  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
  m_Entries.clear();
}

bool CachedText::HasUsableFont() const { return m_pFont && m_pFont->HasGlyphs(); }

int CachedText::AddText(const std::string &text, float x, float y, float r, float g, float b, float a,
                        float scale) {
  // The origin snaps to a pixel centre: x 10.7 becomes 10.5.
  Entry entry{text, std::floor(x) + 0.5f, std::floor(y) + 0.5f, r, g, b, a, scale, {0, 0}};
  m_Entries.push_back(std::move(entry));
  // Counts bytes, including ones with no glyph, so the capacity Prepare picks covers every quad
  // the entry could make.
  m_iQueuedCharacters += static_cast<int32_t>(text.size());
  return WholeWidth(GetTextWidth(text, scale));
}

int CachedText::AddAlignedText(const std::string &text, float x, float y, float alignX, float alignY, float r,
                               float g, float b, float a, float scale) {
  float width = GetTextWidth(text, scale);
  float lineHeight = m_pFont ? static_cast<float>(m_pFont->GetLineHeight()) : 0.0f;
  // Align factors are fractions of the text box: alignX 0.5 on a 100-pixel-wide string starts it
  // 50 pixels left of x; alignY uses line height times scale.
  return AddText(text, x - alignX * width, y - alignY * lineHeight * scale, r, g, b, a, scale);
}

float CachedText::GetTextWidth(const std::string &text, float scale) const {
  if (!HasUsableFont()) return 0.0f;
  float width = 0.0f;
  // Each defined glyph adds its advance plus its kerning against the next byte, all times scale;
  // bytes without a glyph add nothing.
  for (size_t i = 0; i < text.size(); ++i) {
    const BitmapFont::Glyph *glyph = m_pFont->GetGlyph(static_cast<unsigned char>(text[i]));
    if (!glyph->m_bDefined) continue;
    float kerning = 0.0f;
    if (i + 1 < text.size()) {
      // Kerning keys are bytes cast to signed char, the key BitmapFont stores.
      auto it = glyph->m_Kerning.find(static_cast<signed char>(text[i + 1]));
      if (it != glyph->m_Kerning.end()) kerning = static_cast<float>(it->second);
    }
    width += (kerning + glyph->m_fXAdvance) * scale;
  }
  return width;
}

// Buffers and capacity are kept, so the next Prepare reuses them when the new text fits.
void CachedText::Clear() {
  m_Entries.clear();
  m_iQueuedCharacters = 0;
  m_bPrepared = false;
}

// Recording the capacity lets Prepare keep these buffers while the queued count stays within it.
void CachedText::Reserve(int characters) {
  CreateBuffers(characters);
  m_iCharacterCapacity = characters;
}

void CachedText::CreateBuffers(int characters) {
  m_pStateManager = CDeviceStateManager::GetInstance();
  m_pDevice = m_pStateManager->GetDevice();
  // Four vertices and six 16-bit indices (12 bytes) per character.
  m_iVertexCapacity = 4 * characters;
  m_iIndexCapacity = 6 * characters;
  // Zero or a negative count only updates the capacities, and any existing buffers stay.
  if (characters <= 0) return;
  m_pVertexBuffer = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
      static_cast<uint32_t>(characters) * 4 * sizeof(TVertex), kFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
      D3DPOOL_DEFAULT, true, "CachedText");
  m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateManagedBuffer(
      static_cast<uint32_t>(characters) * 12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true,
      "CachedText");
  // Indices never depend on the text, so they are written once for each new buffer.
  FillIndices();
}

void CachedText::FillIndices() {
  if (!m_pIndexBuffer) return;
  WORD *indices = static_cast<WORD *>(m_pIndexBuffer->Lock(true));
  if (!indices) return;
  const int quads = m_iIndexCapacity / 6;
  for (int k = 0; k < quads; ++k) {
    const WORD base = static_cast<WORD>(4 * k);
    WORD *q = indices + 6 * k;
    // Two triangles per quad, (0,1,2) and (2,3,0), over the corners top-left, top-right,
    // bottom-right, bottom-left.
    q[0] = base;
    q[1] = base + 1;
    q[2] = base + 2;
    q[3] = base + 2;
    q[4] = base + 3;
    q[5] = base;
  }
}

const CachedText::TVertex *CachedText::GetVertices() const {
  return m_pVertexBuffer ? static_cast<const TVertex *>(m_pVertexBuffer->Lock(false)) : nullptr;
}

void CachedText::FillBuffers() {
  // Zeroed first so that any early return leaves nothing to draw.
  m_iQuadCount = 0;
  if (!m_pVertexBuffer || !HasUsableFont()) return;
  TVertex *vertices = static_cast<TVertex *>(m_pVertexBuffer->Lock(true));
  if (!vertices) return;
  int limit = m_iVertexCapacity / 4;
  if (limit > kMaxQuads) limit = kMaxQuads;
  int quads = 0;
  for (const Entry &entry : m_Entries) {
    const D3DCOLOR color = PackColor(entry.m_fR, entry.m_fG, entry.m_fB, entry.m_fA);
    const float s = entry.m_fScale;
    // The pen runs in unscaled font pixels for each entry and is scaled only when a corner is
    // placed.
    float pen = 0.0f;
    const BitmapFont::Glyph *previous = nullptr;
    for (unsigned char c : entry.m_sText) {
      if (quads >= limit) break;
      const BitmapFont::Glyph *glyph = m_pFont->GetGlyph(c);
      if (!glyph->m_bDefined || glyph->m_TexCoords.size() < 4) continue;
      float kerning = 0.0f;
      if (previous) {
        auto it = previous->m_Kerning.find(static_cast<signed char>(c));
        if (it != previous->m_Kerning.end()) kerning = static_cast<float>(it->second);
      }
      // Example: entry x 100.5, pen 10, x offset 1, kerning -1 and scale 2 put the left edge at
      // 100.5 + 10 * 2 = 120.5.
      const float x = entry.m_fX + (pen + glyph->m_fXOffset + kerning) * s;
      const float y = entry.m_fY + glyph->m_fYOffset * s;
      const float w = glyph->m_fWidth * s, h = glyph->m_fHeight * s;
      const D3DXVECTOR2 corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
      // The quad is written into the next free slot whether or not it turns out visible.
      TVertex *q = vertices + 4 * quads;
      for (int i = 0; i < 4; ++i) {
        q[i] = TVertex{corners[i].x,
                       corners[i].y,
                       0.0f,
                       1.0f,
                       color,
                       glyph->m_TexCoords[i].first,
                       glyph->m_TexCoords[i].second};
      }
      // The pen advances for clipped glyphs too, so clipping never shifts the text that remains.
      pen += kerning + glyph->m_fXAdvance;
      previous = glyph;
      // Only a visible quad keeps its slot; a hidden one is overwritten by the next glyph.
      if (IsQuadVisible(corners)) ++quads;
    }
  }
  m_iQuadCount = quads;
}

void CachedText::Prepare() {
  if (m_bPrepared || m_iQueuedCharacters == 0) return;
  // Rebuilt when there is no buffer, its block is gone, or the queued bytes exceed capacity; 1000
  // spare characters absorb later growth.
  if (!m_pVertexBuffer || !m_pVertexBuffer->HasBlock() || m_iCharacterCapacity < m_iQueuedCharacters) {
    CreateBuffers(m_iQueuedCharacters + 1000);
    m_iCharacterCapacity = m_iQueuedCharacters + 1000;
  }
  FillBuffers();
  m_bPrepared = true;
}

void CachedText::Render() {
  if (m_iQueuedCharacters == 0) return;
  Prepare();
  if (m_iQuadCount == 0 || !HasUsableFont()) return;
  CDeviceStateManager *cache = m_pStateManager;
  IDirect3DDevice9 *device = m_pDevice;
  if (!cache || !device) return;
  IDirect3DVertexBuffer9 *vertexBuffer = m_pVertexBuffer->GetBuffer();
  IDirect3DIndexBuffer9 *indexBuffer = m_pIndexBuffer ? m_pIndexBuffer->GetBuffer() : nullptr;
  if (!vertexBuffer || !indexBuffer) return;

  // States changed through the manager between here and PopStates are restored afterwards.
  cache->PushStates();
  // Colour and alpha are the vertex colour modulated by the glyph page.
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  cache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  cache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  const DWORD filter = m_bLinearFiltering ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  cache->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  cache->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  cache->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
  // Stages 1 and 2 are switched off so that textures left bound there cannot tint the text.
  for (DWORD stage = 1; stage <= 2; ++stage) {
    cache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    cache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  cache->SetRenderState(D3DRS_LIGHTING, FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

  device->SetTexture(0, m_pFont->GetTexture());
  device->SetTexture(1, nullptr);
  device->SetTexture(2, nullptr);
  device->SetStreamSource(0, vertexBuffer, m_pVertexBuffer->GetOffset(), sizeof(TVertex));
  device->SetIndices(indexBuffer);
  device->SetFVF(kFVF);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  // Four vertices and two triangles per quad, starting at the index buffer's start index.
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * m_iQuadCount, m_pIndexBuffer->GetStartIndex(),
                               2 * m_iQuadCount);
  cache->PopStates();
}

void CachedText::SetClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  m_iClipLeft = left;
  m_iClipTop = top;
  m_iClipRight = right;
  m_iClipBottom = bottom;
}

void CachedText::SetOuterClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  m_iOuterLeft = left;
  m_iOuterTop = top;
  m_iOuterRight = right;
  m_iOuterBottom = bottom;
}

bool CachedText::IsQuadVisible(const D3DXVECTOR2 corners[4]) const {
  // A clip-left of kNoClip turns clipping off entirely.
  if (m_iClipLeft == kNoClip) return true;
  int codes[4];
  for (int i = 0; i < 4; ++i)
    codes[i] = ClipCode(corners[i].x, corners[i].y, m_iClipLeft, m_iClipTop, m_iClipRight, m_iClipBottom);
  // Corners that share one outcode lie all inside (0) or all beyond the same edges, so the quad is
  // kept only in the first case.
  if (codes[0] == codes[1] && codes[1] == codes[2] && codes[2] == codes[3]) return codes[0] == 0;
  // A quad that straddles a clip edge is kept only if all four corners lie within the outer
  // rectangle, so a glyph cut by the clip's right edge but inside the outer box is drawn whole.
  for (int i = 0; i < 4; ++i)
    if (ClipCode(corners[i].x, corners[i].y, m_iOuterLeft, m_iOuterTop, m_iOuterRight, m_iOuterBottom) != 0)
      return false;
  return true;
}
