// The editor: visible lines, cursor, filter, keys, drawing and the save.
#include <windows.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <filesystem>

#include "TestSupport.h"
#include "TuningTestSupport.h"

using TC = TuningControl;

namespace {

// Modifier flags read by TestKeyState. Load and TearDown clear them, so a test that stops between
// setting and clearing a flag cannot leave Shift or Ctrl held for the next test.
bool g_bShift = false, g_bCtrl = false;

// Load installs this as the editor's key-state reader. Shift and Control report the high bit
// 0x8000 while their flag is set, and every other key reads as up, so letters never look held.
short TestKeyState(int key) {
  if (key == VK_SHIFT) return g_bShift ? short(0x8000) : 0;
  if (key == VK_CONTROL) return g_bCtrl ? short(0x8000) : 0;
  return 0;
}

// Keeps every change report in arrival order as the name and the value at report time, so tests
// can count reports and check which name and value each one carried.
struct Edits : TC::CChangeHandler {
  std::vector<std::pair<std::string, float>> list;
  void OnValueChanged(const std::string &name, float &value) override { list.emplace_back(name, value); }
};

// An editor over a loaded text, drawing switched on, keys read from the flags above.
class Editor : public ::testing::Test {
 protected:
  // Mode 2 is the load mode in which '#' lines load disabled. The root is opened so its children
  // take lines. EnableDraw is set to 1 because while it is 0 every key but X is ignored;
  // GetValueRef creates that leaf under the Tuning branch when the text lacks it.
  void Load(const std::string &text) {
    ParseText(tuning, text, 2);
    tuning.GetRoot().SetOpen(true);
    tuning.SetChangeHandler(&edits);
    tuning.SetKeyStateReader(TestKeyState);
    tuning.GetValueRef("Tuning.EnableDraw") = 1.0f;
    // The switch's branch stays out of the lines until a filter shows all again.
    tuning.GetRoot().FindBranch("Tuning")->SetVisible(false);
    g_bShift = g_bCtrl = false;
    tuning.MoveCursor(0);
  }
  // Each key goes through HandleEditorKey with the modifier flags as they currently stand, so a
  // caller sets g_bShift around a call to send Shift plus a key.
  void Keys(std::initializer_list<unsigned> keys) {
    for (unsigned key : keys) tuning.HandleEditorKey(key);
  }
  // Ctrl is held for the whole sequence. With Ctrl, letters, digits, the period and the minus key
  // type into the filter, and minus becomes '_'. The same keys without Ctrl are editor commands,
  // such as 'A' moving the cursor one line down.
  void CtrlKeys(std::initializer_list<unsigned> keys) {
    g_bCtrl = true;
    Keys(keys);
    g_bCtrl = false;
  }
  void Select(const std::string &path, int valueIndex = -1) {
    tuning.SelectPath(TC::CLeafFinder::SplitName(path), valueIndex);
  }
  // Formats the cursor line as path/valueIndex, for example "B.z/0" for the first value of B.z, so
  // one comparison checks both the node and the value line.
  std::string Cursor() {
    const TC::TLine &line = tuning.GetCursorLine();
    return line.m_sPath + "/" + std::to_string(line.m_iValueIndex);
  }
  // Clears the modifiers even when a test ends on a failed assertion.
  void TearDown() override { g_bShift = g_bCtrl = false; }

  TC tuning;
  Edits edits;
};

// Records what the editor queues for a frame.
struct Sink : TC::CDrawSink {
  struct Text {
    std::string text;
    float x, y, r, g, b, a, scale;
  };
  struct Rect {
    int l, t, r, b;
  };
  std::vector<Text> texts;
  std::vector<Rect> rects;
  int lineHeight = 16;

  // Each character counts as 8 pixels wide, so the editor's next text on a line starts 8 * size
  // further right. After "L109" at 25 the next text starts at 25 + 8 * 4.
  int AddText(const std::string &text, float x, float y, float r, float g, float b, float a,
              float scale) override {
    texts.push_back({text, x, y, r, g, b, a, scale});
    return static_cast<int>(text.size()) * 8;
  }
  // Line pitch used in the expected y values: a line k lines below the cursor sits at 240 + 16 *
  // k.
  int GetLineHeight() override { return lineHeight; }
  void DrawRect(int l, int t, int r, int b, float, float, float, float) override {
    rects.push_back({l, t, r, b});
  }

