// scenegen: writes the stand-in scene packs of the winter scene.
//
//   scenegen <directory>                 Frostmere.SSS, Space.SSS and Planets.SSS
//   scenegen --synthetic <MB> <file>     one large pack of that many megabytes,
//                                        for load benchmarks
//
// The output depends on nothing but this program: the same bytes every run.
// The scene is described by the tables below; the code only turns them into
// meshes, images and messages.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Scene.pb.h"

namespace {

// Flexible vertex format bits used by the packs.
enum : uint32_t {
  kFvfXyz = 0x002,
  kFvfXyzB4 = 0x00c,
  kFvfNormal = 0x010,
  kFvfDiffuse = 0x040,
  kFvfTex1 = 0x100,
  kFvfTex2 = 0x200,
  kFvfLastBetaUByte4 = 0x1000,
};
constexpr uint32_t kFvfPosNormal = kFvfXyz | kFvfNormal;                                  // 0x012
constexpr uint32_t kFvfPosNormalTex1 = kFvfXyz | kFvfNormal | kFvfTex1;                   // 0x112
constexpr uint32_t kFvfPosNormalTex2 = kFvfXyz | kFvfNormal | kFvfTex2;                   // 0x212
constexpr uint32_t kFvfPosNormalColorTex2 = kFvfPosNormalTex2 | kFvfDiffuse;              // 0x252
constexpr uint32_t kFvfSkinned = kFvfXyzB4 | kFvfLastBetaUByte4 | kFvfNormal | kFvfTex1;  // 0x111C

constexpr float kPi = 3.14159265358979f;

struct Vec3 {
  float x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 Normalize(Vec3 v) {
  float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0 ? v * (1.0f / l) : v;
}

struct Vertex {
  Vec3 pos;
  Vec3 normal;
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  uint32_t color = 0xffffffff;
  float weights[3] = {1, 0, 0};
  uint8_t bones[4] = {0, 0, 0, 0};
};

struct Geometry {
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
};

// A deterministic hash noise in 0..1.
float Hash(int x, int y, int seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return static_cast<float>(h & 0xffffff) / static_cast<float>(0xffffff);
}

// ---- shapes --------------------------------------------------------------

// Ground: a grid over x, y with a height function; the pond is a dip.
float GroundHeight(float x, float y) {
  float d = std::sqrt((x - 40) * (x - 40) + (y + 30) * (y + 30));
  float pond = d < 30 ? -2.5f * std::cos(d / 30 * kPi * 0.5f) : 0.0f;
  return pond + 1.5f * std::sin(x * 0.021f) * std::cos(y * 0.017f);
}

Geometry Grid(float size, int cells, bool terrain) {
  Geometry g;
  for (int j = 0; j <= cells; ++j)
    for (int i = 0; i <= cells; ++i) {
      Vertex v;
      float x = (static_cast<float>(i) / cells - 0.5f) * size,
            y = (static_cast<float>(j) / cells - 0.5f) * size;
      float h = terrain ? GroundHeight(x, y) : 0.0f;
      float e = size / cells;
      Vec3 dx{2 * e, 0, terrain ? GroundHeight(x + e, y) - GroundHeight(x - e, y) : 0};
      Vec3 dy{0, 2 * e, terrain ? GroundHeight(x, y + e) - GroundHeight(x, y - e) : 0};
      v.pos = {x, y, h};
      v.normal = Normalize(Cross(dx, dy));
      v.u0 = static_cast<float>(i) / cells * 8, v.v0 = static_cast<float>(j) / cells * 8;
      v.u1 = static_cast<float>(i) / cells, v.v1 = static_cast<float>(j) / cells;
      g.vertices.push_back(v);
    }
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      uint16_t a = static_cast<uint16_t>(j * (cells + 1) + i), b = static_cast<uint16_t>(a + 1),
               c = static_cast<uint16_t>(a + cells + 1), d = static_cast<uint16_t>(c + 1);
      g.indices.insert(g.indices.end(), {a, b, d, a, d, c});
    }
  return g;
}

// A flat polygon, fanned from its first corner; the normal comes from the
// edges leaving the first corner.
template <size_t N>
void AddFace(Geometry &g, const Vec3 (&corners)[N], const float (&uv)[N][2]) {
  Vec3 n = Normalize(Cross(corners[1] - corners[0], corners[N - 1] - corners[0]));
  uint16_t base = static_cast<uint16_t>(g.vertices.size());
  for (size_t k = 0; k < N; ++k) {
    Vertex v;
    v.pos = corners[k];
    v.normal = n;
    v.u0 = v.u1 = uv[k][0];
    v.v0 = v.v1 = uv[k][1];
    g.vertices.push_back(v);
  }
  for (size_t k = 1; k + 1 < N; ++k)
    g.indices.insert(g.indices.end(),
                     {base, static_cast<uint16_t>(base + k), static_cast<uint16_t>(base + k + 1)});
}

void AddQuad(Geometry &g, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3) {
  AddFace(g, {p0, p1, p2, p3}, {{0, 1}, {1, 1}, {1, 0}, {0, 0}});
}

void AddTriangle(Geometry &g, Vec3 p0, Vec3 p1, Vec3 p2) {
  AddFace(g, {p0, p1, p2}, {{0, 1}, {1, 1}, {0.5f, 0}});
}

// A box standing on z = 0, with a pitched roof and gables when roof > 0.
Geometry Box(float sx, float sy, float sz, float roof) {
  Geometry g;
  float x = sx / 2, y = sy / 2;
  AddQuad(g, {-x, -y, 0}, {x, -y, 0}, {x, -y, sz}, {-x, -y, sz});
  AddQuad(g, {x, -y, 0}, {x, y, 0}, {x, y, sz}, {x, -y, sz});
  AddQuad(g, {x, y, 0}, {-x, y, 0}, {-x, y, sz}, {x, y, sz});
  AddQuad(g, {-x, y, 0}, {-x, -y, 0}, {-x, -y, sz}, {-x, y, sz});
  if (roof > 0) {
    AddQuad(g, {-x - 0.5f, -y - 0.5f, sz}, {x + 0.5f, -y - 0.5f, sz}, {x + 0.5f, 0, sz + roof},
            {-x - 0.5f, 0, sz + roof});
    AddQuad(g, {x + 0.5f, y + 0.5f, sz}, {-x - 0.5f, y + 0.5f, sz}, {-x - 0.5f, 0, sz + roof},
            {x + 0.5f, 0, sz + roof});
    AddTriangle(g, {-x, y, sz}, {-x, -y, sz}, {-x, 0, sz + roof});
    AddTriangle(g, {x, -y, sz}, {x, y, sz}, {x, 0, sz + roof});
  } else {
    AddQuad(g, {-x, -y, sz}, {x, -y, sz}, {x, y, sz}, {-x, y, sz});
  }
  return g;
}

// A fir: three stacked cones; texture v runs from 0 at the tips to 1 inside.
Geometry Fir(float radius, float height, int segments) {
  Geometry g;
  for (int tier = 0; tier < 3; ++tier) {
    float base = height * (0.15f + 0.25f * tier), top = base + height * (0.55f - 0.1f * tier);
    float r = radius * (1.0f - 0.28f * tier);
    uint16_t apex = static_cast<uint16_t>(g.vertices.size());
    Vertex tip;
    tip.pos = {0, 0, top};
    tip.normal = {0, 0, 1};
    tip.u0 = 0.5f, tip.v0 = 1.0f;
    g.vertices.push_back(tip);
    for (int s = 0; s <= segments; ++s) {
      float a = 2 * kPi * s / segments;
      Vertex v;
      v.pos = {r * std::cos(a), r * std::sin(a), base};
      v.normal = Normalize({std::cos(a), std::sin(a), r / (top - base)});
      v.u0 = static_cast<float>(s) / segments, v.v0 = 0.0f;
      v.u1 = v.u0, v.v1 = 0.5f;
      g.vertices.push_back(v);
    }
    for (int s = 0; s < segments; ++s)
      g.indices.insert(g.indices.end(),
                       {apex, static_cast<uint16_t>(apex + 1 + s), static_cast<uint16_t>(apex + 2 + s)});
  }
  return g;
}

Geometry Disc(float radius, int segments) {
  Geometry g;
  Vertex c;
  c.pos = {0, 0, 0};
  c.normal = {0, 0, 1};
  c.u0 = c.v0 = c.u1 = c.v1 = 0.5f;
  g.vertices.push_back(c);
  for (int s = 0; s <= segments; ++s) {
    float a = 2 * kPi * s / segments;
    Vertex v;
    v.pos = {radius * std::cos(a), radius * std::sin(a), 0};
    v.normal = {0, 0, 1};
    v.u0 = v.u1 = 0.5f + 0.5f * std::cos(a);
    v.v0 = v.v1 = 0.5f + 0.5f * std::sin(a);
    g.vertices.push_back(v);
  }
  for (int s = 0; s < segments; ++s)
    g.indices.insert(g.indices.end(), {0, static_cast<uint16_t>(1 + s), static_cast<uint16_t>(2 + s)});
  return g;
}

// A sphere (or the upper half of one) with a colour gradient from the
// horizon to the top.
Geometry Sphere(float radius, int rings, int segments, bool dome, uint32_t bottomColor, uint32_t topColor,
                bool inward) {
  Geometry g;
  float lowest = dome ? 0.0f : -kPi / 2;
  for (int r = 0; r <= rings; ++r) {
    float lat = lowest + (kPi / 2 - lowest) * r / rings;
    float t = static_cast<float>(r) / rings;
    uint32_t color = 0xff000000;
    for (int shift = 0; shift < 24; shift += 8) {
      float a = static_cast<float>((bottomColor >> shift) & 0xff),
            b = static_cast<float>((topColor >> shift) & 0xff);
      color |= static_cast<uint32_t>(a + (b - a) * t) << shift;
    }
    for (int s = 0; s <= segments; ++s) {
      float lon = 2 * kPi * s / segments;
      Vertex v;
      Vec3 n{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
      v.pos = n * radius;
      v.normal = inward ? n * -1.0f : n;
      v.u0 = v.u1 = static_cast<float>(s) / segments;
      v.v0 = v.v1 = 1.0f - t;
      v.color = color;
      g.vertices.push_back(v);
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      uint16_t a = static_cast<uint16_t>(r * (segments + 1) + s), b = static_cast<uint16_t>(a + 1),
               c = static_cast<uint16_t>(a + segments + 1), d = static_cast<uint16_t>(c + 1);
      if (inward)
        g.indices.insert(g.indices.end(), {a, d, b, a, c, d});
      else
        g.indices.insert(g.indices.end(), {a, b, d, a, d, c});
    }
  return g;
}

// A flat quad in the object's XZ plane facing +Y (billboards turn +Y to the
// camera).
Geometry Plane(float width, float height) {
  Geometry g;
  float w = width / 2;
  AddQuad(g, {-w, 0, 0}, {w, 0, 0}, {w, 0, height}, {-w, 0, height});
  return g;
}

// A hanging rope along -Z, weighted between two bones by height.
Geometry Rope(float radius, float length, int segments, int rings) {
  Geometry g;
  for (int r = 0; r <= rings; ++r) {
    float t = static_cast<float>(r) / rings;
    for (int s = 0; s <= segments; ++s) {
      float a = 2 * kPi * s / segments;
      Vertex v;
      v.pos = {radius * std::cos(a), radius * std::sin(a), -length * t};
      v.normal = {std::cos(a), std::sin(a), 0};
      v.u0 = static_cast<float>(s) / segments, v.v0 = t;
      v.weights[0] = 1 - t, v.weights[1] = t, v.weights[2] = 0;
      v.bones[0] = 0, v.bones[1] = 1;
      g.vertices.push_back(v);
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      uint16_t a = static_cast<uint16_t>(r * (segments + 1) + s), b = static_cast<uint16_t>(a + 1),
               c = static_cast<uint16_t>(a + segments + 1), d = static_cast<uint16_t>(c + 1);
      g.indices.insert(g.indices.end(), {a, c, d, a, d, b});
    }
  return g;
}

// ---- vertex bytes ----------------------------------------------------------

void Put(std::string &out, const void *data, size_t size) {
  out.append(static_cast<const char *>(data), size);
}
void PutFloat(std::string &out, float value) { Put(out, &value, 4); }

std::string VertexBytes(const Geometry &g, uint32_t fvf) {
  std::string out;
  const int sets = (fvf >> 8) & 0xf;
  for (const Vertex &v : g.vertices) {
    PutFloat(out, v.pos.x), PutFloat(out, v.pos.y), PutFloat(out, v.pos.z);
    if ((fvf & 0x0e) == kFvfXyzB4) {
      for (float w : v.weights) PutFloat(out, w);
      Put(out, v.bones, 4);
    }
    if (fvf & kFvfNormal) PutFloat(out, v.normal.x), PutFloat(out, v.normal.y), PutFloat(out, v.normal.z);
    if (fvf & kFvfDiffuse) Put(out, &v.color, 4);
    if (sets >= 1) PutFloat(out, v.u0), PutFloat(out, v.v0);
    if (sets >= 2) PutFloat(out, v.u1), PutFloat(out, v.v1);
  }
  return out;
}

// The shapes are built counter-clockwise seen from their front; the device
// takes clockwise triangles as front faces, so each triangle is written with
// its last two corners swapped.
std::string IndexBytes(const Geometry &g) {
  std::string out;
  for (size_t t = 0; t + 2 < g.indices.size(); t += 3) {
    for (uint16_t i : {g.indices[t], g.indices[t + 2], g.indices[t + 1]}) {
      unsigned char b[2] = {static_cast<unsigned char>(i & 0xff), static_cast<unsigned char>(i >> 8)};
      Put(out, b, 2);
    }
  }
  return out;
}

// ---- images ----------------------------------------------------------------

typedef uint32_t (*PixelFn)(int x, int y, int size);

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

// ---- the scene as data -------------------------------------------------------

struct ImageEntry {
  const char *name;
  PixelFn pixel;
  int size;
};

struct MapEntry {
  const char *type;
  int channel;
  const char *texture;
};

struct MaterialEntry {
  const char *name;
  float r, g, b;
  bool twoSided;
  int alphaRef;
  std::vector<MapEntry> maps;
};

enum class Shape { None, Ground, Flat, House, Box, Fir, Disc, Sphere, Dome, Plane, Band, Rope };

struct ObjectEntry {
  const char *name;
  const char *parent;
  Shape shape;
  float size;
  uint32_t fvf;
  const char *material;
  Vec3 position;
  float turn;       // about Z, degrees
  int swingFrames;  // > 1: a key-framed swing about X at 30 frames a second
  std::vector<const char *> bones;
};

struct LightEntry {
  const char *name;
  ScenePack::Light::Type type;
  Vec3 position;
  float r, g, b;
  float range;
  std::vector<const char *> excluded;
};

struct CameraEntry {
  const char *name;
  Vec3 eye, target;
  float fov;  // vertical, radians
};

struct PackEntry {
  const char *file;
  std::vector<ImageEntry> images;
  std::vector<MaterialEntry> materials;
  std::vector<ObjectEntry> objects;
  std::vector<LightEntry> lights;
  std::vector<CameraEntry> cameras;
  bool hasEnvironment;
  std::vector<const char *> ambientExcluded;
};

const Vec3 kPond{40, -30, -0.6f};

std::vector<PackEntry> ScenePacks() {
  std::vector<PackEntry> packs;

  PackEntry main;
  main.file = "Frostmere.SSS";
  main.images = {{"Snow01.tga", SnowPixel, 64},
                 {"Wall01.tga", WallPixel, 64},
                 {"Roof01.tga", RoofPixel, 64},
                 {"Fir01.tga", FirPixel, 64},
                 {"Water01.tga", WaterPixel, 64},
                 {"Ice01.tga", IcePixel, 64},
                 {"Ice01_alpha.tga", IceAlphaPixel, 64},
                 {"Ice01_bump.tga", BumpPixel, 64},
                 {"Lightmap01.tga", LightPixel, 32},
                 {"Smoke01.tga", SmokePixel, 32},
                 {"Halo01.tga", StarPixel, 32},
                 {"Icicles01.tga", IciclesPixel, 32},
                 {"Icicles01_alpha.tga", IciclesAlphaPixel, 64},
                 {"Tin01.tga", TinPixel, 32},
                 {"Environment01.tga", EnvironmentPixel, 64}};
  main.materials = {
      {"Snow 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Snow01.tga"}, {"Light", 1, "Lightmap01.tga"}}},
      {"House 01",
       0.9f,
       0.8f,
       0.7f,
       false,
       0,
       {{"Diffuse", 0, "Wall01.tga"}, {"Light", 1, "Lightmap01.tga"}}},
      {"Roof 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Roof01.tga"}}},
      {"Fir 01", 1, 1, 1, true, 128, {{"DiffuseAlpha", 0, "Fir01.tga"}}},
      {"Water 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Water01.tga"}}},
      {"Ice 01_Ice01",
       1,
       1,
       1,
       false,
       0,
       {{"Diffuse", 0, "Ice01.tga"},
        {"Light", 1, "Lightmap01.tga"},
        {"Alpha", 0, "Ice01_alpha.tga"},
        {"Bump", 0, "Ice01_bump.tga"}}},
      {"Stone 01", 0.5f, 0.5f, 0.55f, false, 0, {}},
      {"Wood 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Wall01.tga"}, {"Light", 1, "Lightmap01.tga"}}},
      {"Rope 01", 0.6f, 0.5f, 0.3f, false, 0, {{"Diffuse", 0, "Wall01.tga"}}},
      {"Smoke 01", 1, 1, 1, true, 0, {{"DiffuseAlpha", 0, "Smoke01.tga"}}},
      {"Halo 01", 1, 1, 1, true, 0, {{"Diffuse", 0, "Halo01.tga"}}},
      {"Icicles 01",
       1,
       1,
       1,
       true,
       0,
       {{"Diffuse", 0, "Icicles01.tga"}, {"Alpha", 0, "Icicles01_alpha.tga"}}},
      {"Tin 01",
       0.8f,
       0.8f,
       0.85f,
       false,
       0,
       {{"Diffuse", 0, "Tin01.tga"}, {"Environment", 0, "Environment01.tga"}}},
  };
  // Listed before the house on purpose: a parent may come later in a pack.
  main.objects = {
      {"bb_Smoke1_1", "House01", Shape::Plane, 3, kFvfPosNormalTex1, "Smoke 01", {3, 2, 9}, 0, 0, {}},
      {"Landscape01", "", Shape::Ground, 400, kFvfPosNormalTex2, "Snow 01", {0, 0, 0}, 0, 0, {}},
      {"Landscape02", "", Shape::Flat, 1600, kFvfPosNormalTex1, "Snow 01", {0, 0, -3}, 0, 0, {}},
      {"Landscape_shadow01", "", Shape::Ground, 400, kFvfPosNormalTex1, "Snow 01", {0, 0, 0.02f}, 0, 0, {}},
      {"House01", "", Shape::House, 10, kFvfPosNormalTex2, "House 01", {-20, 15, 0}, 20, 0, {}},
      {"bb2_Halo01", "House01", Shape::Plane, 1, kFvfPosNormalTex1, "Halo 01", {0, -6, 4}, 0, 0, {}},
      {"Icicles01", "House01", Shape::Band, 10, kFvfPosNormalTex1, "Icicles 01", {0, -4.6f, 4.5f}, 0, 0, {}},
      {"Ball01", "", Shape::Sphere, 0.6f, kFvfPosNormalTex1, "Tin 01", {-27, 6, 0.6f}, 0, 0, {}},
      {"Stair01", "House01", Shape::Box, 2, kFvfPosNormalColorTex2, "Wood 01", {0, -6.5f, 0}, 0, 0, {}},
      {"Fir01", "", Shape::Fir, 4, kFvfPosNormalTex2, "Fir 01", {-45, 30, 0}, 0, 0, {}},
      {"Fir02", "", Shape::Fir, 5, kFvfPosNormalTex2, "Fir 01", {-55, 5, 0}, 40, 0, {}},
      {"Fir03", "", Shape::Fir, 3.5f, kFvfPosNormalTex2, "Fir 01", {5, 45, 0}, 80, 0, {}},
      {"Fir04", "", Shape::Fir, 4.5f, kFvfPosNormalTex2, "Fir 01", {20, 40, 0}, 120, 0, {}},
      {"Fir05", "", Shape::Fir, 3, kFvfPosNormalTex2, "Fir 01", {70, 0, 0}, 160, 0, {}},
      {"Fir06", "", Shape::Fir, 5.5f, kFvfPosNormalTex2, "Fir 01", {75, -60, 0}, 200, 0, {}},
      {"Fir07", "", Shape::Fir, 4, kFvfPosNormalTex2, "Fir 01", {-10, -50, 0}, 240, 0, {}},
      {"Water01", "", Shape::Disc, 26, kFvfPosNormalTex1, "Water 01", kPond, 0, 0, {}},
      {"Ice01", "Water01", Shape::Disc, 24, kFvfPosNormalTex2, "Ice 01_Ice01", {0, 0, 0.05f}, 0, 0, {}},
      {"Stone09", "", Shape::Sphere, 1.5f, kFvfPosNormal, "Stone 01", {28, -12, 0}, 0, 0, {}},
      {"Dummy_Rope", "House01", Shape::None, 0, 0, nullptr, {6, 0, 6}, 0, 0, {}},
      {"Rope01_Bone01", "Dummy_Rope", Shape::None, 0, 0, nullptr, {0, 0, 0}, 0, 0, {}},
      {"Rope01_Bone02", "Rope01_Bone01", Shape::None, 0, 0, nullptr, {0, 0, -5}, 0, 0, {}},
      {"Rope01",
       "Dummy_Rope",
       Shape::Rope,
       5,
       kFvfSkinned,
       "Rope 01",
       {0, 0, 0},
       0,
       0,
       {"Rope01_Bone01", "Rope01_Bone02"}},
      {"Rope02", "Dummy_Rope", Shape::Rope, 5, kFvfPosNormalTex1, "Rope 01", {1, 0, 0}, 0, 31, {}},
      {"Dummy_Snow01", "", Shape::None, 0, 0, nullptr, {0, 0, 120}, 0, 0, {}},
      {"Dummy_NoSnow_Min01", "House01", Shape::None, 0, 0, nullptr, {-5.5f, -5.5f, 0}, 0, 0, {}},
      {"Dummy_NoSnow_Max01", "House01", Shape::None, 0, 0, nullptr, {5.5f, 5.5f, 14}, 0, 0, {}},
      {"Dummy_meter01", "", Shape::None, 0, 0, nullptr, {0, 0, 1}, 0, 0, {}},
      {"Dummy_meter02", "", Shape::None, 0, 0, nullptr, {1, 0, 1}, 0, 0, {}},
      {"Camera_dummy01_01", "", Shape::None, 0, 0, nullptr, {-20, 15, 5}, 0, 0, {}},
      {"Camera_dummy01_02", "", Shape::None, 0, 0, nullptr, {40, -30, 0}, 0, 0, {}},
  };
  main.lights = {
      {"Omni01", ScenePack::Light::POINT, {-14, 8, 6}, 1.0f, 0.85f, 0.6f, 60, {"Landscape02"}},
      {"Direct01", ScenePack::Light::DIRECTIONAL, {100, -100, 150}, 0.45f, 0.5f, 0.65f, 0, {}},
  };
  main.cameras = {
      {"MainCamera01", {-60, -80, 25}, {0, 0, 5}, 0.8f},
      {"Camera_d01_01", {-45, -20, 8}, {-20, 15, 5}, 0.7f},
      {"Camera_d01_02", {10, -70, 12}, {40, -30, 0}, 0.7f},
      {"Camera01", {0, -100, 40}, {0, 0, 0}, 0.8f},
      {"Cam_shadow01", {0, 0, 200}, {0.01f, 0, 0}, 0.22f},
  };
  main.hasEnvironment = true;
  main.ambientExcluded = {"Water01", "Ice01"};
  packs.push_back(main);

  PackEntry space;
  space.file = "Space.SSS";
  space.images = {{"Space01.tga", SpacePixel, 128}, {"FallingStar01.tga", StarPixel, 32}};
  space.materials = {
      {"Sky gradient 01", 1, 1, 1, true, 0, {}},
      {"Space 01", 1, 1, 1, true, 0, {{"Diffuse", 0, "Space01.tga"}}},
      {"Falling star 01", 1, 1, 1, true, 0, {{"DiffuseAlpha", 0, "FallingStar01.tga"}}},
  };
  space.objects = {
      {"Skygradient01",
       "",
       Shape::Dome,
       900,
       kFvfPosNormalColorTex2,
       "Sky gradient 01",
       {0, 0, -50},
       0,
       0,
       {}},
      {"Space01", "", Shape::Sphere, 1, kFvfPosNormalTex1, "Space 01", {0, 0, 0}, 0, 0, {}},
      {"Space02", "", Shape::Sphere, 1, kFvfPosNormalTex1, "Space 01", {0, 0, 0}, 120, 0, {}},
      {"Space03", "", Shape::Sphere, 1, kFvfPosNormalTex1, "Space 01", {0, 0, 0}, 240, 0, {}},
      {"Dummy_FallingStar_center01", "", Shape::None, 0, 0, nullptr, {0, 0, 0}, 0, 0, {}},
      {"Dummy_FallingStar01", "Dummy_FallingStar_center01", Shape::None, 0, 0, nullptr, {0, 0, 0}, 0, 0, {}},
      {"FallingStar01",
       "Dummy_FallingStar01",
       Shape::Plane,
       20,
       kFvfPosNormalTex1,
       "Falling star 01",
       {0, 600, 300},
       0,
       0,
       {}},
  };
  space.hasEnvironment = false;
  packs.push_back(space);

  PackEntry planets;
  planets.file = "Planets.SSS";
  planets.images = {{"Moon01.tga", MoonPixel, 128}};
  planets.materials = {{"Moon 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Moon01.tga"}}}};
  planets.objects = {
      {"PLANET_Moon", "", Shape::Sphere, 1000, kFvfPosNormalTex1, "Moon 01", {0, 0, 0}, 0, 0, {}},
  };
  planets.hasEnvironment = false;
  packs.push_back(planets);
  return packs;
}

