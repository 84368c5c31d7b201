// Monitors, adapters with their modes, and the device with its fallbacks.
#include <dxerr.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Engine/D3DApplication/D3DApp.h"
#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/DirectInputMouse.h"
#include "Engine/Utils/Log.h"

namespace {

// Limits the distinct modes collected per adapter. The limit is shared by both enumerated formats,
// so the second format may get fewer modes or none.
const unsigned kMaxCandidateModes = 115;

// One distinct width, height and format seen while enumerating, before the device checks turn it
// into mode entries.
struct TCandidateMode {
  UINT width, height;
  D3DFORMAT format;
};

}  // namespace

// Maps a Direct3D adapter ordinal to its slot in m_Adapters. kMaxAdapters means not found, which
// callers catch by comparing with m_dwNumAdapters.
DWORD CD3DApplication::FindAdapterEntry(UINT ordinal) const {
  for (DWORD i = 0; i < m_dwNumAdapters; ++i)
    if (m_Adapters[i].uOrdinal == ordinal) return i;
  return kMaxAdapters;
}

// Finds the monitor slot whose adapter ordinal matches. kMaxMonitors means none, and -1 matches
// monitors that have no adapter.
DWORD CD3DApplication::FindMonitorWindowEntry(int adapter) const {
  for (DWORD i = 0; i < m_dwNumMonitors; ++i)
    if (m_Monitors[i].iAdapter == adapter) return i;
  return kMaxMonitors;
}

// Fills m_Monitors from the display devices attached to the desktop. Adapter matching reads
// m_Adapters, so adapters should be enumerated first, or every iAdapter stays -1.
void CD3DApplication::EnumerateMonitors() {
  m_dwNumMonitors = 0;
  DISPLAY_DEVICEA device;
  for (DWORD d = 0; m_dwNumMonitors < kMaxMonitors; ++d) {
    std::memset(&device, 0, sizeof(device));
    device.cb = sizeof(device);
    // Enumeration ends at the first index with no device, or when every monitor slot is used.
    if (!EnumDisplayDevicesA(nullptr, d, &device, 0)) break;
    if (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;

    DISPLAY_DEVICEA monitorDevice;
    std::memset(&monitorDevice, 0, sizeof(monitorDevice));
    monitorDevice.cb = sizeof(monitorDevice);
    // Asks for the first monitor on this display device, only for its description; if the call
    // fails, the zeroed structure is kept.
    EnumDisplayDevicesA(device.DeviceName, 0, &monitorDevice, 0);

    TMonitorInfo &monitor = m_Monitors[m_dwNumMonitors];
    std::memset(&monitor, 0, sizeof(monitor));
    std::snprintf(monitor.strAdapter, sizeof(monitor.strAdapter), "%s", device.DeviceString);
    std::snprintf(monitor.strMonitor, sizeof(monitor.strMonitor), "%s", monitorDevice.DeviceString);
    monitor.iAdapter = -1;
    for (DWORD a = 0; a < m_dwNumAdapters; ++a) {
      if (std::strcmp(m_Adapters[a].d3dAdapterIdentifier.DeviceName, device.DeviceName) == 0) {
        monitor.iAdapter = (int)m_Adapters[a].uOrdinal;
        break;
      }
    }
    // A device off the desktop is skipped by clearing its slot without advancing the count, so the
    // next device reuses the slot.
    if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) {
      std::memset(&monitor, 0, sizeof(monitor));
      continue;
    }
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    EnumDisplaySettingsA(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode);
    if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) {
      // The primary device is pinned to the origin.
      monitor.rc.left = 0;
      monitor.rc.top = 0;
    } else {
      monitor.rc.left = mode.dmPosition.x;
      monitor.rc.top = mode.dmPosition.y;
    }
    // The rectangle comes from the current mode: position 1920,0 with 1280x1024 gives left 1920,
    // top 0, right 3200, bottom 1024.
    monitor.rc.right = monitor.rc.left + (LONG)mode.dmPelsWidth;
    monitor.rc.bottom = monitor.rc.top + (LONG)mode.dmPelsHeight;
    // Null when no monitor covers the rectangle; such monitors get no extra window in
    // CreateWindowsAndDevice.
    monitor.hMonitor = MonitorFromRect(&monitor.rc, MONITOR_DEFAULTTONULL);
    monitor.dwRefreshRate = mode.dmDisplayFrequency;
    LogPrintf(GlobalLog, "Monitor %u found. l: %i r: %i t: %i b: %i %u Hz\n", (unsigned)m_dwNumMonitors,
              (int)monitor.rc.left, (int)monitor.rc.right, (int)monitor.rc.top, (int)monitor.rc.bottom,
              (unsigned)monitor.dwRefreshRate);
    ++m_dwNumMonitors;
  }
}

