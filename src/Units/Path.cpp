// Paths of the units: sampling by distance and the builders.
#include "Engine/Units/Path.h"

#include <cmath>
#include <limits>

#include "Engine/Scene/Object.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Geometry.h"
#include "Engine/Utils/Log.h"

namespace {

const float kPi = 3.14159265358979f;

D3DXVECTOR3 Normalised(const D3DXVECTOR3 &v) {
  D3DXVECTOR3 n(0.0f, 0.0f, 0.0f);
  const float length = D3DXVec3Length(&v);
  if (length > 0.0f) n = v / length;
  return n;
}

float Length(const D3DXVECTOR3 &v) { return D3DXVec3Length(&v); }

float AngleBetween(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &a, &b);
  return std::atan2(D3DXVec3Length(&c), D3DXVec3Dot(&a, &b));
}

}  // namespace

size_t CPath::GetHeldBytes() const {
  return sizeof(CPath) + m_RouteNodes.size() * sizeof(NetNode *) + m_PolylineKeys.size() * sizeof(PathKey) +
         m_Curve.GetBuiltBytes();
}

// Polyline keys carry cumulative distances, so the last one is the total; arc length is the span
// in radians times the radius, e.g. span pi/2 at radius 4 gives about 6.28.
float CPath::GetLength() {
  switch (m_iKind) {
    case KIND_CURVE:
      return m_Curve.GetLength();
    case KIND_POLYLINE:
      return m_PolylineKeys.empty() ? 0.0f : m_PolylineKeys.back().m_fDistance;
    case KIND_LINE:
      return Length(m_vLineEnd - m_vLineStart);
    case KIND_ARC:
      return m_fArcSpan * m_fArcRadius;
    default:
      return 0.0f;
  }
}

// Distance is taken by reference and, on a looping path longer than zero, wrapped into range and
// written back to the caller, e.g. length 10 and distance 23 become 3. Returns true while the
// distance lies on the path; past the end, line, polyline and curve still store the clamped end
// point. Results go to the cached position that later reads of this path use.
bool CPath::GetPositionAt(float &distance, D3DXVECTOR3 *position) {
  if (m_iKind != KIND_EMPTY && m_bLoop) {
    const float length = GetLength();
    // A zero-length loop has nothing to wrap around.
    if (length > 0.0f && distance > length) distance = std::fmod(distance, length);
  }
  const float d = distance;
  switch (m_iKind) {
    case KIND_CURVE: {
      const float end = m_Curve.GetLength();
      if (m_Curve.GetSpline().IsDirty()) m_Curve.GetSpline().Build();
      const bool inside = d <= end;
      // Distances past the end are sampled at the end; the direction is only updated when the
      // curve returns a point, while the output always gets the cached position.
      if (m_Curve.GetPoint(inside ? d : end, &m_vPosition)) m_vDirection = m_Curve.GetDirection();
      *position = m_vPosition;
      return inside;
    }
    case KIND_POLYLINE: {
      const size_t n = m_PolylineKeys.size();
      if (n < 2) return false;
      if (d >= m_PolylineKeys[n - 1].m_fDistance) {
        m_vPosition = m_PolylineKeys[n - 1].m_Position;
        m_vDirection = Normalised(m_PolylineKeys[n - 1].m_Position - m_PolylineKeys[n - 2].m_Position);
        *position = m_vPosition;
        return false;
      }
      size_t k = 1;
      while (k < n - 1 && !(m_PolylineKeys[k].m_fDistance > d)) ++k;
      const PathKey &a = m_PolylineKeys[k - 1], &b = m_PolylineKeys[k];
      const float span = b.m_fDistance - a.m_fDistance;
      // Duplicate points make a zero-length segment; t = 0 avoids dividing by zero there.
      const float t = span > 0.0f ? (d - a.m_fDistance) / span : 0.0f;
      m_vPosition = a.m_Position + (b.m_Position - a.m_Position) * t;
      m_vDirection = Normalised(b.m_Position - a.m_Position);
      *position = m_vPosition;
      return true;
    }
    case KIND_LINE: {
      if (m_vLineStart == m_vLineEnd) {
        m_vPosition = m_vLineStart;
        *position = m_vPosition;
        return false;
      }
      const D3DXVECTOR3 u = Normalised(m_vLineEnd - m_vLineStart);
      const float length = Length(m_vLineEnd - m_vLineStart);
      // A distance equal to the length already counts as past the end, although the end point is
      // still written.
      const bool inside = length > d;
      D3DXVECTOR3 p = m_vLineStart + u * (inside ? d : length);
      if (m_bProjectOnSurface && m_pSurface) m_pSurface->ProjectToSurface(p.x, p.y, &p);
      m_vPosition = p;
      *position = p;
      return inside;
    }
    case KIND_ARC: {
      if (!(m_fArcRadius > 0.0f)) return false;
      const float a = d / m_fArcRadius;
      // The arc length travelled becomes an angle, e.g. d = 3 at radius 2 gives 1.5 radians; at or
      // beyond the span the call fails without clamping or touching the output.
      if (m_fArcSpan <= a) return false;
      const float theta = m_iArcTurn == TURN_DECREASING ? m_fArcStartAngle - a : m_fArcStartAngle + a;
      // Starting from the caller's vector keeps its z unless projection onto the surface replaces
      // it.
      D3DXVECTOR3 out = *position;
      out.x = m_vArcCentre.x + m_fArcRadius * std::cos(theta);
      out.y = m_vArcCentre.y + m_fArcRadius * std::sin(theta);
      if (m_bProjectOnSurface && m_pSurface && !m_pSurface->ProjectToSurface(out.x, out.y, &out)) return false;
      *position = out;
      m_vPosition = out;
      const float s = m_iArcTurn == TURN_DECREASING ? 1.0f : -1.0f;
      // Tangent from the radius vector turned a quarter turn: (-ry, rx) for increasing angles,
      // (ry, -rx) for decreasing ones.
      m_vDirection = Normalised(D3DXVECTOR3(s * (out.y - m_vArcCentre.y), -s * (out.x - m_vArcCentre.x), 0.0f));
      return true;
    }
    default:
      return false;
  }
}

