/*
 * Implements the IDirect3D9 object of a Direct3D 9 layer that renders through OpenGL: it lists
 * adapters and display modes, answers capability and format queries, and hands device creation to
 * Device::Create. The constructor builds the adapter list once. Normally that is one adapter per
 * monitor of the window layer, with the modes EnumDisplaySettingsA reports; with no display or no
 * usable monitor, it is a single synthetic adapter whose modes come from a fixed table. Capability
 * answers combine the format table from GetFormatInfo with the OpenGL limits from ProbeGL.
 * Direct3DCreate9 is the entry point; of the globals the test hooks set, the headless mode is read
 * only when a Direct3D9 object is built, and the texture-op mask on every GetDeviceCaps.
 */
#include "adapter.h"

#include <malloc.h>

#include <mutex>

#include "platform/video.h"
#include "platform/window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "context.h"
#include "device.h"
#include "format.h"
#include "platform/d3d9_test.h"

// The interface ID that QueryInterface accepts besides IID_IUnknown.
DEFINE_GUID_VALUE(IID_IDirect3D9, 0x81bdcbca, 0x64d4, 0x426d, 0xae, 0x8d, 0xad, 0x01, 0x47, 0xf4, 0x27, 0x5c);

namespace d3d9 {

// Declared here so PlatformD3D9ForceHeadless at the end can forward to it.
void SetForceHeadless(bool headless);

namespace {

// Set by the test hook; otherwise the window layer's virtual monitor
// (FROSTMERE_HEADLESS_MODE, else 1280x720 at 60 Hz).
D3DDISPLAYMODE g_headlessMode = {0, 0, 0, D3DFMT_X8R8G8B8};
// All bits are set by default, so the mask removes nothing from D3DCAPS9::TextureOpCaps until the
// test hook narrows it.
DWORD g_textureOpCapsMask = 0xFFFFFFFFu;

// A nonzero Width marks a mode set by the test hook. A zero Width, the initial value and what
// PlatformD3D9SetHeadlessDesktopMode stores for a zero size, falls back to the window layer. The
// format is always X8R8G8B8, the only display format IsDisplayFormat accepts.
D3DDISPLAYMODE HeadlessMode() {
  if (g_headlessMode.Width) return g_headlessMode;
  PlatformDisplayMode mode = PlatformHeadlessMode();
  return D3DDISPLAYMODE{static_cast<UINT>(mode.width), static_cast<UINT>(mode.height),
                        static_cast<UINT>(mode.refresh), D3DFMT_X8R8G8B8};
}

// EnumDisplayMonitors callback: data is the address of a std::vector<HMONITOR>, filled in
// enumeration order. Returning TRUE lets the enumeration go on to every monitor.
BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR> *>(data)->push_back(monitor);
  return TRUE;
}

// Candidate sizes for the synthetic adapter; only those fitting inside its desktop mode are kept.
// With a 1280x720 desktop, 640x480, 800x600 and 1280x720 fit, but 1024x768 does not (768 > 720).
// The desktop's own 1280x720 then merges with the table's copy in SortModes, leaving three modes.
const UINT kStandardModes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 720},
                                  {1280, 768},  {1280, 800},  {1280, 960},  {1280, 1024}, {1360, 768},
                                  {1366, 768},  {1440, 900},  {1600, 900},  {1600, 1200}, {1680, 1050},
                                  {1920, 1080}, {1920, 1200}, {2560, 1440}, {2560, 1600}, {3840, 2160}};

// X8R8G8B8 is the only adapter format. Back buffers may also be A8R8G8B8, or D3DFMT_UNKNOWN, which
// CheckDeviceType accepts only for windowed use.
bool IsDisplayFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8; }
bool IsBackBufferFormat(D3DFORMAT f) {
  return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8 || f == D3DFMT_UNKNOWN;
}

