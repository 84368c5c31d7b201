/*
 * Darkens the material colours of shadowed objects while their position object is inside a convex
 * volume, and restores them outside. Each volume is a hidden scene object: BuildPlanes keeps its
 * distinct side faces as world-space planes, and a point is inside when it lies on or in front of
 * all of them. AddShadowedObject gives every mesh a material copy that starts plain white. Update,
 * called every frame, finds the first volume holding each position object and steps the ambient
 * and direct factors toward that volume's minimum factor, or back to 1, over the group's fade
 * time. AddVolume puts every volume into group 0.
 */
#include "Engine/SceneEffects/ShadowVolumes.h"

#include <algorithm>
#include <cmath>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"

namespace {

// Faces steeper than this (|normal z|) are tops and bottoms: the boxes
// reach without limit upwards and downwards.
const float kHorizontalNormal = 0.8f;
// Planes whose four coefficients differ by less than this distance count as one plane.
const float kSamePlane = 0.001f;
// Numbers the material copies of every shadowed object of the process.
int g_iMaterialCopies = 0;

// Euclidean distance between the coefficient 4-vectors. The same plane facing the other way is
// about 2 away.
float PlaneDistance(const D3DXPLANE &a, const D3DXPLANE &b) {
  const float da = a.a - b.a, db = a.b - b.b, dc = a.c - b.c, dd = a.d - b.d;
  return std::sqrt(da * da + db * db + dc * dc + dd * dd);
}

}  // namespace

// ---------------------------------------------------------------------------
// CShadowVolume

void CShadowVolume::BuildPlanes() {
  // Rebuilt from scratch with the world matrix at call time. AddVolume calls this once, so a later
  // move of the volume object is not followed.
  m_Triangles.clear();
  m_Planes.clear();
  const D3DXMATRIX &world = m_pObject->GetWorldMatrix();
  for (unsigned int m = 0; m < m_pObject->GetNumMeshes(); ++m) {
    const Mesh *mesh = m_pObject->GetMesh(m);
    const unsigned int vertexCount = mesh->GetVertexCount();
    const unsigned int indexCount = mesh->GetTriangleCount() * 3;
    std::vector<D3DXVECTOR3> positions(vertexCount);
    std::vector<uint16_t> indices(indexCount);
    if (vertexCount) mesh->CopyVertices(positions.data(), vertexCount * sizeof(D3DXVECTOR3), D3DFVF_XYZ);
    if (indexCount) mesh->CopyIndices(indices.data(), indexCount * sizeof(uint16_t));
    for (unsigned int i = 0; i + 2 < indexCount; i += 3) {
      // Triangles with out-of-range indices are skipped.
      if (indices[i] >= vertexCount || indices[i + 1] >= vertexCount || indices[i + 2] >= vertexCount)
        continue;
      TTriangle t;
      D3DXVec3TransformCoord(&t.p0, &positions[indices[i]], &world);
      D3DXVec3TransformCoord(&t.p1, &positions[indices[i + 1]], &world);
      D3DXVec3TransformCoord(&t.p2, &positions[indices[i + 2]], &world);
      const D3DXVECTOR3 e1 = t.p1 - t.p0, e2 = t.p2 - t.p0;
      D3DXVECTOR3 cross;
      D3DXVec3Cross(&cross, &e1, &e2);
      D3DXVec3Normalize(&t.normal, &cross);
      // Example: a normal of (0,0,0.9) is skipped as a top or bottom, while (0.6,0,0.8) is kept
      // because 0.8 is not above the limit.
      if (std::fabs(t.normal.z) > kHorizontalNormal) continue;
      D3DXPLANE plane;
      // The normal becomes (a,b,c), so ax+by+cz+d is positive on the side the face points to.
      D3DXPlaneFromPointNormal(&plane, &t.p0, &t.normal);
      D3DXPlaneNormalize(&plane, &plane);
      // A degenerate triangle gives no plane.
      if (!std::isfinite(plane.a) || !std::isfinite(plane.b) || !std::isfinite(plane.c) ||
          !std::isfinite(plane.d) || (plane.a == 0.0f && plane.b == 0.0f && plane.c == 0.0f))
        continue;
      // Only the first triangle of each plane is kept, which is the one DrawDebug shows.
      bool known = false;
      for (const D3DXPLANE &kept : m_Planes)
        if (PlaneDistance(kept, plane) < kSamePlane) {
          known = true;
          break;
        }
      if (known) continue;
      m_Triangles.push_back(t);
      m_Planes.push_back(plane);
    }
  }
  if (m_Planes.empty())
    LogPrintf(GlobalLog, "Warning: Shadow volume \"%s\" has no side planes: it shadows nothing.\n",
              m_pObject->GetName().c_str());
}

