/*
 * Packs many small CPU-side vertex or index buffers into shared Direct3D 9 buffers (blocks) and
 * uploads them lazily. CBufferManager::CreateManagedBuffer builds a CManagedBuffer that holds its
 * own bytes. It places it into the first block with the same format, usage and pool that stays
 * within the Cap element count, or else into a new block. Callers write through Lock(true), which
 * marks the buffer stale. GetBuffer, GetOffset and GetStartIndex call Update, which has the block
 * grow its GPU buffer when needed and copy stale ranges in. Blocks hold logical buffers only
 * weakly and the manager owns the blocks, so either side may go first; OnDeviceLost drops every
 * GPU buffer so the next Update recreates it.
 */
#include "Engine/D3DApplication/BufferManager.h"

#include <dxerr.h>

#include <cstring>
#include <type_traits>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"

namespace {

// Picks the vertex or index branch of each helper at compile time; any buffer type other than a
// vertex buffer pointer takes the index branch.
template <class TBuffer>
constexpr bool kIsVertex = std::is_same_v<TBuffer, IDirect3DVertexBuffer9 *>;

// Gives the fixed function label used in the creation-failure log line, one per instantiation.
template <class TBuffer>
const char *UpdateName() {
  if constexpr (kIsVertex<TBuffer>)
    return "CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,5000>::TBufferInfo::"
           "UpdateManagedBuffers";
  else
    return "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
           "UpdateManagedBuffers";
}

// Tells the device state manager that a block's buffer of length bytes is gone, so its tracked
// vertex or index memory total drops; it pairs with the tracked creation in CreateBuffer.
template <class TBuffer>
void ReleaseMemory(uint32_t length) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  if constexpr (kIsVertex<TBuffer>)
    cache->ReleaseVertexBufferMemory(length);
  else
    cache->ReleaseIndexBufferMemory(length);
}

// Creates the GPU buffer through the state manager so the allocation is counted; buffer receives
// the interface only when the call succeeds.
template <class TBuffer, class TFormat>
HRESULT CreateBuffer(uint32_t length, DWORD usage, TFormat format, D3DPOOL pool, TBuffer *buffer) {
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  if constexpr (kIsVertex<TBuffer>)
    return cache->CreateVertexBufferTracked(length, usage, format, pool, buffer);
  else
    return cache->CreateIndexBufferTracked(length, usage, format, pool, buffer);
}

// Bytes per element: a vertex size from the vertex format code, or an index size from a D3DFORMAT.
template <class TBuffer, class TFormat>
uint32_t ElementSize(TFormat format) {
  if constexpr (kIsVertex<TBuffer>)
    return GetVertexSize(format);
  else
    return GetIndexSize(format);
}

}  // namespace

// ---------------------------------------------------------------------------
// Logical buffers

template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
CManagedBuffer<TBuffer, TFormat, Cap, GrowthStep>::CManagedBuffer(uint32_t size, TFormat format, DWORD usage,
                                                                  D3DPOOL pool, bool separate,
                                                                  const std::string &name)
    : m_Data(size, 0),
      m_bSeparate(separate),
      m_Format(format),
      m_dwUsage(usage),
      m_Pool(pool),
      m_uStride(ElementSize<TBuffer>(format)),
      m_sName(name) {
  // The element count truncates: 100 bytes with a 32-byte stride give 3. A zero stride gives a
  // count of 0 instead of dividing by zero.
  m_uCount = m_uStride ? size / m_uStride : 0;
}

template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
void *CManagedBuffer<TBuffer, TFormat, Cap, GrowthStep>::Lock(bool modify) {
  // A zero-size buffer has no storage to hand out, so callers must handle nullptr.
  if (m_Data.empty()) return nullptr;
  // Only a modifying lock marks the data stale. The flag is set before the caller writes, so the
  // next Update uploads whatever is written through the returned pointer.
  if (modify) m_bUpToDate = false;
  return m_Data.data();
}

