/*
 * Runs the framework-core tests on a real headless Direct3D device wrapped in a pass-through
 * device whose capabilities and creation results a test can change. The wrapper also records
 * clears, cursor images and the FVF of each DrawPrimitiveUP. SetUp creates a 64×64 windowed HAL
 * device, wraps it and hands the wrapper to the CDeviceStateManager singleton, so every call the
 * cache or the buffer managers make goes through the wrapper. Tests that call m_pReal directly
 * bypass the wrapper's adjustments and recording. TearDown destroys the buffer managers and
 * unwinds the cache before detaching and releasing the device, so nothing is left holding Direct3D
 * objects.
 */
#pragma once
// A real headless device for the framework-core tests, a device in front of
// it whose capabilities and creation results a test can change, and pixel
// read-back.
#include <gtest/gtest.h>

#include <platform/d3d9_test.h>

#include <deque>
#include <string>
#include <vector>

#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"
#include "ForwardingDevice.h"

// Passes everything on, except what a test asked to change.
class AdjustableDevice : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;

  // Bits set here are cleared from DevCaps2 in GetDeviceCaps; for example, removing
  // D3DDEVCAPS2_STREAMOFFSET makes the buffer managers give each buffer its own Direct3D buffer.
  DWORD m_dwRemoveDevCaps2 = 0;
  // ORed into TextureCaps in GetDeviceCaps, so a test can claim capabilities the real device
  // lacks.
  DWORD m_dwAddTextureCaps = 0;
  int m_iMaxSimultaneousTextures = -1;        // -1: the real device's
  // Each creation call pops the front entry. A failing HRESULT is returned without calling the
  // real device or counting a creation, so {E_OUTOFMEMORY} fails only the next creation and lets
  // later ones through.
  std::deque<HRESULT> m_VertexBufferResults;  // consumed one per creation; S_OK passes on
  std::deque<HRESULT> m_IndexBufferResults;
  std::deque<HRESULT> m_ViewportResults;
  // These two counters rise only when a creation reaches the real device, so queued failures are
  // not counted.
  int m_iVertexBuffersCreated = 0;
  int m_iIndexBuffersCreated = 0;
  // One entry per Clear made through this wrapper, in call order, with flags and colours at the
  // same index.
  std::vector<DWORD> m_ClearFlags;
  std::vector<D3DCOLOR> m_ClearColours;
  std::vector<DWORD> m_DrawFVFs;  // FVF of each DrawPrimitiveUP
  // The FVF set most recently through this wrapper; DrawPrimitiveUP copies it into m_DrawFVFs so a
  // test can see which format each draw used.
  DWORD m_dwFVF = 0;
  std::deque<HRESULT> m_OffscreenResults;
  std::deque<HRESULT> m_TextureResults;

  HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                          D3DPOOL pool, IDirect3DTexture9 **texture,
                                          HANDLE *shared) override {
    // A queued failure is returned before the real device is called, so no texture is created and
    // *texture is left as the caller set it.
    if (!m_TextureResults.empty()) {
      HRESULT hr = m_TextureResults.front();
      m_TextureResults.pop_front();
      if (FAILED(hr)) return hr;
    }
    return m_pReal->CreateTexture(width, height, levels, usage, format, pool, texture, shared);
  }
  // The last cursor image set: its size, hot spot and texels.
  UINT m_uCursorWidth = 0, m_uCursorHeight = 0, m_uHotSpotX = 0, m_uHotSpotY = 0;
  std::vector<DWORD> m_CursorTexels;

  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                        D3DPOOL pool, IDirect3DSurface9 **surface,
                                                        HANDLE *shared) override {
    // This uses the same queue rule as the buffer creations: one entry is consumed per call, and
    // only a failing one stops the call.
    if (!m_OffscreenResults.empty()) {
      HRESULT hr = m_OffscreenResults.front();
      m_OffscreenResults.pop_front();
      if (FAILED(hr)) return hr;
    }
    return m_pReal->CreateOffscreenPlainSurface(width, height, format, pool, surface, shared);
  }
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT x, UINT y, IDirect3DSurface9 *bitmap) override {
    // The image is recorded only when the real call succeeds and the bitmap can be described and
    // locked. Otherwise the previous cursor's size, hot spot and texels stay as they were.
    HRESULT hr = m_pReal->SetCursorProperties(x, y, bitmap);
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(hr) && SUCCEEDED(bitmap->GetDesc(&desc)) &&
        SUCCEEDED(bitmap->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      m_uCursorWidth = desc.Width;
      m_uCursorHeight = desc.Height;
      m_uHotSpotX = x;
      m_uHotSpotY = y;
      m_CursorTexels.clear();
      // Rows are stepped by Pitch rather than Width*4 because a locked row may be padded. Each
      // texel is read as one 32-bit word.
      for (UINT row = 0; row < desc.Height; ++row) {
        const DWORD *p =
            reinterpret_cast<const DWORD *>(static_cast<const BYTE *>(locked.pBits) + row * locked.Pitch);
        m_CursorTexels.insert(m_CursorTexels.end(), p, p + desc.Width);
      }
      bitmap->UnlockRect();
    }
    return hr;
  }

  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9 *caps) override {
    HRESULT hr = m_pReal->GetDeviceCaps(caps);
    if (SUCCEEDED(hr)) {
      // Adjusted only after a successful real query, so a failing GetDeviceCaps returns the
      // device's result and leaves the caps untouched.
      caps->DevCaps2 &= ~m_dwRemoveDevCaps2;
      caps->TextureCaps |= m_dwAddTextureCaps;
      // -1 leaves the real limit; any value from 0 up replaces it, including 0.
      if (m_iMaxSimultaneousTextures >= 0) caps->MaxSimultaneousTextures = m_iMaxSimultaneousTextures;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                               IDirect3DVertexBuffer9 **buffer, HANDLE *shared) override {
    if (!m_VertexBufferResults.empty()) {
      HRESULT hr = m_VertexBufferResults.front();
      m_VertexBufferResults.pop_front();
      if (FAILED(hr)) return hr;
    }
    ++m_iVertexBuffersCreated;
    return m_pReal->CreateVertexBuffer(length, usage, fvf, pool, buffer, shared);
  }
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DIndexBuffer9 **buffer, HANDLE *shared) override {
    if (!m_IndexBufferResults.empty()) {
      HRESULT hr = m_IndexBufferResults.front();
      m_IndexBufferResults.pop_front();
      if (FAILED(hr)) return hr;
    }
    ++m_iIndexBuffersCreated;
    return m_pReal->CreateIndexBuffer(length, usage, format, pool, buffer, shared);
  }
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *viewport) override {
    if (!m_ViewportResults.empty()) {
      HRESULT hr = m_ViewportResults.front();
      m_ViewportResults.pop_front();
      if (FAILED(hr)) return hr;
    }
    return m_pReal->SetViewport(viewport);
  }
  HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR colour, float z,
                                  DWORD stencil) override {
    m_ClearFlags.push_back(flags);
    m_ClearColours.push_back(colour);
    return m_pReal->Clear(count, rects, flags, colour, z, stencil);
  }
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD fvf) override {
    m_dwFVF = fvf;
    return m_pReal->SetFVF(fvf);
  }
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *data,
                                            UINT stride) override {
    m_DrawFVFs.push_back(m_dwFVF);
    return m_pReal->DrawPrimitiveUP(type, count, data, stride);
  }
};

