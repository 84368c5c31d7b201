// Image decoders, encoders, pixel conversions and filters of the D3DX layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "TestSupport.h"
#include "image.h"

using namespace d3dx9;

namespace {

typedef std::vector<uint8_t> Bytes;

// Stores v little-endian at byte offset at. The vector is first grown with zeros if it is too
// short, so passing the current size appends four bytes. Put32(b, 4, 124) writes 7C 00 00 00 to
// bytes 4 to 7.
void Put32(Bytes &b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Append16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

struct DdsPixelFormat {
  uint32_t flags, fourCC, bits, r, g, b, a;
};
// FourCC-only format (flag 0x4) with no bit count or masks, so the decoder has to choose the
// format from the FourCC alone.
const DdsPixelFormat kDxt1 = {0x4, 0x31545844, 0, 0, 0, 0, 0};
// 32-bit RGB with alpha (flags 0x40 and 0x1). The masks put alpha in the top byte and blue in the
// bottom byte, which is A8R8G8B8 read as a little-endian word.
const DdsPixelFormat kArgb = {0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u};

// A 128-byte DDS header.
Bytes DdsHeader(uint32_t width, uint32_t height, uint32_t mips, const DdsPixelFormat &pf,
                uint32_t caps2 = 0) {
  // Fields sit at the standard DDS offsets: header size 124 at 4, flags at 8, height before width,
  // mip count at 28, the 32-byte pixel format from 76, and the caps words at 108 and 112.
  Bytes b(128, 0);
  b[0] = 'D', b[1] = 'D', b[2] = 'S', b[3] = ' ';
  Put32(b, 4, 124);
  Put32(b, 8, 0x1007 | (mips > 1 ? 0x20000 : 0));
  Put32(b, 12, height);
  Put32(b, 16, width);
  Put32(b, 28, mips);
  Put32(b, 76, 32);
  Put32(b, 80, pf.flags);
  Put32(b, 84, pf.fourCC);
  Put32(b, 88, pf.bits);
  Put32(b, 92, pf.r);
  Put32(b, 96, pf.g);
  Put32(b, 100, pf.b);
  Put32(b, 104, pf.a);
  Put32(b, 108, 0x1000 | (caps2 ? 0x8 : 0));
  Put32(b, 112, caps2);
  return b;
}

// A DXT1 block of one colour (both end points equal, every index 0).
void AppendSolidDxt1(Bytes &b, uint32_t rgb565) {
  // Equal end points with all-zero indices make all 16 texels decode to that one colour, because
  // index 0 selects the first end point in either DXT1 mode; each block is 8 bytes.
  Append16(b, rgb565);
  Append16(b, rgb565);
  for (int i = 0; i < 4; ++i) b.push_back(0);
}

// 8x8 DXT1 with its full chain: level 0 has red, green, blue and white 4x4
// quadrants; levels 1, 2 and 3 are yellow, cyan and magenta.
Bytes MakeDxt1Dds() {
  // Seven 8-byte blocks follow the 128-byte header, so the file is 184 bytes. Level 0's four
  // blocks come in block-row order, then one block each for the 4x4, 2x2 and 1x1 levels.
  Bytes b = DdsHeader(8, 8, 4, kDxt1);
  for (uint32_t c : {0xF800u, 0x07E0u, 0x001Fu, 0xFFFFu, 0xFFE0u, 0x07FFu, 0xF81Fu}) AppendSolidDxt1(b, c);
  return b;
}

Bytes ReadFixture(const char *name) {
  std::string s = ReadWholeFile(std::string(D3DX_TEST_FIXTURES) + name);
  return Bytes(s.begin(), s.end());
}

// Converts the whole surface of the chosen face and level to ARGB and indexes it row-major, so
// block-compressed levels can be probed too; (7, 7) on an 8x8 level is element 63.
uint32_t TexelAt(const Image &image, uint32_t face, uint32_t level, uint32_t x, uint32_t y) {
  const ImageSurface &s = image.Surface(face, level);
  ArgbPixels argb;
  EXPECT_TRUE(ReadArgb(s.bytes.data(), s.pitch, image.format, s.width, s.height, argb));
  return argb[static_cast<size_t>(y) * s.width + x];
}

// Largest absolute difference over the four 8-bit channels, not a sum: 0xFF102030 against
// 0xFE122030 gives 2.
int ChannelDistance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int k = 0; k < 4; ++k) {
    int d = static_cast<int>((a >> (8 * k)) & 0xFF) - static_cast<int>((b >> (8 * k)) & 0xFF);
    worst = std::max(worst, std::abs(d));
  }
  return worst;
}

