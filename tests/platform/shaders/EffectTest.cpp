// D3DX effects: an effect file with two techniques, parameters found by
// semantic, a define, both passes drawn and read back; the R16F target the
// water's depth pass renders into; malformed effect text.
#include <d3dx9.h>
#include <d3dx9effect.h>

#include <cmath>
#include <string>

#include "ShaderDeviceTest.h"
#include "platform/d3d9_test.h"

namespace {

// Reads an RCDATA resource of the running executable into a string of its exact size. An empty
// result means the resource was not found or not lockable, and callers treat that as a failed
// fixture.
std::string Fixture(const char *name) {
  HRSRC res = FindResourceA(nullptr, name, RT_RCDATA);
  if (!res) return "";
  HGLOBAL handle = LoadResource(nullptr, res);
  const char *bytes = static_cast<const char *>(LockResource(handle));
  return bytes ? std::string(bytes, SizeofResource(nullptr, res)) : "";
}

class EffectTest : public ShaderDeviceTest {
 protected:
  void TearDown() override {
    if (m_fx) {
      // Release must return 0, so nothing else still holds the effect. It runs before the base
      // class tears down.
      EXPECT_EQ(m_fx->Release(), 0u);
    }
    ShaderDeviceTest::TearDown();
  }
  HRESULT Create(const std::string &text, const D3DXMACRO *defines, std::string *errors = nullptr) {
    ID3DXBuffer *msgs = nullptr;
    HRESULT hr = D3DXCreateEffect(m_device, text.data(), (UINT)text.size(), defines, nullptr, 0, nullptr,
                                  &m_fx, &msgs);
    // Messages are read on every path, so text from a successful build also reaches errors.
    std::string text2 = TakeText(msgs);
    if (errors) *errors = text2;
    if (FAILED(hr)) {
      // A failed build must not leave an effect in m_fx.
      EXPECT_EQ(m_fx, nullptr);
    }
    return hr;
  }
  IDirect3DTexture9 *Solid(D3DCOLOR color) {
    IDirect3DTexture9 *t = nullptr;
    // A 1×1 managed texture, so it can be locked and written directly.
    EXPECT_EQ(m_device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    if (!t) return nullptr;
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    *static_cast<uint32_t *>(lr.pBits) = color;
    t->UnlockRect(0);
    m_objects.push_back(t);
    return t;
  }
  // Every pass of the current technique over the full-screen quad.
  void DrawAll(UINT expectedPasses) {
    UINT passes = 0;
    // Begin reports the technique's pass count. A mismatch with expectedPasses fails the test, but
    // the reported passes are still drawn.
    ASSERT_EQ(m_fx->Begin(&passes, 0), D3D_OK);
    EXPECT_EQ(passes, expectedPasses);
    for (UINT p = 0; p < passes; ++p) {
      // An ASSERT inside this void helper returns from DrawAll only; the calling test goes on.
      ASSERT_EQ(m_fx->BeginPass(p), D3D_OK);
      Quad(0xFFFFFFFF);
      ASSERT_EQ(m_fx->EndPass(), D3D_OK);
    }
    ASSERT_EQ(m_fx->End(), D3D_OK);
  }
  uint32_t Centre() {
    Image img = ReadTarget();
    return img.At(kSize / 2, kSize / 2);
  }
  ID3DXEffect *m_fx = nullptr;
};

TEST_F(EffectTest, TwoTechniquesFollowParametersSetBySemantic) {
  std::string text = Fixture("TWO_TECHNIQUES.FX");
  ASSERT_FALSE(text.empty());
  // USE_TEXTURE gets an empty definition, and the list ends with a null pair.
  const D3DXMACRO defines[] = {{"USE_TEXTURE", ""}, {nullptr, nullptr}};
  std::string errors;
  ASSERT_EQ(Create(text, defines, &errors), D3D_OK) << errors;

  D3DXHANDLE transform = m_fx->GetParameterBySemantic(nullptr, "WorldViewProjection");
  D3DXHANDLE tint = m_fx->GetParameterBySemantic(nullptr, "MATERIALDIFFUSE");
  D3DXHANDLE scale = m_fx->GetParameterBySemantic(nullptr, "Scale");
  D3DXHANDLE picture = m_fx->GetParameterBySemantic(nullptr, "DiffuseMap");
  ASSERT_TRUE(transform && tint && scale && picture);
  // Name and semantic must yield the same handle for one parameter.
  EXPECT_EQ(m_fx->GetParameterByName(nullptr, "Tint"), tint);
  EXPECT_EQ(m_fx->GetParameterBySemantic(nullptr, "NOSUCH"), nullptr);
  // Initial values come from the file.
  float s = 0;
  ASSERT_EQ(m_fx->GetFloat(scale, &s), D3D_OK);
  // The value read here is the one the file gives Scale, 1.0, since nothing has set it yet.
  EXPECT_FLOAT_EQ(s, 1.0f);

  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  ASSERT_EQ(m_fx->SetMatrix(transform, &identity), D3D_OK);
  D3DXVECTOR4 tintValue(0.5f, 1.0f, 0.5f, 1.0f);
  ASSERT_EQ(m_fx->SetVector(tint, &tintValue), D3D_OK);
  // Texel 0xFF80FFFF times tint (0.5, 1, 0.5): R = 0x80·0.5 = 0x40, G = 0xFF, B = 0xFF·0.5 ≈ 0x80,
  // giving 0xFF40FF80.
  ASSERT_EQ(m_fx->SetTexture(picture, Solid(0xFF80FFFF)), D3D_OK);

  // First technique: picture x tint.
  D3DXHANDLE tinted = m_fx->GetTechniqueByName("Tinted");
  // Technique 0 is Tinted, and it is current before any SetTechnique call.
  ASSERT_EQ(m_fx->GetTechnique(0), tinted);
  EXPECT_EQ(m_fx->GetCurrentTechnique(), tinted);
  // Blending is on before the pass, so the check below shows End restored it.
  m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  Clear();
  m_device->BeginScene();
  DrawAll(1);
  m_device->EndScene();
  EXPECT_TRUE(ColorNear(Centre(), 0xFF40FF80, 2));
  // End put back the state the pass changed.
  DWORD blend = 0;
  m_device->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
  EXPECT_EQ(blend, (DWORD)TRUE);

  // Second technique, two passes: base plus Added x Scale, blended additively.
  ASSERT_EQ(m_fx->SetTechnique(m_fx->GetTechnique(1)), D3D_OK);
  // Scale 0.5 weights the second pass.
  ASSERT_EQ(m_fx->SetFloat(scale, 0.5f), D3D_OK);
  Clear();
  m_device->BeginScene();
  DrawAll(2);
  m_device->EndScene();
  // base (0.125, 0.5, 0.25) + added (0.125, 0, 0)
  EXPECT_TRUE(ColorNear(Centre(), 0xFF408040, 3));

  // A transform moving the quad to the right half, by name as handle.
  D3DXMATRIX m;
  // Scaling x by 0.5 and putting 0.5 in _41, the row-vector translation, maps x from [−1, 1] to
  // [0, 1]: the right half.
  D3DXMatrixScaling(&m, 0.5f, 1.0f, 1.0f);
  m._41 = 0.5f;
  ASSERT_EQ(m_fx->SetMatrix("Transform", &m), D3D_OK);
  ASSERT_EQ(m_fx->SetTechnique("Tinted"), D3D_OK);
  Clear();
  m_device->BeginScene();
  DrawAll(1);
  m_device->EndScene();
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(kSize / 4, kSize / 2), 0xFF000000, 2));
  // The left quarter lies outside the moved quad. The right quarter reads exactly half the first
  // Tinted result (0x40→0x20, 0xFF→0x80, 0x80→0x40), with Scale still at 0.5.
  EXPECT_TRUE(ColorNear(img.At(3 * kSize / 4, kSize / 2), 0xFF208040, 3));
}

