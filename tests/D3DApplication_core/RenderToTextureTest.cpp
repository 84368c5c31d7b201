// Render-to-texture targets: sizes, the shared depth surfaces, clearing,
// drawing and sampling, and re-creation after a device reset.
#include "Engine/D3DApplication/RenderToTexture.h"

#include <cstring>

#include "CoreTestDevice.h"
#include "Engine/D3DApplication/DXUtil.h"

class RenderToTextureTest : public CoreDeviceTest {
 protected:
  // Returns render target 0 for identity comparisons only.
  IDirect3DSurface9 *BackBuffer() {
    IDirect3DSurface9 *surface = nullptr;
    m_pReal->GetRenderTarget(0, &surface);
    if (surface) surface->Release();  // the device keeps it
    return surface;
  }
};

// Rounds to the nearer power of two, and ties go up. 768 and 1280 both give 1024, 720 gives 512,
// and 1920 gives 2048. 96, midway between 64 and 128, gives 128, and 3 gives 4, while 5 gives 4.
TEST(RenderToTextureSizeTest, NearestPowerOfTwo) {
  const UINT cases[][2] = {{768, 1024}, {1280, 1024}, {1920, 2048}, {720, 512}, {64, 64},
                           {96, 128},   {3, 4},       {5, 4},       {1, 1}};
  for (const auto &c : cases) EXPECT_EQ(CRenderToTexture::NearestPowerOfTwo(c[0]), c[1]) << c[0];
}

TEST_F(RenderToTextureTest, TakesTheBackBuffersSizeAndFormatAndRoundsOnPowerOfTwoDevices) {
  struct TCase {
    const char *what;
    bool pow2;
    UINT width, height;
    UINT expectedWidth, expectedHeight;
  };
  const TCase cases[] = {
      {"back buffer", false, 0, 0, kSize, kSize},
      {"given size", false, 48, 20, 48, 20},
      {"rounded", true, 1280, 720, 1024, 512},
      {"one side rounded, both checked", true, 64, 100, 64, 128},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    // With the POW2 cap each side is rounded on its own. 1280x720 becomes 1024x512, and 64x100
    // becomes 64x128.
    m_pDevice->m_dwAddTextureCaps = c.pow2 ? D3DPTEXTURECAPS_POW2 : 0;
    CRenderToTexture target;
    const size_t mark = LogMark();
    ASSERT_EQ(target.Create(m_pDevice, false, c.width, c.height), S_OK);
    EXPECT_TRUE(target.IsCreated());
    EXPECT_EQ(target.GetWidth(), c.expectedWidth);
    EXPECT_EQ(target.GetHeight(), c.expectedHeight);
    EXPECT_EQ(target.GetFormat(), D3DFMT_X8R8G8B8);
    D3DSURFACE_DESC desc;
    target.GetTexture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, c.expectedWidth);
    EXPECT_EQ(desc.Usage, (DWORD)D3DUSAGE_RENDERTARGET);
    EXPECT_EQ(target.GetTexture()->GetLevelCount(), 1u);
    EXPECT_EQ(target.GetViewport().Width, c.expectedWidth);
    EXPECT_EQ(target.GetViewport().Height, c.expectedHeight);
    EXPECT_NE(LogSince(mark).find(" RenderToTexture: Creating render target "), std::string::npos);
    EXPECT_EQ(target.GetDepthSurface(), nullptr) << "no depth asked for";
  }
}

TEST_F(RenderToTextureTest, TargetsOfOneSizeShareOneDepthSurfaceHeldByTheCache) {
  const UINT created = Cache()->GetCreatedTextureMemory();
  // Made on the heap so each can be deleted at a chosen point.
  auto *first = new CRenderToTexture;
  auto *second = new CRenderToTexture;
  CRenderToTexture other;
  size_t mark = LogMark();
  ASSERT_EQ(first->Create(m_pDevice, true, 32, 32), S_OK);
  // The first 32x32 depth request finds nothing in the cache. The second finds it, and the 16x16
  // request needs a surface of its own.
  EXPECT_EQ(Count(LogSince(mark), "found in cache"), 0u);
  ASSERT_EQ(second->Create(m_pDevice, true, 32, 32), S_OK);
  EXPECT_EQ(Count(LogSince(mark), "found in cache\n"), 1u);
  ASSERT_EQ(other.Create(m_pDevice, true, 16, 16), S_OK);
  EXPECT_EQ(first->GetDepthSurface(), second->GetDepthSurface());
  EXPECT_NE(other.GetDepthSurface(), first->GetDepthSurface());
  EXPECT_TRUE(first->HasStencil()) << "the device's D24S8";
  EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 2u);
  // Two 32x32 and one 16x16 texture, one 32x32 and one 16x16 depth surface.
  EXPECT_EQ(Cache()->GetCreatedTextureMemory() - created, 2 * 4096u + 1024u + 4096u + 1024u);

  // The first lets go: the second still shares the listed surface, and a new
  // target of that size gets it too.
  IDirect3DSurface9 *shared = second->GetDepthSurface();
  // The first target is deleted while the second still holds the 32x32 surface, so the cache keeps
  // it.
  delete first;
  CRenderToTexture third;
  mark = LogMark();
  ASSERT_EQ(third.Create(m_pDevice, true, 32, 32), S_OK);
  EXPECT_EQ(Count(LogSince(mark), "found in cache\n"), 1u);
  EXPECT_EQ(third.GetDepthSurface(), shared);

  // Once no target holds it the cache drops it instead of handing out a
  // surface nobody keeps.
  delete second;
  // With second deleted and third released, no target holds the 32x32 surface. Only the 16x16
  // entry held by other remains.
  third.ReleaseTarget();
  EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 1u);
  CRenderToTexture fourth;
  mark = LogMark();
  ASSERT_EQ(fourth.Create(m_pDevice, true, 32, 32), S_OK);
  // The fourth target gets a freshly made surface.
  EXPECT_EQ(Count(LogSince(mark), "found in cache"), 0u);
}

