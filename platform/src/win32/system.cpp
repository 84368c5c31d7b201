/*
 * Implements a subset of the Win32 system-information, version, folder, SID and CPUID calls on top
 * of POSIX and Linux sources: sysconf, uname, the os-release files, /proc/self/exe and the folder
 * helpers from platform/paths.h. Both version calls read one VersionFacts record that is built
 * lazily, so GetVersionExA and VerifyVersionInfoA report Windows 10.0 with a build number and
 * description taken from the running kernel and distribution. The folder calls map Windows folder
 * kinds onto the user's config, state and cache directories. GetSystemDirectoryA,
 * GetWindowsDirectoryA and GetTempPathA return their text through CopyFolder's
 * length-or-needed-size convention. SIDs exist only as heap FakeSid records that
 * AllocateAndInitializeSid creates and FreeSid must release.
 */
#include <windows.h>
#include <platform/paths.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace {

// The handle value -1 stands for the current process. IsWow64Process accepts only this exact
// value, so GetCurrentProcess must keep returning it.
HANDLE CurrentProcessPseudoHandle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

// Copies text for the folder functions: the length on success, the size
// needed (with the zero) when it does not fit.
UINT CopyFolder(const std::string &text, LPSTR buffer, UINT size) {
  // An empty folder means the platform helper found none. It is reported as zero with
  // ERROR_PATH_NOT_FOUND, so callers cannot mistake it for a size.
  if (text.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // Example: for "/home/a/.config" (15 characters), a 10-byte buffer returns 16 and a 16-byte
  // buffer receives the text and returns 15. A null buffer acts as a size query.
  if (!buffer || size < text.size() + 1) return static_cast<UINT>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<UINT>(text.size());
}

// Declared ahead because UserDirsPictures compares paths with it before its definition below.
std::string WithoutTrailingSlash(std::string dir);

// The pictures folder as the user's "user-dirs.dirs" names it
// (XDG_PICTURES_DIR="$HOME/Pictures"); empty when it does not.
std::string UserDirsPictures(const std::string &homeDir) {
  const std::string config = PlatformGetXdgDir("XDG_CONFIG_HOME", ".config");
  if (config.empty()) return std::string();
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_PICTURES_DIR=";
  while (std::getline(in, line)) {
    // Only lines that start exactly with the key count, so commented or indented lines are
    // skipped, and the first matching line decides the result.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // With home "/home/a", the value "$HOME/Pictures" becomes "/home/a/Pictures". The home
    // directory is joined as given, so a trailing slash in it yields a double slash.
    if (value.compare(0, 5, "$HOME") == 0)
      value = homeDir + value.substr(5);
    else if (value.empty() || value[0] != '/')
      return std::string();  // only absolute or $HOME-relative paths are valid
    // A pictures folder equal to the home directory means "none".
    if (WithoutTrailingSlash(value) == WithoutTrailingSlash(homeDir)) return std::string();
    return value;
  }
  return std::string();
}

// A lone "/" is kept, so the root never shrinks to an empty string; "/home/a//" becomes "/home/a".
std::string WithoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Filled once by Facts: build is the packed kernel version and description is capped at 127
// characters.
struct VersionFacts {
  DWORD build = 0;
  std::string description;
};

// The distribution's name from os-release and the kernel's version.
const VersionFacts &Facts() {
  // A function-local static builds this on first use, so the files are read once per process and
  // every later call sees the same values.
  static const VersionFacts facts = [] {
    VersionFacts f;
    std::string pretty;
    // /etc/os-release is tried first; /usr/lib/os-release is read only when the first file gives
    // no PRETTY_NAME.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
      std::ifstream in(path);
      std::string line;
      // Every PRETTY_NAME line in a file is read, so the last one wins. Matching single or double
      // quotes around it are stripped.
      while (std::getline(in, line)) {
        if (line.compare(0, 12, "PRETTY_NAME=") != 0) continue;
        pretty = line.substr(12);
        if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\'') &&
            pretty.back() == pretty.front())
          pretty = pretty.substr(1, pretty.size() - 2);
      }
      if (!pretty.empty()) break;
    }
    struct utsname u;
    std::string kernel;
    if (uname(&u) == 0) {
      kernel = std::string(u.sysname) + " " + u.release;
      unsigned major = 0, minor = 0, patch = 0;
      // Parts that fail to parse stay zero, so a release like "6.8" gives patch 0.
      std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch);
      // Example: release "6.8.12-arch1" packs to 6*10000 + 8*100 + 12 = 60812. Patches above 99
      // clamp to 99 so they cannot spill into the minor digits.
      f.build = major * 10000 + minor * 100 + (patch < 100 ? patch : 99);
    }
    // Joins as "<pretty>, <kernel>" when both exist, else uses whichever is non-empty.
    f.description = pretty.empty() ? kernel : kernel.empty() ? pretty : pretty + ", " + kernel;
    // 127 characters plus the terminator fit the 128-byte szCSDVersion that GetVersionExA copies
    // into.
    if (f.description.size() > 127) f.description.resize(127);
    return f;
  }();
  return facts;
}

