// The shell's device objects and the frame: aspect and widescreen
// emulation, gamma, texture rules, key bindings, frame-rate limit, scene and
// sound loading, drawing and the statistics at exit.
#include <cmath>
#include <cstdio>

#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/Scene/AutomaticVariables.h"
#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Shell/OnScreenMessages.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Shell/ScreensaverApp.h"
#include "Engine/Sound/SoundObject.h"
#include "Engine/Utils/SystemUtils.h"
#include "Engine/Shell/UserSettings.h"

namespace {

// Seconds of the performance counter, which no testing clock replaces.
double RealSeconds() {
  LARGE_INTEGER now, frequency;
  // A failed call or a frequency of zero or less gives 0.0 instead of a division by zero.
  if (!QueryPerformanceCounter(&now) || !QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0)
    return 0.0;
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The low 8 bits of a colour value given as 0..255.
int ColorByte(float value) { return static_cast<int>(value) & 0xFF; }

}  // namespace

// Width 4 with one decimal: 59.94 gives "FPS: 59.9" and 7.0 gives "FPS:  7.0".
std::string CScreensaverApp::FormatFPSText(float fps) {
  char text[64];
  std::snprintf(text, sizeof(text), "FPS: %4.1f", fps);
  return text;
}

// The texture's name is not used; unless full-size textures are on, each side is halved rounding
// down, so 1024x512 becomes 512x256.
void CScreensaverApp::ModifyTextureSize(const std::string &, UINT &width, UINT &height) {
  if (m_bFullSizeTextures) return;
  width >>= 1;
  height >>= 1;
}

float CScreensaverApp::GetMonitorAspectRatio() {
  // The setting is an index: the unsigned cast sends a negative one to the default, like any index
  // above 5. Indices 0, 1, 2, 3 and 5 are 5:4, 4:3, 16:9, 16:10 and 7:3; 4 takes the real screen's
  // shape.
  switch (static_cast<unsigned>(m_Settings.Get("MonitorAspectRatio").GetInt())) {
    case 0:
      return 1.25f;
    case 1:
      return 4.0f / 3.0f;
    case 2:
      return 16.0f / 9.0f;
    case 3:
      return 1.6f;
    case 4: {
      // A host's window is the screen a hack sees.
      if (m_bHostWindowMode && m_rcWindowClient.bottom > m_rcWindowClient.top)
        return static_cast<float>(m_rcWindowClient.right - m_rcWindowClient.left) /
               static_cast<float>(m_rcWindowClient.bottom - m_rcWindowClient.top);
      DWORD adapter = m_dwAdapter < m_dwNumAdapters ? m_dwAdapter : 0;
      const D3DDISPLAYMODE &desktop = m_Adapters[adapter].d3ddmDesktop;
      // No adapters or a zero desktop height keep the current m_fAspect; an adapter index out of
      // range has already been replaced by adapter 0.
      if (m_dwNumAdapters == 0 || desktop.Height == 0) return m_fAspect;
      return static_cast<float>(desktop.Width) / static_cast<float>(desktop.Height);
    }
    case 5:
      return 7.0f / 3.0f;
    default:
      return m_fAspect;
  }
}

// Letterboxed or pillarboxed to m_fEmulatedAspect, kept inside the target.
void CScreensaverApp::ComputeEmulatedViewport() {
  float w = static_cast<float>(m_FullViewport.Width), h = static_cast<float>(m_FullViewport.Height);
  if (w <= 0.0f || h <= 0.0f) return;
  float r = w / h;
  // k is the monitor's shape over the target's shape, 1.0 when the back buffer has the monitor's
  // shape, so pixels that are not square are allowed for.
  float k = GetMonitorAspectRatio() * h / w;
  m_EmulatedViewport = m_FullViewport;
  // A target too narrow for the wanted shape keeps its width: 1024x768 on a 4:3 monitor with 16:9
  // wanted gives k = 1, height trunc(1024 / 1.778) = 576 and a Y offset of 96.
  if (m_fEmulatedAspect > r) {
    float height = std::trunc(w / m_fEmulatedAspect * k);
    if (height > h) height = h;
    m_EmulatedViewport.Height = static_cast<DWORD>(height);
    m_EmulatedViewport.Y = m_FullViewport.Y + static_cast<DWORD>(std::trunc((h - height) * 0.5f));
  } else {
    float width = std::trunc(h * m_fEmulatedAspect / k);
    if (width > w) width = w;
    m_EmulatedViewport.Width = static_cast<DWORD>(width);
    m_EmulatedViewport.X = m_FullViewport.X + static_cast<DWORD>(std::trunc((w - width) * 0.5f));
  }
}

void CScreensaverApp::InstallKeyBindings() {
  // Each key is bound with its own code as the value handed back, so OnBoundKey serves all of
  // them.
  auto handler = [this](unsigned key) { return OnBoundKey(key); };
  auto add = [&](int key, const char *name, const char *help) {
    AddKeyBinding(key, 0, WM_KEYDOWN, name, GetLocalizedString(help), handler, key);
  };
  add(VK_F1, "F1", "- Help");
  // W is added only when m_bWideMonitor, set earlier in InitDeviceObjects, is false; F only when
  // the FPS display is not locked; S only outside wallpaper mode.
  if (!m_bWideMonitor) add('W', "W", "- Widescreen emulation");
  if (!m_bFPSLocked) add('F', "F", "- Show FPS");
  add('M', "M", "- Mute");
  add('P', "P", "- Take a screenshot to My Pictures");
  if (!m_bWallpaperMode) add('S', "S", "- Open settings");
  // F9 starts and stops video recording where that is switched on. This
  // build has no recorder: the key is taken, but not offered in the help.
  std::string recording;
  // Only the text "1" adds F9; its empty help keeps it out of DrawKeyHelp and ShowKeyHelp, which
  // skip such entries.
  if (SUCCEEDED(
          RegReadString(HKEY_LOCAL_MACHINE, kOrvaneKey, "EnableVideoRecording", recording, IsWow64())) &&
      recording == "1")
    AddKeyBinding(VK_F9, 0, WM_KEYDOWN, "F9", std::string(), handler, VK_F9);
}

void CScreensaverApp::ApplyFrameRateLimit() {
  // Wallpaper mode and a missing value leave the limit unchanged; a positive number is the limit
  // itself ("30" gives 30.0), and zero or less means m_fRefreshRate.
  if (m_bWallpaperMode) return;
  std::string text;
  if (FAILED(RegReadString(HKEY_LOCAL_MACHINE, kOrvaneKey, "CustomFPSLimit", text, IsWow64()))) return;
  int limit = 0;
  if (!ParseFPSLimit(text, limit)) {
    LogPrintf(GlobalLog, "Warning: CustomFPSLimit \"%s\" is not a number, ignored\n", text.c_str());
    return;
  }
  m_fFrameRateLimit = limit > 0 ? static_cast<float>(limit) : m_fRefreshRate;
}

void CScreensaverApp::LinkShellTuningValues() {
  // A new owner for each device; the unique_ptr destroys the one the earlier links were given.
  m_pShellLinks = std::make_unique<TuningControl::CLinkOwner>();
  const TuningControl::CLinkOwner *owner = m_pShellLinks.get();
  m_TuningControl.AddParameterLink3(
      "Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
      [](float x, float y, float lineHeight) {
        CDebugInfo::GetInstance()->SetInfoArea(static_cast<int32_t>(x), static_cast<int32_t>(y),
                                               static_cast<int32_t>(lineHeight));
      },
      owner);
  m_TuningControl.AddParameterLink(
      "Debug.VectorsLength", [](float length) { Mesh::SetDebugVectorsLength(length); }, owner);
  m_TuningControl.AddParameterLink(
      "Debug.TimerSpeed", [](float) {}, owner);
  m_TuningControl.GetValue("MultipassDepthBias", -0.00001f);
  m_TuningControl.AddParameterLink(
      "MultipassDepthBias", [](float bias) { SetMultipassDepthBias(bias); }, owner);
}

HRESULT CScreensaverApp::InitDeviceObjects() {
  g_pSoundLoadingHandler = this;
  // Effects are read from the packs this device loads; a manager left from
  // an earlier device has scanned other packs.
  EffectManager::DestroyInstance();
  LinkShellTuningValues();

  m_pd3dDevice->GetViewport(&m_FullViewport);
  m_EmulatedViewport = m_FullViewport;
  // A target wider than 3:1, e.g. 5760x1080 at 5.33, is drawn at 3:1 whatever the settings say.
  if (m_FullViewport.Height && static_cast<float>(m_FullViewport.Width) / m_FullViewport.Height > 3.0f) {
    m_fEmulatedAspect = 3.0f;
    m_bAspectClamped = true;
  }
  // Runs before m_fAspect is set below, so the automatic shape with no adapter uses the previous
  // m_fAspect.
  ComputeEmulatedViewport();

  m_bWidescreenEmulation = false;
  // Only with WidescreenMode set outside wallpaper mode: on for a declared 5:4 or 4:3 monitor, or
  // for the automatic choice when the CurMonitor desktop is below 1.59, e.g. 1280x1024 (1.25) but
  // not 1680x1050 (1.6).
  if (!m_bWallpaperMode && m_Settings.Get("WidescreenMode").GetInt() != 0) {
    int declared = m_Settings.Get("MonitorAspectRatio").GetInt();
    if (declared == 0 || declared == 1) {
      m_bWidescreenEmulation = true;
    } else if (declared == 4) {
      DWORD monitor = static_cast<DWORD>(m_Settings.Get("CurMonitor").GetInt());
      if (monitor < m_dwNumAdapters && m_Adapters[monitor].d3ddmDesktop.Height &&
          static_cast<float>(m_Adapters[monitor].d3ddmDesktop.Width) /
                  m_Adapters[monitor].d3ddmDesktop.Height <
              1.59f)
        m_bWidescreenEmulation = true;
    }
  }
  m_fAspect = (m_bWidescreenEmulation || m_bAspectClamped) ? m_fEmulatedAspect : GetMonitorAspectRatio();
  // The threshold just under 1.6 counts a 16:10 monitor as wide.
  m_bWideMonitor = static_cast<double>(GetMonitorAspectRatio()) > 1.599999;
  InitFonts();

  m_pStateManager = CDeviceStateManager::GetInstance();

  int gamma = m_Settings.Get("GammaControl").GetInt();
  // Gamma is setting/100 + 0.5: 50 gives 1.0 and leaves the ramp alone, 80 gives 1.3 and a power
  // ramp, 20 gives 0.7 and a scaled one.
  m_fGamma = static_cast<float>(gamma / 100.0 + 0.5);
  if (gamma != 50)
    DXUtil::SetGammaRamp(m_pd3dDevice, m_fGamma > 1.0f ? DXUtil::RampPower : DXUtil::RampScale, m_fGamma);

  // GraphicsQuality, when stored as an integer, decides alone (2 or above means full size);
  // otherwise HighQualityTextures does.
  if (m_Settings.Has("GraphicsQuality", Node::KindInt))
    m_bFullSizeTextures = m_Settings.Get("GraphicsQuality").GetInt() >= 2;
  else
    m_bFullSizeTextures = m_Settings.Get("HighQualityTextures").GetInt() != 0;

  Map::SetTextureSizeModifier(this);

  if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen && !m_bWindowed) SetCursor(nullptr);
  ApplyTextureSettings();
  InstallKeyBindings();
  ApplyFrameRateLimit();

