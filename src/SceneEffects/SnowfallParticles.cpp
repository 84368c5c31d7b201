// The snowfall simulation: emitter, flake records, the two particle lists
// and the module's tuning values.
#include <cmath>
#include <cstring>

#include "Engine/Scene/Object.h"
#include "Engine/SceneEffects/SnowfallParticleRenderer.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/TuningControl.h"

// Shared with the renderer's SetCamera. Place centres the wrap box on it, and the simple list
// emits only while it is set.
Object *SnowfallCamera = nullptr;
// Added to every simple-list flake's velocity in Advance; while it is zero, velocities stay
// unchanged.
D3DXVECTOR3 SnowfallAcceleration(0, 0, 0);

void SetSnowfallCamera(Object *camera) { SnowfallCamera = camera; }

namespace {

const float kQuarterTurn = 1.5707964f;
// A flake closer than this to any face of the wrap box fades linearly, reaching full transparency
// at the face.
const float kEdgeFadeDistance = 30.0f;

// Corner k of atlas cell (column c, row r) in the fixed 2 x 2 grid; cells
// outside the grid are clamped into it.
void AtlasCorner(uint32_t column, uint32_t row, int k, float &u, float &v) {
  const float c = static_cast<float>(column > 1 ? 1 : column), r = static_cast<float>(row > 1 ? 1 : row);
  // Corner offsets run (0,0), (1,0), (1,1), (0,1) for k = 0 to 3. Column 1, row 0, k = 2 gives u =
  // 1 and v = 0.5.
  const float du = (k == 1 || k == 2) ? 1.0f : 0.0f, dv = (k >= 2) ? 1.0f : 0.0f;
  u = (c + du) / 2.0f;
  v = (r + dv) / 2.0f;
}

// Writes the vertices of one live or dead flake.
void WriteFlake(TSnowfallVertex *out, bool live, const D3DXVECTOR3 &position, float transparency, float size,
                float angle, uint32_t column, uint32_t row) {
  // A dead flake gets size zero on its four vertices. Its other vertex fields keep whatever the
  // locked buffer holds.
  if (!live) {
    for (int k = 0; k < 4; ++k) out[k].size = 0.0f;
    return;
  }
  // Above 1 stays opaque rather than wrapping in the alpha byte.
  const float t = transparency < 0.0f ? 0.0f : transparency > 1.0f ? 1.0f : transparency;
  // Alpha is the clamped transparency times 255, truncated, and RGB is always white: 0.5 gives
  // alpha 127, so the colour is 0x7FFFFFFF.
  const D3DCOLOR color = (static_cast<DWORD>(t * 255.0f) << 24) | 0x00FFFFFFu;
  for (int k = 0; k < 4; ++k) {
    out[k].position = position;
    out[k].diffuse = color;
    out[k].size = size;
    AtlasCorner(column, row, k, out[k].u, out[k].v);
    out[k].angle = angle;
    // Corner k carries the flake's angle plus k quarter turns.
    angle += kQuarterTurn;
  }
}

// Locks the first `count` flakes of the buffer; null when it cannot.
TSnowfallVertex *LockFlakes(IDirect3DVertexBuffer9 *buffer, unsigned count) {
  // A zero count returns null, so callers skip both the fill and the Unlock. The locked range is
  // discarded, so every flake up to count must be rewritten.
  if (!buffer || count == 0) return nullptr;
  void *data = nullptr;
  if (FAILED(buffer->Lock(0, count * 4 * sizeof(TSnowfallVertex), &data, D3DLOCK_DISCARD)) || !data)
    return nullptr;
  return static_cast<TSnowfallVertex *>(data);
}

// x - W floor(x / W), in double precision: always in [0, W).
double FloorModulo(double x, double w) {
  double r = x - w * std::floor(x / w);
  // For a tiny negative x, rounding can make r equal W: with x = -1e-17 and W = 5, floor gives -1
  // and r rounds to 5. That case maps to 0.
  return r >= w ? 0.0 : r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Emitter

int CSnowfallEmitter::GetEmitCount(float step) {
  // Returns the whole flakes due this step and carries the fraction over. At 100 per second, steps
  // of 0.016 and 0.022 give 1 and then 2, carrying 0.006 and then 0.002. A rate of zero or below
  // resets the accumulator and emits nothing. A stopped emitter, or one without parameters, does
  // not accumulate at all.
  if (m_bStopped || !m_pParams) return 0;
  m_fAccumulator += step;
  const float rate = static_cast<float>(m_pParams->m_iParticlesPerSecond);
  const int n = static_cast<int>(rate * m_fAccumulator);
  if (m_pParams->m_iParticlesPerSecond > 0)
    m_fAccumulator -= static_cast<float>(n) / rate;
  else
    m_fAccumulator = 0.0f;
  return n > 0 ? n : 0;
}

// Needs m_pParams set, since it dereferences it. The start point is uniform in angle and radius
// over a disc of m_fAreaRadius in the XY plane. The disc is centred on the emitter object, or the
// origin without one, at that centre's height.
TSnowfallParticleDesc CSnowfallEmitter::MakeParticle() {
  TSnowfallParticleDesc desc;
  const TSnowfallParticleParams &p = *m_pParams;
  const float theta = RandomFloat(0.0f, 6.2831855f);
  const float distance = RandomFloat(0.0f, m_fAreaRadius);
  D3DXVECTOR3 centre(0, 0, 0);
  if (m_pObject) centre = *m_pObject->GetWorldPosition();
  desc.position = centre + D3DXVECTOR3(distance * std::cos(theta), distance * std::sin(theta), 0.0f);
  desc.startSize = RandomFloat(p.m_fStartSizeFrom, p.m_fStartSizeTo);
  desc.sizeSpeed = RandomFloat(p.m_fSizeSpeedFrom, p.m_fSizeSpeedTo);
  // The horizontal drift follows the same angle as the offset, with independent random lengths up
  // to m_fDispersionRadius. m_Direction.z is the vertical part. Normalising first leaves the speed
  // to the drawn move speed alone.
  const float dx = RandomFloat(0.0f, m_fDispersionRadius) * std::cos(theta);
  const float dy = RandomFloat(0.0f, m_fDispersionRadius) * std::sin(theta);
  D3DXVECTOR3 direction(dx, dy, m_Direction.z);
  D3DXVec3Normalize(&direction, &direction);
  const float speed = RandomFloat(p.m_fMoveSpeedFrom, p.m_fMoveSpeedTo);
  desc.velocity = direction * speed;
  desc.startAngle = RandomFloat(p.m_fStartAngleFrom, p.m_fStartAngleTo);
  desc.angleSpeed = RandomFloat(p.m_fAngleSpeedFrom, p.m_fAngleSpeedTo);
  desc.brightness = 1.0f;
  return desc;
}

// ---------------------------------------------------------------------------
// One flake

void TSnowfallParticle::Init(const TSnowfallParticleDesc &desc, TSnowfallParticleParams *parameters) {
  // Transparency starts at 0 and lifeTime is drawn per flake; the real transparency comes from
  // Place on the first placed step.
  position = desc.position;
  velocity = desc.velocity;
  size = desc.startSize;
  angle = desc.startAngle;
  angleSpeed = desc.angleSpeed;
  dead = false;
  age = 0.0f;
  transparency = 0.0f;
  fadeInTime = parameters->m_fFadeInTime;
  fadeOutTime = parameters->m_fFadeOutTime;
  params = parameters;
  lifeTime = RandomFloat(parameters->m_fLifeTimeFrom, parameters->m_fLifeTimeTo);
  // Random offsets into the noise field, so that flakes do not sway in step.
  noiseOffsetB = RandomFloat(0.0f, 30.0f);
  noiseOffsetA = RandomFloat(0.0f, 30.0f);
  // Drawn where it is born until its first step.
  renderPosition = position;
  unsigned columns = 1, rows = 1, images = 1;
  if (CSnowfallParticleRenderer *renderer = parameters->m_pRenderer) {
    columns = renderer->GetNumWidthParticles();
    rows = renderer->GetNumHeightParticles();
    images = renderer->GetNumParticlesOnTexture();
  }
  // The image index is drawn below min(images, columns x rows) and split row-major. With 2
  // columns, 2 rows and 3 images, a draw of 5 gives index 2: row 1, column 0. Without a renderer
  // every flake uses cell 0.
  const unsigned cells = columns * rows;
  const unsigned m = images < cells ? images : cells;
  const unsigned index = static_cast<unsigned>(FrostmereRand()) % (m ? m : 1);
  atlasRow = index / columns;
  atlasColumn = index - atlasRow * columns;
}

void TSnowfallParticle::Advance(float dt) {
  // The flake dies once age passes lifeTime, yet it still moves on this step. Position moves by
  // the old velocity before the acceleration updates it.
  age += dt;
  if (age > lifeTime) dead = true;
  angle += dt * angleSpeed;
  position += dt * velocity;
  velocity += dt * SnowfallAcceleration;
}

void TSnowfallParticle::Place() {
  // The ramp fades in linearly over fadeInTime and out linearly over the last fadeOutTime. With
  // lifeTime 12, fadeOutTime 3 and age 10.5, the ramp is 0.5 before the maximum transparency
  // scales it.
  float ramp = 1.0f;
  if (fadeInTime > age)
    ramp = age / fadeInTime;
  else if (age > lifeTime - fadeOutTime)
    ramp = (lifeTime - age) / fadeOutTime;
  transparency = ramp * params->m_fMaxTransparency;

  // The wrap box, W x W x W/2 about the camera; with no camera, the origin.
  const float w = params->m_fWindowWidth;
  D3DXVECTOR3 c(0, 0, 0);
  if (SnowfallCamera) c = *SnowfallCamera->GetWorldPosition();
  // The corner lies half a width below the camera in x and y and a quarter below in z, which puts
  // the camera at the box centre.
  const D3DXVECTOR3 corner(c.x - w / 2, c.y - w / 2, c.z - w / 4);
  float a = 0, b = 0, h = 0;
  if (w > 0.0f) {
    // The large shift keeps the operand positive for ordinary coordinates. Example: with W 5000,
    // the camera at 0 and x 3000, the corner is -2500 and sx is 1005500. The modulo gives 500, so
    // the flake is drawn at x -2000, having wrapped in from past the far face.
    const float sx = position.x - corner.x + 1000000.0f;
    const float sy = position.y - corner.y + 1000000.0f;
    const float sz = position.z - corner.z + 1000000.0f;
    a = static_cast<float>(FloorModulo(sx, w));
    b = static_cast<float>(FloorModulo(sy, w));
    h = static_cast<float>(FloorModulo(sz, w / 2.0));
    float d = a;
    // d is the distance to the nearest of the six faces; a = 10 scales the transparency by a
    // third.
    for (float e : {w - a, b, w - b, h, w / 2 - h}) d = e < d ? e : d;
    if (d < kEdgeFadeDistance) transparency *= d / kEdgeFadeDistance;
  }
  // When W is zero or negative, every flake is drawn at the corner, which is then the camera
  // position.
  renderPosition = corner + D3DXVECTOR3(a, b, h);

  // Noise is added after wrapping, so it can carry a flake slightly past a face. Only x and y are
  // perturbed.
  const float t = params->m_fNoiseFrequency * age;
  renderPosition.x += PerlinNoise(noiseOffsetB, 0.0f, t + noiseOffsetA) * params->m_NoiseStrength.x;
  renderPosition.y += PerlinNoise(0.0f, noiseOffsetA, t + noiseOffsetB) * params->m_NoiseStrength.y;
}

// ---------------------------------------------------------------------------
// Fast list

CSnowfallParticleFastList::CSnowfallParticleFastList() {
  // The seven arrays are parallel: entry i in each one is the same flake.
  for (auto *v : {&m_Sizes, &m_Angles, &m_AngleSpeeds, &m_Brightness, &m_DeathTimes}) v->reserve(70000);
  m_Positions.reserve(70000);
  m_Velocities.reserve(70000);
}

void CSnowfallParticleFastList::Update(float dt) {
  size_t n = m_Positions.size();
  while (n > 0 && m_DeathTimes[n - 1] < m_fClock) --n;
  m_Positions.resize(n), m_Velocities.resize(n), m_Sizes.resize(n), m_Angles.resize(n);
  m_AngleSpeeds.resize(n), m_Brightness.resize(n), m_DeathTimes.resize(n);

  const float drag = m_pParams ? m_pParams->m_fAirDrag : 0.0f;
  for (size_t i = 0; i < n; ++i) {
    // Drag scales velocity by 1 - dt x drag per step: drag 0.5 with dt 0.1 keeps 95 percent.
    m_Velocities[i] *= 1.0f - dt * drag;
    m_Positions[i] += m_Velocities[i] * dt;
    m_Angles[i] += dt * m_AngleSpeeds[i];
  }

  // Births first refill expired slots, then append up to m_uCapacity. Any births still left are
  // dropped, since the emitter has already counted them.
  int births = m_pEmitter && m_pParams ? m_pEmitter->GetEmitCount(dt) : 0;
  for (size_t i = 0; i < m_Positions.size() && births > 0; ++i) {
    if (!(m_DeathTimes[i] < m_fClock)) continue;
    TSnowfallParticleDesc desc = m_pEmitter->MakeParticle();
    m_Positions[i] = desc.position, m_Velocities[i] = desc.velocity, m_Sizes[i] = desc.startSize;
    m_Angles[i] = desc.startAngle, m_AngleSpeeds[i] = desc.angleSpeed;
    // Death times are measured from the clock as it stands before this step's advance at the end
    // of Update.
    m_DeathTimes[i] = m_fClock + RandomFloat(m_pParams->m_fLifeTimeFrom, m_pParams->m_fLifeTimeTo);
    --births;
  }
  for (; births > 0 && m_Positions.size() < m_uCapacity; --births) {
    TSnowfallParticleDesc desc = m_pEmitter->MakeParticle();
    m_Positions.push_back(desc.position), m_Velocities.push_back(desc.velocity);
    m_Sizes.push_back(desc.startSize), m_Angles.push_back(desc.startAngle);
    m_AngleSpeeds.push_back(desc.angleSpeed), m_Brightness.push_back(1.0f);
    m_DeathTimes.push_back(m_fClock + RandomFloat(m_pParams->m_fLifeTimeFrom, m_pParams->m_fLifeTimeTo));
  }
  m_fClock += dt;
}

void CSnowfallParticleFastList::FillVertexBuffer(IDirect3DVertexBuffer9 *buffer) {
  // A flake counts as live while its death time is still ahead of the clock. m_Brightness is
  // passed as the transparency, and every flake uses atlas cell 0.
  const unsigned count = GetCount() < m_uCapacity ? GetCount() : m_uCapacity;
  TSnowfallVertex *out = LockFlakes(buffer, count);
  if (!out) return;
  for (unsigned i = 0; i < count; ++i)
    WriteFlake(out + 4 * i, m_DeathTimes[i] > m_fClock, m_Positions[i], m_Brightness[i], m_Sizes[i],
               m_Angles[i], 0, 0);
  buffer->Unlock();
}

// ---------------------------------------------------------------------------
// Simple list

void CSnowfallParticleSimpleList::Step(float dt, bool place) {
  // The emitter is asked even when births are then zeroed. Its accumulator therefore drains, and
  // flakes due without an emitter object or camera are lost, not deferred.
  int births = m_pEmitter ? m_pEmitter->GetEmitCount(dt) : 0;
  // Without an emitter object or a camera there is nowhere to emit from.
  if (!m_pParams || !m_pEmitter || !m_pEmitter->GetObject() || !SnowfallCamera) births = 0;
  for (TSnowfallParticle &particle : m_Particles) {
    // A dead flake is reborn in place instead of being stepped. For every other flake, dead ones
    // included, the place flag chooses Update or the bare Advance.
    if (particle.dead && births > 0) {
      particle.Init(m_pEmitter->MakeParticle(), m_pParams);
      --births;
    } else if (place) {
      particle.Update(dt);
    } else {
      particle.Advance(dt);
    }
  }
  // Growth stops at m_uCapacity, and births beyond it are dropped.
  for (; births > 0 && m_Particles.size() < m_uCapacity; --births) {
    m_Particles.emplace_back();
    m_Particles.back().Init(m_pEmitter->MakeParticle(), m_pParams);
  }
}

void CSnowfallParticleSimpleList::FillVertices(TSnowfallVertex *vertices, unsigned count) {
  // renderPosition is set only by Init and Place. After Advance alone, a flake is drawn where it
  // was born or last placed.
  if (count > m_Particles.size()) count = static_cast<unsigned>(m_Particles.size());
  for (unsigned i = 0; i < count; ++i) {
    const TSnowfallParticle &p = m_Particles[i];
    WriteFlake(vertices + 4 * i, !p.dead, p.renderPosition, p.transparency, p.size, p.angle, p.atlasColumn,
               p.atlasRow);
  }
}

void CSnowfallParticleSimpleList::FillVertexBuffer(IDirect3DVertexBuffer9 *buffer) {
  // Both GetCount and the capacity bound the count, so the locked range never exceeds either.
  const unsigned count = GetCount() < m_uCapacity ? GetCount() : m_uCapacity;
  TSnowfallVertex *out = LockFlakes(buffer, count);
  if (!out) return;
  FillVertices(out, count);
  buffer->Unlock();
}

// ---------------------------------------------------------------------------
// Tuning

void TSnowfallParticleParams::RegisterTuning(const std::string &prefix, TuningControl *tuning) {
  if (!tuning) return;
  static const struct {
    const char *key;
    float value;
  } kDefaults[] = {
      {".ParticleLifeTimeFrom", 10},
      {".ParticleLifeTimeTo", 15},
      {".ParticleStartTransparenceTime", 3},
      {".ParticleEndTransparenceTime", 3},
      {".ParticleMaxTransparence", 1},
      {".AirDragCoefficient", 0},
      {".NumParticlePerSecond", 100},
      {".ParticleStartSizeFrom", 10},
      {".ParticleStartSizeTo", 50},
      {".ParticleSizeSpeedFrom", 0},
      {".ParticleSizeSpeedTo", 0},
      {".ParticleStartAngleFrom", 0},
      {".ParticleStartAngleTo", 6.2831855f},
      {".ParticleAngleSpeedFrom", 1},
      {".ParticleAngleSpeedTo", 2},
      {".ParticleMoveSpeedFrom", 100},
      {".ParticleMoveSpeedTo", 200},
      {".ParticleNoiseMoveStrength_x", 50},
      {".ParticleNoiseMoveStrength_y", 0},
      {".ParticleNoiseMoveStrength_z", 50},
      {".ParticleNoiseMoveFrequency", 0.3f},
      {".ParticleNoiseMoveScale", 0},
      {".WindowWidth", 5000},
  };
  // Each key receives its default from the table through GetValue before any link is added.
  for (const auto &d : kDefaults) tuning->GetValue(prefix + d.key, d.value);
  const std::string &p = prefix;
  tuning->AddParameterLink2(
      p + ".ParticleLifeTimeFrom", p + ".ParticleLifeTimeTo",
      [this](float a, float b) {
        m_fLifeTimeFrom = a;
        m_fLifeTimeTo = b;
      },
      &m_Links);
  tuning->AddParameterLink2(
      p + ".ParticleStartTransparenceTime", p + ".ParticleEndTransparenceTime",
      [this](float a, float b) {
        m_fFadeInTime = a;
        m_fFadeOutTime = b;
      },
      &m_Links);
  tuning->AddParameterLink(
      p + ".ParticleMaxTransparence", [this](float v) { m_fMaxTransparency = v; }, &m_Links);
  tuning->AddParameterLink(
      p + ".AirDragCoefficient", [this](float v) { m_fAirDrag = v; }, &m_Links);
  tuning->AddParameterLink(
      p + ".NumParticlePerSecond",
      [this](float v) {
        // The per-second value is divided by m_fRateDivisor and truncated: 100 with a divisor of 4
        // gives 25. A zero divisor gives 0, and the emitter then emits nothing.
        m_iParticlesPerSecond = m_fRateDivisor != 0.0f ? static_cast<int32_t>(v / m_fRateDivisor) : 0;
      },
      &m_Links);
  tuning->AddParameterLink2(
      p + ".ParticleStartSizeFrom", p + ".ParticleStartSizeTo",
      [this](float a, float b) {
        m_fStartSizeFrom = a;
        m_fStartSizeTo = b;
      },
      &m_Links);
  tuning->AddParameterLink2(
      p + ".ParticleSizeSpeedFrom", p + ".ParticleSizeSpeedTo",
      [this](float a, float b) {
        m_fSizeSpeedFrom = a;
        m_fSizeSpeedTo = b;
      },
      &m_Links);
  tuning->AddParameterLink2(
      p + ".ParticleStartAngleFrom", p + ".ParticleStartAngleTo",
      [this](float a, float b) {
        m_fStartAngleFrom = a;
        m_fStartAngleTo = b;
      },
      &m_Links);
  tuning->AddParameterLink2(
      p + ".ParticleAngleSpeedFrom", p + ".ParticleAngleSpeedTo",
      [this](float a, float b) {
        m_fAngleSpeedFrom = a;
        m_fAngleSpeedTo = b;
      },
      &m_Links);
  tuning->AddParameterLink2(
      p + ".ParticleMoveSpeedFrom", p + ".ParticleMoveSpeedTo",
      [this](float a, float b) {
        m_fMoveSpeedFrom = a;
        m_fMoveSpeedTo = b;
      },
      &m_Links);
  // The z strength is stored, though Place perturbs only x and y.
  tuning->AddParameterLink3(
      p + ".ParticleNoiseMoveStrength_x", p + ".ParticleNoiseMoveStrength_y",
      p + ".ParticleNoiseMoveStrength_z",
      [this](float x, float y, float z) { m_NoiseStrength = D3DXVECTOR3(x, y, z); }, &m_Links);
  tuning->AddParameterLink(
      p + ".ParticleNoiseMoveFrequency", [this](float v) { m_fNoiseFrequency = v; }, &m_Links);
  tuning->AddParameterLink(
      p + ".ParticleNoiseMoveScale", [this](float v) { m_fNoiseScale = v; }, &m_Links);
  tuning->AddParameterLink(
      p + ".WindowWidth", [this](float v) { m_fWindowWidth = v; }, &m_Links);
}
