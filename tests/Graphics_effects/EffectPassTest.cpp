// Passes through the state cache, techniques and their variables, effects.
#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "Engine/Graphics/Effect.h"

namespace {

// Reuses the device fixture: m_Device records each device call as a text entry in m_Calls, and
// Count matches entries by their leading text, such as "RS" or "TSS 0 1=1".
typedef EffectDeviceTest EffectPassTest;

TEST_F(EffectPassTest, AppliesExactlyItsStatesAndSwitchesOffTheNextStage) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  // Stage 2 is first set to modulate in the cache, so the pass's switch-off of stage 2 shows up as
  // real device calls instead of being filtered as unchanged.
  cache->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_MODULATE);
  cache->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  // Only the pass's own calls should be compared, so the setup calls are dropped.
  m_Device.m_Calls.clear();
  EffectPass pass;
  pass.MakeLocalRenderState(D3DRS_ALPHABLENDENABLE, 1, nullptr);
  pass.MakeLocalTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD, nullptr);
  pass.MakeLocalSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR, nullptr);
  pass.MakeLocalTexture(1, nullptr);
  pass.MakeLocalTransformationVariable(D3DTS_VIEW, nullptr);
  pass.Apply();
  // Order is render states, stage states, samplers, textures, then the stage after the highest
  // used stage (1 here) is switched off, then transforms, then the pixel shader is unset because
  // the pass has none. With the D3D9 values, "RS 27=1" is alpha blend on, "TSS 0 1=7" is colour op
  // add, "SAMP 1 5=2" is linear magnification, and "TSS 2 1=1" and "TSS 2 4=1" disable colour and
  // alpha at stage 2.
  std::vector<std::string> expected = {
      "RS 27=1",   "TSS 0 1=7",  "SAMP 1 5=2", "TEX 1 none", "TSS 2 1=1",
      "TSS 2 4=1", "TEX 2 none", "XFORM 2",    "PS none",
  };
  EXPECT_EQ(expected, m_Device.m_Calls);
  // Unchanged states cost no device call the second time.
  m_Device.m_Calls.clear();
  // Only RS, TSS and SAMP are filtered by the cache; texture, transform and shader calls are not
  // checked here.
  pass.Apply();
  EXPECT_EQ(0u, m_Device.Count("RS") + m_Device.Count("TSS") + m_Device.Count("SAMP"));
}

TEST_F(EffectPassTest, StageSwitchOffDependsOnTheHighestStage) {
  // A pass with no stage entries has no highest stage, so stage 0 itself is disabled and unbound.
  EffectPass none;
  none.MakeLocalRenderState(D3DRS_LIGHTING, 0, nullptr);
  none.Apply();
  EXPECT_EQ(1u, m_Device.Count("TSS 0 1=1"));
  EXPECT_EQ(1u, m_Device.Count("TEX 0 none"));

  m_Device.m_Calls.clear();
  EffectPass full;
  // Stage 7 is the last of the eight stages, so there is no following stage to switch off and only
  // the sampler call and the shader unset remain.
  full.MakeLocalSamplerState(7, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP, nullptr);
  full.Apply();
  EXPECT_EQ((std::vector<std::string>{"SAMP 7 1=3", "PS none"}), m_Device.m_Calls);

  // Stage numbers past the cache are refused when added.
  EffectPass bad;
  // Stages 8 and 9 fall outside the cache's stages 0 to 7, so each add returns false.
  EXPECT_FALSE(bad.MakeLocalTextureStageState(8, D3DTSS_COLOROP, 1, nullptr));
  EXPECT_FALSE(bad.MakeLocalSamplerState(9, D3DSAMP_ADDRESSU, 1, nullptr));
  EXPECT_FALSE(bad.MakeLocalTexture(8, nullptr));
  // A refused entry is not stored.
  EXPECT_TRUE(bad.GetTextureStageStates().empty());
}

TEST_F(EffectPassTest, VariableBoundEntriesSendTheCurrentValue) {
  auto op = std::make_shared<EffectVariable>("Op", "Fx");
  op->SetDWORD(D3DTOP_ADD);
  EffectPass pass;
  // The literal 99 is ignored while a variable is bound: Apply reads the variable each time,
  // sending 7 (add) first and then 10 (subtract) after the change.
  pass.MakeLocalTextureStageState(0, D3DTSS_COLOROP, 99, op);
  pass.Apply();
  EXPECT_EQ(1u, m_Device.Count("TSS 0 1=7"));
  op->SetDWORD(D3DTOP_SUBTRACT);
  pass.Apply();
  EXPECT_EQ(1u, m_Device.Count("TSS 0 1=10"));
}

