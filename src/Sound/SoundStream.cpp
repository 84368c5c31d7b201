/*
 * Plays audio through DirectSound and DirectShow with background worker threads. DirectSoundStream
 * treats a looping secondary buffer of three seconds as a ring: callers append PCM at
 * m_dwWritePos, and its worker decides playback is done by comparing elapsed wall-clock time with
 * the bytes written, not by buffer cursors. COggStream decodes through COggSoundRead into that
 * ring and passes it its own recursive mutex, so a refill and the ring's state change happen under
 * one lock. Its worker refills whenever more than kRefillThreshold bytes are free and moves among
 * stopped, playing, looping, ending and paused states. DirectShowObject plays a file through a
 * filter graph, and its worker waits for completion to loop or stop. Each worker parks itself with
 * Suspend when idle, and Play or Resume wakes it.
 */
#include "Engine/Sound/SoundStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Engine/Utils/Log.h"
#include "Engine/Sound/SoundObject.h"

namespace {
// For example, at 176400 bytes per second (16-bit stereo at 44.1 kHz) this is about 0.46 seconds
// of audio.
constexpr DWORD kRefillThreshold = 81920;  // the worker refills while more than this is free
// The Ogg worker stops the stream after this many failed refills in a row.
constexpr int kMaxFailures = 10;
}  // namespace

// --- DirectSoundStream -------------------------------------------------------------

DirectSoundStream::DirectSoundStream(std::recursive_mutex *pLock) : m_Lock(pLock ? *pLock : m_OwnLock) {}

// The worker thread is stopped before the buffer is released, so Run cannot touch a released
// buffer.
DirectSoundStream::~DirectSoundStream() {
  StopThread();
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_pSoundBuffer) m_pSoundBuffer->Release();
  m_pSoundBuffer = nullptr;
  m_nState = 0;
}

// A steady clock keeps the elapsed-time math unaffected by changes to the system clock.
uint64_t DirectSoundStream::NowMs() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The buffer holds three seconds; for example, 176400 bytes per second gives 529200 bytes. m_Desc
// points into m_Format, so the format is copied before the call. State 1 means created and
// stopped. If GetCaps fails, the buffer is kept but the state is not set.
bool DirectSoundStream::Create(IDirectSound8 *pDirectSound, const WAVEFORMATEX &format) {
  if (!pDirectSound) return false;
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Format = format;
  m_Desc = DSBUFFERDESC{};
  m_Desc.dwSize = sizeof(DSBUFFERDESC);
  m_Desc.dwFlags =
      DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2;
  m_Desc.dwBufferBytes = 3 * m_Format.nAvgBytesPerSec;
  m_Desc.lpwfxFormat = &m_Format;
  m_Desc.guid3DAlgorithm = DS3DALG_DEFAULT;
  HRESULT hr = pDirectSound->CreateSoundBuffer(&m_Desc, &m_pSoundBuffer, nullptr);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "pDirectSound->CreateSoundBuffer FAILED: %x\n", static_cast<unsigned>(hr));
    m_pSoundBuffer = nullptr;
    return false;
  }
  m_Caps.dwSize = sizeof(DSBCAPS);
  hr = m_pSoundBuffer->GetCaps(&m_Caps);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pSoundBuffer->GetCaps FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  m_nState = 1;
  return true;
}

DWORD DirectSoundStream::GetBufferBytes() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_pSoundBuffer ? m_Caps.dwBufferBytes : 0;
}

// Bytes written minus the bytes estimated to have played since Play. For example, 529200 written
// at 176400 bytes per second after 2 s leaves 176400 queued, which is 1.0 s. When not playing,
// everything written counts as queued.
double DirectSoundStream::GetQueuedSeconds() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!m_pSoundBuffer || m_Format.nAvgBytesPerSec == 0) return 0.0;
  uint64_t played = 0;
  if (m_nState == 2)
    played = static_cast<uint64_t>(m_Format.nAvgBytesPerSec) * (NowMs() - m_qwStartTime) / 1000;
  uint64_t queued = m_qwTotalWritten > played ? m_qwTotalWritten - played : 0;
  return static_cast<double>(queued) / static_cast<double>(m_Format.nAvgBytesPerSec);
}

