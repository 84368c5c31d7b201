#pragma once
// The debug overlay, as far as the core services feed it: arrows queued as
// triangles for the overlay's next render.
#include <d3dx9math.h>

#include <vector>

class CDebugInfo {
 public:
  struct TTriangle {
    D3DXVECTOR3 m_Points[3];
    D3DXCOLOR m_Color;
  };

  // The process-wide overlay, created on first use.
  static CDebugInfo *GetInstance();

  // A shaft of half-width shaftWidth from `from` to `to` (two crossed quads)
  // and a head of half-width headSize whose tip lies 2 x headSize beyond `to`.
  void AddArrow(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, float headSize, float shaftWidth,
                const D3DXCOLOR &color);

  const std::vector<TTriangle> &GetTriangles() const { return m_Triangles; }
  void Clear() { m_Triangles.clear(); }

 private:
  CDebugInfo() = default;

  void AddTriangle(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c, const D3DXCOLOR &color);

  std::vector<TTriangle> m_Triangles;
};
