#include "PreviewApp.h"

#include <cmath>

#include "Engine/D3DApplication/DeviceStateManager.h"

CPreviewApp::CPreviewApp(std::string commandLine) : CD3DApplication(std::move(commandLine)) {
  m_strWindowTitle = "Frostmere";
}

// A screensaver covers its monitor: full-screen in the desktop's mode.
HRESULT CPreviewApp::InitDisplaySettings() {
  m_bWindowed = FALSE;
  return S_OK;
}

// A device that can be reset again: reset it through the render-state cache,
// and let the clock the lost device paused run on.
HRESULT CPreviewApp::RestoreDeviceObjects() {
  if (!CDeviceStateManager::GetInstance()->ResetDevice(&m_d3dpp)) return E_FAIL;
  m_pGlobalTimer->Resume();
  return S_OK;
}

HRESULT CPreviewApp::Render() {
  // A night-blue that brightens and fades over a minute of scene time.
  double t = GetGlobalRealTimer()->GetTime();
  double wave = 0.5 - 0.5 * std::cos(t * 2.0 * 3.14159265358979 / 60.0);
  BYTE r = (BYTE)(20 + 60 * wave), g = (BYTE)(40 + 90 * wave), b = (BYTE)(90 + 120 * wave);
  HRESULT hr = m_pd3dDevice->BeginScene();
  if (FAILED(hr)) return hr;
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(r, g, b), 1.0f, 0);
  return m_pd3dDevice->EndScene();
}

// Like any screensaver it ends on a key or a mouse button.
LRESULT CPreviewApp::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = CD3DApplication::MsgProc(hWnd, uMsg, wParam, lParam);
  switch (uMsg) {
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (m_bReady) PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
  return result;
}
