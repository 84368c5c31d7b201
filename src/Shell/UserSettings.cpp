// User settings: defaults, the registry store, display mode, texture
// filtering, language and file look-ups.
#include "Engine/D3DApplication/SystemInfo.h"
#include "Engine/Graphics/TextureLoader.h"
#include "Engine/Shell/UserSettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <platform/window.h>

#include "Engine/D3DApplication/D3DFormatToString.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/LanguageTable.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Shell/ScreensaverApp.h"
#include "Engine/Shell/UserOptions.h"
#include "Engine/Utils/SystemUtils.h"

// Accepts an optional run of leading spaces and tabs followed by a signed decimal number. Blank
// text, text with no digits, or a value outside int returns false and leaves value untouched.
// Characters after the digits are not checked, so "30x" yields 30. The long result is
// range-checked because long can be wider than int.
bool ParseFPSLimit(const std::string &text, int &value) {
  const char *begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  if (!*begin) return false;
  char *end = nullptr;
  // errno is cleared first because strtol sets it only on overflow; a stale ERANGE would reject a
  // valid number.
  errno = 0;
  long parsed = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed > INT_MAX || parsed < INT_MIN) return false;
  value = static_cast<int>(parsed);
  return true;
}

namespace {

// Tells a key that exists but failed to load apart from a key that was never created. The handle
// is opened only for this test and is closed at once.
bool KeyExists(HKEY root, const std::string &path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The printf conversions of a format, in order ("%%" excluded).
std::string Conversions(const std::string &format) {
  std::string result;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    size_t j = i + 1;
    if (j < format.size() && format[j] == '%') {
      i = j;
      continue;
    }
    while (j < format.size() && std::strchr("-+ #0123456789.*lhLqjzt", format[j])) ++j;
    if (j >= format.size()) return "?";  // a dangling '%'
    result += format.substr(i, j - i + 1);
    result += '|';
    i = j;
  }
  return result;
}

}  // namespace

// The translated loading text is used only when its conversions match the English ones exactly, so
// the single int argument given to printf still matches. "Laden... %.1i%%" passes. "Laden... %s",
// or a text with a dangling '%' (which yields "?"), falls back to English.
std::string ChooseLoadingFormat(const std::string &translated) {
  static const char kEnglish[] = "Loading... %.1i%%";
  return Conversions(translated) == Conversions(kEnglish) ? translated : kEnglish;
}

// Writes the built-in defaults into m_Settings. ReadSettings runs this before loading the
// registry, so a stored value replaces a default, and a name missing from the store keeps it.
void CScreensaverApp::InitDefaultSettings() {
  static const struct {
    const char *name;
    int value;
  } kDefaults[] = {
      {"EnableMultiMonitorMode", 1},  {"ShowBlackScreens", 1},       {"ShowFPS", 0},
      {"GammaControl", 50},           {"DisableOnMouseActivate", 1}, {"SoundsVolumePercentage", 100},
      {"MusicVolumePercentage", 100}, {"DisableSound", 0},           {"DisableMusic", 0},
      {"MonitorAspectRatio", 4},      {"WidescreenMode", 0},         {"HighQualityTextures", 1},
  };
  for (const auto &entry : kDefaults) m_Settings.Get(entry.name) = Node::TEntry(entry.value);
}

