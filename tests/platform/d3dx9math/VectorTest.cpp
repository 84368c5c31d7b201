/*
 * Checks the D3DX vector types and functions by comparing results with values worked out by hand.
 * It covers memory layout and operators, length, dot and cross products, normalising (zero input
 * included), matrix transforms, spline and barycentric interpolation, and projection between
 * world, normalised device and viewport coordinates. Projection is checked both ways, and
 * unprojecting must give back the starting point. Each test builds its own inputs.
 */
#include "MathExpect.h"

#include <cmath>

namespace {

TEST(D3DXVector, LayoutAndOperators) {
  // The sizes are exactly the float count, with no padding, which the float-array constructors and
  // the float* conversion below depend on.
  static_assert(sizeof(D3DXVECTOR2) == 8 && sizeof(D3DXVECTOR3) == 12 && sizeof(D3DXVECTOR4) == 16);
  D3DXVECTOR3 a(1, 2, 3), b(4, 5, 6);
  EXPECT_EQ(D3DXVECTOR3(5, 7, 9), a + b);
  EXPECT_EQ(D3DXVECTOR3(-3, -3, -3), a - b);
  EXPECT_EQ(D3DXVECTOR3(2, 4, 6), a * 2.0f);
  EXPECT_EQ(D3DXVECTOR3(2, 4, 6), 2.0f * a);
  EXPECT_EQ(D3DXVECTOR3(0.5f, 1, 1.5f), a / 2.0f);
  EXPECT_EQ(D3DXVECTOR3(-1, -2, -3), -a);
  a += b;
  a *= 0.5f;
  // (1,2,3) + (4,5,6) = (5,7,9), and halving gives (2.5,3.5,4.5).
  EXPECT_EQ(D3DXVECTOR3(2.5f, 3.5f, 4.5f), a);
  const float raw[4] = {1, 2, 3, 4};
  EXPECT_EQ(D3DXVECTOR4(1, 2, 3, 4), D3DXVECTOR4(raw));
  EXPECT_EQ(D3DXVECTOR4(1, 2, 3, 9), D3DXVECTOR4(D3DXVECTOR3(raw), 9));
  // The const float* conversion exposes the components in x, y, z order, so index 2 is z.
  EXPECT_EQ(3.0f, static_cast<const float *>(D3DXVECTOR3(raw))[2]);
  EXPECT_TRUE(D3DXVECTOR2(1, 2) != D3DXVECTOR2(1, 3));
}

TEST(D3DXVector, LengthDotCross) {
  D3DXVECTOR3 v(3, 4, 12), x(1, 0, 0), y(0, 1, 0), out;
  EXPECT_FLOAT_EQ(13.0f, D3DXVec3Length(&v));
  EXPECT_FLOAT_EQ(169.0f, D3DXVec3LengthSq(&v));
  EXPECT_FLOAT_EQ(3.0f, D3DXVec3Dot(&v, &x));
  EXPECT_EQ(D3DXVECTOR3(0, 0, 1), *D3DXVec3Cross(&out, &x, &y));
  EXPECT_EQ(D3DXVECTOR3(0, 0, -1), *D3DXVec3Cross(&out, &y, &x));
  // Output aliasing an input.
  D3DXVECTOR3 a(1, 2, 3), b(4, 5, 6);
  D3DXVec3Cross(&a, &a, &b);
  // (1,2,3) x (4,5,6) = (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3,6,-3); writing into a must not
  // change the inputs before all of them are read.
  EXPECT_EQ(D3DXVECTOR3(-3, 6, -3), a);

  D3DXVECTOR2 p(3, 4), q(0, 1);
  EXPECT_FLOAT_EQ(5.0f, D3DXVec2Length(&p));
  // CCW is the z of the 2D cross product: 3*1 - 4*0 = 3.
  EXPECT_FLOAT_EQ(3.0f, D3DXVec2CCW(&p, &q));
  D3DXVECTOR4 r(1, 2, 2, 4);
  EXPECT_FLOAT_EQ(5.0f, D3DXVec4Length(&r));
}

TEST(D3DXVector, MinMaxLerp) {
  D3DXVECTOR3 a(1, 5, -2), b(3, -1, 0), out;
  EXPECT_EQ(D3DXVECTOR3(1, -1, -2), *D3DXVec3Minimize(&out, &a, &b));
  EXPECT_EQ(D3DXVECTOR3(3, 5, 0), *D3DXVec3Maximize(&out, &a, &b));
  // a + 0.25 * (b - a) per component: 1 + 0.5, 5 - 1.5 and -2 + 0.5.
  EXPECT_EQ(D3DXVECTOR3(1.5f, 3.5f, -1.5f), *D3DXVec3Lerp(&out, &a, &b, 0.25f));
}

TEST(D3DXVector, NormalizeIncludingZero) {
  const struct {
    D3DXVECTOR3 in, out;
  } cases[] = {
      {{3, 0, 4}, {0.6f, 0, 0.8f}},
      {{0, -7, 0}, {0, -1, 0}},
      {{1e-20f, 0, 0}, {1, 0, 0}},
      {{0, 0, 0}, {0, 0, 0}},
  };
  for (const auto &c : cases) {
    D3DXVECTOR3 out;
    // A length as small as 1e-20 must still give a unit vector, while exactly zero must give zero
    // instead of NaNs.
    ExpectVec3(c.out, *D3DXVec3Normalize(&out, &c.in));
  }
  D3DXVECTOR2 z2(0, 0), o2;
  EXPECT_EQ(D3DXVECTOR2(0, 0), *D3DXVec2Normalize(&o2, &z2));
  D3DXVECTOR4 v4(0, 0, 0, 2), o4;
  // Vec4 normalising uses all four components, so w = 2 alone becomes 1.
  EXPECT_EQ(D3DXVECTOR4(0, 0, 0, 1), *D3DXVec4Normalize(&o4, &v4));
}

TEST(D3DXVector, TransformVariants) {
  // Row-vector convention: the last row (5,6,7) is the translation, and the last column puts z
  // into w.
  D3DXMATRIX m(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 1, 5, 6, 7, 0);  // scale y, w = z
  D3DXVECTOR3 v(1, 1, 2), o3;
  D3DXVECTOR4 o4;
  // (1,1,2,1) * m = (1 + 5, 2 + 6, 2 + 7, 2) = (6,8,9,2).
  ExpectVec4(D3DXVECTOR4(6, 8, 9, 2), *D3DXVec3Transform(&o4, &v, &m));
  // TransformCoord divides by w = 2: (6,8,9) / 2 = (3,4,4.5).
  ExpectVec3(D3DXVECTOR3(3, 4, 4.5f), *D3DXVec3TransformCoord(&o3, &v, &m));
  // TransformNormal leaves out the translation row and w, so only y doubles.
  ExpectVec3(D3DXVECTOR3(1, 2, 2), *D3DXVec3TransformNormal(&o3, &v, &m));
  D3DXVECTOR4 h(1, 1, 2, 0);
  // With w = 0 the translation row drops out and w still becomes z = 2.
  ExpectVec4(D3DXVECTOR4(1, 2, 2, 2), *D3DXVec4Transform(&o4, &h, &m));

  D3DXVECTOR2 p(1, 1), o2;
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, 2, 3, 4);
  EXPECT_EQ(D3DXVECTOR2(3, 4), *D3DXVec2TransformCoord(&o2, &p, &t));
  EXPECT_EQ(D3DXVECTOR2(1, 1), *D3DXVec2TransformNormal(&o2, &p, &t));
  // A 2D point is treated as (x, y, 0, 1), so z picks up the translation 4 and w stays 1.
  ExpectVec4(D3DXVECTOR4(3, 4, 4, 1), *D3DXVec2Transform(&o4, &p, &t));

