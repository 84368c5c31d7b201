#pragma once
// Travelling sine waves that set the heights of a flat, grid-like mesh on the
// processor; normals are rebuilt from each vertex's grid neighbours and
// written back with the heights.
#include <d3dx9math.h>

#include <map>
#include <memory>
#include <vector>

#include "Engine/Utils/Timer.h"
#include "Engine/Utils/TuningControl.h"

class GeomObject;
class Mesh;

class WaterWave : public CLocalTimer {
 public:
  explicit WaterWave(float amplitude);
  float GetHeight(float x, float y);
  void UpdateFade();
  bool IsExpired() { return GetTime() > m_fDuration; }
  float GetFade() const { return m_fFade; }
  float GetDuration() const { return m_fDuration; }

 private:
  float m_fDuration;
  float m_fFade = 1.0f;
  float m_fAmplitude;
  float m_fSpeed;
  float m_fWavelength;
  D3DXVECTOR3 m_vDirection;
};

struct WaterWaveVertex {
  D3DXVECTOR3 position{0, 0, 0}, normal{0, 0, 0}, tangent{0, 0, 0}, binormal{0, 0, 0};
  // Grid neighbours by index; -1 for none.
  int plusX = -1, plusY = -1, minusX = -1, minusY = -1;
};

class WaterWaveDeformer {
 public:
  // The object's type code when it is not geometry (nothing done), else 0.
  int Apply(GeomObject *object);
  float GetHeight(float x, float y);
  // Heights of the vertices of `vertices`, then their normals.
  void UpdateHeights(std::vector<WaterWaveVertex> &vertices);
  // Height factor of the waves made from now on.
  void SetAmplitude(float amplitude) { m_fAmplitude = amplitude; }
  // Links "Water.WaveDeformer.Amplitude" (default 0.05) to the amplitude.
  void RegisterTuning(TuningControl &tuning);
  const std::vector<std::unique_ptr<WaterWave>> &GetWaves() const { return m_Waves; }
  // The vertex list built for a mesh (built on its first application).
  std::vector<WaterWaveVertex> *GetVertices(Mesh *mesh);
  static std::vector<WaterWaveVertex> BuildVertices(const uint8_t *data, unsigned stride, unsigned count,
                                                    const uint16_t *indices, unsigned indexCount);

 private:
  void UpdateWaves();

  std::map<Mesh *, std::vector<WaterWaveVertex>> m_Vertices;
  std::vector<std::unique_ptr<WaterWave>> m_Waves;
  float m_fAmplitude = 0.05f;
  TuningControl::CLinkOwner m_Links;
};
