#pragma once
// Texture maps: one texture slot of a material with its animation frames,
// texture-coordinate set, address modes and texture transform, and the
// binding that writes them into a technique's variables.
#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Graphics/TextureLoader.h"
#include "Engine/Utils/Timer.h"

namespace ScenePack {
class TextureMap;
class TextureImage;
}  // namespace ScenePack

class Camera;
class EffectVariable;
class Scene;
class Technique;

// Pack images by file name, valid while a pack is being built.
typedef std::map<std::string, const ScenePack::TextureImage *> TTextureImageIndex;

// Rates and factors of an animated texture transform.
struct TransformAnimation {
  float rotationSpeed = 0.0f;  // radians per second
  float rotationCenterU = 0.0f;
  float rotationCenterV = 0.0f;
  float scrollSpeedU = 0.0f;  // texture units per second
  float scrollSpeedV = 0.0f;
  float scaleFactorU = 1.0f;
  float scaleFactorV = 1.0f;

  // Scales the three speeds; the centre and the scale factors stay.
  TransformAnimation operator*(float factor) const;
};

// Stored per map; nothing reads it yet. The phases are drawn anew (0..1000)
// for every map.
struct MapWobble {
  MapWobble();

  float amplitude[4];
  float phases[6];
  uint32_t flags;
};

class Map {
 public:
  // Lets the application change the size a texture is loaded at.
  class CTextureSizeModifier {
   public:
    virtual void ModifyTextureSize(const std::string &name, UINT &width, UINT &height) = 0;

   protected:
    ~CTextureSizeModifier() = default;
  };

  // Process-wide; not owned. Null (the default) loads at the record's size.
  static void SetTextureSizeModifier(CTextureSizeModifier *modifier);
  static CTextureSizeModifier *GetTextureSizeModifier();

  Map();
  Map(const Map &source);
  Map &operator=(const Map &source);
  // Frames are not released: the scene's cache owns the textures.
  virtual ~Map();

  // Advances the texture transform; the arguments are not used.
  virtual void Update(int a = 0, int b = 0);
  // Loads one image into a device texture; null on failure (logged).
  virtual IDirect3DBaseTexture9 *Load(IDirect3DDevice9 *device, const TextureImage &image,
                                      const TextureLoadParams &params) = 0;
  // The material's map id of this kind.
  virtual int GetMapType() const = 0;
  virtual int GetFrameIndex();
  // Restarts the frame animation at frame 0.
  virtual void SetFrameRate(float rate);
  virtual void SetAnimationTime(float t);
  virtual void SetTransformAnimation(const TransformAnimation &animation, float t);
  virtual TransformAnimation GetTransformAnimation() const { return m_TransformAnimation; }
  virtual void SetWobble(const MapWobble &wobble);
  virtual void AddFrame(IDirect3DBaseTexture9 *texture);
  virtual DWORD GetTexCoordIndex() const { return m_wTexCoordIndex; }
  virtual DWORD GetTransformFlags() const;
  // The frame shown now; null without one.
  virtual IDirect3DBaseTexture9 *GetCurrentTexture();

  // Fills the map from a pack record: each texture name from the scene's
  // cache, else from the pack's images, else from the main storage. Missing
  // images are logged and left out. The prefix goes in front of the cache
  // keys and the map's name.
  void LoadFromScenePack(const ScenePack::TextureMap &record, const TTextureImageIndex &images, Scene *scene,
                         const std::string &prefix = std::string());

  void SetTextureOffset(float u, float v);
  void SetTextureScale(float u, float v);
  void SetAddressModes(DWORD u, DWORD v);
  void SetTexCoordIndex(WORD index);
  void ClearFrames();
  // Keeps the frame shown now and goes on from it at the new rate.
  void ChangeFrameRate(float rate);
  // 0 or more always shows that frame; -1 returns to the animation.
  void SetFixedFrame(int frame);

