// D3DX 9 math: the out-of-line functions of d3dx9math.h.
#include <d3d9.h>
#include <d3dx9math.h>

#include <cmath>

namespace {

// Rows times matrix for a 4-component row vector.
void TransformRow(const float in[4], const D3DXMATRIX *pM, float out[4]) {
  // The result goes to a temporary first, so `in` and `out` may be the same storage, as they are
  // in D3DXVec4Transform and D3DXPlaneTransform when `pOut == pV`.
  float r[4];
  for (int c = 0; c < 4; ++c)
    r[c] = in[0] * pM->m[0][c] + in[1] * pM->m[1][c] + in[2] * pM->m[2][c] + in[3] * pM->m[3][c];
  for (int c = 0; c < 4; ++c) out[c] = r[c];
}

// Product of the non-null matrices, in order; identity when all are null.
D3DXMATRIX Chain(const D3DXMATRIX *a, const D3DXMATRIX *b, const D3DXMATRIX *c) {
  // With row vectors, `a * b * c` applies `a` first. Chain(world, view, proj) therefore gives
  // world·view·proj, and a null matrix is simply skipped.
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (a) m = *a;
  if (b) D3DXMatrixMultiply(&m, &m, b);
  if (c) D3DXMatrixMultiply(&m, &m, c);
  return m;
}

// Returns by value, so it can stand inside the operator* chains of D3DXMatrixTransformation.
D3DXMATRIX Translation(const D3DXVECTOR3 &v) {
  D3DXMATRIX m;
  return *D3DXMatrixTranslation(&m, v.x, v.y, v.z);
}

D3DXMATRIX RotationOf(const D3DXQUATERNION &q) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationQuaternion(&m, &q);
}

}  // namespace

// ---------------------------------------------------------------------------
// Vectors

D3DXVECTOR2 *WINAPI D3DXVec2Normalize(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *pV) {
  // A zero-length vector gives the zero vector instead of dividing by zero.
  FLOAT len = D3DXVec2Length(pV);
  if (len == 0.0f) {
    pOut->x = pOut->y = 0.0f;
  } else {
    *pOut = D3DXVECTOR2(pV->x / len, pV->y / len);
  }
  return pOut;
}

D3DXVECTOR4 *WINAPI D3DXVec2Transform(D3DXVECTOR4 *pOut, const D3DXVECTOR2 *pV, const D3DXMATRIX *pM) {
  // w = 1, so the matrix's fourth row, the translation, is added.
  const float in[4] = {pV->x, pV->y, 0.0f, 1.0f};
  // All four components of `pOut` are written, w included.
  TransformRow(in, pM, &pOut->x);
  return pOut;
}

D3DXVECTOR2 *WINAPI D3DXVec2TransformCoord(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *pV, const D3DXMATRIX *pM) {
  const float in[4] = {pV->x, pV->y, 0.0f, 1.0f};
  float out[4];
  // Divides by the resulting w; for example, (2, 4, 0, 2) gives (1, 2).
  TransformRow(in, pM, out);
  *pOut = D3DXVECTOR2(out[0] / out[3], out[1] / out[3]);
  return pOut;
}

D3DXVECTOR2 *WINAPI D3DXVec2TransformNormal(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *pV, const D3DXMATRIX *pM) {
  // w = 0 drops the fourth row, so only the rotation and scale part of the matrix acts on the
  // vector.
  const float in[4] = {pV->x, pV->y, 0.0f, 0.0f};
  float out[4];
  TransformRow(in, pM, out);
  *pOut = D3DXVECTOR2(out[0], out[1]);
  return pOut;
}

// The zero vector stays zero instead of becoming NaN.
D3DXVECTOR3 *WINAPI D3DXVec3Normalize(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV) {
  FLOAT len = D3DXVec3Length(pV);
  if (len == 0.0f) {
    *pOut = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  } else {
    *pOut = D3DXVECTOR3(pV->x / len, pV->y / len, pV->z / len);
  }
  return pOut;
}

D3DXVECTOR3 *WINAPI D3DXVec3Hermite(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV1, const D3DXVECTOR3 *pT1,
                                    const D3DXVECTOR3 *pV2, const D3DXVECTOR3 *pT2, FLOAT s) {
  // Cubic Hermite weights. At s = 0, h1 = 1 and the rest are 0, giving V1; at s = 1, h3 = 1,
  // giving V2. h2 and h4 weight the two tangents.
  const FLOAT s2 = s * s, s3 = s2 * s;
  const FLOAT h1 = 2.0f * s3 - 3.0f * s2 + 1.0f;
  const FLOAT h2 = s3 - 2.0f * s2 + s;
  const FLOAT h3 = -2.0f * s3 + 3.0f * s2;
  const FLOAT h4 = s3 - s2;
  *pOut = h1 * *pV1 + h2 * *pT1 + h3 * *pV2 + h4 * *pT2;
  return pOut;
}

