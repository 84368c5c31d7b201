// Headless rendering with analytic expectations, read back pixel by pixel.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "D3D9TestSupport.h"

namespace {

// Follows kTexturedFvf in order: screen position with rhw, diffuse colour, then one pair of
// texture coordinates.
struct TexturedVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
constexpr DWORD kTexturedFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Covers a size-by-size square with a pretransformed quad whose texture coordinates run from 0 to
// 1 across it; the half-pixel offset keeps integer pixel centres inside. It sets the FVF but
// leaves the texture and stage states as the caller set them.
void FullScreenTextured(IDirect3DDevice9 *dev, D3DCOLOR color, float size) {
  TexturedVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, color, 0, 0},
                         {size - 0.5f, -0.5f, 0.5f, 1, color, 1, 0},
                         {size - 0.5f, size - 0.5f, 0.5f, 1, color, 1, 1},
                         {-0.5f, size - 0.5f, 0.5f, 1, color, 0, 1}};
  dev->SetFVF(kTexturedFvf);
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(TexturedVertex)), D3D_OK);
}

}  // namespace

TEST_F(DeviceTest, ClearFillsTheViewportAndRectangles) {
  ASSERT_EQ(
      m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(10, 20, 30), 1.0f, 0),
      D3D_OK);
  // Right and bottom are exclusive, so the rectangle covers x 8 to 23 and y 4 to 11, as the cases
  // at (23, 11), (24, 11) and (23, 12) check.
  D3DRECT r = {8, 4, 24, 12};
  ASSERT_EQ(m_device->Clear(1, &r, D3DCLEAR_TARGET, D3DCOLOR_XRGB(200, 100, 50), 1.0f, 0), D3D_OK);
  // A smaller viewport limits a clear without rectangles.
  D3DVIEWPORT9 vp = {40, 40, 10, 10, 0, 1};
  // The viewport covers x and y from 40 to 49 and stays set for the rest of this test.
  ASSERT_EQ(m_device->SetViewport(&vp), D3D_OK);
  ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 255, 0), 1.0f, 0), D3D_OK);
  Image img = ReadTarget();
  struct {
    UINT x, y;
    D3DCOLOR expected;
  } cases[] = {{0, 0, D3DCOLOR_XRGB(10, 20, 30)},     {8, 4, D3DCOLOR_XRGB(200, 100, 50)},
               {23, 11, D3DCOLOR_XRGB(200, 100, 50)}, {24, 11, D3DCOLOR_XRGB(10, 20, 30)},
               {23, 12, D3DCOLOR_XRGB(10, 20, 30)},   {40, 40, D3DCOLOR_XRGB(0, 255, 0)},
               {49, 49, D3DCOLOR_XRGB(0, 255, 0)},    {50, 49, D3DCOLOR_XRGB(10, 20, 30)},
               {63, 63, D3DCOLOR_XRGB(10, 20, 30)}};
  // Tolerance 0: a clear must write its colour exactly.
  for (const auto &c : cases) EXPECT_TRUE(ColorNear(img.At(c.x, c.y), c.expected, 0)) << c.x << "," << c.y;
}

TEST_F(DeviceTest, PretransformedTriangleCoverageAndGouraudColour) {
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  struct V {
    float x, y, z, rhw;
    D3DCOLOR c;
  } v[3] = {{0, 0, 0.5f, 1, D3DCOLOR_XRGB(255, 0, 0)},
            {64, 0, 0.5f, 1, D3DCOLOR_XRGB(0, 255, 0)},
            {0, 64, 0.5f, 1, D3DCOLOR_XRGB(0, 0, 255)}};
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
  m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  ASSERT_EQ(m_device->BeginScene(), D3D_OK);
  ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V)), D3D_OK);
  ASSERT_EQ(m_device->EndScene(), D3D_OK);
  Image img = ReadTarget();
  // Pixel centres sit on integer coordinates: (x, y) is covered when x + y < 64.
  int covered = 0;
  // Pixels with x + y of 63 or 64 lie on or next to the hypotenuse and are left unchecked, since
  // the fill rule decides them.
  for (UINT y = 0; y < kSize; ++y)
    for (UINT x = 0; x < kSize; ++x) {
      // The clear is opaque black, so a drawn pixel is told apart by its non-zero colour, not by
      // its alpha.
      bool inside = Alpha(img.At(x, y)) && (img.At(x, y) & 0xFFFFFF) != 0;
      if (x + y < 63) {
        EXPECT_TRUE(inside) << x << "," << y;
      }
      if (x + y > 64) {
        EXPECT_FALSE(inside) << x << "," << y;
      }
      covered += inside;
    }
  // 2080 is the number of centres with x + y < 64. The 63 centres on the diagonal x + y = 64 may
  // go either way, which the allowance of 64 covers.
  EXPECT_NEAR(covered, 64 * 65 / 2, 64);
  // Barycentric colour: red 1 - x/64 - y/64, green x/64, blue y/64.
  const UINT samples[][2] = {{16, 16}, {0, 0}, {40, 8}, {5, 50}};
  for (const auto &s : samples) {
    // Worked example: (16, 16) gives fx = fy = 0.25, so red is round(127.5) = 128 and green and
    // blue are round(63.75) = 64, within a tolerance of 3.
    float fx = s[0] / 64.0f, fy = s[1] / 64.0f;
    D3DCOLOR e = D3DCOLOR_XRGB((int)std::lround(255 * (1 - fx - fy)), (int)std::lround(255 * fx),
                               (int)std::lround(255 * fy));
    EXPECT_TRUE(ColorNear(img.At(s[0], s[1]), e, 3)) << s[0] << "," << s[1];
  }
}

