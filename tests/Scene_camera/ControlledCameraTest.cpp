// The free camera: its view from the Y-up steering frame, key and mouse
// steering with its limits, orbiting the selected object, stored views
// recalled, written and read back, short files read in part, damaged files
// refused, and a bounded run of the states-file fuzz body.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CameraStatesFuzzBody.h"
#include "Engine/Scene/ControlledCamera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/ObjectInformation.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Utils/Log.h"
#include "TestSupport.h"

namespace {

using TInput = CControlledCamera::TInput;

void ExpectNear(const D3DXVECTOR3 &actual, const D3DXVECTOR3 &expected, float tolerance = 1e-3f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

D3DXVECTOR3 ToView(const Camera &camera, const D3DXVECTOR3 &point) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &point, &camera.GetViewMatrix());
  return out;
}

// A camera that never touches the states file.
struct TFreeCamera : CControlledCamera {
  TFreeCamera() { SetPersistStates(false); }
};

// The steering frame's forward after `input`, from a camera at the origin
// with speed 10.
D3DXVECTOR3 MoveOnce(const TInput &input) {
  TFreeCamera camera;
  camera.SetSpeeds(10.0f, 10.0f, 10.0f);
  camera.ApplyInput(input);
  return camera.GetSteeringPosition();
}

std::string FileImage(const ControlledCameraState *states) {
  return std::string(reinterpret_cast<const char *>(states), sizeof(ControlledCameraState) * 10);
}

ControlledCameraState UsedView(float x) {
  ControlledCameraState state;
  std::memset(&state, 0, sizeof(state));
  state.m_vPosition[0] = x;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  std::memcpy(state.m_Orientation, &identity._11, sizeof(state.m_Orientation));
  state.m_bUsed = 1;
  state.m_fNear = 1.0f;
  state.m_fFar = 500.0f;
  state.m_fFov = 0.9f;
  return state;
}

}  // namespace

TEST(ControlledCamera, ViewsTheSceneFromTheYUpSteeringFrame) {
  TFreeCamera camera;
  EXPECT_NEAR(camera.GetFov(), 1.0471976f, 1e-6f);
  EXPECT_EQ(camera.GetNearPlane(), 2.0f);
  EXPECT_EQ(camera.GetFarPlane(), 70000.0f);
  camera.SetPosition(D3DXVECTOR3(1, 2, 3));
  camera.UpdateViewMatrix();
  // Steering (1, 2, 3) is the scene point (1, 3, 2).
  ExpectNear(*camera.GetWorldPosition(), D3DXVECTOR3(1, 3, 2));
  ExpectNear(
      D3DXVECTOR3(camera.GetWorldMatrix()._41, camera.GetWorldMatrix()._42, camera.GetWorldMatrix()._43),
      D3DXVECTOR3(1, 3, 2));
  // With no turn it looks along the scene's +Y with the scene's Z up.
  ExpectNear(ToView(camera, D3DXVECTOR3(1, 13, 2)), D3DXVECTOR3(0, 0, 10));
  ExpectNear(ToView(camera, D3DXVECTOR3(1, 3, 7)), D3DXVECTOR3(0, 5, 0));
  ExpectNear(ToView(camera, D3DXVECTOR3(4, 3, 2)), D3DXVECTOR3(3, 0, 0));
}

