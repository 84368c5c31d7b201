/*
 * Animates the first mesh of a water object with up to four sine waves that travel in random
 * directions. Each wave fades in and out over a random lifetime. Apply advances the waves and
 * builds the mesh's vertex table once, cached by mesh pointer, with grid neighbours found from
 * positions and triangles. It then recomputes the heights and normals from the waves and writes
 * them into the mesh's managed vertex buffer.
 */
#include "Engine/SceneEffects/WaterWaveDeformer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Utils/Numeric.h"

// Duration is drawn from 5 to 10, speed from 4 to 8 and wavelength from 3 to 6. The amplitude is
// fixed at creation.
WaterWave::WaterWave(float amplitude)
    : CLocalTimer(1.0f, 0.0f, GetGlobalRealTimer()),
      m_fDuration(RandomFloat(5.0f, 10.0f)),
      m_fAmplitude(amplitude),
      m_fSpeed(RandomFloat(4.0f, 8.0f)),
      m_fWavelength(RandomFloat(3.0f, 6.0f)) {
  // The direction lies in the x–y plane.
  D3DXVECTOR3 d(RandomFloat(-1.0f, 1.0f), RandomFloat(-1.0f, 1.0f), 0.0f);
  D3DXVec3Normalize(&m_vDirection, &d);
}

// The phase is the distance along the wave direction divided by the wavelength, plus elapsed time
// times speed. For example, with direction (1, 0), x = 3, wavelength 3 and time 0, the phase is 1.
float WaterWave::GetHeight(float x, float y) {
  const float d = m_vDirection.x * x + m_vDirection.y * y;
  const float phase = static_cast<float>(static_cast<double>(d) / m_fWavelength + GetTime() * m_fSpeed);
  return std::sin(phase) * (m_fAmplitude * m_fFade);
}

// Ramps linearly from 0 to 1 over the first quarter of the duration, holds at 1, then falls back
// to 0 over the last quarter. For a duration of 8, t = 1 and t = 7 both give 0.5.
void WaterWave::UpdateFade() {
  const float t = static_cast<float>(GetTime()), quarter = m_fDuration / 4.0f;
  if (quarter > t)
    m_fFade = t / quarter;
  else if (t > 3.0f * quarter)
    m_fFade = 1.0f - (t - 3.0f * quarter) / quarter;
  else
    m_fFade = 1.0f;
}

// The tuned amplitude reaches a wave only when UpdateWaves creates it, because each wave copies
// m_fAmplitude in its constructor.
void WaterWaveDeformer::RegisterTuning(TuningControl &tuning) {
  tuning.GetValue("Water.WaveDeformer.Amplitude", 0.05f);
  tuning.AddParameterLink(
      "Water.WaveDeformer.Amplitude", [this](float v) { SetAmplitude(v); }, &m_Links);
}

// Returns an empty table for null data or a stride under 12 bytes. Otherwise it reads each
// position from the first 12 bytes of its vertex and collects, per vertex, the other corners of
// every triangle that uses it.
std::vector<WaterWaveVertex> WaterWaveDeformer::BuildVertices(const uint8_t *data, unsigned stride,
                                                              unsigned count, const uint16_t *indices,
                                                              unsigned indexCount) {
  std::vector<WaterWaveVertex> vertices(count);
  if (!data || stride < 12) return {};
  for (unsigned i = 0; i < count; ++i) std::memcpy(&vertices[i].position, data + i * stride, 12);
  std::vector<std::vector<int>> adjacent(count);
  for (unsigned t = 0; t + 2 < indexCount; t += 3) {
    const unsigned a = indices[t], b = indices[t + 1], c = indices[t + 2];
    // Triangles referencing a vertex past count are skipped.
    if (a >= count || b >= count || c >= count) continue;
    adjacent[a].insert(adjacent[a].end(), {(int)b, (int)c});
    adjacent[b].insert(adjacent[b].end(), {(int)a, (int)c});
    adjacent[c].insert(adjacent[c].end(), {(int)a, (int)b});
  }
  for (unsigned i = 0; i < count; ++i) {
    const D3DXVECTOR3 &p = vertices[i].position;
    // A neighbour counts as lying along an axis when it is within 0.1 on the other axis. A later
    // match in the same direction replaces an earlier one.
    for (int j : adjacent[i]) {
      const D3DXVECTOR3 &q = vertices[j].position;
      if (std::fabs(q.x - p.x) < 0.1f && q.y - p.y > 0) vertices[i].plusY = j;
      if (std::fabs(q.x - p.x) < 0.1f && q.y - p.y < 0) vertices[i].minusY = j;
      if (std::fabs(q.y - p.y) < 0.1f && q.x - p.x > 0) vertices[i].plusX = j;
      if (std::fabs(q.y - p.y) < 0.1f && q.x - p.x < 0) vertices[i].minusX = j;
    }
  }
  return vertices;
}

