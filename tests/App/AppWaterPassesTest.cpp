// The pond's off-screen passes: fitted to the pond's part of the screen and
// held at a texel per pixel, the reflection's fog and queue objects, the
// lamp strings in the reflection, the refraction's frustum skip, the passes
// named in a frame capture, the ice keeping them alive only while it can be
// seen, the previews of the targets, the mixer's alpha and preview, the
// froth and simple-diffuse water.
#include <gtest/gtest.h>

#include <platform/d3d9_test.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "AppTestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/TextureLoader.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/ParticleLights.h"
#include "Engine/SceneEffects/ShallowWater.h"
#include "Engine/Units/Surface.h"
#include "ForwardingDevice.h"
#include "GLDebugGroups.h"
#include "TestSupport.h"

namespace {

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int WithScene(int quality, const std::function<int(CAppUnderTest &)> &body) {
  CAppUnderTest app(kOneShot);
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  app.m_d3dCaps.PixelShaderVersion = D3DPS_VERSION(3, 0);
  app.m_Settings.Get("GraphicsQuality") = Node::TEntry(quality);
  app.LoadScene();
  int rc = body(app);
  app.DestroyWindowAndDevice();
  return rc;
}

// A point given from the middle of the pond's water.
D3DXVECTOR3 FromPond(CAppUnderTest &app, float x, float y, float z) {
  PondShape pond;
  FindPond(app, &pond);
  return pond.middle + D3DXVECTOR3(x, y, z);
}

// A camera of the test, made the scene's, with the tour stopped.
struct TestCamera {
  TestCamera(CAppUnderTest &app, const D3DXVECTOR3 &from, const D3DXVECTOR3 &at) : app(app) {
    FindPond(app, &pond);
    camera = std::make_unique<Camera>(*app.m_pMainScene->GetActiveCamera(), "WaterPassesCamera");
    app.m_CameraSequencer = CameraSequencer();
    app.m_pMainScene->SetActiveCamera(camera.get());
    app.m_Clock.SetTime(10.0f);
    Look(from, at);
  }
  ~TestCamera() { app.m_pMainScene->SetActiveCamera(nullptr); }
  void Look(const D3DXVECTOR3 &from, const D3DXVECTOR3 &at) { Place(*camera, from, at); }
  // A camera outside the scene's tree takes its own position at once.
  static void Place(Camera &camera, const D3DXVECTOR3 &from, const D3DXVECTOR3 &at) {
    camera.SetPosition(from);
    camera.SetTargetPoint(at);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera.UpdateWorldMatrix(identity);
    camera.Apply();
  }
  // Normalised device coordinates of a world point.
  D3DXVECTOR3 Ndc(const D3DXVECTOR3 &p) const {
    const D3DXMATRIX m = camera->GetViewMatrix() * camera->GetProjectionMatrix();
    D3DXVECTOR3 ndc;
    D3DXVec3TransformCoord(&ndc, &p, &m);
    return ndc;
  }
  CAppUnderTest &app;
  PondShape pond;
  std::unique_ptr<Camera> camera;
};

// Where the water's effect reads the reflection for a world point: through
// the projection scale and shift it was given, mirrored.
D3DXVECTOR2 ReflectionLookup(const TestCamera &view, const CWaterfallPond &pond, const D3DXVECTOR3 &p) {
  const D3DXVECTOR4 &scale = *pond.GetStoredVector("ProjectionScale");
  const D3DXVECTOR4 &shift = *pond.GetStoredVector("ProjectionShift");
  const D3DXVECTOR3 ndc = view.Ndc(p);
  return D3DXVECTOR2(0.5f + (ndc.x + shift.x) * scale.x, 0.5f + (ndc.y + shift.y) * scale.y);
}

// Points of the pond's surface that the camera sees.
std::vector<D3DXVECTOR3> PondPoints(const TestCamera &view) {
  std::vector<D3DXVECTOR3> points;
  for (float f = 0.1f; f < 0.9f; f += 0.13f)
    for (int k = 0; k < 24; ++k) {
      const D3DXVECTOR3 p = view.pond.At(f, 2 * 3.14159265f * k / 24);
      const D3DXVECTOR3 ndc = view.Ndc(p);
      if (std::fabs(ndc.x) < 0.95f && std::fabs(ndc.y) < 0.95f && ndc.z > 0 && ndc.z < 1) points.push_back(p);
    }
  return points;
}

// The reflection target of the app's water as luminance.
Picture ReadReflection(CAppUnderTest &app) {
  return ReadTexture(app.m_pd3dDevice, app.GetWater()->GetReflectionTarget().GetTexture());
}

void SetTuning(CAppUnderTest &app, const std::string &key, float value) {
  app.m_TuningControl.GetValue(key, 0.0f) = value;
  app.m_TuningControl.NotifyLinks(key);
}

// With the optimisation on, the passes draw the pond's screen rectangle with
// a margin of 0.04 of the screen, into a part of the reflection target no
// larger than that rectangle on the screen and no smaller (a texel per
// pixel); the water reads the same picture there as without the fit.
TEST(AppWaterPasses, TheFitHoldsThePondsScreenAreaAtATexelPerPixel) {
  const std::string dir = MakeTestDir("water_fit");
  int rc = RunInChild(dir, [] {
    return WithScene(4, [](CAppUnderTest &app) {
      ShallowWater *water = app.GetWater();
      if (!water || app.m_TuningControl.GetValue("Water.UseTextureSpaceOptimization", 0.0f) != 1.0f)
        return 20;
      TestCamera view(app, FromPond(app, 0.0f, -60.0f, 15.5f), FromPond(app, 0.0f, 0.0f, 0.0f));
      if (FAILED(app.DrawFrame())) return 21;
      const CWaterfallPond &pond = water->GetPond();
      D3DVIEWPORT9 viewport;
      app.m_pd3dDevice->GetViewport(&viewport);
      // The rectangle, as the water measured it.
      float minX, minY, maxX, maxY;
      water->GetWaterObject()->GetScreenRect(view.camera.get(), minX, minY, maxX, maxY);
      const float w = static_cast<float>(viewport.Width), h = static_cast<float>(viewport.Height);
      const float uMin = minX / w - 0.04f, uMax = maxX / w + 0.04f, vMin = minY / h - 0.04f,
                  vMax = maxY / h + 0.04f;
      std::fprintf(stderr, "pond on the screen: u %.3f..%.3f, v %.3f..%.3f\n", uMin, uMax, vMin, vMax);
      if (!(uMax - uMin < 0.9f) || !(vMax - vMin < 0.6f)) return 22;  // the fit must matter
      if (std::fabs(pond.GetProjectionScale().x - 1 / (uMax - uMin)) > 1e-3f ||
          std::fabs(pond.GetProjectionScale().y - 1 / (vMax - vMin)) > 1e-3f ||
          std::fabs(pond.GetProjectionShift().x - (1 - uMin - uMax)) > 1e-4f ||
          std::fabs(pond.GetProjectionShift().y - (1 - vMin - vMax)) > 1e-4f)
        return 23;
      // A texel per pixel of the rectangle, up to the smallest target's step
      // (the 512 depth target: 4 texels of the 2048 reflection).
      CRenderToTexture &reflection = water->GetReflectionTarget();
      const D3DVIEWPORT9 &area = reflection.GetViewport();
      const float servedW = (uMax - uMin) * w, servedH = (vMax - vMin) * h;
      std::fprintf(stderr, "reflection area %u x %u at y %u of %u x %u; screen area %.1f x %.1f\n",
                   area.Width, area.Height, area.Y, reflection.GetWidth(), reflection.GetHeight(), servedW,
                   servedH);
      if (area.Width < servedW || area.Width > servedW + 4 || area.Height < servedH ||
          area.Height > servedH + 4)
        return 24;
      // The mirrored picture sits in the lower left corner.
      if (area.X != 0 || area.Y + area.Height != reflection.GetHeight()) return 25;
      if (water->GetRefractionTarget().GetViewport().Y != 0) return 26;

      const std::vector<D3DXVECTOR3> points = PondPoints(view);
      if (points.size() < 40) return 27;
      Picture fitted = ReadReflection(app);
      std::vector<float> fittedValues;
      for (const D3DXVECTOR3 &p : points) {
        const D3DXVECTOR2 uv = ReflectionLookup(view, pond, p);
        fittedValues.push_back(fitted.At(uv.x, uv.y));
      }
      // The same frame without the fit: the whole screen in the targets.
      SetTuning(app, "Water.UseTextureSpaceOptimization", 0);
      if (FAILED(app.DrawFrame())) return 28;
      Picture whole = ReadReflection(app);
      double same = 0, swapped = 0;
      for (size_t i = 0; i < points.size(); ++i) {
        const D3DXVECTOR2 uv = ReflectionLookup(view, pond, points[i]);
        same += std::fabs(whole.At(uv.x, uv.y) - fittedValues[i]);
        // Read where the fitted picture would wrongly be read without the fit.
        swapped += std::fabs(fitted.At(uv.x, uv.y) - fittedValues[i]);
      }
      same /= points.size(), swapped /= points.size();
      std::fprintf(stderr, "reflection at the pond, fitted against whole: %.2f; misread: %.2f\n", same,
                   swapped);
      return same < 6.0 && swapped > 2 * same + 4 ? 0 : 29;
    });
  });
  EXPECT_EQ(0, rc);
}

// A pond of its own on the scene's "Water01" (graphics quality 5 leaves it in
// the scene), its passes always running, seen from just above the water.
struct OwnWater {
  explicit OwnWater(CAppUnderTest &app, bool refractionObjects = true) : app(app) {
    pond = app.m_pMainScene->GetGeomObject("Water01");
    water = std::make_unique<ShallowWater>();
    water->SetQuality(2);
    water->SetWaterObjects(pond, pond);
    water->SetEffectFileName("Japanesewater.fx");
    water->SetSkipPassesWhenHidden(false);
    water->Init(app.m_TuningControl);
    if (refractionObjects)
      for (const char *name : {"Landscape01", "Stone09"})
        if (GeomObject *object = app.m_pMainScene->GetGeomObject(name)) water->AddRefractionObject(object);
  }
  // The passes of one frame through the scene's camera.
  bool Passes() {
    Camera *camera = app.m_pMainScene->GetActiveCamera();
    if (!camera || FAILED(app.m_pd3dDevice->BeginScene())) return false;
    app.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    camera->Apply();
    water->RenderTextures(camera);
    water->Render();
    app.m_pd3dDevice->EndScene();
    pond->SetVisible(true, true);
    return true;
  }
  // Pixels of the reflection's area that are not its clear colour, and those
  // that are mostly red.
  void CountReflection(int *drawn, int *red) {
    const Picture picture = ReadReflection();
    const D3DVIEWPORT9 &area = water->GetReflectionTarget().GetViewport();
    const uint32_t clear = picture.colours.empty() ? 0 : picture.colours[area.Y * picture.width + area.X];
    *drawn = *red = 0;
    for (UINT y = area.Y; y < area.Y + area.Height; ++y)
      for (UINT x = area.X; x < area.X + area.Width; ++x) {
        const uint32_t c = picture.colours[y * picture.width + x];
        const int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
        *drawn += (c & 0xFFFFFF) != (clear & 0xFFFFFF);
        *red += r > 150 && g < 80 && b < 80;
      }
  }
  Picture ReadReflection() {
    return ReadTexture(app.m_pd3dDevice, water->GetReflectionTarget().GetTexture());
  }
  CAppUnderTest &app;
  GeomObject *pond = nullptr;
  std::unique_ptr<ShallowWater> water;
};

// The reflection shows what its queue objects draw, with the reflection fog
// over it when that is on: an object added by its queue parts appears, is
// tinted by a red fog, and is gone once removed.
TEST(AppWaterPasses, ReflectionQueueObjectsAndFog) {
  const std::string dir = MakeTestDir("water_reflection_queue");
  int rc = RunInChild(dir, [] {
    return WithScene(5, [](CAppUnderTest &app) {
      GeomObject *bridge = app.m_pMainScene->GetGeomObject("Bridge01");
      D3DXVECTOR3 eye, at;
      if (!bridge || !LowOverWaterToTheBridge(app, &eye, &at)) return 20;
      TestCamera view(app, eye, at);
      OwnWater own(app);
      struct Step {
        const char *what;
        std::function<void()> change;
        bool bridgeShows, redFog;
      } steps[] = {
          {"nothing to reflect", [] {}, false, false},
          {"the bridge's parts", [&] { own.water->AddReflectionQueueObject(bridge); }, true, false},
          {"in a red fog",
           [&] {
             own.water->SetReflectionFogColor(1.0f, 0.0f, 0.0f);
             own.water->SetReflectionFogDensity(1.0f);
             own.water->SetReflectionFogEnabled(true);
           },
           true, true},
          {"fog off", [&] { own.water->SetReflectionFogEnabled(false); }, true, false},
          {"the bridge removed", [&] { own.water->RemoveReflectionQueueObject(bridge); }, false, false},
      };
      int rc = 0;
      for (const Step &step : steps) {
        step.change();
        if (!own.Passes()) return 21;
        int drawn = 0, red = 0;
        own.CountReflection(&drawn, &red);
        std::fprintf(stderr, "%s: %d drawn, %d red\n", step.what, drawn, red);
        if ((drawn > 500) != step.bridgeShows) rc = rc ? rc : 22;
        if (step.redFog ? red < drawn / 2 : red > drawn / 20 + 10) rc = rc ? rc : 23;
      }
      return rc;
    });
  });
  EXPECT_EQ(0, rc);
}

// How many reflection pixels change by more than 12 when something is taken
// out of the frame (`take`, then `give` puts it back), and how many change
// between two frames with it, as "<what>: N (frame to frame: M)"; -1 when
// a frame could not be drawn.
int ReflectionChanges(CAppUnderTest &app, const char *what, const std::function<void()> &take,
                      const std::function<void()> &give, int *unsteady) {
  auto shot = [&] {
    app.m_Clock.SetTime(10.0f);
    return SUCCEEDED(app.DrawFrame()) ? ReadReflection(app) : Picture();
  };
  const Picture with = shot();
  take();
  const Picture without = shot();
  give();
  const Picture again = shot();
  if (with.values.empty() || with.values.size() != without.values.size() ||
      with.values.size() != again.values.size())
    return -1;
  int apart = 0;
  *unsteady = 0;
  for (size_t i = 0; i < with.values.size(); ++i) {
    apart += std::fabs(with.values[i] - without.values[i]) > 12;
    *unsteady += std::fabs(with.values[i] - again.values[i]) > 12;
  }
  std::fprintf(stderr, "reflection pixels %s change: %d (frame to frame: %d)\n", what, apart, *unsteady);
  return apart;
}

// The lamp posts, drawn with their glass after the scene, show in the
// pond's mirror image as well: the reflection differs where they stand from
// the same frame with them taken out of it.
TEST(AppWaterPasses, LampPostsShowInTheReflection) {
  const std::string dir = MakeTestDir("water_lamp_reflection");
  int rc = RunInChild(dir, [] {
    return WithScene(4, [](CAppUnderTest &app) {
      ShallowWater *water = app.GetWater();
      GeomObject *lamps = app.m_pMainScene->GetGeomObject("Lamps01");
      D3DXVECTOR3 low, high;
      if (!water || !lamps || !GetObjectWorldBox(lamps, &low, &high)) return 20;
      app.m_bSnowfall = false;
      // From the pond's south shore, low over the water, toward the lamps.
      const D3DXVECTOR3 middle = FromPond(app, 0.0f, 0.0f, 0.0f);
      TestCamera view(app, FromPond(app, 0.0f, -9.0f, 1.5f),
                      D3DXVECTOR3((low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f, middle.z));
      int unsteady = 0;
      const int apart = ReflectionChanges(
          app, "the lamp posts", [&] { water->RemoveReflectionQueueObject(lamps); },
          [&] { water->AddReflectionQueueObject(lamps); }, &unsteady);
      if (apart < 0) return 21;
      return apart > 200 && apart > 10 * unsteady ? 0 : 22;
    });
  });
  EXPECT_EQ(0, rc);
}

// Draw calls, counted on the way to the device.
class CountingDevice : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex,
                                                 UINT vertices, UINT start, UINT count) override {
    ++draws;
    return ForwardingDevice::DrawIndexedPrimitive(type, base, minIndex, vertices, start, count);
  }
  int draws = 0;
};