// ---- building the messages -------------------------------------------------

void SetColor(ScenePack::Color *color, float r, float g, float b, float a) {
  color->set_r(r), color->set_g(g), color->set_b(b), color->set_a(a);
}

// Row-vector matrix: uniform scale, turn about Z, swing about X, translation.
void SetMatrix(ScenePack::Matrix *matrix, Vec3 position, float turnDegrees, float swingRadians) {
  float t = turnDegrees * kPi / 180, c = std::cos(t), s = std::sin(t);
  float cx = std::cos(swingRadians), sx = std::sin(swingRadians);
  // Rx × Rz, rows.
  const float m[16] = {c,          s,          0,          0,  //
                       -s * cx,    c * cx,     sx,         0,  //
                       s * sx,     -c * sx,    cx,         0,  //
                       position.x, position.y, position.z, 1};
  matrix->clear_values();
  for (float v : m) matrix->add_values(v);
}

void SetLookAt(ScenePack::Matrix *matrix, Vec3 eye, Vec3 target) {
  Vec3 back = Normalize(eye - target);
  Vec3 right = Normalize(Cross({0, 0, 1}, back));
  Vec3 up = Cross(back, right);
  const float m[16] = {right.x, right.y, right.z, 0, up.x,  up.y,  up.z,  0,
                       back.x,  back.y,  back.z,  0, eye.x, eye.y, eye.z, 1};
  matrix->clear_values();
  for (float v : m) matrix->add_values(v);
}

