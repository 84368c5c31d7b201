// The random blur: its strength settings, its normally distributed samples
// and what it makes of a single bright texel.
#include "Engine/D3DApplication/RandomBlur.h"

#include <cmath>
#include <cstring>

#include "CoreTestDevice.h"
#include "Engine/Utils/Random.h"

namespace {

const UINT kSide = 32;

// Intensity-weighted moments of the red channel of an image. energy is the zeroth moment, cx and
// cy the centroid, vx and vy the variance about it, and lit the count of texels with any red.
struct TImageStats {
  double energy = 0;  // sum of red over all texels, in units of one full texel
  // Centroid in texels, weighted by red intensity. It is meaningful only when energy is positive.
  double cx = 0, cy = 0;
  // Weighted variance about the centroid, in squared texels.
  double vx = 0, vy = 0;
  int lit = 0;
};

// Reads pixels in row-major order, width texels per row, taking red from bits 16..23 scaled to
// 0..1. The centroid needs a first pass, and the variance needs the centroid, so it takes a second
// pass. Example: one texel of red 255 at (16, 16) gives energy 1, cx = cy = 16 and vx = vy = 0.
TImageStats Stats(const std::vector<DWORD> &pixels, UINT width) {
  TImageStats s;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const double v = ((pixels[i] >> 16) & 0xFF) / 255.0;
    if (v <= 0) continue;
    // In row-major order, i % width is the column and i / width is the row.
    const double x = (double)(i % width), y = (double)(i / width);
    s.energy += v;
    s.cx += v * x;
    s.cy += v * y;
    ++s.lit;
  }
  // With no red at all the centroid would divide by zero, so the all-zero stats come back as they
  // are.
  if (s.energy <= 0) return s;
  s.cx /= s.energy;
  s.cy /= s.energy;
  // Second pass over every texel; unlit texels add nothing because v is zero.
  for (size_t i = 0; i < pixels.size(); ++i) {
    const double v = ((pixels[i] >> 16) & 0xFF) / 255.0;
    const double dx = (double)(i % width) - s.cx, dy = (double)(i / width) - s.cy;
    s.vx += v * dx * dx;
    s.vy += v * dy * dy;
  }
  s.vx /= s.energy;
  s.vy /= s.energy;
  return s;
}

}  // namespace

class RandomBlurTest : public CoreDeviceTest {
 protected:
  // The base set-up may skip the test or fail fatally. The source is then never created, and
  // TearDown still copes with m_pSource left null.
  void SetUp() override {
    CoreDeviceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Black with one white texel at (16, 16).
    ASSERT_EQ(
        m_pReal->CreateTexture(kSide, kSide, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pSource, nullptr),
        S_OK);
    D3DLOCKED_RECT locked;
    // Locks the whole level. Rows are stepped by Pitch because a row may be wider than kSide * 4
    // bytes.
    ASSERT_EQ(m_pSource->LockRect(0, &locked, nullptr, 0), S_OK);
    for (UINT y = 0; y < kSide; ++y) {
      DWORD *row = reinterpret_cast<DWORD *>(static_cast<BYTE *>(locked.pBits) + y * locked.Pitch);
      // 0xFFFFFFFF is opaque white and 0xFF000000 is opaque black, so only the middle texel has
      // any red.
      for (UINT x = 0; x < kSide; ++x) row[x] = x == 16 && y == 16 ? 0xFFFFFFFF : 0xFF000000;
    }
    m_pSource->UnlockRect(0);
  }
  void TearDown() override {
    // Unbinds all eight stages before the source is released, so no stage is left bound to the
    // source or to a blur texture.
    if (m_pReal)
      for (DWORD stage = 0; stage < 8; ++stage) m_pReal->SetTexture(stage, nullptr);
    if (m_pSource) m_pSource->Release();
    CoreDeviceTest::TearDown();
  }
  // Returns render target 0 without keeping a reference, because the device still holds one. The
  // pointer is meant only for identity comparisons.
  IDirect3DSurface9 *BackBuffer() {
    IDirect3DSurface9 *surface = nullptr;
    m_pReal->GetRenderTarget(0, &surface);
    if (surface) surface->Release();
    return surface;
  }

  IDirect3DTexture9 *m_pSource = nullptr;
};

