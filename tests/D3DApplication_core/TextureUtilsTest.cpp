// Texel reads and writes in every handled layout, level copies across
// formats, fills and alpha from colour.
#include "Engine/D3DApplication/TextureUtils.h"

#include <cmath>
#include <cstring>

#include "CoreTestDevice.h"

namespace {

// Splits value into count bytes, lowest first, the order a texel is stored in memory. The literal
// 0x302010 with count 3 becomes the bytes 10 20 30.
std::vector<uint8_t> Bytes(uint32_t value, unsigned count) {
  std::vector<uint8_t> out(count);
  for (unsigned i = 0; i < count; ++i) out[i] = (uint8_t)(value >> (8 * i));
  return out;
}

// Reassembles count bytes starting at offset, lowest first, which undoes Bytes. With count below 4
// the upper bits stay zero, so the result compares directly with the 2- and 3-byte literals of the
// cases.
uint32_t Value(const std::vector<uint8_t> &bytes, unsigned offset, unsigned count) {
  uint32_t v = 0;
  for (unsigned i = 0; i < count; ++i) v |= (uint32_t)bytes[offset + i] << (8 * i);
  return v;
}

}  // namespace

// ReadTexel takes a row pointer, a format and a texel index. It produces four channels, each
// scaled to 0..1 by the maximum of its bit field.
TEST(TexelTest, ReadsEveryHandledLayout) {
  struct TCase {
    D3DFORMAT format;
    unsigned bytes;
    uint32_t texel;
    float r, g, b, a;
  };
  // Expected values follow from the fields. In R5G6B5, 0xF81F has red 31 of 31, green 0 of 63 and
  // blue 31 of 31, hence 1, 0, 1. X bits are still reported as alpha, as 0x11 in the X8R8G8B8 case
  // shows. In V8U8, red comes from the low byte 0x80 and green from the high byte 0x7F. In L6V5U5,
  // red comes from the low 5 bits and blue from the top 6.
  const TCase cases[] = {
      {D3DFMT_A8R8G8B8, 4, 0x80FF4000, 1.0f, 64 / 255.0f, 0.0f, 128 / 255.0f},
      {D3DFMT_X8R8G8B8, 4, 0x11223344, 0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f, 0x11 / 255.0f},
      {D3DFMT_R8G8B8, 3, 0x302010, 0x30 / 255.0f, 0x20 / 255.0f, 0x10 / 255.0f, 0.0f},
      {D3DFMT_R5G6B5, 2, 0xF81F, 1.0f, 0.0f, 1.0f, 0.0f},
      {D3DFMT_X1R5G5B5, 2, 0x83E0, 0.0f, 1.0f, 0.0f, 1.0f},
      {D3DFMT_A1R5G5B5, 2, 0x7C00, 1.0f, 0.0f, 0.0f, 0.0f},
      {D3DFMT_A4R4G4B4, 2, 0xF0A5, 0.0f, 10 / 15.0f, 5 / 15.0f, 1.0f},
      {D3DFMT_X4R4G4B4, 2, 0x3F00, 1.0f, 0.0f, 0.0f, 3 / 15.0f},
      {D3DFMT_A8R3G3B2, 2, 0x80E3, 1.0f, 0.0f, 1.0f, 128 / 255.0f},
      {D3DFMT_V8U8, 2, 0x7F80, 128 / 255.0f, 127 / 255.0f, 0.0f, 0.0f},
      {D3DFMT_L6V5U5, 2, (63u << 10) | 31u, 1.0f, 0.0f, 1.0f, 0.0f},
  };
  for (const TCase &c : cases) {
    // Adds the format's numeric value to any failure message, so the failing case can be found.
    SCOPED_TRACE(c.format);
    // The texel is the third of a row; a wrong texel width reads other bytes.
    std::vector<uint8_t> row(2 * c.bytes, 0xEE);
    std::vector<uint8_t> texel = Bytes(c.texel, c.bytes);
    row.insert(row.end(), texel.begin(), texel.end());
    // Every channel starts at -1, so a channel the reader leaves unwritten fails the check instead
    // of matching by chance.
    D3DXCOLOR out(-1, -1, -1, -1);
    ReadTexel(row.data(), c.format, 2, &out);
    EXPECT_FLOAT_EQ(out.r, c.r);
    EXPECT_FLOAT_EQ(out.g, c.g);
    EXPECT_FLOAT_EQ(out.b, c.b);
    EXPECT_FLOAT_EQ(out.a, c.a);
  }
  // L8 is not a layout ReadTexel handles, so the prior 0.25 values must survive the call.
  D3DXCOLOR untouched(0.25f, 0.25f, 0.25f, 0.25f);
  const uint8_t l8[4] = {255, 255, 255, 255};
  ReadTexel(l8, D3DFMT_L8, 0, &untouched);
  EXPECT_FLOAT_EQ(untouched.r, 0.25f) << "an unhandled format leaves the output alone";
}

