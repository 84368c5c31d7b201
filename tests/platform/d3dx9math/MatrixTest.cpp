/*
 * Tests the D3DX matrix functions with GoogleTest: layout and operators, multiplication order and
 * aliasing, rotation, scaling and translation builders, determinants and inverses (including
 * singular input), and the projection, view, reflection and shadow builders. Also covers the
 * composite transformation builders and decomposition. Most tests push known points through a
 * matrix with TransformCoord, which divides by w, and compare them with hand-derived results using
 * the tolerant helpers. Table-driven tests use SCOPED_TRACE so that a failure names its case. A
 * product applies its left factor first throughout.
 */
#include "MathExpect.h"

#include <cmath>
#include <vector>

namespace {

// This is a float, so the sine and cosine of a quarter turn are only near 0 and 1; that is why
// point checks use tolerances.
const float kHalfPi = D3DX_PI / 2;

TEST(D3DXMatrix, LayoutAndOperators) {
  // Sixty-four bytes means sixteen packed floats with no padding; the A16 variant only adds
  // alignment.
  static_assert(sizeof(D3DXMATRIX) == 64);
  static_assert(alignof(D3DXMATRIXA16) == 16);
  D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  // operator() is zero-based, so (1, 2) is the second row and third column, the same element as
  // _23.
  EXPECT_EQ(7.0f, m(1, 2));
  EXPECT_EQ(7.0f, m._23);
  // Storage is row-major, so index 12 is the first element of the fourth row, _41.
  EXPECT_EQ(13.0f, static_cast<const float *>(m)[12]);
  EXPECT_EQ(m * 2.0f, m + m);
  EXPECT_EQ(-m, m * -1.0f);
  EXPECT_EQ(m, Identity() * m);
  EXPECT_EQ(m, m * Identity());

  // Every element, not just the first, must sit on a 16-byte boundary, so the vector's allocation
  // has to honour the type's over-alignment.
  std::vector<D3DXMATRIXA16> frames(7);
  for (auto &f : frames) EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(&f) % 16);
  frames[3] = m;
  EXPECT_EQ(m, frames[3]);
}

TEST(D3DXMatrix, IsIdentity) {
  // The cast binds the returned temporary to a const reference so that its address can be passed.
  EXPECT_TRUE(D3DXMatrixIsIdentity(&static_cast<const D3DXMATRIX &>(Identity())));
  D3DXMATRIX m = Identity();
  // A tiny offset must still fail, so the identity check is exact rather than tolerant.
  m._43 = 1e-7f;
  EXPECT_FALSE(D3DXMatrixIsIdentity(&m));
}

// Row vectors: a point goes through the left matrix first.
TEST(D3DXMatrix, MultiplyOrderIsLeftFirst) {
  D3DXMATRIX t, s, out;
  D3DXMatrixTranslation(&t, 1, 0, 0);
  D3DXMatrixScaling(&s, 2, 2, 2);
  // With t*s the origin moves to (1,0,0) first and is then doubled to (2,0,0). With s*t doubling
  // leaves the origin at 0, and the move then gives (1,0,0).
  ExpectVec3(D3DXVECTOR3(2, 0, 0), TransformCoord(D3DXVECTOR3(0, 0, 0), t * s));
  ExpectVec3(D3DXVECTOR3(1, 0, 0), TransformCoord(D3DXVECTOR3(0, 0, 0), s * t));

  // Output may alias either input.
  D3DXMatrixMultiply(&out, &t, &s);
  // Aliased calls must match the unaliased product, so the result has to be computed from the
  // inputs before the output is overwritten.
  D3DXMATRIX a = t;
  D3DXMatrixMultiply(&a, &a, &s);
  EXPECT_EQ(out, a);
  a = s;
  D3DXMatrixMultiply(&a, &t, &a);
  EXPECT_EQ(out, a);

  D3DXMATRIX mt, expected;
  // This checks MultiplyTranspose against the plain product above, transposed.
  D3DXMatrixMultiplyTranspose(&mt, &t, &s);
  D3DXMatrixTranspose(&expected, &out);
  EXPECT_EQ(expected, mt);
}

TEST(D3DXMatrix, TransposeInPlace) {
  D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  // Output aliases input, so each pair must be swapped without losing either value.
  D3DXMatrixTranspose(&m, &m);
  EXPECT_EQ(D3DXMATRIX(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16), m);
}

