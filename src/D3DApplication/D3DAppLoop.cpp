// The message loop, the frame, pacing and presentation.
#include <dxerr.h>
#include <platform/window.h>

#include <cmath>
#include <cstring>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/D3DApplication/D3DApp.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/FrameProfile.h"
#include "Engine/Utils/Log.h"

namespace {

// Maps a 0..1 float to a byte, clamping input outside that range and rounding to nearest; for
// example 0.5 becomes 0.5 * 255 + 0.5 = 128.
BYTE ColorByte(float value) {
  if (value >= 1.0f) return 255;
  if (value <= 0.0f) return 0;
  return (BYTE)(int)(value * 255.0f + 0.5f);
}

// Sleep in milliseconds that Run uses while IsRenderingAllowed has recorded a reason the wallpaper
// is hidden, in place of the 1 ms wait for the next frame time.
const DWORD kUnseenWallpaperSleepMs = 100;

// Pre-transformed vertex laid out to match D3DFVF_XYZRHW | D3DFVF_DIFFUSE as DrawSplash sets it: a
// screen position in pixels, an rhw of 1 and a packed ARGB colour.
struct TSplashVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};

}  // namespace

// Messages are handled one per pass, and only an empty queue gives an idle pass. Drawing and
// presenting alternate through m_bPresented: a frame is drawn only after the previous one was
// presented, so a frame waiting for its time is not drawn twice, and the next pass presents it
// once pacing allows.
INT CD3DApplication::Run() {
  if (m_bTestingMode) return RunTestingMode();
  MSG msg;
  std::memset(&msg, 0, sizeof(msg));
  msg.message = WM_NULL;
  // The non-removing peek fills msg from the queue, so a WM_QUIT already waiting ends the loop
  // before any idle pass runs.
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  while (msg.message != WM_QUIT) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      CheckStopEvent();
      CheckMonitorPowerState();
      m_Analytics.KeepAlive(m_pOwnClock->GetTime());
      const bool drawing = m_bActive && m_bReady;
      if (drawing) {
        if (m_bPresented) {
          // A failed frame stops drawing and asks the window to close; MsgProc's WM_CLOSE branch
          // shuts the device down and posts the quit message that ends this loop.
          if (FAILED(DrawFrame())) {
            m_bActive = FALSE;
            PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
          }
        }
        // IsFrameTime runs first, so the pacing clock is consumed even when the wallpaper is
        // hidden; IsRenderingAllowed also refreshes the reason read by the sleep below.
        if (IsFrameTime() && IsRenderingAllowed()) {
          PresentFrame();
          m_bPresented = true;
        } else {
          // A wallpaper nobody can see looks again a few times a second.
          SleepWithTimerPeriod(m_pWallpaperUnseenReason ? kUnseenWallpaperSleepMs : 1);
          // With this cleared, the next pass skips DrawFrame and only tries to present the frame
          // already drawn.
          m_bPresented = false;
        }
      } else {
        SleepWithTimerPeriod(100);
      }
      // Both countdowns advance on every idle pass, the monitor-off one only while frames are
      // being drawn.
      RunPowerCountdowns(drawing);
    }
    // This sits outside the message branch, so while the monitor is off every pass, message or
    // idle, waits half a second.
    if (m_bMonitorSwitchedOff) SleepWithTimerPeriod(500);
  }
  return (INT)msg.wParam;
}

