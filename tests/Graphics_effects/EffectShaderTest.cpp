// Shader elements: declarations, variants, links, generated headers,
// compiler messages, and techniques that fall back when the device refuses.
#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "Engine/Graphics/EffectFileParser.h"

namespace {

class EffectShaderTest : public EffectDeviceTest {
 protected:
  // Messages and vertex elements are copied out because the parser is destroyed when Parse
  // returns.
  std::unique_ptr<Effect> Parse(const std::string &text) {
    auto effect = std::make_unique<Effect>();
    EffectFileParser parser;
    parser.ParseText(text.data(), text.size(), effect.get());
    m_Messages = parser.messages;
    m_Elements = parser.GetVertexElements();
    return effect;
  }
  void RequireAssembler() {
    // A fatal assert in a void helper only ends the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_TRUE(AssemblerWorks()) << "the platform shader assembler refused a plain shader";
  }
  std::vector<std::string> m_Messages;
  std::vector<D3DVERTEXELEMENT9> m_Elements;
};

const char *const kPixelAsm = "<Code><![CDATA[ps_2_0\nmov oC0, c0\n]]></Code>";
const char *const kVertexAsm = "<Code><![CDATA[vs_2_0\ndcl_position v0\nmov oPos, v0\n]]></Code>";
// Two streams. In the second stream both registers use Number 0, which shows that offsets come
// from the types and not from the numbers.
const char *const kDeclaration =
    "<Declaration><Stream>"
    "<Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
    "<Register Number=\"1\" Type=\"Float3\" Semantics=\"Normal\"/>"
    "<Register Number=\"2\" Type=\"Float2\" Semantics=\"TexCoord\"/></Stream>"
    "<Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"TexCoord\"/>"
    "<Register Number=\"0\" Type=\"UByte4\" Semantics=\"BlendIndices\"/></Stream></Declaration>";

TEST_F(EffectShaderTest, DeclarationElementsAndMessages) {
  auto effect = Parse(std::string("<Effect><Technique><Pass><VertexShader>") + kDeclaration +
                      "</VertexShader></Pass></Technique></Effect>");
  struct E {
    WORD stream, offset;
    BYTE type, usage, index;
  };
  // Offsets add up each type's size within a stream (Float3 takes 12 bytes: 0, 12, 24) and restart
  // at 0 for a new stream. The TexCoord usage index counts across the whole declaration, so the
  // second TexCoord gets index 1. The list ends with the stream 0xFF, unused-type terminator.
  const E expected[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
                        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                        {1, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TEXCOORD, 1},
                        {1, 12, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0},
                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0}};
  ASSERT_EQ(6u, m_Elements.size());
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(expected[i].stream, m_Elements[i].Stream) << i;
    EXPECT_EQ(expected[i].offset, m_Elements[i].Offset) << i;
    EXPECT_EQ(expected[i].type, m_Elements[i].Type) << i;
    EXPECT_EQ(0, m_Elements[i].Method) << i;
    EXPECT_EQ(expected[i].usage, m_Elements[i].Usage) << i;
    EXPECT_EQ(expected[i].index, m_Elements[i].UsageIndex) << i;
  }
  EXPECT_TRUE(m_Messages.empty());

  // Each of the first four registers has one fault (missing semantics, negative number, unknown
  // type, unsupported semantic), and each fault gives one message and drops that register.
  Parse(
      "<Effect><Technique><Pass><VertexShader><Declaration><Stream>"
      "<Register Number=\"0\" Type=\"Float3\"/>"
      "<Register Number=\"-1\" Type=\"Float3\" Semantics=\"Normal\"/>"
      "<Register Number=\"1\" Type=\"Float5\" Semantics=\"TexCoord\"/>"
      "<Register Number=\"2\" Type=\"Float2\" Semantics=\"Fog\"/>"
      "<Register Number=\"3\" Type=\"Float2\" Semantics=\"TexCoord\"/>"
      "</Stream></Declaration></VertexShader></Pass></Technique></Effect>");
  std::vector<std::string> messages = {
      "Error in Declaration->Stream->Register->Semantics: empty value\n",
      "Error in Declaration->Stream->Register->Number: Find -1; Expected Integer\n",
      "Error in Declaration->Stream->Register->Type: Find Float5; Expected one of: COLOR, FLOAT1, FLOAT2, "
      "FLOAT3, "
      "FLOAT4, SHORT2, SHORT4, UBYTE4\n",
      "Error in Declaration->Stream->Register->Semantic: Find Fog; Expected one of: BINORMAL, BLENDINDICES, "
      "BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD\n",
  };
  EXPECT_EQ(messages, m_Messages);
  // The rejected TexCoord used up index 0; the offset did not move.
  ASSERT_EQ(2u, m_Elements.size());
  EXPECT_EQ(1, m_Elements[0].UsageIndex);
  EXPECT_EQ(0, m_Elements[0].Offset);
}