// Free bytes from the write position up to the play cursor, wrapping at the end. For example, n
// 529200, w 100000 and play 50000 give 479200. Equal positions count as all free.
DWORD DirectSoundStream::GetAvailableSize() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!m_pSoundBuffer) return 0;
  DWORD play = 0;
  HRESULT hr = m_pSoundBuffer->GetCurrentPosition(&play, nullptr);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pSoundBuffer->GetCurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return 0;
  }
  DWORD w = m_dwWritePos, n = m_Caps.dwBufferBytes;
  if (play < w) return n + play - w;
  if (w < play) return play - w;
  return n;
}

// Refuses data that would overrun unplayed audio. The recursive lock lets GetAvailableSize lock
// again here. A lost buffer is restored and locked at the write cursor instead. The lock may wrap,
// giving two regions. Afterwards the write position wraps modulo the size; for example, 500000 +
// 40000 in 529200 becomes 10800.
bool DirectSoundStream::AddSoundData(const BYTE *pData, DWORD dwSize) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!m_pSoundBuffer || !pData || !dwSize) return false;
  if (GetAvailableSize() < dwSize) {
    LogPrintf(GlobalLog, "DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
    return false;
  }
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  HRESULT hr = m_pSoundBuffer->Lock(m_dwWritePos, dwSize, &p1, &n1, &p2, &n2, 0);
  if (hr == DSERR_BUFFERLOST) {
    m_pSoundBuffer->Restore();
    hr = m_pSoundBuffer->Lock(0, dwSize, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR);
  }
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pSoundBuffer->Lock FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  DWORD first = std::min(n1, dwSize);
  std::memcpy(p1, pData, first);
  if (p2 && dwSize > first) std::memcpy(p2, pData + first, std::min(n2, dwSize - first));
  hr = m_pSoundBuffer->Unlock(p1, n1, p2, n2);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pSoundBuffer->Unlock FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  m_qwTotalWritten += dwSize;
  m_dwWritePos = (m_dwWritePos + dwSize) % m_Caps.dwBufferBytes;
  return true;
}

// Holds the lock only to copy the format; AddSoundData takes it again. The size is 0.1 s rounded
// down to whole blocks, filled with 0x80 for 8-bit unsigned samples or 0 otherwise. For example,
// 22050 bytes per second with block 1 gives 2205 bytes. Returns true even if AddSoundData refuses
// the data.
bool DirectSoundStream::AddSilence() {
  WAVEFORMATEX f;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    f = m_Format;
  }
  DWORD size = static_cast<DWORD>(0.1 * f.nAvgBytesPerSec);
  size -= f.nBlockAlign ? size % f.nBlockAlign : 0;
  std::vector<BYTE> silence;
  try {
    silence.assign(size, f.wBitsPerSample == 8 ? 0x80 : 0);
  } catch (...) {
    LogPrintf(GlobalLog, "AddSilence::malloc FAILED\n");
    return false;
  }
  AddSoundData(silence.data(), size);
  return true;
}

// Asks the buffer itself rather than returning m_Format, and returns zeros without a buffer.
WAVEFORMATEX DirectSoundStream::GetFormat() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  WAVEFORMATEX f{};
  if (!m_pSoundBuffer) return f;
  HRESULT hr = m_pSoundBuffer->GetFormat(&f, sizeof(f), nullptr);
  if (FAILED(hr)) LogPrintf(GlobalLog, "m_pSoundBuffer->GetFormat FAILED: %x\n", static_cast<unsigned>(hr));
  return f;
}

// Looping play continues from the current cursor. The start time recorded here drives both the
// finished check and the queued estimate. The worker is resumed after the lock is released.
bool DirectSoundStream::Play() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!m_pSoundBuffer) {
      LogPrintf(GlobalLog, "DirectSoundStream == Can't play!\n");
      return false;
    }
    HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
    if (FAILED(hr)) {
      LogPrintf(GlobalLog, "m_pSoundBuffer->Play FAILED: %x\n", static_cast<unsigned>(hr));
      return false;
    }
    m_bFinished = false;
    m_qwStartTime = NowMs();
    m_nState = 2;
  }
  CThreadT::Resume();
  return true;
}

