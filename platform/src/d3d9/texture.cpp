/*
 * Implements 2D and cube textures on OpenGL. TextureStorage holds the state the two share: the
 * visible and GL level counts, an optional CPU copy of every face, one Sub record per face and
 * level (lock, written and copied flags, plus the Surface object), a dirty rectangle per face, and
 * the GL texture. Texture and CubeTexture check their arguments, build a storage and call its
 * Init, then forward level, lock and dirty-rectangle calls to it. A lock returns a pointer into
 * face memory, which for GL-only storage is first filled from GL. The matching unlock uploads the
 * written rectangle to this level and the later ones and updates the written flags. Surfaces for
 * levels are made on demand and deleted with the storage.
 */
#include "texture.h"

#include "device.h"
#include "surface.h"

DEFINE_GUID_VALUE(IID_IDirect3DBaseTexture9, 0x580ca87e, 0x1d3c, 0x4d54, 0x99, 0x1d, 0xb7, 0xd3, 0xe3, 0xc2,
                  0x98, 0xce);
DEFINE_GUID_VALUE(IID_IDirect3DTexture9, 0x85c31227, 0x3de5, 0x4f00, 0x9b, 0x3a, 0xf1, 0x1a, 0xc3, 0x8c, 0x18,
                  0xb5);
DEFINE_GUID_VALUE(IID_IDirect3DCubeTexture9, 0xfff32f81, 0xd953, 0x473a, 0x92, 0x23, 0x93, 0xd6, 0x52, 0xab,
                  0xa9, 0x3f);
DEFINE_GUID_VALUE(IID_IDirect3DVolumeTexture9, 0x2518526c, 0xe789, 0x4111, 0xa7, 0xb9, 0x47, 0xef, 0x32, 0x8d,
                  0x13, 0xe6);
DEFINE_GUID_VALUE(IID_IDirect3DVolume9, 0x24f416e6, 0x1f67, 0x4aa7, 0xb8, 0x8e, 0xd3, 0x3f, 0x6f, 0x31, 0x28,
                  0xa1);