  // The texts queued at one y, joined.
  std::string LineAt(float y) const {
    std::string out;
    // Exact float comparison is enough here because every y these tests expect is a whole number.
    for (const Text &t : texts)
      if (t.y == y) out += t.text;
    return out;
  }
};

// m_fPosY 240 is the cursor line's y; with 7 lines each side the window spans 15 lines, from 128
// to 352. m_iTabShift 15 moves each depth 15 right of x 10, so depth 1 starts at 25. The cursor
// line adds ActiveColor to LeafColor per channel and limits each to 1: r 0.5 + 0.79 = 1.29 becomes
// 1, g 0.6 + 0.1 = 0.7, and b 0.1 + 0.65 = 0.75.
TC::TDrawSettings Layout() {
  TC::TDrawSettings s;
  s.m_fPosX = 10;
  s.m_fPosY = 240;
  s.m_iLinesEachSide = 7;
  s.m_iTabShift = 15;
  s.m_fFontScale = 1;
  s.m_LeafColor = {0.5f, 0.6f, 0.1f, 1};
  s.m_ActiveColor = {0.79f, 0.1f, 0.65f, 1};
  return s;
}

}  // namespace

TEST_F(Editor, VisibleLinesAndTheirNodes) {
  Load("B.x 1\nB.y 2\nB.z 3\nL[] 1; 2; 3\nP 0\n");
  EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 4);  // root, closed B, L, P
  // Opening B adds its three leaves: root, B, B.x, B.y, B.z, L and P make 7. The hidden Tuning
  // branch counts nowhere.
  tuning.GetRoot().FindBranch("B")->SetOpen(true);
  EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 7);
  Leaf(tuning, "L")->SetOpen(true);
  EXPECT_EQ(Leaf(tuning, "L")->GetVisibleLineCount(), 4);
  struct Case {
    int line;
    const char *path;
    int valueIndex;
  } cases[] = {{0, "", -1}, {1, "B", -1}, {4, "B.z", 0}, {5, "L", -1}, {7, "L", 1}, {9, "P", 0}};
  for (const Case &c : cases) {
    TC::TLine line = tuning.GetRoot().GetLine(c.line, "");
    ASSERT_NE(line.m_pNode, nullptr) << c.line;
    EXPECT_EQ(line.m_sPath, c.path) << c.line;
    EXPECT_EQ(line.m_iValueIndex, c.valueIndex) << c.line;
  }
  // One past the last line yields no node.
  EXPECT_EQ(tuning.GetRoot().GetLine(10, "").m_pNode, nullptr);

  // Leaves that are all disabled take no line, nor does their branch.
  Leaf(tuning, "B.x")->Disable();
  Leaf(tuning, "B.y")->Disable();
  Leaf(tuning, "B.z")->Disable();
  // The 10 lines lose B and its three leaves, leaving 6.
  EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 6);
}

TEST_F(Editor, CursorMovesWithinTheLines) {
  Load("B.x 1\nB.y 2\nP 0\n");
  // Selecting opens the way to the item, giving root 0, B 1, B.x 2, B.y 3 and P 4.
  Select("B.y");
  EXPECT_EQ(tuning.GetCursorLineIndex(), 3);
  EXPECT_TRUE(Leaf(tuning, "B.y")->m_bHighlight);
  // Moves stop at the ends: 3 - 5 clamps to 0, and the highlight follows the cursor to the root.
  tuning.MoveCursor(-5);
  EXPECT_EQ(tuning.GetCursorLineIndex(), 0);
  EXPECT_FALSE(Leaf(tuning, "B.y")->m_bHighlight);
  EXPECT_TRUE(tuning.GetRoot().m_bHighlight);
  // 0 + 100 clamps to 4, P's value line.
  tuning.MoveCursor(100);
  EXPECT_EQ(tuning.GetCursorLineIndex(), 4);
  EXPECT_EQ(Cursor(), "P/0");

  // Paths: a missing last part stays on the branch, a hidden branch gives line 0.
  EXPECT_EQ(tuning.GetRoot().GetPathLineIndex({"B", "nothing"}, -1), 1);
  // A path whose first part is missing gives INT_MIN instead of a line.
  EXPECT_EQ(tuning.GetRoot().GetPathLineIndex({"Q", "x"}, -1), INT_MIN);
  tuning.GetFilter().SetText("P");
  Select("B.y");
  EXPECT_EQ(tuning.GetCursorLineIndex(), 0);
}

