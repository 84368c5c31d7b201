/*
 * Draws text with a bitmap font: one page texture plus a text descriptor of per-character metrics,
 * loaded from module resources or from files. Create and CreateFromFiles both allocate the vertex
 * and index buffers first, then load the texture and descriptor, then fill the buffers; any
 * failure returns at once. ParseDescriptor fills a 256-entry glyph table indexed by byte value,
 * and SetHeight sets the scale applied to those metrics. Print turns each byte into a textured
 * quad in the shared vertex buffer and draws them all in one indexed call. Device state is pushed
 * and popped around it, and an optional background box is drawn through DrawRect.
 */
#include "Engine/Graphics/Font.h"

#include <d3dx9tex.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Engine/Graphics/CachedText.h"
#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/DeviceStateManager.h"

namespace {

// The field order is the one an FVF vertex with a transformed position, a diffuse color and one
// texture coordinate needs; Print and InitBuffers write this struct into the buffer created with
// CachedText::kFVF.
struct TTextVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};

// Matches D3DFVF_XYZRHW | D3DFVF_DIFFUSE, the format DrawRect sets.
struct TRectVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};

constexpr size_t kMaxDescriptorLine = 1023;

// Glyph metrics are pixels of the page: a value beyond this is damage, and
// would overflow text widths.
constexpr int kMaxMetric = 16384;
// Clamps to [-kMaxMetric, kMaxMetric]: 20000 becomes 16384, -50000 becomes -16384.
int Metric(int value) { return value > kMaxMetric ? kMaxMetric : value < -kMaxMetric ? -kMaxMetric : value; }

// The texel color and alpha are multiplied by the vertex diffuse, and stages 1 and 2 are off. The
// alpha test drops texels whose alpha is 0 before blending. Depth and fog are off, so text is
// drawn over whatever is already there.
void SetTextStates(CDeviceStateManager *cache) {
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  cache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  for (DWORD stage = 1; stage <= 2; ++stage) {
    cache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    cache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  cache->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  cache->SetRenderState(D3DRS_ALPHAREF, 0);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
}

}  // namespace

// One entry per byte value; Release restores the same size.
Font::Font() : m_Glyphs(256) {}

Font::~Font() { Release(); }

// m_pDevice is stored first because the loaders create the texture on it. InitBuffers runs last
// because the index pattern needs the index buffer to exist.
HRESULT Font::Create(IDirect3DDevice9 *device, int descriptorId, int pageId) {
  m_pDevice = device;
  HRESULT hr = CreateBuffers();
  if (FAILED(hr)) return hr;
  hr = LoadFromResources(descriptorId, pageId);
  if (FAILED(hr)) return hr;
  InitBuffers();
  return S_OK;
}

HRESULT Font::CreateFromFiles(IDirect3DDevice9 *device, const std::string &baseName) {
  m_pDevice = device;
  HRESULT hr = CreateBuffers();
  if (FAILED(hr)) return hr;
  hr = LoadFromFiles(baseName);
  if (FAILED(hr)) return hr;
  InitBuffers();
  return S_OK;
}

// Sizes are m_iVertexCapacity vertices and m_iIndexCapacity 16-bit indices of 2 bytes each. Either
// allocation returning null makes the whole step fail.
HRESULT Font::CreateBuffers() {
  m_pVertexBuffer = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
      m_iVertexCapacity * sizeof(TTextVertex), CachedText::kFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
      D3DPOOL_DEFAULT, true, "Font");
  m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateManagedBuffer(
      m_iIndexCapacity * 2, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "Font");
  return m_pVertexBuffer && m_pIndexBuffer ? S_OK : E_FAIL;
}

HRESULT Font::LoadFromResources(int descriptorId, int pageId) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  IDirect3DTexture9 *texture = nullptr;
  HRESULT hr = D3DXCreateTextureFromResourceExA(m_pDevice, nullptr, MAKEINTRESOURCEA(pageId), D3DX_DEFAULT,
                                                D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture);
  // On failure the previous texture and glyphs stay as they were.
  if (FAILED(hr)) return hr;
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = texture;
  cache->AddLoadedTextureMemory(GetTextureMemorySize(texture));

  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(descriptorId), RT_RCDATA);
  HGLOBAL handle = resource ? LoadResource(nullptr, resource) : nullptr;
  const char *data = handle ? static_cast<const char *>(LockResource(handle)) : nullptr;
  if (!data) return E_FAIL;
  // The text is copied with the resource's exact size, since resource data carries no terminating
  // zero. The copy is made before FreeResource below.
  std::istringstream text(std::string(data, SizeofResource(nullptr, resource)));
  ParseDescriptor(text);
  FreeResource(handle);
  return S_OK;
}

