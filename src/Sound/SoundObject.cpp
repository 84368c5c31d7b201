/*
 * Wraps DirectSound for the engine: one shared device, primary buffer and 3D listener held in
 * globals, and SoundObject instances that each own one static secondary buffer holding a whole
 * decoded sound. InitDirectSound has to succeed before SoundObject::Create can build anything.
 * Each object decodes its file through a wave or Ogg reader and copies all of it into its buffer
 * in fixed-size chunks, reporting loading progress per chunk. It keeps the reader open so the
 * buffer can be refilled after the device loses it. Every SoundObject joins a process-wide
 * registry on construction and leaves it on destruction; UpdateAll and ToggleMuteAll walk that
 * list. Volumes are percentages mapped to attenuation on a log curve, and positions swap y and z
 * between the scene and the device.
 */
#include "Engine/Sound/SoundObject.h"

#include <dxerr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Engine/Utils/Log.h"
#include "Engine/Scene/SoundSceneLink.h"

// Shared device state, set by InitDirectSound and reset to null by ReleaseDirectSound; the
// functions below test these pointers before use rather than assume initialization succeeded.
IDirectSound8 *g_pDS = nullptr;
IDirectSoundBuffer *g_pDSBPrimary = nullptr;
IDirectSound3DListener8 *g_pDSListener = nullptr;
// Cached copy of all listener settings. The single-value setters update it even when there is no
// listener, and SetListenerParameters sends the whole struct, so rolloff and distance factors set
// earlier travel with it.
DS3DLISTENER g_ListenerParams{};
DSCAPS g_DeviceCaps{};
// Primary buffer volume read at the end of InitDirectSound; the master mute toggle and
// ReleaseDirectSound put the primary buffer back to this value.
LONG g_lPrimaryVolume = 0;
bool g_bPrimaryMuted = false;
D3DVECTOR g_vListenerPosition{};
D3DVECTOR g_vListenerVelocity{};
// Receives one OnLoadingProgress call per chunk read in FillBuffer; while null, no progress is
// reported.
SoundObject::CLoadingProgressHandler *g_pSoundLoadingHandler = nullptr;

namespace {

// Buffers may use hardware mixing; the location flags are never forced to software.
bool g_bAllowHardwareBuffers = false;

// Equal to FLT_EPSILON; minimum distances are raised to at least this, so a zero or negative
// minimum distance never reaches a 3D buffer.
constexpr float kMinDistance = 1.1920929e-7f;
// The fill chunk equals the loading step size. When each Read returns a full chunk, filling N
// bytes takes ceil(N / chunk) reads, one progress report each, which matches the step count worked
// out per file from its size.
constexpr DWORD kFillChunk = SoundObject::kLoadingStepBytes;
// With a 10 ms sleep between tries, a lost buffer is waited on for about one second before giving
// up.
constexpr int kRestoreAttempts = 100;

// A function-local static is built on first use, so SoundObjects constructed during static
// initialization in other files still find a ready list.
std::vector<SoundObject *> &Registry() {
  static std::vector<SoundObject *> registry;
  return registry;
}

// Names the common DirectSound codes directly and passes any other code to the DirectX
// error-string helper.
const char *SoundErrorString(HRESULT hr) {
  switch (hr) {
    case DSERR_ALLOCATED:
      return "DSERR_ALLOCATED";
    case DSERR_CONTROLUNAVAIL:
      return "DSERR_CONTROLUNAVAIL";
    case DSERR_INVALIDPARAM:
      return "DSERR_INVALIDPARAM";
    case DSERR_INVALIDCALL:
      return "DSERR_INVALIDCALL";
    case DSERR_GENERIC:
      return "DSERR_GENERIC";
    case DSERR_PRIOLEVELNEEDED:
      return "DSERR_PRIOLEVELNEEDED";
    case DSERR_OUTOFMEMORY:
      return "DSERR_OUTOFMEMORY";
    case DSERR_BADFORMAT:
      return "DSERR_BADFORMAT";
    case DSERR_UNSUPPORTED:
      return "DSERR_UNSUPPORTED";
    case DSERR_NODRIVER:
      return "DSERR_NODRIVER";
    case DSERR_ALREADYINITIALIZED:
      return "DSERR_ALREADYINITIALIZED";
    case DSERR_NOAGGREGATION:
      return "DSERR_NOAGGREGATION";
    case DSERR_BUFFERLOST:
      return "DSERR_BUFFERLOST";
    case DSERR_OTHERAPPHASPRIO:
      return "DSERR_OTHERAPPHASPRIO";
    case DSERR_UNINITIALIZED:
      return "DSERR_UNINITIALIZED";
    case DSERR_NOINTERFACE:
      return "DSERR_NOINTERFACE";
    case DS_NO_VIRTUALIZATION:
      return "DS_NO_VIRTUALIZATION";
    default:
      return DXGetErrorStringA(hr);
  }
}

// Swaps y and z, the difference between the scene's axis order and the device's. Applying it twice
// gives back the input, so the same call converts in both directions.
D3DVECTOR Swizzle(const D3DVECTOR &v) { return D3DVECTOR{v.x, v.z, v.y}; }

// Only logs each device; returning TRUE tells the enumeration to continue to the next device.
BOOL CALLBACK LogSoundDevice(LPGUID, LPCSTR description, LPCSTR module, LPVOID) {
  LogPrintf(GlobalLog, " Sound device: %s\n", description);
  LogPrintf(GlobalLog, " Device module: %s\n", module);
  return TRUE;
}

}  // namespace

