// The system-information block of the log, the adapter and caps blocks, the
// format lists and the video-memory figure.
#include "Engine/D3DApplication/SystemInfo.h"

#include <intrin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Engine/D3DApplication/D3DFormatToString.h"
#include "Engine/Utils/Log.h"
#include "platform/video.h"
#include "Engine/Utils/SystemUtils.h"
#include "Engine/Utils/Timer.h"

namespace {

// These are leaf-1 ECX bits that FormatCpuFeatures reads only when the vendor is GenuineIntel.
const DWORD kIntelEcxSsse3 = 1u << 9;
const DWORD kIntelEcxEst = 1u << 7;
// The status of a processor-clock query that this system cannot answer.
const LONG kStatusNotSupported = (LONG)0xC00000BBu;

// Appends as much of `text` as the buffer holds.
void Append(char *buffer, const char *text) {
  // The buffer must already be NUL-terminated. Text that does not fit is cut, and once
  // kOSDescriptionSize - 1 characters are used, further calls do nothing.
  size_t used = std::strlen(buffer);
  if (used >= kOSDescriptionSize - 1) return;
  std::strncat(buffer, text, kOSDescriptionSize - 1 - used);
}

// Maps product-type numbers to edition names; any number not listed gives an empty string, so
// nothing is appended.
const char *Windows10Edition(DWORD edition) {
  switch (edition) {
    case 4:
      return "Enterprise";
    case 27:
      return "Enterprise N";
    case 48:
      return "Pro";
    case 49:
      return "Pro N";
    case 70:
      return "Enterprise E";
    case 72:
      return "Enterprise Evaluation ";
    case 84:
      return "Enterprise N Evaluation ";
    case 98:
      return "Home N";
    case 99:
      return "Home China";
    case 100:
      return "Home Single Language";
    case 101:
      return "Home";
    case 121:
      return "Education";
    case 122:
      return "Education N";
    case 123:
      return "IoT Core";
    case 125:
      return "Enterprise 2015 LTSB ";
    case 126:
      return "Enterprise 2015 LTSB N";
    case 129:
      return "Enterprise 2015 LTSB Evaluation";
    case 130:
      return "Enterprise 2015 LTSB N Evaluation";
    case 161:
      return "Pro for Workstations";
    case 162:
      return "Pro for Workstations N";
    default:
      return "";
  }
}

// Does the same for major version 6; 4 and 10 share a name, and unlisted numbers give an empty
// string.
const char *Windows6Edition(DWORD edition) {
  switch (edition) {
    case 1:
      return "Ultimate Edition";
    case 2:
      return "Home Basic Edition";
    case 3:
      return "Home Premium Edition";
    case 4:
    case 10:
      return "Enterprise Edition";
    case 6:
      return "Business Edition";
    case 7:
      return "Standard Edition";
    case 8:
      return "Datacenter Edition";
    case 9:
      return "Small Business Server";
    case 11:
      return "Starter Edition";
    case 12:
      return "Datacenter Edition (core installation)";
    case 13:
      return "Standard Edition (core installation)";
    case 14:
      return "Enterprise Edition (core installation)";
    case 15:
      return "Enterprise Edition for Itanium-based Systems";
    case 17:
      return "Web Server Edition";
    case 18:
      return "Cluster Server Edition";
    case 25:
      return "Small Business Server Premium Edition";
    case 48:
      return "Professional";
    default:
      return "";
  }
}

// The first matching test names the family. Workstations stop there, while servers get an edition
// chosen first by architecture and then by suite bits, the first match winning. For example, an
// AMD64 server with the enterprise bit gives "Windows Server 2003, Enterprise x64 Edition".
void AppendWindows52(const TOSVersionFacts &f, char *buffer) {
  bool workstation = f.wProductType == VER_NT_WORKSTATION;
  WORD suite = f.wSuiteMask;
  if (f.iServerR2 != 0)
    Append(buffer, "Windows Server 2003 R2, ");
  else if (suite & VER_SUITE_STORAGE_SERVER)
    Append(buffer, "Windows Storage Server 2003");
  else if (suite & VER_SUITE_WH_SERVER)
    Append(buffer, "Windows Home Server");
  else if (workstation && f.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
    Append(buffer, "Windows XP Professional x64 Edition");
  else
    Append(buffer, "Windows Server 2003, ");
  if (workstation) return;
  if (f.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64) {
    if (suite & VER_SUITE_DATACENTER)
      Append(buffer, "Datacenter Edition for Itanium-based Systems");
    else if (suite & VER_SUITE_ENTERPRISE)
      Append(buffer, "Enterprise Edition for Itanium-based Systems");
  } else if (f.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) {
    if (suite & VER_SUITE_DATACENTER)
      Append(buffer, "Datacenter x64 Edition");
    else if (suite & VER_SUITE_ENTERPRISE)
      Append(buffer, "Enterprise x64 Edition");
    else
      Append(buffer, "Standard x64 Edition");
  } else {
    if (suite & VER_SUITE_COMPUTE_SERVER)
      Append(buffer, "Compute Cluster Edition");
    else if (suite & VER_SUITE_DATACENTER)
      Append(buffer, "Datacenter Edition");
    else if (suite & VER_SUITE_ENTERPRISE)
      Append(buffer, "Enterprise Edition");
    else if (suite & VER_SUITE_BLADE)
      Append(buffer, "Web Edition");
    else
      Append(buffer, "Standard Edition");
  }
}

// Reads only the first line. An empty file still succeeds with empty text; after opening, only a
// hard stream error fails.
bool ReadTextFile(const std::filesystem::path &path, std::string &text) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, text);
  return !in.bad();
}

