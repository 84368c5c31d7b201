// The scene cameras: the aspect of the screen with a tuned field-of-view
// scale per aspect class, the camera tour filled from the pack's station and
// animated cameras, its step every frame and its fade.
#include <cstdio>
#include "Engine/Utils/NamePattern.h"
#include <vector>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/ControlledCamera.h"
#include "Engine/Utils/Random.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/ShallowWater.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/SimpleCamera.h"
#include "Engine/Utils/Log.h"
#include "FrostmereApp.h"

namespace {

// One screen shape: its width-to-height ratio and the "MonitorAspectRatio" value that selects it
// directly.
struct TAspectClass {
  const char *name;
  float ratio;
  int index;  // the value of "MonitorAspectRatio" that declares it
};

// In the order they are tested.
const TAspectClass kAspectClasses[] = {
    {"5_4", 1.25f, 0}, {"4_3", 1.3333334f, 1}, {"16_10", 1.6f, 3}, {"16_9", 1.7777778f, 2}};

// Equal to float's machine epsilon, so that an aspect computed as 1600/1000 still falls in the
// 16_10 class despite rounding.
const float kAspectEpsilon = 1.1920929e-07f;

// Formats a group and a number into a camera name; for example, ("Camera_d%02i_%02i", 1, 3) gives
// "Camera_d01_03". snprintf cuts names longer than 63 characters.
std::string NumberedName(const char *format, int group, int number) {
  char name[64];
  std::snprintf(name, sizeof(name), format, group, number);
  return name;
}

// A pretransformed, coloured vertex, laid out to match the FVF D3DFVF_XYZRHW | D3DFVF_DIFFUSE set
// before the fade is drawn.
struct TFadeVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
};

}  // namespace

// Multiplies the camera's first field of view by "Camera.Aspect_<class>.FOVScale" (default 1). The
// class used is the first whose ratio plus epsilon exceeds the screen aspect, or whose index
// equals the declared setting. For a 1.6 screen and a setting naming no class, 5_4 and 4_3 are
// skipped and 16_10 is used. An aspect above every ratio, with no matching setting, leaves the
// field of view unchanged.
void CFrostmereApp::ApplyAspectRatio(Camera *camera) {
  if (!camera) return;
  // The field of view seen on the first call is kept per camera name, so a second call, as made
  // for the main camera, scales that value again instead of compounding.
  auto initial = m_InitialFovs.find(camera->GetName());
  if (initial == m_InitialFovs.end())
    initial = m_InitialFovs.emplace(camera->GetName(), camera->GetFov()).first;
  const int declared = m_Settings.Get("MonitorAspectRatio").GetInt();
  for (const TAspectClass &aspect : kAspectClasses) {
    if (!(aspect.ratio + kAspectEpsilon > m_fAspect) && declared != aspect.index) continue;
    const std::string key = std::string("Camera.Aspect_") + aspect.name + ".FOVScale";
    camera->SetFov(initial->second * m_TuningControl.GetValue(key, 1.0f));
    return;
  }
}

// Links the three strength keys and three frequency keys under the prefix to the noise generator.
// The strength scale is captured when linking, so it applies as it was at that moment. The links
// belong to the scene's link owner and hold the noise pointer.
void CFrostmereApp::LinkNoiseTuning(CNoiseCoord *noise, const std::string &prefix, float strengthScale) {
  m_TuningControl.AddParameterLink3(
      prefix + "Strength.x", prefix + "Strength.y", prefix + "Strength.z",
      [noise, strengthScale](float x, float y, float z) {
        noise->SetAmplitude(D3DXVECTOR3(strengthScale * x, strengthScale * y, strengthScale * z));
      },
      m_pSceneLinks.get());
  m_TuningControl.AddParameterLink3(
      prefix + "Frequency.x", prefix + "Frequency.y", prefix + "Frequency.z",
      [noise](float x, float y, float z) { noise->SetFrequencies(x, y, z); }, m_pSceneLinks.get());
}