// --- volume curve ------------------------------------------------------------

LONG PercentToAttenuation(UINT uPercent) {
  // Zero is special-cased because log10(0) has no finite value.
  if (uPercent == 0) return DSBVOLUME_MIN;
  // Attenuation in hundredths of a decibel, 5000 * log10(percent / 100), rounded. For example, 50%
  // gives 5000 * -0.30103 = -1505.15, and floor(-1504.65) = -1505; 40% gives -1990; 1% gives
  // -10000.
  float a = std::floor(5000.0f * std::log10(static_cast<float>(uPercent) * 0.01f) + 0.5f);
  if (a < DSBVOLUME_MIN) return DSBVOLUME_MIN;
  // Percentages above 100 give a positive value and are clamped to full volume.
  if (a > DSBVOLUME_MAX) return DSBVOLUME_MAX;
  return static_cast<LONG>(a);
}

UINT AttenuationToPercent(LONG lAttenuation) {
  if (lAttenuation <= DSBVOLUME_MIN) return 0;
  // Inverse of PercentToAttenuation: -1505 gives 100 * 10^-0.301 = 50.003, which rounds to 50, so
  // 50% survives the round trip.
  float p = std::floor(100.0f * std::pow(10.0f, static_cast<float>(lAttenuation) * 0.0002f) + 0.5f);
  return static_cast<UINT>(p);
}

// --- the device and the listener ---------------------------------------------

IDirectSound8 *GetDirectSound() { return g_pDS; }

// dwSize has to be set before GetCaps accepts the struct. Without a device, the caps come back
// unchanged apart from that size.
DSCAPS &GetSoundDeviceBufferCaps(DSCAPS &caps) {
  caps.dwSize = sizeof(DSCAPS);
  if (g_pDS) {
    HRESULT hr = g_pDS->GetCaps(&caps);
    if (FAILED(hr))
      LogPrintf(GlobalLog, "  GetSoundDeviceBufferCaps error: GetCaps returned %s\n", SoundErrorString(hr));
  }
  return caps;
}

std::string GetSoundDeviceSpeakerConfig() {
  const std::string unknown = "unknown speaker config";
  if (!g_pDS) return unknown;
  DWORD config = 0;
  HRESULT hr = g_pDS->GetSpeakerConfig(&config);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %s\n",
              SoundErrorString(hr));
    return unknown;
  }
  // DSSPEAKER_CONFIG keeps only the configuration part of the packed value; for stereo,
  // DSSPEAKER_GEOMETRY then extracts the speaker arc from the rest.
  switch (DSSPEAKER_CONFIG(config)) {
    case DSSPEAKER_DIRECTOUT:
      return "The audio is passed through directly, without being configured for speakers.";
    case DSSPEAKER_HEADPHONE:
      return "The audio is played through headphones.";
    case DSSPEAKER_MONO:
      return "The audio is played through a single speaker.";
    case DSSPEAKER_QUAD:
      return "The audio is played through quadraphonic speakers.";
    case DSSPEAKER_STEREO: {
      std::string text = "The audio is played through stereo speakers.\n";
      switch (DSSPEAKER_GEOMETRY(config)) {
        case DSSPEAKER_GEOMETRY_WIDE:
          text += "The speakers are directed over an arc of 20 degrees.";
          break;
        case DSSPEAKER_GEOMETRY_NARROW:
          text += "The speakers are directed over an arc of 10 degrees.";
          break;
        case DSSPEAKER_GEOMETRY_MIN:
          text += "The speakers are directed over an arc of 5 degrees.";
          break;
        case DSSPEAKER_GEOMETRY_MAX:
          text += "The speakers are directed over an arc of 180 degrees.";
          break;
        default:
          break;
      }
      return text;
    }
    case DSSPEAKER_SURROUND:
      return "The audio is played through surround speakers.";
    case DSSPEAKER_5POINT1:
      return "The audio is played through a speaker arrangement of five surround speakers with a subwoofer.";
    case DSSPEAKER_7POINT1:
      return "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer.";
    default:
      return unknown;
  }
}