D3DXVECTOR3 *WINAPI D3DXVec3CatmullRom(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV0, const D3DXVECTOR3 *pV1,
                                       const D3DXVECTOR3 *pV2, const D3DXVECTOR3 *pV3, FLOAT s) {
  // The curve passes through p1 at s = 0 (0.5 · 2p1) and through p2 at s = 1, where the
  // coefficients of p0, p1 and p3 cancel and 0.5 · 2p2 remains.
  const FLOAT s2 = s * s, s3 = s2 * s;
  const D3DXVECTOR3 &p0 = *pV0, &p1 = *pV1, &p2 = *pV2, &p3 = *pV3;
  *pOut = 0.5f * (2.0f * p1 + (p2 - p0) * s + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * s2 +
                  (3.0f * p1 - p0 - 3.0f * p2 + p3) * s3);
  return pOut;
}

// f = g = 0 gives V1, f = 1 with g = 0 gives V2, and f = 0 with g = 1 gives V3.
D3DXVECTOR3 *WINAPI D3DXVec3BaryCentric(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV1, const D3DXVECTOR3 *pV2,
                                        const D3DXVECTOR3 *pV3, FLOAT f, FLOAT g) {
  *pOut = *pV1 + f * (*pV2 - *pV1) + g * (*pV3 - *pV1);
  return pOut;
}

D3DXVECTOR4 *WINAPI D3DXVec3Transform(D3DXVECTOR4 *pOut, const D3DXVECTOR3 *pV, const D3DXMATRIX *pM) {
  const float in[4] = {pV->x, pV->y, pV->z, 1.0f};
  TransformRow(in, pM, &pOut->x);
  return pOut;
}

// Like D3DXVec3Transform, followed by division by w, which takes clip space to normalized device
// coordinates.
D3DXVECTOR3 *WINAPI D3DXVec3TransformCoord(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV, const D3DXMATRIX *pM) {
  const float in[4] = {pV->x, pV->y, pV->z, 1.0f};
  float out[4];
  TransformRow(in, pM, out);
  *pOut = D3DXVECTOR3(out[0] / out[3], out[1] / out[3], out[2] / out[3]);
  return pOut;
}

// Translation is ignored; the matrix is applied as it stands, without inversion or transposition.
D3DXVECTOR3 *WINAPI D3DXVec3TransformNormal(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV, const D3DXMATRIX *pM) {
  const float in[4] = {pV->x, pV->y, pV->z, 0.0f};
  float out[4];
  TransformRow(in, pM, out);
  *pOut = D3DXVECTOR3(out[0], out[1], out[2]);
  return pOut;
}

D3DXVECTOR3 *WINAPI D3DXVec3Project(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV, const D3DVIEWPORT9 *pViewport,
                                    const D3DXMATRIX *pProjection, const D3DXMATRIX *pView,
                                    const D3DXMATRIX *pWorld) {
  // World is applied first, then view, then projection; a null matrix counts as identity.
  const D3DXMATRIX m = Chain(pWorld, pView, pProjection);
  D3DXVECTOR3 p;
  D3DXVec3TransformCoord(&p, pV, &m);
  // Without a viewport the normalized device coordinates are returned unchanged.
  if (pViewport) {
    // x from [-1, 1] becomes [X, X + Width]; for example, X = 0, Width = 800 and p.x = 0 give 400.
    // y is flipped, because screen y grows downward.
    p.x = (FLOAT)pViewport->X + (1.0f + p.x) * (FLOAT)pViewport->Width * 0.5f;
    p.y = (FLOAT)pViewport->Y + (1.0f - p.y) * (FLOAT)pViewport->Height * 0.5f;
    // Depth goes from [0, 1] to [MinZ, MaxZ].
    p.z = pViewport->MinZ + p.z * (pViewport->MaxZ - pViewport->MinZ);
  }
  *pOut = p;
  return pOut;
}