// Counts 0, 1 and 8 map to no flag, D3DFVF_TEX1 and D3DFVF_TEX8. Counts outside that range give 0
// and log a message naming the count.
TEST(RandomBlurSettingsTest, TextureFormatBitsPerCount) {
  EXPECT_EQ(CRandomBlur::GetTextureFVF(0), 0u);
  EXPECT_EQ(CRandomBlur::GetTextureFVF(1), (DWORD)D3DFVF_TEX1);
  EXPECT_EQ(CRandomBlur::GetTextureFVF(8), (DWORD)D3DFVF_TEX8);
  for (int bad : {9, -1}) {
    // Remembers the log length so that only text written by this call is searched.
    const size_t mark = GlobalLog.GetText().size();
    EXPECT_EQ(CRandomBlur::GetTextureFVF(bad), 0u);
    EXPECT_NE(GlobalLog.GetText().find(
                  "CRandomBlur::GetTextureFVF bad texture count " + std::to_string(bad) + ".\n", mark),
              std::string::npos);
  }
}

// Each case is what one total blur level expands to. Levels at or below zero switch everything
// off. Beyond level 5, iterations and steps stay at 5 and 4 while the dispersion grows, as the
// level 7 case shows.
TEST_F(RandomBlurTest, TotalBlurLevelsRampUpToFullStrength) {
  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  struct TCase {
    int level;
    int iterations, steps;
    float dispersion;
  };
  // For levels 1 to 5, iterations equal the level, steps are one less and the dispersion stays at
  // 1e-6.
  const TCase cases[] = {
      {-3, 0, 0, 0.0f}, {0, 0, 0, 0.0f},  {1, 1, 0, 1e-6f}, {2, 2, 1, 1e-6f},
      {3, 3, 2, 1e-6f}, {4, 4, 3, 1e-6f}, {5, 5, 4, 1e-6f}, {7, 5, 4, 2e-4f + 1e-6f},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.level);
    blur.SetTotalBlur(c.level);
    EXPECT_EQ(blur.GetTotalBlur(), c.level);
    EXPECT_EQ(blur.GetIterations(), c.iterations);
    EXPECT_EQ(blur.GetSteps(), c.steps);
    EXPECT_FLOAT_EQ(blur.GetDispersion(), c.dispersion);
  }
  // Advanced settings override the level. A negative iteration count or step count reads back as
  // 0, while a negative dispersion is kept as given.
  blur.SetAdvancedSettings(-2, 3, 0.5f);
  EXPECT_EQ(blur.GetIterations(), 0);
  EXPECT_EQ(blur.GetSteps(), 3);
  blur.SetAdvancedSettings(2, -1, -0.5f);
  EXPECT_EQ(blur.GetSteps(), 0);
  EXPECT_FLOAT_EQ(blur.GetDispersion(), -0.5f);
}

// Levels 0 and 1 both give zero steps, so Render hands back the source itself.
TEST_F(RandomBlurTest, AnOffBlurReturnsTheSourceUntouched) {
  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  IDirect3DSurface9 *backBuffer = BackBuffer();
  for (int level : {0, 1}) {
    blur.SetTotalBlur(level);
    EXPECT_EQ(blur.Render(), m_pSource) << level;
  }
  // Three iterations but negative steps, which clamp to 0, still count as off.
  blur.SetAdvancedSettings(3, -4, 0.1f);
  EXPECT_EQ(blur.Render(), m_pSource);
  // Enough passes and steps, but a dispersion of 5e-8 is still treated as no blur.
  blur.SetAdvancedSettings(3, 4, 5e-8f);
  EXPECT_EQ(blur.Render(), m_pSource);
  // Nothing was drawn and the render target never changed. Being off does not make the blur
  // invalid.
  EXPECT_TRUE(m_pDevice->m_DrawFVFs.empty());
  EXPECT_EQ(BackBuffer(), backBuffer);
  EXPECT_TRUE(blur.IsValid());
}

