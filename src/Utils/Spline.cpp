/*
 * Catmull-Rom splines through key points, evaluated at roughly even speed: each segment keeps a
 * table that maps a fraction of its length to a curve parameter. The file also has Hermite
 * segments, whose tables are spaced by a fixed distance, and free functions that measure curve
 * length. AddPoint and RemovePoint mark the spline dirty. GetPoint and GetLength rebuild it first;
 * Build makes one segment per pair of neighbouring keys and writes cumulative lengths into the
 * keys' times. GetPoint copies the segment's direction into m_Direction, and FindPointAtDistance
 * walks GetPoint forward to find a point at a given straight-line distance.
 */
#include "Engine/Utils/Spline.h"

#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------- segment

CSpline::TSplineSegment::TSplineSegment(const D3DXVECTOR3 &p0, const D3DXVECTOR3 &p1, const D3DXVECTOR3 &p2,
                                        const D3DXVECTOR3 &p3)
    : m_P{p0, p1, p2, p3} {
  // m_fLength comes from a different sampling than the table below, so the table's final sum need
  // not equal it; that is why the last entry is set to 1 directly.
  m_fLength = CatmullRomCurveLength(p0, p1, p2, p3);

  // Table: the running chord length at s = i / 10 as a fraction.
  D3DXVECTOR3 previous = m_P[1];
  float sum = 0.0f;
  m_ArcTable.reserve(m_iSubdivisions + 1);
  // At i = 0 the sample is P1 itself, so the first chord is zero and entry 0 is 0.
  for (int i = 0; i <= m_iSubdivisions; ++i) {
    D3DXVECTOR3 point = CurvePoint(static_cast<float>(i) / m_iSubdivisions);
    D3DXVECTOR3 chord = point - previous;
    sum += D3DXVec3Length(&chord);
    previous = point;
    if (i == m_iSubdivisions)
      m_ArcTable.push_back(1.0f);
    else if (m_fLength > 0.0f)
      m_ArcTable.push_back(sum / m_fLength);
    else
      // A segment of no length: spread the parameter evenly.
      m_ArcTable.push_back(static_cast<float>(i) / m_iSubdivisions);
  }
}

size_t CSpline::BytesPerKey() {
  // The segment is held through a shared pointer, whose control block comes
  // with the segment's allocation.
  const TSplineSegment segment(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0),
                               D3DXVECTOR3(0, 0, 0));
  // Builds a temporary segment only to find how many floats its table reserves.
  return sizeof(TKeyPoint) + sizeof(std::shared_ptr<TSplineSegment>) + sizeof(TSplineSegment) +
         2 * sizeof(void *) + segment.m_ArcTable.capacity() * sizeof(float);
}

// s = 0 gives P1 and s = 1 gives P2; P0 and P3 only shape the tangents.
D3DXVECTOR3 CSpline::TSplineSegment::CurvePoint(float s) const {
  D3DXVECTOR3 point;
  D3DXVec3CatmullRom(&point, &m_P[0], &m_P[1], &m_P[2], &m_P[3], s);
  return point;
}

// An index outside 0..3 returns P0.
const D3DXVECTOR3 &CSpline::TSplineSegment::GetControlPoint(int index) const {
  if (index < 0 || index > 3) return m_P[0];
  return m_P[index];
}

// Finds the first table entry at or above fraction and interpolates linearly inside that interval.
// With ten subdivisions, entries 0.30 at i = 3 and 0.42 at i = 4, and fraction 0.36: within = 0.5,
// so s = 3.5 / 10 = 0.35.
void CSpline::TSplineSegment::Evaluate(float fraction, D3DXVECTOR3 *out) {
  for (int i = 1; i <= m_iSubdivisions; ++i) {
    // Written as !(a >= b), so a NaN fraction fails every comparison and reaches the logged error
    // below.
    if (!(m_ArcTable[i] >= fraction)) continue;
    float span = m_ArcTable[i] - m_ArcTable[i - 1];
    float within = span > 0.0f ? (fraction - m_ArcTable[i - 1]) / span : 0.0f;
    float s = (within + static_cast<float>(i - 1)) / m_iSubdivisions;
    *out = CurvePoint(s);
    // The direction comes from a backward difference of 0.01 in parameter.
    D3DXVECTOR3 step = *out - CurvePoint(s - 0.01f);
    D3DXVec3Normalize(&m_Direction, &step);
    return;
  }
  // Reached only when no entry is at or above fraction, such as a fraction above 1 or NaN; the
  // segment's end, P2, is returned.
  LogPrintf(GlobalLog, "Error! %f\n", fraction);
  *out = m_P[2];
}