// Parses leading decimal digits: "3600000" gives 3600000. Empty text, text with no leading number,
// or a value that overflows (seen through errno) fails and leaves value untouched.
bool ReadUnsignedFile(const std::filesystem::path &path, uint64_t &value) {
  std::string text;
  if (!ReadTextFile(path, text)) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str() || errno != 0) return false;
  value = parsed;
  return true;
}

}  // namespace

// ----------------------------------------------------------------- processor

TCpuIdFacts ReadCpuIdFacts() {
  // Leaf 0 gives the highest standard leaf and the vendor, whose twelve characters come from EBX,
  // EDX and ECX in that order.
  TCpuIdFacts cpu;
  int regs[4] = {0, 0, 0, 0};
  __cpuid(regs, 0);
  cpu.uMaxLeaf = (unsigned)regs[0];
  std::memcpy(cpu.szVendor + 0, &regs[1], 4);
  std::memcpy(cpu.szVendor + 4, &regs[3], 4);
  std::memcpy(cpu.szVendor + 8, &regs[2], 4);
  cpu.szVendor[12] = 0;
  // Leaves above the reported maximum are not queried, so their fields keep the struct's defaults.
  if (cpu.uMaxLeaf >= 1) {
    __cpuid(regs, 1);
    cpu.dwLeaf1Ecx = (DWORD)regs[2];
    cpu.dwLeaf1Edx = (DWORD)regs[3];
  }
  __cpuid(regs, (int)0x80000000u);
  cpu.uMaxExtendedLeaf = (unsigned)regs[0];
  if (cpu.uMaxExtendedLeaf >= 0x80000001u) {
    __cpuid(regs, (int)0x80000001u);
    cpu.dwExtLeaf1Edx = (DWORD)regs[3];
  }
  if (cpu.uMaxExtendedLeaf >= 0x80000004u) {
    // Leaves 0x80000002 to 0x80000004 each give 16 bytes of the 48-byte brand string, from EAX to
    // EDX.
    for (unsigned i = 0; i < 3; ++i) {
      __cpuid(regs, (int)(0x80000002u + i));
      std::memcpy(cpu.szBrand + 16 * i, regs, 16);
    }
    cpu.szBrand[48] = 0;
  }
  return cpu;
}

