#include "Props.h"

#include <algorithm>
#include <cmath>

namespace scenegen {

namespace {

// A prism along +Y from y0 to y1 over an outline in (x, z), counter-clockwise
// seen from -Y; both ends closed.
Geometry Prism(const std::vector<std::pair<float, float>> &outline, float y0, float y1) {
  Geometry g;
  const size_t n = outline.size();
  auto at = [&](size_t i, float y) { return Vec3{outline[i % n].first, y, outline[i % n].second}; };
  for (size_t i = 0; i < n; ++i) {
    AddQuad(g, at(i, y0), at(i, y1), at(i + 1, y1), at(i + 1, y0));
    const size_t k = g.vertices.size() - 4;
    const float u0 = static_cast<float>(i) / n, u1 = static_cast<float>(i + 1) / n;
    g.vertices[k].u0 = u0, g.vertices[k + 1].u0 = u0, g.vertices[k + 2].u0 = u1, g.vertices[k + 3].u0 = u1;
  }
  for (int end = 0; end < 2; ++end) {
    const float y = end ? y1 : y0;
    Vec3 n3 = {0, end ? 1.0f : -1.0f, 0};
    const uint16_t base = static_cast<uint16_t>(g.vertices.size());
    for (size_t i = 0; i < n; ++i) {
      Vertex v;
      v.pos = at(i, y);
      v.normal = n3;
      v.u0 = v.u1 = 0.5f + outline[i].first, v.v0 = v.v1 = 0.5f - outline[i].second;
      g.vertices.push_back(v);
    }
    for (size_t i = 1; i + 1 < n; ++i) {
      const uint16_t a = base, b = static_cast<uint16_t>(base + i), c = static_cast<uint16_t>(base + i + 1);
      if (end)
        g.indices.insert(g.indices.end(), {a, c, b});
      else
        g.indices.insert(g.indices.end(), {a, b, c});
    }
  }
  return g;
}

// A ring of a round tube about +Z: the radius to the tube's middle, the
// tube's own radius.
Geometry Torus(float radius, float tube, int segments, int sides) {
  std::vector<std::pair<float, float>> profile;
  for (int i = 0; i <= sides; ++i) {
    const float a = -kPi / 2 + 2 * kPi * i / sides;  // counter-clockwise: faces outward
    profile.push_back({radius + tube * std::cos(a), tube * std::sin(a)});
  }
  return Lathe(profile, segments);
}

Geometry Cone(float radius, float height, int segments) {
  return Lathe({{0, 0}, {radius, 0}, {radius, 0}, {0, height}}, segments);
}

// A pyramid roof with `sides` faces, its eaves at z = 0.
Geometry PointedRoof(float radius, float height, int sides) {
  Geometry g;
  AppendAt(g, Lathe({{0, 0}, {radius, 0}, {radius, 0}, {0, height}}, sides), RotateZ(180.0f / sides));
  return g;
}

}  // namespace

Geometry PlasticSled() {
  Geometry g;
  // The tub's cross-section, one side to the other over the floor; the shell
  // is moulded with a wall kThickness thick and a rolled lip along its rim.
  const std::vector<std::pair<float, float>> section = {
      {-0.27f, 0.2f}, {-0.27f, 0.1f}, {-0.25f, 0.03f}, {-0.2f, 0.0f},  {-0.07f, 0.0f}, {-0.05f, 0.02f},
      {0.05f, 0.02f}, {0.07f, 0.0f},  {0.2f, 0.0f},    {0.25f, 0.03f}, {0.27f, 0.1f},  {0.27f, 0.2f}};
  const float kThickness = 0.025f;
  const int rows = 16, cols = static_cast<int>(section.size());
  // A point of the shell: across (i), along (j), pushed in by `inset`.
  auto shell = [&](int i, int j, float inset) {
    const float t = static_cast<float>(j) / rows;
    const float y = 0.55f - 1.1f * t;
    // The front rolls up and back over the last quarter.
    const float curl = std::max(0.0f, (t - 0.72f) / 0.28f);
    const float angle = curl * curl * 1.5f, lift = curl * curl * 0.16f;
    const int a = std::max(0, i - 1), b = std::min(cols - 1, i + 1);
    // The section's inward normal at this point (toward the inside of the tub).
    const float dx = section[b].first - section[a].first, dz = section[b].second - section[a].second;
    const float len = std::hypot(dx, dz) + 1e-6f;
    const float x = section[i].first - dz / len * inset, z = section[i].second + dx / len * inset;
    return Vec3{x, y - z * std::sin(angle) - lift * 0.3f, z * std::cos(angle) + lift};
  };
  auto sheet = [&](float inset, bool inside) {
    Geometry s;
    for (int j = 0; j <= rows; ++j)
      for (int i = 0; i < cols; ++i) {
        Vertex v;
        v.pos = shell(i, j, inset);
        // The inside on the left half of the moulding's map, the outside on
        // the right: its shade across the section is painted there.
        v.u0 = v.u1 = (inside ? 0.0f : 0.5f) + 0.5f * i / (cols - 1);
        v.v0 = v.v1 = 2.0f * j / rows;
        s.vertices.push_back(v);
      }
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i + 1 < cols; ++i) {
        const uint16_t a = static_cast<uint16_t>(j * cols + i), b = static_cast<uint16_t>(a + 1),
                       c = static_cast<uint16_t>(a + cols), d = static_cast<uint16_t>(c + 1);
        if (inside)
          s.indices.insert(s.indices.end(), {a, c, d, a, d, b});
        else
          s.indices.insert(s.indices.end(), {a, d, c, a, b, d});
      }
    SmoothNormals(s);
    return s;
  };
  Append(g, sheet(0, false));
  Append(g, sheet(kThickness, true));
  // The rim joining the two sheets: the top of both sides and the back edge.
  Geometry rim;
  auto edge = [&](Vec3 outer0, Vec3 outer1, Vec3 inner1, Vec3 inner0) {
    AddQuad(rim, outer0, outer1, inner1, inner0);
  };
  for (int j = 0; j < rows; ++j) {
    edge(shell(0, j, 0), shell(0, j + 1, 0), shell(0, j + 1, kThickness), shell(0, j, kThickness));
    edge(shell(cols - 1, j + 1, 0), shell(cols - 1, j, 0), shell(cols - 1, j, kThickness),
         shell(cols - 1, j + 1, kThickness));
  }
  for (int i = 0; i + 1 < cols; ++i) {
    edge(shell(i + 1, 0, 0), shell(i, 0, 0), shell(i, 0, kThickness), shell(i + 1, 0, kThickness));
    edge(shell(i, rows, 0), shell(i + 1, rows, 0), shell(i + 1, rows, kThickness),
         shell(i, rows, kThickness));
  }
  // Parts in one shade of the map: u picks it, v stays.
  auto shaded = [&](Geometry part, float u) {
    for (Vertex &v : part.vertices) v.u0 = v.u1 = u;
    Append(g, part);
  };
  shaded(rim, 0.02f);
  // A rolled lip along both sides, and grips moulded into them.
  for (float side : {-1.0f, 1.0f}) {
    const Vec3 a = shell(side < 0 ? 0 : cols - 1, 0, kThickness / 2),
               b = shell(side < 0 ? 0 : cols - 1, rows * 3 / 4, kThickness / 2);
    shaded(Rod(a, b, 0.02f, 6), 0.01f);
    shaded(Block({side * 0.275f, 0.05f, 0.14f}, {0.03f, 0.16f, 0.05f}, 1), 0.97f);
  }
  // The pull cord, from the rolled front down to the snow.
  shaded(Rod({-0.1f, -0.6f, 0.25f}, {-0.25f, -0.95f, 0.02f}, 0.012f, 4), 0.8f);
  shaded(Rod({0.1f, -0.6f, 0.25f}, {-0.25f, -0.95f, 0.02f}, 0.012f, 4), 0.8f);
  shaded(Rod({-0.25f, -0.95f, 0.02f}, {-0.6f, -0.8f, 0.02f}, 0.012f, 4), 0.8f);
  return g;
}