// Takes the first candidate, in table order, that meets the minimum depth and stencil bits. It
// must also be usable as a depth surface with the adapter format and match that format as render
// target. With a minimum of 1 stencil bit, D32 and D24X8 are skipped and D24S8 is tried first. It
// returns false and leaves the output untouched when no candidate qualifies.
bool CD3DApplication::FindDepthStencilFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                             D3DFORMAT *depthStencilFormat) {
  struct TCandidate {
    D3DFORMAT format;
    DWORD maxDepth, maxStencil;
  };
  static const TCandidate kCandidates[] = {
      {D3DFMT_D32, 32, 0},     {D3DFMT_D24X8, 24, 0}, {D3DFMT_D24S8, 24, 8},
      {D3DFMT_D24X4S4, 24, 4}, {D3DFMT_D16, 16, 0},   {D3DFMT_D15S1, 15, 1},
  };
  for (const TCandidate &c : kCandidates) {
    if (m_dwMinDepthBits > c.maxDepth || m_dwMinStencilBits > c.maxStencil) continue;
    if (FAILED(m_pD3D->CheckDeviceFormat(adapter, deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                         D3DRTYPE_SURFACE, c.format)))
      continue;
    if (FAILED(m_pD3D->CheckDepthStencilMatch(adapter, deviceType, adapterFormat, adapterFormat, c.format)))
      continue;
    *depthStencilFormat = c.format;
    return true;
  }
  return false;
}

// Returns the index of the first mode with matching size and format. It searches every device of
// the adapter but returns only the mode index. 0 means both "not found" and "adapter out of
// range", and is also the first mode.
DWORD CD3DApplication::FindModeIndex(DWORD adapterEntry, const D3DDISPLAYMODE &mode) {
  if (adapterEntry >= m_dwNumAdapters) return 0;
  const TAdapterInfo &adapter = m_Adapters[adapterEntry];
  for (DWORD d = 0; d < adapter.dwNumDevices; ++d) {
    const TDeviceInfo &device = adapter.devices[d];
    for (DWORD m = 0; m < device.dwNumModes; ++m) {
      const TModeInfo &info = device.modes[m];
      if (info.Width == mode.Width && info.Height == mode.Height && info.Format == mode.Format) return m;
    }
  }
  return 0;
}

