// The object information overlay: its registry, the picking cycle over the
// objects under a point, the visibility toggle and the description lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/ObjectInformation.h"
#include "Engine/Utils/DebugInfo.h"

namespace {

// A geometry object hit at a fixed distance wherever it is asked.
class FixedHitObject : public GeomObject {
 public:
  // The registry test shows that constructing a geometry object adds it to the overlay's list and
  // destroying it removes it.
  FixedHitObject(const std::string &name, float distance) : GeomObject(name), m_fDistance(distance) {}
  // The point is ignored; the fixed distance is always reported, and m_bHit decides whether it
  // counts as a hit, so a test can make an object miss.
  bool HitTest(int, int, float *distance) override {
    if (distance) *distance = m_fDistance;
    return m_bHit;
  }
  float m_fDistance;
  bool m_bHit = true;
};

class ObjectInformationTest : public ::testing::Test {
 protected:
  // Destroying the overlay singleton before and after each test keeps one test's selection and
  // pick cycle from reaching the next.
  void SetUp() override { ObjectInformationOverlay::Destroy(); }
  void TearDown() override { ObjectInformationOverlay::Destroy(); }
  ObjectInformationOverlay *Overlay() { return ObjectInformationOverlay::GetInstance(); }
  // A pick goes through the same mouse entry point as user input, so each call advances the
  // overlay's cycle.
  void Pick(int x, int y) { Overlay()->OnMouse(ObjectInformationOverlay::MOUSE_PICK, x, y); }
};

}  // namespace

TEST_F(ObjectInformationTest, RegistryKeepsOrderThroughUnregistering) {
  auto a = std::make_unique<GeomObject>("A");
  auto b = std::make_unique<GeomObject>("B");
  auto c = std::make_unique<GeomObject>("C");
  // Destroying the middle object removes it, and A and C keep their creation order.
  b.reset();
  const std::vector<CObjectInformation *> expected = {a.get(), c.get()};
  EXPECT_EQ(Overlay()->GetObjects(), expected);
  FixedHitObject outsider("Outsider", 1.0f);
  // Unregistering the same object twice still leaves only A and C, so a repeated unregister
  // changes nothing else.
  Overlay()->Unregister(&outsider);
  Overlay()->Unregister(&outsider);
  EXPECT_EQ(Overlay()->GetObjects(), expected);
}

TEST_F(ObjectInformationTest, RepeatedPicksWalkFromNearestToFarthest) {
  // Declared as Near, Far, Middle, so the cycle order can only come from distance, not from
  // registration order.
  FixedHitObject near("Near", 5), far("Far", 9), middle("Middle", 7);
  const std::vector<std::string> expected = {"Near", "Middle", "Far"};
  // Two rounds: after Far, the next pick at the same point wraps round to Near.
  for (int round = 0; round < 2; ++round)
    for (const std::string &name : expected) {
      Pick(100, 50);
      ASSERT_NE(Overlay()->GetSelectedObject(), nullptr) << name;
      EXPECT_EQ(Overlay()->GetSelectedObject()->GetName(), name);
      // Only the selected object carries all debug bits.
      EXPECT_EQ(Overlay()->GetSelectedObject()->GetDebugFlags(),
                static_cast<unsigned>(GeomObject::DEBUG_ALL));
    }
  // The display bits follow the selection.
  EXPECT_EQ(near.GetDebugFlags(), 0u);
  // Another point starts again with the nearest.
  Pick(10, 10);
  EXPECT_EQ(Overlay()->GetSelectedObject(), &near);
}

TEST_F(ObjectInformationTest, PickingTheSelectionAgainDeselectsIt) {
  FixedHitObject only("Only", 3);
  // With a single hit, the cycle's next object is the one already selected.
  Pick(4, 4);
  EXPECT_EQ(Overlay()->GetSelectedObject(), &only);
  // Picking the selection again clears it and its debug bits, and the next pick selects it again.
  Pick(4, 4);
  EXPECT_EQ(Overlay()->GetSelectedObject(), nullptr);
  EXPECT_EQ(only.GetDebugFlags(), 0u);
  Pick(4, 4);
  EXPECT_EQ(Overlay()->GetSelectedObject(), &only);
}

