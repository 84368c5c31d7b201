#pragma once
// The drawable node: an object carrying meshes, with its visibility, render
// state overrides, the lights that must not touch it and one render-queue
// entry per mesh.
#include <d3d9.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/MeshFrameAnimation.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/ObjectInformation.h"
#include "Engine/Scene/RenderQueue.h"

namespace ScenePack {
class GeomObject;
}

class CDeviceStateManager;
class Camera;
class GeomObject;
class Light;
class Scene;

typedef std::unordered_set<Light *> TLightSet;

// The render-queue entry of one mesh of a geometry object.
class GeomObjectPart : public RenderQueueObjectPart {
 public:
  static constexpr int kOpaqueGroup = 100000;
  static constexpr int kTransparentGroup = 200000;
  static constexpr int kPinnedGroup = 200100;

  GeomObjectPart(GeomObject *object, unsigned int meshIndex);

  // Sets the blend states of its kind, then draws the mesh.
  void Draw() override;
  // Distance to the current camera plus 0.0001 per mesh index; negated for
  // transparent entries. Opaque entries take their group once, from the
  // shared vertex buffer their mesh lives in.
  void UpdateSortKey() override;

  void SetTransparent() { m_bTransparent = true; }
  // Keeps the entry behind every other one for good.
  void PinToLastGroup() {
    m_bGroupAssigned = true;
    m_iGroup = kPinnedGroup;
  }
  bool IsTransparent() const { return m_bTransparent; }
  bool IsGroupAssigned() const { return m_bGroupAssigned; }
  unsigned int GetMeshIndex() const { return m_uMeshIndex; }
  GeomObject *GetObject() const { return m_pObject; }
  // Null once the mesh has left its object.
  Mesh *GetMesh() const;

  // The ordinal the group of a vertex buffer is built from: 0, 1, 2 ... in
  // the order buffers are first seen, for the life of the process.
  static int GetVertexBufferOrdinal(IDirect3DVertexBuffer9 *buffer);

 private:
  GeomObject *m_pObject;
  unsigned int m_uMeshIndex;
  bool m_bGroupAssigned = false;
  bool m_bTransparent;
};

class GeomObject : public Object, public CObjectInformation, public RenderQueueObject {
 public:
  // Bits of the debug views.
  enum {
    DEBUG_AXES = 0x01,
    DEBUG_BOX = 0x02,
    DEBUG_NAME = 0x08,
    DEBUG_NAME_AT_EDGE = 0x10,
    DEBUG_MESH = 0x20,
    DEBUG_ALL = 0x3F
  };

  explicit GeomObject(const std::string &name);
  // Takes the vertex bytes of the message (see Mesh). Meshes the pack gives
  // wrongly are left out, each with its log line.
  GeomObject(ScenePack::GeomObject &message, Scene *scene);
  // A copy under a new name: with cloneBuffers each mesh gets vertices of its
  // own, otherwise the meshes share the source's buffers. Children and
  // render-queue entries are not copied.
  GeomObject(const GeomObject &source, const std::string &name, bool cloneBuffers);
  GeomObject &operator=(const GeomObject &) = delete;
  ~GeomObject() override;

  // A copy named name + suffix, with materials of its own (shared by every
  // clone with the same suffix). With recursive, the children are cloned
  // too, each by its own kind, under the copy.
  GeomObject *Clone(const std::string &suffix, Scene *scene, Object *parent, bool isChild, bool cloneBuffers,
                    bool addToScene, bool recursive);

  int GetType() override { return TYPE_GEOMETRY; }
  bool IsGeometry() override { return true; }
  bool IsTransparent() override;
  bool IsVisible() override { return m_bVisible; }
  void MakeDynamic() override;

  // Render queue.
  unsigned int GetPartCount() override { return static_cast<unsigned int>(m_Meshes.size()); }
  // Creates the entries up to index on first request; null beyond the meshes.
  GeomObjectPart *GetPart(unsigned int index) override;

  // Drawing. An index outside the meshes draws nothing.
  void DrawMesh(IDirect3DDevice9 *device, unsigned int meshIndex);
  void ApplyRenderStates(CDeviceStateManager *stateManager);
  // Switches off, for this draw, the excluded lights and (with range culling)
  // the lights whose range misses the object; each one switched off is added
  // to lights.
  void DisableLights(TLightSet &lights);

  // Meshes. GetMesh gives null outside the meshes.
  unsigned int GetNumMeshes() const { return static_cast<unsigned int>(m_Meshes.size()); }
  Mesh *GetMesh(unsigned int index) const { return index < m_Meshes.size() ? m_Meshes[index] : nullptr; }
  void RemoveMesh(Mesh *mesh);
  // Number of mesh frames the pack gave; the meshes are those of the first.
  unsigned int GetMeshFrameCount() const { return m_uMeshFrameCount; }
  const std::vector<float> &GetMeshFrameTimes() const { return m_MeshFrameTimes; }