TEST_F(Editor, FilterMatchesUpperCasedPartsAndOpensTheWay) {
  Load(
      "Camera.Fov 1\nCamera.Speed 2\nControlledCamera.Main.fov_y 3\nControlledCamera.Main.Other 4\n"
      "Sky.FOVish 5\n");
  // FOV matches any name part that contains it once upper-cased: Fov, fov_y and FOVish do, while
  // Speed and Other do not.
  tuning.GetFilter().SetText("FOV");
  std::vector<std::string> shown;
  for (int i = 0; i < tuning.GetRoot().GetVisibleLineCount(); ++i) {
    TC::TLine line = tuning.GetRoot().GetLine(i, "");
    if (line.m_pNode->IsLeaf()) shown.push_back(line.m_sPath);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Camera.Fov", "ControlledCamera.Main.fov_y", "Sky.FOVish"}));
  EXPECT_FALSE(tuning.GetRoot().FindBranch("Camera")->m_bOpen);  // open through the filter only
  // IsOpen is true for ControlledCamera although nothing opened it by hand, because a match lies
  // below it.
  EXPECT_TRUE(tuning.GetRoot().FindBranch("ControlledCamera")->IsOpen());

  // With two parts, CONTROLLED must match ControlledCamera and FOV a later part, skipping Main.
  // Camera.Fov and Sky.FOVish fail the first part.
  tuning.GetFilter().SetText("CONTROLLED.FOV");
  shown.clear();
  for (int i = 0; i < tuning.GetRoot().GetVisibleLineCount(); ++i) {
    TC::TLine line = tuning.GetRoot().GetLine(i, "");
    if (line.m_pNode->IsLeaf()) shown.push_back(line.m_sPath);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"ControlledCamera.Main.fov_y"}));

  tuning.GetFilter().SetText("");
  // All visible, branches closed again: root, Camera, ControlledCamera, Sky, Tuning.
  EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 5);
  // A trailing dot leaves no empty part: "A.B_1." parses to A and B_1.
  EXPECT_TRUE(tuning.GetFilter().Parse("A.B_1."));
  EXPECT_EQ(tuning.GetFilter().GetParts(), (TC::TNameParts{"A", "B_1"}));
}

TEST_F(Editor, CtrlKeysEditTheFilter) {
  Load("Alpha.Beta 1\n");
  // A second period straight after a dot is dropped, so the two periods give one.
  CtrlKeys({'A', VK_OEM_PERIOD, VK_OEM_PERIOD});
  EXPECT_EQ(tuning.GetFilter().GetText(), "A.");
  // With Ctrl the minus key types '_', and F5 adds nothing.
  CtrlKeys({'B', VK_OEM_MINUS, '1', VK_F5});  // F5 is no filter key
  EXPECT_EQ(tuning.GetFilter().GetText(), "A.B_1");
  // SetText collapses doubled dots too.
  tuning.GetFilter().SetText("A..B");
  EXPECT_EQ(tuning.GetFilter().GetText(), "A.B");
  // Backspace removes one character, turning "A.B" into "A.", while Delete clears the whole
  // filter.
  Keys({VK_BACK});
  EXPECT_EQ(tuning.GetFilter().GetText(), "A.");
  Keys({VK_DELETE});
  EXPECT_EQ(tuning.GetFilter().GetText(), "");
  Keys({VK_BACK});  // nothing left to remove
  EXPECT_EQ(tuning.GetFilter().GetText(), "");
  // A period on an empty filter is kept as its first character.
  CtrlKeys({VK_OEM_PERIOD});
  EXPECT_EQ(tuning.GetFilter().GetText(), ".");
}

