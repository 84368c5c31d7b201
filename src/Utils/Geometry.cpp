/*
 * Geometry helpers on Direct3D math types: slab clipping of rays against boxes, direction–angle
 * conversion and blending, sphere–box and triangle–box overlap, frustum planes, normalisation and
 * FVF layout decoding. InterpolateDirection chains DirectionToAngles, AngleLerp and
 * AnglesToDirection. ClipRayToBox runs ClipRayToSlab once per axis on shared limits.
 * TriangleBoxIntersect maps the box onto a unit cube at the origin so that TriangleCubeIntersect
 * can classify the triangle by outcodes, edge crossings and cube diagonals.
 */
#include "Engine/Utils/Geometry.h"

#include <d3d9types.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// True for |x| < 1e-5; zero fails the first test and passes the second.
bool IsNearZero(float x) {
  if (x > 0.0f) return x < 1e-5f;
  return x > -1e-5f;
}

// Narrows the shared [*tNear, *tFar] to this axis's slab: origin 0, direction 2, lo 1, hi 3 gives
// t from 0.5 to 1.5. Returns false when the interval empties or lies wholly behind the origin.
bool ClipRayToSlab(float origin, float direction, float lo, float hi, float *tNear, float *tFar) {
  // A ray parallel to the slab leaves the limits alone; only where the origin lies matters.
  if (std::fabs(direction) < 1e-5f) return origin >= lo && origin <= hi;
  // Starting outside and pointing away.
  if ((origin < lo && direction < 0.0f) || (origin > hi && direction > 0.0f)) return false;
  float inverse = 1.0f / direction;
  float t1 = (lo - origin) * inverse;
  float t2 = (hi - origin) * inverse;
  if (t1 > t2) std::swap(t1, t2);
  *tNear = std::max(*tNear, t1);
  *tFar = std::min(*tFar, t2);
  return !(*tNear > *tFar || *tFar < 0.0f);
}

bool ClipRayToBox(const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction, const D3DXVECTOR3 &boxMin,
                  const D3DXVECTOR3 &boxMax) {
  // The limits start at ±FLT_MAX so the first slab sets them; the && stops at the first axis that
  // misses.
  float tNear = -3.4028235e38f;
  float tFar = 3.4028235e38f;
  return ClipRayToSlab(origin.x, direction.x, boxMin.x, boxMax.x, &tNear, &tFar) &&
         ClipRayToSlab(origin.y, direction.y, boxMin.y, boxMax.y, &tNear, &tFar) &&
         ClipRayToSlab(origin.z, direction.z, boxMin.z, boxMax.z, &tNear, &tFar);
}

// Inverse of AnglesToDirection for unit directions: yaw is the heading in the xy plane, between
// −π/2 and 3π/2, and pitch is −asin(z). A null output is skipped.
void DirectionToAngles(const D3DXVECTOR3 &direction, float *yaw, float *pitch) {
  if (yaw) {
    float horizontal = std::sqrt(direction.x * direction.x + direction.y * direction.y);
    if (!(horizontal > 0.0f)) {
      // Straight up or down (or too short to tell): no heading.
      *yaw = 0.0f;
    } else {
      float angle = std::asin(std::clamp(direction.y / horizontal, -1.0f, 1.0f));
      // asin alone covers only headings with x ≥ 0; mirroring across π covers the rest, e.g. (−1,
      // 0, 0) gives asin 0 and yaw π.
      if (direction.x < 0.0f) angle = static_cast<float>(3.1415927410125732 - static_cast<double>(angle));
      *yaw = angle;
    }
  }
  if (pitch) *pitch = -std::asin(std::clamp(direction.z, -1.0f, 1.0f));
}

// Turns +x by pitch about y, then by yaw about z, giving (cos pitch·cos yaw, cos pitch·sin yaw,
// −sin pitch).
D3DXVECTOR3 *AnglesToDirection(D3DXVECTOR3 *out, float yaw, float pitch) {
  D3DXMATRIX rotationY, rotationZ, rotation;
  D3DXMatrixRotationY(&rotationY, pitch);
  D3DXMatrixRotationZ(&rotationZ, yaw);
  D3DXMatrixMultiply(&rotation, &rotationY, &rotationZ);
  const D3DXVECTOR3 forward(1.0f, 0.0f, 0.0f);
  D3DXVec3TransformNormal(out, &forward, &rotation);
  return out;
}