  // Mesh-frame animation (times in milliseconds): morphs the meshes between
  // the software meshes of neighbouring mesh frames.
  void StartMeshAnimation(uint32_t startMs, uint32_t endMs, uint32_t positionMs, float speed, int cycles,
                          bool rewindAtEnd);
  int GetMeshAnimationStartMs() const;
  int GetMeshAnimationEndMs() const;
  // 0 to 1 of the running range; 0 while the animation does not run.
  float GetMeshAnimationPosition();
  bool IsMeshAnimationActive() const { return m_MeshAnimation.IsActive(); }
  int GetMeshAnimationFrameTime();
  void SetMeshAnimationSpeed(float speed) { m_MeshAnimation.SetSpeed(speed); }
  MeshFrameAnimation &GetMeshAnimation() { return m_MeshAnimation; }
  unsigned int GetMeshFrameRecordCount() const { return static_cast<unsigned int>(m_MeshFrames.size()); }
  const MeshFrameRecord &GetMeshFrame(unsigned int i) const { return m_MeshFrames[i]; }
  void AddMeshFrame(uint32_t timeMs, const std::vector<SoftwareMeshPtr> &meshes);
  void AddMeshAnimationEvent(float time, const std::function<void(int, Object *, float)> &callback,
                             int value);
  void Animate() override;
  unsigned int GetVertexCount() const override;
  unsigned int GetTriangleCount() const override;
  const D3DXVECTOR3 &GetLocalBoxMin() const { return m_vLocalBoxMin; }
  const D3DXVECTOR3 &GetLocalBoxMax() const { return m_vLocalBoxMax; }

  // Visibility and ambient. With recursive, SetVisible follows geometry
  // children only (a child of another kind ends the walk there), while
  // EnableAmbient reaches every geometry node of the subtree.
  void SetVisible(bool visible, bool recursive = false);
  void EnableAmbient(bool enable, bool recursive = false);
  bool IsAmbientEnabled() const { return m_bAmbientOverride; }
  bool HasAmbientOverride() const { return m_bAmbientOverride; }
  void SetAmbientColor(D3DCOLOR color) {
    m_AmbientColor = color;
    m_bAmbientOverride = true;
  }
  D3DCOLOR GetAmbientColor() const { return m_AmbientColor; }

  // Render-state overrides, applied around each draw of the object.
  void SetZWriteEnable(DWORD value) { m_dwZWriteEnable = value; }
  void SetSrcBlend(DWORD blend) {
    m_dwSrcBlend = blend;
    m_bSrcBlendOverride = true;
  }
  void SetDestBlend(DWORD blend) {
    m_dwDestBlend = blend;
    m_bDestBlendOverride = true;
  }
  void SetFogColor(D3DCOLOR color) {
    m_FogColor = color;
    m_bFogColorOverride = true;
  }
  D3DCOLOR GetFogColor() const { return m_FogColor; }
  void SetAlphaTestEnable(DWORD value) {
    m_dwAlphaTestEnable = value;
    m_bAlphaTestOverride = true;
  }
  void SetAlphaBlendEnable(bool enable) {
    m_bAlphaBlendEnable = enable;
    m_bAlphaBlendOverride = true;
  }
  void SetFogEnable(bool enable) {
    m_bFogEnable = enable;
    m_bFogEnableOverride = true;
  }
  void SetFogDensity(float density) {
    m_fFogDensity = density;
    m_bFogDensityOverride = true;
  }
  void SetDepthBias(float bias) {
    m_fDepthBias = bias;
    m_bDepthBiasOverride = true;
  }
  void SetCullModeHint(int hint) { m_iCullModeHint = hint; }
  int GetCullModeHint() const { return m_iCullModeHint; }
  void SetUserValue(float value) {
    m_fUserValue = value;
    m_bUserValueSet = true;
  }
  void ClearUserValue() { m_bUserValueSet = false; }
  void SetRenderState(D3DRENDERSTATETYPE state, DWORD value) { m_ExtraRenderStates[state] = value; }
  void RemoveRenderState(D3DRENDERSTATETYPE state) { m_ExtraRenderStates.erase(state); }

  // Lights.
  void AddExcludedLight(Light *light);
  bool HasExcludedLights() const { return m_bHasExcludedLights; }
  const std::vector<Light *> &GetExcludedLights() const { return m_ExcludedLights; }
  void SetLightRangeCulling(bool on) { m_bLightRangeCulling = on; }
  bool GetLightRangeCulling() const { return m_bLightRangeCulling; }

  // Skinning on the card for every mesh; the meshes then skip frustum
  // culling (their vertices leave the bind-pose box).
  void SetEnableHardwareSkinning(bool enable);
  bool IsHardwareSkinningEnabled() const;

  // Materials of the meshes.
  void ReplaceMaterial(Material *newMaterial, Material *oldMaterial);
  void SetMapFrameRate(unsigned int rate, int slot);
  void SetAlphaRef(int value);
  void SetDumpPasses(bool dump);