// Every decoded surface has the size its level implies and enough bytes.
void ExpectConsistent(const Image &image) {
  ASSERT_EQ(image.surfaces.size(), static_cast<size_t>(image.FaceCount()) * image.levels);
  for (uint32_t f = 0; f < image.FaceCount(); ++f)
    for (uint32_t l = 0; l < image.levels; ++l) {
      const ImageSurface &s = image.Surface(f, l);
      EXPECT_EQ(s.width, std::max(1u, image.width >> l));
      EXPECT_EQ(s.height, std::max(1u, image.height >> l));
      EXPECT_GE(s.bytes.size(), FormatSurfaceBytes(image.format, s.width, s.height));
    }
}

// A tiny TGA; pixels given top row first and written in the file's row order.
Bytes MakeTga(uint32_t type, uint32_t bits, uint32_t width, uint32_t height, bool topDown,
              const Bytes &pixels) {
  // Standard 18-byte TGA header with an empty ID and colour map: image type at byte 2, width and
  // height little-endian at 12 and 14, bits per pixel at 16, and a descriptor at 17 holding 0x20
  // for a top-down origin and 8 alpha bits for 32-bit files.
  Bytes b(18, 0);
  b[2] = static_cast<uint8_t>(type);
  b[12] = static_cast<uint8_t>(width);
  b[13] = static_cast<uint8_t>(width >> 8);
  b[14] = static_cast<uint8_t>(height);
  b[15] = static_cast<uint8_t>(height >> 8);
  b[16] = static_cast<uint8_t>(bits);
  b[17] = static_cast<uint8_t>((topDown ? 0x20 : 0) | (bits == 32 ? 8 : 0));
  // Pixel bytes are appended unchanged, so callers give them in file row order and in BGR or BGRA
  // byte order, with any RLE packet headers included.
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

}  // namespace

