// Texture maps without a device: frame animation, texture-coordinate
// animation over time, and the camera-driven transforms.
#include <gtest/gtest.h>

#include <cmath>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Map.h"

namespace {

void SetClock(double t) { GetGlobalRealTimer()->SetTime(static_cast<float>(t)); }

// Never dereferenced by a map: frames are only pointers to it.
IDirect3DBaseTexture9 *FakeTexture(int i) {
  // Each index gets its own address, 0x100 apart, so index 2 gives 0x1200 and the test can tell
  // frames apart by pointer alone.
  return reinterpret_cast<IDirect3DBaseTexture9 *>(0x1000 + 0x100 * i);
}

// Every test starts with the global timer in debug mode at 100 s, so the times in the cases are
// offsets from a known start rather than from real time.
class MapClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDebugTimerMode();
    SetClock(100.0);
  }
};

// (u, v) as the device feeds two-component coordinates: (u, v, 1, 0).
D3DXVECTOR2 TransformUV(const D3DXMATRIX &m, float u, float v) {
  // The point is a row vector times the matrix, with a fourth component of 0, so the third row
  // supplies the translation and the fourth row drops out. An identity matrix with _31 = 0.75
  // sends (0, 0) to (0.75, 0).
  return D3DXVECTOR2(u * m._11 + v * m._21 + m._31, u * m._12 + v * m._22 + m._32);
}

void PlaceCamera(Camera &camera, const D3DXVECTOR3 &eye, const D3DXVECTOR3 &target) {
  D3DXMATRIX world;
  // The world matrix is only a translation, which sets the eye position; the viewing direction is
  // left to SetTargetPoint.
  D3DXMatrixTranslation(&world, eye.x, eye.y, eye.z);
  camera.SetWorldMatrix(world);
  camera.SetTargetPoint(target);
}

