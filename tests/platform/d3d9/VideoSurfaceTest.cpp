// YUY2 and UYVY off-screen plain surfaces: StretchRect converts them into an
// RGB render target with BT.601 video levels, two pixels sharing one U and V.
#include <vector>

#include "D3D9TestSupport.h"

namespace {

// Two pixels: their luma and the chroma they share.
struct Pair {
  // VideoSurface writes each pair as four bytes: Y0 U Y1 V for YUY2 and U Y0 V Y1 for UYVY.
  uint8_t y0, y1, u, v;
};

// BT.601 video levels of pure colours, and the RGB each pixel shows.
constexpr Pair kWhiteBlack{235, 16, 128, 128}, kBlackWhite{16, 235, 128, 128}, kRed{81, 81, 90, 240},
    kGreen{145, 145, 54, 34}, kBlue{41, 41, 240, 110};
// kMarker fills the target before each copy, so any pixel that StretchRect must leave alone is
// expected to still read as kMarker.
constexpr D3DCOLOR W = 0xFFFFFFFF, K = 0xFF000000, R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF,
                   kMarker = 0xFFFF00FF;

// Creates a default-pool plain surface that is `width` pixels wide and one row tall per entry of
// `rows`, then writes the pairs of each row from its start. It returns null only when creation
// gave no surface. A failed lock or unlock is recorded by EXPECT and the surface is still
// returned. The caller must Release it.
IDirect3DSurface9 *VideoSurface(IDirect3DDevice9 *device, D3DFORMAT format, UINT width,
                                const std::vector<std::vector<Pair>> &rows) {
  IDirect3DSurface9 *s = nullptr;
  EXPECT_EQ(device->CreateOffscreenPlainSurface(width, (UINT)rows.size(), format, D3DPOOL_DEFAULT, &s, nullptr),
            D3D_OK);
  if (!s) return nullptr;
  D3DLOCKED_RECT lr{};
  EXPECT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
  // Each row needs (width + 1) / 2 pairs of four bytes. For width 5 that is 3 * 4 = 12 bytes, so
  // an odd width still gets a whole pair for its last pixel.
  EXPECT_GE(lr.Pitch, (INT)((width + 1) / 2 * 4));
  // Each row of `rows` must hold (width + 1) / 2 pairs so that its writes stay within the pitch
  // checked above.
  for (size_t y = 0; y < rows.size(); ++y) {
    uint8_t *row = static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch;
    for (const Pair &p : rows[y]) {
      // Both byte orders are built and one is picked by format. Any format other than YUY2 is
      // written in the UYVY order.
      const uint8_t yuy2[4] = {p.y0, p.u, p.y1, p.v}, uyvy[4] = {p.u, p.y0, p.v, p.y1};
      std::memcpy(row, format == D3DFMT_YUY2 ? yuy2 : uyvy, 4);
      row += 4;
    }
  }
  EXPECT_EQ(s->UnlockRect(), D3D_OK);
  return s;
}

}  // namespace

// Each case is run for both packings with the same expected pixels. Only the byte order differs,
// so the converted RGB must not change. For example, "from an odd pixel" copies source x 1..5 of
// row 0: pixel 1 is the second of kWhiteBlack (K), pixels 2-3 are kRed and 4-5 are kGreen. These
// land at x 0..4, and x 5..7 keep kMarker.
TEST_F(DeviceTest, VideoSurfacesStretchIntoRGBTargets) {
  const std::vector<std::vector<Pair>> pattern = {{kWhiteBlack, kRed, kGreen, kBlue},
                                                  {kBlue, kGreen, kRed, kBlackWhite}};
  struct Case {
    const char *what;
    UINT width;  // of the source; its rows are `rows`
    std::vector<std::vector<Pair>> rows;
    RECT src, dst;  // the target is 8x2, marked outside `dst`
    D3DTEXTUREFILTERTYPE filter;
    std::vector<D3DCOLOR> expected;  // the target's 16 pixels, row by row
  } cases[] = {
      {"whole surface: each pair's luma in order, its chroma shared",
       8,
       pattern,
       {0, 0, 8, 2},
       {0, 0, 8, 2},
       D3DTEXF_NONE,
       {W, K, R, R, G, G, B, B, /**/ B, B, G, G, R, R, K, W}},
      {"from an odd pixel: the second of a pair keeps the pair's chroma",
       8,
       pattern,
       {1, 0, 6, 2},
       {0, 0, 5, 2},
       D3DTEXF_POINT,
       {K, R, R, G, G, kMarker, kMarker, kMarker, /**/ B, G, G, R, R, kMarker, kMarker, kMarker}},
      {"odd width into an odd place",
       8,
       pattern,
       {3, 1, 8, 2},
       {3, 0, 8, 1},
       D3DTEXF_NONE,
       {kMarker, kMarker, kMarker, G, R, R, K, W, /**/ kMarker, kMarker, kMarker, kMarker, kMarker, kMarker,
        kMarker, kMarker}},
      {"a surface of odd width: its last pixel is the first of a pair",
       5,
       {{kRed, kBlackWhite, kGreen}},
       {3, 0, 5, 1},
       {0, 1, 2, 2},
       D3DTEXF_NONE,
       {kMarker, kMarker, kMarker, kMarker, kMarker, kMarker, kMarker, kMarker, /**/ W, G, kMarker, kMarker,
        kMarker, kMarker, kMarker, kMarker}},
      {"stretched with point sampling",
       2,
       {{kBlackWhite}},
       {0, 0, 2, 1},
       {0, 0, 8, 2},
       D3DTEXF_POINT,
       {K, K, K, K, W, W, W, W, /**/ K, K, K, K, W, W, W, W}},
      {"stretched with linear filtering",
       4,
       {{kBlue, kBlue}},
       {0, 0, 4, 1},
       {0, 0, 8, 2},
       D3DTEXF_LINEAR,
       {B, B, B, B, B, B, B, B, /**/ B, B, B, B, B, B, B, B}},
  };
  // readBack has the same size and format as target, in system memory, so GetRenderTargetData can
  // copy the target there for ReadSurface.
  IDirect3DSurface9 *target = nullptr, *readBack = nullptr;
  ASSERT_EQ(m_device->CreateRenderTarget(8, 2, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(8, 2, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &readBack, nullptr),
            D3D_OK);
  for (const D3DFORMAT format : {D3DFMT_YUY2, D3DFMT_UYVY}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(format == D3DFMT_YUY2 ? "YUY2: " : "UYVY: ") + c.what);
      IDirect3DSurface9 *video = VideoSurface(m_device, format, c.width, c.rows);
      ASSERT_NE(video, nullptr);
      // The one target is shared by every case and both formats, so it is refilled each time.
      // Otherwise a pixel left over from an earlier copy would pass for the current one.
      ASSERT_EQ(m_device->ColorFill(target, nullptr, kMarker), D3D_OK);
      EXPECT_EQ(m_device->StretchRect(video, &c.src, target, &c.dst, c.filter), D3D_OK);
      ASSERT_EQ(m_device->GetRenderTargetData(target, readBack), D3D_OK);
      const Image image = ReadSurface(readBack);
      // Index i runs across the 8x2 target, with x = i % 8 and y = i / 8. The tolerance is 3 here,
      // where the RGB tests use 0.
      for (UINT i = 0; i < 16; ++i)
        EXPECT_TRUE(ColorNear(image.At(i % 8, i / 8), c.expected[i], 3)) << "pixel " << i % 8 << "," << i / 8;
      video->Release();
    }
  }
  readBack->Release();
  target->Release();
}