Parts MailboxBox() {
  std::vector<std::pair<float, float>> outline = {{-0.11f, 0.0f}, {0.11f, 0.0f}, {0.11f, 0.12f}};
  for (int i = 1; i < 8; ++i) {
    const float a = kPi * i / 8;
    outline.push_back({0.11f * std::cos(a), 0.12f + 0.11f * std::sin(a)});
  }
  outline.push_back({-0.11f, 0.12f});
  Geometry box = Prism(outline, -0.25f, 0.25f), flag;
  // The flag on its side: the arm on a pivot, the plate raised at its end.
  Append(flag, Block({0.125f, 0.12f, 0.16f}, {0.015f, 0.02f, 0.2f}, 1));
  Append(flag, Block({0.125f, 0.18f, 0.24f}, {0.015f, 0.12f, 0.06f}, 1));
  return {{nullptr, box}, {nullptr, flag}};
}

Geometry MailboxPost(float height) {
  Geometry g;
  Append(g, Block({0, 0, height / 2}, {0.1f, 0.1f, height}, 1));
  Append(g, Block({0, 0, height - 0.02f}, {0.26f, 0.56f, 0.04f}, 1));  // the shelf
  // The brace from the post's face up under the shelf's overhang.
  Append(g, Limb({0, 0.04f, height - 0.42f}, {0, 0.2f, height - 0.03f}, 0.02f, 0.02f, 4));
  return g;
}

