// The scene node: hierarchy, transforms, modifiers, key frames, billboards.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Engine/Scene/Camera.h"
#include "Engine/Utils/DebugInfo.h"
#include "LogMark.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/ScenePack.h"

namespace {

// D3DX matrices take row vectors, so a translation sits in the fourth row (_41, _42, _43) and row
// 3 of a world matrix is the object's position.
D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  m._41 = x, m._42 = y, m._43 = z;
  return m;
}

void ExpectRow(const D3DXMATRIX &m, int row, float x, float y, float z, const char *what) {
  // A D3DXMATRIX is sixteen consecutive floats from _11 in row order, so row r starts at offset r
  // * 4; only the first three columns are compared.
  const float *r = &m._11 + row * 4;
  EXPECT_NEAR(r[0], x, 1e-4f) << what << " row " << row;
  EXPECT_NEAR(r[1], y, 1e-4f) << what << " row " << row;
  EXPECT_NEAR(r[2], z, 1e-4f) << what << " row " << row;
}

// Frame i translates by i along x, so a frame's index can be read from its _41. An animEnd of 0
// leaves the end time unset.
ScenePack::ObjectProperties Properties(const std::string &name, const std::vector<int> &times,
                                       int animEnd = 0) {
  ScenePack::ObjectProperties properties;
  properties.set_name(name);
  if (animEnd) properties.set_animtimeend(animEnd);
  for (size_t i = 0; i < times.size(); ++i) {
    ScenePack::MatrixFrame *frame = properties.add_matrixframe();
    frame->set_time(times[i]);
    D3DXMATRIX m = Translation(static_cast<float>(i), 0, 0);
    // The sixteen values are written in memory order from _11, so pack values 12, 13 and 14 become
    // the translation.
    for (int k = 0; k < 16; ++k) frame->mutable_matrix()->add_values((&m._11)[k]);
  }
  return properties;
}

// Each Apply appends the id to the shared log and then runs the optional action, which lets a test
// change the object's modifier list in the middle of a pass. The type name is settable so
// FindModifier can match on it.
class Recorder : public ObjectModifier {
 public:
  Recorder(std::vector<int> *log, int id) : m_pLog(log), m_iId(id) {}
  void Apply(Object *object) override {
    m_pLog->push_back(m_iId);
    if (m_Action) m_Action(object);
  }
  std::string GetTypeName() override { return m_sType; }

  std::vector<int> *m_pLog;
  int m_iId;
  std::string m_sType = "Undefined";
  std::function<void(Object *)> m_Action;
};

// The view matrix is identity except that its second column (_12, _22, _32) holds the given up
// vector; the empty UpdateViewMatrix keeps it from being replaced.
class TestCamera : public Camera {
 public:
  TestCamera(const D3DXVECTOR3 &position, const D3DXVECTOR3 &up) : Camera("TestCamera") {
    SetWorldMatrix(Translation(position.x, position.y, position.z));
    m_vUp = up;
    D3DXMatrixIdentity(&m_ViewMatrix);
    m_ViewMatrix._12 = up.x, m_ViewMatrix._22 = up.y, m_ViewMatrix._32 = up.z;
  }
  // The view set above stays as it is.
  void UpdateViewMatrix() override {}
};

// Makes the object the only child of a root and runs one update.
void UpdateUnder(Object &root, Object &object) {
  // The root keeps each object added this way, so a test that reuses one root gathers several
  // children under it.
  root.AddChild(&object);
  root.UpdateTransforms();
}

}  // namespace