// Builds one HAL device entry per usable adapter, from candidate modes in two formats plus the
// desktop format. Adapters are filtered by pixel shader version, and formats by vertex processing
// acceptance and by depth format. A rejected adapter does not advance m_dwNumAdapters, so its slot
// is cleared and reused. The first kept adapter ends up selected, windowed, at its desktop mode.
HRESULT CD3DApplication::EnumerateAdapters() {
  m_dwNumAdapters = 0;
  UINT adapterCount = m_pD3D->GetAdapterCount();
  for (UINT a = 0; a < adapterCount && m_dwNumAdapters < kMaxAdapters; ++a) {
    TAdapterInfo &adapter = m_Adapters[m_dwNumAdapters];
    std::memset(&adapter, 0, sizeof(adapter));
    adapter.uOrdinal = a;
    m_pD3D->GetAdapterIdentifier(a, 0, &adapter.d3dAdapterIdentifier);
    m_pD3D->GetAdapterDisplayMode(a, &adapter.d3ddmDesktop);

    // The desktop format is always checked, so windowed use can be confirmed even when neither
    // enumerated format matches it.
    std::vector<D3DFORMAT> formats{adapter.d3ddmDesktop.Format};
    std::vector<TCandidateMode> modes;
    for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8}) {
      UINT count = m_pD3D->GetAdapterModeCount(a, format);
      // Stops at the shared cap of 115 modes.
      for (UINT m = 0; m < count && modes.size() < kMaxCandidateModes; ++m) {
        D3DDISPLAYMODE mode;
        if (FAILED(m_pD3D->EnumAdapterModes(a, format, m, &mode))) continue;
        // Modes below 640x480 are not offered, except the one the screen
        // shows (a small virtual monitor renders at its own size).
        bool desktop = mode.Width == adapter.d3ddmDesktop.Width &&
                       mode.Height == adapter.d3ddmDesktop.Height &&
                       mode.Format == adapter.d3ddmDesktop.Format;
        if ((mode.Width < 640 || mode.Height < 480) && !desktop) continue;
        // The same size and format can appear more than once, for example at several refresh
        // rates; duplicates are dropped because refresh rate is not kept.
        bool listed = std::any_of(modes.begin(), modes.end(), [&](const TCandidateMode &c) {
          return c.width == mode.Width && c.height == mode.Height && c.format == mode.Format;
        });
        if (listed) continue;
        modes.push_back({mode.Width, mode.Height, mode.Format});
        if (std::find(formats.begin(), formats.end(), mode.Format) == formats.end())
          formats.push_back(mode.Format);
      }
    }
    // Sorted by width, then height; for the same size, the format with the larger enum value comes
    // first.
    std::sort(modes.begin(), modes.end(), [](const TCandidateMode &x, const TCandidateMode &y) {
      if (x.width != y.width) return x.width < y.width;
      if (x.height != y.height) return x.height < y.height;
      return (DWORD)x.format > (DWORD)y.format;
    });

    TDeviceInfo &device = adapter.devices[0];
    device.DeviceType = D3DDEVTYPE_HAL;
    m_pD3D->GetDeviceCaps(a, D3DDEVTYPE_HAL, &device.d3dCaps);
    device.strDesc = "HAL";
    device.dwNumModes = 0;
    device.dwCurrentMode = 0;
    device.bWindowed = FALSE;
    device.MultiSampleType = D3DMULTISAMPLE_NONE;
    DWORD psVersion = device.d3dCaps.PixelShaderVersion;
    // Packs the version's major and minor bytes as major * 10 + minor: version 2.1 gives 21 and
    // 3.0 gives 30, on the same scale as m_iMinPixelShaderVersion.
    int ps = (int)((psVersion >> 8) & 0xFF) * 10 + (int)(psVersion & 0xFF);
    // The adapter stays uncounted, so the next adapter reuses this slot.
    if (ps < m_iMinPixelShaderVersion) continue;

    struct TConfirmed {
      D3DFORMAT format;
      DWORD behavior;
      D3DFORMAT depthStencil;
    };
    std::vector<TConfirmed> confirmed;
    for (D3DFORMAT format : formats) {
      // Each format must work as both display and back buffer format in full screen.
      if (FAILED(m_pD3D->CheckDeviceType(a, D3DDEVTYPE_HAL, format, format, FALSE))) continue;
      DWORD behavior = 0;
      bool accepted = false;
      bool vertexShaders = ((device.d3dCaps.VertexShaderVersion >> 8) & 0xFF) != 0;
      // Hardware vertex processing is tried when the adapter has hardware transform and lighting
      // and, if m_bVertexShaderForHWVP is set, vertex shaders. Software processing is the
      // fallback, and a format that neither choice accepts is dropped.
      if ((device.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
          (!m_bVertexShaderForHWVP || vertexShaders)) {
        behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        accepted = SUCCEEDED(AcceptDeviceCaps(&device.d3dCaps, behavior, format));
      }
      if (!accepted) {
        behavior = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
        accepted = SUCCEEDED(AcceptDeviceCaps(&device.d3dCaps, behavior, format));
      }
      if (!accepted) continue;
      D3DFORMAT depthStencil = D3DFMT_UNKNOWN;
      // When a depth buffer is wanted, a format without a matching depth-stencil format is
      // dropped.
      if (m_bUseDepthBuffer && !FindDepthStencilFormat(a, D3DDEVTYPE_HAL, format, &depthStencil)) continue;
      confirmed.push_back({format, behavior, depthStencil});
    }

    for (const TCandidateMode &mode : modes) {
      for (const TConfirmed &c : confirmed) {
        // Each sorted mode is listed once if its format was confirmed, carrying that format's
        // behavior and depth format, up to 150 entries.
        if (c.format != mode.format || device.dwNumModes >= 150) continue;
        device.modes[device.dwNumModes++] = {mode.width, mode.height, mode.format, c.behavior,
                                             c.depthStencil};
      }
    }
    // Windowed rendering needs the desktop format confirmed, and it becomes the default when it
    // is.
    for (const TConfirmed &c : confirmed) {
      if (c.format == adapter.d3ddmDesktop.Format) {
        device.bCanDoWindowed = TRUE;
        device.bWindowed = TRUE;
      }
    }
    // An adapter with no listed modes is dropped.
    if (device.dwNumModes > 0) {
      adapter.dwNumDevices = 1;
      ++m_dwNumAdapters;
    }
  }

  if (m_dwNumAdapters == 0) return D3DAPPERR_NOCOMPATIBLEDEVICES;

  D3DDISPLAYMODE desktop;
  std::memset(&desktop, 0, sizeof(desktop));
  // Re-reads the first kept adapter's desktop mode to pick its current mode; when that mode is not
  // listed, FindModeIndex gives 0, the first mode.
  m_pD3D->GetAdapterDisplayMode(m_Adapters[0].uOrdinal, &desktop);
  m_dwAdapter = 0;
  m_Adapters[0].dwCurrentDevice = 0;
  DWORD index = FindModeIndex(0, desktop);
  m_Adapters[0].devices[0].dwCurrentMode = index < m_Adapters[0].devices[0].dwNumModes ? index : 0;
  m_bWindowed = TRUE;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Device creation

