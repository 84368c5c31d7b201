/*
 * Moves a float toward a target along a speed profile with limited speed, acceleration and
 * deceleration. MoveTo turns a new target into a queue of timed segments (accelerate, cruise,
 * decelerate). Update spends elapsed time on those segments in order, changing the speed as each
 * one asks and then the value. The setters for the limits drop the queue. Speed is kept as a
 * magnitude, and the sign of motion as a separate direction.
 */
#include "Engine/Utils/MotionProfile.h"

#include <algorithm>
#include <cmath>

// A non-positive acceleration or deceleration becomes 1, so Plan never divides by zero.
CValueMover::CValueMover(float value, float maxSpeed, float acceleration, float deceleration)
    : m_fTarget(value),
      m_fValue(value),
      m_fMaxSpeed(maxSpeed),
      m_fAcceleration(acceleration > 0.0f ? acceleration : 1.0f),
      m_fDeceleration(deceleration > 0.0f ? deceleration : 1.0f) {}

// With a=b=1, a top speed of 2, start speed 0 and distance 10, speeding up and braking cover 2
// each, so the plan is 2 s up, 3 s cruising and 2 s down. At distance 2 the top speed is never
// reached and the speed peaks at √2.
void CValueMover::Plan(float from, float speed, float to) {
  const float s = to - from >= 0.0f ? 1.0f : -1.0f;
  const float distance = std::fabs(to - from);
  const float a = m_fAcceleration, b = m_fDeceleration, m = m_fMaxSpeed;

  const float stopping = std::fabs(-speed * speed / (2.0f * b));
  // Already within stopping distance: only a brake to rest is planned.
  if (distance <= stopping) {
    m_Plan.push_back({TMoveSegment::DECELERATE, std::fabs(speed) / b, s});
    return;
  }
  const float full = std::fabs((m * m - speed * speed) / (2.0f * a)) + std::fabs(-m * m / (2.0f * b));
  if (distance > full) {
    m_Plan.push_back({TMoveSegment::ACCELERATE, std::fabs(m - speed) / a, s});
    m_Plan.push_back({TMoveSegment::CRUISE, std::max(0.0f, (distance - full) / m), s});
    m_Plan.push_back({TMoveSegment::DECELERATE, m / b, s});
  } else {
    const float peak = std::sqrt((2.0f * a * distance + speed * speed) / (a / b + 1.0f));
    m_Plan.push_back({TMoveSegment::ACCELERATE, std::fabs(peak - speed) / a, s});
    m_Plan.push_back({TMoveSegment::DECELERATE, peak / b, s});
  }
}

void CValueMover::MoveTo(float target) {
  if (target == m_fTarget) return;
  m_fTarget = target;
  m_fElapsed = 0.0f;
  m_Plan.clear();
  if (m_fSpeed == 0.0f) {
    Plan(m_fValue, 0.0f, target);
    return;
  }
  const float stop = std::fabs(-m_fSpeed * m_fSpeed / (2.0f * m_fDeceleration));
  const float side = target - m_fValue >= 0.0f ? 1.0f : -1.0f;
  // Keeps going only when the target lies ahead in the current direction and beyond the stopping
  // distance.
  if (std::fabs(target - m_fValue) > stop && side == m_fDirection) {
    Plan(m_fValue, m_fSpeed, target);
  } else {
    // Too near to stop in time, or behind: brake first, then come back.
    const float halt = m_fValue + stop * m_fDirection;
    Plan(m_fValue, m_fSpeed, halt);
    Plan(halt, 0.0f, target);
  }
}

void CValueMover::UpdateStep(float &dt) {
  if (!(dt > 0.0f) || m_Plan.empty()) return;
  const TMoveSegment segment = m_Plan.front();
  float used;
  // A segment that ends within `dt` uses only its remaining time and leaves the rest in `dt` for
  // the next segment.
  if (m_fElapsed + dt >= segment.m_fDuration) {
    used = segment.m_fDuration - m_fElapsed;
    dt = std::max(0.0f, dt - used);
    m_fElapsed = 0.0f;
    m_Plan.pop_front();
  } else {
    used = dt;
    m_fElapsed += dt;
    dt = 0.0f;
  }
  switch (segment.m_iKind) {
    case TMoveSegment::ACCELERATE:
      m_fSpeed = std::min(m_fMaxSpeed, m_fSpeed + used * m_fAcceleration);
      break;
    case TMoveSegment::DECELERATE:
      m_fSpeed = std::max(0.0f, std::min(m_fMaxSpeed, m_fSpeed - used * m_fDeceleration));
      break;
    case TMoveSegment::CRUISE:
      break;
    default:
      return;
  }
  m_fDirection = segment.m_fDirection;
  // The value moves at the speed reached after this slice.
  m_fValue += m_fSpeed * m_fDirection * used;
}

void CValueMover::Update(float dt) {
  while (dt > 0.0f && !m_Plan.empty()) UpdateStep(dt);
}

void CValueMover::Reset(float value) {
  m_fValue = value;
  m_fTarget = value;
  m_fElapsed = 0.0f;
  m_fDirection = 1.0f;
  m_Plan.clear();
}

void CValueMover::Stop() {
  m_fTarget = m_fValue;
  m_fElapsed = 0.0f;
  m_fDirection = 1.0f;
  m_Plan.clear();
}

void CValueMover::SetMaxSpeed(float speed) {
  m_fMaxSpeed = speed;
  Stop();
}

void CValueMover::SetAcceleration(float acceleration) {
  if (acceleration <= 0.0f) return;
  m_fAcceleration = acceleration;
  Stop();
}

void CValueMover::SetDeceleration(float deceleration) {
  if (deceleration <= 0.0f) return;
  m_fDeceleration = deceleration;
  Stop();
}