void SetProjection(ScenePack::Matrix *matrix, float fov, float aspect, float zn, float zf) {
  float ys = 1.0f / std::tan(fov / 2), xs = ys / aspect;
  // Left-handed, as the cameras read it.
  const float m[16] = {xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0};
  matrix->clear_values();
  for (float v : m) matrix->add_values(v);
}

Geometry MakeShape(const ObjectEntry &entry) {
  switch (entry.shape) {
    case Shape::Ground:
      return Grid(entry.size, 64, true);
    case Shape::Flat:
      return Grid(entry.size, 8, false);
    case Shape::House:
      return Box(entry.size, entry.size * 0.8f, entry.size * 0.6f, entry.size * 0.4f);
    case Shape::Box:
      return Box(entry.size, entry.size * 0.5f, entry.size * 0.4f, 0);
    case Shape::Fir:
      return Fir(entry.size, entry.size * 3, 12);
    case Shape::Disc:
      return Disc(entry.size, 48);
    case Shape::Sphere:
      return Sphere(entry.size, 16, 32, false, 0xffffffff, 0xffffffff, false);
    case Shape::Dome:
      return Sphere(entry.size, 12, 32, true, 0xff4a5a7a, 0xff05081a, true);
    case Shape::Plane:
      return Plane(entry.size, entry.size);
    case Shape::Band:
      return Plane(entry.size, entry.size * 0.15f);
    case Shape::Rope:
      return Rope(0.05f, entry.size, 8, 10);
    case Shape::None:
      break;
  }
  return Geometry();
}