HRESULT Font::LoadFromFiles(const std::string &baseName) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  IDirect3DTexture9 *texture = nullptr;
  // The page is "<baseName>.tga" and the descriptor "<baseName>.fnt".
  HRESULT hr = D3DXCreateTextureFromFileExA(m_pDevice, (baseName + ".tga").c_str(), D3DX_DEFAULT,
                                            D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                            D3DX_DEFAULT, 0, nullptr, nullptr, &texture);
  if (FAILED(hr)) return hr;
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = texture;
  cache->AddLoadedTextureMemory(GetTextureMemorySize(texture));

  std::ifstream file(baseName + ".fnt", std::ios::binary);
  if (!file) return E_FAIL;
  ParseDescriptor(file);
  return S_OK;
}

// Reads line by line. A line counts only if its first four characters match and sscanf fills every
// field; any other line changes nothing. char lines divide by the page size known when they are
// read, so the common line must come before them.
void Font::ParseDescriptor(std::istream &text) {
  std::string line;
  while (std::getline(text, line)) {
    // Over-long lines are skipped whole.
    if (line.size() > kMaxDescriptorLine) continue;
    if (line.compare(0, 4, "comm") == 0) {
      unsigned lineHeight, base, scaleW, scaleH;
      int pages;
      if (std::sscanf(line.c_str(), "common lineHeight=%u base=%u scaleW=%u scaleH=%u pages=%i", &lineHeight,
                      &base, &scaleW, &scaleH, &pages) == 5) {
        m_uPageWidth = scaleW;
        m_uPageHeight = scaleH;
        m_uDescriptorLineHeight = lineHeight;
        // m_fLineHeight follows the base, but m_fScale keeps its old value until SetHeight is
        // called. For example, base=32 gives m_uBase 26 and a line height of 26.
        m_uBase = base - 6;
        m_fLineHeight = static_cast<float>(m_uBase);
      }
    } else if (line.compare(0, 4, "char") == 0) {
      int id, x, y, width, height, xoffset, yoffset, xadvance, page;
      if (std::sscanf(line.c_str(),
                      "char id=%i x=%i y=%i width=%i height=%i xoffset=%i yoffset=%i xadvance=%i page=%i",
                      &id, &x, &y, &width, &height, &xoffset, &yoffset, &xadvance, &page) == 9 &&
          id >= 0 && id <= 255) {
        x = Metric(x);
        y = Metric(y);
        width = Metric(width);
        height = Metric(height);
        xoffset = Metric(xoffset);
        yoffset = Metric(yoffset);
        xadvance = Metric(xadvance);
        TGlyph &g = m_Glyphs[id];
        const float pw = static_cast<float>(m_uPageWidth), ph = static_cast<float>(m_uPageHeight);
        // Texture coordinates are pixel positions over the page size: x=64 on a 256-wide page
        // gives U 0.25, and width 16 gives DU 0.0625.
        g.m_fU = x / pw;
        g.m_fV = y / ph;
        g.m_fDU = width / pw;
        g.m_fDV = height / ph;
        g.m_fWidth = static_cast<float>(width);
        g.m_fHeight = static_cast<float>(height);
        g.m_fXOffset = static_cast<float>(xoffset);
        g.m_fYOffset = static_cast<float>(yoffset - 7);
        g.m_fXAdvance = static_cast<float>(xadvance);
      }
    }
  }
}

// Every vertex gets the current color. Each quad k then gets six indices forming two triangles
// over its four vertices, which Print writes as top-left, top-right, bottom-left, bottom-right.
// For k=2 the base is 8, giving 8,9,10 and 9,11,10. Since indices are WORDs, 4*k must stay within
// 65535.
void Font::InitBuffers() {
  const D3DCOLOR color = CachedText::PackColor(m_fR, m_fG, m_fB, m_fA);
  if (TTextVertex *v = m_pVertexBuffer ? static_cast<TTextVertex *>(m_pVertexBuffer->Lock(true)) : nullptr)
    for (int i = 0; i < m_iVertexCapacity; ++i) v[i] = TTextVertex{0, 0, 0, 1, color, 0, 0};
  if (WORD *q = m_pIndexBuffer ? static_cast<WORD *>(m_pIndexBuffer->Lock(true)) : nullptr)
    for (int k = 0; k < m_iQuadCapacity; ++k) {
      const WORD base = static_cast<WORD>(4 * k);
      const WORD pattern[6] = {base,           WORD(base + 1), WORD(base + 2),
                               WORD(base + 1), WORD(base + 3), WORD(base + 2)};
      for (int i = 0; i < 6; ++i) q[6 * k + i] = pattern[i];
    }
}

