// Reading values by name, links of one to five values, the change path of
// the editor, name aliases, and links whose owner is gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/bind/bind.hpp>

#include "TuningTestSupport.h"

using TC = TuningControl;

namespace {

// Records every call as "tag(v1,v2,...)".
struct Calls {
  // Each entry is one call, in the order made; tests compare the whole vector, so both order and
  // formatting matter.
  std::vector<std::string> list;
  // Values go through %g and are joined by commas with no spaces, so Add("2", {1, 2}) records
  // "2(1,2)" and a value of 0.25 prints as "0.25".
  void Add(const std::string &tag, std::initializer_list<float> values) {
    std::string s = tag + "(";
    bool first = true;
    for (float v : values) {
      if (!first) s += ",";
      first = false;
      // %g gives at most six significant digits plus sign and exponent, which stays well under 32
      // bytes.
      char buffer[32];
      snprintf(buffer, sizeof(buffer), "%g", v);
      s += buffer;
    }
    list.push_back(s + ")");
  }
};

// Names come back in the iteration order of the branch's m_Leaves container, which the
// creation-order test below relies on.
std::vector<std::string> LeafNames(TC::CBranch &branch) {
  std::vector<std::string> names;
  for (auto &leaf : branch.m_Leaves) names.push_back(leaf.first);
  return names;
}

// The calls pointer starts unset and must be assigned before the handler is installed, as the test
// does.
struct Recorder : TC::CChangeHandler {
  Calls *calls;
  void OnValueChanged(const std::string &name, float &value) override {
    calls->Add("changed:" + name, {value});
  }
};

}  // namespace

// The first GetValue creates the leaf with its default; the second call's default of 7 is ignored
// and the stored 2.5 is returned.
TEST(TuningAccess, GetValueCreatesWithTheDefaultOnce) {
  TC tuning;
  EXPECT_FALSE(tuning.HasValue("A.C"));
  EXPECT_TRUE(tuning.GetRoot().m_Branches.empty());  // asking created nothing

  float &value = tuning.GetValue("A.B", 2.5f);
  EXPECT_FLOAT_EQ(value, 2.5f);
  EXPECT_FLOAT_EQ(tuning.GetValue("A.B", 7.0f), 2.5f);
  EXPECT_TRUE(tuning.HasValue("A.B"));
  TC::CLeaf *leaf = Leaf(tuning, "A.B");
  EXPECT_FALSE(leaf->IsDisabled());
  EXPECT_TRUE(leaf->PeekValues()[0].IsUsed());
  // The loaded value stays 0 while the current value is 2.5, so the leaf differs from what was
  // loaded and the tuning reports itself modified.
  EXPECT_FLOAT_EQ(leaf->PeekValues()[0].GetLoadedValue(), 0.0f);  // counts as changed for the save
  EXPECT_TRUE(tuning.IsModified());

  // Odd names are ordinary parts.
  tuning.GetValueRef("X..Y.");
  // "X..Y." splits at every dot and keeps the empty parts: X, "", Y, "".
  EXPECT_NE(tuning.FindLeaf({"X", "", "Y", ""}), nullptr);
}

TEST(TuningAccess, GetValuesCreatesAnArrayAndReadsAllValues) {
  TC tuning;
  // An absent name read as a list becomes an array leaf holding a single 0.
  EXPECT_EQ(tuning.GetValues("Absent.List"), std::vector<float>{0.0f});
  EXPECT_TRUE(Leaf(tuning, "Absent.List")->GetInfo().m_bArray);
  // After GetValues reads this "#" line, the leaf is no longer disabled and every one of its
  // values is marked used.
  ParseText(tuning, "#L[] 1; 2; 3\n", 2);
  EXPECT_EQ(tuning.GetValues("L"), (std::vector<float>{1, 2, 3}));
  EXPECT_FALSE(Leaf(tuning, "L")->IsDisabled());
  for (const auto &v : Leaf(tuning, "L")->PeekValues()) EXPECT_TRUE(v.IsUsed());
}