TEST_F(Editor, ClearingTheFilterKeepsTheCursorItem) {
  Load("A.x 1\nA.y 2\nB.z 3\n");
  // Under filter Z only B.z shows, so the cursor can sit on its value line.
  tuning.GetFilter().SetText("Z");
  tuning.MoveCursor(0);
  Select("B.z", 0);
  EXPECT_EQ(Cursor(), "B.z/0");
  // Delete clears the filter. The cursor keeps B.z value 0, and its index is recounted among the
  // unfiltered lines.
  Keys({VK_DELETE});
  EXPECT_EQ(Cursor(), "B.z/0");
  EXPECT_EQ(tuning.GetCursorLineIndex(), 3);  // root, A, B, B.z
}

TEST_F(Editor, DrawSwitchGatesEveryKeyButX) {
  Load("B.x 1\nB.y 2\n");
  // With drawing off, only X acts.
  tuning.GetValueRef("Tuning.EnableDraw") = 0.0f;
  tuning.MoveCursor(0);
  Keys({'A'});
  EXPECT_EQ(tuning.GetCursorLineIndex(), 0);
  // X switches EnableDraw to 1 and reports it through the change handler like any other edit.
  Keys({'X'});
  EXPECT_FLOAT_EQ(tuning.GetValueRef("Tuning.EnableDraw"), 1.0f);
  ASSERT_EQ(edits.list.size(), 1u);
  EXPECT_EQ(edits.list[0], std::make_pair(std::string("Tuning.EnableDraw"), 1.0f));
  // With drawing on again, 'A' moves the cursor down one line.
  Keys({'A'});
  EXPECT_EQ(tuning.GetCursorLineIndex(), 1);
  Keys({'X'});
  EXPECT_FLOAT_EQ(tuning.GetValueRef("Tuning.EnableDraw"), 0.0f);
  Keys({'Z'});  // ignored while drawing is off
  EXPECT_FLOAT_EQ(tuning.GetValueRef("Tuning.EnableBackground"), 0.0f);
}

TEST_F(Editor, ValueKeysStepTypeAndReport) {
  // V.f starts at 1 with step 0.1 and range 0 to 2. V.o holds 2, which is its last option, Two.
  Load("V.f 1 0.1 <0, 2>\nV.i 5 (int)\nV.o 2 {One = 1} {Two = 2}\n");
  Select("V.f", 0);
  // W adds the step: 1 + 0.1 + 0.1 = 1.2.
  Keys({'W', 'W'});
  EXPECT_NEAR(tuning.GetValueRef("V.f"), 1.2f, 1e-6);
  Keys({'E', 'W', 'W'});  // step 1 now, limited by the maximum
  EXPECT_FLOAT_EQ(tuning.GetValueRef("V.f"), 2.0f);
  Keys({'D', 'D', 'S'});  // step 0.01
  EXPECT_NEAR(tuning.GetValueRef("V.f"), 1.99f, 1e-6);
  // Every W and S reports, even when the maximum holds the value back: four W and one S make 5
  // reports.
  ASSERT_EQ(edits.list.size(), 5u);
  EXPECT_EQ(edits.list.back().first, "V.f");

  // Typing: digits, minus and a point collect; Enter applies and reports.
  Keys({VK_SUBTRACT, '0', VK_OEM_PERIOD, '5'});
  // The typed text shows in place of the value until Enter, and nothing is reported yet.
  EXPECT_EQ(Leaf(tuning, "V.f")->PeekValues()[0].GetText(), "-0.5");
  Keys({VK_RETURN});
  EXPECT_FLOAT_EQ(tuning.GetValueRef("V.f"), 0.0f);  // limited by the minimum
  EXPECT_EQ(edits.list.size(), 6u);
  Keys({'1', VK_OEM_PERIOD, '5', VK_OEM_PERIOD, '2', VK_RETURN});  // "1.5.2": the number at the start counts
  EXPECT_FLOAT_EQ(tuning.GetValueRef("V.f"), 1.5f);
  Keys({VK_OEM_MINUS, VK_RETURN});  // not a number: unchanged, still reported
  EXPECT_FLOAT_EQ(tuning.GetValueRef("V.f"), 1.5f);
  // Each Enter reports: "-0.5", "1.5.2" and "-" bring the count to 6, 7 and 8.
  EXPECT_EQ(edits.list.size(), 8u);

  Select("V.o", 0);
  // An option leaf starts by showing the option name rather than the number.
  EXPECT_TRUE(Leaf(tuning, "V.o")->IsValueOptionDisplay(0));
  Keys({'W'});
  EXPECT_FLOAT_EQ(tuning.GetValueRef("V.o"), 1.0f);  // wraps to the first option
  // N toggles between the option name and the number.
  Keys({'N'});
  EXPECT_FALSE(Leaf(tuning, "V.o")->IsValueOptionDisplay(0));
  Keys({'N'});
  EXPECT_TRUE(Leaf(tuning, "V.o")->IsValueOptionDisplay(0));

  // Value keys on a branch do nothing.
  Select("V");
  size_t before = edits.list.size();
  // On a branch line, W, S, N, typed digits, Enter and E all leave values and reports alone.
  Keys({'W', 'S', 'N', '5', VK_RETURN, 'E'});
  EXPECT_EQ(edits.list.size(), before);
}

