#pragma once
// Mesh-frame animation: processor copies of the vertex sets of each mesh
// frame, and the clock and range that pick the pair of frames to morph.
#include <d3dx9math.h>

#include <functional>
#include <vector>

#include "Engine/Utils/RefCounter.h"
#include "Engine/Utils/Timer.h"

namespace ScenePack {
class Mesh;
}

class Object;

struct MorphVertex {
  D3DXVECTOR3 m_vPosition;
  D3DXVECTOR3 m_vNormal;
};
static_assert(sizeof(MorphVertex) == 24, "morph vertices are 24 bytes");

// Positions and normals of one mesh in one mesh frame.
class SoftwareMesh : public RefCounter {
 public:
  // The first 24 bytes of each pack vertex; a pack whose vertex bytes are too
  // short for its count gives only the whole vertices it holds.
  explicit SoftwareMesh(const ScenePack::Mesh &message);
  explicit SoftwareMesh(std::vector<MorphVertex> vertices) : m_Vertices(std::move(vertices)) {}
  const std::vector<MorphVertex> &GetVertices() const { return m_Vertices; }

 protected:
  ~SoftwareMesh() override = default;

 private:
  std::vector<MorphVertex> m_Vertices;
};

// Counted pointer to a software mesh.
class SoftwareMeshPtr {
 public:
  SoftwareMeshPtr() = default;
  explicit SoftwareMeshPtr(SoftwareMesh *mesh) : m_p(mesh) {
    if (m_p) m_p->AddRef();
  }
  SoftwareMeshPtr(const SoftwareMeshPtr &other) : SoftwareMeshPtr(other.m_p) {}
  SoftwareMeshPtr &operator=(const SoftwareMeshPtr &other) {
    SoftwareMeshPtr copy(other);
    std::swap(m_p, copy.m_p);
    return *this;
  }
  ~SoftwareMeshPtr() {
    if (m_p) m_p->Release();
  }
  SoftwareMesh *get() const { return m_p; }
  SoftwareMesh *operator->() const { return m_p; }

 private:
  SoftwareMesh *m_p = nullptr;
};

struct MeshFrameRecord {
  float m_fTime;
  std::vector<SoftwareMeshPtr> m_Meshes;
};

struct MeshAnimationEvent {
  float m_fTime;
  std::function<void(int, Object *, float)> m_Callback;
  int m_iValue;
};

class MeshFrameAnimation {
 public:
  // Seconds. Fewer than two frame times, or start equal to end, do nothing.
  void Start(float start, float end, float position, float speed, int cycles, bool rewindAtEnd);
  // The frame pair at the current time: index of the earlier frame and the
  // fraction towards the next; the time is start + position in the range.
  // Fraction and time are written only while the animation runs.
  void GetFrame(unsigned int &index, float *fraction, float *time);
  void SetSpeed(float speed) { m_Timer.SetSpeed(speed); }
  float GetSpeed() { return static_cast<float>(m_Timer.GetSpeed()); }
  void Stop() { m_bActive = false; }
  bool IsActive() const { return m_bActive; }
  float GetStart() const { return m_fStart; }
  float GetLength() const { return m_fLength; }
  unsigned int GetFrameCount() const { return static_cast<unsigned int>(m_FrameTimes.size()); }
  float GetFrameTime(unsigned int k) const { return k < m_FrameTimes.size() ? m_FrameTimes[k] : 0.0f; }
  void AddFrameTime(float seconds) { m_FrameTimes.push_back(seconds); }

 private:
  float m_fLength = 0.0f;
  float m_fStart = 0.0f;
  int m_iCycles = 0;
  bool m_bActive = false;
  bool m_bRewindAtEnd = false;
  CLocalTimer m_Timer;
  std::vector<float> m_FrameTimes;
};
