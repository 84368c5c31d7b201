// The pond's depth passes and what they drive: the depth texture read back
// from a camera above the pond, the shallow rim of the surface, the shore
// line without dashes and the depth interpolated between texels, the depth
// bindings across device resets, the planar specular layer and its
// occluders, the scene's water clip plane, and the advanced ice with its
// fall-back when the ice blur fails.
#include <gtest/gtest.h>

#include <platform/d3d9_test.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "AppTestSupport.h"
#include "Engine/D3DApplication/RandomBlur.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/ShallowWater.h"
#include "Engine/Utils/Storage.h"
#include "ListedMemoryStorage.h"
#include "TestSupport.h"

namespace {

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";
const float kWaterZ = -1.5f;

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// `beforeLoad` runs on the created application before the scene loads.
int WithScene(int quality, const std::function<int(CAppUnderTest &)> &body,
              const std::function<void(CAppUnderTest &)> &beforeLoad = nullptr) {
  CAppUnderTest app(kOneShot);
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  app.m_d3dCaps.PixelShaderVersion = D3DPS_VERSION(3, 0);
  app.m_Settings.Get("GraphicsQuality") = Node::TEntry(quality);
  if (beforeLoad) beforeLoad(app);
  app.LoadScene();
  int rc = body(app);
  app.DestroyWindowAndDevice();
  return rc;
}

// Looks down on the pond from high above it, a little from the south.
struct TopView {
  TopView(CAppUnderTest &app, const PondShape &shape) : app(app), shape(shape) {
    Camera *active = app.m_pMainScene->GetActiveCamera();
    camera = std::make_unique<Camera>(*active, "DepthTestCamera");
    camera->SetPosition(shape.middle + D3DXVECTOR3(0.0f, -5.0f, 39.5f));
    camera->SetTargetPoint(shape.middle);
    app.m_CameraSequencer = CameraSequencer();
    app.m_pMainScene->SetActiveCamera(camera.get());
    app.m_Clock.SetTime(10.0f);
    camera->Apply();
  }
  ~TopView() { app.m_pMainScene->SetActiveCamera(nullptr); }
  // Texture coordinates of a point of the water plane, through the
  // projection scale and shift of the water's passes into the part of the
  // targets they fill (fitted = true), or as on the screen.
  D3DXVECTOR2 Project(const D3DXVECTOR3 &p, bool fitted, const CWaterfallPond &pond) const {
    D3DXMATRIX t, s, m = camera->GetViewMatrix() * camera->GetProjectionMatrix();
    D3DXVECTOR2 area(1, 1);
    if (fitted) {
      D3DXMatrixTranslation(&t, pond.GetProjectionShift().x, -pond.GetProjectionShift().y, 0);
      D3DXMatrixScaling(&s, pond.GetProjectionScale().x, pond.GetProjectionScale().y, 1);
      m = m * t * s;
      area = pond.GetTextureArea();
    }
    D3DXVECTOR3 ndc;
    D3DXVec3TransformCoord(&ndc, &p, &m);
    return D3DXVECTOR2(area.x * (0.5f + ndc.x / 2), area.y * (0.5f - ndc.y / 2));
  }
  // Mean value of the picture over a ring of the pond, from f1 to f2 of the
  // way out to the edge of the water's box.
  float Ring(const Picture &picture, float f1, float f2, bool fitted, const CWaterfallPond &pond) const {
    double sum = 0;
    int n = 0;
    for (float f = f1; f <= f2 + 1e-3f; f += 0.025f)
      for (int k = 0; k < 48; ++k) {
        const D3DXVECTOR2 uv = Project(shape.At(f, 2 * 3.14159265f * k / 48), fitted, pond);
        const float v = picture.At(uv.x, uv.y);
        if (v >= 0) sum += v, ++n;
      }
    return n ? static_cast<float>(sum / n) : -1.0f;
  }
  CAppUnderTest &app;
  const PondShape shape;
  std::unique_ptr<Camera> camera;
};

// Seen from above, the pond bed falls from the shore to the middle: the
// depth texture holds the water's thickness times the depth factor, growing
// from the rim inwards and about the bed's depth in the middle.
TEST(AppWaterDepth, DepthTextureGrowsWithTheWaterUnderTheSurface) {
  const std::string dir = MakeTestDir("water_depth_values");
  int rc = RunInChild(dir, [&] {
    return WithScene(4, [&](CAppUnderTest &app) {
      ShallowWater *water = app.GetWater();
      PondShape shape;
      if (!water || water->GetQuality() != 2 || !FindPond(app, &shape)) return 20;
      app.m_IceObjects.clear();
      TopView view(app, shape);
      if (FAILED(app.DrawFrame())) return 21;
      CWaterfallPond &pond = water->GetPond();
      IDirect3DTexture9 *depth = water->GetDepthTexture();
      D3DSURFACE_DESC desc;
      if (!depth || FAILED(depth->GetLevelDesc(0, &desc)) || desc.Format != D3DFMT_R16F) return 22;
      const Picture picture = ReadTexture(app.m_pd3dDevice, depth);
      if (picture.values.empty()) return 23;
      // In units of the water's thickness.
      const float factor = pond.GetDepthFactor();
      const float middle = view.Ring(picture, 0, 0.15f, true, pond) / factor;
      const float inner = view.Ring(picture, 0.5f, 0.6f, true, pond) / factor;
      const float outer = view.Ring(picture, 0.72f, 0.78f, true, pond) / factor;
      const float rim = view.Ring(picture, 0.82f, 0.86f, true, pond) / factor;
      std::fprintf(stderr, "depth / factor: middle %.2f, 0.55 out %.2f, 0.75 out %.2f, 0.84 out %.2f\n", middle,
                   inner, outer, rim);
      if (!(middle > outer + 0.4f) || !(inner > outer + 0.3f) || !(outer > rim + 0.2f) || !(rim > 0))
        return 24;
      // The bed lies some 1.5 to 2 units under the middle; the camera looks almost
      // straight down, so the ray under the water is about that long.
      return middle > 1.2f && middle < 2.4f ? 0 : 25;
    });
  });
  EXPECT_EQ(0, rc);
}

// The rim of the pond, where the depth texture says the water is thin,
// shows the bed and froth; making every pixel "deep" through the depth
// factor darkens the rim to the water's fog colour.
TEST(AppWaterDepth, ShallowRimIsLighterThanDeepWater) {
  const std::string dir = MakeTestDir("water_depth_rim");
  int rc = RunInChild(dir, [&] {
    return WithScene(4, [&](CAppUnderTest &app) {
      ShallowWater *water = app.GetWater();
      PondShape shape;
      if (!water || !FindPond(app, &shape)) return 20;
      app.m_IceObjects.clear();
      TopView view(app, shape);
      if (FAILED(app.DrawFrame())) return 21;
      const CWaterfallPond &pond = water->GetPond();
      Picture shot = ReadBackBuffer(app.m_pd3dDevice);
      const float rim = view.Ring(shot, 0.8f, 0.85f, false, pond);
      const float middle = view.Ring(shot, 0.2f, 0.4f, false, pond);
      app.m_TuningControl.GetValue("Water.Refraction.DepthFactor", 0.0f) = 10.0f;
      app.m_TuningControl.NotifyLinks("Water.Refraction.DepthFactor");
      if (FAILED(app.DrawFrame())) return 22;
      shot = ReadBackBuffer(app.m_pd3dDevice);
      const float rimDeep = view.Ring(shot, 0.8f, 0.85f, false, pond);
      std::fprintf(stderr, "luminance: rim %.1f, middle %.1f, rim made deep %.1f\n", rim, middle, rimDeep);
      if (!(rim > middle + 15.0f)) return 23;
      return rim > rimDeep + 20.0f ? 0 : 24;
    });
  });
  EXPECT_EQ(0, rc);
}

// The water surface in one flat grey: drawn in place of the pond's effect, it
// marks the pixels where the surface shows.
std::string FlatWaterEffect(const std::string &grey) {
  const std::string colour = "float4(" + grey + ", " + grey + ", " + grey + ", 1)";
  return "float4x4 ViewProjection : MatrixWorldViewProjection;\n"
         "float4 FlatVs(float3 pos : POSITION) : POSITION { return mul(float4(pos, 1), ViewProjection); }\n"
         "float4 FlatPs() : COLOR { return " +
         colour +
         "; }\n"
         "technique Flat { pass P0 {\n"
         "  VertexShader = compile vs_2_0 FlatVs(); PixelShader = compile ps_2_0 FlatPs();\n"
         "  ZEnable = true; ZWriteEnable = true; AlphaBlendEnable = false; CullMode = None; } }\n";
}

// From the tour's two stations on the pond's southern banks, across its rim
// and the ice lying on it. Where the bed meets the surface the depth texture
// reads about 0, the shallowest water: the shore's pale water and froth run
// along the whole rim, without dashes (rim pixels far off the rim around
// them, such as dark, deep-looking water at the shore line itself).
TEST(AppWaterDepth, ShoreLineRunsWithoutDashes) {
  const struct {
    const char *name;
    D3DXVECTOR3 eye, target;  // from the middle of the pond
  } views[] = {{"south bank", {-7.0f, -16.0f, 3.2f}, {-16.0f, 28.0f, 6.0f}},
               {"south-east bank", {12.0f, -21.0f, 3.7f}, {-21.0f, 25.0f, 6.0f}}};
  for (int quality : {1, 3}) {
    const std::string dir = MakeTestDir("water_shore_line");
    int rc = RunInChild(dir, [&] {
      // No figures (in the child: they stay in the tests that follow).
      UseUnitsScriptWithoutUnits();
      auto *flat = new ListedMemoryStorage;
      flat->Put("FlatWaterWhite.fx", FlatWaterEffect("1"));
      flat->Put("FlatWaterBlack.fx", FlatWaterEffect("0"));
      GetMainStorage()->AddStorage(flat, true);
      return WithScene(quality, [&](CAppUnderTest &app) {
        Camera *active = app.m_pMainScene->GetActiveCamera();
        ShallowWater *water = app.GetWater();
        PondShape shape;
        if (!water || app.m_IceObjects.empty() || !active || !FindPond(app, &shape)) return 20;
        // Still ripples and no snow: the frames differ only in the water.
        water->GetPondTimer().SetSpeed(0.0f);
        app.m_bSnowfall = false;
        app.m_CameraSequencer = CameraSequencer();
        int dashed = 0;
        for (const auto &view : views) {
          Camera camera(*active, "ShoreCamera");
          camera.SetPosition(shape.middle + view.eye);
          camera.SetTargetPoint(shape.middle + view.target);
          app.m_pMainScene->SetActiveCamera(&camera);
          camera.Apply();
          UINT width = 0, height = 0;
          auto frame = [&](const char *effect, std::vector<int> *gray) {
            water->GetPond().SetEffectFileName(effect);
            water->GetPond().OnDeviceLost();
            // A few frames, so that the pond knows it shows.
            for (int i = 0; i < 3; ++i) {
              app.m_Clock.SetTime(10.0f);
              if (FAILED(app.DrawFrame())) return false;
            }
            UINT w = 0, h = 0;
            *gray = ReadGray(app.m_pd3dDevice, &w, &h);
            if (width == 0) width = w, height = h;
            return !gray->empty() && w == width && h == height;
          };
          std::vector<int> white, black, shot;
          if (!frame("FlatWaterWhite.fx", &white) || !frame("FlatWaterBlack.fx", &black) ||
              !frame("Japanesewater.fx", &shot))
            return 21;
          float left = 0, top = 0, right = 0, bottom = 0;
          water->GetWaterObject()->GetScreenRect(&camera, left, top, right, bottom);
          app.m_pMainScene->SetActiveCamera(nullptr);
          const int x0 = std::max(4, static_cast<int>(left)), y0 = std::max(4, static_cast<int>(top));
          const int x1 = std::min(static_cast<int>(width) - 4, static_cast<int>(right));
          const int y1 = std::min(static_cast<int>(height) - 4, static_cast<int>(bottom));
          auto wet = [&](int x, int y) { return white[y * width + x] - black[y * width + x] > 12; };
          // The rim: water pixels beside a dry one.
          auto onRim = [&](int x, int y) {
            return wet(x, y) && !(wet(x - 1, y) && wet(x + 1, y) && wet(x, y - 1) && wet(x, y + 1));
          };
          int rim = 0, dashes = 0;
          for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
              if (!onRim(x, y)) continue;
              ++rim;
              int sum = 0, n = 0;
              for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx)
                  if ((dx || dy) && onRim(x + dx, y + dy)) sum += shot[(y + dy) * width + x + dx], ++n;
              if (n && std::abs(shot[y * width + x] * n - sum) > 16 * n) ++dashes;
            }
          std::fprintf(stderr, "graphics quality %d, %s: %d rim pixels, %d off the rim around them\n",
                       quality, view.name, rim, dashes);
          if (rim < 400 || dashes * 250 >= rim) ++dashed;
        }
        if (!water->GetEffectError().empty()) return 22;
        return dashed ? 23 : 0;
      });
    });
    EXPECT_EQ(0, rc) << "graphics quality " << quality;
  }
}

