#pragma once
// Loading map images into textures: the per-image parameters, the
// process-wide load settings, DXT mip skipping and the half-size retry.
#include <d3d9.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Engine/Utils/TuningControl.h"

struct TextureLoadParams {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string name;
  uint32_t frameCount = 1;
  uint32_t frameIndex = 0;
  uint32_t mipSkip = 0;
};

// The bytes of one image file.
struct TextureImage {
  const void *data = nullptr;
  uint32_t size = 0;
};

enum TextureMipSetting { kMipDiffuseMap, kMipAlphaMap, kMipDiffuseAlphaMap, kMipLightMap, kMipSettingCount };

// The D3DX filter used when an image is scaled; returns the old value.
DWORD SetTextureFilter(DWORD filter);
DWORD GetTextureFilter();
// Mip levels asked of D3DX for each map kind (1 until the shell sets them).
void SetTextureMipLevels(TextureMipSetting kind, UINT levels);
// Sets all four kinds at once.
void SetTextureMipLevels(UINT levels);
UINT GetTextureMipLevels(TextureMipSetting kind);

// Halvings between the record width and the wanted one: 0 when unchanged or 0.
uint32_t MipSkipForWidth(uint32_t recordWidth, uint32_t width);

// Drops skip top levels of a DXT DDS file. Returns true and fills out with a
// shortened file when levels were dropped; false (out untouched) when the
// image is used as it is: not a DXT DDS, truncated, or nothing to drop.
bool SkipDdsMipLevels(const TextureImage &image, uint32_t skip, std::vector<uint8_t> &out);

// Creates at width x height; when that fails and either is 2048 or more,
// tries once more at half of both. Logs failures and the retry's outcome.
typedef std::function<HRESULT(UINT width, UINT height, IDirect3DTexture9 **texture)> TTextureCreator;
IDirect3DTexture9 *CreateTextureWithHalfSizeRetry(const std::string &name, UINT width, UINT height,
                                                  const TTextureCreator &create);

// The image through D3DX on the state manager's device, managed pool; counts
// the texture's memory. Null on failure.
IDirect3DTexture9 *LoadTextureFromMemory(const TextureImage &image, const TextureLoadParams &params,
                                         UINT mipLevels, D3DFORMAT format);

// The first format the device accepts for a texture of the kind, from a list
// that depends on whether the display is 16-bit; D3DFMT_UNKNOWN when none.
D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9 *device);
D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9 *device);
D3DFORMAT ChooseDiffuseAlphaTextureFormat(IDirect3DDevice9 *device);
D3DFORMAT ChooseLightMapTextureFormat(IDirect3DDevice9 *device);

// Replaces the alpha of every level by the average of the colour channels;
// with threshold, averages below 5 give 0 and the rest full alpha. Formats
// without alpha bits are left unchanged. False when a level's format is not
// handled or a level does not lock.
bool AlphaFromColor(IDirect3DTexture9 *texture, bool threshold);

class CResourceManager {
 public:
  // Reads the description of every level of a 2D or cube texture; logs any
  // other resource type.
  static void GetTextureMemory(IDirect3DBaseTexture9 *texture);
};

// Draws the texture over the screen rectangle that the tuning values
// prefix.X, .Y, .Width, .Height give (with alpha .Alpha) while prefix.Enable
// is not 0. Missing values are created with their defaults.
void DrawTexturePreview(TuningControl &tuning, IDirect3DTexture9 *texture, const std::string &prefix);

// Registers a preview under prefix of the texture that `texture` gives at
// each draw (render targets are made again after a device reset). It is
// drawn by DrawTexturePreviews until the owner is destroyed.
void RegisterTexturePreview(TuningControl &tuning, const std::string &prefix,
                            std::function<IDirect3DTexture9 *()> texture,
                            const TuningControl::CLinkOwner *owner);
// Draws every registered preview (DrawTexturePreview) whose owner lives, in
// the order registered; the frame calls it after the scene.
void DrawTexturePreviews();
