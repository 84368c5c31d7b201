#pragma once
// Shadow boxes: box-shaped meshes of the scene become sets of bounding side
// planes (unbounded up and down). Objects standing inside a box fade their
// direct light (diffuse, specular) out and their ambient light (ambient,
// emissive) to the box's minimum factor over the group's fade time, and
// fade back when they leave. Each faded object works on material copies of
// its own.
#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/Utils/Timer.h"

class GeomObject;
class Object;
class Scene;

class CShadowVolume {
 public:
  struct TTriangle {
    D3DXVECTOR3 p0, p1, p2, normal;
  };

  explicit CShadowVolume(GeomObject *object) : m_pObject(object) {}

  // The side planes from the object's meshes in world space.
  void BuildPlanes();
  // On or inside every plane; a volume without planes contains nothing.
  bool Contains(const D3DXVECTOR3 &point) const;

  GeomObject *GetObject() const { return m_pObject; }
  const std::vector<TTriangle> &GetTriangles() const { return m_Triangles; }
  const std::vector<D3DXPLANE> &GetPlanes() const { return m_Planes; }
  float GetMinFactor() const { return m_fMinFactor; }
  void SetMinFactor(float factor) { m_fMinFactor = factor; }

 private:
  std::vector<TTriangle> m_Triangles;
  std::vector<D3DXPLANE> m_Planes;
  float m_fMinFactor = 0.0f;
  GeomObject *m_pObject;
};

class CShadowedObject {
 public:
  CShadowedObject(GeomObject *object, Object *position);

  // One frame of fading by dt seconds towards target (inside a box) or
  // towards full light (outside).
  void UpdateFactor(float dt, float target, bool inside);

  float GetDirectFactor() const { return m_fDirectFactor; }
  float GetAmbientFactor() const { return m_fAmbientFactor; }
  float GetFadeTime() const { return m_fFadeTime; }
  void SetFadeTime(float seconds) { m_fFadeTime = seconds; }
  float GetFactorLimit() const { return m_fFactorLimit; }
  void SetFactorLimit(float limit) { m_fFactorLimit = limit; }
  std::string GetName() const;
  GeomObject *GetObject() const { return m_pObject; }
  Object *GetPositionObject() const { return m_pPosition; }
  const D3DMATERIAL9 &GetCurrentColors() const { return m_Current; }

 private:
  void WriteMaterials();

  D3DMATERIAL9 m_Base{};
  D3DMATERIAL9 m_Current{};
  bool m_bHasColors = false;
  GeomObject *m_pObject;
  Object *m_pPosition;
  float m_fFadeTime = 1.0f;
  float m_fAmbientFactor = 1.0f;
  float m_fDirectFactor = 1.0f;
  float m_fFactorLimit = 1.0f;
};

class CShadowVolumes {
 public:
  explicit CShadowVolumes(Scene *scene, CTimer *clock = GetGlobalRealTimer());
  ~CShadowVolumes();
  CShadowVolumes(const CShadowVolumes &) = delete;
  CShadowVolumes &operator=(const CShadowVolumes &) = delete;

  bool AddVolume(const std::string &name);
  void AddShadowedObject(const std::string &objectName, const std::string &positionName);
  void SetMinFactor(int group, float factor);
  void SetFadeTime(int group, float seconds);
  // Tests every shadowed object against the boxes and fades it.
  void Update();

  CShadowVolume *FindVolume(const std::string &name) const;
  CShadowedObject *FindShadowedObject(const std::string &name) const;
  void SetFactorLimit(const std::string &name, float limit);
  // Debug overlay: chosen triangles (-1 for all) of chosen volumes (-1 for
  // all, counted over every group).
  void DrawDebug(int volume, int triangle) const;

  int GetGroupCount() const { return static_cast<int>(m_Groups.size()); }
  const std::vector<std::unique_ptr<CShadowVolume>> &GetGroup(int index) const { return m_Groups[index]; }
  const std::vector<float> &GetFadeTimes() const { return m_FadeTimes; }
  const std::vector<std::unique_ptr<CShadowedObject>> &GetShadowedObjects() const {
    return m_ShadowedObjects;
  }
  // The first volume that contains the point, with its group; null outside.
  CShadowVolume *FindContainingVolume(const D3DXVECTOR3 &point, int *group) const;

 private:
  std::vector<std::vector<std::unique_ptr<CShadowVolume>>> m_Groups;
  std::vector<float> m_FadeTimes;
  std::vector<std::unique_ptr<CShadowedObject>> m_ShadowedObjects;
  Scene *m_pScene;
  CLocalTimer m_Timer;
};
