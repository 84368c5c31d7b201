/*
 * Generates the vertex and index buffers that scene meshes are made from: flat faces, boxes,
 * cones, spheres, tubes, terrain grids and lumpy or ragged natural shapes, plus the hash and noise
 * functions that vary them. Each builder fills a Geometry with vertices and then 16-bit indices
 * into them, so one mesh can hold at most 65,536 vertices; Append merges meshes by rebasing
 * indices. Tube-like meshes lay out rings of segments + 1 vertices, the last repeating the first
 * position with u advanced, and TubeIndices or matching loops stitch neighbouring rings. Hash
 * feeds Lattice, Noise and Fbm, which shape terrain, blobs, trees and hills deterministically from
 * their seeds.
 */
#include "Geometry.h"

#include <algorithm>

namespace scenegen {

// A deterministic integer mix of the coordinates and seed: the same three inputs always give the
// same value, and the low 24 bits over 0xffffff give a float from 0 to 1 inclusive.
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
  // Distance from the pond's centre at (40, -30); within 30 the ground dips by a cosine, 2.5 deep
  // at the centre and back to 0 at d = 30, so the rim has no step.
  float d = std::sqrt((x - 40) * (x - 40) + (y + 30) * (y + 30));
  float pond = d < 30 ? -2.5f * std::cos(d / 30 * kPi * 0.5f) : 0.0f;
  // A gentle swell of up to 1.5 either way is added everywhere, pond included.
  return pond + 1.5f * std::sin(x * 0.021f) * std::cos(y * 0.017f);
}

// (cells + 1)^2 vertices spanning -size/2 to size/2 in x and y, row by row along x; with 16-bit
// indices cells can be at most 255.
Geometry Grid(float size, int cells, bool terrain) {
  Geometry g;
  for (int j = 0; j <= cells; ++j)
    for (int i = 0; i <= cells; ++i) {
      Vertex v;
      float x = (static_cast<float>(i) / cells - 0.5f) * size,
            y = (static_cast<float>(j) / cells - 0.5f) * size;
      float h = terrain ? GroundHeight(x, y) : 0.0f;
      float e = size / cells;
      // Central differences one cell either side; Cross(dx, dy) is (-2e dhx, -2e dhy, 4e^2), which
      // always points up and is (0, 0, 1) on flat ground.
      Vec3 dx{2 * e, 0, terrain ? GroundHeight(x + e, y) - GroundHeight(x - e, y) : 0};
      Vec3 dy{0, 2 * e, terrain ? GroundHeight(x, y + e) - GroundHeight(x, y - e) : 0};
      v.pos = {x, y, h};
      v.normal = Normalize(Cross(dx, dy));
      // The first UV set tiles 8 times across the grid, the second spans it once.
      v.u0 = static_cast<float>(i) / cells * 8, v.v0 = static_cast<float>(j) / cells * 8;
      v.u1 = static_cast<float>(i) / cells, v.v1 = static_cast<float>(j) / cells;
      g.vertices.push_back(v);
    }
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      // a and b are neighbours along x, c and d the same pair one row up; a, b, d then a, d, c
      // wind counterclockwise seen from above.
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
  // For counterclockwise corners (0,0), (1,0), (1,1), (0,1) this gives (0, 0, 1): the face points
  // to the side from which its corners run counterclockwise.
  Vec3 n = Normalize(Cross(corners[1] - corners[0], corners[N - 1] - corners[0]));
  // Each face gets its own vertices, shared with no neighbour, so edges stay sharp.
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
  // v is 1 along the first edge p0-p1 and 0 along p2-p3.
  AddFace(g, {p0, p1, p2, p3}, {{0, 1}, {1, 1}, {1, 0}, {0, 0}});
}

void AddTriangle(Geometry &g, Vec3 p0, Vec3 p1, Vec3 p2) {
  AddFace(g, {p0, p1, p2}, {{0, 1}, {1, 1}, {0.5f, 0}});
}

