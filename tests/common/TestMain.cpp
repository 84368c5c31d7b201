// Every test binary runs with FROSTMERE_HOME in a fresh temporary directory,
// so no test reads or writes the user's real files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace {

// Mesa's shader cache is written from a background thread that may still be
// storing entries when the tests end, so removal is retried and never throws.
void RemoveTestHome(const char *dir) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ec && !std::filesystem::exists(dir, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string g_testHome;
pid_t g_testHomeOwner = 0;

// Runs also when a test or a child process ends through exit(); a forked
// copy of this process leaves the directory to its parent.
void RemoveTestHomeAtExit() {
  if (getpid() == g_testHomeOwner && !std::getenv("FROSTMERE_KEEP_TEST_HOME"))
    RemoveTestHome(g_testHome.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  char pattern[] = "/tmp/frostmere-test-XXXXXX";
  const char *dir = mkdtemp(pattern);
  if (!dir) return 2;
  g_testHome = dir;
  g_testHomeOwner = getpid();
  std::atexit(RemoveTestHomeAtExit);
  setenv("FROSTMERE_HOME", dir, 1);
  setenv("XDG_CONFIG_HOME", (std::string(dir) + "/xdg-config").c_str(), 1);
  setenv("XDG_STATE_HOME", (std::string(dir) + "/xdg-state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (std::string(dir) + "/xdg-cache").c_str(), 1);
  // Each test process has a fresh cache directory, so Mesa's disk cache
  // would only cost writes.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
