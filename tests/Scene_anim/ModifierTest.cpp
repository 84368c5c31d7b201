// Object modifiers: the rotation modifier's axes, modes and angle, the noise
// generator's active axes and offsets, the noise rotation and translation of
// whole objects, and vertex noise on geometry only, prepared again when the
// meshes change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "AnimTestSupport.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/ObjectModifiers.h"
#include "Engine/Scene/ScenePack.h"

using namespace AnimTest;

namespace {

class Modifiers : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(0.0); }
};

TEST_F(Modifiers, RotationTurnsAboutItsAxisInEachMode) {
  struct Case {
    int axis;
    int mode;
    bool withParent;
    D3DXMATRIX expected;  // for the angle 0.5 and the world translation (1, 2, 3)
  } cases[] = {
      {0, CRotationModifier::MODE_OWN_FRAME, false, D3DXMATRIX()},
      {1, CRotationModifier::MODE_WORLD, false, D3DXMATRIX()},
      {2, CRotationModifier::MODE_BETWEEN_PARENT, true, D3DXMATRIX()},
      {2, CRotationModifier::MODE_BETWEEN_PARENT, false, D3DXMATRIX()},
  };
  D3DXMATRIX r[3], t = Translation(1, 2, 3), parentWorld = Translation(0, 0, 10);
  D3DXMatrixRotationX(&r[0], 0.5f);
  D3DXMatrixRotationY(&r[1], 0.5f);
  D3DXMatrixRotationZ(&r[2], 0.5f);
  cases[0].expected = r[0] * t;
  cases[1].expected = t * r[1];
  cases[2].expected = t * r[2] * parentWorld;
  cases[3].expected = t * r[2];
  for (const Case &c : cases) {
    Object parent("Parent01"), object("Spinner01");
    parent.SetWorldMatrix(parentWorld);
    if (c.withParent) parent.AddChild(&object);
    object.SetMatrix(t);
    object.SetWorldMatrix(t);
    CRotationModifier modifier;
    modifier.SetAxis(c.axis);
    modifier.SetMode(c.mode);
    modifier.SetSpeed(2.0f);
    modifier.SetAngle(0.5f);  // whatever the speed
    modifier.Apply(&object);
    EXPECT_NEAR(modifier.GetAngle(), 0.5f, 1e-6f);
    EXPECT_TRUE(MatrixNear(object.GetWorldMatrix(), c.expected, 1e-5f)) << c.axis << " mode " << c.mode;
    if (c.withParent) parent.RemoveChild(&object);
  }
}

TEST_F(Modifiers, RotationStoppedOrWithoutAnAxisLeavesTheObject) {
  Object object("Spinner01");
  object.SetWorldMatrix(Translation(1, 2, 3));
  CRotationModifier stopped, noAxis;
  EXPECT_FALSE(stopped.IsStopped());  // spins at 1 rad/s until told otherwise
  stopped.SetSpeed(0.0f);
  EXPECT_TRUE(stopped.IsStopped());
  stopped.Apply(&object);
  noAxis.SetSpeed(1.0f);
  noAxis.SetAxis(3);
  noAxis.Apply(&object);
  EXPECT_TRUE(MatrixNear(object.GetWorldMatrix(), Translation(1, 2, 3), 0.0f));
  // The angle follows the clock at the speed.
  CRotationModifier running;
  running.SetSpeed(2.0f);
  running.Restart();
  SetClock(0.25);
  running.Apply(&object);
  EXPECT_NEAR(running.GetAngle(), 0.5f, 1e-5f);
}

TEST_F(Modifiers, NoiseComesOnlyFromActiveAxes) {
  CNoiseCoord noise;
  noise.SetFrequency(1.0f);
  noise.SetPosition(D3DXVECTOR3(0.3f, 0.6f, 0.9f));
  noise.SetScale(1.0f);
  noise.SetAmplitude(0.0f);
  SetClock(0.37);
  const D3DXVECTOR3 silent = noise.Evaluate();
  EXPECT_EQ(silent, D3DXVECTOR3(0, 0, 0));
  noise.SetAmplitudes(0.0f, 2.0f, 0.0f);
  EXPECT_FALSE(noise.IsAxisActive(0));
  EXPECT_TRUE(noise.IsAxisActive(1));
  const D3DXVECTOR3 one = noise.Evaluate();
  EXPECT_EQ(one.x, 0.0f);
  EXPECT_EQ(one.z, 0.0f);
  EXPECT_NE(one.y, 0.0f);
  EXPECT_LE(std::fabs(one.y), 2.0f * 1.1f);

  // With a range, an axis whose bounds are both 0 stays inactive and gives 0,
  // not the minimum.
  CNoiseCoord range;
  range.SetFrequency(1.0f);
  range.SetPosition(D3DXVECTOR3(0.3f, 0.6f, 0.9f));
  range.SetScale(1.0f);
  range.SetRange(D3DXVECTOR3(0, 5, 0), D3DXVECTOR3(0, 3, 0));
  const D3DXVECTOR3 ranged = range.Evaluate();
  EXPECT_EQ(ranged.x, 0.0f);
  EXPECT_GE(ranged.y, 3.0f - 1e-4f);
  EXPECT_LE(ranged.y, 5.0f + 1e-4f);
}

