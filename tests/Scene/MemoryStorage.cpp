/*
 * Serves named in-memory byte strings as files through the storage interface, joining the main
 * storage on construction and leaving it on destruction; the open count shows whether every opened
 * file was closed.
 */
#include "MemoryStorage.h"

MemoryStorage::MemoryStorage() { GetMainStorage()->AddStorage(this, true); }

MemoryStorage::~MemoryStorage() { GetMainStorage()->RemoveStorage(this); }

Storage::IStorageFile *MemoryStorage::Open(const std::string &name) {
  auto it = m_Files.find(name);
  if (it == m_Files.end()) return nullptr;
  ++m_iOpen;
  // Each file copies the read limit in force when it is opened, so changing the limit later leaves
  // already-open files as they were.
  return new MemoryFile(it->second, m_uReadLimit);
}

void MemoryStorage::Close(Storage::IStorageFile *file) {
  --m_iOpen;
  delete file;
}

bool MemoryStorage::List(const std::string &, std::vector<std::string> *) { return false; }
