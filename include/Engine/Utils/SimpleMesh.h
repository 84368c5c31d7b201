#pragma once
// A batch of debug geometry of one vertex type and one primitive type: the
// vertices and 32-bit indices collected on the CPU, uploaded into shared
// dynamic buffers and drawn with one indexed call. Collecting needs no
// device; uploading and drawing are built with the text library.
#include <d3d9.h>

#include <cstdint>
#include <memory>
#include <vector>

template <class TBuffer, class TFormat, uint32_t Cap, uint32_t GrowthStep>
class CManagedBuffer;
class CDeviceStateManager;

template <class TVertex, D3DPRIMITIVETYPE Primitive, DWORD FVF>
class SimpleMesh {
 public:
  typedef std::shared_ptr<CManagedBuffer<IDirect3DVertexBuffer9 *, DWORD, 4294967295u, 5000>>
      TVertexBufferPtr;
  typedef std::shared_ptr<CManagedBuffer<IDirect3DIndexBuffer9 *, D3DFORMAT, 1000000, 40000>> TIndexBufferPtr;

  uint32_t AddVertex(const TVertex &vertex) {
    m_Vertices.push_back(vertex);
    return static_cast<uint32_t>(m_Vertices.size() - 1);
  }
  void AddIndex(uint32_t index) { m_Indices.push_back(index); }
  // Drops the geometry; the buffers are kept.
  void Clear() {
    m_Vertices.clear();
    m_Indices.clear();
  }
  int GetVertexCount() const { return static_cast<int>(m_Vertices.size()); }
  int GetIndexCount() const { return static_cast<int>(m_Indices.size()); }
  const std::vector<TVertex> &GetVertices() const { return m_Vertices; }
  const std::vector<uint32_t> &GetIndices() const { return m_Indices; }
  int GetVertexCapacity() const { return m_iVertexCapacity; }
  int GetIndexCapacity() const { return m_iIndexCapacity; }

  void UpdateBuffers(int vertexCount, int indexCount);
  void Update();
  void Render();

 private:
  std::vector<TVertex> m_Vertices;
  std::vector<uint32_t> m_Indices;
  IDirect3DDevice9 *m_pDevice = nullptr;
  TVertexBufferPtr m_pVertexBuffer;
  TIndexBufferPtr m_pIndexBuffer;
  CDeviceStateManager *m_pStateManager = nullptr;
  int32_t m_iVertexCapacity = 0;
  int32_t m_iIndexCapacity = 0;
};