// The strings of lamps on the roof, the fence and the fir shine in the
// pond's mirror image too: the reflection changes where they are when they
// are taken out of the frame.
TEST(AppWaterPasses, LampStringsShowInTheReflection) {
  const std::string dir = MakeTestDir("water_lamp_strings");
  int rc = RunInChild(dir, [] {
    return WithScene(4, [](CAppUnderTest &app) {
      if (!app.GetWater() || app.m_PointLights.empty()) return 20;
      app.m_bSnowfall = false;
      D3DXVECTOR3 lamps(0, 0, 0);
      float count = 0;
      for (const auto &entry : app.m_PointLights)
        for (const auto &point : entry.second->GetSourcePoints()) lamps += point.position, ++count;
      lamps /= count;
      // Across the pond toward the lamps, from its far side, low over the water.
      const D3DXVECTOR3 middle = FromPond(app, 0.0f, 0.0f, 0.0f);
      D3DXVECTOR3 away(middle.x - lamps.x, middle.y - lamps.y, 0.0f);
      D3DXVec3Normalize(&away, &away);
      TestCamera view(app, middle + away * 9.0f + D3DXVECTOR3(0.0f, 0.0f, 1.5f),
                      D3DXVECTOR3(lamps.x, lamps.y, middle.z));
      std::map<std::string, std::shared_ptr<CParticleLights>> taken;
      int unsteady = 0;
      const int apart = ReflectionChanges(
          app, "the lamp strings", [&] { taken.swap(app.m_PointLights); },
          [&] { taken.swap(app.m_PointLights); }, &unsteady);
      if (apart < 0) return 21;
      return apart > 100 && apart > 10 * unsteady ? 0 : 22;
    });
  });
  EXPECT_EQ(0, rc);
}