template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
void CManagedBuffer<TBuffer, TFormat, Cap, GrowthStep>::Update() {
  if (m_bUpToDate) return;
  // The block uploads all its members at once. If the block is gone, nothing happens and the
  // buffer stays stale.
  if (std::shared_ptr<TBufferInfo> info = m_BufferInfo.lock()) info->UpdateManagedBuffers();
}

template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
TBuffer CManagedBuffer<TBuffer, TFormat, Cap, GrowthStep>::GetBuffer() {
  Update();
  // The buffer belonged to the block: without the block it is gone.
  if (m_BufferInfo.expired()) return nullptr;
  // Null until the block has uploaded this buffer once, and again after a device loss until the
  // next successful Update.
  return m_pBuffer;
}

template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
uint32_t CManagedBuffer<TBuffer, TFormat, Cap, GrowthStep>::GetOffset() {
  Update();
  return m_uOffset;
}

template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
uint32_t CManagedBuffer<TBuffer, TFormat, Cap, GrowthStep>::GetStartIndex() {
  Update();
  // Gives the offset in elements for draws that take a base index: offset 320 with stride 32 gives
  // 10.
  return m_uStride ? m_uOffset / m_uStride : 0;
}

// ---------------------------------------------------------------------------
// Blocks

template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
CBufferManager<TBuffer, TFormat, Cap, GrowthStep>::TBufferInfo::~TBufferInfo() {
  // The counters keep the size: the manager is going away with its blocks.
  if (m_pBuffer) m_pBuffer->Release();
  m_pBuffer = nullptr;
}

// Frees the block's GPU buffer and undoes its memory accounting. Members get a null buffer and a
// stale flag, which UpdateManagedBuffers reads as "everything from this member on must be
// rewritten".
template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
void CBufferManager<TBuffer, TFormat, Cap, GrowthStep>::TBufferInfo::ReleaseBuffer() {
  if (!m_pBuffer) return;
  // Must run before m_uAllocatedSize is cleared, since it reports that size.
  ReleaseMemory<TBuffer>(m_uAllocatedSize);
  // A zero allocation makes the next UpdateManagedBuffers treat any data as too large and create a
  // fresh buffer.
  m_uAllocatedSize = 0;
  m_pBuffer->Release();
  m_pBuffer = nullptr;
  for (auto &weak : m_Buffers) {
    if (std::shared_ptr<TManagedBuffer> buffer = weak.lock()) {
      buffer->m_bUpToDate = false;
      buffer->m_pBuffer = nullptr;
    }
  }
}

