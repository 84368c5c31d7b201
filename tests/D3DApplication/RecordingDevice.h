/*
 * RecordingDevice appends each state-setting call to m_Calls. It keeps the last render-state and
 * texture-stage values so the matching Get calls return them, and it answers Reset and
 * TestCooperativeLevel from queues the test fills. ScriptedDirect3D answers adapter, mode, format
 * and multisample queries from its fields, records each CreateDevice call, and on success hands
 * out the single RecordingDevice in m_pDevice. BusySwapChain counts its Present calls and keeps
 * returning the result the test chose. A test sets d3d.m_pDevice = &device before Create, and can
 * share m_pEvents with the app to see Reset, Present and draw calls in order.
 */
#pragma once
// A stand-in device that records what reaches it, and a stand-in Direct3D
// object whose CreateDevice follows a script of results.
#include <d3dx9.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "StubD3D9.h"

// Fields that a call does not use stay 0, so tests can compare whole entries with ==. For example,
// SetTextureStageState(1, D3DTSS_COLOROP, 4) is recorded as {"SetTextureStageState", 1,
// D3DTSS_COLOROP, 4}.
struct TDeviceCall {
  std::string name;
  DWORD a = 0, b = 0, value = 0;
  bool operator==(const TDeviceCall &o) const {
    return name == o.name && a == o.a && b == o.b && value == o.value;
  }
};

class RecordingDevice : public StubDirect3DDevice9 {
 public:
  // Shared with device objects and the application so that the order of
  // everything is seen in one list.
  std::vector<std::string> *m_pEvents = nullptr;
  // Every call is kept, repeats of the same value included, so counting the entries shows how many
  // sets got past the caller.
  std::vector<TDeviceCall> m_Calls;
  std::vector<D3DMATRIX> m_Transforms;  // matrices of SetTransform, in order
  std::vector<D3DXPLANE> m_ClipPlanesSet;
  D3DXPLANE m_ClipPlane{0, 0, 0, 0};
  // This holds the last value set for each render state. A state that was never set reads back as
  // 0.
  std::map<DWORD, DWORD> m_RenderStates;
  std::map<std::pair<DWORD, DWORD>, DWORD> m_StageStates;
  // A test changes these to make LightEnable or SetLight fail.
  HRESULT m_LightEnableResult = S_OK;
  HRESULT m_SetLightResult = S_OK;
  std::deque<HRESULT> m_ResetResults;       // S_OK once empty
  std::deque<HRESULT> m_CooperativeLevels;  // S_OK once empty
  int m_iPresents = 0;
  int m_iClears = 0;
  D3DCAPS9 m_Caps{};

  void Event(const std::string &text) {
    if (m_pEvents) m_pEvents->push_back(text);
  }
  // This counts calls by name only, whatever their arguments.
  size_t CountCalls(const std::string &name) const {
    size_t n = 0;
    for (const auto &c : m_Calls) n += c.name == name;
    return n;
  }

