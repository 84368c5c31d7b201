// The registry over one text file per root ("HKLM.reg", "HKCU.reg" in the
// per-user configuration directory).
//
// File form, one record a line:
//   frostmere-registry 1
//   stamp <16 hex digits>             new for every write
//   key "<path>"                      a key; the following values are its own
//   value "<name>" <type> "<data>"    type: sz, dword, binary, ... or a number
//   end <number of key and value lines>
// Quoted texts keep every byte: '"' and '\' are escaped with '\', control
// bytes are written as \xNN. Each line reads on its own: when some do not
// (or the file was cut off), the rest is kept and written back, and the file
// as it was is kept as "<file>.broken-<time>". A file above 4 MB is not read
// but moved aside as "<file>.too-large-<time>". A file that cannot be read
// (no permission, another user's) is left alone: the root starts empty and
// changes are refused.
//
// Changes are made under an exclusive lock on "<file>.lock": reload when the
// file changed, change a copy, write it to a temporary file and rename it
// over the file (RegFlushKey also syncs it to the disk). Readers need no lock: they see the old or the new
// file whole. A reader knows the file it has by its stamp and its status, so a rewrite is noticed even when
// the file system reuses the inode within one tick; while it keeps that file open, by its status alone. An
// enumeration looks at the file at its first index only.
#include <windows.h>
#include <platform/diagnostics.h>
#include <platform/files.h>
#include <platform/handles.h>
#include <platform/paths.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// ------------------------------------------------------------------ the tree

char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Fold(const std::string &s) {
  std::string out(s);
  for (char &c : out) c = FoldChar(c);
  return out;
}

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

struct Key {
  std::string name;
  std::vector<Value> values;                            // creation order
  std::unordered_map<std::string, size_t> valueIndex;   // folded name -> place in `values`
  std::map<std::string, std::unique_ptr<Key>> subkeys;  // by folded name

  // A look-up folds one name, so a file of n values reads in O(n).
  Value *FindValue(const std::string &valueName) {
    auto it = valueIndex.find(Fold(valueName));
    return it == valueIndex.end() ? nullptr : &values[it->second];
  }
  // The value of that name (in any case); a new one, holding only the name,
  // when there is none.
  Value &ValueSlot(const std::string &valueName, bool &added) {
    auto [it, inserted] = valueIndex.emplace(Fold(valueName), values.size());
    added = inserted;
    if (inserted) {
      values.emplace_back();
      values.back().name = valueName;
    }
    return values[it->second];
  }
  bool DeleteValue(const std::string &valueName) {
    auto it = valueIndex.find(Fold(valueName));
    if (it == valueIndex.end()) return false;
    const size_t place = it->second;
    valueIndex.erase(it);
    values.erase(values.begin() + static_cast<long>(place));
    for (auto &[folded, at] : valueIndex)
      if (at > place) --at;
    return true;
  }
  Key *FindSubkey(const std::string &keyName) {
    auto it = subkeys.find(Fold(keyName));
    return it == subkeys.end() ? nullptr : it->second.get();
  }
  Key *AddSubkey(const std::string &keyName) {
    auto &slot = subkeys[Fold(keyName)];
    if (!slot) {
      slot = std::make_unique<Key>();
      slot->name = keyName;
    }
    return slot.get();
  }
  std::unique_ptr<Key> Clone() const {
    auto copy = std::make_unique<Key>();
    copy->name = name;
    copy->values = values;
    copy->valueIndex = valueIndex;
    for (const auto &[folded, sub] : subkeys) copy->subkeys.emplace(folded, sub->Clone());
    return copy;
  }
};

using KeyPath = std::vector<std::string>;

// Keys nest at most this deep. The tree's copy, text form, snapshots and
// destruction recurse once per level, so the bound keeps them on the stack:
// a deeper file is damaged, a deeper new key is refused.
constexpr size_t kMaxKeyDepth = 512;

Key *Walk(Key *root, const KeyPath &path) {
  Key *key = root;
  for (const std::string &part : path) {
    if (!key) return nullptr;
    key = key->FindSubkey(part);
  }
  return key;
}

Key *WalkCreating(Key *root, const KeyPath &path) {
  Key *key = root;
  for (const std::string &part : path) key = key->AddSubkey(part);
  return key;
}