// Brings the block's GPU buffer in line with its members. It first (re)creates the buffer when the
// data outgrew it. It then picks the byte range to rewrite: all data for new or dynamic buffers,
// otherwise from the first stale member to the last one. Finally it copies members into that
// range, setting each one's buffer and offset, and drops expired members it meets.
template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
void CBufferManager<TBuffer, TFormat, Cap, GrowthStep>::TBufferInfo::UpdateManagedBuffers() {
  bool created = false;
  if (m_uDataSize > m_uAllocatedSize) {
    ReleaseBuffer();
    // Size grows in whole granules of GrowthStep elements, always with room to spare. Stride 32
    // and 5000 give 160000-byte granules, so 200000 bytes of data get 2 * 160000 = 320000, and
    // exactly 160000 bytes also get 320000.
    const uint64_t granule = (uint64_t)m_uStride * GrowthStep;
    const uint64_t length = (m_uDataSize / granule + 1) * granule;
    TBuffer buffer = nullptr;
    // A length beyond 32 bits is reported as out of memory instead of being truncated by the cast.
    HRESULT hr = length > 0xFFFFFFFFu
                     ? E_OUTOFMEMORY
                     : CreateBuffer<TBuffer>((uint32_t)length, m_dwUsage, m_Format, m_Pool, &buffer);
    if (FAILED(hr)) {
      LogPrintf(GlobalLog, "FAILED to create buffer: %s (%s)\n", UpdateName<TBuffer>(), DXGetErrorString(hr));
      // The old buffer is already released, so the block has no GPU buffer and every later Update
      // retries the creation.
      return;
    }
    m_pBuffer = buffer;
    m_uAllocatedSize = (uint32_t)length;
    created = true;
  }
  // Reached with no buffer when an empty block has nothing to allocate, such as after a device
  // loss.
  if (!m_pBuffer) return;

  const bool dynamic = (m_dwUsage & D3DUSAGE_DYNAMIC) != 0;
  // Dynamic buffers are always rewritten whole with DISCARD, so the driver can give fresh memory
  // instead of waiting for the GPU.
  const DWORD flags = dynamic ? D3DLOCK_DISCARD : 0;
  uint32_t rangeStart = 0, rangeEnd = m_uDataSize;
  size_t first = 0;
  // A buffer that already existed gets a partial rewrite. The scan below walks the members in
  // order, adding up their sizes as offsets, to find where rewriting must start and end.
  if (!created && !dynamic) {
    bool whole = false, metOutOfDate = false;
    uint32_t offset = 0;
    for (size_t i = 0; i < m_Buffers.size(); ++i) {
      std::shared_ptr<TManagedBuffer> buffer = m_Buffers[i].lock();
      // An expired member leaves a gap. Erasing it shifts every later member, so the whole block
      // is rewritten from member 0.
      if (!buffer) {
        whole = true;
        break;
      }
      // A member with no buffer (new, or reset by ReleaseBuffer) means later members cannot be
      // trusted either, so the range runs to the end of the data.
      if (!buffer->m_pBuffer) {
        if (!metOutOfDate) {
          rangeStart = offset;
          first = i;
        }
        rangeEnd = m_uDataSize;
        metOutOfDate = true;
        break;
      }
      if (!buffer->m_bUpToDate) {
        if (!metOutOfDate) {
          rangeStart = offset;
          first = i;
          metOutOfDate = true;
        }
        // The range ends at the last stale member. With sizes A 100 current, B 50 stale, C 200
        // current and D 30 stale, it covers bytes 100..380 from member 1, so the unchanged C is
        // copied again.
        rangeEnd = offset + buffer->GetSize();
      }
      offset += buffer->GetSize();
    }
    if (whole) {
      rangeStart = 0;
      rangeEnd = m_uDataSize;
      first = 0;
    } else if (!metOutOfDate) {
      // Nothing is stale, so no lock is taken.
      return;
    }
  }

  const uint32_t length = rangeEnd - rangeStart;
  uint8_t *target = nullptr;
  if (length > 0) {
    void *locked = nullptr;
    // Locks only the bytes being rewritten; a failed lock leaves every member stale for the next
    // try.
    if (FAILED(m_pBuffer->Lock(rangeStart, length, &locked, flags)) || !locked) return;
    target = static_cast<uint8_t *>(locked);
  }

  bool compacted = false;
  uint32_t written = 0;
  size_t i = first;
  while (i < m_Buffers.size()) {
    std::shared_ptr<TManagedBuffer> buffer = m_Buffers[i].lock();
    if (!buffer) {
      // Expired entries past the end of the range are left for a later pass.
      if (written >= length) break;
      // Erasing keeps i on the following entry; the block totals are rebuilt after the loop.
      m_Buffers.erase(m_Buffers.begin() + i);
      compacted = true;
      continue;
    }
    // Empty buffers cost nothing: they are placed even at the end of the range.
    if (written >= length && buffer->GetSize() > 0) break;
    // Each placed member gets the shared GPU buffer and its byte offset in it, and is marked
    // current.
    buffer->m_pBuffer = m_pBuffer;
    buffer->m_uOffset = rangeStart + written;
    if (buffer->GetSize() > 0) std::memcpy(target + written, buffer->m_Data.data(), buffer->GetSize());
    buffer->m_bUpToDate = true;
    written += buffer->GetSize();
    ++i;
  }

  if (length > 0) m_pBuffer->Unlock();

  // Erased entries still counted in m_uDataSize and m_uCount, so both are recounted from the live
  // members, freeing room that PlaceManagedBuffer can reuse.
  if (compacted) {
    m_uDataSize = 0;
    m_uCount = 0;
    for (auto &weak : m_Buffers) {
      if (std::shared_ptr<TManagedBuffer> buffer = weak.lock()) {
        m_uDataSize += buffer->GetSize();
        m_uCount += buffer->GetCount();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Managers

template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
CBufferManager<TBuffer, TFormat, Cap, GrowthStep>::~CBufferManager() {
  // Logical buffers may outlive the manager: they see their block expire.
  m_Blocks.clear();
}

// A format with element size 0 is refused up front, which keeps every stride used for counts and
// growth granules nonzero.
template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
typename CBufferManager<TBuffer, TFormat, Cap, GrowthStep>::TManagedBufferPtr
CBufferManager<TBuffer, TFormat, Cap, GrowthStep>::CreateManagedBuffer(uint32_t size, TFormat format,
                                                                       DWORD usage, D3DPOOL pool,
                                                                       bool separate,
                                                                       const std::string &name) {
  if (ElementSize<TBuffer>(format) == 0) {
    LogPrintf(GlobalLog, "FAILED to create buffer %s: format 0x%x has no element size\n", name.c_str(),
              (unsigned)format);
    return nullptr;
  }
  D3DCAPS9 *caps = CDeviceStateManager::GetInstance()->GetCaps();
  // Without stream offset support the device cannot bind a stream at a nonzero byte offset, so
  // sharing is turned off for every buffer.
  if (!(caps->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET)) separate = true;
  TManagedBufferPtr buffer = std::make_shared<TManagedBuffer>(size, format, usage, pool, separate, name);
  PlaceManagedBuffer(buffer);
  return buffer;
}

// First fit over blocks with equal format, usage and pool. The count sum uses 64 bits because the
// vertex manager's Cap is the full 32-bit range. The block's data size grows at once, but nothing
// is uploaded until an Update. The member is appended last, so existing offsets stay valid.
template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
void CBufferManager<TBuffer, TFormat, Cap, GrowthStep>::PlaceManagedBuffer(const TManagedBufferPtr &buffer) {
  if (!buffer->IsSeparate()) {
    for (const TBufferInfoPtr &block : m_Blocks) {
      if (block->m_Format != buffer->GetFormat() || block->m_dwUsage != buffer->GetUsage() ||
          block->m_Pool != buffer->GetPool())
        continue;
      if ((uint64_t)block->m_uCount + buffer->GetCount() > Cap) continue;
      block->m_uDataSize += buffer->GetSize();
      block->m_uCount += buffer->GetCount();
      block->m_Buffers.push_back(buffer);
      buffer->SetBufferInfo(block);
      return;
    }
  }
  // A new block copies the buffer's settings; its GPU buffer is created on the first Update.
  TBufferInfoPtr block = std::make_shared<TBufferInfo>();
  block->m_uDataSize = buffer->GetSize();
  block->m_uCount = buffer->GetCount();
  block->m_dwUsage = buffer->GetUsage();
  block->m_Pool = buffer->GetPool();
  block->m_Format = buffer->GetFormat();
  block->m_uStride = buffer->GetStride();
  block->m_Buffers.push_back(buffer);
  m_Blocks.push_back(block);
  buffer->SetBufferInfo(block);
}

// Blocks and logical buffers survive with their CPU data; each block's next Update recreates its
// buffer and rewrites everything.
template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
void CBufferManager<TBuffer, TFormat, Cap, GrowthStep>::OnDeviceLost() {
  for (const TBufferInfoPtr &block : m_Blocks) block->ReleaseBuffer();
}

// The member templates are defined only in this file, so these explicit instantiations are the
// only combinations other files can link against.
template class CBufferManager<IDirect3DVertexBuffer9 *, DWORD, 4294967295u, 5000>;
template class CBufferManager<IDirect3DIndexBuffer9 *, D3DFORMAT, 1000000, 40000>;
template class CManagedBuffer<IDirect3DVertexBuffer9 *, DWORD, 4294967295u, 5000>;
template class CManagedBuffer<IDirect3DIndexBuffer9 *, D3DFORMAT, 1000000, 40000>;