HRESULT CD3DApplication::DrawFrame() {
  if (!m_pd3dDevice) return D3DERR_INVALIDCALL;
  CFrameProfile &profile = CFrameProfile::Get();
  if (profile.IsEnabled()) {
    if (profile.GetDevice() != m_pd3dDevice) profile.SetDevice(m_pd3dDevice);
    profile.Section("frame start");
  }
  // A lost device pauses the global timer and returns S_OK so Run keeps looping; a device that can
  // be reset gets RestoreDeviceObjects and skips this frame. Only other failures reach Run and
  // close the window.
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (FAILED(hr)) {
    if (hr == D3DERR_DEVICELOST) {
      m_pGlobalTimer->Pause();
      SleepWithTimerPeriod(100);
      return S_OK;
    }
    if (hr == D3DERR_DEVICENOTRESET) {
      RestoreDeviceObjects();
      return S_OK;
    }
    LogPrintf(GlobalLog, "TestCooperativeLevel FAILED: %s\n", DXGetErrorString(hr));
    return hr;
  }

  m_pGlobalTimer->Update();

  // m_bSingleStep lets one update run while updates are disabled; it is cleared only after that
  // update succeeds.
  if (m_bUpdateEnabled || m_bSingleStep) {
    hr = UpdateFrame();
    if (FAILED(hr)) return hr;
    m_bSingleStep = FALSE;
  }

  hr = Render();
  if (FAILED(hr)) return hr;

  // The splash is drawn over the scene until progress reaches 254/255, faded by the complement of
  // progress: progress 0.25 gives fade 0.75, an alpha of 191 for the picture.
  float progress = m_fSplashProgress;
  if (progress < 254.0f / 255.0f) {
    m_fSplashFade = 1.0f - progress;
    if (m_pSplashPicture && m_pSplashPicture->IsCreated()) {
      D3DVIEWPORT9 viewport;
      m_pd3dDevice->GetViewport(&viewport);
      RECT rect = {0, 0, (LONG)viewport.Width - (LONG)viewport.X, (LONG)viewport.Height - (LONG)viewport.Y};
      m_pd3dDevice->BeginScene();
      DXUtil::DrawScreenQuadBlend(m_pd3dDevice, rect, m_pSplashPicture->GetTexture(),
                                  (BYTE)(m_fSplashFade * 255.0f), false, true, 0xFFFFFFFF);
      m_pd3dDevice->EndScene();
    } else {
      DrawSplash(m_pd3dDevice, (float)m_d3dpp.BackBufferWidth, (float)m_d3dpp.BackBufferHeight);
    }
  } else if (m_pSplashPicture) {
    LogPrintf(GlobalLog, "Deleting splash screen\n");
    delete m_pSplashPicture;
    m_pSplashPicture = nullptr;
  }

  PostRender();

  ++m_dwFramesDrawn;
  ++m_dwFpsFrames;
  // The frame-rate clock is created on first use.
  if (!m_pFrameRateClock) m_pFrameRateClock = new CMultimediaTimer();
  double t = m_pFrameRateClock->GetTime();
  // The rate is recomputed at most about once a second from frames counted since the last update:
  // 61 frames over 1.02 s give about 59.8.
  if (t - m_dLastFpsTime > 1.0) {
    m_fFPS = (float)(m_dwFpsFrames / (t - m_dLastFpsTime));
    m_dLastFpsTime = t;
    m_dwFpsFrames = 0;
  }

  // The first completed frame resumes the global timer and zeroes the own clock, so startup time
  // before it is not counted.
  if (m_bFirstFrame) {
    m_bFirstFrame = false;
    m_pGlobalTimer->Resume();
    m_pOwnClock->SetTime(0.0f);
  }
  return S_OK;
}

// Fills the given size with one flat quad coloured from m_fSplashColor, with alpha from
// m_fSplashFade blended over the scene; render and texture stage states changed through the cache
// are restored by PopStates.
void CD3DApplication::DrawSplash(IDirect3DDevice9 *device, float width, float height) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

  D3DCOLOR color = D3DCOLOR_ARGB(ColorByte(m_fSplashFade), ColorByte(m_fSplashColor[0]),
                                 ColorByte(m_fSplashColor[1]), ColorByte(m_fSplashColor[2]));
  // Two triangles cover the screen rectangle from (-1, -1) to (width, height) in pixels.
  const TSplashVertex vertices[4] = {
      {-1.0f, -1.0f, 0.0f, 1.0f, color},
      {width, -1.0f, 0.0f, 1.0f, color},
      {width, height, 0.0f, 1.0f, color},
      {-1.0f, height, 0.0f, 1.0f, color},
  };
  const WORD indices[6] = {0, 1, 2, 0, 2, 3};

  D3DVIEWPORT9 viewport = {0, 0, (DWORD)width, (DWORD)height, 0.0f, 1.0f};
  device->SetViewport(&viewport);
  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_COLORVERTEX, TRUE);

  device->BeginScene();
  device->SetTexture(0, nullptr);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  // Stages 1 and 2 are disabled so only stage 0's diffuse colour reaches the output.
  for (DWORD stage = 1; stage <= 2; ++stage) {
    cache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    cache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, vertices,
                                 sizeof(TSplashVertex));
  device->EndScene();
  cache->PopStates();
}

