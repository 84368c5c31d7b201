// The debug overlay: its shapes, its frame-to-frame lists, the batches'
// growth, and drawing on a headless device (lines, arrows, labels at the
// projected point, immediate text inside the current pass).
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "Engine/Graphics/BitmapFont.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/TimerTesting.h"
#include "TextTestSupport.h"

namespace {

const D3DXCOLOR kWhite(1, 1, 1, 1);

float Length(const D3DXVECTOR3 &v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

TEST(DebugInfoShapes, LineCountsAndPlacement) {
  CDebugInfo overlay;
  overlay.AddLine({0, 0, 0}, {1, 0, 0}, kWhite);
  overlay.AddLine({0, 0, 0}, {0, 1, 0}, kWhite);
  EXPECT_EQ(overlay.GetLines().GetVertexCount(), 4);
  EXPECT_EQ(overlay.GetLines().GetIndices(), (std::vector<uint32_t>{0, 1, 2, 3}));

  D3DXMATRIX rotation;
  D3DXMatrixRotationZ(&rotation, 0.5f);
  rotation._41 = 100;  // translation is ignored
  const D3DXVECTOR3 corners[8] = {};
  struct Case {
    const char *what;
    std::function<void(CDebugInfo &)> add;
    int lines;
  } cases[] = {
      {"box",
       [](CDebugInfo &o) {
         o.AddBox({1, 2, 3}, 2, 4, 6, kWhite);
       },
       12},
      {"oriented box",
       [&](CDebugInfo &o) {
         o.AddOrientedBox({0, 0, 0}, {2, 2, 2}, rotation, kWhite);
       },
       12},
      {"corners", [&](CDebugInfo &o) { o.AddBoxFromCorners(corners, kWhite); }, 12},
      {"diamond",
       [](CDebugInfo &o) {
         o.AddDiamond(2, {0, 0, 0}, kWhite);
       },
       12},
      {"circle",
       [](CDebugInfo &o) {
         o.AddCircle(2, {1, 1, 1}, {0, 0, 1}, kWhite);
       },
       40},
      {"sphere",
       [](CDebugInfo &o) {
         o.AddSphere(2, {0, 0, 0}, kWhite);
       },
       120},
      {"grid 2 x 3",
       [](CDebugInfo &o) {
         o.AddGrid(4, 6, {0, 0, 5}, 2, 3, kWhite);
       },
       7},
      {"grid 0 x 3",
       [](CDebugInfo &o) {
         o.AddGrid(4, 6, {0, 0, 5}, 0, 3, kWhite);
       },
       0},
      {"cone",
       [](CDebugInfo &o) {
         o.AddCone(1, {0, 0, 0}, {0, 0, 1}, 3, kWhite);
       },
       41},
      {"cylinder",
       [](CDebugInfo &o) {
         o.AddCylinder(1, {0, 0, 0}, {1, 0, 0}, 2, false, false, kWhite, 0);
       },
       240},
      {"cylinder, spokes",
       [](CDebugInfo &o) {
         o.AddCylinder(1, {0, 0, 0}, {1, 0, 0}, 2, true, true, kWhite, 0);
       },
       400},
  };
  for (const Case &c : cases) {
    CDebugInfo o;
    c.add(o);
    EXPECT_EQ(o.GetLines().GetIndexCount(), 2 * c.lines) << c.what;
  }

  // The box spans its full sizes around the centre.
  CDebugInfo box;
  box.AddBox({1, 2, 3}, 2, 4, 6, kWhite);
  for (const auto &v : box.GetLines().GetVertices()) {
    EXPECT_FLOAT_EQ(std::fabs(v.m_Position.x - 1), 1);
    EXPECT_FLOAT_EQ(std::fabs(v.m_Position.y - 2), 2);
    EXPECT_FLOAT_EQ(std::fabs(v.m_Position.z - 3), 3);
  }
  // Rotated, not moved: every corner stays sqrt(3) from the centre.
  CDebugInfo oriented;
  oriented.AddOrientedBox({0, 0, 0}, {2, 2, 2}, rotation, kWhite);
  for (const auto &v : oriented.GetLines().GetVertices())
    EXPECT_NEAR(Length(v.m_Position), std::sqrt(3.0f), 1e-5f);
  // Circles lie at the radius, across their axis, for any axis.
  for (const D3DXVECTOR3 &axis :
       {D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(0, 0, -1), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0.3f, -0.4f, 0.5f)}) {
    CDebugInfo o;
    o.AddCircle(2, {1, 1, 1}, axis, kWhite);
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &axis);
    for (const auto &v : o.GetLines().GetVertices()) {
      D3DXVECTOR3 r = v.m_Position - D3DXVECTOR3(1, 1, 1);
      EXPECT_NEAR(Length(r), 2, 1e-4f);
      EXPECT_NEAR(D3DXVec3Dot(&r, &n), 0, 1e-4f);
    }
  }
  // Grid lines run across the plane z = centre.z, at the cell borders.
  CDebugInfo grid;
  grid.AddGrid(4, 6, {0, 0, 5}, 2, 3, kWhite);
  const auto &g = grid.GetLines().GetVertices();
  EXPECT_FLOAT_EQ(g[0].m_Position.x, -2);
  EXPECT_FLOAT_EQ(g[2].m_Position.x, 0);
  EXPECT_FLOAT_EQ(g[6].m_Position.y, -3);
  for (const auto &v : g) EXPECT_EQ(v.m_Position.z, 5);
}

