// Render targets, depth surfaces and copies between surfaces as Direct3D 9
// documents them: StretchRect's surface and format pairs, clears of targets
// and depth surfaces of different sizes, lockable depth formats, viewports
// off the origin or past the target, and flip chains.
#include <vector>

#include "D3D9TestSupport.h"

namespace {

// Opaque colours; most checks below compare with a tolerance of 0, so read-back pixels must match
// these values exactly.
constexpr D3DCOLOR kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kBlack = 0xFF000000;

}  // namespace

TEST_F(DeviceTest, StretchRectTakesTheDocumentedPairsOnly) {
  // Failure is recorded with EXPECT rather than ASSERT, so the test goes on and the surface stays
  // null; the case loop and the release loop both skip null surfaces.
  auto rt = [&](UINT size, D3DFORMAT f) {
    IDirect3DSurface9 *s = nullptr;
    EXPECT_EQ(m_device->CreateRenderTarget(size, size, f, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr), D3D_OK)
        << f;
    return s;
  };
  // Creates a plain surface in a chosen pool, so pool rules can be tested as well as format rules;
  // DXT1 creation may fail here, leaving null.
  auto plain = [&](UINT size, D3DFORMAT f, D3DPOOL pool) {
    IDirect3DSurface9 *s = nullptr;
    EXPECT_EQ(m_device->CreateOffscreenPlainSurface(size, size, f, pool, &s, nullptr), D3D_OK) << f;
    return s;
  };
  // Every surface is 16x16, so the rectangles below fit inside all of them; r32f and r32fB share a
  // format so one case needs no conversion.
  IDirect3DSurface9 *argb = rt(16, D3DFMT_A8R8G8B8), *xrgb = rt(16, D3DFMT_X8R8G8B8),
                    *rgb565 = rt(16, D3DFMT_R5G6B5), *half = rt(16, D3DFMT_A16B16G16R16F),
                    *r32f = rt(16, D3DFMT_R32F), *r32fB = rt(16, D3DFMT_R32F), *argbPlain = plain(16, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT),
                    *systemPlain = plain(16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM),
                    *dxtA = plain(16, D3DFMT_DXT1, D3DPOOL_DEFAULT), *dxtB = plain(16, D3DFMT_DXT1, D3DPOOL_DEFAULT);
  // DXT1 stores 4x4 blocks: quarter covers exactly one block, while odd ends at 6 and so cuts
  // through blocks; half8 is 8x8, so quarter-to-half8 is a stretch.
  RECT half8 = {0, 0, 8, 8}, quarter = {4, 4, 8, 8}, odd = {0, 0, 6, 6};
  struct Case {
    const char *what;
    IDirect3DSurface9 *src;
    const RECT *srcRect;
    IDirect3DSurface9 *dst;
    const RECT *dstRect;
    D3DTEXTUREFILTERTYPE filter;
    HRESULT expected;
  } cases[] = {
      {"back-buffer format to an unsigned format", argb, nullptr, rgb565, nullptr, D3DTEXF_NONE, D3D_OK},
      {"X8R8G8B8 to A16B16G16R16F", xrgb, nullptr, half, nullptr, D3DTEXF_LINEAR, D3D_OK},
      {"floating-point source to another format", half, nullptr, argb, nullptr, D3DTEXF_NONE,
       D3DERR_INVALIDCALL},
      {"to a format outside the unsigned list", argb, nullptr, r32f, nullptr, D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"same formats need no conversion", r32f, &half8, r32fB, nullptr, D3DTEXF_POINT, D3D_OK},
      {"anisotropic filter", argb, nullptr, xrgb, nullptr, D3DTEXF_ANISOTROPIC, D3DERR_INVALIDCALL},
      {"Gaussian filter", argb, nullptr, xrgb, nullptr, D3DTEXF_GAUSSIANQUAD, D3DERR_INVALIDCALL},
      {"system-memory source", systemPlain, nullptr, argb, nullptr, D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"system-memory destination", argbPlain, nullptr, systemPlain, nullptr, D3DTEXF_NONE,
       D3DERR_INVALIDCALL},
      {"compressed plain surfaces, whole blocks", dxtA, &quarter, dxtB, &quarter, D3DTEXF_NONE, D3D_OK},
      {"compressed surfaces stretched", dxtA, &quarter, dxtB, &half8, D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"compressed rectangle inside blocks", dxtA, &odd, dxtB, &odd, D3DTEXF_NONE, D3DERR_INVALIDCALL},
      {"compressed source into a render target", dxtA, nullptr, argb, nullptr, D3DTEXF_NONE,
       D3DERR_INVALIDCALL},
  };
  // A null surface means its creation already failed and was reported, so the case is skipped
  // instead of calling StretchRect on null.
  for (const Case &c : cases) {
    if (!c.src || !c.dst) continue;  // a format GL does not have (S3TC)
    EXPECT_EQ(m_device->StretchRect(c.src, c.srcRect, c.dst, c.dstRect, c.filter), c.expected) << c.what;
  }
  for (IDirect3DSurface9 *s : {argb, xrgb, rgb565, half, r32f, r32fB, argbPlain, systemPlain, dxtA, dxtB})
    if (s) s->Release();
  // The conversions StretchRect accepts are the ones CheckDeviceFormatConversion reports.
  EXPECT_EQ(m_d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A16B16G16R16F), D3D_OK);
  // A YUY2 source is reported convertible even though no case above uses one.
  EXPECT_EQ(m_d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_YUY2, D3DFMT_X8R8G8B8), D3D_OK);
  EXPECT_EQ(m_d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_A16B16G16R16F, D3DFMT_A8R8G8B8),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(m_d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, D3DFMT_R32F),
            D3DERR_NOTAVAILABLE);
}