TEST_F(DeviceTest, DirectionalLightOnASphereFollowsNDotL) {
  // A unit sphere under an orthographic view, lit from the viewer's side.
  const int kSlices = 96, kStacks = 48;
  struct V {
    float x, y, z, nx, ny, nz;
  };
  std::vector<V> verts;
  for (int i = 0; i <= kStacks; ++i) {
    float th = 3.14159265f * i / kStacks;
    for (int j = 0; j <= kSlices; ++j) {
      float ph = 2 * 3.14159265f * j / kSlices;
      float x = std::sin(th) * std::cos(ph), y = std::cos(th), z = std::sin(th) * std::sin(ph);
      // On a unit sphere the position is its own outward normal.
      verts.push_back({x, y, z, x, y, z});
    }
  }
  std::vector<WORD> idx;
  for (int i = 0; i < kStacks; ++i)
    for (int j = 0; j < kSlices; ++j) {
      // a is a vertex on ring i and b the vertex below it on ring i + 1; each grid cell becomes
      // two triangles.
      WORD a = (WORD)(i * (kSlices + 1) + j), b = (WORD)(a + kSlices + 1);
      idx.insert(idx.end(), {a, b, (WORD)(a + 1), (WORD)(a + 1), b, (WORD)(b + 1)});
    }
  IDirect3DVertexBuffer9 *vb = nullptr;
  IDirect3DIndexBuffer9 *ib = nullptr;
  ASSERT_EQ(m_device->CreateVertexBuffer((UINT)(verts.size() * sizeof(V)), D3DUSAGE_WRITEONLY,
                                         D3DFVF_XYZ | D3DFVF_NORMAL, D3DPOOL_MANAGED, &vb, nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->CreateIndexBuffer((UINT)(idx.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                        D3DPOOL_MANAGED, &ib, nullptr),
            D3D_OK);
  void *p = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, verts.data(), verts.size() * sizeof(V));
  vb->Unlock();
  ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, idx.data(), idx.size() * 2);
  ib->Unlock();

  D3DMATRIX proj = Ortho(), id = Identity();
  m_device->SetTransform(D3DTS_PROJECTION, &proj);
  m_device->SetTransform(D3DTS_VIEW, &id);
  m_device->SetTransform(D3DTS_WORLD, &id);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  // Direction (0, 0, 1) means the light travels along +z, so the lit side faces -z and the light
  // vector is (0, 0, -1).
  light.Direction = {0, 0, 1};
  m_device->SetLight(0, &light);
  m_device->LightEnable(0, TRUE);
  D3DMATERIAL9 mat{};
  mat.Diffuse = {1, 1, 1, 1};
  m_device->SetMaterial(&mat);
  // With ambient 0 and only a diffuse material, each pixel's colour is N dot L alone.
  m_device->SetRenderState(D3DRS_LIGHTING, TRUE);
  m_device->SetRenderState(D3DRS_AMBIENT, 0);
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  m_device->SetStreamSource(0, vb, 0, sizeof(V));
  m_device->SetIndices(ib);
  m_device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  m_device->BeginScene();
  ASSERT_EQ(
      m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, (UINT)verts.size(), 0, (UINT)idx.size() / 3),
      D3D_OK);
  m_device->EndScene();
  Image img = ReadTarget();
  // Pixel (px, py) sees the sphere at x = px / 32 - 1, y = 1 - py / 32; the front
  // normal there is (x, y, -sqrt(1 - x^2 - y^2)) and L = (0, 0, -1).
  const UINT samples[][2] = {{32, 32}, {16, 32}, {48, 20}, {32, 58}, {10, 20}, {2, 32}};
  // Worked example: (16, 32) gives x = -0.5 and y = 0, so N dot L = sqrt(0.75) = 0.866 and red is
  // 221. The tolerance of 8 allows for lighting computed at the vertices and interpolated.
  for (const auto &s : samples) {
    float x = s[0] / 32.0f - 1, y = 1 - s[1] / 32.0f;
    float ndotl = std::sqrt(std::max(0.0f, 1 - x * x - y * y));
    int e = (int)std::lround(255 * ndotl);
    EXPECT_NEAR(Red(img.At(s[0], s[1])), e, 8) << s[0] << "," << s[1];
    // The light and material are both white, so red and blue must agree.
    EXPECT_EQ(Red(img.At(s[0], s[1])), Blue(img.At(s[0], s[1])));
  }
  // (1, 1) maps to about (-0.97, 0.97), beyond radius 1.
  EXPECT_EQ(img.At(1, 1) & 0xFFFFFF, 0u);  // outside the sphere
  m_device->SetStreamSource(0, nullptr, 0, 0);
  m_device->SetIndices(nullptr);
  vb->Release();
  ib->Release();
}

