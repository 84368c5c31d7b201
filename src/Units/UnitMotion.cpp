// Unit movement along paths and collision avoidance between units.
#include <algorithm>
#include <cmath>

#include "Engine/Units/Surface.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Random.h"

namespace {

const float kPi = 3.14159265358979f;
// Chooses how PlanPath rebuilds m_Path; any value other than 0 or 1 builds a round path.
enum { METHOD_FOLLOW_PATH = 0, METHOD_MOVE_TO = 1, METHOD_ROUND_PATH = 2 };

// A zero-length vector stays zero instead of dividing by zero.
D3DXVECTOR3 Normalised(const D3DXVECTOR3 &v) {
  const float length = D3DXVec3Length(&v);
  return length > 0.0f ? v / length : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

// Unsigned angle in [0, pi], taken from atan2 of the cross product length and the dot product. It
// needs no unit-length inputs.
float AngleBetween(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &a, &b);
  return std::atan2(D3DXVec3Length(&c), D3DXVec3Dot(&a, &b));
}

float Distance3(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

// Distance in the x-y plane only, so units at different heights can still collide.
float PlanarDistance(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Target and round points are cleared to this value. A later comparison with a real destination
// then differs and the path is planned again.
D3DXVECTOR3 Unset() { return D3DXVECTOR3(CUnit::kUnset, CUnit::kUnset, CUnit::kUnset); }

}  // namespace

// ---------------------------------------------------------------------------
// Planning and stepping

bool CUnit::PlanPath(int method) {
  // Always plans from the current position, so calling it mid-route drops the rest of the old
  // path.
  switch (method) {
    case METHOD_FOLLOW_PATH:
      return m_Path.BuildToPosition(m_vPosition, m_vTarget);
    case METHOD_MOVE_TO:
      return m_Path.BuildLine(m_vPosition, m_vTarget);
    default:
      return m_Path.BuildRoundPath(m_vPosition, m_vRoundCentre, m_vRoundEnd);
  }
}

void CUnit::CollisionTest(float step, const D3DXVECTOR3 &position, const D3DXVECTOR3 &direction, float distance) {
  // Only when a collision is found and the first collider could not be pushed aside does the unit
  // go back to its pre-step state and start resolving from there.
  if (DetectCollisions() && !PushOtherFromPath()) {
    m_fTravelledDistance = distance;
    m_vPosition = position;
    m_vDirection = direction;
    ResolveCollision(step);
  }
}

// One frame along m_Path, with the step equal to elapsed time times speed. While moving, running
// past the end snaps to the target (or the round end), marks arrival and resets the distance.
// While resolving, the unit follows the detour arc, then replans toward its destination.
void CUnit::AdvanceOnPath(int method, bool headOn) {
  const float elapsed = static_cast<float>(m_LocalTimer.GetElapsedTime());
  const float step = elapsed * m_fSpeed;
  const float savedDistance = m_fTravelledDistance;
  const D3DXVECTOR3 savedPosition = m_vPosition, savedDirection = m_vDirection;
  if (m_iState == STATE_MOVING) {
    m_fTravelledDistance += step;
    const bool inside = m_Path.GetPositionAt(m_fTravelledDistance, &m_vPosition);
    m_vDirection = m_Path.GetDirection();
    if (!inside) {
      m_vPosition = method == METHOD_ROUND_PATH ? m_vRoundEnd : m_vTarget;
      m_bOnPosition = true;
      m_fTravelledDistance = 0.0f;
    }
    // Passing the pre-step state lets a collision undo this frame's movement.
    CollisionTest(step, savedPosition, savedDirection, savedDistance);
    if (headOn) {
      // On a head-on meeting both units switch to avoiding for 3 seconds of local time. Only the
      // unit with the higher id picks a side, and it copies that side to the other.
      if (CUnit *other = FindHeadOnUnit()) {
        m_iState = STATE_AVOID;
        if (other->m_iId < m_iId) {
          GetSideOfUnit(other);
          other->m_iSide = m_iSide;
        }
        m_fAvoidEndTime = GetLocalTime() + 3.0f;
      }
    }
    return;
  }
  // Resolve: along the detour arc, then back to the destination.
  m_fTravelledDistance += step;
  if (m_Path.GetPositionAt(m_fTravelledDistance, &m_vPosition)) {
    m_vDirection = m_Path.GetDirection();
  } else {
    if (!PlanPath(method)) {
      m_iState = STATE_MOVING;
      m_bOnPosition = false;
      if (method == METHOD_ROUND_PATH) m_vRoundCentre = m_vRoundEnd = Unset();
    }
    m_fTravelledDistance = 0.0f;
    // Zeroing m_fResolveTime makes the check below replan once more in this same call.
    m_fResolveTime = 0.0f;
  }
  CollisionTest(step, savedPosition, savedDirection, savedDistance);
  // The detour also ends once the time budget set in BuildDetour is spent.
  m_fResolveTime -= elapsed;
  if (m_fResolveTime <= 0.0f) {
    const bool planned = PlanPath(method);
    m_iState = STATE_MOVING;
    m_fTravelledDistance = 0.0f;
    m_fResolveTime = 0.0f;
    // Unsetting the target after a successful replan makes FollowPathStep or MoveToStep plan again
    // on their next call, since the destination will then differ.
    if (method != METHOD_ROUND_PATH && planned) m_vTarget = Unset();
    if (method == METHOD_ROUND_PATH && !planned) m_vRoundCentre = m_vRoundEnd = Unset();
  }
}

void CUnit::FollowPathStep(const D3DXVECTOR3 &destination) {
  // h, the height before the step, is handed to UpdateTransform. While a wait set by PushTo or
  // ResolveCollision is pending, the method returns early without updating the transform.
  const float h = m_vPosition.z;
  UpdateSpeed();
  if (m_fWaitUntil != 0.0f) {
    if (m_fWaitUntil > GetLocalTime()) return;
    m_fWaitUntil = 0.0f;
  }
  // Only x and y are compared, so a destination that differs only in height keeps the current
  // path.
  if (destination.x != m_vTarget.x || destination.y != m_vTarget.y) {
    m_vTarget = destination;
    m_bOnPosition = false;
    if (!PlanPath(METHOD_FOLLOW_PATH)) {
      if (m_bOutputDebugInfo) {
        m_DebugStrings.push_back("___Debug_Error: Failed to build path");
        if (CDebugInfo *debug = CDebugInfo::GetInstance()) {
          const D3DXCOLOR red(1.0f, 0.0f, 0.0f, 1.0f);
          debug->AddBox(m_vPosition, 1.0f, 1.0f, 1.0f, red);
          debug->AddBox(destination, 1.0f, 1.0f, 1.0f, red);
          debug->AddLine(m_vPosition, destination, red);
        }
      }
      m_vTarget = Unset();
      return;
    }
    m_fTravelledDistance = 0.0f;
    m_iState = STATE_MOVING;
  } else if (m_iState == STATE_AVOID) {
    // The avoiding turn: straight ahead on a heading that turns away.
    if (FindHeadOnUnit()) RotateDirection(m_iSide == 1);
    const float savedDistance = m_fTravelledDistance;
    const D3DXVECTOR3 savedPosition = m_vPosition, savedDirection = m_vDirection;
    const float step = static_cast<float>(m_LocalTimer.GetElapsedTime()) * m_fSpeed;
    m_fTravelledDistance += step;
    D3DXVECTOR3 q = m_vPosition;
    // q is where the path would put the unit at the new distance, while the unit itself moves
    // straight along its turned heading.
    m_Path.GetPositionAt(m_fTravelledDistance, &q);
    m_vDirection = Normalised(m_vDirection);
    m_vPosition += m_vDirection * step;
    // Drifting more than three radii from that path point ends the avoidance and forces a replan.
    if (Distance3(m_vPosition, q) > m_fRadius * 3.0f) {
      m_vTarget = Unset();
      m_iState = STATE_MOVING;
      m_fTravelledDistance = 0.0f;
      m_fAvoidEndTime = 0.0f;
    }
    CollisionTest(step, savedPosition, savedDirection, savedDistance);
    // Avoidance also ends once local time passes m_fAvoidEndTime, even when the unit is still
    // close to the path.
    if (GetLocalTime() > m_fAvoidEndTime) {
      m_vTarget = Unset();
      m_fAvoidEndTime = 0.0f;
      m_fTravelledDistance = 0.0f;
      m_iState = STATE_MOVING;
    }
  } else {
    AdvanceOnPath(METHOD_FOLLOW_PATH, true);
  }
  UpdateTransform(h);
}

void CUnit::MoveToStep(const D3DXVECTOR3 &destination) {
  const float h = m_vPosition.z;
  // Already at the destination in x-y, it marks arrival and does nothing else, not even
  // UpdateSpeed.
  if (destination.x == m_vPosition.x && destination.y == m_vPosition.y) {
    m_bOnPosition = true;
    return;
  }
  UpdateSpeed();
  // A leftover avoiding state is dropped, because this mover never avoids head-on.
  if (m_iState == STATE_AVOID) m_iState = STATE_MOVING;
  if (m_fWaitUntil != 0.0f) {
    if (m_fWaitUntil > GetLocalTime()) return;
    m_fWaitUntil = 0.0f;
  }
  if (destination.x != m_vTarget.x || destination.y != m_vTarget.y) {
    m_vTarget = destination;
    m_bOnPosition = false;
    if (!PlanPath(METHOD_MOVE_TO)) {
      m_vTarget = Unset();
      return;
    }
    m_fTravelledDistance = 0.0f;
    m_iState = STATE_MOVING;
  } else {
    AdvanceOnPath(METHOD_MOVE_TO, false);
  }
  UpdateTransform(h);
}

void CUnit::FollowRoundPathStep(const D3DXVECTOR3 &centre, const D3DXVECTOR3 &end) {
  const float h = m_vPosition.z;
  UpdateSpeed();
  if (m_iState == STATE_AVOID) m_iState = STATE_MOVING;
  if (m_fWaitUntil != 0.0f) {
    if (m_fWaitUntil > GetLocalTime()) return;
    m_fWaitUntil = 0.0f;
  }
  if (centre != m_vRoundCentre || end != m_vRoundEnd) {
    m_vRoundCentre = centre;
    m_vRoundEnd = end;
    m_bOnPosition = false;
    if (!PlanPath(METHOD_ROUND_PATH)) {
      m_vRoundCentre = m_vRoundEnd = Unset();
      return;
    }
    m_iState = STATE_MOVING;
  } else {
    AdvanceOnPath(METHOD_ROUND_PATH, false);
  }
  UpdateTransform(h);
}

void CUnit::MoveStep() {
  const float h = m_vPosition.z;
  UpdateSpeed();
  m_iState = STATE_MOVING;
  // Advances along m_Path with no collision tests. Running off the end marks arrival, but the
  // larger distance is still stored.
  float d = m_fTravelledDistance + static_cast<float>(m_LocalTimer.GetElapsedTime()) * m_fSpeed;
  if (m_Path.GetPositionAt(d, &m_vPosition)) {
    m_vDirection = m_Path.GetDirection();
    m_bOnPosition = false;
  } else {
    m_bOnPosition = true;
  }
  m_fTravelledDistance = d;
  UpdateTransform(h);
}

bool CUnit::BuildPathTo(const D3DXVECTOR3 &destination) {
  // Replans only when x or y differs from the target by more than 1.1920929e-7. It returns true
  // when nothing had to change.
  if (std::fabs(destination.x - m_vTarget.x) > 1.1920929e-7f || std::fabs(destination.y - m_vTarget.y) > 1.1920929e-7f) {
    m_vTarget = destination;
    m_bOnPosition = false;
    if (!m_Path.BuildToPosition(m_vPosition, destination)) {
      m_vTarget = Unset();
      return false;
    }
    m_iState = STATE_MOVING;
    m_fTravelledDistance = 0.0f;
  }
  return true;
}

void CUnit::SetCustomPath(const std::string &name) {
  // Assigns the named path to m_Path and leaves m_fTravelledDistance as it was.
  CPath *path = m_pManager ? m_pManager->FindCustomPath(name) : nullptr;
  if (!path) {
    LogPrintf(GlobalLog, "Failed to set custom path '%s' (doesn't exist)\n", name.c_str());
    return;
  }
  m_Path = *path;
  m_bOnPosition = false;
}

bool CUnit::SetPositionOnPathAt(float distance) {
  D3DXVECTOR3 position = m_vPosition;
  // A failed GetPositionAt is tolerated only for a distance at or beyond the end of a path that is
  // neither empty nor an arc. In that case position keeps what the call left in it.
  if (!m_Path.GetPositionAt(distance, &position)) {
    // The end of a path is a position on it.
    if (!(m_Path.GetKind() != CPath::KIND_EMPTY && m_Path.GetKind() != CPath::KIND_ARC &&
          distance >= m_Path.GetLength())) {
      LogPrintf(GlobalLog, "Warning unable to set new path position, failed to get position from path.\n");
      LogUnitName();
      return false;
    }
  }
  // A position another unit occupies is refused, and then nothing about the unit changes.
  if (m_pManager && m_pManager->IsPositionOccupied(position, this)) {
    LogPrintf(GlobalLog, "Warning unable to set new path position, collisions detected.\n");
    LogUnitName();
    return false;
  }
  m_fTravelledDistance = distance;
  m_vPosition = position;
  m_vDirection = m_Path.GetDirection();
  // Arrival needs exact equality with the length, so a distance beyond the end does not count as
  // on position.
  m_bOnPosition = distance == m_Path.GetLength();
  ProjectToSurface(&m_vPosition);
  UpdateTransform(m_vPosition.z);
  return true;
}

bool CUnit::BuildIntermediatePathTo(const std::string &name, float *distance) {
  CPath *path = m_pManager ? m_pManager->FindCustomPath(name) : nullptr;
  if (!path) {
    LogPrintf(GlobalLog, "Error at function CUnit::BuildIntermediatePath, no path with name %s.\n", name.c_str());
    LogUnitName();
    return false;
  }
  // distance is read and written through, so it must not be null. On success the unit is placed at
  // the start of the new path.
  if (!m_Path.BuildIntermediatePath(m_fTravelledDistance, path, distance, *distance)) {
    LogPrintf(GlobalLog, "Error at function CUnit::BuildIntermediatePath failed to build path.\n");
    LogUnitName();
    return false;
  }
  SetPositionOnPathAt(0.0f);
  return true;
}

// ---------------------------------------------------------------------------
// Collisions

bool CUnit::DetectCollisions() {
  // Lists every other unit whose planar distance is less than the sum of the two radii; exactly
  // touching does not count.
  m_CollidingUnits.clear();
  if (m_pManager) {
    for (int i = 0; i < m_pManager->GetUnitCount(); ++i) {
      CUnit *other = m_pManager->GetUnitAt(i);
      if (!other || other == this) continue;
      if (m_fRadius + other->m_fRadius > PlanarDistance(m_vPosition, other->m_vPosition))
        m_CollidingUnits.push_back(other);
    }
  }
  // Becoming clear while blocked sets m_bUnblocked.
  if (m_CollidingUnits.empty() && m_bBlocked) {
    m_bBlocked = false;
    m_bUnblocked = true;
  }
  m_bCollisionDetected = !m_CollidingUnits.empty();
  return m_bCollisionDetected;
}

bool CUnit::PushOtherFromPath() {
  if (m_CollidingUnits.empty()) return false;
  CUnit *other = m_CollidingUnits.front();
  // A unit pushes only if m_bPushLowerPriorityFromPath is set and its id is not lower than the
  // first collider's. Only that first collider is pushed.
  if (!m_bPushLowerPriorityFromPath || m_iId < other->m_iId) return false;
  D3DXVECTOR3 v = other->m_vPosition - m_vPosition;
  v.z = 0.0f;
  const float dist = D3DXVec3Length(&v);
  const D3DXVECTOR3 n = Normalised(v);
  const D3DXVECTOR3 m = Normalised(D3DXVECTOR3(m_vDirection.x, m_vDirection.y, 0.0f));
  const float theta = AngleBetween(m, n);
  D3DXVECTOR3 p(m.y, -m.x, 0.0f);
  if (AngleBetween(p, n) > kPi / 2.0f) p = -p;
  // j is the offset's projection onto the heading. k is the sideways distance that puts the
  // centres 1.01 radius sums apart. For example, radii 1 and 1 with the other 1 ahead: j = 1, h =
  // 2.02, k ≈ 1.76, so the other lands 1 ahead and 1.76 toward the side it already leans to.
  const float j = std::cos(theta) * dist;
  const float h = (other->m_fRadius + m_fRadius) * 1.01f;
  const float k = std::sqrt(std::max(0.0f, h * h - j * j));
  const D3DXVECTOR3 point = m_vPosition + m * j + p * k;
  return other->PushTo(point);
}

bool CUnit::PushTo(const D3DXVECTOR3 &point) {
  D3DXVECTOR3 p = point;
  // The point is projected onto the surface first when enabled. An occupied point is refused.
  if (m_bGetPositionFromSurface && m_pSurface) m_pSurface->ProjectToSurface(p.x, p.y, &p);
  if (m_pManager && m_pManager->IsPositionOccupied(p, this)) return false;
  m_vPosition = p;
  // The pushed unit waits 0.5 s of local time and has its target unset, so it replans afterwards.
  m_fWaitUntil = GetLocalTime() + 0.5f;
  m_iState = STATE_MOVING;
  m_vTarget = Unset();
  m_fTravelledDistance = 0.0f;
  m_fResolveTime = 0.0f;
  UpdateTransform(p.z);
  return true;
}

void CUnit::ResolveCollision(float step) {
  if (m_CollidingUnits.empty()) return;
  CUnit *other = m_CollidingUnits.front();
  // A moving collider has its side worked out from geometry; otherwise the collider's own side is
  // reused.
  const int side = other->m_iState == STATE_MOVING ? GetSideOfUnit(other) : other->m_iSide;
  m_iSide = side;
  bool ok;
  // If priority is allowed and the other has the higher id, the detour is built without stepping
  // along it and the unit waits 0.3 s.
  if (m_bAllowPriorityWhileResolving && other->m_iId > m_iId) {
    ok = BuildDetour(other, side, 0.0f);
    m_fWaitUntil = GetLocalTime() + 0.3f;
  } else {
    ok = BuildDetour(other, side, step);
  }
  m_iState = STATE_RESOLVE;
  // m_bBlocked records a failed detour; a success after being blocked sets m_bUnblocked.
  if (m_bBlocked && ok) m_bUnblocked = true;
  m_bBlocked = !ok;
}

int CUnit::GetSideOfUnit(CUnit *other) {
  const D3DXVECTOR3 p(m_vDirection.y, -m_vDirection.x, 0.0f);
  const D3DXVECTOR3 d = other->m_vPosition - m_vPosition;
  m_iSide = AngleBetween(p, d) > kPi / 2.0f ? 2 : 1;
  return m_iSide;
}

bool CUnit::BuildDetour(CUnit *other, int side, float step) {
  m_fTravelledDistance = 0.0f;
  const float alpha = AngleBetween(m_vDirection, other->m_vPosition - m_vPosition);
  const float r = static_cast<float>(FrostmereRand()) / 32767.0f;
  // phi scales max(0.5, pi - 2 alpha) by 0.8 plus 0.4 r. Heading straight at the other gives alpha
  // = 0 and a base of pi; alpha = 1.5 gives 0.14, which is raised to 0.5.
  const float phi = (0.8f + 0.4f * r) * std::max(0.5f, kPi - 2.0f * alpha);
  m_Path.BuildArc(m_vPosition, other->m_vPosition, side, phi);
  // The time budget is half the arc length over speed; zero speed gives no budget.
  m_fResolveTime = m_fSpeed > 0.0f ? m_Path.GetArcRadius() * phi / m_fSpeed / 2.0f : 0.0f;
  const float savedDistance = m_fTravelledDistance;
  const D3DXVECTOR3 savedPosition = m_vPosition, savedDirection = m_vDirection;
  m_fTravelledDistance += step;
  D3DXVECTOR3 p = m_vPosition;
  if (m_Path.GetPositionAt(m_fTravelledDistance, &p)) {
    m_vPosition = p;
    m_vDirection = m_Path.GetDirection();
    if (!m_pManager || !m_pManager->IsUnitColliding(this)) return true;
  }
  // A first step that falls off the arc or still collides is undone, and false marks the unit
  // blocked.
  m_fTravelledDistance = savedDistance;
  m_vPosition = savedPosition;
  m_vDirection = savedDirection;
  return false;
}

bool CUnit::IsHeadOnWith(CUnit *other) const {
  const D3DXVECTOR3 to = other->m_vPosition - m_vPosition;
  // Head-on means headings opposed within 0.349 rad, the other within 0.175 rad of this unit's
  // heading, and no farther away than ten radii.
  return std::fabs(AngleBetween(m_vDirection, other->m_vDirection) - kPi) <= 0.34906587f &&
         AngleBetween(m_vDirection, Normalised(to)) <= 0.17453294f && D3DXVec3Length(&to) <= m_fRadius * 10.0f;
}

// Returns the nearest such unit by 3D distance, counting only units that also allow avoiding. It
// returns null when this unit does not allow avoiding or has no manager.
CUnit *CUnit::FindHeadOnUnit() {
  if (!m_bAllowAvoidingCollisions || !m_pManager) return nullptr;
  CUnit *best = nullptr;
  float bestDistance = 3.40282347e+38f;
  for (int i = 0; i < m_pManager->GetUnitCount(); ++i) {
    CUnit *other = m_pManager->GetUnitAt(i);
    if (!other || other == this || !other->m_bAllowAvoidingCollisions || !IsHeadOnWith(other)) continue;
    const float d = Distance3(other->m_vPosition, m_vPosition);
    if (d < bestDistance) {
      best = other;
      bestDistance = d;
    }
  }
  return best;
}

CUnit *CUnit::GetResolvingUnit() const {
  // While resolving, this is the first collider, the one the detour was built around.
  return m_iState == STATE_RESOLVE && !m_CollidingUnits.empty() ? m_CollidingUnits.front() : nullptr;
}