  const std::string &GetName() const { return m_sName; }
  void SetName(const std::string &name) { m_sName = name; }
  DWORD GetAddressU() const { return m_dwAddressU; }
  DWORD GetAddressV() const { return m_dwAddressV; }
  WORD GetAddressModeBits() const { return m_wAddressModeBits; }
  const D3DXMATRIX &GetTextureMatrix() const { return m_TextureMatrix; }
  const TransformAnimation &GetCurrentTransform() const { return m_CurrentTransform; }
  const MapWobble &GetWobble() const { return m_Wobble; }
  bool IsWobbleSet() const { return m_bWobbleSet; }
  bool IsTransformAnimated() const { return m_bTransformAnimated; }
  float GetFrameRate() const { return m_fFrameRate; }
  int GetFixedFrame() const { return m_iFixedFrame; }
  IDirect3DBaseTexture9 *GetFirstTexture() const { return m_Frames.empty() ? nullptr : m_Frames[0]; }
  size_t GetFrameCount() const { return m_Frames.size(); }
  IDirect3DBaseTexture9 *GetFrame(size_t index) const {
    return index < m_Frames.size() ? m_Frames[index] : nullptr;
  }
  // Whether the last frame loaded came from an image rather than the cache.
  bool IsLoadedFresh() const { return m_bLoadedFresh; }
  // A running or fixed frame animation over at least one frame.
  bool HasFrameAnimation() const;
  // With a frame animation true; otherwise whether something changed since
  // the last call (the flag is cleared).
  bool IsAnimated();
  bool IsChanged() const { return m_bChanged; }
  // Returns the changed flag and clears it.
  bool TakeChanged();

 protected:
  // An environment map takes a cached cube texture for the key; true when it
  // did (the rest of the record is then not loaded).
  virtual bool AdoptCachedCubeTexture(const std::string &key);

  std::string m_sName;
  WORD m_wTexCoordIndex = 0;
  std::vector<IDirect3DBaseTexture9 *> m_Frames;
  CLocalTimer m_FrameClock;
  float m_fFrameRate = 0.0f;
  WORD m_wAddressModeBits = 0;
  DWORD m_dwAddressU = D3DTADDRESS_WRAP;
  DWORD m_dwAddressV = D3DTADDRESS_WRAP;
  CLocalTimer m_TransformClock;
  bool m_bTransformAnimated = false;
  bool m_bWobbleSet = false;
  TransformAnimation m_TransformAnimation;
  MapWobble m_Wobble;
  TransformAnimation m_CurrentTransform;
  float m_fOffsetU = 0.0f;
  float m_fOffsetV = 0.0f;
  float m_fScaleU = 1.0f;
  float m_fScaleV = 1.0f;
  D3DXMATRIX m_TextureMatrix;
  bool m_bLoadedFresh = false;
  bool m_bChanged = false;
  float m_fPhaseOffset = 0.0f;
  int m_iFixedFrame = -1;
};

class DiffuseMap : public Map {
 public:
  IDirect3DBaseTexture9 *Load(IDirect3DDevice9 *device, const TextureImage &image,
                              const TextureLoadParams &params) override;
  int GetMapType() const override { return 0; }
  // The alpha that "TextureFactor" carries for the map.
  void SetAlpha(uint8_t alpha) { m_Alpha = alpha; }
  uint8_t GetAlpha() const { return m_Alpha; }

 protected:
  uint8_t m_Alpha = 255;
};

// A diffuse image whose alpha comes from a second image.
class DiffuseAlphaMap : public DiffuseMap {
 public:
  IDirect3DBaseTexture9 *Load(IDirect3DDevice9 *device, const TextureImage &image,
                              const TextureLoadParams &params) override;
  int GetMapType() const override { return 7; }

  // Loads the record's alpha images; with a diffuse map the cache key names
  // both images and freshly loaded frames get the diffuse colours.
  void LoadCombined(const ScenePack::TextureMap &record, const TTextureImageIndex &images, Scene *scene,
                    Map *diffuseMap);
  // Writes the diffuse map's colours into this map's frames, keeping their
  // alpha. Nothing when the frame counts differ or there is no frame;
  // a frame that cannot be combined is logged.
  void CombineDiffuseAndAlpha(Map *diffuseMap);
};

