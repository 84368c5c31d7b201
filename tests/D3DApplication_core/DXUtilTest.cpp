// The Direct3D helpers: application clock, screen quads, the full-target
// rectangle, gamma ramp, fog, textures from the storage, projection, the
// device cursor and managed textures.
#include "Engine/D3DApplication/DXUtil.h"

#include <cstring>

#include "CoreTestDevice.h"

namespace {

// Render states such as D3DRS_FOGSTART hold a float's bit pattern in a DWORD; copying the four
// bytes gives the value those states are compared with.
DWORD FloatBits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

}  // namespace

// Adds texture creation to the core device fixture, and releases every texture a test made or
// collected once the device slots that may still bind them are cleared.
class DXUtilTest : public CoreDeviceTest {
 protected:
  // A managed A8R8G8B8 texture with the given texels, rows top first.
  IDirect3DTexture9 *MakeTexture(UINT width, UINT height, const std::vector<DWORD> &texels) {
    // If creation fails, the EXPECT records it, the pointer stays null, the fill is skipped and
    // the null is still kept, which TearDown then passes over.
    IDirect3DTexture9 *texture = nullptr;
    EXPECT_EQ(
        m_pReal->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        S_OK);
    D3DLOCKED_RECT locked;
    if (texture && SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
      // The rows are copied one at a time because the locked Pitch may be wider than width * 4
      // bytes; a 16-texel row fills 64 bytes of each pitch-long row.
      for (UINT y = 0; y < height; ++y)
        std::memcpy(static_cast<BYTE *>(locked.pBits) + y * locked.Pitch, &texels[y * width], width * 4);
      texture->UnlockRect(0);
    }
    m_Textures.push_back(texture);
    return texture;
  }
  // Drawing may leave a texture, stream or index buffer bound. They are unbound before the
  // textures here and the base fixture's objects are released.
  void TearDown() override {
    if (m_pReal) {
      m_pReal->SetTexture(0, nullptr);
      m_pReal->SetStreamSource(0, nullptr, 0, 0);
      m_pReal->SetIndices(nullptr);
    }
    for (IDirect3DTexture9 *texture : m_Textures)
      if (texture) texture->Release();
    CoreDeviceTest::TearDown();
  }
  std::vector<IDirect3DTexture9 *> m_Textures;
};

// The clock starts at zero on the first start, freezes while stopped, and resumes without counting
// the stopped time; repeated stops and starts are ignored.
TEST(DXUtilTimerTest, StopHoldsTheTimeAndStartGoesOnFromIt) {
  // Commands other than the named ones, here 3 and 0, answer -1.
  EXPECT_EQ(DXUtil::Timer(3), -1.0f);
  EXPECT_EQ(DXUtil::Timer(0), -1.0f);
  EXPECT_EQ(DXUtil::Timer(DXUtil::kTimerStart), 0.0f);
  const float started = DXUtil::Timer(DXUtil::kTimerApplicationTime);
  EXPECT_GE(started, 0.0f);
  EXPECT_LT(started, 1.0f) << "the first start sets the origin";

  EXPECT_EQ(DXUtil::Timer(DXUtil::kTimerStop), 0.0f);
  const float stopped = DXUtil::Timer(DXUtil::kTimerApplicationTime);
  Sleep(200);
  EXPECT_EQ(DXUtil::Timer(DXUtil::kTimerApplicationTime), stopped);
  DXUtil::Timer(DXUtil::kTimerStop);  // stopping again keeps the first stop
  DXUtil::Timer(DXUtil::kTimerStart);
  DXUtil::Timer(DXUtil::kTimerStart);  // a start while running changes nothing
  const float resumed = DXUtil::Timer(DXUtil::kTimerApplicationTime);
  EXPECT_GE(resumed, stopped);
  // 200 ms passed while stopped, yet less than 0.1 s separates the two readings, so the
  // stop-to-start gap is taken out of the application time.
  EXPECT_LT(resumed - stopped, 0.1f) << "the stopped time is not counted";
}

