#pragma once
// The virtual file storage: named files among the program's resources and in
// directories added at run time.
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Storage {

class IStorageFile {
 public:
  virtual unsigned int GetSize() = 0;
  // Copies from the current position and advances it; returns the bytes
  // copied. Past the end the rest of the destination is zero-filled.
  virtual unsigned int Read(void *destination, unsigned int count) = 0;
  virtual unsigned int Tell() = 0;
  // Counted from the start; a position past the end is clamped to the size.
  virtual void Seek(unsigned int position) = 0;
  // count bytes from the current position, valid until the next GetData,
  // ReleaseData or the file's destruction. The position does not move.
  virtual const void *GetData(unsigned int count) = 0;
  virtual void ReleaseData() = 0;
  virtual ~IStorageFile() {}
};

class IStorage {
 public:
  // A new file owned by the caller until handed back through Close; null
  // when this storage has no such name.
  virtual IStorageFile *Open(const std::string &name) = 0;
  virtual void Close(IStorageFile *file) = 0;
  // Appends the names that match the pattern (a case-insensitive ECMAScript
  // regular expression matched against the whole name).
  virtual bool List(const std::string &pattern, std::vector<std::string> *names) = 0;
  // Seconds since 1970 (UTC); 0 when no time is available.
  virtual int64_t GetModificationTime(const std::string &name);
  virtual ~IStorage() {}
};

class CResourceFile : public IStorageFile {
 public:
  CResourceFile(HGLOBAL resource, const unsigned char *data, unsigned int size);
  ~CResourceFile() override;

  unsigned int GetSize() override;
  unsigned int Read(void *destination, unsigned int count) override;
  unsigned int Tell() override;
  void Seek(unsigned int position) override;
  const void *GetData(unsigned int count) override;
  void ReleaseData() override;

 private:
  const unsigned char *m_pData;
  unsigned int m_uPosition = 0;
  unsigned int m_uSize;
  HGLOBAL m_hResource;
};

// The program's own RT_RCDATA resources.
class CResourceStorage : public IStorage {
 public:
  CResourceStorage();

  IStorageFile *Open(const std::string &name) override;
  void Close(IStorageFile *file) override;
  bool List(const std::string &pattern, std::vector<std::string> *names) override;

 private:
  HMODULE m_hModule = nullptr;
  std::vector<std::string> m_Names;
};

class CDiskFile : public IStorageFile {
 public:
  explicit CDiskFile(FILE *file);
  ~CDiskFile() override;

  unsigned int GetSize() override;
  unsigned int Read(void *destination, unsigned int count) override;
  unsigned int Tell() override;
  void Seek(unsigned int position) override;
  const void *GetData(unsigned int count) override;
  void ReleaseData() override;

 private:
  FILE *m_pFile;
  unsigned char *m_pData = nullptr;
};

// Files under one directory: the root is put in front of every name.
class CDiskStorage : public IStorage {
 public:
  // Stores the path with a "\" appended when it does not end in one; an
  // empty path stands for the current directory.
  void SetRoot(const std::string &path);
  const std::string &GetRoot() const { return m_sRoot; }

  IStorageFile *Open(const std::string &name) override;
  void Close(IStorageFile *file) override;
  bool List(const std::string &pattern, std::vector<std::string> *names) override;
  int64_t GetModificationTime(const std::string &name) override;

 private:
  std::string m_sRoot;
};

// Child storages asked in order; the first that has a name wins.
class CMetaStorage : public IStorage {
 public:
  IStorageFile *Open(const std::string &name) override;
  void Close(IStorageFile *file) override;
  bool List(const std::string &pattern, std::vector<std::string> *names) override;
  int64_t GetModificationTime(const std::string &name) override;

  // The child is not owned; the caller keeps it alive until it is removed.
  void AddStorage(IStorage *storage, bool atFront);
  // Closes every file the child opened through this storage, then drops it.
  void RemoveStorage(IStorage *storage);

 protected:
  std::vector<IStorage *> m_Children;
  std::map<IStorageFile *, IStorage *> m_Owners;
};

class CMainStorage : public CMetaStorage {
 public:
  CMainStorage();

 private:
  CResourceStorage m_ResourceStorage;
};

}  // namespace Storage

// The process-wide storage every loader reads from, created on first use
// with the resource storage as its only child.
Storage::CMainStorage *GetMainStorage();
