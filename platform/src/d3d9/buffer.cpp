/*
 * Vertex and index buffers keep their bytes in one GL buffer object each, through a shared
 * BufferStorage. A lock copies the requested range into a CPU-side staging vector; unlock writes
 * that vector back to GL, and FlushLock pushes pending writes early so that a draw can read a
 * buffer that is still locked. VertexBuffer and IndexBuffer check their creation arguments, make
 * the device's context current around GL work, and count DEFAULT-pool buffers with the device from
 * the constructor to the destructor. Their descriptions come straight from the storage fields.
 */
#include "buffer.h"

#include <cstring>

#include "device.h"

DEFINE_GUID_VALUE(IID_IDirect3DVertexBuffer9, 0xb64bb1b5, 0xfd70, 0x4df6, 0xbf, 0x91, 0x19, 0xd0, 0xa1, 0x24,
                  0x55, 0xe3);
DEFINE_GUID_VALUE(IID_IDirect3DIndexBuffer9, 0x7c9dd65e, 0xd3f7, 0x4529, 0xac, 0xee, 0x78, 0x58, 0x30, 0xac,
                  0xde, 0x35);

namespace d3d9 {

bool BufferStorage::Init() {
  // Pending errors are cleared first because success is judged below by a single glGetError.
  ClearStaleGLErrors("CreateBuffer");
  // A new buffer reads as zeros.
  const ZeroBlock zeros = MakeZeroBlock(m_size);
  // A failed calloc makes Init fail, which Create reports as D3DERR_OUTOFVIDEOMEMORY.
  if (!zeros) return false;
  glGenBuffers(1, &m_buffer);
  glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
  glBufferData(GL_COPY_WRITE_BUFFER, m_size, zeros.get(),
               (m_usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  // Any GL error raised by the generate, bind or upload steps counts as failure.
  return glGetError() == GL_NO_ERROR;
}

BufferStorage::~BufferStorage() {
  if (m_buffer) glDeleteBuffers(1, &m_buffer);
}

// A lock hands out a copy of the range, so the buffer's bytes are held once,
// by GL; a draw from a locked buffer first takes what was written under the
// lock.
HRESULT BufferStorage::Lock(const char *who, UINT offset, UINT size, void **data, DWORD flags) {
  if (!data) return InvalidCall(who, "null data pointer");
  *data = nullptr;
  if (m_locked) return InvalidCall(who, "the buffer is already locked");
  // A size of zero with an offset of zero locks the whole buffer.
  if (size == 0 && offset == 0) size = m_size;
  // The check is written as a subtraction so that offset + size cannot wrap. For a 100-byte
  // buffer, offset 40 with size 70 fails because 70 > 60.
  if (offset > m_size || size > m_size - offset) return InvalidCall(who, "range outside the buffer");
  // A size of zero with a nonzero offset locks up to the end. In a 100-byte buffer, offset 40
  // gives 60 bytes, and offset 100 gives an empty lock.
  if (size == 0) size = m_size - offset;
  m_locked = true;
  m_lockOffset = offset;
  m_lockSize = size;
  m_lockFlags = flags;
  m_staging.resize(size);
  // A discarded dynamic buffer's contents are undefined: what the last lock
  // left.
  if (!((flags & D3DLOCK_DISCARD) && (m_usage & D3DUSAGE_DYNAMIC))) {
    glBindBuffer(GL_COPY_READ_BUFFER, m_buffer);
    glGetBufferSubData(GL_COPY_READ_BUFFER, offset, size, m_staging.data());
  }
  *data = m_staging.data();
  return D3D_OK;
}

HRESULT BufferStorage::Unlock(const char *who) {
  if (!m_locked) return InvalidCall(who, "the buffer is not locked");
  m_locked = false;
  // A read-only lock writes nothing back, so GL keeps its bytes.
  if (!(m_lockFlags & D3DLOCK_READONLY)) {
    glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
    // A discarded dynamic buffer starts over in GL: no wait for draws still
    // reading it. Elsewhere the flag changes nothing: the rest stays.
    void *dst = nullptr;
    // Only a discard of a dynamic DEFAULT-pool buffer over a non-empty range maps with
    // invalidation. In every other case, and whenever the map returns null, the range is uploaded
    // with glBufferSubData.
    if ((m_lockFlags & D3DLOCK_DISCARD) && (m_usage & D3DUSAGE_DYNAMIC) && m_pool == D3DPOOL_DEFAULT &&
        m_lockSize > 0)
      dst = glMapBufferRange(GL_COPY_WRITE_BUFFER, m_lockOffset, m_lockSize,
                             GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (dst) {
      std::memcpy(dst, m_staging.data(), m_lockSize);
      glUnmapBuffer(GL_COPY_WRITE_BUFFER);
    } else {
      glBufferSubData(GL_COPY_WRITE_BUFFER, m_lockOffset, m_lockSize, m_staging.data());
    }
  }
  // Swapping with an empty vector releases the capacity, which clear() would keep. Static buffers
  // therefore hold no staging copy between locks.
  if (!(m_usage & D3DUSAGE_DYNAMIC)) std::vector<uint8_t>().swap(m_staging);
  return D3D_OK;
}

void BufferStorage::FlushLock() {
  // Otherwise the whole locked range is uploaded each time. The lock stays held, and Unlock writes
  // the range again later.
  if (!m_locked || (m_lockFlags & D3DLOCK_READONLY)) return;
  glBindBuffer(GL_COPY_WRITE_BUFFER, m_buffer);
  glBufferSubData(GL_COPY_WRITE_BUFFER, m_lockOffset, m_lockSize, m_staging.data());
}

VertexBuffer::VertexBuffer(Device *device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : Resource(device), m_storage(length, usage, pool), m_fvf(fvf) {
  // The destructor undoes this count under the same pool test, because m_pool is never changed.
  if (pool == D3DPOOL_DEFAULT) device->RegisterDefaultResource(+1);
}

VertexBuffer::~VertexBuffer() {
  // The context is made current here because m_storage's destructor, which runs after this body,
  // deletes the GL buffer.
  m_device->MakeCurrent();
  m_device->OnBufferDestroyed();
  if (m_storage.m_pool == D3DPOOL_DEFAULT) m_device->RegisterDefaultResource(-1);
}

HRESULT VertexBuffer::Create(Device *device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer9 **out) {
  if (!out) return InvalidCall("CreateVertexBuffer", "null buffer pointer");
  *out = nullptr;
  if (length == 0) return InvalidCall("CreateVertexBuffer", "zero length");
  // Only DEFAULT, MANAGED and SYSTEMMEM pass; SCRATCH and any value past it are refused.
  if (pool > D3DPOOL_SCRATCH || pool == D3DPOOL_SCRATCH) return InvalidCall("CreateVertexBuffer", "bad pool");
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
    return InvalidCall("CreateVertexBuffer", "dynamic buffers cannot be MANAGED");
  device->MakeCurrent();
  VertexBuffer *b = new VertexBuffer(device, length, usage, fvf, pool);
  if (!b->m_storage.Init()) {
    // Release drops the initial reference, so the destructor runs and undoes the DEFAULT-pool
    // count.
    b->Release();
    Log("CreateVertexBuffer: %u bytes failed", length);
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *out = b;
  return D3D_OK;
}

HRESULT VertexBuffer::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  // Each of the three IDs returns the same pointer with one added reference.
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DVertexBuffer9) {
    AddRef();
    *ppv = static_cast<IDirect3DVertexBuffer9 *>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC *desc) {
  if (!desc) return InvalidCall("IDirect3DVertexBuffer9::GetDesc", "null description");
  desc->Format = D3DFMT_VERTEXDATA;
  desc->Type = D3DRTYPE_VERTEXBUFFER;
  desc->Usage = m_storage.m_usage;
  desc->Pool = m_storage.m_pool;
  desc->Size = m_storage.m_size;
  desc->FVF = m_fvf;
  return D3D_OK;
}

IndexBuffer::IndexBuffer(Device *device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Resource(device), m_storage(length, usage, pool), m_format(format) {
  if (pool == D3DPOOL_DEFAULT) device->RegisterDefaultResource(+1);
}

IndexBuffer::~IndexBuffer() {
  m_device->MakeCurrent();
  m_device->OnBufferDestroyed();
  if (m_storage.m_pool == D3DPOOL_DEFAULT) m_device->RegisterDefaultResource(-1);
}

HRESULT IndexBuffer::Create(Device *device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9 **out) {
  if (!out) return InvalidCall("CreateIndexBuffer", "null buffer pointer");
  *out = nullptr;
  if (length == 0) return InvalidCall("CreateIndexBuffer", "zero length");
  if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)
    return InvalidCall("CreateIndexBuffer", "bad format");
  // The same pool rule as for vertex buffers, written as a single comparison.
  if (pool >= D3DPOOL_SCRATCH) return InvalidCall("CreateIndexBuffer", "bad pool");
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
    return InvalidCall("CreateIndexBuffer", "dynamic buffers cannot be MANAGED");
  device->MakeCurrent();
  IndexBuffer *b = new IndexBuffer(device, length, usage, format, pool);
  if (!b->m_storage.Init()) {
    b->Release();
    Log("CreateIndexBuffer: %u bytes failed", length);
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *out = b;
  return D3D_OK;
}

HRESULT IndexBuffer::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DIndexBuffer9) {
    AddRef();
    *ppv = static_cast<IDirect3DIndexBuffer9 *>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC *desc) {
  // Unlike the vertex description there is no FVF; the format is the one fixed at creation,
  // INDEX16 or INDEX32.
  if (!desc) return InvalidCall("IDirect3DIndexBuffer9::GetDesc", "null description");
  desc->Format = m_format;
  desc->Type = D3DRTYPE_INDEXBUFFER;
  desc->Usage = m_storage.m_usage;
  desc->Pool = m_storage.m_pool;
  desc->Size = m_storage.m_size;
  return D3D_OK;
}

}  // namespace d3d9