// The ramp written first deliberately differs from the linear i * 257 ramp. This shows that every
// change is computed from the ramp read back before the first change, not from an ideal ramp or
// the previous result.
TEST_F(DXUtilTest, GammaRampIsDerivedFromTheUnmodifiedFirstReadingAndRestored) {
  // A calibrated ramp whose entries are no plain multiples of 257.
  D3DGAMMARAMP calibrated;
  for (int i = 0; i < 256; ++i) {
    calibrated.red[i] = (WORD)(0x1234 + i * 211);
    calibrated.green[i] = (WORD)(i * 255 + 3);
    calibrated.blue[i] = (WORD)(65535 - (255 - i) * 256);
  }
  m_pReal->SetGammaRamp(0, 0, &calibrated);

  DXUtil::SetGammaRamp(m_pDevice, DXUtil::RampScale, 1.0);
  D3DGAMMARAMP ramp;
  m_pReal->GetGammaRamp(0, &ramp);
  EXPECT_EQ(std::memcmp(&ramp, &calibrated, sizeof(ramp)), 0) << "scale 1 keeps the ramp as it was";

  // Applied twice, scale 0.5 still gives half of each kept entry, not a quarter; with red[38] =
  // 0x1234 + 38 * 211 = 12678 the result is 6339.
  DXUtil::SetGammaRamp(m_pDevice, DXUtil::RampScale, 0.5);
  DXUtil::SetGammaRamp(m_pDevice, DXUtil::RampScale, 0.5);
  m_pReal->GetGammaRamp(0, &ramp);
  EXPECT_EQ(ramp.red[0], calibrated.red[0]) << "entries 0 and 1 keep their values";
  EXPECT_EQ(ramp.green[1], calibrated.green[1]);
  for (int i = 2; i < 256; i += 37) {
    EXPECT_EQ(ramp.red[i], calibrated.red[i] / 2) << "each call starts again from the kept ramp; entry " << i;
    EXPECT_EQ(ramp.blue[i], calibrated.blue[i] / 2) << i;
  }

  DXUtil::SetGammaRamp(m_pDevice, DXUtil::RampPower, 2.0);
  m_pReal->GetGammaRamp(0, &ramp);
  // Power 2 takes the square root of the normalised entry: green[128] = 128 * 255 + 3 = 32643,
  // 32643 / 65535 is about 0.498, its root about 0.706, giving about 46254.
  EXPECT_EQ(ramp.green[128], (WORD)(65535.0 * std::sqrt(calibrated.green[128] / 65535.0)));
  EXPECT_EQ(ramp.blue[255], 65535);

  // red[255] = 0x1234 + 255 * 211 = 58465; tripled it would be 175395, so it is clamped at 65535
  // instead of wrapping.
  DXUtil::SetGammaRamp(m_pDevice, DXUtil::RampScale, 3.0);
  m_pReal->GetGammaRamp(0, &ramp);
  EXPECT_EQ(ramp.red[255], 65535) << "no entry wraps past the top";

  DXUtil::RestoreGammaRamp(m_pDevice);
  m_pReal->GetGammaRamp(0, &ramp);
  EXPECT_EQ(std::memcmp(&ramp, &calibrated, sizeof(ramp)), 0);

  // The ramp functions map one entry: scaling multiplies (1000 * 0.25 = 250), and power leaves
  // both ends 0 and 65535 fixed.
  EXPECT_EQ(DXUtil::RampScale(1000, 0.25), 250);
  EXPECT_EQ(DXUtil::RampPower(65535, 1.7), 65535);
  EXPECT_EQ(DXUtil::RampPower(0, 1.7), 0);
}

