// Cameras: parameters from pack projections, the Z-up view, look-at,
// reflection, the field-of-view transition, frustum planes, the current
// camera, screen directions and Euler angles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Utils/TimerTesting.h"

namespace {

const float kPi = 3.14159265358979f;

// Builds a pack camera message carrying only a name and the first count projection values, so a
// count below 16 exercises the short-matrix path; values may be null when count is 0, since the
// loop then never reads it.
ScenePack::Camera MakeMessage(const std::string &name, const float *values, int count) {
  ScenePack::Camera message;
  message.mutable_object()->set_name(name);
  ScenePack::Matrix *matrix = message.mutable_projectionmatrix();
  for (int i = 0; i < count; ++i) matrix->add_values(values[i]);
  return message;
}

// D3DXVec3TransformCoord divides by the resulting w, which stays 1 for an affine view matrix, so
// the result is the point in view space: x right, y up, z distance ahead.
D3DXVECTOR3 ToView(const Camera &camera, const D3DXVECTOR3 &point) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &point, &camera.GetViewMatrix());
  return out;
}

// Checks each component separately against the tolerance, so one line reports which axis is off.
void ExpectNear(const D3DXVECTOR3 &actual, const D3DXVECTOR3 &expected, float tolerance = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Walks the 16 floats from _11 in memory order and stops at the first NaN or infinity.
bool AllFinite(const D3DXMATRIX &m) {
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite((&m._11)[i])) return false;
  return true;
}

// A world matrix whose node Z axis points back from the look direction.
D3DXMATRIX LookingAlongPlusY(const D3DXVECTOR3 &eye) {
  // Node X = world X, node Y = world Z, node Z = world -Y.
  D3DXMATRIX m(1, 0, 0, 0,   //
               0, 0, 1, 0,   //
               0, -1, 0, 0,  //
               eye.x, eye.y, eye.z, 1);
  return m;
}

