// Mesh-frame animation: software meshes per frame, the frame pair and
// fraction at a time, the morph into the vertex buffer, cycles and events.
#include <gtest/gtest.h>

#include <memory>

#include "AnimTestSupport.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/ScenePack.h"

using namespace AnimTest;

namespace {

// Three frames at 0, 100 and 200 ms of one quad; frame k is shifted up by k
// and its normals turn from +X (frame 0) to +Y (frames 1 and 2).
std::unique_ptr<GeomObject> ThreeFrameObject(int frames = 3) {
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Flag01");
  for (int k = 0; k < frames; ++k) {
    ScenePack::MeshFrame *frame = message.add_meshframe();
    frame->set_time(k * 100);
    const float z = static_cast<float>(k);
    *frame->add_mesh() = Quad({{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}},
                              k == 0 ? D3DXVECTOR3(1, 0, 0) : D3DXVECTOR3(0, 1, 0));
  }
  return std::make_unique<GeomObject>(message, nullptr);
}

class MeshFrames : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(0.0); }
  D3DXVECTOR3 Vertex(GeomObject &object, unsigned int v, unsigned int offset) {
    Mesh *mesh = object.GetMesh(0);
    return BufferVector(mesh->GetManagedVertexBuffer()->Lock(false), mesh->GetStride(), v, offset);
  }
};

TEST_F(MeshFrames, PackFramesBecomeRecordsOfSoftwareMeshes) {
  std::unique_ptr<GeomObject> object = ThreeFrameObject();
  ASSERT_EQ(object->GetMeshFrameRecordCount(), 3u);
  EXPECT_FLOAT_EQ(object->GetMeshFrame(2).m_fTime, 0.2f);
  ASSERT_EQ(object->GetMeshFrame(1).m_Meshes.size(), 1u);
  EXPECT_EQ(object->GetMeshFrame(1).m_Meshes[0]->GetVertices()[2].m_vPosition, D3DXVECTOR3(1, 1, 1));
  EXPECT_EQ(object->GetMeshAnimationEndMs(), 200);
  // One frame: meshes, no records, and no animation to start.
  std::unique_ptr<GeomObject> still = ThreeFrameObject(1);
  EXPECT_EQ(still->GetNumMeshes(), 1u);
  EXPECT_EQ(still->GetMeshFrameRecordCount(), 0u);
  still->StartMeshAnimation(0, 200, 0, 1.0f, 1, false);
  EXPECT_FALSE(still->IsMeshAnimationActive());
}

TEST_F(MeshFrames, TheFramePairAndFractionAtATime) {
  std::unique_ptr<GeomObject> object = ThreeFrameObject();
  MeshFrameAnimation &animation = object->GetMeshAnimation();
  object->StartMeshAnimation(0, 200, 0, 1.0f, -1, false);
  struct Case {
    double clock;
    unsigned int index;
    float fraction;
  } cases[] = {{0.05, 0, 0.5f}, {0.125, 1, 0.25f}, {0.175, 1, 0.75f}, {0.199999, 1, 1.0f}, {0.45, 0, 0.5f}};
  for (const Case &c : cases) {
    SetClock(0.0);
    object->StartMeshAnimation(0, 200, 0, 1.0f, -1, false);
    SetClock(c.clock);
    unsigned int index = 99;
    float fraction = -1.0f, time = -1.0f;
    animation.GetFrame(index, &fraction, &time);
    EXPECT_EQ(index, c.index) << c.clock;
    EXPECT_NEAR(fraction, c.fraction, 1e-3f) << c.clock;
  }
  // Exactly at the last frame time: the last pair at fraction 1 (held end).
  SetClock(0.0);
  object->StartMeshAnimation(0, 200, 0, 1.0f, 1, false);
  SetClock(0.5);
  unsigned int index = 99;
  float fraction = -1.0f;
  animation.GetFrame(index, &fraction, nullptr);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(fraction, 1.0f);
  EXPECT_FALSE(animation.IsActive());
}

TEST_F(MeshFrames, HalfwayMorphIsTheMeanOfTwoFramesAndKeepsTextureCoordinates) {
  std::unique_ptr<GeomObject> object = ThreeFrameObject();
  object->StartMeshAnimation(0, 200, 0, 1.0f, -1, false);
  SetClock(0.05);  // frames 0 and 1, fraction 0.5
  object->Animate();
  for (unsigned int v = 0; v < 4; ++v) {
    const D3DXVECTOR3 a = object->GetMeshFrame(0).m_Meshes[0]->GetVertices()[v].m_vPosition;
    const D3DXVECTOR3 b = object->GetMeshFrame(1).m_Meshes[0]->GetVertices()[v].m_vPosition;
    const D3DXVECTOR3 p = Vertex(*object, v, 0);
    EXPECT_NEAR(p.x, (a.x + b.x) / 2, 1e-4f);
    EXPECT_NEAR(p.z, 0.5f, 1e-4f);
    // Normals are mixed, not renormalised.
    const D3DXVECTOR3 n = Vertex(*object, v, 12);
    EXPECT_NEAR(n.x, 0.5f, 1e-4f);
    EXPECT_NEAR(n.y, 0.5f, 1e-4f);
    // The texture coordinates are those of the first frame.
    const D3DXVECTOR3 uvw = Vertex(*object, v, 20);
    const D3DXVECTOR3 source = BufferVector(object->GetMesh(0)->GetVertexData().data(), 32, v, 20);
    EXPECT_EQ(uvw.y, source.y);
    EXPECT_EQ(uvw.z, source.z);
  }
}

TEST_F(MeshFrames, TheLastCycleEndsOnTheEndOrBackAtTheStart) {
  struct Case {
    bool rewind;
    float z;
  } cases[] = {{false, 2.0f}, {true, 0.0f}};
  for (const Case &c : cases) {
    SetClock(0.0);
    std::unique_ptr<GeomObject> object = ThreeFrameObject();
    object->StartMeshAnimation(0, 200, 0, 1.0f, 1, c.rewind);
    SetClock(0.15);
    object->Animate();
    EXPECT_NEAR(Vertex(*object, 0, 0).z, 1.5f, 1e-4f);
    SetClock(0.3);
    object->Animate();
    EXPECT_FALSE(object->IsMeshAnimationActive());
    EXPECT_NEAR(Vertex(*object, 0, 0).z, c.z, 1e-4f) << "rewind " << c.rewind;
    // Stopped: later steps leave the last blend.
    SetClock(0.35);
    object->Animate();
    EXPECT_NEAR(Vertex(*object, 0, 0).z, c.z, 1e-4f);
  }
}

TEST_F(MeshFrames, EventsFireOncePerCycle) {
  std::unique_ptr<GeomObject> object = ThreeFrameObject();
  int fired = 0;
  object->AddMeshAnimationEvent(
      0.12f, [&](int value, Object *, float) { fired += value; }, 1);
  object->StartMeshAnimation(0, 200, 0, 1.0f, -1, false);
  for (double t : {0.05, 0.1, 0.13, 0.15, 0.19, 0.25, 0.31, 0.5}) {
    SetClock(t);
    object->Animate();
  }
  // Passed between 0.1 and 0.13, and again from 0.11 (at 0.31) round the
  // wrap to 0.1 (at 0.5); the wrap at 0.25 does not reach it.
  EXPECT_EQ(fired, 2);
  SetClock(0.73);  // 0.1 -> 0.13 within one cycle
  object->Animate();
  EXPECT_EQ(fired, 3);
}

}  // namespace
