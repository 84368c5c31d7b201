// The values text: line grammar and actions, load modes, the writer's exact
// form, the loaders, and the round trip of the built-in text.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "TestSupport.h"
#include "TuningTestSupport.h"

using TC = TuningControl;

// Reads resource 108 of type CONTROLFILE from the test program's own module and returns an empty
// string when it is absent. The length comes from SizeofResource rather than from a terminator.
std::string BuiltInText() {
  HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(108), "CONTROLFILE");
  if (!res) return std::string();
  const char *bytes = static_cast<const char *>(LockResource(LoadResource(nullptr, res)));
  return std::string(bytes, SizeofResource(nullptr, res));
}

namespace {

// Expected log texts, compared byte for byte including the trailing line feed. kEndCheck is only
// the start of its message; tests append the line and column.
const char kNonArray[] = "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n";
const char kEndCheck[] = "Get : Error: Expected command or object tag";

// The one leaf a line loads, written back after the program read it.
std::string WrittenLine(TC &tuning, const std::string &name) {
  // UseFirstValue marks the leaf as read; without it the writer prefixes the line with '#'.
  Leaf(tuning, name)->UseFirstValue();
  std::string text = WriteTree(tuning);
  // Keeps only the first CRLF-ended line, which in a fresh one-leaf tree is that leaf's line.
  return text.substr(0, text.find("\r\n"));
}

// Splits CRLF-ended text into lines without their CRLF.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

}  // namespace

TEST(TuningText, ValueLinesLoadTheirParts) {
  struct Case {
    const char *line;
    std::vector<float> values;
    int step, kind, precision;
    const char *written;  // after the program read the value
  } cases[] = {
      {"Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)",
       {10},
       1,
       TC::KIND_INT,
       0,
       "Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)"},
      {"A[] 1;2;3", {1, 2, 3}, 0, 0, -5, "A[] 1.0000000000; 2.0000000000; 3.0000000000"},
      {"A inf", {0}, 0, 0, -5, "A 0.0000000000"},
      {"A 1 0.05", {1}, -1, 0, -5, "A 1.0000000000 0.1000000015"},
      {"A 1 0.01", {1}, -2, 0, -5, "A 1.0000000000 0.0099999998"},
      {"A 1 1000", {1}, 3, 0, -5, "A 1.0000000000 1000.0000000000"},
      {"A 1 0", {1}, 0, 0, -5, "A 1.0000000000"},
      {"A 1 1e-11", {1}, 0, 0, -5, "A 1.0000000000"},
      {"A 1 (-3)", {1}, 0, 0, -3, "A 1.0000000000 (-3)"},
      {"A 1 (-5)", {1}, 0, 0, -5, "A 1.0000000000"},
      {"A 1 (float)", {1}, 0, 0, -5, "A 1.0000000000"},
      {"A 1 (bool)", {1}, 0, TC::KIND_BOOL, 0, "A 1.0000000000 (bool)"},
      {"  A . B\t0.5  <  , 2 >  ", {0.5f}, 0, 0, -5, "A.B 0.5000000000 <, 2.0000000000>"},
      {"A [] .5; 5.", {0.5f, 5}, 0, 0, -5, "A[] 0.5000000000; 5.0000000000"},
      {"A -5. <-1,> {Low = -1} {High=2.5}",
       {-5},
       0,
       0,
       -5,
       "A -5.0000000000 <-1.0000000000, > {Low = -1.000000} {High = 2.500000}"},
  };
  // Each line loads into a fresh tree with nothing logged. The step is kept as a power-of-ten
  // exponent: 0.05 gives -1 and is written back as 0.1000000015, and 1000 gives 3, while 0 and
  // 1e-11 give 0 and write no step. "inf" loads as 0, and precision -5 and kind float are not
  // written back.
  for (const Case &c : cases) {
    TC tuning;
    LogCapture log;
    ASSERT_TRUE(tuning.GetLoader().ParseLine(c.line, 2)) << c.line;
    EXPECT_EQ(log.Text(), "") << c.line;
    std::string name = c.written;
    // The leaf's name is the written line up to the first space or '['; for "A[] 1..." that is
    // just "A".
    name = name.substr(0, name.find_first_of(" ["));
    TC::CLeaf *leaf = Leaf(tuning, name);
    ASSERT_NE(leaf, nullptr) << c.line;
    std::vector<float> values;
    for (const auto &v : leaf->PeekValues()) values.push_back(v.GetFloat());
    EXPECT_EQ(values, c.values) << c.line;
    EXPECT_EQ(leaf->GetInfo().m_iStepExponent, c.step) << c.line;
    EXPECT_EQ(leaf->GetInfo().m_iKind, c.kind) << c.line;
    EXPECT_EQ(leaf->GetInfo().m_iPrecisionExponent, c.precision) << c.line;
    EXPECT_FALSE(leaf->IsDisabled());
    EXPECT_EQ(WrittenLine(tuning, name), c.written) << c.line;
  }
}

