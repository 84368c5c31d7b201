// The start-up description of the machine, the adapter and caps blocks, the
// format names and lists, and the video-memory figure.
#include <gtest/gtest.h>
#include <platform/video.h>
#include <platform/d3d9_test.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>

#include "Engine/D3DApplication/D3DFormatToString.h"
#include "Engine/D3DApplication/SystemInfo.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

// Each listed format must map to its own name, and every format outside the list, whether a real
// Direct3D format or an out-of-range value such as 12345, must map to the same "UNKNOWN FORMAT"
// text.
TEST(D3DFormatToStringTest, NamesTheListedFormatsAndNothingElse) {
  struct TCase {
    D3DFORMAT format;
    const char *name;
  } cases[] = {
      {D3DFMT_UNKNOWN, "D3DFMT_UNKNOWN"},
      {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8"},
      {D3DFMT_X4R4G4B4, "D3DFMT_X4R4G4B4"},
      {D3DFMT_L6V5U5, "D3DFMT_L6V5U5"},
      {D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE"},
      {D3DFMT_D24X4S4, "D3DFMT_D24X4S4"},
      {(D3DFORMAT)84, "D3DFMT_D32_LOCKABLE"},
      {(D3DFORMAT)85, "D3DFMT_S8_LOCKABLE"},
      {D3DFMT_L16, "D3DFMT_L16"},
      {D3DFMT_INDEX32, "D3DFMT_INDEX32"},
      {D3DFMT_Q16W16V16U16, "D3DFMT_Q16W16V16U16"},
      {D3DFMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F"},
      {D3DFMT_CxV8U8, "D3DFMT_CxV8U8"},
      {D3DFMT_MULTI2_ARGB8, "D3DFMT_MULTI2_ARGB8"},
      {D3DFMT_DXT1, "D3DFMT_DXT1"},
      {D3DFMT_DXT5, "D3DFMT_DXT5"},
      {D3DFMT_UYVY, "D3DFMT_UYVY"},
      {D3DFMT_YUY2, "D3DFMT_YUY2"},
      // Not in the list.
      {D3DFMT_A2R10G10B10, "UNKNOWN FORMAT"},
      {D3DFMT_A8B8G8R8, "UNKNOWN FORMAT"},
      {D3DFMT_D32F_LOCKABLE, "UNKNOWN FORMAT"},
      {D3DFMT_G8R8_G8B8, "UNKNOWN FORMAT"},
      {(D3DFORMAT)12345, "UNKNOWN FORMAT"},
  };
  // Streaming the numeric value makes a failing case name the format even when both strings are
  // the same fallback text.
  for (const TCase &c : cases) EXPECT_STREQ(D3DFormatToString(c.format), c.name) << (int)c.format;
}

// ------------------------------------------------------------- OS description

TOSVersionFacts Version(DWORD major, DWORD minor, DWORD build, BYTE productType, WORD arch) {
  // Only the five version fields are set here; the suite mask, service pack, R2 flag, platform id
  // and product-info fields keep the type's own defaults unless a test sets them.
  TOSVersionFacts f;
  f.dwMajorVersion = major;
  f.dwMinorVersion = minor;
  f.dwBuildNumber = build;
  f.wProductType = productType;
  f.wProcessorArchitecture = arch;
  return f;
}

// The expected strings are compared byte for byte, so they pin the exact layout: the double space
// where no edition name is found, no bitness suffix for ARM64 or for the 5.x rows, and edition
// text chosen by major, minor and product type together.
TEST(OSDescriptionTest, WindowsEditionTable) {
  const BYTE ws = VER_NT_WORKSTATION, server = VER_NT_SERVER;
  const WORD x64 = PROCESSOR_ARCHITECTURE_AMD64, x86 = PROCESSOR_ARCHITECTURE_INTEL,
             arm64 = PROCESSOR_ARCHITECTURE_ARM64;
  struct TCase {
    TOSVersionFacts facts;
    int edition;  // -1: GetProductInfo not answered
    const char *text;
  } cases[] = {
      {Version(10, 0, 19045, ws, x64), 48, "Microsoft Windows 10 Pro (build 19045), 64-bit"},
      {Version(10, 0, 19045, ws, x86), 101, "Microsoft Windows 10 Home (build 19045), 32-bit"},
      {Version(10, 0, 14393, ws, x64), 130,
       "Microsoft Windows 10 Enterprise 2015 LTSB N Evaluation (build 14393), 64-bit"},
      {Version(10, 0, 14393, server, x64), 7, "Microsoft Windows Server 2016  (build 14393), 64-bit"},
      {Version(10, 0, 22000, ws, arm64), 48, "Microsoft Windows 10 Pro (build 22000)"},
      {Version(10, 0, 19045, ws, x64), -1, "Microsoft Windows 10  (build 19045), 64-bit"},
      {Version(6, 0, 6002, ws, x86), 3, "Microsoft Windows Vista Home Premium Edition (build 6002), 32-bit"},
      {Version(6, 0, 6002, server, x64), 8,
       "Microsoft Windows Server 2008 Datacenter Edition (build 6002), 64-bit"},
      {Version(6, 1, 7601, ws, x64), 1, "Microsoft Windows 7 Ultimate Edition (build 7601), 64-bit"},
      {Version(6, 1, 7601, server, x64), 10,
       "Microsoft Windows Server 2008 R2 Enterprise Edition (build 7601), 64-bit"},
      {Version(6, 2, 9200, ws, x86), 48, "Microsoft Windows 8 Professional (build 9200), 32-bit"},
      {Version(6, 2, 9200, server, x64), 7,
       "Microsoft Windows Server 2012 Standard Edition (build 9200), 64-bit"},
      {Version(6, 3, 9600, ws, x64), 48, "Microsoft Professional (build 9600), 64-bit"},
      {Version(5, 1, 2600, ws, x86), -1, "Microsoft Windows XP Professional (build 2600)"},
      {Version(5, 0, 2195, ws, x86), -1, "Microsoft Windows 2000 Professional (build 2195)"},
      {Version(5, 0, 2195, server, x86), -1, "Microsoft Windows 2000 Server (build 2195)"},
      {Version(5, 2, 3790, ws, x64), -1, "Microsoft Windows XP Professional x64 Edition (build 3790)"},
      {Version(5, 2, 3790, server, x86), -1, "Microsoft Windows Server 2003, Standard Edition (build 3790)"},
      {Version(5, 2, 3790, server, x64), -1,
       "Microsoft Windows Server 2003, Standard x64 Edition (build 3790)"},
  };
  for (TCase &c : cases) {
    // An edition of -1 stands for an unanswered product query: it clears bHaveProductInfo and
    // stores 0, so the build 19045 row with -1 expects an empty edition between "10" and "(build".
    c.facts.bHaveProductInfo = c.edition >= 0;
    c.facts.dwEdition = c.edition >= 0 ? (DWORD)c.edition : 0;
    // The buffer is exactly kOSDescriptionSize characters, the same size the truncation test
    // relies on.
    char buffer[kOSDescriptionSize];
    // A false return means the facts were refused; the case text is streamed so a failure names
    // the row.
    ASSERT_TRUE(BuildOSDescription(c.facts, buffer)) << c.text;
    EXPECT_STREQ(buffer, c.text);
  }
}

// Every row here is a 5.x system with build 3790, so only minor version, product type,
// architecture, suite mask, R2 flag and service pack vary; the service pack text, when present,
// sits between the edition and the build.
TEST(OSDescriptionTest, SuitesServicePacksAndServerR2) {
  struct TCase {
    DWORD minor;
    BYTE productType;
    WORD arch;
    WORD suite;
    int serverR2;
    const char *servicePack;
    const char *text;
  } cases[] = {
      {1, VER_NT_WORKSTATION, PROCESSOR_ARCHITECTURE_INTEL, VER_SUITE_PERSONAL, 0, "Service Pack 3",
       "Microsoft Windows XP Home Edition Service Pack 3 (build 3790)"},
      {0, VER_NT_SERVER, PROCESSOR_ARCHITECTURE_INTEL, VER_SUITE_DATACENTER, 0, "",
       "Microsoft Windows 2000 Datacenter Server (build 3790)"},
      {0, VER_NT_SERVER, PROCESSOR_ARCHITECTURE_INTEL, VER_SUITE_ENTERPRISE, 0, "Service Pack 4",
       "Microsoft Windows 2000 Advanced Server Service Pack 4 (build 3790)"},
      {2, VER_NT_SERVER, PROCESSOR_ARCHITECTURE_AMD64, VER_SUITE_ENTERPRISE, 1, "Service Pack 2",
       "Microsoft Windows Server 2003 R2, Enterprise x64 Edition Service Pack 2 (build 3790)"},
      {2, VER_NT_SERVER, PROCESSOR_ARCHITECTURE_AMD64, VER_SUITE_DATACENTER, 0, "",
       "Microsoft Windows Server 2003, Datacenter x64 Edition (build 3790)"},
      {2, VER_NT_SERVER, PROCESSOR_ARCHITECTURE_IA64, VER_SUITE_DATACENTER, 0, "",
       "Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems (build 3790)"},
      {2, VER_NT_SERVER, PROCESSOR_ARCHITECTURE_IA64, VER_SUITE_ENTERPRISE, 0, "",
       "Microsoft Windows Server 2003, Enterprise Edition for Itanium-based Systems (build 3790)"},
      {2, VER_NT_SERVER, PROCESSOR_ARCHITECTURE_INTEL, VER_SUITE_COMPUTE_SERVER | VER_SUITE_DATACENTER, 0, "",
       "Microsoft Windows Server 2003, Compute Cluster Edition (build 3790)"},
      {2, VER_NT_SERVER, PROCESSOR_ARCHITECTURE_INTEL, VER_SUITE_BLADE, 0, "",
       "Microsoft Windows Server 2003, Web Edition (build 3790)"},
      {2, VER_NT_SERVER, PROCESSOR_ARCHITECTURE_INTEL, VER_SUITE_STORAGE_SERVER, 0, "",
       "Microsoft Windows Storage Server 2003Standard Edition (build 3790)"},
      {2, VER_NT_SERVER, PROCESSOR_ARCHITECTURE_INTEL, VER_SUITE_WH_SERVER, 0, "",
       "Microsoft Windows Home ServerStandard Edition (build 3790)"},
  };
  for (const TCase &c : cases) {
    TOSVersionFacts f = Version(5, c.minor, 3790, c.productType, c.arch);
    f.wSuiteMask = c.suite;
    // Only the R2 row sets this, and it turns "Server 2003," into "Server 2003 R2," while the rest
    // of the edition text is built as for the other rows.
    f.iServerR2 = c.serverR2;
    f.sServicePack = c.servicePack;
    char buffer[kOSDescriptionSize];
    ASSERT_TRUE(BuildOSDescription(f, buffer));
    EXPECT_STREQ(buffer, c.text);
  }
}

// Version 4 and a non-NT platform id must both be refused, and an overlong description must be cut
// to kOSDescriptionSize - 1 characters so it still fits the buffer with its terminator.
TEST(OSDescriptionTest, OldOrNonNtSystemsAreUnsupportedAndLongTextIsCut) {
  char buffer[kOSDescriptionSize];
  TOSVersionFacts old = Version(4, 0, 1381, VER_NT_WORKSTATION, PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_FALSE(BuildOSDescription(old, buffer));
  TOSVersionFacts nineX = Version(5, 0, 1, VER_NT_WORKSTATION, PROCESSOR_ARCHITECTURE_INTEL);
  // Only the platform id differs from an otherwise accepted 5.0 version, so this row isolates the
  // platform check.
  nineX.dwPlatformId = 1;
  EXPECT_FALSE(BuildOSDescription(nineX, buffer));

  TOSVersionFacts longText = Version(10, 0, 19045, VER_NT_WORKSTATION, PROCESSOR_ARCHITECTURE_AMD64);
  // Four hundred characters of service pack is more than the buffer holds, which the length check
  // below expects to be cut.
  longText.sServicePack = std::string(400, 'x');
  ASSERT_TRUE(BuildOSDescription(longText, buffer));
  EXPECT_EQ(std::strlen(buffer), kOSDescriptionSize - 1);
  // The 23 characters are "Microsoft Windows 10", a space, the empty edition name, a space and the
  // first service-pack x, showing where the service pack is placed.
  EXPECT_EQ(std::string(buffer).substr(0, 23), "Microsoft Windows 10  x");
}

// On the running system the description must come from the machine rather than the Windows table:
// it must not contain "Microsoft", must start with the szCSDVersion text GetVersionExA reports and
// must carry that build number in " (build N)" form.
TEST(OSDescriptionTest, ThisSystemDescribesItselfHonestly) {
  OSVERSIONINFOEXA version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version)));
  std::string text = GetOSDescriptionString();
  EXPECT_NE(text, "Unsupported Windows version");
  EXPECT_EQ(text.find("Microsoft"), std::string::npos) << text;
  // rfind with position 0 can only match at the start, so this is a prefix test that returns 0 on
  // success.
  EXPECT_EQ(text.rfind(version.szCSDVersion, 0), 0u) << text;
  EXPECT_NE(text.find(" (build " + std::to_string(version.dwBuildNumber) + ")"), std::string::npos) << text;
}

// ------------------------------------------------------------------ processor

TCpuIdFacts Cpu(const char *vendor, unsigned maxLeaf, unsigned maxExt, const char *brand = "") {
  // At most 12 vendor and 48 brand characters are copied; the 48-digit brand row below fills the
  // whole brand field.
  TCpuIdFacts cpu;
  std::memcpy(cpu.szVendor, vendor, std::min<size_t>(std::strlen(vendor), 12));
  std::memcpy(cpu.szBrand, brand, std::min<size_t>(std::strlen(brand), 48));
  cpu.uMaxLeaf = maxLeaf;
  cpu.uMaxExtendedLeaf = maxExt;
  return cpu;
}

// With 0x80000003 as the highest extended leaf the brand is ignored and only the vendor is
// printed; with 0x80000008 the brand is printed with trailing spaces dropped but leading spaces
// kept, followed by the vendor in parentheses.
TEST(ProcessorLinesTest, VendorAndBrand) {
  struct TCase {
    TCpuIdFacts cpu;
    const char *line;
  } cases[] = {
      {Cpu("GenuineIntel", 13, 0x80000003u, "ignored"), "CPU: GenuineIntel\n"},
      {Cpu("AuthenticAMD", 13, 0x80000008u, "AMD Ryzen 7 5800X 8-Core Processor   "),
       "CPU: AMD Ryzen 7 5800X 8-Core Processor (AuthenticAMD)\n"},
      {Cpu("GenuineIntel", 13, 0x80000008u, "    Intel(R) Core(TM) i7 CPU  "),
       "CPU:     Intel(R) Core(TM) i7 CPU (GenuineIntel)\n"},
      {Cpu("GenuineIntel", 13, 0x80000008u, "123456789012345678901234567890123456789012345678"),
       "CPU: 123456789012345678901234567890123456789012345678 (GenuineIntel)\n"},
  };
  for (const TCase &c : cases) EXPECT_EQ(FormatCpuLine(c.cpu), c.line);
}

TEST(ProcessorLinesTest, FeatureFlagsByVendor) {
  // As the expected names show, leaf 1 EDX bits 0, 23, 25, 26 and 28 are FPU, MMX, SSE, SSE2 and
  // HTT, ECX bits 0, 9 and 7 are SSE3, SSSE3 and EST, and extended EDX bits 31, 30 and 22 are
  // 3DNow!, Ex3DNow! and MmxExt.
  const DWORD allEdx = (1u << 0) | (1u << 23) | (1u << 25) | (1u << 26) | (1u << 28);
  const DWORD allEcx = (1u << 0) | (1u << 9) | (1u << 7);
  const DWORD extEdx = (1u << 31) | (1u << 30) | (1u << 22);
  struct TCase {
    const char *vendor;
    unsigned maxLeaf, maxExt;
    DWORD edx, ecx, ext;
    const char *features;
  } cases[] = {
      {"GenuineIntel", 13, 0x80000008u, allEdx, allEcx, extEdx, "FPU MMX SSE SSE2 SSE3 SSSE3 EST HTT "},
      {"AuthenticAMD", 13, 0x80000008u, allEdx, allEcx, extEdx,
       "FPU MMX SSE SSE2 SSE3 HTT 3DNow! Ex3DNow! MmxExt "},
      {"AuthenticAMD", 13, 0x80000000u, allEdx, 0, extEdx, "FPU MMX SSE SSE2 HTT "},
      {"AuthenticAMD", 0, 0x80000001u, allEdx, allEcx, 1u << 22, "MmxExt "},
      {"GenuineIntel", 0, 0x80000008u, allEdx, allEcx, extEdx, ""},
      {"CentaurHauls", 1, 0x80000008u, 1u << 26, 1u << 9, extEdx, "SSE2 "},
  };
  // The rows show the vendor rules: in these rows SSSE3 and EST appear only for GenuineIntel and
  // the extended names only for AuthenticAMD, leaf 1 bits count only when the highest leaf is at
  // least 1, and extended bits need a highest extended leaf above 0x80000000. Every name is
  // followed by one space, the last included.
  for (const TCase &c : cases) {
    TCpuIdFacts cpu = Cpu(c.vendor, c.maxLeaf, c.maxExt);
    cpu.dwLeaf1Edx = c.edx;
    cpu.dwLeaf1Ecx = c.ecx;
    cpu.dwExtLeaf1Edx = c.ext;
    EXPECT_EQ(FormatCpuFeatures(cpu), c.features) << c.vendor << " " << c.maxLeaf;
  }
}

// ------------------------------------------------------------ start-up block

TSystemInfoFacts SampleFacts() {
  // The fixed facts give one full start-up block: a known clock, a brand with a trailing space,
  // only the FPU and SSE2 feature bits, two cores read successfully, a non-administrator user and
  // both screensaver queries answered.
  TSystemInfoFacts f;
  f.LocalTime.wYear = 2026;
  f.LocalTime.wMonth = 12;
  f.LocalTime.wDay = 3;
  // The day of week is printed as a two-digit number after the day.month.year date, so 4 becomes
  // "04".
  f.LocalTime.wDayOfWeek = 4;
  f.LocalTime.wHour = 7;
  f.LocalTime.wMinute = 5;
  f.LocalTime.wSecond = 9;
  // The estimate appears only in the fallback line "CPU ~ 2893 Mhz." used when core clocks were
  // not read; the full block leaves it out.
  f.uEstimatedMhz = 2893;
  f.Cpu = Cpu("GenuineIntel", 13, 0x80000008u, "Test CPU @ 2.90GHz ");
  f.Cpu.dwLeaf1Edx = (1u << 0) | (1u << 26);
  f.bClocksRead = true;
  // Each pair is current then maximum megahertz, printed as one " core N frequency" line per entry
  // in index order.
  f.Clocks = {{2900, 4100}, {800, 4100}};
  f.sOSDescription = "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 (build 60100), 64-bit";
  f.bAdministrator = false;
  // Each screensaver value has its own have-flag; when the flag is false the line reads "unknown"
  // whatever the value holds.
  f.bHaveScreensaverActive = true;
  f.bScreensaverActive = true;
  f.bHaveScreensaverTimeout = true;
  f.iScreensaverTimeout = 600;
  return f;
}

// WriteSystemInfo must produce exactly these lines and nothing else after the capture starts; the
// features and core lines begin with a space.
TEST(SystemInfoBlockTest, LinesAndFormatsWithGivenFacts) {
  LogCapture capture;
  WriteSystemInfo(SampleFacts());
  std::vector<std::string> expected = {
      "Local date/time: 03.12.2026 04 07:05:09",
      "CPU: Test CPU @ 2.90GHz (GenuineIntel)",
      " features: FPU SSE2 ",
      " core 0 frequency: current 2900 Mhz, maximum 4100 Mhz",
      " core 1 frequency: current 800 Mhz, maximum 4100 Mhz",
      "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 (build 60100), 64-bit",
      "User has administrative rights: no",
      "Screensaver active: yes",
      "Screensaver timeout: 600",
  };
  EXPECT_EQ(capture.Lines(), expected);
}

// Starting from the sample facts, each failure changes one line: zero leaf 1 EDX removes the
// features line entirely, unread clocks swap the core lines for the not-reported line plus the MHz
// estimate, and cleared have-flags print "unknown" although the timeout of 600 and the active flag
// are still set.
TEST(SystemInfoBlockTest, FallbacksWhenQueriesFail) {
  TSystemInfoFacts f = SampleFacts();
  f.Cpu.dwLeaf1Edx = 0;
  f.bClocksRead = false;
  // The status value set here appears in no expected line, so the fallback text does not include
  // it.
  f.lClockStatus = (LONG)0xC00000BBu;
  f.Clocks.clear();
  f.bAdministrator = true;
  f.bHaveScreensaverActive = false;
  f.bHaveScreensaverTimeout = false;
  LogCapture capture;
  WriteSystemInfo(f);
  std::vector<std::string> expected = {
      "Local date/time: 03.12.2026 04 07:05:09",
      "CPU: Test CPU @ 2.90GHz (GenuineIntel)",
      "Core frequencies: not reported by the system",
      "CPU ~ 2893 Mhz.",
      "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 (build 60100), 64-bit",
      "User has administrative rights: yes",
      "Screensaver active: unknown",
      "Screensaver timeout: unknown",
  };
  EXPECT_EQ(capture.Lines(), expected);
}

// The real system's block is checked by shape only, walking the lines with index i because the
// features line and the core lines are optional and of variable count.
TEST(SystemInfoBlockTest, TheRealBlockHasEveryLineInOrder) {
  LogCapture capture;
  LogSystemInfo();
  std::vector<std::string> lines = capture.Lines();
  ASSERT_GE(lines.size(), 5u);
  size_t i = 0;
  // The day-of-week field must be 00 to 06, matching the two-digit form seen in the fixed block.
  EXPECT_TRUE(
      std::regex_match(lines[i++], std::regex(R"(Local date/time: \d\d\.\d\d\.\d{4} 0[0-6] \d\d:\d\d:\d\d)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[i++], std::regex(R"(CPU: .+)"))) << lines[1];
  // The features line is skipped when present, since a real processor may report none of the
  // listed flags, in which case the line is absent.
  if (lines[i].rfind(" features: ", 0) == 0) ++i;
  // With no clock data the next line must be the MHz estimate; otherwise every consecutive " core
  // " line must have the per-core format.
  if (lines[i] == "Core frequencies: not reported by the system") {
    ++i;
    EXPECT_TRUE(std::regex_match(lines[i++], std::regex(R"(CPU ~ \d+ Mhz\.)")));
  } else {
    while (i < lines.size() && lines[i].rfind(" core ", 0) == 0) {
      EXPECT_TRUE(
          std::regex_match(lines[i], std::regex(R"( core \d+ frequency: current \d+ Mhz, maximum \d+ Mhz)")));
      ++i;
    }
  }
  // Both the OS line and the administrator line are indexed next, so at least two more lines must
  // remain.
  ASSERT_LT(i + 1, lines.size());
  // The OS line must match the text GetOSDescriptionString returns on its own.
  EXPECT_EQ(lines[i++], GetOSDescriptionString());
  EXPECT_TRUE(lines[i] == "User has administrative rights: yes" ||
              lines[i] == "User has administrative rights: no");
  // All remaining lines must be screensaver lines; the timeout may be negative or "unknown".
  for (++i; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(
        lines[i], std::regex(R"(Screensaver (active: (yes|no|unknown)|timeout: (-?\d+|unknown)))")))
        << lines[i];
}

// ------------------------------------------------------------ adapter blocks

D3DADAPTER_IDENTIFIER9 SampleIdentifier() {
  // Zeroing the whole identifier leaves every text field empty and every number zero before the
  // chosen fields are filled.
  D3DADAPTER_IDENTIFIER9 id;
  std::memset(&id, 0, sizeof(id));
  std::strcpy(id.Driver, "amdgpu");
  std::strcpy(id.Description, "AMD Radeon RX 6600 (radeonsi, navi23)");
  id.VendorId = 0x1002;
  id.DeviceId = 0x73FF;
  id.SubSysId = 0x0;
  id.Revision = 0xC7;
  id.WHQLLevel = 1;
  // The driver version halves split into 16-bit words: HighPart 0x0006000E gives Product ID 6 from
  // its high word and 14 from its low word, and LowPart 0x000A1234 gives 10 and Build 4660, hence
  // "Version: 14.10".
  id.DriverVersion.u.HighPart = (LONG)0x0006000E;
  id.DriverVersion.u.LowPart = 0x000A1234;
  return id;
}

// The block prints IDs in decimal with lowercase hex without leading zeros in brackets, for
// example 0x73FF as "29695(73ff)", and 6 << 30 bytes as 6144MB.
TEST(AdapterBlockTest, IdentifierLines) {
  LogCapture capture;
  LogAdapterInfo(SampleIdentifier(), 6ull << 30);
  std::vector<std::string> expected = {
      "Adapter description: AMD Radeon RX 6600 (radeonsi, navi23)",
      "Free video memory: 6144MB",
      "Chipset VendorId: 4098(1002)",
      "Chipset DeviceId: 29695(73ff)",
      "Chipset SubSysId: 0(0)",
      "Chipset Revision: 199(c7)",
      "Driver description: amdgpu",
      "Driver WHQLLevel: 1",
      "Product ID: 6",
      "Version: 14.10",
      "Build: 4660",
  };
  EXPECT_EQ(capture.Lines(), expected);
}

// Zero bytes means no figure and prints "unknown"; other values are whole megabytes rounded down,
// so 2 MiB minus one byte still prints 1MB and 24 << 30 prints 24576MB.
TEST(AdapterBlockTest, VideoMemoryFigures) {
  struct TCase {
    uint64_t bytes;
    const char *line;
  } cases[] = {
      {0, "Free video memory: unknown"},
      {(uint64_t)1 << 20, "Free video memory: 1MB"},
      {((uint64_t)2 << 20) - 1, "Free video memory: 1MB"},
      {(uint64_t)24 << 30, "Free video memory: 24576MB"},
  };
  for (const TCase &c : cases) {
    LogCapture capture;
    LogAdapterInfo(SampleIdentifier(), c.bytes);
    // Each Lines() call re-reads the log from the mark, so the size is checked before the second
    // call indexes element 1.
    ASSERT_GE(capture.Lines().size(), 2u);
    EXPECT_EQ(capture.Lines()[1], c.line);
  }
}

TEST(AdapterBlockTest, DeviceCapsBlockNamesEveryMemberInOrder) {
  D3DCAPS9 caps;
  std::memset(&caps, 0, sizeof(caps));
  // 0x20000 must print in decimal as "Caps = 131072"; unset members stay zero from the memset.
  caps.Caps = 0x20000;
  caps.MaxTextureWidth = 16384;
  // Floats print with six decimals and no exponent, so 1e10f, which a float holds exactly, prints
  // as 10000000000.000000.
  caps.MaxVertexW = 1e10f;
  caps.GuardBandLeft = -1e8f;
  caps.GuardBandTop = -2.5f;
  caps.GuardBandRight = 1e8f;
  caps.GuardBandBottom = 3.25f;
  caps.MaxPointSize = 64.0f;
  // Shader versions print as major.minor from the low two bytes, 0x0300 giving "3.0" and 0x0204
  // giving "2.4", whatever the high word holds.
  caps.VertexShaderVersion = 0xFFFE0300;
  caps.PixelShaderVersion = 0xFFFF0204;
  caps.PixelShader1xMaxValue = 65504.0f;
  caps.VS20Caps.DynamicFlowControlDepth = 24;
  // NumTemps is signed, so -1 must print as -1 rather than as a large unsigned value.
  caps.VS20Caps.NumTemps = -1;
  caps.PS20Caps.NumInstructionSlots = 512;
  caps.MaxPixelShader30InstructionSlots = 32768;
  // These two are set to nonzero values but belong to the members the block must leave out, as the
  // excluded-prefix loop checks.
  caps.PresentationIntervals = 0x8000000F;
  caps.MaxNpatchTessellationLevel = 7.0f;
  LogCapture capture;
  LogDeviceCaps(SampleIdentifier(), 0, caps);
  std::vector<std::string> lines = capture.Lines();

  // The block is a blank line, the 11 adapter lines of IdentifierLines, another blank line, the 68
  // caps lines and a closing blank line, 82 in all.
  ASSERT_EQ(lines.size(), 1u + 11u + 1u + 68u + 1u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Adapter description: AMD Radeon RX 6600 (radeonsi, navi23)");
  EXPECT_EQ(lines[12], "");
  EXPECT_EQ(lines.back(), "");

  // Names are listed in the order and spelling the block prints, including "GuardBand
  // Left,Top,Right,Botton" for the four guard-band values on one line.
  const char *names[] = {"Caps",
                         "Caps2",
                         "Caps3",
                         "CursorCaps",
                         "DevCaps",
                         "PrimitiveMiscCaps",
                         "RasterCaps",
                         "ZCmpCaps",
                         "SrcBlendCaps",
                         "DestBlendCaps",
                         "AlphaCmpCaps",
                         "ShadeCaps",
                         "TextureCaps",
                         "TextureFilterCaps",
                         "CubeTextureFilterCaps",
                         "VolumeTextureFilterCaps",
                         "TextureAddressCaps",
                         "VolumeTextureAddressCaps",
                         "LineCaps",
                         "MaxTextureWidth",
                         "MaxTextureHeight",
                         "MaxVolumeExtent",
                         "MaxTextureRepeat",
                         "MaxTextureAspectRatio",
                         "MaxAnisotropy",
                         "MaxVertexW",
                         "GuardBand Left,Top,Right,Botton",
                         "ExtentsAdjust",
                         "StencilCaps",
                         "FVFCaps",
                         "TextureOpCaps",
                         "MaxTextureBlendStages",
                         "MaxSimultaneousTextures",
                         "VertexProcessingCaps",
                         "MaxActiveLights",
                         "MaxUserClipPlanes",
                         "MaxVertexBlendMatrices",
                         "MaxVertexBlendMatrixIndex",
                         "MaxPointSize",
                         "MaxPrimitiveCount",
                         "MaxVertexIndex",
                         "MaxStreams",
                         "MaxStreamStride",
                         "VertexShaderVersion",
                         "MaxVertexShaderConst",
                         "PixelShaderVersion",
                         "PixelShader1xMaxValue",
                         "DevCaps2",
                         "MasterAdapterOrdinal",
                         "AdapterOrdinalInGroup",
                         "NumberOfAdaptersInGroup",
                         "DeclTypes",
                         "NumSimultaneousRTs",
                         "StretchRectFilterCaps",
                         "VS20Caps.Caps",
                         "VS20Caps.DynamicFlowControlDepth",
                         "VS20Caps.NumTemps",
                         "VS20Caps.StaticFlowControlDepth",
                         "PS20Caps.Caps",
                         "PS20Caps.DynamicFlowControlDepth",
                         "PS20Caps.NumTemps",
                         "PS20Caps.StaticFlowControlDepth",
                         "PS20Caps.NumInstructionSlots",
                         "VertexTextureFilterCaps",
                         "MaxVShaderInstructionsExecuted",
                         "MaxPShaderInstructionsExecuted",
                         "MaxVertexShader30InstructionSlots",
                         "MaxPixelShader30InstructionSlots"};
  // Counting the array keeps this list and the 68 in the size check above in step.
  ASSERT_EQ(sizeof(names) / sizeof(names[0]), 68u);
  // Skipping the first 13 lines (blank, 11 adapter lines, blank) and the closing blank leaves only
  // the caps lines.
  std::vector<std::string> capsLines(lines.begin() + 13, lines.end() - 1);
  ASSERT_EQ(capsLines.size(), 68u);
  // Each caps line must start with its name followed by " = "; the values are checked separately
  // below.
  for (size_t k = 0; k < capsLines.size(); ++k)
    EXPECT_EQ(capsLines[k].rfind(std::string(names[k]) + " = ", 0), 0u) << capsLines[k];

  // A set makes the exact-value checks independent of position, and a count of exactly 1 rejects a
  // missing line.
  std::set<std::string> all(capsLines.begin(), capsLines.end());
  for (const char *line :
       {"Caps = 131072", "MaxTextureWidth = 16384", "MaxVertexW = 10000000000.000000",
        "GuardBand Left,Top,Right,Botton = -100000000.000000,-2.500000,100000000.000000,3.250000",
        "MaxPointSize = 64.000000", "VertexShaderVersion = 3.0", "PixelShaderVersion = 2.4",
        "PixelShader1xMaxValue = 65504.000000", "VS20Caps.DynamicFlowControlDepth = 24",
        "VS20Caps.NumTemps = -1", "PS20Caps.NumInstructionSlots = 512",
        "MaxPixelShader30InstructionSlots = 32768"})
    EXPECT_EQ(all.count(line), 1u) << line;
  // The trailing space in "DeviceType " and "AdapterOrdinal " keeps the check from rejecting
  // permitted lines such as "AdapterOrdinalInGroup = ...".
  for (const std::string &line : capsLines)
    for (const char *excluded :
         {"DeviceType ", "AdapterOrdinal ", "PresentationIntervals ", "MaxNpatch", "Reserved5"})
      EXPECT_NE(line.rfind(excluded, 0), 0u) << line;
}

// A Direct3D object that supports a given set of formats.
class FormatProbe : public IDirect3D9 {
 public:
  explicit FormatProbe(std::set<D3DFORMAT> supported) : m_Supported(std::move(supported)) {}
  virtual ~FormatProbe() = default;

  // Every call is recorded with all its arguments, and the answer depends only on whether the
  // format is in the supported set.
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                              DWORD usage, D3DRESOURCETYPE resourceType,
                                              D3DFORMAT format) override {
    m_Calls.push_back({adapter, type, adapterFormat, usage, resourceType, format});
    return m_Supported.count(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }

  struct TCall {
    UINT adapter;
    D3DDEVTYPE type;
    D3DFORMAT adapterFormat;
    DWORD usage;
    D3DRESOURCETYPE resourceType;
    D3DFORMAT format;
  };
  // Public so tests can check how many probes were made and with which arguments.
  std::vector<TCall> m_Calls;

  // The other interface methods are inert stubs; AddRef and Release always return 1 and free
  // nothing, since the probe lives on the test's stack.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void *) override { return E_NOTIMPL; }
  UINT STDMETHODCALLTYPE GetAdapterCount() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER9 *) override {
    return E_NOTIMPL;
  }
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT, D3DFORMAT) override { return 0; }
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT, D3DFORMAT, UINT, D3DDISPLAYMODE *) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT, D3DDISPLAYMODE *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE,
                                                       DWORD *) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT,
                                                   D3DFORMAT) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9 *) override { return E_NOTIMPL; }
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT) override { return nullptr; }
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS *,
                                         IDirect3DDevice9 **) override {
    return E_NOTIMPL;
  }

 private:
  std::set<D3DFORMAT> m_Supported;
};

