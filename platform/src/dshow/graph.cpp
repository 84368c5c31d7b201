// The filter graph: one audio file (Ogg Vorbis or PCM WAVE by our readers,
// MP3, FLAC, Opus and the other formats libsndfile reads) decoded on the
// graph's own thread into a streaming OpenAL source of the DirectSound layer's
// device.
#include <dshow.h>
#include <mmsystem.h>
#include <platform/diagnostics.h>
#include <platform/files.h>
#include <platform/sound.h>
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../dsound/dsound_internal.h"

// Plays one audio file through a COM filter graph that offers graph building, media control,
// completion events, position and volume. RenderFile sniffs the file's first bytes to choose a
// decoder, checks its format, and creates an OpenAL source with a pool of buffers on the
// DirectSound layer's shared device. A worker thread, started with the graph, runs only while the
// state is Running: it takes back played buffers, decodes 50 ms chunks into free ones until the
// queue is full, keeps the source playing, and flags completion once the stream ends and the queue
// drains. All graph state is guarded by m_mutex, always taken before AlLock, and every OpenAL call
// makes the device current first. Stop and seeks drop the queue and restart decoding from a known
// frame.
DEFINE_GUID_VALUE(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
                  0x70);
DEFINE_GUID_VALUE(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
                  0x70);
DEFINE_GUID_VALUE(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
                  0x70);
DEFINE_GUID_VALUE(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
                  0x70);
DEFINE_GUID_VALUE(IID_IMediaPosition, 0x56A868B2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
                  0x70);
DEFINE_GUID_VALUE(IID_IBasicAudio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
                  0x70);
DEFINE_GUID_VALUE(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
                  0x70);

namespace {

using dsound::AlLock;

// 16-bit or 8-bit PCM from a file, with seeking by time.
class Decoder {
 public:
  // Decoders are used only under the graph's m_mutex, by the API calls and the worker alike.
  virtual ~Decoder() = default;
  // Bytes read; 0 at the end; negative on a decoding error.
  virtual long Read(char *dest, long bytes) = 0;
  virtual bool Seek(double seconds) = 0;
  virtual double Duration() = 0;
  // What may take time (reading the whole file), once its header is accepted.
  virtual void Prepare() {}
  // As the file's header says them, before anything is sized from them.
  unsigned long fileChannels = 0, fileRate = 0;
  // As played, once the header is within the bounds.
  int channels = 0;
  int rate = 0;
  int bits = 16;
};

// Ogg Vorbis through libvorbisfile, always decoded as 16-bit samples.
class OggDecoder final : public Decoder {
 public:
  // After a successful ov_open the file belongs to m_vf and is closed by ov_clear. m_open is set
  // before the info checks, so a later rejection is still cleared by the destructor.
  bool Open(const std::string &path) {
    FILE *file = PlatformFOpenRegularFile(path.c_str());
    if (!file) return false;
    if (ov_open(file, &m_vf, nullptr, 0) < 0) {
      std::fclose(file);  // a failed ov_open leaves the file to its caller
      return false;
    }
    m_open = true;
    vorbis_info *info = ov_info(&m_vf, -1);
    if (!info || info->channels < 1 || info->rate < 1) return false;
    fileChannels = static_cast<unsigned long>(info->channels);
    fileRate = static_cast<unsigned long>(info->rate);
    channels = info->channels;
    rate = static_cast<int>(std::min<unsigned long>(fileRate, kPlatformMaxSampleRate));
    return true;
  }
  ~OggDecoder() override {
    if (m_open) ov_clear(&m_vf);
  }
  // ov_read is asked for little-endian, 2-byte, signed samples, at most 4096 bytes per call. A
  // hole in the data is skipped and the loop reads on; an error after some data returns the data
  // already read.
  long Read(char *dest, long bytes) override {
    int section = 0;
    long done = 0;
    while (done < bytes) {
      long n = ov_read(&m_vf, dest + done, static_cast<int>(std::min<long>(bytes - done, 4096)), 0, 2, 1,
                       &section);
      if (n == OV_HOLE) continue;
      if (n < 0) return done > 0 ? done : n;
      if (n == 0) break;
      done += n;
    }
    return done;
  }
  bool Seek(double seconds) override { return ov_time_seek(&m_vf, seconds) == 0; }
  // A negative total, the library's error result, becomes 0.
  double Duration() override {
    double t = ov_time_total(&m_vf, -1);
    return t > 0 ? t : 0.0;
  }

