/*
 * Tests the registry calls, which keep HKEY_CURRENT_USER in a text file, HKCU.reg in the
 * platform's config directory. Several tests write that file directly in its format: a header
 * line, a stamp line, key and value lines, and an end line counting the key and value records. A
 * second real process, PeerProcess running the peer's registry modes, shows that each change
 * reaches the file and that writes from another process are seen here. Damaged, oversized,
 * unreadable or non-regular files are judged by the log lines LogCapture collects into g_logged
 * and by the files set aside beside the hive. UniqueKey gives each test a key of its own.
 */
#include <windows.h>
#include <gtest/gtest.h>
#include <platform/diagnostics.h>
#include <platform/paths.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "TestSupport.h"

namespace {

// The process id and a per-process counter make names unique across runs and calls, e.g. what
// "Enum", pid 4242 and the first call give "Enum4242_1" under the test parent key.
std::string UniqueKey(const char *what) {
  static int counter = 0;
  return std::string("Software\\FrostmereTest\\") + what + std::to_string(getpid()) + "_" +
         std::to_string(++counter);
}

// A failed create is recorded through EXPECT, not ASSERT, and the null key is still returned.
HKEY Create(const std::string &path, REGSAM access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  return key;
}

LONG SetBytes(HKEY key, const char *name, DWORD type, const std::string &bytes) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

// The value's type and bytes, or "<error n>".
std::string Query(HKEY key, const char *name, DWORD *type = nullptr) {
  // A first call with no buffer gets the type and the size; the second reads into a string of that
  // size, which is then cut to the size that call reports. Any error gives "<error n>", such as
  // "<error 2>" for ERROR_FILE_NOT_FOUND or "<error 5>" for ERROR_ACCESS_DENIED, which tests
  // compare against.
  DWORD size = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return "<error " + std::to_string(rc) + ">";
  std::string data(size, '\0');
  rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(data.data()), &size);
  if (rc != ERROR_SUCCESS) return "<error " + std::to_string(rc) + ">";
  data.resize(size);
  return data;
}

// Two lowercase hex digits per byte, the form the peer's reg-dump lines use, e.g. "4" gives "34".
std::string Hex(const std::string &bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof(two), "%02x", c);
    out += two;
  }
  return out;
}

// The hive the tests rewrite and inspect; the lock lives beside it at this path plus ".lock".
std::string HivePath() { return PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg"; }

std::vector<std::string> g_logged;
void CollectLog(const char *line) { g_logged.push_back(line); }

// Captures the platform's messages for the life of the object.
struct LogCapture {
  // Clearing first makes each capture count only lines logged during its own life; the destructor
  // removes the hook so later lines are not collected. Captures share g_logged, so they must not
  // overlap.
  LogCapture() {
    g_logged.clear();
    PlatformSetLogHook(CollectLog);
  }
  ~LogCapture() { PlatformSetLogHook(nullptr); }
};

// Copies of a damaged hive are set aside with ".broken-" in their names; tests clear them first so
// a count of one belongs to the current case.
std::vector<std::string> BrokenFiles() {
  std::vector<std::string> out;
  for (const auto &entry : std::filesystem::directory_iterator(PlatformGetUserDir(PlatformDir::Config)))
    if (entry.path().filename().string().find(".broken-") != std::string::npos) out.push_back(entry.path());
  return out;
}

// "a\\a\\..." with `levels` parts.
std::string NestedPath(size_t levels) {
  std::string path;
  // 3 levels give a, a, a joined by single backslashes; 0 gives the empty string.
  for (size_t i = 0; i < levels; ++i) path += i ? "\\a" : "a";
  return path;
}

// A well-formed hive file holding one key of that path with one value.
std::string HiveWithKey(const std::string &path, const std::string &data = "deep") {
  std::string quoted;
  // Each backslash is written twice inside the quoted key name, so the file's escaping reads back
  // as one.
  for (char c : path) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // The stamp is a fixed value, and "end 2" counts the one key record and the one value record.
  return "frostmere-registry 1\nstamp 0123456789abcdef\nkey \"" + quoted + "\"\nvalue \"V\" sz \"" + data +
         "\"\nend 2\n";
}

std::string AllBytes() {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  return all;
}

}  // namespace