// Corner c takes hi for x when bit 0 is set, for y on bit 1 and for z on bit 2; c = 5 (binary 101)
// gives (hi.x, lo.y, hi.z). Every corner must be on the non-negative side of every plane, so a
// corner lying exactly on a plane still counts as inside.
bool BoxInside(const D3DXPLANE *planes, const D3DXVECTOR3 &lo, const D3DXVECTOR3 &hi) {
  for (int c = 0; c < 8; ++c) {
    D3DXVECTOR3 p((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z);
    for (int i = 0; i < Camera::PLANE_COUNT; ++i)
      if (D3DXPlaneDotCoord(&planes[i], &p) < 0) return false;
  }
  return true;
}

// True only when one single plane has all eight corners strictly behind it; a box straddling a
// plane is neither inside nor outside, which is why the frustum test checks both functions. Planes
// whose dot product is 0 for every point never make a box outside.
bool BoxOutside(const D3DXPLANE *planes, const D3DXVECTOR3 &lo, const D3DXVECTOR3 &hi) {
  for (int i = 0; i < Camera::PLANE_COUNT; ++i) {
    bool allOut = true;
    for (int c = 0; c < 8 && allOut; ++c) {
      D3DXVECTOR3 p((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z);
      if (D3DXPlaneDotCoord(&planes[i], &p) >= 0) allOut = false;
    }
    if (allOut) return true;
  }
  return false;
}

}  // namespace

// Recovering parameters reverses D3DXMatrixPerspectiveFovLH; _33 = 500 / 498 lies close to 1, so
// the far plane comes back with more rounding, hence its wider tolerance.
TEST(CameraPack, PerspectiveAndOrthographicParametersComeBack) {
  D3DXMATRIX perspective;
  D3DXMatrixPerspectiveFovLH(&perspective, 0.8f, 1.6f, 2.0f, 500.0f);
  Camera p(MakeMessage("p", &perspective._11, 16));
  EXPECT_FALSE(p.IsOrthographic());
  EXPECT_NEAR(p.GetFov(), 0.8f, 1e-5f);
  EXPECT_NEAR(p.GetAspectRatio(), 1.6f, 1e-5f);
  EXPECT_NEAR(p.GetNearPlane(), 2.0f, 1e-3f);
  EXPECT_NEAR(p.GetFarPlane(), 500.0f, 0.5f);
  EXPECT_EQ(p.GetOrthoWidth(), 0.0f);
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR((&p.GetProjectionMatrix()._11)[i], (&perspective._11)[i], 1e-3f) << i;

  D3DXMATRIX ortho;
  // For a 40 by 30 box with near 1 and far 200, _11 = 2 / 40, _22 = 2 / 30, _33 = 1 / 199 and _43
  // = -1 / 199, from which width, height and both planes are read back.
  D3DXMatrixOrthoLH(&ortho, 40.0f, 30.0f, 1.0f, 200.0f);
  Camera o(MakeMessage("o", &ortho._11, 16));
  EXPECT_TRUE(o.IsOrthographic());
  EXPECT_NEAR(o.GetOrthoWidth(), 40.0f, 1e-3f);
  EXPECT_NEAR(o.GetOrthoHeight(), 30.0f, 1e-3f);
  EXPECT_NEAR(o.GetNearPlane(), 1.0f, 1e-3f);
  EXPECT_NEAR(o.GetFarPlane(), 200.0f, 1e-2f);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR((&o.GetProjectionMatrix()._11)[i], (&ortho._11)[i], 1e-5f) << i;

  // The camera made by name has the documented defaults.
  Camera named("n");
  EXPECT_NEAR(named.GetFov(), kPi / 2, 1e-6f);
  EXPECT_EQ(named.GetNearPlane(), 10.0f);
  EXPECT_EQ(named.GetFarPlane(), 10000.0f);
  EXPECT_NEAR(named.GetAspectRatio(), 4.0f / 3.0f, 1e-6f);
  EXPECT_EQ(named.GetOrthoWidth(), 1.0f);
}

// With 15 values only _44 is missing and comes from the identity, so even an almost complete
// perspective matrix ends up classed orthographic.
TEST(CameraPack, ShortProjectionIsCompletedFromIdentity) {
  D3DXMATRIX perspective;
  D3DXMatrixPerspectiveFovLH(&perspective, 0.8f, 1.6f, 2.0f, 500.0f);
  for (int count : {0, 5, 15}) {
    // The log length before construction lets find search only the text this camera's warning
    // added.
    size_t before = GlobalLog.GetText().size();
    Camera camera(MakeMessage("short", &perspective._11, count));
    EXPECT_TRUE(AllFinite(camera.GetProjectionMatrix())) << count;
    EXPECT_TRUE(std::isfinite(camera.GetFov()) && std::isfinite(camera.GetNearPlane()) &&
                std::isfinite(camera.GetFarPlane()) && std::isfinite(camera.GetAspectRatio()))
        << count;
    // The identity's _44 = 1 makes the completed matrix orthographic.
    EXPECT_TRUE(camera.IsOrthographic()) << count;
    EXPECT_NE(GlobalLog.GetText().find("projection of camera \"short\" has", before), std::string::npos);
  }
  // A pure identity read as orthographic: _11 = 1 gives width 2 / 1 = 2, _43 = 0 gives near = -_43
  // / _33 = 0, and 1 / _33 = 1 puts far at 1.
  Camera none(MakeMessage("none", nullptr, 0));
  EXPECT_NEAR(none.GetOrthoWidth(), 2.0f, 1e-6f);
  EXPECT_NEAR(none.GetNearPlane(), 0.0f, 1e-6f);
  EXPECT_NEAR(none.GetFarPlane(), 1.0f, 1e-6f);
}

// Clearing the static current camera first keeps a camera left current by an earlier test from
// passing the GetCurrent checks below.
TEST(CameraPack, MainCameraOfTheGeneratedPackViewsFromItsNode) {
  Object::s_pCurrentCamera = nullptr;
  auto scene = std::make_unique<Scene>();
  ASSERT_TRUE(scene->Load("Frostmere.SSS"));
  Camera *camera = scene->GetCamera("MainCamera01");
  ASSERT_NE(camera, nullptr);
  EXPECT_FALSE(camera->IsOrthographic());
  EXPECT_GT(camera->GetFov(), 0.1f);
  EXPECT_LT(camera->GetFov(), kPi);
  EXPECT_NEAR(camera->GetAspectRatio(), 4.0f / 3.0f, 1e-4f);
  // Transforms are updated before Apply so the view is built from the node's final world matrix.
  scene->GetRoot()->UpdateTransforms();
  camera->Apply();
  EXPECT_EQ(Camera::GetCurrent(), camera);
  ASSERT_TRUE(AllFinite(camera->GetViewMatrix()));
  // The eye maps to the view origin, a point ahead of the node (its -Z) to +z.
  const D3DXMATRIX &w = camera->GetWorldMatrix();
  D3DXVECTOR3 eye(w._41, w._42, w._43);
  ExpectNear(ToView(*camera, eye), D3DXVECTOR3(0, 0, 0), 1e-2f);
  // The third row of the world matrix is the node Z axis, so subtracting it times 100 gives a
  // point 100 units along the node's -Z.
  D3DXVECTOR3 ahead = eye - 100.0f * D3DXVECTOR3(w._31, w._32, w._33);
  D3DXVECTOR3 v = ToView(*camera, ahead);
  EXPECT_NEAR(v.x, 0.0f, 1e-2f);
  EXPECT_NEAR(v.y, 0.0f, 1e-2f);
  EXPECT_GT(v.z, 0.0f);
  // The camera is deleted with the scene: it must not stay current.
  scene.reset();
  EXPECT_EQ(Camera::GetCurrent(), nullptr);
}

// A pure translation keeps node -Z as world -Z, so the camera at z = 10 looks straight down and
// (1, 2, 0) lies 10 units ahead with x and y unchanged.
TEST(CameraView, NodeLooksAlongItsNegativeZWithZUp) {
  Camera camera("c");
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 0, 0, 10);
  camera.SetWorldMatrix(world);
  camera.UpdateViewMatrix();
  // Straight down: world X stays right, world Y is up on screen.
  ExpectNear(ToView(camera, D3DXVECTOR3(1, 2, 0)), D3DXVECTOR3(1, 2, 10));

  // From (0, -10, 0) looking along +Y, the point (1, 0, 3) is 10 ahead, 1 to the right along X and
  // 3 up along Z, giving (1, 3, 10).
  camera.SetWorldMatrix(LookingAlongPlusY(D3DXVECTOR3(0, -10, 0)));
  camera.UpdateViewMatrix();
  ExpectNear(ToView(camera, D3DXVECTOR3(1, 0, 3)), D3DXVECTOR3(1, 3, 10));
  ExpectNear(camera.GetLookDirection(), D3DXVECTOR3(0, 1, 0));
  ExpectNear(camera.GetUpVector(), D3DXVECTOR3(0, 0, 1));
  ExpectNear(camera.GetRightVector(), D3DXVECTOR3(1, 0, 0));
}

