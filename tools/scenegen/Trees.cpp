#include "Trees.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace scenegen {

namespace {

struct Grower {
  const TreeStyle &style;
  int seed;
  TreeParts parts;
  int draws = 0;

  float Random() { return Hash(draws++, 7, seed); }

  // A direction turned away from `dir` by `angle` degrees, toward `azimuth`
  // round it.
  static Vec3 Turn(Vec3 dir, float angle, float azimuth) {
    const Frame f = Along({0, 0, 0}, dir);
    const float a = angle * kPi / 180, z = azimuth * kPi / 180;
    return Normalize(f.Dir({std::sin(a) * std::cos(z), std::sin(a) * std::sin(z), std::cos(a)}));
  }

  // Crossed cards at a branch end, growing along `dir` from `at`.
  void Cards(Vec3 at, Vec3 dir) {
    for (int k = 0; k < style.cardsPerTip; ++k) {
      const Vec3 d = Turn(dir, 25 + 30 * Random(), 360 * Random());
      const float length = style.cardSize * (0.75f + 0.5f * Random());
      const Frame f = Along(at, at + d);
      const float roll = 180 * Random();
      for (int cross = 0; cross < 2; ++cross) {
        const float r = (roll + 90 * cross) * kPi / 180;
        const Vec3 side = f.Dir({std::cos(r), std::sin(r), 0}) * (length * 0.45f);
        const Vec3 tip = at + d * length;
        const Vec3 normal = Normalize(Cross(side, d));
        const uint16_t base = static_cast<uint16_t>(parts.twigs.vertices.size());
        const Vec3 corners[4] = {at - side, at + side, tip + side, tip - side};
        const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (int c = 0; c < 4; ++c) {
          Vertex v;
          v.pos = corners[c];
          // Lit as if from above, whichever way the card turns.
          v.normal = Normalize(normal * 0.3f + Vec3{0, 0, 1});
          v.u0 = uv[c][0], v.v0 = uv[c][1];
          v.u1 = uv[c][0], v.v1 = uv[c][1];
          parts.twigs.vertices.push_back(v);
        }
        parts.twigs.indices.insert(parts.twigs.indices.end(),
                                   {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2),
                                    base, static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3)});
      }
    }
  }

  void Branch(Vec3 from, Vec3 dir, float length, float radius, int level) {
    // A slight bend halfway, so that limbs are not straight rods.
    const Vec3 bend = Turn(dir, 12 * Random(), 360 * Random());
    const Vec3 mid = from + dir * (length * 0.5f), end = mid + bend * (length * 0.5f);
    const int segments = level == 0 ? 8 : level == 1 ? 6 : 4;
    Append(parts.bark, Limb(from, mid, radius, radius * 0.82f, segments));
    Append(parts.bark, Limb(mid, end, radius * 0.82f, radius * 0.6f, segments));
    if (level >= style.levels) {
      Cards(end, bend);
      Cards(mid, Turn(dir, 40, 360 * Random()));
      return;
    }
    const int children = level == 0 ? style.limbs : 3;
    for (int c = 0; c < children; ++c) {
      const float t =
          level == 0 ? 0.55f + 0.45f * (c + Random()) / children : 0.35f + 0.6f * (c + Random()) / children;
      const Vec3 at = t < 0.5f ? from + dir * (length * t) : mid + bend * (length * (t - 0.5f));
      // Limbs of the trunk spread round it; twigs fan out from their branch.
      const float angle = level == 0 ? 90 - 70 * style.rise + 15 * Random() : 25 + 25 * Random();
      const float azimuth = level == 0 ? 360.0f * c / children + 40 * Random() : 120.0f * c + 60 * Random();
      Vec3 d = Turn(level == 0 ? Vec3{0, 0, 1} : bend, angle, azimuth);
      d = Normalize(d + Vec3{0, 0, 0.25f * style.rise});
      const float childLength = level == 0 ? style.height * style.reach * (0.75f + 0.4f * Random())
                                           : length * (0.5f + 0.2f * Random());
      const float childRadius = std::max(0.015f, radius * (level == 0 ? 0.5f : 0.55f));
      Branch(at, d, childLength, childRadius, level + 1);
    }
    if (level > 0) Cards(end, bend);
  }
};

}  // namespace