// Every byte of every value survives the file: a second process reads the
// file this one wrote.
TEST(Registry, ValuesRoundTripThroughTheFile) {
  // Values are set and read back here first, then a peer dumps the file as "name type hex" lines
  // in the order they were set, ending with "done".
  std::string path = UniqueKey("RoundTrip");
  HKEY key = Create(path);
  DWORD number = 0xDEADBEEF;
  // REG_SZ data is stored byte for byte: "Plain" gets no zero added and the zero in "Terminated"
  // stays; the name "" is the key's default value, and an unknown type number is kept as given.
  struct Case {
    const char *name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {"Plain", REG_SZ, "C:\\Windows\\Web\\winter.jpg"},  // no terminating zero
      {"Terminated", REG_SZ, std::string("text\0", 5)},
      {"Tricky \"name\" \\ here", REG_SZ, "quote \" backslash \\ tab\t line\n end\r"},
      {"Utf8", REG_SZ, "Загрузка... Économiseur"},
      {"Number", REG_DWORD, std::string(reinterpret_cast<const char *>(&number), 4)},
      {"Bytes", REG_BINARY, AllBytes()},
      {"Empty", REG_SZ, ""},
      {"", REG_SZ, "default value"},
      {"Odd type", 0x12345, "x"},
  };
  for (const Case &c : cases) ASSERT_EQ(SetBytes(key, c.name, c.type, c.bytes), ERROR_SUCCESS) << c.name;
  for (const Case &c : cases) {
    DWORD type = 0;
    EXPECT_EQ(Query(key, c.name, &type), c.bytes) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  RegCloseKey(key);

  PeerProcess peer({"reg-dump", path});
  std::string dump;
  // ReadUntilLine hands back all output before the "done" line, which must be exactly the expected
  // lines.
  ASSERT_TRUE(peer.ReadUntilLine("done", dump));
  std::string expected;
  for (const Case &c : cases)
    expected += std::string(c.name) + " " + std::to_string(c.type) + " " + Hex(c.bytes) + "\n";
  EXPECT_EQ(dump, expected);
  EXPECT_EQ(peer.Wait(), 0);
}

TEST(Registry, KeysAndNamesIgnoreCase) {
  std::string path = UniqueKey("Case");
  HKEY key = Create(path);
  ASSERT_EQ(SetBytes(key, "WallPaper", REG_SZ, "a"), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key, "WALLPAPER", REG_SZ, "b"), ERROR_SUCCESS);  // the same value
  DWORD values = 99;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr);
  // Because names ignore case, the second write replaced the first: there is one value, and any
  // spelling reads "b".
  EXPECT_EQ(values, 1u);
  EXPECT_EQ(Query(key, "wallpaper"), "b");

  HKEY upper = nullptr;
  std::string shouted = path;
  for (char &c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The whole path in upper case must still open the same key; KEY_WOW64_64KEY alongside the
  // rights is accepted.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, shouted.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &upper),
            ERROR_SUCCESS);
  EXPECT_EQ(Query(upper, "WallPaper"), "b");
  RegCloseKey(upper);
  RegCloseKey(key);
}

// A file that names a value twice (in any case) keeps the later one in the
// place of the first; deleting a value leaves the others found by name and in
// their order, and a value written again goes last.
TEST(Registry, ValuesKeepTheirPlacesThroughRepeatsAndDeletions) {
  const std::string path = UniqueKey("Places");
  std::string quoted;
  for (char c : path) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // The file written here names Alpha twice, the second time as ALPHA with data 4, so the listing
  // shows ALPHA=4 in Alpha's first place; "end 6" counts the key and five values.
  WriteWholeFile(HivePath(),
                 "frostmere-registry 1\nstamp 0123456789abcdef\nkey \"" + quoted +
                     "\"\nvalue \"Alpha\" sz \"1\"\nvalue \"Beta\" sz \"2\"\nvalue \"Gamma\" sz \"3\"\n"
                     "value \"ALPHA\" sz \"4\"\nvalue \"Delta\" sz \"5\"\nend 6\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // Lists every value by index as name=data until RegEnumValueA fails, which ends the list.
  auto listed = [&] {
    std::string out;
    char name[64];
    for (DWORD i = 0;; ++i) {
      DWORD nameSize = sizeof(name), type = 0, size = 0;
      if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
      out += std::string(name) + "=" + Query(key, name) + " ";
    }
    return out;
  };
  EXPECT_EQ(listed(), "ALPHA=4 Beta=2 Gamma=3 Delta=5 ");

  // Deleting matches without case; the second delete finds nothing, and the values after it still
  // read by name.
  ASSERT_EQ(RegDeleteValueA(key, "beta"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "Beta"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(key, "gamma"), "3");
  EXPECT_EQ(Query(key, "DELTA"), "5");
  EXPECT_EQ(Query(key, "Beta"), "<error 2>");
  // BETA is new after the delete, so it goes last; rewriting gamma keeps the stored spelling Gamma
  // and its place.
  ASSERT_EQ(SetBytes(key, "BETA", REG_SZ, "6"), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key, "gamma", REG_SZ, "7"), ERROR_SUCCESS);  // keeps its name and place
  EXPECT_EQ(listed(), "ALPHA=4 Gamma=7 Delta=5 BETA=6 ");
  RegCloseKey(key);

  // The file written holds the same.
  PeerProcess peer({"reg-dump", path});
  std::string dump;
  ASSERT_TRUE(peer.ReadUntilLine("done", dump));
  // Type 1 is REG_SZ; the peer's dump shows the same names and order as the listing, so the file
  // holds them too.
  EXPECT_EQ(dump, "ALPHA 1 " + Hex("4") + "\nGamma 1 " + Hex("7") + "\nDelta 1 " + Hex("5") + "\nBETA 1 " +
                      Hex("6") + "\n");
}

// A file changed in place, as an editor may write it, is read again: by its
// size, and at the same size by its modification time.
TEST(Registry, AFileChangedInPlaceIsReadAgain) {
  // The key is written straight into the file, so the first query reads it from there.
  WriteWholeFile(HivePath(), HiveWithKey("InPlace", "deep"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "InPlace", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "V"), "deep");
  struct stat before;
  ASSERT_EQ(stat(HivePath().c_str(), &before), 0);

  // Same file, new size ("deep" to "deeper"): the next query must see the change, and the repeat
  // shows it stays seen.
  WriteWholeFile(HivePath(), HiveWithKey("InPlace", "deeper"));
  EXPECT_EQ(Query(key, "V"), "deeper");
  EXPECT_EQ(Query(key, "V"), "deeper");

  struct stat now;
  ASSERT_EQ(stat(HivePath().c_str(), &now), 0);
  // "deeper" and "DEEPER" have the same size, so only the modification time differs. It is set 10
  // s past the previous one so it differs even if both writes fall in one clock tick, and
  // UTIME_OMIT leaves the access time alone.
  WriteWholeFile(HivePath(), HiveWithKey("InPlace", "DEEPER"));
  const timespec times[2] = {{0, UTIME_OMIT}, {now.st_mtim.tv_sec + 10, now.st_mtim.tv_nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, HivePath().c_str(), times, 0), 0);
  EXPECT_EQ(Query(key, "V"), "DEEPER");
  ASSERT_EQ(stat(HivePath().c_str(), &now), 0);
  // The same inode shows each change happened in place, so noticing it could not rely on a new
  // file.
  EXPECT_EQ(now.st_ino, before.st_ino) << "the same file throughout";
  RegCloseKey(key);
}

TEST(Registry, CreateOpenAndDisposition) {
  std::string path = UniqueKey("Create");
  // key starts non-null so the test shows a failed open writes nullptr into it.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);

  DWORD disposition = 0;
  // A trailing backslash is accepted, and the missing parents A and B are created in one call,
  // reported as REG_CREATED_NEW_KEY.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (path + "\\A\\B\\").c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (path + "\\A\\B").c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);

  // Relative to an open key, in both directions.
  HKEY parent = nullptr, child = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &parent), ERROR_SUCCESS);
  // Paths relative to an open key also ignore case; a sibling that was never made is not found.
  EXPECT_EQ(RegOpenKeyExA(parent, "a\\b", 0, KEY_READ, &child), ERROR_SUCCESS);
  RegCloseKey(child);
  EXPECT_EQ(RegOpenKeyExA(parent, "A\\C", 0, KEY_READ, &child), ERROR_FILE_NOT_FOUND);
  RegCloseKey(parent);
}

