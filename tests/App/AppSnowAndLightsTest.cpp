// The snowfall, the point lights, the halos and the smoke in the scene
// application: set up on the generated packs, drawn in the frame (the smoke
// as one unbroken plume), and the point-light file cached per user and
// rebuilt when damaged.
#include <gtest/gtest.h>

#include <platform/paths.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "AppTestSupport.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/ParticleLights.h"
#include "Engine/SceneEffects/SnowfallParticleRenderer.h"
#include "Engine/Utils/Random.h"
#include "Engine/Utils/Storage.h"
#include "Engine/Utils/Timer.h"
#include "PointLightFile.h"
#include "TestSupport.h"

namespace {

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Start-up, checks on the loaded scene, one frame, checks after it, then the
// testing mode's frames (which end with the device shut down).
int RunApp(const std::function<int(CAppUnderTest &)> &loaded, const std::function<int(CAppUnderTest &)> &ran,
           int quality = -1) {
  CAppUnderTest app(kOneShot);
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  if (quality >= 0) {
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(quality);
    app.LoadScene();
  }
  int rc = loaded(app);
  if (rc != 0) return rc;
  if (FAILED(app.DrawFrame())) return 13;
  rc = ran(app);
  if (rc != 0) return rc;
  if (app.Run() != 0) return 12;
  app.DestroyWindowAndDevice();
  return 0;
}

std::string CacheFile() { return PlatformGetUserDir(PlatformDir::Cache) + "PointLights.bin"; }

int CheckLampGroups(CAppUnderTest &app) {
  const size_t expected[][2] = {{0, 40}, {1, 60}, {2, 60}};  // Fence, Fir, Roof in name order
  if (app.m_PointLights.size() != 3) return 30;
  size_t i = 0;
  for (const auto &entry : app.m_PointLights) {
    if (entry.second->GetSourcePoints().size() != expected[i][1]) return 31 + static_cast<int>(i);
    ++i;
  }
  return 0;
}

TEST(AppSnowAndLights, PointLightFileIsBuiltCachedAndRebuiltWhenDamaged) {
  const std::string dir = MakeTestDir("pointlights");
  auto run = [&] {
    return RunInChild(dir, [] {
      return RunApp([](CAppUnderTest &app) { return CheckLampGroups(app); },
                    [](CAppUnderTest &app) {
                      // Drawn: every group placed its lamps at the first frame.
                      for (const auto &entry : app.m_PointLights)
                        if (!entry.second->AreParticlesBuilt()) return 40;
                      return 0;
                    });
    });
  };
  ASSERT_EQ(0, run());
  std::string log = ReadAppLog();
  EXPECT_EQ(1u, Count(log, "Point lights: 3 groups with 160 lamps built from Point_lights.sss"));
  const std::string written = ReadWholeFile(CacheFile());
  ASSERT_FALSE(written.empty()) << "cached in the per-user cache directory";
  EXPECT_TRUE(ReadWholeFile(dir + "/PointLights.bin").empty()) << "nothing in the working directory";
  std::vector<PointLightGroup> groups;
  ASSERT_TRUE(
      ReadPointLightGroups(reinterpret_cast<const uint8_t *>(written.data()), written.size(), groups));
  ASSERT_EQ(3u, groups.size());
  EXPECT_EQ("Fence", groups[0].name);
  EXPECT_EQ("Lamp01.png", groups[1].texture);
  EXPECT_EQ("Led01.png", groups[2].texture);

  // The second start reads the cache.
  ASSERT_EQ(0, run());
  log = ReadAppLog();
  EXPECT_EQ(0u, Count(log, "built from Point_lights.sss"));

  // A truncated cache is reported, rebuilt and written again whole.
  WriteWholeFile(CacheFile(), written.substr(0, written.size() - 5));
  ASSERT_EQ(0, run());
  log = ReadAppLog();
  EXPECT_EQ(1u, Count(log, "is damaged"));
  EXPECT_EQ(1u, Count(log, "built from Point_lights.sss"));
  EXPECT_EQ(written, ReadWholeFile(CacheFile()));
}

// A cache file that is a FIFO or a link to a device is not waited on nor read
// on, and a link to a user's file is not written through: the run says so,
// builds the lamps from the pack and leaves what has the name as it is. Each
// run has a deadline and a memory limit, so that a reader that waits or
// reads on fails instead of hanging.
TEST(AppSnowAndLights, APointLightFileThatIsNoRegularFileIsRebuiltAndLeftAlone) {
  const std::string dir = MakeTestDir("pointlights-odd");
  const std::string users = dir + "/notes.txt";
  WriteWholeFile(users, "the user's notes");
  const struct {
    const char *what;
    std::function<bool(const std::string &)> make;
    const char *readLine;
  } cases[] = {
      {"a FIFO", [](const std::string &path) { return mkfifo(path.c_str(), 0600) == 0; },
       "cannot be read (not a regular file), it is rebuilt"},
      {"a link to /dev/zero", [](const std::string &path) { return symlink("/dev/zero", path.c_str()) == 0; },
       "cannot be read (not a regular file), it is rebuilt"},
      {"a link to a user's file",
       [&](const std::string &path) { return symlink(users.c_str(), path.c_str()) == 0; }, "is damaged"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(CacheFile().c_str());
    ASSERT_TRUE(c.make(CacheFile()));
    struct stat made;
    ASSERT_EQ(lstat(CacheFile().c_str(), &made), 0);
    const int rc = RunInChild(
        dir,
        [] {
          return RunApp([](CAppUnderTest &app) { return CheckLampGroups(app); },
                        [](CAppUnderTest &) { return 0; });
        },
        120, size_t{2} << 30);
    EXPECT_EQ(rc, 0) << "a negative code is the signal that ended the run";
    const std::string log = ReadAppLog();
    EXPECT_EQ(1u, Count(log, c.readLine)) << log;
    EXPECT_EQ(1u, Count(log, "Point lights: 3 groups with 160 lamps built from Point_lights.sss"));
    EXPECT_EQ(1u, Count(log, "Point lights: cannot write " + CacheFile() + " (not a regular file)"));
    struct stat now;
    ASSERT_EQ(lstat(CacheFile().c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, made.st_ino) << "what had the name was replaced";
  }
  unlink(CacheFile().c_str());
  EXPECT_EQ(ReadWholeFile(users), "the user's notes");
}

TEST(AppSnowAndLights, SnowfallIsSetUpWarmedOnceAndDrawn) {
  const std::string dir = MakeTestDir("snowfall");
  int rc = RunInChild(dir, [] {
    return RunApp(
        [](CAppUnderTest &app) {
          if (!app.m_bSnowfall || !app.m_pSnowfall) return 20;
          CSnowfallParticleRenderer &snow = *app.m_pSnowfall;
          if (snow.GetEmitter().GetObject() !=
              app.m_pMainScene->GetObject("Dummy_Snow01", Object::TYPE_OBJECT))
            return 21;
          if (snow.GetEmitter().GetDirection() != D3DXVECTOR3(0, 0, -1)) return 22;
          const D3DXVECTOR3 min =
              *app.m_pMainScene->GetObject("Dummy_NoSnow_Min01", Object::TYPE_OBJECT)->GetWorldPosition();
          if (snow.GetNoSnowCornerMin() != min) return 23;
          // The shipped tuning text reaches the flakes.
          const float window = app.m_TuningControl.GetValue("Snowfall.WindowWidth", -1.0f);
          if (window <= 0.0f || snow.GetParameters().m_fWindowWidth != window) return 24;
          if (snow.GetParticleCount() != 0 || !app.m_bSnowfallWarmUp) return 25;
          return 0;
        },
        [](CAppUnderTest &app) {
          CSnowfallParticleRenderer &snow = *app.m_pSnowfall;
          // 40 s of snow before the first picture: every flake born in the
          // shortest lifetime before it is still falling.
          const unsigned perSecond = static_cast<unsigned>(snow.GetParameters().m_iParticlesPerSecond);
          const float alive = std::min(40.0f, snow.GetParameters().m_fLifeTimeFrom) - 1.0f;
          if (app.m_bSnowfallWarmUp) return 30;
          if (perSecond == 0 || snow.GetParticleCount() < perSecond * alive) return 31;
          if (!snow.IsEffectAcquired() || snow.IsDisabled()) return 32;
          return 0;
        },
        2);  // software renderers default to quality 0, which has no snow
  });
  ASSERT_EQ(0, rc);
  const std::string log = ReadAppLog();
  EXPECT_TRUE(
      LinesInOrder(log, {"Init point lights", "Init smoke", "Init snowfall", "Init fog objects", "Init halos",
                         "Scene loaded", "Frame step: main scene", "Frame step: point lights",
                         "Frame step: snowfall", "Frame step: light halos", "Frame step: fog on"}));
  EXPECT_EQ(0u, Count(log, "Can't find variable"));
  EXPECT_EQ(0u, Count(log, "no snow is emitted"));
}

// The snowfall of a running scene drawn alone twice, one fixed step (0.04 s)
// apart, over black from a still camera looking level: where a pixel
// brightened a flake arrived, where one darkened a flake left, and the
// arrivals lie lower in the picture than the departures. Nothing but the
// flakes changes between the two pictures, whatever the tour shows.
TEST(AppSnowAndLights, FlakesFallBetweenTwoFramesOneStepApart) {
  const std::string dir = MakeTestDir("falling");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kOneShot);
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(4);
    app.LoadScene();
    // The warm-up and the loading picture's fade, in the program's frames.
    for (int frame = 0; frame < 30; ++frame) app.DrawFrame();
    Camera *active = app.m_pMainScene ? app.m_pMainScene->GetActiveCamera() : nullptr;
    if (!active || !app.m_pSnowfall || app.m_pSnowfall->GetParticleCount() == 0) return 13;
    CSnowfallParticleRenderer &snow = *app.m_pSnowfall;
    Camera camera(*active, "StillSnowCamera");
    const D3DXVECTOR3 eye = *active->GetWorldPosition();
    PlaceCamera(camera, eye, eye + D3DXVECTOR3(10.0f, 10.0f, 0.0f));
    SetSnowfallCamera(&camera);
    snow.SetCamera(&camera);
    IDirect3DDevice9 *device = app.m_pd3dDevice;
    UINT width = 0, height = 0;
    auto draw = [&] {
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
      device->BeginScene();
      camera.Apply();
      snow.GetParticleList()->Update(0.04f);
      snow.Render();
      device->EndScene();
      return ReadGray(device, &width, &height);
    };
    const std::vector<int> a = draw();
    const std::vector<int> b = draw();
    app.DestroyWindowAndDevice();
    if (a.empty() || a.size() != b.size()) return 20;
    // A flake that moved down has the pixels it left just above the ones
    // it reached.
    auto change = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) return 0;
      const size_t i = static_cast<size_t>(y) * width + x;
      return b[i] - a[i] > 24 ? 1 : b[i] - a[i] < -24 ? -1 : 0;
    };
    unsigned arrived = 0, leftAbove = 0, leftBelow = 0;
    for (int y = 0; y < static_cast<int>(height); ++y)
      for (int x = 0; x < static_cast<int>(width); ++x) {
        if (change(x, y) != 1) continue;
        ++arrived;
        bool above = false, below = false;
        for (int dy = 1; dy <= 12; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            above = above || change(x + dx, y - dy) == -1;
            below = below || change(x + dx, y + dy) == -1;
          }
        leftAbove += above && !below;
        leftBelow += below && !above;
      }
    std::fprintf(stderr, "%u pixels brightened: %u with darkened pixels above them, %u below\n", arrived,
                 leftAbove, leftBelow);
    if (arrived < 200) return 21;
    return leftAbove > 4 * leftBelow + 50 ? 0 : 22;
  });
  EXPECT_EQ(0, rc)
      << "13: no snow after the warm-up; 21: no bright particle moved; 22: they did not move down";
}