// The height is the sum of all live waves, so it is zero when there are none.
float WaterWaveDeformer::GetHeight(float x, float y) {
  float h = 0.0f;
  for (auto &wave : m_Waves) h += wave->GetHeight(x, y);
  return h;
}

// All heights are set before any normal is computed, so the differences use this frame's heights.
// A vertex without a neighbour on either axis keeps its previous normal, tangent and binormal.
void WaterWaveDeformer::UpdateHeights(std::vector<WaterWaveVertex> &vertices) {
  for (WaterWaveVertex &v : vertices) v.position.z = GetHeight(v.position.x, v.position.y);
  for (WaterWaveVertex &v : vertices) {
    // One-sided differences at the border: the neighbour behind stands in
    // for the missing one ahead.
    D3DXVECTOR3 u, w;
    if (v.plusX >= 0)
      u = vertices[v.plusX].position - v.position;
    else if (v.minusX >= 0)
      u = v.position - vertices[v.minusX].position;
    else
      continue;
    if (v.plusY >= 0)
      w = vertices[v.plusY].position - v.position;
    else if (v.minusY >= 0)
      w = v.position - vertices[v.minusY].position;
    else
      continue;
    // Zeroing these gives u = (ux, 0, uz) and w = (0, wy, wz), whose cross product is the normal
    // below. For example, u = (1, 0, 0.2) and w = (0, 1, 0) give (-0.2, 0, 1), which tilts against
    // the slope.
    u.y = 0.0f, w.x = 0.0f;
    D3DXVECTOR3 n(-u.z * w.y, -u.x * w.z, u.x * w.y);
    D3DXVec3Normalize(&v.normal, &n);
    v.tangent = u;
    v.binormal = w;
  }
}

// Each call adds at most one wave while there are fewer than four, and removes at most one expired
// wave.
void WaterWaveDeformer::UpdateWaves() {
  if (m_Waves.size() < 4) m_Waves.push_back(std::make_unique<WaterWave>(m_fAmplitude));
  for (auto &wave : m_Waves) wave->UpdateFade();
  for (auto it = m_Waves.begin(); it != m_Waves.end(); ++it)
    if ((*it)->IsExpired()) {
      m_Waves.erase(it);
      break;
    }
}

// Returns null for a mesh that Apply has not yet seen.
std::vector<WaterWaveVertex> *WaterWaveDeformer::GetVertices(Mesh *mesh) {
  auto it = m_Vertices.find(mesh);
  return it == m_Vertices.end() ? nullptr : &it->second;
}

// Returns -1 for a null object. An object with a nonzero type returns that type untouched. Any
// other object returns 0, and its waves advance even if it has no mesh.
int WaterWaveDeformer::Apply(GeomObject *object) {
  if (!object) return -1;
  if (const int type = object->GetType(); type != 0) return type;
  Mesh *mesh = object->GetMesh(0);
  UpdateWaves();
  if (!mesh) return 0;
  const Mesh::TVertexBytes &data = mesh->GetVertexData();
  const unsigned stride = mesh->GetStride();
  // Never more vertices than the data holds.
  const unsigned count =
      stride ? std::min<unsigned>(mesh->GetVertexCount(), static_cast<unsigned>(data.size() / stride)) : 0;
  // Using operator[] creates an empty entry on first sight. The table is built only while the
  // entry is empty, so later changes to the mesh are not picked up.
  std::vector<WaterWaveVertex> &vertices = m_Vertices[mesh];
  if (vertices.empty() && count > 0)
    vertices = BuildVertices(data.data(), stride, count, mesh->GetIndexData().data(),
                             static_cast<unsigned>(mesh->GetIndexData().size()));
  if (vertices.empty()) return 0;
  UpdateHeights(vertices);
  const CManagedVertexBufferPtr &buffer = mesh->GetManagedVertexBuffer();
  uint8_t *out = buffer ? static_cast<uint8_t *>(buffer->Lock(true)) : nullptr;
  if (!out) return 0;
  // Only z is written, at byte 8 of each vertex. The normal follows at byte 12 when the stride
  // leaves room for it. The write never runs past the buffer's size.
  const bool hasNormal = stride >= 24;
  const unsigned n = std::min<unsigned>(count, static_cast<unsigned>(vertices.size()));
  const unsigned capacity = static_cast<unsigned>(std::min<size_t>(buffer->GetSize() / stride, n));
  for (unsigned i = 0; i < capacity; ++i) {
    std::memcpy(out + i * stride + 8, &vertices[i].position.z, 4);
    if (hasNormal) std::memcpy(out + i * stride + 12, &vertices[i].normal, 12);
  }
  return 0;
}