// A box standing on z = 0, with a pitched roof and gables when roof > 0.
Geometry Box(float sx, float sy, float sz, float roof) {
  Geometry g;
  float x = sx / 2, y = sy / 2;
  // Walls only, no floor, each wound so its normal points outward; this first one comes out as -Y.
  AddQuad(g, {-x, -y, 0}, {x, -y, 0}, {x, -y, sz}, {-x, -y, sz});
  AddQuad(g, {x, -y, 0}, {x, y, 0}, {x, y, sz}, {x, -y, sz});
  AddQuad(g, {x, y, 0}, {-x, y, 0}, {-x, y, sz}, {x, y, sz});
  AddQuad(g, {-x, y, 0}, {-x, -y, 0}, {-x, -y, sz}, {-x, y, sz});
  if (roof > 0) {
    // Roof slopes overhang the walls by 0.5 on every side and meet at a ridge along x at y = 0,
    // height sz + roof; the gables fill the wall ends without overhang.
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
    // Tiers start at 0.15, 0.40 and 0.65 of the height and reach 0.70, 0.85 and 1.0, each narrower
    // by 0.28 of the radius, so they overlap.
    float base = height * (0.15f + 0.25f * tier), top = base + height * (0.55f - 0.1f * tier);
    float r = radius * (1.0f - 0.28f * tier);
    uint16_t apex = static_cast<uint16_t>(g.vertices.size());
    Vertex tip;
    tip.pos = {0, 0, top};
    tip.normal = {0, 0, 1};
    tip.u0 = 0.5f, tip.v0 = 1.0f;
    g.vertices.push_back(tip);
    // segments + 1 rim vertices: the last repeats the first position so u can run from 0 to 1
    // without wrapping.
    for (int s = 0; s <= segments; ++s) {
      float a = 2 * kPi * s / segments;
      Vertex v;
      v.pos = {r * std::cos(a), r * std::sin(a), base};
      // Rim normals tilt up by radius over cone height, the slope of the cone's side; the apex
      // uses straight up.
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

namespace {

// Rings from `lowest` latitude to the pole, longitudes from `from` to `to`
// turns; u follows the longitude over the whole turn.
Geometry SphereBand(float radius, int rings, int segments, float lowest, float from, float to,
                    uint32_t bottomColor, uint32_t topColor, bool inward) {
  Geometry g;
  for (int r = 0; r <= rings; ++r) {
    float lat = lowest + (kPi / 2 - lowest) * r / rings;
    float t = static_cast<float>(r) / rings;
    uint32_t color = 0xff000000;
    for (int shift = 0; shift < 24; shift += 8) {
      float a = static_cast<float>((bottomColor >> shift) & 0xff),
            b = static_cast<float>((topColor >> shift) & 0xff);
      // Each of the low three bytes blends from bottom to top by t, and alpha is always 0xff: half
      // way from 0x00 to 0xff gives 127.
      color |= static_cast<uint32_t>(a + (b - a) * t) << shift;
    }
    for (int s = 0; s <= segments; ++s) {
      float turn = from + (to - from) * s / segments;
      float lon = 2 * kPi * turn;
      Vertex v;
      Vec3 n{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
      v.pos = n * radius;
      // Inward flips normals here and the winding below, so the band is seen from inside, as a sky
      // dome.
      v.normal = inward ? n * -1.0f : n;
      v.u0 = v.u1 = turn;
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

}  // namespace

// A sphere (or the upper half of one) with a colour gradient from the
// horizon to the top.
Geometry Sphere(float radius, int rings, int segments, bool dome, uint32_t bottomColor, uint32_t topColor,
                bool inward) {
  // A dome starts at the horizon, latitude 0, for the upper half; otherwise rings start at the
  // south pole.
  return SphereBand(radius, rings, segments, dome ? 0.0f : -kPi / 2, 0.0f, 1.0f, bottomColor, topColor, inward);
}

Geometry SphereSector(float radius, int rings, int segments, float from, float to) {
  // Full height but only longitudes from `from` to `to` turns, plain white.
  return SphereBand(radius, rings, segments, -kPi / 2, from, to, 0xffffffff, 0xffffffff, false);
}

// A flat quad in the object's XZ plane facing +Y (billboards turn +Y to the
// camera).
Geometry Plane(float width, float height) {
  Geometry g;
  float w = width / 2;
  // Centred on x with its base on z = 0 and height up z.
  AddQuad(g, {-w, 0, 0}, {w, 0, 0}, {w, 0, height}, {-w, 0, height});
  return g;
}

// Two triangles between each pair of neighbouring rings of (segments + 1)
// vertices; `downward` for rings laid out along -Z.
void TubeIndices(Geometry &g, int rings, int segments, bool downward) {
  // rings counts the gaps, so g must hold (rings + 1) * (segments + 1) vertices laid out ring by
  // ring from index 0.
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      uint16_t a = static_cast<uint16_t>(r * (segments + 1) + s), b = static_cast<uint16_t>(a + 1),
               c = static_cast<uint16_t>(a + segments + 1), d = static_cast<uint16_t>(c + 1);
      // Downward rings reverse the winding so faces still point outward when z falls as r grows.
      if (downward)
        g.indices.insert(g.indices.end(), {a, c, d, a, d, b});
      else
        g.indices.insert(g.indices.end(), {a, b, d, a, d, c});
    }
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
      // Weights blend linearly from bone 0 at the top to bone 1 at the bottom: a quarter of the
      // way down gives 0.75 and 0.25.
      v.weights[0] = 1 - t, v.weights[1] = t, v.weights[2] = 0;
      v.bones[0] = 0, v.bones[1] = 1;
      g.vertices.push_back(v);
    }
  }
  TubeIndices(g, rings, segments, true);
  return g;
}

}  // namespace scenegen

// ---- composed shapes --------------------------------------------------------

namespace scenegen {

namespace {

// Smoothstep: 0 and 1 at the ends with a flat slope there, 0.5 at 0.5 and 0.15625 at 0.25.
float Smooth(float t) { return t * t * (3 - 2 * t); }

// Hash in -1..1 on the integer lattice.
float Lattice(int x, int y, int seed) { return Hash(x, y, seed) * 2 - 1; }

}  // namespace

float Noise(float x, float y, int seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  const float tx = Smooth(x - fx), ty = Smooth(y - fy);
  const float a = Lattice(ix, iy, seed), b = Lattice(ix + 1, iy, seed);
  const float c = Lattice(ix, iy + 1, seed), d = Lattice(ix + 1, iy + 1, seed);
  // Bilinear mix of the four corner lattice values with smoothed weights, so the result stays
  // within -1 to 1 and equals the lattice value on integer points.
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

float Fbm(float x, float y, int octaves, int seed) {
  float sum = 0, amplitude = 0.5f, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += amplitude * Noise(x, y, seed + o * 17);
    norm += amplitude;
    // Each octave samples at 2.03 times the frequency, shifted and with seed + 17 o, so octaves do
    // not line up; amplitude halves each time.
    x = x * 2.03f + 17.1f, y = y * 2.03f - 9.7f;
    amplitude *= 0.5f;
  }
  // Dividing by the sum of amplitudes, 0.9375 for four octaves, keeps the result in -1 to 1.
  return sum / norm;
}

// Vertices at every (xs[i], ys[j]), row by row along xs; spacing can be uneven, and nx * ny must
// not exceed 65,536.
Geometry Terrain(HeightFn height, const std::vector<float> &xs, const std::vector<float> &ys, float uvRepeat,
                 float lightHalfSize) {
  Geometry g;
  const int nx = static_cast<int>(xs.size()), ny = static_cast<int>(ys.size());
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const float x = xs[i], y = ys[j], e = 0.5f;
      Vertex v;
      v.pos = {x, y, height(x, y)};
      // The slope of the height function itself: the same normal for the
      // same point whatever the grid around it.
      v.normal = Normalize({height(x - e, y) - height(x + e, y), height(x, y - e) - height(x, y + e), 2 * e});
      v.u0 = x / uvRepeat, v.v0 = y / uvRepeat;
      // The second UV set spans -lightHalfSize to lightHalfSize once, with v falling as y rises.
      v.u1 = 0.5f + 0.5f * x / lightHalfSize, v.v1 = 0.5f - 0.5f * y / lightHalfSize;
      g.vertices.push_back(v);
    }
  for (int j = 0; j + 1 < ny; ++j)
    for (int i = 0; i + 1 < nx; ++i) {
      uint16_t a = static_cast<uint16_t>(j * nx + i), b = static_cast<uint16_t>(a + 1),
               c = static_cast<uint16_t>(a + nx), d = static_cast<uint16_t>(c + 1);
      // Split each cell along the diagonal closer to the surface's fold.
      const float ad = std::fabs(g.vertices[a].pos.z - g.vertices[d].pos.z),
                  bc = std::fabs(g.vertices[b].pos.z - g.vertices[c].pos.z);
      // Cells whose a-d corners differ less in height split along a-d, otherwise along b-c; both
      // triangle pairs wind counterclockwise from above.
      if (ad <= bc)
        g.indices.insert(g.indices.end(), {a, b, d, a, d, c});
      else
        g.indices.insert(g.indices.end(), {a, b, c, b, d, c});
    }
  return g;
}

Geometry TerrainRing(HeightFn height, const std::vector<float> &inner, float outer, int cellsAcross,
                     float uvRepeat, float lightHalfSize, std::vector<float> *outerLines) {
  // h is inner's last line; the ring covers -outer to outer in both axes outside the inner square,
  // in four strips joining at -h and h, so the joins match the inner grid when inner runs from -h
  // up to h.
  const float h = inner.back();
  std::vector<float> low, high;  // from -outer to -h and from h to outer
  for (int k = 0; k < cellsAcross; ++k) {
    const float t = static_cast<float>(k) / cellsAcross;
    low.push_back(-outer + (outer - h) * t);
    high.push_back(outer - (outer - h) * t);
  }
  std::reverse(high.begin(), high.end());
  // With inner = {-10, 0, 10}, outer = 40 and cellsAcross = 3: lowEdge is -40 to -10 and highEdge
  // 10 to 40 in steps of 10, and full is -40, -30, ..., 40.
  std::vector<float> lowEdge = low, highEdge = high, full = low;
  lowEdge.push_back(-h);
  highEdge.insert(highEdge.begin(), h);
  full.insert(full.end(), inner.begin(), inner.end());
  full.insert(full.end(), high.begin(), high.end());
  Geometry ring;
  // Strips along full below and above the inner square, then the two side strips over inner's own
  // lines; each is a separate Terrain, so join vertices are duplicated but share positions and
  // normals.
  Append(ring, Terrain(height, full, lowEdge, uvRepeat, lightHalfSize));
  Append(ring, Terrain(height, full, highEdge, uvRepeat, lightHalfSize));
  Append(ring, Terrain(height, lowEdge, inner, uvRepeat, lightHalfSize));
  Append(ring, Terrain(height, highEdge, inner, uvRepeat, lightHalfSize));
  // full lists every line that the outer edges use.
  if (outerLines) *outerLines = full;
  return ring;
}

void Append(Geometry &a, const Geometry &b, Vec3 offset, float turnDegrees) {
  const float t = turnDegrees * kPi / 180, c = std::cos(t), s = std::sin(t);
  // Turns about Z counterclockwise: 90 degrees takes (1, 0, z) to (0, 1, z); normals turn too but
  // are not offset.
  auto turn = [c, s](Vec3 v) { return Vec3{v.x * c - v.y * s, v.x * s + v.y * c, v.z}; };
  // b's indices are rebased past a's vertices, so the combined count must stay within 16 bits.
  const uint16_t base = static_cast<uint16_t>(a.vertices.size());
  for (Vertex v : b.vertices) {
    v.pos = turn(v.pos) + offset;
    v.normal = turn(v.normal);
    a.vertices.push_back(v);
  }
  for (uint16_t i : b.indices) a.indices.push_back(static_cast<uint16_t>(base + i));
}

Geometry Cylinder(float bottomRadius, float topRadius, float height, int segments, float uRepeat,
                  float vRepeat) {
  Geometry g;
  // The radius lost per unit of height; as the normal's z it tilts side normals upward on a
  // tapering cylinder and leaves them horizontal when both radii match.
  const float slope = (bottomRadius - topRadius) / height;
  for (int r = 0; r <= 1; ++r)
    for (int s = 0; s <= segments; ++s) {
      const float a = 2 * kPi * s / segments;
      const float radius = r ? topRadius : bottomRadius;
      Vertex v;
      v.pos = {radius * std::cos(a), radius * std::sin(a), r ? height : 0.0f};
      v.normal = Normalize({std::cos(a), std::sin(a), slope});
      v.u0 = v.u1 = uRepeat * s / segments;
      // v is vRepeat at the bottom ring and 0 at the top; the ends are left open.
      v.v0 = v.v1 = r ? 0.0f : vRepeat;
      g.vertices.push_back(v);
    }
  for (int s = 0; s < segments; ++s) {
    uint16_t a = static_cast<uint16_t>(s), b = static_cast<uint16_t>(s + 1),
             c = static_cast<uint16_t>(s + segments + 1), d = static_cast<uint16_t>(c + 1);
    g.indices.insert(g.indices.end(), {a, b, d, a, d, c});
  }
  return g;
}

Geometry Limb(Vec3 from, Vec3 to, float r0, float r1, int segments) {
  const Vec3 axis = to - from;
  const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  const Vec3 w = Normalize(axis);
  // Any vector not near the axis works as helper; switching to x when the axis is almost vertical
  // keeps the cross product from vanishing.
  const Vec3 helper = std::fabs(w.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
  const Vec3 u = Normalize(Cross(helper, w)), v = Cross(w, u);
  // v repeats about half a time per circumference of length, so the texture is not stretched along
  // long limbs; the 0.01 keeps the divisor above 0 when r0 is 0.
  Geometry g = Cylinder(r0, r1, length, segments, 1, length / (2 * kPi * r0 + 0.01f) * 0.5f);
  for (Vertex &vertex : g.vertices) {
    const Vec3 p = vertex.pos, n = vertex.normal;
    // The cylinder's x, y and z map onto u, v and the axis w, so its base lands on from and its
    // top on to.
    vertex.pos = from + u * p.x + v * p.y + w * p.z;
    vertex.normal = Normalize(u * n.x + v * n.y + w * n.z);
  }
  return g;
}

Geometry Block(Vec3 c, Vec3 size, float uvScale) {
  Geometry g;
  const float x = size.x / 2, y = size.y / 2, z = size.z / 2;
  auto quad = [&](Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, float w, float h) {
    AddQuad(g, c + p0, c + p1, c + p2, c + p3);
    for (size_t k = g.vertices.size() - 4; k < g.vertices.size(); ++k) {
      // Scales AddQuad's 0-to-1 UVs by the face's size times uvScale, so texture density is the
      // same on every face.
      g.vertices[k].u0 = g.vertices[k].u1 = g.vertices[k].u0 * w * uvScale;
      g.vertices[k].v0 = g.vertices[k].v1 = g.vertices[k].v0 * h * uvScale;
    }
  };
  quad({-x, -y, -z}, {x, -y, -z}, {x, -y, z}, {-x, -y, z}, size.x, size.z);
  quad({x, -y, -z}, {x, y, -z}, {x, y, z}, {x, -y, z}, size.y, size.z);
  quad({x, y, -z}, {-x, y, -z}, {-x, y, z}, {x, y, z}, size.x, size.z);
  quad({-x, y, -z}, {-x, -y, -z}, {-x, -y, z}, {-x, y, z}, size.y, size.z);
  quad({-x, -y, z}, {x, -y, z}, {x, y, z}, {-x, y, z}, size.x, size.y);
  quad({-x, y, -z}, {x, y, -z}, {x, -y, -z}, {-x, -y, -z}, size.x, size.y);
  return g;
}

Geometry Blob(Vec3 radii, float lumpiness, int seed, int rings, int segments, bool flatBottom) {
  Geometry g;
  // flatBottom stops 0.15 radians below the equator, leaving the underside open; otherwise rings
  // start at the south pole.
  const float lowest = flatBottom ? -0.15f : -kPi / 2;
  auto radiusAt = [&](float lat, float lon) {
    return 1 + lumpiness * Noise(std::cos(lon) * 2.1f + 5, std::sin(lon) * 2.1f + lat * 2.3f, seed);
  };
  for (int r = 0; r <= rings; ++r) {
    const float lat = lowest + (kPi / 2 - lowest) * r / rings;
    for (int s = 0; s <= segments; ++s) {
      // s % segments gives the seam vertex the same angle and noise as s = 0, so the lumps close
      // without a crack.
      const float lon = 2 * kPi * (s % segments) / segments;
      // The top ring is left unlumped so all its vertices meet at one pole point.
      const float k = r == rings ? 1.0f : radiusAt(lat, lon);
      const Vec3 dir{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
      Vertex v;
      v.pos = {dir.x * radii.x * k, dir.y * radii.y * k, dir.z * radii.z * k};
      // Normals of the smooth ellipsoid: lumps read as shape, not as facets.
      v.normal = Normalize({dir.x / radii.x, dir.y / radii.y, dir.z / radii.z});
      v.u0 = v.u1 = 3.0f * s / segments;
      v.v0 = v.v1 = 1.0f - static_cast<float>(r) / rings;
      g.vertices.push_back(v);
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      uint16_t a = static_cast<uint16_t>(r * (segments + 1) + s), b = static_cast<uint16_t>(a + 1),
               c = static_cast<uint16_t>(a + segments + 1), d = static_cast<uint16_t>(c + 1);
      g.indices.insert(g.indices.end(), {a, b, d, a, d, c});
    }
  return g;
}

Geometry FirTree(float radius, float height, int tiers, int segments, int seed) {
  Geometry g;
  for (int tier = 0; tier < tiers; ++tier) {
    const float t = static_cast<float>(tier) / tiers;
    // Tier bases climb from 0.12 of the height by 0.76 of it over the tiers: with 4 tiers the
    // second starts at 0.31 and tops at 0.68; tops are clamped to the full height.
    const float base = height * (0.12f + 0.8f * t * 0.95f);
    const float top = std::min(height, base + height * (0.42f - 0.2f * t));
    // Radius shrinks toward the top and is jittered from 0.9 to 1.1 per tier by Hash.
    const float r = radius * (1.0f - 0.8f * t) * (0.9f + 0.2f * Hash(tier, 0, seed));
    const uint16_t apex = static_cast<uint16_t>(g.vertices.size());
    Vertex tip;
    tip.pos = {0, 0, top};
    tip.normal = {0, 0, 1};
    tip.u0 = 0.5f, tip.v0 = 1.0f, tip.u1 = 0.5f, tip.v1 = 0.0f;
    g.vertices.push_back(tip);
    for (int s = 0; s <= segments; ++s) {
      // Each tier is turned 0.7 radians further, so boughs of neighbouring tiers do not line up.
      const float a = 2 * kPi * s / segments + tier * 0.7f;
      // Ragged rims: each bough reaches out and droops by its own amount.
      const float reach = 0.8f + 0.35f * Hash(s % segments, tier, seed + 1);
      // Reach varies from 0.8 to 1.15 per bough, keyed by s % segments so the seam matches; odd
      // vertices drop by 0.12 and even ones rise by 0.05 of a tier's height, giving a zigzag rim.
      const float droop = (s % 2 ? 0.12f : -0.05f) * height / tiers;
      Vertex v;
      v.pos = {r * reach * std::cos(a), r * reach * std::sin(a), base - droop};
      v.normal = Normalize({std::cos(a), std::sin(a), r / (top - base) * 1.3f});
      v.u0 = 2.0f * s / segments, v.v0 = 0.0f;
      v.u1 = v.u0, v.v1 = 0.5f;
      g.vertices.push_back(v);
    }
    for (int s = 0; s < segments; ++s)
      g.indices.insert(g.indices.end(),
                       {apex, static_cast<uint16_t>(apex + 1 + s), static_cast<uint16_t>(apex + 2 + s)});
  }
  return g;
}

Geometry HillBand(float radius, float baseZ, float height, int segments, int seed) {
  Geometry g;
  for (int s = 0; s <= segments; ++s) {
    const float a = 2 * kPi * s / segments;
    // Fbm in -1 to 1 becomes 0 to 1, so the top runs from 0.45 to 1.0 of height, sampled on a
    // circle so s = 0 and s = segments agree.
    const float h =
        height * (0.45f + 0.55f * (0.5f + 0.5f * Fbm(std::cos(a) * 3 + 7, std::sin(a) * 3, 4, seed)));
    const Vec3 in{-std::cos(a), -std::sin(a), 0};
    for (int r = 0; r <= 1; ++r) {
      Vertex v;
      v.pos = {radius * std::cos(a), radius * std::sin(a), r ? baseZ + h : baseZ};
      // Normals point toward the centre and up, as the band is seen from inside.
      v.normal = Normalize(in + Vec3{0, 0, 0.6f});
      v.u0 = v.u1 = 24.0f * s / segments;
      v.v0 = v.v1 = r ? 1.0f - h / height : 1.0f;
      g.vertices.push_back(v);
    }
  }
  for (int s = 0; s < segments; ++s) {
    // Vertices alternate bottom and top per segment, so a, b is one column and c, d the next.
    uint16_t a = static_cast<uint16_t>(2 * s), b = static_cast<uint16_t>(a + 1),
             c = static_cast<uint16_t>(a + 2), d = static_cast<uint16_t>(a + 3);
    // Facing the centre.
    g.indices.insert(g.indices.end(), {a, d, c, a, b, d});
  }
  return g;
}

// Each ring is weighted between the two bones around it.
Geometry Column(float radius, float height, int segments, int rings, int bones) {
  Geometry g;
  // Bones are spread evenly up the height; each ring takes the bone below it and the next,
  // weighted by its place between them: height 10, 2 bones and z = 2.5 give bones 0 and 1 at 0.5
  // each, while z = 7.5 and above stay wholly on bone 1.
  const float spacing = height / bones;
  for (int r = 0; r <= rings; ++r) {
    float z = height * r / rings;
    int lower = std::min(static_cast<int>(z / spacing), bones - 1);
    float t = lower + 1 < bones ? z / spacing - lower : 0.0f;
    for (int s = 0; s <= segments; ++s) {
      float a = 2 * kPi * s / segments;
      Vertex v;
      v.pos = {radius * std::cos(a), radius * std::sin(a), z};
      v.normal = {std::cos(a), std::sin(a), 0};
      v.u0 = static_cast<float>(s) / segments, v.v0 = z / height;
      v.weights[0] = 1 - t, v.weights[1] = t, v.weights[2] = 0;
      v.bones[0] = static_cast<uint8_t>(lower);
      // Slots with no bone are set to 255.
      v.bones[1] = lower + 1 < bones ? static_cast<uint8_t>(lower + 1) : 255;
      v.bones[2] = v.bones[3] = 255;
      g.vertices.push_back(v);
    }
  }
  TubeIndices(g, rings, segments, false);
  return g;
}

}  // namespace scenegen
