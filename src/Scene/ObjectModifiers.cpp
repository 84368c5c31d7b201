/*
 * Animates scene objects from timers and Perlin noise. The rotation and noise modifiers rewrite an
 * object's world matrix on each Apply. The vertex modifiers copy rest positions out of each mesh's
 * vertex buffer during a preparation pass, then write displaced positions back into the same
 * buffer on every step. CNoiseCoord is the shared noise source: it turns three per-axis timers,
 * offsets and a caller-set position into a vector, and the noise modifiers call its Evaluate after
 * setting that position. MaxNoiseModifier repeats its preparation by itself when its settings or
 * the meshes' vertex counts change, while CVertexJitter prepares only when Prepare is called. A
 * file-wide camera pointer, set through SetModifierCamera, drives the distance fade of
 * MaxNoiseModifier.
 */
#include "Engine/Scene/ObjectModifiers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Utils/Numeric.h"

namespace {

// Camera whose world position MaxNoiseModifier measures for its distance fade; it is null until
// SetModifierCamera is called, and while it is null a fading modifier writes nothing.
Camera *g_pModifierCamera = nullptr;
// Marks offsets not yet taken.
constexpr float kOffsetsNotTaken = FLT_MIN;
// One full turn in radians; rotation angles wrap at this value.
constexpr float kTwoPi = 6.2831855f;

}  // namespace

void SetModifierCamera(Camera *camera) { g_pModifierCamera = camera; }
Camera *GetModifierCamera() { return g_pModifierCamera; }

// ---- CRotationModifier --------------------------------------------------------

CRotationModifier::CRotationModifier() { m_Timer.SetTime(RandomFloat(0.0f, 10000.0f)); }

// A speed whose magnitude is under FLT_EPSILON also stops the modifier, so Apply leaves the object
// alone; a later non-zero SetSpeed clears that stop again.
void CRotationModifier::SetSpeed(float speed) {
  m_fSpeed = speed;
  m_Timer.SetSpeed(speed);
  m_bStopped = std::fabs(speed) < FLT_EPSILON;
}

// Sets the stop flag that Apply checks and pauses the angle clock; Resume clears both.
void CRotationModifier::Stop() {
  m_bStopped = true;
  m_Timer.Pause();
}

void CRotationModifier::Resume() {
  m_bStopped = false;
  m_Timer.Resume();
}

// The angle is in radians; Apply wraps it into one turn.
void CRotationModifier::SetAngle(float angle) {
  // The clock runs at the rotation speed: its time is the angle.
  m_Timer.SetTime(angle);
}

// Builds a rotation about axis 0, 1 or 2 (X, Y, Z) from the wrapped clock time and combines it
// with the object's matrices as m_iMode selects. Any other axis, a stopped modifier or an unknown
// mode leaves the world matrix untouched.
void CRotationModifier::Apply(Object *object) {
  if (m_bStopped || m_iAxis < 0 || m_iAxis > 2) return;
  // fmod keeps the magnitude below one turn but keeps the sign, so a clock running backwards gives
  // angles in (-2π, 0]; a time of 7.0 gives about 0.717. The wrapped value is kept in m_dAngle.
  m_dAngle = std::fmod(m_Timer.GetTime(), static_cast<double>(kTwoPi));
  const float angle = static_cast<float>(m_dAngle);
  D3DXMATRIX rotation;
  if (m_iAxis == 0)
    D3DXMatrixRotationX(&rotation, angle);
  else if (m_iAxis == 1)
    D3DXMatrixRotationY(&rotation, angle);
  else
    D3DXMatrixRotationZ(&rotation, angle);
  // D3DX uses row vectors, so in a product the matrix on the left is applied first.
  const D3DXMATRIX world = object->GetWorldMatrix();
  D3DXMATRIX result;
  switch (m_iMode) {
    // rotation × world turns the object about its own axes, around its own origin.
    case MODE_OWN_FRAME:
      D3DXMatrixMultiply(&result, &rotation, &world);
      break;
    // world × rotation turns the already placed object about the world axes through the world
    // origin, so an object away from the origin also orbits it.
    case MODE_WORLD:
      D3DXMatrixMultiply(&result, &world, &rotation);
      break;
    // Rebuilds the world matrix from the local matrix rather than the current world matrix: local
    // × rotation × parent turns the object about the parent's axes at the parent's origin. With no
    // parent the identity stands in for the parent matrix.
    case MODE_BETWEEN_PARENT: {
      D3DXMATRIX parent, local;
      if (object->GetParent())
        parent = object->GetParent()->GetWorldMatrix();
      else
        D3DXMatrixIdentity(&parent);
      D3DXMatrixMultiply(&local, &object->GetMatrix(), &rotation);
      D3DXMatrixMultiply(&result, &local, &parent);
      break;
    }
    default:
      return;
  }
  object->SetWorldMatrix(result);
}