// Coarse nearest point: samples 31 evenly spaced distances from 0 to the length (every 2 units on
// a 60-unit path) and keeps the closest, reporting its distance along the path. Looping is
// switched off so the final sample is not wrapped to 0, and the flag is restored on every exit.
bool CPath::FindNearestPosition(D3DXVECTOR3 *position, float *distance, const D3DXVECTOR3 &point) {
  const float length = GetLength();
  const float step = length / 30.0f;
  const bool loop = m_bLoop;
  m_bLoop = false;
  float bestDistance = std::numeric_limits<float>::max();
  bool found = false;
  for (int k = 0; k <= 30; ++k) {
    float s = static_cast<float>(k) * step;
    // Seeded with the query point because arc samples keep the incoming z.
    D3DXVECTOR3 sample = point;
    // The very end counts as a valid sample for every kind.
    if (!GetPositionAt(s, &sample) && !(k == 30 && m_iKind != KIND_EMPTY && m_iKind != KIND_ARC)) {
      m_bLoop = loop;
      return false;
    }
    // The arc's last sample sits exactly at the span, where GetPositionAt fails, so it is dropped
    // before being compared.
    if (k == 30 && m_iKind == KIND_ARC) break;
    const float d = Length(sample - point);
    if (d < bestDistance) {
      bestDistance = d;
      *position = sample;
      *distance = s;
      found = true;
    }
  }
  m_bLoop = loop;
  return found;
}

// Samples steps evenly spaced distances from the path start up to d, e.g. d = 10 and steps = 4
// give 2.5, 5, 7.5 and 10. A negative distance, a failed sample or an occupied point counts as
// blocked; since d is capped at the length, for line, polyline and arc a window reaching the end
// fails at its last sample.
bool CPath::IsOccupiedAhead(float distance, int steps, UnitManager *manager, CUnit *unit) {
  if (distance < 0.0f) return true;
  if (steps < 1) return false;
  const float d = std::min(GetLength(), distance);
  for (int k = 1; k <= steps; ++k) {
    float s = d * static_cast<float>(k) / static_cast<float>(steps);
    D3DXVECTOR3 sample(0.0f, 0.0f, 0.0f);
    if (!GetPositionAt(s, &sample)) return true;
    if (manager && manager->IsPositionOccupied(sample, unit)) return true;
  }
  return false;
}

// Same sampling with looping off; true once any sample fails. For line, polyline and arc the
// sample at the full length fails, so any distance at or beyond the length returns true.
bool CPath::ReachesEndWithin(float distance, int steps) {
  if (distance < 0.0f) return true;
  if (steps < 1) return false;
  const bool loop = m_bLoop;
  m_bLoop = false;
  const float d = std::min(GetLength(), distance);
  bool result = false;
  for (int k = 1; k <= steps && !result; ++k) {
    float s = d * static_cast<float>(k) / static_cast<float>(steps);
    D3DXVECTOR3 sample(0.0f, 0.0f, 0.0f);
    if (!GetPositionAt(s, &sample)) result = true;
  }
  m_bLoop = loop;
  return result;
}

