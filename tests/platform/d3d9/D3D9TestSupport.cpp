/*
 * Implements the device-test helpers. DeviceTest forces the headless backend and makes a
 * kSize-square device per test. Its TearDown expects the device and the Direct3D object to drop to
 * zero references, so each test must release what it made. Read-back runs from render target to a
 * system-memory copy (CopyRenderTarget) and then to an Image (ReadSurface). The draw helpers use
 * pre-transformed FVF quads, and the fill helpers lock levels and write texels directly.
 */
#include "D3D9TestSupport.h"

#include <cstdlib>
#include <cstring>

#include "HeadlessDevice.h"
#include "platform/d3d9_test.h"

::testing::AssertionResult ColorNear(uint32_t actual, uint32_t expected, int tolerance) {
  // Signed per-channel differences; e.g. actual 0xFF807F00 against 0xFF808000 differs by -1 in
  // green only, so it passes with tolerance 1 and fails with 0.
  int d[4] = {Red(actual) - Red(expected), Green(actual) - Green(expected), Blue(actual) - Blue(expected),
              Alpha(actual) - Alpha(expected)};
  for (int v : d)
    if (std::abs(v) > tolerance) {
      char buf[96];
      std::snprintf(buf, sizeof(buf), "0x%08X is not within %d of 0x%08X", actual, tolerance, expected);
      return ::testing::AssertionFailure() << buf;
    }
  return ::testing::AssertionSuccess();
}

void DeviceTest::SetUp() {
  // Headless is forced before Direct3DCreate9 so the object is made on that backend; TearDown
  // turns it off again.
  PlatformD3D9ForceHeadless(true);
  m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(m_d3d, nullptr);
  // A failed ASSERT here skips the test body; TearDown still runs and skips whichever pointer
  // stayed null.
  ASSERT_EQ(CreateHeadlessDevice(m_d3d, kSize, kSize, m_pp, &m_device), D3D_OK);
}

void DeviceTest::TearDown() {
  if (m_device) {
    // A count above zero here means the test leaked a reference.
    EXPECT_EQ(m_device->Release(), 0u);
  }
  if (m_d3d) {
    EXPECT_EQ(m_d3d->Release(), 0u);
  }
  PlatformD3D9ForceHeadless(false);
}

IDirect3DSurface9 *CopyRenderTarget(IDirect3DDevice9 *device) {
  IDirect3DSurface9 *rt = nullptr, *copy = nullptr;
  EXPECT_EQ(device->GetRenderTarget(0, &rt), D3D_OK);
  if (!rt) return nullptr;
  D3DSURFACE_DESC d;
  rt->GetDesc(&d);
  // Same size and format in SYSTEMMEM, since GetRenderTargetData copies only into a system-memory
  // surface.
  EXPECT_EQ(
      device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
      D3D_OK);
  if (copy) {
    EXPECT_EQ(device->GetRenderTargetData(rt, copy), D3D_OK);
  }
  rt->Release();
  return copy;
}

Image ReadSurface(IDirect3DSurface9 *surface) {
  Image img;
  D3DSURFACE_DESC d;
  surface->GetDesc(&d);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  img.width = d.Width;
  img.height = d.Height;
  // Four bytes per pixel, so only 32-bit formats read correctly; rows are copied one by one
  // because Pitch may exceed Width * 4.
  img.pixels.resize(d.Width * d.Height);
  for (UINT y = 0; y < d.Height; ++y)
    std::memcpy(&img.pixels[y * d.Width], static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch, d.Width * 4);
  // The X8 byte carries no alpha, so it is set to 0xFF and opaque expected colours compare equal.
  if (d.Format == D3DFMT_X8R8G8B8)
    for (auto &p : img.pixels) p |= 0xFF000000u;
  surface->UnlockRect();
  return img;
}

Image DeviceTest::ReadTarget() {
  IDirect3DSurface9 *copy = CopyRenderTarget(m_device);
  if (!copy) return Image();
  Image img = ReadSurface(copy);
  copy->Release();
  return img;
}