// ---- CNoiseCoord --------------------------------------------------------------

CNoiseCoord::CNoiseCoord() {
  // The sentinel makes the first Evaluate copy m_fOffset into m_fActiveOffset; only axis 0 is
  // checked there.
  for (Axis &axis : m_Axes) axis.m_fActiveOffset = kOffsetsNotTaken;
}

void CNoiseCoord::SetFrequency(float frequency) {
  SetFrequencies(D3DXVECTOR3(frequency, frequency, frequency));
}

// Each axis clock runs at its own frequency, which sets how fast that axis's noise sample moves
// along.
void CNoiseCoord::SetFrequencies(const D3DXVECTOR3 &frequencies) {
  m_Axes[0].m_Timer.SetSpeed(frequencies.x);
  m_Axes[1].m_Timer.SetSpeed(frequencies.y);
  m_Axes[2].m_Timer.SetSpeed(frequencies.z);
}

D3DXVECTOR3 CNoiseCoord::GetFrequencies() {
  return D3DXVECTOR3(static_cast<float>(m_Axes[0].m_Timer.GetSpeed()),
                     static_cast<float>(m_Axes[1].m_Timer.GetSpeed()),
                     static_cast<float>(m_Axes[2].m_Timer.GetSpeed()));
}

// Offsets are read only on the first Evaluate, which latches them; values set after that do not
// change the noise.
void CNoiseCoord::SetOffsets(const D3DXVECTOR3 &offsets) {
  m_Axes[0].m_fOffset = offsets.x;
  m_Axes[1].m_fOffset = offsets.y;
  m_Axes[2].m_fOffset = offsets.z;
}

// The position is multiplied by the per-axis scales in Evaluate and feeds the noise lookups of the
// other two axes, so objects at different places sample different noise.
void CNoiseCoord::SetPosition(const D3DXVECTOR3 &position) {
  m_Axes[0].m_fPosition = position.x;
  m_Axes[1].m_fPosition = position.y;
  m_Axes[2].m_fPosition = position.z;
}

void CNoiseCoord::SetScales(const D3DXVECTOR3 &scales) {
  m_Axes[0].m_fScale = scales.x;
  m_Axes[1].m_fScale = scales.y;
  m_Axes[2].m_fScale = scales.z;
}

D3DXVECTOR3 CNoiseCoord::GetScales() const {
  return D3DXVECTOR3(m_Axes[0].m_fScale, m_Axes[1].m_fScale, m_Axes[2].m_fScale);
}

// Switches to signed output: each active axis gives noise × amplitude. An amplitude of magnitude
// 0.000001 or less leaves the axis's active flag as it was, and none of these setters ever clears
// that flag.
void CNoiseCoord::SetAmplitude(float amplitude) {
  m_bSigned = true;
  m_bRange = false;
  for (Axis &axis : m_Axes) {
    axis.m_fMaximum = amplitude;
    if (std::fabs(amplitude) > 0.000001f) axis.m_bActive = true;
  }
}

void CNoiseCoord::SetAmplitude(const D3DXVECTOR3 &amplitudes) {
  m_bSigned = true;
  m_bRange = false;
  const float values[3] = {amplitudes.x, amplitudes.y, amplitudes.z};
  for (int i = 0; i < 3; ++i) {
    m_Axes[i].m_fMaximum = values[i];
    if (std::fabs(values[i]) > 0.000001f) m_Axes[i].m_bActive = true;
  }
}

