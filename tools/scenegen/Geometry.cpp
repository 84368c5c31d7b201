#include "Geometry.h"

namespace scenegen {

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

}  // namespace scenegen
