// The drawing pipeline at the edges Direct3D 9 documents: projected texture
// coordinates, depth modes, buffers drawn while locked or kept in system
// memory, depth bias at the ends of the depth range, fog from special values,
// lighting with degenerate normals and matrices, bump-map luminance and
// instanced streams.
#include <cmath>
#include <limits>
#include <vector>

#include "D3D9TestSupport.h"

namespace {

// Opaque ARGB colours shared by the draws and the checks below.
constexpr D3DCOLOR kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF,
                   kBlack = 0xFF000000;

// A 2x2 texture: red, green / blue, white.
IDirect3DTexture9 *Checker(IDirect3DDevice9 *dev) {
  // Returns nullptr when creation fails, so every caller checks the result; the caller owns the
  // one reference returned and releases it.
  IDirect3DTexture9 *t = nullptr;
  EXPECT_EQ(dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  if (!t) return nullptr;
  D3DLOCKED_RECT lr;
  t->LockRect(0, &lr, nullptr, 0);
  uint32_t *row0 = static_cast<uint32_t *>(lr.pBits);
  // The second row starts Pitch bytes after the first, and Pitch can be more than the 8 bytes that
  // two texels take.
  uint32_t *row1 = reinterpret_cast<uint32_t *>(static_cast<char *>(lr.pBits) + lr.Pitch);
  row0[0] = kRed, row0[1] = kGreen, row1[0] = kBlue, row1[1] = kWhite;
  t->UnlockRect(0);
  return t;
}

}  // namespace

TEST_F(DeviceTest, ProjectedCoordinatesDivideByTheLastCountedComponent) {
  IDirect3DTexture9 *tex = Checker(m_device);
  ASSERT_NE(tex, nullptr);
  m_device->SetTexture(0, tex);
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // With identity world, view, projection and texture transforms, only the D3DTTFF flags decide
  // whether the coordinate is divided, so each expected texel follows from the coordinate alone.
  const D3DMATRIX id = Identity();
  m_device->SetTransform(D3DTS_WORLD, &id);
  m_device->SetTransform(D3DTS_VIEW, &id);
  m_device->SetTransform(D3DTS_PROJECTION, &id);
  m_device->SetTransform(D3DTS_TEXTURE0, &id);
  // Each case draws one coordinate over the whole target; the divided
  // coordinate picks one texel of the checker.
  struct Case {
    const char *what;
    // True for screen-space XYZRHW vertices; false for XYZW vertices that pass through the
    // identity transforms.
    bool pretransformed;
    DWORD size;  // components in the vertex
    // The D3DTSS_TEXTURETRANSFORMFLAGS value used for this case.
    DWORD flags;
    float coord[4];
    D3DCOLOR expected;
  } cases[] = {
      {"count 3 divides by the third", true, 3, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, {1.5f, 0.5f, 2, 0}, kGreen},
      {"count 3, third below one", true, 3, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, {0.1f, 0.3f, 0.4f, 0}, kBlue},
      {"count 3 untransformed", false, 3, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, {1.5f, 1.5f, 2, 0}, kWhite},
      {"count 4 divides by the fourth", true, 4, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED, {0.3f, 1.2f, 0.2f, 2},
       kBlue},
      {"not projected", true, 3, D3DTTFF_COUNT3, {0.75f, 0.25f, 4, 0}, kGreen},
  };
  // Worked cases: (1.5, 0.5) / 2 gives (0.75, 0.25), the upper right texel, green; (0.1, 0.3) /
  // 0.4 gives (0.25, 0.75), blue; (1.5, 1.5) / 2 gives white; count 4 divides by 2 to give (0.15,
  // 0.6), blue; unprojected (0.75, 0.25) is green.
  for (const Case &c : cases) {
    struct V {
      float p[4];
      float t[4];
    } v[4];
    // Clip-space corners for the untransformed case; under the identity transforms they span the
    // whole target.
    const float xy[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    // Screen corners offset by half a pixel, so every pixel centre, on integer coordinates, lies
    // inside the quad.
    const float screen[4][2] = {{-0.5f, -0.5f}, {kSize - 0.5f, -0.5f}, {kSize - 0.5f, kSize - 0.5f},
                                {-0.5f, kSize - 0.5f}};
    for (int i = 0; i < 4; ++i) {
      v[i].p[0] = c.pretransformed ? screen[i][0] : xy[i][0];
      v[i].p[1] = c.pretransformed ? screen[i][1] : xy[i][1];
      // z 0.5 and w (or rhw) 1 for both kinds of vertex, so dividing the untransformed position by
      // w leaves it unchanged.
      v[i].p[2] = 0.5f, v[i].p[3] = 1;
      // Every vertex gets the same coordinate, so every pixel samples the same point.
      std::memcpy(v[i].t, c.coord, sizeof c.coord);
    }
    // Declares how many texture coordinate floats the vertex carries, matching the case's size.
    const DWORD texSize = c.size == 2 ? D3DFVF_TEXCOORDSIZE2(0)
                          : c.size == 3 ? D3DFVF_TEXCOORDSIZE3(0)
                                        : D3DFVF_TEXCOORDSIZE4(0);
    // Vertices of XYZ carry three position floats: the stride skips the fourth.
    m_device->SetFVF((c.pretransformed ? D3DFVF_XYZRHW : D3DFVF_XYZW) | D3DFVF_TEX1 | texSize);
    m_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    struct Packed {
      float f[8];
    } packed[4];
    // Each vertex is four position floats followed by c.size texture floats: 7 floats for count 3,
    // 8 for count 4.
    const UINT floats = 4 + c.size;
    for (int i = 0; i < 4; ++i) {
      // Packed is sized for the largest vertex. Only the first `floats` entries of each are
      // appended to the stream, so the stream's layout matches the declared FVF.
      std::memcpy(packed[i].f, v[i].p, 16);
      std::memcpy(packed[i].f + 4, v[i].t, c.size * 4);
    }
    std::vector<float> stream;
    for (int i = 0; i < 4; ++i) stream.insert(stream.end(), packed[i].f, packed[i].f + floats);
    // The stride is given in bytes: floats times four.
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, stream.data(), floats * 4), D3D_OK);
    EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), c.expected, 0)) << c.what;
  }
  // Turns the division off and unbinds the texture before it is released.
  m_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  m_device->SetTexture(0, nullptr);
  tex->Release();
}