// A DWORD variable behind a float4 constant (byte factors set for the
// fixed-function states) arrives as its bytes over 255, not as the unset vector.
TEST_F(EffectPassTest, DwordVariableReachesAFloat4ConstantAsItsBytes) {
  FakePixelShader shader;
  auto factor = std::make_shared<EffectVariable>("EnvironmentFactor", "Fx");
  // Worked bytes: alpha 0x80, red 0xFF, green 0x40, blue 0x00, sent as red, green, blue, alpha,
  // each over 255, giving 1, 64/255, 0 and 128/255.
  factor->SetDWORD(0x80FF4000);
  EffectPass pass;
  pass.AddPixelShaderConstant(2, Float4, 1, factor);
  pass.AddPixelShader(&shader, 0, nullptr);
  pass.Apply();
  // Exactly one upload: register 2 with the converted vector.
  ASSERT_EQ(1u, m_Device.m_PixelConstants.size());
  const std::vector<float> &data = m_Device.m_PixelConstants[0].data;
  EXPECT_FLOAT_EQ(1.0f, data[0]);
  EXPECT_FLOAT_EQ(64.0f / 255.0f, data[1]);
  EXPECT_FLOAT_EQ(0.0f, data[2]);
  EXPECT_FLOAT_EQ(128.0f / 255.0f, data[3]);
}

TEST_F(EffectPassTest, ShaderVariantsFollowTheirMatchVariable) {
  FakePixelShader matched, fallback;
  auto pow = std::make_shared<EffectVariable>("SpecularPow", "Fx");
  auto color = std::make_shared<EffectVariable>("Color", "Fx");
  color->SetVector(D3DXVECTOR4(1, 2, 3, 4));
  EffectPass pass;
  pass.AddPixelShaderConstant(5, Float4, 1, color);
  pass.AddPixelShader(&matched, 3, pow);
  pass.AddPixelShader(&fallback, 0, nullptr);
  // A count of 2 after a single AddPixelShader shows that the pass takes a reference to the shader
  // it stores.
  EXPECT_EQ(2u, matched.m_uRefs);

  // A match value of 3 selects the first variant, and the pass's constants go out with it:
  // register 5 holds Color, whose z is 3.
  pow->SetDWORD(3);
  pass.Apply();
  EXPECT_EQ(&matched, m_Device.m_pPixelShader);
  ASSERT_EQ(1u, m_Device.m_PixelConstants.size());
  EXPECT_EQ(5u, m_Device.m_PixelConstants[0].firstRegister);
  EXPECT_EQ(3.0f, m_Device.m_PixelConstants[0].data[2]);
  // No variant matches 4, so the entry with no match variable is used as the fallback.
  pow->SetDWORD(4);
  pass.Apply();
  EXPECT_EQ(&fallback, m_Device.m_pPixelShader);

  // Without a fallback, an unmatched value leaves no pixel shader set and sends none of the pass's
  // pixel constants.
  EffectPass only;
  only.AddPixelShaderConstant(0, Float4, 1, color);
  only.AddPixelShader(&matched, 3, pow);
  pow->SetDWORD(0);
  m_Device.m_PixelConstants.clear();
  m_Device.m_Calls.clear();
  only.Apply();
  EXPECT_EQ(nullptr, m_Device.m_pPixelShader);
  EXPECT_TRUE(m_Device.m_PixelConstants.empty());
}

