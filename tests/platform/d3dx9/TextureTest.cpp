// D3DX texture functions against the headless Direct3D 9 device.
#include <gtest/gtest.h>

#include <d3dx9.h>
#include <platform/d3d9_test.h>

#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "TestSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes ReadFixture(const char *name) {
  std::string s = ReadWholeFile(std::string(D3DX_TEST_FIXTURES) + name);
  return Bytes(s.begin(), s.end());
}

// Stores v little-endian at offset at, growing the vector first, so using the current size as the
// offset appends.
void Put32(Bytes &b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A DDS header with a DXT1 (FourCC) or A8R8G8B8 (32-bit RGB) pixel format.
Bytes DdsHeader(uint32_t edge, uint32_t mips, bool dxt1, bool cube) {
  // Square header at the standard DDS offsets. The pixel format is either FourCC-only (flag 0x4)
  // or 32-bit RGB with alpha (0x40 | 0x1), whose masks match A8R8G8B8 in a little-endian word.
  Bytes b(128, 0);
  b[0] = 'D', b[1] = 'D', b[2] = 'S', b[3] = ' ';
  Put32(b, 4, 124);
  Put32(b, 8, 0x1007 | (mips > 1 ? 0x20000 : 0));
  Put32(b, 12, edge);
  Put32(b, 16, edge);
  Put32(b, 28, mips);
  Put32(b, 76, 32);
  if (dxt1) {
    Put32(b, 80, 0x4);
    Put32(b, 84, 0x31545844);
  } else {
    Put32(b, 80, 0x41);
    Put32(b, 88, 32);
    Put32(b, 92, 0xFF0000);
    Put32(b, 96, 0xFF00);
    Put32(b, 100, 0xFF);
    Put32(b, 104, 0xFF000000u);
  }
  // Only the texture caps bit is set; a cube puts 0xFE00 in caps2, which is the cube-map bit 0x200
  // plus all six face bits.
  Put32(b, 108, 0x1000);
  Put32(b, 112, cube ? 0xFE00 : 0);
  return b;
}

// 8x8 DXT1, full chain: level 0 quadrants red, green / blue, white; levels 1-3
// yellow, cyan, magenta.
Bytes MakeDxt1Dds() {
  Bytes b = DdsHeader(8, 4, true, false);
  // Seven solid 8-byte blocks, each two equal RGB565 end points, low byte first, then four zero
  // index bytes, so every texel is that colour. Level 0's four blocks come in block-row order,
  // then one block each for the smaller levels.
  for (uint32_t c : {0xF800u, 0x07E0u, 0x001Fu, 0xFFFFu, 0xFFE0u, 0x07FFu, 0xF81Fu}) {
    for (int i = 0; i < 2; ++i) {
      b.push_back(static_cast<uint8_t>(c));
      b.push_back(static_cast<uint8_t>(c >> 8));
    }
    b.insert(b.end(), 4, 0);
  }
  return b;
}

// 4x4 A8R8G8B8 cube map, face f filled with 0xFF000000 | (f + 1) * 0x101010.
Bytes MakeCubeDds() {
  Bytes b = DdsHeader(4, 1, false, true);
  // Faces follow the header in order, 16 texels of 4 bytes each; face 0 is 0xFF101010 and face 5
  // is 0xFF606060.
  for (uint32_t f = 0; f < 6; ++f)
    for (int t = 0; t < 16; ++t) Put32(b, b.size(), 0xFF000000u | (f + 1) * 0x101010u);
  return b;
}

uint32_t TexelArgb(const D3DLOCKED_RECT &locked, uint32_t x, uint32_t y) {
  // Reads one 32-bit texel in memory byte order, so it only suits 32-bit formats; rows step by the
  // locked Pitch, which can exceed width * 4.
  const uint8_t *row = static_cast<const uint8_t *>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
  uint32_t c;
  memcpy(&c, row + x * 4, 4);
  return c;
}

class D3dxTexture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Headless mode is set before Direct3DCreate9 and cleared in TearDown, so tests after this
    // fixture run without it.
    PlatformD3D9ForceHeadless(true);
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    // A windowed device with no focus window; its 64x64 back buffer is what DrawAndRead reads.
    ASSERT_EQ(m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                  D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device),
              D3D_OK);
  }
  void TearDown() override {
    if (m_device) {
      // The device's final Release must return 0, so each test has to release every texture and
      // surface it obtained; a leaked reference fails here.
      EXPECT_EQ(m_device->Release(), 0u);
    }
    if (m_d3d) m_d3d->Release();
    PlatformD3D9ForceHeadless(false);
  }

  // Draws the texture over the whole 64x64 back buffer and reads the pixels
  // back.
  std::vector<uint32_t> DrawAndRead(IDirect3DBaseTexture9 *texture) {
    struct Vertex {
      float x, y, z, rhw, u, v;
    };
    // Corners at -0.5 and 63.5 align texel centres with pixel centres under Direct3D 9
    // rasterisation, so an 8x8 texture maps each texel onto an exact 8x8 pixel block.
    const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
                            {63.5f, -0.5f, 0, 1, 1, 0},
                            {-0.5f, 63.5f, 0, 1, 0, 1},
                            {63.5f, 63.5f, 0, 1, 1, 1}};
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    m_device->BeginScene();
    m_device->SetTexture(0, texture);
    // Point filtering with no mip filter samples level 0 texels exactly, so pixels can be compared
    // for equality.
    m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    // The stage passes the texture colour through unchanged, and lighting, culling and depth are
    // off so that nothing alters or drops the quad.
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
    m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    m_device->EndScene();
    // Unbinding drops the device's reference to the texture before the test releases it.
    m_device->SetTexture(0, nullptr);

    std::vector<uint32_t> pixels;
    IDirect3DSurface9 *backBuffer = nullptr, *copy = nullptr;
    if (FAILED(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer))) return pixels;
    // A render target is read by copying it into a system-memory surface with GetRenderTargetData
    // and locking that copy. Any failure leaves the vector empty, which the callers' size checks
    // catch.
    if (SUCCEEDED(m_device->CreateOffscreenPlainSurface(64, 64, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                        nullptr)) &&
        SUCCEEDED(m_device->GetRenderTargetData(backBuffer, copy))) {
      D3DLOCKED_RECT locked;
      if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        for (uint32_t y = 0; y < 64; ++y)
          for (uint32_t x = 0; x < 64; ++x) pixels.push_back(TexelArgb(locked, x, y) | 0xFF000000u);
        copy->UnlockRect();
      }
    }
    if (copy) copy->Release();
    // GetBackBuffer added a reference, which is released here along with the copy.
    backBuffer->Release();
    return pixels;
  }

  IDirect3D9 *m_d3d = nullptr;
  IDirect3DDevice9 *m_device = nullptr;
};

}  // namespace

