/*
 * Renders into a texture in place of the back buffer. Create sizes the texture from the back
 * buffer or from the size given, rounding to powers of two where the device demands it. It
 * attaches a depth surface that is either an external one of equal size or one taken from a
 * process-wide cache keyed by size and format. BeginRender saves the device's target, depth
 * surface and viewport, binds the texture's top level and can clear it; EndRender puts the saved
 * ones back, so the two are called in pairs. OnDeviceLost drops the texture, the depth surface,
 * the saved surfaces and the whole cache, and GetTexture, GetDepthSurface and BeginRender recreate
 * them lazily afterwards.
 */
#include "Engine/D3DApplication/RenderToTexture.h"

#include <d3dx9.h>
#include <dxerr.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Engine/D3DApplication/D3DFormatToString.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"

namespace {

const char *const kSourcePath = "src/Graphics/RenderToTexture";

// __LINE__ expands where the macro is used, so each logged error names its own call site.
#define LOG_ERROR_LINE() LogPrintf(GlobalLog, "Error in %s, line %u\n", kSourcePath, (unsigned)__LINE__)

// Depth-stencil surfaces shared between targets of equal size and format; the
// cache holds a reference of its own on each.
std::vector<IDirect3DSurface9 *> &DepthCache() {
  // A function-local static is built on first use, so no target can reach the cache before it
  // exists.
  static std::vector<IDirect3DSurface9 *> cache;
  return cache;
}

void EmptyDepthCache() {
  // Swapping the cache out first leaves it empty before any Release runs, so no lookup can find a
  // surface that is being freed.
  std::vector<IDirect3DSurface9 *> surfaces;
  surfaces.swap(DepthCache());
  for (IDirect3DSurface9 *surface : surfaces) surface->Release();
}

// Tests whether the base-2 logarithm has no fraction: 64 gives exactly 6 and true, while 48 gives
// about 5.585 and false.
bool IsPowerOfTwo(UINT n) {
  const float l = std::log2((float)n);
  return l - std::floor(l) < 1e-6f;
}

// Clamps to [0, 1] and rounds to the nearest of 0..255: 0.5 gives 127.5 + 0.5, which truncates to
// 128.
DWORD ColourChannel(float value) {
  if (value >= 1.0f) return 255;
  if (value <= 0.0f) return 0;
  return (DWORD)(value * 255.0f + 0.5f);
}

bool IsStencilFormat(D3DFORMAT format) {
  // Only these three formats make BeginRender add the stencil flag to its clear.
  return format == D3DFMT_D24S8 || format == D3DFMT_D24FS8 || format == D3DFMT_D24X4S4;
}

// Gives the byte estimate fed to the manager's memory tally. DXT1 counts half a byte per pixel,
// DXT2 to DXT5 one byte, and any other format its bytes per pixel; 256 x 256 in DXT1 gives 32768.
UINT DepthSurfaceBytes(UINT width, UINT height, D3DFORMAT format) {
  switch (format) {
    case D3DFMT_DXT1:
      return width * height / 2;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      return width * height;
    default:
      return width * height * GetBytesPerPixel(format);
  }
}

}  // namespace

// Rounds the exponent, not the value: 600 (log2 about 9.23) gives 512, 800 (about 9.64) gives
// 1024, and 23 (about 4.52) gives 32 although 16 is nearer. Zero is handled first because log2(0)
// is minus infinity.
UINT CRenderToTexture::NearestPowerOfTwo(UINT n) {
  if (n == 0) return 0;
  const float l = std::log2((float)n);
  const float f = std::floor(l);
  return 1u << (unsigned)(l - f >= 0.5f ? f + 1.0f : f);
}

size_t CRenderToTexture::GetDepthCacheSize() { return DepthCache().size(); }

CRenderToTexture::CRenderToTexture() {}

// Releases the saved surfaces, then the texture and depth surface, then the device the object took
// a reference on in Create.
CRenderToTexture::~CRenderToTexture() {
  ReleaseSaved();
  ReleaseTarget();
  if (m_pDevice) m_pDevice->Release();
  m_pDevice = nullptr;
}

// Reads four floats in red, green, blue, alpha order; BeginRender packs them into ARGB. A null
// pointer keeps the current colour.
void CRenderToTexture::SetClearColor(const float *colour) {
  if (!colour) return;
  for (int i = 0; i < 4; ++i) m_ClearColor[i] = colour[i];
}