// The cases run in order on one cache, so each starts from the states the previous one left.
TEST_F(DXUtilTest, FogParamsSetTheStatesOfTheirMode) {
  struct TCase {
    const char *what;
    TFogParams fog;
    bool enabled;
    bool linear;
    DWORD rangeFog;
  };
  TFogParams linear;
  linear.m_dwColor = 0xFF112233;
  linear.m_dwMode = D3DFOG_LINEAR;
  linear.m_fStart = 10.0f;
  linear.m_fEnd = 90.0f;
  linear.m_fDensity = 0.75f;
  // Fog colour and vertex mode are still written when the mode is none, as the checks below
  // require.
  TFogParams off = linear;
  off.m_dwMode = D3DFOG_NONE;
  off.m_fDensity = 0.25f;
  TFogParams ranged = linear;
  ranged.m_dwMode = D3DFOG_EXP2;
  ranged.m_iRangeFog = 1;
  ranged.m_fDensity = 0.5f;
  TFogParams plain = ranged;
  // A zero range-fog flag after the previous case leaves D3DRS_RANGEFOGENABLE TRUE. Only a
  // non-zero flag writes that state.
  plain.m_iRangeFog = 0;
  const TCase cases[] = {
      {"linear", linear, true, true, FALSE},
      {"off", off, false, false, FALSE},
      {"squared exponential with range fog", ranged, true, false, TRUE},
      {"without range fog the state stays", plain, true, false, TRUE},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Read first so the linear case can show that the density state is left untouched.
    const DWORD densityBefore = Cache()->GetRenderState(D3DRS_FOGDENSITY);
    c.fog.Apply();
    EXPECT_EQ(Cache()->GetRenderState(D3DRS_FOGENABLE), (DWORD)c.enabled);
    EXPECT_EQ(Cache()->GetRenderState(D3DRS_FOGCOLOR), 0xFF112233u);
    EXPECT_EQ(Cache()->GetRenderState(D3DRS_FOGVERTEXMODE), c.fog.m_dwMode);
    if (c.linear) {
      EXPECT_EQ(Cache()->GetRenderState(D3DRS_FOGSTART), FloatBits(10.0f));
      EXPECT_EQ(Cache()->GetRenderState(D3DRS_FOGEND), FloatBits(90.0f));
      EXPECT_EQ(Cache()->GetRenderState(D3DRS_FOGDENSITY), densityBefore);
    } else {
      EXPECT_EQ(Cache()->GetRenderState(D3DRS_FOGDENSITY), FloatBits(c.fog.m_fDensity));
    }
    EXPECT_EQ(Cache()->GetRenderState(D3DRS_RANGEFOGENABLE), c.rangeFog);
    DWORD deviceValue = 0;
    // Reading the real device, not the cache, shows that the cached write reached the device.
    m_pReal->GetRenderState(D3DRS_FOGVERTEXMODE, &deviceValue);
    EXPECT_EQ(deviceValue, c.fog.m_dwMode) << "the cache passed it on";
  }
}

// A loaded texture adds exactly its own memory size to the cache's count. Failed loads, whether
// the name is missing or CORETEST.TXT, return null and add nothing.
TEST_F(DXUtilTest, TexturesComeFromTheStorageOrNotAtAll) {
  const UINT loaded = Cache()->GetLoadedTextureMemory();
  IDirect3DTexture9 *texture = DXUtil::CreateTextureFromStorage("coretest.bmp");
  ASSERT_NE(texture, nullptr);
  m_Textures.push_back(texture);
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(Cache()->GetLoadedTextureMemory() - loaded, GetTextureMemorySize(texture));
  EXPECT_GT(GetTextureMemorySize(texture), 0u);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), S_OK);
  // The mask drops the alpha byte, leaving only the RGB channels to compare.
  EXPECT_EQ(*static_cast<DWORD *>(locked.pBits) & 0xFFFFFF, 0xFF0000u) << "the top-left texel is red";
  texture->UnlockRect(0);

  const UINT after = Cache()->GetLoadedTextureMemory();
  EXPECT_EQ(DXUtil::CreateTextureFromStorage("no-such-texture.png"), nullptr);
  EXPECT_EQ(DXUtil::CreateTextureFromStorage("CORETEST.TXT"), nullptr);
  EXPECT_EQ(DXUtil::CreateCubeTextureFromStorage("no-such-cube.dds"), nullptr);
  EXPECT_EQ(DXUtil::CreateCubeTextureFromStorage("CORETEST.TXT"), nullptr);
  EXPECT_EQ(Cache()->GetLoadedTextureMemory(), after);
}