TEST_F(EffectShaderTest, CompilerMessagesEchoTheLineWithACaret) {
  std::string source = "line one\nline two\r\nline three\n";
  std::string messages = "memory(3,7): error X1: bad\r\nno position here\nmemory(9,1): error X2: outside\n";
  EXPECT_EQ(
      "memory(3,7): error X1: bad\nline three\n       ^\n"
      "memory(9,1): error X2: outside\n",
      ParseShaderCompilerErrors(source, messages));
  EXPECT_EQ("a(1,2): b(2,1): x\nsecond\n ^\n",
            ParseShaderCompilerErrors("first\nsecond", "a(1,2): b(2,1): x"));
  // A position not followed by a colon yields nothing.
  EXPECT_EQ("", ParseShaderCompilerErrors("x", "(1,2) missing colon"));
}

TEST_F(EffectShaderTest, GeneratedHeadersDeclareConstantsAndSamplers) {
  // Shaders are not created here (no code): only the header text is looked at.
  EffectFileParser parser;
  Effect effect;
  std::string text =
      "<Effect><Technique><Pass>"
      "<Stage><Texture Value=\"Variable:DiffuseMap\"/></Stage><Stage/><Stage><Texture "
      "Value=\"Variable:DiffuseMap\"/></Stage>"
      "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>"
      "<VertexShaderConstant Type=\"MatrixArray4x3\" ArraySize=\"57\" Value=\"Variable:BoneMatrices\"/>"
      "<VertexShaderConstant Type=\"float4\" ArraySize=\"3\" Value=\"Variable:Wide\"/>"
      "<VertexShaderConstant Type=\"Float4Array\" ArraySize=\"2\" Value=\"Variable:Rows\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"(1,1,1,1)\"/>"
      "<PixelShaderConstant Type=\"MatrixArray\" ArraySize=\"2\" Value=\"Variable:Pal\"/>"
      "</Pass></Technique></Effect>";
  parser.ParseText(text.data(), text.size(), &effect);
  // The lists of the last pass stay in the parser until the next pass.
  EXPECT_EQ(
      "float4x4 WorldViewProjectionMatrix : register(c0);\n"
      "float4x3 BoneMatrices[57] : register(c4);\n"
      "float4 Wide : register(c175);\n"
      "float4 Rows[2] : register(c178);\n"
      "CODE",
      parser.BuildVertexShaderHeader("CODE"));
  // Samplers take the register of their stage, so the empty stage 1 leaves s1 unused. Pixel
  // constants are numbered on their own, starting from c0.
  EXPECT_EQ(
      "sampler DiffuseMap : register(s0);\n"
      "sampler DiffuseMap : register(s2);\n"
      "\n"
      "float4x4 Pal[2] : register(c0);\n"
      "\n"
      "CODE",
      parser.BuildPixelShaderHeader("CODE"));
}

TEST_F(EffectShaderTest, TechniqueFallsBackWhenTheDeviceRefusesItsShader) {
  ASSERT_NO_FATAL_FAILURE(RequireAssembler());
  std::string text =
      std::string(
          "<Effect><Name>Ice</Name>"
          "<Technique><Name>Shaded</Name><Pass><PixelShader>") +
      kPixelAsm +
      "</PixelShader></Pass></Technique>"
      "<Technique><Name>Fixed</Name><Pass><RenderState State=\"Lighting\" Value=\"TRUE\"/></Pass>"
      "</Technique></Effect>";
  auto taken = Parse(text);
  ASSERT_EQ(2, taken->GetTechniqueCount());
  EXPECT_EQ("Shaded", taken->GetTechnique(0).GetName());
  EXPECT_EQ(1u, taken->GetTechnique(0).GetPass(0).GetPixelShaders().size());
  EXPECT_TRUE(m_Messages.empty());

  // The ps_2_0 shader cannot be created under this cap, so its technique is dropped with a
  // message, and only the fixed-function one remains.
  m_Device.m_dwMaxPixelShaderVersion = 0xFFFF0101;  // ps_1_1 at most
  auto refused = Parse(text);
  ASSERT_EQ(1, refused->GetTechniqueCount());
  EXPECT_EQ("Fixed", refused->GetTechnique(0).GetName());
  ASSERT_EQ(1u, m_Messages.size());
  EXPECT_EQ("Effect Ice: Failed to create pixel shader: D3DERR_INVALIDCALL\n", m_Messages[0]);
}

