// The scene cameras: aspect classes and their field-of-view scales, the tour
// filled group by group, and the shell's aspect reaching every camera so that
// a circle stays round on a wide back buffer and in the W key's letterbox.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/ControlledCamera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/ObjectModifiers.h"
#include "Engine/Scene/SimpleCamera.h"
#include "Engine/Scene/Scene.h"
#include "TestSupport.h"

namespace {

TEST(AppCameras, AspectClassesScaleThePackFieldOfView) {
  struct Case {
    const char *shape;
    float aspect;
    int declared;  // "MonitorAspectRatio"
    float scale;   // of the class expected, 1 for none
  };
  // Scales: 5:4 1.1, 4:3 1.2, 16:10 0.9, 16:9 0.8.
  const Case cases[] = {
      {"4:3", 1.3333334f, 4, 1.2f},
      {"16:9", 1.7777778f, 4, 0.8f},
      {"16:10", 1.6f, 4, 0.9f},
      {"21:9", 2.3333333f, 4, 1.0f},
      {"portrait 9:16", 0.5625f, 4, 1.1f},
      {"3:2", 1.5f, 4, 0.9f},
      {"16:9 declared 4:3", 1.7777778f, 1, 1.2f},
      {"4:3 declared 5:4", 1.3333334f, 0, 1.1f},
      {"4:3 declared 16:9", 1.3333334f, 2, 1.2f},
  };
  for (const Case &c : cases) {
    CAppUnderTest app;
    app.m_TuningControl.GetValue("Camera.Aspect_5_4.FOVScale", 1.1f);
    app.m_TuningControl.GetValue("Camera.Aspect_4_3.FOVScale", 1.2f);
    app.m_TuningControl.GetValue("Camera.Aspect_16_10.FOVScale", 0.9f);
    app.m_TuningControl.GetValue("Camera.Aspect_16_9.FOVScale", 0.8f);
    app.m_Settings.Get("MonitorAspectRatio") = Node::TEntry(c.declared);
    app.m_fAspect = c.aspect;
    Camera camera("Camera_d01_01");
    camera.SetFov(0.7f);
    app.ApplyAspectRatio(&camera);
    EXPECT_FLOAT_EQ(camera.GetFov(), 0.7f * c.scale) << c.shape;
    // Applied again, it scales the first field of view, not the last.
    app.ApplyAspectRatio(&camera);
    EXPECT_FLOAT_EQ(camera.GetFov(), 0.7f * c.scale) << c.shape;
  }
  // Absent scales are created with 1.
  CAppUnderTest fresh;
  fresh.m_Settings.Get("MonitorAspectRatio") = Node::TEntry(4);
  fresh.m_fAspect = 1.7777778f;
  Camera camera("MainCamera01");
  camera.SetFov(0.6f);
  fresh.ApplyAspectRatio(&camera);
  EXPECT_FLOAT_EQ(camera.GetFov(), 0.6f);
  EXPECT_TRUE(fresh.m_TuningControl.HasValue("Camera.Aspect_16_9.FOVScale"));
}

// Cameras added to a scene of their own; the scene owns them.
struct TCameraScene {
  std::unique_ptr<Scene> scene = std::make_unique<Scene>();

  void Add(Object *object, const D3DXVECTOR3 &at) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, at.x, at.y, at.z);
    object->SetMatrix(m);
    scene->AddObject(object);
    scene->GetRoot()->AddChild(object);
  }
};