TEST_F(RandomBlurTest, SamplesAreStandardNormalDeviates) {
  // A fixed seed makes the sample table, and so these statistics, the same on every run.
  FrostmereSrand(1234);
  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  const std::vector<D3DXVECTOR2> &samples = CRandomBlur::GetSampleTable();
  ASSERT_EQ(samples.size(), 10000u);
  double mean[2] = {0, 0}, square[2] = {0, 0}, product = 0;
  int beyond2 = 0;
  for (const D3DXVECTOR2 &s : samples) {
    const double v[2] = {s.x, s.y};
    for (int k = 0; k < 2; ++k) {
      mean[k] += v[k];
      square[k] += v[k] * v[k];
      beyond2 += std::fabs(v[k]) > 2.0;
    }
    product += v[0] * v[1];
  }
  for (int k = 0; k < 2; ++k) {
    mean[k] /= 10000;
    // The standard error of the mean of 10000 standard normal values is 0.01, so the 0.04
    // tolerance is four standard errors.
    EXPECT_NEAR(mean[k], 0.0, 0.04);
    EXPECT_NEAR(square[k] / 10000 - mean[k] * mean[k], 1.0, 0.06);
  }
  EXPECT_NEAR(product / 10000, 0.0, 0.04) << "the coordinates are independent";
  // About 4.55% of standard normal values lie beyond two standard deviations. A uniform
  // distribution of unit variance spans only ±1.73 and has none there. The 20000 values counted
  // are both coordinates of every sample.
  EXPECT_NEAR(beyond2 / 20000.0, 0.0455, 0.006) << "normal tails, not uniform ones";

  // Every construction draws a new table.
  const D3DXVECTOR2 first = samples[0];
  // The table is shared, so this second construction redraws it. first was copied out before that
  // happened.
  CRandomBlur another(m_pDevice, m_pSource, 0, 0, false);
  EXPECT_NE(CRandomBlur::GetSampleTable()[0].x, first.x);
}

TEST_F(RandomBlurTest, OneBrightTexelSpreadsKeepingItsEnergyAndCentre) {
  struct TCase {
    const char *what;
    int textures;
    bool modulate;
    float factor;
    double energy;
  };
  // The cases differ in how many texture stages the device offers, so the 32 samples go out in
  // batches of 8, 1 or 3 per draw. The last case halves the output by modulation.
  const TCase cases[] = {
      {"eight samples per draw", 8, false, 1.0f, 256.0 / 255.0},
      {"one sample per draw", 1, false, 1.0f, 256.0 / 255.0},
      {"three per draw", 3, false, 1.0f, 256.0 / 255.0},
      {"modulated by one half", 8, true, 0.5f, 128.0 / 255.0},
  };
  std::vector<DWORD> reference;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The test device reports this many simultaneous textures, which sets the number of samples
    // per draw.
    m_pDevice->m_iMaxSimultaneousTextures = c.textures;
    m_pDevice->m_DrawFVFs.clear();
    // Every case uses the same seed, so every blur builds the same sample table.
    FrostmereSrand(19);
    CRandomBlur blur(m_pDevice, m_pSource, 0, 0, c.modulate);
    blur.m_fModulateFactor = c.factor;
    // Dispersion is in texture coordinates: 4 / 32 of the side is four texels.
    const float dispersion = 4.0f / kSide;  // about four texels of spread
    blur.SetAdvancedSettings(1, 32, dispersion);
    // Without centring the texel would move by the mean of the pass's samples:
    // far enough for this seed to show.
    D3DXVECTOR2 mean(0, 0);
    for (int i = 0; i < 32; ++i) mean += CRandomBlur::GetSampleTable()[i];
    // Mean offset of the pass's 32 samples, converted to texels by multiplying by dispersion and
    // kSide.
    mean *= dispersion * kSide / 32.0f;
    ASSERT_GT(std::hypot(mean.x, mean.y), 1.0) << "pick a seed whose samples are off centre";
    IDirect3DSurface9 *backBuffer = BackBuffer();
    IDirect3DTexture9 *result = blur.Render();
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result, m_pSource);
    EXPECT_EQ(BackBuffer(), backBuffer) << "the render target is put back";
    D3DVIEWPORT9 viewport;
    m_pReal->GetViewport(&viewport);
    // After rendering into the 32x32 pass texture, the viewport is back at the back buffer's
    // kSize.
    EXPECT_EQ(viewport.Width, (DWORD)kSize);

    // Ceiling division. At 3 per draw, 32 samples need 11 draws, the last holding 2. At 8 per draw
    // they need 4 draws, and at 1 per draw 32.
    const size_t draws = (32 + c.textures - 1) / c.textures;
    ASSERT_EQ(m_pDevice->m_DrawFVFs.size(), draws);
    const DWORD fvf = D3DFVF_XYZRHW | CRandomBlur::GetTextureFVF(c.textures);
    for (DWORD drawn : m_pDevice->m_DrawFVFs)
      EXPECT_TRUE(drawn == fvf || drawn == (D3DFVF_XYZRHW | D3DFVF_TEX1)) << std::hex << drawn;

    const std::vector<DWORD> pixels = ReadTexture(result);
    ASSERT_EQ(pixels.size(), (size_t)kSide * kSide);
    const TImageStats s = Stats(pixels, kSide);
    EXPECT_NEAR(s.energy, c.energy, 0.01);
    EXPECT_GT(s.lit, 8) << "the texel spread out";
    // The tolerance is 0.35 texel around the source texel, although the uncentred mean offset
    // checked above is more than a texel.
    EXPECT_NEAR(s.cx, 16.0, 0.35) << "the samples are centred";
    EXPECT_NEAR(s.cy, 16.0, 0.35);
    // Four texels of dispersion would give a variance near 16. The bounds of 4 to 40 leave room
    // for the random spread of 32 samples.
    EXPECT_GT(s.vx, 4.0);
    EXPECT_LT(s.vx, 40.0);
    EXPECT_GT(s.vy, 4.0);
    EXPECT_LT(s.vy, 40.0);
    for (DWORD p : pixels) {
      // Red equals green in every texel, because white spreads into greys.
      ASSERT_EQ((p >> 16) & 0xFF, (p >> 8) & 0xFF) << "grey in, grey out";
      ASSERT_EQ(p >> 24, 0xFFu) << "alpha saturates";
    }
    // The unmodulated cases share seed and settings, so each must match the first exactly whatever
    // its batch size.
    if (!c.modulate) {
      if (reference.empty())
        reference = pixels;
      else
        EXPECT_EQ(pixels, reference) << "batching samples changes nothing";
    }
  }
}