TEST(TuningText, ValuesBeyondTheFloatRangeSurviveASaveAndReload) {
  const std::string max = "340282346638528859811704183484516925440.0000000000";
  struct Case {
    const char *line;
    float value;
    const char *written;
  } cases[] = {
      {"A 1e39", FLT_MAX, "A 340282346638528859811704183484516925440.0000000000"},
      {"A -1e300", -FLT_MAX, "A -340282346638528859811704183484516925440.0000000000"},
      {"A 5 <-1e39, 1e39>", 5.0f,
       "A 5.0000000000 <-340282346638528859811704183484516925440.0000000000, "
       "340282346638528859811704183484516925440.0000000000>"},
  };
  // Values past the float range load as plus or minus FLT_MAX, are written with all their digits,
  // and load back to the same float.
  for (const Case &c : cases) {
    TC tuning;
    ASSERT_TRUE(tuning.GetLoader().ParseLine(c.line, 2)) << c.line;
    EXPECT_EQ(Leaf(tuning, "A")->PeekValues()[0].GetFloat(), c.value) << c.line;
    const std::string written = WrittenLine(tuning, "A");
    EXPECT_EQ(written, c.written) << c.line;
    TC reloaded;
    ASSERT_TRUE(reloaded.GetLoader().ParseLine(written, 2)) << written;
    EXPECT_EQ(Leaf(reloaded, "A")->PeekValues()[0].GetFloat(), c.value) << written;
  }

  // Stepping past the largest float stays there instead of becoming infinite.
  TC tuning;
  ASSERT_TRUE(tuning.GetLoader().ParseLine("A 3e38 1e38", 2));
  TC::CLeaf *leaf = Leaf(tuning, "A");
  leaf->StepValue(0, 1);
  leaf->StepValue(0, 1);
  EXPECT_EQ(leaf->PeekValues()[0].GetFloat(), FLT_MAX);
  // The written line starts with the full digits of FLT_MAX, and the step follows after them.
  EXPECT_EQ(WrittenLine(tuning, "A").substr(0, 2 + max.size()), "A " + max);
}

TEST(TuningText, StepExponentsSurviveTheirWrittenForm) {
  // Each exponent from -8 to 8 is written as a float step and must load back as the same exponent,
  // even where the written float is inexact, as 0.0099999998 for -2.
  for (int exponent = -8; exponent <= 8; ++exponent) {
    TC first;
    TC::TLeafInfo info;
    info.m_iStepExponent = exponent;
    first.InsertLeaf({"S"}, info, {1.0f});
    std::string line = WrittenLine(first, "S");
    TC second;
    ASSERT_TRUE(second.GetLoader().ParseLine(line, 2)) << line;
    EXPECT_EQ(Leaf(second, "S")->GetInfo().m_iStepExponent, exponent) << line;
  }
}