TEST(AppCameras, TourGroupsAreScannedFromOneWithoutGaps) {
  TCameraScene fixture;
  fixture.Add(new Camera("MainCamera01"), D3DXVECTOR3(0, -50, 20));
  fixture.Add(new Camera("Camera_d01_01"), D3DXVECTOR3(-10, -20, 8));
  fixture.Add(new Object("Camera_dummy01_01"), D3DXVECTOR3(0, 0, 0));
  // No dummy: the group's stations end here, whatever follows.
  fixture.Add(new Camera("Camera_d01_02"), D3DXVECTOR3(10, -20, 8));
  fixture.Add(new Camera("Camera_d01_03"), D3DXVECTOR3(20, -20, 8));
  fixture.Add(new Object("Camera_dummy01_03"), D3DXVECTOR3(0, 0, 0));
  fixture.Add(new Camera("Camera_t02_x_01"), D3DXVECTOR3(0, 30, 8));
  // Group 3 is empty, so group 4 is never reached.
  fixture.Add(new Camera("Camera_d04_01"), D3DXVECTOR3(30, 0, 8));
  fixture.Add(new Object("Camera_dummy04_01"), D3DXVECTOR3(0, 0, 0));

  CAppUnderTest app;
  app.m_pMainScene = fixture.scene.get();
  app.m_fAspect = 1.6f;
  app.InitCameras();
  const CameraSequencer &tour = app.m_CameraSequencer;
  ASSERT_EQ(tour.GetStations().GetCount(), 1u);
  EXPECT_EQ(tour.GetStations().GetItem(0).m_pCamera->GetName(), "Camera_d01_01");
  EXPECT_EQ(tour.GetStations().GetItem(0).m_pLookAt->GetName(), "Camera_dummy01_01");
  ASSERT_EQ(tour.GetAnimatedCameras().GetCount(), 1u);
  EXPECT_EQ(tour.GetAnimatedCameras().GetItem(0).m_pCamera->GetName(), "Camera_t02_x_01");
  EXPECT_EQ(tour.GetCurrentCamera(), fixture.scene->GetCamera("MainCamera01"));
  for (const auto &entry : fixture.scene->GetObjects()) {
    if (entry.second->GetType() != Object::TYPE_CAMERA) continue;
    EXPECT_FLOAT_EQ(static_cast<Camera *>(entry.second)->GetAspectRatio(), 1.6f) << entry.first;
  }
  // Camera tuning edits reach the tour.
  app.m_TuningControl.GetValueRef("Camera.BlackTime") = 0.25f;
  float value = 0.25f;
  app.OnValueChanged("Camera.BlackTime", value);
  EXPECT_EQ(tour.GetBlackTime(), 0.25f);

  // With neither stations nor a main camera nothing breaks; the frame keeps
  // the scene's camera.
  app.m_pMainScene = nullptr;
  TCameraScene empty;
  empty.Add(new Camera("Camera01"), D3DXVECTOR3(0, -50, 20));
  empty.scene->SetActiveCamera(empty.scene->GetCamera("Camera01"));
  CAppUnderTest bare;
  bare.m_pMainScene = empty.scene.get();
  bare.InitCameras();
  EXPECT_EQ(bare.m_CameraSequencer.GetCurrentCamera(), nullptr);
  bare.m_pMainScene = nullptr;
}