void FillObject(ScenePack::ObjectProperties *object, const char *name, const char *parent, Vec3 position,
                float turn, int swingFrames) {
  object->set_name(name);
  if (parent && *parent) object->set_parentname(parent);
  int frames = swingFrames > 1 ? swingFrames : 1;
  for (int f = 0; f < frames; ++f) {
    ScenePack::MatrixFrame *frame = object->add_matrixframe();
    int time = f * 100 / 3;  // 0, 33, 66, 100, ...: 1/30 s frames in whole ms
    frame->set_time(time);
    float swing = frames > 1 ? 0.3f * std::sin(2 * kPi * f / (frames - 1)) : 0.0f;
    SetMatrix(frame->mutable_matrix(), position, turn, swing);
  }
  if (frames > 1) {
    object->set_animtimestart(0);
    object->set_animtimeend((frames - 1) * 100 / 3);
  }
}

void AddMesh(ScenePack::GeomObject *object, const Geometry &g, uint32_t fvf, const char *material,
             const std::vector<const char *> &bones) {
  ScenePack::MeshFrame *frame = object->add_meshframe();
  frame->set_time(0);
  ScenePack::Mesh *mesh = frame->add_mesh();
  mesh->set_materialname(material);
  mesh->set_vertexformat(static_cast<int32_t>(fvf));
  mesh->set_numvertices(static_cast<int32_t>(g.vertices.size()));
  mesh->set_vertices(VertexBytes(g, fvf));
  mesh->set_numindices(static_cast<int32_t>(g.indices.size()));
  mesh->set_indices(IndexBytes(g));
  for (size_t i = 0; i < bones.size(); ++i) {
    ScenePack::Bone *bone = mesh->add_bone();
    bone->set_name(bones[i]);
    bone->set_index(static_cast<int32_t>(i));
  }
}

