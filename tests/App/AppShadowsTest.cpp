// Projected shadows, shadow boxes and the glow in the scene application, on
// the generated packs: the receivers are copies of the listed objects, drawn
// over the scene without writing depth, the box is set up from its built-in
// tuning values, the casters are drawn into the shadow texture in their
// colours, a missing shadow camera switches the shadows off, and the glow is
// set up from its tuning values.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/Glow.h"
#include "Engine/SceneEffects/ProjectionShadows.h"
#include "Engine/SceneEffects/ShadowVolumes.h"
#include "TestSupport.h"

namespace {

const char kOneShot[] = "\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1";

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Start-up at graphics quality 4 with people, checks on the loaded scene,
// one frame, checks after it.
int RunApp(const std::function<int(CAppUnderTest &)> &loaded,
           const std::function<int(CAppUnderTest &)> &ran) {
  CAppUnderTest app(kOneShot);
  app.m_iShowPeople = 1;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  app.m_Settings.Get("GraphicsQuality") = Node::TEntry(4);
  app.LoadScene();
  int rc = loaded(app);
  if (rc != 0) return rc;
  if (FAILED(app.DrawFrame())) return 13;
  rc = ran(app);
  if (rc != 0) return rc;
  app.DestroyWindowAndDevice();
  return 0;
}

// The shadow texture's green channel, texel by texel.
std::vector<int> ReadShadowTexture(CAppUnderTest &app) {
  std::vector<int> texels;
  IDirect3DTexture9 *texture = app.m_pShadowTarget->GetTexture();
  IDirect3DSurface9 *surface = nullptr, *copy = nullptr;
  if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface))) return texels;
  D3DSURFACE_DESC desc;
  surface->GetDesc(&desc);
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(app.m_pd3dDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                              D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
      SUCCEEDED(app.m_pd3dDevice->GetRenderTargetData(surface, copy)) &&
      SUCCEEDED(copy->LockRect(&locked, nullptr, 0))) {
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x)
        texels.push_back((static_cast<const uint32_t *>(locked.pBits)[y * locked.Pitch / 4 + x] >> 8) & 255);
    copy->UnlockRect();
  }
  if (copy) copy->Release();
  surface->Release();
  return texels;
}

}  // namespace

TEST(AppShadows, ReceiversBoxesAndCasterColours) {
  const std::string dir = MakeTestDir("shadows");
  int rc = RunInChild(dir, [] {
    return RunApp(
        [](CAppUnderTest &app) {
          // The test's own casters only: the ropes' group is left out.
          app.m_ShadowCasterGroups.clear();
          if (!app.m_bProjectionShadows || !app.m_pProjectionShadows) return 20;
          if (!app.m_pProjectionShadows->IsValid()) return 21;
          if (app.m_pShadowCamera != app.m_pMainScene->GetCamera("Cam_shadow01")) return 22;
          if (std::abs(app.m_pShadowCamera->GetFov() - 0.22f) > 1e-5f) return 23;
          if (app.m_pShadowTarget->GetWidth() != 1024 || app.m_pShadowTarget->GetHeight() != 1024) return 24;
          // Copies of the two listed objects, outside the scene, without
          // their light maps.
          std::vector<std::string> names;
          for (GeomObject *object : app.m_pProjectionShadows->GetShadowedObjects()) {
            names.push_back(object->GetName());
            if (app.m_pMainScene->GetGeomObject(object->GetName())) return 25;
            for (unsigned int i = 0; i < object->GetNumMeshes(); ++i)
              if (object->GetMesh(i)->GetMaterial()->IsMapPresent(MaterialEffect::SlotLight)) return 26;
          }
          if (names !=
              std::vector<std::string>{"Landscape_shadow01ShadowedObject", "House01_shadowedShadowedObject"})
            return 27;
          // The box: hidden, four sides, group 1 from the built-in values.
          CShadowVolumes *boxes = app.m_pShadowVolumes.get();
          if (!boxes || boxes->GetGroupCount() != 1) return 30;
          CShadowVolume *box = boxes->FindVolume("Shadow_Box01");
          if (!box || box->GetPlanes().size() != 4 || box->GetObject()->IsVisible()) return 31;
          if (box->GetMinFactor() != 1.0f) return 32;
          if (boxes->GetFadeTimes() != std::vector<float>{0.2f}) return 33;
          return 0;
        },
        [](CAppUnderTest &app) {
          // No casters yet: the texture is the even background grey.
          std::vector<int> texels = ReadShadowTexture(app);
          if (texels.empty()) return 40;
          if (*std::min_element(texels.begin(), texels.end()) != 0x7F) return 41;
          if (*std::max_element(texels.begin(), texels.end()) != 0x7F) return 42;
          // A caster in the tuned shadow colour, darker than the background,
          // and unfogged with the fog on as the frame leaves it (the swing,
          // which hangs under the shadow camera) ...
          GeomObject *swing = app.m_pMainScene->GetGeomObject("Rope02");
          if (!swing) return 43;
          const int shade = RoundedColorByte(app.m_TuningControl.GetValue("Shadow.Color.G", 0.0f));
          if (shade >= 0x7F) return 43;
          ShadowCasterGroup group;
          group.objects = {swing};
          app.m_ShadowCasterGroups.push_back(group);
          CDeviceStateManager::GetInstance()->SetRenderState(D3DRS_FOGENABLE, TRUE);
          app.UpdateShadows();
          texels = ReadShadowTexture(app);
          if (texels.empty() || *std::min_element(texels.begin(), texels.end()) != shade) return 44;
          // ... and, fully inside a shadow box, in the grey 0x80 next to the
          // background 0x7F.
          CShadowedObject entry(swing, swing);
          entry.SetFadeTime(0.0f);
          entry.UpdateFactor(0.1f, 0.0f, true);
          app.m_ShadowCasterGroups.back().shadowEntry = &entry;
          app.UpdateShadows();
          texels = ReadShadowTexture(app);
          app.m_ShadowCasterGroups.clear();
          if (texels.empty()) return 45;
          if (*std::min_element(texels.begin(), texels.end()) != 0x7F) return 46;
          if (*std::max_element(texels.begin(), texels.end()) != 0x80) return 47;
          if (std::count(texels.begin(), texels.end(), 0x80) < 20) return 48;
          return 0;
        });
  });
  ASSERT_EQ(0, rc);
  const std::string log = ReadAppLog();
  EXPECT_TRUE(LinesInOrder(
      log, {"Init halos", "Init projection shadows", "Init fog", "Init shadow volumes",
            "Removing shadow helpers from the scene", "Scene loaded", "Frame step: shadow volumes",
            "Frame step: main scene", "Frame step: projection shadows", "Frame step: light halos"}));
  EXPECT_EQ(0u, Count(log, "Trying to add NULL"));
  EXPECT_EQ(0u, Count(log, "Init glow"));
}

