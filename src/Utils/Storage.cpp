/*
 * Storage back ends behind IStorage: read-only files from the module's RCDATA resources, files
 * under a disk root, and a meta storage that tries its children in order. Opened files are
 * IStorageFile objects read through Read, Seek, Tell and GetData. Each file must go back through
 * Close of the storage that opened it, and CMetaStorage tracks that owner in m_Owners. List tests
 * names with a full CNamePattern match. GetMainStorage hands out one process-wide meta storage
 * that starts with the resource storage.
 */
#include "Engine/Utils/Storage.h"

#include "Engine/Utils/Log.h"
#include "Engine/Utils/NamePattern.h"

#include <platform/files.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace Storage {

namespace {

// A bad pattern is bad input: one log line, and nothing matches. The
// matcher runs in linear time, whatever the pattern and the names.
bool CompilePattern(const std::string &pattern, CNamePattern &out) {
  std::string error;
  if (out.Compile(pattern, true, &error)) return true;
  LogPrintf(GlobalLog, "Error: bad storage name pattern \"%s\": %s\n", pattern.c_str(), error.c_str());
  return false;
}

// Integer resource IDs are stored as decimal text so patterns can match them like string names.
BOOL CALLBACK CollectResourceName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  auto *names = reinterpret_cast<std::vector<std::string> *>(param);
  if (IS_INTRESOURCE(name))
    names->push_back(std::to_string(static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name))));
  else
    names->emplace_back(name);
  return TRUE;
}

BOOL CALLBACK CollectResourceType(HMODULE module, LPSTR type, LONG_PTR param) {
  // Collects every name of every type; returning TRUE continues the type enumeration.
  EnumResourceNamesA(module, type, CollectResourceName, param);
  return TRUE;
}

}  // namespace

// Default for storages without timestamps: 0, which CMetaStorage treats as no answer.
int64_t IStorage::GetModificationTime(const std::string &) { return 0; }

// Resource files: the bytes are read in place.

CResourceFile::CResourceFile(HGLOBAL resource, const unsigned char *data, unsigned int size)
    : m_pData(data), m_uSize(size), m_hResource(resource) {}

// Frees the handle that LoadResource returned in Open.
CResourceFile::~CResourceFile() { FreeResource(m_hResource); }

unsigned int CResourceFile::GetSize() { return m_uSize; }

unsigned int CResourceFile::Read(void *destination, unsigned int count) {
  // Read and Seek both keep m_uPosition at or below m_uSize, so this subtraction does not wrap.
  unsigned int available = m_uSize - m_uPosition;
  unsigned int copied = std::min(count, available);
  if (copied) std::memcpy(destination, m_pData + m_uPosition, copied);
  // Bytes past the end are zero-filled, so callers always get count defined bytes; the return
  // value still gives the number of real ones.
  if (copied < count) std::memset(static_cast<unsigned char *>(destination) + copied, 0, count - copied);
  m_uPosition += copied;
  return copied;
}

unsigned int CResourceFile::Tell() { return m_uPosition; }

void CResourceFile::Seek(unsigned int position) { m_uPosition = std::min(position, m_uSize); }

// Points straight into resource memory with no copy, so the count is not needed and ReleaseData
// has nothing to free.
const void *CResourceFile::GetData(unsigned int) { return m_pData + m_uPosition; }

void CResourceFile::ReleaseData() {}

CResourceStorage::CResourceStorage() {}

IStorageFile *CResourceStorage::Open(const std::string &name) {
  // Only RT_RCDATA resources can be opened.
  HRSRC info = FindResourceA(m_hModule, name.c_str(), RT_RCDATA);
  if (!info) return nullptr;
  HGLOBAL handle = LoadResource(m_hModule, info);
  const void *data = handle ? LockResource(handle) : nullptr;
  if (!data) return nullptr;
  // The file takes over the resource handle and frees it in its destructor.
  return new CResourceFile(handle, static_cast<const unsigned char *>(data), SizeofResource(m_hModule, info));
}

void CResourceStorage::Close(IStorageFile *file) { delete file; }

bool CResourceStorage::List(const std::string &pattern, std::vector<std::string> *names) {
  // Names are enumerated on the first call and cached afterwards.
  if (m_Names.empty())
    EnumResourceTypesA(m_hModule, CollectResourceType, reinterpret_cast<LONG_PTR>(&m_Names));
  CNamePattern re;
  if (!CompilePattern(pattern, re)) return false;
  bool found = false;
  for (const std::string &name : m_Names) {
    if (!re.FullMatch(name)) continue;
    found = true;
    // A null names only asks whether anything matches, so the loop stops at the first hit.
    if (!names) break;
    names->push_back(name);
  }
  return found;
}

// Disk files.

CDiskFile::CDiskFile(FILE *file) : m_pFile(file) {}

CDiskFile::~CDiskFile() {
  if (m_pFile) fclose(m_pFile);
  delete[] m_pData;
}

unsigned int CDiskFile::GetSize() {
  // Saves the position before seeking to the end and restores it afterwards.
  long position = ftell(m_pFile);
  fseek(m_pFile, 0, SEEK_END);
  long size = ftell(m_pFile);
  fseek(m_pFile, position, SEEK_SET);
  return size > 0 ? static_cast<unsigned int>(size) : 0u;
}

