/*
 * Loads textures from in-memory image files through D3DX, using a global filter and per-kind
 * mip-level settings, and reports the memory of each loaded texture to the device state manager.
 * Before loading it can drop the largest mip levels of DXT-compressed DDS data. A failed creation
 * is retried once at half size when the texture is large. Other functions pick texture formats the
 * adapter accepts, depending on whether the display is 16-bit, and rewrite a texture's alpha from
 * its color brightness. Tuning-controlled texture previews are drawn directly, or registered with
 * an owner token in a static list that DrawTexturePreviews prunes once each owner expires.
 */
#include "Engine/Graphics/TextureLoader.h"

#include <d3dx9tex.h>
#include <dxerr.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/TuningControl.h"

namespace {

// Filter passed to every LoadTextureFromMemory call; SetTextureFilter replaces it.
DWORD g_dwTextureFilter = D3DX_FILTER_TRIANGLE;
// One mip-level count per TextureMipSetting kind, each 1 until set.
UINT g_MipLevels[kMipSettingCount] = {1, 1, 1, 1};

const uint32_t kDdsHeaderSize = 128;

// Copying through memcpy reads the four bytes at any alignment, in host byte order.
uint32_t ReadU32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void WriteU32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// Only textures that were actually created are added to the loaded-memory total.
void CountTexture(IDirect3DTexture9 *texture) {
  if (texture) CDeviceStateManager::GetInstance()->AddLoadedTextureMemory(GetTextureMemorySize(texture));
}

}  // namespace

// Returns the previous filter so a caller can restore it afterwards.
DWORD SetTextureFilter(DWORD filter) {
  DWORD old = g_dwTextureFilter;
  g_dwTextureFilter = filter;
  return old;
}

DWORD GetTextureFilter() { return g_dwTextureFilter; }

void SetTextureMipLevels(TextureMipSetting kind, UINT levels) {
  // Kinds outside the table are ignored here, and GetTextureMipLevels answers 1 for them.
  if (kind >= 0 && kind < kMipSettingCount) g_MipLevels[kind] = levels;
}

void SetTextureMipLevels(UINT levels) {
  for (UINT &l : g_MipLevels) l = levels;
}

UINT GetTextureMipLevels(TextureMipSetting kind) {
  return kind >= 0 && kind < kMipSettingCount ? g_MipLevels[kind] : 1;
}

// Counts whole halvings from recordWidth down to width using the integer ratio. For example, 1024
// and 256 give a ratio of 4, then 2, then 1, so the result is 2. A non-power ratio is floored:
// 1024 and 300 give 3, so the result is 1. A width above recordWidth gives ratio 0 and no skip.
uint32_t MipSkipForWidth(uint32_t recordWidth, uint32_t width) {
  if (width == 0 || recordWidth == width) return 0;
  // Whole halvings, counted exactly (a floating log of a power of two may
  // fall just short of the integer).
  uint32_t skip = 0;
  for (uint32_t ratio = recordWidth / width; ratio > 1; ratio >>= 1) ++skip;
  return skip;
}

// Writes into out a copy of the DDS file with its first skip levels removed and the header's
// height, width and mip count patched. It returns false, leaving out untouched, for non-DXT data,
// for a zero skip, or when the dropped levels would use up all the pixel data.
bool SkipDdsMipLevels(const TextureImage &image, uint32_t skip, std::vector<uint8_t> &out) {
  if (!image.data || image.size < kDdsHeaderSize || skip == 0) return false;
  const uint8_t *bytes = static_cast<const uint8_t *>(image.data);
  // Magic, then the pixel format's FourCC at 84.
  if (std::memcmp(bytes, "DDS ", 4) != 0 || std::memcmp(bytes + 84, "DXT", 3) != 0) return false;
  // A '1' after "DXT" means 8-byte blocks; every other DXT variant uses 16-byte blocks.
  bool dxt1 = bytes[87] == '1';
  // Offsets 12, 16 and 28 are the DDS header's height, width and mip-map count fields.
  uint64_t height = ReadU32(bytes + 12);
  uint64_t width = ReadU32(bytes + 16);
  uint32_t mipCount = ReadU32(bytes + 28);
  uint64_t skipped = 0;
  uint32_t dropped = 0;
  // The loop stops after skip levels or when one level is left, so at least one level always
  // remains. For example, 256x256 DXT1 with skip 2 drops 64*64*8 = 32768 bytes and then 32*32*8 =
  // 8192 bytes, leaving a 64x64 header with the mip count lowered by 2.
  while (dropped < skip && mipCount > 1) {
    // Blocks of 4 x 4 pixels: 8 bytes each for DXT1, 16 for the others.
    uint64_t blocks = std::max<uint64_t>(1, (width + 3) / 4) * std::max<uint64_t>(1, (height + 3) / 4);
    // A single level with more blocks than the file has bytes cannot be real, so the header is
    // rejected.
    if (blocks > image.size) return false;
    uint64_t level = blocks * (dxt1 ? 8 : 16);
    skipped += level;
    width = std::max<uint64_t>(1, width / 2);
    height = std::max<uint64_t>(1, height / 2);
    --mipCount;
    ++dropped;
  }
  // The dropped levels must lie inside the file, with data left after them.
  if (dropped == 0 || skipped >= (uint64_t)image.size - kDdsHeaderSize) return false;
  // The 128-byte header is copied first and then patched in place. The halved sizes still fit in
  // 32 bits because they started as 32-bit values.
  out.assign(bytes, bytes + kDdsHeaderSize);
  WriteU32(out.data() + 12, (uint32_t)height);
  WriteU32(out.data() + 16, (uint32_t)width);
  WriteU32(out.data() + 28, mipCount);
  // Appends every level after the skipped ones, unchanged.
  out.insert(out.end(), bytes + kDdsHeaderSize + skipped, bytes + image.size);
  return true;
}