  // In place.
  D3DXVec3TransformCoord(&v, &v, &t);
  // In place: (1,1,2) + (2,3,4) = (3,4,6).
  EXPECT_EQ(D3DXVECTOR3(3, 4, 6), v);
}

// One axis of each curve, s -> value.
TEST(D3DXVector, CatmullRomAndHermiteKnownValues) {
  auto cr = [](float p0, float p1, float p2, float p3, float s) {
    D3DXVECTOR3 a(p0, 0, 0), b(p1, 0, 0), c(p2, 0, 0), d(p3, 0, 0), out;
    return D3DXVec3CatmullRom(&out, &a, &b, &c, &d, s)->x;
  };
  EXPECT_FLOAT_EQ(1.0f, cr(7, 1, 2, -4, 0));  // passes through p1
  EXPECT_FLOAT_EQ(2.0f, cr(7, 1, 2, -4, 1));  // and p2
  EXPECT_FLOAT_EQ(1.5f, cr(0, 1, 2, 3, 0.5f));
  // On the standard Catmull-Rom form 0.5 * (2 p1 + (p2 - p0) s + (2 p0 - 5 p1 + 4 p2 - p3) s^2 +
  // (3 p1 - p0 - 3 p2 + p3) s^3), with s = 0.5 this is 0.5 * (0.5 + 1 - 0.375) = 0.5625.
  EXPECT_FLOAT_EQ(0.5625f, cr(0, 0, 1, 0, 0.5f));
  EXPECT_FLOAT_EQ(0.168f, cr(0, 0, 1, 0, 0.2f));

  auto he = [](float p1, float t1, float p2, float t2, float s) {
    D3DXVECTOR3 a(p1, 0, 0), b(t1, 0, 0), c(p2, 0, 0), d(t2, 0, 0), out;
    return D3DXVec3Hermite(&out, &a, &b, &c, &d, s)->x;
  };
  EXPECT_FLOAT_EQ(3.0f, he(3, 5, 4, 6, 0));
  EXPECT_FLOAT_EQ(4.0f, he(3, 5, 4, 6, 1));
  EXPECT_FLOAT_EQ(0.3f, he(0, 1, 1, 1, 0.3f));  // straight line
  EXPECT_FLOAT_EQ(0.5f, he(0, 0, 1, 0, 0.5f));
  // These halfway values isolate the Hermite basis terms: the start tangent weight s^3 - 2 s^2 + s
  // gives 0.125, the end tangent weight s^3 - s^2 gives -0.125.
  EXPECT_FLOAT_EQ(0.125f, he(0, 1, 0, 0, 0.5f));
  EXPECT_FLOAT_EQ(-0.125f, he(0, 0, 0, 1, 0.5f));

  D3DXVECTOR3 v1(1, 0, 0), v2(0, 1, 0), v3(0, 0, 1), out;
  // v1 + f (v2 - v1) + g (v3 - v1) = (1,0,0) + 0.25 (-1,1,0) + 0.25 (-1,0,1) = (0.5,0.25,0.25).
  ExpectVec3(D3DXVECTOR3(0.5f, 0.25f, 0.25f), *D3DXVec3BaryCentric(&out, &v1, &v2, &v3, 0.25f, 0.25f));
}