bool CShadowVolume::Contains(const D3DXVECTOR3 &p) const {
  // A volume with no planes holds nothing. Points on a plane count as inside, so the faces must
  // point inward for the interior to test as inside.
  if (m_Planes.empty()) return false;
  for (const D3DXPLANE &plane : m_Planes)
    if (plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d < 0.0f) return false;
  return true;
}

// ---------------------------------------------------------------------------
// CShadowedObject

CShadowedObject::CShadowedObject(GeomObject *object, Object *position)
    : m_pObject(object), m_pPosition(position) {
  // Base colours come from mesh 0's material alone, and WriteMaterials later copies them to every
  // mesh.
  Mesh *mesh = object->GetMesh(0u);
  Material *material = mesh ? mesh->GetMaterial() : nullptr;
  if (material) {
    m_Base = m_Current = material->GetD3DMaterial();
    m_bHasColors = true;
  }
}

std::string CShadowedObject::GetName() const { return m_pObject->GetName(); }

// Inside, the ambient factor a moves toward d = min(limit, target), which is at least 0 (a NaN
// gives 0), while the direct factor h falls at 1/T. Outside, both rise to 1. Example: T=2 and
// d=0.3 give rateA=0.35, so a goes from 1 to 0.3 in 20 steps of dt=0.1. A T of 0 makes the change
// instant.
void CShadowedObject::UpdateFactor(float dt, float target, bool inside) {
  float &a = m_fAmbientFactor;
  float &h = m_fDirectFactor;
  const float T = m_fFadeTime;
  float d = std::min(m_fFactorLimit, target);
  if (!(d > 0.0f)) d = 0.0f;
  float rateA, rateB;
  if (T == 0.0f) {
    rateA = rateB = 100000.0f;
  } else {
    rateA = std::max((1.0f - d) / T, d / T);
    rateB = 1.0f / T;
  }
  const float stepA = rateA * dt, stepB = rateB * dt;
  if (inside) {
    // Settled factors skip writing the materials.
    if (a == d && h == 0.0f) return;
    // Both factors stay in [0,1], so this compares |d − a|, and a snaps to d once within one step.
    if (std::fabs(std::fabs(d) - std::fabs(a)) <= stepA)
      a = d;
    else
      a += a < d ? stepA : -stepA;
    // h may drop below 0 here and is clamped below.
    h -= stepB;
  } else {
    if (a == 1.0f && h == 1.0f) return;
    if (stepA > std::fabs(1.0f - std::fabs(a)))
      a = 1.0f;
    else
      a += stepA;
    if (stepB > std::fabs(1.0f - std::fabs(h)))
      h = 1.0f;
    else
      h += stepB;
  }
  a = std::clamp(a, 0.0f, 1.0f);
  h = std::clamp(h, 0.0f, 1.0f);
  // Without base colours, only the factors are tracked.
  if (!m_bHasColors) return;
  auto scale = [](D3DCOLORVALUE &out, const D3DCOLORVALUE &base, float f) {
    out.r = base.r * f;
    out.g = base.g * f;
    out.b = base.b * f;
  };
  // Diffuse and specular follow h, while ambient and emissive follow a. Alpha and Power keep their
  // base values.
  scale(m_Current.Diffuse, m_Base.Diffuse, h);
  scale(m_Current.Ambient, m_Base.Ambient, a);
  scale(m_Current.Specular, m_Base.Specular, h);
  scale(m_Current.Emissive, m_Base.Emissive, a);
  WriteMaterials();
}

