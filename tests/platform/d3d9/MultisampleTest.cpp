// Multisampled surfaces as Direct3D 9 documents them: StretchRect resolves
// them and writes into them, whole or by rectangle, stretched or not; a depth
// surface of another multisample type than the target's is left alone by
// clears and draws; the front buffer of a multisampled swap chain reads back.
#include <utility>
#include <vector>

#include "D3D9TestSupport.h"

namespace {

// Opaque fill colours, each exactly representable in R5G6B5, so a trip through r565 still compares
// with tolerance 0.
constexpr D3DCOLOR kWhite = 0xFFFFFFFF, kBlack = 0xFF000000, kMagenta = 0xFFFF00FF, kYellow = 0xFFFFFF00,
                   kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kRed = 0xFFFF0000;

}  // namespace

TEST_F(DeviceTest, StretchRectResolvesIntoAndOutOfMultisampledSurfaces) {
  // Every multisampled case below needs 2-sample A8R8G8B8 support, so the test stops here without
  // it.
  ASSERT_EQ(m_d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE,
                                              D3DMULTISAMPLE_2_SAMPLES, nullptr),
            D3D_OK);
  // Non-lockable render target of the full test size; yields nullptr on failure, which the assert
  // below catches.
  auto target = [&](D3DFORMAT f, D3DMULTISAMPLE_TYPE ms) {
    IDirect3DSurface9 *s = nullptr;
    EXPECT_EQ(m_device->CreateRenderTarget(kSize, kSize, f, ms, 0, FALSE, &s, nullptr), D3D_OK);
    return s;
  };
  IDirect3DSurface9 *plain = target(D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE),
                    *plain2 = target(D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE),
                    *r565 = target(D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE),
                    *ms = target(D3DFMT_A8R8G8B8, D3DMULTISAMPLE_2_SAMPLES),
                    *ms2 = target(D3DFMT_A8R8G8B8, D3DMULTISAMPLE_2_SAMPLES);
  ASSERT_TRUE(plain && plain2 && r565 && ms && ms2);
  IDirect3DSurface9 *readBack = nullptr;
  // GetRenderTargetData needs a system-memory destination of the same size and format.
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &readBack,
                                                  nullptr),
            D3D_OK);
  const RECT quarter = {0, 0, kSize / 2, kSize / 2};
  struct Fill {
    IDirect3DSurface9 *surface;
    const RECT *rect;
    D3DCOLOR color;
  };
  struct Copy {
    IDirect3DSurface9 *src;
    const RECT *srcRect;
    IDirect3DSurface9 *dst;
    const RECT *dstRect;
  };
  // Each ends in `plain`: its top-left quarter and the rest.
  struct Case {
    const char *what;
    std::vector<Fill> fills;
    std::vector<Copy> copies;
    D3DCOLOR quarterColor, restColor;
  } cases[] = {
      {"resolved whole",
       {{ms, nullptr, kMagenta}, {plain, nullptr, kWhite}},
       {{ms, nullptr, plain, nullptr}},
       kMagenta,
       kMagenta},
      {"resolved into a quarter",
       {{ms, nullptr, kMagenta}, {plain, nullptr, kWhite}},
       {{ms, nullptr, plain, &quarter}},
       kMagenta,
       kWhite},
      {"a quarter resolved over the whole",
       {{ms, nullptr, kYellow}, {ms, &quarter, kMagenta}, {plain, nullptr, kWhite}},
       {{ms, &quarter, plain, nullptr}},
       kMagenta,
       kMagenta},
      {"copied unstretched into a multisampled surface",
       {{plain2, nullptr, kYellow}, {ms, nullptr, kMagenta}, {plain, nullptr, kWhite}},
       {{plain2, nullptr, ms, nullptr}, {ms, nullptr, plain, nullptr}},
       kYellow,
       kYellow},
      {"stretched into a quarter of a multisampled surface",
       {{plain2, nullptr, kYellow}, {ms, nullptr, kMagenta}, {plain, nullptr, kWhite}},
       {{plain2, nullptr, ms, &quarter}, {ms, nullptr, plain, nullptr}},
       kYellow,
       kMagenta},
      {"between multisampled surfaces, unstretched",
       {{ms, nullptr, kMagenta}, {ms2, nullptr, kWhite}, {plain, nullptr, kWhite}},
       {{ms, nullptr, ms2, nullptr}, {ms2, nullptr, plain, nullptr}},
       kMagenta,
       kMagenta},
      {"between multisampled surfaces, a quarter stretched over the whole",
       {{ms, nullptr, kYellow}, {ms, &quarter, kMagenta}, {ms2, nullptr, kWhite}, {plain, nullptr, kWhite}},
       {{ms, &quarter, ms2, nullptr}, {ms2, nullptr, plain, nullptr}},
       kMagenta,
       kMagenta},
      {"resolved into another format",
       {{ms, nullptr, kMagenta}, {r565, nullptr, kWhite}, {plain, nullptr, kWhite}},
       {{ms, nullptr, r565, nullptr}, {r565, nullptr, plain, nullptr}},
       kMagenta,
       kMagenta},
  };
  // Every case must give the same colours under each filter, since all sources are flat colours.
  for (D3DTEXTUREFILTERTYPE filter : {D3DTEXF_NONE, D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", filter " << filter);
      for (const Fill &f : c.fills) ASSERT_EQ(m_device->ColorFill(f.surface, f.rect, f.color), D3D_OK);
      for (const Copy &k : c.copies)
        ASSERT_EQ(m_device->StretchRect(k.src, k.srcRect, k.dst, k.dstRect, filter), D3D_OK);
      ASSERT_EQ(m_device->GetRenderTargetData(plain, readBack), D3D_OK);
      const Image img = ReadSurface(readBack);
      // Samples on the diagonal inside the top-left quarter, stopping short of its edge.
      for (UINT p : {1u, kSize / 4, kSize / 2 - 2})
        EXPECT_TRUE(ColorNear(img.At(p, p), c.quarterColor, 0)) << "at " << p;
      // (Short of the last pixel: a linear filter there may reach past a
      // source rectangle.)
      for (UINT p : {kSize / 2 + 1, kSize * 3 / 4, kSize - 2})
        EXPECT_TRUE(ColorNear(img.At(p, p), c.restColor, 0)) << "at " << p;
    }
  }
  // UpdateSurface takes no multisampled surface.
  IDirect3DSurface9 *system = nullptr;
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system,
                                                  nullptr),
            D3D_OK);
  // Rejected in both directions: into a multisampled surface and out of one.
  EXPECT_EQ(m_device->UpdateSurface(system, nullptr, ms, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(m_device->UpdateSurface(ms, nullptr, plain, nullptr), D3DERR_INVALIDCALL);
  for (IDirect3DSurface9 *s : {plain, plain2, r565, ms, ms2, readBack, system}) s->Release();
}

TEST_F(DeviceTest, ADepthSurfaceOfAnotherMultisampleTypeIsLeftAlone) {
  IDirect3DSurface9 *readBack = nullptr, *resolve = nullptr, *backBuffer = nullptr, *autoDepth = nullptr;
  ASSERT_EQ(m_device->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                         &resolve, nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &readBack,
                                                  nullptr),
            D3D_OK);
  // The back buffer and its auto depth surface are kept to be put back after each case; the Get
  // calls add the references released at the end.
  m_device->GetRenderTarget(0, &backBuffer);
  m_device->GetDepthStencilSurface(&autoDepth);
  // What a target shows, resolved when it is multisampled.
  auto shown = [&](IDirect3DSurface9 *t) {
    EXPECT_EQ(m_device->StretchRect(t, nullptr, resolve, nullptr, D3DTEXF_NONE), D3D_OK);
    EXPECT_EQ(m_device->GetRenderTargetData(resolve, readBack), D3D_OK);
    return ReadSurface(readBack);
  };
  auto make = [&](D3DMULTISAMPLE_TYPE type, bool depth) {
    IDirect3DSurface9 *s = nullptr;
    if (depth)
      EXPECT_EQ(m_device->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D24S8, type, 0, FALSE, &s, nullptr),
                D3D_OK);
    else
      EXPECT_EQ(m_device->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, type, 0, FALSE, &s, nullptr),
                D3D_OK);
    return s;
  };
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  struct Case {
    const char *what;
    D3DMULTISAMPLE_TYPE target, depth;
  } cases[] = {
      {"single-sampled target, 2-sample depth", D3DMULTISAMPLE_NONE, D3DMULTISAMPLE_2_SAMPLES},
      {"2-sample target, single-sampled depth", D3DMULTISAMPLE_2_SAMPLES, D3DMULTISAMPLE_NONE},
      {"2-sample target, 4-sample depth", D3DMULTISAMPLE_2_SAMPLES, D3DMULTISAMPLE_4_SAMPLES},
      {"4-sample target, 2-sample depth", D3DMULTISAMPLE_4_SAMPLES, D3DMULTISAMPLE_2_SAMPLES},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // `partner` has the depth surface's own multisample type.
    IDirect3DSurface9 *target = make(c.target, false), *depth = make(c.depth, true),
                      *partner = make(c.depth, false);
    ASSERT_TRUE(target && depth && partner);
    m_device->SetDepthStencilSurface(depth);
    m_device->SetRenderTarget(0, partner);
    // With a matching target bound, the depth surface is cleared to 0.1 and partner to black.
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 0.1f, 0), D3D_OK);
    // With the other target, a clear of both clears the colour only.
    m_device->SetRenderTarget(0, target);
    // Asks for a depth clear to 0.5 with the mismatched target; the partner check below shows the
    // depth kept 0.1.
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kGreen, 0.5f, 0), D3D_OK);
    EXPECT_TRUE(ColorNear(shown(target).At(kSize / 2, kSize / 2), kGreen, 0));
    // Without the depth test it draws.
    m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    DrawScreenQuad(0, 0, kSize / 2, kSize, kBlue, 0.3f);
    Image img = shown(target);
    EXPECT_TRUE(ColorNear(img.At(kSize / 4, kSize / 2), kBlue, 0));
    EXPECT_TRUE(ColorNear(img.At(kSize * 3 / 4, kSize / 2), kGreen, 0));
    // The depth surface still holds 0.1: with its own kind of target, z = 0.3
    // fails LESS.
    m_device->SetRenderTarget(0, partner);
    m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    // z = 0.3 is not LESS than 0.1, so no red reaches partner; had the depth become 0.5, the quad
    // would pass and partner would turn red.
    DrawScreenQuad(0, 0, kSize, kSize, kRed, 0.3f);
    EXPECT_TRUE(ColorNear(shown(partner).At(kSize / 2, kSize / 2), kBlack, 0)) << "the depth was cleared";
    // Puts back the LESSEQUAL comparison, which the quality check after the loop relies on.
    m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    m_device->SetRenderTarget(0, backBuffer);
    m_device->SetDepthStencilSurface(autoDepth);
    for (IDirect3DSurface9 *s : {target, depth, partner}) s->Release();
  }
  // Without multisampling the quality is not compared: a depth surface made
  // with quality 1 tests depth behind a single-sampled target.
  IDirect3DSurface9 *depth = nullptr;
  ASSERT_EQ(m_device->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 1, FALSE,
                                                &depth, nullptr),
            D3D_OK);
  m_device->SetRenderTarget(0, resolve);
  m_device->SetDepthStencilSurface(depth);
  // Depth is cleared to 0.5: the blue quad at 0.3 passes LESSEQUAL and the red one at 0.7 fails,
  // leaving green.
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kGreen, 0.5f, 0), D3D_OK);
  m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  DrawScreenQuad(0, 0, kSize / 2, kSize, kBlue, 0.3f);
  DrawScreenQuad(kSize / 2, 0, kSize, kSize, kRed, 0.7f);
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(kSize / 4, kSize / 2), kBlue, 0));
  EXPECT_TRUE(ColorNear(img.At(kSize * 3 / 4, kSize / 2), kGreen, 0));
  m_device->SetRenderTarget(0, backBuffer);
  m_device->SetDepthStencilSurface(autoDepth);
  // Releases the references taken by GetRenderTarget and GetDepthStencilSurface as well as the
  // surfaces made here.
  for (IDirect3DSurface9 *s : {depth, resolve, readBack, backBuffer, autoDepth}) s->Release();
}

