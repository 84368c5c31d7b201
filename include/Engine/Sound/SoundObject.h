#pragma once
// The process-wide DirectSound device with its 3D listener, and SoundObject:
// one sound effect decoded whole into a static buffer, optionally positioned
// in 3D and following a scene object. Scene axes are z-up; DirectSound gets
// every position with y and z exchanged.
#include <dsound.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/Sound/SoundRead.h"

class Object;

// Volume in percent to hundredths of a decibel and back.
LONG PercentToAttenuation(UINT uPercent);
UINT AttenuationToPercent(LONG lAttenuation);

extern IDirectSound8 *g_pDS;
extern IDirectSoundBuffer *g_pDSBPrimary;
extern IDirectSound3DListener8 *g_pDSListener;
extern DS3DLISTENER g_ListenerParams;
extern DSCAPS g_DeviceCaps;
extern LONG g_lPrimaryVolume;
extern bool g_bPrimaryMuted;
extern D3DVECTOR g_vListenerPosition;
extern D3DVECTOR g_vListenerVelocity;

HRESULT InitDirectSound(HWND hWnd);
HRESULT ReleaseDirectSound();
IDirectSound8 *GetDirectSound();
DSCAPS &GetSoundDeviceBufferCaps(DSCAPS &caps);
std::string GetSoundDeviceSpeakerConfig();
HRESULT SetRolloffFactor(float fRolloff);
HRESULT SetDistanceFactor(float fDistance);
float GetDistanceFactor();
HRESULT SetListenerParameters(D3DVECTOR &vFront, D3DVECTOR &vTop, float fDopplerFactor);
void ToggleMasterMute();

class SoundObject {
 public:
  class CLoadingProgressHandler {
   public:
    virtual int OnLoadingProgress(DWORD dwParam1, DWORD dwParam2) = 0;

   protected:
    ~CLoadingProgressHandler() = default;
  };

  SoundObject();
  ~SoundObject();
  SoundObject(const SoundObject &) = delete;
  SoundObject &operator=(const SoundObject &) = delete;

  // Reader kind: 0 WAVE, 1 Ogg Vorbis.
  HRESULT Create(DWORD dwResourceId, const char *szName, DWORD dwReaderKind, bool b3D,
                 bool bFrequencyControl);
  HRESULT CreateStaticBuffer(DWORD dwResourceId, const char *szName, DWORD dwReaderKind, bool b3D,
                             bool bFrequencyControl);
  HRESULT FillBuffer();
  HRESULT RestoreBuffers();
  HRESULT PlayBuffer(bool bLooped);
  HRESULT PlayBufferCount(int nCount);
  HRESULT Stop();
  bool IsPlaying();
  HRESULT SetVolume(UINT uPercent);
  UINT GetVolume();
  void SetMaxVolume(UINT uPercent);
  HRESULT ToggleMute();
  bool IsMuted() const { return m_bMuted != 0; }

  void Update();
  void UpdatePosition();
  void AttachObject(Object *pObject);
  void DetachObject() { m_pObject = nullptr; }
  Object *GetAttachedObject() const { return m_pObject; }

  void SetPosition(const D3DVECTOR &v);
  D3DVECTOR GetPosition();
  void SetVelocity(const D3DVECTOR &v);
  D3DVECTOR GetVelocity();
  HRESULT SetObjectProperties(const D3DVECTOR &vPosition, const D3DVECTOR &vVelocity, float fMinDistance,
                              float fMaxDistance);
  HRESULT SetObjectProperties(float fMinDistance, float fMaxDistance);
  HRESULT SetObjectProperties(const DS3DBUFFER &params);

  std::string GetName() const { return m_strName; }
  float GetDuration() const { return m_fDuration; }
  bool Is3D() const { return m_p3DBuffer != nullptr; }
  DSBCAPS GetCaps();
  bool IsSoftwareBuffer();
  DWORD GetFrequency();
  DWORD GetOriginalFrequency() const { return m_dwFrequency; }
  void SetFrequency(DWORD dwFrequency);
  // The static buffer (null before a successful creation); not AddRef'd.
  IDirectSoundBuffer *GetSoundBuffer() const { return m_pDSBuffer; }

  // Every live object, in construction order.
  static const std::vector<SoundObject *> &GetAll();
  static SoundObject *FindByObject(Object *pObject);
  static int ToggleMuteAll();
  static void UpdateAll();
  static void SetLoadingProgressHandler(CLoadingProgressHandler *pHandler);
  // Decoded bytes per loading-progress step while a buffer is filled.
  static constexpr DWORD kLoadingStepBytes = 100000;
  // The progress steps that loading the named sound will report: one per
  // started step of its decoded size; 0 when the sound cannot be opened.
  static DWORD CountLoadingSteps(const char *szName);

 private:
  HRESULT StartPlaying(DWORD dwPlayFlags, int nPlayCount);

  IDirectSoundBuffer *m_pDSBuffer = nullptr;
  IDirectSound3DBuffer *m_p3DBuffer = nullptr;
  DS3DBUFFER m_3DParams{};
  DWORD m_dwBufferSize = 0;
  float m_fDuration = 0.0f;
  std::unique_ptr<CSoundRead> m_pReader;
  BOOL m_bStarted = 0;
  std::string m_strName;
  UINT m_uMinVolume = 0;
  UINT m_uMaxVolume = 100;
  UINT m_uVolume = 100;
  BOOL m_bMuted = 0;
  int m_nPlayCount = 0;
  D3DVECTOR m_vPosition{};
  Object *m_pObject = nullptr;
  DWORD m_dwFrequency = 0;
};

extern SoundObject::CLoadingProgressHandler *g_pSoundLoadingHandler;
