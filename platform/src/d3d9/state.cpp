// The shadowed state's defaults and the draw path: from D3D state to GL state,
// the fixed-function key, uniforms, textures and vertex input.
#include "state.h"

#include <cmath>

#include "buffer.h"
#include "device.h"
#include "surface.h"
#include "swapchain.h"
#include "texture.h"
#include "vertex_declaration.h"

namespace d3d9 {

// Zeroes all 16 elements, then sets the diagonal; used for every matrix default and as Invert's
// result on a singular input.
void SetIdentity(D3DMATRIX &m) {
  std::memset(&m, 0, sizeof(m));
  m._11 = m._22 = m._33 = m._44 = 1.0f;
}

// Row-major product r = a * b, each element the dot product of row i of a with column j of b. With
// D3D's row vectors, v * Multiply(a, b) applies a first, so Multiply(world, view) takes a point
// from object space to view space.
D3DMATRIX Multiply(const D3DMATRIX &a, const D3DMATRIX &b) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] =
          a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

// Inverse by cofactors over the 16 elements read as a flat row-major array: inv holds the
// adjugate, and the determinant is the expansion along row 0 (m[0..3] against inv[0], inv[4],
// inv[8], inv[12]).
bool Invert(const D3DMATRIX &mat, D3DMATRIX &out) {
  const float *m = &mat.m[0][0];
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // Only an exact zero counts as singular; out becomes the identity and false is returned, so a
  // caller that ignores the result transforms by identity.
  if (det == 0.0f) {
    SetIdentity(out);
    return false;
  }
  float *o = &out.m[0][0];
  // Each adjugate element is divided by the determinant; e.g. a uniform scale by 2 has det 16 and
  // diagonal adjugate entries of 8, giving 0.5.
  for (int i = 0; i < 16; ++i) o[i] = inv[i] / det;
  return true;
}

// An orthographic projection keeps the last column at (0, 0, 0, 1), so w stays 1; any other last
// column counts as perspective. The compares are exact, so even a tiny nonzero _34 counts as
// perspective.
bool ProjectionIsPerspective(const D3DMATRIX &m) {
  return !(m._14 == 0.0f && m._24 == 0.0f && m._34 == 0.0f && m._44 == 1.0f);
}

