// How the fixed state (clip planes, points, fog, stage coordinates) meets
// shaders, and what shader models read and pass on, on the headless device.
#include <epoxy/gl.h>

#include <cstdlib>
#include <limits>

#include "HeadlessDevice.h"
#include "ShaderDeviceTest.h"
#include "platform/d3d9_test.h"

namespace {

constexpr D3DCOLOR kGreen = 0xFF00FF00, kBlack = 0xFF000000, kRed = 0xFFFF0000;

const char *kPassVs = "vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n";
const char *kDiffusePs = "ps_2_0\ndcl v0\nmov oC0, v0\n";

class ShaderStateTest : public ShaderDeviceTest {
 protected:
  // Clears to black and draws the full-screen quad in `color`.
  Image DrawQuad(D3DCOLOR color, float z = 0.5f) {
    Clear();
    m_device->BeginScene();
    Quad(color, z);
    m_device->EndScene();
    return ReadTarget();
  }
  // Draws with a declaration of a position and one four-component coordinate set.
  void QuadWithCoordinate(const float coord[4]) {
    static const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                                 {0, 12, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                                 D3DDECL_END()};
    IDirect3DVertexDeclaration9 *decl = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    m_objects.push_back(decl);
    m_device->SetVertexDeclaration(decl);
    struct V {
      float x, y, z, t[4];
    } v[4];
    const float xy[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int i = 0; i < 4; ++i) {
      v[i] = {xy[i][0], xy[i][1], 0.5f, {coord[0], coord[1], coord[2], coord[3]}};
    }
    Clear();
    m_device->BeginScene();
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(V)), D3D_OK);
    m_device->EndScene();
    m_device->SetVertexDeclaration(m_decl);
  }
  Image DrawPoint() {
    Vertex p = {0.0f, 0.0f, 0.5f, kGreen, 0, 0};
    Clear();
    m_device->BeginScene();
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof(Vertex)), D3D_OK);
    m_device->EndScene();
    return ReadTarget();
  }
};

TEST_F(ShaderStateTest, OnlyEnabledClipPlanesClipWithAndWithoutShaders) {
  // Plane 0 rejects every point, in world space (fixed function) and clip
  // space (vertex shader) alike. The rows run in order on one device, so each
  // also checks what the row before left behind.
  const float everything[4] = {0, 0, 0, -1};
  ASSERT_EQ(m_device->SetClipPlane(0, everything), D3D_OK);
  IDirect3DVertexShader9 *vs = Vs(kPassVs);
  IDirect3DPixelShader9 *ps = Ps(kDiffusePs);
  struct Row {
    bool vertexShader, pixelShader;
    DWORD enabled;
    bool drawn;
  } rows[] = {
      {true, false, 0, true},   {true, false, 1, false}, {false, false, 0, true},
      {true, true, 0, true},    {false, true, 1, false}, {false, true, 0, true},
      {false, false, 1, false}, {true, true, 1, false},  {true, true, 2, true},
  };
  for (const Row &r : rows) {
    m_device->SetVertexShader(r.vertexShader ? vs : nullptr);
    m_device->SetPixelShader(r.pixelShader ? ps : nullptr);
    m_device->SetRenderState(D3DRS_CLIPPLANEENABLE, r.enabled);
    Image img = DrawQuad(kGreen);
    EXPECT_TRUE(ColorNear(img.At(kSize / 2, kSize / 2), r.drawn ? kGreen : kBlack, 0))
        << "vs " << r.vertexShader << " ps " << r.pixelShader << " planes " << r.enabled;
  }
}