D3DXVECTOR3 *WINAPI D3DXVec3Unproject(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV, const D3DVIEWPORT9 *pViewport,
                                      const D3DXMATRIX *pProjection, const D3DXMATRIX *pView,
                                      const D3DXMATRIX *pWorld) {
  D3DXMATRIX m = Chain(pWorld, pView, pProjection);
  // A singular chain returns nullptr and leaves `pOut` unwritten.
  if (!D3DXMatrixInverse(&m, nullptr, &m)) return nullptr;
  D3DXVECTOR3 p = *pV;
  if (pViewport) {
    // The inverse of Project's viewport mapping; for example, x = 400 with X = 0 and Width = 800
    // gives 0.
    p.x = 2.0f * (pV->x - (FLOAT)pViewport->X) / (FLOAT)pViewport->Width - 1.0f;
    p.y = 1.0f - 2.0f * (pV->y - (FLOAT)pViewport->Y) / (FLOAT)pViewport->Height;
    const FLOAT range = pViewport->MaxZ - pViewport->MinZ;
    // A zero depth range gives z = 0 instead of a division by zero.
    p.z = range != 0.0f ? (pV->z - pViewport->MinZ) / range : 0.0f;
  }
  D3DXVec3TransformCoord(pOut, &p, &m);
  return pOut;
}

D3DXVECTOR4 *WINAPI D3DXVec4Normalize(D3DXVECTOR4 *pOut, const D3DXVECTOR4 *pV) {
  FLOAT len = D3DXVec4Length(pV);
  if (len == 0.0f) {
    *pOut = D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f);
  } else {
    *pOut = *pV / len;
  }
  return pOut;
}

D3DXVECTOR4 *WINAPI D3DXVec4Transform(D3DXVECTOR4 *pOut, const D3DXVECTOR4 *pV, const D3DXMATRIX *pM) {
  // `pOut` may be the same object as `pV`, because TransformRow writes through a temporary.
  TransformRow(&pV->x, pM, &pOut->x);
  return pOut;
}

// ---------------------------------------------------------------------------
// Matrices

namespace {

// Determinant and, when wanted, the adjugate (transposed cofactors), in double precision.
double Adjugate(const D3DXMATRIX &m, double adj[4][4]) {
  // Copied into doubles, so the products and differences of the 2x2 minors lose less precision to
  // cancellation.
  double a[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) a[r][c] = m.m[r][c];

  // 2x2 minors of the lower two rows and of the upper two rows.
  const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];

  // Laplace expansion by complementary minors: each minor of rows 0-1 is paired with the
  // complementary minor of rows 2-3 under the matching sign. For the identity, s0 = c5 = 1 and
  // every other term is 0, so det = 1.
  const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // D3DXMatrixDeterminant passes null and so skips the sixteen cofactors.
  if (!adj) return det;

  // adj[r][c] is the cofactor of element (c, r), so dividing it by the determinant gives the
  // inverse.
  adj[0][0] = a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3;
  adj[0][1] = -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3;
  adj[0][2] = a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3;
  adj[0][3] = -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3;

  adj[1][0] = -a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1;
  adj[1][1] = a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1;
  adj[1][2] = -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1;
  adj[1][3] = a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1;

  adj[2][0] = a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0;
  adj[2][1] = -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0;
  adj[2][2] = a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0;
  adj[2][3] = -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0;

  adj[3][0] = -a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0;
  adj[3][1] = a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0;
  adj[3][2] = -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0;
  adj[3][3] = a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0;
  return det;
}

}  // namespace

FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX *pM) { return (FLOAT)Adjugate(*pM, nullptr); }

HRESULT WINAPI D3DXMatrixDecompose(D3DXVECTOR3 *pOutScale, D3DXQUATERNION *pOutRotation,
                                   D3DXVECTOR3 *pOutTranslation, const D3DXMATRIX *pM) {
  // All four pointers are required.
  if (!pOutScale || !pOutRotation || !pOutTranslation || !pM) return D3DERR_INVALIDCALL;
  const D3DXMATRIX m = *pM;
  *pOutTranslation = D3DXVECTOR3(m._41, m._42, m._43);
  D3DXVECTOR3 rows[3] = {D3DXVECTOR3(m._11, m._12, m._13), D3DXVECTOR3(m._21, m._22, m._23),
                         D3DXVECTOR3(m._31, m._32, m._33)};
  *pOutScale = D3DXVECTOR3(D3DXVec3Length(&rows[0]), D3DXVec3Length(&rows[1]), D3DXVec3Length(&rows[2]));
  // A zero scale would cause a division by zero below. Scale and translation have already been
  // written at this point, but the rotation has not.
  if (pOutScale->x == 0.0f || pOutScale->y == 0.0f || pOutScale->z == 0.0f) return D3DERR_INVALIDCALL;
  D3DXMATRIX r;
  D3DXMatrixIdentity(&r);
  const FLOAT scale[3] = {pOutScale->x, pOutScale->y, pOutScale->z};
  for (int i = 0; i < 3; ++i) {
    // Each row is divided by its own scale, leaving unit-length rows for the quaternion
    // extraction; for example, (0, 2, 0) with scale 2 gives (0, 1, 0).
    r.m[i][0] = rows[i].x / scale[i];
    r.m[i][1] = rows[i].y / scale[i];
    r.m[i][2] = rows[i].z / scale[i];
  }
  D3DXQuaternionRotationMatrix(pOutRotation, &r);
  return S_OK;
}

