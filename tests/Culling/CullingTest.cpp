// Frustum and occluder culling as a scene frame applies it, and the
// static-object octree.
#include <gtest/gtest.h>

#include <cfloat>

#include "CullingTestSupport.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Occluders.h"
#include "Engine/Scene/Octree.h"
#include "LogMark.h"

using CullingTest::SceneFixture;

namespace {

class CullingTest : public ::testing::Test, public SceneFixture {};

}  // namespace

TEST_F(CullingTest, ObjectsOutsideTheViewAreNotDrawn) {
  AddQuad("Ahead", 0, 0, 0);
  AddQuad("Behind", 0, 0, 20);
  AddQuad("FarLeft", -200, 0, 0);
  Look(D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 0));
  Frame();
  EXPECT_TRUE(m_Device.DrewAt(0, 0, 0));
  EXPECT_FALSE(m_Device.DrewAt(0, 0, 20));
  EXPECT_FALSE(m_Device.DrewAt(-200, 0, 0));
  EXPECT_EQ(m_Device.m_Drawn.size(), 1u);

  // Turned round, only the one behind is in view.
  Look(D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 30));
  Frame();
  ASSERT_EQ(m_Device.m_Drawn.size(), 1u);
  EXPECT_TRUE(m_Device.DrewAt(0, 0, 20));
}

TEST_F(CullingTest, FrustumCullingOffDrawsEverywhere) {
  GeomObject *behind = AddQuad("Behind", 0, 0, 20);
  behind->GetMesh(0)->SetFrustumCulling(false);
  Look(D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 0));
  Frame();
  EXPECT_TRUE(m_Device.DrewAt(0, 0, 20));
}

TEST_F(CullingTest, NothingIsCulledBeforeAnyCameraIsApplied) {
  // A fresh mesh with all-zero current planes must not vanish.
  GeomObject *object = AddQuad("Plain", 0, 0, 0);
  const D3DXPLANE saved[6] = {Camera::GetFrustumPlanes()[0], Camera::GetFrustumPlanes()[1],
                              Camera::GetFrustumPlanes()[2], Camera::GetFrustumPlanes()[3],
                              Camera::GetFrustumPlanes()[4], Camera::GetFrustumPlanes()[5]};
  D3DXPLANE *planes = const_cast<D3DXPLANE *>(Camera::GetFrustumPlanes());
  for (int i = 0; i < 6; ++i) planes[i] = D3DXPLANE(0, 0, 0, 0);
  object->DrawMesh(&m_Device, 0);
  EXPECT_EQ(m_Device.m_Drawn.size(), 1u);
  for (int i = 0; i < 6; ++i) planes[i] = saved[i];
}

TEST_F(CullingTest, FrustumResultIsCachedWhileCameraAndWorldStay) {
  GeomObject *object = AddQuad("Cached", 0, 0, 0);
  Look(D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 0));
  m_pScene->UpdateWithoutDraw();
  Mesh *mesh = object->GetMesh(0);
  EXPECT_TRUE(object->IsInFrustum());
  // The object moves away, but the world transform the cache compares with
  // is the one on the device: the cached answer stands.
  object->SetLocalPosition(D3DXVECTOR3(0, 0, 50));
  m_pScene->GetRoot()->UpdateTransforms();
  EXPECT_TRUE(mesh->IsInFrustum(true));
  EXPECT_FALSE(mesh->IsBoxInPlanes(Camera::GetFrustumPlanes()));
  // With the new world transform on the device the test runs again.
  EXPECT_FALSE(object->IsInFrustum());
  EXPECT_FALSE(mesh->IsInFrustum(false));
}