TEST(Registry, EnumerationAndBufferSizes) {
  std::string path = UniqueKey("Enum");
  HKEY key = Create(path);
  // Subkeys are made in the order beta, Alpha, gamma but enumerate sorted without regard to case
  // as Alpha, beta, gamma; values instead keep the order in which they were first set.
  for (const char *sub : {"beta", "Alpha", "gamma"}) {
    HKEY s = nullptr;
    RegCreateKeyExA(key, sub, 0, nullptr, 0, KEY_READ, nullptr, &s, nullptr);
    RegCloseKey(s);
  }
  SetBytes(key, "Second", REG_SZ, "2");
  SetBytes(key, "First", REG_SZ, "longer data");
  SetBytes(key, "Second", REG_SZ, "22");  // rewriting keeps the place

  std::vector<std::string> subkeys;
  char name[64];
  DWORD i = 0;
  for (; RegEnumKeyA(key, i, name, sizeof(name)) == ERROR_SUCCESS; ++i) subkeys.push_back(name);
  EXPECT_EQ(subkeys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(RegEnumKeyA(key, i, name, sizeof(name)), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumKeyA(key, 0, name, 5), ERROR_MORE_DATA);  // "Alpha" needs 6

  DWORD nameSize = sizeof(name), type = 0, dataSize = 0;
  ASSERT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, &type, nullptr, &dataSize), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name), "Second");
  // The returned name size leaves out the zero, 6 for "Second", and the data size is 2 for "22"
  // after the rewrite.
  EXPECT_EQ(nameSize, 6u);
  EXPECT_EQ(dataSize, 2u);
  BYTE small[4];
  nameSize = sizeof(name);
  dataSize = sizeof(small);
  // Four bytes cannot hold the 11 of "longer data", so the call fails with ERROR_MORE_DATA and
  // writes back the size needed.
  EXPECT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, &type, small, &dataSize), ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 11u);
  nameSize = sizeof(name);
  // Only two values exist, so index 2 ends the enumeration.
  EXPECT_EQ(RegEnumValueA(key, 2, name, &nameSize, nullptr, &type, nullptr, &dataSize), ERROR_NO_MORE_ITEMS);
  // Three characters cannot hold "First" with its zero.
  nameSize = 3;
  EXPECT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, &type, nullptr, &dataSize), ERROR_MORE_DATA);

  dataSize = 3;
  EXPECT_EQ(RegQueryValueExA(key, "First", nullptr, &type, small, &dataSize), ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 11u);
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, small, &dataSize), ERROR_FILE_NOT_FOUND);

  DWORD subCount = 0, maxSub = 0, valueCount = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subCount, &maxSub, nullptr, &valueCount,
                             &maxName, &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subCount, 3u);
  // maxSub 5 ("Alpha" or "gamma") and maxName 6 ("Second") count no zero; maxData 11 is "longer
  // data".
  EXPECT_EQ(maxSub, 5u);
  EXPECT_EQ(valueCount, 2u);
  EXPECT_EQ(maxName, 6u);
  EXPECT_EQ(maxData, 11u);
  RegCloseKey(key);
}

