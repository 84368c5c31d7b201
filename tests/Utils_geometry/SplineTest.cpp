// The arc-length Catmull-Rom spline and the arrows it draws.
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Spline.h"

#include "GeometryTestSupport.h"

#include <cmath>
#include <vector>

namespace {

const char kTooFewKeys[] = "Error: spline must have more than one point!";

CSpline MakeSpline(const std::vector<D3DXVECTOR3> &points) {
  CSpline spline;
  for (const D3DXVECTOR3 &p : points) spline.AddPoint({-1.0f, p});
  return spline;
}

// Keys spaced very unevenly along a bent line: a naive parameterisation
// would move five times faster on the long legs than on the short one.
std::vector<D3DXVECTOR3> UnevenKeys() {
  return {{0, 0, 0}, {10, 0, 0}, {12, 0, 0}, {12, 10, 0}, {20, 15, 5}};
}

TEST(Spline, TwoKeysMakeAStraightLine) {
  CSpline spline = MakeSpline({{0, 0, 0}, {10, 0, 0}});
  EXPECT_NEAR(spline.GetLength(), 10.0f, 1e-5f);
  D3DXVECTOR3 point;
  ASSERT_TRUE(spline.GetPoint(5.0f, &point));
  EXPECT_TRUE(Near(point, D3DXVECTOR3(5, 0, 0), 1e-5f));
  EXPECT_TRUE(Near(spline.GetDirection(), D3DXVECTOR3(1, 0, 0), 1e-5f));
}

TEST(Spline, BuildReplacesKeyTimesByDistances) {
  CSpline spline;
  spline.AddPoint({7.0f, {0, 0, 0}});
  spline.AddPoint({100.0f, {3, 4, 0}});
  spline.AddPoint({-50.0f, {3, 4, 10}});
  spline.Build();
  EXPECT_FALSE(spline.IsDirty());
  // The first key keeps its own time; the others hold arc lengths from it.
  EXPECT_EQ(spline.GetKeyPoint(0)->m_fTime, 7.0f);
  float first = spline.GetKeyPoint(1)->m_fTime;
  float total = spline.GetKeyPoint(2)->m_fTime;
  EXPECT_GT(first, 5.0f);  // at least the chord
  EXPECT_LT(first, 6.0f);
  EXPECT_GT(total - first, 10.0f);
  EXPECT_EQ(spline.GetLength(), total);
  EXPECT_EQ(spline.GetKeyPoint(3), nullptr);
  EXPECT_EQ(spline.GetKeyPoint(-1), nullptr);

  // Changing the keys makes it dirty again.
  spline.AddPoint({0.0f, {3, 4, 20}});
  EXPECT_TRUE(spline.IsDirty());
  EXPECT_NEAR(spline.GetLength(), total + 10.0f, 0.05f);
  spline.RemovePoint(3);
  spline.RemovePoint(17);
  EXPECT_EQ(spline.GetPointCount(), 3);
  EXPECT_EQ(spline.GetLength(), total);
}

TEST(Spline, PassesThroughEveryKeyAtItsDistance) {
  CSpline spline = MakeSpline(UnevenKeys());
  spline.Build();
  for (int i = 0; i < spline.GetPointCount(); ++i) {
    float time = i == 0 ? 0.0f : spline.GetKeyPoint(i)->m_fTime;
    D3DXVECTOR3 point;
    ASSERT_TRUE(spline.GetPoint(time, &point)) << i;
    EXPECT_TRUE(Near(point, spline.GetKeyPoint(i)->m_Position, 1e-4f)) << i;
  }
}

TEST(Spline, EqualParameterStepsCoverEqualDistances) {
  CSpline spline = MakeSpline(UnevenKeys());
  ExpectWalkedByDistance(spline, spline.GetLength());
}

TEST(Spline, TimesOutsideTheCurveLeaveTheOutputAlone) {
  CSpline spline = MakeSpline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  const float length = spline.GetLength();
  D3DXVECTOR3 point(1, 2, 3);
  EXPECT_FALSE(spline.GetPoint(length + 0.01f, &point));
  EXPECT_FALSE(spline.GetPoint(-0.01f, &point));
  EXPECT_TRUE(Near(point, D3DXVECTOR3(1, 2, 3), 0));
  ASSERT_TRUE(spline.GetPoint(length, &point));
  EXPECT_TRUE(Near(point, D3DXVECTOR3(10, 10, 0), 1e-5f));
}

TEST(Spline, FewerThanTwoKeysLogEveryUse) {
  CSpline spline;
  EXPECT_EQ(spline.GetLength(), 0.0f);
  spline.AddPoint({4.5f, {1, 1, 1}});
  LogCapture log;
  EXPECT_EQ(spline.GetLength(), 4.5f);
  D3DXVECTOR3 point(9, 9, 9);
  EXPECT_FALSE(spline.GetPoint(0.0f, &point));
  EXPECT_FALSE(spline.GetPoint(0.0f, &point));
  EXPECT_TRUE(spline.IsDirty());
  EXPECT_EQ(log.Count(kTooFewKeys), 3);
  EXPECT_TRUE(Near(point, D3DXVECTOR3(9, 9, 9), 0));
}

TEST(Spline, RepeatedKeysGiveNoNaN) {
  // Two equal keys: a curve of no length that still has its one point.
  CSpline still = MakeSpline({{2, 3, 4}, {2, 3, 4}});
  EXPECT_EQ(still.GetLength(), 0.0f);
  D3DXVECTOR3 point;
  ASSERT_TRUE(still.GetPoint(0.0f, &point));
  EXPECT_TRUE(Near(point, D3DXVECTOR3(2, 3, 4), 0));

  // Three equal keys make a segment of no length inside a longer curve.
  CSpline spline = MakeSpline({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {10, 0, 0}});
  const float length = spline.GetLength();
  EXPECT_TRUE(std::isfinite(length));
  EXPECT_GT(length, 10.0f);
  for (int i = 0; i <= 100; ++i) {
    ASSERT_TRUE(spline.GetPoint(length * i / 100, &point)) << i;
    EXPECT_TRUE(IsFinite(point)) << i;
    EXPECT_TRUE(IsFinite(spline.GetDirection())) << i;
  }
  EXPECT_TRUE(Near(point, D3DXVECTOR3(10, 0, 0), 1e-4f));
}

TEST(Spline, SegmentsMapFractionsOfTheirLength) {
  // Evenly spaced control points on a line: the curve runs at constant speed.
  CSpline::TSplineSegment segment({-4, 0, 0}, {0, 0, 0}, {4, 0, 0}, {8, 0, 0});
  EXPECT_NEAR(segment.GetLength(), 4.0f, 1e-5f);
  ASSERT_EQ(segment.m_ArcTable.size(), 11u);
  EXPECT_EQ(segment.m_ArcTable.front(), 0.0f);
  EXPECT_EQ(segment.m_ArcTable.back(), 1.0f);
  D3DXVECTOR3 point;
  segment.Evaluate(0.25f, &point);
  EXPECT_TRUE(Near(point, D3DXVECTOR3(1, 0, 0), 1e-4f));
  EXPECT_TRUE(Near(segment.GetDirection(), D3DXVECTOR3(1, 0, 0), 1e-5f));
  EXPECT_TRUE(Near(segment.GetControlPoint(2), D3DXVECTOR3(4, 0, 0), 0));
  EXPECT_TRUE(Near(segment.GetControlPoint(9), D3DXVECTOR3(-4, 0, 0), 0));

  // Beyond the end: logged, and the end point.
  LogCapture log;
  segment.Evaluate(1.5f, &point);
  EXPECT_EQ(log.Count("Error! 1.500000\n"), 1);
  EXPECT_TRUE(Near(point, D3DXVECTOR3(4, 0, 0), 0));
}

TEST(Spline, FindPointAtDistanceMeasuresStraightLines) {
  CSpline line = MakeSpline({{0, 0, 0}, {10, 0, 0}});
  D3DXVECTOR3 start, point;
  ASSERT_TRUE(line.GetPoint(2.0f, &start));
  ASSERT_TRUE(line.FindPointAtDistance(2.0f, 3.0f, &point));
  EXPECT_NEAR(point.x - start.x, 3.0f, 1e-4f);
  // Running off the end gives the last key.
  ASSERT_TRUE(line.FindPointAtDistance(8.0f, 5.0f, &point));
  EXPECT_TRUE(Near(point, D3DXVECTOR3(10, 0, 0), 0));
  EXPECT_FALSE(line.FindPointAtDistance(11.0f, 1.0f, &point));
  // No distance at all gives the start; one too small to move the time on
  // ends instead of marching for ever.
  ASSERT_TRUE(line.GetPoint(4.0f, &start));
  ASSERT_TRUE(line.FindPointAtDistance(4.0f, 0.0f, &point));
  EXPECT_TRUE(Near(point, start, 0));
  CSpline far = MakeSpline({{0, 0, 0}, {1e6f, 0, 0}});
  ASSERT_TRUE(far.FindPointAtDistance(5e5f, 1e-4f, &point));

  // On a bend the chord, not the arc, has the given length.
  CSpline bend = MakeSpline(UnevenKeys());
  ASSERT_TRUE(bend.GetPoint(9.0f, &start));
  ASSERT_TRUE(bend.FindPointAtDistance(9.0f, 4.0f, &point));
  EXPECT_NEAR(Distance(point, start), 4.0f, 1e-3f);
}

TEST(Spline, DebugDrawQueuesAThousandArrowsAlongTheCurve) {
  CDebugInfo *overlay = CDebugInfo::GetInstance();
  overlay->Clear();
  CSpline spline = MakeSpline({{0, 0, 0}, {10, 0, 0}});
  const D3DXCOLOR green(0, 1, 0, 1);
  spline.DebugDraw(green);
  const auto &triangles = overlay->GetTriangles();
  ASSERT_EQ(triangles.size(), 6000u);
  EXPECT_EQ(triangles[0].m_Color, green);
  // The last arrow ends at 0.999 of the way, its tip 2 x 0.05 on.
  D3DXVECTOR3 end;
  ASSERT_TRUE(spline.GetPoint(9.99f, &end));
  const CDebugInfo::TTriangle &lastHead = triangles[6 * 999];
  EXPECT_TRUE(Near(lastHead.m_Points[2], end + D3DXVECTOR3(0.1f, 0, 0), 1e-5f));
  // Each arrow starts where the one before ended.
  const CDebugInfo::TTriangle &lastShaft = triangles[6 * 999 + 2];
  const CDebugInfo::TTriangle &previousHead = triangles[6 * 998];
  EXPECT_TRUE(Near((lastShaft.m_Points[0] + lastShaft.m_Points[1]) * 0.5f,
                   (previousHead.m_Points[0] + previousHead.m_Points[1]) * 0.5f, 1e-5f));
  // The first arrow has no length.
  EXPECT_TRUE(IsFinite(triangles[0].m_Points[0]));

  overlay->Clear();
  CSpline empty;
  empty.DebugDraw(green);
  EXPECT_TRUE(overlay->GetTriangles().empty());
}

}  // namespace

