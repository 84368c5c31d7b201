// The yard's props as the generator builds them: solid shapes with a front,
// back and sides rather than sheets or cards, rods that rest on what they
// join, lanterns with a lit frame round their glowing glass, soft smoke from
// a chimney that shows, a fir of tiers with its lights on its boughs, and
// materials whose maps and shading values the program can use as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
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

// One mesh of an object's first frame in world space, three points a triangle.
std::vector<D3DXVECTOR3> MeshPoints(const ScenePack::Scene &pack, const ScenePack::GeomObject &object,
                                    const ScenePack::Mesh &mesh) {
  std::vector<D3DXVECTOR3> points;
  const D3DXMATRIX world = PackContent::WorldMatrices(pack).at(object.object().name());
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
      points.push_back(out);
    }
  }
  return points;
}

// Every mesh of the object's first frame in world space.
TSurface WorldSurface(const ScenePack::Scene &pack, const ScenePack::GeomObject &object) {
  TSurface surface;
  if (object.meshframe_size() == 0) return surface;
  for (const ScenePack::Mesh &mesh : object.meshframe(0).mesh()) {
    const std::vector<D3DXVECTOR3> points = MeshPoints(pack, object, mesh);
    surface.points.insert(surface.points.end(), points.begin(), points.end());
  }
  return surface;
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
    std::array<TKey, 3> k = {PackContent::PointKey(a), PackContent::PointKey(b), PackContent::PointKey(c)};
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

// The built-in tuning text as key and value.
std::map<std::string, float> BuiltInValues() {
  std::ifstream in(VALUES_FILE);
  EXPECT_TRUE(in) << VALUES_FILE;
  std::map<std::string, float> values;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    float value = 0;
    if (fields >> key >> value) values[key] = value;
  }
  return values;
}

struct TBox {
  D3DXVECTOR3 low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
  void Add(const D3DXVECTOR3 &p) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  bool Holds(const D3DXVECTOR3 &p, float margin) const {
    return p.x >= low.x - margin && p.x <= high.x + margin && p.y >= low.y - margin &&
           p.y <= high.y + margin && p.z >= low.z - margin && p.z <= high.z + margin;
  }
  bool Empty() const { return low.x > high.x; }
};

TBox BoxOf(const std::vector<D3DXVECTOR3> &points) {
  TBox box;
  for (const D3DXVECTOR3 &p : points) box.Add(p);
  return box;
}

// The pieces of a surface that share no corner, each as its points.
std::vector<std::vector<D3DXVECTOR3>> Pieces(const std::vector<D3DXVECTOR3> &points) {
  typedef std::array<long, 3> TKey;
  std::map<TKey, size_t> firstAt;
  std::vector<size_t> parent(points.size() / 3);
  for (size_t t = 0; t < parent.size(); ++t) parent[t] = t;
  std::function<size_t(size_t)> root = [&](size_t t) {
    return parent[t] == t ? t : parent[t] = root(parent[t]);
  };
  for (size_t t = 0; t < parent.size(); ++t)
    for (int c = 0; c < 3; ++c) {
      auto found = firstAt.emplace(PackContent::PointKey(points[3 * t + c]), t);
      if (!found.second) parent[root(t)] = root(found.first->second);
    }
  std::map<size_t, std::vector<D3DXVECTOR3>> pieces;
  for (size_t t = 0; t < parent.size(); ++t)
    for (int c = 0; c < 3; ++c) pieces[root(t)].push_back(points[3 * t + c]);
  std::vector<std::vector<D3DXVECTOR3>> out;
  for (auto &entry : pieces) out.push_back(std::move(entry.second));
  return out;
}

// How far along the ray the last surface it crosses lies; negative when it
// crosses none.
float OutermostHit(const std::vector<D3DXVECTOR3> &points, const D3DXVECTOR3 &origin,
                   const D3DXVECTOR3 &dir) {
  float best = -1;
  for (size_t t = 0; t + 2 < points.size(); t += 3) {
    const D3DXVECTOR3 e1 = points[t + 1] - points[t], e2 = points[t + 2] - points[t];
    D3DXVECTOR3 p, q;
    D3DXVec3Cross(&p, &dir, &e2);
    const float det = D3DXVec3Dot(&e1, &p);
    if (std::fabs(det) < 1e-9f) continue;
    const D3DXVECTOR3 o = origin - points[t];
    D3DXVec3Cross(&q, &o, &e1);
    const float u = D3DXVec3Dot(&o, &p) / det, v = D3DXVec3Dot(&dir, &q) / det;
    if (u < 0 || v < 0 || u + v > 1) continue;
    best = std::max(best, D3DXVec3Dot(&e2, &q) / det);
  }
  return best;
}

