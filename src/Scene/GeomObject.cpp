/*
 * Holds an object's ref-counted meshes, built from a scene pack message or copied from another
 * object, and draws them one mesh at a time through GeomObjectPart entries that carry a sort key
 * and group. Each part sets blend states and then calls DrawMesh. DrawMesh applies the object's
 * override render states, switches off excluded or out-of-range lights for that one draw, and
 * restores them before popping the state stack. Mesh-frame animation stores timed software meshes
 * per frame; Animate fires timed events and morphs the live meshes between neighbouring frames.
 * Clone copies the object, its materials and optionally its subtree with a name suffix.
 */
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Octree.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <map>

#include "Engine/Scene/Camera.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Geometry.h"
#include "Engine/Scene/Light.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"

namespace {

// True when the light holds one of the device slots the state cache tracks.
bool HasDeviceSlot(const Light *light) {
  // Negative slots and slots at or above kLightCount fall outside the cached range, so callers
  // skip them rather than index the cache.
  const int slot = light->GetSlot();
  return slot >= 0 && slot < static_cast<int>(CDeviceStateManager::kLightCount);
}

// Switches a light's device slot off for one draw when it is on.
void SwitchOff(CDeviceStateManager *stateManager, Light *light) {
  if (!HasDeviceSlot(light)) return;
  const DWORD slot = static_cast<DWORD>(light->GetSlot());
  // Only an enabled slot is turned off, so a slot that is already off gets no extra state change.
  if (stateManager->IsLightEnabled(slot)) stateManager->LightEnable(slot, FALSE);
}

// Copies a node that is not geometry, by its own kind; null for kinds that
// cannot be copied.
Object *CopyNode(Object *source, const std::string &name) {
  switch (source->GetType()) {
    case Object::TYPE_CAMERA:
      return new Camera(*static_cast<Camera *>(source), name);
    case Object::TYPE_OBJECT:
      return new Object(*source, name);
    default:
      return nullptr;
  }
}

// Declared ahead because CloneChild and CloneChildren call each other, one level of the tree per
// call pair.
void CloneChildren(Object *source, Object *copy, const std::string &suffix, Scene *scene, bool cloneBuffers,
                   bool addToScene);

// One child of a recursive clone: geometry through GeomObject::Clone, other
// nodes by their own kind, each with its own subtree, under copyParent.
void CloneChild(Object *child, Object *copyParent, const std::string &suffix, Scene *scene, bool cloneBuffers,
                bool addToScene) {
  // Geometry goes through Clone with recursive set, so that call copies the child's own subtree;
  // the code below handles every other kind.
  if (child->GetType() == Object::TYPE_GEOMETRY) {
    GeomObject *copy = static_cast<GeomObject *>(child)->Clone(suffix, scene, copyParent, true, cloneBuffers,
                                                               addToScene, true);
    // Clone attaches the copy only when addToScene is set, so the copy is attached here otherwise;
    // the parent check stops a second AddChild when Clone already did it.
    if (copy && copy->GetParent() != copyParent) copyParent->AddChild(copy);
    return;
  }
  // The copy's name gets the suffix, e.g. "Arm" with suffix "_2" becomes "Arm_2".
  Object *copy = CopyNode(child, child->GetName() + suffix);
  if (!copy) {
    LogPrintf(GlobalLog, "Clone: \"%s\" is not copied (no copy for its kind)\n", child->GetName().c_str());
    return;
  }
  // The copy is attached before recursing, so the grandchildren's copies land under it and not
  // under copyParent.
  copyParent->AddChild(copy);
  CloneChildren(child, copy, suffix, scene, cloneBuffers, addToScene);
  if (scene && addToScene) scene->AddObject(copy);
}

void CloneChildren(Object *source, Object *copy, const std::string &suffix, Scene *scene, bool cloneBuffers,
                   bool addToScene) {
  // A snapshot: the copies must not be walked when source is an ancestor of copy.
  const std::vector<Object *> children = source->GetChildren();
  // The snapshot can hold copy itself when it was just attached under source; skipping it keeps
  // the clone from cloning itself.
  for (Object *child : children)
    if (child != copy) CloneChild(child, copy, suffix, scene, cloneBuffers, addToScene);
}

// A function-local static gives one map shared by every part of every object; nothing here removes
// entries, so an ordinal stays fixed for the map's lifetime.
std::map<IDirect3DVertexBuffer9 *, int> &VertexBufferOrdinals() {
  static std::map<IDirect3DVertexBuffer9 *, int> s_Ordinals;
  return s_Ordinals;
}

}  // namespace

