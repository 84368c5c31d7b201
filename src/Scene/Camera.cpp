/*
 * Turns a scene node into a Direct3D camera. The view comes from the node's world matrix or from a
 * target object or point. The projection comes from field of view, near and far planes, aspect and
 * an optional orthographic size, and every setter rebuilds it at once. UpdateViewMatrix, which
 * each view query calls, also steps a timed field-of-view change and can pin the camera's height.
 * Apply makes the camera current, hands both matrices to the device state manager and copies its
 * frustum planes into the shared static array; destroying the current camera clears that shared
 * state.
 */
#include "Engine/Scene/Camera.h"

#include <cmath>
#include <utility>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Scene/ScenePack.h"

Camera *Camera::s_pCurrent = nullptr;
D3DXPLANE Camera::s_FrustumPlanes[Camera::PLANE_COUNT];

namespace {
const float kPi = 3.14159265358979f;
}

Camera::Camera(const std::string &name) : Object(name) {
  D3DXMatrixIdentity(&m_ViewMatrix);
  D3DXMatrixIdentity(&m_BaseView);
  InitCommon();
}

// The packed projection is kept as it is, and near, far, field of view, aspect and ortho size are
// read back from it. InitCommon then rebuilds the matrix from those values.
Camera::Camera(const ScenePack::Camera &message) : Object(message.object()) {
  D3DXMatrixIdentity(&m_ViewMatrix);
  D3DXMatrixIdentity(&m_BaseView);
  // Missing values come from the identity; extra ones are ignored.
  D3DXMatrixIdentity(&m_ProjectionMatrix);
  const int count = message.projectionmatrix().values_size();
  MatrixFromPack(&m_ProjectionMatrix, message.projectionmatrix());
  if (count != 16)
    LogPrintf(GlobalLog, "WARNING: projection of camera \"%s\" has %d values instead of 16\n",
              GetName().c_str(), count);
  m_fOrthoWidth = 0.0f;
  m_fOrthoHeight = 0.0f;
  DeriveFromProjection();
  InitCommon();
}

Camera::Camera(const Camera &source, const std::string &name) : Object(source, name) {
  *this = source;
  SetName(name);
}

Camera &Camera::operator=(const Camera &source) {
  if (this == &source) return *this;
  m_pTargetObject = source.m_pTargetObject;
  m_vTargetPoint = source.m_vTargetPoint;
  m_bTargetPoint = source.m_bTargetPoint;
  m_fKeptHeight = source.m_fKeptHeight;
  m_bKeepHeight = source.m_bKeepHeight;
  m_bHeightCaptured = source.m_bHeightCaptured;
  for (int i = 0; i < PLANE_COUNT; ++i) m_Planes[i] = source.m_Planes[i];
  m_bReflection = source.m_bReflection;
  m_bOrthographic = source.m_bOrthographic;
  m_MirrorMatrix = source.m_MirrorMatrix;
  m_ReflectionMatrix = source.m_ReflectionMatrix;
  m_ProjectionMatrix = source.m_ProjectionMatrix;
  m_ViewMatrix = source.m_ViewMatrix;
  m_BaseView = source.m_BaseView;
  m_vUp = source.m_vUp;
  m_vRight = source.m_vRight;
  m_fFov = source.m_fFov;
  m_fFovDuration = source.m_fFovDuration;
  m_Timer = source.m_Timer;
  m_fFovTarget = source.m_fFovTarget;
  m_fFovStart = source.m_fFovStart;
  m_fNear = source.m_fNear;
  m_fFar = source.m_fFar;
  m_fAspect = source.m_fAspect;
  m_bSwapYZ = source.m_bSwapYZ;
  m_bCursorCaptured = source.m_bCursorCaptured;
  m_iSavedCursorX = source.m_iSavedCursorX;
  m_iSavedCursorY = source.m_iSavedCursorY;
  m_bAdaptFov = source.m_bAdaptFov;
  m_fOrthoWidth = source.m_fOrthoWidth;
  m_fOrthoHeight = source.m_fOrthoHeight;
  return *this;
}

Camera::~Camera() {
  // Nobody may keep using a destroyed camera through the shared pointers,
  // nor cull by its planes: no planes cull nothing.
  if (s_pCurrent == this) {
    s_pCurrent = nullptr;
    for (D3DXPLANE &plane : s_FrustumPlanes) plane = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
  }
  if (Object::s_pCurrentCamera == this) Object::s_pCurrentCamera = nullptr;
}

// The mirror matrix flips Y, and the reflection matrix mirrors across the plane z = 0. With the
// timer at speed -1, StepFovTransition reads its time as what remains of a field-of-view change.
void Camera::InitCommon() {
  for (D3DXPLANE &plane : m_Planes) plane = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
  UpdateProjection();
  D3DXMatrixScaling(&m_MirrorMatrix, 1.0f, -1.0f, 1.0f);
  const D3DXPLANE ground(0.0f, 0.0f, 1.0f, 0.0f);
  D3DXMatrixReflect(&m_ReflectionMatrix, &ground);
  m_Timer.SetSpeed(-1.0f);
}

