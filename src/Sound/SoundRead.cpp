/*
 * Reads audio for playback in two formats: RIFF/WAVE through the multimedia I/O (mmio) calls, and
 * Ogg Vorbis through vorbisfile. Each can come from an RCDATA resource in the executable or from a
 * named file. For WAVE, ReadMMIO checks the RIFF header and copies the fmt chunk into a heap
 * WAVEFORMATEX. WaveStartDataRead then positions the file at the data chunk, and WaveReadFile
 * copies bytes while counting down the chunk size held in the MMCKINFO. CWaveSoundRead keeps the
 * handle, format and chunk records together, so Open must succeed before Read, and Reset restarts
 * at the first data byte. COggSoundRead feeds vorbisfile from memory callbacks or a FILE and
 * reports a 16-bit PCM format.
 */
#include "Engine/Sound/SoundRead.h"

#include <platform/files.h>
#include <platform/sound.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "Engine/Utils/Log.h"

namespace {

// A nonzero id takes priority over the name. A zero id with a null or empty name gives null, which
// sends both Open methods to their file-path branch.
HRSRC FindSoundResource(DWORD id, const char *name) {
  if (id != 0) return FindResourceA(nullptr, MAKEINTRESOURCEA(id), RT_RCDATA);
  if (!name || !*name) return nullptr;
  return FindResourceA(nullptr, name, RT_RCDATA);
}

// Format blocks are allocated as BYTE arrays sized for their extra bytes, so they are freed the
// same way. Nulling the reference makes a second call a no-op.
void FreeFormat(WAVEFORMATEX *&format) {
  delete[] reinterpret_cast<BYTE *>(format);
  format = nullptr;
}

}  // namespace

// --- WAVE ----------------------------------------------------------------------