// The returned count is the number of names logged, here 3: A2R10G10B10 is supported by the probe
// yet not logged, and the names follow the texture list's order rather than the set's.
TEST(FormatListTest, TextureFormatsInListOrder) {
  FormatProbe probe({D3DFMT_DXT1, D3DFMT_YUY2, D3DFMT_A8R8G8B8, D3DFMT_A2R10G10B10});
  LogCapture capture;
  EXPECT_EQ(LogSupportedTextureFormats(&probe, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8), 3u);
  std::vector<std::string> expected = {"D3DFMT_A8R8G8B8", "D3DFMT_YUY2", "D3DFMT_DXT1"};
  EXPECT_EQ(capture.Lines(), expected);
  ASSERT_EQ(probe.m_Calls.size(), 28u);
  EXPECT_EQ(probe.m_Calls.front().format, D3DFMT_R8G8B8);
  EXPECT_EQ(probe.m_Calls.back().format, D3DFMT_DXT5);
  // Every probe must target adapter 0 with the HAL device, pass through the given adapter format
  // and usage, and ask about textures.
  for (const auto &call : probe.m_Calls) {
    EXPECT_EQ(call.adapter, 0u);
    EXPECT_EQ(call.type, D3DDEVTYPE_HAL);
    EXPECT_EQ(call.adapterFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(call.usage, (DWORD)D3DUSAGE_RENDERTARGET);
    EXPECT_EQ(call.resourceType, D3DRTYPE_TEXTURE);
  }
}

// D32F_LOCKABLE is logged by name here although D3DFormatToString maps it to "UNKNOWN FORMAT", so
// the depth list names its formats itself; nine candidates are probed as depth-stencil surfaces
// and logged in list order.
TEST(FormatListTest, DepthStencilFormatsUseTheirOwnNames) {
  FormatProbe probe({D3DFMT_D24FS8, D3DFMT_D32F_LOCKABLE, D3DFMT_D24S8, D3DFMT_D16});
  LogCapture capture;
  EXPECT_EQ(LogDepthStencilFormats(&probe, D3DFMT_X8R8G8B8), 4u);
  std::vector<std::string> expected = {"D3DFMT_D24S8", "D3DFMT_D16", "D3DFMT_D32F_LOCKABLE", "D3DFMT_D24FS8"};
  EXPECT_EQ(capture.Lines(), expected);
  ASSERT_EQ(probe.m_Calls.size(), 9u);
  for (const auto &call : probe.m_Calls) {
    EXPECT_EQ(call.usage, (DWORD)D3DUSAGE_DEPTHSTENCIL);
    EXPECT_EQ(call.resourceType, D3DRTYPE_SURFACE);
  }
  // A null Direct3D object yields zero from both functions.
  EXPECT_EQ(LogSupportedTextureFormats(nullptr, 0, D3DFMT_X8R8G8B8), 0u);
  EXPECT_EQ(LogDepthStencilFormats(nullptr, D3DFMT_X8R8G8B8), 0u);
}

TEST(FormatListTest, RealDirect3DObjectBlocks) {
  // Headless mode is forced before creation; if creation fails it is undone before the assert ends
  // the test, and otherwise at the end.
  PlatformD3D9ForceHeadless(true);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) PlatformD3D9ForceHeadless(false);
  ASSERT_NE(nullptr, d3d) << "no Direct3D object";
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  D3DCAPS9 caps;
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  LogCapture capture;
  // -1 asks GetVideoMemorySize for its own lookup, which VideoMemoryTest shows gives the same
  // result as 0.
  LogDeviceCaps(id, GetVideoMemorySize(-1), caps);
  std::vector<std::string> lines = capture.Lines();
  // More than 80 lines matches the scale of the 82-line block seen with fixed caps.
  ASSERT_GT(lines.size(), 80u);
  EXPECT_EQ(lines[1], std::string("Adapter description: ") + id.Description);
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "MaxTextureWidth = " + std::to_string(caps.MaxTextureWidth)), 1);

  LogCapture formats;
  UINT count = LogSupportedTextureFormats(d3d, 0, D3DFMT_X8R8G8B8);
  // With usage 0 the returned count must equal the number of logged names, and a real object is
  // expected to list A8R8G8B8.
  EXPECT_EQ(formats.Lines().size(), count);
  std::vector<std::string> listed = formats.Lines();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "D3DFMT_A8R8G8B8"), listed.end());
  d3d->Release();
  PlatformD3D9ForceHeadless(false);
}

