// Scene inspection reached from the keyboard and the mouse: nothing while
// the tuning control is off; with it on, the overlay and dump keys and the
// pick and visibility clicks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "AppTestSupport.h"
#include "TestSupport.h"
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

namespace {

// Pixels that differ by more than a little between two frames of one size,
// counted inside and outside a rectangle.
struct TDifference {
  int inside = 0;
  int outside = 0;
};
TDifference Compare(const std::vector<int> &a, const std::vector<int> &b, UINT width, RECT inside) {
  TDifference d;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (std::abs(a[i] - b[i]) <= 8) continue;
    const LONG x = static_cast<LONG>(i % width), y = static_cast<LONG>(i / width);
    (x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom ? d.inside : d.outside)++;
  }
  return d;
}

}  // namespace

// In the program, I puts the description of the selected object on the
// frame: text over a dark box in the info area; the selection's own marks
// are on the frame before and after.
TEST(AppInspection, TheIKeyDrawsTheSelectedObjectsDescription) {
  const std::string dir = MakeTestDir("inspection-text");
  const int rc = RunInChild(dir, [] {
    CAppUnderTest app("\"/usr/bin/frostmere\" /TESTINGMODE=0,0,0");
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_TuningControl.GetValueRef("EnableControl") = 1.0f;
    GeomObject *selected = nullptr;
    for (const auto &entry : app.m_pMainScene->GetObjects())
      if (entry.second && entry.second->GetType() == Object::TYPE_GEOMETRY &&
          static_cast<GeomObject *>(entry.second)->IsVisible()) {
        selected = static_cast<GeomObject *>(entry.second);
        break;
      }
    if (!selected) return 12;
    ObjectInformationOverlay::GetInstance()->SetSelectedObject(selected);

    UINT width = 0, height = 0;
    app.Render();
    const std::vector<int> before1 = ReadGray(app.m_pd3dDevice, &width, &height);
    app.Render();
    const std::vector<int> before2 = ReadGray(app.m_pd3dDevice, &width, &height);
    SendMessageA(app.GetMainWindow(), WM_KEYDOWN, 'I', 0);
    if (!app.IsInspectionOverlayShown()) return 13;
    app.Render();
    const std::vector<int> after = ReadGray(app.m_pd3dDevice, &width, &height);
    if (before1.empty() || after.size() != before1.size()) return 14;

    // The info area of the built-in values, with room for every line.
    const LONG x = static_cast<LONG>(app.m_TuningControl.GetValue("Debug.Console.x", 0.0f));
    const LONG y = static_cast<LONG>(app.m_TuningControl.GetValue("Debug.Console.y", 0.0f));
    const LONG spacing = static_cast<LONG>(app.m_TuningControl.GetValue("Debug.Console.LineHeight", 0.0f));
    const RECT area = {x - 5, y - 5, static_cast<LONG>(width), y + 30 * spacing};
    const TDifference still = Compare(before1, before2, width, area);
    const TDifference shown = Compare(before2, after, width, area);
    std::printf(
        "inspection: %d/%d pixels changed inside/outside the info area (%d/%d between frames "
        "without it)\n",
        shown.inside, shown.outside, still.inside, still.outside);
    if (shown.inside < 500) return 15;                  // no description
    if (shown.outside > still.outside + 20) return 16;  // something else changed
    // Light text on the dark box.
    int light = 0, dark = 0;
    for (LONG row = area.top < 0 ? 0 : area.top; row < area.bottom && row < static_cast<LONG>(height); ++row)
      for (LONG column = x; column < area.right; ++column) {
        const int v = after[static_cast<size_t>(row) * width + static_cast<size_t>(column)];
        light += v > 200;
        dark += v < 16;
      }
    if (light < 150 || dark < 1000) return 17;
    app.Run();
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0) << "11: no start, 12: no object, 13: I not taken, 14: no frame, 15: no text in the info "
                      "area, 16: the frame changed elsewhere, 17: not light text on a dark box";
}
