/*
 * Plain float types for vectors, matrices, quaternions, planes and colours, plus helper functions
 * that work on them through pointers. Simple component-wise work is inline here, while
 * normalising, transforming, inverting and multiplying are WINAPI functions that are only
 * declared. Each helper writes its result to pOut and returns pOut, so calls can nest. Each type
 * can be read as a FLOAT array through an implicit conversion. The matrix and quaternion product
 * operators are declared inside their structs and defined further down, after the multiply
 * functions they call.
 */
#pragma once
// D3DX 9 math: vectors, matrices, quaternions, planes and colours.
// Row vectors (v' = v * M), left-handed coordinate systems.
#include <windows.h>
#include "d3d9types.h"

#include <cmath>

// Both constants are FLOAT literals, so expressions that use them stay in single precision;
// D3DX_1BYPI is the reciprocal of D3DX_PI.
#define D3DX_PI ((FLOAT)3.141592654f)
#define D3DX_1BYPI ((FLOAT)0.318309886f)
// The argument is parenthesised so expressions work, and it is multiplied by a FLOAT factor, so an
// integer argument is promoted: D3DXToRadian(180) gives 180 * (D3DX_PI / 180) = D3DX_PI.
#define D3DXToRadian(degree) ((degree) * (D3DX_PI / 180.0f))
// D3DXToDegree(D3DX_PI / 2) gives (D3DX_PI / 2) * (180 / D3DX_PI) = 90, up to float rounding.
#define D3DXToDegree(radian) ((radian) * (180.0f / D3DX_PI))

// ---------------------------------------------------------------------------
// Types

typedef struct D3DXVECTOR2 {
  // x and y are declared next to each other, and the FLOAT * conversions below index them as a
  // two-element array.
  FLOAT x, y;

  // Does nothing, so a local vector holds indeterminate values until it is assigned.
  D3DXVECTOR2() {}
  // Reads f[0] and f[1]; f must point to at least two floats.
  D3DXVECTOR2(const FLOAT *f) : x(f[0]), y(f[1]) {}
  D3DXVECTOR2(FLOAT fx, FLOAT fy) : x(fx), y(fy) {}

  // Implicit conversion: the vector can be passed where a FLOAT * is expected, with [0] = x and
  // [1] = y.
  operator FLOAT *() { return &x; }
  operator const FLOAT *() const { return &x; }

  D3DXVECTOR2 &operator+=(const D3DXVECTOR2 &v) {
    x += v.x;
    y += v.y;
    return *this;
  }
  D3DXVECTOR2 &operator-=(const D3DXVECTOR2 &v) {
    x -= v.x;
    y -= v.y;
    return *this;
  }
  D3DXVECTOR2 &operator*=(FLOAT f) {
    x *= f;
    y *= f;
    return *this;
  }
  // Multiplies by the reciprocal, using one division instead of two. If f is 0, non-zero
  // components become infinite and zero components become NaN (0 × ∞).
  D3DXVECTOR2 &operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    x *= inv;
    y *= inv;
    return *this;
  }

  D3DXVECTOR2 operator+() const { return *this; }
  D3DXVECTOR2 operator-() const { return D3DXVECTOR2(-x, -y); }

  D3DXVECTOR2 operator+(const D3DXVECTOR2 &v) const { return D3DXVECTOR2(x + v.x, y + v.y); }
  D3DXVECTOR2 operator-(const D3DXVECTOR2 &v) const { return D3DXVECTOR2(x - v.x, y - v.y); }
  D3DXVECTOR2 operator*(FLOAT f) const { return D3DXVECTOR2(x * f, y * f); }
  D3DXVECTOR2 operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXVECTOR2(x * inv, y * inv);
  }
  // Lets the scalar come first, as in 2.0f * v, which the member operator* cannot express.
  friend D3DXVECTOR2 operator*(FLOAT f, const D3DXVECTOR2 &v) { return D3DXVECTOR2(f * v.x, f * v.y); }

  // Exact float comparison with no tolerance: 0.0f equals -0.0f, and a vector holding NaN is never
  // equal to anything, itself included.
  bool operator==(const D3DXVECTOR2 &v) const { return x == v.x && y == v.y; }
  bool operator!=(const D3DXVECTOR2 &v) const { return !(*this == v); }
} D3DXVECTOR2, *LPD3DXVECTOR2;

// x, y and z come from the D3DVECTOR base, so the constructors assign them in the body; inherited
// members cannot go in a member initialiser list.
typedef struct D3DXVECTOR3 : public D3DVECTOR {
  D3DXVECTOR3() {}
  D3DXVECTOR3(const FLOAT *f) {
    x = f[0];
    y = f[1];
    z = f[2];
  }
  // Not explicit, so any D3DVECTOR converts implicitly wherever a D3DXVECTOR3 is expected.
  D3DXVECTOR3(const D3DVECTOR &v) {
    x = v.x;
    y = v.y;
    z = v.z;
  }
  D3DXVECTOR3(FLOAT fx, FLOAT fy, FLOAT fz) {
    x = fx;
    y = fy;
    z = fz;
  }

  // Points at the base's x; index 0..2 gives x, y and z.
  operator FLOAT *() { return &x; }
  operator const FLOAT *() const { return &x; }

  D3DXVECTOR3 &operator+=(const D3DXVECTOR3 &v) {
    x += v.x;
    y += v.y;
    z += v.z;
    return *this;
  }
  D3DXVECTOR3 &operator-=(const D3DXVECTOR3 &v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    return *this;
  }
  D3DXVECTOR3 &operator*=(FLOAT f) {
    x *= f;
    y *= f;
    z *= f;
    return *this;
  }
  // Same reciprocal scheme as the 2D version: dividing by 0 gives infinities, or NaN for zero
  // components.
  D3DXVECTOR3 &operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    x *= inv;
    y *= inv;
    z *= inv;
    return *this;
  }

  D3DXVECTOR3 operator+() const { return *this; }
  D3DXVECTOR3 operator-() const { return D3DXVECTOR3(-x, -y, -z); }

  D3DXVECTOR3 operator+(const D3DXVECTOR3 &v) const { return D3DXVECTOR3(x + v.x, y + v.y, z + v.z); }
  D3DXVECTOR3 operator-(const D3DXVECTOR3 &v) const { return D3DXVECTOR3(x - v.x, y - v.y, z - v.z); }
  D3DXVECTOR3 operator*(FLOAT f) const { return D3DXVECTOR3(x * f, y * f, z * f); }
  D3DXVECTOR3 operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXVECTOR3(x * inv, y * inv, z * inv);
  }
  // Scalar-first multiplication, as in 0.5f * v.
  friend D3DXVECTOR3 operator*(FLOAT f, const D3DXVECTOR3 &v) {
    return D3DXVECTOR3(f * v.x, f * v.y, f * v.z);
  }

  bool operator==(const D3DXVECTOR3 &v) const { return x == v.x && y == v.y && z == v.z; }
  bool operator!=(const D3DXVECTOR3 &v) const { return !(*this == v); }
} D3DXVECTOR3, *LPD3DXVECTOR3;