Parts HangingLantern() {
  Geometry metal, glass;
  Append(metal, Torus(0.035f, 0.008f, 8, 4), {0, 0, -0.04f});
  AppendAt(metal, PointedRoof(0.17f, 0.12f, 4), Translate({0, 0, -0.2f}));
  Append(metal, Block({0, 0, -0.215f}, {0.27f, 0.27f, 0.03f}, 1));
  Append(metal, Block({0, 0, -0.5f}, {0.24f, 0.24f, 0.04f}, 1));
  Append(metal, Block({0, 0, -0.54f}, {0.12f, 0.12f, 0.05f}, 1));
  for (float x : {-0.11f, 0.11f})
    for (float y : {-0.11f, 0.11f}) Append(metal, Block({x, y, -0.36f}, {0.02f, 0.02f, 0.28f}, 1));
  Append(glass, Block({0, 0, -0.36f}, {0.2f, 0.2f, 0.27f}, 1));
  return {{nullptr, metal}, {nullptr, glass}};
}

Parts WallLantern(float reach) {
  Geometry metal, glass;
  // The back plate on the wall and the arm out to the lantern's top.
  Append(metal, Block({0, reach - 0.015f, 0.05f}, {0.12f, 0.03f, 0.36f}, 1));
  Append(metal, Rod({0, reach - 0.02f, 0.14f}, {0, 0, 0.33f}, 0.014f, 6));
  Append(metal, Rod({0, reach - 0.02f, -0.08f}, {0, reach * 0.4f, 0.2f}, 0.012f, 5));
  // Roof, chimney cap, the frame round the panes and the foot.
  AppendAt(metal, PointedRoof(0.19f, 0.13f, 4), Translate({0, 0, 0.2f}));
  Append(metal, Block({0, 0, 0.19f}, {0.26f, 0.26f, 0.03f}, 1));
  Append(metal, Lathe({{0, 0.3f}, {0.04f, 0.3f}, {0.04f, 0.36f}, {0.055f, 0.36f}, {0, 0.38f}}, 8));
  Append(metal, Block({0, 0, -0.17f}, {0.24f, 0.24f, 0.04f}, 1));
  Append(metal, Lathe({{0, -0.3f}, {0.03f, -0.27f}, {0.07f, -0.19f}, {0.08f, -0.19f}, {0, -0.19f}}, 8));
  for (float x : {-0.1f, 0.1f})
    for (float y : {-0.1f, 0.1f}) Append(metal, Block({x, y, 0.01f}, {0.025f, 0.025f, 0.36f}, 1));
  // Mullions across the front and sides.
  Append(metal, Block({0, -0.1f, 0.01f}, {0.012f, 0.012f, 0.34f}, 1));
  Append(metal, Block({-0.1f, 0, 0.01f}, {0.012f, 0.012f, 0.34f}, 1));
  Append(metal, Block({0.1f, 0, 0.01f}, {0.012f, 0.012f, 0.34f}, 1));
  Append(glass, Block({0, 0, 0.01f}, {0.19f, 0.19f, 0.33f}, 1));
  return {{nullptr, glass}, {nullptr, metal}};
}

