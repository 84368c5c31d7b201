// The texture mixer on a headless device: each layer scrolls by its own speed
// times the frame's time, as the mixed picture shows, and the coordinates are
// moved back by whole repetitions once they pass 5.
#include <gtest/gtest.h>

#include <vector>

#include "Engine/SceneEffects/TextureMixer.h"
#include "Engine/Utils/Timer.h"
#include "WaterDeviceTest.h"

namespace {

const UINT kLayerSize = 16;

class TextureMixerTest : public WaterDeviceTest {
 protected:
  void SetUp() override {
    WaterDeviceTest::SetUp();
    m_fSavedElapsed = static_cast<float>(GetGlobalRealTimer()->GetElapsedTime());
    // A white 4 x 4 block in the upper left corner of a black layer.
    ASSERT_EQ(m_device->CreateTexture(kLayerSize, kLayerSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                      &m_pLayer, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(m_pLayer->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < kLayerSize; ++y)
      for (UINT x = 0; x < kLayerSize; ++x)
        static_cast<uint32_t *>(locked.pBits)[y * locked.Pitch / 4 + x] =
            x < 4 && y < 4 ? 0xFFFFFFFF : 0xFF000000;
    m_pLayer->UnlockRect(0);
    ASSERT_EQ(m_device->CreateTexture(kLayerSize, kLayerSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                      D3DPOOL_DEFAULT, &m_pTarget, nullptr),
              D3D_OK);
  }
  void TearDown() override {
    GetGlobalRealTimer()->SetElapsedTime(m_fSavedElapsed);
    if (m_pLayer) m_pLayer->Release();
    if (m_pTarget) m_pTarget->Release();
    WaterDeviceTest::TearDown();
  }

  // One frame of `seconds` mixed into the target.
  bool Frame(TextureMixer &mixer, float seconds) {
    GetGlobalRealTimer()->SetElapsedTime(seconds);
    m_device->BeginScene();
    const bool ok = mixer.Render(m_device);
    m_device->EndScene();
    return ok;
  }

  IDirect3DTexture9 *m_pLayer = nullptr;
  IDirect3DTexture9 *m_pTarget = nullptr;
  float m_fSavedElapsed = 0.0f;
};

TEST_F(TextureMixerTest, EachLayerScrollsByItsOwnSpeed) {
  TextureMixer mixer(m_pLayer, m_pLayer, m_pTarget);
  mixer.SetMoveSpeed1(D3DXVECTOR2(0.25f, 0.0f));
  mixer.SetMoveSpeed2(D3DXVECTOR2(0.0f, 0.5f));
  // Pixels in the middle of where a block can be: where both layers start,
  // where layer 1 goes (a quarter across), where layer 2 goes (half down),
  // and one no block reaches.
  struct Probe {
    UINT x, y;
  } const start{1, 1}, first{13, 1}, second{1, 9}, neither{9, 5};
  auto gray = [](const Image &image, Probe p) { return Green(image.At(p.x, p.y)); };

  ASSERT_TRUE(Frame(mixer, 0.0f));
  Image still = ReadTexture(m_pTarget);
  ASSERT_EQ(still.width, kLayerSize);
  EXPECT_GT(gray(still, start), 240);
  EXPECT_LT(gray(still, first), 16);
  EXPECT_LT(gray(still, second), 16);

  // One second later each block has moved by its layer's speed; each is
  // half of the mix.
  ASSERT_TRUE(Frame(mixer, 1.0f));
  Image moved = ReadTexture(m_pTarget);
  EXPECT_LT(gray(moved, start), 16);
  EXPECT_NEAR(gray(moved, first), 128, 24);
  EXPECT_NEAR(gray(moved, second), 128, 24);
  EXPECT_LT(gray(moved, neither), 16);
}

// Moving 3 repetitions a frame, each layer one way in u and the other in v:
// in the frame after the largest coordinate has passed 5 (the smallest -5)
// every corner is brought back by 5.
TEST_F(TextureMixerTest, CoordinatesWrapByFiveRepetitions) {
  TextureMixer mixer(m_pLayer, m_pLayer, m_pTarget);
  mixer.SetMoveSpeed1(D3DXVECTOR2(3.0f, -3.0f));
  mixer.SetMoveSpeed2(D3DXVECTOR2(-3.0f, 3.0f));
  // The largest coordinate is the origin's plus one, the smallest the
  // origin's: rising and falling wrap at different origins.
  const float rising[] = {3, 6, 4, 7, 5, 3, 6}, falling[] = {-3, -6, -4, -7, -5, -8, -6};
  for (int frame = 0; frame < 7; ++frame) {
    ASSERT_TRUE(Frame(mixer, 1.0f));
    const float *origin = mixer.GetCorner(0), *far = mixer.GetCorner(2);
    const float expected[4] = {rising[frame], falling[frame], falling[frame], rising[frame]};
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(origin[k], expected[k]) << "frame " << frame << ", coordinate " << k;
      // The quad keeps its one repetition.
      EXPECT_FLOAT_EQ(far[k], expected[k] + 1.0f) << "frame " << frame << ", coordinate " << k;
    }
  }
}

}  // namespace
