#pragma once
// Shared state of the DirectSound layer: one OpenAL device and context per
// IDirectSound8, and a feeder thread that streams every playing buffer's
// memory into its OpenAL source in short chunks. The play cursor is derived
// from what the source has consumed.
#include <dsound.h>

#include <AL/al.h>
#include <AL/alc.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dsound {

// Every OpenAL call and every buffer's playing state is guarded by this lock.
std::recursive_mutex &AlLock();

class SecondaryBuffer;

struct DeviceCore {
  ALCdevice *device = nullptr;
  ALCcontext *context = nullptr;
  DWORD outputRate = 44100;

  std::vector<SecondaryBuffer *> buffers;  // every live secondary buffer
  std::thread feeder;
  std::condition_variable_any wake;
  bool quit = false;

  // Listener state in DirectSound terms.
  DS3DLISTENER listener{};
  LONG primaryVolume = 0;
  // What the device adds to the whole mix; 1 without an output limiter.
  float outputGain = 1.0f;

  ~DeviceCore();
  void MakeCurrent() const;
  // Feeds every playing buffer; `lock` holds AlLock and is let go between
  // buffers.
  void Feed(std::unique_lock<std::recursive_mutex> &lock);
  void ApplyListener();
  // The listener's gain: the primary volume raised by the output gain.
  void ApplyVolume();
  void ApplyRolloff();
};

// The core of the last DirectSound device created and still alive, or a new
// one on the default device; null when there is no output device.
std::shared_ptr<DeviceCore> SharedCore();

// Gain of a volume in hundredths of a decibel; -10000 is silence.
float VolumeToGain(LONG volume);
// DirectSound is left-handed, OpenAL right-handed: z flips.
inline void ToAl(const D3DVECTOR &v, ALfloat out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = -v.z;
}

class SecondaryBuffer final : public IDirectSoundBuffer, public IDirectSound3DBuffer {
 public:
  SecondaryBuffer(std::shared_ptr<DeviceCore> core, const DSBUFFERDESC &desc, const WAVEFORMATEX &format);
  ~SecondaryBuffer();
  bool Valid() const { return m_source != 0; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDirectSoundBuffer
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS pDSBufferCaps) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD pdwCurrentPlayCursor,
                                               LPDWORD pdwCurrentWriteCursor) override;
  HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX pwfxFormat, DWORD dwSizeAllocated,
                                      LPDWORD pdwSizeWritten) override;
  HRESULT STDMETHODCALLTYPE GetVolume(LPLONG plVolume) override;
  HRESULT STDMETHODCALLTYPE GetPan(LPLONG plPan) override;
  HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD pdwFrequency) override;
  HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD pdwStatus) override;
  HRESULT STDMETHODCALLTYPE Initialize(IDirectSound *pDirectSound, LPCDSBUFFERDESC pcDSBufferDesc) override;
  HRESULT STDMETHODCALLTYPE Lock(DWORD dwOffset, DWORD dwBytes, LPVOID *ppvAudioPtr1, LPDWORD pdwAudioBytes1,
                                 LPVOID *ppvAudioPtr2, LPDWORD pdwAudioBytes2, DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE Play(DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD dwNewPosition) override;
  HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX *pcfxFormat) override;
  HRESULT STDMETHODCALLTYPE SetVolume(LONG lVolume) override;
  HRESULT STDMETHODCALLTYPE SetPan(LONG lPan) override;
  HRESULT STDMETHODCALLTYPE SetFrequency(DWORD dwFrequency) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2,
                                   DWORD dwAudioBytes2) override;
  HRESULT STDMETHODCALLTYPE Restore() override;

  // IDirectSound3DBuffer
  HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DBUFFER pDs3dBuffer) override;
  HRESULT STDMETHODCALLTYPE GetConeAngles(LPDWORD pdwInsideConeAngle, LPDWORD pdwOutsideConeAngle) override;
  HRESULT STDMETHODCALLTYPE GetConeOrientation(D3DVECTOR *pvOrientation) override;
  HRESULT STDMETHODCALLTYPE GetConeOutsideVolume(LPLONG plConeOutsideVolume) override;
  HRESULT STDMETHODCALLTYPE GetMaxDistance(D3DVALUE *pflMaxDistance) override;
  HRESULT STDMETHODCALLTYPE GetMinDistance(D3DVALUE *pflMinDistance) override;
  HRESULT STDMETHODCALLTYPE GetMode(LPDWORD pdwMode) override;
  HRESULT STDMETHODCALLTYPE GetPosition(D3DVECTOR *pvPosition) override;
  HRESULT STDMETHODCALLTYPE GetVelocity(D3DVECTOR *pvVelocity) override;
  HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DBUFFER pcDs3dBuffer, DWORD dwApply) override;
  HRESULT STDMETHODCALLTYPE SetConeAngles(DWORD dwInsideConeAngle, DWORD dwOutsideConeAngle,
                                          DWORD dwApply) override;
  HRESULT STDMETHODCALLTYPE SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) override;
  HRESULT STDMETHODCALLTYPE SetConeOutsideVolume(LONG lConeOutsideVolume, DWORD dwApply) override;
  HRESULT STDMETHODCALLTYPE SetMaxDistance(D3DVALUE flMaxDistance, DWORD dwApply) override;
  HRESULT STDMETHODCALLTYPE SetMinDistance(D3DVALUE flMinDistance, DWORD dwApply) override;
  HRESULT STDMETHODCALLTYPE SetMode(DWORD dwMode, DWORD dwApply) override;
  HRESULT STDMETHODCALLTYPE SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) override;
  HRESULT STDMETHODCALLTYPE SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) override;

  // Called by the feeder with AlLock held.
  void Feed();
  void ApplyRolloff(float rolloff);
  // Test hook: mark lost; Restore then fails `restoreFailures` times (-1: always).
  void ForceLost(int restoreFailures);

 private:
  struct Chunk {
    ALuint name;
    DWORD offset;
    DWORD bytes;
  };
  DWORD PlayCursorLocked();
  void ReclaimProcessed();
  // The bytes [offset, offset + len) as OpenAL takes them; sets `alBytes`.
  const void *AlData(DWORD offset, DWORD len, ALsizei *alBytes);
  // Bytes written where chunks are already queued replace what those chunks
  // hold, so a write ahead of the play cursor is heard.
  void UpdateQueued(DWORD offset, DWORD len);
  void StopSource();
  void Apply3D();

  std::atomic<ULONG> m_refs{1};
  std::shared_ptr<DeviceCore> m_core;
  DWORD m_flags;
  WAVEFORMATEX m_format;
  std::vector<BYTE> m_data;
  // A mono buffer without 3D is queued as stereo with both channels alike:
  // OpenAL would pan it to the centre at a lower level than DirectSound.
  bool m_widenMono;
  std::vector<BYTE> m_widened;
  ALenum m_alFormat;
  ALuint m_source = 0;
  std::vector<ALuint> m_freeNames;
  std::deque<Chunk> m_queued;

  bool m_playing = false;
  bool m_looping = false;
  DWORD m_feedPos = 0;       // next byte to queue
  DWORD m_playPos = 0;       // play cursor while stopped
  bool m_endQueued = false;  // a one-shot play has queued its last byte
  LONG m_volume = 0;
  DWORD m_frequency;
  DS3DBUFFER m_3d{};
  bool m_lost = false;
  int m_restoreFailures = 0;
};

}  // namespace dsound
