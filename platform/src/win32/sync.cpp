// Threads, locks, events and mutexes.
//
// In-process state changes happen under one wait lock and wake every waiter
// through one condition variable. Named objects are shared between processes
// through one file per name in the per-user state directory, with open-file-
// description byte-range locks (released by the kernel when a process dies):
//   byte 0  guard while a process creates or opens the object
//   byte 1  presence: every process with a handle holds it shared, so the
//           object exists exactly while someone can still lock it shared
//   byte 2  mutex ownership (held by the owning process)
//   byte 3  guard for reading and writing the state bytes
// State bytes: kind at kKindOffset, the event's signalled flag or the mutex's
// "held" flag at kStateOffset, the event's reset mode at kFlagsOffset. A mutex found with "held" set but no
// owner lock was abandoned by a process that died holding it.
#include <windows.h>
#include <platform/diagnostics.h>
#include <platform/files.h>
#include <platform/handles.h>
#include <platform/paths.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>
#include <algorithm>

namespace {

// ---------------------------------------------------------------- the tables

// Globals are never destroyed: threads may still use them while the process
// exits.
std::mutex &WaitMutex() {
  // Guards the fields of every waitable object (event state, mutex owner and count, thread suspend
  // count and finished flag). It is also the lock that WaitChanged waits with.
  static auto *m = new std::mutex;
  return *m;
}
// Notified after each change that could let a waiter go on. Waiters recheck every object, so an
// extra wake-up only costs a recheck.
std::condition_variable &WaitChanged() {
  static auto *cv = new std::condition_variable;
  return *cv;
}

// A handle value keeps its object alive until CloseHandle erases it. Values start at 0x1000 and
// rise by 4, so a handle is never null.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<PlatformHandleObject>> objects;
  uintptr_t next = 0x1000;
};
HandleTable &Handles() {
  static auto *t = new HandleTable;
  return *t;
}

// One counter feeds both CreateThread, which assigns the id before the thread starts, and threads
// that first ask for their own id. Zero means no id yet, and it also means no mutex owner.
std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

// Numbers lazily a thread that CreateThread did not start. ThreadMain sets t_threadId first, so a
// created thread reports the id its creator got.
DWORD CurrentThreadId() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
  return t_threadId;
}

// ------------------------------------------------------------- named objects

enum class Kind : unsigned char { Event = 1, Mutex = 2 };

// Locks cover only bytes 0 to 3 and need no content there. Only the data bytes at 16 to 18 are
// ever written.
constexpr off_t kGuardByte = 0;
constexpr off_t kPresenceByte = 1;
constexpr off_t kOwnerByte = 2;
constexpr off_t kStateLockByte = 3;
constexpr off_t kKindOffset = 16;
constexpr off_t kStateOffset = 17;
constexpr off_t kFlagsOffset = 18;  // 1: a manual-reset event

// Open-file-description locks belong to the descriptor, not the process, so two descriptors in one
// process conflict like two processes. The same descriptor can convert its own shared lock to
// exclusive, or back, in one call. With wait false the call fails at once on a conflict.
// Interrupted calls are retried.
bool RangeLock(int fd, off_t at, short type, bool wait) {
  struct flock fl;
  std::memset(&fl, 0, sizeof(fl));
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Yields 0 for a byte past the end of the file or on a failed read. An empty file therefore reads
// as no kind and not signalled.
unsigned char ReadByte(int fd, off_t at) {
  unsigned char b = 0;
  if (pread(fd, &b, 1, at) != 1) return 0;
  return b;
}

// Retries only on interruption; any other failure leaves the byte unchanged.
void WriteByte(int fd, off_t at, unsigned char b) {
  while (pwrite(fd, &b, 1, at) < 0 && errno == EINTR) {
  }
}

// A file name for an object name: letters, digits, '-', '_' and '.' stay,
// everything else is %XX; long names are cut and carry a hash.
std::string ObjectFileName(const std::string &name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    // A dot is kept only after the first output character, so "." and ".." never come out. For
    // example "a.b" stays "a.b" and ".x" becomes "%2E" followed by "x". A "/" always becomes
    // "%2F", so the name never adds a path level.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        (c == '.' && !out.empty())) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // Output longer than 180 characters keeps its first 160 and adds "~" with 16 hex digits of a
  // hash of the whole original name. The result is at most 181 characters with the "obj-" prefix.
  if (out.size() > 180) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof(tail), "~%016llx", static_cast<unsigned long long>(h));
    out = out.substr(0, 160) + tail;
  }
  return "obj-" + out;
}

