#pragma once
// Geometric questions the scene code asks in inner loops: rays, spheres and
// triangles against boxes, directions and angles, frustum planes, the layout
// of a fixed-function vertex. Single precision; matrices take row vectors.
#include <d3dx9math.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

// Where the parts of a fixed-function vertex lie (offsets in bytes).
struct TVertexLayout {
  uint8_t m_bHasNormal;
  uint8_t m_uNormalOffset;
  uint8_t m_bHasDiffuse;
  uint8_t m_uDiffuseOffset;
  uint8_t m_uTexCoordCount;
  uint8_t m_uTexCoordOffset;
};

// An axis-aligned box.
struct TBox {
  D3DXVECTOR3 m_Min;
  D3DXVECTOR3 m_Max;
};

enum { FRUSTUM_LEFT, FRUSTUM_RIGHT, FRUSTUM_TOP, FRUSTUM_BOTTOM, FRUSTUM_NEAR, FRUSTUM_FAR, FRUSTUM_PLANES };

// -1e-5 < x < 1e-5.
bool IsNearZero(float x);

// One slab of the ray test: narrows [*tNear, *tFar] to the slab [lo, hi];
// false when the ray misses it.
bool ClipRayToSlab(float origin, float direction, float lo, float hi, float *tNear, float *tFar);

// Whether the ray (t >= 0) meets the box; a ray starting inside hits it.
bool ClipRayToBox(const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction, const D3DXVECTOR3 &boxMin,
                  const D3DXVECTOR3 &boxMax);

// Yaw in [-pi/2, 3pi/2) and pitch in radians of a unit direction; a null
// pointer skips that angle. A direction along z alone has yaw 0.
void DirectionToAngles(const D3DXVECTOR3 &direction, float *yaw, float *pitch);

// (cos pitch cos yaw, cos pitch sin yaw, -sin pitch).
D3DXVECTOR3 *AnglesToDirection(D3DXVECTOR3 *out, float yaw, float pitch);

// From angle a towards angle b along the shorter arc.
float AngleLerp(float a, float b, float t);

// A direction between a and b, interpolated in yaw and pitch.
D3DXVECTOR3 *InterpolateDirection(D3DXVECTOR3 *out, const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, float t);

// The angle between a and b; signed by the side of the normal when asked.
float AngleBetween(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, bool isSigned, const D3DXVECTOR3 &normal);

// Touching counts as overlapping.
bool SphereBoxOverlap(const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax, float radius,
                      const D3DXVECTOR3 &centre);

// The box in the local space of the matrix, the sphere in world space. The
// radius is measured along the box space's z axis (exact for uniform scale).
bool SphereIntersectsBox(const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax, float radius,
                         const D3DXMATRIX &matrix, const D3DXVECTOR3 &centre);

// Left, right, top, bottom, near, far of a combined transform, not
// normalised; inside is a.x + b.y + c.z + d >= 0 for all six.
void ExtractFrustumPlanes(D3DXPLANE planes[FRUSTUM_PLANES], const D3DXMATRIX &matrix);

// Unit length; an input shorter than FLT_EPSILON leaves the output as it was.
D3DXVECTOR3 *SafeNormalize(D3DXVECTOR3 *out, const D3DXVECTOR3 *in);

// Every component, w included, scaled by the reciprocal of the length.
D3DXVECTOR4 *FastNormalize(D3DXVECTOR4 *v);

// (a.x + b.y) + (c.z + d).
float PlaneDotPoint(const D3DXPLANE &plane, const D3DXVECTOR3 &point);

unsigned HashInts(int a, int b, int c);

TVertexLayout *VertexLayoutFromFVF(TVertexLayout *out, DWORD fvf);

// 0 when the triangle touches the cube [-0.5, 0.5]^3, 1 when it misses it.
int TriangleCubeIntersect(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c);

bool TriangleBoxIntersect(const TBox &box, const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c);
bool TriangleBoxIntersect(const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax, const D3DXVECTOR3 &a,
                          const D3DXVECTOR3 &b, const D3DXVECTOR3 &c);

// Vertices of one fixed-function format: an untransformed position of three
// floats first, then the parts the FVF code names.
struct TVertexBlock {
  DWORD m_dwFVF = 0;
  int m_iStride = 0;
  int m_iVertexCount = 0;
  std::vector<uint8_t> m_Data;
};

// A 16-bit triangle list.
struct TIndexBlock {
  int m_iIndexCount = 0;
  std::vector<uint16_t> m_Indices;
};