// Orders modes by width, then height, then refresh rate, all ascending, and drops exact repeats of
// the three. std::unique removes only adjacent duplicates, so the sort has to come first. The
// format is not compared, since every mode stored here is X8R8G8B8. This is what removes the
// appended desktop mode when the list already holds it.
void SortModes(std::vector<D3DDISPLAYMODE> &modes) {
  std::sort(modes.begin(), modes.end(), [](const D3DDISPLAYMODE &a, const D3DDISPLAYMODE &b) {
    if (a.Width != b.Width) return a.Width < b.Width;
    if (a.Height != b.Height) return a.Height < b.Height;
    return a.RefreshRate < b.RefreshRate;
  });
  modes.erase(std::unique(modes.begin(), modes.end(),
                          [](const D3DDISPLAYMODE &a, const D3DDISPLAYMODE &b) {
                            return a.Width == b.Width && a.Height == b.Height &&
                                   a.RefreshRate == b.RefreshRate;
                          }),
              modes.end());
}

}  // namespace

Direct3D9::Direct3D9() {
  // SDL's video subsystem is started only when a display is available. m_sdlVideo records whether
  // it started, so the destructor quits it only when this call succeeded.
  if (DisplayAvailable() && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
    m_sdlVideo = true;
    // One adapter per monitor of the window layer, in its order and with its
    // modes (a monitor that is no display of its own has its size only).
    std::vector<HMONITOR> monitors;
    EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
    const int displays = SDL_GetNumVideoDisplays();
    for (size_t d = 0; d < monitors.size(); ++d) {
      AdapterInfo a;
      // A monitor beyond SDL's display count borrows display 0.
      a.sdlDisplay = static_cast<int>(d) < displays ? static_cast<int>(d) : 0;
      char name[32];
      // Builds \\.\DISPLAY1, \\.\DISPLAY2, ... with a one-based number, the names the window layer
      // gives its display devices, so EnumDisplaySettingsA below finds the same monitor.
      std::snprintf(name, sizeof(name), "\\\\.\\DISPLAY%u", static_cast<unsigned>(d + 1));
      a.name = name;
      DEVMODEA dm = {};
      dm.dmSize = sizeof(dm);
      // A monitor whose current settings cannot be read gets no adapter.
      if (!EnumDisplaySettingsA(name, ENUM_CURRENT_SETTINGS, &dm)) continue;
      // A refresh rate of 0 is reported as 60 Hz, here and for every enumerated mode.
      a.desktop = {dm.dmPelsWidth, dm.dmPelsHeight, dm.dmDisplayFrequency ? dm.dmDisplayFrequency : 60,
                   D3DFMT_X8R8G8B8};
      // Mode indices run from 0 until EnumDisplaySettingsA returns FALSE. Modes under 24 bits per
      // pixel are dropped because only X8R8G8B8 is offered. The desktop mode was copied out before
      // this loop reuses dm.
      for (DWORD i = 0; EnumDisplaySettingsA(name, i, &dm); ++i)
        if (dm.dmBitsPerPel >= 24)
          a.modes.push_back({dm.dmPelsWidth, dm.dmPelsHeight, dm.dmDisplayFrequency ? dm.dmDisplayFrequency : 60,
                             D3DFMT_X8R8G8B8});
      // The desktop mode is appended so it is always listed, even when enumeration yielded nothing
      // at 24 bits or more; SortModes removes the copy if it was already present.
      a.modes.push_back(a.desktop);
      SortModes(a.modes);
      m_adapters.push_back(a);
    }
    // SDL started but no monitor produced an adapter, so the object is marked headless and the
    // fallback below builds the synthetic adapter.
    m_headless = m_adapters.empty();
  }
  // Reached with no display, when SDL failed to start, or when no monitor gave an adapter. The
  // single synthetic adapter uses HeadlessMode for its desktop and gives every table mode the
  // desktop's refresh rate.
  if (m_adapters.empty()) {
    AdapterInfo a;
    a.name = "\\\\.\\DISPLAY1";
    a.desktop = HeadlessMode();
    for (const auto &m : kStandardModes)
      if (m[0] <= a.desktop.Width && m[1] <= a.desktop.Height)
        a.modes.push_back({m[0], m[1], a.desktop.RefreshRate, D3DFMT_X8R8G8B8});
    a.modes.push_back(a.desktop);
    SortModes(a.modes);
    m_adapters.push_back(a);
    m_headless = true;
  }
}