// A main pack with nothing in it: no emitter and no camera are each said
// once, and the frames go on without snow, lamps of the main scene or halos.
TEST(AppSnowAndLights, EmptyMainPackMeansNoSnowWithOneLineEach) {
  const std::string dir = MakeTestDir("emptypack");
  WriteWholeFile(dir + "/Frostmere.SSS", "");
  int rc = RunInChild(dir, [] {
    static Storage::CDiskStorage disk;
    disk.SetRoot("");
    GetMainStorage()->AddStorage(&disk, true);
    return RunApp([](CAppUnderTest &app) { return app.m_pSnowfall && app.m_Halos.empty() ? 0 : 20; },
                  [](CAppUnderTest &app) {
                    for (int frame = 0; frame < 3; ++frame) app.DrawFrame();
                    return app.m_pSnowfall->GetParticleCount() == 0 ? 0 : 21;
                  },
                  4);
  });
  ASSERT_EQ(0, rc);
  const std::string log = ReadAppLog();
  // One line per set-up (the start-up's load and the one at quality 4).
  const size_t setUps = Count(log, "Init snowfall");
  ASSERT_GE(setUps, 1u);
  EXPECT_EQ(setUps, Count(log, "Snowfall: Dummy_Snow01 not found, no snow is emitted"));
  EXPECT_EQ(setUps, Count(log, "Snowfall: the main scene has no camera, no snow is emitted"));
  EXPECT_NE(std::string::npos, log.find("Deleting resources completed"));
}