// WriteTexel writes texel 1 of a three-texel row. Each case checks the converted bits, that the
// alpha or X field already there is kept, and that both neighbours are untouched.
TEST(TexelTest, WritesColourClampedAndKeepsTheAlphaField) {
  struct TCase {
    const char *what;
    D3DFORMAT format;
    unsigned bytes;
    uint32_t before;
    D3DXCOLOR colour;
    uint32_t after;
  };
  // In the "below 0 and NaN" case, red -0.5 and green NaN must both come out as 0 and blue 1.0 as
  // 31. The texel therefore goes from 0xFFFF to 0x001F.
  const float nan = std::nanf("");
  // Conversion truncates rather than rounds: 0.5 × 255 = 127.5 gives 0x7F, and 0.5 × 15 = 7.5
  // gives 7, hence 0xAF70 with the kept A nibble 0xA. In 3-3-2, red 7 << 5 = 0xE0, green 3.5 → 3
  // << 2 = 0x0C and blue 3 give 0xEF. The colour's alpha never replaces a stored alpha field.
  const TCase cases[] = {
      {"8-8-8 grey, alpha byte kept", D3DFMT_A8R8G8B8, 4, 0xAB000000, {0.5f, 0.5f, 0.5f, 0.0f}, 0xAB7F7F7F},
      {"X byte kept", D3DFMT_X8R8G8B8, 4, 0x55FFFFFF, {0.0f, 1.0f, 0.0f, 1.0f}, 0x5500FF00},
      {"3-byte texel", D3DFMT_R8G8B8, 3, 0x000000, {1.0f, 0.0f, 0.2f, 1.0f}, 0xFF0033},
      {"5-6-5 full green", D3DFMT_R5G6B5, 2, 0x0000, {0.0f, 1.0f, 0.0f, 0.0f}, 63u << 5},
      {"5-6-5 green above 1 is clamped", D3DFMT_R5G6B5, 2, 0x0000, {0.0f, 1.5f, 0.0f, 0.0f}, 63u << 5},
      {"below 0 and NaN give 0", D3DFMT_R5G6B5, 2, 0xFFFF, {-0.5f, nan, 1.0f, 0.0f}, 0x001F},
      {"1-5-5-5 alpha bit kept", D3DFMT_A1R5G5B5, 2, 0x8000, {1.0f, 0.0f, 0.0f, 0.0f}, 0xFC00},
      {"X1 bit kept", D3DFMT_X1R5G5B5, 2, 0x8000, {0.0f, 0.0f, 0.0f, 1.0f}, 0x8000},
      {"4-4-4-4 alpha nibble kept", D3DFMT_A4R4G4B4, 2, 0xA000, {1.0f, 0.5f, 0.0f, 0.0f}, 0xAF70},
      {"X4 nibble kept", D3DFMT_X4R4G4B4, 2, 0x5FFF, {0.0f, 0.0f, 0.0f, 0.0f}, 0x5000},
      {"3-3-2 alpha byte kept", D3DFMT_A8R3G3B2, 2, 0xC100, {1.0f, 0.5f, 1.0f, 0.0f}, 0xC1EF},
      {"V8U8", D3DFMT_V8U8, 2, 0x0000, {1.0f, 0.0f, 1.0f, 1.0f}, 0x00FF},
      {"L6V5U5", D3DFMT_L6V5U5, 2, 0x0000, {0.0f, 1.0f, 1.0f, 1.0f}, (63u << 10) | (31u << 5)},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Every texel starts as 0x99 filler; the before value is then copied into the middle one, at
    // byte offset bytes.
    std::vector<uint8_t> row(3 * c.bytes, 0x99);
    std::vector<uint8_t> before = Bytes(c.before, c.bytes);
    std::copy(before.begin(), before.end(), row.begin() + c.bytes);
    WriteTexel(row.data(), c.format, 1, c.colour);
    // Only the middle texel's bytes are read back.
    EXPECT_EQ(Value(row, c.bytes, c.bytes), c.after);
    // Unchanged neighbours catch a write with the wrong texel width or index.
    for (unsigned i = 0; i < c.bytes; ++i) {
      EXPECT_EQ(row[i], 0x99) << "texel 0 is not touched";
      EXPECT_EQ(row[2 * c.bytes + i], 0x99) << "texel 2 is not touched";
    }
  }
  // L8 is unhandled, so the write must leave the byte at 7.
  uint8_t l8[2] = {7, 7};
  WriteTexel(l8, D3DFMT_L8, 0, D3DXCOLOR(1, 1, 1, 1));
  EXPECT_EQ(l8[0], 7);
}

