// D3DX texture functions: textures and surfaces from image files, filtering, saving.
#include <d3dx9.h>
#include <dxerr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include <platform/files.h>

#include "image.h"

using namespace d3dx9;

namespace {

// Quality passed to EncodeJpeg when D3DXSaveSurfaceToFileA writes a JPEG.
const int kJpegQuality = 90;

// Smallest power of two at or above v, capped at 2^31 so the shift cannot overflow. 0 and 1 give
// 1, 300 gives 512, and anything above 2^31 gives 2^31.
uint32_t RoundUpPow2(uint32_t v) {
  uint32_t p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

// Treats 0 and D3DX_DEFAULT alike as "no size given".
bool IsDefaultSize(UINT v) { return v == 0 || v == D3DX_DEFAULT; }

// A requested edge: D3DX_DEFAULT and 0 round the file's edge up to a power of
// two, D3DX_DEFAULT_NONPOW2 and D3DX_FROM_FILE keep it.
uint32_t ResolveEdge(UINT requested, uint32_t fileEdge) {
  // Example: a 300-pixel edge with a request of 0 becomes 512.
  if (IsDefaultSize(requested)) return RoundUpPow2(fileEdge);
  if (requested == D3DX_DEFAULT_NONPOW2 || requested == D3DX_FROM_FILE) return fileEdge;
  // An explicit size is taken as given; FillFace later scales the image to it.
  return requested;
}

// Fits a size to what the device can hold.
void FitToCaps(IDirect3DDevice9 *device, bool cube, uint32_t &width, uint32_t &height) {
  // When the caps cannot be read, the size is left untouched.
  D3DCAPS9 caps;
  if (FAILED(device->GetDeviceCaps(&caps))) return;
  // Cube maps follow the cube power-of-two cap only. 2D textures are rounded only when POW2 is set
  // without NONPOW2CONDITIONAL, since that pairing allows other sizes.
  bool pow2 = cube ? (caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2) != 0
                   : (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0 &&
                         !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
  if (pow2) {
    width = RoundUpPow2(width);
    height = RoundUpPow2(height);
  }
  // Rounding comes before clamping. Example: 300x200 on a power-of-two device with 256 limits
  // becomes 512x256, then 256x256.
  if (caps.MaxTextureWidth && width > caps.MaxTextureWidth) width = caps.MaxTextureWidth;
  if (caps.MaxTextureHeight && height > caps.MaxTextureHeight) height = caps.MaxTextureHeight;
  // Square-only devices get the longer of the two clamped edges on both sides.
  if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) width = height = std::max(width, height);
}

// The values that mean "use the file's own format".
bool IsFileFormat(D3DFORMAT format) {
  return format == D3DFMT_UNKNOWN || format == D3DFMT_FROM_FILE || static_cast<UINT>(format) == D3DX_DEFAULT;
}

// The requested format when the device takes it, else the nearest common one.
D3DFORMAT ChooseFormat(IDirect3DDevice9 *device, D3DFORMAT format, DWORD usage, D3DRESOURCETYPE type) {
  IDirect3D9 *d3d = nullptr;
  // Without the Direct3D object nothing can be checked, so the request is returned unchanged.
  if (FAILED(device->GetDirect3D(&d3d)) || !d3d) return format;
  D3DDEVICE_CREATION_PARAMETERS params;
  D3DDISPLAYMODE mode;
  D3DFORMAT chosen = format;
  // Support is checked against the adapter's current display-mode format, which CheckDeviceFormat
  // needs as its adapter format.
  if (SUCCEEDED(device->GetCreationParameters(&params)) &&
      SUCCEEDED(d3d->GetAdapterDisplayMode(params.AdapterOrdinal, &mode))) {
    auto supported = [&](D3DFORMAT f) {
      return SUCCEEDED(
          d3d->CheckDeviceFormat(params.AdapterOrdinal, params.DeviceType, mode.Format, usage, type, f));
    };
    // When neither fallback is supported, `chosen` keeps the original request and the device call
    // later decides.
    if (!supported(format)) {
      // Formats with alpha keep it; opaque ones take the cheaper opaque format first.
      const D3DFORMAT fallbacks[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
      bool alpha = FormatHasAlpha(static_cast<uint32_t>(format));
      for (D3DFORMAT f : fallbacks) {
        // A format that FormatHasAlpha reports as having alpha skips X8R8G8B8 and can only fall
        // back to A8R8G8B8.
        if (alpha && f == D3DFMT_X8R8G8B8) continue;
        if (supported(f)) {
          chosen = f;
          break;
        }
      }
    }
  }
  // GetDirect3D added a reference, which is given back here on every path that got the object.
  d3d->Release();
  return chosen;
}

// The scaling part of a D3DX filter value; D3DX_DEFAULT and unknown values give `fallback`.
DWORD ImageFilterOf(DWORD filter, DWORD fallback) {
  // Only the low byte names the filter kind; the flag bits above it are dropped. Example:
  // D3DX_FILTER_LINEAR | D3DX_FILTER_MIRROR gives D3DX_FILTER_LINEAR, while 0 gives `fallback`.
  DWORD f = filter & 0xFF;
  return (filter != D3DX_DEFAULT && f >= D3DX_FILTER_NONE && f <= D3DX_FILTER_BOX) ? f : fallback;
}

void ApplyColourKey(ArgbPixels &argb, D3DCOLOR key) {
  // A key of 0 turns keying off. Otherwise only texels that match the key in all four channels
  // become 0, transparent black.
  if (key == 0) return;
  for (uint32_t &c : argb)
    if (c == key) c = 0;
}

// A null info pointer is allowed and skipped. Depth is always 1 because volume images are not
// described.
void FillImageInfo(const Image &image, D3DXIMAGE_INFO *info) {
  if (!info) return;
  info->Width = image.width;
  info->Height = image.height;
  info->Depth = 1;
  info->MipLevels = image.levels;
  info->Format = static_cast<D3DFORMAT>(image.fileFormat);
  info->ResourceType = image.cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;
  info->ImageFileFormat = static_cast<D3DXIMAGE_FILEFORMAT>(image.fileType);
}

// Decoder errors are logged under the public function's name; the decoder's result is passed back
// unchanged as the HRESULT.
HRESULT Decode(const char *caller, LPCVOID data, UINT size, Image &image) {
  int32_t hr = DecodeImage(data, size, image);
  if (hr != kResultOk) ImageLog("%s: %s (%s)", caller, LastDecodeError(), DXGetErrorStringA(hr));
  return hr;
}

// Converts one stored surface from the image's own format to ARGB, using its stored pitch.
ArgbPixels SurfaceArgb(const Image &image, const ImageSurface &s) {
  ArgbPixels argb;
  ReadArgb(s.bytes.data(), s.pitch, image.format, s.width, s.height, argb);
  return argb;
}

// Locks one level (of one face) for writing; the unlock call undoes it.
typedef std::function<HRESULT(UINT level, D3DLOCKED_RECT *locked)> LockLevel;
typedef std::function<void(UINT level)> UnlockLevel;

HRESULT WriteLevel(const LockLevel &lock, const UnlockLevel &unlock, UINT level, D3DFORMAT format,
                   uint32_t width, uint32_t height, const ArgbPixels *argb, const ImageSurface *raw) {
  D3DLOCKED_RECT locked;
  HRESULT hr = lock(level, &locked);
  // A failed lock returns at once, so unlock is only called after a successful lock.
  if (FAILED(hr)) return hr;
  uint8_t *dst = static_cast<uint8_t *>(locked.pBits);
  bool ok = true;
  if (raw) {
    // Block formats are copied one row of 4x4 blocks at a time. Example: height 10 gives (10 + 3)
    // / 4 = 3 block rows.
    uint32_t rows = IsBlockFormat(format) ? (height + 3) / 4 : height;
    uint32_t rowBytes = FormatRowBytes(format, width);
    // Rows are copied one at a time because the locked pitch and the stored pitch can differ; only
    // FormatRowBytes bytes of each row are copied.
    for (uint32_t y = 0; y < rows; ++y)
      memcpy(dst + static_cast<size_t>(y) * locked.Pitch,
             raw->bytes.data() + static_cast<size_t>(y) * raw->pitch, rowBytes);
  } else {
    ok = WriteArgb(argb->data(), width, height, format, dst, static_cast<uint32_t>(locked.Pitch));
  }
  // The level is unlocked whether or not the conversion succeeded; a failed WriteArgb becomes
  // D3DERR_INVALIDCALL.
  unlock(level);
  return ok ? D3D_OK : D3DERR_INVALIDCALL;
}

// Fills `levels` levels of one face from one face of the image: stored levels
// are copied as they are when sizes and format agree, everything else is
// converted, scaled with `filter` and mipmapped with `mipFilter`.
HRESULT FillFace(const Image &image, uint32_t face, D3DFORMAT format, uint32_t width, uint32_t height,
                 UINT levels, DWORD filter, DWORD mipFilter, D3DCOLOR colourKey, const LockLevel &lock,
                 const UnlockLevel &unlock) {
  // The first stored level of the requested size, if any (a DDS whose top levels are skipped).
  uint32_t first = image.levels;
  // If no stored level matches the requested size, `first` stays at image.levels and every level
  // is generated from level 0.
  for (uint32_t l = 0; l < image.levels; ++l) {
    const ImageSurface &s = image.Surface(face, l);
    if (s.width == width && s.height == height) {
      first = l;
      break;
    }
  }
  // Stored levels are skipped when a colour key is set, because keying needs the texels in ARGB.
  bool stored = first < image.levels && colourKey == 0;
  ArgbPixels previous;
  uint32_t pw = 0, ph = 0;
  for (UINT level = 0; level < levels; ++level) {
    // Each level halves both edges, never below 1. Example: 256x64 at level 7 is 2x1.
    uint32_t w = std::max(1u, width >> level), h = std::max(1u, height >> level);
    const ImageSurface *source = nullptr;
    if (stored && first + level < image.levels) source = &image.Surface(face, first + level);
    HRESULT hr;
    // Same size and same format: the stored bytes go in without conversion. `previous` is cleared
    // so the next generated level knows to read this one back.
    if (source && static_cast<uint32_t>(format) == image.format) {
      hr = WriteLevel(lock, unlock, level, format, w, h, nullptr, source);
      previous.clear();
    } else {
      ArgbPixels argb;
      // A stored level of another format is converted, not scaled, since its size already matches.
      if (source) {
        argb = SurfaceArgb(image, *source);
      } else if (level == 0) {
        const ImageSurface &top = image.Surface(face, 0);
        argb = SurfaceArgb(image, top);
        ApplyColourKey(argb, colourKey);
        argb = ResizeArgb(argb, top.width, top.height, w, h, filter);
      } else {
        // Only reached after a raw copy, which implies `stored`, so first + level - 1 is the level
        // just written.
        if (previous.empty()) {
          // The level above was copied raw: read it back from the image.
          const ImageSurface &above = image.Surface(face, first + level - 1);
          previous = SurfaceArgb(image, above);
          pw = above.width;
          ph = above.height;
        }
        // Exact halving (with a floor of 1) uses HalveArgb unless a point or no filter is asked
        // for; any other step resizes. Example: 5x3 to 2x1 counts as halving.
        bool halving = w == std::max(1u, pw / 2) && h == std::max(1u, ph / 2);
        argb = (halving && mipFilter != D3DX_FILTER_POINT && mipFilter != D3DX_FILTER_NONE)
                   ? HalveArgb(previous, pw, ph)
                   : ResizeArgb(previous, pw, ph, w, h, mipFilter);
      }
      hr = WriteLevel(lock, unlock, level, format, w, h, &argb, nullptr);
      // This level's texels become the source of the next one.
      previous.swap(argb);
    }
    pw = w;
    ph = h;
    // The first failed level stops the fill; lower levels stay unwritten.
    if (FAILED(hr)) return hr;
  }
  return D3D_OK;
}

// 0 and D3DX_DEFAULT ask for the full chain. D3DX_FROM_FILE takes the image's level count, or 1
// with no image. Any other request is capped at FullMipCount for the size.
UINT ResolveLevels(UINT requested, uint32_t width, uint32_t height, const Image *image) {
  UINT full = FullMipCount(width, height);
  if (requested == 0 || requested == D3DX_DEFAULT) return full;
  if (requested == D3DX_FROM_FILE) return image ? std::min<UINT>(image->levels, full) : 1;
  return std::min(requested, full);
}

HRESULT CreateTextureFromImage(const char *caller, IDirect3DDevice9 *device, const Image &image, UINT width,
                               UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               DWORD filter, DWORD mipFilter, D3DCOLOR colourKey,
                               IDirect3DTexture9 **texture) {
  // Each edge is resolved against the file first and then fitted to the device, so the final size
  // can differ from both the request and the file.
  uint32_t w = ResolveEdge(width, image.width), h = ResolveEdge(height, image.height);
  FitToCaps(device, false, w, h);
  if (IsFileFormat(format)) format = static_cast<D3DFORMAT>(image.format);
  format = ChooseFormat(device, format, usage, D3DRTYPE_TEXTURE);
  // After the device fallback, the format must still be one the image code can write, or nothing
  // is created.
  if (!IsConvertibleFormat(static_cast<uint32_t>(format))) {
    ImageLog("%s: format %u is not supported", caller, static_cast<unsigned>(format));
    return D3DERR_INVALIDCALL;
  }
  UINT levels = ResolveLevels(mipLevels, w, h, &image);
  IDirect3DTexture9 *created = nullptr;
  HRESULT hr = device->CreateTexture(w, h, levels, usage, format, pool, &created, nullptr);
  if (FAILED(hr) || !created) {
    ImageLog("%s: CreateTexture %ux%u failed: %s", caller, w, h, DXGetErrorStringA(hr));
    return FAILED(hr) ? hr : D3DERR_INVALIDCALL;
  }
  // The level count the texture actually has is used from here on, so the staging copy and the
  // fill match it.
  levels = created->GetLevelCount();
  // DEFAULT-pool textures other than dynamic ones cannot be locked: fill a
  // system-memory copy and send it to the device.
  IDirect3DTexture9 *filled = created;
  // The staging copy is needed because these textures cannot be locked.
  bool staged = pool == D3DPOOL_DEFAULT && !(usage & D3DUSAGE_DYNAMIC);
  if (staged) {
    filled = nullptr;
    // The staging texture has the same size, levels and format, so UpdateTexture can copy it
    // straight across.
    hr = device->CreateTexture(w, h, levels, 0, format, D3DPOOL_SYSTEMMEM, &filled, nullptr);
  }
  if (SUCCEEDED(hr)) {
    // The lambdas capture `filled` by reference and are used only while it is alive.
    LockLevel lock = [&](UINT level, D3DLOCKED_RECT *locked) {
      return filled->LockRect(level, locked, nullptr, 0);
    };
    UnlockLevel unlock = [&](UINT level) { filled->UnlockRect(level); };
    // The defaults are a triangle filter for scaling and a box filter for mip levels.
    hr = FillFace(image, 0, format, w, h, levels, ImageFilterOf(filter, D3DX_FILTER_TRIANGLE),
                  ImageFilterOf(mipFilter, D3DX_FILTER_BOX), colourKey, lock, unlock);
  }
  if (staged && filled) {
    // The copy to the device happens only if the fill succeeded; the staging texture is released
    // either way.
    if (SUCCEEDED(hr)) hr = device->UpdateTexture(filled, created);
    filled->Release();
  }
  if (FAILED(hr)) {
    ImageLog("%s: filling the texture failed: %s", caller, DXGetErrorStringA(hr));
    // On failure the new texture is released and *texture keeps the null the public functions set
    // first.
    created->Release();
    return hr;
  }
  *texture = created;
  return D3D_OK;
}

// Appends the file to `bytes` in 64 KiB chunks; fails when the file cannot be opened or a read
// error occurs.
bool ReadFileBytes(LPCSTR path, std::string &bytes) {
  FILE *in = PlatformFOpen(path, "rb");
  if (!in) return false;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) bytes.append(buffer, n);
  bool ok = !ferror(in);
  fclose(in);
  return ok;
}

bool FindResourceBytes(HMODULE module, LPCSTR name, const void *&data, UINT &size) {
  // RCDATA is tried before BITMAP; the first resource that gives data and a non-zero size wins.
  for (LPCSTR type : {RT_RCDATA, RT_BITMAP}) {
    HRSRC info = FindResourceA(module, name, type);
    if (!info) continue;
    HGLOBAL handle = LoadResource(module, info);
    data = handle ? LockResource(handle) : nullptr;
    size = SizeofResource(module, info);
    if (data && size) return true;
  }
  return false;
}

// The rectangle, or the whole surface when none is given; false when it does not fit.
bool ResolveRect(const RECT *rect, uint32_t width, uint32_t height, RECT &out) {
  // Without a rectangle the whole surface is used, so later size arithmetic can always use `out`.
  if (!rect) {
    out = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    return true;
  }
  out = *rect;
  // Right and bottom are exclusive, and empty or inverted rectangles fail. Example: on a 4x4
  // surface {0,0,4,4} fits and {2,0,5,4} does not.
  return out.left >= 0 && out.top >= 0 && out.left < out.right && out.top < out.bottom &&
         static_cast<uint32_t>(out.right) <= width && static_cast<uint32_t>(out.bottom) <= height;
}

// `width` is the row length of the source texels, and `r` must already be checked with
// ResolveRect. Example: r = {1,2,3,4} with width 10 copies 2 rows of 2, starting at index 21.
ArgbPixels Crop(const ArgbPixels &argb, uint32_t width, const RECT &r) {
  uint32_t w = static_cast<uint32_t>(r.right - r.left), h = static_cast<uint32_t>(r.bottom - r.top);
  ArgbPixels out(static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    std::copy_n(argb.begin() + static_cast<long>((r.top + y) * width + r.left), w,
                out.begin() + static_cast<long>(y * w));
  return out;
}

// Writes ARGB texels (scaled to fit) into a rectangle of a surface.
HRESULT LoadArgbIntoSurface(const char *caller, IDirect3DSurface9 *surface, const RECT *destRect,
                            ArgbPixels argb, uint32_t width, uint32_t height, DWORD filter) {
  D3DSURFACE_DESC desc;
  HRESULT hr = surface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  RECT r;
  if (!ResolveRect(destRect, desc.Width, desc.Height, r)) {
    ImageLog("%s: the destination rectangle is outside the surface", caller);
    return D3DERR_INVALIDCALL;
  }
  uint32_t format = static_cast<uint32_t>(desc.Format);
  if (!IsConvertibleFormat(format)) {
    ImageLog("%s: format %u is not supported", caller, format);
    return D3DERR_INVALIDCALL;
  }
  uint32_t rw = static_cast<uint32_t>(r.right - r.left), rh = static_cast<uint32_t>(r.bottom - r.top);
  // The texels are scaled to the destination rectangle, not to the surface.
  argb = ResizeArgb(argb, width, height, rw, rh, ImageFilterOf(filter, D3DX_FILTER_TRIANGLE));
  D3DLOCKED_RECT locked;
  // The whole surface is locked, and the rectangle is found through its offsets below.
  hr = surface->LockRect(&locked, nullptr, 0);
  if (FAILED(hr)) {
    ImageLog("%s: the surface could not be locked: %s", caller, DXGetErrorStringA(hr));
    return hr;
  }
  uint8_t *bits = static_cast<uint8_t *>(locked.pBits);
  uint32_t pitch = static_cast<uint32_t>(locked.Pitch);
  bool whole = rw == desc.Width && rh == desc.Height;
  if (whole) {
    WriteArgb(argb.data(), rw, rh, format, bits, pitch);
  } else if (!IsBlockFormat(format)) {
    WriteArgb(
        argb.data(), rw, rh, format,
        bits + static_cast<size_t>(r.top) * pitch + static_cast<size_t>(r.left) * FormatUnitBytes(format),
        pitch);
  } else {
    // Blocks: decode the whole surface, paste, encode again.
    ArgbPixels all;
    ReadArgb(bits, pitch, format, desc.Width, desc.Height, all);
    for (uint32_t y = 0; y < rh; ++y)
      std::copy_n(argb.begin() + static_cast<long>(y * rw), rw,
                  all.begin() + static_cast<long>((r.top + y) * desc.Width + r.left));
    WriteArgb(all.data(), desc.Width, desc.Height, format, bits, pitch);
  }
  // Reached only after a successful lock, so every lock is matched by one unlock.
  surface->UnlockRect();
  return D3D_OK;
}

// Runs `body` and turns std::bad_alloc from the image code into a logged E_OUTOFMEMORY; other
// exceptions pass through.
template <typename F>
HRESULT Guarded(const char *caller, F body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    ImageLog("%s: out of memory", caller);
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize,
                                                D3DXIMAGE_INFO *pSrcInfo) {
  static const char kCaller[] = "D3DXGetImageInfoFromFileInMemory";
  if (!pSrcData || SrcDataSize == 0 || !pSrcInfo) {
    ImageLog("%s: invalid arguments", kCaller);
    return D3DERR_INVALIDCALL;
  }
  return Guarded(kCaller, [&]() -> HRESULT {
    Image image;
    // Only the header is described, not decoded, and the info is filled only on success.
    int32_t hr = DescribeImage(pSrcData, SrcDataSize, image);
    if (hr != kResultOk) ImageLog("%s: %s (%s)", kCaller, LastDecodeError(), DXGetErrorStringA(hr));
    if (SUCCEEDED(hr)) FillImageInfo(image, pSrcInfo);
    return hr;
  });
}

HRESULT WINAPI D3DXCreateTexture(LPDIRECT3DDEVICE9 pDevice, UINT Width, UINT Height, UINT MipLevels,
                                 DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, LPDIRECT3DTEXTURE9 *ppTexture) {
  // The output pointer is checked before it is cleared, so a null one is never written.
  if (!pDevice || !ppTexture) {
    ImageLog("D3DXCreateTexture: invalid arguments");
    return D3DERR_INVALIDCALL;
  }
  *ppTexture = nullptr;
  // With no file to size from, a missing size becomes 256 before the device limits are applied.
  uint32_t w = IsDefaultSize(Width) ? 256 : Width, h = IsDefaultSize(Height) ? 256 : Height;
  FitToCaps(pDevice, false, w, h);
  // "From file" formats have no file here, so they mean A8R8G8B8.
  if (IsFileFormat(Format)) Format = D3DFMT_A8R8G8B8;
  Format = ChooseFormat(pDevice, Format, Usage, D3DRTYPE_TEXTURE);
  // With no image, D3DX_FROM_FILE levels resolve to 1.
  HRESULT hr = pDevice->CreateTexture(w, h, ResolveLevels(MipLevels, w, h, nullptr), Usage, Format, Pool,
                                      ppTexture, nullptr);
  if (FAILED(hr)) ImageLog("D3DXCreateTexture: CreateTexture %ux%u failed: %s", w, h, DXGetErrorStringA(hr));
  return hr;
}

HRESULT WINAPI D3DXCreateCubeTexture(LPDIRECT3DDEVICE9 pDevice, UINT Size, UINT MipLevels, DWORD Usage,
                                     D3DFORMAT Format, D3DPOOL Pool, LPDIRECT3DCUBETEXTURE9 *ppCubeTexture) {
  if (!pDevice || !ppCubeTexture) {
    ImageLog("D3DXCreateCubeTexture: invalid arguments");
    return D3DERR_INVALIDCALL;
  }
  *ppCubeTexture = nullptr;
  // A cube has one edge; `h` only lets FitToCaps apply its rules, and it is not used afterwards.
  uint32_t w = IsDefaultSize(Size) ? 256 : Size, h = w;
  FitToCaps(pDevice, true, w, h);
  if (IsFileFormat(Format)) Format = D3DFMT_A8R8G8B8;
  Format = ChooseFormat(pDevice, Format, Usage, D3DRTYPE_CUBETEXTURE);
  HRESULT hr = pDevice->CreateCubeTexture(w, ResolveLevels(MipLevels, w, w, nullptr), Usage, Format, Pool,
                                          ppCubeTexture, nullptr);
  if (FAILED(hr))
    ImageLog("D3DXCreateCubeTexture: CreateCubeTexture %u failed: %s", w, DXGetErrorStringA(hr));
  return hr;
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData,
                                                   UINT SrcDataSize, UINT Width, UINT Height, UINT MipLevels,
                                                   DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                   DWORD MipFilter, D3DCOLOR ColorKey,
                                                   D3DXIMAGE_INFO *pSrcInfo, PALETTEENTRY * /*pPalette*/,
                                                   LPDIRECT3DTEXTURE9 *ppTexture) {
  static const char kCaller[] = "D3DXCreateTextureFromFileInMemoryEx";
  if (!pDevice || !pSrcData || SrcDataSize == 0 || !ppTexture) {
    ImageLog("%s: invalid arguments", kCaller);
    return D3DERR_INVALIDCALL;
  }
  *ppTexture = nullptr;
  return Guarded(kCaller, [&]() -> HRESULT {
    Image image;
    HRESULT hr = Decode(kCaller, pSrcData, SrcDataSize, image);
    if (FAILED(hr)) return hr;
    // The info is filled before the texture is made, so it is set even when creation fails later.
    FillImageInfo(image, pSrcInfo);
    return CreateTextureFromImage(kCaller, pDevice, image, Width, Height, MipLevels, Usage, Format, Pool,
                                  Filter, MipFilter, ColorKey, ppTexture);
  });
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData,
                                                 UINT SrcDataSize, LPDIRECT3DTEXTURE9 *ppTexture) {
  // Defaults: sizes, levels and filters by D3DX_DEFAULT, the file's format, managed pool and no
  // colour key.
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT,
                                             D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                             D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Width,
                                            UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO *pSrcInfo, PALETTEENTRY *pPalette,
                                            LPDIRECT3DTEXTURE9 *ppTexture) {
  if (!pDevice || !pSrcFile || !ppTexture) {
    ImageLog("D3DXCreateTextureFromFileExA: invalid arguments");
    return D3DERR_INVALIDCALL;
  }
  *ppTexture = nullptr;
  std::string bytes;
  // An empty file fails here as invalid data, before the decoder sees it.
  if (!ReadFileBytes(pSrcFile, bytes) || bytes.empty()) {
    ImageLog("D3DXCreateTextureFromFileExA: \"%s\" could not be read", pSrcFile);
    return D3DXERR_INVALIDDATA;
  }
  // The byte count is cast to UINT, which is the size type the in-memory entry takes.
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, bytes.data(), static_cast<UINT>(bytes.size()), Width,
                                             Height, MipLevels, Usage, Format, Pool, Filter, MipFilter,
                                             ColorKey, pSrcInfo, pPalette, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile,
                                          LPDIRECT3DTEXTURE9 *ppTexture) {
  return D3DXCreateTextureFromFileExA(pDevice, pSrcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                      D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                      nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromResourceExA(LPDIRECT3DDEVICE9 pDevice, HMODULE hSrcModule,
                                                LPCSTR pSrcResource, UINT Width, UINT Height, UINT MipLevels,
                                                DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO *pSrcInfo,
                                                PALETTEENTRY *pPalette, LPDIRECT3DTEXTURE9 *ppTexture) {
  if (!pDevice || !pSrcResource || !ppTexture) {
    ImageLog("D3DXCreateTextureFromResourceExA: invalid arguments");
    return D3DERR_INVALIDCALL;
  }
  *ppTexture = nullptr;
  const void *data = nullptr;
  UINT size = 0;
  // Integer resource ids cannot be printed as text, so they are logged as numbers.
  if (!FindResourceBytes(hSrcModule, pSrcResource, data, size)) {
    if (IS_INTRESOURCE(pSrcResource))
      ImageLog("D3DXCreateTextureFromResourceExA: resource #%u not found",
               static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(pSrcResource)));
    else
      ImageLog("D3DXCreateTextureFromResourceExA: resource \"%s\" not found", pSrcResource);
    return D3DXERR_INVALIDDATA;
  }
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, data, size, Width, Height, MipLevels, Usage, Format,
                                             Pool, Filter, MipFilter, ColorKey, pSrcInfo, pPalette,
                                             ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromResourceA(LPDIRECT3DDEVICE9 pDevice, HMODULE hSrcModule,
                                              LPCSTR pSrcResource, LPDIRECT3DTEXTURE9 *ppTexture) {
  return D3DXCreateTextureFromResourceExA(pDevice, hSrcModule, pSrcResource, D3DX_DEFAULT, D3DX_DEFAULT,
                                          D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                          D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData,
                                                       UINT SrcDataSize, UINT Size, UINT MipLevels,
                                                       DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                       DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                       D3DXIMAGE_INFO *pSrcInfo, PALETTEENTRY * /*pPalette*/,
                                                       LPDIRECT3DCUBETEXTURE9 *ppCubeTexture) {
  static const char kCaller[] = "D3DXCreateCubeTextureFromFileInMemoryEx";
  if (!pDevice || !pSrcData || SrcDataSize == 0 || !ppCubeTexture) {
    ImageLog("%s: invalid arguments", kCaller);
    return D3DERR_INVALIDCALL;
  }
  *ppCubeTexture = nullptr;
  return Guarded(kCaller, [&]() -> HRESULT {
    Image image;
    HRESULT hr = Decode(kCaller, pSrcData, SrcDataSize, image);
    if (FAILED(hr)) return hr;
    // Only a cube image can fill a cube texture; a plain image is rejected after it has been
    // decoded.
    if (!image.cube) {
      ImageLog("%s: the image is not a cube map", kCaller);
      return D3DXERR_INVALIDDATA;
    }
    FillImageInfo(image, pSrcInfo);
    // The edge comes from the image's width; FitToCaps can change it, and only `edge` is used
    // afterwards.
    uint32_t edge = ResolveEdge(Size, image.width), other = edge;
    FitToCaps(pDevice, true, edge, other);
    D3DFORMAT format = IsFileFormat(Format) ? static_cast<D3DFORMAT>(image.format) : Format;
    format = ChooseFormat(pDevice, format, Usage, D3DRTYPE_CUBETEXTURE);
    if (!IsConvertibleFormat(static_cast<uint32_t>(format))) {
      ImageLog("%s: format %u is not supported", kCaller, static_cast<unsigned>(format));
      return D3DERR_INVALIDCALL;
    }
    IDirect3DCubeTexture9 *created = nullptr;
    hr = pDevice->CreateCubeTexture(edge, ResolveLevels(MipLevels, edge, edge, &image), Usage, format, Pool,
                                    &created, nullptr);
    if (FAILED(hr) || !created) {
      ImageLog("%s: CreateCubeTexture %u failed: %s", kCaller, edge, DXGetErrorStringA(hr));
      return FAILED(hr) ? hr : D3DERR_INVALIDCALL;
    }
    // As for 2D textures, the level count the cube actually has drives the staging copy and the
    // fill.
    UINT levels = created->GetLevelCount();
    // As for 2D textures, DEFAULT-pool cubes are filled through a system-memory copy.
    IDirect3DCubeTexture9 *filled = created;
    bool staged = Pool == D3DPOOL_DEFAULT && !(Usage & D3DUSAGE_DYNAMIC);
    if (staged) {
      filled = nullptr;
      hr = pDevice->CreateCubeTexture(edge, levels, 0, format, D3DPOOL_SYSTEMMEM, &filled, nullptr);
    }
    // The loop test stops at the first failed face, or at once if the staging cube could not be
    // made.
    for (uint32_t face = 0; face < 6 && SUCCEEDED(hr); ++face) {
      D3DCUBEMAP_FACES f = static_cast<D3DCUBEMAP_FACES>(face);
      // The lambdas capture this face's `f` by reference; they are used only inside this pass of
      // the loop.
      LockLevel lock = [&](UINT level, D3DLOCKED_RECT *locked) {
        return filled->LockRect(f, level, locked, nullptr, 0);
      };
      UnlockLevel unlock = [&](UINT level) { filled->UnlockRect(f, level); };
      hr = FillFace(image, face, format, edge, edge, levels, ImageFilterOf(Filter, D3DX_FILTER_TRIANGLE),
                    ImageFilterOf(MipFilter, D3DX_FILTER_BOX), ColorKey, lock, unlock);
    }
    if (staged && filled) {
      if (SUCCEEDED(hr)) hr = pDevice->UpdateTexture(filled, created);
      filled->Release();
    }
    if (FAILED(hr)) {
      ImageLog("%s: filling the cube texture failed: %s", kCaller, DXGetErrorStringA(hr));
      created->Release();
      return hr;
    }
    *ppCubeTexture = created;
    return D3D_OK;
  });
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData,
                                                     UINT SrcDataSize,
                                                     LPDIRECT3DCUBETEXTURE9 *ppCubeTexture) {
  return D3DXCreateCubeTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT,
                                                 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                 D3DX_DEFAULT, 0, nullptr, nullptr, ppCubeTexture);
}

HRESULT WINAPI D3DXLoadSurfaceFromFileInMemory(LPDIRECT3DSURFACE9 pDestSurface,
                                               const PALETTEENTRY * /*pDestPalette*/, const RECT *pDestRect,
                                               LPCVOID pSrcData, UINT SrcDataSize, const RECT *pSrcRect,
                                               DWORD Filter, D3DCOLOR ColorKey, D3DXIMAGE_INFO *pSrcInfo) {
  static const char kCaller[] = "D3DXLoadSurfaceFromFileInMemory";
  if (!pDestSurface || !pSrcData || SrcDataSize == 0) {
    ImageLog("%s: invalid arguments", kCaller);
    return D3DERR_INVALIDCALL;
  }
  return Guarded(kCaller, [&]() -> HRESULT {
    Image image;
    HRESULT hr = Decode(kCaller, pSrcData, SrcDataSize, image);
    if (FAILED(hr)) return hr;
    // The info is filled as soon as the file decodes, before the rectangle is checked.
    FillImageInfo(image, pSrcInfo);
    RECT r;
    // With no source rectangle, `r` is the whole image, so its size is what gets passed on below.
    if (!ResolveRect(pSrcRect, image.width, image.height, r)) {
      ImageLog("%s: the source rectangle is outside the image", kCaller);
      return D3DERR_INVALIDCALL;
    }
    // Only the top level of the first face is read, and the colour key is applied before cropping.
    ArgbPixels argb = SurfaceArgb(image, image.Surface(0, 0));
    ApplyColourKey(argb, ColorKey);
    if (pSrcRect) argb = Crop(argb, image.width, r);
    return LoadArgbIntoSurface(kCaller, pDestSurface, pDestRect, std::move(argb),
                               static_cast<uint32_t>(r.right - r.left),
                               static_cast<uint32_t>(r.bottom - r.top), Filter);
  });
}

HRESULT WINAPI D3DXLoadSurfaceFromMemory(LPDIRECT3DSURFACE9 pDestSurface,
                                         const PALETTEENTRY * /*pDestPalette*/, const RECT *pDestRect,
                                         LPCVOID pSrcMemory, D3DFORMAT SrcFormat, UINT SrcPitch,
                                         const PALETTEENTRY * /*pSrcPalette*/, const RECT *pSrcRect,
                                         DWORD Filter, D3DCOLOR ColorKey) {
  static const char kCaller[] = "D3DXLoadSurfaceFromMemory";
  uint32_t format = static_cast<uint32_t>(SrcFormat);
  // A source rectangle and pitch are required because the source memory carries no size of its
  // own.
  if (!pDestSurface || !pSrcMemory || !pSrcRect || pSrcRect->left < 0 || pSrcRect->top < 0 ||
      pSrcRect->right <= pSrcRect->left || pSrcRect->bottom <= pSrcRect->top || SrcPitch == 0) {
    ImageLog("%s: invalid arguments", kCaller);
    return D3DERR_INVALIDCALL;
  }
  if (!IsConvertibleFormat(format)) {
    ImageLog("%s: source format %u is not supported", kCaller, format);
    return D3DERR_INVALIDCALL;
  }
  return Guarded(kCaller, [&]() -> HRESULT {
    const RECT &r = *pSrcRect;
    uint32_t w = static_cast<uint32_t>(r.right - r.left), h = static_cast<uint32_t>(r.bottom - r.top);
    ArgbPixels argb;
    if (IsBlockFormat(format)) {
      // Read the blocks that hold the rectangle, then cut it out.
      uint32_t bx = static_cast<uint32_t>(r.left) / 4, by = static_cast<uint32_t>(r.top) / 4;
      uint32_t spanW = static_cast<uint32_t>(r.right) - bx * 4,
               spanH = static_cast<uint32_t>(r.bottom) - by * 4;
      const uint8_t *start = static_cast<const uint8_t *>(pSrcMemory) + static_cast<size_t>(by) * SrcPitch +
                             bx * FormatUnitBytes(format);
      ArgbPixels span;
      ReadArgb(start, SrcPitch, format, spanW, spanH, span);
      RECT inner = {r.left - static_cast<LONG>(bx * 4), r.top - static_cast<LONG>(by * 4),
                    r.right - static_cast<LONG>(bx * 4), r.bottom - static_cast<LONG>(by * 4)};
      argb = Crop(span, spanW, inner);
    } else {
      const uint8_t *start = static_cast<const uint8_t *>(pSrcMemory) +
                             static_cast<size_t>(r.top) * SrcPitch +
                             static_cast<size_t>(r.left) * FormatUnitBytes(format);
      ReadArgb(start, SrcPitch, format, w, h, argb);
    }
    // Keying comes after cropping here, so only texels inside the rectangle are compared.
    ApplyColourKey(argb, ColorKey);
    return LoadArgbIntoSurface(kCaller, pDestSurface, pDestRect, std::move(argb), w, h, Filter);
  });
}

HRESULT WINAPI D3DXFilterTexture(LPDIRECT3DBASETEXTURE9 pBaseTexture, const PALETTEENTRY * /*pPalette*/,
                                 UINT SrcLevel, DWORD Filter) {
  static const char kCaller[] = "D3DXFilterTexture";
  if (!pBaseTexture) {
    ImageLog("%s: invalid arguments", kCaller);
    return D3DERR_INVALIDCALL;
  }
  // D3DX_DEFAULT as the source level means the top level.
  if (SrcLevel == D3DX_DEFAULT) SrcLevel = 0;
  DWORD levels = pBaseTexture->GetLevelCount();
  if (SrcLevel >= levels) {
    ImageLog("%s: level %u of %u", kCaller, SrcLevel, static_cast<unsigned>(levels));
    return D3DERR_INVALIDCALL;
  }
  D3DRESOURCETYPE type = pBaseTexture->GetType();
  if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE) {
    ImageLog("%s: resource type %u is not supported", kCaller, static_cast<unsigned>(type));
    return D3DERR_INVALIDCALL;
  }
  // The default is a box filter.
  DWORD filter = ImageFilterOf(Filter, D3DX_FILTER_BOX);
  return Guarded(kCaller, [&]() -> HRESULT {
    UINT faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    // Each face is filtered on its own, from its own source level down.
    for (UINT face = 0; face < faces; ++face) {
      auto surfaceOf = [&](UINT level, IDirect3DSurface9 **surface) {
        if (type == D3DRTYPE_TEXTURE)
          return static_cast<IDirect3DTexture9 *>(pBaseTexture)->GetSurfaceLevel(level, surface);
        return static_cast<IDirect3DCubeTexture9 *>(pBaseTexture)
            ->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, surface);
      };
      ArgbPixels previous;
      uint32_t pw = 0, ph = 0;
      for (UINT level = SrcLevel; level < levels; ++level) {
        IDirect3DSurface9 *surface = nullptr;
        // Only levels from SrcLevel down are touched, so the levels above it keep their contents.
        HRESULT hr = surfaceOf(level, &surface);
        if (FAILED(hr)) return hr;
        D3DSURFACE_DESC desc;
        surface->GetDesc(&desc);
        if (level == SrcLevel) {
          D3DLOCKED_RECT locked;
          // The source level is only read, so it is locked read-only.
          hr = surface->LockRect(&locked, nullptr, D3DLOCK_READONLY);
          if (SUCCEEDED(hr)) {
            if (!ReadArgb(static_cast<const uint8_t *>(locked.pBits), static_cast<uint32_t>(locked.Pitch),
                          static_cast<uint32_t>(desc.Format), desc.Width, desc.Height, previous))
              hr = D3DERR_INVALIDCALL;
            surface->UnlockRect();
          }
        } else {
          // Each level is made from the one just above it, so errors do not build up from
          // rescaling the source many times. Exact halving uses HalveArgb unless point or no
          // filtering is asked for.
          bool halving = desc.Width == std::max(1u, pw / 2) && desc.Height == std::max(1u, ph / 2);
          ArgbPixels next = (halving && filter != D3DX_FILTER_POINT && filter != D3DX_FILTER_NONE)
                                ? HalveArgb(previous, pw, ph)
                                : ResizeArgb(previous, pw, ph, desc.Width, desc.Height, filter);
          hr =
              LoadArgbIntoSurface(kCaller, surface, nullptr, next, desc.Width, desc.Height, D3DX_FILTER_NONE);
          previous.swap(next);
        }
        // The surface is released before the result is checked, so every return gives back the
        // reference GetSurfaceLevel or GetCubeMapSurface added.
        surface->Release();
        if (FAILED(hr)) {
          ImageLog("%s: level %u failed: %s", kCaller, level, DXGetErrorStringA(hr));
          return hr;
        }
        pw = desc.Width;
        ph = desc.Height;
      }
    }
    return D3D_OK;
  });
}

HRESULT WINAPI D3DXSaveSurfaceToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                                      LPDIRECT3DSURFACE9 pSrcSurface, const PALETTEENTRY * /*pSrcPalette*/,
                                      const RECT *pSrcRect) {
  static const char kCaller[] = "D3DXSaveSurfaceToFileA";
  if (!pDestFile || !pSrcSurface) {
    ImageLog("%s: invalid arguments", kCaller);
    return D3DERR_INVALIDCALL;
  }
  // Only JPEG and BMP can be written; every other file format is rejected before the surface is
  // touched.
  if (DestFormat != D3DXIFF_JPG && DestFormat != D3DXIFF_BMP) {
    ImageLog("%s: file format %u is not supported", kCaller, static_cast<unsigned>(DestFormat));
    return D3DERR_INVALIDCALL;
  }
  return Guarded(kCaller, [&]() -> HRESULT {
    D3DSURFACE_DESC desc;
    HRESULT hr = pSrcSurface->GetDesc(&desc);
    if (FAILED(hr)) return hr;
    RECT r;
    if (!ResolveRect(pSrcRect, desc.Width, desc.Height, r)) {
      ImageLog("%s: the source rectangle is outside the surface", kCaller);
      return D3DERR_INVALIDCALL;
    }
    uint32_t format = static_cast<uint32_t>(desc.Format);
    if (!IsConvertibleFormat(format)) {
      ImageLog("%s: surface format %u is not supported", kCaller, format);
      return D3DERR_INVALIDCALL;
    }
    D3DLOCKED_RECT locked;
    hr = pSrcSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (FAILED(hr)) {
      ImageLog("%s: the surface could not be locked: %s", kCaller, DXGetErrorStringA(hr));
      return hr;
    }
    ArgbPixels argb;
    ReadArgb(static_cast<const uint8_t *>(locked.pBits), static_cast<uint32_t>(locked.Pitch), format,
             desc.Width, desc.Height, argb);
    // The whole surface is copied out and unlocked before cropping and encoding, so the lock is
    // held only for the copy.
    pSrcSurface->UnlockRect();
    uint32_t w = static_cast<uint32_t>(r.right - r.left), h = static_cast<uint32_t>(r.bottom - r.top);
    if (pSrcRect) argb = Crop(argb, desc.Width, r);
    std::vector<uint8_t> file;
    bool encoded = DestFormat == D3DXIFF_JPG ? EncodeJpeg(argb, w, h, kJpegQuality, file)
                                             : EncodeBmp(argb, w, h, FormatHasAlpha(format), file);
    if (!encoded) return E_FAIL;
    // A new file renamed over the name: a link or a FIFO there is left alone.
    if (!PlatformReplaceFile(PlatformResolvePath(pDestFile), file.data(), file.size())) {
      ImageLog("%s: \"%s\" could not be written: %s", kCaller, pDestFile,
               PlatformOpenErrorText(errno).c_str());
      return E_FAIL;
    }
    return D3D_OK;
  });
}
