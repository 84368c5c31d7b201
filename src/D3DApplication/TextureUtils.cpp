/*
 * Converts between float colours and the packed bit layouts of a set of uncompressed Direct3D 9
 * formats, and uses them to fill, copy and re-alpha textures and surfaces. GetLayout maps a format
 * to a texel size plus a shift and width per channel. LoadTexel and StoreTexel move a
 * little-endian texel in and out of a 32-bit word, and Decode and Encode read or replace one
 * channel inside that word. The public functions lock a surface or level, find each row through
 * the locked pitch, pass each texel through these helpers and then unlock. For a format GetLayout
 * does not know, they either do nothing or report failure.
 */
#include "Engine/D3DApplication/TextureUtils.h"

#include <cstdint>
#include <cstring>

#include "Engine/D3DApplication/D3DFormatToString.h"
#include "Engine/Utils/Log.h"

namespace {

// One channel of a packed texel, given as its lowest bit and its width. For example, green in
// R5G6B5 is {5, 6}, which covers bits 5 to 10.
struct TField {
  unsigned shift = 0;
  unsigned bits = 0;  // 0: the layout has no such channel
};

// The bytes field doubles as the "handled" flag that every public function tests before touching a
// surface.
struct TLayout {
  unsigned bytes = 0;  // 0: format not handled
  TField r, g, b, a;
};

// Formats that share a bit layout share a case. X8R8G8B8 therefore reports an alpha field at bit
// 24 just as A8R8G8B8 does, and alpha writes land in its unused byte. V8U8 and L6V5U5 place their
// fields into r, g and b by position only, with the lowest field going to r.
TLayout GetLayout(D3DFORMAT format) {
  TLayout l;
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      l.bytes = 4;
      l.r = {16, 8};
      l.g = {8, 8};
      l.b = {0, 8};
      l.a = {24, 8};
      break;
    case D3DFMT_R8G8B8:
      l.bytes = 3;
      l.r = {16, 8};
      l.g = {8, 8};
      l.b = {0, 8};
      break;
    case D3DFMT_R5G6B5:
      l.bytes = 2;
      l.r = {11, 5};
      l.g = {5, 6};
      l.b = {0, 5};
      break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      l.bytes = 2;
      l.r = {10, 5};
      l.g = {5, 5};
      l.b = {0, 5};
      l.a = {15, 1};
      break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      l.bytes = 2;
      l.r = {8, 4};
      l.g = {4, 4};
      l.b = {0, 4};
      l.a = {12, 4};
      break;
    case D3DFMT_A8R3G3B2:
      l.bytes = 2;
      l.r = {5, 3};
      l.g = {2, 3};
      l.b = {0, 2};
      l.a = {8, 8};
      break;
    case D3DFMT_V8U8:
      l.bytes = 2;
      l.r = {0, 8};
      l.g = {8, 8};
      break;
    case D3DFMT_L6V5U5:
      l.bytes = 2;
      l.r = {0, 5};
      l.g = {5, 5};
      l.b = {10, 6};
      break;
    default:
      break;
  }
  return l;
}

// Gives the largest value the field can hold, e.g. 31 for 5 bits. No layout here is wider than 8
// bits, so the shift stays far below 32.
uint32_t Max(const TField &f) { return (1u << f.bits) - 1; }

// Assembles the texel little-endian. For the 3-byte R8G8B8, bytes stored as B, G, R give
// 0x00RRGGBB, which matches the shifts in GetLayout.
uint32_t LoadTexel(const uint8_t *p, unsigned bytes) {
  uint32_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= (uint32_t)p[i] << (8 * i);
  return v;
}

