#pragma once
// IDirect3DSurface9: texture levels, render targets, depth-stencil surfaces,
// off-screen plain surfaces and back buffers.
#include "format.h"
#include "object.h"

namespace d3d9 {

class TextureStorage;

class Surface : public Resource<IDirect3DSurface9> {
 public:
  enum class Kind { TextureLevel, RenderTarget, DepthStencil, OffscreenPlain, BackBuffer };

  // A standalone surface; a GL object is made for render targets, depth
  // surfaces, back buffers and DEFAULT-pool off-screen surfaces when used.
  static Surface *Create(Device *device, Kind kind, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                         bool lockable, ULONG initialRefs, HRESULT *result);
  // A level (and face) of a texture; shares the texture's reference count.
  Surface(Device *device, TextureStorage *storage, IDirect3DBaseTexture9 *container, UINT face, UINT level);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDirect3DResource9
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
  // IDirect3DSurface9
  HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void **ppContainer) override;
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC *pDesc) override;
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT *pLockedRect, const RECT *pRect, DWORD Flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect() override;
  HRESULT STDMETHODCALLTYPE GetDC(HDC *phdc) override;
  HRESULT STDMETHODCALLTYPE ReleaseDC(HDC hdc) override;

  // Render targets, depth surfaces and back buffers may be multisampled;
  // set before the GL object is made.
  void SetMultisample(D3DMULTISAMPLE_TYPE type, DWORD quality, int samples) {
    m_desc.MultiSampleType = type;
    m_desc.MultiSampleQuality = quality;
    m_samples = samples;
  }
  // GL samples of the surface; 0 when it is not multisampled.
  int Samples() const { return m_samples; }
  Kind GetKind() const { return m_kind; }
  const D3DSURFACE_DESC &Desc() const { return m_desc; }
  bool IsDefaultPool() const { return m_desc.Pool == D3DPOOL_DEFAULT; }
  bool IsTextureLevel() const { return m_storage != nullptr; }
  bool IsLocked() const { return m_locked; }

  // GL side. Makes the GL object when missing; false when the surface has
  // none (system-memory surfaces).
  bool EnsureGL();
  bool HasGL() const;
  // Attaches the surface to the bound framebuffer at `attachment`.
  void Attach(GLenum target, GLenum attachment);
  GLuint GLTexture() const;
  // Memory copy of system-memory surfaces (null otherwise).
  uint8_t *Memory() { return m_memory.empty() ? nullptr : m_memory.data(); }
  UINT Pitch() const { return RowPitch(m_desc.Format, m_desc.Width); }
  // Copies the memory copy into the GL object (DEFAULT off-screen surfaces).
  void UploadMemory();
  // The back buffer swaps its GL texture with the front buffer's on Present.
  void SwapTexture(GLuint &other) { std::swap(m_texture, other); }

  // The surface's pixels were changed by the device (a level 0 makes an
  // AUTOGENMIPMAP texture regenerate its other levels).
  void Written();
  TextureStorage *Storage() const { return m_storage; }
  IDirect3DBaseTexture9 *Container() const { return m_container; }
  UINT Face() const { return m_face; }
  UINT Level() const { return m_level; }

 protected:
  ~Surface() override;
  friend class TextureStorage;

 private:
  Surface(Device *device, Kind kind, ULONG initialRefs);
  // Depth values of a lockable depth surface, rows top first.
  void ReadDepth(uint8_t *out);

  Kind m_kind;
  D3DSURFACE_DESC m_desc{};
  bool m_lockable = false;
  int m_samples = 0;
  // Texture level
  TextureStorage *m_storage = nullptr;
  IDirect3DBaseTexture9 *m_container = nullptr;
  UINT m_face = 0, m_level = 0;
  // Own GL objects
  GLuint m_texture = 0;
  GLuint m_renderbuffer = 0;
  std::vector<uint8_t> m_memory;
  // Lock of a GL-backed surface
  bool m_locked = false;
  DWORD m_lockFlags = 0;
  std::vector<uint8_t> m_lockCopy;
};

// Internal references held by the device on what it has bound; a texture
// level holds its texture.
void HoldSurface(Surface *surface, bool hold);
void HoldTexture(IDirect3DBaseTexture9 *texture, bool hold);

}  // namespace d3d9