// -------------------------------------------------------------- video memory

void WriteFile(const std::filesystem::path &path, const std::string &text) {
  // Parent directories are created first so nested card paths can be written into an empty test
  // directory.
  std::filesystem::create_directories(path.parent_path());
  WriteWholeFile(path.string(), text);
}

// A card whose boot_vga is 1 is preferred over card0, which is listed first, and the connector
// entry card1-HDMI-A-1 with a figure of 1 does not count.
TEST(VideoMemoryTest, DrmFilesBootCardFirst) {
  std::string root = MakeTestDir("drm");
  WriteFile(root + "/card0/device/boot_vga", "0\n");
  WriteFile(root + "/card0/device/mem_info_vram_total", "2147483648\n");
  WriteFile(root + "/card1/device/boot_vga", "1\n");
  WriteFile(root + "/card1/device/mem_info_vram_total", "8589934592\n");
  WriteFile(root + "/card1-HDMI-A-1/device/mem_info_vram_total", "1\n");
  EXPECT_EQ(ReadDrmVideoMemory(root), 8589934592ull);

  std::string noBoot = MakeTestDir("drm-noboot");
  WriteFile(noBoot + "/card3/device/mem_info_vram_total", "4294967296");
  WriteFile(noBoot + "/card2/device/vendor", "0x8086\n");  // no figure: an integrated card
  WriteFile(noBoot + "/card5/device/mem_info_vram_total", "1073741824");
  // Without any boot_vga file the expected answer is card3's figure, ahead of card5 and of card2,
  // which has none.
  EXPECT_EQ(ReadDrmVideoMemory(noBoot), 4294967296ull);

  std::string broken = MakeTestDir("drm-broken");
  WriteFile(broken + "/card0/device/mem_info_vram_total", "lots\n");
  WriteFile(broken + "/card1/device/mem_info_vram_total", "0\n");
  // A non-numeric figure and a zero figure both count as no figure, and a missing root gives 0 as
  // well.
  EXPECT_EQ(ReadDrmVideoMemory(broken), 0u);
  EXPECT_EQ(ReadDrmVideoMemory(root + "/missing"), 0u);
}

TEST(VideoMemoryTest, FoundFiguresAreKeptWhole) {
  // A positive figure passed in is returned unchanged, here 12 GiB.
  EXPECT_EQ(GetVideoMemorySize((int64_t)12 << 30), 12ull << 30);
  // Without a figure: the DRM card's memory, else what the renderer reports.
  const uint64_t drm = ReadDrmVideoMemory("/sys/class/drm");
  // The expected fallback reads the real DRM tree first and uses the platform figure only when
  // that gives 0.
  const uint64_t expected = drm ? drm : PlatformGetVideoMemorySize();
  EXPECT_EQ(GetVideoMemorySize(0), expected);
  // -1 and 0 both mean no figure was found and take the same fallback.
  EXPECT_EQ(GetVideoMemorySize(-1), expected);
  int64_t figure = 77;
  // With a null first argument the query fails with E_FAIL and still resets the output figure from
  // 77 to 0.
  EXPECT_EQ(QueryVideoControllerInfo(nullptr, figure), E_FAIL);
  EXPECT_EQ(figure, 0);
}

}  // namespace