// The refraction skips an object outside the view when one of its meshes
// culls by the frustum; an object whose meshes never cull is drawn.
TEST(AppWaterPasses, RefractionSkipsObjectsOutsideTheView) {
  const std::string dir = MakeTestDir("water_refraction_frustum");
  int rc = RunInChild(dir, [] {
    return WithScene(5, [](CAppUnderTest &app) {
      GeomObject *object = app.m_pMainScene->GetGeomObject("Stone09");
      if (!object || object->GetNumMeshes() == 0) return 20;
      const D3DXVECTOR3 at = (object->GetBoundingBoxMin() + object->GetBoundingBoxMax()) * 0.5f;
      const D3DXVECTOR3 size = object->GetBoundingBoxMax() - object->GetBoundingBoxMin();
      const D3DXVECTOR3 eye = at + D3DXVECTOR3(0.0f, -(size.y + 12.0f), size.z + 6.0f);
      TestCamera view(app, eye, at);
      CountingDevice counting(app.m_pd3dDevice);
      CDeviceStateManager::GetInstance()->SetDevice(&counting);
      OwnWater own(app, false);
      own.water->AddRefractionObject(object);
      const unsigned meshes = object->GetNumMeshes();
      const struct {
        const char *what;
        bool inView;
        unsigned culling;  // how many meshes, from the first, cull
        bool drawn;
      } cases[] = {
          {"in view", true, meshes, true},
          {"behind the camera", false, meshes, false},
          {"behind the camera, no mesh culls", false, 0, true},
      };
      int rc = 0;
      for (const auto &c : cases) {
        for (unsigned i = 0; i < meshes; ++i) object->GetMesh(i)->SetFrustumCulling(i < c.culling);
        view.Look(eye, c.inView ? at : eye + (eye - at));
        Camera *camera = view.camera.get();
        if (FAILED(app.m_pd3dDevice->BeginScene())) return 21;
        camera->Apply();
        counting.draws = 0;
        own.water->RenderTextures(camera);
        app.m_pd3dDevice->EndScene();
        std::fprintf(stderr, "%s (%s, %u meshes): %d draws\n", c.what, object->GetName().c_str(), meshes,
                     counting.draws);
        if ((counting.draws > 0) != c.drawn) rc = rc ? rc : 22;
      }
      for (unsigned i = 0; i < meshes; ++i) object->GetMesh(i)->SetFrustumCulling(true);
      own.water.reset();
      CDeviceStateManager::GetInstance()->SetDevice(app.m_pd3dDevice);
      return rc;
    });
  });
  EXPECT_EQ(0, rc);
}

