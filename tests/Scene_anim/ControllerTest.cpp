// The animation controller: frames to milliseconds, the range sentinels,
// lengths and speeds, lookups by the first name, the current entry, stop and
// resume, skeletal records, and the messages for names it does not hold.
#include <gtest/gtest.h>

#include "AnimTestSupport.h"
#include "Engine/Scene/AnimationController.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SkeletalAnimation.h"
#include "LogMark.h"

using namespace AnimTest;

namespace {

// Every test starts with the clock at 0 and two objects in m_Scene, both keyed at 0, 1 and 2 s:
// the door moves along X, the gate along Y.
class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(0.0);
    // Frames at 0, 1 and 2 s; the pack range is 0 to 2000 ms.
    m_pDoor = new Object(KeyFramedObject("Door01", {0, 1000, 2000},
                                         {Translation(0, 0, 0), Translation(1, 0, 0), Translation(2, 0, 0)},
                                         0, 2000));
    m_pGate = new Object(KeyFramedObject("Gate01", {0, 1000, 2000},
                                         {Translation(0, 0, 0), Translation(0, 1, 0), Translation(0, 2, 0)},
                                         0, 2000));
    // An ASSERT in SetUp ends the test if either object is refused.
    ASSERT_TRUE(m_Scene.AddObject(m_pDoor));
    ASSERT_TRUE(m_Scene.AddObject(m_pGate));
  }
  Scene m_Scene;
  Object *m_pDoor = nullptr;
  Object *m_pGate = nullptr;
};

TEST_F(Controller, FramesBecomeMillisecondsAndSentinelsTheTargetsRange) {
  AnimationController controller;
  controller.AddMatrixAnimation("Open", m_pDoor, 0, 60);
  controller.AddMatrixAnimation("All", m_pDoor, AnimationEntry::kRangeStart, AnimationEntry::kRangeEnd);
  controller.AddMatrixAnimation("Half", m_pDoor, 15, 45);
  // Each case sets the speed and then reads the length. At 33.333 ms per frame, Half (30 frames)
  // is 1 s at speed 1, Open at speed 2 is 1 s, and All at speed 0 reads 0.
  struct Case {
    const char *name;
    float speed;
    float length;
  } cases[] = {{"Open", 1.0f, 2.0f},
               {"All", 1.0f, 2.0f},
               {"Half", 1.0f, 1.0f},
               {"Open", 2.0f, 1.0f},
               {"All", 0.0f, 0.0f}};
  for (const Case &c : cases) {
    controller.SetAnimationSpeed(c.speed, c.name);
    EXPECT_NEAR(controller.GetAnimationLength(c.name), c.length, 1e-4f) << c.name << " at " << c.speed;
  }
  // The table left Open at speed 2 and All at speed 0; the starts below expect speed 1.
  controller.SetAnimationSpeed(1.0f, "Open");
  controller.SetAnimationSpeed(1.0f, "All");
  // 60 frames of 33.333336 ms play 0 to 2000 ms.
  ASSERT_TRUE(controller.Start(0.0f, "Open", -1, false, false));
  EXPECT_FLOAT_EQ(m_pDoor->GetAnimationLength(), 2.0f);
  ASSERT_TRUE(controller.Start(0.0f, "All", -1, false, false));
  EXPECT_FLOAT_EQ(m_pDoor->GetAnimationLength(), 2.0f);
  // 0.5 s into the 2 s run of All gives a progress of 0.25.
  SetClock(0.5);
  EXPECT_NEAR(controller.GetAnimationProgress("All"), 0.25f, 1e-4f);
  // An empty range starts nothing, and says so.
  controller.AddMatrixAnimation("Empty", m_pGate, 30, 30);
  EXPECT_FALSE(controller.Start(0.0f, "Empty", -1, false, false));
  EXPECT_FALSE(controller.StartBlended(0.5f, "Empty", -1, 0.0f, false, false));
  // The gate is checked to confirm that neither refused start set it running.
  EXPECT_FALSE(m_pGate->IsMatrixAnimationStarted(false));
}

// "Open" is added twice; FindAnimation returns the first, the door's entry.
TEST_F(Controller, TheFirstEntryOfANameAndTheCurrentEntry) {
  AnimationController controller;
  controller.AddMatrixAnimation("Open", m_pDoor, 0, 60);
  controller.AddMatrixAnimation("Open", m_pGate, 0, 60);
  controller.AddMatrixAnimation("Gate", m_pGate, 0, 60);
  EXPECT_EQ(controller.FindAnimation("Open")->m_pTarget, m_pDoor);
  EXPECT_FALSE(controller.IsAnimationStarted("Open"));  // nothing started yet
  // Starting Gate makes it the current entry.
  controller.Start(0.0f, "Gate", -1, false, false);
  // The gate, target of the second "Open" entry, is now running, yet "Open" still reads false,
  // because the lookup goes by the first entry, the door.
  EXPECT_FALSE(controller.IsAnimationStarted("Open"));
  EXPECT_EQ(controller.GetCurrentEntry(), controller.FindAnimation("Gate"));
  controller.Start(0.0f, "Open", -1, false, false);
  // Not the current entry, still reported by its target.
  EXPECT_TRUE(controller.IsAnimationStarted("Gate"));
  EXPECT_TRUE(controller.IsAnyAnimationStarted());

  // A stopped animation is frozen; speed 1 on the current entry resumes it.
  controller.Stop("Open");
  EXPECT_EQ(m_pDoor->GetAnimationSpeed(), 0.0f);
  EXPECT_TRUE(controller.IsAnimationStarted("Open"));
  controller.SetAnimationSpeed(1.0f, "Open");
  EXPECT_EQ(m_pDoor->GetAnimationSpeed(), 1.0f);
}