// The receivers lie just above the ground they darken: drawn first, they
// must leave the depth buffer as it was, or what is drawn after them behind
// their lifted surface (the ground itself here, the pond's ice along the
// waterline in the scene) is cut away. The shadow pass over a black frame
// leaves it black; the ground drawn after it shows.
TEST(AppShadows, ReceiversLeaveTheDepthBufferAsItWas) {
  const std::string dir = MakeTestDir("shadow_receiver_depth");
  int rc = RunInChild(dir, [] {
    return RunApp(
        [](CAppUnderTest &app) {
          if (!app.m_bProjectionShadows || !app.m_pProjectionShadows) return 20;
          Camera *camera = app.m_pMainScene->GetActiveCamera();
          GeomObject *ground = app.m_pMainScene->GetGeomObject("Landscape01");
          if (!camera || !ground) return 21;
          app.m_pMainScene->GetRoot()->UpdateTransforms();
          IDirect3DDevice9 *device = app.m_pd3dDevice;
          auto groundShows = [&](bool receiversFirst) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
            device->BeginScene();
            camera->Apply();
            if (receiversFirst) app.m_pProjectionShadows->Render(camera);
            for (unsigned i = 0; i < ground->GetNumMeshes(); ++i) ground->DrawMesh(device, i);
            device->EndScene();
            const Picture frame = ReadBackBuffer(device);
            size_t lit = 0;
            for (uint32_t colour : frame.colours) lit += (colour & 0xFFFFFF) != 0;
            return lit;
          };
          const size_t alone = groundShows(false);
          if (alone < 1000) return 22;
          const size_t after = groundShows(true);
          std::fprintf(stderr, "ground pixels: alone %zu, after the receivers %zu\n", alone, after);
          return after >= alone * 99 / 100 ? 0 : 23;
        },
        [](CAppUnderTest &) { return 0; });
  });
  EXPECT_EQ(0, rc);
}

TEST(AppShadows, MissingShadowCameraSwitchesShadowsOffWithOneLine) {
  const std::string dir = MakeTestDir("shadowcam");
  int rc = RunInChild(dir, [] {
    return RunApp(
        [](CAppUnderTest &app) {
          Camera *camera = app.m_pMainScene->GetCamera("Cam_shadow01");
          if (!camera) return 20;
          app.RemoveFromMainScene(camera);
          app.InitProjectionShadows();
          if (app.m_bProjectionShadows) return 21;
          return 0;
        },
        [](CAppUnderTest &) { return 0; });
  });
  ASSERT_EQ(0, rc);
  const std::string log = ReadAppLog();
  EXPECT_EQ(1u, Count(log, "Cam_shadow01 not found: projection shadows are off"));
  // The frame after the failed set-up draws no shadows.
  EXPECT_EQ(0u, Count(log, "Frame step: projection shadows"));
}

TEST(AppShadows, GlowIsSetUpFromItsTuningValuesWithoutLists) {
  const std::string dir = MakeTestDir("glow");
  int rc = RunInChild(dir, [] {
    return RunApp(
        [](CAppUnderTest &app) {
          if (app.m_bGlow || app.m_pGlow) return 20;
          app.InitGlow();
          Glow *glow = app.m_pGlow.get();
          if (!glow || !glow->IsCreated()) return 21;
          if (glow->GetTarget().GetWidth() != 1024 || glow->GetTarget().GetHeight() != 1024) return 22;
          if (!glow->GetObjects().empty() || !glow->GetOccluders().empty()) return 23;
          // The built-in text's disabled lines are in force.
          if (glow->GetTotalBlur() != 15 || glow->GetNumAdds() != 0) return 24;
          if (!glow->GetUseAdvancedSettings() || glow->GetIterations() != 2 || glow->GetSteps() != 0)
            return 25;
          if (glow->GetUseTextureSpaceOptimization() || glow->GetDrawSource()) return 26;
          return 0;
        },
        [](CAppUnderTest &) { return 0; });
  });
  ASSERT_EQ(0, rc);
  const std::string log = ReadAppLog();
  EXPECT_EQ(1u, Count(log, "Error: Failed to open strings file name \"glow_objects.txt\"."));
  EXPECT_EQ(1u, Count(log, "Error: Failed to open strings file name \"glow_occluders.txt\"."));
  EXPECT_EQ(0u, Count(log, "Frame step: glow"));
}
