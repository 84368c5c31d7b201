// The device-side program cache: linking, caching by key, failures logged once.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "GlHarness.h"
#include "ShaderTestSupport.h"
#include "d3d9/shader_program.h"
#include "platform/diagnostics.h"

using namespace d3d9;

namespace {

int g_logged = 0;

TEST(ShaderProgramCache, LinksCachesAndForgets) {
  ASSERT_NE(nullptr, GlHarness::Get()) << "no OpenGL 3.3 context";
  GlslShader vs = AssembleAndTranslate("vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n");
  GlslShader ps = AssembleAndTranslate("ps_2_0\ndcl v0\nmul oC0, v0, c2\n");
  ShaderProgramCache cache;
  LinkedShader *a = cache.Get("vs1|ps1", vs.source, ps.source);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->program, 0u);
  EXPECT_GE(a->uPixelOffset, 0);
  EXPECT_GE(a->uFogParams, 0);
  EXPECT_EQ(cache.Get("vs1|ps1", vs.source, ps.source), a);

  // Flat colours on both sides still link; a flat side against a smooth
  // side is the mismatch the helper exists to avoid.
  std::string flatVs = WithFlatColors(vs.source), flatPs = WithFlatColors(ps.source);
  EXPECT_NE(flatVs.find("flat out vec4 vDiffuse;"), std::string::npos);
  EXPECT_EQ(WithFlatColors(flatVs), flatVs);
  EXPECT_NE(cache.Get("vs1|ps1|flat", flatVs, flatPs), nullptr);

  g_logged = 0;
  PlatformSetLogHook([](const char *) { ++g_logged; });
  EXPECT_EQ(cache.Get("vs2|ps1", "#version 330 core\nvoid main() { nonsense; }\n", ps.source), nullptr);
  EXPECT_EQ(cache.Get("vs2|ps1", "#version 330 core\nvoid main() { nonsense; }\n", ps.source), nullptr);
  PlatformSetLogHook(nullptr);
  EXPECT_EQ(g_logged, 1);

  EXPECT_EQ(cache.Size(), 3u);
  cache.Forget("vs1|");
  EXPECT_EQ(cache.Size(), 1u);
}

}  // namespace
