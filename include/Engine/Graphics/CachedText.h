#pragma once
// The screen-text batch: strings queued at pixel positions with a colour and
// a scale, laid out with one BitmapFont into pre-transformed quads in one
// shared vertex buffer and drawn with a single indexed draw call. The usual
// cycle, once per frame: Clear, AddText..., Render.
#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/D3DApplication/BufferManager.h"

class BitmapFont;
class CDeviceStateManager;

class CachedText {
 public:
  struct Entry {
    std::string m_sText;
    float m_fX, m_fY;
    float m_fR, m_fG, m_fB, m_fA;
    float m_fScale;
    uint32_t m_uReserved[2];
  };

  // x, y, z, rhw, packed colour, u, v.
  struct TVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
  };
  static const DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  static const int32_t kNoClip = INT32_MIN;

  CachedText();
  ~CachedText();
  CachedText(const CachedText &) = delete;
  CachedText &operator=(const CachedText &) = delete;

  void SetFont(BitmapFont *font) { m_pFont = font; }
  BitmapFont *GetFont() const { return m_pFont; }

  int AddText(const std::string &text, float x, float y, float r, float g, float b, float a, float scale);
  int AddAlignedText(const std::string &text, float x, float y, float alignX, float alignY, float r, float g,
                     float b, float a, float scale);
  float GetTextWidth(const std::string &text, float scale) const;

  void Clear();
  void Render();
  void Prepare();
  void Reserve(int characters);
  void CreateBuffers(int characters);
  void FillIndices();
  void FillBuffers();

  void SetClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void SetOuterClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  bool IsQuadVisible(const D3DXVECTOR2 corners[4]) const;
  void SetPointFiltering() { m_bLinearFiltering = false; }

  int GetCharacterCapacity() const { return m_iCharacterCapacity; }
  int GetQuadCount() const { return m_iQuadCount; }
  int GetQueuedCharacterCount() const { return m_iQueuedCharacters; }
  bool IsPrepared() const { return m_bPrepared; }
  const std::vector<Entry> &GetEntries() const { return m_Entries; }
  // The laid-out quads (4 vertices each) of the last layout.
  const TVertex *GetVertices() const;

  // A float colour channel as a byte: 255 from 1 up, 0 from 0 down.
  static BYTE PackChannel(float c);
  static D3DCOLOR PackColor(float r, float g, float b, float a);

 private:
  // The layout is usable: a font with a glyph table.
  bool HasUsableFont() const;

  std::vector<Entry> m_Entries;
  CManagedVertexBufferPtr m_pVertexBuffer;
  CManagedIndexBufferPtr m_pIndexBuffer;
  IDirect3DDevice9 *m_pDevice = nullptr;
  CDeviceStateManager *m_pStateManager = nullptr;
  int32_t m_iVertexCapacity = 0;
  int32_t m_iIndexCapacity = 0;
  int32_t m_iCharacterCapacity = 0;
  BitmapFont *m_pFont = nullptr;
  int32_t m_iQueuedCharacters = 0;
  bool m_bPrepared = false;
  int32_t m_iQuadCount = 0;
  int32_t m_iClipLeft = kNoClip, m_iClipRight = kNoClip, m_iClipTop = kNoClip, m_iClipBottom = kNoClip;
  int32_t m_iOuterLeft = kNoClip, m_iOuterTop = kNoClip, m_iOuterRight = kNoClip, m_iOuterBottom = kNoClip;
  bool m_bLinearFiltering = true;
};
