// Texture uploads as Direct3D 9 documents them: UpdateTexture between
// mipmapped system-memory and device textures, its dirty regions,
// UpdateSurface of compressed blocks, and AUTOGENMIPMAP levels that follow
// every change of the top level.
#include <vector>

#include "D3D9TestSupport.h"

namespace {

constexpr D3DCOLOR kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF,
                   kBlack = 0xFF000000;
// Level colours that DXT1 keeps exactly (5:6:5 extremes).
const std::vector<D3DCOLOR> kLevelColors = {kRed,    kGreen,     kBlue,      kWhite,
                                            kBlack,  0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};

// The colour drawn from `level` of a texture whose top level is `width`
// wide: a quad of that width samples level 0, clamped to `level`.
uint32_t LevelColor(IDirect3DDevice9 *dev, IDirect3DBaseTexture9 *tex, UINT level, UINT width) {
  dev->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, level);
  DrawTextured(dev, tex, (float)width);
  dev->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
  IDirect3DSurface9 *copy = CopyRenderTarget(dev);
  if (!copy) return 0;
  Image img = ReadSurface(copy);
  copy->Release();
  return img.At(width / 2, width / 2 > 0 ? (width / 2) : 0);
}

}  // namespace

TEST_F(DeviceTest, UpdateTextureCopiesTheSourcesLowestLevels) {
  struct Case {
    UINT srcWidth, srcHeight, srcLevels, dstWidth, dstHeight, dstLevels;
    D3DFORMAT format;
    HRESULT expected;
    UINT skipped;  // source levels above the destination's top level
  } cases[] = {
      {64, 32, 0, 64, 32, 0, D3DFMT_A8R8G8B8, D3D_OK, 0},
      {64, 64, 0, 16, 16, 0, D3DFMT_A8R8G8B8, D3D_OK, 2},
      {32, 16, 6, 4, 2, 3, D3DFMT_A8R8G8B8, D3D_OK, 3},
      {64, 64, 0, 32, 32, 0, D3DFMT_DXT1, D3D_OK, 1},
      {16, 16, 0, 16, 16, 0, D3DFMT_DXT1, D3D_OK, 0},
      // The bottom levels differ in size: 8x4 against 1x1.
      {32, 16, 6, 32, 16, 3, D3DFMT_A8R8G8B8, D3DERR_INVALIDCALL, 0},
      // Fewer source levels than destination levels.
      {32, 32, 2, 32, 32, 0, D3DFMT_A8R8G8B8, D3DERR_INVALIDCALL, 0},
      {32, 32, 0, 32, 32, 0, D3DFMT_X8R8G8B8, D3D_OK, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcWidth << "x" << c.srcHeight << "/" << c.srcLevels << " -> "
                                    << c.dstWidth << "x" << c.dstHeight << "/" << c.dstLevels << " format "
                                    << c.format);
    IDirect3DTexture9 *src = nullptr, *dst = nullptr;
    ASSERT_EQ(m_device->CreateTexture(c.srcWidth, c.srcHeight, c.srcLevels, 0, c.format, D3DPOOL_SYSTEMMEM,
                                      &src, nullptr),
              D3D_OK);
    ASSERT_EQ(
        m_device->CreateTexture(c.dstWidth, c.dstHeight, c.dstLevels, 0, c.format, D3DPOOL_DEFAULT, &dst, nullptr),
        D3D_OK);
    for (UINT l = 0; l < src->GetLevelCount(); ++l) FillLevel(src, l, kLevelColors[l % kLevelColors.size()]);
    EXPECT_EQ(m_device->UpdateTexture(src, dst), c.expected);
    if (c.expected == D3D_OK) {
      for (UINT l = 0; l < dst->GetLevelCount(); ++l)
        EXPECT_TRUE(ColorNear(LevelColor(m_device, dst, l, std::min(c.dstWidth, kSize)),
                              kLevelColors[(l + c.skipped) % kLevelColors.size()], 0))
            << "destination level " << l;
    }
    src->Release();
    dst->Release();
  }
}