Direct3D9::~Direct3D9() {
  if (m_sdlVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Both accepted IIDs return the same IDirect3D9 pointer and add a reference that the caller
// releases. Any other IID nulls *ppv, so the caller is not left holding an earlier value.
HRESULT Direct3D9::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3D9) {
    AddRef();
    *ppv = static_cast<IDirect3D9 *>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT Direct3D9::RegisterSoftwareDevice(void *) {
  Log("RegisterSoftwareDevice: software devices are not supported");
  return D3DERR_NOTAVAILABLE;
}

// The flags argument is ignored. Description is the OpenGL renderer string, or a placeholder when
// ProbeGL found no usable implementation, and DeviceName is the adapter's \\.\DISPLAYn name. The
// memset leaves every field not set here at zero, including Data3 and Data4 of DeviceIdentifier.
HRESULT Direct3D9::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9 *id) {
  if (!id) return InvalidCall("GetAdapterIdentifier", "null identifier");
  if (adapter >= m_adapters.size()) return InvalidCall("GetAdapterIdentifier", "no such adapter");
  const GLLimits &gl = ProbeGL();
  std::memset(id, 0, sizeof(*id));
  std::snprintf(id->Driver, sizeof(id->Driver), "%s", "opengl");
  std::snprintf(id->Description, sizeof(id->Description), "%s",
                gl.valid ? gl.renderer.c_str() : "OpenGL (unavailable)");
  std::snprintf(id->DeviceName, sizeof(id->DeviceName), "%s", m_adapters[adapter].name.c_str());
  id->VendorId = gl.vendorId;
  id->DriverVersion.QuadPart = 0;
  id->WHQLLevel = 0;
  // A stable identifier from the renderer text.
  uint32_t h = 2166136261u;
  for (char c : gl.renderer) h = (h ^ (uint8_t)c) * 16777619u;
  id->DeviceIdentifier.Data1 = h;
  id->DeviceIdentifier.Data2 = (WORD)adapter;
  return D3D_OK;
}

// Every adapter has one mode list, for X8R8G8B8. Any other format, or an adapter out of range,
// counts 0 modes, which callers see as nothing to enumerate.
UINT Direct3D9::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  if (adapter >= m_adapters.size() || !IsDisplayFormat(format)) return 0;
  return (UINT)m_adapters[adapter].modes.size();
}

// A format mismatch yields D3DERR_NOTAVAILABLE, while a mode index at or past GetAdapterModeCount
// is reported through InvalidCall.
HRESULT Direct3D9::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE *out) {
  if (!out) return InvalidCall("EnumAdapterModes", "null mode");
  if (adapter >= m_adapters.size()) return InvalidCall("EnumAdapterModes", "no such adapter");
  if (!IsDisplayFormat(format)) return D3DERR_NOTAVAILABLE;
  if (mode >= m_adapters[adapter].modes.size()) return InvalidCall("EnumAdapterModes", "mode out of range");
  *out = m_adapters[adapter].modes[mode];
  return D3D_OK;
}

HRESULT Direct3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *out) {
  if (!out) return InvalidCall("GetAdapterDisplayMode", "null mode");
  if (adapter >= m_adapters.size()) return InvalidCall("GetAdapterDisplayMode", "no such adapter");
  *out = m_adapters[adapter].CurrentMode();
  return D3D_OK;
}

// A non-null mode records it and claims the adapter for owner. A null mode releases the claim only
// when owner still holds it, so a device that lost the adapter to another cannot clear the new
// owner's claim. Releasing leaves the recorded mode in place.
void Direct3D9::SetFullscreenMode(UINT adapter, const void *owner, const D3DDISPLAYMODE *mode) {
  if (adapter >= m_adapters.size()) return;
  AdapterInfo &a = m_adapters[adapter];
  if (mode) {
    a.fullscreenOwner = owner;
    a.fullscreen = *mode;
  } else if (a.fullscreenOwner == owner) {
    a.fullscreenOwner = nullptr;
  }
}

