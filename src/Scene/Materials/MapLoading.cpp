// Filling maps from pack records: images from the pack, the main storage or
// the scene's cache; per-kind formats and mip levels; alpha derivation and
// combination; cube environment maps from six faces.
#include <d3dx9tex.h>
#include <dxerr.h>
#include <strings.h>

#include <cmath>
#include <unordered_map>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Utils/Storage.h"
#include "Engine/D3DApplication/TextureUtils.h"

namespace {

// Keyed by environment map name; each entry holds its own reference, which
// ReleaseCachedCubeTextures drops.
std::unordered_map<std::string, IDirect3DCubeTexture9 *> &CubeTextureCache() {
  static std::unordered_map<std::string, IDirect3DCubeTexture9 *> cache(8);
  return cache;
}

// The name from its last "." on; empty without one.
std::string Extension(const std::string &name) {
  // Example: "a/b.tga" gives ".tga". Callers compare the result case-sensitively.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool EndsWithDdsIgnoringCase(const std::string &name) {
  // Case-insensitive, unlike the checks built on Extension.
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".dds") == 0;
}

// Pack texture names are looked up below the storage roots only: no absolute
// paths and no parent-directory parts.
bool IsSafeStorageName(const std::string &name) {
  // Rejects a leading slash or backslash and a drive letter such as "C:".
  if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return false;
  size_t start = 0;
  // The <= test also checks the last segment. Example: "a/../b" fails at its second segment, while
  // "a..b" passes because only a whole ".." segment matches.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool IsAlphaImageExtension(const std::string &ext) { return ext == ".png" || ext == ".tga" || ext == ".dds"; }

}  // namespace

// Returns a borrowed pointer without AddRef; a caller that keeps it must add its own reference.
IDirect3DCubeTexture9 *FindCachedCubeTexture(const std::string &name) {
  auto it = CubeTextureCache().find(name);
  return it == CubeTextureCache().end() ? nullptr : it->second;
}

void ReleaseCachedCubeTextures() {
  // Drops only the cache's own reference.
  for (auto &entry : CubeTextureCache())
    if (entry.second) entry.second->Release();
  CubeTextureCache().clear();
}

void Map::LoadFromScenePack(const ScenePack::TextureMap &record, const TTextureImageIndex &images,
                            Scene *scene, const std::string &prefix) {
  m_bChanged = true;
  // Frames are appended to the existing list, which is not cleared here.
  m_sName = record.texture_size() > 0 ? prefix + record.texture(0) : std::string("Unloaded");
  const int type = GetMapType();
  m_wAddressModeBits = static_cast<WORD>(record.addressmodes());
  // Bits 2–3 give U and bits 4–5 give V, plus one to form a D3DTADDRESS value. Example: bits 20
  // give 1 + 1 = 2 for both, which is D3DTADDRESS_MIRROR.
  m_dwAddressU = ((m_wAddressModeBits >> 2) & 3) + 1;
  m_dwAddressV = ((m_wAddressModeBits >> 4) & 3) + 1;
  m_wTexCoordIndex = static_cast<WORD>(record.texcoordchannel());
  const UINT recordWidth = static_cast<UINT>(record.width());
  const UINT recordHeight = static_cast<UINT>(record.height());
  // The scene's cache owns what is loaded; without one nothing is kept.
  if (!scene) return;

  for (int i = 0; i < record.texture_size(); ++i) {
    const std::string &textureName = record.texture(i);
    const std::string key = prefix + textureName;
    // The modifier may resize each image; the mip skip compares the record width with the modified
    // one.
    UINT width = recordWidth, height = recordHeight;
    if (CTextureSizeModifier *modifier = GetTextureSizeModifier())
      modifier->ModifyTextureSize(textureName, width, height);

    // The key includes the prefix and the lookup includes the map type, so the same image name can
    // be cached once per kind and pairing.
    IDirect3DBaseTexture9 *texture = scene->FindCachedTexture(key, type);
    if (texture) {
      // After the loop, m_bLoadedFresh describes the last texture that was found or loaded; failed
      // images leave it as it was.
      m_bLoadedFresh = false;
    } else {
      TextureLoadParams params;
      params.width = width;
      params.height = height;
      params.name = textureName;
      params.frameCount = static_cast<uint32_t>(record.texture_size());
      params.frameIndex = static_cast<uint32_t>(i);
      params.mipSkip = MipSkipForWidth(recordWidth, width);

      TextureImage image;
      Storage::IStorageFile *file = nullptr;
      // Pack images are tried first; main storage is tried only for names that pass the path
      // check.
      auto packImage = images.find(textureName);
      if (packImage != images.end() && packImage->second) {
        image.data = packImage->second->data().data();
        image.size = static_cast<uint32_t>(packImage->second->data().size());
      } else if (IsSafeStorageName(textureName)) {
        file = GetMainStorage()->Open(textureName);
        if (file) {
          image.size = file->GetSize();
          // A zero size leaves the data null, which is then logged as a failure.
          image.data = image.size ? file->GetData(image.size) : nullptr;
        }
      }
      if (!image.data || image.size == 0) {
        LogPrintf(GlobalLog, "FAILED to find and load texture: %s\n", textureName.c_str());
      } else {
        IDirect3DDevice9 *device = scene->GetDevice();
        if (!device) device = CDeviceStateManager::GetInstance()->GetDevice();
        // m_bLoadedFresh is set even when Load returns null.
        texture = Load(device, image, params);
        if (texture) scene->AddCachedTexture(key, type, texture);
        m_bLoadedFresh = true;
      }
      // The image points into the file's data, so the file is released only after Load.
      if (file) {
        file->ReleaseData();
        GetMainStorage()->Close(file);
      }
    }
    if (texture) m_Frames.push_back(texture);
    // Only environment maps adopt a cached cube texture.
    if (i == 0 && AdoptCachedCubeTexture(key)) break;
  }
}

