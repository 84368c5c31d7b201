// D3DXCompileShader: HLSL with the register bindings an effect header writes,
// drawn through the generated GLSL; compiler messages in the
// "(line,col): error" form.
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "GlHarness.h"
#include "ShaderTestSupport.h"

using namespace d3d9;

namespace {

HRESULT Compile(const std::string &text, const char *profile, GlslShader &out, std::string *errors,
                const char *entry = "main") {
  ID3DXBuffer *code = nullptr, *msgs = nullptr;
  HRESULT hr = D3DXCompileShader(text.c_str(), (UINT)text.size(), nullptr, nullptr, entry, profile, 0, &code,
                                 &msgs, nullptr);
  if (errors) *errors = TakeText(msgs);
  if (SUCCEEDED(hr)) {
    EXPECT_NE(code, nullptr);
    if (!code) return E_FAIL;
    bool pixel = profile[0] == 'p';
    EXPECT_TRUE(TranslateShaderTokens(static_cast<const uint32_t *>(code->GetBufferPointer()),
                                      code->GetBufferSize() / 4, pixel, GlslOptions(), out));
    code->Release();
  } else {
    EXPECT_EQ(code, nullptr);
  }
  return hr;
}

// What an effect file's generated header and code look like.
const char *kVertex =
    "float4x4 WorldViewProjectionMatrix : register(c0);\n"
    "float4x3 BoneMatrices[2] : register(c4);\n"
    "float4 Color : register(c10);\n"
    "struct VS_OUTPUT { float4 Position : POSITION; float4 Diffuse : COLOR0; float2 Tex : TEXCOORD0;\n"
    "  float Fog : FOG; };\n"
    "VS_OUTPUT main(float4 Pos : POSITION, float3 Tangent : TANGENT, float2 Tex : TEXCOORD0) {\n"
    "  VS_OUTPUT o;\n"
    "  o.Position = mul(Pos, WorldViewProjectionMatrix);\n"
    "  o.Diffuse = Color + float4(mul(float4(Tangent, 1), BoneMatrices[1]), 0);\n"
    "  o.Tex = Tex;\n"
    "  o.Fog = 1;\n"
    "  return o;\n"
    "}\n";

const char *kPixel =
    "sampler Diffuse : register(s0);\n"
    "\n"
    "float4 Tint : register(c3);\n"
    "\n"
    "float4 main(float4 Color : COLOR0, float2 Tex : TEXCOORD0) : COLOR {\n"
    "  return tex2D(Diffuse, Tex) * Color * Tint;\n"
    "}\n";

TEST(ShaderHlsl, CompiledPairDrawsWithConstantsByRegister) {
  GlslShader vs, ps;
  std::string errors;
  ASSERT_EQ(Compile(kVertex, "vs_2_0", vs, &errors), D3D_OK) << errors;
  ASSERT_EQ(Compile(kPixel, "ps_2_0", ps, &errors), D3D_OK) << errors;
  EXPECT_EQ(vs.version, 200);
  EXPECT_TRUE(vs.writesFog);
  EXPECT_EQ(ps.samplerMask, 1u);
  EXPECT_EQ(ps.samplerType[0], kTex2D);
  // POSITION and TEXCOORD0 at the fixed locations, TANGENT at a free one.
  ASSERT_EQ(vs.inputs.size(), 3u);
  for (const ShaderInput &in : vs.inputs) {
    if (in.usage == 0) {
      EXPECT_EQ(in.location, 0u);
    } else if (in.usage == 5) {
      EXPECT_EQ(in.location, 7u);
    } else {
      EXPECT_EQ(in.usage, 6u);
      EXPECT_EQ(in.location, 15u);
    }
  }
  GlHarness *gl = GlHarness::Get();
  ASSERT_NE(nullptr, gl) << "no OpenGL 3.3 context";
  std::string log;
  unsigned p = gl->Link(vs.source, ps.source, &log);
  ASSERT_NE(p, 0u) << log << "\n" << vs.source << "\n" << ps.source;
  // Matrix: halves x and y (row vectors times the matrix, as D3D does).
  float vsc[1024] = {};
  float m[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // D3DX stores a float4x4 constant transposed, one column per register.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) vsc[r * 4 + c] = m[c * 4 + r];
  float color[4] = {0.25f, 0.5f, 0.5f, 1};
  for (int i = 0; i < 4; ++i) vsc[40 + i] = color[i];
  float psc[1024] = {};
  float tint[4] = {1, 1, 0.5f, 1};
  for (int i = 0; i < 4; ++i) psc[12 + i] = tint[i];
  const uint32_t texels[4] = {0xFFFFFFFF, 0xFF808080, 0xFF000000, 0xFFFFFFFF};
  unsigned tex = gl->Texture2x2(texels);
  GlHarness::Vertex q[4];
  const float xy[4][2] = {{-2, 2}, {2, 2}, {2, -2}, {-2, -2}};
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i)
    q[i] = {{xy[i][0], xy[i][1], 0.5f, 1}, {0, 0, 0, 0}, {uv[i][0], uv[i][1], 0, 1}};
  auto px = gl->Draw(p, q, vsc, psc, 4, tex);
  // Top-left texel is white: colour x tint; the tangent input is unbound (0,0,0,1)
  // so the bone term adds nothing.
  EXPECT_NEAR(px[0][0], 0.25f, 0.01f);
  EXPECT_NEAR(px[0][1], 0.5f, 0.01f);
  EXPECT_NEAR(px[0][2], 0.25f, 0.01f);
  EXPECT_NEAR(px[12][0], 0.0f, 0.01f);  // bottom-left texel is black
  glDeleteTextures(1, &tex);
  glDeleteProgram(p);
}

TEST(ShaderHlsl, InterfaceMatchesAssembledStages) {
  GlHarness *gl = GlHarness::Get();
  ASSERT_NE(nullptr, gl) << "no OpenGL 3.3 context";
  GlslShader vs, ps;
  ASSERT_EQ(Compile(kVertex, "vs_2_0", vs, nullptr), D3D_OK);
  ASSERT_EQ(Compile(kPixel, "ps_2_0", ps, nullptr), D3D_OK);
  GlslShader asmVs = AssembleAndTranslate(
      "vs_2_0\ndcl_position v0\ndcl_color v1\ndcl_texcoord0 v2\n"
      "mov oPos, v0\nmov oD0, v1\nmov oT0, v2\n");
  GlslShader asmPs = AssembleAndTranslate("ps_2_0\ndcl v0\nmov oC0, v0\n");
  std::string log;
  unsigned a = gl->Link(vs.source, asmPs.source, &log);
  EXPECT_NE(a, 0u) << log;
  unsigned b = gl->Link(asmVs.source, ps.source, &log);
  EXPECT_NE(b, 0u) << log;
  if (a) glDeleteProgram(a);
  if (b) glDeleteProgram(b);
}

TEST(ShaderHlsl, ErrorsNameLineAndColumn) {
  GlslShader out;
  std::string errors;
  std::string header = "float4 Color : register(c0);\n\n";
  EXPECT_EQ(Compile(header + "float4 main() : COLOR {\n  return Colour;\n}\n", "ps_2_0", out, &errors),
            D3DXERR_INVALIDDATA);
  std::smatch m;
  std::string first = errors.substr(0, errors.find('\n'));
  ASSERT_TRUE(std::regex_match(first, m, std::regex(".*\\((\\d+),(\\d+)\\):.*"))) << errors;
  EXPECT_EQ(m[1].str(), "4");  // the header lines count
  EXPECT_EQ(m[2].str(), "10");
  EXPECT_NE(first.find("error X"), std::string::npos);
  EXPECT_NE(first.find("Colour"), std::string::npos);

  EXPECT_EQ(Compile(kPixel, "ps_2_0", out, &errors, "nope"), D3DXERR_INVALIDDATA);
  EXPECT_NE(errors.find("): error"), std::string::npos) << errors;
  EXPECT_EQ(Compile(kPixel, "ps_9_9", out, &errors), D3DXERR_INVALIDDATA);
  EXPECT_NE(errors.find("(1,1): error"), std::string::npos) << errors;
  EXPECT_EQ(D3DXCompileShader(nullptr, 0, nullptr, nullptr, "main", "ps_2_0", 0, nullptr, nullptr, nullptr),
            D3DERR_INVALIDCALL);
}

// The entry point is a whole word before its parenthesis, however much white
// space stands between them (an effect file's text is read without a
// backtracking matcher).
TEST(ShaderHlsl, EntryPointIsAWordBeforeItsParenthesis) {
  const std::string body = "(float4 Color : COLOR0) : COLOR { return Color; }\n";
  struct Case {
    std::string text;
    bool found;
  } cases[] = {
      {"float4 main" + body, true},
      {"float4 main" + std::string(300000, ' ') + "\n" + body, true},
      {"float4 domain" + body, false},
      {"float4 mainly" + body, false},
      {"float4 main;\nfloat4 other" + body, false},
  };
  for (const Case &c : cases) {
    GlslShader out;
    std::string errors;
    const HRESULT hr = Compile(c.text, "ps_2_0", out, &errors);
    EXPECT_EQ(SUCCEEDED(hr), c.found) << c.text.substr(0, 40) << errors.substr(0, 200);
    if (!c.found) {
      EXPECT_NE(errors.find("entrypoint not found"), std::string::npos) << errors.substr(0, 200);
    }
  }
}

// The compiler's parser crashes on a global that reuses a sampler's name, so
// those are refused first; a sampler's name used elsewhere still compiles.
TEST(ShaderHlsl, GlobalReusingASamplerNameIsARedefinition) {
  const std::string body = "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv) * q; }\n";
  struct Case {
    std::string globals;
    bool compiles;
  } cases[] = {
      {"sampler s;\nfloat4 q;\n", true},
      {"float4 q;\nsampler2D s : register(s0);\n", true},
      {"sampler s;\nfloat s;\nfloat4 q;\n", false},
      {"sampler2D s : register(s0);\nfloat4 tint s : register(s0);\nfloat4 q;\n", false},
      {"#define NAME s\nsampler s;\nint NAME;\nfloat4 q;\n", false},
      {"sampler s;\nsampler s;\nfloat4 q;\n", false},
  };
  for (const Case &c : cases) {
    GlslShader out;
    std::string errors;
    const HRESULT hr = Compile(c.globals + body, "ps_2_0", out, &errors);
    if (c.compiles) {
      EXPECT_EQ(hr, D3D_OK) << c.globals << errors;
    } else {
      EXPECT_EQ(hr, D3DXERR_INVALIDDATA) << c.globals;
      EXPECT_NE(errors.find("error X3003: redefinition of 's'"), std::string::npos) << c.globals << errors;
    }
  }
}

// The front end crashes on this text (a mul of a float1 by a matrix with a
// stray character after it); it runs apart, so the caller gets an error and
// the next compile works.
TEST(ShaderHlsl, AFrontEndCrashIsAnErrorAndTheNextCompileWorks) {
  const std::string crashing =
      "float4x4 wvp : register(c0);\n"
      "struct O { float2 p : POSITION; float2 t : TEXCOORD0; };\n"
      "O main(float1 p : POSITION, float2 t : TEXCOORD0) { O o; o.p = mul(p, wvp); o.t = t; return o; ~\n";
  GlslShader out;
  std::string errors;
  EXPECT_EQ(Compile(crashing, "vs_2_0", out, &errors), D3DXERR_INVALIDDATA);
  EXPECT_NE(errors.find("error X"), std::string::npos) << errors;
  EXPECT_EQ(Compile(kPixel, "ps_2_0", out, &errors), D3D_OK) << errors;
}

// The state letters of this process's children named "frostmere-hlsl", by pid.
std::map<pid_t, char> HelperChildren() {
  std::map<pid_t, char> helpers;
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
    size_t close = line.rfind(')');
    size_t open = line.find('(');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && line.substr(open + 1, close - open - 1) == "frostmere-hlsl")
      helpers[static_cast<pid_t>(std::stol(name))] = state;
  }
  return helpers;
}

// The helper ends on its own once it has been idle; it is reaped then, not
// left a zombie until the next compile.
TEST(ShaderHlsl, AnIdleHelperThatEndsIsReaped) {
  // A text no cache holds, so that the helper runs.
  const std::string text = "// " + std::to_string(getpid()) + " " +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                           "\n" + kPixel;
  GlslShader out;
  std::string errors;
  ASSERT_EQ(Compile(text, "ps_2_0", out, &errors), D3D_OK) << errors;
  std::map<pid_t, char> helpers = HelperChildren();
  ASSERT_FALSE(helpers.empty()) << "no helper program ran the compile";
  // Idle helpers end after some seconds: each is gone, none stays a zombie.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!helpers.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    helpers = HelperChildren();
  }
  for (const auto &[pid, state] : helpers)
    ADD_FAILURE() << "helper " << pid << " is still there in state " << state;
  // The next compile starts a new helper.
  EXPECT_EQ(Compile(kVertex, "vs_2_0", out, &errors), D3D_OK) << errors;
}

}  // namespace
