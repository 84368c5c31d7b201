#pragma once
// The description of the machine that the framework writes to the log at
// start-up, the adapter and device-caps blocks, the format lists of an adapter
// and the video-memory figure. Every line goes to GlobalLog.
//
// The facts are gathered first and written by separate functions, so that the
// texts can be checked with given facts.
#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------- processor

struct TCpuIdFacts {
  unsigned int uMaxLeaf = 0;          // EAX of leaf 0
  unsigned int uMaxExtendedLeaf = 0;  // EAX of leaf 0x80000000
  char szVendor[13] = {};             // EBX, EDX, ECX of leaf 0
  char szBrand[49] = {};              // leaves 0x80000002 to 0x80000004, as read
  DWORD dwLeaf1Ecx = 0;
  DWORD dwLeaf1Edx = 0;
  DWORD dwExtLeaf1Edx = 0;  // EDX of leaf 0x80000001
};

TCpuIdFacts ReadCpuIdFacts();
// "CPU: %s\n" or "CPU: %s (%s)\n".
std::string FormatCpuLine(const TCpuIdFacts &cpu);
// The feature names, each followed by a blank; empty when none.
std::string FormatCpuFeatures(const TCpuIdFacts &cpu);

struct TProcessorClock {
  unsigned int uCurrentMhz = 0;
  unsigned int uMaximumMhz = 0;
};

// Current and maximum clock of every logical processor; false with a status
// code when they cannot be read.
bool ReadProcessorClocks(std::vector<TProcessorClock> &clocks, LONG &status);

// --------------------------------------------------------- operating system

// What the version functions of a Windows system report.
struct TOSVersionFacts {
  DWORD dwPlatformId = VER_PLATFORM_WIN32_NT;
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  std::string sServicePack;  // szCSDVersion
  WORD wSuiteMask = 0;
  BYTE wProductType = VER_NT_WORKSTATION;
  bool bHaveProductInfo = false;  // GetProductInfo answered
  DWORD dwEdition = 0;            // its product type
  WORD wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  int iServerR2 = 0;  // GetSystemMetrics(SM_SERVERR2)
};

// Suite mask bits used by the description.
#ifndef VER_SUITE_ENTERPRISE
#define VER_SUITE_ENTERPRISE 0x00000002
#endif
#ifndef VER_SUITE_DATACENTER
#define VER_SUITE_DATACENTER 0x00000080
#endif
#ifndef VER_SUITE_PERSONAL
#define VER_SUITE_PERSONAL 0x00000200
#endif
#ifndef VER_SUITE_BLADE
#define VER_SUITE_BLADE 0x00000400
#endif
#ifndef VER_SUITE_STORAGE_SERVER
#define VER_SUITE_STORAGE_SERVER 0x00002000
#endif
#ifndef VER_SUITE_COMPUTE_SERVER
#define VER_SUITE_COMPUTE_SERVER 0x00004000
#endif
#ifndef VER_SUITE_WH_SERVER
#define VER_SUITE_WH_SERVER 0x00008000
#endif

const size_t kOSDescriptionSize = 256;

// The description of a Windows system ("Microsoft Windows 10 Pro (build
// 19045), 64-bit"); false for a system older than Windows 2000 or not NT.
// At most kOSDescriptionSize - 1 characters.
bool BuildOSDescription(const TOSVersionFacts &facts, char buffer[kOSDescriptionSize]);
// The description of the running system; false when it cannot be told.
bool GetOSDescription(char buffer[kOSDescriptionSize]);
// The description, or "Unsupported Windows version".
std::string GetOSDescriptionString();

// ----------------------------------------------------------- start-up block

struct TSystemInfoFacts {
  SYSTEMTIME LocalTime = {};
  unsigned int uEstimatedMhz = 0;
  TCpuIdFacts Cpu;
  bool bClocksRead = false;
  LONG lClockStatus = 0;
  std::vector<TProcessorClock> Clocks;
  std::string sOSDescription;
  bool bAdministrator = false;
  bool bHaveScreensaverActive = false;
  bool bScreensaverActive = false;
  bool bHaveScreensaverTimeout = false;
  int iScreensaverTimeout = 0;  // seconds
};

TSystemInfoFacts GatherSystemInfoFacts();
void WriteSystemInfo(const TSystemInfoFacts &facts);
// Gathers and writes the block: date, processor, clocks, system, rights and
// screensaver settings.
void LogSystemInfo();

// ------------------------------------------------------- adapter and device

// The lines of one adapter identifier. `videoMemoryBytes` is the total video
// memory (GetVideoMemorySize); 0 is logged as unknown.
void LogAdapterInfo(const D3DADAPTER_IDENTIFIER9 &identifier, uint64_t videoMemoryBytes);
// An empty line, the adapter lines, an empty line, one line per capability,
// an empty line.
void LogDeviceCaps(const D3DADAPTER_IDENTIFIER9 &identifier, uint64_t videoMemoryBytes, const D3DCAPS9 &caps);

// Supported formats of adapter 0 (HAL), one name a line; returns the count.
UINT LogSupportedTextureFormats(IDirect3D9 *d3d, DWORD usage, D3DFORMAT adapterFormat);
UINT LogDepthStencilFormats(IDirect3D9 *d3d, D3DFORMAT adapterFormat);

// ------------------------------------------------------------- video memory

// Bytes of video memory of the graphics card that drives `monitor`, into
// `videoMemory` (0 when not found). S_OK when a figure was found.
HRESULT QueryVideoControllerInfo(HMONITOR monitor, int64_t &videoMemory);
// `figure` when it is a found figure (neither 0 nor -1), else the total video
// memory found now; 0 when unknown.
uint64_t GetVideoMemorySize(int64_t figure);
// The total video memory that the DRM driver files below `drmRoot` (normally
// "/sys/class/drm") report, the boot display card first; 0 when none does.
uint64_t ReadDrmVideoMemory(const std::string &drmRoot);
