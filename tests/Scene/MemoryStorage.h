#pragma once
// A storage of named in-memory files, put in front of the main storage for
// the life of the object.
#include <map>
#include <string>

#include "Engine/Utils/Storage.h"
#include "MemoryFile.h"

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