// Resets only the kind and the stored points; the loop flag and the line and arc fields keep their
// values.
void CPath::Clear() {
  m_iKind = KIND_EMPTY;
  m_RouteNodes.clear();
  m_PolylineKeys.clear();
  m_Curve.Clear();
}

// Keys hold cumulative distance, e.g. (0,0), (3,0), (3,4) give 0, 3 and 7.
bool CPath::SetPolylineFromPoints(const std::vector<D3DXVECTOR3> &points) {
  if (points.size() < 2) return false;
  m_iKind = KIND_POLYLINE;
  m_PolylineKeys.clear();
  float distance = 0.0f;
  for (size_t i = 0; i < points.size(); ++i) {
    if (i > 0) distance += Length(points[i] - points[i - 1]);
    m_PolylineKeys.push_back(PathKey{distance, points[i]});
  }
  return true;
}

// Routes across the surface's net between two nodes: five or more route nodes become a smooth
// curve through all of them, fewer a polyline. The kind is set to empty first, so every failure
// leaves an empty path.
bool CPath::BuildFromNodes(NetNode *from, NetNode *to) {
  m_bLoop = false;
  m_iKind = KIND_EMPTY;
  if (!to || !m_pSurface || !m_pSurface->IsInitialised() || !from || from == to) return false;
  m_RouteNodes.clear();
  if (!m_pSurface->GetNet().FindPath(from, to, m_RouteNodes, m_bThinRoutes)) return false;
  const size_t n = m_RouteNodes.size();
  if (n >= 5) {
    m_iKind = KIND_CURVE;
    m_Curve.Clear();
    for (NetNode *node : m_RouteNodes) m_Curve.AddPoint(node->GetPosition());
    return true;
  }
  std::vector<D3DXVECTOR3> points;
  for (NetNode *node : m_RouteNodes) points.push_back(node->GetPosition());
  return SetPolylineFromPoints(points);
}

bool CPath::BuildFromPosition(const D3DXVECTOR3 &start, NetNode *to) {
  m_bLoop = false;
  m_iKind = KIND_EMPTY;
  if (!to || !m_pSurface || !m_pSurface->IsInitialised()) return false;
  m_RouteNodes.clear();
  if (!m_pSurface->GetNet().FindPathFromPosition(start, to, m_RouteNodes, m_bThinRoutes)) return false;
  const size_t n = m_RouteNodes.size();
  if (n == 0) return false;
  // From six route nodes the curve starts at the exact start position and passes the inner nodes,
  // skipping the first node (the one picked near the start) and the last; shorter routes become a
  // polyline from start through every node.
  if (n >= 6) {
    m_iKind = KIND_CURVE;
    m_Curve.Clear();
    m_Curve.AddPoint(start);
    for (size_t i = 1; i + 1 < n; ++i) m_Curve.AddPoint(m_RouteNodes[i]->GetPosition());
    return true;
  }
  std::vector<D3DXVECTOR3> points{start};
  for (NetNode *node : m_RouteNodes) points.push_back(node->GetPosition());
  return SetPolylineFromPoints(points);
}

bool CPath::BuildToPosition(const D3DXVECTOR3 &start, const D3DXVECTOR3 &end) {
  m_bLoop = false;
  m_iKind = KIND_EMPTY;
  if (!m_pSurface) return false;
  NetNode *node = m_pSurface->GetNodeNear(end.x, end.y);
  if (!node || !BuildFromPosition(start, node)) return false;
  // Requested x and y with the height of the node found near them, appended after the route so the
  // path ends at the exact end point.
  const D3DXVECTOR3 e(end.x, end.y, node->m_fZ);
  if (m_iKind == KIND_POLYLINE) {
    m_PolylineKeys.push_back(PathKey{m_PolylineKeys.back().m_fDistance + Length(e - node->GetPosition()), e});
  } else if (m_iKind == KIND_CURVE) {
    m_Curve.AddPoint(e);
  }
  return true;
}

bool CPath::BuildLine(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to) {
  m_bLoop = false;
  m_iKind = KIND_LINE;
  m_vLineStart = from;
  m_vLineEnd = to;
  if (from != to) m_vDirection = Normalised(to - from);
  return true;
}