// The texture pointer is nulled, so the destructor's call after an explicit Release does not
// release it a second time.
void Font::Release() {
  if (m_pTexture) {
    m_pTexture->Release();
    m_pTexture = nullptr;
  }
  m_Glyphs.assign(256, TGlyph());
  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
}

// Used when Print and InitBuffers pack the vertex color.
void Font::SetColor(float r, float g, float b, float a) {
  m_fR = r;
  m_fG = g;
  m_fB = b;
  m_fA = a;
}

// Unpacks an ARGB value: 0x80FF0000 gives alpha 128/255, about 0.502, red 1, and green and blue 0.
// An alpha at or near zero turns the background box off in Print.
void Font::SetBackgroundColor(D3DCOLOR color) {
  m_fBackA = ((color >> 24) & 255) / 255.0f;
  m_fBackR = ((color >> 16) & 255) / 255.0f;
  m_fBackG = ((color >> 8) & 255) / 255.0f;
  m_fBackB = (color & 255) / 255.0f;
}

// Scale is the height over the descriptor base: with base 26 and height 13, glyphs are drawn at
// 0.5.
void Font::SetHeight(float height) {
  m_fLineHeight = height;
  // A font with no descriptor yet has no base to scale by.
  if (m_uBase != 0) m_fScale = height / static_cast<float>(m_uBase);
}

int Font::GetTextWidth(const std::string &text) const {
  // Advances are whole pixels; a long text at a large height can pass the
  // int range, and is clamped.
  float width = 0.0f;
  // Sums the advances of all bytes, including those past the quad capacity that Print would cut.
  // For example, advances 10 and 12 at scale 0.5 give 11.
  for (unsigned char c : text) width += m_Glyphs[c].m_fXAdvance;
  const float scaled = width * m_fScale;
  // NaN fails the self-compare and gives 0; the two limits keep the cast within int.
  if (!(scaled == scaled)) return 0;
  if (scaled >= 2147483520.0f) return INT_MAX;
  if (scaled <= -2147483520.0f) return INT_MIN;
  return static_cast<int>(scaled);
}

// alignX 0 puts the left edge at x, 0.5 centres the text and 1 puts the right edge at x. For
// example, x=100, width 40 and alignX 0.5 give 80. alignY shifts the text up by that fraction of
// the line height.
void Font::PrintAligned(unsigned x, unsigned y, float alignX, float alignY, const std::string &text) {
  const int px = static_cast<int>(x - GetTextWidth(text) * alignX);
  const int py = static_cast<int>(y - alignY * m_fLineHeight);
  Print(static_cast<unsigned>(px), static_cast<unsigned>(py), text);
}

void Font::Print(unsigned x, unsigned y, const std::string &text) {
  // The box is drawn before the checks below, so it appears even for empty text. It extends 2 px
  // left and right, 1 px above, and the line height plus 1 px below.
  if (m_fBackA > 0.000001f)
    DrawRect(m_pDevice, static_cast<int>(x) - 2, static_cast<int>(y) - 1,
             static_cast<int>(x) + GetTextWidth(text) + 2, static_cast<int>(y + m_fLineHeight + 1), m_fBackR,
             m_fBackG, m_fBackB, m_fBackA);
  if (!m_pDevice || !m_pVertexBuffer || !m_pIndexBuffer || text.empty()) return;
  // The buffers hold kQuadCapacity quads: the rest of a longer string is cut.
  const int count = static_cast<int>(text.size() < size_t(m_iQuadCapacity) ? text.size() : m_iQuadCapacity);
  TTextVertex *v = static_cast<TTextVertex *>(m_pVertexBuffer->Lock(true));
  if (!v) return;
  const D3DCOLOR color = CachedText::PackColor(m_fR, m_fG, m_fB, m_fA);
  const float s = m_fScale;
  float pen = static_cast<float>(x);
  const float top = static_cast<float>(y);
  // Each quad spans the glyph box offset from the pen and scaled, and the pen then moves by the
  // scaled advance. For example, pen 100, xoffset 2, width 10 and scale 0.5 give x0 101 and x1
  // 106.
  for (int i = 0; i < count; ++i) {
    const TGlyph &g = m_Glyphs[static_cast<unsigned char>(text[i])];
    const float x0 = pen + g.m_fXOffset * s, x1 = pen + (g.m_fWidth + g.m_fXOffset) * s;
    const float y0 = top + g.m_fYOffset * s, y1 = top + (g.m_fHeight + g.m_fYOffset) * s;
    TTextVertex *q = v + 4 * i;
    q[0] = TTextVertex{x0, y0, 0, 1, color, g.m_fU, g.m_fV};
    q[1] = TTextVertex{x1, y0, 0, 1, color, g.m_fU + g.m_fDU, g.m_fV};
    q[2] = TTextVertex{x0, y1, 0, 1, color, g.m_fU, g.m_fV + g.m_fDV};
    q[3] = TTextVertex{x1, y1, 0, 1, color, g.m_fU + g.m_fDU, g.m_fV + g.m_fDV};
    pen += g.m_fXAdvance * s;
  }
  IDirect3DVertexBuffer9 *vertexBuffer = m_pVertexBuffer->GetBuffer();
  IDirect3DIndexBuffer9 *indexBuffer = m_pIndexBuffer->GetBuffer();
  if (!vertexBuffer || !indexBuffer) return;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  // States changed through the cache are restored by PopStates after the draw.
  cache->PushStates();
  m_pDevice->SetStreamSource(0, vertexBuffer, m_pVertexBuffer->GetOffset(), sizeof(TTextVertex));
  m_pDevice->SetIndices(indexBuffer);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetFVF(CachedText::kFVF);
  m_pDevice->SetTexture(0, m_pTexture);
  m_pDevice->SetTexture(1, nullptr);
  m_pDevice->SetTexture(2, nullptr);
  SetTextStates(cache);
  // Draws 4 vertices and 2 triangles per byte, starting at this buffer's block in the shared index
  // buffer.
  m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * count, m_pIndexBuffer->GetStartIndex(),
                                  2 * count);
  cache->PopStates();
}

