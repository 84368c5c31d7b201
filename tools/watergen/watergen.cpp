// Writes "Bump.dds": a 128x128 A8R8G8B8 normal map of small tiling ripples
// for the water surface (x, y, z of the normal in red, green and blue, 0.5
// for a flat surface). Deterministic: the same bytes every build.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const int kSize = 128;

// Height of the ripple field at texel (x, y); whole periods keep it tiling.
double Height(double x, double y) {
  const double k = 2.0 * M_PI / kSize;
  return 0.50 * std::sin(k * (3 * x + 1 * y)) + 0.35 * std::sin(k * (-2 * x + 5 * y) + 1.3) +
         0.20 * std::sin(k * (7 * x - 4 * y) + 2.1) + 0.12 * std::sin(k * (9 * x + 11 * y) + 0.4);
}

void Put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: watergen Bump.dds\n");
    return 2;
  }
  std::vector<uint8_t> out;
  Put32(out, 0x20534444);  // "DDS "
  const uint32_t header[31] = {124, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000, kSize, kSize, kSize * 4, 0, 1};
  for (int i = 0; i < 31; ++i) {
    if (i == 18) {  // pixel format
      const uint32_t format[8] = {32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
      for (uint32_t v : format) Put32(out, v);
      i += 7;
      continue;
    }
    if (i == 26) {
      Put32(out, 0x1000);  // caps: texture
      continue;
    }
    Put32(out, header[i]);
  }
  const double strength = 6.0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      double dx = (Height(x + 1, y) - Height(x - 1, y)) * 0.5 * strength / 4.0;
      double dy = (Height(x, y + 1) - Height(x, y - 1)) * 0.5 * strength / 4.0;
      double nx = -dx, ny = -dy, nz = 1.0;
      double l = std::sqrt(nx * nx + ny * ny + nz * nz);
      auto byte = [](double v) { return static_cast<uint8_t>(std::lround((v * 0.5 + 0.5) * 255.0)); };
      out.push_back(byte(nz / l));  // blue
      out.push_back(byte(ny / l));  // green
      out.push_back(byte(nx / l));  // red
      out.push_back(255);
    }
  FILE *f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
    std::fprintf(stderr, "watergen: cannot write %s\n", argv[1]);
    if (f) std::fclose(f);
    return 1;
  }
  std::fclose(f);
  return 0;
}
