#pragma once
// Desktop presenters of wallpaper mode: where the main window cannot be seen
// on the desktop, every frame is read back and handed to a presenter that
// puts it on the desktop itself. On a Wayland desktop that is a surface on
// a layer-shell surface just above the compositor's background.
#include <windows.h>

class DesktopRenderer {
 public:
  virtual ~DesktopRenderer() = default;
  // `pPixels`: the frame's X8R8G8B8 pixels, rows packed without gaps.
  virtual HRESULT Present(const void *pPixels) = 0;
  virtual HRESULT UpdatePosition(DWORD dwKeyColor);
  bool IsInitialized() const { return m_bInitialized; }
  void SetInputIsYuv(bool bYuv) { m_bInputIsYuv = bYuv; }

 protected:
  bool m_bInitialized = false;
  bool m_bInputIsYuv = false;
};

struct PlatformLayerSurface;

// The frame on a layer-shell surface.
class LayerSurfaceRenderer : public DesktopRenderer {
 public:
  ~LayerSurfaceRenderer() override;
  HRESULT Init(int width, int height);
  HRESULT Present(const void *pPixels) override;
  // Hidden, the compositor's own background shows.
  void Show(bool bVisible);
  void Release();

 private:
  int m_iWidth = 0;
  int m_iHeight = 0;
  PlatformLayerSurface *m_pSurface = nullptr;
};

class RenderToDesktop {
 public:
  ~RenderToDesktop();
  HRESULT CreateDesktopRenderer(int width, int height);
  HRESULT SaveDesktopWallpaper();
  HRESULT SetDesktopWallpaper();
  HRESULT SetDesktopColor();
  HRESULT RestoreDesktopWallpaper();
  HRESULT Present(const void *pPixels);
  void EnableShaderInput();
  bool IsActive() const { return m_bActive; }
  void Release();

 private:
  bool m_bActive = false;
  DesktopRenderer *m_pCurrent = nullptr;
  LayerSurfaceRenderer *m_pLayer = nullptr;
  bool m_bSaved = false;
  DWORD m_KeyColor = 0;
};