TEST(DebugInfoShapes, ColoursPackAndArrowsAreSixTriangles) {
  CDebugInfo overlay;
  overlay.AddLine({0, 0, 0}, {1, 0, 0}, D3DXCOLOR(1.2f, -0.3f, 0.5f, 1));
  EXPECT_EQ(overlay.GetLines().GetVertices()[0].m_Color, 0xFFFF0080u);
  overlay.AddArrow({0, 0, 0}, {0, 0, -5}, 2, 0.5f, kWhite);  // straight down stays finite
  ASSERT_EQ(overlay.GetTriangles().size(), 6u);
  for (const auto &t : overlay.GetTriangles()) {
    for (const auto &p : t.m_Points) EXPECT_TRUE(std::isfinite(p.x + p.y + p.z));
  }
  EXPECT_FLOAT_EQ(overlay.GetTriangles()[0].m_Points[2].z, -9);
}

TEST(DebugInfoLists, ClearKeepsMessagesAndGraphs) {
  CDebugInfo overlay;
  overlay.SetInfoArea(10, 20, 15);
  overlay.AddInfoLine("Render %u sparkles", 12u);
  overlay.AddTimedMessage(3.0f, "saved %s", "values.txt");
  overlay.AddGraphValue("fps", 25);
  overlay.AddGraphValue("fps", 30);
  overlay.AddLabel({0, 0, 0}, "x", kWhite, 1);
  overlay.AddLine({0, 0, 0}, {1, 0, 0}, kWhite);
  overlay.DrawInfoLine("moves the current y");  // no device: nothing queued
  EXPECT_EQ(overlay.GetCurrentInfoY(), 35);
  EXPECT_TRUE(overlay.HasInfoLines());
  EXPECT_EQ(overlay.GetInfoLines().front(), "Render 12 sparkles");
  overlay.Clear();
  EXPECT_FALSE(overlay.HasInfoLines());
  EXPECT_TRUE(overlay.GetLabels().empty());
  EXPECT_EQ(overlay.GetLines().GetVertexCount(), 0);
  EXPECT_EQ(overlay.GetCurrentInfoY(), overlay.GetInfoY());
  ASSERT_EQ(overlay.GetTimedMessages().size(), 1u);
  EXPECT_EQ(overlay.GetTimedMessages()[0].m_sText, "saved values.txt");
  EXPECT_EQ(overlay.GetGraphs().at("fps"), (std::vector<float>{25, 30}));

  // Long lines are cut to 2046 characters.
  const std::string longText(5000, 'x');
  overlay.AddInfoLine("%s", longText.c_str());
  overlay.AddTimedMessage(1, "%s!", longText.c_str());
  EXPECT_EQ(overlay.GetInfoLines().back().size(), 2046u);
  EXPECT_EQ(overlay.GetTimedMessages().back().m_sText.size(), 2046u);
}