TEST_F(DeviceTest, TextureStagesModulateAndSelectTextureFactor) {
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(m_device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // Two texels per row, copied row by row because Pitch can be more than 8 bytes.
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch, &texels[y * 2], 8);
  ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
  m_device->SetTexture(0, tex);
  // Point filtering keeps each quadrant a single texel colour.
  m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->BeginScene();
  FullScreenTextured(m_device, D3DCOLOR_XRGB(128, 255, 64), (float)kSize);
  Image mod = ReadTarget();
  // Quadrants: red, green / blue, white, times the vertex colour.
  EXPECT_TRUE(ColorNear(mod.At(10, 10), D3DCOLOR_XRGB(128, 0, 0), 1));
  EXPECT_TRUE(ColorNear(mod.At(50, 10), D3DCOLOR_XRGB(0, 255, 0), 1));
  EXPECT_TRUE(ColorNear(mod.At(10, 50), D3DCOLOR_XRGB(0, 0, 64), 1));
  EXPECT_TRUE(ColorNear(mod.At(50, 50), D3DCOLOR_XRGB(128, 255, 64), 1));

  // SELECTARG1 with TFACTOR ignores both the texture and the vertex colour, so every pixel becomes
  // (12, 34, 56).
  m_device->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(255, 12, 34, 56));
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  FullScreenTextured(m_device, D3DCOLOR_XRGB(255, 255, 255), (float)kSize);
  m_device->EndScene();
  Image sel = ReadTarget();
  for (UINT y : {3u, 40u})
    for (UINT x : {5u, 60u}) EXPECT_TRUE(ColorNear(sel.At(x, y), D3DCOLOR_XRGB(12, 34, 56), 0));
  m_device->SetTexture(0, nullptr);
  tex->Release();
}

