// Screen texts of the shell: fonts, the loading screen, the key list and
// the tuning editor overlay.
#include <dxerr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/Utils/Log.h"
#include "Engine/Shell/OnScreenMessages.h"
#include "Engine/Shell/ScreensaverApp.h"
#include "Engine/Graphics/TuningDraw.h"
#include "Engine/Shell/UserSettings.h"

namespace {

// Clamps to 0..1 and rounds: the default 0.549 gives 140, and 1.0 gives 255.
BYTE PackChannel(float c) {
  if (c >= 1.0f) return 255;
  if (c <= 0.0f) return 0;
  return static_cast<BYTE>(c * 255.0f + 0.5f);
}

// ARGB order with alpha in the top byte: opaque pure red gives 0xFFFF0000, the layout DrawKeyHelp
// unpacks.
DWORD PackColor(const D3DXCOLOR &c) {
  return (DWORD)PackChannel(c.a) << 24 | (DWORD)PackChannel(c.r) << 16 | (DWORD)PackChannel(c.g) << 8 |
         PackChannel(c.b);
}

// Laid out as D3DFVF_XYZRHW | D3DFVF_DIFFUSE: a screen-space position with rhw 1 and one colour.
struct TBarVertex {
  float x, y, z, rhw;
  DWORD color;
};

// States of rectangles in one colour: the vertex colour, blended by its alpha
// or not.
void SetFilledRectStates(IDirect3DDevice9 *device, bool blend) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  // Depth test is off, so the rectangle is not hidden by the scene's depth.
  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
  // Alpha test is switched off only when blending; unblended rectangles keep whatever alpha test
  // state was set.
  if (blend) {
    cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  }
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, blend ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
}

// Draws with the current states, so SetFilledRectStates must come first; the corners run clockwise
// from the top left and make two triangles, 0-1-2 and 0-2-3, drawn straight from memory.
void DrawFilledRect(IDirect3DDevice9 *device, float left, float top, float right, float bottom, DWORD color) {
  static const WORD indices[6] = {0, 1, 2, 0, 2, 3};
  TBarVertex v[4] = {{left, top, 0.0f, 1.0f, color},
                     {right, top, 0.0f, 1.0f, color},
                     {right, bottom, 0.0f, 1.0f, color},
                     {left, bottom, 0.0f, 1.0f, color}};
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, v, sizeof(TBarVertex));
}

}  // namespace

// The back buffer width picks one of four scales, with inclusive bounds: 800 uses the second, and
// anything above 1280, e.g. 1920, uses 1.0.
float CScreensaverApp::GetTextScale() {
  UINT width = m_d3dpp.BackBufferWidth;
  if (width <= 640) return m_fTextScales[0];
  if (width <= 800) return m_fTextScales[1];
  if (width <= 1024) return m_fTextScales[2];
  if (width <= 1280) return m_fTextScales[3];
  return 1.0f;
}

void CScreensaverApp::InitFonts() {
  // Russian always uses the built-in font; any other language tries the file first and falls back
  // to the built-in one.
  if (GetLanguage() == "ru") {
    m_Font.LoadFromResource("rusfont.fnt");
  } else if (!m_Font.LoadFromFile("newfont.fnt")) {
    m_Font.LoadFromResource("newfont.fnt");
  }
  UINT lineHeight = m_Font.GetLineHeight();
  // Without a font nothing is drawn; the scale stays finite.
  m_fFontScale = lineHeight ? 15.0f * m_fScreenScaleY / lineHeight * GetTextScale() : 1.0f;
  m_Text.SetFont(&m_Font);
}

// The counts are ignored: each call adds one step, and pending window messages are handled so the
// window keeps working while loading; WM_CLOSE ends the run.
void CScreensaverApp::OnLoadingProgress(int, int) {
  // A stop request does not wait for the scene to load (the start-up watch
  // sees it too, within a step).
  std::string why;
  int code = 0;
  if (TakeStartupStopRequest(why, code)) EndWithoutShutdown(why, code);
  DrawLoadingScreen(1);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_CLOSE) EndWithoutShutdown("Closed while loading", 0);
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

