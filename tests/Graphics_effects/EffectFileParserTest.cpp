// Effect XML texts: structure, value forms, register counting and messages.
#include <gtest/gtest.h>

#include <cstring>

#include "EffectTestSupport.h"
#include "TestSupport.h"
#include "Engine/Graphics/EffectFileParser.h"

namespace {

// One parse's whole outcome: the effect it filled, the parser's messages copied afterwards, and
// what ParseText returned.
struct Parsed {
  Effect effect;
  std::vector<std::string> messages;
  bool ok = false;
};

// The result is built on the heap and handed back by pointer, so the Effect inside is filled in
// place and never copied or moved; messages are taken only after ParseText returns, so they hold
// everything it reported.
std::unique_ptr<Parsed> Parse(const std::string &text) {
  auto result = std::make_unique<Parsed>();
  EffectFileParser parser;
  result->ok = parser.ParseText(text.data(), text.size(), &result->effect);
  result->messages = parser.messages;
  return result;
}

// One pass of one technique around the given pass body.
std::unique_ptr<Parsed> ParsePass(const std::string &body) {
  // Every case gets an effect named Fx with exactly one technique and one pass, so
  // GetTechnique(0).GetPass(0) exists even when the entry inside is refused.
  return Parse("<Effect><Name>Fx</Name><Technique><Pass>" + body + "</Pass></Technique></Effect>");
}

// The float's four bytes read as a DWORD, the form a float render state is expected to hold; for
// example, FogStart 0.5 must store Bits(0.5f), not 0.
DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// Element names are matched without regard to case (NAME, TECHNIQUE, pass), while attribute names
// are not. A Disabled element drops its pass or technique wherever it stands. Inside a Stage, the
// AlphaOp after Disabled is not kept. A Disabled directly under Effect drops nothing.
TEST(EffectFileParserTest, StructureNamesAndDisabledElements) {
  auto p = Parse(
      "<?xml version=\"1.0\"?><!-- note --><Effect><Description>free text</Description><NAME>Snow</NAME>"
      "<Disabled/>"
      "<TECHNIQUE><Name>First</Name>"
      "  <Pass><RenderState State=\"Lighting\" Value=\"FALSE\"/></Pass>"
      "  <Pass><Disabled/><RenderState State=\"Lighting\" Value=\"TRUE\"/></Pass>"
      "  <pass><RenderState state=\"Lighting\" Value=\"TRUE\"/><RenderState State=\"FogEnable\" "
      "Value=\"Variable:Fog\"/></pass>"
      "</TECHNIQUE>"
      "<technique><Name>Dropped</Name><Pass/><Disabled/></technique>"
      "<Technique><Name>Second</Name><Pass><Stage>"
      "  <TextureStageState State=\"ColorOp\" Value=\"Add\"/><SamplerState State=\"AddressU\" "
      "Value=\"Clamp\"/>"
      "  <Disabled/><TextureStageState State=\"AlphaOp\" Value=\"Add\"/></Stage>"
      "  <Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/></Stage></Pass></Technique>"
      "</Effect>");
  ASSERT_TRUE(p->ok);
  EXPECT_EQ("Snow", p->effect.GetName());
  // "Dropped" is removed, so "Second" moves up to index 1.
  ASSERT_EQ(2, p->effect.GetTechniqueCount());
  Technique &first = p->effect.GetTechnique(0);
  EXPECT_EQ("First", first.GetName());
  EXPECT_EQ("Snow", first.GetEffectName());
  // Three passes were written and the middle one is disabled.
  ASSERT_EQ(2, first.GetPassCount());
  // "state" is not "State": the entry is reported, the next one read.
  ASSERT_EQ(1u, first.GetPass(1).GetRenderStates().size());
  EXPECT_TRUE(first.IsVariableUsedInPass(1, "Fog"));  // the third pass got index 1
  // Only the lower-case attribute is reported; the disabled pass and technique add no message.
  ASSERT_EQ(1u, p->messages.size());
  EXPECT_EQ("Error: RenderState without 'State' attribute.", p->messages[0]);

  EffectPass &pass = p->effect.GetTechnique(1).GetPass(0);
  // Stages are numbered by their position in the pass: ColorOp from the first stage and ColorOp
  // from the second give stages 0 and 1. The SamplerState goes to its own list.
  ASSERT_EQ(2u, pass.GetTextureStageStates().size());
  EXPECT_EQ(0u, pass.GetTextureStageStates()[0].stage);
  EXPECT_EQ(1u, pass.GetTextureStageStates()[1].stage);
  EXPECT_EQ(1u, pass.GetSamplerStates().size());
}

TEST(EffectFileParserTest, DocumentWithoutEffectReadsNothing) {
  // There must be an Effect element. Both an unknown root and empty text return false.
  EXPECT_FALSE(Parse("<Other/>")->ok);
  EXPECT_FALSE(Parse("")->ok);
  // After a syntax error, what was read stands.
  auto p = Parse("<Effect><Name>Half</Name><Technique><Pass/></Technique><Technique><Pass>");
  // The name was read before the unclosed second technique, so it stays in the effect even though
  // the text fails.
  EXPECT_EQ("Half", p->effect.GetName());
}

// LoadFile reads from a real disk path rather than from storage, and returns false when the file
// does not exist.
TEST(EffectFileParserTest, LoadFileReadsADiskFile) {
  std::string path = MakeTestDir("LoadFile") + "/Frost.xml";
  WriteWholeFile(path, "<Effect><Name>Frost</Name><Technique><Pass/></Technique></Effect>");
  Effect effect;
  EXPECT_TRUE(effect.LoadFile(path));
  EXPECT_EQ("Frost", effect.GetName());
  EXPECT_EQ(1, effect.GetTechniqueCount());
  EXPECT_FALSE(Effect().LoadFile(path + ".missing"));
}

// The Type attribute is kept as given, and a missing Type reads as an empty string. A Texture
// element with no slot name adds no entry. A lower-case texture element is still read, so two
// entries remain.
TEST(EffectFileParserTest, ConditionTextures) {
  auto p = Parse(
      "<Effect><Condition><Texture Type=\"Cube\">Environment</Texture><Texture/><texture>Diffuse</texture>"
      "</Condition></Effect>");
  const auto &list = p->effect.GetConditionTextureList();
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("Environment", list[0].slotName);
  EXPECT_EQ("Cube", list[0].type);
  EXPECT_EQ("Diffuse", list[1].slotName);
  EXPECT_EQ("", list[1].type);
}

// value is checked only when both variable and message are null. In that case it is the DWORD the
// literal must produce.
struct ValueCase {
  const char *entry;
  const char *variable;  // expected variable reference, or null for a literal
  DWORD value;
  const char *message;  // expected message, or null
};

TEST(EffectFileParserTest, StateValueForms) {
  // Numbers take a 0x hex form. "12abc" keeps its leading digits without any message. The
  // "variable:" prefix is accepted in any case. "Variable:" followed by nothing names a variable
  // with an empty name. A boolean state such as ZWriteEnable accepts only TRUE or FALSE.
  const ValueCase cases[] = {
      {"<RenderState State=\"AlphaRef\" Value=\"0x80\"/>", nullptr, 128, nullptr},
      {"<RenderState State=\"AlphaRef\" Value=\"12abc\"/>", nullptr, 12, nullptr},
      {"<RenderState State=\"AlphaRef\" Value=\"abc\"/>", nullptr, 0,
       "Error: Find: abc; expected: dec or hex number."},
      {"<RenderState State=\"FogStart\" Value=\"0.5\"/>", nullptr, Bits(0.5f), nullptr},
      {"<RenderState State=\"SrcBlend\" Value=\"variable:Diffuse\"/>", "Diffuse", 0, nullptr},
      {"<RenderState State=\"SrcBlend\" Value=\"Variable:\"/>", "", 0, nullptr},
      {"<RenderState State=\"ZWriteEnable\" Value=\"UseW\"/>", nullptr, 0,
       "Error: Find: UseW; expected: TRUE or FALSE."},
      {"<RenderState State=\"Scissor\" Value=\"1\"/>", nullptr, 0, nullptr},
      {"<RenderState Value=\"1\"/>", nullptr, 0, "Error: RenderState without 'State' attribute."},
      {"<RenderState State=\"Lighting\"/>", nullptr, 0, "Error: RenderState without 'Value' attribute."},
  };
  for (const ValueCase &c : cases) {
    auto p = ParsePass(c.entry);
    ASSERT_EQ(1, p->effect.GetTechniqueCount()) << c.entry;
    Technique &t = p->effect.GetTechnique(0);
    const auto &states = t.GetPass(0).GetRenderStates();
    // A refused entry stores nothing and gives exactly one message.
    if (c.message) {
      EXPECT_TRUE(states.empty()) << c.entry;
      ASSERT_EQ(1u, p->messages.size()) << c.entry;
      EXPECT_EQ(c.message, p->messages[0]) << c.entry;
      continue;
    }
    // For an unknown state, the message lists every accepted name. Only the start of the list and
    // the closing full stop are checked, so the list can grow without breaking the test.
    if (std::string(c.entry).find("Scissor") != std::string::npos) {
      ASSERT_EQ(1u, p->messages.size());
      EXPECT_EQ(0u, p->messages[0].find("Error: Find: Scissor; expected: ALPHABLENDENABLE, ALPHAFUNC,"));
      EXPECT_EQ('.', p->messages[0].back());
      continue;
    }
    EXPECT_TRUE(p->messages.empty()) << c.entry;
    ASSERT_EQ(1u, states.size()) << c.entry;
    // A variable reference is resolved to the technique's own variable of that name, and that
    // variable is created if it did not exist.
    if (c.variable) {
      EXPECT_EQ(c.variable, states[0].variable->GetName()) << c.entry;
      EXPECT_TRUE(t.HasVariable(c.variable));
      EXPECT_EQ(t.GetVariable(c.variable), states[0].variable);
    } else {
      EXPECT_EQ("LocalRenderState", states[0].variable->GetName());
      EXPECT_EQ(c.value, *states[0].variable->GetDWORD()) << c.entry;
    }
  }
}

TEST(EffectFileParserTest, EntryMessages) {
  // The message formats differ: some start with "Error: " and end with no newline, and others end
  // in "\n". The ArraySize limits differ by type and shader: 256 for a vertex Float4Array, 85 for
  // MatrixArray4x3, and 64 for a pixel Matrix. A value too large for 32-bit signed reading, such
  // as 4000000000, is refused as well. A ninth stage, index 8, is refused.
  const std::pair<const char *, const char *> cases[] = {
      {"<Stage><Texture Value=\"0\"/></Stage>", "Warning: Texture value is not a variable(\"0\")."},
      {"<Stage><Texture/></Stage>", "Error: Texture without 'Value' attribute."},
      {"<Transform State=\"World\" Value=\"Variable:W\"/>",
       "Error: Find World; Expected: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, "
       "TEXTURE6, TEXTURE7, VIEW\n"},
      {"<Transform State=\"View\" Value=\"1\"/>", "Transformation value must be variable\n"},
      {"<VertexShaderConstant Type=\"Float3\" Value=\"Variable:A\"/>",
       "Error in VertexShaderConstant->Type: Find Float3; Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
       "\"MatrixArray4x3\" or \"Float4Array\"\n"},
      {"<PixelShaderConstant Value=\"Variable:A\"/>",
       "Error in PixelShaderConstant->Type: Find ; Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
       "\"MatrixArray4x3\" or \"Float4Array\"\n"},
      {"<PixelShaderConstant Type=\"Float4\" Register=\"c1\" Value=\"Variable:A\"/>",
       "Error in PixelShaderConstant->Register: Find c1; Expected Integer\n"},
      {"<VertexShaderConstant Type=\"Float4\" Value=\"(1, 2, 3)\"/>",
       "Error in VertexShaderConstant->Value: Find (1, 2, 3); Expected variable or vector\n"},
      {"<VertexShaderConstant Type=\"Float4\"/>",
       "Error in VertexShaderConstant->Value: Find ; Expected variable or vector\n"},
      {"<VertexShaderConstant Type=\"Matrix\" Value=\"(1, 2, 3, 4)\"/>",
       "Error in VertexShaderConstant->Value: Find (1, 2, 3, 4); Expected variable for type Matrix\n"},
      {"<VertexShaderConstant Type=\"Float4Array\" ArraySize=\"-4\" Value=\"Variable:A\"/>",
       "Error in VertexShaderConstant->ArraySize: Find -4; Expected Integer from 1 to 256\n"},
      {"<PixelShaderConstant Type=\"Matrix\" ArraySize=\"0\" Value=\"Variable:A\"/>",
       "Error in PixelShaderConstant->ArraySize: Find 0; Expected Integer from 1 to 64\n"},
      {"<VertexShaderConstant Type=\"MatrixArray4x3\" ArraySize=\"4000000000\" Value=\"Variable:A\"/>",
       "Error in VertexShaderConstant->ArraySize: Find 4000000000; Expected Integer from 1 to 85\n"},
      {"<Stage/><Stage/><Stage/><Stage/><Stage/><Stage/><Stage/><Stage/>"
       "<Stage><TextureStageState State=\"ColorOp\" Value=\"Add\"/></Stage>",
       "Error: Stage 8 out of range; Expected at most 8 stages\n"},
  };
  for (const auto &c : cases) {
    auto p = ParsePass(c.first);
    ASSERT_EQ(1u, p->messages.size()) << c.first;
    EXPECT_EQ(c.second, p->messages[0]) << c.first;
    EffectPass &pass = p->effect.GetTechnique(0).GetPass(0);
    // Whatever the entry is, a refused entry leaves every list of the pass empty.
    EXPECT_TRUE(pass.GetTextures().empty() && pass.GetTransforms().empty() &&
                pass.GetVertexShaderConstants().empty() && pass.GetPixelShaderConstants().empty() &&
                pass.GetTextureStageStates().empty())
        << c.first;
  }
}

TEST(EffectFileParserTest, ConstantRegistersFollowOneAnother) {
  // The next register is the previous one plus the size of that constant. A Matrix takes 4
  // registers, so A starts at 4. An explicit Register 10 moves the counter, so the literal that
  // follows lands at 11. MatrixArray4x3 with 57 matrices takes 57 × 3 = 171 registers, starting at
  // 12, so Rows starts at 183 and Palette at 183 + 3 = 186. The two refused entries, Float3 and
  // Register "x", use no registers, which leaves 7 constants.
  auto p = ParsePass(
      "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjection\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:A\"/>"
      "<VertexShaderConstant Type=\"Float4\" Register=\"10\" Value=\"Variable:B\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"(1, 2,3,4)\"/>"
      "<VertexShaderConstant Type=\"MatrixArray4x3\" ArraySize=\"57\" Value=\"Variable:BoneMatrices\"/>"
      "<VertexShaderConstant Type=\"Float3\" Value=\"Variable:Bad\"/>"
      "<VertexShaderConstant Type=\"Float4Array\" ArraySize=\"3\" Value=\"Variable:Rows\"/>"
      "<VertexShaderConstant Type=\"Float4\" Register=\"x\" Value=\"Variable:Bad2\"/>"
      "<VertexShaderConstant Type=\"MatrixArray\" ArraySize=\"2\" Value=\"Variable:Palette\"/>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:P\"/>");
  EffectPass &pass = p->effect.GetTechnique(0).GetPass(0);
  const auto &v = pass.GetVertexShaderConstants();
  ASSERT_EQ(7u, v.size());
  const DWORD registers[] = {0, 4, 10, 11, 12, 183, 186};
  // count is 1 for a single Matrix or Float4 variable and 0 for a literal. It is the register
  // count for MatrixArray4x3 (171) and Float4Array (3), and the matrix count for MatrixArray (2).
  const DWORD counts[] = {1, 1, 1, 0, 171, 3, 2};
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(registers[i], v[i].firstRegister) << i;
    EXPECT_EQ(counts[i], v[i].count) << i;
  }
  EXPECT_EQ("LocalVertexShaderConstant", v[3].variable->GetName());
  EXPECT_EQ(D3DXVECTOR4(1, 2, 3, 4), *v[3].variable->GetVector());
  EXPECT_EQ(171u, v[4].variable->GetArrayCapacity());
  // MatrixArray4x3 is stored as a vector array with room for 171 rows, while MatrixArray stays a
  // matrix array.
  EXPECT_EQ(TVVectorArray, v[4].variable->GetType());
  EXPECT_EQ(TVMatrixArray, v[6].variable->GetType());
  ASSERT_EQ(1u, pass.GetPixelShaderConstants().size());
  // Pixel constants keep their own counter, starting at 0 whatever the vertex constants used.
  EXPECT_EQ(0u, pass.GetPixelShaderConstants()[0].firstRegister);