TEST(AppSnowAndLights, GraphicsQualityZeroHasNoSnow) {
  const std::string dir = MakeTestDir("nosnow");
  int rc = RunInChild(dir, [] {
    return RunApp([](CAppUnderTest &app) { return app.m_bSnowfall || app.m_pSnowfall ? 20 : 0; },
                  [](CAppUnderTest &) { return 0; }, 0);
  });
  ASSERT_EQ(0, rc);
  EXPECT_EQ(0u, Count(ReadAppLog(), "Frame step: snowfall"));
}

TEST(AppSnowAndLights, HalosLeaveTheSceneAndSmokeGetsItsOwnMaterial) {
  const std::string dir = MakeTestDir("halos");
  int rc = RunInChild(dir, [] {
    return RunApp(
        [](CAppUnderTest &app) {
          // The porch halo, the three lamp posts' and the bridge lantern's.
          if (app.m_Halos.size() != 5 || app.m_Halos[0]->GetName() != "bb2_Halo01") return 20;
          for (GeomObject *halo : app.m_Halos)
            if (app.m_pMainScene->GetGeomObject(halo->GetName())) return 21;
          if (app.m_HaloRenderQueue.GetPartCount() == 0) return 22;
          GeomObject *smoke = app.m_pMainScene->GetGeomObject("bb_Smoke1_1");
          if (!smoke || !smoke->GetMesh(0u) || !smoke->GetMesh(0u)->GetMaterial()) return 23;
          if (smoke->GetMesh(0u)->GetMaterial()->GetName() != "Smoke 01_01") return 24;
          if (app.m_pMainScene->GetMaterial("Smoke 01") == smoke->GetMesh(0u)->GetMaterial()) return 25;
          // Each halo fades on its own: a camera at one halo hides that one
          // alone (fully faded in from 2 units on).
          Material *scenes = app.m_Halos[0]->GetMesh(0u)->GetMaterial();
          if (!scenes || app.m_pMainScene->GetMaterial(scenes->GetName()) != scenes) return 26;
          app.m_bHaloDistancesRead = true;
          app.m_fHaloDisappearDist = 1.0f;
          app.m_fHaloStartDisappearDist = 2.0f;
          Camera *tour = app.m_pMainScene->GetActiveCamera();
          Camera camera("HaloCamera");
          app.m_pMainScene->SetActiveCamera(&camera);
          int rc = 0;
          for (size_t k = 0; k < app.m_Halos.size() && rc == 0; ++k) {
            const D3DXVECTOR3 at = *app.m_Halos[k]->GetWorldPosition();
            PlaceCamera(camera, at, at + D3DXVECTOR3(0, 1, 0));
            app.m_pd3dDevice->BeginScene();
            app.UpdateLightHalo();
            app.m_pd3dDevice->EndScene();
            for (size_t i = 0; i < app.m_Halos.size(); ++i) {
              const int alpha =
                  app.m_Halos[i]->GetMesh(0u)->GetMaterial()->GetMaterialEffect().GetDiffuseMap()->GetAlpha();
              if (alpha != (i == k ? 0 : 255)) {
                std::fprintf(stderr, "camera at halo %zu: halo %zu has the alpha %d\n", k, i, alpha);
                rc = 27;
              }
            }
          }
          app.m_pMainScene->SetActiveCamera(tour);
          return rc;
        },
        [](CAppUnderTest &) { return 0; });
  });
  EXPECT_EQ(0, rc);
}