TEST_F(CullingTest, ObjectBehindAnOccluderIsHiddenOneBesideItIsDrawn) {
  AddQuad("Wall_Occluder_01", 0, 0, 5, 4.0f);
  AddQuad("Hidden", 0, 0, 0);
  AddQuad("Beside", 6, 0, 0);
  AddQuad("InFront", 0, 0, 7);
  Look(D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 0));
  Frame();
  EXPECT_FALSE(m_Device.DrewAt(0, 0, 0));
  EXPECT_TRUE(m_Device.DrewAt(6, 0, 0));
  EXPECT_TRUE(m_Device.DrewAt(0, 0, 7));
  EXPECT_FALSE(m_Device.DrewAt(0, 0, 5)) << "the occluder itself is never drawn";
  ASSERT_EQ(m_pScene->GetOccluderManager()->GetFrameOccluders().size(), 1u);

  // From the other side the planes turn round: the quad at z 7 is hidden,
  // the one at z 0 is in front.
  Look(D3DXVECTOR3(0, 0, -10), D3DXVECTOR3(0, 0, 0));
  Frame();
  EXPECT_TRUE(m_Device.DrewAt(0, 0, 0));
  EXPECT_FALSE(m_Device.DrewAt(0, 0, 7));
}

TEST_F(CullingTest, PartlyCoveredObjectIsDrawn) {
  AddQuad("Wall_Occluder_01", 0, 0, 5, 4.0f);
  // The wall's shadow at z 0 reaches x 4; this quad spans 3 to 5.
  AddQuad("Straddling", 4, 0, 0, 2.0f);
  Look(D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 0));
  Frame();
  EXPECT_TRUE(m_Device.DrewAt(4, 0, 0));
}

TEST_F(CullingTest, AnyOfSeveralOccludersHides) {
  AddQuad("Left_Occluder", -5, 0, 5, 3.0f);
  AddQuad("Right_Occluder", 5, 0, 5, 3.0f);
  AddQuad("BehindLeft", -8, 0, 0);
  AddQuad("BehindRight", 8, 0, 0);
  AddQuad("Between", 0, 0, 0);
  Look(D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 0));
  Frame();
  EXPECT_FALSE(m_Device.DrewAt(-8, 0, 0));
  EXPECT_FALSE(m_Device.DrewAt(8, 0, 0));
  EXPECT_TRUE(m_Device.DrewAt(0, 0, 0));
}

TEST_F(CullingTest, OccluderOutOfViewAddsNoRecord) {
  AddQuad("Wall_Occluder_01", 0, 0, 30, 4.0f);
  Look(D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 0));
  Frame();
  EXPECT_TRUE(m_pScene->GetOccluderManager()->IsEnabled());
  EXPECT_TRUE(m_pScene->GetOccluderManager()->GetFrameOccluders().empty());
}

TEST_F(CullingTest, OccluderManagerStatesDecideWhatIsHidden) {
  // Without occluders the manager stays off and hides nothing.
  AddQuad("Hidden", 0, 0, 0);
  Look(D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 0));
  Frame();
  EXPECT_FALSE(m_pScene->GetOccluderManager()->IsEnabled());
  EXPECT_TRUE(m_Device.DrewAt(0, 0, 0));

  AddQuad("Wall_Occluder_01", 0, 0, 5, 4.0f);
  Frame();
  EXPECT_FALSE(m_Device.DrewAt(0, 0, 0));

  // Disabling empties the frame list at once.
  m_pScene->DisableOccluders();
  EXPECT_TRUE(m_pScene->GetOccluderManager()->GetFrameOccluders().empty());
  Frame();
  EXPECT_TRUE(m_Device.DrewAt(0, 0, 0));

  // Enabled again but with no camera: the list is emptied, nothing hidden.
  m_pScene->EnableOccluders();
  Frame();
  EXPECT_FALSE(m_Device.DrewAt(0, 0, 0));
  m_pScene->SetActiveCamera(nullptr);
  m_pScene->UpdateWithoutDraw();
  EXPECT_TRUE(m_pScene->GetOccluderManager()->GetFrameOccluders().empty());
}