int CScreensaverApp::OnLoadingProgress(DWORD index, DWORD total) {
  // Forwards to the int overload and always returns 0.
  OnLoadingProgress(static_cast<int>(index), static_cast<int>(total));
  return 0;
}

void CScreensaverApp::DrawLoadingScreen(unsigned increment) {
  if (!m_bLoadingColorsRead) {
    m_bLoadingColorsRead = true;
    // Read once: the keys are LoadingColors.<name>.R, .G and .B, each with the same grey or white
    // fallback.
    auto read = [this](const char *name, float fallback) {
      std::string base = std::string("LoadingColors.") + name;
      float b = m_TuningControl.GetValue(base + ".B", fallback);
      float g = m_TuningControl.GetValue(base + ".G", fallback);
      float r = m_TuningControl.GetValue(base + ".R", fallback);
      return D3DXCOLOR(r, g, b, 1.0f);
    };
    m_HelpColor = read("Help", 0.549f);
    m_ProgressTextColor = read("ProgressText", 0.431f);
    m_BarBackColor = read("ProgressLineBackground", 0.549f);
    m_BarForeColor = read("ProgressLineForeground", 1.0f);
    // Set one second back, so the first call passes the 0.05 s throttle.
    m_fLastLoadingDraw = timeGetTime() / 1000.0f - 1.0f;
  }
  if (!m_pd3dDevice) return;
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  // A device waiting for reset is restored and the screen is still drawn; any other failure skips
  // this call, its progress step included.
  if (hr == D3DERR_DEVICENOTRESET) {
    LogPrintf(GlobalLog, "DrawLoadingScreen: RestoreDeviceObjects\n");
    RestoreDeviceObjects();
  } else if (FAILED(hr)) {
    LogPrintf(GlobalLog, "DrawLoadingScreen FAILED: %s\n", DXGetErrorString(hr));
    return;
  }
  // Laid out on the back buffer, which is what is shown (a window and its
  // back buffer differ in size with widescreen emulation, multihead or a
  // back buffer chosen smaller than the window).
  float sx = m_d3dpp.BackBufferWidth / 800.0f, sy = m_d3dpp.BackBufferHeight / 600.0f;

  m_nLoadingProgress += increment;
  // Whole percent, truncated: 37 of 150 gives 24; a total of 0 gives 0.
  BYTE percent = static_cast<BYTE>(static_cast<unsigned>(
      m_nLoadingTotal ? static_cast<float>(m_nLoadingProgress) / m_nLoadingTotal * 100.0f : 0.0f));
  // Past the total: once 100% has been shown the logo is released and nothing more is drawn;
  // before that the screen is drawn at 100%.
  if (m_nLoadingProgress > m_nLoadingTotal) {
    if (m_uLastPercent >= 100) {
      if (m_pLogoTexture) m_pLogoTexture->Release();
      m_pLogoTexture = nullptr;
      return;
    }
    percent = 100;
  }
  float now = timeGetTime() / 1000.0f;
  // The screen is drawn at 100% always, otherwise only after 0.05 s and when the percent changed,
  // so 24 twice in a row draws once.
  if (!(percent == 100 || (now - m_fLastLoadingDraw > 0.05f && percent <= 100 && percent != m_uLastPercent)))
    return;
  m_fLastLoadingDraw = now;
  m_uLastPercent = percent;

  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  // The 100% screen goes into the splash target when it exists and BeginRender succeeds; otherwise
  // it is presented like the others.
  bool intoSplash = percent == 100 && m_pSplashPicture && m_pSplashPicture->IsCreated() &&
                    SUCCEEDED(m_pSplashPicture->BeginRender(true));
  cache->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  cache->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
  m_pd3dDevice->BeginScene();

  // Loading the logo is tried only once, even if it fails.
  if (!m_bLogoTried) LoadLoadingLogo(sy);
  if (m_pLogoTexture)
    DXUtil::DrawScreenQuadBlend(m_pd3dDevice, m_LogoRect, m_pLogoTexture, 255, false, false, 0xFFFFFFFF);

  m_Text.Clear();
  char line[256];
  std::snprintf(line, sizeof(line), ChooseLoadingFormat(GetLocalizedString("Loading... %.1i%%")).c_str(),
                static_cast<int>(percent));
  m_Text.AddAlignedText(line, 400.0f * sx, 470.0f * sy, 0.5f, 0.5f, m_ProgressTextColor.r,
                        m_ProgressTextColor.g, m_ProgressTextColor.b, 1.0f, 1.5f * m_fFontScale);
  // Keys reach neither the wallpaper nor a host's hack: no key list there.
  if (!m_bWallpaperMode && !m_bHostWindowMode) DrawKeyHelp(PackColor(m_HelpColor), 37, 645, 15);

  // States are pushed before the bars change them and popped after the output.
  cache->PushStates();
  SetFilledRectStates(m_pd3dDevice, false);
  // The bar is 140 layout units wide from x 330 and 0.2% of the back buffer height tall (about 2
  // px at 1080); 50% fills 70 units.
  float top = 499.0f * sy, bottom = top + m_d3dpp.BackBufferHeight * 0.002f;
  DrawFilledRect(m_pd3dDevice, 330.0f * sx, top, 470.0f * sx, bottom, PackColor(m_BarBackColor));
  DrawFilledRect(m_pd3dDevice, 330.0f * sx, top, 330.0f * sx + percent / 100.0f * 140.0f * sx, bottom,
                 PackColor(m_BarForeColor));
  OnDrawLoadingScreen();
  m_Text.Render();
  m_pd3dDevice->EndScene();
  // The screen goes to the splash target, to the desktop wallpaper, or to a present, with other
  // monitors copied first.
  if (intoSplash) {
    m_pSplashPicture->EndRender();
  } else if (m_bWallpaperMode && m_bWallpaperOutputActive && m_pRenderToDesktop) {
    RenderWallpaper();
  } else {
    if (m_wAdditionalSwapChains) CopyToOtherMonitors();
    m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  }
  cache->PopStates();
  m_Text.Clear();
}

