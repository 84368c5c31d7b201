// The frame: sound and music volumes, then the scene update in its fixed
// order.
#include <bit>
#include <cmath>

#include "Engine/Scene/Camera.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/TextureLoader.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Utils/Log.h"
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/Glow.h"
#include "FrostmereApp.h"

namespace {

// The fade-in lasts the first three seconds of the application clock.
const double kFadeInSeconds = 3.0;

// The player's volume and that of its current track.
void SetMusicVolume(CMusicPlayer &player, UINT volume) {
  player.SetVolume(volume);
  // Only the current track is changed, and only when the player returns one for that index.
  if (CMusicTrack *track = player.GetTrack(static_cast<size_t>(player.GetCurrentTrack())))
    track->SetVolume(volume);
}

}  // namespace

HRESULT CFrostmereApp::UpdateFrame() {
  // The music percentage is read from the settings on the first frame only and reused on every
  // later frame.
  if (!m_bMusicVolumeRead) {
    m_bMusicVolumeRead = true;
    m_iMusicVolumePercentage = m_Settings.Get("MusicVolumePercentage").GetInt();
  }
  double t = m_Clock.GetTime();
  // The last loading picture fades out as the scene fades in.
  m_fSplashProgress = t <= 0.0 ? 0.0f : t < kFadeInSeconds ? static_cast<float>(t / kFadeInSeconds) : 1.0f;
  if (t < kFadeInSeconds) {
    // Sound effects rise linearly, the music along a sine.
    float f = static_cast<float>(t / kFadeInSeconds);
    // For example, t = 1.5 gives f = 0.5, so sound effects are set to 50. The music factor is
    // sin(π/4) ≈ 0.707, so a percentage of 80 gives a music volume of 56.
    m_fSoundFadeFactor = std::sin(f * static_cast<float>(M_PI) * 0.5f);
    if (m_bSoundReady) SetSoundsVolume(static_cast<int>(f * 100.0f));
    if (m_bMusicReady && m_pMusicPlayer) {
      TraceFrameStep("music fade-in");
      SetMusicVolume(*m_pMusicPlayer,
                     static_cast<UINT>(static_cast<int>(m_iMusicVolumePercentage * m_fSoundFadeFactor)));
      if (m_bMusicNotStarted) {
        // On the first fade-in frame, the volume just set is overridden with 0 before Play, so the
        // music starts silent and rises from later frames.
        SetMusicVolume(*m_pMusicPlayer, 0);
        bool usePlaylist = m_Settings.Get("UsePlaylist").GetInt() != 0;
        m_pMusicPlayer->Play(!usePlaylist, false);
        m_bMusicNotStarted = false;
      }
    }
  } else {
    // Sound effects follow the camera tour's fade, unless the free camera
    // is in use.
    const float brightness = m_CameraSequencer.GetBrightness();
    // After the fade-in, the factor follows the camera tour's brightness, 0 to 1.
    m_fSoundFadeFactor = brightness;
    // With the controlled camera enabled, the sound volume is left at whatever it last was.
    if (m_TuningControl.GetValueRef("ControlledCamera.Enable") <= 0.0f)
      SetSoundsVolume(static_cast<int>(brightness * 100.0f));
    // Unlike the fade-in branch, this does not check m_bMusicReady. The full percentage is set
    // again on every frame.
    if (m_pMusicPlayer) SetMusicVolume(*m_pMusicPlayer, static_cast<UINT>(m_iMusicVolumePercentage));
  }
  TraceFrameStep("ambient sounds");
  // A static flag inside StartAmbientSounds makes the loop start once per process, however often
  // this runs.
  StartAmbientSounds();
  if (m_pMusicPlayer) {
    TraceFrameStep("music player");
    m_pMusicPlayer->Update();
  }
  return S_OK;
}

