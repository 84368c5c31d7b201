// Shaders through the device, read back pixel by pixel.
#include <d3dx9.h>
#include <d3dx9shader.h>

#include "ShaderDeviceTest.h"
#include "platform/diagnostics.h"

namespace {

// Row-major diagonal (0.5, 0.5, 1, 1). Loaded into c0–c3, m4x4 dots the position with each
// register, so x and y are halved and z and w are unchanged. The matrix is symmetric, so rows and
// columns load the same.
const float kHalf[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST_F(ShaderDeviceTest, CapsReportModel3) {
  D3DCAPS9 caps;
  ASSERT_EQ(m_device->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(3, 0));
  EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
  EXPECT_GE(caps.MaxVertexShaderConst, 256u);
}

TEST_F(ShaderDeviceTest, Vs11TransformWithPs11TextureTimesDiffuse) {
  m_device->SetVertexShader(
      Vs("vs.1.1\ndcl_position v0\ndcl_color v1\ndcl_texcoord0 v2\nm4x4 oPos, v0, c0\n"
         "mov oD0, v1\nmov oT0, v2\n"));
  m_device->SetPixelShader(Ps("ps.1.1\ntex t0\nmul r0, t0, v0\n"));
  m_device->SetVertexShaderConstantF(0, kHalf, 4);
  m_device->SetTexture(0, Checker());
  // Point filtering keeps each checker texel unblended, so the corner samples are exact colours.
  m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  Clear();
  m_device->BeginScene();
  Quad(0xFF808080, 0.5f, 2.0f);
  m_device->EndScene();
  Image img = ReadTarget();
  // mul r0, t0, v0 scales each texel by the 0x80 grey (about 0.502), so a full channel reads back
  // as 0x80 and each corner expects its texel halved.
  EXPECT_TRUE(ColorNear(img.At(4, 4), 0xFF800000, 2));
  EXPECT_TRUE(ColorNear(img.At(kSize - 5, 4), 0xFF008000, 2));
  EXPECT_TRUE(ColorNear(img.At(4, kSize - 5), 0xFF000080, 2));
  EXPECT_TRUE(ColorNear(img.At(kSize - 5, kSize - 5), 0xFF808080, 2));
}

TEST_F(ShaderDeviceTest, Ps14AndPs20Arithmetic) {
  m_device->SetVertexShader(
      Vs("vs_2_0\ndcl_position v0\ndcl_color v1\ndcl_texcoord0 v2\nmov oPos, v0\n"
         "mov oD0, v1\nmov oT0, v2\n"));
  // Case 1 traced: (0.2, 0.4, 0) × c0 × 2 = (0.1, 0.4, 0), and c1_bx2 = 2·c1 − 1 = (0.5, 0, −0.5).
  // The sum (0.6, 0.4, −0.5) saturates to 0x99, 0x66, 0x00, and alpha 1 − 0.75 = 0.25 gives 0x40.
  // Case 2: rcp and rsq both give 0.25, mul gives 0.25 × 0.5 = 0.125, and cmp takes c0.w = 0.5
  // because c0.z is negative.
  struct Case {
    const char *ps;
    D3DCOLOR expected;
  } cases[] = {
      // texcrd of a two-component set reads z = 0: (0.2, 0.4, 0) * 2 * c0 + c1_bx2, saturated by the target
      {"ps.1.4\ndef c0, 0.25, 0.5, 0.75, 1.0\ntexcrd r2.rgb, t0\nmul_x2 r0.rgb, r2, c0\n+mov r0.a, 1-c0.b\n"
       "add r0.rgb, r0, c1_bx2\n",
       0x40996600},
      {"ps_2_0\ndef c0, 4.0, 16.0, -1.0, 0.5\nrcp r0.x, c0.x\nrsq r0.y, c0.y\nmul r0.z, r0.x, c3.x\n"
       "cmp r0.w, c0.z, c0.z, c0.w\nmov oC0, r0\n",
       0x80404020},
  };
  // c1 feeds case 1's c1_bx2 and c3 feeds case 2's mul. Both are set once for the loop, while c0
  // comes from each shader's own def.
  float c1[4] = {0.75f, 0.5f, 0.25f, 0}, c3[4] = {0.5f, 0, 0, 0};
  m_device->SetPixelShaderConstantF(1, c1, 1);
  m_device->SetPixelShaderConstantF(3, c3, 1);
  for (const Case &c : cases) {
    m_device->SetPixelShader(Ps(c.ps));
    Clear();
    m_device->BeginScene();
    // All four vertices carry texture coordinate (0.2, 0.4), so every pixel computes the same
    // colour and the centre sample stands for all of them.
    Vertex v[4] = {{-1, 1, 0.5f, 0, 0.2f, 0.4f},
                   {1, 1, 0.5f, 0, 0.2f, 0.4f},
                   {1, -1, 0.5f, 0, 0.2f, 0.4f},
                   {-1, -1, 0.5f, 0, 0.2f, 0.4f}};
    // A fan of two triangles over the four vertices covers the whole target.
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(Vertex)), D3D_OK);
    m_device->EndScene();
    // X8R8G8B8 target: alpha reads back as 255.
    EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), c.expected | 0xFF000000, 2)) << c.ps;
  }
}