// Stands alone rather than deriving from a D3D type; its four floats follow one another in x, y,
// z, w order.
typedef struct D3DXVECTOR4 {
  FLOAT x, y, z, w;

  D3DXVECTOR4() {}
  D3DXVECTOR4(const FLOAT *f) : x(f[0]), y(f[1]), z(f[2]), w(f[3]) {}
  // Extends a 3D vector with an explicit w, for example (pos, 1.0f) for a point and (dir, 0.0f)
  // for a direction, matching how D3DXVec3Transform and D3DXVec3TransformNormal pad their input.
  D3DXVECTOR4(const D3DVECTOR &xyz, FLOAT fw) : x(xyz.x), y(xyz.y), z(xyz.z), w(fw) {}
  D3DXVECTOR4(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT fw) : x(fx), y(fy), z(fz), w(fw) {}

  operator FLOAT *() { return &x; }
  operator const FLOAT *() const { return &x; }

  D3DXVECTOR4 &operator+=(const D3DXVECTOR4 &v) {
    x += v.x;
    y += v.y;
    z += v.z;
    w += v.w;
    return *this;
  }
  D3DXVECTOR4 &operator-=(const D3DXVECTOR4 &v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    w -= v.w;
    return *this;
  }
  D3DXVECTOR4 &operator*=(FLOAT f) {
    x *= f;
    y *= f;
    z *= f;
    w *= f;
    return *this;
  }
  D3DXVECTOR4 &operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    x *= inv;
    y *= inv;
    z *= inv;
    w *= inv;
    return *this;
  }

  D3DXVECTOR4 operator+() const { return *this; }
  D3DXVECTOR4 operator-() const { return D3DXVECTOR4(-x, -y, -z, -w); }

  D3DXVECTOR4 operator+(const D3DXVECTOR4 &v) const {
    return D3DXVECTOR4(x + v.x, y + v.y, z + v.z, w + v.w);
  }
  D3DXVECTOR4 operator-(const D3DXVECTOR4 &v) const {
    return D3DXVECTOR4(x - v.x, y - v.y, z - v.z, w - v.w);
  }
  D3DXVECTOR4 operator*(FLOAT f) const { return D3DXVECTOR4(x * f, y * f, z * f, w * f); }
  D3DXVECTOR4 operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXVECTOR4(x * inv, y * inv, z * inv, w * inv);
  }
  friend D3DXVECTOR4 operator*(FLOAT f, const D3DXVECTOR4 &v) {
    return D3DXVECTOR4(f * v.x, f * v.y, f * v.z, f * v.w);
  }

  bool operator==(const D3DXVECTOR4 &v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
  bool operator!=(const D3DXVECTOR4 &v) const { return !(*this == v); }
} D3DXVECTOR4, *LPD3DXVECTOR4;

// The code treats &_11 as the first of 16 contiguous floats in row-major order (_11.._14, then
// _21.._24, and so on), and m[row][col] addresses the same storage.
typedef struct D3DXMATRIX : public D3DMATRIX {
  D3DXMATRIX() {}
  D3DXMATRIX(const FLOAT *f) {
    // Copies row by row, so f[4] lands in _21 and f[15] in _44; f needs 16 floats.
    for (int i = 0; i < 16; ++i) (&_11)[i] = f[i];
  }
  D3DXMATRIX(const D3DMATRIX &mat) : D3DMATRIX(mat) {}
  // Arguments are given in reading order, row by row, so a matrix written out in source looks as
  // it does on paper.
  D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24,
             FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44) {
    _11 = f11, _12 = f12, _13 = f13, _14 = f14;
    _21 = f21, _22 = f22, _23 = f23, _24 = f24;
    _31 = f31, _32 = f32, _33 = f33, _34 = f34;
    _41 = f41, _42 = f42, _43 = f43, _44 = f44;
  }

  // Zero-based: (0, 0) is _11 and (3, 0) is _41. There is no bounds check, so a row or column
  // above 3 reads outside the matrix.
  FLOAT &operator()(UINT row, UINT col) { return m[row][col]; }
  // The const overload returns the element by value instead of by reference.
  FLOAT operator()(UINT row, UINT col) const { return m[row][col]; }

  operator FLOAT *() { return &_11; }
  operator const FLOAT *() const { return &_11; }

  // Only declared here, because its body calls D3DXMatrixMultiply, which is declared further down.
  inline D3DXMATRIX &operator*=(const D3DXMATRIX &mat);
  D3DXMATRIX &operator+=(const D3DXMATRIX &mat) {
    // Adds element by element over the 16 floats.
    for (int i = 0; i < 16; ++i) (&_11)[i] += (&mat._11)[i];
    return *this;
  }
  D3DXMATRIX &operator-=(const D3DXMATRIX &mat) {
    for (int i = 0; i < 16; ++i) (&_11)[i] -= (&mat._11)[i];
    return *this;
  }
  D3DXMATRIX &operator*=(FLOAT f) {
    for (int i = 0; i < 16; ++i) (&_11)[i] *= f;
    return *this;
  }
  // A single reciprocal for all 16 elements; f = 0 gives infinities, or NaN for zero elements.
  D3DXMATRIX &operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    for (int i = 0; i < 16; ++i) (&_11)[i] *= inv;
    return *this;
  }

  D3DXMATRIX operator+() const { return *this; }
  // Negates a copy element by element and leaves *this untouched.
  D3DXMATRIX operator-() const {
    D3DXMATRIX r(*this);
    for (int i = 0; i < 16; ++i) (&r._11)[i] = -(&r._11)[i];
    return r;
  }

  // True matrix product, defined after D3DXMatrixMultiply; the FLOAT overloads below are
  // element-wise.
  inline D3DXMATRIX operator*(const D3DXMATRIX &mat) const;
  // Each binary operator copies *this and applies the matching compound operator, so the
  // per-element loop exists once.
  D3DXMATRIX operator+(const D3DXMATRIX &mat) const { return D3DXMATRIX(*this) += mat; }
  D3DXMATRIX operator-(const D3DXMATRIX &mat) const { return D3DXMATRIX(*this) -= mat; }
  D3DXMATRIX operator*(FLOAT f) const { return D3DXMATRIX(*this) *= f; }
  D3DXMATRIX operator/(FLOAT f) const { return D3DXMATRIX(*this) /= f; }
  friend D3DXMATRIX operator*(FLOAT f, const D3DXMATRIX &mat) { return D3DXMATRIX(mat) *= f; }

  // Stops at the first pair of elements that differ; the comparison is exact.
  bool operator==(const D3DXMATRIX &mat) const {
    for (int i = 0; i < 16; ++i)
      if ((&_11)[i] != (&mat._11)[i]) return false;
    return true;
  }
  bool operator!=(const D3DXMATRIX &mat) const { return !(*this == mat); }
} D3DXMATRIX, *LPD3DXMATRIX;

