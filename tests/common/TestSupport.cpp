/*
 * Provides the shared machinery the tests lean on: a per-test home set through environment
 * variables, WAV and whole-file byte helpers, environment and capability changes undone by
 * destructors, and ways to run code under a time or memory bound. UseTestHome records the home
 * that TestHomeDir and MakeTestDir then build on, so work folders land under the running test's
 * home.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace {
std::string g_home;
}  // namespace

void UseTestHome(const std::string &dir) {
  std::filesystem::create_directories(dir);
  setenv("FROSTMERE_HOME", dir.c_str(), 1);
  // The XDG variables point into the same home, so code that follows them also stays inside the
  // test's folder.
  setenv("XDG_CONFIG_HOME", (dir + "/xdg-config").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir + "/xdg-state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir + "/xdg-cache").c_str(), 1);
  g_home = dir + "/";
}

const std::string &TestHomeDir() {
  // Before any UseTestHome call, the home is taken from FROSTMERE_HOME (or /tmp) once and cached.
  if (g_home.empty()) {
    const char *home = std::getenv("FROSTMERE_HOME");
    g_home = std::string(home ? home : "/tmp") + "/";
  }
  return g_home;
}

std::string MakeTestDir(const std::string &name) {
  std::filesystem::path p = std::filesystem::path(TestHomeDir()) / "work" / name;
  // Removing the folder first means a name reused within one home always starts empty.
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string() + "/";
}

std::string MonoWaveBytes(const std::vector<int16_t> &samples, uint32_t rate) {
  std::string bytes = "RIFF";
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    bytes.push_back(static_cast<char>(v));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  // The header is little-endian. The RIFF size is the 44-byte header minus the 8 bytes of "RIFF"
  // and this field, plus the data; for example, 3 samples give 6 data bytes and a size of 42.
  put32(36 + dataBytes);
  bytes += "WAVEfmt ";
  put32(16);
  put16(1);  // PCM
  put16(1);  // mono
  put32(rate);
  // For one 16-bit channel the byte rate is rate*2 and the block align is 2; for example, 8000 Hz
  // gives 16000 bytes per second.
  put32(rate * 2);
  put16(2);
  put16(16);
  bytes += "data";
  put32(dataBytes);
  for (int16_t v : samples) put16(static_cast<uint16_t>(v));
  return bytes;
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : m_name(name) {
  const char *old = std::getenv(name);
  m_had = old != nullptr;
  // The old value is copied because the buffer getenv returns may change with the next setenv. A
  // null value unsets the variable.
  if (old) m_old = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (m_had)
    setenv(m_name, m_old.c_str(), 1);
  else
    unsetenv(m_name);
}

std::string ReadWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteWholeFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool EndsWithinDespiteFifo(const std::string &fifo, int seconds, const std::function<void()> &work) {
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  const bool inTime = ended.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
  // The worker may be stuck opening the FIFO. Opening the other end without blocking frees it, and
  // this repeats until work returns so that join cannot hang. The result was already fixed at the
  // deadline.
  while (ended.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    // A waiting reader is let through by a writer, a waiting writer by a reader.
    for (int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
      int fd = open(fifo.c_str(), flags | O_CLOEXEC);
      if (fd >= 0) close(fd);
    }
  }
  worker.join();
  return inTime;
}

namespace {

// Both capabilities lie below 32, so they sit in the first word, data[0].
constexpr uint32_t kFileAccessOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// The thread's capabilities (the calls act on the calling thread only).
bool ThreadCapabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &header, data) == 0;
}

bool SetThreadCapabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

FilePermissionsBind::FilePermissionsBind() {
  __user_cap_data_struct data[2] = {};
  if (!ThreadCapabilities(data)) return;
  m_effective = data[0].effective;
  // With neither override in effect, the thread already obeys file permissions. It counts as
  // bound, and the destructor restores nothing.
  if (!(m_effective & kFileAccessOverrides)) {
    m_bound = true;
    return;
  }
  data[0].effective &= ~kFileAccessOverrides;
  // Only the effective set shrinks while the permitted set stays, which lets the destructor raise
  // the saved bits again.
  m_dropped = m_bound = SetThreadCapabilities(data);
}

FilePermissionsBind::~FilePermissionsBind() {
  if (!m_dropped) return;
  __user_cap_data_struct data[2] = {};
  if (!ThreadCapabilities(data)) return;
  data[0].effective = m_effective;
  SetThreadCapabilities(data);
}

bool WaitOrKill(pid_t pid, std::chrono::milliseconds timeout, int &status) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pid_t ended = 0;
  // Polls every 20 ms until the child ends or the deadline passes. On timeout the child is killed
  // and reaped, so status still describes how it ended.
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (ended == pid) return true;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

bool RunInBoundedChild(unsigned long long extraBytes, const std::function<int()> &body, int &status) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // alarm ends a child still running after 60 s.
    alarm(60);
    rlimit memory = {};
    getrlimit(RLIMIT_AS, &memory);
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    // The limit is the child's current virtual size plus extraBytes. For example, 50,000 pages of
    // 4096 bytes plus 1 MiB gives 205,848,576 bytes.
    memory.rlim_cur = pages * sysconf(_SC_PAGESIZE) + extraBytes;
    setrlimit(RLIMIT_AS, &memory);
    try {
      _exit(body());
    } catch (...) {
      // An exception leaving body, such as std::bad_alloc once the limit is hit, becomes exit
      // status 42.
      _exit(42);  // out of memory
    }
  }
  // Returns false only when fork or waitpid fails. Otherwise status holds the child's exit code or
  // signal.
  return waitpid(child, &status, 0) == child;
}
