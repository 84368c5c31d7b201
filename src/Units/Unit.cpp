// The scripted unit: binding, per-frame update, culling, variables, overlay.
#include "Engine/Units/Unit.h"

#include <algorithm>
#include <cmath>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/SkeletalAnimation.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/Random.h"

// Marker for an unset vector: an x equal to it means there is no target or no turn start.
const float CUnit::kUnset = 3.40282347e+38f;

CUnit::CUnit() : m_pAnimationController(std::make_unique<AnimationController>()), m_BoundingBoxCorners(8) {
  m_LocalTimer.SetTime(0.0f);
  // Two draws scaled by 32767 give components in [0, 1], so the starting direction lies in the +x,
  // +y quadrant. If both draws are 0, it falls back to (0, -1, 0).
  const float r1 = static_cast<float>(FrostmereRand()) / 32767.0f;
  const float r2 = static_cast<float>(FrostmereRand()) / 32767.0f;
  D3DXVECTOR3 direction(r2, r1, 0.0f);
  const float length = D3DXVec3Length(&direction);
  m_vDirection = length > 0.0f ? direction / length : D3DXVECTOR3(0.0f, -1.0f, 0.0f);
  // The corners stay at the origin until SetGeomObject computes them.
  m_BoundingBoxCorners.assign(8, D3DXVECTOR3(0.0f, 0.0f, 0.0f));
}

CUnit::~CUnit() {
  // Geometry is hidden and the manager is told to forget the unit before the animation controller
  // is released.
  SetVisible(false);
  if (m_pManager) m_pManager->ForgetUnit(this);
  if (m_bOutputDebugInfo) LogPrintf(GlobalLog, "\tUnit \"%s\" deleted.\n", m_sName.c_str());
  m_pAnimationController.reset();
}

void CUnit::LogUnitName() const { LogPrintf(GlobalLog, "\tUnit name: \"%s\"\n", m_sName.c_str()); }

void CUnit::SetRootObject(Object *object) {
  m_pRootObject = object;
  // The unit's position is taken from the object once, when it is bound.
  if (object) m_vPosition = *object->GetWorldPosition();
}

void CUnit::SetGeomObject(GeomObject *object) {
  m_pGeomObject = object;
  D3DXVECTOR3 min, max;
  // The radius is half the larger horizontal extent of the world box: a box 4 wide and 10 deep
  // gives 5. Without a box, the old radius is kept.
  if (GetObjectWorldBox(object, &min, &max)) m_fRadius = std::max((max.x - min.x) * 0.5f, (max.y - min.y) * 0.5f);
  UpdateBoundingBox();
}

void CUnit::SetSurface(Surface *surface) {
  m_pSurface = surface;
  m_Path.SetSurface(surface);
  // The height change speed is the mean grid step: steps of 10 and 6 give 8.
  if (surface) m_fHeightChangeSpeed = (surface->GetNet().GetStepX() + surface->GetNet().GetStepY()) * 0.5f;
}