TEST(TuningText, ErrorsInsideAValueLineAreLoggedAndTheLineLoads) {
  {
    TC tuning;
    LogCapture log;
    // A non-array line with three values logs once per extra value and keeps the last one, 3.
    EXPECT_TRUE(tuning.GetLoader().ParseLine("A 1;2;3", 2));
    EXPECT_EQ(log.Count(kNonArray), 2);
    ASSERT_EQ(Leaf(tuning, "A")->PeekValues().size(), 1u);
    EXPECT_FLOAT_EQ(Leaf(tuning, "A")->PeekValues()[0].GetFloat(), 3.0f);
  }
  {
    TC tuning;
    LogCapture log;
    // Kind names are matched by case, so "Float" is logged as unknown and the kind stays float.
    EXPECT_TRUE(tuning.GetLoader().ParseLine("A 1 (Float)", 2));
    EXPECT_EQ(log.Count("Ошибка файла настроек: неизвестный тип параметра: Float \n"), 1);
    EXPECT_EQ(Leaf(tuning, "A")->GetInfo().m_iKind, TC::KIND_FLOAT);
  }
  {
    TC tuning;
    LogCapture log;
    // A repeated name replaces the first leaf: the value becomes 2, the <0, 5> range is gone, and
    // one message is logged.
    EXPECT_TRUE(tuning.GetLoader().ParseLine("A.B 1 <0, 5>", 2));
    EXPECT_TRUE(tuning.GetLoader().ParseLine("A.B 2", 2));
    EXPECT_EQ(log.Count("ошибка файла настроек: неуникальное имя параметра ...A.B\n"), 1);
    EXPECT_FLOAT_EQ(Leaf(tuning, "A.B")->PeekValues()[0].GetFloat(), 2.0f);
    EXPECT_FALSE(Leaf(tuning, "A.B")->GetInfo().m_bHasMax);
  }
  struct Trailing {
    const char *line;
    unsigned column;
    std::vector<float> values;
  } trailing[] = {
      {"A 1 junk", 4, {1}},
      {"A 1; inf", 4, {1}},
      {"A 1 <0, 1> (int) x", 17, {1}},
      {"\tA 1 ?", 8, {1}},  // a tab advances to the next column of four
  };
  // Trailing text is logged with its column while the value before it still loads. In the tab case
  // the tab reaches column 4, which puts '?' at column 8.
  for (const Trailing &t : trailing) {
    TC tuning;
    LogCapture log;
    EXPECT_TRUE(tuning.GetLoader().ParseLine(t.line, 2)) << t.line;
    std::string expected = std::string(kEndCheck) + " [Line: 1; Column: " + std::to_string(t.column) + "]\n";
    EXPECT_EQ(log.Count(expected), 1) << t.line << "\n" << log.Text();
    ASSERT_NE(Leaf(tuning, "A"), nullptr);
    EXPECT_FLOAT_EQ(Leaf(tuning, "A")->PeekValues()[0].GetFloat(), t.values[0]);
  }
}

TEST(TuningText, BadAndHarmlessLines) {
  const char *bad[] = {"   ", "A",  "A B", "#",     "[]",  "#//x", "A.B",
                       "%",   "()", "(A",  "A - 1", "1e5", "A.5",  "A;1"};
  // Each bad line fails and leaves the tree empty, such as a name without a value, a lone number,
  // or "A.5".
  for (const char *line : bad) {
    TC tuning;
    EXPECT_FALSE(tuning.GetLoader().ParseLine(line, 2)) << line;
    EXPECT_TRUE(tuning.GetRoot().m_Leaves.empty() && tuning.GetRoot().m_Branches.empty()) << line;
  }
  const char *good[] = {"",
                        "\r\n",
                        "\n",
                        "\r",
                        "// comment",
                        "; comment",
                        "\\ comment",
                        "  / x",
                        "%Missing.Branch ",
                        "(A.B) trailing is ignored",
                        "%A junk"};
  for (const char *line : good) {
    TC tuning;
    LogCapture log;
    EXPECT_TRUE(tuning.GetLoader().ParseLine(line, 2)) << line;
    EXPECT_EQ(log.Text(), "") << line;
    EXPECT_TRUE(tuning.GetRoot().m_Leaves.empty() && tuning.GetRoot().m_Branches.empty()) << line;
  }
}

