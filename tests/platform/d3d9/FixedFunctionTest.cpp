// Texture formats, stencil, clip planes, texture transforms, streams and point sprites.
#include <cmath>
#include <vector>

#include "D3D9TestSupport.h"

namespace {

// Pre-transformed vertex with one diffuse colour and one texture coordinate pair, matching
// kTexturedFvf field for field so DrawPrimitiveUP can read it with stride sizeof(TexturedVertex).
struct TexturedVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
constexpr DWORD kTexturedFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Draws a size-by-size screen quad whose UVs run 0 to 1 over it; the -0.5 shifts put Direct3D 9
// pixel centres on texel centres, so with point filtering each texel covers whole pixels.
void TexturedQuad(IDirect3DDevice9 *dev, float size) {
  TexturedVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                         {size - 0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                         {size - 0.5f, size - 0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 1},
                         {-0.5f, size - 0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 1}};
  dev->SetFVF(kTexturedFvf);
  // A triangle fan of 4 vertices gives the 2 triangles of the quad.
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(TexturedVertex)), D3D_OK);
}

// Makes a one-level managed texture and fills level 0 from `rows` rows of `rowBytes` bytes each;
// returns nullptr when creation fails, which the callers assert against.
IDirect3DTexture9 *MakeTexture(IDirect3DDevice9 *dev, UINT w, UINT h, D3DFORMAT format, const void *bytes,
                               UINT rowBytes, UINT rows) {
  IDirect3DTexture9 *tex = nullptr;
  EXPECT_EQ(dev->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  if (!tex) return nullptr;
  D3DLOCKED_RECT lr;
  EXPECT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // Copies row by row because the locked pitch may be wider than the source row; for a DXT1
  // texture a "row" is one row of 4x4 blocks.
  for (UINT y = 0; y < rows; ++y)
    std::memcpy(static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch,
                static_cast<const uint8_t *>(bytes) + y * rowBytes, rowBytes);
  tex->UnlockRect(0);
  return tex;
}

// Binds `tex` to stage 0 with point filtering and makes the stage pass the texel's colour and
// alpha through unchanged, so the drawn pixel is exactly the decoded texel and the vertex diffuse
// plays no part.
void SelectTexture(IDirect3DDevice9 *dev, IDirect3DBaseTexture9 *tex) {
  dev->SetTexture(0, tex);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
}

}  // namespace

TEST_F(DeviceTest, TextureFormatsDecodeAsDirect3DDoes) {
  // An A8R8G8B8 target keeps the alpha the stage produces.
  IDirect3DSurface9 *rt = nullptr;
  ASSERT_EQ(m_device->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt,
                                         nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->SetRenderTarget(0, rt), D3D_OK);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  struct {
    D3DFORMAT format;
    uint32_t bits;
    UINT bytes;
    D3DCOLOR expected;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 0x80112233, 4, 0x80112233},
      {D3DFMT_X8R8G8B8, 0x00112233, 4, 0xFF112233},
      {D3DFMT_R5G6B5, 0xF800 | (0x20 << 5) | 0x1F, 2, 0xFFFF82FF},
      {D3DFMT_A1R5G5B5, 0x7C00, 2, 0x00FF0000},
      {D3DFMT_X1R5G5B5, 0x03E0, 2, 0xFF00FF00},
      {D3DFMT_A4R4G4B4, 0x8F40, 2, 0x88FF4400},
      {D3DFMT_L8, 0x40, 1, 0xFF404040},
      {D3DFMT_A8, 0x40, 1, 0x40000000},
      {D3DFMT_A8L8, 0x8020, 2, 0x80202020},
  };
  for (const auto &c : cases) {
    // Copying the first c.bytes bytes of `bits` takes its low-order bytes on a little-endian host,
    // so a 2-byte format gets 0x7C00 and not the zero upper half.
    IDirect3DTexture9 *tex = MakeTexture(m_device, 1, 1, c.format, &c.bits, c.bytes, 1);
    ASSERT_NE(tex, nullptr);
    SelectTexture(m_device, tex);
    // Clearing to transparent black before each case means a texel that failed to draw cannot pass
    // by leaving the previous case's colour behind.
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    TexturedQuad(m_device, (float)kSize);
    Image img = ReadTarget();
    EXPECT_TRUE(ColorNear(img.At(20, 20), c.expected, 1)) << c.format;
    // Unbinds the texture before releasing it so the device holds no reference into a freed case.
    m_device->SetTexture(0, nullptr);
    tex->Release();
  }
  rt->Release();
}