// A matrix on a 16-byte boundary (also inside containers, through aligned new).
typedef struct alignas(16) _D3DXMATRIXA16 : public D3DXMATRIX {
  // Every constructor forwards to D3DXMATRIX; the type only adds the 16-byte alignment.
  _D3DXMATRIXA16() {}
  _D3DXMATRIXA16(const FLOAT *f) : D3DXMATRIX(f) {}
  _D3DXMATRIXA16(const D3DMATRIX &mat) : D3DXMATRIX(mat) {}
  _D3DXMATRIXA16(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24,
                 FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44)
      : D3DXMATRIX(f11, f12, f13, f14, f21, f22, f23, f24, f31, f32, f33, f34, f41, f42, f43, f44) {}

  // Without this overload, assigning a plain D3DXMATRIX would not compile, because the implicit
  // copy assignment accepts only _D3DXMATRIXA16. The 16 floats are copied into the aligned
  // storage, and the derived reference is returned so assignments can chain.
  _D3DXMATRIXA16 &operator=(const D3DXMATRIX &mat) {
    D3DXMATRIX::operator=(mat);
    return *this;
  }
} _D3DXMATRIXA16;
typedef _D3DXMATRIXA16 D3DXMATRIXA16, *LPD3DXMATRIXA16;

// x, y, z hold the vector part and w the scalar part; the identity is (0, 0, 0, 1).
typedef struct D3DXQUATERNION {
  FLOAT x, y, z, w;

  D3DXQUATERNION() {}
  // Reads f[0..3] in x, y, z, w order, so the scalar part is the last element, not the first.
  D3DXQUATERNION(const FLOAT *f) : x(f[0]), y(f[1]), z(f[2]), w(f[3]) {}
  D3DXQUATERNION(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT fw) : x(fx), y(fy), z(fz), w(fw) {}

  operator FLOAT *() { return &x; }
  operator const FLOAT *() const { return &x; }

  D3DXQUATERNION &operator+=(const D3DXQUATERNION &q) {
    x += q.x;
    y += q.y;
    z += q.z;
    w += q.w;
    return *this;
  }
  D3DXQUATERNION &operator-=(const D3DXQUATERNION &q) {
    x -= q.x;
    y -= q.y;
    z -= q.z;
    w -= q.w;
    return *this;
  }
  // Quaternion product, defined after D3DXQuaternionMultiply; the FLOAT overload below only
  // scales.
  inline D3DXQUATERNION &operator*=(const D3DXQUATERNION &q);
  D3DXQUATERNION &operator*=(FLOAT f) {
    x *= f;
    y *= f;
    z *= f;
    w *= f;
    return *this;
  }
  D3DXQUATERNION &operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    x *= inv;
    y *= inv;
    z *= inv;
    w *= inv;
    return *this;
  }

  D3DXQUATERNION operator+() const { return *this; }
  D3DXQUATERNION operator-() const { return D3DXQUATERNION(-x, -y, -z, -w); }

  D3DXQUATERNION operator+(const D3DXQUATERNION &q) const {
    return D3DXQUATERNION(x + q.x, y + q.y, z + q.z, w + q.w);
  }
  D3DXQUATERNION operator-(const D3DXQUATERNION &q) const {
    return D3DXQUATERNION(x - q.x, y - q.y, z - q.z, w - q.w);
  }
  // Defined further down, in terms of D3DXQuaternionMultiply.
  inline D3DXQUATERNION operator*(const D3DXQUATERNION &q) const;
  D3DXQUATERNION operator*(FLOAT f) const { return D3DXQUATERNION(x * f, y * f, z * f, w * f); }
  D3DXQUATERNION operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXQUATERNION(x * inv, y * inv, z * inv, w * inv);
  }
  friend D3DXQUATERNION operator*(FLOAT f, const D3DXQUATERNION &q) {
    return D3DXQUATERNION(f * q.x, f * q.y, f * q.z, f * q.w);
  }

  // Exact component comparison, so q and -q, which describe the same rotation, compare unequal.
  bool operator==(const D3DXQUATERNION &q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
  bool operator!=(const D3DXQUATERNION &q) const { return !(*this == q); }
} D3DXQUATERNION, *LPD3DXQUATERNION;

// a·x + b·y + c·z + d = 0; the normal (a, b, c) points to the positive side.
typedef struct D3DXPLANE {
  // The four coefficients are contiguous in a, b, c, d order for the FLOAT * conversion.
  FLOAT a, b, c, d;

  D3DXPLANE() {}
  D3DXPLANE(const FLOAT *f) : a(f[0]), b(f[1]), c(f[2]), d(f[3]) {}
  D3DXPLANE(FLOAT fa, FLOAT fb, FLOAT fc, FLOAT fd) : a(fa), b(fb), c(fc), d(fd) {}

  operator FLOAT *() { return &a; }
  operator const FLOAT *() const { return &a; }

  // Scaling by a non-zero f keeps the same set of points; a negative f also turns the normal to
  // the other side.
  D3DXPLANE &operator*=(FLOAT f) {
    a *= f;
    b *= f;
    c *= f;
    d *= f;
    return *this;
  }
  D3DXPLANE &operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    a *= inv;
    b *= inv;
    c *= inv;
    d *= inv;
    return *this;
  }

  D3DXPLANE operator+() const { return *this; }
  // Same points, but the positive and negative sides swap.
  D3DXPLANE operator-() const { return D3DXPLANE(-a, -b, -c, -d); }

  // There are no plane + or - operators; only scaling is provided.
  D3DXPLANE operator*(FLOAT f) const { return D3DXPLANE(a * f, b * f, c * f, d * f); }
  D3DXPLANE operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXPLANE(a * inv, b * inv, c * inv, d * inv);
  }
  friend D3DXPLANE operator*(FLOAT f, const D3DXPLANE &p) {
    return D3DXPLANE(f * p.a, f * p.b, f * p.c, f * p.d);
  }

  bool operator==(const D3DXPLANE &p) const { return a == p.a && b == p.b && c == p.c && d == p.d; }
  bool operator!=(const D3DXPLANE &p) const { return !(*this == p); }
} D3DXPLANE, *LPD3DXPLANE;