// Machine-wide values first, then the user's own over them: what the shell
// writes lives under the user's root.
int CScreensaverApp::ReadSettings() {
  LogPrintf(GlobalLog, "Reading m_Settings\n");
  InitDefaultSettings();
  // The copy is taken before loading, so it holds only defaults. KeepSettingsInRange uses it to
  // put back the default of a setting whose stored value is out of range.
  const Node defaults = m_Settings;
  // A GraphicsQuality present at this point was set before the registry load, hence the
  // "Autodetected" log line.
  if (m_Settings.Has("GraphicsQuality", Node::KindInt))
    LogPrintf(GlobalLog, "Autodetected graphics quality: %i\n", m_Settings.Get("GraphicsQuality").GetInt());
  std::string key = GetSettingsKeyPath(m_strScreensaverName);
  // Both loads run whatever the other returns. The branch below is taken only when neither one
  // loaded.
  bool machine = m_Settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, key.c_str());
  bool user = m_Settings.LoadFromRegistry(HKEY_CURRENT_USER, key.c_str());
  if (!machine && !user) {
    // A first run has no key yet: that is no fault.
    if (KeyExists(HKEY_LOCAL_MACHINE, key) || KeyExists(HKEY_CURRENT_USER, key))
      LogPrintf(GlobalLog, "Warning: Can't load m_Settings!\n");
    else if (!m_bNoSettingsLogged)
      LogPrintf(GlobalLog, "No settings stored yet: the defaults are used\n");
    // This is set on both paths, so the "no settings" line appears at most once, even though
    // InitDisplaySettings runs ReadSettings again. The warning has no such guard.
    m_bNoSettingsLogged = true;
  }
  // What the program cannot use gives way to the default, once named in the
  // log.
  KeepSettingsInRange(m_Settings, defaults, kMaxAdapters, [this](const std::string &line) {
    // m_SettingProblemsLogged lasts across readings, so the second reading from
    // InitDisplaySettings finds its lines already there and logs nothing new.
    if (m_SettingProblemsLogged.insert(line).second) LogPrintf(GlobalLog, "%s\n", line.c_str());
  });
  // This runs after the range check, so the values it applies are not passed through
  // KeepSettingsInRange here.
  ApplyCommandLineSettings();
  return 0;
}

// The settings are read a second time here: the first reading (in Create)
// chose the monitor and adapter with the defaults of an unknown adapter, and
// the scene application's defaults depend on the adapter found since. The
// store is read again over them, so a stored value still wins.
HRESULT CScreensaverApp::InitDisplaySettings() {
  ReadSettings();
  if (m_Settings.Has("GraphicsQuality", Node::KindInt))
    LogPrintf(GlobalLog, "Setting graphics quality: %i\n", m_Settings.Get("GraphicsQuality").GetInt());
  // The tuning value is truncated to int. Wallpaper mode and host-window mode below override it to
  // windowed regardless.
  m_bWindowed = static_cast<int>(m_TuningControl.GetValue("Windowed", 0.0f));
  if (m_bWallpaperMode) {
    LogPrintf(GlobalLog, "Switching to windowed mode\n");
    m_bWindowed = 1;
  }
  if (m_bHostWindowMode) {
    LogPrintf(GlobalLog, "Drawing into the host window (%ix%i)\n", m_iCreationWidth, m_iCreationHeight);
    m_bWindowed = 1;
    // Host-window mode also switches off multi-monitor and multihead drawing; wallpaper mode
    // leaves both as they are.
    m_bMultiMonitorMode = FALSE;
    m_bMultihead = FALSE;
  }
  SelectVideoMode(m_uCurrentAdapterOrdinal);
  return S_OK;
}

// Each setting of the adapter's number, else the unnumbered one.
int CScreensaverApp::ReadVideoModeSettings(UINT adapter, D3DDISPLAYMODE &mode) {
  // For adapter 1, "ModeWidth1" is read when present, otherwise "ModeWidth"; the height, format
  // and return value are chosen the same way. The refresh rate is not stored and is set to 0.
  const std::string n = std::to_string(adapter);
  mode.Width = m_Settings.GetOr("ModeWidth" + n, "ModeWidth").GetInt();
  mode.Height = m_Settings.GetOr("ModeHeight" + n, "ModeHeight").GetInt();
  mode.RefreshRate = 0;
  mode.Format = static_cast<D3DFORMAT>(m_Settings.GetOr("ModeFormat" + n, "ModeFormat").GetInt());
  return m_Settings.GetOr("UseDesktopRes" + n, "UseDesktopRes").GetInt();
}

