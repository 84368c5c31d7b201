#pragma once
// Helpers shared by the test suites.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The temporary FROSTMERE_HOME of the running test (with a trailing '/').
const std::string &TestHomeDir();
// Makes `dir` the FROSTMERE_HOME, with the XDG directories under it.
void UseTestHome(const std::string &dir);

// A new empty directory under the test home, named after the running test.
std::string MakeTestDir(const std::string &name);

// A 16-bit mono PCM WAVE file of `samples` at `rate` samples a second.
std::string MonoWaveBytes(const std::vector<int16_t> &samples, uint32_t rate);

// Whole file as bytes; empty when missing.
std::string ReadWholeFile(const std::string &path);
void WriteWholeFile(const std::string &path, const std::string &bytes);

// Sets (or, with null, clears) an environment variable for the life of the
// object.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  const char *m_name;
  bool m_had = false;
  std::string m_old;
};

// Runs `work` on a thread; true when it ended within `seconds`. An open that
// waits on the FIFO at `fifo` is then released from the other end again and
// again until the work has ended, so a test of a hang fails instead of hanging.
bool EndsWithinDespiteFifo(const std::string &fifo, int seconds, const std::function<void()> &work);

// Waits for the child `pid` for up to `timeout`; its wait status in
// `status`. False when it had to be killed (SIGKILL; `status` then says so).
bool WaitOrKill(pid_t pid, std::chrono::milliseconds timeout, int &status);

// Runs `body` in a forked child for what may read endlessly: its address
// space may grow `extraBytes` past what it maps now (a reader without a size
// limit fails its allocation instead of filling the machine) and it is ended
// after 60 s. `body` gives the child's exit code; 42 when it ran out of
// memory. The child's wait status in `status`; false when no child was made.
bool RunInBoundedChild(unsigned long long extraBytes, const std::function<int()> &body, int &status);

// For its life, the calling thread is bound by files' permissions as any user
// is, also under root, which gives up its override of them (and takes it back
// at the end): a file of mode 000, or another user's of mode 0600, cannot be
// opened.
class FilePermissionsBind {
 public:
  FilePermissionsBind();
  ~FilePermissionsBind();
  FilePermissionsBind(const FilePermissionsBind &) = delete;
  FilePermissionsBind &operator=(const FilePermissionsBind &) = delete;
  // False when the thread could not give the override up.
  bool Bound() const { return m_bound; }

 private:
  bool m_bound = false;
  bool m_dropped = false;
  uint32_t m_effective = 0;
};
