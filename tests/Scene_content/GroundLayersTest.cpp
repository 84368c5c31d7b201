// No two ground layers lie on top of each other closer than the depth buffer
// can tell apart: where two layers cover the same ground, they are either far
// apart in height or they cross at a clear angle (a shore), never parallel and
// close (which flickers as the depth test picks one or the other). The pond's
// sheets reach into its bank all round.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>

#include "PackContent.h"

namespace {

using PackContent::Triangle;

// Closer than this, parallel layers fight in the depth buffer at the far end
// of the ground.
const float kDepthFightDistance = 0.1f;
// Layers meeting at more than this angle cross cleanly.
const float kParallelDegrees = 10;

struct TSample {
  float z;
  D3DXVECTOR3 normal;
};

// Heights of the layer at the centres of a grid of cells over a rectangle.
struct THeightGrid {
  float x0, y0, cell;
  int nx, ny;
  std::vector<std::vector<TSample>> samples;

  THeightGrid(float minX, float minY, float maxX, float maxY, float cellSize)
      : x0(minX), y0(minY), cell(cellSize) {
    nx = std::max(1, static_cast<int>((maxX - minX) / cell));
    ny = std::max(1, static_cast<int>((maxY - minY) / cell));
    samples.resize(static_cast<size_t>(nx) * ny);
  }

  void Add(const Triangle &t) {
    D3DXVECTOR3 e1 = t.p[1] - t.p[0], e2 = t.p[2] - t.p[0], n;
    D3DXVec3Cross(&n, &e1, &e2);
    if (D3DXVec3Length(&n) < 1e-9f) return;
    D3DXVec3Normalize(&n, &n);
    const float minX = std::min({t.p[0].x, t.p[1].x, t.p[2].x}),
                maxX = std::max({t.p[0].x, t.p[1].x, t.p[2].x});
    const float minY = std::min({t.p[0].y, t.p[1].y, t.p[2].y}),
                maxY = std::max({t.p[0].y, t.p[1].y, t.p[2].y});
    const int i0 = std::max(0, static_cast<int>(std::floor((minX - x0) / cell - 0.5f)));
    const int i1 = std::min(nx - 1, static_cast<int>(std::ceil((maxX - x0) / cell - 0.5f)));
    const int j0 = std::max(0, static_cast<int>(std::floor((minY - y0) / cell - 0.5f)));
    const int j1 = std::min(ny - 1, static_cast<int>(std::ceil((maxY - y0) / cell - 0.5f)));
    const float det =
        (t.p[1].x - t.p[0].x) * (t.p[2].y - t.p[0].y) - (t.p[2].x - t.p[0].x) * (t.p[1].y - t.p[0].y);
    if (std::fabs(det) < 1e-9f) return;  // seen edge-on from above
    for (int j = j0; j <= j1; ++j)
      for (int i = i0; i <= i1; ++i) {
        const float x = x0 + (i + 0.5f) * cell, y = y0 + (j + 0.5f) * cell;
        const float b1 =
            ((x - t.p[0].x) * (t.p[2].y - t.p[0].y) - (t.p[2].x - t.p[0].x) * (y - t.p[0].y)) / det;
        const float b2 =
            ((t.p[1].x - t.p[0].x) * (y - t.p[0].y) - (x - t.p[0].x) * (t.p[1].y - t.p[0].y)) / det;
        const float b0 = 1 - b1 - b2;
        // Strictly inside: layers that only share an edge do not overlap.
        if (b0 < 1e-4f || b1 < 1e-4f || b2 < 1e-4f) continue;
        const float z = b0 * t.p[0].z + b1 * t.p[1].z + b2 * t.p[2].z;
        samples[static_cast<size_t>(j) * nx + i].push_back({z, n});
      }
  }
};

// Points where the two layers are parallel and closer than the depth
// buffer separates.
int FightingPoints(const std::vector<Triangle> &a, const std::vector<Triangle> &b, std::string *where) {
  auto bounds = [](const std::vector<Triangle> &layer, float *box) {
    box[0] = box[1] = 1e30f, box[2] = box[3] = -1e30f;
    for (const Triangle &t : layer)
      for (const D3DXVECTOR3 &p : t.p)
        box[0] = std::min(box[0], p.x), box[1] = std::min(box[1], p.y), box[2] = std::max(box[2], p.x),
        box[3] = std::max(box[3], p.y);
  };
  float ba[4], bb[4];
  bounds(a, ba), bounds(b, bb);
  const float minX = std::max(ba[0], bb[0]), minY = std::max(ba[1], bb[1]);
  const float maxX = std::min(ba[2], bb[2]), maxY = std::min(ba[3], bb[3]);
  if (minX >= maxX || minY >= maxY) return 0;
  const float cell = std::max(0.25f, std::max(maxX - minX, maxY - minY) / 1200);
  THeightGrid ga(minX, minY, maxX, maxY, cell), gb(minX, minY, maxX, maxY, cell);
  for (const Triangle &t : a) ga.Add(t);
  for (const Triangle &t : b) gb.Add(t);
  const float parallel = std::cos(kParallelDegrees * 3.14159265f / 180);
  int fighting = 0;
  for (size_t k = 0; k < ga.samples.size(); ++k)
    for (const TSample &sa : ga.samples[k])
      for (const TSample &sb : gb.samples[k])
        if (std::fabs(sa.z - sb.z) < kDepthFightDistance &&
            std::fabs(D3DXVec3Dot(&sa.normal, &sb.normal)) > parallel) {
          if (fighting++ == 0 && where) {
            char text[96];
            std::snprintf(text, sizeof(text), "(%.1f, %.1f): z %.3f and %.3f",
                          ga.x0 + (k % ga.nx + 0.5f) * cell, ga.y0 + (k / ga.nx + 0.5f) * cell, sa.z, sb.z);
            *where = text;
          }
        }
  return fighting;
}

std::vector<Triangle> Quad(float x0, float y0, float x1, float y1, float z, float tilt = 0) {
  auto p = [&](float x, float y) { return D3DXVECTOR3(x, y, z + tilt * (x - x0)); };
  return {{{p(x0, y0), p(x1, y0), p(x1, y1)}}, {{p(x0, y0), p(x1, y1), p(x0, y1)}}};
}

}  // namespace

