// The value tree: limits and kinds of values, options, stepping, array
// elements and the order of branches and leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "TuningTestSupport.h"

using TC = TuningControl;

namespace {

// Only the bounds that are passed get their m_bHas flag set, so an omitted bound leaves that side
// unlimited; the kind defaults to float.
TC::TLeafInfo Limits(std::optional<float> min, std::optional<float> max, int kind = TC::KIND_FLOAT) {
  TC::TLeafInfo info;
  if (min) info.m_fMin = *min, info.m_bHasMin = true;
  if (max) info.m_fMax = *max, info.m_bHasMax = true;
  info.m_iKind = kind;
  return info;
}

// Four named options whose values lie close enough to each other that the matching tests depend on
// the tolerance; D at 1.6 is probed with 1.6000049 below.
TC::TLeafInfo AspectOptions() {
  TC::TLeafInfo info;
  info.m_Options = {{"A", 1.33f}, {"B", 1.25f}, {"C", 1.78f}, {"D", 1.6f}};
  return info;
}

}  // namespace

// The table traces the order of steps inside SetValue. With min 2 and max 1, an input of 0 is
// raised to 2 and then lowered to 1, so max wins. For bool kind, 0.3 and -4 become 1 while 1e-11
// counts as zero. Int kind does no rounding, so 2.75 is kept.
TEST(TuningValue, SetValueAppliesMinThenMaxThenBoolConversion) {
  struct Case {
    TC::TLeafInfo info;
    float in, out;
  } cases[] = {
      {Limits(0.0f, 1.0f), 5.0f, 1.0f},
      {Limits(0.0f, 1.0f), -2.0f, 0.0f},
      {Limits(0.0f, std::nullopt), -2.0f, 0.0f},
      {Limits(0.0f, std::nullopt), 5.0f, 5.0f},
      {Limits(2.0f, 1.0f), 0.0f, 1.0f},  // min above max: max wins
      {Limits(2.0f, 1.0f), 7.0f, 1.0f},
      {Limits(std::nullopt, std::nullopt, TC::KIND_BOOL), 0.3f, 1.0f},
      {Limits(std::nullopt, std::nullopt, TC::KIND_BOOL), 1e-11f, 0.0f},
      {Limits(std::nullopt, std::nullopt, TC::KIND_BOOL), -4.0f, 1.0f},
      {Limits(std::nullopt, std::nullopt, TC::KIND_INT), 2.75f, 2.75f},  // the fraction stays
  };
  for (const Case &c : cases) {
    TC::CValue value(0.0f, &c.info, false);
    value.SetValue(c.in);
    EXPECT_FLOAT_EQ(value.GetFloat(), c.out) << c.in;
  }
}

// SetInfoAndValues stores loaded values without limiting them, so 5 stays above max 1 until a step
// (5 - 1 = 4) pushes the result through the limits to 1.
TEST(TuningValue, LoadedOutsideLimitsStaysUntilSetOrStepped) {
  TC::CLeaf leaf;
  leaf.SetInfoAndValues(Limits(0.0f, 1.0f), {5.0f});
  EXPECT_FLOAT_EQ(leaf.PeekValues()[0].GetFloat(), 5.0f);
  leaf.StepValue(0, -1);  // 5 - 1 = 4, then limited
  EXPECT_FLOAT_EQ(leaf.PeekValues()[0].GetFloat(), 1.0f);
}

// Float kind prints ten decimals and int kind truncates toward zero (-2.9 gives "-2"). 3e9
// saturates at the largest int, and an unknown kind such as 7 yields empty text plus exactly one
// logged error.
TEST(TuningValue, TextByKindAndOptionDisplay) {
  TC::TLeafInfo floatInfo, intInfo = Limits(std::nullopt, std::nullopt, TC::KIND_INT),
                           boolInfo = Limits(std::nullopt, std::nullopt, TC::KIND_BOOL), badKind;
  badKind.m_iKind = 7;
  EXPECT_EQ(TC::CValue(2.5f, &floatInfo, false).GetText(), "2.5000000000");
  EXPECT_EQ(TC::CValue(-2.9f, &intInfo, false).GetText(), "-2");
  EXPECT_EQ(TC::CValue(1.0f, &boolInfo, false).GetText(), "true");
  EXPECT_EQ(TC::CValue(0.0f, &boolInfo, false).GetText(), "false");
  EXPECT_EQ(TC::CValue(3e9f, &intInfo, false).GetText(), "2147483647");  // no overflow
  {
    LogCapture log;
    EXPECT_EQ(TC::CValue(1.0f, &badKind, false).GetText(), "");
    EXPECT_EQ(log.Count("Error in src/Utils/TuningControl, line 501\n"), 1);
  }

  // Characters typed into a value replace its formatted text in GetText until the edit is applied.
  TC::CValue typed(1.0f, &floatInfo, false);
  typed.AppendEditChar('1');
  typed.AppendEditChar('.');
  EXPECT_EQ(typed.GetText(), "1.");  // typed text shows until applied
}

