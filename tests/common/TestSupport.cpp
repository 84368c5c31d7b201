#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
std::string g_home;
}  // namespace

void UseTestHome(const std::string &dir) {
  std::filesystem::create_directories(dir);
  setenv("FROSTMERE_HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/xdg-config").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir + "/xdg-state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir + "/xdg-cache").c_str(), 1);
  g_home = dir + "/";
}

const std::string &TestHomeDir() {
  if (g_home.empty()) {
    const char *home = std::getenv("FROSTMERE_HOME");
    g_home = std::string(home ? home : "/tmp") + "/";
  }
  return g_home;
}

std::string MakeTestDir(const std::string &name) {
  std::filesystem::path p = std::filesystem::path(TestHomeDir()) / "work" / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string() + "/";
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
