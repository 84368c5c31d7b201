#pragma once
// An off-screen render target: one render-target texture of one level and,
// when asked, a depth-stencil surface shared with every other target of the
// same size and format. BeginRender/EndRender bracket drawing into it and
// put the device's render target, depth surface and viewport back. The
// default-pool resources are dropped at a device loss and made again on use.
#include <d3d9.h>

#include "Engine/D3DApplication/DeviceObject.h"

class CRenderToTexture : public CDeviceObject {
 public:
  CRenderToTexture();
  ~CRenderToTexture() override;

  // Width, height or format 0 take the back buffer's. What the target held
  // before is released first.
  HRESULT Create(IDirect3DDevice9 *device, bool useDepth, UINT width = 0, UINT height = 0,
                 D3DFORMAT format = D3DFMT_UNKNOWN, IDirect3DSurface9 *externalDepth = nullptr);
  HRESULT BeginRender(bool clear);
  HRESULT EndRender();

  // The texture, created first when the target holds none.
  IDirect3DTexture9 *GetTexture();
  // The depth surface, created first from the last depth parameters.
  IDirect3DSurface9 *GetDepthSurface();
  bool IsCreated() const { return m_bCreated; }
  void SetViewport(const D3DVIEWPORT9 &viewport) { m_TargetViewport = viewport; }
  const D3DVIEWPORT9 &GetViewport() const { return m_TargetViewport; }
  void SetClearColor(const float *colour);
  HRESULT Clear();
  void ReleaseTarget();
  void OnDeviceLost() override;

  HRESULT CreateRenderTarget();
  HRESULT CreateDepthBuffer(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9 **surface);

  UINT GetWidth() const { return m_uWidth; }
  UINT GetHeight() const { return m_uHeight; }
  D3DFORMAT GetFormat() const { return m_Format; }
  bool HasStencil() const { return m_bStencil; }
  bool UsesExternalDepth() const { return m_bExternalDepth; }

  // The nearest power of two (768 gives 1024, 1280 gives 1024).
  static UINT NearestPowerOfTwo(UINT n);
  // Surfaces in the shared depth cache (each held by the cache).
  static size_t GetDepthCacheSize();

 private:
  void ReleaseSaved();
  void ReleaseDepthSurface();

  bool m_bCreated = false;
  bool m_bUseDepth = false;
  bool m_bStencil = false;
  bool m_bCapsRead = false;
  bool m_bPow2 = false;
  UINT m_uWidth = 0;
  UINT m_uHeight = 0;
  D3DFORMAT m_Format = D3DFMT_UNKNOWN;
  D3DSURFACE_DESC m_BackBufferDesc{};
  bool m_bExternalDepth = false;
  IDirect3DTexture9 *m_pTexture = nullptr;
  IDirect3DSurface9 *m_pSavedTarget = nullptr;
  IDirect3DSurface9 *m_pSavedDepth = nullptr;
  IDirect3DSurface9 *m_pDepthSurface = nullptr;
  IDirect3DDevice9 *m_pDevice = nullptr;
  bool m_bLastDepthSet = false;
  UINT m_uLastDepthWidth = 0;
  UINT m_uLastDepthHeight = 0;
  D3DFORMAT m_LastDepthFormat = D3DFMT_UNKNOWN;
  D3DVIEWPORT9 m_SavedViewport{};
  D3DVIEWPORT9 m_TargetViewport{};
  float m_ClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};