// The textures each draw call had bound, with the render target it drew into.
class DrawnTexturesDevice : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  struct Draw {
    IDirect3DSurface9 *target;  // not held
    std::vector<IDirect3DBaseTexture9 *> textures;
  };
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture) override {
    if (stage < 16) bound[stage] = texture;
    return ForwardingDevice::SetTexture(stage, texture);
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex,
                                                 UINT vertices, UINT start, UINT count) override {
    Draw draw{nullptr, {}};
    IDirect3DSurface9 *target = nullptr;
    if (SUCCEEDED(Real()->GetRenderTarget(0, &target)) && target) {
      draw.target = target;
      target->Release();
    }
    for (IDirect3DBaseTexture9 *texture : bound)
      if (texture) draw.textures.push_back(texture);
    draws.push_back(draw);
    return ForwardingDevice::DrawIndexedPrimitive(type, base, minIndex, vertices, start, count);
  }
  void Unbind() {
    for (DWORD stage = 0; stage < 16; ++stage) SetTexture(stage, nullptr);
  }
  IDirect3DBaseTexture9 *bound[16] = {};
  std::vector<Draw> draws;
};

// An object whose material has bump and environment maps is drawn into the
// reflection and into the refraction with its plain "_clone" material: its
// diffuse texture is bound there, its bump and environment textures never;
// the object has its own material again after each pass.
TEST(AppWaterPasses, ReflectionAndRefractionDrawThePlainClones) {
  const std::string dir = MakeTestDir("water_pass_clones");
  int rc = RunInChild(dir, [] {
    return WithScene(5, [](CAppUnderTest &app) {
      GeomObject *mailbox = app.m_pMainScene->GetGeomObject("Mailbox01");
      Mesh *mesh = mailbox ? mailbox->GetMesh(0) : nullptr;
      Material *material = mesh ? mesh->GetMaterial() : nullptr;
      if (!material) return 20;
      MaterialEffect &maps = material->GetMaterialEffect();
      if (!material->IsMapPresent(MaterialEffect::SlotBump) ||
          !material->IsMapPresent(MaterialEffect::SlotEnvironment))
        return 21;
      IDirect3DBaseTexture9 *diffuse = maps.GetDiffuseMap()->GetFrame(0),
                            *bump = maps.GetBumpMap()->GetFrame(0),
                            *environment = maps.GetEnvironmentMap()->GetCurrentTexture();
      if (!diffuse || !bump || !environment) return 22;
      TestCamera view(app, FromPond(app, 0.0f, -22.0f, 10.5f), FromPond(app, 0.0f, 0.0f, 0.0f));
      DrawnTexturesDevice device(app.m_pd3dDevice);
      CDeviceStateManager::GetInstance()->SetDevice(&device);
      OwnWater own(app, false);
      own.water->AddReflectionObject(mailbox);
      own.water->AddRefractionObject(mailbox);
      // Each pass starts with no texture bound; the reflection has given the
      // object its own material back before its closing callbacks.
      bool ownAfterReflection = false;
      own.water->AddReflectionCallback(
          [&] {
            device.Unbind();
            ownAfterReflection = mesh->GetMaterial() == material;
          },
          true);
      // Drawn wherever it stands.
      std::vector<bool> culling;
      for (unsigned i = 0; i < mailbox->GetNumMeshes(); ++i) {
        culling.push_back(mailbox->GetMesh(i)->GetFrustumCulling());
        mailbox->GetMesh(i)->SetFrustumCulling(false);
      }
      Camera *camera = view.camera.get();
      if (FAILED(app.m_pd3dDevice->BeginScene())) return 23;
      camera->Apply();
      device.Unbind();
      device.draws.clear();
      own.water->RenderTextures(camera);
      app.m_pd3dDevice->EndScene();
      auto surface = [](CRenderToTexture &target) {
        IDirect3DSurface9 *level = nullptr;
        if (target.GetTexture()) target.GetTexture()->GetSurfaceLevel(0, &level);
        if (level) level->Release();
        return level;
      };
      const struct {
        const char *pass;
        IDirect3DSurface9 *target;
      } passes[] = {{"reflection", surface(own.water->GetReflectionTarget())},
                    {"refraction", surface(own.water->GetRefractionTarget())}};
      int rc = 0;
      for (const auto &pass : passes) {
        int draws = 0, withDiffuse = 0, withMaps = 0;
        for (const DrawnTexturesDevice::Draw &draw : device.draws) {
          if (!pass.target || draw.target != pass.target) continue;
          ++draws;
          auto has = [&](IDirect3DBaseTexture9 *t) {
            return std::find(draw.textures.begin(), draw.textures.end(), t) != draw.textures.end();
          };
          withDiffuse += has(diffuse);
          withMaps += has(bump) || has(environment);
        }
        std::fprintf(stderr,
                     "%s: %d draws, %d with the diffuse texture, %d with the bump or environment map\n",
                     pass.pass, draws, withDiffuse, withMaps);
        if (withDiffuse == 0 || withMaps != 0) rc = rc ? rc : 24;
      }
      if (!ownAfterReflection || mesh->GetMaterial() != material) rc = rc ? rc : 25;
      for (unsigned i = 0; i < mailbox->GetNumMeshes(); ++i)
        mailbox->GetMesh(i)->SetFrustumCulling(culling[i]);
      own.water.reset();
      CDeviceStateManager::GetInstance()->SetDevice(app.m_pd3dDevice);
      return rc;
    });
  });
  EXPECT_EQ(0, rc);
}

