#pragma once
// Cuts a triangle list to the view frustum: triangles inside are kept, those
// crossing a plane become fans over new vertices at the crossings. The output
// goes to two shared dynamic buffers named "FrustumClipping" and holds at most
// 1.5 times the source's vertices and indices; triangles that no longer fit
// are left out.
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/Utils/Geometry.h"

class CFrustumClipper {
 public:
  CFrustumClipper(const std::shared_ptr<TVertexBlock> &vertices, const TIndexBlock &indices);

  // Clips against the frustum of world x the cached view x projection.
  void Clip(const D3DXMATRIX &world);

  // Null when the source had nothing to hold.
  CIndexBufferManager::TManagedBufferPtr GetIndexBuffer() const { return m_pOutputIndices; }
  CVertexBufferManager::TManagedBufferPtr GetVertexBuffer() const { return m_pOutputVertices; }

  int GetIndexCapacity() const { return m_iIndexCapacity; }
  int GetVertexCapacity() const { return m_iVertexCapacity; }
  int GetVertexWriteCount() const { return m_iVertexWriteCount; }
  int GetOutputIndexCount() const { return m_iOutputIndexCount; }
  // Triangles left out of the last clip for want of room.
  int GetSkippedTriangleCount() const { return m_iSkippedTriangles; }

 private:
  static const int kPolygonCapacity = 30;

  bool ClipTriangle(const D3DXPLANE *planes, const uint16_t *triangle);
  int AddCrossing(int r, int s, float distR, float distS);
  D3DXVECTOR3 PositionOf(int index) const;

  int m_iIndexCapacity;
  int m_iVertexCapacity;
  int m_iSourceVertexCount;
  int m_iSourceIndexCount;
  std::shared_ptr<TVertexBlock> m_pSourceVertices;
  std::vector<uint16_t> m_SourceIndices;
  int m_iVertexWriteCount = 0;
  int m_iOutputIndexCount = 0;
  CIndexBufferManager::TManagedBufferPtr m_pOutputIndices;
  CVertexBufferManager::TManagedBufferPtr m_pOutputVertices;
  TVertexLayout m_Layout;
  int m_iStride;
  int m_iSkippedTriangles = 0;
  // The output buffers' memory while a clip runs.
  uint8_t *m_pVertexData = nullptr;
  uint16_t *m_pIndexData = nullptr;

  // Polygon work lists shared by every clipper (main thread only).
  static uint16_t s_Polygon[2][kPolygonCapacity];
};