HRESULT CD3DApplication::CreateWindowsAndDevice() {
  // Resolves the chosen adapter ordinal to its enumerated entry, whose current device and mode
  // supply the depth format, behavior and full-screen size used below.
  DWORD entry = FindAdapterEntry(m_uCurrentAdapterOrdinal);
  if (entry >= m_dwNumAdapters) {
    LogPrintf(GlobalLog, "Error: no adapter entry for adapter %u\n", m_uCurrentAdapterOrdinal);
    return D3DAPPERR_NOCOMPATIBLEDEVICES;
  }
  m_dwAdapter = entry;
  TAdapterInfo &adapter = m_Adapters[entry];
  TDeviceInfo &device = adapter.devices[adapter.dwCurrentDevice];
  TModeInfo &mode = device.modes[device.dwCurrentMode];

  // Called before any present parameter is filled in.
  OnBeforeCreateDevice();
  // Multihead turns vsync off for the parameters built here.
  if (m_bMultihead) m_bVSync = false;

  std::memset(&m_d3dpp, 0, sizeof(m_d3dpp));
  m_d3dpp.BackBufferCount = 1;
  m_d3dpp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  m_d3dpp.Windowed = m_bWindowed;
  // In multihead mode the automatic depth buffer is off; FinishDeviceCreation creates one sized to
  // the main monitor instead.
  m_d3dpp.EnableAutoDepthStencil = (!m_bMultihead && m_bUseDepthBuffer) ? TRUE : FALSE;
  m_d3dpp.AutoDepthStencilFormat = mode.DepthStencilFormat;
  m_d3dpp.hDeviceWindow = m_hWnd;
  m_d3dpp.Flags = 0;
  m_d3dpp.FullScreen_RefreshRateInHz = 0;
  DWORD levels = 0;
  // The check uses the desktop format even when the full-screen mode's format differs.
  HRESULT multisample = m_bAntialiasing ? m_pD3D->CheckDeviceMultiSampleType(
                                              m_uCurrentAdapterOrdinal, device.DeviceType,
                                              adapter.d3ddmDesktop.Format, m_bWindowed, D3DMULTISAMPLE_NONMASKABLE, &levels)
                                        : D3D_OK;
  // A multisample type the adapter refuses falls back to none.
  if (m_bAntialiasing && (FAILED(multisample) || levels == 0))
    LogPrintf(GlobalLog, "Antialiasing is not available: %s\n",
              FAILED(multisample) ? DXGetErrorString(multisample) : "no quality levels");
  if (m_bAntialiasing && SUCCEEDED(multisample) && levels > 0) {
    m_d3dpp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
    // Quality is clamped to what the adapter reports: 4 levels and a requested 7 give 3.
    m_d3dpp.MultiSampleQuality = std::min(m_dwMultisampleQuality, levels - 1);
  } else {
    m_d3dpp.MultiSampleType = D3DMULTISAMPLE_NONE;
    m_d3dpp.MultiSampleQuality = 0;
  }
  m_d3dpp.PresentationInterval = m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;

  // Back buffer size is the desktop size for active wallpaper output, the client area when
  // windowed, and otherwise the selected mode.
  if (m_bWallpaperMode && m_bWallpaperOutputActive) {
    m_d3dpp.BackBufferWidth = adapter.d3ddmDesktop.Width;
    m_d3dpp.BackBufferHeight = adapter.d3ddmDesktop.Height;
    m_d3dpp.BackBufferFormat = adapter.d3ddmDesktop.Format;
  } else if (m_bWindowed) {
    m_d3dpp.BackBufferWidth = (UINT)(m_rcWindowClient.right - m_rcWindowClient.left);
    m_d3dpp.BackBufferHeight = (UINT)(m_rcWindowClient.bottom - m_rcWindowClient.top);
    m_d3dpp.BackBufferFormat = adapter.d3ddmDesktop.Format;
  } else {
    m_d3dpp.BackBufferWidth = mode.Width;
    m_d3dpp.BackBufferHeight = mode.Height;
    m_d3dpp.BackBufferFormat = mode.Format;
  }

  UINT adapterOrdinal = m_uCurrentAdapterOrdinal;
  D3DDEVTYPE deviceType = device.DeviceType;
  DWORD behavior = mode.dwBehavior;
  UINT count = m_pD3D->GetAdapterCount();
  // An adapter whose description contains the searched text replaces the selected adapter, with
  // the reference device type and hardware vertex processing; only the first such adapter is used.
  for (UINT a = 0; a < count; ++a) {
    D3DADAPTER_IDENTIFIER9 id;
    std::memset(&id, 0, sizeof(id));
    if (SUCCEEDED(m_pD3D->GetAdapterIdentifier(a, 0, &id)) && std::strstr(id.Description, "PerfHUD")) {
      adapterOrdinal = a;
      deviceType = D3DDEVTYPE_REF;
      behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
      break;
    }
  }

  DWORD mainMonitor = FindMonitorWindowEntry((int)m_uCurrentAdapterOrdinal);
  // Every other monitor that covers a real screen area gets its own topmost window spanning its
  // rectangle.
  if (m_bMultiMonitorMode || m_bMultihead) {
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
      TMonitorInfo &monitor = m_Monitors[i];
      if (!monitor.hMonitor || i == mainMonitor) continue;
      monitor.hWnd = CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", m_strWindowTitle, m_dwWindowStyle,
                                     monitor.rc.left, monitor.rc.top, monitor.rc.right - monitor.rc.left,
                                     monitor.rc.bottom - monitor.rc.top, nullptr, nullptr,
                                     GetD3DAppInstanceHandle(), nullptr);
    }
  }

  // Frees any group array from an earlier creation; from here the parameters point at m_d3dpp
  // unless multihead replaces them.
  if (m_bOwnCreationParameters) delete[] m_pCreationParameters;
  m_pCreationParameters = &m_d3dpp;
  m_bOwnCreationParameters = false;
  if (m_bMultihead) {
    behavior |= D3DCREATE_ADAPTERGROUP_DEVICE;
    // Group size is read from m_d3dCaps as it stands before this device exists, and is at least 1.
    UINT groupSize = std::max<UINT>(1, m_d3dCaps.NumberOfAdaptersInGroup);
    m_pCreationParameters = new D3DPRESENT_PARAMETERS[groupSize];
    m_bOwnCreationParameters = true;
    // Each head starts as a copy of the main parameters. Every head but the current adapter gets
    // its own mode, window and back buffer size, and the array index is the adapter ordinal.
    for (UINT i = 0; i < groupSize; ++i) {
      m_pCreationParameters[i] = m_d3dpp;
      if (i == m_uCurrentAdapterOrdinal) continue;
      SelectVideoMode(i);
      DWORD monitorEntry = FindMonitorWindowEntry((int)i);
      if (monitorEntry < kMaxMonitors) m_pCreationParameters[i].hDeviceWindow = m_Monitors[monitorEntry].hWnd;
      DWORD groupEntry = FindAdapterEntry(i);
      if (groupEntry < m_dwNumAdapters) {
        const TAdapterInfo &other = m_Adapters[groupEntry];
        const TDeviceInfo &otherDevice = other.devices[other.dwCurrentDevice];
        const TModeInfo &otherMode = otherDevice.modes[otherDevice.dwCurrentMode];
        m_pCreationParameters[i].BackBufferWidth = otherMode.Width;
        m_pCreationParameters[i].BackBufferHeight = otherMode.Height;
        m_pCreationParameters[i].BackBufferFormat = otherMode.Format;
      }
    }
    // The focus window becomes the one on adapter 0's monitor, when that monitor has a window.
    DWORD first = FindMonitorWindowEntry(0);
    if (first < kMaxMonitors && m_Monitors[first].hWnd) m_hWndFocus = m_Monitors[first].hWnd;
  }

  // FPU_PRESERVE keeps Direct3D from switching the FPU to single precision for the attempts that
  // use this behavior.
  behavior |= D3DCREATE_FPU_PRESERVE;
  HRESULT hr = CreateDeviceWithFallbacks(adapterOrdinal, deviceType, behavior);
  if (FAILED(hr)) return hr;
  // FinishDeviceCreation gets the behavior built here; changes the fallbacks make to their own
  // copy do not reach it.
  return FinishDeviceCreation(behavior, deviceType);
}