  // The last loading screen goes into the splash target, which the frame
  // loop fades out over the first frames.
  delete m_pSplashPicture;
  // Same size and format as the back buffer; if creation fails it stays null and DrawLoadingScreen
  // presents its last screen directly.
  m_pSplashPicture = new CRenderToTexture();
  if (FAILED(m_pSplashPicture->Create(m_pd3dDevice, false, m_d3dpp.BackBufferWidth, m_d3dpp.BackBufferHeight,
                                      m_d3dpp.BackBufferFormat))) {
    delete m_pSplashPicture;
    m_pSplashPicture = nullptr;
  }

  LoadScene();

  if (m_bSoundSetupPending || m_bMusicSetupPending) {
    LogPrintf(GlobalLog, "Sound initialization...\n");
    InitSounds();
    LogPrintf(GlobalLog, "Sound initialization completed\n");
  }

  m_bShowFPS = !m_bFPSLocked && m_Settings.Get("ShowFPS").GetInt() != 0;
  // The unsigned difference is cast to int, so 95 of 100 prints diff. -5.
  if (m_nLoadingProgress != m_nLoadingTotal)
    LogPrintf(GlobalLog, "Loading index: %u of %u (diff. %i)\n", m_nLoadingProgress, m_nLoadingTotal,
              static_cast<int>(m_nLoadingProgress - m_nLoadingTotal));
  // The large increment pushes progress past the total, forcing 100%, so the last loading screen
  // goes into the splash target when there is one.
  DrawLoadingScreen(100000);
  // From here the frame loop takes stop requests, with the whole shutdown.
  StopStartupWatch();
  if (m_bWallpaperMode && m_bWallpaperOutputActive) SetUpWallpaperTray();
  return S_OK;
}