TEST_F(RandomBlurTest, PassesAlternateBetweenTheTwoTextures) {
  // The 16, 16 arguments give the pass textures their size; 0, 0 elsewhere takes the source's.
  CRandomBlur blur(m_pDevice, m_pSource, 16, 16, false);
  for (int iterations : {1, 2, 3}) {
    SCOPED_TRACE(iterations);
    blur.SetAdvancedSettings(iterations, 4, 0.05f);
    IDirect3DTexture9 *result = blur.Render();
    ASSERT_NE(result, nullptr);
    // Pass 1 writes texture 0, pass 2 texture 1 and pass 3 texture 0 again, so an odd count ends
    // in texture 0.
    EXPECT_EQ(result, blur.GetPassTexture(iterations % 2 ? 0 : 1));
    D3DSURFACE_DESC desc;
    result->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 16u) << "the size given";
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8) << "the source's format";
  }
  // Two passes, four samples each, eight stages: one draw per pass.
  m_pDevice->m_DrawFVFs.clear();
  blur.SetAdvancedSettings(2, 4, 0.05f);
  blur.Render();
  EXPECT_EQ(m_pDevice->m_DrawFVFs.size(), 2u);
}

TEST_F(RandomBlurTest, ItsTexturesComeBackAfterADeviceReset) {
  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  blur.SetAdvancedSettings(1, 8, 0.05f);
  ASSERT_NE(blur.Render(), nullptr);
  LoseAndReset();  // fails if a pass texture were still held
  IDirect3DTexture9 *result = blur.Render();
  ASSERT_NE(result, nullptr);
  // After the reset the result still holds the whole texel's energy, so the blur's textures were
  // made again and drawn.
  EXPECT_NEAR(Stats(ReadTexture(result), kSide).energy, 256.0 / 255.0, 0.01);
}

TEST_F(RandomBlurTest, InvalidBlursGiveNothing) {
  // A null source makes the blur invalid from construction.
  CRandomBlur noSource(m_pDevice, nullptr, 0, 0, false);
  EXPECT_FALSE(noSource.IsValid());
  EXPECT_EQ(noSource.Render(), nullptr);
  CRandomBlur noDevice(nullptr, m_pSource, 0, 0, false);
  // A null device gives no result either.
  EXPECT_EQ(noDevice.Render(), nullptr);

  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  blur.SetAdvancedSettings(1, 4, 0.05f);
  // The next viewport set through the test device fails with D3DERR_INVALIDCALL.
  m_pDevice->m_ViewportResults = {D3DERR_INVALIDCALL};
  const size_t mark = LogMark();
  blur.Render();
  const std::string log = LogSince(mark);
  // The failure logs the viewport and texture sizes. Both are 32, taken from the source since 0, 0
  // was given.
  EXPECT_NE(log.find("ViewPort.W = 32, ViewPort.H = 32 \n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Texture.W = 32,  Texture.H = 32 \n"), std::string::npos);
  EXPECT_NE(log.find("Error in src/Graphics/BlurRender, line "), std::string::npos);
  EXPECT_FALSE(blur.IsValid());
  // Once invalid, later renders give nullptr.
  EXPECT_EQ(blur.Render(), nullptr) << "invalid is final";
}

