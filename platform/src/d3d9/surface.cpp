/*
 * Implements the Direct3D 9 surface on top of OpenGL, where a surface is either standalone (render
 * target, back buffer, depth-stencil or offscreen plain) or one level and face of a texture's
 * storage; in the second case locking, GL lookup and reference counting are handed to the storage
 * or its container. Create checks the format against the kind and fills the description, and GL
 * objects are made later, on demand, by EnsureGL. Offscreen plain surfaces keep their pixels in
 * system memory, which LockRect hands out directly and UnlockRect uploads. Lockable render targets
 * and depth surfaces are read back into a temporary copy on lock and written back on unlock.
 */
#include "surface.h"

#include "device.h"
#include "texture.h"

// Interface identifiers accepted by QueryInterface, besides IUnknown.
DEFINE_GUID_VALUE(IID_IDirect3DResource9, 0x05eec05d, 0x8f7d, 0x4362, 0xb9, 0x99, 0xd1, 0xba, 0xf3, 0x57,
                  0xc7, 0x04);
DEFINE_GUID_VALUE(IID_IDirect3DSurface9, 0x0cfbaf3a, 0x9ff6, 0x429a, 0x99, 0xb3, 0xa2, 0x79, 0x6a, 0xf8, 0xb8,
                  0x9b);

namespace d3d9 {

Surface::Surface(Device *device, Kind kind, ULONG initialRefs)
    : Resource(device, initialRefs), m_kind(kind) {}

// A texture level starts with no references of its own, because AddRef and Release go to the
// container; its description comes from the storage's level.
Surface::Surface(Device *device, TextureStorage *storage, IDirect3DBaseTexture9 *container, UINT face,
                 UINT level)
    : Resource(device, 0),
      m_kind(Kind::TextureLevel),
      m_storage(storage),
      m_container(container),
      m_face(face),
      m_level(level) {
  storage->GetLevelDesc(level, &m_desc);
}

// Checks run in order: an unknown format or a zero size gives D3DERR_INVALIDCALL; the kind must be
// depth-stencil exactly when the format is a depth format, so a depth format as a render target
// fails here; render target and back buffer kinds then need a render-target format, else
// D3DERR_NOTAVAILABLE.
Surface *Surface::Create(Device *device, Kind kind, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                         bool lockable, ULONG initialRefs, HRESULT *result) {
  const FormatInfo *f = GetFormatInfo(format);
  if (!f || width == 0 || height == 0) {
    Log("cannot create a %ux%u surface of format %s", width, height, FormatName(format));
    *result = D3DERR_INVALIDCALL;
    return nullptr;
  }
  if ((kind == Kind::DepthStencil) != f->depth) {
    Log("format %s does not suit this surface", FormatName(format));
    *result = D3DERR_INVALIDCALL;
    return nullptr;
  }
  if ((kind == Kind::RenderTarget || kind == Kind::BackBuffer) && !f->renderTarget) {
    Log("format %s cannot be a render target", FormatName(format));
    *result = D3DERR_NOTAVAILABLE;
    return nullptr;
  }
  Surface *s = new Surface(device, kind, initialRefs);
  s->m_desc.Format = format;
  s->m_desc.Type = D3DRTYPE_SURFACE;
  s->m_desc.Usage = kind == Kind::RenderTarget || kind == Kind::BackBuffer ? D3DUSAGE_RENDERTARGET
                    : kind == Kind::DepthStencil                           ? D3DUSAGE_DEPTHSTENCIL
                                                                           : 0;
  s->m_desc.Pool = pool;
  s->m_desc.Width = width;
  s->m_desc.Height = height;
  // The lockable depth formats are the depth surfaces an application reads.
  s->m_lockable = kind == Kind::DepthStencil
                      ? (format == D3DFMT_D16_LOCKABLE || format == D3DFMT_D32F_LOCKABLE)
                      : lockable;
  // Only offscreen plain surfaces get zero-filled system memory; the other kinds exist only as GL
  // objects.
  if (kind == Kind::OffscreenPlain) s->m_memory.assign(SurfaceBytes(format, width, height), 0);
  // Back buffers are left out of the default-pool count here and in the destructor, so the two
  // calls stay balanced.
  if (pool == D3DPOOL_DEFAULT && kind != Kind::BackBuffer) device->RegisterDefaultResource(+1);
  *result = D3D_OK;
  return s;
}

// The device's context is made current and the device is told before the GL names are deleted, so
// the deletes act on that context.
Surface::~Surface() {
  if (m_kind != Kind::TextureLevel && m_desc.Pool == D3DPOOL_DEFAULT && m_kind != Kind::BackBuffer)
    m_device->RegisterDefaultResource(-1);
  if (m_texture || m_renderbuffer) {
    m_device->MakeCurrent();
    m_device->OnSurfaceDestroyed(this);
    if (m_texture) glDeleteTextures(1, &m_texture);
    if (m_renderbuffer) glDeleteRenderbuffers(1, &m_renderbuffer);
  }
}

// Texture levels share the container's count, so holding a level keeps the whole texture alive.
ULONG Surface::AddRef() {
  if (m_container) return m_container->AddRef();
  return Resource::AddRef();
}

ULONG Surface::Release() {
  if (m_container) return m_container->Release();
  return Resource::Release();
}

HRESULT Surface::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DSurface9) {
    AddRef();
    *ppv = static_cast<IDirect3DSurface9 *>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Texture levels report their texture; standalone surfaces report the device.
HRESULT Surface::GetContainer(REFIID riid, void **ppContainer) {
  if (!ppContainer) return InvalidCall("GetContainer", "null pointer");
  if (m_container) return m_container->QueryInterface(riid, ppContainer);
  // A standalone surface's container is the device.
  return m_device->QueryInterface(riid, ppContainer);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC *pDesc) {
  if (!pDesc) return InvalidCall("IDirect3DSurface9::GetDesc", "null description");
  *pDesc = m_desc;
  return D3D_OK;
}

// For a texture level, GL presence means the shared storage texture exists.
bool Surface::HasGL() const {
  if (m_storage) return m_storage->m_texture != 0;
  return m_texture || m_renderbuffer;
}

GLuint Surface::GLTexture() const { return m_storage ? m_storage->m_texture : m_texture; }

// Returns whether a GL object exists after the call. Offscreen plain surfaces outside the default
// pool never get one and live in memory alone; compressed formats cannot back a standalone
// texture.
bool Surface::EnsureGL() {
  if (m_storage) return m_storage->m_texture != 0;
  if (m_texture || m_renderbuffer) return true;
  if (m_kind == Kind::OffscreenPlain && m_desc.Pool != D3DPOOL_DEFAULT) return false;
  const FormatInfo *f = GetFormatInfo(m_desc.Format);
  const bool video = IsVideoFormat(m_desc.Format);
  if (!f || (f->internalFormat == 0 && !video)) return false;
  m_device->MakeCurrent();
  // Unlockable depth and multisampled surfaces become renderbuffers; a lockable depth surface
  // becomes a texture instead.
  if ((m_kind == Kind::DepthStencil && !m_lockable) || m_samples > 0) {
    glGenRenderbuffers(1, &m_renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffer);
    if (m_samples > 0)
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, m_samples, f->internalFormat, m_desc.Width, m_desc.Height);
    else
      glRenderbufferStorage(GL_RENDERBUFFER, f->internalFormat, m_desc.Width, m_desc.Height);
    return true;
  }
  if (f->compressed) return false;
  glGenTextures(1, &m_texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, m_texture);
  // One level with nearest filtering keeps the single-level texture complete for sampling.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  if (video) {
    // A video surface's device copy holds its pixels converted to RGB, for
    // StretchRect to read.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, m_desc.Width, m_desc.Height, 0, GL_BGRA,
                 GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    UploadMemory();
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, f->internalFormat, m_desc.Width, m_desc.Height, 0, f->glFormat, f->glType,
                 m_memory.empty() ? nullptr : m_memory.data());
  }
  // Unit 0 was rebound above, so the device must stop trusting its cached binding for it.
  m_device->InvalidateTextureUnit(0);
  return true;
}