struct TImage {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;  // rows from the top
  float Alpha(int x, int y) const { return (argb[static_cast<size_t>(y) * width + x] >> 24) / 255.0f; }
};

// A texture of the pack, as the generator writes them (uncompressed 32-bit
// TGA, rows from the top); empty when it is not there or not of that kind.
TImage PackImage(const ScenePack::Scene &pack, const std::string &name) {
  TImage image;
  for (const ScenePack::TextureImage &t : pack.textureimage()) {
    const std::string &data = t.data();
    if (t.name() != name || data.size() < 18) continue;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
    if (byte(2) != 2 || byte(16) != 32 || !(byte(17) & 0x20)) continue;
    const int w = byte(12) | byte(13) << 8, h = byte(14) | byte(15) << 8;
    if (data.size() < 18 + static_cast<size_t>(w) * h * 4) continue;
    image.width = w, image.height = h;
    image.argb.resize(static_cast<size_t>(w) * h);
    std::memcpy(image.argb.data(), data.data() + 18, image.argb.size() * 4);
  }
  return image;
}

const ScenePack::TextureMap *FindMap(const ScenePack::Material &material, const std::string &type) {
  for (const ScenePack::TextureMap &map : material.texturemap())
    if (map.typename_() == type) return &map;
  return nullptr;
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

// The wall lantern, the bridge's lantern and the porch's standing lantern: a
// lit metal frame round glowing glass, set apart as meshes of their own with
// the glass inside the frame (a lantern in one material is a block of light
// whose posts and bars cannot be told from its panes); shading on the frame,
// and glass that glows warm rather than white or cold, without washing out.
// The glass glows by its emissive colour or, for glow materials, by the
// built-in glow colour of the material's word.
TEST(SceneProps, LanternsHaveALitFrameRoundWarmGlass) {
  const ScenePack::Scene &pack = MainPack();
  const std::map<std::string, float> values = BuiltInValues();
  for (const char *name : {"Porch_lamp01", "Lantern01", "GlowBox02"}) {
    const ScenePack::GeomObject *object = FindObject(pack, name);
    ASSERT_NE(object, nullptr) << name;
    ASSERT_GT(object->meshframe_size(), 0) << name;
    int frames = 0, glasses = 0;
    TBox frame, glass;
    for (const ScenePack::Mesh &mesh : object->meshframe(0).mesh()) {
      const ScenePack::Material *material = FindMaterial(pack, mesh.materialname());
      ASSERT_NE(material, nullptr) << name << " " << mesh.materialname();
      const std::string &materialName = material->name();
      const ScenePack::Color &e = material->emissive();
      float r = e.r(), g = e.g(), b = e.b();
      const size_t word = materialName.find('_');
      if (materialName.find("_glow_") != std::string::npos && word != std::string::npos) {
        std::string key = materialName.substr(word + 1, materialName.find('_', word + 1) - word - 1);
        key = "Effects." + std::string(1, static_cast<char>(std::toupper(key[0]))) + key.substr(1) + ".";
        ASSERT_TRUE(values.count(key + "GlowBrightness")) << key << " (" << materialName << ")";
        const float brightness = values.at(key + "GlowBrightness");
        r = values.at(key + "GlowColor.r") * brightness;
        g = values.at(key + "GlowColor.g") * brightness;
        b = values.at(key + "GlowColor.b") * brightness;
        EXPECT_LE(std::max({r, g, b}), 0.9f) << name << " " << materialName << " washes out";
      }
      const std::vector<D3DXVECTOR3> points = MeshPoints(pack, *object, mesh);
      if (std::max({r, g, b}) == 0) {
        ++frames;
        for (const D3DXVECTOR3 &p : points) frame.Add(p);
        const ScenePack::Color &d = material->diffuse();
        EXPECT_GT(d.r() + d.g() + d.b(), 0.1f) << name << " " << materialName << " is unlit";
      } else {
        ++glasses;
        for (const D3DXVECTOR3 &p : points) glass.Add(p);
        EXPECT_GE(r - b, 0.2f) << name << " " << materialName << " glows white or cold";
      }
    }
    EXPECT_GE(frames, 1) << name << " has no frame";
    EXPECT_GE(glasses, 1) << name << " has no lit glass";
    if (frames == 0 || glasses == 0) continue;
    // Round the glass on every side.
    const float inset = 0.005f;
    EXPECT_TRUE(glass.low.x >= frame.low.x + inset && glass.high.x <= frame.high.x - inset &&
                glass.low.y >= frame.low.y + inset && glass.high.y <= frame.high.y - inset &&
                glass.low.z >= frame.low.z + inset && glass.high.z <= frame.high.z - inset)
        << name << ": the glass reaches the frame's outside";
  }
}

// The path's lamp posts glow from within: a lit mantle fills the middle of
// each lamp's glass, so that near or far the glass shows light rather than
// whatever stands behind the lamp.
TEST(SceneProps, LampPostsShowALitMantleInEachGlass) {
  const ScenePack::Scene &pack = MainPack();
  const ScenePack::GeomObject *lamps = FindObject(pack, "Lamps01");
  ASSERT_NE(lamps, nullptr);
  ASSERT_GT(lamps->meshframe_size(), 0);
  std::vector<D3DXVECTOR3> glass, lit;
  for (const ScenePack::Mesh &mesh : lamps->meshframe(0).mesh()) {
    const ScenePack::Material *material = FindMaterial(pack, mesh.materialname());
    ASSERT_NE(material, nullptr) << mesh.materialname();
    const std::vector<D3DXVECTOR3> points = MeshPoints(pack, *lamps, mesh);
    const ScenePack::Color &e = material->emissive();
    if (material->name().rfind("Lamp_glass", 0) == 0)
      glass.insert(glass.end(), points.begin(), points.end());
    else if (e.r() >= 0.5f && e.r() - e.b() >= 0.2f)
      lit.insert(lit.end(), points.begin(), points.end());
  }
  const std::vector<std::vector<D3DXVECTOR3>> heads = Pieces(glass);
  EXPECT_EQ(heads.size(), 3u) << "lamp glasses";
  for (const std::vector<D3DXVECTOR3> &head : heads) {
    const TBox box = BoxOf(head);
    TBox mantle;
    for (size_t t = 0; t + 2 < lit.size(); t += 3)
      if (box.Holds(lit[t], 0) && box.Holds(lit[t + 1], 0) && box.Holds(lit[t + 2], 0))
        for (int c = 0; c < 3; ++c) mantle.Add(lit[t + c]);
    const D3DXVECTOR3 size = box.high - box.low;
    ASSERT_FALSE(mantle.Empty()) << "no lit mantle in the glass at " << box.low.x << ", " << box.low.y;
    const D3DXVECTOR3 fill = mantle.high - mantle.low;
    EXPECT_GE(fill.x, 0.6f * size.x) << "at " << box.low.x << ", " << box.low.y;
    EXPECT_GE(fill.y, 0.6f * size.y) << "at " << box.low.x << ", " << box.low.y;
    EXPECT_GE(fill.z, 0.6f * size.z) << "at " << box.low.x << ", " << box.low.y;
  }
}

// A rod of a prop (a brace, a bar, a hook, a post) rests with both ends on
// another part of the same thing: an end that touches nothing hangs in the
// air. Each row lists the objects that together make one thing.
TEST(SceneProps, RodsRestOnThePartsTheyJoin) {
  const std::vector<std::vector<const char *>> things = {
      {"Mailbox_post01", "Mailbox01"}, {"Lamps01"}, {"GlowBox02"}};
  const ScenePack::Scene &pack = MainPack();
  for (const std::vector<const char *> &thing : things) {
    std::vector<std::vector<D3DXVECTOR3>> pieces;
    for (const char *name : thing) {
      const ScenePack::GeomObject *object = FindObject(pack, name);
      ASSERT_NE(object, nullptr) << name;
      ASSERT_GT(object->meshframe_size(), 0) << name;
      for (const ScenePack::Mesh &mesh : object->meshframe(0).mesh())
        for (std::vector<D3DXVECTOR3> &piece : Pieces(MeshPoints(pack, *object, mesh)))
          pieces.push_back(std::move(piece));
    }
    std::vector<TBox> boxes;
    for (const std::vector<D3DXVECTOR3> &piece : pieces) boxes.push_back(BoxOf(piece));
    int rods = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      // The piece's axis: between its two farthest corners.
      const std::vector<D3DXVECTOR3> &piece = pieces[i];
      D3DXVECTOR3 a = piece[0], b = piece[0];
      float longest = 0;
      for (const D3DXVECTOR3 &p : piece)
        for (const D3DXVECTOR3 &q : piece) {
          const D3DXVECTOR3 d = q - p;
          if (D3DXVec3LengthSq(&d) > longest) longest = D3DXVec3LengthSq(&d), a = p, b = q;
        }
      longest = std::sqrt(longest);
      D3DXVECTOR3 axis = (b - a) / std::max(longest, 1e-6f);
      float length = 0, thickness = 0, low = 1e9f;
      for (const D3DXVECTOR3 &p : piece) {
        const D3DXVECTOR3 r = p - a;
        const float along = D3DXVec3Dot(&r, &axis);
        length = std::max(length, along);
        low = std::min(low, along);
        const D3DXVECTOR3 off = r - axis * along;
        thickness = std::max(thickness, D3DXVec3Length(&off));
      }
      length -= low;
      if (length < 4 * 2 * thickness) continue;  // not a rod
      ++rods;
      // The middle of each end: the corners in the last twentieth of its length.
      for (int end = 0; end < 2; ++end) {
        D3DXVECTOR3 sum(0, 0, 0);
        int count = 0;
        for (const D3DXVECTOR3 &p : piece) {
          const D3DXVECTOR3 r = p - a;
          const float along = D3DXVec3Dot(&r, &axis) - low;
          if (end == 0 ? along <= length * 0.05f : along >= length * 0.95f) sum += p, ++count;
        }
        const D3DXVECTOR3 tip = sum / static_cast<float>(std::max(count, 1));
        bool rests = false;
        for (size_t j = 0; j < boxes.size() && !rests; ++j) rests = j != i && boxes[j].Holds(tip, 0.01f);
        EXPECT_TRUE(rests) << thing[0] << ": a rod's end hangs free at (" << tip.x << ", " << tip.y << ", "
                           << tip.z << ")";
      }
    }
    EXPECT_GT(rods, 0) << thing[0];
  }
}

