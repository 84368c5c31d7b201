#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

const std::string &TestHomeDir() {
  static const std::string dir = [] {
    const char *home = std::getenv("FROSTMERE_HOME");
    std::string d = home ? home : "/tmp";
    if (d.back() != '/') d += '/';
    return d;
  }();
  return dir;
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
