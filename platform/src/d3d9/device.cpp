// IDirect3DDevice9 entry points: checks, state shadowing, resources.
#include "device.h"
#include "query.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "adapter.h"
#include "buffer.h"
#include "context.h"
#include "platform/d3d9_test.h"
#include "surface.h"
#include "swapchain.h"
#include "texture.h"
#include "vertex_declaration.h"

// Interface identifiers that QueryInterface in this file and its shader classes compare against.
DEFINE_GUID_VALUE(IID_IDirect3DDevice9, 0xd0223b96, 0xbf7a, 0x43fd, 0x92, 0xbd, 0xa4, 0x3b, 0x0d, 0x82, 0xb9,
                  0xeb);
DEFINE_GUID_VALUE(IID_IDirect3DVertexShader9, 0xefc5557e, 0x6265, 0x4613, 0x8a, 0x94, 0x43, 0x85, 0x78, 0x89,
                  0xeb, 0x36);
DEFINE_GUID_VALUE(IID_IDirect3DPixelShader9, 0x6d3bdbdc, 0x5b02, 0x4415, 0xb8, 0x52, 0xce, 0x5e, 0x8b, 0xcc,
                  0xb2, 0x89);
DEFINE_GUID_VALUE(IID_IDirect3DStateBlock9, 0xb07c4fe5, 0x310d, 0x4ba8, 0xa2, 0x3c, 0x4f, 0x0f, 0x20, 0x6f,
                  0x21, 0x8b);
DEFINE_GUID_VALUE(IID_IDirect3DQuery9, 0xd9771460, 0xa695, 0x4f26, 0xbb, 0xd3, 0x27, 0xb8, 0x40, 0xb5, 0x41,
                  0xcc);

namespace d3d9 {

namespace {

// Gives the stored matrix for a transform type and sets the version group that must change when it
// is written. For example, type 257 gives world[1] with kGroupTransform. Any type not handled here
// returns null.
D3DMATRIX *TransformSlot(DeviceState &s, D3DTRANSFORMSTATETYPE t, int *group) {
  if (t == D3DTS_VIEW) return *group = kGroupTransform, &s.view;
  if (t == D3DTS_PROJECTION) return *group = kGroupProjection, &s.projection;
  if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7)
    return *group = kGroupTexMatrix, &s.texture[t - D3DTS_TEXTURE0];
  if ((UINT)t >= 256 && (UINT)t < 260) return *group = kGroupTransform, &s.world[t - 256];
  return nullptr;
}

}  // namespace

// The reference taken on the Direct3D9 object is dropped in the destructor, on both its early and
// its full path.
Device::Device(Direct3D9 *d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags)
    : m_d3d(d3d), m_adapter(adapter), m_devType(type), m_focus(focus), m_behaviorFlags(flags) {
  m_d3d->AddRef();
  m_softwareVP = (flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
  // The ramp a display starts with: identity.
  for (int i = 0; i < 256; ++i) m_gamma.red[i] = m_gamma.green[i] = m_gamma.blue[i] = (WORD)(i * 257);
}

// On a failed Init the device is released rather than deleted, and the destructor copes with a
// device that has no context.
HRESULT Device::Create(Direct3D9 *d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                       D3DPRESENT_PARAMETERS *pp, IDirect3DDevice9 **out) {
  Device *d = new Device(d3d, adapter, type, focus, flags);
  HRESULT hr = d->Init(pp);
  if (FAILED(hr)) {
    d->Release();
    return hr;
  }
  *out = d;
  return D3D_OK;
}

// The order matters. The context comes before CompletePresentParameters and InitGLState, and the
// swap chain comes before the implicit objects, whose ResetState reads swap chain 0. The caller's
// parameters are written back only on success.
HRESULT Device::Init(D3DPRESENT_PARAMETERS *pp) {
  m_d3d->FillCaps(m_adapter, m_caps);
  const AdapterInfo *a = m_d3d->Adapter(m_adapter);
  SDL_Window *window = nullptr;
  bool owns = false;
  // A copy is used, so a failed creation leaves the caller's parameters as they were.
  D3DPRESENT_PARAMETERS p = *pp;
  if (!m_d3d->Headless()) {
    // With no device window given, the focus window is used.
    HWND hwnd = p.hDeviceWindow ? p.hDeviceWindow : m_focus;
    window = AcquireWindow(hwnd, p, a->sdlDisplay, &owns);
    if (!window) return D3DERR_NOTAVAILABLE;
    m_context = GLContext::CreateForWindow(window);
  } else {
    m_context = GLContext::CreateHeadless();
  }
  if (!m_context) {
    // The window is destroyed only when AcquireWindow reports that it made the window itself.
    if (owns) SDL_DestroyWindow(window);
    Log("CreateDevice: no OpenGL context");
    return D3DERR_NOTAVAILABLE;
  }
  CompletePresentParameters(p, window, a->desktop);
  InitGLState();
  SwapChain *sc = nullptr;
  // The swap chain takes the window and its ownership flag; it is device swap chain 0 from here
  // on.
  HRESULT hr = SwapChain::Create(this, p, m_adapter, true, window, owns, &sc);
  if (FAILED(hr)) return hr;
  m_swapChains.push_back(sc);
  hr = CreateImplicitObjects(p);
  if (FAILED(hr)) return hr;
  *pp = p;
  return D3D_OK;
}

// Makes the automatic depth surface when asked for, then restores default state with the back
// buffer and that surface bound.
HRESULT Device::CreateImplicitObjects(const D3DPRESENT_PARAMETERS &p) {
  if (p.EnableAutoDepthStencil) {
    HRESULT hr;
    if (FAILED(hr = CheckMultisample("CreateDevice", p.AutoDepthStencilFormat, p.MultiSampleType,
                                     p.MultiSampleQuality)))
      return hr;
    m_autoDepth = Surface::Create(this, Surface::Kind::DepthStencil, p.BackBufferWidth, p.BackBufferHeight,
                                  p.AutoDepthStencilFormat, D3DPOOL_DEFAULT, false, 0, &hr);
    if (!m_autoDepth) return hr;
    m_autoDepth->SetMultisample(p.MultiSampleType, p.MultiSampleQuality,
                                GLSampleCount(p.MultiSampleType, p.MultiSampleQuality));
    // The implicit depth surface does not count as an application resource.
    RegisterDefaultResource(-1);
    m_autoDepth->AddInternalRef();
  }
  // Runs after the depth surface exists, so the defaults can tell whether depth is available.
  ResetState();
  return D3D_OK;
}

// Expects no render target or depth binding to be held, as after construction or UnbindAll,
// because the holds taken here are not matched by releases of earlier bindings.
void Device::ResetState() {
  const D3DPRESENT_PARAMETERS &p = m_swapChains[0]->Params();
  m_state.SetDefaults(p.BackBufferWidth, p.BackBufferHeight, m_autoDepth != nullptr);
  Surface *bb = m_swapChains[0]->BackBuffer();
  HoldSurface(bb, true);
  m_renderTargets[0] = bb;
  if (m_autoDepth) {
    HoldSurface(m_autoDepth, true);
    m_depthStencil = m_autoDepth;
  }
  // Every version group moves, so each cached constant upload is redone at the next draw.
  for (auto &v : m_versions) ++v;
  m_dirty = kDirtyAll;
  // One bit per sampler slot; all 32 are set.
  m_samplerDirty = 0xFFFFFFFFu;
  m_program = nullptr;
}

// Drops the hold or internal reference of every binding and resets stream settings to their
// defaults, with frequency 1.
void Device::UnbindAll() {
  for (auto &rt : m_renderTargets) {
    HoldSurface(rt, false);
    rt = nullptr;
  }
  HoldSurface(m_depthStencil, false);
  m_depthStencil = nullptr;
  for (auto &t : m_textures) {
    HoldTexture(t, false);
    t = nullptr;
  }
  for (int i = 0; i < kMaxStreams; ++i) {
    if (m_streams[i]) m_streams[i]->ReleaseInternalRef();
    m_streams[i] = nullptr;
    m_streamOffset[i] = m_streamStride[i] = 0;
    m_streamFreq[i] = 1;
  }
  if (m_indices) m_indices->ReleaseInternalRef();
  m_indices = nullptr;
  if (m_decl) m_decl->ReleaseInternalRef();
  m_decl = nullptr;
  m_fvf = 0;
  if (m_vertexShader) m_vertexShader->ReleaseInternalRef();
  m_vertexShader = nullptr;
  if (m_pixelShader) m_pixelShader->ReleaseInternalRef();
  m_pixelShader = nullptr;
  // The input declaration is only cleared; no reference is released for it.
  m_inputDecl = nullptr;
  m_dirty = kDirtyAll;
}

void Device::ReleaseImplicitObjects() {
  if (m_autoDepth) {
    RegisterDefaultResource(+1);
    m_autoDepth->ReleaseInternalRef();
    m_autoDepth = nullptr;
  }
  // Each swap chain is released through its internal reference; the application may still hold its
  // own.
  for (SwapChain *sc : m_swapChains) sc->ReleaseInternalRef();
  m_swapChains.clear();
}

Device::~Device() {
  // A device whose context could not be made (its window went) made no GL
  // object, and has no GL to call.
  if (!m_context) {
    m_d3d->Release();
    return;
  }
  // The context must be current for the GL deletions below.
  MakeCurrent();
  UnbindAll();
  for (auto &d : m_fvfDecls) d.second->ReleaseInternalRef();
  m_fvfDecls.clear();
  // The context's window outlives the context.
  SDL_Window *window = nullptr;
  // The window is taken from the swap chain so that it is destroyed only after the context that
  // renders to it.
  if (!m_swapChains.empty() && m_swapChains[0]->TakeWindowOwnership()) window = m_swapChains[0]->Window();
  ReleaseImplicitObjects();
  if (m_defaultResources > 0) Log("device released with %d DEFAULT-pool resources alive", m_defaultResources);
  // Programs are cleared while the context is still current.
  m_programs.Clear();
  if (m_batchFence) glDeleteSync(m_batchFence);
  if (m_vao) glDeleteVertexArrays(1, &m_vao);
  GLuint fbos[] = {m_fbo, m_readFbo, m_blitFbo};
  glDeleteFramebuffers(3, fbos);
  glDeleteSamplers(kMaxSamplers, m_samplers);
  glDeleteBuffers(1, &m_upVertexBuffer);
  glDeleteBuffers(1, &m_upIndexBuffer);
  for (GLuint t : {m_resolve.texture, m_stretch.texture})
    if (t) glDeleteTextures(1, &t);
  // The context goes before the window, and the Direct3D9 reference goes last.
  m_context.reset();
  if (window) SDL_DestroyWindow(window);
  m_d3d->Release();
}

bool Device::MakeCurrent() { return m_context && m_context->MakeCurrent(); }

HRESULT Device::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
    AddRef();
    *ppv = static_cast<IDirect3DDevice9 *>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The framebuffer is rebuilt at the next draw, so a destroyed surface is not left attached.
void Device::OnSurfaceDestroyed(Surface *) { m_dirty |= kDirtyFramebuffer; }

// ---------------------------------------------------------------------------
// Device status

HRESULT Device::TestCooperativeLevel() {
  // A lost device answers DEVICELOST once, then DEVICENOTRESET on every call until a Reset
  // succeeds and sets Operational.
  switch (m_lostState) {
    case LostState::Lost:
      m_lostState = LostState::NotReset;
      return D3DERR_DEVICELOST;
    case LostState::NotReset:
      return D3DERR_DEVICENOTRESET;
    default:
      return D3D_OK;
  }
}

UINT Device::GetAvailableTextureMem() {
  // The renderer's memory where it is known (system memory for a software
  // renderer), else 512 MB; the answer is a 32-bit count of bytes.
  const uint64_t memory = ProbeGL().videoMemory;
  // 512 << 20 is 536870912 bytes.
  if (memory == 0) return 512u << 20;
  // Clamped to 0xFFF00000, so 8 GB of video memory reports 4293918720 bytes.
  return static_cast<UINT>(std::min<uint64_t>(memory, 0xFFF00000u));
}

HRESULT Device::GetDirect3D(IDirect3D9 **out) {
  if (!out) return InvalidCall("GetDirect3D", "null pointer");
  m_d3d->AddRef();
  *out = m_d3d;
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9 *caps) {
  if (!caps) return InvalidCall("GetDeviceCaps", "null caps");
  *caps = m_caps;
  return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE *mode) {
  if (iSwapChain >= m_swapChains.size()) return InvalidCall("GetDisplayMode", "no such swap chain");
  return m_swapChains[iSwapChain]->GetDisplayMode(mode);
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *p) {
  if (!p) return InvalidCall("GetCreationParameters", "null parameters");
  p->AdapterOrdinal = m_adapter;
  p->DeviceType = m_devType;
  p->hFocusWindow = m_focus;
  p->BehaviorFlags = m_behaviorFlags;
  return D3D_OK;
}

HRESULT Device::SetCursorProperties(UINT, UINT, IDirect3DSurface9 *bitmap) {
  if (!bitmap) return InvalidCall("SetCursorProperties", "null cursor surface");
  // The bitmap is checked for null and otherwise ignored.
  return D3D_OK;
}

// Cursor positions are accepted and ignored.
void Device::SetCursorPosition(int, int, DWORD) {}

BOOL Device::ShowCursor(BOOL show) {
  // Only the flag is kept; the previous value is returned.
  BOOL old = m_cursorVisible;
  m_cursorVisible = show != 0;
  return old;
}

// Makes a swap chain for another window and writes the completed parameters back to the caller on
// success.
HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *pp, IDirect3DSwapChain9 **out) {
  if (!pp || !out) return InvalidCall("CreateAdditionalSwapChain", "null pointer");
  *out = nullptr;
  MakeCurrent();
  D3DPRESENT_PARAMETERS p = *pp;
  SDL_Window *window = nullptr;
  bool owns = false;
  const AdapterInfo *a = m_d3d->Adapter(m_adapter);
  if (!m_d3d->Headless()) {
    // Unlike Init, there is no fall back to the focus window when hDeviceWindow is null.
    window = AcquireWindow(p.hDeviceWindow, p, a->sdlDisplay, &owns);
    if (!window) return D3DERR_NOTAVAILABLE;
  }
  CompletePresentParameters(p, window, a->desktop);
  SwapChain *sc = nullptr;
  HRESULT hr = SwapChain::Create(this, p, m_adapter, false, window, owns, &sc);
  if (FAILED(hr)) return hr;
  *pp = p;
  *out = sc;
  return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT i, IDirect3DSwapChain9 **out) {
  if (!out) return InvalidCall("GetSwapChain", "null pointer");
  *out = nullptr;
  if (i >= m_swapChains.size()) return InvalidCall("GetSwapChain", "no such swap chain");
  m_swapChains[i]->AddRef();
  *out = m_swapChains[i];
  return D3D_OK;
}