// Switches to range output: noise is moved from [-1, 1] to [0, 1] and then mapped between minimum
// and maximum. With minimum 2 and maximum 6, a noise value of 0 becomes 0.5 and then 2 + 4 × 0.5 =
// 4. An axis becomes active if either bound exceeds 0.000001 in magnitude.
void CNoiseCoord::SetRange(const D3DXVECTOR3 &maximum, const D3DXVECTOR3 &minimum) {
  m_bSigned = false;
  m_bRange = true;
  const float maxima[3] = {maximum.x, maximum.y, maximum.z};
  const float minima[3] = {minimum.x, minimum.y, minimum.z};
  for (int i = 0; i < 3; ++i) {
    m_Axes[i].m_fMaximum = maxima[i];
    m_Axes[i].m_fMinimum = minima[i];
    if (std::fabs(maxima[i]) > 0.000001f || std::fabs(minima[i]) > 0.000001f) m_Axes[i].m_bActive = true;
  }
}

// In range mode this returns only the maxima.
D3DXVECTOR3 CNoiseCoord::GetAmplitudes() const {
  return D3DXVECTOR3(m_Axes[0].m_fMaximum, m_Axes[1].m_fMaximum, m_Axes[2].m_fMaximum);
}

// The fade clock runs at 1/duration, so its time goes from 0 to 1 over the duration, and Evaluate
// interpolates the output scale along it. A fade starts from the current scale, even mid-fade. A
// duration under FLT_EPSILON, including zero or a negative value, sets the target at once.
void CNoiseCoord::FadeTo(float target, float duration) {
  if (duration < FLT_EPSILON) {
    m_fOutputScale = target;
    m_bFading = false;
    return;
  }
  m_fFadeStart = m_fOutputScale;
  m_fFadeTarget = target;
  m_bFading = true;
  m_FadeTimer.SetTime(0.0f);
  m_FadeTimer.SetSpeed(1.0f / duration);
}

// Returns a reference to one static vector shared by every CNoiseCoord; the next Evaluate on any
// instance overwrites it, so callers copy it before evaluating again.
const D3DXVECTOR3 &CNoiseCoord::Evaluate() {
  static D3DXVECTOR3 s_Result;
  if (m_Axes[0].m_fActiveOffset == kOffsetsNotTaken)
    for (Axis &axis : m_Axes) axis.m_fActiveOffset = axis.m_fOffset;
  const float tx = static_cast<float>(m_Axes[0].m_Timer.GetTime());
  const float ty = static_cast<float>(m_Axes[1].m_Timer.GetTime());
  const float tz = static_cast<float>(m_Axes[2].m_Timer.GetTime());
  const float sx = m_Axes[0].m_fPosition * m_Axes[0].m_fScale;
  const float sy = m_Axes[1].m_fPosition * m_Axes[1].m_fScale;
  const float sz = m_Axes[2].m_fPosition * m_Axes[2].m_fScale;
  float v[3] = {0.0f, 0.0f, 0.0f};
  // Each axis samples 3D noise at the other two scaled positions plus its own clock time and
  // offset, with the time placed in a different argument slot for each axis.
  if (m_Axes[0].m_bActive) v[0] = PerlinNoise(sy, sz, tx + m_Axes[0].m_fActiveOffset);
  if (m_Axes[1].m_bActive) v[1] = PerlinNoise(sx, ty + m_Axes[1].m_fActiveOffset, sz);
  if (m_Axes[2].m_bActive) v[2] = PerlinNoise(tz + m_Axes[2].m_fActiveOffset, sx, sy);
  for (int i = 0; i < 3; ++i) {
    // An inactive axis stays 0, whatever the mapping.
    if (!m_Axes[i].m_bActive) continue;
    if (!m_bSigned) v[i] = (v[i] + 1.0f) * 0.5f;
    if (m_bRange)
      v[i] = m_Axes[i].m_fMinimum + (m_Axes[i].m_fMaximum - m_Axes[i].m_fMinimum) * v[i];
    else
      v[i] *= m_Axes[i].m_fMaximum;
  }
  // Fade progress advances only while Evaluate is called. For a fade from 0 to 1 over 2 seconds, a
  // read after 1 second gives 0.5. Once the timer reaches 1 the fade ends at exactly the target.
  if (m_bFading) {
    if (m_FadeTimer.GetTime() < 1.0) {
      m_fOutputScale = static_cast<float>(m_fFadeStart + (static_cast<double>(m_fFadeTarget) - m_fFadeStart) *
                                                             m_FadeTimer.GetTime());
    } else {
      m_bFading = false;
      m_fOutputScale = m_fFadeTarget;
    }
  }
  // The output scale multiplies every component, including any that stayed 0.
  s_Result = D3DXVECTOR3(v[0], v[1], v[2]) * m_fOutputScale;
  return s_Result;
}