std::string FormatCpuLine(const TCpuIdFacts &cpu) {
  // strnlen keeps each read within 12 or 48 bytes even if no terminator is present. Without the
  // brand leaves, only the vendor is printed.
  std::string vendor(cpu.szVendor, strnlen(cpu.szVendor, 12));
  if (cpu.uMaxExtendedLeaf < 0x80000004u) return "CPU: " + vendor + "\n";
  // Trailing padding spaces are trimmed; leading ones stay.
  std::string brand(cpu.szBrand, strnlen(cpu.szBrand, 48));
  while (!brand.empty() && brand.back() == ' ') brand.pop_back();
  return "CPU: " + brand + " (" + vendor + ")\n";
}

// Each feature name is followed by a space: EDX bits 0, 23, 25 and 26 give "FPU MMX SSE SSE2 ".
// The result is empty when leaf 1 is absent and the vendor is not AuthenticAMD.
std::string FormatCpuFeatures(const TCpuIdFacts &cpu) {
  std::string vendor(cpu.szVendor, strnlen(cpu.szVendor, 12));
  bool intel = vendor == "GenuineIntel";
  bool amd = vendor == "AuthenticAMD";
  std::string text;
  if (cpu.uMaxLeaf >= 1) {
    DWORD edx = cpu.dwLeaf1Edx, ecx = cpu.dwLeaf1Ecx;
    if (edx & (1u << 0)) text += "FPU ";
    if (edx & (1u << 23)) text += "MMX ";
    if (edx & (1u << 25)) text += "SSE ";
    if (edx & (1u << 26)) text += "SSE2 ";
    if (ecx & (1u << 0)) text += "SSE3 ";
    if (intel) {
      if (ecx & kIntelEcxSsse3) text += "SSSE3 ";
      if (ecx & kIntelEcxEst) text += "EST ";
    }
    if (edx & (1u << 28)) text += "HTT ";
  }
  // Extended-leaf bits are read only for AuthenticAMD.
  if (amd && cpu.uMaxExtendedLeaf >= 0x80000001u) {
    DWORD edx = cpu.dwExtLeaf1Edx;
    if (edx & (1u << 31)) text += "3DNow! ";
    if (edx & (1u << 30)) text += "Ex3DNow! ";
    if (edx & (1u << 22)) text += "MmxExt ";
  }
  return text;
}

// Reads each processor's cpufreq entries under /sys in kHz and keeps MHz by integer division:
// 3600000 gives 3600, and 1999999 gives 1999. The count comes from GetSystemInfo. If one processor
// lacks either file, the whole list is cleared and the not-supported status set, so callers get
// all or nothing.
bool ReadProcessorClocks(std::vector<TProcessorClock> &clocks, LONG &status) {
  clocks.clear();
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  for (DWORD i = 0; i < info.dwNumberOfProcessors; ++i) {
    std::filesystem::path dir = "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq";
    uint64_t currentKhz = 0, maximumKhz = 0;
    if (!ReadUnsignedFile(dir / "scaling_cur_freq", currentKhz) ||
        !ReadUnsignedFile(dir / "cpuinfo_max_freq", maximumKhz)) {
      clocks.clear();
      status = kStatusNotSupported;
      return false;
    }
    TProcessorClock clock;
    clock.uCurrentMhz = (unsigned)(currentKhz / 1000);
    clock.uMaximumMhz = (unsigned)(maximumKhz / 1000);
    clocks.push_back(clock);
  }
  status = 0;
  return true;
}

// ---------------------------------------------------------- operating system