void CFrostmereApp::InitCameras() {
  // Starts from an empty sequencer, so a reload does not keep the cameras of the previous tour.
  m_CameraSequencer = CameraSequencer();

  // Every camera object in the scene, used for the aspect setup and for matching the animated
  // cameras' names.
  std::vector<Camera *> cameras;
  for (const auto &entry : m_pMainScene->GetObjects())
    if (entry.second && entry.second->GetType() == Object::TYPE_CAMERA)
      cameras.push_back(static_cast<Camera *>(entry.second));
  for (Camera *camera : cameras) {
    ApplyAspectRatio(camera);
    camera->SetAspectRatio(m_fAspect);
  }

  // Groups numbered from 1: first the stations with their dummies, then the
  // animated cameras; a group with neither ends the scan.
  for (int group = 1;; ++group) {
    // Counts what this group adds, stations and animated cameras together.
    int added = 0;
    for (int number = 1;; ++number) {
      // A station needs both "Camera_dNN_MM" and its dummy "Camera_dummyNN_MM". The first number
      // missing either one ends the group's stations; for example, a group with stations 01 to 03
      // collects three and stops at 04.
      Camera *station = m_pMainScene->GetCamera(NumberedName("Camera_d%02i_%02i", group, number));
      Object *dummy =
          m_pMainScene->GetObject(NumberedName("Camera_dummy%02i_%02i", group, number), Object::TYPE_OBJECT);
      if (!station || !dummy) break;
      m_CameraSequencer.CollectCameras(station, dummy);
      ++added;
    }
    for (int number = 1;; ++number) {
      CNamePattern pattern;
      // Animated cameras must match "Camera_tNN_<anything>_MM" as a whole name. The first camera
      // in the list that matches is taken for each number, and the first number with no match ends
      // the group.
      pattern.Compile(NumberedName("Camera_t%02i_(.*)_%02i", group, number));
      Camera *animated = nullptr;
      for (Camera *camera : cameras)
        if (pattern.FullMatch(camera->GetName())) {
          animated = camera;
          break;
        }
      if (!animated) break;
      m_CameraSequencer.CollectCameras(animated, nullptr);
      ++added;
    }
    if (added == 0) break;
  }

  // Without "MainCamera01" the sequencer is given a null camera, and the rocking modifiers below
  // are not attached to anything.
  Camera *main = m_pMainScene->GetCamera("MainCamera01");
  if (!main) LogPrintf(GlobalLog, "MainCamera01 not found: the scene keeps its own camera\n");
  m_CameraSequencer.SetCamera(main);
  m_CameraSequencer.AddDynamicCamera(1, 4);
  m_CameraSequencer.AddDynamicCamera(2, 4);
  m_CameraSequencer.AddDynamicCamera(2, 6);
  m_CameraSequencer.SetSpeedMode();

  // Camera rocking: a slow noise motion of the main camera, its strength
  // scaled by the user's setting (read at each load).
  const float rocking = static_cast<float>(m_Settings.Get("CameraRockingPercentage").GetInt()) / 100.0f;
  // Pairs each rocking noise with its tuning prefix, so the same linking code serves translation
  // and rotation.
  const struct {
    const char *prefix;
    CNoiseCoord *noise;
  } rockings[] = {{"Camera.Translation.", &m_CameraTranslationNoise}, {"Camera.Rotation.", &m_CameraRotationNoise}};
  for (const auto &r : rockings) LinkNoiseTuning(r.noise, r.prefix, rocking);
  for (CNoiseCoord *noise : {static_cast<CNoiseCoord *>(&m_CameraTranslationNoise),
                             static_cast<CNoiseCoord *>(&m_CameraRotationNoise)}) {
    // Random phase offsets of about -10 to 10 per axis, taking FrostmereRand as 0..32767. The
    // draws come in the order z, y, x, which decides which random value each axis gets.
    const float z = FrostmereRand() / 32767.0f * 20.0f - 10.0f;
    const float y = FrostmereRand() / 32767.0f * 20.0f - 10.0f;
    const float x = FrostmereRand() / 32767.0f * 20.0f - 10.0f;
    noise->SetOffsets(x, y, z);
  }
  if (main) {
    main->SetAspectRatio(m_fAspect);
    ApplyAspectRatio(main);
    // Both noises move the main camera as modifiers, so the rocking follows whatever the tour does
    // to it.
    main->AddModifier(&m_CameraRotationNoise);
    main->AddModifier(&m_CameraTranslationNoise);
  }
  m_CameraSequencer.ReadSettings(m_TuningControl);
  // A setting of 0 or less, or exactly 100, leaves the tour speed as read from tuning; 150 gives a
  // factor of 1.5.
  const int tourSpeed = m_Settings.Get("CameraTourSpeedPercentage").GetInt();
  if (tourSpeed > 0 && tourSpeed != 100) {
    m_CameraSequencer.ScaleTourSpeed(static_cast<float>(tourSpeed) / 100.0f);
    LogPrintf(GlobalLog, "Camera tour speed: %i%%\n", tourSpeed);
  }
  // An animated shot plays its camera's key frames once from the start.
  m_CameraSequencer.SetAnimationStarter([](Camera *camera, float speed) {
    camera->StartMatrixAnimation(0, camera->GetAnimationEnd(), 0.0f, speed, 1, true, false);
  });
  // The stations are placed from their world positions.
  m_pMainScene->GetRoot()->UpdateTransforms();
  m_CameraSequencer.Start();
  LogPrintf(GlobalLog, "Camera tour: %u stations, %u animated cameras\n",
            static_cast<unsigned>(m_CameraSequencer.GetStations().GetCount()),
            static_cast<unsigned>(m_CameraSequencer.GetAnimatedCameras().GetCount()));
}

