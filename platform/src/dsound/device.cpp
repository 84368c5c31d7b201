// IDirectSound8, the primary buffer with its 3D listener, and the feeder
// thread, over one OpenAL device and context.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "dsound_internal.h"
#include <AL/alext.h>
#include <platform/diagnostics.h>
#include <platform/dsound_test.h>
#include <platform/sound.h>

// These identifiers are compared by the QueryInterface methods, and by CreateSoundBuffer for
// descriptions too short to carry an algorithm.
DEFINE_GUID_VALUE(DS3DALG_DEFAULT, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x00);
DEFINE_GUID_VALUE(IID_IDirectSound, 0x279AFA83, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5,
                  0x60);
DEFINE_GUID_VALUE(IID_IDirectSound8, 0xC50A7E93, 0xF395, 0x4834, 0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09,
                  0x66);
DEFINE_GUID_VALUE(IID_IDirectSoundBuffer, 0x279AFA85, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B,
                  0xE5, 0x60);
DEFINE_GUID_VALUE(IID_IDirectSound3DListener, 0x279AFA84, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B,
                  0xE5, 0x60);
DEFINE_GUID_VALUE(IID_IDirectSound3DBuffer, 0x279AFA86, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B,
                  0xE5, 0x60);

namespace dsound {

namespace {

// Every volume the engine sets is an attenuation (0 is a buffer's own level),
// so its default settings leave the mix far under full scale. The device
// raises the whole mix, music and sounds alike, by 10 dB so that the defaults
// reach a desktop program's level; OpenAL Soft's output limiter keeps the
// loudest settings from clipping, and without it the mix is not raised.
constexpr float kOutputGain = 3.16227766f;

}  // namespace

// One process-wide recursive mutex guards OpenAL calls, the cores' buffer lists and the list of
// open cores. Being a function-local static, it is built on first use.
std::recursive_mutex &AlLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The volume is in hundredths of a decibel: -2000 gives 10^-1 = 0.1, and -600 gives about 0.5.
// DSBVOLUME_MIN or lower is silent, and 0 or higher is full gain.
float VolumeToGain(LONG volume) {
  if (volume <= DSBVOLUME_MIN) return 0.0f;
  if (volume >= 0) return 1.0f;
  return std::pow(10.0f, static_cast<float>(volume) / 2000.0f);
}

// OpenAL has one current context for the process, so every piece of code that uses a core
// reselects that core's context; the call is skipped when it is already current.
void DeviceCore::MakeCurrent() const {
  if (alcGetCurrentContext() != context) alcMakeContextCurrent(context);
}

// The index is checked against size() on every pass, because the list can change while the lock is
// released. If a buffer is erased in that gap, the rest shift down and one of them may miss this
// round; the next round follows within 5 ms. The context is made current again after relocking,
// since another thread may have switched it.
void DeviceCore::Feed(std::unique_lock<std::recursive_mutex> &lock) {
  // The lock is taken for one buffer at a time, so that no caller waits for
  // the whole round; a buffer released meanwhile has left the list.
  for (size_t i = 0; i < buffers.size(); ++i) {
    buffers[i]->Feed();
    lock.unlock();
    lock.lock();
    MakeCurrent();
  }
}

// Pushes the whole listener to OpenAL. The front and top vectors are packed into one six-float
// orientation. The rolloff is sent to every buffer, because OpenAL keeps rolloff per source.
void DeviceCore::ApplyListener() {
  MakeCurrent();
  ALfloat v[6];
  ToAl(listener.vPosition, v);
  alListenerfv(AL_POSITION, v);
  ToAl(listener.vVelocity, v);
  alListenerfv(AL_VELOCITY, v);
  ToAl(listener.vOrientFront, v);
  ToAl(listener.vOrientTop, v + 3);
  alListenerfv(AL_ORIENTATION, v);
  // Distances are in listener units of flDistanceFactor metres; only the
  // Doppler shift depends on it.
  alSpeedOfSound(343.3f / listener.flDistanceFactor);
  alDopplerFactor(listener.flDopplerFactor);
  ApplyVolume();
  ApplyRolloff();
}

void DeviceCore::ApplyVolume() {
  MakeCurrent();
  // For example, with the limiter present, a primary volume of 0 gives a listener gain of 1 ×
  // 3.162.
  alListenerf(AL_GAIN, VolumeToGain(primaryVolume) * outputGain);
}

void DeviceCore::ApplyRolloff() {
  for (SecondaryBuffer *b : buffers) b->ApplyRolloff(listener.flRolloffFactor);
}

namespace {

// Every core with an open device; guarded by AlLock.
std::vector<DeviceCore *> &OpenCores() {
  // Cores are added in OpenCore once their device opens, removed by the destructor, and dropped
  // all at once by PlatformStopSoundOutput.
  static std::vector<DeviceCore *> cores;
  return cores;
}

}  // namespace

// quit is set and the core unlisted under the lock. The join then happens without holding it,
// because the feeder needs the lock to see quit and leave its loop. Only after that are the
// context and device destroyed.
DeviceCore::~DeviceCore() {
  {
    std::lock_guard<std::recursive_mutex> lock(AlLock());
    quit = true;
    auto &cores = OpenCores();
    cores.erase(std::remove(cores.begin(), cores.end(), this), cores.end());
  }
  wake.notify_all();
  if (feeder.joinable()) feeder.join();
  std::lock_guard<std::recursive_mutex> lock(AlLock());
  if (alcGetCurrentContext() == context) alcMakeContextCurrent(nullptr);
  if (context) alcDestroyContext(context);
  if (device) alcCloseDevice(device);
}

namespace {

bool ValidVector(const D3DVECTOR &v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The primary buffer: format and master volume, and the 3D listener.
class PrimaryBuffer final : public IDirectSoundBuffer, public IDirectSound3DListener {
 public:
  // The volume and listener live in the shared DeviceCore, so every primary buffer of a device
  // sees the same values. m_priority comes from the cooperative level and decides whether
  // SetFormat is accepted.
  PrimaryBuffer(std::shared_ptr<DeviceCore> core, DWORD flags, bool priority)
      : m_core(std::move(core)), m_flags(flags), m_priority(priority) {
    // The starting format: PCM, 2 channels, 22050 Hz, 44100 bytes a second, 2-byte blocks, 8 bits.
    m_format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 22050, 22050 * 2, 2, 8, 0};
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer)
      *ppv = static_cast<IDirectSoundBuffer *>(this);
    else if (riid == IID_IDirectSound3DListener && (m_flags & DSBCAPS_CTRL3D))
      *ppv = static_cast<IDirectSound3DListener *>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

  // IDirectSoundBuffer
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS caps) override {
    if (!caps || caps->dwSize < sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    caps->dwFlags = m_flags | DSBCAPS_LOCSOFTWARE;
    // A tenth of a second at the recorded format, which is 4410 bytes for the starting format.
    caps->dwBufferBytes = m_format.nAvgBytesPerSec / 10;
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    if (play) *play = 0;
    if (write) *write = 0;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX fmt, DWORD size, LPDWORD written) override {
    if (!fmt && !written) return DSERR_INVALIDPARAM;
    if (fmt) {
      if (size < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
      *fmt = m_format;
    }
    if (written) *written = sizeof(WAVEFORMATEX);
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVolume(LPLONG volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard<std::recursive_mutex> lock(AlLock());
    *volume = m_core->primaryVolume;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPan(LPLONG pan) override {
    if (!pan) return DSERR_INVALIDPARAM;
    *pan = 0;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    *status = 0;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Initialize(IDirectSound *, LPCDSBUFFERDESC) override {
    return DSERR_ALREADYINITIALIZED;
  }
  HRESULT STDMETHODCALLTYPE Lock(DWORD, DWORD, LPVOID *, LPDWORD, LPVOID *, LPDWORD, DWORD) override {
    return DSERR_PRIOLEVELNEEDED;
  }
  // Only a looping Play is accepted; it starts nothing, because OpenAL mixes on its own.
  HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD flags) override {
    return (flags & DSBPLAY_LOOPING) ? DS_OK : DSERR_INVALIDPARAM;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX *fmt) override {
    // These are the same format checks CreateSoundBuffer applies to secondary buffers.
    if (!m_priority) return DSERR_PRIOLEVELNEEDED;
    if (!fmt) return DSERR_INVALIDPARAM;
    if (fmt->wFormatTag != WAVE_FORMAT_PCM) return DSERR_BADFORMAT;
    if (fmt->nChannels < 1 || fmt->nChannels > 2 || (fmt->wBitsPerSample != 8 && fmt->wBitsPerSample != 16) ||
        fmt->nSamplesPerSec < DSBFREQUENCY_MIN || fmt->nSamplesPerSec > DSBFREQUENCY_MAX ||
        fmt->nBlockAlign != fmt->nChannels * fmt->wBitsPerSample / 8 ||
        fmt->nAvgBytesPerSec != fmt->nSamplesPerSec * fmt->nBlockAlign)
      return DSERR_INVALIDPARAM;
    // The OpenAL mixer keeps its own rate; the format is recorded for GetFormat.
    m_format = *fmt;
    m_format.cbSize = 0;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override {
    if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> lock(AlLock());
    m_core->primaryVolume = volume;
    m_core->ApplyVolume();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPan(LONG) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT STDMETHODCALLTYPE SetFrequency(DWORD) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return DS_OK; }
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE Restore() override { return DS_OK; }

  // IDirectSound3DListener. Deferred settings are applied at once.
  HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DLISTENER p) override {
    if (!p || p->dwSize < sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> lock(AlLock());
    *p = m_core->listener;
    p->dwSize = sizeof(DS3DLISTENER);
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDistanceFactor(D3DVALUE *f) override {
    return GetValue(f, &DS3DLISTENER::flDistanceFactor);
  }
  HRESULT STDMETHODCALLTYPE GetDopplerFactor(D3DVALUE *f) override {
    return GetValue(f, &DS3DLISTENER::flDopplerFactor);
  }
  HRESULT STDMETHODCALLTYPE GetRolloffFactor(D3DVALUE *f) override {
    return GetValue(f, &DS3DLISTENER::flRolloffFactor);
  }
  HRESULT STDMETHODCALLTYPE GetOrientation(D3DVECTOR *front, D3DVECTOR *top) override {
    if (!front || !top) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> lock(AlLock());
    *front = m_core->listener.vOrientFront;
    *top = m_core->listener.vOrientTop;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPosition(D3DVECTOR *v) override {
    return GetVector(v, &DS3DLISTENER::vPosition);
  }
  HRESULT STDMETHODCALLTYPE GetVelocity(D3DVECTOR *v) override {
    return GetVector(v, &DS3DLISTENER::vVelocity);
  }
  // The whole set is validated first, then stored and pushed to OpenAL in one ApplyListener call.
  HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DLISTENER p, DWORD) override {
    if (!p || p->dwSize < sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    if (!ValidListener(*p)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> lock(AlLock());
    m_core->listener = *p;
    m_core->listener.dwSize = sizeof(DS3DLISTENER);
    m_core->ApplyListener();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDistanceFactor(D3DVALUE f, DWORD) override {
    return SetValue(f, &DS3DLISTENER::flDistanceFactor);
  }
  HRESULT STDMETHODCALLTYPE SetDopplerFactor(D3DVALUE f, DWORD) override {
    return SetValue(f, &DS3DLISTENER::flDopplerFactor);
  }
  HRESULT STDMETHODCALLTYPE SetRolloffFactor(D3DVALUE f, DWORD) override {
    return SetValue(f, &DS3DLISTENER::flRolloffFactor);
  }
  // The listener is copied under the lock and the lock released, and SetAllParameters takes it
  // again. Every single-value setter works this way, so all of them share ValidListener.
  HRESULT STDMETHODCALLTYPE SetOrientation(D3DVALUE xf, D3DVALUE yf, D3DVALUE zf, D3DVALUE xt, D3DVALUE yt,
                                           D3DVALUE zt, DWORD) override {
    DS3DLISTENER p;
    {
      std::lock_guard<std::recursive_mutex> lock(AlLock());
      p = m_core->listener;
    }
    p.vOrientFront = D3DVECTOR{xf, yf, zf};
    p.vOrientTop = D3DVECTOR{xt, yt, zt};
    return SetAllParameters(&p, DS3D_IMMEDIATE);
  }
  HRESULT STDMETHODCALLTYPE SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override {
    return SetVector(D3DVECTOR{x, y, z}, &DS3DLISTENER::vPosition);
  }
  HRESULT STDMETHODCALLTYPE SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override {
    return SetVector(D3DVECTOR{x, y, z}, &DS3DLISTENER::vVelocity);
  }
  HRESULT STDMETHODCALLTYPE CommitDeferredSettings() override { return DS_OK; }

 private:
  // Every vector must be finite, and the orientation vectors must also be nonzero, since a
  // direction cannot be taken from a zero vector. The three factors must lie within their DS3D
  // ranges.
  static bool ValidListener(const DS3DLISTENER &p) {
    auto zero = [](const D3DVECTOR &v) { return v.x == 0 && v.y == 0 && v.z == 0; };
    return ValidVector(p.vPosition) && ValidVector(p.vVelocity) && ValidVector(p.vOrientFront) &&
           ValidVector(p.vOrientTop) && !zero(p.vOrientFront) && !zero(p.vOrientTop) &&
           p.flDistanceFactor >= DS3D_MINDISTANCEFACTOR && p.flDistanceFactor <= DS3D_MAXDISTANCEFACTOR &&
           p.flRolloffFactor >= DS3D_MINROLLOFFFACTOR && p.flRolloffFactor <= DS3D_MAXROLLOFFFACTOR &&
           p.flDopplerFactor >= DS3D_MINDOPPLERFACTOR && p.flDopplerFactor <= DS3D_MAXDOPPLERFACTOR;
  }
  // The field is chosen by a member pointer, so one helper serves every float getter.
  HRESULT GetValue(D3DVALUE *out, D3DVALUE DS3DLISTENER::*field) {
    if (!out) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> lock(AlLock());
    *out = m_core->listener.*field;
    return DS_OK;
  }
  HRESULT GetVector(D3DVECTOR *out, D3DVECTOR DS3DLISTENER::*field) {
    if (!out) return DSERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> lock(AlLock());
    *out = m_core->listener.*field;
    return DS_OK;
  }
  // For example, SetDistanceFactor(0) fails ValidListener, because 0 is below
  // DS3D_MINDISTANCEFACTOR.
  HRESULT SetValue(D3DVALUE value, D3DVALUE DS3DLISTENER::*field) {
    DS3DLISTENER p;
    {
      std::lock_guard<std::recursive_mutex> lock(AlLock());
      p = m_core->listener;
    }
    p.*field = value;
    return SetAllParameters(&p, DS3D_IMMEDIATE);
  }
  HRESULT SetVector(const D3DVECTOR &value, D3DVECTOR DS3DLISTENER::*field) {
    DS3DLISTENER p;
    {
      std::lock_guard<std::recursive_mutex> lock(AlLock());
      p = m_core->listener;
    }
    p.*field = value;
    return SetAllParameters(&p, DS3D_IMMEDIATE);
  }

  std::atomic<ULONG> m_refs{1};
  std::shared_ptr<DeviceCore> m_core;
  DWORD m_flags;
  bool m_priority;
  WAVEFORMATEX m_format;
};

// m_level stays 0 until SetCooperativeLevel is called, and CreateSoundBuffer refuses every buffer
// until then.
class DirectSoundDevice final : public IDirectSound8 {
 public:
  explicit DirectSoundDevice(std::shared_ptr<DeviceCore> core) : m_core(std::move(core)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDirectSound && riid != IID_IDirectSound8) return E_NOINTERFACE;
    *ppv = static_cast<IDirectSound8 *>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

  HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer **out,
                                              IUnknown *outer) override {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    // Besides the full structure, sizes 20 and 36 are accepted. Only the given bytes are copied
    // into the zeroed d, so any trailing fields left out read as zero.
    if (!desc || (desc->dwSize != 20 && desc->dwSize != 36 && desc->dwSize != sizeof(DSBUFFERDESC)))
      return DSERR_INVALIDPARAM;
    if (m_level == 0) return DSERR_PRIOLEVELNEEDED;
    DSBUFFERDESC d{};
    std::memcpy(&d, desc, desc->dwSize < sizeof(d) ? desc->dwSize : sizeof(d));
    if (desc->dwSize < sizeof(DSBUFFERDESC)) d.guid3DAlgorithm = DS3DALG_DEFAULT;
    if (d.dwFlags & DSBCAPS_PRIMARYBUFFER) {
      // A primary buffer takes its size and format from the device, so neither may be given.
      if (d.dwBufferBytes != 0 || d.lpwfxFormat) return DSERR_INVALIDPARAM;
      *out = new PrimaryBuffer(m_core, d.dwFlags, m_level >= DSSCL_PRIORITY);
      return DS_OK;
    }
    const WAVEFORMATEX *fmt = d.lpwfxFormat;
    if (!fmt) return DSERR_INVALIDPARAM;
    if (fmt->wFormatTag != WAVE_FORMAT_PCM) return DSERR_BADFORMAT;
    if (fmt->nChannels < 1 || fmt->nChannels > 2 || (fmt->wBitsPerSample != 8 && fmt->wBitsPerSample != 16) ||
        fmt->nSamplesPerSec < DSBFREQUENCY_MIN || fmt->nSamplesPerSec > DSBFREQUENCY_MAX ||
        fmt->nBlockAlign != fmt->nChannels * fmt->wBitsPerSample / 8 ||
        fmt->nAvgBytesPerSec != fmt->nSamplesPerSec * fmt->nBlockAlign)
      return DSERR_INVALIDPARAM;
    if (d.dwBufferBytes < DSBSIZE_MIN || d.dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
    // The size is rounded down to a whole block; for example, 1001 bytes with 4-byte blocks
    // becomes 1000.
    d.dwBufferBytes -= d.dwBufferBytes % fmt->nBlockAlign;
    if (d.dwBufferBytes == 0) return DSERR_INVALIDPARAM;
    // 3D needs a mono source; 3D and pan exclude each other.
    if ((d.dwFlags & DSBCAPS_CTRL3D) && (fmt->nChannels != 1 || (d.dwFlags & DSBCAPS_CTRLPAN)))
      return DSERR_INVALIDPARAM;
    if ((d.dwFlags & DSBCAPS_LOCHARDWARE) && (d.dwFlags & DSBCAPS_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
    // Every buffer is mixed in software by OpenAL: there are no hardware buffers.
    if (d.dwFlags & DSBCAPS_LOCHARDWARE) return DSERR_INVALIDCALL;
    auto *buffer = new (std::nothrow) SecondaryBuffer(m_core, d, *fmt);
    if (!buffer) return DSERR_OUTOFMEMORY;
    // A buffer that got no OpenAL source or buffer names is released and reported as out of
    // memory.
    if (!buffer->Valid()) {
      buffer->Release();
      return DSERR_OUTOFMEMORY;
    }
    *out = buffer;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS caps) override {
    // Everything past the size field is zeroed, so every count not set below reads as 0.
    if (!caps || caps->dwSize < sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    DWORD size = caps->dwSize;
    std::memset(caps, 0, sizeof(DSCAPS));
    caps->dwSize = size;
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO |
                    DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
    caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
    caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
    caps->dwPrimaryBuffers = 1;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(IDirectSoundBuffer *, IDirectSoundBuffer **dup) override {
    if (dup) *dup = nullptr;
    return DSERR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD level) override {
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    m_level = level;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Compact() override { return DS_OK; }
  HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) override {
    if (!config) return DSERR_INVALIDPARAM;
    // The OpenAL output is opened as stereo.
    *config = DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE);
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD) override { return DS_OK; }
  HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }
  HRESULT STDMETHODCALLTYPE VerifyCertification(LPDWORD certified) override {
    if (!certified) return DSERR_INVALIDPARAM;
    *certified = 1;  // DS_UNCERTIFIED
    return DS_OK;
  }

 private:
  std::atomic<ULONG> m_refs{1};
  std::shared_ptr<DeviceCore> m_core;
  DWORD m_level = 0;
};

// Matches the variadic shape of ALSA's error handler and drops every message.
void IgnoreAlsaMessage(const char *, int, const char *, int, const char *, ...) {}

// Runs before any OpenAL call.
// - Without a runtime directory the PulseAudio client that OpenAL Soft probes
//   falls back to the home directory; with the program's files moved, its
//   runtime files go there too.
// - Probing the outputs is quiet: a machine without sound (a server, a CI
//   run) is normal, and the program says so itself. OpenAL Soft's messages
//   stay off unless ALSOFT_LOGLEVEL asks for them; the ALSA library it loads
//   gets a handler that drops its messages.
void PrepareAudioLibrary() {
  // Runs once per process. setenv is called with overwrite 0, so any value the user has set is
  // kept.
  static std::once_flag once;
  std::call_once(once, [] {
    const char *moved = std::getenv("FROSTMERE_HOME");
    if (moved && *moved && !std::getenv("XDG_RUNTIME_DIR") && !std::getenv("PULSE_RUNTIME_PATH"))
      setenv("PULSE_RUNTIME_PATH", (std::string(moved) + "/pulse").c_str(), 0);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    // Kept loaded: OpenAL Soft opens the same library and keeps the handler.
    if (void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL)) {
      using TSetHandler = int (*)(void (*)(const char *, int, const char *, int, const char *, ...));
      if (auto set = reinterpret_cast<TSetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(IgnoreAlsaMessage);
    }
  });
}

// Device names as OpenAL lists them; the GUID of entry i carries i + 1.
std::vector<std::string> ListDevices() {
  // OpenAL returns the names as consecutive strings ended by an empty one; for example, "A\0B\0\0"
  // yields {"A", "B"}. Callers hold AlLock.
  PrepareAudioLibrary();
  std::vector<std::string> names;
  const ALCchar *list = nullptr;
  if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT"))
    list = alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER);
  else
    list = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
  while (list && *list) {
    names.emplace_back(list);
    list += std::strlen(list) + 1;
  }
  return names;
}

// Only the last byte changes with the index, holding index + 1, so it fits entries 0 to 254; that
// is why both callers stop at 255.
GUID DeviceGuid(size_t index) {
  GUID g{0x46524F53, 0x5444, 0x5356, {0, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(index + 1)}};
  return g;
}

}  // namespace
}  // namespace dsound

using namespace dsound;

namespace dsound {

// A weak reference, so remembering the last core does not keep it open; SharedCore reuses it for
// as long as someone else holds it.
std::weak_ptr<DeviceCore> g_lastCore;

// Opens an OpenAL device (the default one for an empty name) with its
// context and feeder thread; null when there is no output.
std::shared_ptr<DeviceCore> OpenCore(const std::string &name) {
  // The core is listed as soon as its device opens. On any later failure the returned null drops
  // the last reference, and the destructor unlists the core and closes what was opened. No feeder
  // exists yet, so there is nothing to join.
  PrepareAudioLibrary();
  auto core = std::make_shared<DeviceCore>();
  core->device = alcOpenDevice(name.empty() ? nullptr : name.c_str());
  if (!core->device) return nullptr;
  OpenCores().push_back(core.get());
  const bool limiterKnown = alcIsExtensionPresent(core->device, "ALC_SOFT_output_limiter") == ALC_TRUE;
  // Without the extension the list ends before the limiter.
  const ALCint attrs[] = {ALC_FREQUENCY, 44100, limiterKnown ? ALC_OUTPUT_LIMITER_SOFT : 0, ALC_TRUE, 0};
  core->context = alcCreateContext(core->device, attrs);
  if (!core->context) return nullptr;
  // OpenAL Soft's configuration can turn the limiter off whatever the context asks.
  ALCint limiter = ALC_FALSE;
  if (limiterKnown) alcGetIntegerv(core->device, ALC_OUTPUT_LIMITER_SOFT, 1, &limiter);
  // Without a working limiter, outputGain keeps its initial value and the mix is not raised. The
  // notice is logged once per process.
  if (limiter == ALC_TRUE) {
    core->outputGain = kOutputGain;
  } else {
    static bool logged = false;
    if (!logged)
      PlatformLogf(
          "DirectSound: the sound output has no limiter; the mix is not raised, so that nothing clips");
    logged = true;
  }
  ALCint rate = 44100;
  // The rate actually granted is read back; 44100 stays only if the query writes nothing.
  alcGetIntegerv(core->device, ALC_FREQUENCY, 1, &rate);
  core->outputRate = static_cast<DWORD>(rate);
  core->MakeCurrent();
  // The distance model belongs to the context; the gains in Apply3D rely on this clamped exponent
  // model.
  alDistanceModel(AL_EXPONENT_DISTANCE_CLAMPED);
  core->listener.dwSize = sizeof(DS3DLISTENER);
  core->listener.vOrientFront = D3DVECTOR{0, 0, 1};
  core->listener.vOrientTop = D3DVECTOR{0, 1, 0};
  core->listener.flDistanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
  core->listener.flRolloffFactor = DS3D_DEFAULTROLLOFFFACTOR;
  core->listener.flDopplerFactor = DS3D_DEFAULTDOPPLERFACTOR;
  core->ApplyListener();
  DeviceCore *raw = core.get();
  // The feeder holds the lock while feeding and releases it during wait_for. It wakes after 5 ms
  // or when Play or the destructor notifies it. The raw pointer stays valid because the destructor
  // joins the thread before the core is freed.
  core->feeder = std::thread([raw] {
    std::unique_lock<std::recursive_mutex> lock(AlLock());
    while (!raw->quit) {
      raw->MakeCurrent();
      raw->Feed(lock);
      raw->wake.wait_for(lock, std::chrono::milliseconds(5));
    }
  });
  g_lastCore = core;
  return core;
}

// The lock makes the check and the open one step, so two callers cannot open two cores.
std::shared_ptr<DeviceCore> SharedCore() {
  std::lock_guard<std::recursive_mutex> lock(AlLock());
  if (auto core = g_lastCore.lock()) return core;
  return OpenCore(std::string());
}

}  // namespace dsound

// The lock is held only while listing, not during the callbacks. No callbacks are made when there
// are no devices. The first entry is the primary driver with a null GUID, and a callback that
// returns false stops the listing.
HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  if (!callback) return DSERR_INVALIDPARAM;
  std::vector<std::string> names;
  {
    std::lock_guard<std::recursive_mutex> lock(AlLock());
    names = ListDevices();
  }
  if (names.empty()) return DS_OK;
  if (!callback(nullptr, "Primary Sound Driver", "", context)) return DS_OK;
  for (size_t i = 0; i < names.size() && i < 255; ++i) {
    GUID g = DeviceGuid(i);
    if (!callback(&g, names[i].c_str(), "OpenAL Soft", context)) break;
  }
  return DS_OK;
}

// A null or GUID_NULL argument opens the default device. Any other GUID must match an entry in the
// current list. Each call opens a fresh core, even for the same device.
HRESULT WINAPI DirectSoundCreate8(LPCGUID guid, LPDIRECTSOUND8 *out, IUnknown *outer) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  std::lock_guard<std::recursive_mutex> lock(AlLock());
  std::string name;
  if (guid && *guid != GUID_NULL) {
    std::vector<std::string> names = ListDevices();
    bool found = false;
    for (size_t i = 0; i < names.size() && i < 255; ++i)
      if (DeviceGuid(i) == *guid) {
        name = names[i];
        found = true;
      }
    if (!found) return DSERR_NODRIVER;
  }
  std::shared_ptr<DeviceCore> core = OpenCore(name);
  if (!core) return DSERR_NODRIVER;
  *out = new DirectSoundDevice(std::move(core));
  return DS_OK;
}

void PlatformStopSoundOutput() {
  // Taken for good: a feeder or a media graph that wakes waits here.
  AlLock().lock();
  // Each core's handles are nulled after closing, so its destructor later has no context or device
  // left to close.
  for (DeviceCore *core : OpenCores()) {
    core->quit = true;
    if (core->context && alcGetCurrentContext() == core->context) alcMakeContextCurrent(nullptr);
    if (core->context) alcDestroyContext(core->context);
    if (core->device) alcCloseDevice(core->device);
    core->context = nullptr;
    core->device = nullptr;
  }
  OpenCores().clear();
}

void PlatformDSoundTestLoseBuffer(IDirectSoundBuffer *buffer, int restoreFailures) {
  // dynamic_cast yields null for primary buffers, so they are ignored.
  if (auto *b = dynamic_cast<SecondaryBuffer *>(buffer)) b->ForceLost(restoreFailures);
}