TEST_F(DeviceTest, Dxt1BlocksStayCompressedAndDecode) {
  // One 4x4 block, colour 0 red and colour 1 blue (four-colour mode); row r uses index r.
  uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF};
  // One 4x4 block is one row of 8 bytes.
  IDirect3DTexture9 *tex = MakeTexture(m_device, 4, 4, D3DFMT_DXT1, block, 8, 1);
  ASSERT_NE(tex, nullptr);
  D3DSURFACE_DESC d;
  tex->GetLevelDesc(0, &d);
  // The level must still report DXT1, i.e. the texture was not turned into an uncompressed format
  // on creation.
  EXPECT_EQ(d.Format, D3DFMT_DXT1);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  SelectTexture(m_device, tex);
  TexturedQuad(m_device, (float)kSize);
  Image img = ReadTarget();
  // Each block row spans a quarter of the target's height, so y = 5, 20, 40 and 60 fall in rows 0
  // to 3; indices 2 and 3 are the 2/3-1/3 and 1/3-2/3 blends of red and blue, (170, 0, 85) and
  // (85, 0, 170), with a wider tolerance for blend rounding.
  EXPECT_TRUE(ColorNear(img.At(30, 5), D3DCOLOR_XRGB(255, 0, 0), 2));
  EXPECT_TRUE(ColorNear(img.At(30, 20), D3DCOLOR_XRGB(0, 0, 255), 2));
  EXPECT_TRUE(ColorNear(img.At(30, 40), D3DCOLOR_XRGB(170, 0, 85), 3));
  EXPECT_TRUE(ColorNear(img.At(30, 60), D3DCOLOR_XRGB(85, 0, 170), 3));
  m_device->SetTexture(0, nullptr);
  tex->Release();
}

TEST_F(DeviceTest, StencilMasksWhatColourWritesLeftOut) {
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  // Stencil starts at 0 everywhere, so only pixels the first pass writes can later equal the
  // reference 1.
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
  m_device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  m_device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  m_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  m_device->SetRenderState(D3DRS_STENCILREF, 1);
  // With every colour channel masked, the white quad only writes stencil; the later black checks
  // prove it left no colour.
  m_device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  DrawScreenQuad(16, 16, 48, 48, 0xFFFFFFFF);
  m_device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  m_device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  m_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  // The green full-screen quad passes only where stencil is 1, i.e. inside the first quad.
  DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_XRGB(0, 255, 0));
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(20, 20), D3DCOLOR_XRGB(0, 255, 0), 0));
  // Pixel 47 is green and pixel 48 black, so the square from 16 to 48 covers pixels 16 through 47
  // and its right and bottom edges are exclusive.
  EXPECT_TRUE(ColorNear(img.At(47, 47), D3DCOLOR_XRGB(0, 255, 0), 0));
  EXPECT_TRUE(ColorNear(img.At(10, 10), D3DCOLOR_XRGB(0, 0, 0), 0));
  EXPECT_TRUE(ColorNear(img.At(48, 30), D3DCOLOR_XRGB(0, 0, 0), 0));
}

