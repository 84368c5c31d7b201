/*
 * Checks the D3DX quaternion, plane, colour and angle helpers against independent references.
 * Quaternion results go through FromQuat and are compared with the matching D3DX matrix builders.
 * Planes are checked by evaluating their equation at the points they were built from. Colours are
 * checked against channel values worked out by hand. ExpectSameRotation compares quaternions up to
 * sign, because q and -q stand for the same rotation. Each test builds its own inputs, so the
 * tests share no state and can run in any order.
 */
#include "MathExpect.h"

#include <cmath>

namespace {

// Turns a quaternion into its rotation matrix, so that quaternion operations can be compared with
// the D3DX matrix functions through ExpectMatrix.
D3DXMATRIX FromQuat(const D3DXQUATERNION &q) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationQuaternion(&m, &q);
}

// Flips actual to -actual when the two point into opposite half-spaces (negative dot product),
// then compares component by component within kTol. Example: (0,0,-0.7071,-0.7071) against
// (0,0,0.7071,0.7071) has dot -1, is negated and passes.
void ExpectSameRotation(const D3DXQUATERNION &expected, D3DXQUATERNION actual) {
  if (D3DXQuaternionDot(&expected, &actual) < 0) actual = -actual;
  EXPECT_NEAR(expected.x, actual.x, kTol);
  EXPECT_NEAR(expected.y, actual.y, kTol);
  EXPECT_NEAR(expected.z, actual.z, kTol);
  EXPECT_NEAR(expected.w, actual.w, kTol);
}

// Yaw, pitch, roll triples in radians; the all-zero row covers the identity and the others mix
// signs and reach angles near pi.
const float kAngles[][3] = {{0, 0, 0}, {0.3f, -1.1f, 2.0f}, {2.9f, 0.2f, -0.4f}, {-1.5f, 1.5f, 3.1f}};

TEST(D3DXQuaternion, AxisAngleMatchesMatrix) {
  // The axes are deliberately not unit length, so the quaternion builder must normalise them
  // itself; the length check below depends on that.
  const D3DXVECTOR3 axes[] = {{1, 0, 0}, {0, 2, 0}, {1, -2, 0.5f}, {-3, 1, 1}};
  for (const auto &axis : axes) {
    for (float angle : {-2.0f, 0.4f, 3.0f}) {
      D3DXQUATERNION q;
      D3DXMATRIX m;
      D3DXQuaternionRotationAxis(&q, &axis, angle);
      // Even with axis (0,2,0) or (-3,1,1) the result must be a unit quaternion, otherwise
      // FromQuat would also scale.
      EXPECT_NEAR(1.0f, D3DXQuaternionLength(&q), kTol);
      ExpectMatrix(*D3DXMatrixRotationAxis(&m, &axis, angle), FromQuat(q));
    }
  }
  // Quarter turn about z: (0, 0, sin 45°, cos 45°).
  D3DXVECTOR3 z(0, 0, 1);
  D3DXQUATERNION q;
  ExpectSameRotation(D3DXQUATERNION(0, 0, std::sqrt(0.5f), std::sqrt(0.5f)),
                     *D3DXQuaternionRotationAxis(&q, &z, D3DX_PI / 2));
}

TEST(D3DXQuaternion, YawPitchRollMatchesMatrix) {
  for (const auto &a : kAngles) {
    D3DXQUATERNION q;
    D3DXMATRIX m;
    D3DXQuaternionRotationYawPitchRoll(&q, a[0], a[1], a[2]);
    ExpectMatrix(*D3DXMatrixRotationYawPitchRoll(&m, a[0], a[1], a[2]), FromQuat(q));
  }
}

