// Paths: sampling of the four kinds, builders, custom paths of the manager.
#include <gtest/gtest.h>

#include <cmath>

#include "Engine/Scene/Object.h"
#include "Engine/Units/Path.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/UnitManager.h"
#include "LogMark.h"
#include "UnitsTestSupport.h"

using namespace UnitsTest;

namespace {
// Pi as a float, used for the quarter-turn sweep kPi / 2 of the arc below and in its expected
// length.
const float kPi = 3.14159265f;
}

// Each of the four kinds is built and then sampled inside, at and past its end. GetPositionAt
// takes the distance by reference and returns true only while that distance lies on the path. On
// false, the line and the polyline still write their last point and the arc leaves the point
// untouched. The curve still accepts a distance equal to its own length.
TEST(Path, SamplingAtAndBeyondTheEndOfEachKind) {
  CPath line;
  // With projection off, the sampled points are the line's own points, so EXPECT_EQ can compare
  // them exactly.
  line.SetProjectOnSurface(false);
  ASSERT_TRUE(line.BuildLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0)));
  D3DXVECTOR3 p(0, 0, 0);
  float d = 4.0f;
  EXPECT_TRUE(line.GetPositionAt(d, &p));
  EXPECT_EQ(p, D3DXVECTOR3(4, 0, 0));
  d = 10.0f;
  // A distance of 10 equals the line's length, so the call returns false yet clamps p to the end
  // point (10, 0, 0).
  EXPECT_FALSE(line.GetPositionAt(d, &p));
  EXPECT_EQ(p, D3DXVECTOR3(10, 0, 0));

  // A looping path wraps the distance and writes it back.
  line.SetLoop(true);
  // On a looping line of length 10, the distance 15 wraps to 15 - 10 = 5. That value is written
  // back into d and gives the point (5, 0, 0).
  d = 15.0f;
  EXPECT_TRUE(line.GetPositionAt(d, &p));
  EXPECT_FLOAT_EQ(d, 5.0f);
  EXPECT_EQ(p, D3DXVECTOR3(5, 0, 0));

  CPath polyline;
  ASSERT_TRUE(polyline.BuildCustomPath({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(3, 0, 0), D3DXVECTOR3(3, 4, 0)}));
  EXPECT_EQ(polyline.GetKind(), CPath::KIND_POLYLINE);
  EXPECT_FLOAT_EQ(polyline.GetLength(), 7.0f);
  d = 5.0f;
  // Legs of 3 (along x) and 4 (along y) make 7 in all. The distance 5 passes the first leg and
  // runs 2 up the second from (3, 0, 0), so y is 2 and the direction is the second leg's (0, 1,
  // 0).
  EXPECT_TRUE(polyline.GetPositionAt(d, &p));
  EXPECT_NEAR(p.y, 2.0f, 1e-5f);
  EXPECT_EQ(polyline.GetDirection(), D3DXVECTOR3(0, 1, 0));
  d = 7.0f;
  EXPECT_FALSE(polyline.GetPositionAt(d, &p));
  EXPECT_EQ(p, D3DXVECTOR3(3, 4, 0));

  CPath arc;
  arc.SetProjectOnSurface(false);
  // The arc starts at (2, 0, 0) and turns a quarter turn round the origin. Its expected length
  // 2.02 * pi / 2 and its near-end sample at about (0, 2.02) both show a radius of 2.02 rather
  // than the start point's distance of 2.
  ASSERT_TRUE(arc.BuildArc(D3DXVECTOR3(2, 0, 0), D3DXVECTOR3(0, 0, 0), CPath::TURN_INCREASING, kPi / 2));
  EXPECT_NEAR(arc.GetLength(), 2.02f * kPi / 2, 1e-4f);
  d = arc.GetLength() * 0.999f;
  EXPECT_TRUE(arc.GetPositionAt(d, &p));
  EXPECT_NEAR(p.x, 0.0f, 0.01f);
  EXPECT_NEAR(p.y, 2.02f, 0.01f);
  // p is preset to (7, 7, 7) so the failing sample at the arc's full length can be seen to leave
  // it unchanged.
  p = D3DXVECTOR3(7, 7, 7);
  d = arc.GetLength();
  EXPECT_FALSE(arc.GetPositionAt(d, &p));
  EXPECT_EQ(p, D3DXVECTOR3(7, 7, 7));
  EXPECT_FALSE(arc.BuildArc(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0), CPath::TURN_DECREASING, 1.0f));

  CPath curve;
  ASSERT_TRUE(curve.BuildCustomPath(
      {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(5, 0, 0), D3DXVECTOR3(10, 5, 0), D3DXVECTOR3(10, 10, 0)}));
  EXPECT_EQ(curve.GetKind(), CPath::KIND_CURVE);
  EXPECT_GT(curve.GetLength(), 10.0f);
  d = curve.GetLength();
  // At exactly its length the curve still answers true; one unit past it the answer is false.
  EXPECT_TRUE(curve.GetPositionAt(d, &p));
  d = curve.GetLength() + 1.0f;
  EXPECT_FALSE(curve.GetPositionAt(d, &p));

  LogMark mark;
  CPath empty;
  // One point is fewer than the two a custom path needs. The build fails with one error line and
  // the path stays empty, so sampling it returns false.
  EXPECT_FALSE(empty.BuildCustomPath({D3DXVECTOR3(0, 0, 0)}));
  EXPECT_EQ(mark.Count("Error at function CPath::BuildCustomPath not enough points, must be at least 2."), 1u);
  d = 1.0f;
  EXPECT_FALSE(empty.GetPositionAt(d, &p));
}

