/*
 * Parses a packed font blob into a 256-slot glyph table indexed by byte, per-glyph kerning maps
 * and a Direct3D texture for the glyph page. The blob is a 32-byte little-endian header, then
 * fixed 32-byte glyph records, then 8-byte kerning pairs, then an embedded image. LoadFromFile and
 * LoadFromResource only fetch the bytes and log failures; LoadFromMemory does all the checking and
 * parsing. Glyph metrics stay in page pixels, and texture coordinates divide them by the page size
 * from the header. Release, also run by the destructor, drops the texture and clears both tables.
 */
#include "Engine/Graphics/BitmapFont.h"

#include <d3dx9tex.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"

namespace {

// Header: magic at 0, version digit at 4, then 32-bit fields at 8 line height, 12 page width, 16
// page height, 20 image size, 24 glyph count, 28 pair count.
constexpr size_t kHeaderSize = 32;
// Glyph record: code at 0, then 32-bit x offset at 4, y offset at 8, page x at 12, page y at 16,
// width at 20, height at 24, advance at 28.
constexpr size_t kGlyphRecordSize = 32;
// Kerning pair: 16-bit first and second code units, then a 32-bit amount.
constexpr size_t kPairSize = 8;

// Little-endian whatever the host byte order; every caller has bounds-checked the four bytes at p
// first.
uint32_t ReadU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t ReadI32(const uint8_t *p) { return static_cast<int32_t>(ReadU32(p)); }

// Glyph positions, sizes, offsets, advances and kerning are pixels of a font
// page: a value beyond this is damage, and would overflow text widths.
constexpr int32_t kMaxMetric = 16384;
// Example: a stored 0x7FFFFFFF reads as 16384 and -20000 reads as -16384.
int32_t ReadMetric(const uint8_t *p) {
  const int32_t value = ReadI32(p);
  return value > kMaxMetric ? kMaxMetric : value < -kMaxMetric ? -kMaxMetric : value;
}
uint16_t ReadU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One UTF-16 code unit as one byte of the ANSI code page; false when the code
// page has no single byte for it.
bool CodeUnitToByte(uint16_t unit, uint8_t *out) {
  WCHAR wide = static_cast<WCHAR>(unit);
  char narrow[4] = {};
  int n = WideCharToMultiByte(CP_ACP, 0, &wide, 1, narrow, 1, nullptr, nullptr);
  if (n != 1) return false;
  *out = static_cast<uint8_t>(narrow[0]);
  return true;
}

}  // namespace

BitmapFont::~BitmapFont() { Release(); }

void BitmapFont::Release() {
  if (m_pTexture) {
    m_pTexture->Release();
    m_pTexture = nullptr;
  }
  m_Glyphs.clear();
  m_KerningPairs.clear();
}