// ---- noise modifiers ----------------------------------------------------------

void CNoiseRotation::Apply(Object *object) {
  // The object's world translation becomes the noise position, so the wobble depends on where the
  // object stands.
  const D3DXMATRIX &world = object->GetWorldMatrix();
  SetPosition(D3DXVECTOR3(world._41, world._42, world._43));
  // The components are used as radians.
  const D3DXVECTOR3 angles = Evaluate();
  D3DXMATRIX rx, ry, rz;
  // An angle within FLT_EPSILON of zero gives the identity matrix for that axis.
  if (std::fabs(angles.x) > FLT_EPSILON)
    D3DXMatrixRotationX(&rx, angles.x);
  else
    D3DXMatrixIdentity(&rx);
  if (std::fabs(angles.y) > FLT_EPSILON)
    D3DXMatrixRotationY(&ry, angles.y);
  else
    D3DXMatrixIdentity(&ry);
  if (std::fabs(angles.z) > FLT_EPSILON)
    D3DXMatrixRotationZ(&rz, angles.z);
  else
    D3DXMatrixIdentity(&rz);
  // The rotations come before the world matrix, so the object tilts about its own axes and origin:
  // Y first, then X, then Z.
  const D3DXMATRIX result = ry * rx * rz * world;
  object->SetWorldMatrix(result);
}

// The shift comes after the world matrix, so it moves the object along world axes. The noise
// position is not updated here, so the sample uses whatever position was last set.
void CNoiseTranslation::Apply(Object *object) {
  const D3DXVECTOR3 shift = Evaluate();
  D3DXMATRIX translation;
  D3DXMatrixTranslation(&translation, shift.x, shift.y, shift.z);
  const D3DXMATRIX result = object->GetWorldMatrix() * translation;
  object->SetWorldMatrix(result);
}

// Scaling comes before the world matrix, so the object scales about its own origin along its own
// axes. Each component is used directly as a factor, so an inactive axis, which evaluates to 0,
// flattens that axis, and an output scale of 0 flattens all three.
void ApplyNoiseScaling(CNoiseCoord &noise, Object *object) {
  if (!object) return;
  const D3DXVECTOR3 scale = noise.Evaluate();
  D3DXMATRIX scaling;
  D3DXMatrixScaling(&scaling, scale.x, scale.y, scale.z);
  const D3DXMATRIX result = scaling * object->GetWorldMatrix();
  object->SetWorldMatrix(result);
}

// ---- CVertexJitter ------------------------------------------------------------

long long CVertexJitter::NowMilliseconds() {
  // One clock shared by every jitter instance, created on first use.
  static CLocalTimer *s_pClock = new CLocalTimer();
  // Whole milliseconds, rounded down.
  return static_cast<long long>(std::floor(s_pClock->GetTime() * 1000.0));
}

// Axis indices outside 0 to 2 are ignored.
void CVertexJitter::SetAxis(int axis, const TAxis &settings) {
  if (axis >= 0 && axis < 3) m_Axes[axis] = settings;
}