void CRenderToTexture::ReleaseSaved() {
  if (m_pSavedTarget) m_pSavedTarget->Release();
  if (m_pSavedDepth) m_pSavedDepth->Release();
  m_pSavedTarget = nullptr;
  m_pSavedDepth = nullptr;
}

// The member is cleared before anything is released. Example: two targets share a cached surface,
// so its count is 3 (the cache plus each target). The first release leaves 2 and the surface
// stays; the second leaves 1, so the cache's entry and reference go too. An external surface is
// not listed, so only this object's reference is dropped.
void CRenderToTexture::ReleaseDepthSurface() {
  if (!m_pDepthSurface) return;
  IDirect3DSurface9 *surface = m_pDepthSurface;
  m_pDepthSurface = nullptr;
  std::vector<IDirect3DSurface9 *> &cache = DepthCache();
  auto listed = std::find(cache.begin(), cache.end(), surface);
  // When the cache's reference is the last one, nobody shares the surface any
  // more: drop it rather than keep it alive until the next device loss.
  if (surface->Release() == 1 && listed != cache.end()) {
    cache.erase(listed);
    surface->Release();
  }
}

// Leaves both pointers null so that GetTexture, GetDepthSurface and BeginRender recreate them on
// demand.
void CRenderToTexture::ReleaseTarget() {
  ReleaseDepthSurface();
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = nullptr;
}

void CRenderToTexture::OnDeviceLost() {
  // The device's own surfaces too: a reset fails while any is held.
  ReleaseSaved();
  ReleaseTarget();
  // The cache drops only its own references. Any other target still holding a surface gives it up
  // through its own OnDeviceLost.
  EmptyDepthCache();
}