// Besides a node itself, a refused AddChild covers any ancestor of the would-be parent, and it
// leaves both hierarchies unchanged.
TEST(ObjectHierarchy, AddChildRefusesCyclesAndMovesBetweenParents) {
  Object a("A"), b("B"), c("C"), other("Other");
  EXPECT_TRUE(a.AddChild(&b));
  EXPECT_TRUE(b.AddChild(&c));
  EXPECT_FALSE(a.AddChild(&a));  // itself
  EXPECT_FALSE(c.AddChild(&a));  // its grandparent
  EXPECT_FALSE(c.AddChild(&b));  // its parent
  EXPECT_EQ(a.GetParent(), nullptr);
  EXPECT_EQ(c.GetChildren().size(), 0u);

  // Adding an object that already has a parent moves it: the old parent no longer lists it.
  EXPECT_TRUE(other.AddChild(&c));
  EXPECT_EQ(c.GetParent(), &other);
  EXPECT_EQ(c.GetParentName(), "Other");
  EXPECT_FALSE(b.HasChild(&c));
  EXPECT_FALSE(b.HasChildren());

  a.UpdateTransforms();  // would never return with a cycle
}

TEST(ObjectHierarchy, RemoveChildClearsTheParent) {
  Object parent("P"), first("First"), second("Second"), stranger("Stranger");
  parent.AddChild(&first);
  parent.AddChild(&second);
  // Removing an object that is not a child leaves the children list untouched.
  parent.RemoveChild(&stranger);  // not a child: nothing happens
  EXPECT_EQ(parent.GetChildren().size(), 2u);
  parent.RemoveChild(&first);
  EXPECT_EQ(first.GetParent(), nullptr);
  EXPECT_TRUE(parent.HasChildren());
  parent.RemoveChild(&second);
  EXPECT_FALSE(parent.HasChildren());
  EXPECT_TRUE(parent.AddChild(&first));  // the old child can come back
}

// An object that goes away leaves no pointer to itself: its parent forgets
// it and its children lose their parent, whichever of them goes first.
TEST(ObjectHierarchy, AnObjectThatGoesAwayLeavesNoPointerToItself) {
  Object root("Root"), sibling("Sibling"), grandchild("Grandchild");
  Object *middle = new Object("Middle");
  root.AddChild(middle);
  root.AddChild(&sibling);
  middle->AddChild(&grandchild);
  // Deleting the middle node detaches it from the root and clears the grandchild's parent, so
  // neither keeps a pointer to freed memory.
  delete middle;
  ASSERT_EQ(root.GetChildren().size(), 1u);
  EXPECT_EQ(root.GetChildren()[0], &sibling);
  EXPECT_EQ(grandchild.GetParent(), nullptr);
  root.UpdateTransforms();  // walks only live objects
  // A copy joins its source's parent; deleting it takes it out again.
  Object *copy = new Object(sibling, "Copy");
  EXPECT_EQ(root.GetChildren().size(), 2u);
  delete copy;
  EXPECT_EQ(root.GetChildren().size(), 1u);
  // The parent going first leaves its children without one.
  Object *parent = new Object("Parent");
  Object child("Child");
  parent->AddChild(&child);
  delete parent;
  EXPECT_EQ(child.GetParent(), nullptr);
}

// World is local times parent world: the child's (10, 0, 0) under the parent's (1, 2, 3) gives a
// position of (11, 2, 3).
TEST(ObjectTransforms, WorldIsLocalTimesParentWorldAndStaticFreezes) {
  Object root("Root"), parent("Parent"), child("Child");
  root.AddChild(&parent);
  parent.AddChild(&child);
  parent.SetMatrix(Translation(1, 2, 3));
  child.SetMatrix(Translation(10, 0, 0));
  root.UpdateTransforms();
  ExpectRow(child.GetWorldMatrix(), 3, 11, 2, 3, "child");

  // A static child keeps its last world matrix, so after the parent moves to (5, 5, 5) the child
  // still reports (11, 2, 3).
  child.SetStatic(true);
  parent.SetMatrix(Translation(5, 5, 5));
  root.UpdateTransforms();
  ExpectRow(parent.GetWorldMatrix(), 3, 5, 5, 5, "parent");
  ExpectRow(child.GetWorldMatrix(), 3, 11, 2, 3, "static child");

  parent.SetStatic(true);
  parent.SetMatrix(Translation(0, 0, 1));  // a static object's SetMatrix makes its subtree dynamic
  EXPECT_FALSE(child.IsStatic());
  root.UpdateTransforms();
  // Once released, the child is recomputed: (10, 0, 0) under the parent's new (0, 0, 1) gives (10,
  // 0, 1).
  ExpectRow(child.GetWorldMatrix(), 3, 10, 0, 1, "released child");
}

