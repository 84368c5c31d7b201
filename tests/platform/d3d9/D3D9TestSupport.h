#pragma once
// A headless device and pixel read-back for the device tests.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

struct Image {
  UINT width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(UINT x, UINT y) const { return pixels[y * width + x]; }
};

inline int Red(uint32_t c) { return (c >> 16) & 255; }
inline int Green(uint32_t c) { return (c >> 8) & 255; }
inline int Blue(uint32_t c) { return c & 255; }
inline int Alpha(uint32_t c) { return c >> 24; }

// A system-memory copy of render target 0, for the caller to release; null
// when it cannot be made.
IDirect3DSurface9 *CopyRenderTarget(IDirect3DDevice9 *device);
// A surface's A8R8G8B8/X8R8G8B8 pixels, X8 read as opaque.
Image ReadSurface(IDirect3DSurface9 *surface);

// Fails the test unless every channel of `actual` is within `tolerance` of `expected`.
::testing::AssertionResult ColorNear(uint32_t actual, uint32_t expected, int tolerance);

// An orthographic projection of [-1, 1]^2 with z in [-1, 1] mapped to [0.25, 0.75].
inline D3DMATRIX Ortho() {
  D3DMATRIX m{};
  m._11 = 1, m._22 = 1, m._33 = 0.25f, m._43 = 0.5f, m._44 = 1;
  return m;
}

inline D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1;
  return m;
}

inline DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// Draws a pre-transformed quad over [0, size)^2 showing stage 0's texture
// (point sampling, mip point filter) over a cleared black target.
void DrawTextured(IDirect3DDevice9 *dev, IDirect3DBaseTexture9 *tex, float size);
// Fills a whole level (a cube face's with `face`) with one colour: 32-bit
// formats directly, DXT1 as solid blocks of the colour in 5:6:5.
void FillLevel(IDirect3DBaseTexture9 *tex, UINT level, D3DCOLOR color, UINT face = 0);
// One colour per level, from level 0 on.
void FillLevels(IDirect3DTexture9 *tex, const std::vector<D3DCOLOR> &colors);

class DeviceTest : public ::testing::Test {
 protected:
  static constexpr UINT kSize = 64;
  void SetUp() override;
  void TearDown() override;
  // Render target 0 as A8R8G8B8/X8R8G8B8 pixels.
  Image ReadTarget();
  // A quad of pre-transformed vertices covering [x0, x1) x [y0, y1).
  void DrawScreenQuad(float x0, float y0, float x1, float y1, D3DCOLOR color, float z = 0.5f);

  IDirect3D9 *m_d3d = nullptr;
  IDirect3DDevice9 *m_device = nullptr;
  D3DPRESENT_PARAMETERS m_pp{};
};