// The floats are in r, g, b, a order, the layout the D3DCOLORVALUE casts below depend on; packed
// DWORDs use ARGB order instead.
typedef struct D3DXCOLOR {
  FLOAT r, g, b, a;

  D3DXCOLOR() {}
  // 0xAARRGGBB, each byte scaled to 0..1.
  D3DXCOLOR(DWORD argb) {
    // Example: 0x80FF0000 gives r = 255/255 = 1, g = 0, b = 0 and a = 128/255 ≈ 0.502. The (BYTE)
    // casts keep only the low 8 bits after each shift.
    const FLOAT f = 1.0f / 255.0f;
    r = f * (FLOAT)(BYTE)(argb >> 16);
    g = f * (FLOAT)(BYTE)(argb >> 8);
    b = f * (FLOAT)(BYTE)(argb >> 0);
    a = f * (FLOAT)(BYTE)(argb >> 24);
  }
  // Array order is r, g, b, a, unlike the ARGB byte order of the DWORD constructor.
  D3DXCOLOR(const FLOAT *f) : r(f[0]), g(f[1]), b(f[2]), a(f[3]) {}
  D3DXCOLOR(const D3DCOLORVALUE &c) : r(c.r), g(c.g), b(c.b), a(c.a) {}
  D3DXCOLOR(FLOAT fr, FLOAT fg, FLOAT fb, FLOAT fa) : r(fr), g(fg), b(fb), a(fa) {}

  // Each channel clamped to 0..1, then rounded to a byte.
  operator DWORD() const {
    // Packs back into ARGB. Example: a = 0.5 gives 0.5 × 255 + 0.5 = 128 (0x80), and r = 1.2 gives
    // 0xff, so (1.2, 0, 0, 0.5) gives 0x80FF0000. A byte read through the DWORD constructor
    // converts back to the same byte.
    return ((DWORD)ToByte(a) << 24) | ((DWORD)ToByte(r) << 16) | ((DWORD)ToByte(g) << 8) | (DWORD)ToByte(b);
  }
  operator FLOAT *() { return &r; }
  operator const FLOAT *() const { return &r; }
  // Reinterprets the four floats as a D3DCOLORVALUE, without copying, so they can be passed
  // straight to D3D calls.
  operator D3DCOLORVALUE *() { return reinterpret_cast<D3DCOLORVALUE *>(&r); }
  operator const D3DCOLORVALUE *() const { return reinterpret_cast<const D3DCOLORVALUE *>(&r); }
  operator D3DCOLORVALUE &() { return *reinterpret_cast<D3DCOLORVALUE *>(&r); }
  operator const D3DCOLORVALUE &() const { return *reinterpret_cast<const D3DCOLORVALUE *>(&r); }

  // These operators act on all four channels, alpha included, and do not clamp; values may leave
  // 0..1 until the DWORD conversion clamps them.
  D3DXCOLOR &operator+=(const D3DXCOLOR &c) {
    r += c.r;
    g += c.g;
    b += c.b;
    a += c.a;
    return *this;
  }
  D3DXCOLOR &operator-=(const D3DXCOLOR &c) {
    r -= c.r;
    g -= c.g;
    b -= c.b;
    a -= c.a;
    return *this;
  }
  D3DXCOLOR &operator*=(FLOAT f) {
    r *= f;
    g *= f;
    b *= f;
    a *= f;
    return *this;
  }
  D3DXCOLOR &operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    r *= inv;
    g *= inv;
    b *= inv;
    a *= inv;
    return *this;
  }

  D3DXCOLOR operator+() const { return *this; }
  D3DXCOLOR operator-() const { return D3DXCOLOR(-r, -g, -b, -a); }

  D3DXCOLOR operator+(const D3DXCOLOR &c) const { return D3DXCOLOR(r + c.r, g + c.g, b + c.b, a + c.a); }
  D3DXCOLOR operator-(const D3DXCOLOR &c) const { return D3DXCOLOR(r - c.r, g - c.g, b - c.b, a - c.a); }
  D3DXCOLOR operator*(FLOAT f) const { return D3DXCOLOR(r * f, g * f, b * f, a * f); }
  D3DXCOLOR operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXCOLOR(r * inv, g * inv, b * inv, a * inv);
  }
  friend D3DXCOLOR operator*(FLOAT f, const D3DXCOLOR &c) {
    return D3DXCOLOR(f * c.r, f * c.g, f * c.b, f * c.a);
  }

  bool operator==(const D3DXCOLOR &c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
  bool operator!=(const D3DXCOLOR &c) const { return !(*this == c); }

 private:
  // Values of at least 1 give 0xff and values of at most 0 give 0. Others round half up: 0.2 × 255
  // + 0.5 = 51.5, truncated to 51.
  static BYTE ToByte(FLOAT v) { return v >= 1.0f ? 0xff : v <= 0.0f ? 0x00 : (BYTE)(v * 255.0f + 0.5f); }
} D3DXCOLOR, *LPD3DXCOLOR;

// ---------------------------------------------------------------------------
// 2D vectors