TEST_F(ShaderStateTest, ReleasingTheBoundProgramLeavesNoGlErrorForLaterCalls) {
  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
  std::vector<uint32_t> vsCode = Assemble(kPassVs), psCode = Assemble(kDiffusePs);
  ASSERT_EQ(m_device->CreateVertexShader(reinterpret_cast<const DWORD *>(vsCode.data()), &vs), D3D_OK);
  ASSERT_EQ(m_device->CreatePixelShader(reinterpret_cast<const DWORD *>(psCode.data()), &ps), D3D_OK);
  m_device->SetVertexShader(vs);
  m_device->SetPixelShader(ps);
  DrawQuad(kGreen);
  // The program of the pair is GL's current one when the shaders go.
  m_device->SetVertexShader(nullptr);
  m_device->SetPixelShader(nullptr);
  EXPECT_EQ(vs->Release(), 0u);
  EXPECT_EQ(ps->Release(), 0u);
  // A new pair makes a new program; the fixed-function path one too.
  m_device->SetVertexShader(Vs(kPassVs));
  m_device->SetPixelShader(Ps(kDiffusePs));
  EXPECT_TRUE(ColorNear(DrawQuad(kGreen).At(8, 8), kGreen, 0));
  m_device->SetVertexShader(nullptr);
  m_device->SetPixelShader(nullptr);
  EXPECT_TRUE(ColorNear(DrawQuad(kRed).At(8, 8), kRed, 0));
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  IDirect3DTexture9 *tex = nullptr;
  IDirect3DVertexBuffer9 *vb = nullptr;
  EXPECT_EQ(m_device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  EXPECT_EQ(m_device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  if (tex) tex->Release();
  if (vb) vb->Release();
}

TEST_F(ShaderStateTest, FixedFunctionVerticesGivePixelShadersWholeCoordinates) {
  // The coordinate (0.1, 0.2, 0.6, 0.8) read as (z, w, x): red 0.6, green 0.8, blue 0.1.
  const float coord[4] = {0.1f, 0.2f, 0.6f, 0.8f};
  IDirect3DTexture9 *tex = Checker();
  struct Row {
    int stage;
    bool texture;  // a texture set on the stage
    DWORD texCoordIndex;
  } rows[] = {{0, true, 0}, {0, false, 0}, {1, false, 0}, {3, false, 0}};
  for (const Row &r : rows) {
    std::string t = "t" + std::to_string(r.stage);
    m_device->SetPixelShader(Ps("ps_2_0\ndcl " + t + "\ndef c0, 0, 0, 0, 1\nmov r0, c0\nmov r0.xy, " + t +
                                ".zw\nmov r0.z, " + t + ".x\nmov oC0, r0\n"));
    m_device->SetTexture(r.stage, r.texture ? tex : nullptr);
    m_device->SetTextureStageState(r.stage, D3DTSS_TEXCOORDINDEX, r.texCoordIndex);
    QuadWithCoordinate(coord);
    EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), D3DCOLOR_ARGB(255, 153, 204, 26), 2))
        << "stage " << r.stage << (r.texture ? " with" : " without") << " a texture";
    m_device->SetTexture(r.stage, nullptr);
    m_device->SetTextureStageState(r.stage, D3DTSS_TEXCOORDINDEX, r.stage);
  }
}

TEST_F(ShaderStateTest, Ps1TexDividesByTheProjectedComponent) {
  // The checker's texels: red, green / blue, white. (0.2, 0.8) is blue;
  // undivided, the coordinates wrap onto green.
  m_device->SetTexture(0, Checker());
  m_device->SetPixelShader(Ps("ps.1.1\ntex t0\nmov r0, t0\n"));
  struct Row {
    DWORD flags;
    float coord[4];
    D3DCOLOR expected;
  } rows[] = {
      {D3DTTFF_COUNT4 | D3DTTFF_PROJECTED, {0.8f, 3.2f, 7.0f, 4.0f}, 0xFF0000FF},
      {D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, {0.8f, 3.2f, 4.0f, 7.0f}, 0xFF0000FF},
      {D3DTTFF_COUNT4, {0.8f, 3.2f, 7.0f, 4.0f}, 0xFF00FF00},
  };
  for (const Row &r : rows) {
    m_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, r.flags);
    QuadWithCoordinate(r.coord);
    EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), r.expected, 0)) << "flags " << r.flags;
  }
  m_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