// One row of the point table: name feeds SCOPED_TRACE, and in must map to out under m.
struct PointCase {
  const char *name;
  D3DXMATRIX m;
  D3DXVECTOR3 in, out;
};

// These wrappers return the builders' results by value so matrices can be written inside brace
// initialisers.
D3DXMATRIX RotX(float a) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationX(&m, a);
}
D3DXMATRIX RotY(float a) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationY(&m, a);
}
D3DXMATRIX RotZ(float a) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationZ(&m, a);
}
D3DXMATRIX RotAxis(D3DXVECTOR3 axis, float a) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationAxis(&m, &axis, a);
}
D3DXMATRIX Ypr(float y, float p, float r) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationYawPitchRoll(&m, y, p, r);
}
D3DXMATRIX Trans(float x, float y, float z) {
  D3DXMATRIX m;
  return *D3DXMatrixTranslation(&m, x, y, z);
}
D3DXMATRIX Scale(float x, float y, float z) {
  D3DXMATRIX m;
  return *D3DXMatrixScaling(&m, x, y, z);
}

TEST(D3DXMatrix, BasicTransformsMoveKnownPoints) {
  // Left-handed quarter turns take y to z about x, z to x about y, and x to y about z. Thirty
  // degrees sends (2,0,0) to (2cos30, 2sin30) = (√3, 1). A third of a turn about (1,1,1) cycles
  // the axes. Ypr applies roll, then pitch, then yaw, so y pitched to z is then yawed to x.
  const PointCase cases[] = {
      {"rotx y->z", RotX(kHalfPi), {0, 1, 0}, {0, 0, 1}},
      {"rotx z->-y", RotX(kHalfPi), {0, 0, 1}, {0, -1, 0}},
      {"roty z->x", RotY(kHalfPi), {0, 0, 1}, {1, 0, 0}},
      {"roty x->-z", RotY(kHalfPi), {1, 0, 0}, {0, 0, -1}},
      {"rotz x->y", RotZ(kHalfPi), {1, 0, 0}, {0, 1, 0}},
      {"rotz 30deg", RotZ(D3DXToRadian(30.0f)), {2, 0, 0}, {std::sqrt(3.0f), 1, 0}},
      {"axis unnormalised z", RotAxis({0, 0, 2}, kHalfPi), {1, 0, 0}, {0, 1, 0}},
      {"axis (1,1,1) cycles", RotAxis({1, 1, 1}, 2 * D3DX_PI / 3), {1, 0, 0}, {0, 1, 0}},
      {"axis (1,1,1) cycles y", RotAxis({1, 1, 1}, 2 * D3DX_PI / 3), {0, 1, 0}, {0, 0, 1}},
      {"axis -x", RotAxis({-1, 0, 0}, kHalfPi), {0, 1, 0}, {0, 0, -1}},
      {"yaw only", Ypr(kHalfPi, 0, 0), {0, 0, 1}, {1, 0, 0}},
      {"pitch then yaw", Ypr(kHalfPi, kHalfPi, 0), {0, 1, 0}, {1, 0, 0}},
      {"roll then pitch", Ypr(0, kHalfPi, kHalfPi), {1, 0, 0}, {0, 0, 1}},
      {"translation", Trans(1, 2, 3), {1, 1, 1}, {2, 3, 4}},
      {"scaling", Scale(2, 3, 4), {1, 1, -1}, {2, 3, -4}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectVec3(c.out, TransformCoord(c.in, c.m));
  }
}

TEST(D3DXMatrix, RotationAxisAgreesWithAxisRotations) {
  // The angles cover negative values, zero and more than a half turn; axis lengths 3 and 0.5 show
  // that the axis is normalised before use.
  for (float a : {-2.5f, -0.3f, 0.0f, 0.9f, 3.0f}) {
    ExpectMatrix(RotX(a), RotAxis({1, 0, 0}, a));
    ExpectMatrix(RotY(a), RotAxis({0, 3, 0}, a));
    ExpectMatrix(RotZ(a), RotAxis({0, 0, 0.5f}, a));
  }
}

TEST(D3DXMatrix, DeterminantOfKnownMatrices) {
  // The translated rotation has determinant 1 because neither factor changes volume; the mirror
  // Scale(2,-1,1) gives a negative value.
  const struct {
    D3DXMATRIX m;
    float det;
  } cases[] = {
      {Identity(), 1},
      {Scale(2, 3, 4), 24},
      {Scale(2, -1, 1), -2},
      {Trans(5, 6, 7) * RotAxis({1, 2, 3}, 1.2f), 1},
      {D3DXMATRIX(2, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 5, 6, 7, 1), -4},
      {D3DXMATRIX(1, 2, 3, 4, 0, 1, 5, 6, 2, 0, 1, 1, 3, 1, 0, 2), 28},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(cases[i].det, D3DXMatrixDeterminant(&cases[i].m), 1e-4f);
  }
}

TEST(D3DXMatrix, InverseTimesMatrixIsIdentity) {
  for (const D3DXMATRIX &m : SampleMatrices()) {
    D3DXMATRIX inv;
    float det = 0;
    // The returned pointer must be the output. The determinant written through the second argument
    // must match D3DXMatrixDeterminant.
    ASSERT_EQ(&inv, D3DXMatrixInverse(&inv, &det, &m));
    EXPECT_NEAR(D3DXMatrixDeterminant(&m), det, 1e-4f);
    ExpectMatrix(Identity(), m * inv, 1e-4f);
    ExpectMatrix(Identity(), inv * m, 1e-4f);
  }
}

TEST(D3DXMatrix, InverseOfKnownMatrices) {
  D3DXMATRIX inv;
  D3DXMATRIX t = Trans(1, 2, 3);
  // A null determinant pointer is accepted. Inverting a translation negates the offset, inverting
  // a scale inverts each factor, and a pure rotation's inverse is its transpose.
  ExpectMatrix(Trans(-1, -2, -3), *D3DXMatrixInverse(&inv, nullptr, &t));
  D3DXMATRIX s = Scale(2, 4, -8);
  ExpectMatrix(Scale(0.5f, 0.25f, -0.125f), *D3DXMatrixInverse(&inv, nullptr, &s));
  D3DXMATRIX r = RotAxis({1, 2, 3}, 0.8f), rt;
  D3DXMatrixTranspose(&rt, &r);
  ExpectMatrix(rt, *D3DXMatrixInverse(&inv, nullptr, &r));

  // In place.
  D3DXMATRIX m = SampleMatrices()[0], copy = m;
  // Output aliases input here; the saved copy verifies the result.
  ASSERT_NE(nullptr, D3DXMatrixInverse(&m, nullptr, &m));
  ExpectMatrix(Identity(), copy * m, 1e-4f);
}

TEST(D3DXMatrix, SingularInverseFailsAndLeavesOutput) {
  // The singular cases are a zero scale, a matrix whose second row is twice its first, and all
  // zeros.
  const D3DXMATRIX singular[] = {Scale(1, 0, 1), D3DXMATRIX(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1),
                                 D3DXMATRIX(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)};
  for (const auto &m : singular) {
    // The sentinel 7s and 99 detect writes: on failure the call returns null, sets the determinant
    // to 0 and leaves the output untouched.
    D3DXMATRIX out(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7), before = out;
    float det = 99;
    EXPECT_EQ(nullptr, D3DXMatrixInverse(&out, &det, &m));
    EXPECT_EQ(0.0f, det);
    EXPECT_EQ(before, out);
  }
}

TEST(D3DXMatrix, PerspectiveFovLHKnownValues) {
  D3DXMATRIX p;
  // With a 90-degree fov, yScale = 1/tan(45°) = 1 and xScale = 1/2 = 0.5. Then _33 = 101/(101-1) =
  // 1.01 and _43 = -1*1.01. _34 = 1 copies z into w.
  D3DXMatrixPerspectiveFovLH(&p, kHalfPi, 2.0f, 1.0f, 101.0f);
  ExpectMatrix(D3DXMATRIX(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0), p);
  // Near plane to depth 0, far plane to depth 1, the frustum edge to x = 1.
  ExpectVec3(D3DXVECTOR3(0, 0, 0), TransformCoord({0, 0, 1}, p));
  ExpectVec3(D3DXVECTOR3(0, 0, 1), TransformCoord({0, 0, 101}, p));
  // x' = 202*0.5 = 101 and w = 101, so x divides to 1; y gives -101/101 = -1.
  ExpectVec3(D3DXVECTOR3(1, -1, 1), TransformCoord({202, -101, 101}, p));
}

// The fov, aspect and planes can be read back from the matrix; the depth-bias path relies on it.
TEST(D3DXMatrix, PerspectiveFovLHParametersReadBack) {
  const float params[][4] = {
      {0.8f, 1.333f, 1.0f, 1000.0f}, {1.2f, 0.75f, 0.1f, 50.0f}, {2.0f, 1.0f, 5.0f, 6.0f}};
  for (const auto &q : params) {
    D3DXMATRIX p;
    D3DXMatrixPerspectiveFovLH(&p, q[0], q[1], q[2], q[3]);
    // _43/(1-_33) = (-zn*zf/(zf-zn)) / (-zn/(zf-zn)) = zf. The near plane then follows because 1 -
    // 1/_33 = zn/zf.
    const float zf = p._43 / (1 - p._33);
    EXPECT_NEAR(q[0], 2 * std::atan(1 / p._22), 1e-5f);
    EXPECT_NEAR(q[1], p._22 / p._11, 1e-5f);
    // Plane checks use relative tolerances because 1 - _33 cancels heavily when zf is far above
    // zn; for the first row it is 1 - 1.001.
    EXPECT_NEAR(q[3], zf, q[3] * 1e-3f);
    EXPECT_NEAR(q[2], (1 - 1 / p._33) * zf, q[2] * 1e-3f);
  }
}

TEST(D3DXMatrix, OrthoKnownPoints) {
  D3DXMATRIX o;
  // Width 200 and height 100 give _11 = 2/200 and _22 = 2/100. Depth 1..11 maps to 0..1 with _33 =
  // 1/10 and _43 = -1/10.
  D3DXMatrixOrthoLH(&o, 200, 100, 1, 11);
  ExpectMatrix(D3DXMATRIX(0.01f, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, 0.1f, 0, 0, 0, -0.1f, 1), o);
  ExpectVec3(D3DXVECTOR3(1, 1, 1), TransformCoord({100, 50, 11}, o));
  ExpectVec3(D3DXVECTOR3(-1, -1, 0), TransformCoord({-100, -50, 1}, o));

  // A pixel grid with y down.
  D3DXMatrixOrthoOffCenterLH(&o, 0, 640, 480, 0, 0, 1);
  ExpectVec3(D3DXVECTOR3(-1, 1, 0), TransformCoord({0, 0, 0}, o));
  ExpectVec3(D3DXVECTOR3(1, -1, 1), TransformCoord({640, 480, 1}, o));
  ExpectVec3(D3DXVECTOR3(0, 0, 0.5f), TransformCoord({320, 240, 0.5f}, o));
  D3DXMatrixOrthoOffCenterLH(&o, -2, 6, -1, 3, 2, 4);
  ExpectVec3(D3DXVECTOR3(-1, -1, 0), TransformCoord({-2, -1, 2}, o));
  ExpectVec3(D3DXVECTOR3(1, 1, 1), TransformCoord({6, 3, 4}, o));
}

TEST(D3DXMatrix, LookAtLHPutsTargetOnPositiveZ) {
  // view is the expected view-space point, with the target on +z at the eye distance. For eye
  // (5,0,0) looking along -x, right = up × forward = (0,0,1), so world +z becomes view +x.
  const struct {
    D3DXVECTOR3 eye, at, up;
    D3DXVECTOR3 world, view;
  } cases[] = {
      {{0, 0, -5}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 5}},
      {{0, 0, -5}, {0, 0, 0}, {0, 1, 0}, {1, 2, -5}, {1, 2, 0}},
      {{5, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 5}},
      {{5, 0, 0}, {0, 0, 0}, {0, 1, 0}, {5, 1, 0}, {0, 1, 0}},
      {{5, 0, 0}, {0, 0, 0}, {0, 1, 0}, {5, 0, 1}, {1, 0, 0}},
      // Z-up, an up vector not perpendicular to the view direction.
      {{0, -3, 4}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 5}},
      {{0, -3, 4}, {0, 0, 0}, {0, 0, 1}, {1, -3, 4}, {-1, 0, 0}},
      {{0, -3, 4}, {0, 0, 0}, {0, 0, 1}, {0, -3 + 0.8f, 4 + 0.6f}, {0, 1, 0}},
  };
  // For eye (0,-3,4), forward is (0,0.6,-0.8), right is (-1,0,0) and the recomputed up is
  // (0,0.8,0.6), which gives the last three rows.
  for (const auto &c : cases) {
    D3DXMATRIX v;
    D3DXMatrixLookAtLH(&v, &c.eye, &c.at, &c.up);
    ExpectVec3(c.view, TransformCoord(c.world, v));
    // A determinant of 1 means a proper rotation plus translation with no mirroring.
    EXPECT_NEAR(1.0f, D3DXMatrixDeterminant(&v), 1e-5f);
  }
}

