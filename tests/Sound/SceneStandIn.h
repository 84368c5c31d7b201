#pragma once
// A stand-in for the scene object a sound follows: only its world position.
class Object {
 public:
  float m_vWorldPosition[3] = {0, 0, 0};
};
