// 2,000 characters of screen text per frame through one CachedText batch
// with the generated Western font, on a headless 1024 x 768 device, two ways:
//   redrawn:  the batch laid out once, drawn every frame;
//   rebuilt:  every frame Clear, 40 lines of 50 characters added, Render
//             (what the overlays and the shell do).
// Prints milliseconds per frame of each, and of an empty frame for reference.
//   bench_text [frames]
#include <d3d9.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "Engine/Graphics/BitmapFont.h"
#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/Graphics/CachedText.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "platform/d3d9_test.h"

namespace {

constexpr UINT kWidth = 1024, kHeight = 768;
constexpr int kLines = 40, kLineLength = 50;

double MillisecondsPerFrame(IDirect3DDevice9 *device, int frames, const std::function<void()> &frame) {
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    frame();
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  // The work is finished before the clock stops.
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  device->GetRenderTarget(0, &target);
  device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  if (target && copy) device->GetRenderTargetData(target, copy);
  if (copy) copy->Release();
  if (target) target->Release();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
}

void AddLines(CachedText &text) {
  for (int line = 0; line < kLines; ++line) {
    std::string s;
    for (int i = 0; i < kLineLength; ++i) s += static_cast<char>('!' + (line * 7 + i * 13) % 94);
    text.AddText(s, 4.0f, 4.0f + line * 18.0f, 1.0f, 0.9f, 0.6f, 1.0f, 0.4f);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
  PlatformD3D9ForceHeadless(true);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) {
    std::fprintf(stderr, "bench_text: no Direct3D\n");
    return 1;
  }
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferWidth = kWidth;
  params.BackBufferHeight = kHeight;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.BackBufferCount = 1;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.Windowed = TRUE;
  params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9 *device = nullptr;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params,
                               &device))) {
    std::fprintf(stderr, "bench_text: no device\n");
    return 1;
  }
  CDeviceStateManager::GetInstance()->SetDevice(device);
  double empty = 0, redrawn = 0, rebuilt = 0;
  {
    BitmapFont font;
    if (!font.LoadFromResource("NEWFONT.FNT") || !font.GetTexture()) {
      std::fprintf(stderr, "bench_text: the font did not load\n");
      return 1;
    }
    CachedText text;
    text.SetFont(&font);
    AddLines(text);
    text.Render();  // warm up: buffers and layout
    empty = MillisecondsPerFrame(device, frames, [] {});
    redrawn = MillisecondsPerFrame(device, frames, [&] { text.Render(); });
    rebuilt = MillisecondsPerFrame(device, frames, [&] {
      text.Clear();
      AddLines(text);
      text.Render();
    });
    std::printf("characters per frame: %d, quads drawn: %d, frames: %d\n", kLines * kLineLength,
                text.GetQuadCount(), frames);
  }
  std::printf("empty frame:          %.3f ms\n", empty);
  std::printf("cached text redrawn:  %.3f ms per frame\n", redrawn);
  std::printf("cleared, added, drawn: %.3f ms per frame\n", rebuilt);
  CVertexBufferManager::SetInstance(nullptr);
  CIndexBufferManager::SetInstance(nullptr);
  CDeviceStateManager::GetInstance()->SetDevice(nullptr);
  device->Release();
  d3d->Release();
  return 0;
}
