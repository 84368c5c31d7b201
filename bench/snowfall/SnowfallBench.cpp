// Per-frame cost of the snowfall and the light particles, headless at
// 1280x720: the simulation step alone, the step with the vertex fill and the
// draw (each frame read back, so the device has finished it), at the scene's
// flake count (50 a second living about 35 s) and at the buffers' 30000; and
// one lamp group of the scene's size and of all 26317 lamps of a full file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Scene/Object.h"
#include "Engine/SceneEffects/ParticleLights.h"
#include "Engine/SceneEffects/SnowfallParticleRenderer.h"
#include "Engine/Utils/TuningControl.h"
#include "HeadlessDevice.h"
#include "platform/d3d9_test.h"

namespace {

const UINT kWidth = 1280, kHeight = 720;

// One headless device, a fixed view and a read-back surface pair; tuning holds the values that
// Configure and ParticleLights give, and the two named objects are placed in Create.
struct Setup {
  IDirect3D9 *d3d = nullptr;
  IDirect3DDevice9 *device = nullptr;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  TuningControl tuning;
  Object emitter{"Dummy_Snow01"}, camera{"MainCamera01"};

  bool Create() {
    PlatformD3D9ForceHeadless(true);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp;
    // The null check on d3d short-circuits, so CreateHeadlessDevice is never called without it.
    if (!d3d || FAILED(CreateHeadlessDevice(d3d, kWidth, kHeight, pp, &device))) return false;
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    cache->SetDevice(device);
    D3DXMATRIX view, projection;
    D3DXVECTOR3 eye(0, -60, 20), at(0, 0, 10), up(0, 0, 1);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    // Aspect 16:9 equals 1280/720.
    D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 16.0f / 9.0f, 1.0f, 5000.0f);
    *cache->GetTransformSlot(D3DTS_VIEW) = view;
    *cache->GetTransformSlot(D3DTS_PROJECTION) = projection;
    // Written both into the state manager's cached slots and into the device, so the cache and the
    // device agree.
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    camera.SetLocalPosition(eye);
    camera.UpdateTransforms();
    // The emitter sits 120 units above the origin; Configure points it along -Z, so the flakes
    // fall down through the view.
    emitter.SetLocalPosition(D3DXVECTOR3(0, 0, 120));
    emitter.UpdateTransforms();
    device->GetRenderTarget(0, &target);
    device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    // Create fails if either read-back surface is missing, so Frame uses them without checking.
    return target && copy;
  }

  void Frame(const std::function<void()> &draw) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202840, 1.0f, 0);
    device->BeginScene();
    draw();
    device->EndScene();
    // There is no Present; the read-back waits until the device has finished the frame.
    device->GetRenderTargetData(target, copy);
  }

  void Destroy() {
    if (copy) copy->Release();
    if (target) target->Release();
    // The effects are destroyed while the device still exists.
    EffectManager::DestroyInstance();
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    cache->NotifyDeviceLost();
    cache->SetDevice(nullptr);
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
};

// The module with the scene's values; perSecond flakes a second.
void Configure(Setup &setup, CSnowfallParticleRenderer &snow, float perSecond) {
  const char *values[][2] = {
      {"Snowfall.ParticleLifeTimeFrom", "34"},
      {"Snowfall.ParticleLifeTimeTo", "36"},
      {"Snowfall.ParticleStartTransparenceTime", "3.9"},
      {"Snowfall.ParticleEndTransparenceTime", "2.2"},
      {"Snowfall.ParticleStartSizeFrom", "0.1"},
      {"Snowfall.ParticleStartSizeTo", "0.2"},
      {"Snowfall.ParticleMoveSpeedFrom", "12.1"},
      {"Snowfall.ParticleMoveSpeedTo", "17.1"},
      {"Snowfall.ParticleNoiseMoveStrength_x", "10"},
      {"Snowfall.ParticleNoiseMoveStrength_y", "10"},
      {"Snowfall.ParticleNoiseMoveFrequency", "0.2"},
      {"Snowfall.WindowWidth", "300"},
      {"Snowfall.EmitterAreaRadius", "300"},
      {"Snowfall.Renderer.NumWidthParticles", "2"},
      {"Snowfall.Renderer.NumHeightParticles", "2"},
      {"Snowfall.Renderer.NumParticlesOnTexture", "4"},
      {"Snowfall.Effect.ParticleColor.r", "0.83"},
      {"Snowfall.Effect.ParticleColor.g", "0.84"},
      {"Snowfall.Effect.ParticleColor.b", "0.96"},
      {"Snowfall.Effect.Light.ColorBlendDistance", "100"},
  };
  // Each name is given its value through the tuning control before the renderer registers with it
  // below.
  for (auto &v : values) setup.tuning.GetValue(v[0], std::strtof(v[1], nullptr));
  setup.tuning.GetValue("Snowfall.NumParticlePerSecond", perSecond);
  snow.GetEmitter().SetDirection(D3DXVECTOR3(0, 0, -1));
  snow.GetEmitter().SetObject(&setup.emitter);
  snow.RegisterTuning("Snowfall", &setup.tuning);
  snow.SetCamera(&setup.camera);
  // The warm-up: the list at its steady size.
  for (int step = 0; step < 400; ++step) snow.Update(0.1f);
}