TEST(ControlledCamera, KeysWheelAndSlowModeMoveByTheSpeed) {
  struct Case {
    const char *what;
    TInput input;
    D3DXVECTOR3 expected;
  };
  std::vector<Case> cases;
  auto add = [&](const char *what, const D3DXVECTOR3 &expected, auto edit) {
    TInput input;
    edit(input);
    cases.push_back({what, input, expected});
  };
  add("forward", D3DXVECTOR3(0, 0, 10), [](TInput &i) { i.m_bForward = true; });
  add("back", D3DXVECTOR3(0, 0, -10), [](TInput &i) { i.m_bBack = true; });
  add("forward wins over back", D3DXVECTOR3(0, 0, 10), [](TInput &i) { i.m_bForward = i.m_bBack = true; });
  add("left", D3DXVECTOR3(-10, 0, 0), [](TInput &i) { i.m_bLeft = true; });
  add("right", D3DXVECTOR3(10, 0, 0), [](TInput &i) { i.m_bRight = true; });
  add("up", D3DXVECTOR3(0, 10, 0), [](TInput &i) { i.m_bUp = true; });
  add("up and down", D3DXVECTOR3(0, 0, 0), [](TInput &i) { i.m_bUp = i.m_bDown = true; });
  add("slow forward", D3DXVECTOR3(0, 0, 2), [](TInput &i) { i.m_bForward = i.m_bSlow = true; });
  // The wheel wins over the keys: 10 x 3 x 0.05.
  add("wheel", D3DXVECTOR3(0, 0, 1.5f), [](TInput &i) {
    i.m_bBack = true;
    i.m_MouseTotals[2] = 3;
  });
  add("slow wheel", D3DXVECTOR3(0, 0, 0.3f), [](TInput &i) {
    i.m_bSlow = true;
    i.m_MouseTotals[2] = 3;
  });
  // Panning with the right button: 10 x 4 x 0.3 sideways, 10 x 2 x 0.3
  // down (the mouse's y grows downwards).
  add("pan", D3DXVECTOR3(12, -6, 0), [](TInput &i) {
    i.m_bRightButton = true;
    i.m_MouseTotals[0] = 4;
    i.m_MouseTotals[1] = 2;
  });
  add("outside the window", D3DXVECTOR3(0, 0, 0), [](TInput &i) {
    i.m_bInsideWindow = false;
    i.m_bForward = true;
    i.m_MouseTotals[2] = 3;
  });
  for (const Case &c : cases) {
    const D3DXVECTOR3 error = MoveOnce(c.input) - c.expected;
    EXPECT_NEAR(D3DXVec3Length(&error), 0.0f, 1e-3f) << c.what;
  }

  // Disabled input moves nothing but still takes up the mouse totals.
  TFreeCamera disabled;
  disabled.SetInputDisabled(true);
  TInput forward;
  forward.m_bForward = true;
  disabled.ApplyInput(forward);
  ExpectNear(disabled.GetSteeringPosition(), D3DXVECTOR3(0, 0, 0));
}

TEST(ControlledCamera, MouseTurnsStopShortOfStraightUpAndDropMovementOutsideTheWindow) {
  TFreeCamera camera;
  TInput input;
  input.m_bLeftButton = true;
  // 0.3 rad of yaw; a pitch of 0.2 rad downwards.
  input.m_MouseTotals[0] = 150;
  input.m_MouseTotals[1] = 100;
  camera.ApplyInput(input);
  D3DXVECTOR3 f;
  const D3DXVECTOR3 z(0, 0, 1);
  D3DXVec3TransformNormal(&f, &z, &camera.GetOrientation());
  EXPECT_NEAR(std::acos(f.y), 3.14159265f / 2 + 0.2f, 1e-3f);
  EXPECT_NEAR(std::atan2(f.x, f.z), 0.3f, 1e-3f);
  EXPECT_TRUE(camera.m_bCursorCaptured);

  // A pitch that would pass straight down is dropped; the yaw still turns.
  const float pitchBefore = std::acos(f.y);
  input.m_MouseTotals[0] += 50;
  input.m_MouseTotals[1] += 1000;
  camera.ApplyInput(input);
  D3DXVec3TransformNormal(&f, &z, &camera.GetOrientation());
  EXPECT_NEAR(std::acos(f.y), pitchBefore, 1e-3f);
  EXPECT_NEAR(std::atan2(f.x, f.z), 0.4f, 1e-3f);

  // Movement made outside the window never turns the camera later.
  const D3DXMATRIX before = camera.GetOrientation();
  TInput outside = input;
  outside.m_bInsideWindow = false;
  outside.m_MouseTotals[0] += 500;
  camera.ApplyInput(outside);
  TInput back = outside;
  back.m_bInsideWindow = true;
  camera.ApplyInput(back);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR((&camera.GetOrientation()._11)[i], (&before._11)[i], 1e-6f);

  // Releasing the button frees the cursor.
  TInput released = back;
  released.m_bLeftButton = false;
  camera.ApplyInput(released);
  EXPECT_FALSE(camera.m_bCursorCaptured);
}

