// The generated scene drawn through its main camera at 1280x720 on the
// headless device: frame time, and per frame the draw calls, the primitives
// (triangles) they draw and the state changes that reach the device after the
// state cache. The "WithSky" runs also draw the starry sky (catalogue stars,
// space backgrounds, moon placement) before the scene, as the scene
// application does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CountingDevice.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/LeavesController.h"
#include "Engine/Scene/SimpleCamera.h"
#include "Engine/SceneEffects/StarrySky.h"
#include "Engine/Utils/SystemUtils.h"
#include "Engine/Utils/TuningControl.h"
#include "HeadlessDevice.h"
#include "platform/d3d9_test.h"

namespace {

const UINT kWidth = 1280, kHeight = 720;

struct RenderSetup {
  IDirect3D9 *d3d = nullptr;
  IDirect3DDevice9 *device = nullptr;
  CountingDevice *counting = nullptr;
  Scene *scene = nullptr;
  CStarrySky *sky = nullptr;
  CSimpleCamera *away = nullptr;
  TuningControl tuning;
  LeavesController *leaves = nullptr;
  std::vector<GeomObject *> leafObjects;

  // The objects of "Leaves.txt" leave the render queue and sway through the
  // leaves' shaders.
  void AddLeaves() {
    leaves = new LeavesController(scene);
    std::vector<std::string> lines;
    LoadStringList("Leaves.txt", lines);
    for (const LeavesGroup &group : ParseLeavesList(scene, lines))
      for (GeomObject *object : group.m_Objects)
        if (Leaves *added = leaves->AddLeaves(object->GetName())) {
          added->SetWaveDistort(0.5f, 0.5f, 0.2f);
          added->SetWaveSpeed(D3DXVECTOR4(0.3f, 0.3f, 0.3f, 0.3f));
          leafObjects.push_back(object);
        }
  }

  bool Create(bool withSky) {
    PlatformD3D9ForceHeadless(true);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return false;
    D3DPRESENT_PARAMETERS pp;
    if (FAILED(CreateHeadlessDevice(d3d, kWidth, kHeight, pp, &device))) return false;
    counting = new CountingDevice(device);
    CDeviceStateManager::GetInstance()->SetDevice(counting);
    scene = new Scene(counting);
    if (!scene->Load("Frostmere.SSS")) return false;
    Camera *camera = scene->GetCamera("MainCamera01");
    if (!camera) return false;
    camera->SetAspectRatio(static_cast<float>(kWidth) / kHeight);
    scene->SetActiveCamera(camera);
    if (withSky) {
      if (!scene->Load("Space.SSS") || !scene->Load("Planets.SSS")) return false;
      // The catalogue down to the faintest star, as the built-in values ask.
      tuning.GetValue("StarrySky.Stars.EarthMode.MinVisibleMagnitude", 20.0f);
      tuning.GetValue("StarrySky.ScalePowerFactor", 7.0f);
      sky = new CStarrySky();
      sky->RegisterTuning(tuning);
      sky->Init(scene);
    }
    return true;
  }

  // The main camera's eye turned round, away from most of the scene.
  void LookAway() {
    Camera *camera = scene->GetActiveCamera();
    camera->Apply();
    away = new CSimpleCamera("Away");
    D3DXMATRIX turn;
    D3DXMatrixRotationY(&turn, D3DX_PI);
    away->SetStoredView(camera->GetViewMatrix() * turn);
    away->SetProjection(camera->GetProjectionMatrix());
    away->SetEye(*camera->GetWorldPosition());
    scene->SetActiveCamera(away);
  }

  void Frame() {
    counting->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF3060A0, 1.0f, 0);
    counting->BeginScene();
    if (sky) sky->Render();
    scene->Render();
    if (leaves) {
      TFogParams fog;
      fog.m_dwMode = D3DFOG_EXP;
      fog.m_fDensity = 0.002f;
      leaves->ApplyFog(fog);
      leaves->Render();
    }
    counting->EndScene();
    counting->Present(nullptr, nullptr, nullptr, nullptr);
  }

  void Destroy() {
    delete leaves;
    for (GeomObject *object : leafObjects) {
      if (Object *parent = object->GetParent()) parent->RemoveChild(object);
      delete object;
    }
    delete sky;
    delete away;
    delete scene;
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    cache->NotifyDeviceLost();
    cache->SetLightManager(nullptr);
    cache->SetDevice(nullptr);
    delete counting;
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
};

// readBack: each frame is also copied to system memory, which waits until the
// device has finished it.
void RenderFrames(benchmark::State &state, bool readBack, bool withSky = false, bool withLeaves = false,
                  bool lookAway = false) {
  RenderSetup setup;
  const bool created = setup.Create(withSky);
  if (created && withLeaves) setup.AddLeaves();
  if (!created) {
    state.SkipWithError("no headless device or no scene");
    setup.Destroy();
    return;
  }
  if (lookAway) setup.LookAway();
  // The first frame builds effects and uploads buffers; it is not measured.
  setup.Frame();
  setup.counting->m_uDrawCalls = setup.counting->m_uStateChanges = setup.counting->m_uPrimitives = 0;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  if (readBack) {
    setup.device->GetRenderTarget(0, &target);
    setup.device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                              nullptr);
    if (!target || !copy) state.SkipWithError("no read-back surfaces");
  }
  for (auto _ : state) {
    setup.Frame();
    if (target && copy) setup.device->GetRenderTargetData(target, copy);
  }
  if (copy) copy->Release();
  if (target) target->Release();
  const double frames = static_cast<double>(state.iterations());
  state.counters["draw_calls"] = static_cast<double>(setup.counting->m_uDrawCalls) / frames;
  state.counters["triangles"] = static_cast<double>(setup.counting->m_uPrimitives) / frames;
  state.counters["state_changes"] = static_cast<double>(setup.counting->m_uStateChanges) / frames;
  state.counters["queue_parts"] = static_cast<double>(setup.scene->GetRenderQueue().GetPartCount());
  setup.Destroy();
}
void BM_RenderFrame(benchmark::State &state) { RenderFrames(state, false); }
void BM_RenderFrameReadBack(benchmark::State &state) { RenderFrames(state, true); }
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RenderFrameReadBack)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void BM_RenderFrameWithSky(benchmark::State &state) { RenderFrames(state, false, true); }
void BM_RenderFrameWithSkyReadBack(benchmark::State &state) { RenderFrames(state, true, true); }
BENCHMARK(BM_RenderFrameWithSky)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RenderFrameWithSkyReadBack)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The firs and the other listed foliage drawn as swaying leaves instead of by
// the render queue; against BM_RenderFrameReadBack.
void BM_RenderFrameWithLeavesReadBack(benchmark::State &state) { RenderFrames(state, true, false, true); }
BENCHMARK(BM_RenderFrameWithLeavesReadBack)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Culling at work: the same eye looking away from most of the scene.
void BM_RenderFrameLookingAway(benchmark::State &state) { RenderFrames(state, false, false, false, true); }
BENCHMARK(BM_RenderFrameLookingAway)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