// In the first pass, first runs and queues deferred, adds added and removes second. Second is
// skipped, third runs, and neither new modifier is applied yet. The list then holds four entries,
// and the next pass applies them in the order 1, 3, 4, 5.
TEST(ObjectModifiers, ChangesDuringThePassWaitForTheNextOne) {
  std::vector<int> log;
  Object object("O");
  Recorder first(&log, 1), second(&log, 2), third(&log, 3), deferred(&log, 4), added(&log, 5);
  object.AddModifier(&first);
  object.AddModifier(&second);
  object.AddModifier(&third);
  first.m_Action = [&](Object *o) {
    o->AddModifierDeferred(&deferred);
    o->AddModifier(&added);
    o->RemoveModifier(&second);  // later in the walk: skipped now
    // Clearing the action keeps the second pass from adding the same modifiers again.
    first.m_Action = nullptr;
  };
  object.UpdateTransforms();
  EXPECT_EQ(log, (std::vector<int>{1, 3}));
  EXPECT_EQ(object.GetModifierCount(), 4);

  log.clear();
  object.UpdateTransforms();
  EXPECT_EQ(log, (std::vector<int>{1, 3, 4, 5}));
  EXPECT_EQ(object.GetModifier(-1), nullptr);
  // With four modifiers, valid indices are 0 to 3; both -1 and 4 give null.
  EXPECT_EQ(object.GetModifier(4), nullptr);
  EXPECT_EQ(object.GetModifier(1), &third);
}

// Removing the running modifier and deleting it during Apply must not disturb the pass: the
// modifier after it still runs, once in each of the two passes.
TEST(ObjectModifiers, AModifierMayRemoveAndDeleteItselfWhileApplied) {
  class SelfDeleting : public ObjectModifier {
   public:
    explicit SelfDeleting(bool *destroyed) : m_pDestroyed(destroyed) {}
    ~SelfDeleting() override { *m_pDestroyed = true; }
    void Apply(Object *object) override {
      object->RemoveModifier(this);
      // The delete goes through the base pointer, so the base's virtual destructor reaches
      // ~SelfDeleting and sets the flag.
      delete static_cast<ObjectModifier *>(this);
    }
    bool *m_pDestroyed;
  };
  bool destroyed = false;
  std::vector<int> log;
  Object object("O");
  Recorder after(&log, 2);
  object.AddModifier(new SelfDeleting(&destroyed));
  object.AddModifier(&after);
  object.UpdateTransforms();
  EXPECT_TRUE(destroyed);
  object.UpdateTransforms();
  EXPECT_EQ(log, (std::vector<int>{2, 2}));
  EXPECT_EQ(object.GetModifierCount(), 1);
}

// The expected results read as follows: skip 0 gives the first match, -1 the second, and -2 runs
// past both Noise entries to null. A positive skip of 1 gives null.
TEST(ObjectModifiers, FindModifierCountsMatchesWithANegativeSkip) {
  std::vector<int> log;
  Object object("O");
  Recorder a(&log, 1), b(&log, 2), c(&log, 3);
  a.m_sType = "Noise";
  b.m_sType = "Other";
  c.m_sType = "Noise";
  object.AddModifier(&a);
  object.AddModifier(&b);
  object.AddModifier(&c);
  struct Case {
    const char *type;
    int skip;
    ObjectModifier *expected;
  } cases[] = {{"Noise", 0, &a},      {"Noise", -1, &c}, {"Noise", -2, nullptr},
               {"Noise", 1, nullptr}, {"Other", 0, &b},  {"Missing", 0, nullptr}};
  for (const Case &k : cases)
    EXPECT_EQ(object.FindModifier(k.type, k.skip), k.expected) << k.type << " " << k.skip;
}