// The check itself on small layers: what it must find and what it must let
// pass.
TEST(GroundLayers, CheckFindsParallelLayersCloseTogether) {
  const struct {
    const char *what;
    std::vector<Triangle> a, b;
    bool fighting;
  } cases[] = {
      {"a copy lifted a little", Quad(0, 0, 10, 10, 0), Quad(0, 0, 10, 10, 0.05f), true},
      {"a smaller layer just above", Quad(0, 0, 10, 10, -3), Quad(4, 4, 6, 6, -2.95f), true},
      {"a layer well below", Quad(0, 0, 10, 10, 0), Quad(0, 0, 10, 10, -2), false},
      {"a steep bank through a level surface", Quad(0, 0, 10, 10, 0), Quad(0, 0, 10, 10, -2, 0.4f), false},
      {"neighbours sharing an edge", Quad(0, 0, 10, 10, 0), Quad(10, 0, 20, 10, 0), false},
  };
  for (const auto &c : cases) EXPECT_EQ(FightingPoints(c.a, c.b, nullptr) > 0, c.fighting) << c.what;
}

TEST(GroundLayers, NoTwoGroundLayersFightInDepth) {
  ScenePack::Scene pack;
  ASSERT_TRUE(PackContent::ReadPack("Frostmere.SSS", &pack));
  // The ground and the pond's surfaces. Landscape_shadow01 is left out: the
  // program takes it out of the scene and draws it only as the receiver of
  // projected shadows, without depth writes. (Underwater01 is stones and a log
  // on the pond's bed, not a layer.)
  const std::regex ground("Landscape.*|Water\\d+|Ice\\d+");
  std::vector<std::pair<std::string, std::vector<Triangle>>> layers;
  for (const ScenePack::GeomObject &g : pack.geomobject()) {
    const std::string &name = g.object().name();
    if (name == "Landscape_shadow01" || !std::regex_match(name, ground)) continue;
    layers.emplace_back(name, PackContent::WorldTriangles(pack, name));
    EXPECT_FALSE(layers.back().second.empty()) << name;
  }
  ASSERT_GE(layers.size(), 5u);  // three of ground, the water and the ice
  for (size_t i = 0; i < layers.size(); ++i)
    for (size_t j = i + 1; j < layers.size(); ++j) {
      std::string where;
      EXPECT_EQ(FightingPoints(layers[i].second, layers[j].second, &where), 0)
          << layers[i].first << " and " << layers[j].first << " at " << where;
    }
}