bool BuildOSDescription(const TOSVersionFacts &f, char buffer[kOSDescriptionSize]) {
  // Only NT platforms from major version 5 up are described; others return false with an empty
  // buffer.
  buffer[0] = 0;
  if (f.dwPlatformId != VER_PLATFORM_WIN32_NT || f.dwMajorVersion < 5) return false;
  bool workstation = f.wProductType == VER_NT_WORKSTATION;
  Append(buffer, "Microsoft ");
  // Example: major 6, minor 1, workstation, product info with edition 1, service pack "Service
  // Pack 1", build 1000 and AMD64 give "Microsoft Windows 7 Ultimate Edition Service Pack 1 (build
  // 1000), 64-bit". Under major 10 or 6, an unlisted minor version gets no name, only the edition
  // and what follows. The edition is added only when bHaveProductInfo is set.
  if (f.dwMajorVersion == 10) {
    if (f.dwMinorVersion == 0) Append(buffer, workstation ? "Windows 10 " : "Windows Server 2016 ");
    if (f.bHaveProductInfo) Append(buffer, Windows10Edition(f.dwEdition));
  } else if (f.dwMajorVersion == 6) {
    if (f.dwMinorVersion == 0)
      Append(buffer, workstation ? "Windows Vista " : "Windows Server 2008 ");
    else if (f.dwMinorVersion == 1)
      Append(buffer, workstation ? "Windows 7 " : "Windows Server 2008 R2 ");
    else if (f.dwMinorVersion == 2)
      Append(buffer, workstation ? "Windows 8 " : "Windows Server 2012 ");
    if (f.bHaveProductInfo) Append(buffer, Windows6Edition(f.dwEdition));
  } else if (f.dwMajorVersion == 5 && f.dwMinorVersion == 2) {
    AppendWindows52(f, buffer);
  } else if (f.dwMajorVersion == 5 && f.dwMinorVersion == 1) {
    Append(buffer, "Windows XP ");
    Append(buffer, (f.wSuiteMask & VER_SUITE_PERSONAL) ? "Home Edition" : "Professional");
  } else if (f.dwMajorVersion == 5 && f.dwMinorVersion == 0) {
    Append(buffer, "Windows 2000 ");
    if (workstation)
      Append(buffer, "Professional");
    else if (f.wSuiteMask & VER_SUITE_DATACENTER)
      Append(buffer, "Datacenter Server");
    else if (f.wSuiteMask & VER_SUITE_ENTERPRISE)
      Append(buffer, "Advanced Server");
    else
      Append(buffer, "Server");
  }
  if (!f.sServicePack.empty()) {
    Append(buffer, " ");
    Append(buffer, f.sServicePack.c_str());
  }
  char build[32];
  std::snprintf(build, sizeof(build), " (build %d)", (int)f.dwBuildNumber);
  Append(buffer, build);
  // The bit width is added only above major version 5.
  if (f.dwMajorVersion > 5) {
    if (f.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
      Append(buffer, ", 64-bit");
    else if (f.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL)
      Append(buffer, ", 32-bit");
  }
  return true;
}

// dwOSVersionInfoSize must be set before GetVersionExA fills the struct; the EX size also brings
// the suite mask and product type.
bool GetOSDescription(char buffer[kOSDescriptionSize]) {
  buffer[0] = 0;
  OSVERSIONINFOEXA version;
  std::memset(&version, 0, sizeof(version));
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version))) return false;
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
#if defined(__linux__)
  // The system names itself: distribution and kernel, with the kernel's
  // version number as the build.
  if (version.szCSDVersion[0] == 0) return false;
  Append(buffer, version.szCSDVersion);
  char build[32];
  std::snprintf(build, sizeof(build), " (build %d)", (int)version.dwBuildNumber);
  Append(buffer, build);
  if (info.u.s.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
      info.u.s.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64)
    Append(buffer, ", 64-bit");
  else if (info.u.s.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL)
    Append(buffer, ", 32-bit");
  return true;
#else
  // bHaveProductInfo and dwEdition are not filled here, so they keep the struct's defaults.
  TOSVersionFacts facts;
  facts.dwPlatformId = version.dwPlatformId;
  facts.dwMajorVersion = version.dwMajorVersion;
  facts.dwMinorVersion = version.dwMinorVersion;
  facts.dwBuildNumber = version.dwBuildNumber;
  facts.sServicePack = version.szCSDVersion;
  facts.wSuiteMask = version.wSuiteMask;
  facts.wProductType = version.wProductType;
  facts.wProcessorArchitecture = info.u.s.wProcessorArchitecture;
  // A non-zero value is the first test in AppendWindows52.
  facts.iServerR2 = GetSystemMetrics(SM_SERVERR2);
  return BuildOSDescription(facts, buffer);