// F1 makes "Camera01" the active camera and F2 the free camera made from
// the active one; any other key or message is left alone. In a child: the
// free camera stays for the process.
TEST(AppCameras, F1ChoosesCamera01AndF2TheFreeCamera) {
  const std::string dir = MakeTestDir("camera_keys");
  int rc = RunInChild(dir, [] {
    TCameraScene fixture;
    fixture.Add(new Camera("MainCamera01"), D3DXVECTOR3(0, -50, 20));
    fixture.Add(new Camera("Camera01"), D3DXVECTOR3(10, -30, 8));
    Scene *scene = fixture.scene.get();
    Camera *main = scene->GetCamera("MainCamera01");
    scene->SetActiveCamera(main);
    CAppUnderTest app;
    app.m_pMainScene = scene;
    const struct {
      UINT message;
      WPARAM key;
    } others[] = {
        {WM_KEYDOWN, 'A'}, {WM_KEYDOWN, VK_F3}, {WM_KEYUP, VK_F1}, {WM_KEYUP, VK_F2}, {WM_CHAR, VK_F1}};
    int n = 0;
    for (const auto &other : others) {
      ++n;
      if (app.HandleCameraKeys(nullptr, other.message, other.key, 0)) return 20 + n;
      if (scene->GetActiveCamera() != main) return 30 + n;
    }
    if (!app.HandleCameraKeys(nullptr, WM_KEYDOWN, VK_F1, 0)) return 41;
    if (scene->GetActiveCamera() != scene->GetCamera("Camera01")) return 42;
    scene->SetActiveCamera(main);
    if (!app.HandleCameraKeys(nullptr, WM_KEYDOWN, VK_F2, 0)) return 43;
    if (!CControlledCamera::GetInstance() || scene->GetActiveCamera() != CControlledCamera::GetInstance())
      return 44;
    app.m_pMainScene = nullptr;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(AppCameras, MainCameraRocksByTheSettingsPercentage) {
  TCameraScene fixture;
  fixture.Add(new Camera("MainCamera01"), D3DXVECTOR3(0, -50, 20));
  CAppUnderTest app;
  app.m_pMainScene = fixture.scene.get();
  app.m_Settings.Get("CameraRockingPercentage") = Node::TEntry(50);
  app.m_TuningControl.GetValueRef("Camera.Translation.Strength.x") = 2.0f;
  app.m_TuningControl.GetValueRef("Camera.Rotation.Frequency.y") = 0.5f;
  app.InitCameras();
  Camera *main = fixture.scene->GetCamera("MainCamera01");
  auto *translation = dynamic_cast<CNoiseTranslation *>(main->FindModifier("NoiseTranslation", 0));
  auto *rotation = dynamic_cast<CNoiseRotation *>(main->FindModifier("NoiseRotation", 0));
  ASSERT_TRUE(translation && rotation);
  EXPECT_EQ(main->GetModifier(0), rotation) << "rotation first, then translation";
  EXPECT_FLOAT_EQ(translation->GetAmplitudes().x, 1.0f) << "the strength times the percentage";
  EXPECT_FLOAT_EQ(rotation->GetFrequencies().y, 0.5f);
  // A later strength edit reaches the noise through its link.
  app.m_TuningControl.GetValueRef("Camera.Translation.Strength.x") = 4.0f;
  app.m_TuningControl.NotifyLinks("Camera.Translation.Strength.x");
  EXPECT_FLOAT_EQ(translation->GetAmplitudes().x, 2.0f);
  for (int i = main->GetModifierCount() - 1; i >= 0; --i) main->RemoveModifier(main->GetModifier(i));
  app.m_pMainScene = nullptr;
}

// The tour's speed setting: moves faster and waits shorter by its factor.
TEST(AppCameras, TourSpeedSettingScalesMovesAndWaits) {
  TCameraScene fixture;
  fixture.Add(new Camera("MainCamera01"), D3DXVECTOR3(0, -50, 20));
  const struct {
    int percent;
    float factor;
  } cases[] = {{100, 1.0f}, {200, 2.0f}, {50, 0.5f}, {0, 1.0f}};
  for (const auto &c : cases) {
    CAppUnderTest app;
    app.m_pMainScene = fixture.scene.get();
    app.m_TuningControl.GetValueRef("Camera.InterpolationSpeed") = 6.0f;
    app.m_TuningControl.GetValueRef("Camera.WaitInPositionMin") = 17.0f;
    app.m_TuningControl.GetValueRef("Camera.WaitInPositionMax") = 27.0f;
    app.m_Settings.Get("CameraTourSpeedPercentage") = Node::TEntry(c.percent);
    app.InitCameras();
    EXPECT_FLOAT_EQ(app.m_CameraSequencer.GetInterpolationSpeed(), 6.0f * c.factor) << c.percent;
    EXPECT_FLOAT_EQ(app.m_CameraSequencer.GetWaitMin(), 17.0f / c.factor) << c.percent;
    EXPECT_FLOAT_EQ(app.m_CameraSequencer.GetWaitMax(), 27.0f / c.factor) << c.percent;
    Camera *main = fixture.scene->GetCamera("MainCamera01");
    for (int i = main->GetModifierCount() - 1; i >= 0; --i) main->RemoveModifier(main->GetModifier(i));
    app.m_pMainScene = nullptr;
  }
}

// After the fade-in the sound effects go down into the tour's black before an
// animated shot and come back with the picture; while the free camera is in
// use they stay where they are.
TEST(AppCameras, AfterTheFadeInTheSoundsFollowTheTourIntoTheBlack) {
  TCameraScene fixture;
  fixture.Add(new Camera("MainCamera01"), D3DXVECTOR3(0, -50, 20));
  fixture.Add(new Camera("Camera_d01_01"), D3DXVECTOR3(-10, -20, 8));
  fixture.Add(new Object("Camera_dummy01_01"), D3DXVECTOR3(0, 0, 0));
  fixture.Add(new Camera("Camera_d01_02"), D3DXVECTOR3(10, -20, 8));
  fixture.Add(new Object("Camera_dummy01_02"), D3DXVECTOR3(0, 0, 0));
  fixture.Add(new Camera("Camera_t02_x_01"), D3DXVECTOR3(0, 30, 8));
  CAppUnderTest app;
  app.m_pMainScene = fixture.scene.get();
  app.m_bSoundReady = true;
  app.m_TuningControl.GetValueRef("Camera.StaticCamerasInRowMin") = 1.0f;
  app.m_TuningControl.GetValueRef("Camera.StaticCamerasInRowMax") = 1.0f;
  app.m_TuningControl.GetValueRef("Camera.WaitInPositionMin") = 2.0f;
  app.m_TuningControl.GetValueRef("Camera.WaitInPositionMax") = 2.0f;
  app.InitCameras();
  CameraSequencer &tour = app.m_CameraSequencer;
  ASSERT_EQ(tour.GetAnimatedCameras().GetCount(), 1u);
  app.m_Clock.SetTime(10.0f);
  app.UpdateFrame();
  EXPECT_EQ(app.m_iLastSoundsVolume, 100) << "in full view";

  // The tour's own steps, until it is half way into a black.
  float brightness = 1.0f;
  for (int step = 0; step < 2000 && !(brightness > 0.2f && brightness < 0.8f); ++step) {
    tour.Update(0.05f);
    brightness = tour.GetBrightness();
  }
  ASSERT_TRUE(brightness > 0.2f && brightness < 0.8f) << "the tour never went into a black";
  app.UpdateFrame();
  EXPECT_EQ(app.m_iLastSoundsVolume, static_cast<int>(brightness * 100.0f));
  EXPECT_FLOAT_EQ(app.m_fSoundFadeFactor, brightness);

  app.m_iLastSoundsVolume = -1;
  app.m_TuningControl.GetValueRef("ControlledCamera.Enable") = 1.0f;
  app.UpdateFrame();
  EXPECT_EQ(app.m_iLastSoundsVolume, -1) << "the free camera keeps the volume";
  Camera *main = fixture.scene->GetCamera("MainCamera01");
  for (int i = main->GetModifierCount() - 1; i >= 0; --i) main->RemoveModifier(main->GetModifier(i));
  app.m_pMainScene = nullptr;
}

// The back buffer's pixels.
std::vector<DWORD> ReadBack(IDirect3DDevice9 *device, UINT *width, UINT *height) {
  std::vector<DWORD> pixels;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  if (FAILED(device->GetRenderTarget(0, &target))) return pixels;
  D3DSURFACE_DESC desc;
  target->GetDesc(&desc);
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(target, copy)) &&
      SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    for (UINT y = 0; y < desc.Height; ++y) {
      const DWORD *row =
          reinterpret_cast<const DWORD *>(static_cast<const BYTE *>(locked.pBits) + y * locked.Pitch);
      for (UINT x = 0; x < desc.Width; ++x) pixels.push_back(row[x] & 0xFFFFFF);
    }
    copy->UnlockRect();
    *width = desc.Width;
    *height = desc.Height;
  }
  if (copy) copy->Release();
  target->Release();
  return pixels;
}

struct TFanVertex {
  float x, y, z;
  D3DCOLOR colour;
};

// A white disc facing the camera, 50 units ahead, drawn through the
// camera's view and projection into the current viewport; the width and
// height in pixels of what was drawn.
bool DrawDiscAndMeasure(CAppUnderTest &app, Camera *camera, int *width, int *height) {
  IDirect3DDevice9 *device = app.m_pd3dDevice;
  // The whole target black, also outside a letterboxed viewport.
  D3DVIEWPORT9 viewport, whole;
  device->GetViewport(&viewport);
  whole = {0, 0, app.m_d3dpp.BackBufferWidth, app.m_d3dpp.BackBufferHeight, 0.0f, 1.0f};
  device->SetViewport(&whole);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device->SetViewport(&viewport);
  if (FAILED(device->BeginScene())) return false;
  camera->Apply();
  const D3DXMATRIX &view = camera->GetViewMatrix();
  const D3DXVECTOR3 right(view._11, view._21, view._31), up(view._12, view._22, view._32);
  const D3DXVECTOR3 ahead(view._13, view._23, view._33);
  const D3DXVECTOR3 centre = *camera->GetWorldPosition() + ahead * 50.0f;
  std::vector<TFanVertex> fan;
  fan.push_back({centre.x, centre.y, centre.z, 0xFFFFFFFF});
  for (int i = 0; i <= 64; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / 64.0f;
    const D3DXVECTOR3 p = centre + right * (8.0f * std::cos(a)) + up * (8.0f * std::sin(a));
    fan.push_back({p.x, p.y, p.z, 0xFFFFFFFF});
  }
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  device->SetTransform(D3DTS_WORLD, &identity);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_FOGENABLE, FALSE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTexture(0, nullptr);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 64, fan.data(), sizeof(TFanVertex));
  device->EndScene();

  UINT w = 0, h = 0;
  const std::vector<DWORD> pixels = ReadBack(device, &w, &h);
  int left = 1 << 30, right_ = -1, top = 1 << 30, bottom = -1;
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x)
      if ((pixels[y * w + x] & 0xFF) > 128) {
        left = std::min(left, static_cast<int>(x));
        right_ = std::max(right_, static_cast<int>(x));
        top = std::min(top, static_cast<int>(y));
        bottom = std::max(bottom, static_cast<int>(y));
      }
  const bool read = right_ >= 0;
  *width = right_ - left + 1;
  *height = bottom - top + 1;
  return read;
}

