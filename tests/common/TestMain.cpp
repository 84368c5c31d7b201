// Every test binary runs in a fresh temporary directory, and each test gets a
// FROSTMERE_HOME of its own under it, so no test reads or writes the user's
// real files or the files an earlier test of the same process left.
//
// With FROSTMERE_TEST_TIME_LIMIT=<seconds> (CTest sets it a little below its
// own limit) a process still running at the limit names the running test on
// stderr and aborts, so a run that is killed says where it stood.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"

namespace {

// Mesa's shader cache is written from a background thread that may still be
// storing entries when the tests end, so removal is retried and never throws.
void RemoveTestRoot(const char *dir) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ec && !std::filesystem::exists(dir, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string g_testRoot;
pid_t g_testRootOwner = 0;

// Runs also when a test or a child process ends through exit(); a forked
// copy of this process leaves the directory to its parent.
void RemoveTestRootAtExit() {
  if (getpid() == g_testRootOwner && !std::getenv("FROSTMERE_KEEP_TEST_HOME"))
    RemoveTestRoot(g_testRoot.c_str());
}

// The running test, for the time limit's message.
std::mutex g_runningLock;
std::string g_running = "(no test yet)";
std::chrono::steady_clock::time_point g_runningSince = std::chrono::steady_clock::now();

class CTestHomes : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo &test) override {
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    {
      std::lock_guard<std::mutex> hold(g_runningLock);
      g_running = name;
      g_runningSince = std::chrono::steady_clock::now();
    }
    // Parameterised names hold '/': keep one level per test.
    std::string folder = std::to_string(++m_iCount) + "-" + name;
    for (char &c : folder)
      if (c == '/') c = '_';
    UseTestHome(g_testRoot + "/" + folder.substr(0, 200));
  }
  void OnTestEnd(const testing::TestInfo &) override {
    std::lock_guard<std::mutex> hold(g_runningLock);
    g_running = "(between tests)";
    g_runningSince = std::chrono::steady_clock::now();
  }

 private:
  int m_iCount = 0;
};

void WatchTimeLimit(double seconds) {
  std::thread([seconds] {
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock<std::mutex> wait(lock);
    never.wait_for(wait, std::chrono::duration<double>(seconds));
    std::lock_guard<std::mutex> hold(g_runningLock);
    const double since =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - g_runningSince).count();
    std::fprintf(stderr, "\nTime limit of %.0f s reached while running %s (for %.0f s); aborting.\n", seconds,
                 g_running.c_str(), since);
    std::fflush(stderr);
    std::abort();
  }).detach();
}

// A death test's child is this binary run again, and it ends without exit():
// it works in its parent's folder, which the parent removes.
bool IsDeathTestChild(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  const char *parentRoot = std::getenv("FROSTMERE_TEST_ROOT");
  if (parentRoot && *parentRoot && IsDeathTestChild(argc, argv)) {
    g_testRoot = parentRoot;
  } else {
    char pattern[] = "/tmp/frostmere-test-XXXXXX";
    const char *dir = mkdtemp(pattern);
    if (!dir) return 2;
    g_testRoot = dir;
    g_testRootOwner = getpid();
    setenv("FROSTMERE_TEST_ROOT", dir, 1);
    std::atexit(RemoveTestRootAtExit);
  }
  // Until the first test starts (test listing, suite set-up), the root.
  UseTestHome(g_testRoot);
  // Compiled shaders (ours and Mesa's) are kept for every test of the build,
  // keyed by their text, so a program a test starts skips the compiles an
  // earlier one did; everything else stays in the test's own home.
  const std::string shaders = FROSTMERE_TEST_SHADER_CACHES;
  // Mesa makes only the last folder of its cache path.
  mkdir(shaders.c_str(), 0755);
  setenv("FROSTMERE_SHADER_CACHE", (shaders + "/translated").c_str(), 0);
  setenv("MESA_SHADER_CACHE_DIR", (shaders + "/mesa").c_str(), 0);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new CTestHomes);
  if (const char *limit = std::getenv("FROSTMERE_TEST_TIME_LIMIT"))
    if (std::atof(limit) > 0) WatchTimeLimit(std::atof(limit));
  return RUN_ALL_TESTS();
}