TEST(D3DXMatrix, ReflectMirrorsAboutPlane) {
  // Planes need not be normalised: (0,0,3,-6) is z = 2. For x + y = 0, normal (1,1)/√2 and
  // distance 1/√2 move (1,0,0) by -(1,1) to (0,-1,0).
  const struct {
    D3DXPLANE plane;
    D3DXVECTOR3 in, out;
  } cases[] = {
      {{0, 0, 3, -6}, {1, 2, 5}, {1, 2, -1}},  // z = 2, unnormalised
      {{0, 0, 1, 0}, {4, 5, 6}, {4, 5, -6}},
      {{1, 1, 0, 0}, {1, 0, 0}, {0, -1, 0}},
      {{0, -1, 0, 1}, {0, 3, 7}, {0, -1, 7}},  // y = 1
  };
  for (const auto &c : cases) {
    D3DXMATRIX r;
    D3DXMatrixReflect(&r, &c.plane);
    ExpectVec3(c.out, TransformCoord(c.in, r));
    // Reflecting twice returns every point, so each reflection is its own inverse.
    ExpectMatrix(Identity(), r * r);
  }
}

TEST(D3DXMatrix, ShadowFlattensAlongLightRays) {
  // Light w = 1 is a point light and w = 0 is a direction. A light at height 10 over z = 0 pushes
  // (1,1,5), halfway down, out to (2,2,0). The slanted direction (1,0,1) slides (0,0,3) two units
  // back along it onto z = 1, giving (-2,0,1).
  const struct {
    D3DXVECTOR4 light;
    D3DXPLANE plane;
    D3DXVECTOR3 in, out;
  } cases[] = {
      {{0, 0, 10, 1}, {0, 0, 1, 0}, {1, 1, 5}, {2, 2, 0}},    // point light
      {{0, 0, 10, 1}, {0, 0, 2, 0}, {3, -1, 0}, {3, -1, 0}},  // on the plane already
      {{0, 0, 1, 0}, {0, 0, 1, 0}, {3, 4, 5}, {3, 4, 0}},     // straight down
      {{1, 0, 1, 0}, {0, 0, 1, -1}, {0, 0, 3}, {-2, 0, 1}},   // slanted, plane z = 1
  };
  for (const auto &c : cases) {
    D3DXMATRIX s;
    D3DXMatrixShadow(&s, &c.light, &c.plane);
    ExpectVec3(c.out, TransformCoord(c.in, s));
    // A point between the light and the plane keeps a positive w, so it is not clipped.
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, &c.in, &s);
    EXPECT_GT(h.w, 0.0f);
  }
}

