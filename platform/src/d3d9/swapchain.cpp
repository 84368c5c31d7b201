/*
 * Implements a Direct3D 9 swap chain on SDL and OpenGL. Create builds the object and then runs
 * Init, which checks the present parameters, makes the back buffer surfaces and a GL front-buffer
 * texture of the same format, and clears them all to black. Present either exchanges GL textures
 * between the back buffers and m_front (a flip) or blits into m_front. It can then apply the gamma
 * ramp on the CPU, blits m_front to the window's default framebuffer and swaps, and bounds the GPU
 * queue with fences held in m_frameFences. GetFrontBufferData reads m_front back, so it sees the
 * last presented frame whether or not a window exists.
 */
#include "swapchain.h"

#include <SDL2/SDL.h>

#include "adapter.h"
#include "platform/window.h"
#include "device.h"
#include "surface.h"

DEFINE_GUID_VALUE(IID_IDirect3DSwapChain9, 0x794950f2, 0xadfc, 0x458a, 0x90, 0x5e, 0x10, 0xa1, 0x0b, 0x0b,
                  0x50, 0x3b);

namespace d3d9 {

// Sizes are filled only when one of them is zero, taking the SDL window's size first, then the
// device window's client rectangle, then the desktop mode. Only the zero field is replaced: a
// request of 0x600 with an 800x500 window becomes 800x600.
void CompletePresentParameters(D3DPRESENT_PARAMETERS &pp, SDL_Window *window, const D3DDISPLAYMODE &desktop) {
  if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0) {
    UINT w = desktop.Width, h = desktop.Height;
    if (window) {
      int ww = 0, wh = 0;
      SDL_GetWindowSize(window, &ww, &wh);
      // A window reporting a non-positive size leaves the desktop size in place.
      if (ww > 0 && wh > 0) w = (UINT)ww, h = (UINT)wh;
    } else if (pp.hDeviceWindow) {
      RECT r{};
      if (GetClientRect(pp.hDeviceWindow, &r) && r.right > r.left && r.bottom > r.top)
        w = (UINT)(r.right - r.left), h = (UINT)(r.bottom - r.top);
    }
    if (pp.BackBufferWidth == 0) pp.BackBufferWidth = w;
    if (pp.BackBufferHeight == 0) pp.BackBufferHeight = h;
  }
  if (pp.BackBufferFormat == D3DFMT_UNKNOWN) pp.BackBufferFormat = desktop.Format;
  if (pp.BackBufferCount == 0) pp.BackBufferCount = 1;
}

// `owns` is set only when a window is created here, so the caller knows whether to destroy it. A
// zero back buffer size falls back to 640x480, since the parameters may not have been completed
// yet.
SDL_Window *AcquireWindow(HWND hwnd, const D3DPRESENT_PARAMETERS &pp, int sdlDisplay, bool *owns) {
  *owns = false;
  if (hwnd) {
    if (SDL_Window *w = static_cast<SDL_Window *>(PlatformGetSDLWindow(hwnd))) return w;
  }
  // A negative display index is clamped to 0; the same value places the window on both axes.
  int x = SDL_WINDOWPOS_UNDEFINED_DISPLAY(std::max(sdlDisplay, 0));
  int w = pp.BackBufferWidth ? (int)pp.BackBufferWidth : 640,
      h = pp.BackBufferHeight ? (int)pp.BackBufferHeight : 480;
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
  if (!pp.Windowed) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_Window *window = SDL_CreateWindow("Direct3D", x, x, w, h, flags);
  if (!window) {
    Log("SDL_CreateWindow failed: %s", SDL_GetError());
    return nullptr;
  }
  *owns = true;
  return window;
}