TEST_F(Editor, ArrayKeysReportTheFirstValue) {
  Load("Arr[] 1; 2; 3\nOne[] 7\nBr.a 1\nBr.b 2\n");
  Leaf(tuning, "Arr")->SetOpen(true);
  // With Arr open, value 1 is the element 2, and W steps it by the default step of 1 to 3.
  Select("Arr", 1);
  Keys({'W'});
  ASSERT_EQ(edits.list.size(), 1u);
  EXPECT_EQ(edits.list[0], std::make_pair(std::string("Arr"), 1.0f));  // not the stepped element
  EXPECT_FLOAT_EQ(tuning.GetValues("Arr")[1], 3.0f);

  Select("Arr", -1);
  // On the leaf's own line, + inserts an element 0 at the front, turning {1, 3, 3} into {0, 1, 3,
  // 3}, and the cursor moves to that new element.
  Keys({VK_ADD});
  EXPECT_EQ(tuning.GetValues("Arr"), (std::vector<float>{0, 1, 3, 3}));
  EXPECT_EQ(Cursor(), "Arr/0");

  Leaf(tuning, "One")->SetOpen(true);
  Select("One", 0);
  edits.list.clear();
  // Shift+Delete on an element: with one element left the array keeps it, but the change is still
  // reported with 7.
  g_bShift = true;
  Keys({VK_DELETE});
  g_bShift = false;
  EXPECT_EQ(tuning.GetValues("One"), std::vector<float>{7});  // the only element stays
  ASSERT_EQ(edits.list.size(), 1u);
  EXPECT_EQ(edits.list[0].second, 7.0f);

  Select("One", -1);
  // Tab on the open leaf line closes it.
  Keys({VK_TAB});
  EXPECT_FALSE(Leaf(tuning, "One")->m_bOpen);
  Keys({VK_ADD});  // closed: nothing
  EXPECT_EQ(tuning.GetValues("One").size(), 1u);

  // Shift+Delete on a branch disables every leaf below; they leave the list.
  Select("Br");
  // Br is closed, so only its own line leaves the count.
  int lines = tuning.GetRoot().GetVisibleLineCount();
  g_bShift = true;
  Keys({VK_DELETE});
  g_bShift = false;
  EXPECT_TRUE(Leaf(tuning, "Br.a")->IsDisabled());
  EXPECT_TRUE(Leaf(tuning, "Br.b")->IsDisabled());
  EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), lines - 1);
}

