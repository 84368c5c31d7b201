// Rays, spheres and triangles against boxes, directions and angles, frustum
// planes and vertex layouts.
#include "Engine/Utils/Geometry.h"

#include "GeometryTestSupport.h"

#include <d3d9types.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Float pi, used to build every expected angle in these tests.
const float kPi = 3.14159265f;

// The box from -1 to 1 on each axis, shared by the ray and sphere tests.
const D3DXVECTOR3 kUnitMin(-1.0f, -1.0f, -1.0f);
const D3DXVECTOR3 kUnitMax(1.0f, 1.0f, 1.0f);

// The band is open: only magnitudes strictly below 1e-5 count as zero, so plus or minus 1e-5
// itself does not, while negative zero does.
TEST(Geometry, IsNearZeroIsAnOpenBand) {
  struct Case {
    float x;
    bool expected;
  } cases[] = {{0.0f, true},   {-0.0f, true},   {9.9e-6f, true}, {-9.9e-6f, true},
               {1e-5f, false}, {-1e-5f, false}, {1.0f, false},   {-3.0f, false}};
  for (const Case &c : cases) EXPECT_EQ(IsNearZero(c.x), c.expected) << c.x;
}

// Worked slab case: from (-3,0,0) heading (1,1,0), the x slab is crossed for t in 2..4 but the y
// slab only for t in -1..1, so no t lies in both and the ray misses. In the nearly parallel case
// the y step of 5e-6 lies inside the band IsNearZero accepts.
TEST(Geometry, ClipRayToBox) {
  struct Case {
    const char *what;
    D3DXVECTOR3 origin, direction;
    bool expected;
  } cases[] = {
      {"from the left along x", {-5, 0, 0}, {1, 0, 0}, true},
      {"diagonal hit", {-5, -5, 0}, {1, 1, 0}, true},
      {"diagonal miss", {-5, -5, 0}, {1, 0.2f, 0}, false},
      {"slabs entered at different times never overlap", {-3, 0, 0}, {1, 1, 0}, false},
      {"parallel to y and outside its slab", {-5, 2, 0}, {1, 0, 0}, false},
      {"nearly parallel counts as parallel", {-5, 1.5f, 0}, {1, 5e-6f, 0}, false},
      {"parallel inside the slab", {-5, 0.5f, 0.5f}, {1, 0, 0}, true},
      {"in front of the box, pointing away", {5, 0, 0}, {1, 0, 0}, false},
      {"box behind the origin", {5, 5, 5}, {1, 1, 1}, false},
      {"touching a face counts", {-5, 1, 0}, {1, 0, 0}, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ClipRayToBox(c.origin, c.direction, kUnitMin, kUnitMax), c.expected) << c.what;

  // From inside, every direction hits (including none at all).
  const D3DXVECTOR3 inside(0.3f, -0.2f, 0.9f);
  // The last direction is the zero vector: from inside the box even a ray with no direction counts
  // as a hit.
  const D3DXVECTOR3 directions[] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, -1}, {0.3f, -0.7f, 0.1f}, {0, 0, 0}};
  for (const D3DXVECTOR3 &d : directions) EXPECT_TRUE(ClipRayToBox(inside, d, kUnitMin, kUnitMax)) << d;
}

TEST(Geometry, ClipRayToSlabNarrowsTheInterval) {
  // Start with a near-infinite interval so the slab alone decides both ends.
  float tNear = -1e30f, tFar = 1e30f;
  // Worked: origin -5, speed 2, slab -1..1 gives t = (-1+5)/2 = 2 and (1+5)/2 = 3.
  EXPECT_TRUE(ClipRayToSlab(-5.0f, 2.0f, -1.0f, 1.0f, &tNear, &tFar));
  EXPECT_FLOAT_EQ(tNear, 2.0f);
  EXPECT_FLOAT_EQ(tFar, 3.0f);
  // Travelling the other way, the two ends swap.
  tNear = -1e30f, tFar = 1e30f;
  // Origin 5, speed -1: the lower face is reached at t = 6 and the upper at t = 4, so the near end
  // is the smaller of the two, 4.
  EXPECT_TRUE(ClipRayToSlab(5.0f, -1.0f, -1.0f, 1.0f, &tNear, &tFar));
  EXPECT_FLOAT_EQ(tNear, 4.0f);
  EXPECT_FLOAT_EQ(tFar, 6.0f);
}