// From (0, -10, 0) toward the origin the look is +Y with world Z up, so (1, 0, 2) maps to (1, 2,
// 10) even though the node rotation alone would look down.
TEST(CameraView, LookAtUsesWorldZUpAndIgnoresDegenerateTargets) {
  Camera camera("c");
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 0, -10, 0);  // node rotation says: look down
  camera.SetWorldMatrix(world);
  camera.SetTargetPoint(D3DXVECTOR3(0, 0, 0));
  camera.UpdateViewMatrix();
  ExpectNear(ToView(camera, D3DXVECTOR3(0, 0, 0)), D3DXVECTOR3(0, 0, 10));
  ExpectNear(ToView(camera, D3DXVECTOR3(1, 0, 2)), D3DXVECTOR3(1, 2, 10));
  ExpectNear(camera.GetUpVector(), D3DXVECTOR3(0, 0, 1));

  // A diagonal target: the camera still sees it dead ahead.
  camera.SetTargetPoint(D3DXVECTOR3(7, 3, -4));
  camera.UpdateViewMatrix();
  D3DXVECTOR3 v = ToView(camera, D3DXVECTOR3(7, 3, -4));
  EXPECT_NEAR(v.x, 0, 1e-4f);
  EXPECT_NEAR(v.y, 0, 1e-4f);
  EXPECT_GT(v.z, 0);
  // The view is kept as raw bytes so the degenerate targets below can be shown to leave it bit for
  // bit unchanged.
  const D3DXMATRIX previous = camera.GetViewMatrix();

  // On the eye, straight above and straight below: the last view stays.
  for (const D3DXVECTOR3 &target :
       {D3DXVECTOR3(0, -10, 0), D3DXVECTOR3(0, -10, 5), D3DXVECTOR3(0, -10, -5)}) {
    camera.SetTargetPoint(target);
    camera.UpdateViewMatrix();
    EXPECT_TRUE(AllFinite(camera.GetViewMatrix()));
    EXPECT_EQ(memcmp(&camera.GetViewMatrix(), &previous, sizeof previous), 0) << target.z;
  }

  // A target object wins over the node's own rotation; clearing goes back.
  Object target("target");
  D3DXMATRIX at;
  // The target object sits 10 units along +X from the eye, so it must map to (0, 0, 10).
  D3DXMatrixTranslation(&at, 10, -10, 0);
  target.SetWorldMatrix(at);
  camera.SetTargetObject(&target);
  EXPECT_EQ(camera.GetTargetObject(), &target);
  ExpectNear(*camera.GetTargetPosition(), D3DXVECTOR3(10, -10, 0));
  camera.UpdateViewMatrix();
  ExpectNear(ToView(camera, D3DXVECTOR3(10, -10, 0)), D3DXVECTOR3(0, 0, 10));
  // Without any target the identity rotation looks along -Z again, so the point 10 below the eye
  // is dead ahead.
  camera.ClearTarget();
  camera.UpdateViewMatrix();
  ExpectNear(ToView(camera, D3DXVECTOR3(0, -10, -10)), D3DXVECTOR3(0, 0, 10));
}

