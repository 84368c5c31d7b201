// The water renderer's values and tuning without a device: values are kept
// until an effect exists, registering the tuning again (as every re-creation
// after a device reset does) leaves one live handler per key, the sampling of
// the passes' pictures follows the part of the targets they fill, and the
// simple-diffuse handlers write what the fixed-function stage reads.
#include <gtest/gtest.h>

#include "Engine/Graphics/EffectVariable.h"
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

// Where the effect samples a pixel at ndc, through the stored projection
// scale and shift, for a picture that is not mirrored.
D3DXVECTOR2 Sampled(const CWaterfallPond &pond, float x, float y) {
  const D3DXVECTOR4 &scale = *pond.GetStoredVector("ProjectionScale");
  const D3DXVECTOR4 &shift = *pond.GetStoredVector("ProjectionShift");
  return D3DXVECTOR2(0.5f + (x + shift.x) * scale.x, 0.5f - (y + shift.y) * scale.y);
}

// The passes draw ndc through T(shift) x S(scale) into the viewport of the
// area: the effect must sample that very texel, area times the coordinate
// the whole target would have.
TEST(WaterfallPond, TheEffectSamplesThePartOfTheTargetsThePassesFill) {
  const struct {
    const char *what;
    float scaleX, scaleY, shiftX, shiftY, areaX, areaY;
  } cases[] = {
      {"whole targets, no fit", 0.9f, 0.9f, 0.0f, 0.0f, 1.0f, 1.0f},
      {"a pond low on the screen, whole targets", 2.5f, 4.0f, 0.1f, -0.6f, 1.0f, 1.0f},
      {"the same pond in a corner of the targets", 2.5f, 4.0f, 0.1f, -0.6f, 0.625f, 0.25f},
      {"a rectangle reaching past the left edge", 1.6f, 1.2f, 0.45f, 0.1f, 0.5f, 0.75f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    CWaterfallPond pond;
    pond.SetProjectionScale(c.scaleX, c.scaleY, 1.0f, 1.0f);
    pond.SetProjectionShift(c.shiftX, c.shiftY);
    pond.SetTextureArea(c.areaX, c.areaY);
    for (float x : {-1.0f, -0.3f, 0.2f, 1.0f})
      for (float y : {-1.0f, 0.0f, 0.7f}) {
        // The pass: clip = (ndc + (shift.x, -shift.y)) * scale.
        const float passX = (x + c.shiftX) * c.scaleX, passY = (y - c.shiftY) * c.scaleY;
        const D3DXVECTOR2 whole(0.5f + passX / 2.0f, 0.5f - passY / 2.0f);
        const D3DXVECTOR2 got = Sampled(pond, x, y);
        EXPECT_NEAR(got.x, c.areaX * whole.x, 1e-5f) << x << ", " << y;
        EXPECT_NEAR(got.y, c.areaY * whole.y, 1e-5f) << x << ", " << y;
      }
  }
}

TEST(WaterfallPond, SimpleDiffuseHandlersWriteTransformAndTextureFactor) {
  CWaterfallPond pond;
  pond.SetSimpleDiffuseTiling(2.0f, 3.0f);
  pond.SetSimpleDiffuseSpeed(0.1f, -0.2f);
  pond.GetTimer().SetTime(10.0);
  EffectVariable transform("DiffuseTransform", "WaterSimpleDiffuse");
  pond.ComputeDiffuseTransform(transform);
  ASSERT_EQ(transform.GetType(), TVMatrix);
  const D3DXMATRIX &m = *transform.GetMatrix();
  EXPECT_FLOAT_EQ(m._11, 2.0f);
  EXPECT_FLOAT_EQ(m._22, 3.0f);
  EXPECT_FLOAT_EQ(m._33, 0.0f);
  EXPECT_NEAR(m._41, 1.0f, 0.01f);
  EXPECT_NEAR(m._42, -2.0f, 0.02f);
  // Two texture coordinates are moved by the third row.
  EXPECT_FLOAT_EQ(m._31, m._41);
  EXPECT_FLOAT_EQ(m._32, m._42);

  const struct {
    float alpha;
    DWORD factor;
  } alphas[] = {{0.7f, 0xB3000000u}, {1.0f, 0xFF000000u}, {1.5f, 0xFF000000u},
                {0.0f, 0u},          {-2.0f, 0u},         {0.5f, 0x80000000u}};
  for (const auto &a : alphas) {
    EffectVariable factor("DiffuseAlpha", "WaterSimpleDiffuse");
    pond.SetSimpleDiffuseAlpha(a.alpha);
    pond.ComputeDiffuseAlpha(factor);
    EXPECT_EQ(*factor.GetDWORD(), a.factor) << a.alpha;
  }
}

// Simple-diffuse water registers its own group instead of the refraction,
// reflection and projection-scale keys; the projection shift has a
// registration of its own.
TEST(WaterfallPond, SimpleDiffuseAndProjectionShiftKeys) {
  TuningControl tuning;
  CWaterfallPond pond;
  pond.SetSimpleDiffuse(true);
  pond.RegisterTuning("Water", tuning);
  for (const char *key :
       {"Water.Diffuse.Texture.Tiling_X", "Water.Diffuse.Texture.Tiling_Y", "Water.Diffuse.Texture.Speed_X",
        "Water.Diffuse.Texture.Speed_Y", "Water.Diffuse.Texture.Alpha"})
    EXPECT_TRUE(tuning.HasValue(key)) << key;
  for (const char *key : {"Water.Refraction.Intensity", "Water.Reflection.Intensity",
                          "Water.ProjectionScale.X", "Water.ProjectionShift.X", "Water.Froth.Camera.Width"})
    EXPECT_FALSE(tuning.HasValue(key)) << key;
  EXPECT_FLOAT_EQ(tuning.GetValue("Water.Diffuse.Texture.Alpha", 0.0f), 0.7f);
  tuning.GetValue("Water.Diffuse.Texture.Alpha", 0.0f) = 0.25f;
  tuning.NotifyLinks("Water.Diffuse.Texture.Alpha");
  EffectVariable factor("DiffuseAlpha", "WaterSimpleDiffuse");
  pond.ComputeDiffuseAlpha(factor);
  EXPECT_EQ(*factor.GetDWORD(), 0x40000000u);

  pond.RegisterProjectionShiftTuning("Water", tuning);
  EXPECT_FLOAT_EQ(tuning.GetValue("Water.ProjectionShift.X", 1.0f), 0.0f);
  tuning.GetValue("Water.ProjectionShift.X", 0.0f) = 0.2f;
  tuning.GetValue("Water.ProjectionShift.Y", 0.0f) = 0.3f;
  tuning.NotifyLinks("Water.ProjectionShift.Y");
  EXPECT_FLOAT_EQ(pond.GetProjectionShift().x, 0.2f);
  EXPECT_FLOAT_EQ(pond.GetProjectionShift().y, 0.3f);
  // A later registration of the other keys keeps the shift's link.
  pond.RegisterTuning("Water", tuning);
  tuning.GetValue("Water.ProjectionShift.X", 0.0f) = -0.1f;
  tuning.NotifyLinks("Water.ProjectionShift.X");
  EXPECT_FLOAT_EQ(pond.GetProjectionShift().x, -0.1f);
}

}  // namespace