// The pond's effect is built to read the depth texture exactly while there is
// one, and built again when the depth goes off: without the texture every
// pixel would read a depth of 0, the shore line, and the whole pond would
// turn to froth.
TEST(AppWaterDepth, EffectReadsTheDepthTextureOnlyWhileThereIsOne) {
  const std::string dir = MakeTestDir("water_depth_define");
  int rc = RunInChild(dir, [&] {
    auto *probe = new ListedMemoryStorage;
    probe->Put("DepthProbe.fx",
               "#ifdef USE_DEPTH_TEXTURE\nfloat ReadsDepth = 1;\n#else\nfloat ReadsDepth = 0;\n#endif\n" +
                   FlatWaterEffect("ReadsDepth"));
    GetMainStorage()->AddStorage(probe, true);
    return WithScene(4, [&](CAppUnderTest &app) {
      ShallowWater *water = app.GetWater();
      PondShape shape;
      if (!water || !FindPond(app, &shape)) return 20;
      TopView view(app, shape);
      CWaterfallPond &pond = water->GetPond();
      pond.SetEffectFileName("DepthProbe.fx");
      pond.OnDeviceLost();
      auto readsDepth = [&] {
        float value = -1;
        if (FAILED(app.DrawFrame()) || !pond.GetEffect()) return value;
        if (D3DXHANDLE h = pond.GetEffect()->GetParameterByName(nullptr, "ReadsDepth"))
          pond.GetEffect()->GetFloat(h, &value);
        return value;
      };
      if (!pond.IsDepthEnabled() || readsDepth() != 1.0f) return 21;
      pond.SetDepthEnabled(false);
      if (readsDepth() != 0.0f) return 22;
      return pond.GetLastError().empty() ? 0 : 23;
    });
  });
  EXPECT_EQ(0, rc);
}