// Inverts the D3DX left-handed layouts. In perspective, _22 is cot(fovy/2) and _11 is _22/aspect.
// With near 1 and far 100, _33 = 100/99 and _43 = -100/99, so far = _43/(1-_33) = 100 and near =
// (1-1/_33)*100 = 1. Orthographic matrices are told apart by _44 = 1 (perspective has 0); there
// _11 = 2/width, _33 = 1/(far-near) and _43 = -near/(far-near).
void Camera::DeriveFromProjection() {
  const D3DXMATRIX &p = m_ProjectionMatrix;
  m_fAspect = p._22 / p._11;
  m_bOrthographic = p._44 > 0.0f;
  if (m_bOrthographic) {
    m_fOrthoWidth = 2.0f / p._11;
    m_fOrthoHeight = 2.0f / p._22;
    m_fNear = -p._43 / p._33;
    m_fFar = (1.0f - p._43) / p._33;
  } else {
    m_fOrthoWidth = m_fOrthoHeight = 0.0f;
    m_fFar = p._43 / (1.0f - p._33);
    m_fNear = (1.0f - 1.0f / p._33) * m_fFar;
  }
  m_fFov = 2.0f * std::atan(1.0f / p._22);
}

void Camera::UpdateProjection() {
  float fovy = m_fFov;
  // With adaptation, m_fFov keeps the horizontal extent it would have at 4:3. At 60 degrees and
  // aspect 16/9, tan of half fovy is 0.577*1.333/1.778 = 0.433, so the matrix gets about 46.8
  // degrees while m_fFov stays 60.
  if (m_bAdaptFov) fovy = 2.0f * std::atan2(std::tan(m_fFov * 0.5f) * 1.3333334f, m_fAspect);
  if (m_bOrthographic)
    D3DXMatrixOrthoLH(&m_ProjectionMatrix, m_fOrthoWidth, m_fOrthoHeight, m_fNear, m_fFar);
  else
    D3DXMatrixPerspectiveFovLH(&m_ProjectionMatrix, fovy, m_fAspect, m_fNear, m_fFar);
}

void Camera::SetFov(float fov) {
  m_fFov = fov;
  UpdateProjection();
}

void Camera::SetNearPlane(float zn) {
  m_fNear = zn;
  UpdateProjection();
}

void Camera::SetFarPlane(float zf) {
  m_fFar = zf;
  UpdateProjection();
}

void Camera::SetAspectRatio(float aspect) {
  m_fAspect = aspect;
  UpdateProjection();
}

void Camera::SetOrthoSize(float width, float height) {
  m_fOrthoWidth = width;
  m_fOrthoHeight = height;
  UpdateProjection();
}

void Camera::SetAdaptFov(bool on) {
  m_bAdaptFov = on;
  UpdateProjection();
}

// Durations below kFovEpsilon jump straight to the target. Otherwise the timer is set to the full
// duration, which StepFovTransition reads as the time remaining.
void Camera::AnimateFov(float target, float duration) {
  if (duration < kFovEpsilon) {
    m_fFov = target;
    m_fFovDuration = 0.0f;
    UpdateProjection();
    return;
  }
  m_fFovStart = m_fFov;
  m_fFovTarget = target;
  m_Timer.SetTime(duration);
  m_fFovDuration = duration;
  UpdateProjection();
}

void Camera::StepFovTransition() {
  if (!(m_fFovDuration > kFovEpsilon)) return;
  const float t = static_cast<float>(m_Timer.GetTime());
  if (t > 0.0f) {
    // t/duration falls from 1 toward 0, and the eased value weights the start fov against the
    // target. Once no time remains, the target is set exactly and the duration cleared, so later
    // calls return early.
    const float e = CosineEase(t / m_fFovDuration);
    m_fFov = e * m_fFovStart + (1.0f - e) * m_fFovTarget;
  } else {
    m_fFov = m_fFovTarget;
    m_fFovDuration = 0.0f;
  }
  UpdateProjection();
}

void Camera::SetTargetObject(Object *object) {
  m_pTargetObject = object;
  m_bTargetPoint = false;
}

void Camera::SetTargetPoint(const D3DXVECTOR3 &point) {
  m_vTargetPoint = point;
  m_bTargetPoint = true;
  m_pTargetObject = nullptr;
}

void Camera::ClearTarget() {
  m_vTargetPoint = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  m_bTargetPoint = false;
  m_pTargetObject = nullptr;
}

