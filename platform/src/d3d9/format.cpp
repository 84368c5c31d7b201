/*
 * Describes each Direct3D 9 pixel format by one table entry (GL internal format, upload format and
 * type, bytes per pixel or block, flags and a sampling swizzle) and answers size, support and
 * conversion questions from it. GetFormatInfo's linear lookup feeds the pitch, row-count, support
 * and fill helpers, and each of them picks its own fallback when it gets null for an unknown
 * format. Pixel conversion goes through A8R8G8B8 as the common form: ConvertRowToARGB and
 * ConvertRowFromARGB translate single rows, and FillRect converts one row and copies it to every
 * row of the rectangle. Compressed and video formats bypass that path and are filled by whole 4x4
 * blocks or by Y/U/V pairs.
 */
#include "format.h"

#include <epoxy/gl.h>

namespace d3d9 {

namespace {

// Swizzles used when sampling: each entry names the stored channel or constant that feeds red,
// green, blue and alpha. kLum spreads the single red channel over RGB, kAlpha moves it to alpha
// with RGB zero, and the RGB1, RG1 and R11 sets turn missing channels into one.
constexpr GLint kRGBA[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
constexpr GLint kRGB1[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ONE};
constexpr GLint kLum[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
constexpr GLint kLumAlpha[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
constexpr GLint kAlpha[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
constexpr GLint kR11[4] = {GL_RED, GL_ONE, GL_ONE, GL_ONE};
constexpr GLint kRG1[4] = {GL_RED, GL_GREEN, GL_ONE, GL_ONE};

// Spells out the four elements because a constexpr array cannot directly initialise the array
// member of an aggregate.
#define SW(s) \
  { s[0], s[1], s[2], s[3] }

// Searched linearly, so the first entry for a format wins. Fields follow FormatInfo: format,
// internal format, GL format, GL type, bytes per pixel or per block, compressed, depth, stencil,
// render target, swizzle, and the optional converted flag. The video entries have internal format
// 0, so they stay memory-only and fail IsTextureFormatSupported.
const FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, false, false, false, true,
     SW(kRGBA)},
    {D3DFMT_X8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, false, false, false, true,
     SW(kRGB1)},
    {D3DFMT_A8B8G8R8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, false, false, false, true,
     SW(kRGBA)},
    {D3DFMT_X8B8G8R8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, false, false, false, true,
     SW(kRGB1)},
    {D3DFMT_R8G8B8, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, 3, false, false, false, false, SW(kRGB1)},
    {D3DFMT_R5G6B5, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, false, false, false, true, SW(kRGB1)},
    {D3DFMT_X1R5G5B5, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, false, false, false, true,
     SW(kRGB1)},
    {D3DFMT_A1R5G5B5, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, false, false, false, true,
     SW(kRGBA)},
    {D3DFMT_A4R4G4B4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, false, false, false, true,
     SW(kRGBA)},
    {D3DFMT_X4R4G4B4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, false, false, false, true,
     SW(kRGB1)},
    {D3DFMT_A2R10G10B10, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, false, false, false, true,
     SW(kRGBA)},
    {D3DFMT_A2B10G10R10, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, false, false, false, true,
     SW(kRGBA)},
    {D3DFMT_G16R16, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4, false, false, false, true, SW(kRG1)},
    {D3DFMT_A16B16G16R16, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8, false, false, false, true, SW(kRGBA)},
    {D3DFMT_L8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, false, false, false, SW(kLum)},
    {D3DFMT_A8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, false, false, false, SW(kAlpha)},
    {D3DFMT_A8L8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, false, false, false, false, SW(kLumAlpha)},
    {D3DFMT_L16, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2, false, false, false, false, SW(kLum)},
    {D3DFMT_V8U8, GL_RG8_SNORM, GL_RG, GL_BYTE, 2, false, false, false, false, SW(kRG1)},
    {D3DFMT_Q8W8V8U8, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 4, false, false, false, false, SW(kRGBA)},
    {D3DFMT_V16U16, GL_RG16_SNORM, GL_RG, GL_SHORT, 4, false, false, false, false, SW(kRG1)},
    // Bump maps with luminance: signed U and V, unsigned L (in blue), kept
    // as signed bytes with L halved into their positive range.
    {D3DFMT_L6V5U5, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 2, false, false, false, false, SW(kRGBA), true},
    {D3DFMT_X8L8V8U8, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 4, false, false, false, false, SW(kRGBA), true},
    {D3DFMT_R16F, GL_R16F, GL_RED, GL_HALF_FLOAT, 2, false, false, false, true, SW(kR11)},
    {D3DFMT_G16R16F, GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, false, false, false, true, SW(kRG1)},
    {D3DFMT_A16B16G16R16F, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, false, false, false, true, SW(kRGBA)},
    {D3DFMT_R32F, GL_R32F, GL_RED, GL_FLOAT, 4, false, false, false, true, SW(kR11)},
    {D3DFMT_G32R32F, GL_RG32F, GL_RG, GL_FLOAT, 8, false, false, false, true, SW(kRG1)},
    {D3DFMT_A32B32G32R32F, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, false, false, false, true, SW(kRGBA)},
    {D3DFMT_DXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, true, false, false, false, SW(kRGBA)},
    {D3DFMT_DXT2, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, true, false, false, false, SW(kRGBA)},
    {D3DFMT_DXT3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, true, false, false, false, SW(kRGBA)},
    {D3DFMT_DXT4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, true, false, false, false, SW(kRGBA)},
    {D3DFMT_DXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, true, false, false, false, SW(kRGBA)},
    // Video formats: memory-only surfaces, two pixels share one U and V.
    {D3DFMT_YUY2, 0, 0, 0, 2, false, false, false, false, SW(kRGBA)},
    {D3DFMT_UYVY, 0, 0, 0, 2, false, false, false, false, SW(kRGBA)},
    {D3DFMT_D16, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, false, true, false, false,
     SW(kRGBA)},
    {D3DFMT_D16_LOCKABLE, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, false, true, false,
     false, SW(kRGBA)},
    {D3DFMT_D15S1, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 2, false, true, true, false,
     SW(kRGBA)},
    {D3DFMT_D24S8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false, true, true, false,
     SW(kRGBA)},
    {D3DFMT_D24X4S4, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false, true, true, false,
     SW(kRGBA)},
    {D3DFMT_D24FS8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false, true, true, false,
     SW(kRGBA)},
    {D3DFMT_D24X8, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, false, true, false, false,
     SW(kRGBA)},
    {D3DFMT_D32, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, false, true, false, false,
     SW(kRGBA)},
    {D3DFMT_D32F_LOCKABLE, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, false, true, false, false,
     SW(kRGBA)},
};

// BT.601 with video levels (Y 16-235, U and V 16-240 about 128) to RGB.
uint32_t YuvToArgb(int y, int u, int v) {
  // Fixed point with 8 fractional bits, where the +128 rounds before clip's >> 8. For y=235 and
  // u=v=128, c=298*219+128=65390, so every channel is 65390>>8=255 (white); y=16 gives c=128 and
  // every channel 0.
  const int c = 298 * (y - 16) + 128, d = u - 128, e = v - 128;
  auto clip = [](int x) { return (uint32_t)std::clamp(x >> 8, 0, 255); };
  return 0xFF000000u | clip(c + 409 * e) << 16 | clip(c - 100 * d - 208 * e) << 8 | clip(c + 516 * d);
}

uint32_t Expand(uint32_t v, int bits) {
  // Replicates the high bits so that the maximum maps to 255.
  uint32_t x = v << (8 - bits);
  // For 5 bits, 31 becomes 248 | (248>>5) = 255 and 16 becomes 128 | 4 = 132; for 6 bits, 63
  // becomes 252 | 3 = 255.
  return x | (x >> bits);
}

}  // namespace

// Returns a pointer into the static table, valid for the program's lifetime.
const FormatInfo *GetFormatInfo(D3DFORMAT format) {
  for (const FormatInfo &f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

bool IsDepthFormat(D3DFORMAT format) {
  const FormatInfo *f = GetFormatInfo(format);
  return f && f->depth;
}

UINT RowPitch(D3DFORMAT format, UINT width) {
  const FormatInfo *f = GetFormatInfo(format);
  // Unknown formats are sized at four bytes a pixel.
  if (!f) return width * 4;
  // Counts whole 4x4 blocks across: DXT1 at width 10 gives 3 blocks of 8 = 24 bytes.
  if (f->compressed) return ((width + 3) / 4) * f->bytesPerPixel;
  // A pair of pixels takes 4 bytes and an odd width rounds up, so width 5 gives 12 bytes rather
  // than the table's 5*2=10.
  if (IsVideoFormat(format)) return ((width + 1) / 2) * 4;
  UINT pitch = width * f->bytesPerPixel;
  return pitch;
}

UINT RowCount(D3DFORMAT format, UINT height) {
  const FormatInfo *f = GetFormatInfo(format);
  // Compressed surfaces count rows of blocks, so height 10 gives 3; every other format, unknown
  // ones included, has one row per pixel row.
  if (f && f->compressed) return (height + 3) / 4;
  return height;
}

// Each output texel is four signed bytes (U, V, L, 127), so dst needs 4*width bytes, while src
// advances by the format's own size: 2 bytes for L6V5U5, 4 for X8L8V8U8. Any format other than
// L6V5U5 is read as X8L8V8U8.
void ConvertTexelsToGL(D3DFORMAT format, const uint8_t *src, uint8_t *dst, UINT width) {
  // Unsigned [0, 1] to the positive half of a signed byte.
  auto positive = [](UINT value, UINT max) { return (uint8_t)((value * 127 + max / 2) / max); };
  // The +max/2 rounds to nearest: positive(63, 63) = (8001+31)/63 = 127, and 0 stays 0.
  for (UINT x = 0; x < width; ++x, dst += 4) {
    if (format == D3DFMT_L6V5U5) {
      uint16_t v;
      std::memcpy(&v, src + x * 2, 2);
      // Five signed bits each, widened to eight.
      const int u5 = (int)((v & 31) ^ 16) - 16, v5 = (int)(((v >> 5) & 31) ^ 16) - 16;
      // The XOR 16 then -16 sign-extends five bits: raw 31 becomes -1 and raw 15 stays 15. Times
      // 8, 15 gives 120 and -16 gives -128, which is clamped to -127, the value GL's signed
      // normalisation already treats as -1.0.
      dst[0] = (uint8_t)(int8_t)std::clamp(u5 * 8, -127, 127);
      dst[1] = (uint8_t)(int8_t)std::clamp(v5 * 8, -127, 127);
      // L is the top six bits, rescaled to 0..127 by positive.
      dst[2] = positive(v >> 10, 63);
    } else {  // X8L8V8U8
      dst[0] = src[x * 4], dst[1] = src[x * 4 + 1];
      dst[2] = positive(src[x * 4 + 2], 255);
    }
    // The fourth byte is always 127, the largest positive signed byte.
    dst[3] = 127;
  }
}

bool CanConvertFormat(D3DFORMAT src, D3DFORMAT dst) {
  // Identical formats always pass, even ones outside both lists below; otherwise the source must
  // be in the first list and the destination in the second.
  if (src == dst) return true;
  switch (src) {
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_R5G6B5:
    case D3DFMT_YUY2:
    case D3DFMT_UYVY:
      break;
    default:
      return false;
  }
  switch (dst) {
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_R5G6B5:
    case D3DFMT_R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A16B16G16R16:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_A32B32G32R32F:
      return true;
    default:
      return false;
  }
}

bool IsTextureFormatSupported(D3DFORMAT format) {
  const FormatInfo *f = GetFormatInfo(format);
  // A null entry or a zero internal format (the video formats) cannot be sampled; compressed
  // formats also need the S3TC extension on the current context.
  if (!f || f->internalFormat == 0) return false;
  if (f->compressed) return epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
  return true;
}

bool ConvertRowToARGB(D3DFORMAT format, const uint8_t *src, uint32_t *dst, UINT width) {
  if (IsVideoFormat(format)) {
    // Y0 U Y1 V (YUY2) or U Y0 V Y1 (UYVY) for each pair of pixels.
    const bool yuy2 = format == D3DFMT_YUY2;
    for (UINT x = 0; x < width; ++x) {
      // Pixel x uses pair x/2 and picks its Y by x&1; both pixels of a pair get the same U and V,
      // and an odd width still reads all four bytes of the last pair.
      const uint8_t *pair = src + (x / 2) * 4;
      const uint8_t y = yuy2 ? pair[(x & 1) * 2] : pair[(x & 1) * 2 + 1];
      dst[x] = YuvToArgb(y, yuy2 ? pair[1] : pair[0], yuy2 ? pair[3] : pair[2]);
    }
    return true;
  }
  for (UINT x = 0; x < width; ++x) {
    // These defaults leave L8 opaque and give A8 black colour under its alpha.
    uint32_t a = 255, r = 0, g = 0, b = 0;
    switch (format) {
      case D3DFMT_A8R8G8B8:
      case D3DFMT_X8R8G8B8: {
        uint32_t v;
        std::memcpy(&v, src + x * 4, 4);
        // The word is already in the target layout; for X8R8G8B8 only alpha is forced to 255,
        // whatever the unused byte held.
        dst[x] = format == D3DFMT_X8R8G8B8 ? (v | 0xFF000000u) : v;
        continue;
      }
      case D3DFMT_A8B8G8R8:
      case D3DFMT_X8B8G8R8:
        r = src[x * 4 + 0], g = src[x * 4 + 1], b = src[x * 4 + 2];
        a = format == D3DFMT_A8B8G8R8 ? src[x * 4 + 3] : 255;
        break;
      case D3DFMT_R8G8B8:
        b = src[x * 3], g = src[x * 3 + 1], r = src[x * 3 + 2];
        break;
      case D3DFMT_R5G6B5: {
        uint16_t v;
        std::memcpy(&v, src + x * 2, 2);
        r = Expand(v >> 11, 5), g = Expand((v >> 5) & 63, 6), b = Expand(v & 31, 5);
        break;
      }
      case D3DFMT_X1R5G5B5:
      case D3DFMT_A1R5G5B5: {
        uint16_t v;
        std::memcpy(&v, src + x * 2, 2);
        r = Expand((v >> 10) & 31, 5), g = Expand((v >> 5) & 31, 5), b = Expand(v & 31, 5);
        a = format == D3DFMT_A1R5G5B5 ? ((v >> 15) ? 255 : 0) : 255;
        break;
      }
      case D3DFMT_A4R4G4B4:
      case D3DFMT_X4R4G4B4: {
        uint16_t v;
        std::memcpy(&v, src + x * 2, 2);
        // Multiplying a four-bit field by 17 spreads 0..15 evenly over 0..255 (15*17=255).
        a = format == D3DFMT_A4R4G4B4 ? ((v >> 12) & 15) * 17 : 255;
        r = ((v >> 8) & 15) * 17, g = ((v >> 4) & 15) * 17, b = (v & 15) * 17;
        break;
      }
      case D3DFMT_L8:
        r = g = b = src[x];
        break;
      case D3DFMT_A8:
        a = src[x];
        break;
      case D3DFMT_A8L8:
        r = g = b = src[x * 2], a = src[x * 2 + 1];
        break;
      default:
        // A format without a case returns false at once, and pixels already written in this row
        // stay written.
        return false;
    }
    dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
  }
  return true;
}

bool ConvertRowFromARGB(D3DFORMAT format, const uint32_t *src, uint8_t *dst, UINT width) {
  for (UINT x = 0; x < width; ++x) {
    uint32_t v = src[x];
    // Every case below truncates channels to the target width, with no rounding.
    uint32_t a = v >> 24, r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
    switch (format) {
      case D3DFMT_A8R8G8B8:
      case D3DFMT_X8R8G8B8:
        std::memcpy(dst + x * 4, &v, 4);
        break;
      case D3DFMT_A8B8G8R8:
      case D3DFMT_X8B8G8R8:
        dst[x * 4] = r, dst[x * 4 + 1] = g, dst[x * 4 + 2] = b, dst[x * 4 + 3] = a;
        break;
      case D3DFMT_R8G8B8:
        dst[x * 3] = b, dst[x * 3 + 1] = g, dst[x * 3 + 2] = r;
        break;
      case D3DFMT_R5G6B5: {
        uint16_t p = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        std::memcpy(dst + x * 2, &p, 2);
        break;
      }
      case D3DFMT_X1R5G5B5:
      case D3DFMT_A1R5G5B5: {
        // An alpha of 128 or more sets the top bit; X1R5G5B5 sets it whatever the alpha.
        uint16_t p = ((a >= 128 ? 1 : 0) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        if (format == D3DFMT_X1R5G5B5) p |= 0x8000;
        std::memcpy(dst + x * 2, &p, 2);
        break;
      }
      case D3DFMT_A4R4G4B4:
      case D3DFMT_X4R4G4B4: {
        uint16_t p = ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
        std::memcpy(dst + x * 2, &p, 2);
        break;
      }
      case D3DFMT_L8:
        // The luma weights 77+150+29 sum to 256, so grey stays grey: white gives 255*256>>8 = 255.
        dst[x] = (BYTE)((r * 77 + g * 150 + b * 29) >> 8);
        break;
      case D3DFMT_A8:
        dst[x] = (BYTE)a;
        break;
      case D3DFMT_A8L8:
        dst[x * 2] = (BYTE)((r * 77 + g * 150 + b * 29) >> 8), dst[x * 2 + 1] = (BYTE)a;
        break;
      default:
        // An unsupported format returns false, leaving pixels already written in dst.
        return false;
    }
  }
  return true;
}

namespace {

uint16_t To565(uint32_t argb) {
  // Keeps the top 5, 6 and 5 bits of red, green and blue by truncation and drops alpha.
  return (uint16_t)((((argb >> 16) & 255) >> 3) << 11 | (((argb >> 8) & 255) >> 2) << 5 | ((argb & 255) >> 3));
}

// One 4x4 block of a compressed format in a single colour.
void SolidBlock(D3DFORMAT format, D3DCOLOR color, uint8_t *block) {
  // Both colour end points are c and the index bytes are zero, so every texel decodes to end point
  // 0.
  const uint16_t c = To565(color);
  const uint8_t colorBlock[8] = {(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)c, (uint8_t)(c >> 8), 0, 0, 0, 0};
  const uint8_t a = (uint8_t)(color >> 24);
  switch (format) {
    case D3DFMT_DXT1:
      std::memcpy(block, colorBlock, 8);
      return;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:  // 4-bit alpha per pixel
      // (a>>4)*0x11 puts the 4-bit alpha into both nibbles of every byte, so all 16 texels get it:
      // a=255 gives bytes of 0xFF.
      std::memset(block, (a >> 4) * 0x11, 8);
      break;
    default:  // DXT4, DXT5: both alpha end points the alpha, every index 0
      std::memset(block, 0, 8);
      block[0] = block[1] = a;
      break;
  }
  // The alpha half comes first and the colour half fills bytes 8..15 of the 16-byte block.
  std::memcpy(block + 8, colorBlock, 8);
}

// BT.601 video levels.
void ToYuv(D3DCOLOR c, uint8_t &y, uint8_t &u, uint8_t &v) {
  const int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
  // Fixed point with rounding: white gives y=((220*255+128)>>8)+16=235 and u=v=128, the values
  // YuvToArgb turns back into white.
  y = (uint8_t)(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  u = (uint8_t)(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  v = (uint8_t)(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

}  // namespace

// Right and bottom are exclusive, and pitch is bytes per row (per row of blocks for compressed
// formats).
bool FillRect(D3DFORMAT format, uint8_t *bits, UINT pitch, const RECT &r, D3DCOLOR color) {
  const FormatInfo *f = GetFormatInfo(format);
  if (!f) return false;
  if (f->compressed) {
    uint8_t block[16];
    SolidBlock(format, color, block);
    // Rounds outward to whole blocks: left 5 and right 9 cover block columns 1 and 2, from 5/4=1
    // up to (9+3)/4=3 exclusive. Each copy takes bytesPerPixel bytes of the 16 built, 8 for DXT1
    // and 16 otherwise.
    for (LONG by = r.top / 4; by < (r.bottom + 3) / 4; ++by)
      for (LONG bx = r.left / 4; bx < (r.right + 3) / 4; ++bx)
        std::memcpy(bits + (size_t)by * pitch + (size_t)bx * f->bytesPerPixel, block, f->bytesPerPixel);
    return true;
  }
  if (format == D3DFMT_YUY2 || format == D3DFMT_UYVY) {
    uint8_t y, u, v;
    ToYuv(color, y, u, v);
    // The pair is laid out as Y U Y V for YUY2 and U Y V Y for UYVY.
    const uint8_t pair[4] = {format == D3DFMT_YUY2 ? y : u, format == D3DFMT_YUY2 ? u : y,
                             format == D3DFMT_YUY2 ? y : v, format == D3DFMT_YUY2 ? v : y};
    // Whole pairs of pixels: they share their colour.
    for (LONG row = r.top; row < r.bottom; ++row)
      for (LONG x = r.left & ~1; x < r.right; x += 2) std::memcpy(bits + (size_t)row * pitch + (size_t)x * 2, pair, 4);
    return true;
  }
  const UINT width = (UINT)(r.right - r.left);
  // Every pixel has the same colour, so one converted row serves every row. A format with no row
  // conversion, such as float, depth or bump formats, returns false before anything is written.
  std::vector<uint32_t> argb(width, color);
  std::vector<uint8_t> converted((size_t)width * f->bytesPerPixel);
  if (!ConvertRowFromARGB(format, argb.data(), converted.data(), width)) return false;
  for (LONG row = r.top; row < r.bottom; ++row)
    std::memcpy(bits + (size_t)row * pitch + (size_t)r.left * f->bytesPerPixel, converted.data(), converted.size());
  return true;
}

}  // namespace d3d9