// A device, and "NewFont.fnt" (the generated Western font) in a scratch
// working directory.
class DebugInfoDrawTest : public TextDeviceTest {
 protected:
  void SetUp() override {
    TextDeviceTest::SetUp();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    m_sOldDirectory = cwd;
    m_sDirectory = std::string(getenv("FROSTMERE_HOME")) + "/overlay";
    mkdir(m_sDirectory.c_str(), 0700);
    ASSERT_EQ(chdir(m_sDirectory.c_str()), 0);
  }
  void TearDown() override {
    if (!m_sOldDirectory.empty()) {
      EXPECT_EQ(chdir(m_sOldDirectory.c_str()), 0);
    }
    std::remove((m_sDirectory + "/NewFont.fnt").c_str());
    TextDeviceTest::TearDown();
  }
  void WriteFont() {
    HRSRC resource = FindResourceA(nullptr, "NEWFONT.FNT", RT_RCDATA);
    ASSERT_NE(resource, nullptr);
    const void *bytes = LockResource(LoadResource(nullptr, resource));
    FILE *file = std::fopen("NewFont.fnt", "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes, 1, SizeofResource(nullptr, resource), file);
    std::fclose(file);
  }
  // An orthographic camera: world (x, y) in [-1, 1] fills the target, z in
  // [0, 1] is in front.
  void SetCamera() {
    D3DXMATRIX view, projection;
    D3DXMatrixIdentity(&view);
    D3DXMatrixOrthoLH(&projection, 2, 2, -1, 1);
    Cache()->SetTransform(D3DTS_VIEW, &view);
    Cache()->SetTransform(D3DTS_PROJECTION, &projection);
    D3DVIEWPORT9 viewport{0, 0, kWidth, kHeight, 0, 1};
    m_pReal->SetViewport(&viewport);
  }
  static int Count(const std::vector<DWORD> &image, int x0, int y0, int x1, int y1, DWORD color) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += SameColor(image[y * kWidth + x], color, 3) ? 1 : 0;
    return n;
  }

  std::string m_sOldDirectory, m_sDirectory;
};

TEST_F(DebugInfoDrawTest, DrawsLinesArrowsAndLabelsWhereTheCameraSeesThem) {
  WriteFont();
  SetCamera();
  CDebugInfo overlay;
  EXPECT_EQ(overlay.GetLineHeight(), 43);
  overlay.SetInfoArea(0, 0, 43);
  // A horizontal red line across the middle; a green arrow in the left half
  // pointing right; a blue label at world (0.5, -0.5), right half lower row.
  overlay.AddLine({-1, 0, 0.5f}, {1, 0, 0.5f}, D3DXCOLOR(1, 0, 0, 1));
  overlay.AddArrow({-0.9f, 0.5f, 0.5f}, {-0.4f, 0.5f, 0.5f}, 0.1f, 0.05f, D3DXCOLOR(0, 1, 0, 1));
  overlay.AddLabel({0.5f, -0.5f, 0.5f}, "W\n\nW", D3DXCOLOR(0, 0, 1, 1), 1.0f);
  overlay.AddLabel({0.0f, 0.0f, -3.0f}, "behind", D3DXCOLOR(1, 1, 0, 1), 1.0f);  // projected depth -1

  ClearTarget(0xFF000000);
  m_pReal->BeginScene();
  overlay.Render();
  m_pReal->EndScene();
  EXPECT_EQ(Cache()->GetOpenBracketCount(), 0u);
  std::vector<DWORD> image = ReadBack();
  // The line: the middle rows, across the whole width.
  EXPECT_GT(Count(image, 0, 126, 512, 130, 0xFFFF0000), 400);
  // The arrow: its shaft (0.05 half-width, 6 pixels) around y = 64, from x 26 to 154.
  EXPECT_GT(Count(image, 30, 60, 150, 68, 0xFF00FF00), 300);
  EXPECT_EQ(Count(image, 300, 0, 512, 100, 0xFF00FF00), 0);
  // The label: from the projected point (384, 192), first row; the third row
  // two line spacings lower would fall off the target, the middle one is empty.
  const int blue = Count(image, 384, 192, 384 + 43, 192 + 43, 0xFF0000FF);
  EXPECT_GT(blue, 30);
  EXPECT_EQ(Count(image, 0, 0, 512, 192, 0xFF0000FF), 0);
  // Nothing from the label behind the camera.
  EXPECT_EQ(Count(image, 0, 0, 512, 256, 0xFFFFFF00), 0);
}

TEST_F(DebugInfoDrawTest, ImmediateTextIsDrawnAtOnce) {
  WriteFont();
  CDebugInfo overlay;
  ClearTarget(0xFF000000);
  m_pReal->BeginScene();
  const int draws = m_pDevice->m_iIndexedDraws;
  overlay.DrawText(100, 100, "Frost", D3DXCOLOR(1, 1, 1, 1), true);
  EXPECT_EQ(m_pDevice->m_iIndexedDraws - draws, 1);
  overlay.DrawText(100, 200, "Queued", D3DXCOLOR(1, 1, 1, 1), false);
  EXPECT_EQ(m_pDevice->m_iIndexedDraws - draws, 1);
  m_pReal->EndScene();
  std::vector<DWORD> image = ReadBack();
  const int width = overlay.GetTextWidth("Frost");
  EXPECT_GT(width, 50);
  EXPECT_GT(Count(image, 101, 101, 101 + width, 144, 0xFFFFFFFF), 50);
  EXPECT_EQ(Count(image, 0, 150, 512, 256, 0xFFFFFFFF), 0);  // queued text waits for Render
}