// Calls create once. On failure it logs the error and retries at half width and half height, but
// only if either dimension is at least 2048. For example, 4096x1024 is retried as 2048x512, while
// a failing 1024x1024 returns null with no retry.
IDirect3DTexture9 *CreateTextureWithHalfSizeRetry(const std::string &name, UINT width, UINT height,
                                                  const TTextureCreator &create) {
  IDirect3DTexture9 *texture = nullptr;
  HRESULT hr = create(width, height, &texture);
  if (SUCCEEDED(hr) && texture) return texture;
  LogPrintf(GlobalLog, "Error loading texture %s: %s\n", name.c_str(), DXGetErrorString(hr));
  // A failed create may have written to the out pointer, so it is cleared before the retry.
  texture = nullptr;
  if (width < 2048 && height < 2048) return nullptr;
  hr = create(width >> 1, height >> 1, &texture);
  bool ok = SUCCEEDED(hr) && texture;
  LogPrintf(GlobalLog, "Trying to load half sized texture: %s\n", ok ? "SUCCEEDED" : "FAILED");
  if (!ok) {
    LogPrintf(GlobalLog, "Error: %s\n", DXGetErrorString(hr));
    return nullptr;
  }
  return texture;
}

IDirect3DTexture9 *LoadTextureFromMemory(const TextureImage &image, const TextureLoadParams &params,
                                         UINT mipLevels, D3DFORMAT format) {
  IDirect3DDevice9 *device = CDeviceStateManager::GetInstance()->GetDevice();
  if (!device || !image.data) return nullptr;
  TextureImage source = image;
  std::vector<uint8_t> shortened;
  // If shortening fails, the unmodified image is loaded. The shortened vector lives until the end
  // of this function, which covers the lambda's use of source.
  if (params.mipSkip && SkipDdsMipLevels(image, params.mipSkip, shortened)) {
    source.data = shortened.data();
    source.size = (uint32_t)shortened.size();
  }
  IDirect3DTexture9 *texture = CreateTextureWithHalfSizeRetry(
      params.name, params.width, params.height, [&](UINT width, UINT height, IDirect3DTexture9 **out) {
        return D3DXCreateTextureFromFileInMemoryEx(device, source.data, source.size, width, height, mipLevels,
                                                   0, format, D3DPOOL_MANAGED, g_dwTextureFilter,
                                                   D3DX_DEFAULT, 0, nullptr, nullptr, out);
      });
  CountTexture(texture);
  return texture;
}

namespace {

// Picks the first format in the list that CheckDeviceFormat accepts as a texture on adapter 0 with
// its current display format. The 16-bit list is used when the device's display mode is R5G6B5. It
// returns D3DFMT_UNKNOWN when there is no device or no listed format passes. GetDirect3D adds a
// COM reference, so it is released before returning.
D3DFORMAT ChooseFormat(IDirect3DDevice9 *device, std::initializer_list<D3DFORMAT> sixteenBit,
                       std::initializer_list<D3DFORMAT> other) {
  if (!device) return D3DFMT_UNKNOWN;
  IDirect3D9 *d3d = nullptr;
  if (FAILED(device->GetDirect3D(&d3d)) || !d3d) return D3DFMT_UNKNOWN;
  D3DDISPLAYMODE display{}, adapter{};
  device->GetDisplayMode(0, &display);
  d3d->GetAdapterDisplayMode(0, &adapter);
  D3DFORMAT chosen = D3DFMT_UNKNOWN;
  for (D3DFORMAT format : display.Format == D3DFMT_R5G6B5 ? sixteenBit : other) {
    if (SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapter.Format, 0, D3DRTYPE_TEXTURE, format))) {
      chosen = format;
      break;
    }
  }
  d3d->Release();
  return chosen;
}