HRESULT CScreensaverApp::RestoreDeviceObjects() {
  // The timer resumes only when the reset reports success and a timer exists; texture settings are
  // applied either way.
  if (CDeviceStateManager::GetInstance()->ResetDevice(&m_d3dpp) && m_pGlobalTimer) m_pGlobalTimer->Resume();
  ApplyTextureSettings();
  return S_OK;
}

void CScreensaverApp::ApplyAspectToCameras() {
  if (!m_pMainScene) return;
  for (const auto &entry : m_pMainScene->GetObjects())
    if (entry.second && entry.second->GetType() == Object::TYPE_CAMERA)
      static_cast<Camera *>(entry.second)->SetAspectRatio(m_fAspect);
}

// A host's window changed size: the cameras take the window's shape. A
// window that outgrows the back buffer gets one of its own size; a smaller
// one is scaled into (the device is not reset while the scene loads).
void CScreensaverApp::OnHostWindowResized() {
  if (!m_pd3dDevice) return;
  RECT client = {0, 0, 0, 0};
  // A failed query or an empty client area is not stored; a move or a repeat of the same size does
  // nothing.
  if (!GetClientRect(m_hWnd, &client) || client.right <= client.left || client.bottom <= client.top) return;
  if (client.right - client.left == m_rcWindowClient.right - m_rcWindowClient.left &&
      client.bottom - client.top == m_rcWindowClient.bottom - m_rcWindowClient.top)
    return;
  m_rcWindowClient = client;
  LogPrintf(GlobalLog, "Window resized to %ix%i\n", static_cast<int>(client.right - client.left),
            static_cast<int>(client.bottom - client.top));
  // With emulation or clamping the cameras keep their shape; otherwise the automatic setting (4)
  // gives the window's shape and any other setting the declared one.
  if (!m_bWidescreenEmulation && !m_bAspectClamped) {
    m_fAspect = GetMonitorAspectRatio();
    ApplyAspectToCameras();
  }
  // No reset before the first frame or while the window fits: with a 1024x768 back buffer an
  // 800x600 window is scaled into it, while a 1280x800 one gets OnWindowResized.
  if (!m_bFrameDrawn || (static_cast<UINT>(client.right - client.left) <= m_d3dpp.BackBufferWidth &&
                         static_cast<UINT>(client.bottom - client.top) <= m_d3dpp.BackBufferHeight))
    return;
  OnWindowResized();
  // A failed reset is tried again by the frame loop.
  if (FAILED(m_pd3dDevice->TestCooperativeLevel())) return;
  LogPrintf(GlobalLog, "Back buffer resized to %ux%u\n", m_d3dpp.BackBufferWidth, m_d3dpp.BackBufferHeight);
  // Texts are laid out for 1024x768: a 1280x800 back buffer gives scales 1.25 and about 1.042.
  m_fScreenScaleX = static_cast<float>(m_d3dpp.BackBufferWidth) / 1024.0f;
  m_fScreenScaleY = static_cast<float>(m_d3dpp.BackBufferHeight) / 768.0f;
  m_pd3dDevice->GetViewport(&m_FullViewport);
  ComputeEmulatedViewport();
}

