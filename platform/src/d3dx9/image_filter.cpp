// Scaling and mip generation of ARGB texels.
#include "image.h"

#include <algorithm>
#include <cmath>

namespace d3dx9 {

// The texel product is taken in 64 bits: 16384x4096 (exactly 64M texels) passes, but 16384x16384
// fails even though each edge is in range.
bool IsAcceptableSize(uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && width <= kMaxImageEdge && height <= kMaxImageEdge &&
         static_cast<uint64_t>(width) * height <= kMaxImageTexels;
}

// Counts halvings until both edges reach 1, with each edge floored at 1: 256x64 gives 9 levels.
uint32_t FullMipCount(uint32_t width, uint32_t height) {
  uint32_t levels = 1;
  while (width > 1 || height > 1) {
    width = std::max(1u, width / 2);
    height = std::max(1u, height / 2);
    ++levels;
  }
  return levels;
}

// An odd edge drops its last texel: a 5-wide source gives 2 columns, built from source columns
// 0..3.
ArgbPixels HalveArgb(const ArgbPixels &src, uint32_t width, uint32_t height) {
  uint32_t w = std::max(1u, width / 2), h = std::max(1u, height / 2);
  ArgbPixels out(static_cast<size_t>(w) * h);
  // An edge of 1 is not halved, so a 1xN source averages only vertical pairs.
  uint32_t xs = width > 1 ? 2 : 1, ys = height > 1 ? 2 : 1;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t sum[4] = {0, 0, 0, 0};
      for (uint32_t dy = 0; dy < ys; ++dy)
        for (uint32_t dx = 0; dx < xs; ++dx) {
          uint32_t c = src[static_cast<size_t>(y * ys + dy) * width + x * xs + dx];
          // Channel k is bits 8k..8k+7: blue, green, red, then alpha.
          for (int k = 0; k < 4; ++k) sum[k] += (c >> (8 * k)) & 0xFF;
        }
      uint32_t n = xs * ys, c = 0;
      // Rounds to nearest; n is 4, 2 or 1.
      for (int k = 0; k < 4; ++k) c |= ((sum[k] + n / 2) / n) << (8 * k);
      out[static_cast<size_t>(y) * w + x] = c;
    }
  }
  return out;
}

namespace {

struct Tap {
  uint32_t index;
  float weight;
};

// For each destination index, the source texels it reads and their weights.
std::vector<std::vector<Tap>> AxisTaps(uint32_t srcSize, uint32_t dstSize, uint32_t filter) {
  // One list per destination index; the weights in each list sum to 1, up to float rounding.
  std::vector<std::vector<Tap>> taps(dstSize);
  double scale = static_cast<double>(srcSize) / dstSize;
  for (uint32_t d = 0; d < dstSize; ++d) {
    std::vector<Tap> &t = taps[d];
    if (filter == kFilterPoint) {
      // Picks the source texel under the destination centre: scaling 4 to 2 picks texels 1 and 3.
      uint32_t s = std::min(srcSize - 1, static_cast<uint32_t>((d + 0.5) * scale));
      t.push_back({s, 1.0f});
    } else if ((filter == kFilterTriangle || filter == kFilterBox) && srcSize > dstSize) {
      // Area average over the covered span.
      double lo = d * scale, hi = (d + 1) * scale;
      // For 5 to 2 the scale is 2.5: destination 0 covers 0..2.5, so texels 0, 1 and 2 get weights
      // 0.4, 0.4 and 0.2.
      for (uint32_t s = static_cast<uint32_t>(lo); s < srcSize && s < hi; ++s) {
        double cover = std::min<double>(hi, s + 1) - std::max<double>(lo, s);
        if (cover > 1e-9) t.push_back({s, static_cast<float>(cover / scale)});
      }
    } else {
      // Centre-aligned position, clamped to the edge texels: 2 to 4 gives 0 (clamped from -0.25),
      // 0.25, 0.75 and 1 (clamped from 1.25).
      double pos = (d + 0.5) * scale - 0.5;
      pos = std::clamp(pos, 0.0, static_cast<double>(srcSize - 1));
      uint32_t s0 = static_cast<uint32_t>(pos);
      uint32_t s1 = std::min(srcSize - 1, s0 + 1);
      float f = static_cast<float>(pos - s0);
      t.push_back({s0, 1.0f - f});
      // A zero fraction, or the last texel, leaves a single tap of weight 1.
      if (s1 != s0 && f > 0.0f) t.push_back({s1, f});
    }
  }
  return taps;
}

}  // namespace

ArgbPixels ResizeArgb(const ArgbPixels &src, uint32_t width, uint32_t height, uint32_t newWidth,
                      uint32_t newHeight, uint32_t filter) {
  // Only the low byte selects the filter; any flag bits above it are ignored.
  filter &= 0xFF;
  // An unchanged size returns a copy of src, whatever the filter.
  if (newWidth == width && newHeight == height) return src;
  ArgbPixels out(static_cast<size_t>(newWidth) * newHeight, 0);
  // Filter 0 behaves as none.
  if (filter == kFilterNone || filter == 0) {
    for (uint32_t y = 0; y < std::min(height, newHeight); ++y)
      for (uint32_t x = 0; x < std::min(width, newWidth); ++x)
        out[static_cast<size_t>(y) * newWidth + x] = src[static_cast<size_t>(y) * width + x];
    return out;
  }
  // Filter numbers above box fall back to triangle.
  if (filter > kFilterBox) filter = kFilterTriangle;
  std::vector<std::vector<Tap>> xt = AxisTaps(width, newWidth, filter);
  std::vector<std::vector<Tap>> yt = AxisTaps(height, newHeight, filter);
  // Horizontal pass into floats, then vertical.
  std::vector<float> mid(static_cast<size_t>(newWidth) * height * 4);
  // The horizontal pass covers every source row, giving newWidth x height x 4 floats for the
  // vertical pass to read.
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t *row = src.data() + static_cast<size_t>(y) * width;
    float *m = mid.data() + static_cast<size_t>(y) * newWidth * 4;
    for (uint32_t x = 0; x < newWidth; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (const Tap &t : xt[x]) {
        uint32_t c = row[t.index];
        for (int k = 0; k < 4; ++k) acc[k] += t.weight * static_cast<float>((c >> (8 * k)) & 0xFF);
      }
      for (int k = 0; k < 4; ++k) m[x * 4 + k] = acc[k];
    }
  }
  for (uint32_t y = 0; y < newHeight; ++y) {
    for (uint32_t x = 0; x < newWidth; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (const Tap &t : yt[y]) {
        const float *m = mid.data() + (static_cast<size_t>(t.index) * newWidth + x) * 4;
        for (int k = 0; k < 4; ++k) acc[k] += t.weight * m[k];
      }
      uint32_t c = 0;
      for (int k = 0; k < 4; ++k) {
        // Adds 0.5 to round, and clamps so that float error cannot push a channel out of 0..255.
        float v = std::clamp(acc[k] + 0.5f, 0.0f, 255.0f);
        c |= static_cast<uint32_t>(v) << (8 * k);
      }
      out[static_cast<size_t>(y) * newWidth + x] = c;
    }
  }
  return out;
}

}  // namespace d3dx9
