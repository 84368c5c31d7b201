/*
 * Gives effect tests a device that records calls, fake shader objects and views of the global log.
 * EffectDevice turns each setter call into a short text in m_Calls, copies shader constant data,
 * and creates fake shaders and declarations that it owns and deletes itself. EffectDeviceTest
 * installs that device in the CDeviceStateManager singleton in SetUp and removes it in TearDown,
 * so effect code under test reaches the recorder only between those two calls. LogWatch and NewLog
 * both slice the global log from a position noted earlier; LogWatch also strips the time stamps.
 * AssemblerWorks reports whether D3DXAssembleShader accepts a minimal ps_2_0 program.
 */
#pragma once
// A device that records what the effect code sends, fake shader objects,
// and a view of the log written during a test.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"
#include "StubD3D9.h"

// AddRef and Release only move a counter that starts at 1; Release never deletes, because
// EffectDevice frees what it created.
template <class TInterface>
class FakeObject : public TInterface {
 public:
  virtual ~FakeObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_uRefs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_uRefs; }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **) override { return E_NOTIMPL; }
  ULONG m_uRefs = 1;
};

// The fake holds no bytecode, so GetFunction cannot return any.
class FakePixelShader : public FakeObject<IDirect3DPixelShader9> {
 public:
  HRESULT STDMETHODCALLTYPE GetFunction(void *, UINT *) override { return E_NOTIMPL; }
};
class FakeVertexShader : public FakeObject<IDirect3DVertexShader9> {
 public:
  HRESULT STDMETHODCALLTYPE GetFunction(void *, UINT *) override { return E_NOTIMPL; }
};
class FakeDeclaration : public FakeObject<IDirect3DVertexDeclaration9> {
 public:
  HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9 *, UINT *) override { return E_NOTIMPL; }
  // Copy of the elements passed to CreateVertexDeclaration, including the closing element whose
  // Stream is 0xFF.
  std::vector<D3DVERTEXELEMENT9> m_Elements;
};

// data holds 4 * count floats, copied when the call is made.
struct TConstantCall {
  UINT firstRegister;
  UINT count;
  std::vector<float> data;
};

// Every setter records itself and returns S_OK; no state is kept except the current pixel shader.
class EffectDevice : public StubDirect3DDevice9 {
 public:
  // Every call in order, as short texts ("RS 27=1", "TSS 0 1=4", ...).
  std::vector<std::string> m_Calls;
  // One entry per SetPixelShaderConstantF or SetVertexShaderConstantF call, kept in call order.
  std::vector<TConstantCall> m_PixelConstants, m_VertexConstants;
  // Pixel shaders whose first token is above this version are refused.
  DWORD m_dwMaxPixelShaderVersion = 0xFFFF0300;
  // When false, both shader create calls fail with D3DERR_INVALIDCALL.
  bool m_bAcceptShaders = true;
  // Returned by ValidateDevice, so a test can make validation fail.
  HRESULT m_ValidateResult = S_OK;
  // What ValidateDevice saw: the pixel shader set at the time.
  std::vector<IDirect3DPixelShader9 *> m_Validated;
  // Set by SetPixelShader without AddRef and read by ValidateDevice.
  IDirect3DPixelShader9 *m_pPixelShader = nullptr;
  // Owned by the device and deleted in its destructor whatever their counts say; anything using
  // them must be finished before the device goes.
  std::vector<FakePixelShader *> m_CreatedPixelShaders;
  std::vector<FakeVertexShader *> m_CreatedVertexShaders;
  std::vector<FakeDeclaration *> m_CreatedDeclarations;

  ~EffectDevice() override {
    for (auto *p : m_CreatedPixelShaders) delete p;
    for (auto *p : m_CreatedVertexShaders) delete p;
    for (auto *p : m_CreatedDeclarations) delete p;
  }