void StoreTexel(uint8_t *p, unsigned bytes, uint32_t v) {
  for (unsigned i = 0; i < bytes; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// Scales a field to 0..1, and an absent field reads as 0. For example, a 6-bit green of 32 gives
// 32/63 ≈ 0.508.
float Decode(uint32_t texel, const TField &f) {
  if (!f.bits) return 0.0f;
  return (float)((texel >> f.shift) & Max(f)) / (float)Max(f);
}

// Stores value (clamped to 0..1) times the field's maximum, truncated.
uint32_t Encode(uint32_t texel, const TField &f, float value) {
  if (!f.bits) return texel;
  if (!(value > 0.0f)) value = 0.0f;  // NaN too
  if (value > 1.0f) value = 1.0f;
  // Truncates rather than rounds. A value of 0.5 in a 5-bit field gives 15.5, stored as 15, and
  // only exactly 1.0 reaches 31.
  uint32_t field = (uint32_t)(value * (float)Max(f));
  if (field > Max(f)) field = Max(f);
  // Clears only this field's bits, so the other channels loaded from the texel keep their values.
  return (texel & ~(Max(f) << f.shift)) | (field << f.shift);
}

// Plain average of the three channels; both WriteLevel and SetSurfaceAlphaFromColour use it as the
// derived alpha.
float Mean(float r, float g, float b) { return (r + g + b) * 0.33333334f; }

// Offsets by x times the texel size within one row only. Rows must come from Row, which steps by
// the locked pitch rather than by width times bytes.
uint8_t *TexelAddress(void *row, const TLayout &l, UINT x) {
  return static_cast<uint8_t *>(row) + x * l.bytes;
}

// Works as a read-modify-write, so alpha and any bits outside the three colour fields keep their
// stored values.
void WriteRGB(void *row, const TLayout &l, UINT x, float r, float g, float b) {
  uint8_t *p = TexelAddress(row, l, x);
  uint32_t v = LoadTexel(p, l.bytes);
  v = Encode(v, l.r, r);
  v = Encode(v, l.g, g);
  v = Encode(v, l.b, b);
  StoreTexel(p, l.bytes, v);
}

// Formats without an alpha field (R8G8B8, R5G6B5, V8U8, L6V5U5) are left untouched.
void WriteAlpha(void *row, const TLayout &l, UINT x, float alpha) {
  if (!l.a.bits) return;
  uint8_t *p = TexelAddress(row, l, x);
  StoreTexel(p, l.bytes, Encode(LoadTexel(p, l.bytes), l.a, alpha));
}

// The pitch can be larger than width times texel size, so rows are always found by stepping the
// pitch.
uint8_t *Row(const D3DLOCKED_RECT &locked, UINT y) {
  return static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch;
}

// Whether the array covers every texel of a width x height level.
bool Covers(const TColourArray &colours, UINT width, UINT height) {
  // The array is indexed [x][y]: the outer vector holds columns and each inner vector holds one
  // column's rows, which may differ in length.
  if (colours.size() < width) return false;
  for (UINT x = 0; x < width; ++x)
    if (colours[x].size() < height) return false;
  return true;
}

// Writes a locked level from the source of colours; texels the array does not
// reach are left alone.
template <class TSource>
void WriteLevel(const D3DLOCKED_RECT &locked, const TLayout &l, UINT width, UINT height, TSource &&source) {
  // Walks column by column. The source returns false to skip a texel. For each texel that is
  // written, alpha becomes the mean of r, g and b rather than a value taken from the source.
  for (UINT x = 0; x < width; ++x)
    for (UINT y = 0; y < height; ++y) {
      D3DXVECTOR3 c(0.0f, 0.0f, 0.0f);
      if (!source(c, x, y)) continue;
      uint8_t *row = Row(locked, y);
      WriteRGB(row, l, x, c.x, c.y, c.z);
      WriteAlpha(row, l, x, Mean(c.x, c.y, c.z));
    }
}

void LogShortArray(const char *function, UINT width, UINT height) {
  LogPrintf(GlobalLog, "%s: colour array smaller than %u x %u; texels outside it are not written\n", function,
            width, height);
}

// Block-compressed formats have no per-texel layout here, so they are refused before any lock.
bool IsDXT(D3DFORMAT format) {
  return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
         format == D3DFMT_DXT5;
}

// One level pair, described; true when copied and of equal size.
bool CopyLevel(IDirect3DSurface9 *destination, const D3DSURFACE_DESC &dd, IDirect3DSurface9 *source,
               const D3DSURFACE_DESC &sd) {
  // Both formats must be handled but need not match, because each texel passes through a float
  // colour.
  const TLayout dl = GetLayout(dd.Format), sl = GetLayout(sd.Format);
  if (!dl.bytes || !sl.bytes) {
    LogPrintf(GlobalLog, "FAILED to copy texture level: %s to %s not handled\n", D3DFormatToString(sd.Format),
              D3DFormatToString(dd.Format));
    return false;
  }
  // Only the overlapping rectangle is copied. For example, copying 256x128 into 128x256 copies
  // 128x128 and then returns false.
  const UINT columns = dd.Width < sd.Width ? dd.Width : sd.Width;
  const UINT rows = dd.Height < sd.Height ? dd.Height : sd.Height;
  D3DLOCKED_RECT destinationLocked, sourceLocked;
  if (FAILED(destination->LockRect(&destinationLocked, nullptr, 0))) {
    LogPrintf(GlobalLog, "FAILED to lock destination texture!\n");
    return false;
  }
  // The destination is already locked at this point, so it is unlocked before returning.
  if (FAILED(source->LockRect(&sourceLocked, nullptr, 0))) {
    LogPrintf(GlobalLog, "FAILED to lock source texture!\n");
    destination->UnlockRect();
    return false;
  }
  for (UINT y = 0; y < rows; ++y) {
    const uint8_t *srow = Row(sourceLocked, y);
    uint8_t *drow = Row(destinationLocked, y);
    for (UINT x = 0; x < columns; ++x) {
      D3DXCOLOR c(0.0f, 0.0f, 0.0f, 0.0f);
      ReadTexel(srow, sd.Format, x, &c);
      // WriteTexel writes only r, g and b, so the destination keeps its previous alpha.
      WriteTexel(drow, dd.Format, x, c);
    }
  }
  destination->UnlockRect();
  source->UnlockRect();
  // The result reports only whether the sizes match; the overlapping texels have been copied
  // either way.
  return dd.Width == sd.Width && dd.Height == sd.Height;
}

}  // namespace

bool IsTexelFormatHandled(D3DFORMAT format) { return GetLayout(format).bytes != 0; }

// Leaves the colour unchanged for an unhandled format or a null pointer. A missing channel decodes
// as 0, so alpha reads 0 for formats without an alpha field.
void ReadTexel(const void *row, D3DFORMAT format, UINT x, D3DXCOLOR *colour) {
  const TLayout l = GetLayout(format);
  if (!l.bytes || !row || !colour) return;
  const uint32_t v = LoadTexel(static_cast<const uint8_t *>(row) + x * l.bytes, l.bytes);
  colour->r = Decode(v, l.r);
  colour->g = Decode(v, l.g);
  colour->b = Decode(v, l.b);
  colour->a = Decode(v, l.a);
}

// colour.a is ignored; only the colour channels are encoded.
void WriteTexel(void *row, D3DFORMAT format, UINT x, const D3DXCOLOR &colour) {
  const TLayout l = GetLayout(format);
  if (!l.bytes || !row) return;
  WriteRGB(row, l, x, colour.r, colour.g, colour.b);
}

bool CopyTextureLevels(IDirect3DTexture9 *destination, IDirect3DTexture9 *source) {
  if (!destination || !source) return false;
  D3DSURFACE_DESC sd;
  // Only level 0 is tested for DXT here; CopyLevel checks each level's format again.
  if (FAILED(source->GetLevelDesc(0, &sd))) return false;
  if (IsDXT(sd.Format)) {
    LogPrintf(GlobalLog, "FAILED to read info from DXT texture!\n");
    return false;
  }
  const DWORD destinationLevels = destination->GetLevelCount(), sourceLevels = source->GetLevelCount();
  // Differing level counts still copy the shared levels, but they make the result false.
  bool result = destinationLevels == sourceLevels;
  const DWORD n = destinationLevels < sourceLevels ? destinationLevels : sourceLevels;
  for (DWORD level = 0; level < n; ++level) {
    IDirect3DSurface9 *ds = nullptr, *ss = nullptr;
    D3DSURFACE_DESC dd, ld;
    // Short-circuit evaluation stops at the first failure, and whichever surfaces were obtained
    // are still released below.
    bool ok = SUCCEEDED(destination->GetSurfaceLevel(level, &ds)) &&
              SUCCEEDED(source->GetSurfaceLevel(level, &ss)) && SUCCEEDED(ds->GetDesc(&dd)) &&
              SUCCEEDED(ss->GetDesc(&ld));
    if (ok) ok = CopyLevel(ds, dd, ss, ld);
    if (ds) ds->Release();
    if (ss) ss->Release();
    result = result && ok;
  }
  return result;
}

bool CopyTextureLevel(IDirect3DSurface9 *destination, IDirect3DSurface9 *source) {
  if (!destination || !source) return false;
  D3DSURFACE_DESC dd, sd;
  if (FAILED(destination->GetDesc(&dd)) || FAILED(source->GetDesc(&sd))) return false;
  return CopyLevel(destination, dd, source, sd);
}

void FillTextureFromData(IDirect3DTexture9 *texture, const TColourArray &colours) {
  if (!texture) return;
  D3DSURFACE_DESC desc;
  // The layout comes from level 0 and is reused for every level.
  if (FAILED(texture->GetLevelDesc(0, &desc))) return;
  const TLayout l = GetLayout(desc.Format);
  if (!l.bytes) return;
  const DWORD levels = texture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    if (FAILED(texture->GetLevelDesc(level, &desc))) continue;
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) continue;
    // A short array is logged once per level, and the texels it does cover are still written.
    if (!Covers(colours, desc.Width, desc.Height))
      LogShortArray("FillTextureFromData", desc.Width, desc.Height);
    WriteLevel(locked, l, desc.Width, desc.Height, [&](D3DXVECTOR3 &c, UINT x, UINT y) {
      // Bounds are checked per texel, so inner vectors of uneven length are handled.
      if (x >= colours.size() || y >= colours[x].size()) return false;
      c = colours[x][y];
      return true;
    });
    texture->UnlockRect(level);
  }
}