// Yaw is expected in [-pi/2, 3pi/2): (-0.707,-0.707,0) gives 5pi/4 rather than -3pi/4. Pitch is
// positive looking down -z.
TEST(Geometry, DirectionToAngles) {
  struct Case {
    D3DXVECTOR3 direction;
    float yaw, pitch;
  } cases[] = {
      {{1, 0, 0}, 0.0f, 0.0f},
      {{0, 1, 0}, kPi / 2, 0.0f},
      {{0, -1, 0}, -kPi / 2, 0.0f},
      {{-1, 0, 0}, kPi, 0.0f},
      {{-0.70710678f, -0.70710678f, 0}, 5 * kPi / 4, 0.0f},
      {{0, 0, -1}, 0.0f, kPi / 2},
      {{0, 0, 1}, 0.0f, -kPi / 2},
      // Too short a horizontal part to square without underflow.
      {{1e-30f, -1e-30f, 1}, 0.0f, -kPi / 2},
  };
  for (const Case &c : cases) {
    // Outputs start at -99 so a case that leaves them unwritten fails.
    float yaw = -99, pitch = -99;
    DirectionToAngles(c.direction, &yaw, &pitch);
    EXPECT_NEAR(yaw, c.yaw, 1e-6f) << c.direction;
    EXPECT_NEAR(pitch, c.pitch, 1e-6f) << c.direction;
  }
  // Either angle may be skipped.
  float pitch = 0;
  // A null pointer skips that output; the other one is still written.
  DirectionToAngles(D3DXVECTOR3(0, 0, -1), nullptr, &pitch);
  EXPECT_NEAR(pitch, kPi / 2, 1e-6f);
  float yaw = 0;
  DirectionToAngles(D3DXVECTOR3(0, 1, 0), &yaw, nullptr);
  EXPECT_NEAR(yaw, kPi / 2, 1e-6f);
}

TEST(Geometry, AnglesAndDirectionsRoundTrip) {
  // A fixed seed keeps the 500 samples the same on every run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> any(-1.0f, 1.0f);
  for (int i = 0; i < 500; ++i) {
    D3DXVECTOR3 d(any(random), any(random), any(random));
    // Vectors shorter than 0.1 are skipped rather than normalized, so each sample has a
    // well-defined direction.
    if (D3DXVec3Length(&d) < 0.1f) continue;
    D3DXVec3Normalize(&d, &d);
    float yaw, pitch;
    DirectionToAngles(d, &yaw, &pitch);
    // The lower bound allows 1e-6 below -pi/2 for rounding at the edge of the range.
    EXPECT_GE(yaw, -kPi / 2 - 1e-6f);
    EXPECT_LT(yaw, 3 * kPi / 2);
    D3DXVECTOR3 back;
    // AnglesToDirection is expected to return the pointer it was given.
    EXPECT_EQ(AnglesToDirection(&back, yaw, pitch), &back);
    EXPECT_TRUE(Near(back, d, 2e-5f));
  }
}

// Worked: from 3 to -3 the raw difference -6 is longer than pi, so the short arc is -6 + 2pi =
// 0.2831853, and half of it gives 3.1415927. The expected result is left unwrapped, so t = 1 lands
// on -3 + 2pi.
TEST(Geometry, AngleLerpTakesTheShortArc) {
  struct Case {
    float a, b, t, expected;
  } cases[] = {
      {0.0f, 1.0f, 0.5f, 0.5f},
      {3.0f, -3.0f, 0.5f, 3.0f + 0.14159274f},  // through pi, not through 0
      {-3.0f, 3.0f, 0.5f, -3.0f - 0.14159274f},
      {3.0f, -3.0f, 0.0f, 3.0f},
      {3.0f, -3.0f, 1.0f, 3.0f + 0.2831855f},  // -3 again, one turn on
      {-1.0f, 2.0f, 0.25f, -0.25f},
  };
  for (const Case &c : cases) EXPECT_NEAR(AngleLerp(c.a, c.b, c.t), c.expected, 1e-6f) << c.a << " " << c.b;
}