namespace {

TEST(HermiteSegment, AStraightCurveIsSampledByDistance) {
  // Tangents equal to the chord: a straight line at even speed.
  const D3DXVECTOR3 p1(0, 0, 0), p2(10, 0, 0), t(10, 0, 0);
  CSpline::THermiteSegment segment(p1, t, p2, t, 2.0f);
  EXPECT_NEAR(segment.GetLength(), 10.0f, 1e-3f);
  EXPECT_NEAR(HermiteCurveLength(p1, t, p2, t), segment.GetLength(), 1e-6f);
  ASSERT_GE(segment.GetTable().size(), 6u);
  EXPECT_NEAR(segment.GetTable()[1], 0.2f, 1e-3f);
  EXPECT_EQ(segment.GetTable().back(), 1.0f);

  // Forward, then back past the start of the search, then beyond the end.
  for (float d : {3.0f, 9.0f, 1.0f, 10.0f}) {
    D3DXVECTOR3 point;
    segment.Evaluate(d, &point);
    EXPECT_NEAR(point.x, d, 1e-2f) << d;
    EXPECT_NEAR(point.y, 0.0f, 1e-6f);
  }
  D3DXVECTOR3 point;
  segment.Evaluate(25.0f, &point);
  EXPECT_NEAR(point.x, 10.0f, 1e-4f) << "clamped to the end";
  segment.Evaluate(4.0f, &point);
  EXPECT_TRUE(Near(segment.GetDirection(), D3DXVECTOR3(1, 0, 0), 1e-3f));
}

TEST(HermiteSegment, EqualDistancesGiveEqualChordsOnABend) {
  const D3DXVECTOR3 p1(0, 0, 0), t1(20, 0, 0), p2(10, 10, 0), t2(0, 20, 0);
  CSpline::THermiteSegment segment(p1, t1, p2, t2, 0.5f);
  const float length = segment.GetLength();
  ASSERT_GT(length, 14.0f);
  D3DXVECTOR3 previous = p1;
  for (float d = 1.0f; d <= length; d += 1.0f) {
    D3DXVECTOR3 point;
    segment.Evaluate(d, &point);
    D3DXVECTOR3 chord = point - previous;
    EXPECT_NEAR(D3DXVec3Length(&chord), 1.0f, 0.03f) << d;
    previous = point;
  }
}

TEST(CatmullRomLength, MatchesTheSegmentsOwnMeasure) {
  const D3DXVECTOR3 p[4] = {{0, 0, 0}, {2, 1, 0}, {5, 1, 2}, {6, 4, 2}};
  CSpline::TSplineSegment segment(p[0], p[1], p[2], p[3]);
  EXPECT_EQ(CatmullRomCurveLength(p[0], p[1], p[2], p[3]), segment.GetLength());
  EXPECT_GT(segment.GetLength(), 3.6f) << "longer than the straight chord";
}

}  // namespace