// Goes the shorter way round: a = 0.1, b = 6.0 makes d = 5.9 > π, replaced by about −0.383, so t =
// 1 gives about −0.283 rather than 6.0. Results are not wrapped into any range.
float AngleLerp(float a, float b, float t) {
  float d = b - a;
  if (std::fabs(d) > 3.1415927f) {
    float s = d < 0.0f ? 1.0f : -1.0f;
    d = s * (6.2831855f - std::fabs(d));
  }
  return a + d * t;
}

// Heading and pitch blend separately, so the path is not a great circle; the result has unit
// length.
D3DXVECTOR3 *InterpolateDirection(D3DXVECTOR3 *out, const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, float t) {
  D3DXVECTOR3 na, nb;
  D3DXVec3Normalize(&na, &a);
  D3DXVec3Normalize(&nb, &b);
  float yawA, pitchA, yawB, pitchB;
  DirectionToAngles(na, &yawA, &pitchA);
  DirectionToAngles(nb, &yawB, &pitchB);
  return AnglesToDirection(out, AngleLerp(yawA, yawB, t), AngleLerp(pitchA, pitchB, t));
}

// atan2(|a×b|, a·b) gives the angle in [0, π] for vectors of any length; when signed, it turns
// negative where a×b opposes normal, e.g. x to y with normal −z gives −π/2.
float AngleBetween(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, bool isSigned, const D3DXVECTOR3 &normal) {
  D3DXVECTOR3 cross;
  D3DXVec3Cross(&cross, &a, &b);
  float s = (isSigned && D3DXVec3Dot(&cross, &normal) < 0.0f) ? -1.0f : 1.0f;
  float y = D3DXVec3Length(&cross) * s;
  if (!isSigned) y = std::fabs(y);
  return std::atan2(y, D3DXVec3Dot(&a, &b));
}

// Sums the squared distance from the centre to the box over the axes where the centre lies
// outside; a sphere that just touches counts.
bool SphereBoxOverlap(const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax, float radius,
                      const D3DXVECTOR3 &centre) {
  float distance = 0.0f;
  for (int axis = 0; axis < 3; ++axis) {
    float c = centre[axis];
    if (c < boxMin[axis]) {
      float d = c - boxMin[axis];
      distance += d * d;
    } else if (c > boxMax[axis]) {
      float d = c - boxMax[axis];
      distance += d * d;
    }
  }
  return radius * radius >= distance;
}

// The box bounds are in the space matrix maps from. The box-space radius is the mapped length of a
// radius-long step along world z, so under unequal scaling the z axis alone sets it.
bool SphereIntersectsBox(const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax, float radius,
                         const D3DXMATRIX &matrix, const D3DXVECTOR3 &centre) {
  static const D3DXVECTOR3 s_Axis(0.0f, 0.0f, 1.0f);
  D3DXMATRIX inverse;
  // A flattened object has no box space to measure in; it may still be
  // reached, so it counts as touched.
  if (!D3DXMatrixInverse(&inverse, nullptr, &matrix)) return true;
  D3DXVECTOR3 localCentre, localEdge;
  D3DXVECTOR3 edge = centre + radius * s_Axis;
  D3DXVec3TransformCoord(&localCentre, &centre, &inverse);
  D3DXVec3TransformCoord(&localEdge, &edge, &inverse);
  D3DXVECTOR3 span = localEdge - localCentre;
  return SphereBoxOverlap(boxMin, boxMax, D3DXVec3Length(&span), localCentre);
}