// Only the HAL device type and the X8R8G8B8 adapter format pass. For back buffers, A8R8G8B8 passes
// windowed and full-screen; D3DFMT_UNKNOWN passes windowed but not full-screen, which needs an
// explicit format.
HRESULT Direct3D9::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT backBufferFormat, BOOL windowed) {
  if (adapter >= m_adapters.size()) return InvalidCall("CheckDeviceType", "no such adapter");
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  if (!IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  if (!IsBackBufferFormat(backBufferFormat) || (!windowed && backBufferFormat == D3DFMT_UNKNOWN))
    return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

// Checks run in order, and the first that decides returns. The order is: buffer formats, volumes
// (never offered), unknown formats, refused usage queries, depth formats, video formats,
// render-target and blending needs, compressed formats, float filtering, and finally automatic
// mipmaps.
HRESULT Direct3D9::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                     D3DRESOURCETYPE rtype, D3DFORMAT format) {
  if (adapter >= m_adapters.size()) return InvalidCall("CheckDeviceFormat", "no such adapter");
  if (type != D3DDEVTYPE_HAL || !IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  if (rtype == D3DRTYPE_VERTEXBUFFER || rtype == D3DRTYPE_INDEXBUFFER) {
    if (format == D3DFMT_VERTEXDATA || format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32) return D3D_OK;
    return D3DERR_NOTAVAILABLE;
  }
  if (rtype == D3DRTYPE_VOLUME || rtype == D3DRTYPE_VOLUMETEXTURE) return D3DERR_NOTAVAILABLE;
  const FormatInfo *f = GetFormatInfo(format);
  if (!f) return D3DERR_NOTAVAILABLE;
  // Not offered: shader-sampled vertex textures and sRGB.
  if (usage &
      (D3DUSAGE_QUERY_VERTEXTEXTURE | D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE | D3DUSAGE_DMAP))
    return D3DERR_NOTAVAILABLE;
  // Bump mapping reads the signed formats.
  if ((usage & D3DUSAGE_QUERY_LEGACYBUMPMAP) && format != D3DFMT_V8U8 && format != D3DFMT_L6V5U5 &&
      format != D3DFMT_X8L8V8U8 && format != D3DFMT_Q8W8V8U8 && format != D3DFMT_V16U16)
    return D3DERR_NOTAVAILABLE;
  // Depth formats are offered as surfaces only: CreateTexture refuses them.
  if (usage & D3DUSAGE_DEPTHSTENCIL)
    return f->depth && rtype == D3DRTYPE_SURFACE ? D3D_OK : D3DERR_NOTAVAILABLE;
  // A depth format queried without D3DUSAGE_DEPTHSTENCIL is still a surface only.
  if (f->depth) return rtype == D3DRTYPE_SURFACE ? D3D_OK : D3DERR_NOTAVAILABLE;
  // Video formats: off-screen plain surfaces only.
  if (f->internalFormat == 0) return rtype == D3DRTYPE_SURFACE && usage == 0 ? D3D_OK : D3DERR_NOTAVAILABLE;
  if (usage & D3DUSAGE_RENDERTARGET && !f->renderTarget) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !f->renderTarget) return D3DERR_NOTAVAILABLE;
  // Compressed formats depend on S3TC support found by the OpenGL probe, so this answer can differ
  // between machines.
  if (f->compressed && !ProbeGL().s3tc) return D3DERR_NOTAVAILABLE;
  // This returns before the automatic-mipmap check, so a float format queried for filtering and
  // D3DUSAGE_AUTOGENMIPMAP together gets D3D_OK.
  if ((usage & D3DUSAGE_QUERY_FILTER) &&
      (format == D3DFMT_A32B32G32R32F || format == D3DFMT_G32R32F || format == D3DFMT_R32F))
    return D3D_OK;  // llvmpipe filters float textures
  // D3DOK_NOAUTOGEN is a success code: the compressed format is accepted, but its mip levels have
  // to be supplied rather than generated.
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) && f->compressed) return D3DOK_NOAUTOGEN;
  return D3D_OK;
}

// Maps a Direct3D multisample type and quality to an OpenGL sample count, where 0 means none or
// not possible. NONMASKABLE uses quality as an index into ProbeGL's counts; a numbered type takes
// the first listed count at least that large and allows quality 0 only. With counts {2, 4, 8}:
// type 3 gives 4, type 16 gives 0, NONMASKABLE with quality 1 gives 4, and type 4 with quality 1
// gives 0.
int GLSampleCount(D3DMULTISAMPLE_TYPE type, DWORD quality) {
  const std::vector<int> &counts = ProbeGL().sampleCounts;
  if (type == D3DMULTISAMPLE_NONE) return 0;
  if (type == D3DMULTISAMPLE_NONMASKABLE) return quality < counts.size() ? counts[quality] : 0;
  // A count of samples: the smallest GL count that has as many.
  for (int c : counts)
    if (c >= (int)type) return quality == 0 ? c : 0;
  return 0;
}