// The caller must hold m_Lock. Only a playing buffer is stopped. The cursor, write position and
// written total all return to 0, so the next data starts at the buffer's beginning and the queued
// estimate starts from zero.
bool DirectSoundStream::StopLocked() {
  if (!m_pSoundBuffer || m_nState != 2) return false;
  HRESULT hr = m_pSoundBuffer->Stop();
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pSoundBuffer->Stop FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  hr = m_pSoundBuffer->SetCurrentPosition(0);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pSoundBuffer->SetCurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  m_dwWritePos = 0;
  m_qwTotalWritten = 0;
  m_nState = 1;
  return true;
}

bool DirectSoundStream::Stop() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return StopLocked();
}

bool DirectSoundStream::IsPlaying() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_pSoundBuffer && m_nState == 2;
}

// True only after Run found that all written data had played and the buffer has stopped.
bool DirectSoundStream::IsFinished() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_bFinished && !(m_pSoundBuffer && m_nState == 2);
}

// While muted the level is only remembered, and ToggleMute applies it on unmute.
bool DirectSoundStream::SetVolume(UINT uPercent) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!m_pSoundBuffer) return false;
  if (m_bMuted) {
    m_uSavedVolume = uPercent;
    return true;
  }
  HRESULT hr = m_pSoundBuffer->SetVolume(PercentToAttenuation(uPercent));
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pSoundBuffer->SetVolume FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

UINT DirectSoundStream::GetVolume() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!m_pSoundBuffer) return 0;
  LONG a = 0;
  HRESULT hr = m_pSoundBuffer->GetVolume(&a);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pSoundBuffer->GetVolume FAILED: %x\n", static_cast<unsigned>(hr));
    return 0;
  }
  return AttenuationToPercent(a);
}

// Muting saves the current level through GetVolume, which relocks the recursive mutex, then sets
// the minimum volume.
void DirectSoundStream::ToggleMute() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!m_pSoundBuffer) return;
  HRESULT hr;
  if (m_bMuted) {
    m_bMuted = false;
    hr = m_pSoundBuffer->SetVolume(PercentToAttenuation(m_uSavedVolume));
  } else {
    m_uSavedVolume = GetVolume();
    hr = m_pSoundBuffer->SetVolume(DSBVOLUME_MIN);
    m_bMuted = true;
  }
  if (FAILED(hr)) LogPrintf(GlobalLog, "m_pSoundBuffer->SetVolume FAILED: %x\n", static_cast<unsigned>(hr));
}

// Moves the start time back and the written total forward by the same span, so the queued amount
// is unchanged. For example, 1.5 s at 176400 bytes per second subtracts 1500 ms and adds 264600
// bytes.
void DirectSoundStream::SimulatePlayedTime(double seconds) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  uint64_t ms = static_cast<uint64_t>(seconds * 1000.0);
  m_qwStartTime -= ms;
  m_qwTotalWritten += static_cast<uint64_t>(seconds * m_Format.nAvgBytesPerSec);
}

uint64_t DirectSoundStream::GetTotalWritten() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_qwTotalWritten;
}

// Every 50 ms while playing, this computes the bytes that should have played; once that reaches
// the written total, it marks the stream finished and stops it. For example, 529200 bytes at
// 176400 bytes per second finish 3 s after Play. The lock is released before waiting or
// suspending. Without a buffer the thread returns 1.
DWORD DirectSoundStream::Run() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!m_pSoundBuffer) return 1;
  }
  while (!StopRequested()) {
    bool playing;
    {
      std::lock_guard<std::recursive_mutex> lock(m_Lock);
      if (!m_pSoundBuffer) break;
      playing = m_nState == 2;
      if (playing) {
        uint64_t played = static_cast<uint64_t>(m_Format.nAvgBytesPerSec) * (NowMs() - m_qwStartTime) / 1000;
        if (!m_bFinished && played >= m_qwTotalWritten) {
          m_bFinished = true;
          StopLocked();
          playing = false;
        }
      }
    }
    if (!playing) {
      Suspend();  // until Play wakes it
      continue;
    }
    WaitFor(50);
  }
  return 0;
}

// --- COggStream -----------------------------------------------------------------------

COggStream::COggStream() = default;

