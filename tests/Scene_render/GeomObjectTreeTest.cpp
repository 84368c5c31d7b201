// Geometry objects as tree nodes: clones (materials per suffix, children by
// their own kind) and the visibility and ambient switches over a subtree.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Scene.h"
#include "SceneTestSupport.h"

namespace {

// Fixture whose scene has no device and one registered material, "Ice 01", which every geometry
// built by AddGeom names for its meshes; clone materials are looked up as that name plus the clone
// suffix.
class GeomObjectTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene = std::make_unique<Scene>(nullptr);
    scene->SetMaterial("Ice 01", new Material("Ice 01"));
  }
  // Every object sits at (1, 2, 3) with the given mesh count; a null parent skips AddChild, and
  // registering with the scene must succeed.
  GeomObject *AddGeom(const std::string &name, Object *parent, int meshes = 1) {
    ScenePack::GeomObject message = SceneTest::MakeGeom(name, 1, 2, 3, meshes, "Ice 01");
    GeomObject *object = new GeomObject(message, scene.get());
    if (parent) parent->AddChild(object);
    EXPECT_TRUE(scene->AddObject(object));
    return object;
  }
  // Plain nodes always need a parent; they put a non-geometry link into a chain, which the
  // visibility test relies on.
  Object *AddNode(const std::string &name, Object *parent) {
    Object *node = new Object(name);
    parent->AddChild(node);
    EXPECT_TRUE(scene->AddObject(node));
    return node;
  }

  std::unique_ptr<Scene> scene;
};

}  // namespace

TEST_F(GeomObjectTreeTest, ClonesShareMaterialsBySuffix) {
  GeomObject *source = AddGeom("Bat", nullptr, 2);
  Material *original = scene->GetMaterial("Ice 01");
  // Baseline count: each mesh of a clone added to the scene brings one queue entry, so the
  // two-mesh copy raises it by 2.
  const size_t parts = scene->GetRenderQueue().GetPartCount();

  // Only the fifth argument differs from the call for b below, and it decides whether the copy
  // gets vertex data of its own (false here, so a shares the source's).
  GeomObject *a = source->Clone("_a", scene.get(), nullptr, false, false, true, false);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetName(), "Bat_a");
  EXPECT_EQ(scene->GetGeomObject("Bat_a"), a);
  EXPECT_EQ(a->GetParent(), source->GetParent());
  EXPECT_EQ(scene->GetRenderQueue().GetPartCount(), parts + 2);
  // The copy's material is a new one named source material plus suffix, e.g. "Ice 01" with "_a"
  // gives "Ice 01_a", while the source keeps the original.
  Material *suffixed = scene->GetMaterial("Ice 01_a");
  ASSERT_NE(suffixed, nullptr);
  EXPECT_NE(suffixed, original);
  for (unsigned int i = 0; i < a->GetNumMeshes(); ++i) {
    EXPECT_EQ(a->GetMesh(i)->GetMaterial(), suffixed);
    EXPECT_EQ(a->GetMesh(i)->GetOwner(), a);
    EXPECT_EQ(a->GetMesh(i)->GetIndex(), i);
  }
  EXPECT_EQ(source->GetMesh(0)->GetMaterial(), original);

  GeomObject *b = source->Clone("_b", scene.get(), nullptr, false, true, true, false);
  EXPECT_EQ(b->GetMesh(0)->GetMaterial(), scene->GetMaterial("Ice 01_b"));
  EXPECT_NE(scene->GetMaterial("Ice 01_b"), suffixed);
  // With buffers of its own, the copy's vertices are not the source's.
  EXPECT_NE(&b->GetMesh(0)->GetVertexData(), &source->GetMesh(0)->GetVertexData());
  EXPECT_EQ(&a->GetMesh(0)->GetVertexData(), &source->GetMesh(0)->GetVertexData());

  GeomObject *second = AddGeom("Bat2", nullptr);
  // Same suffix on another object: the existing "Ice 01_a" is reused, not copied again, so
  // materials are shared per suffix.
  GeomObject *secondA = second->Clone("_a", scene.get(), nullptr, false, false, true, false);
  EXPECT_EQ(secondA->GetMesh(0)->GetMaterial(), suffixed);
}