TEST_F(DeviceTest, ClipPlaneAndTextureTransformWorkInWorldAndTextureSpace) {
  D3DMATRIX proj = Ortho(), id = Identity();
  m_device->SetTransform(D3DTS_PROJECTION, &proj);
  m_device->SetTransform(D3DTS_VIEW, &id);
  m_device->SetTransform(D3DTS_WORLD, &id);
  m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // A 2x2 texture with rows of 8 bytes: top row red, green; bottom row blue, white.
  IDirect3DTexture9 *tex = MakeTexture(m_device, 2, 2, D3DFMT_A8R8G8B8, texels, 8, 2);
  ASSERT_NE(tex, nullptr);
  SelectTexture(m_device, tex);
  struct V {
    float x, y, z, u, v;
  } quad[4] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {1, -1, 0, 1, 1}, {-1, -1, 0, 0, 1}};
  // Untransformed positions, so the clip plane applies in world space after the identity world and
  // view.
  m_device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  // Two-component coordinates take the translation from the third row.
  D3DMATRIX shift = Identity();
  shift._31 = 0.5f;
  m_device->SetTransform(D3DTS_TEXTURE0, &shift);
  // COUNT2 makes the stage treat (u, v) as (u, v, 1), so the third row supplies the translation:
  // u' = u + 0.5.
  m_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  // Keep x <= 0.5 (world space): plane (-1, 0, 0, 0.5).
  float plane[4] = {-1, 0, 0, 0.5f};
  m_device->SetClipPlane(0, plane);
  m_device->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(V)), D3D_OK);
  Image img = ReadTarget();
  // u + 0.5 swaps the texture's columns; x = 0.5 is pixel 48.
  EXPECT_TRUE(ColorNear(img.At(10, 10), D3DCOLOR_XRGB(0, 255, 0), 0));
  // Pixel 10 has u ≈ 0.16, shifted to 0.66, which is texel column 1 (green); pixel 40 has u =
  // 0.625, shifted to 1.125, which the default wrap addressing brings back to 0.125, column 0
  // (red).
  EXPECT_TRUE(ColorNear(img.At(40, 10), D3DCOLOR_XRGB(255, 0, 0), 0));
  EXPECT_TRUE(ColorNear(img.At(10, 50), D3DCOLOR_XRGB(255, 255, 255), 0));
  // Pixel 52 is x = 0.625 in world space, past the plane, so the clear colour stays.
  EXPECT_TRUE(ColorNear(img.At(52, 10), D3DCOLOR_XRGB(0, 0, 0), 0));
  m_device->SetTexture(0, nullptr);
  tex->Release();
}

