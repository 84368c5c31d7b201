// The settings file as a start-up reads it, at sizes near the 4 MB limit:
//   parse:    the first open of a key, which reads and parses the whole file;
//   settings: the settings tree read from the program's key (every value and
//             subkey enumerated), as the program does twice at start-up;
//   query:    one value looked up by name in a key of that many values.
// Each case runs in a child process of its own, so its peak memory is its own.
//   bench_registry [case ...]     cases: values30k values200k keys45k
#include <windows.h>

#include <platform/paths.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Engine/Utils/Node.h"

namespace {

const char kKey[] = "Software\\Orvane\\Frostmere 3D Screensaver";
const char kQuotedKey[] = "Software\\\\Orvane\\\\Frostmere 3D Screensaver";

struct TCase {
  const char *name;
  const char *what;
  std::function<void(std::vector<std::string> &)> lines;  // the records after the key line
  std::string lastValue;                                  // looked up by the query
};

std::vector<TCase> Cases() {
  return {
      {"values30k", "30,000 values of about 100 bytes",
       [](std::vector<std::string> &out) {
         char line[160];
         for (int i = 0; i < 30000; ++i) {
           std::snprintf(line, sizeof(line), "value \"SettingNumber%06d_xxxxxxxxxxxxxxxxxxxx\" sz \"3: %s\"",
                         i, "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy");
           out.push_back(line);
         }
       },
       "settingnumber029999_XXXXXXXXXXXXXXXXXXXX"},
      {"values200k", "200,000 short values",
       [](std::vector<std::string> &out) {
         char line[64];
         for (int i = 0; i < 200000; ++i) {
           std::snprintf(line, sizeof(line), "value \"%x\" sz \"\"", i);
           out.push_back(line);
         }
       },
       "30D3F"},
      {"keys45k", "45,000 keys of one value each",
       [](std::vector<std::string> &out) {
         char line[160];
         for (int i = 0; i < 45000; ++i) {
           std::snprintf(line, sizeof(line), "key \"%s\\\\Group%05d\"", kQuotedKey, i);
           out.push_back(line);
           out.push_back("value \"V\" sz \"2: 1\"");
         }
       },
       ""},
  };
}

double Seconds(const std::function<void()> &work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long StatusKilobytes(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, std::strlen(field), field) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// In the child: writes the file, then reads it as a start-up does.
int Run(const TCase &c) {
  char pattern[] = "/tmp/bench_registry.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string home = pattern;
  setenv("FROSTMERE_HOME", home.c_str(), 1);
  std::vector<std::string> records;
  c.lines(records);
  std::string text =
      std::string("frostmere-registry 1\nstamp 0000000000000001\nkey \"") + kQuotedKey + "\"\n";
  for (const std::string &line : records) text += line + "\n";
  text += "end " + std::to_string(records.size() + 1) + "\n";
  const std::string file = PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg";
  std::ofstream(file, std::ios::binary) << text;
  const size_t bytes = text.size();
  text.clear();
  text.shrink_to_fit();
  records.clear();
  records.shrink_to_fit();
  const long before = StatusKilobytes("VmRSS:");

  HKEY key = nullptr;
  const double parse = Seconds([&] { RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key); });
  Node settings;
  bool read = false;
  const double load = Seconds([&] { read = settings.LoadFromRegistry(HKEY_CURRENT_USER, kKey); });
  char data[64];
  DWORD size = sizeof(data);
  LONG found = ERROR_FILE_NOT_FOUND;
  double query = 0.0;
  if (!c.lastValue.empty())
    query = Seconds([&] {
      found =
          RegQueryValueExA(key, c.lastValue.c_str(), nullptr, nullptr, reinterpret_cast<BYTE *>(data), &size);
    });
  RegCloseKey(key);
  std::printf("%-10s %-34s %5.2f MB  parse %7.3f s  settings %7.3f s", c.name, c.what, bytes / 1048576.0,
              parse, load);
  if (!c.lastValue.empty())
    std::printf("  query %8.6f s%s", query, found == ERROR_SUCCESS ? "" : " (not found)");
  std::printf("  peak +%ld MB%s\n", (StatusKilobytes("VmHWM:") - before) / 1024,
              read ? "" : "  (settings not read)");
  std::filesystem::remove_all(home);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  for (const TCase &c : Cases()) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], c.name) == 0;
    if (!wanted) continue;
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) _exit(Run(c));
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%-10s failed\n", c.name);
  }
  return 0;
}