TEST_F(DeviceTest, DepthModesWithPretransformedVertices) {
  // With depth off, pre-transformed vertices are drawn whatever their z.
  m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  // The z values lie both inside and outside [0, 1], up to 40, so any depth rejection or clipping
  // would leave the pixel black.
  for (float z : {-0.5f, 0.0f, 1.0f, 1.5f, 40.0f}) {
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    DrawScreenQuad(0, 0, kSize, kSize, kGreen, z);
    EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), kGreen, 0)) << "z " << z;
  }
  // W-buffering is not in the caps: D3DZB_USEW depth-tests as a z-buffer.
  D3DCAPS9 caps;
  m_device->GetDeviceCaps(&caps);
  // The rest of the test holds only when the device reports no w-buffer, and the assertion stops
  // it otherwise.
  ASSERT_EQ(caps.RasterCaps & D3DPRASTERCAPS_WBUFFER, 0u);
  m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
  m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0);
  // Under LESS against a cleared depth of 1, red fills the target and writes 0.5. Green at 0.25
  // then passes on the left, while blue at 0.75 fails on the right and leaves red at (kSize - 8,
  // 8).
  DrawScreenQuad(0, 0, kSize, kSize, kRed, 0.5f);
  DrawScreenQuad(0, 0, kSize / 2, kSize, kGreen, 0.25f);  // in front
  DrawScreenQuad(kSize / 2, 0, kSize, kSize, kBlue, 0.75f);  // behind
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(8, 8), kGreen, 0));
  EXPECT_TRUE(ColorNear(img.At(kSize - 8, 8), kRed, 0));
  // Puts the compare back to LESSEQUAL, the Direct3D 9 default.
  m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
}

