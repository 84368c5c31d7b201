// The water renderer's values and tuning without a device: values are kept
// until an effect exists, and registering the tuning again (as every
// re-creation after a device reset does) leaves one live handler per key.
#include <gtest/gtest.h>

#include "Engine/SceneEffects/WaterfallPond.h"

namespace {

size_t LiveLinks(TuningControl &tuning) {
  size_t n = 0;
  for (int arity = 1; arity <= 5; ++arity) n += tuning.GetLinkCount(arity);
  return n;
}

TEST(WaterfallPond, RegisteringAgainAddsNoHandlersAndValuesArriveOnce) {
  TuningControl tuning;
  CWaterfallPond pond;
  pond.EnableSpecularLightSource();
  pond.RegisterTuning("Water", tuning);
  const size_t links = LiveLinks(tuning);
  EXPECT_GT(links, 10u);
  for (int reset = 0; reset < 5; ++reset) pond.RegisterTuning("Water", tuning);
  EXPECT_EQ(LiveLinks(tuning), links);

  tuning.GetValue("Water.Bump.TexCoord.Tile", 0.0f) = 2.5f;
  tuning.NotifyLinks("Water.Bump.TexCoord.Tile");
  ASSERT_NE(pond.GetStoredVector("BumpTexCoordTile"), nullptr);
  EXPECT_FLOAT_EQ(pond.GetStoredVector("BumpTexCoordTile")->x, 2.5f);
  // The fog colour's alpha key is read but the colour passed keeps alpha 1.
  tuning.GetValue("Water.Refraction.FogColor.A", 0.0f) = 0.0f;
  tuning.NotifyLinks("Water.Refraction.FogColor.A");
  EXPECT_FLOAT_EQ(pond.GetStoredVector("RefractFogColor")->w, 1.0f);
}

TEST(WaterfallPond, ProjectionAndFogValuesAreStoredAsTheEffectTakesThem) {
  CWaterfallPond pond;
  pond.SetProjectionScale(0.9f, 0.8f, 1.0f, 1.0f);
  pond.SetProjectionShift(0.1f, 0.2f);
  pond.SetFogDensity(0.01f);
  EXPECT_FLOAT_EQ(pond.GetStoredVector("ProjectionScale")->x, 0.45f);
  EXPECT_FLOAT_EQ(pond.GetStoredVector("ProjectionScale")->y, 0.4f);
  EXPECT_FLOAT_EQ(pond.GetStoredVector("ProjectionShift")->y, -0.2f);
  EXPECT_FLOAT_EQ(pond.GetStoredVector("FogDensity2")->x, 0.0001f);
  EXPECT_EQ(pond.GetEffect(), nullptr);
}

}  // namespace
