// Desktop presenters of wallpaper mode.
#include "Engine/D3DApplication/RenderToDesktop.h"

#include <platform/root_background.h>

#include "Engine/Utils/Log.h"

HRESULT DesktopRenderer::UpdatePosition(DWORD) { return S_OK; }

RootPixmapRenderer::~RootPixmapRenderer() { Release(); }

HRESULT RootPixmapRenderer::Init(int width, int height) {
  LogPrintf(GlobalLog, "Initializing root pixmap desktop renderer.\n");
  m_bInitialized = false;
  m_iWidth = width;
  m_iHeight = height;
  m_pBackground = PlatformOpenRootBackground();
  if (!m_pBackground) return E_FAIL;
  int rootWidth = 0, rootHeight = 0;
  PlatformRootBackgroundSize(m_pBackground, rootWidth, rootHeight);
  LogPrintf(GlobalLog, "Root pixmap %ix%i for frames of %ix%i.\n", rootWidth, rootHeight, width, height);
  m_bInitialized = true;
  return S_OK;
}

HRESULT RootPixmapRenderer::Present(const void *pPixels) {
  if (!m_pBackground) return E_FAIL;
  return PlatformPresentRootBackground(m_pBackground, pPixels, m_iWidth, m_iHeight, m_iWidth * 4) ? S_OK
                                                                                                  : E_FAIL;
}

void RootPixmapRenderer::RestoreBackground() { PlatformRestoreRootBackground(m_pBackground); }

void RootPixmapRenderer::ResumeBackground() { PlatformResumeRootBackground(m_pBackground); }

void RootPixmapRenderer::Release() {
  PlatformCloseRootBackground(m_pBackground);
  m_pBackground = nullptr;
  m_bInitialized = false;
}

RenderToDesktop::~RenderToDesktop() {
  Release();
  delete m_pRootPixmap;
}

HRESULT RenderToDesktop::CreateDesktopRenderer(int width, int height) {
  delete m_pRootPixmap;
  m_pRootPixmap = new RootPixmapRenderer();
  HRESULT hr = m_pRootPixmap->Init(width, height);
  if (FAILED(hr)) {
    delete m_pRootPixmap;
    m_pRootPixmap = nullptr;
    return hr;
  }
  m_pCurrent = m_pRootPixmap;
  m_bActive = true;
  return hr;
}

// The user's background is recorded when the first frame takes the root.
HRESULT RenderToDesktop::SaveDesktopWallpaper() {
  m_bSaved = true;
  return S_OK;
}

// The next frame makes our pixmap the background again.
HRESULT RenderToDesktop::SetDesktopWallpaper() {
  if (!m_bActive) return E_FAIL;
  if (m_pRootPixmap) m_pRootPixmap->ResumeBackground();
  return S_OK;
}

// The root takes the frame's own colours: no key colour to set.
HRESULT RenderToDesktop::SetDesktopColor() {
  if (!m_pCurrent || !m_bActive) return E_FAIL;
  m_KeyColor = 0x100010;
  return m_pCurrent->UpdatePosition(m_KeyColor);
}

HRESULT RenderToDesktop::RestoreDesktopWallpaper() {
  if (!m_bSaved) return E_FAIL;
  if (m_pRootPixmap) m_pRootPixmap->RestoreBackground();
  return S_OK;
}

HRESULT RenderToDesktop::Present(const void *pPixels) {
  if (!m_pCurrent || !m_bActive) return E_FAIL;
  return m_pCurrent->Present(pPixels);
}

void RenderToDesktop::EnableShaderInput() {
  if (m_pCurrent) m_pCurrent->SetInputIsYuv(true);
}

void RenderToDesktop::Release() {
  if (m_pRootPixmap) m_pRootPixmap->Release();
  m_pCurrent = nullptr;
  m_bActive = false;
}