TEST_F(DeviceTest, BuffersDrawWhatTheyHoldWhileLockedAndFromSystemMemory) {
  struct V {
    float x, y, z, rhw;
    D3DCOLOR c;
  };
  // Fills four vertices of a pretransformed rectangle, in fan order, from column x0 to column x1
  // over the full height, offset by half a pixel.
  auto quad = [](V *v, float x0, float x1, D3DCOLOR c) {
    const float y1 = kSize - 0.5f;
    v[0] = {x0 - 0.5f, -0.5f, 0.5f, 1, c}, v[1] = {x1 - 0.5f, -0.5f, 0.5f, 1, c};
    v[2] = {x1 - 0.5f, y1, 0.5f, 1, c}, v[3] = {x0 - 0.5f, y1, 0.5f, 1, c};
  };
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  // Covers dynamic and static default-pool buffers, managed buffers, and system-memory buffers
  // with and without dynamic usage.
  struct Case {
    D3DPOOL pool;
    DWORD usage;
  } cases[] = {{D3DPOOL_DEFAULT, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY},
               {D3DPOOL_DEFAULT, 0},
               {D3DPOOL_MANAGED, 0},
               {D3DPOOL_SYSTEMMEM, 0},
               {D3DPOOL_SYSTEMMEM, D3DUSAGE_DYNAMIC}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "pool " << c.pool << " usage " << c.usage);
    IDirect3DVertexBuffer9 *vb = nullptr;
    IDirect3DIndexBuffer9 *ib = nullptr;
    // Room for two quads: vertices 0 to 3 on the left and 4 to 7 on the right. The index buffer
    // holds six 16-bit indices.
    ASSERT_EQ(m_device->CreateVertexBuffer(8 * sizeof(V), c.usage, 0, c.pool, &vb, nullptr), D3D_OK);
    ASSERT_EQ(m_device->CreateIndexBuffer(12, c.usage, D3DFMT_INDEX16, c.pool, &ib, nullptr), D3D_OK);
    m_device->SetStreamSource(0, vb, 0, sizeof(V));
    m_device->SetIndices(ib);
    // Written under a lock and drawn before the unlock.
    V *v = nullptr;
    // An offset and size of 0 lock the whole buffer.
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void **>(&v), 0), D3D_OK);
    quad(v, 0, kSize / 2, kGreen);
    quad(v + 4, kSize / 2, kSize, kBlue);
    uint16_t *idx = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void **>(&idx), 0), D3D_OK);
    // Two triangles over vertices 0 to 3, which form the left quad.
    const uint16_t quadIndices[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(idx, quadIndices, sizeof quadIndices);
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    // Draws the right quad from vertex 4, then the indexed draw adds the left one, both while the
    // buffers are still locked.
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLEFAN, 4, 2), D3D_OK);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    Image img = ReadTarget();
    EXPECT_TRUE(ColorNear(img.At(8, 8), kGreen, 0)) << "drawn while locked";
    EXPECT_TRUE(ColorNear(img.At(kSize - 8, 8), kBlue, 0)) << "drawn while locked";
    // Still locked: a change shows in the next draw.
    quad(v, 0, kSize / 2, kRed);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    EXPECT_TRUE(ColorNear(ReadTarget().At(8, 8), kRed, 0)) << "changed while locked";
    vb->Unlock();
    ib->Unlock();
    // A later lock of part of the buffer keeps the rest (no discard asked).
    ASSERT_EQ(vb->Lock(4 * sizeof(V), 4 * sizeof(V), reinterpret_cast<void **>(&v), D3DLOCK_NOOVERWRITE), D3D_OK);
    quad(v, kSize / 2, kSize, kWhite);
    vb->Unlock();
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLEFAN, 4, 2), D3D_OK);
    img = ReadTarget();
    EXPECT_TRUE(ColorNear(img.At(8, 8), kRed, 0)) << "kept";
    EXPECT_TRUE(ColorNear(img.At(kSize - 8, 8), kWhite, 0)) << "rewritten";
    // Unbinds both buffers before releasing them, so the device holds no binding to a freed
    // buffer.
    m_device->SetStreamSource(0, nullptr, 0, 0);
    m_device->SetIndices(nullptr);
    vb->Release();
    ib->Release();
  }
}

