// Desktop presenters of wallpaper mode.
#include "Engine/D3DApplication/RenderToDesktop.h"

#include <platform/layer_surface.h>

#include "Engine/Utils/Log.h"

// The base presenter ignores the colour and succeeds.
HRESULT DesktopRenderer::UpdatePosition(DWORD) { return S_OK; }

LayerSurfaceRenderer::~LayerSurfaceRenderer() { Release(); }

// The surface size the platform reports is only logged; frames are presented at the width and
// height given here. m_bInitialized becomes true only after a surface opens.
HRESULT LayerSurfaceRenderer::Init(int width, int height) {
  LogPrintf(GlobalLog, "Initializing layer-shell desktop renderer.\n");
  m_bInitialized = false;
  m_iWidth = width;
  m_iHeight = height;
  int surfaceWidth = 0, surfaceHeight = 0;
  m_pSurface = PlatformOpenLayerSurface(surfaceWidth, surfaceHeight);
  if (!m_pSurface) return E_FAIL;
  LogPrintf(GlobalLog, "Layer-shell surface %ix%i for frames of %ix%i.\n", surfaceWidth, surfaceHeight, width,
            height);
  m_bInitialized = true;
  return S_OK;
}

HRESULT LayerSurfaceRenderer::Present(const void *pPixels) {
  if (!m_pSurface) return E_FAIL;
  // The pitch is tightly packed at 4 bytes per pixel, so a 1920-wide frame has a pitch of 7680
  // bytes.
  return PlatformPresentLayerSurface(m_pSurface, pPixels, m_iWidth, m_iHeight, m_iWidth * 4) ? S_OK : E_FAIL;
}

void LayerSurfaceRenderer::Show(bool bVisible) { PlatformShowLayerSurface(m_pSurface, bVisible); }

void LayerSurfaceRenderer::Release() {
  PlatformCloseLayerSurface(m_pSurface);
  m_pSurface = nullptr;
  m_bInitialized = false;
}

RenderToDesktop::~RenderToDesktop() {
  Release();
  delete m_pLayer;
}

// Replaces any earlier layer. The active state is set only when Init succeeds.
HRESULT RenderToDesktop::CreateDesktopRenderer(int width, int height) {
  delete m_pLayer;
  m_pLayer = new LayerSurfaceRenderer();
  HRESULT hr = m_pLayer->Init(width, height);
  if (FAILED(hr)) {
    delete m_pLayer;
    m_pLayer = nullptr;
    return hr;
  }
  m_pCurrent = m_pLayer;
  m_bActive = true;
  return hr;
}

// The compositor keeps the user's background: nothing to save.
HRESULT RenderToDesktop::SaveDesktopWallpaper() {
  // This flag is what lets RestoreDesktopWallpaper succeed.
  m_bSaved = true;
  return S_OK;
}

HRESULT RenderToDesktop::SetDesktopWallpaper() {
  if (!m_bActive) return E_FAIL;
  if (m_pLayer) m_pLayer->Show(true);
  return S_OK;
}

// The frame's own colours show: no key colour to set.
HRESULT RenderToDesktop::SetDesktopColor() {
  if (!m_pCurrent || !m_bActive) return E_FAIL;
  m_KeyColor = 0x100010;
  return m_pCurrent->UpdatePosition(m_KeyColor);
}

HRESULT RenderToDesktop::RestoreDesktopWallpaper() {
  if (!m_bSaved) return E_FAIL;
  if (m_pLayer) m_pLayer->Show(false);
  return S_OK;
}

HRESULT RenderToDesktop::Present(const void *pPixels) {
  if (!m_pCurrent || !m_bActive) return E_FAIL;
  return m_pCurrent->Present(pPixels);
}

void RenderToDesktop::EnableShaderInput() {
  if (m_pCurrent) m_pCurrent->SetInputIsYuv(true);
}

// Keeps the layer object. The destructor deletes it, and CreateDesktopRenderer replaces it.
void RenderToDesktop::Release() {
  if (m_pLayer) m_pLayer->Release();
  m_pCurrent = nullptr;
  m_bActive = false;
}
