/*
 * Turns an object about a fixed axis by an angle that grows with a real-time timer at the given
 * speed, folded into one turn, and applies that turn before the object's current world matrix on
 * each Apply.
 */
#include "Engine/Scene/RotationModifier.h"

#include <cmath>

CRotationModifier::CRotationModifier(const D3DXVECTOR3 &axis, float speed)
    : m_vAxis(axis), m_fSpeed(speed), m_Timer(1.0f, 0.0f, GetGlobalRealTimer()) {}

void CRotationModifier::Restart() { m_Timer.SetTime(0.0f); }

float CRotationModifier::GetAngle() {
  const double angle = static_cast<double>(m_fSpeed) * m_Timer.GetTime();
  return static_cast<float>(std::fmod(angle, 2.0 * M_PI));
}

void CRotationModifier::Apply(Object *object) {
  if (!object) return;
  D3DXMATRIX turn;
  D3DXMatrixRotationAxis(&turn, &m_vAxis, GetAngle());
  object->SetWorldMatrix(turn * object->GetWorldMatrix());
}