HRESULT InitDirectSound(HWND hWnd) {
  // Set before anything else, so CreateStaticBuffer stops adding DSBCAPS_LOCSOFTWARE once
  // initialization has been attempted, whether or not it succeeds.
  g_bAllowHardwareBuffers = true;
  // COM needs no start-up here: the DirectSound objects are plain objects.
  DirectSoundEnumerateA(LogSoundDevice, nullptr);

  HRESULT hr = DirectSoundCreate8(nullptr, &g_pDS, nullptr);
  // Returned separately from other failures so callers can tell a missing device from a broken
  // one; g_pDS stays null and every sound call then fails softly.
  if (hr == DSERR_NODRIVER) {
    // Normal on a machine without sound output (a server, a CI run).
    LogPrintf(GlobalLog, "No sound device: running without sound\n");
    return hr;
  }
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "  InitDirectSound error: DirectSoundCreate8 returned %s\n", SoundErrorString(hr));
    return hr;
  }

  // Kept globally because SetFrequency later clamps requested rates to the sample-rate range
  // reported here.
  GetSoundDeviceBufferCaps(g_DeviceCaps);
  LogPrintf(GlobalLog, " Sound device parameters:\n");
  const struct {
    DWORD flag;
    const char *text;
  } flags[] = {
      {DSCAPS_EMULDRIVER, "  is being emulated through the waveform-audio functions\n"},
      {DSCAPS_PRIMARY16BIT, "  supports primary sound buffers with 16-bit samples\n"},
      {DSCAPS_PRIMARYSTEREO, "  supports stereo primary buffers\n"},
      {DSCAPS_SECONDARY16BIT, "  supports hardware-mixed secondary sound buffers with 16-bit samples\n"},
      {DSCAPS_SECONDARYSTEREO, "  supports hardware-mixed stereo secondary buffers\n"},
  };
  for (const auto &f : flags)
    if (g_DeviceCaps.dwFlags & f.flag) LogPrintf(GlobalLog, "%s", f.text);
  LogPrintf(GlobalLog, "  supports sample rates from %u Hz to %u Hz\n", g_DeviceCaps.dwMinSecondarySampleRate,
            g_DeviceCaps.dwMaxSecondarySampleRate);
  LogPrintf(GlobalLog, "  number of unallocated static buffers %u\n",
            g_DeviceCaps.dwFreeHwMixingStaticBuffers);
  LogPrintf(GlobalLog, "  maximum number of static buffers %u\n", g_DeviceCaps.dwMaxHwMixingStaticBuffers);
  LogPrintf(GlobalLog, "  number of unallocated 3-D buffers %u\n", g_DeviceCaps.dwFreeHw3DStaticBuffers);
  LogPrintf(GlobalLog, "  maximum number of static 3-D buffers %u\n", g_DeviceCaps.dwMaxHw3DStaticBuffers);
  LogPrintf(GlobalLog, "%s\n", GetSoundDeviceSpeakerConfig().c_str());

  // Priority level is needed before the primary buffer's format can be changed by SetFormat below.
  hr = g_pDS->SetCooperativeLevel(hWnd, DSSCL_PRIORITY);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "  InitDirectSound error: SetCooperativeLevel returned %s\n", SoundErrorString(hr));
    return hr;
  }

  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(DSBUFFERDESC);
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
  hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %s\n",
              SoundErrorString(hr));
    // Retries without volume control so a device lacking it can still be used. The primary buffer
    // then exists but may refuse the SetVolume calls of the master mute.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
    if (FAILED(hr)) {
      LogPrintf(GlobalLog, "  InitDirectSound error: CreateSoundBuffer returned %s\n", SoundErrorString(hr));
      return hr;
    }
  }

  // The listener comes from the primary buffer, which is why both creation attempts request
  // DSBCAPS_CTRL3D.
  hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void **>(&g_pDSListener));
  if (FAILED(hr)) {
    LogPrintf(GlobalLog,
              "  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %s\n",
              SoundErrorString(hr));
    return hr;
  }
  g_ListenerParams.dwSize = sizeof(DS3DLISTENER);
  // Seeds the cache with the device defaults so later SetAllParameters calls send sensible values
  // for fields never set by the game.
  g_pDSListener->GetAllParameters(&g_ListenerParams);

  // 16-bit stereo at 44100 Hz: block align is 2 channels * 2 bytes = 4, and 44100 * 4 = 176400
  // bytes per second.
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  wfx.nAvgBytesPerSec = 176400;
  wfx.nBlockAlign = 4;
  wfx.wBitsPerSample = 16;
  hr = g_pDSBPrimary->SetFormat(&wfx);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "  InitDirectSound error: SetFormat returned %s\n", SoundErrorString(hr));
    return hr;
  }
  g_pDSBPrimary->GetVolume(&g_lPrimaryVolume);
  return S_OK;
}

HRESULT ReleaseDirectSound() {
  // Unmutes before releasing so the device is not left at minimum volume.
  if (g_bPrimaryMuted && g_pDSBPrimary) g_pDSBPrimary->SetVolume(g_lPrimaryVolume);
  g_bPrimaryMuted = false;
  LogPrintf(GlobalLog, " Release g_pDSBPrimary\n");
  if (g_pDSBPrimary) g_pDSBPrimary->Release();
  // Each pointer is reset after release, so a second call only logs.
  g_pDSBPrimary = nullptr;
  LogPrintf(GlobalLog, " Release g_pDSListener\n");
  if (g_pDSListener) g_pDSListener->Release();
  g_pDSListener = nullptr;
  LogPrintf(GlobalLog, " Release g_pDS\n");
  if (g_pDS) g_pDS->Release();
  g_pDS = nullptr;
  return S_OK;
}