// Q1 * Q2 rotates by Q1 first, like the matrix product.
TEST(D3DXQuaternion, MultiplyComposesLikeMatrices) {
  D3DXQUATERNION q1, q2, q;
  D3DXQuaternionRotationYawPitchRoll(&q1, 0.3f, -1.1f, 2.0f);
  D3DXQuaternionRotationYawPitchRoll(&q2, 2.9f, 0.2f, -0.4f);
  // Checks both the function and the operator*, so the two must keep the same operand order as the
  // matrix product.
  ExpectMatrix(FromQuat(q1) * FromQuat(q2), FromQuat(*D3DXQuaternionMultiply(&q, &q1, &q2)));
  ExpectMatrix(FromQuat(q1) * FromQuat(q2), FromQuat(q1 * q2));
  // Known value: i * j with D3DX order is q2·q1 = j·i = -k.
  D3DXQUATERNION i(1, 0, 0, 0), j(0, 1, 0, 0);
  // Exact equality is possible because only zeros and ones are involved: Hamilton order gives i*j
  // = +k, so -k shows the operands are swapped.
  EXPECT_EQ(D3DXQUATERNION(0, 0, -1, 0), *D3DXQuaternionMultiply(&q, &i, &j));
  // In place.
  q = q1;
  q *= q2;
  // After *= the result must equal the binary product, so the in-place form may not overwrite q
  // before it has read all of it.
  ExpectSameRotation(q1 * q2, q);
}

TEST(D3DXQuaternion, FromMatrixRoundTripsEveryBranch) {
  const D3DXVECTOR3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {-1, 0.2f, 0.1f}};
  for (const auto &axis : axes) {
    for (float angle : {0.0f, 0.5f, 2.0f, 3.0f, 3.14f}) {  // large angles reach the negative-trace branches
      D3DXMATRIX m;
      D3DXQUATERNION expected, q;
      D3DXMatrixRotationAxis(&m, &axis, angle);
      D3DXQuaternionRotationAxis(&expected, &axis, angle);
      // The matrix-to-quaternion path may return either sign, which ExpectSameRotation tolerates;
      // angle 0 covers the identity, positive-trace case.
      ExpectSameRotation(expected, *D3DXQuaternionRotationMatrix(&q, &m));
    }
  }
}

TEST(D3DXQuaternion, InverseNormalizeConjugate) {
  D3DXQUATERNION q(1, 2, 3, 4), out, prod;
  // The conjugate negates x, y and z and keeps w, exactly.
  EXPECT_EQ(D3DXQUATERNION(-1, -2, -3, 4), *D3DXQuaternionConjugate(&out, &q));
  D3DXQuaternionInverse(&out, &q);
  D3DXQuaternionMultiply(&prod, &q, &out);
  // q times its inverse must be the identity even though q is not unit length (length sqrt 30), so
  // the inverse must divide by the squared length.
  ExpectSameRotation(D3DXQUATERNION(0, 0, 0, 1), prod);
  D3DXQuaternionNormalize(&out, &q);
  EXPECT_NEAR(1.0f, D3DXQuaternionLength(&out), kTol);
  // Length of (1,2,3,4) is sqrt(1+4+9+16) = sqrt 30, so the normalised w is 4/sqrt 30, about
  // 0.730.
  EXPECT_NEAR(4.0f / std::sqrt(30.0f), out.w, kTol);
  D3DXQUATERNION zero(0, 0, 0, 0);
  // A zero quaternion normalises to zero rather than to NaNs from dividing by zero.
  EXPECT_EQ(zero, *D3DXQuaternionNormalize(&out, &zero));
  EXPECT_TRUE(D3DXQuaternionIsIdentity(D3DXQuaternionIdentity(&out)));

  D3DXVECTOR3 axis;
  float angle = 0;
  D3DXQUATERNION half(0, 0, std::sin(0.6f), std::cos(0.6f));
  // The half-angle form stores sin(0.6) and cos(0.6), so the full angle returned is 2 * 0.6 = 1.2.
  D3DXQuaternionToAxisAngle(&half, &axis, &angle);
  EXPECT_NEAR(1.2f, angle, kTol);
  // The axis comes back as the raw x, y, z part, with length sin 0.6 and not normalised.
  ExpectVec3(D3DXVECTOR3(0, 0, std::sin(0.6f)), axis);
}