void CShadowedObject::WriteMaterials() {
  // Every other field of each mesh material keeps its own value.
  for (unsigned int i = 0; i < m_pObject->GetNumMeshes(); ++i)
    if (Material *material = m_pObject->GetMesh(i)->GetMaterial()) {
      D3DMATERIAL9 colors = material->GetD3DMaterial();
      colors.Diffuse = m_Current.Diffuse;
      colors.Ambient = m_Current.Ambient;
      colors.Specular = m_Current.Specular;
      colors.Emissive = m_Current.Emissive;
      colors.Power = m_Current.Power;
      material->SetD3DMaterial(colors);
    }
}

// ---------------------------------------------------------------------------
// CShadowVolumes

CShadowVolumes::CShadowVolumes(Scene *scene, CTimer *clock) : m_pScene(scene), m_Timer(1.0f, 0.0f, clock) {}

CShadowVolumes::~CShadowVolumes() = default;

bool CShadowVolumes::AddVolume(const std::string &name) {
  GeomObject *object = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
  if (!object) {
    LogPrintf(GlobalLog, "Error: trying to add NULL as shadow volume. Volume name: \"%s\"\n", name.c_str());
    return false;
  }
  // The true argument is passed only to geometry children.
  object->SetVisible(false);
  for (Object *child : object->GetChildren())
    if (child->GetType() == Object::TYPE_GEOMETRY) static_cast<GeomObject *>(child)->SetVisible(false, true);
  auto volume = std::make_unique<CShadowVolume>(object);
  // The warning is only a warning: BuildPlanes takes planes from every mesh.
  if (object->GetNumMeshes() != 1)
    LogPrintf(GlobalLog, "Warning: Shadow volume \"%s\" must contain one mesh, but it has %d.\n",
              object->GetName().c_str(), static_cast<int>(object->GetNumMeshes()));
  volume->BuildPlanes();
  // resize(1) keeps the volumes already in group 0.
  m_Groups.resize(1);
  m_Groups[0].push_back(std::move(volume));
  return true;
}

void CShadowVolumes::AddShadowedObject(const std::string &objectName, const std::string &positionName) {
  GeomObject *object = m_pScene ? m_pScene->GetGeomObject(objectName) : nullptr;
  Object *position = m_pScene ? m_pScene->GetObject(positionName, Object::TYPE_OBJECT) : nullptr;
  if (!object) {
    LogPrintf(GlobalLog, "Error: trying to add NULL as shadowed object. Object name: \"%s\"\n",
              objectName.c_str());
    return;
  }
  if (!position) {
    LogPrintf(GlobalLog, "Error: trying to add NULL as position object. Object name: \"%s\"\n",
              positionName.c_str());
    return;
  }
  // Each mesh's material is replaced by a named copy, for example Stone_ShadVol01 for the first
  // copy in the process, which starts white with black specular and emissive and is registered in
  // the scene. The record created below reads its base colours from these copies.
  for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) {
    Mesh *mesh = object->GetMesh(i);
    Material *source = mesh->GetMaterial();
    if (!source) continue;
    const std::string name = source->GetName() + FormatString("_ShadVol%02i", ++g_iMaterialCopies);
    Material *copy = new Material(*source, name);
    D3DMATERIAL9 colors = copy->GetD3DMaterial();
    colors.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    colors.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    colors.Specular = {0.0f, 0.0f, 0.0f, 0.0f};
    colors.Emissive = {0.0f, 0.0f, 0.0f, 0.0f};
    colors.Power = 0.0f;
    copy->SetD3DMaterial(colors);
    mesh->SetMaterial(copy);
    m_pScene->SetMaterial(name, copy);
  }
  m_ShadowedObjects.push_back(std::make_unique<CShadowedObject>(object, position));
}