// ---- GeomObjectPart -----------------------------------------------------------

GeomObjectPart::GeomObjectPart(GeomObject *object, unsigned int meshIndex)
    : m_pObject(object), m_uMeshIndex(meshIndex) {
  // Transparency is read once here; a missing mesh counts as opaque, and later material changes do
  // not update the flag.
  Mesh *mesh = object->GetMesh(meshIndex);
  m_bTransparent = mesh && mesh->IsTransparent();
  m_iGroup = m_bTransparent ? kTransparentGroup : kOpaqueGroup;
}

Mesh *GeomObjectPart::GetMesh() const { return m_pObject->GetMesh(m_uMeshIndex); }

int GeomObjectPart::GetVertexBufferOrdinal(IDirect3DVertexBuffer9 *buffer) {
  // The first distinct buffer gets 0 and the next new one gets 1; a repeated pointer returns its
  // stored ordinal, and a null pointer is also a valid key.
  std::map<IDirect3DVertexBuffer9 *, int> &ordinals = VertexBufferOrdinals();
  auto it = ordinals.find(buffer);
  if (it != ordinals.end()) return it->second;
  const int ordinal = static_cast<int>(ordinals.size());
  ordinals[buffer] = ordinal;
  return ordinal;
}

// The key is the camera distance plus a small per-mesh offset, e.g. distance 10 and mesh 3 give
// 10.0003. Transparent parts negate it to -10.0003, so a farther transparent part has a smaller
// key. Without a camera or position the distance stays 0.
void GeomObjectPart::UpdateSortKey() {
  float distance = 0.0f;
  Camera *camera = Camera::GetCurrent();
  const D3DXVECTOR3 *position = m_pObject->GetWorldPosition();
  if (camera && position) {
    const D3DXVECTOR3 difference = *camera->GetWorldPosition() - *position;
    distance = D3DXVec3Length(&difference);
    // A NaN distance would make the key unorderable, so it is forced to 0.
    if (std::isnan(distance)) distance = 0.0f;
  }
  m_fKey = distance + static_cast<float>(m_uMeshIndex) * 0.0001f;
  if (m_bTransparent) {
    m_fKey = -m_fKey;
    return;
  }
  // Opaque parts pick their group once, on the first call that finds a mesh; parts whose meshes
  // share a vertex buffer get the same group. Transparent parts keep kTransparentGroup.
  if (m_bGroupAssigned) return;
  Mesh *mesh = GetMesh();
  if (!mesh) return;
  m_bGroupAssigned = true;
  m_iGroup = kOpaqueGroup + GetVertexBufferOrdinal(mesh->GetVertexBuffer());
}

void GeomObjectPart::Draw() {
  // The static pointer is fetched on the first call only and reused by every later draw.
  static CDeviceStateManager *s_pStateManager = CDeviceStateManager::GetInstance();
  // These blend states are set before DrawMesh, so the object's own overrides in ApplyRenderStates
  // can still replace them.
  if (m_bTransparent) {
    s_pStateManager->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    s_pStateManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    s_pStateManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    s_pStateManager->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  } else {
    s_pStateManager->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    s_pStateManager->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  }
  m_pObject->DrawMesh(s_pStateManager->GetDevice(), m_uMeshIndex);
}

// ---- GeomObject ---------------------------------------------------------------