TEST_F(DeviceTest, UpdateTextureOfACubeCopiesEveryFaceAndLevel) {
  IDirect3DCubeTexture9 *src = nullptr, *dst = nullptr;
  ASSERT_EQ(m_device->CreateCubeTexture(16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &src, nullptr), D3D_OK);
  ASSERT_EQ(m_device->CreateCubeTexture(8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dst, nullptr), D3D_OK);
  for (UINT f = 0; f < 6; ++f)
    for (UINT l = 0; l < src->GetLevelCount(); ++l) FillLevel(src, l, kLevelColors[(f + l) % 8], f);
  ASSERT_EQ(m_device->UpdateTexture(src, dst), D3D_OK);
  // Each face is read with a constant direction at its centre; the lowest
  // level allowed is the one sampled.
  const float directions[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  struct V {
    float x, y, z, rhw, u, v, w;
  };
  m_device->SetTexture(0, dst);
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
  for (UINT f = 0; f < 6; ++f)
    for (UINT l = 0; l < dst->GetLevelCount(); ++l) {
      const float *d = directions[f];
      V v[4] = {{-0.5f, -0.5f, 0.5f, 1, d[0], d[1], d[2]},
                {7.5f, -0.5f, 0.5f, 1, d[0], d[1], d[2]},
                {7.5f, 7.5f, 0.5f, 1, d[0], d[1], d[2]},
                {-0.5f, 7.5f, 0.5f, 1, d[0], d[1], d[2]}};
      m_device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, l);
      m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
      ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(V)), D3D_OK);
      // Destination level l is source level l + 1.
      EXPECT_TRUE(ColorNear(ReadTarget().At(4, 4), kLevelColors[(f + l + 1) % 8], 0))
          << "face " << f << " level " << l;
    }
  m_device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
  m_device->SetTexture(0, nullptr);
  src->Release();
  dst->Release();
}

TEST_F(DeviceTest, UpdateTextureCopiesTheDirtyRegionOnly) {
  IDirect3DTexture9 *src = nullptr, *dst = nullptr;
  ASSERT_EQ(m_device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &src, nullptr), D3D_OK);
  ASSERT_EQ(m_device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dst, nullptr), D3D_OK);
  auto fillRect = [&](const RECT &r, D3DCOLOR color, DWORD flags) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(src->LockRect(0, &lr, &r, flags), D3D_OK);
    for (LONG y = 0; y < r.bottom - r.top; ++y)
      for (LONG x = 0; x < r.right - r.left; ++x)
        reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch)[x] = color;
    src->UnlockRect(0);
  };
  auto at = [&](UINT x, UINT y) {
    DrawTextured(m_device, dst, 16);
    return ReadTarget().At(x, y);
  };
  // A new texture is dirty as a whole.
  FillLevel(src, 0, kRed);
  ASSERT_EQ(m_device->UpdateTexture(src, dst), D3D_OK);
  EXPECT_TRUE(ColorNear(at(12, 12), kRed, 0));
  // A lock dirties its rectangle; D3DLOCK_NO_DIRTY_UPDATE does not.
  fillRect(RECT{0, 0, 8, 8}, kGreen, 0);
  fillRect(RECT{8, 8, 16, 16}, kBlue, D3DLOCK_NO_DIRTY_UPDATE);
  ASSERT_EQ(m_device->UpdateTexture(src, dst), D3D_OK);
  EXPECT_TRUE(ColorNear(at(2, 2), kGreen, 0));
  EXPECT_TRUE(ColorNear(at(12, 12), kRed, 0));
  // The update left the source clean: nothing is copied again ...
  fillRect(RECT{0, 0, 8, 8}, kWhite, D3DLOCK_NO_DIRTY_UPDATE);
  ASSERT_EQ(m_device->UpdateTexture(src, dst), D3D_OK);
  EXPECT_TRUE(ColorNear(at(2, 2), kGreen, 0));
  // ... until AddDirtyRect names a region.
  RECT corner = {8, 8, 16, 16};
  ASSERT_EQ(src->AddDirtyRect(&corner), D3D_OK);
  ASSERT_EQ(m_device->UpdateTexture(src, dst), D3D_OK);
  EXPECT_TRUE(ColorNear(at(12, 12), kBlue, 0));
  EXPECT_TRUE(ColorNear(at(2, 2), kGreen, 0));
  ASSERT_EQ(src->AddDirtyRect(nullptr), D3D_OK);
  ASSERT_EQ(m_device->UpdateTexture(src, dst), D3D_OK);
  EXPECT_TRUE(ColorNear(at(2, 2), kWhite, 0));
  src->Release();
  dst->Release();
}

