#pragma once
// Procedural modifiers: a steady spin, noise wobble and drift of a whole
// object, and noise displacement of the vertices of a geometry object.
#include <d3dx9math.h>

#include <string>
#include <vector>

#include "Engine/Scene/Object.h"
#include "Engine/Utils/Timer.h"

class Camera;

// The camera the distance fades measure from; set by the scene before each
// transform update.
void SetModifierCamera(Camera *camera);
Camera *GetModifierCamera();

class CRotationModifier : public ObjectModifier {
 public:
  enum { MODE_OWN_FRAME = 0, MODE_WORLD = 1, MODE_BETWEEN_PARENT = 2 };

  CRotationModifier();
  void Apply(Object *object) override;

  void SetSpeed(float speed);
  float GetSpeed() const { return m_fSpeed; }
  // 0 X, 1 Y, 2 Z; any other axis leaves the object alone.
  void SetAxis(int axis) { m_iAxis = axis; }
  int GetAxis() const { return m_iAxis; }
  void SetMode(int mode) { m_iMode = mode; }
  void ResetMode() { m_iMode = MODE_OWN_FRAME; }
  void Restart() { m_Timer.SetTime(0.0f); }
  void Stop();
  void Resume();
  bool IsStopped() const { return m_bStopped; }
  // The next Apply turns by this angle (radians), whatever the speed.
  void SetAngle(float angle);
  float GetAngle() const { return static_cast<float>(m_dAngle); }

 private:
  CLocalTimer m_Timer;
  float m_fSpeed = 0.0f;
  double m_dAngle = 0.0;
  int m_iAxis = 2;
  int m_iMode = MODE_WORLD;
  bool m_bStopped = false;
};

// Perlin noise over time per axis, with an amplitude or a range per axis.
class CNoiseCoord {
 public:
  CNoiseCoord();

  void SetFrequency(float frequency);
  void SetFrequencies(const D3DXVECTOR3 &frequencies);
  void SetFrequencies(float x, float y, float z) { SetFrequencies(D3DXVECTOR3(x, y, z)); }
  D3DXVECTOR3 GetFrequencies();
  // Taken at the first evaluation only.
  void SetOffset(float offset) { SetOffsets(D3DXVECTOR3(offset, offset, offset)); }
  void SetOffsets(const D3DXVECTOR3 &offsets);
  void SetOffsets(float x, float y, float z) { SetOffsets(D3DXVECTOR3(x, y, z)); }
  void SetPosition(const D3DXVECTOR3 &position);
  void SetScale(float scale) { SetScales(D3DXVECTOR3(scale, scale, scale)); }
  void SetScales(const D3DXVECTOR3 &scales);
  D3DXVECTOR3 GetScales() const;
  void SetAmplitude(float amplitude);
  void SetAmplitude(const D3DXVECTOR3 &amplitudes);
  void SetAmplitudes(float x, float y, float z) { SetAmplitude(D3DXVECTOR3(x, y, z)); }
  void SetRange(const D3DXVECTOR3 &maximum, const D3DXVECTOR3 &minimum);
  D3DXVECTOR3 GetAmplitudes() const;
  void FadeTo(float target, float duration);
  bool IsAxisActive(int axis) const { return m_Axes[axis].m_bActive; }
  // One shared result, overwritten by the next evaluation.
  const D3DXVECTOR3 &Evaluate();

 private:
  struct Axis {
    CLocalTimer m_Timer;
    float m_fActiveOffset;
    float m_fOffset = 0.0f;
    float m_fPosition = 0.0f;
    float m_fScale = 0.0f;
    float m_fMaximum = 0.0f;
    float m_fMinimum = 0.0f;
    bool m_bActive = false;
  };
  Axis m_Axes[3];
  bool m_bSigned = true;
  bool m_bRange = false;
  float m_fOutputScale = 1.0f;
  bool m_bFading = false;
  CLocalTimer m_FadeTimer;
  float m_fFadeStart = 0.0f;
  float m_fFadeTarget = 0.0f;
};

