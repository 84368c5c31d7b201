/*
 * Tests the Windows resource calls as served from resources built into the test program. The tests
 * cover lookup by name or number ignoring case, bytes read in place, error codes for missing names
 * and types, enumeration, and PlatformReleaseResourcePages. ResourceText chains FindResourceA,
 * LoadResource, LockResource and SizeofResource into one string, with "<missing>" when the lookup
 * fails. The enumeration callbacks fill a std::set passed through the LONG_PTR parameter. The
 * release test runs in a forked child and reports which check failed through its exit code.
 */
#include <windows.h>
#include <gtest/gtest.h>
#include <platform/resources.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

std::string ResourceText(LPCSTR name, LPCSTR type) {
  HRSRC res = FindResourceA(nullptr, name, type);
  if (!res) return "<missing>";
  HGLOBAL handle = LoadResource(nullptr, res);
  const char *bytes = static_cast<const char *>(LockResource(handle));
  return std::string(bytes, SizeofResource(nullptr, res));
}

// A numeric id arrives as a small integer in the pointer, which IS_INTRESOURCE detects, and it is
// written as "#" and the number (RT_RCDATA shows as #10); returning TRUE keeps the enumeration
// going.
BOOL CALLBACK CollectType(HMODULE, LPSTR type, LONG_PTR param) {
  auto *out = reinterpret_cast<std::set<std::string> *>(param);
  out->insert(IS_INTRESOURCE(type) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(type)) : type);
  return TRUE;
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  auto *out = reinterpret_cast<std::set<std::string> *>(param);
  out->insert(IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : name);
  return TRUE;
}

constexpr size_t kPatternBytes = 128 * 1024;

constexpr std::array<unsigned char, kPatternBytes> MakePattern() {
  std::array<unsigned char, kPatternBytes> bytes{};
  // Each 4096-byte page gets its own offset from i >> 12, so pages differ: byte 0 is 1, while byte
  // 4096 is (28672 + 1 + 1) mod 256 = 2.
  for (size_t i = 0; i < kPatternBytes; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 12) + 1);
  return bytes;
}

// Constant data of the program file, as the generated resources are.
alignas(4096) constexpr std::array<unsigned char, kPatternBytes> kPattern = MakePattern();

// Kilobytes of the process's memory resident from files.
long ResidentFileKilobytes() {
  // Linux reports RssFile in kB; the text after "RssFile:" is the number with leading spaces,
  // which stol reads up to " kB". Returns -1 when the line is absent.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssFile:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

long Sum(const unsigned char *bytes, size_t size) {
  long sum = 0;
  // Weights run 1 to 251 by position, so the check covers the order of the bytes as well as their
  // values.
  for (size_t i = 0; i < size; ++i) sum += bytes[i] * static_cast<long>(i % 251 + 1);
  return sum;
}

}  // namespace

TEST(Resources, FoundByNameIgnoringCaseAndReadInPlace) {
  // Either case of the name finds the same resource.
  EXPECT_EQ(ResourceText("LEAVES.TXT", RT_RCDATA), "oak\nmaple\n");
  EXPECT_EQ(ResourceText("leaves.txt", RT_RCDATA), "oak\nmaple\n");
  // Two lookups hand out the same bytes: nothing is copied.
  HRSRC a = FindResourceA(nullptr, "Leaves.Txt", RT_RCDATA);
  HRSRC b = FindResourceA(nullptr, "LEAVES.TXT", RT_RCDATA);
  EXPECT_EQ(LockResource(LoadResource(nullptr, a)), LockResource(LoadResource(nullptr, b)));
}

TEST(Resources, CustomTypesAndNumbers) {
  EXPECT_EQ(ResourceText("control", "CONTROLFILE"), "control\n");
  EXPECT_EQ(ResourceText("CONTROL", "controlfile"), "control\n");
  // Number 111 can be given as an integer resource or as the string "#111".
  EXPECT_EQ(ResourceText(MAKEINTRESOURCEA(111), RT_RCDATA), "<Strings/>\n");
  EXPECT_EQ(ResourceText("#111", RT_RCDATA), "<Strings/>\n");
}

TEST(Resources, MissingNamesAndTypes) {
  EXPECT_EQ(FindResourceA(nullptr, "nothing.txt", RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceA(nullptr, "leaves.txt", "NOSUCHTYPE"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  // A name that exists under one type is not found under another.
  EXPECT_EQ(FindResourceA(nullptr, "leaves.txt", "CONTROLFILE"), nullptr);
  // Null handles give a size of 0 and no data.
  EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
  EXPECT_EQ(LockResource(nullptr), nullptr);
}

TEST(Resources, EnumerationListsUpperCaseNamesAndNumbers) {
  std::set<std::string> types;
  EXPECT_TRUE(EnumResourceTypesA(nullptr, CollectType, reinterpret_cast<LONG_PTR>(&types)));
  EXPECT_EQ(types, (std::set<std::string>{"#10", "CONTROLFILE"}));

  std::set<std::string> names;
  EXPECT_TRUE(EnumResourceNamesA(nullptr, RT_RCDATA, CollectName, reinterpret_cast<LONG_PTR>(&names)));
  EXPECT_EQ(names, (std::set<std::string>{"LEAVES.TXT", "#111"}));
}

// The pages of resources in the program file leave memory and read back the
// same; a resource whose bytes live on the heap keeps them. In a child: the
// entries registered here would stay in this process's table.
TEST(Resources, ReleasedPagesLeaveMemoryAndReadBackTheSame) {
  const pid_t child = fork();
  if (child == 0) {
    // A heap copy registered beside the constant data, whose bytes must stay in memory.
    std::vector<unsigned char> heap(kPatternBytes);
    for (size_t i = 0; i < heap.size(); ++i) heap[i] = kPattern[i];
    const PlatformResourceEntry entries[] = {
        {"RELEASETEST", "CONSTANT", 0, kPattern.data(), kPattern.data() + kPattern.size()},
        {"RELEASETEST", "HEAP", 0, heap.data(), heap.data() + heap.size()}};
    PlatformRegisterResources(entries, 2);
    // The expected sum comes from a fresh MakePattern result, not from kPattern's pages.
    const long expected = Sum(MakePattern().data(), kPatternBytes);
    PlatformReleaseResourcePages();  // the code it runs is resident from here on
    if (Sum(kPattern.data(), kPatternBytes) != expected) _exit(10);
    const long before = ResidentFileKilobytes();
    const size_t released = PlatformReleaseResourcePages();
    const long after = ResidentFileKilobytes();
    // Whole pages of the constant data only: not the heap's.
    if (released < kPatternBytes - 4096 || released > kPatternBytes + 16 * 1024) _exit(11);
    // Resident file memory must drop by at least 128 × 3 / 4 = 96 kB.
    if (before - after < static_cast<long>(kPatternBytes / 1024) * 3 / 4) _exit(12);
    if (Sum(kPattern.data(), kPatternBytes) != expected) _exit(13);
    if (Sum(heap.data(), heap.size()) != expected) _exit(14);
    // _exit ends the child without running exit handlers or flushing the stdio buffers it shares
    // with the parent.
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child that crashed is not a normal exit, so it fails here before its status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: bytes differ before, 11: released size, 12: resident memory, "
                                       "13: constant bytes after, 14: heap bytes after";
}
