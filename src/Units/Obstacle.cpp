/*
 * Treats a scene geometry object as a vertical cylinder obstacle for steering. Height and radius
 * are measured once, in the constructor, from the object's world-space bounding box. The axis
 * position is re-read from the object at the start of every query, so an object that moves is
 * followed. Every test works in the horizontal plane by dropping z: whether a heading points into
 * the cylinder, whether a point lies inside, how far a point is from the surface, and which
 * sideways direction leads around it.
 */
#include "Engine/Units/Obstacle.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"

namespace {

D3DXVECTOR3 Flat(const D3DXVECTOR3 &v) { return D3DXVECTOR3(v.x, v.y, 0.0f); }

// Normalised, or the zero vector for a zero vector.
D3DXVECTOR3 Unit(const D3DXVECTOR3 &v) {
  const float length = D3DXVec3Length(&v);
  return length > 0.0f ? v / length : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

// Unsigned angle in [0, pi]; atan2 of the cross length and the dot product needs no normalised
// inputs and stays accurate near 0 and pi.
float Angle(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
  D3DXVECTOR3 cross;
  D3DXVec3Cross(&cross, &a, &b);
  return std::atan2(D3DXVec3Length(&cross), D3DXVec3Dot(&a, &b));
}

}  // namespace

// Starting from +FLT_MAX and -FLT_MAX lets the first transformed corner set both bounds;
// transforming all eight corners makes the box enclose a rotated object.
void GetWorldBox(GeomObject *object, D3DXVECTOR3 *minimum, D3DXVECTOR3 *maximum) {
  const D3DXVECTOR3 &lo = object->GetLocalBoxMin(), &hi = object->GetLocalBoxMax();
  *minimum = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  *maximum = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i choose hi or lo for x, y and z; e.g. i = 5 gives (hi.x, lo.y, hi.z).
    const D3DXVECTOR3 local(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    D3DXVECTOR3 world;
    D3DXVec3TransformCoord(&world, &local, &object->GetWorldMatrix());
    D3DXVec3Minimize(minimum, minimum, &world);
    D3DXVec3Maximize(maximum, maximum, &world);
  }
}

CylinderObstacle::CylinderObstacle(GeomObject *object) : m_pObject(object) {
  D3DXVECTOR3 lo, hi;
  GetWorldBox(object, &lo, &hi);
  m_fHeight = hi.z - lo.z;
  // Only the y extent sets the radius; the x extent of the box is not used.
  m_fRadius = (hi.y - lo.y) * 0.5f;
  Refresh();
}

CylinderObstacle *CylinderObstacle::Create(Scene *scene, const std::string &name) {
  GeomObject *object = scene ? scene->GetGeomObject(name) : nullptr;
  if (!object) {
    LogPrintf(GlobalLog, "Error trying to add null as cylinder obstacle. No object with name \"%s\"\n",
              name.c_str());
    return nullptr;
  }
  return new CylinderObstacle(object);
}

void CylinderObstacle::Refresh() { m_vPosition = *m_pObject->GetWorldPosition(); }

float CylinderObstacle::AxisDistance(const D3DXVECTOR3 &position) const {
  const D3DXVECTOR3 v = Flat(m_vPosition - position);
  return D3DXVec3Length(&v);
}

bool CylinderObstacle::IsOnCourse(const D3DXVECTOR3 &position, const D3DXVECTOR3 &direction) {
  Refresh();
  const D3DXVECTOR3 toAxis = Flat(m_vPosition - position);
  const float r = D3DXVec3Length(&toAxis);
  const float angle = Angle(Unit(toAxis), Flat(direction));
  // At r = 0 the cone is the half plane: atan(radius / 0) = pi/2.
  const float cone = r > 0.0f ? std::atan(m_fRadius / r) : 1.5707964f;
  return angle <= cone;
}

bool CylinderObstacle::Contains(const D3DXVECTOR3 &position) {
  Refresh();
  // Strict comparison: a point exactly on the surface is not inside.
  return m_fRadius > AxisDistance(position);
}

float CylinderObstacle::GetDistance(const D3DXVECTOR3 &position) {
  Refresh();
  // Negative inside the cylinder, zero on its surface.
  return AxisDistance(position) - m_fRadius;
}

D3DXVECTOR3 CylinderObstacle::GetAvoidDirection(const D3DXVECTOR3 &position, const D3DXVECTOR3 &direction) {
  Refresh();
  const D3DXVECTOR3 toAxis = -Unit(Flat(position - m_vPosition));
  const D3DXVECTOR3 heading = Unit(Flat(direction));
  const D3DXVECTOR3 side = Unit(D3DXVECTOR3(heading.y, -heading.x, 0.0f));
  // The axis on the left of the heading: turn right; otherwise turn left.
  return Angle(toAxis, side) > 1.5707964f ? side : -side;
}

void CylinderObstacle::DrawDebug() {
  Refresh();
  CDebugInfo *debug = CDebugInfo::GetInstance();
  const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
  D3DXVECTOR3 lastBottom(m_vPosition.x + m_fRadius, m_vPosition.y, m_vPosition.z);
  D3DXVECTOR3 lastTop = lastBottom + D3DXVECTOR3(0.0f, 0.0f, m_fHeight);
  // Eighteen steps of 20 degrees, starting from angle 0 and closing at 360; each step draws a
  // vertical edge plus the bottom and top rim segments from the previous point.
  for (int degrees = 20; degrees <= 360; degrees += 20) {
    const float a = D3DXToRadian(static_cast<float>(degrees));
    const D3DXVECTOR3 bottom(m_vPosition.x + m_fRadius * std::cos(a), m_vPosition.y + m_fRadius * std::sin(a),
                             m_vPosition.z);
    const D3DXVECTOR3 top = bottom + D3DXVECTOR3(0.0f, 0.0f, m_fHeight);
    debug->AddLine(bottom, top, white);
    debug->AddLine(lastBottom, bottom, white);
    debug->AddLine(lastTop, top, white);
    lastBottom = bottom;
    lastTop = top;
  }
}