#endif
}

// Returns a fixed text whenever GetOSDescription returns false.
std::string GetOSDescriptionString() {
  char buffer[kOSDescriptionSize];
  if (!GetOSDescription(buffer)) return "Unsupported Windows version";
  return buffer;
}

// ------------------------------------------------------------ start-up block

TSystemInfoFacts GatherSystemInfoFacts() {
  // Reading is kept apart from writing: WriteSystemInfo works from this struct alone.
  TSystemInfoFacts facts;
  // The estimate is always taken but is printed only when the per-core clocks cannot be read.
  facts.uEstimatedMhz = EstimateCpuMhz();
  GetLocalTimeT(&facts.LocalTime);
  facts.Cpu = ReadCpuIdFacts();
  facts.bClocksRead = ReadProcessorClocks(facts.Clocks, facts.lClockStatus);
  facts.sOSDescription = GetOSDescriptionString();
  facts.bAdministrator = IsUserAdmin();
  BOOL active = FALSE;
  // Each SystemParametersInfoA result is kept next to its value, so a failed query is reported as
  // unknown rather than as "no" or 0.
  facts.bHaveScreensaverActive = SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0) != FALSE;
  facts.bScreensaverActive = active != FALSE;
  int timeout = 0;
  facts.bHaveScreensaverTimeout = SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0) != FALSE;
  facts.iScreensaverTimeout = timeout;
  return facts;
}

void WriteSystemInfo(const TSystemInfoFacts &f) {
  const SYSTEMTIME &t = f.LocalTime;
  // Prints the day, month and year, then the day-of-week number, then the time.
  LogPrintf(GlobalLog, "Local date/time: %02u.%02u.%02u %02u %02u:%02u:%02u\n", (unsigned)t.wDay,
            (unsigned)t.wMonth, (unsigned)t.wYear, (unsigned)t.wDayOfWeek, (unsigned)t.wHour,
            (unsigned)t.wMinute, (unsigned)t.wSecond);
  LogPrintf(GlobalLog, "%s", FormatCpuLine(f.Cpu).c_str());
  std::string features = FormatCpuFeatures(f.Cpu);
  // The features line is left out when FormatCpuFeatures found none.
  if (!features.empty()) LogPrintf(GlobalLog, " features: %s\n", features.c_str());
  if (f.bClocksRead) {
    for (size_t i = 0; i < f.Clocks.size(); ++i)
      LogPrintf(GlobalLog, " core %i frequency: current %u Mhz, maximum %u Mhz\n", (int)i,
                f.Clocks[i].uCurrentMhz, f.Clocks[i].uMaximumMhz);
  } else {
    LogPrintf(GlobalLog, "Core frequencies: not reported by the system\n");
    LogPrintf(GlobalLog, "CPU ~ %i Mhz.\n", (int)f.uEstimatedMhz);
  }
  LogPrintf(GlobalLog, "%s\n", f.sOSDescription.c_str());
  LogPrintf(GlobalLog, "User has administrative rights: %s\n", f.bAdministrator ? "yes" : "no");
  // Without an answer (no display to ask) the facts are not known.
  if (f.bHaveScreensaverActive)
    LogPrintf(GlobalLog, "Screensaver active: %s\n", f.bScreensaverActive ? "yes" : "no");
  else
    LogPrintf(GlobalLog, "Screensaver active: unknown\n");
  if (f.bHaveScreensaverTimeout)
    LogPrintf(GlobalLog, "Screensaver timeout: %i\n", f.iScreensaverTimeout);
  else
    LogPrintf(GlobalLog, "Screensaver timeout: unknown\n");
}

void LogSystemInfo() { WriteSystemInfo(GatherSystemInfoFacts()); }

// -------------------------------------------------------- adapter and device