// Zero-length paths with the loop flag set. Wrapping a distance over a length of 0 must yield
// neither a position nor a NaN distance or direction, and the point is clamped to the path's only
// location.
TEST(Path, DegenerateShapesDivideNothing) {
  // A looping path of zero length.
  CPath point;
  point.SetProjectOnSurface(false);
  point.BuildLine(D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(1, 1, 0));
  point.SetLoop(true);
  float d = 5.0f;
  D3DXVECTOR3 p(0, 0, 0);
  EXPECT_FALSE(point.GetPositionAt(d, &p));
  EXPECT_EQ(p, D3DXVECTOR3(1, 1, 0));
  EXPECT_FALSE(std::isnan(d));

  CPath polyline;
  // BuildCustomPathPolyline makes a polyline even from two equal points, whose single leg has
  // length 0 and so no direction of its own.
  polyline.BuildCustomPathPolyline({D3DXVECTOR3(2, 2, 0), D3DXVECTOR3(2, 2, 0)});
  polyline.SetLoop(true);
  d = 3.0f;
  EXPECT_FALSE(polyline.GetPositionAt(d, &p));
  EXPECT_EQ(p, D3DXVECTOR3(2, 2, 0));
  EXPECT_FALSE(std::isnan(polyline.GetDirection().x));
}

// The round path goes from (5, 0, 0) round the origin to (-5, 0, 0) through 11 control points. Its
// middle sample lies about 5 from the centre and well off the x axis, so the path goes round
// rather than straight through the centre.
TEST(Path, RoundPathTurnsAroundTheCentreToTheEnd) {
  CPath round;
  ASSERT_TRUE(round.BuildRoundPath(D3DXVECTOR3(5, 0, 0), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(-5, 0, 0)));
  EXPECT_EQ(round.GetCurve().GetControlPointCount(), 11);
  float d = round.GetLength() * 0.5f;
  D3DXVECTOR3 p(0, 0, 0);
  EXPECT_TRUE(round.GetPositionAt(d, &p));
  // Halfway round, the path is about 5 from the centre, off the x axis.
  EXPECT_NEAR(std::hypot(p.x, p.y), 5.0f, 0.6f);
  EXPECT_GT(std::fabs(p.y), 3.0f);
}