inline FLOAT D3DXVec2Length(const D3DXVECTOR2 *pV) { return std::sqrt(pV->x * pV->x + pV->y * pV->y); }
// Skips the square root, which is enough for comparing lengths: |a|² < |b|² exactly when |a| <
// |b|.
inline FLOAT D3DXVec2LengthSq(const D3DXVECTOR2 *pV) { return pV->x * pV->x + pV->y * pV->y; }
// Positive when the vectors point into the same half-plane, zero when they are perpendicular.
inline FLOAT D3DXVec2Dot(const D3DXVECTOR2 *pV1, const D3DXVECTOR2 *pV2) {
  return pV1->x * pV2->x + pV1->y * pV2->y;
}
// z of the 3D cross product: positive when V2 lies counter-clockwise of V1.
inline FLOAT D3DXVec2CCW(const D3DXVECTOR2 *pV1, const D3DXVECTOR2 *pV2) {
  // Example: V1 = (1, 0) and V2 = (0, 1) give 1 × 1 - 0 × 0 = 1. Swapping the arguments gives -1,
  // and parallel vectors give 0.
  return pV1->x * pV2->y - pV1->y * pV2->x;
}
// Each component is read and written separately, so pOut may be the same object as pV1 or pV2.
inline D3DXVECTOR2 *D3DXVec2Add(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *pV1, const D3DXVECTOR2 *pV2) {
  pOut->x = pV1->x + pV2->x;
  pOut->y = pV1->y + pV2->y;
  return pOut;
}
inline D3DXVECTOR2 *D3DXVec2Subtract(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *pV1, const D3DXVECTOR2 *pV2) {
  pOut->x = pV1->x - pV2->x;
  pOut->y = pV1->y - pV2->y;
  return pOut;
}
inline D3DXVECTOR2 *D3DXVec2Scale(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *pV, FLOAT s) {
  pOut->x = pV->x * s;
  pOut->y = pV->y * s;
  return pOut;
}
// s = 0 gives V1 and s = 1 gives V2. Example: V1 = (0, 0), V2 = (4, 8) and s = 0.25 give (1, 2).
// Values of s outside 0..1 extrapolate along the line.
inline D3DXVECTOR2 *D3DXVec2Lerp(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *pV1, const D3DXVECTOR2 *pV2, FLOAT s) {
  pOut->x = pV1->x + s * (pV2->x - pV1->x);
  pOut->y = pV1->y + s * (pV2->y - pV1->y);
  return pOut;
}

D3DXVECTOR2 *WINAPI D3DXVec2Normalize(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *pV);
D3DXVECTOR4 *WINAPI D3DXVec2Transform(D3DXVECTOR4 *pOut, const D3DXVECTOR2 *pV, const D3DXMATRIX *pM);
D3DXVECTOR2 *WINAPI D3DXVec2TransformCoord(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *pV, const D3DXMATRIX *pM);
D3DXVECTOR2 *WINAPI D3DXVec2TransformNormal(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *pV, const D3DXMATRIX *pM);

// ---------------------------------------------------------------------------
// 3D vectors

inline FLOAT D3DXVec3Length(const D3DXVECTOR3 *pV) {
  return std::sqrt(pV->x * pV->x + pV->y * pV->y + pV->z * pV->z);
}
// Squared length without sqrt, suitable for distance comparisons.
inline FLOAT D3DXVec3LengthSq(const D3DXVECTOR3 *pV) { return pV->x * pV->x + pV->y * pV->y + pV->z * pV->z; }
inline FLOAT D3DXVec3Dot(const D3DXVECTOR3 *pV1, const D3DXVECTOR3 *pV2) {
  return pV1->x * pV2->x + pV1->y * pV2->y + pV1->z * pV2->z;
}
// The result is built in a temporary before it is stored, so pOut may alias pV1 or pV2. Writing x
// straight into *pOut would corrupt the y and z terms. Example: (1, 0, 0) × (0, 1, 0) = (0, 0, 1).
inline D3DXVECTOR3 *D3DXVec3Cross(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV1, const D3DXVECTOR3 *pV2) {
  D3DXVECTOR3 v(pV1->y * pV2->z - pV1->z * pV2->y, pV1->z * pV2->x - pV1->x * pV2->z,
                pV1->x * pV2->y - pV1->y * pV2->x);
  *pOut = v;
  return pOut;
}
inline D3DXVECTOR3 *D3DXVec3Add(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV1, const D3DXVECTOR3 *pV2) {
  pOut->x = pV1->x + pV2->x;
  pOut->y = pV1->y + pV2->y;
  pOut->z = pV1->z + pV2->z;
  return pOut;
}
inline D3DXVECTOR3 *D3DXVec3Subtract(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV1, const D3DXVECTOR3 *pV2) {
  pOut->x = pV1->x - pV2->x;
  pOut->y = pV1->y - pV2->y;
  pOut->z = pV1->z - pV2->z;
  return pOut;
}
// Per-component minimum, which grows the low corner of a box around points. On ties the value from
// pV2 is taken.
inline D3DXVECTOR3 *D3DXVec3Minimize(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV1, const D3DXVECTOR3 *pV2) {
  pOut->x = pV1->x < pV2->x ? pV1->x : pV2->x;
  pOut->y = pV1->y < pV2->y ? pV1->y : pV2->y;
  pOut->z = pV1->z < pV2->z ? pV1->z : pV2->z;
  return pOut;
}
// Per-component maximum, the counterpart for the high corner of a box.
inline D3DXVECTOR3 *D3DXVec3Maximize(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV1, const D3DXVECTOR3 *pV2) {
  pOut->x = pV1->x > pV2->x ? pV1->x : pV2->x;
  pOut->y = pV1->y > pV2->y ? pV1->y : pV2->y;
  pOut->z = pV1->z > pV2->z ? pV1->z : pV2->z;
  return pOut;
}
inline D3DXVECTOR3 *D3DXVec3Scale(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV, FLOAT s) {
  pOut->x = pV->x * s;
  pOut->y = pV->y * s;
  pOut->z = pV->z * s;
  return pOut;
}
// Same formula as the 2D lerp, component by component; s outside 0..1 extrapolates.
inline D3DXVECTOR3 *D3DXVec3Lerp(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV1, const D3DXVECTOR3 *pV2, FLOAT s) {
  pOut->x = pV1->x + s * (pV2->x - pV1->x);
  pOut->y = pV1->y + s * (pV2->y - pV1->y);
  pOut->z = pV1->z + s * (pV2->z - pV1->z);
  return pOut;
}

// A zero vector normalises to zero.
D3DXVECTOR3 *WINAPI D3DXVec3Normalize(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV);
// Hermite spline through V1 (s = 0) and V2 (s = 1) with tangents T1 and T2.
D3DXVECTOR3 *WINAPI D3DXVec3Hermite(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV1, const D3DXVECTOR3 *pT1,
                                    const D3DXVECTOR3 *pV2, const D3DXVECTOR3 *pT2, FLOAT s);