// Creates managed textures and system-memory surfaces on the real device. Each object made is
// recorded in m_Made and released in TearDown, so tests release only the extra references they
// take themselves.
class TextureUtilsTest : public CoreDeviceTest {
 protected:
  // EXPECT is used because ASSERT cannot be used in a function returning a value. On failure a
  // null pointer is recorded, and TearDown skips it.
  IDirect3DTexture9 *MakeTexture(UINT width, UINT height, UINT levels, D3DFORMAT format) {
    IDirect3DTexture9 *texture = nullptr;
    EXPECT_EQ(m_pReal->CreateTexture(width, height, levels, 0, format, D3DPOOL_MANAGED, &texture, nullptr),
              S_OK);
    m_Made.push_back(texture);
    return texture;
  }
  // System-memory surfaces can be locked for both reading and writing by the tests.
  IDirect3DSurface9 *MakeSurface(UINT width, UINT height, D3DFORMAT format) {
    IDirect3DSurface9 *surface = nullptr;
    EXPECT_EQ(
        m_pReal->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SYSTEMMEM, &surface, nullptr),
        S_OK);
    m_Made.push_back(surface);
    return surface;
  }
  // Every recorded object is released before the base class tears down.
  void TearDown() override {
    for (IUnknown *object : m_Made)
      if (object) object->Release();
    CoreDeviceTest::TearDown();
  }
  // The texels of a level as 32-bit values, rows top first.
  static std::vector<uint32_t> Texels(IDirect3DTexture9 *texture, UINT level) {
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(level, &desc);
    D3DLOCKED_RECT locked;
    std::vector<uint32_t> out;
    // A failed lock returns an empty vector, which compares unequal to any expected contents.
    if (FAILED(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY))) return out;
    // Only the two 32-bit formats are 4 bytes wide; every other format is taken as 2 bytes, which
    // covers the 16-bit formats used here. The bytes land in the low end of a zeroed uint32_t.
    const unsigned bytes = desc.Format == D3DFMT_A8R8G8B8 || desc.Format == D3DFMT_X8R8G8B8 ? 4 : 2;
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x) {
        uint32_t v = 0;
        // Rows advance by Pitch, which can exceed Width times the texel size.
        std::memcpy(&v, static_cast<BYTE *>(locked.pBits) + y * locked.Pitch + x * bytes, bytes);
        out.push_back(v);
      }
    texture->UnlockRect(level);
    return out;
  }
  // values is row-major and needs Width × Height entries for the level.
  static void SetTexels(IDirect3DTexture9 *texture, UINT level, const std::vector<uint32_t> &values) {
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(level, &desc);
    const unsigned bytes = desc.Format == D3DFMT_A8R8G8B8 || desc.Format == D3DFMT_X8R8G8B8 ? 4 : 2;
    D3DLOCKED_RECT locked;
    // ASSERT is allowed here because the function returns void; a failed lock ends the helper
    // before anything is written.
    ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), S_OK);
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x)
        std::memcpy(static_cast<BYTE *>(locked.pBits) + y * locked.Pitch + x * bytes,
                    &values[y * desc.Width + x], bytes);
    texture->UnlockRect(level);
  }

  std::vector<IUnknown *> m_Made;
};