void LogAdapterInfo(const D3DADAPTER_IDENTIFIER9 &id, uint64_t videoMemoryBytes) {
  // Bytes become whole megabytes by integer division, so 2147483648 gives 2048; a figure of 0
  // means none was found.
  LogPrintf(GlobalLog, "Adapter description: %s\n", id.Description);
  if (videoMemoryBytes == 0)
    LogPrintf(GlobalLog, "Free video memory: unknown\n");
  else
    LogPrintf(GlobalLog, "Free video memory: %lluMB\n", (unsigned long long)(videoMemoryBytes / 1048576));
  LogPrintf(GlobalLog, "Chipset VendorId: %u(%x)\n", (unsigned)id.VendorId, (unsigned)id.VendorId);
  LogPrintf(GlobalLog, "Chipset DeviceId: %u(%x)\n", (unsigned)id.DeviceId, (unsigned)id.DeviceId);
  LogPrintf(GlobalLog, "Chipset SubSysId: %u(%x)\n", (unsigned)id.SubSysId, (unsigned)id.SubSysId);
  LogPrintf(GlobalLog, "Chipset Revision: %u(%x)\n", (unsigned)id.Revision, (unsigned)id.Revision);
  LogPrintf(GlobalLog, "Driver description: %s\n", id.Driver);
  LogPrintf(GlobalLog, "Driver WHQLLevel: %u\n", (unsigned)id.WHQLLevel);
  // The 64-bit driver version splits into four 16-bit parts: HighPart 0x0006000E and LowPart
  // 0x000D0064 print Product ID 6, Version 14.13 and Build 100.
  DWORD high = (DWORD)id.DriverVersion.u.HighPart;
  DWORD low = id.DriverVersion.u.LowPart;
  LogPrintf(GlobalLog, "Product ID: %u\n", (unsigned)HIWORD(high));
  LogPrintf(GlobalLog, "Version: %u.%u\n", (unsigned)LOWORD(high), (unsigned)HIWORD(low));
  LogPrintf(GlobalLog, "Build: %u\n", (unsigned)LOWORD(low));
}

// The member expression is stringified, so CAPS_U(VS20Caps.Caps) prints "VS20Caps.Caps = " and the
// value; the macros read a variable named caps in scope.
#define CAPS_U(member) LogPrintf(GlobalLog, #member " = %u\n", (unsigned)caps.member)
#define CAPS_F(member) LogPrintf(GlobalLog, #member " = %f\n", (double)caps.member)
#define CAPS_I(member) LogPrintf(GlobalLog, #member " = %i\n", (int)caps.member)

