// The layout of the stand-in scene: every pack, image, material, object,
// light and camera the program looks up, as tables.
//
// The main scene, in world units of about a metre, Z up: a log house at
// (-20, 15) with a porch lamp, a path with lamps down to a footbridge over the
// frozen pond at (40, -30), firs, birches, bushes and stones round them, and
// rings of hills out to the horizon.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Pack.h"

namespace scenegen {

namespace {

const Vec3 kPond{40, -30, -1.5f};
const float kPondCentreX = 40, kPondCentreY = -30;
const float kHouseX = -20, kHouseY = 15, kHouseTurn = 20;

float SmoothStep(float a, float b, float v) {
  const float t = std::clamp((v - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// The ground everywhere: gentle drifts, a flat yard round the house, the pond
// hollow, and a rim of hills from 170 units out that hides the edge of the
// world.
float SceneGround(float x, float y) {
  const float yard = SmoothStep(13, 26, std::hypot(x - kHouseX, y - kHouseY));
  const float pondDistance = std::hypot(x - kPondCentreX, y - kPondCentreY);
  const float calm = 0.3f + 0.7f * SmoothStep(23, 45, pondDistance);
  float h = (0.9f * Fbm(x / 60, y / 60, 3, 300) + 0.25f * Fbm(x / 14, y / 14, 2, 310)) * std::min(yard, calm);
  h -= 3.2f * (1 - SmoothStep(8, 25, pondDistance));
  // A rounded square distance, so that the rim has no crease on the diagonals.
  const float s = std::sqrt(std::sqrt(x * x * x * x + y * y * y * y));
  h += 28 * SmoothStep(170, 300, s);
  if (s > 300) h += (s - 300) * 0.04f + 60 * Fbm(x / 300, y / 300, 3, 320) * SmoothStep(300, 600, s);
  return h;
}

Vec3 At(float x, float y, float above = 0) { return {x, y, SceneGround(x, y) + above}; }

// Objects that move: a swinging lantern (matrix key frames, 1.5 s), a
// swelling snowdrift (mesh frames, 1.5 s), a figure swaying on three bones
// (skinning, 2.5 s) and a bump-mapped weathervane the application spins
// (rotation modifier). The periods differ from the 2 s between testing-mode shots.
void AppendAnimatedObjects(PackEntry &pack) {
  const Vec3 walker = At(-16, -26);
  std::vector<ObjectEntry> objects = {
      {"Lantern01", "", Shape::Box, 1, kFvfPosNormalTex1, "Tin 01", At(-6, -20, 2.5f), 0, 46, {}},
      {"Snowdrift01", "", Shape::Sphere, 3, kFvfPosNormalTex1, "Snow_far 01", At(10, -22, 0.5f), 0, 0, {}, 7},
      {"Weathervane01", "", Shape::Box, 2, kFvfPosNormalTex1, "Vane 01", At(14, -26), 0, 0, {}},
      {"Walker01_Bone01", "", Shape::None, 0, 0, nullptr, walker, 0, 0, {}},
      {"Walker01_Bone02", "Walker01_Bone01", Shape::None, 0, 0, nullptr, {0, 0, 3}, 0, 76, {}},
      {"Walker01_Bone03", "Walker01_Bone02", Shape::None, 0, 0, nullptr, {0, 0, 3}, 0, 76, {}},
      {"Walker01",
       "",
       Shape::Column,
       9,
       kFvfSkinned,
       "Rope 01",
       walker,
       0,
       0,
       {"Walker01_Bone01", "Walker01_Bone02", "Walker01_Bone03"}},
  };
  pack.objects.insert(pack.objects.end(), objects.begin(), objects.end());
  // Bump-mapped: its effect reads the tangent frames.
  pack.materials.push_back(
      {"Vane 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Wall01.tga"}, {"Bump", 0, "Ice01_bump.tga"}}});
}

// The shadow box in the house's shade, away from the light: every face wound
// so that (P1 - P0) x (P2 - P0) points into the box, which its containment
// test relies on. The pack writer's turn of every triangle to the device's
// clockwise order gives that winding; the normals are turned to match. The
// application hides it.
void AppendShadowBoxes(PackEntry &pack) {
  const Vec3 size{9, 7, 6};
  Geometry box = Block({0, 0, size.z / 2 - 1}, size, 1);
  for (Vertex &v : box.vertices) v.normal = v.normal * -1.0f;
  pack.built["Shadow_Box01"] = box;
  pack.objects.push_back(
      {"Shadow_Box01", "", Shape::Built, 0, kFvfPosNormalTex1, "Snow 01", At(kHouseX - 8, kHouseY + 7), 0, 0, {}});
}

// A bump-mapped metal mailbox by the house that reflects the environment cube
// map on pixel-shader-2.0 devices, and a plastic sledge beside it.
void AppendShaderMaterialObjects(PackEntry &pack) {
  std::vector<ObjectEntry> objects = {
      {"Mailbox01", "", Shape::Box, 1, kFvfPosNormalTex1, "Mailbox_Metalenv_01", At(-9, 2, 1.2f), 0, 0, {}},
      {"Sledge01", "", Shape::Box, 1, kFvfPosNormalTex1, "Sledge_Plastic_01", At(-11, 5, 0.3f), 0, 0, {}},
  };
  pack.objects.insert(pack.objects.end(), objects.begin(), objects.end());
  pack.materials.push_back({"Mailbox_Metalenv_01",
                            0.7f,
                            0.72f,
                            0.75f,
                            false,
                            0,
                            {{"Diffuse", 0, "Tin01.tga"}, {"Bump", 0, "Ice01_bump.tga"}}});
  pack.materials.push_back(
      {"Sledge_Plastic_01", 0.8f, 0.2f, 0.15f, false, 0, {{"Diffuse", 0, "Door01.tga"}, {"Bump", 0, "Ice01_bump.tga"}}});
}

// A glowing metal box beside the sledge, in a bump material whose name picks
// its effects: on pixel-shader-2.0 devices it is drawn per light over an
// ambient pass that adds the glow colour of its "Effects.<colour>." keys (and,
// with "env" in the name, the environment cube map's reflection).
void AppendGlowBox(PackEntry &pack, const char *name, const char *material, float x, float r, float g,
                   float b) {
  pack.objects.push_back({name, "", Shape::Box, 1, kFvfPosNormalTex1, material, At(x, 5, 0.5f), 0, 0, {}});
  pack.materials.push_back(
      {material, r, g, b, false, 0, {{"Diffuse", 0, "Tin01.tga"}, {"Bump", 0, "Ice01_bump.tga"}}});
}

void AppendGlowMaterialObjects(PackEntry &pack) {
  AppendGlowBox(pack, "GlowBox01", "Lantern_yellow_glow_Metal_01", -7, 0.9f, 0.8f, 0.5f);
  AppendGlowBox(pack, "GlowBox02", "Lantern_blue_glow_Metalenv_01", -5, 0.6f, 0.7f, 0.9f);
}

// A thicker floe of ice on the frozen pond, in the pond's ice material; the
// application draws it after the scene, like the sheet under it.
void AppendIce02(PackEntry &pack) {
  pack.objects.push_back(
      {"Ice02", "Water01", Shape::Disc, 4, kFvfPosNormalTex2, "Ice 01_Ice01", {-11, 8, 0.3f}, 0, 0, {}});
}

// A bat for the flock to clone: body and two scalloped wings in the model's
// x (side), y (forward), z (up) axes, about 2 units across, its wings
// beating once every 200 ms (mesh frames 50 ms apart over 1 s), in the dark
// lamp metal. It waits under the ground; the flock hides it.
Geometry BatShape(float wingAngle) {
  Geometry g;
  const float c = std::cos(wingAngle), s = std::sin(wingAngle);
  auto vertex = [&](float x, float y, float z) {
    Vertex v;
    const float side = std::fabs(x) > 0.16f ? (std::fabs(x) - 0.16f) : 0.0f;
    const float sign = x < 0 ? -1.0f : 1.0f;
    v.pos = std::fabs(x) > 0.16f ? Vec3{sign * (0.16f + side * c), y, z + side * s} : Vec3{x, y, z};
    v.normal = {0, 0, 1};
    v.u0 = 0.5f + x * 0.5f, v.v0 = 0.5f - y;
    g.vertices.push_back(v);
    return static_cast<uint16_t>(g.vertices.size() - 1);
  };
  // Body: a flat diamond with a raised spine.
  const uint16_t head = vertex(0, 0.45f, 0.05f), tail = vertex(0, -0.4f, 0), left = vertex(-0.16f, 0, 0.02f),
                 right = vertex(0.16f, 0, 0.02f), spine = vertex(0, 0, 0.12f);
  g.indices.insert(g.indices.end(),
                   {head, left, spine, head, spine, right, tail, spine, left, tail, right, spine});
  for (float side : {-1.0f, 1.0f}) {
    const uint16_t root1 = vertex(side * 0.16f, 0.3f, 0.02f), root2 = vertex(side * 0.16f, -0.3f, 0.02f);
    const uint16_t tip = vertex(side * 1.0f, 0.15f, 0), mid = vertex(side * 0.62f, -0.3f, 0),
                   elbow = vertex(side * 0.5f, 0.3f, 0.02f);
    g.indices.insert(g.indices.end(), {root1, elbow, mid, root1, mid, root2, elbow, tip, mid});
  }
  // Seen from below as well as from above.
  const size_t front = g.indices.size();
  for (size_t i = 0; i < front; i += 3)
    g.indices.insert(g.indices.end(), {g.indices[i], g.indices[i + 2], g.indices[i + 1]});
  return g;
}

void AppendBat(PackEntry &pack) {
  const float kFlap = 0.7f;
  pack.built["Bird01"] = BatShape(0);
  std::vector<std::pair<int, Geometry>> frames;
  for (int time = 50; time <= 1000; time += 50)
    frames.push_back({time, BatShape(kFlap * std::sin(2 * kPi * time / 200.0f))});
  pack.builtFrames["Bird01"] = frames;
  pack.objects.push_back(
      {"Bird01", "", Shape::Built, 0, kFvfPosNormalTex1, "Metal_lamp 01", At(0, 0, -40), 0, 0, {}});
}

// Grid lines of the near ground: finer in the middle, where the camera looks.
std::vector<float> NearLines(float half, int cells) {
  std::vector<float> lines;
  const float a = 1.6f;
  for (int i = 0; i <= cells; ++i) {
    const float t = 2.0f * i / cells - 1;
    lines.push_back(half * std::sinh(a * t) / std::sinh(a));
  }
  lines.front() = -half, lines.back() = half;
  return lines;
}

// What shades the ground in the light map: a soft ellipse at each tree and
// house, stretched away from the moon (which stands high in the south-east).
struct Shade {
  float x, y, radius, length, depth;
};
std::vector<Shade> g_Shades;
const float kLightHalfSize = 300;

uint32_t GroundLightPixel(int px, int py, int size) {
  const float x = ((px + 0.5f) / size - 0.5f) * 2 * kLightHalfSize;
  const float y = (0.5f - (py + 0.5f) / size) * 2 * kLightHalfSize;
  const float dx = -0.7071f, dy = 0.7071f;  // along the shadows
  float light = 0.96f + 0.04f * Fbm(x / 25, y / 25, 2, 330);
  for (const Shade &shade : g_Shades) {
    const float rx = x - shade.x, ry = y - shade.y;
    const float along = std::clamp(rx * dx + ry * dy, 0.0f, shade.length);
    const float d = std::hypot(rx - along * dx, ry - along * dy);
    light *= 1 - shade.depth * (1 - SmoothStep(0, shade.radius * 2.2f, d));
  }
  return Argb(light * 0.97f, light * 0.98f, light, 1);
}

// Walls darken toward the ground (v = 1 at the foot of each face).
uint32_t WallLightPixel(int, int y, int size) {
  const float v = 0.62f + 0.23f * (1 - static_cast<float>(y) / size);
  return Argb(v, v, v, 1);
}

// ---- the house -------------------------------------------------------------

// Walls 10 x 8, 6 high, gables up to the ridge at 10 (house space: front at
// y = -4, door in the middle of the front).
Geometry HouseWalls() {
  Geometry g;
  const float x = 5, y = 4, h = 6, ridge = 10;
  auto wall = [&](Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, float width) {
    AddQuad(g, p0, p1, p2, p3);
    for (size_t k = g.vertices.size() - 4; k < g.vertices.size(); ++k) {
      g.vertices[k].u0 *= width / 4, g.vertices[k].v0 *= h / 4;
    }
  };
  wall({-x, -y, 0}, {x, -y, 0}, {x, -y, h}, {-x, -y, h}, 10);
  wall({x, -y, 0}, {x, y, 0}, {x, y, h}, {x, -y, h}, 8);
  wall({x, y, 0}, {-x, y, 0}, {-x, y, h}, {x, y, h}, 10);
  wall({-x, y, 0}, {-x, -y, 0}, {-x, -y, h}, {-x, y, h}, 8);
  AddTriangle(g, {-x, y, h}, {-x, -y, h}, {-x, 0, ridge});
  AddTriangle(g, {x, -y, h}, {x, y, h}, {x, 0, ridge});
  // Log ends at the corners.
  for (float cx : {-x, x})
    for (float cy : {-y, y}) Append(g, Block({cx, cy, h / 2}, {0.5f, 0.5f, h}, 0.5f));
  return g;
}

// The roof: two slabs with an overhang and a thickness, snow on top.
Geometry HouseRoof() {
  Geometry g;
  const float x = 5.6f, eaveY = 4.7f, eaveZ = 5.8f, ridge = 10.25f, t = 0.35f;
  for (float side : {-1.0f, 1.0f}) {
    const Vec3 e0{-x, side * eaveY, eaveZ}, e1{x, side * eaveY, eaveZ}, r0{-x, 0, ridge}, r1{x, 0, ridge};
    if (side < 0)
      AddQuad(g, e0, e1, r1, r0);
    else
      AddQuad(g, e1, e0, r0, r1);
    const Vec3 down{0, 0, -t};
    if (side < 0) {
      AddQuad(g, e0 + down, e1 + down, e1, e0);  // the eave's edge
      AddQuad(g, e1 + down, e0 + down, r0 + down, r1 + down);
    } else {
      AddQuad(g, e1 + down, e0 + down, e0, e1);
      AddQuad(g, e0 + down, e1 + down, r1 + down, r0 + down);
    }
    // Gable edges of the slab.
    AddQuad(g, side < 0 ? e0 + down : r0 + down, side < 0 ? r0 + down : e0 + down, side < 0 ? r0 : e0,
            side < 0 ? e0 : r0);
    AddQuad(g, side < 0 ? r1 + down : e1 + down, side < 0 ? e1 + down : r1 + down, side < 0 ? e1 : r1,
            side < 0 ? r1 : e1);
  }
  return g;
}

// Lit windows a little in front of the walls, and the door.
Geometry HouseWindows() {
  Geometry g;
  const float o = 0.06f;
  auto pane = [&](float cx, float cz, float w, float h, int wall) {
    const float a = cx - w / 2, b = cx + w / 2, lo = cz - h / 2, hi = cz + h / 2;
    switch (wall) {
      case 0:  // front, y = -4
        AddQuad(g, {a, -4 - o, lo}, {b, -4 - o, lo}, {b, -4 - o, hi}, {a, -4 - o, hi});
        break;
      case 1:  // right, x = 5
        AddQuad(g, {5 + o, a, lo}, {5 + o, b, lo}, {5 + o, b, hi}, {5 + o, a, hi});
        break;
      case 2:  // back, y = 4
        AddQuad(g, {b, 4 + o, lo}, {a, 4 + o, lo}, {a, 4 + o, hi}, {b, 4 + o, hi});
        break;
      default:  // left, x = -5
        AddQuad(g, {-5 - o, b, lo}, {-5 - o, a, lo}, {-5 - o, a, hi}, {-5 - o, b, hi});
        break;
    }
  };
  pane(-3.3f, 3.2f, 1.4f, 1.6f, 0);
  pane(3.3f, 3.2f, 1.4f, 1.6f, 0);
  pane(0, 3.2f, 1.4f, 1.6f, 1);
  pane(0, 3.2f, 1.4f, 1.6f, 3);
  pane(-2, 3.2f, 1.4f, 1.6f, 2);
  pane(2, 3.2f, 1.4f, 1.6f, 2);
  pane(0, 8.0f, 1.0f, 1.0f, 3);  // the loft
  return g;
}

Geometry HouseDoor() {
  Geometry g;
  AddQuad(g, {-0.8f, -4.06f, 0}, {0.8f, -4.06f, 0}, {0.8f, -4.06f, 2.6f}, {-0.8f, -4.06f, 2.6f});
  return g;
}

// ---- trees and the rest ---------------------------------------------------------

struct TreeSpot {
  float x, y, radius, height;
};

// Firs scattered deterministically in a ring, kept clear of the house, the
// pond, the paths and the camera stations.
std::vector<TreeSpot> FirSpots(int count, float minRadius, float maxRadius, int seed) {
  std::vector<TreeSpot> spots;
  const Vec3 keepClear[] = {{-20, 15, 28}, {40, -30, 32},  {-60, -80, 30}, {10, -70, 28},
                            {0, -100, 25}, {-45, -20, 14}, {5, -5, 18}};
  for (int i = 0; spots.size() < static_cast<size_t>(count) && i < count * 20; ++i) {
    const float a = Hash(i, 1, seed) * 2 * kPi, r = minRadius + (maxRadius - minRadius) * Hash(i, 2, seed);
    const float x = r * std::cos(a), y = r * std::sin(a);
    bool clear = true;
    for (const Vec3 &c : keepClear)
      if (std::hypot(x - c.x, y - c.y) < c.z) clear = false;
    for (const TreeSpot &s : spots)
      if (std::hypot(x - s.x, y - s.y) < 9) clear = false;
    if (!clear) continue;
    const float radius = 2.5f + 3.0f * Hash(i, 3, seed);
    spots.push_back({x, y, radius, radius * (3.0f + 0.8f * Hash(i, 4, seed))});
  }
  return spots;
}

Geometry FirGroup(const std::vector<TreeSpot> &spots, int seed) {
  Geometry g;
  for (size_t i = 0; i < spots.size(); ++i)
    Append(g, FirTree(spots[i].radius, spots[i].height, 5, 14, seed + static_cast<int>(i)),
           At(spots[i].x, spots[i].y, -0.3f), 37.0f * i);
  return g;
}

Geometry Trunks(const std::vector<TreeSpot> &spots) {
  Geometry g;
  for (const TreeSpot &s : spots)
    Append(g, Cylinder(s.radius * 0.09f, s.radius * 0.04f, s.height * 0.45f, 6, 1, 2), At(s.x, s.y, -0.5f));
  return g;
}

// A trunk with a few limbs reaching up and out.
Geometry BareTree(float height, float radius, int limbs, int seed, bool trunkOnly, bool limbsOnly) {
  Geometry g;
  if (!limbsOnly) Append(g, Limb({0, 0, -0.4f}, {0.3f, -0.2f, height}, radius, radius * 0.35f, 8));
  if (trunkOnly) return g;
  for (int i = 0; i < limbs; ++i) {
    const float a = 2 * kPi * (i + Hash(i, 0, seed)) / limbs;
    const float z = height * (0.35f + 0.45f * Hash(i, 1, seed));
    const float reach = height * (0.2f + 0.15f * Hash(i, 2, seed));
    const Vec3 from{0.1f, -0.05f, z}, to{reach * std::cos(a), reach * std::sin(a), z + reach * 0.8f};
    Append(g, Limb(from, to, radius * 0.35f, radius * 0.08f, 5));
  }
  return g;
}

Geometry Crown(Vec3 radii, Vec3 centre, int seed) {
  Geometry g;
  Append(g, Blob(radii, 0.25f, seed, 8, 14, false), centre);
  return g;
}

Geometry Bushes(const std::vector<Vec3> &spots) {
  Geometry g;
  int seed = 400;
  for (const Vec3 &s : spots)
    Append(g, Blob({s.z, s.z * 0.85f, s.z * 0.7f}, 0.3f, seed++, 6, 12, true), At(s.x, s.y, -0.2f));
  return g;
}

Geometry Stones(const std::vector<Vec3> &spots, float sink) {
  Geometry g;
  int seed = 500;
  for (const Vec3 &s : spots) {
    ++seed;
    Append(g, Blob({s.z, s.z * 0.8f, s.z * 0.55f}, 0.35f, seed, 6, 10, true), At(s.x, s.y, -sink * s.z),
           53.0f * seed);
  }
  return g;
}

// The footbridge runs along y at x = 28 over the pond.
const float kBridgeX = 28, kBridgeY0 = -51, kBridgeY1 = -9, kDeckZ = 0.75f;

Geometry BridgeDeck() {
  Geometry g;
  Append(g,
         Block({kBridgeX, (kBridgeY0 + kBridgeY1) / 2, kDeckZ}, {2.6f, kBridgeY1 - kBridgeY0, 0.3f}, 0.5f));
  // Beams under the deck.
  for (float side : {-1.0f, 1.0f})
    Append(g, Block({kBridgeX + side * 1.0f, (kBridgeY0 + kBridgeY1) / 2, kDeckZ - 0.35f},
                    {0.3f, kBridgeY1 - kBridgeY0, 0.4f}, 0.5f));
  return g;
}

Geometry BridgePiers() {
  Geometry g;
  for (float y = kBridgeY0 + 6; y < kBridgeY1 - 3; y += 7)
    for (float side : {-1.0f, 1.0f})
      Append(g,
             Limb({kBridgeX + side * 1.1f, y, -3.6f}, {kBridgeX + side * 1.1f, y, kDeckZ}, 0.2f, 0.18f, 8));
  return g;
}

Geometry BridgeRails() {
  Geometry g;
  for (float side : {-1.0f, 1.0f}) {
    const float x = kBridgeX + side * 1.2f;
    for (float y = kBridgeY0; y <= kBridgeY1 + 0.01f; y += 3.5f)
      Append(g, Limb({x, y, kDeckZ}, {x, y, kDeckZ + 1.15f}, 0.07f, 0.06f, 6));
    Append(g, Limb({x, kBridgeY0, kDeckZ + 1.1f}, {x, kBridgeY1, kDeckZ + 1.1f}, 0.06f, 0.06f, 6));
    Append(g, Limb({x, kBridgeY0, kDeckZ + 0.6f}, {x, kBridgeY1, kDeckZ + 0.6f}, 0.045f, 0.045f, 6));
  }
  return g;
}

// The path from the door to the bridge, with lamps beside it.
const Vec3 kLampSpots[] = {{-9, 4, 0}, {5, -3.5f, 0}, {20, -5.5f, 0}};
const float kLampHeight = 3.4f;

Geometry LampPosts() {
  Geometry g;
  for (const Vec3 &s : kLampSpots) {
    const Vec3 foot = At(s.x, s.y, -0.3f);
    Append(g, Limb(foot, foot + Vec3{0, 0, kLampHeight + 0.3f}, 0.09f, 0.06f, 8));
    Append(g, Block(foot + Vec3{0, 0, kLampHeight + 0.75f}, {0.55f, 0.55f, 0.08f}, 1));  // the cap
  }
  return g;
}

Geometry LampGlass() {
  Geometry g;
  for (const Vec3 &s : kLampSpots)
    Append(g, Block(At(s.x, s.y, kLampHeight + 0.45f), {0.4f, 0.4f, 0.55f}, 1));
  // The porch lamp beside the door (house space).
  return g;
}

Geometry Fence(const std::vector<Vec3> &corners) {
  Geometry g;
  for (size_t k = 0; k + 1 < corners.size(); ++k) {
    const Vec3 a = corners[k], b = corners[k + 1];
    const float length = std::hypot(b.x - a.x, b.y - a.y);
    const int posts = std::max(1, static_cast<int>(length / 2.5f));
    for (int i = 0; i <= posts; ++i) {
      const float t = static_cast<float>(i) / posts;
      const float x = a.x + (b.x - a.x) * t, y = a.y + (b.y - a.y) * t;
      Append(g, Block(At(x, y, 0.45f), {0.14f, 0.14f, 1.5f}, 1));
    }
    for (float z : {0.55f, 1.0f}) {
      for (int i = 0; i < posts; ++i) {
        const float t0 = static_cast<float>(i) / posts, t1 = static_cast<float>(i + 1) / posts;
        const Vec3 p0 = At(a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0, z);
        const Vec3 p1 = At(a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1, z);
        Append(g, Limb(p0, p1, 0.05f, 0.05f, 4));
      }
    }
  }
  return g;
}

Geometry PondBed() {
  Geometry g;
  Append(g, Stones({{36, -24, 1.2f}, {46, -34, 0.9f}, {33, -38, 1.4f}, {44, -20, 1.0f}}, 0.3f));
  Append(g, Limb(At(34, -30), At(45, -27), 0.35f, 0.3f, 8));  // a sunken log, half buried
  return g;
}

Geometry Panorama(float radius, float height, int seed) { return HillBand(radius, 40, height, 160, seed); }

}  // namespace

namespace {

// The walking figures of "Units.sss", authored at 100 times the scene's scale
// like the rest of the unit content: per figure a root dummy, a skinned
// column on three bones that sway (frames 0-60: the walk; the scripts take
// the first frames as the idle stance), and the walkable plane of the units
// just under the yard's snow. At that scale a figure is a column of over a
// hundred metres: the templates wait buried under the far hills, beside the
// dog's, until the scripts scale them and place them in the yard.
void AppendUnitFigures(PackEntry &units) {
  units.materials.push_back(
      {"Unit_coat 02", 0.45f, 0.55f, 1.0f, false, 0, {{"Diffuse", 0, "UnitCoat01.tga"}}});
  units.materials.push_back(
      {"Unit_coat 03", 1.0f, 0.45f, 0.4f, false, 0, {{"Diffuse", 0, "UnitCoat01.tga"}}});
  units.materials.push_back(
      {"Unit_coat 04", 0.35f, 0.65f, 0.35f, false, 0, {{"Diffuse", 0, "UnitCoat01.tga"}}});
  struct Figure {
    const char *dummy, *mesh, *bones[3], *material;
    float height;
  };
  static const Figure kFigures[] = {
      {"Dummy_Father_walk",
       "Father_walk",
       {"Father_walk_Bip01", "Father_walk_Bip01_Spine", "Father_walk_Bip01_Head"},
       "Unit_coat 04",
       180},
      {"Dummy_Mother_walk",
       "Mother_walk",
       {"Mother_walk_Bip01", "Mother_walk_Bip01_Spine", "Mother_walk_Bip01_Head"},
       "Unit_coat 03",
       165},
      {"Dummy_Boy_walk",
       "Boy_walk",
       {"Boy_walk_Bip01", "Boy_walk_Bip01_Spine", "Boy_walk_Bip01_Head"},
       "Unit_coat 02",
       120},
  };
  float templateX = -1050;
  for (const Figure &f : kFigures) {
    const float step = f.height / 3;
    units.objects.push_back({f.dummy, "", Shape::None, 0, 0, nullptr, {templateX, -2000, -200}, 0, 0, {}});
    templateX -= 50;
    units.objects.push_back({f.bones[0], f.dummy, Shape::None, 0, 0, nullptr, {0, 0, 0}, 0, 0, {}});
    units.objects.push_back({f.bones[1], f.bones[0], Shape::None, 0, 0, nullptr, {0, 0, step}, 0, 61, {}});
    units.objects.push_back({f.bones[2], f.bones[1], Shape::None, 0, 0, nullptr, {0, 0, step}, 0, 61, {}});
    units.objects.push_back({f.mesh,
                             f.dummy,
                             Shape::Column,
                             f.height,
                             kFvfSkinned,
                             f.material,
                             {0, 0, 0},
                             0,
                             0,
                             {f.bones[0], f.bones[1], f.bones[2]}});
  }
  units.built["Unit_walk01"] = Block({0, 0, -0.3f}, {60, 60, 0.2f}, 1);
  units.objects.push_back({"Unit_walk01",
                           "",
                           Shape::Built,
                           0,
                           kFvfPosNormalTex1,
                           "Unit_coat 01",
                           At(kHouseX, kHouseY),
                           0,
                           0,
                           {}});
}

}  // namespace

std::vector<PackEntry> ScenePacks() {
  std::vector<PackEntry> packs;

  PackEntry main;
  main.file = "Frostmere.SSS";
  main.ambientTint = {0.34f, 0.38f, 0.52f};
  main.images = {{"Snow01.tga", SnowGrainPixel, 256},
                 {"Wall01.tga", LogWallPixel, 128},
                 {"Planks01.tga", PlankPixel, 128},
                 {"Roof01.tga", SnowRoofPixel, 128},
                 {"Fir01.tga", SnowyNeedlePixel, 128},
                 {"Water01.tga", WaterPixel, 64},
                 {"Ice01.tga", FrozenIcePixel, 128},
                 {"Ice01_alpha.tga", IceAlphaPixel, 128},
                 {"Ice01_bump.tga", IceNormalPixel, 128},
                 {"Lightmap01.tga", GroundLightPixel, 512},
                 {"Lightmap02.tga", WallLightPixel, 32},
                 {"Smoke01.tga", SmokePixel, 32},
                 {"Halo01.tga", StarPixel, 32},
                 {"Icicles01.tga", IciclesPixel, 32},
                 {"Icicles01_alpha.tga", IciclesAlphaPixel, 64},
                 {"Tin01.tga", TinPixel, 32},
                 {"Environment01.tga", EnvironmentPixel, 64},
                 {"Stone01.tga", StonePixel, 128},
                 {"BirchBark01.tga", BirchBarkPixel, 128},
                 {"Bark01.tga", BarkPixel, 128},
                 {"Twigs01.tga", TwigPixel, 128},
                 {"Window01.tga", WindowGlowPixel, 64},
                 {"Door01.tga", DoorPaintPixel, 64},
                 {"LampGlass01.tga", LampGlassPixel, 32},
                 {"Panorama01.tga", FarHillsPixel, 256}};
  main.materials = {
      {"Snow 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Snow01.tga"}, {"Light", 1, "Lightmap01.tga"}}},
      {"Snow_far 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Snow01.tga"}}},
      {"House 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Wall01.tga"}, {"Light", 1, "Lightmap02.tga"}}},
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
        {"Light", 1, "Lightmap02.tga"},
        {"Alpha", 0, "Ice01_alpha.tga"},
        {"Bump", 0, "Ice01_bump.tga"}}},
      {"Stone 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Stone01.tga"}}},
      {"Wood 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Planks01.tga"}, {"Light", 1, "Lightmap02.tga"}}},
      {"Rope 01", 0.6f, 0.5f, 0.3f, false, 0, {{"Diffuse", 0, "Planks01.tga"}}},
      {"Smoke 01", 1, 1, 1, true, 0, {{"DiffuseAlpha", 0, "Smoke01.tga"}}},
      // A halo is its own light: no diffuse or ambient, a warm emissive glow.
      {"Halo 01", 0, 0, 0, true, 0, {{"Diffuse", 0, "Halo01.tga"}}},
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
      {"White bark 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "BirchBark01.tga"}}},
      {"Tree bark 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Bark01.tga"}}},
      {"Twigs 01", 1, 1, 1, true, 128, {{"DiffuseAlpha", 0, "Twigs01.tga"}}},
      {"Window 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Window01.tga"}}},
      {"Paint 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Door01.tga"}}},
      {"Metal_lamp 01", 0.16f, 0.16f, 0.18f, false, 0, {}},
      {"Lamp_glass 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "LampGlass01.tga"}}},
      {"Panorama 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Panorama01.tga"}}},
  };
  main.emissive = {{"Window 01", 1.0f, 0.85f, 0.6f},
                   {"Lamp_glass 01", 1.0f, 0.9f, 0.7f},
                   {"Halo 01", 1.0f, 0.82f, 0.55f}};

  // ---- geometry made here ----
  const std::vector<float> nearLines = NearLines(kLightHalfSize, 112);
  std::vector<float> midLines, farLines;
  main.built["Landscape01"] = Terrain(SceneGround, nearLines, nearLines, 24, kLightHalfSize);
  main.built["Landscape_shadow01"] = main.built["Landscape01"];
  main.built["Landscape03"] = TerrainRing(SceneGround, nearLines, 900, 16, 24, kLightHalfSize, &midLines);
  main.built["Landscape02"] = TerrainRing(SceneGround, midLines, 2400, 10, 48, kLightHalfSize, &farLines);
  main.built["House01"] = HouseWalls();
  main.built["House01_shadowed"] = HouseRoof();
  main.built["House01_windows"] = HouseWindows();
  main.built["House01_door"] = HouseDoor();
  main.built["House01_chimney"] = Block({3, 2, 8.2f}, {1.1f, 1.1f, 2.4f}, 1);

  const struct {
    const char *name;
    TreeSpot spot;
  } firs[] = {{"Fir01", {-45, 32, 4.5f, 15}}, {"Fir02", {-58, 8, 5, 17}},   {"Fir03", {5, 46, 3.8f, 12}},
              {"Fir04", {24, 40, 5.5f, 18}},  {"Fir05", {72, 2, 3.5f, 11}}, {"Fir06", {78, -62, 6, 20}},
              {"Fir07", {-8, -54, 3, 9}}};
  std::vector<TreeSpot> namedFirs;
  for (int i = 0; i < 7; ++i) {
    main.built[firs[i].name] = FirTree(firs[i].spot.radius, firs[i].spot.height, 6, 16, 200 + i);
    namedFirs.push_back(firs[i].spot);
  }
  const std::vector<TreeSpot> nearFirs = FirSpots(34, 85, 165, 210), rimFirs = FirSpots(70, 185, 290, 220);
  main.built["Fir_group01"] = FirGroup(nearFirs, 600);
  main.built["Fir_group02"] = FirGroup(rimFirs, 700);
  std::vector<TreeSpot> allFirs = namedFirs;
  allFirs.insert(allFirs.end(), nearFirs.begin(), nearFirs.end());
  allFirs.insert(allFirs.end(), rimFirs.begin(), rimFirs.end());
  main.built["Fir_trunks01"] = Trunks(allFirs);
  main.built["Cupressus02"] = FirTree(1.3f, 9, 7, 10, 230);

  main.built["Birch_bark01"] = BareTree(14, 0.3f, 0, 240, true, false);
  main.built["Birch_bark02"] = BareTree(12, 0.26f, 0, 241, true, false);
  main.built["Birch_branch01"] = BareTree(14, 0.3f, 6, 240, false, true);
  main.built["Birch_branch02"] = BareTree(12, 0.26f, 5, 241, false, true);
  main.built["Birch_leaves01"] = Crown({3.2f, 3.2f, 4.5f}, {0.2f, 0, 10.5f}, 242);
  main.built["Birch_leaves02"] = Crown({2.8f, 2.8f, 4}, {0.2f, 0, 9}, 243);
  main.built["BigTree_bark01"] = BareTree(17, 0.6f, 7, 250, false, false);
  main.built["BigTree_leaves01"] = Crown({6.5f, 6.5f, 5.5f}, {0.3f, 0, 13.5f}, 251);
  main.built["Poplar01"] = BareTree(19, 0.35f, 0, 260, true, false);
  main.built["Poplar_leaves01"] = Crown({2.2f, 2.2f, 8.5f}, {0.3f, -0.2f, 11.5f}, 261);
  main.built["Oak_trunk01"] = BareTree(13, 0.8f, 6, 270, false, false);
  main.built["Oak_leaves01"] = Crown({6, 6, 4.5f}, {0.3f, 0, 10.5f}, 271);
  main.built["Bush01"] = Bushes({{-31, 6, 1.4f},
                                 {-9, 9, 1.1f},
                                 {-28, 27, 1.6f},
                                 {14, -14, 1.2f},
                                 {58, -46, 1.8f},
                                 {19, -52, 1.3f},
                                 {-44, -8, 1.5f},
                                 {-2, 24, 1.2f},
                                 {62, -12, 1.6f}});
  main.built["Stone09"] = Stones({{23, -48, 1.4f}}, 0.3f);
  main.built["Stones01"] = Stones({{19, -40, 0.8f},
                                   {21, -21, 1.0f},
                                   {55, -15, 1.2f},
                                   {60, -38, 0.9f},
                                   {-36, -30, 0.7f},
                                   {8, 10, 0.6f},
                                   {-12, -20, 1.1f}},
                                  0.3f);
  main.built["Underwater01"] = PondBed();
  main.built["Bridge01"] = BridgeDeck();
  main.built["Piers01"] = BridgePiers();
  main.built["Handrails01"] = BridgeRails();
  main.built["Lamps01"] = LampPosts();
  main.built["Lamps01_glass"] = LampGlass();
  main.built["Fence01"] = Fence({{-46, 24, 0}, {-44, -2, 0}, {-17, -9, 0}});
  main.built["Panorama01"] = Panorama(3900, 260, 280);
  main.built["Panorama02"] = Panorama(4250, 420, 281);
  main.built["Panorama03"] = Panorama(4600, 600, 282);
  main.built["Porch_lamp01"] = Block({0, -4.35f, 3.5f}, {0.35f, 0.35f, 0.5f}, 1);

  // The light map's shade: every tree and the house.
  g_Shades.clear();
  g_Shades.push_back({kHouseX, kHouseY, 7, 9, 0.4f});
  for (const TreeSpot &s : allFirs) g_Shades.push_back({s.x, s.y, s.radius, s.height * 0.6f, 0.3f});
  const struct {
    float x, y, radius, height;
  } deciduous[] = {
      {-34, -18, 3.2f, 14}, {-29, -25, 2.8f, 12}, {-62, 38, 6.5f, 18}, {-2, 30, 2.2f, 19}, {58, 12, 6, 14}};
  for (const auto &t : deciduous) g_Shades.push_back({t.x, t.y, t.radius, t.height * 0.6f, 0.18f});

  const uint32_t k112 = kFvfPosNormalTex1, k212 = kFvfPosNormalTex2;
  // A mesh with one texture set moves its material's light map to set 0, for
  // every mesh of that material: a material with a light map is only used on
  // two-set meshes where the map is laid out on set 1.
  // Listed before the house on purpose: a parent may come later in a pack.
  main.objects = {
      {"bb_Smoke1_1", "House01", Shape::Plane, 3, k112, "Smoke 01", {3, 2, 9}, 0, 0, {}},
      {"Landscape01", "", Shape::Built, 0, k212, "Snow 01", {0, 0, 0}, 0, 0, {}},
      {"Landscape02", "", Shape::Built, 0, k112, "Snow_far 01", {0, 0, 0}, 0, 0, {}},
      {"Landscape03", "", Shape::Built, 0, k112, "Snow_far 01", {0, 0, 0}, 0, 0, {}},
      {"Landscape_shadow01", "", Shape::Built, 0, k212, "Snow 01", {0, 0, 0.02f}, 0, 0, {}},
      {"House01", "", Shape::Built, 0, k212, "House 01", {kHouseX, kHouseY, 0}, kHouseTurn, 0, {}},
      {"House01_shadowed", "House01", Shape::Built, 0, k112, "Roof 01", {0, 0, 0}, 0, 0, {}},
      {"House01_windows", "House01", Shape::Built, 0, k112, "Window 01", {0, 0, 0}, 0, 0, {}},
      {"House01_door", "House01", Shape::Built, 0, k112, "Paint 01", {0, 0, 0}, 0, 0, {}},
      {"House01_chimney", "House01", Shape::Built, 0, k112, "Stone 01", {0, 0, 0}, 0, 0, {}},
      {"Porch_lamp01", "House01", Shape::Built, 0, k112, "Lamp_glass 01", {0, 0, 0}, 0, 0, {}},
      {"bb2_Halo01", "House01", Shape::Plane, 1, k112, "Halo 01", {0, -6, 4}, 0, 0, {}},
      {"bb2_Halo02", "", Shape::Plane, 1.4f, k112, "Halo 01", At(-9, 4, kLampHeight + 0.15f), 0, 0, {}},
      {"bb2_Halo03", "", Shape::Plane, 1.4f, k112, "Halo 01", At(5, -3.5f, kLampHeight + 0.15f), 0, 0, {}},
      {"bb2_Halo04", "", Shape::Plane, 1.4f, k112, "Halo 01", At(20, -5.5f, kLampHeight + 0.15f), 0, 0, {}},
      {"Icicles01", "House01", Shape::Band, 10, k112, "Icicles 01", {0, -4.75f, 4.3f}, 0, 0, {}},
      {"Ball01", "", Shape::Sphere, 0.6f, k112, "Tin 01", {-27, 6, 0.6f}, 0, 0, {}},
      {"Stair01", "House01", Shape::Box, 2, kFvfPosNormalColorTex2, "Wood 01", {0, -4.5f, 0}, 0, 0, {}},
      {"Fir01", "", Shape::Built, 0, k212, "Fir 01", At(-45, 32, -0.3f), 0, 0, {}},
      {"Fir02", "", Shape::Built, 0, k212, "Fir 01", At(-58, 8, -0.3f), 40, 0, {}},
      {"Fir03", "", Shape::Built, 0, k212, "Fir 01", At(5, 46, -0.3f), 80, 0, {}},
      {"Fir04", "", Shape::Built, 0, k212, "Fir 01", At(24, 40, -0.3f), 120, 0, {}},
      {"Fir05", "", Shape::Built, 0, k212, "Fir 01", At(72, 2, -0.3f), 160, 0, {}},
      {"Fir06", "", Shape::Built, 0, k212, "Fir 01", At(78, -62, -0.3f), 200, 0, {}},
      {"Fir07", "", Shape::Built, 0, k212, "Fir 01", At(-8, -54, -0.3f), 240, 0, {}},
      {"Fir_group01", "", Shape::Built, 0, k212, "Fir 01", {0, 0, 0}, 0, 0, {}},
      {"Fir_group02", "", Shape::Built, 0, k212, "Fir 01", {0, 0, 0}, 0, 0, {}},
      {"Fir_trunks01", "", Shape::Built, 0, k112, "Tree bark 01", {0, 0, 0}, 0, 0, {}},
      {"Cupressus02", "", Shape::Built, 0, k212, "Fir 01", At(-6, 21, -0.3f), 0, 0, {}},
      {"Birch_bark01", "", Shape::Built, 0, k112, "White bark 01", At(-2, -30, 0), 0, 0, {}},
      {"Birch_bark02", "", Shape::Built, 0, k112, "White bark 01", At(4, -37, 0), 70, 0, {}},
      {"Birch_branch01", "Birch_bark01", Shape::Built, 0, k112, "Tree bark 01", {0, 0, 0}, 0, 0, {}},
      {"Birch_branch02", "Birch_bark02", Shape::Built, 0, k112, "Tree bark 01", {0, 0, 0}, 0, 0, {}},
      {"Birch_leaves01", "Birch_bark01", Shape::Built, 0, k212, "Twigs 01", {0, 0, 0}, 0, 0, {}},
      {"Birch_leaves02", "Birch_bark02", Shape::Built, 0, k212, "Twigs 01", {0, 0, 0}, 0, 0, {}},
      {"BigTree_bark01", "", Shape::Built, 0, k112, "Tree bark 01", At(-62, 38, 0), 15, 0, {}},
      {"BigTree_leaves01", "BigTree_bark01", Shape::Built, 0, k212, "Twigs 01", {0, 0, 0}, 0, 0, {}},
      {"Poplar01", "", Shape::Built, 0, k112, "Tree bark 01", At(-2, 30, 0), 0, 0, {}},
      {"Poplar_leaves01", "Poplar01", Shape::Built, 0, k212, "Twigs 01", {0, 0, 0}, 0, 0, {}},
      {"Oak_trunk01", "", Shape::Built, 0, k112, "Tree bark 01", At(58, 12, 0), 100, 0, {}},
      {"Oak_leaves01", "Oak_trunk01", Shape::Built, 0, k212, "Twigs 01", {0, 0, 0}, 0, 0, {}},
      {"Bush01", "", Shape::Built, 0, k212, "Twigs 01", {0, 0, 0}, 0, 0, {}},
      {"Stone09", "", Shape::Built, 0, k112, "Stone 01", {0, 0, 0}, 0, 0, {}},
      {"Stones01", "", Shape::Built, 0, k112, "Stone 01", {0, 0, 0}, 0, 0, {}},
      {"Underwater01", "", Shape::Built, 0, k112, "Stone 01", {0, 0, 0}, 0, 0, {}},
      {"Water01", "", Shape::Disc, 19.5f, k112, "Water 01", kPond, 0, 0, {}},
      {"Ice01", "Water01", Shape::Disc, 19, k212, "Ice 01_Ice01", {0, 0, 0.15f}, 0, 0, {}},
      {"Bridge01", "", Shape::Built, 0, k212, "Wood 01", {0, 0, 0}, 0, 0, {}},
      {"Piers01", "", Shape::Built, 0, k112, "Tree bark 01", {0, 0, 0}, 0, 0, {}},
      {"Handrails01", "", Shape::Built, 0, k212, "Wood 01", {0, 0, 0}, 0, 0, {}},
      {"Lamps01", "", Shape::Built, 0, kFvfPosNormal, "Metal_lamp 01", {0, 0, 0}, 0, 0, {}},
      {"Lamps01_glass", "", Shape::Built, 0, k112, "Lamp_glass 01", {0, 0, 0}, 0, 0, {}},
      {"Fence01", "", Shape::Built, 0, k212, "Wood 01", {0, 0, 0}, 0, 0, {}},
      {"Panorama01", "", Shape::Built, 0, k112, "Panorama 01", {0, 0, 0}, 0, 0, {}},
      {"Panorama02", "", Shape::Built, 0, k112, "Panorama 01", {0, 0, 0}, 0, 0, {}},
      {"Panorama03", "", Shape::Built, 0, k112, "Panorama 01", {0, 0, 0}, 0, 0, {}},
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
      {"Rope02", "Dummy_Rope", Shape::Rope, 5, k112, "Rope 01", {1, 0, 0}, 0, 31, {}},
      {"Dummy_Snow01", "", Shape::None, 0, 0, nullptr, {0, 0, 120}, 0, 0, {}},
      {"Dummy_NoSnow_Min01", "House01", Shape::None, 0, 0, nullptr, {-5.5f, -5.5f, 0}, 0, 0, {}},
      {"Dummy_NoSnow_Max01", "House01", Shape::None, 0, 0, nullptr, {5.5f, 5.5f, 14}, 0, 0, {}},
      {"Dummy_meter01", "", Shape::None, 0, 0, nullptr, {0, 0, 1}, 0, 0, {}},
      {"Dummy_meter02", "", Shape::None, 0, 0, nullptr, {1, 0, 1}, 0, 0, {}},
      {"Camera_dummy01_01", "", Shape::None, 0, 0, nullptr, {-20, 15, 5}, 0, 0, {}},
      {"Camera_dummy01_02", "", Shape::None, 0, 0, nullptr, {40, -30, 0}, 0, 0, {}},
      // Tour stations: the firs, the house from the east, the pond from the
      // east and the firs behind the house.
      {"Camera_dummy01_03", "", Shape::None, 0, 0, nullptr, {-50, 18, 6}, 0, 0, {}},
      {"Camera_dummy02_01", "", Shape::None, 0, 0, nullptr, {-20, 15, 4}, 0, 0, {}},
      {"Camera_dummy02_02", "", Shape::None, 0, 0, nullptr, {40, -30, 0}, 0, 0, {}},
      {"Camera_dummy03_01", "", Shape::None, 0, 0, nullptr, {12, 42, 6}, 0, 0, {}},
  };
  main.lights = {
      {"Omni01", ScenePack::Light::POINT, {-14, 8, 7}, 0.75f, 0.6f, 0.38f, 60, {"Landscape02"}},
      {"Direct01", ScenePack::Light::DIRECTIONAL, {100, -100, 150}, 0.5f, 0.56f, 0.72f, 0, {}},
  };
  main.cameras = {
      {"MainCamera01", {-60, -80, 25}, {0, 0, 5}, 0.8f},
      {"Camera_d01_01", {-45, -20, 8}, {-20, 15, 5}, 0.7f},
      {"Camera_d01_02", {10, -70, 12}, {40, -30, 0}, 0.7f},
      {"Camera01", {0, -100, 40}, {0, 0, 0}, 0.8f},
      {"Cam_shadow01", {0, 0, 200}, {0.01f, 0, 0}, 0.22f},
      {"Camera_d01_03", {-78, -12, 11}, {-50, 18, 6}, 0.7f},
      {"Camera_d02_01", {18, -8, 15}, {-20, 15, 4}, 0.7f},
      {"Camera_d02_02", {78, -18, 10}, {40, -30, 0}, 0.7f},
      {"Camera_d03_01", {45, 78, 16}, {12, 42, 6}, 0.7f},
      // Animated shots: 8 s of key frames played in 12 s past the house,
      // 6 s played in 8 s over the pond.
      {"Camera_t01_12_01", {-60, -30, 14}, {-20, 15, 4}, 0.7f, {5, -25, 10}, {-20, 15, 4}, 241},
      {"Camera_t02_8_01", {5, -75, 22}, {40, -30, 0}, 0.7f, {75, -55, 10}, {40, -30, 0}, 181},
  };
  AppendAnimatedObjects(main);
  AppendShadowBoxes(main);
  AppendShaderMaterialObjects(main);
  AppendGlowMaterialObjects(main);
  AppendBat(main);
  AppendIce02(main);
  main.hasEnvironment = true;
  main.ambientExcluded = {"Water01", "Ice01"};
  packs.push_back(main);
  PackEntry space;
  space.file = "Space.SSS";
  space.images = {{"Space01.tga", SpacePixel, 128},
                  {"FallingStar01.tga", StarPixel, 32},
                  {"SkyGradient01.tga", SkyGradientPixel, 64}};
  space.materials = {
      {"Sky gradient 01", 1, 1, 1, true, 0, {{"DiffuseAlpha", 0, "SkyGradient01.tga"}}},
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
      // The sky sets one matrix for all three, so each is a third of the
      // sphere: together they cover the sky once.
      {"Space01", "", Shape::SkyThird, 1, kFvfPosNormalTex1, "Space 01", {0, 0, 0}, 0, 0, {}, 0, 0},
      {"Space02", "", Shape::SkyThird, 1, kFvfPosNormalTex1, "Space 01", {0, 0, 0}, 0, 0, {}, 0, 1},
      {"Space03", "", Shape::SkyThird, 1, kFvfPosNormalTex1, "Space 01", {0, 0, 0}, 0, 0, {}, 0, 2},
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
  // The haze glows with its own colour, lights or not.
  space.emissive = {{"Sky gradient 01", 1, 1, 1}};
  space.hasEnvironment = false;
  packs.push_back(space);

  PackEntry planets;
  planets.file = "Planets.SSS";
  planets.images = {{"Moon01.tga", MoonPixel, 128}};
  planets.materials = {{"Moon 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Moon01.tga"}}}};
  planets.objects = {
      // Scaled on the sky to about 8.5e-4 rad per unit of radius.
      {"PLANET_Moon", "", Shape::Sphere, 8, kFvfPosNormalTex1, "Moon 01", {0, 0, 0}, 0, 0, {}},
  };
  planets.hasEnvironment = false;
  packs.push_back(planets);

  // Stand-ins for the figures: authored at 100 times the scene's scale, as the
  // unit content is; each dummy is the root a script moves.
  PackEntry units;
  units.file = "Units.sss";
  units.images = {{"UnitCoat01.tga", CoatPixel, 64}};
  units.materials = {{"Unit_coat 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "UnitCoat01.tga"}}}};
  units.built["Dog_stand"] = Blob({60, 25, 30}, 0.1f, 900, 6, 12, false);
  units.built["Dog_standJaw"] = Blob({12, 8, 6}, 0.1f, 901, 4, 8, false);
  units.built["Toy07"] = Block({0, 0, 20}, {40, 40, 40}, 0.05f);
  units.built["Toy08"] = Blob({20, 20, 20}, 0.1f, 902, 6, 10, false);
  units.objects = {
      {"Dummy_Dog_stand", "", Shape::None, 0, 0, nullptr, {-1000, -2000, 0}, 0, 0, {}},
      {"Dog_stand",
       "Dummy_Dog_stand",
       Shape::Built,
       0,
       kFvfPosNormalTex1,
       "Unit_coat 01",
       {0, 0, 45},
       0,
       0,
       {}},
      // Key-framed past the last bark event (frame 452).
      {"Dog_standJaw",
       "Dog_stand",
       Shape::Built,
       0,
       kFvfPosNormalTex1,
       "Unit_coat 01",
       {62, 0, 10},
       0,
       460,
       {}},
      {"Dummy_Toys01", "", Shape::None, 0, 0, nullptr, {-25, 8, 0}, 0, 0, {}},
      {"Dummy_Toys", "", Shape::None, 0, 0, nullptr, {0, 0, 0}, 0, 0, {}},
      {"Toy07", "Dummy_Toys", Shape::Built, 0, kFvfPosNormalTex1, "Unit_coat 01", {0, 0, 0}, 0, 0, {}},
      {"Toy08", "Dummy_Toys", Shape::Built, 0, kFvfPosNormalTex1, "Unit_coat 01", {80, 0, 20}, 0, 0, {}},
  };
  AppendUnitFigures(units);
  units.hasEnvironment = false;
  packs.push_back(units);
  return packs;
}

ScenePack::Scene BuildPointLightsPack() {
  ScenePack::Scene pack;
  char name[64];
  auto lamp = [&](const char *group, const char *texture, int n, Vec3 position, float turn) {
    std::snprintf(name, sizeof(name), "Point_%s_%s_%03d", group, texture, n);
    AddOrientedDummy(pack, name, position, turn, kPi / 2);
  };
  // Under both eaves of the house, facing out.
  const float t = kHouseTurn * kPi / 180, c = std::cos(t), s = std::sin(t);
  int n = 0;
  for (float side : {-1.0f, 1.0f})
    for (int i = 0; i < 30; ++i) {
      const float x = -5.5f + 11.0f * i / 29.0f, y = side * 4.75f;
      const Vec3 world{kHouseX + x * c - y * s, kHouseY + x * s + y * c, 5.7f};
      lamp("Roof", "Led01", ++n, world, kHouseTurn + (side < 0 ? 0 : 180));
    }
  // A spiral round Fir07.
  const Vec3 fir = At(-8, -54);
  for (int i = 0; i < 60; ++i) {
    const float h = 0.8f + 7.7f * i / 59.0f, r = 3.0f * (1 - h / 9.5f) + 0.3f, a = i * 0.55f;
    lamp("Fir", "Lamp01", i + 1, {fir.x + r * std::cos(a), fir.y + r * std::sin(a), fir.z + h},
         a * 180 / kPi + 90);
  }
  // A string along the top rail of the fence in front of the house.
  const Vec3 from{-44, -2, 0}, to{-17, -9, 0};
  const float heading = std::atan2(to.y - from.y, to.x - from.x) * 180 / kPi;
  for (int i = 0; i < 40; ++i) {
    const float k = i / 39.0f;
    lamp("Fence", "Led01", i + 1, At(from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k, 1.1f), heading);
  }
  return pack;
}

}  // namespace scenegen