TEST_F(TextureUtilsTest, CopiesTheCommonLevelsAcrossFormats) {
  IDirect3DTexture9 *source = MakeTexture(4, 4, 1, D3DFMT_A8R8G8B8);
  std::vector<uint32_t> texels(16);
  // Texel i has alpha 0x80, red for odd i and green for even i, with i in the blue byte. Texel 1
  // is 0x80FF0001 and texel 15 is 0x80FF000F.
  for (int i = 0; i < 16; ++i) texels[i] = 0x80000000u | (i % 2 ? 0xFF0000u : 0x00FF00u) | (uint32_t)i;
  SetTexels(source, 0, texels);

  IDirect3DTexture9 *same = MakeTexture(4, 4, 1, D3DFMT_R5G6B5);
  // Same size and level count in another format, so the copy is full and returns true. Blue values
  // up to 15/255 are under one 5-bit step and truncate to 0, leaving pure 0x07E0 and 0xF800.
  EXPECT_TRUE(CopyTextureLevels(same, source));
  const std::vector<uint32_t> copied = Texels(same, 0);
  EXPECT_EQ(copied[0], 0x07E0u) << "green";
  EXPECT_EQ(copied[1], 0xF800u) << "red";

  // A size mismatch makes the call return false, yet the common 4×4 top-left area is still
  // converted.
  IDirect3DTexture9 *larger = MakeTexture(8, 8, 1, D3DFMT_X8R8G8B8);
  SetTexels(larger, 0, std::vector<uint32_t>(64, 0x12345678));
  EXPECT_FALSE(CopyTextureLevels(larger, source));
  const std::vector<uint32_t> partly = Texels(larger, 0);
  // The X byte 0x12 comes from the prefill. Texel (3,3) is source texel 15, red with 15 in blue.
  EXPECT_EQ(partly[0], 0x1200FF00u) << "the destination's X byte is kept";
  EXPECT_EQ(partly[3 * 8 + 3], 0x12FF0000u | 15u);
  EXPECT_EQ(partly[4], 0x12345678u) << "outside the common area nothing changes";
  EXPECT_EQ(partly[4 * 8], 0x12345678u);

  // Differing level counts give false, but the shared level 0 is still copied; texel 1 reads
  // 0xFF0001 in its colour bytes.
  IDirect3DTexture9 *twoLevels = MakeTexture(4, 4, 2, D3DFMT_A8R8G8B8);
  EXPECT_FALSE(CopyTextureLevels(twoLevels, source)) << "level counts differ";
  EXPECT_EQ(Texels(twoLevels, 0)[1] & 0xFFFFFF, 0xFF0001u) << "the common level is copied";

  // CopyTextureLevel works on surfaces directly. The two references from GetSurfaceLevel are not
  // in m_Made, so they are released here.
  IDirect3DSurface9 *a = nullptr, *b = nullptr;
  source->GetSurfaceLevel(0, &a);
  same->GetSurfaceLevel(0, &b);
  EXPECT_TRUE(CopyTextureLevel(b, a));
  a->Release();
  b->Release();
}

TEST_F(TextureUtilsTest, CopyRefusesDXTSourcesAndUnhandledDestinations) {
  IDirect3DTexture9 *dxt = MakeTexture(4, 4, 1, D3DFMT_DXT1);
  IDirect3DTexture9 *destination = MakeTexture(4, 4, 1, D3DFMT_A8R8G8B8);
  SetTexels(destination, 0, std::vector<uint32_t>(16, 0xCAFEBABE));
  // LogMark and LogSince confine the check to messages written after this point.
  size_t mark = LogMark();
  EXPECT_FALSE(CopyTextureLevels(destination, dxt));
  EXPECT_EQ(Count(LogSince(mark), "FAILED to read info from DXT texture!\n"), 1u);
  EXPECT_EQ(Texels(destination, 0), std::vector<uint32_t>(16, 0xCAFEBABE));

  // Nothing can be written into an L8 texture: that is no successful copy.
  IDirect3DTexture9 *luminance = MakeTexture(4, 4, 1, D3DFMT_L8);
  // An L8 destination makes the copy return false and log a message containing "not handled".
  mark = LogMark();
  EXPECT_FALSE(CopyTextureLevels(luminance, destination));
  EXPECT_NE(LogSince(mark).find("not handled"), std::string::npos);
}