// Does nothing until both memory and a texture exist. Video formats are converted row by row, with
// Pitch() as the source stride, into packed ARGB; a 4x2 surface fills 8 words.
void Surface::UploadMemory() {
  if (m_memory.empty() || !m_texture) return;
  const FormatInfo *f = GetFormatInfo(m_desc.Format);
  if (IsVideoFormat(m_desc.Format)) {
    std::vector<uint32_t> argb((size_t)m_desc.Width * m_desc.Height);
    for (UINT y = 0; y < m_desc.Height; ++y)
      ConvertRowToARGB(m_desc.Format, m_memory.data() + (size_t)y * Pitch(), &argb[(size_t)y * m_desc.Width],
                       m_desc.Width);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_desc.Width, m_desc.Height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    argb.data());
    m_device->InvalidateTextureUnit(0);
    return;
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, m_texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_desc.Width, m_desc.Height, f->glFormat, f->glType,
                  m_memory.data());
  m_device->InvalidateTextureUnit(0);
}

// Cube faces are offset from POSITIVE_X in GL's face order, so face 2 attaches POSITIVE_Y; the
// level number selects the mip level.
void Surface::Attach(GLenum target, GLenum attachment) {
  if (m_storage) {
    GLenum t =
        m_storage->m_target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + m_face : GL_TEXTURE_2D;
    glFramebufferTexture2D(target, attachment, t, m_storage->m_texture, (GLint)m_level);
  } else if (m_renderbuffer) {
    glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, m_renderbuffer);
  } else {
    glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, m_texture, 0);
  }
}

