#pragma once
// One loaded scene: named objects under "SceneRoot", materials by name, lights,
// the active camera and the ambient colour, built from scene packs.
#include <d3d9.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Engine/Graphics/EffectManager.h"
#include "Engine/Scene/RenderQueue.h"

namespace ScenePack {
class Scene;
class Mesh;
}

class Camera;
class GeomObject;
class Light;
class LightManager;
class COctreeManager;
class Material;
class MeshFaceOrders;
class Object;
class OccluderManager;
class TuningControl;

// Observes effect reloads: the materials' tuning values bind again.
class Scene : public EffectUpdateObserver {
 public:
  class CLoadingProgressHandler {
   public:
    virtual void OnLoadingProgress(int index, int total) = 0;

   protected:
    ~CLoadingProgressHandler() = default;
  };

  explicit Scene(IDirect3DDevice9 *device = nullptr);
  virtual ~Scene();
  Scene(const Scene &) = delete;
  Scene &operator=(const Scene &) = delete;

  // Parses the pack into the pack cache; returns the number of items it will
  // report while being built, 0 when it cannot be opened or parsed (a pack
  // that fails to parse is not cached).
  int LoadPack(const std::string &name);
  // Builds the pack into the scene; false when no pack could be had.
  bool Load(const std::string &name, CLoadingProgressHandler *progress = nullptr);
  bool HasCachedPack(const std::string &name) const { return m_PackCache.count(name) != 0; }
  int GetItemTotal() const { return m_iItemTotal; }

  // Registers an object built elsewhere; false (and logged) for a name the
  // scene already holds. The scene then owns the object.
  bool AddObject(Object *object);
  // Takes the object out of the name index (and its entries out of the
  // render queue); the caller owns it afterwards.
  void RemoveObject(Object *object);

  // One frame: current camera, transforms of the whole tree, the active
  // camera onto the device, the light slots, then the render queue.
  void Render();
  // The same preparation without drawing.
  void UpdateWithoutDraw();
  RenderQueue &GetRenderQueue() { return m_RenderQueue; }
  // Tuning values of every light under prefix, in registration order.
  void RegisterLightTuningValues(const std::string &prefix, TuningControl *control);
  // Lights and materials under prefix; the control is remembered so that the
  // materials bind again after every effect reload.
  void RegisterTuningValues(TuningControl *control, const std::string &prefix);
  // Each material's technique variables under prefix + "Materials." + name,
  // and the alias that makes the "Bump_" groups share "BumpMaterials." values.
  void RegisterMaterialTuningValues(const std::string &prefix, TuningControl *control);
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override;

  GeomObject *GetGeomObject(const std::string &name) const;
  Camera *GetCamera(const std::string &name) const;
  Light *GetLight(const std::string &name) const;
  Object *GetObject(const std::string &name, int type) const;
  const std::map<std::string, Object *> &GetObjects() const { return m_Objects; }
  GeomObject *GetRoot() const { return m_pRoot; }

  Material *GetMaterial(const std::string &name) const;
  // The scene keeps owning a material this replaces.
  void SetMaterial(const std::string &name, Material *material);
  // The scene frees the material with itself; it is not listed by name.
  void AdoptMaterial(Material *material) {
    if (material) m_ReplacedMaterials.push_back(material);
  }
  // Null when the index is outside the materials.
  Material *GetMaterialByIndex(int index) const;
  int GetMaterialCount() const { return static_cast<int>(m_Materials.size()); }

  // Takes over the caller's reference.
  void AddCachedTexture(const std::string &name, int mapType, IDirect3DBaseTexture9 *texture);
  IDirect3DBaseTexture9 *FindCachedTexture(const std::string &name, int mapType) const;

  void AddLoadHook(const std::string &pattern, const std::function<void(bool)> &handler);
  void CallLoadHooks(const std::string &itemName, bool before);

