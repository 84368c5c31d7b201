// Buffered multimedia file I/O: a file read through an I/O buffer, or a memory
// block read in place; RIFF chunk navigation on top.
#include <mmsystem.h>
#include <platform/files.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

// The handle given out is a pointer to this struct. For a file, info.pchBuffer points into buffer
// and lBufOffset is the file offset of its first byte; for a memory file it points at the caller's
// block with offset 0.
struct MmioFile {
  MMIOINFO info{};       // the live buffer state (pchNext, pchEndRead, lBufOffset)
  FILE *file = nullptr;  // null for a memory file
  bool memory = false;
  std::vector<char> buffer;  // the I/O buffer of a file
  // Bounds every seek and chunk search; it is capped at the largest LONG.
  LONG fileSize = 0;
};

MmioFile *FromHandle(HMMIO h) { return reinterpret_cast<MmioFile *>(h); }

// Logical read position: where the buffer starts in the file plus how far into it has been read,
// e.g. lBufOffset 8192 with pchNext 100 bytes in gives 8292.
LONG CurrentPos(const MmioFile *m) {
  return m->info.lBufOffset + static_cast<LONG>(m->info.pchNext - m->info.pchBuffer);
}

// Refill the buffer of a file from its current position.
bool FillBuffer(MmioFile *m) {
  // A memory file is left as it is, so a drained one stays drained.
  if (m->memory) return true;
  LONG pos = CurrentPos(m);
  // Reading restarts at the logical position, so any part of the old buffer that was not consumed
  // is read again. A read of 0 bytes leaves pchEndRead == pchNext, which callers take as end of
  // file.
  if (std::fseek(m->file, pos, SEEK_SET) != 0) return false;
  size_t n = std::fread(m->buffer.data(), 1, m->buffer.size(), m->file);
  m->info.lBufOffset = pos;
  m->info.pchNext = m->info.pchBuffer;
  m->info.pchEndRead = m->info.pchBuffer + n;
  m->info.lDiskOffset = pos + static_cast<LONG>(n);
  return true;
}

// A short read at the end of the data counts as a failure.
bool ReadExact(HMMIO h, void *dest, LONG n) { return mmioRead(h, static_cast<HPSTR>(dest), n) == n; }

}  // namespace

HMMIO mmioOpenA(LPSTR pszFileName, LPMMIOINFO pmmioinfo, DWORD fdwOpen) {
  // Stores the error code in the caller's info when one was given.
  auto fail = [&](UINT code) -> HMMIO {
    if (pmmioinfo) pmmioinfo->wErrorRet = code;
    return nullptr;
  };
  // Only reading is supported.
  if ((fdwOpen & (MMIO_WRITE | MMIO_CREATE)) != 0) return fail(MMIOERR_CANNOTWRITE);
  auto *m = new (std::nothrow) MmioFile;
  if (!m) return fail(MMIOERR_OUTOFMEMORY);
  if (pmmioinfo && pmmioinfo->fccIOProc == FOURCC_MEM) {
    // A zero-length block opens as an empty file; a negative length is refused.
    if (!pmmioinfo->pchBuffer || pmmioinfo->cchBuffer < 0) {
      delete m;
      return fail(MMIOERR_CANNOTOPEN);
    }
    m->memory = true;
    m->info.fccIOProc = FOURCC_MEM;
    m->info.cchBuffer = pmmioinfo->cchBuffer;
    m->info.pchBuffer = pmmioinfo->pchBuffer;
    m->info.pchNext = pmmioinfo->pchBuffer;
    // The whole block counts as already-read data, so reads never need a refill.
    m->info.pchEndRead = pmmioinfo->pchBuffer + pmmioinfo->cchBuffer;
    m->info.pchEndWrite = m->info.pchEndRead;
    m->fileSize = pmmioinfo->cchBuffer;
  } else {
    if (!pszFileName || !*pszFileName) {
      delete m;
      return fail(MMIOERR_FILENOTFOUND);
    }
    // A regular file only: the open of a FIFO would wait for a writer.
    m->file = PlatformFOpenRegularFile(pszFileName);
    if (!m->file) {
      delete m;
      return fail(MMIOERR_FILENOTFOUND);
    }
    // The buffer starts empty, so the first read refills from offset 0 and no seek back to the
    // start is needed.
    std::fseek(m->file, 0, SEEK_END);
    long size = std::ftell(m->file);
    // Offsets are 32-bit: a larger file is read up to 2 GB.
    m->fileSize = size < 0 ? 0 : static_cast<LONG>(std::min<long>(size, std::numeric_limits<LONG>::max()));
    // Uses the caller's cchBuffer when positive, otherwise the default size.
    LONG bufSize = (pmmioinfo && pmmioinfo->cchBuffer > 0) ? pmmioinfo->cchBuffer : MMIO_DEFAULTBUFFER;
    m->buffer.resize(static_cast<size_t>(bufSize));
    m->info.cchBuffer = bufSize;
    m->info.pchBuffer = m->buffer.data();
    m->info.pchNext = m->info.pchBuffer;
    m->info.pchEndRead = m->info.pchBuffer;
    m->info.pchEndWrite = m->info.pchBuffer + bufSize;
    m->info.lBufOffset = 0;
  }
  m->info.dwFlags = fdwOpen;
  m->info.hmmio = reinterpret_cast<HMMIO>(m);
  if (pmmioinfo) pmmioinfo->wErrorRet = 0;
  return m->info.hmmio;
}