TEST(TuningText, DisabledLinesByLoadMode) {
  for (int mode = 0; mode < 3; ++mode) {
    TC tuning;
    // Mode 0 skips '#' lines, mode 1 loads them enabled, and mode 2 loads them disabled.
    EXPECT_TRUE(tuning.GetLoader().ParseLine("#A.B 4 (int)", mode));
    TC::CLeaf *leaf = Leaf(tuning, "A.B");
    if (mode == 0) {
      EXPECT_EQ(leaf, nullptr);
      continue;
    }
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->IsDisabled(), mode == 2);
    EXPECT_EQ(WriteTree(tuning), "#A.B 4.0000000000 (int)\r\n");  // disabled or never read
  }
  // A leaf loaded enabled but never read is written with "#" too; a read one without.
  TC tuning;
  ParseText(tuning, "A 1\nB 2\n", 2);
  // Only B is read, so A keeps its '#'.
  tuning.GetValueRef("B");
  EXPECT_EQ(WriteTree(tuning), "#A 1.0000000000\r\nB 2.0000000000\r\n");
}

TEST(TuningText, OpenAndCursorLines) {
  TC tuning;
  // Every line parses, including the open line for a path that does not exist and the one naming a
  // plain leaf with [].
  EXPECT_EQ(ParseText(tuning,
                      "Units.People.Speeds.Dog 3\nUnits.List[] 1; 2\nTuning.X 1\n%Units.People.Speeds \n"
                      "%Units.List[] \n%Tuning.X[] \n%Nothing.Here \n(Units.List) \n",
                      2),
            std::vector<int>{});
  TC::CBranch *units = tuning.GetRoot().FindBranch("Units");
  // Only the named branch opens, and its ancestor Units stays closed.
  EXPECT_FALSE(units->m_bOpen);
  EXPECT_TRUE(units->FindBranch("People")->FindBranch("Speeds")->m_bOpen);
  EXPECT_TRUE(Leaf(tuning, "Units.List")->m_bOpen);
  EXPECT_TRUE(Leaf(tuning, "Tuning.X")->m_bOpen);  // opened, but a plain leaf writes no open line
  EXPECT_FALSE(tuning.GetRoot().FindBranch("Tuning")->m_bOpen);
  // The loader holds the cursor line as name parts.
  EXPECT_EQ(tuning.GetLoader().GetSelectedPath(), (TC::TNameParts{"Units", "List"}));
  ReadAllLeaves(tuning.GetRoot());
  // Open lines are written only for the open branch and the open array. Tuning.X writes none, and
  // no cursor line follows.
  EXPECT_EQ(WriteTree(tuning),
            "Units.People.Speeds.Dog 3.0000000000\r\nUnits.List[] 1.0000000000; 2.0000000000\r\n"
            "Tuning.X 1.0000000000\r\n%Units.People.Speeds \r\n%Units.List[] \r\n");
}

