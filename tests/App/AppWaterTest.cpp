// The pond: water quality per graphics quality and shader version, the
// simple water of the texture mixer, the reflection of the bridge seen in
// the water from a camera just above it, and the scene's fog on the water.
#include <gtest/gtest.h>

#include <platform/d3d9_test.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "AppTestSupport.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/ShallowWater.h"
#include "Engine/Units/Surface.h"
#include "TestSupport.h"

namespace {

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Loads the scene at a graphics quality and pixel shader version (10 x
// major + minor), then runs `body`.
int WithScene(int quality, int pixelShader, const std::function<int(CAppUnderTest &)> &body) {
  CAppUnderTest app(kOneShot);
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  app.m_d3dCaps.PixelShaderVersion = D3DPS_VERSION(pixelShader / 10, pixelShader % 10);
  app.m_Settings.Get("GraphicsQuality") = Node::TEntry(quality);
  app.LoadScene();
  int rc = body(app);
  app.DestroyWindowAndDevice();
  return rc;
}

TEST(AppWater, EachQualityRunsItsWaterWithoutError) {
  const struct {
    int quality, pixelShader, water;
  } cases[] = {{2, 30, 1}, {4, 30, 2}, {5, 30, 0}, {4, 14, 0}};
  for (const auto &c : cases) {
    const std::string dir = MakeTestDir("water_quality");
    int rc = RunInChild(dir, [&] {
      return WithScene(c.quality, c.pixelShader, [&](CAppUnderTest &app) {
        if (app.m_iWaterQuality != c.water) return 20;
        ShallowWater *water = app.GetWater();
        if (!water) return 21;
        GeomObject *pond = app.m_pMainScene->GetGeomObject("Water01");
        if (c.water == 0) return pond ? 0 : 22;  // an ordinary object
        if (pond || water->GetQuality() != c.water) return 23;
        // The pond's passes run while it is in view: look down at it.
        Camera *active = app.m_pMainScene->GetActiveCamera();
        D3DXVECTOR3 middle;
        if (!active || !PondMiddle(app, &middle)) return 27;
        Camera camera(*active, "WaterQualityCamera");
        camera.SetPosition(middle + D3DXVECTOR3(0.0f, -15.0f, 8.0f));
        camera.SetTargetPoint(middle);
        app.m_CameraSequencer = CameraSequencer();
        app.m_pMainScene->SetActiveCamera(&camera);
        int rc = 0;
        for (int frame = 0; frame < 2 && !rc; ++frame)
          if (FAILED(app.DrawFrame())) rc = 24;
        if (!rc && (!water->GetPond().GetEffect() || !water->GetEffectError().empty())) rc = 25;
        if (!rc && !(water->GetReflectionTarget().IsCreated() && water->GetRefractionTarget().IsCreated()))
          rc = 26;
        app.m_pMainScene->SetActiveCamera(nullptr);
        return rc;
      });
    });
    EXPECT_EQ(0, rc) << "graphics quality " << c.quality << ", shader " << c.pixelShader;
    const std::string log = ReadAppLog();
    EXPECT_LE(1u, Count(log, "Init water\n"));
    EXPECT_EQ(0u, Count(log, "FAILED to compile effect")) << log;
  }
}

TEST(AppWater, MissingPondMeansWaterQualityZeroWithOneLine) {
  const std::string dir = MakeTestDir("water_missing");
  int rc = RunInChild(dir, [] {
    return WithScene(4, 30, [](CAppUnderTest &app) {
      // The first set-up took the pond out of the scene: set up again, the
      // scene has none.
      if (app.m_pMainScene->GetGeomObject("Water01") || app.m_iWaterQuality != 2) return 20;
      app.InitWater();
      if (app.m_iWaterQuality != 0) return 21;
      return SUCCEEDED(app.DrawFrame()) ? 0 : 22;
    });
  });
  EXPECT_EQ(0, rc);
  EXPECT_EQ(1u, Count(ReadAppLog(), "Water: no \"Water01\" in the scene; water quality 0"));
}

// Simple water: the pond keeps its object, whose diffuse map now shows the
// mixer's target. A device without the blend-by-factor operation takes the
// two-pass set-up; a mode it cannot draw is refused once, not every frame.
TEST(AppWater, SimpleWaterMixesThePondTextureAndFallsBackOnRefusedStages) {
  const std::string dir = MakeTestDir("water_simple");
  int rc = RunInChild(dir, [] {
    PlatformD3D9LimitTextureOpCaps(~(DWORD)(D3DTEXOPCAPS_BLENDFACTORALPHA | D3DTEXOPCAPS_MODULATE2X));
    return WithScene(5, 30, [](CAppUnderTest &app) {
      GeomObject *pond = app.m_pMainScene->GetGeomObject("Water01");
      if (!pond) return 20;
      Map *diffuse = pond->GetMesh(0)->GetMaterial()->GetMaterialEffect().GetDiffuseMap();
      IDirect3DBaseTexture9 *original = diffuse->GetFrame(0);
      auto water = std::make_unique<ShallowWater>();
      water->SetQuality(0);
      water->SetWaterObjects(pond, pond);
      water->Init(app.m_TuningControl);
      TextureMixer *mixer = water->GetMixer();
      if (!mixer || !original) return 21;
      if (diffuse->GetFrameCount() != 1 || diffuse->GetFrame(0) != mixer->GetTarget()) return 22;
      for (int frame = 0; frame < 3; ++frame) water->RenderTextures(nullptr);
      if (mixer->GetTechnique() != 2) return 30 + mixer->GetTechnique();
      mixer->SetMixMode(1);
      for (int frame = 0; frame < 3; ++frame)
        if (mixer->Render(app.m_pd3dDevice)) return 24;
      water.reset();
      return 0;
    });
  });
  EXPECT_EQ(0, rc);
  const std::string log = ReadAppLog();
  EXPECT_EQ(
      1u,
      Count(log, "TextureMixer: ValidateDevice on tech 1 failed(Error: D3DERR_UNSUPPORTEDCOLOROPERATION)"));
  EXPECT_EQ(1u, Count(log, "TextureMixer: ValidateDevice on tech 4 failed"));
}

// How well the rows under `line` repeat, flipped, the rows above it: the
// correlation of the two row profiles (mean luminance of the middle half of
// each row), k = 3..rows rows away. Horizontal bands (the deck, the rails)
// make the profile; vertical posts add the same to every row. A band below
// with less than a sixth of the contrast above counts as no mirror.
double MirrorCorrelation(const std::vector<int> &gray, UINT width, UINT height, int line, int rows) {
  std::vector<double> above, below;
  for (int k = 3; k <= rows; ++k) {
    const int up = line - k, down = line + k;
    if (up < 0 || down >= static_cast<int>(height)) break;
    double a = 0, b = 0;
    for (UINT x = width / 4; x < 3 * width / 4; ++x) a += gray[up * width + x], b += gray[down * width + x];
    above.push_back(a), below.push_back(b);
  }
  const double n = static_cast<double>(above.size());
  if (n < 2) return 0;
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (size_t i = 0; i < above.size(); ++i) {
    sa += above[i], sb += below[i], saa += above[i] * above[i], sbb += below[i] * below[i];
    sab += above[i] * below[i];
  }
  const double cov = sab / n - (sa / n) * (sb / n);
  const double va = saa / n - (sa / n) * (sa / n), vb = sbb / n - (sb / n) * (sb / n);
  // A band far flatter than the one above it (an evenly lit pond bed whose
  // light only fades a little) mirrors nothing, whatever its correlation.
  if (vb < va / 36) return 0;
  return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

// The best mirror line near the projected water line.
double BestMirror(const std::vector<int> &gray, UINT width, UINT height, int line) {
  double best = -1;
  for (int l = line - 20; l <= line + 20; ++l)
    best = std::max(best, MirrorCorrelation(gray, width, height, l, 100));
  return best;
}

// From just above the pond, the bridge stands on the water: with water on,
// the band under the water line mirrors the band above it; with it off, the
// pond bed shows there instead.
TEST(AppWater, PondMirrorsTheBridgeAboveIt) {
  const std::string dir = MakeTestDir("water_mirror");
  double on = 0, off = 0;
  int rc = RunInChild(dir, [&] {
    return WithScene(4, 30, [&](CAppUnderTest &app) {
      Camera *active = app.m_pMainScene->GetActiveCamera();
      if (!active || !app.GetWater()) return 20;
      app.m_CameraSequencer = CameraSequencer();
      app.m_IceObjects.clear();
      // Across the water toward the middle of the bridge, from 18 units away.
      GeomObject *bridge = app.m_pMainScene->GetGeomObject("Bridge01");
      D3DXVECTOR3 low, high;
      if (!bridge || !GetObjectWorldBox(bridge, &low, &high)) return 25;
      const D3DXVECTOR3 deck = (low + high) * 0.5f;
      Camera camera(*active, "WaterTestCamera");
      const float waterZ = app.m_WaterClipPlane.d * -1.0f / app.m_WaterClipPlane.c;
      camera.SetPosition(D3DXVECTOR3(deck.x - 18.0f, deck.y, waterZ + 0.8f));
      camera.SetTargetPoint(D3DXVECTOR3(deck.x, deck.y, waterZ + 0.8f));
      app.m_pMainScene->SetActiveCamera(&camera);
      // Past the loading picture's fade.
      app.m_Clock.SetTime(10.0f);
      camera.Apply();
      UINT width = 0, height = 0;
      if (FAILED(app.DrawFrame())) return 21;
      D3DVIEWPORT9 viewport;
      app.m_pd3dDevice->GetViewport(&viewport);
      D3DXVECTOR3 foot(deck.x, deck.y, waterZ), screen;
      D3DXMATRIX identity;
      D3DXMatrixIdentity(&identity);
      D3DXVec3Project(&screen, &foot, &viewport, &camera.GetProjectionMatrix(), &camera.GetViewMatrix(),
                      &identity);
      const int line = static_cast<int>(std::lround(screen.y));
      std::vector<int> with = ReadGray(app.m_pd3dDevice, &width, &height);
      if (with.empty() || line < 130 || line > static_cast<int>(height) - 130) return 22;
      on = BestMirror(with, width, height, line);
      app.m_iWaterQuality = 0;
      if (FAILED(app.DrawFrame())) return 23;
      std::vector<int> without = ReadGray(app.m_pd3dDevice, &width, &height);
      off = BestMirror(without, width, height, line);
      app.m_pMainScene->SetActiveCamera(nullptr);
      std::fprintf(stderr, "mirror correlation with water %.3f, without %.3f (line %d)\n", on, off, line);
      return on > 0.4 && on > off + 0.5 ? 0 : 24;
    });
  });
  EXPECT_EQ(0, rc);
}

// The scene's water fog ("Fog.WaterDensity") reaches the pond's surface every
// frame: under a dense one the middle of the pond takes the fog's colour
// (magenta here), under none it shows what it mirrors.
TEST(AppWater, PondTakesTheScenesWaterFog) {
  const std::string dir = MakeTestDir("water_fog");
  int rc = RunInChild(dir, [&] {
    return WithScene(3, 30, [&](CAppUnderTest &app) {
      Camera *active = app.m_pMainScene->GetActiveCamera();
      D3DXVECTOR3 middle;
      if (!active || !PondMiddle(app, &middle)) return 20;
      app.m_CameraSequencer = CameraSequencer();
      app.m_IceObjects.clear();
      Camera camera(*active, "WaterFogCamera");
      camera.SetPosition(middle + D3DXVECTOR3(0.0f, -25.0f, 6.0f));
      camera.SetTargetPoint(middle);
      app.m_pMainScene->SetActiveCamera(&camera);
      app.m_Clock.SetTime(10.0f);
      camera.Apply();
      TuningControl &tuning = app.m_TuningControl;
      for (const char *key : {"Fog.Color.r", "Fog.Color.b"}) tuning.GetValueRef(key) = 1.0f;
      tuning.GetValueRef("Fog.Color.g") = 0.0f;
      tuning.NotifyLinks("Fog.Color.r");
      // How magenta the 9 x 9 pixels round the pond's middle are: red and
      // blue over green, 0..255.
      auto magenta = [&](float density, double *value) {
        tuning.GetValueRef("Fog.WaterDensity") = density;
        tuning.NotifyLinks("Fog.WaterDensity");
        if (FAILED(app.DrawFrame())) return false;
        D3DVIEWPORT9 viewport;
        app.m_pd3dDevice->GetViewport(&viewport);
        D3DXVECTOR3 screen;
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        D3DXVec3Project(&screen, &middle, &viewport, &camera.GetProjectionMatrix(), &camera.GetViewMatrix(),
                        &identity);
        const Picture picture = ReadBackBuffer(app.m_pd3dDevice);
        const int cx = static_cast<int>(screen.x), cy = static_cast<int>(screen.y);
        if (picture.colours.empty() || cx < 4 || cy < 4 || cx + 4 >= static_cast<int>(picture.width) ||
            cy + 4 >= static_cast<int>(picture.height))
          return false;
        double sum = 0;
        for (int y = cy - 4; y <= cy + 4; ++y)
          for (int x = cx - 4; x <= cx + 4; ++x) {
            const uint32_t c = picture.colours[y * picture.width + x];
            sum += (((c >> 16) & 255) + (c & 255)) / 2.0 - ((c >> 8) & 255);
          }
        *value = sum / 81;
        return true;
      };
      double clear = 0, dense = 0;
      if (!magenta(0.0f, &clear) || !magenta(0.1f, &dense)) return 21;
      app.m_pMainScene->SetActiveCamera(nullptr);
      std::fprintf(stderr, "the pond's middle: magenta %.1f without water fog, %.1f under a dense one\n",
                   clear, dense);
      return clear < 40 && dense > 150 ? 0 : 22;
    });
  });
  EXPECT_EQ(0, rc) << "22: the pond did not take the water fog's colour (its figures are above)";
}

}  // namespace