// Static so it can be called without a Font; it falls back to the cache's device when none is
// given.
void Font::DrawRect(IDirect3DDevice9 *device, int left, int top, int right, int bottom, float r, float g,
                    float b, float a) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  if (!device) device = cache->GetDevice();
  if (!device) return;
  // Kept for the rest of the process; made again only when the buffer
  // managers they were placed in are gone.
  static CManagedVertexBufferPtr s_pVertices;
  static CManagedIndexBufferPtr s_pIndices;
  // Made again when the pointer is null or its block is gone; the index pattern is written only
  // when the index buffer is made.
  if (!s_pVertices || !s_pVertices->HasBlock())
    s_pVertices = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
        4 * sizeof(TRectVertex), D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
        D3DPOOL_DEFAULT, false, "Font::DrawRect");
  if (!s_pIndices || !s_pIndices->HasBlock()) {
    s_pIndices = CIndexBufferManager::GetInstance()->CreateManagedBuffer(
        12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Font::DrawRect");
    if (WORD *q = s_pIndices ? static_cast<WORD *>(s_pIndices->Lock(true)) : nullptr) {
      // Two triangles, 0,1,2 and 2,1,3, over top-left, top-right, bottom-left and bottom-right; 12
      // bytes hold these six 16-bit indices.
      const WORD pattern[6] = {0, 1, 2, 2, 1, 3};
      for (int i = 0; i < 6; ++i) q[i] = pattern[i];
    }
  }
  if (!s_pVertices || !s_pIndices) return;
  TRectVertex *v = static_cast<TRectVertex *>(s_pVertices->Lock(true));
  if (!v) return;
  const D3DCOLOR color = CachedText::PackColor(r, g, b, a);
  const float l = static_cast<float>(left), t = static_cast<float>(top);
  const float rr = static_cast<float>(right), bb = static_cast<float>(bottom);
  v[0] = TRectVertex{l, t, 0, 1, color};
  v[1] = TRectVertex{rr, t, 0, 1, color};
  v[2] = TRectVertex{l, bb, 0, 1, color};
  v[3] = TRectVertex{rr, bb, 0, 1, color};
  IDirect3DVertexBuffer9 *vertexBuffer = s_pVertices->GetBuffer();
  IDirect3DIndexBuffer9 *indexBuffer = s_pIndices->GetBuffer();
  if (!vertexBuffer || !indexBuffer) return;

  cache->PushStates();
  device->SetStreamSource(0, vertexBuffer, s_pVertices->GetOffset(), sizeof(TRectVertex));
  device->SetIndices(indexBuffer);
  device->SetVertexShader(nullptr);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  for (DWORD stage = 0; stage < 3; ++stage) device->SetTexture(stage, nullptr);
  // COLORVERTEX is set after the overlay states so the vertex diffuse supplies the colour.
  DXUtil::SetOverlayStates(D3DTA_DIFFUSE);
  cache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, s_pIndices->GetStartIndex(), 2);
  cache->PopStates();
}