// The current path ends at (10, 5, 0), and the target runs along y = 10 from x = 0 to 30. The
// target sample nearest that end is (10, 10, 0), 10 along the target; that distance is written to
// out, and the joining path is a straight line.
TEST(Path, IntermediatePathJoinsTheNewPathAtItsNearestSample) {
  CPath target;
  target.SetProjectOnSurface(false);
  target.BuildLine(D3DXVECTOR3(0, 10, 0), D3DXVECTOR3(30, 10, 0));
  CPath path;
  path.SetProjectOnSurface(false);
  path.BuildLine(D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(10, 5, 0));
  float out = 0.0f;
  ASSERT_TRUE(path.BuildIntermediatePath(2.0f, &target, &out, 0.0f));
  EXPECT_EQ(path.GetKind(), CPath::KIND_LINE);
  EXPECT_FLOAT_EQ(out, 10.0f);
  LogMark mark;
  EXPECT_FALSE(path.BuildIntermediatePath(0.0f, nullptr, &out, 0.0f));
  EXPECT_EQ(mark.Count("new path is null"), 1u);
}

// AppendPathPoint queues pending points, and a named build consumes them. The type "Points" gives
// a polyline for two points and a curve for four. A duplicate name still drops the points, while
// an unknown type keeps them for the next call.
TEST(CustomPaths, BuildRebuildLoopAndTheirMessages) {
  UnitManager manager;
  LogMark mark;
  for (int i = 0; i < 2; ++i) manager.AppendPathPoint(D3DXVECTOR3(static_cast<float>(i) * 10, 0, 0));
  manager.BuildCustomPathByType("Two", "Points");
  ASSERT_NE(manager.FindCustomPath("Two"), nullptr);
  EXPECT_EQ(manager.FindCustomPath("Two")->GetKind(), CPath::KIND_POLYLINE);
  EXPECT_TRUE(manager.GetPendingPoints().empty());
  for (int i = 0; i < 4; ++i) manager.AppendPathPoint(D3DXVECTOR3(static_cast<float>(i) * 10, 5, 0));
  manager.BuildCustomPathByType("Two", "Points");
  EXPECT_EQ(mark.Count("path with name Two already exist."), 1u);
  EXPECT_TRUE(manager.GetPendingPoints().empty());
  for (int i = 0; i < 4; ++i) manager.AppendPathPoint(D3DXVECTOR3(static_cast<float>(i) * 10, 5, 0));
  // "Spiral" is no known type, so nothing is built and the four points stay pending for the
  // rebuild that follows.
  manager.BuildCustomPathByType("Four", "Spiral");
  EXPECT_EQ(mark.Count("bad path type."), 1u);
  EXPECT_EQ(manager.GetPendingPoints().size(), 4u);
  // Rebuilding a name that does not exist yet creates it from the pending points; four of them
  // give a curve.
  manager.RebuildCustomPathByType("Four", "Points");
  ASSERT_NE(manager.FindCustomPath("Four"), nullptr);
  EXPECT_EQ(manager.FindCustomPath("Four")->GetKind(), CPath::KIND_CURVE);
  manager.SetPathLoopByName("Four", true);
  EXPECT_TRUE(manager.FindCustomPath("Four")->IsLoop());
  EXPECT_FLOAT_EQ(manager.FindCustomPathLength("None"), 0.0f);
  EXPECT_EQ(mark.Count("Error at function UnitManager::GetCustomPathLength no path with name None"), 1u);
  manager.BuildCustomPathByType("Empty", "Points");
  EXPECT_EQ(mark.Count("no added path points."), 1u);
  // A failed rebuild removes the path.
  manager.AppendPathPoint(D3DXVECTOR3(0, 0, 0));
  manager.RebuildCustomPathByType("Two", "Polyline");
  EXPECT_EQ(manager.FindCustomPath("Two"), nullptr);
}

// Three points give a filleted rectangle outline of 37 control points starting at (5, 2, 0). The
// outline ends where it begins, but the loop flag stays off.
TEST(CustomPaths, FilletRectOutline) {
  UnitManager manager;
  manager.AppendPathPoint(D3DXVECTOR3(0, 0, 0));
  manager.AppendPathPoint(D3DXVECTOR3(10, 0, 0));
  manager.AppendPathPoint(D3DXVECTOR3(2, 8, 0));
  manager.BuildCustomPathByType("Rect", "FilletRect");
  CPath *path = manager.FindCustomPath("Rect");
  ASSERT_NE(path, nullptr);
  // 5 + 9 + 9 + 10 + 3 + 1 points, closed: it starts and ends at (5, 2, 0).
  EXPECT_EQ(path->GetCurve().GetControlPointCount(), 37);
  float d = 0.0f;
  D3DXVECTOR3 p(0, 0, 0);
  ASSERT_TRUE(path->GetPositionAt(d, &p));
  EXPECT_NEAR(p.x, 5.0f, 1e-4f);
  EXPECT_NEAR(p.y, 2.0f, 1e-4f);
  EXPECT_FALSE(path->IsLoop());
}