TEST(ControlledCamera, DigitsStoreWithControlAndRecallViews) {
  TFreeCamera camera;
  camera.SetSpeeds(10, 10, 10);
  TInput step;
  step.m_bForward = true;
  camera.ApplyInput(step);
  camera.SetFov(0.8f);
  camera.SetNearPlane(3.0f);
  TInput store;
  store.m_bControl = true;
  store.m_bDigits[3] = true;
  camera.ApplyInput(store);
  const ControlledCameraState &view = camera.GetState(3);
  EXPECT_EQ(view.m_bUsed, 1);
  EXPECT_EQ(view.m_fFov, 0.8f);
  EXPECT_EQ(view.m_fNear, 3.0f);

  // Moved and changed away, then 3 brings everything back.
  for (int i = 0; i < 5; ++i) camera.ApplyInput(step);
  camera.SetFov(1.2f);
  camera.SetNearPlane(7.0f);
  camera.SetFarPlane(900.0f);
  TInput recall;
  recall.m_bDigits[3] = true;
  camera.ApplyInput(recall);
  ExpectNear(camera.GetSteeringPosition(), D3DXVECTOR3(0, 0, 10));
  EXPECT_EQ(camera.GetFov(), 0.8f);
  EXPECT_EQ(camera.GetNearPlane(), 3.0f);
  EXPECT_EQ(camera.GetFarPlane(), 70000.0f);

  // An empty view recalls nothing.
  TInput empty;
  empty.m_bDigits[5] = true;
  camera.ApplyInput(empty);
  ExpectNear(camera.GetSteeringPosition(), D3DXVECTOR3(0, 0, 10));
}

TEST(ControlledCamera, StoredViewsAreWrittenAndReadBack) {
  const std::string path = CControlledCamera::GetStatesPath();
  std::remove(path.c_str());
  {
    CControlledCamera camera;
    camera.SetPosition(D3DXVECTOR3(5, 6, 7));
    camera.SetFov(0.75f);
    TInput store;
    store.m_bControl = true;
    store.m_bDigits[1] = true;
    camera.ApplyInput(store);
  }  // written when destroyed
  const std::string bytes = ReadWholeFile(path);
  ASSERT_EQ(bytes.size(), 1280u);
  EXPECT_EQ(bytes[128 + 108], 1);
  // Views never used are zero in every byte, and so is the padding.
  for (size_t i = 0; i < 1280; ++i)
    if (i < 128 || i >= 256) {
      ASSERT_EQ(bytes[i], 0) << i;
    }
  EXPECT_EQ(bytes.substr(128 + 100, 8), std::string(8, '\0'));
  EXPECT_EQ(bytes.substr(128 + 109, 3), std::string(3, '\0'));

  // A new free camera starts at stored view 1, with speeds from its far
  // plane.
  CControlledCamera::SetInstance(nullptr);
  Camera source("Camera01");
  CControlledCamera *camera = CControlledCamera::Create(&source);
  camera->SetPersistStates(false);
  ExpectNear(camera->GetSteeringPosition(), D3DXVECTOR3(5, 6, 7));
  EXPECT_EQ(camera->GetFarPlane(), 70000.0f);
  EXPECT_FLOAT_EQ(camera->GetSpeed(), 70000.0f * 0.0025f);
  EXPECT_EQ(camera->GetState(1).m_fFov, 0.75f);
  EXPECT_EQ(CControlledCamera::Create(nullptr), camera) << "later calls return the same camera";
  CControlledCamera::SetInstance(nullptr);
  std::remove(path.c_str());
}

TEST(ControlledCamera, WithoutAStoredViewItStartsAtTheSourceCamera) {
  std::remove(CControlledCamera::GetStatesPath().c_str());
  CControlledCamera::SetInstance(nullptr);
  ScenePack::Camera message;
  message.mutable_object()->set_name("Camera01");
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 4.0f / 3.0f, 2.0f, 4000.0f);
  for (int i = 0; i < 16; ++i) message.mutable_projectionmatrix()->add_values((&projection._11)[i]);
  Camera source(message);
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 10, 20, 30);
  source.SetWorldMatrix(world);
  CControlledCamera *camera = CControlledCamera::Create(&source);
  camera->SetPersistStates(false);
  ExpectNear(camera->GetSteeringPosition(), D3DXVECTOR3(10, 30, 20));
  EXPECT_NEAR(camera->GetNearPlane(), 2.0f, 1e-3f);
  EXPECT_NEAR(camera->GetFarPlane(), 4000.0f, 1.0f);
  EXPECT_NEAR(camera->GetSpeed(), 20.0f, 0.01f);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  EXPECT_TRUE(camera->GetOrientation() == identity);
  CControlledCamera::SetInstance(nullptr);
}

