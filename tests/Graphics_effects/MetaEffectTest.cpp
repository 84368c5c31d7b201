// Effects whose text holds Lua blocks: header blocks, expansion, compiling
// and recompiling when the values the blocks read change.
#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "Engine/Graphics/Effect.h"

namespace {

// The Lua loop prints one technique for each i from 0 to Variable.MatDiffMixType, so a mix type of
// 2 expands to techniques T0, T1 and T2, each pass setting AlphaRef to its own index. Name and
// Condition sit outside the lua block and are read as header blocks.
const char *const kMetaText =
    "<Effect>\n"
    "<Name>SnowMix</Name>\n"
    "<Condition><Texture>Diffuse</Texture></Condition>\n"
    "<lua>\n"
    "for i = 0, Variable.MatDiffMixType do\n"
    "  print('<Technique><Name>T', i, '</Name><Pass><RenderState State=\"AlphaRef\" Value=\"', i, "
    "'\"/></Pass></Technique>\\n')\n"
    "end\n"
    "</lua>\n"
    "</Effect>\n";

class MetaEffectTest : public ::testing::Test {
 protected:
  void SetUp() override { m_State.RegisterDefaultFunctions(); }
  // Each test hands this state to an effect through SetLuaState. SetUp registers its default
  // functions before any text is loaded or expanded.
  CLuaMetaTextState m_State;
};

TEST_F(MetaEffectTest, LoadReadsTheHeaderBlocksOnly) {
  Effect effect;
  effect.GetMetaText().SetLuaState(&m_State);
  // Load reads only the header blocks. The technique count stays 0 and the effect is not compiled
  // until the Lua is expanded.
  ASSERT_TRUE(effect.Load(kMetaText, strlen(kMetaText)));
  EXPECT_TRUE(effect.IsMetaEffect());
  EXPECT_FALSE(effect.IsCompiled());
  EXPECT_EQ("SnowMix", effect.GetName());
  EXPECT_TRUE(effect.MatchesConditionTextures({"Diffuse"}));
  EXPECT_EQ(0, effect.GetTechniqueCount());

  Effect plain;
  plain.SetName("Keep");
  const char *text = "<Effect><Name>Other</Name></Effect>";
  // A text with no lua block is refused: Load returns false and leaves the name that was set
  // before unchanged.
  EXPECT_FALSE(plain.Load(text, strlen(text)));
  EXPECT_EQ("Keep", plain.GetName());
  EXPECT_FALSE(plain.IsMetaEffect());
}

TEST_F(MetaEffectTest, SecondHeaderBlocks) {
  const char *text =
      "<Name>First</Name>\n<Name>Second</Name>\n"
      "<Condition><Texture>A</Texture></Condition>\n<Condition><Texture>B</Texture></Condition>\n"
      "<Name>\nSplit</Name><lua></lua>";
  Effect effect;
  LogWatch log;
  // Load succeeds here without a Lua state because it does not run the Lua. Only the first Name is
  // taken, while the later and split Name blocks are dropped with no log entry. A second Condition
  // is logged and the first one is kept.
  ASSERT_TRUE(effect.Load(text, strlen(text)));
  EXPECT_EQ("First", effect.GetName());
  EXPECT_TRUE(effect.MatchesConditionTextures({"A"}));
  EXPECT_EQ("Error: second Condition block in meta effect \n", log.Text());
}

TEST_F(MetaEffectTest, RecompilesWhenTheMixTypeChanges) {
  Effect registry;
  registry.GetMetaText().SetLuaState(&m_State);
  ASSERT_TRUE(registry.Load(kMetaText, strlen(kMetaText)));
  Effect effect(registry);  // the user works on a copy

  int32_t mix = 0;
  TLuaVariableValues values = {{"MatDiffMixType", &mix}};
  // With mix 0 the loop runs once, giving one technique that records the effect's name.
  MakeMetaEffectWithoutStaticVariables(&effect, &values);
  EXPECT_TRUE(effect.IsCompiled());
  ASSERT_EQ(1, effect.GetTechniqueCount());
  EXPECT_EQ("SnowMix", effect.GetTechnique(0).GetEffectName());

  mix = 2;
  // ClearResult drops the stored expansion, so the next call runs the Lua again with mix 2 and
  // builds 3 techniques.
  effect.GetMetaText().ClearResult();
  MakeMetaEffectWithoutStaticVariables(&effect, &values);
  ASSERT_EQ(3, effect.GetTechniqueCount()) << effect.GetMetaText().GetResultText();
  EXPECT_EQ("T2", effect.GetTechnique(2).GetName());
  // The AlphaRef value printed for i = 2 ends up as the DWORD 2 in the last technique's first
  // render state.
  EXPECT_EQ(2u, *effect.GetTechnique(2).GetPass(0).GetRenderStates()[0].variable->GetDWORD());
  EXPECT_TRUE(effect.MatchesConditionTextures({"Diffuse"}));
  // The registry's effect was never expanded.
  EXPECT_EQ(0, registry.GetTechniqueCount());
  EXPECT_FALSE(registry.GetMetaText().IsUpToDate());

  // Up to date and compiled: nothing is rebuilt.
  mix = 0;
  // The result was not cleared, so it still counts as up to date: mix 0 is not read and the 3
  // techniques stay.
  MakeMetaEffectWithoutStaticVariables(&effect, &values);
  EXPECT_EQ(3, effect.GetTechniqueCount());
}

TEST_F(MetaEffectTest, MissingValuesAndReaderMessagesAreLogged) {
  const char *text =
      "<Effect><Name>Bad</Name><lua>print('<Technique><Pass><RenderState State=\"Nope\" Value=\"', "
      "Variable.Unknown, '\"/></Pass></Technique>')</lua></Effect>";
  Effect effect;
  effect.GetMetaText().SetLuaState(&m_State);
  ASSERT_TRUE(effect.Load(text, strlen(text)));
  LogWatch log;
  // With no value table, reading Variable.Unknown is logged. The reader also rejects the state
  // name Nope and logs it under the effect's name. One technique with one pass is still built,
  // minus that render state.
  MakeMetaEffectWithoutStaticVariables(&effect, nullptr);
  std::string logged = log.Text();
  EXPECT_TRUE(
      Contains(logged, "Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n"));
  EXPECT_TRUE(Contains(logged, "Messages on load meta effect Bad:\nError: Find: Nope; expected: ")) << logged;
  EXPECT_EQ(1, effect.GetTechniqueCount());
  EXPECT_EQ(0, effect.GetTechnique(0).GetPass(0).GetRenderStates().size());
}

}  // namespace