// An entry of the main scene's queue that marks where that queue is drawn.
class CMainQueueMarker : public RenderQueueObject, public RenderQueueObjectPart {
 public:
  unsigned int GetPartCount() override { return 1; }
  RenderQueueObjectPart *GetPart(unsigned int) override { return this; }
  void Draw() override {
    D3DPERF_BeginEvent(0xFFFFFFFF, L"Main_scene_queue");
    D3DPERF_EndEvent();
  }
  void UpdateSortKey() override {}
};

// A frame capture of the scene's frame shows the water's passes by name, in
// their order, each closed where it ends: the pond's textures are made before
// the main scene is drawn, its surface after.
TEST(AppWaterPasses, FrameCaptureShowsThePassesByName) {
  const std::string dir = MakeTestDir("water_markers");
  int rc = RunInChild(dir, [] {
    return WithScene(4, [](CAppUnderTest &app) {
      TestCamera view(app, FromPond(app, 0.0f, -60.0f, 15.5f), FromPond(app, 0.0f, 0.0f, 0.0f));
      if (FAILED(app.DrawFrame())) return 20;
      // Any call of the device makes its context current.
      app.m_pd3dDevice->BeginScene();
      app.m_pd3dDevice->EndScene();
      CMainQueueMarker marker;
      app.m_pMainScene->GetRenderQueue().AddObject(&marker);
      std::vector<std::string> trace;
      {
        GLGroupRecorder recorder;
        if (FAILED(app.DrawFrame())) return 21;
        trace = recorder.Trace();
      }
      app.m_pMainScene->GetRenderQueue().RemoveObject(&marker);
      const std::vector<std::string> expected = {"+Render_water_reflection_texture",
                                                 "-",
                                                 "+Render_water_refraction_texture",
                                                 "-",
                                                 "+Main_scene_queue",
                                                 "-",
                                                 "+Blur_water_reflection",
                                                 "-",
                                                 "+Render_water",
                                                 "+Render_water_depth_texture",
                                                 "-",
                                                 "-"};
      std::string got;
      for (const std::string &t : trace) got += t + " ";
      std::fprintf(stderr, "groups: %s\n", got.c_str());
      return trace == expected ? 0 : 22;
    });
  });
  EXPECT_EQ(0, rc);
}

