#include "Images.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
  return Argb(0.05f, 0.09f + 0.03f * n, 0.16f + 0.05f * n, 1);
}
uint32_t IcePixel(int x, int y, int) {
  float n = Hash(x, y, 6);
  return Argb(0.75f + 0.1f * n, 0.85f + 0.1f * n, 0.95f, 1);
}
// Across the ice sheet (v: 0 at the open water, 1 at the shore): thin and
// clear at its edge, whiter and more opaque toward the shore.
uint32_t IceAlphaPixel(int x, int y, int size) {
  const float v = (y + 0.5f) / size;
  const float edge = std::clamp((v - 0.02f) / 0.3f, 0.0f, 1.0f);
  const float patch = 0.5f + 0.5f * TileFbm(x * 8.0f / size, y * 2.0f / size, 8, 3, 44);
  return Argb(1, 1, 1, edge * edge * (3 - 2 * edge) * (0.62f + 0.3f * patch));
}
// Moonlight on the ice, a little brighter toward the shore where it is white.
uint32_t IceLightPixel(int, int y, int size) {
  const float v = (y + 0.5f) / size;
  return Argb(0.72f + 0.12f * v, 0.78f + 0.12f * v, 0.9f + 0.08f * v, 1);
}
uint32_t BumpPixel(int x, int y, int) {
  float nx = Hash(x, y, 7) - 0.5f, ny = Hash(x, y, 8) - 0.5f;
  return Argb(0.5f + 0.2f * nx, 0.5f + 0.2f * ny, 1, 1);
}
uint32_t LightPixel(int x, int y, int size) {
  float v = 0.6f + 0.4f * static_cast<float>(x + y) / (2.0f * size);
  return Argb(v, v, v * 0.95f, 1);
}
// The moon's face: bright highlands, darker seas and a few rayed craters,
// mapped round the sphere (u longitude, v latitude).
uint32_t MoonPixel(int x, int y, int size) {
  const float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
  const float seas = TileFbm(u * 4, v * 4, 4, 4, 90);
  float value = 0.86f - (seas > 0.05f ? 0.22f * std::min(1.0f, (seas - 0.05f) * 6) : 0.0f);
  value += 0.06f * TileFbm(u * 32, v * 32, 32, 2, 91);
  const struct {
    float u, v, r;
  } craters[] = {{0.3f, 0.62f, 0.03f}, {0.72f, 0.3f, 0.02f}, {0.55f, 0.75f, 0.015f}};
  for (const auto &c : craters) {
    const float d = std::hypot(u - c.u, (v - c.v) * 0.5f) / c.r;
    if (d < 1) value += 0.12f * (1 - d);
  }
  return Argb(value, value * 0.99f, value * 0.96f, 1);
}
// A faint band of unresolved stars across the space backgrounds.
uint32_t SpacePixel(int x, int y, int size) {
  float band = std::exp(-std::pow((static_cast<float>(y) / size - 0.5f) * 7.0f, 2.0f));
  float v = band * (0.06f + 0.05f * Hash(x / 4, y / 4, 10) + 0.03f * Hash(x, y, 13));
  return Argb(v, v, v * 1.15f, 1);
}
// The sky-gradient dome's haze: clear high up (row 0 is the top) so the
// stars show, thickening quickly in the last few degrees above the horizon.
uint32_t SkyGradientPixel(int, int y, int size) {
  float t = static_cast<float>(y) / (size - 1);
  return Argb(0.16f + 0.14f * t, 0.2f + 0.16f * t, 0.32f + 0.18f * t, 0.85f * std::pow(t, 6.0f));
}
uint32_t StarPixel(int x, int y, int size) {
  float d = std::hypot(x - size / 2.0f, y - size / 2.0f) / (size / 2.0f);
  return Argb(1, 1, 0.9f, d < 1 ? 1 - d : 0);
}
uint32_t IciclesPixel(int x, int y, int) {
  float n = Hash(x, y / 4, 12);
  return Argb(0.8f + 0.1f * n, 0.88f + 0.1f * n, 1, 1);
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

// ---- procedural textures ------------------------------------------------------

namespace scenegen {

namespace {

float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
float Lerp(float a, float b, float t) { return a + (b - a) * t; }
float Fade(float t) { return t * t * (3 - 2 * t); }
int Wrap(int v, int period) { return ((v % period) + period) % period; }

// A normal map (x, y in red, green; z in blue) from a height function by
// central differences.
uint32_t NormalFrom(float (*height)(int, int, int), int x, int y, int size, float strength) {
  const float dx = height(x + 1, y, size) - height(x - 1, y, size);
  const float dy = height(x, y + 1, size) - height(x, y - 1, size);
  Vec3 n = Normalize({-dx * strength, -dy * strength, 1});
  return Argb(0.5f + 0.5f * n.x, 0.5f + 0.5f * n.y, 0.5f + 0.5f * n.z, 1);
}

float SnowHeight(int x, int y, int size) { return TileFbm(x * 16.0f / size, y * 16.0f / size, 16, 4, 40); }
float StoneHeight(int x, int y, int size) { return TileFbm(x * 8.0f / size, y * 8.0f / size, 8, 5, 41); }
float IceHeight(int x, int y, int size) {
  return 0.6f * TileFbm(x * 4.0f / size, y * 4.0f / size, 4, 3, 42) +
         0.4f * std::fabs(TileNoise(x * 8.0f / size, y * 8.0f / size, 8, 43));
}

}  // namespace

float TileNoise(float x, float y, int period, int seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  const float tx = Fade(x - fx), ty = Fade(y - fy);
  auto at = [&](int i, int j) { return Hash(Wrap(i, period), Wrap(j, period), seed) * 2 - 1; };
  const float top = Lerp(at(ix, iy), at(ix + 1, iy), tx),
              bottom = Lerp(at(ix, iy + 1), at(ix + 1, iy + 1), tx);
  return Lerp(top, bottom, ty);
}

float TileFbm(float x, float y, int period, int octaves, int seed) {
  float sum = 0, amplitude = 0.5f, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += amplitude * TileNoise(x, y, period, seed + 31 * o);
    norm += amplitude;
    x *= 2, y *= 2, period *= 2;
    amplitude *= 0.5f;
  }
  return sum / norm;
}

// Snow: nearly white, a faint wind-ripple, a fine grain and sparse glints
// that sparkle where they catch the light. Nothing darker than a few
// percent below the mean, so that nothing reads as dirt.
uint32_t SnowGrainPixel(int x, int y, int size) {
  const float ripple = TileNoise(x * 6.0f / size + 0.3f * TileNoise(x * 2.0f / size, y * 2.0f / size, 2, 53),
                                 y * 16.0f / size, 6, 50);
  const float grain = Hash(x, y, 51) - 0.5f;
  const float glint = Hash(x, y, 52) > 0.992f ? 0.12f + 0.1f * Hash(x, y, 54) : 0.0f;
  const float v = 0.9f + 0.02f * ripple + 0.035f * grain + glint;
  return Argb(v * 0.96f, v * 0.98f, v, 1);
}
uint32_t SnowBumpPixel(int x, int y, int size) { return NormalFrom(SnowHeight, x, y, size, 3); }

// Birch: white bark with dark horizontal streaks (u round the trunk, v up).
uint32_t BirchBarkPixel(int x, int y, int size) {
  const float streak = TileNoise(x * 2.0f / size, y * 24.0f / size, 2, 60) +
                       0.3f * TileNoise(x * 16.0f / size, y * 48.0f / size, 16, 61);
  const float dark = streak > 0.55f ? 0.75f : 0.0f;
  const float grain = 0.05f * Hash(x, y / 3, 62);
  const float v = 0.86f - dark + grain;
  return Argb(v, v * 0.98f, v * 0.93f, 1);
}
// Dark bark: vertical furrows.
uint32_t BarkPixel(int x, int y, int size) {
  const float furrow = std::fabs(TileNoise(x * 12.0f / size, y * 2.0f / size, 12, 63));
  const float v = 0.12f + 0.22f * furrow + 0.04f * Hash(x, y, 64);
  return Argb(v * 1.05f, v * 0.85f, v * 0.7f, 1);
}
// Planks: boards across v with grain along u.
uint32_t PlankPixel(int x, int y, int size) {
  const int board = y * 6 / size;
  const float edge = (y * 6 % size) < size / 48 ? 0.55f : 1.0f;
  const float grain = TileFbm(x * 2.0f / size, y * 24.0f / size + board * 3.0f, 2, 3, 65);
  const float v = (0.38f + 0.06f * Hash(board, 0, 66) + 0.08f * grain) * edge;
  return Argb(v * 1.15f, v * 0.78f, v * 0.5f, 1);
}
// A log wall: round logs across v, darker in the joints.
uint32_t LogWallPixel(int x, int y, int size) {
  const float t = static_cast<float>(y * 8 % size) / size * 8;  // 0..1 across one log
  const float round = std::sin(t * 3.14159f);
  const float grain = TileFbm(x * 3.0f / size, y * 32.0f / size, 3, 3, 67);
  const float v = 0.16f + 0.3f * std::sqrt(Clamp01(round)) + 0.05f * grain;
  return Argb(v * 1.2f, v * 0.8f, v * 0.52f, 1);
}
// A snow-covered roof: white with soft ridges, the eave row darker.
uint32_t SnowRoofPixel(int x, int y, int size) {
  const float ridge = TileFbm(x * 6.0f / size, y * 2.0f / size, 6, 3, 68);
  const float v = 0.85f + 0.07f * ridge + 0.02f * Hash(x, y, 69);
  return Argb(v * 0.94f, v * 0.96f, v, 1);
}
uint32_t StonePixel(int x, int y, int size) {
  const float h = StoneHeight(x, y, size);
  const float fleck = Hash(x, y, 70) > 0.97f ? 0.08f : 0.0f;
  const float v = 0.34f + 0.16f * h + fleck;
  return Argb(v, v * 1.0f, v * 1.06f, 1);
}
uint32_t StoneBumpPixel(int x, int y, int size) { return NormalFrom(StoneHeight, x, y, size, 6); }
// Billowing smoke that tiles both ways: it repeats up the plume as it scrolls,
// so any edge of its own would cut the plume into stacked puffs with gaps
// between them. The still mask over it gives the plume its soft outline.
uint32_t SmokePixel(int x, int y, int size) {
  const float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
  const float billows = TileFbm(u * 3, v * 3, 3, 3, 16), swirl = TileFbm(u * 6, v * 6, 6, 2, 17);
  const float a = Clamp01(0.62f + 0.45f * billows + 0.15f * swirl) * 0.8f;
  const float shade = 0.86f + 0.14f * Clamp01(0.5f + swirl);
  return Argb(0.8f * shade, 0.81f * shade, 0.86f * shade, a);
}
// The plume's outline over its sheet (u across, v = 0 at the chimney): it
// comes out of the flue, widens and thins away as it rises.
uint32_t SmokeMaskPixel(int x, int y, int size) {
  if (x == 0 || y == 0 || x == size - 1 || y == size - 1) return Argb(1, 1, 1, 0);
  const float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
  const float side = Fade(Clamp01((0.5f - std::fabs(u - 0.5f)) / 0.3f));
  const float rise = Fade(Clamp01(v / 0.06f)), thin = 1 - Fade(Clamp01((v - 0.25f) / 0.72f));
  return Argb(1, 1, 1, side * rise * thin);
}

// Ice: pale blue-grey, darker where it is clear, with white cracks.
uint32_t FrozenIcePixel(int x, int y, int size) {
  const float clear = TileFbm(x * 3.0f / size, y * 3.0f / size, 3, 4, 71);
  const float crack = std::fabs(TileNoise(x * 8.0f / size, y * 8.0f / size, 8, 43)) < 0.03f ? 0.25f : 0.0f;
  const float v = 0.55f + 0.15f * clear + crack;
  return Argb(v * 0.8f, v * 0.9f, Clamp01(v * 1.1f), 1);
}
uint32_t IceNormalPixel(int x, int y, int size) { return NormalFrom(IceHeight, x, y, size, 1.5f); }
// A lit window: warm light behind four panes.
uint32_t WindowGlowPixel(int x, int y, int size) {
  const float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
  const bool frame = u < 0.08f || u > 0.92f || v < 0.08f || v > 0.92f || std::fabs(u - 0.5f) < 0.035f ||
                     std::fabs(v - 0.45f) < 0.035f;
  if (frame) return Argb(0.25f, 0.16f, 0.09f, 1);
  const float glow = 1.0f - 0.35f * std::hypot(u - 0.5f, v - 0.6f);
  return Argb(glow, glow * 0.72f, glow * 0.35f, 1);
}
// Painted boards of a door.
uint32_t DoorPaintPixel(int x, int y, int size) {
  const float seam = (x * 5 % size) < size / 40 ? 0.6f : 1.0f;
  const float wear = 0.06f * TileFbm(x * 4.0f / size, y * 4.0f / size, 4, 3, 72);
  const float v = (0.5f + wear) * seam;
  return Argb(v * 0.9f, v * 0.25f, v * 0.2f, 1);
}
// Fir boughs: dark needles, snow lying on top (v near 1 is the upper part),
// ragged transparent tips at v = 0.
uint32_t SnowyNeedlePixel(int x, int y, int size) {
  const float u = static_cast<float>(x) / size, v = static_cast<float>(y) / size;
  const float needles = Hash(x, y / 2, 73);
  const float clump = TileFbm(u * 8, v * 4, 8, 3, 74);
  const float snow = Clamp01((clump + 0.15f - 0.6f * (1 - v)) * 3);
  const float r = Lerp(0.04f + 0.03f * needles, 0.85f, snow), g = Lerp(0.16f + 0.12f * needles, 0.88f, snow),
              b = Lerp(0.08f + 0.04f * needles, 0.93f, snow);
  const float tip = 0.06f + 0.1f * Hash(x / 2, 0, 75);
  return Argb(r, g, b, v > tip ? 1.0f : 0.0f);
}
namespace {

// Distance from a point to a segment, in texels.
float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy + 1e-6f), 0.0f, 1.0f);
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

