// What the adapter tells about the renderer behind it: vendor and memory.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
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
TEST(AdapterFacts, HeadlessDesktopIsTheVirtualMonitorsMode) {
  if (PlatformHasDisplay()) GTEST_SKIP() << "a display decides the monitors";
  struct Case {
    const char *text;
    UINT width, height, refresh;
  } cases[] = {{"1920x1080", 1920, 1080, 60}, {"1600x900@75", 1600, 900, 75}, {"wide", 1280, 720, 60}};
  const char *before = std::getenv("FROSTMERE_HEADLESS_MODE");
  const std::string saved = before ? before : "";
  PlatformD3D9ForceHeadless(true);
  for (const Case &c : cases) {
    setenv("FROSTMERE_HEADLESS_MODE", c.text, 1);
    IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    DEVMODEA monitor{};
    monitor.dmSize = sizeof monitor;
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &monitor));
    EXPECT_EQ(mode.Width, c.width) << c.text;
    EXPECT_EQ(mode.Height, c.height) << c.text;
    EXPECT_EQ(mode.RefreshRate, c.refresh) << c.text;
    EXPECT_EQ(mode.Width, monitor.dmPelsWidth) << c.text;
    EXPECT_EQ(mode.Height, monitor.dmPelsHeight) << c.text;
    d3d->Release();
  }
  if (before)
    setenv("FROSTMERE_HEADLESS_MODE", saved.c_str(), 1);
  else
    unsetenv("FROSTMERE_HEADLESS_MODE");
  PlatformD3D9ForceHeadless(false);
}