// Each plane is a sum or difference of m's columns in row-vector form; near uses the z column
// alone because Direct3D clip z starts at 0. The planes are not normalised.
void ExtractFrustumPlanes(D3DXPLANE planes[FRUSTUM_PLANES], const D3DXMATRIX &m) {
  planes[FRUSTUM_LEFT] = D3DXPLANE(m._14 + m._11, m._24 + m._21, m._34 + m._31, m._44 + m._41);
  planes[FRUSTUM_RIGHT] = D3DXPLANE(m._14 - m._11, m._24 - m._21, m._34 - m._31, m._44 - m._41);
  planes[FRUSTUM_TOP] = D3DXPLANE(m._14 - m._12, m._24 - m._22, m._34 - m._32, m._44 - m._42);
  planes[FRUSTUM_BOTTOM] = D3DXPLANE(m._14 + m._12, m._24 + m._22, m._34 + m._32, m._44 + m._42);
  planes[FRUSTUM_NEAR] = D3DXPLANE(m._13, m._23, m._33, m._43);
  planes[FRUSTUM_FAR] = D3DXPLANE(m._14 - m._13, m._24 - m._23, m._34 - m._33, m._44 - m._43);
}

// An input shorter than 1.1920929e-7 leaves *out untouched, so out keeps whatever it held.
D3DXVECTOR3 *SafeNormalize(D3DXVECTOR3 *out, const D3DXVECTOR3 *in) {
  float length = std::sqrt(in->x * in->x + in->y * in->y + in->z * in->z);
  if (length > 1.1920929e-7f) {
    float inverse = 1.0f / length;
    *out = D3DXVECTOR3(in->x * inverse, in->y * inverse, in->z * inverse);
  }
  return out;
}

D3DXVECTOR4 *FastNormalize(D3DXVECTOR4 *v) {
  float length = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z + v->w * v->w);
  if (!(length > 0.0f)) return v;
  // A 12-bit reciprocal estimate, refined by one Newton step.
  float r = 1.0f / length;
  uint32_t bits;
  std::memcpy(&bits, &r, sizeof(bits));
  // Clearing the low 11 mantissa bits leaves 12 significant ones; r(2 − r·length) then roughly
  // doubles the correct bits.
  bits &= ~0x7FFu;
  std::memcpy(&r, &bits, sizeof(r));
  r = 2.0f * r - r * r * length;
  v->x *= r;
  v->y *= r;
  v->z *= r;
  v->w *= r;
  return v;
}

// A signed distance only when the plane's normal has unit length.
float PlaneDotPoint(const D3DXPLANE &plane, const D3DXVECTOR3 &point) {
  return (plane.a * point.x + plane.b * point.y) + (plane.c * point.z + plane.d);
}

unsigned HashInts(int a, int b, int c) {
  return static_cast<unsigned>(a) ^ static_cast<unsigned>(b) ^ static_cast<unsigned>(c);
}

// Byte offsets assume a 12-byte position first, with the normal at 12. Colours shift the texture
// coordinates only when there is at least one set: XYZ|NORMAL|DIFFUSE|TEX1 gives diffuse at 24 and
// texture coordinates at 28, while the same without TEX1 leaves diffuse unflagged and texture
// coordinates at 24.
TVertexLayout *VertexLayoutFromFVF(TVertexLayout *out, DWORD fvf) {
  bool hasNormal = (fvf & D3DFVF_NORMAL) != 0;
  uint8_t afterNormal = hasNormal ? 24 : 12;
  out->m_bHasNormal = hasNormal ? 1 : 0;
  out->m_uNormalOffset = 12;
  out->m_uTexCoordCount = static_cast<uint8_t>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  out->m_bHasDiffuse = 0;
  out->m_uDiffuseOffset = afterNormal;
  out->m_uTexCoordOffset = afterNormal;
  if (out->m_uTexCoordCount != 0) {
    out->m_bHasDiffuse = (fvf & D3DFVF_DIFFUSE) ? 1 : 0;
    if (fvf & D3DFVF_DIFFUSE) out->m_uTexCoordOffset += 4;
    if (fvf & D3DFVF_SPECULAR) out->m_uTexCoordOffset += 4;
  }
  return out;
}

// ---------------------------------------------------------------- triangle and cube