// The mailbox's flag is a part of its own, in the red of a mailbox flag
// rather than the box's metal.
TEST(SceneProps, MailboxFlagIsRed) {
  const ScenePack::Scene &pack = MainPack();
  const ScenePack::GeomObject *mailbox = FindObject(pack, "Mailbox01");
  ASSERT_NE(mailbox, nullptr);
  ASSERT_GT(mailbox->meshframe_size(), 0);
  int red = 0;
  for (const ScenePack::Mesh &mesh : mailbox->meshframe(0).mesh()) {
    const ScenePack::Material *material = FindMaterial(pack, mesh.materialname());
    ASSERT_NE(material, nullptr) << mesh.materialname();
    const ScenePack::Color &d = material->diffuse();
    if (d.r() >= 0.5f && d.r() >= 3 * d.g() && d.r() >= 3 * d.b()) ++red;
  }
  EXPECT_EQ(red, 1) << "red parts of the mailbox";
}

// The chimney smoke: a sheet that rises from the crown of a chimney standing
// clear above the roof's ridge, with its origin (where the noise that bends
// it moves nothing) at the crown and rows up its height for the noise to
// bend. Its puff texture repeats up the plume as it scrolls: it tiles without
// a seam (each edge of the image runs on into the opposite one as softly as
// inside it) and no row or column of it is clear, so the repeats join into
// one plume. The still mask over it is clear all round the sheet's outline,
// so the sheet's edges never show however the puffs scroll.
TEST(SceneProps, ChimneySmokeRisesSoftlyFromAChimneyAboveTheRoof) {
  const ScenePack::Scene &pack = MainPack();
  const ScenePack::GeomObject *house = FindObject(pack, "House01");
  ASSERT_NE(house, nullptr);
  ASSERT_GT(house->meshframe_size(), 0);
  TBox chimney, roof;
  for (const ScenePack::Mesh &mesh : house->meshframe(0).mesh())
    for (const D3DXVECTOR3 &p : MeshPoints(pack, *house, mesh)) {
      if (mesh.materialname() == "Stone 01") chimney.Add(p);
      if (mesh.materialname() == "Roof 01") roof.Add(p);
    }
  ASSERT_FALSE(chimney.Empty());
  ASSERT_FALSE(roof.Empty());
  EXPECT_GE(chimney.high.z, roof.high.z + 0.8f) << "the chimney hides behind the ridge";

  const ScenePack::GeomObject *smoke = FindObject(pack, "bb_Smoke1_1");
  ASSERT_NE(smoke, nullptr);
  ASSERT_GT(smoke->meshframe_size(), 0);
  ASSERT_GT(smoke->meshframe(0).mesh_size(), 0);
  const D3DXMATRIX world = PackContent::WorldMatrices(pack).at("bb_Smoke1_1");
  const D3DXVECTOR3 origin(world._41, world._42, world._43);
  EXPECT_TRUE(origin.x > chimney.low.x && origin.x < chimney.high.x && origin.y > chimney.low.y &&
              origin.y < chimney.high.y && std::fabs(origin.z - chimney.high.z) < 0.1f)
      << "the smoke starts at (" << origin.x << ", " << origin.y << ", " << origin.z << ")";

  const ScenePack::Mesh &sheet = smoke->meshframe(0).mesh(0);
  const uint32_t fvf = static_cast<uint32_t>(sheet.vertexformat());
  const size_t stride = PackContent::Stride(fvf), count = sheet.vertices().size() / stride;
  const size_t texOffset = stride - 8 * TextureSets(fvf);
  std::set<long> rows;
  float top = 0;
  for (size_t k = 0; k < count; ++k) {
    float p[3];
    std::memcpy(p, sheet.vertices().data() + k * stride, 12);
    EXPECT_GE(p[2], -0.01f) << "the sheet reaches below its origin";
    rows.insert(std::lround(p[2] * 100));
    top = std::max(top, p[2]);
  }
  EXPECT_GE(top, 3.0f);
  EXPECT_GE(rows.size(), 8u) << "too few rows for the noise to bend the sheet";

  const ScenePack::Material *material = FindMaterial(pack, sheet.materialname());
  ASSERT_NE(material, nullptr);
  const ScenePack::TextureMap *puffs = FindMap(*material, "Diffuse");
  ASSERT_NE(puffs, nullptr) << "the smoke's scrolling map";
  ASSERT_GT(puffs->texture_size(), 0);
  const TImage puff = PackImage(pack, puffs->texture(0));
  ASSERT_GT(puff.width, 2) << puffs->texture(0);
  float densest = 0, steepest = 0;
  std::vector<float> rowSums(puff.height, 0.0f), columnSums(puff.width, 0.0f);
  for (int y = 0; y < puff.height; ++y)
    for (int x = 0; x < puff.width; ++x) {
      const float a = puff.Alpha(x, y);
      densest = std::max(densest, a);
      rowSums[y] += a, columnSums[x] += a;
      // The neighbours before it, across the image's edges too.
      const int left = (x + puff.width - 1) % puff.width, above = (y + puff.height - 1) % puff.height;
      steepest = std::max(steepest, std::fabs(a - puff.Alpha(left, y)));
      steepest = std::max(steepest, std::fabs(a - puff.Alpha(x, above)));
    }
  EXPECT_GE(densest, 0.4f) << "the puffs hardly show";
  EXPECT_LE(steepest, 0.15f) << "the puffs have hard edges or a seam where they repeat";
  const float thinnestRow = *std::min_element(rowSums.begin(), rowSums.end()) / puff.width;
  const float thinnestColumn = *std::min_element(columnSums.begin(), columnSums.end()) / puff.height;
  EXPECT_GE(thinnestRow, 0.2f) << "a clear band across the puffs parts the plume where they repeat";
  EXPECT_GE(thinnestColumn, 0.2f) << "a clear band along the puffs";

  const ScenePack::TextureMap *still = FindMap(*material, "Alpha");
  ASSERT_NE(still, nullptr) << "no still mask over the scrolling puffs";
  ASSERT_GT(still->texture_size(), 0);
  const TImage mask = PackImage(pack, still->texture(0));
  ASSERT_GT(mask.width, 2) << still->texture(0);
  ASSERT_GE(TextureSets(fvf), still->texcoordchannel() + 1);
  // Corners on the outline: on an edge of one triangle only.
  std::map<std::pair<uint16_t, uint16_t>, int> edges;
  const std::string &indices = sheet.indices();
  for (size_t t = 0; t + 6 <= indices.size(); t += 6) {
    uint16_t i[3];
    std::memcpy(i, indices.data() + t, 6);
    for (int e = 0; e < 3; ++e) ++edges[std::minmax(i[e], i[(e + 1) % 3])];
  }
  int outline = 0;
  for (const auto &edge : edges) {
    if (edge.second != 1) continue;
    for (uint16_t k : {edge.first.first, edge.first.second}) {
      if (k >= count) continue;
      float uv[2];
      std::memcpy(uv, sheet.vertices().data() + k * stride + texOffset + 8 * still->texcoordchannel(), 8);
      const int x = std::clamp(static_cast<int>(uv[0] * mask.width), 0, mask.width - 1);
      const int y = std::clamp(static_cast<int>(uv[1] * mask.height), 0, mask.height - 1);
      EXPECT_LE(mask.Alpha(x, y), 1.5f / 255)
          << "the sheet's outline shows at (" << uv[0] << ", " << uv[1] << ")";
      ++outline;
    }
  }
  EXPECT_GT(outline, 8);
}