void CScreensaverApp::LoadLoadingLogo(float sy) {
  m_bLogoTried = true;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  D3DXIMAGE_INFO info = {};
  // A "logo.jpg" in the working directory replaces the built-in logo.
  HRESULT hr = E_FAIL;
  if (GetFileAttributesA("logo.jpg") != INVALID_FILE_ATTRIBUTES)
    hr = cache->CreateTextureFromFile("logo.jpg", D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                      D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0,
                                      &info, nullptr, &m_pLogoTexture);
  // If the file is missing or fails to load, the built-in resource is tried; failing both, no logo
  // is drawn.
  if (FAILED(hr)) {
    m_pLogoTexture = nullptr;
    hr = cache->CreateTextureFromResource(MAKEINTRESOURCEA(104), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2,
                                          1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                          D3DX_DEFAULT, 0, &info, nullptr, &m_pLogoTexture);
    if (FAILED(hr)) m_pLogoTexture = nullptr;
  }
  if (!m_pLogoTexture) return;
  float width = static_cast<float>(m_d3dpp.BackBufferWidth),
        height = static_cast<float>(m_d3dpp.BackBufferHeight);
  // Landscape fits height to 1080, otherwise width to 1920: a 300-high logo on a 1280x720 buffer
  // scales by 0.667 to 200 px, centred with its top at 260.
  float scale = m_fAspect > 1.0f ? height / 1080.0f : width / 1920.0f;
  int w = static_cast<int>(info.Width * scale), h = static_cast<int>(info.Height * scale);
  m_LogoRect.left = static_cast<int>((width - w) * 0.5f);
  m_LogoRect.right = m_LogoRect.left + w;
  m_LogoRect.top = static_cast<int>((height - h) * 0.5f);
  m_LogoRect.bottom = m_LogoRect.top + h;
  // The bottom may not pass 450 of the 600-high layout, above the progress text at 470; with sy
  // 1.2 the limit is 540, so the bottom of 460 from the example above stays.
  m_fLowestLogoBottom = 450.0f * sy;
  if (m_LogoRect.bottom > m_fLowestLogoBottom) {
    m_LogoRect.bottom = static_cast<int>(m_fLowestLogoBottom);
    m_LogoRect.top = m_LogoRect.bottom - h;
  }
}

