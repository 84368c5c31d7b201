// Every test binary runs with FROSTMERE_HOME in a fresh temporary directory,
// so no test reads or writes the user's real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char **argv) {
  char pattern[] = "/tmp/frostmere-test-XXXXXX";
  const char *dir = mkdtemp(pattern);
  if (!dir) return 2;
  setenv("FROSTMERE_HOME", dir, 1);
  setenv("XDG_CONFIG_HOME", (std::string(dir) + "/xdg-config").c_str(), 1);
  setenv("XDG_STATE_HOME", (std::string(dir) + "/xdg-state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (std::string(dir) + "/xdg-cache").c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  if (!std::getenv("FROSTMERE_KEEP_TEST_HOME")) std::filesystem::remove_all(dir);
  return result;
}
