#pragma once
// The program's JPEG shots as RGB pixels, for the tests that look at them.
#include <string>
#include <vector>

struct RgbPicture {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgb;  // rows of R, G, B bytes
  bool Empty() const { return rgb.empty(); }
  int At(unsigned x, unsigned y, unsigned channel) const { return rgb[(y * width + x) * 3 + channel]; }
};

// Empty when the file is missing or cannot be decoded.
RgbPicture ReadJpeg(const std::string &path);