TEST_F(ObjectInformationTest, HitsBehindTheCameraOrAtZeroAreNeverPicked) {
  // Negative and zero distances are reported as hits but rejected; Missed reports a distance but
  // no hit.
  FixedHitObject behind("Behind", -2), touching("Touching", 0), missed("Missed", 4);
  missed.m_bHit = false;
  Pick(1, 1);
  EXPECT_EQ(Overlay()->GetSelectedObject(), nullptr);
  // A picked index of -1 means no object under the point is taking part.
  EXPECT_EQ(Overlay()->GetPickedIndex(), -1);
  // A disabled object takes no part either.
  FixedHitObject disabled("Disabled", 2);
  disabled.SetInformationEnabled(false);
  Pick(1, 1);
  EXPECT_EQ(Overlay()->GetSelectedObject(), nullptr);
}

TEST_F(ObjectInformationTest, VisibilityToggleReachesGeometryChildren) {
  // Toggling with no selection must change nothing.
  Overlay()->OnMouse(ObjectInformationOverlay::MOUSE_TOGGLE_VISIBILITY, 0, 0);  // nothing selected
  FixedHitObject parent("Parent", 2);
  GeomObject child("Child");
  parent.AddChild(&child);
  Pick(0, 0);
  // One toggle hides the selection and its geometry child; a second shows both again.
  Overlay()->OnMouse(ObjectInformationOverlay::MOUSE_TOGGLE_VISIBILITY, 0, 0);
  EXPECT_FALSE(parent.IsVisible());
  EXPECT_FALSE(child.IsVisible());
  Overlay()->OnMouse(ObjectInformationOverlay::MOUSE_TOGGLE_VISIBILITY, 0, 0);
  EXPECT_TRUE(parent.IsVisible());
  EXPECT_TRUE(child.IsVisible());
  // Detached before the locals go out of scope, so neither destructor runs with the link still in
  // place.
  parent.RemoveChild(&child);
}

TEST_F(ObjectInformationTest, DescriptionListsTheSelection) {
  FixedHitObject object("Lantern", 2);
  GeomObject parent("Post");
  parent.AddChild(&object);
  CDebugInfo::GetInstance()->Clear();
  // With nothing selected, no description lines are added.
  FormatObjectInformation(Overlay());
  EXPECT_TRUE(CDebugInfo::GetInstance()->GetInfoLines().empty()) << "nothing selected";
  Overlay()->SetSelectedObject(&object);
  FormatObjectInformation(Overlay());
  const std::list<std::string> &lines = CDebugInfo::GetInstance()->GetInfoLines();
  std::vector<std::string> got(lines.begin(), lines.end());
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[0], "Object: Lantern");
  EXPECT_EQ(got[1].rfind("Position: ", 0), 0u);
  // The animation time is printed with six decimals.
  EXPECT_EQ(got[2], "Animation time: 0.000000");
  EXPECT_EQ(got[3], "Parent: Post");
  EXPECT_EQ(got[4], "Visible: true");
  CDebugInfo::GetInstance()->Clear();
  Overlay()->SetSelectedObject(nullptr);
  parent.RemoveChild(&object);
}

TEST(VertexFormatDescription, Cases) {
  // Each row is an FVF flag set with tangent and bone switches and the text it must give. Every
  // stream starts with "S: ". Tangents add a TANGENT BINORMAL stream and bones add TEXCOORD0(3)
  // BLENDINDICES. The texture coordinate sizes come from the size bits at 16 and 18, so coordinate
  // set 0 has 3 floats and set 1 has 1 float.
  struct TCase {
    unsigned long fvf;
    bool tangents, bones;
    const char *text;
  } cases[] = {
      {0x112, false, false, "S: POSITION NORMAL TEXCOORD0(2) "},
      {0x44, false, false, "S: POSITION_RHW COLOR0 "},
      {0x4002 | 0x80, false, false, "S: POSITION_W COLOR1 "},
      {0x00C | 0x200 | (1u << 16) | (3u << 18), false, false, "S: POSITION_B4 TEXCOORD0(3) TEXCOORD1(1) "},
      {0x112, true, true,
       "S: POSITION NORMAL TEXCOORD0(2)  S: TANGENT BINORMAL  S: TEXCOORD0(3) BLENDINDICES "},
  };
  // The text must match exactly, trailing spaces included.
  for (const TCase &test : cases)
    EXPECT_EQ(DescribeVertexFormat(test.fvf, test.tangents, test.bones), test.text);
}