TEST(D3DXVector, ProjectWithIdentityMapsNdcToViewport) {
  // Viewport fields are X, Y, width, height, MinZ, MaxZ; vpDepth narrows depth to [0.5, 1] to show
  // how z is mapped.
  const D3DVIEWPORT9 vp = {10, 20, 640, 480, 0.0f, 1.0f};
  const D3DVIEWPORT9 vpDepth = {10, 20, 640, 480, 0.5f, 1.0f};
  const struct {
    const D3DVIEWPORT9 *vp;
    D3DXVECTOR3 ndc, screen;
  } cases[] = {
      {&vp, {0, 0, 1}, {330, 260, 1}},
      {&vp, {1, 1, 0.5f}, {650, 20, 0.5f}},
      {&vpDepth, {-1, -1, 0}, {10, 500, 0.5f}},
      {&vpDepth, {0.5f, -0.5f, 1}, {490, 380, 1}},
  };
  D3DXMATRIX id = Identity();
  // Screen x = X + (1 + ndc.x) W / 2, y = Y + (1 - ndc.y) H / 2, z = MinZ + ndc.z (MaxZ - MinZ);
  // for example (0.5,-0.5,1) on vpDepth gives (10 + 480, 20 + 360, 1).
  for (const auto &c : cases) {
    D3DXVECTOR3 out;
    // A null view and world act as identity, and the identity goes in the projection slot one way
    // and in the view slot the other way.
    ExpectVec3(c.screen, *D3DXVec3Project(&out, &c.ndc, c.vp, &id, nullptr, nullptr), 1e-4f);
    ExpectVec3(c.ndc, *D3DXVec3Unproject(&out, &c.screen, c.vp, nullptr, &id, nullptr), 1e-5f);
  }
}

TEST(D3DXVector, ProjectThroughCameraAndBack) {
  const D3DVIEWPORT9 vp = {10, 20, 640, 480, 0.0f, 1.0f};
  D3DXMATRIX view, proj, world;
  D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  // A 90 degree field of view and aspect 4/3 put the visible edge at y = z and x = 4/3 z; depth
  // runs from near 1 to far 101.
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 640.0f / 480.0f, 1, 101);
  D3DXMatrixIdentity(&world);

  const struct {
    D3DXVECTOR3 world, screen;
  } cases[] = {
      {{0, 0, 0}, {330, 260, 0.808f}},
      {{0, 5, 0}, {330, 20, 0.808f}},
      {{20.0f / 3, 0, 0}, {650, 260, 0.808f}},
      {{0, 0, -4}, {330, 260, 0}},  // on the near plane
  };
  for (const auto &c : cases) {
    D3DXVECTOR3 screen, back;
    // Origin is 5 units ahead, so depth = 101/100 * (5 - 1) / 5 = 0.808; y = 5 at that depth
    // reaches the top edge (20) and x = 20/3 the right edge (650).
    ExpectVec3(c.screen, *D3DXVec3Project(&screen, &c.world, &vp, &proj, &view, &world), 1e-3f);
    ExpectVec3(c.world, *D3DXVec3Unproject(&back, &screen, &vp, &proj, &view, &world), 1e-3f);
  }

  // The world matrix applies first.
  D3DXMatrixTranslation(&world, 0, 5, 0);
  D3DXVECTOR3 origin(0, 0, 0), screen;
  // Translating the world by +5 y moves the origin onto the second case, so world must be applied
  // before view and projection.
  ExpectVec3(D3DXVECTOR3(330, 20, 0.808f), *D3DXVec3Project(&screen, &origin, &vp, &proj, &view, &world),
             1e-3f);

  D3DXMATRIX flat;
  D3DXMatrixScaling(&flat, 1, 0, 1);
  // Scaling y to zero makes the combined matrix singular, so Unproject cannot invert it and
  // returns null.
  EXPECT_EQ(nullptr, D3DXVec3Unproject(&screen, &origin, &vp, &flat, nullptr, nullptr));
}

}  // namespace
