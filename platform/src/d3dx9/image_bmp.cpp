// BMP files: 24-bit and 32-bit, read and written.
#include "image.h"

#include <cstring>

namespace d3dx9 {

namespace {

// The file header is 14 bytes and the BITMAPINFOHEADER 40; the 108-byte V4 header adds the colour
// masks and colour space that mark a fourth byte as alpha.
constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kV4HeaderBytes = 108;
constexpr uint32_t kCompressionRgb = 0;
constexpr uint32_t kCompressionBitFields = 3;

// Little-endian field readers and writers that work whatever the host byte order; Put32 writes the
// low half first.
uint32_t Le16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t> &v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

}  // namespace

// Accepts only uncompressed 24-bit and 32-bit files, plus 32-bit bit fields in the plain byte
// order, and copies them into a tightly packed X8R8G8B8 or A8R8G8B8 surface, top row first.
int32_t DecodeBmp(const uint8_t *data, size_t size, Image &out) {
  if (size < kFileHeaderBytes + kInfoHeaderBytes || data[0] != 'B' || data[1] != 'M')
    return kResultInvalidData;
  // Offset of the pixel array from the start of the file; it is checked against size below, not
  // against the header length.
  uint32_t dataOffset = Le32(data + 10);
  uint32_t headerBytes = Le32(data + 14);
  // size is at least 54 here, so size - 14 cannot wrap.
  if (headerBytes < kInfoHeaderBytes || headerBytes > size - kFileHeaderBytes) {
    SetDecodeError("BMP header (%u bytes) is truncated or not supported", headerBytes);
    return kResultInvalidData;
  }
  int32_t width = static_cast<int32_t>(Le32(data + 18));
  int32_t height = static_cast<int32_t>(Le32(data + 22));
  uint32_t planes = Le16(data + 26), bits = Le16(data + 28), compression = Le32(data + 30);
  if (planes != 1 || !(bits == 24 || bits == 32)) {
    SetDecodeError("BMP with %u bits per pixel is not supported", bits);
    return kResultInvalidData;
  }
  bool alpha = false;
  // Bit fields are accepted only when they describe the plain B, G, R byte order, so the copy loop
  // can treat them like uncompressed data.
  if (compression == kCompressionBitFields && bits == 32) {
    // Masks follow the 40-byte header (or are part of a larger one).
    if (kFileHeaderBytes + kInfoHeaderBytes + 12 > size) return kResultInvalidData;
    const uint8_t *masks = data + kFileHeaderBytes + kInfoHeaderBytes;
    if (Le32(masks) != 0xFF0000 || Le32(masks + 4) != 0xFF00 || Le32(masks + 8) != 0xFF) {
      SetDecodeError("BMP colour masks are not supported");
      return kResultInvalidData;
    }
    // Alpha is kept only when the header is at least 56 bytes, which is enough to hold a fourth
    // mask, and that mask is exactly the top byte; otherwise the fourth byte of each texel is
    // ignored.
    alpha = headerBytes >= 56 && kFileHeaderBytes + 56 <= size && Le32(masks + 12) == 0xFF000000u;
  } else if (compression != kCompressionRgb) {
    SetDecodeError("BMP compression %u is not supported", compression);
    return kResultInvalidData;
  }
  // A negative height means the rows are stored top first; negating in unsigned arithmetic avoids
  // signed overflow, so -3 gives h = 3.
  bool topDown = height < 0;
  uint32_t w = static_cast<uint32_t>(width);
  uint32_t h = topDown ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height);
  // width is tested as signed, so a negative width fails here rather than passing as a huge
  // unsigned value.
  if (width <= 0 || !IsAcceptableSize(w, h)) return kResultInvalidData;
  // Rows are padded to 4 bytes: a 3-wide 24-bit row has 9 bytes of texels in a 12-byte stride.
  size_t stride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
  size_t rowBytes = static_cast<size_t>(w) * (bits / 8);
  // Only the last row's texel bytes must be present, not its padding; h is at least 1 here, so h -
  // 1 cannot wrap.
  if (dataOffset > size || stride * (h - 1) + rowBytes > size - dataOffset) {
    SetDecodeError("BMP file is truncated");
    return kResultInvalidData;
  }
  // out is reset only after the header has passed every check, so earlier failures leave it as it
  // was.
  out = Image();
  out.fileType = kFileBmp;
  out.fileFormat = bits == 24 ? kFmtR8G8B8 : (alpha ? kFmtA8R8G8B8 : kFmtX8R8G8B8);
  out.format = alpha ? kFmtA8R8G8B8 : kFmtX8R8G8B8;
  out.width = w;
  out.height = h;
  ImageSurface surface = MakeSurface(out.format, w, h);
  for (uint32_t y = 0; y < h; ++y) {
    // A bottom-up file stores the last image row first, so output row y reads file row h - 1 - y.
    const uint8_t *src = data + dataOffset + stride * (topDown ? y : h - 1 - y);
    uint8_t *dst = surface.bytes.data() + static_cast<size_t>(y) * surface.pitch;
    for (uint32_t x = 0; x < w; ++x, dst += 4) {
      const uint8_t *p = src + static_cast<size_t>(x) * (bits / 8);
      // B, G, R (and A) are already in the byte order of the surface, so they are copied as they
      // are; X8 gets 0xFF.
      dst[0] = p[0];
      dst[1] = p[1];
      dst[2] = p[2];
      dst[3] = alpha ? p[3] : 0xFF;
    }
  }
  out.surfaces.push_back(std::move(surface));
  return kResultOk;
}