void CUnit::CopySettings(const CUnit &s) {
  // Copies the movement, rotation, culling and scale settings and the state and side. Name,
  // position, bound objects, surface and variables are not copied.
  m_fSpeed = s.m_fSpeed;
  m_fResolveTime = s.m_fResolveTime;
  m_fWaitUntil = s.m_fWaitUntil;
  m_fHeading = s.m_fHeading;
  m_fRotationSpeed = s.m_fRotationSpeed;
  m_fHeightChangeSpeed = s.m_fHeightChangeSpeed;
  m_iState = s.m_iState;
  m_iSide = s.m_iSide;
  m_bGetPositionFromSurface = s.m_bGetPositionFromSurface;
  m_bAllowPriorityWhileResolving = s.m_bAllowPriorityWhileResolving;
  m_bOutputDebugInfo = s.m_bOutputDebugInfo;
  m_bAllowAvoidingCollisions = s.m_bAllowAvoidingCollisions;
  m_fAvoidEndTime = s.m_fAvoidEndTime;
  m_bUseAcceleration = s.m_bUseAcceleration;
  m_fMaxSpeed = s.m_fMaxSpeed;
  m_fMinSpeed = s.m_fMinSpeed;
  m_fAccelerationDistance = s.m_fAccelerationDistance;
  m_fDecelerationDistance = s.m_fDecelerationDistance;
  m_bUseRotationAcceleration = s.m_bUseRotationAcceleration;
  m_fMaxRotationSpeed = s.m_fMaxRotationSpeed;
  m_fMinRotationSpeed = s.m_fMinRotationSpeed;
  m_fRotationAccelerationDistance = s.m_fRotationAccelerationDistance;
  m_fRotationDecelerationDistance = s.m_fRotationDecelerationDistance;
  m_bPushLowerPriorityFromPath = s.m_bPushLowerPriorityFromPath;
  m_bUseFrustumCulling = s.m_bUseFrustumCulling;
  m_fBoundingBoxScale = s.m_fBoundingBoxScale;
  m_fScale = s.m_fScale;
}

void CUnit::ForEachGeomDescendant(const std::function<void(GeomObject *)> &function) {
  if (!m_pGeomObject) return;
  function(m_pGeomObject);
  m_pGeomObject->ForEachDescendant([&](Object *object) {
    // The check keeps the root from being passed again if the traversal visits it.
    if (object != m_pGeomObject && object->IsGeometry()) function(static_cast<GeomObject *>(object));
  });
}

void CUnit::EnableSkeletalModifiers(bool enable) {
  for (const auto &record : m_pAnimationController->GetSkeletalRecords())
    if (record->m_pModifier) record->m_pModifier->SetEnabled(enable);
}

void CUnit::Update(lua_State *L) {
  // Order matters: the animation set and coroutines run first, then culling decides visibility,
  // then a CPU transform pass runs if needed, then the speed and collision animations. Debug
  // output comes before the frame's debug strings are cleared.
  UpdateAnimationSet();
  ResumeCoroutines(L);
  if (m_bUseFrustumCulling) {
    // With culling on, the result is cached for IsInFrustum and drives the visibility and skeletal
    // modifiers of every geometry under the unit.
    m_bInFrustum = TestFrustum();
    const bool visible = m_bInFrustum;
    ForEachGeomDescendant([visible](GeomObject *object) { object->SetVisible(visible, false); });
    EnableSkeletalModifiers(m_bInFrustum);
  }
  if (m_pGeomObject && m_pGeomObject->GetNumMeshes() > 0 && m_pRootObject) {
    bool allHardware = true;
    for (unsigned int i = 0; i < m_pGeomObject->GetNumMeshes(); ++i)
      if (Mesh *mesh = m_pGeomObject->GetMesh(i)) allHardware = allHardware && mesh->IsHardwareSkinningEnabled();
    // If any mesh lacks hardware skinning and the unit is visible and in view, transforms are
    // recomputed from the parent's world matrix, or from identity for a root without a parent.
    // Skeletal modifiers are off during this pass and on again after it.
    if (!allHardware && m_pGeomObject->IsVisible() && m_bInFrustum) {
      EnableSkeletalModifiers(false);
      Object *parent = m_pRootObject->GetParent();
      D3DXMATRIX identity;
      D3DXMatrixIdentity(&identity);
      m_pRootObject->UpdateWorldMatrix(parent ? parent->GetWorldMatrix() : identity);
      m_pRootObject->UpdateTransforms();
      EnableSkeletalModifiers(true);
    }
  }
  UpdateSpeedDependentAnimations();
  UpdateCollisionAnimation();
  // Debug text is drawn before m_DebugStrings is cleared, so strings added during a frame show
  // once.
  if (m_bOutputDebugInfo) OutputDebugText();
  m_DebugStrings.clear();
  // The script debug bytes counted this frame are released and the count is reset.
  LuaReleaseEngineBytes(L, m_uScriptDebugBytes);
  m_uScriptDebugBytes = 0;
}

