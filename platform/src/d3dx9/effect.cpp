// ID3DXEffect: the parsed effect with its shaders created on the device, the
// parameters' values in one constant register file, and the pass states.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <d3dx9.h>
#include <d3dx9effect.h>

#include "effect_parser.h"
#include "platform/diagnostics.h"
#include "shader_common.h"

// QueryInterface compares requested IIDs against this value to accept requests for the effect
// interface itself.
DEFINE_GUID_VALUE(IID_ID3DXEffect, 0xf6ceb4b3, 0x4e4c, 0x40dd, 0xb8, 0x83, 0x8d, 0x8d, 0xe5, 0xea, 0x0c,
                  0xd5);

using namespace d3dx9fx;

namespace {

// There is one slot per declared parameter, and the slot's address serves as its D3DXHANDLE.
struct ParamSlot {
  Param desc;
  // Holds one reference, which is released by SetTexture when the value is replaced and by the
  // destructor.
  IDirect3DBaseTexture9 *texture = nullptr;  // textures: the value (held)
  // Build sets this by matching texture names. It stays -1 when no texture parameter matches, and
  // Commit then binds nothing for this sampler.
  int textureParam = -1;                     // samplers: index of their texture parameter
};

// Each non-null shader pointer owns one reference, which the destructor releases. A pointer stays
// null when its stage is not set or has an empty profile.
struct PassSlot {
  PassDesc desc;
  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
};

struct TechniqueSlot {
  std::string name;
  // The passes are held through unique_ptr so their addresses, which are their handles, stay
  // stable while the vector grows.
  std::vector<std::unique_ptr<PassSlot>> passes;
};

// The reference count starts at 1 and the destructor is private, so only Release can delete an
// effect.
class Effect final : public ID3DXEffect {
 public:
  // The device reference is kept for the effect's whole lifetime and dropped in the destructor.
  explicit Effect(IDirect3DDevice9 *device) : m_device(device) { m_device->AddRef(); }