GeomObject::GeomObject(const std::string &name) : Object(name) {}

GeomObject::GeomObject(ScenePack::GeomObject &message, Scene *scene) : Object(message.object()) {
  // Times are kept only when there are two or more frames, converted from milliseconds, e.g. 1500
  // becomes 1.5 seconds.
  m_uMeshFrameCount = static_cast<unsigned int>(message.meshframe_size());
  if (m_uMeshFrameCount >= 2)
    for (const ScenePack::MeshFrame &frame : message.meshframe())
      m_MeshFrameTimes.push_back(static_cast<float>(frame.time()) * 0.001f);
  // The software meshes are read first: building a mesh takes the vertex
  // bytes of the first frame's record.
  std::vector<std::vector<SoftwareMeshPtr>> software;
  // A single-frame object gets no software meshes, so the loop at the end of this constructor adds
  // no mesh frames.
  if (m_uMeshFrameCount >= 2)
    for (const ScenePack::MeshFrame &frame : message.meshframe()) {
      std::vector<SoftwareMeshPtr> &meshes = software.emplace_back();
      for (const ScenePack::Mesh &mesh : frame.mesh()) meshes.emplace_back(new SoftwareMesh(mesh));
    }
  // Pack indices of the meshes that were built.
  std::vector<int> built;
  // Only the first frame's meshes become live meshes; the owner index is the position in m_Meshes,
  // so a skipped mesh leaves no gap.
  if (m_uMeshFrameCount > 0) {
    ScenePack::MeshFrame &first = *message.mutable_meshframe(0);
    for (int i = 0; i < first.mesh_size(); ++i) {
      Mesh *mesh = new Mesh(*first.mutable_mesh(i), scene, this, static_cast<unsigned int>(m_Meshes.size()),
                            m_uMeshFrameCount == 1);
      // The object keeps one reference to each mesh; an invalid mesh gives that reference back at
      // once.
      mesh->AddRef();
      if (!mesh->IsValid()) {
        // Logged by the mesh; the object goes on without it.
        mesh->Release();
        continue;
      }
      m_Meshes.push_back(mesh);
      // For example, if pack meshes 0 and 2 are valid, built is {0, 2}, so live mesh 1 matches
      // pack mesh 2.
      built.push_back(i);
    }
  }
  // Each frame keeps its software meshes at the built indices in live-mesh order, so Animate can
  // pair them by position. A frame with fewer meshes stops early, which shortens that frame's
  // list.
  for (size_t k = 0; k < software.size(); ++k) {
    std::vector<SoftwareMeshPtr> meshes;
    for (int index : built) {
      if (index >= static_cast<int>(software[k].size())) break;
      meshes.push_back(software[k][index]);
    }
    const int time = message.meshframe(static_cast<int>(k)).time();
    AddMeshFrame(static_cast<uint32_t>(time), meshes);
    // The same time goes into m_MeshFrames, through AddMeshFrame, and into m_MeshAnimation, so
    // frame k means the same record in both.
    m_MeshAnimation.AddFrameTime(static_cast<float>(time) * 0.001f);
  }
  // The box covers only the meshes that were built.
  ComputeLocalBox();
}

