/*
 * Computes the byte offsets of the normal, diffuse, specular and texture-coordinate fields of an
 * FVF vertex by walking the fields in the fixed FVF order and adding each field's size.
 */
#include "MeshLayout.h"

namespace MeshLayout {

FvfLayout GetFvfLayout(DWORD fvf) {
  FvfLayout layout;
  int offset = 0;
  // An unknown position type counts as 0 bytes.
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      offset = 12;
      break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW:
    case D3DFVF_XYZB1:
      offset = 16;
      break;
    case D3DFVF_XYZB2:
      offset = 20;
      break;
    case D3DFVF_XYZB3:
      offset = 24;
      break;
    case D3DFVF_XYZB4:
      offset = 28;
      break;
    case D3DFVF_XYZB5:
      offset = 32;
      break;
    default:
      break;
  }
  if (fvf & D3DFVF_NORMAL) {
    layout.normal = offset;
    offset += 12;
  }
  // Point size takes 4 bytes but has no offset field.
  if (fvf & D3DFVF_PSIZE) offset += 4;
  if (fvf & D3DFVF_DIFFUSE) {
    layout.diffuse = offset;
    offset += 4;
  }
  if (fvf & D3DFVF_SPECULAR) {
    layout.specular = offset;
    offset += 4;
  }
  layout.texCoordCount = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  if (layout.texCoordCount > 8) layout.texCoordCount = 8;
  for (int t = 0; t < layout.texCoordCount; ++t) {
    layout.texCoord[t] = offset;
    static const int kFloats[4] = {2, 3, 4, 1};
    // Two format bits per set, starting at bit 16, give its float count; for example,
    // XYZ|NORMAL|TEX1 with 2D coordinates puts texCoord[0] at 24.
    offset += 4 * kFloats[(fvf >> (16 + 2 * t)) & 3];
  }
  return layout;
}

}  // namespace MeshLayout