TEST(Geometry, InterpolateDirectionAndAngleBetween) {
  D3DXVECTOR3 out;
  // The inputs have lengths 2 and 5, yet the halfway result is unit length at 45 degrees: only
  // their directions count.
  InterpolateDirection(&out, D3DXVECTOR3(2, 0, 0), D3DXVECTOR3(0, 5, 0), 0.5f);
  EXPECT_TRUE(Near(out, D3DXVECTOR3(0.70710678f, 0.70710678f, 0), 1e-6f));
  // Across the back the short way: between yaw 170 and -170 degrees lies 180.
  const float a = 170 * kPi / 180;
  // The two inputs mirror each other across the x axis; the short way round between them passes
  // through (-1, 0, 0).
  InterpolateDirection(&out, D3DXVECTOR3(std::cos(a), std::sin(a), 0),
                       D3DXVECTOR3(std::cos(a), -std::sin(a), 0), 0.5f);
  EXPECT_TRUE(Near(out, D3DXVECTOR3(-1, 0, 0), 1e-5f));

  const D3DXVECTOR3 x(1, 0, 0), y(0, 3, 0), up(0, 0, 1), down(0, 0, -1);
  // y has length 3, so lengths do not matter. With the flag false the angle is unsigned whatever
  // the reference; with it true the sign follows the reference axis, so swapping up for down
  // negates it.
  EXPECT_NEAR(AngleBetween(x, y, false, up), kPi / 2, 1e-6f);
  EXPECT_NEAR(AngleBetween(x, y, true, up), kPi / 2, 1e-6f);
  EXPECT_NEAR(AngleBetween(x, y, true, down), -kPi / 2, 1e-6f);
  EXPECT_NEAR(AngleBetween(x, y, false, down), kPi / 2, 1e-6f);
  // Opposite directions give pi, the same direction gives 0.
  EXPECT_NEAR(AngleBetween(x, D3DXVECTOR3(-2, 0, 0), false, up), kPi, 1e-6f);
  EXPECT_NEAR(AngleBetween(x, D3DXVECTOR3(4, 0, 0), true, up), 0.0f, 1e-6f);
}

TEST(Geometry, SphereBoxOverlap) {
  struct Case {
    const char *what;
    D3DXVECTOR3 centre;
    float radius;
    bool expected;
  } cases[] = {
      {"touching a face", {2, 0, 0}, 1.0f, true},
      {"just off a face", {2.01f, 0, 0}, 1.0f, false},
      {"reaching a corner", {1.5f, 1.5f, 1.5f}, 0.87f, true},
      {"short of a corner", {1.5f, 1.5f, 1.5f}, 0.86f, false},
      {"centre inside, tiny radius", {0.2f, -0.9f, 0.5f}, 0.0f, true},
      {"below the minimum", {0, -3, 0}, 1.9f, false},
  };
  // Arguments are min, max, radius, centre. Worked: (1.5,1.5,1.5) lies sqrt(3 x 0.25), about
  // 0.866, from the corner (1,1,1), so radius 0.87 reaches it and 0.86 does not. A face exactly
  // radius 1 away counts as touching.
  for (const Case &c : cases)
    EXPECT_EQ(SphereBoxOverlap(kUnitMin, kUnitMax, c.radius, c.centre), c.expected) << c.what;
}

TEST(Geometry, SphereIntersectsBoxInTheObjectsSpace) {
  // The unit box scaled by 2 and moved to x = 10 spans 8..12 in the world.
  D3DXMATRIX scale, move, world;
  D3DXMatrixScaling(&scale, 2, 2, 2);
  D3DXMatrixTranslation(&move, 10, 0, 0);
  // D3DX matrices act on row vectors, so the left factor applies first: x in -1..1 becomes -2..2,
  // then 8..12.
  world = scale * move;
  // Centre 13.5 is 1.5 beyond the face at 12: radius 1.6 reaches it, 1.4 does not.
  EXPECT_TRUE(SphereIntersectsBox(kUnitMin, kUnitMax, 1.6f, world, D3DXVECTOR3(13.5f, 0, 0)));
  EXPECT_FALSE(SphereIntersectsBox(kUnitMin, kUnitMax, 1.4f, world, D3DXVECTOR3(13.5f, 0, 0)));
  // The origin is 8 from the nearest face, far beyond radius 1.
  EXPECT_FALSE(SphereIntersectsBox(kUnitMin, kUnitMax, 1.0f, world, D3DXVECTOR3(0, 0, 0)));
  // Rotated a quarter turn about z, a long box along x lies along y.
  D3DXMATRIX turn;
  // The quarter turn maps x onto y, so the long box spans y from -5 to 5 and x only from -1 to 1.
  D3DXMatrixRotationZ(&turn, kPi / 2);
  const D3DXVECTOR3 longMin(-5, -1, -1), longMax(5, 1, 1);
  EXPECT_TRUE(SphereIntersectsBox(longMin, longMax, 0.5f, turn, D3DXVECTOR3(0, 4.8f, 0)));
  // (4.8,0,0) lies 3.8 past the rotated box's x face.
  EXPECT_FALSE(SphereIntersectsBox(longMin, longMax, 0.5f, turn, D3DXVECTOR3(4.8f, 0, 0)));
  // A flattened object cannot be inverted: it counts as reached.
  D3DXMATRIX flat;
  D3DXMatrixScaling(&flat, 1, 1, 0);
  // A zero z scale makes the matrix singular; even 50 units away the test expects true.
  EXPECT_TRUE(SphereIntersectsBox(kUnitMin, kUnitMax, 0.1f, flat, D3DXVECTOR3(50, 0, 0)));
}