TEST_F(DeviceTest, DynamicBuffersDeclarationsAndStreamOffsets) {
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // The stage outputs the per-vertex diffuse, which stream 1 supplies.
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // Positions in stream 0, colours in stream 1 after a 16-byte header.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                        {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9 *decl = nullptr;
  ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &decl), D3D_OK);
  IDirect3DVertexBuffer9 *pos = nullptr, *col = nullptr;
  IDirect3DIndexBuffer9 *ib = nullptr;
  // Room for 8 FLOAT4 positions of 16 bytes: two quads of 4 vertices.
  ASSERT_EQ(m_device->CreateVertexBuffer(8 * 16, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                         &pos, nullptr),
            D3D_OK);
  // A 16-byte header followed by 8 colours of 4 bytes, read through the stream offset of 16 set
  // below.
  ASSERT_EQ(m_device->CreateVertexBuffer(16 + 8 * 4, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &col, nullptr),
            D3D_OK);
  // Six 32-bit indices, two triangles per quad.
  ASSERT_EQ(
      m_device->CreateIndexBuffer(6 * 4, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr),
      D3D_OK);
  float *p = nullptr;
  // First quad (left half) through DISCARD, second (right half) appended with NOOVERWRITE.
  ASSERT_EQ(pos->Lock(0, 64, reinterpret_cast<void **>(&p), D3DLOCK_DISCARD), D3D_OK);
  const float left[16] = {-0.5f, -0.5f, 0.5f, 1, 31.5f, -0.5f, 0.5f, 1,
                          31.5f, 63.5f, 0.5f, 1, -0.5f, 63.5f, 0.5f, 1};
  std::memcpy(p, left, sizeof(left));
  pos->Unlock();
  uint32_t *c = nullptr;
  // A size of 0 locks the whole buffer.
  ASSERT_EQ(col->Lock(0, 0, reinterpret_cast<void **>(&c), 0), D3D_OK);
  // The four header words sit in front of the stream 1 offset, so no vertex ever reads them.
  for (int i = 0; i < 4; ++i) c[i] = 0xDEADBEEF;
  for (int i = 0; i < 4; ++i) c[4 + i] = D3DCOLOR_XRGB(255, 0, 0);
  for (int i = 0; i < 4; ++i) c[8 + i] = D3DCOLOR_XRGB(0, 0, 255);
  col->Unlock();
  uint32_t *idx = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void **>(&idx), 0), D3D_OK);
  const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
  std::memcpy(idx, quad, sizeof(quad));
  ib->Unlock();
  m_device->SetVertexDeclaration(decl);
  m_device->SetStreamSource(0, pos, 0, 16);
  m_device->SetStreamSource(1, col, 16, 4);
  m_device->SetIndices(ib);
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // The first draw uses vertices 0 to 3: the left half in red.
  ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  // NOOVERWRITE appends vertices 4 to 7 after the bytes the first draw reads, leaving those bytes
  // as they were.
  ASSERT_EQ(pos->Lock(64, 64, reinterpret_cast<void **>(&p), D3DLOCK_NOOVERWRITE), D3D_OK);
  const float right[16] = {31.5f, -0.5f, 0.5f, 1, 63.5f, -0.5f, 0.5f, 1,
                           63.5f, 63.5f, 0.5f, 1, 31.5f, 63.5f, 0.5f, 1};
  std::memcpy(p, right, sizeof(right));
  pos->Unlock();
  // Base vertex 4 reads the second quad's positions and colours.
  ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2), D3D_OK);
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(10, 30), D3DCOLOR_XRGB(255, 0, 0), 0));
  EXPECT_TRUE(ColorNear(img.At(50, 30), D3DCOLOR_XRGB(0, 0, 255), 0));
  // Drawing while a stream is locked is allowed.
  ASSERT_EQ(pos->Lock(0, 0, reinterpret_cast<void **>(&p), D3DLOCK_NOOVERWRITE), D3D_OK);
  EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  pos->Unlock();
  // Streams, indices and declaration are unbound before the objects are released.
  m_device->SetStreamSource(0, nullptr, 0, 0);
  m_device->SetStreamSource(1, nullptr, 0, 0);
  m_device->SetIndices(nullptr);
  m_device->SetVertexDeclaration(nullptr);
  decl->Release();
  pos->Release();
  col->Release();
  ib->Release();
}

TEST_F(DeviceTest, PointSpritesSpanTheirTexture) {
  const uint32_t texels[2] = {0xFFFF0000, 0xFF00FF00};
  // A 2x1 texture: left texel red, right texel green.
  IDirect3DTexture9 *tex = MakeTexture(m_device, 2, 1, D3DFMT_A8R8G8B8, texels, 8, 1);
  ASSERT_NE(tex, nullptr);
  SelectTexture(m_device, tex);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
  // The render state takes the float's bit pattern as a DWORD; with point scaling off, 32 is a
  // size in pixels.
  m_device->SetRenderState(D3DRS_POINTSIZE, FloatBits(32.0f));
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  struct V {
    float x, y, z, rhw;
  } point = {31.5f, 31.5f, 0.5f, 1};
  m_device->SetFVF(D3DFVF_XYZRHW);
  ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(V)), D3D_OK);
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(20, 25), D3DCOLOR_XRGB(255, 0, 0), 0));
  // Pixel 20 is in the sprite's left half (red texel), pixel 44 in its right half (green texel);
  // pixel 5 is outside the sprite.
  EXPECT_TRUE(ColorNear(img.At(44, 40), D3DCOLOR_XRGB(0, 255, 0), 0));
  EXPECT_TRUE(ColorNear(img.At(5, 5), D3DCOLOR_XRGB(0, 0, 0), 0));
  m_device->SetTexture(0, nullptr);
  tex->Release();
}

