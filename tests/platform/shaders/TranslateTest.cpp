// Generated GLSL: every shader model and instruction family compiles and
// links in a real GL context, and programs with known results render them.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>

#include "GlHarness.h"
#include "ShaderTestSupport.h"

using namespace d3d9;

namespace {

// Copies position, colour and the first texture coordinate straight through, so pixel shaders
// under test receive the quad's colour in v0 and its coordinates in t0.
const char *kPassVs =
    "vs_2_0\ndcl_position v0\ndcl_color v1\ndcl_texcoord0 v2\nmov oPos, v0\nmov oD0, v1\nmov oT0, v2\n";
// Writes the interpolated colour unchanged, so a vertex shader under test only has to link.
const char *kPassPs = "ps_2_0\ndcl v0\nmov oC0, v0\n";

// Declares `gl` in the test body; ASSERT_NE returns from the test and marks it failed when no
// context exists.
#define REQUIRE_GL()                \
  GlHarness *gl = GlHarness::Get(); \
  ASSERT_NE(nullptr, gl) << "no OpenGL 3.3 context";

struct Program {
  std::string vs, ps;
};

// AssembleAndTranslate has already recorded any translation failure, and linking still runs on
// whatever source came out. Returns 0 when linking fails; otherwise it returns a program that the
// caller must delete with glDeleteProgram.
unsigned LinkPair(GlHarness *gl, const std::string &vsText, const std::string &psText) {
  GlslShader vs = AssembleAndTranslate(vsText), ps = AssembleAndTranslate(psText);
  std::string log;
  unsigned p = gl->Link(vs.source, ps.source, &log);
  EXPECT_NE(p, 0u) << log << "\n--- vertex\n" << vs.source << "\n--- pixel\n" << ps.source;
  return p;
}

TEST(ShaderGlsl, EveryModelCompilesAndLinks) {
  REQUIRE_GL();
  const char *vertex[] = {
      // vs_1_1: matrices, lighting helpers, a0 and the partial-precision forms
      "vs.1.1\ndcl_position v0\ndcl_normal v3\ndcl_texcoord0 v7\nm4x4 oPos, v0, c0\nm3x3 r0.xyz, v3, c4\n"
      "dp3 r1.x, r0, c8\nlit r2, r1\ndst r3, r2, r1\nexpp r4, r1.x\nlogp r4.y, r1.x\nmov a0.x, v7.x\n"
      "mad oD0, r2.y, c[a0.x + 10], c9\nmov oT0.xy, v7\nmax r5, r1, c9\nmin r5, r5, c9\nslt r5, r5, c9\n"
      "sge r6, r5, c9\nfrc r6, r6\nrcp r6.w, r6.x\nrsq r6.z, r6.y\nexp r7, r6.x\nlog r7.y, r6.x\n"
      "mov oFog, r7.x\nmov oPts, c9.x\nmov oT1, r6\n",
      // vs_2_0: loops, subroutines, static branches, sincos
      "vs_2_0\ndef c100, 1, 0, 0, 0\ndefi i0, 4, 0, 1, 0\ndefb b0, true\ndcl_position v0\ndcl_blendweight "
      "v1\n"
      "dcl_blendindices v2\ndcl_tangent v3\ndcl_binormal v4\nmov r0, c100\nloop aL, i0\nadd r0, r0, c[aL + "
      "20]\n"
      "endloop\nrep i0\nadd r0.x, r0.x, c100.x\nendrep\nif b0\ncall l0\nelse\nmov r0.y, c100.y\nendif\n"
      "callnz l1, !b1\nsincos r1.xy, r0.x, c101, c102\nsgn r2, r0, r3, r4\nnrm r3, v3\ncrs r4.xyz, v3, v4\n"
      "abs r5, r4\nmova a0.x, v2.x\nm4x3 r6.xyz, v0, c[a0.x + 30]\nmov oPos, r0\nmov oT0, r1\nmov oT1, r2\n"
      "mov oT2, r3\nmov oT3, r4\nmov oT4, r5\nmov oT5, r6\nret\nlabel l0\nadd r0, r0, v1\nret\nlabel l1\n"
      "if_gt r0.x, r0.y\nmov r0.z, c100.x\nendif\nret\n",
      // vs_3_0: declared outputs, predicates, relative output, texldl
      "vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_2d s0\ndcl_position o0\ndcl_color o1\ndcl_texcoord0 "
      "o2\n"
      "dcl_texcoord1 o3\ndcl_fog o4\ndcl_tangent o5\ndefi i0, 2, 0, 1, 0\nmov o0, v0\ntexldl r0, v1, s0\n"
      "setp_gt p0, r0, c0\n(p0) mov r0, c1\n(!p0.x) add r0.x, r0.x, c2.x\nmov o1, r0\nloop aL, i0\n"
      "mov o[aL + 2], v1\nbreakp p0.x\nendloop\nmov o4, c3.x\nmov o5, c4\n",
  };
  // Each vertex shader is linked against the pass-through pixel shader, and the pixel list below
  // is linked against the pass-through vertex shader.
  for (const char *vs : vertex) {
    unsigned p = LinkPair(gl, vs, kPassPs);
    if (p) glDeleteProgram(p);
  }
  const char *pixel[] = {
      "ps.1.1\ntex t0\ntexbem t1, t0\ntexcoord t2\nmul_x2 r0, t0, v0\nmad_d2 r1, t1_bx2, v1_bias, 1-r0\n"
      "lrp r0.rgb, c0, r0, r1\n+cnd r0.a, r0.a, c1, c2\n",
      "ps.1.1\ntex t0\ntexm3x2pad t1, t0_bx2\ntexm3x2tex t2, t0_bx2\ndp3_sat r0, t2, v0\n",
      "ps.1.2\ntex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3vspec t3, t0_bx2\nmov r0, t3\n",
      "ps.1.3\ntex t0\ntexreg2ar t1, t0\ntexdp3tex t2, t0\ntexm3x3pad t3, t0\nmul r0, t1, t2\n",
      "ps.1.3\ntex t0\ntexbeml t1, t0\ntexkill t2\ncmp r0, t0, t1, c0\n",
      "ps.1.4\ndef c0, 1, 0.5, 0.25, 0\ntexld r0, t0\ntexcrd r1.rgb, t1_dz\nbem r2.rg, r1, r0\nphase\n"
      "texld r2, r2\nmul r0, r0, r2\ncnd r0, r1, r0, c0\ntexdepth r5\n",
      "ps_2_0\ndcl t0.xy\ndcl t1\ndcl v0\ndcl_2d s0\ndcl_cube s1\ntexld r0, t0, s0\ntexldp r1, t1, s1\n"
      "texldb r2, t1, s0\ndp2add r3, r0, r1, c0.x\ntexkill t1\nmov oC0, r0\nmov oC1, r3\nmov oDepth, r3.x\n",
      "ps_3_0\ndcl_texcoord0 v0\ndcl_color v1\ndcl vPos.xy\ndcl vFace\ndcl_2d s2\ndsx r0, v0\ndsy r1, v0\n"
      "texldd r2, v0, s2, r0, r1\nif_lt vFace, c0.x\nmov r2, vPos.xyxy\nendif\nmov oC0, r2\n",
  };
  for (const char *ps : pixel) {
    unsigned p = LinkPair(gl, kPassVs, ps);
    if (p) glDeleteProgram(p);
  }
}

using Pixels = std::vector<std::array<float, 4>>;

::testing::AssertionResult Near(const std::array<float, 4> &a, std::array<float, 4> e, float tol = 0.01f) {
  // The tolerance is absolute and per component. The first component outside it fails the check
  // and prints both vectors.
  for (int i = 0; i < 4; ++i)
    if (std::fabs(a[i] - e[i]) > tol)
      return ::testing::AssertionFailure()
             << "(" << a[0] << ", " << a[1] << ", " << a[2] << ", " << a[3] << ") expected (" << e[0] << ", "
             << e[1] << ", " << e[2] << ", " << e[3] << ")";
  return ::testing::AssertionSuccess();
}

// A quad over the whole target with the given colour and texture coordinates
// (u, v at the corners: top-left, top-right, bottom-right, bottom-left).
void Quad(GlHarness::Vertex q[4], float extent, std::array<float, 4> color, const float uv[4][4]) {
  // These are clip-space corners with fixed depth 0.5 and w 1. With extent 1 and a pass-through
  // vertex shader, the quad exactly fills the target.
  const float xy[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  for (int i = 0; i < 4; ++i) {
    q[i] = {{xy[i][0] * extent, xy[i][1] * extent, 0.5f, 1},
            {color[0], color[1], color[2], color[3]},
            {uv[i][0], uv[i][1], uv[i][2], uv[i][3]}};
  }
}

// Texture coordinates run from 0 to 1 across the quad, in the corner order Quad uses, with r 0 and
// q 1.
const float kCornerUv[4][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};

TEST(ShaderGlsl, TransformAndTextureTimesDiffuse) {
  REQUIRE_GL();
  unsigned p = LinkPair(gl,
                        "vs.1.1\ndcl_position v0\ndcl_color v1\ndcl_texcoord0 v2\nm4x4 oPos, v0, c0\n"
                        "mov oD0, v1\nmov oT0, v2\n",
                        "ps.1.1\ntex t0\nmul r0, t0, v0\n");
  ASSERT_NE(p, 0u);
  // Each constant register takes four floats, so the first 16 are c0..c3. They form a diagonal
  // matrix (0.5, 0.5, 1, 1), and m4x4 therefore halves x and y.
  float vsc[1024] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  unsigned tex = gl->Texture2x2(texels);
  GlHarness::Vertex q[4];
  Quad(q, 2.0f, {0.5f, 0.5f, 0.5f, 1}, kCornerUv);  // the matrix halves the quad to the viewport
  Pixels px = gl->Draw(p, q, vsc, nullptr, 4, tex);
  // Each expectation is one texel's colour times the diffuse (0.5, 0.5, 0.5, 1): RGB is halved and
  // alpha is kept.
  EXPECT_TRUE(Near(px[0], {0.5f, 0, 0, 1}));
  EXPECT_TRUE(Near(px[3], {0, 0.5f, 0, 1}));
  EXPECT_TRUE(Near(px[12], {0, 0, 0.5f, 1}));
  EXPECT_TRUE(Near(px[15], {0.5f, 0.5f, 0.5f, 1}));
  glDeleteTextures(1, &tex);
  glDeleteProgram(p);
}

// First case: texcrd gives r2 = (0.2, 0.4, 0.6). mul_x2 makes 2·(0.05, 0.2, 0.45) = (0.1, 0.4,
// 0.9), and alpha is 1 − 0.75 = 0.25. Adding c1_bx2 = 2·c1 − 1 = (0.5, 0, −0.5) gives (0.6, 0.4,
// 0.4).
TEST(ShaderGlsl, ArithmeticWithKnownResults) {
  REQUIRE_GL();
  // Second case: 1/4 = 0.25, 1/√16 = 0.25, 1/√(1+4+4) = 1/3, and cmp picks c0.w = 0.5 because c0.z
  // is −1. Third case: 2^3·0.25 = 2, 2^3 = 8, log2(2) = 1 and frac(1.75) = 0.75. The expected 2
  // and 8 lie above 1, so the read-back must keep unclamped values.
  struct Case {
    const char *ps;
    std::array<float, 4> expected;
  } cases[] = {
      {"ps.1.4\ndef c0, 0.25, 0.5, 0.75, 1.0\ndef c1, 0.75, 0.5, 0.25, 0\ntexcrd r2.rgb, t0\n"
       "mul_x2 r0.rgb, r2, c0\n+mov r0.a, 1-c0.b\nadd r0.rgb, r0, c1_bx2\n",
       {0.6f, 0.4f, 0.4f, 0.25f}},
      {"ps_2_0\ndef c0, 4.0, 16.0, -1.0, 0.5\ndef c1, 1.0, 2.0, 2.0, 0.0\nrcp r0.x, c0.x\nrsq r0.y, c0.y\n"
       "dp3 r1.x, c1, c1\nrsq r1.x, r1.x\nmov r0.z, r1.x\ncmp r0.w, c0.z, c0.z, c0.w\nmov oC0, r0\n",
       {0.25f, 0.25f, 1.0f / 3, 0.5f}},
      {"ps_2_0\ndef c0, 2.0, 3.0, 0.25, 1.75\npow r0.x, c0.x, c0.y\nmul r0.x, r0.x, c0.z\nexp r0.y, c0.y\n"
       "log r0.z, c0.x\nfrc r0.w, c0.w\nmov oC0, r0\n",
       {2, 8, 1, 0.75f}},
      // constants from the block: c5 set by the caller
      {"ps_2_0\ndef c0, 0.5, 0.5, 0.5, 0.5\nmad r0, c5, c0, c0\nmov_sat oC0, r0\n", {0.75f, 0.5f, 1, 0}},
  };
  // No def sets c5, so the fourth case reads it from here at float index 5·4 = 20. mad gives
  // 0.5·(0.5, 0, 2, −1) + 0.5 = (0.75, 0.5, 1.5, 0), and _sat clamps z to 1.
  float psc[1024] = {};
  psc[20] = 0.5f, psc[21] = 0, psc[22] = 2, psc[23] = -1;
  // The same coordinates at every corner keep t0 constant over the quad, so any pixel, here px[5],
  // gives the same result.
  const float uv[4][4] = {
      {0.2f, 0.4f, 0.6f, 1}, {0.2f, 0.4f, 0.6f, 1}, {0.2f, 0.4f, 0.6f, 1}, {0.2f, 0.4f, 0.6f, 1}};
  GlHarness::Vertex q[4];
  Quad(q, 1, {1, 1, 1, 1}, uv);
  for (const Case &c : cases) {
    unsigned p = LinkPair(gl, kPassVs, c.ps);
    if (!p) continue;
    Pixels px = gl->Draw(p, q, nullptr, psc);
    EXPECT_TRUE(Near(px[5], c.expected)) << c.ps;
    glDeleteProgram(p);
  }
}

// Trace with v2.x = 0 and i0 = (2, 0, 1), which gives two passes. In the first pass a0 = 0·3 = 0
// reads the zero registers c10..c12 and adds nothing, and r1.x becomes 1. In the second pass a0 =
// 3 reads c13..c15, whose doubled rows times weight 0.5 give back (x, y, 0.5), with w 1 from c0.
TEST(ShaderGlsl, SkinningLoopThroughAddressRegister) {
  REQUIRE_GL();
  // Two bones picked through a0 from the texture coordinate; bone 0 is zero,
  // bone 1 doubles, each weighs 0.5: only correct indexing puts the quad on
  // screen. The colour sums c[aL + 20] over the loop.
  unsigned p = LinkPair(gl,
                        "vs_2_0\ndef c0, 0, 0, 0, 1\ndef c1, 3, 0.5, 1, 0\ndef c3, 0, 0, 0, 0\n"
                        "defi i0, 2, 0, 1, 0\ndcl_position v0\ndcl_texcoord0 v2\nmov r0, c0\nmov r4, c3\n"
                        "mov r1.x, v2.x\nloop aL, i0\nmul r2.x, r1.x, c1.x\nmova a0.x, r2.x\n"
                        "dp4 r3.x, v0, c[a0.x + 10]\ndp4 r3.y, v0, c[a0.x + 11]\ndp4 r3.z, v0, c[a0.x + 12]\n"
                        "mad r0.xyz, r3, c1.y, r0\nadd r1.x, r1.x, c1.z\nadd r4, r4, c[aL + 20]\nendloop\n"
                        "mov oPos, r0\nmov oD0, r4\n",
                        kPassPs);
  ASSERT_NE(p, 0u);
  float vsc[1024] = {};
  // Stores register reg at floats reg·4 to reg·4+3. Registers that are not set stay zero, which
  // makes c10..c12 the zero bone.
  auto set = [&](int reg, std::array<float, 4> v) {
    for (int i = 0; i < 4; ++i) vsc[reg * 4 + i] = v[i];
  };
  set(13, {2, 0, 0, 0});
  set(14, {0, 2, 0, 0});
  set(15, {0, 0, 2, 0});
  set(20, {0.25f, 0, 0.5f, 0.5f});
  set(21, {0.5f, 0.25f, 0, 0.25f});
  GlHarness::Vertex q[4];
  Quad(q, 1, {1, 1, 1, 1}, kCornerUv);
  for (auto &v : q) v.tex[0] = 0;  // first bone index
  Pixels px = gl->Draw(p, q, vsc, nullptr);
  // r4 sums c20 + c21 = (0.75, 0.25, 0.5, 0.75) over both passes. Opposite corners carrying that
  // colour show that the quad covers the whole target.
  EXPECT_TRUE(Near(px[0], {0.75f, 0.25f, 0.5f, 0.75f}));
  EXPECT_TRUE(Near(px[15], {0.75f, 0.25f, 0.5f, 0.75f}));
  glDeleteProgram(p);
}

TEST(ShaderGlsl, VertexFogFactorBlendsTowardsFogColour) {
  REQUIRE_GL();
  unsigned p = LinkPair(gl, "vs_2_0\ndcl_position v0\nmov oPos, v0\nmov oFog, c4.x\n",
                        "ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0\n");
  ASSERT_NE(p, 0u);
  float vsc[1024] = {};
  // Float 16 is c4.x, so oFog is 0.25 at every vertex.
  vsc[16] = 0.25f;
  GlHarness::Vertex q[4];
  Quad(q, 1, {1, 1, 1, 1}, kCornerUv);
  Pixels fogged =
      gl->Draw(p, q, vsc, nullptr, 4, 0, {{"uFogParams", {0, 0, 0, 1}}, {"uFogColor", {0, 0, 1, 1}}});
  // This matches a fog factor of 0.25: 0.25·white + 0.75·blue = (0.25, 0.25, 1).
  EXPECT_TRUE(Near(fogged[5], {0.25f, 0.25f, 1, 1}));
  Pixels clear =
      gl->Draw(p, q, vsc, nullptr, 4, 0, {{"uFogParams", {0, 0, 0, 0}}, {"uFogColor", {0, 0, 1, 1}}});
  // Only uFogParams.w differs from the first draw, and with 0 the shader's white comes through
  // unchanged.
  EXPECT_TRUE(Near(clear[5], {1, 1, 1, 1}));
  glDeleteProgram(p);
}

TEST(ShaderGlsl, TexkillAndAlphaTestDiscard) {
  REQUIRE_GL();
  unsigned p = LinkPair(gl, kPassVs, "ps_2_0\ndef c0, 1, 0, 0, 0.5\ndcl t0\ntexkill t0\nmov oC0, c0\n");
  ASSERT_NE(p, 0u);
  // u runs from −1 on the left to 1 on the right. texkill discards when any of x, y or z is
  // negative, so it removes the left half.
  const float uv[4][4] = {{-1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {-1, 0, 0, 1}};
  GlHarness::Vertex q[4];
  Quad(q, 1, {1, 1, 1, 1}, uv);
  Pixels px = gl->Draw(p, q, nullptr, nullptr);
  EXPECT_TRUE(Near(px[0], {0, 0, 0, 0}));  // u < 0: killed
  EXPECT_TRUE(Near(px[3], {1, 0, 0, 0.5f}));
  // Alpha test (greater than 200) runs after the shader: alpha 128 fails.
  px = gl->Draw(p, q, nullptr, nullptr, 4, 0, {{"uAlphaTest", {5, 200, 0, 0}}});
  // A pixel rejected by the alpha test reads the same as one removed by texkill.
  EXPECT_TRUE(Near(px[3], {0, 0, 0, 0}));
  glDeleteProgram(p);
}

TEST(ShaderGlsl, Model3FlowControl) {
  REQUIRE_GL();
  unsigned p = LinkPair(gl,
                        "vs_3_0\ndcl_position v0\ndcl_texcoord0 v2\ndcl_position o0\ndcl_texcoord0 o1\n"
                        "mov o0, v0\nmov o1, v2\n",
                        "ps_3_0\ndef c0, 0, 0, 0, 0\ndef c1, 0.125, 0.25, 0, 0\ndef c2, 0.5, 0, 0, 0\n"
                        "defi i0, 8, 0, 0, 0\ndcl_texcoord0 v0\nmov r0, c0\nrep i0\nadd r0, r0, c1\n"
                        "if_ge r0.x, c2.x\nbreak\nendif\nendrep\nif_lt v0.x, c0.x\nmov r0.z, c1.y\nelse\n"
                        "mov r0.z, c2.x\nendif\nmov r0.w, c1.x\nmov oC0, r0\n");
  ASSERT_NE(p, 0u);
  const float uv[4][4] = {{-1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {-1, 0, 0, 1}};
  GlHarness::Vertex q[4];
  Quad(q, 1, {1, 1, 1, 1}, uv);
  Pixels px = gl->Draw(p, q, nullptr, nullptr);
  // rep adds (0.125, 0.25) on each pass, and break fires once x reaches 0.5, after 4 of the 8
  // passes, leaving (0.5, 1). The left column (u < 0) takes z = 0.25, the right column takes 0.5,
  // and w is 0.125.
  EXPECT_TRUE(Near(px[4], {0.5f, 1, 0.25f, 0.125f}));
  EXPECT_TRUE(Near(px[7], {0.5f, 1, 0.5f, 0.125f}));
  glDeleteProgram(p);
}

// Needs no GL context. Each text must assemble and parse, so the failure comes from
// TranslateShader, and its reason must contain the given words.
TEST(ShaderGlsl, UntranslatableProgramsFail) {
  struct Case {
    const char *text;
    const char *why;
  } cases[] = {
      {"vs_2_0\nmov oPos, v0\n", "not declared"},
      {"vs_2_0\ndcl_position v0\nmov oPos, v0\nendif\n", "without"},
      {"vs_2_0\ndcl_position v0\nrep i0\nmov oPos, v0\n", "unclosed"},
      {"vs_2_0\ndcl_position v0\ncall l3\nmov oPos, v0\n", "undefined label"},
      {"vs_2_0\ndcl_position v0\nbreak\nmov oPos, v0\n", "outside a loop"},
      {"ps.1.1\ntexm3x3vspec t0, t1\nmov r0, t0\n", "does not exist"},
      {"vs_2_0\ndcl_position v0\ndefi i0, 1, 0, 0, 0\nrep i0\nendloop\nmov oPos, v0\n", "without"},
  };
  for (const Case &c : cases) {
    std::vector<uint32_t> code = Assemble(c.text);
    // ASSERT stops the whole test at the first text the assembler rejects, since the later steps
    // would read empty tokens.
    ASSERT_FALSE(code.empty()) << c.text;
    ShaderProgram p;
    std::string why;
    ASSERT_TRUE(ParseShaderBytecode(code.data(), code.size(), p, &why)) << why;
    GlslShader out;
    EXPECT_FALSE(TranslateShader(p, GlslOptions(), out, &why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

}  // namespace
