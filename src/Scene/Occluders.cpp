/*
 * Keeps a list of registered occluder objects and, once per frame, turns each one that touches the
 * view frustum into a set of planes. AddOccluder stores four bounding-box corners of the object's
 * first mesh in mesh space. Update transforms those corners by the current world matrix, drops
 * occluders that lie wholly outside the frustum, and builds a face plane plus four planes through
 * the eye and each edge. The per-frame list is rebuilt on every enabled Update and emptied by
 * Disable.
 */
#include "Engine/Scene/Occluders.h"

#include <algorithm>
#include <cstring>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"

void OccluderManager::AddOccluder(GeomObject *object) {
  // Objects without meshes are not registered; adding any occluder turns the manager on.
  if (!object || object->GetNumMeshes() == 0) return;
  const Mesh *mesh = object->GetMesh(0);
  const D3DXVECTOR3 &m = mesh->GetBoxMin(), &M = mesh->GetBoxMax();
  TOccluderRecord record;
  record.m_Corners[0] = D3DXVECTOR3(m.x, m.y, m.z);
  record.m_Corners[1] = D3DXVECTOR3(m.x, M.y, M.z);
  record.m_Corners[2] = D3DXVECTOR3(M.x, M.y, M.z);
  record.m_Corners[3] = D3DXVECTOR3(M.x, m.y, M.z);
  record.m_pObject = object;
  for (D3DXPLANE &plane : record.m_Planes) plane = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
  m_Occluders.push_back(record);
  m_bEnabled = true;
}

void OccluderManager::RemoveOccluder(GeomObject *object) {
  // Removes every entry for the object from both lists, so the current frame stops using it at
  // once.
  auto gone = [object](const TOccluderRecord &r) { return r.m_pObject == object; };
  m_Occluders.erase(std::remove_if(m_Occluders.begin(), m_Occluders.end(), gone), m_Occluders.end());
  m_FrameOccluders.erase(std::remove_if(m_FrameOccluders.begin(), m_FrameOccluders.end(), gone),
                         m_FrameOccluders.end());
}

void OccluderManager::Disable() {
  m_bEnabled = false;
  // A disabled manager hides nothing.
  m_FrameOccluders.clear();
}

void OccluderManager::Update(Camera *camera) {
  if (!m_bEnabled) return;
  m_FrameOccluders.clear();
  m_pCamera = camera;
  if (!camera) return;
  // The frustum planes come from the camera class rather than the passed camera, and are copied
  // for this frame's test.
  const D3DXPLANE *planes = Camera::GetFrustumPlanes();
  std::memcpy(m_FrustumPlanes, planes, sizeof(m_FrustumPlanes));
  m_vCameraPosition = *camera->GetWorldPosition();
  const D3DXVECTOR3 &eye = m_vCameraPosition;

  for (const TOccluderRecord &registered : m_Occluders) {
    if (!registered.m_pObject) continue;
    TOccluderRecord record;
    record.m_pObject = registered.m_pObject;
    const D3DXMATRIX &world = registered.m_pObject->GetWorldMatrix();
    for (int i = 0; i < 4; ++i)
      D3DXVec3TransformCoord(&record.m_Corners[i], &registered.m_Corners[i], &world);
    const D3DXVECTOR3 *t = record.m_Corners;

    bool outside = false;
    // An occluder is outside when, for some plane, none of its four corners lies on the positive
    // side; any occluder that might touch the frustum is kept.
    for (int p = 0; p < 6 && !outside; ++p) {
      bool any = false;
      for (int i = 0; i < 4 && !any; ++i) any = D3DXPlaneDotCoord(&m_FrustumPlanes[p], &t[i]) > 0.0f;
      outside = !any;
    }
    if (outside) continue;

    D3DXPLANE face;
    D3DXPlaneFromPoints(&face, &t[0], &t[3], &t[1]);
    D3DXPLANE *out = record.m_Planes;
    // When the eye is on the positive side of the face, the face plane is kept as is. Otherwise
    // the face is rebuilt with reversed winding and the edge planes are wound the other way, so
    // the eye lies on the positive side of out[0] in both branches unless it is exactly on the
    // face.
    if (D3DXPlaneDotCoord(&face, &eye) > 0.0f) {
      out[0] = face;
      D3DXPlaneFromPoints(&out[1], &eye, &t[1], &t[0]);
      D3DXPlaneFromPoints(&out[2], &eye, &t[3], &t[2]);
      D3DXPlaneFromPoints(&out[3], &eye, &t[2], &t[1]);
      D3DXPlaneFromPoints(&out[4], &eye, &t[0], &t[3]);
    } else {
      D3DXPlaneFromPoints(&out[0], &t[0], &t[1], &t[3]);
      D3DXPlaneFromPoints(&out[1], &eye, &t[2], &t[3]);
      D3DXPlaneFromPoints(&out[2], &eye, &t[0], &t[1]);
      D3DXPlaneFromPoints(&out[3], &eye, &t[1], &t[2]);
      D3DXPlaneFromPoints(&out[4], &eye, &t[3], &t[0]);
    }
    m_FrameOccluders.push_back(record);
  }
}