float CatmullRomCurveLength(const D3DXVECTOR3 &p0, const D3DXVECTOR3 &p1, const D3DXVECTOR3 &p2,
                            const D3DXVECTOR3 &p3) {
  // Chords from p1 through s = 0.1, 0.15, ... up to s = 1.
  float length = 0.0f;
  D3DXVECTOR3 previous = p1;
  // The first chord covers s = 0..0.1 and each later one 0.05. The bound 1.000001 allows for
  // rounding in the accumulated s near 1.
  for (float s = 0.1f; s < 1.000001f; s += 0.05f) {
    D3DXVECTOR3 point;
    D3DXVec3CatmullRom(&point, &p0, &p1, &p2, &p3, s);
    D3DXVECTOR3 chord = point - previous;
    length += D3DXVec3Length(&chord);
    previous = point;
  }
  return length;
}

float HermiteCurveLength(const D3DXVECTOR3 &p1, const D3DXVECTOR3 &t1, const D3DXVECTOR3 &p2,
                         const D3DXVECTOR3 &t2) {
  float length = 0.0f;
  D3DXVECTOR3 previous = p1;
  // s is computed from i at each step, so no error accumulates across the 100 chords.
  for (int i = 1; i <= 100; ++i) {
    D3DXVECTOR3 point;
    D3DXVec3Hermite(&point, &p1, &t1, &p2, &t2, i * 0.01f);
    D3DXVECTOR3 chord = point - previous;
    length += D3DXVec3Length(&chord);
    previous = point;
  }
  return length;
}

// ---------------------------------------------------------------- Hermite segment

CSpline::THermiteSegment::THermiteSegment(const D3DXVECTOR3 &p1, const D3DXVECTOR3 &t1, const D3DXVECTOR3 &p2,
                                          const D3DXVECTOR3 &t2, float spacing)
    : m_P1(p1), m_T1(t1), m_P2(p2), m_T2(t2), m_fSpacing(spacing) {
  m_fLength = HermiteCurveLength(p1, t1, p2, t2);
  // Entry k: the parameter where the walked length reaches k x spacing,
  // found along the same 100 chords.
  m_Table.push_back(0.0f);
  if (m_fSpacing > 0.0f && m_fLength > 0.0f) {
    // Example: length 10 and spacing 3 give 4 entries, for distances 0, 3, 6 and 9; the final 1.0
    // makes 5, so the last interval covers 9..10.
    const size_t entries = static_cast<size_t>(m_fLength / m_fSpacing) + 1;
    float walked = 0.0f;
    D3DXVECTOR3 previous = p1;
    for (int i = 1; i <= 100 && m_Table.size() < entries; ++i) {
      const float s = i * 0.01f;
      const D3DXVECTOR3 point = CurvePoint(s);
      const D3DXVECTOR3 chord = point - previous;
      const float chordLength = D3DXVec3Length(&chord);
      // A while rather than an if, because one chord can pass more than one multiple of spacing
      // when spacing is shorter than the chord.
      while (m_Table.size() < entries && walked + chordLength >= m_Table.size() * m_fSpacing) {
        const float within = chordLength > 0.0f ? (m_Table.size() * m_fSpacing - walked) / chordLength : 0.0f;
        // The chord starts at parameter s - 0.01, and within places the target along it linearly.
        m_Table.push_back(s - 0.01f + 0.01f * within);
      }
      walked += chordLength;
      previous = point;
    }
  }
  // The closing 1.0 ends the last interval, which Evaluate stretches to m_fLength.
  m_Table.push_back(1.0f);
}