// Mesh frames at 0, 100 and 200 ms over the full range give a length of 0.2 s.
TEST_F(Controller, MeshEntriesStartOverTheirFramesButNotBlended) {
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Flag01");
  for (int k = 0; k < 3; ++k) {
    ScenePack::MeshFrame *frame = message.add_meshframe();
    frame->set_time(k * 100);
    *frame->add_mesh() = Quad({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, D3DXVECTOR3(0, 0, 1));
  }
  GeomObject *flag = new GeomObject(message, &m_Scene);
  ASSERT_TRUE(m_Scene.AddObject(flag));
  AnimationController controller;
  controller.AddMeshAnimation("Wave", flag, AnimationEntry::kRangeStart, AnimationEntry::kRangeEnd);
  EXPECT_NEAR(controller.GetAnimationLength("Wave"), 0.2f, 1e-6f);
  EXPECT_TRUE(controller.Start(0.0f, "Wave", -1, false, false));
  EXPECT_TRUE(flag->IsMeshAnimationActive());
  EXPECT_NEAR(flag->GetMeshAnimation().GetLength(), 0.2f, 1e-6f);
  controller.AddMatrixAnimation("Open", m_pDoor, 0, 60);
  // Starting Open makes it the current entry before the blended mesh start is tried.
  controller.Start(0.0f, "Open", -1, false, false);
  LogMark mark;
  EXPECT_FALSE(controller.StartBlended(0.5f, "Wave", -1, 0.0f, false, false));
  EXPECT_EQ(mark.Count("impossible to start mesh animation with blending"), 1u);
  // The refused blended start still leaves Wave as the current entry.
  EXPECT_EQ(controller.GetCurrentEntry(), controller.FindAnimation("Wave"));
}

// A new speed for the running mesh animation of the current entry takes
// effect from that moment; another entry's speed waits for its own start.
TEST_F(Controller, SpeedChangesReachTheRunningMeshAnimation) {
  // Frames at 0, 1 and 2 s: Wave covers 2 s, and Flutter's 30 frames take 1 s at speed 1.
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Flag01");
  for (int k = 0; k < 3; ++k) {
    ScenePack::MeshFrame *frame = message.add_meshframe();
    frame->set_time(k * 1000);
    *frame->add_mesh() = Quad({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, D3DXVECTOR3(0, 0, 1));
  }
  GeomObject *flag = new GeomObject(message, &m_Scene);
  ASSERT_TRUE(m_Scene.AddObject(flag));
  AnimationController controller;
  controller.AddMeshAnimation("Wave", flag, AnimationEntry::kRangeStart, AnimationEntry::kRangeEnd);
  controller.AddMeshAnimation("Flutter", flag, 0, 30);
  ASSERT_TRUE(controller.Start(0.0f, "Wave", -1, false, false));
  struct Step {
    const char *entry;
    float speed;  // set at the clock of the step before
    double clock;
    float progress;  // of "Wave", over its 2 s
  } steps[] = {
      {nullptr, 0.0f, 0.5, 0.25f},     // 0.5 s at speed 1
      {"Wave", 2.0f, 1.0, 0.75f},      // then 0.5 s at speed 2
      {"Wave", 0.0f, 1.5, 0.75f},      // held
      {"Flutter", 4.0f, 1.75, 0.75f},  // not the current entry
      {"Wave", 0.5f, 2.25, 0.875f},
  };
  // Each step sets its speed before the clock moves, so the speed counts from the clock of the
  // step before. The last step runs from 1.75 to 2.25 s at speed 0.5, adding 0.25 s: 1.75 of 2 s
  // gives 0.875.
  for (const Step &step : steps) {
    if (step.entry) controller.SetAnimationSpeed(step.speed, step.entry);
    SetClock(step.clock);
    // Even at speed 0, Wave still reads as started.
    EXPECT_TRUE(controller.IsAnimationStarted("Wave")) << step.clock;
    EXPECT_NEAR(controller.GetAnimationProgress("Wave"), step.progress, 1e-4f) << "at " << step.clock << " s";
  }
  // The running mesh animation keeps Wave's last speed; Flutter's 4 has not reached it.
  EXPECT_FLOAT_EQ(flag->GetMeshAnimation().GetSpeed(), 0.5f);
  // The waiting speed is used when its entry starts.
  EXPECT_TRUE(controller.Start(0.0f, "Flutter", -1, false, false));
  EXPECT_FLOAT_EQ(flag->GetMeshAnimation().GetSpeed(), 4.0f);
  // 1 s at speed 1 becomes 0.25 s at speed 4.
  EXPECT_NEAR(controller.GetAnimationLength("Flutter"), 0.25f, 1e-5f);
}

// Each call with a name the controller does not hold logs one line and returns false, 0 or
// nothing.
TEST_F(Controller, NamesItDoesNotHoldAreReported) {
  AnimationController controller;
  LogMark mark;
  EXPECT_FALSE(controller.Start(0.0f, "Nope", 1, false, false));
  EXPECT_FALSE(controller.StartBlended(1.0f, "Nope", 1, 0.0f, false, false));
  controller.Stop("Nope");
  controller.SetAnimationSpeed(2.0f, "Nope");
  EXPECT_EQ(controller.GetAnimationLength("Nope"), 0.0f);
  EXPECT_FALSE(controller.IsAnimationStarted("Nope"));
  EXPECT_EQ(controller.GetAnimationProgress("Nope"), 0.0f);
  AnimationStartParams params;
  // A default-built parameter set is refused with the "wrong animation parameters" line.
  EXPECT_FALSE(controller.StartAnimation(params));
  controller.AddSkeletalAnimation("Walk", 0, 30, &m_Scene, "Door01", "NoMesh");
  // The lookup fails both with the scene and with a null scene; each call logs the missing
  // GeomObject line, hence the count of 2 below.
  controller.AddSkeletalAnimation("Walk", 0, 30, nullptr, "Door01", "NoMesh");
  for (const char *line :
       {"Error at function AnimationController::Start no animation with given name \"Nope\".",
        "Error at function AnimationController::StartBlended no animation with given name \"Nope\".",
        "Error at function AnimationController::Stop no animation with given name \"Nope\".",
        "Error at function AnimationController::SetAnimationSpeed no animation with given name \"Nope\".",
        "Error at function AnimationController::GetAnimationLength no animation with name \"Nope\".",
        "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown "
        "animation "
        "\"Nope\".",
        "Error at function AnimationController::Start wrong animation parameters."})
    EXPECT_EQ(mark.Count(line), 1u) << line;
  EXPECT_EQ(mark.Count("Error while adding animation no GeomObject with name \"NoMesh\""), 2u);
  // Neither failed call leaves a "Walk" entry behind.
  EXPECT_EQ(controller.FindAnimation("Walk"), nullptr);
}

TEST_F(Controller, SkeletalAnimationsOwnTheirModifierUnlessTheCardSkins) {
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Skin01");
  ScenePack::MeshFrame *frame = message.add_meshframe();
  frame->set_time(0);
  *frame->add_mesh() = Quad({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, D3DXVECTOR3(0, 0, 1));
  // The single bone carries the door's name at index 0.
  ScenePack::Bone *bone = frame->mutable_mesh(0)->add_bone();
  bone->set_name("Door01");
  bone->set_index(0);
  GeomObject *skin = new GeomObject(message, &m_Scene);
  ASSERT_TRUE(m_Scene.AddObject(skin));
  {
    // The controller lives in a block, so its destructor has run before the checks that follow the
    // block.
    AnimationController controller;
    controller.AddSkeletalAnimation("Walk", 0, 60, &m_Scene, "Door01", "Skin01");
    controller.AddSkeletalAnimation("Run", 0, 30, &m_Scene, "Door01", "Skin01");
    // Both entries use the same door and skin, and they share one skeletal record and one
    // modifier.
    ASSERT_EQ(controller.GetSkeletalRecords().size(), 1u);
    EXPECT_EQ(skin->GetModifierCount(), 1);
    // Culling on the skinned mesh is off while the modifier is attached.
    EXPECT_FALSE(skin->GetMesh(0)->GetFrustumCulling());
    EXPECT_EQ(controller.FindAnimation("Run")->m_iKind, AnimationEntry::KIND_SKELETAL);
    controller.SetSoftwareSkinning(false);
    // SetSoftwareSkinning reaches the modifier held in the record.
    EXPECT_FALSE(controller.GetSkeletalRecords()[0]->m_pModifier->IsSoftwareSkinning());
  }
  // The controller's end takes the modifier off and culling back on.
  EXPECT_EQ(skin->GetModifierCount(), 0);
  EXPECT_TRUE(skin->GetMesh(0)->GetFrustumCulling());

  // With hardware skinning on, the entry is added but no skeletal record is made.
  skin->SetEnableHardwareSkinning(true);
  AnimationController card;
  card.AddSkeletalAnimation("Walk", 0, 60, &m_Scene, "Door01", "Skin01");
  EXPECT_TRUE(card.GetSkeletalRecords().empty());
  EXPECT_NE(card.FindAnimation("Walk"), nullptr);
}

}  // namespace