bool EncodeBmp(const ArgbPixels &argb, uint32_t width, uint32_t height, bool keepAlpha,
               std::vector<uint8_t> &out) {
  // Needs at least width * height texels; any extra entries are ignored.
  if (width == 0 || height == 0 || argb.size() < static_cast<size_t>(width) * height) return false;
  uint32_t bits = keepAlpha ? 32 : 24;
  // With alpha, the 108-byte V4 header carries bit-field masks that name the fourth byte as alpha;
  // without alpha, the 40-byte header and uncompressed RGB are used.
  uint32_t headerBytes = keepAlpha ? kV4HeaderBytes : kInfoHeaderBytes;
  size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  size_t imageBytes = stride * height;
  uint32_t dataOffset = static_cast<uint32_t>(kFileHeaderBytes) + headerBytes;
  out.clear();
  out.reserve(dataOffset + imageBytes);
  out.push_back('B');
  out.push_back('M');
  // File size, then a reserved 0, then the pixel offset.
  Put32(out, static_cast<uint32_t>(dataOffset + imageBytes));
  Put32(out, 0);
  Put32(out, dataOffset);
  Put32(out, headerBytes);
  Put32(out, width);
  Put32(out, height);  // bottom-up
  Put16(out, 1);
  Put16(out, bits);
  Put32(out, keepAlpha ? kCompressionBitFields : kCompressionRgb);
  Put32(out, static_cast<uint32_t>(imageBytes));
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  // No palette colours used or marked important.
  Put32(out, 0);
  Put32(out, 0);
  if (keepAlpha) {
    Put32(out, 0xFF0000);
    Put32(out, 0xFF00);
    Put32(out, 0xFF);
    Put32(out, 0xFF000000u);
    Put32(out, 0x73524742);     // 'sRGB'
    // Zero-pads the file from 74 bytes to dataOffset 122, which completes the 108-byte V4 header.
    out.resize(dataOffset, 0);  // end points and gamma unused
  }
  for (uint32_t y = 0; y < height; ++y) {
    // The height is written as a positive number, so the first stored row is the last image row.
    const uint32_t *row = argb.data() + static_cast<size_t>(height - 1 - y) * width;
    size_t start = out.size();
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t c = row[x];
      // B, G, R, then A: the low byte of 0xAARRGGBB comes first.
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
      out.push_back(static_cast<uint8_t>(c >> 16));
      if (keepAlpha) out.push_back(static_cast<uint8_t>(c >> 24));
    }
    // Zero-pads each row to its 4-byte stride.
    out.resize(start + stride, 0);
  }
  return true;
}

}  // namespace d3dx9