struct TwigSegment {
  float ax, ay, bx, by, width;
};

// A spray of twigs growing up the card from the middle of its lower edge:
// a stem that forks twice, each fork thinner.
const std::vector<TwigSegment> &TwigSpray() {
  static std::vector<TwigSegment> segments;
  if (!segments.empty()) return segments;
  struct Tip {
    float x, y, angle, length, width;
    int level;
  };
  std::vector<Tip> tips = {{0.5f, 1.0f, -kPi / 2, 0.42f, 0.028f, 0}};
  int seed = 0;
  while (!tips.empty()) {
    const Tip t = tips.back();
    tips.pop_back();
    const float bend = (Hash(seed++, 0, 79) - 0.5f) * 0.4f;
    const float ex = t.x + std::cos(t.angle + bend) * t.length,
                ey = t.y + std::sin(t.angle + bend) * t.length;
    segments.push_back({t.x, t.y, ex, ey, t.width});
    if (t.level >= 3) continue;
    // Side twigs along the way, then the fork at the end.
    for (int k = 0; k < 2; ++k) {
      const float at = 0.35f + 0.3f * k, side = (k % 2 ? 1.0f : -1.0f);
      const float sx = t.x + (ex - t.x) * at, sy = t.y + (ey - t.y) * at;
      tips.push_back({sx, sy, t.angle + side * (0.6f + 0.3f * Hash(seed++, 1, 79)), t.length * 0.45f,
                      t.width * 0.55f, t.level + 2});
    }
    for (float side : {-1.0f, 1.0f})
      tips.push_back({ex, ey, t.angle + side * (0.35f + 0.25f * Hash(seed++, 2, 79)), t.length * 0.62f,
                      t.width * 0.65f, t.level + 1});
  }
  return segments;
}

}  // namespace