HRESULT CRenderToTexture::Create(IDirect3DDevice9 *device, bool useDepth, UINT width, UINT height,
                                 D3DFORMAT format, IDirect3DSurface9 *externalDepth) {
  ReleaseSaved();
  ReleaseTarget();
  // Every flag is reset before the null check, and m_bCreated turns true only at the very end, so
  // a failed Create leaves BeginRender refusing until a later Create succeeds.
  m_bCreated = false;
  m_bCapsRead = false;
  m_bPow2 = false;
  m_bExternalDepth = false;
  m_bStencil = false;
  if (!device) {
    LOG_ERROR_LINE();
    return E_POINTER;
  }

  D3DCAPS9 caps;
  // Without caps the size is not rounded up front; CreateRenderTarget still rounds if the driver
  // returns an unexpected size.
  if (SUCCEEDED(device->GetDeviceCaps(&caps))) {
    m_bCapsRead = true;
    m_bPow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
  }

  m_bUseDepth = useDepth;
  // The new device is AddRef'd before the old one is released, so passing the device already held
  // cannot drop its count to zero in between.
  device->AddRef();
  if (m_pDevice) m_pDevice->Release();
  m_pDevice = device;

  device->GetViewport(&m_SavedViewport);
  IDirect3DSurface9 *backBuffer = nullptr;
  HRESULT hr = device->GetRenderTarget(0, &backBuffer);
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    return hr;
  }
  hr = backBuffer->GetDesc(&m_BackBufferDesc);
  backBuffer->Release();
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    return hr;
  }
  // D3DFMT_UNKNOWN means the back buffer's format is taken, and a width or height of 0 likewise
  // means the back buffer's size.
  m_Format = format != D3DFMT_UNKNOWN ? format : m_BackBufferDesc.Format;

  IDirect3DSurface9 *deviceDepth = nullptr;
  // The device's current depth surface supplies the format for a created depth buffer; if the
  // device reports none, Create returns that failure.
  hr = device->GetDepthStencilSurface(&deviceDepth);
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    return hr;
  }
  m_uWidth = width ? width : m_BackBufferDesc.Width;
  m_uHeight = height ? height : m_BackBufferDesc.Height;

  // The render target is made before the depth surface because CreateRenderTarget may change
  // m_uWidth and m_uHeight, and the depth surface must match the final size. For example, 800 x
  // 600 becomes 1024 x 512 on a device that needs powers of two.
  hr = CreateRenderTarget();
  if (FAILED(hr)) {
    deviceDepth->Release();
    return hr;
  }

  D3DSURFACE_DESC deviceDepthDesc;
  hr = deviceDepth->GetDesc(&deviceDepthDesc);
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    deviceDepth->Release();
    ReleaseTarget();
    return hr;
  }

  if (useDepth) {
    bool taken = false;
    if (externalDepth) {
      D3DSURFACE_DESC externalDesc;
      hr = externalDepth->GetDesc(&externalDesc);
      if (FAILED(hr)) {
        LOG_ERROR_LINE();
        deviceDepth->Release();
        ReleaseTarget();
        return hr;
      }
      // An external surface of any other size is ignored, and a depth buffer of the target's size
      // is made instead.
      if (externalDesc.Width == m_uWidth && externalDesc.Height == m_uHeight) {
        externalDepth->AddRef();
        m_pDepthSurface = externalDepth;
        m_bExternalDepth = true;
        taken = true;
        LogPrintf(GlobalLog, " RenderToTexture: using external depth buffer  %u x %u x %s\n", m_uWidth,
                  m_uHeight, D3DFormatToString(deviceDepthDesc.Format));
      }
    }
    if (!taken) {
      // The device's depth format is tried first, then D16. CreateDepthBuffer records whichever
      // format it tried last, so after a D16 fallback GetDepthSurface recreates D16.
      hr = CreateDepthBuffer(m_uWidth, m_uHeight, deviceDepthDesc.Format, &m_pDepthSurface);
      if (FAILED(hr)) hr = CreateDepthBuffer(m_uWidth, m_uHeight, D3DFMT_D16, &m_pDepthSurface);
      if (FAILED(hr)) {
        LOG_ERROR_LINE();
        deviceDepth->Release();
        ReleaseTarget();
        return hr;
      }
    }
    D3DSURFACE_DESC depthDesc;
    // The format is read from the surface actually in use, external or created; if GetDesc fails,
    // stencil stays off.
    if (SUCCEEDED(m_pDepthSurface->GetDesc(&depthDesc))) m_bStencil = IsStencilFormat(depthDesc.Format);
  }

  deviceDepth->Release();
  // The viewport covers the whole target at the full depth range; BeginRender sets it after
  // binding.
  m_TargetViewport.X = 0;
  m_TargetViewport.Y = 0;
  m_TargetViewport.Width = m_uWidth;
  m_TargetViewport.Height = m_uHeight;
  m_TargetViewport.MinZ = 0.0f;
  m_TargetViewport.MaxZ = 1.0f;
  m_bCreated = true;
  return S_OK;
}

// Creates one level through the state manager's device, not m_pDevice. With power-of-two caps, a
// size that is not a power is rounded first. If the driver returns a size that is neither the
// requested nor the rounded one, the texture is dropped and made again at the rounded size, and
// whatever that gives is kept. On success the members hold the real size.
HRESULT CRenderToTexture::CreateRenderTarget() {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = nullptr;

  const UINT roundedWidth = NearestPowerOfTwo(m_uWidth), roundedHeight = NearestPowerOfTwo(m_uHeight);
  if (m_bCapsRead && m_bPow2 && (!IsPowerOfTwo(m_uWidth) || !IsPowerOfTwo(m_uHeight))) {
    m_uWidth = roundedWidth;
    m_uHeight = roundedHeight;
  }

  LogPrintf(GlobalLog, " RenderToTexture: Creating render target %u x %u x %s... ", m_uWidth, m_uHeight,
            D3DFormatToString(m_Format));
  HRESULT hr = D3DXCreateTexture(cache->GetDevice(), m_uWidth, m_uHeight, 1, D3DUSAGE_RENDERTARGET, m_Format,
                                 D3DPOOL_DEFAULT, &m_pTexture);
  if (FAILED(hr)) {
    m_pTexture = nullptr;
    m_bCreated = false;
    LogPrintf(GlobalLog, "error %x - %s\n", (unsigned)hr, DXGetErrorString(hr));
    LOG_ERROR_LINE();
    return hr;
  }
  // Each texture made here is added to the manager's memory tally.
  cache->AddCreatedTextureMemory(GetTextureMemorySize(m_pTexture));
  D3DSURFACE_DESC desc;
  m_pTexture->GetLevelDesc(0, &desc);
  LogPrintf(GlobalLog, "real params %u x %u\n", desc.Width, desc.Height);
  if ((desc.Width == m_uWidth || desc.Width == roundedWidth) &&
      (desc.Height == m_uHeight || desc.Height == roundedHeight)) {
    m_uWidth = desc.Width;
    m_uHeight = desc.Height;
    return S_OK;
  }

  m_pTexture->Release();
  m_pTexture = nullptr;
  m_uWidth = roundedWidth;
  m_uHeight = roundedHeight;
  LogPrintf(GlobalLog, " RenderToTexture:  adjusting params to %u x %u x %s... ", m_uWidth, m_uHeight,
            D3DFormatToString(m_Format));
  hr = D3DXCreateTexture(cache->GetDevice(), m_uWidth, m_uHeight, 1, D3DUSAGE_RENDERTARGET, m_Format,
                         D3DPOOL_DEFAULT, &m_pTexture);
  if (FAILED(hr)) {
    m_pTexture = nullptr;
    m_bCreated = false;
    LogPrintf(GlobalLog, "error %x\n", (unsigned)hr);
    LOG_ERROR_LINE();
    return hr;
  }
  cache->AddCreatedTextureMemory(GetTextureMemorySize(m_pTexture));
  m_pTexture->GetLevelDesc(0, &desc);
  LogPrintf(GlobalLog, "real params %u x %u\n", desc.Width, desc.Height);
  m_uWidth = desc.Width;
  m_uHeight = desc.Height;
  return S_OK;
}