TEST_F(DeviceTest, ViewportsOffTheOriginOrPastTheTargetKeepTheirSize) {
  // Two quads split the viewport at its centre in clip space: red on the
  // left and top, green on the right and bottom.
  struct V {
    float x, y, z;
    D3DCOLOR c;
  };
  // With identity world, view and projection, vertex x and y go straight to clip space, so -1..1
  // spans the viewport whatever its origin.
  const D3DMATRIX id = Identity();
  m_device->SetTransform(D3DTS_WORLD, &id);
  m_device->SetTransform(D3DTS_VIEW, &id);
  m_device->SetTransform(D3DTS_PROJECTION, &id);
  // Lighting is off so the vertex diffuse colour reaches the pixels unchanged; culling is off so
  // the quads' winding cannot drop them, and Z is off so depth contents do not matter.
  m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  auto draw = [&](const D3DVIEWPORT9 &vp) {
    // Clear without rectangles is limited to the current viewport, so the viewport is widened to
    // the whole target first; otherwise blue would only fill the previous test viewport.
    D3DVIEWPORT9 whole = {0, 0, kSize, kSize, 0, 1};
    m_device->SetViewport(&whole);
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1.0f, 0);
    EXPECT_EQ(m_device->SetViewport(&vp), D3D_OK);
    V left[4] = {{-1, 1, 0.5f, kRed}, {0, 1, 0.5f, kRed}, {0, -1, 0.5f, kRed}, {-1, -1, 0.5f, kRed}};
    V right[4] = {{0, 1, 0.5f, kGreen}, {1, 1, 0.5f, kGreen}, {1, 0, 0.5f, kGreen}, {0, 0, 0.5f, kGreen}};
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, left, sizeof(V)), D3D_OK);
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, right, sizeof(V)), D3D_OK);
    return ReadTarget();
  };
  // From (16, 16), once to the target's corner (centre at 40) and once 64
  // wide, past the corner: that one keeps its size (centre at 48) and the
  // target's edges clip it.
  for (D3DVIEWPORT9 vp : {D3DVIEWPORT9{16, 16, 48, 48, 0, 1}, D3DVIEWPORT9{16, 16, kSize, kSize, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << "viewport width " << vp.Width);
    Image img = draw(vp);
    // Worked centres: the 48-wide viewport gives 16 + 24 = 40; the kSize-wide one gives 16 + 32 =
    // 48 even though only 48 pixels of it lie on the target.
    const UINT c = vp.X + vp.Width / 2;
    struct {
      UINT x, y;
      D3DCOLOR expected;
    } cases[] = {{15, 30, kBlue},     {16, 30, kRed}, {c - 1, 30, kRed},  {c, 30, kGreen}, {63, 30, kGreen},
                 {63, c - 1, kGreen}, {63, c, kBlue}, {c + 2, 63, kBlue}, {20, 63, kRed},  {30, 15, kBlue}};
    // With c = 40: (39,30) is red and (40,30) green; (63,39) is green and (63,40) blue, because
    // the green quad fills only the upper half; (15,30) and (30,15) lie outside the viewport and
    // stay blue.
    for (const auto &k : cases) EXPECT_TRUE(ColorNear(img.At(k.x, k.y), k.expected, 0)) << k.x << "," << k.y;
  }
  // A viewport that starts outside the target is refused.
  D3DVIEWPORT9 outside = {kSize, 0, 8, 8, 0, 1};
  EXPECT_EQ(m_device->SetViewport(&outside), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, ClearsStayInsideTheViewportAndTheSmallerSurface) {
  // A lockable 64x64 depth surface behind a 32x32 target: a depth clear
  // leaves the depth outside the target alone.
  IDirect3DSurface9 *depth = nullptr, *small = nullptr, *backBuffer = nullptr;
  // The depth surface is kSize square, twice the 32x32 target, so the clears below can be seen
  // leaving its outer part at the first clear's 1.0.
  ASSERT_EQ(m_device->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                &depth, nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->CreateRenderTarget(32, 32, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &small, nullptr),
            D3D_OK);
  m_device->GetRenderTarget(0, &backBuffer);
  m_device->SetDepthStencilSurface(depth);
  // The first clear runs against the kSize back buffer, so the whole depth surface becomes 1.0,
  // which reads back as 0xFFFF.
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
  // Setting render target 0 also resets the viewport to that target's 32x32 size, so the next
  // clear writes only the top-left 32x32 of depth, at 0.5 (about 0x7FFF).
  m_device->SetRenderTarget(0, small);
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_TARGET, kRed, 0.5f, 0), D3D_OK);
  // Rectangles are cut at the viewport: (8, 8)-(16, 16) of a rectangle
  // reaching from (-8, -8) to (100, 16) with the viewport at (8, 8).
  D3DVIEWPORT9 vp = {8, 8, 24, 24, 0, 1};
  m_device->SetViewport(&vp);
  D3DRECT partly = {-8, -8, 100, 16};
  // The rectangle is cut to the viewport, which runs from 8 to 32: the cases expect x 8..31 and y
  // 8..15 at 0.25 (about 0x3FFF), with y 16 and beyond still at 0.5.
  ASSERT_EQ(m_device->Clear(1, &partly, D3DCLEAR_ZBUFFER, 0, 0.25f, 0), D3D_OK);
  m_device->SetRenderTarget(0, backBuffer);
  m_device->SetDepthStencilSurface(nullptr);

  // The depth surface locks whole and by rectangle, and unlocks.
  D3DLOCKED_RECT lr;
  // A read-only lock of the whole surface, so pBits starts at (0,0) and the at() lambda can
  // address any texel.
  ASSERT_EQ(depth->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  auto at = [&](UINT x, UINT y) {
    // Pitch is in bytes, so the row offset is added on a byte pointer before casting to 16-bit D16
    // texels; lr is captured by reference, so at() always reads the latest lock.
    return reinterpret_cast<const uint16_t *>(static_cast<const uint8_t *>(lr.pBits) + y * lr.Pitch)[x];
  };
  struct {
    UINT x, y;
    uint16_t expected;
  } cases[] = {{0, 0, 0x7FFF}, {7, 7, 0x7FFF},   {8, 8, 0x3FFF},  {31, 15, 0x3FFF}, {31, 16, 0x7FFF},
               {31, 31, 0x7FFF}, {32, 0, 0xFFFF}, {0, 32, 0xFFFF}, {63, 63, 0xFFFF}};
  // A tolerance of 1 lets 0.5 of 65535 round to either 0x7FFF or 0x8000, and 0.25 to 0x3FFF or
  // 0x4000.
  for (const auto &c : cases) EXPECT_NEAR(at(c.x, c.y), c.expected, 1) << c.x << "," << c.y;
  EXPECT_EQ(depth->UnlockRect(), D3D_OK);
  RECT part = {8, 8, 24, 24};
  // A rectangle lock with flags 0 allows writes, and pBits then points at texel (8,8), the
  // rectangle's corner, not at (0,0).
  ASSERT_EQ(depth->LockRect(&lr, &part, 0), D3D_OK);
  EXPECT_NEAR(*static_cast<const uint16_t *>(lr.pBits), 0x3FFF, 1);
  *static_cast<uint16_t *>(lr.pBits) = 0x1234;
  EXPECT_EQ(depth->UnlockRect(), D3D_OK);
  ASSERT_EQ(depth->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Relocking the whole surface shows that the value written through the rectangle lock landed at
  // (8,8) and was kept by the unlock.
  EXPECT_EQ(at(8, 8), 0x1234);
  EXPECT_EQ(depth->UnlockRect(), D3D_OK);
  // Depth formats that are not lockable refuse the lock.
  IDirect3DSurface9 *d24 = nullptr;
  // D24S8 can still be created as a depth surface; only locking it is refused.
  ASSERT_EQ(m_device->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &d24, nullptr),
            D3D_OK);
  EXPECT_EQ(d24->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
  d24->Release();
  depth->Release();
  small->Release();
  backBuffer->Release();
}

TEST_F(DeviceTest, PresentingAFlipChainPassesBackBuffersTowardsTheFront) {
  // The copy keeps the device's other present parameters; the automatic depth buffer is turned off
  // for the extra chain.
  D3DPRESENT_PARAMETERS pp = m_pp;
  pp.BackBufferCount = 2;
  pp.SwapEffect = D3DSWAPEFFECT_FLIP;
  pp.EnableAutoDepthStencil = FALSE;
  IDirect3DSwapChain9 *chain = nullptr;
  ASSERT_EQ(m_device->CreateAdditionalSwapChain(&pp, &chain), D3D_OK);
  IDirect3DSurface9 *back[2] = {}, *front = nullptr, *copy = nullptr;
  // Index 0 is the back buffer presented next and index 1 the one after it; the two must be
  // distinct surfaces.
  for (UINT i = 0; i < 2; ++i) ASSERT_EQ(chain->GetBackBuffer(i, D3DBACKBUFFER_TYPE_MONO, &back[i]), D3D_OK);
  EXPECT_NE(back[0], back[1]);
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
            D3D_OK);
  // Back buffers are read through a system-memory copy made by GetRenderTargetData, sampled at the
  // centre pixel only.
  auto contents = [&](IDirect3DSurface9 *s) {
    EXPECT_EQ(m_device->GetRenderTargetData(s, copy), D3D_OK);
    return ReadSurface(copy).At(kSize / 2, kSize / 2);
  };
  auto shown = [&]() {
    // GetFrontBufferData fills the A8R8G8B8 system-memory surface made for it with what was last
    // presented.
    EXPECT_EQ(chain->GetFrontBufferData(front), D3D_OK);
    return ReadSurface(front).At(kSize / 2, kSize / 2);
  };
  m_device->ColorFill(back[0], nullptr, kRed);
  m_device->ColorFill(back[1], nullptr, kGreen);
  // Trace of the flip: red back[0] goes to the front, green moves to back[0], and the initial
  // front buffer, still black, moves to back[1].
  ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  EXPECT_TRUE(ColorNear(shown(), kRed, 0));
  EXPECT_TRUE(ColorNear(contents(back[0]), kGreen, 0));
  EXPECT_TRUE(ColorNear(contents(back[1]), kBlack, 0));  // the first front buffer
  // The second flip rotates again: green is shown, black reaches back[0] and the red that was
  // shown reaches back[1].
  ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  EXPECT_TRUE(ColorNear(shown(), kGreen, 0));
  EXPECT_TRUE(ColorNear(contents(back[0]), kBlack, 0));
  EXPECT_TRUE(ColorNear(contents(back[1]), kRed, 0));
  // The surfaces keep their places in the chain.
  IDirect3DSurface9 *again = nullptr;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &again), D3D_OK);
  EXPECT_EQ(again, back[0]);
  again->Release();
  for (IDirect3DSurface9 *s : {back[0], back[1], front, copy}) s->Release();
  chain->Release();
  // A copying swap effect has one back buffer.
  pp.BackBufferCount = 2;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  // Two back buffers with the copy effect must be refused, which leaves chain unusable here; it is
  // not released again.
  EXPECT_EQ(m_device->CreateAdditionalSwapChain(&pp, &chain), D3DERR_INVALIDCALL);
}