// A blur of part of the texture: the bright texel inside the area spreads as
// over the whole texture, only inside the area; what the result held outside
// it stays as it was.
TEST_F(RandomBlurTest, AnAreaIsBlurredAloneAndInPlace) {
  FrostmereSrand(19);
  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  blur.SetAdvancedSettings(1, 32, 2.0f / kSide);
  IDirect3DTexture9 *whole = blur.Render();
  ASSERT_NE(whole, nullptr);
  const std::vector<DWORD> wholePixels = ReadTexture(whole);
  // Mark the result outside the area, then blur the lower left area only
  // (x 0..24, y 8..32) with the same samples.
  IDirect3DTexture9 *target = blur.GetPassTexture(0);
  IDirect3DSurface9 *surface = nullptr;
  ASSERT_EQ(target->GetSurfaceLevel(0, &surface), S_OK);
  // Fills it with 0xFF0000FF, opaque blue, which no blur of the grey-and-white source produces.
  ASSERT_EQ(m_pReal->ColorFill(surface, nullptr, 0xFF0000FF), S_OK);
  surface->Release();
  // Reseeding before constructing again makes the second blur draw the same sample table.
  FrostmereSrand(19);
  CRandomBlur again(m_pDevice, m_pSource, 0, 0, false);
  again.SetAdvancedSettings(1, 32, 2.0f / kSide);
  // Marks the second blur's own pass texture too, so that anything left unredrawn outside the area
  // stays blue.
  ASSERT_EQ(again.GetPassTexture(0)->GetSurfaceLevel(0, &surface), S_OK);
  ASSERT_EQ(m_pReal->ColorFill(surface, nullptr, 0xFF0000FF), S_OK);
  surface->Release();
  // The area is left, top, right, bottom in texture coordinates. 0..0.75 by 0.25..1 is x 0..24 and
  // y 8..32 in texels.
  again.SetArea(0.0f, 0.25f, 0.75f, 1.0f);
  IDirect3DTexture9 *part = again.Render();
  ASSERT_NE(part, nullptr);
  const std::vector<DWORD> pixels = ReadTexture(part);
  ASSERT_EQ(pixels.size(), wholePixels.size());
  int inside = 0, outside = 0;
  for (UINT y = 0; y < kSide; ++y)
    for (UINT x = 0; x < kSide; ++x) {
      const DWORD p = pixels[y * kSide + x];
      // The same test in texels as the area given above.
      if (x < 24 && y >= 8) {
        // Away from the area's edges the two blurs agree texel for texel.
        if (x < 20 && y >= 12) {
          ASSERT_EQ(p, wholePixels[y * kSide + x]) << x << ", " << y;
        }
        ++inside;
      } else {
        ASSERT_EQ(p, 0xFF0000FFu) << "untouched at " << x << ", " << y;
        ++outside;
      }
    }
  // The area is 24 by 24 texels.
  EXPECT_EQ(inside, 24 * 24);
  EXPECT_GT(outside, 0);
  // The lit texel at (16, 16) lies inside the area, away from its edges, so all of its energy
  // stays inside.
  EXPECT_NEAR(Stats(pixels, kSide).energy, 256.0 / 255.0, 0.01);
}