TEST_F(DeviceTest, LinearFogAtKnownDepths) {
  D3DMATRIX proj = Ortho(), id = Identity();
  m_device->SetTransform(D3DTS_PROJECTION, &proj);
  m_device->SetTransform(D3DTS_VIEW, &id);
  m_device->SetTransform(D3DTS_WORLD, &id);
  m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  m_device->SetRenderState(D3DRS_FOGCOLOR, D3DCOLOR_XRGB(0, 0, 255));
  // Start and end are floats, passed to the render states as their bit patterns.
  float start = 0.0f, end = 1.0f;
  DWORD bits;
  std::memcpy(&bits, &start, 4);
  m_device->SetRenderState(D3DRS_FOGSTART, bits);
  std::memcpy(&bits, &end, 4);
  m_device->SetRenderState(D3DRS_FOGEND, bits);
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  struct V {
    float x, y, z;
    D3DCOLOR c;
  };
  // Fog modes x depths: f = (end - d) / (end - start); colour = f * red + (1 - f) * blue.
  // Vertex fog reads the eye z; table fog under this orthographic projection
  // reads the projected z, 0.25 * z + 0.5.
  const struct {
    DWORD vertexMode, tableMode;
    float z;
  } cases[] = {{D3DFOG_LINEAR, D3DFOG_NONE, 0.25f},
               {D3DFOG_LINEAR, D3DFOG_NONE, 0.75f},
               {D3DFOG_NONE, D3DFOG_LINEAR, 0.25f},
               {D3DFOG_NONE, D3DFOG_LINEAR, 0.5f}};
  // Only one of vertex fog or table fog is on in each case. For example, vertex fog at z 0.25
  // gives f = 0.75, red 191 and blue 64. Table fog at z 0.5 reads d = 0.625, giving f = 0.375, red
  // 96 and blue 159.
  for (const auto &c : cases) {
    m_device->SetRenderState(D3DRS_FOGVERTEXMODE, c.vertexMode);
    m_device->SetRenderState(D3DRS_FOGTABLEMODE, c.tableMode);
    V v[4] = {{-1, 1, c.z, 0xFFFF0000},
              {1, 1, c.z, 0xFFFF0000},
              {1, -1, c.z, 0xFFFF0000},
              {-1, -1, c.z, 0xFFFF0000}};
    // Cleared to black rather than the fog colour, so an undrawn pixel cannot match.
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    m_device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(V)), D3D_OK);
    Image img = ReadTarget();
    float d = c.tableMode == D3DFOG_NONE ? c.z : 0.25f * c.z + 0.5f;
    float f = (end - d) / (end - start);
    D3DCOLOR e = D3DCOLOR_XRGB((int)std::lround(255 * f), 0, (int)std::lround(255 * (1 - f)));
    EXPECT_TRUE(ColorNear(img.At(32, 32), e, 2))
        << "vertex " << c.vertexMode << " table " << c.tableMode << " z " << c.z;
  }
}

TEST_F(DeviceTest, AlphaTestAndSourceAlphaBlending) {
  m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
  // Blending: 128/255 red over blue.
  m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // On the left half, red = 255 * 128/255 = 128 and blue = 255 * 127/255 = 127, giving the (128,
  // 0, 127) checked at (10, 10).
  DrawScreenQuad(0, 0, 32, 64, D3DCOLOR_ARGB(128, 255, 0, 0));
  m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // Alpha test: alpha >= 0x80 passes, 0x7F is rejected.
  m_device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  m_device->SetRenderState(D3DRS_ALPHAREF, 0x80);
  m_device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  // The top-right quad fails the test and keeps the cleared blue. The bottom-right quad passes and
  // writes opaque green, with blending already off.
  DrawScreenQuad(32, 0, 64, 32, D3DCOLOR_ARGB(0x7F, 0, 255, 0));
  DrawScreenQuad(32, 32, 64, 64, D3DCOLOR_ARGB(0x80, 0, 255, 0));
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(10, 10), D3DCOLOR_XRGB(128, 0, 127), 1));
  EXPECT_TRUE(ColorNear(img.At(48, 16), D3DCOLOR_XRGB(0, 0, 255), 0));
  EXPECT_TRUE(ColorNear(img.At(48, 48), D3DCOLOR_XRGB(0, 255, 0), 0));
}

// The device hands its draws over to the renderer every few milliseconds:
// what was drawn before a hand-over stays in the target, colour and depth.
TEST_F(DeviceTest, DrawsHandedOverInBatchesKeepColourAndDepth) {
  m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  m_device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  // Depth is cleared to 1, so the first quad drawn at any depth below 1 passes.
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  // Near on the left half.
  DrawScreenQuad(0, 0, 32, 64, D3DCOLOR_XRGB(0, 0, 200), 0.25f);
  // Far over all, added four times: hidden on the left, 4 x 40 on the right.
  // The pauses outlast a batch, so every draw after them ends one.
  m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // ONE plus ONE adds 40 red with each draw.
  m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  // The first far quad writes 0.75 where the depth was 1, and the next three pass LESSEQUAL at
  // equal depth, so the right half reaches 160 red. On the left, 0.75 fails against 0.25 every
  // time.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_XRGB(40, 0, 0), 0.75f);
  }
  // Between the two depths: hidden where the near quad is, shown over the far.
  m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Covers columns 16 to 47 at depth 0.5. The part over the near quad (16 to 31) fails, while the
  // part over the far quad (32 to 47) passes and, with blending off, replaces the added red with
  // green.
  DrawScreenQuad(16, 0, 48, 64, D3DCOLOR_XRGB(0, 255, 0), 0.5f);
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(8, 8), D3DCOLOR_XRGB(0, 0, 200), 0));
  EXPECT_TRUE(ColorNear(img.At(24, 40), D3DCOLOR_XRGB(0, 0, 200), 0));
  EXPECT_TRUE(ColorNear(img.At(40, 8), D3DCOLOR_XRGB(0, 255, 0), 0));
  // (56, 40) lies right of the green quad and keeps the sum of the four added draws.
  EXPECT_TRUE(ColorNear(img.At(56, 40), D3DCOLOR_XRGB(160, 0, 0), 0));
}