void CShadowVolumes::SetMinFactor(int group, float factor) {
  // Groups out of range are ignored.
  if (group < 0 || group >= static_cast<int>(m_Groups.size())) return;
  for (auto &volume : m_Groups[group]) volume->SetMinFactor(factor);
}

void CShadowVolumes::SetFadeTime(int group, float seconds) {
  if (group < 0) return;
  // Growing the vector fills skipped groups with 0. Example: SetFadeTime(2, 3) on an empty list
  // gives {0,0,3}, so groups 0 and 1 fade instantly.
  m_FadeTimes.resize(group + 1);
  m_FadeTimes[group] = seconds;
}

CShadowVolume *CShadowVolumes::FindContainingVolume(const D3DXVECTOR3 &point, int *group) const {
  for (size_t g = 0; g < m_Groups.size(); ++g)
    for (const auto &volume : m_Groups[g])
      if (volume->Contains(point)) {
        if (group) *group = static_cast<int>(g);
        return volume.get();
      }
  return nullptr;
}

void CShadowVolumes::Update() {
  const float dt = static_cast<float>(m_Timer.GetElapsedTime());
  for (auto &record : m_ShadowedObjects) {
    const D3DXVECTOR3 p = *record->GetPositionObject()->GetWorldPosition();
    int group = 0;
    CShadowVolume *volume = FindContainingVolume(p, &group);
    float target = 1.0f;
    if (volume) {
      target = std::clamp(volume->GetMinFactor(), 0.0f, 1.0f);
      // A group that was never given a fade time fades in a second.
      record->SetFadeTime(group < static_cast<int>(m_FadeTimes.size()) ? m_FadeTimes[group] : 1.0f);
    }
    // UpdateFactor ignores the target when the position is outside.
    record->UpdateFactor(dt, target, volume != nullptr);
  }
}

CShadowVolume *CShadowVolumes::FindVolume(const std::string &name) const {
  for (const auto &group : m_Groups)
    for (const auto &volume : group)
      if (volume->GetObject()->GetName() == name) return volume.get();
  return nullptr;
}

CShadowedObject *CShadowVolumes::FindShadowedObject(const std::string &name) const {
  for (const auto &record : m_ShadowedObjects)
    if (record->GetName() == name) return record.get();
  return nullptr;
}

void CShadowVolumes::SetFactorLimit(const std::string &name, float limit) {
  // Names with no record are ignored.
  if (CShadowedObject *record = FindShadowedObject(name)) record->SetFactorLimit(limit);
}

void CShadowVolumes::DrawDebug(int volumeIndex, int triangleIndex) const {
  CDebugInfo *debug = CDebugInfo::GetInstance();
  const D3DXCOLOR white(1, 1, 1, 1), red(1, 0, 0, 1), green(0, 1, 0, 1), blue(0, 0, 1, 1);
  int index = 0;
  for (const auto &group : m_Groups)
    for (const auto &volume : group) {
      // A value of -1 selects every volume or triangle. The volume index counts across all groups,
      // while the triangle index counts within one volume.
      if (volumeIndex == -1 || volumeIndex == index) {
        const auto &triangles = volume->GetTriangles();
        for (int t = 0; t < static_cast<int>(triangles.size()); ++t) {
          if (triangleIndex != -1 && triangleIndex != t) continue;
          const CShadowVolume::TTriangle &tri = triangles[t];
          const D3DXVECTOR3 centre = (tri.p0 + tri.p1 + tri.p2) / 3.0f;
          // A white box marks the centre, with an arrow 15 units along the normal. Red, green and
          // blue boxes mark p0, p1 and p2, which shows the winding.
          debug->AddBox(centre, 2, 2, 2, white);
          debug->AddArrow(centre, centre + tri.normal * 15.0f, 2.0f, 0.5f, white);
          debug->AddBox(tri.p0, 2, 2, 2, red);
          debug->AddBox(tri.p1, 2, 2, 2, green);
          debug->AddBox(tri.p2, 2, 2, 2, blue);
        }
      }
      ++index;
    }
}
