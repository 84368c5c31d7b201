#pragma once
// The water surface mesh with its vertices in world space, drawn with an
// identity world by the water renderer, its depth pass and its froth.
#include <d3d9.h>
#include <d3dx9math.h>

class GeomObject;

class WaterSurfaceBuffers {
 public:
  WaterSurfaceBuffers() = default;
  ~WaterSurfaceBuffers();
  WaterSurfaceBuffers(const WaterSurfaceBuffers &) = delete;
  WaterSurfaceBuffers &operator=(const WaterSurfaceBuffers &) = delete;

  // Copies the first mesh of the object with positions moved to world space.
  // E_FAIL without a device (the position is still stored).
  HRESULT Build(GeomObject *object);
  // One indexed draw with whatever state the caller has set.
  void Draw();
  const D3DXVECTOR3 &GetPosition() const { return m_vPosition; }
  DWORD GetFVF() const { return m_dwFVF; }
  unsigned int GetVertexCount() const { return m_uVertexCount; }
  unsigned int GetTriangleCount() const { return m_uTriangleCount; }
  // The world-space box of the vertices; false before a build with vertices.
  bool GetBounds(D3DXVECTOR3 *min, D3DXVECTOR3 *max) const {
    *min = m_vMin;
    *max = m_vMax;
    return m_bHasBounds;
  }

 private:
  void Release();

  IDirect3DDevice9 *m_pDevice = nullptr;
  // Managed pool: the buffers survive a device reset without a rebuild.
  IDirect3DVertexBuffer9 *m_pVertexBuffer = nullptr;
  IDirect3DIndexBuffer9 *m_pIndexBuffer = nullptr;
  unsigned int m_uStride = 0;
  unsigned int m_uVertexCount = 0;
  unsigned int m_uTriangleCount = 0;
  DWORD m_dwFVF = 0;
  D3DXVECTOR3 m_vPosition{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_vMin{0.0f, 0.0f, 0.0f}, m_vMax{0.0f, 0.0f, 0.0f};
  bool m_bHasBounds = false;
};