TEST_F(DeviceTest, RenderTargetTextureDrawnIntoTheBackBuffer) {
  IDirect3DTexture9 *rtTex = nullptr;
  ASSERT_EQ(m_device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    &rtTex, nullptr),
            D3D_OK);
  IDirect3DSurface9 *rtSurface = nullptr, *backBuffer = nullptr;
  // GetSurfaceLevel and GetRenderTarget each add a reference; all three are released at the end.
  ASSERT_EQ(rtTex->GetSurfaceLevel(0, &rtSurface), D3D_OK);
  ASSERT_EQ(m_device->GetRenderTarget(0, &backBuffer), D3D_OK);
  ASSERT_EQ(m_device->SetRenderTarget(0, rtSurface), D3D_OK);
  D3DVIEWPORT9 vp;
  m_device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 16u);  // a new target resets the viewport
  // The draws into the texture run with no depth surface bound.
  m_device->SetDepthStencilSurface(nullptr);
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 200, 100), 1.0f, 0);
  m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
  // Draws yellow over columns 0 to 7 of the 16; the other columns keep the clear colour.
  DrawScreenQuad(0, 0, 8, 16, D3DCOLOR_XRGB(255, 255, 0));
  ASSERT_EQ(m_device->SetRenderTarget(0, backBuffer), D3D_OK);
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  m_device->SetTexture(0, rtTex);
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  // Stretches the 16 by 16 texture over the full target, so its left half covers x below 32 at
  // both the top and the bottom rows.
  FullScreenTextured(m_device, 0xFFFFFFFF, (float)kSize);
  Image img = ReadTarget();
  // The left half of the texture is yellow; texture rows keep their order.
  EXPECT_TRUE(ColorNear(img.At(5, 5), D3DCOLOR_XRGB(255, 255, 0), 0));
  EXPECT_TRUE(ColorNear(img.At(5, 60), D3DCOLOR_XRGB(255, 255, 0), 0));
  EXPECT_TRUE(ColorNear(img.At(60, 5), D3DCOLOR_XRGB(0, 200, 100), 0));
  m_device->SetTexture(0, nullptr);
  rtSurface->Release();
  backBuffer->Release();
  rtTex->Release();
}

