// The night sky in whole headless runs of the scene application: stars, the
// moon and the sky gradient in the screenshots, the sky turning with the sky
// clock, another date giving another sky and another moon phase, and the
// falling star's flights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/SkyTime.h"
#include "Engine/Utils/Storage.h"
#include "TestSupport.h"

namespace {

using Gray = JpegGray;

Gray Decode(const std::string &path) { return DecodeJpegGray(path); }

// Points of the upper third clearly brighter than the sky around them.
int BrightPoints(const Gray &image) {
  int count = 0;
  const unsigned top = image.height / 3;
  for (unsigned y = 3; y < top; ++y)
    for (unsigned x = 3; x + 3 < image.width; ++x) {
      const int centre = image.At(x, y);
      const int around =
          (image.At(x - 3, y) + image.At(x + 3, y) + image.At(x, y - 3) + image.At(x, y + 3)) / 4;
      bool peak = centre >= around + 30;
      for (int dy = -1; dy <= 1 && peak; ++dy)
        for (int dx = -1; dx <= 1 && peak; ++dx)
          if ((dx || dy) && image.At(x + dx, y + dy) > centre) peak = false;
      if (peak) ++count;
    }
  return count;
}

double UpperVariance(const Gray &image) {
  double sum = 0, squares = 0, n = 0;
  for (unsigned y = 0; y < image.height / 3; ++y)
    for (unsigned x = 0; x < image.width; ++x) {
      sum += image.At(x, y);
      squares += static_cast<double>(image.At(x, y)) * image.At(x, y);
      ++n;
    }
  return squares / n - (sum / n) * (sum / n);
}

// Mean absolute difference of the upper thirds.
// Mean difference over the top 1/`part` of the frame.
double UpperDifference(const Gray &a, const Gray &b, unsigned part = 3) {
  if (a.width != b.width || a.height != b.height) return 255;
  double total = 0;
  for (unsigned y = 0; y < a.height / part; ++y)
    for (unsigned x = 0; x < a.width; ++x) total += std::abs(a.At(x, y) - b.At(x, y));
  return total / (a.width * static_cast<double>(a.height / part));
}

// A headless run in testing mode; `setUp` runs once the scene is loaded.
int RunSky(const char *commandLine, const std::function<void(CAppUnderTest &)> &setUp) {
  CAppUnderTest app(commandLine);
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  if (!app.m_pStarrySky) return 13;
  setUp(app);
  if (app.Run() != 0) return 12;
  app.DestroyWindowAndDevice();
  return 0;
}

void SetTuning(CAppUnderTest &app, const std::string &key, float value) {
  app.m_TuningControl.GetValueRef(key) = value;
  app.m_TuningControl.NotifyLinks(key);
}

// The angle between the moon and the Sun as the sky shows them (degrees):
// 0 at new moon, 180 at full moon.
double MoonElongation(CAppUnderTest &app) {
  app.m_pStarrySky->UpdateSkyRotation(0.0f);
  GeomObject *moon = app.m_pMainScene->GetGeomObject("PLANET_Moon");
  if (!moon) return -1;
  const D3DXMATRIX &world = moon->GetWorldMatrix();
  D3DXVECTOR3 toMoon(world._41, world._42, world._43);
  D3DXVec3Normalize(&toMoon, &toMoon);
  const D3DXVECTOR3 toSun = -app.m_pStarrySky->GetSunObject().GetMoon().GetLightVector();
  return std::acos(std::max(-1.0f, std::min(1.0f, D3DXVec3Dot(&toMoon, &toSun)))) * 180 / M_PI;
}

// Pixels of the upper half at least this bright: the moon's disc (stars are
// a few pixels each).
int BrightPixels(const Gray &image, int level) {
  int count = 0;
  for (unsigned y = 0; y < image.height / 2; ++y)
    for (unsigned x = 0; x < image.width; ++x) count += image.At(x, y) >= level;
  return count;
}

TEST(AppSky, NightSkyShowsStarsMoonAndGradientAndTurns) {
  std::string dir = MakeTestDir("sky");
  // Twelve days after the testing mode's date the nearly full moon stands
  // in front of the main camera after sunset. Two shots 4 s apart with the
  // sky clock at 0.05 days a second: the sky turns by about 72 degrees.
  int rc = RunInChild(dir, [] {
    return RunSky("\"/usr/bin/frostmere\" /TESTINGMODE=2,1,4", [](CAppUnderTest &app) {
      GetSkyTimer().m_dDayOffset = 12.15;
      SetTuning(app, "StarrySky.SpeedUpFactor", 0.05f);
    });
  });
  ASSERT_EQ(0, rc);
  const Gray first = Decode(dir + "/Frostmere01.jpg"), second = Decode(dir + "/Frostmere02.jpg");
  ASSERT_FALSE(first.pixels.empty());
  ASSERT_FALSE(second.pixels.empty());
  for (const Gray *shot : {&first, &second}) {
    EXPECT_GT(UpperVariance(*shot), 20.0) << "the upper part of the sky looks uniform";
    EXPECT_GE(BrightPoints(*shot), 15) << "too few stars in the upper part of the sky";
  }
  EXPECT_GT(BrightPixels(first, 170), 40) << "no moon in the first shot";
  EXPECT_GT(UpperDifference(first, second), 1.0) << "the sky did not turn";
  const std::string log = ReadAppLog();
  EXPECT_TRUE(LinesInOrder(log, {"Init sky speed", "Init falling star", "Init sounds"}));
  EXPECT_TRUE(LinesInOrder(log, {"Frame step: scene transforms and camera", "Frame step: falling star",
                                 "Frame step: fog", "Frame step: main scene", "Frame step: sky"}));
  for (const char *missing : {"stars.bin not found", "Star01.dds not found", "PLANET_Moon not found",
                              "Dummy_FallingStar01 not found"})
    EXPECT_EQ(std::string::npos, log.find(missing)) << missing;
  EXPECT_EQ(std::string::npos, log.find("Failed to find Moon")) << log;
}

TEST(AppSky, AnotherDateGivesAnotherSkyAndMoonPhase) {
  double elongations[2] = {-1, -1};
  Gray shots[2];
  const double offsets[2] = {0.0, 10.3};
  for (int run = 0; run < 2; ++run) {
    std::string dir = MakeTestDir("sky_date" + std::to_string(run));
    const double offset = offsets[run];
    int rc = RunInChild(dir, [offset] {
      return RunSky("\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1", [offset](CAppUnderTest &app) {
        GetSkyTimer().m_dDayOffset = offset;
        std::ofstream(std::string("elongation.txt")) << MoonElongation(app);
      });
    });
    ASSERT_EQ(0, rc) << run;
    std::ifstream(dir + "/elongation.txt") >> elongations[run];
    shots[run] = Decode(dir + "/Frostmere01.jpg");
    ASSERT_FALSE(shots[run].pixels.empty()) << run;
  }
  // 2022-12-10 01:00: two days past full, some 160 degrees from the Sun; ten
  // days on, a waning crescent some 40 degrees from it.
  EXPECT_GT(elongations[0], 140.0);
  EXPECT_GT(elongations[1], 20.0);
  EXPECT_LT(elongations[1], 70.0);
  // From the first station the background hills cover most of the upper
  // third; the sky above them is the top eighth.
  EXPECT_GT(UpperDifference(shots[0], shots[1], 8), 1.0) << "the date did not change the stars";
}

// An empty space pack: the sky goes on with stars and moon, and each missing
// object is reported once however many frames run.
TEST(AppSky, MissingSkyObjectsAreReportedOnce) {
  std::string dir = MakeTestDir("sky_missing");
  WriteWholeFile(dir + "/Space.SSS", "");
  int rc = RunInChild(dir, [] {
    static Storage::CDiskStorage disk;
    disk.SetRoot("");
    GetMainStorage()->AddStorage(&disk, true);
    return RunSky("\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1", [](CAppUnderTest &) {});
  });
  ASSERT_EQ(0, rc);
  const std::string log = ReadAppLog();
  for (const char *line :
       {"Dummy_FallingStar01 not found: no falling star", "FallingStar01 not found: no falling star is drawn",
        "Skygradient01 not found: the sky has no gradient"}) {
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    EXPECT_EQ(1u, count) << line;
  }
  EXPECT_NE(std::string::npos, log.find("Deleting resources completed"));
}

// The skybox pack loads into the space scene with its textures at full size
// even where the graphics quality halves textures; the sky then draws the
// skybox first, behind the space backgrounds and the stars, lit by all but
// the scene's first light.
TEST(AppSky, SkyboxIsLoadedAtFullSizeAndDrawnBehindTheSky) {
  std::string dir = MakeTestDir("skybox");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app("\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1");
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(0);
    app.LoadScene();
    GeomObject *skybox = app.m_pSpaceScene->GetGeomObject("Skybox01");
    if (!skybox || skybox->GetNumMeshes() == 0) return 20;
    auto width = [](Material *material) -> UINT {
      IDirect3DBaseTexture9 *frame =
          material ? material->GetMaterialEffect().GetDiffuseMap()->GetFirstTexture() : nullptr;
      D3DSURFACE_DESC desc{};
      if (!frame || FAILED(static_cast<IDirect3DTexture9 *>(frame)->GetLevelDesc(0, &desc))) return 0;
      return desc.Width;
    };
    if (width(skybox->GetMesh(0u)->GetMaterial()) != 512) return 21;
    {
      // Loaded as any other pack, the same textures come at half size.
      Scene plain(app.m_pd3dDevice);
      plain.Load(GetSkyboxPackName());
      GeomObject *other = plain.GetGeomObject("Skybox01");
      if (!other || width(other->GetMesh(0u)->GetMaterial()) != 256) return 22;
    }

    Camera *camera = app.m_pMainScene->GetActiveCamera();
    if (!camera) return 23;
    app.m_pMainScene->GetRoot()->UpdateTransforms();
    // The space backgrounds cover the whole sky in front of the skybox.
    SetTuning(app, "StarrySky.Space.Visible", 0.0f);
    auto sky = [&] {
      app.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
      app.m_pd3dDevice->BeginScene();
      camera->Apply();
      app.UpdateSky();
      app.m_pd3dDevice->EndScene();
      UINT w = 0, h = 0;
      return ReadGray(app.m_pd3dDevice, &w, &h);
    };
    const std::vector<int> shown = sky();
    if (app.m_pSkybox != skybox) return 24;
    LightManager *lights = app.m_pMainScene->GetLightManager();
    if (!lights || lights->GetLights().empty() || skybox->GetExcludedLights().size() != 1 ||
        skybox->GetExcludedLights()[0] != lights->GetLights()[0])
      return 25;
    skybox->SetVisible(false);
    const std::vector<int> hidden = sky();
    size_t changed = 0;
    for (size_t i = 0; i < shown.size() && i < hidden.size(); ++i) changed += shown[i] != hidden[i];
    std::fprintf(stderr, "the skybox changes %zu of %zu pixels\n", changed, shown.size());
    if (changed < shown.size() / 20) return 26;
    app.DestroyWindowAndDevice();
    return 0;
  });
  ASSERT_EQ(0, rc);
  const std::string log = ReadAppLog();
  EXPECT_NE(std::string::npos, log.find(" - Loading Skybox2048.sss\n"));
  EXPECT_EQ(std::string::npos, log.find("FAILED to find skybox object."));
}