TEST_F(DeviceTest, UpdateSurfaceCopiesWholeCompressedBlocks) {
  IDirect3DTexture9 *src = nullptr, *dst = nullptr;
  ASSERT_EQ(m_device->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_SYSTEMMEM, &src, nullptr), D3D_OK);
  ASSERT_EQ(m_device->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_DEFAULT, &dst, nullptr), D3D_OK);
  IDirect3DTexture9 *red = nullptr;
  ASSERT_EQ(m_device->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_SYSTEMMEM, &red, nullptr), D3D_OK);
  FillLevel(red, 0, kRed);
  ASSERT_EQ(m_device->UpdateTexture(red, dst), D3D_OK);
  FillLevel(src, 0, kGreen);
  IDirect3DSurface9 *s = nullptr, *d = nullptr;
  src->GetSurfaceLevel(0, &s);
  dst->GetSurfaceLevel(0, &d);
  struct Case {
    RECT rect;
    POINT at;
    HRESULT expected;
  } cases[] = {
      {{0, 0, 4, 4}, {12, 0}, D3D_OK},
      {{4, 4, 8, 8}, {4, 8}, D3D_OK},
      {{0, 0, 2, 2}, {0, 0}, D3DERR_INVALIDCALL},  // part of a block, not at an edge
      {{0, 0, 4, 4}, {2, 0}, D3DERR_INVALIDCALL},  // destination inside a block
      {{0, 0, 8, 8}, {12, 12}, D3DERR_INVALIDCALL},  // beyond the destination
  };
  for (const Case &c : cases)
    EXPECT_EQ(m_device->UpdateSurface(s, &c.rect, d, &c.at), c.expected)
        << c.rect.left << "," << c.rect.top << " to " << c.at.x << "," << c.at.y;
  DrawTextured(m_device, dst, 16);
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(13, 1), kGreen, 0));
  EXPECT_TRUE(ColorNear(img.At(5, 9), kGreen, 0));
  EXPECT_TRUE(ColorNear(img.At(1, 1), kRed, 0));
  EXPECT_TRUE(ColorNear(img.At(9, 9), kRed, 0));
  s->Release();
  d->Release();
  red->Release();
  src->Release();
  dst->Release();
}

TEST_F(DeviceTest, GeneratedLevelsFollowEveryChangeOfTheTopLevel) {
  // A render-target texture that generates its levels: each way of changing
  // level 0 shows in the smallest level the next time it is sampled.
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(m_device->CreateTexture(16, 16, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8,
                                    D3DPOOL_DEFAULT, &tex, nullptr),
            D3D_OK);
  IDirect3DSurface9 *top = nullptr, *backBuffer = nullptr;
  tex->GetSurfaceLevel(0, &top);
  m_device->GetRenderTarget(0, &backBuffer);
  auto smallest = [&]() {
    DrawTextured(m_device, tex, 1);  // one pixel: the 1x1 level
    return ReadTarget().At(0, 0);
  };
  ASSERT_EQ(m_device->ColorFill(top, nullptr, kRed), D3D_OK);
  EXPECT_TRUE(ColorNear(smallest(), kRed, 1)) << "ColorFill";
  m_device->SetRenderTarget(0, top);
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, kGreen, 1.0f, 0);
  m_device->SetRenderTarget(0, backBuffer);
  EXPECT_TRUE(ColorNear(smallest(), kGreen, 1)) << "Clear";
  m_device->SetRenderTarget(0, top);
  DrawScreenQuad(0, 0, 16, 16, kBlue);
  m_device->SetRenderTarget(0, backBuffer);
  EXPECT_TRUE(ColorNear(smallest(), kBlue, 1)) << "drawing";
  IDirect3DSurface9 *plain = nullptr;
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr),
            D3D_OK);
  m_device->ColorFill(plain, nullptr, kWhite);
  ASSERT_EQ(m_device->StretchRect(plain, nullptr, top, nullptr, D3DTEXF_NONE), D3D_OK);
  EXPECT_TRUE(ColorNear(smallest(), kWhite, 1)) << "StretchRect";
  plain->Release();

  // A texture filled through UpdateSurface and UpdateTexture.
  IDirect3DTexture9 *dynamic = nullptr, *system = nullptr;
  ASSERT_EQ(m_device->CreateTexture(16, 16, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    &dynamic, nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->CreateTexture(32, 32, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr), D3D_OK);
  FillLevels(system, {kRed, kGreen, kBlue});
  // The source level of the destination's size (16x16, level 1) is taken.
  ASSERT_EQ(m_device->UpdateTexture(system, dynamic), D3D_OK);
  DrawTextured(m_device, dynamic, 1);
  EXPECT_TRUE(ColorNear(ReadTarget().At(0, 0), kGreen, 1)) << "UpdateTexture";
  IDirect3DSurface9 *level = nullptr, *blue = nullptr;
  dynamic->GetSurfaceLevel(0, &level);
  system->GetSurfaceLevel(2, &blue);  // 8x8 of blue
  POINT origin = {0, 0}, corner = {8, 8};
  ASSERT_EQ(m_device->UpdateSurface(blue, nullptr, level, &origin), D3D_OK);
  ASSERT_EQ(m_device->UpdateSurface(blue, nullptr, level, &corner), D3D_OK);
  DrawTextured(m_device, dynamic, 1);
  // Half blue and half green average out in the 1x1 level.
  EXPECT_TRUE(ColorNear(ReadTarget().At(0, 0), D3DCOLOR_XRGB(0, 128, 128), 2)) << "UpdateSurface";
  level->Release();
  blue->Release();
  system->Release();
  dynamic->Release();
  top->Release();
  backBuffer->Release();
  tex->Release();
}
