/*
 * Reads and writes 8-bit RGB PNGs through libpng's simplified API and halves pictures by 2x2
 * averaging. It finds the grid region and channel with the largest mean absolute difference
 * between two same-size pictures. That region is then outlined in red on a brightened difference
 * picture. HalfSize runs before the comparison, and LargestRegionDifference's result feeds
 * DifferencePicture.
 */
#include "TourPictures.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

RgbPicture ReadPng(const std::string &path) {
  RgbPicture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  // The format is set after begin-read so that libpng converts any PNG to packed RGB.
  // PNG_IMAGE_SIZE must come after it to size the buffer for three bytes a pixel.
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows are packed with no padding. On failure the image is freed and an
  // empty picture is returned.
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return picture;
  }
  picture.width = image.width;
  picture.height = image.height;
  picture.rgb = std::move(rgb);
  return picture;
}

bool WritePng(const std::string &path, const RgbPicture &picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGB;
  // A stride of 0 reads rgb as width*height*3 packed bytes.
  return png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), 0, nullptr) != 0;
}

RgbPicture HalfSize(const RgbPicture &picture) {
  RgbPicture half;
  // With an odd width or height, the last column or row is dropped.
  half.width = picture.width / 2;
  half.height = picture.height / 2;
  half.rgb.resize(static_cast<size_t>(half.width) * half.height * 3);
  for (unsigned y = 0; y < half.height; ++y)
    for (unsigned x = 0; x < half.width; ++x)
      for (unsigned c = 0; c < 3; ++c) {
        const int sum = picture.At(2 * x, 2 * y, c) + picture.At(2 * x + 1, 2 * y, c) +
                        picture.At(2 * x, 2 * y + 1, c) + picture.At(2 * x + 1, 2 * y + 1, c);
        // Adding 2 rounds to the nearest value. For example, pixels 1, 2, 2, 2 sum to 7, and
        // (7+2)/4 gives 2 rather than 1.75 truncated to 1.
        half.rgb[(y * half.width + x) * 3 + c] = static_cast<unsigned char>((sum + 2) / 4);
      }
  return half;
}

RegionDifference LargestRegionDifference(const RgbPicture &a, const RgbPicture &b, unsigned columns,
                                         unsigned rows) {
  RegionDifference largest;
  // Starting at -1 makes the first region win even when every difference is 0.
  largest.value = -1;
  for (unsigned row = 0; row < rows; ++row)
    for (unsigned column = 0; column < columns; ++column) {
      RegionDifference region;
      region.column = column;
      region.row = row;
      // Integer division makes the regions tile the picture with no gaps. For example, a width of
      // 240 over 16 columns gives regions of 15 pixels.
      region.x = column * a.width / columns;
      region.y = row * a.height / rows;
      region.width = (column + 1) * a.width / columns - region.x;
      region.height = (row + 1) * a.height / rows - region.y;
      for (unsigned c = 0; c < 3; ++c) {
        long sum = 0;
        for (unsigned y = region.y; y < region.y + region.height; ++y)
          for (unsigned x = region.x; x < region.x + region.width; ++x)
            sum += std::abs(a.At(x, y, c) - b.At(x, y, c));
        region.channel = c;
        region.value = static_cast<double>(sum) / (region.width * region.height);
        // The strict > keeps the first of equal differences, in row, column, then channel order.
        if (region.value > largest.value) largest = region;
      }
    }
  return largest;
}

RgbPicture DifferencePicture(const RgbPicture &a, const RgbPicture &b, const RegionDifference &marked) {
  RgbPicture difference = a;
  for (size_t i = 0; i < difference.rgb.size(); ++i)
    difference.rgb[i] = static_cast<unsigned char>(std::min(255, 4 * std::abs(a.rgb[i] - b.rgb[i])));
  auto red = [&](unsigned x, unsigned y) {
    unsigned char *p = &difference.rgb[(y * difference.width + x) * 3];
    p[0] = 255, p[1] = 0, p[2] = 0;
  };
  // It draws the top and bottom edges, then the left and right edges, in the copy of a.
  for (unsigned x = marked.x; x < marked.x + marked.width; ++x)
    red(x, marked.y), red(x, marked.y + marked.height - 1);
  for (unsigned y = marked.y; y < marked.y + marked.height; ++y)
    red(marked.x, y), red(marked.x + marked.width - 1, y);
  return difference;
}
