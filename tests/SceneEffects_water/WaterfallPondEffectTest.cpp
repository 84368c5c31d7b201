// The water renderer's effect on a headless device: the three bump layers
// scroll by their tuned speeds from frame to frame, and the first light of
// the scene's lights gives the effect its position and colour every frame.
#include <gtest/gtest.h>

#include "Engine/Scene/Light.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/SceneEffects/WaterfallPond.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Utils/TuningControl.h"
#include "WaterDeviceTest.h"

namespace {

// Fixture for the pond on the shared headless device; the test sets each frame's length on the
// global timer, so its elapsed time is saved and put back around the test.
class WaterfallPondEffect : public WaterDeviceTest {
 protected:
  void SetUp() override {
    // The base sets the device up first, so the elapsed time is saved only once that is done.
    WaterDeviceTest::SetUp();
    m_fSavedElapsed = static_cast<float>(GetGlobalRealTimer()->GetElapsedTime());
  }
  void TearDown() override {
    // The timer is restored before the base tears down the device, in reverse order of set-up.
    GetGlobalRealTimer()->SetElapsedTime(m_fSavedElapsed);
    WaterDeviceTest::TearDown();
  }
  // The value the effect holds for a semantic.
  static D3DXVECTOR4 Passed(ID3DXEffect *effect, const char *semantic) {
    // If no parameter has this semantic, every component stays -99, so the check fails instead of
    // matching a zero default.
    D3DXVECTOR4 value(-99.0f, -99.0f, -99.0f, -99.0f);
    if (D3DXHANDLE h = effect->GetParameterBySemantic(nullptr, semantic)) effect->GetVector(h, &value);
    return value;
  }
  float m_fSavedElapsed = 0.0f;
};

::testing::AssertionResult VectorNear(const D3DXVECTOR4 &actual, const D3DXVECTOR4 &expected) {
  const float d[4] = {actual.x - expected.x, actual.y - expected.y, actual.z - expected.z,
                      actual.w - expected.w};
  // Each component must lie within 1e-5 of the expected one; the first that does not fails with
  // both vectors printed.
  for (float v : d)
    if (v > 1e-5f || v < -1e-5f)
      return ::testing::AssertionFailure()
             << "(" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w << ") is not ("
             << expected.x << ", " << expected.y << ", " << expected.z << ", " << expected.w << ")";
  return ::testing::AssertionSuccess();
}

TEST_F(WaterfallPondEffect, BumpLayersScrollAndTheLightReachesTheEffect) {
  ScenePack::Light message;
  message.mutable_object()->set_name("PondLight");
  Light light(message);
  light.Enable();
  light.SetSpecular(0.25f, 0.5f, 0.75f);
  D3DXMATRIX at, identity;
  // An identity parent makes the light's world position its own translation.
  D3DXMatrixIdentity(&identity);
  LightManager lights;
  lights.AddLight(&light, true);

  CWaterfallPond pond;
  pond.SetEffectFileName("Japanesewater.fx");
  pond.SetUseRefraction(false);
  pond.SetLightSystem(&lights);
  pond.EnableSpecularLightSource();
  // The layers' speeds as the scene's tuning gives them.
  const float speeds[6] = {0.01f, -0.03f, 0.0f, -0.02f, -0.01f, 0.04f};
  const char *const keys[6] = {"Water.Bump.TexCoord.Displ_X",  "Water.Bump.TexCoord.Displ_Y",
                               "Water.Bump.TexCoord.Displ_2X", "Water.Bump.TexCoord.Displ_2Y",
                               "Water.Bump.TexCoord.Displ_3X", "Water.Bump.TexCoord.Displ_3Y"};
  TuningControl tuning;
  // The values are set before registering, so the registration reads these speeds and not the 0
  // defaults.
  for (int c = 0; c < 6; ++c) tuning.GetValue(keys[c], 0.0f) = speeds[c];
  pond.RegisterTuning("Water", tuning);

  // Frames of different lengths, the light somewhere else in each.
  const struct {
    float seconds;
    D3DXVECTOR3 light;
  } frames[] = {{0.5f, {3.0f, -4.0f, 5.0f}}, {0.25f, {3.5f, -4.0f, 5.0f}}, {2.0f, {-1.0f, 2.0f, 8.0f}}};
  const char *const layers[3] = {"BumpTexCoordDispl1", "BumpTexCoordDispl2", "BumpTexCoordDispl3"};
  // Scroll accumulates: after the 0.5 s and 0.25 s frames, time is 0.75, so layer 1 expects
  // (0.0075, -0.0225).
  float time = 0.0f;
  for (const auto &frame : frames) {
    D3DXMatrixTranslation(&at, frame.light.x, frame.light.y, frame.light.z);
    light.SetMatrix(at);
    light.UpdateWorldMatrix(identity);
    // The frame's length is set before rendering, so this frame advances the layers by it.
    GetGlobalRealTimer()->SetElapsedTime(frame.seconds);
    time += frame.seconds;
    pond.RenderSurface();
    ID3DXEffect *effect = pond.GetEffect();
    // On failure the pond's last error is printed.
    ASSERT_NE(effect, nullptr) << pond.GetLastError();
    for (int k = 0; k < 3; ++k)
      EXPECT_TRUE(VectorNear(Passed(effect, layers[k]),
                             D3DXVECTOR4(time * speeds[2 * k], time * speeds[2 * k + 1], 0.0f, 0.0f)))
          << layers[k] << " after " << time << " s";
    // The position is the frame's translation with w 1, so a stale light from an earlier frame
    // fails.
    EXPECT_TRUE(VectorNear(Passed(effect, "LightPosition"),
                           D3DXVECTOR4(frame.light.x, frame.light.y, frame.light.z, 1.0f)))
        << "after " << time << " s";
    // The colour is the light's specular with alpha 1, the same in every frame.
    EXPECT_TRUE(VectorNear(Passed(effect, "LightColor"), D3DXVECTOR4(0.25f, 0.5f, 0.75f, 1.0f)));
  }
  EXPECT_TRUE(pond.IsSpecularLightOn());
}

}  // namespace