TEST(TuningAccess, LinksOfOneToFiveValuesFireAtOnceAndOnChange) {
  TC tuning;
  Calls calls;
  ParseText(tuning, "V.a 1\nV.b 2\nV.c 3\nV.d 4\nV.e 5\n", 2);
  // Each link fires once when it is added, with the current values in the order its names were
  // given.
  tuning.AddParameterLink("V.a", [&](float a) { calls.Add("1", {a}); });
  tuning.AddParameterLink2("V.a", "V.b", [&](float a, float b) { calls.Add("2", {a, b}); });
  tuning.AddParameterLink3("V.c", "V.a", "V.b", [&](float c, float a, float b) {
    calls.Add("3", {c, a, b});
  });
  tuning.AddParameterLink4("V.a", "V.b", "V.c", "V.d", [&](float a, float b, float c, float d) {
    calls.Add("4", {a, b, c, d});
  });
  tuning.AddParameterLink5("V.e", "V.d", "V.c", "V.b", "V.a",
                           [&](float e, float d, float c, float b, float a) {
                             calls.Add("5", {e, d, c, b, a});
                           });
  EXPECT_EQ(calls.list,
            (std::vector<std::string>{"1(1)", "2(1,2)", "3(3,1,2)", "4(1,2,3,4)", "5(5,4,3,2,1)"}));

  calls.list.clear();
  tuning.GetValueRef("V.a") = 10.0f;
  // One change to V.a fires every link that holds it, visiting the tables in order of arity from
  // one to five.
  tuning.NotifyLinks("V.a");
  // Table by table: one value first, then two, three, four, five.
  EXPECT_EQ(calls.list,
            (std::vector<std::string>{"1(10)", "2(10,2)", "3(3,10,2)", "4(10,2,3,4)", "5(5,4,3,2,10)"}));

  calls.list.clear();
  // Only the five-value link holds V.e, so only it fires.
  tuning.NotifyLinks("V.e");
  EXPECT_EQ(calls.list, (std::vector<std::string>{"5(5,4,3,2,10)"}));

  // Every link is applied once per name it holds.
  calls.list.clear();
  // A link fires once for each name it holds, so the links of one to five values make 15 calls.
  tuning.ApplyAllLinks();
  EXPECT_EQ(calls.list.size(), 1u + 2 + 3 + 4 + 5);
}

TEST(TuningAccess, LinksCreateAbsentNamesLastNameFirst) {
  TC tuning;
  std::vector<std::string> seen;
  // All three names are absent and get created; the leaf order b, g, r shows the last name was
  // made first. The link fires once on adding.
  tuning.AddParameterLink3("C.r", "C.g", "C.b",
                           [&](float r, float g, float b) { seen.push_back(std::to_string(r + g + b)); });
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(LeafNames(*tuning.GetRoot().FindBranch("C")), (std::vector<std::string>{"b", "g", "r"}));
  // ApplyAllLinks fires this link once per name, adding 3 calls for a total of 4; the NotifyLinks
  // on C.g below then makes it 5.
  tuning.ApplyAllLinks();
  EXPECT_EQ(seen.size(), 4u);
  tuning.NotifyLinks("C.g");
  EXPECT_EQ(seen.size(), 5u);

  // A link naming one value twice is called twice for it.
  int twice = 0;
  tuning.AddParameterLink2("D.x", "D.x", [&](float, float) { ++twice; });
  // Reset because adding the link already fired it.
  twice = 0;
  tuning.NotifyLinks("D.x");
  EXPECT_EQ(twice, 2);
}

TEST(TuningAccess, LinksTouchDisabledValues) {
  TC tuning;
  ParseText(tuning, "#S.v 3\n", 2);
  float got = 0;
  // Linking a "#" value re-enables it and marks it used.
  tuning.AddParameterLink("S.v", [&](float v) { got = v; });
  EXPECT_FLOAT_EQ(got, 3.0f);
  EXPECT_FALSE(Leaf(tuning, "S.v")->IsDisabled());
  EXPECT_TRUE(Leaf(tuning, "S.v")->PeekValues()[0].IsUsed());
}

TEST(TuningAccess, EditedValueReachesTheChangeHandlerFirst) {
  TC tuning;
  Calls calls;
  Recorder recorder;
  recorder.calls = &calls;
  tuning.SetChangeHandler(&recorder);
  ParseText(tuning, "X 1\nY 2\n", 2);
  tuning.AddParameterLink("X", [&](float v) { calls.Add("first", {v}); });
  tuning.AddParameterLink("X", [&](float v) { calls.Add("second", {v}); });
  tuning.AddParameterLink2("Y", "X", [&](float y, float x) { calls.Add("pair", {y, x}); });
  calls.list.clear();
  float edited = 0.25f;
  // The change handler sees the edited value first. The one-value links then get 0.25 passed in,
  // while the pair reads its leaves, where X still holds 1.
  tuning.OnValueEdited(edited, "X");
  // The one-value handlers get the value passed in; the others read the leaves.
  EXPECT_EQ(calls.list,
            (std::vector<std::string>{"changed:X(0.25)", "first(0.25)", "second(0.25)", "pair(2,1)"}));

  TC quiet;  // no change handler set: the links still run
  int count = 0;
  quiet.AddParameterLink("Z", [&](float) { ++count; });
  quiet.OnValueEdited(edited, "Z");
  // The count is 2: one call when the link created Z, and one for the edit.
  EXPECT_EQ(count, 2);
}

