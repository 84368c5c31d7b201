// The yard's props as the generator builds them: solid shapes with a front,
// back and sides rather than sheets or cards, lanterns with a lit frame
// round their glowing glass, and materials whose maps and shading values the
// program can use as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PackContent.h"

namespace {

const ScenePack::Scene &MainPack() {
  static ScenePack::Scene pack;
  static const bool read = PackContent::ReadPack("Frostmere.SSS", &pack);
  EXPECT_TRUE(read);
  return pack;
}

const ScenePack::GeomObject *FindObject(const ScenePack::Scene &pack, const std::string &name) {
  for (const ScenePack::GeomObject &g : pack.geomobject())
    if (g.object().name() == name) return &g;
  return nullptr;
}

const ScenePack::Material *FindMaterial(const ScenePack::Scene &pack, const std::string &name) {
  for (const ScenePack::Material &m : pack.material())
    if (m.name() == name) return &m;
  return nullptr;
}

int TextureSets(int vertexFormat) { return (vertexFormat >> 8) & 0xf; }

struct TSurface {
  std::vector<D3DXVECTOR3> points;  // three a triangle, in world space
};

// Every mesh of the object's first frame in world space.
TSurface WorldSurface(const ScenePack::Scene &pack, const ScenePack::GeomObject &object) {
  TSurface surface;
  const D3DXMATRIX world = PackContent::WorldMatrices(pack).at(object.object().name());
  if (object.meshframe_size() == 0) return surface;
  for (const ScenePack::Mesh &mesh : object.meshframe(0).mesh()) {
    const size_t stride = PackContent::Stride(static_cast<uint32_t>(mesh.vertexformat()));
    const std::string &vertices = mesh.vertices(), &indices = mesh.indices();
    const size_t count = vertices.size() / stride;
    for (size_t t = 0; t + 6 <= indices.size(); t += 6) {
      uint16_t i[3];
      std::memcpy(i, indices.data() + t, 6);
      for (uint16_t k : i) {
        D3DXVECTOR3 local(0, 0, 0), out;
        if (k < count) std::memcpy(&local, vertices.data() + k * stride, 12);
        D3DXVec3TransformCoord(&out, &local, &world);
        surface.points.push_back(out);
      }
    }
  }
  return surface;
}

// A point rounded to a millimetre grid, so that corners of neighbouring
// faces that meet count as one.
std::array<long, 3> Key(const D3DXVECTOR3 &p) {
  return {std::lround(p.x * 1000), std::lround(p.y * 1000), std::lround(p.z * 1000)};
}

struct TSolidity {
  D3DXVECTOR3 low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
  int sheetTriangles = 0;  // triangles with a twin on the same corners facing the other way
  int openEdges = 0;       // edges of one triangle only, above the object's foot
};

TSolidity Measure(const TSurface &surface) {
  TSolidity s;
  for (const D3DXVECTOR3 &p : surface.points) {
    s.low = {std::min(s.low.x, p.x), std::min(s.low.y, p.y), std::min(s.low.z, p.z)};
    s.high = {std::max(s.high.x, p.x), std::max(s.high.y, p.y), std::max(s.high.z, p.z)};
  }
  typedef std::array<long, 3> TKey;
  std::map<std::array<TKey, 3>, std::array<int, 2>> turns;  // sorted corners -> count by turn
  std::map<std::pair<TKey, TKey>, int> edges;               // walked forward less backward
  std::map<TKey, float> heights;
  for (size_t t = 0; t + 2 < surface.points.size(); t += 3) {
    const D3DXVECTOR3 &a = surface.points[t], &b = surface.points[t + 1], &c = surface.points[t + 2];
    D3DXVECTOR3 e1 = b - a, e2 = c - a, n;
    D3DXVec3Cross(&n, &e1, &e2);
    if (D3DXVec3Length(&n) < 1e-8f) continue;  // at the closed tip of a lathe
    std::array<TKey, 3> k = {Key(a), Key(b), Key(c)};
    for (int e = 0; e < 3; ++e) {
      heights[k[e]] = surface.points[t + e].z;
      const TKey &from = k[e], &to = k[(e + 1) % 3];
      if (from < to)
        ++edges[{from, to}];
      else
        --edges[{to, from}];
    }
    const int inversions = (k[1] < k[0]) + (k[2] < k[0]) + (k[2] < k[1]);
    std::sort(k.begin(), k.end());
    ++turns[k][inversions % 2];
  }
  for (const auto &entry : turns)
    if (entry.second[0] > 0 && entry.second[1] > 0) s.sheetTriangles += entry.second[0] + entry.second[1];
  // Each edge of a closed surface is walked once each way.
  for (const auto &entry : edges)
    if (entry.second != 0 &&
        (heights[entry.first.first] > s.low.z + 0.02f || heights[entry.first.second] > s.low.z + 0.02f))
      ++s.openEdges;
  return s;
}

}  // namespace