namespace {

const int kInside = 0;
const int kOutside = 1;

// Outcode against the cube [−0.5, 0.5]³, one bit per face plane passed; zero means inside.
unsigned FaceCode(const D3DXVECTOR3 &p) {
  unsigned code = 0;
  if (p.x > 0.5f) code |= 0x01;
  if (p.x < -0.5f) code |= 0x02;
  if (p.y > 0.5f) code |= 0x04;
  if (p.y < -0.5f) code |= 0x08;
  if (p.z > 0.5f) code |= 0x10;
  if (p.z < -0.5f) code |= 0x20;
  return code;
}

// Outcodes for the 12 planes that bevel the cube's edges, where two coordinates' signed sum passes
// 1.
unsigned EdgeCode(const D3DXVECTOR3 &p) {
  unsigned code = 0;
  if (p.x + p.y > 1.0f) code |= 0x001;
  if (p.x - p.y > 1.0f) code |= 0x002;
  if (-p.x + p.y > 1.0f) code |= 0x004;
  if (-p.x - p.y > 1.0f) code |= 0x008;
  if (p.x + p.z > 1.0f) code |= 0x010;
  if (p.x - p.z > 1.0f) code |= 0x020;
  if (-p.x + p.z > 1.0f) code |= 0x040;
  if (-p.x - p.z > 1.0f) code |= 0x080;
  if (p.y + p.z > 1.0f) code |= 0x100;
  if (p.y - p.z > 1.0f) code |= 0x200;
  if (-p.y + p.z > 1.0f) code |= 0x400;
  if (-p.y - p.z > 1.0f) code |= 0x800;
  return code;
}

// Outcodes for the 8 planes that cut the cube's corners, one bit per sign pattern of the three
// coordinates summing past 1.5.
unsigned CornerCode(const D3DXVECTOR3 &p) {
  unsigned code = 0;
  if (p.x + p.y + p.z > 1.5f) code |= 0x01;
  if (p.x + p.y - p.z > 1.5f) code |= 0x02;
  if (p.x - p.y + p.z > 1.5f) code |= 0x04;
  if (p.x - p.y - p.z > 1.5f) code |= 0x08;
  if (-p.x + p.y + p.z > 1.5f) code |= 0x10;
  if (-p.x + p.y - p.z > 1.5f) code |= 0x20;
  if (-p.x - p.y + p.z > 1.5f) code |= 0x40;
  if (-p.x - p.y - p.z > 1.5f) code |= 0x80;
  return code;
}

// Whether the edge from p to q crosses one of the faces it is marked for
// inside the face's square.
int EdgeCrossesFace(const D3DXVECTOR3 &p, const D3DXVECTOR3 &q, unsigned codes) {
  // Per face: its outcode bit, axis, plane position, and the other five face bits that a crossing
  // point must not set.
  static const struct {
    unsigned bit;
    int axis;
    float plane;
    unsigned mask;
  } kFaces[6] = {{0x01, 0, 0.5f, 0x3E},  {0x02, 0, -0.5f, 0x3D}, {0x04, 1, 0.5f, 0x3B},
                 {0x08, 1, -0.5f, 0x37}, {0x10, 2, 0.5f, 0x2F},  {0x20, 2, -0.5f, 0x1F}};
  for (const auto &face : kFaces) {
    if (!(codes & face.bit)) continue;
    // The codes differ on this face's bit, so the edge's span on the axis
    // is not zero.
    float t = (face.plane - p[face.axis]) / (q[face.axis] - p[face.axis]);
    D3DXVECTOR3 crossing = p + t * (q - p);
    if ((FaceCode(crossing) & face.mask) == 0) return kInside;
  }
  return kOutside;
}

bool AllAbove(double a, double b, double c) { return a > -1e-4 && b > -1e-4 && c > -1e-4; }
bool AllBelow(double a, double b, double c) { return a < 1e-4 && b < 1e-4 && c < 1e-4; }

// Expects p in the triangle's plane: after a bounds reject, p is inside when the three edge cross
// products agree in sign, within 1e-4, on some axis.
int PointInTriangle(const D3DXVECTOR3 &p, const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c) {
  for (int axis = 0; axis < 3; ++axis) {
    float hi = std::max(a[axis], std::max(b[axis], c[axis]));
    float lo = std::min(a[axis], std::min(b[axis], c[axis]));
    if (p[axis] > hi || p[axis] < lo) return kOutside;
  }
  D3DXVECTOR3 ab = b - a, bc = c - b, ca = a - c;
  D3DXVECTOR3 ap = p - a, bp = p - b, cp = p - c;
  D3DXVECTOR3 c1, c2, c3;
  D3DXVec3Cross(&c1, &ab, &ap);
  D3DXVec3Cross(&c2, &bc, &bp);
  D3DXVec3Cross(&c3, &ca, &cp);
  for (int axis = 0; axis < 3; ++axis) {
    double x1 = c1[axis], x2 = c2[axis], x3 = c3[axis];
    if (AllAbove(x1, x2, x3) || AllBelow(x1, x2, x3)) return kInside;
  }
  return kOutside;
}

}  // namespace