TEST(D3DXQuaternion, SlerpEndsMidpointAndShortArc) {
  D3DXVECTOR3 z(0, 0, 1);
  D3DXQUATERNION a, b, out;
  D3DXQuaternionRotationAxis(&a, &z, 0.0f);
  D3DXQuaternionRotationAxis(&b, &z, 1.0f);
  // t = 0 and t = 1 must give the end rotations themselves.
  ExpectSameRotation(a, *D3DXQuaternionSlerp(&out, &a, &b, 0));
  ExpectSameRotation(b, *D3DXQuaternionSlerp(&out, &a, &b, 1));
  D3DXQUATERNION mid;
  D3DXQuaternionRotationAxis(&mid, &z, 0.25f);
  // Both ends turn about z by 0 and 1 radian, so a quarter of the way is a turn of 0.25 radian.
  ExpectSameRotation(mid, *D3DXQuaternionSlerp(&out, &a, &b, 0.25f));
  // -b is the same rotation; the path still goes the short way.
  D3DXQUATERNION nb = -b;
  // Against -b the dot product is negative, so slerp must flip one end to take the shorter arc and
  // reach the same 0.25 turn.
  ExpectSameRotation(mid, *D3DXQuaternionSlerp(&out, &a, &nb, 0.25f));
  // Identical ends do not divide by zero.
  ExpectSameRotation(b, *D3DXQuaternionSlerp(&out, &b, &b, 0.5f));
}

TEST(D3DXPlane, FromPointNormalAndPoints) {
  D3DXPLANE p;
  D3DXVECTOR3 point(1, 2, 3), up(0, 0, 1);
  // The offset is -dot(normal, point): (0,0,1) with (1,2,3) gives 3, so d = -3.
  EXPECT_EQ(D3DXPLANE(0, 0, 1, -3), *D3DXPlaneFromPointNormal(&p, &point, &up));
  D3DXVECTOR3 n(2, 0, 0);  // not normalised: kept as given
  // With normal (2,0,0) the dot product with (1,2,3) is 2, giving d = -2, and the normal stays
  // length 2.
  EXPECT_EQ(D3DXPLANE(2, 0, 0, -2), *D3DXPlaneFromPointNormal(&p, &point, &n));

  // Each case gives three points and the plane expected from them: normalised cross(b - a, c - a),
  // with d making a lie on it.
  const struct {
    D3DXVECTOR3 a, b, c;
    D3DXPLANE plane;
  } cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1, 0}},
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1, 0}},  // other winding
      {{0, 0, 5}, {4, 0, 5}, {0, 9, 5}, {0, 0, 1, -5}},  // normal normalised
      {{1, 0, 0},
       {0, 1, 0},
       {0, 0, 1},
       {1 / std::sqrt(3.0f), 1 / std::sqrt(3.0f), 1 / std::sqrt(3.0f), -1 / std::sqrt(3.0f)}},
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0, 0}},  // collinear: no NaN
  };
  // Example for the fourth case: (b - a) x (c - a) = (-1,1,0) x (-1,0,1) = (1,1,1), scaled to
  // 1/sqrt 3 each, and d = -dot(n, a) = -1/sqrt 3.
  for (const auto &c : cases) {
    D3DXPlaneFromPoints(&p, &c.a, &c.b, &c.c);
    ExpectPlane(c.plane, p);
    // Every source point must evaluate to zero on its plane; for the collinear case this holds
    // trivially because the plane is all zeros.
    for (const D3DXVECTOR3 &v : {c.a, c.b, c.c}) EXPECT_NEAR(0.0f, D3DXPlaneDotCoord(&p, &v), kTol);
  }
}