// Splits a subkey text at '\'; empty parts are skipped.
KeyPath SplitPath(const char *text) {
  KeyPath parts;
  std::string part;
  for (const char *p = text ? text : ""; *p; ++p) {
    if (*p == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += *p;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// ------------------------------------------------------------ the text form

const char kHeader[] = "frostmere-registry 1";

struct TypeName {
  DWORD type;
  const char *name;
} const kTypeNames[] = {{REG_NONE, "none"},     {REG_SZ, "sz"},       {REG_EXPAND_SZ, "expand_sz"},
                        {REG_BINARY, "binary"}, {REG_DWORD, "dword"}, {REG_MULTI_SZ, "multi_sz"}};

void AppendQuoted(std::string &out, const std::string &bytes) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void SerializeKey(const Key &key, const std::string &path, std::string &out, size_t &records) {
  out += "key ";
  AppendQuoted(out, path);
  out += '\n';
  ++records;
  for (const Value &v : key.values) {
    out += "value ";
    AppendQuoted(out, v.name);
    out += ' ';
    const char *typeName = nullptr;
    for (const TypeName &t : kTypeNames)
      if (t.type == v.type) typeName = t.name;
    out += typeName ? std::string(typeName) : std::to_string(v.type);
    out += ' ';
    AppendQuoted(out, v.data);
    out += '\n';
    ++records;
  }
  for (const auto &[folded, sub] : key.subkeys)
    SerializeKey(*sub, path.empty() ? sub->name : path + "\\" + sub->name, out, records);
}

std::string NewStamp() {
  static std::atomic<uint64_t> counter{0};
  uint64_t mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  mix ^= static_cast<uint64_t>(getpid()) << 40;
  mix ^= (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
  std::random_device device;
  mix ^= (static_cast<uint64_t>(device()) << 32) | device();
  char text[24];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(mix));
  return text;
}

std::string Serialize(const Key &root) {
  std::string out = std::string(kHeader) + "\nstamp " + NewStamp() + "\n";
  size_t records = 0;
  SerializeKey(root, "", out, records);
  out += "end " + std::to_string(records) + "\n";
  return out;
}

// Reads a quoted text at `pos`; false when malformed.
bool ReadQuoted(const std::string &line, size_t &pos, std::string &out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  out.clear();
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++pos >= line.size()) return false;
    c = line[pos];
    if (c == '"' || c == '\\') {
      out += c;
    } else if (c == 'x' && pos + 2 < line.size()) {
      int value = 0;
      for (int i = 1; i <= 2; ++i) {
        char h = line[pos + i];
        int digit = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value * 16 + digit;
      }
      out += static_cast<char>(value);
      pos += 2;
    } else {
      return false;
    }
  }
  return false;
}

bool ReadWord(const std::string &line, size_t &pos, std::string &out) {
  if (pos >= line.size() || line[pos] != ' ') return false;
  size_t end = line.find(' ', pos + 1);
  if (end == std::string::npos) end = line.size();
  out = line.substr(pos + 1, end - pos - 1);
  pos = end;
  return !out.empty();
}

bool ParseNumber(const std::string &text, unsigned long long limit, unsigned long long &value) {
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
    if (value > limit) return false;
  }
  return true;
}

// What a file held: every record that reads, and what did not.
struct ParsedHive {
  std::unique_ptr<Key> root = std::make_unique<Key>();
  // The first few lines that cannot be read: line number and why.
  std::vector<std::pair<size_t, std::string>> problems;
  size_t badLines = 0;
  bool ended = false;         // the end line was read
  bool countMatches = false;  // ... and counts the records before it
  bool afterEnd = false;      // records follow the end line
  bool Damaged() const { return badLines > 0 || !ended || !countMatches || afterEnd; }
};

const size_t kReportedLines = 10;

// Reads every line on its own: a line that does not read is left out (with
// the values of a key line that does not read), the rest is kept.
ParsedHive Parse(const std::string &text) {
  ParsedHive out;
  Key *current = nullptr;
  size_t records = 0, pos = 0, lineNumber = 0;
  auto bad = [&](const char *why) {
    if (out.problems.size() < kReportedLines) out.problems.emplace_back(lineNumber, why);
    ++out.badLines;
  };
  while (pos < text.size()) {
    ++lineNumber;
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();  // a last line without its break reads as well
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line == kHeader) continue;
    if (line.compare(0, 6, "stamp ") == 0) continue;
    if (out.ended) out.afterEnd = true;
    if (line.compare(0, 4, "key ") == 0) {
      current = nullptr;
      size_t at = 4;
      std::string path;
      if (!ReadQuoted(line, at, path) || at != line.size()) {
        bad("a key whose name does not read");
        continue;
      }
      KeyPath parts = SplitPath(path.c_str());
      if (parts.size() > kMaxKeyDepth) {
        bad("a key nested more than 512 levels deep");
        continue;
      }
      if (std::any_of(parts.begin(), parts.end(), [](const std::string &p) { return p.size() > 255; })) {
        bad("a key name longer than 255 bytes");
        continue;
      }
      current = WalkCreating(out.root.get(), parts);
      ++records;
    } else if (line.compare(0, 6, "value ") == 0) {
      size_t at = 6;
      Value v;
      std::string typeText;
      if (!ReadQuoted(line, at, v.name) || !ReadWord(line, at, typeText)) {
        bad("a value whose name does not read");
        continue;
      }
      bool known = false;
      for (const TypeName &t : kTypeNames)
        if (typeText == t.name) {
          v.type = t.type;
          known = true;
        }
      unsigned long long number = 0;
      if (!known) {
        if (!ParseNumber(typeText, 0xFFFFFFFFull, number)) {
          bad("a value of an unknown type");
          continue;
        }
        v.type = static_cast<DWORD>(number);
      }
      if (at >= line.size() || line[at] != ' ') {
        bad("a value without data");
        continue;
      }
      ++at;
      if (!ReadQuoted(line, at, v.data) || at != line.size()) {
        bad("a value whose data does not read");
        continue;
      }
      if (!current) {
        bad("a value of a key that does not read");
        continue;
      }
      bool added = false;
      Value &slot = current->ValueSlot(v.name, added);
      slot = std::move(v);  // a later one of the name wins
      ++records;
    } else if (line.compare(0, 4, "end ") == 0) {
      unsigned long long count = 0;
      out.ended = true;
      out.countMatches = ParseNumber(line.substr(4), ~0ull, count) && count == records;
    } else {
      bad("not a record of this file");
    }
  }
  return out;
}

