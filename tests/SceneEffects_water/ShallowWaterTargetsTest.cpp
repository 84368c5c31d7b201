// The water's render targets on a small headless device whose render-target
// textures fail a given number of times: at quality 2 a failed creation is
// tried once more with the same sizes; a second failure, or one at quality 1,
// leaves the water at quality 0 without targets.
#include <gtest/gtest.h>

#include "Engine/SceneEffects/ShallowWater.h"
#include "Engine/Utils/TuningControl.h"
#include "ForwardingDevice.h"
#include "WaterDeviceTest.h"

namespace {

class FailingTargetsDevice : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                          D3DPOOL pool, IDirect3DTexture9 **texture,
                                          HANDLE *shared) override {
    if (usage & D3DUSAGE_RENDERTARGET) {
      ++attempts;
      if (failures > 0) {
        --failures;
        *texture = nullptr;
        return D3DERR_OUTOFVIDEOMEMORY;
      }
    }
    return ForwardingDevice::CreateTexture(width, height, levels, usage, format, pool, texture, shared);
  }
  int failures = 0;
  int attempts = 0;
};

using ShallowWaterTargets = WaterDeviceTest;

TEST_F(ShallowWaterTargets, AFailedCreationIsTriedOnceMoreAtQualityTwoOnly) {
  const struct {
    int quality, failures, after;
    int attempts;  // render-target textures asked for
  } cases[] = {
      // Refraction, reflection and the depth target.
      {2, 0, 2, 3},
      // A failed first target, then all three again.
      {2, 1, 2, 4},
      {2, 2, 0, 2},
      {1, 1, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << ", " << c.failures << " failures");
    FailingTargetsDevice device(m_device);
    device.failures = c.failures;
    CDeviceStateManager::GetInstance()->SetDevice(&device);
    TuningControl tuning;
    for (const char *target : {"ReflectionTexture", "RefractionTexture", "DepthTexture", "SpecularTexture"})
      for (const char *quality : {"Hi", "Low"})
        for (const char *side : {"Width", "Height"})
          tuning.GetValue(std::string("Water.") + target + "." + quality + "." + side, 0.0f) = 32.0f;
    {
      ShallowWater water;
      water.SetQuality(c.quality);
      water.Init(tuning);
      EXPECT_EQ(water.GetQuality(), c.after);
      EXPECT_EQ(water.GetReflectionTarget().IsCreated(), c.after != 0);
      EXPECT_EQ(water.GetRefractionTarget().IsCreated(), c.after != 0);
      if (c.after != 0) {
        EXPECT_EQ(water.GetReflectionTarget().GetWidth(), 32u);
      }
    }
    EXPECT_EQ(device.attempts, c.attempts);
    CDeviceStateManager::GetInstance()->SetDevice(m_device);
  }
}

}  // namespace
