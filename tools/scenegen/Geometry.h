// Vertices, meshes and the shapes the scene is built from.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scenegen {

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
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 Normalize(Vec3 v) {
  float l = std::sqrt(Dot(v, v));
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
float Hash(int x, int y, int seed);

// Raw bytes appended to a message field.
inline void Put(std::string &out, const void *data, size_t size) {
  out.append(static_cast<const char *>(data), size);
}
inline void PutFloat(std::string &out, float value) { Put(out, &value, 4); }

float GroundHeight(float x, float y);
Geometry Grid(float size, int cells, bool terrain);
void AddQuad(Geometry &g, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3);
void AddTriangle(Geometry &g, Vec3 p0, Vec3 p1, Vec3 p2);
Geometry Box(float sx, float sy, float sz, float roof);
Geometry Fir(float radius, float height, int segments);
Geometry Disc(float radius, int segments);
// The part of a white sphere between two fractions of a turn of longitude,
// mapped as that part of the whole sphere's texture.
Geometry SphereSector(float radius, int rings, int segments, float from, float to);
Geometry Sphere(float radius, int rings, int segments, bool dome, uint32_t bottomColor, uint32_t topColor,
                bool inward);
Geometry Plane(float width, float height);
Geometry Rope(float radius, float length, int segments, int rings);
// An upright column along +Z skinned to `bones` bones spaced evenly up it.
Geometry Column(float radius, float height, int segments, int rings, int bones);

// ---- composed shapes --------------------------------------------------------

// Smooth value noise in about -1..1 with octaves; the same (x, y, seed)
// always gives the same value.
float Noise(float x, float y, int seed);
float Fbm(float x, float y, int octaves, int seed);

// A terrain patch over [x0, x1] x [y0, y1] sampled by a height function;
// normals come from the function's slope, so patches that share an edge
// share its vertices exactly. Texture set 0 repeats every uvRepeat units,
// set 1 maps [lx0, lx1] x [ly0, ly1] to 0..1 (the light map).
// The grid lines are given as coordinate lists, so that neighbouring
// patches can share their edge vertices exactly (no cracks, no overlap).
typedef float (*HeightFn)(float x, float y);
Geometry Terrain(HeightFn height, const std::vector<float> &xs, const std::vector<float> &ys, float uvRepeat,
                 float lightHalfSize);
// A square ring outside the square whose edge lines are inner (sorted, from
// -h to h): four terrain strips with cellsAcross rows out to the half-size
// outer. Returns the ring; outerLines receives the lines of its outer edge.
Geometry TerrainRing(HeightFn height, const std::vector<float> &inner, float outer, int cellsAcross,
                     float uvRepeat, float lightHalfSize, std::vector<float> *outerLines);

// Appends b to a, moved by offset after a turn of turnDegrees about Z.
void Append(Geometry &a, const Geometry &b, Vec3 offset = {0, 0, 0}, float turnDegrees = 0);
// An upright cylinder or cone frustum from z = 0 to height, open ends.
Geometry Cylinder(float bottomRadius, float topRadius, float height, int segments, float uRepeat = 1,
                  float vRepeat = 1);
// A cylinder between two points (branches, rails).
Geometry Limb(Vec3 from, Vec3 to, float r0, float r1, int segments);
// An axis-aligned box of the given size centred at centre, all six faces.
Geometry Block(Vec3 centre, Vec3 size, float uvScale = 1);
// A lumpy ellipsoid (crowns, bushes, stones): radii, noise amount and seed.
Geometry Blob(Vec3 radii, float lumpiness, int seed, int rings, int segments, bool flatBottom);
// A fir of several tiers with ragged rims; v = 0 at the rims, 1 at the top.
Geometry FirTree(float radius, float height, int tiers, int segments, int seed);
// A band of hills round the origin at the given radius, facing inward.
Geometry HillBand(float radius, float baseZ, float height, int segments, int seed);

// ---- placed parts ------------------------------------------------------------

// A placement: a point p of a part lands at o + x p.x + y p.y + z p.z.
struct Frame {
  Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, o{0, 0, 0};
  Vec3 Point(Vec3 p) const { return o + x * p.x + y * p.y + z * p.z; }
  Vec3 Dir(Vec3 d) const { return x * d.x + y * d.y + z * d.z; }
  // The child placement seen from outside this one.
  Frame operator*(const Frame &child) const {
    return {Dir(child.x), Dir(child.y), Dir(child.z), Point(child.o)};
  }
};
Frame Translate(Vec3 offset);
Frame RotateX(float degrees);
Frame RotateY(float degrees);
Frame RotateZ(float degrees);
Frame Scale(Vec3 factors);
// The part's +Z axis along the segment from `from` to `to`, at `from`.
Frame Along(Vec3 from, Vec3 to);

// Appends b placed by f (normals follow, also under uneven scaling).
void AppendAt(Geometry &a, const Geometry &b, const Frame &f);
// Every vertex weighted wholly to one bone.
void Rigid(Geometry &g, int bone);
void Paint(Geometry &g, uint32_t color);
// Every triangle also seen from behind.
void TwoSided(Geometry &g);
// Each vertex's normal: the area-weighted mean of its triangles' normals.
void SmoothNormals(Geometry &g);
// A solid of revolution about +Z through the profile points (radius, height),
// bottom to top; texture v runs from 1 at the first point to 0 at the last. A
// point of radius 0 closes that end.
Geometry Lathe(const std::vector<std::pair<float, float>> &profile, int segments, float uRepeat = 1);
Geometry Ellipsoid(Vec3 radii, int rings, int segments);
// A cylinder between two points, closed at both ends.
Geometry Rod(Vec3 from, Vec3 to, float radius, int segments);

}  // namespace scenegen
