#pragma once
// The falling snow: an emitter releasing flakes from a disc around a marker
// object, the flakes wrapped into a box that travels with the camera, and a
// renderer that draws them as one batch of camera-facing quads expanded by
// the vertex shader of the effect "SnowfallParticle".
#include <d3d9.h>
#include <d3dx9.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/D3DApplication/DeviceObject.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Utils/TuningControl.h"

class CDeviceStateManager;
class CSnowfallParticleRenderer;
class Object;

// The camera about which flakes wrap; null at start.
extern Object *SnowfallCamera;
// Added to every flake's velocity per second.
extern D3DXVECTOR3 SnowfallAcceleration;
void SetSnowfallCamera(Object *camera);

// The most particles the renderer's buffers hold; lists stop births there.
const unsigned kSnowfallMaxParticles = 30000;

// One flake corner as the collections write it and the shader reads it.
#pragma pack(push, 1)
struct TSnowfallVertex {
  D3DXVECTOR3 position;
  D3DCOLOR diffuse;
  float angle;
  float size;
  float u, v;
};
#pragma pack(pop)
static_assert(sizeof(TSnowfallVertex) == 32, "the shader reads 32-byte vertices");

// The particles a renderer draws.
class CSnowfallParticleCollection {
 public:
  virtual ~CSnowfallParticleCollection() = default;
  virtual void Update(float seconds) = 0;
  // A step whose flakes are not placed for drawing (the warm-up before the
  // first picture): the next Update places them as it would have.
  virtual void Advance(float seconds) { Update(seconds); }
  // Four vertices per particle from the start of the buffer.
  virtual void FillVertexBuffer(IDirect3DVertexBuffer9 *buffer) = 0;
  // Dead particles included.
  virtual unsigned GetCount() = 0;
};

struct TSnowfallParticleParams {
  void RegisterTuning(const std::string &prefix, TuningControl *tuning);

  float m_fLifeTimeFrom = 2.0f, m_fLifeTimeTo = 2.0f;
  float m_fFadeInTime = 0.5f;
  float m_fFadeOutTime = 0.5f;
  float m_fMaxTransparency = 1.0f;
  float m_fAirDrag = 0.3f;
  int32_t m_iParticlesPerSecond = 100;
  float m_fStartSizeFrom = 0.5f, m_fStartSizeTo = 1.0f;
  float m_fSizeSpeedFrom = 0.0f, m_fSizeSpeedTo = 0.5f;
  float m_fStartAngleFrom = 0.0f, m_fStartAngleTo = 6.2831855f;
  float m_fAngleSpeedFrom = -2.0f, m_fAngleSpeedTo = 2.0f;
  float m_fMoveSpeedFrom = 2.0f, m_fMoveSpeedTo = 5.0f;
  D3DXVECTOR3 m_NoiseStrength = D3DXVECTOR3(0, 0, 0);
  float m_fNoiseFrequency = 0.0f;
  float m_fNoiseScale = 0.0f;
  float m_fWindowWidth = 1000.0f;
  float m_fRateDivisor = 1.0f;
  CSnowfallParticleRenderer *m_pRenderer = nullptr;
  TuningControl::CLinkOwner m_Links;
};

// Start values of one flake.
struct TSnowfallParticleDesc {
  D3DXVECTOR3 velocity;
  D3DXVECTOR3 position;
  float startSize;
  float sizeSpeed;
  float startAngle;
  float angleSpeed;
  float brightness;
};

class CSnowfallEmitter {
 public:
  // Flakes due for a step; carries the fraction over to the next step.
  int GetEmitCount(float step);
  TSnowfallParticleDesc MakeParticle();
  void Start() {
    m_bStopped = false;
    m_fAccumulator = 0.0f;
  }
  void Stop() { m_bStopped = true; }
  void SetDirection(const D3DXVECTOR3 &direction) { m_Direction = direction; }
  void SetObject(Object *object) { m_pObject = object; }
  void SetParameters(TSnowfallParticleParams *params) { m_pParams = params; }
  void SetAreaRadius(float radius) { m_fAreaRadius = radius; }
  void SetDispersionRadius(float radius) { m_fDispersionRadius = radius; }

