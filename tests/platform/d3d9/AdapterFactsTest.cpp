// What the adapter tells about the renderer behind it: vendor and memory.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HeadlessDevice.h"
#include "context.h"
#include "platform/d3d9_test.h"
#include "platform/video.h"
#include "platform/window.h"

TEST(AdapterFacts, VendorFromTheRendererTexts) {
  struct Case {
    const char *vendor, *renderer;
    DWORD id;
  } cases[] = {
      {"NVIDIA Corporation", "NVIDIA GeForce RTX 3060/PCIe/SSE2", 0x10DE},
      {"nouveau", "NV134", 0},
      {"Mesa", "NVIDIA GeForce GTX 1050 (nouveau)", 0x10DE},
      {"AMD", "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", 0x1002},
      {"X.Org", "AMD Radeon Graphics (renoir, LLVM 15.0.6)", 0x1002},
      {"ATI Technologies Inc.", "Radeon HD 5450", 0x1002},
      {"Intel", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 0x8086},
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", 0},
      {"VMware, Inc.", "softpipe", 0},
      {"", "", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(d3d9::VendorIdFromGLStrings(c.vendor, c.renderer), c.id) << c.renderer;
}

// The headless renderer is a software one: no PCI vendor, and no memory of
// its own (unknown, not the machine's RAM).
TEST(AdapterFacts, HeadlessRendererReportsItsMemory) {
  PlatformD3D9ForceHeadless(true);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  const d3d9::GLLimits &gl = d3d9::ProbeGL();
  EXPECT_EQ(id.VendorId, gl.vendorId);
  if (d3d9::IsSoftwareRenderer(gl.renderer)) {
    EXPECT_EQ(id.VendorId, 0u);
    EXPECT_EQ(PlatformGetVideoMemorySize(), 0u);
  }
  EXPECT_EQ(PlatformGetVideoMemorySize(), gl.videoMemory);
  // The device tells the same memory, as a 32-bit count.
  D3DPRESENT_PARAMETERS pp;
  IDirect3DDevice9 *device = nullptr;
  ASSERT_EQ(CreateHeadlessDevice(d3d, 64, 64, pp, &device), D3D_OK);
  const uint64_t expected = gl.videoMemory ? std::min<uint64_t>(gl.videoMemory, 0xFFF00000u) : 512u << 20;
  EXPECT_EQ(device->GetAvailableTextureMem(), expected);
  device->Release();
  d3d->Release();
  PlatformD3D9ForceHeadless(false);
}

// With no display the adapter's desktop is the window layer's virtual
// monitor, whichever way FROSTMERE_HEADLESS_MODE writes it.

// The adapter's desktop and the virtual monitor for each way of writing
// FROSTMERE_HEADLESS_MODE; the number of cases that disagree.
static int VirtualMonitorModeMismatches() {
  setenv("FROSTMERE_HEADLESS", "1", 1);
  struct Case {
    const char *text;
    UINT width, height, refresh;
  } cases[] = {{"1920x1080", 1920, 1080, 60}, {"1600x900@75", 1600, 900, 75}, {"wide", 1280, 720, 60}};
  int failures = 0;
  for (const Case &c : cases) {
    setenv("FROSTMERE_HEADLESS_MODE", c.text, 1);
    IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DDISPLAYMODE mode{};
    DEVMODEA monitor{};
    monitor.dmSize = sizeof monitor;
    if (!d3d || d3d->GetAdapterDisplayMode(0, &mode) != D3D_OK ||
        !EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &monitor) || mode.Width != c.width ||
        mode.Height != c.height || mode.RefreshRate != c.refresh || mode.Width != monitor.dmPelsWidth ||
        mode.Height != monitor.dmPelsHeight) {
      std::fprintf(stderr, "%s: adapter %ux%u@%u, monitor %lux%lu\n", c.text, mode.Width, mode.Height,
                   mode.RefreshRate, (unsigned long)monitor.dmPelsWidth, (unsigned long)monitor.dmPelsHeight);
      ++failures;
    }
    if (d3d) d3d->Release();
  }
  return failures;
}

// Whether there is a display is decided once per process, so the cases run
// in a fresh one and leave that decision to the tests that follow.
TEST(AdapterFacts, HeadlessDesktopIsTheVirtualMonitorsMode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(VirtualMonitorModeMismatches()), testing::ExitedWithCode(0), "")
      << "the adapter's desktop and the virtual monitor follow FROSTMERE_HEADLESS_MODE";
}
