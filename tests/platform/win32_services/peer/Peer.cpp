// A second process for the cross-process tests: one action per run, chosen by
// the first argument. Prints "ready" once its objects exist; the exit code is
// the result.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

void Ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Holds the named mutex and polls the stop event like a running instance;
// exits 0 once asked to stop.
int HoldInstance(const char *mutexName, const char *eventName) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, mutexName);
  if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, eventName);
  if (!event) return 4;
  Ready();
  for (int i = 0; i < 600; ++i)
    if (WaitForSingleObject(event, 100) == WAIT_OBJECT_0) return 0;
  return 5;
}

// Takes the named mutex and dies holding it.
int DieHolding(const char *mutexName) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, mutexName);
  if (!mutex || WaitForSingleObject(mutex, 5000) != WAIT_OBJECT_0) return 3;
  Ready();
  std::_Exit(0);
}

int SetNamedEvent(const char *eventName) {
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
  if (!event) return 3;
  BOOL ok = SetEvent(event);
  CloseHandle(event);
  return ok ? 0 : 4;
}

// `rounds` times: opens the named mutex, takes it, adds one to the number in
// `counterPath` and lets go of the mutex and its handle. A count that comes
// out short shows two processes that held the mutex at once.
int CountUnderMutex(const char *mutexName, const char *counterPath, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, mutexName);
    if (!mutex) return 3;
    DWORD taken = WaitForSingleObject(mutex, 30000);
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED_0) return 4;
    long count = 0;
    if (FILE *in = std::fopen(counterPath, "r")) {
      if (std::fscanf(in, "%ld", &count) != 1) count = 0;
      std::fclose(in);
    }
    usleep(200);
    FILE *out = std::fopen(counterPath, "w");
    if (!out) return 5;
    std::fprintf(out, "%ld\n", count + 1);
    std::fclose(out);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  return 0;
}

// The self-checking text the write loop stores for round n.
std::string LoopText(unsigned n) {
  std::string text = std::to_string(n) + ":";
  for (unsigned i = 0; i < 50 + n % 200; ++i) text += static_cast<char>('a' + (n + i) % 26);
  return text;
}

HKEY CreateKey(const char *path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

// Rewrites one value as fast as it can until killed.
int WriteLoop(const char *path) {
  HKEY key = CreateKey(path);
  if (!key) return 3;
  for (unsigned n = 1;; ++n) {
    std::string text = LoopText(n);
    if (RegSetValueExA(key, "Loop", 0, REG_SZ, reinterpret_cast<const BYTE *>(text.data()),
                       static_cast<DWORD>(text.size())) != ERROR_SUCCESS)
      return 4;
    if (n == 1) Ready();
  }
}

// Writes `count` values named prefix0, prefix1, ...
int WriteMany(const char *path, const char *prefix, int count) {
  HKEY key = CreateKey(path);
  if (!key) return 3;
  for (int i = 0; i < count; ++i) {
    std::string name = prefix + std::to_string(i);
    DWORD value = static_cast<DWORD>(i);
    if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4) !=
        ERROR_SUCCESS)
      return 4;
  }
  RegCloseKey(key);
  return 0;
}

int SetText(const char *path, const char *name, const char *text) {
  HKEY key = CreateKey(path);
  if (!key) return 3;
  LONG rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                           static_cast<DWORD>(std::strlen(text)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? 0 : 4;
}

// Prints every value of the key as "name type hex-bytes".
int Dump(const char *path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 3;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD nameSize = sizeof(name), type = 0, size = 0;
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::string data(size, '\0');
    RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(data.data()), &size);
    std::printf("%s %u ", name, type);
    for (unsigned char c : data) std::printf("%02x", c);
    std::printf("\n");
  }
  RegCloseKey(key);
  std::printf("done\n");
  return 0;
}

// Writes the arguments after the file name, one per line in brackets, and
// the working directory.
int WriteArgs(int argc, char **argv) {
  FILE *out = std::fopen(argv[2], "w");
  if (!out) return 3;
  for (int i = 3; i < argc; ++i) std::fprintf(out, "[%s]\n", argv[i]);
  char cwd[4096];
  std::fprintf(out, "cwd %s\n", getcwd(cwd, sizeof(cwd)) ? cwd : "?");
  std::fclose(out);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "hold-instance" && argc == 4) return HoldInstance(argv[2], argv[3]);
  if (mode == "die-holding" && argc == 3) return DieHolding(argv[2]);
  if (mode == "set-event" && argc == 3) return SetNamedEvent(argv[2]);
  if (mode == "count-under-mutex" && argc == 5) return CountUnderMutex(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "reg-write-loop" && argc == 3) return WriteLoop(argv[2]);
  if (mode == "reg-write-many" && argc == 5) return WriteMany(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "reg-set" && argc == 5) return SetText(argv[2], argv[3], argv[4]);
  if (mode == "reg-dump" && argc == 3) return Dump(argv[2]);
  if (mode == "write-args" && argc >= 3) return WriteArgs(argc, argv);
  if (mode == "exit-code" && argc == 3) return std::atoi(argv[2]);
  return 2;
}
