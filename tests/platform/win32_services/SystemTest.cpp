/*
 * Checks the system facts the Win32 layer reports against the host it runs on. It covers the
 * version number and its comparison rules, processor count, page size and architecture, and CPUID
 * and the time-stamp counter. It also checks where the system, Windows, temp and pictures folders
 * resolve to, and whether the token counts as an administrator. Each TEST stands alone. The
 * pictures-folder test is the exception: it changes the working directory and environment
 * variables, then restores the directory at the end.
 */
#include <windows.h>
#include <intrin.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "TestSupport.h"

TEST(SystemFacts, VersionForBothStructureSizes) {
  OSVERSIONINFOEXA ex;
  // Filling with 0xCC means any field the call leaves unwritten stays nonzero, so the zero
  // service-pack check below proves the call actually wrote that field.
  std::memset(&ex, 0xCC, sizeof(ex));
  ex.dwOSVersionInfoSize = sizeof(ex);
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
  EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(ex.dwMajorVersion, 10u);
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  EXPECT_EQ(ex.wServicePackMajor, 0);
  EXPECT_GT(ex.dwBuildNumber, 0u);
  std::string description(ex.szCSDVersion);
  EXPECT_NE(description.find("Linux "), std::string::npos) << description;

  OSVERSIONINFOA plain;
  plain.dwOSVersionInfoSize = sizeof(plain);
  // The smaller structure must report the same service-pack text as the extended one.
  EXPECT_TRUE(GetVersionExA(&plain));
  EXPECT_STREQ(plain.szCSDVersion, ex.szCSDVersion);
  // A size that matches neither structure must make the call fail.
  plain.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExA(&plain));
}

TEST(SystemFacts, VerifyVersionInfo) {
  struct Case {
    DWORD major, minor;
    WORD servicePack;
    BYTE condition;
    BOOL expected;
  } cases[] = {
      {6, 2, 0, VER_GREATER_EQUAL, TRUE},  // "Windows 8 or later"
      {10, 0, 0, VER_GREATER_EQUAL, TRUE},  {10, 1, 0, VER_GREATER_EQUAL, FALSE},
      {11, 0, 0, VER_GREATER_EQUAL, FALSE}, {10, 0, 1, VER_GREATER_EQUAL, FALSE},
      {10, 0, 0, VER_EQUAL, TRUE},          {6, 3, 0, VER_EQUAL, FALSE},
      {6, 9, 9, VER_GREATER, TRUE},         {10, 0, 0, VER_LESS, FALSE},
  };
  for (const Case &c : cases) {
    OSVERSIONINFOEXA wanted = {};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwMajorVersion = c.major;
    wanted.dwMinorVersion = c.minor;
    wanted.wServicePackMajor = c.servicePack;
    ULONGLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, c.condition);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, c.condition);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, c.condition);
    // Clearing the error first means a stale code can't satisfy the ERROR_OLD_WIN_VERSION check on
    // a failing case.
    SetLastError(0);
    BOOL result =
        VerifyVersionInfoA(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
    EXPECT_EQ(result, c.expected) << c.major << "." << c.minor << " sp" << c.servicePack << " cond "
                                  << int(c.condition);
    if (!result) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
    }
  }
}