// The halos drawn alone over a plain grey target from the tour's first
// camera: every pixel they cover is brighter in each channel, none darker.
TEST(AppSnowAndLights, AHaloBrightensEveryPixelItCovers) {
  const std::string dir = MakeTestDir("halosglow");
  int rc = RunInChild(dir, [] {
    return RunApp([](CAppUnderTest &app) { return app.m_Halos.empty() ? 20 : 0; },
                  [](CAppUnderTest &app) {
                    for (int frame = 0; frame < 3; ++frame) app.DrawFrame();
                    Camera *camera = app.m_pMainScene->GetActiveCamera();
                    if (!camera) return 30;
                    // Fully faded in, whatever the camera's distance.
                    app.m_bHaloDistancesRead = true;
                    app.m_fHaloDisappearDist = -2.0f;
                    app.m_fHaloStartDisappearDist = -1.0f;
                    IDirect3DDevice9 *device = app.m_pd3dDevice;
                    const D3DCOLOR grey = D3DCOLOR_XRGB(90, 100, 110);
                    device->BeginScene();
                    camera->Apply();
                    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, grey, 1.0f, 0);
                    app.UpdateLightHalo();
                    device->EndScene();
                    IDirect3DSurface9 *target = nullptr, *copy = nullptr;
                    D3DSURFACE_DESC desc;
                    if (FAILED(device->GetRenderTarget(0, &target))) return 31;
                    target->GetDesc(&desc);
                    device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                        &copy, nullptr);
                    D3DLOCKED_RECT locked;
                    if (!copy || FAILED(device->GetRenderTargetData(target, copy)) ||
                        FAILED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
                      return 32;
                    unsigned covered = 0, darker = 0;
                    for (UINT y = 0; y < desc.Height; ++y)
                      for (UINT x = 0; x < desc.Width; ++x) {
                        const uint32_t c = static_cast<const uint32_t *>(locked.pBits)[y * locked.Pitch / 4 + x];
                        if ((c & 0xFFFFFF) == (grey & 0xFFFFFF)) continue;
                        ++covered;
                        for (int shift : {0, 8, 16})
                          if (((c >> shift) & 255) < ((grey >> shift) & 255)) {
                            ++darker;
                            break;
                          }
                      }
                    copy->UnlockRect();
                    copy->Release();
                    target->Release();
                    std::fprintf(stderr, "%u pixels covered by halos, %u of them darker\n", covered, darker);
                    if (covered < 100) return 33;
                    return darker == 0 ? 0 : 34;
                  },
                  3);
  });
  EXPECT_EQ(0, rc) << "33: no halo in view; 34: a halo darkened what is behind it";
}