TEST_F(MapClockTest, FrameAnimation) {
  struct Step {
    // The action runs at the step's clock, before the frame is checked.
    enum Action { kNone, kSetRate, kChangeRate, kFix, kAnimationTime } action;
    float value;
    double clock;  // seconds after the start
    int frame;
  };
  struct Case {
    const char *what;
    float rate;
    std::vector<Step> steps;
  } cases[] = {
      {"two per second",
       2.0f,
       {{Step::kNone, 0, 0.25, 0},
        {Step::kNone, 0, 0.75, 1},
        {Step::kNone, 0, 1.25, 2},
        {Step::kNone, 0, 1.75, 0}}},
      {"fixed frame without a rate", 0.0f, {{Step::kFix, 1, 0.0, 1}, {Step::kNone, 0, 3.0, 1}}},
      {"fixed frame, then back to the animation",
       2.0f,
       {{Step::kFix, 2, 0.25, 2}, {Step::kFix, -1, 0.75, 1}}},
      {"no rate stays on frame 0", 0.0f, {{Step::kNone, 0, 5.0, 0}}},
      // At 0.75 s the position is 1.5 frames.
      {"a new rate restarts", 2.0f, {{Step::kSetRate, 4, 0.75, 0}, {Step::kNone, 0, 0.95, 0}}},
      {"a changed rate goes on", 2.0f, {{Step::kChangeRate, 4, 0.75, 1}, {Step::kNone, 0, 0.95, 2}}},
      {"animation time shifts the start",
       2.0f,
       {{Step::kAnimationTime, 0.5f, 0.0, 0}, {Step::kNone, 0, 1.0, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left the clock further on, so it goes back to 100 s before the map is made
    // and its rate set.
    SetClock(100.0);
    DiffuseMap map;
    for (int i = 0; i < 3; ++i) map.AddFrame(FakeTexture(i));
    map.SetFrameRate(c.rate);
    for (const Step &s : c.steps) {
      // The clock moves before the action, so a rate change or fixed frame takes effect at this
      // step's time.
      SetClock(100.0 + s.clock);
      switch (s.action) {
        case Step::kSetRate:
          map.SetFrameRate(s.value);
          break;
        case Step::kChangeRate:
          // The changed rate keeps the position of 1.5 reached at 0.75 s, and 0.2 s more at four
          // per second adds 0.8, giving 2.3 (frame 2). The new rate in the case before restarts
          // from 0, so the same 0.2 s gives 0.8 (frame 0).
          map.ChangeFrameRate(s.value);
          break;
        case Step::kFix:
          map.SetFixedFrame(static_cast<int>(s.value));
          break;
        case Step::kAnimationTime:
          // With the start shifted by 0.5 s, a clock of 1.0 s counts as 0.5 s of animation, which
          // is position 1 at two per second (frame 1); without the shift it would be frame 2.
          map.SetAnimationTime(s.value);
          break;
        case Step::kNone:
          break;
      }
      EXPECT_EQ(s.frame, map.GetFrameIndex()) << "at " << s.clock;
      // Frames were added in index order, so frame i must be FakeTexture(i).
      EXPECT_EQ(FakeTexture(s.frame), map.GetCurrentTexture()) << "at " << s.clock;
    }
  }
}

TEST_F(MapClockTest, FixedFrameOutsideTheFramesGivesNoTexture) {
  LightMap map;
  map.AddFrame(FakeTexture(0));
  // Index 3 is past the single frame; the test expects no texture rather than a wrap to frame 0.
  map.SetFixedFrame(3);
  EXPECT_EQ(nullptr, map.GetCurrentTexture());
}

TEST_F(MapClockTest, TextureCoordinateAnimation) {
  struct Case {
    const char *what;
    // As the cases below use them, the seven values are rotation per second, rotation centre u and
    // v, scroll per second in u and v, and scale factors in u and v.
    TransformAnimation animation;
    // startTime adds to the elapsed time: in the V case, (2.0 + 0.5) s at -0.2 per second gives
    // -0.5, which moves v from 0.5 to 0.
    float startTime;
    double clock;
    float offsetU, offsetV, scaleU, scaleV;
    D3DXVECTOR2 in, out;
  } cases[] = {
      {"scroll in U", {0, 0, 0, 0.1f, 0, 1, 1}, 0, 5.0, 0.25f, 0, 1, 1, {0, 0}, {0.75f, 0}},
      {"scroll in V from a start time",
       {0, 0, 0, 0, -0.2f, 1, 1},
       2.0f,
       0.5,
       0,
       0,
       1,
       1,
       {0.5f, 0.5f},
       {0.5f, 0}},
      {"quarter turn about the centre",
       {static_cast<float>(D3DX_PI / 2), 0.5f, 0.5f, 0, 0, 1, 1},
       0,
       1.0,
       0,
       0,
       1,
       1,
       {1.0f, 0.5f},
       {0.5f, 1.0f}},
      {"centre stays in place",
       {1.0f, 0.5f, 0.5f, 0, 0, 1, 1},
       0,
       0.7,
       0,
       0,
       1,
       1,
       {0.5f, 0.5f},
       {0.5f, 0.5f}},
      {"scale factors times the fixed scale", {0, 0, 0, 0, 0, 2, 3}, 0, 1.0, 0, 0, 0.5f, 1, {1, 1}, {1, 3}},
  };
  // Scroll in U: 5 s at 0.1 per second gives 0.5, and the offset of 0.25 then sends u = 0 to 0.75.
  // Quarter turn: π/2 per second for 1 s turns (1, 0.5) about (0.5, 0.5) to (0.5, 1.0). Scale:
  // factors 2 and 3 times the fixed 0.5 and 1 give 1 and 3, so (1, 1) goes to (1, 3).
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetClock(100.0);
    DiffuseMap map;
    map.AddFrame(FakeTexture(0));
    map.SetTextureOffset(c.offsetU, c.offsetV);
    map.SetTextureScale(c.scaleU, c.scaleV);
    map.SetTransformAnimation(c.animation, c.startTime);
    // Setting the offset, scale and animation may leave the changed flag set; taking it here means
    // the check after Update sees only what Update itself changed.
    map.TakeChanged();
    SetClock(100.0 + c.clock);
    map.Update(0, 0);
    EXPECT_TRUE(map.TakeChanged());
    // Two-component transform flags are what TransformUV models, with u and v read from the first
    // two columns.
    EXPECT_EQ((DWORD)D3DTTFF_COUNT2, map.GetTransformFlags());
    D3DXVECTOR2 out = TransformUV(map.GetTextureMatrix(), c.in.x, c.in.y);
    EXPECT_NEAR(c.out.x, out.x, 1e-4f);
    EXPECT_NEAR(c.out.y, out.y, 1e-4f);
  }
}

TEST_F(MapClockTest, MapWithoutFramesKeepsItsMatrix) {
  DiffuseMap map;
  // A map without frames is expected to keep the identity matrix and zero flags, even after 3 s of
  // scrolling at one unit per second.
  map.SetTransformAnimation({0, 0, 0, 1.0f, 1.0f, 1, 1}, 0);
  SetClock(103.0);
  map.Update(0, 0);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  EXPECT_EQ(identity, map.GetTextureMatrix());
  EXPECT_EQ(0u, map.GetTransformFlags());
  EXPECT_EQ(nullptr, map.GetCurrentTexture());
  // Without a transform animation a map with frames reports no flags either.
  LightMap still;
  still.AddFrame(FakeTexture(0));
  EXPECT_EQ(0u, still.GetTransformFlags());
}

TEST_F(MapClockTest, CopiesShareFramesAndKeepTheirOwnState) {
  DiffuseMap map;
  map.AddFrame(FakeTexture(0));
  map.AddFrame(FakeTexture(1));
  map.SetFixedFrame(1);
  map.SetAlpha(40);
  DiffuseMap copy(map);
  // The copy gets the same two frames and the alpha, but its fixed frame is its own, so changing
  // it leaves the original on frame 1.
  copy.SetFixedFrame(0);
  EXPECT_EQ(FakeTexture(1), map.GetCurrentTexture());
  EXPECT_EQ(FakeTexture(0), copy.GetCurrentTexture());
  EXPECT_EQ(40, copy.GetAlpha());
  EXPECT_EQ(2u, copy.GetFrameCount());
}

TEST_F(MapClockTest, WobblePhasesAreDrawnPerMap) {
  DiffuseMap a, b;
  bool differs = false;
  // Each of the six phases must lie in 0..1000 inclusive, and at least one must differ between the
  // two new maps.
  for (int i = 0; i < 6; ++i) {
    EXPECT_GE(a.GetWobble().phases[i], 0.0f);
    EXPECT_LE(a.GetWobble().phases[i], 1000.0f);
    differs |= a.GetWobble().phases[i] != b.GetWobble().phases[i];
  }
  EXPECT_TRUE(differs);
}

TEST_F(MapClockTest, SphereMapWithoutCubeTexture) {
  EnvironmentMap map;
  map.AddFrame(FakeTexture(0));
  // With one frame and no cube texture, Update picks sphere mapping: coordinates come from
  // camera-space normals and are transformed as two components.
  map.Update(0, 0);
  EXPECT_EQ((DWORD)D3DTSS_TCI_CAMERASPACENORMAL, map.GetTexCoordIndex());
  EXPECT_EQ((DWORD)D3DTTFF_COUNT2, map.GetTransformFlags());
  EXPECT_EQ(FakeTexture(0), map.GetCurrentTexture());
  // Camera-space normals (x, y, z, 1): right is the sphere map's right edge,
  // up its top edge, straight at the viewer its centre.
  struct Case {
    D3DXVECTOR4 normal;
    float u, v;
  } cases[] = {{{1, 0, 0, 1}, 1.0f, 0.5f}, {{0, 1, 0, 1}, 0.5f, 0.0f}, {{0, 0, -1, 1}, 0.5f, 0.5f}};
  for (const Case &c : cases) {
    D3DXVECTOR4 out;
    // The normal goes in with w = 1, so the matrix's fourth row adds the centre offset. A normal
    // pointing right gives u = 1, one pointing up gives v = 0 because v grows downward, and one
    // pointing at the viewer lands on (0.5, 0.5).
    D3DXVec4Transform(&out, &c.normal, &map.GetTextureMatrix());
    EXPECT_NEAR(c.u, out.x, 1e-6f);
    EXPECT_NEAR(c.v, out.y, 1e-6f);
  }
}

TEST_F(MapClockTest, ProjectionFromAProjectorCamera) {
  // Projector and view camera are set through static setters, so every ProjectionMap shares them;
  // the end of this test sets both back to null because these cameras are locals.
  Camera projector("Projector"), viewer("Viewer");
  PlaceCamera(projector, D3DXVECTOR3(0, -100, 0), D3DXVECTOR3(0, 0, 0));
  PlaceCamera(viewer, D3DXVECTOR3(30, 40, 20), D3DXVECTOR3(0, 0, 10));

  ProjectionMap map;
  // By the checks below, projector-space x of ±200 spans u from 0 to 1 and y of ±100 spans v from
  // 1 to 0; for example, x = 100 gives u = 0.75.
  map.SetProjectionSize(200.0f, 100.0f);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // Without both cameras the matrix stays as it was.
  ProjectionMap::SetProjector(&projector);
  map.Update(0, 0);
  // Only the projector is set, so Update is expected to leave the matrix as it was.
  EXPECT_EQ(identity, map.GetTextureMatrix());

  ProjectionMap::SetViewCamera(&viewer);
  map.TakeChanged();
  map.Update(0, 0);
  EXPECT_TRUE(map.TakeChanged());
  const D3DXVECTOR3 points[] = {{100, 0, 50}, {0, 0, 0}, {-200, 30, -100}};
  for (const D3DXVECTOR3 &world : points) {
    SCOPED_TRACE(testing::Message() << world.x << "," << world.y << "," << world.z);
    D3DXVECTOR3 inViewer, inProjector, uv;
    D3DXVec3TransformCoord(&inViewer, &world, &viewer.GetViewMatrix());
    D3DXVec3TransformCoord(&inProjector, &world, &projector.GetViewMatrix());
    // The texture matrix is applied to the point in the viewer's camera space but compared with
    // the point in the projector's space. It therefore has to take viewer space back to world
    // space, then into the projector's view, before scaling to the texture.
    D3DXVec3TransformCoord(&uv, &inViewer, &map.GetTextureMatrix());
    EXPECT_NEAR(0.5f + 0.5f * inProjector.x / 200.0f, uv.x, 1e-4f);
    EXPECT_NEAR(0.5f - 0.5f * inProjector.y / 100.0f, uv.y, 1e-4f);
  }
  // The projector's axis lands in the middle of the texture.
  D3DXVECTOR3 inViewer, uv;
  // The projector sits at (0, -100, 0) looking at the origin, so any point on the y axis lies on
  // its axis; there projector x and y are 0 and the formulas give (0.5, 0.5).
  const D3DXVECTOR3 onAxis(0, 50, 0);
  D3DXVec3TransformCoord(&inViewer, &onAxis, &viewer.GetViewMatrix());
  D3DXVec3TransformCoord(&uv, &inViewer, &map.GetTextureMatrix());
  EXPECT_NEAR(0.5f, uv.x, 1e-4f);
  EXPECT_NEAR(0.5f, uv.y, 1e-4f);
  // Reset so that later tests don't see these local cameras through the shared setters.
  ProjectionMap::SetProjector(nullptr);
  ProjectionMap::SetViewCamera(nullptr);
}

}  // namespace