TEST_F(RenderToTextureTest, AnExternalDepthSurfaceIsUsedOnlyWhenItFits) {
  IDirect3DSurface9 *fits = nullptr, *small = nullptr;
  ASSERT_EQ(
      m_pReal->CreateDepthStencilSurface(32, 32, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &fits, nullptr),
      S_OK);
  ASSERT_EQ(
      m_pReal->CreateDepthStencilSurface(8, 8, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE, &small, nullptr),
      S_OK);
  {
    CRenderToTexture target;
    size_t mark = LogMark();
    // A 32x32 D24S8 surface matches a 32x32 target, so it is used as given.
    ASSERT_EQ(target.Create(m_pDevice, true, 32, 32, D3DFMT_UNKNOWN, fits), S_OK);
    EXPECT_TRUE(target.UsesExternalDepth());
    EXPECT_EQ(target.GetDepthSurface(), fits);
    EXPECT_NE(LogSince(mark).find(" RenderToTexture: using external depth buffer  32 x 32 x D3DFMT_D24S8\n"),
              std::string::npos);

    CRenderToTexture ignored;
    // The 8x8 D16 surface does not fit, so the target makes its own 32x32 D24S8 surface instead.
    ASSERT_EQ(ignored.Create(m_pDevice, true, 32, 32, D3DFMT_UNKNOWN, small), S_OK);
    EXPECT_FALSE(ignored.UsesExternalDepth());
    D3DSURFACE_DESC desc;
    ignored.GetDepthSurface()->GetDesc(&desc);
    EXPECT_EQ(desc.Format, D3DFMT_D24S8) << "the device's depth format";
    EXPECT_EQ(desc.Width, 32u);
  }
  // A count of 0 means this pointer held the last reference, so neither destroyed target kept one.
  EXPECT_EQ(fits->Release(), 0u) << "the target gave its reference back";
  EXPECT_EQ(small->Release(), 0u);
}

TEST_F(RenderToTextureTest, ClearsWhatItOwns) {
  IDirect3DSurface9 *external = nullptr;
  ASSERT_EQ(m_pReal->CreateDepthStencilSurface(32, 32, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &external,
                                               nullptr),
            S_OK);
  struct TCase {
    const char *what;
    bool useDepth;
    IDirect3DSurface9 *external;
    DWORD beginFlags;
    DWORD clearFlags;
  };
  // The cases compare BeginRender's clear with Clear's flags. With its own D24S8, BeginRender
  // clears target, depth and stencil, and Clear clears target and depth. With an external surface,
  // BeginRender clears target and stencil, and Clear only the target.
  const TCase cases[] = {
      {"without depth", false, nullptr, D3DCLEAR_TARGET, D3DCLEAR_TARGET},
      {"own D24S8", true, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
       D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER},
      {"external D24S8", true, external, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, D3DCLEAR_TARGET},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    CRenderToTexture target;
    ASSERT_EQ(target.Create(m_pDevice, c.useDepth, 32, 32, D3DFMT_A8R8G8B8, c.external), S_OK);
    // Components are clamped to 0..1 and scaled by 255. 1.5 gives 0xFF, -0.2 gives 0, 0.5 gives
    // 0x80 and alpha 1 gives 0xFF, making 0xFFFF0080.
    const float colour[4] = {1.5f, -0.2f, 0.5f, 1.0f};
    target.SetClearColor(colour);
    m_pDevice->m_ClearFlags.clear();
    ASSERT_EQ(target.BeginRender(true), S_OK);
    ASSERT_EQ(m_pDevice->m_ClearFlags.size(), 1u);
    EXPECT_EQ(m_pDevice->m_ClearFlags[0], c.beginFlags);
    EXPECT_EQ(m_pDevice->m_ClearColours[0], 0xFFFF0080u);
    EXPECT_EQ(target.Clear(), S_OK);
    EXPECT_EQ(m_pDevice->m_ClearFlags[1], c.clearFlags);
    EXPECT_EQ(m_pDevice->m_ClearColours[1], 0u) << "Clear ignores the clear colour";
    ASSERT_EQ(target.EndRender(), S_OK);
    ASSERT_EQ(target.BeginRender(false), S_OK);
    // BeginRender(false) issues no clear, so the count stays at two.
    EXPECT_EQ(m_pDevice->m_ClearFlags.size(), 2u) << "no clear asked for";
    ASSERT_EQ(target.EndRender(), S_OK);
  }
  external->Release();
}