TEST_F(D3dxTexture, Dxt1DdsKeepsItsBlocksAndMipChainAndIsSampled) {
  Bytes file = MakeDxt1Dds();
  IDirect3DTexture9 *texture = nullptr;
  ASSERT_EQ(
      D3DXCreateTextureFromFileInMemory(m_device, file.data(), static_cast<UINT>(file.size()), &texture),
      D3D_OK);
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->GetLevelCount(), 4u);
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_DXT1);
  EXPECT_EQ(desc.Width, 8u);
  EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
  for (UINT level = 0; level < 4; ++level) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The stored blocks, unchanged: level 0 has four, the others one each.
    size_t offset = 128 + (level == 0 ? 0 : 8 * (3 + level));
    UINT blocksPerRow = level == 0 ? 2 : 1;
    // A compressed pitch spans one row of 4x4 blocks, so level 0 compares two rows of 16 bytes and
    // the smaller levels one row of 8.
    for (UINT row = 0; row < blocksPerRow; ++row)
      EXPECT_EQ(memcmp(static_cast<uint8_t *>(locked.pBits) + row * locked.Pitch,
                       file.data() + offset + row * 8 * blocksPerRow, 8 * blocksPerRow),
                0)
          << "level " << level;
    texture->UnlockRect(level);
  }
  std::vector<uint32_t> pixels = DrawAndRead(texture);
  ASSERT_EQ(pixels.size(), 64u * 64u);
  // Each texel covers 8x8 pixels, so pixel (8, 8) samples texel (1, 1) in the red quadrant and
  // pixel (56, 8) samples texel (7, 1) in the green one.
  EXPECT_EQ(pixels[8 * 64 + 8], 0xFFFF0000u);
  EXPECT_EQ(pixels[8 * 64 + 56], 0xFF00FF00u);
  EXPECT_EQ(pixels[56 * 64 + 8], 0xFF0000FFu);
  EXPECT_EQ(pixels[56 * 64 + 56], 0xFFFFFFFFu);
  texture->Release();
}