TEST(TuningText, BuiltInTextRoundTripsInEveryLoadMode) {
  const std::string builtIn = BuiltInText();
  ASSERT_FALSE(builtIn.empty());
  std::vector<std::string> lines = Lines(builtIn);
  // The built-in text ends with the cursor line, so the round trip covers that line too.
  ASSERT_EQ(lines.back(), "(FallingStar.TimeBetweenStarsMax) ");

  // Mode 2: disabled lines stay disabled; everything else read by the program.
  {
    TC tuning;
    LogCapture log;
    // LoadDefaultValues reads that text in mode 2, selects the saved cursor line and logs nothing.
    ASSERT_TRUE(tuning.LoadDefaultValues());
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(tuning.GetCursorLine().m_sPath, "FallingStar.TimeBetweenStarsMax");
    // Reading every enabled leaf makes the writer drop '#' exactly where the text has none, so the
    // output equals the input byte for byte.
    ReadEnabledLeaves(tuning.GetRoot());
    EXPECT_EQ(WriteTree(tuning), builtIn);
    std::string saved = MakeTestDir("roundtrip") + "values.txt";
    ASSERT_TRUE(tuning.SaveValues(saved));
    EXPECT_EQ(ReadWholeFile(saved), builtIn);
  }
  // Mode 1: every line loads enabled.
  std::string enabled, kept;
  // Builds the expected outputs: mode 1 loads '#' lines enabled, so after ReadAllLeaves they are
  // written without '#', while mode 0 drops them.
  for (const std::string &line : lines) {
    enabled += (line[0] == '#' ? line.substr(1) : line) + "\r\n";
    if (line[0] != '#') kept += line + "\r\n";
  }
  ASSERT_NE(enabled, builtIn);
  for (int mode : {1, 0}) {
    TC tuning;
    // The file is absent, so LoadValues reads resource 108, the built-in text, instead.
    ASSERT_TRUE(tuning.LoadValues(TestHomeDir() + "absent-values.txt", 108, mode));
    ReadAllLeaves(tuning.GetRoot());
    EXPECT_EQ(WriteTree(tuning), mode == 1 ? enabled : kept) << "mode " << mode;
  }
  // The raw-data resource holds the same bytes.
  HRSRC res = FindResourceA(nullptr, "values.txt", RT_RCDATA);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(std::string(static_cast<const char *>(LockResource(LoadResource(nullptr, res))),
                        SizeofResource(nullptr, res)),
            builtIn);
}

TEST(TuningText, BuiltInValuesTheEditorReads) {
  TC tuning;
  ASSERT_TRUE(tuning.LoadDefaultValues());
  // The built-in text leaves drawing and control switched off.
  EXPECT_FLOAT_EQ(tuning.GetValueRef("Tuning.EnableDraw"), 0.0f);
  EXPECT_FLOAT_EQ(tuning.GetValueRef("EnableControl"), 0.0f);
  // The layout under "Tuning" comes from the built-in colour, background and position values.
  TC::TDrawSettings s = tuning.ReadEditorLayout("Tuning");
  EXPECT_FLOAT_EQ(s.m_ActiveColor.r, 0.79f);
  EXPECT_FLOAT_EQ(s.m_BranchColor.g, 0.40f);
  EXPECT_FLOAT_EQ(s.m_LeafColor.b, 0.05f);
  EXPECT_FLOAT_EQ(s.m_PathColor.r, 0.70f);
  EXPECT_TRUE(s.m_bBackgroundEnabled);
  EXPECT_FLOAT_EQ(s.m_fBackgroundMarginY, 5.0f);
  EXPECT_EQ(s.m_iTabShift, 15);
  EXPECT_FLOAT_EQ(s.m_fPosX, 10.0f);
  EXPECT_FLOAT_EQ(s.m_fPosY, 240.0f);
  EXPECT_EQ(s.m_iLinesEachSide, 7);
  EXPECT_FLOAT_EQ(s.m_fFontScale, 1.0f);
  TC::CLeaf *aspect = Leaf(tuning, "ControlledCamera.AspectRatio");
  ASSERT_NE(aspect, nullptr);
  EXPECT_TRUE(aspect->IsValueOptionDisplay(0));
  EXPECT_EQ(aspect->PeekValues()[0].GetText(), "Wide");
  // Reading the layout created nothing new: every name has a built-in line.
  EXPECT_FALSE(tuning.IsModified());
}