// The mirrored view of p equals the plain view of p reflected in z = 0, with the view's y negated.
TEST(CameraView, ReflectionMirrorsAboutThePlaneAndKeepsWinding) {
  Camera camera("c");
  camera.SetWorldMatrix(LookingAlongPlusY(D3DXVECTOR3(1, -10, 4)));
  camera.UpdateViewMatrix();
  const D3DXMATRIX plain = camera.GetViewMatrix();
  camera.SetReflection(true);
  camera.UpdateViewMatrix();
  const D3DXMATRIX mirrored = camera.GetViewMatrix();

  for (const D3DXVECTOR3 &p : {D3DXVECTOR3(3, 5, 2), D3DXVECTOR3(-1, 20, -6)}) {
    D3DXVECTOR3 reflected(p.x, p.y, -p.z), a, b;
    D3DXVec3TransformCoord(&a, &p, &mirrored);
    D3DXVec3TransformCoord(&b, &reflected, &plain);
    ExpectNear(a, D3DXVECTOR3(b.x, -b.y, b.z));
  }
  // Two reflections: the handedness of the view is unchanged.
  EXPECT_GT(D3DXMatrixDeterminant(&plain) * D3DXMatrixDeterminant(&mirrored), 0.0f);

  // For the plane z = 2 a point at z = 7 mirrors to 2 * 2 - 7 = -3.
  camera.SetReflectionPlane(D3DXPLANE(0, 0, 1, -2));  // z = 2
  camera.UpdateViewMatrix();
  D3DXVECTOR3 p(3, 5, 7), a, b, reflected(3, 5, -3);
  D3DXVec3TransformCoord(&a, &p, &camera.GetViewMatrix());
  D3DXVec3TransformCoord(&b, &reflected, &plain);
  ExpectNear(a, D3DXVECTOR3(b.x, -b.y, b.z));
}