UINT Device::GetNumberOfSwapChains() { return (UINT)m_swapChains.size(); }

HRESULT Device::Reset(D3DPRESENT_PARAMETERS *pp) {
  if (!pp) return InvalidCall("Reset", "null present parameters");
  MakeCurrent();
  // Reset ends any open scene.
  if (m_inScene) m_inScene = false;
  UnbindAll();
  // The implicit back buffer, depth surface and swap chain count as held when the application
  // still has references to them.
  bool held = (m_swapChains[0] && m_swapChains[0]->BackBufferHeld()) ||
              (m_autoDepth && m_autoDepth->ExternalRefs() > 0) ||
              (m_swapChains[0] && m_swapChains[0]->ExternalRefs() > 0);
  if (m_defaultResources > 0 || held) {
    Log("Reset: %d DEFAULT-pool resources%s still alive", m_defaultResources,
        held ? " and the implicit back buffer, depth surface or swap chain are" : " are");
    // NotReset keeps Present refusing until a later Reset succeeds.
    m_lostState = LostState::NotReset;
    // The implicit objects stay bound so that the device remains usable for Release.
    ResetState();
    return D3DERR_INVALIDCALL;
  }
  const AdapterInfo *a = m_d3d->Adapter(m_adapter);
  // The new swap chain reuses swap chain 0's window.
  SDL_Window *window = m_swapChains[0]->Window();
  D3DPRESENT_PARAMETERS p = *pp;
  CompletePresentParameters(p, window, a->desktop);
  // The window moves to the new swap chain.
  SwapChain *old = m_swapChains[0];
  // Ownership moves with the window; if the new chain cannot be made, the old one goes back in
  // place and the device stays NotReset.
  bool owns = old->TakeWindowOwnership();
  m_swapChains.clear();
  SwapChain *sc = nullptr;
  HRESULT hr = SwapChain::Create(this, p, m_adapter, true, window, owns, &sc);
  if (FAILED(hr)) {
    if (owns) SDL_DestroyWindow(window);
    m_swapChains.push_back(old);
    m_lostState = LostState::NotReset;
    ResetState();
    return hr;
  }
  // The old chain is released only once the new one exists.
  old->ReleaseInternalRef();
  m_swapChains.push_back(sc);
  // The depth surface is made again at the new back-buffer size by CreateImplicitObjects.
  if (m_autoDepth) {
    RegisterDefaultResource(+1);
    m_autoDepth->ReleaseInternalRef();
    m_autoDepth = nullptr;
  }
  hr = CreateImplicitObjects(p);
  if (FAILED(hr)) {
    m_lostState = LostState::NotReset;
    return hr;
  }
  *pp = p;
  m_lostState = LostState::Operational;
  return D3D_OK;
}

HRESULT Device::Present(const RECT *src, const RECT *dst, HWND override, const RGNDATA *dirty) {
  // Any state other than Operational refuses to present.
  if (m_lostState != LostState::Operational) return D3DERR_DEVICELOST;
  return m_swapChains[0]->Present(src, dst, override, dirty, 0);
}

HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT i, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **out) {
  if (!out) return InvalidCall("GetBackBuffer", "null pointer");
  *out = nullptr;
  if (iSwapChain >= m_swapChains.size()) return InvalidCall("GetBackBuffer", "no such swap chain");
  return m_swapChains[iSwapChain]->GetBackBuffer(i, type, out);
}

HRESULT Device::GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS *status) {
  if (iSwapChain >= m_swapChains.size()) return InvalidCall("GetRasterStatus", "no such swap chain");
  return m_swapChains[iSwapChain]->GetRasterStatus(status);
}

// Any null ramp is ignored; swap chain and flags are not used.
void Device::SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP *ramp) {
  // Applied by Present as a last pass over what is shown; the display's own
  // ramp is never changed, so nothing is left behind when the program ends.
  if (!ramp) return;
  m_gamma = *ramp;
  m_gammaIdentity = true;
  for (int i = 0; i < 256 && m_gammaIdentity; ++i)
    m_gammaIdentity = (ramp->red[i] >> 8) == i && (ramp->green[i] >> 8) == i && (ramp->blue[i] >> 8) == i;
}

void Device::GetGammaRamp(UINT, D3DGAMMARAMP *ramp) {
  if (ramp) *ramp = m_gamma;
}

// ---------------------------------------------------------------------------
// Resource creation

HRESULT Device::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9 **out, HANDLE *shared) {
  // Shared handles are refused for every resource type in this section.
  if (shared) return InvalidCall("CreateTexture", "shared handles are not supported");
  MakeCurrent();
  return Texture::Create(this, w, h, levels, usage, format, pool, out);
}

HRESULT Device::CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                    IDirect3DVolumeTexture9 **out, HANDLE *) {
  // The output is cleared before the refusal, so the caller never reads an old pointer.
  if (out) *out = nullptr;
  // The caps offer no volume textures: a creation is an invalid call.
  return InvalidCall("CreateVolumeTexture", "volume textures are not supported");
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9 **out, HANDLE *shared) {
  if (shared) return InvalidCall("CreateCubeTexture", "shared handles are not supported");
  MakeCurrent();
  return CubeTexture::Create(this, edge, levels, usage, format, pool, out);
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9 **out, HANDLE *shared) {
  if (shared) return InvalidCall("CreateVertexBuffer", "shared handles are not supported");
  // Buffers get no MakeCurrent here, unlike textures and surfaces.
  return VertexBuffer::Create(this, length, usage, fvf, pool, out);
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9 **out, HANDLE *shared) {
  if (shared) return InvalidCall("CreateIndexBuffer", "shared handles are not supported");
  return IndexBuffer::Create(this, length, usage, format, pool, out);
}