HRESULT SetRolloffFactor(float fRolloff) {
  // Stored before the listener check, so a value set before initialization is kept in the cache.
  g_ListenerParams.flRolloffFactor = fRolloff;
  if (!g_pDSListener) return E_FAIL;
  HRESULT hr = g_pDSListener->SetRolloffFactor(fRolloff, DS3D_IMMEDIATE);
  if (FAILED(hr))
    LogPrintf(GlobalLog, "  SetRolloffFactor error: SetRolloffFactor returned %s\n", SoundErrorString(hr));
  return hr;
}

HRESULT SetDistanceFactor(float fDistance) {
  g_ListenerParams.flDistanceFactor = fDistance;
  if (!g_pDSListener) return E_FAIL;
  HRESULT hr = g_pDSListener->SetDistanceFactor(fDistance, DS3D_IMMEDIATE);
  if (FAILED(hr))
    LogPrintf(GlobalLog, "  SetDistanceFactor error: SetDistanceFactor returned %s\n", SoundErrorString(hr));
  return hr;
}

float GetDistanceFactor() {
  if (!g_pDSListener) return 0.0f;
  float f = 0.0f;
  HRESULT hr = g_pDSListener->GetDistanceFactor(&f);
  if (FAILED(hr))
    LogPrintf(GlobalLog, "  GetDistanceFactor error: GetDistanceFactor returned %s\n", SoundErrorString(hr));
  return f;
}

// The caller's vFront and vTop are swapped to device order in place and stay that way after the
// call.
HRESULT SetListenerParameters(D3DVECTOR &vFront, D3DVECTOR &vTop, float fDopplerFactor) {
  g_vListenerPosition = Swizzle(g_vListenerPosition);
  g_vListenerVelocity = Swizzle(g_vListenerVelocity);
  vFront = Swizzle(vFront);
  vTop = Swizzle(vTop);
  g_ListenerParams.dwSize = sizeof(DS3DLISTENER);
  g_ListenerParams.vPosition = g_vListenerPosition;
  g_ListenerParams.vVelocity = g_vListenerVelocity;
  g_ListenerParams.vOrientFront = vFront;
  g_ListenerParams.vOrientTop = vTop;
  g_ListenerParams.flDopplerFactor = fDopplerFactor;
  if (!g_pDSListener) return E_FAIL;
  return g_pDSListener->SetAllParameters(&g_ListenerParams, DS3D_IMMEDIATE);
}

// Alternates the primary buffer between minimum volume and the volume saved at initialization; the
// flag records which state is current.
void ToggleMasterMute() {
  if (!g_pDSBPrimary) return;
  if (g_bPrimaryMuted) {
    g_pDSBPrimary->SetVolume(g_lPrimaryVolume);
    g_bPrimaryMuted = false;
  } else {
    g_pDSBPrimary->SetVolume(DSBVOLUME_MIN);
    g_bPrimaryMuted = true;
  }
}

// --- SoundObject -----------------------------------------------------------------

SoundObject::SoundObject() { Registry().push_back(this); }

SoundObject::~SoundObject() {
  // Leave the registry, so the per-frame update and muting never see a dead object.
  auto &r = Registry();
  // Erase-remove drops every entry equal to this pointer.
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
  m_pReader.reset();
  // The 3D interface was obtained from the main buffer, so it is released first.
  if (m_p3DBuffer) m_p3DBuffer->Release();
  if (m_pDSBuffer) m_pDSBuffer->Release();
}

const std::vector<SoundObject *> &SoundObject::GetAll() { return Registry(); }

void SoundObject::SetLoadingProgressHandler(CLoadingProgressHandler *pHandler) {
  g_pSoundLoadingHandler = pHandler;
}