// Makes the sequencer's current camera active, forces any tuned planes on it, then advances the
// tour by the elapsed time. With no current camera or no scene nothing happens, not even the tour
// step.
void CFrostmereApp::UpdateCameraPlanes() {
  Camera *camera = m_CameraSequencer.GetCurrentCamera();
  if (camera && m_pMainScene) {
    m_pMainScene->SetActiveCamera(camera);
    if (!m_bCameraPlanesRead) {
      // Without tuned planes every camera keeps those of its pack.
      m_bCameraPlanesRead = true;
      // The planes are used only if both keys exist. They are read once, so later edits of these
      // keys are not picked up here.
      m_bCameraPlanesTuned = m_TuningControl.HasValue("ControlledCamera.NearPlane") &&
                             m_TuningControl.HasValue("ControlledCamera.FarPlane");
      if (m_bCameraPlanesTuned) {
        m_fCameraNearPlane = m_TuningControl.GetValueRef("ControlledCamera.NearPlane");
        m_fCameraFarPlane = m_TuningControl.GetValueRef("ControlledCamera.FarPlane");
      }
    }
    // Applied every frame because the current camera changes as the tour moves on.
    if (m_bCameraPlanesTuned) {
      camera->SetFarPlane(m_fCameraFarPlane);
      camera->SetNearPlane(m_fCameraNearPlane);
    }
    m_CameraSequencer.Update(static_cast<float>(m_Clock.GetElapsedTime()));
  }
}

// Darkens the screen with a black quad over the viewport, whose alpha is one minus the brightness.
// A brightness of 1 or more, or NaN, draws nothing.
void CFrostmereApp::DrawCameraFade() {
  const float brightness = m_CameraSequencer.GetBrightness();
  if (!(brightness < 1.0f) || !m_pd3dDevice) return;
  D3DVIEWPORT9 viewport;
  if (FAILED(m_pd3dDevice->GetViewport(&viewport))) return;
  // The half-pixel shift lines pretransformed vertices up with pixel centres in Direct3D 9.
  const float l = static_cast<float>(viewport.X) - 0.5f, t = static_cast<float>(viewport.Y) - 0.5f;
  const float r = l + static_cast<float>(viewport.Width), b = t + static_cast<float>(viewport.Height);
  // For brightness 0.25 the alpha is 0.75 * 255 + 0.5 = 191.75, cast to 191.
  const D3DCOLOR black = D3DCOLOR_ARGB(static_cast<int>((1.0f - brightness) * 255.0f + 0.5f), 0, 0, 0);
  const TFadeVertex quad[4] = {{l, t, 0.0f, 1.0f, black},
                               {r, t, 0.0f, 1.0f, black},
                               {l, b, 0.0f, 1.0f, black},
                               {r, b, 0.0f, 1.0f, black}};
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  // Depth, fog, alpha test and culling are turned off so the quad covers everything. The render
  // and stage states set through the cache are restored by the pop afterwards.
  cache->PushStates();
  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // Stage 0 outputs the vertex colour and alpha alone, and stage 1 is disabled so no other texture
  // stage adds to it.
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m_pd3dDevice->SetTexture(0, nullptr);
  m_pd3dDevice->SetVertexShader(nullptr);
  m_pd3dDevice->SetPixelShader(nullptr);
  m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  m_pd3dDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TFadeVertex));
  cache->PopStates();
}

// Passes every changed name to the units, then reloads the parts whose keys the name starts with:
// the tour settings for "Camera", then rotation objects, animated texture objects and sounds.
void CFrostmereApp::OnValueChanged(const std::string &name, float &) {
  NotifyUnitsOfValueChange(name);
  if (name.compare(0, 6, "Camera") == 0 && name.size() >= 6) m_CameraSequencer.ReadSettings(m_TuningControl);
  if (name.rfind("RotationObjects", 0) == 0) InitRotationObjects();
  if (name.rfind("AnimTextureObjects", 0) == 0) InitAnimatedTextureObjects();
  if (name.rfind("Sounds", 0) == 0) ReadSoundSettings();
}

