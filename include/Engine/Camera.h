#pragma once
// A scene camera: a node with a projection, a view matrix and an up vector.
#include "Engine/Object.h"

namespace ScenePack {
class Camera;
}

class Camera : public Object {
 public:
  explicit Camera(const std::string &name);
  explicit Camera(const ScenePack::Camera &message);

  int GetType() override { return TYPE_CAMERA; }

  const D3DXMATRIX &GetProjectionMatrix() const { return m_ProjectionMatrix; }
  const D3DXMATRIX &GetViewMatrix() const { return m_ViewMatrix; }
  const D3DXVECTOR3 &GetUpVector() const { return m_vUp; }

 protected:
  D3DXMATRIXA16 m_ProjectionMatrix;
  D3DXMATRIXA16 m_ViewMatrix;
  D3DXVECTOR3 m_vUp{0.0f, 0.0f, 1.0f};
};