  // Formats into a 256-byte buffer that vsnprintf truncates; the format attribute lets the
  // compiler check the arguments.
  void Add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    m_Calls.push_back(buffer);
  }

  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    // Values are printed as unsigned decimals, so a float state shows as its bit pattern.
    Add("RS %u=%u", (unsigned)state, (unsigned)value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                 DWORD value) override {
    Add("TSS %u %u=%u", (unsigned)stage, (unsigned)type, (unsigned)value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
    Add("SAMP %u %u=%u", (unsigned)sampler, (unsigned)type, (unsigned)value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture) override {
    // Only whether a texture was given is recorded, not which texture.
    Add("TEX %u %s", (unsigned)stage, texture ? "set" : "none");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX *) override {
    Add("XFORM %u", (unsigned)type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD index, const float *) override {
    Add("CLIP %u", (unsigned)index);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD, float *plane) override {
    // Zeros the plane, so code that saves a plane before changing it reads defined values.
    plane[0] = plane[1] = plane[2] = plane[3] = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9 *shader) override {
    m_pPixelShader = shader;
    Add("PS %s", shader ? "set" : "none");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9 *shader) override {
    Add("VS %s", shader ? "set" : "none");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration) override {
    Add("DECL %s", declaration ? "set" : "none");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT reg, const float *data, UINT count) override {
    Add("PSC %u %u", reg, count);
    // count 0 gives empty data.
    m_PixelConstants.push_back({reg, count, std::vector<float>(data, data + 4 * count)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT reg, const float *data, UINT count) override {
    Add("VSC %u %u", reg, count);
    m_VertexConstants.push_back({reg, count, std::vector<float>(data, data + 4 * count)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD *passes) override {
    if (passes) *passes = 1;
    // Records which pixel shader was active at validation time.
    m_Validated.push_back(m_pPixelShader);
    return m_ValidateResult;
  }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD *function,
                                              IDirect3DPixelShader9 **shader) override {
    // The first DWORD of the bytecode is its version token. With m_dwMaxPixelShaderVersion lowered
    // to 0xFFFF0200, a ps_3_0 program starting 0xFFFF0300 is refused.
    if (!m_bAcceptShaders || !function || function[0] > m_dwMaxPixelShaderVersion) return D3DERR_INVALIDCALL;
    m_CreatedPixelShaders.push_back(new FakePixelShader);
    *shader = m_CreatedPixelShaders.back();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD *function,
                                               IDirect3DVertexShader9 **shader) override {
    if (!m_bAcceptShaders || !function) return D3DERR_INVALIDCALL;
    m_CreatedVertexShaders.push_back(new FakeVertexShader);
    *shader = m_CreatedVertexShaders.back();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
                                                    IDirect3DVertexDeclaration9 **declaration) override {
    if (!elements) return D3DERR_INVALIDCALL;
    auto *d = new FakeDeclaration;
    // Copies up to and including the element whose Stream is 0xFF, the marker written by
    // D3DDECL_END(), so the array must end with it.
    for (const D3DVERTEXELEMENT9 *e = elements;; ++e) {
      d->m_Elements.push_back(*e);
      if (e->Stream == 0xFF) break;
    }
    m_CreatedDeclarations.push_back(d);
    *declaration = d;
    return S_OK;
  }
  // Counts the recorded calls that start with prefix. "PS" also matches "PSC 0 1", so "PS " counts
  // only shader sets.
  size_t Count(const std::string &prefix) const {
    size_t n = 0;
    for (const auto &c : m_Calls) n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
};

// Puts a recording device behind the state cache for one test.
class EffectDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device is installed before the calls are cleared, so anything SetDevice sends does not
    // show up in a test.
    CDeviceStateManager::GetInstance()->SetDevice(&m_Device);
    m_Device.m_Calls.clear();
    // Logs written before this test are left out of NewLog.
    m_LogStart = GlobalLog.GetText().size();
  }
  // Clears the singleton so it does not keep pointing at the fixture's device after that device is
  // destroyed.
  void TearDown() override { CDeviceStateManager::GetInstance()->SetDevice(nullptr); }
  // Keeps the time stamps, unlike LogWatch::Text.
  std::string NewLog() const { return GlobalLog.GetText().substr(m_LogStart); }

  EffectDevice m_Device;
  size_t m_LogStart = 0;
};

// The log written since construction.
class LogWatch {
 public:
  LogWatch() : m_Start(GlobalLog.GetText().size()) {}
  // Without the time stamps the log puts at line starts.
  std::string Text() const {
    // Hour, minute, second and four more digits before " - "; regex_replace removes every match,
    // wherever it appears.
    static const std::regex stamp("[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{4} - ");
    return std::regex_replace(GlobalLog.GetText().substr(m_Start), stamp, "");
  }

 private:
  size_t m_Start;
};

inline bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Whether the platform assembler turns a ps_2_0 program into code.
inline bool AssemblerWorks() {
  const char source[] = "ps_2_0\nmov oC0, c0\n";
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  // sizeof source - 1 leaves out the closing null.
  HRESULT hr = D3DXAssembleShader(source, sizeof source - 1, nullptr, nullptr, 0, &code, &errors);
  // Only the HRESULT is wanted, so both buffers are released.
  if (code) code->Release();
  if (errors) errors->Release();
  return SUCCEEDED(hr);
}
