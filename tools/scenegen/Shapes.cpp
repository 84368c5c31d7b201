// Placed parts: frames, lathes, ellipsoids and rods the props and figures are
// built from.
#include <cmath>

#include "Geometry.h"

namespace scenegen {

Frame Translate(Vec3 offset) {
  Frame f;
  f.o = offset;
  return f;
}

Frame RotateX(float degrees) {
  const float a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  return {{1, 0, 0}, {0, c, s}, {0, -s, c}, {0, 0, 0}};
}

Frame RotateY(float degrees) {
  const float a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  return {{c, 0, -s}, {0, 1, 0}, {s, 0, c}, {0, 0, 0}};
}

Frame RotateZ(float degrees) {
  const float a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  return {{c, s, 0}, {-s, c, 0}, {0, 0, 1}, {0, 0, 0}};
}

Frame Scale(Vec3 factors) { return {{factors.x, 0, 0}, {0, factors.y, 0}, {0, 0, factors.z}, {0, 0, 0}}; }

// Builds an orthonormal frame whose z axis points from from to to and whose origin is from; the
// helper axis changes when the direction is within about 25 degrees of z, because Cross(helper, w)
// would shrink toward zero if they were parallel.
Frame Along(Vec3 from, Vec3 to) {
  const Vec3 w = Normalize(to - from);
  const Vec3 helper = std::fabs(w.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
  const Vec3 u = Normalize(Cross(helper, w)), v = Cross(w, u);
  return {u, v, w, from};
}

void AppendAt(Geometry &a, const Geometry &b, const Frame &f) {
  // Normals go through the inverse transpose: the cross products of the axes.
  const Vec3 nx = Cross(f.y, f.z), ny = Cross(f.z, f.x), nz = Cross(f.x, f.y);
  // det is x·(y×z); a negative value means the frame mirrors space, which would turn faces inside
  // out.
  const float det = f.x.x * nx.x + f.x.y * nx.y + f.x.z * nx.z;
  const bool mirrored = det < 0;
  // New indices are offset by the count of vertices already in a, held in 16 bits.
  const uint16_t base = static_cast<uint16_t>(a.vertices.size());
  for (Vertex v : b.vertices) {
    const Vec3 n = v.normal;
    v.pos = f.Point(v.pos);
    // The cross-product matrix equals det times the inverse transpose, so a negative det reverses
    // it; multiplying by -1 restores the true direction.
    v.normal = Normalize(nx * n.x + ny * n.y + nz * n.z) * (mirrored ? -1.0f : 1.0f);
    a.vertices.push_back(v);
  }
  // A trailing index group of fewer than three is ignored.
  for (size_t t = 0; t + 2 < b.indices.size(); t += 3) {
    const uint16_t i0 = static_cast<uint16_t>(base + b.indices[t]),
                   i1 = static_cast<uint16_t>(base + b.indices[t + 1]),
                   i2 = static_cast<uint16_t>(base + b.indices[t + 2]);
    // Swapping the last two indices of a mirrored triangle keeps its front face pointing the same
    // way as its normals.
    if (mirrored)
      a.indices.insert(a.indices.end(), {i0, i2, i1});
    else
      a.indices.insert(a.indices.end(), {i0, i1, i2});
  }
}

// Binds every vertex wholly to one bone: weight slot 0 gets 1, the other two weight slots 0, and
// bone slots 1 to 3 get 255.
void Rigid(Geometry &g, int bone) {
  for (Vertex &v : g.vertices) {
    v.weights[0] = 1, v.weights[1] = v.weights[2] = 0;
    v.bones[0] = static_cast<uint8_t>(bone);
    v.bones[1] = v.bones[2] = v.bones[3] = 255;
  }
}

void Paint(Geometry &g, uint32_t color) {
  for (Vertex &v : g.vertices) v.color = color;
}

void TwoSided(Geometry &g) {
  // Counts are taken first so the copies appended below are not themselves duplicated.
  const size_t vertices = g.vertices.size(), indices = g.indices.size();
  for (size_t i = 0; i < vertices; ++i) {
    Vertex v = g.vertices[i];
    v.normal = v.normal * -1.0f;
    g.vertices.push_back(v);
  }
  // Each copied triangle uses the back-facing vertices and reversed winding, so it faces the other
  // way.
  for (size_t t = 0; t + 2 < indices; t += 3)
    g.indices.insert(g.indices.end(), {static_cast<uint16_t>(g.indices[t] + vertices),
                                       static_cast<uint16_t>(g.indices[t + 2] + vertices),
                                       static_cast<uint16_t>(g.indices[t + 1] + vertices)});
}

void SmoothNormals(Geometry &g) {
  for (Vertex &v : g.vertices) v.normal = {0, 0, 0};
  for (size_t t = 0; t + 2 < g.indices.size(); t += 3) {
    Vertex &a = g.vertices[g.indices[t]], &b = g.vertices[g.indices[t + 1]],
           &c = g.vertices[g.indices[t + 2]];
    // The unnormalized cross product is twice the triangle's area, so larger faces weigh more in
    // the sum.
    const Vec3 n = Cross(b.pos - a.pos, c.pos - a.pos);
    a.normal = a.normal + n, b.normal = b.normal + n, c.normal = c.normal + n;
  }
  for (Vertex &v : g.vertices) v.normal = Normalize(v.normal);
}

// The profile holds (radius, height) pairs, one ring each; each ring has segments + 1 vertices, so
// the seam is doubled and u runs from 0 to uRepeat.
Geometry Lathe(const std::vector<std::pair<float, float>> &profile, int segments, float uRepeat) {
  Geometry g;
  const int rings = static_cast<int>(profile.size());
  for (int r = 0; r < rings; ++r) {
    // The profile's slope at this point gives the normal's tilt.
    const auto &prev = profile[r > 0 ? r - 1 : r], &next = profile[r + 1 < rings ? r + 1 : r];
    const float dr = next.first - prev.first, dz = next.second - prev.second;
    const float len = std::sqrt(dr * dr + dz * dz) + 1e-9f;
    // The tangent (dr, dz) turned to (dz, -dr): a wall from (r, 0) to (r, L) gives nr = 1, nz = 0,
    // facing outward.
    float nr = dz / len, nz = -dr / len;
    // A point on the axis has no slope direction, so it faces down on the first ring and up
    // otherwise.
    if (profile[r].first <= 0) nr = 0, nz = r == 0 ? -1.0f : 1.0f;
    for (int s = 0; s <= segments; ++s) {
      const float a = 2 * kPi * s / segments, c = std::cos(a), sn = std::sin(a);
      Vertex v;
      v.pos = {profile[r].first * c, profile[r].first * sn, profile[r].second};
      v.normal = Normalize({nr * c, nr * sn, nz});
      v.u0 = v.u1 = uRepeat * s / segments;
      v.v0 = v.v1 = 1.0f - static_cast<float>(r) / (rings - 1);
      g.vertices.push_back(v);
    }
  }
  for (int r = 0; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      // a and b are adjacent vertices on ring r, c and d the same columns on ring r + 1.
      const uint16_t a = static_cast<uint16_t>(r * (segments + 1) + s), b = static_cast<uint16_t>(a + 1),
                     c = static_cast<uint16_t>(a + segments + 1), d = static_cast<uint16_t>(c + 1);
      g.indices.insert(g.indices.end(), {a, b, d, a, d, c});
    }
  return g;
}

Geometry Ellipsoid(Vec3 radii, int rings, int segments) {
  return Blob(radii, 0.0f, 0, rings, segments, false);
}

Geometry Rod(Vec3 from, Vec3 to, float radius, int segments) {
  const Vec3 d = to - from;
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  Geometry g;
  AppendAt(
      g, Lathe({{0, 0}, {radius, 0}, {radius, 0}, {radius, length}, {radius, length}, {0, length}}, segments),
      Along(from, to));
  return g;
}

}  // namespace scenegen