TEST_F(EffectShaderTest, CompileErrorsLoseOnlyTheVariant) {
  // Both code blocks fail: the assembler rejects the unknown instruction, and the HLSL has broken
  // syntax.
  auto effect = Parse(
      "<Effect><Technique><Pass><PixelShader><Code><![CDATA[ps_2_0\nbogus r0\n]]></Code></PixelShader>"
      "<VertexShader><Code Type=\"HLSL\"><![CDATA[float4 main( : POSITION {]]></Code></VertexShader>"
      "</Pass></Technique></Effect>");
  // The technique survives and only the pixel variant is lost, with one message per failed shader.
  ASSERT_EQ(1, effect->GetTechniqueCount());
  EXPECT_TRUE(effect->GetTechnique(0).GetPass(0).GetPixelShaders().empty());
  ASSERT_EQ(2u, m_Messages.size());
  EXPECT_EQ(0u, m_Messages[0].find("Error in pixel shader: \n"));
  EXPECT_EQ(0u, m_Messages[1].find("Error in vertex shader: "));
}

TEST_F(EffectShaderTest, MatchVariantsAndDefaults) {
  ASSERT_NO_FATAL_FAILURE(RequireAssembler());
  std::string variants;
  // Four variants for the values 3 to 6; only the first carries Default="3".
  for (int equal = 3; equal <= 6; ++equal)
    variants += "<PixelShader><Match Value=\"Variable:SpecularPow\" Equal=\"" + std::to_string(equal) + "\"" +
                (equal == 3 ? " Default=\"3\"" : "") + "/>" + kPixelAsm + "</PixelShader>";
  auto effect = Parse("<Effect><Technique><Pass>" + variants + "</Pass></Technique></Effect>");
  ASSERT_EQ(1, effect->GetTechniqueCount());
  Technique &t = effect->GetTechnique(0);
  const auto &shaders = t.GetPass(0).GetPixelShaders();
  ASSERT_EQ(4u, shaders.size());
  // The match variable is created as a DWORD and takes the default 3.
  EXPECT_EQ(TVDWORD, t.GetVariable("SpecularPow")->GetType());
  EXPECT_EQ(3u, *t.GetVariable("SpecularPow")->GetDWORD());
  EXPECT_EQ(6u, shaders[3].matchValue);

  // With the value 3, the first variant is set; 5 picks the third variant; 9 matches nothing, and
  // with no fallback no shader is set.
  t.GetPass(0).Apply();
  EXPECT_EQ(shaders[0].shader.Get(), m_Device.m_pPixelShader);
  t.SetDWORD("SpecularPow", 5);
  t.GetPass(0).Apply();
  EXPECT_EQ(shaders[2].shader.Get(), m_Device.m_pPixelShader);
  t.SetDWORD("SpecularPow", 9);
  t.GetPass(0).Apply();
  EXPECT_EQ(nullptr, m_Device.m_pPixelShader);

  // A negative default is not stored; a bad Match is reported.
  auto other = Parse(std::string("<Effect><Technique><Pass><PixelShader>"
                                 "<Match Value=\"Variable:Mode\" Equal=\"1\" Default=\"-5\"/>") +
                     kPixelAsm +
                     "</PixelShader><PixelShader><Match Value=\"Mode\" Equal=\"1\"/>"
                     "<Match Value=\"Variable:Mode\"/></PixelShader></Pass></Technique></Effect>");
  // With the negative default refused, Mode is left with no type. The second pixel shader's Match
  // without the "Variable:" prefix and the Match without Equal each give one message.
  EXPECT_EQ(TVUndefined, other->GetTechnique(0).GetVariable("Mode")->GetType());
  EXPECT_EQ((std::vector<std::string>{"Expected variable in 'Value' attribute\n",
                                      "Expected integer in 'Equal' attribute\n"}),
            m_Messages);
}