bool CPath::BuildArc(const D3DXVECTOR3 &start, const D3DXVECTOR3 &centre, int turn, float span) {
  m_bLoop = false;
  m_iKind = KIND_ARC;
  m_vArcCentre = centre;
  m_vLineStart = start;
  m_iArcTurn = turn;
  m_fArcSpan = span;
  float yaw = 0.0f;
  DirectionToAngles(start - centre, &yaw, nullptr);
  m_fArcStartAngle = yaw;
  // The radius is 1% larger than the start's distance from the centre, e.g. 10 becomes 10.1.
  m_fArcRadius = 1.01f * Length(start - centre);
  return m_fArcRadius > 0.0f;
}

// Builds an 11-point curve sweeping around C from A to B: each inner point turns A's direction a
// further tenth of the angle between them, and its radius blends linearly from |A - C| to |B - C|,
// e.g. radii 4 and 8 give radius 6 at the fifth point.
bool CPath::BuildRoundPath(const D3DXVECTOR3 &A, const D3DXVECTOR3 &C, const D3DXVECTOR3 &B) {
  m_bLoop = false;
  m_iKind = KIND_CURVE;
  m_Curve.Clear();
  const D3DXVECTOR3 a = A - C, b = B - C;
  const float rA = Length(a), rB = Length(b);
  const D3DXVECTOR3 ua = Normalised(a), ub = Normalised(b);
  const float alpha = AngleBetween(ua, ub);
  D3DXVECTOR3 n;
  const D3DXVECTOR3 up(0.0f, 0.0f, 1.0f);
  D3DXVec3Cross(&n, &ub, &up);
  // n = ub x up is horizontal and perpendicular to ub; A lying on n's side picks positive
  // rotation, so each step turns toward B rather than away.
  const float sign = AngleBetween(n, ua) < kPi / 2.0f ? 1.0f : -1.0f;
  m_Curve.AddPoint(A);
  for (int i = 1; i <= 9; ++i) {
    const float f = static_cast<float>(i) / 10.0f;
    D3DXMATRIX rotation;
    D3DXMatrixRotationZ(&rotation, sign * static_cast<float>(i) * alpha / 10.0f);
    D3DXVECTOR3 r;
    D3DXVec3TransformNormal(&r, &ua, &rotation);
    m_Curve.AddPoint(C + r * ((1.0f - f) * rA + f * rB));
  }
  m_Curve.AddPoint(B);
  return true;
}

bool CPath::BuildRoundPathBetweenObjects(const D3DXVECTOR3 &start, Object *centre, Object *end) {
  m_bLoop = false;
  if (!centre || !end || centre == end) return false;
  return BuildRoundPath(start, *centre->GetWorldPosition(), *end->GetWorldPosition());
}

bool CPath::BuildCustomPath(const std::vector<D3DXVECTOR3> &points) {
  m_bLoop = false;
  Clear();
  if (points.size() < 2) {
    LogPrintf(GlobalLog, "Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n");
    return false;
  }
  // Two or three points make a polyline, four or more a curve.
  if (points.size() <= 3) return SetPolylineFromPoints(points);
  m_iKind = KIND_CURVE;
  for (const D3DXVECTOR3 &p : points) m_Curve.AddPoint(p);
  return true;
}

bool CPath::BuildCustomPathPolyline(const std::vector<D3DXVECTOR3> &points) {
  m_bLoop = false;
  Clear();
  if (points.size() < 2) {
    LogPrintf(GlobalLog,
              "Error at function CPath::BuildCustomPathPolyline not enough points, must be at least 2.\n");
    return false;
  }
  return SetPolylineFromPoints(points);
}

// Resamples source at count evenly spaced distances including both ends, e.g. length 20 and count
// 5 give 0, 5, 10, 15 and 20. Each sample is read back from the source's cached position, whatever
// GetPositionAt returned. A looping source is closed by repeating the first sample, and the loop
// flag is copied after BuildCustomPath has reset it.
bool CPath::BuildFromSamples(CPath &source, int count) {
  m_bLoop = false;
  m_iKind = KIND_EMPTY;
  if (count < 3) return false;
  const float length = source.GetLength();
  std::vector<D3DXVECTOR3> samples;
  for (int k = 0; k < count; ++k) {
    float s = length * static_cast<float>(k) / static_cast<float>(count - 1);
    D3DXVECTOR3 p(0.0f, 0.0f, 0.0f);
    source.GetPositionAt(s, &p);
    samples.push_back(source.GetCurrentPosition());
  }
  if (source.IsLoop()) samples.push_back(samples.front());
  const bool ok = BuildCustomPath(samples);
  m_bLoop = source.IsLoop();
  return ok;
}