HRESULT Device::CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                   BOOL lockable, IDirect3DSurface9 **out, HANDLE *shared) {
  if (!out) return InvalidCall("CreateRenderTarget", "null surface pointer");
  *out = nullptr;
  if (shared) return InvalidCall("CreateRenderTarget", "shared handles are not supported");
  HRESULT hr = CheckMultisample("CreateRenderTarget", format, ms, quality);
  if (FAILED(hr)) return hr;
  // A multisampled render target cannot be locked.
  if (ms != D3DMULTISAMPLE_NONE && lockable)
    return InvalidCall("CreateRenderTarget", "a multisampled target cannot be lockable");
  MakeCurrent();
  Surface *s = Surface::Create(this, Surface::Kind::RenderTarget, w, h, format, D3DPOOL_DEFAULT,
                               lockable != 0, 1, &hr);
  if (!s) return hr;
  s->SetMultisample(ms, quality, GLSampleCount(ms, quality));
  // GL storage is made at once, so a failure is reported here as out of video memory rather than
  // at the first draw.
  if (!s->EnsureGL()) {
    s->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *out = s;
  return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                          DWORD quality, BOOL, IDirect3DSurface9 **out, HANDLE *shared) {
  if (!out) return InvalidCall("CreateDepthStencilSurface", "null surface pointer");
  *out = nullptr;
  if (shared) return InvalidCall("CreateDepthStencilSurface", "shared handles are not supported");
  HRESULT hr = CheckMultisample("CreateDepthStencilSurface", format, ms, quality);
  if (FAILED(hr)) return hr;
  // Only the two lockable depth formats are checked against multisampling.
  if (ms != D3DMULTISAMPLE_NONE && (format == D3DFMT_D16_LOCKABLE || format == D3DFMT_D32F_LOCKABLE))
    return InvalidCall("CreateDepthStencilSurface", "a lockable depth format cannot be multisampled");
  MakeCurrent();
  Surface *s =
      Surface::Create(this, Surface::Kind::DepthStencil, w, h, format, D3DPOOL_DEFAULT, false, 1, &hr);
  if (!s) return hr;
  s->SetMultisample(ms, quality, GLSampleCount(ms, quality));
  s->EnsureGL();
  *out = s;
  return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9 **out, HANDLE *shared) {
  if (!out) return InvalidCall("CreateOffscreenPlainSurface", "null surface pointer");
  *out = nullptr;
  if (shared) return InvalidCall("CreateOffscreenPlainSurface", "shared handles are not supported");
  // MANAGED is refused, and so is any pool value above SCRATCH.
  if (pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH)
    return InvalidCall("CreateOffscreenPlainSurface", "bad pool");
  if (IsDepthFormat(format)) return InvalidCall("CreateOffscreenPlainSurface", "depth format");
  HRESULT hr;
  // Off-screen plain surfaces are made lockable, and their GL copy is created later, by EnsureGL
  // where a copy needs it.
  Surface *s = Surface::Create(this, Surface::Kind::OffscreenPlain, w, h, format, pool, true, 1, &hr);
  if (!s) return hr;
  *out = s;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Copies between surfaces

void Device::ScratchTexture::Fit(Device *device, UINT w, UINT h, D3DFORMAT f) {
  // The texture is reallocated only when size or format changes, so repeated copies of one size
  // reuse it.
  if (texture && width == w && height == h && format == f) return;
  const FormatInfo *info = GetFormatInfo(f);
  if (!texture) glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  // A null pointer allocates storage without data; a single level with nearest filtering keeps the
  // texture complete.
  glTexImage2D(GL_TEXTURE_2D, 0, info->internalFormat, w, h, 0, info->glFormat, info->glType, nullptr);
  // Binding on unit 0 changed behind the device's record of unit 0, so that record is discarded.
  device->InvalidateTextureUnit(0);
  width = w, height = h, format = f;
}

// Blits a multisampled colour surface into the single-sampled m_resolve texture and returns it; it
// needs a current context.
GLuint Device::Resolved(Surface *s) {
  const D3DSURFACE_DESC &d = s->Desc();
  m_resolve.Fit(this, d.Width, d.Height, d.Format);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
  // The read and blit framebuffers are shared by every copy, so a depth-stencil attachment left by
  // an earlier copy is removed first.
  glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  s->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_blitFbo);
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_resolve.texture, 0);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  // Blits honour the scissor and colour mask, so both are opened for a full copy;
  // InvalidateFramebuffer lets the next draw set them again.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBlitFramebuffer(0, 0, d.Width, d.Height, 0, 0, d.Width, d.Height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  InvalidateFramebuffer();
  return m_resolve.texture;
}

bool Device::ReadSurface(Surface *src, const RECT &r, D3DFORMAT dstFormat, uint8_t *dst, UINT dstPitch) {
  MakeCurrent();
  const FormatInfo *f = GetFormatInfo(dstFormat);
  // Compressed and depth formats cannot be read into memory, and the call returns false for them.
  if (!f || f->compressed || f->depth) return false;
  const GLuint resolved = src->Samples() ? Resolved(src) : 0;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
  if (resolved)
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolved, 0);
  else
    src->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  GLsizei w = r.right - r.left, h = r.bottom - r.top;
  // The read takes place when the formats match, or when GL can pack the destination format and
  // the pitch is a whole number of pixels.
  if (dstFormat == src->Desc().Format || (f->glFormat && dstPitch % f->bytesPerPixel == 0)) {
    // The pitch becomes a row length in pixels: a pitch of 1024 at 4 bytes per pixel gives 256.
    glPixelStorei(GL_PACK_ROW_LENGTH, (GLint)(dstPitch / f->bytesPerPixel));
    glReadPixels(r.left, r.top, w, h, f->glFormat, f->glType, dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  }
  // X8 formats read back opaque.
  if (dstFormat == D3DFMT_X8R8G8B8)
    for (GLsizei y = 0; y < h; ++y) {
      uint32_t *row = reinterpret_cast<uint32_t *>(dst + (size_t)y * dstPitch);
      // Alpha is forced to 255 in every row read, so X8 data never carries stray alpha.
      for (GLsizei x = 0; x < w; ++x) row[x] |= 0xFF000000u;
    }
  // m_readFbo's attachments changed, so the framebuffer is applied again before the next draw.
  m_dirty |= kDirtyFramebuffer;
  return true;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9 *rt, IDirect3DSurface9 *dst) {
  Surface *s = static_cast<Surface *>(rt), *d = static_cast<Surface *>(dst);
  if (!s || !d) return InvalidCall("GetRenderTargetData", "null surface");
  const D3DSURFACE_DESC &sd = s->Desc(), &dd = d->Desc();
  // The source must be a render target, and the destination a system-memory surface with a memory
  // copy and the same size and format.
  if (!(sd.Usage & D3DUSAGE_RENDERTARGET))
    return InvalidCall("GetRenderTargetData", "source is not a render target");
  if (dd.Pool != D3DPOOL_SYSTEMMEM || !d->Memory())
    return InvalidCall("GetRenderTargetData", "destination is not a system-memory surface");
  if (sd.Width != dd.Width || sd.Height != dd.Height || sd.Format != dd.Format)
    return InvalidCall("GetRenderTargetData", "surfaces differ in size or format");
  if (!s->EnsureGL()) return D3DERR_INVALIDCALL;
  if (!ReadSurface(s, RECT{0, 0, (LONG)sd.Width, (LONG)sd.Height}, dd.Format, d->Memory(), d->Pitch()))
    return InvalidCall("GetRenderTargetData", "format cannot be read back");
  return D3D_OK;
}

HRESULT Device::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9 *dst) {
  if (iSwapChain >= m_swapChains.size()) return InvalidCall("GetFrontBufferData", "no such swap chain");
  return m_swapChains[iSwapChain]->GetFrontBufferData(dst);
}