 private:
  OggVorbis_File m_vf{};
  bool m_open = false;
};

// PCM WAVE through mmio, 8- or 16-bit, mono or stereo only.
class WaveDecoder final : public Decoder {
 public:
  // Block align must equal channels times bytes per sample, e.g. 2 × 16 / 8 = 4 for 16-bit stereo.
  // After leaving fmt, the search for data restarts just past the RIFF form type, so a data chunk
  // placed before fmt is found too. m_h is set before any check, so the destructor closes it on
  // every failure.
  bool Open(const std::string &path) {
    m_h = mmioOpenA(const_cast<LPSTR>(path.c_str()), nullptr, MMIO_ALLOCBUF | MMIO_READ);
    if (!m_h) return false;
    MMCKINFO riff{};
    if (mmioDescend(m_h, &riff, nullptr, 0) != 0 || riff.ckid != FOURCC_RIFF ||
        riff.fccType != mmioFOURCC('W', 'A', 'V', 'E'))
      return false;
    MMCKINFO fmt{};
    fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
    if (mmioDescend(m_h, &fmt, &riff, MMIO_FINDCHUNK) != 0 || fmt.cksize < sizeof(PCMWAVEFORMAT))
      return false;
    PCMWAVEFORMAT pcm;
    if (mmioRead(m_h, reinterpret_cast<HPSTR>(&pcm), sizeof(pcm)) != sizeof(pcm)) return false;
    if (pcm.wf.wFormatTag != WAVE_FORMAT_PCM || (pcm.wBitsPerSample != 8 && pcm.wBitsPerSample != 16) ||
        pcm.wf.nChannels < 1 || pcm.wf.nChannels > 2 || pcm.wf.nSamplesPerSec == 0 ||
        pcm.wf.nBlockAlign != pcm.wf.nChannels * pcm.wBitsPerSample / 8)
      return false;
    mmioAscend(m_h, &fmt, 0);
    MMCKINFO data{};
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (mmioSeek(m_h, static_cast<LONG>(riff.dwDataOffset + 4), SEEK_SET) == -1 ||
        mmioDescend(m_h, &data, &riff, MMIO_FINDCHUNK) != 0)
      return false;
    LONG end = mmioSeek(m_h, 0, SEEK_END);
    m_dataOffset = data.dwDataOffset;
    // The data size is capped to what the file really holds after the chunk start, then cut to
    // whole blocks: a 1000-byte chunk with 998 bytes present and block 4 becomes 996.
    m_dataSize = std::min<DWORD>(data.cksize, end > 0 ? static_cast<DWORD>(end) - m_dataOffset : 0);
    m_dataSize -= m_dataSize % pcm.wf.nBlockAlign;
    fileChannels = pcm.wf.nChannels;
    fileRate = pcm.wf.nSamplesPerSec;
    channels = pcm.wf.nChannels;
    rate = static_cast<int>(std::min<unsigned long>(fileRate, kPlatformMaxSampleRate));
    bits = pcm.wBitsPerSample;
    m_blockAlign = pcm.wf.nBlockAlign;
    // Leaves the file positioned at the first data byte.
    return Seek(0);
  }
  ~WaveDecoder() override {
    if (m_h) mmioClose(m_h, 0);
  }
  // Reads never pass the end of the data chunk; once it is reached the result is 0.
  long Read(char *dest, long bytes) override {
    long n = std::min<long>(bytes, static_cast<long>(m_dataSize - m_pos));
    if (n <= 0) return 0;
    LONG got = mmioRead(m_h, dest, n);
    if (got < 0) return -1;
    m_pos += static_cast<DWORD>(got);
    return got;
  }
  // Seconds are floored to whole frames: 1.5 s at 22050 Hz with block 4 gives 33075 frames, 132300
  // bytes, capped at the data size.
  bool Seek(double seconds) override {
    double bytes = std::floor(seconds * rate) * m_blockAlign;
    DWORD pos = bytes <= 0 ? 0 : static_cast<DWORD>(std::min<double>(bytes, m_dataSize));
    if (mmioSeek(m_h, static_cast<LONG>(m_dataOffset + pos), SEEK_SET) == -1) return false;
    m_pos = pos;
    return true;
  }
  double Duration() override {
    return m_blockAlign && rate ? static_cast<double>(m_dataSize / m_blockAlign) / rate : 0.0;
  }

