// Uploading and drawing of the debug overlay's geometry batches.
#include "Engine/Utils/SimpleMesh.h"

#include <cstring>
#include <type_traits>

#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/D3DApplication/DeviceStateManager.h"

template <class TVertex, D3DPRIMITIVETYPE Primitive, DWORD FVF>
void SimpleMesh<TVertex, Primitive, FVF>::UpdateBuffers(int vertexCount, int indexCount) {
  static_assert(std::is_same_v<TVertexBufferPtr, CManagedVertexBufferPtr>);
  static_assert(std::is_same_v<TIndexBufferPtr, CManagedIndexBufferPtr>);
  if (!m_pStateManager) m_pStateManager = CDeviceStateManager::GetInstance();
  // Buffers whose manager is gone are made again.
  if (m_pVertexBuffer && !m_pVertexBuffer->HasBlock()) m_iVertexCapacity = 0;
  if (m_pIndexBuffer && !m_pIndexBuffer->HasBlock()) m_iIndexCapacity = 0;
  if (m_iVertexCapacity < vertexCount) {
    m_iVertexCapacity = static_cast<int32_t>(vertexCount * 1.2);
    m_pVertexBuffer = CVertexBufferManager::GetInstance()->CreateManagedBuffer(
        static_cast<uint32_t>(m_iVertexCapacity * sizeof(TVertex)), FVF,
        D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "SimpleMesh");
  }
  if (m_iIndexCapacity < indexCount) {
    m_iIndexCapacity = static_cast<int32_t>(indexCount * 1.2);
    m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateManagedBuffer(
        static_cast<uint32_t>(m_iIndexCapacity * 4), D3DFMT_INDEX32, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
        D3DPOOL_DEFAULT, false, "SimpleMesh");
  }
}

template <class TVertex, D3DPRIMITIVETYPE Primitive, DWORD FVF>
void SimpleMesh<TVertex, Primitive, FVF>::Update() {
  if (m_Vertices.empty() || m_Indices.empty()) return;
  UpdateBuffers(GetVertexCount(), GetIndexCount());
  if (void *v = m_pVertexBuffer ? m_pVertexBuffer->Lock(true) : nullptr)
    std::memcpy(v, m_Vertices.data(), m_Vertices.size() * sizeof(TVertex));
  if (void *i = m_pIndexBuffer ? m_pIndexBuffer->Lock(true) : nullptr)
    std::memcpy(i, m_Indices.data(), m_Indices.size() * sizeof(uint32_t));
}

template <class TVertex, D3DPRIMITIVETYPE Primitive, DWORD FVF>
void SimpleMesh<TVertex, Primitive, FVF>::Render() {
  if (m_Vertices.empty() || m_Indices.empty()) return;
  if (!m_pStateManager) m_pStateManager = CDeviceStateManager::GetInstance();
  if (!m_pDevice || m_pDevice != m_pStateManager->GetDevice()) m_pDevice = m_pStateManager->GetDevice();
  if (!m_pDevice) return;
  Update();
  if (!m_pVertexBuffer || !m_pIndexBuffer) return;
  IDirect3DVertexBuffer9 *vertexBuffer = m_pVertexBuffer->GetBuffer();
  IDirect3DIndexBuffer9 *indexBuffer = m_pIndexBuffer->GetBuffer();
  if (!vertexBuffer || !indexBuffer) return;
  m_pDevice->SetStreamSource(0, vertexBuffer, m_pVertexBuffer->GetOffset(), sizeof(TVertex));
  m_pDevice->SetIndices(indexBuffer);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetFVF(FVF);
  const UINT count = Primitive == D3DPT_LINELIST ? m_Indices.size() / 2 : m_Indices.size() / 3;
  if (count == 0) return;
  m_pDevice->DrawIndexedPrimitive(Primitive, 0, 0, static_cast<UINT>(m_Vertices.size()),
                                  m_pIndexBuffer->GetStartIndex(), count);
}

template class SimpleMesh<CDebugInfo::TLineVertex, D3DPT_LINELIST, D3DFVF_XYZ | D3DFVF_DIFFUSE>;
template class SimpleMesh<CDebugInfo::TScreenVertex, D3DPT_LINELIST, D3DFVF_XYZRHW | D3DFVF_DIFFUSE>;
template class SimpleMesh<CDebugInfo::TLineVertex, D3DPT_TRIANGLELIST, D3DFVF_XYZ | D3DFVF_DIFFUSE>;