TreeParts BareTree(const TreeStyle &style, int seed) {
  Grower grower{style, seed, {}};
  // The trunk: its own first level, from a little under the ground.
  grower.Branch({0, 0, -0.3f}, Normalize({0.03f, -0.02f, 1}), style.height, style.radius, 0);
  return grower.parts;
}

Geometry TieredFir(float radius, float height, int tiers, int boughs, int seed) {
  Geometry g;
  const int rim = 2 * boughs;  // a bough's tip, then the hollow before the next one
  const float spacing = height * 0.8f / tiers;
  for (int tier = 0; tier < tiers; ++tier) {
    const float t = static_cast<float>(tier) / tiers;
    const float base = height * 0.1f + spacing * tier;
    const float top = tier + 1 == tiers ? height : base + spacing * 2.0f;
    const float r = radius * (1.0f - 0.78f * t);
    const float turn = tier * 0.9f + Hash(tier, 3, seed);
    // Rim and folds: the tips reach out and droop, the hollows stay in.
    std::vector<Vec3> edge, fold;
    for (int s = 0; s <= rim; ++s) {
      const float a = 2 * kPi * (s % rim) / rim + turn;
      const bool tip = s % 2 == 0;
      const float reach = tip ? 1.0f + 0.12f * Hash(s % rim, tier, seed) : 0.74f;
      const float drop =
          tip ? 0.22f * spacing * (0.8f + 0.4f * Hash(s % rim, tier, seed + 1)) : -0.08f * spacing;
      edge.push_back({r * reach * std::cos(a), r * reach * std::sin(a), base - drop});
      // The boughs' upper sides slope steeply near their tips, then run in
      // gently to the top: the next tier's rim stands well out from here.
      const float inner = tip ? 0.5f : 0.42f;
      fold.push_back({r * inner * std::cos(a), r * inner * std::sin(a), base + (top - base) * 0.22f});
    }
    auto vertex = [&](Vec3 p, Vec3 n, float u, float v) {
      Vertex out;
      out.pos = p;
      out.normal = Normalize(n);
      out.u0 = out.u1 = u, out.v0 = v, out.v1 = v * 0.5f;
      g.vertices.push_back(out);
      return static_cast<uint16_t>(g.vertices.size() - 1);
    };
    const float lean = r / (top - base);
    // The skirt, from the rim through the folds to the tier's top.
    const uint16_t apex = vertex({0, 0, top}, {0, 0, 1}, 0.5f, 1.0f);
    std::vector<uint16_t> outer, middle;
    for (int s = 0; s <= rim; ++s) {
      const float a = 2 * kPi * (s % rim) / rim + turn, u = 3.0f * s / rim;
      outer.push_back(vertex(edge[s], {std::cos(a), std::sin(a), lean * 0.8f}, u, 0.0f));
      middle.push_back(vertex(fold[s], {std::cos(a), std::sin(a), lean * 1.6f}, u, 0.55f));
    }
    for (int s = 0; s < rim; ++s) {
      g.indices.insert(g.indices.end(),
                       {outer[s], outer[s + 1], middle[s + 1], outer[s], middle[s + 1], middle[s]});
      g.indices.insert(g.indices.end(), {middle[s], middle[s + 1], apex});
    }
    // The underside, in the shade of the boughs, up to the trunk.
    const uint16_t hub = vertex({0, 0, base + spacing * 0.35f}, {0, 0, -1}, 0.5f, 0.7f);
    std::vector<uint16_t> under;
    for (int s = 0; s <= rim; ++s) {
      const float a = 2 * kPi * (s % rim) / rim + turn;
      under.push_back(vertex(edge[s], {0.3f * std::cos(a), 0.3f * std::sin(a), -1}, 3.0f * s / rim, 0.0f));
    }
    for (int s = 0; s < rim; ++s) g.indices.insert(g.indices.end(), {under[s + 1], under[s], hub});
  }
  return g;
}

TreeStyle BirchStyle(float height) { return {height, 0.22f, 6, 0.65f, 0.4f, 2, 1.4f, 2}; }
TreeStyle OakStyle(float height) { return {height, 0.55f, 6, 0.25f, 0.55f, 2, 1.7f, 2}; }
TreeStyle PoplarStyle(float height) { return {height, 0.32f, 9, 0.9f, 0.32f, 2, 1.3f, 2}; }

}  // namespace scenegen