TEST_F(DeviceTest, StretchRectScalesIntoADestinationRectangle) {
  IDirect3DSurface9 *src = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(m_device->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &src, nullptr),
            D3D_OK);
  // The source ends up red, with its left two columns blue.
  ASSERT_EQ(m_device->ColorFill(src, nullptr, D3DCOLOR_XRGB(255, 0, 0)), D3D_OK);
  RECT half = {0, 0, 2, 4};
  ASSERT_EQ(m_device->ColorFill(src, &half, D3DCOLOR_XRGB(0, 0, 255)), D3D_OK);
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  ASSERT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
  // A 32 by 32 destination scales each source texel to 8 by 8 pixels: x 16 to 31 are blue and x 32
  // to 47 are red, over rows 8 to 39. (48, 20) and (20, 40) lie just outside and stay black.
  RECT dst = {16, 8, 48, 40};
  ASSERT_EQ(m_device->StretchRect(src, nullptr, backBuffer, &dst, D3DTEXF_POINT), D3D_OK);
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(16, 8), D3DCOLOR_XRGB(0, 0, 255), 0));
  EXPECT_TRUE(ColorNear(img.At(31, 39), D3DCOLOR_XRGB(0, 0, 255), 0));
  EXPECT_TRUE(ColorNear(img.At(32, 8), D3DCOLOR_XRGB(255, 0, 0), 0));
  EXPECT_TRUE(ColorNear(img.At(47, 39), D3DCOLOR_XRGB(255, 0, 0), 0));
  EXPECT_TRUE(ColorNear(img.At(48, 20), D3DCOLOR_XRGB(0, 0, 0), 0));
  EXPECT_TRUE(ColorNear(img.At(20, 40), D3DCOLOR_XRGB(0, 0, 0), 0));
  // A rectangle outside the source is refused.
  RECT bad = {0, 0, 5, 5};
  // The rectangle is 5 by 5 on a 4 by 4 source.
  EXPECT_EQ(m_device->StretchRect(src, &bad, backBuffer, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
  backBuffer->Release();
  src->Release();
}

TEST_F(DeviceTest, PresentKeepsTheFrameForGetFrontBufferData) {
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(1, 2, 3), 1.0f, 0);
  ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // Cleared after the present; the front buffer must still hold the presented frame.
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(9, 9, 9), 1.0f, 0);
  IDirect3DSurface9 *shot = nullptr;
  ASSERT_EQ(
      m_device->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot, nullptr),
      D3D_OK);
  ASSERT_EQ(m_device->GetFrontBufferData(0, shot), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(shot->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  const uint32_t *row = static_cast<const uint32_t *>(lr.pBits);
  // The first pixel holds the cleared colour with full alpha, compared exactly.
  EXPECT_EQ(row[0], 0xFF010203u);
  // The last row starts 63 * Pitch bytes in; its last pixel is checked the same way.
  EXPECT_EQ(reinterpret_cast<const uint32_t *>(static_cast<uint8_t *>(lr.pBits) + 63 * lr.Pitch)[63],
            0xFF010203u);
  shot->UnlockRect();
  shot->Release();
}

// The gamma ramp is applied to what Present shows (and keeps for
// GetFrontBufferData), never to the back buffer; the identity ramp restores
// the plain picture.
TEST_F(DeviceTest, GammaRampShapesThePresentedFrame) {
  // Copies the front buffer into a scratch surface and returns the pixel at (9, 7), or 0 if
  // creating, copying or locking fails.
  auto frontPixel = [&]() -> uint32_t {
    IDirect3DSurface9 *shot = nullptr;
    if (FAILED(m_device->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot,
                                                     nullptr)))
      return 0;
    uint32_t value = 0;
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(m_device->GetFrontBufferData(0, shot)) && SUCCEEDED(shot->LockRect(&lr, nullptr, 0))) {
      value = reinterpret_cast<const uint32_t *>(static_cast<uint8_t *>(lr.pBits) + 7 * lr.Pitch)[9];
      shot->UnlockRect();
    }
    shot->Release();
    return value;
  };
  D3DGAMMARAMP identity, ramp;
  // The current ramp serves as the identity, both as the base for the test ramp and as what is
  // restored at the end.
  m_device->GetGammaRamp(0, &identity);
  for (int i = 0; i < 256; ++i) {
    ramp.red[i] = (WORD)(identity.red[i] / 2);                   // half
    ramp.green[i] = identity.green[i];                           // as it is
    // Clamped because doubling an entry above 32767 would overflow a WORD.
    ramp.blue[i] = (WORD)std::min(65535, identity.blue[i] * 2);  // doubled, clamped
  }
  m_device->SetGammaRamp(0, 0, &ramp);
  const struct {
    D3DCOLOR clear, shown;
  } cases[] = {
      {D3DCOLOR_XRGB(200, 100, 100), D3DCOLOR_XRGB(100, 100, 200)},
      {D3DCOLOR_XRGB(0, 255, 200), D3DCOLOR_XRGB(0, 255, 255)},
  };
  // Worked example: (200, 100, 100) shows as (100, 100, 200). In the second case, blue 200 doubled
  // would be 400 and clamps to 255.
  for (const auto &c : cases) {
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, c.clear, 1.0f, 0);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_TRUE(ColorNear(frontPixel(), c.shown, 1)) << std::hex << frontPixel();
    EXPECT_TRUE(ColorNear(ReadTarget().At(9, 7), c.clear, 0)) << "the back buffer keeps the frame as drawn";
  }
  m_device->SetGammaRamp(0, 0, &identity);
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(200, 100, 100), 1.0f, 0);
  ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // With the identity ramp back, the presented frame matches the clear exactly.
  EXPECT_TRUE(ColorNear(frontPixel(), D3DCOLOR_XRGB(200, 100, 100), 0));
}

