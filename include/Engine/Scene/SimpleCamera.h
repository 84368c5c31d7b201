#pragma once
// A camera whose eye and view are given directly, not derived from its node:
// it takes over a view that is already on the device.
#include "Engine/Scene/Camera.h"

class CSimpleCamera : public Camera {
 public:
  explicit CSimpleCamera(const std::string &name);
  // A copy of every node and camera field of the source.
  CSimpleCamera(const Camera &source, const std::string &name);

  const D3DXVECTOR3 *GetWorldPosition() override { return &m_vEye; }
  // The stored view, mirrored like any camera's when reflection is on.
  void UpdateViewMatrix() override;

  void SetEye(const D3DXVECTOR3 &eye) { m_vEye = eye; }
  void SetStoredView(const D3DXMATRIX &view) { m_StoredView = view; }
  void SetProjection(const D3DXMATRIX &projection) { m_ProjectionMatrix = projection; }
  void SetViewMatrix(const D3DXMATRIX &view) { m_ViewMatrix = view; }
  const D3DXMATRIX &GetStoredView() const { return m_StoredView; }

 private:
  D3DXVECTOR3 m_vEye{0.0f, 0.0f, 0.0f};
  D3DXMATRIXA16 m_StoredView;
};