Geometry LanternPost() {
  Geometry g;
  Append(g, Block({0, 0, 1.3f}, {0.12f, 0.12f, 2.6f}, 1));
  Append(g, Block({0.38f, 0, 2.45f}, {0.8f, 0.07f, 0.07f}, 1));
  Append(g, Limb({0.04f, 0, 2.0f}, {0.45f, 0, 2.43f}, 0.025f, 0.025f, 4));
  Append(g, PointedRoof(0.1f, 0.08f, 4), {0, 0, 2.6f});
  Append(g, Rod({0.7f, 0, 2.42f}, {0.7f, 0, 2.34f}, 0.012f, 4));
  return g;
}

Parts StandingLantern() {
  Geometry glass, frame;
  // Foot and plinth, the panes on it, a top plate, a pointed roof and a ring.
  Append(frame, Block({0, 0, 0.03f}, {0.26f, 0.26f, 0.06f}, 1));
  Append(frame, Block({0, 0, 0.075f}, {0.22f, 0.22f, 0.03f}, 1));
  Append(glass, Block({0, 0, 0.24f}, {0.17f, 0.17f, 0.3f}, 1));
  // Corner posts and a cross-bar on each face, standing proud of the panes.
  for (float x : {-0.1f, 0.1f})
    for (float y : {-0.1f, 0.1f}) Append(frame, Block({x, y, 0.24f}, {0.03f, 0.03f, 0.32f}, 1));
  for (float side : {-1.0f, 1.0f}) {
    Append(frame, Block({0, side * 0.095f, 0.24f}, {0.2f, 0.015f, 0.015f}, 1));
    Append(frame, Block({side * 0.095f, 0, 0.24f}, {0.015f, 0.2f, 0.015f}, 1));
    Append(frame, Block({0, side * 0.095f, 0.24f}, {0.015f, 0.015f, 0.3f}, 1));
    Append(frame, Block({side * 0.095f, 0, 0.24f}, {0.015f, 0.015f, 0.3f}, 1));
  }
  Append(frame, Block({0, 0, 0.41f}, {0.28f, 0.28f, 0.03f}, 1));
  Append(frame, PointedRoof(0.2f, 0.13f, 4), {0, 0, 0.42f});
  Append(frame, Torus(0.035f, 0.01f, 8, 4), {0, 0, 0.58f});
  return {{nullptr, glass}, {nullptr, frame}};
}