// The copy joins the source's parent without the source's children or modifiers, and it starts out
// sharing the key frames.
TEST(ObjectCopy, SharesKeyFramesUntilOneSideEditsThem) {
  Object parent("Parent");
  Object source(Properties("Source", {0, 33, 66}, 66));
  parent.AddChild(&source);
  Object child("Child");
  source.AddChild(&child);
  std::vector<int> log;
  Recorder modifier(&log, 1);
  source.AddModifier(&modifier);

  Object copy(source, "Copy");
  EXPECT_EQ(copy.GetName(), "Copy");
  EXPECT_EQ(copy.GetParent(), &parent);
  EXPECT_TRUE(parent.HasChild(&copy));
  EXPECT_TRUE(copy.GetChildren().empty());
  EXPECT_EQ(copy.GetModifierCount(), 0);
  EXPECT_TRUE(copy.SharesKeyFramesWith(source));

  // Reversing the copy gives it its own frames: its frame 0 becomes the source's last frame (x =
  // 2), while the source keeps x = 0 and the frame times stay the same.
  copy.SetReversed(true);
  EXPECT_FALSE(copy.SharesKeyFramesWith(source));
  EXPECT_NEAR(source.GetMatrixFrames()[0]._41, 0.0f, 1e-6f);
  EXPECT_NEAR(copy.GetMatrixFrames()[0]._41, 2.0f, 1e-6f);
  EXPECT_NEAR(copy.GetFrameTimes()[2], source.GetFrameTimes()[2], 1e-6f);
  EXPECT_FALSE(source.IsReversed());
}

// The expected frame times are the pack times divided by 1000. Each step-table entry k reads as
// the frame in effect at k × step. For {0, 33, 100} with step 100/3, the sample points 0, 33.3,
// 66.7 and 100 fall in frames 0, 1, 1 and 2. Times that do not increase, or a grid too long to
// hold, give a step of 0 and a table of {0}.
TEST(ObjectKeyFrames, GridFromPackTimes) {
  struct Case {
    std::vector<int> times;
    int animEnd;
    float step;
    std::vector<uint32_t> table;
    std::vector<float> frameTimes;
  } cases[] = {
      {{0, 33, 100}, 100, 33.333332f, {0, 1, 1, 2}, {0.0f, 0.033f, 0.1f}},
      {{0, 32, 64}, 64, 32.0f, {0, 1, 2}, {0.0f, 0.032f, 0.064f}},
      {{0, 34, 68}, 68, 34.0f, {0, 1, 2}, {0.0f, 0.034f, 0.068f}},
      {{0, 100, 300}, 300, 100.0f, {0, 1, 1, 2}, {0.0f, 0.1f, 0.3f}},
      {{0}, 0, 0.0f, {0}, {0.0f}},
      {{0, 0, 33}, 33, 0.0f, {0}, {0.0f, 0.0f, 0.0f}},                  // times that do not increase
      {{0, 1, 2000000000}, 2000000000, 0.0f, {0}, {0.0f, 0.0f, 0.0f}},  // a grid too long to hold
  };
  for (const Case &c : cases) {
    Object object(Properties("Animated", c.times, c.animEnd));
    // The second pack time, or -1 for a single frame, labels each case in failure output.
    SCOPED_TRACE(c.times.size() > 1 ? c.times[1] : -1);
    EXPECT_EQ(object.GetMatrixFrameCount(), static_cast<int>(c.times.size()));
    EXPECT_NEAR(object.GetFrameStep(), c.step, 1e-4f);
    EXPECT_EQ(object.GetStepTable(), c.table);
    ASSERT_EQ(object.GetFrameTimes().size(), c.frameTimes.size());
    for (size_t i = 0; i < c.frameTimes.size(); ++i)
      EXPECT_NEAR(object.GetFrameTimes()[i], c.frameTimes[i], 1e-6f);
    ExpectRow(object.GetMatrix(), 3, 0, 0, 0, "local is frame 0");
    // The frame time is 1/30 in every case, whatever the key-frame times.
    EXPECT_FLOAT_EQ(object.GetFrameTime(), 0.033333335f);
  }
}