TEST_F(Editor, OpenCloseDetailsAndBackgroundKeys) {
  Load("B.C.x 1\nB.y 2\nP 3\n");
  Select("B");
  // Tab toggles a branch's open state.
  Keys({VK_TAB});
  EXPECT_TRUE(tuning.GetRoot().FindBranch("B")->m_bOpen);
  Keys({VK_TAB});
  EXPECT_FALSE(tuning.GetRoot().FindBranch("B")->m_bOpen);
  Select("P", 0);
  Keys({VK_TAB});  // a plain leaf does not open
  EXPECT_FALSE(Leaf(tuning, "P")->m_bOpen);
  // F5 opens every branch down to B.C and puts the cursor on the root line.
  Keys({VK_F5});
  EXPECT_TRUE(tuning.GetRoot().FindBranch("B")->FindBranch("C")->m_bOpen);
  EXPECT_EQ(tuning.GetCursorLineIndex(), 0);
  // F6 closes everything but the root: root, B and P remain, and the Tuning branch stays hidden.
  Keys({VK_F6});
  EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 3);
  EXPECT_TRUE(tuning.GetRoot().m_bOpen);  // the root stays open
  EXPECT_TRUE(tuning.GetDetails());
  Keys({'I'});
  EXPECT_FALSE(tuning.GetDetails());
  // Z toggles EnableBackground between 1 and 0.
  Keys({'Z'});
  EXPECT_FLOAT_EQ(tuning.GetValueRef("Tuning.EnableBackground"), 1.0f);
  Keys({'Z'});
  EXPECT_FLOAT_EQ(tuning.GetValueRef("Tuning.EnableBackground"), 0.0f);
  Keys({VK_ESCAPE, 'K'});  // nothing
}

TEST_F(Editor, DrawsTheWindowAroundTheCursor) {
  std::string text;
  // Thirty root leaves, L100 to L129, hold 0 to 29 and take one line each.
  for (int i = 0; i < 30; ++i) text += "L" + std::to_string(100 + i) + " " + std::to_string(i) + "\n";
  Load(text);
  tuning.MoveCursor(10);
  Sink sink;
  TC::TDrawSettings s = Layout();
  tuning.GetRoot().DrawLines(sink, s, 0, 0, " --------", tuning.GetCursorLineIndex(), true);
  std::set<float> ys;
  for (const Sink::Text &t : sink.texts) ys.insert(t.y);
  ASSERT_EQ(ys.size(), 15u);  // lines 3 to 17
  EXPECT_FLOAT_EQ(*ys.begin(), 240 - 7 * 16);
  EXPECT_FLOAT_EQ(*ys.rbegin(), 240 + 7 * 16);
  // Line 10 is the tenth leaf; the cursor line shows its step.
  EXPECT_EQ(sink.LineAt(240), "L109 = 9.0000000000 (1.0000000000)");
  EXPECT_EQ(sink.LineAt(240 - 16), "L108 = 8.0000000000 (..)");
  // Texts follow each other by the returned widths; depth 1 is one tab in.
  const Sink::Text &name = sink.texts[0];
  EXPECT_FLOAT_EQ(name.x, 25);
  // The name is 4 characters, so the next text starts at 25 + 8 * 4 = 57.
  EXPECT_FLOAT_EQ(sink.texts[1].x, 25 + 8 * name.text.size());
  // The cursor line's colours are the sums, limited to 1.
  for (const Sink::Text &t : sink.texts)
    if (t.y == 240 && t.text == "L109") {
      EXPECT_FLOAT_EQ(t.r, 1.0f);
      EXPECT_FLOAT_EQ(t.g, 0.7f);
      EXPECT_FLOAT_EQ(t.b, 0.75f);
    }
  EXPECT_TRUE(sink.rects.empty());
  // With the background on, each drawn line gets one rect, widened by the margins.
  s.m_bBackgroundEnabled = true;
  s.m_fBackgroundMarginX = 3;
  s.m_fBackgroundMarginY = 5;
  sink = Sink();
  tuning.GetRoot().DrawLines(sink, s, 0, 0, " --------", tuning.GetCursorLineIndex(), true);
  ASSERT_EQ(sink.rects.size(), 15u);
  // The whole cursor line's width, from the 8-per-character widths of all its texts.
  int width = 8 * static_cast<int>(sink.LineAt(240).size());
  bool found = false;
  for (const Sink::Rect &r : sink.rects)
    if (r.t == 235) found = r.l == 22 && r.r == 25 + width + 3 && r.b == 240 + 16 + 5;
  EXPECT_TRUE(found);
}