D3DXVECTOR3 CSpline::THermiteSegment::CurvePoint(float s) const {
  D3DXVECTOR3 point;
  D3DXVec3Hermite(&point, &m_P1, &m_T1, &m_P2, &m_T2, s);
  return point;
}

void CSpline::THermiteSegment::Evaluate(float distance, D3DXVECTOR3 *out) {
  // Entry k covers distances k x spacing up to the next entry; the search
  // starts where the last one ended and wraps around once.
  const size_t last = m_Table.size() - 1;
  const float d = std::clamp(distance, 0.0f, m_fLength);
  // Used when no interval matches, for example a NaN distance: the final interval.
  size_t found = last - 1;
  for (size_t n = 0; n < last; ++n) {
    // Starting from the previous hit lets calls with slowly increasing distance find their
    // interval on the first test.
    const size_t k = (m_uLastEntry + n) % last;
    const float from = k * m_fSpacing;
    const float to = k + 1 == last ? m_fLength : (k + 1) * m_fSpacing;
    if (d >= from && d <= to) {
      found = k;
      break;
    }
  }
  m_uLastEntry = found;
  const float from = found * m_fSpacing;
  const float to = found + 1 == last ? m_fLength : (found + 1) * m_fSpacing;
  const float within = to > from ? (d - from) / (to - from) : 0.0f;
  // Example: spacing 3 and d = 7.5 fall in interval 2 (6..9) with within = 0.5, so s is halfway
  // between m_Table[2] and m_Table[3].
  const float s = m_Table[found] + (m_Table[found + 1] - m_Table[found]) * within;
  *out = CurvePoint(s);
  // Stores the unnormalized step; GetDirection normalizes it when asked.
  m_Step = CurvePoint(s + 0.001f) - *out;
}

D3DXVECTOR3 CSpline::THermiteSegment::GetDirection() const {
  D3DXVECTOR3 direction;
  D3DXVec3Normalize(&direction, &m_Step);
  return direction;
}

// ---------------------------------------------------------------- spline

void CSpline::AddPoint(const TKeyPoint &key) {
  // The dirty flag postpones rebuilding until the next GetPoint or GetLength.
  m_Keys.push_back(key);
  m_bDirty = true;
}

void CSpline::RemovePoint(int index) {
  if (index < 0 || index >= GetPointCount()) return;
  m_Keys.erase(m_Keys.begin() + index);
  m_bDirty = true;
}

const CSpline::TKeyPoint *CSpline::GetKeyPoint(int index) const {
  if (index < 0 || index >= GetPointCount()) return nullptr;
  return &m_Keys[index];
}

// Segments are removed too, so GetPoint finds nothing until points are added again.
void CSpline::Clear() {
  m_Keys.clear();
  m_Segments.clear();
}

void CSpline::Build() {
  m_Segments.clear();
  const int n = GetPointCount();
  // This return leaves m_bDirty set, so every later GetPoint calls Build again and logs again.
  if (n < 2) {
    LogPrintf(GlobalLog, "Error: spline must have more than one point!");
    return;
  }
  m_Segments.reserve(n - 1);
  m_bDirty = false;

  float start = 0.0f;
  for (int i = 0; i + 1 < n; ++i) {
    // At the ends the first segment reuses key 0 as P0 and the last reuses the final key as P3, so
    // the curve still passes through every key.
    const D3DXVECTOR3 &p0 = m_Keys[i > 0 ? i - 1 : 0].m_Position;
    const D3DXVECTOR3 &p1 = m_Keys[i].m_Position;
    const D3DXVECTOR3 &p2 = m_Keys[i + 1].m_Position;
    const D3DXVECTOR3 &p3 = m_Keys[i + 2 < n ? i + 2 : n - 1].m_Position;
    auto segment = std::make_shared<TSplineSegment>(p0, p1, p2, p3);
    segment->m_fStartTime = start;
    segment->m_fEndTime = start + segment->GetLength();
    // Key i+1 receives its cumulative length; key 0's time is never written here.
    m_Keys[i + 1].m_fTime = segment->m_fEndTime;
    start = segment->m_fEndTime;
    m_Segments.push_back(segment);
  }
}