// Quality levels per type: 1 for NONE, and one per available OpenGL count for NONMASKABLE. A
// numbered type from 2 to 16 samples has 1 level when some count covers it, and any other value
// has 0, including values outside that range.
DWORD MultisampleQualityLevels(D3DMULTISAMPLE_TYPE type) {
  if (type == D3DMULTISAMPLE_NONE) return 1;
  if (type == D3DMULTISAMPLE_NONMASKABLE) return (DWORD)ProbeGL().sampleCounts.size();
  if (type < D3DMULTISAMPLE_2_SAMPLES || type > D3DMULTISAMPLE_16_SAMPLES) return 0;
  return GLSampleCount(type, 0) ? 1 : 0;
}

// Shared validation for a caller named by who. NONE always passes, whatever the format. An
// unsupported format or type is logged and answered D3DERR_NOTAVAILABLE, while a supported type
// with a quality at or past its level count goes to InvalidCall.
HRESULT CheckMultisample(const char *who, D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD quality) {
  if (type == D3DMULTISAMPLE_NONE) return D3D_OK;
  const FormatInfo *f = GetFormatInfo(format);
  const DWORD levels = MultisampleQualityLevels(type);
  if (!f || !(f->renderTarget || f->depth) || levels == 0) {
    Log("%s: %s cannot be multisampled with type %d", who, FormatName(format), (int)type);
    return D3DERR_NOTAVAILABLE;
  }
  if (quality >= levels) return InvalidCall(who, "multisample quality out of range");
  return D3D_OK;
}

// *quality is zeroed first so every failure leaves 0 in it, and the windowed flag does not matter.
// Unless ms is NONE, the format must be a render-target or depth format. On success *quality
// receives the level count, so valid qualities run from 0 to *quality - 1.
HRESULT Direct3D9::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL,
                                              D3DMULTISAMPLE_TYPE ms, DWORD *quality) {
  if (adapter >= m_adapters.size()) return InvalidCall("CheckDeviceMultiSampleType", "no such adapter");
  if (quality) *quality = 0;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  const FormatInfo *f = GetFormatInfo(format);
  if (ms != D3DMULTISAMPLE_NONE && (!f || !(f->renderTarget || f->depth))) return D3DERR_NOTAVAILABLE;
  const DWORD levels = MultisampleQualityLevels(ms);
  if (levels == 0) return D3DERR_NOTAVAILABLE;
  if (quality) *quality = levels;
  return D3D_OK;
}