// The pond's passes go on while the pond or a user of them (the ice) can be
// seen, stop once neither can, and come back when the user shows again.
TEST(AppWaterPasses, PassesRunWhileThePondOrItsUsersShow) {
  const std::string dir = MakeTestDir("water_users");
  int rc = RunInChild(dir, [] {
    return WithScene(5, [](CAppUnderTest &app) {
      if (app.m_IceObjects.empty()) return 20;
      // Only the sheets' own draws are counted here, not the ice's blur.
      app.m_bAdvancedIce = false;
      TestCamera view(app, FromPond(app, 6.0f, 0.0f, 3.0f), FromPond(app, -4.0f, 0.0f, 0.0f));
      OwnWater own(app, false);
      own.water->SetSkipPassesWhenHidden(true);
      for (GeomObject *ice : app.m_IceObjects) own.water->AddPassUser(ice);
      int reflections = 0;
      own.water->AddReflectionCallback([&] { ++reflections; }, false);
      // One frame: the pond drawn over a depth buffer cleared to `pond`, then
      // the ice over one cleared to `ice` (0: nothing passes). Returns
      // whether the passes ran.
      auto frame = [&](float pond, float ice) {
        Camera *camera = view.camera.get();
        const int before = reflections;
        if (FAILED(app.m_pd3dDevice->BeginScene())) return false;
        app.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, pond, 0);
        camera->Apply();
        own.water->RenderTextures(camera);
        own.water->Render();
        app.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, ice, 0);
        own.water->CountPassUsers([&] { app.RenderIce(); });
        app.m_pd3dDevice->EndScene();
        app.m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
        own.pond->SetVisible(true, true);
        return reflections > before;
      };
      for (int i = 0; i < 4; ++i)
        if (!frame(1.0f, 1.0f)) return 21;
      // The pond covered, the ice not: the passes go on.
      for (int i = 0; i < 8; ++i)
        if (!frame(0.0f, 1.0f) || own.water->IsPondHidden()) return 22;
      // Both covered: the passes stop within a few frames.
      int stopped = -1;
      for (int i = 0; i < 12 && stopped < 0; ++i)
        if (!frame(0.0f, 0.0f)) stopped = i;
      if (stopped < 0 || stopped > 6 || !own.water->IsPondHidden()) return 23;
      // The ice uncovered: back within a few frames.
      int back = -1;
      for (int i = 0; i < 12 && back < 0; ++i)
        if (frame(0.0f, 1.0f)) back = i;
      std::fprintf(stderr, "stopped after %d frames, back after %d\n", stopped, back);
      return back >= 0 && back <= 6 ? 0 : 24;
    });
  });
  EXPECT_EQ(0, rc);
}

// At graphics quality 4 the advanced ice no longer keeps the passes running
// where neither pond nor ice can be seen, and its blur rests meanwhile.
TEST(AppWaterPasses, AdvancedIceLetsHiddenPassesRest) {
  const std::string dir = MakeTestDir("water_ice_rest");
  int rc = RunInChild(dir, [] {
    return WithScene(4, [](CAppUnderTest &app) {
      ShallowWater *water = app.GetWater();
      if (!water || !app.m_bAdvancedIce) return 20;
      TestCamera view(app, FromPond(app, 0.0f, -60.0f, 15.5f), FromPond(app, 0.0f, 0.0f, 0.0f));
      for (int i = 0; i < 3; ++i)
        if (FAILED(app.DrawFrame()) || water->IsPondHidden()) return 21;
      if (!app.m_pBlurredIceReflection) return 22;
      // Looking away from the pond.
      view.Look(FromPond(app, 0.0f, -60.0f, 15.5f), FromPond(app, 0.0f, -120.0f, 21.5f));
      app.m_pBlurredIceReflection = nullptr;
      if (FAILED(app.DrawFrame()) || !water->IsPondHidden()) return 23;
      if (app.m_pBlurredIceReflection) return 24;
      view.Look(FromPond(app, 0.0f, -60.0f, 15.5f), FromPond(app, 0.0f, 0.0f, 0.0f));
      if (FAILED(app.DrawFrame()) || water->IsPondHidden() || !app.m_pBlurredIceReflection) return 25;
      return 0;
    });
  });
  EXPECT_EQ(0, rc);
}

// The ice sheets lie under the pond in the scene's tree, and the water hides
// its children from the scene's draw every frame: the application still draws
// them over the pond.
TEST(AppWaterPasses, IceSheetsShowOverThePond) {
  const std::string dir = MakeTestDir("water_ice_shows");
  int rc = RunInChild(dir, [] {
    return WithScene(4, [](CAppUnderTest &app) {
      if (app.m_IceObjects.size() != 2) return 20;
      TestCamera view(app, FromPond(app, 0.0f, -60.0f, 15.5f), FromPond(app, 0.0f, 0.0f, 0.0f));
      if (FAILED(app.DrawFrame())) return 21;
      const Picture withIce = ReadBackBuffer(app.m_pd3dDevice);
      const std::vector<GeomObject *> ice = app.m_IceObjects;
      app.m_IceObjects.clear();
      if (FAILED(app.DrawFrame())) return 22;
      const Picture without = ReadBackBuffer(app.m_pd3dDevice);
      app.m_IceObjects = ice;
      double difference = 0;
      const std::vector<D3DXVECTOR3> points = PondPoints(view);
      for (const D3DXVECTOR3 &p : points) {
        const D3DXVECTOR3 ndc = view.Ndc(p);
        difference += std::fabs(withIce.At(0.5f + ndc.x / 2, 0.5f - ndc.y / 2) -
                                without.At(0.5f + ndc.x / 2, 0.5f - ndc.y / 2));
      }
      difference /= points.empty() ? 1 : points.size();
      std::fprintf(stderr, "the pond with and without its ice: %.1f levels apart\n", difference);
      return difference > 15.0 ? 0 : 23;
    });
  });
  EXPECT_EQ(0, rc);
}