// Positions are in 1024x768 layout units; the colour is unpacked from ARGB, and bindings without a
// name or help text are skipped. With spacing 15 at screen scale 1.0 and text scale 1.0, lines are
// 17 px apart.
void CScreensaverApp::DrawKeyHelp(DWORD color, unsigned x, unsigned y, unsigned spacing) {
  float t = GetTextScale();
  int keyX = static_cast<int>(x * m_fScreenScaleX);
  int helpX = static_cast<int>(20.0f * m_fScreenScaleX + keyX);
  int lineY = static_cast<int>(y * m_fScreenScaleY);
  int step = static_cast<int>(spacing * m_fScreenScaleY + 2.0f * t);
  float a = ((color >> 24) & 0xFF) / 255.0f, r = ((color >> 16) & 0xFF) / 255.0f;
  float g = ((color >> 8) & 0xFF) / 255.0f, b = (color & 0xFF) / 255.0f;
  for (const TKeyBinding &binding : m_KeyBindings) {
    if (binding.strKeyName.empty() || binding.strHelp.empty()) continue;
    m_Text.AddAlignedText(binding.strKeyName, keyX, lineY, 0.0f, 1.0f, r, g, b, a, m_fFontScale);
    m_Text.AddAlignedText(binding.strHelp, helpX, lineY, 0.0f, 1.0f, r, g, b, a, m_fFontScale);
    lineY += step;
  }
}

void CScreensaverApp::ShowKeyHelp() {
  // Created once, on the real-time timer.
  if (!m_pHelpTimer) m_pHelpTimer = new CLocalTimer(1.0f, 0.0f, GetGlobalRealTimer());
  OnScreenMessages &messages = GetOnScreenMessages();
  // A repeated call within 7 s of the last showing does nothing during fade-in or fade-out; while
  // the list is fully shown it moves every message's start time and the timer ahead by one shift.
  // With six bindings (delay 0.6, span 5.5) and fades of 0.5, a call at 2.0 shifts by 5.5 - 0.9 -
  // 0.5 = 4.1 and sets the timer to 6.1.
  if (!m_bHelpFirstShow) {
    float t = static_cast<float>(m_pHelpTimer->GetTime());
    if (t <= 7.0f) {
      float fadeIn = messages.m_fFadeInTime, fadeOut = messages.m_fFadeOutTime;
      if (t <= fadeIn + m_fHelpDelay || t >= m_fHelpSpan + m_fHelpDelay - fadeOut) return;
      float shift = m_fHelpSpan - (t - (fadeIn + m_fHelpDelay)) - fadeOut;
      for (OnScreenMessages::TEntry &entry : messages.m_Messages) entry.fStartTime -= shift;
      m_pHelpTimer->SetTime(t + shift);
      return;
    }
  }
  m_bHelpFirstShow = false;
  float t = GetTextScale();
  float keyX = static_cast<float>(static_cast<int>(37.0f * m_fScreenScaleX));
  float helpX = static_cast<float>(static_cast<int>(20.0f * m_fScreenScaleX + keyX));
  float lineY = static_cast<float>(static_cast<int>(100.0f * m_fScreenScaleY));
  float step = static_cast<float>(static_cast<int>(15.0f * m_fScreenScaleY + 2.0f * t));
  // The tuning values are truncated to int and then to their low 8 bits.
  D3DXCOLOR color(static_cast<BYTE>(static_cast<int>(m_TuningControl.GetValue("LogoColorR", 0.0f))) / 255.0f,
                  static_cast<BYTE>(static_cast<int>(m_TuningControl.GetValue("LogoColorG", 0.0f))) / 255.0f,
                  static_cast<BYTE>(static_cast<int>(m_TuningControl.GetValue("LogoColorB", 0.0f))) / 255.0f,
                  1.0f);
  // Each line starts 0.1 s after the one before and shows 0.25 s less; delay and span are kept as
  // they stand after the last line.
  float delay = 0.0f, span = 7.0f;
  // The list's backdrop: its lines and a margin of half a line.
  const float lineHeight = static_cast<float>(m_Font.GetLineHeight()) * m_fFontScale;
  const float margin = 0.5f * lineHeight;
  // x, y, z and w are left, top, right and bottom, grown around each listed line plus half a line
  // of margin.
  m_HelpBackdrop = {keyX - margin, lineY - margin, keyX, lineY};
  for (const TKeyBinding &binding : m_KeyBindings) {
    if (binding.strKeyName.empty() || binding.strHelp.empty()) continue;
    messages.Add({binding.strKeyName, keyX, lineY, color, m_fFontScale, delay, span});
    messages.Add({binding.strHelp, helpX, lineY, color, m_fFontScale, delay, span});
    m_HelpBackdrop.z =
        std::max({m_HelpBackdrop.z, keyX + m_Text.GetTextWidth(binding.strKeyName, m_fFontScale) + margin,
                  helpX + m_Text.GetTextWidth(binding.strHelp, m_fFontScale) + margin});
    m_HelpBackdrop.w = lineY + lineHeight + margin;
    delay += 0.1f;
    lineY += step;
    span -= 0.25f;
  }
  m_fHelpDelay = delay;
  m_fHelpSpan = span;
  m_pHelpTimer->SetTime(0.0f);
}