// A value matches an option when it lies within half of ten to the precision exponent. With the
// default precision, a gap of about 4.9e-6 to D still matches, while 1e-4 to C does not.
TEST(TuningValue, OptionsMatchWithinHalfThePrecision) {
  TC::TLeafInfo info = AspectOptions();
  struct Case {
    float value;
    int option;
    const char *text;
  } cases[] = {
      {1.780001f, 2, "C"},
      {1.7801f, -1, "--Undefined--"},
      {1.33f, 0, "A"},
      {1.6000049f, 3, "D"},
  };
  for (const Case &c : cases) {
    TC::CValue value(c.value, &info, true);
    EXPECT_EQ(value.FindOption(), c.option) << c.value;
    // Option display starts on only where an option matches.
    EXPECT_EQ(value.IsOptionDisplay(), c.option >= 0);
    // Forcing option display on a value that has options shows "--Undefined--" when nothing
    // matches.
    value.SetOptionDisplay(true);
    EXPECT_EQ(value.GetText(), c.text);
  }
  // 10^-1 / 2 = 0.05, and 1.81 is 0.03 from C's 1.78, so index 2 matches.
  info.m_iPrecisionExponent = -1;  // tolerance 0.05
  EXPECT_EQ(TC::CValue(1.81f, &info, false).FindOption(), 2);

  TC::TLeafInfo none;
  // Without options, SetOptionDisplay(true) refuses and returns false.
  TC::CValue plain(1.0f, &none, true);
  EXPECT_FALSE(plain.SetOptionDisplay(true));  // no options, no option display
}

// In option display a step moves the option index modulo the count. From One (index 0), -1 wraps
// to index 2 (Three), +1 from there wraps back to index 0, and +5 lands on (0 + 5) mod 3 = 2.
TEST(TuningValue, StepsThroughOptionsWithWrapAround) {
  TC::TLeafInfo info;
  info.m_Options = {{"One", 1.0f}, {"Two", 2.0f}, {"Three", 3.0f}};
  TC::CLeaf leaf;
  leaf.SetInfoAndValues(info, {1.0f});
  ASSERT_TRUE(leaf.IsValueOptionDisplay(0));
  leaf.StepValue(0, -1);
  EXPECT_FLOAT_EQ(leaf.PeekValues()[0].GetFloat(), 3.0f);
  leaf.StepValue(0, 1);
  EXPECT_FLOAT_EQ(leaf.PeekValues()[0].GetFloat(), 1.0f);
  leaf.StepValue(0, 5);  // (0 + 5) mod 3
  EXPECT_FLOAT_EQ(leaf.PeekValues()[0].GetFloat(), 3.0f);

  // 2.5 matches no option, so a forward step starts at the first option.
  leaf.EditValues()[0].SetValue(2.5f);  // no option matches: forward gives the first
  leaf.StepValue(0, 1);
  EXPECT_FLOAT_EQ(leaf.PeekValues()[0].GetFloat(), 1.0f);
}

// A step exponent of -2 makes each step 0.01, so 1 + 3 * 0.01 = 1.03. StepExponent(3) raises the
// exponent to 1, and one step down then gives 1.03 - 10 = -8.97.
TEST(TuningValue, StepsByPowersOfTenAndNormalizesExponents) {
  TC::TLeafInfo info;
  info.m_iStepExponent = -2;
  TC::CLeaf leaf;
  leaf.SetInfoAndValues(info, {1.0f});
  leaf.StepValue(0, 3);
  EXPECT_NEAR(leaf.PeekValues()[0].GetFloat(), 1.03f, 1e-6);
  leaf.StepExponent(3);
  leaf.StepValue(0, -1);
  EXPECT_NEAR(leaf.PeekValues()[0].GetFloat(), -8.97f, 1e-5);

  TC::TLeafInfo intInfo = Limits(std::nullopt, std::nullopt, TC::KIND_INT);
  intInfo.m_iStepExponent = -2;
  intInfo.m_iPrecisionExponent = -3;
  // For int kind, negative step and precision exponents are raised to 0 so that steps stay whole,
  // and StepExponent cannot push below 0. Bool kind also forces a step exponent of 4 down to 0
  // through SetInfo.
  leaf.SetInfoAndValues(intInfo, {1.0f});
  EXPECT_EQ(leaf.GetInfo().m_iStepExponent, 0);
  EXPECT_EQ(leaf.GetInfo().m_iPrecisionExponent, 0);
  leaf.StepExponent(-1);
  EXPECT_EQ(leaf.GetInfo().m_iStepExponent, 0);
  intInfo.m_iKind = TC::KIND_BOOL;
  intInfo.m_iStepExponent = 4;
  leaf.SetInfo(intInfo);
  EXPECT_EQ(leaf.GetInfo().m_iStepExponent, 0);
}