void CUnit::UpdateBoundingBox() {
  if (!m_pGeomObject) return;
  D3DXVECTOR3 min = m_pGeomObject->GetLocalBoxMin(), max = m_pGeomObject->GetLocalBoxMax();
  // Each side grows by (scale − 1) / 2 of the extent: an extent of 2 with scale 1.5 grows 0.5 per
  // side, to 3. The corners are in local space, bottom face first.
  const D3DXVECTOR3 grow = (max - min) * ((m_fBoundingBoxScale - 1.0f) * 0.5f);
  min -= grow;
  max += grow;
  m_BoundingBoxCorners = {D3DXVECTOR3(min.x, min.y, min.z), D3DXVECTOR3(max.x, min.y, min.z),
                          D3DXVECTOR3(max.x, max.y, min.z), D3DXVECTOR3(min.x, max.y, min.z),
                          D3DXVECTOR3(min.x, min.y, max.z), D3DXVECTOR3(max.x, min.y, max.z),
                          D3DXVECTOR3(max.x, max.y, max.z), D3DXVECTOR3(min.x, max.y, max.z)};
}

void CUnit::SetUsageFrustumCulling(bool on) {
  m_bUseFrustumCulling = on;
  if (on) return;
  // Turning culling off makes all geometry visible and re-enables the modifiers, undoing whatever
  // the last culled frame left.
  ForEachGeomDescendant([](GeomObject *object) { object->SetVisible(true, false); });
  EnableSkeletalModifiers(true);
}

bool CUnit::TestFrustum() {
  // The box is outside only when all eight world corners lie on the negative side of one plane, so
  // a box beyond a frustum corner can still pass. Without a root object, the unit counts as
  // visible.
  if (!m_pRootObject) return true;
  const D3DXPLANE *planes = Camera::GetFrustumPlanes();
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_BoundingBoxCorners[i], &m_pRootObject->GetWorldMatrix());
  for (int p = 0; p < 6; ++p) {
    bool passes = false;
    for (int i = 0; i < 8 && !passes; ++i) passes = D3DXPlaneDotCoord(&planes[p], &corners[i]) > 0.0f;
    if (!passes) return false;
  }
  return true;
}

// With culling on, this is the value cached by the last Update; otherwise it tests now.
bool CUnit::IsInFrustum() { return m_bUseFrustumCulling ? m_bInFrustum : TestFrustum(); }

void CUnit::SetVisible(bool visible) {
  // Needs both bound objects. The root geometry is set with the second argument true, and
  // descendants with the default.
  if (!m_pGeomObject || !m_pRootObject) return;
  if (m_pRootObject->IsGeometry()) static_cast<GeomObject *>(m_pRootObject)->SetVisible(visible, true);
  m_pRootObject->ForEachDescendant([visible, this](Object *object) {
    if (object != m_pRootObject && object->IsGeometry()) static_cast<GeomObject *>(object)->SetVisible(visible);
  });
}

bool CUnit::FindVariable(const std::string &name, std::string &value) const {
  auto it = m_Variables.find(name);
  if (it == m_Variables.end()) return false;
  // value is written only when the name is found.
  value = it->second;
  return true;
}

const char *CUnit::GetStateName() const {
  switch (m_iState) {
    case STATE_MOVING:
      return "Moving";
    case STATE_RESOLVE:
      return "Resolve";
    case STATE_AVOID:
      return "Avoid";
    default:
      // Any other state has an empty name.
      return "";
  }
}

float CUnit::GetLocalTime() { return static_cast<float>(m_LocalTimer.GetTime()); }

bool CUnit::IsInFOV(CUnit *other) const {
  if (!other || other == this) return false;
  const D3DXVECTOR3 to = other->m_vPosition - m_vPosition;
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &m_vDirection, &to);
  // atan2 of the cross product's length and the dot product gives the angle in [0, π] without
  // normalising either vector. With a field of view of π/2, units within 45° of the heading count.
  // A unit at the same position gives an angle of 0 and counts.
  const float angle = std::atan2(D3DXVec3Length(&c), D3DXVec3Dot(&m_vDirection, &to));
  return angle <= m_fFieldOfView / 2.0f;
}