// A dark, translucent backdrop under the key help while its lines show, so
// that the list reads on bright snow as on the night sky.
void CScreensaverApp::DrawKeyHelpBackdrop() {
  const D3DXVECTOR4 &r = m_HelpBackdrop;
  // The highest current alpha of any message placed inside the box sets the backdrop: 255 gives
  // black at 60%, 0x99000000.
  int alpha = 0;
  for (const OnScreenMessages::TEntry &entry : GetOnScreenMessages().m_Messages)
    if (entry.fX >= r.x && entry.fX <= r.z && entry.fY >= r.y && entry.fY <= r.w)
      alpha = std::max(alpha, entry.nCurrentAlpha);
  // Nothing is drawn when no message inside the box shows or the box has no width.
  if (alpha <= 0 || r.z <= r.x) return;
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  SetFilledRectStates(m_pd3dDevice, true);
  DrawFilledRect(m_pd3dDevice, r.x, r.y, r.z, r.w, static_cast<DWORD>(alpha * 0.6f) << 24);
  cache->PopStates();
}

int CScreensaverApp::GetFirstMessageAlpha() {
  const OnScreenMessages &messages = GetOnScreenMessages();
  // Returns 0 when there are no messages.
  return messages.m_Messages.empty() ? 0 : messages.m_Messages.front().nCurrentAlpha;
}

// The tuning tree over the frame; the two switches count as they stood at
// the first frame.
void CScreensaverApp::DrawTuningOverlay() {
  // Negative means not decided yet; both tuning values must exceed 0.5, and the result stays for
  // the run.
  if (m_iTuningOverlayEnabled < 0)
    m_iTuningOverlayEnabled = m_TuningControl.GetValue("Tuning.EnableDraw", 0.0f) > 0.5f &&
                              m_TuningControl.GetValue("EnableControl", 0.0f) > 0.5f;
  if (!m_iTuningOverlayEnabled) return;
  m_pd3dDevice->SetPixelShader(nullptr);
  TuningControl::TDrawSettings settings = m_TuningControl.ReadEditorLayout("Tuning");
  // The editor's own font scale is multiplied by the shell's.
  settings.m_fFontScale *= m_fFontScale;
  CTuningDrawSink sink(m_Text, m_pd3dDevice);
  // The editor draws its header line itself.
  m_TuningControl.DrawEditor(sink, settings);
}