TEST_F(DeviceTest, DepthBiasMovesDepthAndStopsAtTheEndsOfTheRange) {
  // The bias is added in depth units and the result kept within [0, 1], for
  // 16- and 24-bit depth alike.
  struct Case {
    float clearZ;
    DWORD func;
    float z, bias;
    bool drawn;
  } cases[] = {
      {1.0f, D3DCMP_LESSEQUAL, 0.9f, 0.5f, true},    // 1.4 stops at 1
      {0.0f, D3DCMP_GREATEREQUAL, 0.1f, -0.5f, true},  // -0.4 stops at 0
      {0.5f, D3DCMP_LESS, 0.4f, 0.2f, false},        // 0.6 is behind
      {0.5f, D3DCMP_LESS, 0.4f, 0.05f, true},        // 0.45 is in front
      {0.5f, D3DCMP_GREATER, 0.6f, -0.2f, false},    // 0.4 is in front
  };
  // GetDepthStencilSurface adds a reference. The surface is put back on the device after each
  // format and released at the end.
  IDirect3DSurface9 *original = nullptr;
  m_device->GetDepthStencilSurface(&original);
  for (D3DFORMAT format : {D3DFMT_D16, D3DFMT_D24S8}) {
    IDirect3DSurface9 *depth = nullptr;
    // Creates a depth surface of the target's size for each format, so the bias is checked at both
    // 16 and 24 bits.
    ASSERT_EQ(m_device->CreateDepthStencilSurface(kSize, kSize, format, D3DMULTISAMPLE_NONE, 0, FALSE, &depth,
                                                  nullptr),
              D3D_OK);
    m_device->SetDepthStencilSurface(depth);
    m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    for (const Case &c : cases) {
      m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, c.clearZ, 0);
      m_device->SetRenderState(D3DRS_ZFUNC, c.func);
      // Render states hold DWORDs, so the bias is passed as the bit pattern of the float.
      m_device->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(c.bias));
      DrawScreenQuad(0, 0, kSize, kSize, kGreen, c.z);
      // Reset after each draw so that later draws are unbiased.
      m_device->SetRenderState(D3DRS_DEPTHBIAS, 0);
      EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), c.drawn ? kGreen : kBlack, 0))
          << "format " << format << " z " << c.z << " bias " << c.bias;
    }
    // The slope-scaled part: a quad whose depth rises by 0.5 across the
    // target (slope 0.5 / 64 per pixel) is moved by slope times the scale.
    for (float scale : {2.0f, 10.0f}) {
      // Cleared to 0.3, so only the biased depth at the centre decides whether the pixel is drawn.
      m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 0.3f, 0);
      m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
      m_device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, FloatBits(scale));
      // The vertices have depth 0 along the left edge and 0.5 along the right.
      struct V {
        float x, y, z, rhw;
        D3DCOLOR c;
      } v[4] = {{-0.5f, -0.5f, 0.0f, 1, kGreen},
                {kSize - 0.5f, -0.5f, 0.5f, 1, kGreen},
                {kSize - 0.5f, kSize - 0.5f, 0.5f, 1, kGreen},
                {-0.5f, kSize - 0.5f, 0.0f, 1, kGreen}};
      m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
      m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(V));
      m_device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
      // At x = 32 the depth is 0.25: plus 0.016 stays in front of 0.3, plus 0.078 does not.
      EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), scale < 5 ? kGreen : kBlack, 0))
          << "format " << format << " slope scale " << scale;
    }
    // Restores the device's own depth surface before this surface's reference is dropped.
    m_device->SetDepthStencilSurface(original);
    depth->Release();
  }
  m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  original->Release();
}

TEST_F(DeviceTest, AZeroLengthNormalLightsNothingButAmbientAndEmissive) {
  // Every normal is (0, 0, 0).
  struct V {
    float x, y, z, nx, ny, nz;
  } v[4] = {{-1, 1, 0.5f, 0, 0, 0}, {1, 1, 0.5f, 0, 0, 0}, {1, -1, 0.5f, 0, 0, 0}, {-1, -1, 0.5f, 0, 0, 0}};
  const D3DMATRIX id = Identity();
  m_device->SetTransform(D3DTS_WORLD, &id);
  m_device->SetTransform(D3DTS_VIEW, &id);
  m_device->SetTransform(D3DTS_PROJECTION, &id);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_device->SetRenderState(D3DRS_LIGHTING, TRUE);
  // Expected colour: white global ambient times material ambient 0.25 gives 64 in each channel,
  // and emissive adds 0.25 red, giving (128, 64, 64). A zero normal must add no diffuse or
  // specular light, which would push the colour toward white.
  m_device->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
  m_device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  D3DMATERIAL9 mat{};
  mat.Diffuse = {1, 1, 1, 1};
  mat.Ambient = {0.25f, 0.25f, 0.25f, 1};
  mat.Emissive = {0.25f, 0, 0, 1};
  mat.Specular = {1, 1, 1, 1};
  mat.Power = 8;
  m_device->SetMaterial(&mat);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = light.Specular = {1, 1, 1, 1};
  light.Direction = {0, 0, 1};
  m_device->SetLight(0, &light);
  m_device->LightEnable(0, TRUE);
  m_device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  // All four combinations of normalizing and local-viewer specular must give the same colour.
  // Normalizing a zero-length normal divides by a zero length, so the normalize cases check that
  // no such result reaches the colour.
  for (BOOL normalize : {FALSE, TRUE})
    for (BOOL localViewer : {FALSE, TRUE}) {
      m_device->SetRenderState(D3DRS_NORMALIZENORMALS, normalize);
      m_device->SetRenderState(D3DRS_LOCALVIEWER, localViewer);
      // Cleared blue so that an undrawn pixel cannot pass the check.
      m_device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1.0f, 0);
      ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(V)), D3D_OK);
      EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), D3DCOLOR_XRGB(128, 64, 64), 2))
          << "normalize " << normalize << " local viewer " << localViewer;
    }
  // Switches the light, specular and normalizing off again.
  m_device->LightEnable(0, FALSE);
  m_device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
  m_device->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
}