// m_iInformationEnabled is set to 1 instead of copied, and m_Parts is not copied, so GetPart
// rebuilds parts for the copy on demand.
GeomObject::GeomObject(const GeomObject &source, const std::string &name, bool cloneBuffers)
    : Object(source, name),
      m_iInformationEnabled(1),
      m_ExcludedLights(source.m_ExcludedLights),
      m_bHasExcludedLights(source.m_bHasExcludedLights),
      m_uMeshFrameCount(source.m_uMeshFrameCount),
      m_MeshFrameTimes(source.m_MeshFrameTimes),
      m_MeshAnimation(source.m_MeshAnimation),
      m_MeshFrames(source.m_MeshFrames),
      m_MeshAnimationEvents(source.m_MeshAnimationEvents),
      m_bVisible(source.m_bVisible),
      m_AmbientColor(source.m_AmbientColor),
      m_bAmbientOverride(source.m_bAmbientOverride),
      m_dwZWriteEnable(source.m_dwZWriteEnable),
      m_fDepthBias(source.m_fDepthBias),
      m_bDepthBiasOverride(source.m_bDepthBiasOverride),
      m_iCullModeHint(source.m_iCullModeHint),
      m_bSrcBlendOverride(source.m_bSrcBlendOverride),
      m_dwSrcBlend(source.m_dwSrcBlend),
      m_bDestBlendOverride(source.m_bDestBlendOverride),
      m_dwDestBlend(source.m_dwDestBlend),
      m_bFogColorOverride(source.m_bFogColorOverride),
      m_FogColor(source.m_FogColor),
      m_bAlphaTestOverride(source.m_bAlphaTestOverride),
      m_dwAlphaTestEnable(source.m_dwAlphaTestEnable),
      m_bAlphaBlendOverride(source.m_bAlphaBlendOverride),
      m_bAlphaBlendEnable(source.m_bAlphaBlendEnable),
      m_bUserValueSet(source.m_bUserValueSet),
      m_fUserValue(source.m_fUserValue),
      m_bFogEnableOverride(source.m_bFogEnableOverride),
      m_bFogEnable(source.m_bFogEnable),
      m_uDebugFlags(source.m_uDebugFlags),
      m_bOccludable(source.m_bOccludable),
      m_pOctreeManager(source.m_pOctreeManager),
      m_bOctreeCullable(source.m_bOctreeCullable),
      m_bOctreeCulled(source.m_bOctreeCulled),
      m_vLocalBoxMin(source.m_vLocalBoxMin),
      m_vLocalBoxMax(source.m_vLocalBoxMax),
      m_bLightRangeCulling(source.m_bLightRangeCulling),
      m_bFogDensityOverride(source.m_bFogDensityOverride),
      m_fFogDensity(source.m_fFogDensity),
      m_ExtraRenderStates(source.m_ExtraRenderStates) {
  for (Mesh *mesh : source.m_Meshes) {
    // cloneBuffers picks Mesh::Clone over the mesh copy constructor; a null clone is skipped, and
    // that shifts the owner index of each later mesh.
    Mesh *copy = cloneBuffers ? mesh->Clone() : new Mesh(*mesh);
    if (!copy) continue;
    copy->AddRef();
    copy->SetOwner(this, static_cast<unsigned int>(m_Meshes.size()));
    m_Meshes.push_back(copy);
  }
}

GeomObject::~GeomObject() {
  for (Mesh *mesh : m_Meshes) mesh->Release();
}

// Without meshes the box keeps its start values (an empty, inverted box).
void GeomObject::ComputeLocalBox() {
  // The box starts inverted, so the first mesh's bounds replace both corners outright.
  m_vLocalBoxMin = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  m_vLocalBoxMax = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (Mesh *mesh : m_Meshes) {
    D3DXVec3Minimize(&m_vLocalBoxMin, &mesh->GetBoxMin(), &m_vLocalBoxMin);
    D3DXVec3Maximize(&m_vLocalBoxMax, &mesh->GetBoxMax(), &m_vLocalBoxMax);
  }
}

