#pragma once
// Shared pieces of the Direct3D 9 layer: logging, reference counting, GL.
#include <d3d9.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace d3d9 {

class Device;

// One line to the log (stderr), prefixed "d3d9: ".
void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Symbolic name of a result code ("D3DERR_INVALIDCALL"); never null.
const char *ResultName(HRESULT hr);
const char *FormatName(D3DFORMAT format);

// Takes GL errors an earlier call left pending (one log line each), so that
// an allocation that follows reads only its own.
void ClearStaleGLErrors(const char *who);

// Logs "<where>: <why>" once and returns D3DERR_INVALIDCALL.
HRESULT InvalidCall(const char *where, const char *why);

// The reference count of a COM object; deletes itself through Destroy() when
// the count falls to zero.
template <class Interface>
class RefCounted : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --m_refs;
    if (n == 0) Destroy();
    return n;
  }
  ULONG RefCount() const { return m_refs; }

 protected:
  virtual ~RefCounted() = default;
  virtual void Destroy() { delete this; }
  std::atomic<ULONG> m_refs{1};
};

// Pointer helpers.
template <class T>
inline void SafeAddRef(T *p) {
  if (p) p->AddRef();
}
template <class T>
inline void SafeRelease(T *&p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// Zeros to give GL as a new resource's first contents. calloc's large blocks
// are fresh pages that the copy only reads, so they cost no memory.
using ZeroBlock = std::unique_ptr<void, void (*)(void *)>;
inline ZeroBlock MakeZeroBlock(size_t bytes) { return ZeroBlock(std::calloc(bytes, 1), std::free); }

}  // namespace d3d9