namespace d3d9 {

namespace {

// Counts levels, halving each side down to 1 until both reach 1. For example, 256x64 gives 256x64,
// 128x32, 64x16, 32x8, 16x4, 8x2, 4x1, 2x1 and 1x1, which is 9 levels.
UINT FullChain(UINT w, UINT h) {
  UINT n = 1;
  while (w > 1 || h > 1) {
    w = std::max(1u, w / 2), h = std::max(1u, h / 2);
    ++n;
  }
  return n;
}

}  // namespace

TextureStorage::TextureStorage(Device *device, GLenum target, UINT width, UINT height, UINT levels,
                               DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : m_device(device),
      m_target(target),
      m_width(width),
      m_height(height),
      m_levels(levels),
      m_usage(usage),
      m_format(format),
      m_info(GetFormatInfo(format)),
      m_pool(pool) {}

bool TextureStorage::Init() {
  UINT full = FullChain(m_width, m_height);
  // A requested count of 0, or more than the full chain, becomes the full chain.
  if (m_levels == 0 || m_levels > full) m_levels = full;
  // A texture that generates its mipmaps shows one level; GL keeps the chain.
  m_glLevels = m_levels;
  // With AUTOGENMIPMAP, D3D callers see one level while GL allocates every level, so
  // glGenerateMipmap has somewhere to write.
  if (m_usage & D3DUSAGE_AUTOGENMIPMAP) m_levels = 1, m_glLevels = full;
  // Sub records are indexed by face and visible level. Lock copies start empty, one per face, and
  // are filled only while a level of that face is locked.
  m_subs.resize(Faces() * m_levels);
  m_lockCopies.resize(Faces());
  // The CPU copy holds every visible level of each face back to back, zero-filled.
  if (KeepsMemory()) m_memory.assign(Faces() * FaceBytes(), 0);
  // A new texture is dirty as a whole.
  for (UINT f = 0; f < Faces(); ++f) AddDirtyRect(f, nullptr);
  // SYSTEMMEM textures get a GL copy when first set on a stage.
  if (m_pool == D3DPOOL_SYSTEMMEM || m_pool == D3DPOOL_SCRATCH) return true;
  return CreateGL();
}

// Sums the sizes of the levels before `level`. If levels 0 and 1 take 64 and 16 bytes, level 2
// starts at byte 80.
size_t TextureStorage::LevelOffset(UINT level) const {
  size_t bytes = 0;
  for (UINT l = 0; l < level; ++l) bytes += SurfaceBytes(m_format, LevelWidth(l), LevelHeight(l));
  return bytes;
}

bool TextureStorage::ReadsBackExactly() const {
  // Formats converted for GL, depth formats and formats with no GL internal format cannot be read
  // back byte for byte.
  if (m_info->converted || m_info->depth || m_info->internalFormat == 0) return false;
  // A signed normalised texel that GL converts on the way out may read -128
  // back as -127.
  return m_info->compressed || (m_info->glType != GL_BYTE && m_info->glType != GL_SHORT);
}

bool TextureStorage::EnsureGL() {
  if (m_texture) return true;
  if (m_pool != D3DPOOL_SYSTEMMEM) return false;
  return CreateGL();
}

bool TextureStorage::CreateGL() {
  m_device->MakeCurrent();
  // Earlier errors are cleared, so the glGetError at the end reports only this creation.
  ClearStaleGLErrors("CreateTexture");
  glGenTextures(1, &m_texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(m_target, m_texture);
  glTexParameteri(m_target, GL_TEXTURE_BASE_LEVEL, 0);
  // MAX_LEVEL covers the GL chain, which for AUTOGENMIPMAP is longer than the visible one.
  glTexParameteri(m_target, GL_TEXTURE_MAX_LEVEL, (GLint)m_glLevels - 1);
  glTexParameteriv(m_target, GL_TEXTURE_SWIZZLE_RGBA, m_info->swizzle);
  for (UINT f = 0; f < Faces(); ++f) {
    for (UINT l = 0; l < m_glLevels; ++l) {
      GLenum t = FaceTarget(f);
      UINT w = LevelWidth(l), h = LevelHeight(l);
      // Initial data comes from the CPU copy only for visible levels; the extra GL levels of an
      // AUTOGENMIPMAP texture are allocated empty.
      const uint8_t *data = KeepsMemory() && l < m_levels ? FaceMemory(f) + LevelOffset(l) : nullptr;
      // A MANAGED level that lives in GL alone starts as zeros, as a kept copy
      // would.
      ZeroBlock zeros(nullptr, std::free);
      if (m_pool == D3DPOOL_MANAGED && !data && l < m_levels) {
        zeros = MakeZeroBlock(SurfaceBytes(m_format, w, h));
        data = static_cast<const uint8_t *>(zeros.get());
      }
      std::vector<uint8_t> converted;
      // Converted formats are expanded row by row to 4 bytes per texel, which is the layout GL is
      // given for them.
      if (data && m_info->converted) {
        converted.resize((size_t)w * h * 4);
        for (UINT y = 0; y < h; ++y)
          ConvertTexelsToGL(m_format, data + (size_t)y * RowPitch(m_format, w), &converted[(size_t)y * w * 4], w);
        data = converted.data();
      }
      if (m_info->compressed)
        glCompressedTexImage2D(t, (GLint)l, m_info->internalFormat, w, h, 0,
                               (GLsizei)SurfaceBytes(m_format, w, h), data);
      else
        glTexImage2D(t, (GLint)l, m_info->internalFormat, w, h, 0, m_info->glFormat, m_info->glType, data);
    }
  }
  // Texture unit 0 was rebound, so the device's cached binding for it is dropped.
  m_device->InvalidateTextureUnit(0);
  // Creation succeeds only if no GL error was raised while the levels were allocated.
  return glGetError() == GL_NO_ERROR;
}

TextureStorage::~TextureStorage() {
  // The storage owns the level Surfaces it made, so they are deleted with it.
  for (Sub &s : m_subs) delete s.surface;
  if (m_texture) {
    m_device->MakeCurrent();
    glDeleteTextures(1, &m_texture);
    // The device's cached texture and framebuffer state is dropped, since either may still name
    // the deleted texture.
    m_device->InvalidateTextureUnit(-1);
    m_device->InvalidateFramebuffer();
  }
}

bool TextureStorage::AnyLocked() const {
  for (const Sub &s : m_subs)
    if (s.locked) return true;
  return false;
}

HRESULT TextureStorage::GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) const {
  if (!desc) return InvalidCall("GetLevelDesc", "null description");
  // Only visible levels are described, so an AUTOGENMIPMAP texture has level 0 alone.
  if (level >= m_levels) return InvalidCall("GetLevelDesc", "level out of range");
  desc->Format = m_format;
  desc->Type = D3DRTYPE_SURFACE;
  desc->Usage = m_usage;
  desc->Pool = m_pool;
  desc->MultiSampleType = D3DMULTISAMPLE_NONE;
  desc->MultiSampleQuality = 0;
  desc->Width = LevelWidth(level);
  desc->Height = LevelHeight(level);
  return D3D_OK;
}

HRESULT TextureStorage::GetSurface(UINT face, UINT level, IDirect3DBaseTexture9 *container,
                                   IDirect3DSurface9 **surface) {
  if (!surface) return InvalidCall("GetSurfaceLevel", "null surface pointer");
  if (level >= m_levels || face >= Faces()) return InvalidCall("GetSurfaceLevel", "level out of range");
  Sub &s = At(face, level);
  // One Surface is kept per face and level and reused by later calls. Each call adds a reference
  // for the caller.
  if (!s.surface) s.surface = new Surface(m_device, this, container, face, level);
  s.surface->AddRef();
  *surface = s.surface;
  return D3D_OK;
}

HRESULT TextureStorage::LockRect(UINT face, UINT level, D3DLOCKED_RECT *locked, const RECT *rect,
                                 DWORD flags) {
  if (!locked) return InvalidCall("LockRect", "null locked rectangle");
  if (level >= m_levels || face >= Faces()) return InvalidCall("LockRect", "level out of range");
  Sub &s = At(face, level);
  // Checks run in order: a second lock of the level, GPU-written usages, then DEFAULT-pool
  // textures that are not DYNAMIC.
  if (s.locked) return InvalidCall("LockRect", "the level is already locked");
  if (m_usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL))
    return InvalidCall("LockRect", "render target textures cannot be locked");
  if (m_pool == D3DPOOL_DEFAULT && !(m_usage & D3DUSAGE_DYNAMIC))
    return InvalidCall("LockRect", "a DEFAULT-pool texture must be DYNAMIC to be locked");
  UINT w = LevelWidth(level), h = LevelHeight(level);
  RECT r = rect ? *rect : RECT{0, 0, (LONG)w, (LONG)h};
  // The rectangle must be non-empty and lie inside the level.
  if (r.left < 0 || r.top < 0 || r.right > (LONG)w || r.bottom > (LONG)h || r.left >= r.right ||
      r.top >= r.bottom)
    return InvalidCall("LockRect", "rectangle outside the level");
  // A compressed rectangle must start on a multiple of 4 in both x and y.
  if (m_info->compressed && ((r.left | r.top) & 3))
    return InvalidCall("LockRect", "compressed rectangles must start on a 4x4 block");
  UINT pitch = RowPitch(m_format, w);
  if (!KeepsMemory()) {
    // The lock copy holds this level and the ones after it as they are: a
    // write that runs on past the level's end reaches the next levels.
    std::vector<uint8_t> &copy = m_lockCopies[face];
    if (copy.empty()) copy.assign(FaceBytes(), 0);
    // Each level is fetched at most once while its face has a lock open; the copied flag marks it.
    for (UINT l = level; l < m_levels; ++l) {
      Sub &t = At(face, l);
      if (t.copied) continue;
      t.copied = true;
      // A MANAGED level nobody wrote holds zeros: no need to ask GL.
      if ((l == level && (flags & D3DLOCK_DISCARD)) || (m_pool == D3DPOOL_MANAGED && !t.written)) continue;
      ReadLevelTo(face, l, copy.data() + LevelOffset(l));
    }
  }
  // The pointer points into the face's bytes at this level's offset, and the lock writes there.
  uint8_t *base = FaceMemory(face) + LevelOffset(level);
  s.locked = true;
  s.rect = r;
  s.flags = flags;
  if (!(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE))) {
    // Dirty regions are kept for level 0: a lower level's rectangle scaled up.
    RECT top{r.left << level, r.top << level, r.right << level, r.bottom << level};
    AddDirtyRect(face, &top);
  }
  // For compressed formats, offsets count 4x4 blocks, and bytesPerPixel is used as the size of one
  // block. A rectangle at (8,4) starts one block row down and two blocks across.
  size_t offset = m_info->compressed
                      ? (size_t)(r.top / 4) * pitch + (size_t)(r.left / 4) * m_info->bytesPerPixel
                      : (size_t)r.top * pitch + (size_t)r.left * m_info->bytesPerPixel;
  locked->Pitch = (INT)pitch;
  locked->pBits = base + offset;
  return D3D_OK;
}