TEST_F(GeomObjectTreeTest, RecursiveCloneCopiesEachChildByItsKind) {
  // Unit -> Arm (plain node) -> Hand (geometry); Unit -> Eye (camera);
  // Unit -> Hat (geometry).
  GeomObject *unit = AddGeom("Unit", nullptr);
  Object *arm = AddNode("Arm", unit);
  AddGeom("Hand", arm);
  Camera *eye = new Camera("Eye");
  unit->AddChild(eye);
  ASSERT_TRUE(scene->AddObject(eye));
  AddGeom("Hat", unit);
  unit->SetAmbientColor(0xFF102030);

  // The last argument true copies the subtree, and the ambient colour comes across as well.
  GeomObject *copy = unit->Clone("_2", scene.get(), nullptr, false, false, true, true);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetAmbientColor(), 0xFF102030u);
  struct Expect {
    const char *name;
    int type;
    const char *parent;
  };
  const Expect expected[] = {{"Arm_2", Object::TYPE_OBJECT, "Unit_2"},
                             {"Hand_2", Object::TYPE_GEOMETRY, "Arm_2"},
                             {"Eye_2", Object::TYPE_CAMERA, "Unit_2"},
                             {"Hat_2", Object::TYPE_GEOMETRY, "Unit_2"}};
  for (const Expect &e : expected) {
    SCOPED_TRACE(e.name);
    // The test relies on a TYPE_OBJECT lookup finding nodes, cameras and geometry alike, so the
    // type check below shows which kind each copy was made as.
    Object *object = scene->GetObject(e.name, Object::TYPE_OBJECT);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetType(), e.type);
    ASSERT_NE(object->GetParent(), nullptr);
    EXPECT_EQ(object->GetParent()->GetName(), e.parent);
  }
  // The source tree is untouched.
  EXPECT_EQ(unit->GetChildren().size(), 3u);
  EXPECT_EQ(arm->GetChildren().size(), 1u);

  // Without adding to the scene the copies still hang under the copy.
  GeomObject *loose = unit->Clone("_3", scene.get(), nullptr, false, false, false, true);
  EXPECT_EQ(scene->GetGeomObject("Unit_3"), nullptr);
  EXPECT_EQ(loose->GetChildren().size(), 3u);
  EXPECT_EQ(unit->GetChildren().size(), 3u);
  // The loose copy is the test's to free, with its subtree.
  loose->GetParent()->RemoveChild(loose);
  // Nothing else owns the loose subtree, so the test frees it; descendants are gathered first so
  // that deleting never happens while the tree is being walked.
  std::vector<Object *> subtree;
  loose->ForEachDescendant([&](Object *o) { subtree.push_back(o); });
  for (Object *o : subtree)
    if (o != loose) delete o;
  delete loose;
}

TEST_F(GeomObjectTreeTest, VisibilityFollowsGeometryChildrenAmbientTheWholeSubtree) {
  GeomObject *top = AddGeom("Top", nullptr);
  Object *node = AddNode("Node", top);
  GeomObject *grandchild = AddGeom("Grandchild", node);
  GeomObject *child = AddGeom("Child", top);
  GeomObject *deep = AddGeom("Deep", child);

  // With the second argument true, hiding spreads through geometry children (Child, then Deep) but
  // stops at the plain Node, leaving Grandchild visible.
  top->SetVisible(false, true);
  EXPECT_FALSE(top->IsVisible());
  EXPECT_FALSE(child->IsVisible());
  EXPECT_FALSE(deep->IsVisible());
  EXPECT_TRUE(grandchild->IsVisible());  // behind a plain node

  // Without recursion only Top changes; Child keeps the hidden state from the call above.
  top->SetVisible(true, false);
  EXPECT_TRUE(top->IsVisible());
  EXPECT_FALSE(child->IsVisible());

  // Unlike visibility, the ambient switch passes through the plain node and reaches Grandchild.
  top->EnableAmbient(true, true);
  for (GeomObject *object : {top, child, deep, grandchild}) EXPECT_TRUE(object->IsAmbientEnabled());
  // Non-recursive: Deep keeps the enabled state it got from Top.
  child->EnableAmbient(false, false);
  EXPECT_FALSE(child->IsAmbientEnabled());
  EXPECT_TRUE(deep->IsAmbientEnabled());
}

TEST(GeomObjectSkinning, SwitchReachesEveryMeshOfTheObject) {
  Scene scene(nullptr);
  // Rope01 must have bones, or the skinning switch would have nothing to act on.
  ASSERT_TRUE(scene.Load("Frostmere.SSS"));
  GeomObject *rope = scene.GetGeomObject("Rope01");
  ASSERT_NE(rope, nullptr);
  ASSERT_GT(rope->GetNumMeshes(), 0u);
  Mesh *mesh = rope->GetMesh(0);
  ASSERT_GT(mesh->GetBoneCount(), 0u);
  EXPECT_FALSE(rope->IsHardwareSkinningEnabled());

  // Switching on builds the blend data and turns frustum culling off for the mesh.
  rope->SetEnableHardwareSkinning(true);
  EXPECT_TRUE(rope->IsHardwareSkinningEnabled());
  EXPECT_TRUE(mesh->GetBoneInfo() != nullptr);  // the blend stream exists
  EXPECT_FALSE(mesh->GetFrustumCulling());      // skinned vertices leave the bind-pose box

  rope->SetEnableHardwareSkinning(false);
  EXPECT_FALSE(rope->IsHardwareSkinningEnabled());

  // An object with no meshes answers true to the skinning query.
  GeomObject empty("Empty");
  EXPECT_TRUE(empty.IsHardwareSkinningEnabled());
}