// Bare twigs on a transparent card (v = 1 at the lower edge, where the card
// grows from its branch), with a little snow on their upper sides.
uint32_t TwigPixel(int x, int y, int size) {
  const float px = (x + 0.5f) / size, py = (y + 0.5f) / size;
  float nearest = 1e9f, width = 0;
  for (const TwigSegment &s : TwigSpray()) {
    const float d = SegmentDistance(px, py, s.ax, s.ay, s.bx, s.by) - s.width * 0.5f;
    if (d < nearest) nearest = d, width = s.width;
  }
  const float soft = 0.6f / size;
  const float alpha = std::clamp(0.5f - nearest / soft, 0.0f, 1.0f);
  // Snow lies on the twigs' upper edges, more on the thicker ones.
  const bool snow = Hash(x / 2, y, 78) > 0.55f && width > 0.01f && nearest > -width * 0.45f;
  if (snow) return Argb(0.82f, 0.85f, 0.9f, alpha);
  const float v = 0.16f + 0.06f * Hash(x, y, 80);
  return Argb(v * 1.1f, v * 0.95f, v * 0.8f, alpha);
}

// The sawn ends of logs: growth rings round the middle, a darker bark rim.
uint32_t LogEndPixel(int x, int y, int size) {
  const float r = std::hypot((x + 0.5f) / size - 0.5f, (y + 0.5f) / size - 0.5f) * 2;
  const float rings = 0.5f + 0.5f * std::sin(r * 38 + 2 * TileNoise(x * 4.0f / size, y * 4.0f / size, 4, 81));
  const float v = r > 0.92f ? 0.22f : 0.55f + 0.12f * rings + 0.05f * Hash(x, y, 82);
  return Argb(v * 1.1f, v * 0.88f, v * 0.62f, 1);
}