HRESULT TextureStorage::UnlockRect(UINT face, UINT level) {
  if (level >= m_levels || face >= Faces()) return InvalidCall("UnlockRect", "level out of range");
  Sub &s = At(face, level);
  if (!s.locked) return InvalidCall("UnlockRect", "the level is not locked");
  s.locked = false;
  // An upload happens only when a GL texture exists and the lock was not read-only; otherwise only
  // the flags change.
  if (m_texture && !(s.flags & D3DLOCK_READONLY)) {
    UINT w = LevelWidth(level), h = LevelHeight(level);
    const uint8_t *memory = FaceMemory(face);
    // A discarding lock leaves the whole level undefined: all of it goes.
    RECT r = (s.flags & D3DLOCK_DISCARD) ? RECT{0, 0, (LONG)w, (LONG)h} : s.rect;
    Upload(face, level, memory + LevelOffset(level), r, RowPitch(m_format, w));
    // The rectangle covers the same part of every later level: what was
    // written there through this level's bits goes too.
    for (UINT l = level + 1; l < m_levels; ++l) {
      Sub &t = At(face, l);
      const uint8_t *bytes = memory + LevelOffset(l);
      const size_t size = SurfaceBytes(m_format, LevelWidth(l), LevelHeight(l));
      // A MANAGED level nobody wrote that still holds zeros has nothing new.
      if (!KeepsMemory() && m_pool == D3DPOOL_MANAGED && !t.written &&
          std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; }))
        continue;
      const UINT n = l - level;
      const LONG round = (1 << n) - 1;
      Upload(face, l, bytes, RECT{r.left >> n, r.top >> n, (r.right + round) >> n, (r.bottom + round) >> n},
             RowPitch(m_format, LevelWidth(l)));
      t.written = true;
    }
    if (level == 0) TopLevelChanged();
  }
  // The written flag is set even when no GL upload happened, so later locks of a MANAGED level
  // read it back instead of assuming zeros.
  if (!(s.flags & D3DLOCK_READONLY)) s.written = true;
  // The lock copy goes with the face's last lock.
  if (!KeepsMemory()) {
    bool faceLocked = false;
    for (UINT l = 0; l < m_levels; ++l) faceLocked |= At(face, l).locked;
    if (!faceLocked) {
      // Swapping with an empty vector frees the copy's memory. Clearing the copied flags makes the
      // next lock read the levels from GL again.
      std::vector<uint8_t>().swap(m_lockCopies[face]);
      for (UINT l = 0; l < m_levels; ++l) At(face, l).copied = false;
    }
  }
  return D3D_OK;
}