GeomObject *GeomObject::Clone(const std::string &suffix, Scene *scene, Object *parent, bool /*isChild*/,
                              bool cloneBuffers, bool addToScene, bool recursive) {
  GeomObject *copy = new GeomObject(*this, GetName() + suffix, cloneBuffers);

  // Each material copy is named with the suffix, e.g. "Metal" with "_b" becomes "Metal_b". If the
  // scene already has that name, the existing material is reused, so meshes that shared a material
  // still share one copy.
  for (Mesh *mesh : copy->m_Meshes) {
    Material *source = mesh->GetMaterial();
    if (!source) continue;
    const std::string materialName = source->GetName() + suffix;
    Material *material = scene ? scene->GetMaterial(materialName) : nullptr;
    if (!material) {
      material = new Material(*source, materialName);
      // Without a scene to keep it, the copy shares the source's material.
      if (scene) {
        scene->SetMaterial(materialName, material);
      } else {
        delete material;
        material = source;
      }
    }
    mesh->SetMaterial(material);
  }

  if (addToScene) {
    // The copy is attached only when addToScene is set; it goes under the given parent or else
    // under this object's parent, and a root source gives an unattached copy.
    Object *newParent = parent ? parent : GetParent();
    if (newParent) newParent->AddChild(copy);
  }

  // Recursion runs after the copy has its parent, so children cloned with addToScene reach the
  // scene after their parent's copy is attached.
  if (recursive) CloneChildren(this, copy, suffix, scene, cloneBuffers, addToScene);

  if (scene && addToScene) scene->AddObject(copy);
  return copy;
}

bool GeomObject::IsTransparent() {
  // Only the first mesh's material decides; the other meshes are not checked.
  if (m_Meshes.empty()) return false;
  Material *material = m_Meshes[0]->GetMaterial();
  return material && material->HasAlphaMap();
}

void GeomObject::MakeDynamic() {
  // The object leaves the octree's static set before the flag changes, and each child is made
  // dynamic too, whatever its kind.
  if (m_pOctreeManager) static_cast<COctreeManager *>(m_pOctreeManager)->RemoveStaticObject(this);
  m_bStatic = false;
  for (Object *child : m_Children) child->MakeDynamic();
}

GeomObjectPart *GeomObject::GetPart(unsigned int index) {
  if (index >= m_Meshes.size()) return nullptr;
  // Parts are created lazily and in order up to index, so every part's mesh index equals its
  // position; an index past the meshes returns null.
  while (m_Parts.size() <= index)
    m_Parts.push_back(std::make_unique<GeomObjectPart>(this, static_cast<unsigned int>(m_Parts.size())));
  return m_Parts[index].get();
}

void GeomObject::ApplyRenderStates(CDeviceStateManager *stateManager) {
  // Z-write is always set, while each other state is set only when its override flag is on; float
  // states are bit-cast because render states take DWORD values.
  stateManager->SetRenderState(D3DRS_ZWRITEENABLE, m_dwZWriteEnable);
  if (m_bAmbientOverride) stateManager->SetRenderState(D3DRS_AMBIENT, m_AmbientColor);
  if (m_bSrcBlendOverride) stateManager->SetRenderState(D3DRS_SRCBLEND, m_dwSrcBlend);
  if (m_bDestBlendOverride) stateManager->SetRenderState(D3DRS_DESTBLEND, m_dwDestBlend);
  if (m_bFogColorOverride) stateManager->SetRenderState(D3DRS_FOGCOLOR, m_FogColor);
  if (m_bAlphaTestOverride) stateManager->SetRenderState(D3DRS_ALPHATESTENABLE, m_dwAlphaTestEnable);
  if (m_bFogEnableOverride) stateManager->SetRenderState(D3DRS_FOGENABLE, m_bFogEnable ? 1 : 0);
  if (m_bDepthBiasOverride) stateManager->SetRenderState(D3DRS_DEPTHBIAS, std::bit_cast<DWORD>(m_fDepthBias));
  if (m_bAlphaBlendOverride)
    stateManager->SetRenderState(D3DRS_ALPHABLENDENABLE, m_bAlphaBlendEnable ? 1 : 0);
  if (m_bFogDensityOverride)
    stateManager->SetRenderState(D3DRS_FOGDENSITY, std::bit_cast<DWORD>(m_fFogDensity));
  // The extra states are applied last, so an entry for a state already set above wins.
  for (const auto &entry : m_ExtraRenderStates)
    stateManager->SetRenderState(static_cast<D3DRENDERSTATETYPE>(entry.first), entry.second);
}