HRESULT SoundObject::CreateStaticBuffer(DWORD dwResourceId, const char *szName, DWORD dwReaderKind, bool b3D,
                                        bool bFrequencyControl) {
  if (!g_pDS || !g_pDSListener) {
    LogPrintf(GlobalLog, "  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n");
    return E_FAIL;
  }
  const char *name = szName ? szName : "";
  // Drops any earlier reader and buffers, so Create can be called again on the same object to load
  // a different sound.
  m_pReader.reset();
  if (m_p3DBuffer) m_p3DBuffer->Release();  // it belongs to the old buffer
  m_p3DBuffer = nullptr;
  if (m_pDSBuffer) m_pDSBuffer->Release();
  m_pDSBuffer = nullptr;

  // Kind 0 reads wave data, kind 1 reads Ogg; any other kind fails with nothing allocated.
  if (dwReaderKind == 0)
    m_pReader = std::make_unique<CWaveSoundRead>();
  else if (dwReaderKind == 1)
    m_pReader = std::make_unique<COggSoundRead>();
  else
    return E_FAIL;
  HRESULT hr = m_pReader->Open(dwResourceId, szName);
  if (FAILED(hr)) return hr;

  WAVEFORMATEX format = m_pReader->GetFormat();
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(DSBUFFERDESC);
  desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
  if (b3D) desc.dwFlags |= DSBCAPS_CTRL3D;
  if (bFrequencyControl) desc.dwFlags |= DSBCAPS_CTRLFREQUENCY;
  if (!g_bAllowHardwareBuffers) desc.dwFlags |= DSBCAPS_LOCSOFTWARE;
  // A static buffer sized to the whole decoded sound, so playback never streams.
  desc.dwBufferBytes = m_pReader->GetSize();
  desc.lpwfxFormat = &format;
  desc.guid3DAlgorithm = DS3DALG_DEFAULT;
  HRESULT created = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr);
  if (FAILED(created)) {
    LogPrintf(GlobalLog,
              "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for %s returned %s\n", name,
              SoundErrorString(created));
    m_pDSBuffer = nullptr;
    return created;
  }
  m_dwBufferSize = desc.dwBufferBytes;
  // Duration is bytes divided by bytes per second: a 352800-byte buffer at 176400 bytes per second
  // lasts 2.0 s. A zero rate gives zero instead of a division by zero.
  m_fDuration = format.nAvgBytesPerSec
                    ? static_cast<float>(m_dwBufferSize) / static_cast<float>(format.nAvgBytesPerSec)
                    : 0.0f;
  // Records the buffer's initial playback rate.
  m_pDSBuffer->GetFrequency(&m_dwFrequency);

  if (b3D) {
    // DS_NO_VIRTUALIZATION is a success code, so it passes the FAILED check above and is only
    // logged.
    if (created == DS_NO_VIRTUALIZATION)
      LogPrintf(
          GlobalLog,
          "  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned DS_NO_VIRTUALIZATION\n");
    hr = m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void **>(&m_p3DBuffer));
    if (FAILED(hr)) {
      LogPrintf(GlobalLog, "  SoundObject::CreateStaticBuffer error: QueryInterface for %s returned %s\n",
                name, SoundErrorString(hr));
      m_p3DBuffer = nullptr;
      return hr;
    }
    // Reads the buffer's default 3D settings so the cached struct stays complete when
    // SetObjectProperties later sends it whole.
    m_3DParams.dwSize = sizeof(DS3DBUFFER);
    hr = m_p3DBuffer->GetAllParameters(&m_3DParams);
    if (FAILED(hr))
      LogPrintf(GlobalLog, "  SoundObject::CreateStaticBuffer error: GetAllParameters for %s returned %s\n",
                name, SoundErrorString(hr));
    m_3DParams.dwMode = DS3DMODE_NORMAL;
    hr = m_p3DBuffer->SetAllParameters(&m_3DParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
      LogPrintf(GlobalLog, "  SoundObject::CreateStaticBuffer error: SetAllParameters for %s returned %s\n",
                name, SoundErrorString(hr));
  }
  return S_OK;
}

HRESULT SoundObject::FillBuffer() {
  if (!m_pDSBuffer || !m_pReader) return E_FAIL;
  // The reader stays open, so the buffer can be filled again after a loss.
  HRESULT hr = m_pReader->Reset();
  if (FAILED(hr)) return hr;
  // Zero-filled, so any part that is never read plays as silence for 16-bit data.
  std::vector<BYTE> data(m_dwBufferSize, 0);
  DWORD total = 0;
  while (total < m_dwBufferSize) {
    DWORD got = 0;
    // Each read asks for a full chunk or the remainder: a buffer of two and a half chunks is read
    // as one chunk, one chunk, then half a chunk.
    hr = m_pReader->Read(std::min(kFillChunk, m_dwBufferSize - total), data.data() + total, &got);
    if (FAILED(hr)) return hr;
    if (g_pSoundLoadingHandler) g_pSoundLoadingHandler->OnLoadingProgress(0, 0);
    if (got == 0) {
      // The data ended early: the rest of the buffer stays silent.
      LogPrintf(GlobalLog, "  SoundObject::FillBuffer warning: %s ended after %u of %u bytes\n",
                m_strName.c_str(), total, m_dwBufferSize);
      // Unsigned 8-bit samples are silent at 0x80, not 0, so the unread tail is refilled with that
      // value.
      if (m_pReader->GetFormat().wBitsPerSample == 8) std::fill(data.begin() + total, data.end(), 0x80);
      break;
    }
    total += got;
  }
  // Rewinds again so the next FillBuffer finds the reader at its start.
  m_pReader->Reset();

  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // Locks the whole buffer from offset 0. The second pointer only receives bytes when the lock
  // wraps, and both copies are capped by the buffer size.
  hr = m_pDSBuffer->Lock(0, m_dwBufferSize, &p1, &n1, &p2, &n2, 0);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "  SoundObject::FillBuffer error: m_pDSBuffer->Lock for %s returned %s\n",
              m_strName.c_str(), SoundErrorString(hr));
    return hr;
  }
  std::memcpy(p1, data.data(), std::min(n1, m_dwBufferSize));
  if (p2 && n1 < m_dwBufferSize) std::memcpy(p2, data.data() + n1, std::min(n2, m_dwBufferSize - n1));
  m_pDSBuffer->Unlock(p1, n1, p2, n2);
  return S_OK;
}