// Prints the adapter block between blank lines, then each caps field as name = value.
void LogDeviceCaps(const D3DADAPTER_IDENTIFIER9 &identifier, uint64_t videoMemoryBytes,
                   const D3DCAPS9 &caps) {
  LogPrintf(GlobalLog, "\n");
  LogAdapterInfo(identifier, videoMemoryBytes);
  LogPrintf(GlobalLog, "\n");
  CAPS_U(Caps);
  CAPS_U(Caps2);
  CAPS_U(Caps3);
  CAPS_U(CursorCaps);
  CAPS_U(DevCaps);
  CAPS_U(PrimitiveMiscCaps);
  CAPS_U(RasterCaps);
  CAPS_U(ZCmpCaps);
  CAPS_U(SrcBlendCaps);
  CAPS_U(DestBlendCaps);
  CAPS_U(AlphaCmpCaps);
  CAPS_U(ShadeCaps);
  CAPS_U(TextureCaps);
  CAPS_U(TextureFilterCaps);
  CAPS_U(CubeTextureFilterCaps);
  CAPS_U(VolumeTextureFilterCaps);
  CAPS_U(TextureAddressCaps);
  CAPS_U(VolumeTextureAddressCaps);
  CAPS_U(LineCaps);
  CAPS_U(MaxTextureWidth);
  CAPS_U(MaxTextureHeight);
  CAPS_U(MaxVolumeExtent);
  CAPS_U(MaxTextureRepeat);
  CAPS_U(MaxTextureAspectRatio);
  CAPS_U(MaxAnisotropy);
  CAPS_F(MaxVertexW);
  LogPrintf(GlobalLog, "GuardBand Left,Top,Right,Botton = %f,%f,%f,%f\n", (double)caps.GuardBandLeft,
            (double)caps.GuardBandTop, (double)caps.GuardBandRight, (double)caps.GuardBandBottom);
  CAPS_F(ExtentsAdjust);
  CAPS_U(StencilCaps);
  CAPS_U(FVFCaps);
  CAPS_U(TextureOpCaps);
  CAPS_U(MaxTextureBlendStages);
  CAPS_U(MaxSimultaneousTextures);
  CAPS_U(VertexProcessingCaps);
  CAPS_U(MaxActiveLights);
  CAPS_U(MaxUserClipPlanes);
  CAPS_U(MaxVertexBlendMatrices);
  CAPS_U(MaxVertexBlendMatrixIndex);
  CAPS_F(MaxPointSize);
  CAPS_U(MaxPrimitiveCount);
  CAPS_U(MaxVertexIndex);
  CAPS_U(MaxStreams);
  CAPS_U(MaxStreamStride);
  // The low two bytes hold the major and minor numbers: 0xFFFE0300 prints 3.0.
  LogPrintf(GlobalLog, "VertexShaderVersion = %u.%u\n", (unsigned)((caps.VertexShaderVersion >> 8) & 0xFF),
            (unsigned)(caps.VertexShaderVersion & 0xFF));
  CAPS_U(MaxVertexShaderConst);
  LogPrintf(GlobalLog, "PixelShaderVersion = %u.%u\n", (unsigned)((caps.PixelShaderVersion >> 8) & 0xFF),
            (unsigned)(caps.PixelShaderVersion & 0xFF));
  CAPS_F(PixelShader1xMaxValue);
  CAPS_U(DevCaps2);
  CAPS_U(MasterAdapterOrdinal);
  CAPS_U(AdapterOrdinalInGroup);
  CAPS_U(NumberOfAdaptersInGroup);
  CAPS_U(DeclTypes);
  CAPS_U(NumSimultaneousRTs);
  CAPS_U(StretchRectFilterCaps);
  CAPS_U(VS20Caps.Caps);
  CAPS_I(VS20Caps.DynamicFlowControlDepth);
  CAPS_I(VS20Caps.NumTemps);
  CAPS_I(VS20Caps.StaticFlowControlDepth);
  CAPS_U(PS20Caps.Caps);
  CAPS_I(PS20Caps.DynamicFlowControlDepth);
  CAPS_I(PS20Caps.NumTemps);
  CAPS_I(PS20Caps.StaticFlowControlDepth);
  CAPS_I(PS20Caps.NumInstructionSlots);
  CAPS_U(VertexTextureFilterCaps);
  CAPS_U(MaxVShaderInstructionsExecuted);
  CAPS_U(MaxPShaderInstructionsExecuted);
  CAPS_U(MaxVertexShader30InstructionSlots);
  CAPS_U(MaxPixelShader30InstructionSlots);
  LogPrintf(GlobalLog, "\n");
}

#undef CAPS_U
#undef CAPS_F
#undef CAPS_I

// Asks adapter 0 on the HAL device type about each listed texture format with the given usage and
// adapter format, logs the supported ones by name and returns how many; a null interface gives 0.
UINT LogSupportedTextureFormats(IDirect3D9 *d3d, DWORD usage, D3DFORMAT adapterFormat) {
  static const D3DFORMAT kFormats[] = {
      D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
      D3DFMT_A4R4G4B4, D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_A8P8,
      D3DFMT_P8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,     D3DFMT_L6V5U5,
      D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,   D3DFMT_UYVY,     D3DFMT_YUY2,     D3DFMT_DXT1,
      D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5};
  if (!d3d) return 0;
  UINT count = 0;
  for (D3DFORMAT format : kFormats) {
    if (FAILED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, usage, D3DRTYPE_TEXTURE, format)))
      continue;
    LogPrintf(GlobalLog, "%s\n", D3DFormatToString(format));
    ++count;
  }
  return count;
}

