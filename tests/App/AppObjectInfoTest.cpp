// Scene inspection reached from the keyboard and the mouse: nothing while
// the tuning control is off; with it on, the overlay and dump keys and the
// pick and visibility clicks.
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/ObjectInformation.h"

namespace {

class HitEverywhere : public GeomObject {
 public:
  explicit HitEverywhere(const std::string &name) : GeomObject(name) {}
  bool HitTest(int, int, float *distance) override {
    if (distance) *distance = 4.0f;
    return true;
  }
};

TEST(AppInspection, KeysAndClicksReachTheOverlayOnlyWithTheTuningControlOn) {
  ObjectInformationOverlay::Destroy();
  CAppUnderTest app;
  HitEverywhere object("Lamp01");
  EXPECT_FALSE(app.HandleInspectionInput(WM_KEYDOWN, 'I', 0));
  EXPECT_FALSE(app.HandleInspectionInput(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20)));
  EXPECT_FALSE(app.IsInspectionOverlayShown());
  EXPECT_EQ(ObjectInformationOverlay::GetInstance()->GetSelectedObject(), nullptr);

  app.m_TuningControl.GetValueRef("EnableControl") = 1.0f;
  EXPECT_TRUE(app.HandleInspectionInput(WM_KEYDOWN, 'I', 0));
  EXPECT_TRUE(app.IsInspectionOverlayShown());
  EXPECT_TRUE(app.HandleInspectionInput(WM_KEYDOWN, 'D', 0));
  EXPECT_TRUE(app.IsDeviceStateDumpRequested());
  EXPECT_FALSE(app.HandleInspectionInput(WM_KEYDOWN, 'Q', 0)) << "other keys keep their meaning";

  EXPECT_TRUE(app.HandleInspectionInput(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20)));
  EXPECT_EQ(ObjectInformationOverlay::GetInstance()->GetSelectedObject(), &object);
  EXPECT_EQ(object.GetDebugFlags(), static_cast<unsigned>(GeomObject::DEBUG_ALL));
  EXPECT_TRUE(app.HandleInspectionInput(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(10, 20)));
  EXPECT_FALSE(object.IsVisible());
  ObjectInformationOverlay::GetInstance()->SetSelectedObject(nullptr);
}

}  // namespace
