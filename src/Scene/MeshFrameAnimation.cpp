/*
 * Plays vertex-morph animation. SoftwareMesh copies the leading MorphVertex part (position and
 * normal) of each packed vertex. MeshFrameAnimation maps its timer onto the key frame times,
 * giving the index of the pair of frames that bracket the time and the fraction between them.
 * Mesh::Morph then blends two such frames into the vertex buffer. GetFrame reports index 0 until
 * Start succeeds.
 */
#include "Engine/Scene/MeshFrameAnimation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <d3dx9.h>

#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/ScenePack.h"

SoftwareMesh::SoftwareMesh(const ScenePack::Mesh &message) {
  const size_t stride = D3DXGetFVFVertexSize(static_cast<DWORD>(message.vertexformat()));
  const std::string &bytes = message.vertices();
  if (stride < sizeof(MorphVertex) || message.numvertices() <= 0) return;
  // The count is capped by the bytes actually present: 100 claimed vertices in 2000 bytes at
  // stride 32 give 62.
  const size_t count = std::min<size_t>(static_cast<size_t>(message.numvertices()), bytes.size() / stride);
  m_Vertices.resize(count);
  for (size_t i = 0; i < count; ++i)
    std::memcpy(&m_Vertices[i], bytes.data() + i * stride, sizeof(MorphVertex));
}

void MeshFrameAnimation::Start(float start, float end, float position, float speed, int cycles,
                               bool rewindAtEnd) {
  // Needs at least two key frames and end after start; otherwise the previous state stays.
  if (m_FrameTimes.size() < 2 || !(end > start)) return;
  m_iCycles = cycles;
  m_bRewindAtEnd = rewindAtEnd;
  m_fStart = start;
  m_fLength = end - start;
  m_Timer.SetSpeed(speed);
  m_bActive = true;
  m_Timer.SetTime(position);
}

void MeshFrameAnimation::GetFrame(unsigned int &index, float *fraction, float *time) {
  index = 0;
  if (!m_bActive || m_FrameTimes.size() < 2 || !(m_fLength > 0.0f)) return;
  const double t = m_Timer.GetTime();
  // Wraps negative times forward: with length 2 and t = -0.5, fmod gives -0.5 and p becomes 1.5.
  float p = static_cast<float>(std::fmod(t, static_cast<double>(m_fLength)));
  if (p < 0.0f) p += m_fLength;
  // -1 loops forever. With length 2 and 3 cycles, t = 6.1 gives floor 3, which stops the animation
  // at 0 or at the end.
  if (m_iCycles != -1 && std::floor(t / m_fLength) >= m_iCycles) {
    m_bActive = false;
    p = m_bRewindAtEnd ? 0.0f : m_fLength;
  }
  const float now = p + m_fStart;
  if (time) *time = now;
  if (fraction) *fraction = 0.0f;

  const size_t n = m_FrameTimes.size();
  const float first = m_FrameTimes.front(), last = m_FrameTimes.back();
  if (!(last > first)) return;
  // The guess assumes evenly spaced frames: with times 0,1,2,3,4 and now = 2.5 it is 2, and the
  // scan confirms or moves from there.
  const double guess =
      std::trunc((static_cast<double>(now) - first) * static_cast<double>(n - 1) / (last - first));
  if (guess < 0.0 || guess > static_cast<double>(n - 1)) return;
  size_t g = static_cast<size_t>(guess);
  // At the last frame the last segment is used with fraction 1.
  if (g == n - 1) {
    index = static_cast<unsigned int>(n - 2);
    if (fraction) *fraction = 1.0f;
    return;
  }
  auto found = [&](size_t i) {
    index = static_cast<unsigned int>(i);
    const float span = m_FrameTimes[i + 1] - m_FrameTimes[i];
    if (fraction) *fraction = span > 0.0f ? (now - m_FrameTimes[i]) / span : 0.0f;
  };
  // If now falls in no segment, the index stays 0 and the fraction stays 0.
  if (now >= m_FrameTimes[g]) {
    for (size_t i = g; i + 1 < n; ++i)
      if (m_FrameTimes[i] <= now && now <= m_FrameTimes[i + 1]) return found(i);
  } else {
    for (size_t i = g; i-- > 0;)
      if (m_FrameTimes[i] <= now && now <= m_FrameTimes[i + 1]) return found(i);
  }
}

void Mesh::Morph(float fraction, const SoftwareMesh *from, const SoftwareMesh *to) {
  if (!m_pVertexBuffer || !from || !to) return;
  uint8_t *data = static_cast<uint8_t *>(m_pVertexBuffer->Lock(true));
  if (!data || m_uStride < sizeof(MorphVertex)) return;
  // Fraction 0.25 gives 0.75 of from plus 0.25 of to; normals are not renormalized.
  const float t = fraction, s = 1.0f - fraction;
  const std::vector<MorphVertex> &a = from->GetVertices();
  const std::vector<MorphVertex> &b = to->GetVertices();
  // Only vertices both frames and the buffer hold.
  size_t count =
      std::min<size_t>({m_uVertexCount, a.size(), b.size(), m_pVertexBuffer->GetSize() / m_uStride});
  for (size_t i = 0; i < count; ++i) {
    MorphVertex v;
    v.m_vPosition = a[i].m_vPosition * s + b[i].m_vPosition * t;
    v.m_vNormal = a[i].m_vNormal * s + b[i].m_vNormal * t;
    // Only the leading bytes are overwritten; the rest of each vertex stays as it was.
    std::memcpy(data + i * m_uStride, &v, sizeof(v));
  }
}