COggStream::~COggStream() {
  // The worker ends first (it may be inside a refill), then the ring and the reader go.
  StopThread();
  std::unique_ptr<DirectSoundStream> ring;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Resetting the state makes IsPlaying false for any caller still reading it.
    m_nState = kConstructed;
    if (m_pSoundStream) m_pSoundStream->Stop();
    if (m_pReader && FAILED(m_pReader->Reset()))
      LogPrintf(GlobalLog, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(E_FAIL));
    if (m_pReader) m_pReader->Close();
    m_pReader.reset();
    ring = std::move(m_pSoundStream);
  }
  // Outside the lock: the ring's watcher may be waiting for it while the ring joins it.
  ring.reset();
}

// Fill refuses to run until this buffer exists, so Init must precede Play.
bool COggStream::Init() {
  try {
    m_DecodeBuffer.assign(kChunkBytes, 0);
  } catch (...) {
    LogPrintf(GlobalLog, "m_pOggStream->Init FAILED, LocalAlloc returned NULL\n");
    return false;
  }
  m_nState = kStopped;
  return true;
}

// The reader opens first, and its decoded format sizes the ring, which shares m_Lock. A second
// Open while a ring exists fails. If no DirectSound device is available, the reader stays open
// without a ring.
bool COggStream::Open(DWORD dwResourceId, const char *szName) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_pSoundStream) {  // one track per stream
    LogPrintf(GlobalLog, "m_pOggStream->Open FAILED: %x\n", static_cast<unsigned>(E_FAIL));
    return false;
  }
  m_pReader = std::make_unique<COggSoundRead>();
  HRESULT hr = m_pReader->Open(dwResourceId, szName);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pOggStream->Open FAILED: %x\n", static_cast<unsigned>(hr));
    m_pReader.reset();
    return false;
  }
  WAVEFORMATEX format = m_pReader->GetFormat();
  IDirectSound8 *ds = GetDirectSound();
  if (!ds) return false;
  m_pSoundStream = std::make_unique<DirectSoundStream>(&m_Lock);
  return m_pSoundStream->Create(ds, format);
}

// Adds one chunk, and only when a whole chunk fits. At the end of the track, a non-looping stream
// appends silence and moves to ending, while a looping one rewinds and keeps reading. A short
// final read adds fewer bytes, and a read of 0 makes AddSoundData fail.
bool COggStream::Fill() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!m_pReader || !m_pSoundStream || m_DecodeBuffer.size() < kChunkBytes) return false;
  if (m_pSoundStream->GetAvailableSize() < kChunkBytes) return false;
  if (m_pReader->GetRemaining() == 0) {
    if (m_nState != kLooping) {
      m_pSoundStream->AddSilence();
      m_nState = kEnding;
      return true;
    }
    m_pReader->Reset();
  }
  DWORD count = 0;
  HRESULT hr = m_pReader->Read(kChunkBytes, m_DecodeBuffer.data(), &count);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pOggStream->Read FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  return m_pSoundStream->AddSoundData(m_DecodeBuffer.data(), count);
}

// A running stream is first stopped and rewound. The two Fill calls then preload up to two chunks
// before the ring starts.
bool COggStream::Play(bool bLooped) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!m_pReader || !m_pSoundStream) return false;
    int state = m_nState;
    if (state == kPlaying || state == kEnding || state == kLooping) {
      m_pSoundStream->Stop();
      if (FAILED(m_pReader->Reset()))
        LogPrintf(GlobalLog, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(E_FAIL));
      m_nState = kStopped;
    }
    m_pReader->Reset();
    m_nState = bLooped ? kLooping : kPlaying;  // so the pre-fill loops a short track
    Fill();
    Fill();
    // Keeps kEnding when a pre-fill reached the end of a short non-looping track.
    if (m_nState != kEnding) m_nState = bLooped ? kLooping : kPlaying;
    m_pSoundStream->Play();
  }
  CThreadT::Resume();
  return true;
}

bool COggStream::Stop() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_pSoundStream) m_pSoundStream->Stop();
  if (m_pReader && FAILED(m_pReader->Reset()))
    LogPrintf(GlobalLog, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(E_FAIL));
  m_nState = kStopped;
  return true;
}

// Stopping the ring rewinds it and discards queued data, while the reader keeps its position; the
// looping mode is remembered for Resume.
bool COggStream::Pause() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_pSoundStream) m_pSoundStream->Stop();
  m_nState = m_nState == kLooping ? kPausedLooping : kPaused;
  return true;
}

