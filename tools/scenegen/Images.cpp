#include "Images.h"

#include <cmath>

#include "Geometry.h"

namespace scenegen {

uint32_t Argb(float r, float g, float b, float a) {
  auto c = [](float v) { return static_cast<uint32_t>(v <= 0 ? 0 : v >= 1 ? 255 : v * 255 + 0.5f); };
  return (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

uint32_t SnowPixel(int x, int y, int) {
  float n = 0.9f + 0.1f * Hash(x, y, 1);
  return Argb(n * 0.95f, n * 0.97f, n, 1);
}
uint32_t WallPixel(int x, int y, int size) {
  float plank = ((y * 8 / size) % 2) ? 0.45f : 0.5f;
  float grain = 0.05f * Hash(x / 4, y, 2);
  return Argb(plank + grain, (plank + grain) * 0.7f, (plank + grain) * 0.45f, 1);
}
uint32_t RoofPixel(int x, int y, int size) {
  float snow = (y * 4 / size) % 2 ? 0.95f : 0.85f;
  return Argb(snow, snow, snow + 0.03f * Hash(x, y, 3), 1);
}
uint32_t FirPixel(int x, int y, int size) {
  float needle = Hash(x, y / 2, 4);
  float edge = std::fabs(static_cast<float>(x) / size - 0.5f) * 2;
  return Argb(0.05f, 0.25f + 0.2f * needle, 0.1f, edge < 0.9f + 0.1f * needle ? 1.0f : 0.0f);
}
uint32_t WaterPixel(int x, int y, int) {
  float n = Hash(x / 2, y / 2, 5);
  return Argb(0.1f, 0.2f + 0.05f * n, 0.35f + 0.1f * n, 1);
}
uint32_t IcePixel(int x, int y, int) {
  float n = Hash(x, y, 6);
  return Argb(0.75f + 0.1f * n, 0.85f + 0.1f * n, 0.95f, 1);
}
uint32_t IceAlphaPixel(int x, int y, int size) {
  float d = std::hypot(x - size / 2.0f, y - size / 2.0f) / (size / 2.0f);
  return Argb(1, 1, 1, d < 1 ? 0.6f + 0.3f * (1 - d) : 0.0f);
}
uint32_t BumpPixel(int x, int y, int) {
  float nx = Hash(x, y, 7) - 0.5f, ny = Hash(x, y, 8) - 0.5f;
  return Argb(0.5f + 0.2f * nx, 0.5f + 0.2f * ny, 1, 1);
}
uint32_t LightPixel(int x, int y, int size) {
  float v = 0.6f + 0.4f * static_cast<float>(x + y) / (2.0f * size);
  return Argb(v, v, v * 0.95f, 1);
}
uint32_t MoonPixel(int x, int y, int size) {
  float n = 0.7f + 0.2f * Hash(x / 3, y / 3, 9);
  float crater = std::hypot(x - size * 0.3f, y - size * 0.6f) < size * 0.1f ? 0.8f : 1.0f;
  return Argb(n * crater, n * crater, n * crater * 0.97f, 1);
}
uint32_t SpacePixel(int x, int y, int) {
  float star = Hash(x, y, 10) > 0.995f ? 1.0f : 0.0f;
  return Argb(star, star, star, 1);
}
uint32_t StarPixel(int x, int y, int size) {
  float d = std::hypot(x - size / 2.0f, y - size / 2.0f) / (size / 2.0f);
  return Argb(1, 1, 0.9f, d < 1 ? 1 - d : 0);
}
uint32_t IciclesPixel(int x, int y, int) {
  float n = Hash(x, y / 4, 12);
  return Argb(0.8f + 0.1f * n, 0.88f + 0.1f * n, 1, 1);
}
// Icicles hang from the top row: each column of cells has its own length.
uint32_t IciclesAlphaPixel(int x, int y, int size) {
  const int cell = size / 16;
  const float length = 0.3f + 0.7f * Hash(x / cell, 0, 13);
  const float across = std::fabs(static_cast<float>(x % cell) / cell - 0.5f) * 2;
  const float down = static_cast<float>(y) / size;
  const float width = 1 - down / length;  // narrows toward the tip
  return Argb(1, 1, 1, down < length && across < width ? 0.85f : 0.0f);
}
uint32_t TinPixel(int x, int y, int) {
  float n = 0.05f * Hash(x / 2, y, 14);
  return Argb(0.55f + n, 0.57f + n, 0.6f + n, 1);
}
// A sphere map of the night sky above snow: dark blue overhead, lighter toward
// the horizon ring, snow-grey below, with a bright spot for the lamp.
uint32_t EnvironmentPixel(int x, int y, int size) {
  float dx = (x + 0.5f) / size * 2 - 1, dy = (y + 0.5f) / size * 2 - 1;
  float r = std::sqrt(dx * dx + dy * dy);
  if (r > 1) return Argb(0, 0, 0, 1);
  float sky = dy < 0 ? 0.08f + 0.12f * r : 0.2f + 0.1f * (1 - r);
  float lamp = std::hypot(dx + 0.35f, dy + 0.3f) < 0.08f ? 0.5f : 0.0f;
  return Argb(sky * 0.8f + lamp, sky * 0.9f + lamp * 0.9f, sky * 1.3f + lamp * 0.7f, 1);
}
uint32_t SmokePixel(int x, int y, int size) {
  float d = std::fabs(static_cast<float>(x) / size - 0.5f) * 2;
  return Argb(0.6f, 0.6f, 0.65f, (1 - d) * 0.5f * (0.7f + 0.3f * Hash(x / 4, y / 4, 11)));
}

// An uncompressed 32-bit TGA, rows from the top.
std::string Tga(PixelFn pixel, int size) {
  std::string out;
  unsigned char header[18] = {};
  header[2] = 2;
  header[12] = static_cast<unsigned char>(size & 0xff), header[13] = static_cast<unsigned char>(size >> 8);
  header[14] = static_cast<unsigned char>(size & 0xff), header[15] = static_cast<unsigned char>(size >> 8);
  header[16] = 32;
  header[17] = 0x28;  // 8 alpha bits, top-left origin
  Put(out, header, sizeof(header));
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      uint32_t c = pixel(x, y, size);
      unsigned char bgra[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                               static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 24)};
      Put(out, bgra, 4);
    }
  return out;
}

}  // namespace scenegen