HRESULT CRenderToTexture::CreateDepthBuffer(UINT width, UINT height, D3DFORMAT format,
                                            IDirect3DSurface9 **surface) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  if (!surface) return E_POINTER;
  *surface = nullptr;
  LogPrintf(GlobalLog, " RenderToTexture:  creating depth buffer %u x %u x %s... ", width, height,
            D3DFormatToString(format));
  // The request is recorded before the lookup, even if creation then fails, so GetDepthSurface can
  // repeat the last request after device loss.
  m_bLastDepthSet = true;
  m_uLastDepthWidth = width;
  m_uLastDepthHeight = height;
  m_LastDepthFormat = format;

  // A cached surface of the same width, height and format is shared: it gets one AddRef for the
  // caller, and the cache keeps its own reference.
  for (IDirect3DSurface9 *listed : DepthCache()) {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(listed->GetDesc(&desc)) && desc.Width == width && desc.Height == height &&
        desc.Format == format) {
      listed->AddRef();
      *surface = listed;
      LogPrintf(GlobalLog, "found in cache\n");
      return S_OK;
    }
  }

  // Prefers the state manager's device and falls back to the one given to Create; with neither,
  // the call fails with D3DERR_INVALIDCALL.
  IDirect3DDevice9 *device = cache->GetDevice() ? cache->GetDevice() : m_pDevice;
  IDirect3DSurface9 *created = nullptr;
  HRESULT hr = device ? device->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                          &created, nullptr)
                      : D3DERR_INVALIDCALL;
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "error %x\n", (unsigned)hr);
    return hr;
  }
  cache->AddCreatedTextureMemory(DepthSurfaceBytes(width, height, format));
  D3DSURFACE_DESC desc;
  created->GetDesc(&desc);
  LogPrintf(GlobalLog, "real params %u x %u\n", desc.Width, desc.Height);
  // A new surface leaves here with a count of 2: the caller's reference and the cache's, which
  // ReleaseDepthSurface or EmptyDepthCache gives back.
  created->AddRef();
  DepthCache().push_back(created);
  *surface = created;
  return S_OK;
}

// Recreates the texture after device loss and returns null if that fails.
IDirect3DTexture9 *CRenderToTexture::GetTexture() {
  if (!m_pTexture) CreateRenderTarget();
  return m_pTexture;
}

IDirect3DSurface9 *CRenderToTexture::GetDepthSurface() {
  if (!m_pDepthSurface) {
    if (!m_bLastDepthSet) {
      // Only an external surface was ever used: there is nothing to make again.
      LOG_ERROR_LINE();
      return nullptr;
    }
    // On failure the member is set back to null, so BeginRender then binds no depth surface.
    if (FAILED(CreateDepthBuffer(m_uLastDepthWidth, m_uLastDepthHeight, m_LastDepthFormat, &m_pDepthSurface)))
      m_pDepthSurface = nullptr;
  }
  return m_pDepthSurface;
}

