#pragma once
// Streaming music back-ends: an Ogg Vorbis track decoded chunk by chunk into a
// three-second DirectSound ring, and a DirectShow graph. Each runs worker
// threads of its own (CThreadImpl).
#include <dsound.h>
#include <dshow.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Engine/Sound/SoundRead.h"
#include "Engine/Sound/SoundThread.h"

// A looping buffer used as a ring, with a watcher thread that stops it once
// everything written has been played (judged by the clock).
class DirectSoundStream : public CThreadImpl<DirectSoundStream> {
 public:
  // `pLock` guards the ring; an owner that also guards its reader with it
  // passes its own, else the stream uses one of its own.
  explicit DirectSoundStream(std::recursive_mutex *pLock = nullptr);
  ~DirectSoundStream() override;

  bool Create(IDirectSound8 *pDirectSound, const WAVEFORMATEX &format);
  DWORD GetAvailableSize();
  bool AddSoundData(const BYTE *pData, DWORD dwSize);
  bool AddSilence();
  WAVEFORMATEX GetFormat();
  bool Play();
  bool Stop();
  bool IsPlaying();
  bool IsFinished();
  bool SetVolume(UINT uPercent);
  UINT GetVolume();
  void ToggleMute();
  DWORD GetBufferBytes();
  // Seconds of sound written to the ring and not heard yet.
  double GetQueuedSeconds();
  DWORD Run();

  // For tests: pretend the ring has been playing `seconds` longer, with as
  // much data written as that time needs.
  void SimulatePlayedTime(double seconds);
  uint64_t GetTotalWritten();

 private:
  bool StopLocked();
  uint64_t NowMs() const;

  std::recursive_mutex m_OwnLock;
  std::recursive_mutex &m_Lock;
  IDirectSoundBuffer *m_pSoundBuffer = nullptr;
  DSBCAPS m_Caps{};
  DSBUFFERDESC m_Desc{};
  WAVEFORMATEX m_Format{};
  DWORD m_dwWritePos = 0;
  UINT m_uSavedVolume = 0;
  bool m_bMuted = false;
  bool m_bFinished = false;
  uint64_t m_qwTotalWritten = 0;  // 64-bit: a looped track runs for hours
  uint64_t m_qwStartTime = 0;     // milliseconds at the last Play
  int m_nState = 0;               // 0 no buffer, 1 stopped, 2 playing
};

class COggStream : public CThreadImpl<COggStream> {
 public:
  enum {
    kConstructed = 0,
    kStopped = 1,
    kPlaying = 2,
    kEnding = 3,
    kLooping = 4,
    kPaused = 5,
    kPausedLooping = 6
  };

  COggStream();
  ~COggStream() override;

  bool Init();
  bool Open(DWORD dwResourceId, const char *szName);
  bool Play(bool bLooped);
  bool Stop();
  bool Pause();
  bool Resume();
  bool Reset();
  bool IsPlaying();
  double GetDuration();
  // What has been heard: the decoder runs ahead by what waits in the ring.
  double GetPosition();
  UINT GetVolume();
  bool SetVolume(UINT uPercent);
  void ToggleMute();
  int GetState();
  DirectSoundStream *GetSoundStream() { return m_pSoundStream.get(); }
  DWORD Run();

  static constexpr DWORD kChunkBytes = 40960;

 private:
  bool Fill();

  std::unique_ptr<COggSoundRead> m_pReader;
  std::unique_ptr<DirectSoundStream> m_pSoundStream;
  std::vector<BYTE> m_DecodeBuffer;
  std::recursive_mutex m_Lock;  // the reader and the ring
  std::atomic<int> m_nState{kConstructed};
};

class DirectShowObject : public CThreadImpl<DirectShowObject> {
 public:
  DirectShowObject();
  ~DirectShowObject() override;

  bool Init();
  bool Open(const char *szFileName);
  bool Play(bool bLooped);
  bool Stop();
  bool Pause();
  bool Resume();
  bool Rewind();
  float GetDuration();
  float GetCurrentPosition();
  bool IsPlaying();
  UINT GetVolume();
  bool SetVolume(UINT uPercent);
  void ToggleMute();
  DWORD Run();

 private:
  IGraphBuilder *m_pGraphBuilder = nullptr;
  IMediaControl *m_pMediaControl = nullptr;
  IMediaPosition *m_pMediaPosition = nullptr;
  IMediaEvent *m_pMediaEvent = nullptr;
  IBasicAudio *m_pBasicAudio = nullptr;
  UINT m_uSavedVolume = 0;
  bool m_bMuted = false;
  std::atomic<bool> m_bLoop{false};
  std::atomic<int> m_nState{0};  // 0 no graph, 1 stopped, 2 running, 3 paused
};
