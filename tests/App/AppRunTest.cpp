// The scene application on the headless device: the loading sequence and
// the frame in their order, a planets pack without the moon, and a second
// load over the first.
#include <gtest/gtest.h>


#include "AppTestSupport.h"
#include "Engine/Scene/AutomaticVariables.h"
#include "Engine/Scene/Camera.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Storage.h"
#include "TestSupport.h"

namespace {

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A whole run: start-up with the scene, one frame, shutdown.
// runCode is what Run() must return: a testing run whose main pack failed
// still draws its frames, then ends with the scene-not-loaded code.
int RunApp(const std::function<int(CAppUnderTest &)> &afterCreate, int showPeople = -1, int runCode = 0) {
  CAppUnderTest app(kOneShot);
  app.m_iShowPeople = showPeople;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  int rc = afterCreate(app);
  if (rc != 0) return rc;
  if (app.Run() != runCode) return 12;
  app.DestroyWindowAndDevice();
  return 0;
}

TEST(AppRun, LoadingAndFrameStepsRunInTheirOrder) {
  std::string dir = MakeTestDir("order");
  int rc = RunInChild(dir, [] {
    return RunApp([](CAppUnderTest &app) {
      Scene *main = app.m_pMainScene;
      if (!main || !app.m_pSpaceScene || !app.m_pPlanetsScene) return 20;
      GeomObject *moon = main->GetGeomObject("PLANET_Moon");
      if (!moon) return 21;
      if (moon->GetParent() != main->GetRoot()) return 22;
      if (app.m_pPlanetsScene->GetGeomObject("PLANET_Moon")) return 23;
      if (!main->GetActiveCamera()) return 24;
      if (main->GetGeomObject("Landscape_shadow01")) return 25;
      if (!main->GetGeomObject("Rope01")) return 26;
      return 0;
    });
  });
  ASSERT_EQ(rc, 0);
  std::string log = ReadAppLog();
  // The quality is the one chosen for this machine's renderer.
  const std::string chosen = "Setting graphics quality: ";
  const size_t at = log.find(chosen);
  ASSERT_NE(at, std::string::npos);
  const std::string quality = log.substr(at + chosen.size(), log.find('\n', at) - at - chosen.size());
  EXPECT_TRUE(LinesInOrder(
      log, {"Loading scene...", "Feature switches for graphics quality " + quality + ", pixel shader 3.0",
            "Loading Frostmere.SSS", "Loading Space.SSS", "Loading Planets.SSS", "Loading cube textures",
            "Linking background, mip-map bias and ambient values", "Init fog objects",
            "Environment-bump materials", "Registering scene tuning values", "Init fog", "Init sounds",
            "Removing shadow helpers from the scene", "Setting light ranges", "Scene loaded"}));
  EXPECT_TRUE(
      LinesInOrder(log, {"Frame step: ambient sounds", "Frame step: debug overlay reset",
                         "Frame step: sampler and ambient states", "Frame step: scene transforms and camera",
                         "Frame step: fog", "Frame step: main scene", "Frame step: fog on"}));
  EXPECT_TRUE(LinesInOrder(log, {"Scene loaded", "Frame step: ambient sounds", "Deleting resources..."}));
  EXPECT_EQ(Count(log, "Frame step: main scene"), 1u) << "only the first frame is traced";
  EXPECT_EQ(Count(log, "Loading index:"), 0u) << "every counted progress step was reported";
  EXPECT_EQ(Count(log, "PLANET_Moon not found"), 0u);
}

// Packs without the moon, without any camera or without the skybox: each
// missing object skips its step with one line and the run goes on to its
// frames.
TEST(AppRun, MissingRequiredObjectsSkipTheirStepsWithOneLine) {
  struct {
    const char *emptyPack;
    std::vector<std::string> lines;
    const char *absentLine;
    std::string bytes = "";  // an empty file is a valid pack with nothing in it
    int runCode = 0;
  } cases[] = {
      {"Planets.SSS",
       {"Loading Planets.SSS", "PLANET_Moon not found: the scene goes on without the moon",
        "Loading cube textures", "Scene loaded", "Frame step: main scene"},
       "The main scene has no camera"},
      {"Frostmere.SSS",
       {"Scene loaded", "The main scene has no camera: it is not drawn", "Frame step: fog",
        "Frame step: fog on"},
       "PLANET_Moon not found"},
      {"Frostmere.SSS",
       {"FAILED to parse scene file: Frostmere.SSS", "Scene loaded", "The main scene has no camera: it is not drawn"},
       "PLANET_Moon not found",
       std::string("\x0a\xff\xff\xff\x0f junk", 10),
       4},
      {"Skybox2048.sss",
       {"Loading Skybox2048.sss", "FAILED to find skybox object.", "Scene loaded", "Frame step: main scene"},
       "The main scene has no camera"},
  };
  for (const auto &c : cases) {
    std::string dir = MakeTestDir("missing");
    WriteWholeFile(dir + "/" + c.emptyPack, c.bytes);
    const int runCode = c.runCode;
    int rc = RunInChild(dir, [runCode] {
      static Storage::CDiskStorage disk;
      disk.SetRoot("");
      GetMainStorage()->AddStorage(&disk, true);
      return RunApp([](CAppUnderTest &) { return 0; }, -1, runCode);
    });
    ASSERT_EQ(rc, 0) << c.emptyPack;
    std::string log = ReadAppLog();
    EXPECT_TRUE(LinesInOrder(log, c.lines)) << c.emptyPack;
    EXPECT_EQ(Count(log, c.lines[1]), 1u) << c.emptyPack;
    EXPECT_EQ(Count(log, c.absentLine), 0u) << c.emptyPack;
    EXPECT_NE(log.find("Deleting resources completed"), std::string::npos) << c.emptyPack;
  }
}

// The normalization cube map and the effects are shared by every scene but
// made on the device: they go with the device objects.
TEST(AppRun, SharedDeviceObjectsGoWithTheDevice) {
  std::string dir = MakeTestDir("shared");
  int rc = RunInChild(dir, [] {
    static IDirect3DDevice9 *device = nullptr;
    int result = RunApp([](CAppUnderTest &app) {
      if (!EffectManager::GetExistingInstance()) return 50;
      device = app.m_pd3dDevice;
      device->AddRef();
      return GetNormalizationCubeMapInstance().Acquire(CDeviceStateManager::GetInstance()) ? 0 : 51;
    });
    if (result != 0) return result;
    if (EffectManager::GetExistingInstance()) return 52;
    if (GetNormalizationCubeMap() || GetNormalizationCubeMapInstance().IsBuilt()) return 53;
    // Nothing but this test holds the device any more.
    const ULONG left = device->Release();
    if (left != 0) std::fprintf(stderr, "%lu references to the device are left\n", (unsigned long)left);
    return left == 0 ? 0 : 54;
  });
  EXPECT_EQ(rc, 0);
}

TEST(AppRun, WithoutPeopleTheRopeLeavesTheScene) {
  std::string dir = MakeTestDir("nopeople");
  int rc = RunInChild(dir, [] {
    return RunApp(
        [](CAppUnderTest &app) {
          if (app.m_bPeople || app.m_bProjectionShadows) return 50;
          if (app.m_pMainScene->GetGeomObject("Rope01")) return 51;
          return 0;
        },
        0);
  });
  ASSERT_EQ(rc, 0);
  std::string log = ReadAppLog();
  EXPECT_TRUE(LinesInOrder(log, {"Init fog", "No people: removing Rope01", "Init sounds", "Scene loaded",
                                 "Frame step: main scene", "Deleting resources completed"}));
}

// Device buffers in use; textures are counted as loaded, never as freed.
UINT BufferMemory() {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  return cache->GetVertexBufferMemory() + cache->GetIndexBufferMemory();
}

// Releasing and loading again leaves one scene's worth of device buffers and
// no pointer into the old scene.
TEST(AppRun, ReleaseThenLoadAgainKeepsOneScene) {
  std::string dir = MakeTestDir("reload");
  int rc = RunInChild(dir, [] {
    return RunApp([](CAppUnderTest &app) {
      UINT afterFirst = BufferMemory();
      if (afterFirst == 0) return 38;
      Scene *first = app.m_pMainScene;
      Camera *firstCamera = first->GetActiveCamera();
      if (!firstCamera) return 39;
      first->UpdateWithoutDraw();
      app.ReleaseSceneObjects();
      app.ReleaseSceneObjects();
      if (app.m_pPlanetsScene || app.m_pSpaceScene || app.m_pEnvironmentTexture) return 40;
      // The shell still holds the main scene: a new load replaces it.
      app.LoadScene();
      if (app.m_pMainScene == nullptr || app.m_pMainScene == first) return 41;
      if (!app.m_pMainScene->GetGeomObject("PLANET_Moon")) return 42;
      if (Camera::GetCurrent() != nullptr || Object::s_pCurrentCamera != nullptr) return 43;
      if (BufferMemory() != afterFirst) {
        std::fprintf(stderr, "buffers after the first load %u, after the second %u\n", afterFirst,
                     BufferMemory());
        return 44;
      }
      app.LoadScene();
      if (BufferMemory() != afterFirst) return 45;
      return 0;
    });
  });
  EXPECT_EQ(rc, 0);
  std::string log = ReadAppLog();
  EXPECT_EQ(Count(log, "Scene loaded"), 3u);
  EXPECT_EQ(Count(log, "Frame step: main scene"), 1u) << "the frame after the last load is traced";
}

// The back buffer cleared to black, the texture drawn under `prefix`, and
// the pixel at (x, y) read back.
DWORD DrawAndRead(CAppUnderTest &app, IDirect3DTexture9 *texture, const char *prefix, UINT x, UINT y) {
  IDirect3DDevice9 *device = app.m_pd3dDevice;
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  if (SUCCEEDED(device->BeginScene())) {
    app.DrawDebugTexture(texture, prefix);
    device->EndScene();
  }
  DWORD pixel = 0x12345678;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  if (FAILED(device->GetRenderTarget(0, &target))) return pixel;
  D3DSURFACE_DESC desc;
  target->GetDesc(&desc);
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(target, copy)) &&
      SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    pixel = reinterpret_cast<const DWORD *>(static_cast<const BYTE *>(locked.pBits) + y * locked.Pitch)[x] &
            0xFFFFFF;
    copy->UnlockRect();
  }
  if (copy) copy->Release();
  target->Release();
  return pixel;
}