TEST_F(RenderToTextureTest, DrawsWithItsDepthSurfaceIsSampledAndPutsTheDeviceBack) {
  struct TVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
  };
  // Builds two triangles covering x from left to right and y from 0 to 32 at depth z. The -0.5
  // offsets line pixel centres up with texel centres under Direct3D 9 rasterisation.
  auto quad = [](float left, float right, float z, D3DCOLOR colour, TVertex *out) {
    const TVertex v[6] = {{left, 0, z, 1, colour}, {right, 0, z, 1, colour},  {right, 32, z, 1, colour},
                          {left, 0, z, 1, colour}, {right, 32, z, 1, colour}, {left, 32, z, 1, colour}};
    std::memcpy(out, v, sizeof(v));
  };
  IDirect3DSurface9 *backBuffer = BackBuffer();
  // A kSize viewport is set first so that its restoration by EndRender can be checked.
  D3DVIEWPORT9 viewport = {0, 0, kSize, kSize, 0.0f, 1.0f};
  m_pReal->SetViewport(&viewport);

  CRenderToTexture target;
  ASSERT_EQ(target.Create(m_pDevice, true, 32, 32, D3DFMT_A8R8G8B8), S_OK);
  const float blue[4] = {0, 0, 1, 1};
  target.SetClearColor(blue);
  ASSERT_EQ(target.BeginRender(true), S_OK);
  D3DVIEWPORT9 inside;
  m_pReal->GetViewport(&inside);
  EXPECT_EQ(inside.Width, 32u);
  TVertex near[6], far[6];
  quad(-0.5f, 15.5f, 0.2f, 0xFF00FF00, near);  // green, near, the left half
  quad(-0.5f, 31.5f, 0.8f, 0xFFFF0000, far);   // red, far, everything
  // Depth test and depth writes are on and lighting is off. Stage 0 passes the vertex colour
  // straight through.
  Cache()->SetRenderState(D3DRS_ZENABLE, TRUE);
  Cache()->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  Cache()->SetRenderState(D3DRS_LIGHTING, FALSE);
  Cache()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Cache()->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  Cache()->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  Cache()->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  m_pReal->BeginScene();
  m_pReal->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  m_pReal->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, near, sizeof(TVertex));
  // The far red quad is drawn after the near green one, so only the depth test keeps green on the
  // left.
  m_pReal->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, far, sizeof(TVertex));
  m_pReal->EndScene();
  ASSERT_EQ(target.EndRender(), S_OK);

  EXPECT_EQ(BackBuffer(), backBuffer);
  D3DVIEWPORT9 restored;
  m_pReal->GetViewport(&restored);
  EXPECT_EQ(restored.Width, (DWORD)kSize);
  IDirect3DSurface9 *depth = nullptr;
  ASSERT_EQ(m_pReal->GetDepthStencilSurface(&depth), S_OK);
  EXPECT_NE(depth, target.GetDepthSurface()) << "the device's own depth surface is back";
  depth->Release();

  const std::vector<DWORD> drawn = ReadTexture(target.GetTexture());
  ASSERT_EQ(drawn.size(), 32u * 32u);
  // Texel (3, 5) lies in the left half and (20, 5) only under the red quad.
  EXPECT_EQ(drawn[5 * 32 + 3] & 0xFFFFFF, 0x00FF00u) << "the nearer quad wins";
  EXPECT_EQ(drawn[5 * 32 + 20] & 0xFFFFFF, 0xFF0000u);

  // Sampled: the target's texture over the whole back buffer.
  m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  m_pReal->BeginScene();
  // The 32x32 texture is stretched over the back buffer, so column 6 must show the green half and
  // column 50 the red.
  DXUtil::DrwaRect(m_pDevice, kSize, kSize, target.GetTexture());
  m_pReal->EndScene();
  const std::vector<DWORD> shown = ReadBackBuffer();
  EXPECT_EQ(shown[10 * kSize + 6] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(shown[10 * kSize + 50] & 0xFFFFFF, 0xFF0000u);
}