TEST_F(Editor, DetailsOnTheCursorLineOnly) {
  // D.arr has no minimum and a maximum of 4, so its range shows ".." for the missing end.
  Load("D.f 0.5 0.01 <0, 1>\nD.i 3 (int)\nD.b 1 (bool)\nD.arr[] 1; 2 <, 4>\n");
  tuning.GetRoot().FindBranch("D")->SetOpen(true);
  Leaf(tuning, "D.arr")->SetOpen(true);
  TC::TDrawSettings s = Layout();
  struct Case {
    const char *path;
    int valueIndex;
    const char *onCursor;
  } cases[] = {
      {"D.f", 0, "f = 0.5000000000 (0.0099999998 [0.0000000000 - 1.0000000000])"},
      {"D.i", 0, "i = 3 (1)"},
      {"D.b", 0, "b = true "},
      {"D.arr", -1, "- arr (1.0000000000 [.. - 4.0000000000])"},
      {"D.arr", 1, "[1] = 2.0000000000"},
  };
  // Each selection is drawn on its own, and only the cursor line at y 240 shows the step and
  // range. Step 0.01 appears as 0.0099999998 and the int step as 1.
  for (const Case &c : cases) {
    Select(c.path, c.valueIndex);
    Sink sink;
    tuning.DrawEditor(sink, s);
    EXPECT_EQ(sink.LineAt(240), c.onCursor) << c.path;
  }
  // With branch D on the cursor, its leaves below show "(..)" and the root line sits one line
  // above.
  Select("D");
  Sink sink;
  tuning.DrawEditor(sink, s);
  EXPECT_EQ(sink.LineAt(240 + 16 * 1), "f = 0.5000000000 (..)");
  EXPECT_EQ(sink.LineAt(240 + 16 * 2), "i = 3 (..)");
  EXPECT_EQ(sink.LineAt(240), "- D");
  EXPECT_EQ(sink.LineAt(240 - 16), "-  --------");  // the root line
  // With details switched off the cursor line shows (..) too.
  Select("D.f", 0);
  // 'I' switches details off.
  Keys({'I'});
  sink = Sink();
  tuning.DrawEditor(sink, s);
  EXPECT_EQ(sink.LineAt(240), "f = 0.5000000000 (..)");
}

TEST_F(Editor, HeaderShowsPathAndFilterAboveTheList) {
  Load("Cam.Fov 1\n");
  tuning.GetFilter().SetText("FOV");
  Select("Cam.Fov", 0);
  TC::TDrawSettings s = Layout();
  s.m_bBackgroundEnabled = true;
  s.m_fBackgroundMarginX = 3;
  s.m_fBackgroundMarginY = 5;
  Sink sink;
  // The header y here is 96 = 240 - (7 + 2) * 16, two lines above the window's top line at 128.
  tuning.DrawHeader(sink, s);
  ASSERT_EQ(sink.texts.size(), 2u);
  EXPECT_EQ(sink.texts[0].text, "Cam.Fov");
  EXPECT_FLOAT_EQ(sink.texts[0].y, 96);
  EXPECT_EQ(sink.texts[1].text, " (FOV)");
  // The filter text follows the 7 path characters: 10 + 8 * 7 = 66.
  EXPECT_FLOAT_EQ(sink.texts[1].x, 10 + 8 * 7);
  ASSERT_EQ(sink.rects.size(), 1u);
  // One rect surrounds both texts: left 10 - 3 = 7, top 96 - 5 = 91, right after 7 + 6 = 13
  // characters plus 3, and bottom 96 + 16 + 5.
  EXPECT_EQ(sink.rects[0].l, 7);
  EXPECT_EQ(sink.rects[0].t, 91);
  EXPECT_EQ(sink.rects[0].r, 10 + 8 * 13 + 3);
  EXPECT_EQ(sink.rects[0].b, 96 + 16 + 5);
}

TEST_F(Editor, LayoutReadsColoursBlueFirstAndCreatesAbsentNames) {
  Load("");
  // Reading the layout from an empty tree creates the names it reads. The font scale comes out as
  // 1 and the lines each side as 0.
  TC::TDrawSettings s = tuning.ReadEditorLayout("Ed");
  EXPECT_FLOAT_EQ(s.m_fFontScale, 1.0f);
  EXPECT_EQ(s.m_iLinesEachSide, 0);
  TC::CBranch *active = tuning.GetRoot().FindBranch("Ed")->FindBranch("Colors")->FindBranch("ActiveAdd");
  ASSERT_NE(active, nullptr);
  // Colour leaves are created blue first, so b comes first and r last.
  EXPECT_EQ(active->m_Leaves.front().first, "b");
  EXPECT_EQ(active->m_Leaves.back().first, "r");
}