// kInside means the triangle touches the cube [−0.5, 0.5]³. Face bits sit at 0–5, edge bits at
// 8–19 and corner bits at 24–31, so each AND rejects on any plane that all three vertices pass.
int TriangleCubeIntersect(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c) {
  unsigned codeA = FaceCode(a), codeB = FaceCode(b), codeC = FaceCode(c);
  if (codeA == 0 || codeB == 0 || codeC == 0) return kInside;
  if (codeA & codeB & codeC) return kOutside;

  codeA |= EdgeCode(a) << 8;
  codeB |= EdgeCode(b) << 8;
  codeC |= EdgeCode(c) << 8;
  if (codeA & codeB & codeC) return kOutside;

  codeA |= CornerCode(a) << 24;
  codeB |= CornerCode(b) << 24;
  codeC |= CornerCode(c) << 24;
  if (codeA & codeB & codeC) return kOutside;

  // Only edges whose ends share no outside plane can cross the cube; the face planes that either
  // end passes are tried.
  if ((codeA & codeB) == 0 && EdgeCrossesFace(a, b, codeA | codeB) == kInside) return kInside;
  if ((codeA & codeC) == 0 && EdgeCrossesFace(a, c, codeA | codeC) == kInside) return kInside;
  if ((codeB & codeC) == 0 && EdgeCrossesFace(b, c, codeB | codeC) == kInside) return kInside;

  // Does a diagonal of the cube pierce the triangle inside the cube?
  D3DXVECTOR3 ab = a - b, ac = a - c, normal;
  D3DXVec3Cross(&normal, &ab, &ac);
  float d = D3DXVec3Dot(&normal, &a);
  static const D3DXVECTOR3 kDiagonals[4] = {
      {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, -1.0f}, {1.0f, -1.0f, 1.0f}, {1.0f, -1.0f, -1.0f}};
  // The triangle's plane n·p = d meets diagonal k at h·k, inside the cube when |h| ≤ 0.5; this
  // catches a triangle that spans the cube with every vertex and edge outside.
  for (const D3DXVECTOR3 &k : kDiagonals) {
    float denominator = D3DXVec3Dot(&normal, &k);
    if (std::fabs(denominator) > 1e-4f) {
      float h = d / denominator;
      if (std::fabs(h) <= 0.5f && PointInTriangle(h * k, a, b, c) == kInside) return kInside;
    }
  }
  return kOutside;
}

bool TriangleBoxIntersect(const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax, const D3DXVECTOR3 &a,
                          const D3DXVECTOR3 &b, const D3DXVECTOR3 &c) {
  // Box (0,0,0)–(2,4,8) sends (2,4,8) to (0.5, 0.5, 0.5), a corner of the unit cube.
  D3DXVECTOR3 centre = (boxMin + boxMax) * 0.5f;
  D3DXVECTOR3 size = boxMax - boxMin;
  D3DXVECTOR3 scale(1.0f / size.x, 1.0f / size.y, 1.0f / size.z);
  auto toCube = [&](const D3DXVECTOR3 &v) {
    D3DXVECTOR3 offset = v - centre;
    return D3DXVECTOR3(offset.x * scale.x, offset.y * scale.y, offset.z * scale.z);
  };
  return TriangleCubeIntersect(toCube(a), toCube(b), toCube(c)) == kInside;
}

bool TriangleBoxIntersect(const TBox &box, const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c) {
  return TriangleBoxIntersect(box.m_Min, box.m_Max, a, b, c);
}
