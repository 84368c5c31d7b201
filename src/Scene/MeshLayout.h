#pragma once
// Byte offsets of the fields of a flexible vertex format.
#include <d3d9.h>

namespace MeshLayout {

struct FvfLayout {
  int normal = -1;
  int diffuse = -1;
  int specular = -1;
  // Offsets of the texture-coordinate sets, -1 for sets the format lacks.
  int texCoord[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int texCoordCount = 0;
};

FvfLayout GetFvfLayout(DWORD fvf);

}  // namespace MeshLayout
