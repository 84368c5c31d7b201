// The cost of one wallpaper frame on the presenter path, beside the frame's
// own drawing: GetRenderTargetData and a read-only lock of the back buffer
// (headless device), then the copy into the root's background pixmap with
// its announcement (a private Xvfb of the same size, a stand-in desktop not
// needed: the X server does the same work either way).
//
//   bench_desktop [--sizes 1280x720,1920x1080] [--frames 100]
#include <d3d9.h>
#include <platform/d3d9_test.h>
#include <platform/root_background.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "HeadlessDevice.h"
#include "XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// Read-back of the back buffer into a system-memory surface, per frame.
double ReadBackMs(int width, int height, int frames, std::vector<uint32_t> &pixels) {
  PlatformD3D9ForceHeadless(true);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return -1;
  D3DPRESENT_PARAMETERS pp;
  IDirect3DDevice9 *device = nullptr;
  if (FAILED(CreateHeadlessDevice(d3d, width, height, pp, &device))) {
    d3d->Release();
    return -1;
  }
  IDirect3DSurface9 *copy = nullptr, *target = nullptr;
  device->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  device->GetRenderTarget(0, &target);
  pixels.assign(size_t(width) * height, 0);
  double total = 0;
  for (int i = 0; i < frames && copy && target; ++i) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(i & 0xFF, 64, 128), 1.0f, 0);
    auto start = Clock::now();
    device->GetRenderTargetData(target, copy);
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      std::memcpy(pixels.data(), locked.pBits, pixels.size() * 4);
      copy->UnlockRect();
    }
    total += Milliseconds(start);
  }
  if (target) target->Release();
  if (copy) copy->Release();
  device->Release();
  d3d->Release();
  return total / frames;
}

double PixmapMs(int width, int height, int frames, std::vector<uint32_t> &pixels) {
  XvfbServer server;
  if (!server.Start(std::to_string(width) + "x" + std::to_string(height) + "x24")) return -1;
  setenv("DISPLAY", server.Display().c_str(), 1);
  PlatformRootBackground *background = PlatformOpenRootBackground();
  if (!background) return -1;
  double total = 0;
  for (int i = 0; i < frames; ++i) {
    pixels[size_t(i) % pixels.size()] ^= 0xFFFFFF;
    auto start = Clock::now();
    PlatformPresentRootBackground(background, pixels.data(), width, height, width * 4);
    total += Milliseconds(start);
  }
  PlatformCloseRootBackground(background);
  unsetenv("DISPLAY");
  return total / frames;
}

}  // namespace

int main(int argc, char **argv) {
  std::string sizes = "1280x720,1920x1080";
  int frames = 100;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--sizes") && i + 1 < argc) {
      sizes = argv[++i];
    } else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
      frames = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_desktop [--sizes WxH,...] [--frames N]\n");
      return 2;
    }
  }
  if (!XvfbServer::Installed()) {
    std::fprintf(stderr, "bench_desktop: Xvfb is not installed\n");
    return 1;
  }
  std::printf("%-10s %16s %16s %16s\n", "size", "read-back ms", "pixmap copy ms", "total ms/frame");
  std::stringstream list(sizes);
  std::string size;
  while (std::getline(list, size, ',')) {
    int width = 0, height = 0;
    if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) continue;
    std::vector<uint32_t> pixels;
    double readBack = ReadBackMs(width, height, frames, pixels);
    double copy = readBack < 0 ? -1 : PixmapMs(width, height, frames, pixels);
    std::printf("%-10s %16.2f %16.2f %16.2f\n", size.c_str(), readBack, copy, readBack + copy);
  }
  return 0;
}
