// The shell's sounds: DirectSound and the music player set up once, the scene's
// sounds loaded and owned here, their volume, the 3D listener following the
// camera, the wallpaper sound and music choices, and the release.
#include <cstring>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Shell/ScreensaverApp.h"
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Sound/SoundObject.h"
#include "Engine/Utils/Log.h"

namespace {

// Any non-zero integer counts as set, negative values included.
bool IsNonZeroInteger(Node &settings, const char *name) { return settings.Get(name).GetInt() != 0; }

bool EndsWithWav(const char *name) {
  const size_t length = std::strlen(name);
  // Names of four characters or fewer never match, so ".wav" alone is rejected; for "rain.wav"
  // (length 8) the tail starts at index 4 and is ".wav", which matches. Only the exact spellings
  // ".wav" and ".WAV" match, so "rain.Wav" does not.
  if (length <= 4) return false;
  const char *tail = name + length - 4;
  return std::strcmp(tail, ".wav") == 0 || std::strcmp(tail, ".WAV") == 0;
}

}  // namespace

// Each half runs at most once, because its pending flag is cleared before any work. The sound half
// runs first so that the music half can reuse its result instead of opening DirectSound again.
void CScreensaverApp::InitSounds() {
  if (m_bSoundSetupPending) {
    m_bSoundSetupPending = false;
    const bool disabled = IsNonZeroInteger(m_Settings, "DisableSound");
    // S_FALSE counts as success for SUCCEEDED, so the disabled case has to be ruled out by hand on
    // the next line.
    const HRESULT hr = disabled ? S_FALSE : InitDirectSound(m_hWnd);
    const bool ok = !disabled && SUCCEEDED(hr);
    // A missing driver is remembered so that the music half neither retries the device nor logs
    // the failure a second time.
    m_bNoSoundDevice = hr == DSERR_NODRIVER;
    if (ok) {
      m_bSoundReady = true;
      Object *meter1 = m_pMainScene ? m_pMainScene->GetObject("Dummy_meter01", Object::TYPE_OBJECT) : nullptr;
      Object *meter2 = m_pMainScene ? m_pMainScene->GetObject("Dummy_meter02", Object::TYPE_OBJECT) : nullptr;
      if (meter1 && meter2) {
        const D3DXMATRIX &a = meter1->GetWorldMatrix();
        const D3DXMATRIX &b = meter2->GetWorldMatrix();
        // The translation row of each world matrix is that marker's position, so this is the
        // vector between the two markers.
        const D3DXVECTOR3 d(a._41 - b._41, a._42 - b._42, a._43 - b._43);
        const float distance = D3DXVec3Length(&d);
        // Two markers at one place give no scale.
        if (distance > 0.0f) {
          // The distance between the markers becomes one unit for the sound system: markers 20
          // apart give a factor of 0.05.
          const float factor = 1.0f / distance;
          if (FAILED(SetDistanceFactor(factor)))
            LogPrintf(GlobalLog, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
          else
            LogPrintf(GlobalLog, " SetDistanceFactor: %f\n", factor);
        }
      }
    } else if (!disabled) {
      // No device was said already, in those words.
      if (!m_bNoSoundDevice) LogPrintf(GlobalLog, "Warning: DirectSound init failed!\n");
      // Sound is switched off in the settings, so any later read of DisableSound sees it as
      // disabled.
      m_Settings.Get("DisableSound") = Node::TEntry(1);
    }
  }
  if (m_bMusicSetupPending) {
    m_bMusicSetupPending = false;
    // The player is created even when music is disabled or fails, so ReleaseSounds and
    // ToggleMusicInWallpaper still find it; only m_bMusicReady says whether it may play.
    m_pMusicPlayer = new CMusicPlayer();
    if (IsNonZeroInteger(m_Settings, "DisableMusic")) return;
    if (!m_bSoundReady) {
      // A machine without a sound device has none for the music either.
      const HRESULT hr = m_bNoSoundDevice ? DSERR_NODRIVER : InitDirectSound(m_hWnd);
      if (hr == DSERR_NODRIVER) m_bNoSoundDevice = true;
      if (FAILED(hr)) {
        if (!m_bNoSoundDevice) LogPrintf(GlobalLog, "Warning: DirectSound init failed!\n");
        // As with sound, a failed device switches music off in the settings.
        m_Settings.Get("DisableMusic") = Node::TEntry(1);
        return;
      }
    }
    m_bMusicReady = true;
  }
}

// Always returns a new object and stores it in m_Sounds, even when sound is not ready or Create
// fails. ReleaseSounds deletes it, so callers must not.
SoundObject *CScreensaverApp::LoadSound(const char *name, bool b3D, bool frequencyControl) {
  SoundObject *sound = new SoundObject();
  if (m_bSoundReady) {
    if (name) LogPrintf(GlobalLog, "Loading sound %s\n", name);
    // Kind 0 is used for names ending in .wav, and kind 1 for every other name, a null name
    // included.
    const DWORD kind = name && EndsWithWav(name) ? 0 : 1;
    if (FAILED(sound->Create(0, name, kind, b3D, frequencyControl)))
      LogPrintf(GlobalLog, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
    else if (FAILED(sound->SetVolume(static_cast<UINT>(m_Settings.Get("SoundsVolumePercentage").GetInt()))))
      LogPrintf(GlobalLog, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
  }
  // The first sound of the process is played once silently, so the device is
  // awake when the scene's sounds start.
  if (m_Sounds.empty() && sound->GetSoundBuffer()) {
    IDirectSoundBuffer *buffer = sound->GetSoundBuffer();
    // If GetVolume fails, volume stays 0, and the restore below then sets 0 percent.
    LONG attenuation = 0;
    UINT volume = 0;
    HRESULT hr = buffer->GetVolume(&attenuation);
    if (FAILED(hr))
      LogPrintf(GlobalLog, "  SoundObject::GetVolume error: GetVolume for %s returned %s\n",
                sound->GetName().c_str(), "GetVolume failed");
    else
      volume = AttenuationToPercent(attenuation);
    // Minimum volume keeps the warm-up silent. The position is reset before and after, so the
    // scene's first real play starts at the beginning.
    buffer->SetVolume(DSBVOLUME_MIN);
    buffer->SetCurrentPosition(0);
    buffer->Play(0, 0, 0);
    buffer->Stop();
    buffer->SetCurrentPosition(0);
    buffer->SetVolume(PercentToAttenuation(volume));
  }
  // The sound is stored only after the warm-up check, so the check sees an empty list just for the
  // first sound.
  m_Sounds.push_back(sound);
  return sound;
}

SoundObject *CScreensaverApp::LoadSound(const std::string &name, bool b3D, bool frequencyControl) {
  return LoadSound(name.c_str(), b3D, frequencyControl);
}

void CScreensaverApp::SetSoundsVolume(int factor) { SetSoundsVolume(factor, false); }

void CScreensaverApp::SetSoundsVolume(int factor, bool onlyPositional) {
  const int percentage = m_Settings.Get("SoundsVolumePercentage").GetInt();
  // The factor is a percentage of the configured percentage and is truncated to an integer: factor
  // 50 with 80 gives 40, and factor 33 with 80 gives 26.4, which becomes 26.
  const UINT volume = static_cast<UINT>(
      static_cast<int>(static_cast<float>(factor) / 100.0f * static_cast<float>(percentage)));
  for (SoundObject *sound : m_Sounds) {
    // Null slots are skipped; ReleaseSounds leaves them behind.
    if (!sound || (onlyPositional && !sound->Is3D())) continue;
    sound->SetVolume(volume);
  }
}

void CScreensaverApp::ReleaseSounds() {
  // The loop works by reference so that each slot can be nulled. The vector keeps its size, and
  // later loops skip the null slots.
  for (SoundObject *&sound : m_Sounds) {
    if (!sound) continue;
    sound->Stop();
    // The destructor takes the sound out of the registry that the per-frame
    // update and muting walk.
    delete sound;
    sound = nullptr;
  }
  if (m_pMusicPlayer) {
    // Music is stopped at once before the player is deleted.
    m_pMusicPlayer->StopImmediately();
    delete m_pMusicPlayer;
    m_pMusicPlayer = nullptr;
  }
}

void CScreensaverApp::UpdateSoundListener() {
  // The update of all sounds runs on every call, even when there is no camera to move the
  // listener.
  SoundObject::UpdateAll();
  Camera *camera = m_pMainScene ? m_pMainScene->GetActiveCamera() : nullptr;
  if (!camera) return;
  const D3DXVECTOR3 *position = camera->GetWorldPosition();
  // When the camera reports no position, the listener keeps its previous one. The velocity is
  // still zeroed, so no movement is reported.
  if (position) g_vListenerPosition = D3DVECTOR{position->x, position->y, position->z};
  g_vListenerVelocity = D3DVECTOR{0.0f, 0.0f, 0.0f};
  // The view matrix's columns are the camera's axes in world space.
  const D3DXMATRIX &view = camera->GetViewMatrix();
  // Front comes from the third column and top from the second.
  D3DVECTOR front{view._13, view._23, view._33};
  D3DVECTOR top{view._12, view._22, view._32};
  SetListenerParameters(front, top, 0.0f);
}

// Only values above zero count as on, so negative values mean off.
bool CScreensaverApp::IsSoundsInWallpaper() { return m_Settings.Get("SoundsInWallpaper").GetInt() > 0; }

bool CScreensaverApp::IsMusicInWallpaper() { return m_Settings.Get("MusicInWallpaper").GetInt() > 0; }

void CScreensaverApp::ToggleSoundsInWallpaper() {
  // Any value below 1 becomes 1 and any other value becomes 0, so 5 toggles to 0.
  const int value = m_Settings.Get("SoundsInWallpaper").GetInt() < 1 ? 1 : 0;
  m_Settings.Get("SoundsInWallpaper") = Node::TEntry(value);
  // While the wallpaper runs, the sounds are muted or unmuted now. Otherwise only the flag is set,
  // so that StartWallpaper unmutes them if sounds were turned on meanwhile.
  if (m_bActive)
    SoundObject::ToggleMuteAll();
  else
    m_bSoundsStoppedByWallpaper = value == 1;
  // The new value is saved so that it outlasts this run.
  WriteShellSetting("SoundsInWallpaper", value);
}

void CScreensaverApp::ToggleMusicInWallpaper() {
  // Without a player, nothing changes, not even the setting.
  if (!m_pMusicPlayer) return;
  const int value = m_Settings.Get("MusicInWallpaper").GetInt() < 1 ? 1 : 0;
  m_Settings.Get("MusicInWallpaper") = Node::TEntry(value);
  if (m_bActive)
    m_pMusicPlayer->ToggleMute();
  else
    m_bMusicStoppedByWallpaper = value == 1;
  WriteShellSetting("MusicInWallpaper", value);
}
