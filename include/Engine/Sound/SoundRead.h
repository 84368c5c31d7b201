#pragma once
// Sound readers: PCM from a WAVE file (multimedia I/O) or an Ogg Vorbis file
// (libvorbisfile), each taken from a raw-data resource of the program when one
// has the name or id, else from a file.
#include <windows.h>
#include <mmsystem.h>
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

#include <cstdio>

class CSoundRead {
 public:
  virtual ~CSoundRead() = default;
  virtual HRESULT Open(DWORD dwResourceId, const char *szName) = 0;
  // Back to the first sample.
  virtual HRESULT Reset() = 0;
  virtual HRESULT Read(DWORD dwSizeToRead, BYTE *pbData, DWORD *pdwSizeRead) = 0;
  virtual HRESULT Close() = 0;
  virtual DWORD GetSize() = 0;
  virtual WAVEFORMATEX GetFormat() = 0;
  // Non-zero while data is left to decode.
  virtual DWORD GetRemaining() = 0;
};

class CWaveSoundRead : public CSoundRead {
 public:
  CWaveSoundRead();
  ~CWaveSoundRead() override;

  HRESULT Open(DWORD dwResourceId, const char *szName) override;
  HRESULT Reset() override;
  HRESULT Read(DWORD dwSizeToRead, BYTE *pbData, DWORD *pdwSizeRead) override;
  HRESULT Close() override;
  // Bytes of the data chunk not read yet.
  DWORD GetSize() override { return m_ckIn.cksize; }
  WAVEFORMATEX GetFormat() override;
  DWORD GetRemaining() override { return 0; }

 private:
  WAVEFORMATEX *m_pwfx = nullptr;  // with room for its extra bytes
  HMMIO m_hmmioIn = nullptr;
  MMCKINFO m_ckIn{};
  MMCKINFO m_ckInRiff{};
};

class COggSoundRead : public CSoundRead {
 public:
  COggSoundRead();
  ~COggSoundRead() override;

  HRESULT Open(DWORD dwResourceId, const char *szName) override;
  HRESULT Reset() override;
  HRESULT Read(DWORD dwSizeToRead, BYTE *pbData, DWORD *pdwSizeRead) override;
  HRESULT Close() override;
  DWORD GetSize() override { return m_dwTotalBytes; }
  WAVEFORMATEX GetFormat() override { return m_wfx; }
  // Samples per channel still to decode (low 32 bits; 0 when nothing is left).
  DWORD GetRemaining() override;
  // Length and position in seconds.
  double GetTotalTime();
  double GetTimePosition();

  // The memory source of a resource, read through the callbacks.
  struct TMemSource {
    const unsigned char *pData;
    size_t nSize;
    size_t nPos;
  };

 private:
  OggVorbis_File m_vf{};
  ov_callbacks m_Callbacks{};
  TMemSource m_MemSource{};
  DWORD m_dwTotalBytes = 0;
  WAVEFORMATEX m_wfx{};
  HGLOBAL m_hResource = nullptr;
  FILE *m_pFile = nullptr;
  bool m_bOpen = false;
};

// The WAVE header: RIFF/WAVE, then the "fmt " chunk into a new format record
// (freed by the caller with delete[] on its bytes).
HRESULT ReadMMIO(HMMIO hmmioIn, MMCKINFO *pckInRIFF, WAVEFORMATEX **ppwfxInfo);
HRESULT WaveOpenFile(const char *strFileName, HMMIO *phmmioIn, WAVEFORMATEX **ppwfxInfo, MMCKINFO *pckInRIFF);
HRESULT WaveStartDataRead(HMMIO *phmmioIn, MMCKINFO *pckIn, MMCKINFO *pckInRIFF);
HRESULT WaveReadFile(HMMIO hmmioIn, UINT cbRead, BYTE *pbDest, MMCKINFO *pckIn, UINT *cbActualRead);

// The memory callbacks of COggSoundRead, for tests.
size_t OggMemRead(void *ptr, size_t size, size_t nmemb, void *datasource);
int OggMemSeek(void *datasource, ogg_int64_t offset, int whence);
int OggMemClose(void *datasource);
long OggMemTell(void *datasource);