// The headless monitor's shape, with the back buffer at the desktop size.
// On 16:9 the scene's projection is 16:9; on 4:3 the W key letterboxes to
// 16:10 and the cameras follow.
TEST(AppCameras, ShellAspectReachesEveryCameraAndACircleStaysRound) {
  struct Case {
    const char *mode;
    bool pressW;
    float aspect;
  } cases[] = {
      {"1280x720@60", false, 16.0f / 9.0f}, {"1024x768@60", false, 4.0f / 3.0f}, {"1024x768@60", true, 1.6f}};
  for (const Case &c : cases) {
    std::string dir = MakeTestDir("aspect");
    const Case *current = &c;
    int rc = RunInChild(dir, [current] {
      setenv("FROSTMERE_HEADLESS_MODE", current->mode, 1);
      CAppUnderTest app("\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1");
      app.m_iUseDesktopRes = 1;
      if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
      if (current->pressW && !app.OnBoundKey('W')) return 12;
      if (std::fabs(app.m_fAspect - current->aspect) > 1e-4f) {
        std::fprintf(stderr, "aspect %f\n", app.m_fAspect);
        return 13;
      }
      Scene *scene = app.m_pMainScene;
      if (!scene) return 14;
      int cameras = 0;
      for (const auto &entry : scene->GetObjects())
        if (entry.second->GetType() == Object::TYPE_CAMERA) {
          ++cameras;
          if (std::fabs(static_cast<Camera *>(entry.second)->GetAspectRatio() - current->aspect) > 1e-4f) {
            std::fprintf(stderr, "%s keeps aspect %f\n", entry.first.c_str(),
                         static_cast<Camera *>(entry.second)->GetAspectRatio());
            return 15;
          }
        }
      if (cameras < 5) return 16;
      Camera *camera = app.m_CameraSequencer.GetCurrentCamera();
      if (!camera) return 17;
      if (app.m_bWidescreenEmulation) app.m_pd3dDevice->SetViewport(&app.m_EmulatedViewport);
      int width = 0, height = 0;
      if (!DrawDiscAndMeasure(app, camera, &width, &height)) return 18;
      const float ratio = static_cast<float>(width) / static_cast<float>(height);
      std::fprintf(stderr, "%s: disc %d x %d\n", current->mode, width, height);
      if (std::fabs(ratio - 1.0f) > 0.03f) return 19;
      app.DestroyWindowAndDevice();
      return 0;
    });
    EXPECT_EQ(rc, 0) << c.mode << (c.pressW ? " with W" : "");
  }
}