HRESULT ReadMMIO(HMMIO hmmioIn, MMCKINFO *pckInRIFF, WAVEFORMATEX **ppwfxInfo) {
  *ppwfxInfo = nullptr;
  // With no parent, the descend reads the RIFF header at the current position. pckInRIFF receives
  // the form type and data offset that WaveStartDataRead later seeks from.
  MMRESULT mr = mmioDescend(hmmioIn, pckInRIFF, nullptr, 0);
  if (mr != 0) {
    LogPrintf(GlobalLog, "  ReadMMIO error: mmioDescend returned %x\n", mr);
    return E_FAIL;
  }
  if (pckInRIFF->ckid != FOURCC_RIFF || pckInRIFF->fccType != mmioFOURCC('W', 'A', 'V', 'E')) {
    LogPrintf(GlobalLog, "  ReadMMIO error: not RIFF/WAVE format\n");
    return E_FAIL;
  }
  MMCKINFO ckIn{};
  ckIn.ckid = mmioFOURCC('f', 'm', 't', ' ');
  // MMIO_FINDCHUNK searches only inside the RIFF chunk for the fmt subchunk and leaves the file at
  // its first byte.
  mr = mmioDescend(hmmioIn, &ckIn, pckInRIFF, MMIO_FINDCHUNK);
  if (mr != 0) {
    LogPrintf(GlobalLog, "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x\n", mr);
    return E_FAIL;
  }
  // The chunk must hold at least the PCMWAVEFORMAT fields before they are read.
  if (ckIn.cksize < sizeof(PCMWAVEFORMAT)) {
    LogPrintf(GlobalLog, "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }
  PCMWAVEFORMAT pcm;
  if (mmioRead(hmmioIn, reinterpret_cast<HPSTR>(&pcm), sizeof(pcm)) != sizeof(pcm)) {
    LogPrintf(GlobalLog, "  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }
  // Channel count and rate are checked before any allocation; a non-empty text is the reason the
  // stream is rejected.
  const std::string problem = PlatformSoundFormatProblem(pcm.wf.nChannels, pcm.wf.nSamplesPerSec);
  if (!problem.empty()) {
    LogPrintf(GlobalLog, "  ReadMMIO error: %s\n", problem.c_str());
    return E_FAIL;
  }
  WAVEFORMATEX *format = nullptr;
  // A PCM fmt chunk need not carry cbSize, so it is zeroed rather than read.
  if (pcm.wf.wFormatTag == WAVE_FORMAT_PCM) {
    format = reinterpret_cast<WAVEFORMATEX *>(new BYTE[sizeof(WAVEFORMATEX)]);
    std::memcpy(format, &pcm, sizeof(pcm));
    format->cbSize = 0;
  } else {
    // For other format tags the next WORD counts the extra bytes, and the block is sized so they
    // follow the struct directly; for example, extra = 32 gives sizeof(WAVEFORMATEX) + 32 bytes.
    WORD extra = 0;
    if (mmioRead(hmmioIn, reinterpret_cast<HPSTR>(&extra), sizeof(extra)) != sizeof(extra)) {
      LogPrintf(GlobalLog, "  ReadMMIO error: mmioRead returned != size of WORD\n");
      return E_FAIL;
    }
    format = reinterpret_cast<WAVEFORMATEX *>(new BYTE[sizeof(WAVEFORMATEX) + extra]);
    std::memcpy(format, &pcm, sizeof(pcm));
    format->cbSize = extra;
    if (mmioRead(hmmioIn, reinterpret_cast<HPSTR>(format) + sizeof(WAVEFORMATEX), extra) != extra) {
      LogPrintf(GlobalLog, "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
      FreeFormat(format);
      return E_FAIL;
    }
  }
  // The ascend moves past the fmt chunk. The format reaches the caller only on success, and every
  // failure after allocation frees it.
  mr = mmioAscend(hmmioIn, &ckIn, 0);
  if (mr != 0) {
    LogPrintf(GlobalLog, "  ReadMMIO error: mmioAscend returned %x\n", mr);
    FreeFormat(format);
    return E_FAIL;
  }
  *ppwfxInfo = format;
  return S_OK;
}

// On failure the handle is closed and nulled, so the caller is left holding nothing; on success
// the caller owns both the handle and the format block.
HRESULT WaveOpenFile(const char *strFileName, HMMIO *phmmioIn, WAVEFORMATEX **ppwfxInfo,
                     MMCKINFO *pckInRIFF) {
  *phmmioIn = mmioOpenA(const_cast<LPSTR>(strFileName), nullptr, MMIO_ALLOCBUF | MMIO_READ);
  if (!*phmmioIn) {
    LogPrintf(GlobalLog, "  WaveOpenFile error: mmioOpen returned NULL\n");
    return E_FAIL;
  }
  HRESULT hr = ReadMMIO(*phmmioIn, pckInRIFF, ppwfxInfo);
  if (FAILED(hr)) {
    mmioClose(*phmmioIn, 0);
    *phmmioIn = nullptr;
  }
  return hr;
}

HRESULT WaveStartDataRead(HMMIO *phmmioIn, MMCKINFO *pckIn, MMCKINFO *pckInRIFF) {
  // dwDataOffset points at the form-type FOURCC, so adding its size lands on the first subchunk.
  // For example, an offset of 8 seeks to 12, which lets Reset repeat the search from the start.
  if (mmioSeek(*phmmioIn, static_cast<LONG>(pckInRIFF->dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1) {
    LogPrintf(GlobalLog, "  WaveStartDataRead error: mmioSeek returned -1\n");
    return E_FAIL;
  }
  pckIn->ckid = mmioFOURCC('d', 'a', 't', 'a');
  // On success pckIn holds the data size and offset, and the file is at the first data byte.
  MMRESULT mr = mmioDescend(*phmmioIn, pckIn, pckInRIFF, MMIO_FINDCHUNK);
  if (mr != 0) {
    LogPrintf(GlobalLog, "  WaveStartDataRead error: mmioDescend returned %x\n", mr);
    return E_FAIL;
  }
  // A header may claim more data than the file holds: read only what is there.
  LONG end = mmioSeek(*phmmioIn, 0, SEEK_END);
  // The end is measured first, then the position is restored to the data start. For example, end
  // 1000, offset 44 and cksize 2000 give present = 956. If the end seek fails, the size is left as
  // the header states.
  mmioSeek(*phmmioIn, static_cast<LONG>(pckIn->dwDataOffset), SEEK_SET);
  if (end >= 0 && pckIn->cksize > static_cast<DWORD>(end) - pckIn->dwDataOffset) {
    DWORD present = static_cast<DWORD>(end) - pckIn->dwDataOffset;
    LogPrintf(GlobalLog, "  WaveStartDataRead warning: data chunk of %u bytes holds only %u\n",
              static_cast<unsigned>(pckIn->cksize), static_cast<unsigned>(present));
    pckIn->cksize = present;
  }
  return S_OK;
}

// Copies straight out of the mmio buffer between mmioGetInfo and mmioSetInfo and consumes
// pckIn->cksize, so reads stop at the chunk end. For example, with 956 bytes left and cbRead 4096,
// the first call returns 956 and later calls return 0 with S_OK.
HRESULT WaveReadFile(HMMIO hmmioIn, UINT cbRead, BYTE *pbDest, MMCKINFO *pckIn, UINT *cbActualRead) {
  *cbActualRead = 0;
  MMIOINFO info;
  MMRESULT mr = mmioGetInfo(hmmioIn, &info, 0);
  if (mr != 0) {
    LogPrintf(GlobalLog, "  WaveReadFile error: mmioGetInfo returned %x\n", mr);
    return E_FAIL;
  }
  UINT n = std::min<UINT>(cbRead, pckIn->cksize);
  // The remaining size drops before copying, so after a failure those bytes count as consumed even
  // though *cbActualRead stays 0.
  pckIn->cksize -= n;
  UINT done = 0;
  while (done < n) {
    // An empty buffer is refilled once; if it is still empty, the file ended before the chunk did.
    if (info.pchNext == info.pchEndRead) {
      mr = mmioAdvance(hmmioIn, &info, MMIO_READ);
      if (mr != 0) {
        LogPrintf(GlobalLog, "  WaveReadFile error: mmioAdvance returned %x\n", mr);
        return E_FAIL;
      }
      if (info.pchNext == info.pchEndRead) {
        LogPrintf(GlobalLog, "  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n");
        return E_FAIL;
      }
    }
    UINT run = std::min<UINT>(n - done, static_cast<UINT>(info.pchEndRead - info.pchNext));
    std::memcpy(pbDest + done, info.pchNext, run);
    info.pchNext += run;
    done += run;
  }
  // Writing the info back tells mmio how far the copy advanced, so the next call continues after
  // these bytes.
  mr = mmioSetInfo(hmmioIn, &info, 0);
  if (mr != 0) {
    LogPrintf(GlobalLog, "  WaveReadFile error: mmioSetInfo returned %x\n", mr);
    return E_FAIL;
  }
  *cbActualRead = n;
  return S_OK;
}

CWaveSoundRead::CWaveSoundRead() = default;

CWaveSoundRead::~CWaveSoundRead() {
  Close();
  FreeFormat(m_pwfx);
}

// Releases any earlier format and handle first. Resource bytes are read in place through the
// memory I/O procedure (FOURCC_MEM); when no resource is found, a non-null name is opened as a
// file. Success ends in Reset, so the result is Reset's.
HRESULT CWaveSoundRead::Open(DWORD dwResourceId, const char *szName) {
  FreeFormat(m_pwfx);
  Close();
  HMMIO hmmio = nullptr;
  if (HRSRC res = FindSoundResource(dwResourceId, szName)) {
    HGLOBAL data = LoadResource(nullptr, res);
    DWORD size = SizeofResource(nullptr, res);
    void *bytes = data ? LockResource(data) : nullptr;
    if (bytes) {
      MMIOINFO info{};
      info.fccIOProc = FOURCC_MEM;
      info.pchBuffer = static_cast<HPSTR>(bytes);
      info.cchBuffer = static_cast<LONG>(size);
      hmmio = mmioOpenA(nullptr, &info, MMIO_READWRITE);
    }
  } else if (szName) {
    hmmio = mmioOpenA(const_cast<LPSTR>(szName), nullptr, MMIO_ALLOCBUF | MMIO_READ);
  }
  if (!hmmio) {
    LogPrintf(GlobalLog, "  WaveOpenFile error: mmioOpen returned NULL\n");
    return E_FAIL;
  }
  // ReadMMIO nulls m_pwfx before parsing, so a failed Open leaves no format behind.
  HRESULT hr = ReadMMIO(hmmio, &m_ckInRiff, &m_pwfx);
  if (FAILED(hr)) {
    mmioClose(hmmio, 0);
    return hr;
  }
  // The handle is kept only after the header parses.
  m_hmmioIn = hmmio;
  return Reset();
}

// Without a handle this fails. Otherwise m_ckIn is reloaded with the full data size, so reading
// starts over.
HRESULT CWaveSoundRead::Reset() {
  if (!m_hmmioIn) {
    LogPrintf(GlobalLog, "  WaveStartDataRead error: mmioSeek returned -1\n");
    return E_FAIL;
  }
  return WaveStartDataRead(&m_hmmioIn, &m_ckIn, &m_ckInRiff);
}

HRESULT CWaveSoundRead::Read(DWORD dwSizeToRead, BYTE *pbData, DWORD *pdwSizeRead) {
  UINT n = 0;
  HRESULT hr = WaveReadFile(m_hmmioIn, dwSizeToRead, pbData, &m_ckIn, &n);
  *pdwSizeRead = n;
  return hr;
}

HRESULT CWaveSoundRead::Close() {
  if (m_hmmioIn) mmioClose(m_hmmioIn, 0);
  m_hmmioIn = nullptr;
  return S_OK;
}

// Copies only the base struct, not any extra format bytes; the result is zeroed when no format is
// loaded.
WAVEFORMATEX CWaveSoundRead::GetFormat() {
  WAVEFORMATEX f{};
  if (m_pwfx) std::memcpy(&f, m_pwfx, sizeof(f));
  return f;
}

// --- Ogg Vorbis ------------------------------------------------------------------

size_t OggMemRead(void *ptr, size_t size, size_t nmemb, void *datasource) {
  // Returns whole items only. For example, size 4 with 10 bytes left gives 2 items and advances 8
  // bytes. A zero size or the end of data returns 0, which vorbisfile takes as end of file.
  auto *src = static_cast<COggSoundRead::TMemSource *>(datasource);
  if (size == 0 || nmemb == 0 || src->nPos >= src->nSize) return 0;
  size_t count = std::min(nmemb, (src->nSize - src->nPos) / size);
  std::memcpy(ptr, src->pData + src->nPos, count * size);
  src->nPos += count * size;
  return count;
}

// The offset bound is checked first so base + offset cannot overflow. For example, with nSize 1000
// and position 900, SEEK_CUR by +200 targets 1100, returns -1 and leaves the position unchanged.
int OggMemSeek(void *datasource, ogg_int64_t offset, int whence) {
  auto *src = static_cast<COggSoundRead::TMemSource *>(datasource);
  ogg_int64_t base;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<ogg_int64_t>(src->nPos);
      break;
    case SEEK_END:
      base = static_cast<ogg_int64_t>(src->nSize);
      break;
    default:
      return -1;
  }
  if (offset > static_cast<ogg_int64_t>(src->nSize) || offset < -static_cast<ogg_int64_t>(src->nSize))
    return -1;
  ogg_int64_t target = base + offset;
  if (target < 0 || target > static_cast<ogg_int64_t>(src->nSize)) return -1;
  src->nPos = static_cast<size_t>(target);
  return 0;
}

// Nothing is closed here; Close releases the resource memory with FreeResource.
int OggMemClose(void *) { return 0; }

long OggMemTell(void *datasource) {
  return static_cast<long>(static_cast<COggSoundRead::TMemSource *>(datasource)->nPos);
}

// These callbacks serve only the resource path; the file path uses ov_open with a FILE.
COggSoundRead::COggSoundRead() {
  m_Callbacks.read_func = OggMemRead;
  m_Callbacks.seek_func = OggMemSeek;
  m_Callbacks.close_func = OggMemClose;
  m_Callbacks.tell_func = OggMemTell;
}

COggSoundRead::~COggSoundRead() { Close(); }

// In the resource path m_vf reads through m_MemSource's address, so that member must stay in place
// while the stream is open. In the file path, a successful ov_open takes over the FILE, so Close
// never fcloses it.
HRESULT COggSoundRead::Open(DWORD dwResourceId, const char *szName) {
  Close();
  if (HRSRC res = FindSoundResource(dwResourceId, szName)) {
    m_hResource = LoadResource(nullptr, res);
    DWORD size = SizeofResource(nullptr, res);
    void *bytes = m_hResource ? LockResource(m_hResource) : nullptr;
    if (!m_hResource || !bytes) {
      LogPrintf(GlobalLog, "  CCOggSoundRead::LockResource error: returned NULL\n");
      if (m_hResource) FreeResource(m_hResource);
      m_hResource = nullptr;
      return E_FAIL;
    }
    m_MemSource = TMemSource{static_cast<const unsigned char *>(bytes), size, 0};
    int r = ov_open_callbacks(&m_MemSource, &m_vf, nullptr, 0, m_Callbacks);
    if (r < 0) {
      LogPrintf(GlobalLog, "  CCOggSoundRead::Open error: ov_open_callbacks returned %i\n", r);
      FreeResource(m_hResource);
      m_hResource = nullptr;
      return E_FAIL;
    }
  } else {
    // A regular file only: the open of a FIFO would wait for a writer.
    errno = ENOENT;
    // errno is preset so a null or empty name cannot leave an earlier errno equal to
    // kPlatformNotRegularFile; only that case gets the descriptive message.
    m_pFile = szName && *szName ? PlatformFOpenRegularFile(szName) : nullptr;
    if (!m_pFile && errno == kPlatformNotRegularFile) {
      LogPrintf(GlobalLog, "  CCOggSoundRead::Open error: \"%s\" is not read: %s\n", szName,
                PlatformOpenErrorText(errno).c_str());
      return E_FAIL;
    }
    if (!m_pFile) {
      LogPrintf(GlobalLog, "  CCOggSoundRead::Open error: fopen call failed\n");
      return E_FAIL;
    }
    int r = ov_open(m_pFile, &m_vf, nullptr, 0);
    if (r < 0) {
      LogPrintf(GlobalLog, "  CCOggSoundRead::Open error: ov_open returned %i\n", r);
      std::fclose(m_pFile);  // a failed ov_open leaves the file to its caller
      m_pFile = nullptr;
      return E_FAIL;
    }
  }
  // Set before the checks so that Close on a failure below clears m_vf.
  m_bOpen = true;
  vorbis_info *info = ov_info(&m_vf, -1);
  ogg_int64_t samples = ov_pcm_total(&m_vf, -1);
  // ov_pcm_total is negative when the total is unknown, and such a stream is refused.
  if (!info || info->channels < 1 || info->rate < 1 || samples < 0) {
    LogPrintf(GlobalLog, "  CCOggSoundRead::Open error: ov_info returned no stream information\n");
    Close();
    return E_FAIL;
  }
  const std::string problem = PlatformSoundFormatProblem(static_cast<unsigned long>(info->channels),
                                                         static_cast<unsigned long>(info->rate));
  if (!problem.empty()) {
    const std::string name = szName && *szName ? szName : "id " + std::to_string(dwResourceId);
    LogPrintf(GlobalLog, "  CCOggSoundRead::Open error: \"%s\" is not read: %s\n", name.c_str(),
              problem.c_str());
    Close();
    return E_FAIL;
  }
  // Decoded output is 16-bit PCM; for example, stereo at 44100 Hz gives nBlockAlign 4 and 176400
  // bytes per second.
  m_wfx = WAVEFORMATEX{};
  m_wfx.wFormatTag = WAVE_FORMAT_PCM;
  m_wfx.nChannels = static_cast<WORD>(info->channels);
  m_wfx.nSamplesPerSec = static_cast<DWORD>(info->rate);
  m_wfx.wBitsPerSample = 16;
  m_wfx.nBlockAlign = static_cast<WORD>(2 * info->channels);
  m_wfx.nAvgBytesPerSec = m_wfx.nBlockAlign * m_wfx.nSamplesPerSec;
  m_wfx.cbSize = 0;
  // Saturated rather than wrapped for streams beyond 4 GB of PCM.
  unsigned long long bytes = static_cast<unsigned long long>(samples) * m_wfx.nBlockAlign;
  // For example, 2^31 stereo samples times 4 bytes is 8 GiB, which clamps to 0xFFFFFFFF.
  m_dwTotalBytes = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(bytes);
  return S_OK;
}

// Both the memory position and the FILE position are rewound before ov_raw_seek returns to the
// first byte; this fails when nothing is open.
HRESULT COggSoundRead::Reset() {
  if (!m_bOpen) return E_FAIL;
  m_MemSource.nPos = 0;
  if (m_pFile) std::fseek(m_pFile, 0, SEEK_SET);
  return ov_raw_seek(&m_vf, 0) == 0 ? S_OK : E_FAIL;
}

// Decodes in pieces of at most 4096 bytes as little-endian, 16-bit, signed samples. It stops early
// at the end of the stream, so *pdwSizeRead can be less than requested. On a stream error the
// count already decoded is kept.
HRESULT COggSoundRead::Read(DWORD dwSizeToRead, BYTE *pbData, DWORD *pdwSizeRead) {
  *pdwSizeRead = 0;
  DWORD done = 0;
  while (done < dwSizeToRead) {
    int bitstream = 0;
    int want = static_cast<int>(std::min<DWORD>(dwSizeToRead - done, 4096));
    long n = ov_read(&m_vf, reinterpret_cast<char *>(pbData + done), want, 0, 2, 1, &bitstream);
    if (n == 0) break;
    if (n < 0) {
      LogPrintf(GlobalLog, "  COggSoundRead::Read error: error in the stream\n");
      return E_FAIL;
    }
    done += static_cast<DWORD>(n);
    *pdwSizeRead = done;
  }
  return S_OK;
}

// Can be called repeatedly. m_pFile is only forgotten because ov_clear has already closed it, and
// the resource is freed after the decoder lets go of it.
HRESULT COggSoundRead::Close() {
  if (m_bOpen) ov_clear(&m_vf);  // for a file this also closes it
  m_bOpen = false;
  m_pFile = nullptr;
  if (m_hResource) FreeResource(m_hResource);
  m_hResource = nullptr;
  return S_OK;
}

// Counts sample frames, not bytes, since both totals come from the pcm calls; the result is 0 when
// closed or at the end, and clamped to 32 bits.
DWORD COggSoundRead::GetRemaining() {
  if (!m_bOpen) return 0;
  ogg_int64_t left = ov_pcm_total(&m_vf, -1) - ov_pcm_tell(&m_vf);
  if (left <= 0) return 0;
  return left > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<DWORD>(left);
}

// Error codes from vorbisfile are negative and come back as 0.
double COggSoundRead::GetTotalTime() {
  if (!m_bOpen) return 0.0;
  double t = ov_time_total(&m_vf, -1);
  return t > 0 ? t : 0.0;
}

double COggSoundRead::GetTimePosition() {
  if (!m_bOpen) return 0.0;
  double t = ov_time_tell(&m_vf);
  return t > 0 ? t : 0.0;
}
