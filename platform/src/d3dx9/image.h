#pragma once
// Decoded images, the file codecs and the pixel conversions behind the D3DX
// texture functions. Nothing here touches the device.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace d3dx9 {

// Result codes, equal to the public HRESULTs of d3dx9.h.
constexpr int32_t kResultOk = 0;
constexpr int32_t kResultInvalidData = static_cast<int32_t>(0x88760B59u);  // D3DXERR_INVALIDDATA
constexpr int32_t kResultOutOfMemory = static_cast<int32_t>(0x8007000Eu);  // E_OUTOFMEMORY

// Pixel formats, by their D3DFORMAT numbers.
enum ImageFormat : uint32_t {
  kFmtUnknown = 0,
  kFmtR8G8B8 = 20,
  kFmtA8R8G8B8 = 21,
  kFmtX8R8G8B8 = 22,
  kFmtR5G6B5 = 23,
  kFmtX1R5G5B5 = 24,
  kFmtA1R5G5B5 = 25,
  kFmtA4R4G4B4 = 26,
  kFmtR3G3B2 = 27,
  kFmtA8 = 28,
  kFmtA8R3G3B2 = 29,
  kFmtX4R4G4B4 = 30,
  kFmtA8B8G8R8 = 32,
  kFmtX8B8G8R8 = 33,
  kFmtL8 = 50,
  kFmtA8L8 = 51,
  kFmtV8U8 = 60,
  kFmtR16F = 111,
  kFmtA16B16G16R16F = 113,
  kFmtDXT1 = 0x31545844,  // 'DXT1'
  kFmtDXT2 = 0x32545844,
  kFmtDXT3 = 0x33545844,
  kFmtDXT4 = 0x34545844,
  kFmtDXT5 = 0x35545844,
};

// File types, by their D3DXIMAGE_FILEFORMAT numbers.
enum ImageFileType : uint32_t { kFileBmp = 0, kFileJpg = 1, kFileTga = 2, kFilePng = 3, kFileDds = 4 };

// Largest edge, and most texels of one surface, that any decoder accepts.
constexpr uint32_t kMaxImageEdge = 16384;
constexpr uint64_t kMaxImageTexels = 64ull << 20;

// One level of one face. Rows are `pitch` bytes apart; for block formats a
// "row" is one row of 4x4 blocks.
struct ImageSurface {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;
  std::vector<uint8_t> bytes;
};

struct Image {
  uint32_t format = kFmtUnknown;      // format of `surfaces`
  uint32_t fileFormat = kFmtUnknown;  // format as the file states it (R8G8B8 for 24-bit files)
  ImageFileType fileType = kFileBmp;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t levels = 1;
  bool cube = false;
  std::vector<ImageSurface> surfaces;  // face-major: face * levels + level

  uint32_t FaceCount() const { return cube ? 6u : 1u; }
  ImageSurface &Surface(uint32_t face, uint32_t level) { return surfaces[face * levels + level]; }
  const ImageSurface &Surface(uint32_t face, uint32_t level) const { return surfaces[face * levels + level]; }
};

// --- formats -----------------------------------------------------------------

bool IsBlockFormat(uint32_t format);
// Bytes per texel of a plain format, bytes per 4x4 block of a block format, 0 when unknown.
uint32_t FormatUnitBytes(uint32_t format);
// Bytes of one row (of texels, or of blocks) and of a whole surface, tightly packed.
uint32_t FormatRowBytes(uint32_t format, uint32_t width);
size_t FormatSurfaceBytes(uint32_t format, uint32_t width, uint32_t height);
bool FormatHasAlpha(uint32_t format);
// True when the conversions below read and write the format.
bool IsConvertibleFormat(uint32_t format);
// A new, tightly packed surface of the format, zero-filled.
ImageSurface MakeSurface(uint32_t format, uint32_t width, uint32_t height);

// Texels as 32-bit ARGB (0xAARRGGBB), row-major, width * height entries.
typedef std::vector<uint32_t> ArgbPixels;

// Decodes a whole surface (rows `pitch` bytes apart) into ARGB. False for an unknown format.
bool ReadArgb(const uint8_t *src, uint32_t pitch, uint32_t format, uint32_t width, uint32_t height,
              ArgbPixels &out);
// Encodes ARGB into a whole surface (rows `pitch` bytes apart). False for an unknown format.
bool WriteArgb(const uint32_t *argb, uint32_t width, uint32_t height, uint32_t format, uint8_t *dst,
               uint32_t pitch);

// One 4x4 block of DXT1..DXT5 to or from 16 ARGB texels (row-major).
void DecodeDxtBlock(uint32_t format, const uint8_t *block, uint32_t texels[16]);
void EncodeDxtBlock(uint32_t format, const uint32_t texels[16], uint8_t *block);

// --- filtering -----------------------------------------------------------------

// D3DX filter numbers (low byte of a filter value).
enum ImageFilter : uint32_t {
  kFilterNone = 1,
  kFilterPoint = 2,
  kFilterLinear = 3,
  kFilterTriangle = 4,
  kFilterBox = 5
};

// Scales to newWidth x newHeight. None copies the overlapping corner and leaves
// the rest transparent black; point picks the nearest texel; linear is
// bilinear; triangle and box average the covered area when shrinking and
// interpolate when growing.
ArgbPixels ResizeArgb(const ArgbPixels &src, uint32_t width, uint32_t height, uint32_t newWidth,
                      uint32_t newHeight, uint32_t filter);
// The next mip level (each edge halved, at least 1) by a 2x2 box average.
ArgbPixels HalveArgb(const ArgbPixels &src, uint32_t width, uint32_t height);
// Number of levels of a full mip chain down to 1x1.
uint32_t FullMipCount(uint32_t width, uint32_t height);

// --- files -----------------------------------------------------------------

// Decodes a BMP, JPEG, TGA, PNG or DDS file. kResultOk, or kResultInvalidData
// for anything corrupt, truncated, unsupported or over the size limits (and
// kResultOutOfMemory). Nothing is logged: LastDecodeError() says why it failed.
int32_t DecodeImage(const void *data, size_t size, Image &out);
// What DecodeImage would give without the pixels where the header tells it
// (JPEG, whose decode can be large work for a few bytes): no surfaces then.
int32_t DescribeImage(const void *data, size_t size, Image &out);
const char *LastDecodeError();
void SetDecodeError(const char *format, ...) __attribute__((format(printf, 1, 2)));

int32_t DecodeDds(const uint8_t *data, size_t size, Image &out);
int32_t DecodeTga(const uint8_t *data, size_t size, Image &out);
int32_t DecodeBmp(const uint8_t *data, size_t size, Image &out);
int32_t DecodePng(const uint8_t *data, size_t size, Image &out);
int32_t DecodeJpeg(const uint8_t *data, size_t size, Image &out);
int32_t DescribeJpeg(const uint8_t *data, size_t size, Image &out);

// Encoders take ARGB texels. The BMP is 32-bit with alpha when `keepAlpha`, else 24-bit.
bool EncodeJpeg(const ArgbPixels &argb, uint32_t width, uint32_t height, int quality,
                std::vector<uint8_t> &out);
bool EncodeBmp(const ArgbPixels &argb, uint32_t width, uint32_t height, bool keepAlpha,
               std::vector<uint8_t> &out);

// True when a width x height surface is within the limits.
bool IsAcceptableSize(uint32_t width, uint32_t height);

// One line to the platform log, prefixed "d3dx9: ".
void ImageLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace d3dx9
