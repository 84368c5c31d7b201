// An effect file on the real headless device: the shader technique is kept
// and its pass draws with the constant its variable holds.
#include <gtest/gtest.h>

#include "D3D9TestSupport.h"
#include "EffectTestSupport.h"
#include "Engine/Graphics/EffectFileParser.h"

namespace {

// SetUp hands the test device to the device state manager singleton, and TearDown detaches it, so
// later tests never reach a device that has been released.
class RealDeviceEffectTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // If the base SetUp failed there is no device to hand over.
    if (HasFatalFailure()) return;
    CDeviceStateManager::GetInstance()->SetDevice(m_device);
  }
  void TearDown() override {
    CDeviceStateManager::GetInstance()->SetDevice(nullptr);
    DeviceTest::TearDown();
  }
};

TEST_F(RealDeviceEffectTest, ShaderTechniqueDrawsItsConstant) {
  const std::string text =
      "<Effect><Name>Tinted</Name>"
      "<Technique><Name>Shaded</Name><Pass>"
      "<RenderState State=\"ZEnable\" Value=\"FALSE\"/><RenderState State=\"Lighting\" Value=\"FALSE\"/>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:Tint\"/>"
      "<PixelShader><Code><![CDATA[ps_2_0\nmov oC0, c0\n]]></Code></PixelShader>"
      "</Pass></Technique>"
      "<Technique><Name>Fixed</Name><Pass><RenderState State=\"Lighting\" "
      "Value=\"FALSE\"/></Pass></Technique>"
      "</Effect>";
  {
    Effect effect;
    EffectFileParser parser;
    ASSERT_TRUE(parser.ParseText(text.data(), text.size(), &effect));
    // Two techniques show the shader technique was kept. Otherwise the assembler rejected ps_2_0,
    // and the first parser message says why.
    ASSERT_EQ(2, effect.GetTechniqueCount()) << "the platform assembler did not take ps_2_0: "
                                             << (parser.messages.empty() ? "" : parser.messages[0]);
    ASSERT_FALSE(effect.GetTechnique(0).GetPass(0).GetPixelShaders().empty());
    EXPECT_TRUE(parser.messages.empty());
    // Shaded is the first technique, and it is the one selected here.
    Technique &technique = effect.SelectTechnique();
    EXPECT_EQ("Shaded", technique.GetName());
    // Variable:Tint binds this vector to c0. The shader copies c0 to its output, so the red quad
    // drawn below must come out green.
    technique.SetVector("Tint", D3DXVECTOR4(0, 1, 0, 1));

    ASSERT_EQ(D3D_OK, m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0));
    ASSERT_EQ(D3D_OK, m_device->BeginScene());
    technique.ApplyPass(0);
    DrawScreenQuad(0, 0, kSize, kSize, 0xFFFF0000);
    m_device->EndScene();
    EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), 0xFF00FF00, 2));
    // The shader is cleared so that later draws on the shared device run without it.
    m_device->SetPixelShader(nullptr);
  }
}

}  // namespace