// A depth texture of a few texels across the pond still gives water whose
// look follows the depth smoothly: the surface interpolates the depth between
// texels instead of showing each texel as a block with a step at its edge.
// The water is set to show nothing but its depth (black bed and mirror, white
// fog of the deep water).
TEST(AppWaterDepth, CoarseDepthTextureGivesSmoothWater) {
  const std::string dir = MakeTestDir("water_depth_coarse");
  auto coarse = [](CAppUnderTest &app) {
    app.m_TuningControl.GetValue("Water.DepthTexture.Hi.Width", 0.0f) = 48;
    app.m_TuningControl.GetValue("Water.DepthTexture.Hi.Height", 0.0f) = 48;
  };
  int rc = RunInChild(dir, [&] {
    return WithScene(
        4,
        [&](CAppUnderTest &app) {
          ShallowWater *water = app.GetWater();
          PondShape shape;
          if (!water || water->GetDepthWidth() != 48 || !FindPond(app, &shape)) return 20;
          const std::pair<const char *, float> look[] = {
              {"Water.Refraction.ShadeColor.R", 0}, {"Water.Refraction.ShadeColor.G", 0},
              {"Water.Refraction.ShadeColor.B", 0}, {"Water.Reflection.Color.R", 0},
              {"Water.Reflection.Color.G", 0},      {"Water.Reflection.Color.B", 0},
              {"Water.Refraction.FogColor.R", 1},   {"Water.Refraction.FogColor.G", 1},
              {"Water.Refraction.FogColor.B", 1},   {"Water.Specular.Level", 0}};
          for (const auto &key : look) {
            app.m_TuningControl.GetValue(key.first, 0.0f) = key.second;
            app.m_TuningControl.NotifyLinks(key.first);
          }
          app.m_IceObjects.clear();
          app.m_bSnowfall = false;
          TopView view(app, shape);
          for (int i = 0; i < 3; ++i)
            if (FAILED(app.DrawFrame())) return 21;
          UINT width = 0, height = 0;
          const std::vector<int> shot = ReadGray(app.m_pd3dDevice, &width, &height);
          if (shot.empty()) return 22;
          // Steps between neighbouring pixels over the deep water, inside the
          // shore's band, away from the footbridge over it.
          float left = 0, top = 0, right = 0, bottom = 0;
          if (GeomObject *bridge = app.m_pMainScene->GetGeomObject("Bridge01"))
            bridge->GetScreenRect(view.camera.get(), left, top, right, bottom);
          int pixels = 0, steps = 0;
          for (float f = 0.0f; f <= 0.7f; f += 0.005f)
            for (int k = 0; k < 360; ++k) {
              const D3DXVECTOR2 uv =
                  view.Project(shape.At(f, 2 * 3.14159265f * k / 360), false, water->GetPond());
              const int x = static_cast<int>(uv.x * width), y = static_cast<int>(uv.y * height);
              if (x < 1 || y < 1 || x + 1 >= static_cast<int>(width) || y + 1 >= static_cast<int>(height))
                continue;
              if (x + 2 >= left && x - 2 <= right && y + 2 >= top && y - 2 <= bottom) continue;
              const int at = y * width + x;
              ++pixels;
              steps += std::max(std::abs(shot[at + 1] - shot[at]), std::abs(shot[at + width] - shot[at])) > 1;
            }
          std::fprintf(stderr, "%d of %d pixels of deep water step from their neighbours\n", steps, pixels);
          if (pixels < 20000) return 23;
          return steps * 100 < pixels ? 0 : 24;
        },
        coarse);
  });
  EXPECT_EQ(0, rc);
}

