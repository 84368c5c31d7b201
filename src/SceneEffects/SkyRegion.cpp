/*
 * Finds the screen rectangle that can show sky above a given elevation. A 17 by 65 grid of points
 * across the viewport is unprojected through the inverse view-projection, and each point's ray is
 * tested against the lowest elevation (in radians, with z up). The cells that touch a sky point
 * are bounded, widened by one cell and converted to pixels. The function returns false, leaving
 * the full viewport, when the matrix cannot be inverted, and returns an empty rectangle at the
 * viewport's top-left when no point sees sky.
 */
#include "Engine/SceneEffects/SkyRegion.h"

#include <algorithm>
#include <cmath>

namespace {

// Finer across rows: the horizon mostly runs across the screen.
constexpr int kColumns = 16, kRows = 64;

}  // namespace

bool FindSkyRegion(const D3DXMATRIX &view, const D3DXMATRIX &projection, const D3DVIEWPORT9 &viewport,
                   float lowestElevation, RECT *region) {
  const LONG left = static_cast<LONG>(viewport.X), top = static_cast<LONG>(viewport.Y);
  const LONG right = left + static_cast<LONG>(viewport.Width), bottom = top + static_cast<LONG>(viewport.Height);
  *region = {left, top, right, bottom};
  D3DXMATRIX viewProjection = view * projection, inverse;
  if (!D3DXMatrixInverse(&inverse, nullptr, &viewProjection)) return false;

  // Which grid corners see the sky: the ray from the near plane through the
  // middle of the depth range must rise above the lowest elevation.
  const float sinLowest = std::sin(lowestElevation);
  // kColumns + 1 by kRows + 1 samples: row 0 is the top (y = 1) and column 0 the left (x = -1).
  bool sky[kRows + 1][kColumns + 1];
  for (int j = 0; j <= kRows; ++j)
    for (int i = 0; i <= kColumns; ++i) {
      const float x = 2.0f * i / kColumns - 1.0f, y = 1.0f - 2.0f * j / kRows;
      const D3DXVECTOR4 nearPoint(x, y, 0.0f, 1.0f), midPoint(x, y, 0.5f, 1.0f);
      D3DXVECTOR4 a, b;
      D3DXVec4Transform(&a, &nearPoint, &inverse);
      D3DXVec4Transform(&b, &midPoint, &inverse);
      bool up = false;
      // A zero w leaves the point marked as ground rather than dividing by it.
      if (a.w != 0.0f && b.w != 0.0f) {
        const D3DXVECTOR3 ray(b.x / b.w - a.x / a.w, b.y / b.w - a.y / a.w, b.z / b.w - a.z / a.w);
        const float length = D3DXVec3Length(&ray);
        // ray.z / length is the sine of the ray's elevation, so this keeps rays at or above
        // lowestElevation without an arcsine.
        up = length > 0.0f && ray.z >= sinLowest * length;
      }
      sky[j][i] = up;
    }

  // The bounds start inverted, so cellRight stays -1 when no cell has a sky corner.
  int cellLeft = kColumns, cellTop = kRows, cellRight = -1, cellBottom = -1;
  for (int j = 0; j < kRows; ++j)
    for (int i = 0; i < kColumns; ++i)
      if (sky[j][i] || sky[j][i + 1] || sky[j + 1][i] || sky[j + 1][i + 1]) {
        cellLeft = std::min(cellLeft, i);
        cellRight = std::max(cellRight, i);
        cellTop = std::min(cellTop, j);
        cellBottom = std::max(cellBottom, j);
      }
  if (cellRight < 0) {
    *region = {left, top, left, top};
    return true;
  }
  // Adds a one-cell margin, clamped to the grid, because sky between samples is known only to
  // within one cell.
  cellLeft = std::max(0, cellLeft - 1);
  cellTop = std::max(0, cellTop - 1);
  cellRight = std::min(kColumns - 1, cellRight + 1);
  cellBottom = std::min(kRows - 1, cellBottom + 1);
  // Grid lines fall between pixels: round outwards.
  auto floorAt = [](LONG from, DWORD size, int cell, int cells) {
    // Integer division floors: for width 1000 at cell 3 of 16, 3000 / 16 = 187.
    return from + static_cast<LONG>(size * cell / cells);
  };
  auto ceilAt = [](LONG from, DWORD size, int cell, int cells) {
    // Adding cells - 1 first rounds up: (3000 + 15) / 16 = 188.
    return from + static_cast<LONG>((size * cell + cells - 1) / cells);
  };
  region->left = floorAt(left, viewport.Width, cellLeft, kColumns);
  region->top = floorAt(top, viewport.Height, cellTop, kRows);
  // cellRight + 1 is the grid line after the last cell, so the right and bottom edges are
  // exclusive.
  region->right = ceilAt(left, viewport.Width, cellRight + 1, kColumns);
  region->bottom = ceilAt(top, viewport.Height, cellBottom + 1, kRows);
  return true;
}