  const D3DXVECTOR3 &GetDirection() const { return m_Direction; }
  Object *GetObject() const { return m_pObject; }
  float GetAreaRadius() const { return m_fAreaRadius; }
  float GetDispersionRadius() const { return m_fDispersionRadius; }
  bool IsStopped() const { return m_bStopped; }

 private:
  D3DXVECTOR3 m_Direction = D3DXVECTOR3(0, 0, 1);
  Object *m_pObject = nullptr;
  float m_fAreaRadius = 0.0f;
  float m_fDispersionRadius = 0.0f;
  float m_fAccumulator = 0.0f;
  bool m_bStopped = false;
  TSnowfallParticleParams *m_pParams = nullptr;
};

struct TSnowfallParticle {
  void Init(const TSnowfallParticleDesc &desc, TSnowfallParticleParams *params);
  void Update(float step) {
    Advance(step);
    Place();
  }
  // Age, motion and turn over a step.
  void Advance(float step);
  // Where and how opaque it is drawn: in the wrap box about the camera,
  // moved by the noise, faded at its birth, death and the box's edges.
  void Place();

  bool dead = true;
  D3DXVECTOR3 position = D3DXVECTOR3(0, 0, 0);
  float size = 0.0f;
  D3DXVECTOR3 velocity = D3DXVECTOR3(0, 0, 0);
  float age = 0.0f;
  float transparency = 0.0f;
  float fadeInTime = 0.0f, fadeOutTime = 0.0f, lifeTime = 0.0f;
  float angle = 0.0f, angleSpeed = 0.0f;
  TSnowfallParticleParams *params = nullptr;
  float noiseOffsetA = 0.0f, noiseOffsetB = 0.0f;
  D3DXVECTOR3 renderPosition = D3DXVECTOR3(0, 0, 0);
  uint32_t atlasColumn = 0, atlasRow = 0;
};

// Structure-of-arrays flakes with air drag and no fading or wrap.
class CSnowfallParticleFastList : public CSnowfallParticleCollection {
 public:
  CSnowfallParticleFastList();
  void Update(float seconds) override;
  void FillVertexBuffer(IDirect3DVertexBuffer9 *buffer) override;
  unsigned GetCount() override { return static_cast<unsigned>(m_Positions.size()); }

  void SetEmitter(CSnowfallEmitter *emitter) { m_pEmitter = emitter; }
  void SetParameters(TSnowfallParticleParams *params) { m_pParams = params; }
  // Births stop while this many particles exist.
  void SetCapacity(unsigned capacity) { m_uCapacity = capacity; }

 protected:
  CSnowfallEmitter *m_pEmitter = nullptr;
  TSnowfallParticleParams *m_pParams = nullptr;
  std::vector<D3DXVECTOR3> m_Positions;
  std::vector<D3DXVECTOR3> m_Velocities;
  std::vector<float> m_Sizes;
  std::vector<float> m_Angles;
  std::vector<float> m_AngleSpeeds;
  std::vector<float> m_Brightness;
  std::vector<float> m_DeathTimes;
  float m_fClock = 0.0f;
  unsigned m_uCapacity = kSnowfallMaxParticles;
};

// The records the snowfall module uses: recycled in place, never shrinking.
class CSnowfallParticleSimpleList : public CSnowfallParticleFastList {
 public:
  void Update(float seconds) override { Step(seconds, true); }
  void Advance(float seconds) override { Step(seconds, false); }
  void FillVertexBuffer(IDirect3DVertexBuffer9 *buffer) override;
  unsigned GetCount() override { return static_cast<unsigned>(m_Particles.size()); }
  // Writes the vertices into memory (4 per record).
  void FillVertices(TSnowfallVertex *vertices, unsigned count);

  const std::vector<TSnowfallParticle> &GetParticles() const { return m_Particles; }

 private:
  void Step(float seconds, bool place);

  std::vector<TSnowfallParticle> m_Particles;
};

class CSnowfallParticleRenderer : public EffectUpdateObserver, public CDeviceObject {
 public:
  // Quads the buffers hold: the most particles drawn in one frame.
  static const unsigned kMaxParticles = kSnowfallMaxParticles;