ScenePack::Scene BuildPack(const PackEntry &entry) {
  ScenePack::Scene pack;
  for (const ImageEntry &image : entry.images) {
    ScenePack::TextureImage *out = pack.add_textureimage();
    out->set_name(image.name);
    out->set_data(Tga(image.pixel, image.size));
  }
  for (const MaterialEntry &material : entry.materials) {
    ScenePack::Material *out = pack.add_material();
    out->set_name(material.name);
    SetColor(out->mutable_diffuse(), material.r, material.g, material.b, 1);
    SetColor(out->mutable_ambient(), material.r, material.g, material.b, 1);
    SetColor(out->mutable_specular(), 0, 0, 0, 1);
    SetColor(out->mutable_emissive(), 0, 0, 0, 1);
    out->set_power(10);
    out->set_twosided(material.twoSided);
    if (material.alphaRef) out->set_alpharef(material.alphaRef);
    for (const MapEntry &map : material.maps) {
      ScenePack::TextureMap *m = out->add_texturemap();
      m->set_typename_(map.type);
      m->set_texcoordchannel(map.channel);
      m->set_addressmodes(0);
      m->add_texture(map.texture);
    }
  }
  for (const ObjectEntry &object : entry.objects) {
    ScenePack::GeomObject *out = pack.add_geomobject();
    FillObject(out->mutable_object(), object.name, object.parent, object.position, object.turn,
               object.swingFrames);
    if (object.shape != Shape::None)
      AddMesh(out, MakeShape(object), object.fvf, object.material, object.bones);
  }
  for (const LightEntry &light : entry.lights) {
    ScenePack::Light *out = pack.add_light();
    Vec3 toward = Normalize(light.position * -1.0f);
    FillObject(out->mutable_object(), light.name, "", light.position, 0, 0);
    SetLookAt(out->mutable_object()->mutable_matrixframe(0)->mutable_matrix(), light.position,
              light.position + toward);
    out->set_type(light.type);
    SetColor(out->mutable_diffuse(), light.r, light.g, light.b, 1);
    SetColor(out->mutable_specular(), light.r, light.g, light.b, 1);
    SetColor(out->mutable_ambient(), 0, 0, 0, 1);
    if (light.type != ScenePack::Light::DIRECTIONAL) {
      out->set_range(light.range);
      out->set_attenconst(1);
      out->set_attenlinear(0.02f);
    }
    for (const char *excluded : light.excluded) out->add_excludedobject(excluded);
  }
  for (const CameraEntry &camera : entry.cameras) {
    ScenePack::Camera *out = pack.add_camera();
    FillObject(out->mutable_object(), camera.name, "", camera.eye, 0, 0);
    SetLookAt(out->mutable_object()->mutable_matrixframe(0)->mutable_matrix(), camera.eye, camera.target);
    SetProjection(out->mutable_projectionmatrix(), camera.fov, 4.0f / 3.0f, 1.0f, 5000.0f);
  }
  if (entry.hasEnvironment) {
    ScenePack::Environment *environment = pack.mutable_environment();
    // Stored as 255 per component; the loader saturates them.
    SetColor(environment->mutable_ambient(), 255, 255, 255, 0);
    for (const char *name : entry.ambientExcluded) environment->add_ambientexcludedobject(name);
  }
  return pack;
}