void FillTextureFromCallback(IDirect3DTexture9 *texture, const TColourCallback &callback) {
  if (!texture) return;
  if (!callback) {
    LogPrintf(GlobalLog, "FillTextureFromCallback: no colour source given\n");
    return;
  }
  D3DSURFACE_DESC desc;
  if (FAILED(texture->GetLevelDesc(0, &desc))) return;
  const TLayout l = GetLayout(desc.Format);
  if (!l.bytes) return;
  const DWORD levels = texture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    if (FAILED(texture->GetLevelDesc(level, &desc))) continue;
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) continue;
    WriteLevel(locked, l, desc.Width, desc.Height, [&](D3DXVECTOR3 &c, UINT x, UINT y) {
      // Called for every texel of every level, with level, x and y converted to int.
      callback(c, (int)level, (int)x, (int)y);
      return true;
    });
    texture->UnlockRect(level);
  }
}

HRESULT FillSurfaceFromData(IDirect3DSurface9 *surface, const TColourArray &colours) {
  if (!surface) return E_POINTER;
  D3DSURFACE_DESC desc;
  HRESULT hr = surface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  const TLayout l = GetLayout(desc.Format);
  // An unhandled format returns S_OK without writing anything.
  if (!l.bytes) return S_OK;
  D3DLOCKED_RECT locked;
  hr = surface->LockRect(&locked, nullptr, 0);
  if (FAILED(hr)) return hr;
  if (!Covers(colours, desc.Width, desc.Height))
    LogShortArray("FillSurfaceFromData", desc.Width, desc.Height);
  WriteLevel(locked, l, desc.Width, desc.Height, [&](D3DXVECTOR3 &c, UINT x, UINT y) {
    if (x >= colours.size() || y >= colours[x].size()) return false;
    c = colours[x][y];
    return true;
  });
  surface->UnlockRect();
  // At this point hr holds LockRect's success code.
  return hr;
}