bool COggStream::Resume() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (m_pSoundStream) m_pSoundStream->Play();
    m_nState = m_nState == kPausedLooping ? kLooping : kPlaying;
  }
  CThreadT::Resume();
  return true;
}

bool COggStream::Reset() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!m_pReader) return false;
  HRESULT hr = m_pReader->Reset();
  if (FAILED(hr)) LogPrintf(GlobalLog, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(hr));
  return SUCCEEDED(hr);
}

bool COggStream::IsPlaying() {
  int s = m_nState;
  return s == kPlaying || s == kEnding || s == kLooping;
}

int COggStream::GetState() { return m_nState; }

double COggStream::GetDuration() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_pReader ? m_pReader->GetTotalTime() : 0.0;
}

// Decoder position minus audio still queued in the ring. For example, decoder at 10.0 s with 0.8 s
// queued gives 9.2 s; the result never drops below 0.
double COggStream::GetPosition() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!m_pReader) return 0.0;
  double position = m_pReader->GetTimePosition();
  if (m_pSoundStream) position -= m_pSoundStream->GetQueuedSeconds();
  return position > 0.0 ? position : 0.0;
}

UINT COggStream::GetVolume() { return m_pSoundStream ? m_pSoundStream->GetVolume() : 0; }

bool COggStream::SetVolume(UINT uPercent) {
  return m_pSoundStream ? m_pSoundStream->SetVolume(uPercent) : false;
}

void COggStream::ToggleMute() {
  if (m_pSoundStream) m_pSoundStream->ToggleMute();
}

// Reads m_nState without the lock at the top of each pass. Idle states park the thread, ending
// only waits for the ring to drain, and a refill runs only when more than the threshold is free.
DWORD COggStream::Run() {
  int failures = 0;
  while (failures < kMaxFailures && !StopRequested()) {
    int state = m_nState;
    if (state == kStopped || state == kPaused || state == kPausedLooping || state == kConstructed) {
      Suspend();  // until Play or Resume wakes it
      continue;
    }
    if (state == kEnding) {
      WaitFor(10);
    } else if (m_pSoundStream->GetAvailableSize() <= kRefillThreshold) {
      WaitFor(10);
    } else {
      // Refills until free space falls to the threshold or Fill moves the state out of playing or
      // looping, for example into ending.
      while (failures < kMaxFailures && m_pSoundStream->GetAvailableSize() > kRefillThreshold &&
             !StopRequested()) {
        if (Fill())
          failures = 0;  // only failures in a row count
        else
          ++failures;
        int s = m_nState;
        if (s != kPlaying && s != kLooping) break;
      }
      std::lock_guard<std::recursive_mutex> lock(m_Lock);
      DWORD free = m_pSoundStream->GetAvailableSize();
      // A ring that ran dry and stopped is restarted once it again holds more than the threshold
      // of unplayed data.
      if (m_pSoundStream->IsFinished() && m_pSoundStream->GetBufferBytes() - free > kRefillThreshold)
        m_pSoundStream->Play();
    }
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    int s = m_nState;
    // A stopped ring ends the track when the decoder is exhausted or when the ring stopped for a
    // reason other than running dry. A ring that ran dry with data left keeps the state, so the
    // refill above can restart it.
    if ((s == kPlaying || s == kEnding || s == kLooping) && !m_pSoundStream->IsPlaying()) {
      if (m_pReader->GetRemaining() == 0 || !m_pSoundStream->IsFinished()) m_nState = kStopped;
    }
  }
  // After ten failures in a row, playback is stopped and rewound and the thread exits.
  if (failures >= kMaxFailures) {
    LogPrintf(GlobalLog, "OggStream::Run NumFails >= 10\n");
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_pSoundStream->Stop();
    if (FAILED(m_pReader->Reset()))
      LogPrintf(GlobalLog, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(E_FAIL));
    m_nState = kStopped;
  }
  return 0;
}

// --- DirectShowObject -----------------------------------------------------------------

DirectShowObject::DirectShowObject() = default;