bool WritePack(const ScenePack::Scene &pack, const std::string &path) {
  std::string bytes;
  if (!pack.IsInitialized() || !pack.SerializePartialToString(&bytes)) {
    std::fprintf(stderr, "scenegen: cannot serialise %s\n", path.c_str());
    return false;
  }
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "scenegen: cannot write %s\n", path.c_str());
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fclose(file) == 0 && ok;
  if (!ok) std::fprintf(stderr, "scenegen: cannot write %s\n", path.c_str());
  return ok;
}

// Many large meshes and images, up to about the given size.
ScenePack::Scene BuildSynthetic(uint64_t megabytes) {
  ScenePack::Scene pack;
  const uint64_t target = megabytes * 1000000;
  uint64_t size = 0;
  ScenePack::Material *material = pack.add_material();
  material->set_name("Synthetic 01");
  SetColor(material->mutable_diffuse(), 1, 1, 1, 1);
  SetColor(material->mutable_ambient(), 1, 1, 1, 1);
  SetColor(material->mutable_specular(), 0, 0, 0, 1);
  SetColor(material->mutable_emissive(), 0, 0, 0, 1);
  material->set_power(1);
  material->set_twosided(false);
  const Geometry grid = Grid(100, 250, true);  // 63001 vertices
  const std::string vertices = VertexBytes(grid, kFvfPosNormalTex1), indices = IndexBytes(grid);
  const std::string image = Tga(SnowPixel, 512);
  for (int i = 0; size < target; ++i) {
    char name[32];
    if (i % 4 == 3) {
      std::snprintf(name, sizeof(name), "Synthetic%05d.tga", i);
      ScenePack::TextureImage *out = pack.add_textureimage();
      out->set_name(name);
      out->set_data(image);
      size += image.size();
      continue;
    }
    std::snprintf(name, sizeof(name), "Synthetic%05d", i);
    ScenePack::GeomObject *out = pack.add_geomobject();
    FillObject(out->mutable_object(), name, "", {static_cast<float>(i % 100), static_cast<float>(i / 100), 0},
               0, 0);
    ScenePack::MeshFrame *frame = out->add_meshframe();
    frame->set_time(0);
    ScenePack::Mesh *mesh = frame->add_mesh();
    mesh->set_materialname("Synthetic 01");
    mesh->set_vertexformat(static_cast<int32_t>(kFvfPosNormalTex1));
    mesh->set_numvertices(static_cast<int32_t>(grid.vertices.size()));
    mesh->set_vertices(vertices);
    mesh->set_numindices(static_cast<int32_t>(grid.indices.size()));
    mesh->set_indices(indices);
    size += vertices.size() + indices.size();
  }
  return pack;
}