class CNoiseRotation : public ObjectModifier, public CNoiseCoord {
 public:
  void Apply(Object *object) override;
  std::string GetTypeName() override { return "NoiseRotation"; }
};

class CNoiseTranslation : public ObjectModifier, public CNoiseCoord {
 public:
  void Apply(Object *object) override;
  std::string GetTypeName() override { return "NoiseTranslation"; }
};

// The noise as a scaling of the object in its own frame: W <- S(noise) x W.
// Used with a range whose values lie around 1.
void ApplyNoiseScaling(CNoiseCoord &noise, Object *object);

// Vertices of a geometry object running back and forth around their rest
// positions: each active axis of each vertex moves at its own rate towards
// a target offset and, once past it, takes a new target on the other side.
// Vertices far from the object's origin move further and faster. Not
// reentrant: all instances share one millisecond clock.
class CVertexJitter {
 public:
  struct TAxis {
    bool m_bActive = false;
    float m_fTargetMin = 0.0f, m_fTargetMax = 0.0f;  // offset magnitudes
    float m_fRateMin = 0.0f, m_fRateMax = 0.0f;      // per millisecond
  };

  void SetAxis(int axis, const TAxis &settings);
  // Takes the rest positions of the object's vertices; false (nothing
  // taken) for an object that is not geometry.
  bool Prepare(Object *object);
  // Moves every vertex by the milliseconds passed since the last step (or
  // the preparation) and writes the positions into the vertex buffers.
  void Step(Object *object);
  bool IsPrepared() const { return !m_Meshes.empty(); }
  // Offset of vertex v of mesh m along axis, and its weight.
  float GetOffset(unsigned int mesh, unsigned int v, int axis) const;
  float GetWeight(unsigned int mesh, unsigned int v) const;

 private:
  struct TVertex {
    float m_Rest[3];
    float m_Offset[3];
    float m_Target[3];
    float m_Rate[3];
    float m_fWeight;
  };
  // The clock of every jitter, in whole milliseconds.
  static long long NowMilliseconds();

  TAxis m_Axes[3];
  std::vector<std::vector<TVertex>> m_Meshes;
  long long m_llLastMilliseconds = 0;
};

// Moves every vertex of a geometry object by noise around its rest position.
class MaxNoiseModifier : public ObjectModifier {
 public:
  MaxNoiseModifier();
  void Apply(Object *object) override;

  void SetScale(float scale) { m_fScale = scale; }
  void SetFrequency(float frequency) { m_fFrequency = frequency; }
  void SetStrength(const D3DXVECTOR3 &strength) { m_vStrength = strength; }
  void SetNoiseMove(const D3DXVECTOR3 &direction, float speed) {
    m_vDriftDirection = direction;
    m_fDriftSpeed = speed;
  }
  void SetPhase(float phase);
  void EnableDistanceWeighting();
  void Configure(float scale, float frequency, float phase, const D3DXVECTOR3 &strength, bool weighting);
  void SetDistanceFade(bool enabled, float nearDistance, float farDistance);
  bool IsPrepared() const { return m_bPrepared; }

 private:
  struct RestVertex {
    float x, y, z, distance, weight;
  };
  void PrepareVertices(Object *object);
  bool MatchesMeshes(Object *object) const;

  float m_fScale = 1.0f;
  float m_fFrequency = 1.0f;
  float m_fPhase = 0.0f;
  D3DXVECTOR3 m_vStrength{0.0f, 0.0f, 0.0f};
  std::vector<std::vector<RestVertex>> m_RestVertices;
  bool m_bBuffersRecreated = false;
  bool m_bPrepared = false;
  bool m_bDistanceWeighting = false;
  float m_fNoiseTime = 0.0f;
  CLocalTimer m_Timer;
  float m_fLastTimerReading = 0.0f;
  bool m_bFade = false;
  float m_fFadeNear = 0.0f;
  float m_fFadeFar = 100.0f;
  D3DXVECTOR3 m_vDriftOffset{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_vDriftDirection{0.0f, 0.0f, 0.0f};
  float m_fDriftSpeed = 0.0f;
};