// The colour array is indexed [column][row]. Alpha is the mean of the three channels: red alone
// gives 1/3 × 255 = 85 = 0x55, and grey 0.5 gives 0x7F in every byte.
TEST_F(TextureUtilsTest, FillsEveryLevelFromAnArrayWithAlphaFromTheMean) {
  IDirect3DTexture9 *texture = MakeTexture(2, 2, 2, D3DFMT_A8R8G8B8);
  TColourArray colours(2, std::vector<D3DXVECTOR3>(2));
  colours[0][0] = D3DXVECTOR3(1, 1, 1);
  colours[1][0] = D3DXVECTOR3(1, 0, 0);
  colours[0][1] = D3DXVECTOR3(0.5f, 0.5f, 0.5f);
  colours[1][1] = D3DXVECTOR3(0, 0, 0);
  FillTextureFromData(texture, colours);
  const std::vector<uint32_t> top = Texels(texture, 0);
  EXPECT_EQ(top[0], 0xFFFFFFFFu);
  EXPECT_EQ(top[1], 0x55FF0000u) << "column 1, row 0; alpha 1/3";
  EXPECT_EQ(top[2], 0x7F7F7F7Fu) << "column 0, row 1";
  EXPECT_EQ(top[3], 0x00000000u);
  // The 1×1 second level takes element [0][0].
  EXPECT_EQ(Texels(texture, 1), std::vector<uint32_t>{0xFFFFFFFFu}) << "level 1 from element [0][0]";

  // With a single alpha bit, only a mean of exactly 1 sets it: (1 + 1 + 0.99) / 3 stays below 1,
  // so the bit is clear.
  IDirect3DTexture9 *oneBit = MakeTexture(2, 1, 1, D3DFMT_A1R5G5B5);
  TColourArray nearlyWhite = {{D3DXVECTOR3(1, 1, 0.99f)}, {D3DXVECTOR3(1, 1, 1)}};
  FillTextureFromData(oneBit, nearlyWhite);
  const std::vector<uint32_t> bits = Texels(oneBit, 0);
  EXPECT_EQ(bits[0] & 0x8000, 0u);
  EXPECT_EQ(bits[1], 0xFFFFu);

  // An array smaller than the texture: logged, and only what it covers is written.
  IDirect3DTexture9 *wide = MakeTexture(4, 2, 1, D3DFMT_A8R8G8B8);
  // The 4×2 texture is prefilled so that columns 2 and 3, which the 2×2 array does not cover, can
  // be seen to keep their old texels.
  SetTexels(wide, 0, std::vector<uint32_t>(8, 0x01020304));
  size_t mark = LogMark();
  FillTextureFromData(wide, colours);
  EXPECT_NE(LogSince(mark).find("colour array smaller"), std::string::npos);
  const std::vector<uint32_t> part = Texels(wide, 0);
  EXPECT_EQ(part[0], 0xFFFFFFFFu);
  EXPECT_EQ(part[2], 0x01020304u);
}

TEST_F(TextureUtilsTest, FillsFromACallablePerLevelAndTexel) {
  // The callback is called once per texel of every level: 4×2 at level 0 and 2×1 at level 1 give
  // ten calls. x is the outer loop and y the inner.
  IDirect3DTexture9 *texture = MakeTexture(4, 2, 2, D3DFMT_X8R8G8B8);
  std::vector<std::string> calls;
  FillTextureFromCallback(texture, [&](D3DXVECTOR3 &c, int level, int x, int y) {
    calls.push_back(std::to_string(level) + ":" + std::to_string(x) + "," + std::to_string(y));
    c = D3DXVECTOR3(x / 3.0f, (float)y, (float)level);
  });
  ASSERT_EQ(calls.size(), 8u + 2u);
  EXPECT_EQ(calls[0], "0:0,0");
  EXPECT_EQ(calls[1], "0:0,1") << "rows inside columns";
  EXPECT_EQ(calls[9], "1:1,0");
  // For x 3, y 1 the colour is (1, 1, 0), giving 0xFFFF00. Its mean of 2/3 gives 170 = 0xAA, which
  // goes into the X byte.
  EXPECT_EQ(Texels(texture, 0)[1 * 4 + 3], 0xAAFFFF00u) << "x 3, y 1: alpha from the mean into the X byte";
  // Level 1, x 1 gives (1/3, 0, 1): red 0x55 and blue 0xFF. The mean (1/3 + 1) / 3 × 255 = 113.3
  // gives alpha 0x71.
  EXPECT_EQ(Texels(texture, 1)[1], 0x715500FFu);

  size_t mark = LogMark();
  // A default-constructed callback fills nothing and logs "no colour source".
  FillTextureFromCallback(texture, TColourCallback());
  EXPECT_NE(LogSince(mark).find("no colour source"), std::string::npos);
}