// Zeroing all render states first means every state not named below starts at 0 (FALSE, no flags,
// float 0.0).
void DeviceState::SetDefaults(UINT width, UINT height, bool autoDepth) {
  std::memset(rs, 0, sizeof(rs));
  // The depth test is on by default only when the device was created with an automatic depth
  // surface.
  rs[D3DRS_ZENABLE] = autoDepth ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  // Float-valued states are stored as the bit pattern of the float through AsDword and read back
  // with AsFloat.
  rs[D3DRS_FOGEND] = AsDword(1.0f);
  rs[D3DRS_FOGDENSITY] = AsDword(1.0f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_POINTSIZE] = AsDword(1.0f);
  rs[D3DRS_POINTSIZE_MIN] = AsDword(1.0f);
  rs[D3DRS_POINTSCALE_A] = AsDword(1.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  rs[D3DRS_POINTSIZE_MAX] = AsDword(256.0f);
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
      rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_TWEENFACTOR] = AsDword(0.0f);
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
  rs[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
  rs[D3DRS_MINTESSELLATIONLEVEL] = rs[D3DRS_MAXTESSELLATIONLEVEL] = AsDword(1.0f);
  rs[D3DRS_ADAPTIVETESS_W] = AsDword(1.0f);
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

  // Stage 0 modulates the texture by the current colour and takes texture alpha; every other stage
  // starts disabled, which ends BuildKey's stage loop at stage 1.
  std::memset(tss, 0, sizeof(tss));
  for (int i = 0; i < kMaxStages; ++i) {
    tss[i][D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    tss[i][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    tss[i][D3DTSS_COLORARG2] = D3DTA_CURRENT;
    tss[i][D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    tss[i][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    tss[i][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // By default each stage reads the texture coordinate set with its own index.
    tss[i][D3DTSS_TEXCOORDINDEX] = i;
    tss[i][D3DTSS_COLORARG0] = tss[i][D3DTSS_ALPHAARG0] = tss[i][D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  // All samplers wrap on all three axes, filter by point and have no mip filtering.
  for (int i = 0; i < kMaxSamplers; ++i) {
    std::memset(samp[i], 0, sizeof(samp[i]));
    samp[i][D3DSAMP_ADDRESSU] = samp[i][D3DSAMP_ADDRESSV] = samp[i][D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    samp[i][D3DSAMP_MAGFILTER] = samp[i][D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    samp[i][D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    samp[i][D3DSAMP_MAXANISOTROPY] = 1;
  }
  SetIdentity(view);
  SetIdentity(projection);
  for (auto &m : texture) SetIdentity(m);
  for (auto &m : world) SetIdentity(m);
  std::memset(&material, 0, sizeof(material));
  lights.clear();
  std::memset(clipPlane, 0, sizeof(clipPlane));
  // The viewport and scissor cover the whole back buffer of the given size, with a depth range of
  // 0..1.
  viewport = {0, 0, width, height, 0.0f, 1.0f};
  scissor = {0, 0, (LONG)width, (LONG)height};
}

// ---------------------------------------------------------------------------
// Draw path of the device

namespace {

// Unknown values map to GL_ALWAYS, as D3DCMP_ALWAYS itself does.
GLenum CompareFunc(DWORD f) {
  switch (f) {
    case D3DCMP_NEVER:
      return GL_NEVER;
    case D3DCMP_LESS:
      return GL_LESS;
    case D3DCMP_EQUAL:
      return GL_EQUAL;
    case D3DCMP_LESSEQUAL:
      return GL_LEQUAL;
    case D3DCMP_GREATER:
      return GL_GREATER;
    case D3DCMP_NOTEQUAL:
      return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL:
      return GL_GEQUAL;
    default:
      return GL_ALWAYS;
  }
}

// `alpha` selects the factor for the alpha half of glBlendFuncSeparate, where
// source-alpha-saturate is replaced by GL_ONE. Unknown factors fall back to GL_ONE; the BOTH*
// factors are handled by the caller.
GLenum BlendFactor(DWORD b, bool alpha) {
  switch (b) {
    case D3DBLEND_ZERO:
      return GL_ZERO;
    case D3DBLEND_ONE:
      return GL_ONE;
    case D3DBLEND_SRCCOLOR:
      return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
      return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
      return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
      return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
      return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
      return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
      return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
      return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT:
      return alpha ? GL_ONE : GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR:
      return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR:
      return GL_ONE_MINUS_CONSTANT_COLOR;
    default:
      return GL_ONE;
  }
}

// Unknown operations fall back to addition.
GLenum BlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT:
      return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT:
      return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN:
      return GL_MIN;
    case D3DBLENDOP_MAX:
      return GL_MAX;
    default:
      return GL_FUNC_ADD;
  }
}

// D3D's saturating increment and decrement map to GL's clamping GL_INCR and GL_DECR, and D3D's
// wrapping ones map to the _WRAP forms.
GLenum StencilOp(DWORD op) {
  switch (op) {
    case D3DSTENCILOP_ZERO:
      return GL_ZERO;
    case D3DSTENCILOP_REPLACE:
      return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT:
      return GL_INCR;
    case D3DSTENCILOP_DECRSAT:
      return GL_DECR;
    case D3DSTENCILOP_INVERT:
      return GL_INVERT;
    case D3DSTENCILOP_INCR:
      return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR:
      return GL_DECR_WRAP;
    default:
      return GL_KEEP;
  }
}

// Unknown modes and D3DTADDRESS_WRAP map to GL_REPEAT.
GLint AddressMode(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR:
      return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP:
      return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER:
      return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: {
      // Probed once, on the first MIRRORONCE lookup, so a GL context must be current then; without
      // GL 4.4 or one of the extensions, mirror-once degrades to plain mirrored repeat.
      static const bool mirrorClamp = epoxy_gl_version() >= 44 ||
                                      epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge") ||
                                      epoxy_has_gl_extension("GL_EXT_texture_mirror_clamp");
      return mirrorClamp ? GL_MIRROR_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT;
    }
    default:
      return GL_REPEAT;
  }
}

// D3DCOLOR is packed ARGB with 8 bits per channel; e.g. 0x80FF0000 gives red 1, green 0, blue 0
// and alpha 128/255 ≈ 0.502. The output order is RGBA.
void ColorToFloats(D3DCOLOR c, float *f) {
  f[0] = ((c >> 16) & 255) / 255.0f;
  f[1] = ((c >> 8) & 255) / 255.0f;
  f[2] = (c & 255) / 255.0f;
  f[3] = (c >> 24) / 255.0f;
}

// Vertices needed for `prims` primitives: e.g. 4 triangles need 12 vertices as a list but 6 as a
// strip or fan, and 4 lines need 5 as a strip. Unknown types give 0.
UINT VertexCount(D3DPRIMITIVETYPE type, UINT prims) {
  switch (type) {
    case D3DPT_POINTLIST:
      return prims;
    case D3DPT_LINELIST:
      return prims * 2;
    case D3DPT_LINESTRIP:
      return prims + 1;
    case D3DPT_TRIANGLELIST:
      return prims * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      return prims + 2;
    default:
      return 0;
  }
}

// GL_POINTS is 0, so an unknown type is ~0.
constexpr GLenum kNoPrimitive = ~0u;
// Callers compare the result with kNoPrimitive before drawing and report an invalid call on it.
GLenum GLPrimitive(D3DPRIMITIVETYPE type) {
  switch (type) {
    case D3DPT_POINTLIST:
      return GL_POINTS;
    case D3DPT_LINELIST:
      return GL_LINES;
    case D3DPT_LINESTRIP:
      return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST:
      return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP:
      return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN:
      return GL_TRIANGLE_FAN;
    default:
      return kNoPrimitive;
  }
}

// 4 MiB (4 << 20 = 4194304 bytes) is the capacity of each streaming buffer the *UP draws fill; a
// single draw that needs more is rejected.
constexpr UINT kUpBufferSize = 4u << 20;

}  // namespace

// m_gl.cap holds the last value set for each capability, so a repeated request costs no GL call;
// after m_gl.Reset(), the shadow decides whether the first request reaches GL.
void Device::SetCap(GLShadow::Cap which, GLenum cap, bool on) {
  if (m_gl.cap[which] == (signed char)on) return;
  m_gl.cap[which] = (signed char)on;
  if (on)
    glEnable(cap);
  else
    glDisable(cap);
}

// Must run with the device's context current and before any draw: the draw path relies on the
// vertex array, framebuffers, samplers and the two streaming buffers made here.
void Device::InitGLState() {
  m_gl.Reset();
  glGenVertexArrays(1, &m_vao);
  glBindVertexArray(m_vao);
  glGenFramebuffers(1, &m_fbo);
  glGenFramebuffers(1, &m_readFbo);
  glGenFramebuffers(1, &m_blitFbo);
  glGenSamplers(kMaxSamplers, m_samplers);
  glGenBuffers(1, &m_upVertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, m_upVertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, kUpBufferSize, nullptr, GL_STREAM_DRAW);
  glGenBuffers(1, &m_upIndexBuffer);
  // The index stream is filled through GL_COPY_WRITE_BUFFER because the element-array binding
  // belongs to the bound vertex array; binding it here would change that vertex array's state.
  glBindBuffer(GL_COPY_WRITE_BUFFER, m_upIndexBuffer);
  glBufferData(GL_COPY_WRITE_BUFFER, kUpBufferSize, nullptr, GL_STREAM_DRAW);
  // Lets the vertex program's gl_PointSize set the point size.
  glEnable(GL_PROGRAM_POINT_SIZE);
  // Flat-shaded primitives take their values from the first vertex, as D3D's flat shading does.
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
  glFrontFace(GL_CCW);
  // Pixel rows are tightly packed in transfers, so rows of any width or format upload and read
  // back without padding.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Clip distances start off, and m_glClipMask records that, so ApplyClipDistances starts from the
  // true state.
  for (int j = 0; j < kMaxClipPlanes; ++j) glDisable(GL_CLIP_DISTANCE0 + j);
  m_glClipMask = 0;
  m_currentProgram = 0;
  // Everything is marked dirty so the first draw sets all GL state, uniforms and samplers.
  m_dirty = kDirtyAll;
  m_samplerDirty = 0xFFFFFFFFu;
}

// 0xFFFFFFFF is never a name GL hands out, so it forces ApplyTextures to rebind the unit even if
// the same name is set again. A unit outside 0..kMaxSamplers-1 (e.g. -1) invalidates every unit.
void Device::InvalidateTextureUnit(int unit) {
  if (unit >= 0 && unit < kMaxSamplers) {
    m_boundTexture[unit] = 0xFFFFFFFFu;
  } else {
    // A deleted texture leaves its units, and its name may come back.
    for (GLuint &t : m_boundTexture) t = 0xFFFFFFFFu;
  }
  m_dirty |= kDirtyTextures;
}

// Forgetting the input declaration and setting sentinel buffers makes the next ApplyVertexInput
// respecify every attribute and the next indexed draw rebind its element buffer.
void Device::OnBufferDestroyed() {
  // Deleting a buffer detaches it from the vertex array; its name may come back.
  m_inputDecl = nullptr;
  for (GLuint &b : m_inputBuffers) b = 0xFFFFFFFFu;
  m_boundElementBuffer = 0xFFFFFFFFu;
  m_dirty |= kDirtyVertexInput;
}

// Rebuilds the attachments of the single draw framebuffer from the current render targets and
// depth surface; a slot with no surface, or whose GL object can't be made, is detached.
void Device::ApplyFramebuffer() {
  // GL hands over the draws of the old target when the target changes.
  m_batchOpen = false;
  glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
  Surface *rt = m_renderTargets[0];
  if (rt && rt->EnsureGL())
    rt->Attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  else
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  for (int i = 1; i < kMaxRenderTargets; ++i) {
    if (m_renderTargets[i] && m_renderTargets[i]->EnsureGL())
      m_renderTargets[i]->Attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i);
    else
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
  }
  Surface *ds = m_depthStencil;
  // The combined attachment point is cleared first, which detaches both depth and stencil, so a
  // depth-only surface attached next leaves no stale stencil behind.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  // A depth surface must have the target's multisample type (and GL's
  // samples); GL draws nothing at all with a mismatch, so the draws go
  // without depth and clears leave the depth surface as it is.
  if (ds && rt &&
      (ds->Samples() != rt->Samples() || ds->Desc().MultiSampleType != rt->Desc().MultiSampleType)) {
    // The mismatch is logged once per device; the flag is never cleared here.
    if (!m_sampleMismatchLogged)
      Log("the depth surface's multisampling differs from the render target's: drawing without depth");
    m_sampleMismatchLogged = true;
    ds = nullptr;
  }
  if (ds && ds->EnsureGL()) {
    const FormatInfo *f = GetFormatInfo(ds->Desc().Format);
    // A format with stencil bits goes on the combined depth-stencil point, and any other format on
    // depth alone.
    ds->Attach(GL_FRAMEBUFFER, f && f->stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT);
  }
  GLenum bufs[kMaxRenderTargets];
  int n = 0;
  // n always ends at kMaxRenderTargets; unset slots are GL_NONE so fragment output i still lands
  // on attachment i.
  for (int i = 0; i < kMaxRenderTargets; ++i)
    bufs[n++] = m_renderTargets[i] ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
  glDrawBuffers(n, bufs);
  // With no render target 0, the size is 0.
  m_targetWidth = rt ? rt->Desc().Width : 0;
  m_targetHeight = rt ? rt->Desc().Height : 0;
}

// Applies only the GL state groups whose dirty bits are set, then clears those bits; the program,
// texture and vertex-input bits are left for the later steps of PrepareDraw. The framebuffer goes
// first because blending reads the new target's format.
void Device::ApplyGLState() {
  const DWORD *rs = m_state.rs;
  if (m_dirty & kDirtyFramebuffer) {
    ApplyFramebuffer();
    m_dirty |= kDirtyBlend;  // the blend factors depend on the target's alpha
  }
  if (m_dirty & kDirtyDepth) {
    // Any ZENABLE other than FALSE turns the test on, but only when a depth surface is set.
    bool depth = m_depthStencil && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    SetCap(GLShadow::kDepthTest, GL_DEPTH_TEST, depth);
    GLenum func = CompareFunc(rs[D3DRS_ZFUNC]);
    // The compare function is sent only while the test is on; the shadow keeps the last value
    // sent.
    if (depth && m_gl.depthFunc != func) glDepthFunc(m_gl.depthFunc = func);
    // Depth writes are masked off whenever the test is off, so ZWRITEENABLE alone writes nothing.
    int mask = depth && rs[D3DRS_ZWRITEENABLE] ? 1 : 0;
    if (m_gl.depthMask != mask) glDepthMask((GLboolean)(m_gl.depthMask = mask));
  }
  if (m_dirty & kDirtyBlend) {
    // Source times one plus target times zero writes the source as it is:
    // blending that would only read the target back is left off.
    auto copies = [](DWORD src, DWORD dst, DWORD op) {
      // src*1 + dst*0 and src*1 - dst*0 both equal src, so these combinations need no blending.
      return src == D3DBLEND_ONE && dst == D3DBLEND_ZERO && (op == D3DBLENDOP_ADD || op == D3DBLENDOP_SUBTRACT);
    };
    // Blending stays off when both the colour and the alpha equations just copy; without separate
    // alpha, the alpha half uses the colour factors and so copies whenever the colour half does.
    const bool blend =
        rs[D3DRS_ALPHABLENDENABLE] != 0 &&
        !(copies(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], rs[D3DRS_BLENDOP]) &&
          (!rs[D3DRS_SEPARATEALPHABLENDENABLE] ||
           copies(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], rs[D3DRS_BLENDOPALPHA])));
    SetCap(GLShadow::kBlend, GL_BLEND, blend);
    if (blend) {
      // A target without alpha (X8R8G8B8, R5G6B5, ...) reads as alpha 1,
      // whatever GL keeps in its alpha channel.
      const FormatInfo *rtf = m_renderTargets[0] ? GetFormatInfo(m_renderTargets[0]->Desc().Format) : nullptr;
      // A format whose alpha swizzle is GL_ONE marks a target with no alpha.
      bool opaque = rtf && rtf->swizzle[3] == GL_ONE;
      auto factors = [opaque](DWORD src, DWORD dst, GLenum &s, GLenum &d, bool alpha) {
        // BOTHSRCALPHA and BOTHINVSRCALPHA set both factors, so the destination state is ignored
        // for them.
        if (src == D3DBLEND_BOTHSRCALPHA) {
          s = GL_SRC_ALPHA, d = GL_ONE_MINUS_SRC_ALPHA;
        } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
          s = GL_ONE_MINUS_SRC_ALPHA, d = GL_SRC_ALPHA;
        } else {
          s = BlendFactor(src, alpha), d = BlendFactor(dst, alpha);
        }
        // With alpha read as 1, destination alpha becomes ONE and its inverse ZERO;
        // source-alpha-saturate, min(As, 1 - Ad) = min(As, 0), also becomes ZERO.
        if (opaque) {
          for (GLenum *f : {&s, &d}) {
            if (*f == GL_DST_ALPHA)
              *f = GL_ONE;
            else if (*f == GL_ONE_MINUS_DST_ALPHA || *f == GL_SRC_ALPHA_SATURATE)
              *f = GL_ZERO;
          }
        }
      };
      GLenum s, d, sa, da;
      factors(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], s, d, false);
      GLenum op = BlendOp(rs[D3DRS_BLENDOP]), opa = op;
      if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        factors(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], sa, da, true);
        opa = BlendOp(rs[D3DRS_BLENDOPALPHA]);
      } else {
        // Without separate alpha blending, the alpha half uses the colour factors (with the
        // alpha-side saturate rule) and the colour operation.
        factors(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], sa, da, true);
      }
      // Factors, equations and the blend colour are sent only when they differ from the shadow;
      // while blending is off they are not touched, so the shadow stays valid for the next enable.
      if (m_gl.blend[0] != s || m_gl.blend[1] != d || m_gl.blend[2] != sa || m_gl.blend[3] != da) {
        glBlendFuncSeparate(s, d, sa, da);
        m_gl.blend[0] = s, m_gl.blend[1] = d, m_gl.blend[2] = sa, m_gl.blend[3] = da;
      }
      if (m_gl.equation[0] != op || m_gl.equation[1] != opa) {
        glBlendEquationSeparate(op, opa);
        m_gl.equation[0] = op, m_gl.equation[1] = opa;
      }
      if (m_gl.blendColor != rs[D3DRS_BLENDFACTOR]) {
        float c[4];
        ColorToFloats(rs[D3DRS_BLENDFACTOR], c);
        glBlendColor(c[0], c[1], c[2], c[3]);
        m_gl.blendColor = rs[D3DRS_BLENDFACTOR];
      }
    }
  }
  if (m_dirty & kDirtyStencil) {
    // Stencil needs a depth-stencil surface to be set; the surface's format is not checked here.
    bool stencil = rs[D3DRS_STENCILENABLE] && m_depthStencil;
    if (stencil) {
      glEnable(GL_STENCIL_TEST);
      // D3D's clockwise (front) faces are counter-clockwise in our flipped GL frame.
      GLint ref = (GLint)(rs[D3DRS_STENCILREF] & 0xFF);
      glStencilFuncSeparate(GL_FRONT, CompareFunc(rs[D3DRS_STENCILFUNC]), ref, rs[D3DRS_STENCILMASK]);
      glStencilOpSeparate(GL_FRONT, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                          StencilOp(rs[D3DRS_STENCILPASS]));
      // Two-sided mode gives the back faces the CCW_* states; otherwise both faces use the same
      // function and operations. Both faces share the reference and the read mask.
      if (rs[D3DRS_TWOSIDEDSTENCILMODE]) {
        glStencilFuncSeparate(GL_BACK, CompareFunc(rs[D3DRS_CCW_STENCILFUNC]), ref, rs[D3DRS_STENCILMASK]);
        glStencilOpSeparate(GL_BACK, StencilOp(rs[D3DRS_CCW_STENCILFAIL]),
                            StencilOp(rs[D3DRS_CCW_STENCILZFAIL]), StencilOp(rs[D3DRS_CCW_STENCILPASS]));
      } else {
        glStencilFuncSeparate(GL_BACK, CompareFunc(rs[D3DRS_STENCILFUNC]), ref, rs[D3DRS_STENCILMASK]);
        glStencilOpSeparate(GL_BACK, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                            StencilOp(rs[D3DRS_STENCILPASS]));
      }
      // The stencil calls have no shadow: every time the stencil bit is dirty, they are all sent
      // again.
      glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
    } else {
      glDisable(GL_STENCIL_TEST);
    }
  }
  if (m_dirty & kDirtyRaster) {
    DWORD cull = rs[D3DRS_CULLMODE];
    // D3DCULL_NONE and any unknown value disable culling.
    SetCap(GLShadow::kCullFace, GL_CULL_FACE, cull == D3DCULL_CW || cull == D3DCULL_CCW);
    if (cull == D3DCULL_CW || cull == D3DCULL_CCW) {
      // D3D's clockwise front faces are counter-clockwise in our flipped frame.
      GLenum face = cull == D3DCULL_CW ? GL_FRONT : GL_BACK;
      if (m_gl.cullFace != face) glCullFace(m_gl.cullFace = face);
    }
    // Solid and unknown fill modes draw filled.
    GLenum mode = rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                  : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                          : GL_FILL;
    if (m_gl.polygonMode != mode) glPolygonMode(GL_FRONT_AND_BACK, m_gl.polygonMode = mode);
    float bias = AsFloat(rs[D3DRS_DEPTHBIAS]), slope = AsFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    // The offset is on for fill, line and point modes alike whenever either bias is nonzero; the
    // slope factor is passed through unchanged.
    bool offset = bias != 0.0f || slope != 0.0f;
    SetCap(GLShadow::kOffsetFill, GL_POLYGON_OFFSET_FILL, offset);
    SetCap(GLShadow::kOffsetLine, GL_POLYGON_OFFSET_LINE, offset);
    SetCap(GLShadow::kOffsetPoint, GL_POLYGON_OFFSET_POINT, offset);
    if (offset) {
      // Direct3D's bias is in depth units; GL's offset in units of the
      // implementation's resolution for the depth format.
      const FormatInfo *df = m_depthStencil ? GetFormatInfo(m_depthStencil->Desc().Format) : nullptr;
      // The depth bias is divided by the size of one offset unit measured for the depth format
      // (D24S8 when no depth surface is set); e.g. a bias of 0.002 with a unit of 0.0001 gives 20
      // units.
      float units = bias / ProbeGL().DepthOffsetUnitOf(df ? df->internalFormat : GL_DEPTH24_STENCIL8);
      if (m_gl.offset[0] != slope || m_gl.offset[1] != units) {
        glPolygonOffset(slope, units);
        m_gl.offset[0] = slope, m_gl.offset[1] = units;
      }
    }
    SetCap(GLShadow::kScissor, GL_SCISSOR_TEST, rs[D3DRS_SCISSORTESTENABLE] != 0);
    SetCap(GLShadow::kMultisample, GL_MULTISAMPLE, rs[D3DRS_MULTISAMPLEANTIALIAS] != 0);
    // Only the low 16 bits are checked; with all of them set, the sample-mask test is turned off.
    const bool masked = (rs[D3DRS_MULTISAMPLEMASK] & 0xFFFF) != 0xFFFF;
    SetCap(GLShadow::kSampleMask, GL_SAMPLE_MASK, masked);
    if (masked && m_gl.sampleMask != rs[D3DRS_MULTISAMPLEMASK])
      glSampleMaski(0, m_gl.sampleMask = rs[D3DRS_MULTISAMPLEMASK]);
  }
  if (m_dirty & kDirtyColorMask) {
    // Only render target 0's write mask is applied, and it applies to all targets: bit 0 is red, 1
    // green, 2 blue and 3 alpha, so e.g. 0x7 writes no alpha.
    int m = (int)(rs[D3DRS_COLORWRITEENABLE] & 0xF);
    if (m_gl.colorMask != m) {
      glColorMask((m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
      m_gl.colorMask = m;
    }
  }
  if (m_dirty & kDirtyViewport) {
    // DrawViewport widens an empty depth range; X and Y go to GL unchanged.
    const D3DVIEWPORT9 v = DrawViewport();
    glViewport(v.X, v.Y, v.Width, v.Height);
    glDepthRange(v.MinZ, v.MaxZ);
  }
  // The scissor is also resent on a target change; if the right or bottom edge lies left of or
  // above its opposite edge, the width or height becomes 0 and nothing passes.
  if (m_dirty & (kDirtyScissor | kDirtyFramebuffer)) {
    const RECT &r = m_state.scissor;
    glScissor(r.left, r.top, std::max<LONG>(0, r.right - r.left), std::max<LONG>(0, r.bottom - r.top));
  }
  m_dirty &= ~(kDirtyFramebuffer | kDirtyDepth | kDirtyBlend | kDirtyStencil | kDirtyRaster |
               kDirtyColorMask | kDirtyViewport | kDirtyScissor);
}

// Rebuilds m_key, the description of the fixed-function program, from the declaration, render
// states, lights, stage states and bound textures. It requires m_decl to be set, which
// CheckDrawable ensures before any draw.
void Device::BuildKey() {
  FFKey k;
  // Zeroing the whole key first means unused fields and any padding are 0, so two keys built from
  // the same state compare equal.
  std::memset(&k, 0, sizeof(k));
  const DWORD *rs = m_state.rs;
  const VertexDeclaration *decl = m_decl;
  DWORD mask = decl->InputMask();
  k.pretransformed = decl->PreTransformed();
  k.hasNormal = (mask >> kAttribNormal) & 1;
  k.hasDiffuse = (mask >> kAttribColor0) & 1;
  k.hasSpecular = (mask >> kAttribColor1) & 1;
  k.hasPointSize = (mask >> kAttribPointSize) & 1;
  for (int i = 0; i < 8; ++i) k.texSetSize[i] = (uint8_t)decl->TexCoordSize(i);
  k.lighting = rs[D3DRS_LIGHTING] && !k.pretransformed;
  // Vertex blending needs untransformed vertices, a blend state of 1..3 and weights in the
  // declaration; e.g. VERTEXBLEND 3 with 2 weights in the declaration keeps 2.
  if (!k.pretransformed && rs[D3DRS_VERTEXBLEND] >= 1 && rs[D3DRS_VERTEXBLEND] <= 3 &&
      decl->BlendWeights() > 0)
    k.blendWeights = (uint8_t)std::min<DWORD>(rs[D3DRS_VERTEXBLEND], (DWORD)decl->BlendWeights());
  if (k.lighting) {
    k.normalizeNormals = rs[D3DRS_NORMALIZENORMALS] != 0;
    k.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
    // A material source comes from a vertex colour only when COLORVERTEX is on and the declaration
    // carries that colour; e.g. diffuse from COLOR2 without a specular element falls back to the
    // material.
    auto source = [&](DWORD v) -> uint8_t {
      if (!rs[D3DRS_COLORVERTEX]) return D3DMCS_MATERIAL;
      if (v == D3DMCS_COLOR1 && k.hasDiffuse) return D3DMCS_COLOR1;
      if (v == D3DMCS_COLOR2 && k.hasSpecular) return D3DMCS_COLOR2;
      return D3DMCS_MATERIAL;
    };
    k.diffuseSource = source(rs[D3DRS_DIFFUSEMATERIALSOURCE]);
    k.ambientSource = source(rs[D3DRS_AMBIENTMATERIALSOURCE]);
    k.specularSource = source(rs[D3DRS_SPECULARMATERIALSOURCE]);
    k.emissiveSource = source(rs[D3DRS_EMISSIVEMATERIALSOURCE]);
    int n = 0;
    // Enabled lights are packed in list order, at most kMaxLights of them; UploadUniforms packs
    // their values in the same order, so slot n of both refers to the same light. Unused slots
    // stay 0.
    for (size_t i = 0; i < m_state.lights.size() && n < kMaxLights; ++i)
      if (m_state.lights[i].enabled) k.lightType[n++] = (uint8_t)m_state.lights[i].light.Type;
  }
  k.specularEnable = rs[D3DRS_SPECULARENABLE] != 0;
  if (rs[D3DRS_FOGENABLE]) {
    // Table fog takes precedence as source 2; vertex fog, source 1, needs untransformed vertices;
    // fog enabled with neither mode gives source 3.
    if (rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE) {
      k.fogSource = 2;
      k.fogMode = (uint8_t)rs[D3DRS_FOGTABLEMODE];
    } else if (rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE && !k.pretransformed) {
      k.fogSource = 1;
      k.fogMode = (uint8_t)rs[D3DRS_FOGVERTEXMODE];
      k.rangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
    } else {
      k.fogSource = 3;
    }
  }
  // Table fog reads z instead of the eye distance for pre-transformed vertices or under an
  // orthographic projection.
  if (k.fogSource == 2) k.fogDepthZ = k.pretransformed || !ProjectionIsPerspective(m_state.projection);
  // Only the low 6 bits, one per user clip plane, are kept; pre-transformed vertices are never
  // clipped by these planes.
  if (!k.pretransformed) k.clipPlanes = (uint8_t)(rs[D3DRS_CLIPPLANEENABLE] & 0x3F);
  k.points = m_drawingPoints;
  // The sprite and scale flags count only while drawing points, so line and triangle draws share
  // programs whatever these states hold.
  k.pointSprite = k.points && rs[D3DRS_POINTSPRITEENABLE] != 0;
  k.pointScale = k.points && rs[D3DRS_POINTSCALEENABLE] && !k.pretransformed;
  k.flatShade = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  // The function is clamped into NEVER..ALWAYS; with ALWAYS excluded, the key holds 1..7, or 0
  // when the test is off or always passes.
  if (rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS)
    k.alphaFunc = (uint8_t)std::clamp<DWORD>(rs[D3DRS_ALPHAFUNC], D3DCMP_NEVER, D3DCMP_ALWAYS);

  for (int i = 0; i < kMaxStages; ++i) {
    const DWORD *t = m_state.tss[i];
    FFKey::Stage &st = k.stage[i];
    DWORD cop = t[D3DTSS_COLOROP];
    // The first disabled stage, or one with an operation outside DISABLE..LERP, ends the chain;
    // that stage and every later one keep their zeroed key entries.
    if (cop < D3DTOP_DISABLE || cop > D3DTOP_LERP || cop == D3DTOP_DISABLE) break;
    st.colorOp = (uint8_t)cop;
    DWORD aop = t[D3DTSS_ALPHAOP];
    // An alpha operation out of range counts as disabled.
    st.alphaOp = (uint8_t)((aop >= D3DTOP_DISABLE && aop <= D3DTOP_LERP) ? aop : (DWORD)D3DTOP_DISABLE);
    st.colorArg0 = (uint8_t)t[D3DTSS_COLORARG0];
    st.colorArg1 = (uint8_t)t[D3DTSS_COLORARG1];
    st.colorArg2 = (uint8_t)t[D3DTSS_COLORARG2];
    st.alphaArg0 = (uint8_t)t[D3DTSS_ALPHAARG0];
    st.alphaArg1 = (uint8_t)t[D3DTSS_ALPHAARG1];
    st.alphaArg2 = (uint8_t)t[D3DTSS_ALPHAARG2];
    st.resultTemp = t[D3DTSS_RESULTARG] == D3DTA_TEMP;
    TextureStorage *tex = StorageOf(m_textures[i]);
    // 2 for a cube map, 1 for any other texture, 0 for none.
    st.texType = tex ? (tex->m_target == GL_TEXTURE_CUBE_MAP ? 2 : 1) : 0;
    // A stage that reads a texture where none is set passes the current colour on.
    auto usesTex = [](DWORD op, DWORD a0, DWORD a1, DWORD a2) {
      auto isTex = [](DWORD a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
      // These operations read the stage's texture by their definition, whatever their arguments.
      if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM || op == D3DTOP_BUMPENVMAP ||
          op == D3DTOP_BUMPENVMAPLUMINANCE)
        return true;
      // An argument counts only if the operation reads it: SELECTARG2 ignores argument 1,
      // SELECTARG1 ignores argument 2, and only MULTIPLYADD and LERP read argument 0. The select
      // mask drops modifier flags, so e.g. D3DTA_TEXTURE | D3DTA_COMPLEMENT still counts.
      return (op != D3DTOP_SELECTARG2 && isTex(a1)) || (op != D3DTOP_SELECTARG1 && isTex(a2)) ||
             ((op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP) && isTex(a0));
    };
    // E.g. the default stage 0 (MODULATE of texture and current) with no texture becomes
    // SELECTARG1 of current, which passes the diffuse colour on.
    if (!st.texType) {
      if (usesTex(st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2)) {
        st.colorOp = D3DTOP_SELECTARG1;
        st.colorArg1 = D3DTA_CURRENT;
      }
      if (st.alphaOp != D3DTOP_DISABLE && usesTex(st.alphaOp, st.alphaArg0, st.alphaArg1, st.alphaArg2)) {
        st.alphaOp = D3DTOP_SELECTARG1;
        st.alphaArg1 = D3DTA_CURRENT;
      }
    }
    // Arguments an operation does not read do not make programs differ.
    if (st.colorOp == D3DTOP_SELECTARG1) st.colorArg2 = 0;
    if (st.colorOp == D3DTOP_SELECTARG2) st.colorArg1 = 0;
    if (st.colorOp != D3DTOP_MULTIPLYADD && st.colorOp != D3DTOP_LERP) st.colorArg0 = 0;
    if (st.alphaOp == D3DTOP_SELECTARG1) st.alphaArg2 = 0;
    if (st.alphaOp == D3DTOP_SELECTARG2) st.alphaArg1 = 0;
    if (st.alphaOp != D3DTOP_MULTIPLYADD && st.alphaOp != D3DTOP_LERP) st.alphaArg0 = 0;
    if (st.alphaOp == D3DTOP_DISABLE) st.alphaArg1 = st.alphaArg2 = 0;
    // Coordinate settings matter, and enter the key, only for stages with a texture.
    if (st.texType) {
      DWORD tci = t[D3DTSS_TEXCOORDINDEX];
      // The low 16 bits choose the coordinate set, clamped to 7; bits 16..19 hold the generation
      // mode.
      st.texSet = (uint8_t)std::min<DWORD>(tci & 0xFFFF, 7);
      st.texGen = (uint8_t)((tci >> 16) & 0xF);
      DWORD ttff = t[D3DTSS_TEXTURETRANSFORMFLAGS];
      // The low byte is the component count, at most 4; the projected flag is a separate bit.
      st.texCount = (uint8_t)std::min<DWORD>(ttff & 0xFF, 4);
      st.projected = (ttff & D3DTTFF_PROJECTED) != 0;
      // Generated coordinates read no set, so the set is zeroed to keep keys equal.
      if (st.texGen) st.texSet = 0;
    }
  }
  m_key = k;
}

// Each uniform group has a device-wide version; a program records the version it last received for
// each group, and only stale groups are sent. Switching back to a program therefore resends only
// what changed since it was last used. The program must be in use and m_key must match it.
void Device::UploadUniforms(FFProgram &p) {
  if (p.versions[kGroupTransform] != m_versions[kGroupTransform]) {
    p.versions[kGroupTransform] = m_versions[kGroupTransform];
    // One world-view matrix is built per blend matrix, blendWeights + 1 in all; e.g. 2 weights use
    // world matrices 0..2.
    int n = m_key.blendWeights ? m_key.blendWeights + 1 : 1;
    D3DMATRIX wv0;
    for (int i = 0; i < n; ++i) {
      D3DMATRIX wv = Multiply(m_state.world[i], m_state.view);
      if (i == 0) wv0 = wv;
      // Matrices go untransposed: GL reads D3D's row-major storage as columns, so the program sees
      // the transpose.
      if (p.uWorldView[i] >= 0) glUniformMatrix4fv(p.uWorldView[i], 1, GL_FALSE, &wv.m[0][0]);
    }
    if (p.uNormalMatrix >= 0) {
      // Normals go through the inverse transpose of the world-view matrix:
      // in column form, the inverse of its upper 3x3.
      const auto &m = wv0.m;
      float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1], c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2],
            c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
      float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
      // A singular world-view gives a zero normal matrix rather than a division by zero.
      float inv = det != 0.0f ? 1.0f / det : 0.0f;
      // Row-major inverse of the 3x3 part.
      float n3[9] = {c00 * inv,
                     (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv,
                     (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv,
                     c01 * inv,
                     (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv,
                     (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv,
                     c02 * inv,
                     (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv,
                     (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv};
      // n3 is row-major, hence the transpose flag.
      glUniformMatrix3fv(p.uNormalMatrix, 1, GL_TRUE, n3);
    }
  }
  if (p.versions[kGroupProjection] != m_versions[kGroupProjection]) {
    p.versions[kGroupProjection] = m_versions[kGroupProjection];
    if (p.uProjection >= 0) {
      // D3D clip space to ours: y flipped (rows are stored top first), the
      // half-pixel shift of D3D's pixel centres, z from [0, w] to [-w, w].
      const D3DVIEWPORT9 v = DrawViewport();
      // One over the viewport size in clip units is half a pixel, since clip space spans 2 units
      // across the viewport; e.g. 640 pixels wide gives 1/640. The max keeps an empty viewport
      // from dividing by zero.
      float ox = 1.0f / (float)std::max<DWORD>(1, v.Width), oy = 1.0f / (float)std::max<DWORD>(1, v.Height);
      D3DMATRIX toGL{};
      toGL._11 = 1;
      toGL._22 = -1;
      toGL._33 = 2;
      // As a row-vector transform, toGL gives x' = x + ox*w, y' = -y + oy*w, z' = 2z - w and w' =
      // w; e.g. z = 0 maps to -w and z = w maps to w.
      toGL._41 = ox, toGL._42 = oy, toGL._43 = -1, toGL._44 = 1;
      D3DMATRIX p2 = Multiply(m_state.projection, toGL);
      glUniformMatrix4fv(p.uProjection, 1, GL_FALSE, &p2.m[0][0]);
    }
  }
  if (p.versions[kGroupViewport] != m_versions[kGroupViewport]) {
    p.versions[kGroupViewport] = m_versions[kGroupViewport];
    const D3DVIEWPORT9 v = DrawViewport();
    // 2/w is the clip-space width of one pixel; e.g. a 640-pixel viewport gives 0.003125. Zero
    // sizes count as 1.
    float w = (float)std::max<DWORD>(1, v.Width), h = (float)std::max<DWORD>(1, v.Height);
    if (p.uViewportXform >= 0) glUniform4f(p.uViewportXform, 2.0f / w, 2.0f / h, (float)v.X, (float)v.Y);
  }
  if (p.versions[kGroupMaterial] != m_versions[kGroupMaterial]) {
    p.versions[kGroupMaterial] = m_versions[kGroupMaterial];
    const D3DMATERIAL9 &m = m_state.material;
    // Six vec4 slots hold diffuse, ambient, emissive, the global ambient state, specular, and then
    // the power in the x of slot 5. Each D3DCOLORVALUE is four floats, 16 bytes.
    float u[6][4] = {};
    std::memcpy(u[0], &m.Diffuse, 16);
    std::memcpy(u[1], &m.Ambient, 16);
    std::memcpy(u[2], &m.Emissive, 16);
    ColorToFloats(m_state.rs[D3DRS_AMBIENT], u[3]);
    std::memcpy(u[4], &m.Specular, 16);
    u[5][0] = m.Power;
    // Elements past what the program reads (it may shorten the array) are ignored by GL.
    if (p.uMaterial >= 0) glUniform4fv(p.uMaterial, 6, &u[0][0]);
  }
  // While lighting is off the version is not recorded, so the lights are sent as soon as a lit
  // draw uses this program.
  if (p.versions[kGroupLights] != m_versions[kGroupLights] && m_key.lighting) {
    p.versions[kGroupLights] = m_versions[kGroupLights];
    float dif[8][4] = {}, spe[8][4] = {}, amb[8][4] = {}, pos[8][4] = {}, dir[8][4] = {}, att[8][4] = {},
          spot[8][4] = {};
    const D3DMATRIX &v = m_state.view;
    int n = 0;
    for (size_t i = 0; i < m_state.lights.size() && n < kMaxLights; ++i) {
      if (!m_state.lights[i].enabled) continue;
      const D3DLIGHT9 &l = m_state.lights[i].light;
      std::memcpy(dif[n], &l.Diffuse, 16);
      std::memcpy(spe[n], &l.Specular, 16);
      std::memcpy(amb[n], &l.Ambient, 16);
      const D3DVECTOR &P = l.Position, &D = l.Direction;
      // The position goes to view space as a point (w = 1, translation included), and the
      // direction as a vector (upper 3x3 only), then normalised; a zero-length direction stays
      // zero.
      pos[n][0] = P.x * v._11 + P.y * v._21 + P.z * v._31 + v._41;
      pos[n][1] = P.x * v._12 + P.y * v._22 + P.z * v._32 + v._42;
      pos[n][2] = P.x * v._13 + P.y * v._23 + P.z * v._33 + v._43;
      float dx = D.x * v._11 + D.y * v._21 + D.z * v._31;
      float dy = D.x * v._12 + D.y * v._22 + D.z * v._32;
      float dz = D.x * v._13 + D.y * v._23 + D.z * v._33;
      float len = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (len > 0) dx /= len, dy /= len, dz /= len;
      dir[n][0] = dx, dir[n][1] = dy, dir[n][2] = dz;
      att[n][0] = l.Attenuation0, att[n][1] = l.Attenuation1, att[n][2] = l.Attenuation2;
      // A range of 0 or less becomes 3.4e38, near the largest float, so the light has no practical
      // cut-off.
      att[n][3] = l.Range > 0 ? l.Range : 3.4e38f;
      // Theta and Phi are full cone angles, stored as cosines of their halves: e.g. Theta = π/2
      // gives cos(π/4) ≈ 0.707.
      spot[n][0] = std::cos(l.Theta * 0.5f), spot[n][1] = std::cos(l.Phi * 0.5f), spot[n][2] = l.Falloff;
      ++n;
    }
    // With no enabled light nothing is sent; the program keeps whatever it held, and the key then
    // lists no light types.
    if (n > 0) {
      if (p.uLightDiffuse >= 0) glUniform4fv(p.uLightDiffuse, n, &dif[0][0]);
      if (p.uLightSpecular >= 0) glUniform4fv(p.uLightSpecular, n, &spe[0][0]);
      if (p.uLightAmbient >= 0) glUniform4fv(p.uLightAmbient, n, &amb[0][0]);
      if (p.uLightPosition >= 0) glUniform4fv(p.uLightPosition, n, &pos[0][0]);
      if (p.uLightDirection >= 0) glUniform4fv(p.uLightDirection, n, &dir[0][0]);
      if (p.uLightAtten >= 0) glUniform4fv(p.uLightAtten, n, &att[0][0]);
      if (p.uLightSpot >= 0) glUniform4fv(p.uLightSpot, n, &spot[0][0]);
    }
  }
  if (p.versions[kGroupFog] != m_versions[kGroupFog]) {
    p.versions[kGroupFog] = m_versions[kGroupFog];
    const DWORD *rs = m_state.rs;
    // The fourth component is left at 0 here.
    if (p.uFogParams >= 0)
      glUniform4f(p.uFogParams, AsFloat(rs[D3DRS_FOGSTART]), AsFloat(rs[D3DRS_FOGEND]),
                  AsFloat(rs[D3DRS_FOGDENSITY]), 0.0f);
    float c[4];
    ColorToFloats(rs[D3DRS_FOGCOLOR], c);
    if (p.uFogColor >= 0) glUniform4fv(p.uFogColor, 1, c);
  }
  if (p.versions[kGroupTexMatrix] != m_versions[kGroupTexMatrix]) {
    p.versions[kGroupTexMatrix] = m_versions[kGroupTexMatrix];
    for (int i = 0; i < kMaxStages; ++i)
      if (p.uTexMatrix[i] >= 0) glUniformMatrix4fv(p.uTexMatrix[i], 1, GL_FALSE, &m_state.texture[i].m[0][0]);
  }
  if (p.versions[kGroupTFactor] != m_versions[kGroupTFactor]) {
    p.versions[kGroupTFactor] = m_versions[kGroupTFactor];
    float c[4];
    ColorToFloats(m_state.rs[D3DRS_TEXTUREFACTOR], c);
    if (p.uTFactor >= 0) glUniform4fv(p.uTFactor, 1, c);
    float k[8][4];
    for (int i = 0; i < 8; ++i) ColorToFloats(m_state.tss[i][D3DTSS_CONSTANT], k[i]);
    // The eight per-stage constants share this group with the texture factor, and all are
    // converted from D3DCOLOR.
    if (p.uStageConstant >= 0) glUniform4fv(p.uStageConstant, 8, &k[0][0]);
  }
  if (p.versions[kGroupAlphaRef] != m_versions[kGroupAlphaRef]) {
    p.versions[kGroupAlphaRef] = m_versions[kGroupAlphaRef];
    // Only the low byte counts, so the value stays in 0..255; e.g. 0x1FF gives 255.
    if (p.uAlphaRef >= 0) glUniform1f(p.uAlphaRef, (float)(m_state.rs[D3DRS_ALPHAREF] & 0xFF));
  }
  // Like the lights, the planes are sent only while some plane is enabled; all kMaxClipPlanes
  // planes are sent, enabled or not.
  if (p.versions[kGroupClip] != m_versions[kGroupClip] && m_key.clipPlanes) {
    p.versions[kGroupClip] = m_versions[kGroupClip];
    // World-space planes into view space: p_view = p * inverse(view)^T.
    D3DMATRIX inv;
    // A singular view leaves the planes unchanged, since Invert then gives the identity.
    Invert(m_state.view, inv);
    float planes[kMaxClipPlanes][4];
    for (int j = 0; j < kMaxClipPlanes; ++j) {
      const float *pl = m_state.clipPlane[j];
      for (int r = 0; r < 4; ++r)
        planes[j][r] = inv.m[r][0] * pl[0] + inv.m[r][1] * pl[1] + inv.m[r][2] * pl[2] + inv.m[r][3] * pl[3];
    }
    if (p.uClipPlanes >= 0) glUniform4fv(p.uClipPlanes, kMaxClipPlanes, &planes[0][0]);
  }
  if (p.versions[kGroupPoint] != m_versions[kGroupPoint]) {
    p.versions[kGroupPoint] = m_versions[kGroupPoint];
    const DWORD *rs = m_state.rs;
    if (p.uPointParams >= 0)
      glUniform4f(p.uPointParams, AsFloat(rs[D3DRS_POINTSIZE]), AsFloat(rs[D3DRS_POINTSIZE_MIN]),
                  std::min(AsFloat(rs[D3DRS_POINTSIZE_MAX]), 256.0f), 0.0f);
    if (p.uPointScale >= 0)
      glUniform4f(p.uPointScale, AsFloat(rs[D3DRS_POINTSCALE_A]), AsFloat(rs[D3DRS_POINTSCALE_B]),
                  AsFloat(rs[D3DRS_POINTSCALE_C]), (float)DrawViewport().Height);
  }
  if (p.versions[kGroupBump] != m_versions[kGroupBump]) {
    p.versions[kGroupBump] = m_versions[kGroupBump];
    float m[8][4], l[8][2];
    for (int i = 0; i < 8; ++i) {
      const DWORD *t = m_state.tss[i];
      // Each stage's 2x2 bump matrix is packed into a vec4 as 00, 01, 10, 11, and its luminance
      // scale and offset into a vec2.
      m[i][0] = AsFloat(t[D3DTSS_BUMPENVMAT00]), m[i][1] = AsFloat(t[D3DTSS_BUMPENVMAT01]);
      m[i][2] = AsFloat(t[D3DTSS_BUMPENVMAT10]), m[i][3] = AsFloat(t[D3DTSS_BUMPENVMAT11]);
      l[i][0] = AsFloat(t[D3DTSS_BUMPENVLSCALE]), l[i][1] = AsFloat(t[D3DTSS_BUMPENVLOFFSET]);
    }
    if (p.uBumpMatrix >= 0) glUniform4fv(p.uBumpMatrix, 8, &m[0][0]);
    if (p.uBumpLum >= 0) glUniform2fv(p.uBumpLum, 8, &l[0][0]);
  }
}

// Binds each stage's texture and, for stages whose sampler bit is dirty, rebuilds and binds its
// sampler object. A stage beyond the key's enabled chain binds no texture, because its texType
// stays 0.
void Device::ApplyTextures() {
  // Levels of AUTOGENMIPMAP textures whose top level changed are made first:
  // the generation binds on unit 0.
  for (int i = 0; i < kMaxStages; ++i)
    if (TextureStorage *t = m_key.stage[i].texType ? StorageOf(m_textures[i]) : nullptr) t->GenerateMipsIfStale();
  for (int i = 0; i < kMaxStages; ++i) {
    TextureStorage *t = m_key.stage[i].texType ? StorageOf(m_textures[i]) : nullptr;
    GLuint name = t ? t->m_texture : 0;
    GLenum target = t ? t->m_target : GL_TEXTURE_2D;
    // Binding is skipped when the unit already holds this name and target; the sentinel 0xFFFFFFFF
    // never matches.
    if (m_boundTexture[i] != name || m_boundTarget[i] != target) {
      glActiveTexture(GL_TEXTURE0 + i);
      // A texture bound to another target on the unit is unbound first, so a unit never holds
      // textures on two targets; a zero or unknown (sentinel) binding has nothing to undo.
      if (m_boundTexture[i] != 0 && m_boundTexture[i] != 0xFFFFFFFFu && m_boundTarget[i] != target)
        glBindTexture(m_boundTarget[i], 0);
      glBindTexture(target, name);
      m_boundTexture[i] = name;
      m_boundTarget[i] = target;
    }
    if (m_samplerDirty & (1u << i)) {
      m_samplerDirty &= ~(1u << i);
      const DWORD *s = m_state.samp[i];
      GLuint smp = m_samplers[i];
      glSamplerParameteri(smp, GL_TEXTURE_WRAP_S, AddressMode(s[D3DSAMP_ADDRESSU]));
      glSamplerParameteri(smp, GL_TEXTURE_WRAP_T, AddressMode(s[D3DSAMP_ADDRESSV]));
      glSamplerParameteri(smp, GL_TEXTURE_WRAP_R, AddressMode(s[D3DSAMP_ADDRESSW]));
      float border[4];
      ColorToFloats(s[D3DSAMP_BORDERCOLOR], border);
      glSamplerParameterfv(smp, GL_TEXTURE_BORDER_COLOR, border);
      DWORD mag = s[D3DSAMP_MAGFILTER], min = s[D3DSAMP_MINFILTER], mip = s[D3DSAMP_MIPFILTER];
      // Point and none magnify by nearest; every other filter, anisotropic included, magnifies
      // linearly.
      glSamplerParameteri(smp, GL_TEXTURE_MAG_FILTER,
                          mag == D3DTEXF_POINT || mag == D3DTEXF_NONE ? GL_NEAREST : GL_LINEAR);
      bool minLinear = !(min == D3DTEXF_POINT || min == D3DTEXF_NONE);
      GLint minFilter;
      // Mip filter none samples the base level only, point picks the nearest level, and linear or
      // any other value blends two levels.
      if (mip == D3DTEXF_NONE)
        minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
      else if (mip == D3DTEXF_POINT)
        minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
      else
        minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
      glSamplerParameteri(smp, GL_TEXTURE_MIN_FILTER, minFilter);
      glSamplerParameterf(smp, GL_TEXTURE_LOD_BIAS, AsFloat(s[D3DSAMP_MIPMAPLODBIAS]));
      // MAXMIPLEVEL, the finest level allowed, becomes the minimum LOD: e.g. 2 keeps sampling at
      // level 2 or coarser.
      glSamplerParameterf(smp, GL_TEXTURE_MIN_LOD, (float)s[D3DSAMP_MAXMIPLEVEL]);
      // Anisotropy is set only when the device reports more than 1, and it stays 1 unless the min
      // or mag filter is anisotropic; the state is clamped to 1..MaxAnisotropy.
      if (m_caps.MaxAnisotropy > 1) {
        float aniso = 1.0f;
        if (min == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC)
          aniso = (float)std::clamp<DWORD>(s[D3DSAMP_MAXANISOTROPY], 1, m_caps.MaxAnisotropy);
        glSamplerParameterf(smp, GL_TEXTURE_MAX_ANISOTROPY_EXT, aniso);
      }
      // The sampler is bound only when rebuilt; its binding to unit i persists across draws.
      glBindSampler(i, smp);
    }
  }
  m_dirty &= ~kDirtyTextures;
}

// Stream 0's frequency gives the instance count when it carries the indexed-data flag; e.g.
// INDEXEDDATA | 5 draws 5 instances, and anything else draws 1.
UINT Device::InstanceCount() const {
  const UINT f = m_streamFreq[0];
  return (f & D3DSTREAMSOURCE_INDEXEDDATA) ? (f & ~D3DSTREAMSOURCE_INDEXEDDATA) : 1;
}

// Points the vertex array at the streams the declaration reads. With a nonzero upBuffer, every
// stream-0 element reads that buffer at upOffset and upStride, and other streams are skipped.
// Returns false when a needed stream is unset.
bool Device::ApplyVertexInput(GLuint upBuffer, UINT upOffset, UINT upStride, bool instanced) {
  const std::vector<VertexAttrib> &attribs = m_decl->Attribs();
  // Respecification is skipped only if the declaration, the instancing flag, and every stream's
  // buffer, offset and stride match what was last set.
  bool same = m_inputDecl == m_decl && !(m_dirty & kDirtyVertexInput) && instanced == m_inputInstanced;
  m_inputInstanced = instanced;
  GLuint buffers[kMaxStreams];
  UINT offsets[kMaxStreams], strides[kMaxStreams];
  for (const VertexAttrib &a : attribs) {
    int s = a.stream;
    if (upBuffer) {
      if (s != 0) continue;
      buffers[0] = upBuffer, offsets[0] = upOffset, strides[0] = upStride;
    } else {
      if (!m_streams[s]) return false;
      buffers[s] = m_streams[s]->Storage().m_buffer;
      offsets[s] = m_streamOffset[s], strides[s] = m_streamStride[s];
    }
    if (buffers[s] != m_inputBuffers[s] || offsets[s] != m_inputOffsets[s] || strides[s] != m_inputStrides[s])
      same = false;
  }
  if (same) return true;
  DWORD enabled = 0;
  // With a vertex shader the elements go to the locations of its inputs.
  const std::vector<ShaderInput> *inputs = m_vertexShader ? &m_vertexShader->m_glsl.inputs : nullptr;
  for (const VertexAttrib &a : attribs) {
    int s = a.stream;
    if (upBuffer && s != 0) continue;
    GLuint location = a.location;
    if (inputs) {
      // An element that no shader input asks for, by usage and usage index, gets no location and
      // is skipped; if several inputs match, the last one wins.
      location = kAttribNone;
      for (const ShaderInput &in : *inputs)
        if (in.usage == a.usage && in.usageIndex == a.usageIndex) location = in.location;
    }
    // When two elements land on one location, the first one keeps it.
    if (location == kAttribNone || (enabled & (1u << location))) continue;
    GLint size;
    GLenum type;
    GLboolean norm;
    UINT bytes;
    DeclTypeToGL(a.type, &size, &type, &norm, &bytes);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[s]);
    glVertexAttribPointer(location, size, type, norm, (GLsizei)strides[s],
                          reinterpret_cast<const void *>((uintptr_t)(offsets[s] + a.offset)));
    // Divisors apply only to instanced indexed draws from real streams whose frequency has the
    // instance-data flag; e.g. INSTANCEDATA | 1 advances once per instance. Every other element
    // gets 0 and advances per vertex.
    const UINT divisor = instanced && !upBuffer && (m_streamFreq[s] & D3DSTREAMSOURCE_INSTANCEDATA)
                             ? (m_streamFreq[s] & ~D3DSTREAMSOURCE_INSTANCEDATA)
                             : 0;
    if (m_attribDivisors[location] != divisor) glVertexAttribDivisor(location, m_attribDivisors[location] = divisor);
    enabled |= 1u << location;
    m_inputBuffers[s] = buffers[s], m_inputOffsets[s] = offsets[s], m_inputStrides[s] = strides[s];
  }
  // Only locations whose enabled state changed are switched; m_enabledAttribs carries the set from
  // the last call.
  DWORD change = enabled ^ m_enabledAttribs;
  for (GLuint l = 0; l < kAttribCount; ++l) {
    if (!(change & (1u << l))) continue;
    if (enabled & (1u << l))
      glEnableVertexAttribArray(l);
    else
      glDisableVertexAttribArray(l);
  }
  m_enabledAttribs = enabled;
  m_inputDecl = m_decl;
  m_dirty &= ~kDirtyVertexInput;
  return true;
}

// Enables GL clip distance j for each set bit j of mask, touching only the bits that differ from
// m_glClipMask.
void Device::ApplyClipDistances(uint32_t mask) {
  uint32_t change = mask ^ m_glClipMask;
  for (int j = 0; j < kMaxClipPlanes; ++j) {
    if (!((change >> j) & 1)) continue;
    if ((mask >> j) & 1)
      glEnable(GL_CLIP_DISTANCE0 + j);
    else
      glDisable(GL_CLIP_DISTANCE0 + j);
  }
  m_glClipMask = mask;
}

// Rejects a draw whose declaration reads an unset stream, and flushes pending locked data of each
// stream read (and of the index buffer when indexed) before GL reads them. `indexed` requires
// m_indices to be set.
HRESULT Device::CheckStreams(const char *who, bool indexed) {
  // Locked buffers may be drawn from: they hold what was written so far.
  for (const VertexAttrib &a : m_decl->Attribs()) {
    if (!m_streams[a.stream]) return InvalidCall(who, "a stream the declaration reads is not set");
    m_streams[a.stream]->Storage().FlushLock();
  }
  if (indexed) m_indices->Storage().FlushLock();
  return D3D_OK;
}

HRESULT Device::CheckDrawable(const char *who) {
  if (!m_decl) return InvalidCall(who, "no vertex declaration or FVF set");
  return D3D_OK;
}

D3DVIEWPORT9 Device::DrawViewport() const {
  // A viewport that reaches past render target 0 keeps its size: the
  // projection spans all of it and the target's edges clip. Its depth range
  // is never narrower than 0.001, so MaxZ at or below MinZ still orders
  // depth (MinZ = MaxZ = 0 puts z = 1 at 0.001).
  D3DVIEWPORT9 v = m_state.viewport;
  v.MaxZ = std::max(v.MaxZ, v.MinZ + 0.001f);
  return v;
}

// Marks every bound render target as written by the coming draw.
void Device::TargetsWritten() {
  for (Surface *rt : m_renderTargets)
    if (rt) rt->Written();
}

// Brings GL state, the program, uniforms and textures up to date for a draw; shader draws go
// through PrepareShaderDraw instead, after the common state. Vertex input is left to the caller.
HRESULT Device::PrepareDraw(const char *who, bool, UINT) {
  (void)who;
  ApplyGLState();
  TargetsWritten();
  // Without a depth test, pre-transformed vertices are drawn whatever their z:
  // nothing is clipped at the near and far planes.
  const bool depthTest = m_depthStencil && m_state.rs[D3DRS_ZENABLE] != D3DZB_FALSE;
  // Depth clamping is used only for fixed-function pre-transformed vertices drawn with no depth
  // test.
  SetCap(GLShadow::kDepthClamp, GL_DEPTH_CLAMP, !depthTest && !m_vertexShader && m_decl->PreTransformed());
  if (m_vertexShader || m_pixelShader) return PrepareShaderDraw();
  // The key is rebuilt only when something that feeds it is marked dirty, and a program is looked
  // up only when the key changed or none is held.
  if (m_dirty & kDirtyProgram) {
    FFKey old = m_key;
    BuildKey();
    if (!(old == m_key) || !m_program) {
      size_t programs = m_programs.Size();
      m_program = m_programs.Get(m_key);
      // A program made just now is bound; ours is no longer known to be.
      if (m_programs.Size() != programs) m_currentProgram = ~0u;
      // A new program may sample a different set of stages, so the textures are reapplied.
      m_dirty |= kDirtyTextures;
    }
    m_dirty &= ~kDirtyProgram;
  }
  // A failed lookup fails the draw before anything is drawn.
  if (!m_program) return D3DERR_DRIVERINTERNALERROR;
  // Clip distances follow the key.
  ApplyClipDistances(m_key.clipPlanes);
  if (m_currentProgram != m_program->program) {
    glUseProgram(m_program->program);
    m_currentProgram = m_program->program;
  }
  UploadUniforms(*m_program);
  // Textures are reapplied when marked dirty or when any of the low 8 sampler bits is set.
  if ((m_dirty & kDirtyTextures) || (m_samplerDirty & 0xFFu)) ApplyTextures();
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Draw entry points

// The draws are flushed every few milliseconds once the renderer has
// finished the batch before, so that it works on them while the later ones
// are still being submitted; a renderer with work queued gets no more,
// smaller batches.
void Device::AfterDraw() {
  // Batches last 2 ms: e.g. draws at 0, 1 and 2.5 ms open a batch, do nothing, and then try to
  // flush.
  constexpr std::chrono::milliseconds kBatchTime(2);
  const auto now = std::chrono::steady_clock::now();
  // The first draw after a target change only starts the timing.
  if (!m_batchOpen) {
    m_batchOpen = true;
    m_batchStart = now;
    return;
  }
  if (now - m_batchStart < kBatchTime) return;
  if (m_batchFence) {
    GLint status = GL_SIGNALED;
    glGetSynciv(m_batchFence, GL_SYNC_STATUS, 1, nullptr, &status);
    // While the fence of the previous flush has not signalled, the renderer still has work queued,
    // so no flush happens and the batch keeps growing.
    if (status != GL_SIGNALED) return;
    glDeleteSync(m_batchFence);
  }
  // The fence marks the end of this batch; the next flush waits for it to signal.
  m_batchFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
  m_batchStart = now;
}

// Argument checks and the zero-primitive case come before the lost-device test, so a bad call
// fails even on a lost device, while valid draws on a lost device succeed without drawing.
HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT prims) {
  if (HRESULT hr = CheckDrawable("DrawPrimitive"); FAILED(hr)) return hr;
  GLenum mode = GLPrimitive(type);
  if (mode == kNoPrimitive) return InvalidCall("DrawPrimitive", "bad primitive type");
  if (prims == 0) return D3D_OK;
  if (m_lostState != LostState::Operational) return D3D_OK;
  MakeCurrent();
  if (HRESULT hr = CheckStreams("DrawPrimitive", false); FAILED(hr)) return hr;
  // Switching between points and other primitives changes the key's point flags, so the program
  // must be rebuilt.
  if (m_drawingPoints != (type == D3DPT_POINTLIST)) {
    m_drawingPoints = type == D3DPT_POINTLIST;
    m_dirty |= kDirtyProgram;
  }
  if (HRESULT hr = PrepareDraw("DrawPrimitive", false, 0); FAILED(hr)) return hr;
  ApplyVertexInput(0, 0, 0);
  // `start` is the first vertex, counted from each stream's own offset.
  glDrawArrays(mode, (GLint)start, (GLsizei)VertexCount(type, prims));
  AfterDraw();
  return D3D_OK;
}

// The minimum index and the vertex count are not used; GL reads the indices as given.
HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT, UINT, UINT startIndex,
                                     UINT prims) {
  if (HRESULT hr = CheckDrawable("DrawIndexedPrimitive"); FAILED(hr)) return hr;
  GLenum mode = GLPrimitive(type);
  if (mode == kNoPrimitive) return InvalidCall("DrawIndexedPrimitive", "bad primitive type");
  if (!m_indices) return InvalidCall("DrawIndexedPrimitive", "no index buffer set");
  if (prims == 0) return D3D_OK;
  if (m_lostState != LostState::Operational) return D3D_OK;
  MakeCurrent();
  if (HRESULT hr = CheckStreams("DrawIndexedPrimitive", true); FAILED(hr)) return hr;
  if (m_drawingPoints != (type == D3DPT_POINTLIST)) {
    m_drawingPoints = type == D3DPT_POINTLIST;
    m_dirty |= kDirtyProgram;
  }
  if (HRESULT hr = PrepareDraw("DrawIndexedPrimitive", false, 0); FAILED(hr)) return hr;
  const UINT instances = InstanceCount();
  // Instanced input is also used with a count of 1 when the indexed-data flag is set, so
  // instance-data streams still get their divisors.
  ApplyVertexInput(0, 0, 0, instances > 1 || (m_streamFreq[0] & D3DSTREAMSOURCE_INDEXEDDATA));
  GLuint ib = m_indices->Storage().m_buffer;
  // The element binding is tracked because the indexed *UP draw binds its own stream buffer there.
  if (m_boundElementBuffer != ib) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
    m_boundElementBuffer = ib;
  }
  bool i32 = m_indices->Format() == D3DFMT_INDEX32;
  GLsizei count = (GLsizei)VertexCount(type, prims);
  // The start index becomes a byte offset into the index buffer: e.g. index 30 of a 16-bit buffer
  // is byte 60.
  const void *offset = reinterpret_cast<const void *>((uintptr_t)startIndex * (i32 ? 4 : 2));
  GLenum itype = i32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
  if (instances > 1)
    glDrawElementsInstancedBaseVertex(mode, count, itype, offset, (GLsizei)instances, baseVertex);
  else if (baseVertex)
    glDrawElementsBaseVertex(mode, count, itype, offset, baseVertex);
  else
    glDrawElements(mode, count, itype, offset);
  AfterDraw();
  return D3D_OK;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT prims, const void *data, UINT stride) {
  if (HRESULT hr = CheckDrawable("DrawPrimitiveUP"); FAILED(hr)) return hr;
  GLenum mode = GLPrimitive(type);
  if (mode == kNoPrimitive) return InvalidCall("DrawPrimitiveUP", "bad primitive type");
  if (!data || stride == 0) return InvalidCall("DrawPrimitiveUP", "null vertex data or zero stride");
  if (prims == 0) return D3D_OK;
  if (m_lostState != LostState::Operational) return D3D_OK;
  MakeCurrent();
  UINT count = VertexCount(type, prims);
  // E.g. 100 triangles as a list with a 32-byte stride need 300 vertices, 9600 bytes.
  UINT bytes = count * stride;
  if (bytes > kUpBufferSize) return InvalidCall("DrawPrimitiveUP", "too many vertices");
  if (m_drawingPoints != (type == D3DPT_POINTLIST)) {
    m_drawingPoints = type == D3DPT_POINTLIST;
    m_dirty |= kDirtyProgram;
  }
  if (HRESULT hr = PrepareDraw("DrawPrimitiveUP", true, stride); FAILED(hr)) return hr;
  // Vertices go at a multiple of the stride, so that the attribute pointers
  // stay valid while the stride does not change.
  UINT offset = (m_upVertexOffset + stride - 1) / stride * stride;
  glBindBuffer(GL_ARRAY_BUFFER, m_upVertexBuffer);
  // Appending past earlier data needs no synchronization, since GL may still read the earlier
  // draws but not this range; wrapping to 0 invalidates the whole buffer instead, so those pending
  // reads keep their old storage.
  GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT;
  if (offset + bytes > kUpBufferSize) {
    offset = 0;
    access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
  }
  void *dst = glMapBufferRange(GL_ARRAY_BUFFER, offset, bytes, access);
  if (!dst) return InvalidCall("DrawPrimitiveUP", "could not map the stream buffer");
  std::memcpy(dst, data, bytes);
  glUnmapBuffer(GL_ARRAY_BUFFER);
  m_upVertexOffset = offset + bytes;
  // The buffer is bound at offset 0 with the draw's stride, so successive draws with one stride
  // leave the attribute pointers unchanged and ApplyVertexInput can skip them.
  ApplyVertexInput(m_upVertexBuffer, 0, stride);
  glDrawArrays(mode, (GLint)(offset / stride), (GLsizei)count);
  AfterDraw();
  return D3D_OK;
}

// Copies the vertices into the vertex stream buffer and the indices into the index stream buffer,
// then draws with a base vertex that points the indices at the copied data.
HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT prims,
                                       const void *indices, D3DFORMAT indexFormat, const void *data,
                                       UINT stride) {
  if (HRESULT hr = CheckDrawable("DrawIndexedPrimitiveUP"); FAILED(hr)) return hr;
  GLenum mode = GLPrimitive(type);
  if (mode == kNoPrimitive) return InvalidCall("DrawIndexedPrimitiveUP", "bad primitive type");
  if (!data || !indices || stride == 0)
    return InvalidCall("DrawIndexedPrimitiveUP", "null data or zero stride");
  if (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32)
    return InvalidCall("DrawIndexedPrimitiveUP", "bad index format");
  if (prims == 0) return D3D_OK;
  if (m_lostState != LostState::Operational) return D3D_OK;
  MakeCurrent();
  UINT count = VertexCount(type, prims);
  UINT isize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
  // Indices are relative to the start of `data`, so vertices 0 through minIndex + numVertices - 1
  // are copied; e.g. minIndex 10, 20 vertices and stride 16 copy 480 bytes.
  UINT vbytes = (minIndex + numVertices) * stride, ibytes = count * isize;
  if (vbytes > kUpBufferSize || ibytes > kUpBufferSize)
    return InvalidCall("DrawIndexedPrimitiveUP", "too many vertices");
  if (m_drawingPoints != (type == D3DPT_POINTLIST)) {
    m_drawingPoints = type == D3DPT_POINTLIST;
    m_dirty |= kDirtyProgram;
  }
  if (HRESULT hr = PrepareDraw("DrawIndexedPrimitiveUP", true, stride); FAILED(hr)) return hr;
  UINT voff = (m_upVertexOffset + stride - 1) / stride * stride;
  GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT;
  if (voff + vbytes > kUpBufferSize) {
    voff = 0;
    access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
  }
  glBindBuffer(GL_ARRAY_BUFFER, m_upVertexBuffer);
  void *dst = glMapBufferRange(GL_ARRAY_BUFFER, voff, vbytes, access);
  if (!dst) return InvalidCall("DrawIndexedPrimitiveUP", "could not map the stream buffer");
  std::memcpy(dst, data, vbytes);
  glUnmapBuffer(GL_ARRAY_BUFFER);
  m_upVertexOffset = voff + vbytes;

  // Index data starts on a 4-byte boundary, which suits both 2- and 4-byte indices; e.g. 102
  // rounds up to 104.
  UINT ioff = (m_upIndexOffset + 3) & ~3u;
  access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT;
  if (ioff + ibytes > kUpBufferSize) {
    ioff = 0;
    access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
  }
  // Binding here changes the element buffer of the device's vertex array; the tracked name makes
  // the next indexed draw rebind its own index buffer.
  if (m_boundElementBuffer != m_upIndexBuffer) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_upIndexBuffer);
    m_boundElementBuffer = m_upIndexBuffer;
  }
  dst = glMapBufferRange(GL_ELEMENT_ARRAY_BUFFER, ioff, ibytes, access);
  if (!dst) return InvalidCall("DrawIndexedPrimitiveUP", "could not map the index stream");
  std::memcpy(dst, indices, ibytes);
  glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
  m_upIndexOffset = ioff + ibytes;

  ApplyVertexInput(m_upVertexBuffer, 0, stride);
  glDrawElementsBaseVertex(mode, (GLsizei)count, isize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void *>((uintptr_t)ioff), (GLint)(voff / stride));
  AfterDraw();
  return D3D_OK;
}

}  // namespace d3d9