TEST_F(EffectTest, DefineSwitchesCodeAndCommitChangesTakesNewValues) {
  std::string text = Fixture("TWO_TECHNIQUES.FX");
  std::string errors;
  // No defines, so the USE_TEXTURE code is left out.
  ASSERT_EQ(Create(text, nullptr, &errors), D3D_OK) << errors;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  m_fx->SetMatrix(m_fx->GetParameterBySemantic(nullptr, "WORLDVIEWPROJECTION"), &identity);
  D3DXHANDLE tint = m_fx->GetParameterByName(nullptr, "Tint");
  D3DXVECTOR4 red(1, 0, 0, 1), blue(0, 0, 1, 1);
  m_fx->SetVector(tint, &red);
  UINT passes = 0;
  Clear();
  m_device->BeginScene();
  ASSERT_EQ(m_fx->Begin(&passes, 0), D3D_OK);
  ASSERT_EQ(m_fx->BeginPass(0), D3D_OK);
  Quad(0xFFFFFFFF);
  // Without USE_TEXTURE no picture is read: the tint alone.
  Image first = ReadTarget();
  m_fx->SetVector(tint, &blue);
  // CommitChanges hands the new tint to the pass already begun, so the second quad draws blue.
  ASSERT_EQ(m_fx->CommitChanges(), D3D_OK);
  // The halved quad redraws only the middle.
  Quad(0xFFFFFFFF, 0.5f, 0.5f);
  EXPECT_EQ(m_fx->EndPass(), D3D_OK);
  EXPECT_EQ(m_fx->End(), D3D_OK);
  m_device->EndScene();
  EXPECT_TRUE(ColorNear(first.At(kSize / 2, kSize / 2), 0xFFFF0000, 2));
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(kSize / 2, kSize / 2), 0xFF0000FF, 2));
  // The corner keeps the red of the first quad.
  EXPECT_TRUE(ColorNear(img.At(2, 2), 0xFFFF0000, 2));
  // Out of order calls are refused.
  EXPECT_EQ(m_fx->BeginPass(0), D3DERR_INVALIDCALL);
  EXPECT_EQ(m_fx->CommitChanges(), D3DERR_INVALIDCALL);
  EXPECT_EQ(m_fx->End(), D3DERR_INVALIDCALL);
}

