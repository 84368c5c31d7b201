/*
 * Builds a smooth path through appended control points as a chain of cubic Bezier segments, each
 * timed by its measured length, and resamples that chain into a CSpline for lookups. AddPoint
 * creates the first segment once four points exist. Each later point adds a segment that starts at
 * the middle of the previous one, so neighbouring segments overlap in time. AddPoint also clears
 * m_bBuilt; GetPoint, GetLength and DebugDraw then rebuild lazily, while SetSamplesPerSegment
 * rebuilds at once.
 */
#include "Engine/Utils/PathCurve.h"

namespace {

// The cubic in Bernstein form, weights in double precision.
D3DXVECTOR3 BezierPoint(const D3DXVECTOR3 *p, float s) {
  double t = s, u = 1.0 - t;
  // The Bernstein weights always sum to 1; at s = 0.5 they are 1/8, 3/8, 3/8 and 1/8.
  double w0 = u * u * u, w1 = 3.0 * t * u * u, w2 = 3.0 * t * t * u, w3 = t * t * t;
  return D3DXVECTOR3(static_cast<float>(w0 * p[0].x + w1 * p[1].x + w2 * p[2].x + w3 * p[3].x),
                     static_cast<float>(w0 * p[0].y + w1 * p[1].y + w2 * p[2].y + w3 * p[3].y),
                     static_cast<float>(w0 * p[0].z + w1 * p[1].z + w2 * p[2].z + w3 * p[3].z));
}

D3DXVECTOR3 Mid(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) { return (a + b) * 0.5f; }

}  // namespace

float CPathCurve::MeasureBezier(const TBezierSegment &segment) const {
  // The result is the sum of chords between samples spaced step apart, so it slightly
  // underestimates a curved segment.
  const float step = 1.0f / m_iLengthSteps;
  D3DXVECTOR3 previous = segment.m_P[0];
  float length = 0.0f;
  for (float s = step; s < 1.0f; s += step) {
    D3DXVECTOR3 point = BezierPoint(segment.m_P, s);
    D3DXVECTOR3 chord = point - previous;
    length += D3DXVec3Length(&chord);
    previous = point;
  }
  // The last chord always ends exactly at P[3], whatever value the float loop stopped at.
  D3DXVECTOR3 chord = segment.m_P[3] - previous;
  return length + D3DXVec3Length(&chord);
}

void CPathCurve::AddPoint(const D3DXVECTOR3 &position) {
  m_ControlPoints.push_back(position);
  m_bBuilt = false;
  const size_t n = m_ControlPoints.size();
  // With fewer than four points there is no segment, so EvaluateBezier fails and Build produces
  // nothing.
  if (n < 4) return;

  TBezierSegment segment;
  if (n == 4) {
    for (int i = 0; i < 4; ++i) segment.m_P[i] = m_ControlPoints[i];
    segment.m_fStartTime = 0.0f;
  } else {
    // Split (P0, P1, A, B) at its middle and head from there for the newest
    // point, keeping the tangent of the second half.
    const TBezierSegment &last = m_BezierSegments.back();
    // a and b always equal the previous segment's P2 and P3, because every segment stores control
    // points n-2 and n-1 as its last two.
    const D3DXVECTOR3 &a = m_ControlPoints[n - 3];
    const D3DXVECTOR3 &b = m_ControlPoints[n - 2];
    D3DXVECTOR3 m01 = Mid(last.m_P[0], last.m_P[1]);
    D3DXVECTOR3 m1a = Mid(last.m_P[1], a);
    D3DXVECTOR3 mab = Mid(a, b);
    D3DXVECTOR3 q = Mid(m01, m1a);
    D3DXVECTOR3 r = Mid(m1a, mab);
    // One de Casteljau split at 0.5: s is the midpoint of the previous curve and r is the first
    // inner control point of its second half, so the new segment leaves s in the same direction.
    D3DXVECTOR3 s = Mid(q, r);
    segment.m_P[0] = s;
    segment.m_P[1] = r;
    segment.m_P[2] = b;
    segment.m_P[3] = m_ControlPoints[n - 1];
    // Takes half of the previous time span, e.g. 10..16 gives a start of 13. The point s, however,
    // is at parameter 0.5, which need not be half of the segment's length.
    segment.m_fStartTime = last.m_fEndTime - (last.m_fEndTime - last.m_fStartTime) * 0.5f;
  }
  // m_fTotal follows the newest end time, so the overlapped halves are counted only once.
  segment.m_fEndTime = segment.m_fStartTime + MeasureBezier(segment);
  m_fTotal = segment.m_fEndTime;
  m_BezierSegments.push_back(segment);
}