TEST_F(ShaderDeviceTest, HlslPairWithConstantsByRegister) {
  const char *vsText =
      "float4x4 WorldViewProjectionMatrix : register(c0);\nfloat4 Color : register(c10);\n"
      "struct O { float4 p : POSITION; float4 c : COLOR0; };\n"
      "O main(float4 p : POSITION) { O o; o.p = mul(p, WorldViewProjectionMatrix); o.c = Color; return o; "
      "}\n";
  const char *psText =
      "float4 Tint : register(c2);\nfloat4 main(float4 c : COLOR0) : COLOR { return c * Tint; }\n";
  ID3DXBuffer *vsCode = nullptr, *psCode = nullptr, *errors = nullptr;
  // The compiled buffers hold version-led token words that go straight to CreateVertexShader and
  // CreatePixelShader.
  ASSERT_EQ(D3DXCompileShader(vsText, (UINT)strlen(vsText), nullptr, nullptr, "main", "vs_2_0", 0, &vsCode,
                              &errors, nullptr),
            D3D_OK)
      << TakeText(errors);
  ASSERT_EQ(D3DXCompileShader(psText, (UINT)strlen(psText), nullptr, nullptr, "main", "ps_2_0", 0, &psCode,
                              &errors, nullptr),
            D3D_OK)
      << TakeText(errors);
  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
  ASSERT_EQ(m_device->CreateVertexShader(static_cast<const DWORD *>(vsCode->GetBufferPointer()), &vs),
            D3D_OK);
  ASSERT_EQ(m_device->CreatePixelShader(static_cast<const DWORD *>(psCode->GetBufferPointer()), &ps), D3D_OK);
  // The buffers are released once the shaders exist; the shader objects join m_objects.
  vsCode->Release();
  psCode->Release();
  m_objects.push_back(vs);
  m_objects.push_back(ps);
  m_device->SetVertexShader(vs);
  m_device->SetPixelShader(ps);
  // Columns of the matrix, one per register, as the effect code uploads a transposed matrix.
  m_device->SetVertexShaderConstantF(0, kHalf, 4);
  float color[4] = {1, 0.5f, 0.25f, 1}, tint[4] = {0.5f, 1, 1, 1};
  m_device->SetVertexShaderConstantF(10, color, 1);
  // Centre: colour (1, 0.5, 0.25) times tint (0.5, 1, 1) gives (0.5, 0.5, 0.25), which reads back
  // as 0x80, 0x80, 0x40.
  m_device->SetPixelShaderConstantF(2, tint, 1);
  Clear();
  m_device->BeginScene();
  Quad(0xFFFFFFFF, 0.5f, 1.0f);  // halved: covers the middle only
  m_device->EndScene();
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(kSize / 2, kSize / 2), 0xFF808040, 2));
  // Tolerance 0: nothing is drawn outside the halved quad, so the corner must read exactly
  // 0xFF000000.
  EXPECT_TRUE(ColorNear(img.At(2, 2), 0xFF000000, 0));
}