TEST(SystemFacts, ProcessorMemoryAndWow64) {
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  // Both values must match what the host's sysconf reports rather than fixed constants.
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
#if defined(__x86_64__)
  EXPECT_EQ(info.u.s.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
#endif
  // Starting at TRUE makes the FALSE check prove that the call wrote the flag.
  BOOL wow = TRUE;
  EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
  EXPECT_FALSE(wow);
}

#if defined(__x86_64__) || defined(__i386__)
TEST(SystemFacts, CpuidAndTimeStampCounter) {
  int regs[4];
  // Leaf 0 returns the highest standard leaf in EAX and the vendor string in EBX, EDX, ECX, hence
  // the copy order 1, 3, 2.
  __cpuid(regs, 0);
  EXPECT_GE(regs[0], 1);
  char vendor[13] = {};
  std::memcpy(vendor, &regs[1], 4);
  std::memcpy(vendor + 4, &regs[3], 4);
  std::memcpy(vendor + 8, &regs[2], 4);
  // A length of 12 shows the vendor string has no NUL byte inside it.
  EXPECT_EQ(std::strlen(vendor), 12u) << vendor;
  __cpuid(regs, 1);
  // Bit 0 of EDX from leaf 1 is the FPU flag.
  EXPECT_TRUE(regs[3] & 1) << "every x86-64 processor has an FPU";
  unsigned long long a = __rdtsc(), b = __rdtsc();
  EXPECT_GE(b, a);
}
#endif

TEST(SystemFacts, FoldersLiveUnderTheUserDirectories) {
  char buffer[MAX_PATH];
  UINT n = GetSystemDirectoryA(buffer, sizeof(buffer));
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::strlen(buffer), n);
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(std::string(buffer).rfind(TestHomeDir(), 0), 0u) << buffer;
  // The system directory has no trailing separator, while the temp path below must end with one.
  EXPECT_NE(buffer[n - 1], '/');
  // With a 3-byte buffer the call returns the size it needs, which is the length plus the
  // terminator, e.g. 40 characters gives 41.
  EXPECT_EQ(GetSystemDirectoryA(buffer, 3), n + 1);  // too small: the size needed

  ASSERT_GT(GetWindowsDirectoryA(buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(std::string(buffer).rfind(TestHomeDir(), 0), 0u) << buffer;

  DWORD t = GetTempPathA(sizeof(buffer), buffer);
  ASSERT_GT(t, 0u);
  EXPECT_EQ(buffer[t - 1], '/');
  EXPECT_EQ(std::string(buffer).rfind(TestHomeDir(), 0), 0u) << buffer;

  EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_MYPICTURES, TRUE));
  // The expected path is TestHomeDir() followed directly by "pictures".
  EXPECT_EQ(std::string(buffer), TestHomeDir() + "pictures");
  // An id the call does not accept returns FALSE.
  EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, buffer, 0x7F, FALSE));
}

// Without FROSTMERE_HOME, screenshots go to XDG_PICTURES_DIR, else to the
// folder the user's "user-dirs.dirs" names, else to the home folder; an XDG
// variable counts only as an absolute path (a relative one would depend on
// the working directory).
TEST(SystemFacts, PicturesFolderComesOnlyFromAbsolutePaths) {
  const std::string dir = MakeTestDir("pictures");
  const std::string home = dir + "home", shots = dir + "shots", config = dir + "config";
  for (const std::string &folder : {home, shots, config, home + "/Pictures", home + "/.config"})
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
  WriteWholeFile(config + "/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
  // The relative forms resolve from the working directory.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  // Inside dir, the relative names "shots" and "config" name real folders, so wrongly resolving a
  // relative value would yield an existing, different path.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const struct {
    const char *pictures;  // XDG_PICTURES_DIR; null: unset
    const char *config;    // XDG_CONFIG_HOME; null: unset
    std::string expected;
  } cases[] = {
      {"shots", nullptr, home},  // relative: not the working directory's "shots"
      {shots.c_str(), nullptr, shots},
      {nullptr, config.c_str(), home + "/Pictures"},
      {nullptr, "config", home},  // relative: its "user-dirs.dirs" is not read
  };
  // Passing nullptr leaves the variable unset for the whole loop.
  ScopedEnv moved("FROSTMERE_HOME", nullptr);
  ScopedEnv homeEnv("HOME", home.c_str());
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.pictures ? c.pictures : "-") + " / " + (c.config ? c.config : "-"));
    ScopedEnv pictures("XDG_PICTURES_DIR", c.pictures);
    ScopedEnv configEnv("XDG_CONFIG_HOME", c.config);
    char folder[MAX_PATH] = {};
    EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, FALSE));
    EXPECT_EQ(std::string(folder), c.expected);
  }
  ASSERT_EQ(chdir(previous), 0);
}

TEST(SystemFacts, AdministratorIsEffectiveRoot) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr, users = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                       0, 0, 0, &admins));
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, 0x221, 0, 0, 0, 0, 0, 0, &users));
  // 2 is neither TRUE nor FALSE, so the comparison below shows the call wrote the result.
  BOOL member = 2;
  EXPECT_TRUE(CheckTokenMembership(nullptr, admins, &member));
  // Administrator membership follows the effective user id being 0.
  EXPECT_EQ(member, geteuid() == 0 ? TRUE : FALSE);
  // The second alias built above must not list the current token.
  EXPECT_TRUE(CheckTokenMembership(nullptr, users, &member));
  EXPECT_FALSE(member);
  FreeSid(admins);
  FreeSid(users);
}