// On a 10 x 10 grid, the type "PointsSurface" gives a curve through (1, 1), (8, 1), (8, 8) and
// back to (1, 1). Straight legs of 7, 7 and about 9.9 would add up to about 23.9; the check only
// asks for more than 18.
TEST(CustomPaths, PointsSurfaceFollowsGridRoutesAndClosesOutlines) {
  Surface surface;
  MakeGrid(surface, 10, 10);
  UnitManager manager;
  manager.SetSurface(&surface);
  for (auto p : {D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(8, 1, 0), D3DXVECTOR3(8, 8, 0), D3DXVECTOR3(1, 1, 0)})
    manager.AppendPathPoint(p);
  manager.BuildCustomPathByType("Loop", "PointsSurface");
  CPath *path = manager.FindCustomPath("Loop");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->GetKind(), CPath::KIND_CURVE);
  EXPECT_GT(path->GetLength(), 18.0f);
}

// Samples up to min(length, distance), stepping from the first step on: true
// at the first sample that fails. A curve reports its own end as reached
// only past it. The loop flag is kept.
TEST(Path, ReachesEndWithinSamplesUpToTheShorterOfLengthAndDistance) {
  CPath line;
  line.SetProjectOnSurface(false);
  line.BuildLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0));
  CPath curve;
  curve.BuildCustomPath(
      {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(5, 0, 0), D3DXVECTOR3(10, 5, 0), D3DXVECTOR3(10, 10, 0)});
  const float curveLength = curve.GetLength();
  const struct {
    const char *what;
    CPath *path;
    float distance;
    int steps;
    bool loop, reaches;
  } cases[] = {
      {"negative distance", &line, -1.0f, 5, false, true},
      {"no steps", &line, 20.0f, 0, false, false},
      {"half way", &line, 5.0f, 5, false, false},
      {"the line's end", &line, 10.0f, 5, false, true},
      {"beyond the end", &line, 100.0f, 4, false, true},
      {"looping, half way", &line, 5.0f, 5, true, false},
      {"looping, the end", &line, 10.0f, 5, true, true},
      {"a curve's own end", &curve, curveLength * 2.0f, 1, false, false},
  };
  // The rows share two paths, so each row sets the loop flag first and then checks that
  // ReachesEndWithin left it as set. For "half way", five steps sample only up to 5 on a line of
  // 10 and none fails. For "the line's end", the sample at 10 fails. For the curve, its one step
  // lands exactly on its length, which the curve accepts.
  for (const auto &c : cases) {
    c.path->SetLoop(c.loop);
    EXPECT_EQ(c.path->ReachesEndWithin(c.distance, c.steps), c.reaches) << c.what;
    EXPECT_EQ(c.path->IsLoop(), c.loop) << c.what;
  }
}