// Fallback for a failed adapter-group device: one windowed device on the main adapter plus an
// additional swap chain for each other head, each windowed at that head's desktop mode. It indexes
// the group parameter array built by CreateWindowsAndDevice by group ordinal, so that array must
// be in place.
HRESULT CD3DApplication::CreateMultiheadWindowedDevice(UINT adapterOrdinal, D3DDEVTYPE deviceType,
                                                       DWORD behavior) {
  m_bWindowed = TRUE;
  MSG msg;
  // Handles this thread's pending messages before the windows are resized.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  UINT groupSize = std::max<UINT>(1, m_d3dCaps.NumberOfAdaptersInGroup);
  // Each head's window is resized to its adapter's desktop mode. Its parameters become windowed
  // with that size and format, presenting at vsync.
  for (UINT o = 0; o < groupSize; ++o) {
    D3DDISPLAYMODE mode;
    std::memset(&mode, 0, sizeof(mode));
    m_pD3D->GetAdapterDisplayMode(o, &mode);
    D3DPRESENT_PARAMETERS &set = m_pCreationParameters[o];
    if (set.hDeviceWindow)
      SetWindowPos(set.hDeviceWindow, nullptr, 0, 0, (int)mode.Width, (int)mode.Height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
    set.Windowed = TRUE;
    set.BackBufferWidth = mode.Width;
    set.BackBufferHeight = mode.Height;
    set.BackBufferFormat = mode.Format;
    set.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  }
  const TAdapterInfo &adapter = m_Adapters[m_dwAdapter];
  // The main parameters are copied from the current adapter's entry, clamped into the group, then
  // changed to the client-area size without multisampling.
  D3DPRESENT_PARAMETERS main = m_pCreationParameters[std::min(m_uCurrentAdapterOrdinal, groupSize - 1)];
  main.EnableAutoDepthStencil = m_bUseDepthBuffer;
  main.BackBufferWidth = (UINT)(m_rcWindowClient.right - m_rcWindowClient.left);
  main.BackBufferHeight = (UINT)(m_rcWindowClient.bottom - m_rcWindowClient.top);
  main.BackBufferFormat = adapter.d3ddmDesktop.Format;
  main.Windowed = TRUE;
  main.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  main.MultiSampleType = D3DMULTISAMPLE_NONE;
  main.MultiSampleQuality = 0;
  DWORD monitorEntry = FindMonitorWindowEntry((int)m_uCurrentAdapterOrdinal);
  if (monitorEntry < kMaxMonitors && m_Monitors[monitorEntry].hWnd)
    m_hWndFocus = m_Monitors[monitorEntry].hWnd;
  // The group flag is masked out because this is a single-head device.
  HRESULT hr = m_pD3D->CreateDevice(adapterOrdinal, deviceType, m_hWndFocus,
                                    behavior & ~D3DCREATE_ADAPTERGROUP_DEVICE, &main, &m_pd3dDevice);
  if (FAILED(hr)) return hr;
  // The device runs with the main set from now on; resets use it.
  m_d3dpp = main;
  m_wAdditionalSwapChains = 0;
  // Adds one extra swap chain per other head, up to kMaxSwapChains. A failure releases all of them
  // and returns the failing code, with the device still created.
  for (UINT o = 0; o < groupSize && m_wAdditionalSwapChains < kMaxSwapChains; ++o) {
    if (o == m_uCurrentAdapterOrdinal) continue;
    hr = m_pd3dDevice->CreateAdditionalSwapChain(&m_pCreationParameters[o],
                                                 &m_pAdditionalSwapChains[m_wAdditionalSwapChains]);
    if (FAILED(hr)) {
      LogPrintf(GlobalLog, "ERROR: Failed to create additional swap chain\n");
      ReleaseAdditionalSwapChains();
      break;
    }
    ++m_wAdditionalSwapChains;
  }
  // Returns the last result: the device creation or the last swap chain creation.
  return hr;
}

// Tries the prepared parameters first. Then, in order, it tries windowed multihead, single-head,
// windowed, and finally 640x480 R5G6B5 with copy swapping on the current adapter. A device-lost
// result at any step ends the chain with that code; each later step runs only after another kind
// of failure.
HRESULT CD3DApplication::CreateDeviceWithFallbacks(UINT adapterOrdinal, D3DDEVTYPE deviceType,
                                                   DWORD behavior) {
  HRESULT hr = m_pD3D->CreateDevice(adapterOrdinal, deviceType, m_hWndFocus, behavior, m_pCreationParameters,
                                    &m_pd3dDevice);
  if (SUCCEEDED(hr)) return hr;
  // Captures hr by reference, so each call tests the latest result.
  auto lost = [&]() {
    if (hr != D3DERR_DEVICELOST) return false;
    LogPrintf(GlobalLog, "Can't CreateDevice: %s!\n", DXGetErrorString(hr));
    return true;
  };
  if (lost()) return hr;

  DWORD mainMonitor = FindMonitorWindowEntry((int)m_uCurrentAdapterOrdinal);
  if (m_bMultihead) {
    LogPrintf(GlobalLog, "ERROR: Failed to create multihead device %s\n", DXGetErrorString(hr));
    hr = CreateMultiheadWindowedDevice(adapterOrdinal, deviceType, behavior);
    if (SUCCEEDED(hr)) return hr;
    if (lost()) return hr;
    // A device can exist when only its swap chains failed; it is released before the single-head
    // attempt.
    if (m_pd3dDevice) {
      m_pd3dDevice->Release();
      m_pd3dDevice = nullptr;
    }

    LogPrintf(GlobalLog, "ERROR: Failed to create device in multi head mode: %s\n", DXGetErrorString(hr));
    LogPrintf(GlobalLog, "       Trying to create device when multi head mode is disabled\n");
    m_bMultihead = FALSE;
    // Sets up single-head creation: the group flag goes off, the automatic depth buffer comes
    // back, focus moves to the main monitor's window and the parameters point back at m_d3dpp.
    behavior &= ~D3DCREATE_ADAPTERGROUP_DEVICE;
    m_d3dpp.EnableAutoDepthStencil = m_bUseDepthBuffer;
    if (mainMonitor < kMaxMonitors && m_Monitors[mainMonitor].hWnd)
      m_hWndFocus = m_Monitors[mainMonitor].hWnd;
    if (m_bOwnCreationParameters) delete[] m_pCreationParameters;
    m_pCreationParameters = &m_d3dpp;
    m_bOwnCreationParameters = false;
    hr = m_pD3D->CreateDevice(adapterOrdinal, deviceType, m_hWndFocus, behavior, &m_d3dpp, &m_pd3dDevice);
    if (SUCCEEDED(hr)) return hr;
    if (lost()) return hr;
  }

  // Full-screen parameters get one windowed try, and m_bWindowed follows so later code sees the
  // windowed state.
  if (!m_d3dpp.Windowed) {
    LogPrintf(GlobalLog, "ERROR: Failed to create device %s\n", DXGetErrorString(hr));
    LogPrintf(GlobalLog, "       Trying to create device in windowed mode\n");
    m_bWindowed = TRUE;
    m_d3dpp.Windowed = TRUE;
    hr = m_pD3D->CreateDevice(adapterOrdinal, deviceType, m_hWndFocus, behavior, &m_d3dpp, &m_pd3dDevice);
    if (SUCCEEDED(hr)) return hr;
    if (lost()) return hr;
  }

  LogPrintf(GlobalLog, "ERROR: Failed to create device %s\n", DXGetErrorString(hr));
  LogPrintf(GlobalLog, "       Trying to create device in 640x480x16 mode\n");
  m_d3dpp.BackBufferWidth = 640;
  m_d3dpp.BackBufferHeight = 480;
  m_d3dpp.BackBufferFormat = D3DFMT_R5G6B5;
  m_d3dpp.SwapEffect = D3DSWAPEFFECT_COPY;
  TAdapterInfo &adapter = m_Adapters[m_dwAdapter];
  TDeviceInfo &device = adapter.devices[adapter.dwCurrentDevice];
  // The last try uses the current adapter and its mode's behavior, not the adapter override or the
  // flags built by the caller.
  hr = m_pD3D->CreateDevice(m_uCurrentAdapterOrdinal, device.DeviceType, m_hWndFocus,
                            device.modes[device.dwCurrentMode].dwBehavior, &m_d3dpp, &m_pd3dDevice);
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "Can't CreateDevice: %s!\n", DXGetErrorString(hr));
    return hr;
  }
  // Fields are width, height, refresh rate and format. The current mode becomes the listed 640x480
  // R5G6B5 mode, or the first mode when that is not listed.
  D3DDISPLAYMODE small = {640, 480, 0, D3DFMT_R5G6B5};
  adapter.devices[0].dwCurrentMode = FindModeIndex(m_dwAdapter, small);
  return hr;
}