// Writes every texel. Unlike WriteTexel, this also writes alpha, taking it from colour.a where the
// format has an alpha field.
HRESULT FillSurfaceWithColour(IDirect3DSurface9 *surface, const D3DXCOLOR &colour) {
  if (!surface) return E_POINTER;
  D3DSURFACE_DESC desc;
  HRESULT hr = surface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  const TLayout l = GetLayout(desc.Format);
  if (!l.bytes) return S_OK;
  D3DLOCKED_RECT locked;
  hr = surface->LockRect(&locked, nullptr, 0);
  if (FAILED(hr)) return hr;
  for (UINT y = 0; y < desc.Height; ++y) {
    uint8_t *row = Row(locked, y);
    for (UINT x = 0; x < desc.Width; ++x) {
      WriteRGB(row, l, x, colour.r, colour.g, colour.b);
      WriteAlpha(row, l, x, colour.a);
    }
  }
  surface->UnlockRect();
  return hr;
}

// Recomputes alpha as the mean of the decoded r, g and b. With A1R5G5B5, truncation sets the 1-bit
// alpha only when that mean reaches 1.
void SetSurfaceAlphaFromColour(IDirect3DSurface9 *surface) {
  if (!surface) return;
  D3DSURFACE_DESC desc;
  if (FAILED(surface->GetDesc(&desc))) return;
  const TLayout l = GetLayout(desc.Format);
  if (!l.bytes || !l.a.bits) return;
  D3DLOCKED_RECT locked;
  if (FAILED(surface->LockRect(&locked, nullptr, 0))) return;
  for (UINT y = 0; y < desc.Height; ++y) {
    uint8_t *row = Row(locked, y);
    for (UINT x = 0; x < desc.Width; ++x) {
      D3DXCOLOR c(0.0f, 0.0f, 0.0f, 0.0f);
      ReadTexel(row, desc.Format, x, &c);
      WriteAlpha(row, l, x, Mean(c.r, c.g, c.b));
    }
  }
  surface->UnlockRect();
}

// Each level's surface is fetched and released in turn; a level whose surface cannot be fetched is
// skipped.
void SetTextureAlphaFromColour(IDirect3DTexture9 *texture) {
  if (!texture) return;
  const DWORD levels = texture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    IDirect3DSurface9 *surface = nullptr;
    if (FAILED(texture->GetSurfaceLevel(level, &surface))) continue;
    SetSurfaceAlphaFromColour(surface);
    surface->Release();
  }
}