TEST(ControlledCamera, LongOrDamagedFilesAreIgnoredWithALogLine) {
  ControlledCameraState good[10];
  std::memset(good, 0, sizeof(good));
  good[2] = UsedView(4.0f);
  {
    TFreeCamera camera;
    ASSERT_TRUE(camera.ReadStates(FileImage(good).data(), 1280));
    EXPECT_EQ(camera.GetState(2).m_vPosition[0], 4.0f);
  }
  struct Case {
    const char *what;
    std::string bytes;
    const char *line;
  };
  std::vector<Case> cases = {
      {"long", FileImage(good) + "x", "1281 bytes instead of 1280"},
  };
  auto damaged = [&](const char *what, auto edit) {
    ControlledCameraState states[10];
    std::memcpy(states, good, sizeof(states));
    edit(states[2]);
    cases.push_back({what, FileImage(states), "view 2 is damaged"});
  };
  damaged("used flag 2", [](ControlledCameraState &s) { s.m_bUsed = 2; });
  damaged("NaN position",
          [](ControlledCameraState &s) { s.m_vPosition[1] = std::numeric_limits<float>::quiet_NaN(); });
  damaged("far before near", [](ControlledCameraState &s) { s.m_fFar = 0.5f; });
  damaged("zero near", [](ControlledCameraState &s) { s.m_fNear = 0.0f; });
  damaged("huge field of view", [](ControlledCameraState &s) { s.m_fFov = 10.0f; });
  damaged("orientation not a rotation", [](ControlledCameraState &s) { s.m_Orientation[0] = 5.0f; });
  // A damaged view in the whole part of a short file refuses it too.
  ControlledCameraState shortDamaged[10];
  std::memcpy(shortDamaged, good, sizeof(shortDamaged));
  shortDamaged[2].m_bUsed = 2;
  cases.push_back(
      {"short with view 2 damaged", FileImage(shortDamaged).substr(0, 3 * 128 + 5), "view 2 is damaged"});
  for (const Case &c : cases) {
    TFreeCamera camera;
    const size_t before = GlobalLog.GetText().size();
    EXPECT_FALSE(camera.ReadStates(c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_NE(GlobalLog.GetText().find(c.line, before), std::string::npos) << c.what;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(camera.GetState(i).m_bUsed, 0) << c.what;
  }
}

TEST(ControlledCamera, ShortFilesKeepTheViewsTheyHoldWhole) {
  ControlledCameraState good[10];
  for (int i = 0; i < 10; ++i) good[i] = UsedView(static_cast<float>(i + 1));
  // The view cut short may hold anything: it is not looked at.
  ControlledCameraState torn[10];
  std::memcpy(torn, good, sizeof(torn));
  torn[2].m_bUsed = 7;
  struct Case {
    const char *what;
    std::string bytes;
    int whole;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"part of a view", FileImage(good).substr(0, 127), 0},
      {"one view", FileImage(good).substr(0, 128), 1},
      {"two views and a part with a bad flag", FileImage(torn).substr(0, 2 * 128 + 109), 2},
      {"one byte short", FileImage(good).substr(0, 1279), 9},
  };
  for (const Case &c : cases) {
    TFreeCamera camera;
    const size_t before = GlobalLog.GetText().size();
    EXPECT_TRUE(camera.ReadStates(c.bytes.data(), c.bytes.size())) << c.what;
    const std::string line = std::to_string(c.bytes.size()) + " bytes instead of 1280, " +
                             std::to_string(c.whole) + " whole views read";
    EXPECT_NE(GlobalLog.GetText().find(line, before), std::string::npos) << c.what;
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(camera.GetState(i).m_bUsed, i < c.whole ? 1 : 0) << c.what << ", view " << i;
      if (i < c.whole) {
        EXPECT_EQ(camera.GetState(i).m_vPosition[0], static_cast<float>(i + 1)) << c.what;
      }
    }
  }

  // From disk: a new free camera starts at view 1 of a file of 700 bytes.
  const std::string path = CControlledCamera::GetStatesPath();
  WriteWholeFile(path, FileImage(good).substr(0, 700));
  CControlledCamera::SetInstance(nullptr);
  CControlledCamera *camera = CControlledCamera::Create(nullptr);
  camera->SetPersistStates(false);
  ExpectNear(camera->GetSteeringPosition(), D3DXVECTOR3(2, 0, 0));
  EXPECT_EQ(camera->GetFarPlane(), 500.0f);
  EXPECT_EQ(camera->GetState(4).m_bUsed, 1);
  EXPECT_EQ(camera->GetState(5).m_bUsed, 0);
  CControlledCamera::SetInstance(nullptr);
  std::remove(path.c_str());
}