// Completes a created device. It shows the per-monitor windows, registers the device with the
// state manager and sets up the mouse. It caches caps and the back buffer description, sets depth
// and render target for multihead, and creates device objects. If InitDeviceObjects fails, it
// undoes that work and releases the device.
HRESULT CD3DApplication::FinishDeviceCreation(DWORD behavior, D3DDEVTYPE deviceType) {
  DWORD mainMonitor = FindMonitorWindowEntry((int)m_uCurrentAdapterOrdinal);
  for (DWORD i = 0; i < m_dwNumMonitors; ++i)
    if (i != mainMonitor && m_Monitors[i].hWnd && m_Monitors[i].hWnd != m_hWnd)
      ShowWindow(m_Monitors[i].hWnd, SW_SHOWMAXIMIZED);

  CDeviceStateManager::GetInstance()->SetDevice(m_pd3dDevice);

  IDirectInputDevice8A *mouse = GetDirectInputMouse()->m_pMouse;
  if (mouse) {
    mouse->SetDataFormat(&c_dfDIMouse);
    mouse->Acquire();
  }

  // Caps are refreshed from the created device; the next CreateWindowsAndDevice reads its group
  // size from them.
  m_pd3dDevice->GetDeviceCaps(&m_d3dCaps);
  // Scales against a 1024x768 layout: 1280x1024 gives 1.25 and about 1.333.
  m_fScreenScaleX = (float)m_d3dpp.BackBufferWidth / 1024.0f;
  m_fScreenScaleY = (float)m_d3dpp.BackBufferHeight / 768.0f;

  std::string stats;
  switch (deviceType) {
    case D3DDEVTYPE_REF:
      stats = "REF";
      break;
    case D3DDEVTYPE_HAL:
      stats = "HAL";
      break;
    default:
      stats = "SW";
      break;
  }
  // The stats read like "HAL (hw vp): " followed by the adapter description; on other device types
  // the hardware modes are marked simulated.
  bool simulated = deviceType != D3DDEVTYPE_HAL;
  if ((behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (behavior & D3DCREATE_PUREDEVICE))
    stats += simulated ? " (simulated pure hw vp)" : " (pure hw vp)";
  else if (behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING)
    stats += simulated ? " (simulated hw vp)" : " (hw vp)";
  else if (behavior & D3DCREATE_MIXED_VERTEXPROCESSING)
    stats += simulated ? " (simulated mixed vp)" : " (mixed vp)";
  else if (behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
    stats += " (sw vp)";
  if (deviceType == D3DDEVTYPE_HAL) {
    stats += ": ";
    stats += m_Adapters[m_dwAdapter].d3dAdapterIdentifier.Description;
  }
  std::snprintf(m_strDeviceStats, sizeof(m_strDeviceStats), "%s", stats.c_str());
  LogPrintf(GlobalLog, "Using device: %s\n", m_strDeviceStats);
  LogPrintf(GlobalLog, "Available texture memory: %.2f MB\n",
            (double)m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  LogPrintf(GlobalLog, "\n");

  IDirect3DSurface9 *backBuffer = nullptr;
  if (SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) && backBuffer) {
    backBuffer->GetDesc(&m_d3dsdBackBuffer);
    backBuffer->Release();
  }

  if (m_bMultihead) {
    if (m_bUseDepthBuffer) {
      // The depth surface matches the main monitor's size, or 640x480 when no monitor matches.
      RECT rc = mainMonitor < kMaxMonitors ? m_Monitors[mainMonitor].rc : RECT{0, 0, 640, 480};
      const TDeviceInfo &device = m_Adapters[m_dwAdapter].devices[m_Adapters[m_dwAdapter].dwCurrentDevice];
      IDirect3DSurface9 *depth = nullptr;
      HRESULT hr = m_pd3dDevice->CreateDepthStencilSurface(
          (UINT)(rc.right - rc.left), (UINT)(rc.bottom - rc.top),
          device.modes[device.dwCurrentMode].DepthStencilFormat, m_d3dpp.MultiSampleType,
          m_d3dpp.MultiSampleQuality, TRUE, &depth, nullptr);
      if (FAILED(hr)) {
        LogPrintf(GlobalLog, "ERROR: Failed to create depth stencil surface: %s\n", DXGetErrorString(hr));
        EndProcess();
      }
      m_pd3dDevice->SetDepthStencilSurface(depth);
      depth->Release();
    }
    // When the main adapter is not ordinal 0, rendering is pointed at its swap chain's back
    // buffer. That is chain 0 when the windowed fallback made extra chains, since the implicit
    // chain is then the main one, and otherwise the chain with the adapter's ordinal.
    if (m_uCurrentAdapterOrdinal != 0) {
      IDirect3DSwapChain9 *chain = nullptr;
      HRESULT hr = m_pd3dDevice->GetSwapChain(m_wAdditionalSwapChains ? 0 : m_uCurrentAdapterOrdinal, &chain);
      if (FAILED(hr)) {
        LogPrintf(GlobalLog, "ERROR: Failed to get main swap chain: %s\n", DXGetErrorString(hr));
      } else {
        IDirect3DSurface9 *buffer = nullptr;
        hr = chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &buffer);
        if (FAILED(hr)) {
          LogPrintf(GlobalLog, "ERROR: Failed to get main swap chain back buffer: %s\n",
                    DXGetErrorString(hr));
        } else {
          hr = m_pd3dDevice->SetRenderTarget(0, buffer);
          if (FAILED(hr))
            LogPrintf(GlobalLog, "ERROR: Failed to set render target for main chain: %s\n",
                      DXGetErrorString(hr));
          buffer->Release();
        }
        chain->Release();
      }
    }
  }

  // Wallpaper output behind the icons becomes active here. A desktop presenter also needs its
  // render target; if that setup fails, a message is shown and EndProcess is called.
  if (m_bWallpaperMode && m_bBehindIcons) m_bWallpaperOutputActive = true;
  if (m_bWallpaperMode && m_bDesktopPresenter && FAILED(InitWallpaperRenderTarget())) {
    MessageBoxA(m_hWnd, GetShownString("Failed to setup wallpaper").c_str(), GetShownString("Error").c_str(),
                MB_OK | MB_ICONERROR);
    EndProcess();
  }

  // Full screen, the device draws the cursor: the class cursor, an arrow.
  if (!m_bWindowed && m_bShowCursorWhenFullscreen) {
    SetDeviceCursor(m_pd3dDevice, ArrowCursorImage());
    m_pd3dDevice->ShowCursor(TRUE);
  }

  HRESULT hr = InitDeviceObjects();
  // The global timer restarts at 0 and paused, whether or not object creation succeeded.
  m_pGlobalTimer->SetTime(0.0f);
  m_pGlobalTimer->Pause();
  LogPrintf(GlobalLog, "Available texture memory: %.2f MB\n",
            (double)m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  // On failure, device objects are invalidated and deleted, the state manager drops the device and
  // the device is released, leaving m_bActive unchanged.
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "Error: InitDeviceObjects FAILED!\n");
    InvalidateDeviceObjects();
    DeleteDeviceObjects();
    CDeviceStateManager::GetInstance()->SetDevice(nullptr);
    m_pd3dDevice->Release();
    m_pd3dDevice = nullptr;
    return hr;
  }
  m_bActive = TRUE;
  return S_OK;
}
