// Files and directory search over POSIX.
#include <windows.h>
#include <platform/files.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The FILETIME value of the Unix epoch, in 100-nanosecond units; ToFileTime adds it to every
// converted time.
const ULONGLONG kUnixEpochAsFileTime = 116444736000000000ull;

// A null path becomes an empty string, and backslashes become slashes: "Data\Save.dat" gives
// "Data/Save.dat".
std::string Slashes(const char *path) {
  std::string s(path ? path : "");
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// An empty path is missing without asking stat. stat follows links, so a link whose target is gone
// counts as missing.
bool Exists(const std::string &path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Compares byte by byte after toupper. If one name is a prefix of the other, the shorter sorts
// first: "ab" against "ABC" gives -1, and "Foo" against "FOO" gives 0.
int CompareNoCase(const std::string &a, const std::string &b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = std::toupper(static_cast<unsigned char>(a[i]));
    int cb = std::toupper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// An empty dir lists the current directory. `opened` lets callers tell a directory that cannot be
// opened from one with no matching entries. The list holds "." and ".." as readdir gives them.
std::vector<std::string> ListDirectory(const std::string &dir, bool &opened) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.empty() ? "." : dir.c_str());
  opened = d != nullptr;
  if (!d) return names;
  while (dirent *e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  // "." and ".." first, then by name ignoring case (ties by bytes), so the
  // order does not depend on the file system.
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    bool da = a == "." || a == "..", db = b == "." || b == "..";
    if (da != db) return da;
    // Both are dot entries: the shorter one wins, so "." comes before "..".
    if (da) return a.size() < b.size();
    int c = CompareNoCase(a, b);
    // Names equal but for case fall back to byte order, so "Readme" ('R' is 0x52) comes before
    // "readme".
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

// Directory part with a trailing '/' (empty for the current directory) and name.
void SplitPath(const std::string &path, std::string &dir, std::string &name) {
  // "a/b/c.txt" gives "a/b/" and "c.txt". "/x" gives "/" and "x". "a/" gives "a/" and an empty
  // name.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir.clear();
    name = path;
  } else {
    dir = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
  }
}

// "*" any run, "?" one character; letters compare ignoring case.
bool WildcardMatch(const char *pattern, const char *name) {
  // `star` is the last '*' seen and `resume` is the last name position it was tried against, for
  // backtracking.
  const char *star = nullptr, *resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern && std::toupper(static_cast<unsigned char>(*pattern)) ==
                                                   std::toupper(static_cast<unsigned char>(*name)))) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

bool PatternMatches(const std::string &pattern, const std::string &name) {
  if (pattern == "*.*") return true;  // every name, with or without a dot
  return WildcardMatch(pattern.c_str(), name.c_str());
}

// Seconds times 10^7 plus nanoseconds / 100, plus the epoch offset, split into two 32-bit halves.
// {1 s, 500 ns} becomes offset + 10000005.
void ToFileTime(const struct timespec &ts, FILETIME &ft) {
  ULONGLONG value = kUnixEpochAsFileTime + ULONGLONG(ts.tv_sec) * 10000000ull + ULONGLONG(ts.tv_nsec) / 100;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// Anything not a directory is ARCHIVE. Read-only comes only from the owner's write bit, whoever
// runs the program.
DWORD AttributesOf(const struct stat &st) {
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// Any errno not listed below becomes ERROR_INVALID_FUNCTION.
DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// The heap object behind a search handle: the directory with a trailing '/', the matching names in
// ListDirectory's order, and the index of the name FindNextFileA returns next.
struct FindState {
  unsigned magic = 0x46494e44;  // tells a search handle from other handles
  std::string dir;
  std::vector<std::string> names;
  size_t next = 0;
};

// Null and INVALID_HANDLE_VALUE are refused before anything is read. Otherwise the magic decides,
// and FindClose clears it before freeing.
FindState *AsFind(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
  auto *state = static_cast<FindState *>(handle);
  return state->magic == 0x46494e44 ? state : nullptr;
}

// The record is zeroed first, so fields stat cannot fill stay zero. struct stat has no creation
// time, so the modification time stands in. An entry stat cannot reach gets NORMAL attributes and
// zero times.
void FillFindData(const std::string &dir, const std::string &name, WIN32_FIND_DATAA &data) {
  std::memset(&data, 0, sizeof(data));
  struct stat st;
  if (stat((dir + name).c_str(), &st) == 0) {
    data.dwFileAttributes = AttributesOf(st);
    ToFileTime(st.st_mtim, data.ftCreationTime);
    ToFileTime(st.st_atim, data.ftLastAccessTime);
    ToFileTime(st.st_mtim, data.ftLastWriteTime);
    if (!S_ISDIR(st.st_mode)) {
      ULONGLONG size = static_cast<ULONGLONG>(st.st_size);
      data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
      data.nFileSizeLow = static_cast<DWORD>(size);
    }
  } else {
    data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  // The memset left the last byte zero, so a name of MAX_PATH or more bytes is cut but still
  // terminated.
  std::strncpy(data.cFileName, name.c_str(), MAX_PATH - 1);
}

// Null and the executable's own handle are the only modules known.
bool IsOwnModule(HMODULE module) { return module == nullptr || module == GetModuleHandleA(nullptr); }

}  // namespace

// Finds each missing component by case-insensitive lookup, component by component. With
// "Data\Level1.MAP" on disk as "data/level1.map": "Data" is not there, so the listing of "."
// yields "data", then "Level1.MAP" yields "level1.map". A path that exists as given is returned at
// once.
std::string PlatformResolvePath(const char *path) {
  std::string p = Slashes(path);
  if (p.empty() || Exists(p)) return p;

  std::string resolved;
  size_t pos = 0;
  // An absolute path keeps its leading '/' and is scanned from just after it.
  if (p[0] == '/') {
    resolved = "/";
    pos = 1;
  }
  // The <= lets a trailing '/' make one last empty part, so "dir/" resolves to "dir/" with its
  // slash kept.
  while (pos <= p.size()) {
    size_t end = p.find('/', pos);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(pos, end - pos);
    bool last = end == p.size();
    if (!part.empty()) {
      std::string candidate = resolved + part;
      // "." and ".." stay as written. When several names differ only by case, the first in
      // ListDirectory's sorted order is taken.
      if (part != "." && part != ".." && !Exists(candidate)) {
        bool opened = false;
        std::string match;
        for (const std::string &name : ListDirectory(resolved, opened)) {
          if (CompareNoCase(name, part) == 0) {
            match = name;
            break;
          }
        }
        if (match.empty()) return resolved + p.substr(pos);  // nothing like it: keep the rest
        candidate = resolved + match;
      }
      resolved = candidate;
      if (!last) resolved += '/';
    } else if (!last && !resolved.empty() && resolved.back() != '/') {
      resolved += '/';
    }
    pos = end + 1;
  }
  return resolved;
}

FILE *PlatformFOpen(const char *path, const char *mode) {
  // Null arguments return null without touching errno.
  if (!path || !mode) return nullptr;
  return std::fopen(PlatformResolvePath(path).c_str(), mode);
}

// `*status` is always reset and, on return, describes what was opened or found. Anything but a
// regular file fails with errno kPlatformNotRegularFile.
int PlatformOpenRegularFile(const char *path, int flags, mode_t mode, struct stat *status) {
  struct stat st;
  if (!status) status = &st;
  *status = {};
  // An empty path fails as ENOENT without calling open.
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end.
  int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    int error = errno;
    // A FIFO opened for writing with no reader, a directory opened for
    // writing, a link refused by O_NOFOLLOW.
    const int found = flags & O_NOFOLLOW ? lstat(path, status) : stat(path, status);
    // open's errno stands unless the name exists and is not a regular file.
    errno = found == 0 && !S_ISREG(status->st_mode) ? kPlatformNotRegularFile : error;
    return -1;
  }
  // fstat checks the object actually opened rather than the name, which may have changed since
  // open.
  int error = fstat(fd, status) != 0 ? errno : !S_ISREG(status->st_mode) ? kPlatformNotRegularFile : 0;
  if (error) {
    close(fd);
    errno = error;
    return -1;
  }
  // O_NONBLOCK was for the open only. It is cleared unless the caller asked for it, so reads block
  // as usual.
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Resolves the name ignoring case, opens it read-only as a regular file and wraps it in a FILE.
FILE *PlatformFOpenRegularFile(const char *path) {
  if (!path) {
    errno = ENOENT;
    return nullptr;
  }
  const int fd = PlatformOpenRegularFile(PlatformResolvePath(path).c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, "rb");
  if (!file) {
    // close may change errno, so fdopen's error is saved and restored.
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

std::string PlatformOpenErrorText(int error) {
  return error == kPlatformNotRegularFile ? "not a regular file" : std::strerror(error);
}

// Reads a whole regular file of at most maxBytes. On any failure `bytes` is empty, the result is
// false and errno says why.
bool PlatformReadRegularFile(const std::string &path, size_t maxBytes, std::string &bytes) {
  bytes.clear();
  struct stat st;
  const int fd = PlatformOpenRegularFile(path.c_str(), O_RDONLY, 0, &st);
  if (fd < 0) return false;
  // A file already larger than the limit is refused with EFBIG before any read.
  int error = static_cast<unsigned long long>(st.st_size) > maxBytes ? EFBIG : 0;
  // One byte past the limit tells a file that grew since its size was read.
  std::string read;
  // Size 10 with a limit of 100 gives an 11-byte buffer. Reading 10 bytes and then end of file
  // leaves done at 10.
  read.resize(error ? 0 : std::min<size_t>(static_cast<size_t>(st.st_size), maxBytes) + 1);
  size_t done = 0;
  while (!error && done < read.size()) {
    const ssize_t n = ::read(fd, &read[done], read.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    // n == 0 is end of file.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    // A full buffer still within the limit doubles, capped at maxBytes + 1. A file that grew from
    // 10 to 11 bytes fills 11 and grows to 22. Reaching maxBytes + 1 ends the loop, and the check
    // below gives EFBIG.
    if (done == read.size() && done <= maxBytes) read.resize(std::min(done * 2, maxBytes + 1));
  }
  close(fd);
  if (!error && done > maxBytes) error = EFBIG;
  if (error) {
    errno = error;
    return false;
  }
  // Trimmed to the bytes read, dropping the spare byte.
  read.resize(done);
  bytes = std::move(read);
  return true;
}

namespace {

// A new file beside `path` (exclusively, a name that was free): its
// descriptor and name in `temporary`; -1 with errno.
int CreateFileBeside(const std::string &path, std::string &temporary, mode_t mode) {
  // Shared by all threads, so names made at the same moment in one process still differ.
  static std::atomic<unsigned> s_uCount{0};
  // Up to 100 names are tried. Only EEXIST moves on to the next name; any other open error is
  // returned at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char suffix[64];
    // Process id, counter and the low 24 bits of the monotonic nanoseconds: "save.dat" gives
    // something like "save.dat.1234-0-0a1b2c.tmp".
    std::snprintf(suffix, sizeof(suffix), ".%ld-%u-%06lx.tmp", static_cast<long>(getpid()), s_uCount++,
                  static_cast<unsigned long>(now.tv_nsec) & 0xFFFFFFul);
    temporary = path + suffix;
    // O_EXCL: a new file of ours, never a name that is there (nor a link).
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // All 100 names were taken.
  errno = EEXIST;
  return -1;
}

}  // namespace

// Loops over partial writes and retries EINTR. A write of zero bytes is reported as EIO, so the
// loop cannot spin.
bool PlatformWriteAll(int fd, const void *data, size_t size) {
  const char *bytes = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// lstat makes a link at `path` count as not a regular file, so it is refused rather than followed.
// A missing `path` is fine. rename replaces the target in one step.
bool PlatformRenameOver(const std::string &temporary, const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = kPlatformNotRegularFile;
    return false;
  }
  return rename(temporary.c_str(), path.c_str()) == 0;
}

// Returns the temporary's name on success. On failure it returns an empty string with errno set,
// and the temporary is removed.
std::string PlatformWriteFileBeside(const std::string &path, const void *data, size_t size, mode_t mode) {
  std::string temporary;
  const int fd = CreateFileBeside(path, temporary, mode);
  if (fd < 0) return std::string();
  bool ok = PlatformWriteAll(fd, data, size);
  int error = ok ? 0 : errno;
  // A failed close is a failed write too, since errors can first show there. The first error is
  // the one kept.
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) return temporary;
  unlink(temporary.c_str());
  errno = error;
  return std::string();
}

// Writes beside the file, then renames over it, so a reader of `path` sees the old or the new
// contents whole, never a part.
bool PlatformReplaceFile(const std::string &path, const void *data, size_t size, mode_t mode) {
  struct stat st;
  // Refused before anything is written: what has the name is not ours to replace.
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = kPlatformNotRegularFile;
    return false;
  }
  const std::string temporary = PlatformWriteFileBeside(path, data, size, mode);
  if (temporary.empty()) return false;
  if (PlatformRenameOver(temporary, path)) return true;
  const int error = errno;
  // unlink may change errno, so the rename's error is restored.
  unlink(temporary.c_str());
  errno = error;
  return false;
}

// Splits into directory and pattern, resolves the directory ignoring case, and keeps the names the
// pattern matches. "Saves\*.sav" lists "saves/" if that is how it is spelled on disk.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFileName || !*lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string dir, pattern;
  SplitPath(Slashes(lpFileName), dir, pattern);
  if (!dir.empty()) dir = PlatformResolvePath(dir.c_str());
  // FillFindData appends names to dir, so a non-empty dir must end in '/'.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // A name ending in a separator leaves no pattern to match.
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool opened = false;
  std::vector<std::string> all = ListDirectory(dir, opened);
  // A directory that cannot be opened is PATH_NOT_FOUND, which callers can tell from no match.
  if (!opened) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto *state = new FindState;
  state->dir = dir;
  for (const std::string &name : all)
    if (PatternMatches(pattern, name)) state->names.push_back(name);
  if (state->names.empty()) {
    delete state;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The first match goes out now, so the handle starts at the second.
  FillFindData(dir, state->names[0], *lpFindFileData);
  state->next = 1;
  return state;
}

// stat runs when each name is returned, so an entry removed since the listing comes back with
// NORMAL attributes.
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  FindState *state = AsFind(hFindFile);
  if (!state || !lpFindFileData) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (state->next >= state->names.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  FillFindData(state->dir, state->names[state->next++], *lpFindFileData);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  FindState *state = AsFind(hFindFile);
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  state->magic = 0;
  delete state;
  return TRUE;
}

// Purely textual: names are not looked up, case is not resolved and links are not followed. ".."
// at the root stays at the root. With cwd "/home/u", "a\.\..\b" gives "/home/u/b".
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR *lpFilePart) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path = Slashes(lpFileName);
  if (path[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd))) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return 0;
    }
    path = std::string(cwd) + "/" + path;
  }
  // Fold "." and ".." and repeated separators; a trailing separator stays.
  bool trailing = path.size() > 1 && path.back() == '/';
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string full;
  for (const std::string &part : parts) full += "/" + part;
  if (full.empty() || trailing) full += "/";

  DWORD length = static_cast<DWORD>(full.size());
  // Without room for the terminator, returns the size needed including it: "/a" with a 2-byte
  // buffer returns 3. Otherwise it returns the length without it.
  if (!lpBuffer || nBufferLength <= length) return length + 1;
  std::memcpy(lpBuffer, full.c_str(), length + 1);
  if (lpFilePart) {
    // A path ending in '/' has no file part.
    size_t slash = full.rfind('/');
    *lpFilePart = slash + 1 < full.size() ? lpBuffer + slash + 1 : nullptr;
  }
  return length;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  // The name is resolved ignoring case, and stat follows links.
  if (stat(PlatformResolvePath(lpFileName).c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st);
}