// Lights switched off here are put into lights for DrawMesh to turn back on; the set records a
// light once even when it is both excluded and out of range.
void GeomObject::DisableLights(TLightSet &lights) {
  CDeviceStateManager *stateManager = CDeviceStateManager::GetInstance();
  if (m_bHasExcludedLights) {
    for (Light *light : m_ExcludedLights) {
      if (!light || !light->IsEnabled()) continue;
      SwitchOff(stateManager, light);
      lights.insert(light);
    }
  }
  // Range culling runs only when every mesh's material is null or omni-pass; one other material
  // ends it here, with the excluded lights already handled.
  if (!m_bLightRangeCulling) return;
  for (Mesh *mesh : m_Meshes) {
    Material *material = mesh->GetMaterial();
    if (material && !material->IsOmniPass()) return;
  }
  const LightManager *manager = static_cast<const LightManager *>(stateManager->GetLightManager());
  if (!manager) return;
  for (Light *light : manager->GetLights()) {
    // A directional light has no range: it reaches everything.
    if (!light->IsEnabled() || light->GetDescription().Type == D3DLIGHT_DIRECTIONAL) continue;
    const D3DXVECTOR3 *centre = light->GetWorldPosition();
    if (SphereIntersectsBox(m_vLocalBoxMin, m_vLocalBoxMax, light->GetRange(), m_WorldMatrix, *centre))
      continue;
    SwitchOff(stateManager, light);
    lights.insert(light);
  }
}

void GeomObject::DrawMesh(IDirect3DDevice9 *device, unsigned int meshIndex) {
  // An index past the meshes draws nothing.
  if (meshIndex >= m_Meshes.size()) return;
  CDeviceStateManager *stateManager = CDeviceStateManager::GetInstance();
  // A hidden or octree-culled object still draws its debug information when debug flags are set,
  // inside its own push and pop.
  if (!m_bVisible || (m_bOctreeCullable && m_bOctreeCulled)) {
    if (m_uDebugFlags != 0) {
      stateManager->PushStates();
      stateManager->SetTransform(D3DTS_WORLD, &m_WorldMatrix);
      DrawDebugInfo(meshIndex);
      stateManager->PopStates();
    }
    return;
  }
  stateManager->SetTransform(D3DTS_WORLD, &m_WorldMatrix);
  Mesh *mesh = m_Meshes[meshIndex];
  // The frustum test comes first; the occlusion check then runs on the device, and a mesh flagged
  // as occluded is not drawn.
  if (mesh->GetFrustumCulling()) {
    if (!mesh->IsInFrustum(true)) return;
    mesh->IsOccluded(device);
    if (mesh->GetOccludedFlag()) return;
  }

  // Order matters: states are pushed, then overrides and lights are applied, and the mesh draws;
  // lights are turned back on before PopStates restores the rest.
  stateManager->PushStates();
  ApplyRenderStates(stateManager);
  TLightSet lights;
  DisableLights(lights);

  mesh->Draw(device);
  if (m_uDebugFlags != 0) DrawDebugInfo(meshIndex);

  // Only lights still enabled and holding a cached slot are turned back on.
  for (Light *light : lights)
    if (light->IsEnabled() && HasDeviceSlot(light))
      stateManager->LightEnable(static_cast<DWORD>(light->GetSlot()), TRUE);
  stateManager->PopStates();
}

void GeomObject::RemoveMesh(Mesh *mesh) {
  // Only the first match is removed and released; a mesh not held here is ignored. The box and the
  // parts built so far are left as they are.
  auto it = std::find(m_Meshes.begin(), m_Meshes.end(), mesh);
  if (it == m_Meshes.end()) return;
  m_Meshes.erase(it);
  mesh->Release();
}

unsigned int GeomObject::GetVertexCount() const {
  unsigned int count = 0;
  // Each sum is unsigned, so a total past the type's range wraps around.
  for (Mesh *mesh : m_Meshes) count += mesh->GetVertexCount();
  return count;
}