// The pond and the ice look the same with the fit as without it: the ice
// reads the reflection through the water's own scale and shift.
TEST(AppWaterPasses, TheFitLeavesPondAndIceLookingTheSame) {
  const std::string dir = MakeTestDir("water_fit_look");
  int rc = RunInChild(dir, [] {
    return WithScene(4, [](CAppUnderTest &app) {
      if (!app.m_bAdvancedIce) return 20;
      TestCamera view(app, FromPond(app, 0.0f, -22.0f, 10.5f), FromPond(app, 0.0f, 0.0f, 0.0f));
      auto shot = [&](float fit) {
        SetTuning(app, "Water.UseTextureSpaceOptimization", fit);
        if (fit == 0) {
          // The scale the scene's tuning gives without the fit.
          SetTuning(app, "Water.ProjectionScale.X", 0.9f);
        }
        app.DrawFrame();
        return ReadBackBuffer(app.m_pd3dDevice);
      };
      const Picture fitted = shot(1), whole = shot(0);
      const std::vector<D3DXVECTOR3> points = PondPoints(view);
      if (points.size() < 40 || fitted.values.size() != whole.values.size()) return 21;
      double difference = 0;
      for (const D3DXVECTOR3 &p : points) {
        const D3DXVECTOR3 ndc = view.Ndc(p);
        const float u = 0.5f + ndc.x / 2, v = 0.5f - ndc.y / 2;
        difference += std::fabs(fitted.At(u, v) - whole.At(u, v));
      }
      difference /= points.size();
      std::fprintf(stderr, "pond and ice with and without the fit: %.2f levels apart\n", difference);
      return difference < 4.0 ? 0 : 22;
    });
  });
  EXPECT_EQ(0, rc);
}

// Each target has its preview under "Water.Textures." ("LowQuality." at water
// quality 1), none for a target that does not exist; an enabled preview
// shows its target on the screen.
TEST(AppWaterPasses, TexturePreviewsShowTheTargets) {
  const struct {
    int quality;
    const char *prefix;
  } cases[] = {{4, "Water.Textures."}, {2, "Water.Textures.LowQuality."}};
  for (const auto &c : cases) {
    const std::string dir = MakeTestDir("water_previews");
    int rc = RunInChild(dir, [&] {
      return WithScene(c.quality, [&](CAppUnderTest &app) {
        TestCamera view(app, FromPond(app, 0.0f, -60.0f, 15.5f), FromPond(app, 0.0f, 0.0f, 0.0f));
        if (FAILED(app.DrawFrame())) return 20;
        const std::string p = c.prefix;
        for (const char *name : {"Refraction", "ReflectionSmooth", "Reflection", "Depth", "ReflectionDepth"})
          if (!app.m_TuningControl.HasValue(p + name + ".Preview.Enable")) return 21;
        if (app.m_TuningControl.HasValue(p + "Specular.Preview.Enable")) return 22;
        // The reflection over the top left corner, 256 pixels square.
        for (const auto &[key, value] : std::vector<std::pair<std::string, float>>{
                 {"Enable", 1}, {"X", 0}, {"Y", 0}, {"Width", 256}, {"Height", 256}, {"Alpha", 255}})
          app.m_TuningControl.GetValue(p + "Reflection.Preview." + key, 0.0f) = value;
        if (FAILED(app.DrawFrame())) return 23;
        const Picture screen = ReadBackBuffer(app.m_pd3dDevice);
        const Picture reflection =
            ReadTexture(app.m_pd3dDevice, app.GetWater()->GetReflectionTarget().GetTexture());
        double difference = 0;
        int n = 0;
        for (int y = 8; y < 248; y += 16)
          for (int x = 8; x < 248; x += 16, ++n)
            difference += std::fabs(screen.values[y * screen.width + x] -
                                    reflection.At((x + 0.5f) / 256, (y + 0.5f) / 256));
        difference /= n;
        std::fprintf(stderr, "preview against its target: %.2f levels apart\n", difference);
        return difference < 6.0 ? 0 : 24;
      });
    });
    EXPECT_EQ(0, rc) << c.prefix;
  }
}

// Simple water: "Water.TextureMixer.Alpha" sets the alpha of the map the mixer
// feeds, the speed keys scroll its layers, and the mixer's preview shows its
// target at twice its size at x 600.
TEST(AppWaterPasses, MixerAlphaAndPreview) {
  const std::string dir = MakeTestDir("water_mixer");
  int rc = RunInChild(dir, [] {
    return WithScene(5, [](CAppUnderTest &app) {
      GeomObject *pond = app.m_pMainScene->GetGeomObject("Water01");
      if (!pond) return 20;
      auto water = std::make_unique<ShallowWater>();
      water->SetQuality(0);
      water->SetWaterObjects(pond, pond);
      water->Init(app.m_TuningControl);
      TextureMixer *mixer = water->GetMixer();
      if (!mixer) return 20;
      DiffuseMap *map = pond->GetMesh(0)->GetMaterial()->GetMaterialEffect().GetDiffuseMap();
      const struct {
        float alpha;
        int expected;
      } alphas[] = {{1.0f, 255}, {0.5f, 127}, {0.0f, 0}, {2.0f, 255}, {-1.0f, 0}};
      for (const auto &a : alphas) {
        SetTuning(app, "Water.TextureMixer.Alpha", a.alpha);
        if (map->GetAlpha() != a.expected) return 21;
      }
      // The speed keys move the mixer's two layers in the next frame.
      const char *const speedKeys[4] = {"Water.TextureMixer.MoveSpeed1.X", "Water.TextureMixer.MoveSpeed1.Y",
                                        "Water.TextureMixer.MoveSpeed2.X", "Water.TextureMixer.MoveSpeed2.Y"};
      const float speeds[4] = {0.5f, -0.25f, -0.125f, 0.375f};
      for (int k = 0; k < 4; ++k) SetTuning(app, speedKeys[k], speeds[k]);
      float before[4];
      std::copy(mixer->GetCorner(0), mixer->GetCorner(0) + 4, before);
      const float elapsed = static_cast<float>(mixer->GetElapsedTime());
      water->RenderTextures(nullptr);
      if (!(elapsed > 0.0f)) return 25;
      for (int k = 0; k < 4; ++k)
        if (std::fabs(mixer->GetCorner(0)[k] - before[k] - elapsed * speeds[k]) > 1e-5f) return 26;
      const Picture target = ReadTexture(app.m_pd3dDevice, mixer->GetTarget());
      if (target.width == 0 || 600 + 2 * target.width > 1280 || 2 * target.height > 720) return 23;
      app.m_pd3dDevice->BeginScene();
      app.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
      mixer->DrawPreview(app.m_pd3dDevice);
      app.m_pd3dDevice->EndScene();
      const Picture screen = ReadBackBuffer(app.m_pd3dDevice);
      double difference = 0;
      int n = 0;
      for (UINT y = 0; y < target.height; y += 3)
        for (UINT x = 0; x < target.width; x += 3, ++n)
          difference += std::fabs(screen.values[(2 * y + 1) * screen.width + 600 + 2 * x + 1] -
                                  target.values[y * target.width + x]);
      difference /= n;
      // Outside the rectangle the screen stays black.
      const float left = screen.values[10 * screen.width + 598],
                  below = screen.values[(2 * target.height + 2) * screen.width + 610];
      std::fprintf(stderr, "mixer preview against its target: %.2f levels apart\n", difference);
      water.reset();
      return difference < 3.0 && left == 0 && below == 0 ? 0 : 24;
    });
  });
  EXPECT_EQ(0, rc);
}

