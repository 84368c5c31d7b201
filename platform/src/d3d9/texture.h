#pragma once
// 2D and cube textures.
#include "format.h"
#include "object.h"

namespace d3d9 {

class Surface;

// The levels of a texture: the GL texture (none for SYSTEMMEM and SCRATCH
// pools), memory copies where the pool keeps one, and lock state.
class TextureStorage {
 public:
  TextureStorage(Device *device, GLenum target, UINT width, UINT height, UINT levels, DWORD usage,
                 D3DFORMAT format, D3DPOOL pool);
  ~TextureStorage();
  bool Init();
  // The GL texture, made for a SYSTEMMEM texture when it is first drawn with;
  // false for SCRATCH ones.
  bool EnsureGL();

  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) const;
  HRESULT LockRect(UINT face, UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags);
  HRESULT UnlockRect(UINT face, UINT level);
  HRESULT GetSurface(UINT face, UINT level, IDirect3DBaseTexture9 *container, IDirect3DSurface9 **surface);
  // Regenerates levels 1.. of a D3DUSAGE_AUTOGENMIPMAP texture (others: nothing).
  void GenerateMips();
  // The top level changed: an AUTOGENMIPMAP texture regenerates its other
  // levels before it is next sampled.
  void TopLevelChanged() { m_mipsStale = (m_usage & D3DUSAGE_AUTOGENMIPMAP) != 0; }
  void GenerateMipsIfStale() {
    if (m_mipsStale) GenerateMips();
  }
  // MANAGED textures: the largest level sampled; returns the previous one.
  DWORD SetLOD(DWORD lod);
  // Writes `rect` of a level from memory holding the whole level laid out
  // with RowPitch (UpdateTexture); compressed rectangles are whole blocks.
  void UploadLevel(UINT face, UINT level, const uint8_t *data, const RECT &rect);
  // The bytes of a level, from memory or read back from GL.
  bool ReadLevel(UINT face, UINT level, std::vector<uint8_t> &out);
  // The region of level 0 written since the last UpdateTexture from this
  // texture (one bounding rectangle per face); false when nothing is.
  bool DirtyRegion(UINT face, RECT *rect) const;
  // Adds a rectangle of level 0 (null: the whole level) to the dirty region.
  void AddDirtyRect(UINT face, const RECT *rect);
  void ClearDirtyRegions();

  UINT LevelWidth(UINT level) const { return std::max(1u, m_width >> level); }
  UINT LevelHeight(UINT level) const { return std::max(1u, m_height >> level); }
  bool AnyLocked() const;
  UINT Faces() const { return m_target == GL_TEXTURE_CUBE_MAP ? 6 : 1; }

  Device *m_device;
  GLenum m_target;  // GL_TEXTURE_2D or GL_TEXTURE_CUBE_MAP
  GLuint m_texture = 0;
  UINT m_width, m_height, m_levels;
  UINT m_glLevels = 0;  // levels of the GL texture (a full chain for AUTOGENMIPMAP)
  DWORD m_usage;
  D3DFORMAT m_format;
  const FormatInfo *m_info;
  D3DPOOL m_pool;
  D3DTEXTUREFILTERTYPE m_autoGenFilter = D3DTEXF_LINEAR;
  DWORD m_lod = 0;

 private:
  struct Sub {
    bool written = false;  // by a lock or an update since creation
    bool copied = false;   // in its face's lock copy (levels that live in GL)
    bool locked = false;
    RECT rect{};
    DWORD flags = 0;
    Surface *surface = nullptr;
  };
  Sub &At(UINT face, UINT level) { return m_subs[face * m_levels + level]; }
  GLenum FaceTarget(UINT face) const {
    return m_target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
  }
  // Levels lie one after another in level order, each face's after the one
  // before: the bytes of a face before `level`, and of a whole face.
  size_t LevelOffset(UINT level) const;
  size_t FaceBytes() const { return LevelOffset(m_levels); }
  // A face's levels in memory: the kept copy, or the lock copy while one of
  // the face's levels that live in GL is locked.
  uint8_t *FaceMemory(UINT face) {
    return KeepsMemory() ? m_memory.data() + face * FaceBytes() : m_lockCopies[face].data();
  }
  void ReadLevelTo(UINT face, UINT level, uint8_t *out);
  void Upload(UINT face, UINT level, const uint8_t *data, const RECT &rect, UINT pitch);
  bool CreateGL();
  // SYSTEMMEM and SCRATCH levels live in memory; a MANAGED level lives in GL
  // alone where GL gives back the very bytes written.
  bool KeepsMemory() const {
    if (m_pool == D3DPOOL_DEFAULT) return false;
    return m_pool != D3DPOOL_MANAGED || !ReadsBackExactly();
  }
  bool ReadsBackExactly() const;
  std::vector<Sub> m_subs;
  std::vector<uint8_t> m_memory;                   // kept copy (SYSTEMMEM, SCRATCH, some MANAGED)
  std::vector<std::vector<uint8_t>> m_lockCopies;  // per face, while a level that lives in GL is locked
  bool m_mipsStale = false;
  // Dirty region of level 0 per face; empty rectangles when clean.
  RECT m_dirty[6] = {};
};

class Texture : public Resource<IDirect3DTexture9> {
 public:
  static HRESULT Create(Device *device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture9 **out);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) override;
  DWORD STDMETHODCALLTYPE GetLOD() override { return m_storage.m_lod; }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return m_storage.m_levels; }
  HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override;
  D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return m_storage.m_autoGenFilter; }
  void STDMETHODCALLTYPE GenerateMipSubLevels() override { m_storage.GenerateMips(); }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) override {
    return m_storage.GetLevelDesc(level, desc);
  }
  HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9 **surface) override {
    return m_storage.GetSurface(0, level, this, surface);
  }
  HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT *locked, const RECT *rect,
                                     DWORD flags) override {
    return m_storage.LockRect(0, level, locked, rect, flags);
  }
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) override { return m_storage.UnlockRect(0, level); }
  HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT *rect) override;

  TextureStorage &Storage() { return m_storage; }

 private:
  Texture(Device *device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~Texture() override;
  TextureStorage m_storage;
};

class CubeTexture : public Resource<IDirect3DCubeTexture9> {
 public:
  static HRESULT Create(Device *device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DCubeTexture9 **out);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) override;
  DWORD STDMETHODCALLTYPE GetLOD() override { return m_storage.m_lod; }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return m_storage.m_levels; }
  HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override;
  D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return m_storage.m_autoGenFilter; }
  void STDMETHODCALLTYPE GenerateMipSubLevels() override { m_storage.GenerateMips(); }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) override {
    return m_storage.GetLevelDesc(level, desc);
  }
  HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level,
                                              IDirect3DSurface9 **surface) override;
  HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT *locked,
                                     const RECT *rect, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
  HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES face, const RECT *rect) override;

  TextureStorage &Storage() { return m_storage; }

 private:
  CubeTexture(Device *device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~CubeTexture() override;
  TextureStorage m_storage;
};

// The storage behind a texture interface given to the device; null for null.
TextureStorage *StorageOf(IDirect3DBaseTexture9 *texture);

}  // namespace d3d9
