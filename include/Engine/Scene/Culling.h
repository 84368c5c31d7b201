#pragma once
// Ray and depth helpers of the mesh culling code, and the triangle tree a
// mesh can build to answer ray queries without testing every triangle.
#include <d3dx9math.h>

#include <array>
#include <cstdint>
#include <vector>

// The Moeller-Trumbore test of the line origin + t x direction against the
// triangle a, b, c. Hits behind the origin count; t (when asked) tells them.
bool IntersectRayTriangle(D3DXVECTOR3 &hit, const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c,
                          const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction, float *t = nullptr);

// Sorts a 16-bit triangle list in place by the mean distance of its three
// vertices (the positions of vertices transformed by world) to viewpoint.
void SortTriangleListByDepth(const D3DXVECTOR3 &viewpoint, const D3DXMATRIX &world, bool farthestFirst,
                             const void *vertices, unsigned int vertexCount, unsigned int stride,
                             uint16_t *indices, unsigned int triangleCount);

// a.x + b.y + c.z + d.w
float PlaneDot4(const D3DXPLANE &plane, const D3DXVECTOR4 &vector);

// A cube of the triangle tree: inner nodes have eight children and no
// triangles, leaves hold the triangles that touch their cube.
struct TriangleTreeNode {
  typedef std::array<uint32_t, 3> TTriangle;

  std::vector<TTriangle> triangles;
  std::vector<TriangleTreeNode> children;
  D3DXVECTOR3 center{0.0f, 0.0f, 0.0f};
  float size = 0.0f;

  void Build(const D3DXVECTOR3 &centre, float cubeSize, const std::vector<TTriangle> &candidates,
             const std::vector<D3DXVECTOR3> &positions, int depth);
  // The first hit found, nearer children first; with forwardOnly hits
  // behind the origin are skipped.
  bool IntersectRay(const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction,
                    const std::vector<D3DXVECTOR3> &positions, D3DXVECTOR3 &hit, bool forwardOnly) const;
};

// The tree of one mesh: its root and the positions it indexes.
struct TriangleTree {
  TriangleTreeNode root;
  std::vector<D3DXVECTOR3> positions;
};
