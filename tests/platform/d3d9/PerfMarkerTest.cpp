// Performance markers become GL debug groups: a capture of the GL calls (here
// the debug output a capture tool also reads) shows each group by name,
// nested as begun, and a stray end touches nothing.
#include <platform/d3d9_test.h>

#include "D3D9TestSupport.h"
#include "GLDebugGroups.h"

namespace {

GLint GroupDepth() {
  GLint depth = 0;
  glGetIntegerv(GL_DEBUG_GROUP_STACK_DEPTH, &depth);
  return depth;
}

TEST_F(DeviceTest, PerformanceMarkersAreNamedNestedGLDebugGroups) {
  // A device call makes the device's context current.
  ASSERT_EQ(D3D_OK, m_device->BeginScene());
  const GLint base = GroupDepth();
  std::vector<std::string> trace;
  {
    GLGroupRecorder recorder;
    EXPECT_EQ(1, D3DPERF_BeginEvent(0xFFFFFFFF, L"Render_water_reflection_texture"));
    EXPECT_EQ(2, D3DPERF_BeginEvent(0xFF00FF00, L"Blur_water_reflection"));
    EXPECT_EQ(base + 2, GroupDepth());
    DrawScreenQuad(0, 0, 8, 8, 0xFFFF0000);
    EXPECT_EQ(1, D3DPERF_EndEvent());
    EXPECT_EQ(0, D3DPERF_EndEvent());
    EXPECT_EQ(base, GroupDepth());
    // An end without a begin is refused and leaves the context's stack alone.
    EXPECT_EQ(-1, D3DPERF_EndEvent());
    EXPECT_EQ(base, GroupDepth());
    trace = recorder.Trace();
  }
  EXPECT_EQ(D3D_OK, m_device->EndScene());
  const std::vector<std::string> expected = {"+Render_water_reflection_texture", "+Blur_water_reflection",
                                             "-", "-"};
  EXPECT_EQ(expected, trace);
}

TEST(PerfMarkers, WithoutACurrentDeviceContextNothingOpens) {
  PlatformD3D9ForgetCurrentContext();
  EXPECT_EQ(-1, D3DPERF_BeginEvent(0, L"Render_water"));
  EXPECT_EQ(-1, D3DPERF_EndEvent());
}

}  // namespace