// IsChanged compares the value against the loaded value, not against the previous set.
TEST(TuningValue, ChangedAgainstTheLoadedValue) {
  TC::TLeafInfo info;
  TC::CValue value(1.0f, &info, false);
  value.SetValue(1.5f);
  EXPECT_TRUE(value.IsChanged());
  // 1e-8 is below half a float ulp at 1.0, so 1.0f + 1e-8f is exactly 1.0f and the value equals
  // the loaded one again.
  value.SetValue(1.0f + 1e-8f);
  EXPECT_FALSE(value.IsChanged());
  EXPECT_FLOAT_EQ(value.GetLoadedValue(), 1.0f);
}

// InsertValue(i) puts a zero after index i, and -1 puts it at the front. Trace: {1,2,3} becomes
// {1,0,2,3}, then {0,1,0,2,3}. Removing indices 0 and 1 leaves {1,2,3}. An out-of-range index is
// ignored, and removals stop at one value, leaving {3}.
TEST(TuningLeaf, InsertAndRemoveArrayElements) {
  TC::TLeafInfo info;
  info.m_bArray = true;
  TC::CLeaf leaf;
  leaf.SetInfoAndValues(info, {1.0f, 2.0f, 3.0f});
  leaf.InsertValue(0);
  ASSERT_EQ(leaf.PeekValues().size(), 4u);
  EXPECT_FLOAT_EQ(leaf.PeekValues()[1].GetFloat(), 0.0f);
  EXPECT_FLOAT_EQ(leaf.PeekValues()[2].GetFloat(), 2.0f);
  leaf.InsertValue(-1);  // at the front
  EXPECT_FLOAT_EQ(leaf.PeekValues()[0].GetFloat(), 0.0f);
  EXPECT_FLOAT_EQ(leaf.PeekValues()[1].GetFloat(), 1.0f);
  leaf.RemoveValue(0);
  leaf.RemoveValue(1);
  ASSERT_EQ(leaf.PeekValues().size(), 3u);
  EXPECT_FLOAT_EQ(leaf.PeekValues()[0].GetFloat(), 1.0f);
  EXPECT_FLOAT_EQ(leaf.PeekValues()[1].GetFloat(), 2.0f);
  leaf.RemoveValue(7);  // out of range: nothing
  leaf.RemoveValue(0);
  leaf.RemoveValue(0);
  leaf.RemoveValue(0);  // the last value stays
  ASSERT_EQ(leaf.PeekValues().size(), 1u);
  EXPECT_FLOAT_EQ(leaf.PeekValues()[0].GetFloat(), 3.0f);
}

// The reference from GetValue must stay bound to element 0 while the array grows and shrinks,
// while other leaves are added, and when the same line is parsed again.
TEST(TuningLeaf, ReferencesSurviveEditsOfTheArrayAndReloads) {
  TC tuning;
  // Mode 2 is the mode the fuzz body uses to reload written lines.
  ParseText(tuning, "A.List[] 1; 2; 3\n", 2);
  float &first = tuning.GetValue("A.List", 0.0f);
  TC::CLeaf *leaf = Leaf(tuning, "A.List");
  for (int i = 0; i < 100; ++i) leaf->InsertValue(1);  // grows far past any small capacity
  first = 9.0f;
  EXPECT_FLOAT_EQ(leaf->PeekValues()[0].GetFloat(), 9.0f);
  for (int i = 0; i < 100; ++i) leaf->RemoveValue(1);
  EXPECT_FLOAT_EQ(first, 9.0f);
  // New leaves and a new line for the same name keep the reference too.
  for (int i = 0; i < 50; ++i) tuning.GetValueRef("A.Other" + std::to_string(i));
  ParseText(tuning, "A.List[] 4; 5\n", 2);
  EXPECT_FLOAT_EQ(first, 4.0f);
  first = 6.0f;
  EXPECT_FLOAT_EQ(tuning.GetValues("A.List")[0], 6.0f);
}

