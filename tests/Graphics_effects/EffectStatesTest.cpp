// The words of effect files: names, value kinds and the expected texts.
#include <gtest/gtest.h>

#include <cstring>

#include "Engine/Graphics/EffectStates.h"

using namespace EffectStates;

namespace {

// Copies the float's four bytes into a DWORD, so the expected value for a float state is compared
// bit for bit with what the parser stores.
DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// Returns the matched value, or 0 on a miss; on a miss it appends the table's names to the string,
// and on a hit it leaves the string as it was.
typedef DWORD (*TNameLookup)(const std::string &, std::string &);

// found true means the lookup must leave the expected text empty and return value.
struct NameCase {
  const char *table;
  TNameLookup lookup;
  const char *text;
  bool found;
  DWORD value;
};

// The cases show that matching ignores case ("resultarg", "POINTSIZEMIN", "texture7") but not
// underscores ("POINTSIZE_MIN" misses), and that every miss returns 0.
const NameCase kNameCases[] = {
    {"stage", GetTextureStageStateNames, "ColorOp", true, D3DTSS_COLOROP},
    {"stage", GetTextureStageStateNames, "resultarg", true, D3DTSS_RESULTARG},
    {"stage", GetTextureStageStateNames, "Constant", false, 0},
    {"sampler", GetSamplerStateNames, "MaxAnisotropy", true, 10},
    {"sampler", GetSamplerStateNames, "SRGBTexture", false, 0},
    {"render", GetRenderStateNames, "ZEnable", true, 7},
    {"render", GetRenderStateNames, "POINTSIZEMIN", true, 155},
    {"render", GetRenderStateNames, "POINTSIZE_MIN", false, 0},
    {"render", GetRenderStateNames, "PointScaleC", true, 160},
    {"render", GetRenderStateNames, "BlendOp", true, 171},
    {"render", GetRenderStateNames, "DepthBias", true, 195},
    {"render", GetRenderStateNames, "ScissorTestEnable", false, 0},
    {"render", GetRenderStateNames, "SRGBWriteEnable", false, 0},
    {"transform", GetTransformStateNames, "Texture0", true, 16},
    {"transform", GetTransformStateNames, "texture7", true, 23},
    {"transform", GetTransformStateNames, "World", false, 0},
    {"decltype", GetDeclarationTypeNames, "Float1", true, 0},
    {"decltype", GetDeclarationTypeNames, "Color", true, D3DDECLTYPE_D3DCOLOR},
    {"decltype", GetDeclarationTypeNames, "UByte4N", false, 0},
    {"usage", GetDeclarationUsageNames, "Position", true, 0},
    {"usage", GetDeclarationUsageNames, "Color", true, 10},
    {"usage", GetDeclarationUsageNames, "PSize", false, 0},
};

TEST(EffectStatesTest, NameTables) {
  for (const NameCase &c : kNameCases) {
    std::string expected;
    DWORD value = c.lookup(c.text, expected);
    // A hit must write nothing and a miss must write something, so found is compared with
    // emptiness.
    EXPECT_EQ(c.found, expected.empty()) << c.table << " " << c.text;
    EXPECT_EQ(c.value, value) << c.table << " " << c.text;
  }
}

TEST(EffectStatesTest, ExpectedTextsListTheTableInByteOrder) {
  std::string expected;
  // "Constant" is not in the stage table, so the whole table is written out: upper case, sorted by
  // bytes, joined by ", ".
  GetTextureStageStateNames("Constant", expected);
  EXPECT_EQ(
      "ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BUMPENVLOFFSET, BUMPENVLSCALE, BUMPENVMAT00, BUMPENVMAT01, "
      "BUMPENVMAT10, BUMPENVMAT11, COLORARG0, COLORARG1, COLORARG2, COLOROP, RESULTARG, TEXCOORDINDEX, "
      "TEXTURETRANSFORMFLAGS",
      expected);
  // The lookups append, so without this clear the transform list would follow the stage list.
  expected.clear();
  GetTransformStateNames("World", expected);
  EXPECT_EQ(
      "PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, TEXTURE6, TEXTURE7, VIEW",
      expected);
  // A name lookup appends to what the caller had.
  expected = "x:";
  GetDeclarationUsageNames("Fog", expected);
  EXPECT_EQ("x:BINORMAL, BLENDINDICES, BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD", expected);
  expected.clear();
  // A value that no name matches lists the names that are valid for that one state, here the blend
  // factors of SRCBLEND.
  GetRenderStateValues(D3DRS_SRCBLEND, "BlendFactor", expected);
  EXPECT_EQ(
      "BOTHINVSRCALPHA, BOTHSRCALPHA, DESTALPHA, DESTCOLOR, INVDESTALPHA, INVDESTCOLOR, INVSRCALPHA, "
      "INVSRCCOLOR, ONE, SRCALPHA, SRCALPHASAT, SRCCOLOR, ZERO",
      expected);
}

TEST(EffectStatesTest, RenderStateTableHasSixtyNineNames) {
  std::string expected;
  // "?" matches no name, so the whole render state table is written.
  GetRenderStateNames("?", expected);
  // n names have n-1 separators, so the count starts at 1: "A, B, C" has two commas and gives 3.
  size_t names = 1;
  for (char c : expected) names += c == ',';
  EXPECT_EQ(69u, names);
}

// Selects which value function ValuesByKind calls for a case.
enum Family { Stage, Sampler, Render };

struct ValueCase {
  Family family;
  DWORD state;
  const char *text;
  DWORD value;
  // nullptr means the exact text is not checked, only that some text was written.
  const char *expected;  // empty: accepted
};

// The text index state takes a number, or one of these three flags.
const char *const kTexCoordExpected =
    "Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, CAMERASPACEREFLECTIONVECTOR";

// From the cases: "12abc" reads as 12 and "010" as 8 (leading zero is octal), "0x" is hex, and
// "Count2|Projected" gives 258 while the reversed order is refused. "1|CameraSpacePosition" gives
// 1, and float states return their bit pattern.
const ValueCase kValueCases[] = {
    {Stage, D3DTSS_COLOROP, "ModulateAlphaAddColor", 18, ""},
    {Stage, D3DTSS_COLOROP, "ModulateAlpha_AddColor", 0, nullptr},
    {Stage, D3DTSS_ALPHAOP, "lerp", 26, ""},
    {Stage, D3DTSS_COLORARG1, "Texture", 2, ""},
    {Stage, D3DTSS_COLORARG1, "Diffuse", 0, ""},
    {Stage, D3DTSS_COLORARG1, "Texture|Complement", 0,
     "CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR"},
    {Stage, D3DTSS_RESULTARG, "Temp", 5, ""},
    {Stage, D3DTSS_TEXCOORDINDEX, "1", 1, ""},
    {Stage, D3DTSS_TEXCOORDINDEX, "CameraSpacePosition", 0x20000, ""},
    {Stage, D3DTSS_TEXCOORDINDEX, "0x20001", 0x20001, ""},
    {Stage, D3DTSS_TEXCOORDINDEX, "1|CameraSpacePosition", 1, ""},
    {Stage, D3DTSS_TEXCOORDINDEX, "SphereMap", 0, kTexCoordExpected},
    {Stage, D3DTSS_TEXTURETRANSFORMFLAGS, "Count2|Projected", 258, ""},
    {Stage, D3DTSS_TEXTURETRANSFORMFLAGS, "Projected|Count2", 0, nullptr},
    {Stage, D3DTSS_BUMPENVMAT00, "0.5", Bits(0.5f), ""},
    {Stage, D3DTSS_BUMPENVLSCALE, "big", 0, "float number"},
    {Sampler, D3DSAMP_ADDRESSU, "MirrorOnce", 5, ""},
    {Sampler, D3DSAMP_MINFILTER, "Anisotropic", 3, ""},
    {Sampler, D3DSAMP_MINFILTER, "PyramidalQuad", 0, "ANISOTROPIC, LINEAR, NONE, POINT"},
    {Sampler, D3DSAMP_MAXANISOTROPY, "0x10", 16, ""},
    {Sampler, D3DSAMP_MIPMAPLODBIAS, "-1.5", Bits(-1.5f), ""},
    {Render, D3DRS_ALPHAREF, "0x80", 128, ""},
    {Render, D3DRS_ALPHAREF, "12abc", 12, ""},
    {Render, D3DRS_ALPHAREF, "010", 8, ""},
    {Render, D3DRS_ALPHAREF, "abc", 0, "dec or hex number"},
    {Render, D3DRS_FOGSTART, "0.5", Bits(0.5f), ""},
    {Render, D3DRS_DEPTHBIAS, "-0.001", Bits(-0.001f), ""},
    {Render, D3DRS_ZENABLE, "UseW", 2, ""},
    {Render, D3DRS_ZENABLE, "true", 1, ""},
    {Render, D3DRS_ZWRITEENABLE, "FALSE", 0, ""},
    {Render, D3DRS_ZWRITEENABLE, "USEW", 0, "TRUE or FALSE"},
    {Render, D3DRS_VERTEXBLEND, "Tweening", 255, ""},
    {Render, D3DRS_VERTEXBLEND, "0Weights", 256, ""},
    {Render, D3DRS_CULLMODE, "ccw", 3, ""},
    {Render, D3DRS_ALPHAFUNC, "GreaterEqual", 7, ""},
    {Render, D3DRS_STENCILPASS, "IncrSat", 4, ""},
    {Render, D3DRS_DIFFUSEMATERIALSOURCE, "Color2", 2, ""},
    {Render, D3DRS_BLENDOP, "RevSubtract", 3, ""},
    {Render, D3DRS_DEBUGMONITORTOKEN, "Disable", 1, ""},
    {Render, D3DRS_SRCBLEND, "SrcAlpha", 5, ""},
    {Render, D3DRS_FOGTABLEMODE, "Exp2", 2, ""},
};

TEST(EffectStatesTest, ValuesByKind) {
  for (const ValueCase &c : kValueCases) {
    std::string expected;
    // Picks the stage, sampler or render value lookup by the case's family.
    DWORD value = c.family == Stage     ? GetTextureStageStateValues(c.state, c.text, expected)
                  : c.family == Sampler ? GetSamplerStateValues(c.state, c.text, expected)
                                        : GetRenderStateValues(c.state, c.text, expected);
    EXPECT_EQ(c.value, value) << c.state << " " << c.text;
    // An empty expected string asserts the value was accepted with nothing written; a listed text
    // asserts the exact message.
    if (c.expected)
      EXPECT_EQ(c.expected, expected) << c.state << " " << c.text;
    else
      EXPECT_FALSE(expected.empty()) << c.state << " " << c.text;
  }
}

}  // namespace
