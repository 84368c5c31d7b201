/*
 * Per-component tolerant expectations for the D3DX math tests: vectors, planes and matrices. Small
 * wrappers turn the library's out-parameter calls into returned values, so results can be written
 * inline in expressions. SampleMatrices supplies invertible fixtures that several tests share.
 * EXPECT_NEAR is non-fatal, so each helper reports every mismatching component rather than
 * stopping at the first.
 */
#pragma once
// Tolerant comparisons for the D3DX math tests.
#include <d3dx9math.h>
#include <gtest/gtest.h>

#include <vector>

// This is an absolute tolerance, so it fits values near unit size; tests comparing products of
// several matrices pass a looser value such as 1e-4.
constexpr float kTol = 1e-5f;

inline void ExpectVec3(const D3DXVECTOR3 &expected, const D3DXVECTOR3 &actual, float tol = kTol) {
  EXPECT_NEAR(expected.x, actual.x, tol);
  EXPECT_NEAR(expected.y, actual.y, tol);
  EXPECT_NEAR(expected.z, actual.z, tol);
}

inline void ExpectVec4(const D3DXVECTOR4 &expected, const D3DXVECTOR4 &actual, float tol = kTol) {
  EXPECT_NEAR(expected.x, actual.x, tol);
  EXPECT_NEAR(expected.y, actual.y, tol);
  EXPECT_NEAR(expected.z, actual.z, tol);
  EXPECT_NEAR(expected.w, actual.w, tol);
}

inline void ExpectPlane(const D3DXPLANE &expected, const D3DXPLANE &actual, float tol = kTol) {
  EXPECT_NEAR(expected.a, actual.a, tol);
  EXPECT_NEAR(expected.b, actual.b, tol);
  EXPECT_NEAR(expected.c, actual.c, tol);
  EXPECT_NEAR(expected.d, actual.d, tol);
}

inline void ExpectMatrix(const D3DXMATRIX &expected, const D3DXMATRIX &actual, float tol = kTol) {
  // The streamed suffix names the failing element in the library's one-based form, so m[1][2]
  // prints as _23.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(expected.m[r][c], actual.m[r][c], tol) << "at _" << r + 1 << c + 1;
}

inline D3DXMATRIX Identity() {
  D3DXMATRIX m;
  return *D3DXMatrixIdentity(&m);
}

inline D3DXVECTOR3 TransformCoord(const D3DXVECTOR3 &v, const D3DXMATRIX &m) {
  D3DXVECTOR3 out;
  return *D3DXVec3TransformCoord(&out, &v, &m);
}

// Several well-conditioned matrices mixing rotation, scale, translation and projection.
inline std::vector<D3DXMATRIX> SampleMatrices() {
  // The first two entries compose in row-vector order (rotate, scale, translate; then rotate,
  // translate, project). The third's last column is (0,0,0,1), so its determinant is the upper 3x3
  // one, 2*(1*4-2*3) = -4, as the determinant test expects.
  std::vector<D3DXMATRIX> out;
  D3DXMATRIX a, b, c;
  D3DXMatrixRotationYawPitchRoll(&a, 0.3f, -1.1f, 2.0f);
  D3DXMatrixScaling(&b, 2.0f, 0.5f, 3.0f);
  D3DXMatrixTranslation(&c, 4.0f, -5.0f, 6.0f);
  out.push_back(a * b * c);
  D3DXVECTOR3 axis(1, -2, 0.5f);
  D3DXMatrixRotationAxis(&a, &axis, 0.7f);
  D3DXMatrixPerspectiveFovLH(&b, 1.0f, 1.5f, 0.5f, 200.0f);
  out.push_back(a * c * b);
  out.push_back(D3DXMATRIX(2, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 5, 6, 7, 1));
  out.push_back(D3DXMATRIX(1, 2, 3, 4, 0, 1, 5, 6, 2, 0, 1, 1, 3, 1, 0, 2));
  return out;
}