// Why the folder of named objects cannot be used, from its last look.
std::mutex &ProblemLock() {
  static auto *m = new std::mutex;
  return *m;
}
std::string &ObjectProblem() {
  static auto *text = new std::string;
  return *text;
}

// Tries to make the folder with mode 0700 on every call and reuses an existing one as it is. A
// problem is logged only when it differs from the last one, so a lasting failure logs once. A
// recovery clears the stored text without logging. Returns the folder with a trailing slash, or
// empty on any problem.
std::string ObjectDirectory() {
  std::string problem, dir;
  const std::string base = PlatformGetUserDir(PlatformDir::State);
  struct stat st;
  if (base.empty()) {
    problem = "there is no state folder";
  } else {
    dir = base + "objects/";
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      problem = "\"" + dir + "\" cannot be made: " + std::strerror(errno);
    else if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      problem = "\"" + dir.substr(0, dir.size() - 1) + "\" is not a folder";
  }
  std::lock_guard<std::mutex> lock(ProblemLock());
  if (!problem.empty() && problem != ObjectProblem())
    PlatformLogf("Named objects cannot be shared between processes: %s", problem.c_str());
  ObjectProblem() = problem;
  return problem.empty() ? dir : std::string();
}

// One process's open of a named object's file. Closing the descriptor drops
// every lock this process holds on it; the last process to let go of the
// object removes its file.
class NamedFile {
 public:
  // Registers in Open() so PlatformRemoveNamedObjectsAtExit can reach every file still open.
  NamedFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {
    std::lock_guard<std::mutex> hold(OpenLock());
    Open().insert(this);
  }
  // Leaves the set before the check, so the exit sweep never touches a file being destroyed. The
  // guard lock that RemoveIfLast takes is never unlocked explicitly: close drops it together with
  // the presence and owner locks.
  ~NamedFile() {
    {
      std::lock_guard<std::mutex> hold(OpenLock());
      Open().erase(this);
    }
    RemoveIfLast();
    close(m_fd);
  }
  NamedFile(const NamedFile &) = delete;
  NamedFile &operator=(const NamedFile &) = delete;

  int fd() const { return m_fd; }

  // The file goes when no other process has the object open.
  void RemoveIfLast() {
    // Holding the guard stops any opener in another process from getting past its own guard step.
    // The presence lock that this descriptor holds shared converts to exclusive only if no other
    // descriptor holds it, so the unlink happens only for the last holder. An opener that opened
    // the path before the unlink sees the name gone and opens again. Both locks stay held until
    // the descriptor closes.
    if (RangeLock(m_fd, kGuardByte, F_WRLCK, true) && RangeLock(m_fd, kPresenceByte, F_WRLCK, false))
      unlink(m_path.c_str());
  }
  // Every named object's file this process has open.
  static std::mutex &OpenLock() {
    static std::mutex lock;
    return lock;
  }
  static std::set<NamedFile *> &Open() {
    static std::set<NamedFile *> files;
    return files;
  }

  // Taking the state-lock byte makes the read exclusive against every other descriptor, in any
  // process.
  unsigned char ReadState() {
    RangeLock(m_fd, kStateLockByte, F_WRLCK, true);
    unsigned char s = ReadByte(m_fd, kStateOffset);
    RangeLock(m_fd, kStateLockByte, F_UNLCK, false);
    return s;
  }
  void WriteState(unsigned char s) {
    RangeLock(m_fd, kStateLockByte, F_WRLCK, true);
    WriteByte(m_fd, kStateOffset, s);
    RangeLock(m_fd, kStateLockByte, F_UNLCK, false);
  }
  // Read the state and, when it is set, replace it; one step for all processes.
  bool TakeState(bool clear) {
    // An auto-reset event passes clear true. When two processes poll the same signalled event,
    // only one of them sees it set.
    RangeLock(m_fd, kStateLockByte, F_WRLCK, true);
    bool set = ReadByte(m_fd, kStateOffset) != 0;
    if (set && clear) WriteByte(m_fd, kStateOffset, 0);
    RangeLock(m_fd, kStateLockByte, F_UNLCK, false);
    return set;
  }

 private:
  int m_fd;
  std::string m_path;
};

// Created and Existed hand back a file. Missing, WrongKind and Failed become different errors in
// FailOpen.
enum class OpenResult { Created, Existed, Missing, WrongKind, Failed };

