#pragma once
// Reading scene packs: the generated message classes, the stream that feeds a
// storage file to the parser, and the conversions the constructors share.
#include <d3dx9math.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>

#include "Engine/Utils/Storage.h"
#include "Scene.pb.h"

// Bytes the parser may read from one pack.
constexpr int kScenePackByteLimit = 640 * 1024 * 1024;
// Block size of StorageFileInputStream.
constexpr unsigned int kScenePackBufferSize = 10 * 1024 * 1024;

// Hands the bytes of an open storage file to the parser in blocks read into
// one reused buffer. The file is not owned.
class StorageFileInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  explicit StorageFileInputStream(Storage::IStorageFile *file);
  ~StorageFileInputStream() override;
  StorageFileInputStream(const StorageFileInputStream &) = delete;
  StorageFileInputStream &operator=(const StorageFileInputStream &) = delete;

  bool Next(const void **data, int *size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64_t ByteCount() const override;

  // True once a read came back short; the stream then ends.
  bool HadShortRead() const { return m_bShortRead; }

 private:
  Storage::IStorageFile *m_pFile;
  uint64_t m_ullRemaining;
  unsigned int m_uBufferSize;
  unsigned char *m_pBuffer;
  int64_t m_llByteCount = 0;
  int m_iLastBlock = 0;
  bool m_bShortRead = false;
};

// The four floats r, g, b, a, unchanged.
D3DCOLORVALUE ColorValueFromPack(const ScenePack::Color &color);
// Copies the values over the first floats of the destination; values past the
// sixteenth are ignored. Returns false when there were more than sixteen.
bool MatrixFromPack(D3DXMATRIX *destination, const ScenePack::Matrix &matrix);

// Bytes of one vertex of a flexible vertex format; 0 for a code no vertex
// layout can be built from.
unsigned int GetFvfVertexSize(DWORD fvf);