TEST(D3DXPlane, NormalizeDotsAndIntersection) {
  D3DXPLANE p(0, 0, 2, 4), out;
  // Normalising divides all four coefficients by the normal's length 2, so d also halves:
  // (0,0,2,4) becomes (0,0,1,2).
  ExpectPlane(D3DXPLANE(0, 0, 1, 2), *D3DXPlaneNormalize(&out, &p));
  D3DXPLANE zero(0, 0, 0, 5);
  // A zero normal gives an all-zero plane, with d cleared as well, instead of dividing by zero.
  ExpectPlane(D3DXPLANE(0, 0, 0, 0), *D3DXPlaneNormalize(&out, &zero));

  D3DXVECTOR3 above(1, 1, 1);
  D3DXVECTOR4 h(1, 1, 1, 2);
  // The dots use the unnormalised p = (0,0,2,4): DotCoord adds d (2*1 + 4 = 6), DotNormal leaves
  // it out (2), and Dot weighs it by w (2 + 4*2 = 10).
  EXPECT_FLOAT_EQ(6.0f, D3DXPlaneDotCoord(&p, &above));
  EXPECT_FLOAT_EQ(2.0f, D3DXPlaneDotNormal(&p, &above));
  EXPECT_FLOAT_EQ(10.0f, D3DXPlaneDot(&p, &h));

  D3DXPLANE z1(0, 0, 1, -1);
  D3DXVECTOR3 a(0, 0, 0), b(2, 0, 2), c(5, 0, 0), hit;
  // The segment from (0,0,0) to (2,0,2) crosses z = 1 halfway, at (1,0,1).
  ExpectVec3(D3DXVECTOR3(1, 0, 1), *D3DXPlaneIntersectLine(&hit, &z1, &a, &b));
  // The line from a to c lies in z = 0, parallel to the plane, so no point exists and the function
  // returns null.
  EXPECT_EQ(nullptr, D3DXPlaneIntersectLine(&hit, &z1, &a, &c));
}

// A plane moved by the inverse transpose of T contains the points of the old plane moved by T.
TEST(D3DXPlane, TransformByInverseTranspose) {
  D3DXPLANE p, moved;
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, 0, 0, 3);
  D3DXPLANE ground(0, 0, 1, 0);
  D3DXMATRIX it;
  D3DXMatrixInverse(&it, nullptr, &t);
  D3DXMatrixTranspose(&it, &it);
  // The inverse transpose of a +3 z translation moves the ground plane z = 0 to z = 3, that is d =
  // -3.
  ExpectPlane(D3DXPLANE(0, 0, 1, -3), *D3DXPlaneTransform(&moved, &ground, &it));

  D3DXVECTOR3 pts[] = {{1, 0, 0}, {0, 2, 1}, {3, -1, 2}};
  D3DXPlaneFromPoints(&p, &pts[0], &pts[1], &pts[2]);
  // For each sample matrix, the three points moved by m must lie on the plane moved by m's inverse
  // transpose.
  for (const D3DXMATRIX &m : SampleMatrices()) {
    D3DXMatrixInverse(&it, nullptr, &m);
    D3DXMatrixTranspose(&it, &it);
    D3DXPlaneTransform(&moved, &p, &it);
    // Normalising keeps the 1e-4 tolerance meaningful, because scaling matrices also scale the
    // plane's coefficients and with them the residual.
    D3DXPlaneNormalize(&moved, &moved);
    for (const auto &v : pts) {
      const D3DXVECTOR3 w = TransformCoord(v, m);
      EXPECT_NEAR(0.0f, D3DXPlaneDotCoord(&moved, &w), 1e-4f);
    }
  }
  // In place.
  const D3DXPLANE original = ground;
  // it still holds the inverse transpose of the last sample matrix here; writing over the input
  // must give the same exact result as a separate output.
  D3DXPlaneTransform(&ground, &ground, &it);
  EXPECT_EQ(ground, *D3DXPlaneTransform(&moved, &original, &it));
}