// An object target wins over a point. With neither, the method returns a pointer to a shared
// static zero vector.
const D3DXVECTOR3 *Camera::GetTargetPosition() {
  static const D3DXVECTOR3 zero(0.0f, 0.0f, 0.0f);
  if (m_pTargetObject) return m_pTargetObject->GetWorldPosition();
  if (m_bTargetPoint) return &m_vTargetPoint;
  return &zero;
}

const D3DXVECTOR3 *Camera::GetWorldPosition() {
  if (!m_bSwapYZ) return Object::GetWorldPosition();
  // Kept per camera so that one camera's call does not overwrite another's.
  m_vSwappedPosition = D3DXVECTOR3(m_WorldMatrix._41, m_WorldMatrix._43, m_WorldMatrix._42);
  return &m_vSwappedPosition;
}

// In swap mode the given Y goes to the local Z and the given Z to Y, the inverse of
// GetWorldPosition's exchange.
void Camera::SetPosition(const D3DXVECTOR3 &position) {
  m_LocalMatrix._41 = position.x;
  if (m_bSwapYZ) {
    m_LocalMatrix._42 = position.z;
    m_LocalMatrix._43 = position.y;
  } else {
    m_LocalMatrix._42 = position.y;
    m_LocalMatrix._43 = position.z;
  }
  UpdateTransforms();
}

void Camera::UpdateViewMatrix() {
  StepFovTransition();

  // The first call with keep-height on captures the world Z; later calls force the world matrix
  // back to that height.
  if (m_bKeepHeight) {
    if (m_bHeightCaptured) {
      m_WorldMatrix._43 = m_fKeptHeight;
    } else {
      m_fKeptHeight = m_WorldMatrix._43;
      m_bHeightCaptured = true;
    }
  }

  const D3DXVECTOR3 *target = nullptr;
  if (m_pTargetObject)
    target = m_pTargetObject->GetWorldPosition();
  else if (m_bTargetPoint)
    target = &m_vTargetPoint;

  D3DXMATRIXA16 view;
  if (!target) {
    // Looking along the node's negative Z axis.
    D3DXMATRIXA16 flipped = m_WorldMatrix;
    flipped._31 = -flipped._31;
    flipped._32 = -flipped._32;
    flipped._33 = -flipped._33;
    flipped._34 = -flipped._34;
    if (D3DXMatrixInverse(&view, nullptr, &flipped)) m_BaseView = view;
  } else {
    const D3DXVECTOR3 eye(m_WorldMatrix._41, m_WorldMatrix._42, m_WorldMatrix._43);
    // The look-at is built with X and Y exchanged. Swapping the result's first two rows below
    // makes it take unexchanged world points, since with row vectors rows one and two multiply a
    // point's x and y.
    const D3DXVECTOR3 swappedEye(eye.y, eye.x, eye.z);
    const D3DXVECTOR3 swappedTarget(target->y, target->x, target->z);
    const D3DXVECTOR3 up(0.0f, 0.0f, 1.0f);
    // A target on the eye or straight above or below it has no defined
    // look-at: the previous view stays.
    const D3DXVECTOR3 dir = swappedTarget - swappedEye;
    D3DXVECTOR3 side;
    D3DXVec3Cross(&side, &up, &dir);
    const float length = D3DXVec3Length(&dir);
    const float sideLength = D3DXVec3Length(&side);
    // sideLength/length is the sine of the angle between up and the direction. Targets within
    // about 1e-6 rad of vertical, at the eye, or non-finite keep the previous view.
    if (std::isfinite(length) && length > 1e-6f && sideLength > 1e-6f * length) {
      D3DXMatrixLookAtLH(&view, &swappedEye, &swappedTarget, &up);
      std::swap(view._11, view._21);
      std::swap(view._12, view._22);
      std::swap(view._13, view._23);
      m_BaseView = view;
    }
  }
  m_ViewMatrix = m_BaseView;

  // The world is mirrored through the reflection plane before viewing, and the mirror matrix then
  // flips the view's Y. Starting from m_BaseView each call keeps this from being applied twice.
  if (m_bReflection) {
    D3DXMATRIXA16 mirrored;
    D3DXMatrixMultiply(&mirrored, &m_ReflectionMatrix, &m_ViewMatrix);
    D3DXMatrixMultiply(&m_ViewMatrix, &mirrored, &m_MirrorMatrix);
  }

  D3DXVECTOR3 up(m_ViewMatrix._12, m_ViewMatrix._22, m_ViewMatrix._32);
  D3DXVECTOR3 right(m_ViewMatrix._11, m_ViewMatrix._21, m_ViewMatrix._31);
  D3DXVec3Normalize(&m_vUp, &up);
  D3DXVec3Normalize(&m_vRight, &right);
}

