#pragma once
// Flat occluding rectangles: scene objects named with "Occluder". Each frame
// the manager builds, for every occluder in view, the five planes of the
// volume it hides from the camera; meshes test their boxes against them.
#include <d3dx9math.h>

#include <vector>

class Camera;
class GeomObject;

struct TOccluderRecord {
  D3DXVECTOR3 m_Corners[4];
  GeomObject *m_pObject = nullptr;
  // Face plane, then the four side planes; the hidden volume lies on their
  // non-positive sides.
  D3DXPLANE m_Planes[5];
};

class OccluderManager {
 public:
  OccluderManager() = default;
  OccluderManager(const OccluderManager &) = delete;
  OccluderManager &operator=(const OccluderManager &) = delete;

  // Records the top rectangle of the local box of the object's first mesh.
  void AddOccluder(GeomObject *object);
  // Drops the object's records (an object leaving its scene).
  void RemoveOccluder(GeomObject *object);
  // Builds this frame's list for the camera. Without a camera (or while
  // disabled) the list is emptied: nothing is hidden.
  void Update(Camera *camera);

  void Enable() { m_bEnabled = true; }
  void Disable();
  bool IsEnabled() const { return m_bEnabled; }

  const std::vector<TOccluderRecord> &GetOccluders() const { return m_Occluders; }
  const std::vector<TOccluderRecord> &GetFrameOccluders() const { return m_FrameOccluders; }

 private:
  std::vector<TOccluderRecord> m_Occluders;
  std::vector<TOccluderRecord> m_FrameOccluders;
  bool m_bEnabled = false;
  D3DXPLANE m_FrustumPlanes[6]{};
  D3DXVECTOR3 m_vCameraPosition{0.0f, 0.0f, 0.0f};
  Camera *m_pCamera = nullptr;
};