// Opens or creates the file of a named object. `initialize` runs for a new
// object while no other process can look at it.
template <class Init>
OpenResult OpenNamedFile(const std::string &name, Kind kind, bool create, Init initialize,
                         std::shared_ptr<NamedFile> &out) {
  // With no usable folder, every named create or open fails. The reason stays readable through
  // PlatformNamedObjectProblem.
  std::string dir = ObjectDirectory();
  if (dir.empty()) return OpenResult::Failed;
  std::string path = dir + ObjectFileName(name);
  int fd = -1;
  // Waiting for the guard lets any creator finish writing first. If the last user unlinked the
  // file between the open and the lock, this descriptor points at a removed file. The loop then
  // closes it and opens the path again, creating a fresh file when create is set.
  for (;;) {
    // The object's own file only: never a link, nor a FIFO.
    fd = PlatformOpenRegularFile(path.c_str(), O_RDWR | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    // Without create, a missing path is Missing; any other open error is Failed.
    if (fd < 0) return errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
    if (!RangeLock(fd, kGuardByte, F_WRLCK, true)) {
      close(fd);
      return OpenResult::Failed;
    }
    // One removed by its last user between the open and the lock is no object any more.
    if (PlatformFileStillNamed(fd, path.c_str())) break;
    close(fd);
  }
  auto file = std::make_shared<NamedFile>(fd, path);
  OpenResult result;
  // An exclusive presence lock succeeds only when no descriptor anywhere holds presence, that is,
  // when no process has the object. With create, the bytes are rewritten and the lock is converted
  // to shared, so the creator counts as present. Other openers still wait on the guard until the
  // end of this function.
  if (RangeLock(fd, kPresenceByte, F_WRLCK, false)) {
    // Nobody holds the object: it does not exist (any bytes are left over).
    if (!create) {
      result = OpenResult::Missing;
    } else {
      WriteByte(fd, kKindOffset, static_cast<unsigned char>(kind));
      WriteByte(fd, kStateOffset, 0);
      WriteByte(fd, kFlagsOffset, 0);
      initialize(*file);
      result = OpenResult::Created;
    }
    // Missing gives up the exclusive presence lock. Otherwise this process would look present for
    // an object it never joined.
    if (result == OpenResult::Created)
      RangeLock(fd, kPresenceByte, F_RDLCK, false);
    else
      RangeLock(fd, kPresenceByte, F_UNLCK, false);
  } else if (ReadByte(fd, kKindOffset) != static_cast<unsigned char>(kind)) {
    // The kind is checked before joining. An event name opened as a mutex, or the reverse, leaves
    // presence untouched.
    result = OpenResult::WrongKind;
  } else {
    // Joins the object: the shared lock counts this descriptor among the holders that RemoveIfLast
    // checks for.
    result = RangeLock(fd, kPresenceByte, F_RDLCK, true) ? OpenResult::Existed : OpenResult::Failed;
  }
  // Released last, once presence is settled. On Missing or WrongKind the unused NamedFile is
  // destroyed on return. Its RemoveIfLast then unlinks a leftover file that no one holds, but
  // never one that another process has open.
  RangeLock(fd, kGuardByte, F_UNLCK, false);
  if (result == OpenResult::Created || result == OpenResult::Existed) out = file;
  return result;
}

// ------------------------------------------------------------------- objects

class ThreadObject;
class MutexObject;

// Mutexes held by each thread, abandoned when the thread ends.
struct OwnedMutexes {
  // Strong references, so an owned mutex outlives all of its handles until the thread releases it
  // or ends.
  std::set<std::shared_ptr<MutexObject>> held;
  ~OwnedMutexes();
};
thread_local OwnedMutexes t_owned;

class EventObject : public PlatformHandleObject {
 public:
  // An unnamed event keeps its state in m_state. A named one keeps it only in the file, so every
  // process sees one value and m_state goes unused.
  EventObject(bool manual, bool state) : m_manual(manual), m_state(state) {}

  bool IsWaitable() const override { return true; }
  // Another process's SetEvent cannot notify this process's condition variable, so waits on a
  // named event poll.
  bool NeedsPolling() const override { return m_file != nullptr; }
  bool IsSignalled(DWORD) override { return m_file ? m_file->ReadState() != 0 : m_state; }
  // Acquiring an auto-reset event consumes the signal; a manual-reset event stays set.
  bool TryAcquire(DWORD, bool &) override {
    if (m_file) return m_file->TakeState(!m_manual);
    if (!m_state) return false;
    if (!m_manual) m_state = false;
    return true;
  }
  // Undoes a TryAcquire when a wait-all loses a race. An auto-reset event gets its signal back; a
  // manual-reset one was never cleared.
  void Unacquire(DWORD) override {
    if (!m_manual) Set(true);
  }
  void Set(bool state) {
    if (m_file)
      m_file->WriteState(state ? 1 : 0);
    else
      m_state = state;
  }

  bool m_manual;
  bool m_state;
  std::shared_ptr<NamedFile> m_file;
};

// Within the process, ownership is m_owner and m_count under the wait lock. Across processes, a
// named mutex belongs to the descriptor that holds the owner byte exclusively. The file's state
// byte records "held".
class MutexObject : public PlatformHandleObject, public std::enable_shared_from_this<MutexObject> {
 public:
  bool IsWaitable() const override { return true; }
  bool NeedsPolling() const override { return m_file != nullptr; }
  // Probes the owner lock by taking and dropping it. The answer can be stale by the time
  // TryAcquire runs.
  bool IsSignalled(DWORD tid) override {
    if (m_owner == tid) return true;
    if (m_owner != 0) return false;
    if (!m_file) return true;
    // Free here; free elsewhere when the ownership lock can be taken.
    if (!RangeLock(m_file->fd(), kOwnerByte, F_WRLCK, false)) return false;
    RangeLock(m_file->fd(), kOwnerByte, F_UNLCK, false);
    return true;
  }
  // Recursive acquisition by the owner only counts up. For a named mutex, a state byte still 1
  // while the owner lock was free means the last owner ended without releasing. That case returns
  // abandoned true, which WaitOn reports as WAIT_ABANDONED_0 plus the index.
  bool TryAcquire(DWORD tid, bool &abandoned) override {
    if (m_owner == tid) {
      ++m_count;
      return true;
    }
    if (m_owner != 0) return false;
    if (m_file) {
      if (!RangeLock(m_file->fd(), kOwnerByte, F_WRLCK, false)) return false;
      abandoned = m_file->ReadState() != 0;
      m_file->WriteState(1);
    } else {
      abandoned = m_abandoned;
    }
    m_abandoned = false;
    m_owner = tid;
    m_count = 1;
    // Recorded in the thread's t_owned, so the mutex is abandoned if the thread ends while still
    // owning it.
    if (tid == CurrentThreadId()) t_owned.held.insert(shared_from_this());
    return true;
  }
  void Unacquire(DWORD tid) override { Release(tid); }

  // Fails for any thread but the owner. Only the last of nested releases frees the mutex, so two
  // acquisitions need two releases.
  bool Release(DWORD tid) {
    if (m_owner != tid || m_count <= 0) return false;
    if (--m_count == 0) Free(false);
    return true;
  }
  // Called by the owning thread as it ends.
  void Abandon(DWORD tid) {
    if (m_owner == tid) Free(true);
  }

  DWORD m_owner = 0;
  LONG m_count = 0;
  bool m_abandoned = false;
  std::shared_ptr<NamedFile> m_file;

 private:
  // Free works on the calling thread's t_owned. The size check skips the erase when that set is
  // empty, as it is once OwnedMutexes' destructor has swapped it out.
  void Free(bool abandoned) {
    m_owner = 0;
    m_count = 0;
    if (m_file) {
      // An abandoning thread leaves "held" set, so the next owner learns of it.
      if (!abandoned) m_file->WriteState(0);
      RangeLock(m_file->fd(), kOwnerByte, F_UNLCK, false);
    } else {
      m_abandoned = abandoned;
    }
    if (t_owned.held.size()) {
      auto self = shared_from_this();
      t_owned.held.erase(self);
    }
  }
};

// Swaps the set out first, so Free's erase never touches the set being walked. It then abandons
// each mutex under the wait lock and wakes waiters, so one of them can take it.
OwnedMutexes::~OwnedMutexes() {
  if (held.empty()) return;
  DWORD tid = t_threadId;
  std::set<std::shared_ptr<MutexObject>> left;
  left.swap(held);
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    for (const auto &m : left) m->Abandon(tid);
  }
  WaitChanged().notify_all();
}

