// Default settings chosen from the graphics adapter in use.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "Engine/D3DApplication/SystemInfo.h"
#include "Engine/Utils/Log.h"
#include "FrostmereApp.h"

namespace {

const DWORD kVendorA = 0x10DE;
const DWORD kVendorB = 0x1002;

// A renderer that draws on the processor: it reports no video memory, and
// its speed follows the cores it may use.
bool IsSoftwareRenderer(const char *description) {
  std::string text(description);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char *name : {"llvmpipe", "softpipe", "swrast", "software"})
    if (text.find(name) != std::string::npos) return true;
  return false;
}

}  // namespace

// Before the adapters are enumerated the caps and the identifier read as
// zero, which gives the defaults of an unknown adapter.
void CFrostmereApp::InitDefaultSettings() {
  CScreensaverApp::InitDefaultSettings();

  const int64_t megabytes = static_cast<int64_t>(GetVideoMemorySize(m_iVideoMemory) / 1048576);
  const int ps = GetPixelShaderVersion();
  const DWORD vendor =
      m_dwAdapter < m_dwNumAdapters ? m_Adapters[m_dwAdapter].d3dAdapterIdentifier.VendorId : 0;
  const bool software = m_dwAdapter < m_dwNumAdapters &&
                        IsSoftwareRenderer(m_Adapters[m_dwAdapter].d3dAdapterIdentifier.Description);
  auto set = [this](const char *name, int value) { m_Settings.Get(name) = Node::TEntry(value); };

  set("GraphicsQuality", 0);
  if ((vendor == kVendorA || vendor == kVendorB) && ps >= 20) {
    set("UseDesktopRes", 0);
    if (megabytes > 256) {
      set("GraphicsQuality", m_d3dCaps.MaxTextureWidth >= 8192 ? 4 : 3);
      set("UseDesktopRes", 1);
    } else if (megabytes > 128) {
      set("GraphicsQuality", 3);
      set("UseDesktopRes", 1);
    } else if (megabytes > 64) {
      set("GraphicsQuality", 2);
    } else {
      set("GraphicsQuality", 1);
    }
    set("ModeWidth", 1024);
    set("ModeHeight", 768);
    set("ModeFormat", D3DFMT_X8R8G8B8);
  } else {
    // A software renderer, measured on two rasteriser threads at 1280x720:
    // quality 1 (snowfall, simple water) costs about what 0 does, 70-80 ms of
    // processor time a frame; quality 2 three times as much.
    set("GraphicsQuality", (software && ps >= 20) || (ps >= 14 && megabytes > 64) ? 1 : 0);
    set("ModeWidth", 800);
    set("ModeHeight", 600);
    set("ModeFormat", D3DFMT_X8R8G8B8);
    set("UseDesktopRes", 0);
  }
  if (megabytes < 16 && !software) set("ModeFormat", D3DFMT_R5G6B5);
  // The environment may choose the quality a first run starts with (for
  // benchmarks and headless runs, where no settings program stores one).
  if (const char *text = std::getenv("FROSTMERE_GRAPHICS_QUALITY")) {
    char *end = nullptr;
    const long quality = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && quality >= 0 && quality <= 4)
      set("GraphicsQuality", static_cast<int>(quality));
    else
      LogPrintf(GlobalLog, "FROSTMERE_GRAPHICS_QUALITY \"%s\" is not 0 to 4: ignored\n", text);
  }

  set("MusicVolumePercentage", 60);
  set("SoundsVolumePercentage", 80);
  set("CameraRockingPercentage", 100);
  set("CameraTourSpeedPercentage", 100);
  set("ShowPeople", 1);
}