Geometry Star() {
  std::vector<std::pair<float, float>> outline;
  for (int i = 0; i < 10; ++i) {
    const float a = kPi / 2 + 2 * kPi * i / 10, r = i % 2 ? 0.18f : 0.45f;
    outline.push_back({r * std::cos(a), 0.5f + r * std::sin(a)});
  }
  // Counter-clockwise already; fanned from the centre so the points stay.
  Geometry g;
  for (int side = 0; side < 2; ++side) {
    const float y = side ? 0.06f : -0.06f;
    for (size_t i = 0; i < outline.size(); ++i) {
      const auto &p = outline[i], &q = outline[(i + 1) % outline.size()];
      const Vec3 c{0, y * 1.8f, 0.5f}, a{p.first, y, p.second}, b{q.first, y, q.second};
      if (side)
        AddTriangle(g, c, b, a);
      else
        AddTriangle(g, c, a, b);
    }
  }
  // The rim between the two faces.
  for (size_t i = 0; i < outline.size(); ++i) {
    const auto &p = outline[i], &q = outline[(i + 1) % outline.size()];
    AddQuad(g, {p.first, -0.06f, p.second}, {p.first, 0.06f, p.second}, {q.first, 0.06f, q.second},
            {q.first, -0.06f, q.second});
  }
  Append(g, Rod({0, 0, 0}, {0, 0, 0.12f}, 0.03f, 6));
  return g;
}

Parts Snowman() {
  Geometry snow, coal, carrot, scarf, hat, twigs;
  const float r0 = 0.46f, r1 = 0.34f, r2 = 0.24f;
  const float z0 = 0.4f, z1 = z0 + r0 + r1 * 0.55f, z2 = z1 + r1 + r2 * 0.6f;
  Append(snow, Blob({r0, r0, r0 * 0.92f}, 0.04f, 900, 10, 16, true), {0, 0, z0});
  Append(snow, Blob({r1, r1, r1}, 0.03f, 901, 9, 14, false), {0, 0, z1});
  Append(snow, Blob({r2, r2, r2}, 0.02f, 902, 8, 14, false), {0, 0, z2});
  auto onSurface = [](float radius, float centreZ, float up, float around) {
    const float a = (around - 90) * kPi / 180, e = up * kPi / 180;
    return Vec3{radius * std::cos(e) * std::cos(a), radius * std::cos(e) * std::sin(a),
                centreZ + radius * std::sin(e)};
  };
  for (float side : {-28.0f, 28.0f})
    Append(coal, Ellipsoid({0.03f, 0.03f, 0.03f}, 4, 6), onSurface(r2, z2, 18, side));
  for (int i = 0; i < 5; ++i)
    Append(coal, Ellipsoid({0.018f, 0.018f, 0.018f}, 3, 5),
           onSurface(r2, z2, -22 - 4 * std::sin(i * 0.8f), -30 + 15.0f * i));
  for (float up : {30.0f, 5.0f, -20.0f})
    Append(coal, Ellipsoid({0.035f, 0.035f, 0.035f}, 4, 6), onSurface(r1, z1, up, 0));
  for (float up : {25.0f, -5.0f})
    Append(coal, Ellipsoid({0.04f, 0.04f, 0.04f}, 4, 6), onSurface(r0, z0, up, 0));
  AppendAt(carrot, Cone(0.035f, 0.24f, 8),
           Along(onSurface(r2 * 0.9f, z2, 2, 0), onSurface(r2 + 0.3f, z2, -4, 0)));
  // The scarf round the neck, its end hanging down the front.
  AppendAt(scarf, Torus(r2 * 0.95f, 0.055f, 16, 6), Translate({0, 0, z2 - r2 * 0.72f}));
  Append(scarf, Block({0.12f, -r1 * 0.86f, z1 + 0.08f}, {0.1f, 0.04f, 0.36f}, 1));
  // A top hat.
  Append(hat,
         Lathe({{0, 0},
                {0.2f, 0},
                {0.2f, 0.02f},
                {0.13f, 0.02f},
                {0.13f, 0.02f},
                {0.12f, 0.24f},
                {0.12f, 0.24f},
                {0, 0.24f}},
               14),
         {0, 0, z2 + r2 * 0.85f});
  // Stick arms.
  for (float side : {-1.0f, 1.0f}) {
    const Vec3 shoulder{side * r1 * 0.8f, 0, z1 + 0.12f}, hand{side * 0.95f, -0.05f, z1 + 0.45f};
    Append(twigs, Limb(shoulder, hand, 0.025f, 0.012f, 5));
    Append(twigs,
           Limb(shoulder + (hand - shoulder) * 0.7f, hand + Vec3{side * 0.05f, 0, 0.2f}, 0.012f, 0.006f, 4));
    Append(twigs,
           Limb(shoulder + (hand - shoulder) * 0.8f, hand + Vec3{side * 0.18f, 0, -0.05f}, 0.01f, 0.005f, 4));
  }
  return {{nullptr, snow},  {nullptr, coal}, {nullptr, carrot},
          {nullptr, scarf}, {nullptr, hat},  {nullptr, twigs}};
}