// Copies the first three floats of each vertex as its rest position. Each vertex also gets a
// weight from 0 to 1: its distance from the object's local translation divided by the largest such
// distance over all meshes, so distances 2 and 8 give weights 0.25 and 1. A null or non-geometry
// object returns false and leaves no mesh data.
bool CVertexJitter::Prepare(Object *object) {
  m_Meshes.clear();
  if (!object || object->GetType() != Object::TYPE_GEOMETRY) return false;
  GeomObject *geom = static_cast<GeomObject *>(object);
  const D3DXMATRIX &local = object->GetMatrix();
  const D3DXVECTOR3 origin(local._41, local._42, local._43);
  float largest = 0.0f;
  for (unsigned int i = 0; i < geom->GetNumMeshes(); ++i) {
    Mesh *mesh = geom->GetMesh(i);
    // Written every step: a buffer that changes often.
    if (!(mesh->GetVertexBufferUsage() & D3DUSAGE_DYNAMIC))
      mesh->RecreateVertexBuffer(mesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
    std::vector<TVertex> &vertices = m_Meshes.emplace_back();
    const CManagedVertexBufferPtr &buffer = mesh->GetManagedVertexBuffer();
    const uint8_t *data = buffer ? static_cast<const uint8_t *>(buffer->Lock(false)) : nullptr;
    const unsigned int stride = mesh->GetStride();
    for (unsigned int v = 0; v < mesh->GetVertexCount(); ++v) {
      // Reading stops at the first vertex that would run past the buffer, and skips the mesh for a
      // missing buffer or a stride too short for a position, so a mesh's list can be shorter than
      // its vertex count.
      if (!data || stride < 12 || static_cast<size_t>(v + 1) * stride > buffer->GetSize()) break;
      TVertex vertex{};
      std::memcpy(vertex.m_Rest, data + static_cast<size_t>(v) * stride, sizeof(vertex.m_Rest));
      const D3DXVECTOR3 from = D3DXVECTOR3(vertex.m_Rest) - origin;
      vertex.m_fWeight = D3DXVec3Length(&from);
      largest = std::max(largest, vertex.m_fWeight);
      vertices.push_back(vertex);
    }
  }
  // If every vertex sits on the origin, largest stays 0 and all weights become 0, so nothing will
  // move.
  for (std::vector<TVertex> &vertices : m_Meshes)
    for (TVertex &vertex : vertices) vertex.m_fWeight = largest > 0.0f ? vertex.m_fWeight / largest : 0.0f;
  // Starts the elapsed-time count, so the first Step moves by the time since Prepare.
  m_llLastMilliseconds = NowMilliseconds();
  return true;
}

// Moves each active axis of every vertex toward its target by rate × elapsed milliseconds, then
// writes rest + offset into each vertex position in the buffer. Mesh lists pair with meshes by
// index, so the object's meshes must keep the order they had at Prepare.
void CVertexJitter::Step(Object *object) {
  if (!object || object->GetType() != Object::TYPE_GEOMETRY) return;
  GeomObject *geom = static_cast<GeomObject *>(object);
  const long long now = NowMilliseconds();
  // Clamped at 0 so a clock reading earlier than last time moves nothing.
  const float elapsed = static_cast<float>(std::max(0LL, now - m_llLastMilliseconds));
  m_llLastMilliseconds = now;
  for (unsigned int i = 0; i < m_Meshes.size() && i < geom->GetNumMeshes(); ++i) {
    std::vector<TVertex> &vertices = m_Meshes[i];
    for (TVertex &vertex : vertices)
      for (int axis = 0; axis < 3; ++axis) {
        const TAxis &settings = m_Axes[axis];
        if (!settings.m_bActive) continue;
        float &offset = vertex.m_Offset[axis];
        const float target = vertex.m_Target[axis];
        // The sign of the target gives the direction of travel; a target of 0 gives no movement
        // and counts as reached at once.
        const float direction = target > 0.0f ? 1.0f : target < 0.0f ? -1.0f : 0.0f;
        offset += direction * elapsed * vertex.m_Rate[axis];
        // Still short of the target, so the vertex keeps moving.
        if (direction * (offset - target) < 0.0f) continue;
        // Past the target: it holds there and heads for the other side.
        offset = target;
        // The new target lies on the other side of rest: a positive target is followed by a
        // negative one and vice versa, and a target of 0 is followed by a positive one. Its size
        // is a random value in [m_fTargetMin, m_fTargetMax] times the weight, and the rate is
        // random in [m_fRateMin, m_fRateMax] times the weight. For weight 0.5 and a draw of 4, the
        // target becomes ±2.
        const float side = direction > 0.0f ? -1.0f : 1.0f;
        const float magnitude =
            RandomFloat(0.0f, 1.0f) * (settings.m_fTargetMax - settings.m_fTargetMin) + settings.m_fTargetMin;
        const float rate =
            RandomFloat(0.0f, 1.0f) * (settings.m_fRateMax - settings.m_fRateMin) + settings.m_fRateMin;
        vertex.m_Target[axis] = side * magnitude * vertex.m_fWeight;
        vertex.m_Rate[axis] = rate * vertex.m_fWeight;
      }
    Mesh *mesh = geom->GetMesh(i);
    const CManagedVertexBufferPtr &buffer = mesh->GetManagedVertexBuffer();
    uint8_t *data = buffer ? static_cast<uint8_t *>(buffer->Lock(true)) : nullptr;
    const unsigned int stride = mesh->GetStride();
    if (!data || stride < 12) continue;
    // Only the position bytes are written; the other attributes in each stride keep their values.
    for (size_t v = 0; v < vertices.size() && (v + 1) * stride <= buffer->GetSize(); ++v) {
      const TVertex &vertex = vertices[v];
      const float position[3] = {vertex.m_Rest[0] + vertex.m_Offset[0], vertex.m_Rest[1] + vertex.m_Offset[1],
                                 vertex.m_Rest[2] + vertex.m_Offset[2]};
      std::memcpy(data + v * stride, position, sizeof(position));
    }
  }
}

// Out-of-range indices give 0.
float CVertexJitter::GetOffset(unsigned int mesh, unsigned int v, int axis) const {
  if (mesh >= m_Meshes.size() || v >= m_Meshes[mesh].size() || axis < 0 || axis > 2) return 0.0f;
  return m_Meshes[mesh][v].m_Offset[axis];
}

float CVertexJitter::GetWeight(unsigned int mesh, unsigned int v) const {
  if (mesh >= m_Meshes.size() || v >= m_Meshes[mesh].size()) return 0.0f;
  return m_Meshes[mesh][v].m_fWeight;
}

// ---- MaxNoiseModifier ---------------------------------------------------------

MaxNoiseModifier::MaxNoiseModifier() = default;

// A changed phase forces PrepareVertices on the next Apply.
void MaxNoiseModifier::SetPhase(float phase) {
  m_fPhase = phase;
  m_bPrepared = false;
}

// Weighting can only be turned on here; Configure can also turn it off.
void MaxNoiseModifier::EnableDistanceWeighting() {
  m_bPrepared = false;
  m_bDistanceWeighting = true;
}

// Only a changed phase or weighting flag re-reads the rest positions; scale, frequency and
// strength take effect on the next Apply.
void MaxNoiseModifier::Configure(float scale, float frequency, float phase, const D3DXVECTOR3 &strength,
                                 bool weighting) {
  if (phase != m_fPhase || weighting != m_bDistanceWeighting) {
    m_fPhase = phase;
    m_bDistanceWeighting = weighting;
    m_bPrepared = false;
  }
  m_fScale = scale;
  m_fFrequency = frequency;
  m_vStrength = strength;
}

// The fade multiplies displacement by 1 up to nearDistance and falls linearly to 0 at farDistance.
// Beyond farDistance, Apply writes nothing and the last written positions stay.
void MaxNoiseModifier::SetDistanceFade(bool enabled, float nearDistance, float farDistance) {
  m_bFade = enabled;
  m_fFadeNear = nearDistance;
  m_fFadeFar = farDistance;
}

// Assumes a geometry object; Apply checks the type before calling this.
bool MaxNoiseModifier::MatchesMeshes(Object *object) const {
  GeomObject *geom = static_cast<GeomObject *>(object);
  if (m_RestVertices.size() != geom->GetNumMeshes()) return false;
  for (unsigned int i = 0; i < geom->GetNumMeshes(); ++i)
    if (m_RestVertices[i].size() != geom->GetMesh(i)->GetVertexCount()) return false;
  return true;
}

// Reads rest positions from each mesh's vertex buffer. With weighting on, each vertex's weight is
// the square of its distance from the mesh origin divided by the largest distance in that mesh, so
// a vertex half as far out as the furthest gets 0.25.
void MaxNoiseModifier::PrepareVertices(Object *object) {
  GeomObject *geom = static_cast<GeomObject *>(object);
  m_bPrepared = true;
  m_RestVertices.clear();
  // Vertex buffers are made dynamic at most once per modifier, on the first preparation.
  if (!m_bBuffersRecreated) {
    m_bBuffersRecreated = true;
    for (unsigned int i = 0; i < geom->GetNumMeshes(); ++i) {
      Mesh *mesh = geom->GetMesh(i);
      mesh->RecreateVertexBuffer(mesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
    }
  }
  for (unsigned int i = 0; i < geom->GetNumMeshes(); ++i) {
    Mesh *mesh = geom->GetMesh(i);
    std::vector<RestVertex> &rest = m_RestVertices.emplace_back();
    const CManagedVertexBufferPtr &buffer = mesh->GetManagedVertexBuffer();
    const uint8_t *data = buffer ? static_cast<const uint8_t *>(buffer->Lock(false)) : nullptr;
    const unsigned int stride = mesh->GetStride();
    const unsigned int count = mesh->GetVertexCount();
    // A vertex that does not fit the buffer keeps a rest record at the origin.
    rest.assign(count, RestVertex{0.0f, 0.0f, 0.0f, 0.0f, 1.0f});
    float largest = -FLT_MAX;
    for (unsigned int v = 0; v < count; ++v) {
      if (!data || stride < 12 || static_cast<size_t>(v + 1) * stride > buffer->GetSize()) continue;
      float p[3];
      std::memcpy(p, data + static_cast<size_t>(v) * stride, sizeof(p));
      RestVertex &r = rest[v];
      r.x = p[0], r.y = p[1], r.z = p[2];
      if (m_bDistanceWeighting) {
        r.distance = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        largest = std::max(largest, r.distance);
      }
    }
    if (m_bDistanceWeighting)
      for (RestVertex &r : rest) {
        // If no vertex was read, or all sit on the origin, largest is not positive and every
        // weight becomes 0.
        const float ratio = largest > 0.0f ? r.distance / largest : 0.0f;
        r.weight = ratio * ratio;
      }
  }
}

// Writes rest + noise × strength × weight × fade into each vertex position, re-reading the rest
// data first when needed.
void MaxNoiseModifier::Apply(Object *object) {
  if (object->GetType() != Object::TYPE_GEOMETRY) return;
  // Meshes or vertex counts that changed since the rest positions were taken.
  if (!m_bPrepared || !MatchesMeshes(object)) PrepareVertices(object);
  const double now = m_Timer.GetTime();
  // Nothing changes while the timer reading stays the same between calls.
  if (std::fabs(static_cast<double>(m_fLastTimerReading) - now) < FLT_EPSILON) return;
  // Noise time advances by elapsed time × frequency, so a frequency change alters the speed
  // without a jump.
  m_fNoiseTime += static_cast<float>(m_Timer.GetElapsedTime()) * m_fFrequency;
  m_fLastTimerReading = static_cast<float>(now);

  float fade = 1.0f;
  if (m_bFade) {
    Camera *camera = g_pModifierCamera;
    // With fading on and no camera set, nothing is written.
    if (!camera) return;
    const float d = object->GetDistanceToWorldPosition(*camera->GetWorldPosition());
    // With near 10 and far 30, a distance of 20 gives a fade of (30 - 20) / 20 = 0.5; at or under
    // near, the fade stays 1.
    if (d > m_fFadeNear && d < m_fFadeFar)
      fade = (m_fFadeFar - d) / (m_fFadeFar - m_fFadeNear);
    else if (d >= m_fFadeFar && d > m_fFadeNear)
      return;
  }
  // Drift grows by a fixed step on each update that gets this far, without scaling by elapsed
  // time.
  m_vDriftOffset += m_vDriftDirection * m_fDriftSpeed;

  GeomObject *geom = static_cast<GeomObject *>(object);
  const float time = m_fNoiseTime + m_fPhase;
  for (unsigned int i = 0; i < geom->GetNumMeshes(); ++i) {
    Mesh *mesh = geom->GetMesh(i);
    const CManagedVertexBufferPtr &buffer = mesh->GetManagedVertexBuffer();
    uint8_t *data = buffer ? static_cast<uint8_t *>(buffer->Lock(true)) : nullptr;
    if (!data) continue;
    const unsigned int stride = mesh->GetStride();
    const std::vector<RestVertex> &rest = m_RestVertices[i];
    // Stops at the first vertex that would run past the buffer, since the rest data was sized from
    // the vertex count.
    for (size_t v = 0; v < rest.size(); ++v) {
      if (stride < 12 || (v + 1) * stride > buffer->GetSize()) break;
      const RestVertex &r = rest[v];
      const float g = m_bDistanceWeighting ? r.weight : 1.0f;
      const D3DXVECTOR3 p = D3DXVECTOR3(r.x, r.y, r.z) * m_fScale + m_vDriftOffset;
      // Each component samples noise at the other two drifted coordinates, with time as the third
      // argument.
      const float out[3] = {r.x + PerlinNoise(p.y, p.z, time) * m_vStrength.x * g * fade,
                            r.y + PerlinNoise(p.x, p.z, time) * m_vStrength.y * g * fade,
                            r.z + PerlinNoise(p.x, p.y, time) * m_vStrength.z * g * fade};
      std::memcpy(data + v * stride, out, sizeof(out));
    }
  }
}