TEST(TuningAccess, AliasMovesOneValueLinksAndDisablesOldNames) {
  TC tuning;
  ParseText(tuning, "LampGlass.FresnelPow 4\n", 2);
  std::vector<std::string> calls;
  auto link = [&](const std::string &name) {
    tuning.AddParameterLink(
        name, [&calls, name](float v) { calls.push_back(name + "=" + std::to_string(int(v))); });
  };
  link("Scene.Lamp_glass_01.FresnelPow");
  link("Scene.Lamp_glass_02.FresnelPow");
  link("Scene.Other.FresnelPow");
  int pairCalls = 0;
  tuning.AddParameterLink2("Scene.Lamp_glass_01.FresnelPow", "Scene.Other.FresnelPow",
                           [&](float, float) { ++pairCalls; });
  calls.clear();
  pairCalls = 0;

  // Names of the form Scene.<anything>glass_<digits>.<rest> map to LampGlass.<rest>. Matching
  // one-value links move onto the target, fire at once with its value 4, and their old leaves are
  // disabled. Scene.Other has no "glass_", so it stays as it is.
  tuning.AddNameAlias("Scene\\..+glass_\\d+\\.(.+)", "LampGlass.\\1");
  EXPECT_EQ(calls, (std::vector<std::string>{"Scene.Lamp_glass_01.FresnelPow=4",
                                             "Scene.Lamp_glass_02.FresnelPow=4"}));
  EXPECT_TRUE(Leaf(tuning, "Scene.Lamp_glass_01.FresnelPow")->IsDisabled());
  EXPECT_TRUE(Leaf(tuning, "Scene.Lamp_glass_02.FresnelPow")->IsDisabled());
  EXPECT_FALSE(Leaf(tuning, "Scene.Other.FresnelPow")->IsDisabled());
  EXPECT_EQ(pairCalls, 0);  // links of two values keep their names

  // One value now drives both moved handlers.
  calls.clear();
  tuning.GetValueRef("LampGlass.FresnelPow") = 6.0f;
  tuning.NotifyLinks("LampGlass.FresnelPow");
  EXPECT_EQ(calls, (std::vector<std::string>{"Scene.Lamp_glass_01.FresnelPow=6",
                                             "Scene.Lamp_glass_02.FresnelPow=6"}));
  calls.clear();
  // The old name has lost its one-value links, but the pair link under it still fires.
  tuning.NotifyLinks("Scene.Lamp_glass_01.FresnelPow");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(pairCalls, 1);

  // A link made after the alias keeps its own name.
  link("Scene.Lamp_glass_03.FresnelPow");
  calls.clear();
  tuning.NotifyLinks("LampGlass.FresnelPow");
  EXPECT_EQ(calls.size(), 2u);
}