// A device reset re-creates the effect and looks the depth effect up again:
// the depth bindings stay one set and the depth pass still writes the same
// values. So does a reload of the effect.
TEST(AppWaterDepth, ResetsAndReloadsKeepOneSetOfDepthBindings) {
  const std::string dir = MakeTestDir("water_depth_reset");
  int rc = RunInChild(dir, [] {
    return WithScene(4, [](CAppUnderTest &app) {
      ShallowWater *water = app.GetWater();
      PondShape shape;
      if (!water || !FindPond(app, &shape)) return 20;
      app.m_IceObjects.clear();
      TopView view(app, shape);
      CWaterfallPond &pond = water->GetPond();
      if (FAILED(app.DrawFrame())) return 21;
      if (pond.GetDepthBindingCount() != 4) return 22;
      const float before =
          view.Ring(ReadTexture(app.m_pd3dDevice, water->GetDepthTexture()), 0, 0.15f, true, pond);
      for (int reset = 0; reset < 3; ++reset) {
        pond.OnDeviceLost();
        if (FAILED(app.DrawFrame())) return 23;
      }
      std::shared_ptr<Effect> reloaded =
          EffectManager::GetInstance(GetMainStorage())->LoadEffectFile("WaterDepth.xml");
      if (!reloaded) return 24;
      pond.OnEffectsUpdated(reloaded);
      if (pond.GetDepthBindingCount() != 4) return 25;
      if (FAILED(app.DrawFrame())) return 26;
      const float after =
          view.Ring(ReadTexture(app.m_pd3dDevice, water->GetDepthTexture()), 0, 0.15f, true, pond);
      if (!(before > 0) || std::fabs(after - before) > 0.02f * before) return 27;
      // The renderer's tuning still reaches the depth pass.
      app.m_TuningControl.GetValue("Water.Refraction.DepthFactor", 0.0f) = 0.03f;
      app.m_TuningControl.NotifyLinks("Water.Refraction.DepthFactor");
      if (std::fabs(pond.GetDepthFactor() - 0.03f) > 1e-6f) return 28;
      return 0;
    });
  });
  EXPECT_EQ(0, rc);
  EXPECT_EQ(0u, Count(ReadAppLog(), "ERROR: Can't find WaterDepth effect"));
}