// `data` holds the whole level with rows `pitch` bytes apart; `rect` is the
// part written (whole 4x4 blocks for compressed formats, or up to the edge).
void TextureStorage::Upload(UINT face, UINT level, const uint8_t *data, const RECT &rect, UINT pitch) {
  // The rectangle is clamped to the level; if nothing is left, no GL call is made.
  const UINT w = LevelWidth(level), h = LevelHeight(level);
  RECT r{std::max<LONG>(rect.left, 0), std::max<LONG>(rect.top, 0), std::min<LONG>(rect.right, (LONG)w),
         std::min<LONG>(rect.bottom, (LONG)h)};
  if (r.left >= r.right || r.top >= r.bottom) return;
  m_device->MakeCurrent();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(m_target, m_texture);
  if (m_info->compressed) {
    // The rectangle is widened to whole 4x4 blocks and clamped to the level edge. With a 10x10
    // level, {5,2,7,9} becomes {4,0,8,10}.
    r.left &= ~3, r.top &= ~3;
    r.right = std::min<LONG>((r.right + 3) & ~3, (LONG)w), r.bottom = std::min<LONG>((r.bottom + 3) & ~3, (LONG)h);
    const GLsizei rw = r.right - r.left, rh = r.bottom - r.top;
    const UINT blockRows = RowCount(m_format, (UINT)rh), rowBytes = RowPitch(m_format, (UINT)rw);
    const uint8_t *first = data + (size_t)(r.top / 4) * pitch + (size_t)(r.left / 4) * m_info->bytesPerPixel;
    // Rows already follow one another directly and can be sent as they are; otherwise they are
    // first packed tightly into a temporary buffer.
    if (rowBytes == pitch) {
      glCompressedTexSubImage2D(FaceTarget(face), (GLint)level, r.left, r.top, rw, rh, m_info->internalFormat,
                                (GLsizei)(rowBytes * blockRows), first);
    } else {
      std::vector<uint8_t> packed((size_t)rowBytes * blockRows);
      for (UINT y = 0; y < blockRows; ++y) std::memcpy(&packed[(size_t)y * rowBytes], first + (size_t)y * pitch, rowBytes);
      glCompressedTexSubImage2D(FaceTarget(face), (GLint)level, r.left, r.top, rw, rh, m_info->internalFormat,
                                (GLsizei)packed.size(), packed.data());
    }
  } else if (m_info->converted) {
    // Only the rectangle is converted, into a tightly packed buffer of 4-byte texels.
    const UINT rw = (UINT)(r.right - r.left), rh = (UINT)(r.bottom - r.top);
    std::vector<uint8_t> texels((size_t)rw * rh * 4);
    for (UINT y = 0; y < rh; ++y)
      ConvertTexelsToGL(m_format, data + (size_t)(r.top + y) * pitch + (size_t)r.left * m_info->bytesPerPixel,
                        &texels[(size_t)y * rw * 4], rw);
    glTexSubImage2D(FaceTarget(face), (GLint)level, r.left, r.top, (GLsizei)rw, (GLsizei)rh, m_info->glFormat,
                    m_info->glType, texels.data());
  } else {
    // The row length in texels lets GL take the rectangle straight out of the full-pitch source.
    // It is reset afterwards so other uploads are not affected.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)(pitch / m_info->bytesPerPixel));
    glTexSubImage2D(FaceTarget(face), (GLint)level, r.left, r.top, r.right - r.left, r.bottom - r.top,
                    m_info->glFormat, m_info->glType,
                    data + (size_t)r.top * pitch + (size_t)r.left * m_info->bytesPerPixel);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  m_device->InvalidateTextureUnit(0);
}

// `data` has the whole-level layout at the level's pitch. Only the rectangle's rows are copied
// into the CPU copy, in block units rounded outwards for compressed formats, before the GL upload.
void TextureStorage::UploadLevel(UINT face, UINT level, const uint8_t *data, const RECT &rect) {
  const UINT w = LevelWidth(level), pitch = RowPitch(m_format, w);
  if (KeepsMemory()) {
    uint8_t *memory = FaceMemory(face) + LevelOffset(level);
    const bool compressed = m_info->compressed;
    const LONG top = compressed ? rect.top / 4 : rect.top;
    const LONG bottom = compressed ? (rect.bottom + 3) / 4 : rect.bottom;
    const LONG left = compressed ? rect.left / 4 : rect.left;
    const LONG right = compressed ? (rect.right + 3) / 4 : rect.right;
    for (LONG y = top; y < bottom; ++y)
      std::memcpy(memory + (size_t)y * pitch + (size_t)left * m_info->bytesPerPixel,
                  data + (size_t)y * pitch + (size_t)left * m_info->bytesPerPixel,
                  (size_t)(right - left) * m_info->bytesPerPixel);
  }
  if (m_texture) Upload(face, level, data, rect, pitch);
  At(face, level).written = true;
  if (level == 0) TopLevelChanged();
}

bool TextureStorage::DirtyRegion(UINT face, RECT *rect) const {
  const RECT &d = m_dirty[face];
  // An empty rectangle, as left by ClearDirtyRegions, means nothing is dirty.
  if (d.left >= d.right || d.top >= d.bottom) return false;
  *rect = d;
  return true;
}

// A null rectangle means the whole of level 0. Each rectangle is clamped and merged into one
// bounding box: {0,0,4,4} plus {8,8,16,16} gives {0,0,16,16}.
void TextureStorage::AddDirtyRect(UINT face, const RECT *rect) {
  RECT r = rect ? *rect : RECT{0, 0, (LONG)m_width, (LONG)m_height};
  r = {std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min<LONG>(r.right, (LONG)m_width),
       std::min<LONG>(r.bottom, (LONG)m_height)};
  if (r.left >= r.right || r.top >= r.bottom) return;
  RECT &d = m_dirty[face];
  if (d.left >= d.right || d.top >= d.bottom)
    d = r;
  else
    d = {std::min(d.left, r.left), std::min(d.top, r.top), std::max(d.right, r.right),
         std::max(d.bottom, r.bottom)};
}

void TextureStorage::ClearDirtyRegions() {
  for (RECT &d : m_dirty) d = RECT{};
}

// The CPU copy is read when kept, GL otherwise; false when there is neither.
bool TextureStorage::ReadLevel(UINT face, UINT level, std::vector<uint8_t> &out) {
  UINT w = LevelWidth(level), h = LevelHeight(level);
  out.resize(SurfaceBytes(m_format, w, h));
  if (KeepsMemory()) {
    std::memcpy(out.data(), FaceMemory(face) + LevelOffset(level), out.size());
    return true;
  }
  if (!m_texture) return false;
  ReadLevelTo(face, level, out.data());
  return true;
}

void TextureStorage::ReadLevelTo(UINT face, UINT level, uint8_t *out) {
  const UINT w = LevelWidth(level), h = LevelHeight(level);
  m_device->MakeCurrent();
  // Compressed levels are read as raw blocks straight from the texture.
  if (m_info->compressed) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(m_target, m_texture);
    glGetCompressedTexImage(FaceTarget(face), (GLint)level, out);
    m_device->InvalidateTextureUnit(0);
    return;
  }
  // Other textures may be render targets, so they are read through the scratch framebuffer.
  if (m_pool == D3DPOOL_MANAGED) {
    // Never a render target: the texture itself is read.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(m_target, m_texture);
    glGetTexImage(FaceTarget(face), (GLint)level, m_info->glFormat, m_info->glType, out);
    m_device->InvalidateTextureUnit(0);
    return;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_device->ScratchReadFramebuffer());
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, FaceTarget(face), m_texture,
                         (GLint)level);
  glReadPixels(0, 0, w, h, m_info->glFormat, m_info->glType, out);
  m_device->InvalidateFramebuffer();
}

