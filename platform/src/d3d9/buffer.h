#pragma once
// Vertex and index buffers over GL buffer objects.
#include <vector>

#include "object.h"

namespace d3d9 {

// The GL buffer and the lock of one vertex or index buffer.
class BufferStorage {
 public:
  BufferStorage(UINT size, DWORD usage, D3DPOOL pool) : m_size(size), m_usage(usage), m_pool(pool) {}
  ~BufferStorage();
  bool Init();
  HRESULT Lock(const char *who, UINT offset, UINT size, void **data, DWORD flags);
  HRESULT Unlock(const char *who);
  // A draw reads the buffer: what was written under a lock so far goes to GL.
  void FlushLock();

  GLuint m_buffer = 0;
  UINT m_size;
  DWORD m_usage;
  D3DPOOL m_pool;
  bool m_locked = false;

 private:
  // What a lock hands out: the locked range, read from GL unless discarded,
  // and written back at unlock. Only a dynamic buffer keeps it between locks.
  std::vector<uint8_t> m_staging;
  UINT m_lockOffset = 0, m_lockSize = 0;
  DWORD m_lockFlags = 0;
};

class VertexBuffer : public Resource<IDirect3DVertexBuffer9> {
 public:
  static HRESULT Create(Device *device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                        IDirect3DVertexBuffer9 **out);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void **data, DWORD flags) override {
    return m_storage.Lock("IDirect3DVertexBuffer9::Lock", offset, size, data, flags);
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return m_storage.Unlock("IDirect3DVertexBuffer9::Unlock"); }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC *desc) override;

  BufferStorage &Storage() { return m_storage; }

 private:
  VertexBuffer(Device *device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
  ~VertexBuffer() override;
  BufferStorage m_storage;
  DWORD m_fvf;
};

class IndexBuffer : public Resource<IDirect3DIndexBuffer9> {
 public:
  static HRESULT Create(Device *device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DIndexBuffer9 **out);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void **data, DWORD flags) override {
    return m_storage.Lock("IDirect3DIndexBuffer9::Lock", offset, size, data, flags);
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return m_storage.Unlock("IDirect3DIndexBuffer9::Unlock"); }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DINDEXBUFFER_DESC *desc) override;

  BufferStorage &Storage() { return m_storage; }
  D3DFORMAT Format() const { return m_format; }

 private:
  IndexBuffer(Device *device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~IndexBuffer() override;
  BufferStorage m_storage;
  D3DFORMAT m_format;
};

}  // namespace d3d9