Parts Woodpile() {
  Geometry bark, ends, snow;
  const float length = 3.6f, depth = 0.42f, radius = 0.1f;
  int row = 0;
  for (float z = radius; z < 1.5f; z += radius * 1.75f, ++row) {
    const float shift = (row % 2) * radius;
    for (float x = -length / 2 + radius + shift; x < length / 2 - radius; x += radius * 2.05f) {
      const float wobble = 0.015f * (Hash(row, static_cast<int>(x * 10), 910) - 0.5f);
      const float r = radius * (0.85f + 0.25f * Hash(row, static_cast<int>(x * 10), 911));
      const Frame f = Translate({x, -depth / 2 + wobble, z}) * RotateX(-90) * RotateZ(37.0f * row + x * 40);
      AppendAt(bark, Lathe({{r, 0}, {r, depth}}, 7, 1), f);
      // The sawn ends: a disc at each end, mapped onto the rings of the texture.
      for (int end = 0; end < 2; ++end) {
        Geometry disc = Disc(r, 7);
        for (Vertex &v : disc.vertices) {
          v.u0 = v.u1 = 0.5f + (v.u0 - 0.5f) * 0.95f;
          v.v0 = v.v1 = 0.5f + (v.v0 - 0.5f) * 0.95f;
        }
        AppendAt(ends, disc, f * (end ? Translate({0, 0, depth}) : RotateX(180)));
      }
    }
  }
  // Stakes at both ends, and the snow lying on top.
  for (float x : {-length / 2 - 0.05f, length / 2 + 0.05f})
    for (float y : {-depth / 2 - 0.05f, depth / 2 + 0.05f})
      Append(bark, Limb({x, y, -0.1f}, {x * 1.01f, y, 1.55f}, 0.05f, 0.04f, 5));
  Append(snow, Blob({length / 2 + 0.1f, depth / 2 + 0.12f, 0.14f}, 0.15f, 912, 5, 16, true), {0, 0, 1.42f});
  return {{nullptr, bark}, {nullptr, ends}, {nullptr, snow}};
}

Parts Bench() {
  Geometry wood, iron, snow;
  for (int i = 0; i < 3; ++i) Append(wood, Block({0, -0.16f + 0.13f * i, 0.45f}, {1.6f, 0.11f, 0.04f}, 1));
  for (int i = 0; i < 2; ++i)
    Append(wood, Block({0, 0.25f + 0.02f * i, 0.62f + 0.16f * i}, {1.6f, 0.035f, 0.11f}, 1));
  for (float x : {-0.7f, 0.7f}) {
    Append(iron, Block({x, -0.18f, 0.22f}, {0.05f, 0.05f, 0.44f}, 1));
    Append(iron, Block({x, 0.22f, 0.45f}, {0.05f, 0.05f, 0.9f}, 1));
    Append(iron, Block({x, 0.02f, 0.42f}, {0.05f, 0.46f, 0.04f}, 1));
    Append(iron, Block({x, 0.0f, 0.66f}, {0.05f, 0.46f, 0.04f}, 1));  // the armrest
    Append(iron, Block({x, -0.2f, 0.55f}, {0.05f, 0.05f, 0.22f}, 1));
  }
  Append(snow, Blob({0.72f, 0.2f, 0.07f}, 0.2f, 913, 4, 14, true), {0, -0.03f, 0.47f});
  Append(snow, Blob({0.7f, 0.05f, 0.05f}, 0.2f, 914, 3, 12, true), {0, 0.27f, 0.8f});
  return {{nullptr, wood}, {nullptr, iron}, {nullptr, snow}};
}