// ------------------------------------------------------------------- hives

struct FileId {
  bool exists = false;
  bool regular = false;  // a FIFO or a device by the name is neither read nor replaced
  // Why a file by the name cannot be read (an errno; 0 when it can): what it
  // holds is not known, so it is not replaced either.
  int readError = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtimeNs = 0;
  std::string stamp;
  bool operator==(const FileId &o) const {
    return exists == o.exists && regular == o.regular && readError == o.readError && dev == o.dev &&
           ino == o.ino && size == o.size && mtimeNs == o.mtimeNs && stamp == o.stamp;
  }
};

// The stamp line of a file, read from its first bytes; empty when absent.
std::string ReadStamp(int fd) {
  char head[64];
  ssize_t n = pread(fd, head, sizeof(head), 0);
  if (n <= 0) return std::string();
  std::string text(head, static_cast<size_t>(n));
  std::string marker = std::string(kHeader) + "\nstamp ";
  if (text.compare(0, marker.size(), marker) != 0 || text.size() < marker.size() + 16) return std::string();
  return text.substr(marker.size(), 16);
}

void FillId(const struct stat &st, FileId &id) {
  id.exists = true;
  id.regular = S_ISREG(st.st_mode);
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec;
}

// Opens the file for reading and describes what has the name in `id`. -1
// when there is nothing to read: nothing has the name, something else than a
// file has it, or a file that cannot be opened (no permission, another
// user's, a loop of links), which is there all the same.
int OpenFile(const std::string &path, FileId &id) {
  id = FileId();
  struct stat st;
  int fd = PlatformOpenRegularFile(path.c_str(), O_RDONLY, 0, &st);
  if (fd >= 0) {
    FillId(st, id);
    return fd;
  }
  const int error = errno;
  if (error == kPlatformNotRegularFile) {
    FillId(st, id);
  } else if (error != ENOENT && error != ENOTDIR) {
    if (st.st_mode != 0) FillId(st, id);  // its status, where it can be had, tells a change
    id.exists = true;
    id.readError = error;
  }
  errno = error;
  return -1;
}

// What file is there now (cheap: status and stamp). With `keep`, the file
// stays open there (-1 when none could be opened).
FileId Identify(const std::string &path, int *keep = nullptr) {
  FileId id;
  int fd = OpenFile(path, id);
  if (keep) *keep = fd;
  if (fd < 0) return id;
  id.stamp = ReadStamp(fd);
  if (!keep) close(fd);
  return id;
}

// The file a tree was read from, kept open while it has the name: its inode
// cannot be reused meanwhile, so the name's status alone tells that it is
// still that file (one stat instead of an open and a read per look).
struct HeldFile {
  int fd = -1;
  struct stat status = {};
  FileId id;
  void Drop() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void Hold(int file, const FileId &of) {
    Drop();
    if (file < 0) return;
    if (fstat(file, &status) != 0) {
      close(file);
      return;
    }
    fd = file;
    id = of;
  }
  bool StillNamed(const std::string &path, const FileId &of) const {
    struct stat now;
    if (fd < 0 || !(id == of) || stat(path.c_str(), &now) != 0) return false;
    return now.st_dev == status.st_dev && now.st_ino == status.st_ino && now.st_mode == status.st_mode &&
           now.st_size == status.st_size && now.st_mtim.tv_sec == status.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == status.st_mtim.tv_nsec && now.st_ctim.tv_sec == status.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == status.st_ctim.tv_nsec;
  }
};

// Settings files are small; a file above this size is not read (it would
// stall the start) but moved aside whole.
constexpr off_t kMaxHiveBytes = 4 << 20;

