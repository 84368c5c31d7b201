#pragma once
// IDirect3D9: adapters (one per monitor, one virtual adapter headless), their
// display modes, formats and caps.
#include <string>

#include "object.h"

namespace d3d9 {

struct AdapterInfo {
  std::string name;  // "\\.\DISPLAY1"
  D3DDISPLAYMODE desktop{};
  std::vector<D3DDISPLAYMODE> modes;  // X8R8G8B8
  int sdlDisplay = -1;                // -1: virtual adapter
  // The mode a full-screen swap chain switched the adapter to, if any.
  const void *fullscreenOwner = nullptr;
  D3DDISPLAYMODE fullscreen{};

  // The mode in effect: the full-screen one while a chain holds it.
  const D3DDISPLAYMODE &CurrentMode() const { return fullscreenOwner ? fullscreen : desktop; }
};

// Multisampling: the GL sample count of a Direct3D type and quality (0 for
// none or when there is no such count), and the quality levels of a type (0
// when the type is not offered; NONMASKABLE has one level per sample count).
int GLSampleCount(D3DMULTISAMPLE_TYPE type, DWORD quality);
DWORD MultisampleQualityLevels(D3DMULTISAMPLE_TYPE type);
// D3D_OK, or the failure a creation with these settings gets (one log line).
HRESULT CheckMultisample(const char *who, D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD quality);

class Direct3D9 final : public Object<IDirect3D9> {
 public:
  Direct3D9();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void *) override;
  UINT STDMETHODCALLTYPE GetAdapterCount() override { return (UINT)m_adapters.size(); }
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT Adapter, DWORD Flags,
                                                 D3DADAPTER_IDENTIFIER9 *pIdentifier) override;
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override;
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode,
                                             D3DDISPLAYMODE *pMode) override;
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE *pMode) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                            D3DFORMAT BackBufferFormat, BOOL bWindowed) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                              DWORD Usage, D3DRESOURCETYPE RType,
                                              D3DFORMAT CheckFormat) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType,
                                                       D3DFORMAT SurfaceFormat, BOOL Windowed,
                                                       D3DMULTISAMPLE_TYPE MultiSampleType,
                                                       DWORD *pQualityLevels) override;
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType,
                                                   D3DFORMAT AdapterFormat, D3DFORMAT RenderTargetFormat,
                                                   D3DFORMAT DepthStencilFormat) override;
  HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType,
                                                        D3DFORMAT SourceFormat,
                                                        D3DFORMAT TargetFormat) override;
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9 *pCaps) override;
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT Adapter) override;
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                                         DWORD BehaviorFlags, D3DPRESENT_PARAMETERS *pPresentationParameters,
                                         IDirect3DDevice9 **ppReturnedDeviceInterface) override;

  const AdapterInfo *Adapter(UINT i) const { return i < m_adapters.size() ? &m_adapters[i] : nullptr; }
  // A full-screen swap chain takes the adapter's display mode while it lives;
  // a null mode gives it back (only by the chain that took it).
  void SetFullscreenMode(UINT adapter, const void *owner, const D3DDISPLAYMODE *mode);
  bool Headless() const { return m_headless; }
  // The caps of the backend (same for every adapter but the ordinals).
  void FillCaps(UINT adapter, D3DCAPS9 &caps) const;

 protected:
  ~Direct3D9() override;

 private:
  std::vector<AdapterInfo> m_adapters;
  bool m_headless = true;
  bool m_sdlVideo = false;
};

}  // namespace d3d9