// The read calls (read, pread) this thread has made.
unsigned long long ThreadReadCalls() {
  // syscr counts this thread's read-type system calls; a missing line gives 0, which the first
  // ASSERT_NE in the test below rejects.
  std::string io = ReadWholeFile("/proc/thread-self/io");
  size_t at = io.find("syscr: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// An enumeration looks at the file at its first index only, not once per
// name, and goes on in order from the name it gave last; a file that has not
// changed is not read again to tell so. A new enumeration sees what another
// process wrote meanwhile.
TEST(Registry, AnEnumerationLooksAtTheFileOnce) {
  const std::string path = UniqueKey("Many");
  HKEY key = Create(path);
  // 300 subkeys and 300 values named N0000 to N0299, each value holding its own name as data.
  const int count = 300;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "N%04d", i);
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExA(key, name, 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr), ERROR_SUCCESS);
    RegCloseKey(child);
    ASSERT_EQ(SetBytes(key, name, REG_SZ, name), ERROR_SUCCESS);
  }
  ASSERT_NE(ThreadReadCalls(), 0u) << "/proc/thread-self/io counts this thread's reads";
  auto enumerate = [&](std::vector<std::string> &subkeys, std::vector<std::string> &values) {
    char name[64];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof(name)) == ERROR_SUCCESS; ++i) subkeys.push_back(name);
    for (DWORD i = 0;; ++i) {
      DWORD nameSize = sizeof(name), type = 0, size = 0;
      if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
      values.push_back(name);
    }
  };
  std::vector<std::string> subkeys, values;
  const unsigned long long before = ThreadReadCalls();
  enumerate(subkeys, values);
  // Fewer than 20 reads for 600 names shows the file is looked at on index 0 of each enumeration,
  // not for every index.
  EXPECT_LT(ThreadReadCalls() - before, 20u) << "reads for " << 2 * count << " names";
  ASSERT_EQ(subkeys.size(), size_t(count));
  // Each subkey opened and asked for its counts, as the settings tree's reading does.
  const unsigned long long beforeOpening = ThreadReadCalls();
  for (const std::string &sub : subkeys) {
    HKEY child = nullptr;
    ASSERT_EQ(RegOpenKeyExA(key, sub.c_str(), 0, KEY_READ, &child), ERROR_SUCCESS);
    DWORD values = 1;
    EXPECT_EQ(RegQueryInfoKeyA(child, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 0u);
    RegCloseKey(child);
  }
  // Opening the 300 children and counting their values must likewise read the file fewer than 20
  // times, since it has not changed.
  EXPECT_LT(ThreadReadCalls() - beforeOpening, 20u) << "reads for " << count << " keys";
  ASSERT_EQ(values.size(), size_t(count));
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "N%04d", i);
    EXPECT_EQ(subkeys[i], name);
    EXPECT_EQ(values[i], name);
  }

  // Out of order, and after a change made between two indexes.
  char name[64];
  // Going back from index 5 to 2 must still give the right names, though an enumeration goes on
  // from the name it gave last.
  ASSERT_EQ(RegEnumKeyA(key, 5, name, sizeof(name)), ERROR_SUCCESS);
  EXPECT_STREQ(name, "N0005");
  ASSERT_EQ(RegEnumKeyA(key, 2, name, sizeof(name)), ERROR_SUCCESS);
  EXPECT_STREQ(name, "N0002");
  HKEY first = nullptr;
  // Creating "A" sorts it first, so index 3 now gives N0002 (A, N0000, N0001, N0002) rather than
  // N0003.
  ASSERT_EQ(RegCreateKeyExA(key, "A", 0, nullptr, 0, KEY_READ, nullptr, &first, nullptr), ERROR_SUCCESS);
  RegCloseKey(first);
  ASSERT_EQ(RegEnumKeyA(key, 3, name, sizeof(name)), ERROR_SUCCESS);
  EXPECT_STREQ(name, "N0002") << "\"A\" comes first now";

  // The peer adds the value Theirs; a fresh enumeration sees it last, plus the subkey A created
  // above.
  PeerProcess writer({"reg-set", path, "Theirs", "x"});
  ASSERT_EQ(writer.Wait(), 0);
  subkeys.clear();
  values.clear();
  enumerate(subkeys, values);
  EXPECT_EQ(subkeys.size(), size_t(count + 1));
  ASSERT_EQ(values.size(), size_t(count + 1));
  EXPECT_EQ(values.back(), "Theirs");
  RegCloseKey(key);
}

