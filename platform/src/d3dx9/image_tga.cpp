// TGA files: true colour (24/32-bit) and grey (8-bit), plain or run-length coded.
#include "image.h"

namespace d3dx9 {

namespace {

// The TGA header is a fixed 18 bytes; the image ID and the colour map follow it.
constexpr size_t kHeaderBytes = 18;

// Reads a little-endian 16-bit field; for example, bytes 0x20 0x03 give 800.
uint32_t Le16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }

// Expands one stored pixel, whose bytes run blue, green, red and then alpha, into an ARGB word.
// For example, grey 0x40 gives 0xFF404040, and the 3 bytes 10 20 30 give 0xFF302010. The default
// case reads 4 bytes and takes the alpha from p[3].
uint32_t Texel(const uint8_t *p, uint32_t bytes) {
  switch (bytes) {
    case 1:
      return 0xFF000000u | (p[0] << 16) | (p[0] << 8) | p[0];
    case 3:
      return 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
    default:
      return (static_cast<uint32_t>(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
  }
}

}  // namespace

int32_t DecodeTga(const uint8_t *data, size_t size, Image &out) {
  if (size < kHeaderBytes) return kResultInvalidData;
  uint32_t idLength = data[0], colourMapType = data[1], type = data[2];
  uint32_t colourMapLength = Le16(data + 5), colourMapBits = data[7];
  uint32_t width = Le16(data + 12), height = Le16(data + 14);
  uint32_t bits = data[16], descriptor = data[17];
  // Types 10 and 11 are the run-length forms of 2 (true colour) and 3 (grey).
  bool rle = type == 10 || type == 11;
  bool grey = type == 3 || type == 11;
  // A colour map is allowed to be present but is never used. Its bytes are only stepped over when
  // `offset` is computed.
  if (!(type == 2 || type == 3 || rle) || colourMapType > 1) {
    SetDecodeError("TGA image type %u is not supported", type);
    return kResultInvalidData;
  }
  if ((grey && bits != 8) || (!grey && bits != 24 && bits != 32)) {
    SetDecodeError("TGA with %u bits per pixel is not supported", bits);
    return kResultInvalidData;
  }
  if (!IsAcceptableSize(width, height)) return kResultInvalidData;
  size_t offset = kHeaderBytes + idLength;
  // Each map entry is rounded up to whole bytes; for example, 256 entries of 24 bits skip 768
  // bytes.
  if (colourMapType == 1) offset += static_cast<size_t>(colourMapLength) * ((colourMapBits + 7) / 8);
  if (offset > size) return kResultInvalidData;

  const uint32_t bytes = bits / 8;
  const size_t count = static_cast<size_t>(width) * height;
  // A run packet of 1 + bytes bytes gives at most 128 texels: a file too short
  // for its picture is refused before the picture is allocated.
  const size_t most = rle ? (size - offset) / (1 + bytes) * 128 : (size - offset) / bytes;
  // Worked case: 32-bit RLE with 400 bytes after `offset` gives most = 400 / 5 * 128 = 10240, so a
  // 200x100 picture of 20000 texels is refused here.
  if (count > most) {
    SetDecodeError("TGA file is truncated");
    return kResultInvalidData;
  }
  ArgbPixels texels(count);
  if (!rle) {
    for (size_t i = 0; i < count; ++i) texels[i] = Texel(data + offset + i * bytes, bytes);
  } else {
    size_t i = 0;
    while (i < count) {
      // The bound above is only an upper limit, so every packet header is still checked against
      // the end of the data.
      if (offset >= size) {
        SetDecodeError("TGA file is truncated");
        return kResultInvalidData;
      }
      uint32_t header = data[offset++];
      // The low 7 bits store the run length minus one, so a run covers 1 to 128 texels.
      size_t run = (header & 0x7F) + 1;
      // A run may not cross the end of the picture. `count - i` cannot underflow, because the loop
      // runs only while `i < count`.
      if (run > count - i) {
        SetDecodeError("TGA run passes the end of the image");
        return kResultInvalidData;
      }
      // A set high bit marks a repeat packet: a single pixel follows and fills the whole run.
      if (header & 0x80) {
        if (bytes > size - offset) return kResultInvalidData;
        uint32_t c = Texel(data + offset, bytes);
        offset += bytes;
        for (size_t k = 0; k < run; ++k) texels[i++] = c;
      } else {
        if (run * bytes > size - offset) {
          SetDecodeError("TGA file is truncated");
          return kResultInvalidData;
        }
        // A raw packet: `run` separate pixels follow, and their total size was checked against the
        // remaining data just above.
        for (size_t k = 0; k < run; ++k, offset += bytes) texels[i++] = Texel(data + offset, bytes);
      }
    }
  }

  // `out` is replaced only after the whole payload has been read, so every failure above leaves it
  // unchanged.
  out = Image();
  out.fileType = kFileTga;
  // 24-bit files are reported as R8G8B8 on disk while the surface uses X8R8G8B8; 32-bit files and
  // grey files keep the same format on both sides.
  out.fileFormat = grey ? kFmtL8 : (bits == 24 ? kFmtR8G8B8 : kFmtA8R8G8B8);
  out.format = grey ? kFmtL8 : (bits == 24 ? kFmtX8R8G8B8 : kFmtA8R8G8B8);
  out.width = width;
  out.height = height;
  ImageSurface surface = MakeSurface(out.format, width, height);
  // Bit 5 of the descriptor: rows run top to bottom; bit 4: columns run right to left.
  bool topDown = (descriptor & 0x20) != 0, rightToLeft = (descriptor & 0x10) != 0;
  ArgbPixels ordered(count);
  for (uint32_t y = 0; y < height; ++y) {
    // Without bit 5 the rows are stored bottom to top; for example, with height 4, output row 0
    // comes from stored row 3.
    uint32_t sy = topDown ? y : height - 1 - y;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t sx = rightToLeft ? width - 1 - x : x;
      ordered[static_cast<size_t>(y) * width + x] = texels[static_cast<size_t>(sy) * width + sx];
    }
  }
  // The texels, now in top-to-bottom, left-to-right order, are handed to WriteArgb together with
  // the surface's format and pitch.
  WriteArgb(ordered.data(), width, height, out.format, surface.bytes.data(), surface.pitch);
  out.surfaces.push_back(std::move(surface));
  return kResultOk;
}

}  // namespace d3dx9