TEST(AppSnowAndLights, HaloFadesBetweenItsTwoDistances) {
  struct {
    float distance;
    int alpha;
  } cases[] = {{17.5f, 127}, {9, 0}, {10, 0}, {24.9f, 253}, {25, 255}, {30, 255}};
  for (const auto &c : cases) EXPECT_EQ(c.alpha, HaloAlphaFactor(c.distance, 10, 25)) << c.distance;
}

// The chimney smoke seen from the yard against the night sky, the frame
// with it against the same frame without it: going up the plume from the
// chimney, every row of the screen shows smoke, no band across it where the
// plume breaks into separate puffs.
TEST(AppSnowAndLights, ChimneySmokeRisesAsOneUnbrokenPlume) {
  const std::string dir = MakeTestDir("smoke_plume");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app(kOneShot);
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(3);
    app.LoadScene();
    GeomObject *smoke = app.m_pMainScene->GetGeomObject("bb_Smoke1_1");
    Camera *active = app.m_pMainScene->GetActiveCamera();
    if (!smoke || !active) return 20;
    app.m_bSnowfall = false;
    app.m_CameraSequencer = CameraSequencer();
    const D3DXVECTOR3 crown = *smoke->GetWorldPosition();
    Camera camera(*active, "SmokeCamera");
    camera.SetPosition(crown + D3DXVECTOR3(0.0f, -24.0f, -1.0f));
    camera.SetTargetPoint(crown + D3DXVECTOR3(0.0f, 0.0f, 4.0f));
    app.m_pMainScene->SetActiveCamera(&camera);
    camera.Apply();
    UINT width = 0, height = 0;
    auto frame = [&](bool shown, std::vector<int> *gray) {
      smoke->SetVisible(shown);
      for (int i = 0; i < 2; ++i) {
        app.m_Clock.SetTime(10.0f);
        if (FAILED(app.DrawFrame())) return false;
      }
      UINT w = 0, h = 0;
      *gray = ReadGray(app.m_pd3dDevice, &w, &h);
      if (width == 0) width = w, height = h;
      return !gray->empty() && w == width && h == height;
    };
    std::vector<int> with, without;
    if (!frame(true, &with) || !frame(false, &without)) return 21;
    // The plume from just above its soft start at the crown to 5 units up,
    // on the screen.
    const D3DXMATRIX viewProjection = camera.GetViewMatrix() * camera.GetProjectionMatrix();
    auto screen = [&](const D3DXVECTOR3 &p) {
      D3DXVECTOR3 ndc;
      D3DXVec3TransformCoord(&ndc, &p, &viewProjection);
      return D3DXVECTOR2((ndc.x * 0.5f + 0.5f) * width, (0.5f - ndc.y * 0.5f) * height);
    };
    const D3DXVECTOR2 foot = screen(crown + D3DXVECTOR3(0.0f, 0.0f, 0.6f)),
                      top = screen(crown + D3DXVECTOR3(0.0f, 0.0f, 5.0f));
    const int halfWidth = static_cast<int>((foot.y - top.y) * 0.6f);
    std::vector<int> rows;
    for (int y = static_cast<int>(foot.y); y > static_cast<int>(top.y); --y) {
      if (y < 0 || y >= static_cast<int>(height)) return 22;
      int strongest = 0;
      for (int x = static_cast<int>(foot.x) - halfWidth; x <= static_cast<int>(foot.x) + halfWidth; ++x)
        if (x >= 0 && x < static_cast<int>(width))
          strongest = std::max(strongest, std::abs(with[y * width + x] - without[y * width + x]));
      rows.push_back(strongest);
    }
    app.m_pMainScene->SetActiveCamera(nullptr);
    app.DestroyWindowAndDevice();
    // A gap: a row far fainter than the plume both below and above it. The
    // plume may thin as it rises.
    std::vector<int> above(rows.size());
    for (size_t i = rows.size(); i-- > 0;)
      above[i] = std::max(rows[i], i + 1 < rows.size() ? above[i + 1] : 0);
    int below = 0, gaps = 0, strongest = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      below = std::max(below, rows[i]);
      strongest = std::max(strongest, rows[i]);
      gaps += rows[i] * 3 < std::min(below, above[i]);
    }
    std::fprintf(stderr, "smoke over %zu rows, at most %d: %d rows of a gap\n", rows.size(), strongest, gaps);
    if (rows.size() < 60 || strongest < 20) return 23;
    return gaps == 0 ? 0 : 24;
  });
  EXPECT_EQ(0, rc);
}