unsigned int CDiskFile::Read(void *destination, unsigned int count) {
  // Zero-fills any shortfall, the same way CResourceFile::Read does.
  size_t copied = count ? fread(destination, 1, count, m_pFile) : 0;
  if (copied < count) std::memset(static_cast<unsigned char *>(destination) + copied, 0, count - copied);
  return static_cast<unsigned int>(copied);
}

unsigned int CDiskFile::Tell() {
  long position = ftell(m_pFile);
  return position > 0 ? static_cast<unsigned int>(position) : 0u;
}

void CDiskFile::Seek(unsigned int position) {
  unsigned int size = GetSize();
  fseek(m_pFile, static_cast<long>(std::min(position, size)), SEEK_SET);
}

// Copies count bytes from the current position into a new buffer and restores the position. The
// new buffer replaces the old one, so a pointer from an earlier GetData is no longer valid.
const void *CDiskFile::GetData(unsigned int count) {
  unsigned char *buffer = new unsigned char[count ? count : 1];
  delete[] m_pData;
  m_pData = buffer;
  unsigned int position = Tell();
  Read(m_pData, count);
  fseek(m_pFile, static_cast<long>(position), SEEK_SET);
  return m_pData;
}

void CDiskFile::ReleaseData() {
  delete[] m_pData;
  m_pData = nullptr;
}

void CDiskStorage::SetRoot(const std::string &path) {
  m_sRoot = path;
  // Adds the backslash so Open and List can join the root and a name directly.
  if (!m_sRoot.empty() && m_sRoot.back() != '\\') m_sRoot += '\\';
}

IStorageFile *CDiskStorage::Open(const std::string &name) {
  if (name.empty()) return nullptr;
  // Regular files only: a FIFO would hold the reader, a device never end.
  FILE *file = PlatformFOpenRegularFile((m_sRoot + name).c_str());
  return file ? new CDiskFile(file) : nullptr;
}

void CDiskStorage::Close(IStorageFile *file) { delete file; }

bool CDiskStorage::List(const std::string &pattern, std::vector<std::string> *names) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((m_sRoot + "*").c_str(), &data);
  // Only a directory that cannot be opened gives false; a directory where nothing matches still
  // returns true.
  if (find == INVALID_HANDLE_VALUE) return false;
  CNamePattern re;
  // With a null names, or a pattern that fails to compile, no entries are read.
  if (names && CompilePattern(pattern, re)) {
    do {
      if (re.FullMatch(data.cFileName)) names->emplace_back(data.cFileName);
    } while (FindNextFileA(find, &data));
  }
  FindClose(find);
  return true;
}

int64_t CDiskStorage::GetModificationTime(const std::string &name) {
  struct stat st;
  // Returns 0 on failure, the same value as the no-timestamp default.
  if (stat(PlatformResolvePath((m_sRoot + name).c_str()).c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtime);
}

// The meta storage.

IStorageFile *CMetaStorage::Open(const std::string &name) {
  for (IStorage *child : m_Children) {
    // The first child that opens the name wins, and m_Owners records it for Close.
    if (IStorageFile *file = child->Open(name)) {
      m_Owners[file] = child;
      return file;
    }
  }
  return nullptr;
}

void CMetaStorage::Close(IStorageFile *file) {
  auto it = m_Owners.find(file);
  // A file that was not opened through this meta storage is ignored.
  if (it == m_Owners.end()) return;
  IStorage *owner = it->second;
  m_Owners.erase(it);
  // The entry is erased before the child closes the file, so the map never holds a freed pointer.
  owner->Close(file);
}

bool CMetaStorage::List(const std::string &pattern, std::vector<std::string> *names) {
  bool found = false;
  // Every child is asked, even after a hit, so names gathers matches from all of them.
  for (IStorage *child : m_Children)
    if (child->List(pattern, names)) found = true;
  return found;
}

int64_t CMetaStorage::GetModificationTime(const std::string &name) {
  // Zero means no time, so children are asked until one reports a nonzero time.
  for (IStorage *child : m_Children)
    if (int64_t time = child->GetModificationTime(name)) return time;
  return 0;
}

// atFront gives the storage priority in Open and GetModificationTime.
void CMetaStorage::AddStorage(IStorage *storage, bool atFront) {
  if (!storage) return;
  if (atFront)
    m_Children.insert(m_Children.begin(), storage);
  else
    m_Children.push_back(storage);
}

void CMetaStorage::RemoveStorage(IStorage *storage) {
  // Files still open from the storage being removed are closed first, so none remains tracked
  // after it leaves.
  for (auto it = m_Owners.begin(); it != m_Owners.end();) {
    if (it->second == storage) {
      IStorageFile *file = it->first;
      it = m_Owners.erase(it);
      storage->Close(file);
    } else {
      ++it;
    }
  }
  m_Children.erase(std::remove(m_Children.begin(), m_Children.end(), storage), m_Children.end());
}

// The resource storage is the only child added here.
CMainStorage::CMainStorage() { AddStorage(&m_ResourceStorage, false); }

}  // namespace Storage

Storage::CMainStorage *GetMainStorage() {
  // Never destroyed: loaders may still hand files back while other static
  // objects are torn down at exit.
  static Storage::CMainStorage *storage = new Storage::CMainStorage;
  return storage;
}
