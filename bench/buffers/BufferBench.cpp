// Many small vertex buffers written and drawn every frame, three ways:
//   shared, batched:     every logical buffer written, then all drawn (one
//                        upload per block and frame);
//   shared, interleaved: each logical buffer written and drawn in turn (one
//                        frame per round: each draw's upload maps the busy block);
//   direct:              one Direct3D buffer per draw, locked with DISCARD.
// Prints milliseconds per frame of each and the ratio of direct to shared.
//   bench_buffers [buffers] [frames per round] [rounds]
#include <d3d9.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "platform/d3d9_test.h"

namespace {

constexpr UINT kSide = 128;
constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

struct TVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
};

// The four corners of a 2x2 quad for buffer i in frame f.
void FillQuad(TVertex *v, int i, int frame) {
  const float x = (float)((i * 7) % (kSide - 2)) - 0.5f, y = (float)((i / 61) % (kSide - 2)) - 0.5f;
  const D3DCOLOR c = 0xFF000000u | (DWORD)((i * 2654435761u + frame * 97u) & 0xFFFFFF);
  v[0] = {x, y, 0, 1, c};
  v[1] = {x + 2, y, 0, 1, c};
  v[2] = {x, y + 2, 0, 1, c};
  v[3] = {x + 2, y + 2, 0, 1, c};
}

double MillisecondsPerFrame(IDirect3DDevice9 *device, int frames, const std::function<void(int)> &frame) {
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    frame(f);
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  // Make sure the work is done before the clock stops.
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  device->GetRenderTarget(0, &target);
  device->CreateOffscreenPlainSurface(kSide, kSide, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  if (target && copy) device->GetRenderTargetData(target, copy);
  if (copy) copy->Release();
  if (target) target->Release();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count() / frames;
}

}  // namespace

int main(int argc, char **argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  PlatformD3D9ForceHeadless(true);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) {
    std::fprintf(stderr, "no Direct3D object\n");
    return 1;
  }
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = kSide;
  pp.BackBufferHeight = kSide;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  IDirect3DDevice9 *device = nullptr;
  if (FAILED(
          d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
    std::fprintf(stderr, "no device\n");
    return 1;
  }
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->SetDevice(device);
  cache->SetRenderState(D3DRS_LIGHTING, FALSE);
  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetFVF(kFVF);

  std::vector<CManagedVertexBufferPtr> shared;
  for (int i = 0; i < count; ++i)
    shared.push_back(CVertexBufferManager::GetInstance()->CreateManagedBuffer(
        4 * sizeof(TVertex), kFVF, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "bench"));
  std::vector<IDirect3DVertexBuffer9 *> direct(count, nullptr);
  for (int i = 0; i < count; ++i)
    device->CreateVertexBuffer(4 * sizeof(TVertex), D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, kFVF,
                               D3DPOOL_DEFAULT, &direct[i], nullptr);

  auto drawShared = [&](const CManagedVertexBufferPtr &b) {
    device->SetStreamSource(0, b->GetBuffer(), b->GetOffset(), sizeof(TVertex));
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  };
  auto batched = [&](int f) {
    for (int i = 0; i < count; ++i) FillQuad(static_cast<TVertex *>(shared[i]->Lock(true)), i, f);
    for (int i = 0; i < count; ++i) drawShared(shared[i]);
  };
  auto interleaved = [&](int f) {
    for (int i = 0; i < count; ++i) {
      FillQuad(static_cast<TVertex *>(shared[i]->Lock(true)), i, f);
      drawShared(shared[i]);
    }
  };
  auto perDraw = [&](int f) {
    for (int i = 0; i < count; ++i) {
      void *p = nullptr;
      if (FAILED(direct[i]->Lock(0, 0, &p, D3DLOCK_DISCARD))) continue;
      FillQuad(static_cast<TVertex *>(p), i, f);
      direct[i]->Unlock();
      device->SetStreamSource(0, direct[i], 0, sizeof(TVertex));
      device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    }
  };

  // One warm-up frame each (first uploads, program compilation).
  MillisecondsPerFrame(device, 1, batched);
  MillisecondsPerFrame(device, 1, interleaved);
  MillisecondsPerFrame(device, 1, perDraw);
  double best[3] = {1e30, 1e30, 1e30};
  for (int r = 0; r < rounds; ++r) {
    best[0] = std::min(best[0], MillisecondsPerFrame(device, frames, batched));
    // Every upload here locks a block the previous draws still use: one frame is plenty.
    best[1] = std::min(best[1], MillisecondsPerFrame(device, 1, interleaved));
    best[2] = std::min(best[2], MillisecondsPerFrame(device, frames, perDraw));
  }
  std::printf("%d buffers of 4 vertices, %d frames x %d rounds (best round)\n", count, frames, rounds);
  std::printf("shared, batched upload:   %8.2f ms/frame\n", best[0]);
  std::printf("shared, interleaved:      %8.2f ms/frame\n", best[1]);
  std::printf("one buffer per draw:      %8.2f ms/frame\n", best[2]);
  std::printf("ratio per-draw / shared batched:     %.2f\n", best[2] / best[0]);
  std::printf("ratio per-draw / shared interleaved: %.2f\n", best[2] / best[1]);
  std::printf("blocks: %zu, Direct3D buffers: shared %zu, direct %d\n",
              CVertexBufferManager::GetInstance()->GetBlocks().size(),
              CVertexBufferManager::GetInstance()->GetBlocks().size(), count);

  shared.clear();
  CVertexBufferManager::SetInstance(nullptr);
  for (IDirect3DVertexBuffer9 *b : direct)
    if (b) b->Release();
  cache->SetDevice(nullptr);
  device->Release();
  d3d->Release();
  return 0;
}