  // The first loop sizes the register file from the numeric parameters only. For example, one
  // parameter at register 0 with 4 registers and another at register 4 with 1 register give
  // m_registers = 5, which is 20 floats. The second loop then writes initial values, links
  // samplers to textures, and records handles. On an early failure return, whatever was already
  // acquired is released by the destructor when the caller releases the effect.
  HRESULT Build(const EffectDesc &desc, std::string &errors) {
    for (const d3dx9fx::Param &p : desc.params) {
      auto slot = std::make_unique<ParamSlot>();
      slot->desc = p;
      if (p.kind == ParamKind::Numeric) {
        m_registers = std::max(m_registers, p.reg + p.regCount);
      }
      m_params.push_back(std::move(slot));
    }
    // The register file must be allocated before Component writes into it below. Unset components
    // start at zero.
    m_constants.assign((size_t)m_registers * 4, 0.0f);
    for (size_t i = 0; i < m_params.size(); ++i) {
      ParamSlot &s = *m_params[i];
      if (s.desc.kind == ParamKind::Numeric) {
        // Initial values fill the components in declaration order.
        size_t k = 0;
        // An element count of 0 marks a non-array parameter, which is treated as a single element.
        int elements = s.desc.elements ? s.desc.elements : 1;
        for (int e = 0; e < elements; ++e)
          for (int r = 0; r < s.desc.rows; ++r)
            for (int c = 0; c < s.desc.cols; ++c, ++k)
              if (k < s.desc.init.size()) *Component(s.desc, e, r, c) = s.desc.init[k];
      } else if (s.desc.kind == ParamKind::Sampler) {
        // The loop does not stop at the first match, so if several texture parameters share the
        // name, the last one is linked.
        for (size_t j = 0; j < m_params.size(); ++j)
          if (m_params[j]->desc.kind == ParamKind::Texture && m_params[j]->desc.name == s.desc.textureName)
            s.textureParam = (int)j;
      }
      // Recording every slot address lets FindParam and Technique tell a real handle apart from a
      // name string.
      m_handles.insert(Handle(&s));
    }
    // Shaders are cached by profile and entry point, so passes that use the same entry point share
    // one device shader. The cache holds its own reference to each shader, which is dropped after
    // all techniques are built.
    std::map<std::string, IUnknown *> compiled;
    for (const TechniqueDesc &t : desc.techniques) {
      auto tech = std::make_unique<TechniqueSlot>();
      tech->name = t.name;
      for (const PassDesc &p : t.passes) {
        auto pass = std::make_unique<PassSlot>();
        pass->desc = p;
        for (int stage = 0; stage < 2; ++stage) {
          const ShaderRef &ref = stage == 0 ? p.vs : p.ps;
          if (!ref.set || ref.profile.empty()) continue;
          std::string key = ref.profile + " " + ref.entry;
          auto found = compiled.find(key);
          IUnknown *shader = nullptr;
          if (found != compiled.end()) {
            shader = found->second;
            // Each pass that reuses a cached shader takes its own extra reference.
            shader->AddRef();
          } else {
            ID3DXBuffer *code = nullptr, *msgs = nullptr;
            HRESULT hr = D3DXCompileShader(desc.hlsl.c_str(), (UINT)desc.hlsl.size(), nullptr, nullptr,
                                           ref.entry.c_str(), ref.profile.c_str(), 0, &code, &msgs, nullptr);
            if (msgs) {
              // Messages are appended even when compilation succeeds, so warnings reach the caller
              // as well.
              errors += std::string(static_cast<const char *>(msgs->GetBufferPointer()));
              msgs->Release();
            }
            if (FAILED(hr)) return hr;
            const DWORD *tokens = static_cast<const DWORD *>(code->GetBufferPointer());
            if (stage == 0) {
              IDirect3DVertexShader9 *vs = nullptr;
              hr = m_device->CreateVertexShader(tokens, &vs);
              shader = vs;
            } else {
              IDirect3DPixelShader9 *ps = nullptr;
              hr = m_device->CreatePixelShader(tokens, &ps);
              shader = ps;
            }
            code->Release();
            if (FAILED(hr)) {
              errors += "error: the device refused the shader '" + ref.entry + "' (" + ref.profile + ")\n";
              return hr;
            }
            // The cache keeps the creation reference, and the AddRef below gives this pass its own
            // reference.
            compiled[key] = shader;
            shader->AddRef();
          }
          if (stage == 0)
            pass->vs = static_cast<IDirect3DVertexShader9 *>(shader);
          else
            pass->ps = static_cast<IDirect3DPixelShader9 *>(shader);
        }
        m_handles.insert(Handle(pass.get()));
        tech->passes.push_back(std::move(pass));
      }
      m_handles.insert(Handle(tech.get()));
      m_techniques.push_back(std::move(tech));
    }
    // After this, each shader is held only by the passes that use it.
    for (auto &c : compiled) c.second->Release();
    // The first technique is current by default. With no techniques, m_current is null and Begin
    // fails.
    m_current = m_techniques.empty() ? nullptr : m_techniques[0].get();
    return D3D_OK;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ID3DXEffect) {
      AddRef();
      *ppv = static_cast<ID3DXEffect *>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // AddRef and Release use an atomic counter, and Release deletes the object when the count
  // reaches zero.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

  // The caller receives an added reference and must release it.
  HRESULT STDMETHODCALLTYPE GetDevice(LPDIRECT3DDEVICE9 *out) override {
    if (!out) return D3DERR_INVALIDCALL;
    *out = m_device;
    m_device->AddRef();
    return D3D_OK;
  }

  D3DXHANDLE STDMETHODCALLTYPE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override {
    // Only top-level parameters are looked up, so any non-null parent gives null. Names are
    // compared case-sensitively.
    if (parent || !name) return nullptr;
    for (auto &p : m_params)
      if (p->desc.name == name) return Handle(p.get());
    return nullptr;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetParameterBySemantic(D3DXHANDLE parent, LPCSTR semantic) override {
    if (parent || !semantic) return nullptr;
    // Semantics are compared without regard to case, and parameters without a semantic are
    // skipped. The first match is returned.
    for (auto &p : m_params)
      if (!p->desc.semantic.empty() && strcasecmp(p->desc.semantic.c_str(), semantic) == 0)
        return Handle(p.get());
    return nullptr;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetTechnique(UINT index) override {
    return index < m_techniques.size() ? Handle(m_techniques[index].get()) : nullptr;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetTechniqueByName(LPCSTR name) override {
    if (!name) return nullptr;
    for (auto &t : m_techniques)
      if (t->name == name) return Handle(t.get());
    return nullptr;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetPass(D3DXHANDLE technique, UINT index) override {
    // Technique accepts either a technique handle or a technique name.
    TechniqueSlot *t = Technique(technique);
    return t && index < t->passes.size() ? Handle(t->passes[index].get()) : nullptr;
  }

  // For non-numeric parameters, data must hold exactly one pointer, which is forwarded to
  // SetTexture. SetTexture then rejects anything that is not a texture parameter.
  HRESULT STDMETHODCALLTYPE SetValue(D3DXHANDLE h, LPCVOID data, UINT bytes) override {
    ParamSlot *p = FindParam(h);
    if (!p || !data) return D3DERR_INVALIDCALL;
    if (p->desc.kind != ParamKind::Numeric) {
      if (bytes != sizeof(void *)) return D3DERR_INVALIDCALL;
      IDirect3DBaseTexture9 *t = nullptr;
      std::memcpy(&t, data, sizeof t);
      return SetTexture(h, t);
    }
    // Floats in declaration order, as many as given.
    const float *f = static_cast<const float *>(data);
    // Any trailing bytes short of a full float are dropped. For example, 12 bytes sent to a float4
    // set x, y and z and leave w unchanged.
    size_t count = bytes / 4, k = 0;
    int elements = p->desc.elements ? p->desc.elements : 1;
    for (int e = 0; e < elements; ++e)
      for (int r = 0; r < p->desc.rows; ++r)
        for (int c = 0; c < p->desc.cols; ++c, ++k)
          if (k < count) *Component(p->desc, e, r, c) = f[k];
    return D3D_OK;
  }
  // A BOOL is stored as 1.0 or 0.0 and an INT as its float value, both in the first component.
  HRESULT STDMETHODCALLTYPE SetBool(D3DXHANDLE h, BOOL b) override { return SetFloat(h, b ? 1.0f : 0.0f); }
  HRESULT STDMETHODCALLTYPE SetInt(D3DXHANDLE h, INT n) override { return SetFloat(h, (float)n); }
  // Only component 0 of element 0 changes. The value reaches the device at the next Commit, for
  // example at BeginPass or CommitChanges.
  HRESULT STDMETHODCALLTYPE SetFloat(D3DXHANDLE h, FLOAT f) override {
    ParamSlot *p = Numeric(h);
    if (!p) return D3DERR_INVALIDCALL;
    *Component(p->desc, 0, 0, 0) = f;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFloat(D3DXHANDLE h, FLOAT *f) override {
    ParamSlot *p = Numeric(h);
    if (!p || !f) return D3DERR_INVALIDCALL;
    *f = *Component(p->desc, 0, 0, 0);
    return D3D_OK;
  }
  // A vector fills as many components as the parameter has (a float takes x).
  HRESULT STDMETHODCALLTYPE SetVector(D3DXHANDLE h, const D3DXVECTOR4 *v) override {
    ParamSlot *p = Numeric(h);
    // Only single-row parameters are accepted, and a parameter is assumed to have at most four
    // columns.
    if (!p || !v || p->desc.rows != 1) return D3DERR_INVALIDCALL;
    const float c[4] = {v->x, v->y, v->z, v->w};
    for (int i = 0; i < p->desc.cols; ++i) *Component(p->desc, 0, 0, i) = c[i];
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVector(D3DXHANDLE h, D3DXVECTOR4 *v) override {
    ParamSlot *p = Numeric(h);
    if (!p || !v || p->desc.rows != 1) return D3DERR_INVALIDCALL;
    // Components beyond the parameter's column count read back as zero.
    float c[4] = {0, 0, 0, 0};
    for (int i = 0; i < p->desc.cols; ++i) c[i] = *Component(p->desc, 0, 0, i);
    *v = D3DXVECTOR4(c[0], c[1], c[2], c[3]);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMatrix(D3DXHANDLE h, const D3DXMATRIX *m) override {
    ParamSlot *p = Numeric(h);
    // Single-row parameters are rejected. Only element 0 of an array is written.
    if (!p || !m || p->desc.rows == 1) return D3DERR_INVALIDCALL;
    for (int r = 0; r < p->desc.rows; ++r)
      for (int c = 0; c < p->desc.cols; ++c) *Component(p->desc, 0, r, c) = m->m[r][c];
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMatrix(D3DXHANDLE h, D3DXMATRIX *m) override {
    ParamSlot *p = Numeric(h);
    if (!p || !m || p->desc.rows == 1) return D3DERR_INVALIDCALL;
    // The output is cleared first, so a smaller matrix such as a 3x3 returns zeros in the unused
    // row and column.
    for (auto &row : m->m)
      for (float &v : row) v = 0.0f;
    for (int r = 0; r < p->desc.rows; ++r)
      for (int c = 0; c < p->desc.cols; ++c) m->m[r][c] = *Component(p->desc, 0, r, c);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTexture(D3DXHANDLE h, LPDIRECT3DBASETEXTURE9 texture) override {
    ParamSlot *p = FindParam(h);
    if (!p || p->desc.kind != ParamKind::Texture) return D3DERR_INVALIDCALL;
    // AddRef comes before Release so that setting the same texture again never drops its last
    // reference. A null texture clears the value.
    if (texture) texture->AddRef();
    if (p->texture) p->texture->Release();
    p->texture = texture;
    // Marks the textures dirty so the next Commit rebinds every sampler's texture.
    m_texturesDirty = true;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTexture(D3DXHANDLE h, LPDIRECT3DBASETEXTURE9 *texture) override {
    ParamSlot *p = FindParam(h);
    if (!p || !texture || p->desc.kind != ParamKind::Texture) return D3DERR_INVALIDCALL;
    *texture = p->texture;
    // The caller receives an added reference when the texture is non-null.
    if (p->texture) p->texture->AddRef();
    return D3D_OK;
  }

  HRESULT STDMETHODCALLTYPE SetTechnique(D3DXHANDLE h) override {
    TechniqueSlot *t = Technique(h);
    if (!t) return D3DERR_INVALIDCALL;
    m_current = t;
    return D3D_OK;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetCurrentTechnique() override { return Handle(m_current); }
  // Every compiled technique runs on this device: its shaders were created.
  HRESULT STDMETHODCALLTYPE ValidateTechnique(D3DXHANDLE h) override {
    // Any technique found by handle or by name counts as valid.
    return Technique(h) ? D3D_OK : D3DERR_INVALIDCALL;
  }

  // Begin saves only the render states that some pass of the current technique sets. The set
  // removes duplicates, so each state is saved once. Sampler states are saved for every sampler
  // parameter, not just those the technique uses. It returns the pass count of the current
  // technique.
  HRESULT STDMETHODCALLTYPE Begin(UINT *passes, DWORD flags) override {
    if (!m_current || m_begun) return D3DERR_INVALIDCALL;
    m_begun = true;
    m_flags = flags;
    m_saved.clear();
    m_savedSamplers.clear();
    if (!(flags & D3DXFX_DONOTSAVESTATE)) {
      std::set<D3DRENDERSTATETYPE> states;
      for (auto &p : m_current->passes)
        for (auto &s : p->desc.states) states.insert(s.first);
      for (D3DRENDERSTATETYPE s : states) {
        DWORD v = 0;
        // States the device cannot report are not saved, so End leaves them as the passes set
        // them.
        if (SUCCEEDED(m_device->GetRenderState(s, &v))) m_saved.push_back({s, v});
      }
      if (!(flags & D3DXFX_DONOTSAVESHADERSTATE)) {
        // These getters add references, which ReleaseSaved drops after End restores the shaders.
        m_device->GetVertexShader(&m_savedVs);
        m_device->GetPixelShader(&m_savedPs);
      }
      if (!(flags & D3DXFX_DONOTSAVESAMPLERSTATE))
        for (auto &p : m_params)
          if (p->desc.kind == ParamKind::Sampler)
            for (auto &s : p->desc.samplerStates) {
              DWORD v = 0;
              if (SUCCEEDED(m_device->GetSamplerState((DWORD)p->desc.reg, s.first, &v)))
                m_savedSamplers.push_back({(DWORD)p->desc.reg, {s.first, v}});
            }
    }
    // The passes pointer is optional.
    if (passes) *passes = (UINT)m_current->passes.size();
    return D3D_OK;
  }

  HRESULT STDMETHODCALLTYPE BeginPass(UINT index) override {
    // BeginPass requires a prior Begin and no pass already open.
    if (!m_begun || m_inPass || index >= m_current->passes.size()) return D3DERR_INVALIDCALL;
    PassSlot &pass = *m_current->passes[index];
    m_inPass = true;
    for (auto &s : pass.desc.states) m_device->SetRenderState(s.first, s.second);
    // Only the shader stages the pass declares are changed. The others keep whatever the device
    // had.
    if (pass.desc.vs.set) m_device->SetVertexShader(pass.vs);
    if (pass.desc.ps.set) m_device->SetPixelShader(pass.ps);
    // Sampler states are applied for every sampler parameter of the effect, whichever pass is
    // running.
    for (auto &p : m_params)
      if (p->desc.kind == ParamKind::Sampler)
        for (auto &s : p->desc.samplerStates)
          m_device->SetSamplerState((DWORD)p->desc.reg, s.first, s.second);
    // Forcing the dirty flag makes each pass rebind all of the effect's textures.
    m_texturesDirty = true;
    return Commit();
  }

  HRESULT STDMETHODCALLTYPE CommitChanges() override {
    // CommitChanges uploads values changed inside an open pass. Outside a pass it fails.
    if (!m_inPass) return D3DERR_INVALIDCALL;
    return Commit();
  }

  HRESULT STDMETHODCALLTYPE EndPass() override {
    if (!m_inPass) return D3DERR_INVALIDCALL;
    // Closing a pass restores nothing. Saved state comes back only in End.
    m_inPass = false;
    return D3D_OK;
  }

  HRESULT STDMETHODCALLTYPE End() override {
    if (!m_begun) return D3DERR_INVALIDCALL;
    m_inPass = false;
    m_begun = false;
    // Restores happen in this order: render states, then sampler states, then shaders. The shaders
    // are restored only when both save flags were clear, which mirrors the condition under which
    // Begin captured them.
    for (auto &s : m_saved) m_device->SetRenderState(s.first, s.second);
    for (auto &s : m_savedSamplers) m_device->SetSamplerState(s.first, s.second.first, s.second.second);
    if (!(m_flags & (D3DXFX_DONOTSAVESTATE | D3DXFX_DONOTSAVESHADERSTATE))) {
      m_device->SetVertexShader(m_savedVs);
      m_device->SetPixelShader(m_savedPs);
    }
    ReleaseSaved();
    return D3D_OK;
  }

  // Nothing of the effect lives in the default pool; the values stay.
  HRESULT STDMETHODCALLTYPE OnLostDevice() override {
    // Ending an open Begin puts the saved device state back before the device is lost.
    if (m_begun) End();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE OnResetDevice() override {
    // Forces the textures to be rebound at the next Commit after the reset.
    m_texturesDirty = true;
    return D3D_OK;
  }

 private:
  // Releases every reference the effect holds, including the device reference, which is released
  // last.
  ~Effect() {
    ReleaseSaved();
    for (auto &p : m_params)
      if (p->texture) p->texture->Release();
    for (auto &t : m_techniques)
      for (auto &p : t->passes) {
        if (p->vs) p->vs->Release();
        if (p->ps) p->ps->Release();
      }
    m_device->Release();
  }

  // The pointers are nulled after release, so calling this again, for example from the destructor
  // after End, does nothing.
  void ReleaseSaved() {
    if (m_savedVs) m_savedVs->Release();
    if (m_savedPs) m_savedPs->Release();
    m_savedVs = nullptr;
    m_savedPs = nullptr;
  }

  template <class T>
  static D3DXHANDLE Handle(T *p) {
    // A slot's address is used directly as its opaque handle.
    return reinterpret_cast<D3DXHANDLE>(p);
  }
  bool Known(D3DXHANDLE h) const { return h && m_handles.count(h); }

  // A handle is matched first as a parameter address. If it is not one, it is treated as a
  // parameter name given as a C string.
  ParamSlot *FindParam(D3DXHANDLE h) {
    if (!h) return nullptr;
    for (auto &p : m_params)
      if (Handle(p.get()) == h) return p.get();
    // Stops a technique or pass pointer from being read as a string.
    if (Known(h)) return nullptr;  // a technique or pass
    for (auto &p : m_params)
      if (p->desc.name == h) return p.get();
    return nullptr;
  }
  ParamSlot *Numeric(D3DXHANDLE h) {
    ParamSlot *p = FindParam(h);
    return p && p->desc.kind == ParamKind::Numeric ? p : nullptr;
  }
  // Uses the same two-step scheme as FindParam, but matches technique addresses and technique
  // names.
  TechniqueSlot *Technique(D3DXHANDLE h) {
    if (!h) return nullptr;
    for (auto &t : m_techniques)
      if (Handle(t.get()) == h) return t.get();
    if (Known(h)) return nullptr;
    for (auto &t : m_techniques)
      if (t->name == h) return t.get();
    return nullptr;
  }

  // Where component (row, column) of an element lives in the register file:
  // column-major matrices keep a column per register, so mul(v, M) in the
  // shader sees the matrix as set.
  float *Component(const d3dx9fx::Param &p, int element, int row, int col) {
    // Each array element gets an equal share of the parameter's registers. For example, a float4
    // array of 3 elements spanning 3 registers gives 1 register per element, so element 2 sits at
    // p.reg + 2. For a column-major float4x4 at register 8, row 1 column 2 sits in register 10, at
    // float index 41.
    int perElement = RegisterCount(p) / (p.elements ? p.elements : 1);
    int reg = p.reg + element * perElement;
    if (p.rows == 1) return &m_constants[(size_t)reg * 4 + col];
    if (p.rowMajor) return &m_constants[(size_t)(reg + row) * 4 + col];
    return &m_constants[(size_t)(reg + col) * 4 + row];
  }

  // Commit uploads the whole register file from register 0 to the vertex shader on every call. The
  // pixel shader upload is capped at 224 registers. Textures are rebound only when marked dirty,
  // and samplers without a linked texture are skipped.
  HRESULT Commit() {
    if (m_registers > 0) {
      m_device->SetVertexShaderConstantF(0, m_constants.data(), (UINT)m_registers);
      m_device->SetPixelShaderConstantF(0, m_constants.data(), (UINT)std::min(m_registers, 224));
    }
    if (m_texturesDirty) {
      for (auto &p : m_params)
        if (p->desc.kind == ParamKind::Sampler && p->textureParam >= 0)
          m_device->SetTexture((DWORD)p->desc.reg, m_params[(size_t)p->textureParam]->texture);
      m_texturesDirty = false;
    }
    return D3D_OK;
  }

  std::atomic<ULONG> m_refs{1};
  IDirect3DDevice9 *m_device;
  std::vector<std::unique_ptr<ParamSlot>> m_params;
  std::vector<std::unique_ptr<TechniqueSlot>> m_techniques;
  // Holds the addresses of every parameter, pass and technique slot. FindParam and Technique rely
  // on it.
  std::set<D3DXHANDLE> m_handles;
  TechniqueSlot *m_current = nullptr;
  // Holds four floats per register, m_registers * 4 in all.
  std::vector<float> m_constants;
  int m_registers = 0;
  bool m_begun = false, m_inPass = false, m_texturesDirty = true;
  DWORD m_flags = 0;
  std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> m_saved;
  // Each entry holds a sampler index together with a state and its saved value.
  std::vector<std::pair<DWORD, std::pair<D3DSAMPLERSTATETYPE, DWORD>>> m_savedSamplers;
  IDirect3DVertexShader9 *m_savedVs = nullptr;
  IDirect3DPixelShader9 *m_savedPs = nullptr;
};

}  // namespace

// Both outputs are cleared before anything else. The unnamed DWORD flags argument is ignored.
// Parse and build errors, as well as exceptions, are returned as a text buffer when errorsOut is
// given.
HRESULT WINAPI D3DXCreateEffect(LPDIRECT3DDEVICE9 device, LPCVOID data, UINT length, const D3DXMACRO *defines,
                                LPD3DXINCLUDE include, DWORD, LPD3DXEFFECTPOOL pool, LPD3DXEFFECT *effect,
                                LPD3DXBUFFER *errorsOut) {
  if (effect) *effect = nullptr;
  if (errorsOut) *errorsOut = nullptr;
  if (!device || !data || !effect) return D3DERR_INVALIDCALL;
  if (include || pool) {
    if (errorsOut)
      *errorsOut = d3dx9::MakeTextBuffer("error: include handlers and effect pools are not supported\n");
    return D3DERR_INVALIDCALL;
  }
  std::vector<std::pair<std::string, std::string>> macros;
  // The macro list ends at the first entry with a null Name, and a null defines pointer means no
  // macros. A null Definition becomes an empty string.
  for (const D3DXMACRO *m = defines; m && m->Name; ++m)
    macros.push_back({m->Name, m->Definition ? m->Definition : ""});
  // The source is read as exactly length bytes, so it does not need a terminating null.
  std::string text(static_cast<const char *>(data), length);
  std::string errors;
  EffectDesc desc;
  HRESULT hr = E_FAIL;
  Effect *fx = nullptr;
  try {
    if (ParseEffect(text, macros, desc, errors)) {
      fx = new Effect(device);
      hr = fx->Build(desc, errors);
      if (FAILED(hr)) {
        // Releasing the partly built effect deletes it, and its destructor frees whatever Build
        // had acquired.
        fx->Release();
        fx = nullptr;
      }
    }
  } catch (const std::exception &e) {
    errors += std::string("error: ") + e.what() + "\n";
    if (fx) fx->Release();
    fx = nullptr;
    // Any exception escaping the parser or Build is reported as E_OUTOFMEMORY, and its message is
    // added to the errors.
    hr = E_OUTOFMEMORY;
  }
  if (!fx) {
    if (errorsOut)
      *errorsOut = d3dx9::MakeTextBuffer(errors.empty() ? "error: compilation failed\n" : errors);
    // When parsing fails, hr is still E_FAIL.
    return FAILED(hr) ? hr : E_FAIL;
  }
  // Warnings are handed back even when creation succeeds.
  if (!errors.empty() && errorsOut) *errorsOut = d3dx9::MakeTextBuffer(errors);
  *effect = fx;
  return D3D_OK;
}