unsigned int GeomObject::GetTriangleCount() const {
  unsigned int count = 0;
  for (Mesh *mesh : m_Meshes) count += mesh->GetTriangleCount();
  return count;
}

void GeomObject::SetVisible(bool visible, bool recursive) {
  m_bVisible = visible;
  if (!recursive) return;
  // Recursion goes only through geometry children; a non-geometry child stops the descent, unlike
  // EnableAmbient below.
  for (Object *child : m_Children)
    if (child->GetType() == TYPE_GEOMETRY) static_cast<GeomObject *>(child)->SetVisible(visible, true);
}

void GeomObject::EnableAmbient(bool enable, bool recursive) {
  m_bAmbientOverride = enable;
  if (!recursive) return;
  // The whole breadth-first collection is walked, which also reaches geometry under non-geometry
  // nodes.
  for (Object *node : CollectBreadthFirst())
    if (node->GetType() == TYPE_GEOMETRY) static_cast<GeomObject *>(node)->m_bAmbientOverride = enable;
}

void GeomObject::AddExcludedLight(Light *light) {
  // Duplicates are kept; the flag turns on the excluded-light loop in DisableLights.
  m_ExcludedLights.push_back(light);
  m_bHasExcludedLights = true;
}

void GeomObject::SetEnableHardwareSkinning(bool enable) {
  // Each mesh makes its blend stream and leaves frustum culling itself.
  for (Mesh *mesh : m_Meshes) mesh->SetEnableHardwareSkinning(enable);
}

bool GeomObject::IsHardwareSkinningEnabled() const {
  // With no meshes this returns true, since no mesh can fail the check.
  for (Mesh *mesh : m_Meshes)
    if (!mesh->IsHardwareSkinningEnabled()) return false;
  return true;
}

void GeomObject::ReplaceMaterial(Material *newMaterial, Material *oldMaterial) {
  // Matching is by pointer, so a null oldMaterial gives newMaterial to meshes that have no
  // material.
  for (Mesh *mesh : m_Meshes)
    if (mesh->GetMaterial() == oldMaterial) mesh->SetMaterial(newMaterial);
}

void GeomObject::SetMapFrameRate(unsigned int rate, int slot) {
  // A material shared by several meshes receives the call once per mesh.
  for (Mesh *mesh : m_Meshes)
    if (Material *material = mesh->GetMaterial()) material->SetMapFrameRate(rate, slot);
}

void GeomObject::SetAlphaRef(int value) {
  for (Mesh *mesh : m_Meshes)
    if (Material *material = mesh->GetMaterial()) material->SetAlphaRef(value);
}

void GeomObject::SetDumpPasses(bool dump) {
  for (Mesh *mesh : m_Meshes) mesh->SetDumpPasses(dump);
}

// ---- mesh-frame animation -----------------------------------------------------

void GeomObject::AddMeshFrame(uint32_t timeMs, const std::vector<SoftwareMeshPtr> &meshes) {
  m_MeshFrames.push_back(MeshFrameRecord{static_cast<float>(timeMs) * 0.001f, meshes});
}

void GeomObject::AddMeshAnimationEvent(float time, const std::function<void(int, Object *, float)> &callback,
                                       int value) {
  m_MeshAnimationEvents.push_back(MeshAnimationEvent{time, callback, value});
}