// A discarding present hands the drawn frame over as the front buffer without
// a copy: every presented frame is what GetFrontBufferData returns, frame
// after frame, and what is drawn next never shows before its own present.
TEST_F(DeviceTest, DiscardingPresentsShowEachFrameExactly) {
  auto frontPixel = [&](int x, int y) -> uint32_t {
    IDirect3DSurface9 *shot = nullptr;
    if (FAILED(m_device->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot,
                                                     nullptr)))
      return 0;
    uint32_t value = 0;
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(m_device->GetFrontBufferData(0, shot)) && SUCCEEDED(shot->LockRect(&lr, nullptr, 0))) {
      value = reinterpret_cast<const uint32_t *>(static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch)[x];
      shot->UnlockRect();
    }
    shot->Release();
    return value;
  };
  const D3DCOLOR colors[] = {D3DCOLOR_XRGB(250, 0, 0), D3DCOLOR_XRGB(0, 250, 0), D3DCOLOR_XRGB(0, 0, 250),
                             D3DCOLOR_XRGB(10, 20, 30), D3DCOLOR_XRGB(200, 200, 0)};
  // Each frame uses a different colour, so a stale front buffer shows as the previous frame's
  // colour.
  for (size_t i = 0; i < sizeof(colors) / sizeof(colors[0]); ++i) {
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, colors[i], 1.0f, 0);
    // Half of the frame gets another colour, so the frame is not one clear.
    D3DRECT half = {0, 0, kSize / 2, kSize};
    // The left half becomes white and the right half keeps the frame's colour.
    m_device->Clear(1, &half, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 255, 255), 1.0f, 0);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // The next frame's drawing starts before this one is looked at.
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(1, 1, 1), 1.0f, 0);
    // (kSize - 1, kSize / 2) lies in the right half and (0, 0) in the white left half. Both are
    // compared exactly, alpha included, after the next frame's clear has already been issued.
    EXPECT_EQ(frontPixel(kSize - 1, kSize / 2), 0xFF000000u | colors[i]) << "frame " << i;
    EXPECT_EQ(frontPixel(0, 0), 0xFFFFFFFFu) << "frame " << i;
    // The back buffer is a render target as before.
    EXPECT_TRUE(ColorNear(ReadTarget().At(kSize - 1, 0), D3DCOLOR_XRGB(1, 1, 1), 0));
  }
}

// Event queries: the event completes once the commands before it have, and
// the flush flag makes sure it gets there.
TEST_F(DeviceTest, EventQueriesCompleteAfterTheirCommands) {
  // Passing nullptr only asks whether the query type is supported; timestamp queries are refused.
  EXPECT_EQ(m_device->CreateQuery(D3DQUERYTYPE_EVENT, nullptr), D3D_OK);
  EXPECT_EQ(m_device->CreateQuery(D3DQUERYTYPE_TIMESTAMP, nullptr), D3DERR_NOTAVAILABLE);
  IDirect3DQuery9 *query = nullptr;
  ASSERT_EQ(m_device->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
  EXPECT_EQ(query->GetType(), D3DQUERYTYPE_EVENT);
  EXPECT_EQ(query->GetDataSize(), sizeof(BOOL));
  EXPECT_EQ(query->GetData(nullptr, 0, D3DGETDATA_FLUSH), D3DERR_INVALIDCALL) << "not issued yet";
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(5, 6, 7), 1.0f, 0);
  ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
  BOOL done = FALSE;
  HRESULT hr = S_FALSE;
  // Polls while GetData returns S_FALSE, up to a million times, flushing on each call so the
  // commands reach the renderer.
  for (int i = 0; i < 1000000 && hr == S_FALSE; ++i) hr = query->GetData(&done, sizeof(done), D3DGETDATA_FLUSH);
  EXPECT_EQ(hr, D3D_OK);
  EXPECT_EQ(done, TRUE);
  EXPECT_EQ(query->GetData(&done, 1, 0), D3DERR_INVALIDCALL) << "too small for a BOOL";
  query->Release();
}