// Catmull-Rom spline through V1 (s = 0) and V2 (s = 1).
D3DXVECTOR3 *WINAPI D3DXVec3CatmullRom(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV0, const D3DXVECTOR3 *pV1,
                                       const D3DXVECTOR3 *pV2, const D3DXVECTOR3 *pV3, FLOAT s);
// V1 + f (V2 - V1) + g (V3 - V1).
D3DXVECTOR3 *WINAPI D3DXVec3BaryCentric(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV1, const D3DXVECTOR3 *pV2,
                                        const D3DXVECTOR3 *pV3, FLOAT f, FLOAT g);
// (x, y, z, 1) * M.
D3DXVECTOR4 *WINAPI D3DXVec3Transform(D3DXVECTOR4 *pOut, const D3DXVECTOR3 *pV, const D3DXMATRIX *pM);
// (x, y, z, 1) * M, divided by the resulting w.
D3DXVECTOR3 *WINAPI D3DXVec3TransformCoord(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV, const D3DXMATRIX *pM);
// (x, y, z, 0) * M: rotation and scale only.
D3DXVECTOR3 *WINAPI D3DXVec3TransformNormal(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV, const D3DXMATRIX *pM);
// Object space to screen space; a null matrix counts as identity, a null viewport leaves
// the point in normalised device coordinates.
D3DXVECTOR3 *WINAPI D3DXVec3Project(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV, const D3DVIEWPORT9 *pViewport,
                                    const D3DXMATRIX *pProjection, const D3DXMATRIX *pView,
                                    const D3DXMATRIX *pWorld);
D3DXVECTOR3 *WINAPI D3DXVec3Unproject(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV, const D3DVIEWPORT9 *pViewport,
                                      const D3DXMATRIX *pProjection, const D3DXMATRIX *pView,
                                      const D3DXMATRIX *pWorld);

// ---------------------------------------------------------------------------
// 4D vectors

inline FLOAT D3DXVec4Length(const D3DXVECTOR4 *pV) {
  // Includes w in the sum, so a point with w = 1 has a greater 4D length than its xyz part.
  return std::sqrt(pV->x * pV->x + pV->y * pV->y + pV->z * pV->z + pV->w * pV->w);
}
inline FLOAT D3DXVec4LengthSq(const D3DXVECTOR4 *pV) {
  return pV->x * pV->x + pV->y * pV->y + pV->z * pV->z + pV->w * pV->w;
}
inline FLOAT D3DXVec4Dot(const D3DXVECTOR4 *pV1, const D3DXVECTOR4 *pV2) {
  return pV1->x * pV2->x + pV1->y * pV2->y + pV1->z * pV2->z + pV1->w * pV2->w;
}
// operator+ builds a new vector before the assignment, so pOut may alias an input.
inline D3DXVECTOR4 *D3DXVec4Add(D3DXVECTOR4 *pOut, const D3DXVECTOR4 *pV1, const D3DXVECTOR4 *pV2) {
  *pOut = *pV1 + *pV2;
  return pOut;
}
inline D3DXVECTOR4 *D3DXVec4Subtract(D3DXVECTOR4 *pOut, const D3DXVECTOR4 *pV1, const D3DXVECTOR4 *pV2) {
  *pOut = *pV1 - *pV2;
  return pOut;
}
inline D3DXVECTOR4 *D3DXVec4Scale(D3DXVECTOR4 *pOut, const D3DXVECTOR4 *pV, FLOAT s) {
  *pOut = *pV * s;
  return pOut;
}
// The whole expression is evaluated before *pOut is overwritten, so aliasing pV1 or pV2 is
// allowed; the subtraction and scaling each create temporaries.
inline D3DXVECTOR4 *D3DXVec4Lerp(D3DXVECTOR4 *pOut, const D3DXVECTOR4 *pV1, const D3DXVECTOR4 *pV2, FLOAT s) {
  *pOut = *pV1 + s * (*pV2 - *pV1);
  return pOut;
}

D3DXVECTOR4 *WINAPI D3DXVec4Normalize(D3DXVECTOR4 *pOut, const D3DXVECTOR4 *pV);
D3DXVECTOR4 *WINAPI D3DXVec4Transform(D3DXVECTOR4 *pOut, const D3DXVECTOR4 *pV, const D3DXMATRIX *pM);

// ---------------------------------------------------------------------------
// Matrices

inline D3DXMATRIX *D3DXMatrixIdentity(D3DXMATRIX *pOut) {
  *pOut = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  // Returns pOut so that the identity can be passed straight into another call.
  return pOut;
}
// Exact check on all 16 elements: an element that is off by 1e-7 makes the result FALSE, while
// -0.0f still counts as zero.
inline BOOL D3DXMatrixIsIdentity(const D3DXMATRIX *pM) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (pM->m[r][c] != (r == c ? 1.0f : 0.0f)) return FALSE;
  return TRUE;
}

FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX *pM);
// Splits M into scale × rotation × translation; D3DERR_INVALIDCALL when a scale is zero.
HRESULT WINAPI D3DXMatrixDecompose(D3DXVECTOR3 *pOutScale, D3DXQUATERNION *pOutRotation,
                                   D3DXVECTOR3 *pOutTranslation, const D3DXMATRIX *pM);
D3DXMATRIX *WINAPI D3DXMatrixTranspose(D3DXMATRIX *pOut, const D3DXMATRIX *pM);
// M1 × M2: M1's transform first, then M2's.
D3DXMATRIX *WINAPI D3DXMatrixMultiply(D3DXMATRIX *pOut, const D3DXMATRIX *pM1, const D3DXMATRIX *pM2);
// transpose(M1 × M2).
D3DXMATRIX *WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX *pOut, const D3DXMATRIX *pM1,
                                               const D3DXMATRIX *pM2);