HRESULT SoundObject::Create(DWORD dwResourceId, const char *szName, DWORD dwReaderKind, bool b3D,
                            bool bFrequencyControl) {
  if (!g_pDS) {
    LogPrintf(GlobalLog, "  SoundObject error: No DirectSound interface\n");
    return E_FAIL;
  }
  // The name is used in the log messages; sounds without a file name are named after their
  // resource id.
  m_strName = (szName && *szName) ? szName : FormatTempString("Sound id %u", dwResourceId);
  HRESULT hr = CreateStaticBuffer(dwResourceId, szName, dwReaderKind, b3D, bFrequencyControl);
  if (FAILED(hr)) return hr;
  hr = FillBuffer();
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "  SoundObject::Create error: FillBuffer for %s returned %s\n", m_strName.c_str(),
              SoundErrorString(hr));
    return hr;
  }
  DSBCAPS caps{};
  caps.dwSize = sizeof(DSBCAPS);
  m_pDSBuffer->GetCaps(&caps);
  return S_OK;
}

HRESULT SoundObject::RestoreBuffers() {
  // A buffer that was never created counts as nothing to restore.
  if (!m_pDSBuffer) return S_OK;
  DWORD status = 0;
  HRESULT hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus for %s returned %s\n",
              m_strName.c_str(), SoundErrorString(hr));
    return hr;
  }
  // Only a lost buffer needs work; otherwise the contents are intact.
  if (!(status & DSBSTATUS_BUFFERLOST)) return S_OK;
  // The device may hold the buffer back for a while, but not for ever.
  for (int attempt = 0; attempt < kRestoreAttempts; ++attempt) {
    hr = m_pDSBuffer->Restore();
    // Any result other than "still lost" ends the retries, including success and other failures.
    if (hr != DSERR_BUFFERLOST) break;
    Sleep(10);
  }
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "  SoundObject::RestoreBuffers error: m_pDSBuffer->Restore for %s returned %s\n",
              m_strName.c_str(), SoundErrorString(hr));
    return hr;
  }
  // A restored buffer's memory is no longer valid, so the whole sound is decoded and copied again.
  return FillBuffer();
}

// Both play paths go through StartPlaying. A looped sound gets count 1 but keeps playing, so
// Update never replays it; an unlooped one plays once.
HRESULT SoundObject::PlayBuffer(bool bLooped) { return StartPlaying(bLooped ? DSBPLAY_LOOPING : 0, 1); }

HRESULT SoundObject::PlayBufferCount(int nCount) { return StartPlaying(0, nCount); }

// Rewinds a playing buffer, or starts a stopped one with the given count.
HRESULT SoundObject::StartPlaying(DWORD dwPlayFlags, int nPlayCount) {
  if (!m_pDSBuffer) return E_FAIL;
  HRESULT hr = RestoreBuffers();
  if (FAILED(hr)) return hr;
  DWORD status = 0;
  hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n",
              m_strName.c_str(), SoundErrorString(hr));
    return hr;
  }
  // A sound already playing is rewound to its start; its loop flag and remaining count are left as
  // they were.
  if (status & DSBSTATUS_PLAYING) {
    m_pDSBuffer->SetCurrentPosition(0);
  } else {
    hr = m_pDSBuffer->Play(0, 0, dwPlayFlags);
    if (FAILED(hr)) return hr;
    // The count is set only on a fresh start; Update uses it to replay the sound until it reaches
    // 1.
    m_nPlayCount = nPlayCount;
  }
  m_bStarted = 1;
  return S_OK;
}

HRESULT SoundObject::Stop() {
  if (!m_pDSBuffer) return E_FAIL;
  HRESULT hr = m_pDSBuffer->Stop();
  if (FAILED(hr)) return hr;
  m_bStarted = 0;
  // Rewinding after the stop makes the next play start from the beginning.
  return m_pDSBuffer->SetCurrentPosition(0);
}

bool SoundObject::IsPlaying() {
  if (!m_pDSBuffer) return false;
  DWORD status = 0;
  if (FAILED(m_pDSBuffer->GetStatus(&status))) return false;
  return (status & DSBSTATUS_PLAYING) != 0;
}