// The water and the ice end under the bank's ground all the way round: a
// sheet whose rim stops short of the bank shows that rim, and the water
// beneath the ice, as a ragged dark line along the shore.
TEST(GroundLayers, PondSheetsEndInsideTheBank) {
  ScenePack::Scene pack;
  ASSERT_TRUE(PackContent::ReadPack("Frostmere.SSS", &pack));
  const std::vector<Triangle> ground = PackContent::WorldTriangles(pack, "Landscape01");
  ASSERT_FALSE(ground.empty());
  for (const char *name : {"Water01", "Ice01"}) {
    const std::vector<Triangle> sheet = PackContent::WorldTriangles(pack, name);
    ASSERT_FALSE(sheet.empty()) << name;
    // The rim: edges of one triangle only.
    std::map<std::pair<std::array<long, 3>, std::array<long, 3>>,
             std::pair<int, std::pair<D3DXVECTOR3, D3DXVECTOR3>>>
        edges;
    const auto key = PackContent::PointKey;
    for (const Triangle &t : sheet)
      for (int e = 0; e < 3; ++e) {
        const D3DXVECTOR3 &a = t.p[e], &b = t.p[(e + 1) % 3];
        auto &entry = edges[std::minmax(key(a), key(b))];
        ++entry.first;
        entry.second = {a, b};
      }
    // Its outer rim: of the loops of such edges (the ice has a hole), the
    // one reaching farthest out.
    std::map<std::array<long, 3>, std::array<long, 3>> loopOf;
    std::function<std::array<long, 3>(const std::array<long, 3> &)> root = [&](const std::array<long, 3> &k) {
      auto found = loopOf.find(k);
      if (found == loopOf.end() || found->second == k) return k;
      return found->second = root(found->second);
    };
    for (const auto &edge : edges)
      if (edge.second.first == 1) {
        loopOf.emplace(edge.first.first, edge.first.first);
        loopOf.emplace(edge.first.second, edge.first.second);
        loopOf[root(edge.first.first)] = root(edge.first.second);
      }
    std::map<std::array<long, 3>, float> reach;
    for (const auto &entry : loopOf)
      reach[root(entry.first)] = std::max(reach[root(entry.first)], std::fabs(entry.first[0] / 1000.0f));
    std::array<long, 3> outer{};
    for (const auto &entry : reach)
      if (entry.second >= reach[outer]) outer = entry.first;
    int samples = 0, open = 0;
    std::string where;
    for (const auto &edge : edges) {
      if (edge.second.first != 1 || root(edge.first.first) != outer) continue;
      const D3DXVECTOR3 a = edge.second.second.first, b = edge.second.second.second;
      for (int k = 0; k < 4; ++k) {
        const D3DXVECTOR3 p = a + (b - a) * (k / 4.0f);
        float z = 0;
        ASSERT_TRUE(PackContent::HeightUnder(ground, p.x, p.y, z))
            << name << " reaches past the ground at " << p.x << ", " << p.y;
        ++samples;
        if (z < p.z + 0.05f && open++ == 0) {
          char text[96];
          std::snprintf(text, sizeof(text), "(%.1f, %.1f): ground %.2f, sheet %.2f", p.x, p.y, z, p.z);
          where = text;
        }
      }
    }
    EXPECT_GT(samples, 100) << name;
    EXPECT_EQ(open, 0) << name << " ends outside the bank at " << open << " of " << samples
                       << " points, first " << where;
  }
}