TEST(ControlledCamera, MiddleButtonOrbitsTheObjectSelectedInTheOverlay) {
  ObjectInformationOverlay *overlay = ObjectInformationOverlay::GetInstance();
  GeomObject selected("Selected");
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 5, 20, 3);
  selected.SetWorldMatrix(world);
  // Half a radian of yaw and 0.2 rad of pitch.
  TInput drag;
  drag.m_bMiddleButton = true;
  drag.m_MouseTotals[0] = 250;
  drag.m_MouseTotals[1] = 100;

  // 10 units in front of the camera: the object, or the origin without one.
  struct Case {
    const char *what;
    GeomObject *object;
    D3DXVECTOR3 centre;
  };
  const Case cases[] = {
      {"selected object", &selected, D3DXVECTOR3(5, 20, 3)},
      {"nothing selected", nullptr, D3DXVECTOR3(0, 0, 0)},
  };
  for (const Case &c : cases) {
    overlay->SetSelectedObject(c.object);
    TFreeCamera camera;
    camera.SetPosition(D3DXVECTOR3(c.centre.x, c.centre.z, c.centre.y - 10.0f));
    camera.ApplyInput(drag);
    camera.UpdateViewMatrix();
    const D3DXVECTOR3 moved = *camera.GetWorldPosition() - c.centre;
    EXPECT_NEAR(D3DXVec3Length(&moved), 10.0f, 1e-3f) << c.what;
    EXPECT_GT(moved.x * moved.x + moved.z * moved.z, 1.0f) << c.what << ": the camera went round";
    // The centre stays straight ahead, 10 units away.
    ExpectNear(ToView(camera, c.centre), D3DXVECTOR3(0, 0, 10));
  }
  overlay->SetSelectedObject(nullptr);
}

// A states name that is a FIFO is not waited on, and one that is a link to a
// user's file is never written through; what has the name stays.
TEST(ControlledCameraStates, ANameThatIsNoRegularFileIsNeitherWaitedOnNorWrittenThrough) {
  const std::string path = CControlledCamera::GetStatesPath();
  const std::string users = path + ".notes";
  WriteWholeFile(users, "the user's notes");
  // A writer let through a FIFO whose reader is gone would end the test.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link to a user's file");
    std::remove(path.c_str());
    ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0600) : symlink(users.c_str(), path.c_str()), 0);
    TFreeCamera camera;
    bool loaded = true, saved = true;
    EXPECT_TRUE(EndsWithinDespiteFifo(path, 30, [&] {
      loaded = camera.LoadStates();
      saved = camera.SaveStates();
    }));
    // A link is read as the file it names; the user's notes are shorter than
    // one view, so no view comes of them. A FIFO is not read at all.
    if (fifo) {
      EXPECT_FALSE(loaded);
    }
    EXPECT_FALSE(saved);
    struct stat st;
    EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && (fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)));
  }
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_TRUE(ReadWholeFile(users) == "the user's notes") << "the user's file was written";
  std::remove(path.c_str());
  std::remove(users.c_str());
}