bool BitmapFont::LoadFromMemory(const void *data, size_t size) {
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  // Rejects null, anything shorter than the header, and data without the four magic bytes.
  if (!bytes || size < kHeaderSize || std::memcmp(bytes, "fnt0", 4) != 0) return false;

  // A non-digit version byte counts as 0, which takes the byte-coded record path below.
  const int version = (bytes[4] >= '0' && bytes[4] <= '9') ? bytes[4] - '0' : 0;
  const uint32_t lineHeight = ReadU32(bytes + 8);
  const int32_t pageWidth = ReadI32(bytes + 12);
  const int32_t pageHeight = ReadI32(bytes + 16);
  const uint64_t tgaSize = ReadU32(bytes + 20);
  const uint64_t glyphCount = ReadU32(bytes + 24);
  const uint64_t pairCount = ReadU32(bytes + 28);
  // Every part must lie inside the data.
  const uint64_t glyphEnd = kHeaderSize + glyphCount * kGlyphRecordSize;
  const uint64_t pairEnd = glyphEnd + pairCount * kPairSize;
  // Sizes are summed in 64 bits so huge counts cannot wrap: 95 glyphs give glyphEnd 32 + 95 * 32 =
  // 3072, 10 pairs give pairEnd 3152, and the image must then end within size.
  if (pairEnd + tgaSize > size) return false;
  // Stored before the texture is made, so a later failure returns false with line height, glyphs
  // and kerning already filled.
  m_uLineHeight = lineHeight;

  // A private copy, because version 1 rewrites the first two bytes of each record in place.
  std::vector<uint8_t> records(bytes + kHeaderSize, bytes + glyphEnd);
  // Version 1 records start with a UTF-16 code unit; it is replaced by its code-page byte in byte
  // 0, and byte 1 is reused as a skip flag (1 means no glyph).
  if (version == 1) {
    for (size_t i = 0; i < glyphCount; ++i) {
      uint8_t *record = &records[i * kGlyphRecordSize];
      uint8_t code = 0;
      // A code unit with no single byte in the code page defines no glyph.
      if (!CodeUnitToByte(ReadU16(record), &code)) {
        record[1] = 1;
        continue;
      }
      record[0] = code;
      record[1] = 0;
    }
  }

  // Indexed directly by the record's code byte, so every byte value 0-255 has a slot.
  m_Glyphs.resize(256);
  const float width = static_cast<float>(pageWidth), height = static_cast<float>(pageHeight);
  for (size_t i = 0; i < glyphCount; ++i) {
    const uint8_t *record = &records[i * kGlyphRecordSize];
    if (version == 1 && record[1]) continue;
    Glyph &glyph = m_Glyphs[record[0]];
    const float x = static_cast<float>(ReadMetric(record + 12)),
                y = static_cast<float>(ReadMetric(record + 16));
    const float cellWidth = static_cast<float>(ReadMetric(record + 20));
    const float cellHeight = static_cast<float>(ReadMetric(record + 24));
    glyph.m_fWidth = cellWidth;
    glyph.m_fHeight = cellHeight;
    // Example: a 16-pixel-wide cell at page x 64 on a 256-wide page gives u 0.25 and DU 0.0625.
    glyph.m_fDU = cellWidth / width;
    glyph.m_fDV = cellHeight / height;
    const float u = x / width, v = y / height;
    // Corners go top-left, top-right, bottom-right, bottom-left, the order CachedText writes quad
    // corners in.
    glyph.m_TexCoords.push_back({u, v});
    glyph.m_TexCoords.push_back({u + glyph.m_fDU, v});
    glyph.m_TexCoords.push_back({u + glyph.m_fDU, v + glyph.m_fDV});
    glyph.m_TexCoords.push_back({u, v + glyph.m_fDV});
    glyph.m_fXOffset = static_cast<float>(ReadMetric(record + 4));
    glyph.m_fYOffset = static_cast<float>(ReadMetric(record + 8));
    glyph.m_fXAdvance = static_cast<float>(ReadMetric(record + 28));
    glyph.m_bDefined = true;
  }

  for (size_t i = 0; i < pairCount; ++i) {
    const uint8_t *p = bytes + glyphEnd + i * kPairSize;
    // Every pair is kept in the list with its raw code units; only pairs whose units both map to a
    // byte also enter the first glyph's kerning map, keyed by the second byte as signed char, the
    // same key CachedText looks up.
    KerningPair pair{ReadU16(p), ReadU16(p + 2), ReadMetric(p + 4)};
    m_KerningPairs.push_back(pair);
    uint8_t first, second;
    if (!CodeUnitToByte(pair.m_uFirst, &first) || !CodeUnitToByte(pair.m_uSecond, &second)) continue;
    m_Glyphs[first].m_Kerning[static_cast<signed char>(second)] = pair.m_iAmount;
  }

  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = cache->GetDevice();
  if (!device) return false;
  IDirect3DTexture9 *texture = nullptr;
  // The image is the tail of the data from pairEnd; it gets one mip level in the managed pool,
  // which Direct3D restores by itself after a device reset.
  HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(device, bytes + pairEnd, static_cast<UINT>(tgaSize),
                                                   D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                                                   D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER,
                                                   D3DX_FILTER_BOX, 0, nullptr, nullptr, &texture);
  if (FAILED(hr) || !texture) return false;
  // A second load replaces the page instead of leaking the first one.
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = texture;
  // The new page's size is added to the state manager's tally of loaded texture memory.
  UINT memory = GetTextureMemorySize(texture);
  cache->AddLoadedTextureMemory(memory);
  return true;
}

bool BitmapFont::LoadFromFile(const char *name) {
  // A null name behaves like a file that cannot be opened: false, and no log line.
  FILE *file = name ? std::fopen(name, "rb") : nullptr;
  if (!file) return false;
  std::vector<uint8_t> data;
  // A failed seek or tell, or an empty file, leaves data empty, which LoadFromMemory rejects as
  // shorter than the header.
  if (std::fseek(file, 0, SEEK_END) == 0) {
    long size = std::ftell(file);
    if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
      data.resize(static_cast<size_t>(size));
      // Shrinks to the bytes actually read, so a short read is parsed as a truncated blob and
      // rejected by the size checks.
      data.resize(std::fread(data.data(), 1, data.size(), file));
    }
  }
  std::fclose(file);
  if (LoadFromMemory(data.data(), data.size())) return true;
  LogPrintf(GlobalLog, "Error: the font file \"%s\" is damaged: it is not used\n", name);
  return false;
}

bool BitmapFont::LoadFromResource(const char *name) {
  // RT_RCDATA looked up in the module that created the process, given by the null module handle.
  HRSRC resource = FindResourceA(nullptr, name, RT_RCDATA);
  HGLOBAL handle = resource ? LoadResource(nullptr, resource) : nullptr;
  const void *data = handle ? LockResource(handle) : nullptr;
  if (!data) {
    if (handle) FreeResource(handle);
    LogPrintf(GlobalLog, "Error: the font \"%s\" is missing: its text is not drawn\n", name ? name : "");
    return false;
  }
  // LoadFromMemory keeps copies of everything it needs, so the resource can be freed straight
  // after.
  const bool loaded = LoadFromMemory(data, SizeofResource(nullptr, resource));
  FreeResource(handle);
  if (!loaded) LogPrintf(GlobalLog, "Error: the font \"%s\" is damaged: its text is not drawn\n", name ? name : "");
  return loaded;
}
