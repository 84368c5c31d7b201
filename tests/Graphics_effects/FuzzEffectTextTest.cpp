// Mutated effect texts, with and without Lua blocks: reading never crashes,
// and every technique read can be copied and applied.
#include <gtest/gtest.h>

#include <random>

#include "EffectTestSupport.h"
#include "Engine/Graphics/EffectFileParser.h"

namespace {

// Three seeds: a full technique with states, variables and constants; shaders with a declaration,
// a match and a linked second technique; and Lua blocks, one of which requires a library that is
// not there.
const char *const kSeeds[] = {
    "<Effect><Name>A</Name><Condition><Texture Type=\"T\">Diffuse</Texture></Condition>"
    "<Technique><Name>T</Name><Pass><Stage><TextureStageState State=\"ColorOp\" Value=\"Modulate\"/>"
    "<SamplerState State=\"MinFilter\" Value=\"Variable:Filter\"/><Texture "
    "Value=\"Variable:Diffuse\"/></Stage>"
    "<RenderState State=\"FogStart\" Value=\"0.5\"/><Transform State=\"View\" Value=\"Variable:View\"/>"
    "<VertexShaderConstant Type=\"MatrixArray4x3\" ArraySize=\"4\" Value=\"Variable:Bones\" ParamX=\"S\"/>"
    "<PixelShaderConstant Type=\"Float4\" Register=\"3\" Value=\"(1, 2, 3, "
    "4)\"/></Pass></Technique></Effect>",
    "<Effect><Technique><Pass><VertexShader Name=\"V\"><Declaration><Stream>"
    "<Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/></Stream></Declaration>"
    "<Match Value=\"Variable:M\" Equal=\"1\" Default=\"1\"/><Code><![CDATA[vs_2_0\ndcl_position v0\nmov "
    "oPos, v0\n]]>"
    "</Code></VertexShader><PixelShader Link=\"P\"><Code Type=\"hlsl\"><![CDATA[float4 main() : COLOR { "
    "return 1; }]]>"
    "</Code></PixelShader></Pass></Technique><Technique><Pass><VertexShader "
    "Link=\"V\"/></Pass></Technique></Effect>",
    "<Effect><Name>M</Name><lua>print('<Technique><Pass><RenderState State=\"AlphaRef\" Value=\"', "
    "Variable.MatDiffMixType, '\"/></Pass></Technique>')</lua><lua>PrintToLog('x') "
    "require('none')</lua></Effect>",
};

// Applies 1 to 6 random edits: replace a character, erase up to 8, insert one, duplicate up to 40
// characters from elsewhere, or cut the text short. It stops early if the text becomes empty.
std::string Mutate(const std::string &seed, std::mt19937 &random) {
  static const std::string alphabet = "<>/=\"' \n\r!?[]-:()0123456789abcxyzTEVSPlua.,|&;";
  std::string text = seed;
  int steps = 1 + random() % 6;
  for (int s = 0; s < steps && !text.empty(); ++s) {
    size_t at = random() % text.size();
    switch (random() % 5) {
      case 0:
        text[at] = alphabet[random() % alphabet.size()];
        break;
      case 1:
        text.erase(at, 1 + random() % 8);
        break;
      case 2:
        text.insert(at, 1, alphabet[random() % alphabet.size()]);
        break;
      case 3: {
        size_t from = random() % text.size();
        // Clipped so the copied span stays inside the text.
        size_t length = std::min<size_t>(1 + random() % 40, text.size() - from);
        text.insert(at, text.substr(from, length));
        break;
      }
      default:
        // at is below the size, so at least one character goes; cutting at 0 empties the text and
        // ends the loop.
        text.resize(at);
        break;
    }
  }
  return text;
}

class FuzzEffectTextTest : public EffectDeviceTest {};

TEST_F(FuzzEffectTextTest, MutatedTextsAreReadWithoutCrashing) {
  CLuaMetaTextState state;
  state.RegisterDefaultFunctions();
  // A fixed seed makes the 4000 texts the same on every run, so a crash can be reproduced.
  std::mt19937 random(20261213);
  int techniques = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = Mutate(kSeeds[i % 3], random);
    Effect effect;
    effect.GetMetaText().SetLuaState(&state);
    // Texts that load get their Lua expanded with MatDiffMixType cycling 0 to 3; the others go
    // straight to the file parser.
    if (effect.Load(text.data(), text.size())) {
      int32_t mix = i % 4;
      TLuaVariableValues values = {{"MatDiffMixType", &mix}};
      MakeMetaEffectWithoutStaticVariables(&effect, &values);
    } else {
      EffectFileParser parser;
      parser.ParseText(text.data(), text.size(), &effect);
    }
    // The copy, not the original, is applied, so the copy constructor is run on whatever partial
    // state reading left.
    Effect copy(effect);
    for (int t = 0; t < copy.GetTechniqueCount(); ++t) {
      ++techniques;
      for (int p = 0; p < copy.GetTechnique(t).GetPassCount(); ++p) copy.GetTechnique(t).ApplyPass(p);
    }
    // Called even when the copy has no techniques.
    copy.SelectTechnique();
  }
  // Requires the mutations to leave enough readable techniques for applying passes to be tested at
  // all.
  EXPECT_GT(techniques, 100);
}

}  // namespace