TEST(Geometry, FrustumPlanesOfTheIdentityAreTheClipVolume) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  D3DXPLANE planes[FRUSTUM_PLANES];
  ExtractFrustumPlanes(planes, identity);
  // Under the identity the planes bound the clip volume itself: x and y between -1 and 1, and
  // depth from 0 to 1 as in Direct3D. The values are compared exactly.
  const D3DXPLANE expected[FRUSTUM_PLANES] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1},
                                              {0, 1, 0, 1}, {0, 0, 1, 0},  {0, 0, -1, 1}};
  for (int i = 0; i < FRUSTUM_PLANES; ++i) {
    EXPECT_EQ(planes[i].a, expected[i].a) << i;
    EXPECT_EQ(planes[i].b, expected[i].b) << i;
    EXPECT_EQ(planes[i].c, expected[i].c) << i;
    EXPECT_EQ(planes[i].d, expected[i].d) << i;
  }
}

TEST(Geometry, FrustumPlanesOfACameraSeparateWhatItSees) {
  // A camera at z = -5 looking at the origin with a 90 degree view, near 1, far 100.
  D3DXMATRIX view, projection;
  const D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  // A 90 degree field with aspect 1 makes the view as wide as it is deep: at z = 0, 5 from the
  // eye, it spans -5..5, so 4.9 is inside and 5.5 outside. Near 1 and far 100 put the depth planes
  // at z = -4 and z = 95.
  D3DXMatrixPerspectiveFovLH(&projection, kPi / 2, 1.0f, 1.0f, 100.0f);
  D3DXPLANE planes[FRUSTUM_PLANES];
  ExtractFrustumPlanes(planes, view * projection);

  // Each point lies outside exactly the named plane (-1 for none).
  struct Case {
    D3DXVECTOR3 point;
    int outside;
  } cases[] = {
      {{0, 0, 0}, -1},
      {{4.9f, 4.9f, 0}, -1},
      {{0, 0, -4.5f}, FRUSTUM_NEAR},
      {{0, 0, 96}, FRUSTUM_FAR},
      {{-5.5f, 0, 0}, FRUSTUM_LEFT},
      {{5.5f, 0, 0}, FRUSTUM_RIGHT},
      {{0, 5.5f, 0}, FRUSTUM_TOP},
      {{0, -5.5f, 0}, FRUSTUM_BOTTOM},
  };
  for (const Case &c : cases) {
    for (int i = 0; i < FRUSTUM_PLANES; ++i) {
      // Zero or above means the inside of that plane; only the named plane may give a negative
      // value.
      float side = D3DXPlaneDotCoord(&planes[i], &c.point);
      if (i == c.outside)
        EXPECT_LT(side, 0.0f) << c.point << " plane " << i;
      else
        EXPECT_GE(side, 0.0f) << c.point << " plane " << i;
    }
  }
}

TEST(Geometry, SafeNormalize) {
  // Too short to scale: the output keeps what it held.
  for (const D3DXVECTOR3 &tiny : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1e-8f, 0, -1e-8f)}) {
    // The output is preset so an untouched result shows; both the zero vector and one of length
    // about 1.4e-8 count as too short.
    D3DXVECTOR3 out(7, 8, 9);
    EXPECT_EQ(SafeNormalize(&out, &tiny), &out);
    EXPECT_TRUE(Near(out, D3DXVECTOR3(7, 8, 9), 0));
  }
  D3DXVECTOR3 v(0, -3, 4);
  // Input and output may be the same vector; (0,-3,4) has length 5.
  SafeNormalize(&v, &v);
  EXPECT_TRUE(Near(v, D3DXVECTOR3(0, -0.6f, 0.8f), 1e-7f));
}