// Bits per pixel and channel masks, used by AlphaFromColor to unpack and repack pixels of each
// supported format.
struct TChannelLayout {
  D3DFORMAT format;
  uint32_t bits;
  uint32_t alphaMask, redMask, greenMask, blueMask;
};

const TChannelLayout kChannelLayouts[] = {
    {D3DFMT_A8R8G8B8, 32, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
    {D3DFMT_X8R8G8B8, 32, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
    {D3DFMT_R5G6B5, 16, 0, 0xF800, 0x07E0, 0x001F},
    {D3DFMT_X1R5G5B5, 16, 0, 0x7C00, 0x03E0, 0x001F},
    {D3DFMT_A4R4G4B4, 16, 0xF000, 0x0F00, 0x00F0, 0x000F},
    {D3DFMT_A8, 8, 0xFF, 0, 0, 0},
    {D3DFMT_A8R3G3B2, 16, 0xFF00, 0x00E0, 0x001C, 0x0003},
};

// Position of the lowest set bit, or 0 for an empty mask; for example, 0x07E0 gives 5.
uint32_t Shift(uint32_t mask) {
  uint32_t shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Extracts a channel's raw value; for example, R5G6B5 pixel 0xFFFF with green mask 0x07E0 gives
// 0x3F.
uint32_t Channel(uint32_t pixel, uint32_t mask) { return mask ? (pixel & mask) >> Shift(mask) : 0; }

}  // namespace

D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9 *device) {
  return ChooseFormat(device, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2},
                      {D3DFMT_X8R8G8B8, D3DFMT_R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2});
}

D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9 *device) {
  return ChooseFormat(device, {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2, D3DFMT_A8R8G8B8},
                      {D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4});
}

D3DFORMAT ChooseDiffuseAlphaTextureFormat(IDirect3DDevice9 *device) {
  return ChooseFormat(device, {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2},
                      {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2});
}

D3DFORMAT ChooseLightMapTextureFormat(IDirect3DDevice9 *device) {
  return ChooseFormat(device,
                      {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2},
                      {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8});
}

// For every mip level, sets each pixel's alpha to the average of its raw red, green and blue
// values, masked into the alpha bits without rescaling. With threshold set, averages under 5
// become 0 and all others become full alpha. An unknown format stops the whole call with false. A
// level that fails to lock makes the result false, but the other levels are still processed. A8
// levels and formats without alpha bits are left as they are and still count as success.
bool AlphaFromColor(IDirect3DTexture9 *texture, bool threshold) {
  if (!texture) return false;
  bool ok = true;
  for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc;
    if (FAILED(texture->GetLevelDesc(level, &desc))) return false;
    const TChannelLayout *layout = nullptr;
    for (const TChannelLayout &l : kChannelLayouts)
      if (l.format == desc.Format) layout = &l;
    if (!layout) {
      LogPrintf(GlobalLog, "Error in %s, line %u\n", "src/Graphics/TexMap", 482u);
      return false;
    }
    if (layout->bits == 8 || !layout->alphaMask) continue;
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) {
      LogPrintf(GlobalLog, "Error in %s, line %u\n", "src/Graphics/TexMap", 540u);
      ok = false;
      continue;
    }
    uint32_t alphaFull = layout->alphaMask >> Shift(layout->alphaMask);
    for (UINT y = 0; y < desc.Height; ++y) {
      // Rows are addressed by Pitch, which can be wider than width times the pixel size.
      uint8_t *row = static_cast<uint8_t *>(locked.pBits) + (size_t)y * locked.Pitch;
      for (UINT x = 0; x < desc.Width; ++x) {
        uint32_t pixel = 0;
        std::memcpy(&pixel, row + x * (layout->bits / 8), layout->bits / 8);
        uint32_t v = (Channel(pixel, layout->redMask) + Channel(pixel, layout->greenMask) +
                      Channel(pixel, layout->blueMask)) /
                     3;
        // For example, in A8R8G8B8 a gray pixel with R=G=B=4 averages to 4, which is under 5, so
        // its alpha becomes 0; any average of 5 or more becomes alphaFull, 0xFF.
        if (threshold) v = v < 5 ? 0 : alphaFull;
        pixel = (pixel & ~layout->alphaMask) | ((v << Shift(layout->alphaMask)) & layout->alphaMask);
        std::memcpy(row + x * (layout->bits / 8), &pixel, layout->bits / 8);
      }
    }
    texture->UnlockRect(level);
  }
  return ok;
}