// With a 90 degree field of view and aspect 1 the half-width and half-height at distance d are
// both d, so at y = 50 the side edges lie at x = -50 and 50 and the top and bottom at z = 50 and
// -50; the cases sit just inside or just past these, the near plane at 1 and the far plane at 100.
TEST(CameraFrustum, ApplyMakesCurrentAndPlanesSeparateBoxes) {
  Camera camera("c");
  camera.SetFov(kPi / 2);
  camera.SetAspectRatio(1.0f);
  camera.SetNearPlane(1.0f);
  camera.SetFarPlane(100.0f);
  camera.SetWorldMatrix(LookingAlongPlusY(D3DXVECTOR3(0, 0, 0)));
  camera.Apply();
  EXPECT_EQ(Camera::GetCurrent(), &camera);
  const D3DXPLANE *planes = Camera::GetFrustumPlanes();
  // After Apply the global planes must be a bytewise copy of the camera's own planes.
  for (int i = 0; i < Camera::PLANE_COUNT; ++i)
    EXPECT_EQ(memcmp(&planes[i], &camera.GetOwnFrustumPlanes()[i], sizeof(D3DXPLANE)), 0);

  struct Case {
    const char *name;
    D3DXVECTOR3 lo, hi;
    bool inside;
  } cases[] = {
      {"middle", {-1, 49, -1}, {1, 51, 1}, true},
      {"near far plane", {-1, 98.5f, -1}, {1, 99.5f, 1}, true},
      {"past far plane", {-1, 100.5f, -1}, {1, 101.5f, 1}, false},
      {"before near plane", {-0.2f, 0.2f, -0.2f}, {0.2f, 0.9f, 0.2f}, false},
      {"inside left edge", {-49.5f, 50, 0}, {-48.5f, 51, 1}, true},
      {"past left edge", {-52, 50, 0}, {-51, 50.5f, 1}, false},
      {"past right edge", {51, 50, 0}, {52, 50.5f, 1}, false},
      {"above top", {0, 50, 51}, {1, 50.5f, 52}, false},
      {"below bottom", {0, 50, -52}, {1, 50.5f, -51}, false},
      {"behind", {-1, -20, -1}, {1, -10, 1}, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(BoxInside(planes, c.lo, c.hi), c.inside) << c.name;
    EXPECT_EQ(BoxOutside(planes, c.lo, c.hi), !c.inside) << c.name;
  }
}

// A destroyed camera neither stays current nor culls through its planes:
// a box it would have culled counts as inside again, since no planes cull
// nothing.
TEST(CameraCurrent, DestroyedCurrentCameraIsNoLongerCurrentNorCulls) {
  // This box lies behind the eye, so the near plane of a current camera looking along +Y culls it.
  const D3DXVECTOR3 behindLo(-1, -20, -1), behindHi(1, -10, 1);
  auto first = std::make_unique<Camera>("first");
  first->SetNearPlane(1.0f);
  first->SetFarPlane(100.0f);
  first->SetWorldMatrix(LookingAlongPlusY(D3DXVECTOR3(0, 0, 0)));
  first->Apply();
  // The static pointer is set by hand to show that destroying the camera clears it as well.
  Object::s_pCurrentCamera = first.get();
  EXPECT_EQ(Camera::GetCurrent(), first.get());
  ASSERT_TRUE(BoxOutside(Camera::GetFrustumPlanes(), behindLo, behindHi));
  // A second living camera must not become current just because the current one goes away.
  Camera second("second");
  first.reset();
  EXPECT_EQ(Camera::GetCurrent(), nullptr);
  EXPECT_EQ(Object::s_pCurrentCamera, nullptr);
  for (int i = 0; i < Camera::PLANE_COUNT; ++i)
    EXPECT_EQ(Camera::GetFrustumPlanes()[i], D3DXPLANE(0, 0, 0, 0)) << "plane " << i;
  EXPECT_FALSE(BoxOutside(Camera::GetFrustumPlanes(), behindLo, behindHi));

  second.SetNearPlane(1.0f);
  second.SetFarPlane(100.0f);
  second.SetWorldMatrix(LookingAlongPlusY(D3DXVECTOR3(0, 0, 0)));
  second.Apply();
  {
    Camera other("other");  // destroying another camera leaves the current one and its planes
  }
  EXPECT_EQ(Camera::GetCurrent(), &second);
  EXPECT_TRUE(BoxOutside(Camera::GetFrustumPlanes(), behindLo, behindHi));
}

// In debug timer mode with speed 0.25, each update of the real timer advances a quarter second, as
// the steps below count on; TearDown resets the timers so later tests do not inherit this mode.
class CameraFovTransition : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTimersForTesting();
    SetDebugTimerMode();
    GetGlobalRealTimer()->SetSpeed(0.25f);
  }
  void TearDown() override { ResetTimersForTesting(); }
};

