// ID3DXBuffer: a reference-counted block of bytes.
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include <d3dx9.h>
#include <d3dx9shader.h>

#include "shader_common.h"

DEFINE_GUID_VALUE(IID_ID3DXBuffer, 0x8ba5fb08, 0x5195, 0x40e2, 0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01,
                  0x02);

namespace {

class Buffer final : public ID3DXBuffer {
 public:
  explicit Buffer(size_t size) : m_data(size) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ID3DXBuffer) {
      AddRef();
      *ppv = static_cast<ID3DXBuffer *>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  // Release reads the remaining count from the same atomic decrement that decides deletion, so it
  // never touches members after `delete this`.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  // A zero-size buffer reports a null pointer. `MakeBuffer` copies only when `bytes` is nonzero,
  // so it never writes through that pointer.
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return m_data.empty() ? nullptr : m_data.data(); }
  DWORD STDMETHODCALLTYPE GetBufferSize() override { return (DWORD)m_data.size(); }

 private:
  ~Buffer() = default;
  // The count starts at one, so the creator holds the first reference. The destructor is private,
  // so only `Release` frees the object.
  std::atomic<ULONG> m_refs{1};
  std::vector<unsigned char> m_data;
};

}  // namespace

HRESULT WINAPI D3DXCreateBuffer(DWORD bytes, LPD3DXBUFFER *out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = new (std::nothrow) Buffer(bytes);
  return *out ? D3D_OK : E_OUTOFMEMORY;
}

namespace d3dx9 {

ID3DXBuffer *MakeBuffer(const void *data, size_t bytes) {
  ID3DXBuffer *b = nullptr;
  if (FAILED(D3DXCreateBuffer((DWORD)bytes, &b))) return nullptr;
  if (bytes) std::memcpy(b->GetBufferPointer(), data, bytes);
  return b;
}

// The size includes the terminating null, so "ab" becomes a 3-byte buffer.
ID3DXBuffer *MakeTextBuffer(const std::string &text) { return MakeBuffer(text.c_str(), text.size() + 1); }

}  // namespace d3dx9