// A material with a light map moves it to the first texture set on a mesh
// with one set, for every mesh of that material: the ground's light map would
// then be read through the snow's repeating coordinates.
TEST(SceneProps, LightMappedMaterialsAreOnlyOnMeshesWithTwoTextureSets) {
  const ScenePack::Scene &pack = MainPack();
  int checked = 0;
  for (const ScenePack::GeomObject &g : pack.geomobject())
    for (const ScenePack::MeshFrame &frame : g.meshframe())
      for (const ScenePack::Mesh &mesh : frame.mesh()) {
        const ScenePack::Material *material = FindMaterial(pack, mesh.materialname());
        if (!material) continue;
        for (const ScenePack::TextureMap &map : material->texturemap()) {
          if (map.typename_() != "Light") continue;
          ++checked;
          EXPECT_GE(TextureSets(mesh.vertexformat()), map.texcoordchannel() + 1)
              << g.object().name() << " (" << mesh.materialname() << ")";
        }
      }
  EXPECT_GT(checked, 0);
}

// Closed shapes with depth on every axis: no card or single sheet drawn from
// both sides, no hole but at the foot where a thing meets the snow.
TEST(SceneProps, YardPropsAreSolidWithDepthOnEveryAxis) {
  const struct {
    const char *object;
    float smallest;  // least extent along any world axis, in metres
  } props[] = {
      {"Porch_lamp01", 0.2f}, {"GlowBox02", 0.2f},  {"Mailbox01", 0.2f},
      {"Sledge01", 0.2f},     {"Icicles01", 0.05f}, {"Snowdrift01", 0.5f},
  };
  const ScenePack::Scene &pack = MainPack();
  for (const auto &prop : props) {
    const ScenePack::GeomObject *object = FindObject(pack, prop.object);
    ASSERT_NE(object, nullptr) << prop.object;
    const TSurface surface = WorldSurface(pack, *object);
    EXPECT_GE(surface.points.size(), 3u * 12) << prop.object << " is a card";
    const TSolidity s = Measure(surface);
    const D3DXVECTOR3 size = s.high - s.low;
    EXPECT_GE(std::min({size.x, size.y, size.z}), prop.smallest)
        << prop.object << " is " << size.x << " x " << size.y << " x " << size.z;
    EXPECT_EQ(s.sheetTriangles, 0) << prop.object << ": a sheet drawn from both sides";
    EXPECT_EQ(s.openEdges, 0) << prop.object << ": open above its foot";
  }
}

// The wall lantern and the bridge's lantern: a lit metal frame round glowing
// glass, shading on the frame and glass that glows warm rather than white.
TEST(SceneProps, LanternsHaveALitFrameRoundWarmGlass) {
  const ScenePack::Scene &pack = MainPack();
  for (const char *name : {"Porch_lamp01", "Lantern01"}) {
    const ScenePack::GeomObject *object = FindObject(pack, name);
    ASSERT_NE(object, nullptr) << name;
    ASSERT_GT(object->meshframe_size(), 0) << name;
    int frames = 0, glasses = 0;
    for (const ScenePack::Mesh &mesh : object->meshframe(0).mesh()) {
      const ScenePack::Material *material = FindMaterial(pack, mesh.materialname());
      ASSERT_NE(material, nullptr) << name << " " << mesh.materialname();
      const ScenePack::Color &e = material->emissive();
      const float glow = std::max({e.r(), e.g(), e.b()});
      if (glow == 0) {
        ++frames;
        const ScenePack::Color &d = material->diffuse();
        EXPECT_GT(d.r() + d.g() + d.b(), 0.1f) << name << " " << mesh.materialname() << " is unlit";
      } else {
        ++glasses;
        EXPECT_GE(e.r() - e.b(), 0.2f) << name << " " << mesh.materialname() << " glows white";
      }
    }
    EXPECT_GE(frames, 1) << name << " has no frame";
    EXPECT_GE(glasses, 1) << name << " has no lit glass";
  }
}

// The environment-mapped metal of the mailbox and the porch lantern reflects
// by (1 - N.V) to the tuning's Fresnel power: at 0 the reflection covers the
// whole surface and the metal shows as the bright sky. The built-in values
// give it a power.
TEST(SceneProps, EnvironmentMetalHasABuiltInFresnelPower) {
  std::ifstream in(VALUES_FILE);
  ASSERT_TRUE(in) << VALUES_FILE;
  std::map<std::string, float> values;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    float value = 0;
    if (fields >> key >> value) values[key] = value;
  }
  const ScenePack::Scene &pack = MainPack();
  int checked = 0;
  for (const ScenePack::Material &material : pack.material()) {
    const std::string &name = material.name();
    bool bumped = false;
    for (const ScenePack::TextureMap &map : material.texturemap()) bumped |= map.typename_() == "Bump";
    for (const char *prefix : {"Metalenv", "Plasticenv"}) {
      if (!bumped || name.find(std::string(prefix) + "_") == std::string::npos) continue;
      ++checked;
      const std::string key = std::string("Effects.") + prefix + ".FresnelPower";
      ASSERT_TRUE(values.count(key)) << key << " (" << name << ")";
      EXPECT_GE(values[key], 1.0f) << key;
    }
  }
  EXPECT_GE(checked, 2);  // the mailbox and the porch lantern
}