void CUnit::OutputDebugText() {
  CDebugInfo *debug = CDebugInfo::GetInstance();
  if (!debug) return;
  const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f), red(1.0f, 0.0f, 0.0f, 1.0f), blue(0.0f, 0.0f, 1.0f, 1.0f);
  if (CDeviceStateManager *state = CDeviceStateManager::GetInstance()) {
    const D3DXMATRIX *view = state->GetTransformSlot(D3DTS_VIEW);
    const D3DXMATRIX *projection = state->GetTransformSlot(D3DTS_PROJECTION);
    D3DVIEWPORT9 viewport{};
    if (view && projection && state->GetDevice() && SUCCEEDED(state->GetDevice()->GetViewport(&viewport))) {
      D3DXVECTOR3 v, p;
      D3DXVec3TransformCoord(&v, &m_vPosition, view);
      D3DXVec3TransformCoord(&p, &v, projection);
      // Text is drawn only when the position projects inside the view and lies in front of the
      // camera.
      if (p.x > -1.0f && p.x < 1.0f && p.y > -1.0f && p.y < 1.0f && v.z > 0.0f) {
        // NDC maps to pixels with y flipped: p = (0, 0) in an 800 by 600 viewport at the origin
        // gives (400, 300). The lines are drawn 10 pixels apart.
        const unsigned x = viewport.X + static_cast<unsigned>((p.x + 1.0f) * viewport.Width / 2.0f);
        unsigned y = viewport.Y + static_cast<unsigned>(viewport.Height - (p.y + 1.0f) * viewport.Height / 2.0f);
        // The heading is converted from radians to degrees for display.
        std::vector<std::string> lines{m_sName,
                                       FormatString("Angle: %f", m_fHeading * 57.295776f),
                                       FormatString("Speed: %f", m_fSpeed),
                                       FormatString("State: %s", GetStateName()),
                                       FormatString("Position: %.1f, %.1f, %.1f", m_vPosition.x, m_vPosition.y,
                                                    m_vPosition.z)};
        lines.insert(lines.end(), m_DebugStrings.begin(), m_DebugStrings.end());
        for (const auto &variable : m_Variables) lines.push_back(variable.first + ": " + variable.second);
        for (const std::string &line : lines) {
          debug->DrawText(x, y, line, white, false);
          y += 10;
        }
      }
    }
  }
  // The arrow length is five radii, or 100 when the radius is negative. The red triangle joins the
  // position, the direction tip and a point L / 2 above the position.
  float L = m_fRadius * 5.0f;
  if (L < 0.0f) L = 100.0f;
  const D3DXVECTOR3 up = m_vPosition + D3DXVECTOR3(0.0f, 0.0f, L / 2.0f);
  const D3DXVECTOR3 tip = m_vPosition + m_vDirection * L;
  debug->AddLine(m_vPosition, tip, red);
  debug->AddLine(m_vPosition, up, red);
  debug->AddLine(tip, up, red);
  // The turn start direction is drawn in blue only when it is set.
  if (m_vTurnStartDirection.x != kUnset) {
    const D3DXVECTOR3 t = m_vPosition + m_vTurnStartDirection * L;
    debug->AddLine(m_vPosition, t, blue);
    debug->AddLine(m_vPosition, up, blue);
    debug->AddLine(t, up, blue);
  }
  m_Path.DrawDebug(debug);
  if (m_vTarget.x != kUnset) debug->AddBox(m_vTarget, 10.0f, 10.0f, 10.0f, white);
  if (m_pRootObject) {
    D3DXVECTOR3 c[8];
    // The bounding box is drawn in world space, using the same corners that TestFrustum uses.
    for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&c[i], &m_BoundingBoxCorners[i], &m_pRootObject->GetWorldMatrix());
    debug->AddBoxFromCorners(c, white);
  }
}