// A texture projected orthographically from a projector camera.
class ProjectionMap : public DiffuseMap {
 public:
  void Update(int a = 0, int b = 0) override;
  int GetMapType() const override { return 9; }
  // Half extents of the projection.
  void SetProjectionSize(float width, float height);
  float GetProjectionWidth() const { return m_fProjectionWidth; }
  float GetProjectionHeight() const { return m_fProjectionHeight; }

  // Process-wide, not owned; null at start.
  static void SetViewCamera(Camera *camera);
  static Camera *GetViewCamera();
  static void SetProjector(Camera *camera);
  static Camera *GetProjector();

 protected:
  float m_fProjectionWidth = 1024.0f;
  float m_fProjectionHeight = 768.0f;
};

class LightMap : public Map {
 public:
  IDirect3DBaseTexture9 *Load(IDirect3DDevice9 *device, const TextureImage &image,
                              const TextureLoadParams &params) override;
  int GetMapType() const override { return 6; }
};

// Serves both alpha slots; the owner may set the type it reports.
class AlphaMap : public Map {
 public:
  IDirect3DBaseTexture9 *Load(IDirect3DDevice9 *device, const TextureImage &image,
                              const TextureLoadParams &params) override;
  int GetMapType() const override { return m_iMapType; }
  void SetMapType(int type) { m_iMapType = type; }

 protected:
  int m_iMapType = 5;
};

// A cube map of six faces (optionally after a 2D image), or a 2D sphere map.
class EnvironmentMap : public Map {
 public:
  EnvironmentMap() = default;
  EnvironmentMap(const EnvironmentMap &source);
  EnvironmentMap &operator=(const EnvironmentMap &source);
  ~EnvironmentMap() override;

  void Update(int a = 0, int b = 0) override;
  IDirect3DBaseTexture9 *Load(IDirect3DDevice9 *device, const TextureImage &image,
                              const TextureLoadParams &params) override;
  int GetMapType() const override { return 4; }
  DWORD GetTexCoordIndex() const override;
  DWORD GetTransformFlags() const override;
  IDirect3DBaseTexture9 *GetCurrentTexture() override;

  IDirect3DCubeTexture9 *GetCubeTexture() const { return m_pCubeTexture; }
  bool IsCubeTextureSet() const { return m_bCubeTextureSet; }
  // A cube texture given by the application (a reference is taken); null
  // clears it.
  void SetCubeTexture(IDirect3DCubeTexture9 *texture);

  // Process-wide, not owned; null at start.
  static void SetCurrentCamera(Camera *camera);
  static Camera *GetCurrentCamera();

 protected:
  bool AdoptCachedCubeTexture(const std::string &key) override;

  IDirect3DCubeTexture9 *m_pCubeTexture = nullptr;
  bool m_bCubeTextureSet = false;
};

// The process-wide cube-texture cache (entries live for the process); null
// when the name has none.
IDirect3DCubeTexture9 *FindCachedCubeTexture(const std::string &name);
// Empties the cube-texture cache, releasing its references (before the
// device goes away).
void ReleaseCachedCubeTextures();

// Writes a map slot's texture and stage values into a technique's variables:
// slotName, then with "TexCoordIndex", "TransformMatrix", "TransformFlags",
// "AddressU" and "AddressV" appended.
class MapStageBinding {
 public:
  enum {
    kTexture = 1,
    kTexCoordIndex = 2,
    kTransformMatrix = 4,
    kTransformFlags = 8,
    kAddressU = 16,
    kAddressV = 32,
  };

  // Keeps the technique's variables of those names; a bit per name found.
  void Bind(Technique &technique, const std::string &slotName);
  // Writes the map's values into the bound variables when the map animates,
  // changed since the last apply, or force is set. A variable already typed
  // otherwise keeps its value.
  void Apply(Map *map, bool force);
  unsigned GetBound() const { return m_uBound; }
  void Clear();

 private:
  unsigned m_uBound = 0;
  std::shared_ptr<EffectVariable> m_Variables[6];
};