// Maps a three-bit VER_* condition to a comparison. Any other code, including the 0 that
// ConditionOf returns for an unset field, fails the test.
bool Compare(DWORD actual, DWORD wanted, BYTE condition) {
  switch (condition) {
    case VER_EQUAL:
      return actual == wanted;
    case VER_GREATER:
      return actual > wanted;
    case VER_GREATER_EQUAL:
      return actual >= wanted;
    case VER_LESS:
      return actual < wanted;
    case VER_LESS_EQUAL:
      return actual <= wanted;
    default:
      return false;
  }
}

// Reads the three-bit condition that VerSetConditionMask stored for a single VER_* type bit. A
// type with zero bits or several bits set gives 0.
BYTE ConditionOf(ULONGLONG mask, DWORD type) {
  for (int bit = 0; bit < 8; ++bit)
    if (type == (1u << bit)) return static_cast<BYTE>((mask >> (bit * 3)) & 7);
  return 0;
}

// Heap record behind the opaque PSID: six authority bytes, the number of sub-authorities in use,
// and room for all eight.
struct FakeSid {
  BYTE authority[6];
  BYTE count;
  DWORD sub[8];
};

}  // namespace

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  // Fields not set below, such as the processor type on ARM64, stay zero.
  std::memset(info, 0, sizeof(*info));
#if defined(__x86_64__)
  info->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwProcessorType = 8664;
#elif defined(__i386__)
  info->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  info->dwProcessorType = 586;
#elif defined(__aarch64__)
  info->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
  info->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
  long page = sysconf(_SC_PAGESIZE);
  // Falls back to 4096 when sysconf fails.
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->dwAllocationGranularity = 65536;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7FFFFFFEFFFFull));
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = count > 0 ? static_cast<DWORD>(count) : 1;
  // Example: 6 online processors give (1 << 6) - 1 = 0x3F; 64 or more set every bit.
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << info->dwNumberOfProcessors) - 1;
  int regs[4];
  // On non-x86 builds __cpuid yields zeros, so level and revision are then 0.
  __cpuid(regs, 1);
  // Leaf 1 EAX holds the family in bits 8-11, and the model and stepping in its low byte.
  info->wProcessorLevel = static_cast<WORD>((regs[0] >> 8) & 0xF);
  info->wProcessorRevision = static_cast<WORD>(regs[0] & 0xFF);
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) { GetSystemInfo(info); }

HANDLE GetCurrentProcess() { return CurrentProcessPseudoHandle(); }

BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
  // Handles of other processes are refused with ERROR_INVALID_HANDLE. A null output pointer takes
  // precedence and gives ERROR_INVALID_PARAMETER.
  if (!Wow64Process || hProcess != CurrentProcessPseudoHandle()) {
    SetLastError(Wow64Process ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *Wow64Process = FALSE;
  return TRUE;
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  // Only the plain and extended struct sizes are accepted; any other size fails with
  // ERROR_INSUFFICIENT_BUFFER.
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA);
  // Everything after the size field is zeroed. This terminates szCSDVersion after strncpy and
  // leaves the service pack and suite mask at 0.
  std::memset(reinterpret_cast<BYTE *>(info) + sizeof(DWORD), 0, info->dwOSVersionInfoSize - sizeof(DWORD));
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = Facts().build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::strncpy(info->szCSDVersion, Facts().description.c_str(), sizeof(info->szCSDVersion) - 1);
  if (extended) reinterpret_cast<LPOSVERSIONINFOEXA>(info)->wProductType = VER_NT_WORKSTATION;
  return TRUE;
}

// Each condition takes three bits at position 3*bit of its type bit. Example: VER_MAJORVERSION
// (0x2, bit 1) with VER_GREATER_EQUAL (3) sets bits 3-5, giving 0x18. Every bit set in typeMask
// gets the same condition, replacing any earlier one.
ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition) {
  for (int bit = 0; bit < 8; ++bit) {
    if (!(typeMask & (1u << bit))) continue;
    mask &= ~(ULONGLONG(7) << (bit * 3));
    mask |= ULONGLONG(condition & 7) << (bit * 3);
  }
  return mask;
}