D3DXVECTOR3 Camera::GetLookDirection() {
  UpdateViewMatrix();
  return D3DXVECTOR3(m_ViewMatrix._13, m_ViewMatrix._23, m_ViewMatrix._33);
}

D3DXVECTOR3 Camera::GetUpVector() {
  UpdateViewMatrix();
  if (m_bSwapYZ) return D3DXVECTOR3(m_vUp.x, m_vUp.z, m_vUp.y);
  return m_vUp;
}

void Camera::SetReflectionPlane(const D3DXPLANE &plane) { D3DXMatrixReflect(&m_ReflectionMatrix, &plane); }

// Planes come from sums and differences of the view-projection columns. The near plane uses the
// third column alone because Direct3D clips z to 0..w. Planes are not normalized, and a point is
// inside when its dot product with each plane is not negative.
void Camera::ComputePlanes(const D3DXMATRIX &m, D3DXPLANE *planes) {
  planes[PLANE_LEFT] = D3DXPLANE(m._14 + m._11, m._24 + m._21, m._34 + m._31, m._44 + m._41);
  planes[PLANE_RIGHT] = D3DXPLANE(m._14 - m._11, m._24 - m._21, m._34 - m._31, m._44 - m._41);
  planes[PLANE_TOP] = D3DXPLANE(m._14 - m._12, m._24 - m._22, m._34 - m._32, m._44 - m._42);
  planes[PLANE_BOTTOM] = D3DXPLANE(m._14 + m._12, m._24 + m._22, m._34 + m._32, m._44 + m._42);
  planes[PLANE_NEAR] = D3DXPLANE(m._13, m._23, m._33, m._43);
  planes[PLANE_FAR] = D3DXPLANE(m._14 - m._13, m._24 - m._23, m._34 - m._33, m._44 - m._43);
}

void Camera::UpdateFrustum() {
  D3DXMATRIXA16 viewProjection;
  D3DXMatrixMultiply(&viewProjection, &m_ViewMatrix, &m_ProjectionMatrix);
  ComputePlanes(viewProjection, m_Planes);
}

// The view goes both into the manager's slot and straight to the device, while the projection goes
// through the manager. The frustum is built after the view, so the shared planes match this frame.
void Camera::Apply() {
  s_pCurrent = this;
  UpdateViewMatrix();

  CDeviceStateManager *manager = CDeviceStateManager::GetInstance();
  if (manager) {
    if (D3DXMATRIX *slot = manager->GetTransformSlot(D3DTS_VIEW)) *slot = m_ViewMatrix;
    if (IDirect3DDevice9 *device = manager->GetDevice()) device->SetTransform(D3DTS_VIEW, &m_ViewMatrix);
    manager->SetTransform(D3DTS_PROJECTION, &m_ProjectionMatrix);
  }

  UpdateFrustum();
  for (int i = 0; i < PLANE_COUNT; ++i) s_FrustumPlanes[i] = m_Planes[i];
}

// x and y run from 0 to 1 starting at the top-left, so (0.5, 0.5) maps to device (0, 0) and (0, 0)
// maps to (-1, 1). The point is unprojected through the last computed view-projection, and the
// direction is taken from the camera's world position. A singular matrix gives the zero vector.
D3DXVECTOR3 Camera::ScreenToDirection(float x, float y) {
  D3DXMATRIXA16 viewProjection, inverse;
  D3DXMatrixMultiply(&viewProjection, &m_ViewMatrix, &m_ProjectionMatrix);
  D3DXVECTOR3 result(0.0f, 0.0f, 0.0f);
  if (!D3DXMatrixInverse(&inverse, nullptr, &viewProjection)) return result;
  const D3DXVECTOR3 screen(2.0f * x - 1.0f, 1.0f - 2.0f * y, -100.0f);
  D3DXVECTOR3 point;
  D3DXVec3TransformCoord(&point, &screen, &inverse);
  const D3DXVECTOR3 difference = point - *GetWorldPosition();
  D3DXVec3Normalize(&result, &difference);
  return result;
}

// m._13 is sin(b). Inside the open range the three angles are recovered and true is returned. At
// ±1 (gimbal lock), a comes from _21 and _22, b is ±π/2, c is 0, and false is returned.
bool Camera::GetEulerAngles(float *a, float *b, float *c) const {
  const D3DXMATRIX &m = m_WorldMatrix;
  if (m._13 < 1.0f && m._13 > -1.0f) {
    *a = std::atan2(-m._23, m._33);
    *b = std::asin(m._13);
    *c = std::atan2(-m._12, m._11);
    return true;
  }
  if (m._13 <= -1.0f) {
    *a = -std::atan2(m._21, m._22);
    *b = -kPi / 2.0f;
  } else {
    *a = std::atan2(m._21, m._22);
    *b = kPi / 2.0f;
  }
  *c = 0.0f;
  return false;
}
