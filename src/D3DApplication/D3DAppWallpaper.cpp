// Wallpaper attachment: the main window as the desktop background.
#include <dxerr.h>
#include <platform/layer_surface.h>
#include <platform/window.h>

#include <cstdio>

#include "Engine/D3DApplication/D3DApp.h"
#include "Engine/D3DApplication/RenderToDesktop.h"
#include "Engine/Utils/Log.h"

// True means the window was attached as a desktop window or into the root window. With a layer
// shell it returns false but sets m_bDesktopPresenter, so false alone does not mean failure; only
// the None case also prints an error.
bool CD3DApplication::AttachToDesktop() {
  int width = 0, height = 0;
  if (PlatformHasLayerShell()) {
    LogPrintf(GlobalLog, "Wallpaper: frames go to a layer-shell surface below every window\n");
    m_bDesktopPresenter = true;
    return false;
  }
  switch (PlatformAttachNextWindowToDesktop(width, height)) {
    case PlatformDesktopKind::DesktopWindow:
      LogPrintf(GlobalLog, "Wallpaper: a desktop window below all others\n");
      return true;
    case PlatformDesktopKind::RootWindow:
      LogPrintf(GlobalLog, "Wallpaper: drawing into the root window (%ix%i)\n", width, height);
      return true;
    case PlatformDesktopKind::None:
      break;
  }
  LogPrintf(GlobalLog, "Wallpaper: this desktop offers no place below its windows\n");
  std::fprintf(stderr,
               "frostmere: wallpaper mode needs an X11 desktop (a desktop window or the root window) or a "
               "Wayland compositor with the layer shell (wlr-layer-shell); this session offers none\n");
  return false;
}

// Presenter path: a system-memory copy of the frame and the presenter.
HRESULT CD3DApplication::InitWallpaperRenderTarget() {
  // Cleared again on either failure, so PresentFrame falls back to a plain Present.
  m_bWallpaperOutputActive = true;
  UINT width = m_d3dpp.BackBufferWidth, height = m_d3dpp.BackBufferHeight;
  // System-memory surface of the back buffer's size and format, the destination RenderWallpaper
  // reads each frame into.
  HRESULT hr = m_pd3dDevice->CreateOffscreenPlainSurface(width, height, m_d3dpp.BackBufferFormat,
                                                         D3DPOOL_SYSTEMMEM, &m_pWallpaperLockable, nullptr);
  if (FAILED(hr)) {
    m_bWallpaperOutputActive = false;
    LogPrintf(GlobalLog, "Failed to create wallpaper lockable texture: %s\n", DXGetErrorString(hr));
    return hr;
  }
  // A previous presenter is replaced.
  delete m_pRenderToDesktop;
  m_pRenderToDesktop = new RenderToDesktop();
  m_pRenderToDesktop->SaveDesktopWallpaper();
  hr = m_pRenderToDesktop->CreateDesktopRenderer((int)width, (int)height);
  if (FAILED(hr)) {
    m_bWallpaperOutputActive = false;
    LogPrintf(GlobalLog, "Failed to initialize RenderToDesktop object: %s\n", DXGetErrorString(hr));
    return hr;
  }
  return S_OK;
}

// One frame of the presenter path: the back buffer read back and handed over.
// Only the first failure of a run is logged.
HRESULT CD3DApplication::RenderWallpaper() {
  auto fail = [this](HRESULT hr, const char *text) {
    if (!m_bWallpaperErrorReported) {
      m_bWallpaperErrorReported = true;
      LogPrintf(GlobalLog, "Wallpaper render error: %s\n", text);
    }
    return hr;
  };
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (FAILED(hr)) return fail(hr, "failed to test cooperative level.");
  if (!m_pRenderToDesktop || !m_pRenderToDesktop->IsActive())
    return fail(E_FAIL, "render to desktop is not initialized.");
  IDirect3DSurface9 *lockable = m_pWallpaperLockable;
  if (!lockable) return fail(E_FAIL, "failed to lock wallpaper lockable texture.");
  // The extra reference keeps the surface alive through this call and is released on every exit
  // after it.
  lockable->AddRef();
  IDirect3DSurface9 *target = nullptr;
  hr = m_pd3dDevice->GetRenderTarget(0, &target);
  if (FAILED(hr)) {
    lockable->Release();
    return fail(hr, "failed to get render target.");
  }
  hr = m_pd3dDevice->GetRenderTargetData(target, lockable);
  target->Release();
  if (FAILED(hr)) {
    lockable->Release();
    return fail(hr, "failed to get render target data.");
  }
  D3DLOCKED_RECT locked = {};
  hr = lockable->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  // The presenter gets only a pointer, so rows must be packed at 4 bytes per pixel: width 1920
  // needs pitch 7680.
  if (FAILED(hr) || locked.Pitch != (INT)m_d3dpp.BackBufferWidth * 4) {
    if (SUCCEEDED(hr)) lockable->UnlockRect();
    lockable->Release();
    return fail(FAILED(hr) ? hr : E_FAIL, "failed to lock rect.");
  }
  hr = m_pRenderToDesktop->Present(locked.pBits);
  lockable->UnlockRect();
  lockable->Release();
  // The desktop colour is set once, after the second frame handed over rather than the first.
  if (m_bFirstWallpaperPresent) {
    m_bFirstWallpaperPresent = false;
  } else if (!m_bDesktopColorSet) {
    m_pRenderToDesktop->SetDesktopColor();
    m_bDesktopColorSet = true;
  }
  return hr;
}

void CD3DApplication::ReleaseWallpaperRenderTarget() {
  // Both pointers are cleared, so a second call does nothing.
  if (m_pWallpaperLockable) m_pWallpaperLockable->Release();
  m_pWallpaperLockable = nullptr;
  delete m_pRenderToDesktop;
  m_pRenderToDesktop = nullptr;
}
