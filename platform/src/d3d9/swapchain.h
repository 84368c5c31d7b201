#pragma once
// Swap chains: back buffer, front buffer copy, the window it presents to.
#include <cstdint>
#include <deque>
#include <vector>

#include "object.h"

struct SDL_Window;

namespace d3d9 {

class Surface;

class SwapChain : public DeviceChild<IDirect3DSwapChain9> {
 public:
  // `window` is the SDL window to present to (null headless); with
  // `ownsWindow` the swap chain destroys it.
  static HRESULT Create(Device *device, const D3DPRESENT_PARAMETERS &pp, UINT adapter, bool implicit,
                        SDL_Window *window, bool ownsWindow, SwapChain **out);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  HRESULT STDMETHODCALLTYPE Present(const RECT *pSourceRect, const RECT *pDestRect, HWND hDestWindowOverride,
                                    const RGNDATA *pDirtyRegion, DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9 *pDestSurface) override;
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                          IDirect3DSurface9 **ppBackBuffer) override;
  HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS *pRasterStatus) override;
  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE *pMode) override;
  HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS *pPresentationParameters) override;

  Surface *BackBuffer() const { return m_backBuffers.empty() ? nullptr : m_backBuffers[0]; }
  const D3DPRESENT_PARAMETERS &Params() const { return m_pp; }
  SDL_Window *Window() const { return m_window; }
  // Whether the application still holds the back buffer.
  bool BackBufferHeld() const;
  UINT Adapter() const { return m_adapter; }
  // Presented frames the renderer may still be working on.
  static constexpr size_t kMaxFramesInFlight = 2;
  size_t FramesInFlight() const { return m_frameFences.size(); }
  // Hands the window over (to the device or a new swap chain); true when this
  // chain owned it.
  bool TakeWindowOwnership() {
    bool owned = m_ownsWindow;
    m_ownsWindow = false;
    return owned;
  }

 protected:
  ~SwapChain() override;

 private:
  SwapChain(Device *device, const D3DPRESENT_PARAMETERS &pp, UINT adapter, bool implicit, SDL_Window *window,
            bool ownsWindow);
  HRESULT Init();
  void ApplyGammaToFront();
  // Waits until at most `kMaxFramesInFlight` presented frames are unfinished,
  // as a Direct3D 9 driver bounds its queue; without it the software
  // rasteriser queues frames without limit.
  void LimitFramesInFlight();

  D3DPRESENT_PARAMETERS m_pp;
  UINT m_adapter;
  bool m_implicit;
  // Back buffers 0..BackBufferCount-1; a present passes their contents on
  // towards the front.
  std::vector<Surface *> m_backBuffers;
  GLuint m_front = 0;
  bool m_frontValid = false;
  std::vector<uint8_t> m_gammaPixels;
  std::deque<GLsync> m_frameFences;
  SDL_Window *m_window = nullptr;
  bool m_ownsWindow = false;
};

// Completes present parameters as D3D9 does (zero sizes from the window or
// the desktop, UNKNOWN format, zero back buffer count).
void CompletePresentParameters(D3DPRESENT_PARAMETERS &pp, SDL_Window *window, const D3DDISPLAYMODE &desktop);

// The SDL window behind a device window, or a new one of the back buffer's
// size when the window layer has none; null on failure.
SDL_Window *AcquireWindow(HWND hwnd, const D3DPRESENT_PARAMETERS &pp, int sdlDisplay, bool *owns);

}  // namespace d3d9