TEST_F(EffectTest, SurvivesDeviceResetThroughLostAndResetCalls) {
  std::string errors;
  ASSERT_EQ(Create(Fixture("TWO_TECHNIQUES.FX"), nullptr, &errors), D3D_OK) << errors;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  m_fx->SetMatrix("Transform", &identity);
  D3DXVECTOR4 green(0, 1, 0, 1);
  m_fx->SetVector("Tint", &green);
  // Forces the lost state so the reset path can be exercised.
  ASSERT_TRUE(PlatformD3D9ForceDeviceLost(m_device));
  EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  // OnLostDevice must come before Reset, and OnResetDevice after it.
  ASSERT_EQ(m_fx->OnLostDevice(), D3D_OK);
  ASSERT_EQ(m_device->Reset(&m_pp), D3D_OK);
  ASSERT_EQ(m_fx->OnResetDevice(), D3D_OK);
  // Reset returns device state to its defaults, so the vertex declaration is set again before
  // drawing.
  m_device->SetVertexDeclaration(m_decl);
  Clear();
  m_device->BeginScene();
  DrawAll(1);
  m_device->EndScene();
  // Parameters set before the loss survive: the tint is still green.
  EXPECT_TRUE(ColorNear(Centre(), 0xFF00FF00, 2));
}

// Half-float to float, for reading an R16F surface.
float Half(uint16_t h) {
  int exponent = (h >> 10) & 31, mantissa = h & 1023;
  // Worked example: 37.25 = 1.0010101b × 2^5 is stored with exponent 20 and mantissa 168, and (168
  // | 1024) × 2^(20 − 25) = 1192/32 = 37.25. When the exponent is 0 the value is mantissa × 2^-24.
  float v =
      exponent == 0 ? std::ldexp((float)mantissa, -24) : std::ldexp((float)(mantissa | 1024), exponent - 25);
  return (h & 0x8000) ? -v : v;
}