// Null (and pOut untouched) when M is singular; the determinant goes to pDeterminant when given.
D3DXMATRIX *WINAPI D3DXMatrixInverse(D3DXMATRIX *pOut, FLOAT *pDeterminant, const D3DXMATRIX *pM);
D3DXMATRIX *WINAPI D3DXMatrixScaling(D3DXMATRIX *pOut, FLOAT sx, FLOAT sy, FLOAT sz);
D3DXMATRIX *WINAPI D3DXMatrixTranslation(D3DXMATRIX *pOut, FLOAT x, FLOAT y, FLOAT z);
// Rotations turn clockwise when looking along the axis towards the origin.
D3DXMATRIX *WINAPI D3DXMatrixRotationX(D3DXMATRIX *pOut, FLOAT angle);
D3DXMATRIX *WINAPI D3DXMatrixRotationY(D3DXMATRIX *pOut, FLOAT angle);
D3DXMATRIX *WINAPI D3DXMatrixRotationZ(D3DXMATRIX *pOut, FLOAT angle);
D3DXMATRIX *WINAPI D3DXMatrixRotationAxis(D3DXMATRIX *pOut, const D3DXVECTOR3 *pV, FLOAT angle);
D3DXMATRIX *WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX *pOut, const D3DXQUATERNION *pQ);
// Roll about z, then pitch about x, then yaw about y.
D3DXMATRIX *WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX *pOut, FLOAT yaw, FLOAT pitch, FLOAT roll);
// Msc⁻¹ × Msr⁻¹ × Ms × Msr × Msc × Mrc⁻¹ × Mr × Mrc × Mt; any argument may be null.
D3DXMATRIX *WINAPI D3DXMatrixTransformation(D3DXMATRIX *pOut, const D3DXVECTOR3 *pScalingCenter,
                                            const D3DXQUATERNION *pScalingRotation,
                                            const D3DXVECTOR3 *pScaling, const D3DXVECTOR3 *pRotationCenter,
                                            const D3DXQUATERNION *pRotation, const D3DXVECTOR3 *pTranslation);
// Ms × Mrc⁻¹ × Mr × Mrc × Mt; the vectors and quaternion may be null.
D3DXMATRIX *WINAPI D3DXMatrixAffineTransformation(D3DXMATRIX *pOut, FLOAT scaling,
                                                  const D3DXVECTOR3 *pRotationCenter,
                                                  const D3DXQUATERNION *pRotation,
                                                  const D3DXVECTOR3 *pTranslation);
D3DXMATRIX *WINAPI D3DXMatrixLookAtLH(D3DXMATRIX *pOut, const D3DXVECTOR3 *pEye, const D3DXVECTOR3 *pAt,
                                      const D3DXVECTOR3 *pUp);
D3DXMATRIX *WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX *pOut, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf);
D3DXMATRIX *WINAPI D3DXMatrixOrthoLH(D3DXMATRIX *pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
D3DXMATRIX *WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX *pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                              FLOAT zf);
// Flattens geometry onto the plane along rays from the light (w = 0: a direction, w = 1: a point).
D3DXMATRIX *WINAPI D3DXMatrixShadow(D3DXMATRIX *pOut, const D3DXVECTOR4 *pLight, const D3DXPLANE *pPlane);
// Mirror about the plane (normalised first).
D3DXMATRIX *WINAPI D3DXMatrixReflect(D3DXMATRIX *pOut, const D3DXPLANE *pPlane);

// Passes this as both the output and the first input, giving *this × mat, with this transform
// applied first and mat second. It relies on D3DXMatrixMultiply accepting an output that aliases
// its first input.
inline D3DXMATRIX &D3DXMATRIX::operator*=(const D3DXMATRIX &mat) {
  D3DXMatrixMultiply(this, this, &mat);
  return *this;
}
// Writes into a fresh r, so no aliasing is involved; a * b applies a's transform, then b's.
inline D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX &mat) const {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, this, &mat);
  return r;
}

// ---------------------------------------------------------------------------
// Quaternions (x, y, z vector part, w scalar part)

inline FLOAT D3DXQuaternionLength(const D3DXQUATERNION *pQ) {
  return std::sqrt(pQ->x * pQ->x + pQ->y * pQ->y + pQ->z * pQ->z + pQ->w * pQ->w);
}
// Equals 1 for a unit quaternion, the form that rotation quaternions take.
inline FLOAT D3DXQuaternionLengthSq(const D3DXQUATERNION *pQ) {
  return pQ->x * pQ->x + pQ->y * pQ->y + pQ->z * pQ->z + pQ->w * pQ->w;
}
inline FLOAT D3DXQuaternionDot(const D3DXQUATERNION *pQ1, const D3DXQUATERNION *pQ2) {
  return pQ1->x * pQ2->x + pQ1->y * pQ2->y + pQ1->z * pQ2->z + pQ1->w * pQ2->w;
}
// Vector part zero and scalar part 1: the rotation that leaves everything in place.
inline D3DXQUATERNION *D3DXQuaternionIdentity(D3DXQUATERNION *pOut) {
  *pOut = D3DXQUATERNION(0, 0, 0, 1);
  return pOut;
}
// Exact test, so (0, 0, 0, -1), which is the same rotation, still gives FALSE.
inline BOOL D3DXQuaternionIsIdentity(const D3DXQUATERNION *pQ) {
  return pQ->x == 0.0f && pQ->y == 0.0f && pQ->z == 0.0f && pQ->w == 1.0f;
}
// Negates only the vector part. For a unit quaternion this is also the inverse rotation.
inline D3DXQUATERNION *D3DXQuaternionConjugate(D3DXQUATERNION *pOut, const D3DXQUATERNION *pQ) {
  *pOut = D3DXQUATERNION(-pQ->x, -pQ->y, -pQ->z, pQ->w);
  return pOut;
}

void WINAPI D3DXQuaternionToAxisAngle(const D3DXQUATERNION *pQ, D3DXVECTOR3 *pAxis, FLOAT *pAngle);
// The rotation part of M, which must be orthonormal.
D3DXQUATERNION *WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION *pOut, const D3DXMATRIX *pM);
D3DXQUATERNION *WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION *pOut, const D3DXVECTOR3 *pV, FLOAT angle);
D3DXQUATERNION *WINAPI D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION *pOut, FLOAT yaw, FLOAT pitch,
                                                          FLOAT roll);
// Q2 · Q1 (Hamilton product): the rotation Q1 followed by Q2, like a matrix product Q1 × Q2.
D3DXQUATERNION *WINAPI D3DXQuaternionMultiply(D3DXQUATERNION *pOut, const D3DXQUATERNION *pQ1,
                                              const D3DXQUATERNION *pQ2);