HRESULT SoundObject::SetVolume(UINT uPercent) {
  m_uVolume = uPercent;
  if (!m_pDSBuffer) return E_FAIL;
  UINT v = uPercent;
  // Maps the percentage into the [min, max] range: with min 20 and max 60, 50% becomes 50 * 0.01 *
  // 40 + 20 = 40, about -1990 attenuation.
  if (m_uMinVolume != 0 || m_uMaxVolume != 100)
    v = static_cast<UINT>(static_cast<float>(v) * 0.01f * static_cast<float>(m_uMaxVolume - m_uMinVolume) +
                          static_cast<float>(m_uMinVolume));
  // The requested volume is already stored above, so unmuting or a later SetMaxVolume applies it.
  if (m_bMuted) return E_FAIL;
  HRESULT hr = m_pDSBuffer->SetVolume(PercentToAttenuation(v));
  if (FAILED(hr))
    LogPrintf(GlobalLog, "  SoundObject::SetVolume error: SetVolume for %s returned %s\n", m_strName.c_str(),
              SoundErrorString(hr));
  return hr;
}

UINT SoundObject::GetVolume() {
  if (!m_pDSBuffer) return 0;
  LONG a = 0;
  HRESULT hr = m_pDSBuffer->GetVolume(&a);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "  SoundObject::GetVolume error: GetVolume for %s returned %s\n", m_strName.c_str(),
              SoundErrorString(hr));
    return 0;
  }
  // Reads the device's value back, so the result is the mapped volume, not m_uVolume, and 0 while
  // muted.
  return AttenuationToPercent(a);
}

void SoundObject::SetMaxVolume(UINT uPercent) {
  // Also clears any minimum, then reapplies the last requested volume through the new range.
  m_uMinVolume = 0;
  m_uMaxVolume = uPercent;
  SetVolume(m_uVolume);
}

HRESULT SoundObject::ToggleMute() {
  if (m_bMuted) {
    // The flag must be cleared before SetVolume, which returns early while muted.
    m_bMuted = 0;
    return SetVolume(m_uVolume);
  }
  HRESULT hr = S_OK;
  // Writes minimum attenuation directly, leaving m_uVolume untouched for the unmute.
  if (m_pDSBuffer) hr = m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
  m_bMuted = 1;
  return hr;
}

int SoundObject::ToggleMuteAll() {
  auto &r = Registry();
  // Toggles each sound on its own, so sounds that were already muted become audible.
  for (size_t i = 0; i < r.size(); ++i) r[i]->ToggleMute();
  return static_cast<int>(r.size());
}

void SoundObject::UpdateAll() {
  auto &r = Registry();
  for (size_t i = 0; i < r.size(); ++i) r[i]->Update();
}

void SoundObject::Update() {
  if (m_pObject) {
    // An attached scene object drives the position; scene (x, y, z) goes to the device as (x, z,
    // y).
    const float *p = SceneObjectWorldPosition(m_pObject);
    if (p) {
      m_vPosition = D3DVECTOR{p[0], p[1], p[2]};
      if (m_p3DBuffer) m_p3DBuffer->SetPosition(p[0], p[2], p[1], DS3D_IMMEDIATE);
    }
  }
  // Counted replay. With PlayBufferCount(3) the count is 3. Each time the sound is found stopped,
  // the count drops by one: 3 to 2 and 2 to 1 each trigger a replay, and 1 to 0 stops, giving
  // three plays in all.
  if (m_nPlayCount == 0) return;
  if (m_pDSBuffer) {
    DWORD status = 0;
    if (SUCCEEDED(m_pDSBuffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING)) return;
  }
  int c = m_nPlayCount;
  m_nPlayCount = c - 1;
  // A count that was 1 means the last play just finished; a lost buffer that cannot be restored
  // also ends the replays.
  if (c == 1 || !m_pDSBuffer || FAILED(RestoreBuffers())) return;
  DWORD status = 0;
  HRESULT hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr))
    LogPrintf(GlobalLog, "  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n",
              m_strName.c_str(), SoundErrorString(hr));
  if (status & DSBSTATUS_PLAYING) {
    m_pDSBuffer->SetCurrentPosition(0);
    m_bStarted = 1;
  } else if (SUCCEEDED(m_pDSBuffer->Play(0, 0, 0))) {
    m_nPlayCount = c - 1;
    m_bStarted = 1;
  }
}

void SoundObject::UpdatePosition() {
  if (m_pObject) {
    if (const float *p = SceneObjectWorldPosition(m_pObject)) m_vPosition = D3DVECTOR{p[0], p[1], p[2]};
  }
  // Without an attached object, or when the object has no position, the stored position is sent
  // again.
  if (m_p3DBuffer) m_p3DBuffer->SetPosition(m_vPosition.x, m_vPosition.z, m_vPosition.y, DS3D_IMMEDIATE);
}

void SoundObject::AttachObject(Object *pObject) {
  // A null object is ignored, so this cannot detach a sound. Update runs at once so the buffer
  // takes the object's position immediately.
  if (!pObject) return;
  m_pObject = pObject;
  Update();
}