// The scene is drawn with the pond's plane in clip plane 0, not the plane the
// refraction pass left there; each water quality has its depth target, at
// quality 1 with the size of the "Low" keys.
TEST(AppWaterDepth, EachQualityLoadsThePondClipPlaneAndItsDepthTarget) {
  const struct {
    int quality, water;
    const char *key;
  } cases[] = {{2, 1, "Water.DepthTexture.Low.Width"}, {4, 2, "Water.DepthTexture.Hi.Width"}};
  for (const auto &c : cases) {
    const std::string dir = MakeTestDir("water_depth_quality");
    int rc = RunInChild(dir, [&] {
      return WithScene(c.quality, [&](CAppUnderTest &app) {
        ShallowWater *water = app.GetWater();
        if (!water || water->GetQuality() != c.water) return 20;
        for (int frame = 0; frame < 2; ++frame)
          if (FAILED(app.DrawFrame())) return 21;
        float plane[4] = {0, 0, 0, 0};
        app.m_pd3dDevice->GetClipPlane(0, plane);
        const D3DXPLANE &p = app.m_WaterClipPlane;
        if (std::fabs(p.c - 1) > 1e-5f || std::fabs(p.d + kWaterZ) > 1e-4f) return 22;
        if (plane[0] != p.a || plane[1] != p.b || plane[2] != p.c || plane[3] != p.d) return 23;
        if (!app.m_TuningControl.HasValue(c.key)) return 24;
        IDirect3DTexture9 *depth = water->GetDepthTexture();
        D3DSURFACE_DESC desc;
        if (!depth || FAILED(depth->GetLevelDesc(0, &desc))) return 25;
        if (desc.Width != static_cast<UINT>(app.m_TuningControl.GetValue(c.key, 0.0f))) return 26;
        if (!water->GetEffectError().empty()) return 27;
        // A second water at the same quality reads the same keys.
        app.m_TuningControl.GetValue(c.key, 0.0f) = 256;
        auto other = std::make_unique<ShallowWater>();
        other->SetQuality(c.water);
        other->Init(app.m_TuningControl);
        return other->GetDepthWidth() == 256 ? 0 : 28;
      });
    });
    EXPECT_EQ(0, rc) << "graphics quality " << c.quality;
    const std::string log = ReadAppLog();
    EXPECT_EQ(0u, Count(log, "ERROR: Can't find WaterDepth effect")) << log;
    EXPECT_EQ(0u, Count(log, "FAILED to compile effect")) << log;
  }
}

