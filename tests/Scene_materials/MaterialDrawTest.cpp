// Materials drawing on the headless device: diffuse times light map, and the
// OmniPass sequence of an ambient pass and passes per enabled light.
#include "MaterialTestSupport.h"

namespace {

// The ambient part: diffuse texture times the texture factor, which carries
// the ambient colour.
const char *const kAmbientTechnique =
    "<Technique><Name>Ambient</Name><Pass>"
    "<RenderState State=\"ZENABLE\" Value=\"FALSE\"/><RenderState State=\"ALPHABLENDENABLE\" "
    "Value=\"FALSE\"/>"
    "<RenderState State=\"TEXTUREFACTOR\" Value=\"Variable:TextureFactor\"/>"
    "<Stage><Texture Value=\"Variable:Diffuse\"/>"
    "<TextureStageState State=\"COLOROP\" Value=\"MODULATE\"/>"
    "<TextureStageState State=\"COLORARG1\" Value=\"TEXTURE\"/></Stage>"
    "</Pass></Technique>";

// Each pass adds the material-times-light diffuse colour of its light.
const char *const kLightPass =
    "<Pass><RenderState State=\"ZENABLE\" Value=\"FALSE\"/><RenderState State=\"LIGHTING\" Value=\"FALSE\"/>"
    "<RenderState State=\"ALPHABLENDENABLE\" Value=\"TRUE\"/>"
    "<RenderState State=\"SRCBLEND\" Value=\"ONE\"/><RenderState State=\"DESTBLEND\" Value=\"ONE\"/>"
    "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:LightMaterialDiffuse\"/>"
    "<PixelShader><Code><![CDATA[ps_2_0\nmov oC0, c0\n]]></Code></PixelShader></Pass>";

// Extends MaterialTest with the two effect files of an OmniPass setup and a material that picks
// them.
class MaterialDrawTest : public MaterialTest {
 protected:
  void PutOmniPassEffects() {
    // Registers "Basic.Ambient" with its single Ambient technique and "Lit", whose OmniPass
    // technique holds kLightPass twice. The tests below therefore expect two passes per enabled
    // light after the one ambient pass: three lights give 1 + 2 × 3 = 7.
    m_Storage.Put("ambient.xml", EffectFile("Basic.Ambient", {"Diffuse"}, kAmbientTechnique));
    m_Storage.Put("lit.xml", EffectFile("Lit", {"Diffuse"},
                                        std::string("<Technique><Name>OmniPass</Name>") + kLightPass +
                                            kLightPass + "</Technique>"));
  }
  // The diffuse map is solid white, so the per-light colour the passes send equals the light's own
  // diffuse colour.
  Material *LitMaterial() {
    Material *material = NewMaterial("Lit");
    material->SetEffectNameTemplate("Lit");
    GiveMap(material, MaterialEffect::SlotDiffuse, SolidTexture(0xFFFFFFFF));
    return material;
  }
};

// With both a diffuse map and a light map present, the material is expected to choose DiffuseLight
// over Basic.Plain. Each channel is the product of the two texels over 255: red 0x80 × 0x80 / 0xFF
// ≈ 0x40, green 0x40 → 0x20, blue 0xC0 → 0x60, hence 0xFF402060 within 2 for rounding.
TEST_F(MaterialDrawTest, DiffuseTimesLightMap) {
  m_Storage.Put("plain.xml", EffectFile("Basic.Plain", {}, SimpleTechnique("plain")));
  m_Storage.Put("dl.xml", EffectFile("Basic.DiffuseLight", {"Diffuse", "Light"}, kDiffuseLightTechnique));
  Material *material = NewMaterial("Ground");
  GiveMap(material, MaterialEffect::SlotDiffuse, SolidTexture(0xFF8040C0));
  GiveMap(material, MaterialEffect::SlotLight, SolidTexture(0xFF808080));
  // The light map reads texture set 1. DrawQuad puts the same coordinates in both sets, so the
  // colour is unaffected; the index is checked at the end as the technique's LightTexCoordIndex
  // variable.
  material->GetMaterialEffect().GetLightMap()->SetTexCoordIndex(1);
  ASSERT_EQ(1, material->GetPassCount());
  ASSERT_EQ("DiffuseLight", material->GetTechnique()->GetName());
  EXPECT_TRUE(ColorNear(RenderCentre(material), 0xFF402060, 2));
  EXPECT_EQ(1u, *material->GetTechnique()->GetVariable("LightTexCoordIndex")->GetDWORD());
}

TEST_F(MaterialDrawTest, OmniPassNumbersAmbientAndLightPasses) {
  PutOmniPassEffects();
  Material *material = LitMaterial();
  // Without lights only the ambient pass is drawn.
  ASSERT_EQ(1, material->GetPassCount());
  ASSERT_TRUE(material->IsOmniPass());
  ASSERT_NE(nullptr, material->GetAmbientTechnique());
  EXPECT_EQ("Ambient", material->GetAmbientTechnique()->GetName());

  // Slots 0, 2 and 5: the gaps must not shift which light a pass reads.
  SetLight(0, 0.125f, 0, 0);
  SetLight(2, 0, 0.25f, 0);
  SetLight(5, 0, 0, 0.125f);
  // Light passes are expected to carry this bias, while the ambient pass keeps 0.
  SetMultipassDepthBias(-0.25f);
  ASSERT_EQ(7, material->GetPassCount());
  const MaterialEffect &effect = material->GetMaterialEffect();
  // Pass 0 is the ambient pass and its entry is unused. Passes 1–2 use light 0, passes 3–4 light
  // 2, and passes 5–6 light 5.
  const int expectedLights[7] = {0, 0, 0, 2, 2, 5, 5};
  for (int pass = 0; pass < 7; ++pass) {
    if (pass > 0) {
      EXPECT_EQ(expectedLights[pass], effect.GetLightSlotForPass(pass)) << pass;
    }
    // Each Apply runs in its own state block, as DrawQuad does, so one pass's states cannot leak
    // into the checks of the next.
    m_pStates->PushStates();
    ASSERT_EQ(S_OK, material->Apply(m_device, pass));
    // Only the ambient pass writes depth.
    EXPECT_EQ(pass == 0 ? (DWORD)TRUE : (DWORD)FALSE, m_pStates->GetRenderState(D3DRS_ZWRITEENABLE)) << pass;
    const DWORD bias = m_pStates->GetRenderState(D3DRS_DEPTHBIAS);
    float biasValue;
    // D3DRS_DEPTHBIAS holds the bits of a float in a DWORD; memcpy reads them back as a float.
    std::memcpy(&biasValue, &bias, sizeof(biasValue));
    EXPECT_EQ(pass == 0 ? 0.0f : -0.25f, biasValue) << pass;
    if (pass > 0) {
      // The per-light values of this pass's light, times the white material.
      D3DXVECTOR4 diffuse = *material->GetTechnique()->GetVariable("LightMaterialDiffuse")->GetVector();
      D3DLIGHT9 light;
      m_pStates->GetLight(expectedLights[pass], &light);
      EXPECT_EQ(light.Diffuse.r, diffuse.x) << pass;
      EXPECT_EQ(light.Diffuse.g, diffuse.y) << pass;
      // 0.08 is the value expected for the Attenuation1 of 0.5 that SetLight gives every light;
      // the next test covers an attenuation of 0.
      D3DXVECTOR4 range = *material->GetTechnique()->GetVariable("LightRangeValues")->GetVector();
      EXPECT_FLOAT_EQ(0.08f, range.w);
      // SetLight stores the slot number in Position.x, so this shows which light the pass was set
      // up for.
      EXPECT_EQ((float)expectedLights[pass],
                material->GetTechnique()->GetVariable("LightPosition")->GetVector()->x);
    } else {
      // kAmbientTechnique sets only COLORARG1, yet stage 0 is expected to read the texture factor
      // as its second argument.
      EXPECT_EQ((DWORD)FALSE, m_pStates->GetRenderState(D3DRS_LIGHTING));
      EXPECT_EQ((DWORD)D3DTA_TFACTOR, m_pStates->GetTextureStageState(0, D3DTSS_COLORARG2));
    }
    m_pStates->PopStates();
  }
  // Leaves the multipass depth bias at 0.001f for the failure checks and whatever runs after.
  SetMultipassDepthBias(0.001f);

  // A pass beyond the lights draws nothing and is reported once.
  LogMark log;
  m_pStates->PushStates();
  // Pass 7 is one past the seven passes. Apply fails and colour writes are expected off, so a draw
  // would change nothing.
  EXPECT_EQ(E_FAIL, material->Apply(m_device, 7));
  EXPECT_EQ(0u, m_pStates->GetRenderState(D3DRS_COLORWRITEENABLE));
  m_pStates->PopStates();
  // A second failing pass adds no further log line, as the count of 1 below checks.
  EXPECT_EQ(E_FAIL, material->Apply(m_device, 9));
  EXPECT_EQ(
      1u,
      log.Count(
          "FAILED to setup advanced lighting technique: can't find any light source for material Lit.\n"));
}

// A light without linear attenuation gives a finite range value to the
// per-light pass.
TEST_F(MaterialDrawTest, OmniPassRangeValueStaysFiniteWithoutLinearAttenuation) {
  PutOmniPassEffects();
  Material *material = LitMaterial();
  SetLight(1, 0.5f, 0.5f, 0.5f);
  D3DLIGHT9 light;
  m_pStates->GetLight(1, &light);
  // With Attenuation1 at zero, LightRangeValues.w is expected to be exactly 0 rather than an
  // unbounded value.
  light.Attenuation1 = 0.0f;
  m_pStates->SetLight(1, &light);
  // One light: the ambient pass plus that light's two passes.
  ASSERT_EQ(3, material->GetPassCount());
  m_pStates->PushStates();
  ASSERT_EQ(S_OK, material->Apply(m_device, 1));
  const D3DXVECTOR4 range = *material->GetTechnique()->GetVariable("LightRangeValues")->GetVector();
  m_pStates->PopStates();
  EXPECT_EQ(0.0f, range.w);
}

TEST_F(MaterialDrawTest, OmniPassPassesAddUp) {
  PutOmniPassEffects();
  Material *material = LitMaterial();
  // The ambient pass alone gives 0x20 on each channel over the white texture.
  m_pStates->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
  EXPECT_TRUE(ColorNear(RenderCentre(material), 0xFF202020, 2));

  // Light passes blend ONE + ONE onto the ambient result, and each light is drawn twice. Red is
  // 0x20 + 2 × 0.125 × 255 ≈ 0x60, green 0x20 + 2 × 0.25 × 255 ≈ 0xA0, and blue matches red, hence
  // 0xFF60A060 within 3.
  SetLight(0, 0.125f, 0, 0);
  SetLight(2, 0, 0.25f, 0);
  SetLight(5, 0, 0, 0.125f);
  // Without an assembled ps_2_0 shader the light passes would add nothing; this assert names that
  // cause before the colour check fails.
  ASSERT_FALSE(material->GetTechnique()->GetPass(0).GetPixelShaders().empty())
      << "the platform assembler did not take ps_2_0";
  // Ambient 0x20 plus two passes of each light's colour.
  EXPECT_TRUE(ColorNear(RenderCentre(material), 0xFF60A060, 3));
}

// "Moon.*" matches no registered effect name, so the ambient pass is dropped and only the one
// light's two passes remain.
TEST_F(MaterialDrawTest, MissingAmbientEffectLeavesTheLightPasses) {
  PutOmniPassEffects();
  Material *material = LitMaterial();
  material->SetAmbientEffectNameTemplate("Moon.*");
  SetLight(1, 1, 1, 1);
  LogMark log;
  EXPECT_EQ(2, material->GetPassCount());
  // log.Text() is compared whole, so this must be the only line logged since the mark.
  EXPECT_EQ("Lit: FAILED to find suitable ambient effect \"Moon.*\" with maps: Diffuse\n", log.Text());
  EXPECT_EQ(nullptr, material->GetMaterialEffect().GetAmbientEffect());
}

TEST_F(MaterialDrawTest, AmbientEffectReloadRebuildsTheMaterial) {
  // The version argument lets CheckUpdatedFiles see ambient.xml as changed when it is put again
  // with version 2.
  m_Storage.Put("ambient.xml", EffectFile("Basic.Ambient", {"Diffuse"}, kAmbientTechnique), 1);
  m_Storage.Put("lit.xml",
                EffectFile("Lit", {"Diffuse"},
                           std::string("<Technique><Name>OmniPass</Name>") + kLightPass + "</Technique>"));
  Material *material = LitMaterial();
  // With no lights, the one pass is the ambient technique's.
  ASSERT_EQ(1, material->GetPassCount());
  EXPECT_NE(nullptr, material->GetMaterialEffect().GetAmbientEffect());
  m_Storage.Put(
      "ambient.xml",
      EffectFile("Basic.Ambient", {"Diffuse"}, "<Technique><Name>Ambient2</Name><Pass/><Pass/></Technique>"),
      2);
  // The reload marks the material changed. Its new ambient technique has two empty passes, so with
  // no lights the pass count becomes 2.
  m_pManager->CheckUpdatedFiles();
  EXPECT_TRUE(material->IsChanged());
  EXPECT_EQ(nullptr, material->GetMaterialEffect().GetAmbientEffect());
  EXPECT_EQ(2, material->GetPassCount());
  EXPECT_EQ("Ambient2", material->GetAmbientTechnique()->GetName());
}

TEST_F(MaterialDrawTest, TimeReadsTheFrameClockFromCreation) {
  m_Storage.Put("timed.xml", EffectFile("Basic.Timed", {},
                                        "<Technique><Name>timed</Name><Pass>"
                                        "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:Time\"/>"
                                        "</Pass></Technique>"));
  // Sets the global timer to 40 for the test and restores the earlier time on scope exit,
  // including when an ASSERT returns early.
  struct ClockAt40 {
    ClockAt40() : before(GetGlobalRealTimer()->GetTime()) { GetGlobalRealTimer()->SetTime(40.0f); }
    ~ClockAt40() { GetGlobalRealTimer()->SetTime(static_cast<float>(before)); }
    double before;
  } clock;
  Material *material = NewMaterial("Timed");
  // The material's timer starts from the global clock at creation.
  EXPECT_DOUBLE_EQ(40.0, material->GetTimer().GetTime());
  ASSERT_EQ(S_OK, material->Apply(m_device, 0));
  // Apply writes the material's time into x of the Time variable.
  EXPECT_EQ(40.0f, material->GetTechnique()->GetVariable("Time")->GetVector()->x);
}

}  // namespace
