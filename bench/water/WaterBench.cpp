// Per-frame cost of the water passes on the generated scene through its main
// camera at 1280x720: at water quality 2 and 1 the reflection and refraction
// passes, the reflection blur and the surface effect with the built-in tuning
// values; at quality 0 the simple water's texture mixer. Each frame is read
// back, so the device has finished it.
#include <benchmark/benchmark.h>

#include <memory>
#include <regex>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/ShallowWater.h"
#include "Engine/Utils/SystemUtils.h"
#include "Engine/Utils/TuningControl.h"
#include "HeadlessDevice.h"
#include "platform/d3d9_test.h"

namespace {

const UINT kWidth = 1280, kHeight = 720;

void WaterFrames(benchmark::State &state) {
  const int quality = static_cast<int>(state.range(0));
  PlatformD3D9ForceHeadless(true);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9 *device = nullptr;
  D3DPRESENT_PARAMETERS pp;
  if (!d3d || FAILED(CreateHeadlessDevice(d3d, kWidth, kHeight, pp, &device))) {
    state.SkipWithError("no headless device");
    if (d3d) d3d->Release();
    return;
  }
  // The render-state cache is process-wide and must point at this device before the scene and
  // water are built, because they create their resources through it.
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->SetDevice(device);
  TuningControl tuning;
  tuning.LoadDefaultValues();
  auto scene = std::make_unique<Scene>(device);
  // If Load fails, camera stays null and the run is skipped; the cleanup at the end still runs on
  // that path.
  Camera *camera = scene->Load("Frostmere.SSS") ? scene->GetCamera("MainCamera01") : nullptr;
  GeomObject *pond = scene->GetGeomObject("Water01");
  auto water = std::make_unique<ShallowWater>();
  if (!camera || !pond) {
    state.SkipWithError("no scene, camera or pond");
  } else {
    camera->SetAspectRatio(static_cast<float>(kWidth) / kHeight);
    scene->SetActiveCamera(camera);
    scene->GetRoot()->UpdateTransforms();
    // At quality 1 and 2 the pond leaves the scene's object list but is still handed to the water
    // below; at quality 0 it stays.
    if (quality != 0) scene->RemoveObject(pond);
    water->SetQuality(quality);
    water->SetWaterObjects(pond, pond);
    water->SetEffectFileName("Japanesewater.fx");
    water->SetLightSystem(scene->GetLightManager());
    IDirect3DTexture9 *bump = DXUtil::CreateTextureFromStorage("Bump.dds");
    water->SetBumpTexture(bump);
    if (bump) bump->Release();
    water->Init(tuning);
    // Each line of both lists is a regular expression that must match a whole object name; the
    // list's first letter sends matches to refraction ('U') or reflection.
    for (const char *list : {"UnderwaterObjects.txt", "AbovewaterObjects.txt"}) {
      std::vector<std::string> lines;
      LoadStringList(list, lines);
      for (const std::string &line : lines)
        for (const auto &entry : scene->GetObjects())
          if (entry.second && entry.second->IsGeometry() && std::regex_match(entry.first, std::regex(line))) {
            GeomObject *object = static_cast<GeomObject *>(entry.second);
            if (list[0] == 'U')
              water->AddRefractionObject(object);
            else
              water->AddReflectionObject(object);
          }
    }
    IDirect3DSurface9 *target = nullptr, *copy = nullptr;
    device->GetRenderTarget(0, &target);
    // A system-memory copy of the render target lets GetRenderTargetData block until the device
    // has finished the frame; without it the timing would cover only queued commands.
    device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    auto frame = [&] {
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202840, 1.0f, 0);
      device->BeginScene();
      camera->Apply();
      water->RenderTextures(camera);
      water->Render();
      device->EndScene();
      // If either surface is missing, frames are not read back, so the measured time no longer
      // waits for the device.
      if (target && copy) device->GetRenderTargetData(target, copy);
    };
    // This untimed warm-up frame keeps the effect compile out of the measurement.
    frame();  // the effect is compiled on the first frame
    for (auto _ : state) frame();
    if (copy) copy->Release();
    if (target) target->Release();
  }
  // Water and scene go before the cache forgets the device and the device is released; this also
  // runs after a skip.
  water.reset();
  scene.reset();
  cache->NotifyDeviceLost();
  cache->SetLightManager(nullptr);
  cache->SetDevice(nullptr);
  device->Release();
  d3d->Release();
}
// Quality 2, 1 and 0 each run for at least two seconds and are reported in milliseconds.
BENCHMARK(WaterFrames)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