void Snowfall(benchmark::State &state, float perSecond, bool draw) {
  Setup setup;
  if (!setup.Create()) {
    state.SkipWithError("no headless device");
    setup.Destroy();
    return;
  }
  {
    // Scoped so the renderer is destroyed before the snowfall camera is cleared and the device
    // released.
    CSnowfallParticleRenderer snow;
    Configure(setup, snow, perSecond);
    // One untimed frame, so the first timed frame does not pay for first use.
    setup.Frame([&] { snow.Render(); });
    for (auto _ : state) {
      if (draw)
        setup.Frame([&] {
          // Each step advances 0.04 s, 25 frames a second.
          snow.Update(0.04f);
          snow.Render();
        });
      else
        snow.Update(0.04f);
    }
    // The live flake count after the timed steps.
    state.counters["flakes"] = snow.GetParticleCount();
  }
  SetSnowfallCamera(nullptr);
  setup.Destroy();
}

void BM_SnowfallStep_Scene(benchmark::State &state) { Snowfall(state, 50, false); }
// 900 a second over a 34 to 36 s life would give 30600 to 32400 flakes, at least the buffers'
// 30000.
void BM_SnowfallStep_Full(benchmark::State &state) { Snowfall(state, 900, false); }
void BM_SnowfallStepAndDraw_Scene(benchmark::State &state) { Snowfall(state, 50, true); }
void BM_SnowfallStepAndDraw_Full(benchmark::State &state) { Snowfall(state, 900, true); }
// The frame alone, for the difference the snowfall makes.
void BM_EmptyFrame(benchmark::State &state) {
  Setup setup;
  if (!setup.Create()) {
    state.SkipWithError("no headless device");
    setup.Destroy();
    return;
  }
  for (auto _ : state) setup.Frame([] {});
  setup.Destroy();
}

void ParticleLights(benchmark::State &state, int lamps) {
  Setup setup;
  if (!setup.Create()) {
    state.SkipWithError("no headless device");
    setup.Destroy();
    return;
  }
  {
    IDirect3DTexture9 *texture = nullptr;
    setup.device->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    // Given before RegisterTuning, under the group name that the lights register with.
    setup.tuning.GetValue("ParticleLights.Bench.ParticleSize", 0.5f);
    CParticleLights lights;
    lights.SetTexture(texture);
    // A grid of rows of 200: x runs from -40 in steps of 0.4, y rises 0.5 per row, z cycles from 2
    // to 8. Lamp 201 sits at (-39.6, 0.5, 7); 26317 lamps fill 131 rows and 117 of a 132nd.
    for (int i = 0; i < lamps; ++i)
      lights.AddSourcePoint(D3DXVECTOR3(-40.0f + 80.0f * (i % 200) / 200, (i / 200) * 0.5f, 2 + (i % 7)),
                            D3DXVECTOR3(0, -1, 0));
    lights.RegisterTuning(&setup.tuning, "ParticleLights.Bench");
    // One untimed frame before the timed ones.
    setup.Frame([&] { lights.Render(); });
    for (auto _ : state) setup.Frame([&] { lights.Render(); });
    state.counters["lamps"] = lamps;
    if (texture) texture->Release();
  }
  setup.Destroy();
}
void BM_ParticleLights_Scene(benchmark::State &state) { ParticleLights(state, 160); }
void BM_ParticleLights_FullFile(benchmark::State &state) { ParticleLights(state, 26317); }

BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SnowfallStep_Scene)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SnowfallStep_Full)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SnowfallStepAndDraw_Scene)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SnowfallStepAndDraw_Full)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParticleLights_Scene)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParticleLights_FullFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
