#pragma once
// Turns an object about one of its own axes at a steady speed: the angle is
// speed x time since the last restart (radians, kept within one turn) and is
// put in front of the object's matrix every frame.
#include <d3dx9math.h>

#include <string>

#include "Engine/Scene/Object.h"
#include "Engine/Utils/Timer.h"

class CRotationModifier : public ObjectModifier {
 public:
  explicit CRotationModifier(const D3DXVECTOR3 &axis, float speed = 1.0f);

  void Apply(Object *object) override;
  std::string GetTypeName() override { return "RotationModifier"; }

  void SetSpeed(float speed) { m_fSpeed = speed; }
  float GetSpeed() const { return m_fSpeed; }
  void Restart();
  // The angle now (radians, within one turn either way).
  float GetAngle();

 private:
  D3DXVECTOR3 m_vAxis;
  float m_fSpeed;
  CLocalTimer m_Timer;
};