TEST_F(DXUtilTest, ProjectionLandsInTheViewportIncludingItsOrigin) {
  // The viewport starts at (10, 20) and is 40 by 30, so its centre is at (10 + 20, 20 + 15) = (30,
  // 35).
  D3DVIEWPORT9 viewport = {10, 20, 40, 30, 0.0f, 1.0f};
  ASSERT_EQ(m_pReal->SetViewport(&viewport), S_OK);
  D3DXMATRIX view, projection;
  D3DXMatrixIdentity(&view);
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 3, 4.0f / 3.0f, 1.0f, 100.0f);
  Cache()->SetTransform(D3DTS_VIEW, &view);
  Cache()->SetTransform(D3DTS_PROJECTION, &projection);
  D3DXVECTOR3 centre = DXUtil::ProjectToScreen(D3DXVECTOR3(0, 0, 5));
  EXPECT_FLOAT_EQ(centre.x, 30.0f);
  EXPECT_FLOAT_EQ(centre.y, 35.0f);
  // The screen z is the clip-space z, 5 * _33 + _43, kept before the perspective divide.
  EXPECT_FLOAT_EQ(centre.z, 5.0f * projection._33 + projection._43) << "z is not divided by w";

  D3DXMatrixOrthoLH(&projection, 2.0f, 2.0f, 0.0f, 10.0f);
  D3DXMatrixTranslation(&view, -0.25f, 0.0f, 0.0f);
  Cache()->SetTransform(D3DTS_VIEW, &view);
  Cache()->SetTransform(D3DTS_PROJECTION, &projection);
  // The view moves the point to x = 0.5. The 2-wide ortho projection maps it to 0.5 in normalised
  // space, which lands at (0.5 + 1) / 2 = 0.75 of the width, 40. For y, 0.5 lands at 0.25 of the
  // height, 27.5, because screen y points down.
  D3DXVECTOR3 p = DXUtil::ProjectToScreen(D3DXVECTOR3(0.75f, 0.5f, 5.0f));
  EXPECT_FLOAT_EQ(p.x, (0.25f + 0.5f) * 40 + 10);
  EXPECT_FLOAT_EQ(p.y, (0.5f - 0.25f) * 30 + 20);
}

// The 16 by 12 texture is drawn onto a 16 by 12 pixel rectangle under linear filtering. An exact
// per-pixel match therefore proves that each pixel samples one texel centre.
TEST_F(DXUtilTest, ScreenQuadPutsTexelCentresOnPixelsAndRestoresTheCache) {
  std::vector<DWORD> texels(16 * 12);
  for (UINT i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000 | ((i * 0x2F1B07) & 0xFFFFFF);
  IDirect3DTexture9 *texture = MakeTexture(16, 12, texels);
  // Filtered: a pixel off a texel centre would mix two texels.
  Cache()->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  Cache()->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // A snapshot of the cached states; equality after the draw shows the quad restored every state
  // it changed.
  const std::vector<DWORD> before = CachedStates();
  m_pReal->BeginScene();
  DXUtil::DrawScreenQuad(m_pDevice, RECT{8, 8, 24, 20}, texture, 255, D3DBLEND_ONE, D3DBLEND_ZERO, false,
                         0xFFFFFFFF);
  m_pReal->EndScene();
  EXPECT_EQ(CachedStates(), before);
  EXPECT_EQ(Cache()->GetOpenBracketCount(), 0u);

  const std::vector<DWORD> pixels = ReadBackBuffer();
  ASSERT_EQ(pixels.size(), (size_t)kSize * kSize);
  // The whole target is compared: outside the rectangle the clear colour's RGB, 0, must remain.
  for (UINT y = 0; y < kSize; ++y)
    for (UINT x = 0; x < kSize; ++x) {
      const bool inside = x >= 8 && x < 24 && y >= 8 && y < 20;
      const DWORD expected = inside ? texels[(y - 8) * 16 + (x - 8)] & 0xFFFFFF : 0;
      ASSERT_EQ(pixels[y * kSize + x] & 0xFFFFFF, expected) << x << "," << y;
    }
}

// Texel 0x20 per channel over background 0x40. Additive gives 0x40 + 0x20 = 0x60, and over gives
// 0x20. At alpha 0x80 (0.502), additive gives 0x40 + 0x10 = 0x50 and over gives 0x10 + 0x20 =
// 0x30. The per-channel tolerance of 1 absorbs 0x80 / 255 not being one half.
TEST_F(DXUtilTest, ScreenQuadBlendingFollowsItsArguments) {
  IDirect3DTexture9 *texture = MakeTexture(1, 1, {0xFF202020});
  struct TCase {
    const char *what;
    BYTE alpha;
    bool additive;
    bool blend;
    DWORD expected;
  };
  const TCase cases[] = {
      {"additive, opaque", 255, true, true, 0x606060}, {"over, opaque", 255, false, true, 0x202020},
      {"additive, half", 0x80, true, true, 0x505050},  {"over, half", 0x80, false, true, 0x303030},
      {"blending off", 0x80, true, false, 0x202020},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF404040, 1.0f, 0);
    m_pReal->BeginScene();
    DXUtil::DrawScreenQuadBlend(m_pDevice, RECT{0, 0, (LONG)kSize, (LONG)kSize}, texture, c.alpha, c.additive,
                                c.blend, 0xFFFFFFFF);
    m_pReal->EndScene();
    const DWORD pixel = ReadBackBuffer()[kSize * 10 + 10] & 0xFFFFFF;
    for (int shift = 0; shift < 24; shift += 8)
      EXPECT_NEAR((int)((pixel >> shift) & 0xFF), (int)((c.expected >> shift) & 0xFF), 1)
          << std::hex << pixel;
  }

  // The doubling modulate: at full alpha texture x diffuse; the cache is restored.
  const std::vector<DWORD> before = CachedStates();
  m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF404040, 1.0f, 0);
  m_pReal->BeginScene();
  // DESTCOLOR and SRCCOLOR add src*dst twice: 2 * 0x20 * 0x40 / 255 = 4096 / 255, about 16.
  DXUtil::DrawScreenQuad(m_pDevice, RECT{0, 0, (LONG)kSize, (LONG)kSize}, texture, 255, D3DBLEND_DESTCOLOR,
                         D3DBLEND_SRCCOLOR, true, 0xFFFFFFFF);
  m_pReal->EndScene();
  EXPECT_EQ(CachedStates(), before);
  const DWORD doubled = ReadBackBuffer()[kSize * 10 + 10] & 0xFF;
  EXPECT_NEAR((int)doubled, 2 * 0x20 * 0x40 / 255, 1);
}