IDirect3DBaseTexture9 *DiffuseMap::Load(IDirect3DDevice9 *device, const TextureImage &image,
                                        const TextureLoadParams &params) {
  const std::string ext = Extension(params.name);
  D3DFORMAT format;
  // D3DFMT_UNKNOWN keeps the format stored in the DDS file.
  if (ext == ".dds")
    format = D3DFMT_UNKNOWN;
  else if (ext == ".png" || ext == ".tga")
    format = ChooseAlphaTextureFormat(device);
  else
    format = ChooseOpaqueTextureFormat(device);
  return LoadTextureFromMemory(image, params, GetTextureMipLevels(kMipDiffuseMap), format);
}

IDirect3DBaseTexture9 *LightMap::Load(IDirect3DDevice9 *device, const TextureImage &image,
                                      const TextureLoadParams &params) {
  const D3DFORMAT format =
      Extension(params.name) == ".dds" ? D3DFMT_UNKNOWN : ChooseLightMapTextureFormat(device);
  return LoadTextureFromMemory(image, params, GetTextureMipLevels(kMipLightMap), format);
}

IDirect3DBaseTexture9 *AlphaMap::Load(IDirect3DDevice9 *device, const TextureImage &image,
                                      const TextureLoadParams &params) {
  const D3DFORMAT format =
      EndsWithDdsIgnoringCase(params.name) ? D3DFMT_UNKNOWN : ChooseAlphaTextureFormat(device);
  IDirect3DTexture9 *texture =
      LoadTextureFromMemory(image, params, GetTextureMipLevels(kMipAlphaMap), format);
  // Images without their own alpha get alpha derived from colour.
  if (texture && !IsAlphaImageExtension(Extension(params.name))) AlphaFromColor(texture, false);
  return texture;
}

IDirect3DBaseTexture9 *DiffuseAlphaMap::Load(IDirect3DDevice9 *device, const TextureImage &image,
                                             const TextureLoadParams &params) {
  const D3DFORMAT format =
      EndsWithDdsIgnoringCase(params.name) ? D3DFMT_UNKNOWN : ChooseDiffuseAlphaTextureFormat(device);
  IDirect3DTexture9 *texture =
      LoadTextureFromMemory(image, params, GetTextureMipLevels(kMipDiffuseAlphaMap), format);
  if (texture && !IsAlphaImageExtension(Extension(params.name)))
    AlphaFromColor(texture, (m_wAddressModeBits & 1) != 0);
  return texture;
}

void DiffuseAlphaMap::LoadCombined(const ScenePack::TextureMap &record, const TTextureImageIndex &images,
                                   Scene *scene, Map *diffuseMap) {
  if (!diffuseMap) {
    LoadFromScenePack(record, images, scene);
    return;
  }
  // The diffuse map's name is the prefix, so diffuse "wall.jpg" with alpha "mask.bmp" gives the
  // cache key "wall.jpgmask.bmp".
  LoadFromScenePack(record, images, scene, diffuseMap->GetName());
  // A texture from the cache was combined when it was loaded.
  if (m_bLoadedFresh) CombineDiffuseAndAlpha(diffuseMap);
}

void DiffuseAlphaMap::CombineDiffuseAndAlpha(Map *diffuseMap) {
  // Needs a non-empty list and frame counts that match one to one.
  if (!diffuseMap || m_Frames.empty() || m_Frames.size() != diffuseMap->GetFrameCount()) return;
  for (size_t i = 0; i < m_Frames.size(); ++i) {
    IDirect3DBaseTexture9 *own = m_Frames[i];
    IDirect3DBaseTexture9 *diffuse = diffuseMap->GetFrame(i);
    // Only 2D textures combine; anything else is reported like a mismatch.
    IDirect3DTexture9 *ownTexture =
        own && own->GetType() == D3DRTYPE_TEXTURE ? static_cast<IDirect3DTexture9 *>(own) : nullptr;
    IDirect3DTexture9 *diffuseTexture = diffuse && diffuse->GetType() == D3DRTYPE_TEXTURE
                                            ? static_cast<IDirect3DTexture9 *>(diffuse)
                                            : nullptr;
    // Continues to the next frame when the copy succeeds; otherwise the details below are logged.
    if (ownTexture && diffuseTexture && CopyTextureLevels(ownTexture, diffuseTexture)) continue;
    LogPrintf(GlobalLog, "Can't combine two textures: '%s' and '%s'. ", m_sName.c_str(),
              diffuseMap->GetName().c_str());
    if (ownTexture && diffuseTexture) {
      const DWORD ownLevels = ownTexture->GetLevelCount(), diffuseLevels = diffuseTexture->GetLevelCount();
      if (ownLevels != diffuseLevels)
        LogPrintf(GlobalLog, "There are have different mipmap levels: %u and %u. ", (unsigned)ownLevels,
                  (unsigned)diffuseLevels);
      D3DSURFACE_DESC a{}, b{};
      ownTexture->GetLevelDesc(0, &a);
      diffuseTexture->GetLevelDesc(0, &b);
      if (a.Width != b.Width || a.Height != b.Height)
        LogPrintf(GlobalLog, "There are have different sizes: (%u, %u) and (%u, %u).", a.Width, a.Height,
                  b.Width, b.Height);
    }
    LogPrintf(GlobalLog, "\n");
  }
}

