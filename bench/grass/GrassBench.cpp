// Grass on the headless device at 1280x720: one 40 x 40 field with 4 tufts
// per cell of a 40 x 40 grid (6400 tufts of two crossed quads) in 4 x 4
// sub-areas, the pack's fir-twig and snow materials. Reports the generation
// time, and per drawn frame the time, draw calls and triangles, with the
// camera looking over one corner of the field.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "CountingDevice.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Scene/SimpleCamera.h"
#include "Engine/Units/Grass.h"
#include "Engine/Units/GrassController.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/Storage.h"
#include "HeadlessDevice.h"
#include "ListedMemoryStorage.h"
#include "platform/d3d9_test.h"

namespace {

// The device size, the projection's aspect ratio (1280 / 720, about 1.78) and the read-back
// surface all use these, and the read-back copy has to match the render target's size.
const UINT kWidth = 1280, kHeight = 720;

// Builds one mesh from quads of four corners each, given in order round the quad. Every corner
// gets the normal (0, 0, 1) and the texture corner of the same index, so the first corner maps to
// (0, 0) and the third to (1, 1). Each vertex is 8 floats, so the vertex count is v.size() / 8.
ScenePack::Mesh Quads(const std::vector<std::vector<D3DXVECTOR3>> &quads, const std::string &material) {
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<float> v;
  std::vector<uint16_t> indices;
  for (const auto &quad : quads) {
    // Index of this quad's first vertex: the first quad starts at 0, the second at 4. The indices
    // are 16-bit, so a mesh must stay under 65,536 vertices (16,384 quads).
    const uint16_t base = static_cast<uint16_t>(v.size() / 8);
    for (int i = 0; i < 4; ++i)
      v.insert(v.end(), {quad[i].x, quad[i].y, quad[i].z, 0, 0, 1, uv[i][0], uv[i][1]});
    // Two triangles per quad sharing the 0-2 diagonal; for the second quad, base 4 gives 4, 5, 6,
    // 4, 6, 7.
    for (uint16_t i : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(base + i));
  }
  ScenePack::Mesh mesh;
  mesh.set_materialname(material);
  mesh.set_vertexformat(0x112);
  mesh.set_numvertices(static_cast<uint32_t>(v.size() / 8));
  // The raw float bytes at 4 per float, and below them the indices at 2 bytes each.
  mesh.set_vertices(std::string(reinterpret_cast<const char *>(v.data()), v.size() * 4));
  mesh.set_numindices(static_cast<uint32_t>(indices.size()));
  mesh.set_indices(std::string(reinterpret_cast<const char *>(indices.data()), indices.size() * 2));
  return mesh;
}

// Wraps the mesh in a one-frame object at time 0 and adds it to the scene. It gets the identity
// world matrix, so the mesh coordinates are world coordinates.
GeomObject *Add(Scene &scene, const std::string &name, const ScenePack::Mesh &mesh) {
  ScenePack::GeomObject message;
  message.mutable_object()->set_name(name);
  ScenePack::MeshFrame *frame = message.add_meshframe();
  frame->set_time(0);
  *frame->add_mesh() = mesh;
  GeomObject *object = new GeomObject(message, &scene);
  scene.AddObject(object);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  object->UpdateWorldMatrix(identity);
  return object;
}

// 2 x 2 white BMP.
std::string WhiteMap() {
  // Starts as 70 zero bytes. Each pair in fields is an offset and a value written there as 4
  // bytes, lowest byte first. Every byte from offset 54 to the end (16 bytes) is then set to 0xFF.
  std::string out(70, '\0');
  const uint32_t fields[][2] = {{2, 70}, {10, 54}, {14, 40}, {18, 2}, {22, 2}, {34, 16}};
  out[0] = 'B', out[1] = 'M';
  for (const auto &f : fields)
    for (int i = 0; i < 4; ++i) out[f[0] + i] = static_cast<char>((f[1] >> (8 * i)) & 255);
  out[26] = 1, out[28] = 24;
  for (size_t i = 54; i < out.size(); ++i) out[i] = static_cast<char>(0xFF);
  return out;
}

// Holds the device chain, scene and grass for one benchmark run. Create builds them, and Generate
// and Look come after it. Frame draws, and Destroy tears everything down; callers run Destroy even
// after a failed Create.
struct GrassSetup {
  IDirect3D9 *d3d = nullptr;
  IDirect3DDevice9 *device = nullptr;
  CountingDevice *counting = nullptr;
  Scene *scene = nullptr;
  GrassController *controller = nullptr;
  GeomObject *field = nullptr, *tuft = nullptr;
  // In-memory files added to the main storage while the setup lives, so the grass can read Map.jpg
  // by name.
  ListedMemoryStorage files;
  CSimpleCamera camera{"GrassBenchCamera"};