  // Culling flags.
  void SetOccludable(bool on) { m_bOccludable = on; }
  bool IsOccludable() const { return m_bOccludable; }
  void SetOctreeManager(void *manager) { m_pOctreeManager = manager; }
  void SetOctreeCullable(bool on) { m_bOctreeCullable = on; }
  void SetOctreeCulled(bool on) { m_bOctreeCulled = on; }
  bool IsOctreeCulled() const { return m_bOctreeCulled; }

  void SetDebugFlags(unsigned int flags) { m_uDebugFlags = flags; }
  unsigned int GetDebugFlags() const { return m_uDebugFlags; }
  // Sets or clears every debug-view bit.
  void SetDebugFlags() { m_uDebugFlags |= DEBUG_ALL; }
  void ClearDebugFlags() { m_uDebugFlags &= ~static_cast<unsigned int>(DEBUG_ALL); }
  static void SetDebugAxisLength(float length);
  static float GetDebugAxisLength();

  // Spatial queries. World boxes over the meshes (with recursive, the
  // geometry children's too); FLT_MAX / -FLT_MAX when there is nothing.
  D3DXVECTOR3 GetBoundingBoxMin(bool recursive = false);
  D3DXVECTOR3 GetBoundingBoxMax(bool recursive = false);
  D3DXVECTOR3 GetLocalBoundingBoxMin() const;
  D3DXVECTOR3 GetLocalBoundingBoxMax() const;
  D3DXVECTOR3 GetLocalBoundingBoxSize() const;
  // The hit of the ray (t >= 0) nearest to origin over all meshes; hit is
  // left alone when there is none.
  bool IntersectRay(D3DXVECTOR3 &hit, const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction);
  // Brings every mesh's frustum cache up to date; true when any is in view.
  bool IsInFrustum();
  // The pixels the world box covers for the camera; an object wholly out of
  // view leaves (FLT_MAX, FLT_MAX, FLT_MIN, FLT_MIN).
  void GetScreenRect(Camera *camera, float &minX, float &minY, float &maxX, float &maxY);
  bool HitTestScreenPoint(int x, int y, float *distance);
  void SortTrianglesByDepth(const D3DXVECTOR3 &viewpoint, bool farthestFirst);
  void BuildTriangleTrees();
  // The views the debug flags choose (axes, box, name, wireframe).
  void DrawDebugInfo(unsigned int meshIndex);

  // Object information.
  const std::string &GetName() const override { return Object::GetName(); }
  const D3DXVECTOR3 *GetPosition() override { return GetWorldPosition(); }
  bool HitTest(int x, int y, float *distance) override { return HitTestScreenPoint(x, y, distance); }

 protected:
  void ComputeLocalBox();

  int m_iInformationEnabled = 1;
  std::vector<Mesh *> m_Meshes;
  std::vector<Light *> m_ExcludedLights;
  bool m_bHasExcludedLights = false;
  unsigned int m_uMeshFrameCount = 0;
  std::vector<float> m_MeshFrameTimes;
  MeshFrameAnimation m_MeshAnimation;
  std::vector<MeshFrameRecord> m_MeshFrames;
  float m_fLastMeshAnimationTime = 0.0f;
  bool m_bFirstMeshAnimationStep = false;
  std::vector<MeshAnimationEvent> m_MeshAnimationEvents;
  bool m_bVisible = true;
  D3DCOLOR m_AmbientColor = 0;
  bool m_bAmbientOverride = false;
  DWORD m_dwZWriteEnable = 1;
  float m_fDepthBias = 0.0f;
  bool m_bDepthBiasOverride = false;
  int m_iCullModeHint = 1;
  bool m_bSrcBlendOverride = false;
  DWORD m_dwSrcBlend = 0;
  bool m_bDestBlendOverride = false;
  DWORD m_dwDestBlend = 0;
  bool m_bFogColorOverride = false;
  D3DCOLOR m_FogColor = 0;
  bool m_bAlphaTestOverride = false;
  DWORD m_dwAlphaTestEnable = 0;
  bool m_bAlphaBlendOverride = false;
  bool m_bAlphaBlendEnable = false;
  bool m_bUserValueSet = false;
  float m_fUserValue = 0.0f;
  bool m_bFogEnableOverride = false;
  bool m_bFogEnable = true;
  unsigned int m_uDebugFlags = 0;
  bool m_bOccludable = true;
  void *m_pOctreeManager = nullptr;
  bool m_bOctreeCullable = true;
  bool m_bOctreeCulled = false;
  D3DXVECTOR3 m_vLocalBoxMin{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_vLocalBoxMax{0.0f, 0.0f, 0.0f};
  std::vector<std::unique_ptr<GeomObjectPart>> m_Parts;
  bool m_bLightRangeCulling = true;
  bool m_bFogDensityOverride = false;
  float m_fFogDensity = 0.0f;
  std::map<DWORD, DWORD> m_ExtraRenderStates;
};