// An implicit chain starts with no external reference, because the device holds it internally. Any
// other chain starts with one reference for the caller and counts as a DEFAULT-pool resource until
// the destructor unregisters it.
SwapChain::SwapChain(Device *device, const D3DPRESENT_PARAMETERS &pp, UINT adapter, bool implicit,
                     SDL_Window *window, bool ownsWindow)
    : DeviceChild(device, implicit ? 0 : 1),
      m_pp(pp),
      m_adapter(adapter),
      m_implicit(implicit),
      m_window(window),
      m_ownsWindow(ownsWindow) {
  if (!implicit) device->RegisterDefaultResource(+1);
}

HRESULT SwapChain::Create(Device *device, const D3DPRESENT_PARAMETERS &pp, UINT adapter, bool implicit,
                          SDL_Window *window, bool ownsWindow, SwapChain **out) {
  SwapChain *sc = new SwapChain(device, pp, adapter, implicit, window, ownsWindow);
  // The device keeps the implicit chain through an internal reference.
  sc->AddInternalRef();
  HRESULT hr = sc->Init();
  if (FAILED(hr)) {
    if (!implicit) sc->Release();
    sc->ReleaseInternalRef();
    return hr;
  }
  if (!implicit) sc->ReleaseInternalRef();
  *out = sc;
  return D3D_OK;
}