TEST_F(EffectPassTest, VertexConstantsSendTheVariableCounts) {
  FakeVertexShader shader;
  FakeDeclaration declaration;
  auto bones = std::make_shared<EffectVariable>("Bones", "Fx");
  // Capacity 4, but only 3 matrices are set, so the upload covers 3 × 4 = 12 registers rather than
  // 16.
  bones->SetArrayCapacity(4);
  D3DXMATRIX m[3];
  for (auto &x : m) D3DXMatrixIdentity(&x);
  bones->SetMatrixArray(m, 3);
  auto rows = std::make_shared<EffectVariable>("Rows", "Fx");
  rows->SetArrayCapacity(6);
  // An empty array sets a count of 0, so register 30 gets no upload.
  rows->SetVectorArray(nullptr, 0);
  // Both stage states are preset to other values so that the shader's resets show as device calls:
  // "TSS 7 11=7" sets stage 7's texture coordinate index to 7, and "TSS 3 24=0" turns off stage
  // 3's texture transform.
  CDeviceStateManager::GetInstance()->SetTextureStageState(7, D3DTSS_TEXCOORDINDEX, 0);
  CDeviceStateManager::GetInstance()->SetTextureStageState(3, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  EffectPass pass;
  pass.AddVertexShaderConstant(10, MatrixArray, 4, bones);
  pass.AddVertexShaderConstant(30, MatrixArray4x3, 6, rows);
  pass.AddVertexShader(&shader, &declaration, 0, nullptr);
  pass.Apply();
  EXPECT_EQ(1u, m_Device.Count("VSC 10 12"));
  EXPECT_EQ(0u, m_Device.Count("VSC 30"));
  EXPECT_EQ(1u, m_Device.Count("VS set"));
  EXPECT_EQ(1u, m_Device.Count("DECL set"));
  // With a vertex shader every stage reads its own coordinates untransformed.
  EXPECT_EQ(1u, m_Device.Count("TSS 7 11=7"));
  EXPECT_EQ(1u, m_Device.Count("TSS 3 24=0"));

  // Emptying the array after the first Apply removes that upload as well.
  bones->SetMatrixArray(nullptr, 0);
  m_Device.m_Calls.clear();
  pass.Apply();
  EXPECT_EQ(0u, m_Device.Count("VSC"));
}

TEST_F(EffectPassTest, StreamSemanticsSetRequirements) {
  EffectPass pass;
  pass.SetStreamSemantics({"Position", "Tangent"});
  // Listing "Tangent" sets the tangent requirement.
  EXPECT_TRUE(pass.RequiresTangents());
  EffectPass lower;
  lower.SetStreamSemantics({"tangent"});
  // Semantic names are matched with case, so "tangent" does not count, while Position is still
  // reported as required.
  EXPECT_FALSE(lower.RequiresTangents());
  EXPECT_TRUE(lower.GetRequirement(EffectPass::Position));
  // Clear drops every requirement, Position included.
  lower.Clear();
  EXPECT_FALSE(lower.GetRequirement(EffectPass::Position));
}

TEST(TechniqueTest, CopiesOwnTheirNamedVariablesAndShareLiterals) {
  // Made first, so it outlives the passes that hold it.
  FakePixelShader shader;
  // Named variables are declared on the technique before the pass binds them.
  Technique source;
  source.SetEffectName("Fx");
  source.DeclareVariable("Op", 0);
  EffectPass pass;
  pass.MakeLocalTextureStageState(0, D3DTSS_COLOROP, 0, source.GetVariable("Op"));
  pass.MakeLocalRenderState(D3DRS_ALPHAREF, 5, nullptr);
  source.DeclareVariable("Mode", 0);
  pass.AddPixelShader(&shader, 3, source.GetVariable("Mode"));
  source.AddPass(pass);
  source.SetDWORD("Op", 4);

  // The copy gets its own named variables and re-points its passes to them, so setting Op to 7 on
  // the copy leaves the source's Op and the source's pass at 4.
  Technique copy(source);
  copy.SetDWORD("Op", 7);
  EXPECT_EQ(4u, *source.GetVariable("Op")->GetDWORD());
  EXPECT_EQ(7u, *copy.GetPass(0).GetTextureStageStates()[0].variable->GetDWORD());
  EXPECT_EQ(4u, *source.GetPass(0).GetTextureStageStates()[0].variable->GetDWORD());
  // Render state entry with a literal value: both techniques hold the same variable pointer.
  EXPECT_EQ(source.GetPass(0).GetRenderStates()[0].variable, copy.GetPass(0).GetRenderStates()[0].variable);
  EXPECT_TRUE(copy.HasVariable("Op"));
  // Shader match variables follow the copy's own variables too.
  EXPECT_EQ(copy.GetVariable("Mode"), copy.GetPass(0).GetPixelShaders()[0].matchVariable);
  EXPECT_EQ(source.GetVariable("Mode"), source.GetPass(0).GetPixelShaders()[0].matchVariable);
}

TEST(TechniqueTest, VariablesByName) {
  Technique t;
  t.SetEffectName("Snow");
  LogWatch log;
  // Setting an unknown name logs an error naming both the variable and the effect, and creates
  // nothing.
  t.SetVector("Missing", D3DXVECTOR4(1, 1, 1, 1));
  EXPECT_EQ("Error: Can't find variable \"Missing\" in effect \"Snow\"\n", log.Text());
  EXPECT_EQ(nullptr, t.FindVariable("Missing"));
  // GetVariable creates the entry, so FindVariable then finds it; HasVariable stays false because
  // it was never declared.
  t.GetVariable("Missing");
  EXPECT_NE(nullptr, t.FindVariable("Missing"));
  EXPECT_FALSE(t.HasVariable("Missing"));

  // Each declaration records its pass index (0, then 2), so pass 1 does not use Params. The tuning
  // names from the first declaration are kept.
  t.DeclareVariable("Params", 0, "Size");
  t.DeclareVariable("Params", 2, "Other");
  EXPECT_TRUE(t.IsVariableUsedInPass(2, "Params"));
  EXPECT_FALSE(t.IsVariableUsedInPass(1, "Params"));
  EXPECT_EQ("Size", t.FindVariable("Params")->tuningNames[0]);
  // Renaming the effect also renames the effect on variables that already exist.
  t.SetEffectName("Ice");
  EXPECT_EQ("Ice", t.GetVariable("Params")->GetEffectName());
}

TEST_F(EffectPassTest, ApplyPassCallsTheCallbackForAnyIndex) {
  Technique t;
  EffectPass pass;
  pass.MakeLocalRenderState(D3DRS_FOGENABLE, 1, nullptr);
  t.AddPass(pass);
  int calls = 0;
  t.SetPassCallback([&](Technique &) { ++calls; });
  // Indices -1 and 1 are out of range for the single pass: the callback still runs, but no state
  // is applied.
  t.ApplyPass(-1);
  t.ApplyPass(1);
  EXPECT_EQ(2, calls);
  EXPECT_EQ(0u, m_Device.Count("RS 28"));
  // Only the valid index applies the pass: "RS 28=1" is fog enable.
  t.ApplyPass(0);
  EXPECT_EQ(1u, m_Device.Count("RS 28=1"));
}

TEST(TechniqueTest, TuningLinksSetOneComponentAndEndWithTheTechnique) {
  TuningControl tuning;
  float &size = tuning.GetValue("Fx.ParticleSize", 2.5f);
  {
    Technique t;
    // Only the first of the four tuning names is non-empty, so only the x component is linked.
    t.DeclareVariable("ParticleParams", 0, "ParticleSize", "", "", "");
    t.GetVariable("ParticleParams")->SetVector(D3DXVECTOR4(1, 1, 1, 1));
    // With the prefix, the link key becomes "Fx.ParticleSize", and registering writes the current
    // 2.5 into x at once.
    t.RegisterTuningValues(tuning, "Fx.");
    EXPECT_EQ(D3DXVECTOR4(2.5f, 1, 1, 1), *t.GetVariable("ParticleParams")->GetVector());
    size = 4.0f;
    tuning.NotifyLinks("Fx.ParticleSize");
    EXPECT_EQ(D3DXVECTOR4(4, 1, 1, 1), *t.GetVariable("ParticleParams")->GetVector());
    // A copy does not inherit the links.
    Technique copy(t);
    size = 5.0f;
    tuning.NotifyLinks("Fx.ParticleSize");
    // The copy kept the 4 it held when copied and did not receive 5.
    EXPECT_EQ(4.0f, copy.GetVariable("ParticleParams")->GetVector()->x);
    EXPECT_EQ(1u, tuning.GetLinkCount(1));
  }
  // The technique is gone: its link is dropped, not called.
  size = 8.0f;
  tuning.NotifyLinks("Fx.ParticleSize");
  // Notifying after the technique was destroyed removes its link rather than writing through it.
  EXPECT_EQ(0u, tuning.GetLinkCount(1));
}

TEST_F(EffectPassTest, SelectTechniqueTakesTheFirstThatValidates) {
  FakePixelShader shader;
  Effect effect;
  effect.SetName("Fx");
  Technique withShader;
  EffectPass pass;
  pass.AddPixelShader(&shader, 0, nullptr);
  withShader.AddPass(pass);
  Technique plain;
  plain.SetName("Plain");
  plain.AddPass(EffectPass());
  effect.AddTechnique(withShader);
  effect.AddTechnique(plain);

  // With every validation failing, SelectTechnique logs an error and returns a technique with no
  // passes.
  m_Device.m_ValidateResult = D3DERR_INVALIDCALL;
  LogWatch log;
  EXPECT_EQ(0, effect.SelectTechnique().GetPassCount());
  EXPECT_TRUE(Contains(log.Text(), "Error: Can't find valid technique in effect Fx\n"));
  m_Device.m_ValidateResult = S_OK;
  // Once validation succeeds, the first technique in order is chosen, even though a later one is
  // plain.
  EXPECT_EQ(&effect.GetTechnique(0), &effect.SelectTechnique());
  // Validation runs inside a state bracket.
  EXPECT_EQ(0u, CDeviceStateManager::GetInstance()->GetOpenBracketCount());
}

TEST(EffectTest, ConditionTexturesMatchAsASet) {
  Effect effect;
  effect.AddConditionTexture("Diffuse", nullptr);
  effect.AddConditionTexture("Bump", "Normal");
  // Order does not matter, but the sets must be equal: a missing or an extra name fails.
  EXPECT_TRUE(effect.MatchesConditionTextures({"Bump", "Diffuse"}));
  EXPECT_FALSE(effect.MatchesConditionTextures({"Diffuse"}));
  EXPECT_FALSE(effect.MatchesConditionTextures({"Diffuse", "Bump", "Env"}));
  // A null type is stored as an empty string.
  EXPECT_EQ("", effect.GetConditionTextureList()[0].type);
}

}  // namespace