// Knitted wool: rows of small V stitches; the material gives the colour.
uint32_t KnitPixel(int x, int y, int size) {
  const int cell = std::max(1, size / 8);
  const float u = static_cast<float>(x % cell) / cell, v = static_cast<float>(y % cell) / cell;
  const float stitch = 1 - std::fabs(std::fabs(u - 0.5f) * 2 - v);
  return Argb(0.7f + 0.3f * stitch, 0.7f + 0.3f * stitch, 0.7f + 0.3f * stitch, 1);
}

// The sled's moulding: its inside across the left half, one wall to the
// other, its outside across the right half; the walls' tops catch the light,
// the floor and the underside lie in their own shade.
uint32_t RedPlasticPixel(int x, int y, int size) {
  const float u = (x + 0.5f) / size, v = 0.96f + 0.04f * Hash(x, y, 84);
  const bool inside = u < 0.5f;
  const float e = std::fabs(4 * (inside ? u : u - 0.5f) - 1);  // 1 at a wall's top, 0 mid-floor
  const float shade = inside ? 0.55f + 0.45f * e * e * e : 0.4f + 0.45f * e * e;
  return Argb(0.82f * v * shade, 0.1f * v * shade, 0.08f * v * shade, 1);
}

uint32_t PlainPixel(int x, int y, int) {
  const float v = 0.96f + 0.04f * Hash(x, y, 83);
  return Argb(v, v, v, 1);
}