// Mean luminance of the screen over the pond's points.
float OverPond(const Picture &screen, const TestCamera &view) {
  double sum = 0;
  const std::vector<D3DXVECTOR3> points = PondPoints(view);
  for (const D3DXVECTOR3 &p : points) {
    const D3DXVECTOR3 ndc = view.Ndc(p);
    sum += screen.At(0.5f + ndc.x / 2, 0.5f - ndc.y / 2);
  }
  return points.empty() ? -1.0f : static_cast<float>(sum / points.size());
}

// Froth: with a texture and a camera above the pond the renderer makes its
// projection material and tuning group, and the froth brightens the pond.
TEST(AppWaterPasses, FrothLightsThePondFromItsCamera) {
  const std::string dir = MakeTestDir("water_froth");
  int rc = RunInChild(dir, [] {
    return WithScene(5, [](CAppUnderTest &app) {
      TestCamera view(app, FromPond(app, 0.0f, -40.0f, 21.5f), FromPond(app, 0.0f, 0.0f, 0.0f));
      OwnWater own(app);
      IDirect3DTexture9 *white = nullptr;
      if (FAILED(
              app.m_pd3dDevice->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &white, nullptr)))
        return 20;
      D3DLOCKED_RECT locked;
      white->LockRect(0, &locked, nullptr, 0);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          static_cast<uint32_t *>(locked.pBits)[y * locked.Pitch / 4 + x] = 0xFFFFFFFF;
      white->UnlockRect(0);
      Camera above(*view.camera, "FrothCamera");
      TestCamera::Place(above, FromPond(app, 0.0f, -0.1f, 31.5f), FromPond(app, 0.0f, 0.0f, 0.0f));
      view.camera->Apply();
      CWaterfallPond &pond = own.water->GetPond();
      pond.SetFrothTexture(white);
      pond.SetFrothCamera(&above);
      pond.RegisterTuning("Water", app.m_TuningControl);
      if (!own.Passes()) return 21;
      Material *froth = pond.GetFrothMaterial();
      if (!froth || froth->GetName() != "FrothProjectionMaterial") return 22;
      ProjectionMap *map = froth->GetMaterialEffect().GetProjectionMap();
      if (!froth->IsMapPresent(MaterialEffect::SlotProjection) || map->GetFrameCount() != 1 ||
          map->GetFrame(0) != white)
        return 23;
      if (!app.m_TuningControl.HasValue("Water.Froth.Camera.Width")) return 24;
      SetTuning(app, "Water.Froth.Camera.Width", 256.0f);
      if (pond.GetFrothCameraWidth() != 256.0f) return 25;
      const float before = OverPond(ReadBackBuffer(app.m_pd3dDevice), view);
      app.m_pd3dDevice->BeginScene();
      pond.RenderFroth();
      app.m_pd3dDevice->EndScene();
      const float after = OverPond(ReadBackBuffer(app.m_pd3dDevice), view);
      std::fprintf(stderr, "pond luminance %.1f, with froth %.1f\n", before, after);
      own.water.reset();
      white->Release();
      return after > before + 30.0f ? 0 : 26;
    });
  });
  EXPECT_EQ(0, rc);
  EXPECT_EQ(0u, Count(ReadAppLog(), "FrothProjectionMaterial: FAILED to find suitable effect"));
}

// Simple-diffuse water lays the pond's own texture over the bed with the
// alpha of its key: at alpha 0 the bed shows as it is.
TEST(AppWaterPasses, SimpleDiffuseWaterFadesThePondTexture) {
  const std::string dir = MakeTestDir("water_simple_diffuse");
  int rc = RunInChild(dir, [] {
    return WithScene(5, [](CAppUnderTest &app) {
      TestCamera view(app, FromPond(app, 0.0f, -40.0f, 21.5f), FromPond(app, 0.0f, 0.0f, 0.0f));
      app.m_TuningControl.GetValue("Water.UseSimpleDiffuseWater", 0.0f) = 1.0f;
      OwnWater own(app);
      if (!own.water->GetPond().IsSimpleDiffuse()) return 20;
      if (!own.Passes()) return 19;
      auto pond = [&](float alpha) {
        SetTuning(app, "Water.Diffuse.Texture.Alpha", alpha);
        app.m_pd3dDevice->BeginScene();
        app.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
        own.water->GetPond().RenderSurface();
        app.m_pd3dDevice->EndScene();
        return OverPond(ReadBackBuffer(app.m_pd3dDevice), view);
      };
      const float clear = pond(0.0f), opaque = pond(1.0f), half = pond(0.5f);
      std::fprintf(stderr, "pond over white: alpha 0 %.1f, 0.5 %.1f, 1 %.1f\n", clear, half, opaque);
      if (clear < 250) return 21;
      if (!(opaque < 200)) return 22;
      return std::fabs(half - (clear + opaque) / 2) < 12 ? 0 : 23;
    });
  });
  EXPECT_EQ(0, rc);
  EXPECT_EQ(0u, Count(ReadAppLog(), "Can't find WaterSimpleDiffuse"));
}

}  // namespace