TEST(TuningAccess, AliasReplacementText) {
  TC tuning;
  // The lazy group stops at the first underscore after "bump_", so "Stone_big_2" yields "Stone";
  // the last part after the final dot becomes group 2.
  tuning.AddNameAlias(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
  // For "A.B": \3 is empty, "<" is literal, \1\2 give "AB", ">" is literal, "&" inserts "A.B" and
  // \x gives "x", producing "<AB>A.Bx".
  tuning.AddNameAlias("(A)\\.(B)", "\\3<\\1\\2>&\\x\\");
  tuning.AddNameAlias("Part", "Whole");
  tuning.AddNameAlias("Empty\\.(.*)", "\\1");
  struct Case {
    const char *name, *result;
  } cases[] = {
      {"Scene.Materials.bump_Wood_01.Shininess", "BumpMaterials.Wood.Shininess"},
      {"Scene.Materials.Bump_Stone_big_2.Scale", "BumpMaterials.Stone.Scale"},
      {"A.B", "<AB>A.Bx"},  // no group 3; "&" whole match; "\x" is x; a final backslash ends
      {"A Part here", ""},  // the whole name must match
      {"Empty.", ""},       // an empty result means no alias
      {"Unrelated.Name", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(tuning.ApplyNameAlias(c.name), c.result) << c.name;
  // A script may name a value of any length: matched without recursion.
  const std::string huge(300000, 'w');
  // The 300000-character run is group 1 and is copied whole into the result.
  EXPECT_EQ(tuning.ApplyNameAlias("Scene.Materials.bump_" + huge + "_1.Scale"), "BumpMaterials." + huge + ".Scale");
  // No "bump_" follows "Materials", so nothing matches and the result is empty.
  EXPECT_EQ(tuning.ApplyNameAlias(huge + ".Materials"), "");
}

TEST(TuningAccess, AliasOntoItselfTerminatesAndKeepsTheName) {
  TC tuning;
  int calls = 0;
  tuning.AddParameterLink("Keep.Me", [&](float) { ++calls; });
  calls = 0;
  // When the alias maps the name onto itself, the link is notified once as a target but not moved,
  // and its leaf stays enabled.
  tuning.AddNameAlias("Keep\\.(.+)", "Keep.\\1");
  EXPECT_EQ(calls, 1);  // notified once as a target
  EXPECT_FALSE(Leaf(tuning, "Keep.Me")->IsDisabled());
  EXPECT_EQ(tuning.GetLinkCount(1), 1u);
  // Re-adding the same alias changes nothing either.
  tuning.AddNameAlias("Keep\\.(.+)", "Keep.\\1");
  EXPECT_EQ(tuning.GetLinkCount(1), 1u);

  LogCapture log;
  // Both bad patterns, "(" here and "[" below, are only logged, once each.
  tuning.AddNameAlias("(", "x");  // not an expression: logged, nothing else
  tuning.RemoveParameterLinks("[");
  EXPECT_EQ(log.Count("error: bad pattern"), 2);
  EXPECT_EQ(tuning.GetLinkCount(1), 1u);
}

TEST(TuningAccess, RemoveParameterLinksByWholeKey) {
  TC tuning;
  int a = 0, pair = 0;
  tuning.AddParameterLink("Fx.A", [&](float) { ++a; });
  tuning.AddParameterLink("Fx.AB", [&](float) { ++a; });
  tuning.AddParameterLink2("Fx.A", "Other", [&](float, float) { ++pair; });
  // The pattern must match the whole name, so Fx.AB survives. Of the pair, only its entry under
  // Fx.A is removed; GetLinkCount counts one entry per name held.
  tuning.RemoveParameterLinks("Fx\\.A");
  EXPECT_EQ(tuning.GetLinkCount(1), 1u);  // Fx.AB stays
  EXPECT_EQ(tuning.GetLinkCount(2), 1u);  // the entry under "Other" stays
  pair = 0;
  tuning.NotifyLinks("Other");
  EXPECT_EQ(pair, 1);
}

TEST(TuningAccess, LinksOfADestroyedOwnerAreNeverCalled) {
  struct Lamp : TC::CLinkOwner {
    float power = 0;
    void SetPower(float v) { power = v; }
  };
  TC tuning;
  auto lamp = std::make_unique<Lamp>();
  Lamp *raw = lamp.get();
  tuning.AddParameterLink("Lamp.Power", boost::bind(&Lamp::SetPower, raw, boost::placeholders::_1),
                          lamp.get());
  tuning.AddParameterLink3(
      "Lamp.r", "Lamp.g", "Lamp.b", [raw](float r, float, float) { raw->power = r; }, lamp.get());
  tuning.GetValueRef("Lamp.Power") = 3.0f;
  tuning.NotifyLinks("Lamp.Power");
  EXPECT_FLOAT_EQ(lamp->power, 3.0f);
  // The count is 4: one entry for Lamp.Power plus one for each of the three names of the
  // three-value link.
  EXPECT_EQ(tuning.GetLinkCount(1) + tuning.GetLinkCount(3), 4u);

  lamp.reset();  // freed memory: a call now would be caught by the sanitizers
  float edited = 1.0f;
  tuning.NotifyLinks("Lamp.Power");
  tuning.OnValueEdited(edited, "Lamp.Power");
  tuning.ApplyAllLinks();
  tuning.AddNameAlias("Lamp\\.(.+)", "Shared.\\1");
  // Every call path skipped the dead owner's links and dropped them, leaving none.
  EXPECT_EQ(tuning.GetLinkCount(1) + tuning.GetLinkCount(3), 0u);

  // A handler that destroys another owner during a notification.
  auto first = std::make_unique<Lamp>(), second = std::make_unique<Lamp>();
  Lamp *secondRaw = second.get();
  bool armed = false;
  tuning.AddParameterLink(
      "Pair",
      [&](float) {
        // The second owner is destroyed midway through the same notification; its link must then
        // be skipped and removed rather than called.
        if (armed) second.reset();
      },
      first.get());
  tuning.AddParameterLink(
      "Pair", [secondRaw](float v) { secondRaw->power = v; }, second.get());
  armed = true;
  tuning.NotifyLinks("Pair");
  EXPECT_EQ(second, nullptr);
  // Only the first owner's link remains.
  EXPECT_EQ(tuning.GetLinkCount(1), 1u);

  // A copy of an owner is an owner of its own.
  Lamp original;
  int calls = 0;
  tuning.AddParameterLink(
      "Copy", [&](float) { ++calls; }, &original);
  {
    // The copy registers a link of its own, which goes away when the copy leaves scope, so only
    // the original's link fires.
    Lamp copy = original;
    tuning.AddParameterLink(
        "Copy", [&](float) { ++calls; }, &copy);
  }
  calls = 0;
  tuning.NotifyLinks("Copy");
  EXPECT_EQ(calls, 1);
}