// The whole file and its identity, from one open. False when it cannot be
// read (`id` says why); `tooLarge` when it holds more than kMaxHiveBytes
// (nothing is read).
bool ReadFileText(const std::string &path, FileId &id, std::string &out, bool &tooLarge) {
  tooLarge = false;
  out.clear();
  int fd = OpenFile(path, id);
  if (fd < 0) return false;
  bool ok = true;
  id.stamp = ReadStamp(fd);
  tooLarge = id.size > kMaxHiveBytes;
  char buffer[65536];
  while (ok && !tooLarge) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      if (!ok) id.readError = errno;
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
    tooLarge = out.size() > static_cast<size_t>(kMaxHiveBytes);  // grew while read
  }
  close(fd);
  if (tooLarge) out.clear();
  return ok;
}

struct Hive {
  explicit Hive(const char *name) : fileName(name) {}
  const char *fileName;
  std::string path;  // where it was last read from
  std::unique_ptr<Key> root = std::make_unique<Key>();
  uint64_t version = 0;  // of `root`: a new tree, a new version
  FileId id;
  HeldFile held;  // the file `id` names, while it is known to be unchanged
  bool loaded = false;
  FileId refusedFor;  // the unreadable file writes were refused for since it was seen (logged once)
};

struct Watch {
  uintptr_t keyHandle;
  int hive;
  KeyPath path;
  bool subtree;
  DWORD filter;
  HANDLE event;
  std::string snapshot;
};

struct Registry {
  std::mutex lock;
  Hive hives[2] = {Hive("HKLM.reg"), Hive("HKCU.reg")};
  std::vector<Watch> watches;
  bool watcherRunning = false;
};

Registry &TheRegistry() {
  static auto *r = new Registry;  // never destroyed: the watcher may outlive exit
  return *r;
}

void SetRoot(Hive &hive, std::unique_ptr<Key> root) {
  hive.root = std::move(root);
  ++hive.version;
}

bool WriteFileText(const std::string &path, const std::string &text) {
  // A new file of this writer's (stale ones are removed first), never a link.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = PlatformWriteAll(fd, text.data(), text.size());
  return close(fd) == 0 && written;
}

void SyncFile(const std::string &path) {
  int fd = PlatformOpenRegularFile(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void SyncDirectory(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

std::string DirectoryOf(const std::string &path) { return path.substr(0, path.rfind('/') + 1); }

// Exclusive lock on the hive's lock file, for the life of the object. The
// file exists only while a process changes the hive: the holder removes it
// before letting go, and a process that locked a file that has since been
// removed opens the name again.
class HiveLock {
 public:
  explicit HiveLock(const std::string &hivePath) : m_path(hivePath + ".lock") {
    for (;;) {
      m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (m_fd < 0) {
        m_error = errno;
        return;
      }
      while (flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
          m_error = errno;
          close(m_fd);
          m_fd = -1;
          return;
        }
      }
      if (PlatformFileStillNamed(m_fd, m_path.c_str())) return;
      close(m_fd);
    }
  }
  ~HiveLock() {
    if (m_fd < 0) return;
    unlink(m_path.c_str());
    close(m_fd);  // drops the lock
  }
  bool Held() const { return m_fd >= 0; }
  int Error() const { return m_error; }

 private:
  std::string m_path;
  int m_fd = -1;
  int m_error = 0;
};

std::string TimeStamp() {
  time_t now = time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  char text[32];
  strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &parts);
  return text;
}

void Refresh(Hive &hive, bool lockHeld);

void RemoveStaleTemporaries(const std::string &hivePath) {
  std::string dir = DirectoryOf(hivePath);
  std::string prefix = hivePath.substr(dir.size()) + ".tmp.";
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d))
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) unlink((dir + e->d_name).c_str());
  closedir(d);
}

// A name beside the hive that no file has yet: "<file><suffix><time>[-n]".
std::string AsideName(const std::string &hivePath, const char *suffix) {
  std::string base = hivePath + suffix + TimeStamp();
  std::string aside = base;
  for (int n = 2; Identify(aside).exists; ++n) aside = base + "-" + std::to_string(n);
  return aside;
}

// Writes the tree to the hive's file through a temporary file and a rename.
// Called with the hive's lock held.
bool StoreTree(const std::string &hivePath, const Key &root) {
  RemoveStaleTemporaries(hivePath);
  std::string temporary = hivePath + ".tmp." + std::to_string(getpid());
  if (WriteFileText(temporary, Serialize(root)) && rename(temporary.c_str(), hivePath.c_str()) == 0) return true;
  int error = errno;
  unlink(temporary.c_str());
  errno = error;
  return false;
}

// Takes the hive's lock unless it is held, and checks that the file is still
// the one that was read; when it is not, reads the new one and answers null.
std::unique_ptr<HiveLock> LockSameFile(Hive &hive, const FileId &seen, bool lockHeld, bool &same) {
  std::unique_ptr<HiveLock> lock;
  if (!lockHeld) lock = std::make_unique<HiveLock>(hive.path);
  same = Identify(hive.path) == seen;
  if (!same) {
    // Replaced meanwhile by a writer: read the new file instead.
    lock.reset();
    Refresh(hive, lockHeld);
  }
  return lock;
}