TEST(Registry, AccessRightsAndHandles) {
  std::string path = UniqueKey("Access");
  HKEY writable = Create(path);
  SetBytes(writable, "V", REG_SZ, "1");
  RegCloseKey(writable);

  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  // A KEY_READ handle is refused for writing, and the value stays "1".
  EXPECT_EQ(SetBytes(readOnly, "V", REG_SZ, "2"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Query(readOnly, "V"), "1");
  HKEY writeOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &writeOnly),
            ERROR_SUCCESS);
  EXPECT_EQ(SetBytes(writeOnly, "V", REG_SZ, "3"), ERROR_SUCCESS);
  // A KEY_SET_VALUE handle writes but cannot read: "<error 5>" is ERROR_ACCESS_DENIED.
  EXPECT_EQ(Query(writeOnly, "V"), "<error 5>");
  EXPECT_EQ(RegFlushKey(writeOnly), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(writeOnly), ERROR_SUCCESS);

  // Closed and made-up handles are refused.
  EXPECT_EQ(RegCloseKey(writeOnly), ERROR_INVALID_HANDLE);
  // A write through the closed handle is refused the same way as a handle value that was never
  // handed out.
  EXPECT_EQ(SetBytes(writeOnly, "V", REG_SZ, "4"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegFlushKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
  // The write through writeOnly before its close reached the store: the KEY_READ handle now reads
  // "3".
  EXPECT_EQ(Query(readOnly, "V"), "3");
  RegCloseKey(readOnly);
}

// The same scan as BrokenFiles with any name part, used below for ".too-large-".
std::vector<std::string> FilesNamed(const char *part) {
  std::vector<std::string> out;
  for (const auto &entry : std::filesystem::directory_iterator(PlatformGetUserDir(PlatformDir::Config)))
    if (entry.path().filename().string().find(part) != std::string::npos) out.push_back(entry.path());
  return out;
}

// The log lines that contain `text`.
size_t Logged(const std::string &text) {
  size_t n = 0;
  // Counts the lines that contain text, not how often it appears.
  for (const std::string &line : g_logged) n += line.find(text) != std::string::npos;
  return n;
}

// A damaged file: every line that reads is kept and written back as a sound
// file, each line that does not is named in the log, and the file as it was
// is kept aside.
TEST(Registry, DamagedFileKeepsWhatReadsAndSetsTheRestAside) {
  std::string path = UniqueKey("Damaged");
  HKEY key = Create(path);
  for (const char *name : {"A", "B", "C"}) ASSERT_EQ(SetBytes(key, name, REG_SZ, name), ERROR_SUCCESS);
  // The store first writes A, B and C itself; every case is built from that sound text by
  // inserting, swapping or cutting lines.
  const std::string good = ReadWholeFile(HivePath());
  auto lineOf = [&](const char *start) {
    size_t at = good.find(start);
    // The whole line starting at the first match of start, newline included.
    return good.substr(at, good.find('\n', at) + 1 - at);
  };
  auto replace = [&](const std::string &line, const std::string &with) {
    std::string text = good;
    return text.replace(text.find(line), line.size(), with);
  };
  const std::string valueB = lineOf("value \"B\""), valueC = lineOf("value \"C\""), end = lineOf("end ");
  const std::string beforeEnd = good.substr(0, good.find(end));
  const std::string firstKey = lineOf("key ");
  // A 513-level key and its value line, cut from a HiveWithKey file between "key " and "end ".
  std::string deepKey = HiveWithKey(NestedPath(513));  // its key line and value line
  deepKey = deepKey.substr(deepKey.find("key "), deepKey.find("end ") - deepKey.find("key "));

  // kept names which of A, B and C read back. For example, the cut case ends 12 bytes into C's
  // value line, so only A and B survive. "a line that is no record" loses nothing, since B's line
  // follows it.
  struct Case {
    const char *what;
    std::string bytes;
    const char *kept;    // of A, B, C
    const char *logged;  // a part of the log
  } cases[] = {
      {"a line that is no record", replace(valueB, "this is not a record\n" + valueB), "ABC", "not a record"},
      {"a value that does not read", replace(valueB, "value \"B\" sz \"\\q\"\n"), "AC", "data does not read"},
      {"a value of an unknown type", replace(valueB, "value \"B\" text \"B\"\n"), "AC", "unknown type"},
      {"cut off inside a line", good.substr(0, good.find(valueC) + 12), "AB", "cut off"},
      {"no end line", beforeEnd, "ABC", "cut off"},
      {"a wrong count", beforeEnd + "end 1\n", "ABC", "end line counts"},
      {"records after the end", good + "key \"late\"\n", "ABC", "end line counts"},
      {"a key nested 513 levels deep", replace(firstKey, deepKey + firstKey), "ABC", "nested more than 512"},
      {"garbage", "\x7f" "ELF\x01\x02 not a registry at all\n", "", "not a record"},
      {"empty", "", "", "cut off"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no set-aside files and writes its bytes. Under a fresh capture,
    // exactly one line names the fault and one says the file is damaged, and the single set-aside
    // copy holds the bytes as written.
    for (const std::string &f : BrokenFiles()) std::filesystem::remove(f);
    WriteWholeFile(HivePath(), c.bytes);
    LogCapture log;
    std::string kept;
    for (const char *name : {"A", "B", "C"})
      if (Query(key, name) == name) kept += name;
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(Logged(c.logged), 1u) << (g_logged.empty() ? "" : g_logged[0]);
    EXPECT_EQ(Logged("is damaged: what reads is kept"), 1u);
    std::vector<std::string> broken = BrokenFiles();
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(ReadWholeFile(broken[0]), c.bytes);

    // What was kept is a sound file now: read again, nothing more is logged.
    size_t lines = g_logged.size();
    // Copy and rename put a new file in the hive's place, so the store reads it again; a sound
    // file logs nothing and sets nothing more aside.
    WriteWholeFile(HivePath() + ".copy", ReadWholeFile(HivePath()));
    std::filesystem::rename(HivePath() + ".copy", HivePath());
    for (const char *name : {"A", "B", "C"}) Query(key, name);
    EXPECT_EQ(g_logged.size(), lines);
    EXPECT_EQ(BrokenFiles().size(), 1u);

    // Writing works and makes a sound file.
    EXPECT_EQ(SetBytes(key, "A", REG_SZ, "again"), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "A"), "again");
    EXPECT_EQ(g_logged.size(), lines);
  }
  // The sound file reads back (a second process sees it).
  PeerProcess peer({"reg-dump", path});
  std::string dump;
  ASSERT_TRUE(peer.ReadUntilLine("done", dump));
  // Only A remains: the last case, the empty file, kept nothing, and A was written again after it.
  EXPECT_EQ(dump, "A 1 " + Hex("again") + "\n");
  RegCloseKey(key);
  for (const std::string &f : BrokenFiles()) std::filesystem::remove(f);
}

// A settings file of more than 4 MB is not read (it would stall the start),
// but moved aside whole with a log line; the store starts empty and works.
TEST(Registry, OversizedFileIsNotReadButKeptOnDisk) {
  std::string big = "frostmere-registry 1\nstamp 0123456789abcdef\nkey \"Big\"\n";
  const std::string filler(1000, 'x');
  size_t records = 1;
  // 1000-byte values are added until the text passes 4 MiB (4u << 20 is 4194304 bytes). records
  // counts the key and each value for the end line, so the file is well formed apart from its
  // size.
  while (big.size() <= (4u << 20)) {
    big += "value \"V" + std::to_string(records) + "\" sz \"" + filler + "\"\n";
    ++records;
  }
  big += "end " + std::to_string(records) + "\n";
  WriteWholeFile(HivePath(), big);
  {
    LogCapture log;
    HKEY key = nullptr;
    // Nothing was read, so the key is not found, and exactly one line is logged.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Big", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(Logged("more than a settings file may"), 1u) << g_logged[0];
  }
  std::vector<std::string> aside = FilesNamed(".too-large-");
  ASSERT_EQ(aside.size(), 1u);
  // The set-aside file holds the text whole; the new hive, after one small write, is under 4096
  // bytes, so none of the big content was carried into it.
  EXPECT_TRUE(ReadWholeFile(aside[0]) == big) << "the file is kept as it was";
  HKEY key = Create(UniqueKey("AfterBig"));
  EXPECT_EQ(SetBytes(key, "Small", REG_SZ, "fits"), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "Small"), "fits");
  EXPECT_LT(ReadWholeFile(HivePath()).size(), 4096u);
  RegCloseKey(key);
  std::filesystem::remove(aside[0]);
}