// Within a branch, sub-branches come before leaves and each group keeps creation order, so A.d is
// written after both A.B.c and A.E.f.
TEST(TuningTree, BranchesComeBeforeLeavesInCreationOrder) {
  TC tuning;
  TC::TLeafInfo info;
  tuning.InsertLeaf({"A", "B", "c"}, info, {1.0f});
  tuning.InsertLeaf({"A", "d"}, info, {2.0f});
  tuning.InsertLeaf({"A", "E", "f"}, info, {3.0f});
  TC::CBranch *a = tuning.GetRoot().FindBranch("A");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->m_Branches.size(), 2u);
  EXPECT_EQ(a->m_Branches.front().first, "B");
  EXPECT_EQ(a->m_Branches.back().first, "E");
  ASSERT_EQ(a->m_Leaves.size(), 1u);
  ReadAllLeaves(tuning.GetRoot());
  EXPECT_EQ(WriteTree(tuning), "A.B.c 1.0000000000\r\nA.E.f 3.0000000000\r\nA.d 2.0000000000\r\n");

  // A branch and a leaf may share a name; lookups are case-sensitive.
  tuning.InsertLeaf({"A", "B"}, info, {4.0f});
  // The leaf A.B is found beside the branch A.B. The lowercase path fails, and so does a path that
  // goes through the leaf c as though it were a branch.
  EXPECT_NE(tuning.FindLeaf({"A", "B"}), nullptr);
  EXPECT_EQ(tuning.FindLeaf({"a", "B"}), nullptr);
  EXPECT_EQ(tuning.FindLeaf({"A", "B", "c", "x"}), nullptr);
}

// Inserting the same path again returns the same leaf object and keeps m_bOpen and m_bVisible, but
// replaces its info (clearing the max flag) and its values (now two).
TEST(TuningTree, InsertingAgainReplacesInfoAndValuesButKeepsFlags) {
  TC tuning;
  TC::TLeafInfo info = Limits(0.0f, 1.0f);
  TC::CLeaf &leaf = tuning.InsertLeaf({"A"}, info, {0.5f});
  leaf.m_bOpen = true;
  leaf.m_bVisible = false;
  TC::CLeaf &again = tuning.InsertLeaf({"A"}, TC::TLeafInfo(), {7.0f, 8.0f});
  EXPECT_EQ(&leaf, &again);
  EXPECT_TRUE(again.m_bOpen);
  EXPECT_FALSE(again.m_bVisible);
  EXPECT_FALSE(again.GetInfo().m_bHasMax);
  EXPECT_EQ(again.PeekValues().size(), 2u);
}

// IsModified counts only visible leaves whose value differs from the loaded one, so hiding B.y or
// restoring its loaded 2 both clear it.
TEST(TuningTree, ModifiedOnlyForVisibleChangedLeaves) {
  TC tuning;
  ParseText(tuning, "A.x 1\nB.y 2\n", 2);
  EXPECT_FALSE(tuning.IsModified());
  float &y = tuning.GetValueRef("B.y");
  y = 3.0f;
  EXPECT_TRUE(tuning.IsModified());
  Leaf(tuning, "B.y")->SetVisible(false);  // hidden by the filter
  EXPECT_FALSE(tuning.IsModified());
  Leaf(tuning, "B.y")->SetVisible(true);
  y = 2.0f;
  EXPECT_FALSE(tuning.IsModified());
}

TEST(TuningTree, DisabledBranchesAndReadingEnablesALeaf) {
  TC tuning;
  ParseText(tuning, "#A.x 1\n#A.y 2\n", 2);
  TC::CBranch *a = tuning.GetRoot().FindBranch("A");
  EXPECT_TRUE(a->IsDisabled());
  EXPECT_FALSE(a->IsVisible());
  EXPECT_FALSE(tuning.GetRoot().IsDisabled());   // never the root
  EXPECT_TRUE(TC::CBranch(false).IsDisabled());  // no children counts as disabled
  tuning.GetValueRef("A.y");
  EXPECT_FALSE(Leaf(tuning, "A.y")->IsDisabled());
  EXPECT_FALSE(a->IsDisabled());
  EXPECT_TRUE(a->IsVisible());
}