// A file too large to be settings: moved aside whole, the root starts empty.
void SetAsideTooLarge(Hive &hive, const FileId &seen, bool lockHeld) {
  bool same = false;
  std::unique_ptr<HiveLock> lock = LockSameFile(hive, seen, lockHeld, same);
  if (!same) return;
  std::string aside = AsideName(hive.path, ".too-large-");
  if (rename(hive.path.c_str(), aside.c_str()) == 0)
    PlatformLogf("Registry file \"%s\" holds %lld bytes, more than a settings file may (%lld): not read, "
                 "kept as \"%s\"; starting with defaults",
                 hive.path.c_str(), static_cast<long long>(seen.size), static_cast<long long>(kMaxHiveBytes),
                 aside.c_str());
  else
    PlatformLogf("Registry file \"%s\" holds %lld bytes, more than a settings file may (%lld): not read "
                 "and it cannot be moved aside (%s); starting with defaults",
                 hive.path.c_str(), static_cast<long long>(seen.size), static_cast<long long>(kMaxHiveBytes),
                 std::strerror(errno));
  SetRoot(hive, std::make_unique<Key>());
  hive.id = Identify(hive.path);
  hive.loaded = true;
}

// A damaged file: what reads is kept and written back as a sound file; the
// file as it was is kept beside it.
void Repair(Hive &hive, const FileId &seen, const std::string &text, ParsedHive &parsed, bool lockHeld) {
  bool same = false;
  std::unique_ptr<HiveLock> lock = LockSameFile(hive, seen, lockHeld, same);
  if (!same) return;
  for (const auto &[line, why] : parsed.problems)
    PlatformLogf("Registry file \"%s\" line %zu cannot be read (%s): left out", hive.path.c_str(), line,
                 why.c_str());
  if (parsed.badLines > parsed.problems.size())
    PlatformLogf("Registry file \"%s\": %zu more lines cannot be read", hive.path.c_str(),
                 parsed.badLines - parsed.problems.size());
  if (!parsed.ended)
    PlatformLogf("Registry file \"%s\" ends before its end line: it was cut off", hive.path.c_str());
  else if (!parsed.countMatches || parsed.afterEnd)
    PlatformLogf("Registry file \"%s\" does not hold the records its end line counts", hive.path.c_str());
  std::string aside = AsideName(hive.path, ".broken-");
  bool kept = WriteFileText(aside, text);
  if (kept && StoreTree(hive.path, *parsed.root)) {
    PlatformLogf("Registry file \"%s\" is damaged: what reads is kept, the file as it was is \"%s\"",
                 hive.path.c_str(), aside.c_str());
    hive.id = Identify(hive.path);
  } else {
    PlatformLogf("Registry file \"%s\" is damaged and cannot be rewritten (%s): what reads is used for this "
                 "run",
                 hive.path.c_str(), std::strerror(errno));
    if (!kept) unlink(aside.c_str());
    hive.id = seen;
  }
  SetRoot(hive, std::move(parsed.root));
  hive.loaded = true;
}

// Brings the tree up to date with the file.
void Refresh(Hive &hive, bool lockHeld) {
  std::string dir = PlatformGetUserDir(PlatformDir::Config);
  std::string path = dir + hive.fileName;
  if (path != hive.path) {
    hive.path = path;
    hive.loaded = false;
    SetRoot(hive, std::make_unique<Key>());
    hive.id = FileId();
    hive.held.Drop();
  }
  if (dir.empty()) return;
  if (hive.loaded && hive.held.StillNamed(path, hive.id)) return;
  int fd = -1;
  FileId id = Identify(path, &fd);
  if (hive.loaded && id == hive.id) {
    hive.held.Hold(fd, id);
    return;
  }
  if (fd >= 0) close(fd);
  hive.held.Drop();
  if (!id.exists) {
    if (!hive.loaded) PlatformLogf("Registry file \"%s\" not found: starting with defaults", path.c_str());
    SetRoot(hive, std::make_unique<Key>());
    hive.id = id;
    hive.loaded = true;
    return;
  }
  if (!id.regular && !id.readError) {
    PlatformLogf(
        "Registry file \"%s\" is not a regular file: not read and left as it is; starting with "
        "defaults",
        path.c_str());
    SetRoot(hive, std::make_unique<Key>());
    hive.id = id;
    hive.loaded = true;
    return;
  }
  std::string text;
  bool tooLarge = false;
  bool read = false;
  if (!id.readError) {
    read = ReadFileText(path, id, text, tooLarge);
    if (!id.exists || (!id.regular && !id.readError)) {
      // Gone or replaced between the two looks (set aside by another process).
      Refresh(hive, lockHeld);
      return;
    }
  }
  if (tooLarge) {
    SetAsideTooLarge(hive, id, lockHeld);
    return;
  }
  if (!read) {
    // What it holds is not known: writes leave it as it is (Mutate).
    PlatformLogf(
        "Registry file \"%s\" cannot be read (%s): starting with defaults; the file is left as it is",
        path.c_str(), PlatformOpenErrorText(id.readError).c_str());
    SetRoot(hive, std::make_unique<Key>());
    hive.id = id;
    hive.loaded = true;
    hive.refusedFor = FileId();
    return;
  }
  ParsedHive parsed = Parse(text);
  if (parsed.Damaged()) {
    Repair(hive, id, text, parsed, lockHeld);
    return;
  }
  SetRoot(hive, std::move(parsed.root));
  hive.id = id;
  hive.loaded = true;
}