BOOL CreateDirectoryA(LPCSTR lpPathName, struct _SECURITY_ATTRIBUTES *) {
  if (!lpPathName || !*lpPathName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::string path = PlatformResolvePath(lpPathName);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The security attributes are ignored. 0777 is cut by the process umask.
  if (mkdir(path.c_str(), 0777) != 0) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string path = PlatformResolvePath(lpFileName);
  struct stat st;
  // Directories are refused as ACCESS_DENIED before unlink is tried.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(path.c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof(cwd))) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  DWORD length = static_cast<DWORD>(std::strlen(cwd));
  // Same size convention as GetFullPathNameA.
  if (!lpBuffer || nBufferLength <= length) return length + 1;
  std::memcpy(lpBuffer, cwd, length + 1);
  return length;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (!IsOwnModule(hModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  char path[4096];
  // readlink does not terminate, so one byte is kept free for the zero.
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  path[length] = 0;
  // A missing or zero-size buffer fails after the path is read.
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Too small: cut, terminated, and the full size of the buffer returned.
  if (static_cast<DWORD>(length) >= nSize) {
    std::memcpy(lpFilename, path, nSize - 1);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, path, static_cast<size_t>(length) + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(length);
}

// True only when the descriptor and the name still refer to the same file, by device and inode.
// False when the name was removed, replaced or cannot be read.
bool PlatformFileStillNamed(int fd, const char *path) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && stat(path, &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}