TEST_F(Editor, LayoutDrawsTheBackgroundOnlyAboveOneHalf) {
  // Only values above 0.5 switch the background on; 0.5 itself does not.
  for (auto [value, enabled] : {std::pair{"0", false}, {"0.3", false}, {"0.5", false}, {"0.6", true}, {"1", true}}) {
    Load(std::string("Ed.EnableBackground ") + value + "\n");
    EXPECT_EQ(tuning.ReadEditorLayout("Ed").m_bBackgroundEnabled, enabled) << value;
  }
}

TEST_F(Editor, SaveRotatesFiveBackups) {
  Load("A 1\nB.c 2\n");
  std::string dir = MakeTestDir("save");
  std::string file = dir + "values.txt";
  WriteWholeFile(file, "old\n");
  // Five backups already exist, so the save must shift each one down and drop the oldest.
  for (int n = 1; n <= 5; ++n)
    WriteWholeFile(file + ".bak" + std::to_string(n), "backup" + std::to_string(n));
  // Reading A marks it used, so it is written without '#'. B.c is never read, so it gets '#'.
  tuning.GetValueRef("A");
  tuning.GetRoot().FindBranch("B")->SetOpen(true);
  Select("B.c", 0);
  // In the expected text, the leaves under branches come before the root leaf A. The open line for
  // B and the cursor line for B.c end the file, and each line ends with CRLF.
  ASSERT_TRUE(tuning.SaveValues(file));
  EXPECT_EQ(ReadWholeFile(file),
            "#B.c 2.0000000000\r\nTuning.EnableDraw 1.0000000000\r\nA 1.0000000000\r\n%B \r\n(B.c) \r\n");
  // The old file becomes bak1, each bakN becomes bakN+1, and backup5 is gone.
  EXPECT_EQ(ReadWholeFile(file + ".bak1"), "old\n");
  for (int n = 2; n <= 5; ++n)
    EXPECT_EQ(ReadWholeFile(file + ".bak" + std::to_string(n)), "backup" + std::to_string(n - 1));
  // The temporary file no longer exists after a successful save.
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

  // The first save ever makes no backup of a file that is not there.
  std::string fresh = dir + "fresh.txt";
  ASSERT_TRUE(tuning.SaveValues(fresh));
  EXPECT_FALSE(std::filesystem::exists(fresh + ".bak1"));
}

TEST_F(Editor, FailedSaveLeavesFileAndBackupsAlone) {
  Load("A 1\n");
  std::string dir = MakeTestDir("readonly");
  std::string file = dir + "values.txt";
  WriteWholeFile(file, "old\n");
  WriteWholeFile(file + ".bak1", "backup1");
  // The temporary file cannot be created where a directory has its name.
  std::filesystem::create_directory(file + ".tmp");
  WriteWholeFile(file + ".tmp/keep", "x");
  LogCapture log;
  // The save fails before any file or backup is touched and logs one error.
  EXPECT_FALSE(tuning.SaveValues(file));
  EXPECT_EQ(ReadWholeFile(file), "old\n");
  EXPECT_EQ(ReadWholeFile(file + ".bak1"), "backup1");
  EXPECT_FALSE(std::filesystem::exists(file + ".bak2"));
  EXPECT_EQ(log.Count("TuningControl::SaveValues error"), 1);
}

// No reader is installed, so the real key state is queried. No modifier is down, so 'A' moves the
// cursor rather than typing into the filter.
TEST(EditorKeys, WithoutAReaderTheSystemKeyStateIsUsed) {
  TC tuning;
  ParseText(tuning, "A 1\nB 2\n", 2);
  tuning.GetRoot().SetOpen(true);
  tuning.GetValueRef("Tuning.EnableDraw") = 1.0f;
  tuning.MoveCursor(0);
  tuning.HandleEditorKey('A');  // no key is held in a test program
  EXPECT_EQ(tuning.GetCursorLineIndex(), 1);
  EXPECT_EQ(tuning.GetFilter().GetText(), "");
}