BOOL VerifyVersionInfoA(LPOSVERSIONINFOEXA wanted, DWORD typeMask, ULONGLONG conditions) {
  if (!wanted || typeMask == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  OSVERSIONINFOEXA actual;
  // The extended size makes GetVersionExA fill wProductType as well.
  actual.dwOSVersionInfoSize = sizeof(actual);
  GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&actual));
  bool ok = true;
  // Major, minor and service pack compare as one version number, most
  // significant part first.
  const DWORD versionParts[] = {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR,
                                VER_SERVICEPACKMINOR};
  const DWORD actualParts[] = {actual.dwMajorVersion, actual.dwMinorVersion, actual.wServicePackMajor,
                               actual.wServicePackMinor};
  const DWORD wantedParts[] = {wanted->dwMajorVersion, wanted->dwMinorVersion, wanted->wServicePackMajor,
                               wanted->wServicePackMinor};
  // Example: actual 10.0 against wanted 6.1, with VER_GREATER_EQUAL for both: the majors differ
  // and 10 >= 6 succeeds without checking the minor. Against 10.2, the equal majors pass, then 0
  // >= 2 fails.
  for (int i = 0; i < 4; ++i) {
    if (!(typeMask & versionParts[i])) continue;
    BYTE condition = ConditionOf(conditions, versionParts[i]);
    // The first selected part that differs decides the result; equal parts pass only when the
    // condition accepts equality.
    if (actualParts[i] != wantedParts[i]) {
      ok = Compare(actualParts[i], wantedParts[i], condition);
      break;
    }
    ok = Compare(actualParts[i], wantedParts[i], condition);
    if (!ok) break;
  }
  // Build number, platform and product type are each checked only while the earlier tests have
  // passed.
  if (ok && (typeMask & VER_BUILDNUMBER))
    ok = Compare(actual.dwBuildNumber, wanted->dwBuildNumber, ConditionOf(conditions, VER_BUILDNUMBER));
  if (ok && (typeMask & VER_PLATFORMID))
    ok = Compare(actual.dwPlatformId, wanted->dwPlatformId, ConditionOf(conditions, VER_PLATFORMID));
  if (ok && (typeMask & VER_PRODUCT_TYPE))
    ok = Compare(actual.wProductType, wanted->wProductType, ConditionOf(conditions, VER_PRODUCT_TYPE));
  if (ok && (typeMask & VER_SUITENAME)) {
    BYTE condition = ConditionOf(conditions, VER_SUITENAME);
    // VER_OR needs any wanted suite bit to be present; every other condition needs all of them.
    ok = condition == VER_OR ? (actual.wSuiteMask & wanted->wSuiteMask) != 0
                             : (actual.wSuiteMask & wanted->wSuiteMask) == wanted->wSuiteMask;
  }
  // Any failed check sets ERROR_OLD_WIN_VERSION, even under a "less than" condition.
  if (!ok) SetLastError(ERROR_OLD_WIN_VERSION);
  return ok ? TRUE : FALSE;
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  // The system directory maps to the user's state folder, with no trailing slash.
  return CopyFolder(WithoutTrailingSlash(PlatformGetUserDir(PlatformDir::State)), lpBuffer, uSize);
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  // The Windows directory maps to the user's config folder.
  return CopyFolder(WithoutTrailingSlash(PlatformGetUserDir(PlatformDir::Config)), lpBuffer, uSize);
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::string dir = PlatformGetUserDir(PlatformDir::Cache);
  if (!dir.empty()) {
    // The returned temp path ends with '/'. A failing mkdir, for example when the folder already
    // exists, is ignored.
    dir += "tmp/";
    mkdir(dir.c_str(), 0700);
  }
  return CopyFolder(dir, lpBuffer, nBufferLength);
}