// The planar specular layer draws its source through the mirror; an
// occluder covering the same object paints it out in black.
TEST(AppWaterDepth, SpecularLayerShowsItsSourceUnlessOccluded) {
  const std::string dir = MakeTestDir("water_specular");
  int rc = RunInChild(dir, [&] {
    return WithScene(5, [&](CAppUnderTest &app) {
      GeomObject *pond = app.m_pMainScene->GetGeomObject("Water01");
      GeomObject *bridge = app.m_pMainScene->GetGeomObject("Bridge01");
      Camera *active = app.m_pMainScene->GetActiveCamera();
      D3DXVECTOR3 eye, at;
      if (!pond || !bridge || !active || !LowOverWaterToTheBridge(app, &eye, &at)) return 20;
      Camera camera(*active, "SpecularTestCamera");
      camera.SetPosition(eye);
      camera.SetTargetPoint(at);
      // A frame through this camera settles which objects the scene culls.
      app.m_CameraSequencer = CameraSequencer();
      app.m_pMainScene->SetActiveCamera(&camera);
      app.m_Clock.SetTime(10.0f);
      if (FAILED(app.DrawFrame())) return 26;
      app.m_TuningControl.GetValue("Water.SpecularTexture.Smooth.TotalBlur", 0.0f) = 2;
      auto water = std::make_unique<ShallowWater>();
      water->SetQuality(2);
      water->SetWaterObjects(pond, pond);
      water->SetEffectFileName("Japanesewater.fx");
      water->SetSpecularSource(bridge);
      // The target is read here whether or not the pond shows on screen.
      water->SetSkipPassesWhenHidden(false);
      water->Init(app.m_TuningControl);
      if (!water->GetSpecularTarget().IsCreated() || !water->GetSpecularBlur()) return 21;
      auto count = [&]() {
        if (FAILED(app.m_pd3dDevice->BeginScene())) return -1;
        water->RenderTextures(&camera);
        water->Render();
        app.m_pd3dDevice->EndScene();
        const Picture picture = ReadTexture(app.m_pd3dDevice, water->GetSpecularTarget().GetTexture());
        int n = 0;
        for (float v : picture.values) n += v > 8;
        return n;
      };
      const int lit = count();
      water->AddSpecularOccluder(bridge);
      const int occluded = count();
      app.m_pMainScene->SetActiveCamera(nullptr);
      std::fprintf(stderr, "specular pixels: %d, occluded %d\n", lit, occluded);
      if (!bridge->IsVisible()) return 22;
      if (!water->GetEffectError().empty()) return 23;
      if (lit < 200) return 24;
      return occluded < lit / 20 ? 0 : 25;
    });
  });
  EXPECT_EQ(0, rc);
}

