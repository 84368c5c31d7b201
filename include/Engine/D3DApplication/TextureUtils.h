#pragma once
// Texel access for uncompressed surfaces: single texels as normalised
// colours, level copies across formats, fills from arrays, callables or one
// colour, and alpha derived from a texel's colour. Formats other than the
// 8-8-8(-8), 5-6-5, 1-5-5-5, 4-4-4-4, 3-3-2 with 8-bit alpha, V8U8 and
// L6V5U5 layouts are left alone.
#include <d3d9.h>
#include <d3dx9math.h>

#include <functional>
#include <vector>

// Element [x][y] is the colour (red, green, blue) of column x, row y.
typedef std::vector<std::vector<D3DXVECTOR3>> TColourArray;
// Fills the colour of texel (x, y) of the given level.
typedef std::function<void(D3DXVECTOR3 &colour, int level, int x, int y)> TColourCallback;

// Whether the texel functions handle the format.
bool IsTexelFormatHandled(D3DFORMAT format);

// Decodes texel x of a row into colour; unhandled formats leave it untouched.
void ReadTexel(const void *row, D3DFORMAT format, UINT x, D3DXCOLOR *colour);
// Encodes red, green and blue (each clamped to 0..1) into texel x; the alpha
// or X field keeps its bits.
void WriteTexel(void *row, D3DFORMAT format, UINT x, const D3DXCOLOR &colour);

// Copies the colour of every level both textures have; true only when the
// level counts and every level's size match and every level was copied.
bool CopyTextureLevels(IDirect3DTexture9 *destination, IDirect3DTexture9 *source);
bool CopyTextureLevel(IDirect3DSurface9 *destination, IDirect3DSurface9 *source);

// Writes every level from the array or the callable; alpha is the mean of
// red, green and blue.
void FillTextureFromData(IDirect3DTexture9 *texture, const TColourArray &colours);
void FillTextureFromCallback(IDirect3DTexture9 *texture, const TColourCallback &callback);
HRESULT FillSurfaceFromData(IDirect3DSurface9 *surface, const TColourArray &colours);
// Writes the colour, alpha included, into every texel.
HRESULT FillSurfaceWithColour(IDirect3DSurface9 *surface, const D3DXCOLOR &colour);

// Every texel's alpha becomes the mean of its red, green and blue.
void SetSurfaceAlphaFromColour(IDirect3DSurface9 *surface);
void SetTextureAlphaFromColour(IDirect3DTexture9 *texture);
