#pragma once
// A scene camera: a node with a projection, a view matrix, frustum planes, an
// optional look-at target, a mirror mode and a timed field-of-view change.
// World Z is up; the camera looks along its node's negative Z axis.
#include "Engine/Scene/Object.h"
#include "Engine/Utils/Timer.h"

namespace ScenePack {
class Camera;
}

class Camera : public Object {
 public:
  enum { PLANE_LEFT = 0, PLANE_RIGHT, PLANE_TOP, PLANE_BOTTOM, PLANE_NEAR, PLANE_FAR, PLANE_COUNT };

  explicit Camera(const std::string &name);
  explicit Camera(const ScenePack::Camera &message);
  Camera(const Camera &source, const std::string &name);
  Camera &operator=(const Camera &source);
  ~Camera() override;

  int GetType() override { return TYPE_CAMERA; }
  const D3DXVECTOR3 *GetWorldPosition() override;
  virtual void Apply();
  virtual void SetPosition(const D3DXVECTOR3 &position);
  virtual void UpdateViewMatrix();

  // Projection parameters; each setter rebuilds the projection.
  void SetFov(float fov);
  void SetNearPlane(float zn);
  void SetFarPlane(float zf);
  void SetAspectRatio(float aspect);
  void SetOrthoSize(float width, float height);
  void SetAdaptFov(bool on);
  float GetFov() const { return m_fFov; }
  float GetNearPlane() const { return m_fNear; }
  float GetFarPlane() const { return m_fFar; }
  float GetAspectRatio() const { return m_fAspect; }
  float GetOrthoWidth() const { return m_fOrthoWidth; }
  float GetOrthoHeight() const { return m_fOrthoHeight; }
  bool IsOrthographic() const { return m_bOrthographic; }
  bool IsAdaptFov() const { return m_bAdaptFov; }

  void AnimateFov(float target, float duration);
  void StepFovTransition();
  bool IsFovTransitionRunning() const { return m_fFovDuration > kFovEpsilon; }

  // Look-at target.
  void SetTargetObject(Object *object);
  void SetTargetPoint(const D3DXVECTOR3 &point);
  void ClearTarget();
  Object *GetTargetObject() const { return m_pTargetObject; }
  const D3DXVECTOR3 *GetTargetPosition();

  void EnableKeepHeight() { m_bKeepHeight = true; }
  void DisableKeepHeight() { m_bKeepHeight = false; }
  void SetSwapYZ(bool on) { m_bSwapYZ = on; }

  // These bring the view up to date first.
  D3DXVECTOR3 GetLookDirection();
  D3DXVECTOR3 GetUpVector();
  const D3DXVECTOR3 &GetRightVector() const { return m_vRight; }

  void SetReflectionPlane(const D3DXPLANE &plane);
  void SetReflection(bool on) { m_bReflection = on; }
  bool IsReflection() const { return m_bReflection; }
  const D3DXMATRIX &GetReflectionMatrix() const { return m_ReflectionMatrix; }

  const D3DXMATRIX &GetProjectionMatrix() const { return m_ProjectionMatrix; }
  // A projection given whole (a pass that draws part of the view); the
  // projection setters build their own again.
  void SetProjectionMatrix(const D3DXMATRIX &projection) { m_ProjectionMatrix = projection; }
  const D3DXMATRIX &GetViewMatrix() const { return m_ViewMatrix; }

  // The six planes from the stored view and projection, pointing inward.
  void UpdateFrustum();
  const D3DXPLANE *GetOwnFrustumPlanes() const { return m_Planes; }

  // Direction from the camera through a screen point given in 0..1.
  D3DXVECTOR3 ScreenToDirection(float x, float y);
  // Angles of the world matrix; false at gimbal lock.
  bool GetEulerAngles(float *a, float *b, float *c) const;

  // Drag state of the mouse-driven cameras.
  bool m_bCursorCaptured = false;
  int m_iSavedCursorX = 0;
  int m_iSavedCursorY = 0;

  // The camera applied last (null before the first apply and after it is
  // destroyed) and a copy of its frustum planes (all zero, culling nothing,
  // while there is none).
  static Camera *GetCurrent() { return s_pCurrent; }
  static const D3DXPLANE *GetFrustumPlanes() { return s_FrustumPlanes; }

 protected:
  static constexpr float kFovEpsilon = 1.1920929e-07f;

  void InitCommon();
  void DeriveFromProjection();
  void UpdateProjection();
  static void ComputePlanes(const D3DXMATRIX &viewProjection, D3DXPLANE *planes);

  Object *m_pTargetObject = nullptr;
  D3DXVECTOR3 m_vTargetPoint{0.0f, 0.0f, 0.0f};
  bool m_bTargetPoint = false;
  float m_fKeptHeight = 0.0f;
  bool m_bKeepHeight = false;
  bool m_bHeightCaptured = false;
  D3DXPLANE m_Planes[PLANE_COUNT];
  bool m_bReflection = false;
  bool m_bOrthographic = false;
  D3DXMATRIXA16 m_MirrorMatrix;
  D3DXMATRIXA16 m_ReflectionMatrix;
  D3DXMATRIXA16 m_ProjectionMatrix;
  D3DXMATRIXA16 m_ViewMatrix;
  // The view before the mirror; kept when a look-at has no direction.
  D3DXMATRIXA16 m_BaseView;
  D3DXVECTOR3 m_vUp{0.0f, 0.0f, 1.0f};
  D3DXVECTOR3 m_vRight{1.0f, 0.0f, 0.0f};
  float m_fFov = 1.5707964f;
  float m_fFovDuration = 0.0f;
  CLocalTimer m_Timer{-1.0f, 0.0f, GetGlobalRealTimer()};
  float m_fFovTarget = 0.0f;
  float m_fFovStart = 0.0f;
  float m_fNear = 10.0f;
  float m_fFar = 10000.0f;
  float m_fAspect = 1.3333334f;
  bool m_bSwapYZ = false;
  bool m_bAdaptFov = false;
  float m_fOrthoWidth = 1.0f;
  float m_fOrthoHeight = 1.0f;
  D3DXVECTOR3 m_vSwappedPosition{0.0f, 0.0f, 0.0f};

  static Camera *s_pCurrent;
  static D3DXPLANE s_FrustumPlanes[PLANE_COUNT];
};