TEST_F(TextureUtilsTest, SurfaceFillsAndAlphaFromColour) {
  IDirect3DSurface9 *surface = MakeSurface(3, 2, D3DFMT_A4R4G4B4);
  // Fill values are A 0.25 × 15 = 3.75 → 3, R 15, G 7.5 → 7 and B 0, hence 0x3F70. The texel
  // checked is row 1, column 2: Pitch plus 4 bytes.
  EXPECT_EQ(FillSurfaceWithColour(surface, D3DXCOLOR(1.0f, 0.5f, 0.0f, 0.25f)), S_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
  EXPECT_EQ(*reinterpret_cast<WORD *>(static_cast<BYTE *>(locked.pBits) + locked.Pitch + 4), 0x3F70);
  surface->UnlockRect();

  // Alpha is recomputed from the colour as stored, 7/15 green, not from the floats passed to the
  // fill.
  SetSurfaceAlphaFromColour(surface);
  ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
  // (1 + 7/15 + 0) / 3 = 0.489 of 15
  EXPECT_EQ(*reinterpret_cast<WORD *>(locked.pBits), 0x7F70);
  surface->UnlockRect();

  // Three columns of two rows. [0][0] is blue, whose mean 1/3 × 15 = 5 gives 0x500F. [1][0] is
  // red, giving 0x5F00. [2][1] is grey 0.5, giving 7 in every field, 0x7777.
  TColourArray colours = {{D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(0, 1, 0)},
                          {D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(1, 1, 1)},
                          {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0.5f, 0.5f, 0.5f)}};
  EXPECT_EQ(FillSurfaceFromData(surface, colours), S_OK);
  ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
  const WORD *row0 = static_cast<const WORD *>(locked.pBits);
  const WORD *row1 = reinterpret_cast<const WORD *>(static_cast<BYTE *>(locked.pBits) + locked.Pitch);
  EXPECT_EQ(row0[0], 0x500F);
  EXPECT_EQ(row0[1], 0x5F00);
  EXPECT_EQ(row1[1], 0xFFFF);
  EXPECT_EQ(row1[2], 0x7777);
  surface->UnlockRect();

  IDirect3DSurface9 *luminance = MakeSurface(2, 2, D3DFMT_L8);
  // An unhandled format still returns S_OK and writes nothing.
  EXPECT_EQ(FillSurfaceWithColour(luminance, D3DXCOLOR(1, 1, 1, 1)), S_OK) << "unhandled: nothing to do";

  // Every level is processed. Red 0x31 has mean 49/3 = 16.3, giving alpha 0x10; black loses its
  // alpha 0x12 to 0. Magenta on level 1 has mean 2/3, giving 0xAA.
  IDirect3DTexture9 *texture = MakeTexture(2, 2, 2, D3DFMT_A8R8G8B8);
  SetTexels(texture, 0, {0x00FFFFFF, 0x00310000, 0x00000031, 0x12000000});
  SetTexels(texture, 1, {0x00FF00FF});
  SetTextureAlphaFromColour(texture);
  EXPECT_EQ(Texels(texture, 0), (std::vector<uint32_t>{0xFFFFFFFF, 0x10310000, 0x10000031, 0x00000000}));
  EXPECT_EQ(Texels(texture, 1), std::vector<uint32_t>{0xAAFF00FF});
}