// Painted toys: bands of red, white and blue round them.
uint32_t ToyPixel(int, int y, int size) {
  const int band = y * 6 / size;
  if (band % 3 == 0) return Argb(0.85f, 0.15f, 0.12f, 1);
  if (band % 3 == 1) return Argb(0.92f, 0.9f, 0.85f, 1);
  return Argb(0.15f, 0.3f, 0.75f, 1);
}

// A shooting star's streak along u: a bright head at u = 1 and a tail that
// fades toward u = 0, thin across v.
uint32_t ShootingStarPixel(int x, int y, int size) {
  const float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
  const float across = std::exp(-std::pow((v - 0.5f) * 9.0f, 2.0f));
  const float along = std::pow(u, 2.5f) + (u > 0.9f ? (u - 0.9f) * 8 : 0.0f);
  return Argb(0.9f + 0.1f * u, 0.95f, 1, std::min(1.0f, across * along));
}
uint32_t LampGlassPixel(int x, int y, int size) {
  const float d = std::hypot((x + 0.5f) / size - 0.5f, (y + 0.5f) / size - 0.5f) * 2;
  const float v = Clamp01(1.1f - 0.5f * d);
  return Argb(v, v * 0.85f, v * 0.55f, 1);
}
// Amber panes of a lantern: dark glass, a little lighter in the middle, that
// takes its glow from the light behind it rather than from the lamps on it.
uint32_t AmberGlassPixel(int x, int y, int size) {
  const float d = std::hypot((x + 0.5f) / size - 0.5f, (y + 0.5f) / size - 0.5f) * 2;
  const float v = 0.3f + 0.12f * Clamp01(1 - d);
  return Argb(v, v * 0.62f, v * 0.28f, 1);
}
// Far hills: forest-dark along the ridge (v = 0 at the top of the band),
// fading into snow fields below, with a faint texture of woods.
uint32_t FarHillsPixel(int x, int y, int size) {
  const float u = static_cast<float>(x) / size, v = static_cast<float>(y) / size;
  const float woods = 0.5f + 0.5f * TileFbm(u * 32, v * 8, 32, 3, 80);
  const float snow = Clamp01(v * 1.6f - 0.2f) * (0.8f + 0.2f * woods);
  const float r = Lerp(0.12f, 0.42f, snow), g = Lerp(0.15f, 0.45f, snow), b = Lerp(0.2f, 0.52f, snow);
  return Argb(r, g, b, 1);
}
uint32_t PondBedPixel(int x, int y, int size) {
  const float v = 0.14f + 0.08f * TileFbm(x * 4.0f / size, y * 4.0f / size, 4, 4, 83);
  return Argb(v * 0.8f, v, v * 0.9f, 1);
}
// Plain cloth for the placeholder figures.
uint32_t CoatPixel(int x, int y, int size) {
  const float v = 0.35f + 0.05f * TileFbm(x * 8.0f / size, y * 8.0f / size, 8, 2, 84);
  return Argb(v * 0.5f, v * 0.6f, v, 1);
}

