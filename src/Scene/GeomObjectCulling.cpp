// The spatial services of a geometry object: world and local boxes, rays,
// the frustum test, the screen rectangle, the pick test, the depth sort and
// the debug views.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Geometry.h"
#include "Engine/Utils/Numeric.h"

namespace {

float g_DebugAxisLength = 30.0f;

// Edges of a box given by its eight corners (bit 0 x, bit 1 y, bit 2 z).
const int kBoxEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                              {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

void BoxCorners(const D3DXVECTOR3 &lo, const D3DXVECTOR3 &hi, D3DXVECTOR3 out[8]) {
  for (int i = 0; i < 8; ++i)
    out[i] = D3DXVECTOR3((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
}

bool PointInsidePlanes(const D3DXPLANE *planes, const D3DXVECTOR3 &p) {
  for (int i = 0; i < 6; ++i)
    if (D3DXPlaneDotCoord(&planes[i], &p) < 0.0f) return false;
  return true;
}

bool SegmentPlane(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXPLANE &plane, D3DXVECTOR3 &out) {
  const float da = D3DXPlaneDotCoord(&plane, &a), db = D3DXPlaneDotCoord(&plane, &b);
  const float denominator = da - db;
  if (std::fabs(denominator) < 1.1920929e-7f) return false;
  const float t = da / denominator;
  if (t < 0.0f || t > 1.0f) return false;
  out = a + (b - a) * t;
  return true;
}

}  // namespace

void GeomObject::SetDebugAxisLength(float length) { g_DebugAxisLength = length; }
float GeomObject::GetDebugAxisLength() { return g_DebugAxisLength; }

D3DXVECTOR3 GeomObject::GetBoundingBoxMin(bool recursive) {
  D3DXVECTOR3 result(FLT_MAX, FLT_MAX, FLT_MAX);
  for (Mesh *mesh : m_Meshes) {
    const D3DXVECTOR3 corner = mesh->GetMinCorner(m_WorldMatrix);
    D3DXVec3Minimize(&result, &result, &corner);
  }
  if (recursive)
    for (Object *child : m_Children)
      if (child->GetType() == TYPE_GEOMETRY) {
        const D3DXVECTOR3 corner = static_cast<GeomObject *>(child)->GetBoundingBoxMin(true);
        D3DXVec3Minimize(&result, &result, &corner);
      }
  return result;
}

D3DXVECTOR3 GeomObject::GetBoundingBoxMax(bool recursive) {
  D3DXVECTOR3 result(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (Mesh *mesh : m_Meshes) {
    const D3DXVECTOR3 corner = mesh->GetMaxCorner(m_WorldMatrix);
    D3DXVec3Maximize(&result, &result, &corner);
  }
  if (recursive)
    for (Object *child : m_Children)
      if (child->GetType() == TYPE_GEOMETRY) {
        const D3DXVECTOR3 corner = static_cast<GeomObject *>(child)->GetBoundingBoxMax(true);
        D3DXVec3Maximize(&result, &result, &corner);
      }
  return result;
}

D3DXVECTOR3 GeomObject::GetLocalBoundingBoxMin() const {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  D3DXVECTOR3 result(FLT_MAX, FLT_MAX, FLT_MAX);
  for (Mesh *mesh : m_Meshes) {
    const D3DXVECTOR3 corner = mesh->GetMinCorner(identity);
    D3DXVec3Minimize(&result, &result, &corner);
  }
  return result;
}

D3DXVECTOR3 GeomObject::GetLocalBoundingBoxMax() const {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  D3DXVECTOR3 result(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (Mesh *mesh : m_Meshes) {
    const D3DXVECTOR3 corner = mesh->GetMaxCorner(identity);
    D3DXVec3Maximize(&result, &result, &corner);
  }
  return result;
}

D3DXVECTOR3 GeomObject::GetLocalBoundingBoxSize() const {
  return GetLocalBoundingBoxMax() - GetLocalBoundingBoxMin();
}

bool GeomObject::IntersectRay(D3DXVECTOR3 &hit, const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction) {
  bool found = false;
  float best = 0.0f;
  for (Mesh *mesh : m_Meshes) {
    D3DXVECTOR3 candidate;
    unsigned int triangle = 0;
    if (!mesh->IntersectRay(candidate, triangle, origin, direction, m_WorldMatrix, true)) continue;
    const D3DXVECTOR3 d = candidate - origin;
    const float distance = D3DXVec3Length(&d);
    if (!found || distance < best) {
      found = true;
      best = distance;
      hit = candidate;
    }
  }
  return found;
}

bool GeomObject::IsInFrustum() {
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  states->SetTransform(D3DTS_WORLD, &m_WorldMatrix);
  bool any = false;
  for (Mesh *mesh : m_Meshes) any = mesh->IsInFrustum(true) || any;
  return any;
}

void GeomObject::GetScreenRect(Camera *camera, float &minX, float &minY, float &maxX, float &maxY) {
  minX = minY = FLT_MAX;
  maxX = maxY = FLT_MIN;
  if (!camera) return;
  D3DVIEWPORT9 viewport{};
  if (IDirect3DDevice9 *device = CDeviceStateManager::GetInstance()->GetDevice())
    device->GetViewport(&viewport);
  const D3DXMATRIX m = camera->GetViewMatrix() * camera->GetProjectionMatrix();
  D3DXPLANE planes[FRUSTUM_PLANES];
  ExtractFrustumPlanes(planes, m);
  D3DXVECTOR3 corners[8];
  BoxCorners(GetBoundingBoxMin(false), GetBoundingBoxMax(false), corners);
  auto widen = [&](const D3DXVECTOR3 &p, bool clamp) {
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, &p, &m);
    if (h.w == 0.0f) return;
    float sx = (h.x / h.w * 0.5f + 0.5f) * static_cast<float>(viewport.Width);
    float sy = (0.5f - h.y / h.w * 0.5f) * static_cast<float>(viewport.Height);
    if (clamp) {
      sx = std::clamp(sx, static_cast<float>(viewport.X), static_cast<float>(viewport.X + viewport.Width));
      sy = std::clamp(sy, static_cast<float>(viewport.Y), static_cast<float>(viewport.Y + viewport.Height));
    }
    minX = std::min(minX, sx);
    minY = std::min(minY, sy);
    maxX = std::max(maxX, sx);
    maxY = std::max(maxY, sy);
  };
  bool inside[8];
  bool clipped = false;
  for (int i = 0; i < 8; ++i) {
    inside[i] = PointInsidePlanes(planes, corners[i]);
    if (inside[i])
      widen(corners[i], false);
    else
      clipped = true;
  }
  if (!clipped) return;
  for (const auto &edge : kBoxEdges) {
    if (inside[edge[0]] && inside[edge[1]]) continue;
    for (int p = 0; p < 4; ++p) {
      D3DXVECTOR3 point;
      if (SegmentPlane(corners[edge[0]], corners[edge[1]], planes[p], point) &&
          PlanePointSide(planes[FRUSTUM_NEAR], point) == 1)
        widen(point, true);
    }
  }
}

bool GeomObject::HitTestScreenPoint(int x, int y, float *distance) {
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = states->GetDevice();
  const D3DXMATRIX *view = states->GetTransformSlot(D3DTS_VIEW);
  const D3DXMATRIX *projection = states->GetTransformSlot(D3DTS_PROJECTION);
  if (!device || !view || !projection) return false;
  D3DVIEWPORT9 viewport{};
  device->GetViewport(&viewport);
  if (viewport.Width == 0 || viewport.Height == 0) return false;
  const D3DXMATRIX m = *view * *projection;
  D3DXMATRIX inverse, inverseView;
  if (!D3DXMatrixInverse(&inverse, nullptr, &m) || !D3DXMatrixInverse(&inverseView, nullptr, view))
    return false;
  const D3DXVECTOR3 screen(static_cast<float>(x) / viewport.Width * 2.0f - 1.0f,
                           1.0f - static_cast<float>(y) / viewport.Height * 2.0f, 2.0f);
  D3DXVECTOR3 far, eye;
  D3DXVec3TransformCoord(&far, &screen, &inverse);
  const D3DXVECTOR3 origin(0.0f, 0.0f, 0.0f);
  D3DXVec3TransformCoord(&eye, &origin, &inverseView);
  const D3DXVECTOR3 direction = eye - far;
  for (Mesh *mesh : m_Meshes) {
    if (mesh->GetFrustumCulling() && !mesh->IsInFrustum(false)) continue;
    D3DXVECTOR3 hit;
    unsigned int triangle = 0;
    if (!mesh->IntersectRay(hit, triangle, eye, direction, m_WorldMatrix)) continue;
    if (distance) {
      // Negative behind the camera (view-space z is the viewing direction).
      const D3DXVECTOR3 toHit = hit - eye, forward(inverseView._31, inverseView._32, inverseView._33);
      const float length = D3DXVec3Length(&toHit);
      *distance = D3DXVec3Dot(&toHit, &forward) > 0.0f ? length : -length;
    }
    return true;
  }
  return false;
}

void GeomObject::SortTrianglesByDepth(const D3DXVECTOR3 &viewpoint, bool farthestFirst) {
  for (Mesh *mesh : m_Meshes) mesh->SortTrianglesByDepth(viewpoint, m_WorldMatrix, farthestFirst);
}

void GeomObject::BuildTriangleTrees() {
  for (Mesh *mesh : m_Meshes) mesh->BuildTriangleTree();
}

void GeomObject::DrawDebugInfo(unsigned int meshIndex) {
  CDebugInfo *overlay = CDebugInfo::GetInstance();
  IDirect3DDevice9 *device = CDeviceStateManager::GetInstance()->GetDevice();
  if ((m_uDebugFlags & DEBUG_MESH) && meshIndex < m_Meshes.size()) m_Meshes[meshIndex]->DrawDebugInfo(device);
  const D3DXVECTOR3 position = *GetWorldPosition();
  if (m_uDebugFlags & DEBUG_AXES) {
    static const D3DXVECTOR3 kUnits[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    static const D3DXCOLOR kColors[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    for (int i = 0; i < 3; ++i) {
      D3DXVECTOR3 moved, axis;
      D3DXVec3TransformCoord(&moved, &kUnits[i], &m_WorldMatrix);
      moved -= position;
      D3DXVec3Normalize(&axis, &moved);
      overlay->AddLine(position, position + axis * g_DebugAxisLength, kColors[i]);
    }
  }
  if ((m_uDebugFlags & (DEBUG_NAME | DEBUG_NAME_AT_EDGE)) && meshIndex == 0 && device) {
    D3DVIEWPORT9 viewport{};
    device->GetViewport(&viewport);
    const float width = static_cast<float>(viewport.Width), height = static_cast<float>(viewport.Height);
    const D3DXVECTOR3 screen = DXUtil::ProjectToScreen(position);
    const bool onScreen =
        screen.x >= 0 && screen.x < width && screen.y >= 0 && screen.y < height && screen.z > 0;
    if (onScreen && (m_uDebugFlags & DEBUG_NAME)) {
      overlay->DrawText(static_cast<unsigned>(screen.x), static_cast<unsigned>(screen.y), m_sName,
                        D3DXCOLOR(1, 1, 1, 1), false);
    } else if ((m_uDebugFlags & DEBUG_NAME_AT_EDGE) && screen.z > 0) {
      const float x = std::clamp(screen.x, 0.0f, std::max(width - 1.0f, 0.0f));
      const float y = std::clamp(screen.y, 0.0f, std::max(height - 1.0f, 0.0f));
      const float alignX = x + overlay->GetTextWidth(m_sName) > width ? 1.0f : 0.0f;
      const float alignY = y + overlay->GetLineHeight() > height ? 1.0f : 0.0f;
      overlay->DrawTextAligned(static_cast<unsigned>(x), static_cast<unsigned>(y), alignX, alignY, m_sName,
                               D3DXCOLOR(1.0f, 0.7f, 0.7f, 1.0f), false);
    }
  }
  if (m_uDebugFlags & DEBUG_BOX) {
    D3DXVECTOR3 local[8], corners[8];
    BoxCorners(m_vLocalBoxMin, m_vLocalBoxMax, local);
    for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &local[i], &m_WorldMatrix);
    for (const auto &edge : kBoxEdges)
      overlay->AddLine(corners[edge[0]], corners[edge[1]], D3DXCOLOR(1, 1, 1, 1));
  }
}