// Count samples from start to end (the end as the source reports it) become
// a custom path: a polyline for three, a curve for more; a looping source is
// closed by its first sample and passes its loop flag on.
TEST(Path, BuildFromSamplesMakesACustomPathThroughTheSourcesSamples) {
  // The source has legs of 10 and 10, a length of 20, so three samples fall at 0, 10 and 20: (0,
  // 0, 0), (10, 0, 0) and (10, 10, 0). Two samples are too few and leave the path empty.
  CPath source;
  ASSERT_TRUE(source.BuildCustomPath({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(10, 10, 0)}));
  CPath path;
  EXPECT_FALSE(path.BuildFromSamples(source, 2));
  EXPECT_EQ(path.GetKind(), CPath::KIND_EMPTY);

  ASSERT_TRUE(path.BuildFromSamples(source, 3));
  ASSERT_EQ(path.GetKind(), CPath::KIND_POLYLINE);
  ASSERT_EQ(path.GetPolylineKeys().size(), 3u);
  EXPECT_EQ(path.GetPolylineKeys()[0].m_Position, D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(path.GetPolylineKeys()[1].m_Position, D3DXVECTOR3(10, 0, 0));
  EXPECT_EQ(path.GetPolylineKeys()[2].m_Position, D3DXVECTOR3(10, 10, 0));
  EXPECT_FALSE(path.IsLoop());

  D3DXVECTOR3 p(0, 0, 0);
  ASSERT_TRUE(path.BuildFromSamples(source, 5));
  EXPECT_EQ(path.GetKind(), CPath::KIND_CURVE);
  EXPECT_EQ(path.GetCurve().GetControlPointCount(), 5);
  float d = path.GetLength();
  path.GetPositionAt(d, &p);
  EXPECT_NEAR(p.x, 10.0f, 1e-3f);
  EXPECT_NEAR(p.y, 10.0f, 1e-3f);

  // With the source looping, a fourth point (the first sample again) closes the three samples. The
  // curve therefore has 4 control points, ends at (0, 0, 0) and loops.
  source.SetLoop(true);
  ASSERT_TRUE(path.BuildFromSamples(source, 3));
  EXPECT_TRUE(path.IsLoop());
  EXPECT_EQ(path.GetKind(), CPath::KIND_CURVE);
  EXPECT_EQ(path.GetCurve().GetControlPointCount(), 4);
  d = path.GetLength();
  path.GetPositionAt(d, &p);
  EXPECT_NEAR(p.x, 0.0f, 1e-3f);
  EXPECT_NEAR(p.y, 0.0f, 1e-3f);
}

// The round path between two objects runs through their world positions
// (not their local ones); a missing object or the same one twice builds
// nothing.
TEST(Path, RoundPathBetweenObjectsUsesTheirWorldPositions) {
  // Local and world matrices are set apart so the test can tell which one the build reads: the
  // centre is (7, 7, 0) locally but (1, 1, 0) in the world.
  auto place = [](Object &object, const D3DXVECTOR3 &local, const D3DXVECTOR3 &world) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, local.x, local.y, local.z);
    object.SetMatrix(m);
    D3DXMatrixTranslation(&m, world.x, world.y, world.z);
    object.SetWorldMatrix(m);
  };
  Object centre("Centre"), end("End");
  place(centre, D3DXVECTOR3(7, 7, 0), D3DXVECTOR3(1, 1, 0));
  place(end, D3DXVECTOR3(-7, 3, 0), D3DXVECTOR3(-4, 1, 0));
  const D3DXVECTOR3 start(6, 1, 0);
  CPath between, expected;
  // A missing centre, a missing end, or the same object as both is refused, and the path stays
  // empty.
  EXPECT_FALSE(between.BuildRoundPathBetweenObjects(start, nullptr, &end));
  EXPECT_FALSE(between.BuildRoundPathBetweenObjects(start, &centre, nullptr));
  EXPECT_FALSE(between.BuildRoundPathBetweenObjects(start, &centre, &centre));
  EXPECT_EQ(between.GetKind(), CPath::KIND_EMPTY);

  between.SetLoop(true);
  ASSERT_TRUE(between.BuildRoundPathBetweenObjects(start, &centre, &end));
  EXPECT_FALSE(between.IsLoop());
  // The reference is the same round path built straight from the world positions. Lengths, and
  // samples at the start, half way and the end, must match exactly.
  ASSERT_TRUE(expected.BuildRoundPath(start, D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(-4, 1, 0)));
  EXPECT_EQ(between.GetCurve().GetControlPointCount(), 11);
  EXPECT_FLOAT_EQ(between.GetLength(), expected.GetLength());
  for (float f : {0.0f, 0.5f, 1.0f}) {
    float a = between.GetLength() * f, b = expected.GetLength() * f;
    D3DXVECTOR3 p(0, 0, 0), q(0, 0, 0);
    between.GetPositionAt(a, &p);
    expected.GetPositionAt(b, &q);
    EXPECT_EQ(p, q) << f;
  }
  float d = between.GetLength();
  D3DXVECTOR3 p(0, 0, 0);
  between.GetPositionAt(d, &p);
  EXPECT_NEAR(p.x, -4.0f, 1e-3f);
  EXPECT_NEAR(p.y, 1.0f, 1e-3f);
}
