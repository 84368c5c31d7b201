// The ice on the pond: both sheets drawn by the application, the advanced
// ice with the blurred water reflection through "IceTechnique" at graphics
// quality 4, the plain ice below it, and the fall-back to the plain effect,
// logged once, when the ice blur fails.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "AppTestSupport.h"
#include "Engine/D3DApplication/RandomBlur.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Scene.h"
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

// Luminance of the back buffer.
std::vector<float> ReadGray(IDirect3DDevice9 *device, UINT *width) {
  std::vector<float> gray;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  D3DSURFACE_DESC desc;
  if (FAILED(device->GetRenderTarget(0, &target))) return gray;
  target->GetDesc(&desc);
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(target, copy)) &&
      SUCCEEDED(copy->LockRect(&locked, nullptr, 0))) {
    *width = desc.Width;
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x) {
        const uint32_t c = static_cast<const uint32_t *>(locked.pBits)[y * locked.Pitch / 4 + x];
        gray.push_back((((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10.0f);
      }
    copy->UnlockRect();
  }
  if (copy) copy->Release();
  target->Release();
  return gray;
}

// Mean absolute difference of two pictures over the given rectangle.
float Difference(const std::vector<float> &a, const std::vector<float> &b, UINT width, int x0, int y0, int x1,
                 int y1) {
  if (a.size() != b.size() || a.empty()) return -1;
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += std::fabs(a[y * width + x] - b[y * width + x]), ++n;
  return n ? static_cast<float>(sum / n) : -1;
}

std::string TechniqueName(Material *material) {
  Technique *technique = material ? material->GetTechnique() : nullptr;
  return technique ? technique->GetName() : std::string();
}

TEST(AppIce, BothSheetsLeaveTheSceneAndOnlyQualityFourGetsTheTechnique) {
  const struct {
    int quality;
    bool advanced;
  } cases[] = {{3, false}, {4, true}};
  for (const auto &c : cases) {
    const std::string dir = MakeTestDir("ice_quality");
    int rc = RunInChild(dir, [&] {
      return WithScene(c.quality, [&](CAppUnderTest &app) {
        if (app.m_IceObjects.size() != 2 || app.m_IceObjects[1]->GetName() != "Ice02") return 20;
        if (app.m_pMainScene->GetGeomObject("Ice01") || app.m_pMainScene->GetGeomObject("Ice02")) return 21;
        if (app.m_bAdvancedIce != c.advanced) return 22;
        if (FAILED(app.DrawFrame()) || FAILED(app.DrawFrame())) return 23;
        Material *ice = app.m_pMainScene->GetMaterial("Ice 01_Ice01");
        if (!ice) return 24;
        const bool technique = TechniqueName(ice) == "IceTechnique";
        if (technique != c.advanced) return 25;
        if (!c.advanced) return ice->IsMapPresent(MaterialEffect::SlotBump) ? 26 : 0;
        // The projection map shows the blurred reflection of this frame.
        Map *projection = ice->GetMaterialEffect().GetProjectionMap();
        if (!app.m_pBlurredIceReflection || projection->GetFrameCount() != 1 ||
            projection->GetFrame(0) != app.m_pBlurredIceReflection)
          return 27;
        // The tuned values reach the technique's variables.
        Technique *t = ice->GetTechnique();
        const VariableEntry *fresnel = t->FindVariable("Fresnel");
        if (!fresnel || !fresnel->variable || std::fabs(fresnel->variable->GetVector()->x - 2.0f) > 1e-5f)
          return 28;
        app.m_TuningControl.GetValue("Ice.Bump.Fresnel", 0.0f) = 5.0f;
        app.m_TuningControl.NotifyLinks("Ice.Bump.Fresnel");
        return std::fabs(t->FindVariable("Fresnel")->variable->GetVector()->w - 5.0f) < 1e-5f ? 0 : 29;
      });
    });
    EXPECT_EQ(0, rc) << "graphics quality " << c.quality;
    const std::string log = ReadAppLog();
    EXPECT_EQ(c.advanced ? 1u : 0u, Count(log, "Init ice technique\n"));
    EXPECT_EQ(0u, Count(log, "EXCEPTION: Updating ice technique failed"));
  }
}

// Over the pond the advanced ice mirrors the scene: its picture differs from
// the same frame once the ice blur has failed, after which the ice is drawn
// with its plain effect again, and the failure is logged once.
TEST(AppIce, FailedBlurFallsBackToThePlainIceOnce) {
  const std::string dir = MakeTestDir("ice_fallback");
  int rc = RunInChild(dir, [&] {
    return WithScene(4, [&](CAppUnderTest &app) {
      Material *ice = app.m_pMainScene->GetMaterial("Ice 01_Ice01");
      Camera *active = app.m_pMainScene->GetActiveCamera();
      D3DXVECTOR3 pond;
      if (!ice || !active || !app.m_bAdvancedIce || !PondMiddle(app, &pond)) return 20;
      // From the south, over the ice sheet toward the open water.
      Camera camera(*active, "IceTestCamera");
      camera.SetPosition(pond + D3DXVECTOR3(0.0f, -22.0f, 10.5f));
      camera.SetTargetPoint(pond);
      app.m_CameraSequencer = CameraSequencer();
      app.m_pMainScene->SetActiveCamera(&camera);
      app.m_Clock.SetTime(10.0f);
      camera.Apply();
      if (FAILED(app.DrawFrame())) return 21;
      UINT width = 0;
      const std::vector<float> advanced = ReadGray(app.m_pd3dDevice, &width);
      if (TechniqueName(ice) != "IceTechnique") return 22;
      // A blur without a source renders nothing.
      app.m_pIceBlur = std::make_unique<CRandomBlur>(app.m_pd3dDevice, nullptr, 512, 512, false);
      for (int frame = 0; frame < 3; ++frame)
        if (FAILED(app.DrawFrame())) return 23;
      if (app.m_bAdvancedIce) return 24;
      if (ice->GetEffectNameTemplate() == "IceTechnique" || ice->IsMapPresent(MaterialEffect::SlotProjection))
        return 25;
      if (TechniqueName(ice) == "IceTechnique") return 26;
      const std::vector<float> fallen = ReadGray(app.m_pd3dDevice, &width);
      const int height = static_cast<int>(advanced.size() / (width ? width : 1));
      const float changed =
          Difference(advanced, fallen, width, width / 4, height / 2, 3 * width / 4, 7 * height / 8);
      std::fprintf(stderr, "ice picture change after the fall-back: %.2f\n", changed);
      app.m_pMainScene->SetActiveCamera(nullptr);
      return changed > 2.0f ? 0 : 27;
    });
  });
  EXPECT_EQ(0, rc);
  EXPECT_EQ(1u, Count(ReadAppLog(), "EXCEPTION: Updating ice technique failed\n"));
}

}  // namespace