class CoreDeviceTest : public ::testing::Test {
 protected:
  // This is the edge of both the window and the back buffer, so read-back returns kSize*kSize
  // words.
  static const UINT kSize = 64;

  void SetUp() override {
    // Set before Direct3DCreate9 so the device is created headless; TearDown turns it off again.
    PlatformD3D9ForceHeadless(true);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "CoreDeviceTest";
    // The result is not checked, so a class registered by an earlier test in the same process is
    // reused.
    RegisterClassA(&wc);
    m_hWnd = CreateWindowExA(0, "CoreDeviceTest", "", WS_POPUP, 0, 0, kSize, kSize, nullptr, nullptr, nullptr,
                             nullptr);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, m_pD3D) << "no Direct3D object";
    m_Params.BackBufferWidth = kSize;
    m_Params.BackBufferHeight = kSize;
    m_Params.BackBufferFormat = D3DFMT_X8R8G8B8;
    m_Params.BackBufferCount = 1;
    m_Params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    m_Params.hDeviceWindow = m_hWnd;
    m_Params.Windowed = TRUE;
    // The device gets a D24S8 depth-stencil buffer.
    m_Params.EnableAutoDepthStencil = TRUE;
    m_Params.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, m_hWnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &m_Params,
                                   &m_pReal),
              S_OK);
    m_pDevice = new AdjustableDevice(m_pReal);
    // The cache is given the wrapper, not m_pReal, so its state calls and the managers' buffer
    // creations pass through AdjustableDevice.
    Cache()->SetDevice(m_pDevice);
  }

  void TearDown() override {
    // Managers and their blocks go with the test that made them.
    CVertexBufferManager::SetInstance(nullptr);
    CIndexBufferManager::SetInstance(nullptr);
    while (Cache()->GetOpenBracketCount() > 0) Cache()->PopStates();
    // The wrapper is detached from the cache before it is deleted, so the singleton never points
    // at a freed device.
    Cache()->SetDevice(nullptr);
    delete m_pDevice;
    if (m_pReal) m_pReal->Release();
    if (m_pD3D) m_pD3D->Release();
    if (m_hWnd) DestroyWindow(m_hWnd);
    PlatformD3D9ForceHeadless(false);
  }

  static CDeviceStateManager *Cache() { return CDeviceStateManager::GetInstance(); }

  // Every render, stage and sampler state the cache holds.
  static std::vector<DWORD> CachedStates() {
    CDeviceStateManager *cache = Cache();
    std::vector<DWORD> out;
    for (DWORD s = 0; s < CDeviceStateManager::kRenderStateCount; ++s)
      out.push_back(cache->GetRenderState((D3DRENDERSTATETYPE)s));
    for (DWORD stage = 0; stage < CDeviceStateManager::kStageCount; ++stage)
      for (DWORD t = 0; t < CDeviceStateManager::kStageTypeCount; ++t)
        out.push_back(cache->GetTextureStageState(stage, (D3DTEXTURESTAGESTATETYPE)t));
    for (DWORD sampler = 0; sampler < CDeviceStateManager::kSamplerCount; ++sampler)
      for (DWORD t = 0; t < CDeviceStateManager::kSamplerTypeCount; ++t)
        out.push_back(cache->GetSamplerState(sampler, (D3DSAMPLERSTATETYPE)t));
    return out;
  }

  // Forces the device lost and resets it through the cache, as a frame does.
  void LoseAndReset() {
    // After a forced loss, TestCooperativeLevel is expected to report DEVICELOST once and then
    // DEVICENOTRESET, the state in which Reset is allowed.
    ASSERT_TRUE(PlatformD3D9ForceDeviceLost(m_pReal));
    ASSERT_EQ(m_pReal->TestCooperativeLevel(), D3DERR_DEVICELOST);
    ASSERT_EQ(m_pReal->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // A Direct3D 9 Reset fails while default-pool resources are alive, so success here shows the
    // cache and managers released theirs on loss.
    ASSERT_TRUE(Cache()->ResetDevice(&m_Params)) << "a default-pool resource was still held";
    ASSERT_EQ(m_pReal->TestCooperativeLevel(), S_OK);
  }

  // Texels of a render-target surface, rows top first, as A8R8G8B8/X8R8G8B8 words.
  std::vector<DWORD> ReadSurface(IDirect3DSurface9 *surface) {
    std::vector<DWORD> out;
    D3DSURFACE_DESC desc;
    if (!surface || FAILED(surface->GetDesc(&desc))) return out;
    IDirect3DSurface9 *copy = nullptr;
    // GetRenderTargetData copies only into a system-memory surface of the same size and format, so
    // the copy is made with the source's description.
    if (FAILED(m_pReal->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr)))
      return out;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(m_pReal->GetRenderTargetData(surface, copy)) &&
        SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < desc.Height; ++y) {
        const DWORD *row =
            reinterpret_cast<const DWORD *>(static_cast<const BYTE *>(locked.pBits) + y * locked.Pitch);
        out.insert(out.end(), row, row + desc.Width);
      }
      copy->UnlockRect();
    }
    copy->Release();
    return out;
  }

  std::vector<DWORD> ReadTexture(IDirect3DTexture9 *texture) {
    IDirect3DSurface9 *surface = nullptr;
    // Reads only mip level 0. GetSurfaceLevel adds a reference, which is released after the read.
    if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface))) return {};
    std::vector<DWORD> out = ReadSurface(surface);
    surface->Release();
    return out;
  }

  std::vector<DWORD> ReadBackBuffer() {
    IDirect3DSurface9 *surface = nullptr;
    if (FAILED(m_pReal->GetRenderTarget(0, &surface))) return {};
    std::vector<DWORD> out = ReadSurface(surface);
    surface->Release();
    return out;
  }

  // The log written since the mark.
  static std::string LogSince(size_t mark) { return GlobalLog.GetText().substr(mark); }
  static size_t LogMark() { return GlobalLog.GetText().size(); }
  static size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    // Searching again from at + 1 counts overlapping matches too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  HWND m_hWnd = nullptr;
  IDirect3D9 *m_pD3D = nullptr;
  IDirect3DDevice9 *m_pReal = nullptr;
  AdjustableDevice *m_pDevice = nullptr;
  // Kept so LoseAndReset can pass the same presentation parameters to ResetDevice.
  D3DPRESENT_PARAMETERS m_Params{};
};
