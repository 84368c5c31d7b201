// The generated main pack's moving stand-ins, started as the application
// starts them: each one's pose changes between two frames.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AnimTestSupport.h"
#include "Engine/Scene/AnimationController.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/ObjectModifiers.h"
#include "Engine/Scene/Scene.h"

using namespace AnimTest;

namespace {

// Copies all GetSize() bytes of the first mesh's vertex buffer, so that a frame's vertices can be
// kept and compared byte for byte after the clock moves on.
std::vector<uint8_t> VertexBytes(GeomObject *object) {
  const CManagedVertexBufferPtr &buffer = object->GetMesh(0)->GetManagedVertexBuffer();
  const uint8_t *bytes = static_cast<const uint8_t *>(buffer->Lock(false));
  return std::vector<uint8_t>(bytes, bytes + buffer->GetSize());
}

TEST(PackAnimation, EveryKindOfStandInMoves) {
  SetClock(0.0);
  Scene scene;
  ASSERT_TRUE(scene.Load("Frostmere.SSS"));
  GeomObject *lantern = scene.GetGeomObject("Lantern01"), *drift = scene.GetGeomObject("Snowdrift01");
  GeomObject *walker = scene.GetGeomObject("Walker01"), *vane = scene.GetGeomObject("Weathervane01");
  ASSERT_TRUE(lantern && drift && walker && vane);
  // Mesh animation needs at least two mesh frame records to change the snowdrift's vertices
  // between frames.
  EXPECT_GE(drift->GetMeshFrameRecordCount(), 2u);
  EXPECT_EQ(walker->GetMesh(0)->GetBoneCount(), 3u);

  AnimationController controller;
  controller.AddMatrixAnimation("Lantern01", lantern, AnimationEntry::kRangeStart, AnimationEntry::kRangeEnd);
  controller.AddMeshAnimation("Snowdrift01", drift, AnimationEntry::kRangeStart, AnimationEntry::kRangeEnd);
  controller.AddSkeletalAnimation("Walker01", 0, 75, &scene, "Walker01_Bone01", "Walker01");
  for (const char *name : {"Lantern01", "Snowdrift01", "Walker01"})
    EXPECT_TRUE(controller.Start(0.0f, name, -1, true, false)) << name;
  CRotationModifier rotation;
  rotation.SetSpeed(1.0f);
  rotation.ResetMode();
  vane->AddModifier(&rotation);

  // Poses are read only after UpdateTransforms, which runs the animations and the modifier for the
  // current clock.
  SetClock(0.3);
  scene.GetRoot()->UpdateTransforms();
  const D3DXMATRIX lanternBefore = lantern->GetWorldMatrix(), vaneBefore = vane->GetWorldMatrix();
  // These are copies, so the next update cannot overwrite them.
  const std::vector<uint8_t> driftBefore = VertexBytes(drift), walkerBefore = VertexBytes(walker);
  SetClock(0.7);
  scene.GetRoot()->UpdateTransforms();
  EXPECT_FALSE(MatrixNear(lantern->GetWorldMatrix(), lanternBefore, 1e-3f));
  EXPECT_FALSE(MatrixNear(vane->GetWorldMatrix(), vaneBefore, 1e-3f));
  EXPECT_NE(VertexBytes(drift), driftBefore);
  EXPECT_NE(VertexBytes(walker), walkerBefore);
  // The modifier lives on the stack, so it is taken off the vane before the test returns.
  vane->RemoveModifier(&rotation);
}

}  // namespace
