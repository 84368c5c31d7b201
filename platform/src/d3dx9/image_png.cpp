// PNG files through libpng's simplified reader.
#include "image.h"

#include <png.h>

#include <cstring>

namespace d3dx9 {

int32_t DecodePng(const uint8_t *data, size_t size, Image &out) {
  // The reader stops once the pixels are in; a file cut after them must still fail.
  static const uint8_t kEnd[8] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  if (!memmem(data, size, kEnd, sizeof(kEnd))) {
    SetDecodeError("PNG file is truncated (no end chunk)");
    return kResultInvalidData;
  }
  png_image png;
  memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data, size)) {
    SetDecodeError("PNG header is not readable: %s", png.message);
    return kResultInvalidData;
  }
  if (!IsAcceptableSize(png.width, png.height)) {
    SetDecodeError("PNG size %ux%u is not supported", png.width, png.height);
    png_image_free(&png);
    return kResultInvalidData;
  }
  bool colour = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
  bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  Image image;
  image.fileType = kFilePng;
  image.width = png.width;
  image.height = png.height;
  if (!colour && !alpha) {
    image.format = image.fileFormat = kFmtL8;
    png.format = PNG_FORMAT_GRAY;
  } else {
    image.format = alpha ? kFmtA8R8G8B8 : kFmtX8R8G8B8;
    image.fileFormat = image.format;
    png.format = PNG_FORMAT_BGRA;  // the byte order of A8R8G8B8 in memory
  }
  ImageSurface surface = MakeSurface(image.format, png.width, png.height);
  // On failure the reader frees its own state.
  if (!png_image_finish_read(&png, nullptr, surface.bytes.data(), static_cast<png_int_32>(surface.pitch),
                             nullptr)) {
    SetDecodeError("PNG data is not readable: %s", png.message);
    return kResultInvalidData;
  }
  image.surfaces.push_back(std::move(surface));
  out = std::move(image);
  return kResultOk;
}

}  // namespace d3dx9