HRESULT CScreensaverApp::Render() {
  if (m_bFirstRender) m_FrameRate.Start(RealSeconds());
  if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    // The clear writes alpha too; drawing afterwards writes colour only (mask 7).
    cache->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | (m_dwMinStencilBits ? D3DCLEAR_STENCIL : 0);
    bool emulated = m_bWidescreenEmulation || m_bAspectClamped;
    // Emulated with a clear colour other than 0: everything is cleared to 0, then only the
    // emulated box takes the colour, leaving bars around it; a clear colour of 0 needs only one
    // clear.
    if (emulated && m_ClearColor != 0) {
      m_pd3dDevice->Clear(0, nullptr, flags, 0, 1.0f, 0);
      m_pd3dDevice->SetViewport(&m_EmulatedViewport);
      m_pd3dDevice->Clear(0, nullptr, flags, m_ClearColor, 1.0f, 0);
      m_pd3dDevice->SetViewport(&m_FullViewport);
    } else {
      m_pd3dDevice->Clear(0, nullptr, flags, m_ClearColor, 1.0f, 0);
    }
    cache->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    m_bFrameDrawn = true;
    // Only widescreen emulation returns to the full viewport after the scene; with a clamp alone
    // the overlays and texts stay inside the box.
    if (emulated) m_pd3dDevice->SetViewport(&m_EmulatedViewport);
    UpdateScene();
    if (m_bWidescreenEmulation) m_pd3dDevice->SetViewport(&m_FullViewport);
    if (m_bSoundReady) UpdateSoundListener();
    DrawTuningOverlay();
    float sx = m_fScreenScaleX, sy = m_fScreenScaleY;
    if (m_bShowFPS) {
      // Read once, at the first frame that shows the counter; ColorByte keeps the low 8 bits, so
      // 300 gives 44.
      if (!m_bFPSColorRead) {
        m_bFPSColorRead = true;
        m_FPSColor = D3DXCOLOR(ColorByte(m_TuningControl.GetValue("LogoColorR", 0.0f)) / 255.0f,
                               ColorByte(m_TuningControl.GetValue("LogoColorG", 0.0f)) / 255.0f,
                               ColorByte(m_TuningControl.GetValue("LogoColorB", 0.0f)) / 255.0f, 1.0f);
        m_fShadowShiftX = m_TuningControl.GetValue("NamesTextShadowShiftX", 0.0f);
        m_fShadowShiftY = m_TuningControl.GetValue("NamesTextShadowShiftY", 0.0f);
      }
      std::string fps = FormatFPSText(m_fFPS);
      // The black copy sits at (8, 8) scaled and the coloured one is moved by minus the shadow
      // shift: shift 1 with sx 1.25 puts it at 8.75.
      m_Text.AddText(fps, 8.0f * sx, 8.0f * sy, 0.0f, 0.0f, 0.0f, 1.0f, m_fFontScale);
      m_Text.AddText(fps, 8.0f * sx - m_fShadowShiftX * sx, 8.0f * sy - m_fShadowShiftY * sy, m_FPSColor.r,
                     m_FPSColor.g, m_FPSColor.b, 1.0f, m_fFontScale);
    }
    OnScreenMessages &messages = GetOnScreenMessages();
    messages.m_fShadowOffsetX = m_TuningControl.GetValue("NamesTextShadowShiftX", 0.0f) * sx;
    messages.m_fShadowOffsetY = m_TuningControl.GetValue("NamesTextShadowShiftY", 0.0f) * sy;
    messages.Draw(m_Text);
    // Drawn before m_Text.Render, so the queued texts land on top of the backdrop.
    DrawKeyHelpBackdrop();
    m_Text.Render();
    m_Text.Clear();
    m_pd3dDevice->EndScene();

    // Only frames whose BeginScene succeeded are counted.
    m_FrameRate.AddFrame(RealSeconds());
  }
  if (m_bFirstRender) {
    m_bFirstRender = false;
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    const double mb = 1048576.0;
    LogPrintf(GlobalLog, "Total video memory used: %.1f\n", cache->GetTotalMemory() / mb);
    LogPrintf(GlobalLog, " vertex buffers: %.1f\n", cache->GetVertexBufferMemory() / mb);
    LogPrintf(GlobalLog, " index buffers: %.1f\n", cache->GetIndexBufferMemory() / mb);
    LogPrintf(GlobalLog, " created textures: %.1f\n", cache->GetCreatedTextureMemory() / mb);
    LogPrintf(GlobalLog, " loaded textures: %.1f\n", cache->GetLoadedTextureMemory() / mb);
  }
  if (m_bWallpaperMode && HasDesktopWallpaperChanged() && m_bActive) {
    StopWallpaper();
    ShowBalloon("Wallpaper has been stopped.", 3.0f);
  }
  return S_OK;
}