TEST_F(CameraFovTransition, EasesFromStartToTargetOverTheDuration) {
  Camera camera("c");
  camera.SetFov(1.0f);
  // A zero duration sets the angle at once and leaves no transition running.
  camera.AnimateFov(0.5f, 0.0f);  // no duration: at once
  EXPECT_EQ(camera.GetFov(), 0.5f);
  EXPECT_FALSE(camera.IsFovTransitionRunning());

  // From 0.5 to 1.5 over 2 s: the first view update comes before any timer step and still shows
  // the start, then eight quarter-second steps reach the end.
  camera.AnimateFov(1.5f, 2.0f);
  camera.UpdateViewMatrix();
  EXPECT_NEAR(camera.GetFov(), 0.5f, 1e-6f);
  std::vector<float> fovs{camera.GetFov()};
  for (int step = 0; step < 8; ++step) {
    GetGlobalRealTimer()->Update();
    camera.UpdateViewMatrix();
    fovs.push_back(camera.GetFov());
  }
  // Quarter-second steps: half way after one second, the target after two.
  EXPECT_NEAR(fovs[4], 1.0f, 1e-5f);
  EXPECT_NEAR(fovs[8], 1.5f, 1e-6f);
  EXPECT_FALSE(camera.IsFovTransitionRunning());
  for (int i = 1; i <= 8; ++i) EXPECT_GT(fovs[i], fovs[i - 1]) << i;
  // Fastest around the middle, slow at both ends.
  EXPECT_GT(fovs[4] - fovs[3], fovs[1] - fovs[0]);
  EXPECT_GT(fovs[5] - fovs[4], fovs[8] - fovs[7]);
  // The projection follows the angle.
  D3DXMATRIX expected;
  D3DXMatrixPerspectiveFovLH(&expected, 1.5f, camera.GetAspectRatio(), camera.GetNearPlane(),
                             camera.GetFarPlane());
  EXPECT_NEAR(camera.GetProjectionMatrix()._22, expected._22, 1e-5f);

  // Later updates leave the finished transition alone.
  camera.SetFov(0.7f);
  GetGlobalRealTimer()->Update();
  camera.UpdateViewMatrix();
  EXPECT_EQ(camera.GetFov(), 0.7f);
}

// At 4:3, _22 = 1 / tan(0.5), about 1.830. At 16:9, _11 keeps the 4:3 value 1.830 / (4 / 3), about
// 1.373, so _22 rises to about 1.373 * 16 / 9 = 2.441 while GetFov still reports 1.
TEST(CameraProjection, AdaptFovKeepsTheHorizontalAngleOfFourByThree) {
  Camera camera("c");
  camera.SetFov(1.0f);
  camera.SetAdaptFov(true);
  camera.SetAspectRatio(4.0f / 3.0f);
  const float at43 = camera.GetProjectionMatrix()._22;
  EXPECT_NEAR(at43, 1.0f / std::tan(0.5f), 1e-4f);
  camera.SetAspectRatio(16.0f / 9.0f);
  EXPECT_GT(camera.GetProjectionMatrix()._22, at43);  // smaller vertical angle
  EXPECT_NEAR(camera.GetProjectionMatrix()._11, at43 / (4.0f / 3.0f), 1e-4f);
  EXPECT_EQ(camera.GetFov(), 1.0f);
}

