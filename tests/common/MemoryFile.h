#pragma once
// A storage file over a byte string; Read can be limited to fewer bytes than
// the file claims (a storage that fails part way) and zero-fills the rest of
// the caller's buffer.
#include <algorithm>
#include <cstring>
#include <string>

#include "Engine/Utils/Storage.h"

class MemoryFile : public Storage::IStorageFile {
 public:
  explicit MemoryFile(const std::string &bytes, unsigned int readLimit = ~0u)
      : m_Bytes(bytes), m_uReadLimit(readLimit) {}

  unsigned int GetSize() override { return static_cast<unsigned int>(m_Bytes.size()); }
  unsigned int Read(void *destination, unsigned int count) override {
    ++m_uReadCalls;
    const unsigned int available = static_cast<unsigned int>(m_Bytes.size()) - m_uPosition;
    const unsigned int allowed = m_uReadLimit > m_uRead ? m_uReadLimit - m_uRead : 0;
    const unsigned int n = std::min({count, available, allowed});
    std::memcpy(destination, m_Bytes.data() + m_uPosition, n);
    std::memset(static_cast<char *>(destination) + n, 0, count - n);
    m_uPosition += n;
    m_uRead += n;
    return n;
  }
  unsigned int Tell() override { return m_uPosition; }
  void Seek(unsigned int position) override {
    m_uPosition = std::min(position, static_cast<unsigned int>(m_Bytes.size()));
  }
  const void *GetData(unsigned int) override { return m_Bytes.data() + m_uPosition; }
  void ReleaseData() override {}
  unsigned int GetReadCalls() const { return m_uReadCalls; }

 private:
  std::string m_Bytes;
  unsigned int m_uPosition = 0;
  unsigned int m_uReadLimit;
  unsigned int m_uRead = 0;
  unsigned int m_uReadCalls = 0;
};