void CheckWatches(Registry &r);

// Applies `change` to the current tree and stores the result. `change`
// returns false when it changed nothing.
LONG Mutate(int hiveIndex, const std::function<bool(Key &root)> &change) {
  Registry &r = TheRegistry();
  Hive &hive = r.hives[hiveIndex];
  Refresh(hive, false);
  if (hive.path.empty() || DirectoryOf(hive.path).empty()) {
    PlatformLogf("Registry file \"%s\" cannot be written: there is no configuration directory",
                 hive.fileName);
    return ERROR_CANTWRITE;
  }
  {
    HiveLock lock(hive.path);
    if (!lock.Held()) {
      PlatformLogf("Registry file \"%s\" cannot be written: its lock file cannot be opened (%s)",
                   hive.path.c_str(), std::strerror(lock.Error()));
      return ERROR_CANTWRITE;
    }
    Refresh(hive, true);
    // What holds the name is not the settings: replacing it would lose it.
    // Nor is a file that could not be read: the settings it holds would be lost.
    if (hive.id.readError) {
      if (!(hive.refusedFor == hive.id))
        PlatformLogf(
            "Registry file \"%s\" is not written: it could not be read, and a write would replace "
            "the settings it holds; changes are not stored",
            hive.path.c_str());
      hive.refusedFor = hive.id;
      return ERROR_CANTWRITE;
    }
    if (hive.id.exists && !hive.id.regular) {
      PlatformLogf("Registry file \"%s\" cannot be written: it is not a regular file", hive.path.c_str());
      return ERROR_CANTWRITE;
    }
    std::unique_ptr<Key> copy = hive.root->Clone();
    if (!change(*copy)) return ERROR_SUCCESS;
    if (!StoreTree(hive.path, *copy)) {
      PlatformLogf("Registry file \"%s\" cannot be written: %s", hive.path.c_str(), std::strerror(errno));
      return ERROR_CANTWRITE;
    }
    SetRoot(hive, std::move(copy));
    hive.id = Identify(hive.path);
    hive.loaded = true;
  }
  CheckWatches(r);
  return ERROR_SUCCESS;
}

// ------------------------------------------------------------------- handles

class KeyObject : public PlatformHandleObject {
 public:
  int hive = 0;
  KeyPath path;
  REGSAM access = 0;
  // The subkey RegEnumKeyA gave last, in that version of the tree: the next
  // index is found from there instead of from the first subkey.
  bool enumerated = false;
  uint64_t enumeratedVersion = 0;
  DWORD enumeratedIndex = 0;
  std::string enumeratedName;  // folded
};

struct OpenKey {
  int hive = -1;
  KeyPath path;
  REGSAM access = 0;
  bool Valid() const { return hive >= 0; }
};

OpenKey Resolve(HKEY key) {
  OpenKey out;
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
    out.hive = key == HKEY_LOCAL_MACHINE ? 0 : 1;
    out.access = KEY_ALL_ACCESS;
    return out;
  }
  if (auto object = PlatformGetHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key))) {
    out.hive = object->hive;
    out.path = object->path;
    out.access = object->access;
  }
  return out;
}

HKEY NewKeyHandle(int hive, const KeyPath &path, REGSAM access) {
  auto object = std::make_shared<KeyObject>();
  object->hive = hive;
  object->path = path;
  object->access = access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  return reinterpret_cast<HKEY>(PlatformAddHandle(object));
}

KeyPath Join(const KeyPath &base, const char *sub) {
  KeyPath path = base;
  for (std::string &part : SplitPath(sub)) path.push_back(std::move(part));
  return path;
}

// The key of an open handle in the current tree; null when it is gone.
Key *Current(const OpenKey &k) {
  Hive &hive = TheRegistry().hives[k.hive];
  Refresh(hive, false);
  return Walk(hive.root.get(), k.path);
}

// The key an enumeration reads, at `index`. An enumeration reads one version
// of the file: it is brought up to date at the first index only, so reading
// n names looks at the file once, not n times.
Key *Enumerated(const OpenKey &k, DWORD index) {
  Hive &hive = TheRegistry().hives[k.hive];
  if (index == 0 || !hive.loaded) Refresh(hive, false);
  return Walk(hive.root.get(), k.path);
}

// ------------------------------------------------------------ notifications