 private:
  HMMIO m_h = nullptr;
  DWORD m_dataOffset = 0, m_dataSize = 0, m_pos = 0, m_blockAlign = 1;
};

// Every other format libsndfile reads, as 16-bit PCM; more than two channels
// are mixed down to stereo (even channels left, odd ones right).
class SndfileDecoder final : public Decoder {
 public:
  bool Open(const std::string &path) {
    m_stream = PlatformFOpenRegularFile(path.c_str());
    if (!m_stream) return false;
    SF_INFO info{};
    // SF_FALSE keeps the descriptor open after sf_close; the destructor then closes the FILE that
    // owns it.
    m_file = sf_open_fd(fileno(m_stream), SFM_READ, &info, SF_FALSE);
    if (!m_file || info.channels < 1 || info.samplerate <= 0) return false;
    fileChannels = static_cast<unsigned long>(info.channels);
    fileRate = static_cast<unsigned long>(info.samplerate);
    m_sourceChannels = info.channels;
    channels = std::min(info.channels, 2);
    rate = static_cast<int>(std::min<unsigned long>(fileRate, kPlatformMaxSampleRate));
    m_frames = info.frames;
    return true;
  }
  void Prepare() override {
    // Floating-point data is scaled to the 16-bit range, clipped; libsndfile
    // reads the whole file for its peak.
    sf_command(m_file, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
  }
  ~SndfileDecoder() override {
    if (m_file) sf_close(m_file);
    if (m_stream) std::fclose(m_stream);
  }
  // The frame count comes from the requested bytes at 2 bytes per played channel. Five source
  // channels are averaged as 0, 2, 4 to the left and 1, 3 to the right, so each output frame is 4
  // bytes.
  long Read(char *dest, long bytes) override {
    const sf_count_t frames = bytes / (channels * 2);
    if (frames <= 0) return 0;
    if (m_sourceChannels <= 2) {
      sf_count_t got = sf_readf_short(m_file, reinterpret_cast<short *>(dest), frames);
      return got < 0 ? -1 : static_cast<long>(got * channels * 2);
    }
    m_mix.resize(static_cast<size_t>(frames * m_sourceChannels));
    sf_count_t got = sf_readf_short(m_file, m_mix.data(), frames);
    if (got < 0) return -1;
    short *out = reinterpret_cast<short *>(dest);
    for (sf_count_t f = 0; f < got; ++f) {
      long sum[2] = {0, 0}, count[2] = {0, 0};
      for (int c = 0; c < m_sourceChannels; ++c) {
        sum[c & 1] += m_mix[static_cast<size_t>(f * m_sourceChannels + c)];
        ++count[c & 1];
      }
      out[2 * f] = static_cast<short>(sum[0] / count[0]);
      out[2 * f + 1] = static_cast<short>(sum[1] / count[1]);
    }
    return static_cast<long>(got * 4);
  }
  // Seconds are rounded to the nearest frame.
  bool Seek(double seconds) override {
    return sf_seek(m_file, static_cast<sf_count_t>(std::llround(seconds * rate)), SEEK_SET) >= 0;
  }
  double Duration() override { return m_frames > 0 ? static_cast<double>(m_frames) / rate : 0.0; }

 private:
  FILE *m_stream = nullptr;  // its descriptor is libsndfile's file
  SNDFILE *m_file = nullptr;
  int m_sourceChannels = 0;
  sf_count_t m_frames = 0;
  std::vector<short> m_mix;
};

// The first call measures the length with its terminator, which the resize removes; a failed
// conversion gives an empty path. Backslashes become slashes.
std::string ToUtf8Path(LPCWSTR wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Chunks of 50 ms decoded ahead: a second, as the DirectSound buffers keep.
constexpr size_t kQueued = 20;

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEvent,
                          public IMediaPosition,
                          public IBasicAudio {
 public:
  // The worker runs for the graph's whole life but decodes only while Running.
  FilterGraph() {
    m_worker = std::thread([this] { Work(); });
  }
  // The worker is joined before any OpenAL object is freed. Dropping the queue returns every
  // queued buffer to m_free, so deleting m_free frees all of them; m_core is set only when
  // RenderFile created them.
  ~FilterGraph() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_quit = true;
    }
    m_cv.notify_all();
    m_worker.join();
    if (m_core) {
      std::lock_guard<std::recursive_mutex> al(AlLock());
      m_core->MakeCurrent();
      DropQueueLocked();
      alDeleteSources(1, &m_source);
      alDeleteBuffers(static_cast<ALsizei>(m_free.size()), m_free.data());
    }
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is given the IGraphBuilder pointer, so every query for it gets the same identity.
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder)
      *ppv = static_cast<IGraphBuilder *>(this);
    else if (riid == IID_IMediaControl)
      *ppv = static_cast<IMediaControl *>(this);
    else if (riid == IID_IMediaEvent)
      *ppv = static_cast<IMediaEvent *>(this);
    else if (riid == IID_IMediaPosition)
      *ppv = static_cast<IMediaPosition *>(this);
    else if (riid == IID_IBasicAudio)
      *ppv = static_cast<IBasicAudio *>(this);
    else
      return E_NOINTERFACE;  // no video: no IVideoWindow
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR playList) override {
    if (!file || playList) return E_INVALIDARG;
    // Every failure below is logged with the path and returns before any graph state changes.
    std::string path = ToUtf8Path(file);
    // A regular file only: the open of a FIFO would wait for a writer, a
    // device would never end. Each decoder opens it the same way again.
    FILE *f = PlatformFOpenRegularFile(path.c_str());
    if (!f) {
      const int error = errno;
      PlatformLogf("Media graph: \"%s\" is not played: %s", path.c_str(),
                   PlatformOpenErrorText(error).c_str());
      return error == kPlatformNotRegularFile ? E_ACCESSDENIED : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    char magic[12] = {};
    size_t got = std::fread(magic, 1, sizeof(magic), f);
    std::fclose(f);
    // Magic bytes pick the reader; an unknown header or a failed Ogg or WAVE open falls back to
    // libsndfile.
    std::unique_ptr<Decoder> decoder;
    if (got >= 4 && std::memcmp(magic, "OggS", 4) == 0) {
      auto ogg = std::make_unique<OggDecoder>();
      if (ogg->Open(path)) decoder = std::move(ogg);
    } else if (got >= 12 && std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "WAVE", 4) == 0) {
      auto wave = std::make_unique<WaveDecoder>();
      if (wave->Open(path)) decoder = std::move(wave);
    }
    if (!decoder) {
      auto other = std::make_unique<SndfileDecoder>();
      if (other->Open(path)) decoder = std::move(other);
    }
    if (!decoder) {
      PlatformLogf("Media graph: \"%s\" is not played: no sound format that it reads", path.c_str());
      return VFW_E_UNSUPPORTED_STREAM;
    }
    // Buffers are sized from the format: it is checked first.
    const std::string problem = PlatformSoundFormatProblem(decoder->fileChannels, decoder->fileRate);
    if (!problem.empty()) {
      PlatformLogf("Media graph: \"%s\" is not played: %s", path.c_str(), problem.c_str());
      return VFW_E_UNSUPPORTED_STREAM;
    }
    if (decoder->channels > 2) {  // only Ogg Vorbis: libsndfile's files are mixed down
      PlatformLogf("Media graph: \"%s\" is not played: %d channels (1 or 2 are played from Ogg Vorbis)",
                   path.c_str(), decoder->channels);
      return VFW_E_UNSUPPORTED_STREAM;
    }
    // The format is checked and the device found before Prepare, which may read the whole file.
    std::shared_ptr<dsound::DeviceCore> core = dsound::SharedCore();
    if (!core) return VFW_E_NO_AUDIO_HARDWARE;
    decoder->Prepare();

    // m_mutex then AlLock, the same order as Work and the other methods.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_decoder) return VFW_E_WRONG_STATE;  // one file per graph
    std::lock_guard<std::recursive_mutex> al(AlLock());
    core->MakeCurrent();
    alGetError();
    alGenSources(1, &m_source);
    // One buffer more than the queue can hold.
    m_free.resize(kQueued + 1);
    alGenBuffers(static_cast<ALsizei>(m_free.size()), m_free.data());
    if (alGetError() != AL_NO_ERROR) return E_OUTOFMEMORY;
    alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(m_source, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcef(m_source, AL_GAIN, dsound::VolumeToGain(m_volume));
    m_core = std::move(core);
    m_decoder = std::move(decoder);
    if (m_decoder->channels == 1)
      m_format = m_decoder->bits == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
    else
      m_format = m_decoder->bits == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
    // Bytes per frame: 4 for 16-bit stereo, 1 for 8-bit mono.
    m_frameBytes = m_decoder->channels * m_decoder->bits / 8;
    return S_OK;
  }

  // IMediaControl
  HRESULT STDMETHODCALLTYPE Run() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_decoder) return VFW_E_WRONG_STATE;
    // From Paused the queued audio resumes; from Stopped the queue is empty, and the worker fills
    // and starts the source once woken.
    if (m_state == State_Paused) {
      std::lock_guard<std::recursive_mutex> al(AlLock());
      m_core->MakeCurrent();
      if (!m_queue.empty()) alSourcePlay(m_source);
    }
    m_state = State_Running;
    m_cv.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_decoder) return VFW_E_WRONG_STATE;
    std::lock_guard<std::recursive_mutex> al(AlLock());
    m_core->MakeCurrent();
    // Pausing keeps the queue, so Run resumes from the same sample.
    alSourcePause(m_source);
    m_state = State_Paused;
    m_cv.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_decoder) return S_OK;
    // Seeking to the current position drops the queue while keeping m_baseFrame, so a later Run
    // resumes where playback stood.
    if (m_state != State_Stopped) SeekLocked(PositionLocked());  // keep the place, drop the queue
    m_state = State_Stopped;
    m_cv.notify_all();
    return S_OK;
  }
  // The timeout is not used; the state is always final.
  HRESULT STDMETHODCALLTYPE GetState(LONG, OAFilterState *state) override {
    if (!state) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *state = m_state;
    return S_OK;
  }

  // IMediaEvent
  HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG msTimeout, LONG *code) override {
    if (!code) return E_POINTER;
    *code = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    auto done = [this] { return m_complete || m_state != State_Running || m_quit; };
    if (msTimeout < 0)
      m_cv.wait(lock, done);
    else
      m_cv.wait_for(lock, std::chrono::milliseconds(msTimeout), done);
    // The completion is reported once: the flag is cleared, and the worker does not raise it again
    // before a seek.
    if (m_complete) {
      m_complete = false;
      *code = EC_COMPLETE;
      return S_OK;
    }
    // Leaving Running gives VFW_E_WRONG_STATE; a timeout while still running gives E_ABORT.
    return m_state != State_Running ? VFW_E_WRONG_STATE : E_ABORT;
  }

  // IMediaPosition
  HRESULT STDMETHODCALLTYPE get_Duration(REFTIME *length) override {
    if (!length) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_decoder) return VFW_E_WRONG_STATE;
    *length = m_decoder->Duration();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_decoder) return VFW_E_WRONG_STATE;
    if (!std::isfinite(t)) return E_INVALIDARG;
    // The time is clamped to the file; the queue is dropped, and the notify wakes the worker to
    // refill from there.
    SeekLocked(std::clamp(t, 0.0, m_decoder->Duration()));
    m_cv.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME *t) override {
    if (!t) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_decoder) return VFW_E_WRONG_STATE;
    *t = PositionLocked();
    return S_OK;
  }

  // IBasicAudio
  HRESULT STDMETHODCALLTYPE put_Volume(LONG volume) override {
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_volume = volume;
    if (m_core) {
      std::lock_guard<std::recursive_mutex> al(AlLock());
      m_core->MakeCurrent();
      alSourcef(m_source, AL_GAIN, dsound::VolumeToGain(volume));
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Volume(LONG *volume) override {
    if (!volume) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *volume = m_volume;
    return S_OK;
  }

 private:
  // frames counts the chunk's sample frames, for position keeping.
  struct Chunk {
    ALuint name;
    uint64_t frames;
  };

  // Caller holds m_mutex and AlLock.
  void DropQueueLocked() {
    alSourceStop(m_source);
    alSourcei(m_source, AL_BUFFER, 0);
    for (const Chunk &c : m_queue) m_free.push_back(c.name);
    m_queue.clear();
  }
  // Each processed buffer goes back to m_free and its frames into m_baseFrame, so m_baseFrame is
  // always the first frame of the queue's front chunk.
  void ReclaimLocked() {
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0 && !m_queue.empty()) {
      ALuint name = 0;
      alSourceUnqueueBuffers(m_source, 1, &name);
      m_free.push_back(name);
      m_baseFrame += m_queue.front().frames;
      m_queue.pop_front();
    }
  }
  // Position is m_baseFrame plus the source's offset into the queue: base 88200 and offset 1000 at
  // 44100 Hz give about 2.023 s. AlLock is recursive, so callers already holding it can call this.
  double PositionLocked() {
    uint64_t frame = m_baseFrame;
    if (!m_queue.empty()) {
      std::lock_guard<std::recursive_mutex> al(AlLock());
      m_core->MakeCurrent();
      ReclaimLocked();
      ALint offset = 0;
      alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
      frame = m_baseFrame + static_cast<uint64_t>(std::max(offset, 0));
    }
    return static_cast<double>(frame) / m_decoder->rate;
  }
  // The base frame is set from the requested time, rounded, and the end and completion flags are
  // cleared so an ended file plays again.
  void SeekLocked(double t) {
    std::lock_guard<std::recursive_mutex> al(AlLock());
    m_core->MakeCurrent();
    DropQueueLocked();
    m_decoder->Seek(t);
    m_baseFrame = static_cast<uint64_t>(std::llround(t * m_decoder->rate));
    m_endOfStream = false;
    m_completeSent = false;
    m_complete = false;
  }

  // m_mutex is held throughout except during the wait, so API calls run only between passes.
  void Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<char> chunk;
    while (!m_quit) {
      if (m_state == State_Running && m_decoder) {
        {
          std::lock_guard<std::recursive_mutex> al(AlLock());
          m_core->MakeCurrent();
          ReclaimLocked();
        }
        // One chunk is a twentieth of the rate in frames, at least one: 44100 Hz stereo 16-bit
        // gives 2205 frames, 8820 bytes.
        long bytes = static_cast<long>(std::max(m_decoder->rate / 20, 1)) * m_frameBytes;  // 50 ms
        chunk.resize(static_cast<size_t>(bytes));
        while (m_queue.size() < kQueued && !m_endOfStream && !m_free.empty()) {
          // Decoding holds only this graph's lock: the other sounds go on.
          long n = m_decoder->Read(chunk.data(), bytes);
          // A partial frame at the end of a read is dropped, so every buffer holds whole frames.
          n -= n > 0 ? n % m_frameBytes : 0;
          if (n <= 0) {
            m_endOfStream = true;  // end, or a stream that cannot be decoded further
            break;
          }
          std::lock_guard<std::recursive_mutex> al(AlLock());
          m_core->MakeCurrent();
          ALuint name = m_free.back();
          m_free.pop_back();
          alBufferData(name, m_format, chunk.data(), static_cast<ALsizei>(n), m_decoder->rate);
          alSourceQueueBuffers(m_source, 1, &name);
          m_queue.push_back(Chunk{name, static_cast<uint64_t>(n / m_frameBytes)});
        }
        std::lock_guard<std::recursive_mutex> al(AlLock());
        m_core->MakeCurrent();
        // Completion waits until every queued buffer has been played and taken back by
        // ReclaimLocked.
        if (m_queue.empty()) {
          if (m_endOfStream && !m_completeSent) {
            m_completeSent = true;
            m_complete = true;
            m_cv.notify_all();
          }
        } else {
          ALint st = AL_STOPPED;
          alGetSourcei(m_source, AL_SOURCE_STATE, &st);
          // Starts the source the first time and after it ran dry, which OpenAL reports as
          // stopped.
          if (st != AL_PLAYING) alSourcePlay(m_source);
        }
      }
      // Wakes on a notify or every 10 ms to keep the queue topped up.
      m_cv.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

  std::atomic<ULONG> m_refs{1};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::thread m_worker;
  bool m_quit = false;
  std::shared_ptr<dsound::DeviceCore> m_core;
  std::unique_ptr<Decoder> m_decoder;
  ALuint m_source = 0;
  ALenum m_format = AL_FORMAT_STEREO16;
  int m_frameBytes = 4;
  std::vector<ALuint> m_free;
  std::deque<Chunk> m_queue;
  // Frame of the front queued chunk, or of the decoder's position when nothing is queued.
  uint64_t m_baseFrame = 0;
  OAFilterState m_state = State_Stopped;
  bool m_endOfStream = false;
  bool m_complete = false;
  // m_complete is consumed by WaitForCompletion; m_completeSent stops the worker from raising it
  // again until a seek clears both.
  bool m_completeSent = false;
  LONG m_volume = 0;
};

}  // namespace

// Only the filter graph class exists. The query adds the caller's reference and the Release drops
// the creation one, so a failed query deletes the graph, joining its worker.
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD, REFIID riid, LPVOID *ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  if (rclsid != CLSID_FilterGraph) return REGDB_E_CLASSNOTREG;
  auto *graph = new FilterGraph();
  HRESULT hr = static_cast<IGraphBuilder *>(graph)->QueryInterface(riid, ppv);
  static_cast<IGraphBuilder *>(graph)->Release();
  return hr;
}