TEST_F(EffectTest, R16FTargetKeepsValuesAboveOne) {
  // R16F must be accepted as a render-target texture format alongside an X8R8G8B8 display format.
  EXPECT_EQ(m_d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                     D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R16F),
            D3D_OK);
  // Ps writes Depth to red, a value far above 1 that an 8-bit target would clamp.
  const char *text =
      "float Depth : DEPTHVALUE;\n"
      "float4 Vs(float4 p : POSITION) : POSITION { return p; }\n"
      "float4 Ps() : COLOR { return float4(Depth, 0, 0, 1); }\n"
      "technique T { pass P { VertexShader = compile vs_2_0 Vs(); PixelShader = compile ps_2_0 Ps();\n"
      "  ZEnable = false; CullMode = None; } }\n";
  std::string errors;
  ASSERT_EQ(Create(text, nullptr, &errors), D3D_OK) << errors;
  ASSERT_EQ(m_fx->SetFloat(m_fx->GetParameterBySemantic(nullptr, "DEPTHVALUE"), 37.25f), D3D_OK);
  IDirect3DTexture9 *target = nullptr;
  ASSERT_EQ(m_device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R16F, D3DPOOL_DEFAULT, &target,
                                    nullptr),
            D3D_OK);
  m_objects.push_back(target);
  IDirect3DSurface9 *surface = nullptr, *old = nullptr, *copy = nullptr;
  target->GetSurfaceLevel(0, &surface);
  m_device->GetRenderTarget(0, &old);
  ASSERT_EQ(m_device->SetRenderTarget(0, surface), D3D_OK);
  // Cleared to 0 first, so the value read can only come from the draw.
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  m_device->BeginScene();
  DrawAll(1);
  m_device->EndScene();
  // A default-pool render target cannot be locked, so its data is copied into a system-memory
  // surface.
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(16, 16, D3DFMT_R16F, D3DPOOL_SYSTEMMEM, &copy, nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->GetRenderTargetData(surface, copy), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Pitch is in bytes, hence the char pointer. Row 8, element 8 (two bytes each) is the centre of
  // the 16×16 target.
  const uint16_t *row =
      reinterpret_cast<const uint16_t *>(static_cast<const char *>(lr.pBits) + 8 * lr.Pitch);
  // Near 37.25 half floats step by 1/32, and 37.25 itself is exact, so 0.05 allows only rounding.
  EXPECT_NEAR(Half(row[8]), 37.25f, 0.05f);
  copy->UnlockRect();
  // The old target goes back, and the references taken by GetSurfaceLevel and GetRenderTarget are
  // released.
  m_device->SetRenderTarget(0, old);
  copy->Release();
  surface->Release();
  old->Release();
}

TEST_F(EffectTest, MalformedEffectsFailWithAPlacedMessage) {
  const char *kVs = "float4 Vs(float4 p : POSITION) : POSITION { return p; }\n";
  const struct {
    const char *text, *message;
  } cases[] = {
      {"technique T { pass P { Bogus = 1; } }", "unknown state 'Bogus'"},
      {"technique T { pass P { ZEnable = maybe; } }", "bad value 'maybe'"},
      {"float4 x;\n", "no technique"},
      {"sampler2D S = sampler_state { Texture = <Missing>; };\ntechnique T { pass P { } }",
       "unknown texture"},
      {"#include \"other.fx\"\ntechnique T { pass P { } }", "#include is not supported"},
      {"#ifdef X\ntechnique T { pass P { } }\n", "missing #endif"},
      {"technique T { pass P { ZEnable = true; }", "unexpected end of file"},
      {"technique T { pass P { VertexShader = compile vs_2_0 Vs(Arg); } }", "arguments are not supported"},
      {"technique T { pass P { PixelShader = compile vs_2_0 Vs(); } }", "does not fit"},
      {"float4 a; float4 a;\ntechnique T { pass P { } }", "redefinition of 'a'"},
      {"technique T { pass P { VertexShader = compile vs_2_0 Missing(); } }", "entrypoint not found"},
      {"}\ntechnique T { pass P { } }", "unexpected '}'"},
  };
  for (const auto &c : cases) {
    std::string errors;
    // kVs is prepended so that cases naming Vs have an entry point.
    EXPECT_TRUE(FAILED(Create(std::string(kVs) + c.text, nullptr, &errors))) << c.text;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.text << "\n" << errors;
    // Every message must carry a (line,col) placement.
    EXPECT_NE(errors.find("): error"), std::string::npos) << errors;
    // Released between cases so the next Create starts from null, as its failure check expects.
    if (m_fx) m_fx->Release(), m_fx = nullptr;
  }
}

