#pragma once
// Shared dynamic buffers. Small renderers ask a process-wide manager (one for
// vertices, one for indices) for logical buffers of a fixed size; the manager
// packs logical buffers of one format, usage and pool one behind the other
// into a shared Direct3D buffer (a block). Owners write a system-memory copy;
// the bytes reach the device lazily, when the owner next asks for the
// Direct3D buffer, its offset or start index. After a device loss every block
// is created again and refilled from the copies.
#include <d3d9.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Engine/D3DApplication/DeviceObject.h"
#include "Engine/Utils/Singleton.h"

// Allocator of 16-byte aligned storage for the system-memory copies.
template <class T>
struct TAligned16Allocator {
  typedef T value_type;
  TAligned16Allocator() = default;
  template <class U>
  TAligned16Allocator(const TAligned16Allocator<U> &) {}
  T *allocate(size_t count) {
    return static_cast<T *>(::operator new(count * sizeof(T), std::align_val_t(16)));
  }
  void deallocate(T *pointer, size_t) { ::operator delete(pointer, std::align_val_t(16)); }
  template <class U>
  bool operator==(const TAligned16Allocator<U> &) const {
    return true;
  }
  template <class U>
  bool operator!=(const TAligned16Allocator<U> &) const {
    return false;
  }
};

template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
class CManagedBuffer;

template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
class CBufferManager : public singleton<CBufferManager<TBuffer, TFormat, Cap, GrowthStep>>,
                       public CDeviceObject {
 public:
  typedef CManagedBuffer<TBuffer, TFormat, Cap, GrowthStep> TManagedBuffer;
  typedef std::shared_ptr<TManagedBuffer> TManagedBufferPtr;

  // A block: one shared Direct3D buffer and the logical buffers laid out in it.
  struct TBufferInfo {
    ~TBufferInfo();

    // Brings the Direct3D buffer up to date with the logical buffers.
    void UpdateManagedBuffers();
    // Drops the Direct3D buffer; every live logical buffer goes out of date.
    void ReleaseBuffer();

    uint32_t m_uDataSize = 0;
    uint32_t m_uAllocatedSize = 0;
    DWORD m_dwUsage = 0;
    D3DPOOL m_Pool = D3DPOOL_DEFAULT;
    TFormat m_Format = TFormat();
    TBuffer m_pBuffer = nullptr;
    uint32_t m_uStride = 0;
    uint32_t m_uCount = 0;
    std::vector<std::weak_ptr<TManagedBuffer>> m_Buffers;
  };
  typedef std::shared_ptr<TBufferInfo> TBufferInfoPtr;

  CBufferManager() = default;
  ~CBufferManager() override;

  // A new logical buffer of size bytes, placed in a block; null (and one log
  // line) when the format gives elements of no size.
  TManagedBufferPtr CreateManagedBuffer(uint32_t size, TFormat format, DWORD usage, D3DPOOL pool,
                                        bool separate, const std::string &name);
  void PlaceManagedBuffer(const TManagedBufferPtr &buffer);
  void OnDeviceLost() override;

  // The blocks in creation order.
  const std::vector<TBufferInfoPtr> &GetBlocks() const { return m_Blocks; }

 private:
  std::vector<TBufferInfoPtr> m_Blocks;
};

template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
class CManagedBuffer {
 public:
  typedef CBufferManager<TBuffer, TFormat, Cap, GrowthStep> TManager;
  typedef typename TManager::TBufferInfo TBufferInfo;

  CManagedBuffer(uint32_t size, TFormat format, DWORD usage, D3DPOOL pool, bool separate,
                 const std::string &name);

  // The first byte of the system-memory copy (null for a buffer of size 0).
  // With modify set the buffer goes out of date; the bytes written into the
  // copy are uploaded by the next Update.
  void *Lock(bool modify);
  void Update();
  // The block's Direct3D buffer (no reference added), after an Update.
  TBuffer GetBuffer();
  // Byte offset inside that buffer (vertex buffers), after an Update.
  uint32_t GetOffset();
  // First index inside that buffer (index buffers), after an Update.
  uint32_t GetStartIndex();

  uint32_t GetCount() const { return m_uCount; }
  uint32_t GetStride() const { return m_uStride; }
  TFormat GetFormat() const { return m_Format; }
  DWORD GetUsage() const { return m_dwUsage; }
  D3DPOOL GetPool() const { return m_Pool; }
  bool IsSeparate() const { return m_bSeparate; }
  uint32_t GetSize() const { return (uint32_t)m_Data.size(); }
  bool IsUpToDate() const { return m_bUpToDate; }
  const std::string &GetName() const { return m_sName; }
  // False once the manager that placed the buffer was destroyed.
  bool HasBlock() const { return !m_BufferInfo.expired(); }

  void SetBufferInfo(const std::shared_ptr<TBufferInfo> &info) { m_BufferInfo = info; }

 private:
  friend TManager;
  friend TBufferInfo;

  std::vector<uint8_t, TAligned16Allocator<uint8_t>> m_Data;
  std::weak_ptr<TBufferInfo> m_BufferInfo;
  TBuffer m_pBuffer = nullptr;
  uint32_t m_uOffset = 0;
  bool m_bUpToDate = false;
  bool m_bSeparate = false;
  TFormat m_Format;
  DWORD m_dwUsage;
  D3DPOOL m_Pool;
  uint32_t m_uStride = 0;
  uint32_t m_uCount = 0;
  std::string m_sName;
};

typedef CBufferManager<IDirect3DVertexBuffer9 *, DWORD, 4294967295u, 5000> CVertexBufferManager;
typedef CBufferManager<IDirect3DIndexBuffer9 *, D3DFORMAT, 1000000, 40000> CIndexBufferManager;
typedef CVertexBufferManager::TManagedBuffer CManagedVertexBuffer;
typedef CIndexBufferManager::TManagedBuffer CManagedIndexBuffer;
typedef std::shared_ptr<CManagedVertexBuffer> CManagedVertexBufferPtr;
typedef std::shared_ptr<CManagedIndexBuffer> CManagedIndexBufferPtr;

extern template class CBufferManager<IDirect3DVertexBuffer9 *, DWORD, 4294967295u, 5000>;
extern template class CBufferManager<IDirect3DIndexBuffer9 *, D3DFORMAT, 1000000, 40000>;
extern template class CManagedBuffer<IDirect3DVertexBuffer9 *, DWORD, 4294967295u, 5000>;
extern template class CManagedBuffer<IDirect3DIndexBuffer9 *, D3DFORMAT, 1000000, 40000>;