  // The call is recorded first, then the value is stored for GetRenderState.
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    m_Calls.push_back({"SetRenderState", (DWORD)state, 0, value});
    m_RenderStates[state] = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE state, DWORD *value) override {
    *value = m_RenderStates.count(state) ? m_RenderStates[state] : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                 DWORD value) override {
    m_Calls.push_back({"SetTextureStageState", stage, (DWORD)type, value});
    m_StageStates[{stage, (DWORD)type}] = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                 DWORD *value) override {
    // find is used rather than operator[], so reading a state that was never set adds no entry to
    // the map.
    auto it = m_StageStates.find({stage, (DWORD)type});
    *value = it != m_StageStates.end() ? it->second : 0;
    return S_OK;
  }
  // The call is only recorded; no sampler value is kept.
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
    m_Calls.push_back({"SetSamplerState", sampler, (DWORD)type, value});
    return S_OK;
  }
  // The matrix is copied, so later changes the caller makes to its own matrix do not alter the
  // record.
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX *matrix) override {
    m_Calls.push_back({"SetTransform", (DWORD)type, 0, 0});
    m_Transforms.push_back(*matrix);
    return S_OK;
  }
  // Every plane set is kept in order, and the last one is also stored on its own for GetClipPlane.
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD index, const float *plane) override {
    m_Calls.push_back({"SetClipPlane", index, 0, 0});
    m_ClipPlanesSet.push_back(D3DXPLANE(plane));
    m_ClipPlane = D3DXPLANE(plane);
    return S_OK;
  }
  // The index is ignored: any index returns the last plane set.
  HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD, float *plane) override {
    plane[0] = m_ClipPlane.a;
    plane[1] = m_ClipPlane.b;
    plane[2] = m_ClipPlane.c;
    plane[3] = m_ClipPlane.d;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD index, BOOL enable) override {
    m_Calls.push_back({"LightEnable", index, 0, (DWORD)enable});
    return m_LightEnableResult;
  }
  HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT9 *) override {
    m_Calls.push_back({"SetLight", index, 0, 0});
    return m_SetLightResult;
  }
  // The reset is logged as an event and recorded as a call, then the next scripted result is
  // taken. With {D3DERR_DEVICELOST} queued, the first Reset fails and every later one returns
  // S_OK.
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS *) override {
    Event("Reset");
    m_Calls.push_back({"Reset", 0, 0, 0});
    if (m_ResetResults.empty()) return S_OK;
    HRESULT hr = m_ResetResults.front();
    m_ResetResults.pop_front();
    return hr;
  }
  // Results are handed out in queue order. With {D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET} queued,
  // the calls return lost, then not-reset, then S_OK from then on.
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override {
    if (m_CooperativeLevels.empty()) return S_OK;
    HRESULT hr = m_CooperativeLevels.front();
    m_CooperativeLevels.pop_front();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Present(const RECT *, const RECT *, HWND, const RGNDATA *) override {
    ++m_iPresents;
    Event("Present");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clear(DWORD, const D3DRECT *, DWORD, D3DCOLOR, float, DWORD) override {
    ++m_iClears;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9 *caps) override {
    *caps = m_Caps;
    return S_OK;
  }
  // The answer is always 64 << 20, which is 67108864 bytes.
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override { return 64u << 20; }
  HRESULT STDMETHODCALLTYPE BeginScene() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndScene() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD, IDirect3DBaseTexture9 *) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9 *) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9 *) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void *,
                                                   D3DFORMAT, const void *vertices, UINT stride) override {
    // Only the first vertex is read. Its colour is the 4 bytes at offset 16, and it is taken only
    // when the stride is large enough to hold them.
    Event("DrawIndexedPrimitiveUP");
    // Position with rhw (16 bytes), then the diffuse colour.
    if (vertices && stride >= 20) std::memcpy(&m_LastVertexColor, (const char *)vertices + 16, 4);
    return S_OK;
  }
  D3DCOLOR m_LastVertexColor = 0;
  IDirect3DSwapChain9 *m_pSwapChain = nullptr;  // handed out for every index
  // When no swap chain is set, *chain is null and the call fails. Otherwise the chain is AddRef'd,
  // because a caller releases what GetSwapChain hands out.
  HRESULT STDMETHODCALLTYPE GetSwapChain(UINT, IDirect3DSwapChain9 **chain) override {
    *chain = m_pSwapChain;
    if (!m_pSwapChain) return D3DERR_INVALIDCALL;
    m_pSwapChain->AddRef();
    return S_OK;
  }
};

// One CreateDevice call as the stand-in Direct3D object saw it.
struct TCreateCall {
  UINT adapter;
  D3DDEVTYPE type;
  DWORD behavior;
  // The parameters are copied by value, so the record shows them exactly as they were at the
  // moment of the call.
  D3DPRESENT_PARAMETERS parameters;
};

// CreateDevice takes its results from m_CreateResults, and m_pDevice must be set before any call
// that succeeds. Every other answer comes from the fields below.
class ScriptedDirect3D : public StubDirect3D9 {
 public:
  // Results of the CreateDevice calls in order; success hands out m_pDevice.
  std::deque<HRESULT> m_CreateResults;
  std::vector<TCreateCall> m_CreateCalls;
  RecordingDevice *m_pDevice = nullptr;
  UINT m_uAdapterCount = 1;
  // The desktop reports 1280x720 at 60 Hz in X8R8G8B8.
  D3DDISPLAYMODE m_Desktop{1280, 720, 60, D3DFMT_X8R8G8B8};
  // The modes are listed in this order for every adapter. Queries filter them by format, so for
  // X8R8G8B8 index 2 is 320x240.
  std::vector<D3DDISPLAYMODE> m_Modes{
      {640, 480, 60, D3DFMT_X8R8G8B8}, {1280, 720, 60, D3DFMT_X8R8G8B8}, {320, 240, 60, D3DFMT_X8R8G8B8}};
  // Depth formats the adapter offers.
  std::vector<D3DFORMAT> m_DepthFormats{D3DFMT_D24S8, D3DFMT_D16};
  D3DCAPS9 m_Caps{};
  std::vector<std::string> m_Descriptions;
  std::vector<D3DCAPS9> m_AdapterCaps;  // per adapter; m_Caps for the others

