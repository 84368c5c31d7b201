// Lost devices, Reset, reference counts and refused calls.
#include <platform/window.h>

#include <cstdlib>
#include <string>

#include "D3D9TestSupport.h"
#include "platform/d3d9_test.h"

// Sets up one resource in each pool: a MANAGED texture with a marker texel, and a DEFAULT-pool
// dynamic vertex buffer.
TEST_F(DeviceTest, LostDeviceResetReleasesDefaultPoolAndKeepsManaged) {
  IDirect3DTexture9 *managed = nullptr;
  ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);
  static_cast<uint32_t *>(lr.pBits)[0] = 0x12345678;
  managed->UnlockRect(0);
  IDirect3DVertexBuffer9 *dynamic = nullptr;
  ASSERT_EQ(m_device->CreateVertexBuffer(256, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                         &dynamic, nullptr),
            D3D_OK);

  ASSERT_EQ(m_device->TestCooperativeLevel(), D3D_OK);
  // The platform hook loses the device; ASSERT, since every later step depends on the lost state.
  ASSERT_TRUE(PlatformD3D9ForceDeviceLost(m_device));
  EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  // The Present that fails with DEVICELOST is followed by DEVICENOTRESET on the next check, the
  // state in which Reset may be tried.
  EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

  // Reset is refused while a DEFAULT-pool resource lives, and the device stays not-reset.
  D3DPRESENT_PARAMETERS pp = m_pp;
  // pp is a copy, so the size changes below leave m_pp as the fixture made it.
  EXPECT_EQ(m_device->Reset(&pp), D3DERR_INVALIDCALL);
  EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // So is a held back buffer.
  EXPECT_EQ(dynamic->Release(), 0u);
  IDirect3DSurface9 *bb = nullptr;
  // With the buffer gone, the back buffer reference alone now blocks Reset.
  ASSERT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  EXPECT_EQ(m_device->Reset(&pp), D3DERR_INVALIDCALL);
  bb->Release();

  // A different size from kSize shows that Reset took the new parameters.
  pp.BackBufferWidth = 32;
  pp.BackBufferHeight = 16;
  ASSERT_EQ(m_device->Reset(&pp), D3D_OK);
  EXPECT_EQ(m_device->TestCooperativeLevel(), D3D_OK);
  D3DVIEWPORT9 vp;
  m_device->GetViewport(&vp);
  // After Reset the viewport covers the whole new 32x16 back buffer.
  EXPECT_EQ(vp.Width, 32u);
  EXPECT_EQ(vp.Height, 16u);
  ASSERT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  D3DSURFACE_DESC d;
  bb->GetDesc(&d);
  EXPECT_EQ(d.Width, 32u);
  bb->Release();
  // The MANAGED texture kept its contents.
  ASSERT_EQ(managed->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // The marker written before the loss must read back unchanged.
  EXPECT_EQ(static_cast<uint32_t *>(lr.pBits)[0], 0x12345678u);
  managed->UnlockRect(0);
  // Present works again once Reset has succeeded.
  EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // Releasing to zero here lets TearDown find the device with no references left.
  EXPECT_EQ(managed->Release(), 0u);
}