// 512 levels read and write; a deeper new key is refused with a log line and
// the store stays usable.
TEST(Registry, KeysNestAtMost512Levels) {
  // A 512-level key read from the file can be opened, read and written.
  WriteWholeFile(HivePath(), HiveWithKey(NestedPath(512)));
  HKEY deep = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, NestedPath(512).c_str(), 0, KEY_ALL_ACCESS, &deep),
            ERROR_SUCCESS);
  EXPECT_EQ(Query(deep, "V"), "deep");
  EXPECT_EQ(SetBytes(deep, "W", REG_SZ, "written"), ERROR_SUCCESS);
  EXPECT_EQ(Query(deep, "W"), "written");

  HKEY refused = reinterpret_cast<HKEY>(1);
  // 513 levels and a far deeper path are both refused the same way: ERROR_INVALID_PARAMETER, a
  // null handle, and one log line naming 512.
  for (size_t levels : {size_t(513), size_t(200000)}) {
    LogCapture log;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, NestedPath(levels).c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &refused, nullptr),
              ERROR_INVALID_PARAMETER)
        << levels;
    EXPECT_EQ(refused, nullptr);
    ASSERT_EQ(g_logged.size(), 1u) << levels;
    EXPECT_NE(g_logged[0].find("512"), std::string::npos) << g_logged[0];
  }
  // Below a key that is 512 deep already, one more level is too many.
  EXPECT_EQ(RegCreateKeyExA(deep, "b", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &refused,
                            nullptr),
            ERROR_INVALID_PARAMETER);
  // After the refusals the deep key still holds its value, and nothing was set aside as damaged.
  EXPECT_EQ(Query(deep, "W"), "written");
  EXPECT_TRUE(BrokenFiles().empty());
  RegCloseKey(deep);
}

