#pragma once
// Moves one value towards a target the way a motor would: accelerate up to
// the maximum speed, cruise, decelerate to stop on the target. A new target
// while moving first brakes to a stop (overshooting if it must). Each move is
// planned at once as timed segments that Update plays back.
#include <deque>

struct TMoveSegment {
  enum { ACCELERATE = 0, DECELERATE = 1, CRUISE = 2 };

  int m_iKind;
  float m_fDuration;
  float m_fDirection;
};

class CValueMover {
 public:
  CValueMover() = default;
  // Limits that are not positive count as 1.
  CValueMover(float value, float maxSpeed, float acceleration, float deceleration);

  void MoveTo(float target);
  void Update(float dt);
  // Plays at most the front segment; dt keeps the time not used.
  void UpdateStep(float &dt);

  float GetValue() const { return m_fValue; }
  float GetTarget() const { return m_fTarget; }
  float GetSpeed() const { return m_fSpeed; }
  bool IsMoving() const { return !m_Plan.empty(); }
  bool IsIdle() const { return m_Plan.empty(); }
  const std::deque<TMoveSegment> &GetPlan() const { return m_Plan; }

  void Reset(float value);
  void Stop();
  void SetMaxSpeed(float speed);
  // A value of 0 or less is ignored.
  void SetAcceleration(float acceleration);
  void SetDeceleration(float deceleration);

 private:
  // Appends the segments of a move from `from` at speed `speed` to `to`.
  void Plan(float from, float speed, float to);

  std::deque<TMoveSegment> m_Plan;
  float m_fElapsed = 0.0f;
  float m_fDirection = 1.0f;
  float m_fTarget = 0.0f;
  float m_fValue = 0.0f;
  float m_fSpeed = 0.0f;
  float m_fMaxSpeed = 0.0f;
  float m_fAcceleration = 1.0f;
  float m_fDeceleration = 1.0f;
};