HRESULT Device::StretchRect(IDirect3DSurface9 *src, const RECT *srcRect, IDirect3DSurface9 *dst,
                            const RECT *dstRect, D3DTEXTUREFILTERTYPE filter) {
  Surface *s = static_cast<Surface *>(src), *d = static_cast<Surface *>(dst);
  if (!s || !d) return InvalidCall("StretchRect", "null surface");
  if (m_inScene) Log("StretchRect: called inside a scene");
  const D3DSURFACE_DESC &sd = s->Desc(), &dd = d->Desc();
  // A null rectangle means the whole surface.
  RECT sr = srcRect ? *srcRect : RECT{0, 0, (LONG)sd.Width, (LONG)sd.Height};
  RECT dr = dstRect ? *dstRect : RECT{0, 0, (LONG)dd.Width, (LONG)dd.Height};
  auto inside = [](const RECT &r, const D3DSURFACE_DESC &desc) {
    // Rectangles must be non-empty and lie inside their surface.
    return r.left >= 0 && r.top >= 0 && r.right <= (LONG)desc.Width && r.bottom <= (LONG)desc.Height &&
           r.left < r.right && r.top < r.bottom;
  };
  if (!inside(sr, sd) || !inside(dr, dd)) return InvalidCall("StretchRect", "rectangle outside its surface");
  if (dd.Pool != D3DPOOL_DEFAULT || sd.Pool != D3DPOOL_DEFAULT)
    return InvalidCall("StretchRect", "both surfaces must be in the DEFAULT pool");
  if (s == d) return InvalidCall("StretchRect", "source and destination are the same surface");
  if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR)
    return InvalidCall("StretchRect", "the filter must be NONE, POINT or LINEAR");
  if (!CanConvertFormat(sd.Format, dd.Format))
    return InvalidCall("StretchRect", "no conversion between the two formats");
  // Both surfaces must be depth, or both colour.
  bool depth = IsDepthFormat(sd.Format);
  if (depth != IsDepthFormat(dd.Format)) return InvalidCall("StretchRect", "depth and colour surfaces mixed");
  // Stretching happens only when the two rectangles differ in width or height.
  bool sameSize = sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top;
  if (depth) {
    // Depth-stencil surfaces: whole surfaces of one size and format, no
    // textures, outside a scene.
    if (srcRect || dstRect) return InvalidCall("StretchRect", "depth surfaces are copied whole");
    if (sd.Width != dd.Width || sd.Height != dd.Height || sd.Format != dd.Format)
      return InvalidCall("StretchRect", "depth surfaces differ in size or format");
    if (s->IsTextureLevel() || d->IsTextureLevel())
      return InvalidCall("StretchRect", "depth textures cannot be copied");
    if (m_inScene) return InvalidCall("StretchRect", "depth surfaces are copied outside a scene");
  } else {
    bool srcPlain = s->GetKind() == Surface::Kind::OffscreenPlain;
    bool dstPlain = d->GetKind() == Surface::Kind::OffscreenPlain;
    // Sources: render targets (surfaces or textures) and off-screen plain
    // surfaces; destinations: render targets, or off-screen plain surfaces
    // from off-screen plain ones without stretching.
    if (!srcPlain && !(sd.Usage & D3DUSAGE_RENDERTARGET))
      return InvalidCall("StretchRect", "the source is a texture that is not a render target");
    if (dstPlain ? !srcPlain : !(dd.Usage & D3DUSAGE_RENDERTARGET))
      return InvalidCall("StretchRect", "the destination cannot take this source");
    if (dstPlain && (!sameSize || sd.Format != dd.Format))
      return InvalidCall("StretchRect", "off-screen plain surfaces are copied without stretching");
    const FormatInfo *sf = GetFormatInfo(sd.Format);
    if ((sf->compressed || GetFormatInfo(dd.Format)->compressed) && !sameSize)
      return InvalidCall("StretchRect", "compressed surfaces are copied without stretching");
    // Plain surfaces with no GL format, or compressed ones, are copied byte by byte in memory.
    if (srcPlain && dstPlain && (sf->compressed || sf->internalFormat == 0)) {
      // Memory-only surfaces: a copy of whole blocks (pairs of pixels for video formats).
      const LONG ux = sf->compressed ? 4 : 2, uy = sf->compressed ? 4 : 1;
      if ((sr.left % ux) || (dr.left % ux) || (sr.top % uy) || (dr.top % uy) ||
          ((sr.right - sr.left) % ux && (sr.right != (LONG)sd.Width || dr.right != (LONG)dd.Width)) ||
          ((sr.bottom - sr.top) % uy && (sr.bottom != (LONG)sd.Height || dr.bottom != (LONG)dd.Height)))
        return InvalidCall("StretchRect", "rectangles must be whole blocks of the format");
      // For compressed formats RowCount gives rows of blocks, so a height of 8 gives 2.
      const UINT rows = RowCount(sd.Format, (UINT)(sr.bottom - sr.top));
      const UINT bytes = RowPitch(sd.Format, (UINT)(sr.right - sr.left));
      const UINT srcX = RowPitch(sd.Format, (UINT)sr.left), dstX = RowPitch(dd.Format, (UINT)dr.left);
      for (UINT y = 0; y < rows; ++y)
        std::memmove(d->Memory() + (size_t)(dr.top / uy + y) * d->Pitch() + dstX,
                     s->Memory() + (size_t)(sr.top / uy + y) * s->Pitch() + srcX, bytes);
      return D3D_OK;
    }
  }
  // GL copies into or out of a multisampled surface only unstretched between
  // like formats, and between two of them only with equal samples. Other
  // copies resolve the source first and stretch into a single-sampled
  // stand-in that is then copied into the multisampled destination.
  auto direct = [&](int readSamples) {
    if (!readSamples && !d->Samples()) return true;
    if (readSamples && d->Samples() && readSamples != d->Samples()) return false;
    return sameSize && sd.Format == dd.Format;
  };
  if (depth && !direct(s->Samples()))
    return InvalidCall("StretchRect", "the depth surfaces differ in multisampling");
  MakeCurrent();
  if (!d->EnsureGL() || !s->EnsureGL()) return InvalidCall("StretchRect", "a surface has no device copy");
  // An off-screen plain source keeps its pixels in memory; they are uploaded before GL reads them.
  if (s->GetKind() == Surface::Kind::OffscreenPlain) s->UploadMemory();
  // A multisampled colour source that cannot go direct is resolved first.
  const GLuint resolved = !depth && s->Samples() && !direct(s->Samples()) ? Resolved(s) : 0;
  const bool viaStandIn = !depth && !direct(resolved ? 0 : s->Samples());
  const LONG dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  if (viaStandIn) m_stretch.Fit(this, (UINT)dw, (UINT)dh, dd.Format);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_blitFbo);
  GLenum attach = depth ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
  // A depth format without stencil uses the depth attachment, and only depth is blitted.
  if (depth && !GetFormatInfo(sd.Format)->stencil) attach = GL_DEPTH_ATTACHMENT;
  // Attachments left by earlier copies on the shared framebuffers are cleared, so only the ones
  // set below take part.
  glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  if (resolved)
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, attach, GL_TEXTURE_2D, resolved, 0);
  else
    s->Attach(GL_READ_FRAMEBUFFER, attach);
  if (viaStandIn)
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attach, GL_TEXTURE_2D, m_stretch.texture, 0);
  else
    d->Attach(GL_DRAW_FRAMEBUFFER, attach);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Depth copies and same-size copies use nearest filtering; a stretch uses linear filtering
  // unless POINT or NONE was asked for.
  GLenum glFilter =
      (!depth && !sameSize && filter != D3DTEXF_POINT && filter != D3DTEXF_NONE) ? GL_LINEAR : GL_NEAREST;
  const RECT to = viaStandIn ? RECT{0, 0, dw, dh} : dr;
  glBlitFramebuffer(
      sr.left, sr.top, sr.right, sr.bottom, to.left, to.top, to.right, to.bottom,
      depth ? (GL_DEPTH_BUFFER_BIT | (attach == GL_DEPTH_STENCIL_ATTACHMENT ? GL_STENCIL_BUFFER_BIT : 0))
            : GL_COLOR_BUFFER_BIT,
      glFilter);
  if (viaStandIn) {
    // The stand-in has the destination's format and the rectangle's size:
    // GL copies it into the multisampled surface sample by sample.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_stretch.texture, 0);
    d->Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    glBlitFramebuffer(0, 0, dw, dh, dr.left, dr.top, dr.right, dr.bottom, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  // An off-screen plain surface keeps its pixels in memory: take the copy back.
  if (d->GetKind() == Surface::Kind::OffscreenPlain && d->Memory()) {
    const FormatInfo *f = GetFormatInfo(dd.Format);
    // The write pointer starts at the rectangle's top-left byte, and ReadSurface fills it row by
    // row at the surface pitch.
    ReadSurface(d, dr, dd.Format,
                d->Memory() + (size_t)dr.top * d->Pitch() + (size_t)dr.left * f->bytesPerPixel, d->Pitch());
  }
  // The shared framebuffers and scissor state changed, so the next draw applies them again.
  InvalidateFramebuffer();
  d->Written();
  return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color) {
  Surface *s = static_cast<Surface *>(surface);
  if (!s) return InvalidCall("ColorFill", "null surface");
  const D3DSURFACE_DESC &sd = s->Desc();
  // Only DEFAULT-pool colour surfaces can be filled.
  if (sd.Pool != D3DPOOL_DEFAULT || IsDepthFormat(sd.Format))
    return InvalidCall("ColorFill", "surface must be a DEFAULT-pool colour surface");
  // Render targets (surfaces and texture levels) and off-screen plain surfaces.
  if (s->GetKind() != Surface::Kind::OffscreenPlain && !(sd.Usage & D3DUSAGE_RENDERTARGET))
    return InvalidCall("ColorFill", "the surface is neither a render target nor an off-screen plain surface");
  RECT r = rect ? *rect : RECT{0, 0, (LONG)sd.Width, (LONG)sd.Height};
  if (r.left < 0 || r.top < 0 || r.right > (LONG)sd.Width || r.bottom > (LONG)sd.Height ||
      r.left >= r.right || r.top >= r.bottom)
    return InvalidCall("ColorFill", "rectangle outside the surface");
  const FormatInfo *f = GetFormatInfo(sd.Format);
  // Compressed fills need whole 4x4 blocks; a right or bottom edge may end off a block only at the
  // surface's edge.
  if (f->compressed && (((r.left | r.top) & 3) || ((r.right & 3) && r.right != (LONG)sd.Width) ||
                        ((r.bottom & 3) && r.bottom != (LONG)sd.Height)))
    return InvalidCall("ColorFill", "compressed rectangles must be whole 4x4 blocks");
  const bool memory = s->GetKind() == Surface::Kind::OffscreenPlain && s->Memory();
  // The memory copy holds the colour (every format the layer converts,
  // compressed and video formats included).
  const bool filled = memory && FillRect(sd.Format, s->Memory(), s->Pitch(), r, color);
  // Without GL storage, only the memory fill can succeed.
  if (f->internalFormat == 0 || f->compressed) {
    // Memory-only surfaces.
    if (filled) return D3D_OK;
    Log("ColorFill: format %s cannot be filled", FormatName(sd.Format));
    return D3DERR_INVALIDCALL;
  }
  MakeCurrent();
  if (!s->EnsureGL()) {
    Log("ColorFill: format %s cannot be filled", FormatName(sd.Format));
    return D3DERR_INVALIDCALL;
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_blitFbo);
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  s->Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  glEnable(GL_SCISSOR_TEST);
  // The scissor limits the clear to the rectangle.
  glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // D3DCOLOR is ARGB: 0x80FF0000 clears to red 1, green 0, blue 0 and alpha 128/255, about 0.502.
  glClearColor(((color >> 16) & 255) / 255.0f, ((color >> 8) & 255) / 255.0f, (color & 255) / 255.0f,
               (color >> 24) / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  InvalidateFramebuffer();
  s->Written();
  // Formats without a conversion here take GL's fill back into memory.
  if (memory && !filled &&
      !ReadSurface(s, r, sd.Format,
                   s->Memory() + (size_t)r.top * s->Pitch() + (size_t)r.left * f->bytesPerPixel,
                   s->Pitch())) {
    Log("ColorFill: format %s cannot be filled", FormatName(sd.Format));
    return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

HRESULT Device::UpdateSurface(IDirect3DSurface9 *src, const RECT *srcRect, IDirect3DSurface9 *dst,
                              const POINT *dstPoint) {
  Surface *s = static_cast<Surface *>(src), *d = static_cast<Surface *>(dst);
  if (!s || !d) return InvalidCall("UpdateSurface", "null surface");
  const D3DSURFACE_DESC &sd = s->Desc(), &dd = d->Desc();
  // Only SYSTEMMEM to DEFAULT, of one format, neither of them depth, into a destination that is
  // not multisampled.
  if (sd.Pool != D3DPOOL_SYSTEMMEM || dd.Pool != D3DPOOL_DEFAULT)
    return InvalidCall("UpdateSurface", "source must be SYSTEMMEM and destination DEFAULT");
  if (sd.Format != dd.Format) return InvalidCall("UpdateSurface", "formats differ");
  if (IsDepthFormat(sd.Format)) return InvalidCall("UpdateSurface", "depth surfaces cannot be updated");
  if (d->Samples()) return InvalidCall("UpdateSurface", "the destination is multisampled");
  RECT r = srcRect ? *srcRect : RECT{0, 0, (LONG)sd.Width, (LONG)sd.Height};
  POINT p = dstPoint ? *dstPoint : POINT{0, 0};
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  // A null source rectangle means the whole source, and a null point means (0,0); the copied area
  // must fit inside both surfaces.
  if (r.left < 0 || r.top < 0 || w <= 0 || h <= 0 || r.right > (LONG)sd.Width || r.bottom > (LONG)sd.Height ||
      p.x < 0 || p.y < 0 || p.x + w > (LONG)dd.Width || p.y + h > (LONG)dd.Height)
    return InvalidCall("UpdateSurface", "rectangle outside a surface");
  const FormatInfo *f = GetFormatInfo(sd.Format);
  if (f->compressed) {
    // Whole 4x4 blocks, except where a rectangle reaches its surface's edge.
    auto whole = [](LONG v) { return (v & 3) == 0; };
    if (!whole(r.left) || !whole(r.top) || !whole(p.x) || !whole(p.y) ||
        (!whole(w) && (r.right != (LONG)sd.Width || p.x + w != (LONG)dd.Width)) ||
        (!whole(h) && (r.bottom != (LONG)sd.Height || p.y + h != (LONG)dd.Height)))
      return InvalidCall("UpdateSurface", "compressed rectangles must be whole 4x4 blocks");
  }
  D3DLOCKED_RECT lr;
  // The lock hands back a pointer to the rectangle's first row, so reads below start at offset 0.
  if (FAILED(s->LockRect(&lr, &r, D3DLOCK_READONLY))) return D3DERR_INVALIDCALL;
  const uint8_t *bits = static_cast<const uint8_t *>(lr.pBits);
  const UINT rows = RowCount(sd.Format, (UINT)h), rowBytes = RowPitch(sd.Format, (UINT)w);
  // Compressed destinations are addressed in blocks: a point at (8,12) starts at block column 2,
  // block row 3.
  const LONG firstRow = f->compressed ? p.y / 4 : p.y, firstColumn = f->compressed ? p.x / 4 : p.x;
  // A destination with a memory copy (off-screen plain surfaces) takes the bytes there.
  if (uint8_t *memory = d->Memory())
    for (UINT y = 0; y < rows; ++y)
      std::memcpy(memory + (size_t)(firstRow + y) * d->Pitch() + (size_t)firstColumn * f->bytesPerPixel,
                  bits + (size_t)y * lr.Pitch, rowBytes);
  MakeCurrent();
  // A video surface converts its memory when it is next read.
  const bool gl = d->Storage() ? d->HasGL() : (!f->compressed && f->internalFormat && d->EnsureGL());
  if (gl) {
    GLuint tex = d->GLTexture();
    GLenum target = GL_TEXTURE_2D;
    GLint level = 0;
    if (d->Storage()) {
      // A cube level picks its face target from the face index.
      target = d->Storage()->m_target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + d->Face()
                                                             : GL_TEXTURE_2D;
      level = (GLint)d->Level();
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP, tex);
    if (f->compressed) {
      // Compressed uploads take tightly packed data, but the lock pitch may be wider, so the rows
      // are packed into a separate buffer first.
      std::vector<uint8_t> packed((size_t)rows * rowBytes);
      for (UINT y = 0; y < rows; ++y)
        std::memcpy(&packed[(size_t)y * rowBytes], bits + (size_t)y * lr.Pitch, rowBytes);
      glCompressedTexSubImage2D(target, level, p.x, p.y, w, h, f->internalFormat, (GLsizei)packed.size(),
                                packed.data());
    } else {
      // The lock pitch is given to GL in pixels, so padded rows unpack correctly.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, lr.Pitch / (GLint)f->bytesPerPixel);
      glTexSubImage2D(target, level, p.x, p.y, w, h, f->glFormat, f->glType, bits);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    // Unit 0's binding changed outside the device's record.
    InvalidateTextureUnit(0);
  }
  // The source is unlocked after the destination is marked written, whichever path ran.
  d->Written();
  s->UnlockRect();
  return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9 *src, IDirect3DBaseTexture9 *dst) {
  TextureStorage *s = StorageOf(src), *d = StorageOf(dst);
  if (!s || !d) return InvalidCall("UpdateTexture", "null or unsupported texture");
  if (s->m_pool != D3DPOOL_SYSTEMMEM || d->m_pool != D3DPOOL_DEFAULT)
    return InvalidCall("UpdateTexture", "source must be SYSTEMMEM and destination DEFAULT");
  if (s->m_target != d->m_target || s->m_format != d->m_format)
    return InvalidCall("UpdateTexture", "textures differ in type or format");
  const bool srcAuto = (s->m_usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
  const bool dstAuto = (d->m_usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
  if (srcAuto && !dstAuto)
    return InvalidCall("UpdateTexture", "a source that generates its levels needs a destination that does");
  // The destination's levels are the source's lowest ones; a destination
  // that generates its levels takes the source level of its own size.
  const UINT count = dstAuto ? 1 : d->m_levels;
  if (s->m_levels < count) return InvalidCall("UpdateTexture", "the source has fewer levels");
  UINT skip = s->m_levels - count;
  if (dstAuto)
    for (skip = 0; skip < s->m_levels && s->LevelWidth(skip) != d->m_width; ++skip) {
    }
  if (skip >= s->m_levels || s->LevelWidth(skip) != d->m_width || s->LevelHeight(skip) != d->m_height)
    return InvalidCall("UpdateTexture", "the matching levels differ in size");
  MakeCurrent();
  std::vector<uint8_t> bytes;
  for (UINT f = 0; f < s->Faces(); ++f) {
    // Only the dirty part of each level goes; level 0's region scaled down.
    RECT dirty;
    // Faces with no dirty region are skipped.
    if (!s->DirtyRegion(f, &dirty)) continue;
    for (UINT l = 0; l < count; ++l) {
      // The dirty rectangle is scaled down to level sl, with right and bottom rounded up. At sl 2,
      // {3,5,10,11} becomes {0,1,3,3}.
      const UINT sl = l + skip, round = (1u << sl) - 1;
      RECT r{dirty.left >> sl, dirty.top >> sl, (LONG)((dirty.right + round) >> sl),
             (LONG)((dirty.bottom + round) >> sl)};
      s->ReadLevel(f, sl, bytes);
      d->UploadLevel(f, l, bytes.data(), r);
    }
  }
  // Dirty regions are cleared only after every face has been copied.
  s->ClearDirtyRegions();
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Targets and scene

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9 *surface) {
  // The index must be under both the layer's limit and the caps' count of simultaneous targets.
  if (index >= (DWORD)kMaxRenderTargets || index >= m_caps.NumSimultaneousRTs)
    return InvalidCall("SetRenderTarget", "render target index out of range");
  Surface *s = static_cast<Surface *>(surface);
  if (index == 0 && !s) return InvalidCall("SetRenderTarget", "render target 0 cannot be null");
  if (s && !(s->Desc().Usage & D3DUSAGE_RENDERTARGET))
    return InvalidCall("SetRenderTarget", "the surface is not a render target");
  // The new surface is held before the old one is let go, so setting the bound surface again never
  // drops it to zero.
  if (s) HoldSurface(s, true);
  HoldSurface(m_renderTargets[index], false);
  m_renderTargets[index] = s;
  if (index == 0) {
    // A new target 0 resets the viewport and scissor rectangle to the whole target.
    const D3DSURFACE_DESC &d = s->Desc();
    // The viewport and scissor take the new target's full size, with depth range 0 to 1.
    m_state.viewport = {0, 0, d.Width, d.Height, 0.0f, 1.0f};
    m_state.scissor = {0, 0, (LONG)d.Width, (LONG)d.Height};
    ++m_versions[kGroupViewport];
    ++m_versions[kGroupProjection];
    ++m_versions[kGroupProjection];
    ++m_versions[kGroupPoint];
    m_dirty |= kDirtyViewport | kDirtyScissor;
  }
  m_dirty |= kDirtyFramebuffer;
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9 **out) {
  if (!out) return InvalidCall("GetRenderTarget", "null pointer");
  *out = nullptr;
  if (index >= (DWORD)kMaxRenderTargets) return InvalidCall("GetRenderTarget", "index out of range");
  if (!m_renderTargets[index]) return D3DERR_NOTFOUND;
  m_renderTargets[index]->AddRef();
  *out = m_renderTargets[index];
  return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9 *surface) {
  Surface *s = static_cast<Surface *>(surface);
  if (s && !(s->Desc().Usage & D3DUSAGE_DEPTHSTENCIL))
    return InvalidCall("SetDepthStencilSurface", "the surface is not a depth-stencil surface");
  if (s) HoldSurface(s, true);
  HoldSurface(m_depthStencil, false);
  m_depthStencil = s;
  // A depth change can alter depth, stencil and raster state (such as depth bias), so all three
  // are applied again.
  m_dirty |= kDirtyFramebuffer | kDirtyDepth | kDirtyStencil | kDirtyRaster;
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9 **out) {
  if (!out) return InvalidCall("GetDepthStencilSurface", "null pointer");
  *out = nullptr;
  if (!m_depthStencil) return D3DERR_NOTFOUND;
  m_depthStencil->AddRef();
  *out = m_depthStencil;
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  if (m_inScene) return InvalidCall("BeginScene", "already inside a scene");
  m_inScene = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!m_inScene) return InvalidCall("EndScene", "not inside a scene");
  m_inScene = false;
  // Ending a scene flushes GL when the context can be made current, and closes the open batch.
  if (MakeCurrent()) glFlush();
  m_batchOpen = false;
  return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z,
                      DWORD stencil) {
  // A count without rectangles clears the whole viewport, as with none.
  if (!rects) count = 0;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !m_depthStencil)
    return InvalidCall("Clear", "no depth-stencil surface to clear");
  // A stencil clear needs a depth format with stencil bits.
  if ((flags & D3DCLEAR_STENCIL) && !GetFormatInfo(m_depthStencil->Desc().Format)->stencil)
    return InvalidCall("Clear", "the depth surface has no stencil");
  // While the device is not operational, clears succeed without drawing.
  if (m_lostState != LostState::Operational) return D3D_OK;
  MakeCurrent();
  if (m_dirty & kDirtyFramebuffer) {
    // The framebuffer is brought up to date first, so the clear reaches the bound targets.
    ApplyFramebuffer();
    m_dirty &= ~kDirtyFramebuffer;
  }
  GLbitfield mask = 0;
  if (flags & D3DCLEAR_TARGET) {
    TargetsWritten();
    mask |= GL_COLOR_BUFFER_BIT;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(((color >> 16) & 255) / 255.0f, ((color >> 8) & 255) / 255.0f, (color & 255) / 255.0f,
                 (color >> 24) / 255.0f);
  }
  if (flags & D3DCLEAR_ZBUFFER) {
    mask |= GL_DEPTH_BUFFER_BIT;
    glDepthMask(GL_TRUE);
    // Depth is clamped to [0,1] and stencil keeps its low 8 bits.
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
  }
  if (flags & D3DCLEAR_STENCIL) {
    mask |= GL_STENCIL_BUFFER_BIT;
    glStencilMask(0xFF);
    glClearStencil((GLint)(stencil & 0xFF));
  }
  if (!mask) return D3D_OK;
  // Clears are limited to the viewport (and the scissor rectangle when enabled).
  const D3DVIEWPORT9 v = DrawViewport();
  // The clear area starts as the viewport and is narrowed by the scissor rectangle when that test
  // is on.
  RECT area{(LONG)v.X, (LONG)v.Y, (LONG)(v.X + v.Width), (LONG)(v.Y + v.Height)};
  if (m_state.rs[D3DRS_SCISSORTESTENABLE]) {
    const RECT &s = m_state.scissor;
    area = {std::max(area.left, s.left), std::max(area.top, s.top), std::min(area.right, s.right),
            std::min(area.bottom, s.bottom)};
  }
  auto clearRect = [&](LONG l, LONG t, LONG r, LONG b) {
    l = std::max(l, area.left), t = std::max(t, area.top), r = std::min(r, area.right),
    b = std::min(b, area.bottom);
    if (l >= r || t >= b) return;
    // A clear of the whole target goes without the scissor: the fast path.
    bool whole = l == 0 && t == 0 && (UINT)r >= m_targetWidth && (UINT)b >= m_targetHeight &&
                 (!m_depthStencil || (m_depthStencil->Desc().Width == m_targetWidth &&
                                      m_depthStencil->Desc().Height == m_targetHeight));
    if (whole) {
      glDisable(GL_SCISSOR_TEST);
    } else {
      glEnable(GL_SCISSOR_TEST);
      glScissor(l, t, r - l, b - t);
    }
    glClear(mask);
  };
  if (count == 0) {
    clearRect(area.left, area.top, area.right, area.bottom);
  } else {
    // Each rectangle is clipped to the area first; empty results clear nothing.
    for (DWORD i = 0; i < count; ++i) clearRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
  }
  // Scissor, masks: set again by the next draw.
  m_dirty |= kDirtyRaster | kDirtyScissor | kDirtyColorMask | kDirtyDepth | kDirtyStencil;
  m_gl.cap[GLShadow::kScissor] = -1;
  m_gl.colorMask = -1;
  m_gl.depthMask = -1;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Fixed-function state

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX *m) {
  if (!m) return InvalidCall("SetTransform", "null matrix");
  int group;
  D3DMATRIX *slot = TransformSlot(m_state, t, &group);
  if (!slot) {
    // World matrices 4 through 255 are accepted and not stored.
    if ((UINT)t >= 256 && (UINT)t < 512) return D3D_OK;  // world matrices beyond blending use
    return InvalidCall("SetTransform", "bad transform type");
  }
  // Rewriting an identical matrix moves no version, so constants are not uploaded again.
  if (std::memcmp(slot, m, sizeof(D3DMATRIX)) == 0) return D3D_OK;
  *slot = *m;
  ++m_versions[group];
  if (t == D3DTS_VIEW) {
    // Lights and clip planes are grouped with the view matrix here, so both versions move when it
    // changes.
    ++m_versions[kGroupLights];
    ++m_versions[kGroupClip];
  }
  if (t == D3DTS_PROJECTION) m_dirty |= kDirtyProgram;  // the table fog depth follows it
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE t, D3DMATRIX *m) {
  if (!m) return InvalidCall("GetTransform", "null matrix");
  int group;
  D3DMATRIX *slot = TransformSlot(m_state, t, &group);
  if (!slot) {
    // The unstored world matrices read back as identity.
    if ((UINT)t >= 256 && (UINT)t < 512) {
      SetIdentity(*m);
      return D3D_OK;
    }
    return InvalidCall("GetTransform", "bad transform type");
  }
  *m = *slot;
  return D3D_OK;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX *m) {
  if (!m) return InvalidCall("MultiplyTransform", "null matrix");
  D3DMATRIX cur;
  if (HRESULT hr = GetTransform(t, &cur); FAILED(hr)) return hr;
  // The new matrix multiplies on the left of the current one, then goes through SetTransform with
  // its checks and versions.
  D3DMATRIX r = Multiply(*m, cur);
  return SetTransform(t, &r);
}

HRESULT Device::SetViewport(const D3DVIEWPORT9 *v) {
  if (!v) return InvalidCall("SetViewport", "null viewport");
  // A viewport may reach past the render target (the target's edges clip
  // what is drawn), but it must start on it.
  if (v->Width == 0 || v->Height == 0) return InvalidCall("SetViewport", "empty viewport");
  if (const Surface *rt = m_renderTargets[0])
    if (v->X >= rt->Desc().Width || v->Y >= rt->Desc().Height)
      return InvalidCall("SetViewport", "the viewport starts outside the render target");
  // The viewport is stored as given, without clamping to the target.
  m_state.viewport = *v;
  ++m_versions[kGroupViewport];
  // A viewport change also moves the projection and point versions, whose values depend on it.
  ++m_versions[kGroupProjection];
  ++m_versions[kGroupPoint];
  m_dirty |= kDirtyViewport;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9 *v) {
  if (!v) return InvalidCall("GetViewport", "null viewport");
  *v = m_state.viewport;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9 *m) {
  if (!m) return InvalidCall("SetMaterial", "null material");
  m_state.material = *m;
  ++m_versions[kGroupMaterial];
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9 *m) {
  if (!m) return InvalidCall("GetMaterial", "null material");
  *m = m_state.material;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9 *l) {
  if (!l) return InvalidCall("SetLight", "null light");
  if (l->Type < D3DLIGHT_POINT || l->Type > D3DLIGHT_DIRECTIONAL)
    return InvalidCall("SetLight", "bad light type");
  // The index is capped at 4096, which bounds the growth of the light vector.
  if (index >= 4096) return InvalidCall("SetLight", "light index too large");
  if (index >= m_state.lights.size()) m_state.lights.resize(index + 1);
  LightSlot &s = m_state.lights[index];
  // A change of light type on an enabled light rebuilds the fixed-function program; changes to
  // other fields only move the lights version.
  if (s.enabled && s.light.Type != l->Type) m_dirty |= kDirtyProgram;
  s.light = *l;
  ++m_versions[kGroupLights];
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9 *l) {
  if (!l) return InvalidCall("GetLight", "null light");
  if (index >= m_state.lights.size()) return InvalidCall("GetLight", "light was never set");
  *l = m_state.lights[index].light;
  return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  if (index >= 4096) return InvalidCall("LightEnable", "light index too large");
  if (index >= m_state.lights.size()) {
    // Enabling a light that was never set gives it the default light.
    m_state.lights.resize(index + 1);
    D3DLIGHT9 &l = m_state.lights[index].light;
    // A light never set gets white diffuse shining along +z.
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {1, 1, 1, 0};
    l.Direction = {0, 0, 1};
  }
  bool e = enable != 0;
  // Only a real change of enabled state rebuilds the program.
  if (m_state.lights[index].enabled != e) {
    m_state.lights[index].enabled = e;
    m_dirty |= kDirtyProgram;
    ++m_versions[kGroupLights];
  }
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL *enable) {
  if (!enable) return InvalidCall("GetLightEnable", "null pointer");
  if (index >= m_state.lights.size()) return InvalidCall("GetLightEnable", "light was never set");
  *enable = m_state.lights[index].enabled ? 128 : FALSE;
  return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float *plane) {
  if (!plane) return InvalidCall("SetClipPlane", "null plane");
  if (index >= (DWORD)kMaxClipPlanes) return InvalidCall("SetClipPlane", "plane index out of range");
  // 16 bytes are the plane's four floats.
  std::memcpy(m_state.clipPlane[index], plane, 16);
  ++m_versions[kGroupClip];
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float *plane) {
  if (!plane) return InvalidCall("GetClipPlane", "null plane");
  if (index >= (DWORD)kMaxClipPlanes) return InvalidCall("GetClipPlane", "plane index out of range");
  std::memcpy(plane, m_state.clipPlane[index], 16);
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // The first check guards the state array; unchanged values return at once, and nothing is
  // marked.
  if ((DWORD)state >= (DWORD)kRenderStates) return InvalidCall("SetRenderState", "bad render state");
  DWORD &slot = m_state.rs[state];
  if (slot == value) return D3D_OK;
  slot = value;
  // Each state marks what depends on it: dirty bits for GL state set at the next draw, version
  // groups for shader constants, and kDirtyProgram where the generated fixed-function program
  // changes. Any state not listed is stored and nothing more.
  switch (state) {
    case D3DRS_ZENABLE:
    case D3DRS_ZWRITEENABLE:
    case D3DRS_ZFUNC:
      m_dirty |= kDirtyDepth;
      break;
    case D3DRS_ALPHABLENDENABLE:
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
    case D3DRS_BLENDOP:
    case D3DRS_SEPARATEALPHABLENDENABLE:
    case D3DRS_SRCBLENDALPHA:
    case D3DRS_DESTBLENDALPHA:
    case D3DRS_BLENDOPALPHA:
    case D3DRS_BLENDFACTOR:
      m_dirty |= kDirtyBlend;
      break;
    case D3DRS_STENCILENABLE:
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
    case D3DRS_STENCILFUNC:
    case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK:
    case D3DRS_TWOSIDEDSTENCILMODE:
    case D3DRS_CCW_STENCILFAIL:
    case D3DRS_CCW_STENCILZFAIL:
    case D3DRS_CCW_STENCILPASS:
    case D3DRS_CCW_STENCILFUNC:
      m_dirty |= kDirtyStencil;
      break;
    case D3DRS_CULLMODE:
    case D3DRS_FILLMODE:
    case D3DRS_DEPTHBIAS:
    case D3DRS_SLOPESCALEDEPTHBIAS:
    case D3DRS_SCISSORTESTENABLE:
    case D3DRS_MULTISAMPLEANTIALIAS:
    case D3DRS_MULTISAMPLEMASK:
      m_dirty |= kDirtyRaster;
      break;
    case D3DRS_COLORWRITEENABLE:
      m_dirty |= kDirtyColorMask;
      break;
    case D3DRS_ALPHAREF:
      ++m_versions[kGroupAlphaRef];
      break;
    case D3DRS_FOGCOLOR:
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
      ++m_versions[kGroupFog];
      break;
    case D3DRS_AMBIENT:
      ++m_versions[kGroupMaterial];
      break;
    case D3DRS_TEXTUREFACTOR:
      ++m_versions[kGroupTFactor];
      break;
    case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
      ++m_versions[kGroupPoint];
      break;
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_ALPHAFUNC:
    case D3DRS_FOGENABLE:
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_LIGHTING:
    case D3DRS_SPECULARENABLE:
    case D3DRS_NORMALIZENORMALS:
    case D3DRS_LOCALVIEWER:
    case D3DRS_COLORVERTEX:
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
    case D3DRS_VERTEXBLEND:
    case D3DRS_POINTSPRITEENABLE:
    case D3DRS_POINTSCALEENABLE:
    case D3DRS_SHADEMODE:
      m_dirty |= kDirtyProgram;
      break;
    case D3DRS_CLIPPLANEENABLE:
      m_dirty |= kDirtyProgram;
      ++m_versions[kGroupClip];
      break;
    default:
      break;
  }
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD *value) {
  if (!value) return InvalidCall("GetRenderState", "null value");
  if ((DWORD)state >= (DWORD)kRenderStates) return InvalidCall("GetRenderState", "bad render state");
  *value = m_state.rs[state];
  return D3D_OK;
}

// State blocks are not offered: creation and recording report NOTAVAILABLE, and EndStateBlock
// finds nothing recorded.
HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9 **out) {
  if (out) *out = nullptr;
  Log("CreateStateBlock: state blocks are not supported");
  return D3DERR_NOTAVAILABLE;
}

HRESULT Device::BeginStateBlock() {
  Log("BeginStateBlock: state blocks are not supported");
  return D3DERR_NOTAVAILABLE;
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9 **out) {
  if (out) *out = nullptr;
  return InvalidCall("EndStateBlock", "no state block is being recorded");
}

HRESULT Device::SetClipStatus(const D3DCLIPSTATUS9 *s) {
  if (!s) return InvalidCall("SetClipStatus", "null status");
  // The clip status is checked for null and otherwise ignored; reads report empty union and
  // intersection.
  return D3D_OK;
}

HRESULT Device::GetClipStatus(D3DCLIPSTATUS9 *s) {
  if (!s) return InvalidCall("GetClipStatus", "null status");
  s->ClipUnion = 0;
  s->ClipIntersection = 0;
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9 **out) {
  if (!out) return InvalidCall("GetTexture", "null pointer");
  // SamplerSlot maps a stage number to a slot index and returns a negative value for a stage that
  // has none.
  int slot = SamplerSlot(stage);
  if (slot < 0) return InvalidCall("GetTexture", "bad stage");
  *out = m_textures[slot];
  if (*out) (*out)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture) {
  int slot = SamplerSlot(stage);
  if (slot < 0) return InvalidCall("SetTexture", "bad stage");
  // Setting the bound texture again is a no-op, which also makes a null into an empty slot a
  // no-op.
  if (m_textures[slot] == texture) return D3D_OK;
  if (texture) {
    TextureStorage *s = StorageOf(texture);
    if (!s) return InvalidCall("SetTexture", "unsupported texture type");
    // SYSTEMMEM textures are drawn with (the caps say so); SCRATCH ones never.
    MakeCurrent();
    // The texture must have GL storage to be sampled; EnsureGL fails for SCRATCH ones.
    if (!s->EnsureGL()) return InvalidCall("SetTexture", "SCRATCH textures cannot be set");
  }
  TextureStorage *old = StorageOf(m_textures[slot]), *now = StorageOf(texture);
  // Kind codes: 0 for no texture, 1 for 2D, 2 for cube. The program is rebuilt only when the kind
  // changes, since the generated shaders sample by kind.
  int oldType = old ? (old->m_target == GL_TEXTURE_CUBE_MAP ? 2 : 1) : 0;
  int newType = now ? (now->m_target == GL_TEXTURE_CUBE_MAP ? 2 : 1) : 0;
  HoldTexture(texture, true);
  HoldTexture(m_textures[slot], false);
  m_textures[slot] = texture;
  // Slots at or past kMaxStages mark nothing here.
  if (slot < kMaxStages) {
    if (oldType != newType) m_dirty |= kDirtyProgram;
    m_dirty |= kDirtyTextures;
  }
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD *value) {
  if (!value) return InvalidCall("GetTextureStageState", "null value");
  if (stage >= (DWORD)kMaxStages || (DWORD)type >= (DWORD)kStageStates)
    return InvalidCall("GetTextureStageState", "stage or state out of range");
  *value = m_state.tss[stage][type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= (DWORD)kMaxStages || (DWORD)type >= (DWORD)kStageStates)
    return InvalidCall("SetTextureStageState", "stage or state out of range");
  DWORD &slot = m_state.tss[stage][type];
  if (slot == value) return D3D_OK;
  slot = value;
  // Bump-matrix and constant values go to shader constants through their version groups, and every
  // other stage state rebuilds the program.
  switch (type) {
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
      ++m_versions[kGroupBump];
      break;
    case D3DTSS_CONSTANT:
      ++m_versions[kGroupTFactor];
      break;
    default:
      m_dirty |= kDirtyProgram;
      break;
  }
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD *value) {
  if (!value) return InvalidCall("GetSamplerState", "null value");
  int slot = SamplerSlot(sampler);
  if (slot < 0 || (DWORD)type >= (DWORD)kSamplerStates) return InvalidCall("GetSamplerState", "out of range");
  *value = m_state.samp[slot][type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  int slot = SamplerSlot(sampler);
  if (slot < 0 || (DWORD)type >= (DWORD)kSamplerStates) return InvalidCall("SetSamplerState", "out of range");
  DWORD &s = m_state.samp[slot][type];
  if (s == value) return D3D_OK;
  s = value;
  // One dirty bit per sampler slot, so the next draw updates only the changed samplers.
  m_samplerDirty |= 1u << slot;
  return D3D_OK;
}

// Palettes are not supported, and all four calls fail.
HRESULT Device::SetPaletteEntries(UINT, const PALETTEENTRY *) { return D3DERR_INVALIDCALL; }
HRESULT Device::GetPaletteEntries(UINT, PALETTEENTRY *) { return D3DERR_INVALIDCALL; }
HRESULT Device::SetCurrentTexturePalette(UINT) { return D3DERR_INVALIDCALL; }
HRESULT Device::GetCurrentTexturePalette(UINT *) { return D3DERR_INVALIDCALL; }

HRESULT Device::SetScissorRect(const RECT *r) {
  if (!r) return InvalidCall("SetScissorRect", "null rectangle");
  m_state.scissor = *r;
  m_dirty |= kDirtyScissor;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT *r) {
  if (!r) return InvalidCall("GetScissorRect", "null rectangle");
  *r = m_state.scissor;
  return D3D_OK;
}

HRESULT Device::SetSoftwareVertexProcessing(BOOL software) {
  // Only a device made with mixed vertex processing may switch.
  if (!(m_behaviorFlags & D3DCREATE_MIXED_VERTEXPROCESSING))
    return InvalidCall("SetSoftwareVertexProcessing",
                       "the device was not created with mixed vertex processing");
  m_softwareVP = software != 0;
  return D3D_OK;
}

HRESULT Device::SetNPatchMode(float segments) {
  if (segments > 1.0f) Log("SetNPatchMode: N-patches are not supported");
  return D3D_OK;
}

HRESULT Device::ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9 *, IDirect3DVertexDeclaration9 *,
                                DWORD) {
  Log("ProcessVertices is not supported");
  return D3DERR_INVALIDCALL;
}

// ---------------------------------------------------------------------------
// Vertex input

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
                                        IDirect3DVertexDeclaration9 **out) {
  // Creation and its checks are done by VertexDeclaration::Create.
  return VertexDeclaration::Create(this, elements, out);
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9 *decl) {
  VertexDeclaration *d = static_cast<VertexDeclaration *>(decl);
  // A null declaration always goes through, clearing the binding and any FVF.
  if (d == m_decl && d) return D3D_OK;
  if (d) d->AddInternalRef();
  if (m_decl) m_decl->ReleaseInternalRef();
  m_decl = d;
  // A declaration set directly clears the FVF, so GetFVF then reports 0.
  m_fvf = 0;
  m_dirty |= kDirtyProgram | kDirtyVertexInput;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9 **out) {
  if (!out) return InvalidCall("GetVertexDeclaration", "null pointer");
  *out = m_decl;
  if (m_decl) m_decl->AddRef();
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
  if (fvf == m_fvf && m_decl) return D3D_OK;
  // FVF 0 clears only the recorded code and keeps the bound declaration.
  if (fvf == 0) {
    m_fvf = 0;
    return D3D_OK;
  }
  // A declaration is built once per FVF code and cached for the device's lifetime; the destructor
  // releases the cached ones.
  auto it = m_fvfDecls.find(fvf);
  VertexDeclaration *d;
  if (it != m_fvfDecls.end()) {
    d = it->second;
  } else {
    std::vector<D3DVERTEXELEMENT9> e;
    if (!FvfToElements(fvf, e)) return InvalidCall("SetFVF", "bad FVF code");
    IDirect3DVertexDeclaration9 *created = nullptr;
    if (FAILED(VertexDeclaration::Create(this, e.data(), &created))) return D3DERR_INVALIDCALL;
    d = static_cast<VertexDeclaration *>(created);
    // The cache holds it internally, so that it keeps no device reference.
    d->AddInternalRef();
    d->Release();
    m_fvfDecls[fvf] = d;
  }
  // A cached declaration that is already bound marks nothing dirty.
  if (d != m_decl) {
    d->AddInternalRef();
    if (m_decl) m_decl->ReleaseInternalRef();
    m_decl = d;
    m_dirty |= kDirtyProgram | kDirtyVertexInput;
  }
  m_fvf = fvf;
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD *fvf) {
  if (!fvf) return InvalidCall("GetFVF", "null pointer");
  *fvf = m_fvf;
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *vb, UINT offset, UINT stride) {
  if (stream >= (UINT)kMaxStreams) return InvalidCall("SetStreamSource", "stream out of range");
  VertexBuffer *b = static_cast<VertexBuffer *>(vb);
  if (b != m_streams[stream]) {
    // A new buffer takes its reference before the old one loses its own; offset and stride are
    // stored even when the buffer is unchanged.
    if (b) b->AddInternalRef();
    if (m_streams[stream]) m_streams[stream]->ReleaseInternalRef();
    m_streams[stream] = b;
  }
  m_streamOffset[stream] = offset;
  m_streamStride[stream] = stride;
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9 **vb, UINT *offset, UINT *stride) {
  if (!vb || !offset || !stride) return InvalidCall("GetStreamSource", "null pointer");
  if (stream >= (UINT)kMaxStreams) return InvalidCall("GetStreamSource", "stream out of range");
  *vb = m_streams[stream];
  if (*vb) (*vb)->AddRef();
  *offset = m_streamOffset[stream];
  *stride = m_streamStride[stream];
  return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT stream, UINT setting) {
  if (stream >= (UINT)kMaxStreams) return InvalidCall("SetStreamSourceFreq", "stream out of range");
  // Instancing: the geometry streams say how many instances an indexed draw
  // makes, the instance streams after how many instances they advance.
  const UINT flags = setting & (D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA), count = setting & ~flags;
  // Refused: both flags at once, instance data on stream 0, or a flag with count 0.
  if (flags == (D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA) ||
      (flags == D3DSTREAMSOURCE_INSTANCEDATA && stream == 0) || (flags && count == 0))
    return InvalidCall("SetStreamSourceFreq", "bad instancing setting");
  // A plain count above 1 would be a vertex frequency divider, which is not offered; a plain 0 or
  // 1 passes.
  if (!flags && count > 1) {
    Log("SetStreamSourceFreq: vertex frequency dividers are not supported");
    return D3DERR_INVALIDCALL;
  }
  m_streamFreq[stream] = setting;
  m_dirty |= kDirtyVertexInput;
  return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT stream, UINT *setting) {
  if (!setting) return InvalidCall("GetStreamSourceFreq", "null pointer");
  if (stream >= (UINT)kMaxStreams) return InvalidCall("GetStreamSourceFreq", "stream out of range");
  *setting = m_streamFreq[stream] ? m_streamFreq[stream] : 1;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9 *ib) {
  IndexBuffer *b = static_cast<IndexBuffer *>(ib);
  if (b == m_indices) return D3D_OK;
  if (b) b->AddInternalRef();
  if (m_indices) m_indices->ReleaseInternalRef();
  m_indices = b;
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9 **out) {
  if (!out) return InvalidCall("GetIndices", "null pointer");
  *out = m_indices;
  if (m_indices) m_indices->AddRef();
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Shaders: bytecode (or compiled HLSL) translated to GLSL at creation.

namespace {
// The token stream a shader was created from, as GetFunction hands it back.
HRESULT CopyShaderFunction(const std::vector<DWORD> &code, void *data, UINT *size) {
  // With null data only the size is reported; otherwise the buffer must hold all of it: 120 tokens
  // need 480 bytes.
  if (!size) return InvalidCall("GetFunction", "null size");
  UINT bytes = (UINT)(code.size() * 4);
  if (data) {
    if (*size < bytes) return D3DERR_INVALIDCALL;
    std::memcpy(data, code.data(), bytes);
  }
  *size = bytes;
  return D3D_OK;
}
}  // namespace

VertexShader::VertexShader(Device *device, const DWORD *code, size_t words)
    : DeviceChild(device), m_code(code, code + words) {}
VertexShader::~VertexShader() { m_device->ForgetShaderPrograms(m_id); }

HRESULT VertexShader::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DVertexShader9) {
    AddRef();
    *ppv = static_cast<IDirect3DVertexShader9 *>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT VertexShader::GetFunction(void *data, UINT *size) { return CopyShaderFunction(m_code, data, size); }

PixelShader::PixelShader(Device *device, const DWORD *code, size_t words)
    : DeviceChild(device), m_code(code, code + words) {}
PixelShader::~PixelShader() { m_device->ForgetShaderPrograms(m_id); }

HRESULT PixelShader::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DPixelShader9) {
    AddRef();
    *ppv = static_cast<IDirect3DPixelShader9 *>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT PixelShader::GetFunction(void *data, UINT *size) { return CopyShaderFunction(m_code, data, size); }

HRESULT Device::CreateVertexShader(const DWORD *function, IDirect3DVertexShader9 **out) {
  if (out) *out = nullptr;
  if (!function || !out) return InvalidCall("CreateVertexShader", "null pointer");
  // The stream's length is unknown: the reader stops at the end token.
  GlslShader glsl;
  size_t words = 0;
  // The reader may scan up to 1 << 20 tokens and stops at the end token. It reports in words how
  // many it read, and that many are kept for GetFunction.
  if (!TranslateShaderTokens(reinterpret_cast<const uint32_t *>(function), 1u << 20, false, GlslOptions(),
                             glsl, &words))
    return D3DERR_INVALIDCALL;
  VertexShader *s = new VertexShader(this, function, words);
  s->m_glsl = std::move(glsl);
  // The id, such as "|v7|", is what the destructor passes to ForgetShaderPrograms to drop the
  // programs built from this shader.
  s->m_id = "|v" + std::to_string(NextShaderSerial()) + "|";
  *out = s;
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9 *shader) {
  VertexShader *s = static_cast<VertexShader *>(shader);
  if (s == m_vertexShader) return D3D_OK;
  if (s) s->AddInternalRef();
  if (m_vertexShader) m_vertexShader->ReleaseInternalRef();
  m_vertexShader = s;
  // The vertex shader also sets the vertex input, so its input is rebound too.
  m_dirty |= kDirtyProgram | kDirtyVertexInput;
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9 **out) {
  if (!out) return InvalidCall("GetVertexShader", "null pointer");
  *out = m_vertexShader;
  if (m_vertexShader) m_vertexShader->AddRef();
  return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD *function, IDirect3DPixelShader9 **out) {
  if (out) *out = nullptr;
  if (!function || !out) return InvalidCall("CreatePixelShader", "null pointer");
  GlslShader glsl;
  size_t words = 0;
  if (!TranslateShaderTokens(reinterpret_cast<const uint32_t *>(function), 1u << 20, true, GlslOptions(),
                             glsl, &words))
    return D3DERR_INVALIDCALL;
  PixelShader *s = new PixelShader(this, function, words);
  s->m_glsl = std::move(glsl);
  s->m_id = "|p" + std::to_string(NextShaderSerial()) + "|";
  *out = s;
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9 *shader) {
  PixelShader *s = static_cast<PixelShader *>(shader);
  if (s == m_pixelShader) return D3D_OK;
  if (s) s->AddInternalRef();
  if (m_pixelShader) m_pixelShader->ReleaseInternalRef();
  m_pixelShader = s;
  m_dirty |= kDirtyProgram;
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9 **out) {
  if (!out) return InvalidCall("GetPixelShader", "null pointer");
  *out = m_pixelShader;
  if (m_pixelShader) m_pixelShader->AddRef();
  return D3D_OK;
}

namespace {

template <class T, size_t N, size_t M>
HRESULT SetConstants(const char *who, T (&regs)[N][M], UINT start, const T *data, UINT count) {
  if (!data && count) return InvalidCall(who, "null data");
  // Written as count > N - start, so start + count cannot overflow. With N 256, start 250 and
  // count 10, 10 > 6 is refused.
  if (start > N || count > N - start) return InvalidCall(who, "register range out of bounds");
  std::memcpy(&regs[start][0], data, sizeof(T) * M * count);
  return D3D_OK;
}
template <class T, size_t N, size_t M>
HRESULT GetConstants(const char *who, T (&regs)[N][M], UINT start, T *data, UINT count) {
  if (!data && count) return InvalidCall(who, "null data");
  if (start > N || count > N - start) return InvalidCall(who, "register range out of bounds");
  std::memcpy(data, &regs[start][0], sizeof(T) * M * count);
  return D3D_OK;
}
template <size_t N>
HRESULT SetBools(const char *who, BOOL (&regs)[N], UINT start, const BOOL *data, UINT count) {
  if (!data && count) return InvalidCall(who, "null data");
  if (start > N || count > N - start) return InvalidCall(who, "register range out of bounds");
  std::memcpy(&regs[start], data, sizeof(BOOL) * count);
  return D3D_OK;
}
template <size_t N>
HRESULT GetBools(const char *who, BOOL (&regs)[N], UINT start, BOOL *data, UINT count) {
  if (!data && count) return InvalidCall(who, "null data");
  if (start > N || count > N - start) return InvalidCall(who, "register range out of bounds");
  std::memcpy(data, &regs[start], sizeof(BOOL) * count);
  return D3D_OK;
}

}  // namespace

HRESULT Device::SetVertexShaderConstantF(UINT s, const float *d, UINT n) {
  // The version moves even when the call is refused, which at worst causes one extra upload.
  ++m_vsConstVersion;
  return SetConstants("SetVertexShaderConstantF", m_vsConstF, s, d, n);
}
HRESULT Device::GetVertexShaderConstantF(UINT s, float *d, UINT n) {
  return GetConstants("GetVertexShaderConstantF", m_vsConstF, s, d, n);
}
HRESULT Device::SetVertexShaderConstantI(UINT s, const int *d, UINT n) {
  // Integer and boolean constants of both stages share one version.
  ++m_intConstVersion;
  return SetConstants("SetVertexShaderConstantI", m_vsConstI, s, d, n);
}
HRESULT Device::GetVertexShaderConstantI(UINT s, int *d, UINT n) {
  return GetConstants("GetVertexShaderConstantI", m_vsConstI, s, d, n);
}
HRESULT Device::SetVertexShaderConstantB(UINT s, const BOOL *d, UINT n) {
  ++m_intConstVersion;
  return SetBools("SetVertexShaderConstantB", m_vsConstB, s, d, n);
}
HRESULT Device::GetVertexShaderConstantB(UINT s, BOOL *d, UINT n) {
  return GetBools("GetVertexShaderConstantB", m_vsConstB, s, d, n);
}
HRESULT Device::SetPixelShaderConstantF(UINT s, const float *d, UINT n) {
  ++m_psConstVersion;
  return SetConstants("SetPixelShaderConstantF", m_psConstF, s, d, n);
}
HRESULT Device::GetPixelShaderConstantF(UINT s, float *d, UINT n) {
  return GetConstants("GetPixelShaderConstantF", m_psConstF, s, d, n);
}
HRESULT Device::SetPixelShaderConstantI(UINT s, const int *d, UINT n) {
  ++m_intConstVersion;
  return SetConstants("SetPixelShaderConstantI", m_psConstI, s, d, n);
}
HRESULT Device::GetPixelShaderConstantI(UINT s, int *d, UINT n) {
  return GetConstants("GetPixelShaderConstantI", m_psConstI, s, d, n);
}
HRESULT Device::SetPixelShaderConstantB(UINT s, const BOOL *d, UINT n) {
  ++m_intConstVersion;
  return SetBools("SetPixelShaderConstantB", m_psConstB, s, d, n);
}
HRESULT Device::GetPixelShaderConstantB(UINT s, BOOL *d, UINT n) {
  return GetBools("GetPixelShaderConstantB", m_psConstB, s, d, n);
}

HRESULT Device::DrawRectPatch(UINT, const float *, const D3DRECTPATCH_INFO *) {
  Log("DrawRectPatch: patches are not supported");
  return D3DERR_INVALIDCALL;
}
HRESULT Device::DrawTriPatch(UINT, const float *, const D3DTRIPATCH_INFO *) {
  Log("DrawTriPatch: patches are not supported");
  return D3DERR_INVALIDCALL;
}
HRESULT Device::DeletePatch(UINT) { return D3DERR_INVALIDCALL; }

HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9 **out) {
  if (out) *out = nullptr;
  // Events and occlusion; with a null pointer the call asks whether the type
  // is supported.
  if (type != D3DQUERYTYPE_EVENT && type != D3DQUERYTYPE_OCCLUSION) return D3DERR_NOTAVAILABLE;
  if (!out) return D3D_OK;
  if (type == D3DQUERYTYPE_EVENT)
    *out = new EventQuery(this);
  else
    *out = new OcclusionQuery(this);
  return D3D_OK;
}

}  // namespace d3d9

bool PlatformD3D9ForceDeviceLost(IDirect3DDevice9 *device) {
  if (!device) return false;
  // Marks the device lost, so Present refuses and TestCooperativeLevel reports the loss until a
  // Reset succeeds.
  static_cast<d3d9::Device *>(device)->ForceLost();
  return true;
}