  // Calls the handler with each object (material) whose name the pattern
  // matches whole, in name order; an invalid pattern matches nothing.
  void ForEachObject(const std::string &pattern, const std::function<void(Object *)> &handler);
  void ForEachObject(const std::string &pattern, const std::function<void(Object *, int)> &handler, int argument);
  void ForEachMaterial(const std::string &pattern, void (*function)(Material *, void *), void *userData);
  void ForEachMaterial(const std::string &pattern, void (*function)(Material *));

  // Adopts a light manager the caller keeps owning (null is ignored) and
  // hands it every light.
  void SetLightManager(LightManager *manager);
  void EnableAllLights();
  void DisableAllLights();
  // The active camera becomes the free camera, made from it on first use.
  void MakeCameraControlled();

  bool MatchesTangentVariantPattern(const std::string &name) const;
  void AddTangentVariantPattern(const std::string &pattern) { m_TangentVariantPatterns.push_back(pattern); }

  static std::string MakeTuningName(const std::string &name);

  const std::string &GetName() const { return m_sName; }
  void SetFirstPackName(const std::string &name) { m_sFirstPackName = name; }
  const std::string &GetFirstPackName() const { return m_sFirstPackName; }
  D3DCOLOR GetAmbientColor() const { return m_AmbientColor; }
  Camera *GetActiveCamera() const { return m_pActiveCamera; }
  void SetActiveCamera(Camera *camera) { m_pActiveCamera = camera; }
  const std::vector<Light *> &GetLights() const { return m_Lights; }
  LightManager *GetLightManager() const { return m_pLightManager; }
  // Geometry objects whose name marks them as occluders.
  const std::vector<GeomObject *> &GetOccluders() const { return m_Occluders; }
  IDirect3DDevice9 *GetDevice() const { return m_pDevice; }

  // Occluders and the static-object octree.
  OccluderManager *GetOccluderManager() const { return m_pOccluderManager.get(); }
  COctreeManager *GetOctreeManager() const { return m_pOctreeManager.get(); }
  void EnableOccluders();
  void DisableOccluders();
  void BuildOctree(int kind, int depth);
  void AddExcludedStaticObject(const std::string &name);
  void RemoveStaticObject(Object *object);
  void SetOctreeEnabled(bool on);
  void UpdateOctree();
  int GetOctreeCulledCount() const;
  void DumpStaticObjects() const;
  void DrawOctreeDebug();

 private:
  bool IsNameTaken(const std::string &name) const;

  std::string m_sName;
  std::map<std::string, Object *> m_Objects;
  GeomObject *m_pRoot;
  std::map<std::string, Material *> m_Materials;
  std::vector<Material *> m_ReplacedMaterials;
  std::vector<Light *> m_Lights;
  Camera *m_pActiveCamera = nullptr;
  std::map<std::pair<std::string, int>, IDirect3DBaseTexture9 *> m_TextureCache;
  IDirect3DDevice9 *m_pDevice;
  bool m_bOwnsLightManager = true;
  LightManager *m_pLightManager;
  D3DCOLOR m_AmbientColor = 0;
  std::map<std::string, std::function<void(bool)>> m_LoadHooks;
  std::vector<GeomObject *> m_Occluders;
  RenderQueue m_RenderQueue;
  std::unordered_map<std::string, std::unique_ptr<ScenePack::Scene>> m_PackCache;
  int m_iItemTotal = 0;
  std::string m_sFirstPackName;
  std::vector<std::string> m_TangentVariantPatterns;
  TuningControl *m_pTuningControl = nullptr;
  std::unique_ptr<OccluderManager> m_pOccluderManager;
  std::unique_ptr<COctreeManager> m_pOctreeManager;

 public:
  // While a pack loads: the face order made for one of its mesh records on a
  // worker thread, or null (the mesh then works it out itself).
  const std::vector<DWORD> *FindPreparedFaceOrder(const ScenePack::Mesh &message);

 private:
  std::unique_ptr<MeshFaceOrders> m_pFaceOrders;
};
