// The generated scene through its main camera at 1280x720 on the headless
// device, each frame read back, without and with the projected shadows as
// the scene application draws them at graphics quality 4: the ropes and the
// lantern drawn into a 1024x1024 shadow texture from "Cam_shadow01", the
// texture blurred (total blur 8 into 1024x1024) and projected onto copies
// of "Landscape_shadow01" and "House01_shadowed".
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "CountingDevice.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/RandomBlur.h"
#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/ProjectionShadows.h"
#include "HeadlessDevice.h"
#include "platform/d3d9_test.h"

namespace {

const UINT kWidth = 1280, kHeight = 720;

// Owns the whole rig for one benchmark. Create must succeed before Frame, and Destroy is also
// called after a failed Create, so its releases are guarded or tolerate members that were never
// set.
struct ShadowSetup {
  IDirect3D9 *d3d = nullptr;
  IDirect3DDevice9 *device = nullptr;
  CountingDevice *counting = nullptr;
  Scene *scene = nullptr;
  Camera *camera = nullptr, *shadowCamera = nullptr;
  std::unique_ptr<CRenderToTexture> target;
  std::unique_ptr<CRandomBlur> blur;
  std::unique_ptr<Material> shadowMaterial;
  std::unique_ptr<CProjectionShadows> shadows;
  std::vector<GeomObject *> casters, copies;

  bool Create(bool withShadows) {
    PlatformD3D9ForceHeadless(true);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return false;
    D3DPRESENT_PARAMETERS pp;
    if (FAILED(CreateHeadlessDevice(d3d, kWidth, kHeight, pp, &device))) return false;
    // The engine draws through the CountingDevice wrapper, which the state manager also receives,
    // so draw calls, state changes and primitives are counted; the raw device is kept for
    // read-back and release.
    counting = new CountingDevice(device);
    CDeviceStateManager::GetInstance()->SetDevice(counting);
    scene = new Scene(counting);
    if (!scene->Load("Frostmere.SSS")) return false;
    camera = scene->GetCamera("MainCamera01");
    shadowCamera = scene->GetCamera("Cam_shadow01");
    if (!camera || !shadowCamera) return false;
    // Matches the 1280x720 back buffer, about 1.778.
    camera->SetAspectRatio(static_cast<float>(kWidth) / kHeight);
    scene->SetActiveCamera(camera);
    // Without shadows, shadows stays null, and Frame checks that to skip the shadow pass.
    if (!withShadows) return true;

    shadowCamera->SetFov(0.22f);
    // Square, to match the 1024x1024 shadow texture.
    shadowCamera->SetAspectRatio(1.0f);
    target = std::make_unique<CRenderToTexture>();
    if (FAILED(target->Create(counting, false, 1024, 1024))) return false;
    shadowMaterial = std::make_unique<Material>("ShadowMaterial");
    D3DMATERIAL9 colors{};
    colors.Diffuse = {0, 0, 0, 1};
    colors.Ambient = {1, 1, 1, 1};
    shadowMaterial->SetD3DMaterial(colors);
    // The blur reads the shadow texture; its Render returns the blurred texture that the
    // projection uses.
    blur = std::make_unique<CRandomBlur>(counting, target->GetTexture(), 1024, 1024, false);
    blur->SetTotalBlur(8);
    shadows = std::make_unique<CProjectionShadows>(scene);
    shadows->SetCamera(camera);
    shadows->SetProjectorCamera(shadowCamera);
    shadows->SetTexture(blur->Render());
    shadows->ValidateDevice();
    scene->GetRoot()->UpdateTransforms();
    // Names the scene lacks are skipped. The clones are owned by this setup and are deleted in
    // Destroy after shadows, which holds them, is gone.
    for (const char *name : {"Landscape_shadow01", "House01_shadowed"})
      if (GeomObject *object = scene->GetGeomObject(name)) {
        GeomObject *copy = object->Clone("ShadowedObject", scene, nullptr, false, false, false, true);
        copies.push_back(copy);
        shadows->AddShadowedObject(copy);
      }
    // The casters are the scene's own objects, not copies, so ShadowPass has to restore whatever
    // it changes on them.
    for (const char *name : {"Rope01", "Rope02", "Lantern01"})
      if (GeomObject *object = scene->GetGeomObject(name)) casters.push_back(object);
    return true;
  }