TEST_F(ShaderStateTest, PointSizeStatesAndSpriteCoordinatesReachShaders) {
  m_device->SetPixelShader(Ps(kDiffusePs));
  m_device->SetRenderState(D3DRS_POINTSIZE, FloatBits(16.0f));
  // No size written: D3DRS_POINTSIZE.
  m_device->SetVertexShader(Vs(kPassVs));
  Image img = DrawPoint();
  EXPECT_TRUE(ColorNear(img.At(kSize / 2 + 6, kSize / 2 - 6), kGreen, 0));
  EXPECT_TRUE(ColorNear(img.At(kSize / 2 + 10, kSize / 2), kBlack, 0));
  // A written size is clamped to POINTSIZE_MIN / _MAX.
  m_device->SetVertexShader(
      Vs("vs_2_0\ndcl_position v0\ndcl_color v1\ndef c0, 16, 0, 0, 0\n"
         "mov oPos, v0\nmov oD0, v1\nmov oPts, c0.x\n"));
  m_device->SetRenderState(D3DRS_POINTSIZE_MAX, FloatBits(4.0f));
  img = DrawPoint();
  EXPECT_TRUE(ColorNear(img.At(kSize / 2, kSize / 2), kGreen, 0));
  EXPECT_TRUE(ColorNear(img.At(kSize / 2 + 6, kSize / 2), kBlack, 0));
  m_device->SetRenderState(D3DRS_POINTSIZE_MAX, FloatBits(64.0f));
  m_device->SetRenderState(D3DRS_POINTSIZE_MIN, FloatBits(24.0f));
  m_device->SetVertexShader(Vs(kPassVs));
  img = DrawPoint();
  EXPECT_TRUE(ColorNear(img.At(kSize / 2 + 10, kSize / 2), kGreen, 0));
  m_device->SetRenderState(D3DRS_POINTSIZE_MIN, FloatBits(1.0f));
  // Sprites: the pixel shader's coordinates run from (0, 0) at the top left
  // to (1, 1) at the bottom right, with and without a vertex shader.
  m_device->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
  m_device->SetRenderState(D3DRS_POINTSIZE, FloatBits(32.0f));
  m_device->SetPixelShader(
      Ps("ps_2_0\ndcl t0\ndef c0, 0, 0, 0, 1\nmov r0, c0\nmov r0.xy, t0\nmov oC0, r0\n"));
  for (bool shader : {true, false}) {
    m_device->SetVertexShader(shader ? Vs(kPassVs) : nullptr);
    img = DrawPoint();
    uint32_t topLeft = img.At(kSize / 2 - 12, kSize / 2 - 12),
             bottomRight = img.At(kSize / 2 + 12, kSize / 2 + 12);
    EXPECT_LT(Red(topLeft), 64) << shader;
    EXPECT_LT(Green(topLeft), 64) << shader;
    EXPECT_GT(Red(bottomRight), 192) << shader;
    EXPECT_GT(Green(bottomRight), 192) << shader;
  }
  m_device->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
}