// Signalled once the routine has returned or ExitThread has run. m_exitCode stays STILL_ACTIVE
// until then. All fields change only under the wait lock.
class ThreadObject : public PlatformHandleObject {
 public:
  bool IsWaitable() const override { return true; }
  bool IsSignalled(DWORD) override { return m_finished; }

  LPTHREAD_START_ROUTINE m_routine = nullptr;
  LPVOID m_parameter = nullptr;
  DWORD m_id = 0;
  DWORD m_suspendCount = 0;
  bool m_finished = false;
  DWORD m_exitCode = STILL_ACTIVE;
};

// The object of the running thread when CreateThread made it.
thread_local ThreadObject *t_thread = nullptr;
// Set by ExitThread or by the routine's return value, and read by EndMark as the thread ends.
thread_local DWORD t_exitCode = 0;

// Weak references, so a name leaves this process once its last handle closes. A dead entry is
// dropped at the next lookup, and the name is then opened again from its file.
struct NamedTable {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<PlatformHandleObject>> objects;
};
NamedTable &Names() {
  static auto *t = new NamedTable;
  return *t;
}

// The heap holder carries a strong reference across pthread_create. Copying it and deleting the
// holder leaves self to keep the object alive for the whole thread, even after every handle is
// closed.
void *ThreadMain(void *arg) {
  auto *holder = static_cast<std::shared_ptr<ThreadObject> *>(arg);
  std::shared_ptr<ThreadObject> self = *holder;
  delete holder;
  t_threadId = self->m_id;
  t_thread = self.get();
  {
    std::unique_lock<std::mutex> lock(WaitMutex());
    // A thread created suspended waits here before running anything. ResumeThread wakes it when
    // the count reaches 0.
    WaitChanged().wait(lock, [&] { return self->m_suspendCount == 0; });
  }
  // Marks the end also when the thread leaves through ExitThread.
  struct EndMark {
    ThreadObject *thread;
    ~EndMark() {
      {
        std::lock_guard<std::mutex> lock(WaitMutex());
        // The exit code and the finished flag change together under the wait lock, so a waiter or
        // GetExitCodeThread never sees one without the other.
        thread->m_exitCode = t_exitCode;
        thread->m_finished = true;
      }
      WaitChanged().notify_all();
    }
  } mark{self.get()};
  t_exitCode = self->m_routine(self->m_parameter);
  return nullptr;
}

