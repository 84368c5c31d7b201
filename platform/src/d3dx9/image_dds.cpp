// DDS files: plain and DXT formats, mip chains and cube maps.
#include "image.h"

#include <cstring>

namespace d3dx9 {

namespace {

// The 4-byte "DDS " magic followed by the 124-byte header; pixel data starts right after it.
constexpr uint32_t kHeaderBytes = 128;  // magic and header

// Bits of the header flags, pixel-format flags and caps2 fields as the DDS format defines them.
constexpr uint32_t kFlagMipCount = 0x20000;
constexpr uint32_t kFlagDepth = 0x800000;
constexpr uint32_t kPixelAlphaPixels = 0x1;
constexpr uint32_t kPixelAlpha = 0x2;
constexpr uint32_t kPixelFourCC = 0x4;
constexpr uint32_t kPixelRgb = 0x40;
constexpr uint32_t kPixelLuminance = 0x20000;
constexpr uint32_t kCaps2Cube = 0x200;
constexpr uint32_t kCaps2AllFaces = 0xFC00;
constexpr uint32_t kCaps2Volume = 0x200000;

uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The pixel-format block's flags, FourCC, bit count and R, G, B, A masks, in file order.
struct PixelFormat {
  uint32_t flags, fourCC, bits, r, g, b, a;
};

// The format a DDS pixel-format block describes, or kFmtUnknown.
uint32_t FormatOf(const PixelFormat &pf) {
  // When the FourCC flag is set, the bit count and masks are ignored, and only the listed codes
  // are accepted.
  if (pf.flags & kPixelFourCC) {
    switch (pf.fourCC) {
      case kFmtDXT1:
      case kFmtDXT2:
      case kFmtDXT3:
      case kFmtDXT4:
      case kFmtDXT5:
        return pf.fourCC;
      // Some writers store a D3DFORMAT number in place of a FourCC.
      case kFmtA8R8G8B8:
      case kFmtX8R8G8B8:
      case kFmtR5G6B5:
      case kFmtX1R5G5B5:
      case kFmtA1R5G5B5:
      case kFmtA4R4G4B4:
      case kFmtL8:
      case kFmtA8:
      case kFmtR16F:
      case kFmtA16B16G16R16F:
        return pf.fourCC;
      default:
        return kFmtUnknown;
    }
  }
  // The alpha mask counts only when the alpha-pixels flag is set; without that flag, the 32-bit
  // and 16-bit masks map to the X variants.
  bool alpha = (pf.flags & kPixelAlphaPixels) != 0;
  if (pf.flags & kPixelRgb) {
    if (pf.bits == 32 && pf.r == 0xFF0000 && pf.g == 0xFF00 && pf.b == 0xFF)
      return alpha && pf.a == 0xFF000000u ? kFmtA8R8G8B8 : kFmtX8R8G8B8;
    // The same masks with red and blue swapped: red is in the low byte.
    if (pf.bits == 32 && pf.r == 0xFF && pf.g == 0xFF00 && pf.b == 0xFF0000)
      return alpha && pf.a == 0xFF000000u ? kFmtA8B8G8R8 : kFmtX8B8G8R8;
    if (pf.bits == 24 && pf.r == 0xFF0000 && pf.g == 0xFF00 && pf.b == 0xFF) return kFmtR8G8B8;
    if (pf.bits == 16 && pf.r == 0xF800 && pf.g == 0x7E0 && pf.b == 0x1F) return kFmtR5G6B5;
    if (pf.bits == 16 && pf.r == 0x7C00 && pf.g == 0x3E0 && pf.b == 0x1F)
      return alpha && pf.a == 0x8000 ? kFmtA1R5G5B5 : kFmtX1R5G5B5;
    if (pf.bits == 16 && pf.r == 0xF00 && pf.g == 0xF0 && pf.b == 0xF)
      return alpha && pf.a == 0xF000 ? kFmtA4R4G4B4 : kFmtX4R4G4B4;
    if (pf.bits == 16 && pf.r == 0xE0 && pf.g == 0x1C && pf.b == 0x3 && alpha && pf.a == 0xFF00)
      return kFmtA8R3G3B2;
    if (pf.bits == 8 && pf.r == 0xE0 && pf.g == 0x1C && pf.b == 0x3) return kFmtR3G3B2;
    return kFmtUnknown;
  }
  if (pf.flags & kPixelLuminance) {
    if (pf.bits == 8 && pf.r == 0xFF) return kFmtL8;
    if (pf.bits == 16 && pf.r == 0xFF && alpha && pf.a == 0xFF00) return kFmtA8L8;
    return kFmtUnknown;
  }
  // Alpha-only 8-bit data needs either alpha flag and an 0xFF alpha mask.
  if ((pf.flags & (kPixelAlpha | kPixelAlphaPixels)) && pf.bits == 8 && pf.a == 0xFF) return kFmtA8;
  return kFmtUnknown;
}

}  // namespace

// Reads 2D and cube DDS files in plain and DXT formats; surfaces are kept face-major, then level
// by level as in the file, each tightly packed.
int32_t DecodeDds(const uint8_t *data, size_t size, Image &out) {
  if (size < kHeaderBytes || memcmp(data, "DDS ", 4) != 0) return kResultInvalidData;
  if (Le32(data + 4) != 124) {
    SetDecodeError("DDS header size %u is not 124", Le32(data + 4));
    return kResultInvalidData;
  }
  uint32_t flags = Le32(data + 8);
  // Offsets count from the start of the file, 4 bytes past the header's own offsets because of the
  // magic: height 12, width 16, depth 24, mip count 28, pixel format from 76 (flags 80), caps2
  // 112.
  uint32_t height = Le32(data + 12), width = Le32(data + 16);
  uint32_t depth = Le32(data + 24), mips = Le32(data + 28);
  PixelFormat pf{Le32(data + 80), Le32(data + 84),  Le32(data + 88), Le32(data + 92),
                 Le32(data + 96), Le32(data + 100), Le32(data + 104)};
  uint32_t caps2 = Le32(data + 112);

  // Depth is trusted only when the depth flag is set; with that flag, a depth of 1 still counts as
  // 2D.
  if ((caps2 & kCaps2Volume) || ((flags & kFlagDepth) && depth > 1)) {
    SetDecodeError("DDS volume textures are not supported");
    return kResultInvalidData;
  }
  // Zero, oversized and over-limit sizes are rejected before any byte counts are derived from
  // them.
  if (!IsAcceptableSize(width, height)) {
    SetDecodeError("DDS size %ux%u is not supported", width, height);
    return kResultInvalidData;
  }
  uint32_t fileFormat = FormatOf(pf);
  if (fileFormat == kFmtUnknown) {
    SetDecodeError("DDS pixel format (flags 0x%x, FourCC 0x%x, %u bits) is not supported", pf.flags,
                   pf.fourCC, pf.bits);
    return kResultInvalidData;
  }
  bool cube = (caps2 & kCaps2Cube) != 0;
  // A cube needs all six face bits and square faces; a partial cube is rejected.
  if (cube && ((caps2 & kCaps2AllFaces) != kCaps2AllFaces || width != height)) {
    SetDecodeError("DDS cube map without six square faces");
    return kResultInvalidData;
  }
  // Without the mip-count flag, or with a count of 0, there is one level; a count past a full
  // chain is cut, so 256x64 with 20 levels keeps 9.
  uint32_t levels = (flags & kFlagMipCount) && mips > 0 ? mips : 1;
  if (levels > FullMipCount(width, height)) levels = FullMipCount(width, height);

  out = Image();
  out.fileType = kFileDds;
  out.fileFormat = fileFormat;
  // 24-bit data is widened to X8R8G8B8; every other format is kept as the file gives it.
  out.format = fileFormat == kFmtR8G8B8 ? kFmtX8R8G8B8 : fileFormat;
  out.width = width;
  out.height = height;
  out.levels = levels;
  out.cube = cube;
  // offset never passes size, because each surface is taken only when bytes <= size - offset; that
  // subtraction therefore cannot wrap.
  size_t offset = kHeaderBytes;
  for (uint32_t face = 0; face < out.FaceCount(); ++face) {
    for (uint32_t level = 0; level < levels; ++level) {
      // Each edge halves per level with a floor of 1: 256x64 at level 7 is 2x1.
      uint32_t w = width >> level, h = height >> level;
      if (w == 0) w = 1;
      if (h == 0) h = 1;
      // Block formats round up to whole 4x4 blocks, so a 1x1 DXT1 level takes 8 bytes.
      size_t bytes = FormatSurfaceBytes(fileFormat, w, h);
      if (bytes > size - offset) {
        SetDecodeError("DDS file is truncated (face %u, level %u)", face, level);
        // out is cleared so that a failed decode leaves no partial image.
        out = Image();
        return kResultInvalidData;
      }
      const uint8_t *src = data + offset;
      ImageSurface surface = MakeSurface(out.format, w, h);
      // When the formats match, the tightly packed file bytes already have the surface layout and
      // are copied directly.
      if (fileFormat == out.format) {
        memcpy(surface.bytes.data(), src, bytes);
      } else {
        ArgbPixels argb;
        // File rows are read at their tight pitch and re-encoded at the surface pitch.
        ReadArgb(src, FormatRowBytes(fileFormat, w), fileFormat, w, h, argb);
        WriteArgb(argb.data(), w, h, out.format, surface.bytes.data(), surface.pitch);
      }
      out.surfaces.push_back(std::move(surface));
      offset += bytes;
    }
  }
  return kResultOk;
}

}  // namespace d3dx9