TEST_F(DeviceTest, CubeMapSampledWithCameraSpaceNormals) {
  IDirect3DCubeTexture9 *cube = nullptr;
  // One level with 1x1 faces, so each face is a single texel.
  ASSERT_EQ(m_device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  const D3DCOLOR faces[6] = {D3DCOLOR_XRGB(255, 0, 0),   D3DCOLOR_XRGB(0, 255, 0),
                             D3DCOLOR_XRGB(0, 0, 255),   D3DCOLOR_XRGB(255, 255, 0),
                             D3DCOLOR_XRGB(0, 255, 255), D3DCOLOR_XRGB(255, 0, 255)};
  // Faces 0 to 5 are the D3DCUBEMAP_FACES values, so faces[f] fills the face of that enum value.
  for (int f = 0; f < 6; ++f) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(cube->LockRect((D3DCUBEMAP_FACES)f, 0, &lr, nullptr, 0), D3D_OK);
    *static_cast<uint32_t *>(lr.pBits) = faces[f];
    cube->UnlockRect((D3DCUBEMAP_FACES)f, 0);
  }
  D3DMATRIX proj = Ortho(), id = Identity();
  m_device->SetTransform(D3DTS_PROJECTION, &proj);
  m_device->SetTransform(D3DTS_VIEW, &id);
  m_device->SetTransform(D3DTS_WORLD, &id);
  m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  SelectTexture(m_device, cube);
  // Stage 0 takes its texture coordinates from the camera-space normal; with identity world and
  // view that is the vertex normal, whose largest component picks the face.
  m_device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
  // Three quads whose normals point to -z, -x and +y.
  struct V {
    float x, y, z, nx, ny, nz;
  };
  const struct {
    float x0, x1, nx, ny, nz;
    D3DCOLOR expected;
  } quads[] = {{-1.0f, -0.4f, 0, 0, -1, faces[D3DCUBEMAP_FACE_NEGATIVE_Z]},
               {-0.3f, 0.3f, -1, 0, 0, faces[D3DCUBEMAP_FACE_NEGATIVE_X]},
               {0.4f, 1.0f, 0, 1, 0, faces[D3DCUBEMAP_FACE_POSITIVE_Y]}};
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  m_device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  for (const auto &q : quads) {
    V v[4] = {{q.x0, 1, 0, q.nx, q.ny, q.nz},
              {q.x1, 1, 0, q.nx, q.ny, q.nz},
              {q.x1, -1, 0, q.nx, q.ny, q.nz},
              {q.x0, -1, 0, q.nx, q.ny, q.nz}};
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(V)), D3D_OK);
  }
  Image img = ReadTarget();
  for (const auto &q : quads) {
    // The centre of each quad in pixels on a target of 32 pixels per unit: -0.7 maps to 9, 0 to 32
    // and 0.7 to 54.
    UINT px = (UINT)((0.5f * (q.x0 + q.x1) + 1) * 32);
    EXPECT_TRUE(ColorNear(img.At(px, 32), q.expected, 0)) << px;
  }
  m_device->SetTexture(0, nullptr);
  cube->Release();
}