// The environment pass draws the scene through the device's view and
// projection with its own fog, twice the same, and gives the scene its
// camera back.
TEST(AppCameras, EnvironmentPassDrawsTheSameTwiceAndRestoresTheCamera) {
  std::string dir = MakeTestDir("environment");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app("\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1");
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_TuningControl.GetValueRef("Fog.ColorR") = 1.2f;
    app.m_TuningControl.GetValueRef("Fog.ColorG") = 0.5f;
    Scene *scene = app.m_pMainScene;
    Camera *camera = scene ? scene->GetActiveCamera() : nullptr;
    if (!camera) return 12;
    scene->GetRoot()->UpdateTransforms();
    camera->Apply();
    // The first pass also does first-use work (tangent frames, modifiers'
    // rest positions); the two after it must agree.
    std::vector<DWORD> pictures[3];
    for (std::vector<DWORD> &picture : pictures) {
      app.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
      if (FAILED(app.m_pd3dDevice->BeginScene())) return 13;
      app.RenderDynamicEnvironment(0);
      app.m_pd3dDevice->EndScene();
      if (scene->GetActiveCamera() != camera) return 14;
      UINT w = 0, h = 0;
      picture = ReadBack(app.m_pd3dDevice, &w, &h);
    }
    if (pictures[1].empty() || pictures[1].size() != pictures[2].size()) return 15;
    // A few hundred pixels by the right-hand lamp post alternate from pass to
    // pass; everything else must be the same.
    size_t differing = 0;
    for (size_t k = 0; k < pictures[1].size(); ++k) differing += pictures[1][k] != pictures[2][k];
    std::fprintf(stderr, "%zu of %zu pixels differ between the second and third pass\n", differing,
                 pictures[1].size());
    if (differing > pictures[1].size() / 1000) return 15;
    size_t lit = 0;
    for (DWORD p : pictures[1]) lit += p != 0;
    if (lit < pictures[1].size() / 10) return 16;
    // 1.2 packs as 255 and is kept as it is for the water.
    if (((app.m_EnvironmentFog.m_dwColor >> 16) & 0xFF) != 255) return 17;
    if (((app.m_EnvironmentFog.m_dwColor >> 8) & 0xFF) != 128) return 18;
    if (app.m_EnvironmentFogColor[0] != 1.2f) return 19;
    // The pass's camera takes the device's view as it is.
    const D3DXMATRIX &view = app.m_pEnvironmentCamera->GetViewMatrix();
    for (int i = 0; i < 16; ++i)
      if ((&view._11)[i] != (&camera->GetViewMatrix()._11)[i]) return 20;
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// Seen over the pond with the horizon in view, the environment pass draws
// the sky above the land (nothing of the magenta clear colour is left at the
// top) and the pond's water surface, which is not there without the water.
TEST(AppCameras, EnvironmentPassShowsTheSkyAndThePond) {
  std::string dir = MakeTestDir("environment_sky_pond");
  int rc = RunInChild(dir, [] {
    CAppUnderTest app("\"/usr/bin/frostmere\" /TESTINGMODE=1,1,1");
    if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
    app.m_d3dCaps.PixelShaderVersion = D3DPS_VERSION(3, 0);
    app.m_Settings.Get("GraphicsQuality") = Node::TEntry(4);
    app.LoadScene();
    Scene *scene = app.m_pMainScene;
    Camera *active = scene ? scene->GetActiveCamera() : nullptr;
    D3DXVECTOR3 pond;
    if (!active || app.m_iWaterQuality == 0 || !PondMiddle(app, &pond)) return 12;
    app.m_Clock.SetTime(10.0f);
    Camera camera(*active, "PondViewCamera");
    camera.SetFov(0.8f);
    const D3DXVECTOR3 eye = pond + D3DXVECTOR3(0.0f, -48.0f, 10.5f);
    PlaceCamera(camera, eye, pond);
    scene->SetActiveCamera(&camera);
    scene->GetRoot()->UpdateTransforms();
    const DWORD kMagenta = 0xFF00FF;
    auto pass = [&] {
      app.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000 | kMagenta, 1.0f, 0);
      app.m_pd3dDevice->BeginScene();
      camera.Apply();
      app.RenderDynamicEnvironment(0);
      app.m_pd3dDevice->EndScene();
      UINT w = 0, h = 0;
      std::vector<DWORD> picture = ReadBack(app.m_pd3dDevice, &w, &h);
      return std::make_pair(picture, std::make_pair(w, h));
    };
    const auto with = pass();
    if (scene->GetActiveCamera() != &camera) return 13;
    const std::vector<DWORD> &picture = with.first;
    const UINT width = with.second.first, height = with.second.second;
    if (picture.empty()) return 14;
    // The top tenth of the picture: all sky.
    size_t clear = 0, blue = 0, top = 0;
    for (UINT y = 0; y < height / 10; ++y)
      for (UINT x = 0; x < width; ++x, ++top) {
        const DWORD p = picture[y * width + x];
        clear += p == kMagenta;
        blue += (p & 0xFF) >= ((p >> 16) & 0xFF);
      }
    std::fprintf(stderr, "top tenth: %zu of %zu pixels clear, %zu bluish\n", clear, top, blue);
    if (clear != 0 || blue < top * 9 / 10) return 15;

    // The pond's middle, with and without the water surface.
    D3DVIEWPORT9 viewport;
    app.m_pd3dDevice->GetViewport(&viewport);
    D3DXVECTOR3 screen;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXVec3Project(&screen, &pond, &viewport, &camera.GetProjectionMatrix(), &camera.GetViewMatrix(),
                    &identity);
    const int cx = static_cast<int>(screen.x), cy = static_cast<int>(screen.y);
    if (cx < 20 || cy < 20 || cx + 20 >= static_cast<int>(width) || cy + 20 >= static_cast<int>(height))
      return 16;
    app.m_iWaterQuality = 0;
    const std::vector<DWORD> without = pass().first;
    double difference = 0;
    int pondPixels = 0, pondClear = 0;
    for (int y = cy - 20; y <= cy + 20; ++y)
      for (int x = cx - 20; x <= cx + 20; ++x, ++pondPixels) {
        const DWORD a = picture[y * width + x], b = without[y * width + x];
        pondClear += a == kMagenta;
        for (int shift = 0; shift < 24; shift += 8)
          difference +=
              std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
      }
    difference /= 3.0 * pondPixels;
    std::fprintf(stderr, "pond: mean difference %.1f with and without the water, %d clear\n", difference,
                 pondClear);
    if (pondClear != 0 || difference < 10.0) return 17;
    scene->SetActiveCamera(nullptr);
    app.DestroyWindowAndDevice();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