size_t CPathCurve::GetBuiltBytes() const {
  // Build samples each Bezier segment into m_iSamplesPerSegment spline keys,
  // and adds the last control point.
  const size_t keys = m_BezierSegments.size() * static_cast<size_t>(m_iSamplesPerSegment) + 1;
  // Uses element counts only; spare vector capacity is not included.
  return m_ControlPoints.size() * sizeof(D3DXVECTOR3) + m_BezierSegments.size() * sizeof(TBezierSegment) +
         keys * CSpline::BytesPerKey();
}

void CPathCurve::Clear() {
  m_ControlPoints.clear();
  m_BezierSegments.clear();
  m_Spline.Clear();
  m_fTotal = 0.0f;
  m_bBuilt = false;
}

// Segments are searched newest first, so where two overlap in time the later one wins. m_Direction
// comes from a forward step of 0.01 in parameter.
bool CPathCurve::EvaluateBezier(float time, D3DXVECTOR3 *out) {
  if (m_ControlPoints.size() < 4 || time > m_fTotal || time < 0.0f) return false;
  for (auto it = m_BezierSegments.rbegin(); it != m_BezierSegments.rend(); ++it) {
    if (it->m_fStartTime <= time && time <= it->m_fEndTime) {
      float span = it->m_fEndTime - it->m_fStartTime;
      // A segment of zero length is evaluated at its start.
      float s = span > 0.0f ? (time - it->m_fStartTime) / span : 0.0f;
      *out = BezierPoint(it->m_P, s);
      D3DXVECTOR3 step = BezierPoint(it->m_P, s + 0.01f) - *out;
      D3DXVec3Normalize(&m_Direction, &step);
      return true;
    }
  }
  return false;
}

void CPathCurve::Build() {
  m_Spline.Clear();
  m_bBuilt = true;
  // Fewer than four control points make no Bezier segment: nothing to walk.
  if (m_BezierSegments.empty()) return;

  // Example: 2 segments, 8 samples each and a total of 32 give a step of 2. Keys are taken at
  // times 0, 2, ..., 28, and the loop stops when 32 - 30 is no longer above 2; with the final
  // control point that makes 16 keys.
  const float step = m_fTotal / (static_cast<float>(m_BezierSegments.size()) * m_iSamplesPerSegment);
  if (m_fTotal > step) {
    float c = 0.0f;
    do {
      D3DXVECTOR3 point(0.0f, 0.0f, 0.0f);
      EvaluateBezier(c, &point);
      // Key time is passed as 0 because CSpline::Build overwrites it with the cumulative length.
      m_Spline.AddPoint({0.0f, point});
      c += step;
    } while (m_fTotal - c > step);
  }
  // The path ends exactly on the last control point, which is also the last segment's end.
  m_Spline.AddPoint({0.0f, m_ControlPoints.back()});
}

// time is measured in the spline's own Catmull-Rom lengths, not in the Bezier segment times.
bool CPathCurve::GetPoint(float time, D3DXVECTOR3 *out) {
  if (!m_bBuilt) Build();
  if (!m_Spline.GetPoint(time, out)) return false;
  m_Direction = m_Spline.GetDirection();
  return true;
}

float CPathCurve::GetLength() {
  if (!m_bBuilt) Build();
  return m_Spline.GetLength();
}

// Values below 1 are clamped to 1, and the rebuild happens now rather than lazily.
void CPathCurve::SetSamplesPerSegment(int samples) {
  m_iSamplesPerSegment = samples < 1 ? 1 : samples;
  Build();
}

void CPathCurve::DebugDraw(const D3DXCOLOR &color) {
  if (!m_bBuilt) Build();
  m_Spline.DebugDraw(color);
}