TEST_F(ShaderStateTest, FogDepthAndFactorsFollowTheDrawingPath) {
  // Green geometry fogged towards red: the red channel is 255 * (1 - f).
  m_device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  m_device->SetRenderState(D3DRS_FOGCOLOR, kRed);
  D3DMATRIX squeeze = Identity();
  squeeze._33 = 0.5f;  // not perspective: z 0.8 projects to 0.4
  struct Row {
    const char *what;
    bool vertexShader;
    DWORD vertexMode, tableMode;
    float start, end, z;
    bool squeezed;
    int red;
  } rows[] = {
      {"vertex fog, the shader writes none", true, D3DFOG_LINEAR, D3DFOG_NONE, 0, 1, 0.5f, false, 255},
      {"table fog, start equals end", true, D3DFOG_NONE, D3DFOG_LINEAR, 0.5f, 0.5f, 0.5f, false, 255},
      {"table fog, start equals end, fixed function", false, D3DFOG_NONE, D3DFOG_LINEAR, 0.5f, 0.5f, 0.25f,
       false, 255},
      {"table fog, vertex shader, orthographic: z", true, D3DFOG_NONE, D3DFOG_LINEAR, 0, 1, 0.25f, false, 64},
      {"table fog, fixed function, projected z", false, D3DFOG_NONE, D3DFOG_LINEAR, 0, 1, 0.8f, true, 102},
  };
  // Each row with the fixed-function pixel side and with a pixel shader.
  IDirect3DPixelShader9 *ps = Ps(kDiffusePs);
  for (bool pixelShader : {false, true})
    for (const Row &r : rows) {
      m_device->SetVertexShader(r.vertexShader ? Vs(kPassVs) : nullptr);
      m_device->SetPixelShader(pixelShader ? ps : nullptr);
      m_device->SetRenderState(D3DRS_FOGVERTEXMODE, r.vertexMode);
      m_device->SetRenderState(D3DRS_FOGTABLEMODE, r.tableMode);
      m_device->SetRenderState(D3DRS_FOGSTART, FloatBits(r.start));
      m_device->SetRenderState(D3DRS_FOGEND, FloatBits(r.end));
      D3DMATRIX projection = r.squeezed ? squeeze : Identity();
      m_device->SetTransform(D3DTS_PROJECTION, &projection);
      uint32_t c = DrawQuad(kGreen, r.z).At(kSize / 2, kSize / 2);
      EXPECT_NEAR(Red(c), r.red, 3) << r.what << (pixelShader ? ", pixel shader" : "");
      EXPECT_NEAR(Green(c), 255 - r.red, 3) << r.what << (pixelShader ? ", pixel shader" : "");
    }
  m_device->SetPixelShader(nullptr);
  // Pre-transformed vertices: table fog reads their z (0.25), not 1 / rhw.
  m_device->SetVertexShader(nullptr);
  m_device->SetRenderState(D3DRS_FOGSTART, FloatBits(0.0f));
  m_device->SetRenderState(D3DRS_FOGEND, FloatBits(1.0f));
  struct T {
    float x, y, z, rhw;
    D3DCOLOR c;
  } quad[4] = {{-0.5f, -0.5f, 0.25f, 0.5f, kGreen},
               {kSize - 0.5f, -0.5f, 0.25f, 0.5f, kGreen},
               {kSize - 0.5f, kSize - 0.5f, 0.25f, 0.5f, kGreen},
               {-0.5f, kSize - 0.5f, 0.25f, 0.5f, kGreen}};
  m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  Clear();
  EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(T)), D3D_OK);
  uint32_t c = ReadTarget().At(kSize / 2, kSize / 2);
  EXPECT_NEAR(Red(c), 64, 3);
  EXPECT_NEAR(Green(c), 191, 3);
  m_device->SetVertexDeclaration(m_decl);
}

TEST_F(ShaderStateTest, FogFactorsFromSpecialValuesSaturate) {
  // Fog factors are taken into [0, 1]; one that is not a number fogs fully.
  m_device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  m_device->SetRenderState(D3DRS_FOGCOLOR, kRed);
  m_device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  m_device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    float fog;
    int red;
  } rows[] = {{std::numeric_limits<float>::quiet_NaN(), 255}, {inf, 0}, {-inf, 255}, {-1.0f, 255},
              {2.0f, 0},                                      {0.25f, 191}};
  IDirect3DVertexShader9 *vs =
      Vs("vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\nmov oFog, c0.x\n");
  IDirect3DPixelShader9 *ps = Ps(kDiffusePs);
  m_device->SetVertexShader(vs);
  for (bool pixelShader : {false, true})
    for (const Row &r : rows) {
      m_device->SetPixelShader(pixelShader ? ps : nullptr);
      const float c0[4] = {r.fog, 0, 0, 0};
      m_device->SetVertexShaderConstantF(0, c0, 1);
      uint32_t c = DrawQuad(kGreen).At(kSize / 2, kSize / 2);
      EXPECT_NEAR(Red(c), r.red, 3) << "fog " << r.fog << (pixelShader ? ", pixel shader" : "");
      EXPECT_NEAR(Green(c), 255 - r.red, 3) << "fog " << r.fog << (pixelShader ? ", pixel shader" : "");
    }
  m_device->SetPixelShader(nullptr);
  m_device->SetVertexShader(nullptr);
  // Fixed-function linear fog whose range lies below the distance gives a
  // negative factor: fully fogged; above it, none.
  for (float start : {-2.0f, 2.0f}) {
    m_device->SetRenderState(D3DRS_FOGSTART, FloatBits(start));
    m_device->SetRenderState(D3DRS_FOGEND, FloatBits(start + 1.0f));
    uint32_t c = DrawQuad(kGreen, 0.25f).At(kSize / 2, kSize / 2);
    EXPECT_NEAR(Red(c), start < 0 ? 255 : 0, 3) << "fog start " << start;
  }
  m_device->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