// Texture levels lock through their storage. The rectangle is half-open and must be non-empty and
// inside the surface. pBits points at the rectangle's corner: with pitch 256, 4 bytes per pixel
// and a corner at left 10, top 2, the offset is 2*256 + 10*4 = 552. An unknown format falls back
// to 4 bytes per pixel.
HRESULT Surface::LockRect(D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) {
  if (!locked) return InvalidCall("IDirect3DSurface9::LockRect", "null locked rectangle");
  if (m_storage) return m_storage->LockRect(m_face, m_level, locked, rect, flags);
  if (m_locked) return InvalidCall("IDirect3DSurface9::LockRect", "the surface is already locked");
  RECT r = rect ? *rect : RECT{0, 0, (LONG)m_desc.Width, (LONG)m_desc.Height};
  if (r.left < 0 || r.top < 0 || r.right > (LONG)m_desc.Width || r.bottom > (LONG)m_desc.Height ||
      r.left >= r.right || r.top >= r.bottom)
    return InvalidCall("IDirect3DSurface9::LockRect", "rectangle outside the surface");
  const UINT pitch = Pitch();
  const FormatInfo *f = GetFormatInfo(m_desc.Format);
  UINT bpp = f ? f->bytesPerPixel : 4;
  if (!m_memory.empty()) {
    m_locked = true;
    m_lockFlags = flags;
    locked->Pitch = (INT)pitch;
    locked->pBits = m_memory.data() + (size_t)r.top * pitch + (size_t)r.left * bpp;
    return D3D_OK;
  }
  if (!m_lockable)
    return InvalidCall("IDirect3DSurface9::LockRect", m_kind == Kind::DepthStencil
                                                          ? "only D16_LOCKABLE and D32F_LOCKABLE depth can be locked"
                                                          : "the surface was not created lockable");
  // The copy covers the whole surface even for a partial lock, so unlock can write it all back in
  // one upload.
  if (!EnsureGL()) return D3DERR_INVALIDCALL;
  // A lockable render target or depth surface: read it back, write it on unlock.
  m_lockCopy.assign((size_t)pitch * m_desc.Height, 0);
  RECT whole{0, 0, (LONG)m_desc.Width, (LONG)m_desc.Height};
  if (m_kind == Kind::DepthStencil)
    ReadDepth(m_lockCopy.data());
  else
    m_device->ReadSurface(this, whole, m_desc.Format, m_lockCopy.data(), pitch);
  m_locked = true;
  m_lockFlags = flags;
  locked->Pitch = (INT)pitch;
  locked->pBits = m_lockCopy.data() + (size_t)r.top * pitch + (size_t)r.left * bpp;
  return D3D_OK;
}

// A read-only lock skips the write-back. A memory-backed surface is uploaded again only if its
// texture already exists; otherwise the memory stays the only copy until EnsureGL uploads it.
HRESULT Surface::UnlockRect() {
  if (m_storage) return m_storage->UnlockRect(m_face, m_level);
  if (!m_locked) return InvalidCall("IDirect3DSurface9::UnlockRect", "the surface is not locked");
  m_locked = false;
  if (!m_lockCopy.empty()) {
    if (!(m_lockFlags & D3DLOCK_READONLY)) {
      m_device->MakeCurrent();
      const FormatInfo *f = GetFormatInfo(m_desc.Format);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, m_texture);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_desc.Width, m_desc.Height, f->glFormat, f->glType,
                      m_lockCopy.data());
      m_device->InvalidateTextureUnit(0);
    }
    m_lockCopy.clear();
  } else if (m_texture && !(m_lockFlags & D3DLOCK_READONLY)) {
    m_device->MakeCurrent();
    UploadMemory();
  }
  return D3D_OK;
}

// The scratch read framebuffer is first cleared of its color and depth-stencil attachments, so
// only this surface's depth is attached and read. With no color attachment the read buffer must be
// GL_NONE; afterwards the depth is detached, the read buffer restored and the device's framebuffer
// cache invalidated.
void Surface::ReadDepth(uint8_t *out) {
  const FormatInfo *f = GetFormatInfo(m_desc.Format);
  m_device->MakeCurrent();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_device->ScratchReadFramebuffer());
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  Attach(GL_READ_FRAMEBUFFER, GL_DEPTH_ATTACHMENT);
  glReadBuffer(GL_NONE);
  glReadPixels(0, 0, (GLsizei)m_desc.Width, (GLsizei)m_desc.Height, GL_DEPTH_COMPONENT, f->glType, out);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  m_device->InvalidateFramebuffer();
}

// Only a change to level 0 is reported to the storage.
void Surface::Written() {
  if (m_storage && m_level == 0) m_storage->TopLevelChanged();
}

// Null is ignored. A texture level holds or releases its whole container; a standalone surface
// uses internal references, which are separate from the application's count.
void HoldSurface(Surface *surface, bool hold) {
  if (!surface) return;
  if (surface->Container()) {
    HoldTexture(surface->Container(), hold);
  } else if (hold) {
    surface->AddInternalRef();
  } else {
    surface->ReleaseInternalRef();
  }
}

// GetDC always fails, and ReleaseDC fails the same way.
HRESULT Surface::GetDC(HDC *) {
  Log("IDirect3DSurface9::GetDC is not supported");
  return D3DERR_INVALIDCALL;
}

HRESULT Surface::ReleaseDC(HDC) { return D3DERR_INVALIDCALL; }

}  // namespace d3d9