D3DXMATRIX *WINAPI D3DXMatrixTranspose(D3DXMATRIX *pOut, const D3DXMATRIX *pM) {
  // Copied first, so `pOut` may be the same object as `pM`.
  const D3DXMATRIX m = *pM;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) pOut->m[r][c] = m.m[c][r];
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixMultiply(D3DXMATRIX *pOut, const D3DXMATRIX *pM1, const D3DXMATRIX *pM2) {
  // A temporary is used, so `pOut` may alias either input. Chain and
  // D3DXMatrixRotationYawPitchRoll pass `pOut` as an input.
  D3DXMATRIX t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      t.m[r][c] = pM1->m[r][0] * pM2->m[0][c] + pM1->m[r][1] * pM2->m[1][c] + pM1->m[r][2] * pM2->m[2][c] +
                  pM1->m[r][3] * pM2->m[3][c];
  *pOut = t;
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX *pOut, const D3DXMATRIX *pM1,
                                               const D3DXMATRIX *pM2) {
  D3DXMatrixMultiply(pOut, pM1, pM2);
  // Transposes in place, which works because D3DXMatrixTranspose copies its input first.
  return D3DXMatrixTranspose(pOut, pOut);
}

D3DXMATRIX *WINAPI D3DXMatrixInverse(D3DXMATRIX *pOut, FLOAT *pDeterminant, const D3DXMATRIX *pM) {
  double adj[4][4];
  const double det = Adjugate(*pM, adj);
  // The determinant is reported even when the inverse is then refused.
  if (pDeterminant) *pDeterminant = (FLOAT)det;
  // A zero or non-finite determinant returns nullptr and leaves `pOut` unwritten, which
  // D3DXVec3Unproject relies on.
  if (det == 0.0 || !std::isfinite(det)) return nullptr;
  const double inv = 1.0 / det;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) pOut->m[r][c] = (FLOAT)(adj[r][c] * inv);
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixScaling(D3DXMATRIX *pOut, FLOAT sx, FLOAT sy, FLOAT sz) {
  *pOut = D3DXMATRIX(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixTranslation(D3DXMATRIX *pOut, FLOAT x, FLOAT y, FLOAT z) {
  *pOut = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixRotationX(D3DXMATRIX *pOut, FLOAT angle) {
  const FLOAT s = sinf(angle), c = cosf(angle);
  *pOut = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixRotationY(D3DXMATRIX *pOut, FLOAT angle) {
  const FLOAT s = sinf(angle), c = cosf(angle);
  *pOut = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixRotationZ(D3DXMATRIX *pOut, FLOAT angle) {
  const FLOAT s = sinf(angle), c = cosf(angle);
  *pOut = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixRotationAxis(D3DXMATRIX *pOut, const D3DXVECTOR3 *pV, FLOAT angle) {
  D3DXVECTOR3 v;
  // The axis is normalized first, so its length does not scale the result.
  D3DXVec3Normalize(&v, pV);
  const FLOAT s = sinf(angle), c = cosf(angle), t = 1.0f - c;
  *pOut = D3DXMATRIX(t * v.x * v.x + c, t * v.x * v.y + s * v.z, t * v.x * v.z - s * v.y, 0,
                     t * v.x * v.y - s * v.z, t * v.y * v.y + c, t * v.y * v.z + s * v.x, 0,
                     t * v.x * v.z + s * v.y, t * v.y * v.z - s * v.x, t * v.z * v.z + c, 0,  //
                     0, 0, 0, 1);
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX *pOut, const D3DXQUATERNION *pQ) {
  // The quaternion is used as given, without normalization; the identity (0, 0, 0, 1) gives the
  // identity matrix.
  const FLOAT x = pQ->x, y = pQ->y, z = pQ->z, w = pQ->w;
  *pOut = D3DXMATRIX(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w), 0,
                     2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w), 0,
                     2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0,  //
                     0, 0, 0, 1);
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX *pOut, FLOAT yaw, FLOAT pitch, FLOAT roll) {
  D3DXMATRIX rz, rx, ry;
  D3DXMatrixRotationZ(&rz, roll);
  D3DXMatrixRotationX(&rx, pitch);
  D3DXMatrixRotationY(&ry, yaw);
  // With row vectors the product Z·X·Y applies roll first, then pitch, then yaw.
  D3DXMatrixMultiply(pOut, &rz, &rx);
  return D3DXMatrixMultiply(pOut, pOut, &ry);
}

D3DXMATRIX *WINAPI D3DXMatrixTransformation(D3DXMATRIX *pOut, const D3DXVECTOR3 *pScalingCenter,
                                            const D3DXQUATERNION *pScalingRotation,
                                            const D3DXVECTOR3 *pScaling, const D3DXVECTOR3 *pRotationCenter,
                                            const D3DXQUATERNION *pRotation,
                                            const D3DXVECTOR3 *pTranslation) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  // Scaling about `sc` along rotated axes: move `sc` to the origin, undo the scaling rotation,
  // scale, redo the rotation, then move back.
  if (pScaling) {
    const D3DXVECTOR3 sc = pScalingCenter ? *pScalingCenter : D3DXVECTOR3(0, 0, 0);
    D3DXMATRIX msr, msrInv, ms;
    D3DXMatrixIdentity(&msr);
    D3DXMatrixIdentity(&msrInv);
    if (pScalingRotation) {
      D3DXQUATERNION inv;
      // The inverse quaternion gives the matrix that undoes the scaling rotation.
      D3DXQuaternionInverse(&inv, pScalingRotation);
      msr = RotationOf(*pScalingRotation);
      msrInv = RotationOf(inv);
    }
    D3DXMatrixScaling(&ms, pScaling->x, pScaling->y, pScaling->z);
    m = Translation(-sc) * msrInv * ms * msr * Translation(sc);
  }
  if (pRotation) {
    const D3DXVECTOR3 rc = pRotationCenter ? *pRotationCenter : D3DXVECTOR3(0, 0, 0);
    // Rotates about `rc` by the same move-to-origin, rotate, move-back pattern, after any scaling.
    m = m * Translation(-rc) * RotationOf(*pRotation) * Translation(rc);
  }
  // Translation is applied last.
  if (pTranslation) m = m * Translation(*pTranslation);
  *pOut = m;
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixAffineTransformation(D3DXMATRIX *pOut, FLOAT scaling,
                                                  const D3DXVECTOR3 *pRotationCenter,
                                                  const D3DXQUATERNION *pRotation,
                                                  const D3DXVECTOR3 *pTranslation) {
  D3DXMATRIX m;
  // A uniform scale about the origin: this form has no scaling centre.
  D3DXMatrixScaling(&m, scaling, scaling, scaling);
  if (pRotation) {
    const D3DXVECTOR3 rc = pRotationCenter ? *pRotationCenter : D3DXVECTOR3(0, 0, 0);
    m = m * Translation(-rc) * RotationOf(*pRotation) * Translation(rc);
  }
  if (pTranslation) m = m * Translation(*pTranslation);
  *pOut = m;
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixLookAtLH(D3DXMATRIX *pOut, const D3DXVECTOR3 *pEye, const D3DXVECTOR3 *pAt,
                                      const D3DXVECTOR3 *pUp) {
  D3DXVECTOR3 xaxis, yaxis, zaxis;
  const D3DXVECTOR3 forward = *pAt - *pEye;
  // In this left-handed view, z points from the eye toward the target.
  D3DXVec3Normalize(&zaxis, &forward);
  D3DXVec3Cross(&xaxis, pUp, &zaxis);
  // `up` need not be perpendicular to z, so the cross product is normalized.
  D3DXVec3Normalize(&xaxis, &xaxis);
  // z and x are unit length and perpendicular, so y comes out unit length without normalizing. The
  // axes are then placed in columns and the eye's projections onto them in the fourth row.
  D3DXVec3Cross(&yaxis, &zaxis, &xaxis);
  *pOut = D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0, xaxis.y, yaxis.y, zaxis.y, 0, xaxis.z, yaxis.z, zaxis.z, 0,
                     -D3DXVec3Dot(&xaxis, pEye), -D3DXVec3Dot(&yaxis, pEye), -D3DXVec3Dot(&zaxis, pEye), 1);
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX *pOut, FLOAT fovy, FLOAT aspect, FLOAT zn,
                                              FLOAT zf) {
  // `fovy` is the full vertical angle; for example, fovy = π/2 gives yScale = 1, and aspect = 2
  // then gives xScale = 0.5.
  const FLOAT yScale = 1.0f / tanf(fovy * 0.5f);
  // After division by w = z, depth zn maps to 0 and depth zf maps to 1.
  const FLOAT xScale = yScale / aspect;
  *pOut =
      D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0);
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixOrthoLH(D3DXMATRIX *pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *pOut =
      D3DXMATRIX(2.0f / w, 0, 0, 0, 0, 2.0f / h, 0, 0, 0, 0, 1.0f / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX *pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                              FLOAT zf) {
  *pOut = D3DXMATRIX(2.0f / (r - l), 0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, 1.0f / (zf - zn), 0,
                     (l + r) / (l - r), (t + b) / (b - t), zn / (zn - zf), 1);
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixShadow(D3DXMATRIX *pOut, const D3DXVECTOR4 *pLight, const D3DXPLANE *pPlane) {
  D3DXPLANE p;
  // The plane is normalized first, so `d` and every matrix element use unit-normal plane values.
  D3DXPlaneNormalize(&p, pPlane);
  const D3DXVECTOR4 l = *pLight;
  const FLOAT d = D3DXPlaneDot(&p, &l);
  // Element (r, c) is d on the diagonal minus plane[r] · light[c], which is the outer product form
  // of the formula below.
  const FLOAT pv[4] = {p.a, p.b, p.c, p.d};
  const FLOAT lv[4] = {l.x, l.y, l.z, l.w};
  // v' = (P·L) v - (P·v) L: every point lands on the plane, with w > 0 on the light's side.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) pOut->m[r][c] = (r == c ? d : 0.0f) - pv[r] * lv[c];
  return pOut;
}

D3DXMATRIX *WINAPI D3DXMatrixReflect(D3DXMATRIX *pOut, const D3DXPLANE *pPlane) {
  D3DXPLANE p;
  // Reflects as v' = v - 2(n·v + d) n; for example, the plane (0, 1, 0, 0) flips the sign of y.
  D3DXPlaneNormalize(&p, pPlane);
  *pOut = D3DXMATRIX(1.0f - 2.0f * p.a * p.a, -2.0f * p.a * p.b, -2.0f * p.a * p.c, 0,  //
                     -2.0f * p.b * p.a, 1.0f - 2.0f * p.b * p.b, -2.0f * p.b * p.c, 0,  //
                     -2.0f * p.c * p.a, -2.0f * p.c * p.b, 1.0f - 2.0f * p.c * p.c, 0,  //
                     -2.0f * p.d * p.a, -2.0f * p.d * p.b, -2.0f * p.d * p.c, 1);
  return pOut;
}

// ---------------------------------------------------------------------------
// Quaternions

void WINAPI D3DXQuaternionToAxisAngle(const D3DXQUATERNION *pQ, D3DXVECTOR3 *pAxis, FLOAT *pAngle) {
  // The axis is the vector part as it stands (length sin(angle / 2) for a unit quaternion).
  if (pAxis) *pAxis = D3DXVECTOR3(pQ->x, pQ->y, pQ->z);
  // A w of 1 gives angle 0, and a w of 0 gives π.
  if (pAngle) *pAngle = 2.0f * acosf(pQ->w);
}

D3DXQUATERNION *WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION *pOut, const D3DXMATRIX *pM) {
  const D3DXMATRIX &m = *pM;
  // The branch is chosen so that `s`, the divisor, comes from the largest of the trace and the
  // three diagonal terms. For the identity the trace is 3, s = 4, and q = (0, 0, 0, 1).
  const FLOAT trace = m._11 + m._22 + m._33;
  D3DXQUATERNION q;
  if (trace > 0.0f) {
    const FLOAT s = 2.0f * sqrtf(trace + 1.0f);
    q = D3DXQUATERNION((m._23 - m._32) / s, (m._31 - m._13) / s, (m._12 - m._21) / s, 0.25f * s);
  } else if (m._11 >= m._22 && m._11 >= m._33) {
    const FLOAT s = 2.0f * sqrtf(1.0f + m._11 - m._22 - m._33);
    q = D3DXQUATERNION(0.25f * s, (m._12 + m._21) / s, (m._13 + m._31) / s, (m._23 - m._32) / s);
  } else if (m._22 >= m._33) {
    const FLOAT s = 2.0f * sqrtf(1.0f + m._22 - m._11 - m._33);
    q = D3DXQUATERNION((m._12 + m._21) / s, 0.25f * s, (m._23 + m._32) / s, (m._31 - m._13) / s);
  } else {
    const FLOAT s = 2.0f * sqrtf(1.0f + m._33 - m._11 - m._22);
    q = D3DXQUATERNION((m._13 + m._31) / s, (m._23 + m._32) / s, 0.25f * s, (m._12 - m._21) / s);
  }
  *pOut = q;
  return pOut;
}

D3DXQUATERNION *WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION *pOut, const D3DXVECTOR3 *pV, FLOAT angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, pV);
  // Half-angle form; for example, angle π about z gives (0, 0, 1, 0).
  const FLOAT s = sinf(angle * 0.5f);
  *pOut = D3DXQUATERNION(v.x * s, v.y * s, v.z * s, cosf(angle * 0.5f));
  return pOut;
}

D3DXQUATERNION *WINAPI D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION *pOut, FLOAT yaw, FLOAT pitch,
                                                          FLOAT roll) {
  // Half angles of each rotation. All three angles 0 give (0, 0, 0, 1).
  const FLOAT sy = sinf(yaw * 0.5f), cy = cosf(yaw * 0.5f);
  const FLOAT sp = sinf(pitch * 0.5f), cp = cosf(pitch * 0.5f);
  const FLOAT sr = sinf(roll * 0.5f), cr = cosf(roll * 0.5f);
  *pOut = D3DXQUATERNION(cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr,
                         cy * cp * sr - sy * sp * cr, cy * cp * cr + sy * sp * sr);
  return pOut;
}

D3DXQUATERNION *WINAPI D3DXQuaternionMultiply(D3DXQUATERNION *pOut, const D3DXQUATERNION *pQ1,
                                              const D3DXQUATERNION *pQ2) {
  // Hamilton product a · b with a = Q2, b = Q1.
  const D3DXQUATERNION a = *pQ2, b = *pQ1;
  *pOut = D3DXQUATERNION(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,  //
                         a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,  //
                         a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,  //
                         a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
  return pOut;
}

D3DXQUATERNION *WINAPI D3DXQuaternionNormalize(D3DXQUATERNION *pOut, const D3DXQUATERNION *pQ) {
  const FLOAT len = D3DXQuaternionLength(pQ);
  // A zero quaternion gives zero instead of a division by zero.
  if (len == 0.0f) {
    *pOut = D3DXQUATERNION(0, 0, 0, 0);
  } else {
    *pOut = *pQ / len;
  }
  return pOut;
}

D3DXQUATERNION *WINAPI D3DXQuaternionInverse(D3DXQUATERNION *pOut, const D3DXQUATERNION *pQ) {
  const FLOAT lenSq = D3DXQuaternionLengthSq(pQ);
  // The conjugate divided by the squared length; for a unit quaternion this is just the conjugate.
  // Zero gives zero.
  if (lenSq == 0.0f) {
    *pOut = D3DXQUATERNION(0, 0, 0, 0);
  } else {
    *pOut = D3DXQUATERNION(-pQ->x, -pQ->y, -pQ->z, pQ->w) / lenSq;
  }
  return pOut;
}

D3DXQUATERNION *WINAPI D3DXQuaternionSlerp(D3DXQUATERNION *pOut, const D3DXQUATERNION *pQ1,
                                           const D3DXQUATERNION *pQ2, FLOAT t) {
  D3DXQUATERNION q2 = *pQ2;
  FLOAT cosTheta = D3DXQuaternionDot(pQ1, &q2);
  // q and -q describe the same rotation, so flipping q2 makes the blend take the shorter arc.
  if (cosTheta < 0.0f) {
    cosTheta = -cosTheta;
    q2 = -q2;
  }
  FLOAT k1 = 1.0f - t, k2 = t;
  // Nearly parallel: fall back to a straight blend, where sin(theta) would vanish.
  if (1.0f - cosTheta > 1e-6f) {
    // With t = 0, k1 = sin θ / sin θ = 1 and k2 = 0, so the result is Q1. With t = 1, the result
    // is q2.
    const FLOAT theta = acosf(cosTheta);
    const FLOAT inv = 1.0f / sinf(theta);
    k1 = sinf((1.0f - t) * theta) * inv;
    k2 = sinf(t * theta) * inv;
  }
  *pOut = k1 * *pQ1 + k2 * q2;
  return pOut;
}

// ---------------------------------------------------------------------------
// Planes

D3DXPLANE *WINAPI D3DXPlaneNormalize(D3DXPLANE *pOut, const D3DXPLANE *pP) {
  // The length counts only (a, b, c). Dividing d by it too leaves the plane's set of points
  // unchanged.
  const FLOAT len = sqrtf(pP->a * pP->a + pP->b * pP->b + pP->c * pP->c);
  if (len == 0.0f) {
    *pOut = D3DXPLANE(0, 0, 0, 0);
  } else {
    *pOut = *pP / len;
  }
  return pOut;
}

D3DXVECTOR3 *WINAPI D3DXPlaneIntersectLine(D3DXVECTOR3 *pOut, const D3DXPLANE *pP, const D3DXVECTOR3 *pV1,
                                           const D3DXVECTOR3 *pV2) {
  const D3DXVECTOR3 dir = *pV2 - *pV1;
  // n · dir is zero when the line is parallel to the plane; nullptr is then returned and `pOut` is
  // left unwritten.
  const FLOAT denom = D3DXPlaneDotNormal(pP, &dir);
  if (denom == 0.0f) return nullptr;
  // t is not clamped, so points beyond V1 and V2 are returned. For example, with plane y = 0, V1 =
  // (0, 1, 0) and V2 = (0, -1, 0): denom = -2, t = 0.5, and the result is the origin.
  const FLOAT t = -D3DXPlaneDotCoord(pP, pV1) / denom;
  *pOut = *pV1 + t * dir;
  return pOut;
}

// d = -point · normal, so the point satisfies the plane equation. The normal is used as given,
// without normalizing.
D3DXPLANE *WINAPI D3DXPlaneFromPointNormal(D3DXPLANE *pOut, const D3DXVECTOR3 *pPoint,
                                           const D3DXVECTOR3 *pNormal) {
  *pOut = D3DXPLANE(pNormal->x, pNormal->y, pNormal->z, -D3DXVec3Dot(pPoint, pNormal));
  return pOut;
}

D3DXPLANE *WINAPI D3DXPlaneFromPoints(D3DXPLANE *pOut, const D3DXVECTOR3 *pV1, const D3DXVECTOR3 *pV2,
                                      const D3DXVECTOR3 *pV3) {
  const D3DXVECTOR3 e1 = *pV2 - *pV1, e2 = *pV3 - *pV1;
  D3DXVECTOR3 n;
  // The normal follows e1 × e2, so swapping two points reverses it. Collinear points give a zero
  // normal, and then a plane of all zeros.
  D3DXVec3Cross(&n, &e1, &e2);
  D3DXVec3Normalize(&n, &n);
  return D3DXPlaneFromPointNormal(pOut, pV1, &n);
}

D3DXPLANE *WINAPI D3DXPlaneTransform(D3DXPLANE *pOut, const D3DXPLANE *pP, const D3DXMATRIX *pM) {
  // The plane's (a, b, c, d) is transformed as a row vector, and `pOut` may be the same object as
  // `pP`.
  TransformRow(&pP->a, pM, &pOut->a);
  return pOut;
}

// ---------------------------------------------------------------------------
// Colours

D3DXCOLOR *WINAPI D3DXColorAdjustSaturation(D3DXCOLOR *pOut, const D3DXCOLOR *pC, FLOAT s) {
  // Grey weights that add up to 1. s = 0 gives pure grey, s = 1 the unchanged colour, and s > 1
  // pushes further from grey. No clamping is done, and alpha is kept.
  const FLOAT grey = pC->r * 0.2125f + pC->g * 0.7154f + pC->b * 0.0721f;
  *pOut = D3DXCOLOR(grey + s * (pC->r - grey), grey + s * (pC->g - grey), grey + s * (pC->b - grey), pC->a);
  return pOut;
}

D3DXCOLOR *WINAPI D3DXColorAdjustContrast(D3DXCOLOR *pOut, const D3DXCOLOR *pC, FLOAT c) {
  *pOut = D3DXCOLOR(0.5f + c * (pC->r - 0.5f), 0.5f + c * (pC->g - 0.5f), 0.5f + c * (pC->b - 0.5f), pC->a);
  return pOut;
}