// Replaces this path with a bridge from its point at currentDistance onto newPath, writing where
// travel continues on newPath. With zero bridgeLength it is a straight line to the nearest sampled
// point; otherwise a four-point curve leaves along the current direction and joins newPath
// bridgeLength beyond that point, inner points a third of bridgeLength along each tangent.
bool CPath::BuildIntermediatePath(float currentDistance, CPath *newPath, float *outDistance, float bridgeLength) {
  if (!newPath) {
    LogPrintf(GlobalLog, "Error at function CPath::BuildIntermediatePath, new path is null.\n");
    return false;
  }
  D3DXVECTOR3 p0(0.0f, 0.0f, 0.0f);
  float s0 = currentDistance;
  if (!GetPositionAt(s0, &p0)) {
    LogPrintf(GlobalLog,
              "Error at function CPath::BuildIntermediatePath, failed to get initial position on this path.\n");
    return false;
  }
  const D3DXVECTOR3 d0 = m_vDirection;
  D3DXVECTOR3 q;
  float s = 0.0f;
  if (!newPath->FindNearestPosition(&q, &s, p0)) {
    LogPrintf(GlobalLog,
              "Error at function CPath::BuildIntermediatePath, failed to get nearest position on new path.\n");
    return false;
  }
  if (bridgeLength == 0.0f) {
    BuildLine(p0, q);
    *outDistance = s;
    return true;
  }
  Clear();
  m_iKind = KIND_CURVE;
  m_Curve.AddPoint(p0);
  m_Curve.AddPoint(p0 + d0 * (bridgeLength / 3.0f));
  float s1 = s + bridgeLength;
  D3DXVECTOR3 r(0.0f, 0.0f, 0.0f);
  if (!newPath->GetPositionAt(s1, &r)) {
    LogPrintf(GlobalLog,
              "Error at function CPath::BuildIntermediatePath, failed to get additional position on new path.\n");
    Clear();
    return false;
  }
  const D3DXVECTOR3 d1 = newPath->GetDirection();
  m_Curve.AddPoint(r - d1 * (bridgeLength / 3.0f));
  m_Curve.AddPoint(r);
  *outDistance = s1;
  return true;
}

void CPath::DrawDebug(CDebugInfo *debug) {
  if (!debug) return;
  const bool loop = m_bLoop;
  m_bLoop = false;
  const D3DXCOLOR red(1.0f, 0.0f, 0.0f, 1.0f), blue(0.0f, 0.0f, 1.0f, 1.0f), green(0.0f, 1.0f, 0.0f, 1.0f);
  switch (m_iKind) {
    case KIND_CURVE:
      if (m_Curve.GetControlPointCount() > 0) {
        m_Curve.DebugDraw(blue);
        D3DXVECTOR3 p(0.0f, 0.0f, 0.0f);
        float s = 0.0f;
        GetPositionAt(s, &p);
        debug->AddBox(p, 1.0f, 1.0f, 1.0f, red);
        s = GetLength() - 0.01f;
        GetPositionAt(s, &p);
        debug->AddBox(p, 1.0f, 1.0f, 1.0f, red);
      }
      break;
    case KIND_POLYLINE:
      if (m_PolylineKeys.size() >= 2) {
        debug->AddBox(m_PolylineKeys.front().m_Position, 1.0f, 1.0f, 1.0f, red);
        for (size_t i = 1; i < m_PolylineKeys.size(); ++i)
          debug->AddLine(m_PolylineKeys[i - 1].m_Position, m_PolylineKeys[i].m_Position, (i % 2) ? blue : red);
        debug->AddBox(m_PolylineKeys.back().m_Position, 1.0f, 1.0f, 1.0f, red);
      }
      break;
    case KIND_LINE:
      debug->AddLine(m_vLineStart, m_vLineEnd, blue);
      break;
    case KIND_ARC: {
      const float length = GetLength();
      for (int i = 1; i <= 9; ++i) {
        float s0 = static_cast<float>(i - 1) * length / 10.0f, s1 = static_cast<float>(i) * length / 10.0f;
        D3DXVECTOR3 a = m_vArcCentre, b = m_vArcCentre;
        if (GetPositionAt(s0, &a) && GetPositionAt(s1, &b)) debug->AddLine(a, b, green);
      }
      break;
    }
    default:
      break;
  }
  m_bLoop = loop;
}