// The format queries say a YUV format is usable only as an off-screen plain surface and converts
// only toward RGB. The device calls below must match this: texture and render-target creation
// fail, the surface cannot be written by rendering, StretchRect or GDI, and it can still be filled
// by ColorFill or UpdateSurface and read back through a conversion.
TEST_F(DeviceTest, VideoSurfaceOperationsAgreeWithTheFormatCaps) {
  for (const D3DFORMAT format : {D3DFMT_YUY2, D3DFMT_UYVY}) {
    SCOPED_TRACE(format);
    // Off-screen plain surfaces, converted into RGB targets: nothing else.
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_SURFACE, format), D3D_OK);
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, format),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                       D3DRTYPE_SURFACE, format),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(m_d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, format, D3DFMT_X8R8G8B8), D3D_OK);
    EXPECT_EQ(m_d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, format),
              D3DERR_NOTAVAILABLE);
    IDirect3DTexture9 *texture = nullptr;
    EXPECT_EQ(m_device->CreateTexture(4, 4, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
    IDirect3DSurface9 *rt = nullptr, *video = nullptr, *rgb = nullptr;
    // Any failing code is accepted here, not one particular error.
    EXPECT_NE(m_device->CreateRenderTarget(4, 4, format, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr), D3D_OK);
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(4, 4, format, D3DPOOL_DEFAULT, &video, nullptr), D3D_OK);
    ASSERT_EQ(m_device->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rgb, nullptr),
              D3D_OK);
    EXPECT_EQ(m_device->SetRenderTarget(0, video), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->StretchRect(rgb, nullptr, video, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    HDC dc = nullptr;
    EXPECT_EQ(video->GetDC(&dc), D3DERR_INVALIDCALL);
    // ColorFill writes the colour's YUV into the surface, which converts back.
    ASSERT_EQ(m_device->ColorFill(video, nullptr, 0xFF00FF00), D3D_OK);
    ASSERT_EQ(m_device->StretchRect(video, nullptr, rgb, nullptr, D3DTEXF_NONE), D3D_OK);
    IDirect3DSurface9 *readBack = nullptr;
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &readBack, nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->GetRenderTargetData(rgb, readBack), D3D_OK);
    EXPECT_TRUE(ColorNear(ReadSurface(readBack).At(3, 3), 0xFF00FF00, 3));
    // UpdateSurface from system memory replaces the pixels that convert.
    IDirect3DSurface9 *system = nullptr;
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(4, 4, format, D3DPOOL_SYSTEMMEM, &system, nullptr), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(system->LockRect(&lr, nullptr, 0), D3D_OK);
    // Four rows of two pairs cover the 4x4 surface with kRed.
    for (UINT y = 0; y < 4; ++y)
      for (UINT pair = 0; pair < 2; ++pair) {
        const uint8_t yuy2[4] = {kRed.y0, kRed.u, kRed.y1, kRed.v}, uyvy[4] = {kRed.u, kRed.y0, kRed.v, kRed.y1};
        std::memcpy(static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch + pair * 4, format == D3DFMT_YUY2 ? yuy2 : uyvy,
                    4);
      }
    ASSERT_EQ(system->UnlockRect(), D3D_OK);
    // With null rectangle and point, UpdateSurface copies the whole system-memory surface onto
    // `video`, which is then converted and read at 1,2.
    ASSERT_EQ(m_device->UpdateSurface(system, nullptr, video, nullptr), D3D_OK);
    ASSERT_EQ(m_device->StretchRect(video, nullptr, rgb, nullptr, D3DTEXF_NONE), D3D_OK);
    ASSERT_EQ(m_device->GetRenderTargetData(rgb, readBack), D3D_OK);
    EXPECT_TRUE(ColorNear(ReadSurface(readBack).At(1, 2), R, 3));
    system->Release();
    readBack->Release();
    rgb->Release();
    video->Release();
  }
}