class CSmokeApp : public CAppUnderTest {
 public:
  using CFrostmereApp::InitSmoke;
  using CFrostmereApp::m_SmokeModifiers;
};

// The positions of the first mesh's vertices as the modifier left them.
std::vector<D3DXVECTOR3> Positions(GeomObject *object) {
  std::vector<D3DXVECTOR3> positions;
  Mesh *mesh = object->GetMesh(0u);
  const auto *bytes = static_cast<const uint8_t *>(mesh->GetManagedVertexBuffer()->Lock(false));
  for (unsigned v = 0; v < mesh->GetVertexCount(); ++v) {
    D3DXVECTOR3 p;
    std::memcpy(&p, bytes + static_cast<size_t>(v) * mesh->GetStride(), sizeof(p));
    positions.push_back(p);
  }
  return positions;
}

// Smoke planes of three groups (and one without a group): each scrolls its
// own copy of the material at its group's speed and follows edits of that
// speed alone; the noise drift moves the planes, and two planes of the same
// shape move apart by their noise phases.
TEST(AppSnowAndLights, SmokeScrollsAtItsGroupsSpeedAndItsNoiseDriftMovesIt) {
  const std::string dir = MakeTestDir("smoke");
  int rc = RunInChild(dir, [] {
    SetDebugTimerMode();
    GetGlobalRealTimer()->SetTime(1.0f);
    Scene scene;
    auto *smoke = new Material("Smoke 01");
    scene.SetMaterial(smoke->GetName(), smoke);
    const std::vector<D3DXVECTOR3> shape = {
        {-1, 0.37f, 0.2f}, {1, 0.37f, 0.2f}, {1, 0.37f, 3}, {-1, 0.37f, 3}};
    const struct {
      const char *name, *material;
      float speed;
    } planes[] = {{"bb_Smoke1_1", "Smoke 01_01", 0.12f},
                  {"bb_Smoke1_2", "Smoke 01_02", 0.15f},
                  {"bb_Smoke2_1", "Smoke 01_03", 0.08f},
                  {"bb_SmokeTop", "Smoke 01_04", 0.12f}};
    for (const auto &plane : planes) AddQuadObject(scene, plane.name, shape)->GetMesh(0u)->SetMaterial(smoke);
    scene.AddObject(new Object("bb_Smoke02"));  // not geometry: no plane, no number
    CSmokeApp app;
    app.m_pMainScene = &scene;
    const std::pair<const char *, float> keys[] = {
        {"SmokeTextured.TextureAnim_Speed.1_1", 0.12f}, {"SmokeTextured.TextureAnim_Speed.1_2", 0.15f},
        {"SmokeTextured.TextureAnim_Speed.2_1", 0.08f}, {"SmokeTextured.Noise.Scale", 0.1f},
        {"SmokeTextured.Noise.Frequency", 0.0f},        {"SmokeTextured.Noise.Strength", 11.0f},
        {"SmokeTextured.Noise.NoiseMove_Speed", 0.0f}};
    for (const auto &key : keys) app.m_TuningControl.GetValueRef(key.first) = key.second;
    FrostmereSrand(7);
    app.InitSmoke();
    if (app.m_SmokeModifiers.size() != 4) return 20;
    auto scrollOf = [&](const char *name) {
      Material *material = scene.GetGeomObject(name)->GetMesh(0u)->GetMaterial();
      return material->GetMaterialEffect().GetDiffuseMap()->GetTransformAnimation().scrollSpeedV;
    };
    int row = 0;
    for (const auto &plane : planes) {
      ++row;
      Material *material = scene.GetGeomObject(plane.name)->GetMesh(0u)->GetMaterial();
      if (material == smoke || material->GetName() != plane.material) return 20 + row;
      if (!material->GetMaterialEffect().GetDiffuseMap()->IsTransformAnimated() ||
          scrollOf(plane.name) != plane.speed)
        return 30 + row;
    }
    app.m_TuningControl.GetValueRef("SmokeTextured.TextureAnim_Speed.1_2") = 0.5f;
    app.m_TuningControl.NotifyLinks("SmokeTextured.TextureAnim_Speed.1_2");
    if (scrollOf("bb_Smoke1_2") != 0.5f || scrollOf("bb_Smoke1_1") != 0.12f) return 40;

    // The noise stands still (frequency 0): only the drift moves the planes.
    auto step = [&](float time) {
      GetGlobalRealTimer()->SetTime(time);
      for (auto &[object, noise] : app.m_SmokeModifiers) noise->Apply(object);
    };
    GeomObject *first = scene.GetGeomObject("bb_Smoke1_1"), *second = scene.GetGeomObject("bb_Smoke1_2");
    step(1.5f);
    const std::vector<D3DXVECTOR3> resting = Positions(first);
    if (resting == shape) return 50;
    if (Positions(second) == resting) return 51;  // the phases differ
    step(2.0f);
    if (Positions(first) != resting) return 52;  // no drift, no move
    app.m_TuningControl.GetValueRef("SmokeTextured.Noise.NoiseMove_Speed") = 0.5f;
    app.m_TuningControl.NotifyLinks("SmokeTextured.Noise.NoiseMove_Speed");
    step(2.5f);
    if (Positions(first) == resting) return 53;
    app.m_pMainScene = nullptr;
    return 0;
  });
  EXPECT_EQ(0, rc) << "2x: a plane's material copy; 3x: its scroll; 40: an edit of one group's speed; "
                      "50: the noise; 51: the phase; 52, 53: the drift";
}

}  // namespace