// Stops the graph and the worker before releasing the interfaces, so the worker cannot use a
// released one; the graph builder goes last.
DirectShowObject::~DirectShowObject() {
  if (m_nState == 2) Stop();
  StopThread();
  if (m_pBasicAudio) m_pBasicAudio->Release();
  if (m_pMediaPosition) m_pMediaPosition->Release();
  if (m_pMediaEvent) m_pMediaEvent->Release();
  if (m_pMediaControl) m_pMediaControl->Release();
  if (m_pGraphBuilder) m_pGraphBuilder->Release();
  m_nState = 0;
}

// Runs only once, while the state is 0. A failed query leaves that pointer null, and the methods
// needing it return false or 0, but Init still succeeds.
bool DirectShowObject::Init() {
  if (m_nState != 0) return true;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void **>(&m_pGraphBuilder));
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "CoCreateInstance(CLSID_FilterGraph) FAILED: %x\n", static_cast<unsigned>(hr));
    m_pGraphBuilder = nullptr;
    return false;
  }
  const struct {
    const IID &iid;
    void **out;
    const char *line;
  } queries[] = {
      {IID_IMediaControl, reinterpret_cast<void **>(&m_pMediaControl),
       "m_pGraphBuilder->QueryInterface(IID_IMediaControl) FAILED: %x\n"},
      {IID_IMediaEvent, reinterpret_cast<void **>(&m_pMediaEvent),
       "m_pGraphBuilder->QueryInterface(IID_IMediaEvent) FAILED: %x\n"},
      {IID_IMediaPosition, reinterpret_cast<void **>(&m_pMediaPosition),
       "m_pGraphBuilder->QueryInterface(IID_IMediaPosition) FAILED: %x\n"},
      {IID_IBasicAudio, reinterpret_cast<void **>(&m_pBasicAudio),
       "m_pGraphBuilder->QueryInterface(IID_IBasicAudio) FAILED: %x\n"},
  };
  for (const auto &q : queries) {
    hr = m_pGraphBuilder->QueryInterface(q.iid, q.out);
    if (FAILED(hr)) {
      LogPrintf(GlobalLog, q.line, static_cast<unsigned>(hr));
      *q.out = nullptr;
    }
  }
  m_nState = 1;
  return true;
}

// Converts in two passes: the first gets the length including the terminator, the second fills the
// buffer. Turning off AutoShow keeps a rendered video stream from opening a window.
bool DirectShowObject::Open(const char *szFileName) {
  if (!m_pGraphBuilder || !szFileName) return false;
  // No length limit on the name.
  int n = MultiByteToWideChar(CP_ACP, 0, szFileName, -1, nullptr, 0);
  if (n <= 0) {
    LogPrintf(GlobalLog, "m_pGraphBuilder->RenderFile FAILED: %x\n", static_cast<unsigned>(E_INVALIDARG));
    return false;
  }
  std::vector<WCHAR> wide(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, szFileName, -1, wide.data(), n);
  HRESULT hr = m_pGraphBuilder->RenderFile(wide.data(), nullptr);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pGraphBuilder->RenderFile FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  IVideoWindow *video = nullptr;
  if (SUCCEEDED(m_pGraphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void **>(&video))) &&
      video) {
    video->put_AutoShow(OAFALSE);
    video->Release();
  }
  return true;
}

// A playing graph is stopped and rewound before being run again; the loop flag is set only once
// Run succeeds.
bool DirectShowObject::Play(bool bLooped) {
  if (!m_pMediaControl) return false;
  if (m_nState == 2) Stop();
  HRESULT hr = m_pMediaControl->Run();
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pMediaControl->Run FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  m_bLoop = bLooped;
  m_nState = 2;
  CThreadT::Resume();
  return true;
}

// State 1 counts as already stopped; a paused or playing graph is stopped and seeked back to the
// start.
bool DirectShowObject::Stop() {
  if (!m_pMediaControl) return false;
  if (m_nState == 1) return true;
  HRESULT hr = m_pMediaControl->Stop();
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pMediaControl->Stop FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  Rewind();
  m_nState = 1;  // the completion thread parks itself
  return true;
}