// Returns true once per period of 1 / m_fFrameRateLimit seconds, keeping the remainder: at a limit
// of 60 the period is about 0.01667 s, and a reading of 0.020 leaves 0.00333, so the next frame is
// due sooner and the average rate holds. A reading several periods late still yields a single
// frame.
bool CD3DApplication::IsFrameTime() {
  if (!m_pPacingClock) m_pPacingClock = new CMultimediaTimer();
  double period = 1.0 / m_fFrameRateLimit;
  double t = m_pPacingClock->GetTime();
  if (t < period) return false;
  m_pPacingClock->SetTime((float)std::fmod(t, period));
  return true;
}

// Outside wallpaper mode frames are always allowed; in it, a monitor that is off stops them before
// any other check.
bool CD3DApplication::IsRenderingAllowed() {
  if (!m_bWallpaperMode) return true;
  if (!m_bMonitorOn) return false;
  // Frames nobody can see are not drawn: while a screen saver runs, and while
  // other windows cover the desktop window.
  const char *unseen = nullptr;
  BOOL running = FALSE;
  if (SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0) && running) {
    unseen = "a screen saver runs";
  } else if (m_bBehindIcons && m_hWnd) {
    switch (PlatformGetDesktopView(PlatformGetSDLWindow(m_hWnd))) {
      case PlatformDesktopView::Covered:
        unseen = "other windows cover the desktop";
        break;
      case PlatformDesktopView::Beneath:
        unseen = "another program's desktop window stays above it";
        m_bWallpaperCannotBeShown = true;
        break;
      case PlatformDesktopView::Seen:
        break;
    }
  }
  // Reasons are compared by pointer; each one comes from a single literal, so an unchanged state
  // logs nothing and only transitions are reported.
  if (unseen != m_pWallpaperUnseenReason) {
    if (unseen)
      LogPrintf(GlobalLog, "Wallpaper: not drawing while %s\n", unseen);
    else
      LogPrintf(GlobalLog, "Wallpaper: drawing again\n");
    m_pWallpaperUnseenReason = unseen;
  }
  return !unseen;
}

// Extra monitors get their copy before the main present. The wallpaper path needs both the output
// flag and a presenter; otherwise a plain device Present runs. The timer period is raised only
// around the present. S_OK is returned on every path, without the result of Present or
// RenderWallpaper.
HRESULT CD3DApplication::PresentFrame() {
  if (!m_pd3dDevice) return S_OK;
  if (m_bMultihead) CopyToOtherMonitors();
  timeBeginPeriod(m_uTimerPeriod);
  CFrameProfile::Get().Section("present");
  if (m_bWallpaperMode && m_bWallpaperOutputActive && m_pRenderToDesktop)
    RenderWallpaper();
  else
    m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  CFrameProfile::Get().EndFrame();
  timeEndPeriod(m_uTimerPeriod);
  return S_OK;
}

