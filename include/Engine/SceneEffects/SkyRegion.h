#pragma once
// The part of the screen the sky can reach. The sky is drawn before the
// ground, so without a limit it fills the whole screen and the ground then
// covers most of it again.
#include <d3d9.h>
#include <d3dx9.h>

// The bounding rectangle, inside `viewport`, of the pixels whose view ray
// rises above `lowestElevation` (radians; negative below the horizon, +Z is
// up). The rays are sampled on a grid and the rectangle is widened by one grid
// cell on each side. Returns false, with the whole viewport in `region`, when
// the view and projection cannot be inverted; an empty `region` means no pixel
// sees the sky.
bool FindSkyRegion(const D3DXMATRIX &view, const D3DXMATRIX &projection, const D3DVIEWPORT9 &viewport,
                   float lowestElevation, RECT *region);