TEST_F(ShaderStateTest, BumpLuminanceScalesTheNextTextureUnclamped) {
  // An X8L8V8U8 bump map with no offset and luminance 128, over a grey
  // texture: the sample is scaled by L * scale + offset, which may pass 1.
  IDirect3DTexture9 *bump = nullptr, *grey = nullptr;
  ASSERT_EQ(m_device->CreateTexture(2, 2, 1, 0, D3DFMT_X8L8V8U8, D3DPOOL_MANAGED, &bump, nullptr), D3D_OK);
  ASSERT_EQ(m_device->CreateTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &grey, nullptr), D3D_OK);
  m_objects.push_back(bump);
  m_objects.push_back(grey);
  EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_LEGACYBUMPMAP,
                                     D3DRTYPE_TEXTURE, D3DFMT_X8L8V8U8),
            D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(bump->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch)[x] = 0x00800000;  // L 128
  bump->UnlockRect(0);
  ASSERT_EQ(grey->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch)[x] = 0xFF808080;
  grey->UnlockRect(0);
  m_device->SetTexture(0, bump);
  m_device->SetTexture(1, grey);
  m_device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  struct Row {
    float scale, offset;
    int grey;
  } rows[] = {{2.0f, 0.25f, 160}, {0.5f, 0.0f, 32}, {1.5f, -0.25f, 64}};
  IDirect3DPixelShader9 *ps = Ps("ps_1_1\ntex t0\ntexbeml t1, t0\nmov r0, t1\n");
  for (bool shader : {false, true})
    for (const Row &r : rows) {
      // The luminance states belong to the bump stage (0) without shaders and
      // to the sampled stage (1) with texbeml.
      const DWORD stage = shader ? 1 : 0;
      m_device->SetTextureStageState(stage, D3DTSS_BUMPENVLSCALE, FloatBits(r.scale));
      m_device->SetTextureStageState(stage, D3DTSS_BUMPENVLOFFSET, FloatBits(r.offset));
      if (shader) {
        m_device->SetPixelShader(ps);
      } else {
        m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAPLUMINANCE);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        m_device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      }
      uint32_t c = DrawQuad(kGreen).At(kSize / 2, kSize / 2);
      EXPECT_NEAR(Red(c), r.grey, 3) << "scale " << r.scale << " offset " << r.offset << (shader ? ", texbeml" : "");
      EXPECT_NEAR(Blue(c), r.grey, 3) << "scale " << r.scale << " offset " << r.offset << (shader ? ", texbeml" : "");
    }
  m_device->SetPixelShader(nullptr);
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  m_device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
  m_device->SetTexture(1, nullptr);
}

