#pragma once
// D3DFORMAT and its OpenGL counterpart, sizes and pitches.
#include "common.h"

namespace d3d9 {

struct FormatInfo {
  D3DFORMAT format;
  GLenum internalFormat;  // 0: not a texture format here
  GLenum glFormat;
  GLenum glType;
  UINT bytesPerPixel;  // of a block for compressed formats
  bool compressed;     // 4x4 blocks
  bool depth;
  bool stencil;
  bool renderTarget;  // usable as a colour render target
  GLint swizzle[4];
  // GL keeps the texels in another layout (4 bytes a texel): uploads go
  // through ConvertTexelsToGL.
  bool converted = false;
};

// Null for formats the layer does not know.
const FormatInfo *GetFormatInfo(D3DFORMAT format);

bool IsDepthFormat(D3DFORMAT format);
// Bytes of one row of pixels (of 4x4 blocks for compressed formats).
UINT RowPitch(D3DFORMAT format, UINT width);
// Number of rows of RowPitch bytes that make up a surface of this height.
UINT RowCount(D3DFORMAT format, UINT height);
inline UINT SurfaceBytes(D3DFORMAT format, UINT width, UINT height) {
  return RowPitch(format, width) * RowCount(format, height);
}
// Whether a copy may convert `src` pixels to `dst` (StretchRect and
// CheckDeviceFormatConversion): from a back-buffer or video format to an
// unsigned colour format.
bool CanConvertFormat(D3DFORMAT src, D3DFORMAT dst);
// Rewrites `width` texels of a converted format into its GL layout.
void ConvertTexelsToGL(D3DFORMAT format, const uint8_t *src, uint8_t *dst, UINT width);
// Whether the GL implementation can sample the format.
bool IsTextureFormatSupported(D3DFORMAT format);

// YUY2 and UYVY: two pixels share one U and V.
inline bool IsVideoFormat(D3DFORMAT format) { return format == D3DFMT_YUY2 || format == D3DFMT_UYVY; }

// Converts one row of pixels of a colour format to A8R8G8B8 and back; false
// when the format has no conversion (video formats convert one way only, from
// a row that starts at a pair).
bool ConvertRowToARGB(D3DFORMAT format, const uint8_t *src, uint32_t *dst, UINT width);
bool ConvertRowFromARGB(D3DFORMAT format, const uint32_t *src, uint8_t *dst, UINT width);
// Fills a rectangle of memory laid out with `pitch` in one colour: compressed
// formats by whole 4x4 blocks, video formats by pairs of pixels; false when
// the format has no conversion.
bool FillRect(D3DFORMAT format, uint8_t *bits, UINT pitch, const RECT &rect, D3DCOLOR color);

}  // namespace d3d9