void CFrostmereApp::UpdateScene() {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();

  TraceFrameStep("debug overlay reset");
  CDebugInfo::GetInstance()->Clear();

  TraceFrameStep("sampler and ambient states");
  // The sampler state takes a DWORD, so the float's bits are passed unchanged rather than
  // converted. The same bias goes to stages 0 to 3.
  const DWORD bias = std::bit_cast<DWORD>(m_fMipMapBias);
  for (DWORD stage = 0; stage < 4; ++stage) cache->SetSamplerState(stage, D3DSAMP_MIPMAPLODBIAS, bias);
  cache->SetRenderState(D3DRS_AMBIENT, m_AmbientColor);

  TraceFrameStep("camera tour");
  UpdateCameraPlanes();

  if (m_pShadowVolumes) {
    TraceFrameStep("shadow volumes");
    UpdateShadowVolumes();
  }
  if (m_bPeople) {
    TraceFrameStep("units");
    UpdateUnits();
  }
  if (m_bBoids) {
    TraceFrameStep("bat flock");
    UpdateBoidsDebug();
  }

  // Without a camera there is nothing to draw the scene through.
  Camera *camera = m_pMainScene ? m_pMainScene->GetActiveCamera() : nullptr;
  // The missing camera is logged once, not on every frame.
  if (m_pMainScene && !camera && !m_bCameraMissingLogged) {
    m_bCameraMissingLogged = true;
    LogPrintf(GlobalLog, "The main scene has no camera: it is not drawn\n");
  }
  if (camera) {
    TraceFrameStep("scene transforms and camera");
    // Transforms are updated before Apply, so the camera uses its current world matrix.
    m_pMainScene->GetRoot()->UpdateTransforms();
    camera->Apply();

    TraceFrameStep("falling star");
    UpdateFallingStar();
    // The sky itself is drawn from its entry in the main scene's queue.
    FindSkyObjects();
  }

  TraceFrameStep("fog");
  m_FogParams.Apply();

  if (camera) {
    TraceFrameStep("backgrounds");
    RenderBackgrounds();
  }

  TraceFrameStep("water textures");
  // This is called even without a camera. It still passes on the fog density, and returns before
  // drawing when water quality is 0.
  RenderWaterTextures(camera);

  if (camera) {
    TraceFrameStep("main scene");
    m_pMainScene->Render();
    TraceFrameStep("water");
    // RenderWater switches fog off before it draws the pond, which is why fog is switched on again
    // below.
    RenderWater();
    if (m_bProjectionShadows) {
      TraceFrameStep("projection shadows");
      UpdateShadows();
    }

    // The vegetation and what follows it draw with fog on.
    TraceFrameStep("fog on");
    cache->SetRenderState(D3DRS_FOGENABLE, TRUE);
    TraceFrameStep("leaves");
    RenderLeaves();
    TraceFrameStep("lamp glass");
    RenderLampGlass(m_LampGlassObjects);
    TraceFrameStep("ice");
    RenderIce();

    TraceFrameStep("point lights");
    RenderPointLights();
    if (m_bBoids) {
      TraceFrameStep("bats");
      RenderBoids();
    }
    if (m_bSnowfall) {
      TraceFrameStep("snowfall");
      // UpdateSnowfall advances the flakes and also draws them, so its place in the draw order
      // matters.
      UpdateSnowfall();
    }
    if (m_bGlow && m_pGlow && m_pGlow->IsCreated()) {
      TraceFrameStep("glow");
      m_pGlow->Render();
    }
    TraceFrameStep("light halos");
    UpdateLightHalo();
  }

  TraceFrameStep("fog on");
  // Fog is switched on a second time for frames without a camera, where the block above is
  // skipped.
  cache->SetRenderState(D3DRS_FOGENABLE, TRUE);

  TraceFrameStep("camera fade");
  DrawCameraFade();

  TraceFrameStep("texture previews");
  DrawTexturePreviews();

  TraceFrameStep("inspection");
  UpdateInspection();
  m_bTraceFrame = false;
}

void CFrostmereApp::DrawDebugTexture(IDirect3DTexture9 *texture, const std::string &prefix) {
  // Nothing is drawn when the texture is null or the Enable value is exactly 0.
  if (!texture || m_TuningControl.GetValueRef(prefix + ".Enable") == 0.0f) return;
  // With every default, the rectangle is {200, 10, 500, 310}: a 300 × 300 quad at (200, 10).
  const int x = static_cast<int>(m_TuningControl.GetValue(prefix + ".X", 200.0f));
  const int y = static_cast<int>(m_TuningControl.GetValue(prefix + ".Y", 10.0f));
  const int width = static_cast<int>(m_TuningControl.GetValue(prefix + ".Width", 300.0f));
  const int height = static_cast<int>(m_TuningControl.GetValue(prefix + ".Height", 300.0f));
  const int alpha = static_cast<int>(m_TuningControl.GetValue(prefix + ".Alpha", 255.0f));
  const RECT rect = {x, y, x + width, y + height};
  // The quad is blended by its source alpha, which is scaled by the alpha value.
  DXUtil::DrawScreenQuad(m_pd3dDevice, rect, texture, static_cast<BYTE>(alpha), D3DBLEND_SRCALPHA,
                         D3DBLEND_INVSRCALPHA, true, 0xFFFFFFFF);
}