// The sky goes onto the far plane where nothing else has been drawn: not
// over the farthest opaque surface, whatever the states the frame left, and
// in the scene's queue after the opaque entries and before the transparent
// ones.
TEST(AppSky, SkyFillsOnlyWhatNothingCoversAndSitsBetweenOpaqueAndTransparent) {
  std::string dir = MakeTestDir("sky_depth");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app("\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1");
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    Camera *camera = app.m_pMainScene ? app.m_pMainScene->GetActiveCamera() : nullptr;
    if (!camera || !app.m_pSkyQueueEntry) return 12;
    app.m_pMainScene->GetRoot()->UpdateTransforms();
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    IDirect3DDevice9 *device = app.m_pd3dDevice;
    D3DVIEWPORT9 viewport{};
    device->GetViewport(&viewport);
    const float w = static_cast<float>(viewport.Width), h = static_cast<float>(viewport.Height);
    const DWORD kMagenta = 0xFFFF00FF;
    // A flat magenta quad over the columns [0, right) just short of the far
    // plane, written into the depth buffer.
    auto farQuad = [&](float right) {
      struct V {
        float x, y, z, rhw;
        DWORD colour;
      };
      const float z = 0.99999f;
      const V quad[4] = {{-0.5f, -0.5f, z, 1, kMagenta},
                         {right - 0.5f, -0.5f, z, 1, kMagenta},
                         {-0.5f, h - 0.5f, z, 1, kMagenta},
                         {right - 0.5f, h - 0.5f, z, 1, kMagenta}};
      cache->PushStates();
      cache->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
      cache->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
      cache->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
      cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
      cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
      cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
      cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
      cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
      cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
      device->SetTexture(0, nullptr);
      device->SetVertexShader(nullptr);
      device->SetPixelShader(nullptr);
      device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
      cache->PopStates();
    };
    // Magenta pixels per column half, after the sky over a quad `right` wide.
    auto sky = [&](float right, size_t *left, size_t *rightHalf) {
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kMagenta, 1.0f, 0);
      device->BeginScene();
      if (right > 0) farQuad(right);
      // States a frame may leave behind: a depth test that passes anything.
      cache->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
      camera->Apply();
      app.UpdateSky();
      cache->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
      device->EndScene();
      Picture picture = ReadBackBuffer(device);
      *left = *rightHalf = 0;
      for (UINT y = 0; y < picture.height; ++y)
        for (UINT x = 0; x < picture.width; ++x)
          if ((picture.colours[y * picture.width + x] & 0xFFFFFF) == (kMagenta & 0xFFFFFF))
            ++(x < picture.width / 2 ? *left : *rightHalf);
      return static_cast<size_t>(picture.width / 2) * picture.height;
    };
    size_t aloneLeft = 0, aloneRight = 0, left = 0, right = 0;
    const size_t half = sky(0, &aloneLeft, &aloneRight);
    std::fprintf(stderr, "magenta left after the sky alone: %zu and %zu of %zu\n", aloneLeft, aloneRight, half);
    if (aloneLeft > half * 9 / 10 || aloneRight > half * 9 / 10) return 13;
    sky(w, &left, &right);
    std::fprintf(stderr, "magenta left over the far quad: %zu and %zu\n", left, right);
    if (left != half || right != half) return 14;
    sky(w / 2, &left, &right);
    if (left != half || right != aloneRight) return 15;

    // After a drawing of the queue, its sorted entries put the sky between
    // the groups.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device->BeginScene();
    app.m_pMainScene->Render();
    device->EndScene();
    const RenderQueue::TParts &parts = app.m_pMainScene->GetRenderQueue().GetParts();
    auto at = std::find(parts.begin(), parts.end(), app.m_pSkyQueueEntry.get());
    if (at == parts.end()) return 17;
    bool opaqueBefore = at != parts.begin(), transparentAfter = at + 1 != parts.end();
    for (auto it = parts.begin(); it != at; ++it) opaqueBefore &= (*it)->m_iGroup < GeomObjectPart::kTransparentGroup;
    for (auto it = at + 1; it != parts.end(); ++it)
      transparentAfter &= (*it)->m_iGroup >= GeomObjectPart::kTransparentGroup;
    if (!opaqueBefore || !transparentAfter) return 18;
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(0, rc);
}