// A pond that draws no pixel (behind the scene, or outside the view) skips
// its off-screen passes once that is known, and gets them back as soon as it
// may show again.
TEST(AppWaterDepth, HiddenPondSkipsItsPassesUntilItShowsAgain) {
  const std::string dir = MakeTestDir("water_hidden");
  int rc = RunInChild(dir, [&] {
    return WithScene(5, [&](CAppUnderTest &app) {
      GeomObject *pond = app.m_pMainScene->GetGeomObject("Water01");
      Camera *active = app.m_pMainScene->GetActiveCamera();
      PondShape shape;
      if (!pond || !active || !FindPond(app, &shape)) return 20;
      Camera camera(*active, "HiddenPondCamera");
      camera.SetPosition(shape.middle + D3DXVECTOR3(6.0f, 0.0f, 3.0f));
      app.m_CameraSequencer = CameraSequencer();
      app.m_pMainScene->SetActiveCamera(&camera);
      auto water = std::make_unique<ShallowWater>();
      water->SetQuality(2);
      water->SetWaterObjects(pond, pond);
      water->SetEffectFileName("Japanesewater.fx");
      int reflections = 0;
      water->AddReflectionCallback([&] { ++reflections; }, false);
      water->Init(app.m_TuningControl);
      // One frame: the depth buffer is cleared to `depth`, so at 0 nothing
      // of the surface passes. Returns how many reflection passes ran.
      auto frame = [&](float depth, const D3DXVECTOR3 &target) {
        camera.SetTargetPoint(target);
        camera.Apply();
        const int before = reflections;
        if (FAILED(app.m_pd3dDevice->BeginScene())) return -1;
        app.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, depth, 0);
        camera.Apply();
        water->RenderTextures(&camera);
        water->Render();
        app.m_pd3dDevice->EndScene();
        app.m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
        return reflections - before;
      };
      const D3DXVECTOR3 atPond = shape.middle + D3DXVECTOR3(-4.0f, 0.0f, 0.0f),
                        away = shape.middle + D3DXVECTOR3(7.0f, 0.0f, 100.0f);
      for (int i = 0; i < 4; ++i)
        if (frame(1.0f, atPond) != 1 || water->IsPondHidden()) return 21;
      // Covered: the passes stop within a few frames, once the count is back.
      int shown = 0, hiddenAfter = -1;
      for (int i = 0; i < 12 && hiddenAfter < 0; ++i) {
        shown += frame(0.0f, atPond);
        if (water->IsPondHidden()) hiddenAfter = i;
      }
      std::fprintf(stderr, "hidden after %d frames\n", hiddenAfter);
      if (hiddenAfter < 0 || hiddenAfter > 6) return 22;
      for (int i = 0; i < 3; ++i)
        if (frame(0.0f, atPond) != 0) return 23;
      // Uncovered: the pond shows again within a few frames.
      int back = -1;
      for (int i = 0; i < 12 && back < 0; ++i)
        if (frame(1.0f, atPond) == 1) back = i;
      if (back < 0 || back > 6) return 24;
      // Outside the view it is hidden at once, and back at once after.
      if (frame(1.0f, away) != 0 || !water->IsPondHidden()) return 25;
      if (frame(1.0f, atPond) != 1 || water->IsPondHidden()) return 26;
      // With skipping off, the passes always run.
      water->SetSkipPassesWhenHidden(false);
      for (int i = 0; i < 6; ++i)
        if (frame(0.0f, atPond) != 1) return 27;
      app.m_pMainScene->SetActiveCamera(nullptr);
      return water->GetEffectError().empty() ? 0 : 28;
    });
  });
  EXPECT_EQ(0, rc);
}

}  // namespace