MMRESULT mmioClose(HMMIO hmmio, UINT) {
  MmioFile *m = FromHandle(hmmio);
  if (!m) return MMIOERR_CANNOTCLOSE;
  if (m->file) std::fclose(m->file);
  delete m;
  return 0;
}

LONG mmioRead(HMMIO hmmio, HPSTR pch, LONG cch) {
  MmioFile *m = FromHandle(hmmio);
  // A count of 0 returns 0 and needs no destination.
  if (!m || cch < 0 || (cch > 0 && !pch)) return -1;
  LONG done = 0;
  while (done < cch) {
    LONG avail = static_cast<LONG>(m->info.pchEndRead - m->info.pchNext);
    // With the buffer drained, a memory file has ended; a file refills, and a refill that yields
    // nothing is end of file.
    if (avail <= 0) {
      if (m->memory) break;
      if (!FillBuffer(m)) return -1;
      avail = static_cast<LONG>(m->info.pchEndRead - m->info.pchNext);
      if (avail <= 0) break;
    }
    LONG n = avail < cch - done ? avail : cch - done;
    std::memcpy(pch + done, m->info.pchNext, static_cast<size_t>(n));
    m->info.pchNext += n;
    done += n;
  }
  // Can be less than cch at the end of the data.
  return done;
}

LONG mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin) {
  MmioFile *m = FromHandle(hmmio);
  if (!m) return -1;
  long long base;
  switch (iOrigin) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = CurrentPos(m);
      break;
    case SEEK_END:
      base = m->fileSize;
      break;
    default:
      return -1;
  }
  // Summed in long long so base plus offset cannot overflow. For example, SEEK_END with -8 on a
  // 100-byte file gives 92; seeking exactly to fileSize is allowed.
  long long target = base + lOffset;
  if (target < 0 || target > m->fileSize) return -1;
  LONG pos = static_cast<LONG>(target);
  if (m->memory) {
    m->info.pchNext = m->info.pchBuffer + pos;
  } else if (pos >= m->info.lBufOffset &&
             pos <= m->info.lBufOffset + (m->info.pchEndRead - m->info.pchBuffer)) {
    m->info.pchNext = m->info.pchBuffer + (pos - m->info.lBufOffset);
  } else {
    // Outside the buffer: drop it; the next read refills from the new place.
    m->info.lBufOffset = pos;
    m->info.pchNext = m->info.pchBuffer;
    m->info.pchEndRead = m->info.pchBuffer;
  }
  return pos;
}

MMRESULT mmioGetInfo(HMMIO hmmio, LPMMIOINFO pmmioinfo, UINT) {
  MmioFile *m = FromHandle(hmmio);
  if (!m || !pmmioinfo) return MMIOERR_INVALIDFILE;
  *pmmioinfo = m->info;
  return 0;
}

MMRESULT mmioSetInfo(HMMIO hmmio, LPCMMIOINFO pmmioinfo, UINT) {
  MmioFile *m = FromHandle(hmmio);
  if (!m || !pmmioinfo) return MMIOERR_INVALIDFILE;
  // Only the read position is taken back, and only inside the valid data.
  if (pmmioinfo->pchNext < m->info.pchBuffer || pmmioinfo->pchNext > m->info.pchEndRead)
    return MMIOERR_INVALIDFILE;
  m->info.pchNext = pmmioinfo->pchNext;
  return 0;
}