TEST_F(RenderToTextureTest, ComesBackAfterADeviceReset) {
  CRenderToTexture target, externalOnly;
  ASSERT_EQ(target.Create(m_pDevice, true, 32, 32, D3DFMT_A8R8G8B8), S_OK);
  IDirect3DSurface9 *external = nullptr;
  ASSERT_EQ(m_pReal->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &external,
                                               nullptr),
            S_OK);
  ASSERT_EQ(externalOnly.Create(m_pDevice, true, 16, 16, D3DFMT_A8R8G8B8, external), S_OK);
  external->Release();  // the target holds its own reference

  LoseAndReset();  // fails if a texture or depth surface were still held
  EXPECT_TRUE(target.IsCreated());
  // The reset empties the depth cache.
  EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 0u);

  // Memory is measured before GetTexture. The difference then shows that GetTexture re-created the
  // texture after the reset.
  const UINT created = Cache()->GetCreatedTextureMemory();
  IDirect3DTexture9 *texture = target.GetTexture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(Cache()->GetCreatedTextureMemory() - created, GetTextureMemorySize(texture));
  const float red[4] = {1, 0, 0, 1};
  target.SetClearColor(red);
  ASSERT_EQ(target.BeginRender(true), S_OK);
  EXPECT_NE(target.GetDepthSurface(), nullptr) << "made again from the last depth parameters";
  ASSERT_EQ(target.EndRender(), S_OK);
  // The clear to red is read back as opaque 0xFFFF0000.
  EXPECT_EQ(ReadTexture(target.GetTexture())[0], 0xFFFF0000u);

  // Only an external surface was known: it renders without one after the loss.
  size_t mark = LogMark();
  // With only an external surface known before the loss, BeginRender logs an error but still
  // succeeds.
  ASSERT_EQ(externalOnly.BeginRender(true), S_OK);
  EXPECT_EQ(externalOnly.GetDepthSurface(), nullptr);
  EXPECT_NE(LogSince(mark).find("Error in src/Graphics/RenderToTexture, line "), std::string::npos);
  ASSERT_EQ(externalOnly.EndRender(), S_OK);
}

TEST_F(RenderToTextureTest, FailuresAreReportedAndLeaveTheDeviceAsItWas) {
  IDirect3DSurface9 *backBuffer = BackBuffer();
  CRenderToTexture never;
  size_t mark = LogMark();
  // A target never created fails all three calls with E_FAIL and logs an error.
  EXPECT_EQ(never.EndRender(), E_FAIL);
  EXPECT_EQ(never.BeginRender(true), E_FAIL);
  EXPECT_EQ(never.Clear(), E_FAIL);
  EXPECT_NE(LogSince(mark).find("Error in src/Graphics/RenderToTexture, line "), std::string::npos);
  EXPECT_EQ(BackBuffer(), backBuffer);

  CRenderToTexture target;
  ASSERT_EQ(target.Create(m_pDevice, false, 32, 32), S_OK);
  // The next viewport set through the test device fails.
  m_pDevice->m_ViewportResults = {D3DERR_INVALIDCALL};
  EXPECT_EQ(target.BeginRender(true), D3DERR_INVALIDCALL);
  // The failed BeginRender drops the target, so it reports not created.
  EXPECT_FALSE(target.IsCreated());
  EXPECT_EQ(BackBuffer(), backBuffer) << "the render target is put back";
  EXPECT_EQ(target.BeginRender(true), E_FAIL) << "until created again";

  // Creating again releases the texture held before.
  IDirect3DTexture9 *old = target.GetTexture();
  // An extra reference keeps the old texture alive. Release returning 0 afterwards shows Create
  // gave up the target's reference.
  old->AddRef();
  ASSERT_EQ(target.Create(m_pDevice, false, 32, 32), S_OK);
  EXPECT_NE(target.GetTexture(), old);
  EXPECT_EQ(old->Release(), 0u);

  mark = LogMark();
  // The next texture creation fails with D3DERR_OUTOFVIDEOMEMORY.
  m_pDevice->m_TextureResults = {D3DERR_OUTOFVIDEOMEMORY};
  EXPECT_EQ(target.Create(m_pDevice, false, 32, 32), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_FALSE(target.IsCreated());
  // The log names the failing HRESULT both in hex and by name.
  EXPECT_NE(LogSince(mark).find("error 8876017c - D3DERR_OUTOFVIDEOMEMORY\n"), std::string::npos)
      << LogSince(mark);
}