// Present bounds the frames in flight: once it returns, every frame but the
// last two has been finished, so an event issued in one is complete without
// a flush.
TEST_F(DeviceTest, PresentLeavesAtMostTwoFramesUnfinished) {
  std::vector<IDirect3DQuery9 *> events;
  for (int frame = 0; frame < 8; ++frame) {
    // Twenty clears give each frame some work to finish before its event.
    for (int pass = 0; pass < 20; ++pass)
      m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(frame, pass, 9), 1.0f, 0);
    IDirect3DQuery9 *event = nullptr;
    ASSERT_EQ(m_device->CreateQuery(D3DQUERYTYPE_EVENT, &event), D3D_OK);
    // Each event is issued before that frame's Present.
    ASSERT_EQ(event->Issue(D3DISSUE_END), D3D_OK);
    events.push_back(event);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // After frame f's present, the events of frames 0 to f - 2 must be complete, polled once
    // without a flush. For example, after frame 2's present only frame 0's event is checked.
    for (int older = 0; older + 2 <= frame; ++older) {
      BOOL done = FALSE;
      EXPECT_EQ(events[older]->GetData(&done, sizeof(done), 0), D3D_OK)
          << "frame " << older << " unfinished after the present of frame " << frame;
    }
  }
  // Every event is released only after the last frame has been checked.
  for (IDirect3DQuery9 *event : events) event->Release();
}

// Occlusion queries count the samples that pass the depth test between begin
// and end, and only those.
TEST_F(DeviceTest, OcclusionQueriesCountTheSamplesThatPassed) {
  EXPECT_EQ(m_device->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr), D3D_OK);
  IDirect3DQuery9 *query = nullptr;
  ASSERT_EQ(m_device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
  EXPECT_EQ(query->GetType(), D3DQUERYTYPE_OCCLUSION);
  EXPECT_EQ(query->GetDataSize(), sizeof(DWORD));
  EXPECT_EQ(query->GetData(nullptr, 0, D3DGETDATA_FLUSH), D3DERR_INVALIDCALL) << "not issued yet";
  // An end with no begin before it is refused.
  EXPECT_EQ(query->Issue(D3DISSUE_END), D3DERR_INVALIDCALL) << "ended before it began";
  // Draws a rectangle from (0, 0) to (kSize / 2, kSize / 4) at the given depth between BEGIN and
  // END, then polls with a flush and returns the count. With drawOutside it also draws a
  // full-screen quad before BEGIN and another after END.
  auto count = [&](float depth, bool drawOutside) {
    // A full-screen quad drawn before the counting starts must not count.
    if (drawOutside) FullScreenTextured(m_device, 0xFFFFFFFF, (float)kSize);
    EXPECT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
    TexturedVertex v[4] = {{-0.5f, -0.5f, depth, 1, 0xFFFFFFFF, 0, 0},
                           {kSize / 2 - 0.5f, -0.5f, depth, 1, 0xFFFFFFFF, 1, 0},
                           {kSize / 2 - 0.5f, kSize / 4 - 0.5f, depth, 1, 0xFFFFFFFF, 1, 1},
                           {-0.5f, kSize / 4 - 0.5f, depth, 1, 0xFFFFFFFF, 0, 1}};
    m_device->SetFVF(kTexturedFvf);
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(TexturedVertex)), D3D_OK);
    EXPECT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    if (drawOutside) FullScreenTextured(m_device, 0xFFFFFFFF, (float)kSize);
    // Starts at 12345 so that a value never written would be noticed.
    DWORD samples = 12345;
    HRESULT hr = S_FALSE;
    for (int i = 0; i < 1000000 && hr == S_FALSE; ++i) hr = query->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH);
    EXPECT_EQ(hr, D3D_OK);
    return samples;
  };
  m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  // With depth writes off, the buffer keeps its cleared 0.5 through every count.
  m_device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // In front of a half-near depth buffer: a 32 x 16 rectangle passes.
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
  // The rectangle covers kSize / 2 by kSize / 4 pixel centres, one sample each without
  // multisampling.
  EXPECT_EQ(count(0.25f, false), static_cast<DWORD>(kSize / 2 * kSize / 4));
  // The full-screen quads at depth 0.5 also pass LESSEQUAL, so the count would grow if they were
  // counted.
  EXPECT_EQ(count(0.25f, true), static_cast<DWORD>(kSize / 2 * kSize / 4)) << "draws outside the query count";
  // Behind it: nothing passes.
  EXPECT_EQ(count(0.75f, false), 0u);
  DWORD samples = 0;
  // A buffer of 2 bytes is refused.
  EXPECT_EQ(query->GetData(&samples, 2, 0), D3DERR_INVALIDCALL) << "too small for a DWORD";
  query->Release();
}