// The fixed-function set-ups ValidateDevice judges: refusals name the fault.
TEST_F(ShaderDeviceTest, ValidateDeviceJudgesTheStageSetUp) {
  struct Case {
    const char *what;
    DWORD colorOp, colorArg1, alphaOp, alphaArg1, mipFilter;
    HRESULT expected;
  };
  const Case cases[] = {
      {"texture x diffuse", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTEXF_NONE,
       D3D_OK},
      {"blend by factor", D3DTOP_BLENDFACTORALPHA, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TFACTOR,
       D3DTEXF_LINEAR, D3D_OK},
      {"alpha off, colour on", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTEXF_NONE,
       D3DERR_UNSUPPORTEDALPHAOPERATION},
      {"unknown operation", 99, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTEXF_NONE,
       D3DERR_UNSUPPORTEDCOLOROPERATION},
      {"unknown argument", D3DTOP_SELECTARG1, 9, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTEXF_NONE,
       D3DERR_UNSUPPORTEDCOLORARG},
      {"alpha replicate on alpha", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTEXF_NONE, D3DERR_UNSUPPORTEDALPHAARG},
      {"anisotropic mip filter", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
       D3DTEXF_ANISOTROPIC, D3DERR_UNSUPPORTEDTEXTUREFILTER},
  };
  m_device->SetTexture(0, Checker());
  // Each case sets all five values, so no case depends on the one before.
  for (const Case &c : cases) {
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, c.colorOp);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, c.colorArg1);
    m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
    m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alphaArg1);
    m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mipFilter);
    // Starts at 7 so the check below proves ValidateDevice writes 1 on success and 0 on a refusal.
    DWORD passes = 7;
    EXPECT_EQ(m_device->ValidateDevice(&passes), c.expected) << c.what;
    EXPECT_EQ(passes, c.expected == D3D_OK ? 1u : 0u) << c.what;
  }
  // A pixel shader replaces the stages: their set-up no longer matters.
  m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  // Colour op 99 is refused without a shader, as the unknown-operation case shows.
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, 99);
  m_device->SetPixelShader(Ps("ps.1.1\nmov r0, v0\n"));
  DWORD passes = 0;
  EXPECT_EQ(m_device->ValidateDevice(&passes), D3D_OK);
  // The shader is removed and a valid colour op restored, so the stage state does not leak.
  m_device->SetPixelShader(nullptr);
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
}

// A device reporting fewer texture operations refuses exactly those.
class LimitedOpsTest : public ShaderDeviceTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs. Every texture-op bit except BLENDFACTORALPHA stays.
    PlatformD3D9LimitTextureOpCaps(~(DWORD)D3DTEXOPCAPS_BLENDFACTORALPHA);
    ShaderDeviceTest::SetUp();
  }
  void TearDown() override {
    ShaderDeviceTest::TearDown();
    // All bits back on after teardown, so later tests see the full caps.
    PlatformD3D9LimitTextureOpCaps(0xFFFFFFFFu);
  }
};

TEST_F(LimitedOpsTest, RefusesOperationsTheCapsLeaveOut) {
  D3DCAPS9 caps;
  m_device->GetDeviceCaps(&caps);
  EXPECT_EQ(caps.TextureOpCaps & D3DTEXOPCAPS_BLENDFACTORALPHA, 0u);
  EXPECT_NE(caps.TextureOpCaps & D3DTEXOPCAPS_MODULATE, 0u);
  m_device->SetTexture(0, Checker());
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BLENDFACTORALPHA);
  DWORD passes = 0;
  // The operation the earlier validation test accepted with full caps is now refused.
  EXPECT_EQ(m_device->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  EXPECT_EQ(m_device->ValidateDevice(&passes), D3D_OK);
}

}  // namespace