TEST_F(DeviceTest, TheFrontBufferOfAMultisampledSwapChainReadsBack) {
  D3DPRESENT_PARAMETERS pp = m_pp;
  pp.MultiSampleType = D3DMULTISAMPLE_2_SAMPLES;
  pp.MultiSampleQuality = 0;
  ASSERT_EQ(m_device->Reset(&pp), D3D_OK);
  // The clear colour has zero alpha; the readback below expects 0xFF alpha over the same RGB.
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00F0FF0F, 1.0f, 0), D3D_OK);
  ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // A system-memory surface, standalone or a texture's level.
  IDirect3DSurface9 *plain = nullptr, *level = nullptr;
  IDirect3DTexture9 *texture = nullptr;
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &plain,
                                                  nullptr),
            D3D_OK);
  ASSERT_EQ(
      m_device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &texture, nullptr),
      D3D_OK);
  ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
  // Both destinations are system-memory A8R8G8B8 surfaces, one standalone and one a texture's
  // level 0.
  for (const auto &dst :
       {std::make_pair("off-screen plain surface", plain), std::make_pair("texture level", level)}) {
    SCOPED_TRACE(dst.first);
    ASSERT_EQ(m_device->GetFrontBufferData(0, dst.second), D3D_OK);
    const Image img = ReadSurface(dst.second);
    // Corners and centre, so an unresolved or shifted copy would show at some sample.
    for (UINT p : {0u, kSize / 2, kSize - 1})
      EXPECT_TRUE(ColorNear(img.At(p, p), 0xFFF0FF0F, 0)) << "at " << p;
  }
  level->Release();
  texture->Release();
  plain->Release();
}