  // A refused array size leaves the counter where it was.
  auto r = ParsePass(
      "<VertexShaderConstant Type=\"Float4\" Register=\"8\" Value=\"Variable:A\"/>"
      "<VertexShaderConstant Type=\"MatrixArray\" ArraySize=\"-3\" Value=\"Variable:B\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:C\"/>");
  const auto &rv = r->effect.GetTechnique(0).GetPass(0).GetVertexShaderConstants();
  ASSERT_EQ(2u, rv.size());
  EXPECT_EQ(9u, rv[1].firstRegister);

  // The counters start again in every pass.
  auto q = Parse(
      "<Effect><Technique><Pass><VertexShaderConstant Type=\"Matrix\" Value=\"Variable:A\"/></Pass>"
      "<Pass><VertexShaderConstant Type=\"Float4\" Value=\"Variable:B\"/></Pass></Technique></Effect>");
  EXPECT_EQ(0u, q->effect.GetTechnique(0).GetPass(1).GetVertexShaderConstants()[0].firstRegister);
}

TEST(EffectFileParserTest, ConstantTuningNames) {
  // ParamX fills tuning slot 0 and ParamW fills slot 3. With Params="All" and no ParamW, slot 3
  // reads "All". Slots that are not given stay empty.
  auto p = ParsePass(
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:ParticleParams\" Params=\"All\" "
      "ParamX=\"ParticleSize\"/>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:Other\" ParamW=\"W\"/>");
  Technique &t = p->effect.GetTechnique(0);
  const VariableEntry *e = t.FindVariable("ParticleParams");
  ASSERT_NE(nullptr, e);
  EXPECT_EQ("ParticleSize", e->tuningNames[0]);
  EXPECT_EQ("All", e->tuningNames[3]);
  const VariableEntry *o = t.FindVariable("Other");
  EXPECT_EQ("", o->tuningNames[0]);
  EXPECT_EQ("W", o->tuningNames[3]);
}

TEST(EffectFileParserTest, StageTexturesAndVariablesAreShared) {
  // Naming the same variable in two passes gives one shared variable object. A stage's index comes
  // from its position, even after an empty Stage. A variable used only as a texture stage state
  // value has no type yet (TVUndefined).
  auto p = Parse(
      "<Effect><Technique>"
      "<Pass><Stage><Texture Value=\"Variable:Diffuse\"/><TextureStageState State=\"ColorOp\" "
      "Value=\"Variable:Mix\"/>"
      "</Stage></Pass>"
      "<Pass><Stage/><Stage><Texture Value=\"Variable:Diffuse\"/></Stage></Pass>"
      "</Technique></Effect>");
  Technique &t = p->effect.GetTechnique(0);
  EXPECT_EQ(t.GetPass(0).GetTextures()[0].variable, t.GetPass(1).GetTextures()[0].variable);
  EXPECT_EQ(1u, t.GetPass(1).GetTextures()[0].stage);
  EXPECT_TRUE(t.IsVariableUsedInPass(0, "Diffuse") && t.IsVariableUsedInPass(1, "Diffuse"));
  EXPECT_EQ(TVUndefined, t.GetVariable("Mix")->GetType());
}

}  // namespace