BOOL SHGetSpecialFolderPathA(HWND, LPSTR lpszPath, int csidl, BOOL fCreate) {
  // A null buffer fails without setting an error. The buffer must hold MAX_PATH bytes.
  if (!lpszPath) return FALSE;
  std::string dir;
  const char *moved = std::getenv("FROSTMERE_HOME");
  // Only the low byte selects the folder, so flag bits above it, such as CSIDL_FLAG_CREATE, are
  // ignored.
  switch (csidl & 0xFF) {
    case CSIDL_MYPICTURES: {
      // FROSTMERE_HOME, else XDG_PICTURES_DIR, else the user's "user-dirs.dirs",
      // else the home folder.
      const std::string pictures = PlatformGetXdgDir("XDG_PICTURES_DIR", nullptr);
      const std::string homeDir = PlatformGetHomeDir();
      if (moved && *moved)
        dir = std::string(moved) + "/pictures";
      else if (!pictures.empty())
        dir = pictures;
      else if (!homeDir.empty() && (dir = UserDirsPictures(homeDir)).empty())
        dir = homeDir;
      break;
    }
    case CSIDL_APPDATA:
      dir = WithoutTrailingSlash(PlatformGetUserDir(PlatformDir::Config));
      break;
    case CSIDL_LOCAL_APPDATA:
      dir = WithoutTrailingSlash(PlatformGetUserDir(PlatformDir::State));
      break;
    case CSIDL_PROGRAM_FILES: {
      char self[4096];
      // readlink adds no terminator, so the string is built from the returned length.
      ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
      if (n <= 0) return FALSE;
      std::string path(self, static_cast<size_t>(n));
      path = path.substr(0, path.rfind('/'));  // the program's directory
      // Example: "/opt/game/bin/prog" yields "/opt/game". A program at "/prog" leaves an empty
      // string, which becomes "/".
      dir = path.substr(0, path.rfind('/'));   // and the one above it
      if (dir.empty()) dir = "/";
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  // Only the last path component is created, and mkdir errors are ignored; the stat below decides
  // the result.
  if (fCreate) mkdir(dir.c_str(), 0755);
  struct stat st;
  // The result must be an existing directory shorter than MAX_PATH, so that it fits with its
  // terminator.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || dir.size() >= MAX_PATH) return FALSE;
  std::memcpy(lpszPath, dir.c_str(), dir.size() + 1);
  return TRUE;
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                              DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID *pSid) {
  // Zero sub-authorities, or more than eight, are rejected.
  if (!authority || !pSid || count == 0 || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Ownership passes to the caller, who releases the record with FreeSid.
  auto *sid = new FakeSid;
  std::memcpy(sid->authority, authority->Value, 6);
  sid->count = count;
  const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  // All eight values are stored; CheckTokenMembership reads only as many as count allows to match.
  std::memcpy(sid->sub, subs, sizeof(subs));
  *pSid = sid;
  return TRUE;
}

BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
  // Only a null token, meaning the caller's own, is supported; any handle fails with
  // ERROR_INVALID_HANDLE.
  if (TokenHandle || !SidToCheck || !IsMember) {
    SetLastError(TokenHandle ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto *sid = static_cast<const FakeSid *>(SidToCheck);
  static const BYTE nt[6] = {0, 0, 0, 0, 0, 5};
  // Only the built-in Administrators SID (authority 5, then SECURITY_BUILTIN_DOMAIN_RID and
  // DOMAIN_ALIAS_RID_ADMINS) can match, and then only when the effective user id is root. Any
  // other SID reports non-member with a TRUE return.
  bool admins = std::memcmp(sid->authority, nt, 6) == 0 && sid->count == 2 &&
                sid->sub[0] == SECURITY_BUILTIN_DOMAIN_RID && sid->sub[1] == DOMAIN_ALIAS_RID_ADMINS;
  *IsMember = (admins && geteuid() == 0) ? TRUE : FALSE;
  return TRUE;
}

PVOID FreeSid(PSID pSid) {
  // A null pointer is accepted, since deleting null does nothing.
  delete static_cast<FakeSid *>(pSid);
  return nullptr;
}

void __cpuidex(int cpuInfo[4], int function, int subfunction) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  // ECX carries the subleaf that some leaves read.
  __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(function), "c"(subfunction));
  cpuInfo[0] = static_cast<int>(a);
  cpuInfo[1] = static_cast<int>(b);
  cpuInfo[2] = static_cast<int>(c);
  cpuInfo[3] = static_cast<int>(d);
#else
  (void)function;
  (void)subfunction;
  // Non-x86 builds report all-zero registers.
  cpuInfo[0] = cpuInfo[1] = cpuInfo[2] = cpuInfo[3] = 0;
#endif
}

// Queries subleaf 0.
void __cpuid(int cpuInfo[4], int function) { __cpuidex(cpuInfo, function, 0); }

#if !defined(__x86_64__) && !defined(__i386__)
// Non-x86 builds substitute monotonic nanoseconds for the cycle counter, so the values count
// nanoseconds rather than cycles.
unsigned long long __rdtsc() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull +
         static_cast<unsigned long long>(ts.tv_nsec);
}
#endif