TEST_F(DeviceTest, PointAndSpotLightsAttenuateAsDirect3DDoes) {
  // A finely tessellated plane at z = 0 facing the viewer, lit from (0, 0, -1).
  struct V {
    float x, y, z, nx, ny, nz;
  };
  // A 65x65 grid of 4225 vertices, within WORD index range; per-vertex lighting interpolated over
  // small cells follows the light's curve closely enough for the tolerance below.
  const int n = 64;
  std::vector<V> verts;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) verts.push_back({-1 + 2.0f * i / n, 1 - 2.0f * j / n, 0, 0, 0, -1});
  std::vector<WORD> idx;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      WORD a = (WORD)(j * (n + 1) + i), b = (WORD)(a + n + 1);
      idx.insert(idx.end(), {a, (WORD)(a + 1), b, (WORD)(a + 1), (WORD)(b + 1), b});
    }
  D3DMATRIX proj = Ortho(), id = Identity();
  m_device->SetTransform(D3DTS_PROJECTION, &proj);
  m_device->SetTransform(D3DTS_VIEW, &id);
  m_device->SetTransform(D3DTS_WORLD, &id);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // With no ambient and a white diffuse material, the red channel is exactly the diffuse light
  // term.
  m_device->SetRenderState(D3DRS_AMBIENT, 0);
  D3DMATERIAL9 mat{};
  mat.Diffuse = {1, 1, 1, 1};
  m_device->SetMaterial(&mat);
  m_device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);

  struct Sample {
    float x;
    float expected;
  };
  // Lights light 0 with `light`, draws the plane and checks the red channel along row 32 at each
  // sample's x, within 6 of 255.
  auto check = [&](const D3DLIGHT9 &light, std::initializer_list<Sample> samples, const char *what) {
    m_device->SetLight(0, &light);
    m_device->LightEnable(0, TRUE);
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(
        m_device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, (UINT)verts.size(), (UINT)idx.size() / 3,
                                         idx.data(), D3DFMT_INDEX16, verts.data(), sizeof(V)),
        D3D_OK);
    Image img = ReadTarget();
    for (const Sample &s : samples) {
      UINT px = (UINT)std::lround((s.x + 1) * 32);
      EXPECT_NEAR(Red(img.At(px, 32)), 255 * s.expected, 6) << what << " at x = " << s.x;
    }
  };
  // Point light, 1/d^2 attenuation: N.L = 1/d, so the brightness is 1/d^3; range 1.2.
  D3DLIGHT9 point{};
  point.Type = D3DLIGHT_POINT;
  point.Diffuse = {1, 1, 1, 1};
  point.Position = {0, 0, -1};
  point.Range = 1.2f;
  point.Attenuation2 = 1;
  auto cube = [](float x) { return 1 / std::pow(std::sqrt(x * x + 1), 3.0f); };
  // At x = 0.25, d ≈ 1.031 and brightness ≈ 0.913; at x = 0.75, d = 1.25 exceeds the range of 1.2,
  // so the vertex is unlit.
  check(point, {{0, 1}, {0.25f, cube(0.25f)}, {0.5f, cube(0.5f)}, {0.75f, 0}}, "point");
  // Spot light along +z, theta 0.6, phi 1.0, falloff 1, no attenuation.
  D3DLIGHT9 spot = point;
  spot.Type = D3DLIGHT_SPOT;
  spot.Direction = {0, 0, 1};
  spot.Range = 10;
  spot.Attenuation0 = 1;
  spot.Attenuation2 = 0;
  spot.Theta = 0.6f;
  spot.Phi = 1.0f;
  spot.Falloff = 1;
  auto spotAt = [](float x) {
    // rho is the cosine between the spot direction and the light-to-vertex direction, 1/d; the
    // cone limits are cosines of half of theta and phi.
    float rho = 1 / std::sqrt(x * x + 1), inner = std::cos(0.3f), outer = std::cos(0.5f);
    float f = rho > inner ? 1 : rho <= outer ? 0 : (rho - outer) / (inner - outer);
    return rho * f;
  };
  // Falloff 1 makes the rim linear: at x = 0.4, rho ≈ 0.929 gives f ≈ 0.66 and brightness ≈ 0.61;
  // at x = 0.7, rho ≈ 0.819 is outside the cone, so the value is 0.
  check(spot, {{0, 1}, {0.2f, spotAt(0.2f)}, {0.4f, spotAt(0.4f)}, {0.7f, 0}}, "spot");
}