bool CSpline::GetPoint(float time, D3DXVECTOR3 *out) {
  if (m_bDirty) Build();
  for (const auto &segment : m_Segments) {
    // Segments are tested in order, so a time equal to a shared boundary goes to the earlier
    // segment. A time outside 0..total matches nothing and returns false.
    if (segment->m_fStartTime <= time && time <= segment->m_fEndTime) {
      float span = segment->m_fEndTime - segment->m_fStartTime;
      float fraction = span > 0.0f ? (time - segment->m_fStartTime) / span : 0.0f;
      segment->Evaluate(fraction, out);
      m_Direction = segment->GetDirection();
      return true;
    }
  }
  return false;
}

// After a successful Build, the last key's time is the total length; with a single key it is
// whatever time that key was added with.
float CSpline::GetLength() {
  if (m_bDirty) Build();
  if (m_Keys.empty()) return 0.0f;
  return m_Keys.back().m_fTime;
}

void CSpline::DebugDraw(const D3DXCOLOR &color) {
  if (m_Keys.empty()) return;
  CDebugInfo *overlay = CDebugInfo::GetInstance();
  D3DXVECTOR3 previous = m_Keys.front().m_Position;
  // Draws 1000 arrows at evenly spaced times; the last sample is at 0.999 of the length.
  for (int i = 0; i < 1000; ++i) {
    float time = i * 0.001f * m_Keys.back().m_fTime;
    D3DXVECTOR3 point;
    if (!GetPoint(time, &point)) continue;
    overlay->AddArrow(previous, point, 0.05f, 0.02f, color);
    previous = point;
  }
}

// Finds the point at straight-line distance from the point at time, not distance along the curve.
// It steps forward by 5% of distance until a sample is at least that far away, then solves for the
// exact crossing on the last chord.
bool CSpline::FindPointAtDistance(float time, float distance, D3DXVECTOR3 *out) {
  D3DXVECTOR3 start;
  if (!GetPoint(time, &start)) return false;
  if (!(distance > 0.0f)) {
    *out = start;
    return true;
  }
  const float step = distance * 0.05f;
  // A chord is never longer than its arc, and times are chord-measured arc lengths. So samples
  // before roughly time + distance cannot yet be far enough; the search starts one step short of
  // that.
  float t = time + distance - step;
  D3DXVECTOR3 previous = start;
  D3DXVECTOR3 sample;
  while (GetPoint(t, &sample)) {
    D3DXVECTOR3 offset = sample - start;
    if (D3DXVec3Length(&offset) >= distance) {
      // The point of the chord previous..sample at exactly `distance`:
      // |previous - start + k (sample - previous)| = distance, k in 0..1.
      D3DXVECTOR3 base = previous - start, chord = sample - previous;
      float a = D3DXVec3Dot(&chord, &chord);
      float b = 2.0f * D3DXVec3Dot(&base, &chord);
      float c = D3DXVec3Dot(&base, &base) - distance * distance;
      float k = 1.0f;
      // Larger root of a k^2 + b k + c = 0. Since previous is still inside the sphere, c is
      // negative and this root is the exit point along the chord.
      if (a > 0.0f) k = (-b + std::sqrt(std::max(0.0f, b * b - 4.0f * a * c))) / (2.0f * a);
      *out = previous + std::min(1.0f, std::max(0.0f, k)) * chord;
      return true;
    }
    previous = sample;
    // A step too small to move the time on would march for ever.
    float next = t + step;
    if (!(next > t)) break;
    t = next;
  }
  *out = m_Keys.back().m_Position;
  // Time ran past the end without reaching distance, and out already holds the last key.
  return true;
}
