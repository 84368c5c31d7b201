#pragma once
// Tangent frames for a triangle list: per-triangle tangents and binormals
// from the texture coordinates, smoothed around each vertex position within
// groups of triangles whose vectors agree, with a vertex split wherever two
// groups meet, then made orthogonal to the vertex normal. On request the
// vertex normals are smoothed the same way first, and triangles whose
// texture coordinates wrap round a cylinder's seam are given copies of
// their vertices on the far side of the seam.
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

class MeshMender {
 public:
  // Fifteen floats per vertex: position, normal, texture coordinates s and
  // t, tangent, binormal and binormal w.
  static const unsigned int kVertexFloats = 15;
  enum Field { POSITION = 0, NORMAL = 3, TEXCOORD = 6, TANGENT = 8, BINORMAL = 11, BINORMAL_W = 14 };

  float m_fMinNormalsCreaseCos = 0.3f;
  float m_fMinTangentsCreaseCos = 0.0f;
  float m_fMinBinormalsCreaseCos = 0.0f;
  // Above 0: larger triangles weigh more in a smoothed normal.
  float m_fWeightNormalsByArea = 0.0f;
  bool m_bUseIndexAdjacency = false;
  // Vertex normals from the faces, smoothed within the crease angle.
  bool m_bComputeNormals = false;
  // Texture coordinates that wrap round a seam (a span above one half
  // across one triangle) are moved past it by one.
  bool m_bFixCylindricalWrapping = false;

  // vertices may grow; indices then refer to the new vertices and remap
  // gives for each vertex the one it was copied from.
  bool Run(std::vector<float> &vertices, std::vector<uint32_t> &indices, std::vector<uint32_t> &remap);

 private:
  enum VectorKind { TANGENTS, BINORMALS, NORMALS };
  struct Triangle {
    uint32_t m_Corners[3];
    float m_Vectors[3][3];  // face tangent, binormal and normal, by VectorKind
    int m_iGroup = -1;
    bool m_bVisited = false;
  };
  typedef std::tuple<uint32_t, uint32_t, uint32_t> TPositionKey;

  void FixCylindricalWrapping(std::vector<uint32_t> &indices);
  void CollectTriangles(const std::vector<uint32_t> &indices);
  void SmoothVectors(const TPositionKey &key, VectorKind kind);
  void SmoothTangents(const TPositionKey &key) { SmoothVectors(key, TANGENTS); }
  void SmoothBinormals(const TPositionKey &key) { SmoothVectors(key, BINORMALS); }
  void SmoothNormals(const TPositionKey &key) { SmoothVectors(key, NORMALS); }
  void GrowSmoothingGroup(int triangle, const std::vector<int> &around, VectorKind kind,
                          std::vector<std::vector<int>> &groups);
  bool SharesEdge(int a, int b) const;
  bool CanSmooth(int a, int b, VectorKind kind) const;
  void FinishFrames();
  TPositionKey KeyOf(uint32_t vertex) const;
  // Appends a copy of vertex and its remap entry; returns the copy.
  uint32_t CopyVertex(uint32_t vertex);

  std::vector<float> *m_pVertices = nullptr;
  std::vector<uint32_t> *m_pRemap = nullptr;
  std::vector<Triangle> m_Triangles;
  std::map<TPositionKey, std::vector<int>> m_Positions;
  uint32_t m_uOriginalCount = 0;
};
