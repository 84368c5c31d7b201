#pragma once
// The static-object octree of a scene: the static geometry sorted into an
// octree (or quadtree) of boxes whose subtrees are culled against the view
// frustum each frame.
#include <d3dx9math.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

class GeomObject;
class Object;
class Scene;

struct TStaticObject {
  GeomObject *m_pObject = nullptr;
  D3DXVECTOR3 m_vMax{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_vMin{0.0f, 0.0f, 0.0f};
};

class COctreeNode {
 public:
  enum { KIND_OCTREE = 1, KIND_QUADTREE = 2 };

  // Without a parent (the root) the node takes every record and their union
  // box; otherwise the parent's records lying wholly inside its own box.
  void Build(const std::vector<TStaticObject *> &records, int kind, COctreeNode *parent, int depth);
  // Marks the objects of subtrees outside the planes as octree-culled.
  void Cull(const D3DXPLANE *planes);
  void RemoveObject(TStaticObject *record);

  const std::vector<std::unique_ptr<COctreeNode>> &GetChildren() const { return m_Children; }
  const std::vector<TStaticObject *> &GetObjects() const { return m_Objects; }
  const D3DXVECTOR3 &GetBoxMin() const { return m_vMin; }
  const D3DXVECTOR3 &GetBoxMax() const { return m_vMax; }
  const D3DXVECTOR3 *GetCorners() const { return m_Corners; }
  bool IsVisible() const { return m_bVisible; }
  bool IsFullyInside() const { return m_bFullyInside; }
  void SetBox(const D3DXVECTOR3 &lo, const D3DXVECTOR3 &hi) {
    m_vMin = lo;
    m_vMax = hi;
  }

 private:
  std::vector<std::unique_ptr<COctreeNode>> m_Children;
  std::vector<TStaticObject *> m_Objects;
  D3DXVECTOR3 m_Corners[8];
  D3DXVECTOR3 m_vMax{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_vMin{0.0f, 0.0f, 0.0f};
  bool m_bVisible = true;
  bool m_bFullyInside = false;
};

class COctreeManager {
 public:
  explicit COctreeManager(Scene *scene);
  ~COctreeManager();
  COctreeManager(const COctreeManager &) = delete;
  COctreeManager &operator=(const COctreeManager &) = delete;

  void Build(int kind, int depth);
  void AddExcludedStaticObject(const std::string &name);
  void AddExcludedStaticObject(GeomObject *object);
  void RemoveStaticObject(GeomObject *object);
  void RemoveStaticObject(Object *object);
  // The frame step: clears the culled flags and culls from the root.
  void Update();
  void SetEnabled(bool on);
  bool IsEnabled() const { return m_bEnabled; }
  int GetCulledCount() const;
  void SetMeshFlag(bool value);
  void PrintStatistics();
  void DrawDebugBoxes();

  const std::vector<std::unique_ptr<TStaticObject>> &GetStaticObjects() const { return m_StaticObjects; }
  const COctreeNode &GetRoot() const { return *m_pRoot; }

 private:
  Scene *m_pScene;
  std::vector<std::unique_ptr<TStaticObject>> m_StaticObjects;
  std::list<GeomObject *> m_Excluded;
  std::unique_ptr<COctreeNode> m_pRoot;
  bool m_bEnabled = true;
};
