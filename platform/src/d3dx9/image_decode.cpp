// Picks the decoder from the file's first bytes.
#include "image.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace d3dx9 {

namespace {
// Kept per thread, so concurrent decodes keep separate messages; a message longer than 255
// characters is cut.
thread_local char t_decodeError[256];
}

const char *LastDecodeError() { return t_decodeError; }

void SetDecodeError(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(t_decodeError, sizeof(t_decodeError), format, args);
  va_end(args);
}

int32_t DecodeImage(const void *data, size_t size, Image &out) {
  static const uint8_t kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!data || size == 0) return kResultInvalidData;
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  // Clears any message left by an earlier decode on this thread.
  SetDecodeError("%s", "");
  try {
    // Formats with magic numbers are tested first; TGA is tried only after all of them fail to
    // match.
    if (size >= 4 && memcmp(bytes, "DDS ", 4) == 0) return DecodeDds(bytes, size, out);
    if (size >= 8 && memcmp(bytes, kPngMagic, 8) == 0) return DecodePng(bytes, size, out);
    if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
      return DecodeJpeg(bytes, size, out);
    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return DecodeBmp(bytes, size, out);
    // TGA has no magic: its header must make sense.
    if (size >= 18 && bytes[1] <= 1 && (bytes[2] == 2 || bytes[2] == 3 || bytes[2] == 10 || bytes[2] == 11))
      return DecodeTga(bytes, size, out);
  } catch (const std::bad_alloc &) {
    // An allocation failure inside any decoder ends up here; out is reset so that no partial image
    // survives.
    SetDecodeError("out of memory while decoding an image of %zu bytes", size);
    out = Image();
    return kResultOutOfMemory;
  }
  SetDecodeError("image file type not recognised (%zu bytes)", size);
  return kResultInvalidData;
}

int32_t DescribeImage(const void *data, size_t size, Image &out) {
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  // Only JPEG has a header-only path; every other type is decoded in full.
  if (bytes && size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    SetDecodeError("%s", "");
    return DescribeJpeg(bytes, size, out);
  }
  return DecodeImage(data, size, out);
}

}  // namespace d3dx9