TEST(D3DXColor, DwordConversions) {
  // The DWORD is read as A, R, G, B from the top byte down: 0x80 alpha (128), 0xFF red, 0x40 green
  // (64), 0x00 blue.
  const D3DXCOLOR c(0x80FF4000u);
  EXPECT_FLOAT_EQ(1.0f, c.r);
  EXPECT_FLOAT_EQ(64.0f / 255.0f, c.g);
  EXPECT_FLOAT_EQ(0.0f, c.b);
  EXPECT_FLOAT_EQ(128.0f / 255.0f, c.a);

  const struct {
    D3DXCOLOR in;
    DWORD out;
  } cases[] = {
      {{1, 0, 0, 1}, 0xFFFF0000u},
      {{1.5f, -0.2f, 0.5f, 1}, 0xFFFF0080u},
      {{0.2f, 0.4f, 0.6f, 0}, 0x00336699u},
      {{0.001f, 0.999f, 0.5f / 255, 0.25f}, 0x4000FF01u},
  };
  // Channels are clamped to [0,1] and scaled by 255 with rounding: 1.5 gives 0xFF, -0.2 gives 0,
  // 0.5 gives 0x80, 0.999 gives 0xFF rather than 0xFE, and 0.25 gives 0x40.
  for (const auto &k : cases) EXPECT_EQ(k.out, (DWORD)k.in);
  for (DWORD v = 0; v < 256; ++v) {
    // Every byte value 0 to 255 appears in each channel (blue through v ^ 0x5a), so DWORD to float
    // and back must be exact for every channel value.
    const DWORD argb = (v << 24) | ((255 - v) << 16) | (v << 8) | (v ^ 0x5a);
    EXPECT_EQ(argb, (DWORD)D3DXCOLOR(argb));
  }

  D3DCOLORVALUE cv = D3DXCOLOR(0.1f, 0.2f, 0.3f, 0.4f);
  EXPECT_FLOAT_EQ(0.3f, cv.b);
  // D3DCOLORVALUE shares the r, g, b, a layout, so converting there and back must keep the values
  // bit for bit.
  EXPECT_EQ(D3DXCOLOR(0.1f, 0.2f, 0.3f, 0.4f), D3DXCOLOR(cv));
}

TEST(D3DXColor, Operations) {
  D3DXCOLOR a(0.2f, 0.4f, 0.6f, 0.8f), b(1, 0.5f, 0, 0.5f), out;
  auto expectColor = [](const D3DXCOLOR &expected, const D3DXCOLOR &actual) {
    EXPECT_NEAR(expected.r, actual.r, kTol);
    EXPECT_NEAR(expected.g, actual.g, kTol);
    EXPECT_NEAR(expected.b, actual.b, kTol);
    EXPECT_NEAR(expected.a, actual.a, kTol);
  };
  // Negation is 1 minus each of r, g and b; alpha 0.8 is kept.
  expectColor(D3DXCOLOR(0.8f, 0.6f, 0.4f, 0.8f), *D3DXColorNegative(&out, &a));
  // Modulation multiplies all four channels, alpha included: 0.8 * 0.5 = 0.4.
  expectColor(D3DXCOLOR(0.2f, 0.2f, 0.0f, 0.4f), *D3DXColorModulate(&out, &a, &b));
  // Halfway between a and b, for example green (0.4 + 0.5) / 2 = 0.45 and alpha (0.8 + 0.5) / 2 =
  // 0.65.
  expectColor(D3DXCOLOR(0.6f, 0.45f, 0.3f, 0.65f), *D3DXColorLerp(&out, &a, &b, 0.5f));
  EXPECT_EQ(a * 2.0f, a + a);

  D3DXCOLOR red(1, 0, 0, 0.5f);
  D3DXColorAdjustSaturation(&out, &red, 0);
  // Saturation 0 replaces each channel by the luminance; for pure red that is the red weight
  // 0.2125, and alpha is untouched.
  EXPECT_FLOAT_EQ(0.2125f, out.r);
  EXPECT_FLOAT_EQ(0.2125f, out.g);
  EXPECT_FLOAT_EQ(0.2125f, out.b);
  EXPECT_FLOAT_EQ(0.5f, out.a);
  EXPECT_EQ(red, *D3DXColorAdjustSaturation(&out, &red, 1));
  D3DXColorAdjustContrast(&out, &a, 2);
  // Contrast works as 0.5 + 2 * (c - 0.5) and is not clamped: red 0.2 gives -0.1 and blue 0.6
  // gives 0.7; alpha stays 0.8.
  EXPECT_FLOAT_EQ(-0.1f, out.r);
  EXPECT_FLOAT_EQ(0.7f, out.b);
  EXPECT_FLOAT_EQ(0.8f, out.a);
}

TEST(D3DXMath, AngleConversions) {
  EXPECT_FLOAT_EQ(D3DX_PI, D3DXToRadian(180.0f));
  EXPECT_FLOAT_EQ(90.0f, D3DXToDegree(D3DX_PI / 2));
}

}  // namespace