// The decorated fir is a stack of tiers: going up the tree, its outline
// steps out again at the rim of each tier rather than narrowing smoothly as
// a cone. Its lights sit on its boughs, where a level ray from the trunk
// through the light leaves the tree, not in the air beside it.
TEST(SceneProps, DecoratedFirHasTiersAndItsLightsOnItsBoughs) {
  const ScenePack::Scene &pack = MainPack();
  const ScenePack::GeomObject *fir = FindObject(pack, "Fir07");
  ASSERT_NE(fir, nullptr);
  const std::vector<D3DXVECTOR3> tree = WorldSurface(pack, *fir).points;
  ASSERT_FALSE(tree.empty());
  const D3DXMATRIX world = PackContent::WorldMatrices(pack).at("Fir07");
  const TBox box = BoxOf(tree);
  // The outline's mean radius, 5 cm at a time up the tree.
  std::vector<float> radius;
  for (float z = box.low.z + 0.05f; z < box.high.z; z += 0.05f) {
    float sum = 0;
    for (int k = 0; k < 12; ++k) {
      const float a = 6.2831853f * k / 12;
      sum += std::max(0.0f, OutermostHit(tree, D3DXVECTOR3(world._41, world._42, z),
                                         D3DXVECTOR3(std::cos(a), std::sin(a), 0)));
    }
    radius.push_back(sum / 12);
  }
  // Steps out: the outline widens by 30 cm or more over at most 30 cm of height.
  int steps = 0;
  for (size_t i = 0; i < radius.size(); ++i)
    for (size_t j = i + 1; j < radius.size() && j <= i + 6; ++j)
      if (radius[j] >= radius[i] + 0.3f) {
        ++steps;
        i = j;
        break;
      }
  EXPECT_GE(steps, 4) << "the fir narrows as one smooth cone";

  ScenePack::Scene lights;
  ASSERT_TRUE(PackContent::ReadPack("Point_lights.sss", &lights));
  int checked = 0;
  for (const auto &entry : PackContent::WorldMatrices(lights)) {
    if (entry.first.rfind("Point_Fir_", 0) != 0) continue;
    ++checked;
    const D3DXVECTOR3 at(entry.second._41, entry.second._42, entry.second._43);
    const D3DXVECTOR3 axis(world._41, world._42, at.z);
    D3DXVECTOR3 out = at - axis;
    const float reach = D3DXVec3Length(&out);
    ASSERT_GT(reach, 0.01f) << entry.first;
    out /= reach;
    const float surface = OutermostHit(tree, axis, out);
    EXPECT_TRUE(surface > 0 && std::fabs(reach - surface) <= 0.15f)
        << entry.first << " is " << reach - surface << " m off the boughs";
  }
  EXPECT_GE(checked, 20);
}

// The environment-mapped metal of the mailbox and the porch lantern reflects
// by (1 - N.V) to the tuning's Fresnel power: at 0 the reflection covers the
// whole surface and the metal shows as the bright sky. The built-in values
// give it a power.
TEST(SceneProps, EnvironmentMetalHasABuiltInFresnelPower) {
  std::map<std::string, float> values = BuiltInValues();
  ASSERT_FALSE(values.empty()) << VALUES_FILE;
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