TEST(ObjectKeyFrames, MissingOrExtraMatrixValues) {
  ScenePack::ObjectProperties none;
  none.set_name("Plain");
  Object plain(none);
  // With no matrix frame the local matrix is identity.
  ExpectRow(plain.GetMatrix(), 0, 1, 0, 0, "identity");
  ExpectRow(plain.GetMatrix(), 3, 0, 0, 0, "identity");

  ScenePack::ObjectProperties extra;
  extra.set_name("Extra");
  ScenePack::MatrixFrame *frame = extra.add_matrixframe();
  frame->set_time(0);
  for (int i = 0; i < 20; ++i) frame->mutable_matrix()->add_values(static_cast<float>(i));
  Object object(extra);
  // Only the first sixteen of twenty values are used, so row 3 holds values 12, 13 and 14.
  ExpectRow(object.GetMatrix(), 3, 12, 13, 14, "first sixteen");

  ScenePack::ObjectProperties few;
  few.set_name("Few");
  frame = few.add_matrixframe();
  frame->set_time(0);
  frame->mutable_matrix()->add_values(2.0f);
  Object partial(few);
  // A single value overrides only _11; the other fifteen entries keep their identity values.
  ExpectRow(partial.GetMatrix(), 0, 2, 0, 0, "first value over identity");
  ExpectRow(partial.GetMatrix(), 1, 0, 1, 0, "rest identity");
}

// Only names that start with bb3 are expected to be billboards in camera-up mode; bb and bb_Tree
// are not. Every case expects turn-about-Z to report true.
TEST(ObjectBillboard, NamePrefixesSelectTheCameraUpMode) {
  struct Case {
    const char *name;
    bool billboard;
  } cases[] = {{"bb3", true}, {"bb3_Star", true}, {"bb", false}, {"bb_Tree", false}, {"Tree", false}};
  for (const Case &c : cases) {
    Object object(Properties(c.name, {0}));
    EXPECT_EQ(object.IsBillboard(), c.billboard) << c.name;
    EXPECT_EQ(object.IsBillboardCameraUp(), c.billboard) << c.name;
    EXPECT_TRUE(object.IsBillboardTurnAboutZ()) << c.name;
  }
}

TEST(ObjectBillboard, ThreeModesTurnTowardsTheCamera) {
  TestCamera camera(D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(0, 0, 1));
  Object::s_pCurrentCamera = &camera;
  Object root("Root");

  Object turn(Properties("bb_Tree", {0}));
  turn.SetBillboard(true);
  UpdateUnder(root, turn);
  // With the camera at (10, 0, 0), the object's +Y row turns to (1, 0, 0) while its Z row stays
  // (0, 0, 1).
  ExpectRow(turn.GetWorldMatrix(), 1, 1, 0, 0, "turn-about-Z: +Y towards the camera");
  ExpectRow(turn.GetWorldMatrix(), 2, 0, 0, 1, "turn-about-Z keeps Z");

  Object facing("bb2_Halo");
  facing.SetBillboard(true);
  D3DXMATRIX scaled = Translation(0, 0, 0);
  scaled._11 = scaled._22 = scaled._33 = 2.0f;
  facing.SetMatrix(scaled);
  UpdateUnder(root, facing);
  // The object's scale of 2 stays in the rotated rows: +Y becomes (2, 0, 0) and +Z becomes (0, 0,
  // 2).
  ExpectRow(facing.GetWorldMatrix(), 1, 2, 0, 0, "facing: +Y towards the camera, scale kept");
  ExpectRow(facing.GetWorldMatrix(), 2, 0, 0, 2, "facing: +Z along the camera's up");

  TestCamera rolled(D3DXVECTOR3(0, -10, 0), D3DXVECTOR3(1, 0, 0));
  Object::s_pCurrentCamera = &rolled;
  Object up(Properties("bb3_Star", {0}));
  UpdateUnder(root, up);
  // With the rolled camera's up along +X, the object's -Y lies along it, so row 1 is (-1, 0, 0).
  ExpectRow(up.GetWorldMatrix(), 1, -1, 0, 0, "camera-up: -Y along the camera's up");

  Object::s_pCurrentCamera = nullptr;
  Object plain(Properties("bb3_Plain", {0}));
  UpdateUnder(root, plain);
  ExpectRow(plain.GetWorldMatrix(), 1, 0, 1, 0, "no camera: plain world");
}

