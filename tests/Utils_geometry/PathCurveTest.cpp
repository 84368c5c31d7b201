// Paths rounded into Bezier chains and walked by distance.
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/PathCurve.h"

#include "GeometryTestSupport.h"

#include <cmath>
#include <vector>

namespace {

// Evaluates the cubic Bezier on control points p[0..3] at parameter s in Bernstein form, per
// component in double precision. For example, s = 0.5 weights the points 1/8, 3/8, 3/8, 1/8.
D3DXVECTOR3 Bezier(const D3DXVECTOR3 *p, double s) {
  double u = 1 - s;
  D3DXVECTOR3 out;
  for (int k = 0; k < 3; ++k)
    out[k] = static_cast<float>(u * u * u * p[0][k] + 3 * s * u * u * p[1][k] + 3 * s * s * u * p[2][k] +
                                s * s * s * p[3][k]);
  return out;
}

// Reference length from 10000 chords, far finer than the curve's own measure. A chord is never
// longer than its arc, so both measures fall slightly short, and this one falls short by less.
double BezierLength(const D3DXVECTOR3 *p) {
  double length = 0;
  D3DXVECTOR3 previous = p[0];
  for (int i = 1; i <= 10000; ++i) {
    D3DXVECTOR3 point = Bezier(p, i / 10000.0);
    length += Distance(point, previous);
    previous = point;
  }
  return length;
}

// Feeds the points in order. The tests then read the curve's results straight away, without
// calling Build first.
void AddPoints(CPathCurve &curve, const std::vector<D3DXVECTOR3> &points) {
  for (const D3DXVECTOR3 &p : points) curve.AddPoint(p);
}

// A path around three corners of a square and on.
const std::vector<D3DXVECTOR3> kZigZag = {{0, 0, 0},   {10, 0, 0},  {10, 10, 0},
                                          {20, 10, 0}, {20, 20, 0}, {30, 20, 0}};

// Four points make exactly one segment, whose end time is its own measured length.
TEST(PathCurve, FourPointsMakeOneBezierSegment) {
  CPathCurve curve;
  AddPoints(curve, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
  ASSERT_EQ(curve.GetBezierSegments().size(), 1u);
  const CPathCurve::TBezierSegment &segment = curve.GetBezierSegments()[0];
  EXPECT_EQ(segment.m_fStartTime, 0.0f);
  // Measured with 20 chords: a little short of the true length.
  EXPECT_NEAR(segment.m_fEndTime, BezierLength(segment.m_P), 0.002 * BezierLength(segment.m_P));
  // With one segment starting at time 0, the chain's length is that segment's end time.
  EXPECT_EQ(curve.GetBezierLength(), segment.m_fEndTime);

  D3DXVECTOR3 point;
  ASSERT_TRUE(curve.EvaluateBezier(0.0f, &point));
  // Tolerance 0: at time 0 the first control point comes back exactly.
  EXPECT_TRUE(Near(point, D3DXVECTOR3(0, 0, 0), 0));
  ASSERT_TRUE(curve.EvaluateBezier(curve.GetBezierLength(), &point));
  EXPECT_TRUE(Near(point, D3DXVECTOR3(0, 10, 0), 1e-5f));
  // Times just outside [0, GetBezierLength()] on either side report failure.
  EXPECT_FALSE(curve.EvaluateBezier(curve.GetBezierLength() + 0.1f, &point));
  EXPECT_FALSE(curve.EvaluateBezier(-0.1f, &point));

  // Walked by distance, it starts at the first and ends at the last point.
  ASSERT_TRUE(curve.GetPoint(0.0f, &point));
  EXPECT_TRUE(Near(point, D3DXVECTOR3(0, 0, 0), 1e-5f));
  // GetLength measures the resampled spline, not the Bezier chain, hence the looser tolerance at
  // the end.
  ASSERT_TRUE(curve.GetPoint(curve.GetLength(), &point));
  EXPECT_TRUE(Near(point, D3DXVECTOR3(0, 10, 0), 1e-4f));
  // Three samples per segment: the start, a third, maybe two thirds, the end.
  EXPECT_GE(curve.GetSpline().GetPointCount(), 3);
  EXPECT_LE(curve.GetSpline().GetPointCount(), 4);
}

// Five points give two segments. The second begins at the parameter midpoint of the first and ends
// on the newest input point, with input point 3 as its third control point.
TEST(PathCurve, EachFurtherPointStartsASegmentAtTheMiddleOfTheLast) {
  CPathCurve curve;
  AddPoints(curve, {kZigZag.begin(), kZigZag.begin() + 5});
  ASSERT_EQ(curve.GetBezierSegments().size(), 2u);
  const CPathCurve::TBezierSegment &first = curve.GetBezierSegments()[0];
  const CPathCurve::TBezierSegment &second = curve.GetBezierSegments()[1];
  // The join sits at half the first segment's end time, so only the first half of the first curve
  // counts towards the chain's length.
  EXPECT_FLOAT_EQ(second.m_fStartTime, first.m_fEndTime / 2);
  EXPECT_TRUE(Near(second.m_P[0], Bezier(first.m_P, 0.5), 1e-5f));
  EXPECT_TRUE(Near(second.m_P[2], kZigZag[3], 0));
  EXPECT_TRUE(Near(second.m_P[3], kZigZag[4], 0));
  // Tolerance 0.02 covers the gap between the 20-chord measure and BezierLength on the second
  // segment.
  EXPECT_NEAR(curve.GetBezierLength(), first.m_fEndTime / 2 + BezierLength(second.m_P), 0.02);
  // The same tangent on both sides of the join.
  D3DXVECTOR3 before = Bezier(first.m_P, 0.5) - Bezier(first.m_P, 0.499);
  D3DXVECTOR3 after = second.m_P[1] - second.m_P[0];
  D3DXVec3Normalize(&before, &before);
  D3DXVec3Normalize(&after, &after);
  EXPECT_TRUE(Near(before, after, 1e-3f));
}

// A dot product above 0.95 between consecutive headings limits each of the 400 steps to a turn of
// about 18 degrees, which a sharp corner would exceed.
TEST(PathCurve, RoundsTheCornersWithoutKinks) {
  CPathCurve curve;
  AddPoints(curve, kZigZag);
  const float length = curve.GetLength();
  D3DXVECTOR3 point;
  ASSERT_TRUE(curve.GetPoint(0.0f, &point));
  D3DXVECTOR3 previousDirection = curve.GetDirection();
  D3DXVECTOR3 previous = point;
  const int steps = 400;
  for (int i = 1; i <= steps; ++i) {
    // std::min keeps the last time from rounding past the length, where GetPoint would fail.
    ASSERT_TRUE(curve.GetPoint(std::min(length, i * length / steps), &point)) << i;
    // The heading turns gradually, never at a corner.
    EXPECT_GT(D3DXVec3Dot(&previousDirection, &curve.GetDirection()), 0.95f) << i;
    previousDirection = curve.GetDirection();
    previous = point;
  }
  EXPECT_TRUE(Near(point, kZigZag.back(), 1e-3f));
  // The middle control points are approached, not passed through.
  for (size_t c = 1; c + 1 < kZigZag.size(); ++c) {
    float nearest = 1e9f;
    for (int i = 0; i <= steps; ++i) {
      curve.GetPoint(std::min(length, i * length / steps), &point);
      nearest = std::min(nearest, Distance(point, kZigZag[c]));
    }
    EXPECT_GT(nearest, 0.5f) << c;
    EXPECT_LT(nearest, 6.0f) << c;
  }
}

TEST(PathCurve, IsWalkedByDistance) {
  CPathCurve curve;
  AddPoints(curve, kZigZag);
  ExpectWalkedByDistance(curve, curve.GetLength());
}

// Counts 0 to 3, each with an explicit Build. Every query fails, and the output point keeps its
// sentinel (5, 5, 5).
TEST(PathCurve, FewerThanFourPointsGiveAnEmptyCurve) {
  for (int count = 0; count < 4; ++count) {
    CPathCurve curve;
    AddPoints(curve, {kZigZag.begin(), kZigZag.begin() + count});
    curve.Build();
    EXPECT_EQ(curve.GetSpline().GetPointCount(), 0) << count;
    EXPECT_EQ(curve.GetLength(), 0.0f) << count;
    EXPECT_EQ(curve.GetBezierLength(), 0.0f) << count;
    D3DXVECTOR3 point(5, 5, 5);
    EXPECT_FALSE(curve.GetPoint(0.0f, &point)) << count;
    EXPECT_FALSE(curve.EvaluateBezier(0.0f, &point)) << count;
    EXPECT_TRUE(Near(point, D3DXVECTOR3(5, 5, 5), 0)) << count;
  }
}

TEST(PathCurve, ClearStartsAfresh) {
  CPathCurve curve;
  AddPoints(curve, kZigZag);
  EXPECT_GT(curve.GetLength(), 0.0f);
  curve.Clear();
  EXPECT_EQ(curve.GetBezierLength(), 0.0f);
  EXPECT_EQ(curve.GetControlPointCount(), 0);
  EXPECT_EQ(curve.GetSpline().GetPointCount(), 0);
  // Refilled with fewer than four points it reports no length at all.
  AddPoints(curve, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  EXPECT_EQ(curve.GetBezierLength(), 0.0f);
  EXPECT_EQ(curve.GetLength(), 0.0f);
  curve.AddPoint({3, 0, 0});
  EXPECT_NEAR(curve.GetBezierLength(), 3.0f, 1e-4f);
  EXPECT_NEAR(curve.GetLength(), 3.0f, 1e-3f);
}

// Six points make three segments (one for the first four, one for each further point), so ten
// samples each give at least 30 spline points.
TEST(PathCurve, SamplesPerSegment) {
  CPathCurve curve;
  AddPoints(curve, kZigZag);
  curve.SetSamplesPerSegment(10);
  const int many = curve.GetSpline().GetPointCount();
  EXPECT_GE(many, 3 * 10);
  // Below one counts as one: the build still ends.
  curve.SetSamplesPerSegment(0);
  EXPECT_LT(curve.GetSpline().GetPointCount(), many);
  EXPECT_GE(curve.GetSpline().GetPointCount(), 2);
  curve.SetSamplesPerSegment(-4);
  EXPECT_GE(curve.GetSpline().GetPointCount(), 2);
  EXPECT_GT(curve.GetLength(), 0.0f);
}

TEST(PathCurve, DebugDrawBuildsFirst) {
  // The overlay is a shared singleton. It is cleared before and after so that other tests'
  // triangles are not counted. 6000 is the same count the spline's own debug draw queues: a
  // thousand arrows of six triangles each.
  CDebugInfo *overlay = CDebugInfo::GetInstance();
  overlay->Clear();
  CPathCurve curve;
  AddPoints(curve, kZigZag);
  curve.DebugDraw(D3DXCOLOR(1, 0, 0, 1));
  EXPECT_EQ(overlay->GetTriangles().size(), 6000u);
  overlay->Clear();
}

}  // namespace