MMRESULT mmioAdvance(HMMIO hmmio, LPMMIOINFO pmmioinfo, UINT fuAdvance) {
  MmioFile *m = FromHandle(hmmio);
  if (!m) return MMIOERR_INVALIDFILE;
  if (fuAdvance != MMIO_READ) return MMIOERR_CANNOTWRITE;
  if (pmmioinfo) {
    // The caller's pchNext is taken first, so bytes it consumed from its copy count before the
    // refill.
    if (pmmioinfo->pchNext < m->info.pchBuffer || pmmioinfo->pchNext > m->info.pchEndRead)
      return MMIOERR_INVALIDFILE;
    m->info.pchNext = pmmioinfo->pchNext;
  }
  // A memory file is one buffer: at its end there is nothing more to read.
  if (!m->memory && !FillBuffer(m)) return MMIOERR_CANNOTREAD;
  if (pmmioinfo) *pmmioinfo = m->info;
  return 0;
}

MMRESULT mmioDescend(HMMIO hmmio, LPMMCKINFO pmmcki, const MMCKINFO *pmmckiParent, UINT fuDescend) {
  MmioFile *m = FromHandle(hmmio);
  if (!m || !pmmcki) return MMIOERR_INVALIDFILE;
  // The search ends at the file's end, or at the end of the parent's data if that comes sooner.
  long long end = m->fileSize;
  if (pmmckiParent) {
    long long parentEnd = static_cast<long long>(pmmckiParent->dwDataOffset) + pmmckiParent->cksize;
    if (parentEnd < end) end = parentEnd;
  }
  const FOURCC wantId = pmmcki->ckid;
  const FOURCC wantType = pmmcki->fccType;
  for (;;) {
    long long pos = CurrentPos(m);
    if (pos + 8 > end) return MMIOERR_CHUNKNOTFOUND;
    DWORD header[2];
    if (!ReadExact(hmmio, header, 8)) return MMIOERR_CHUNKNOTFOUND;
    MMCKINFO ck{};
    ck.ckid = header[0];
    ck.cksize = header[1];
    ck.dwDataOffset = static_cast<DWORD>(pos + 8);
    // RIFF and LIST carry a 4-byte form type after the header. dwDataOffset still points just past
    // the 8-byte header, so the type counts as data.
    bool hasType = ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST;
    if (hasType) {
      if (pos + 12 > end || !ReadExact(hmmio, &ck.fccType, 4)) return MMIOERR_CHUNKNOTFOUND;
    }
    // With no find flag, the first chunk read is the match.
    bool match = true;
    if (fuDescend & MMIO_FINDCHUNK)
      match = ck.ckid == wantId;
    else if (fuDescend & MMIO_FINDRIFF)
      match = ck.ckid == FOURCC_RIFF && ck.fccType == wantType;
    else if (fuDescend & MMIO_FINDLIST)
      match = ck.ckid == FOURCC_LIST && ck.fccType == wantType;
    if (match) {
      *pmmcki = ck;
      return 0;
    }
    // Skip the chunk (data padded to an even size).
    long long next = static_cast<long long>(ck.dwDataOffset) + ck.cksize + (ck.cksize & 1);
    // A skip past the bound, or past what a LONG offset holds, ends the search.
    if (next > end || next > 0x7FFFFFFF || mmioSeek(hmmio, static_cast<LONG>(next), SEEK_SET) == -1)
      return MMIOERR_CHUNKNOTFOUND;
  }
}

MMRESULT mmioAscend(HMMIO hmmio, LPMMCKINFO pmmcki, UINT) {
  MmioFile *m = FromHandle(hmmio);
  if (!m || !pmmcki) return MMIOERR_INVALIDFILE;
  // Moves past the data and its pad byte, capped at the file size so that a chunk cut short still
  // ascends to the end of the file.
  long long next = static_cast<long long>(pmmcki->dwDataOffset) + pmmcki->cksize + (pmmcki->cksize & 1);
  if (next > m->fileSize) next = m->fileSize;
  if (mmioSeek(hmmio, static_cast<LONG>(next), SEEK_SET) == -1) return MMIOERR_CANNOTSEEK;
  return 0;
}