// ---- point lights and sprites -------------------------------------------------
// "Point_lights.sss" holds one dummy per lamp, named Point_<group>_<texture>_<n>;
// the sprites and the snow-flake atlas are files of their own.

// A soft round glow: white core, coloured rim.
uint32_t GlowPixel(int x, int y, int size, float r, float g, float b) {
  float d = std::hypot(x + 0.5f - size / 2.0f, y + 0.5f - size / 2.0f) / (size / 2.0f);
  float a = d < 1 ? (1 - d) * (1 - d) : 0.0f;
  float core = d < 0.3f ? 1 - d / 0.3f : 0.0f;
  return Argb(r + (1 - r) * core, g + (1 - g) * core, b + (1 - b) * core, a);
}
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

// An RGBA PNG whose image data is stored without compression.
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

// The lamps, in world coordinates; the normal is each dummy's local z axis.
void AddLamp(ScenePack::Scene &pack, const char *group, const char *texture, int n, Vec3 position, float turn,
             float swing) {
  char name[64];
  std::snprintf(name, sizeof(name), "Point_%s_%s_%03d", group, texture, n);
  ScenePack::GeomObject *out = pack.add_geomobject();
  FillObject(out->mutable_object(), name, "", position, 0, 0);
  SetMatrix(out->mutable_object()->mutable_matrixframe(0)->mutable_matrix(), position, turn, swing);
}

