/*
 * Gathers debug triangles in one shared instance and builds arrows from them: two crossed
 * triangles for the head and two crossed quads, each split into two triangles, for the shaft.
 */
#include "Engine/DebugInfo.h"

#include <cmath>

CDebugInfo *CDebugInfo::GetInstance() {
  // Built on the first call; every caller shares it.
  static CDebugInfo s_Instance;
  return &s_Instance;
}

void CDebugInfo::AddTriangle(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c,
                             const D3DXCOLOR &color) {
  m_Triangles.push_back(TTriangle{{a, b, c}, color});
}

void CDebugInfo::AddArrow(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, float headSize, float shaftWidth,
                          const D3DXCOLOR &color) {
  D3DXVECTOR3 d = to - from;
  D3DXVec3Normalize(&d, &d);
  // Two axes across the arrow, taken from the z axis unless the arrow points
  // along it (up or down).
  const D3DXVECTOR3 side =
      std::fabs(d.z) < 0.99f ? D3DXVECTOR3(0.0f, 0.0f, 1.0f) : D3DXVECTOR3(0.0f, 1.0f, 0.0f);
  D3DXVECTOR3 u, w;
  D3DXVec3Cross(&u, &d, &side);
  D3DXVec3Normalize(&u, &u);
  D3DXVec3Cross(&w, &d, &u);
  D3DXVec3Normalize(&w, &w);

  const float h = headSize;
  // The tip sits 2·headSize past to, so headSize 0.5 adds one unit to the arrow's length.
  const D3DXVECTOR3 tip = to + 2.0f * headSize * d;
  AddTriangle(to - u * h, to + u * h, tip, color);
  AddTriangle(to - w * h, to + w * h, tip, color);

  const float s = shaftWidth;
  for (const D3DXVECTOR3 &axis : {u, w}) {
    AddTriangle(from - axis * s, from + axis * s, to + axis * s, color);
    AddTriangle(to + axis * s, to - axis * s, from - axis * s, color);
  }
}
