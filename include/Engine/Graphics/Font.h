#pragma once
// The immediate-mode text font over a page texture and a line-oriented text
// descriptor ("common" and "char" lines), drawn string by string without
// kerning; and the filled screen rectangles used behind screen texts.
#include <d3d9.h>

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "Engine/D3DApplication/BufferManager.h"

class Font {
 public:
  struct TGlyph {
    float m_fU = 0, m_fV = 0, m_fDU = 0, m_fDV = 0;
    float m_fWidth = 0, m_fHeight = 0;
    float m_fXOffset = 0, m_fYOffset = 0, m_fXAdvance = 0;
  };

  static const int kQuadCapacity = 200;

  Font();
  ~Font();
  Font(const Font &) = delete;
  Font &operator=(const Font &) = delete;

  HRESULT Create(IDirect3DDevice9 *device, int descriptorId, int pageId);
  HRESULT CreateFromFiles(IDirect3DDevice9 *device, const std::string &baseName);
  HRESULT CreateBuffers();
  HRESULT LoadFromResources(int descriptorId, int pageId);
  HRESULT LoadFromFiles(const std::string &baseName);
  void ParseDescriptor(std::istream &text);
  void InitBuffers();
  void Release();

  void SetColor(float r, float g, float b, float a);
  void SetBackgroundColor(D3DCOLOR color);
  void SetHeight(float height);
  float GetLineHeight() const { return m_fLineHeight; }
  int GetTextWidth(const std::string &text) const;
  void Print(unsigned x, unsigned y, const std::string &text);
  void PrintAligned(unsigned x, unsigned y, float alignX, float alignY, const std::string &text);

  const TGlyph &GetGlyph(unsigned char c) const { return m_Glyphs[c]; }
  uint32_t GetBase() const { return m_uBase; }
  float GetScale() const { return m_fScale; }
  IDirect3DTexture9 *GetTexture() const { return m_pTexture; }

  // A filled, alpha-blended screen rectangle, drawn at once; the device of
  // the render-state cache when none is given.
  static void DrawRect(IDirect3DDevice9 *device, int left, int top, int right, int bottom, float r, float g,
                       float b, float a);

 private:
  float m_fR = 1, m_fG = 1, m_fB = 1, m_fA = 1;
  float m_fBackR = 0, m_fBackG = 0, m_fBackB = 0, m_fBackA = 0;
  float m_fScale = 1;
  uint32_t m_uPageWidth = 0, m_uPageHeight = 0;
  uint32_t m_uBase = 0;
  uint32_t m_uDescriptorLineHeight = 0;
  IDirect3DDevice9 *m_pDevice = nullptr;
  IDirect3DTexture9 *m_pTexture = nullptr;
  int32_t m_iVertexCapacity = 800, m_iIndexCapacity = 1200, m_iQuadCapacity = kQuadCapacity;
  CManagedVertexBufferPtr m_pVertexBuffer;
  CManagedIndexBufferPtr m_pIndexBuffer;
  std::vector<TGlyph> m_Glyphs;
  float m_fLineHeight = 0;
};