TEST(Geometry, VertexLayoutFromFVF) {
  struct Case {
    DWORD fvf;
    TVertexLayout expected;
  } cases[] = {
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, {1, 12, 1, 24, 1, 28}},
      {D3DFVF_XYZ | D3DFVF_DIFFUSE, {0, 12, 0, 12, 0, 12}},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, {1, 12, 0, 24, 2, 24}},
      {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1, {0, 12, 1, 12, 1, 20}},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX3, {1, 12, 1, 24, 3, 32}},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE, {1, 12, 0, 24, 0, 24}},
  };
  for (const Case &c : cases) {
    TVertexLayout layout;
    EXPECT_EQ(VertexLayoutFromFVF(&layout, c.fvf), &layout);
    // Fields are copied into byte arrays so each case makes one comparison and reports its FVF in
    // hex.
    const uint8_t got[6] = {layout.m_bHasNormal,     layout.m_uNormalOffset,  layout.m_bHasDiffuse,
                            layout.m_uDiffuseOffset, layout.m_uTexCoordCount, layout.m_uTexCoordOffset};
    const uint8_t want[6] = {c.expected.m_bHasNormal,     c.expected.m_uNormalOffset,
                             c.expected.m_bHasDiffuse,    c.expected.m_uDiffuseOffset,
                             c.expected.m_uTexCoordCount, c.expected.m_uTexCoordOffset};
    EXPECT_TRUE(std::equal(got, got + 6, want)) << std::hex << c.fvf;
  }
}

TEST(Geometry, SmallHelpers) {
  D3DXVECTOR4 v(3, 0, 4, 12);
  // (3,0,4,12) has length 13; all four components are scaled, so w becomes 12/13.
  FastNormalize(&v);
  EXPECT_NEAR(D3DXVec4Length(&v), 1.0f, 1e-6f);
  EXPECT_NEAR(v.w, 12.0f / 13.0f, 1e-6f);
  // 1 + 2 + 3 from the dot product, plus d = 4, gives 10.
  EXPECT_FLOAT_EQ(PlaneDotPoint(D3DXPLANE(1, 2, 3, 4), D3DXVECTOR3(1, 1, 1)), 10.0f);
  // Both expected values equal the exclusive or of the three inputs: 1^2^4 = 7, and 5^5 cancels to
  // leave 9.
  EXPECT_EQ(HashInts(1, 2, 4), 7u);
  EXPECT_EQ(HashInts(5, 5, 9), 9u);
}

// The result is an int: 0 when the triangle touches the cube of half size 0.5 about the origin, 1
// when it misses, as the agreement test below also expects.
TEST(Geometry, TriangleCubeIntersect) {
  struct Case {
    const char *what;
    D3DXVECTOR3 a, b, c;
    int expected;
  } cases[] = {
      {"a vertex at the centre", {0, 0, 0}, {3, 0, 0}, {0, 3, 0}, 0},
      {"all outside, plane through the centre", {10, 10, 0}, {-20, 10, 0}, {10, -20, 0}, 0},
      {"entirely beyond x = 0.5", {0.6f, 0, 0}, {1, 1, 0}, {1, 0, 1}, 1},
      {"an edge through the cube", {-2, 0, 0}, {2, 0.1f, 0.1f}, {2, 3, 3}, 0},
      {"across a corner region, missing it", {-5, 0.7f, 0}, {0.7f, -5, 0}, {-5, -5, 0}, 1},
      {"tilted plane cutting the middle", {3, 0, -3}, {0, 3, 3}, {-3, -3, 0}, 0},
      {"near a corner but past the corner bevel",
       {0.9f, 0.9f, 0.2f},
       {0.2f, 0.9f, 0.9f},
       {0.9f, 0.2f, 0.9f},
       1},
  };
  for (const Case &c : cases) EXPECT_EQ(TriangleCubeIntersect(c.a, c.b, c.c), c.expected) << c.what;
}