HRESULT SwapChain::Init() {
  HRESULT hr = D3D_OK;
  // COPY presents from a single buffer, so it allows at most one back buffer.
  if (m_pp.BackBufferCount > D3DPRESENT_BACK_BUFFERS_MAX ||
      (m_pp.SwapEffect == D3DSWAPEFFECT_COPY && m_pp.BackBufferCount > 1))
    return InvalidCall("CreateDevice", "bad back buffer count");
  // Multisampled back buffers are discarded by a present and cannot be locked.
  if (FAILED(hr = CheckMultisample("CreateDevice", m_pp.BackBufferFormat, m_pp.MultiSampleType,
                                   m_pp.MultiSampleQuality)))
    return hr;
  if (m_pp.MultiSampleType != D3DMULTISAMPLE_NONE &&
      (m_pp.SwapEffect != D3DSWAPEFFECT_DISCARD || (m_pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)))
    return InvalidCall("CreateDevice", "multisampling needs a discarding swap effect and no lockable back buffer");
  // The GL sample count is worked out once and given to every back buffer.
  const int samples = GLSampleCount(m_pp.MultiSampleType, m_pp.MultiSampleQuality);
  for (UINT i = 0; i < m_pp.BackBufferCount; ++i) {
    // Back buffers start with no external reference and are held by the internal reference taken
    // below. Each is pushed before EnsureGL, so a failure still leaves it in m_backBuffers for the
    // destructor to release.
    Surface *b = Surface::Create(m_device, Surface::Kind::BackBuffer, m_pp.BackBufferWidth, m_pp.BackBufferHeight,
                                 m_pp.BackBufferFormat, D3DPOOL_DEFAULT,
                                 (m_pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0, 0, &hr);
    if (!b) return hr;
    b->SetMultisample(m_pp.MultiSampleType, m_pp.MultiSampleQuality, samples);
    b->AddInternalRef();
    m_backBuffers.push_back(b);
    if (!b->EnsureGL()) return D3DERR_OUTOFVIDEOMEMORY;
  }
  // The front buffer has the back buffer's format, so that a present can
  // exchange the two instead of copying.
  const FormatInfo *f = GetFormatInfo(m_pp.BackBufferFormat);
  glGenTextures(1, &m_front);
  glBindTexture(GL_TEXTURE_2D, m_front);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, f ? f->internalFormat : GL_RGBA8, m_pp.BackBufferWidth, m_pp.BackBufferHeight,
               0, f ? f->glFormat : GL_BGRA, f ? f->glType : GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  // Binding texture 0 changed unit 0, so the device's cached binding for it is dropped.
  m_device->InvalidateTextureUnit(0);
  // Start black, as a freshly shown window would be.
  glBindFramebuffer(GL_FRAMEBUFFER, m_device->ScratchDrawFramebuffer());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_front, 0);
  // Scissoring and a partial colour mask would limit glClear, so both are reset before clearing
  // the front and then each back buffer.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  for (Surface *b : m_backBuffers) {
    b->Attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  m_device->InvalidateFramebuffer();
  // For full screen, GetDisplayMode already gives the back buffer size. Format and refresh rate
  // then come from the parameters, and a zero refresh rate keeps the adapter's own.
  if (!m_pp.Windowed) {
    D3DDISPLAYMODE mode;
    if (SUCCEEDED(GetDisplayMode(&mode))) {
      mode.Format = m_pp.BackBufferFormat;
      if (m_pp.FullScreen_RefreshRateInHz) mode.RefreshRate = m_pp.FullScreen_RefreshRateInHz;
      m_device->D3D()->SetFullscreenMode(m_adapter, this, &mode);
    }
  }
  if (m_window && m_device->Context()) {
    // IMMEDIATE turns vsync off (interval 0); every other interval waits for one vertical blank.
    m_device->Context()->SetSwapInterval(m_pp.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
  }
  return D3D_OK;
}

SwapChain::~SwapChain() {
  // The context is made current before the fences and textures are deleted, because they belong to
  // the device's context.
  m_device->D3D()->SetFullscreenMode(m_adapter, this, nullptr);
  if (!m_implicit) m_device->RegisterDefaultResource(-1);
  m_device->MakeCurrent();
  for (GLsync fence : m_frameFences) glDeleteSync(fence);
  if (m_front) glDeleteTextures(1, &m_front);
  for (Surface *b : m_backBuffers) b->ReleaseInternalRef();
  if (m_ownsWindow && m_window) SDL_DestroyWindow(m_window);
}

// True as soon as any back buffer has an external reference.
bool SwapChain::BackBufferHeld() const {
  for (const Surface *b : m_backBuffers)
    if (b->ExternalRefs() > 0) return true;
  return false;
}

HRESULT SwapChain::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DSwapChain9) {
    AddRef();
    *ppv = static_cast<IDirect3DSwapChain9 *>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT SwapChain::Present(const RECT *src, const RECT *dst, HWND, const RGNDATA *, DWORD) {
  m_device->MakeCurrent();
  // Checked before any GL work, so a lost device presents nothing.
  if (!m_device->IsOperational()) return D3DERR_DEVICELOST;
  const UINT w = m_pp.BackBufferWidth, h = m_pp.BackBufferHeight;
  RECT s = src ? *src : RECT{0, 0, (LONG)w, (LONG)h};
  const bool wholeBuffer = s.left == 0 && s.top == 0 && s.right == (LONG)w && s.bottom == (LONG)h;
  const bool gamma = !m_device->IsGammaIdentity();
  // Only back buffer 0 is ever shown.
  Surface *backBuffer = m_backBuffers[0];
  // A flip needs a non-COPY swap effect, the whole buffer, no gamma pass and a GL texture on back
  // buffer 0 to exchange. Example with buffers [B0, B1] and front F, swapping from the last: B1
  // takes F and the front becomes B1's texture; then B0 takes that and the front becomes B0's
  // texture. The front now shows B0's frame, B0 holds B1's and B1 holds the old front.
  if (m_pp.SwapEffect != D3DSWAPEFFECT_COPY && wholeBuffer && !gamma && backBuffer->GLTexture() != 0) {
    // A flip: back buffer 0 becomes the front buffer as it is, every other
    // back buffer moves one place towards it and the old front buffer
    // becomes the last one. Nothing waits here for the frame to finish. (The
    // gamma pass reads the frame back anyway, so it keeps the copy.)
    for (auto b = m_backBuffers.rbegin(); b != m_backBuffers.rend(); ++b) (*b)->SwapTexture(m_front);
  } else {
    // Keep what is shown for GetFrontBufferData.
    // (A multisampled back buffer is resolved here; GL resolves only whole.)
    const GLuint resolved = backBuffer->Samples() && !wholeBuffer ? m_device->Resolved(backBuffer) : 0;
    GLuint read = m_device->ScratchReadFramebuffer(), draw = m_device->ScratchDrawFramebuffer();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    if (resolved)
      glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolved, 0);
    else
      backBuffer->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_front, 0);
    glDisable(GL_SCISSOR_TEST);
    // The source rectangle is stretched over the whole front buffer: linear filtering when scaled,
    // nearest when copied one to one. For example, {0,0,400,300} on an 800x600 buffer is doubled.
    glBlitFramebuffer(s.left, s.top, s.right, s.bottom, 0, 0, (GLint)w, (GLint)h, GL_COLOR_BUFFER_BIT,
                      wholeBuffer ? GL_NEAREST : GL_LINEAR);
  }
  m_frontValid = true;
  // The ramp is applied after the front holds this frame, so the window and GetFrontBufferData
  // both see the corrected image.
  if (gamma) ApplyGammaToFront();
  // With no window, or a hidden one, only the front copy is updated.
  if (m_window && !PlatformHostWindowHidden(m_window)) {
    m_device->Context()->MakeCurrent(m_window);
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(m_window, &ww, &wh);
    // Without a destination rectangle, the front fills the window's drawable area in pixels.
    RECT d = dst ? *dst : RECT{0, 0, ww, wh};
    // The window shows the front buffer (with the gamma ramp applied).
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_device->ScratchReadFramebuffer());
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_front, 0);
    s = RECT{0, 0, (LONG)w, (LONG)h};
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    // Our images are stored top row first; the window's bottom row is first.
    glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, wh - d.top, d.right, wh - d.bottom,
                      GL_COLOR_BUFFER_BIT, GL_LINEAR);
    m_device->Context()->Swap(m_window);
    // Presenting switched to the window's context; later device calls expect the device's own.
    m_device->MakeCurrent();
  }
  LimitFramesInFlight();
  // The scratch framebuffers were rebound here, so the device's cached framebuffer state is stale.
  m_device->InvalidateFramebuffer();
  return D3D_OK;
}