namespace {

// How many pixels of an image are neither of two colours: the blended edge
// pixels multisampling leaves where a triangle half covers them.
int BlendedPixels(const Image &img, D3DCOLOR a, D3DCOLOR b) {
  // Pixels within 8 of either colour count as pure, so only pixels between black and green are
  // counted.
  int n = 0;
  for (uint32_t p : img.pixels) n += !ColorNear(p, a, 8) && !ColorNear(p, b, 8);
  return n;
}

}  // namespace

TEST_F(DeviceTest, MultisampledTargetsAreOfferedAndResolve) {
  // GL 3.3 has at least 4 samples; NONMASKABLE offers one quality per count.
  DWORD levels = 0;
  // TRUE asks about windowed mode; levels receives the number of quality levels for that sample
  // count.
  ASSERT_EQ(m_d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONMASKABLE,
                                              &levels),
            D3D_OK);
  EXPECT_GE(levels, 1u);
  ASSERT_EQ(m_d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_D24S8, TRUE, D3DMULTISAMPLE_4_SAMPLES,
                                              &levels),
            D3D_OK);
  // Exactly one level means only quality 0 is valid for 4 samples with D24S8.
  EXPECT_EQ(levels, 1u);
  EXPECT_EQ(m_d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_L8, TRUE, D3DMULTISAMPLE_4_SAMPLES, &levels),
            D3DERR_NOTAVAILABLE);
  D3DCAPS9 caps;
  m_device->GetDeviceCaps(&caps);
  EXPECT_NE(caps.RasterCaps & D3DPRASTERCAPS_MULTISAMPLE_TOGGLE, 0u);

  // A thin triangle across the target: its long edges half cover pixels.
  auto drawEdge = [&]() {
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0);
    struct V {
      float x, y, z, rhw;
      D3DCOLOR c;
    } v[3] = {{0, 0, 0.5f, 1, kGreen}, {kSize, kSize * 0.3f, 0.5f, 1, kGreen}, {0, kSize, 0.5f, 1, kGreen}};
    m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V)), D3D_OK);
  };
  // A multisampled render target, resolved by StretchRect and by reading it.
  IDirect3DSurface9 *msTarget = nullptr, *plainTarget = nullptr, *msDepth = nullptr, *backBuffer = nullptr,
                    *depth = nullptr;
  ASSERT_EQ(m_device->CreateRenderTarget(kSize, kSize, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &msTarget,
                                         nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D24S8, D3DMULTISAMPLE_4_SAMPLES, 0, TRUE,
                                                &msDepth, nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->CreateRenderTarget(kSize, kSize, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &plainTarget,
                                         nullptr),
            D3D_OK);
  D3DSURFACE_DESC d;
  msTarget->GetDesc(&d);
  EXPECT_EQ(d.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
  m_device->GetRenderTarget(0, &backBuffer);
  m_device->GetDepthStencilSurface(&depth);
  m_device->SetRenderTarget(0, msTarget);
  m_device->SetDepthStencilSurface(msDepth);
  m_device->SetRenderState(D3DRS_ZENABLE, TRUE);
  drawEdge();
  // Resolving copies the 4-sample target into the single-sample one; D3DTEXF_NONE is allowed
  // because sizes match.
  EXPECT_EQ(m_device->StretchRect(msTarget, nullptr, plainTarget, nullptr, D3DTEXF_NONE), D3D_OK);
  m_device->SetRenderTarget(0, plainTarget);
  m_device->SetDepthStencilSurface(depth);
  // More than kSize/2 blended pixels are required, about one per row along the sloped edges.
  EXPECT_GT(BlendedPixels(ReadTarget(), kBlack, kGreen), kSize / 2) << "resolved by StretchRect";
  // Multisampling switched off by its render state: hard edges only.
  m_device->SetRenderTarget(0, msTarget);
  m_device->SetDepthStencilSurface(msDepth);
  m_device->SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, FALSE);
  drawEdge();
  m_device->SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, TRUE);
  // The flag is set back to TRUE before reading so later draws multisample again.
  EXPECT_EQ(BlendedPixels(ReadTarget(), kBlack, kGreen), 0) << "MULTISAMPLEANTIALIAS off";
  // A depth surface of another kind leaves the draw without depth, not without pixels.
  m_device->SetDepthStencilSurface(depth);
  drawEdge();
  // (2, kSize/2) is deep inside the triangle's wide left end, so it must be green whatever the
  // edges do.
  EXPECT_TRUE(ColorNear(ReadTarget().At(2, kSize / 2), kGreen, 0));
  m_device->SetRenderTarget(0, backBuffer);
  // Reset below is refused while default-pool surfaces are still held, so every surface and
  // reference taken above is released first.
  for (IDirect3DSurface9 *s : {msTarget, plainTarget, msDepth, backBuffer, depth}) s->Release();

  // Refused combinations.
  IDirect3DSurface9 *s = nullptr;
  // A lockable render target cannot be multisampled.
  EXPECT_EQ(m_device->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, TRUE, &s, nullptr),
            D3DERR_INVALIDCALL);
  // Quality 1 is past the single quality level, so it is refused.
  EXPECT_EQ(m_device->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 1, FALSE, &s, nullptr),
            D3DERR_INVALIDCALL);
  const HRESULT sixteen =
      m_d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_16_SAMPLES, nullptr);
  const HRESULT created =
      m_device->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_16_SAMPLES, 0, FALSE, &s, nullptr);
  // Sixteen samples may or may not be offered; the test only requires creation to agree with the
  // capability check.
  EXPECT_EQ(SUCCEEDED(sixteen), SUCCEEDED(created));
  if (s) s->Release();

  // A multisampled back buffer resolves at present.
  D3DPRESENT_PARAMETERS pp = m_pp;
  pp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
  pp.MultiSampleQuality = 0;
  pp.SwapEffect = D3DSWAPEFFECT_FLIP;
  EXPECT_EQ(m_device->Reset(&pp), D3DERR_INVALIDCALL);  // multisampling needs DISCARD
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  // Reset restores default render states, which is why Z is enabled again below.
  ASSERT_EQ(m_device->Reset(&pp), D3D_OK);
  m_device->GetRenderTarget(0, &backBuffer);
  backBuffer->GetDesc(&d);
  EXPECT_EQ(d.MultiSampleType, D3DMULTISAMPLE_NONMASKABLE);
  backBuffer->Release();
  m_device->SetRenderState(D3DRS_ZENABLE, TRUE);
  drawEdge();
  ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  IDirect3DSurface9 *front = nullptr;
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr),
            D3D_OK);
  // The front buffer holds the resolved image, so the blended edge pixels must still be there.
  ASSERT_EQ(m_device->GetFrontBufferData(0, front), D3D_OK);
  EXPECT_GT(BlendedPixels(ReadSurface(front), kBlack, kGreen), kSize / 2) << "resolved at present";
  front->Release();
}