TEST_F(Modifiers, NoiseOffsetsAreTakenOnceAtTheFirstEvaluation) {
  CNoiseCoord a, b;
  for (CNoiseCoord *noise : {&a, &b}) {
    noise->SetFrequency(1.0f);
    noise->SetAmplitude(1.0f);
  }
  a.SetOffset(0.3f);
  b.SetOffset(0.3f);
  SetClock(0.2);
  const D3DXVECTOR3 first = a.Evaluate();
  EXPECT_EQ(b.Evaluate(), first);
  a.SetOffset(5.0f);  // too late
  EXPECT_EQ(a.Evaluate(), first);
}

// The noise modifiers move the whole object by their noise: the rotation
// turns it in its own frame by the noise taken at its place, the translation
// shifts it along the world axes; both follow the clock.
TEST_F(Modifiers, NoiseRotationAndTranslationMoveTheObjectByTheirNoise) {
  const D3DXMATRIX placed = RotationZ(0.5f) * Translation(1, 2, 3);
  CNoiseRotation rotation;
  CNoiseTranslation translation;
  for (CNoiseCoord *noise :
       {static_cast<CNoiseCoord *>(&rotation), static_cast<CNoiseCoord *>(&translation)}) {
    noise->SetFrequency(1.0f);
    noise->SetScale(1.0f);
    noise->SetAmplitudes(0.2f, 0.3f, 0.4f);
    noise->SetPosition(D3DXVECTOR3(0.3f, 0.6f, 0.9f));
  }
  for (double clock : {0.37, 1.61}) {
    SCOPED_TRACE(clock);
    SetClock(clock);
    // The same noise evaluated alone: the rotation's at the object's place.
    CNoiseCoord turn = rotation, shift = translation;
    turn.SetPosition(D3DXVECTOR3(1, 2, 3));
    const D3DXVECTOR3 a = turn.Evaluate();
    const D3DXVECTOR3 s = shift.Evaluate();
    ASSERT_TRUE(a.x != 0.0f && a.y != 0.0f && a.z != 0.0f);
    ASSERT_TRUE(s.x != 0.0f && s.y != 0.0f && s.z != 0.0f);

    Object turned("Lantern01"), shifted("Camera01");
    turned.SetWorldMatrix(placed);
    shifted.SetWorldMatrix(placed);
    rotation.Apply(&turned);
    translation.Apply(&shifted);
    D3DXMATRIX rx, ry, rz;
    D3DXMatrixRotationX(&rx, a.x);
    D3DXMatrixRotationY(&ry, a.y);
    D3DXMatrixRotationZ(&rz, a.z);
    EXPECT_TRUE(MatrixNear(turned.GetWorldMatrix(), ry * rx * rz * placed, 1e-5f));
    EXPECT_TRUE(MatrixNear(shifted.GetWorldMatrix(), placed * Translation(s.x, s.y, s.z), 1e-5f));
  }
}