  bool Create() {
    // Set before Direct3DCreate9 is called, so the device below is created with it in force.
    PlatformD3D9ForceHeadless(true);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return false;
    D3DPRESENT_PARAMETERS pp;
    if (FAILED(CreateHeadlessDevice(d3d, kWidth, kHeight, pp, &device))) return false;
    // The scene, the state manager and the grass all talk to the counting wrapper, so their draws
    // and state changes pass the counters. The raw device is used only for the read-back.
    counting = new CountingDevice(device);
    CDeviceStateManager::GetInstance()->SetDevice(counting);
    scene = new Scene(counting);
    // On any false return the caller still calls Destroy, which deletes what was made; deleting
    // the pointers still null does nothing.
    if (!scene->Load("Frostmere.SSS")) return false;
    files.Put("Map.jpg", WhiteMap());
    GetMainStorage()->AddStorage(&files, true);
    // A flat 40 x 40 square at height 0 with corners at (0, 0) and (40, 40).
    field =
        Add(*scene, "BenchGrassField", Quads({{{0, 0, 0}, {40, 0, 0}, {40, 40, 0}, {0, 40, 0}}}, "Snow 01"));
    // Two unit-wide quads crossed at the origin, one in the x-z plane and one in the y-z plane.
    // Each rises from z = 0 to z = 1, with its first corners on the top edge.
    tuft = Add(*scene, "BenchGrassTuft",
               Quads({{{-0.5f, 0, 1}, {0.5f, 0, 1}, {0.5f, 0, 0}, {-0.5f, 0, 0}},
                      {{0, -0.5f, 1}, {0, 0.5f, 1}, {0, 0.5f, 0}, {0, -0.5f, 0}}},
                     "Fir 01"));
    controller = new GrassController(scene, nullptr);
    TFogParams fog;
    fog.m_dwMode = D3DFOG_LINEAR;
    fog.m_fEnd = 500.0f;
    controller->SetFog(fog);
    return true;
  }

  GrassArea *Generate() {
    // Reseeding before each generation makes every iteration place the same tufts, so the timed
    // runs do equal work; a null result means no area was made.
    FrostmereSrand(1);
    return controller->AddArea(
        GrassParams(tuft, field, nullptr, "Map.jpg", 40, 40, 4.0f, 4, 4, 0, 1.0f, 0.2f));
  }

  void Look() {
    // From 2 units above (8, 8), looking toward (0, 16) on the ground with z up.
    const D3DXVECTOR3 eye(8, 8, 2), target(0, 16, 0), up(0, 0, 1);
    D3DXMATRIX view, projection;
    D3DXMatrixLookAtLH(&view, &eye, &target, &up);
    // A 0.8 radian vertical field of view with near plane 0.1 and far plane 1000, which lies
    // beyond the linear fog's end at 500.
    D3DXMatrixPerspectiveFovLH(&projection, 0.8f, static_cast<float>(kWidth) / kHeight, 0.1f, 1000.0f);
    camera.SetEye(eye);
    camera.SetStoredView(view);
    camera.SetProjection(projection);
    camera.Apply();
    scene->SetActiveCamera(&camera);
  }

  void Frame() {
    // Clear, BeginScene, EndScene and Present have no counting overrides, so only the calls made
    // inside Update change the counters.
    counting->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0);
    counting->BeginScene();
    controller->Update();
    counting->EndScene();
    counting->Present(nullptr, nullptr, nullptr, nullptr);
  }

  void Destroy() {
    // The controller goes first, and the storage is removed before the scene goes. The state
    // manager is told of a lost device and given null before the counting device is deleted, so it
    // keeps no pointer to it.
    delete controller;
    GetMainStorage()->RemoveStorage(&files);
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

void BM_GrassGenerate(benchmark::State &state) {
  GrassSetup setup;
  if (!setup.Create()) {
    state.SkipWithError("no headless device or no scene");
    setup.Destroy();
    return;
  }
  for (auto _ : state) {
    // Clearing first keeps areas from piling up across iterations; the clear is inside the timed
    // loop, so its time is part of each result.
    setup.controller->Clear();
    if (!setup.Generate()) state.SkipWithError("no grass");
  }
  setup.Destroy();
}
BENCHMARK(BM_GrassGenerate)->Unit(benchmark::kMillisecond);

void DrawFrames(benchmark::State &state, bool culling) {
  GrassSetup setup;
  GrassArea *area = setup.Create() ? setup.Generate() : nullptr;
  if (!area) {
    state.SkipWithError("no headless device, scene or grass");
    setup.Destroy();
    return;
  }
  // Wave settings in all four components, so the timed frames draw moving grass.
  area->SetWaveDistortX(D3DXVECTOR4(0.3f, 0.3f, 0.3f, 0.3f));
  area->SetWaveSpeed(D3DXVECTOR4(0.3f, 0.3f, 0.3f, 0.3f));
  setup.controller->SetFrustumCulling(culling);
  setup.Look();
  // The first frame loads the shader and uploads the buffers.
  setup.Frame();
  // Zeroed after the warm-up frame, so the per-frame averages below cover only timed frames.
  setup.counting->m_uDrawCalls = setup.counting->m_uPrimitives = 0;
  // Each frame is read back so that the device has finished it.
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  // Taken from the raw device, so these calls and the read-backs never reach the counters. If
  // either surface is missing, the frames run without reading back.
  setup.device->GetRenderTarget(0, &target);
  setup.device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                            nullptr);
  for (auto _ : state) {
    setup.Frame();
    if (target && copy) setup.device->GetRenderTargetData(target, copy);
  }
  if (copy) copy->Release();
  if (target) target->Release();
  // Averages over the timed frames: for example, 300 draw calls over 100 iterations report 3.0.
  // sub_areas is the area's value after the last frame, not an average.
  const double frames = static_cast<double>(state.iterations());
  state.counters["draw_calls"] = static_cast<double>(setup.counting->m_uDrawCalls) / frames;
  state.counters["triangles"] = static_cast<double>(setup.counting->m_uPrimitives) / frames;
  state.counters["sub_areas"] = area->GetRenderedSubAreas();
  setup.Destroy();
}
void BM_GrassFrameCulled(benchmark::State &state) { DrawFrames(state, true); }
void BM_GrassFrameUnculled(benchmark::State &state) { DrawFrames(state, false); }
// Each frame benchmark runs for at least 2 seconds.
BENCHMARK(BM_GrassFrameCulled)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GrassFrameUnculled)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