TEST_F(DeviceTest, ReferenceCountsAreReal) {
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(m_device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  // Levels 0 asks for the full chain: 8, 4, 2 and 1, so four levels.
  EXPECT_EQ(tex->GetLevelCount(), 4u);
  IDirect3DSurface9 *level = nullptr;
  // Holding the level adds one to the texture's count (1 to 2), so the AddRef below returns 3.
  ASSERT_EQ(tex->GetSurfaceLevel(1, &level), D3D_OK);
  EXPECT_EQ(tex->AddRef(), 3u);  // the level holds its texture
  EXPECT_EQ(tex->Release(), 2u);
  IDirect3DTexture9 *container = nullptr;
  ASSERT_EQ(level->GetContainer(IID_IDirect3DTexture9, reinterpret_cast<void **>(&container)), D3D_OK);
  EXPECT_EQ(container, tex);
  container->Release();
  // The level's count is the texture's: this Release drops it from 2 to 1, leaving only the test's
  // own reference.
  EXPECT_EQ(level->Release(), 1u);
  // A texture set on a stage survives its last Release until it is unset.
  m_device->SetTexture(0, tex);
  // The count reaches 0 while stage 0 still holds the texture, and GetTexture below still returns
  // a working texture.
  EXPECT_EQ(tex->Release(), 0u);
  IDirect3DBaseTexture9 *bound = nullptr;
  ASSERT_EQ(m_device->GetTexture(0, &bound), D3D_OK);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->GetLevelCount(), 4u);
  // GetTexture's added reference goes back to 0; unsetting the stage next is what frees the
  // texture.
  EXPECT_EQ(bound->Release(), 0u);
  m_device->SetTexture(0, nullptr);
  // Resources hold the device.
  IDirect3DVertexBuffer9 *vb = nullptr;
  ASSERT_EQ(m_device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  // The fixture's reference plus the buffer's hold on the device make 2, so AddRef returns 3.
  EXPECT_EQ(m_device->AddRef(), 3u);
  EXPECT_EQ(m_device->Release(), 2u);
  // Releasing the buffer drops its hold on the device, so TearDown can expect a count of 0.
  EXPECT_EQ(vb->Release(), 0u);
}

TEST_F(DeviceTest, InvalidCallsAreRefused) {
  IDirect3DVertexBuffer9 *vb = nullptr;
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(m_device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  void *p = nullptr;
  // Both resources are locked first, so the "second lock" cases find them already locked.
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  IDirect3DVertexBuffer9 *none = nullptr;
  IDirect3DTexture9 *noTex = nullptr;
  D3DMATRIX m{};
  // Each HRESULT is computed as the array is built, in order, so a case sees the state earlier
  // ones left. E.g. "lock outside the buffer" first unlocks vb, then asks for 8 bytes at offset 60
  // of a 64-byte buffer.
  struct Case {
    const char *what;
    HRESULT hr;
  } cases[] = {
      {"second buffer lock", vb->Lock(0, 0, &p, 0)},
      {"second texture lock", tex->LockRect(0, &lr, nullptr, 0)},
      {"lock outside the buffer", (vb->Unlock(), vb->Lock(60, 8, &p, 0))},
      {"unlock of an unlocked texture level", tex->UnlockRect(1)},
      {"zero-size vertex buffer", m_device->CreateVertexBuffer(0, 0, 0, D3DPOOL_MANAGED, &none, nullptr)},
      {"null texture out pointer",
       m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr, nullptr)},
      {"zero-size texture",
       m_device->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &noTex, nullptr)},
      {"stage 8", m_device->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_MODULATE)},
      {"sampler 16", m_device->SetSamplerState(16, D3DSAMP_MINFILTER, D3DTEXF_LINEAR)},
      {"render state 300", m_device->SetRenderState((D3DRENDERSTATETYPE)300, 0)},
      {"null matrix", m_device->SetTransform(D3DTS_VIEW, nullptr)},
      {"bad transform", m_device->SetTransform((D3DTRANSFORMSTATETYPE)99, &m)},
      {"draw without FVF or declaration", m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1)},
      {"EndScene outside a scene", m_device->EndScene()},
      {"null render target 0", m_device->SetRenderTarget(0, nullptr)},
      {"vertex shader creation",
       m_device->CreateVertexShader(reinterpret_cast<const DWORD *>("\0\0\xFE\xFF"), nullptr)},
  };
  // Every case, not just any failure, must return D3DERR_INVALIDCALL.
  for (const Case &c : cases) EXPECT_EQ(c.hr, D3DERR_INVALIDCALL) << c.what;
  // A refused creation must leave its out pointer null.
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(noTex, nullptr);
  // The texture is still locked from the first lock and must be unlocked before its release.
  tex->UnlockRect(0);
  vb->Release();
  tex->Release();
}