TEST(D3DXMatrix, TransformationKnownPoints) {
  D3DXQUATERNION quarterZ(0, 0, std::sin(D3DX_PI / 4), std::cos(D3DX_PI / 4));
  D3DXVECTOR3 one(1, 0, 0), scale2x(2, 1, 1), scale2(2, 2, 2), lift(0, 0, 1);
  D3DXMATRIX m;

  // All-null arguments give the identity.
  EXPECT_EQ(Identity(), *D3DXMatrixTransformation(&m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

  // Scale about a centre.
  D3DXMatrixTransformation(&m, &one, nullptr, &scale2, nullptr, nullptr, nullptr);
  // Scaling by 2 about (1,0,0) keeps the centre fixed and sends x = 2 to 1 + 2*1 = 3.
  ExpectVec3(D3DXVECTOR3(1, 0, 0), TransformCoord({1, 0, 0}, m));
  ExpectVec3(D3DXVECTOR3(3, 0, 0), TransformCoord({2, 0, 0}, m));

  // Scaling axes turned a quarter about z: the x scale acts on y.
  D3DXMatrixTransformation(&m, nullptr, &quarterZ, &scale2x, nullptr, nullptr, nullptr);
  ExpectVec3(D3DXVECTOR3(0, 2, 0), TransformCoord({0, 1, 0}, m));
  ExpectVec3(D3DXVECTOR3(1, 0, 0), TransformCoord({1, 0, 0}, m));
  // An eighth turn: the x scale acts along the diagonal (1, 1), not (1, -1).
  D3DXQUATERNION eighthZ(0, 0, std::sin(D3DX_PI / 8), std::cos(D3DX_PI / 8));
  D3DXMatrixTransformation(&m, nullptr, &eighthZ, &scale2x, nullptr, nullptr, nullptr);
  ExpectVec3(D3DXVECTOR3(2, 2, 0), TransformCoord({1, 1, 0}, m));
  ExpectVec3(D3DXVECTOR3(1, -1, 0), TransformCoord({1, -1, 0}, m));

  // Scale, then turn about a centre, then translate.
  D3DXMatrixTransformation(&m, nullptr, nullptr, &scale2x, &one, &quarterZ, &lift);
  // (1,0,0) scales to (2,0,0), one unit right of the rotation centre. It turns to one unit up,
  // (1,1,0), and is then lifted. (0.5,0,0) scales onto the centre and is only lifted.
  ExpectVec3(D3DXVECTOR3(1, 1, 1), TransformCoord({1, 0, 0}, m));
  ExpectVec3(D3DXVECTOR3(1, 0, 1), TransformCoord({0.5f, 0, 0}, m));

  // A texture matrix as the engine builds it: zero z scale, turned about (0.5, 0.5).
  D3DXVECTOR3 uvScale(2, 3, 0), centre(0.5f, 0.5f, 0), scroll(0.25f, 0, 0);
  D3DXMatrixTransformation(&m, nullptr, nullptr, &uvScale, &centre, &quarterZ, &scroll);
  // (1,1) scales to (2,3), which is (1.5,2.5) from the centre. It turns to (-2.5,1.5), returns to
  // (-2,2) and scrolls to (-1.75,2). The zero z scale makes input z irrelevant, as the next check
  // shows.
  ExpectVec3(D3DXVECTOR3(-1.75f, 2, 0), TransformCoord({1, 1, 0}, m));
  ExpectVec3(D3DXVECTOR3(-1.75f, 2, 0), TransformCoord({1, 1, 5}, m));
}

TEST(D3DXMatrix, AffineTransformationKnownPoints) {
  D3DXQUATERNION quarterZ(0, 0, std::sin(D3DX_PI / 4), std::cos(D3DX_PI / 4));
  D3DXVECTOR3 centre(1, 0, 0), lift(0, 0, 1);
  D3DXMATRIX m;
  // Uniform scale 2, a quarter turn about (1,0,0), then the lift. The origin stays put under the
  // scale, sits one unit left of the centre, turns to (1,-1,0) and is lifted.
  D3DXMatrixAffineTransformation(&m, 2, &centre, &quarterZ, &lift);
  ExpectVec3(D3DXVECTOR3(1, 1, 1), TransformCoord({1, 0, 0}, m));
  ExpectVec3(D3DXVECTOR3(1, -1, 1), TransformCoord({0, 0, 0}, m));
  // Null centre, rotation and translation reduce the builder to uniform scaling.
  D3DXMatrixAffineTransformation(&m, 3, nullptr, nullptr, nullptr);
  EXPECT_EQ(Scale(3, 3, 3), m);
}

TEST(D3DXMatrix, DecomposeRecoversParts) {
  const D3DXVECTOR3 scale(2, 0.5f, 3), axis(1, -2, 0.5f), move(4, -5, 6);
  D3DXQUATERNION rot;
  D3DXQuaternionRotationAxis(&rot, &axis, 2.2f);
  D3DXMATRIX m;
  // There are no centres, so the matrix is exactly scale, then rotation, then translation, the
  // parts decomposition should return.
  D3DXMatrixTransformation(&m, nullptr, nullptr, &scale, nullptr, &rot, &move);

  D3DXVECTOR3 s, t;
  D3DXQUATERNION q;
  ASSERT_EQ(S_OK, D3DXMatrixDecompose(&s, &q, &t, &m));
  ExpectVec3(scale, s);
  ExpectVec3(move, t);
  // q and -q are the same rotation, so the sign is matched to the original before the components
  // are compared.
  if (q.w * rot.w < 0) q = -q;
  EXPECT_NEAR(rot.x, q.x, kTol);
  EXPECT_NEAR(rot.y, q.y, kTol);
  EXPECT_NEAR(rot.z, q.z, kTol);
  EXPECT_NEAR(rot.w, q.w, kTol);

  D3DXMATRIX flat = Scale(1, 0, 1);
  // Decomposition fails for a zero scale axis and for a null scale output.
  EXPECT_NE(S_OK, D3DXMatrixDecompose(&s, &q, &t, &flat));
  EXPECT_NE(S_OK, D3DXMatrixDecompose(nullptr, &q, &t, &m));
}

}  // namespace