TEST(ObjectDebugViews, AxesLabelAndKeyFramePathGoToTheOverlay) {
  // The overlay is one shared instance, so it is cleared first to drop anything earlier tests
  // drew.
  CDebugInfo *overlay = CDebugInfo::GetInstance();
  overlay->Clear();
  Object root("Root");
  Object object(Properties("Swing", {0, 33, 66}, 66));
  object.SetDebugAxes(true);
  root.AddChild(&object);
  root.SetWorldMatrix(Translation(0, 0, 5));
  root.UpdateTransforms();

  // Three arrows (each crossed quads plus a head), then one line per key frame.
  EXPECT_GE(overlay->GetTriangles().size(), 3u);
  const auto &lines = overlay->GetLines();
  ASSERT_GE(lines.GetVertexCount(), 6);
  // The path: from the object to frame 0, 1 and 2 placed under the parent.
  std::vector<D3DXVECTOR3> ends;
  // The last six vertices form three lines. Each odd vertex ends one of them, at key frame i
  // placed under the root's (0, 0, 5), so the ends are x = i and z = 5.
  for (int i = lines.GetVertexCount() - 6; i < lines.GetVertexCount(); i += 2)
    ends.push_back(lines.GetVertices()[static_cast<size_t>(i + 1)].m_Position);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(ends[static_cast<size_t>(i)].x, static_cast<float>(i), 1e-5f);
    EXPECT_NEAR(ends[static_cast<size_t>(i)].z, 5.0f, 1e-5f);
  }
  overlay->Clear();
  object.SetDebugAxes(false);
  root.UpdateTransforms();
  // With axes off, an update after clearing draws no lines.
  EXPECT_EQ(overlay->GetLines().GetVertexCount(), 0);
  root.RemoveChild(&object);
}

TEST(ObjectDebugViews, DumpMatrixWritesFourRows) {
  LogMark log;
  Object::DumpMatrix(GlobalLog, Translation(1.5f, -2, 3));
  // Rows are printed in order with six decimals each, so the translation shows up in the fourth
  // line.
  EXPECT_EQ(log.Text(),
            "1.000000 0.000000 0.000000 0.000000\n0.000000 1.000000 0.000000 0.000000\n"
            "0.000000 0.000000 1.000000 0.000000\n1.500000 -2.000000 3.000000 1.000000\n");
}

TEST(ObjectHierarchy, CollectBreadthFirstListsEachLevelInChildOrder) {
  Object root("root"), a("a"), b("b"), c("c"), d("d"), e("e");
  root.AddChild(&a);
  root.AddChild(&b);
  a.AddChild(&c);
  a.AddChild(&d);
  b.AddChild(&e);
  std::vector<std::string> names;
  for (Object *object : root.CollectBreadthFirst()) names.push_back(object->GetName());
  // Each level is listed in full, in the order children were added, before the next level starts.
  EXPECT_EQ(names, (std::vector<std::string>{"root", "a", "b", "c", "d", "e"}));
  EXPECT_EQ(e.CollectBreadthFirst(), std::vector<Object *>{&e});
  // These detach every link before the stack objects are destroyed.
  a.RemoveChild(&c), a.RemoveChild(&d), b.RemoveChild(&e), root.RemoveChild(&a), root.RemoveChild(&b);
}