// Needs a successful Create. Any references saved by an earlier unmatched BeginRender are released
// first. Then the viewport, target 0 and depth surface are saved, each holding a reference until
// EndRender.
HRESULT CRenderToTexture::BeginRender(bool clear) {
  if (!m_bCreated) {
    LOG_ERROR_LINE();
    return E_FAIL;
  }
  if (!m_pTexture) {
    HRESULT hr = CreateRenderTarget();
    if (FAILED(hr)) return hr;
  }
  ReleaseSaved();
  HRESULT hr = m_pDevice->GetViewport(&m_SavedViewport);
  if (SUCCEEDED(hr)) hr = m_pDevice->GetRenderTarget(0, &m_pSavedTarget);
  if (SUCCEEDED(hr)) hr = m_pDevice->GetDepthStencilSurface(&m_pSavedDepth);
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    ReleaseSaved();
    m_bCreated = false;
    return hr;
  }

  IDirect3DSurface9 *surface = nullptr;
  hr = m_pTexture->GetSurfaceLevel(0, &surface);
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    ReleaseSaved();
    m_bCreated = false;
    return hr;
  }
  if (m_bUseDepth && !m_pDepthSurface) GetDepthSurface();
  m_pDevice->SetRenderTarget(0, surface);
  m_pDevice->SetDepthStencilSurface(m_bUseDepth ? m_pDepthSurface : nullptr);
  // The device keeps the level surface while it is bound, so the local reference can go right
  // after binding.
  surface->Release();

  // SetRenderTarget on slot 0 resets the viewport to the whole surface, so the target viewport is
  // set after it; if that fails, the saved state is put back.
  hr = m_pDevice->SetViewport(&m_TargetViewport);
  if (FAILED(hr)) {
    m_pDevice->SetRenderTarget(0, m_pSavedTarget);
    m_pDevice->SetDepthStencilSurface(m_pSavedDepth);
    m_pDevice->SetViewport(&m_SavedViewport);
    ReleaseSaved();
    LOG_ERROR_LINE();
    m_bCreated = false;
    return hr;
  }

  if (clear) {
    DWORD flags = D3DCLEAR_TARGET;
    // Depth is cleared only for a buffer this object made, so an external buffer keeps its
    // contents. Stencil is cleared only when the bound format has it, since a stencil clear on a
    // format without stencil fails.
    if (m_bUseDepth && !m_bExternalDepth) flags |= D3DCLEAR_ZBUFFER;
    if (m_bStencil) flags |= D3DCLEAR_STENCIL;
    // Packs the RGBA floats as ARGB: (1, 0.5, 0, 1) gives 0xFFFF8000.
    const D3DCOLOR colour = (ColourChannel(m_ClearColor[3]) << 24) | (ColourChannel(m_ClearColor[0]) << 16) |
                            (ColourChannel(m_ClearColor[1]) << 8) | ColourChannel(m_ClearColor[2]);
    m_pDevice->Clear(0, nullptr, flags, colour, 1.0f, 0);
  }
  return hr;
}

// Puts back the target and then the depth surface. On failure the saved references stay held until
// the next BeginRender or Create releases them. The viewport is restored last, after
// SetRenderTarget has reset it.
HRESULT CRenderToTexture::EndRender() {
  if (!m_bCreated) return E_FAIL;
  HRESULT hr = m_pDevice->SetRenderTarget(0, m_pSavedTarget);
  if (SUCCEEDED(hr)) hr = m_pDevice->SetDepthStencilSurface(m_pSavedDepth);
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    m_bCreated = false;
    return hr;
  }
  ReleaseSaved();
  hr = m_pDevice->SetViewport(&m_SavedViewport);
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    m_bCreated = false;
    return hr;
  }
  return S_OK;
}

// Clears with colour 0 rather than the stored clear colour and never touches stencil; it clears
// whatever the device has bound at the time.
HRESULT CRenderToTexture::Clear() {
  if (!m_bCreated) return E_FAIL;
  const DWORD flags = D3DCLEAR_TARGET | (m_bUseDepth && !m_bExternalDepth ? D3DCLEAR_ZBUFFER : 0);
  return m_pDevice->Clear(0, nullptr, flags, 0, 1.0f, 0);
}