Geometry Weathervane() {
  Geometry g;
  Append(g, Rod({0, 0, 0}, {0, 0, 1.3f}, 0.03f, 6));
  Append(g, Ellipsoid({0.06f, 0.06f, 0.06f}, 4, 8), {0, 0, 1.32f});
  for (int i = 0; i < 4; ++i) {
    const float a = kPi / 2 * i, c = std::cos(a), s = std::sin(a);
    const Vec3 tip{0.42f * c, 0.42f * s, 1.32f};
    Append(g, Rod({0, 0, 1.32f}, tip, 0.012f, 4));
    // A cup, open sideways: a half shell facing along the turn.
    Geometry cup = Lathe({{0, 0}, {0.06f, 0.03f}, {0.09f, 0.09f}, {0.085f, 0.1f}}, 10);
    TwoSided(cup);
    AppendAt(g, cup, Translate(tip) * Frame{{c, s, 0}, {0, 0, 1}, {-s, c, 0}, {0, 0, 0}});
  }
  return g;
}

Geometry Pail() {
  Geometry g;
  Geometry bucket = Lathe({{0, 0.0f},
                           {0.1f, 0.0f},
                           {0.1f, 0.0f},
                           {0.13f, 0.28f},
                           {0.135f, 0.3f},
                           {0.125f, 0.29f},
                           {0.095f, 0.02f},
                           {0, 0.02f}},
                          16);
  Append(g, bucket);
  // The handle: a hoop over the top.
  Vec3 last{0.13f, 0, 0.26f};
  for (int i = 1; i <= 8; ++i) {
    const float a = kPi * i / 8;
    const Vec3 p{0.13f * std::cos(a), 0, 0.26f + 0.14f * std::sin(a)};
    Append(g, Rod(last, p, 0.006f, 4));
    last = p;
  }
  // The spade leaning on it.
  Append(g, Rod({0.35f, -0.05f, 0.02f}, {0.2f, 0.02f, 0.45f}, 0.012f, 5));
  Append(g, Block({0.36f, -0.055f, 0.04f}, {0.12f, 0.015f, 0.14f}, 1));
  Geometry scaled;
  AppendAt(scaled, g, Scale({100, 100, 100}));
  return scaled;
}

Geometry ToyBall() {
  Geometry g;
  AppendAt(g, Ellipsoid({0.11f, 0.11f, 0.11f}, 10, 16), Scale({100, 100, 100}) * Translate({0, 0, 0.11f}));
  return g;
}

Parts TyreSwing(float length) {
  const float tyre = 0.36f;
  Geometry rope = Rope(0.02f, length - 2 * tyre, 6, 2), ring;
  AppendAt(ring, Torus(tyre - 0.1f, 0.1f, 20, 8), Translate({0, 0, -length + tyre}) * RotateX(90));
  return {{nullptr, rope}, {nullptr, ring}};
}

