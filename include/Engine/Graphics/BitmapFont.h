#pragma once
// A bitmap font in the "fnt0" format: glyph metrics, kerning pairs and the
// glyph page, an embedded TGA image. The font holds no drawing code;
// CachedText lays text out with its glyph table and draws with its page.
#include <d3d9.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class BitmapFont {
 public:
  struct Glyph {
    // Kerning after this character, by the following character.
    std::map<signed char, int32_t> m_Kerning;
    bool m_bDefined = false;
    // Cell corners in page units: top-left, top-right, bottom-right,
    // bottom-left (a later record for the same code appends four more).
    std::vector<std::pair<float, float>> m_TexCoords;
    float m_fWidth = 0.0f;
    float m_fHeight = 0.0f;
    float m_fDU = 0.0f;
    float m_fDV = 0.0f;
    float m_fXOffset = 0.0f;
    float m_fYOffset = 0.0f;
    float m_fXAdvance = 0.0f;
  };

  struct KerningPair {
    uint16_t m_uFirst;
    uint16_t m_uSecond;
    int32_t m_iAmount;
  };

  BitmapFont() = default;
  ~BitmapFont();
  BitmapFont(const BitmapFont &) = delete;
  BitmapFont &operator=(const BitmapFont &) = delete;

  bool LoadFromMemory(const void *data, size_t size);
  // A file relative to the working directory.
  bool LoadFromFile(const char *name);
  // A raw-data resource of the program; true once the resource was found,
  // whatever its parse gave.
  bool LoadFromResource(const char *name);
  void Release();

  // Null while the font has no glyph table (nothing loaded).
  const Glyph *GetGlyph(unsigned char character) const {
    return character < m_Glyphs.size() ? &m_Glyphs[character] : nullptr;
  }
  bool HasGlyphs() const { return !m_Glyphs.empty(); }
  IDirect3DTexture9 *GetTexture() const { return m_pTexture; }
  uint32_t GetLineHeight() const { return m_uLineHeight; }
  const std::vector<KerningPair> &GetKerningPairs() const { return m_KerningPairs; }

 private:
  IDirect3DTexture9 *m_pTexture = nullptr;
  std::vector<Glyph> m_Glyphs;
  std::vector<KerningPair> m_KerningPairs;
  uint32_t m_uLineHeight = 0;
};