TEST_F(ShaderDeviceTest, VertexShaderWithFixedFunctionStagesAndClipPlane) {
  // The leaves path: a vertex shader feeding the texture stages.
  m_device->SetVertexShader(
      Vs("vs.1.1\ndcl_position v0\ndcl_color v1\ndcl_texcoord0 v2\nmov oPos, v0\n"
         "mov oD0, v1\nmov oT0, v2\n"));
  m_device->SetTexture(0, Checker());
  m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  // Stage 0 modulates the checker texel by the vertex colour, the same product the ps.1.1 test
  // computes in a shader.
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  // Clip plane 0 in clip space: keep x >= 0.
  float plane[4] = {1, 0, 0, 0};
  m_device->SetClipPlane(0, plane);
  // Bit 0 of the enable mask turns on plane 0 only.
  m_device->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  Clear();
  m_device->BeginScene();
  Quad(0xFF808080);
  m_device->EndScene();
  // Switched off again once the quad is drawn, so the plane does not stay on for later draws.
  m_device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(4, 4), 0xFF000000, 0));  // clipped
  // The right half keeps the modulated checker colours.
  EXPECT_TRUE(ColorNear(img.At(kSize - 5, 4), 0xFF008000, 2));
  EXPECT_TRUE(ColorNear(img.At(kSize - 5, kSize - 5), 0xFF808080, 2));
}

TEST_F(ShaderDeviceTest, OFogMatchesFixedFunctionVertexFog) {
  m_device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  m_device->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
  m_device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  float start = 0, end = 1;
  DWORD bits;
  // Fog start and end are floats passed as DWORD bit patterns, so they are copied bit for bit
  // rather than converted.
  std::memcpy(&bits, &start, 4);
  m_device->SetRenderState(D3DRS_FOGSTART, bits);
  std::memcpy(&bits, &end, 4);
  m_device->SetRenderState(D3DRS_FOGEND, bits);
  // Fixed function: identity transforms, depth 0.25 gives factor 0.75.
  Clear();
  m_device->BeginScene();
  Quad(0xFFFFFFFF, 0.25f);
  m_device->EndScene();
  // The fixed-function result becomes the reference for the shader draw.
  uint32_t fixed = ReadTarget().At(kSize / 2, kSize / 2);
  // 0.75 of the white vertex plus 0.25 of fog blue gives R = G = 0.75·255 ≈ 0xBF and B = 0xFF.
  EXPECT_TRUE(ColorNear(fixed, 0xFFBFBFFF, 3));
  // The shader writes the same factor itself.
  m_device->SetVertexShader(
      Vs("vs.1.1\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n"
         "mov oFog, c0.x\n"));
  float f[4] = {0.75f, 0, 0, 0};
  // c0.x = 0.75 is the factor that mov oFog copies.
  m_device->SetVertexShaderConstantF(0, f, 1);
  Clear();
  m_device->BeginScene();
  Quad(0xFFFFFFFF, 0.25f);
  m_device->EndScene();
  EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), fixed, 2));
  // Fog is switched back off so it does not carry into later draws.
  m_device->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

