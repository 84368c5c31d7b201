// Unit speed, turning and placement.
#include <cmath>

#include "Engine/Scene/Object.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Geometry.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"

namespace {

// Moves a unit's speed and heading toward targets by the elapsed time of its local timer, and
// writes scale, heading rotation and position into its root object's matrix. Speed either follows
// a distance profile along the current path or ramps at a fixed rate toward a destination speed.
// Heading steps toward a target angle at a rate that may itself follow a profile over the turn.
// The turning calls record the start direction in m_vTurnStartDirection, keep it through the turn
// and reset it to kUnset once the heading equals the target. Position setters may check occupancy
// with the manager and project onto the surface, then UpdateTransform steps the heading, limits
// the height change and places the matrix.
const float kPi = 3.14159265358979f;
const float kTwoPi = 6.28318530717958f;

// Returns the unit vector of v, or the zero vector when v has zero length, so a degenerate
// direction gives zeros instead of a division by zero.
D3DXVECTOR3 Normalised(const D3DXVECTOR3 &v) {
  const float length = D3DXVec3Length(&v);
  return length > 0.0f ? v / length : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

// Wraps only once by a full turn, so only inputs in (-2π, 4π) land in [0, 2π); for example -1
// becomes about 5.283 and 7 becomes about 0.717.
float IntoFullTurn(float angle) {
  if (angle < 0.0f) angle += kTwoPi;
  if (angle >= kTwoPi) angle -= kTwoPi;
  return angle;
}

// One step of the heading towards the target at the given rate.
float StepHeading(float heading, float target, float step) {
  // Both angles are expected in [0, 2π). delta is the direct gap and 2π - delta is the gap the
  // other way round. A step that covers either returns target exactly, and callers compare against
  // target to detect a finished turn.
  const float delta = std::fabs(target - heading);
  if (step >= delta || step >= std::fabs(kTwoPi - delta)) return target;
  if (heading > target) {
    // A direct gap of π or more means going through 2π is no longer, so the heading grows and may
    // pass 2π until the next IntoFullTurn; heading 6.0, target 0.5 and step 0.1 give 6.1.
    if (heading - target >= kPi) return heading + step;
    heading -= step;
    return heading < target ? target : heading;
  }
  // Mirror case: the path through zero is chosen, so the heading shrinks and may drop below zero
  // until it is wrapped again.
  if (target - heading >= kPi) return heading - step;
  heading += step;
  return heading > target ? target : heading;
}

}  // namespace

// Speed at distance s along a run of length L, ramping from m_fMin to m_fMax over A and back down
// over D. When L is not above A + D, the zones shrink in proportion to fit L, but the ramps still
// use the full A and D as their slope. Example: A = D = 2, L = 2, min 1, max 5 give a = d = 1, and
// s = 0.5 yields 0.75*1 + 0.25*5 = 2.
float GetProfileSpeed(const SpeedProfile &p, float s, float L) {
  const float A = p.m_fAccelerationDistance, D = p.m_fDecelerationDistance;
  float a = A, d = D;
  if (!(L > A + D)) {
    // Zones of zero length (A + D not above 0) divide nothing.
    a = A + D > 0.0f ? A * L / (A + D) : 0.0f;
    d = L - a;
  }
  float v = p.m_fMax;
  if (s < a && A > 0.0f) v = (1.0f - s / A) * p.m_fMin + (s / A) * p.m_fMax;
  const float r = L - s;
  // When s lies in both zones, the deceleration value wins because it is assigned last.
  if (r < d && D > 0.0f) v = (1.0f - r / D) * p.m_fMin + (r / D) * p.m_fMax;
  return v;
}

// Gives the heading used by SmoothTurn and PlaceMatrix: the yaw from DirectionToAngles plus a
// quarter turn, with a negative result wrapped once.
float HeadingOfDirection(const D3DXVECTOR3 &direction) {
  float yaw = 0.0f;
  DirectionToAngles(direction, &yaw, nullptr);
  float heading = yaw + kPi / 2.0f;
  if (heading < 0.0f) heading += kTwoPi;
  return heading;
}

// The collision flag is cleared on every call, even when acceleration is off and the speed is left
// as it is.
void CUnit::UpdateSpeed() {
  m_bCollisionDetected = false;
  if (!m_bUseAcceleration) return;
  if (m_iAccelerationType == ACCELERATION_AUTOMATIC) {
    // Automatic mode derives speed from the distance already travelled along the current path, so
    // m_fTravelledDistance and the path must be kept current.
    m_fSpeed = GetProfileSpeed(SpeedProfile{m_fMaxSpeed, m_fMinSpeed, m_fAccelerationDistance, m_fDecelerationDistance},
                               m_fTravelledDistance, m_Path.GetLength());
    return;
  }
  if (m_fSpeed == m_fDestinationSpeed) {
    m_fReachedSpeed = m_fDestinationSpeed;
    return;
  }
  const float elapsed = static_cast<float>(m_LocalTimer.GetElapsedTime());
  // Manual mode changes speed by k divided by the zone distance per second. Example: max 10 and
  // min 2 give k = 32; an acceleration distance of 4 gives 8 per second, so 0.1 s adds 0.8.
  const float k = (m_fMaxSpeed - m_fMinSpeed) * (m_fMaxSpeed - m_fMinSpeed) / 2.0f;
  if (m_fSpeed < m_fDestinationSpeed) {
    // fabs keeps the change pointing toward the destination speed whatever the sign of the
    // distance, and the clamp below stops any overshoot.
    m_fSpeed += std::fabs(elapsed * k / m_fAccelerationDistance);
    if (m_fSpeed > m_fDestinationSpeed) {
      m_fSpeed = m_fDestinationSpeed;
      m_fReachedSpeed = m_fDestinationSpeed;
    }
  } else {
    m_fSpeed -= std::fabs(elapsed * k / m_fDecelerationDistance);
    if (m_fSpeed < m_fDestinationSpeed) {
      m_fSpeed = m_fDestinationSpeed;
      m_fReachedSpeed = m_fDestinationSpeed;
    }
  }
}

// Moves m_fHeading one timer step toward target and returns the new heading; without smooth
// rotation the heading jumps straight to target.
float CUnit::SmoothTurn(float target) {
  if (!m_bSmoothRotation) return m_fHeading = target;
  float rate = m_fRotationSpeed;
  if (m_bUseAcceleration && m_bUseRotationAcceleration) {
    // Equal speed limits give the full rate instead of a division by zero.
    const float span = m_fMaxSpeed - m_fMinSpeed;
    // t places the current speed between the speed limits, and the turn rate takes the same
    // fraction between the rotation limits. Speeds 2..10 at speed 6 give t = 0.5, halfway between
    // the minimum and maximum rotation speeds.
    const float t = span != 0.0f ? (m_fSpeed - m_fMinSpeed) / span : 1.0f;
    rate = (1.0f - t) * m_fMinRotationSpeed + t * m_fMaxRotationSpeed;
  }
  // An unset heading takes the target first, so the very first turn completes at once.
  if (m_fHeading == kUnset) m_fHeading = target;
  m_fHeading = IntoFullTurn(m_fHeading);
  target = IntoFullTurn(target);
  m_fHeading = StepHeading(m_fHeading, target, static_cast<float>(m_LocalTimer.GetElapsedTime()) * rate);
  return m_fHeading;
}

// Like SmoothTurn, but with rotation acceleration on, the turn rate follows the rotation speed
// profile across the turn instead of staying constant.
float CUnit::TurnWithProfile(float target) {
  if (!m_bUseRotationAcceleration) return SmoothTurn(target);
  if (m_fHeading == kUnset) m_fHeading = target;
  m_fHeading = IntoFullTurn(m_fHeading);
  target = IntoFullTurn(target);
  const float elapsed = static_cast<float>(m_LocalTimer.GetElapsedTime());
  // When one step at the base rotation speed covers the direct gap, the heading snaps to target;
  // callers test exact equality with target for completion.
  if (elapsed * m_fRotationSpeed >= std::fabs(target - m_fHeading)) return m_fHeading = target;
  // s is the heading the turn started from: from m_vTurnStartDirection, or the current heading
  // when no start is recorded.
  const float s = m_vTurnStartDirection.x == kUnset ? m_fHeading : IntoFullTurn(HeadingOfDirection(m_vTurnStartDirection));
  float u, c;
  // u is the span between s and target taken the shorter way, at most π. c is the heading's offset
  // within that span, and the profile reads it as the distance along a run of length u.
  if (s > target) {
    if (s - target < kPi) {
      u = s - target;
      c = m_fHeading - target;
    } else {
      u = kTwoPi - (s - target);
      c = IntoFullTurn(m_fHeading - s);
    }
  } else if (target - s < kPi) {
    u = target - s;
    c = m_fHeading - s;
  } else {
    u = kTwoPi - (target - s);
    c = IntoFullTurn(m_fHeading - target);
  }
  // Only the size of the step comes from the profile; StepHeading chooses the side.
  const float rate = std::fabs(GetProfileSpeed(
      SpeedProfile{m_fMaxRotationSpeed, m_fMinRotationSpeed, m_fRotationAccelerationDistance,
                   m_fRotationDecelerationDistance},
      c, u));
  m_fHeading = StepHeading(m_fHeading, target, elapsed * rate);
  return m_fHeading;
}

// Does nothing without a root object. With row-vector D3DX matrices, S * M * T scales first, then
// rotates, then translates.
void CUnit::PlaceMatrix(bool withUserAngles) {
  if (!m_pRootObject) return;
  D3DXMATRIX S, R, T, M;
  D3DXMatrixScaling(&S, m_fScale, m_fScale, m_fScale);
  D3DXMatrixRotationZ(&R, m_fHeading == kUnset ? 0.0f : m_fHeading);
  if (withUserAngles) {
    D3DXMATRIX U;
    // User angles come before the heading rotation, so they act in the unit's own frame: y as yaw,
    // x as pitch and z as roll.
    D3DXMatrixRotationYawPitchRoll(&U, m_vUserAngles.y, m_vUserAngles.x, m_vUserAngles.z);
    M = U * R;
  } else {
    M = R;
  }
  D3DXMatrixTranslation(&T, m_vPosition.x, m_vPosition.y, m_vPosition.z);
  m_pRootObject->SetMatrix(S * M * T);
}

// Order matters: projection sets z before the height limit, and the heading is stepped before the
// matrix is built from it.
void CUnit::UpdateTransform(float previousHeight) {
  if (m_bGetPositionFromSurface && m_pSurface) m_pSurface->ProjectToSurface(m_vPosition.x, m_vPosition.y, &m_vPosition);
  m_vDirection = Normalised(m_vDirection);
  SmoothTurn(HeadingOfDirection(m_vDirection));
  // Height may move at most elapsed time times m_fHeightChangeSpeed away from previousHeight;
  // previous 10, speed 2 and 0.5 s keep z within [9, 11]. Passing kUnset skips the limit.
  if (m_bGetPositionFromSurface && m_pSurface && previousHeight != kUnset) {
    const float m = static_cast<float>(m_LocalTimer.GetElapsedTime()) * m_fHeightChangeSpeed;
    if (m_vPosition.z > previousHeight + m) m_vPosition.z = previousHeight + m;
    if (m_vPosition.z < previousHeight - m) m_vPosition.z = previousHeight - m;
  }
  PlaceMatrix(true);
}

// Takes one step of a turn toward point in the horizontal plane. Returns true once the heading
// reaches the target, or at once when point equals the position.
bool CUnit::TurnTowards(const D3DXVECTOR3 &point) {
  if (point == m_vPosition) return true;
  // The start direction is recorded only on the first step of a turn and cleared on completion, so
  // TurnWithProfile sees the same start for the whole turn.
  if (m_vTurnStartDirection.x == kUnset)
    m_vTurnStartDirection = Normalised(D3DXVECTOR3(m_vDirection.x, m_vDirection.y, 0.0f));
  m_vDirection = Normalised(D3DXVECTOR3(point.x - m_vPosition.x, point.y - m_vPosition.y, 0.0f));
  const float target = HeadingOfDirection(m_vDirection);
  const bool complete = TurnWithProfile(target) == target;
  if (complete) m_vTurnStartDirection = D3DXVECTOR3(kUnset, kUnset, kUnset);
  PlaceMatrix(false);
  return complete;
}

// Like TurnTowards, but aims along the path to destination. A destination that differs in x or y
// rebuilds the path and enters STATE_MOVING; a change only in z does not.
bool CUnit::TurnToPathDirectionStep(const D3DXVECTOR3 &destination) {
  if (destination.x != m_vTarget.x || destination.y != m_vTarget.y) {
    m_vTarget = destination;
    m_bOnPosition = false;
    // When the path cannot be built, the target is cleared and the turn is reported as done.
    if (!m_Path.BuildToPosition(m_vPosition, destination)) {
      m_vTarget = D3DXVECTOR3(kUnset, kUnset, kUnset);
      return true;
    }
    m_iState = STATE_MOVING;
  }
  float d = 1.0f;
  D3DXVECTOR3 p = m_vPosition;
  // The direction is read from the path at distance 1; if no position is found there, the previous
  // direction stays.
  if (m_Path.GetPositionAt(d, &p)) {
    const D3DXVECTOR3 &pd = m_Path.GetDirection();
    m_vDirection = Normalised(D3DXVECTOR3(pd.x, pd.y, 0.0f));
  }
  if (m_vTurnStartDirection.x == kUnset)
    m_vTurnStartDirection = Normalised(D3DXVECTOR3(m_vDirection.x, m_vDirection.y, 0.0f));
  const float target = HeadingOfDirection(m_vDirection);
  const bool complete = TurnWithProfile(target) == target;
  if (complete) m_vTurnStartDirection = D3DXVECTOR3(kUnset, kUnset, kUnset);
  PlaceMatrix(false);
  return complete;
}

// Sets direction and heading instantly, without the timer or smooth rotation; a point at the
// unit's own position changes nothing.
void CUnit::FaceTowards(const D3DXVECTOR3 &point) {
  if (point == m_vPosition) return;
  m_vDirection = Normalised(D3DXVECTOR3(point.x - m_vPosition.x, point.y - m_vPosition.y, 0.0f));
  m_fHeading = HeadingOfDirection(m_vDirection);
  PlaceMatrix(false);
}

// Rotates the direction about the Z axis; TransformNormal ignores translation, and the result is
// renormalised.
void CUnit::RotateDirectionBy(float angle) {
  D3DXMATRIX rotation;
  D3DXMatrixRotationZ(&rotation, angle);
  D3DXVECTOR3 d;
  D3DXVec3TransformNormal(&d, &m_vDirection, &rotation);
  m_vDirection = Normalised(d);
}

void CUnit::RotateDirection(bool positive) {
  // The angle is elapsed time times the base rotation speed, so the turn rate does not depend on
  // frame length.
  const float angle = static_cast<float>(m_LocalTimer.GetElapsedTime()) * m_fRotationSpeed;
  RotateDirectionBy(positive ? angle : -angle);
}

void CUnit::TurnByAngle(float angle) {
  RotateDirectionBy(angle);
  UpdateTransform(m_vPosition.z);
}

bool CUnit::ProjectToSurface(D3DXVECTOR3 *position) {
  // Without surface positioning, every position is accepted and left unchanged.
  if (!m_bGetPositionFromSurface || !m_pSurface) return true;
  return m_pSurface->ProjectToSurface(position->x, position->y, position);
}

bool CUnit::SetPositionChecked(const D3DXVECTOR3 &position) {
  // Occupancy is checked on the requested point before projection, with this unit excluded.
  if (m_pManager && m_pManager->IsPositionOccupied(position, this)) {
    LogPrintf(GlobalLog,
              "Error in function Unit:SetPosition. Failed to set new position, position already occupied.\n");
    LogUnitName();
    return false;
  }
  // Projection works on a copy, so a rejected position leaves m_vPosition untouched.
  D3DXVECTOR3 p = position;
  if (!ProjectToSurface(&p)) {
    LogPrintf(GlobalLog,
              "Error in function Unit:SetPosition. Trying to set incorrect position. Position must be on surface\n");
    LogUnitName();
    return false;
  }
  m_vPosition = p;
  UpdateTransform(p.z);
  return true;
}

void CUnit::ForceSetPosition(const D3DXVECTOR3 &position) {
  D3DXVECTOR3 p = position;
  // A failed projection falls back to the requested point in case the call altered p.
  if (!ProjectToSurface(&p)) p = position;
  m_vPosition = p;
  UpdateTransform(p.z);
}

// Tries up to 10 random points on the circle of exactly radius around centre, at the centre's
// height. The first point that is free and projects is used. Returns false with the position
// unchanged when all tries fail.
bool CUnit::SetRandomPositionNear(const D3DXVECTOR3 &centre, float radius) {
  for (int i = 0; i < 10; ++i) {
    const float angle = RandomFloat(0.0f, kTwoPi);
    D3DXVECTOR3 candidate(std::cos(angle) * radius + centre.x, std::sin(angle) * radius + centre.y, centre.z);
    if (m_pManager && m_pManager->IsPositionOccupied(candidate, this)) continue;
    if (!ProjectToSurface(&candidate)) continue;
    m_vPosition = candidate;
    UpdateTransform(candidate.z);
    return true;
  }
  return false;
}

void CUnit::SetPositionFromObject(Object *object) {
  if (!object) return;
  const D3DXMATRIX &m = object->GetWorldMatrix();
  m_vPosition = D3DXVECTOR3(m._41, m._42, m._43);
  const float yaw = std::asin(std::fmax(-1.0f, std::fmin(1.0f, m._13))) < kPi / 2.0f ? -std::atan2(m._21, m._22)
                                                                                         : std::atan2(m._21, m._22);
  // Subtracting a quarter turn undoes the offset that HeadingOfDirection adds, so the unit's
  // heading matches the yaw read from the matrix.
  const float a = yaw - kPi / 2.0f;
  m_vDirection = D3DXVECTOR3(std::cos(a), std::sin(a), 0.0f);
  const bool smooth = m_bSmoothRotation;
  // Smooth rotation is switched off for this one update so the heading snaps, then the caller's
  // setting is restored.
  m_bSmoothRotation = false;
  UpdateTransform(m_vPosition.z);
  m_bSmoothRotation = smooth;
}

void CUnit::SetScale(float scale) {
  m_fScale = scale;
  PlaceMatrix(true);
}

void CUnit::SetUseAcceleration(bool on) {
  m_bUseAcceleration = on;
  // With acceleration off, UpdateSpeed leaves speed alone, so it is pinned to the maximum here.
  if (!on) m_fSpeed = m_fMaxSpeed;
}

// Matching is exact and case-sensitive; an unknown name logs, returns false and keeps the current
// type.
bool CUnit::SetAccelerationType(const std::string &type) {
  if (type == "Automatic") {
    m_iAccelerationType = ACCELERATION_AUTOMATIC;
  } else if (type == "Manual") {
    m_iAccelerationType = ACCELERATION_MANUAL;
  } else {
    LogPrintf(GlobalLog, "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are "
                         "(Automatic, Manual).\n");
    return false;
  }
  return true;
}

void CUnit::SetUseRotAcceleration(bool on) {
  m_bUseRotationAcceleration = on;
  // Turning rotation acceleration off pins the base rotation speed to the maximum rotation speed.
  if (!on) m_fRotationSpeed = m_fMaxRotationSpeed;
}

bool CUnit::SetZPosChangeSpeed(float v) {
  // Zero is accepted; with surface positioning it holds z at previousHeight in UpdateTransform.
  if (v < 0.0f) {
    LogPrintf(GlobalLog, "Units Error: Unable to set ZPosChangeSpeed as negative value. \n");
    return false;
  }
  m_fHeightChangeSpeed = v;
  return true;
}