TEST(ImageDds, Dxt1WithMipChainStaysCompressedAndDecodesToItsColours) {
  Bytes file = MakeDxt1Dds();
  Image image;
  ASSERT_EQ(DecodeImage(file.data(), file.size(), image), kResultOk);
  EXPECT_EQ(image.fileType, kFileDds);
  EXPECT_EQ(image.format, static_cast<uint32_t>(kFmtDXT1));
  EXPECT_EQ(image.levels, 4u);
  EXPECT_FALSE(image.cube);
  ExpectConsistent(image);
  // Kept as stored: the level-0 bytes are the file's first four blocks.
  EXPECT_TRUE(
      std::equal(image.Surface(0, 0).bytes.begin(), image.Surface(0, 0).bytes.end(), file.begin() + 128));
  // 0xF800 in RGB565 widens to 0xFF0000, so the top-left texel is opaque red; each of the four
  // corner texels falls in a different quadrant block.
  EXPECT_EQ(TexelAt(image, 0, 0, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(TexelAt(image, 0, 0, 7, 0), 0xFF00FF00u);
  EXPECT_EQ(TexelAt(image, 0, 0, 0, 7), 0xFF0000FFu);
  EXPECT_EQ(TexelAt(image, 0, 0, 7, 7), 0xFFFFFFFFu);
  EXPECT_EQ(TexelAt(image, 0, 1, 3, 3), 0xFFFFFF00u);
  EXPECT_EQ(TexelAt(image, 0, 2, 1, 1), 0xFF00FFFFu);
  EXPECT_EQ(TexelAt(image, 0, 3, 0, 0), 0xFFFF00FFu);
}

TEST(ImageDds, CubeMapHasSixFacesInFileOrder) {
  // 0x200 marks a cube map and 0xFC00 sets all six face bits, so six 2x2 faces of 16 bytes each
  // must follow the header.
  Bytes file = DdsHeader(2, 2, 1, kArgb, 0x200 | 0xFC00);
  for (uint32_t face = 0; face < 6; ++face)
    for (int t = 0; t < 4; ++t) {
      size_t at = file.size();
      // Put32 at the current size appends. Face f fills its four texels with blue 40 * f, from 0
      // to 200, so each face is distinct and fits in one byte.
      Put32(file, at, 0xFF000000u | (face * 40));
    }
  Image image;
  ASSERT_EQ(DecodeImage(file.data(), file.size(), image), kResultOk);
  EXPECT_TRUE(image.cube);
  ExpectConsistent(image);
  for (uint32_t face = 0; face < 6; ++face)
    EXPECT_EQ(TexelAt(image, face, 0, 1, 1), 0xFF000000u | (face * 40));
}

TEST(ImageDds, PlainFormatsDecodeToArgb) {
  struct Case {
    const char *name;
    DdsPixelFormat pf;
    Bytes texel;
    uint32_t format, argb;
  };
  // Texels are given as file bytes, little-endian. A4R4G4B4 bytes 21 83 form 0x8321, whose nibbles
  // 8, 3, 2, 1 widen by repetition to 0x88332211. Formats without alpha read back opaque, 24-bit
  // R8G8B8 is held as X8R8G8B8, and A8 leaves colour at zero.
  const Case cases[] = {
      {"A8R8G8B8", kArgb, {0x30, 0x20, 0x10, 0x80}, kFmtA8R8G8B8, 0x80102030u},
      {"X8R8G8B8",
       {0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0},
       {0x30, 0x20, 0x10, 0x00},
       kFmtX8R8G8B8,
       0xFF102030u},
      {"R8G8B8", {0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, {0x30, 0x20, 0x10}, kFmtX8R8G8B8, 0xFF102030u},
      {"R5G6B5", {0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0}, {0x1F, 0xF8}, kFmtR5G6B5, 0xFFFF00FFu},
      {"A1R5G5B5", {0x41, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000}, {0x00, 0x7C}, kFmtA1R5G5B5, 0x00FF0000u},
      {"A4R4G4B4", {0x41, 0, 16, 0xF00, 0xF0, 0xF, 0xF000}, {0x21, 0x83}, kFmtA4R4G4B4, 0x88332211u},
      {"L8", {0x20000, 0, 8, 0xFF, 0, 0, 0}, {0x7F}, kFmtL8, 0xFF7F7F7Fu},
      {"A8", {0x2, 0, 8, 0, 0, 0, 0xFF}, {0x40}, kFmtA8, 0x40000000u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = DdsHeader(1, 1, 1, c.pf);
    file.insert(file.end(), c.texel.begin(), c.texel.end());
    Image image;
    ASSERT_EQ(DecodeImage(file.data(), file.size(), image), kResultOk);
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(TexelAt(image, 0, 0, 0, 0), c.argb);
  }
}

TEST(ImageDds, MalformedHeadersAreRejected) {
  struct Case {
    const char *name;
    Bytes file;
  };
  // Each header breaks one rule: 0x200000 marks a volume, 0x200 | 0x400 is a cube map with a
  // single face bit, then a zero width, 2^30 texels per side, an unknown FourCC, and a header size
  // of 100 instead of 124.
  Bytes volume = DdsHeader(4, 4, 1, kArgb, 0x200000);
  Bytes partialCube = DdsHeader(4, 4, 1, kArgb, 0x200 | 0x400);
  Bytes zeroWidth = DdsHeader(0, 4, 1, kArgb);
  Bytes huge = DdsHeader(0x40000000, 0x40000000, 1, kArgb);
  Bytes unknownFourCC = DdsHeader(4, 4, 1, {0x4, 0x30315844 /* DX10 */, 0, 0, 0, 0, 0});
  Bytes badSize = DdsHeader(4, 4, 1, kArgb);
  Put32(badSize, 4, 100);
  const Case cases[] = {{"volume", volume}, {"partial cube", partialCube},     {"zero width", zeroWidth},
                        {"huge", huge},     {"unknown FourCC", unknownFourCC}, {"header size", badSize}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.file;
    // 384 zero bytes, enough for six 4x4 faces of 32-bit texels, are appended so that only the
    // header can be the reason for refusal.
    file.resize(file.size() + 4 * 4 * 4 * 6, 0);
    Image image;
    EXPECT_EQ(DecodeImage(file.data(), file.size(), image), kResultInvalidData);
  }
}

TEST(ImageDds, MipCountBeyondTheChainIsCut) {
  // A 2x2 chain ends after two levels, 2x2 and 1x1, so the stated 9 is cut to 2; the 20 data bytes
  // are exactly 16 + 4.
  Bytes file = DdsHeader(2, 2, 9, kArgb);
  file.resize(128 + 4 * 5, 0xFF);
  Image image;
  ASSERT_EQ(DecodeImage(file.data(), file.size(), image), kResultOk);
  EXPECT_EQ(image.levels, 2u);
}

TEST(ImageDxt, EncodedBlocksDecodeCloseToTheSource) {
  // A gradient along a colour line, one-bit alpha holes and alpha ramps.
  uint32_t gradient[16], holes[16], ramp[16];
  for (uint32_t i = 0; i < 16; ++i) {
    // Red rises and green falls by 4 per texel over a fixed blue, so all 16 colours lie on one
    // straight line in RGB.
    gradient[i] = 0xFF000000u | ((0x40 + i * 4) << 16) | ((0xC0 - i * 4) << 8) | 0x40;
    // Texels 0, 3, 6, 9, 12 and 15 are fully transparent, which DXT1 can hold only through its
    // one-bit transparent index.
    holes[i] = (i % 3 == 0) ? 0x00000000u : 0xFF20A040u;
    ramp[i] = ((i * 17) << 24) | 0x00806040u;
  }
  struct Case {
    const char *name;
    uint32_t format;
    const uint32_t *texels;
    int colourTolerance;
  };
  const Case cases[] = {{"DXT1 gradient", kFmtDXT1, gradient, 14},
                        {"DXT1 holes", kFmtDXT1, holes, 8},
                        {"DXT3 ramp", kFmtDXT3, ramp, 9},
                        {"DXT5 ramp", kFmtDXT5, ramp, 19},
                        {"DXT5 gradient", kFmtDXT5, gradient, 14}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t block[16];
    uint32_t decoded[16];
    EncodeDxtBlock(c.format, c.texels, block);
    DecodeDxtBlock(c.format, block, decoded);
    for (int i = 0; i < 16; ++i) {
      // A transparent DXT1 texel keeps no colour, so only its zero alpha is checked.
      if ((c.texels[i] >> 24) == 0 && c.format == kFmtDXT1) {
        EXPECT_EQ(decoded[i] >> 24, 0u) << "texel " << i;
        continue;
      }
      EXPECT_LE(ChannelDistance(decoded[i], c.texels[i]), c.colourTolerance) << "texel " << i;
    }
  }
}

TEST(ImageFormat, ConversionsRoundTripWithinFieldPrecision) {
  const uint32_t formats[] = {kFmtA8R8G8B8, kFmtX8R8G8B8, kFmtR8G8B8,   kFmtR5G6B5,       kFmtX1R5G5B5,
                              kFmtA1R5G5B5, kFmtA4R4G4B4, kFmtA8R3G3B2, kFmtL8,           kFmtA8L8,
                              kFmtA8,       kFmtA8B8G8R8, kFmtR16F,     kFmtA16B16G16R16F};
  const ArgbPixels source = {0xFF000000u, 0xFFFFFFFFu, 0x80808080u, 0x00FF7F10u, 0xC0336699u, 0x7F7F7F7Fu};
  for (uint32_t format : formats) {
    SCOPED_TRACE(format);
    ImageSurface s = MakeSurface(format, 3, 2);
    ASSERT_TRUE(WriteArgb(source.data(), 3, 2, format, s.bytes.data(), s.pitch));
    ArgbPixels back;
    ASSERT_TRUE(ReadArgb(s.bytes.data(), s.pitch, format, 3, 2, back));
    // Write again: a second pass must not drift.
    ImageSurface again = MakeSurface(format, 3, 2);
    WriteArgb(back.data(), 3, 2, format, again.bytes.data(), again.pitch);
    EXPECT_EQ(s.bytes, again.bytes);
    for (size_t i = 0; i < source.size(); ++i) {
      uint32_t expected = source[i];
      if (format == kFmtL8 || format == kFmtA8L8) {
        // The luma weights 54, 183 and 19 sum to 256, and 128 is added to round. For 0x00FF7F10,
        // (255*54 + 127*183 + 16*19 + 128) >> 8 = 146, so the expected value is 0x00929292 before
        // any alpha forcing.
        uint32_t luma =
            ((expected >> 16 & 0xFF) * 54 + (expected >> 8 & 0xFF) * 183 + (expected & 0xFF) * 19 + 128) >> 8;
        expected = (expected & 0xFF000000u) | luma * 0x010101u;
      }
      if (format == kFmtA8) expected &= 0xFF000000u;
      if (format == kFmtR16F) expected = (expected & 0x00FF0000u) | 0xFF00FFFFu;
      if (!FormatHasAlpha(format)) expected |= 0xFF000000u;
      // Tolerances sit near half a quantisation step: 2-bit blue in A8R3G3B2 steps by 85, 4-bit
      // channels by 17, and 5-bit channels by about 8.
      int tolerance = format == kFmtA8R3G3B2 ? 43 : (format == kFmtA4R4G4B4 ? 9 : 5);
      uint32_t got = back[i];
      if (format == kFmtA1R5G5B5) {
        // One-bit alpha splits at 128, so 0x80 and 0xC0 become opaque and 0x7F transparent. The
        // alpha is then replaced by the expected one so that only colour is compared.
        EXPECT_EQ(got >> 24, (expected >> 24) >= 128 ? 255u : 0u);
        got = (got & 0x00FFFFFFu) | (expected & 0xFF000000u);
      }
      EXPECT_LE(ChannelDistance(got, expected), tolerance) << std::hex << source[i] << " -> " << back[i];
    }
  }
}

TEST(ImageTga, UncompressedRleAndGreyFiles) {
  // 2x2: top row red, green; bottom row blue, white (file rows bottom first unless top-down).
  Bytes bottomUp24 = MakeTga(2, 24, 2, 2, false, {255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0});
  // 0x81 is a run packet of 1 + 1 = 2 pixels and 0x01 a raw packet of 2. Pixels are BGRA, so 0, 0,
  // 255, 255 is opaque red.
  Bytes topDownRle32 = MakeTga(10, 32, 2, 2, true,
                               {0x81, 0, 0, 255, 255,                // run of two red
                                0x01, 255, 0, 0, 128, 0, 0, 0, 0});  // raw blue (alpha 128), clear
  Bytes grey = MakeTga(3, 8, 2, 2, true, {0, 50, 100, 150});
  Image image;
  ASSERT_EQ(DecodeImage(bottomUp24.data(), bottomUp24.size(), image), kResultOk);
  EXPECT_EQ(image.fileFormat, static_cast<uint32_t>(kFmtR8G8B8));
  EXPECT_EQ(TexelAt(image, 0, 0, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(TexelAt(image, 0, 0, 1, 0), 0xFF00FF00u);
  EXPECT_EQ(TexelAt(image, 0, 0, 0, 1), 0xFF0000FFu);
  EXPECT_EQ(TexelAt(image, 0, 0, 1, 1), 0xFFFFFFFFu);

  ASSERT_EQ(DecodeImage(topDownRle32.data(), topDownRle32.size(), image), kResultOk);
  EXPECT_EQ(image.format, static_cast<uint32_t>(kFmtA8R8G8B8));
  EXPECT_EQ(TexelAt(image, 0, 0, 1, 0), 0xFFFF0000u);
  EXPECT_EQ(TexelAt(image, 0, 0, 0, 1), 0x800000FFu);
  EXPECT_EQ(TexelAt(image, 0, 0, 1, 1), 0x00000000u);

  ASSERT_EQ(DecodeImage(grey.data(), grey.size(), image), kResultOk);
  EXPECT_EQ(image.format, static_cast<uint32_t>(kFmtL8));
  EXPECT_EQ(TexelAt(image, 0, 0, 1, 1), 0xFF969696u);

  // A run passing the last pixel is corrupt.
  Bytes overrun = MakeTga(10, 32, 2, 2, true, {0x84, 0, 0, 255, 255});
  EXPECT_EQ(DecodeImage(overrun.data(), overrun.size(), image), kResultInvalidData);

  // The longest runs fill a large picture from a small file; one packet less
  // is too short for it and is refused.
  Bytes runs;
  // 0xFF is a run of 128 pixels, so 1024 * 1024 / 128 = 8192 packets of 5 bytes fill the picture.
  // The pixel bytes 10, 20, 30, 255 are B, G, R, A, hence 0xFF1E140A.
  for (int packet = 0; packet < 1024 * 1024 / 128; ++packet) runs.insert(runs.end(), {0xFF, 10, 20, 30, 255});
  Bytes full = MakeTga(10, 32, 1024, 1024, true, runs);
  ASSERT_EQ(DecodeImage(full.data(), full.size(), image), kResultOk);
  EXPECT_EQ(TexelAt(image, 0, 0, 1023, 1023), 0xFF1E140Au);
  // Dropping the last packet leaves the final 128 pixels unwritten, which must be refused rather
  // than padded.
  runs.resize(runs.size() - 5);
  Bytes shortOne = MakeTga(10, 32, 1024, 1024, true, runs);
  EXPECT_EQ(DecodeImage(shortOne.data(), shortOne.size(), image), kResultInvalidData);
}

TEST(ImageBmp, EncodedFilesDecodeToTheSamePixels) {
  // Odd width exercises the row padding.
  const uint32_t w = 3, h = 2;
  // Alphas 0xFF, 0x80, 0x00 and 0x40 must survive exactly in the 32-bit file. With a width of 3,
  // the 24-bit rows of 9 bytes are padded to 12.
  const ArgbPixels pixels = {0xFFFF0000u, 0x8000FF00u, 0x000000FFu, 0xFF102030u, 0x40FFFFFFu, 0xFF000000u};
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "32-bit" : "24-bit");
    Bytes file;
    ASSERT_TRUE(EncodeBmp(pixels, w, h, alpha, file));
    Image image;
    ASSERT_EQ(DecodeImage(file.data(), file.size(), image), kResultOk);
    EXPECT_EQ(image.format,
              alpha ? static_cast<uint32_t>(kFmtA8R8G8B8) : static_cast<uint32_t>(kFmtX8R8G8B8));
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t expected = pixels[y * w + x] | (alpha ? 0 : 0xFF000000u);
        EXPECT_EQ(TexelAt(image, 0, 0, x, y), expected) << x << "," << y;
      }
  }
}

TEST(ImagePng, ColourAndGreyFixtures) {
  Bytes colour = ReadFixture("quadrants.png"), grey = ReadFixture("grey5x3.png");
  Image image;
  ASSERT_EQ(DecodeImage(colour.data(), colour.size(), image), kResultOk);
  EXPECT_EQ(image.fileType, kFilePng);
  EXPECT_EQ(image.format, static_cast<uint32_t>(kFmtA8R8G8B8));
  EXPECT_EQ(TexelAt(image, 0, 0, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(TexelAt(image, 0, 0, 7, 0), 0x8000FF00u);
  EXPECT_EQ(TexelAt(image, 0, 0, 0, 7), 0xFF0000FFu);
  EXPECT_EQ(TexelAt(image, 0, 0, 7, 7) >> 24, 0u);

  ASSERT_EQ(DecodeImage(grey.data(), grey.size(), image), kResultOk);
  EXPECT_EQ(image.format, static_cast<uint32_t>(kFmtL8));
  EXPECT_EQ(image.width, 5u);
  EXPECT_EQ(image.height, 3u);
  EXPECT_EQ(TexelAt(image, 0, 0, 4, 2), 0xFFDCDCDCu);  // 4 * 50 + 2 * 10
}

TEST(ImageJpeg, EncodedFileIsReadByLibjpeg) {
  const uint32_t w = 16, h = 8;
  ArgbPixels pixels(w * h);
  // The left eight columns are one colour and the right eight another; the checks below sample
  // columns 2 and 13, away from the edge.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) pixels[y * w + x] = x < 8 ? 0xFFC02010u : 0xFF2040E0u;
  Bytes file;
  ASSERT_TRUE(EncodeJpeg(pixels, w, h, 95, file));

  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  // Plain libjpeg decode from memory; with the standard error manager, a fatal error exits the
  // process instead of returning.
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), file.size());
  ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
  jpeg_start_decompress(&info);
  EXPECT_EQ(info.output_width, w);
  EXPECT_EQ(info.output_height, h);
  ASSERT_EQ(info.output_components, 3);
  std::vector<uint8_t> rgb(w * h * 3);
  while (info.output_scanline < h) {
    JSAMPROW row = rgb.data() + info.output_scanline * w * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // Away from the edge between the two halves the colours survive.
  EXPECT_NEAR(rgb[(4 * w + 2) * 3 + 0], 0xC0, 6);
  // (4 * w + 2) * 3 + c is channel c of pixel (2, 4) in packed RGB; the tolerance of 6 absorbs
  // lossy rounding.
  EXPECT_NEAR(rgb[(4 * w + 2) * 3 + 1], 0x20, 6);
  EXPECT_NEAR(rgb[(4 * w + 13) * 3 + 2], 0xE0, 6);

  Image image;
  ASSERT_EQ(DecodeImage(file.data(), file.size(), image), kResultOk);
  EXPECT_EQ(image.format, static_cast<uint32_t>(kFmtX8R8G8B8));
  EXPECT_LE(ChannelDistance(TexelAt(image, 0, 0, 13, 4), 0xFF2040E0u), 6);
}

TEST(ImageFilter, HalvingAndResizing) {
  // 3x1 halves to 1x1 from the first two texels.
  EXPECT_EQ(HalveArgb({0xFF000000u, 0xFF0000FEu, 0xFFFFFFFFu}, 3, 1), ArgbPixels({0xFF00007Fu}));
  // Each channel averages (0 + 0x40 + 0x80 + 0xC0) / 4 = 0x60, alpha included.
  ArgbPixels square = {0x00000000u, 0x40404040u, 0x80808080u, 0xC0C0C0C0u};
  EXPECT_EQ(HalveArgb(square, 2, 2), ArgbPixels({0x60606060u}));
  EXPECT_EQ(FullMipCount(8, 2), 4u);
  EXPECT_EQ(FullMipCount(1, 1), 1u);

  // A box shrink of a 4x4 equals two halvings' first step.
  ArgbPixels big(16);
  // Blue i * 10 runs from 0 to 150, so every 2x2 average is exact and no channel overflows.
  for (uint32_t i = 0; i < 16; ++i) big[i] = 0xFF000000u | (i * 10);
  EXPECT_EQ(ResizeArgb(big, 4, 4, 2, 2, kFilterBox), HalveArgb(big, 4, 4));
  EXPECT_EQ(ResizeArgb(big, 4, 4, 2, 2, kFilterTriangle), HalveArgb(big, 4, 4));
  // Point picks texel centres; none keeps the corner and clears the rest.
  EXPECT_EQ(ResizeArgb({1, 2, 3, 4}, 4, 1, 2, 1, kFilterPoint), ArgbPixels({2, 4}));
  EXPECT_EQ(ResizeArgb({0xFF0000FFu}, 1, 1, 2, 1, kFilterNone), ArgbPixels({0xFF0000FFu, 0}));
  // Growing interpolates between the end texels and keeps them at the edges.
  ArgbPixels grown = ResizeArgb({0xFF000000u, 0xFF0000FFu}, 2, 1, 8, 1, kFilterLinear);
  EXPECT_EQ(grown.front(), 0xFF000000u);
  EXPECT_EQ(grown.back(), 0xFF0000FFu);
  for (size_t i = 1; i < grown.size(); ++i) EXPECT_GE(grown[i] & 0xFF, grown[i - 1] & 0xFF);
}

// Every truncation of a valid file and a few thousand random corruptions must
// give a clean result: success with a consistent image, or invalid data.
TEST(ImageRobustness, TruncatedAndMutatedFilesFailCleanly) {
  // One sample per decoder: DDS, two PNG fixtures, RLE and uncompressed TGA, and BMP and JPEG
  // files encoded just below.
  std::vector<Bytes> files;
  files.push_back(MakeDxt1Dds());
  files.push_back(ReadFixture("quadrants.png"));
  files.push_back(ReadFixture("grey5x3.png"));
  files.push_back(MakeTga(10, 32, 2, 2, true, {0x81, 0, 0, 255, 255, 0x01, 255, 0, 0, 128, 0, 0, 0, 0}));
  files.push_back(MakeTga(2, 24, 2, 2, false, {255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0}));
  Bytes bmp, jpeg;
  ArgbPixels pixels(16 * 16);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 997);
  ASSERT_TRUE(EncodeBmp(pixels, 16, 16, true, bmp));
  ASSERT_TRUE(EncodeJpeg(pixels, 16, 16, 80, jpeg));
  files.push_back(bmp);
  files.push_back(jpeg);
  // An empty file would make the modulo in the mutation loop divide by zero.
  for (const Bytes &f : files) ASSERT_FALSE(f.empty());

  for (size_t n = 0; n < files.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes &file = files[n];
    // Every strict prefix, from 0 bytes to one short of the whole file, must be refused outright,
    // not merely decoded without harm.
    for (size_t length = 0; length < file.size(); ++length) {
      Bytes cut(file.begin(), file.begin() + static_cast<long>(length));
      Image image;
      EXPECT_EQ(DecodeImage(cut.data(), cut.size(), image), kResultInvalidData) << "length " << length;
    }
  }

  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    Bytes file = files[round % files.size()];
    // One to four edits per round, each a single-bit flip, a random byte, or an extreme 0xFF or
    // 0x00.
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % file.size();
      switch (random() % 3) {
        case 0:
          file[at] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        case 1:
          file[at] = static_cast<uint8_t>(random());
          break;
        default:
          file[at] = (random() & 1) ? 0xFF : 0x00;
          break;
      }
    }
    // One round in four also cuts the tail; size - random() % size keeps at least one byte.
    if (random() % 4 == 0) file.resize(file.size() - random() % file.size());
    Image image;
    int32_t result = DecodeImage(file.data(), file.size(), image);
    ASSERT_TRUE(result == kResultOk || result == kResultInvalidData) << "round " << round;
    if (result == kResultOk) ExpectConsistent(image);
  }
}