TEST_F(EffectShaderTest, NamedShadersAreSharedByLinks) {
  ASSERT_NO_FATAL_FAILURE(RequireAssembler());
  // BumpVS is defined in the first technique and linked from the second. The vertex shader link
  // "Later" names something that only a pixel shader defines, further down.
  auto effect = Parse(std::string("<Effect><Technique><Pass><VertexShader Name=\"BumpVS\">") + kDeclaration +
                      kVertexAsm +
                      "</VertexShader><VertexShader Link=\"Later\"/></Pass></Technique>"
                      "<Technique><Pass><VertexShader Link=\"BumpVS\"/><PixelShader Name=\"Later\">" +
                      kPixelAsm + "</PixelShader></Pass></Technique></Effect>");
  ASSERT_EQ(2, effect->GetTechniqueCount());
  const auto &a = effect->GetTechnique(0).GetPass(0).GetVertexShaders();
  const auto &b = effect->GetTechnique(1).GetPass(0).GetVertexShaders();
  ASSERT_EQ(1u, a.size());
  ASSERT_EQ(1u, b.size());
  // The link shares the same shader and declaration objects, and only one vertex shader is
  // created.
  EXPECT_EQ(a[0].shader.Get(), b[0].shader.Get());
  EXPECT_EQ(a[0].declaration.Get(), b[0].declaration.Get());
  EXPECT_EQ(1u, m_Device.m_CreatedVertexShaders.size());
  // The unresolved link is reported and dropped, leaving the first pass with one vertex shader.
  EXPECT_EQ((std::vector<std::string>{"Can't find link to vertex shader Later\n"}), m_Messages);
}

TEST_F(EffectShaderTest, VertexShaderWithoutDeclarationDropsTheTechnique) {
  ASSERT_NO_FATAL_FAILURE(RequireAssembler());
  // With no declaration, creating the vertex declaration fails, so the first technique is dropped
  // and the empty second one stays.
  auto effect = Parse(std::string("<Effect><Name>Fx</Name><Technique><Pass><VertexShader>") + kVertexAsm +
                      "</VertexShader></Pass></Technique><Technique><Pass/></Technique></Effect>");
  EXPECT_EQ(1, effect->GetTechniqueCount());
  ASSERT_EQ(1u, m_Messages.size());
  EXPECT_EQ("Effect Fx: Failed to create vertex declaration: D3DERR_INVALIDCALL\n", m_Messages[0]);
}

TEST_F(EffectShaderTest, HlslConstantsLandAtTheGeneratedRegisters) {
  std::string text =
      "<Effect><Technique><Pass>"
      "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjection\"/>"
      "<VertexShaderConstant Type=\"Float4\" Register=\"6\" Value=\"Variable:Tint\"/>"
      "<VertexShader>" +
      std::string(kDeclaration) +
      "<Code Type=\"hlsl\"><![CDATA[\n"
      "float4 main(float4 p : POSITION, out float4 c : COLOR0) : POSITION {\n"
      "  c = Tint;\n"
      "  return mul(p, WorldViewProjection);\n"
      "}\n]]></Code></VertexShader></Pass></Technique></Effect>";
  auto effect = Parse(text);
  ASSERT_EQ(1, effect->GetTechniqueCount());
  Technique &t = effect->GetTechnique(0);
  ASSERT_FALSE(t.GetPass(0).GetVertexShaders().empty())
      << "the platform HLSL compiler did not take the shader: " << (m_Messages.empty() ? "" : m_Messages[0]);
  EXPECT_TRUE(m_Messages.empty());
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 1, 2, 3);
  t.SetMatrix("WorldViewProjection", m);
  t.SetVector("Tint", D3DXVECTOR4(0.25f, 0.5f, 0.75f, 1));
  t.GetPass(0).Apply();
  ASSERT_EQ(2u, m_Device.m_VertexConstants.size());
  EXPECT_EQ(0u, m_Device.m_VertexConstants[0].firstRegister);
  EXPECT_EQ(4u, m_Device.m_VertexConstants[0].count);
  // Index 13 is the y translation (_42), so the matrix is sent in D3DX row order: four registers
  // from c0.
  EXPECT_EQ(2.0f, m_Device.m_VertexConstants[0].data[13]);
  EXPECT_EQ(6u, m_Device.m_VertexConstants[1].firstRegister);
  // The second upload is Tint at c6, whose y is 0.5.
  EXPECT_EQ(0.5f, m_Device.m_VertexConstants[1].data[1]);
}

}  // namespace