// The inspection quad: nothing until its Enable value is on, then the
// texture in its default rectangle from (200, 10), 300 x 300.
TEST(AppRun, DebugTextureIsDrawnOnlyWhileEnabled) {
  std::string dir = MakeTestDir("debugtexture");
  int rc = RunInChild(dir, [] {
    return RunApp([](CAppUnderTest &app) {
      IDirect3DTexture9 *texture = nullptr;
      if (FAILED(app.m_pd3dDevice->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                                 nullptr)))
        return 60;
      D3DLOCKED_RECT locked;
      if (FAILED(texture->LockRect(0, &locked, nullptr, 0))) return 61;
      for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
          reinterpret_cast<DWORD *>(static_cast<BYTE *>(locked.pBits) + row * locked.Pitch)[column] =
              0xFFFF0000;
      texture->UnlockRect(0);

      TuningControl &tuning = app.m_TuningControl;
      int result = 0;
      if (DrawAndRead(app, texture, "Inspect", 250, 50) != 0) result = 62;
      if (!result && (!tuning.HasValue("Inspect.Enable") || tuning.HasValue("Inspect.X"))) result = 63;
      tuning.GetValueRef("Inspect.Enable") = 1.0f;
      if (!result && DrawAndRead(app, texture, "Inspect", 250, 50) != 0xFF0000) result = 64;
      if (!result && DrawAndRead(app, texture, "Inspect", 499, 309) != 0xFF0000) result = 65;
      if (!result && DrawAndRead(app, texture, "Inspect", 150, 50) != 0) result = 66;
      if (!result && DrawAndRead(app, texture, "Inspect", 250, 5) != 0) result = 67;
      if (!result && DrawAndRead(app, texture, "Inspect", 510, 50) != 0) result = 68;
      if (!result && (tuning.GetValue("Inspect.Width", 0.0f) != 300.0f ||
                      tuning.GetValue("Inspect.Alpha", 0.0f) != 255.0f))
        result = 69;
      DrawAndRead(app, nullptr, "Absent", 250, 50);
      if (!result && tuning.HasValue("Absent.Enable")) result = 70;
      texture->Release();
      return result;
    });
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