TEST_F(D3dxTexture, Dxt1DdsAtHalfSizeUsesStoredLevelsAndConvertsToPlainFormats) {
  Bytes file = MakeDxt1Dds();
  // Half size: the stored 4x4 level becomes level 0, blocks unchanged.
  IDirect3DTexture9 *texture = nullptr;
  // A 4x4 request with D3DX_DEFAULT mips starts from the stored 4x4 level, whose bytes begin at
  // 128 + 32, and keeps 4x4, 2x2 and 1x1.
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(
                m_device, file.data(), static_cast<UINT>(file.size()), 4, 4, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
            D3D_OK);
  EXPECT_EQ(texture->GetLevelCount(), 3u);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(memcmp(locked.pBits, file.data() + 128 + 32, 8), 0);
  texture->UnlockRect(0);
  texture->Release();

  // An opaque plain format decodes the blocks.
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(m_device, file.data(), static_cast<UINT>(file.size()), 0, 0,
                                                1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE,
                                                D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
            D3D_OK);
  // Sizes of 0 take the file's 8x8, and a mip count of 1 keeps one level, so (1, 1) lies in red
  // and (6, 6) in white.
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(TexelArgb(locked, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(TexelArgb(locked, 6, 6), 0xFFFFFFFFu);
  texture->UnlockRect(0);
  texture->Release();
}

TEST_F(D3dxTexture, PngFromResourceGetsMipsAndIsSampled) {
  IDirect3DTexture9 *texture = nullptr;
  // Resource names compare without case.
  ASSERT_EQ(D3DXCreateTextureFromResourceA(m_device, nullptr, "QUADRANTS.PNG", &texture), D3D_OK);
  // An 8x8 image gets the full chain 8, 4, 2, 1 by default.
  ASSERT_EQ(texture->GetLevelCount(), 4u);
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(TexelArgb(locked, 1, 1), 0xFFFF0000u);
  // The top-right quadrant's alpha of 0x80 is kept in A8R8G8B8.
  EXPECT_EQ(TexelArgb(locked, 6, 1), 0x8000FF00u);
  texture->UnlockRect(0);
  // Level 1 is the box average: each quadrant keeps its colour.
  ASSERT_EQ(texture->LockRect(1, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(TexelArgb(locked, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(TexelArgb(locked, 3, 3) >> 24, 0u);
  texture->UnlockRect(1);
  // Level 3 (1x1) averages everything: alpha (255 + 128 + 255 + 0) / 4.
  ASSERT_EQ(texture->LockRect(3, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // The average is 159.5, which may round either way, hence the tolerance of 1.
  EXPECT_NEAR(static_cast<int>(TexelArgb(locked, 0, 0) >> 24), 160, 1);
  texture->UnlockRect(3);

  std::vector<uint32_t> pixels = DrawAndRead(texture);
  ASSERT_EQ(pixels.size(), 64u * 64u);
  EXPECT_EQ(pixels[8 * 64 + 8], 0xFFFF0000u);
  // Pixel (8, 56) samples texel (1, 7), in the blue bottom-left quadrant.
  EXPECT_EQ(pixels[56 * 64 + 8], 0xFF0000FFu);
  texture->Release();
}

TEST_F(D3dxTexture, DefaultPoolTextureIsFilledThroughTheDevice) {
  Bytes png = ReadFixture("quadrants.png");
  IDirect3DTexture9 *texture = nullptr;
  // The content is checked only by drawing; pixel (56, 8) samples texel (7, 1) of the green
  // top-right quadrant.
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(m_device, png.data(), static_cast<UINT>(png.size()), 0, 0, 1,
                                                0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, D3DX_DEFAULT,
                                                D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
            D3D_OK);
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  std::vector<uint32_t> pixels = DrawAndRead(texture);
  ASSERT_EQ(pixels.size(), 64u * 64u);
  EXPECT_EQ(pixels[8 * 64 + 8], 0xFFFF0000u);
  EXPECT_EQ(pixels[8 * 64 + 56], 0xFF00FF00u);
  texture->Release();
}

TEST_F(D3dxTexture, SizesFormatsFiltersAndColourKey) {
  Bytes quadrants = ReadFixture("quadrants.png"), grey = ReadFixture("grey5x3.png");
  struct Case {
    const char *name;
    // A reference to one of the two local files; the loop tells them apart by address.
    const Bytes &file;
    UINT width, height, mips;
    D3DFORMAT format;
    D3DCOLOR key;
    UINT expectWidth, expectHeight, expectLevels;
  };
  // A 4x4 request scales the 8x8 down, and D3DX_DEFAULT rounds 5x3 up to 8x4. D3DX_DEFAULT_NONPOW2
  // keeps 5x3, where D3DX_DEFAULT mips give 5x3, 2x1 and 1x1; sizes of 0 take the file's 8x8.
  const Case cases[] = {
      {"scaled down, one level", quadrants, 4, 4, 1, D3DFMT_X8R8G8B8, 0, 4, 4, 1},
      {"default size rounds up", grey, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_UNKNOWN, 0, 8, 4, 1},
      {"non-power-of-two kept", grey, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT,
       D3DFMT_A8R8G8B8, 0, 5, 3, 3},
      {"colour key", quadrants, 0, 0, 1, D3DFMT_A8R8G8B8, 0xFFFF0000u, 8, 8, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    IDirect3DTexture9 *texture = nullptr;
    D3DXIMAGE_INFO info = {};
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(
                  m_device, c.file.data(), static_cast<UINT>(c.file.size()), c.width, c.height, c.mips, 0,
                  c.format, D3DPOOL_MANAGED, D3DX_FILTER_BOX, D3DX_DEFAULT, c.key, &info, nullptr, &texture),
              D3D_OK);
    // info describes the source file, so quadrants stays 8 wide and A8R8G8B8 even when the texture
    // is 4x4 X8R8G8B8.
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, c.expectWidth);
    EXPECT_EQ(desc.Height, c.expectHeight);
    EXPECT_EQ(texture->GetLevelCount(), c.expectLevels);
    if (&c.file == &quadrants) {
      EXPECT_EQ(info.Width, 8u);
      EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);
      D3DLOCKED_RECT locked;
      ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      uint32_t topLeft = TexelArgb(locked, 0, 0), topRight = TexelArgb(locked, desc.Width - 1, 0);
      texture->UnlockRect(0);
      // The key equals the opaque red of the top-left quadrant, alpha included.
      if (c.key) {
        EXPECT_EQ(topLeft, 0u);  // keyed red became transparent black
      } else {
        EXPECT_EQ(topLeft, 0xFFFF0000u);
        EXPECT_EQ(topRight, 0xFF00FF00u);  // X8: alpha reads as opaque
      }
    } else {
      EXPECT_EQ(info.Width, 5u);
      EXPECT_EQ(info.Format, D3DFMT_L8);
    }
    texture->Release();
  }
}

TEST_F(D3dxTexture, CubeTexturesFromDdsAndFaceLoads) {
  Bytes cubeFile = MakeCubeDds();
  IDirect3DCubeTexture9 *cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(m_device, cubeFile.data(),
                                                  static_cast<UINT>(cubeFile.size()), &cube),
            D3D_OK);
  // Texel (2, 2) of each face must match that face's file colour, which shows the faces load in
  // file order.
  for (UINT face = 0; face < 6; ++face) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, D3DLOCK_READONLY),
              D3D_OK);
    EXPECT_EQ(TexelArgb(locked, 2, 2), 0xFF000000u | (face + 1) * 0x101010u) << "face " << face;
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
  }
  cube->Release();

  // The DEFAULT pool is filled through the device.
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(
                m_device, cubeFile.data(), static_cast<UINT>(cubeFile.size()), D3DX_DEFAULT, 1, 0,
                D3DFMT_UNKNOWN, D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &cube),
            D3D_OK);
  // A D3DX_DEFAULT size takes the file's edge of 4.
  D3DSURFACE_DESC desc;
  cube->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(desc.Width, 4u);
  cube->Release();

  // A plain image is not a cube map.
  Bytes png = ReadFixture("quadrants.png");
  // A non-null dummy shows whether the failing call writes nullptr to its output.
  cube = reinterpret_cast<IDirect3DCubeTexture9 *>(1);
  EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(m_device, png.data(), static_cast<UINT>(png.size()), &cube),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(cube, nullptr);

  // An empty cube filled one face at a time, as environment maps are.
  ASSERT_EQ(D3DXCreateCubeTexture(m_device, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
  IDirect3DSurface9 *face = nullptr;
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_Y, 0, &face), D3D_OK);
  D3DXIMAGE_INFO info = {};
  // A null palette and null rectangles load the whole 8x8 image into the whole 8x8 face, with the
  // default filter and no colour key.
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(face, nullptr, nullptr, png.data(), static_cast<UINT>(png.size()),
                                            nullptr, D3DX_DEFAULT, 0, &info),
            D3D_OK);
  EXPECT_EQ(info.Width, 8u);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(face->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // (0, 7) is in the blue bottom-left quadrant, read as opaque in X8R8G8B8.
  EXPECT_EQ(TexelArgb(locked, 0, 7), 0xFF0000FFu);
  face->UnlockRect();
  face->Release();
  cube->Release();
}

TEST_F(D3dxTexture, SurfaceFromMemoryWithRectanglesAndFilterTexture) {
  IDirect3DTexture9 *texture = nullptr;
  // Three levels: 4x4, 2x2 and 1x1.
  ASSERT_EQ(D3DXCreateTexture(m_device, 4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  ASSERT_EQ(texture->GetLevelCount(), 3u);
  IDirect3DSurface9 *top = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &top), D3D_OK);
  // A 4x4 source of R5G6B5: black and white checks; its right half goes to the
  // left half of level 0.
  std::vector<uint16_t> checks(16);
  // White (0xFFFF) where x + y is odd and black elsewhere; the source pitch is 4 texels * 2 bytes
  // = 8.
  for (int i = 0; i < 16; ++i) checks[i] = ((i % 4 + i / 4) % 2) ? 0xFFFF : 0x0000;
  RECT everything = {0, 0, 4, 4}, right = {2, 0, 4, 4}, left = {0, 0, 2, 4};
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(top, nullptr, &everything, checks.data(), D3DFMT_R5G6B5, 8, nullptr,
                                      &everything, D3DX_FILTER_NONE, 0),
            D3D_OK);
  // Source columns 2 and 3 go unscaled to destination columns 0 and 1, so destination (0, 0) takes
  // source (2, 0).
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(top, nullptr, &left, checks.data(), D3DFMT_R5G6B5, 8, nullptr, &right,
                                      D3DX_FILTER_NONE, 0),
            D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(top->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(TexelArgb(locked, 0, 0), 0xFF000000u);  // source (2, 0) is black
  EXPECT_EQ(TexelArgb(locked, 1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(TexelArgb(locked, 3, 0), 0xFFFFFFFFu);  // untouched right half
  top->UnlockRect();
  EXPECT_EQ(D3DXLoadSurfaceFromMemory(top, nullptr, nullptr, checks.data(), D3DFMT_R5G6B5, 8, nullptr,
                                      nullptr, D3DX_FILTER_NONE, 0),
            D3DERR_INVALIDCALL);
  top->Release();

  // Box filtering rebuilds levels 1 and 2 from level 0.
  ASSERT_EQ(D3DXFilterTexture(texture, nullptr, 0, D3DX_FILTER_BOX), D3D_OK);
  ASSERT_EQ(texture->LockRect(2, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Half of the texels are white after the paste, so the 1x1 level is mid grey.
  uint32_t mean = TexelArgb(locked, 0, 0);
  // Every row of level 0 now repeats source columns 2 and 3, one black and one white, so the mean
  // is 127.5 and the tolerance allows either rounding. The R5G6B5 source loads opaque, so alpha
  // stays 0xFF.
  EXPECT_NEAR(static_cast<int>(mean & 0xFF), 128, 2);
  EXPECT_EQ(mean >> 24, 0xFFu);
  texture->UnlockRect(2);
  texture->Release();
}

TEST_F(D3dxTexture, SavedJpegIsReadByLibjpegAndBmpByTheLoader) {
  IDirect3DSurface9 *surface = nullptr;
  // Scratch pool, so the surface can be locked and filled from the CPU.
  ASSERT_EQ(
      m_device->CreateOffscreenPlainSurface(32, 16, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr),
      D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), D3D_OK);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      uint32_t c = x < 16 ? 0xFFE02010u : 0xFF1060C0u;
      memcpy(static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch + x * 4, &c, 4);
    }
  surface->UnlockRect();

  // The directory is joined to file names with no separator, so MakeTestDir's result has to end in
  // one.
  std::string dir = MakeTestDir("save");
  std::string jpegPath = dir + "shot01.jpg", bmpPath = dir + "level.bmp";
  ASSERT_EQ(D3DXSaveSurfaceToFileA(jpegPath.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr), D3D_OK);
  RECT right = {16, 0, 32, 16};
  // Only the right 16x16 half goes to the BMP; the header check at the end confirms the size.
  ASSERT_EQ(D3DXSaveSurfaceToFileA(bmpPath.c_str(), D3DXIFF_BMP, surface, nullptr, &right), D3D_OK);
  // Saving as PNG is refused as an invalid call, and a path through nonexistent directories fails
  // with some error code.
  EXPECT_EQ(D3DXSaveSurfaceToFileA((dir + "x.png").c_str(), D3DXIFF_PNG, surface, nullptr, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_TRUE(FAILED(
      D3DXSaveSurfaceToFileA((dir + "missing/dir/x.jpg").c_str(), D3DXIFF_JPG, surface, nullptr, nullptr)));
  surface->Release();

  std::string jpeg = ReadWholeFile(jpegPath);
  ASSERT_FALSE(jpeg.empty());
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(jpeg.data()), jpeg.size());
  ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
  jpeg_start_decompress(&info);
  ASSERT_EQ(info.output_width, 32u);
  ASSERT_EQ(info.output_height, 16u);
  ASSERT_EQ(info.output_components, 3);
  std::vector<uint8_t> rgb(32 * 16 * 3);
  // Rows are read one at a time, each at its own offset, until all 16 are in.
  while (info.output_scanline < 16) {
    JSAMPROW row = rgb.data() + info.output_scanline * 32 * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // Pixels (4, 8) and (28, 8) lie well inside each half; the tolerance of 8 absorbs the JPEG loss.
  const uint8_t *left = &rgb[(8 * 32 + 4) * 3], *rightPixel = &rgb[(8 * 32 + 28) * 3];
  EXPECT_NEAR(left[0], 0xE0, 8);
  EXPECT_NEAR(left[1], 0x20, 8);
  EXPECT_NEAR(rightPixel[2], 0xC0, 8);

  std::string bmp = ReadWholeFile(bmpPath);
  D3DXIMAGE_INFO imageInfo = {};
  // Only the header is examined; the width is the saved rectangle's 16.
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(bmp.data(), static_cast<UINT>(bmp.size()), &imageInfo), D3D_OK);
  EXPECT_EQ(imageInfo.ImageFileFormat, D3DXIFF_BMP);
  EXPECT_EQ(imageInfo.Width, 16u);
  EXPECT_EQ(imageInfo.Height, 16u);
}

// A JPEG's description is its header's: a picture of 4096x3072 in 144 bytes
// is described without being decoded, and a damaged header still fails.
TEST_F(D3dxTexture, JpegInformationComesFromItsHeader) {
  const std::string bytes =
      ReadWholeFile(std::string(D3DX_TEST_FIXTURES) + "../../../fuzz/corpus/d3dx_image/jpeg-4096x3072-in-144-bytes.jpg");
  // The size check makes sure the fixture is the 144-byte file the test describes.
  ASSERT_EQ(bytes.size(), 144u);
  D3DXIMAGE_INFO info = {};
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(bytes.data(), static_cast<UINT>(bytes.size()), &info), D3D_OK);
  EXPECT_EQ(info.Width, 4096u);
  EXPECT_EQ(info.Height, 3072u);
  EXPECT_EQ(info.MipLevels, 1u);
  EXPECT_EQ(info.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
  EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
  // Cutting the file to 40 bytes must fail even though only the header is read.
  const std::string cut = bytes.substr(0, 40);
  EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(cut.data(), static_cast<UINT>(cut.size()), &info),
            D3DXERR_INVALIDDATA);
}

TEST_F(D3dxTexture, BadInputFailsCleanly) {
  Bytes png = ReadFixture("quadrants.png");
  // A 40-byte PNG prefix, a DDS missing the last 5 bytes of its final block, and text with no
  // image signature.
  Bytes truncated(png.begin(), png.begin() + 40);
  Bytes corrupt = MakeDxt1Dds();
  corrupt.resize(corrupt.size() - 5);
  Bytes garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  for (const Bytes *file : {&truncated, &corrupt, &garbage}) {
    // A non-null dummy checks that each failure also writes nullptr.
    IDirect3DTexture9 *texture = reinterpret_cast<IDirect3DTexture9 *>(1);
    EXPECT_EQ(
        D3DXCreateTextureFromFileInMemory(m_device, file->data(), static_cast<UINT>(file->size()), &texture),
        D3DXERR_INVALIDDATA);
    EXPECT_EQ(texture, nullptr);
  }
  IDirect3DTexture9 *texture = nullptr;
  // A null device, a zero size and a null output are argument errors, while a missing resource or
  // file is reported as invalid data.
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(nullptr, png.data(), static_cast<UINT>(png.size()), &texture),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(m_device, png.data(), 0, &texture), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(m_device, png.data(), static_cast<UINT>(png.size()), nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateTextureFromResourceA(m_device, nullptr, "no such resource", &texture),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(D3DXCreateTextureFromFileA(m_device, (TestHomeDir() + "missing.png").c_str(), &texture),
            D3DXERR_INVALIDDATA);
  D3DXIMAGE_INFO info;
  EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(truncated.data(), static_cast<UINT>(truncated.size()), &info),
            D3DXERR_INVALIDDATA);

  // A file on disk under a Windows-style name loads like the bytes.
  std::string dir = MakeTestDir("load");
  // The file is stored as Quadrants.png and opened as quadrants.PNG with backslashes, so the
  // loader must map the separators and match the name without regard to case.
  WriteWholeFile(dir + "Quadrants.png", std::string(png.begin(), png.end()));
  std::string windowsName = dir + "quadrants.PNG";
  for (char &ch : windowsName)
    if (ch == '/') ch = '\\';
  ASSERT_EQ(D3DXCreateTextureFromFileA(m_device, windowsName.c_str(), &texture), D3D_OK);
  texture->Release();
}