bool EnvironmentMap::AdoptCachedCubeTexture(const std::string &key) {
  IDirect3DCubeTexture9 *cube = FindCachedCubeTexture(key);
  if (!cube) return false;
  // The map takes its own reference and the cache keeps its own.
  cube->AddRef();
  if (m_pCubeTexture) m_pCubeTexture->Release();
  m_pCubeTexture = cube;
  m_bCubeTextureSet = true;
  return true;
}

IDirect3DBaseTexture9 *EnvironmentMap::Load(IDirect3DDevice9 *device, const TextureImage &image,
                                            const TextureLoadParams &params) {
  // Once a cube is set, whether adopted, completed or failed, every later image yields null.
  if (m_bCubeTextureSet) return nullptr;
  const D3DFORMAT format = ChooseOpaqueTextureFormat(device);
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  IDirect3DTexture9 *flat = nullptr;
  // Image 0 always also becomes a flat texture with one mip level.
  if (params.frameIndex == 0) {
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
        device, image.data, image.size, params.width, params.height, 1, 0, format, D3DPOOL_MANAGED,
        GetTextureFilter(), D3DX_DEFAULT, 0, nullptr, nullptr, &flat);
    if (FAILED(hr) || !flat) {
      flat = nullptr;
      LogPrintf(GlobalLog, "Error in %s, line %u\n", "src/Graphics/TexMap", 1080u);
      LogPrintf(GlobalLog, "Error creating EnvironmentMap %s: %s\n", m_sName.c_str(), DXGetErrorString(hr));
    } else {
      states->AddLoadedTextureMemory(GetTextureMemorySize(flat));
    }
    if (params.frameCount > 6) return flat;
  }
  // With more than six images, image 0 is only flat and images 1–6 become the faces; otherwise
  // images 0–5 are the faces. Example: 7 images make image 3 into face 2.
  const uint32_t face = params.frameCount > 6 ? params.frameIndex - 1 : params.frameIndex;
  // Images beyond the six faces are skipped; flat is null for every image but image 0.
  if (face > 5) return flat;
  if (!m_pCubeTexture) {
    // Cube edge length comes from the requested width, with one level.
    HRESULT hr = D3DXCreateCubeTexture(device, params.width, 1, 0, format, D3DPOOL_MANAGED, &m_pCubeTexture);
    if (FAILED(hr) || !m_pCubeTexture) {
      m_pCubeTexture = nullptr;
      LogPrintf(GlobalLog, "Warning: Can't create cube environment map!\n");
      // Marked as set so later images return at once without retrying.
      m_bCubeTextureSet = true;
      // Image 0's flat texture is still handed back, so the scene's cache
      // owns and releases it.
      return flat;
    }
    states->AddLoadedTextureMemory(6 * GetTextureMemorySize(m_pCubeTexture));
    CResourceManager::GetTextureMemory(m_pCubeTexture);
  }
  IDirect3DSurface9 *surface = nullptr;
  // Faces 0–5 follow the D3DCUBEMAP_FACES order, from positive X through negative Z.
  HRESULT hr = m_pCubeTexture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface);
  if (SUCCEEDED(hr) && surface) {
    hr = D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, image.data, image.size, nullptr,
                                         D3DX_DEFAULT, 0, nullptr);
    surface->Release();
  }
  // A failed face is logged and left as it is; loading goes on.
  if (FAILED(hr)) {
    LogPrintf(GlobalLog, "Error in %s, line %u\n", "src/Graphics/TexMap", 1106u);
    LogPrintf(GlobalLog, "Error: %s\n", DXGetErrorString(hr));
  }
  if (face == 5) {
    m_bCubeTextureSet = true;
    // m_sName equals the key that AdoptCachedCubeTexture looks up for image 0, so a later map with
    // the same first texture and prefix reuses this cube. The cache takes its own reference only
    // on the first insert.
    IDirect3DCubeTexture9 *&slot = CubeTextureCache()[m_sName];
    if (!slot) {
      m_pCubeTexture->AddRef();
      slot = m_pCubeTexture;
    }
  }
  return flat;
}