ScenePack::Scene BuildPointLightsPack() {
  ScenePack::Scene pack;
  // Along both eaves of House01 (at (-20, 15), turned 20 degrees), facing out.
  const float t = 20 * kPi / 180, c = std::cos(t), s = std::sin(t);
  int n = 0;
  for (float side : {-1.0f, 1.0f})
    for (int i = 0; i < 30; ++i) {
      const float x = -5.5f + 11.0f * i / 29.0f, y = side * 4.6f;
      const Vec3 world{-20 + x * c - y * s, 15 + x * s + y * c, 5.9f};
      AddLamp(pack, "Roof", "Led01", ++n, world, 20 + (side < 0 ? 0 : 180), kPi / 2);
    }
  // A spiral round Fir07 (at (-10, -50), 4 wide and 12 high).
  for (int i = 0; i < 60; ++i) {
    const float h = 0.8f + 10.0f * i / 59.0f, r = 4.0f * (1 - h / 12.0f) + 0.3f, a = i * 0.55f;
    AddLamp(pack, "Fir", "Lamp01", i + 1, {-10 + r * std::cos(a), -50 + r * std::sin(a), h},
            a * 180 / kPi + 90, kPi / 2);
  }
  // A string along the fence line in front of the house.
  for (int i = 0; i < 40; ++i)
    AddLamp(pack, "Fence", "Led01", i + 1, {-38 + 0.8f * i, -8, 1.2f + 0.25f * std::sin(i * 0.8f)}, 0,
            kPi / 2);
  return pack;
}

bool WriteFile(const std::string &bytes, const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "wb");
  bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file) ok = std::fclose(file) == 0 && ok;
  if (!ok) std::fprintf(stderr, "scenegen: cannot write %s\n", path.c_str());
  return ok;
}

bool WritePointLightsAndSprites(const std::string &directory) {
  return WritePack(BuildPointLightsPack(), directory + "/Point_lights.sss") &&
         WriteFile(Tga(FlakePixel, 64), directory + "/SnowParticle.tga") &&
         WriteFile(Png(LedPixel, 32), directory + "/Led01.png") &&
         WriteFile(Png(LampPixel, 32), directory + "/Lamp01.png");
}
}  // namespace

int main(int argc, char **argv) {
  GOOGLE_PROTOBUF_VERIFY_VERSION;
  if (argc == 4 && std::strcmp(argv[1], "--synthetic") == 0) {
    long megabytes = std::strtol(argv[2], nullptr, 10);
    if (megabytes <= 0 || megabytes > 600) {
      std::fprintf(stderr, "scenegen: size must be 1 to 600 MB\n");
      return 2;
    }
    return WritePack(BuildSynthetic(static_cast<uint64_t>(megabytes)), argv[3]) ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: scenegen <directory> | scenegen --synthetic <MB> <file>\n");
    return 2;
  }
  std::string directory = argv[1];
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  for (const PackEntry &entry : ScenePacks())
    if (!WritePack(BuildPack(entry), directory + "/" + entry.file)) return 1;
  return WritePointLightsAndSprites(directory) ? 0 : 1;
}