// Settings the shell writes go to the user's own root.
void CScreensaverApp::WriteShellSetting(const char *name, int value) {
  char text[32];
  // Any nonzero value is stored as 1 after the fixed prefix, e.g. "2: 1".
  std::snprintf(text, sizeof(text), "2: %u", value != 0 ? 1u : 0u);
  if (FAILED(RegWriteString(HKEY_CURRENT_USER, GetSettingsKeyPath(m_strScreensaverName).c_str(), name, text,
                            IsWow64())))
    LogPrintf(GlobalLog, "Warning: Can't store %s\n", name);
}

HRESULT CScreensaverApp::DeleteDeviceObjects() {
  if (m_pMusicPlayer) m_pMusicPlayer->Stop(false);
  // Real time, also in the testing mode, whose scene clock runs at a fixed
  // step.
  if (m_FrameRate.HasRates()) {
    LogPrintf(GlobalLog, "\n");
    LogPrintf(GlobalLog, "Average FPS: %.1f (lowest: %.1f, highest: %.1f)\n", m_FrameRate.GetAverage(),
              m_FrameRate.GetLowest(), m_FrameRate.GetHighest());
    LogPrintf(GlobalLog, "\n");
  }
  // Written back only when flagged as changed during this run.
  if (m_bShowFPSChanged) WriteShellSetting("ShowFPS", m_bShowFPS);
  if (m_bWidescreenChanged) WriteShellSetting("WidescreenMode", m_bWidescreenEmulation);

  LogPrintf(GlobalLog, "Deleting resources...\n");
  DXUtil::RestoreGammaRamp(m_pd3dDevice);
  if (m_pLogoTexture) m_pLogoTexture->Release();
  m_pLogoTexture = nullptr;
  ReleaseSceneObjects();
  LogPrintf(GlobalLog, "Delete m_pMainScene\n");
  delete m_pMainScene;
  m_pMainScene = nullptr;
  // Textures and effects shared by every scene belong to this device too;
  // no material is left to use them.
  ReleaseCachedCubeTextures();
  ReleaseNormalizationCubeMap();
  EffectManager::DestroyInstance();
  LogPrintf(GlobalLog, "Delete sounds\n");
  ReleaseSounds();
  // Opened for the sounds or for the music only: released either way.
  if (GetDirectSound()) {
    LogPrintf(GlobalLog, "Releasing DirectSound\n");
    ReleaseDirectSound();
  }
  // The font's page goes with the device it was made on.
  m_Text.Clear();
  m_Text.SetFont(nullptr);
  m_Font.Release();
  LogPrintf(GlobalLog, "Releasing managers\n");
  CVertexBufferManager::SetInstance(nullptr);
  CIndexBufferManager::SetInstance(nullptr);
  // InitDeviceObjects on a new device fetches the state manager again after this notice.
  CDeviceStateManager::GetInstance()->NotifyDeviceLost();
  LogPrintf(GlobalLog, "Deleting resources completed\n");

  // A title still holding the owned text is set back to a default before that buffer is freed.
  if (m_pOwnWindowTitle) {
    if (m_strWindowTitle == m_pOwnWindowTitle) m_strWindowTitle = "D3D9 Application";
    delete[] m_pOwnWindowTitle;
    m_pOwnWindowTitle = nullptr;
  }
  // Each handle is closed once and nulled, so a repeated call skips it.
  if (m_hInstanceEvent) {
    CloseHandle(m_hInstanceEvent);
    m_hInstanceEvent = nullptr;
  }
  if (m_hDesktopChangeEvent) {
    CloseHandle(m_hDesktopChangeEvent);
    m_hDesktopChangeEvent = nullptr;
  }
  if (m_hDesktopKey) {
    RegCloseKey(m_hDesktopKey);
    m_hDesktopKey = nullptr;
  }
  ReleaseWallpaperWatch();
  return S_OK;
}