TEST_F(CullingTest, NonOccludableObjectIsNeverOccluded) {
  AddQuad("Wall_Occluder_01", 0, 0, 5, 4.0f);
  GeomObject *shown = AddQuad("Shown", 0, 0, 0);
  shown->SetOccludable(false);
  Look(D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 0));
  Frame();
  EXPECT_TRUE(m_Device.DrewAt(0, 0, 0));
}

TEST_F(CullingTest, OctreeCullsWholeSubtreesAndKeepsStraddlers) {
  // Four quads, two in each of two quadrants; a quadtree of depth 2.
  AddQuad("A", -40, 5, 0);
  AddQuad("B", -10, 5, 0);
  AddQuad("C", 10, -5, 0);
  AddQuad("D", 40, -5, 0);
  m_pScene->GetRoot()->UpdateTransforms();
  m_pScene->BuildOctree(COctreeNode::KIND_QUADTREE, 2);
  const COctreeManager *octree = m_pScene->GetOctreeManager();
  ASSERT_EQ(octree->GetStaticObjects().size(), 4u);
  const COctreeNode &root = octree->GetRoot();
  ASSERT_EQ(root.GetChildren().size(), 4u);
  for (const auto &child : root.GetChildren()) {
    EXPECT_EQ(child->GetBoxMin().z, root.GetBoxMin().z);
    EXPECT_EQ(child->GetBoxMax().z, root.GetBoxMax().z);
  }
  // Looking along +x from between C and D: A, B and C are behind the eye.
  Look(D3DXVECTOR3(20, -5, 0), D3DXVECTOR3(100, -5, 0));
  Frame();
  EXPECT_EQ(m_pScene->GetOctreeCulledCount(), 3);
  EXPECT_TRUE(m_pScene->GetGeomObject("A")->IsOctreeCulled());
  EXPECT_TRUE(m_pScene->GetGeomObject("C")->IsOctreeCulled());
  EXPECT_FALSE(m_pScene->GetGeomObject("D")->IsOctreeCulled());
  EXPECT_TRUE(m_Device.DrewAt(40, -5, 0));
  EXPECT_EQ(m_Device.m_Drawn.size(), 1u);

  m_pScene->SetOctreeEnabled(false);
  EXPECT_EQ(m_pScene->GetOctreeCulledCount(), 0);

  LogMark mark;
  m_pScene->DumpStaticObjects();
  EXPECT_EQ(mark.Count("= Scene static objects (4)\n"), 1);
  EXPECT_EQ(mark.Count("(   1) Static object: \"A\"\n"), 1);

  // Leaving the static set takes the object out of every node.
  m_pScene->GetGeomObject("B")->MakeDynamic();
  EXPECT_EQ(octree->GetStaticObjects().size(), 3u);
  for (TStaticObject *record : root.GetObjects()) EXPECT_NE(record->m_pObject->GetName(), "B");
}

TEST_F(CullingTest, OctreeOfDepthZeroIsOneNodeAndBadNamesAreLogged) {
  AddQuad("A", -40, 0, 0);
  AddQuad("B", 40, 0, 0);
  m_pScene->GetRoot()->UpdateTransforms();
  LogMark mark;
  m_pScene->AddExcludedStaticObject("Nobody");
  EXPECT_EQ(
      mark.Count("Error at function COctreeManager::AddExcludedStaticObject no object with name Nobody\n"),
      1);
  m_pScene->AddExcludedStaticObject("B");
  m_pScene->BuildOctree(COctreeNode::KIND_OCTREE, 0);
  const COctreeNode &root = m_pScene->GetOctreeManager()->GetRoot();
  EXPECT_TRUE(root.GetChildren().empty());
  ASSERT_EQ(root.GetObjects().size(), 1u);
  EXPECT_EQ(root.GetObjects()[0]->m_pObject->GetName(), "A");
  EXPECT_FALSE(m_pScene->GetGeomObject("B")->IsStatic());
}