  void ShadowPass() {
    D3DVIEWPORT9 viewport;
    // Drawing into the 1024x1024 target changes the viewport; the saved one is put back after
    // EndRender so the projection draws at 1280x720.
    counting->GetViewport(&viewport);
    if (SUCCEEDED(target->BeginRender(false))) {
      shadowCamera->Apply();
      counting->Clear(0, nullptr, D3DCLEAR_TARGET, 0x7F7F7F7F, 1.0f, 0);
      for (GeomObject *object : casters) {
        object->SetAmbientColor(0xFF000000);
        object->EnableAmbient(true);
        // For each mesh, the shadow material replaces the mesh's own only for this draw and the
        // mesh's own is put back at once, so the scene's normal render next frame is unchanged;
        // the pixel shader is cleared so the fixed-function material applies.
        for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) {
          Mesh *mesh = object->GetMesh(i);
          Material *own = mesh->GetMaterial();
          mesh->SetMaterial(shadowMaterial.get());
          counting->SetPixelShader(nullptr);
          object->DrawMesh(counting, i);
          mesh->SetMaterial(own);
        }
        object->EnableAmbient(false);
      }
      target->EndRender();
      counting->SetViewport(&viewport);
    }
    // Runs even when BeginRender failed, and then projects whatever the target last held.
    camera->Apply();
    blur->SetSourceTexture(target->GetTexture());
    shadows->SetTexture(blur->Render());
    shadows->SetCamera(camera);
    shadows->UpdateCamera(camera);
    shadows->Render(camera);
  }

  void Frame() {
    // Scene and shadow pass share one BeginScene/EndScene, so the projection lands on this frame's
    // scene.
    counting->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF3060A0, 1.0f, 0);
    counting->BeginScene();
    scene->Render();
    if (shadows) ShadowPass();
    counting->EndScene();
    counting->Present(nullptr, nullptr, nullptr, nullptr);
  }

  void Destroy() {
    shadows.reset();
    // Deleted after shadows is reset, since it holds these copies.
    for (GeomObject *copy : copies) delete copy;
    blur.reset();
    target.reset();
    shadowMaterial.reset();
    delete scene;
    // Detached before the counting wrapper is deleted, because the state manager holds that
    // wrapper.
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    cache->NotifyDeviceLost();
    cache->SetLightManager(nullptr);
    cache->SetDevice(nullptr);
    delete counting;
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
};

void RenderFrames(benchmark::State &state, bool withShadows) {
  ShadowSetup setup;
  if (!setup.Create(withShadows)) {
    state.SkipWithError("no headless device or no scene");
    setup.Destroy();
    return;
  }
  // One untimed frame first; the counters are zeroed after it so they cover only the timed frames.
  setup.Frame();
  setup.counting->m_uDrawCalls = setup.counting->m_uStateChanges = setup.counting->m_uPrimitives = 0;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  setup.device->GetRenderTarget(0, &target);
  setup.device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                            nullptr);
  if (!target || !copy) state.SkipWithError("no read-back surfaces");
  for (auto _ : state) {
    setup.Frame();
    // Copying the render target to system memory waits until the device has finished the frame, so
    // the time covers rendered work and not just queued commands.
    if (target && copy) setup.device->GetRenderTargetData(target, copy);
  }
  if (copy) copy->Release();
  if (target) target->Release();
  const double frames = static_cast<double>(state.iterations());
  // Averaged per frame: 300 frames with 45,000 draw calls give 150.
  state.counters["draw_calls"] = static_cast<double>(setup.counting->m_uDrawCalls) / frames;
  state.counters["triangles"] = static_cast<double>(setup.counting->m_uPrimitives) / frames;
  state.counters["state_changes"] = static_cast<double>(setup.counting->m_uStateChanges) / frames;
  setup.Destroy();
}
void BM_FrameWithoutShadows(benchmark::State &state) { RenderFrames(state, false); }
void BM_FrameWithProjectedShadows(benchmark::State &state) { RenderFrames(state, true); }
BENCHMARK(BM_FrameWithoutShadows)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FrameWithProjectedShadows)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