// With 90 degrees and aspect 1 the screen edges are 45 degrees off the look direction; screen y 0
// is the top edge, which points toward world +Z here.
TEST(CameraScreen, ScreenPointsGiveViewingRays) {
  Camera camera("c");
  camera.SetFov(kPi / 2);
  camera.SetAspectRatio(1.0f);
  camera.SetNearPlane(1.0f);
  camera.SetFarPlane(1000.0f);
  camera.SetWorldMatrix(LookingAlongPlusY(D3DXVECTOR3(5, 5, 5)));
  camera.UpdateViewMatrix();
  const float r = std::sqrt(0.5f);
  ExpectNear(camera.ScreenToDirection(0.5f, 0.5f), D3DXVECTOR3(0, 1, 0));
  ExpectNear(camera.ScreenToDirection(1.0f, 0.5f), D3DXVECTOR3(r, r, 0));
  ExpectNear(camera.ScreenToDirection(0.5f, 0.0f), D3DXVECTOR3(0, r, r));
}

// The middle angle is asin(_13); at or past magnitude 1 the call reports failure and clamps it to
// plus or minus pi / 2, and 1.0001 lies outside the domain of asin.
TEST(CameraAngles, EulerAnglesReportGimbalLock) {
  struct Case {
    float m13;
    bool ok;
  } cases[] = {{0.0f, true}, {0.5f, true}, {-0.999f, true}, {1.0f, false}, {-1.0f, false}, {1.0001f, false}};
  for (const Case &c : cases) {
    Camera camera("c");
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    m._13 = c.m13;
    camera.SetWorldMatrix(m);
    float a = 9, b = 9, g = 9;
    EXPECT_EQ(camera.GetEulerAngles(&a, &b, &g), c.ok) << c.m13;
    if (c.ok)
      EXPECT_NEAR(b, std::asin(c.m13), 1e-6f);
    else
      EXPECT_NEAR(b, c.m13 > 0 ? kPi / 2 : -kPi / 2, 1e-6f);
  }
  // A rotation about X alone comes back as the first angle.
  Camera camera("c");
  D3DXMATRIX rx;
  D3DXMatrixRotationX(&rx, 0.3f);
  camera.SetWorldMatrix(rx);
  float a, b, g;
  ASSERT_TRUE(camera.GetEulerAngles(&a, &b, &g));
  EXPECT_NEAR(std::fabs(a), 0.3f, 1e-5f);
  EXPECT_NEAR(b, 0.0f, 1e-6f);
  EXPECT_NEAR(g, 0.0f, 1e-6f);
}

// The copy takes its name from the second argument and everything else from the source, down to
// identical projection bytes.
TEST(CameraCopy, CopyTakesEveryCameraFieldAndTheNewName) {
  Camera source("source");
  source.SetFov(0.9f);
  source.SetNearPlane(3.0f);
  source.SetTargetPoint(D3DXVECTOR3(1, 2, 3));
  source.SetReflection(true);
  Camera copy(source, "copy");
  EXPECT_EQ(copy.GetName(), "copy");
  EXPECT_EQ(copy.GetFov(), 0.9f);
  EXPECT_EQ(copy.GetNearPlane(), 3.0f);
  EXPECT_TRUE(copy.IsReflection());
  ExpectNear(*copy.GetTargetPosition(), D3DXVECTOR3(1, 2, 3));
  EXPECT_EQ(memcmp(&copy.GetProjectionMatrix(), &source.GetProjectionMatrix(), sizeof(D3DXMATRIX)), 0);
}
