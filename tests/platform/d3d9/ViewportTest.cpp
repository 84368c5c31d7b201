// Viewports as Direct3D 9 documents them: the viewport maps clip space
// whole, also where it reaches past the render target, whose edges then clip;
// a depth range whose MaxZ is not above MinZ is 0.001 deep; a new render
// target brings the viewport of the whole target back.
#include <string>

#include "D3D9TestSupport.h"

namespace {

constexpr D3DCOLOR kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;

// How many pixels of `img` disagree with a white [l, r) x [t, b) on black.
// The pixels on the rectangle's edges are left out: D3D puts pixel centres on
// whole coordinates, so a triangle edge there passes through them.
int PixelsOffRect(const Image &img, LONG l, LONG t, LONG r, LONG b, std::string *first) {
  int off = 0;
  for (LONG y = 0; y < (LONG)img.height; ++y)
    for (LONG x = 0; x < (LONG)img.width; ++x) {
      if (x == l || x == r || y == t || y == b) continue;
      const bool inside = x > l && x < r && y > t && y < b;
      const uint32_t want = inside ? kWhite : kBlack;
      if (ColorNear(img.At(x, y), want, 0)) continue;
      if (!off++)
        *first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                 std::to_string(img.At(x, y)) + (inside ? ", not white" : ", not black");
    }
  return off;
}

}  // namespace

TEST_F(DeviceTest, ViewportsMapClipSpaceWholeAndTheTargetClips) {
  // A quad over x in [-1.5, 0.5], y in [-0.5, 0.5] at z = 1, untransformed and
  // unlit: white.
  struct V {
    float x, y, z;
  } quad[4] = {{-1.5f, -0.5f, 1.0f}, {-1.5f, 0.5f, 1.0f}, {0.5f, -0.5f, 1.0f}, {0.5f, 0.5f, 1.0f}};
  const D3DMATRIX id = Identity();
  m_device->SetTransform(D3DTS_WORLD, &id);
  m_device->SetTransform(D3DTS_VIEW, &id);
  m_device->SetTransform(D3DTS_PROJECTION, &id);
  m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  m_device->SetFVF(D3DFVF_XYZ);
  const D3DVIEWPORT9 whole = {0, 0, kSize, kSize, 0.0f, 1.0f};
  // The 64x64 target; z = 1 lands on MaxZ, or on MinZ + 0.001 where MaxZ is
  // not above MinZ.
  struct Case {
    const char *what;
    D3DVIEWPORT9 vp;
    float depth;
    LONG l, t, r, b;  // the white rectangle; empty when nothing shows
  } cases[] = {
      {"the whole target, MinZ = MaxZ = 0", {0, 0, 64, 64, 0.0f, 0.0f}, 0.001f, 0, 16, 48, 48},
      {"the whole target, MaxZ below MinZ", {0, 0, 64, 64, 0.5f, 0.0f}, 0.501f, 0, 16, 48, 48},
      {"the whole target, depth range [0.2, 0.6]", {0, 0, 64, 64, 0.2f, 0.6f}, 0.6f, 0, 16, 48, 48},
      {"the top-left quarter", {0, 0, 32, 32, 0.0f, 0.0f}, 0.001f, 0, 8, 24, 24},
      {"twice the target", {0, 0, 128, 128, 0.0f, 0.0f}, 0.001f, 0, 32, 64, 64},
      {"past the target, not square", {0, 0, 200, 160, 0.0f, 0.0f}, 0.001f, 0, 40, 64, 64},
      {"off the origin, past the corner", {10, 10, 64, 64, 0.0f, 0.0f}, 0.001f, 10, 26, 58, 58},
      {"far past the target", {0, 0, 1024, 1024, 0.0f, 0.0f}, 0.001f, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Drawn once where the depth buffer holds just less than the expected
    // depth (GREATER passes) and once where it holds just more (LESS passes).
    for (const auto &pass :
         {std::make_pair(-0.0001f, D3DCMP_GREATER), std::make_pair(0.0001f, D3DCMP_LESS)}) {
      ASSERT_EQ(m_device->SetViewport(&whole), D3D_OK);
      ASSERT_EQ(
          m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, c.depth + pass.first, 0),
          D3D_OK);
      ASSERT_EQ(m_device->SetViewport(&c.vp), D3D_OK);
      D3DVIEWPORT9 got{};
      ASSERT_EQ(m_device->GetViewport(&got), D3D_OK);
      EXPECT_EQ(got.Width, c.vp.Width);
      EXPECT_EQ(got.MaxZ, c.vp.MaxZ);
      m_device->SetRenderState(D3DRS_ZFUNC, pass.second);
      ASSERT_EQ(m_device->BeginScene(), D3D_OK);
      EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
      ASSERT_EQ(m_device->EndScene(), D3D_OK);
      std::string first;
      EXPECT_EQ(PixelsOffRect(ReadTarget(), c.l, c.t, c.r, c.b, &first), 0)
          << (pass.second == D3DCMP_GREATER ? "GREATER: " : "LESS: ") << first;
    }
  }
  m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);

  // A new render target 0 brings back the viewport of the whole new target.
  IDirect3DSurface9 *small = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(
      m_device->CreateRenderTarget(32, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &small, nullptr),
      D3D_OK);
  m_device->GetRenderTarget(0, &backBuffer);
  const D3DVIEWPORT9 past = {4, 4, 100, 100, 0.25f, 0.5f};
  ASSERT_EQ(m_device->SetViewport(&past), D3D_OK);
  ASSERT_EQ(m_device->SetRenderTarget(0, small), D3D_OK);
  D3DVIEWPORT9 got{};
  m_device->GetViewport(&got);
  EXPECT_EQ(got.X, 0u);
  EXPECT_EQ(got.Y, 0u);
  EXPECT_EQ(got.Width, 32u);
  EXPECT_EQ(got.Height, 16u);
  EXPECT_EQ(got.MinZ, 0.0f);
  EXPECT_EQ(got.MaxZ, 1.0f);
  m_device->SetRenderTarget(0, backBuffer);
  m_device->GetViewport(&got);
  EXPECT_EQ(got.Width, (DWORD)kSize);
  EXPECT_EQ(got.Height, (DWORD)kSize);
  small->Release();
  backBuffer->Release();
}