// Any render-target format matches any depth format; no size or bit-depth pairing is checked.
HRESULT Direct3D9::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                          D3DFORMAT renderTarget, D3DFORMAT depth) {
  if (adapter >= m_adapters.size()) return InvalidCall("CheckDepthStencilMatch", "no such adapter");
  if (type != D3DDEVTYPE_HAL || !IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  const FormatInfo *rt = GetFormatInfo(renderTarget);
  if (!rt || !rt->renderTarget || !IsDepthFormat(depth)) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

// The destination must be a render-target format and the pair must pass CanConvertFormat; the
// source needs only a table entry.
HRESULT Direct3D9::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT src, D3DFORMAT dst) {
  if (adapter >= m_adapters.size()) return InvalidCall("CheckDeviceFormatConversion", "no such adapter");
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  const FormatInfo *a = GetFormatInfo(src), *b = GetFormatInfo(dst);
  if (!a || !b || !b->renderTarget || !CanConvertFormat(src, dst)) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

// Fills a fixed description of the device, then widens or limits it from ProbeGL. Anisotropic
// filtering appears only when OpenGL reports more than 1, and the multisample toggle only when
// some sample count exists. Texture size and aspect limits follow the OpenGL maximum texture size.
// The memset zeroes every field not named, so those capabilities read as absent.
void Direct3D9::FillCaps(UINT adapter, D3DCAPS9 &c) const {
  const GLLimits &gl = ProbeGL();
  std::memset(&c, 0, sizeof(c));
  c.DeviceType = D3DDEVTYPE_HAL;
  c.AdapterOrdinal = adapter;
  c.Caps2 = D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_CANAUTOGENMIPMAP | D3DCAPS2_FULLSCREENGAMMA;
  c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
  c.CursorCaps = D3DCURSORCAPS_COLOR;
  c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY |
              D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TLVERTEXVIDEOMEMORY |
              D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX |
              D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX |
              D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
  c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                        D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS |
                        D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_PERSTAGECONSTANT |
                        D3DPMISCCAPS_FOGANDSPECULARALPHA | D3DPMISCCAPS_SEPARATEALPHABLEND;
  c.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX |
                 D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE |
                 D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG | D3DPRASTERCAPS_COLORPERSPECTIVE |
                 D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS;
  if (gl.maxAnisotropy > 1) c.RasterCaps |= D3DPRASTERCAPS_ANISOTROPY;
  if (!gl.sampleCounts.empty()) c.RasterCaps |= D3DPRASTERCAPS_MULTISAMPLE_TOGGLE;
  c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
  c.SrcBlendCaps = c.DestBlendCaps = 0x3FFF;
  c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGGOURAUD;
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                  D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
  DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                  D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  if (gl.maxAnisotropy > 1) filters |= D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  c.TextureFilterCaps = c.CubeTextureFilterCaps = filters;
  c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                         D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV |
                         D3DPTADDRESSCAPS_MIRRORONCE;
  c.LineCaps =
      D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
  c.MaxTextureWidth = c.MaxTextureHeight = (DWORD)gl.maxTextureSize;
  c.MaxTextureRepeat = 8192;
  c.MaxTextureAspectRatio = (DWORD)gl.maxTextureSize;
  // At least 1, even when OpenGL reports no anisotropy.
  c.MaxAnisotropy = (DWORD)std::max(1, gl.maxAnisotropy);
  c.MaxVertexW = 1e10f;
  c.GuardBandLeft = c.GuardBandTop = -32768.0f;
  c.GuardBandRight = c.GuardBandBottom = 32767.0f;
  c.StencilCaps = 0x1FF;
  c.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
  // The test hook's mask clears operation bits here, so a test can present hardware with fewer
  // texture operations; the default mask keeps all of them.
  c.TextureOpCaps = 0x03FFFFFF & g_textureOpCapsMask;
  c.MaxTextureBlendStages = 8;
  c.MaxSimultaneousTextures = 8;
  c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                           D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
  c.MaxActiveLights = 8;
  c.MaxUserClipPlanes = 6;
  c.MaxVertexBlendMatrices = 4;
  c.MaxVertexBlendMatrixIndex = 0;
  c.MaxPointSize = 256.0f;
  c.MaxPrimitiveCount = 0xFFFFFF;
  c.MaxVertexIndex = 0xFFFFFF;
  c.MaxStreams = 16;
  c.MaxStreamStride = 255;
  // Shaders up to model 3 are translated to GLSL.
  c.VertexShaderVersion = D3DVS_VERSION(3, 0);
  c.MaxVertexShaderConst = 256;
  c.PixelShaderVersion = D3DPS_VERSION(3, 0);
  c.PixelShader1xMaxValue = 8.0f;
  c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
               D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
  // Each adapter is a group of one and its own master.
  c.MasterAdapterOrdinal = adapter;
  c.AdapterOrdinalInGroup = 0;
  c.NumberOfAdaptersInGroup = 1;
  c.DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N |
                D3DDTCAPS_USHORT2N | D3DDTCAPS_USHORT4N | D3DDTCAPS_UDEC3 | D3DDTCAPS_DEC3N |
                D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
  c.NumSimultaneousRTs = 1;
  c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                            D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
}

HRESULT Direct3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) {
  if (!caps) return InvalidCall("GetDeviceCaps", "null caps");
  if (adapter >= m_adapters.size()) return InvalidCall("GetDeviceCaps", "no such adapter");
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  FillCaps(adapter, *caps);
  return D3D_OK;
}

// Monitors are enumerated afresh on each call; an adapter index with no monitor at that position
// yields null.
HMONITOR Direct3D9::GetAdapterMonitor(UINT adapter) {
  if (adapter >= m_adapters.size()) return nullptr;
  // Adapters and the window layer's monitors both follow SDL's display order.
  std::vector<HMONITOR> monitors;
  EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
  return adapter < monitors.size() ? monitors[adapter] : nullptr;
}

HRESULT Direct3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                D3DPRESENT_PARAMETERS *pp, IDirect3DDevice9 **out) {
  if (!out) return InvalidCall("CreateDevice", "null device pointer");
  *out = nullptr;
  if (!pp) return InvalidCall("CreateDevice", "null present parameters");
  if (adapter >= m_adapters.size()) return InvalidCall("CreateDevice", "no such adapter");
  if (type != D3DDEVTYPE_HAL) {
    Log("CreateDevice: only D3DDEVTYPE_HAL is available");
    return D3DERR_NOTAVAILABLE;
  }
  if (flags & D3DCREATE_ADAPTERGROUP_DEVICE) {
    Log("CreateDevice: adapter-group devices are not supported");
    return D3DERR_NOTAVAILABLE;
  }
  const DWORD vp = flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                            D3DCREATE_MIXED_VERTEXPROCESSING);
  // vp & (vp - 1) clears the lowest set bit, so it is zero only for a single flag. HARDWARE alone
  // passes, while SOFTWARE | HARDWARE leaves one bit and is refused, as is no flag at all.
  if (vp == 0 || (vp & (vp - 1)) != 0)
    return InvalidCall("CreateDevice", "exactly one vertex processing flag is required");
  return Device::Create(this, adapter, type, focus, flags, pp, out);
}

}  // namespace d3d9