// Resolves every handle first, so one bad handle fails the whole call before anything is taken.
// Under the wait lock it then tries to acquire. On failure it sleeps until notified or until the
// deadline. When any object is named, it sleeps at most 2 ms, so changes made by other processes
// are seen.
DWORD WaitOn(DWORD count, const HANDLE *handles, bool waitAll, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<PlatformHandleObject>> objects;
  bool poll = false;
  for (DWORD i = 0; i < count; ++i) {
    auto object = PlatformGetHandleObject(handles[i]);
    if (!object || !object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    poll = poll || object->NeedsPolling();
    objects.push_back(std::move(object));
  }
  const DWORD tid = CurrentThreadId();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(WaitMutex());
  for (;;) {
    // Wait-any takes the first acquirable object in array order and reports its index. For
    // example, if only the third handle is signalled, the result is WAIT_OBJECT_0 + 2.
    if (!waitAll) {
      for (DWORD i = 0; i < count; ++i) {
        bool abandoned = false;
        if (objects[i]->TryAcquire(tid, abandoned)) return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
      }
    } else {
      // Wait-all checks every object without taking any, then takes them all. A named object can
      // be taken by another process between the check and the take. In that case the ones already
      // taken are undone in reverse order and the wait goes on.
      bool all = true;
      for (DWORD i = 0; i < count && all; ++i) all = objects[i]->IsSignalled(tid);
      if (all) {
        DWORD taken = 0, abandonedAt = count;
        for (; taken < count; ++taken) {
          bool abandoned = false;
          if (!objects[taken]->TryAcquire(tid, abandoned)) break;
          if (abandoned && abandonedAt == count) abandonedAt = taken;
        }
        // When several objects were abandoned, the lowest index is reported.
        if (taken == count) return abandonedAt < count ? WAIT_ABANDONED_0 + abandonedAt : WAIT_OBJECT_0;
        while (taken > 0) objects[--taken]->Unacquire(tid);  // lost a race with another process
      }
    }
    // A zero timeout tries exactly once and never sleeps.
    if (ms == 0) return WAIT_TIMEOUT;
    auto now = std::chrono::steady_clock::now();
    if (ms != INFINITE && now >= deadline) return WAIT_TIMEOUT;
    auto until = ms == INFINITE ? std::chrono::steady_clock::time_point::max() : deadline;
    // Polling caps each sleep at 2 ms, even for INFINITE, because no notification arrives from
    // another process.
    if (poll) until = std::min(until, now + std::chrono::milliseconds(2));
    if (until == std::chrono::steady_clock::time_point::max())
      WaitChanged().wait(lock);
    else
      WaitChanged().wait_until(lock, until);
  }
}

// Recursive, so a thread may enter again. RecursionCount and OwningThreadId mirror the lock for
// LeaveCriticalSection's check.
struct CriticalLock {
  std::recursive_mutex mutex;
};

// A section never initialised, or already deleted, is logged, and every operation on it does
// nothing.
CriticalLock *LockOf(LPCRITICAL_SECTION cs) {
  if (!cs || !cs->Impl) {
    PlatformLogf("critical section used before InitializeCriticalSection");
    return nullptr;
  }
  return static_cast<CriticalLock *>(cs->Impl);
}

// Looks up or registers a named object of this process. Returns null when
// `name` is unknown here; `wrongKind` when it names an object of another kind.
template <class T>
std::shared_ptr<T> FindNamed(const std::string &name, bool &wrongKind) {
  // Callers hold Names().lock. wrongKind is set only for a live object of the other kind; an
  // unknown name leaves it false.
  auto it = Names().objects.find(name);
  if (it == Names().objects.end()) return nullptr;
  auto object = it->second.lock();
  if (!object) {
    Names().objects.erase(it);
    return nullptr;
  }
  auto typed = std::dynamic_pointer_cast<T>(object);
  wrongKind = !typed;
  return typed;
}

// Failed, and any other result that reaches here, becomes ERROR_ACCESS_DENIED.
HANDLE FailOpen(OpenResult r) {
  SetLastError(r == OpenResult::Missing     ? ERROR_FILE_NOT_FOUND
               : r == OpenResult::WrongKind ? ERROR_INVALID_HANDLE
                                            : ERROR_ACCESS_DENIED);
  return nullptr;
}

}  // namespace