void TextureStorage::GenerateMips() {
  // Only a texture made with D3DUSAGE_AUTOGENMIPMAP has levels to generate.
  if (!(m_usage & D3DUSAGE_AUTOGENMIPMAP)) return;
  // The stale flag is cleared even when no GL work follows.
  m_mipsStale = false;
  // Nothing is generated without a GL texture or a second GL level, or for a compressed format.
  if (!m_texture || m_glLevels < 2 || m_info->compressed) return;
  m_device->MakeCurrent();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(m_target, m_texture);
  glGenerateMipmap(m_target);
  m_device->InvalidateTextureUnit(0);
}

// ---------------------------------------------------------------------------

Texture::Texture(Device *device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                 D3DPOOL pool)
    : Resource(device), m_storage(device, GL_TEXTURE_2D, width, height, levels, usage, format, pool) {
  // DEFAULT-pool textures are counted by the device; the destructor takes the count back.
  if (pool == D3DPOOL_DEFAULT) device->RegisterDefaultResource(+1);
}

Texture::~Texture() {
  if (m_storage.m_pool == D3DPOOL_DEFAULT) m_device->RegisterDefaultResource(-1);
}

namespace {

HRESULT CheckTextureArgs(const char *who, UINT width, UINT height, DWORD usage, D3DFORMAT format,
                         D3DPOOL pool, bool cube) {
  const FormatInfo *f = GetFormatInfo(format);
  // Checks run in this order: size, format support, depth formats, render target pool and format,
  // DYNAMIC with MANAGED, then the pool range.
  if (width == 0 || height == 0) return InvalidCall(who, "zero size");
  if (!f || !IsTextureFormatSupported(format)) {
    Log("%s: format %s is not supported", who, FormatName(format));
    return D3DERR_INVALIDCALL;
  }
  if (f->depth) {
    Log("%s: depth textures are not supported", who);
    return D3DERR_INVALIDCALL;
  }
  if ((usage & D3DUSAGE_RENDERTARGET) && (pool != D3DPOOL_DEFAULT || !f->renderTarget))
    return InvalidCall(who, "render targets need the DEFAULT pool and a render target format");
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
    return InvalidCall(who, "dynamic textures cannot be MANAGED");
  if (pool > D3DPOOL_SCRATCH) return InvalidCall(who, "bad pool");
  // A compressed size that is not a multiple of 4 is only logged, never rejected.
  if (f->compressed && ((width | height) & 3) && !(width < 4 || height < 4) && !cube)
    Log("%s: a %s texture of %ux%u is not a whole number of blocks", who, FormatName(format), width, height);
  (void)cube;
  return D3D_OK;
}

}  // namespace