// A geometry object of one quad, as the pack gives it.
GeomObject *QuadObject(const std::string &name) {
  ScenePack::GeomObject message;
  message.mutable_object()->set_name(name);
  ScenePack::MeshFrame *frame = message.add_meshframe();
  frame->set_time(0);
  *frame->add_mesh() = Quad({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, D3DXVECTOR3(0, 0, 1));
  *frame->add_mesh() = Quad({{2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {2, 1, 0}}, D3DXVECTOR3(0, 0, 1));
  return new GeomObject(message, nullptr);
}

TEST_F(Modifiers, VertexNoiseMovesGeometryWithinItsStrength) {
  MaxNoiseModifier noise;
  noise.SetStrength(D3DXVECTOR3(0.5f, 0.5f, 0.5f));
  noise.SetScale(0.7f);
  Object plain("Light01");
  noise.Apply(&plain);
  EXPECT_FALSE(noise.IsPrepared());  // not geometry: nothing

  std::unique_ptr<GeomObject> object(QuadObject("Smoke01"));
  ASSERT_EQ(object->GetNumMeshes(), 2u);
  noise.Apply(object.get());
  EXPECT_TRUE(noise.IsPrepared());
  SetClock(0.4);
  noise.Apply(object.get());
  Mesh *mesh = object->GetMesh(0);
  const void *bytes = mesh->GetManagedVertexBuffer()->Lock(false);
  bool moved = false;
  for (unsigned int v = 0; v < mesh->GetVertexCount(); ++v) {
    const D3DXVECTOR3 p = BufferVector(bytes, mesh->GetStride(), v, 0);
    const D3DXVECTOR3 rest = BufferVector(mesh->GetVertexData().data(), mesh->GetStride(), v, 0);
    EXPECT_LE(std::fabs(p.x - rest.x), 0.5f * 1.1f);
    EXPECT_LE(std::fabs(p.z - rest.z), 0.5f * 1.1f);
    moved = moved || p != rest;
    // The normal stays.
    EXPECT_EQ(BufferVector(bytes, mesh->GetStride(), v, 12), D3DXVECTOR3(0, 0, 1));
  }
  EXPECT_TRUE(moved);

  // A mesh leaves: the rest positions are taken again, nothing runs past them.
  object->RemoveMesh(object->GetMesh(1));
  SetClock(0.8);
  noise.Apply(object.get());
  EXPECT_EQ(object->GetNumMeshes(), 1u);
}

// The vertex noise's drift, phase and distance fade, each against a modifier
// without them. The noise itself stands still (frequency 0), so between two
// frames only the drift moves the vertices; the fade scales the displacement
// by where the camera is between its near and far distances, and beyond the
// far one (or with no camera) leaves the vertices where they are.
TEST_F(Modifiers, VertexNoiseDriftPhaseAndDistanceFadeMoveTheVertices) {
  struct Setting {
    const char *what;
    float driftSpeed, phase;
    bool fade;
    float cameraAt;  // distance along x; below 0: no camera
  };
  // The displacements of the first mesh's vertices after each of two frames.
  auto run = [](const Setting &s) {
    std::unique_ptr<GeomObject> object(QuadObject("Smoke01"));
    MaxNoiseModifier noise;
    noise.SetStrength(D3DXVECTOR3(0.5f, 0.5f, 0.5f));
    noise.SetScale(0.73f);
    noise.SetFrequency(0.0f);
    noise.SetPhase(s.phase);
    noise.SetNoiseMove(D3DXVECTOR3(0, 0, -1), s.driftSpeed);
    noise.SetDistanceFade(s.fade, 10.0f, 20.0f);
    Camera camera("Camera01");
    camera.SetWorldMatrix(Translation(s.cameraAt, 0, 0));
    SetModifierCamera(s.cameraAt < 0 ? nullptr : &camera);
    std::vector<std::vector<D3DXVECTOR3>> frames;
    for (double t : {0.2, 0.4}) {
      SetClock(t);
      noise.Apply(object.get());
      Mesh *mesh = object->GetMesh(0);
      const void *bytes = mesh->GetManagedVertexBuffer()->Lock(false);
      std::vector<D3DXVECTOR3> moved;
      for (unsigned int v = 0; v < mesh->GetVertexCount(); ++v)
        moved.push_back(BufferVector(bytes, mesh->GetStride(), v, 0) -
                        BufferVector(mesh->GetVertexData().data(), mesh->GetStride(), v, 0));
      frames.push_back(moved);
    }
    SetModifierCamera(nullptr);
    return frames;
  };
  auto near = [](const std::vector<D3DXVECTOR3> &a, const std::vector<D3DXVECTOR3> &b, float factor) {
    for (size_t v = 0; v < a.size(); ++v) {
      const D3DXVECTOR3 d = a[v] - b[v] * factor;
      if (D3DXVec3Length(&d) > 1e-5f) return false;
    }
    return a.size() == b.size();
  };
  const std::vector<D3DXVECTOR3> still(4, D3DXVECTOR3(0, 0, 0));
  const auto plain = run({"plain", 0.0f, 0.31f, false, -1});
  ASSERT_FALSE(near(plain[0], still, 1)) << "the noise moves the quad";
  EXPECT_TRUE(near(plain[1], plain[0], 1)) << "without drift the vertices stay between frames";

  const auto drifting = run({"drift", 0.3f, 0.31f, false, -1});
  EXPECT_FALSE(near(drifting[1], drifting[0], 1)) << "the drift moves them";
  const auto shifted = run({"phase", 0.0f, 2.9f, false, -1});
  EXPECT_FALSE(near(shifted[0], plain[0], 1)) << "another phase, another displacement";

  const struct {
    float cameraAt, factor;
  } fades[] = {{5.0f, 1.0f}, {15.0f, 0.5f}, {17.5f, 0.25f}, {25.0f, 0.0f}, {-1.0f, 0.0f}};
  for (const auto &f : fades) {
    const auto faded = run({"fade", 0.0f, 0.31f, true, f.cameraAt});
    EXPECT_TRUE(near(faded[0], plain[0], f.factor)) << "camera at " << f.cameraAt;
  }
}

// The noise as a scaling in the object's own frame: S x W, so the object's
// translation is kept while it grows and shrinks about its own origin.
TEST_F(Modifiers, NoiseScalingScalesInTheObjectsOwnFrame) {
  CNoiseCoord noise;
  noise.SetFrequency(1.0f);
  noise.SetScale(1.0f);
  noise.SetPosition(D3DXVECTOR3(0.3f, 0.6f, 0.9f));
  noise.SetRange(D3DXVECTOR3(1.5f, 2.5f, 3.5f), D3DXVECTOR3(0.5f, 1.5f, 2.5f));
  SetClock(0.37);
  CNoiseCoord same = noise;
  const D3DXVECTOR3 s = same.Evaluate();
  Object object("Pumpkin01");
  object.SetWorldMatrix(RotationZ(0.5f) * Translation(1, 2, 3));
  ApplyNoiseScaling(noise, &object);
  D3DXMATRIX scaling;
  D3DXMatrixScaling(&scaling, s.x, s.y, s.z);
  EXPECT_TRUE(MatrixNear(object.GetWorldMatrix(), scaling * RotationZ(0.5f) * Translation(1, 2, 3), 1e-5f));
  EXPECT_GE(s.x, 0.5f - 1e-4f);
  EXPECT_LE(s.z, 3.5f + 1e-4f);
  ApplyNoiseScaling(noise, nullptr);  // nothing to scale
}

// A jittering vertex at the largest distance from the object's origin runs
// at the full rate to the full target, holds there, and turns back; one at
// half the distance moves half as far and half as fast; inactive axes and
// the normals stay.
TEST_F(Modifiers, VertexJitterRunsToItsTargetAndTurnsBackScaledByDistance) {
  CVertexJitter jitter;
  Object plain("Light01");
  EXPECT_FALSE(jitter.Prepare(&plain));
  EXPECT_FALSE(jitter.IsPrepared());

  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Flag01");
  ScenePack::MeshFrame *frame = message.add_meshframe();
  frame->set_time(0);
  *frame->add_mesh() = Quad({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}}, D3DXVECTOR3(0, 0, 1));
  std::unique_ptr<GeomObject> object(new GeomObject(message, nullptr));
  Mesh *mesh = object->GetMesh(0u);
  ASSERT_NE(mesh, nullptr);
  // Distances from the origin: 0, 1, 2, sqrt 2: the vertex at (2, 0, 0) has
  // weight 1, the one at (1, 0, 0) weight 0.5.
  CVertexJitter::TAxis x;
  x.m_bActive = true;
  x.m_fTargetMin = x.m_fTargetMax = 1.0f;
  x.m_fRateMin = x.m_fRateMax = 0.001f;  // one unit a second
  jitter.SetAxis(0, x);
  ASSERT_TRUE(jitter.Prepare(object.get()));
  EXPECT_FLOAT_EQ(jitter.GetWeight(0, 2), 1.0f);
  EXPECT_FLOAT_EQ(jitter.GetWeight(0, 1), 0.5f);
  EXPECT_FLOAT_EQ(jitter.GetWeight(0, 0), 0.0f);

  struct Step {
    double clock;
    float far, half;  // x offsets of the vertices at distance 2 and 1
  } steps[] = {
      {0.1, 0.0f, 0.0f},    // no target yet: the first step only chooses one
      {0.6, 0.5f, 0.25f},   // half a second towards +1 (+0.5 at half the rate)
      {1.7, 1.0f, 0.5f},    // past the targets: held there
      {2.7, 0.0f, 0.0f},    // heading for -1 and -0.5
      {3.5, -0.8f, -0.4f},  //
      {4.0, -1.0f, -0.5f},  // held on the other side
  };
  for (const Step &step : steps) {
    SetClock(step.clock);
    jitter.Step(object.get());
    EXPECT_NEAR(jitter.GetOffset(0, 2, 0), step.far, 1e-3f) << "at " << step.clock;
    EXPECT_NEAR(jitter.GetOffset(0, 1, 0), step.half, 1e-3f) << "at " << step.clock;
    EXPECT_EQ(jitter.GetOffset(0, 0, 0), 0.0f);
    EXPECT_EQ(jitter.GetOffset(0, 2, 1), 0.0f);
  }
  const void *bytes = mesh->GetManagedVertexBuffer()->Lock(false);
  EXPECT_NEAR(BufferVector(bytes, mesh->GetStride(), 2, 0).x, 1.0f, 1e-3f);
  EXPECT_EQ(BufferVector(bytes, mesh->GetStride(), 2, 0).y, 0.0f);
  EXPECT_EQ(BufferVector(bytes, mesh->GetStride(), 2, 12), D3DXVECTOR3(0, 0, 1));
}

}  // namespace