TEST_F(ShaderDeviceTest, SkinningLoopTexkillAndModel3Flow) {
  // The loop runs twice. r1.x counts 0 then 1, so a0.x = 3·r1.x is 0 then 3, and the dp4 rows come
  // first from c10–c12, then from c13–c15. Each result is added at weight c1.y = 0.5.
  m_device->SetVertexShader(
      Vs("vs_2_0\ndef c0, 0, 0, 0, 1\ndef c1, 3, 0.5, 1, 0\ndefi i0, 2, 0, 1, 0\n"
         "dcl_position v0\ndcl_texcoord0 v2\nmov r0, c0\nmov r1.x, c1.w\nloop aL, i0\n"
         "mul r2.x, r1.x, c1.x\nmova a0.x, r2.x\ndp4 r3.x, v0, c[a0.x + 10]\n"
         "dp4 r3.y, v0, c[a0.x + 11]\ndp4 r3.z, v0, c[a0.x + 12]\nmad r0.xyz, r3, c1.y, r0\n"
         "add r1.x, r1.x, c1.z\nendloop\nmov oPos, r0\nmov oT0, v2\n"));
  float bone1[12] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0};
  // The bone at c13–c15 scales x, y and z by 2.
  m_device->SetVertexShaderConstantF(13, bone1, 3);
  // Each rep adds (0.125, 0.25) to r0.xy. After four passes r0.x = 0.5 meets if_ge and breaks with
  // r0.y = 1, so the output is (0.5, 1, 0, 1), or 0x80FF00. r1 holds v0.y − 0.5 in every
  // component, so texkill drops the half where v < 0.5.
  m_device->SetPixelShader(
      Ps("ps_3_0\ndef c0, 0, 0, 0, 1\ndef c1, 0.125, 0.25, 0, 0\ndef c2, 0.5, 0, 0, 0\n"
         "defi i0, 8, 0, 0, 0\ndcl_texcoord0 v0\nmov r0, c0\nrep i0\nadd r0.xy, r0, c1\n"
         "if_ge r0.x, c2.x\nbreak\nendif\nendrep\nadd r1, v0.y, -c2.x\ntexkill r1\n"
         "mov oC0, r0\n"));
  Clear();
  m_device->BeginScene();
  Quad(0xFFFFFFFF);
  m_device->EndScene();
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(kSize / 2, 4), 0xFF000000, 0));  // v < 0.5: killed
  EXPECT_TRUE(ColorNear(img.At(kSize / 2, kSize - 5), 0xFF80FF00, 2));
}

TEST_F(ShaderDeviceTest, BadCodeFailsCreationWithOneLogLine) {
  static int logged;
  logged = 0;
  PlatformSetLogHook([](const char *) { ++logged; });
  // An opcode word no instruction uses.
  const DWORD unknownOpcode[] = {0xFFFF0200, 0x000000FF, 0x0000FFFF};
  // The same out-of-range temporary that the bytecode test rejects.
  const DWORD outOfRange[] = {0xFFFE0200, 0x02000001, 0x800F0028, 0x80E40000, 0x0000FFFF};
  // A model 4.0 version word, above the model 3.0 the caps report.
  const DWORD model4[] = {0xFFFF0400, 0x0000FFFF};
  IDirect3DPixelShader9 *ps = nullptr;
  IDirect3DVertexShader9 *vs = nullptr;
  EXPECT_EQ(m_device->CreatePixelShader(unknownOpcode, &ps), D3DERR_INVALIDCALL);
  EXPECT_EQ(m_device->CreateVertexShader(outOfRange, &vs), D3DERR_INVALIDCALL);
  EXPECT_EQ(m_device->CreatePixelShader(model4, &ps), D3DERR_INVALIDCALL);
  EXPECT_EQ(m_device->CreatePixelShader(reinterpret_cast<const DWORD *>(kElements), &ps), D3DERR_INVALIDCALL);
  PlatformSetLogHook(nullptr);
  // Failed creation leaves the out pointers null.
  EXPECT_EQ(ps, nullptr);
  EXPECT_EQ(vs, nullptr);
  // Exactly one log line per refused creation.
  EXPECT_EQ(logged, 4);
}

}  // namespace