  UINT STDMETHODCALLTYPE GetAdapterCount() override { return m_uAdapterCount; }
  // Adapters past the end of m_Descriptions get a numbered default description. The device name
  // counts from 1, so adapter 0 is \\.\DISPLAY1.
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9 *id) override {
    *id = D3DADAPTER_IDENTIFIER9{};
    if (adapter < m_Descriptions.size())
      std::snprintf(id->Description, sizeof(id->Description), "%s", m_Descriptions[adapter].c_str());
    else
      std::snprintf(id->Description, sizeof(id->Description), "Stand-in adapter %u", adapter);
    std::snprintf(id->DeviceName, sizeof(id->DeviceName), "\\\\.\\DISPLAY%u", adapter + 1);
    return S_OK;
  }
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT, D3DFORMAT format) override {
    UINT n = 0;
    for (const auto &m : m_Modes) n += m.Format == format;
    return n;
  }
  // The index is counted down only on modes with a matching format. Past the last match the call
  // returns D3DERR_INVALIDCALL.
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT, D3DFORMAT format, UINT index,
                                             D3DDISPLAYMODE *mode) override {
    for (const auto &m : m_Modes) {
      if (m.Format != format) continue;
      if (index-- == 0) {
        *mode = m;
        return S_OK;
      }
    }
    return D3DERR_INVALIDCALL;
  }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT, D3DDISPLAYMODE *mode) override {
    *mode = m_Desktop;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) override {
    return S_OK;
  }
  // Only the checked format is looked at, against m_DepthFormats. Usage and resource type are
  // ignored, so removing D3DFMT_D24S8 from the list makes that depth format unavailable.
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE,
                                              D3DFORMAT format) override {
    for (D3DFORMAT f : m_DepthFormats)
      if (f == format) return S_OK;
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT,
                                                   D3DFORMAT) override {
    return S_OK;
  }
  // When m_MultisampleResult is a failure, levels is reported as 0.
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE,
                                                       DWORD *levels) override {
    if (levels) *levels = SUCCEEDED(m_MultisampleResult) ? m_MultisampleLevels : 0;
    return m_MultisampleResult;
  }
  // What CheckDeviceMultiSampleType answers.
  HRESULT m_MultisampleResult = S_OK;
  DWORD m_MultisampleLevels = 1;
  // Adapters past the end of m_AdapterCaps get m_Caps.
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE, D3DCAPS9 *caps) override {
    *caps = adapter < m_AdapterCaps.size() ? m_AdapterCaps[adapter] : m_Caps;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND, DWORD behavior,
                                         D3DPRESENT_PARAMETERS *parameters,
                                         IDirect3DDevice9 **device) override {
    // The call is recorded before the script is consulted, so failed attempts are kept too.
    m_CreateCalls.push_back({adapter, type, behavior, *parameters});
    HRESULT hr = S_OK;
    if (!m_CreateResults.empty()) {
      hr = m_CreateResults.front();
      m_CreateResults.pop_front();
    }
    if (FAILED(hr)) {
      *device = nullptr;
      return hr;
    }
    // The device is AddRef'd for each success, because the caller owns the reference it receives.
    m_pDevice->AddRef();
    *device = m_pDevice;
    return S_OK;
  }
};

// A swap chain whose Present keeps answering as the test says.
class BusySwapChain : public StubDirect3DSwapChain9 {
 public:
  // The default keeps Present reporting the chain as still drawing until the test changes the
  // result.
  HRESULT m_PresentResult = D3DERR_WASSTILLDRAWING;
  int m_iPresents = 0;
  DWORD m_dwLastFlags = 0;
  HRESULT STDMETHODCALLTYPE Present(const RECT *, const RECT *, HWND, const RGNDATA *, DWORD flags) override {
    ++m_iPresents;
    m_dwLastFlags = flags;
    return m_PresentResult;
  }
};