void GeomObject::StartMeshAnimation(uint32_t startMs, uint32_t endMs, uint32_t positionMs, float speed,
                                    int cycles, bool rewindAtEnd) {
  // Nothing starts with fewer than two frame times or with an empty or reversed range; the
  // millisecond arguments are converted to seconds.
  if (m_MeshAnimation.GetFrameCount() < 2 || startMs >= endMs) return;
  m_MeshAnimation.Start(static_cast<float>(startMs) * 0.001f, static_cast<float>(endMs) * 0.001f,
                        static_cast<float>(positionMs) * 0.001f, speed, cycles, rewindAtEnd);
  // Resetting the last time and the first-step flag makes the next Animate fire every event up to
  // the current time.
  m_fLastMeshAnimationTime = m_MeshAnimation.GetStart();
  m_bFirstMeshAnimationStep = true;
  if (m_bStatic) MakeDynamic();
  // Vertex buffers are recreated with dynamic usage so that Morph can rewrite them on each step.
  for (Mesh *mesh : m_Meshes) mesh->RecreateVertexBuffer(mesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
}

int GeomObject::GetMeshAnimationStartMs() const {
  // Seconds go back to milliseconds and are truncated, e.g. 1.5 becomes 1500.
  return m_MeshFrames.empty() ? 0 : static_cast<int>(m_MeshFrames.front().m_fTime * 1000.0f);
}

int GeomObject::GetMeshAnimationEndMs() const {
  return m_MeshFrames.empty() ? 0 : static_cast<int>(m_MeshFrames.back().m_fTime * 1000.0f);
}

float GeomObject::GetMeshAnimationPosition() {
  // Returns 0 when inactive or when the length is not positive; for example, start 1, length 2 and
  // time 2 give 0.5.
  if (!m_MeshAnimation.IsActive() || !(m_MeshAnimation.GetLength() > 0.0f)) return 0.0f;
  unsigned int index = 0;
  float time = 0.0f;
  m_MeshAnimation.GetFrame(index, nullptr, &time);
  return std::clamp((time - m_MeshAnimation.GetStart()) / m_MeshAnimation.GetLength(), 0.0f, 1.0f);
}

int GeomObject::GetMeshAnimationFrameTime() {
  unsigned int index = 0;
  m_MeshAnimation.GetFrame(index, nullptr, nullptr);
  // The frame index is taken from GetFrame, and that frame's stored time is truncated to an int.
  return static_cast<int>(m_MeshAnimation.GetFrameTime(index));
}

void GeomObject::Animate() {
  // Static objects never animate; StartMeshAnimation makes the object dynamic first.
  if (m_bStatic || !m_MeshAnimation.IsActive()) return;
  unsigned int k = 0;
  float fraction = 0.0f, time = m_MeshAnimation.GetStart();
  m_MeshAnimation.GetFrame(k, &fraction, &time);

  const float start = m_MeshAnimation.GetStart(), end = start + m_MeshAnimation.GetLength();
  const float last = m_fLastMeshAnimationTime;
  const bool first = m_bFirstMeshAnimationStep;
  m_bFirstMeshAnimationStep = false;
  // Once per pass: the span since the previous step, across a wrap too.
  if (first || time != last) {
    const size_t count = m_MeshAnimationEvents.size();
    // Each event is copied and the loop stops at the starting count, because a callback may add
    // events and the vector may reallocate; the size check covers a shrink.
    for (size_t i = 0; i < count && i < m_MeshAnimationEvents.size(); ++i) {
      const MeshAnimationEvent event = m_MeshAnimationEvents[i];
      const float e = event.m_fTime;
      if (e < start || e > end) continue;
      bool passed;
      if (first)
        passed = e <= time;
      else if (last < time)
        passed = e > last && e <= time;
      else
        passed = e > last || e <= time;
      if (passed && event.m_Callback) event.m_Callback(event.m_iValue, this, time);
    }
  }
  m_fLastMeshAnimationTime = time;

  // Morphing needs frame k and frame k + 1, so at the last frame the meshes keep their current
  // shape.
  if (k + 1 >= m_MeshFrames.size()) return;
  const MeshFrameRecord &from = m_MeshFrames[k];
  const MeshFrameRecord &to = m_MeshFrames[k + 1];
  // The pairing stops at the shortest of the three lists, so a frame that was shortened at load
  // leaves its extra live meshes unmorphed.
  for (size_t i = 0; i < to.m_Meshes.size() && i < from.m_Meshes.size() && i < m_Meshes.size(); ++i)
    m_Meshes[i]->Morph(fraction, from.m_Meshes[i].get(), to.m_Meshes[i].get());
}