// The frame's info lines are drawn down the info area over a dark box, before
// the timed messages; after a clear nothing of them is left.
TEST_F(DebugInfoDrawTest, InfoLinesAreDrawnDownTheInfoAreaUntilCleared) {
  WriteFont();
  CDebugInfo overlay;
  overlay.SetInfoArea(20, 10, 43);
  overlay.AddInfoLine("Object: %s", "Lamp01");
  overlay.AddInfoLine("Visible: %s", "true");
  overlay.AddTimedMessage(10.0f, "later");
  ClearTarget(0xFF808080);
  m_pReal->BeginScene();
  overlay.Render();
  m_pReal->EndScene();
  EXPECT_EQ(overlay.GetCurrentInfoY(), 10 + 3 * 43);
  EXPECT_EQ(overlay.GetWidestInfoLine(), overlay.GetTextWidth("Object: Lamp01"));
  std::vector<DWORD> image = ReadBack();
  const int width = overlay.GetTextWidth("Object: Lamp01");
  // White text on the black box, in each of the three rows.
  for (int row = 0; row < 3; ++row)
    EXPECT_GT(Count(image, 20, 10 + row * 43, 20 + width, 10 + (row + 1) * 43, 0xFFFFFFFF), 40) << row;
  EXPECT_GT(Count(image, 15, 5, 20 + width, 10 + 3 * 43, 0xFF000000), 1000);
  // Below the box the target is untouched.
  EXPECT_EQ(Count(image, 0, 10 + 3 * 43 + 4, 512, 256, 0xFF808080), 512 * (256 - (10 + 3 * 43 + 4)));

  overlay.Clear();
  ClearTarget(0xFF808080);
  m_pReal->BeginScene();
  overlay.Render();
  m_pReal->EndScene();
  image = ReadBack();
  // Only the timed message is left, on the first row.
  EXPECT_EQ(overlay.GetCurrentInfoY(), 10 + 43);
  EXPECT_EQ(Count(image, 0, 10 + 43 + 4, 512, 256, 0xFF808080), 512 * (256 - (10 + 43 + 4)));
}

TEST_F(DebugInfoDrawTest, WithoutAFontTheTextIsLeftOut) {
  const size_t mark = GlobalLog.GetText().size();
  CDebugInfo overlay;
  EXPECT_EQ(overlay.GetLineHeight(), 0);
  EXPECT_NE(GlobalLog.GetText().find("CDebugInfo: FAILED to find any fonts\n", mark), std::string::npos);
  EXPECT_EQ(overlay.GetTextWidth("abc"), 0);
  const int draws = m_pDevice->m_iIndexedDraws;
  overlay.DrawText(10, 10, "abc", kWhite, true);
  overlay.DrawTextAligned(10, 10, 0.5f, 0.5f, "abc", kWhite, false);
  overlay.AddLabel({0, 0, 0.5f}, "label", kWhite, 1);
  overlay.Render();
  EXPECT_EQ(m_pDevice->m_iIndexedDraws, draws);
}

TEST_F(DebugInfoDrawTest, BatchesGrowByAFifth) {
  CDebugInfo overlay;
  struct Step {
    int lines;
    int capacity;
  } steps[] = {{500, 1200}, {550, 1200}, {650, 1560}};
  for (const Step &s : steps) {
    overlay.Clear();
    for (int i = 0; i < s.lines; ++i) overlay.AddLine({0, 0, 0}, {0, 0, 0}, kWhite);
    overlay.Render();
    EXPECT_EQ(overlay.GetLines().GetVertexCapacity(), s.capacity) << s.lines;
    EXPECT_EQ(overlay.GetLines().GetIndexCapacity(), s.capacity) << s.lines;
  }
}

TEST_F(DebugInfoDrawTest, TimedMessagesCountDownPerFrame) {
  ResetTimersForTesting();
  SetDebugTimerMode();
  GetGlobalRealTimer()->SetSpeed(0.2f);
  {
    CDebugInfo overlay;
    overlay.SetInfoArea(10, 10, 20);
    overlay.AddTimedMessage(0.5f, "hello");
    const int expectedY[] = {30, 30, 10};
    for (int frame = 0; frame < 3; ++frame) {
      overlay.Clear();
      overlay.Render();
      EXPECT_EQ(overlay.GetCurrentInfoY(), expectedY[frame]) << frame;
      EXPECT_EQ(overlay.GetTimedMessages().size(), frame < 2 ? 1u : 0u) << frame;
    }
  }
  ResetTimersForTesting();
}

}  // namespace