void CScreensaverApp::SelectVideoMode(UINT adapter) {
  // An ordinal beyond the enumerated adapters changes and logs nothing.
  if (adapter >= m_dwNumAdapters) return;
  TAdapterInfo &info = m_Adapters[adapter];
  TDeviceInfo &device = info.devices[info.dwCurrentDevice];
  device.dwCurrentMode = 0;
  D3DDISPLAYMODE mode;
  int useDesktop = ReadVideoModeSettings(adapter, mode);
  // With no display the virtual monitor has no modes of its own to switch to:
  // rendering at its size keeps the picture's proportions.
  if (!PlatformHasDisplay()) useDesktop = 1;
  // The stored mode gives way to the adapter's desktop mode when desktop resolution is asked for,
  // when no display is present, or in wallpaper mode. FindModeIndex then looks up whichever mode
  // is left.
  if (useDesktop || m_bWallpaperMode) mode = info.d3ddmDesktop;
  device.dwCurrentMode = FindModeIndex(adapter, mode);
  const char *monitor = "";
  // When several monitors share the adapter, the last match names it. When none matches, the name
  // stays empty.
  for (DWORD i = 0; i < m_dwNumMonitors; ++i)
    if (m_Monitors[i].iAdapter == static_cast<int>(info.uOrdinal)) monitor = m_Monitors[i].strMonitor;
  LogPrintf(GlobalLog, "Monitor %s:\n", monitor);
  LogPrintf(GlobalLog,
            useDesktop ? "Setting desktop resolution: %ux%ux%s\n" : "Setting video mode: %ux%ux%s\n",
            mode.Width, mode.Height, D3DFormatToString(mode.Format));
  // The format lists need the Direct3D object and are skipped without it; the mode above is chosen
  // either way.
  if (m_pD3D) {
    const char *format = D3DFormatToString(mode.Format);
    LogPrintf(GlobalLog, "Supported texture formats for %s:\n", format);
    LogSupportedTextureFormats(m_pD3D, 0, mode.Format);
    LogPrintf(GlobalLog, "Supported depth/stencil buffer formats for %s:\n", format);
    LogDepthStencilFormats(m_pD3D, mode.Format);
    LogPrintf(GlobalLog, "Supported render target texture formats for %s:\n", format);
    LogSupportedTextureFormats(m_pD3D, D3DUSAGE_RENDERTARGET, mode.Format);
  }
  LogPrintf(GlobalLog, "\n");
}