// Shifting each corner by half a pixel puts the edges on pixel boundaries; e.g. x0 = 0, x1 = 32
// covers columns 0 to 31.
void DeviceTest::DrawScreenQuad(float x0, float y0, float x1, float y1, D3DCOLOR color, float z) {
  struct V {
    float x, y, z, rhw;
    D3DCOLOR c;
  } v[4] = {{x0 - 0.5f, y0 - 0.5f, z, 1, color},
            {x1 - 0.5f, y0 - 0.5f, z, 1, color},
            {x1 - 0.5f, y1 - 0.5f, z, 1, color},
            {x0 - 0.5f, y1 - 0.5f, z, 1, color}};
  m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(V)), D3D_OK);
}

namespace {
struct TexturedVertex {
  float x, y, z, rhw;
  float u, v;
};
}  // namespace

void DrawTextured(IDirect3DDevice9 *dev, IDirect3DBaseTexture9 *tex, float size) {
  // Texture corners map (0,0) to (1,1) over the quad, so when size equals the texture width each
  // pixel takes one texel.
  TexturedVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0},
                         {size - 0.5f, -0.5f, 0.5f, 1, 1, 0},
                         {size - 0.5f, size - 0.5f, 0.5f, 1, 1, 1},
                         {-0.5f, size - 0.5f, 0.5f, 1, 0, 1}};
  dev->SetTexture(0, tex);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  // A point mip filter samples a single level rather than blending two.
  dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  // Depth testing is off so leftover depth contents cannot reject the quad.
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  // Opaque black first, so pixels the quad misses read back as 0xFF000000.
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(TexturedVertex)), D3D_OK);
  // Unsetting the stage stops it keeping the texture alive after the caller's last Release.
  dev->SetTexture(0, nullptr);
}

void FillLevel(IDirect3DBaseTexture9 *tex, UINT level, D3DCOLOR color, UINT face) {
  D3DSURFACE_DESC d;
  D3DLOCKED_RECT lr;
  IDirect3DTexture9 *t2 = nullptr;
  IDirect3DCubeTexture9 *cube = nullptr;
  if (tex->GetType() == D3DRTYPE_CUBETEXTURE) {
    cube = static_cast<IDirect3DCubeTexture9 *>(tex);
    cube->GetLevelDesc(level, &d);
    ASSERT_EQ(cube->LockRect((D3DCUBEMAP_FACES)face, level, &lr, nullptr, 0), D3D_OK);
  } else {
    t2 = static_cast<IDirect3DTexture9 *>(tex);
    t2->GetLevelDesc(level, &d);
    ASSERT_EQ(t2->LockRect(level, &lr, nullptr, 0), D3D_OK);
  }
  uint8_t *bits = static_cast<uint8_t *>(lr.pBits);
  if (d.Format == D3DFMT_DXT1) {
    // E.g. 0xFF8040: red 255 >> 3 = 31, green 128 >> 2 = 32, blue 64 >> 3 = 8, giving (31 << 11) |
    // (32 << 5) | 8 = 0xFC08.
    const uint16_t c565 = (uint16_t)((((color >> 16) & 255) >> 3) << 11 | (((color >> 8) & 255) >> 2) << 5 |
                                     ((color & 255) >> 3));
    // Both endpoints equal and every index zero, so all sixteen texels decode to the endpoint
    // colour.
    const uint16_t block[4] = {c565, c565, 0, 0};
    // Block counts round up: a 2x2 level still has one 8-byte block, and a 6-wide level has two
    // across.
    for (UINT by = 0; by < (d.Height + 3) / 4; ++by)
      for (UINT bx = 0; bx < (d.Width + 3) / 4; ++bx) std::memcpy(bits + by * lr.Pitch + bx * 8, block, 8);
  } else {
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x) reinterpret_cast<uint32_t *>(bits + y * lr.Pitch)[x] = color;
  }
  if (cube)
    cube->UnlockRect((D3DCUBEMAP_FACES)face, level);
  else
    t2->UnlockRect(level);
}

void FillLevels(IDirect3DTexture9 *tex, const std::vector<D3DCOLOR> &colors) {
  // Stops at the shorter of level count and colour list: extra colours are ignored and extra
  // levels keep their contents.
  for (DWORD l = 0; l < tex->GetLevelCount() && l < colors.size(); ++l) FillLevel(tex, l, colors[l]);
}