TEST(TuningText, LoadValuesStopsAtTheFirstBadLine) {
  std::string dir = MakeTestDir("load");
  // The second line is bad, so loading stops there: A loads and B does not.
  WriteWholeFile(dir + "v.txt", "A 1\r\nbroken\r\nB 2\r\n(A) \r\n");
  TC tuning;
  {
    LogCapture log;
    EXPECT_FALSE(tuning.LoadValues(dir + "v.txt", 108, 2));
    // The bad line, then what follows from it: one of each.
    EXPECT_NE(log.Text().find("2 'broken"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Error: the tuning values \"" + dir + "v.txt\" stop at a bad line"), std::string::npos)
        << log.Text();
  }
  EXPECT_NE(Leaf(tuning, "A"), nullptr);
  EXPECT_EQ(Leaf(tuning, "B"), nullptr);

  // No file: the resource of that id, read the same way.
  TC fromResource;
  // With the file missing, resource 109 is read instead. It also stops at a bad line, so Alt.Value
  // loads and Alt.After does not.
  EXPECT_FALSE(fromResource.LoadValues(dir + "missing.txt", 109, 2));
  EXPECT_NE(Leaf(fromResource, "Alt.Value"), nullptr);
  EXPECT_EQ(Leaf(fromResource, "Alt.After"), nullptr);

  // Neither file nor resource: a failure, with the tree untouched.
  TC nothing;
  LogCapture log;
  // With neither a file nor a resource, the failure is logged and nothing is loaded.
  EXPECT_FALSE(nothing.LoadValues(dir + "missing.txt", 4242, 2));
  EXPECT_NE(log.Text().find("Error: the tuning values \"" + dir + "missing.txt\" are missing"), std::string::npos)
      << log.Text();
  EXPECT_TRUE(nothing.GetRoot().m_Leaves.empty());
}

TEST(TuningText, LongLinesStayOneLine) {
  std::string dir = MakeTestDir("long");
  std::string name(1500, 'n');
  // Both loaders must read a 1500-character name followed by 3000 spaces as a single line, so B
  // after it still loads as its own line.
  std::string text = "A 1\n" + name + " 7 " + std::string(3000, ' ') + "\nB 2\n";
  WriteWholeFile(dir + "v.txt", text);
  // false selects LoadValues, which tries the file and then the resource, and true selects
  // LoadValuesFile.
  for (bool eachLine : {false, true}) {
    TC tuning;
    LogCapture log;
    EXPECT_TRUE(eachLine ? tuning.LoadValuesFile(dir + "v.txt", 2)
                         : tuning.LoadValues(dir + "v.txt", 108, 2));
    ASSERT_NE(Leaf(tuning, name), nullptr);
    EXPECT_FLOAT_EQ(Leaf(tuning, name)->PeekValues()[0].GetFloat(), 7.0f);
    EXPECT_NE(Leaf(tuning, "B"), nullptr);
    EXPECT_EQ(log.Text(), "");
  }
}

TEST(TuningText, LoadValuesFileLogsEachBadLineAndGoesOn) {
  std::string dir = MakeTestDir("each");
  WriteWholeFile(dir + "v.txt", "A 1\nnope\nB 2\n#//x\n%A \n(B) \n");
  TC tuning;
  LogCapture log;
  // The result is false because at least one line failed.
  EXPECT_FALSE(tuning.LoadValuesFile(dir + "v.txt", 2));
  EXPECT_NE(Leaf(tuning, "A"), nullptr);
  EXPECT_NE(Leaf(tuning, "B"), nullptr);
  // The line text keeps its line feed (the log stamps what follows it).
  EXPECT_EQ(log.Count("ошибка описания параметра в строке 2 'nope\n"), 1);
  EXPECT_EQ(log.Count("ошибка описания параметра в строке 4 '#//x\n"), 1);
  EXPECT_EQ(log.Count("ошибка описания"), 2);
  EXPECT_EQ(tuning.GetCursorLine().m_sPath, "B");  // the saved cursor is selected

  TC missing;
  // A missing file fails, and no resource id is given to read instead.
  EXPECT_FALSE(missing.LoadValuesFile(dir + "absent.txt", 2));
}
