/*
 * Copies the first mesh of a scene object into device buffers and draws them as an indexed
 * triangle list. The object's world matrix is baked into the vertex positions, and their
 * world-space bounds are recorded. Build fetches the device on first use and releases any earlier
 * buffers before making new ones. Draw does nothing until both buffers exist, and it sets no
 * vertex format, so the caller must set one.
 */
#include "Engine/SceneEffects/WaterSurfaceBuffers.h"

#include <algorithm>
#include <cstring>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"

WaterSurfaceBuffers::~WaterSurfaceBuffers() { Release(); }

// Can be called repeatedly, since both pointers are cleared after release.
void WaterSurfaceBuffers::Release() {
  if (m_pVertexBuffer) m_pVertexBuffer->Release();
  if (m_pIndexBuffer) m_pIndexBuffer->Release();
  m_pVertexBuffer = nullptr;
  m_pIndexBuffer = nullptr;
}

HRESULT WaterSurfaceBuffers::Build(GeomObject *object) {
  if (!object) return E_FAIL;
  // The position is stored even when the build fails later.
  if (const D3DXVECTOR3 *position = object->GetWorldPosition()) m_vPosition = *position;
  if (!m_pDevice) {
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    m_pDevice = cache ? cache->GetDevice() : nullptr;
  }
  Mesh *mesh = object->GetMesh(0);
  if (!m_pDevice || !mesh) return E_FAIL;
  Release();
  // The count is cut to 16 bits to match the 16-bit indices. For example, 70000 vertices become
  // 4464.
  m_uVertexCount = mesh->GetVertexCount() & 0xFFFFu;
  m_uStride = mesh->GetStride();
  m_dwFVF = mesh->GetVertexFormat();
  m_uTriangleCount = mesh->GetTriangleCount();
  // Each triangle takes six bytes, three 16-bit indices. The minimums of 1 and 2 bytes avoid
  // zero-sized buffers for an empty mesh.
  const UINT vertexBytes = std::max(1u, m_uStride * m_uVertexCount);
  const UINT indexBytes = std::max(2u, m_uTriangleCount * 6);
  HRESULT hr = m_pDevice->CreateVertexBuffer(vertexBytes, D3DUSAGE_WRITEONLY, m_dwFVF, D3DPOOL_MANAGED,
                                             &m_pVertexBuffer, nullptr);
  if (SUCCEEDED(hr))
    hr = m_pDevice->CreateIndexBuffer(indexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                      &m_pIndexBuffer, nullptr);
  // If either creation fails, both buffers are released, so Draw sees neither.
  if (FAILED(hr)) {
    Release();
    return hr;
  }
  const D3DXMATRIX world = object->GetWorldMatrix();
  void *bits = nullptr;
  if (SUCCEEDED(m_pVertexBuffer->Lock(0, 0, &bits, 0))) {
    const Mesh::TVertexBytes &source = mesh->GetVertexData();
    // Copies only as much as both the buffer and the mesh data hold; any remaining buffer bytes
    // are left unset.
    const size_t bytes = std::min<size_t>(vertexBytes, source.size());
    if (bytes) std::memcpy(bits, source.data(), bytes);
    // Positions only: normals and the rest stay as the mesh has them.
    m_bHasBounds = false;
    // Treats the first 12 bytes of each vertex as its position. Only whole vertices that were
    // copied are transformed, and the bounds stay unset if there are none.
    if (m_uStride >= sizeof(D3DXVECTOR3))
      for (unsigned int i = 0; i < m_uVertexCount && (i + 1) * m_uStride <= bytes; ++i) {
        D3DXVECTOR3 *p = reinterpret_cast<D3DXVECTOR3 *>(static_cast<uint8_t *>(bits) + i * m_uStride);
        D3DXVECTOR3 local = *p;
        D3DXVec3TransformCoord(p, &local, &world);
        if (!m_bHasBounds) m_vMin = m_vMax = *p;
        D3DXVec3Minimize(&m_vMin, &m_vMin, p);
        D3DXVec3Maximize(&m_vMax, &m_vMax, p);
        m_bHasBounds = true;
      }
    m_pVertexBuffer->Unlock();
  }
  if (SUCCEEDED(m_pIndexBuffer->Lock(0, 0, &bits, 0))) {
    const Mesh::TIndices &source = mesh->GetIndexData();
    // The byte count is rounded down to a whole number of 16-bit indices.
    const size_t bytes = std::min<size_t>(indexBytes, source.size() * 2) & ~size_t(1);
    if (bytes) std::memcpy(bits, source.data(), bytes);
    m_pIndexBuffer->Unlock();
  }
  // Returns success even when a lock failed and that buffer was left unfilled.
  return S_OK;
}

void WaterSurfaceBuffers::Draw() {
  if (!m_pDevice || !m_pVertexBuffer || !m_pIndexBuffer) return;
  m_pDevice->SetStreamSource(0, m_pVertexBuffer, 0, m_uStride);
  m_pDevice->SetIndices(m_pIndexBuffer);
  m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_uVertexCount, 0, m_uTriangleCount);
}