HRESULT Texture::Create(Device *device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture9 **out) {
  if (!out) return InvalidCall("CreateTexture", "null texture pointer");
  *out = nullptr;
  if (HRESULT hr = CheckTextureArgs("CreateTexture", width, height, usage, format, pool, false); FAILED(hr))
    return hr;
  Texture *t = new Texture(device, width, height, levels, usage, format, pool);
  if (!t->m_storage.Init()) {
    Log("CreateTexture: %ux%u %s failed", width, height, FormatName(format));
    // Storage that failed to initialise is released and reported as out of video memory.
    t->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *out = t;
  return D3D_OK;
}

HRESULT Texture::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  // Every interface in the texture's hierarchy returns the same pointer, with a new reference.
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
      riid == IID_IDirect3DTexture9) {
    AddRef();
    *ppv = static_cast<IDirect3DTexture9 *>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

DWORD TextureStorage::SetLOD(DWORD lod) {
  // Only MANAGED textures have a level of detail; others report 0.
  if (m_pool != D3DPOOL_MANAGED) return 0;
  DWORD old = m_lod;
  // The level of detail is clamped to the last visible level, so 9 on a 5-level texture becomes 4.
  // The previous value is returned.
  m_lod = std::min(lod, m_levels - 1);
  // GL's base level changes only when a GL texture exists and the value differs.
  if (m_texture && m_lod != old) {
    m_device->MakeCurrent();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(m_target, m_texture);
    glTexParameteri(m_target, GL_TEXTURE_BASE_LEVEL, (GLint)m_lod);
    m_device->InvalidateTextureUnit(0);
  }
  return old;
}

DWORD Texture::SetLOD(DWORD lod) { return m_storage.SetLOD(lod); }

HRESULT Texture::AddDirtyRect(const RECT *rect) {
  // A 2D texture has only face 0.
  m_storage.AddDirtyRect(0, rect);
  return D3D_OK;
}

HRESULT CubeTexture::AddDirtyRect(D3DCUBEMAP_FACES face, const RECT *rect) {
  // Casting to UINT turns a negative face into a large value, so the same test rejects it.
  if ((UINT)face > 5) return InvalidCall("AddDirtyRect", "bad face");
  m_storage.AddDirtyRect((UINT)face, rect);
  return D3D_OK;
}

HRESULT Texture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) {
  if (f == D3DTEXF_NONE) return InvalidCall("SetAutoGenFilterType", "D3DTEXF_NONE");
  // The filter is stored for later use; D3DTEXF_NONE is refused.
  m_storage.m_autoGenFilter = f;
  return D3D_OK;
}