// Blurring only where a dark square is now and was at the last blur gives,
// texel for texel, the whole texture's blur; the first blur and one after a
// device reset or a change of settings are whole whatever is named.
class RandomBlurAreasTest : public RandomBlurTest {
 protected:
  // A 128-texel square source used in addition to the base class's 32-texel one.
  static const UINT kBig = 128;
  // 1.5 texels of dispersion, in texture coordinates.
  static constexpr float kDispersion = 1.5f / kBig;
  void SetUp() override {
    RandomBlurTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(m_pReal->CreateTexture(kBig, kBig, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pGrey, nullptr),
              S_OK);
  }
  void TearDown() override {
    if (m_pGrey) m_pGrey->Release();
    RandomBlurTest::TearDown();
  }
  // Grey with a dark 8x8 square whose corner is at (x, y).
  void DrawSquare(UINT x0, UINT y0) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(m_pGrey->LockRect(0, &locked, nullptr, 0), S_OK);
    for (UINT y = 0; y < kBig; ++y) {
      DWORD *row = reinterpret_cast<DWORD *>(static_cast<BYTE *>(locked.pBits) + y * locked.Pitch);
      for (UINT x = 0; x < kBig; ++x)
        row[x] = x >= x0 && x < x0 + 8 && y >= y0 && y < y0 + 8 ? 0xFF202830 : 0x7F7F7F7F;
    }
    m_pGrey->UnlockRect(0);
  }
  // Converts the square's texel rectangle to texture coordinates, left, top, right, bottom. (10,
  // 10) gives 10/128 to 18/128 on each axis.
  static D3DXVECTOR4 SquareArea(UINT x, UINT y) {
    return D3DXVECTOR4(x / (float)kBig, y / (float)kBig, (x + 8) / (float)kBig, (y + 8) / (float)kBig);
  }
  // The whole blur of the source as it is, with the samples of seed 23.
  std::vector<DWORD> WholeBlur(float dispersion = kDispersion) {
    // Seed 23 with 5 passes of 4 samples, matching the blur under test, so both draw the same
    // tables.
    FrostmereSrand(23);
    CRandomBlur whole(m_pDevice, m_pGrey, 0, 0, false);
    whole.SetAdvancedSettings(5, 4, dispersion);
    return ReadTexture(whole.Render());
  }
  // Counts differing texels. It gives -1 for a size mismatch, which never equals the 0 the tests
  // expect.
  static int Differing(const std::vector<DWORD> &a, const std::vector<DWORD> &b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
  }

  IDirect3DTexture9 *m_pGrey = nullptr;
};

TEST_F(RandomBlurAreasTest, PartsBlurredWhereTheSourceChangedMatchAWholeBlur) {
  DrawSquare(10, 10);
  const std::vector<DWORD> first = WholeBlur();
  FrostmereSrand(23);
  CRandomBlur blur(m_pDevice, m_pGrey, 0, 0, false);
  blur.SetAdvancedSettings(5, 4, kDispersion);
  // How far the blur reaches over all its passes, in texture coordinates.
  const D3DXVECTOR2 reach = blur.GetReach();
  // With 1.5 texels per pass over five passes, the reach is bounded between 5 and 50 texels of the
  // 128.
  EXPECT_GT(reach.x, 5.0f / kBig) << "five passes, each at least a texel";
  EXPECT_LT(reach.x, 50.0f / kBig);
  // The first blur is whole, though nothing is named.
  ASSERT_EQ(Differing(ReadTexture(blur.RenderAreas({})), first), 0);

  // The square moves: its old and new places, far apart, are two parts.
  DrawSquare(100, 100);
  const std::vector<DWORD> second = WholeBlur();
  // Cleared so that only this render's draws are counted.
  m_pDevice->m_DrawFVFs.clear();
  // Both the new and old places are named, since the blur around each changed.
  IDirect3DTexture9 *result = blur.RenderAreas({SquareArea(100, 100), SquareArea(10, 10)});
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Differing(ReadTexture(result), second), 0);
  EXPECT_EQ(m_pDevice->m_DrawFVFs.size(), 2u * 5u) << "two parts in each of five passes";
  RECT scissor{};
  m_pReal->GetScissorRect(&scissor);
  // The scissor rectangle is back at the full kSize width, and the scissor test is off again.
  EXPECT_EQ(scissor.right, (LONG)kSize) << "the scissor rectangle is put back";
  EXPECT_EQ(CDeviceStateManager::GetInstance()->GetRenderState(D3DRS_SCISSORTESTENABLE), (DWORD)FALSE);

  // Naming only the new place leaves the old square's blur behind.
  DrawSquare(20, 90);
  const std::vector<DWORD> third = WholeBlur();
  // The old place at (100, 100) is not named, so its stale blur stays and the result differs from
  // a whole blur.
  EXPECT_GT(Differing(ReadTexture(blur.RenderAreas({SquareArea(20, 90)})), third), 0);

  // After a reset the textures are new: whole again.
  LoseAndReset();
  // An empty list after the reset still yields a whole blur.
  EXPECT_EQ(Differing(ReadTexture(blur.RenderAreas({})), third), 0);
  // New settings: whole again.
  blur.SetAdvancedSettings(5, 4, 2.0f * kDispersion);
  const std::vector<DWORD> stronger = WholeBlur(2.0f * kDispersion);
  EXPECT_EQ(Differing(ReadTexture(blur.RenderAreas({})), stronger), 0);
}