TEST_F(ShaderStateTest, InstancedStreamsAdvanceOncePerInstance) {
  // Stream 0: one small quad; stream 1: per instance an offset and a colour.
  // Three instances of an indexed draw land side by side.
  static const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                               {1, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
                                               {1, 8, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                               D3DDECL_END()};
  IDirect3DVertexDeclaration9 *decl = nullptr;
  ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &decl), D3D_OK);
  m_objects.push_back(decl);
  const float quad[4][3] = {{-1, 1, 0.5f}, {-0.5f, 1, 0.5f}, {-0.5f, -1, 0.5f}, {-1, -1, 0.5f}};
  struct Instance {
    float dx, dy;
    D3DCOLOR c;
  } instances[3] = {{0, 0, kRed}, {0.75f, 0, kGreen}, {1.5f, 0, 0xFF0000FF}};
  const WORD indices[6] = {0, 1, 2, 0, 2, 3};
  IDirect3DVertexBuffer9 *geometry = nullptr, *perInstance = nullptr;
  IDirect3DIndexBuffer9 *ib = nullptr;
  ASSERT_EQ(m_device->CreateVertexBuffer(sizeof quad, 0, 0, D3DPOOL_MANAGED, &geometry, nullptr), D3D_OK);
  ASSERT_EQ(m_device->CreateVertexBuffer(sizeof instances, 0, 0, D3DPOOL_MANAGED, &perInstance, nullptr), D3D_OK);
  ASSERT_EQ(m_device->CreateIndexBuffer(sizeof indices, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  m_objects.insert(m_objects.end(), {geometry, perInstance, ib});
  void *p = nullptr;
  geometry->Lock(0, 0, &p, 0), std::memcpy(p, quad, sizeof quad), geometry->Unlock();
  perInstance->Lock(0, 0, &p, 0), std::memcpy(p, instances, sizeof instances), perInstance->Unlock();
  ib->Lock(0, 0, &p, 0), std::memcpy(p, indices, sizeof indices), ib->Unlock();
  m_device->SetVertexDeclaration(decl);
  m_device->SetVertexShader(Vs("vs_2_0\ndcl_position v0\ndcl_texcoord1 v1\ndcl_color v2\n"
                               "mov r0, v0\nadd r0.xy, r0, v1\nmov oPos, r0\nmov oD0, v2\n"));
  m_device->SetStreamSource(0, geometry, 0, 12);
  m_device->SetStreamSource(1, perInstance, 0, sizeof(Instance));
  m_device->SetIndices(ib);
  EXPECT_EQ(m_device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 3), D3D_OK);
  EXPECT_EQ(m_device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1), D3D_OK);
  UINT setting = 0;
  m_device->GetStreamSourceFreq(0, &setting);
  EXPECT_EQ(setting, D3DSTREAMSOURCE_INDEXEDDATA | 3);
  Clear();
  EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  Image img = ReadTarget();
  // Quads over x in [0, 16), [24, 40) and [48, 64) of the 64-pixel target.
  EXPECT_TRUE(ColorNear(img.At(8, 32), kRed, 0));
  EXPECT_TRUE(ColorNear(img.At(32, 32), kGreen, 0));
  EXPECT_TRUE(ColorNear(img.At(56, 32), 0xFF0000FF, 0));
  EXPECT_TRUE(ColorNear(img.At(20, 32), kBlack, 0));
  // Back to one instance, then settings Direct3D refuses.
  EXPECT_EQ(m_device->SetStreamSourceFreq(0, 1), D3D_OK);
  EXPECT_EQ(m_device->SetStreamSourceFreq(1, 1), D3D_OK);
  EXPECT_EQ(m_device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INSTANCEDATA | 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(m_device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA | 1),
            D3DERR_INVALIDCALL);
  m_device->SetStreamSource(0, nullptr, 0, 0);
  m_device->SetStreamSource(1, nullptr, 0, 0);
  m_device->SetIndices(nullptr);
  m_device->SetVertexDeclaration(m_decl);
}