void CScreensaverApp::ApplyTextureSettings() {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  const D3DCAPS9 &caps = m_d3dCaps;
  // For each of the 8 sampler stages, the magnification and minification filters each take the
  // best filter the device reports. Anisotropic is used only when DisableAnisotropicFiltering is 0
  // and the device supports it; otherwise linear, otherwise point. With none of these caps, the
  // stage is left as it was.
  DWORD filter = caps.TextureFilterCaps;
  bool anisotropic = m_Settings.Get("DisableAnisotropicFiltering").GetInt() == 0;
  for (DWORD stage = 0; stage < 8; ++stage) {
    if (anisotropic && (filter & D3DPTFILTERCAPS_MAGFANISOTROPIC))
      cache->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
    else if (filter & D3DPTFILTERCAPS_MAGFLINEAR)
      cache->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    else if (filter & D3DPTFILTERCAPS_MAGFPOINT)
      cache->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    if (anisotropic && (filter & D3DPTFILTERCAPS_MINFANISOTROPIC))
      cache->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
    else if (filter & D3DPTFILTERCAPS_MINFLINEAR)
      cache->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    else if (filter & D3DPTFILTERCAPS_MINFPOINT)
      cache->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  }
  if (caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) {
    // The device ID checked is always the first adapter's, whichever adapter is current. With no
    // adapters it is 0, which is not in the list.
    DWORD id = m_dwNumAdapters ? m_Adapters[0].d3dAdapterIdentifier.DeviceId : 0;
    bool badMipDevice = id == 0x20 || id == 0x28 || id == 0x29 || id == 0x2C || id == 0x2D || id == 0xA0;
    DWORD mip = D3DTEXF_NONE;
    // Mip filtering is linear when supported and the device is not one of the listed IDs,
    // otherwise point. With neither cap set, no mip filter is written.
    if ((filter & D3DPTFILTERCAPS_MIPFLINEAR) && !badMipDevice)
      mip = D3DTEXF_LINEAR;
    else if (filter & D3DPTFILTERCAPS_MIPFPOINT)
      mip = D3DTEXF_POINT;
    if (mip != D3DTEXF_NONE)
      for (DWORD stage = 0; stage < 8; ++stage) cache->SetSamplerState(stage, D3DSAMP_MIPFILTER, mip);
  }
  static const struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } kStates[] = {
      {D3DRS_NORMALIZENORMALS, TRUE},
      {D3DRS_DITHERENABLE, FALSE},
      {D3DRS_SPECULARENABLE, FALSE},
      {D3DRS_ZENABLE, D3DZB_TRUE},
      {D3DRS_LIGHTING, TRUE},
      {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
      {D3DRS_ALPHABLENDENABLE, TRUE},
      {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
      {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
      {D3DRS_FOGENABLE, FALSE},
      {D3DRS_CLIPPING, TRUE},
      {D3DRS_RANGEFOGENABLE, TRUE},
      {D3DRS_ALPHATESTENABLE, TRUE},
      {D3DRS_ALPHAFUNC, D3DCMP_GREATER},
      {D3DRS_ALPHAREF, 0},
  };
  // The same fixed render states go through the state cache on every call, whatever the settings.
  for (const auto &s : kStates) cache->SetRenderState(s.state, s.value);

  int mipLevels = static_cast<int>(m_TuningControl.GetValue("MipMapNumber", 0.0f));
  // A tuning value of 0 or below passes 0 to SetTextureMipLevels.
  SetTextureMipLevels(static_cast<UINT>(mipLevels > 0 ? mipLevels : 0));
}

std::string CScreensaverApp::GetLanguage() { return ReadUserLanguage(m_strScreensaverName); }

std::string CScreensaverApp::GetLocalizedString(const std::string &text) {
  // The language is chosen on the first call only. A later change to the stored language takes
  // effect in the next process.
  static bool chosen = false;
  if (!chosen) {
    chosen = true;
    GlobalLanguageTable.SetLanguage(GetLanguage().c_str());
    GlobalLanguageTable.SetTextBlock("Screensaver");
  }
  return TranslateString(text);
}

std::string CScreensaverApp::LocalizedToUtf8(const std::string &text) {
  return GlobalLanguageTable.ToUtf8(text);
}

std::string CScreensaverApp::FindInstalledFile(const std::string &name) {
  std::vector<std::string> candidates;
  char path[MAX_PATH + 1] = {0};
  // The buffer holds MAX_PATH + 1 zeroed chars and the call may write at most MAX_PATH, so the
  // string stays terminated even when truncated.
  if (GetModuleFileNameA(nullptr, path, MAX_PATH)) {
    std::string program = path;
    size_t slash = program.find_last_of("/\\");
    if (slash != std::string::npos) candidates.push_back(program.substr(0, slash + 1) + name);
  }
  std::string appPath;
  if (SUCCEEDED(RegReadString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(m_strScreensaverName).c_str(), "AppPath",
                              appPath, IsWow64())) &&
      !appPath.empty())
    candidates.push_back(appPath + "\\" + name);
  char current[MAX_PATH + 1] = {0};
  if (GetCurrentDirectoryA(MAX_PATH, current)) candidates.push_back(std::string(current) + "\\" + name);
  // Candidates are tried in this order: the program's folder, then AppPath from the machine key,
  // then the current directory. The first that exists wins, and an empty string means none does.
  for (const std::string &candidate : candidates)
    if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  return std::string();
}

std::string CScreensaverApp::FindExternalSceneFile() {
  std::string path = FindInstalledFile(m_strProductId + ".sss");
  // Returns the folder including its trailing separator, not the path of the file.
  if (!path.empty()) return path.substr(0, path.find_last_of("/\\") + 1);
  LogPrintf(GlobalLog, "ERROR: Can't find external SSS file\n");
  const std::string logFile = GlobalLog.GetFileName();
  // The log is closed before the new process starts and reopened only when the launch fails. When
  // the launch succeeds, this process exits with code 1.
  GlobalLog.Close();
  // Started from an argument vector, never through a shell.
  const std::string program = GetProgramPath();
  const std::string commandLine = "\"" + program + "\" /SHOWNORES";
  if (!program.empty() && LaunchProcess(program.c_str(), commandLine.c_str(), false)) std::exit(1);
  // This run goes on, and so does its log.
  if (!logFile.empty()) GlobalLog.Open(logFile.c_str(), true);
  LogPrintf(GlobalLog, "FAILED to start %s\n", commandLine.c_str());
  return std::string();
}