Geometry Icicles(float length, int seed) {
  Geometry g;
  // The frozen run-off along the eave they hang from.
  Append(g, Rod({-length / 2, 0, -0.01f}, {length / 2, 0, -0.01f}, 0.035f, 6));
  int k = 0;
  for (float x = -length / 2 + 0.08f; x < length / 2 - 0.05f; ++k) {
    const float h = Hash(k, 0, seed), w = Hash(k, 1, seed);
    // Mostly short ones, now and then a long one.
    const float drop = 0.12f + 0.8f * h * h * h + 0.1f * w;
    const float r = 0.02f + 0.035f * std::sqrt(drop);
    // Tapering with a ripple or two of refrozen water on the way down.
    const float ripple = 0.12f * Hash(k, 2, seed);
    Geometry spike = Lathe({{0, -drop},
                            {r * 0.18f, -drop * 0.85f},
                            {r * (0.45f + ripple), -drop * 0.6f},
                            {r * 0.55f, -drop * 0.45f},
                            {r * (0.85f + ripple), -drop * 0.22f},
                            {r, -0.02f},
                            {r * 1.1f, 0},
                            {0, 0}},
                           7);
    Append(g, spike, {x, 0.02f * (Hash(k, 3, seed) - 0.5f), 0}, 40.0f * k);
    x += 0.1f + 0.22f * Hash(k, 4, seed);
  }
  return g;
}

Geometry Steps(int count, float width, float height, float depth) {
  Geometry g;
  const float rise = height / count;
  for (int i = 0; i < count; ++i) {
    const float top = rise * (i + 1);
    Append(g, Block({0, depth * (i + 0.5f) - depth * count, top / 2}, {width, depth, top}, 0.5f));
  }
  // Stringers at the sides.
  for (float x : {-width / 2 - 0.04f, width / 2 + 0.04f})
    Append(g, Block({x, -depth * count / 2, height / 2}, {0.08f, depth * count, height}, 0.5f));
  return g;
}

Geometry SnowDrift(float length, float height, float crestShift, int seed) {
  Geometry g;
  const int cols = 28, rows = 18;
  const float crest = 0.7f + crestShift;
  for (int j = 0; j <= rows; ++j) {
    const float t = static_cast<float>(j) / rows;  // across, from the windward foot to the wall
    for (int i = 0; i <= cols; ++i) {
      const float s = static_cast<float>(i) / cols;
      const float x = (s - 0.5f) * length;
      const float ends = std::max(0.0f, std::sin(kPi * s));  // sin(pi) in floats is just below 0
      // Mounds along the wall, each with a flank toward either end.
      const float mounds = 0.78f + 0.3f * std::sin(x * 4.2f + 1.5f * Noise(x * 0.3f, 5, seed + 4));
      const float h = height * std::sqrt(ends) * (0.8f + 0.35f * Noise(x * 0.7f, 3, seed)) * mounds;
      // A long windward slope rising to the crest, a steep lee face behind
      // it down to the foot of the wall.
      float profile =
          t < crest ? std::pow(t / crest, 1.4f) : 1.0f - std::pow((t - crest) / (1 - crest), 2.2f);
      // Wind ripples across the slope and lumps of blown snow.
      profile += 0.06f * std::sin(t * 26 + 2.5f * Noise(x * 0.5f, 7, seed + 1)) * t * (t < crest ? 1 : 0);
      profile *= 1 + 0.18f * Noise(x * 1.3f, t * 3, seed + 2);
      // The windward foot reaches out unevenly; the crest overhangs a little.
      const float reach =
          2.2f * height / 0.8f * (0.55f + 0.45f * ends) * (1 + 0.15f * Noise(x * 0.9f, 11, seed + 3));
      const float overhang = 0.12f * height * std::exp(-std::pow((t - crest) * 12, 2.0f));
      Vertex v;
      v.pos = {x, -reach * (1 - t) + overhang, h * std::max(0.0f, profile) - 0.05f};
      v.u0 = v.u1 = x / 3, v.v0 = v.v1 = t;
      g.vertices.push_back(v);
    }
  }
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      const uint16_t a = static_cast<uint16_t>(j * (cols + 1) + i), b = static_cast<uint16_t>(a + 1),
                     c = static_cast<uint16_t>(a + cols + 1), d = static_cast<uint16_t>(c + 1);
      g.indices.insert(g.indices.end(), {a, b, d, a, d, c});
    }
  SmoothNormals(g);
  return g;
}

}  // namespace scenegen