D3DXQUATERNION *WINAPI D3DXQuaternionNormalize(D3DXQUATERNION *pOut, const D3DXQUATERNION *pQ);
D3DXQUATERNION *WINAPI D3DXQuaternionInverse(D3DXQUATERNION *pOut, const D3DXQUATERNION *pQ);
// Spherical interpolation along the shorter arc.
D3DXQUATERNION *WINAPI D3DXQuaternionSlerp(D3DXQUATERNION *pOut, const D3DXQUATERNION *pQ1,
                                           const D3DXQUATERNION *pQ2, FLOAT t);

// Same pattern as the matrix operator*=: this is both output and first input, so it relies on
// D3DXQuaternionMultiply allowing that aliasing.
inline D3DXQUATERNION &D3DXQUATERNION::operator*=(const D3DXQUATERNION &q) {
  D3DXQuaternionMultiply(this, this, &q);
  return *this;
}
// q1 * q2 is the rotation q1 followed by q2, in line with the matrix operator order.
inline D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION &q) const {
  D3DXQUATERNION r;
  D3DXQuaternionMultiply(&r, this, &q);
  return r;
}

// ---------------------------------------------------------------------------
// Planes

// (a, b, c, d) · V (4D).
inline FLOAT D3DXPlaneDot(const D3DXPLANE *pP, const D3DXVECTOR4 *pV) {
  // With w = 1 this equals D3DXPlaneDotCoord and with w = 0 it equals D3DXPlaneDotNormal.
  return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z + pP->d * pV->w;
}
// Signed distance scale of a point: a x + b y + c z + d.
inline FLOAT D3DXPlaneDotCoord(const D3DXPLANE *pP, const D3DXVECTOR3 *pV) {
  // Example: the plane y = 2 as (0, 1, 0, -2) gives 5 - 2 = 3 for the point (0, 5, 0), so the
  // point is on the positive side. The value is a true distance only when (a, b, c) has unit
  // length.
  return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z + pP->d;
}
inline FLOAT D3DXPlaneDotNormal(const D3DXPLANE *pP, const D3DXVECTOR3 *pV) {
  // Ignores d, so it measures a direction against the normal: a negative value means the direction
  // points away from the normal.
  return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z;
}
// Scales all four coefficients, so for a non-zero s the plane stays in place and only the scale of
// D3DXPlaneDotCoord changes.
inline D3DXPLANE *D3DXPlaneScale(D3DXPLANE *pOut, const D3DXPLANE *pP, FLOAT s) {
  *pOut = *pP * s;
  return pOut;
}

// Divides all four coefficients by |(a, b, c)|; a zero normal gives a zero plane.
D3DXPLANE *WINAPI D3DXPlaneNormalize(D3DXPLANE *pOut, const D3DXPLANE *pP);
// The point where the line through V1 and V2 meets the plane; null when they are parallel.
D3DXVECTOR3 *WINAPI D3DXPlaneIntersectLine(D3DXVECTOR3 *pOut, const D3DXPLANE *pP, const D3DXVECTOR3 *pV1,
                                           const D3DXVECTOR3 *pV2);
D3DXPLANE *WINAPI D3DXPlaneFromPointNormal(D3DXPLANE *pOut, const D3DXVECTOR3 *pPoint,
                                           const D3DXVECTOR3 *pNormal);
// Normal = normalize((V2 - V1) × (V3 - V1)).
D3DXPLANE *WINAPI D3DXPlaneFromPoints(D3DXPLANE *pOut, const D3DXVECTOR3 *pV1, const D3DXVECTOR3 *pV2,
                                      const D3DXVECTOR3 *pV3);
// (a, b, c, d) * M; to move a plane by a transform T, pass the inverse transpose of T.
D3DXPLANE *WINAPI D3DXPlaneTransform(D3DXPLANE *pOut, const D3DXPLANE *pP, const D3DXMATRIX *pM);

// ---------------------------------------------------------------------------
// Colours

inline D3DXCOLOR *D3DXColorNegative(D3DXCOLOR *pOut, const D3DXCOLOR *pC) {
  *pOut = D3DXCOLOR(1.0f - pC->r, 1.0f - pC->g, 1.0f - pC->b, pC->a);
  // Inverts red, green and blue and keeps alpha. Example: (0.2, 0.5, 1.0, 0.7) becomes (0.8, 0.5,
  // 0.0, 0.7).
  return pOut;
}
// No clamping: 0.8 + 0.5 gives 1.3, which is only limited when converted to DWORD.
inline D3DXCOLOR *D3DXColorAdd(D3DXCOLOR *pOut, const D3DXCOLOR *pC1, const D3DXCOLOR *pC2) {
  *pOut = *pC1 + *pC2;
  return pOut;
}
// May go negative per channel; the DWORD conversion later turns negatives into 0.
inline D3DXCOLOR *D3DXColorSubtract(D3DXCOLOR *pOut, const D3DXCOLOR *pC1, const D3DXCOLOR *pC2) {
  *pOut = *pC1 - *pC2;
  return pOut;
}
// Scales alpha along with the colour channels.
inline D3DXCOLOR *D3DXColorScale(D3DXCOLOR *pOut, const D3DXCOLOR *pC, FLOAT s) {
  *pOut = *pC * s;
  return pOut;
}
// Per-channel product, alpha included. Example: (1, 0.5, 0, 1) times (0.5, 0.5, 0.5, 0.5) gives
// (0.5, 0.25, 0, 0.5).
inline D3DXCOLOR *D3DXColorModulate(D3DXCOLOR *pOut, const D3DXCOLOR *pC1, const D3DXCOLOR *pC2) {
  *pOut = D3DXCOLOR(pC1->r * pC2->r, pC1->g * pC2->g, pC1->b * pC2->b, pC1->a * pC2->a);
  return pOut;
}
// Interpolates all four channels, alpha included. s = 0 gives C1, s = 1 gives C2, and other values
// extrapolate without clamping.
inline D3DXCOLOR *D3DXColorLerp(D3DXCOLOR *pOut, const D3DXCOLOR *pC1, const D3DXCOLOR *pC2, FLOAT s) {
  *pOut = *pC1 + s * (*pC2 - *pC1);
  return pOut;
}

// grey + s (colour - grey) with grey the luminance; alpha kept.
D3DXCOLOR *WINAPI D3DXColorAdjustSaturation(D3DXCOLOR *pOut, const D3DXCOLOR *pC, FLOAT s);
// 0.5 + c (colour - 0.5); alpha kept.
D3DXCOLOR *WINAPI D3DXColorAdjustContrast(D3DXCOLOR *pOut, const D3DXCOLOR *pC, FLOAT c);
