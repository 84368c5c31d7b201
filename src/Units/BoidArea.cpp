/*
 * Runs a flock of bats inside a box. BoidArea owns the Boid objects and obstacles. Each Pass first
 * averages all positions into a flock centre, then steps every boid in turn. A step blends five
 * steering rules into the boid's unit heading, moves it, and writes a world matrix with roll and
 * optional noise into its scene object. Update splits the frame time into passes, after timing one
 * zero-length pass whenever boids were added. With a TuningControl, ReadSettings clones the
 * template model per quality level and RegisterTuning links keys to setters that pass each value
 * on to every boid.
 */
#include "Engine/Units/BoidArea.h"

#include <algorithm>
#include <cmath>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/Obstacle.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/SystemUtils.h"

namespace {

// Normalised, or the zero vector for a zero vector.
D3DXVECTOR3 Unit(const D3DXVECTOR3 &v) {
  const float length = D3DXVec3Length(&v);
  return length > 0.0f ? v / length : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

// Without tuning lines a link would create its key at 0, which freezes the
// bats and draws them at scale 0: absent keys start from the bats' own
// initial values instead.
struct TDefault {
  const char *key;
  float value;
};
// RegisterTuning passes each entry to GetValue as key and fallback before adding the links for the
// same keys.
const TDefault kLinkDefaults[] = {
    {"Boids.SetUsageSmoothedUpdate", 0.0f},
    {"Boids.MaxUpdateDelta", 0.1f},
    {"Boids.MaxUpdates", 10.0f},
    {"Boids.SetToAll.CenterOfMassFactor", 1.0f},
    {"Boids.SetToAll.FlockSpeedFactor", 1.0f},
    {"Boids.SetToAll.CollisionFactor", 1.0f},
    {"Boids.SetToAll.CollisionCheckRadius", 100.0f},
    {"Boids.SetToAll.AreaDimensionsFactor", 1.0f},
    {"Boids.SetToAll.FlockDirectionFactor", 1.0f},
    {"Boids.SetToAll.FlockDirectionCheckRadius", 150.0f},
    {"Boids.SetToAll.ZAxizMovementFactor", 0.98f},
    {"Boids.SetToAll.ObstacleCheckDistance", 100.0f},
    {"Boids.SetToAll.ObstacleCorrectionFactor", 1.0f},
    {"Boids.SetToAll.Speed", 100.0f},
    {"Boids.SetToAll.Scale", 1.0f},
    {"Boids.Noise.Scale.x", 1.0f},
    {"Boids.Noise.Scale.y", 1.0f},
    {"Boids.Noise.Scale.z", 1.0f},
    {"Boids.Noise.Frequency.x", 1.0f},
    {"Boids.Noise.Frequency.y", 1.0f},
    {"Boids.Noise.Frequency.z", 1.0f},
    {"Boids.Roll.Strength", 1.0f},
    {"Boids.Roll.MaxAngle", 30.0f},
};

// Pi over 180, used only to turn the roll limit into radians, e.g. 30 degrees gives about 0.524.
const float kDegreesToRadians = 0.017453292f;

}  // namespace

// Box-Muller transform: two uniform samples give one standard normal sample; u1 stays above 0 so
// the logarithm stays finite.
float RandomGaussian() {
  const float u1 = RandomFloat(0.0001f, 0.9999f);
  const float u2 = RandomFloat(0.0f, 1.0f);
  return std::sqrt(-2.0f * std::log(u1)) * std::cos(2.0f * static_cast<float>(M_PI) * u2);
}

// The position in the unit cube is temporary, because AddBoidFor replaces it with a random point
// in the area. The random timer start gives each boid its own noise phase.
Boid::Boid(GeomObject *geometry, Object *sceneObject, BoidArea *area)
    : m_pGeomObject(geometry), m_pSceneObject(sceneObject), m_pArea(area) {
  const float x = RandomFloat(-1.0f, 1.0f), y = RandomFloat(-1.0f, 1.0f), z = RandomFloat(-1.0f, 1.0f);
  m_vPosition = D3DXVECTOR3(x, y, z);
  const float dx = RandomFloat(-1.0f, 1.0f), dy = RandomFloat(-1.0f, 1.0f), dz = RandomFloat(-1.0f, 1.0f);
  m_vDirection = Unit(D3DXVECTOR3(dx, dy, dz));
  m_vPreviousDirection = m_vDirection;
  m_Timer.SetTime(RandomFloat(0.0f, 1000.0f));
}

void Boid::SetDirection(const D3DXVECTOR3 &direction) { m_vDirection = Unit(direction); }

// The heading is renormalised after every nudge, so each rule's factor times t acts relative to a
// unit vector; a sum that cancels exactly leaves a zero heading.
void Boid::Add(const D3DXVECTOR3 &v) { m_vDirection = Unit(m_vDirection + v); }

void Boid::SteerToCentre(float t) {
  // Pulls toward the flock centre that Pass computed before any boid stepped this pass.
  Add(Unit(m_pArea->GetFlockCenter() - m_vPosition) * m_fCenterOfMassFactor * t);
}

void Boid::AvoidNeighbours(float t) {
  D3DXVECTOR3 sum(0.0f, 0.0f, 0.0f);
  for (size_t i = 0; i < m_pArea->GetBoidCount(); ++i) {
    const Boid *other = m_pArea->GetBoid(i);
    if (other == this) continue;
    const D3DXVECTOR3 away = other->m_vPosition - m_vPosition;
    const float r = D3DXVec3Length(&away);
    // A neighbour in the same place gives no direction to turn from.
    if (r <= 0.0f || r > m_fCollisionCheckRadius) continue;
    // Weighting by 1/r makes near neighbours dominate: one at distance 10 adds 0.1 and one at 50
    // adds 0.02. The boid then turns against the summed direction.
    sum += Unit(away) / r;
  }
  if (D3DXVec3Length(&sum) == 0.0f) return;
  Add(-Unit(sum) * m_fCollisionFactor * t);
}

void Boid::SteerIntoArea(float t) {
  // Acts only while the boid is outside the box, turning it toward the box centre.
  if (m_pArea->IsInsideArea(m_vPosition)) return;
  Add(Unit(m_pArea->GetAreaPosition() - m_vPosition) * m_fAreaDimensionsFactor * t);
}

void Boid::AlignWithFlock(float t) {
  D3DXVECTOR3 sum(0.0f, 0.0f, 0.0f);
  for (size_t i = 0; i < m_pArea->GetBoidCount(); ++i) {
    const Boid *other = m_pArea->GetBoid(i);
    if (other == this) continue;
    const D3DXVECTOR3 away = other->m_vPosition - m_vPosition;
    // Neighbours up to the radius, inclusive, add their unit headings; the rule then turns toward
    // the normalised sum.
    if (D3DXVec3Length(&away) <= m_fFlockDirectionCheckRadius) sum += other->m_vDirection;
  }
  if (D3DXVec3Length(&sum) == 0.0f) return;
  Add(Unit(sum) * m_fFlockDirectionFactor * t);
}

void Boid::AvoidObstacles(float t) {
  for (size_t i = 0; i < m_pArea->GetObstacleCount(); ++i) {
    IObstacle *obstacle = m_pArea->GetObstacle(i);
    // Two ranges add up: within the check distance the boid turns along the obstacle's avoid
    // direction, and within a third of it (100 gives about 33.3) it is also pushed straight away
    // from the obstacle's position.
    if (obstacle->GetDistance(m_vPosition) <= m_fObstacleCheckDistance)
      Add(Unit(obstacle->GetAvoidDirection(m_vPosition, m_vDirection)) * m_fObstacleCorrectionFactor * t);
    if (obstacle->GetDistance(m_vPosition) <= m_fObstacleCheckDistance / 3.0f)
      Add(Unit(m_vPosition - obstacle->GetPosition()) * m_fObstacleCorrectionFactor * t);
  }
}

void Boid::Step(float t) {
  // Rules and movement run only once the delay has dropped below zero. After that it is held at 0,
  // so any later positive t runs them and a zero t, as in Update's timing pass, skips them. The
  // orientation is refreshed on every call.
  m_fRuleDelay -= t;
  if (m_fRuleDelay < 0.0f) {
    m_fRuleDelay = 0.0f;
    SteerToCentre(t);
    AvoidNeighbours(t);
    SteerIntoArea(t);
    AlignWithFlock(t);
    AvoidObstacles(t);
    // Damping z before renormalising shrinks the vertical share of the heading each step, keeping
    // flight flatter.
    m_vDirection.z *= m_fZAxizMovementFactor;
    m_vDirection = Unit(m_vDirection);
    m_vPosition += m_vDirection * m_fSpeed * t;
  }
  UpdateOrientation();
}

void Boid::UpdateOrientation() {
  const D3DXVECTOR3 &d = m_vDirection, &p = m_vPreviousDirection;
  D3DXVECTOR3 cross;
  D3DXVec3Cross(&cross, &d, &p);
  const float sign = cross.z < 0.0f ? -1.0f : 1.0f;
  // atan2 of the cross product's length and the dot product gives the turn angle between the
  // previous and current heading, 0 to pi. The cross product's z picks the sign, left or right
  // about world z.
  const float turn = std::atan2(sign * D3DXVec3Length(&cross), D3DXVec3Dot(&d, &p));
  const float limit = m_fRollMaxAngle * kDegreesToRadians;
  float target = turn * m_fRollStrength;
  target = target < -limit ? -limit : target > limit ? limit : target;
  // After clamping to plus or minus the limit, the roll moves 3 percent of the way to the target
  // per call, so a steady turn banks in over many frames.
  m_fRoll = 0.97f * m_fRoll + 0.03f * target;
  m_vPreviousDirection = d;

  D3DXVECTOR3 drawn = m_vPosition;
  if (m_bNoise) {
    const float time = static_cast<float>(m_Timer.GetTime());
    const float ux = time * m_vNoiseFrequency.x, uy = time * m_vNoiseFrequency.y,
                uz = time * m_vNoiseFrequency.z;
    // Each axis samples Perlin noise along the diagonal (u,u,u) with its own frequency and scale.
    // The offset moves only the drawn position; the simulated position is unchanged.
    drawn += D3DXVECTOR3(PerlinNoise(ux, ux, ux) * m_vNoiseScale.x, PerlinNoise(uy, uy, uy) * m_vNoiseScale.y,
                         PerlinNoise(uz, uz, uz) * m_vNoiseScale.z);
  }

  // The side vector is the heading turned a quarter turn in the xy plane, horizontal and
  // perpendicular to it.
  D3DXVECTOR3 forward = d, side = Unit(D3DXVECTOR3(d.y, -d.x, 0.0f));
  // Straight up or down (or no heading at all): the side stays along x.
  if (D3DXVec3Length(&side) == 0.0f) {
    side = D3DXVECTOR3(1.0f, 0.0f, 0.0f);
    if (D3DXVec3Length(&forward) == 0.0f) forward = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
  }
  D3DXVECTOR3 up;
  D3DXVec3Cross(&up, &side, &forward);
  up = Unit(up);
  // Rows side, forward and up: with D3DX row vectors, model x maps to side, y to forward and z to
  // up.
  D3DXMATRIX orientation(side.x, side.y, side.z, 0.0f, forward.x, forward.y, forward.z, 0.0f, up.x, up.y,
                         up.z, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  D3DXMATRIX bank;
  D3DXMatrixIdentity(&bank);
  if (std::fabs(m_fRoll) > 0.0f && m_fRollStrength > 0.0f) {
    const float c = std::cos(m_fRoll), s = std::sin(m_fRoll);
    // Rotation about model y, the forward axis. Placed first in the product, it banks the model
    // before orientation, scale and translation apply.
    bank = D3DXMATRIX(c, 0.0f, -s, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, s, 0.0f, c, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  }
  D3DXMATRIX scale, translation;
  D3DXMatrixScaling(&scale, m_fScale, m_fScale, m_fScale);
  D3DXMatrixTranslation(&translation, drawn.x, drawn.y, drawn.z);
  if (m_pSceneObject) m_pSceneObject->SetMatrix(bank * orientation * scale * translation);
}

BoidArea::BoidArea(Scene *scene) : m_pScene(scene) { m_FrameTimer.SetTime(0.0f); }

BoidArea::BoidArea(Scene *scene, TuningControl *tuning, int qualityLevel, const std::string &templateName,
                   const std::string &prefix)
    : m_pScene(scene),
      m_pTuning(tuning),
      m_iQualityLevel(qualityLevel),
      m_sTemplateName(templateName),
      m_sPrefix(prefix.empty() ? std::string() : prefix + ".") {
  m_FrameTimer.SetTime(0.0f);
  // Without tuning no boids are cloned; only AddBoid can add them.
  if (!m_pTuning) return;
  ReadSettings();
  RegisterTuning();
}

BoidArea::~BoidArea() = default;

void BoidArea::ReadSettings() {
  TuningControl &tuning = *m_pTuning;
  const std::string position = m_sPrefix + "Boids.AreaPosition.",
                    dimension = m_sPrefix + "Boids.AreaDimension.";
  m_vAreaPosition = D3DXVECTOR3(tuning.GetValue(position + "x", 0.0f), tuning.GetValue(position + "y", 0.0f),
                                tuning.GetValue(position + "z", 0.0f));
  // A box of no size would hold no bat: absent keys take the initial box.
  m_vAreaDimension =
      D3DXVECTOR3(tuning.GetValue(dimension + "x", 300.0f), tuning.GetValue(dimension + "y", 300.0f),
                  tuning.GetValue(dimension + "z", 200.0f));
  const float counts[5] = {
      tuning.GetValue("Boids.NumBoids_1", 3.0f), tuning.GetValue("Boids.NumBoids_2", 6.0f),
      tuning.GetValue("Boids.NumBoids_3", 9.0f), tuning.GetValue("Boids.NumBoids_4", 12.0f),
      tuning.GetValue("Boids.NumBoids_5", 15.0f)};
  int count = 0;
  // Quality levels 0 to 4 pick a count; any other level gives no boids.
  if (m_iQualityLevel >= 0 && m_iQualityLevel <= 4) count = static_cast<int>(counts[m_iQualityLevel]);
  if (count < 0) count = 0;
  m_fWingSpeedLow = std::max(0.0f, tuning.GetValue("Boids.WingWaveSpeed.Min", 4.0f));
  m_fWingSpeedHigh = tuning.GetValue("Boids.WingWaveSpeed.Max", 5.0f);
  // E.g. min 6 and max 5 gives max 6.01, keeping RandomFloat's range non-empty.
  if (m_fWingSpeedLow > m_fWingSpeedHigh) m_fWingSpeedHigh = m_fWingSpeedLow + 0.01f;

  GeomObject *model = m_pScene ? m_pScene->GetGeomObject(m_sTemplateName) : nullptr;
  if (!model) {
    LogPrintf(GlobalLog, "Error while generating boids. no bat instance with name '%s'.\n",
              m_sTemplateName.c_str());
    return;
  }
  // The counter is shared across the loop, so a suffix found in use is never tried again; if
  // _clone01 already exists, the first bat becomes _clone02.
  int counter = 1;
  for (int i = 0; i < count; ++i) {
    std::string suffix = FormatString("_clone%02i", counter++);
    while (m_pScene->GetObject(m_sTemplateName + suffix, Object::TYPE_OBJECT))
      suffix = FormatString("_clone%02i", counter++);
    GeomObject *clone = model->Clone(suffix, m_pScene, m_pScene->GetRoot(), false, true, true, true);
    clone->SetVisible(true, true);
    // The clone serves both as the geometry to animate and as the scene object to move.
    AddBoidFor(clone, clone);
    StartWingAnimation(clone, 30.0f);
    Boid *boid = m_Boids.back().get();
    const float dx = RandomFloat(-1.0f, 1.0f), dy = RandomFloat(-1.0f, 1.0f);
    // A mostly horizontal heading: z is 0.1 before normalising.
    boid->SetDirection(D3DXVECTOR3(dx, dy, 0.1f));
  }
  // Reached only when the template exists; the template is hidden once the clones are made.
  model->SetVisible(false, true);
}

void BoidArea::AddBoidFor(GeomObject *geometry, Object *sceneObject) {
  auto boid = std::make_unique<Boid>(geometry, sceneObject, this);
  boid->SetPosition(RandomPointInArea());
  m_Boids.push_back(std::move(boid));
  // Makes the next Update time one pass before stepping.
  m_bMeasure = true;
}

void BoidArea::StartWingAnimation(GeomObject *object, float spanFrames) {
  if (!object) return;
  const float frame = object->GetFrameTime();
  // End time is frame time times 1000 times the span, truncated: frame time 0.04 with 30 gives
  // 1200.
  const uint32_t end = static_cast<uint32_t>(static_cast<int>(frame * 1000.0f * spanFrames));
  object->StartMeshAnimation(0, end, 0, RandomFloat(m_fWingSpeedLow, m_fWingSpeedHigh), -1, false);
}

void BoidArea::StartWingAnimations() {
  // Restarts every boid's wing animation with an 18-frame span, shorter than the 30 used at
  // creation.
  for (const std::unique_ptr<Boid> &boid : m_Boids) StartWingAnimation(boid->GetGeomObject(), 18.0f);
}

void BoidArea::RegisterTuning() {
  TuningControl &tuning = *m_pTuning;
  for (const TDefault &entry : kLinkDefaults) tuning.GetValue(entry.key, entry.value);
  const TuningControl::CLinkOwner *owner = &m_Links;
  tuning.AddParameterLink(
      "Boids.SetUsageSmoothedUpdate", [this](float v) { m_bSmoothedUpdate = v != 0.0f; }, owner);
  tuning.AddParameterLink(
      "Boids.MaxUpdateDelta", [this](float v) { SetMaxUpdateDelta(v); }, owner);
  tuning.AddParameterLink(
      "Boids.MaxUpdates", [this](float v) { SetMaxUpdates(static_cast<int>(v)); }, owner);
  const std::pair<const char *, void (BoidArea::*)(float)> toAll[] = {
      {"Boids.SetToAll.CenterOfMassFactor", &BoidArea::SetCenterOfMassFactor},
      {"Boids.SetToAll.FlockSpeedFactor", &BoidArea::SetFlockSpeedFactor},
      {"Boids.SetToAll.CollisionFactor", &BoidArea::SetCollisionFactor},
      {"Boids.SetToAll.CollisionCheckRadius", &BoidArea::SetCollisionCheckRadius},
      {"Boids.SetToAll.AreaDimensionsFactor", &BoidArea::SetAreaDimensionsFactor},
      {"Boids.SetToAll.FlockDirectionFactor", &BoidArea::SetFlockDirectionFactor},
      {"Boids.SetToAll.FlockDirectionCheckRadius", &BoidArea::SetFlockDirectionCheckRadius},
      {"Boids.SetToAll.ZAxizMovementFactor", &BoidArea::SetZAxizMovementFactor},
      {"Boids.SetToAll.ObstacleCheckDistance", &BoidArea::SetObstacleCheckDistance},
      {"Boids.SetToAll.ObstacleCorrectionFactor", &BoidArea::SetObstacleCorrectionFactor},
      {"Boids.SetToAll.Speed", &BoidArea::SetSpeed},
      {"Boids.SetToAll.Scale", &BoidArea::SetScale}};
  // Each lambda keeps its own copy of the member pointer, so all twelve keys share one loop.
  for (const auto &[key, setter] : toAll)
    tuning.AddParameterLink(
        key, [this, setter = setter](float v) { (this->*setter)(v); }, owner);
  const std::string position = m_sPrefix + "Boids.AreaPosition.",
                    dimension = m_sPrefix + "Boids.AreaDimension.";
  // The position and dimension links rewrite the box directly; boids already placed are not moved.
  tuning.AddParameterLink3(
      position + "x", position + "y", position + "z",
      [this](float x, float y, float z) { m_vAreaPosition = D3DXVECTOR3(x, y, z); }, owner);
  tuning.AddParameterLink3(
      dimension + "x", dimension + "y", dimension + "z",
      [this](float x, float y, float z) { m_vAreaDimension = D3DXVECTOR3(x, y, z); }, owner);
  tuning.AddParameterLink3(
      "Boids.Noise.Scale.x", "Boids.Noise.Scale.y", "Boids.Noise.Scale.z",
      [this](float x, float y, float z) { SetNoiseScale(D3DXVECTOR3(x, y, z)); }, owner);
  tuning.AddParameterLink3(
      "Boids.Noise.Frequency.x", "Boids.Noise.Frequency.y", "Boids.Noise.Frequency.z",
      [this](float x, float y, float z) { SetNoiseFrequency(D3DXVECTOR3(x, y, z)); }, owner);
  tuning.AddParameterLink2(
      "Boids.WingWaveSpeed.Min", "Boids.WingWaveSpeed.Max",
      [this](float low, float high) { SetWingWaveSpeed(low, high); }, owner);
  tuning.AddParameterLink2(
      "Boids.Roll.Strength", "Boids.Roll.MaxAngle",
      [this](float strength, float angle) { SetRoll(strength, angle); }, owner);
}

void BoidArea::Pass(float timeStep) {
  if (!m_Boids.empty()) {
    D3DXVECTOR3 sum(0.0f, 0.0f, 0.0f);
    for (const std::unique_ptr<Boid> &boid : m_Boids) sum += boid->GetPosition();
    // The centre comes from positions before anyone steps. Boids then step in order, so later
    // boids see earlier ones' new positions in the neighbour rules.
    m_vFlockCenter = sum / static_cast<float>(m_Boids.size());
  }
  for (const std::unique_ptr<Boid> &boid : m_Boids) boid->Step(timeStep);
}

void BoidArea::Update() {
  if (m_bMeasure) {
    const double before = m_PassClock.GetTime();
    Pass(0.0f);
    m_fLastPassTime = static_cast<float>(m_PassClock.GetTime() - before);
    // The step cap is raised to at least twice the measured pass cost, e.g. a 0.07 s pass lifts it
    // to 0.14 s.
    if (2.0f * m_fLastPassTime > m_fMaxUpdateDelta) m_fMaxUpdateDelta = 2.0f * m_fLastPassTime;
    m_bMeasure = false;
  }
  const float dt = static_cast<float>(m_FrameTimer.GetElapsedTime());
  // Records the step lengths used by this Update only.
  m_LastSteps.clear();
  auto pass = [this](float t) {
    m_LastSteps.push_back(t);
    Pass(t);
  };
  // One pass covers the whole frame when smoothing is off or the frame is short enough.
  if (!m_bSmoothedUpdate || dt <= m_fMaxUpdateDelta) {
    pass(dt);
    return;
  }
  // E.g. dt 0.35 and max delta 0.1 gives n = 3, so passes of 0.1, 0.1, 0.1 and 0.05; the last pass
  // can be zero. If max updates is 2, there are two passes of 0.175 instead.
  const int n = static_cast<int>(dt / m_fMaxUpdateDelta);
  if (m_iMaxUpdates < n) {
    for (int i = 0; i < m_iMaxUpdates; ++i) pass(dt / static_cast<float>(m_iMaxUpdates));
    return;
  }
  for (int i = 0; i < n; ++i) pass(m_fMaxUpdateDelta);
  pass(dt - static_cast<float>(n) * m_fMaxUpdateDelta);
}

Boid *BoidArea::AddBoid(const std::string &geometryName, const std::string &objectName) {
  GeomObject *geometry = m_pScene ? m_pScene->GetGeomObject(geometryName) : nullptr;
  Object *object = m_pScene ? m_pScene->GetObject(objectName, Object::TYPE_OBJECT) : nullptr;
  // Returns nullptr without a scene or when either name is not found; otherwise the new boid
  // starts at a random point in the area.
  if (!geometry || !object) return nullptr;
  AddBoidFor(geometry, object);
  return m_Boids.back().get();
}

void BoidArea::AddCylinderObstacle(const std::string &name) {
  // Stored, and owned by the list, only when Create returns an obstacle.
  if (CylinderObstacle *obstacle = CylinderObstacle::Create(m_pScene, name))
    m_Obstacles.emplace_back(obstacle);
}

void BoidArea::DrawDebug() {
  CDebugInfo *debug = CDebugInfo::GetInstance();
  const D3DXVECTOR3 lo = m_vAreaPosition - m_vAreaDimension * 0.5f,
                    hi = m_vAreaPosition + m_vAreaDimension * 0.5f;
  const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
  auto corner = [&](int i) {
    // Bit 0 picks the x side, bit 1 y and bit 2 z.
    return D3DXVECTOR3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
  };
  // The 12 edges: corners differing in one bit.
  for (int i = 0; i < 8; ++i)
    for (int bit = 1; bit < 8; bit <<= 1)
      if (!(i & bit)) debug->AddLine(corner(i), corner(i | bit), white);
}

void BoidArea::DrawObstacles() {
  for (const std::unique_ptr<IObstacle> &obstacle : m_Obstacles) obstacle->DrawDebug();
}

void BoidArea::EnableNoise() {
  for (const std::unique_ptr<Boid> &boid : m_Boids) boid->SetNoise(true);
}

bool BoidArea::IsInsideArea(const D3DXVECTOR3 &p) const {
  const D3DXVECTOR3 lo = m_vAreaPosition - m_vAreaDimension * 0.5f,
                    hi = m_vAreaPosition + m_vAreaDimension * 0.5f;
  // Strict bounds: a point on a face counts as outside, so SteerIntoArea acts on it.
  return lo.x < p.x && p.x < hi.x && lo.y < p.y && p.y < hi.y && lo.z < p.z && p.z < hi.z;
}

D3DXVECTOR3 BoidArea::RandomPointInArea() const {
  const D3DXVECTOR3 lo = m_vAreaPosition - m_vAreaDimension * 0.5f,
                    hi = m_vAreaPosition + m_vAreaDimension * 0.5f;
  const float x = RandomFloat(lo.x, hi.x), y = RandomFloat(lo.y, hi.y), z = RandomFloat(lo.z, hi.z);
  return D3DXVECTOR3(x, y, z);
}

// Each expansion defines one BoidArea setter that passes the value on to every boid's matching
// setter.
#define FROSTMERE_SET_TO_ALL(Name)                                            \
  void BoidArea::Set##Name(float value) {                                     \
    for (const std::unique_ptr<Boid> &boid : m_Boids) boid->Set##Name(value); \
  }
FROSTMERE_SET_TO_ALL(CenterOfMassFactor)
FROSTMERE_SET_TO_ALL(FlockSpeedFactor)
FROSTMERE_SET_TO_ALL(CollisionFactor)
FROSTMERE_SET_TO_ALL(CollisionCheckRadius)
FROSTMERE_SET_TO_ALL(AreaDimensionsFactor)
FROSTMERE_SET_TO_ALL(FlockDirectionFactor)
FROSTMERE_SET_TO_ALL(FlockDirectionCheckRadius)
FROSTMERE_SET_TO_ALL(ZAxizMovementFactor)
FROSTMERE_SET_TO_ALL(ObstacleCheckDistance)
FROSTMERE_SET_TO_ALL(ObstacleCorrectionFactor)
FROSTMERE_SET_TO_ALL(Speed)
FROSTMERE_SET_TO_ALL(Scale)
#undef FROSTMERE_SET_TO_ALL

void BoidArea::SetNoiseScale(const D3DXVECTOR3 &value) {
  for (const std::unique_ptr<Boid> &boid : m_Boids) boid->SetNoiseScale(value);
}

void BoidArea::SetNoiseFrequency(const D3DXVECTOR3 &value) {
  for (const std::unique_ptr<Boid> &boid : m_Boids) boid->SetNoiseFrequency(value);
}

void BoidArea::SetWingWaveSpeed(float low, float high) {
  // Stored for later StartWingAnimation calls; every current boid gets a fresh random speed in the
  // range.
  m_fWingSpeedLow = low;
  m_fWingSpeedHigh = high;
  for (const std::unique_ptr<Boid> &boid : m_Boids)
    if (GeomObject *object = boid->GetGeomObject()) object->SetMeshAnimationSpeed(RandomFloat(low, high));
}

void BoidArea::SetRoll(float strength, float maxAngle) {
  for (const std::unique_ptr<Boid> &boid : m_Boids) boid->SetRoll(strength, maxAngle);
}

void BoidArea::AddRenderObjects(const std::vector<GeomObject *> &objects) {
  for (GeomObject *object : objects) {
    m_RenderObjects.push_back(object);
    // Taken out of the scene so the object is drawn only by RenderObjects. The first mesh material
    // found becomes the shared material, and every mesh stops applying its own.
    if (m_pScene) m_pScene->RemoveObject(object);
    if (!m_pRenderMaterial && object->GetNumMeshes() > 0)
      m_pRenderMaterial = object->GetMesh(0)->GetMaterial();
    for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) object->GetMesh(i)->SetApplyMaterial(false);
  }
}

void BoidArea::RenderObjects() {
  if (m_Boids.empty()) return;
  // The list is built once, from the boids present on the first call.
  if (m_RenderObjects.empty()) {
    std::vector<GeomObject *> objects;
    for (const std::unique_ptr<Boid> &boid : m_Boids) objects.push_back(boid->GetGeomObject());
    AddRenderObjects(objects);
  }
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = cache->GetDevice();
  // Alpha-blend states are pushed before and popped after drawing, so they do not leak into later
  // rendering.
  cache->PushStates();
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  if (m_pRenderMaterial) m_pRenderMaterial->Apply(device, 0);
  for (GeomObject *object : m_RenderObjects)
    for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) object->DrawMesh(device, i);
  cache->PopStates();
}