TEST(AppSky, FallingStarFliesThenWaits) {
  std::string dir = MakeTestDir("falling_star");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app("\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1");
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    GeomObject *star = app.m_pFallingStar;
    if (!star) return 20;
    if (star->IsVisible() || app.m_bFallingStarActive) return 21;
    // Flights of 120 degrees at 2 rad/s, one second between them.
    SetTuning(app, "FallingStar.Speed", -2);
    SetTuning(app, "FallingStar.TimeBetweenStarsMin", 1);
    SetTuning(app, "FallingStar.TimeBetweenStarsMax", 1);
    CTimer *clock = GetGlobalRealTimer();
    app.m_FallingStarTimer.SetTime(0.0f);
    struct Step {
      float time;
      bool visible;
    } steps[] = {{0.0f, true},  {0.5f, true}, {1.0f, true}, {1.2f, false},
                 {1.7f, false}, {2.3f, true}, {3.0f, true}, {3.5f, false}};
    int code = 30;
    for (const Step &step : steps) {
      clock->SetTime(step.time);
      // The frame's transform update turns the star before the step reads its angle.
      app.m_pMainScene->GetRoot()->UpdateTransforms();
      app.UpdateFallingStar();
      if (star->IsVisible() != step.visible || app.m_bFallingStarActive != step.visible) return code;
      if (step.visible) {
        // Tilted about Z by 50 to 80 degrees either way.
        const D3DXMATRIX &m = star->GetMatrix();
        const double tilt = std::fabs(std::atan2(m._12, m._11) * 180 / M_PI);
        if (tilt < 49.9 || tilt > 80.1) return 50 + code;
      }
      ++code;
    }
    app.DestroyWindowAndDevice();
    return 0;
  });
  ASSERT_EQ(0, rc);
}

}  // namespace