void SwapChain::LimitFramesInFlight() {
  // One fence marks the end of each presented frame; glFlush submits it so that it can be
  // signalled.
  if (GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)) m_frameFences.push_back(fence);
  glFlush();
  // With kMaxFramesInFlight at 2, the third present leaves three fences, so the oldest is waited
  // on and two remain.
  while (m_frameFences.size() > kMaxFramesInFlight) {
    GLsync oldest = m_frameFences.front();
    m_frameFences.pop_front();
    // A lost context answers at once; nothing then waits on it.
    while (glClientWaitSync(oldest, GL_SYNC_FLUSH_COMMANDS_BIT, 100000000) == GL_TIMEOUT_EXPIRED) {
    }
    glDeleteSync(oldest);
  }
}

// The device's gamma ramp over the front copy, on the CPU: it runs only while
// a ramp other than the identity is set.
void SwapChain::ApplyGammaToFront() {
  // The whole front is read as 8-bit RGBA. Red, green and blue are each indexed into their ramp,
  // and the high byte of the 16-bit entry is kept, while alpha is left as read. For example, red
  // 128 with ramp.red[128] = 0x4000 becomes 0x40. The result is written back into the same
  // texture.
  const UINT w = m_pp.BackBufferWidth, h = m_pp.BackBufferHeight;
  const D3DGAMMARAMP &ramp = m_device->GammaRamp();
  m_gammaPixels.resize((size_t)w * h * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_device->ScratchReadFramebuffer());
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_front, 0);
  glReadPixels(0, 0, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE, m_gammaPixels.data());
  for (size_t i = 0; i < m_gammaPixels.size(); i += 4) {
    m_gammaPixels[i] = (uint8_t)(ramp.red[m_gammaPixels[i]] >> 8);
    m_gammaPixels[i + 1] = (uint8_t)(ramp.green[m_gammaPixels[i + 1]] >> 8);
    m_gammaPixels[i + 2] = (uint8_t)(ramp.blue[m_gammaPixels[i + 2]] >> 8);
  }
  glBindTexture(GL_TEXTURE_2D, m_front);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE,
                  m_gammaPixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9 *dest) {
  // The caller's interface pointer is treated directly as this library's Surface.
  Surface *d = static_cast<Surface *>(dest);
  if (!d) return InvalidCall("GetFrontBufferData", "null surface");
  const D3DSURFACE_DESC &dd = d->Desc();
  // Off-screen plain surfaces and levels of system-memory textures alike.
  const bool memory =
      d->Memory() || (d->IsTextureLevel() && (dd.Pool == D3DPOOL_SYSTEMMEM || dd.Pool == D3DPOOL_SCRATCH));
  // Only A8R8G8B8 surfaces in system memory are accepted: off-screen plain surfaces with a memory
  // copy, or SYSTEMMEM and SCRATCH texture levels.
  if (dd.Format != D3DFMT_A8R8G8B8 || !memory)
    return InvalidCall("GetFrontBufferData", "the surface must be a system-memory A8R8G8B8 surface");
  D3DLOCKED_RECT lr;
  if (FAILED(d->LockRect(&lr, nullptr, 0)))
    return InvalidCall("GetFrontBufferData", "the surface cannot be locked");
  uint8_t *bits = static_cast<uint8_t *>(lr.pBits);
  m_device->MakeCurrent();
  // The front buffer covers the display; a smaller surface gets the top-left part.
  UINT w = std::min(dd.Width, m_pp.BackBufferWidth), h = std::min(dd.Height, m_pp.BackBufferHeight);
  std::memset(bits, 0, (size_t)lr.Pitch * dd.Height);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_device->ScratchReadFramebuffer());
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_front, 0);
  // The row length is given in texels, 4 bytes each for A8R8G8B8, so rows land at the surface's
  // pitch. It is reset afterwards so later reads pack tightly.
  glPixelStorei(GL_PACK_ROW_LENGTH, (GLint)(lr.Pitch / 4));
  // BGRA with 8_8_8_8_REV stores B, G, R, A in byte order, which is the little-endian layout of
  // A8R8G8B8.
  glReadPixels(0, 0, (GLsizei)w, (GLsizei)h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bits);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  // The front buffer is opaque.
  for (UINT y = 0; y < h; ++y) {
    uint32_t *row = reinterpret_cast<uint32_t *>(bits + (size_t)y * lr.Pitch);
    for (UINT x = 0; x < w; ++x) row[x] |= 0xFF000000u;
  }
  d->UnlockRect();
  m_device->InvalidateFramebuffer();
  return D3D_OK;
}

HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9 **out) {
  if (!out) return InvalidCall("GetBackBuffer", "null surface pointer");
  if (index >= m_backBuffers.size()) return InvalidCall("GetBackBuffer", "back buffer index out of range");
  // The caller gets its own external reference, which is what BackBufferHeld counts. The back
  // buffer type argument is ignored.
  m_backBuffers[index]->AddRef();
  *out = m_backBuffers[index];
  return D3D_OK;
}

HRESULT SwapChain::GetRasterStatus(D3DRASTER_STATUS *status) {
  if (!status) return InvalidCall("GetRasterStatus", "null status");
  status->InVBlank = TRUE;
  status->ScanLine = 0;
  return D3D_OK;
}

HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE *mode) {
  if (!mode) return InvalidCall("GetDisplayMode", "null mode");
  // The mode is the adapter's current one; full screen replaces its size with the back buffer's.
  const AdapterInfo *a = m_device->D3D()->Adapter(m_adapter);
  if (!a) return D3DERR_INVALIDCALL;
  *mode = a->CurrentMode();
  if (!m_pp.Windowed) {
    mode->Width = m_pp.BackBufferWidth;
    mode->Height = m_pp.BackBufferHeight;
  }
  return D3D_OK;
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS *pp) {
  if (!pp) return InvalidCall("GetPresentParameters", "null parameters");
  *pp = m_pp;
  return D3D_OK;
}

}  // namespace d3d9