// Runs the same check for depth-stencil surfaces, logging the table's own names.
UINT LogDepthStencilFormats(IDirect3D9 *d3d, D3DFORMAT adapterFormat) {
  struct TNamedFormat {
    D3DFORMAT format;
    const char *name;
  };
  static const TNamedFormat kFormats[] = {{D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE"},
                                          {D3DFMT_D32, "D3DFMT_D32"},
                                          {D3DFMT_D15S1, "D3DFMT_D15S1"},
                                          {D3DFMT_D24S8, "D3DFMT_D24S8"},
                                          {D3DFMT_D16, "D3DFMT_D16"},
                                          {D3DFMT_D24X8, "D3DFMT_D24X8"},
                                          {D3DFMT_D24X4S4, "D3DFMT_D24X4S4"},
                                          {D3DFMT_D32F_LOCKABLE, "D3DFMT_D32F_LOCKABLE"},
                                          {D3DFMT_D24FS8, "D3DFMT_D24FS8"}};
  if (!d3d) return 0;
  UINT count = 0;
  for (const TNamedFormat &entry : kFormats) {
    if (FAILED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                      D3DRTYPE_SURFACE, entry.format)))
      continue;
    LogPrintf(GlobalLog, "%s\n", entry.name);
    ++count;
  }
  return count;
}

// -------------------------------------------------------------- video memory

uint64_t ReadDrmVideoMemory(const std::string &drmRoot) {
  namespace fs = std::filesystem;
  // A listing error ends the scan quietly and keeps the cards found so far.
  std::error_code ec;
  std::vector<fs::path> cards;
  for (fs::directory_iterator it(drmRoot, ec), end; !ec && it != end; it.increment(ec)) {
    // "card0" and "card12" pass; "card", "card0-HDMI-A-1" and "renderD128" do not.
    std::string name = it->path().filename().string();
    // "card0", not the connectors "card0-HDMI-A-1".
    if (name.rfind("card", 0) != 0 || name.size() == 4 ||
        name.find_first_not_of("0123456789", 4) != std::string::npos)
      continue;
    cards.push_back(it->path());
  }
  // Sorting is lexicographic on the path, so card10 comes before card2. The stable partition then
  // moves boot-display cards to the front without reordering either group.
  std::sort(cards.begin(), cards.end());
  // The card that drives the boot display first.
  std::stable_partition(cards.begin(), cards.end(), [](const fs::path &card) {
    uint64_t bootVga = 0;
    return ReadUnsignedFile(card / "device" / "boot_vga", bootVga) && bootVga == 1;
  });
  // The first card with a non-zero VRAM total wins; 0 means no card reported one.
  for (const fs::path &card : cards) {
    uint64_t total = 0;
    if (ReadUnsignedFile(card / "device" / "mem_info_vram_total", total) && total > 0) return total;
  }
  return 0;
}

// Fails when the monitor is null or unknown. The memory figure itself comes from
// GetVideoMemorySize(0) and does not depend on the monitor.
HRESULT QueryVideoControllerInfo(HMONITOR monitor, int64_t &videoMemory) {
  videoMemory = 0;
  MONITORINFO info;
  std::memset(&info, 0, sizeof(info));
  info.cbSize = sizeof(info);
  if (!monitor || !GetMonitorInfoA(monitor, &info)) return E_FAIL;
  uint64_t total = GetVideoMemorySize(0);
  if (total == 0) return E_FAIL;
  videoMemory = (int64_t)total;
  return S_OK;
}

// 0 and -1 mean no figure was given, and any other value is returned as is. Without a figure, the
// DRM total is used, then the platform's figure.
uint64_t GetVideoMemorySize(int64_t figure) {
  if (figure != 0 && figure != -1) return (uint64_t)figure;
  uint64_t total = ReadDrmVideoMemory("/sys/class/drm");
  return total ? total : PlatformGetVideoMemorySize();
}