  // The whole snowfall module: drawing members, emitter, parameters and
  // its own particle list.
  CSnowfallParticleRenderer();
  // Drawing members only, for a collection owned elsewhere.
  explicit CSnowfallParticleRenderer(CSnowfallParticleCollection *collection);
  ~CSnowfallParticleRenderer() override;

  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override;
  void OnDeviceLost() override;

  void RegisterTuning(const std::string &prefix, TuningControl *tuning);
  void RegisterRendererTuning(const std::string &prefix, TuningControl *tuning);
  void Update(float seconds);
  void UpdateAndRender();
  void Render();
  void AcquireEffect();

  void SetTexture(IDirect3DTexture9 *texture) { m_pTexture = texture; }
  void SetCamera(Object *camera);
  void SetCollection(CSnowfallParticleCollection *collection) { m_pCollection = collection; }
  void SetNoSnowArea(const D3DXVECTOR3 &min, const D3DXVECTOR3 &max);
  void SetNumWidthParticles(unsigned n) { m_uNumWidthParticles = n > 1 ? n : 1; }
  void SetNumHeightParticles(unsigned n) { m_uNumHeightParticles = n > 1 ? n : 1; }
  void SetNumParticlesOnTexture(unsigned n) { m_uNumParticlesOnTexture = n > 1 ? n : 1; }
  unsigned GetNumWidthParticles() const { return m_uNumWidthParticles; }
  unsigned GetNumHeightParticles() const { return m_uNumHeightParticles; }
  unsigned GetNumParticlesOnTexture() const { return m_uNumParticlesOnTexture; }
  bool IsDisabled() const { return m_bDisabled; }
  bool IsEffectAcquired() const { return m_bEffectAcquired; }

  CSnowfallEmitter &GetEmitter() { return m_Emitter; }
  TSnowfallParticleParams &GetParameters() { return m_Params; }
  CSnowfallParticleCollection *GetParticleList() { return m_pParticleList.get(); }
  unsigned GetParticleCount() { return m_pParticleList ? m_pParticleList->GetCount() : 0; }
  CLocalTimer &GetTimer() { return m_Timer; }
  const D3DXVECTOR3 &GetNoSnowCornerMin() const { return m_NoSnowMin; }
  const D3DXVECTOR3 &GetNoSnowCornerMax() const { return m_NoSnowMax; }
  IDirect3DVertexBuffer9 *GetVertexBuffer() const { return m_pVertexBuffer; }
  Technique &GetTechnique() { return m_Technique; }

 private:
  // False when the renderer disabled itself.
  bool PrepareBuffers(IDirect3DDevice9 *device);
  void FillVertices();

  CSnowfallParticleCollection *m_pCollection = nullptr;
  IDirect3DVertexBuffer9 *m_pVertexBuffer = nullptr;
  CManagedIndexBufferPtr m_pIndexBuffer;
  CDeviceStateManager *m_pStateManager = nullptr;
  Object *m_pCamera = nullptr;
  bool m_bDisabled = false;
  unsigned m_uNumWidthParticles = 1;
  unsigned m_uNumHeightParticles = 1;
  unsigned m_uNumParticlesOnTexture = 1;
  DWORD m_dwFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;
  IDirect3DTexture9 *m_pTexture = nullptr;
  bool m_bEffectAcquired = false;
  Effect m_Effect;
  Technique m_Technique;
  TuningControl *m_pTuning = nullptr;
  // Until the markers are found there is no box: min above max hides nothing.
  D3DXVECTOR3 m_NoSnowMin = D3DXVECTOR3(1e9f, 1e9f, 1e9f);
  D3DXVECTOR3 m_NoSnowMax = D3DXVECTOR3(-1e9f, -1e9f, -1e9f);

  CSnowfallEmitter m_Emitter;
  TSnowfallParticleParams m_Params;
  std::unique_ptr<CSnowfallParticleCollection> m_pParticleList;
  CLocalTimer m_Timer{1.0f, 0.0f, GetGlobalRealTimer()};
};