// ---- sprites of the light particles and the snow ----------------------------

namespace {

// A soft round glow: white core, coloured rim.
uint32_t GlowPixel(int x, int y, int size, float r, float g, float b) {
  float d = std::hypot(x + 0.5f - size / 2.0f, y + 0.5f - size / 2.0f) / (size / 2.0f);
  float a = d < 1 ? (1 - d) * (1 - d) : 0.0f;
  float core = d < 0.3f ? 1 - d / 0.3f : 0.0f;
  return Argb(r + (1 - r) * core, g + (1 - g) * core, b + (1 - b) * core, a);
}

uint32_t Crc32(const std::string &bytes, size_t from) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= static_cast<unsigned char>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBigEndian(std::string &out, uint32_t value) {
  unsigned char b[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  Put(out, b, 4);
}

void PngChunk(std::string &out, const char *type, const std::string &data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out += type;
  out += data;
  PutBigEndian(out, Crc32(out, start));
}

}  // namespace

uint32_t LedPixel(int x, int y, int size) { return GlowPixel(x, y, size, 0.6f, 0.8f, 1.0f); }
uint32_t LampPixel(int x, int y, int size) { return GlowPixel(x, y, size, 1.0f, 0.7f, 0.3f); }

// Four flakes in a 2 x 2 atlas: white, the shape only in the alpha. A solid
// core keeps them visible when they are drawn only a few pixels wide.
uint32_t FlakePixel(int x, int y, int size) {
  const int cell = size / 2;
  const int kind = (x / cell) * 2 + (y / cell);
  const float cx = (x % cell) + 0.5f - cell / 2.0f, cy = (y % cell) + 0.5f - cell / 2.0f;
  const float d = std::hypot(cx, cy) / (cell / 2.0f);
  const float angle = std::atan2(cy, cx);
  const float core = d < 0.45f ? 1.0f : 0.0f;
  float a = d < 1 ? 1 - d : 0.0f;  // a soft dot
  if (kind > 0) {
    // Star flakes with 4, 6 or 8 arms.
    const int arms = 2 + 2 * kind;
    const float arm = std::fabs(std::cos(angle * arms / 2.0f));
    a = d < 1 ? (1 - d * d) * (0.3f + 0.7f * arm * arm) : 0.0f;
  }
  a = a > core ? a : core;
  return Argb(1, 1, 1, a > 1 ? 1 : a);
}

std::string Png(PixelFn pixel, int size) {
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < size; ++x) {
      uint32_t c = pixel(x, y, size);
      unsigned char rgba[4] = {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                               static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 24)};
      Put(raw, rgba, 4);
    }
  }
  // Stored deflate blocks of at most 65535 bytes, then the Adler-32 sum.
  std::string z = "\x78\x01";
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n >= raw.size() ? 1 : 0);
    unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                            static_cast<unsigned char>(~n), static_cast<unsigned char>(~n >> 8)};
    Put(z, len, 4);
    z.append(raw, at, n);
    if (at + n >= raw.size()) break;
  }
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  PutBigEndian(z, (b << 16) | a);
  std::string ihdr;
  PutBigEndian(ihdr, static_cast<uint32_t>(size));
  PutBigEndian(ihdr, static_cast<uint32_t>(size));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
  std::string out = "\x89PNG\r\n\x1a\n";
  PngChunk(out, "IHDR", ihdr);
  PngChunk(out, "IDAT", z);
  PngChunk(out, "IEND", std::string());
  return out;
}

}  // namespace scenegen
