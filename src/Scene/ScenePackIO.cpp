/*
 * Feeds a storage file to the protobuf parser as a block input stream. It tracks the bytes left,
 * the size of the last block for BackUp, and whether the file ended early. Helpers convert pack
 * colors and matrices to Direct3D types and compute a vertex's byte size from its flexible vertex
 * format.
 */
#include <cstring>
#include <new>

#include "Engine/Scene/ScenePack.h"
#include "Engine/Utils/HugePageHeap.h"

// A file smaller than a block needs no more buffer than its size.
StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile *file)
    : m_pFile(file),
      m_ullRemaining(file->GetSize()),
      m_uBufferSize(m_ullRemaining < kScenePackBufferSize ? static_cast<unsigned int>(m_ullRemaining) + 1
                                                          : kScenePackBufferSize) {
  // The +1 keeps the buffer non-empty: an empty file still gets one byte, and a 100-byte file gets
  // 101.
  m_pBuffer = new unsigned char[m_uBufferSize]();
}

StorageFileInputStream::~StorageFileInputStream() { delete[] m_pBuffer; }

// Each call reads the smaller of the bytes left and the buffer size into the one shared buffer, so
// a block is only valid until the next call.
bool StorageFileInputStream::Next(const void **data, int *size) {
  if (m_ullRemaining == 0) return false;
  // The parse of the last block may have grown the heap.
  CHugePageHeapScope::Refresh();
  unsigned int count =
      m_ullRemaining < m_uBufferSize ? static_cast<unsigned int>(m_ullRemaining) : m_uBufferSize;
  unsigned int got = m_pFile->Read(m_pBuffer, count);
  if (got < count) {
    // The file ended early: hand out what came and stop there.
    m_bShortRead = true;
    m_ullRemaining = 0;
    if (got == 0) return false;
  } else {
    m_ullRemaining -= count;
  }
  m_llByteCount += got;
  m_iLastBlock = static_cast<int>(got);
  *data = m_pBuffer;
  *size = static_cast<int>(got);
  return true;
}

// Only the last block can be backed up. The count is clamped to what is left of it, and repeated
// backups never pass its start.
void StorageFileInputStream::BackUp(int count) {
  if (count <= 0) return;
  if (count > m_iLastBlock) count = m_iLastBlock;
  m_iLastBlock -= count;
  m_pFile->Seek(m_pFile->Tell() - static_cast<unsigned int>(count));
  m_llByteCount -= count;
  m_ullRemaining += static_cast<unsigned int>(count);
}

// Negative counts and any count that reaches the end are refused. After a skip, BackUp has no
// block to return to.
bool StorageFileInputStream::Skip(int count) {
  if (count < 0 || static_cast<uint64_t>(count) >= m_ullRemaining) return false;
  m_pFile->Seek(m_pFile->Tell() + static_cast<unsigned int>(count));
  m_llByteCount += count;
  m_ullRemaining -= static_cast<unsigned int>(count);
  m_iLastBlock = 0;
  return true;
}

int64_t StorageFileInputStream::ByteCount() const { return m_llByteCount; }

D3DCOLORVALUE ColorValueFromPack(const ScenePack::Color &color) {
  D3DCOLORVALUE value;
  value.r = color.r();
  value.g = color.g();
  value.b = color.b();
  value.a = color.a();
  return value;
}

// Copies up to 16 values row by row from _11. Fewer values leave the remaining elements untouched.
// More than 16 still copies the first 16 but returns false.
bool MatrixFromPack(D3DXMATRIX *destination, const ScenePack::Matrix &matrix) {
  float *out = &destination->_11;
  int count = matrix.values_size();
  int used = count < 16 ? count : 16;
  for (int i = 0; i < used; ++i) out[i] = matrix.values(i);
  return count <= 16;
}

// Returns 0 for an unknown position type or more than eight texture sets. For example, XYZ with a
// normal and one two-float set gives 12 + 12 + 8 = 32. XYZB3 adds three blend floats, for 24 bytes
// of position.
unsigned int GetFvfVertexSize(DWORD fvf) {
  unsigned int size;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      size = 12;
      break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW:
      size = 16;
      break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
      size = 12 + 4 * (((fvf & D3DFVF_POSITION_MASK) - D3DFVF_XYZB1) / 2 + 1);
      break;
    default:
      return 0;
  }
  if (fvf & D3DFVF_NORMAL) size += 12;
  if (fvf & D3DFVF_PSIZE) size += 4;
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  unsigned int sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (sets > 8) return 0;
  static const unsigned int kSetBytes[4] = {8, 12, 16, 4};
  for (unsigned int i = 0; i < sets; ++i) size += kSetBytes[(fvf >> (16 + 2 * i)) & 3];
  return size;
}