// The 2 by 2 texture is stretched over the given width and height, so each corner pixel shows the
// matching corner texel.
TEST_F(DXUtilTest, DrwaRectCreatesItsBuffersOnceAndCoversTheGivenSize) {
  IDirect3DTexture9 *texture = MakeTexture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  const int createdBefore = m_pDevice->m_iVertexBuffersCreated + m_pDevice->m_iIndexBuffersCreated;
  m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  m_pReal->BeginScene();
  DXUtil::DrwaRect(m_pDevice, kSize, kSize, texture);
  m_pReal->EndScene();
  std::vector<DWORD> pixels = ReadBackBuffer();
  EXPECT_EQ(pixels[0] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(pixels[kSize - 1] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(pixels[(kSize - 1) * kSize] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(pixels[kSize * kSize - 1] & 0xFFFFFF, 0xFFFFFFu);

  m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  m_pReal->BeginScene();
  // A 32 by 16 call covers only the top-left 32 by 16 pixels; pixel 32 of row 0 and row 16 keep
  // the black clear.
  DXUtil::DrwaRect(m_pDevice, 32, 16, texture);
  m_pReal->EndScene();
  pixels = ReadBackBuffer();
  EXPECT_EQ(pixels[0] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(pixels[31] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(pixels[32] & 0xFFFFFF, 0u) << "only the given size is covered";
  EXPECT_EQ(pixels[15 * kSize + 31] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(pixels[16 * kSize] & 0xFFFFFF, 0u);

  // Two calls created one vertex buffer and one index buffer in all, and each manager holds a
  // single block, so the second call reused the first call's blocks.
  EXPECT_EQ(m_pDevice->m_iVertexBuffersCreated + m_pDevice->m_iIndexBuffersCreated - createdBefore, 2);
  ASSERT_EQ(CVertexBufferManager::GetInstance()->GetBlocks().size(), 1u);
  ASSERT_EQ(CIndexBufferManager::GetInstance()->GetBlocks().size(), 1u);
  EXPECT_EQ(CVertexBufferManager::GetInstance()->GetBlocks()[0]->m_uDataSize, 96u);
  EXPECT_EQ(CIndexBufferManager::GetInstance()->GetBlocks()[0]->m_uDataSize, 12u);
  // Unlike DrawScreenQuad, this call leaves its render states set.
  EXPECT_EQ(Cache()->GetRenderState(D3DRS_CULLMODE), (DWORD)D3DCULL_NONE) << "the states stay set";
  EXPECT_EQ(Cache()->GetRenderState(D3DRS_AMBIENT), 0xFFFFFFFFu);
}

TEST_F(DXUtilTest, DeviceCursorFromColourAndMonochromeImages) {
  // Colour: the mask makes the top-right texel transparent.
  const DWORD mask[4] = {0, 0xFFFFFF, 0, 0};
  const DWORD colour[4] = {0x00112233, 0x00445566, 0x00778899, 0x12AABBCC};
  TCursorImage image;
  image.m_uWidth = 2;
  image.m_uMaskHeight = 2;
  image.m_uHotSpotX = 1;
  image.m_uHotSpotY = 0;
  image.m_pMask = mask;
  image.m_pColour = colour;
  ASSERT_EQ(SetDeviceCursor(m_pDevice, image), S_OK);
  EXPECT_EQ(m_pDevice->m_uCursorWidth, 2u);
  EXPECT_EQ(m_pDevice->m_uCursorHeight, 2u);
  EXPECT_EQ(m_pDevice->m_uHotSpotX, 1u);
  EXPECT_EQ(m_pDevice->m_CursorTexels, (std::vector<DWORD>{0xFF112233, 0, 0xFF778899, 0xFFAABBCC}));

  // Monochrome: the AND mask over the XOR mask, half the height.
  const DWORD mono[8] = {0, 0xFFFFFF, 0, 0, 0xFFFFFF, 0, 0, 0xFFFFFF};
  image.m_pMask = mono;
  image.m_pColour = nullptr;
  image.m_uMaskHeight = 4;
  ASSERT_EQ(SetDeviceCursor(m_pDevice, image), S_OK);
  EXPECT_EQ(m_pDevice->m_uCursorHeight, 2u);
  EXPECT_EQ(m_pDevice->m_CursorTexels, (std::vector<DWORD>{0xFFFFFFFF, 0, 0xFF000000, 0xFFFFFFFF}));

  TCursorImage bad = image;
  bad.m_pMask = nullptr;
  EXPECT_EQ(SetDeviceCursor(m_pDevice, bad), E_FAIL);
  bad = image;
  bad.m_uMaskHeight = 1;
  EXPECT_EQ(SetDeviceCursor(m_pDevice, bad), E_FAIL) << "a monochrome mask needs two halves";
  // The test device hands this queued result to the next surface creation. The cursor call returns
  // that error unchanged.
  m_pDevice->m_OffscreenResults = {D3DERR_OUTOFVIDEOMEMORY};
  EXPECT_EQ(SetDeviceCursor(m_pDevice, image), D3DERR_OUTOFVIDEOMEMORY);
}

// The default-pool render target is given up on device loss and built again afterwards; the
// managed-pool one keeps its texture pointer.
TEST_F(DXUtilTest, ManagedTexturesComeBackAfterADeviceLossUnlessManaged) {
  CManagedTexture *target =
      new CManagedTexture(16, 8, D3DFMT_A8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  CManagedTexture *kept = new CManagedTexture(16, 8, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED);
  // Objects made with new are held through AddRef and given up with the matching Release below.
  target->AddRef();
  kept->AddRef();
  IDirect3DTexture9 *keptTexture = kept->GetTexture();
  ASSERT_NE(target->GetTexture(), nullptr);
  ASSERT_NE(keptTexture, nullptr);
  EXPECT_EQ(target->GetLastResult(), S_OK);
  D3DSURFACE_DESC desc;
  target->GetTexture()->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 16u);
  EXPECT_EQ(desc.Usage, (DWORD)D3DUSAGE_RENDERTARGET);
  EXPECT_EQ(target->GetTexture()->GetLevelCount(), 1u);

  LoseAndReset();  // fails if the default-pool texture were still held
  EXPECT_EQ(kept->GetTexture(), keptTexture);
  IDirect3DTexture9 *again = target->GetTexture();
  ASSERT_NE(again, nullptr);
  again->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Height, 8u);

  // A zero width cannot be created: GetTexture gives null and the failure stays readable through
  // GetLastResult.
  CManagedTexture *impossible = new CManagedTexture(0, 8, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED);
  impossible->AddRef();
  EXPECT_EQ(impossible->GetTexture(), nullptr);
  EXPECT_TRUE(FAILED(impossible->GetLastResult()));

  target->Release();
  kept->Release();
  impossible->Release();
  Cache()->NotifyDeviceLost();  // the released objects are no longer told
}
