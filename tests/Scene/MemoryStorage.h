#pragma once
// A storage of named in-memory files, put in front of the main storage for
// the life of the object.
#include <map>
#include <string>

#include "Engine/Storage.h"

class MemoryStorage : public Storage::IStorage {
 public:
  MemoryStorage();
  ~MemoryStorage() override;

  void Set(const std::string &name, const std::string &bytes) { m_Files[name] = bytes; }
  // Files opened from now on report only this many bytes from Read while
  // claiming the full size (a storage that fails part way).
  void SetReadLimit(unsigned int limit) { m_uReadLimit = limit; }
  int GetOpenCount() const { return m_iOpen; }

  Storage::IStorageFile *Open(const std::string &name) override;
  void Close(Storage::IStorageFile *file) override;
  bool List(const std::string &pattern, std::vector<std::string> *names) override;

 private:
  std::map<std::string, std::string> m_Files;
  unsigned int m_uReadLimit = ~0u;
  int m_iOpen = 0;
};

// A file over a byte string.
class MemoryFile : public Storage::IStorageFile {
 public:
  MemoryFile(const std::string &bytes, unsigned int readLimit) : m_Bytes(bytes), m_uReadLimit(readLimit) {}

  unsigned int GetSize() override { return static_cast<unsigned int>(m_Bytes.size()); }
  unsigned int Read(void *destination, unsigned int count) override;
  unsigned int Tell() override { return m_uPosition; }
  void Seek(unsigned int position) override;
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