CubeTexture::CubeTexture(Device *device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Resource(device), m_storage(device, GL_TEXTURE_CUBE_MAP, edge, edge, levels, usage, format, pool) {
  if (pool == D3DPOOL_DEFAULT) device->RegisterDefaultResource(+1);
}

CubeTexture::~CubeTexture() {
  if (m_storage.m_pool == D3DPOOL_DEFAULT) m_device->RegisterDefaultResource(-1);
}

HRESULT CubeTexture::Create(Device *device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                            D3DPOOL pool, IDirect3DCubeTexture9 **out) {
  if (!out) return InvalidCall("CreateCubeTexture", "null texture pointer");
  *out = nullptr;
  if (HRESULT hr = CheckTextureArgs("CreateCubeTexture", edge, edge, usage, format, pool, true); FAILED(hr))
    return hr;
  CubeTexture *t = new CubeTexture(device, edge, levels, usage, format, pool);
  if (!t->m_storage.Init()) {
    Log("CreateCubeTexture: %u %s failed", edge, FormatName(format));
    t->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *out = t;
  return D3D_OK;
}

HRESULT CubeTexture::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
      riid == IID_IDirect3DCubeTexture9) {
    AddRef();
    *ppv = static_cast<IDirect3DCubeTexture9 *>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

DWORD CubeTexture::SetLOD(DWORD lod) { return m_storage.SetLOD(lod); }

HRESULT CubeTexture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) {
  if (f == D3DTEXF_NONE) return InvalidCall("SetAutoGenFilterType", "D3DTEXF_NONE");
  m_storage.m_autoGenFilter = f;
  return D3D_OK;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9 **surface) {
  if ((UINT)face > 5) return InvalidCall("GetCubeMapSurface", "bad face");
  return m_storage.GetSurface((UINT)face, level, this, surface);
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT *locked, const RECT *rect,
                              DWORD flags) {
  if ((UINT)face > 5) return InvalidCall("LockRect", "bad face");
  return m_storage.LockRect((UINT)face, level, locked, rect, flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
  if ((UINT)face > 5) return InvalidCall("UnlockRect", "bad face");
  return m_storage.UnlockRect((UINT)face, level);
}

// Dispatches on the resource type; anything but a 2D or cube texture has no storage.
TextureStorage *StorageOf(IDirect3DBaseTexture9 *texture) {
  if (!texture) return nullptr;
  switch (texture->GetType()) {
    case D3DRTYPE_TEXTURE:
      return &static_cast<Texture *>(static_cast<IDirect3DTexture9 *>(texture))->Storage();
    case D3DRTYPE_CUBETEXTURE:
      return &static_cast<CubeTexture *>(static_cast<IDirect3DCubeTexture9 *>(texture))->Storage();
    default:
      return nullptr;
  }
}

// `hold` adds an internal reference and its absence drops one; other resource types are ignored.
void HoldTexture(IDirect3DBaseTexture9 *texture, bool hold) {
  if (!texture) return;
  switch (texture->GetType()) {
    case D3DRTYPE_TEXTURE: {
      auto *t = static_cast<Texture *>(static_cast<IDirect3DTexture9 *>(texture));
      hold ? t->AddInternalRef() : t->ReleaseInternalRef();
      break;
    }
    case D3DRTYPE_CUBETEXTURE: {
      auto *t = static_cast<CubeTexture *>(static_cast<IDirect3DCubeTexture9 *>(texture));
      hold ? t->AddInternalRef() : t->ReleaseInternalRef();
      break;
    }
    default:
      break;
  }
}

}  // namespace d3d9
