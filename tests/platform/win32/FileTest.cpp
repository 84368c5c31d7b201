/*
 * Tests a layer that serves the Windows file calls over a POSIX file system. The calls covered are
 * search handles, attributes, create and delete, full path names, the current directory and the
 * module name, along with the platform helpers that resolve, read, open and replace files. The
 * fixture fills a directory from MakeTestDir with a folder and four small files of known sizes,
 * and every test works from that tree. Find walks a search handle to its end and turns each hit
 * into an Entry so whole lists compare at once; Names keeps only the names. The later tests add
 * FIFOs, links and folders, and run each call through EndsWithinDespiteFifo, where a false result
 * is reported as the call having waited.
 */
#include <windows.h>
#include <platform/files.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// One search hit reduced to what the tests compare; operator== lets EXPECT_EQ compare whole
// vectors of them.
struct Entry {
  std::string name;
  bool directory;
  // Only the low 32 bits of the size are kept, which is enough for files of a few bytes.
  DWORD size;
  bool operator==(const Entry &o) const {
    return name == o.name && directory == o.directory && size == o.size;
  }
};

// Returns the hits in the order the search hands them out, and an empty vector when FindFirstFileA
// fails, e.g. for a pattern with no match.
std::vector<Entry> Find(const std::string &pattern) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    // A folder's size is stored as 0, so expected entries need not depend on what the layer
    // reports for directories.
    entries.push_back({data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : data.nFileSizeLow});
  } while (FindNextFileA(find, &data));
  // The loop stops when FindNextFileA returns false; the last error must then say the list ran
  // out, not that the search broke partway.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(find));
  return entries;
}

std::vector<std::string> Names(const std::string &pattern) {
  std::vector<std::string> names;
  for (const Entry &e : Find(pattern)) names.push_back(e.name);
  return names;
}

// Windows-style form of a path: every '/' as '\'.
std::string Backslashed(std::string path) {
  for (char &c : path)
    if (c == '/') c = '\\';
  return path;
}

class Files : public testing::Test {
 protected:
  // The sizes 2, 1, 5 and 4 bytes differ so the search test can tell the files apart, and
  // Sub/Deep.DAT mixes case so lookups that ignore case have something to find.
  void SetUp() override {
    m_sDir = MakeTestDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    mkdir((m_sDir + "Sub").c_str(), 0777);
    WriteWholeFile(m_sDir + "b.txt", "bb");
    WriteWholeFile(m_sDir + "A.txt", "a");
    WriteWholeFile(m_sDir + "notes.md", "12345");
    WriteWholeFile(m_sDir + "Sub/Deep.DAT", "deep");
  }
  std::string m_sDir;
};

TEST_F(Files, SearchListsDotEntriesThenNamesInOrder) {
  // With backslashes as separators, the list must start with . and .., then the names sorted
  // ignoring case: A.txt, b.txt, notes.md, Sub (plain byte order would put Sub before b.txt).
  std::vector<Entry> all = Find(Backslashed(m_sDir) + "*");
  EXPECT_EQ(all, (std::vector<Entry>{{".", true, 0},
                                     {"..", true, 0},
                                     {"A.txt", false, 1},
                                     {"b.txt", false, 2},
                                     {"notes.md", false, 5},
                                     {"Sub", true, 0}}));
  // *.* also matches names without a dot (., .., Sub), so it yields the same six entries as *.
  EXPECT_EQ(Names(m_sDir + "*.*").size(), 6u);
}