SoundObject *SoundObject::FindByObject(Object *pObject) {
  // Returns the first registered sound attached to the object, or null when none is.
  for (SoundObject *s : Registry())
    if (s->m_pObject == pObject) return s;
  return nullptr;
}

void SoundObject::SetPosition(const D3DVECTOR &v) {
  m_vPosition = v;
  if (m_p3DBuffer) m_p3DBuffer->SetPosition(v.x, v.z, v.y, DS3D_IMMEDIATE);
}

D3DVECTOR SoundObject::GetPosition() {
  D3DVECTOR v{};
  // Returns a zero vector, not the stored m_vPosition, when there is no 3D buffer or the read
  // fails.
  if (m_p3DBuffer && SUCCEEDED(m_p3DBuffer->GetPosition(&v))) return Swizzle(v);
  return D3DVECTOR{};
}

void SoundObject::SetVelocity(const D3DVECTOR &v) {
  // Velocity is not cached; only the buffer holds it.
  if (m_p3DBuffer) m_p3DBuffer->SetVelocity(v.x, v.z, v.y, DS3D_IMMEDIATE);
}

D3DVECTOR SoundObject::GetVelocity() {
  D3DVECTOR v{};
  if (m_p3DBuffer && SUCCEEDED(m_p3DBuffer->GetVelocity(&v))) return Swizzle(v);
  return D3DVECTOR{};
}

HRESULT SoundObject::SetObjectProperties(const D3DVECTOR &vPosition, const D3DVECTOR &vVelocity,
                                         float fMinDistance, float fMaxDistance) {
  m_vPosition = vPosition;
  // Cached in device axis order because the whole struct is sent to the buffer below.
  m_3DParams.vPosition = Swizzle(vPosition);
  m_3DParams.vVelocity = Swizzle(vVelocity);
  m_3DParams.flMinDistance = std::max(fMinDistance, kMinDistance);
  m_3DParams.flMaxDistance = fMaxDistance;
  if (!m_p3DBuffer) return E_FAIL;
  HRESULT hr = m_p3DBuffer->SetAllParameters(&m_3DParams, DS3D_IMMEDIATE);
  if (FAILED(hr))
    LogPrintf(GlobalLog, "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
              m_strName.c_str(), SoundErrorString(hr));
  return hr;
}

HRESULT SoundObject::SetObjectProperties(float fMinDistance, float fMaxDistance) {
  if (m_p3DBuffer) {
    // Values read from the buffer are already in device order, so unlike the first overload no
    // swizzle is applied.
    m_p3DBuffer->GetPosition(&m_3DParams.vPosition);
    m_p3DBuffer->GetVelocity(&m_3DParams.vVelocity);
  }
  m_3DParams.flMinDistance = std::max(fMinDistance, kMinDistance);
  m_3DParams.flMaxDistance = fMaxDistance;
  if (!m_p3DBuffer) return E_FAIL;
  HRESULT hr = m_p3DBuffer->SetAllParameters(&m_3DParams, DS3D_IMMEDIATE);
  if (FAILED(hr))
    LogPrintf(GlobalLog, "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
              m_strName.c_str(), SoundErrorString(hr));
  return hr;
}

HRESULT SoundObject::SetObjectProperties(const DS3DBUFFER &params) {
  // Only the distances are taken from params; its other fields are ignored and the cached
  // position, velocity and mode are sent.
  m_3DParams.flMinDistance = std::max(params.flMinDistance, kMinDistance);
  m_3DParams.flMaxDistance = params.flMaxDistance;
  if (!m_p3DBuffer) return E_FAIL;
  return m_p3DBuffer->SetAllParameters(&m_3DParams, DS3D_IMMEDIATE);
}

DSBCAPS SoundObject::GetCaps() {
  DSBCAPS caps{};
  caps.dwSize = sizeof(DSBCAPS);
  if (m_pDSBuffer) m_pDSBuffer->GetCaps(&caps);
  return caps;
}

bool SoundObject::IsSoftwareBuffer() {
  if (!m_pDSBuffer) return false;
  // Any buffer not flagged as hardware-located counts as software.
  return !(GetCaps().dwFlags & DSBCAPS_LOCHARDWARE);
}

DWORD SoundObject::GetFrequency() {
  DWORD f = 0;
  if (m_pDSBuffer) m_pDSBuffer->GetFrequency(&f);
  return f;
}

void SoundObject::SetFrequency(DWORD dwFrequency) {
  if (!m_pDSBuffer) return;
  // Clamps to the device's secondary sample-rate range from InitDirectSound. The inner max keeps
  // the upper bound at least the lower one, which std::clamp requires.
  DWORD f =
      std::clamp(dwFrequency, g_DeviceCaps.dwMinSecondarySampleRate,
                 std::max(g_DeviceCaps.dwMinSecondarySampleRate, g_DeviceCaps.dwMaxSecondarySampleRate));
  m_pDSBuffer->SetFrequency(f);
}