TEST_F(ShaderStateTest, Ps1ReadsConstantsClampedToPlusMinusOne) {
  // red = c0.x + c1.x with c0.x = 2 (read as 1) and c1.x = -0.5.
  const float c[8] = {2, 0, 0, 1, -0.5f, 0, 0, 0};
  m_device->SetPixelShaderConstantF(0, c, 2);
  struct Row {
    const char *ps;
    int red;
  } rows[] = {
      {"ps.1.1\nadd r0, c0, c1\n", 128},
      {"ps.1.4\ndef c2, 4, 0, 0, 1\nadd r0, c2, c1\n", 128},
      {"ps_2_0\nadd r0, c0, c1\nmov oC0, r0\n", 255},  // not clamped from model 2 on
  };
  for (const Row &r : rows) {
    m_device->SetPixelShader(Ps(r.ps));
    EXPECT_NEAR(Red(DrawQuad(kGreen).At(8, 8)), r.red, 1) << r.ps;
  }
}

TEST_F(ShaderStateTest, Model3ColourAndFogVaryingsArriveUnclamped) {
  // oD0 = (2, 0.5, -1): red 2 * 0.25 = 0.5 and green -1 + 1.5 = 0.5 unclamped
  // (0.25 and 1 if clamped); the fog output 0.25 arrives as blue.
  m_device->SetVertexShader(
      Vs("vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_color o1\ndcl_fog o2\ndef c0, 2, 0.5, -1, 1\n"
         "def c1, 0.25, 0, 0, 0\nmov o0, v0\nmov o1, c0\nmov o2, c1.x\n"));
  m_device->SetPixelShader(
      Ps("ps_3_0\ndcl_color v0\ndcl_fog v1\ndef c0, 0.25, 1, 1, 1\ndef c1, 0, 1.5, 0, 0\n"
         "mul r0, v0, c0\nadd r0.y, v0.z, c1.y\nmov r0.z, v1.x\nmov r0.w, c0.w\nmov oC0, r0\n"));
  EXPECT_TRUE(ColorNear(DrawQuad(kGreen).At(8, 8), D3DCOLOR_ARGB(255, 128, 128, 64), 2));
}

TEST_F(ShaderStateTest, Ps3PositionInputsOfIndexOneOrMoreLinkLikeOtherVaryings) {
  // The vertex shader passes a value through position 1 (and 2); the pixel
  // shader reads it back.
  m_device->SetVertexShader(
      Vs("vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_position1 o1\ndcl_position2 o2\n"
         "def c0, 0.25, 0.5, 0.75, 1\nmov o0, v0\nmov o1, c0\nmov o2, c0.wzyx\n"));
  m_device->SetPixelShader(
      Ps("ps_3_0\ndcl_position1 v0\ndcl_position2 v1\nmov r0, v0\nmov r0.z, v1.x\nmov oC0, r0\n"));
  EXPECT_TRUE(ColorNear(DrawQuad(kGreen).At(kSize / 2, kSize / 2), D3DCOLOR_ARGB(255, 64, 128, 255), 2));
  // Position 0 is the pixel's own (vPos): declaring it is refused, with no
  // shader handed out.
  std::vector<uint32_t> code = Assemble("ps_3_0\ndcl_position v0\nmov oC0, v0\n");
  ASSERT_FALSE(code.empty());
  IDirect3DPixelShader9 *ps = nullptr;
  EXPECT_EQ(m_device->CreatePixelShader(reinterpret_cast<const DWORD *>(code.data()), &ps),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(ps, nullptr);
}

}  // namespace

// The GL error check that the platform suites also run under: with
// FROSTMERE_GL_CHECK set, the first GL error ends the process with its message.
TEST(GlErrorCheck, AnyGlErrorAbortsWithItsMessage) {
  // The rasteriser's threads do not survive a plain fork: the child runs the
  // test binary afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        setenv("FROSTMERE_GL_CHECK", "1", 1);
        PlatformD3D9ForceHeadless(true);
        IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
        IDirect3DDevice9 *device = nullptr;
        D3DPRESENT_PARAMETERS pp;
        if (d3d && SUCCEEDED(CreateHeadlessDevice(d3d, 16, 16, pp, &device))) {
          device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);  // leaves its context current
          glBindTexture(GL_TEXTURE_2D, 0xDEAD);                    // not a texture name
        }
        std::exit(0);
      },
      "GL error");
}
