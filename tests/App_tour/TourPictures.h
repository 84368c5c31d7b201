#pragma once
// The tour test's pictures: the program's JPEG shots, the PNG references, and
// their difference region by region.
#include <string>
#include <vector>

#include "RgbJpeg.h"

// Empty when the file is missing or cannot be decoded.
RgbPicture ReadPng(const std::string &path);
bool WritePng(const std::string &path, const RgbPicture &picture);

// Each 2x2 block of pixels averaged into one (rounded).
RgbPicture HalfSize(const RgbPicture &picture);

// The mean absolute difference of one channel over one region of a grid.
struct RegionDifference {
  unsigned column = 0, row = 0, channel = 0;
  unsigned x = 0, y = 0, width = 0, height = 0;  // the region in pixels
  double value = 0;
};

// The largest mean absolute difference over every region of a grid of
// `columns` x `rows` and every channel; both pictures of one size.
RegionDifference LargestRegionDifference(const RgbPicture &a, const RgbPicture &b, unsigned columns,
                                         unsigned rows);

// |a - b| four times brighter, with the region's outline in red.
RgbPicture DifferencePicture(const RgbPicture &a, const RgbPicture &b, const RegionDifference &marked);