// Separating-axis test of a triangle against the cube of the given half
// size, in double precision.
bool TriangleTouchesCube(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c, double half) {
  // Copied into doubles so the reference does not share the float rounding of the code it checks.
  const double v[3][3] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}};
  // Projects the vertices onto the axis and compares them with the cube's reach along it, half
  // times the sum of the axis's absolute components. The triangle is separated when its interval
  // lies wholly above r or below -r. A zero axis gives lo = hi = 0 and r = 0, so it never
  // separates.
  auto separated = [&](const double axis[3]) {
    double lo = 1e300, hi = -1e300;
    for (const auto &p : v) {
      double d = p[0] * axis[0] + p[1] * axis[1] + p[2] * axis[2];
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    double r = half * (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]));
    return lo > r || hi < -r;
  };
  double edges[3][3];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) edges[i][k] = v[(i + 1) % 3][k] - v[i][k];
  // First the cube's three face normals.
  for (int k = 0; k < 3; ++k) {
    double axis[3] = {0, 0, 0};
    axis[k] = 1;
    if (separated(axis)) return false;
  }
  auto cross = [](const double *p, const double *q, double *out) {
    out[0] = p[1] * q[2] - p[2] * q[1];
    out[1] = p[2] * q[0] - p[0] * q[2];
    out[2] = p[0] * q[1] - p[1] * q[0];
  };
  double normal[3];
  // Then the triangle's normal, then the nine cross products of cube axes with edges: thirteen
  // axes, and the triangle touches only if none separates.
  cross(edges[0], edges[1], normal);
  if (separated(normal)) return false;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) {
      double unit[3] = {0, 0, 0}, axis[3];
      unit[k] = 1;
      cross(unit, edges[i], axis);
      if (separated(axis)) return false;
    }
  return true;
}

TEST(Geometry, TriangleCubeIntersectAgreesWithSeparatingAxes) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> spread(-1.6f, 1.6f);
  std::uniform_real_distribution<float> small(-0.4f, 0.4f);
  int touching = 0, missing = 0;
  for (int i = 0; i < 20000; ++i) {
    D3DXVECTOR3 a(spread(random), spread(random), spread(random));
    D3DXVECTOR3 b, c;
    // Odd iterations build small triangles around a, even ones span the whole range.
    if (i % 2) {
      b = a + D3DXVECTOR3(small(random), small(random), small(random));
      c = a + D3DXVECTOR3(small(random), small(random), small(random));
    } else {
      b = D3DXVECTOR3(spread(random), spread(random), spread(random));
      c = D3DXVECTOR3(spread(random), spread(random), spread(random));
    }
    int result = TriangleCubeIntersect(a, b, c);
    // Away from the boundary the answer is clear either way.
    if (TriangleTouchesCube(a, b, c, 0.499)) {
      ++touching;
      ASSERT_EQ(result, 0) << a << b << c;
    } else if (!TriangleTouchesCube(a, b, c, 0.501)) {
      ++missing;
      ASSERT_EQ(result, 1) << a << b << c;
    }
  }
  // Both counts must pass 1000 so neither answer goes untested.
  EXPECT_GT(touching, 1000);
  EXPECT_GT(missing, 1000);
}

TEST(Geometry, TriangleBoxIntersectMapsTheBoxOntoTheCube) {
  // Unlike TriangleCubeIntersect, the result here is a bool, true for touching.
  const D3DXVECTOR3 boxMin(0, 0, -1), boxMax(10, 2, 1);
  const TBox box{boxMin, boxMax};
  struct Case {
    D3DXVECTOR3 a, b, c;
    bool expected;
  } cases[] = {
      {{5, 1, 0}, {50, 1, 0}, {5, 50, 0}, true},        // a vertex inside
      {{-1, 1, -5}, {11, 1, -5}, {5, 1, 5}, true},      // spanning the box in x and z
      {{5, 2.5f, -5}, {5, 2.5f, 5}, {6, 9, 0}, false},  // above it in y
      {{11, 0, 0}, {12, 1, 0}, {11, 2, 0}, false},      // beyond x = 10
  };
  for (const Case &c : cases) {
    // Both overloads, one taking a TBox and one taking its corners, must agree.
    EXPECT_EQ(TriangleBoxIntersect(box, c.a, c.b, c.c), c.expected) << c.a;
    EXPECT_EQ(TriangleBoxIntersect(boxMin, boxMax, c.a, c.b, c.c), c.expected) << c.a;
  }
}

}  // namespace