// What the fuzz target explores, bounded: mutated copies of a good file.
TEST(ControlledCameraFuzz, MutatedStateFilesLeaveTheCameraConsistent) {
  ControlledCameraState good[10];
  std::memset(good, 0, sizeof(good));
  for (int i = 0; i < 10; i += 3) good[i] = UsedView(static_cast<float>(i));
  const std::string image = FileImage(good);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  };
  for (int run = 0; run < 3000; ++run) {
    std::string bytes = image;
    const int edits = 1 + static_cast<int>(next() % 6);
    for (int e = 0; e < edits; ++e) {
      const size_t at = next() % bytes.size();
      switch (next() % 3) {
        case 0:
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << (next() % 8)));
          break;
        case 1:
          bytes[at] = static_cast<char>(next());
          break;
        default:
          if (next() % 8 == 0) bytes.resize(at);
          break;
      }
      if (bytes.empty()) break;
    }
    const std::string problem =
        FuzzCameraStates(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    ASSERT_TRUE(problem.empty()) << "run " << run << ": " << problem;
  }
}

TEST(RoundControlledCamera, LooksAlongItsDirectionAndOrbitsByKeys) {
  CRoundControlledCamera camera(false);
  ExpectNear(*camera.GetWorldPosition(), D3DXVECTOR3(0, 0, 20000));
  // Aimed at the middle of the pitch limits, 75 degrees from straight down
  // at the centre.
  camera.SetPositionAndForward(D3DXVECTOR3(0, -100, 0), D3DXVECTOR3(1, 1, 0));
  camera.SetPitchLimits(0.5f, 1.5f);
  const D3DXVECTOR3 forward = camera.GetForward();
  EXPECT_NEAR(D3DXVec3Length(&forward), 1.0f, 1e-5f);
  EXPECT_NEAR(std::acos(forward.y), 1.0f, 1e-4f);
  camera.UpdateViewMatrix();
  // A point along the direction is straight ahead in view space.
  const D3DXVECTOR3 ahead = D3DXVECTOR3(0, -100, 0) + forward * 50.0f;
  ExpectNear(ToView(camera, ahead), D3DXVECTOR3(0, 0, 50));

  // Zoom keys move along the line from the centre; roll keys roll.
  CRoundControlledCamera::TRoundInput zoom;
  zoom.m_bUp = true;
  camera.ApplyRoundInput(zoom);
  ExpectNear(*camera.GetWorldPosition(), D3DXVECTOR3(0, -200, 0));
  CRoundControlledCamera::TRoundInput roll;
  roll.m_bRollLess = roll.m_bRollMore = true;
  camera.ApplyRoundInput(roll);
  EXPECT_NEAR(camera.GetRoll(), -0.01f, 1e-6f);

  // Orbiting keeps the distance to the centre.
  const D3DXVECTOR3 beforeOrbit = *camera.GetWorldPosition();
  CRoundControlledCamera::TRoundInput orbit;
  orbit.m_bLeft = true;
  for (int i = 0; i < 50; ++i) camera.ApplyRoundInput(orbit);
  EXPECT_NEAR(D3DXVec3Length(camera.GetWorldPosition()), 200.0f, 0.01f);
  const D3DXVECTOR3 travelled = *camera.GetWorldPosition() - beforeOrbit;
  EXPECT_NEAR(D3DXVec3Length(&travelled), 2 * 200 * std::sin(0.25f), 0.05f) << "50 steps of 0.01 rad";

  // Ctrl+4 stores the orbit; 4 brings it back after a move.
  const D3DXVECTOR3 stored = *camera.GetWorldPosition();
  CRoundControlledCamera::TRoundInput store;
  store.m_bControl = true;
  store.m_bDigits[4] = true;
  camera.ApplyRoundInput(store);
  for (int i = 0; i < 10; ++i) camera.ApplyRoundInput(zoom);
  CRoundControlledCamera::TRoundInput recall;
  recall.m_bDigits[4] = true;
  camera.ApplyRoundInput(recall);
  ExpectNear(*camera.GetWorldPosition(), stored);
  EXPECT_NEAR(camera.GetRoll(), -0.01f, 1e-6f);
  EXPECT_EQ(camera.GetState(4).m_bUsed, 1);
}
