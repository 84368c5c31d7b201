#include "MemoryStorage.h"

#include <algorithm>
#include <cstring>

unsigned int MemoryFile::Read(void *destination, unsigned int count) {
  ++m_uReadCalls;
  unsigned int available = static_cast<unsigned int>(m_Bytes.size()) - m_uPosition;
  unsigned int allowed = m_uReadLimit > m_uRead ? m_uReadLimit - m_uRead : 0;
  unsigned int n = std::min({count, available, allowed});
  std::memcpy(destination, m_Bytes.data() + m_uPosition, n);
  std::memset(static_cast<char *>(destination) + n, 0, count - n);
  m_uPosition += n;
  m_uRead += n;
  return n;
}

void MemoryFile::Seek(unsigned int position) {
  m_uPosition = std::min(position, static_cast<unsigned int>(m_Bytes.size()));
}

MemoryStorage::MemoryStorage() { GetMainStorage()->AddStorage(this, true); }

MemoryStorage::~MemoryStorage() { GetMainStorage()->RemoveStorage(this); }

Storage::IStorageFile *MemoryStorage::Open(const std::string &name) {
  auto it = m_Files.find(name);
  if (it == m_Files.end()) return nullptr;
  ++m_iOpen;
  return new MemoryFile(it->second, m_uReadLimit);
}

void MemoryStorage::Close(Storage::IStorageFile *file) {
  --m_iOpen;
  delete file;
}

bool MemoryStorage::List(const std::string &, std::vector<std::string> *) { return false; }