// F1 makes "Camera01" the active camera and F2 hands the scene to its controlled camera. Returning
// true marks the key as handled; any other message or key returns false.
bool CFrostmereApp::HandleCameraKeys(HWND, UINT uMsg, WPARAM wParam, LPARAM) {
  if (uMsg != WM_KEYDOWN || !m_pMainScene) return false;
  if (wParam == VK_F1) {
    m_pMainScene->SetActiveCamera(m_pMainScene->GetCamera("Camera01"));
    return true;
  }
  if (wParam == VK_F2) {
    m_pMainScene->MakeCameraControlled();
    return true;
  }
  return false;
}

// Draws the scene, the water and the leaves from the view and projection now in the state cache.
// It uses a camera copied once from the active one, and restores the camera that was active at the
// end.
void CFrostmereApp::RenderDynamicEnvironment(int) {
  if (!m_pMainScene) return;
  Camera *remembered = m_pMainScene->GetActiveCamera();
  if (!m_pEnvironmentCamera) {
    if (remembered) {
      m_pEnvironmentCamera = std::make_unique<CSimpleCamera>(*remembered, remembered->GetName());
      // A copy, not a node of the scene.
      if (Object *parent = m_pEnvironmentCamera->GetParent()) parent->RemoveChild(m_pEnvironmentCamera.get());
    } else {
      m_pEnvironmentCamera = std::make_unique<CSimpleCamera>("EnvironmentCamera");
    }
  }
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  // Either matrix may be absent, and then the copy keeps what it had from the previous call.
  const D3DXMATRIX *projection = cache->GetTransformSlot(D3DTS_PROJECTION);
  const D3DXMATRIX *view = cache->GetTransformSlot(D3DTS_VIEW);
  if (projection) m_pEnvironmentCamera->SetProjection(*projection);
  if (view) {
    m_pEnvironmentCamera->SetViewMatrix(*view);
    m_pEnvironmentCamera->SetStoredView(*view);
    const D3DXVECTOR3 origin(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 moved;
    D3DXVec3TransformCoord(&moved, &origin, view);
    m_pEnvironmentCamera->SetEye(-moved);
  }
  m_pMainScene->SetActiveCamera(m_pEnvironmentCamera.get());
  // The sky comes with the scene's queue, as in the main view.
  FindSkyObjects();

  // The fog values are read once, and the same colour is later given to the water.
  if (!m_bEnvironmentFogRead) {
    m_bEnvironmentFogRead = true;
    m_EnvironmentFogColor[0] = m_TuningControl.GetValueRef("Fog.ColorR");
    m_EnvironmentFogColor[1] = m_TuningControl.GetValueRef("Fog.ColorG");
    m_EnvironmentFogColor[2] = m_TuningControl.GetValueRef("Fog.ColorB");
    // The "Fog.ColorR/G/B" values are turned into bytes with rounding and packed with full alpha.
    m_EnvironmentFog.m_dwColor =
        D3DCOLOR_ARGB(255, RoundedColorByte(m_EnvironmentFogColor[0]),
                      RoundedColorByte(m_EnvironmentFogColor[1]), RoundedColorByte(m_EnvironmentFogColor[2]));
    m_EnvironmentFog.m_dwMode = static_cast<DWORD>(static_cast<int>(m_TuningControl.GetValueRef("Fog.Mode")));
    m_EnvironmentFog.m_iRangeFog = 0;
    m_EnvironmentFog.m_fDensity = m_TuningControl.GetValueRef("Fog.Density");
    m_EnvironmentFog.m_fStart = m_TuningControl.GetValueRef("Fog.LinearStart");
    m_EnvironmentFog.m_fEnd = m_TuningControl.GetValueRef("Fog.LinearEnd");
  }
  m_EnvironmentFog.Apply();

  // The pond's reflection and refraction seen from this view; the scene is
  // clipped at the water's plane.
  RenderWaterTextures(m_pEnvironmentCamera.get());
  m_pMainScene->Render();
  // The water is drawn only when its quality is not 0. Scene fog is turned off for it and its fog
  // colour is set directly.
  if (m_pWater && m_iWaterQuality != 0) {
    if (LightManager *lights = m_pMainScene->GetLightManager()) lights->Update();
    cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
    m_pWater->SetFogColor(m_EnvironmentFogColor[0], m_EnvironmentFogColor[1], m_EnvironmentFogColor[2]);
    m_pWater->Render();
  }
  RenderLeaves();
  // Puts back the remembered camera, which may be null, so the main view is not left on the copy.
  m_pMainScene->SetActiveCamera(remembered);
}