// Stretches the main back buffer, cropped to each target's aspect ratio, onto the back buffer of
// every other adapter. With separate additional swap chains each is presented here; otherwise the
// copies wait for the device's Present.
HRESULT CD3DApplication::CopyToOtherMonitors() {
  IDirect3DSwapChain9 *mainChain = nullptr;
  // With separate swap chains the main one is index 0; otherwise the device's swap chains follow
  // adapter ordinals.
  HRESULT hr = m_pd3dDevice->GetSwapChain(m_wAdditionalSwapChains ? 0 : m_uCurrentAdapterOrdinal, &mainChain);
  if (FAILED(hr) || !mainChain) {
    LogPrintf(GlobalLog, "m_pd3dDevice->GetSwapChain FAILED: \n");
    return hr;
  }
  IDirect3DSurface9 *mainBuffer = nullptr;
  hr = mainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &mainBuffer);
  if (FAILED(hr) || !mainBuffer) {
    LogPrintf(GlobalLog, "pMainSwapChain->GetBackBuffer FAILED: \n");
    mainChain->Release();
    return hr;
  }
  D3DSURFACE_DESC mainDesc;
  mainBuffer->GetDesc(&mainDesc);

  UINT targets = m_wAdditionalSwapChains ? m_pD3D->GetAdapterCount() : m_d3dCaps.NumberOfAdaptersInGroup;
  // Linear filtering is used when the device reports either linear min or mag filtering for
  // StretchRect, point filtering otherwise.
  D3DTEXTUREFILTERTYPE filter =
      (m_d3dCaps.StretchRectFilterCaps & (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR))
          ? D3DTEXF_LINEAR
          : D3DTEXF_POINT;
  UINT taken = 0;
  for (UINT i = 0; i < targets; ++i) {
    if (i == m_uCurrentAdapterOrdinal) continue;
    // taken counts only non-current adapters, so slot k serves the k-th other adapter; an empty
    // slot, or one past kMaxSwapChains, falls back to the device's swap chain i, which is released
    // after use.
    IDirect3DSwapChain9 *chain = taken < kMaxSwapChains ? m_pAdditionalSwapChains[taken] : nullptr;
    ++taken;
    bool fromDevice = false;
    if (!chain) {
      hr = m_pd3dDevice->GetSwapChain(i, &chain);
      if (FAILED(hr) || !chain) {
        LogPrintf(GlobalLog, "m_pd3dDevice->GetSwapChain FAILED: \n");
        continue;
      }
      fromDevice = true;
    }
    IDirect3DSurface9 *target = nullptr;
    hr = chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &target);
    if (FAILED(hr)) LogPrintf(GlobalLog, "pSwapChain->GetBackBuffer FAILED: \n");
    if (target) {
      D3DSURFACE_DESC desc;
      target->GetDesc(&desc);
      RECT source = GetCopySourceRect(mainDesc.Width, mainDesc.Height, desc.Width, desc.Height);
      hr = m_pd3dDevice->StretchRect(mainBuffer, &source, target, nullptr, filter);
      if (FAILED(hr)) LogPrintf(GlobalLog, "m_pd3dDevice->StretchRect FAILED: \n");
      if (m_wAdditionalSwapChains) hr = chain->Present(nullptr, nullptr, nullptr, nullptr, 0);
      target->Release();
    }
    if (fromDevice) chain->Release();
  }
  mainBuffer->Release();
  mainChain->Release();
  // The result is that of the last call made in the loop, not a summary over all monitors.
  return hr;
}

// Picks the centred part of the main buffer with the target's aspect ratio. Main 1920x1080 onto
// target 1280x1024: s = 1080 / 1024 * 1280 = 1350, narrower than 1920, so left = 285 and the rect
// is {285, 0, 1635, 1080}. Main 1280x1024 onto 1920x1080: s = 1820 exceeds 1280, so s2 = 720, top
// = 152, rect {0, 152, 1280, 872}.
RECT GetCopySourceRect(UINT mainWidth, UINT mainHeight, UINT targetWidth, UINT targetHeight) {
  float W = (float)mainWidth, H = (float)mainHeight, w = (float)targetWidth, h = (float)targetHeight;
  RECT rc;
  float s = H / h * w;
  if (W > s) {
    LONG left = (LONG)((W - s) * 0.5f);
    rc = {left, 0, (LONG)(left + s), (LONG)H};
  } else {
    float s2 = W / w * h;
    LONG top = (LONG)((H - s2) * 0.5f);
    rc = {0, top, (LONG)W, (LONG)(top + s2)};
  }
  return rc;
}