void SnapshotKey(const Key &key, bool subtree, DWORD filter, std::string &out) {
  if (filter & (REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_ATTRIBUTES)) {
    for (const Value &v : key.values) {
      AppendQuoted(out, Fold(v.name));
      out += std::to_string(v.type);
      AppendQuoted(out, v.data);
    }
  }
  out += '|';
  for (const auto &[folded, sub] : key.subkeys) {
    if (filter & REG_NOTIFY_CHANGE_NAME) AppendQuoted(out, folded);
    if (subtree) {
      out += '{';
      SnapshotKey(*sub, true, filter, out);
      out += '}';
    }
  }
}

std::string Snapshot(Registry &r, const Watch &w) {
  Key *key = Walk(r.hives[w.hive].root.get(), w.path);
  if (!key) return "<none>";
  std::string out;
  SnapshotKey(*key, w.subtree, w.filter, out);
  return out;
}

void CheckWatches(Registry &r) {
  for (size_t i = 0; i < r.watches.size();) {
    if (Snapshot(r, r.watches[i]) != r.watches[i].snapshot) {
      SetEvent(r.watches[i].event);
      r.watches.erase(r.watches.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

// Looks for changes by other processes while notifications are pending.
void WatcherLoop() {
  Registry &r = TheRegistry();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(r.lock);
    if (r.watches.empty()) {
      r.watcherRunning = false;
      return;
    }
    bool used[2] = {false, false};
    for (const Watch &w : r.watches) used[w.hive] = true;
    for (int h = 0; h < 2; ++h)
      if (used[h]) Refresh(r.hives[h], false);
    CheckWatches(r);
  }
}

LONG CheckAccess(const OpenKey &k, REGSAM needed) {
  if (!k.Valid()) return ERROR_INVALID_HANDLE;
  return (k.access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG CopyOut(const std::string &data, LPBYTE buffer, LPDWORD size) {
  if (!size) return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD capacity = *size;
  *size = static_cast<DWORD>(data.size());
  if (!buffer) return ERROR_SUCCESS;
  if (capacity < data.size()) return ERROR_MORE_DATA;
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::lock_guard<std::mutex> lock(TheRegistry().lock);
  OpenKey base = Resolve(hKey);
  if (!base.Valid()) return ERROR_INVALID_HANDLE;
  KeyPath path = Join(base.path, lpSubKey);
  Hive &hive = TheRegistry().hives[base.hive];
  Refresh(hive, false);
  if (!Walk(hive.root.get(), path)) return ERROR_FILE_NOT_FOUND;
  *phkResult = NewKeyHandle(base.hive, path, samDesired);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES *, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::lock_guard<std::mutex> lock(TheRegistry().lock);
  OpenKey base = Resolve(hKey);
  if (!base.Valid()) return ERROR_INVALID_HANDLE;
  KeyPath path = Join(base.path, lpSubKey);
  if (path.size() > kMaxKeyDepth) {
    PlatformLogf("Registry key not created: it would nest %zu levels deep, more than %zu", path.size(),
                 kMaxKeyDepth);
    return ERROR_INVALID_PARAMETER;
  }
  bool created = false;
  LONG rc = Mutate(base.hive, [&](Key &root) {
    if (Walk(&root, path)) return false;
    WalkCreating(&root, path);
    created = true;
    return true;
  });
  if (rc != ERROR_SUCCESS) return rc;
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = NewKeyHandle(base.hive, path, samDesired);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
  if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  Registry &r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.lock);
  if (!PlatformGetHandleAs<KeyObject>(reinterpret_cast<HANDLE>(hKey))) return ERROR_INVALID_HANDLE;
  for (size_t i = 0; i < r.watches.size();) {
    if (r.watches[i].keyHandle == reinterpret_cast<uintptr_t>(hKey))
      r.watches.erase(r.watches.begin() + static_cast<long>(i));
    else
      ++i;
  }
  CloseHandle(reinterpret_cast<HANDLE>(hKey));
  return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY hKey) {
  Registry &r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.lock);
  OpenKey k = Resolve(hKey);
  if (!k.Valid()) return ERROR_INVALID_HANDLE;
  // Every change is in the file already; this makes it survive a power loss.
  const std::string &path = r.hives[k.hive].path;
  if (!path.empty()) {
    SyncFile(path);
    SyncDirectory(DirectoryOf(path));
  }
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(TheRegistry().lock);
  OpenKey k = Resolve(hKey);
  if (LONG rc = CheckAccess(k, KEY_QUERY_VALUE)) return rc;
  Key *key = Current(k);
  Value *value = key ? key->FindValue(lpValueName ? lpValueName : "") : nullptr;
  if (!value) return ERROR_FILE_NOT_FOUND;
  if (lpType) *lpType = value->type;
  return CopyOut(value->data, lpData, lpcbData);
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  std::lock_guard<std::mutex> lock(TheRegistry().lock);
  OpenKey k = Resolve(hKey);
  if (LONG rc = CheckAccess(k, KEY_SET_VALUE)) return rc;
  Value v;
  v.name = lpValueName ? lpValueName : "";
  v.type = dwType;
  if (cbData) v.data.assign(reinterpret_cast<const char *>(lpData), cbData);
  return Mutate(k.hive, [&](Key &root) {
    bool added = false;
    Value &slot = WalkCreating(&root, k.path)->ValueSlot(v.name, added);
    if (!added && slot.type == v.type && slot.data == v.data) return false;
    slot.type = v.type;
    slot.data = v.data;
    return true;
  });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  std::lock_guard<std::mutex> lock(TheRegistry().lock);
  OpenKey k = Resolve(hKey);
  if (LONG rc = CheckAccess(k, KEY_SET_VALUE)) return rc;
  const std::string name = lpValueName ? lpValueName : "";
  bool found = false;
  LONG rc = Mutate(k.hive, [&](Key &root) {
    Key *key = Walk(&root, k.path);
    found = key && key->DeleteValue(name);
    return found;
  });
  if (rc != ERROR_SUCCESS) return rc;
  return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime) {
  std::lock_guard<std::mutex> lock(TheRegistry().lock);
  OpenKey k = Resolve(hKey);
  if (LONG rc = CheckAccess(k, KEY_QUERY_VALUE)) return rc;
  Key *key = Current(k);
  if (!key) return ERROR_KEY_DELETED;
  if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = '\0';
  if (lpcchClass) *lpcchClass = 0;
  DWORD maxSub = 0, maxName = 0, maxData = 0;
  for (const auto &[folded, sub] : key->subkeys)
    maxSub = std::max<DWORD>(maxSub, static_cast<DWORD>(sub->name.size()));
  for (const Value &v : key->values) {
    maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v.name.size()));
    maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v.data.size()));
  }
  if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key->subkeys.size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSub;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = static_cast<DWORD>(key->values.size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) {
    // The file's time stands for every key in it.
    const FileId &id = TheRegistry().hives[k.hive].id;
    unsigned long long ticks =
        id.exists ? static_cast<unsigned long long>(id.mtimeNs / 100) + 116444736000000000ull : 0;
    lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(ticks);
    lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  }
  return ERROR_SUCCESS;
}

LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  std::lock_guard<std::mutex> lock(TheRegistry().lock);
  OpenKey k = Resolve(hKey);
  if (LONG rc = CheckAccess(k, KEY_ENUMERATE_SUB_KEYS)) return rc;
  Key *key = Enumerated(k, dwIndex);
  if (!key || dwIndex >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const uint64_t version = TheRegistry().hives[k.hive].version;
  auto object = PlatformGetHandleAs<KeyObject>(reinterpret_cast<HANDLE>(hKey));
  auto it = key->subkeys.begin();
  if (object && object->enumerated && object->enumeratedVersion == version &&
      dwIndex >= object->enumeratedIndex) {
    it = key->subkeys.find(object->enumeratedName);
    std::advance(it, dwIndex - object->enumeratedIndex);
  } else {
    std::advance(it, dwIndex);
  }
  if (object) {
    object->enumerated = true;
    object->enumeratedVersion = version;
    object->enumeratedIndex = dwIndex;
    object->enumeratedName = it->first;
  }
  const std::string &name = it->second->name;
  if (!lpName || cchName < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(lpName, name.c_str(), name.size() + 1);
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(TheRegistry().lock);
  OpenKey k = Resolve(hKey);
  if (LONG rc = CheckAccess(k, KEY_QUERY_VALUE)) return rc;
  Key *key = Enumerated(k, dwIndex);
  if (!key || dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value &value = key->values[dwIndex];
  if (*lpcchValueName < value.name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(lpValueName, value.name.c_str(), value.name.size() + 1);
  *lpcchValueName = static_cast<DWORD>(value.name.size());
  if (lpType) *lpType = value.type;
  return CopyOut(value.data, lpData, lpcbData);
}

LONG RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                             BOOL fAsynchronous) {
  if (!fAsynchronous || !hEvent) return ERROR_INVALID_PARAMETER;
  Registry &r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.lock);
  OpenKey k = Resolve(hKey);
  if (LONG rc = CheckAccess(k, KEY_NOTIFY)) return rc;
  if (!PlatformGetHandleObject(hEvent)) return ERROR_INVALID_HANDLE;
  Refresh(r.hives[k.hive], false);
  Watch w{
      reinterpret_cast<uintptr_t>(hKey), k.hive, k.path, bWatchSubtree != FALSE, dwNotifyFilter, hEvent, {}};
  w.snapshot = Snapshot(r, w);
  r.watches.push_back(std::move(w));
  if (!r.watcherRunning) {
    r.watcherRunning = true;
    std::thread(WatcherLoop).detach();
  }
  return ERROR_SUCCESS;
}