namespace {

// Frames allocate and free the same large blocks (staging copies, read-backs,
// dynamic buffers) over and over. With glibc's sliding thresholds they go to
// fresh mappings and back, and each frame pays page faults for them; fixed
// thresholds keep them in the heap.
void KeepFrameAllocationsInTheHeap() {
  // call_once applies the settings once per process, even if Direct3DCreate9 runs from several
  // threads. Fixed values switch off glibc's adjustment: blocks under 64 MiB come from the heap,
  // and free memory at its top is returned to the system only beyond 128 MiB.
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  });
}

}  // namespace

IDirect3D9 *WINAPI Direct3DCreate9(UINT sdkVersion) {
  // Runs before the version check, so even a refused call changes the allocator settings.
  KeepFrameAllocationsInTheHeap();
  // A mismatched SDK version, or no OpenGL 3.3 core implementation below, gives null after the
  // reason is logged.
  if (sdkVersion != D3D_SDK_VERSION) {
    d3d9::Log("Direct3DCreate9: SDK version %u is not %u", sdkVersion, (unsigned)D3D_SDK_VERSION);
    return nullptr;
  }
  if (!d3d9::ProbeGL().valid) {
    d3d9::Log("Direct3DCreate9: no OpenGL 3.3 core implementation");
    return nullptr;
  }
  return new d3d9::Direct3D9();
}

// A zero width or height clears the override, so HeadlessMode goes back to the window layer; a
// zero refresh rate becomes 60. Only Direct3D9 objects constructed afterwards, and only those that
// end up with the synthetic adapter, see the new mode.
void PlatformD3D9SetHeadlessDesktopMode(UINT width, UINT height, UINT refreshRate) {
  if (width == 0 || height == 0)
    d3d9::g_headlessMode = {0, 0, 0, D3DFMT_X8R8G8B8};
  else
    d3d9::g_headlessMode = {width, height, refreshRate ? refreshRate : 60, D3DFMT_X8R8G8B8};
}

// Takes effect on the next GetDeviceCaps, since FillCaps reads the mask every time.
void PlatformD3D9LimitTextureOpCaps(DWORD mask) { d3d9::g_textureOpCapsMask = mask; }

void PlatformD3D9ForceHeadless(bool headless) { d3d9::SetForceHeadless(headless); }

// Reports the video memory figure found by the OpenGL probe.
uint64_t PlatformGetVideoMemorySize() { return d3d9::ProbeGL().videoMemory; }