// Reports the problem from the latest ObjectDirectory call, or empty if the folder was usable.
std::string PlatformNamedObjectProblem() {
  std::lock_guard<std::mutex> lock(ProblemLock());
  return ObjectProblem();
}

// ------------------------------------------------------------ handle table

HANDLE PlatformAddHandle(std::shared_ptr<PlatformHandleObject> object) {
  // Each call makes a new handle, even for an object already in the table, so each handle must be
  // closed on its own.
  HandleTable &t = Handles();
  std::lock_guard<std::mutex> lock(t.lock);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<PlatformHandleObject> PlatformGetHandleObject(HANDLE handle) {
  HandleTable &t = Handles();
  std::lock_guard<std::mutex> lock(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

// Lets code outside this file change object state under the same lock as WaitOn. A change should
// be followed by PlatformNotifyWaiters, so sleeping waits recheck.
PlatformWaitGuard::PlatformWaitGuard() { WaitMutex().lock(); }
PlatformWaitGuard::~PlatformWaitGuard() { WaitMutex().unlock(); }
void PlatformNotifyWaiters() { WaitChanged().notify_all(); }

BOOL CloseHandle(HANDLE hObject) {
  std::shared_ptr<PlatformHandleObject> object;
  {
    HandleTable &t = Handles();
    std::lock_guard<std::mutex> lock(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(hObject));
    if (it == t.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Moving the pointer out lets the entry be erased without destroying the object while the
    // table lock is held.
    object = std::move(it->second);
    t.objects.erase(it);
  }
  // The object itself goes when its last handle (or a running wait) lets go,
  // outside the table lock.
  object.reset();
  return TRUE;
}

// ------------------------------------------------------------------- waiting

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitOn(1, &hHandle, false, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  return WaitOn(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds);
}

// -------------------------------------------------------------------- events

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  // An unnamed event is local to the process and starts in the given state and mode.
  if (!lpName || !*lpName) {
    SetLastError(ERROR_SUCCESS);
    return PlatformAddHandle(std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
  }
  // Held through the file open, so two threads creating the same name in this process end up with
  // one object and one descriptor.
  std::lock_guard<std::mutex> names(Names().lock);
  bool wrongKind = false;
  // An event already open in this process is reused unchanged; the state and reset-mode arguments
  // do not apply to it.
  if (auto existing = FindNamed<EventObject>(lpName, wrongKind)) {
    HANDLE h = PlatformAddHandle(existing);
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  if (wrongKind) return FailOpen(OpenResult::WrongKind);
  std::shared_ptr<NamedFile> file;
  OpenResult r = OpenNamedFile(
      lpName, Kind::Event, true,
      [&](NamedFile &f) {
        WriteByte(f.fd(), kStateOffset, bInitialState ? 1 : 0);
        WriteByte(f.fd(), kFlagsOffset, bManualReset ? 1 : 0);
      },
      file);
  if (r != OpenResult::Created && r != OpenResult::Existed) return FailOpen(r);
  // An existing event keeps the reset mode its creator gave it.
  auto object = std::make_shared<EventObject>(ReadByte(file->fd(), kFlagsOffset) != 0, false);
  object->m_file = file;
  Names().objects[lpName] = object;
  HANDLE h = PlatformAddHandle(object);
  SetLastError(r == OpenResult::Existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// Unlike CreateEventA, an empty name is an error and nothing is created. A name that no process
// holds gives ERROR_FILE_NOT_FOUND.
HANDLE OpenEventA(DWORD, BOOL, LPCSTR lpName) {
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> names(Names().lock);
  bool wrongKind = false;
  if (auto existing = FindNamed<EventObject>(lpName, wrongKind)) return PlatformAddHandle(existing);
  if (wrongKind) return FailOpen(OpenResult::WrongKind);
  std::shared_ptr<NamedFile> file;
  OpenResult r = OpenNamedFile(
      lpName, Kind::Event, false, [](NamedFile &) {}, file);
  if (r != OpenResult::Existed) return FailOpen(r);
  auto object = std::make_shared<EventObject>(ReadByte(file->fd(), kFlagsOffset) != 0, false);
  object->m_file = file;
  Names().objects[lpName] = object;
  return PlatformAddHandle(object);
}

namespace {
BOOL ChangeEvent(HANDLE hEvent, bool state) {
  auto event = PlatformGetHandleAs<EventObject>(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    event->Set(state);
  }
  // Only setting wakes waiters, since a reset cannot let anyone proceed. Waits in other processes
  // see a named event's change at their next poll.
  if (state) WaitChanged().notify_all();
  return TRUE;
}
}  // namespace

BOOL SetEvent(HANDLE hEvent) { return ChangeEvent(hEvent, true); }
BOOL ResetEvent(HANDLE hEvent) { return ChangeEvent(hEvent, false); }

// ------------------------------------------------------------------- mutexes

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  // take ignores the result of TryAcquire.
  const DWORD tid = CurrentThreadId();
  auto take = [&](const std::shared_ptr<MutexObject> &m) {
    std::lock_guard<std::mutex> lock(WaitMutex());
    bool abandoned = false;
    m->TryAcquire(tid, abandoned);
  };
  if (!lpName || !*lpName) {
    auto object = std::make_shared<MutexObject>();
    if (bInitialOwner) take(object);
    SetLastError(ERROR_SUCCESS);
    return PlatformAddHandle(object);
  }
  std::lock_guard<std::mutex> names(Names().lock);
  bool wrongKind = false;
  // A mutex already open in this process is shared and is not taken, even when bInitialOwner is
  // set.
  if (auto existing = FindNamed<MutexObject>(lpName, wrongKind)) {
    HANDLE h = PlatformAddHandle(existing);
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  if (wrongKind) return FailOpen(OpenResult::WrongKind);
  std::shared_ptr<NamedFile> file;
  OpenResult r = OpenNamedFile(
      lpName, Kind::Mutex, true, [](NamedFile &) {}, file);
  if (r != OpenResult::Created && r != OpenResult::Existed) return FailOpen(r);
  auto object = std::make_shared<MutexObject>();
  object->m_file = file;
  // Only the creator becomes the initial owner.
  if (bInitialOwner && r == OpenResult::Created) take(object);
  Names().objects[lpName] = object;
  HANDLE h = PlatformAddHandle(object);
  SetLastError(r == OpenResult::Existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// Releasing a mutex the thread does not own, or releasing more times than it acquired, fails with
// ERROR_NOT_OWNER and changes nothing.
BOOL ReleaseMutex(HANDLE hMutex) {
  auto mutex = PlatformGetHandleAs<MutexObject>(hMutex);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool released;
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    released = mutex->Release(CurrentThreadId());
  }
  if (!released) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  WaitChanged().notify_all();
  return TRUE;
}

// ------------------------------------------------------------------- threads

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  thread->m_routine = lpStartAddress;
  thread->m_parameter = lpParameter;
  // The id is fixed before the thread starts, so lpThreadId is valid on return and equals what the
  // thread itself reports.
  thread->m_id = g_nextThreadId.fetch_add(1);
  thread->m_suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Detached, so the native thread is never joined. Completion is seen only through m_finished.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Smaller sizes, including 0, keep the default stack size.
  if (dwStackSize >= 65536) pthread_attr_setstacksize(&attr, dwStackSize);
  pthread_t native;
  auto *holder = new std::shared_ptr<ThreadObject>(thread);
  int err = pthread_create(&native, &attr, ThreadMain, holder);
  pthread_attr_destroy(&attr);
  // ThreadMain never ran, so the holder it would have deleted is freed here.
  if (err != 0) {
    delete holder;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (lpThreadId) *lpThreadId = thread->m_id;
  return PlatformAddHandle(thread);
}

// Returns the count before the decrement. A result of 1 means this call let a suspended thread
// start. A result of 0 means the thread was not suspended and nothing changed.
DWORD ResumeThread(HANDLE hThread) {
  auto thread = PlatformGetHandleAs<ThreadObject>(hThread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  DWORD previous;
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    previous = thread->m_suspendCount;
    if (previous > 0) --thread->m_suspendCount;
  }
  if (previous == 1) WaitChanged().notify_all();
  return previous;
}

DWORD GetCurrentThreadId() { return CurrentThreadId(); }

// Stores the code for EndMark, which copies it into the thread object as the thread ends.
void ExitThread(DWORD dwExitCode) {
  t_exitCode = dwExitCode;
  pthread_exit(nullptr);
}

// A null lpExitCode with a valid handle gives ERROR_INVALID_PARAMETER; a bad handle gives
// ERROR_INVALID_HANDLE.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = PlatformGetHandleAs<ThreadObject>(hThread);
  if (!thread || !lpExitCode) {
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(WaitMutex());
  *lpExitCode = thread->m_finished ? thread->m_exitCode : STILL_ACTIVE;
  return TRUE;
}

// ---------------------------------------------------------- critical sections

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // Must come before any enter. DeleteCriticalSection frees the lock that this allocates.
  if (!lpCriticalSection) return;
  lpCriticalSection->Impl = new CriticalLock;
  lpCriticalSection->RecursionCount = 0;
  lpCriticalSection->OwningThreadId = 0;
}

// The spin count is ignored; the result only reports whether a section was given.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD) {
  InitializeCriticalSection(lpCriticalSection);
  return lpCriticalSection ? TRUE : FALSE;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CriticalLock *lock = LockOf(lpCriticalSection);
  if (!lock) return;
  lock->mutex.lock();
  lpCriticalSection->OwningThreadId = CurrentThreadId();
  ++lpCriticalSection->RecursionCount;
}

// Also succeeds for the owner, since the lock is recursive.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CriticalLock *lock = LockOf(lpCriticalSection);
  if (!lock || !lock->mutex.try_lock()) return FALSE;
  lpCriticalSection->OwningThreadId = CurrentThreadId();
  ++lpCriticalSection->RecursionCount;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CriticalLock *lock = LockOf(lpCriticalSection);
  if (!lock) return;
  // A non-owner never unlocks the recursive mutex; that would be undefined for
  // std::recursive_mutex.
  if (lpCriticalSection->OwningThreadId != CurrentThreadId() || lpCriticalSection->RecursionCount <= 0) {
    PlatformLogf("LeaveCriticalSection by a thread that does not hold it (ignored)");
    return;
  }
  // The owner id is cleared before the unlock, so the next thread to enter finds no stale owner.
  if (--lpCriticalSection->RecursionCount == 0) lpCriticalSection->OwningThreadId = 0;
  lock->mutex.unlock();
}

// After deletion the section reads as uninitialised, so later use is logged and ignored.
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!lpCriticalSection || !lpCriticalSection->Impl) return;
  delete static_cast<CriticalLock *>(lpCriticalSection->Impl);
  lpCriticalSection->Impl = nullptr;
  lpCriticalSection->RecursionCount = 0;
  lpCriticalSection->OwningThreadId = 0;
}

// For each file still open, unlinks it when this process is the last holder. The descriptors stay
// open, and the locks that RemoveIfLast took stay held until the process exits.
void PlatformRemoveNamedObjectsAtExit() {
  std::lock_guard<std::mutex> hold(NamedFile::OpenLock());
  for (NamedFile *file : NamedFile::Open()) file->RemoveIfLast();
}
