// The layout of the stand-in scene: every pack, image, material, object,
// light and camera the program looks up, as tables.
//
// The main scene, in world units of a metre, Z up: a log house at (-20, 15)
// toward the pond over its yard, a path with lamps down to a footbridge over
// the half-frozen pond at (4, -16), firs, bare birches, an oak and a poplar
// round them, and rings of hills out to the horizon. In the testing mode's
// night the moon stands low behind the house as seen across the pond; its
// light, the lamps and the lit windows are baked into the ground's light map.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Figures.h"
#include "Pack.h"
#include "Props.h"
#include "Trees.h"

namespace scenegen {

namespace {

// The pond: an ellipse of these half-axes round its centre, its water at
// kPondWaterZ.
const float kPondX = 4, kPondY = -16, kPondRx = 15, kPondRy = 11, kPondWaterZ = -1.5f;
// The ice sheet lies this far above the water.
const float kIceAbove = 0.12f;
const float kHouseX = -20, kHouseY = 15, kHouseTurn = 20;
// Toward the moon at the testing mode's moment from the built-in place (the
// moonlight comes from there); the baked shadows fall the other way,
// shortened as if it stood at about 25 degrees.
const Vec3 kMoonDirection{-0.549f, 0.797f, 0.252f};
const float kShadowLength = 2.1f;  // per unit of height

float SmoothStep(float a, float b, float v) {
  const float t = std::clamp((v - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// 1 on the pond's shore line, 0 at its centre.
float PondDistance(float x, float y) { return std::hypot((x - kPondX) / kPondRx, (y - kPondY) / kPondRy); }

// The ground everywhere: gentle drifts, a flat yard round the house, the pond
// hollow, and a rim of hills from 170 units out that hides the edge of the
// world.
float SceneGround(float x, float y) {
  const float yard = SmoothStep(14, 28, std::hypot(x - kHouseX, y - kHouseY));
  const float pond = PondDistance(x, y);
  const float calm = 0.25f + 0.75f * SmoothStep(1.3f, 2.6f, pond);
  float h = (0.9f * Fbm(x / 60, y / 60, 3, 300) + 0.25f * Fbm(x / 14, y / 14, 2, 310)) * std::min(yard, calm);
  h -= 3.4f * (1 - SmoothStep(0.55f, 1.5f, pond));
  // A rounded square distance, so that the rim has no crease on the diagonals.
  const float s = std::sqrt(std::sqrt(x * x * x * x + y * y * y * y));
  h += 28 * SmoothStep(170, 300, s);
  if (s > 300) h += (s - 300) * 0.04f + 60 * Fbm(x / 300, y / 300, 3, 320) * SmoothStep(300, 600, s);
  return h;
}

Vec3 At(float x, float y, float above = 0) { return {x, y, SceneGround(x, y) + above}; }

// House space to world: turned by the house's turn about its centre.
Vec3 HouseToWorld(float x, float y, float z = 0) {
  const float t = kHouseTurn * kPi / 180, c = std::cos(t), s = std::sin(t);
  return {kHouseX + x * c - y * s, kHouseY + x * s + y * c, z};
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

// ---- the ground's light map ---------------------------------------------------
//
// It covers the near ground (Landscape01) and carries all of its light: the
// snow's material is lit to white, and the map holds the moonlight on each
// slope (as the farther ground rings are lit by the same moon and sky, so
// that they meet without a seam), the soft shadows of what stands, cast away
// from the moon, and the warm pools of the lamps and the windows.

const float kTerrainHalfSize = 300, kLightHalfSize = kTerrainHalfSize;
// The far snow's colour and the scene's sky and moonlight (as the packs give
// them to the farther rings).
const Vec3 kFarSnow{0.62f, 0.7f, 0.85f}, kSkyLight{0.3f, 0.34f, 0.46f}, kMoonLight{0.55f, 0.62f, 0.82f};

struct Shade {
  float x, y, radius, height, depth;
};
struct Pool {
  float x, y, radius, strength;
  float r, g, b;
};
// A window's light on the snow: a wedge from the wall outward.
struct WindowLight {
  Vec3 at;       // the window's foot on the wall
  Vec3 outward;  // the wall's normal
  float width, reach;
};
std::vector<Shade> g_Shades;
std::vector<Pool> g_Pools;
std::vector<WindowLight> g_Windows;

uint32_t GroundLightPixel(int px, int py, int size) {
  const float x = ((px + 0.5f) / size - 0.5f) * 2 * kLightHalfSize;
  const float y = (0.5f - (py + 0.5f) / size) * 2 * kLightHalfSize;
  // The moon on the slope, by the ground's own normal.
  const float e = 0.5f;
  const Vec3 normal = Normalize(
      {SceneGround(x - e, y) - SceneGround(x + e, y), SceneGround(x, y - e) - SceneGround(x, y + e), 2 * e});
  const Vec3 toMoon = Normalize(kMoonDirection);
  const float facing = std::max(0.0f, normal.x * toMoon.x + normal.y * toMoon.y + normal.z * toMoon.z);
  float shade = 1;
  const float dx = -toMoon.x, dy = -toMoon.y, norm = std::hypot(dx, dy);
  for (const Shade &s : g_Shades) {
    const float rx = x - s.x, ry = y - s.y;
    const float length = s.height * kShadowLength;
    if (std::fabs(rx) > length + 2 * s.radius || std::fabs(ry) > length + 2 * s.radius) continue;
    const float along = std::clamp((rx * dx + ry * dy) / norm, 0.0f, length);
    const float d = std::hypot(rx - along * dx / norm, ry - along * dy / norm);
    const float width = s.radius * (1.0f - 0.5f * along / (length + 0.01f));
    shade *=
        1 - s.depth * (1 - SmoothStep(width * 0.6f, width * 1.4f, d)) * (1 - 0.4f * along / (length + 0.01f));
  }
  // Shadows take the moon away, not the sky's light.
  float r = kFarSnow.x * (kSkyLight.x * (0.55f + 0.45f * shade) + kMoonLight.x * facing * shade);
  float g = kFarSnow.y * (kSkyLight.y * (0.55f + 0.45f * shade) + kMoonLight.y * facing * shade);
  float b = kFarSnow.z * (kSkyLight.z * (0.55f + 0.45f * shade) + kMoonLight.z * facing * shade);
  auto warm = [&](float w, const float colour[3]) {
    w = std::min(1.0f, w);
    r += (colour[0] - r) * w, g += (colour[1] - g) * w, b += (colour[2] - b) * w;
  };
  for (const Pool &pool : g_Pools) {
    const float d = std::hypot(x - pool.x, y - pool.y) / pool.radius;
    const float colour[3] = {pool.r, pool.g, pool.b};
    warm(pool.strength * std::exp(-d * d * 2.2f), colour);
  }
  for (const WindowLight &window : g_Windows) {
    const float rx = x - window.at.x, ry = y - window.at.y;
    const float out = rx * window.outward.x + ry * window.outward.y;
    const float side = std::fabs(-rx * window.outward.y + ry * window.outward.x);
    if (out <= 0) continue;
    const float spread = window.width * 0.5f + out * 0.45f;
    const float w = 0.75f * (1 - SmoothStep(0, window.reach, out)) *
                    (1 - SmoothStep(spread * 0.6f, spread, side)) * SmoothStep(0.0f, 0.6f, out);
    const float colour[3] = {0.95f, 0.78f, 0.5f};
    warm(w, colour);
  }
  return Argb(r, g, b, 1);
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
  // The snow's soft ridge along the top.
  Append(g, Limb({-x, 0, ridge + 0.05f}, {x, 0, ridge + 0.05f}, 0.3f, 0.3f, 8));
  return g;
}

struct Pane {
  float cx, cz, w, h;
  int wall;  // 0 front (y = -4), 1 right (x = 5), 2 back (y = 4), 3 left (x = -5)
};
const Pane kPanes[] = {{-3.0f, 3.0f, 1.4f, 1.6f, 0}, {3.0f, 3.0f, 1.4f, 1.6f, 0}, {0, 3.0f, 1.4f, 1.6f, 1},
                       {0, 3.0f, 1.4f, 1.6f, 3},     {-2, 3.0f, 1.4f, 1.6f, 2},   {2, 3.0f, 1.4f, 1.6f, 2},
                       {0, 8.0f, 1.0f, 1.0f, 0}};

// A quad standing on one wall, `out` in front of it.
void WallQuad(Geometry &g, const Pane &p, float out, float grow) {
  const float a = p.cx - p.w / 2 - grow, b = p.cx + p.w / 2 + grow, lo = p.cz - p.h / 2 - grow,
              hi = p.cz + p.h / 2 + grow;
  switch (p.wall) {
    case 0:
      AddQuad(g, {a, -4 - out, lo}, {b, -4 - out, lo}, {b, -4 - out, hi}, {a, -4 - out, hi});
      break;
    case 1:
      AddQuad(g, {5 + out, a, lo}, {5 + out, b, lo}, {5 + out, b, hi}, {5 + out, a, hi});
      break;
    case 2:
      AddQuad(g, {b, 4 + out, lo}, {a, 4 + out, lo}, {a, 4 + out, hi}, {b, 4 + out, hi});
      break;
    default:
      AddQuad(g, {-5 - out, b, lo}, {-5 - out, a, lo}, {-5 - out, a, hi}, {-5 - out, b, hi});
      break;
  }
}

// Lit windows a little in front of the walls; their dark frames and
// shutters behind them.
Geometry HouseWindows() {
  Geometry g;
  for (const Pane &p : kPanes) WallQuad(g, p, 0.08f, 0);
  return g;
}

Geometry HouseTrim() {
  Geometry g;
  for (const Pane &p : kPanes) {
    WallQuad(g, p, 0.06f, 0.14f);   // the frame
    if (p.cz < 5 && p.wall != 2) {  // shutters beside the lower windows
      Pane left = p, right = p;
      left.cx = p.cx - p.w / 2 - 0.45f, right.cx = p.cx + p.w / 2 + 0.45f;
      left.w = right.w = 0.6f;
      if (p.wall == 1 || p.wall == 3) std::swap(left.cx, right.cx);
      WallQuad(g, left, 0.07f, 0);
      WallQuad(g, right, 0.07f, 0);
    }
  }
  // Door frame and a flower box under the front windows.
  Append(g, Block({0, -4.03f, 1.35f}, {1.9f, 0.1f, 2.9f}, 1));
  for (float cx : {-3.0f, 3.0f}) Append(g, Block({cx, -4.25f, 2.05f}, {1.6f, 0.4f, 0.25f}, 1));
  return g;
}

Geometry HouseDoor() {
  Geometry g;
  AddQuad(g, {-0.8f, -4.1f, 0}, {0.8f, -4.1f, 0}, {0.8f, -4.1f, 2.6f}, {-0.8f, -4.1f, 2.6f});
  return g;
}

// The chimney stands just behind the ridge and rises well above it, so that
// it shows from the yard; the smoke leaves its crown.
const Vec3 kChimney{2.6f, 1.0f, 11.55f};  // the middle of the crown's top, house space

Geometry HouseChimney() {
  Geometry g;
  const float foot = 5.5f, crown = 0.14f;
  const float stack = kChimney.z - crown - foot;
  Append(g, Block({kChimney.x, kChimney.y, foot + stack / 2}, {0.9f, 0.9f, stack}, 1));
  Append(g, Block({kChimney.x, kChimney.y, kChimney.z - crown / 2}, {1.1f, 1.1f, crown}, 1));
  return g;
}

// The chimney smoke: an upright sheet on its object's origin at the
// crown, the camera-facing plane of a billboard, widening as it rises. It
// is a grid so that the noise modifier, which moves each vertex the more the
// farther it lies from the origin, bends it into a drifting plume; the base
// stays in the chimney. The first texture set repeats up the plume (its
// texture scrolls up), the second spans the sheet once for its soft mask.
Geometry SmokePlume(float height, float foot, float top, int columns, int rows) {
  Geometry g;
  for (int r = 0; r <= rows; ++r) {
    const float t = static_cast<float>(r) / rows, z = height * t;
    const float width = foot + (top - foot) * std::pow(t, 0.7f);
    for (int c = 0; c <= columns; ++c) {
      const float s = static_cast<float>(c) / columns;
      Vertex v;
      v.pos = {(s - 0.5f) * width, 0, z};
      v.normal = {0, -1, 0};
      v.u0 = s, v.v0 = -z / 3.0f;
      v.u1 = s, v.v1 = t;
      g.vertices.push_back(v);
    }
  }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const uint16_t a = static_cast<uint16_t>(r * (columns + 1) + c), b = static_cast<uint16_t>(a + 1),
                     d = static_cast<uint16_t>(a + columns + 1), e = static_cast<uint16_t>(d + 1);
      g.indices.insert(g.indices.end(), {a, b, e, a, e, d});  // facing -Y
    }
  return g;
}

// The porch deck in front of the door, where the projected shadows also fall.
Geometry PorchDeck() {
  Geometry g;
  Append(g, Block({0, -5.2f, 0.3f}, {4.4f, 2.4f, 0.12f}, 0.6f));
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
  const Vec3 keepClear[] = {{-20, 15, 30}, {4, -16, 30}, {25, -60, 30}, {5, -70, 30}, {-45, -10, 16}};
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

// The decorated fir in the front yard, carrying the star and a spiral of
// lights: distinct tiers of boughs, turned on its spot.
const float kDecoratedFirX = -5, kDecoratedFirY = 12, kDecoratedFirTurn = 240;
Geometry DecoratedFir() { return TieredFir(2.6f, 8.5f, 6, 8, 206); }

// How far along the ray the last surface it crosses lies (0: none).
float OutermostHit(const Geometry &g, Vec3 origin, Vec3 dir) {
  float best = 0;
  for (size_t i = 0; i + 2 < g.indices.size(); i += 3) {
    const Vec3 a = g.vertices[g.indices[i]].pos, b = g.vertices[g.indices[i + 1]].pos,
               c = g.vertices[g.indices[i + 2]].pos;
    const Vec3 e1 = b - a, e2 = c - a, p = Cross(dir, e2);
    const float det = Dot(e1, p);
    if (std::fabs(det) < 1e-9f) continue;
    const Vec3 o = origin - a, q = Cross(o, e1);
    const float u = Dot(o, p) / det, v = Dot(dir, q) / det;
    if (u < 0 || v < 0 || u + v > 1) continue;
    best = std::max(best, Dot(e2, q) / det);
  }
  return best;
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

Geometry Bushes(const std::vector<Vec3> &spots) {
  Geometry g;
  int seed = 400;
  for (const Vec3 &s : spots) {
    // A bush: a handful of twig cards round a low centre.
    TreeStyle style{s.z * 0.5f, 0.05f, 5, 0.8f, 0.9f, 1, s.z * 0.8f, 2};
    TreeParts parts = BareTree(style, seed++);
    Append(g, parts.twigs, At(s.x, s.y, -0.1f));
  }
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

// ---- the pond and its bridge ----------------------------------------------------

// The shore line's wobble at an angle round the pond.
float ShoreWobble(float angle) {
  return 1 + 0.06f * Noise(std::cos(angle) * 2 + 3, std::sin(angle) * 2, 340);
}

// How far out along the shore line's ray at this angle a sheet lying at
// `level` must reach to end inside the bank, `cover` under the ground: a
// sheet that stops short of the bank shows its rim, and the water below it,
// as a thin ragged line along the shore. As a share of the shore line.
float IntoTheBank(float angle, float level, float cover) {
  const float w = ShoreWobble(angle);
  float share = 0.9f;
  while (share < 2.0f && SceneGround(kPondX + kPondRx * w * share * std::cos(angle),
                                     kPondY + kPondRy * w * share * std::sin(angle)) < level + cover)
    share += 0.005f;
  return share;
}

// Under the bank's snow by this much where a sheet ends: the ground's mesh
// runs straight between its grid points, below the ground's curve there.
const float kBankCover = 0.35f;

// A flat, ragged ellipse at z = 0 reaching `scale` times the shore line, or
// into the bank where that lies farther.
Geometry PondSurface(float scale, float uvScale, int segments) {
  Geometry g;
  Vertex c;
  c.pos = {0, 0, 0};
  c.normal = {0, 0, 1};
  c.u0 = c.v0 = c.u1 = c.v1 = 0.5f;
  g.vertices.push_back(c);
  for (int s = 0; s <= segments; ++s) {
    const float a = 2 * kPi * (s % segments) / segments, wobble = ShoreWobble(a);
    const float w = wobble * std::max(scale, IntoTheBank(a, kPondWaterZ, kBankCover));
    Vertex v;
    v.pos = {kPondRx * w * std::cos(a), kPondRy * w * std::sin(a), 0};
    v.normal = {0, 0, 1};
    v.u0 = 0.5f + v.pos.x / uvScale, v.v0 = 0.5f - v.pos.y / uvScale;
    // The second set spans the sheet, for its alpha map.
    v.u1 = 0.5f + 0.5f * std::cos(a) * wobble, v.v1 = 0.5f - 0.5f * std::sin(a) * wobble;
    g.vertices.push_back(v);
  }
  for (int s = 0; s < segments; ++s)
    g.indices.insert(g.indices.end(), {0, static_cast<uint16_t>(1 + s), static_cast<uint16_t>(2 + s)});
  return g;
}

// The ice: a sheet from the bank in to the open water, which lies toward
// the pond's north-west where the house is mirrored. The second texture set
// runs round the sheet (u) and across it (v: 0 at the open water, 1 at the
// shore), for its alpha and light maps.
Geometry PondIce() {
  Geometry g;
  const int segments = 64, rings = 4;
  const float holeX = -4, holeY = 1.5f, holeRx = 9.5f, holeRy = 6;
  for (int r = 0; r <= rings; ++r) {
    const float t = static_cast<float>(r) / rings;
    for (int s = 0; s <= segments; ++s) {
      const float a = 2 * kPi * (s % segments) / segments;
      const float hole = 1 + 0.12f * Noise(std::cos(a) * 2.5f + 9, std::sin(a) * 2.5f, 341);
      const Vec3 inner{holeX + holeRx * hole * std::cos(a), holeY + holeRy * hole * std::sin(a), 0};
      const float reach = IntoTheBank(a, kPondWaterZ + kIceAbove, kBankCover) * ShoreWobble(a);
      const Vec3 outer{kPondRx * reach * std::cos(a), kPondRy * reach * std::sin(a), 0};
      Vertex v;
      v.pos = inner + (outer - inner) * t;
      v.normal = {0, 0, 1};
      v.u0 = v.pos.x / 5, v.v0 = -v.pos.y / 5;
      v.u1 = 4.0f * s / segments, v.v1 = t;
      g.vertices.push_back(v);
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const uint16_t a = static_cast<uint16_t>(r * (segments + 1) + s), b = static_cast<uint16_t>(a + 1),
                     c = static_cast<uint16_t>(a + segments + 1), d = static_cast<uint16_t>(c + 1);
      g.indices.insert(g.indices.end(), {a, d, b, a, c, d});  // facing up
    }
  return g;
}

// A floe in the open water: a ragged disc whose edge fades into the water.
Geometry IceFloe(float radius) {
  Geometry g;
  Vertex c;
  c.pos = {0, 0, 0};
  c.normal = {0, 0, 1};
  c.u0 = c.v0 = 0.5f, c.u1 = 0, c.v1 = 1;
  g.vertices.push_back(c);
  const int segments = 18;
  for (int s = 0; s <= segments; ++s) {
    const float a = 2 * kPi * (s % segments) / segments,
                r = radius * (0.8f + 0.35f * Hash(s % segments, 0, 342));
    Vertex v;
    v.pos = {r * std::cos(a), r * 0.7f * std::sin(a), 0};
    v.normal = {0, 0, 1};
    v.u0 = 0.5f + v.pos.x / 10, v.v0 = 0.5f - v.pos.y / 10;
    v.u1 = 4.0f * s / segments, v.v1 = 0.15f;
    g.vertices.push_back(v);
  }
  for (int s = 0; s < segments; ++s)
    g.indices.insert(g.indices.end(), {0, static_cast<uint16_t>(1 + s), static_cast<uint16_t>(2 + s)});
  return g;
}

// The footbridge crosses the pond along y at x = kBridgeX: a gentle hump over
// the water, coming down to rest on the banks.
const float kBridgeX = 14.5f, kBridgeY0 = -27, kBridgeY1 = -5;

float DeckHeight(float y) {
  const float mid = (kBridgeY0 + kBridgeY1) / 2, half = (kBridgeY1 - kBridgeY0) / 2;
  const float hump = 0.9f * (1 - std::pow((y - mid) / half, 2.0f));
  return std::max(SceneGround(kBridgeX, y) + 0.2f, kPondWaterZ + 1.1f + hump);
}

Geometry BridgeDeck() {
  Geometry g;
  // Planks across the deck, each at the deck's height.
  for (float y = kBridgeY0; y <= kBridgeY1; y += 0.32f) {
    const float z = DeckHeight(y);
    Append(g, Block({kBridgeX, y, z}, {2.6f, 0.28f, 0.08f}, 0.5f));
  }
  // Beams under the planks, following the hump piece by piece.
  for (float side : {-1.0f, 1.0f})
    for (float y = kBridgeY0; y < kBridgeY1; y += 1.5f) {
      const float y2 = std::min(kBridgeY1, y + 1.5f);
      Append(g, Limb({kBridgeX + side * 1.0f, y, DeckHeight(y) - 0.2f},
                     {kBridgeX + side * 1.0f, y2, DeckHeight(y2) - 0.2f}, 0.12f, 0.12f, 4));
    }
  return g;
}

Geometry BridgePiers() {
  Geometry g;
  for (float y = kBridgeY0 + 4; y < kBridgeY1 - 3; y += 4.5f)
    for (float side : {-1.0f, 1.0f})
      Append(g, Limb({kBridgeX + side * 1.1f, y, -3.6f}, {kBridgeX + side * 1.1f, y, DeckHeight(y) - 0.1f},
                     0.16f, 0.15f, 8));
  return g;
}

Geometry BridgeRails() {
  Geometry g;
  for (float side : {-1.0f, 1.0f}) {
    const float x = kBridgeX + side * 1.2f;
    float previousY = kBridgeY0;
    for (float y = kBridgeY0; y <= kBridgeY1 + 0.01f; y += 2.0f) {
      Append(g, Limb({x, y, DeckHeight(y)}, {x, y, DeckHeight(y) + 1.1f}, 0.07f, 0.06f, 6));
      if (y > kBridgeY0) {
        Append(g, Limb({x, previousY, DeckHeight(previousY) + 1.05f}, {x, y, DeckHeight(y) + 1.05f}, 0.06f,
                       0.06f, 6));
        Append(g, Limb({x, previousY, DeckHeight(previousY) + 0.55f}, {x, y, DeckHeight(y) + 0.55f}, 0.045f,
                       0.045f, 6));
      }
      previousY = y;
    }
  }
  return g;
}

// The path's lamps, from the door down to the bridge.
const Vec3 kLampSpots[] = {{-12, 3.5f, 0}, {-1.5f, 0.5f, 0}, {12, -3, 0}};
const float kLampHeight = 3.2f;

Geometry LampPosts() {
  Geometry g;
  for (const Vec3 &s : kLampSpots) {
    const Vec3 foot = At(s.x, s.y, -0.3f);
    Append(g, Limb(foot, foot + Vec3{0, 0, 0.5f}, 0.16f, 0.12f, 8));  // the foot
    Append(g, Limb(foot, foot + Vec3{0, 0, kLampHeight + 0.3f}, 0.08f, 0.06f, 8));
    Append(g, Block(foot + Vec3{0, 0, kLampHeight + 0.92f}, {0.55f, 0.55f, 0.06f}, 1));  // the cap
    Append(g, Block(foot + Vec3{0, 0, kLampHeight + 0.98f}, {0.3f, 0.3f, 0.08f}, 1));
    // The head's floor on the post's top, carrying the corner bars and the glass.
    Append(g, Block(foot + Vec3{0, 0, kLampHeight + 0.3f}, {0.48f, 0.48f, 0.05f}, 1));
    for (float x : {-0.2f, 0.2f})
      for (float y : {-0.2f, 0.2f})
        Append(g, Block(foot + Vec3{x, y, kLampHeight + 0.6f}, {0.03f, 0.03f, 0.62f}, 1));
  }
  return g;
}

// A box round each lamp's light, every face showing the whole glow map,
// bright in its middle.
Geometry LampBoxes(Vec3 size) {
  Geometry g;
  for (const Vec3 &s : kLampSpots) Append(g, Block(At(s.x, s.y, kLampHeight + 0.3f), size, 1));
  for (size_t k = 0; k + 3 < g.vertices.size(); k += 4) {
    float u = 0, v = 0;
    for (size_t c = k; c < k + 4; ++c) u = std::max(u, g.vertices[c].u0), v = std::max(v, g.vertices[c].v0);
    for (size_t c = k; c < k + 4; ++c) {
      g.vertices[c].u0 = g.vertices[c].u1 = g.vertices[c].u0 / u;
      g.vertices[c].v0 = g.vertices[c].v1 = g.vertices[c].v0 / v;
    }
  }
  return g;
}

Geometry LampGlass() { return LampBoxes({0.36f, 0.36f, 0.55f}); }

// The lit mantle inside each glass: what the glass shows, near or far,
// instead of whatever stands behind the lamp.
Geometry LampCores() { return LampBoxes({0.24f, 0.24f, 0.4f}); }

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
      Append(g, Blob({0.11f, 0.11f, 0.06f}, 0.2f, 600 + i, 3, 8, true), At(x, y, 1.2f));  // a cap of snow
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
  Append(g, Stones({{-6, -12, 1.2f}, {10, -24, 0.9f}, {-3, -22, 1.4f}, {14, -10, 1.0f}}, 0.3f));
  Append(g, Limb(At(-4, -17), At(6, -14), 0.35f, 0.3f, 8));  // a sunken log, half buried
  return g;
}

Geometry Panorama(float radius, float height, int seed) { return HillBand(radius, 40, height, 160, seed); }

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
  const size_t front = g.indices.size();
  for (size_t i = 0; i < front; i += 3)
    g.indices.insert(g.indices.end(), {g.indices[i], g.indices[i + 2], g.indices[i + 1]});
  return g;
}

// A birch sapling by the fence that bends in the wind on three bones (the
// key frames of its bones play in a 2.5 s loop): thin white stem, a few
// twigs at the top.
Geometry Sapling() {
  Geometry g;
  const float height = 3.6f;
  const int rings = 12, segments = 6;
  for (int r = 0; r <= rings; ++r) {
    const float z = height * r / rings, t = z / height;
    const float radius = 0.05f * (1 - 0.8f * t);
    const float b = t * 3;  // bone 0 to 2 up the stem
    const int lower = std::min(static_cast<int>(b), 2);
    const float w = lower < 2 ? b - lower : 0.0f;
    for (int s = 0; s <= segments; ++s) {
      const float a = 2 * kPi * s / segments;
      Vertex v;
      v.pos = {radius * std::cos(a), radius * std::sin(a), z};
      v.normal = {std::cos(a), std::sin(a), 0};
      v.u0 = static_cast<float>(s) / segments, v.v0 = z / 2;
      v.weights[0] = 1 - w, v.weights[1] = w, v.weights[2] = 0;
      v.bones[0] = static_cast<uint8_t>(lower);
      v.bones[1] = lower < 2 ? static_cast<uint8_t>(lower + 1) : 255;
      v.bones[2] = v.bones[3] = 255;
      g.vertices.push_back(v);
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const uint16_t a = static_cast<uint16_t>(r * (segments + 1) + s), b = static_cast<uint16_t>(a + 1),
                     c = static_cast<uint16_t>(a + segments + 1), d = static_cast<uint16_t>(c + 1);
      g.indices.insert(g.indices.end(), {a, b, d, a, d, c});
    }
  // Side twigs, rigid on the bone they grow from.
  for (int i = 0; i < 7; ++i) {
    const float z = 1.2f + 0.34f * i, a = i * 2.4f;
    Geometry twig = Limb({0, 0, z}, {0.5f * std::cos(a), 0.5f * std::sin(a), z + 0.5f}, 0.015f, 0.005f, 4);
    Rigid(twig, std::min(2, static_cast<int>(z / height * 3)));
    Append(g, twig);
  }
  return g;
}

}  // namespace

// ---- the figures of "Units.sss" -------------------------------------------------

namespace {

// Per figure: a root dummy, the skinned mesh under it, and its bones. At
// 100 times the scene's scale a person is a figure of over a hundred metres:
// the templates wait buried under the far hills until the scripts scale them
// and place them in the yard.
void AppendFigure(PackEntry &units, const char *dummy, const Figure &figure, const char *mesh,
                  Vec3 templateAt) {
  units.objects.push_back({dummy, "", Shape::None, 0, 0, nullptr, templateAt, 0, 0, {}});
  std::vector<const char *> bones;
  for (const FigureBone &bone : figure.bones) {
    const char *parent = bone.parent.empty() ? dummy : bone.parent.c_str();
    units.objects.push_back({bone.name.c_str(), parent, Shape::None, 0, 0, nullptr, {0, 0, 0}, 0, 0, {}});
    units.keyFrames[bone.name] = figure.frames[&bone - figure.bones.data()];
    bones.push_back(bone.name.c_str());
  }
  units.built[mesh] = figure.mesh;
  units.objects.push_back(
      {mesh, dummy, Shape::Built, 0, kFvfSkinned, "Unit_clothes 01", {0, 0, 0}, 0, 0, bones});
}

}  // namespace

std::vector<PackEntry> ScenePacks() {
  std::vector<PackEntry> packs;

  PackEntry main;
  main.file = "Frostmere.SSS";
  main.ambientTint = kSkyLight;
  main.images = {{"Snow01.tga", SnowGrainPixel, 256},
                 {"Wall01.tga", LogWallPixel, 128},
                 {"Planks01.tga", PlankPixel, 128},
                 {"Roof01.tga", SnowRoofPixel, 128},
                 {"Fir01.tga", SnowyNeedlePixel, 128},
                 {"Water01.tga", WaterPixel, 64},
                 {"Ice01.tga", FrozenIcePixel, 128},
                 {"Ice01_alpha.tga", IceAlphaPixel, 128},
                 {"Ice01_bump.tga", IceNormalPixel, 128},
                 {"IceLight01.tga", IceLightPixel, 64},
                 {"Lightmap01.tga", GroundLightPixel, 1024},
                 {"Lightmap02.tga", WallLightPixel, 32},
                 {"Smoke01.tga", SmokePixel, 64},
                 {"SmokeMask01.tga", SmokeMaskPixel, 64},
                 {"Halo01.tga", StarPixel, 32},
                 {"Icicles01.tga", IciclesPixel, 32},
                 {"Tin01.tga", TinPixel, 32},
                 {"Environment01.tga", EnvironmentPixel, 64},
                 {"Stone01.tga", StonePixel, 128},
                 {"BirchBark01.tga", BirchBarkPixel, 128},
                 {"Bark01.tga", BarkPixel, 128},
                 {"Twigs01.tga", TwigPixel, 256},
                 {"Window01.tga", WindowGlowPixel, 64},
                 {"Door01.tga", DoorPaintPixel, 64},
                 {"LampGlass01.tga", LampGlassPixel, 32},
                 {"AmberGlass01.tga", AmberGlassPixel, 32},
                 {"Panorama01.tga", FarHillsPixel, 256},
                 {"LogEnds01.tga", LogEndPixel, 64},
                 {"Cloth01.tga", KnitPixel, 32},
                 {"Plain01.tga", PlainPixel, 8},
                 {"RedPlastic01.tga", RedPlasticPixel, 64}};
  main.materials = {
      // Lit to white by the sky alone (its colours above 1): the light map
      // carries the moon, the shadows and the pools.
      {"Snow 01", 4, 4, 4, false, 0, {{"Diffuse", 0, "Snow01.tga"}, {"Light", 1, "Lightmap01.tga", true}}},
      {"Snow_far 01", kFarSnow.x, kFarSnow.y, kFarSnow.z, false, 0, {{"Diffuse", 0, "Snow01.tga"}}},
      {"Snow_figure 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Snow01.tga"}}},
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
        {"Light", 1, "IceLight01.tga"},
        {"Alpha", 1, "Ice01_alpha.tga"},
        {"Bump", 0, "Ice01_bump.tga"}}},
      {"Stone 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Stone01.tga"}}},
      {"Wood 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Planks01.tga"}, {"Light", 1, "Lightmap02.tga"}}},
      {"Timber 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Planks01.tga"}}},
      {"Rope 01", 0.6f, 0.5f, 0.3f, false, 0, {{"Diffuse", 0, "Planks01.tga"}}},
      // Puffs scrolling up the plume, under a still mask that fades every
      // edge of the sheet.
      {"Smoke 01",
       0.7f,
       0.72f,
       0.78f,
       true,
       0,
       {{"Diffuse", 0, "Smoke01.tga"}, {"Alpha", 1, "SmokeMask01.tga", true}}},
      // A halo is its own light: no diffuse or ambient, a warm emissive glow.
      {"Halo 01", 0, 0, 0, true, 0, {{"Diffuse", 0, "Halo01.tga"}}},
      {"Icicles 01", 0.85f, 0.92f, 1, false, 0, {{"Diffuse", 0, "Icicles01.tga"}}},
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
      {"Iron 01", 0.12f, 0.12f, 0.13f, false, 0, {{"Diffuse", 0, "Plain01.tga"}}},
      {"Lamp_glass 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "LampGlass01.tga"}}},
      {"Lantern_light 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "LampGlass01.tga"}}},
      {"Panorama 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Panorama01.tga"}}},
      {"Log_ends 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "LogEnds01.tga"}}},
      {"Coal 01", 0.06f, 0.06f, 0.07f, false, 0, {{"Diffuse", 0, "Plain01.tga"}}},
      {"Carrot 01", 0.95f, 0.42f, 0.08f, false, 0, {{"Diffuse", 0, "Plain01.tga"}}},
      {"Scarf 01", 0.8f, 0.1f, 0.08f, false, 0, {{"Diffuse", 0, "Cloth01.tga"}}},
      {"Tyre 01", 0.07f, 0.07f, 0.07f, false, 0, {{"Diffuse", 0, "Plain01.tga"}}},
  };
  main.emissive = {{"Window 01", 1.0f, 0.85f, 0.6f},
                   {"Lamp_glass 01", 1.0f, 0.9f, 0.7f},
                   {"Halo 01", 1.0f, 0.82f, 0.55f},
                   {"Lantern_light 01", 1.0f, 0.85f, 0.55f},
                   // Smoke catches the glow of the house and the sky.
                   {"Smoke 01", 0.2f, 0.21f, 0.25f}};

  // ---- geometry made here ----
  const std::vector<float> nearLines = NearLines(kTerrainHalfSize, 112);
  std::vector<float> midLines, farLines;
  main.built["Landscape01"] = Terrain(SceneGround, nearLines, nearLines, 24, kLightHalfSize);
  main.built["Landscape_shadow01"] = main.built["Landscape01"];
  main.built["Landscape03"] = TerrainRing(SceneGround, nearLines, 900, 16, 24, kLightHalfSize, &midLines);
  main.built["Landscape02"] = TerrainRing(SceneGround, midLines, 2400, 10, 48, kLightHalfSize, &farLines);
  main.built["House01"] = HouseWalls();
  main.extraMeshes["House01"] = {{"Roof 01", HouseRoof()},
                                 {"Window 01", HouseWindows()},
                                 {"Paint 01", HouseDoor()},
                                 {"Timber 01", HouseTrim()},
                                 {"Stone 01", HouseChimney()}};
  main.built["House01_shadowed"] = PorchDeck();
  main.built["bb_Smoke1_1"] = SmokePlume(7.5f, 0.8f, 4.0f, 4, 16);

  const struct {
    const char *name;
    TreeSpot spot;
  } firs[] = {{"Fir01", {-38, 36, 4.5f, 15}},
              {"Fir02", {-48, 12, 5, 17}},
              {"Fir03", {-12, 38, 3.8f, 12}},
              {"Fir04", {10, 34, 5.5f, 18}},
              {"Fir05", {34, 10, 3.5f, 11}},
              {"Fir06", {40, -40, 6, 20}},
              {"Fir07", {kDecoratedFirX, kDecoratedFirY, 2.6f, 8.5f}}};
  std::vector<TreeSpot> namedFirs;
  for (int i = 0; i < 7; ++i) {
    main.built[firs[i].name] =
        i == 6 ? DecoratedFir() : FirTree(firs[i].spot.radius, firs[i].spot.height, 6, 16, 200 + i);
    namedFirs.push_back(firs[i].spot);
  }
  const std::vector<TreeSpot> nearFirs = FirSpots(34, 70, 165, 210), rimFirs = FirSpots(70, 185, 290, 220);
  main.built["Fir_group01"] = FirGroup(nearFirs, 600);
  main.built["Fir_group02"] = FirGroup(rimFirs, 700);
  std::vector<TreeSpot> allFirs = namedFirs;
  allFirs.insert(allFirs.end(), nearFirs.begin(), nearFirs.end());
  allFirs.insert(allFirs.end(), rimFirs.begin(), rimFirs.end());
  main.built["Fir_trunks01"] = Trunks(allFirs);
  main.built["Cupressus02"] = FirTree(1.3f, 9, 7, 10, 230);

  // Bare trees: trunk and limbs as bark, the twigs as the "leaves" the wind moves.
  const TreeParts birch1 = BareTree(BirchStyle(11), 240), birch2 = BareTree(BirchStyle(9.5f), 241);
  const TreeParts big = BareTree(OakStyle(9), 250), poplar = BareTree(PoplarStyle(16), 260),
                  oak = BareTree(OakStyle(7.5f), 270);
  auto split = [](const Geometry &bark, float below, Geometry &trunk, Geometry &rest) {
    // The trunk's own first segment up to `below`, the limbs above it.
    trunk = Geometry(), rest = Geometry();
    for (size_t t = 0; t + 2 < bark.indices.size(); t += 3) {
      const Vertex &a = bark.vertices[bark.indices[t]];
      Geometry &into = a.pos.z < below && std::hypot(a.pos.x, a.pos.y) < 0.6f ? trunk : rest;
      Geometry tri;
      for (int k = 0; k < 3; ++k) tri.vertices.push_back(bark.vertices[bark.indices[t + k]]);
      tri.indices = {0, 1, 2};
      Append(into, tri);
    }
  };
  Geometry trunk1, limbs1, trunk2, limbs2;
  split(birch1.bark, 6.5f, trunk1, limbs1);
  split(birch2.bark, 5.5f, trunk2, limbs2);
  main.built["Birch_bark01"] = trunk1;
  main.built["Birch_branch01"] = limbs1;
  main.built["Birch_leaves01"] = birch1.twigs;
  main.built["Birch_bark02"] = trunk2;
  main.built["Birch_branch02"] = limbs2;
  main.built["Birch_leaves02"] = birch2.twigs;
  // The big tree by the house: a low limb reaching east carries the swing.
  Geometry bigBark = big.bark;
  Append(bigBark, Limb({0.2f, 0, 3.2f}, {3.4f, 0.2f, 4.6f}, 0.24f, 0.14f, 7));
  Append(bigBark, Limb({3.4f, 0.2f, 4.6f}, {4.6f, 0.3f, 4.9f}, 0.14f, 0.08f, 6));
  main.built["BigTree_bark01"] = bigBark;
  main.built["BigTree_leaves01"] = big.twigs;
  main.built["Poplar01"] = poplar.bark;
  main.built["Poplar_leaves01"] = poplar.twigs;
  main.built["Oak_trunk01"] = oak.bark;
  main.built["Oak_leaves01"] = oak.twigs;
  main.built["Bush01"] = Bushes({{-31, 6, 1.4f},
                                 {-7, 4, 1.1f},
                                 {-30, 26, 1.6f},
                                 {20, -12, 1.2f},
                                 {22, -30, 1.8f},
                                 {-14, -26, 1.3f},
                                 {-40, -2, 1.5f},
                                 {-4, 24, 1.2f},
                                 {26, -2, 1.6f}});
  main.built["Stone09"] = Stones({{-12, -22, 1.4f}}, 0.3f);
  main.built["Stones01"] = Stones({{15, -26, 0.8f},
                                   {-10, -8, 1.0f},
                                   {21, -18, 1.2f},
                                   {13, -4, 0.9f},
                                   {-36, -20, 0.7f},
                                   {-2, 14, 0.6f},
                                   {-16, -14, 1.1f}},
                                  0.3f);
  main.built["Underwater01"] = PondBed();
  main.built["Water01"] = PondSurface(1.12f, 12, 48);
  main.built["Ice01"] = PondIce();
  main.built["Ice02"] = IceFloe(2.6f);
  main.built["Bridge01"] = BridgeDeck();
  main.built["Piers01"] = BridgePiers();
  main.built["Handrails01"] = BridgeRails();
  main.built["Lamps01"] = LampPosts();
  // The mantles before the glass: the glass is blended over them.
  main.extraMeshes["Lamps01"] = {{"Lantern_light 01", LampCores()}, {"Lamp_glass 01", LampGlass()}};
  main.built["Fence01"] = Fence({{-44, 26, 0}, {-42, -4, 0}, {-30, -10, 0}});
  main.built["Panorama01"] = Panorama(3900, 260, 280);
  main.built["Panorama02"] = Panorama(4250, 420, 281);
  main.built["Panorama03"] = Panorama(4600, 600, 282);
  const Parts porchLamp = WallLantern(0.35f);
  main.built["Porch_lamp01"] = porchLamp[0].geometry;
  main.extraMeshes["Porch_lamp01"] = {{"Metal_lamp 01", porchLamp[1].geometry}};
  main.built["Icicles01"] = Icicles(10, 960);
  main.built["Stair01"] = Steps(3, 1.8f, 0.36f, 0.32f);

  // The yard's things.
  main.built["Sledge01"] = PlasticSled();
  const Parts mailboxParts = MailboxBox();
  main.built["Mailbox01"] = mailboxParts[0].geometry;
  // The flag in the sled's red plastic.
  main.extraMeshes["Mailbox01"] = {{"Sledge_Plastic_01", mailboxParts[1].geometry}};
  main.built["Mailbox_post01"] = MailboxPost(1.1f);
  const Parts lantern = HangingLantern();
  main.built["Lantern01"] = lantern[0].geometry;
  main.extraMeshes["Lantern01"] = {{"Lantern_light 01", lantern[1].geometry}};
  main.built["Lantern_post01"] = LanternPost();
  main.built["GlowBox01"] = Star();
  const Parts porchLantern = StandingLantern();
  main.built["GlowBox02"] = porchLantern[0].geometry;
  main.extraMeshes["GlowBox02"] = {{"Metal_lamp 01", porchLantern[1].geometry}};
  const Parts snowman = Snowman();
  main.built["Ball01"] = snowman[0].geometry;
  main.extraMeshes["Ball01"] = {{"Coal 01", snowman[1].geometry},
                                {"Carrot 01", snowman[2].geometry},
                                {"Scarf 01", snowman[3].geometry},
                                {"Coal 01", snowman[4].geometry},
                                {"Tree bark 01", snowman[5].geometry}};
  const Parts woodpile = Woodpile();
  main.built["Woodpile01"] = woodpile[0].geometry;
  main.extraMeshes["Woodpile01"] = {{"Log_ends 01", woodpile[1].geometry},
                                    {"Snow_figure 01", woodpile[2].geometry}};
  const Parts bench = Bench();
  main.built["Bench01"] = bench[0].geometry;
  main.extraMeshes["Bench01"] = {{"Iron 01", bench[1].geometry}, {"Snow_figure 01", bench[2].geometry}};
  main.built["Weathervane01"] = Weathervane();
  main.built["Snowdrift01"] = SnowDrift(7, 0.8f, 0, 950);
  std::vector<std::pair<int, Geometry>> driftFrames;
  for (int f = 1; f <= 8; ++f)
    driftFrames.push_back(
        {f * 250, SnowDrift(7, 0.8f + 0.03f * std::sin(f * kPi / 4), 0.04f * std::sin(f * kPi / 4), 950)});
  main.builtFrames["Snowdrift01"] = driftFrames;
  main.built["Walker01"] = Sapling();
  main.built["Rope01"] = Rope(0.03f, 3.6f, 6, 10);

  // The light map: shade of what stands, pools of the lamps and windows.
  g_Shades.clear();
  g_Pools.clear();
  g_Windows.clear();
  g_Shades.push_back({kHouseX, kHouseY, 6.5f, 10, 0.5f});
  for (const TreeSpot &s : allFirs) g_Shades.push_back({s.x, s.y, s.radius * 0.9f, s.height, 0.35f});
  const struct {
    float x, y, radius, height;
  } deciduous[] = {
      {-14, -9, 2.8f, 14}, {19, -5, 2.5f, 12}, {-33, 3, 5, 12}, {-37, 24, 2.5f, 20}, {-2, 24, 5, 11}};
  for (const auto &t : deciduous) g_Shades.push_back({t.x, t.y, t.radius, t.height, 0.15f});
  for (const Vec3 &s : kLampSpots) g_Pools.push_back({s.x, s.y, 6.5f, 0.9f, 1.0f, 0.86f, 0.62f});
  const Vec3 porch = HouseToWorld(0, -5.2f);
  g_Pools.push_back({porch.x, porch.y, 6, 0.9f, 1.0f, 0.84f, 0.58f});
  g_Pools.push_back({kBridgeX + 1.6f, kBridgeY0 - 0.5f, 5, 0.9f, 1.0f, 0.84f, 0.6f});  // the bridge lantern
  for (const Pane &p : kPanes) {
    if (p.cz > 5) continue;
    const Vec3 local = p.wall == 0   ? Vec3{p.cx, -4, 0}
                       : p.wall == 1 ? Vec3{5, p.cx, 0}
                       : p.wall == 2 ? Vec3{p.cx, 4, 0}
                                     : Vec3{-5, p.cx, 0};
    const Vec3 normal = p.wall == 0   ? Vec3{0, -1, 0}
                        : p.wall == 1 ? Vec3{1, 0, 0}
                        : p.wall == 2 ? Vec3{0, 1, 0}
                                      : Vec3{-1, 0, 0};
    const Vec3 at = HouseToWorld(local.x, local.y),
               tip = HouseToWorld(local.x + normal.x, local.y + normal.y);
    g_Windows.push_back({at, tip - at, p.w, 5.5f});
  }

  const uint32_t k112 = kFvfPosNormalTex1, k212 = kFvfPosNormalTex2;
  const Vec3 lanternHook = At(kBridgeX + 1.6f, kBridgeY0 - 0.8f, 0) + Vec3{0.7f, 0, 2.38f};
  const Vec3 snowmanAt = At(-8, 5), sled = At(-6.2f, 3.8f), mailbox = At(-4.5f, -1.8f);
  // A mesh with one texture set moves its material's light map to set 0, for
  // every mesh of that material: a material with a light map is only used on
  // two-set meshes where the map is laid out on set 1.
  // Listed before the house on purpose: a parent may come later in a pack.
  main.objects = {
      {"bb_Smoke1_1", "House01", Shape::Built, 0, k212, "Smoke 01", kChimney, 0, 0, {}},
      {"Landscape01", "", Shape::Built, 0, k212, "Snow 01", {0, 0, 0}, 0, 0, {}},
      {"Landscape02", "", Shape::Built, 0, k112, "Snow_far 01", {0, 0, 0}, 0, 0, {}},
      {"Landscape03", "", Shape::Built, 0, k112, "Snow_far 01", {0, 0, 0}, 0, 0, {}},
      {"Landscape_shadow01", "", Shape::Built, 0, k212, "Snow 01", {0, 0, 0.02f}, 0, 0, {}},
      {"House01", "", Shape::Built, 0, k212, "House 01", {kHouseX, kHouseY, 0}, kHouseTurn, 0, {}},
      {"House01_shadowed", "House01", Shape::Built, 0, k112, "Timber 01", {0, 0, 0}, 0, 0, {}},
      {"Porch_lamp01", "House01", Shape::Built, 0, k112, "Lamp_glass 01", {0, -4.35f, 3.5f}, 0, 0, {}},
      {"bb2_Halo01", "House01", Shape::Plane, 1.2f, k112, "Halo 01", {0, -4.45f, 3.0f}, 0, 0, {}},
      {"bb2_Halo02",
       "",
       Shape::Plane,
       1.6f,
       k112,
       "Halo 01",
       At(kLampSpots[0].x, kLampSpots[0].y, kLampHeight - 0.25f),
       0,
       0,
       {}},
      {"bb2_Halo03",
       "",
       Shape::Plane,
       1.6f,
       k112,
       "Halo 01",
       At(kLampSpots[1].x, kLampSpots[1].y, kLampHeight - 0.25f),
       0,
       0,
       {}},
      {"bb2_Halo04",
       "",
       Shape::Plane,
       1.6f,
       k112,
       "Halo 01",
       At(kLampSpots[2].x, kLampSpots[2].y, kLampHeight - 0.25f),
       0,
       0,
       {}},
      {"bb2_Halo05", "", Shape::Plane, 1.1f, k112, "Halo 01", lanternHook + Vec3{0, 0, -0.9f}, 0, 0, {}},
      // Hung from under the front eave (its edge ends 5.45 m up).
      {"Icicles01", "House01", Shape::Built, 0, k112, "Icicles 01", {0, -4.75f, 5.45f}, 0, 0, {}},
      {"Ball01", "", Shape::Built, 0, k112, "Snow_figure 01", snowmanAt, 200, 0, {}},
      {"Stair01", "House01", Shape::Built, 0, kFvfPosNormalColorTex2, "Wood 01", {0, -6.4f, 0}, 0, 0, {}},
      {"Fir01", "", Shape::Built, 0, k212, "Fir 01", At(firs[0].spot.x, firs[0].spot.y, -0.3f), 0, 0, {}},
      {"Fir02", "", Shape::Built, 0, k212, "Fir 01", At(firs[1].spot.x, firs[1].spot.y, -0.3f), 40, 0, {}},
      {"Fir03", "", Shape::Built, 0, k212, "Fir 01", At(firs[2].spot.x, firs[2].spot.y, -0.3f), 80, 0, {}},
      {"Fir04", "", Shape::Built, 0, k212, "Fir 01", At(firs[3].spot.x, firs[3].spot.y, -0.3f), 120, 0, {}},
      {"Fir05", "", Shape::Built, 0, k212, "Fir 01", At(firs[4].spot.x, firs[4].spot.y, -0.3f), 160, 0, {}},
      {"Fir06", "", Shape::Built, 0, k212, "Fir 01", At(firs[5].spot.x, firs[5].spot.y, -0.3f), 200, 0, {}},
      {"Fir07",
       "",
       Shape::Built,
       0,
       k212,
       "Fir 01",
       At(kDecoratedFirX, kDecoratedFirY, -0.3f),
       kDecoratedFirTurn,
       0,
       {}},
      {"GlowBox01",
       "Fir07",
       Shape::Built,
       0,
       k112,
       "Lantern_yellow_glow_Metal_01",
       {0, 0, firs[6].spot.height - 0.15f},
       0,
       0,
       {}},
      {"Fir_group01", "", Shape::Built, 0, k212, "Fir 01", {0, 0, 0}, 0, 0, {}},
      {"Fir_group02", "", Shape::Built, 0, k212, "Fir 01", {0, 0, 0}, 0, 0, {}},
      {"Fir_trunks01", "", Shape::Built, 0, k112, "Tree bark 01", {0, 0, 0}, 0, 0, {}},
      {"Cupressus02", "", Shape::Built, 0, k212, "Fir 01", At(-27, 28, -0.3f), 0, 0, {}},
      {"Birch_bark01", "", Shape::Built, 0, k112, "White bark 01", At(-14, -9, 0), 0, 0, {}},
      {"Birch_bark02", "", Shape::Built, 0, k112, "White bark 01", At(19, -5, 0), 70, 0, {}},
      {"Birch_branch01", "Birch_bark01", Shape::Built, 0, k112, "White bark 01", {0, 0, 0}, 0, 0, {}},
      {"Birch_branch02", "Birch_bark02", Shape::Built, 0, k112, "White bark 01", {0, 0, 0}, 0, 0, {}},
      {"Birch_leaves01", "Birch_bark01", Shape::Built, 0, k212, "Twigs 01", {0, 0, 0}, 0, 0, {}},
      {"Birch_leaves02", "Birch_bark02", Shape::Built, 0, k212, "Twigs 01", {0, 0, 0}, 0, 0, {}},
      {"BigTree_bark01", "", Shape::Built, 0, k112, "Tree bark 01", At(-33, 3, 0), 0, 0, {}},
      {"BigTree_leaves01", "BigTree_bark01", Shape::Built, 0, k212, "Twigs 01", {0, 0, 0}, 0, 0, {}},
      {"Poplar01", "", Shape::Built, 0, k112, "Tree bark 01", At(-37, 24, 0), 0, 0, {}},
      {"Poplar_leaves01", "Poplar01", Shape::Built, 0, k212, "Twigs 01", {0, 0, 0}, 0, 0, {}},
      {"Oak_trunk01", "", Shape::Built, 0, k112, "Tree bark 01", At(-2, 24, 0), 100, 0, {}},
      {"Oak_leaves01", "Oak_trunk01", Shape::Built, 0, k212, "Twigs 01", {0, 0, 0}, 0, 0, {}},
      {"Bush01", "", Shape::Built, 0, k212, "Twigs 01", {0, 0, 0}, 0, 0, {}},
      {"Stone09", "", Shape::Built, 0, k112, "Stone 01", {0, 0, 0}, 0, 0, {}},
      {"Stones01", "", Shape::Built, 0, k112, "Stone 01", {0, 0, 0}, 0, 0, {}},
      {"Underwater01", "", Shape::Built, 0, k112, "Stone 01", {0, 0, 0}, 0, 0, {}},
      {"Water01", "", Shape::Built, 0, k112, "Water 01", {kPondX, kPondY, kPondWaterZ}, 0, 0, {}},
      // The ice stands on its own: the water hides its object's subtree while
      // it draws the pond itself.
      {"Ice01",
       "",
       Shape::Built,
       0,
       k212,
       "Ice 01_Ice01",
       {kPondX, kPondY, kPondWaterZ + kIceAbove},
       0,
       0,
       {}},
      // A floe drifting in the open water.
      {"Ice02",
       "",
       Shape::Built,
       0,
       k212,
       "Ice 01_Ice01",
       {kPondX - 1.5f, kPondY + 0.5f, kPondWaterZ + 0.25f},
       25,
       0,
       {}},
      {"Bridge01", "", Shape::Built, 0, k212, "Wood 01", {0, 0, 0}, 0, 0, {}},
      {"Piers01", "", Shape::Built, 0, k112, "Tree bark 01", {0, 0, 0}, 0, 0, {}},
      {"Handrails01", "", Shape::Built, 0, k212, "Wood 01", {0, 0, 0}, 0, 0, {}},
      // The posts with their glass: mirrored in the pond together.
      {"Lamps01", "", Shape::Built, 0, k112, "Metal_lamp 01", {0, 0, 0}, 0, 0, {}},
      {"Fence01", "", Shape::Built, 0, k212, "Wood 01", {0, 0, 0}, 0, 0, {}},
      {"Panorama01", "", Shape::Built, 0, k112, "Panorama 01", {0, 0, 0}, 0, 0, {}},
      {"Panorama02", "", Shape::Built, 0, k112, "Panorama 01", {0, 0, 0}, 0, 0, {}},
      {"Panorama03", "", Shape::Built, 0, k112, "Panorama 01", {0, 0, 0}, 0, 0, {}},
      // The yard: sled and snowman, mailbox at the path, woodpile along the
      // west wall, a bench and a lantern on the porch, the bridge lantern, a
      // drift against the fence, a sapling bending in the wind.
      {"Sledge01", "", Shape::Built, 0, k112, "Sledge_Plastic_01", sled, 130, 0, {}},
      {"Mailbox_post01", "", Shape::Built, 0, k112, "Timber 01", mailbox, 200, 0, {}},
      {"Mailbox01", "Mailbox_post01", Shape::Built, 0, k112, "Mailbox_Metalenv_01", {0, 0, 1.1f}, 0, 0, {}},
      {"Woodpile01", "House01", Shape::Built, 0, k112, "Tree bark 01", {-5.55f, 0.6f, 0}, 90, 0, {}},
      {"Bench01", "House01", Shape::Built, 0, k112, "Timber 01", {3.2f, -4.75f, 0.36f}, 0, 0, {}},
      {"GlowBox02",
       "House01",
       Shape::Built,
       0,
       k112,
       "Lantern_amber_glow_Metalenv_01",
       {-1.6f, -5.9f, 0.36f},
       0,
       0,
       {}},
      {"Lantern_post01",
       "",
       Shape::Built,
       0,
       k112,
       "Timber 01",
       At(kBridgeX + 1.6f, kBridgeY0 - 0.8f),
       0,
       0,
       {}},
      {"Lantern01", "", Shape::Built, 0, k112, "Metal_lamp 01", lanternHook, 0, 46, {}},
      {"Snowdrift01", "", Shape::Built, 0, k112, "Snow_figure 01", At(-41, 6, -0.1f), 93, 0, {}},
      {"Weathervane01", "House01", Shape::Built, 0, k112, "Vane 01", {-3.4f, 0, 10.2f}, 0, 0, {}},
      {"Walker01_Bone01", "", Shape::None, 0, 0, nullptr, At(-39, -1), 0, 0, {}},
      {"Walker01_Bone02", "Walker01_Bone01", Shape::None, 0, 0, nullptr, {0, 0, 1.2f}, 0, 0, {}},
      {"Walker01_Bone03", "Walker01_Bone02", Shape::None, 0, 0, nullptr, {0, 0, 1.2f}, 0, 0, {}},
      {"Walker01",
       "",
       Shape::Built,
       0,
       kFvfSkinned,
       "White bark 01",
       At(-39, -1),
       0,
       0,
       {"Walker01_Bone01", "Walker01_Bone02", "Walker01_Bone03"}},
      {"Dummy_Rope", "BigTree_bark01", Shape::None, 0, 0, nullptr, {3.0f, 0.18f, 4.4f}, 0, 0, {}},
      {"Rope01_Bone01", "Dummy_Rope", Shape::None, 0, 0, nullptr, {0, 0, 0}, 0, 0, {}},
      {"Rope01_Bone02", "Rope01_Bone01", Shape::None, 0, 0, nullptr, {0, 0, -3.6f}, 0, 0, {}},
      {"Rope01",
       "Dummy_Rope",
       Shape::Built,
       0,
       kFvfSkinned,
       "Rope 01",
       {0, 0, 0},
       0,
       0,
       {"Rope01_Bone01", "Rope01_Bone02"}},
      {"Rope02", "Dummy_Rope", Shape::Built, 0, k112, "Rope 01", {1.1f, 0.04f, 0.1f}, 0, 31, {}},
      {"Dummy_Snow01", "", Shape::None, 0, 0, nullptr, {0, 0, 120}, 0, 0, {}},
      {"Dummy_NoSnow_Min01", "House01", Shape::None, 0, 0, nullptr, {-5.5f, -5.5f, 0}, 0, 0, {}},
      {"Dummy_NoSnow_Max01", "House01", Shape::None, 0, 0, nullptr, {5.5f, 5.5f, 14}, 0, 0, {}},
      {"Dummy_meter01", "", Shape::None, 0, 0, nullptr, {0, 0, 1}, 0, 0, {}},
      {"Dummy_meter02", "", Shape::None, 0, 0, nullptr, {1, 0, 1}, 0, 0, {}},
  };
  // The swing's tyre in black; the rope keeps the rope's colour.
  const Parts swing = TyreSwing(3.4f);
  main.built["Rope02"] = swing[0].geometry;
  main.extraMeshes["Rope02"] = {{"Tyre 01", swing[1].geometry}};
  // The sapling sways in a 2.5 s loop on its three bones; the lantern swings.
  for (int bone = 1; bone <= 3; ++bone) {
    std::vector<Frame> frames;
    const char *names[] = {"", "Walker01_Bone01", "Walker01_Bone02", "Walker01_Bone03"};
    for (int f = 0; f <= 75; ++f) {
      const float t = 2 * kPi * f / 75;
      const Vec3 offset = bone == 1 ? At(-39, -1) : Vec3{0, 0, 1.2f};
      const float lean = bone == 1 ? 2.5f : 6.0f;
      frames.push_back(Translate(offset) * RotateX(lean * std::sin(t + bone * 0.6f)) *
                       RotateY(lean * 0.5f * std::sin(2 * t)));
    }
    main.keyFrames[names[bone]] = frames;
  }

  main.lights = {
      // The porch lamp first: it is also the water's light for its highlights.
      {"Omni01",
       ScenePack::Light::POINT,
       HouseToWorld(0, -5.0f, 3.2f),
       1.0f,
       0.74f,
       0.45f,
       60,
       {"Landscape02", "Landscape03"},
       0.0f,
       0.035f},
      {"Direct01",
       ScenePack::Light::DIRECTIONAL,
       kMoonDirection * 200,
       kMoonLight.x,
       kMoonLight.y,
       kMoonLight.z,
       0,
       {}},
      {"Omni02",
       ScenePack::Light::POINT,
       At(kLampSpots[0].x, kLampSpots[0].y, kLampHeight),
       1.0f,
       0.72f,
       0.42f,
       40,
       {"Landscape02", "Landscape03"},
       0.0f,
       0.05f},
      {"Omni03",
       ScenePack::Light::POINT,
       At(kLampSpots[1].x, kLampSpots[1].y, kLampHeight),
       1.0f,
       0.72f,
       0.42f,
       40,
       {"Landscape02", "Landscape03"},
       0.0f,
       0.05f},
      {"Omni04",
       ScenePack::Light::POINT,
       At(kLampSpots[2].x, kLampSpots[2].y, kLampHeight),
       1.0f,
       0.72f,
       0.42f,
       40,
       {"Landscape02", "Landscape03"},
       0.0f,
       0.05f},
      {"Omni05",
       ScenePack::Light::POINT,
       lanternHook + Vec3{0, 0, -0.4f},
       1.0f,
       0.7f,
       0.4f,
       30,
       {"Landscape02", "Landscape03"},
       0.0f,
       0.08f},
  };
  // Stations of the tour (its "Camera_dGG_NN" cameras look at these).
  main.objects.push_back({"Camera_dummy01_01", "", Shape::None, 0, 0, nullptr, {-17, 9, 4.5f}, 0, 0, {}});
  main.objects.push_back({"Camera_dummy01_02", "", Shape::None, 0, 0, nullptr, {-16, 8, 2.2f}, 0, 0, {}});
  main.objects.push_back({"Camera_dummy01_03", "", Shape::None, 0, 0, nullptr, {-12, 12, 4.5f}, 0, 0, {}});
  main.objects.push_back({"Camera_dummy02_01", "", Shape::None, 0, 0, nullptr, {-32, 8, 3}, 0, 0, {}});
  main.objects.push_back({"Camera_dummy02_02", "", Shape::None, 0, 0, nullptr, {-12, 2, 5}, 0, 0, {}});
  main.objects.push_back({"Camera_dummy03_01", "", Shape::None, 0, 0, nullptr, {-19.5f, 10, 2}, 0, 0, {}});
  main.cameras = {
      {"MainCamera01", At(16, -37, 2.2f), {-17, 9, 4.5f}, 0.7f},
      // Across the pond to the house, the moon above it.
      {"Camera_d01_01", At(16, -37, 2.2f), {-17, 9, 4.5f}, 0.7f},
      // The front yard: snowman, sled, the decorated fir, the porch.
      {"Camera_d01_02", At(4, -3, 3.2f), {-16, 8, 2.2f}, 0.7f},
      // Low by the water on the south shore, across the pond's western half.
      {"Camera_d01_03", At(-3, -32, 1.7f), {-12, 12, 4.5f}, 0.7f},
      // The big tree with its swing, the dog by the woodpile, the moon above.
      {"Camera_d02_01", At(-19, -7, 2.2f), {-32, 8, 3}, 0.7f},
      // The wide view from the southern slope.
      {"Camera_d02_02", At(20, -58, 10), {-12, 2, 5}, 0.8f},
      // Close to the porch: the lanterns, the bench, the people.
      {"Camera_d03_01", At(-12.5f, -1.5f, 2.3f), {-19.5f, 10, 2}, 0.7f},
      {"Camera01", {0, -100, 40}, {0, 0, 0}, 0.8f},
      // The shadows' projector: high in the moon's quarter, looking down on the yard.
      {"Cam_shadow01", Vec3{-18, 8, 0} + Normalize({-0.48f, 0.7f, 0.53f}) * 140, {-18, 8, 0}, 0.22f},
      // Animated shots: along the front yard past the fir and the porch (8 s
      // of key frames played in 12 s), and rising over the pond (6 s in 8 s).
      {"Camera_t01_12_01",
       At(8, -6, 2.4f),
       {-8, 8, 2.5f},
       0.7f,
       {At(-4, -4, 2.2f), At(-16, -2, 2.4f), At(-28, -3, 3.0f)},
       {{-13, 9, 2.2f}, {-18, 11, 2.2f}, {-22, 13, 3.0f}},
       241},
      {"Camera_t02_8_01",
       At(16, -31, 1.4f),
       {-6, 2, 2.5f},
       0.7f,
       {At(12, -36, 5), At(9, -40, 10)},
       {{-10, 6, 4}, {-14, 10, 6}},
       181},
  };
  main.hasEnvironment = true;
  main.ambientExcluded = {"Water01"};

  // Bump-mapped metal and plastic on pixel-shader-2.0 devices: the sled and
  // the mailbox; the glowing star on the decorated fir and the amber panes of
  // the lantern on the porch take their glow colours from the tuning values;
  // the weathervane's cups.
  auto bumped = [&](const char *name, float r, float g, float b, const char *diffuse) {
    main.materials.push_back(
        {name, r, g, b, false, 0, {{"Diffuse", 0, diffuse}, {"Bump", 0, "Ice01_bump.tga"}}});
  };
  bumped("Vane 01", 1, 1, 1, "Tin01.tga");
  bumped("Mailbox_Metalenv_01", 0.55f, 0.58f, 0.62f, "Tin01.tga");
  bumped("Sledge_Plastic_01", 0.75f, 0.1f, 0.08f, "RedPlastic01.tga");
  bumped("Lantern_yellow_glow_Metal_01", 0.9f, 0.8f, 0.5f, "Tin01.tga");
  bumped("Lantern_amber_glow_Metalenv_01", 1, 0.85f, 0.6f, "AmberGlass01.tga");

  // The bat of the flock.
  const float kFlap = 0.7f;
  main.built["Bird01"] = BatShape(0);
  std::vector<std::pair<int, Geometry>> flaps;
  for (int time = 50; time <= 1000; time += 50)
    flaps.push_back({time, BatShape(kFlap * std::sin(2 * kPi * time / 200.0f))});
  main.builtFrames["Bird01"] = flaps;
  main.objects.push_back(
      {"Bird01", "", Shape::Built, 0, kFvfPosNormalTex1, "Metal_lamp 01", At(0, 0, -40), 0, 0, {}});

  // The shadow box in the house's shade, away from the moon: every face
  // wound so that (P1 - P0) x (P2 - P0) points into the box, which its
  // containment test relies on. The pack writer's turn of every triangle to
  // the device's clockwise order gives that winding; the normals are turned
  // to match. The application hides it.
  {
    const Vec3 size{9, 7, 6};
    Geometry box = Block({0, 0, size.z / 2 - 1}, size, 1);
    for (Vertex &v : box.vertices) v.normal = v.normal * -1.0f;
    main.built["Shadow_Box01"] = box;
    main.objects.push_back({"Shadow_Box01",
                            "",
                            Shape::Built,
                            0,
                            kFvfPosNormalTex1,
                            "Snow_far 01",
                            HouseToWorld(6, -10),
                            0,
                            0,
                            {}});
  }
  packs.push_back(main);

  PackEntry space;
  space.file = "Space.SSS";
  space.images = {{"Space01.tga", SpacePixel, 256},
                  {"FallingStar01.tga", ShootingStarPixel, 64},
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
      // A streak with a bright head, high over the yard; the star's frame
      // swings it down across the sky.
      {"FallingStar01",
       "Dummy_FallingStar01",
       Shape::Built,
       0,
       kFvfPosNormalTex1,
       "Falling star 01",
       {0, 600, 420},
       0,
       0,
       {}},
  };
  {
    Geometry streak;
    AddQuad(streak, {-60, 0, -2.5f}, {60, 0, -2.5f}, {60, 0, 2.5f}, {-60, 0, 2.5f});
    TwoSided(streak);
    space.built["FallingStar01"] = streak;
  }
  // The haze glows with its own colour, lights or not.
  space.emissive = {{"Sky gradient 01", 1, 1, 1}};
  space.hasEnvironment = false;
  packs.push_back(space);

  PackEntry planets;
  planets.file = "Planets.SSS";
  planets.images = {{"Moon01.tga", MoonPixel, 256}};
  planets.materials = {{"Moon 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Moon01.tga"}}}};
  planets.objects = {
      // Scaled on the sky to about 8.5e-4 rad per unit of radius: a disc of
      // about 2 degrees, larger than the real one, as it looks low over snow.
      {"PLANET_Moon", "", Shape::Sphere, 20, kFvfPosNormalTex1, "Moon 01", {0, 0, 0}, 0, 0, {}},
  };
  planets.hasEnvironment = false;
  packs.push_back(planets);

  // The people and the dog, authored at 100 times the scene's scale as the
  // unit content is; each dummy is the root a script moves.
  PackEntry units;
  units.file = "Units.sss";
  units.images = {{"Figures01.tga", FigureAtlasPixel, 64}, {"Toys01.tga", ToyPixel, 64}};
  units.materials = {{"Unit_clothes 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Figures01.tga"}}},
                     {"Toys 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Toys01.tga"}}}};
  static const Figure father = Person("Father_walk", 180, FigureLook::Father, 0),
                      mother = Person("Mother_walk", 166, FigureLook::Mother, 1),
                      boy = Person("Boy_walk", 125, FigureLook::Boy, 2), dog = Dog("Dog_stand", 3);
  AppendFigure(units, "Dummy_Father_walk", father, "Father_walk", {-1050, -2000, -200});
  AppendFigure(units, "Dummy_Mother_walk", mother, "Mother_walk", {-1100, -2000, -200});
  AppendFigure(units, "Dummy_Boy_walk", boy, "Boy_walk", {-1150, -2000, -200});
  AppendFigure(units, "Dummy_Dog_stand", dog, "Dog_stand", {-1000, -2000, -200});
  // The jaw hangs on the head's bone; its key frames run past the last bark.
  units.built["Dog_standJaw"] = DogJaw(3);
  units.objects.push_back({"Dog_standJaw",
                           "Dog_stand_Bip01_Head",
                           Shape::Built,
                           0,
                           kFvfPosNormalTex1,
                           "Unit_clothes 01",
                           DogJawHinge(),
                           0,
                           0,
                           {}});
  units.keyFrames["Dog_standJaw"] = DogJawFrames();
  units.built["Toy07"] = Pail();
  units.built["Toy08"] = ToyBall();
  units.objects.push_back({"Dummy_Toys01", "", Shape::None, 0, 0, nullptr, At(-9.2f, 3.6f), 0, 0, {}});
  units.objects.push_back({"Dummy_Toys", "", Shape::None, 0, 0, nullptr, {0, 0, 0}, 0, 0, {}});
  units.objects.push_back(
      {"Toy07", "Dummy_Toys", Shape::Built, 0, kFvfPosNormalTex1, "Toys 01", {0, 0, 0}, 30, 0, {}});
  units.objects.push_back(
      {"Toy08", "Dummy_Toys", Shape::Built, 0, kFvfPosNormalTex1, "Toys 01", {70, -90, 0}, 0, 0, {}});
  // The units' walkable plane, a guide the scripts hide; it lies under the
  // pond's bed, out of sight should a script not hide it.
  units.built["Unit_walk01"] = Block({0, 0, -0.1f}, {60, 60, 0.2f}, 1);
  units.objects.push_back({"Unit_walk01",
                           "",
                           Shape::Built,
                           0,
                           kFvfPosNormalTex1,
                           "Unit_clothes 01",
                           {kHouseX, kHouseY, -6},
                           0,
                           0,
                           {}});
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
  // Under both eaves of the house, facing out, sagging a little between
  // the hooks.
  int n = 0;
  for (float side : {-1.0f, 1.0f})
    for (int i = 0; i < 30; ++i) {
      const float x = -5.5f + 11.0f * i / 29.0f, y = side * 4.75f;
      const float sag = 0.12f * std::fabs(std::sin(i * kPi / 5));
      lamp("Roof", "Led01", ++n, HouseToWorld(x, y, 5.7f - sag), kHouseTurn + (side < 0 ? 0 : 180));
    }
  // A spiral round the decorated fir, each light on the boughs' outer
  // surface where a level ray from the trunk leaves the tree.
  const Vec3 fir = At(kDecoratedFirX, kDecoratedFirY);
  Geometry placed;
  Append(placed, DecoratedFir(), At(kDecoratedFirX, kDecoratedFirY, -0.3f), kDecoratedFirTurn);
  for (int i = 0; i < 60; ++i) {
    const float h = 0.8f + 7.0f * i / 59.0f, a = i * 0.55f;
    const Vec3 axis{fir.x, fir.y, fir.z + h}, out{std::cos(a), std::sin(a), 0};
    lamp("Fir", "Lamp01", i + 1, axis + out * (OutermostHit(placed, axis, out) + 0.05f), a * 180 / kPi + 90);
  }
  // A string along the top rail of the fence.
  const Vec3 from{-42, -4, 0}, to{-30, -10, 0};
  const float heading = std::atan2(to.y - from.y, to.x - from.x) * 180 / kPi;
  for (int i = 0; i < 40; ++i) {
    const float k = i / 39.0f;
    lamp("Fence", "Led01", i + 1, At(from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k, 1.1f),
         heading);
  }
  return pack;
}

}  // namespace scenegen