TEST_F(Files, SearchPatterns) {
  // Matching ignores case in the pattern and the name ("*.TXT", "NOTES.MD", "sub"), ? stands for
  // exactly one character, and no hit gives an empty list.
  struct Case {
    const char *pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"*.TXT", {"A.txt", "b.txt"}},
      {"?.txt", {"A.txt", "b.txt"}},
      {"n*s.m?", {"notes.md"}},
      {"NOTES.MD", {"notes.md"}},
      {"sub", {"Sub"}},
      {"*.none", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(Names(m_sDir + c.pattern), c.names) << c.pattern;
  // The folder part of the pattern may also differ in case and use backslashes: SUB\\*.dat finds
  // Sub/Deep.DAT.
  EXPECT_EQ(Names(Backslashed(m_sDir) + "SUB\\*.dat"), std::vector<std::string>{"Deep.DAT"});
}

TEST_F(Files, SearchFailures) {
  WIN32_FIND_DATAA data;
  // A missing folder gives path not found, while a missing name in an existing folder gives file
  // not found.
  EXPECT_EQ(FindFirstFileA((m_sDir + "missing\\*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA((m_sDir + "*.none").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // An empty pattern fails, and the next and close calls return FALSE for an invalid or null
  // handle.
  EXPECT_EQ(FindFirstFileA("", &data), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FindNextFileA(INVALID_HANDLE_VALUE, &data));
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(FindClose(nullptr));
}

TEST_F(Files, FindDataCarriesTheModificationTime) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((m_sDir + "notes.md").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  struct stat st;
  ASSERT_EQ(stat((m_sDir + "notes.md").c_str(), &st), 0);
  // FILETIME counts 100 ns ticks from 1601-01-01, so dividing by 10,000,000 gives seconds and
  // subtracting 11644473600, the seconds from 1601 to 1970, gives the Unix time that stat reports.
  ULONGLONG written =
      (ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  EXPECT_EQ(written / 10000000ull - 11644473600ull, static_cast<ULONGLONG>(st.st_mtime));
  EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(Files, NamesThatDifferInCaseOrUseBackslashesAreFound) {
  // Each existing part is matched ignoring case and written with '/' separators; a last part with
  // no match keeps its own spelling, and nowhere/X.txt, under a missing folder, comes back
  // unchanged.
  struct Case {
    std::string given, resolved;
  } cases[] = {
      {m_sDir + "sub\\deep.dat", m_sDir + "Sub/Deep.DAT"},
      {Backslashed(m_sDir) + "a.TXT", m_sDir + "A.txt"},
      {m_sDir + "SUB/new.txt", m_sDir + "Sub/new.txt"},  // a new name keeps its spelling
      {m_sDir + "nowhere/X.txt", m_sDir + "nowhere/X.txt"},
  };
  for (const Case &c : cases) EXPECT_EQ(PlatformResolvePath(c.given.c_str()), c.resolved) << c.given;

  // PlatformFOpen takes the same wrong case and backslashes and opens Sub/Deep.DAT.
  FILE *file = PlatformFOpen((m_sDir + "SUB\\DEEP.dat").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // Five zeroed bytes leave a terminator after the 4 read, so EXPECT_STREQ can compare.
  char bytes[5] = {};
  EXPECT_EQ(fread(bytes, 1, 4, file), 4u);
  fclose(file);
  EXPECT_STREQ(bytes, "deep");
  EXPECT_EQ(PlatformFOpen((m_sDir + "sub\\absent.dat").c_str(), "rb"), nullptr);
}

TEST_F(Files, Attributes) {
  // Attribute lookups ignore case too: "sub" reports the folder and "B.TXT" finds b.txt as a file.
  EXPECT_EQ(GetFileAttributesA((m_sDir + "sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  DWORD file = GetFileAttributesA((m_sDir + "B.TXT").c_str());
  ASSERT_NE(file, INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(file & FILE_ATTRIBUTE_DIRECTORY);
  // A missing name gives INVALID_FILE_ATTRIBUTES with file not found as the last error.
  EXPECT_EQ(GetFileAttributesA((m_sDir + "absent").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, CreateAndDelete) {
  // A trailing backslash on the new folder's name is accepted.
  EXPECT_TRUE(CreateDirectoryA((Backslashed(m_sDir) + "Made\\").c_str(), nullptr));
  EXPECT_NE(GetFileAttributesA((m_sDir + "Made").c_str()), INVALID_FILE_ATTRIBUTES);
  // "made" differs from Made only in case, so it counts as already existing.
  EXPECT_FALSE(CreateDirectoryA((m_sDir + "made").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // A missing parent gives path not found.
  EXPECT_FALSE(CreateDirectoryA((m_sDir + "no/parent").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // Deleting by "b.TXT" removes b.txt, so reading b.txt afterwards gives empty text and a second
  // delete fails.
  EXPECT_TRUE(DeleteFileA((m_sDir + "b.TXT").c_str()));
  EXPECT_EQ(ReadWholeFile(m_sDir + "b.txt"), "");
  EXPECT_FALSE(DeleteFileA((m_sDir + "b.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A folder cannot be deleted as a file and reports access denied.
  EXPECT_FALSE(DeleteFileA((m_sDir + "Sub").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(Files, FullPathNames) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  std::string here = cwd;
  // Backslashes become '/', relative paths join the working directory, . and empty parts drop out,
  // and .. removes the part before it but stops at the root ("\\x\\..\\..\\y" gives /y); part
  // points at the last name, or at an empty string when the path ends in '/'.
  struct Case {
    std::string given, full, part;
  } cases[] = {
      {"a\\b\\..\\c.txt", here + "/a/c.txt", "c.txt"},
      {"/x/./y//z", "/x/y/z", "z"},
      {"\\x\\..\\..\\y", "/y", "y"},
      {"/dir/", "/dir/", ""},
      {".", here, here.substr(here.rfind('/') + 1)},
  };
  for (const Case &c : cases) {
    char buffer[4096];
    LPSTR part = nullptr;
    // When the result fits, the length returned leaves out the terminating zero.
    DWORD length = GetFullPathNameA(c.given.c_str(), sizeof(buffer), buffer, &part);
    EXPECT_EQ(length, c.full.size()) << c.given;
    EXPECT_EQ(std::string(buffer), c.full) << c.given;
    EXPECT_EQ(part ? std::string(part) : std::string(), c.part) << c.given;
  }

  char small[5];
  // "/abcd/e" is 7 characters, so with its zero it needs 8 bytes, which do not fit in 5.
  EXPECT_EQ(GetFullPathNameA("/abcd/e", sizeof(small), small, nullptr), 8u)
      << "the size needed, with the zero";
  // "/abc" is 4 characters and fits with its zero in 5 bytes, so it is written and 4 comes back.
  EXPECT_EQ(GetFullPathNameA("/abc", sizeof(small), small, nullptr), 4u);
  EXPECT_STREQ(small, "/abc");
  EXPECT_EQ(GetFullPathNameA("", sizeof(small), small, nullptr), 0u);
}

TEST(Directories, CurrentDirectoryAndModuleName) {
  char cwd[4096], buffer[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  DWORD length = GetCurrentDirectoryA(sizeof(buffer), buffer);
  EXPECT_EQ(std::string(buffer, length), cwd);
  char tiny[2];
  // With only 2 bytes the size needed, zero included, comes back, which is one more than the
  // length returned when the text fitted.
  EXPECT_EQ(GetCurrentDirectoryA(sizeof(tiny), tiny), length + 1);

  // A null module stands for the running program; GetModuleHandleA(nullptr) must name the same
  // file.
  length = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
  std::string module(buffer, length);
  EXPECT_EQ(module.substr(module.rfind('/') + 1), "test_platform_win32");
  EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), buffer, sizeof(buffer)), length);

  char cut[6];
  // 6 bytes hold 5 characters and a zero; the call returns the buffer size and sets insufficient
  // buffer as the last error.
  EXPECT_EQ(GetModuleFileNameA(nullptr, cut, sizeof(cut)), 6u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(cut), module.substr(0, 5));
}

}  // namespace

namespace {

// lstat does not follow a link, so this is true only while the name itself is still a FIFO.
bool IsFifo(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

// A reader takes a regular file no larger than its limit, and nothing else:
// a FIFO is refused at once (never waited on), a device is never read, a
// larger file is refused without reading it all.
TEST_F(Files, OnlyARegularFileWithinItsLimitIsRead) {
  // A FIFO, a link to the endless device /dev/zero, and a link to a regular file.
  ASSERT_EQ(mkfifo((m_sDir + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (m_sDir + "zero").c_str()), 0);
  ASSERT_EQ(symlink((m_sDir + "notes.md").c_str(), (m_sDir + "link.md").c_str()), 0);
  // The 5-byte notes.md is read at a limit of 5 but refused with EFBIG at 4, so the limit is
  // inclusive; the link to it is followed and read.
  const struct {
    const char *name;
    size_t limit;
    bool read;
    int error;
    const char *bytes;
  } cases[] = {
      {"notes.md", 5, true, 0, "12345"},
      {"link.md", 100, true, 0, "12345"},
      {"notes.md", 4, false, EFBIG, ""},
      {"fifo", 100, false, kPlatformNotRegularFile, ""},
      {"zero", 100, false, kPlatformNotRegularFile, ""},
      {"Sub", 100, false, kPlatformNotRegularFile, ""},
      {"missing", 100, false, ENOENT, ""},
  };
  for (const auto &c : cases) {
    // bytes starts out non-empty, so each refusal is checked to leave it empty.
    std::string bytes = "left over";
    bool read = false;
    int error = 0;
    const bool inTime = EndsWithinDespiteFifo(m_sDir + "fifo", 30, [&] {
      read = PlatformReadRegularFile(m_sDir + c.name, c.limit, bytes);
      // errno is taken inside the lambda, right after the call, before anything else can change
      // it.
      error = errno;
    });
    EXPECT_TRUE(inTime) << c.name << " was waited on";
    EXPECT_EQ(read, c.read) << c.name;
    if (!c.read) {
      EXPECT_EQ(error, c.error) << c.name << ": " << PlatformOpenErrorText(error);
    }
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
  // The FIFO must still exist, so no call removed or replaced it.
  EXPECT_TRUE(IsFifo(m_sDir + "fifo"));
}

// The stream opener takes a regular file by a Windows-style name (any case,
// backslashes) and nothing else: a FIFO, a device and a folder are refused
// at once with kPlatformNotRegularFile.
TEST_F(Files, AStreamIsOpenedOnlyOverARegularFile) {
  // The same FIFO and device link as the reader test, with names given in any case and with
  // backslashes.
  ASSERT_EQ(mkfifo((m_sDir + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (m_sDir + "zero").c_str()), 0);
  const struct {
    std::string name;
    int error;  // 0: opened, holding "deep"
  } cases[] = {
      {Backslashed(m_sDir + "SUB/deep.dat"), 0},
      {m_sDir + "fifo", kPlatformNotRegularFile},
      {m_sDir + "zero", kPlatformNotRegularFile},
      {m_sDir + "Sub", kPlatformNotRegularFile},
      {m_sDir + "missing", ENOENT},
  };
  for (const auto &c : cases) {
    FILE *file = nullptr;
    int error = 0;
    EXPECT_TRUE(EndsWithinDespiteFifo(m_sDir + "fifo", 30,
                                      [&] {
                                        file = PlatformFOpenRegularFile(c.name.c_str());
                                        error = errno;
                                      }))
        << c.name << " was waited on";
    if (c.error) {
      EXPECT_EQ(file, nullptr) << c.name;
      EXPECT_EQ(error, c.error) << c.name << ": " << PlatformOpenErrorText(error);
      continue;
    }
    ASSERT_NE(file, nullptr) << c.name << ": " << PlatformOpenErrorText(error);
    // A zeroed buffer keeps the 4 bytes read terminated for EXPECT_STREQ.
    char text[8] = {};
    // Asking for 8 bytes returns the 4 the file holds.
    EXPECT_EQ(std::fread(text, 1, sizeof(text), file), 4u);
    EXPECT_STREQ(text, "deep");
    std::fclose(file);
  }
}

// A writer replaces a regular file or makes a new one through a file of its
// own renamed over the name; whatever else has the name (a link to a user's
// file, a FIFO, a folder) is left alone, and no file of the attempt stays.
TEST_F(Files, AReplacedFileNeverGoesThroughALink) {
  // A link to a user's file, a link to a name that does not exist, a FIFO and a folder, each under
  // a name the writer is asked to replace.
  WriteWholeFile(m_sDir + "users.txt", "the user's text");
  ASSERT_EQ(symlink((m_sDir + "users.txt").c_str(), (m_sDir + "link.jpg").c_str()), 0);
  ASSERT_EQ(symlink((m_sDir + "nowhere.txt").c_str(), (m_sDir + "dangling.jpg").c_str()), 0);
  ASSERT_EQ(mkfifo((m_sDir + "fifo.jpg").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((m_sDir + "dir.jpg").c_str(), 0700), 0);
  const struct {
    const char *name;
    bool written;
  } cases[] = {{"b.txt", true},         {"new.jpg", true},   {"link.jpg", false},
               {"dangling.jpg", false}, {"fifo.jpg", false}, {"dir.jpg", false}};
  for (const auto &c : cases) {
    bool written = false;
    int error = 0;
    const bool inTime = EndsWithinDespiteFifo(m_sDir + "fifo.jpg", 30, [&] {
      // 9 is the length of "new bytes".
      written = PlatformReplaceFile(m_sDir + c.name, "new bytes", 9);
      error = errno;
    });
    EXPECT_TRUE(inTime) << c.name << " was waited on";
    EXPECT_EQ(written, c.written) << c.name;
    if (written) {
      EXPECT_EQ(ReadWholeFile(m_sDir + c.name), "new bytes") << c.name;
    } else {
      // Every refusal, the dangling link included, reports the not-a-regular-file text.
      EXPECT_EQ(PlatformOpenErrorText(error), "not a regular file") << c.name;
    }
  }
  // The user's file behind link.jpg keeps its text, so the write did not go through the link.
  EXPECT_EQ(ReadWholeFile(m_sDir + "users.txt"), "the user's text");
  EXPECT_EQ(access((m_sDir + "nowhere.txt").c_str(), F_OK), -1) << "made through the dangling link";
  EXPECT_TRUE(IsFifo(m_sDir + "fifo.jpg"));
  EXPECT_EQ(Names(m_sDir + "*.tmp"), std::vector<std::string>{}) << "a temporary file stayed";
}
