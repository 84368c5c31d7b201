#include "D3D9TestSupport.h"

#include <cstdlib>
#include <cstring>

#include "HeadlessDevice.h"
#include "platform/d3d9_test.h"

::testing::AssertionResult ColorNear(uint32_t actual, uint32_t expected, int tolerance) {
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
  PlatformD3D9ForceHeadless(true);
  m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(m_d3d, nullptr);
  ASSERT_EQ(CreateHeadlessDevice(m_d3d, kSize, kSize, m_pp, &m_device), D3D_OK);
}

void DeviceTest::TearDown() {
  if (m_device) {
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
  img.pixels.resize(d.Width * d.Height);
  for (UINT y = 0; y < d.Height; ++y)
    std::memcpy(&img.pixels[y * d.Width], static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch, d.Width * 4);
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