// Reads each level's description through the interface that matches the resource type; types other
// than 2D and cube textures are only logged.
void CResourceManager::GetTextureMemory(IDirect3DBaseTexture9 *texture) {
  if (!texture) return;
  const D3DRESOURCETYPE type = texture->GetType();
  const DWORD levels = texture->GetLevelCount();
  D3DSURFACE_DESC desc;
  if (type == D3DRTYPE_TEXTURE) {
    for (DWORD level = 0; level < levels; ++level)
      static_cast<IDirect3DTexture9 *>(texture)->GetLevelDesc(level, &desc);
  } else if (type == D3DRTYPE_CUBETEXTURE) {
    for (DWORD level = 0; level < levels; ++level)
      static_cast<IDirect3DCubeTexture9 *>(texture)->GetLevelDesc(level, &desc);
  } else {
    LogPrintf(GlobalLog, "CResourceManager: unknown texture type: %u\n", (unsigned)type);
  }
}

// Tuning keys are the prefix plus a dot unless it already ends in one, so "Shadow" reads
// "Shadow.Enable", "Shadow.X", and so on. Nothing is drawn unless Enable is nonzero. The rectangle
// is the truncated x, y, width and height, and alpha is clamped to 0–255. GetDevice adds a
// reference, which the final Release gives back.
void DrawTexturePreview(TuningControl &tuning, IDirect3DTexture9 *texture, const std::string &prefix) {
  const std::string base = !prefix.empty() && prefix.back() == '.' ? prefix : prefix + ".";
  if (tuning.GetValue(base + "Enable", 0.0f) == 0.0f) return;
  const float x = tuning.GetValue(base + "X", 200.0f);
  const float y = tuning.GetValue(base + "Y", 10.0f);
  const float width = tuning.GetValue(base + "Width", 300.0f);
  const float height = tuning.GetValue(base + "Height", 300.0f);
  const float alpha = tuning.GetValue(base + "Alpha", 255.0f);
  if (!texture) return;
  IDirect3DDevice9 *device = nullptr;
  if (FAILED(texture->GetDevice(&device)) || !device) return;
  RECT rect;
  rect.left = static_cast<LONG>(x);
  rect.top = static_cast<LONG>(y);
  rect.right = static_cast<LONG>(x + width);
  rect.bottom = static_cast<LONG>(y + height);
  const BYTE alphaByte = static_cast<BYTE>(std::clamp(alpha, 0.0f, 255.0f));
  DXUtil::DrawScreenQuad(device, rect, texture, alphaByte, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true,
                         0xFFFFFFFF);
  device->Release();
}

namespace {

// Entry of the preview list: the texture is fetched through the callback at each draw, and owner
// expires when the registering object goes away.
struct TexturePreview {
  TuningControl *tuning;
  std::string prefix;
  std::function<IDirect3DTexture9 *()> texture;
  std::weak_ptr<const void> owner;
};

std::vector<TexturePreview> &TexturePreviews() {
  static std::vector<TexturePreview> previews;
  return previews;
}

}  // namespace

// Calls without an owner or with an empty callback are ignored. The TuningControl is kept by
// pointer, and entries are removed only when the owner's life token expires.
void RegisterTexturePreview(TuningControl &tuning, const std::string &prefix,
                            std::function<IDirect3DTexture9 *()> texture,
                            const TuningControl::CLinkOwner *owner) {
  if (!owner || !texture) return;
  TexturePreviews().push_back({&tuning, prefix, std::move(texture), owner->GetLifeToken()});
}

// Expired entries are erased before drawing, so the callback of an owner that is gone is never
// called.
void DrawTexturePreviews() {
  std::vector<TexturePreview> &previews = TexturePreviews();
  std::erase_if(previews, [](const TexturePreview &p) { return p.owner.expired(); });
  for (const TexturePreview &p : previews) DrawTexturePreview(*p.tuning, p.texture(), p.prefix);
}