// A write that cannot take the hive's lock fails with a log line naming the file.
TEST(Registry, UnwritableStoreIsLogged) {
  std::string path = UniqueKey("Unwritable");
  HKEY key = Create(path);
  ASSERT_EQ(SetBytes(key, "Before", REG_SZ, "1"), ERROR_SUCCESS);
  std::string dir = PlatformGetUserDir(PlatformDir::Config);
  // Each setup blocks the lock, or undoes that when undo is true; apply returning false means the
  // setup cannot be shown here, and the case is skipped.
  struct Setup {
    const char *what;
    bool (*apply)(const std::string &dir, bool undo);
  } setups[] = {
      {"lock file is a directory",
       [](const std::string &d, bool undo) {
         // A directory in place of the lock file keeps the lock from being taken; undo only
         // removes it.
         std::filesystem::remove(d + "HKCU.reg.lock");
         if (!undo) std::filesystem::create_directory(d + "HKCU.reg.lock");
         return true;
       }},
      {"directory is read-only",
       [](const std::string &d, bool undo) {
         // The owner of every file (root) writes anyway: nothing to show then.
         if (geteuid() == 0) return false;
         std::filesystem::remove(d + "HKCU.reg.lock");
         std::filesystem::permissions(
             d, undo ? std::filesystem::perms::owner_all
                     : std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         return true;
       }},
  };
  for (const Setup &setup : setups) {
    if (!setup.apply(dir, false)) continue;
    LogCapture log;
    EXPECT_EQ(SetBytes(key, "After", REG_SZ, "2"), ERROR_CANTWRITE) << setup.what;
    // Undone before the ASSERT, so a failure that ends the test still leaves the config directory
    // usable.
    setup.apply(dir, true);
    ASSERT_EQ(g_logged.size(), 1u) << setup.what;
    // The line must name the hive path and say it cannot be written; the earlier value still
    // reads.
    EXPECT_NE(g_logged[0].find(HivePath()), std::string::npos) << g_logged[0];
    EXPECT_NE(g_logged[0].find("cannot be written"), std::string::npos) << g_logged[0];
    EXPECT_EQ(Query(key, "Before"), "1") << setup.what;
  }
  EXPECT_EQ(SetBytes(key, "After", REG_SZ, "2"), ERROR_SUCCESS);
  RegCloseKey(key);
}

// A FIFO in place of the file is not waited on: the root reads empty, with a
// log line, and a write is refused instead of putting a file in its place.
TEST(Registry, AFifoInPlaceOfTheFileIsNotWaitedOnNorReplaced) {
  const std::string hive = HivePath();
  std::filesystem::remove(hive);
  // Opening a FIFO for reading blocks until a writer opens it, so a store that opened it plainly
  // would hang here.
  ASSERT_EQ(mkfifo(hive.c_str(), 0600), 0);
  LogCapture log;
  const bool inTime = EndsWithinDespiteFifo(hive, 30, [] {
    HKEY key = nullptr;
    // The root reads empty, so even Software is not found, and both writes are refused.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, UniqueKey("Fifo").c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_CANTWRITE);
    EXPECT_EQ(SetBytes(HKEY_CURRENT_USER, "Top", REG_SZ, "1"), ERROR_CANTWRITE);
    EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  });
  EXPECT_TRUE(inTime) << "an open of the FIFO waited for a writer";
  struct stat st;
  ASSERT_EQ(lstat(hive.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  EXPECT_EQ(Logged(hive + "\" is not a regular file: not read"), 1u);
  // The two refused writes, the create and the set, log one line each.
  EXPECT_EQ(Logged(hive + "\" cannot be written: it is not a regular file"), 2u);
  std::filesystem::remove(hive);
  HKEY key = Create(UniqueKey("AfterFifo"));
  EXPECT_EQ(SetBytes(key, "V", REG_SZ, "1"), ERROR_SUCCESS);
  RegCloseKey(key);
}

// A file that is there but cannot be read is no missing file: the log says
// why, the store starts empty, and no write replaces the settings it holds.
// They are all back once it can be read again.
TEST(Registry, AFileThatCannotBeReadIsNeitherTakenForMissingNorWrittenOver) {
  const std::string hive = HivePath();
  std::string path = UniqueKey("Unreadable");
  HKEY key = Create(path);
  // 30 settings written through the store make the file whose content every case must leave
  // unchanged.
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(SetBytes(key, ("Setting" + std::to_string(i)).c_str(), REG_SZ, "2: " + std::to_string(i)),
              ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string stored = ReadWholeFile(hive);
  struct Case {
    const char *what;
    const char *why;  // the reason logged
    bool (*apply)(const std::string &hive, bool undo);
  } cases[] = {
      {"mode 000", "Permission denied",
       [](const std::string &h, bool undo) { return chmod(h.c_str(), undo ? 0600 : 0) == 0; }},
      {"another user's file", "Permission denied",
       [](const std::string &h, bool undo) {
         // Only root gives a file away; the mode-000 case stands for it otherwise.
         if (geteuid() != 0) return false;
         // Only ownership changes; undo gives the file back to uid 0.
         return chown(h.c_str(), undo ? 0 : 65534, undo ? 0 : 65534) == 0;
       }},
      {"a loop of links", "Too many levels of symbolic links",
       [](const std::string &h, bool undo) {
         if (undo) return unlink(h.c_str()) == 0 && rename((h + ".kept").c_str(), h.c_str()) == 0;
         // The hive moves to ".kept" and a link with the hive's name points to itself, so opening
         // it fails with too many link levels; undo removes the link and moves the file back.
         return rename(h.c_str(), (h + ".kept").c_str()) == 0 && symlink(h.c_str(), h.c_str()) == 0;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.apply(hive, false)) continue;
    LogCapture log;
    {
      FilePermissionsBind bind;
      ASSERT_TRUE(bind.Bound());
      HKEY opened = nullptr;
      EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
      EXPECT_EQ(SetBytes(HKEY_CURRENT_USER, "Top", REG_SZ, "1"), ERROR_CANTWRITE);
      EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, UniqueKey("New").c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
                ERROR_CANTWRITE);
    }
    struct stat st;
    if (std::string(c.what) == "a loop of links") {
      ASSERT_EQ(lstat(hive.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    }
    // Undone before the checks so the file can be compared and opened again.
    EXPECT_TRUE(c.apply(hive, true));
    EXPECT_EQ(Logged("Registry file \"" + hive + "\" cannot be read (" + c.why + ")"), 1u);
    EXPECT_EQ(Logged("not found"), 0u);
    EXPECT_EQ(Logged("Registry file \"" + hive + "\" is not written: it could not be read"), 1u);
    // Two lines in all: one for the failed read, and one "not written" line for the two refused
    // writes together.
    EXPECT_EQ(g_logged.size(), 2u);
    EXPECT_TRUE(ReadWholeFile(hive) == stored) << "the file was written over";
    EXPECT_TRUE(BrokenFiles().empty());
    // Once the file is readable again, all 30 settings are back.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    for (int i = 0; i < 30; ++i)
      EXPECT_EQ(Query(key, ("Setting" + std::to_string(i)).c_str()), "2: " + std::to_string(i));
    RegCloseKey(key);
  }
}

TEST(Registry, ProcessesSeeEachOthersWrites) {
  std::string path = UniqueKey("Shared");
  HKEY key = Create(path);
  ASSERT_EQ(SetBytes(key, "Mine", REG_SZ, "from the test"), ERROR_SUCCESS);
  // "<error 2>" is ERROR_FILE_NOT_FOUND, since the peer has not written yet.
  EXPECT_EQ(Query(key, "Theirs"), "<error 2>");

  PeerProcess writer({"reg-set", path, "Theirs", "from the peer"});
  ASSERT_EQ(writer.Wait(), 0);
  // The same open key sees the peer's value, and this process's own value is not lost by the
  // peer's write.
  EXPECT_EQ(Query(key, "Theirs"), "from the peer");
  EXPECT_EQ(Query(key, "Mine"), "from the test");

  ASSERT_EQ(SetBytes(key, "Mine", REG_SZ, "changed"), ERROR_SUCCESS);
  PeerProcess reader({"reg-dump", path});
  std::string dump;
  ASSERT_TRUE(reader.ReadUntilLine("done", dump));
  // The dump shows this process's change and the peer's value, in the order first set.
  EXPECT_EQ(dump, "Mine 1 " + Hex("changed") + "\nTheirs 1 " + Hex("from the peer") + "\n");
  RegCloseKey(key);
}

// Two writers at once lose nothing: each change is made on the latest file,
// under a lock whose file comes and goes with each change.
TEST(Registry, ConcurrentWritersLoseNoUpdate) {
  std::string path = UniqueKey("Concurrent");
  // Both peers start before this process creates the key, and all three then write 150 values
  // each, prefixed a, b and c, while the others run; 450 values at the end means no write
  // overwrote another's.
  PeerProcess a({"reg-write-many", path, "a", "150"});
  PeerProcess b({"reg-write-many", path, "b", "150"});
  HKEY key = Create(path);
  for (int i = 0; i < 150; ++i) {
    DWORD v = static_cast<DWORD>(i);
    SetBytes(key, ("c" + std::to_string(i)).c_str(), REG_DWORD, std::string(reinterpret_cast<char *>(&v), 4));
  }
  ASSERT_EQ(a.Wait(60000), 0);
  ASSERT_EQ(b.Wait(60000), 0);
  DWORD values = 0;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr);
  EXPECT_EQ(values, 450u);
  // The last value of each writer, number 149, must hold its own index.
  for (const char *prefix : {"a", "b", "c"}) {
    DWORD v = 0, size = 4, type = 0;
    std::string name = std::string(prefix) + "149";
    EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&v), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 149u);
  }
  RegCloseKey(key);
  // The lock file lasts only while a process changes the file.
  EXPECT_FALSE(std::filesystem::exists(HivePath() + ".lock"));
}

// Killing a writer at any moment leaves a readable file with one of the
// values it wrote, whole.
TEST(Registry, KilledWriterLeavesAReadableStore) {
  std::string path = UniqueKey("Killed");
  // Six rounds kill the writer 0, 7, 14 and so on up to 35 ms after "ready", so the kills land at
  // different points of its writing.
  for (int round = 0; round < 6; ++round) {
    PeerProcess writer({"reg-write-loop", path});
    ASSERT_TRUE(writer.WaitForLine("ready"));
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 7));
    writer.Kill(SIGKILL);
    EXPECT_EQ(writer.Wait(), -SIGKILL);

    LogCapture log;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    std::string text = Query(key, "Loop");
    RegCloseKey(key);
    size_t colon = text.find(':');
    ASSERT_NE(colon, std::string::npos) << text;
    // The value is "n:" followed by 50 + n % 200 letters starting at 'a' + n % 26; e.g. n = 3
    // gives "3:" and 53 letters from d. Any other form would be a partly written value.
    unsigned n = static_cast<unsigned>(std::stoul(text.substr(0, colon)));
    std::string expected = std::to_string(n) + ":";
    for (unsigned i = 0; i < 50 + n % 200; ++i) expected += static_cast<char>('a' + (n + i) % 26);
    EXPECT_EQ(text, expected);
    // Reading after a kill must log nothing and set nothing aside.
    EXPECT_TRUE(g_logged.empty()) << g_logged[0];
    EXPECT_TRUE(BrokenFiles().empty());
  }
  // A write after the kills clears the temporary files the writer left.
  HKEY key = Create(path);
  SetBytes(key, "After", REG_SZ, "x");
  RegCloseKey(key);
  for (const auto &entry : std::filesystem::directory_iterator(PlatformGetUserDir(PlatformDir::Config)))
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST(Registry, ChangeNotificationsFireOncePerRequest) {
  std::string path = UniqueKey("Notify");
  HKEY writer = Create(path);
  HKEY other = Create(path + "_other");
  HKEY watched = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_NOTIFY, &watched), ERROR_SUCCESS);
  // An auto-reset event: a wait that finds it signalled also clears it, so each check below sees
  // only new signals.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Watches only this key's own values (subtree FALSE), signalling the event asynchronously.
  auto arm = [&] { return RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE); };

  ASSERT_EQ(arm(), ERROR_SUCCESS);
  SetBytes(other, "WallPaper", REG_SZ, "elsewhere");
  SetBytes(writer, "WallPaper", REG_SZ, "");  // new value, even though empty
  // The write to the other key does not count; the new empty value does.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  SetBytes(writer, "WallPaper", REG_SZ, "again");
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // not re-armed

  ASSERT_EQ(arm(), ERROR_SUCCESS);
  // Writing data equal to what is stored is no change, so the re-armed request stays quiet.
  SetBytes(writer, "WallPaper", REG_SZ, "again");  // no change
  SetBytes(other, "WallPaper", REG_SZ, "elsewhere 2");
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  // A change by another process arrives as well.
  PeerProcess peer({"reg-set", path, "WallPaper", "C:\\winter.bmp"});
  EXPECT_EQ(peer.Wait(), 0);
  // The change comes from another process, so the wait allows up to 10 s.
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);

  // Without KEY_NOTIFY the request is refused.
  EXPECT_EQ(RegNotifyChangeKeyValue(writer, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  // writer comes from Create with KEY_ALL_ACCESS, which includes KEY_NOTIFY, so its request above
  // is accepted; this handle gets only KEY_QUERY_VALUE, so its request is refused.
  HKEY readOnly = nullptr;
  RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &readOnly);
  EXPECT_EQ(RegNotifyChangeKeyValue(readOnly, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE),
            ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);
  RegCloseKey(watched);
  RegCloseKey(writer);
  RegCloseKey(other);
  CloseHandle(event);
}