TEST(Direct3D9Test, HeadlessAdapterReportsModesAndHonestCaps) {
  PlatformD3D9ForceHeadless(true);
  // Set before Direct3DCreate9 so the new object reports this desktop.
  PlatformD3D9SetHeadlessDesktopMode(1024, 768, 75);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  EXPECT_EQ(d3d->GetAdapterCount(), 1u);
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 1024u);
  EXPECT_EQ(mode.Height, 768u);
  EXPECT_EQ(mode.RefreshRate, 75u);
  UINT n = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
  // At least three X8R8G8B8 modes: the first is 640 wide and the last has the desktop's width.
  ASSERT_GE(n, 3u);
  ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 0, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 640u);
  ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, n - 1, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 1024u);
  // Index n is one past the last mode.
  EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, n, &mode), D3DERR_INVALIDCALL);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_GT(std::strlen(id.Description), 0u);
  D3DCAPS9 caps;
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  // The low word holds major and minor version, so 0x0300 is 3.0; the mask drops the high word.
  EXPECT_EQ(caps.VertexShaderVersion & 0xFFFF, 0x0300u);  // shader model 3 through the translator
  EXPECT_EQ(caps.PixelShaderVersion & 0xFFFF, 0x0300u);
  EXPECT_EQ(caps.MaxSimultaneousTextures, 8u);
  EXPECT_TRUE(caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET);
  struct {
    D3DFORMAT format;
    DWORD usage;
    D3DRESOURCETYPE type;
    HRESULT expected;
  } formats[] = {{D3DFMT_A8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
                 {D3DFMT_R5G6B5, 0, D3DRTYPE_TEXTURE, D3D_OK},
                 {D3DFMT_DXT5, 0, D3DRTYPE_TEXTURE, D3D_OK},
                 {D3DFMT_A16B16G16R16F, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
                 {D3DFMT_D24S8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3D_OK},
                 {D3DFMT_L8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
                 {D3DFMT_P8, 0, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE}};
  // Each format is checked against an X8R8G8B8 adapter format; L8 render targets and P8 textures
  // must be reported as not available.
  for (const auto &f : formats)
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, f.usage, f.type, f.format),
              f.expected)
        << f.format;
  // Every GL 3.3 implementation renders with 4 samples.
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE,
                                            D3DMULTISAMPLE_4_SAMPLES, nullptr),
            D3D_OK);
  // Adapter-group devices fail, so callers fall back to one device per adapter.
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  IDirect3DDevice9 *dev = nullptr;
  // Adapter-group creation must fail and leave dev null.
  EXPECT_NE(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                              D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, &pp, &dev),
            D3D_OK);
  EXPECT_EQ(dev, nullptr);
  // No device was made, so the Direct3D object's count goes straight to 0.
  EXPECT_EQ(d3d->Release(), 0u);
  // Zeros clear the forced mode, so the next test's mode comes from FROSTMERE_HEADLESS_MODE.
  PlatformD3D9SetHeadlessDesktopMode(0, 0, 0);
  PlatformD3D9ForceHeadless(false);
}

// A full-screen device switches the adapter to its mode while it lives, as a
// screenshot of the display then shows.
// The adapter reads the headless size as the window layer's virtual monitor
// does: "WxH" as well as "WxH@Hz".
TEST(Direct3D9Test, HeadlessAdapterAndMonitorAgreeOnTheSize) {
  PlatformD3D9ForceHeadless(true);
  PlatformD3D9SetHeadlessDesktopMode(0, 0, 0);
  const struct {
    const char *text;
    UINT width, height, hz;
  } cases[] = {{"1920x1080", 1920, 1080, 60}, {"800x600@50", 800, 600, 50}, {"800x", 1280, 720, 60}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Set before each Direct3DCreate9 so every new object reads its case's text.
    setenv("FROSTMERE_HEADLESS_MODE", c.text, 1);
    IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    // The window layer's own reading of the same variable, which must match the adapter field by
    // field.
    const PlatformDisplayMode monitor = PlatformHeadlessMode();
    EXPECT_EQ(mode.Width, c.width);
    EXPECT_EQ(mode.Height, c.height);
    EXPECT_EQ(mode.RefreshRate, c.hz);
    EXPECT_EQ(static_cast<int>(mode.Width), monitor.width);
    EXPECT_EQ(static_cast<int>(mode.Height), monitor.height);
    EXPECT_EQ(static_cast<int>(mode.RefreshRate), monitor.refresh);
    d3d->Release();
  }
  // Unset so later tests do not inherit the last case's "800x".
  unsetenv("FROSTMERE_HEADLESS_MODE");
}

TEST(Direct3D9Test, FullScreenDeviceGivesTheAdapterItsMode) {
  PlatformD3D9ForceHeadless(true);
  PlatformD3D9SetHeadlessDesktopMode(1024, 768, 60);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 640;
  pp.BackBufferHeight = 480;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  // Not windowed, so creating the device switches the adapter to the 640x480 back-buffer mode.
  pp.Windowed = FALSE;
  IDirect3DDevice9 *device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
            D3D_OK);
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  // While the device lives, the adapter reports the device's mode rather than the 1024x768
  // desktop.
  EXPECT_EQ(mode.Width, 640u);
  EXPECT_EQ(mode.Height, 480u);
  ASSERT_EQ(device->GetDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 640u);
  // After the device's last release the adapter is back at the 1024x768 desktop set above.
  EXPECT_EQ(device->Release(), 0u);
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 1024u);
  EXPECT_EQ(mode.Height, 768u);
  d3d->Release();
  PlatformD3D9SetHeadlessDesktopMode(0, 0, 0);
  PlatformD3D9ForceHeadless(false);
}
