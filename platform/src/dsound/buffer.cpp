// A secondary buffer: its bytes live here and are streamed into an OpenAL
// source in short chunks while it plays, so Lock works on a playing buffer
// and the play cursor follows what OpenAL has consumed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsound_internal.h"

#ifndef AL_ALEXT_PROTOTYPES
#define AL_ALEXT_PROTOTYPES
#endif
#include <AL/alext.h>

namespace dsound {

namespace {

// Chunks of 20 ms queued ahead of the play cursor: a second, so that a
// loaded machine that holds the feeder back for a while is not heard.
constexpr size_t kQueueDepth = 50;

ALenum AlFormat(const WAVEFORMATEX &f) {
  if (f.nChannels == 1) return f.wBitsPerSample == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
  return f.wBitsPerSample == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
}

struct AlScope {
  explicit AlScope(const DeviceCore &core) : lock(AlLock()) { core.MakeCurrent(); }
  std::lock_guard<std::recursive_mutex> lock;
};

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

// Sets up one secondary buffer. The byte store starts as silence: 0x80 for unsigned 8-bit samples,
// 0 for signed 16-bit. A mono buffer without DSBCAPS_CTRL3D is widened to stereo before it reaches
// OpenAL. If the source or its buffer names cannot be made, the object is left with m_source 0 and
// is not registered; CreateSoundBuffer checks Valid() afterwards and releases it.
SecondaryBuffer::SecondaryBuffer(std::shared_ptr<DeviceCore> core, const DSBUFFERDESC &desc,
                                 const WAVEFORMATEX &format)
    : m_core(std::move(core)),
      m_flags(desc.dwFlags),
      m_format(format),
      m_data(desc.dwBufferBytes, format.wBitsPerSample == 8 ? 0x80 : 0),
      m_widenMono(format.nChannels == 1 && !(desc.dwFlags & DSBCAPS_CTRL3D)),
      m_alFormat(m_widenMono ? (format.wBitsPerSample == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16)
                             : AlFormat(format)),
      m_frequency(format.nSamplesPerSec) {
  // Only plain PCM is accepted, so no extra format bytes are kept, and GetFormat copies exactly
  // sizeof(WAVEFORMATEX).
  m_format.cbSize = 0;
  // These starting 3D parameters are what GetAllParameters returns until a SetAllParameters call
  // replaces the whole set.
  m_3d.dwSize = sizeof(DS3DBUFFER);
  m_3d.dwInsideConeAngle = DS3D_DEFAULTCONEANGLE;
  m_3d.dwOutsideConeAngle = DS3D_DEFAULTCONEANGLE;
  m_3d.vConeOrientation = D3DVECTOR{0, 0, 1};
  m_3d.lConeOutsideVolume = DS3D_DEFAULTCONEOUTSIDEVOLUME;
  m_3d.flMinDistance = DS3D_DEFAULTMINDISTANCE;
  m_3d.flMaxDistance = DS3D_DEFAULTMAXDISTANCE;
  m_3d.dwMode = DS3DMODE_NORMAL;

  AlScope scope(*m_core);
  // Clears any error left pending so that the check after alGenSources reflects only that call.
  alGetError();
  alGenSources(1, &m_source);
  if (alGetError() != AL_NO_ERROR) {
    m_source = 0;
    return;
  }
  // These names are made once and recycled for the buffer's life. Each one is either in
  // m_freeNames or recorded in m_queued. Feed never holds more than kQueueDepth of them in the
  // source's queue.
  m_freeNames.resize(kQueueDepth + 1);
  alGenBuffers(static_cast<ALsizei>(m_freeNames.size()), m_freeNames.data());
  if (alGetError() != AL_NO_ERROR) {
    // The source is deleted as well, so a failed buffer holds no AL names and the destructor has
    // nothing to free.
    alDeleteSources(1, &m_source);
    m_source = 0;
    m_freeNames.clear();
    return;
  }
  // The buffer is added to the core's list last, while the lock is held. After that the feeder
  // thread and DeviceCore::ApplyRolloff can reach it, so only a fully built buffer is listed.
  Apply3D();
  m_core->buffers.push_back(this);
}

// The buffer is removed from the list first, so the feeder's next pass no longer sees this
// pointer. A source's queued buffers cannot be deleted while they are attached, so StopSource
// detaches them and returns every name to m_freeNames before both deletes.
SecondaryBuffer::~SecondaryBuffer() {
  AlScope scope(*m_core);
  auto &list = m_core->buffers;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (m_source) {
    StopSource();
    alDeleteSources(1, &m_source);
  }
  if (!m_freeNames.empty()) alDeleteBuffers(static_cast<ALsizei>(m_freeNames.size()), m_freeNames.data());
}

// The 3D interface is handed out only to buffers created with DSBCAPS_CTRL3D; any other buffer
// answers E_NOINTERFACE for it.
HRESULT STDMETHODCALLTYPE SecondaryBuffer::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer)
    *ppv = static_cast<IDirectSoundBuffer *>(this);
  else if (riid == IID_IDirectSound3DBuffer && (m_flags & DSBCAPS_CTRL3D))
    *ppv = static_cast<IDirectSound3DBuffer *>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE SecondaryBuffer::AddRef() { return ++m_refs; }

// The count is returned from the local copy, because the object may already be deleted by the time
// of the return.
ULONG STDMETHODCALLTYPE SecondaryBuffer::Release() {
  ULONG n = --m_refs;
  if (n == 0) delete this;
  return n;
}

// --- streaming -------------------------------------------------------------

void SecondaryBuffer::ReclaimProcessed() {
  // OpenAL finishes queued buffers in order, so each processed buffer is the oldest chunk. Its
  // name goes back to the free list and the front Chunk record is dropped, which keeps m_queued in
  // step with the source's own queue.
  ALint processed = 0;
  alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
  while (processed-- > 0 && !m_queued.empty()) {
    ALuint name = 0;
    alSourceUnqueueBuffers(m_source, 1, &name);
    m_freeNames.push_back(name);
    m_queued.pop_front();
  }
}

// Stopping first marks every queued buffer as processed, so the detach can take them all; every
// recorded name then goes back to the free list. m_playing and the cursors are left for the caller
// to set.
void SecondaryBuffer::StopSource() {
  alSourceStop(m_source);
  alSourcei(m_source, AL_BUFFER, 0);  // unqueues everything
  for (const Chunk &c : m_queued) m_freeNames.push_back(c.name);
  m_queued.clear();
}

// A stopped buffer reports its saved m_playPos. While playing, the reclaim leaves m_queued.front()
// as the chunk being played, and AL_BYTE_OFFSET is read from that chunk onward. The loop walks the
// chunks; for example, with 882-byte chunks at 0 and 882, an offset of 1000 falls 118 bytes into
// the second chunk, giving 1000. The result is rounded down to a block. If the queue is empty or
// the offset runs past it, everything queued has played and the feed position is returned.
DWORD SecondaryBuffer::PlayCursorLocked() {
  if (!m_playing) return m_playPos;
  ReclaimProcessed();
  if (m_queued.empty()) return m_feedPos % m_data.size();
  ALint offset = 0;
  alGetSourcei(m_source, AL_BYTE_OFFSET, &offset);
  DWORD off = offset < 0 ? 0 : static_cast<DWORD>(offset);
  // For widened mono, OpenAL counts two bytes for every byte of m_data, so its offset is halved.
  if (m_widenMono) off /= 2;
  for (const Chunk &c : m_queued) {
    if (off < c.bytes) return c.offset + off - off % m_format.nBlockAlign;
    off -= c.bytes;
  }
  return m_feedPos % m_data.size();
}

// Returns the bytes OpenAL should get for [offset, offset + len) and sets *alBytes. Without
// widening, it points straight into m_data with no copy. With widening, each sample is written
// twice into m_widened; for example, 16-bit samples s0 s1 become s0 s0 s1 s1, 8 bytes in all. The
// result is valid only until the next call, and both callers hand it at once to an OpenAL call
// that copies it.
const void *SecondaryBuffer::AlData(DWORD offset, DWORD len, ALsizei *alBytes) {
  if (!m_widenMono) {
    *alBytes = static_cast<ALsizei>(len);
    return m_data.data() + offset;
  }
  // Both channels get every sample, as a centred mono buffer is heard.
  const size_t bytes = m_format.wBitsPerSample / 8;
  m_widened.resize(size_t{len} * 2);
  for (size_t at = 0; at < len; at += bytes) {
    std::memcpy(&m_widened[2 * at], m_data.data() + offset + at, bytes);
    std::memcpy(&m_widened[2 * at + bytes], m_data.data() + offset + at, bytes);
  }
  *alBytes = static_cast<ALsizei>(m_widened.size());
  return m_widened.data();
}

// An Unlock can change bytes that have already been copied into queued AL buffers. This rewrites
// the overlap in each queued chunk so that the change is heard. When the buffer is stopped or
// nothing is queued, there is nothing to do, because Feed reads m_data fresh.
void SecondaryBuffer::UpdateQueued(DWORD offset, DWORD len) {
  if (!m_playing || m_queued.empty() || len == 0) return;
  ReclaimProcessed();
  const DWORD align = m_format.nBlockAlign ? m_format.nBlockAlign : 1;
  const DWORD scale = m_widenMono ? 2 : 1;
  // Chunks never cross the end of the buffer, so a Lock region that wraps reaches here as two
  // calls from Unlock, and each one is clipped against every chunk.
  for (const Chunk &c : m_queued) {
    const DWORD from = std::max(offset, c.offset);
    const DWORD to = std::min(offset + len, c.offset + c.bytes);
    if (from >= to) continue;
    // The overlap is widened to whole blocks counted from the chunk's start and clamped to the
    // chunk's end. For example, with align 4, a chunk at 880 and a write of 882..890 give start
    // 880 and end 892.
    const DWORD start = from - (from - c.offset) % align;
    DWORD end = to + (align - (to - c.offset) % align) % align;
    end = std::min(end, c.offset + c.bytes);
    ALsizei bytes = 0;
    const void *data = AlData(start, end - start, &bytes);
    // OpenAL Soft writes into a queued buffer; the mixer hears it when it gets there.
    alBufferSubDataSOFT(c.name, m_alFormat, data, static_cast<ALsizei>((start - c.offset) * scale), bytes);
  }
  // Errors from the sub-data writes are discarded here and are not reported to the caller.
  alGetError();
}

// Tops the source's queue up to kQueueDepth chunks, starting at m_feedPos. When the buffer loops,
// feeding wraps to 0; otherwise the end is marked. It then ends a one-shot play that has been
// fully heard, or restarts a source that ran dry. It is called by the feeder thread and by
// GetStatus, Play and SetCurrentPosition, always with the AL lock held and the context current.
void SecondaryBuffer::Feed() {
  if (!m_playing || !m_source) return;
  ReclaimProcessed();
  // About 20 ms per chunk.
  DWORD chunk = std::max<DWORD>(m_format.nAvgBytesPerSec / 50, 256);
  chunk -= chunk % m_format.nBlockAlign;
  const DWORD size = static_cast<DWORD>(m_data.size());
  while (m_queued.size() < kQueueDepth && !m_endQueued && !m_freeNames.empty()) {
    // The last chunk before the end is shortened so that it stops at the end. For example, size
    // 2000 with 882-byte chunks gives 882, 882 and 236.
    DWORD len = std::min(chunk, size - m_feedPos);
    ALuint name = m_freeNames.back();
    m_freeNames.pop_back();
    ALsizei bytes = 0;
    const void *data = AlData(m_feedPos, len, &bytes);
    // The format's own rate is given to OpenAL; SetFrequency changes the source's pitch instead of
    // this rate.
    alBufferData(name, m_alFormat, data, bytes, static_cast<ALsizei>(m_format.nSamplesPerSec));
    alSourceQueueBuffers(m_source, 1, &name);
    m_queued.push_back(Chunk{name, m_feedPos, len});
    m_feedPos += len;
    // A looping buffer continues with the next chunk at 0, so the wrap has no gap. A one-shot
    // buffer stops queuing, and the loop ends.
    if (m_feedPos >= size) {
      if (m_looping)
        m_feedPos = 0;
      else
        m_endQueued = true;
    }
  }
  ALint state = AL_STOPPED;
  alGetSourcei(m_source, AL_SOURCE_STATE, &state);
  if (m_queued.empty()) {
    // A one-shot play has been heard to its end: the buffer stops and rewinds.
    if (m_endQueued) {
      StopSource();
      m_playing = false;
      m_playPos = 0;
      m_endQueued = false;
    }
    return;
  }
  // A source that ran out of queued buffers stops. Playing it again starts from the oldest chunk
  // still queued, which the earlier reclaim left at the front.
  if (state != AL_PLAYING) alSourcePlay(m_source);
}

// Test hook that makes the buffer lost. It stops and rewinds the buffer and fills it with silence.
// restoreFailures is the number of Restore calls that fail before one succeeds; a negative value
// makes every call fail.
void SecondaryBuffer::ForceLost(int restoreFailures) {
  AlScope scope(*m_core);
  if (m_playing) StopSource();
  m_playing = false;
  m_playPos = 0;
  m_lost = true;
  m_restoreFailures = restoreFailures;
  std::fill(m_data.begin(), m_data.end(), static_cast<BYTE>(m_format.wBitsPerSample == 8 ? 0x80 : 0));
}

// --- IDirectSoundBuffer ----------------------------------------------------

HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetCaps(LPDSBCAPS caps) {
  if (!caps || caps->dwSize < sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
  // The reported location is always software: the hardware and deferred bits are cleared, whatever
  // the creation flags held.
  caps->dwFlags = (m_flags & ~(DSBCAPS_LOCHARDWARE | DSBCAPS_LOCDEFER)) | DSBCAPS_LOCSOFTWARE;
  caps->dwBufferBytes = static_cast<DWORD>(m_data.size());
  caps->dwUnlockTransferRate = 0;
  caps->dwPlayCpuOverhead = 0;
  return DS_OK;
}

// The write cursor is m_feedPos, the first byte not yet handed to OpenAL. It can run up to
// kQueueDepth chunks ahead of the play cursor. When stopped, both cursors report the play
// position.
HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
  if (!play && !write) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  DWORD p = PlayCursorLocked();
  if (play) *play = p;
  if (write) *write = m_playing ? m_feedPos % static_cast<DWORD>(m_data.size()) : p;
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetFormat(LPWAVEFORMATEX fmt, DWORD size, LPDWORD written) {
  if (!fmt && !written) return DSERR_INVALIDPARAM;
  if (fmt) {
    if (size < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
    *fmt = m_format;
  }
  // The size reported is always sizeof(WAVEFORMATEX), because cbSize is kept at 0.
  if (written) *written = sizeof(WAVEFORMATEX);
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetVolume(LPLONG volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  AlScope scope(*m_core);
  *volume = m_volume;
  return DS_OK;
}

// SetPan checks the range but stores nothing, so this always reports the centre.
HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetPan(LPLONG pan) {
  if (!pan) return DSERR_INVALIDPARAM;
  if (!(m_flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  *pan = DSBPAN_CENTER;
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetFrequency(LPDWORD frequency) {
  if (!frequency) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  *frequency = m_frequency;
  return DS_OK;
}

// Feed runs first so that a one-shot play that has just ended reports stopped now rather than
// after the feeder's next pass.
HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetStatus(LPDWORD status) {
  if (!status) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  Feed();
  DWORD s = 0;
  if (m_lost) s |= DSBSTATUS_BUFFERLOST;
  if (m_playing) {
    s |= DSBSTATUS_PLAYING;
    if (m_looping) s |= DSBSTATUS_LOOPING;
  }
  *status = s;
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::Initialize(IDirectSound *, LPCDSBUFFERDESC) {
  return DSERR_ALREADYINITIALIZED;
}

// The pointers go straight into m_data, so writes land there at once. They reach OpenAL through
// Feed or, for chunks already queued, through Unlock. For example, size 1000, offset 900 and 300
// bytes give p1 at 900 for 100 bytes and p2 at 0 for 200. Without p2 and b2, only the first part
// is returned.
HRESULT STDMETHODCALLTYPE SecondaryBuffer::Lock(DWORD offset, DWORD bytes, LPVOID *p1, LPDWORD b1, LPVOID *p2,
                                                LPDWORD b2, DWORD flags) {
  if (!p1 || !b1) return DSERR_INVALIDPARAM;
  *p1 = nullptr;
  *b1 = 0;
  if (p2) *p2 = nullptr;
  if (b2) *b2 = 0;
  AlScope scope(*m_core);
  if (m_lost) return DSERR_BUFFERLOST;
  const DWORD size = static_cast<DWORD>(m_data.size());
  // This uses the same write cursor that GetCurrentPosition reports.
  if (flags & DSBLOCK_FROMWRITECURSOR) offset = m_playing ? m_feedPos % size : PlayCursorLocked();
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
  if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
  DWORD first = std::min(bytes, size - offset);
  *p1 = m_data.data() + offset;
  *b1 = first;
  if (bytes > first && p2 && b2) {
    *p2 = m_data.data();
    *b2 = bytes - first;
  }
  return DS_OK;
}

// The position arguments are ignored. A stopped buffer starts from m_playPos, the place where Stop
// or SetCurrentPosition left it. The core's wake-up call spares the feeder its 5 ms wait.
HRESULT STDMETHODCALLTYPE SecondaryBuffer::Play(DWORD, DWORD, DWORD flags) {
  AlScope scope(*m_core);
  if (m_lost) return DSERR_BUFFERLOST;
  bool looping = (flags & DSBPLAY_LOOPING) != 0;
  if (m_playing) {
    // Playing already: only the looping mode changes.
    if (looping && m_endQueued) {
      m_endQueued = false;
      m_feedPos = 0;
    }
    m_looping = looping;
    Feed();
    return DS_OK;
  }
  m_looping = looping;
  m_playing = true;
  m_endQueued = false;
  m_feedPos = m_playPos;
  Feed();
  m_core->wake.notify_all();
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetCurrentPosition(DWORD position) {
  AlScope scope(*m_core);
  // Positions are rounded down to a block; for example, 1001 with a block of 2 becomes 1000.
  if (position >= m_data.size()) return DSERR_INVALIDPARAM;
  position -= position % m_format.nBlockAlign;
  // While playing, the queued audio is dropped and feeding restarts at the new position, so the
  // jump is heard at once.
  if (m_playing) {
    StopSource();
    m_feedPos = position;
    m_endQueued = false;
    Feed();
  } else {
    m_playPos = position;
  }
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetFormat(const WAVEFORMATEX *) { return DSERR_INVALIDCALL; }

// The volume is in hundredths of a decibel, from DSBVOLUME_MIN up to 0, and VolumeToGain turns it
// into the source's gain.
HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetVolume(LONG volume) {
  if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  m_volume = volume;
  alSourcef(m_source, AL_GAIN, VolumeToGain(volume));
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetPan(LONG pan) {
  if (!(m_flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  return DS_OK;
}

// Pitch is the ratio to the format's rate; for example, 44100 on a 22050 Hz buffer gives 2.0.
// OpenAL then consumes bytes faster, and the play cursor follows, since it is read from the
// source's offset.
HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetFrequency(DWORD frequency) {
  if (!(m_flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  if (frequency == DSBFREQUENCY_ORIGINAL) frequency = m_format.nSamplesPerSec;
  if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  m_frequency = frequency;
  alSourcef(m_source, AL_PITCH, static_cast<float>(frequency) / static_cast<float>(m_format.nSamplesPerSec));
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::Stop() {
  AlScope scope(*m_core);
  if (m_playing) {
    // The cursor is read before StopSource, because reading it needs the queue; Play resumes from
    // here.
    m_playPos = PlayCursorLocked();
    StopSource();
    m_playing = false;
    m_endQueued = false;
  }
  return DS_OK;
}

// The pointers must lie inside m_data, which is where Lock points. Their offsets are recovered
// from the pointers, and each region is written into the chunks already queued. A region of zero
// bytes changes nothing.
HRESULT STDMETHODCALLTYPE SecondaryBuffer::Unlock(LPVOID p1, DWORD b1, LPVOID p2, DWORD b2) {
  const BYTE *begin = m_data.data();
  const BYTE *end = begin + m_data.size();
  auto inside = [&](LPVOID p, DWORD n) {
    const BYTE *b = static_cast<const BYTE *>(p);
    return b >= begin && b + n <= end;
  };
  if (!p1 || !inside(p1, b1)) return DSERR_INVALIDPARAM;
  if (p2 && !inside(p2, b2)) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  UpdateQueued(static_cast<DWORD>(static_cast<const BYTE *>(p1) - begin), b1);
  if (p2) UpdateQueued(static_cast<DWORD>(static_cast<const BYTE *>(p2) - begin), b2);
  return DS_OK;
}

// While m_restoreFailures is nonzero every call fails, and a positive count goes down by one each
// time. A successful Restore only clears the lost state; ForceLost cleared the bytes, so the
// caller must refill them.
HRESULT STDMETHODCALLTYPE SecondaryBuffer::Restore() {
  AlScope scope(*m_core);
  if (!m_lost) return DS_OK;
  if (m_restoreFailures != 0) {
    if (m_restoreFailures > 0) --m_restoreFailures;
    return DSERR_BUFFERLOST;
  }
  m_lost = false;
  return DS_OK;
}

// --- IDirectSound3DBuffer ---------------------------------------------------

void SecondaryBuffer::ApplyRolloff(float rolloff) {
  // The listener's rolloff is shared by all sources. Buffers that are not positional keep a
  // rolloff of 0, so distance never attenuates them.
  if (!m_source) return;
  bool positional = (m_flags & DSBCAPS_CTRL3D) && m_3d.dwMode != DS3DMODE_DISABLE;
  alSourcef(m_source, AL_ROLLOFF_FACTOR, positional ? rolloff : 0.0f);
}

// Writes all of m_3d to the source; it needs the AL lock held and the context current. A source
// that is relative and sits at the origin is heard centred and without distance attenuation. In
// head-relative mode, positions are taken relative to the listener.
void SecondaryBuffer::Apply3D() {
  ALfloat v[3];
  if (!(m_flags & DSBCAPS_CTRL3D) || m_3d.dwMode == DS3DMODE_DISABLE) {
    // Heard at the listener, unattenuated.
    const ALfloat zero[3] = {0, 0, 0};
    alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcefv(m_source, AL_POSITION, zero);
    alSourcefv(m_source, AL_VELOCITY, zero);
    alSourcef(m_source, AL_ROLLOFF_FACTOR, 0.0f);
    return;
  }
  alSourcei(m_source, AL_SOURCE_RELATIVE, m_3d.dwMode == DS3DMODE_HEADRELATIVE ? AL_TRUE : AL_FALSE);
  ToAl(m_3d.vPosition, v);
  alSourcefv(m_source, AL_POSITION, v);
  ToAl(m_3d.vVelocity, v);
  alSourcefv(m_source, AL_VELOCITY, v);
  ToAl(m_3d.vConeOrientation, v);
  alSourcefv(m_source, AL_DIRECTION, v);
  alSourcef(m_source, AL_CONE_INNER_ANGLE, static_cast<float>(m_3d.dwInsideConeAngle));
  alSourcef(m_source, AL_CONE_OUTER_ANGLE, static_cast<float>(m_3d.dwOutsideConeAngle));
  // The outside volume is in hundredths of a decibel, like a buffer's volume.
  alSourcef(m_source, AL_CONE_OUTER_GAIN, VolumeToGain(m_3d.lConeOutsideVolume));
  // With the clamped exponent model set in OpenCore, gain is (distance / min)^-rolloff, with the
  // distance held between min and max. For example, rolloff 1 and min 1 give 0.25 at distance 4.
  alSourcef(m_source, AL_REFERENCE_DISTANCE, m_3d.flMinDistance);
  alSourcef(m_source, AL_MAX_DISTANCE, m_3d.flMaxDistance);
  alSourcef(m_source, AL_ROLLOFF_FACTOR, m_core->listener.flRolloffFactor);
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetAllParameters(LPDS3DBUFFER p) {
  if (!p || p->dwSize < sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  *p = m_3d;
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetConeAngles(LPDWORD inside, LPDWORD outside) {
  if (!inside || !outside) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  *inside = m_3d.dwInsideConeAngle;
  *outside = m_3d.dwOutsideConeAngle;
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetConeOrientation(D3DVECTOR *v) {
  if (!v) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  *v = m_3d.vConeOrientation;
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetConeOutsideVolume(LPLONG volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  *volume = m_3d.lConeOutsideVolume;
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetMaxDistance(D3DVALUE *d) {
  if (!d) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  *d = m_3d.flMaxDistance;
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetMinDistance(D3DVALUE *d) {
  if (!d) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  *d = m_3d.flMinDistance;
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetMode(LPDWORD mode) {
  if (!mode) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  *mode = m_3d.dwMode;
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetPosition(D3DVECTOR *v) {
  if (!v) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  *v = m_3d.vPosition;
  return DS_OK;
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::GetVelocity(D3DVECTOR *v) {
  if (!v) return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  *v = m_3d.vVelocity;
  return DS_OK;
}

// Deferred settings are applied at once.
HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetAllParameters(LPCDS3DBUFFER p, DWORD) {
  // Every field is checked before anything is stored, so a rejected call leaves the buffer as it
  // was. The negated comparisons also reject NaN distances.
  if (!p || p->dwSize < sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
  auto finite = [](const D3DVECTOR &v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); };
  if (!finite(p->vPosition) || !finite(p->vVelocity) || !finite(p->vConeOrientation) ||
      p->dwInsideConeAngle > DS3D_MAXCONEANGLE || p->dwOutsideConeAngle > DS3D_MAXCONEANGLE ||
      p->dwInsideConeAngle > p->dwOutsideConeAngle || p->lConeOutsideVolume < DSBVOLUME_MIN ||
      p->lConeOutsideVolume > DSBVOLUME_MAX || !(p->flMinDistance > 0.0f) || !Finite(p->flMinDistance) ||
      !(p->flMaxDistance >= p->flMinDistance) || p->dwMode > DS3DMODE_DISABLE)
    return DSERR_INVALIDPARAM;
  AlScope scope(*m_core);
  m_3d = *p;
  m_3d.dwSize = sizeof(DS3DBUFFER);
  Apply3D();
  return DS_OK;
}

// Each single-value setter copies the current set, changes one field and goes through
// SetAllParameters, so all of them share one validation. For example, a cone's inside angle larger
// than its outside angle is rejected.
HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetConeAngles(DWORD inside, DWORD outside, DWORD apply) {
  DS3DBUFFER p{};
  p.dwSize = sizeof(p);
  GetAllParameters(&p);
  p.dwInsideConeAngle = inside;
  p.dwOutsideConeAngle = outside;
  return SetAllParameters(&p, apply);
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z,
                                                              DWORD apply) {
  DS3DBUFFER p{};
  p.dwSize = sizeof(p);
  GetAllParameters(&p);
  p.vConeOrientation = D3DVECTOR{x, y, z};
  return SetAllParameters(&p, apply);
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetConeOutsideVolume(LONG volume, DWORD apply) {
  DS3DBUFFER p{};
  p.dwSize = sizeof(p);
  GetAllParameters(&p);
  p.lConeOutsideVolume = volume;
  return SetAllParameters(&p, apply);
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetMaxDistance(D3DVALUE d, DWORD apply) {
  DS3DBUFFER p{};
  p.dwSize = sizeof(p);
  GetAllParameters(&p);
  p.flMaxDistance = d;
  return SetAllParameters(&p, apply);
}

// A minimum above the current maximum fails the check in SetAllParameters, so the maximum has to
// be raised first.
HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetMinDistance(D3DVALUE d, DWORD apply) {
  DS3DBUFFER p{};
  p.dwSize = sizeof(p);
  GetAllParameters(&p);
  p.flMinDistance = d;
  return SetAllParameters(&p, apply);
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetMode(DWORD mode, DWORD apply) {
  DS3DBUFFER p{};
  p.dwSize = sizeof(p);
  GetAllParameters(&p);
  p.dwMode = mode;
  return SetAllParameters(&p, apply);
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  DS3DBUFFER p{};
  p.dwSize = sizeof(p);
  GetAllParameters(&p);
  p.vPosition = D3DVECTOR{x, y, z};
  return SetAllParameters(&p, apply);
}

HRESULT STDMETHODCALLTYPE SecondaryBuffer::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  DS3DBUFFER p{};
  p.dwSize = sizeof(p);
  GetAllParameters(&p);
  p.vVelocity = D3DVECTOR{x, y, z};
  return SetAllParameters(&p, apply);
}

}  // namespace dsound