// State 3 is set even when Pause fails.
bool DirectShowObject::Pause() {
  if (!m_pMediaControl) return false;
  HRESULT hr = m_pMediaControl->Pause();
  m_nState = 3;
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pMediaControl->Pause FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

// State 2 is set even when Run fails, but the worker is woken only on success.
bool DirectShowObject::Resume() {
  if (!m_pMediaControl) return false;
  HRESULT hr = m_pMediaControl->Run();
  m_nState = 2;
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pMediaControl->Run FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  CThreadT::Resume();
  return true;
}

bool DirectShowObject::Rewind() {
  if (!m_pMediaPosition) return false;
  HRESULT hr = m_pMediaPosition->put_CurrentPosition(0.0);
  if (FAILED(hr))
    LogPrintf(GlobalLog, "m_pMediaPosition->put_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
  return true;
}

float DirectShowObject::GetDuration() {
  if (!m_pMediaPosition) return 0.0f;
  REFTIME t = 0;
  HRESULT hr = m_pMediaPosition->get_Duration(&t);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pMediaPosition->get_Duration FAILED: %x\n", static_cast<unsigned>(hr));
    return 0.0f;
  }
  return static_cast<float>(t);
}

float DirectShowObject::GetCurrentPosition() {
  if (!m_pMediaPosition) return 0.0f;
  REFTIME t = 0;
  HRESULT hr = m_pMediaPosition->get_CurrentPosition(&t);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pMediaPosition->get_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return 0.0f;
  }
  return static_cast<float>(t);
}

bool DirectShowObject::IsPlaying() { return m_nState == 2; }

UINT DirectShowObject::GetVolume() {
  if (!m_pBasicAudio) return 0;
  LONG v = 0;
  HRESULT hr = m_pBasicAudio->get_Volume(&v);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pBasicAudio->get_Volume FAILED: %x\n", static_cast<unsigned>(hr));
    return 0;
  }
  return AttenuationToPercent(v);
}

bool DirectShowObject::SetVolume(UINT uPercent) {
  if (!m_pBasicAudio) return false;
  if (m_bMuted) {
    m_uSavedVolume = uPercent;
    return true;
  }
  HRESULT hr = m_pBasicAudio->put_Volume(PercentToAttenuation(uPercent));
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

void DirectShowObject::ToggleMute() {
  if (!m_pBasicAudio) return;
  HRESULT hr;
  if (m_bMuted) {
    m_bMuted = false;
    hr = m_pBasicAudio->put_Volume(PercentToAttenuation(m_uSavedVolume));
  } else {
    m_uSavedVolume = GetVolume();
    hr = m_pBasicAudio->put_Volume(DSBVOLUME_MIN);
    m_bMuted = true;
  }
  if (FAILED(hr)) LogPrintf(GlobalLog, "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
}

// Waits in 100 ms slices. A timeout (E_ABORT) or a graph that is not running (VFW_E_WRONG_STATE)
// just repeats the loop; any other failure ends the thread with 1, and any event other than
// EC_COMPLETE ends it with 0. On completion the graph seeks to the start: when looping it keeps
// running and replays, otherwise it is stopped and the next pass suspends.
DWORD DirectShowObject::Run() {
  if (!m_pMediaEvent) return 1;
  while (!StopRequested()) {
    if (m_nState != 2) {
      Suspend();  // parked until Play or Resume
      continue;
    }
    // Short waits, so a stop request or a stopped graph is noticed.
    LONG code = 0;
    HRESULT hr = m_pMediaEvent->WaitForCompletion(100, &code);
    if (hr == E_ABORT || hr == VFW_E_WRONG_STATE) continue;
    if (FAILED(hr)) {
      LogPrintf(GlobalLog, "m_pMediaEvent->WaitForCompletion FAILED: %x\n", static_cast<unsigned>(hr));
      return 1;
    }
    if (code != EC_COMPLETE) return 0;
    if (m_pMediaPosition) {
      hr = m_pMediaPosition->put_CurrentPosition(0.0);
      if (FAILED(hr))
        LogPrintf(GlobalLog, "m_pMediaPosition->put_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    }
    if (!m_bLoop && m_pMediaControl && m_nState != 1) {
      hr = m_pMediaControl->Stop();
      if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pMediaControl->Stop FAILED: %x\n", static_cast<unsigned>(hr));
      } else {
        Rewind();
        m_nState = 1;
      }
    }
  }
  return 0;
}
