// Draws the same list of lit, textured, state-changing draws at 1280x720
// through the device and through hand-written OpenGL, checks that both give
// the same picture, and prints frames per second of each and the ratio of
// their frame times over the rounds (median and spread).
//   bench_d3d9 [frames per round] [draws] [rounds]
// BENCH_D3D9_DUMP=1 writes both pictures to /tmp as PPM files.
#include <d3d9.h>
#include <d3dx9shader.h>
#include <platform/d3d9_test.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "HeadlessDevice.h"
#include "platform/d3d9_test.h"

namespace {

// Both paths render 1280x720; the GL vertex shader hard-codes the same numbers for its half-pixel
// offset, so they must change together.
constexpr int kWidth = 1280, kHeight = 720;
// Draws pick their texture as k % kTextures, so each of the four textures is used by every fourth
// draw.
constexpr int kTextures = 4;

// 32 bytes per vertex: position at byte 0, normal at 12, texture coordinates at 24, the order of
// D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 and the offsets given to glVertexAttribPointer.
struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};

struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
};

// Builds a unit sphere as a (stacks+1) by (slices+1) grid of vertices, duplicating the seam column
// so u runs from 0 to 1. With main's 12 slices and 6 stacks: 7 * 13 = 91 vertices and 6 * 12 * 2 =
// 144 triangles.
Mesh MakeSphere(int slices, int stacks) {
  Mesh m;
  for (int i = 0; i <= stacks; ++i) {
    float th = 3.14159265f * i / stacks;
    for (int j = 0; j <= slices; ++j) {
      float ph = 2 * 3.14159265f * j / slices;
      // On a unit sphere the position is also the outward normal, so the same three values fill
      // both.
      float x = std::sin(th) * std::cos(ph), y = std::cos(th), z = std::sin(th) * std::sin(ph);
      m.vertices.push_back({x, y, z, x, y, z, (float)j / slices, (float)i / stacks});
    }
  }
  for (int i = 0; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      // a is the vertex at row i, column j and b the one below it in row i+1; 16-bit indices keep
      // the grid within 65536 vertices.
      uint16_t a = (uint16_t)(i * (slices + 1) + j), b = (uint16_t)(a + slices + 1);
      // Two triangles per grid quad: (a, a+1, b) and (a+1, b+1, b).
      m.indices.insert(m.indices.end(), {a, (uint16_t)(a + 1), b, (uint16_t)(a + 1), (uint16_t)(b + 1), b});
    }
  return m;
}

struct Draw {
  float world[16];  // row-vector convention, row-major
  float diffuse[4];
  int texture;
  bool blend;
  bool cullNone;
};

// Lays count spheres on a grid whose column and row counts follow 16:9, and varies colour, depth,
// texture, blending and culling with k so consecutive draws change state. For 3000 draws: cols =
// ceil(sqrt(5333.3)) = 74, rows = (3000 + 73) / 74 = 41.
std::vector<Draw> MakeDrawList(int count) {
  std::vector<Draw> draws;
  int cols = (int)std::ceil(std::sqrt(count * 16.0 / 9.0));
  int rows = (count + cols - 1) / cols;
  // Cell size in view units: x spans -16/9 to 16/9 and y spans -1 to 1.
  float sx = 2.0f * 16 / 9 / cols, sy = 2.0f / rows;
  for (int k = 0; k < count; ++k) {
    Draw d{};
    // Each sphere's radius is 45% of the smaller cell side, leaving a gap to its neighbours.
    float s = 0.45f * std::min(sx, sy);
    int c = k % cols, r = k / cols;
    d.world[0] = d.world[5] = d.world[10] = s;
    // Translation sits in row 3 (row-vector convention); cells are centred and row 0 is at the
    // top.
    d.world[12] = -16.0f / 9 + sx * (c + 0.5f);
    d.world[13] = 1 - sy * (r + 0.5f);
    // Depth cycles through 5.0, 5.1, ... 5.6 with period 7.
    d.world[14] = 5.0f + (k % 7) * 0.1f;
    d.world[15] = 1;
    // Each channel lies in 0.5..1.0; for k = 1, red is 0.5 + 0.5 * (37 % 11 = 4) / 10 = 0.7.
    d.diffuse[0] = 0.5f + 0.5f * ((k * 37) % 11) / 10.0f;
    d.diffuse[1] = 0.5f + 0.5f * ((k * 17) % 13) / 12.0f;
    d.diffuse[2] = 0.5f + 0.5f * ((k * 7) % 5) / 4.0f;
    // Every fourth draw (k % 4 == 3) is translucent: alpha 0.6 here, blending on below, and both
    // paths turn depth writes off for it.
    d.diffuse[3] = k % 4 == 3 ? 0.6f : 1.0f;
    d.texture = k % kTextures;
    d.blend = k % 4 == 3;
    // Every fifth draw turns culling off, so its back faces draw too.
    d.cullNone = k % 5 == 0;
    draws.push_back(d);
  }
  return draws;
}

// A perspective projection (left-handed, row-vector) for a 16:9 view.
void Projection(float *m) {
  // Clears all 16 floats (64 bytes) before the non-zero entries are set.
  std::memset(m, 0, 64);
  float zn = 1, zf = 100, h = 1.0f / std::tan(0.5f * 0.4f);
  // Scale so that the grid at z ~ 5 fills the view.
  h = 5.0f;
  // x is scaled by 9/16 of y's scale to undo the 16:9 aspect. The grid edge x = 16/9 at z = 5 maps
  // to 16/9 * 2.8125 / 5 = 1.0, and y = 1 to 5 / 5 = 1.0, so the grid fills the view.
  m[0] = h * 9 / 16;
  m[5] = h;
  // Left-handed depth: m[11] = 1 copies view z into w, and after the divide z = 1 maps to 0 and z
  // = 100 to 1; z = 5 gives (500/99 - 100/99) / 5 ≈ 0.808.
  m[10] = zf / (zf - zn);
  m[11] = 1;
  m[14] = -zn * zf / (zf - zn);
}

// 64x64 checkerboard for texture t, squares 4 + 2t pixels wide (4, 6, 8, 10). Off squares are
// opaque with 0x40 in the blue, green or red byte for t % 3 = 0, 1, 2, so t = 3 shares t = 0's
// colour but not its square size.
std::vector<uint32_t> TexturePixels(int t) {
  std::vector<uint32_t> p(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      bool on = ((x / (4 + t * 2)) + (y / (4 + t * 2))) & 1;
      uint32_t c = on ? 0xFFFFFFFF : (0xFF000000 | (0x40u << (8 * (t % 3))));
      p[y * 64 + x] = c;
    }
  return p;
}

using Clock = std::chrono::steady_clock;

// A frame's picture as 0xAARRGGBB, top row first.
using Picture = std::vector<uint32_t>;
using ReadPicture = std::function<Picture()>;

// ---------------------------------------------------------------------------
// Through the device

// The same lighting and texturing as assembly shaders, for the shader path.
const char *kBenchVs =
    "vs_2_0\ndcl_position v0\ndcl_normal v1\ndcl_texcoord0 v2\nm4x4 r0, v0, c0\nm4x4 oPos, r0, c4\n"
    "m3x3 r1.xyz, v1, c0\nnrm r2.xyz, r1\ndp3 r3.x, r2, -c8\nmax r3.x, r3.x, c9.x\nadd r3.x, r3.x, c9.y\n"
    "mul oD0.xyz, c10, r3.x\nmov oD0.w, c10.w\nmov oT0, v2\n";
// Multiplies the sampled texel by the interpolated vertex colour, as D3DTOP_MODULATE and the GL
// fragment shader do.
const char *kBenchPs = "ps_2_0\ndcl v0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul oC0, r0, v0\n";

// Assembles shader text and creates the shader through the given member function (vertex or
// pixel); returns nullptr when assembly fails, else the pointer create wrote.
template <class Shader>
Shader *MakeShader(IDirect3DDevice9 *dev, const char *text,
                   HRESULT (IDirect3DDevice9::*create)(const DWORD *, Shader **)) {
  ID3DXBuffer *code = nullptr;
  if (FAILED(D3DXAssembleShader(text, (UINT)std::strlen(text), nullptr, nullptr, 0, &code, nullptr))) return nullptr;
  Shader *s = nullptr;
  (dev->*create)(static_cast<const DWORD *>(code->GetBufferPointer()), &s);
  // The bytecode buffer is only needed until the shader object exists.
  code->Release();
  return s;
}

// m4x4 takes one dot product per constant register, so each register must hold a column of the
// row-vector, row-major matrix; transposing turns columns into rows.
void Transposed(const float *m, float *out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r * 4 + c] = m[c * 4 + r];
}

// Sets the device up; the returned function draws one frame (empty on failure).
// With `shaders` the draws go through a vertex and a pixel shader.
std::function<void()> SetUpDevice(const Mesh &mesh, const std::vector<Draw> &draws, bool shaders,
                                  ReadPicture *read) {
  PlatformD3D9ForceHeadless(true);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return {};
  D3DPRESENT_PARAMETERS pp;
  IDirect3DDevice9 *dev = nullptr;
  // An empty returned function is how main learns that setup failed.
  if (FAILED(CreateHeadlessDevice(d3d, kWidth, kHeight, pp, &dev))) return {};
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
  IDirect3DVertexBuffer9 *vb = nullptr;
  IDirect3DIndexBuffer9 *ib = nullptr;
  dev->CreateVertexBuffer((UINT)(mesh.vertices.size() * sizeof(Vertex)), D3DUSAGE_WRITEONLY, fvf,
                          D3DPOOL_MANAGED, &vb, nullptr);
  // Two bytes per 16-bit index.
  dev->CreateIndexBuffer((UINT)(mesh.indices.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                         &ib, nullptr);
  void *p;
  // Offset 0 and size 0 lock the whole buffer.
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, mesh.vertices.data(), mesh.vertices.size() * sizeof(Vertex));
  vb->Unlock();
  ib->Lock(0, 0, &p, 0);
  std::memcpy(p, mesh.indices.data(), mesh.indices.size() * 2);
  ib->Unlock();
  // Shared so the frame function, which copies the pointer, keeps the texture list alive after
  // this function returns.
  auto tex = std::make_shared<std::vector<IDirect3DTexture9 *>>(kTextures);
  for (int t = 0; t < kTextures; ++t) {
    dev->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &(*tex)[t], nullptr);
    D3DLOCKED_RECT lr;
    (*tex)[t]->LockRect(0, &lr, nullptr, 0);
    std::vector<uint32_t> px = TexturePixels(t);
    // Copied row by row because the locked pitch may exceed 64 * 4 = 256 bytes.
    for (int y = 0; y < 64; ++y) std::memcpy((uint8_t *)lr.pBits + y * lr.Pitch, &px[y * 64], 256);
    (*tex)[t]->UnlockRect(0);
  }
  D3DMATRIX proj, id{};
  Projection(&proj.m[0][0]);
  // Identity view: world coordinates are already view coordinates, as in the GL path, which has no
  // view matrix.
  id._11 = id._22 = id._33 = id._44 = 1;
  dev->SetTransform(D3DTS_PROJECTION, &proj);
  dev->SetTransform(D3DTS_VIEW, &id);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  // The unnormalised direction that the GL and shader paths normalise before upload.
  light.Direction = {0.3f, -0.5f, 1.0f};
  dev->SetLight(0, &light);
  dev->LightEnable(0, TRUE);
  dev->SetRenderState(D3DRS_LIGHTING, TRUE);
  // The spheres are scaled: their normals are normalised, as the GL shader does.
  dev->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  // 0x20 per channel is 32/255 ≈ 0.125, the GL path's uAmbient and the shader path's c9.y;
  // material ambient equals diffuse below, so the ambient term is diffuse * 0.125.
  dev->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
  // Blending applies only to draws that enable D3DRS_ALPHABLENDENABLE; the factors match the GL
  // path's glBlendFunc.
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  // Texel times lit colour for both colour and alpha, as the fragment shader's texture * vColor.
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  // Stream, indices and vertex format are set once; no frame changes them.
  dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
  dev->SetIndices(ib);
  dev->SetFVF(fvf);
  *read = [dev] {
    Picture picture;
    IDirect3DSurface9 *surface = nullptr;
    // A system-memory surface for the copy, created on every read. An empty picture on failure
    // makes DifferentPixels count every pixel as different.
    if (FAILED(dev->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface,
                                                nullptr)))
      return picture;
    D3DLOCKED_RECT lr;
    // GetFrontBufferData reads the last presented frame, so a read only makes sense after a frame
    // function has run.
    if (SUCCEEDED(dev->GetFrontBufferData(0, surface)) && SUCCEEDED(surface->LockRect(&lr, nullptr, 0))) {
      picture.resize((size_t)kWidth * kHeight);
      for (int y = 0; y < kHeight; ++y)
        std::memcpy(&picture[(size_t)y * kWidth], (uint8_t *)lr.pBits + (size_t)y * lr.Pitch, kWidth * 4);
      surface->UnlockRect();
    }
    surface->Release();
    return picture;
  };
  if (shaders) {
    IDirect3DVertexShader9 *vs = MakeShader(dev, kBenchVs, &IDirect3DDevice9::CreateVertexShader);
    IDirect3DPixelShader9 *ps = MakeShader(dev, kBenchPs, &IDirect3DDevice9::CreatePixelShader);
    // Either shader failing fails the whole setup, which stops main.
    if (!vs || !ps) return {};
    dev->SetVertexShader(vs);
    dev->SetPixelShader(ps);
    // light[0..3] goes to c8, the direction that dp3 negates; light[4..7] to c9, where c9.x = 0 is
    // the floor of max and c9.y = 0.125 the ambient term added to it.
    float projT[16], light[8] = {0.3f, -0.5f, 1.0f, 0, 0, 0.125f, 0, 0};
    Transposed(&proj.m[0][0], projT);
    // |(0.3, -0.5, 1)| = sqrt(1.34) ≈ 1.158.
    float len = std::sqrt(0.3f * 0.3f + 0.25f + 1.0f);
    for (int i = 0; i < 3; ++i) light[i] /= len;
    // Projection in c4..c7; each draw sets its world matrix in c0..c3 and its diffuse colour in
    // c10.
    dev->SetVertexShaderConstantF(4, projT, 4);
    dev->SetVertexShaderConstantF(8, light, 2);
    // mesh and draws are captured by reference, so they must outlive the returned function, as
    // main's locals do.
    return [dev, tex, &mesh, &draws] {
      // 0xFF102030 is the colour the GL path clears to with glClearColor(0x10, 0x20, 0x30) / 255.
      dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
      dev->BeginScene();
      for (const Draw &d : draws) {
        float worldT[16];
        Transposed(d.world, worldT);
        dev->SetVertexShaderConstantF(0, worldT, 4);
        dev->SetVertexShaderConstantF(10, d.diffuse, 1);
        dev->SetTexture(0, (*tex)[d.texture]);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, d.blend);
        // Translucent draws test depth but do not write it.
        dev->SetRenderState(D3DRS_ZWRITEENABLE, !d.blend);
        dev->SetRenderState(D3DRS_CULLMODE, d.cullNone ? D3DCULL_NONE : D3DCULL_CCW);
        // Draws the whole mesh: every vertex, indices.size() / 3 triangles.
        dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, (UINT)mesh.vertices.size(), 0,
                                  (UINT)mesh.indices.size() / 3);
      }
      dev->EndScene();
      dev->Present(nullptr, nullptr, nullptr, nullptr);
      // Blocks until GL commands on the current context finish, so Measure times finished frames
      // rather than queued ones.
      glFinish();
    };
  }
  // The device and its resources live as long as the program.
  return [dev, tex, &mesh, &draws] {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
    dev->BeginScene();
    for (const Draw &d : draws) {
      // D3DMATRIX holds 16 floats row-major in the row-vector convention, the layout of
      // Draw::world, so no transpose is needed here.
      dev->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX *>(d.world));
      D3DMATERIAL9 mat{};
      // 16 bytes are the four floats r, g, b, a, in the order of D3DCOLORVALUE.
      std::memcpy(&mat.Diffuse, d.diffuse, 16);
      std::memcpy(&mat.Ambient, d.diffuse, 16);
      dev->SetMaterial(&mat);
      dev->SetTexture(0, (*tex)[d.texture]);
      dev->SetRenderState(D3DRS_ALPHABLENDENABLE, d.blend);
      dev->SetRenderState(D3DRS_ZWRITEENABLE, !d.blend);
      dev->SetRenderState(D3DRS_CULLMODE, d.cullNone ? D3DCULL_NONE : D3DCULL_CCW);
      dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, (UINT)mesh.vertices.size(), 0,
                                (UINT)mesh.indices.size() / 3);
    }
    dev->EndScene();
    dev->Present(nullptr, nullptr, nullptr, nullptr);
    glFinish();
  };
}

// ---------------------------------------------------------------------------
// Hand-written OpenGL

const char *kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aTexCoord;
uniform mat4 uWorld;
uniform mat4 uProjection;
uniform vec4 uDiffuse;
uniform vec3 uLightDir;
uniform vec3 uAmbient;
out vec4 vColor;
out vec2 vTexCoord;
void main() {
  vec4 c = uProjection * (uWorld * vec4(aPosition, 1.0));
  // D3D's pixel centres lie half a pixel from GL's, as the device draws them.
  gl_Position = vec4(c.x + c.w / 1280.0, -c.y + c.w / 720.0, 2.0 * c.z - c.w, c.w);
  vec3 n = normalize(mat3(uWorld) * aNormal);
  float d = max(dot(n, -uLightDir), 0.0);
  vColor = vec4(clamp(uDiffuse.rgb * (uAmbient + vec3(d)), 0.0, 1.0), uDiffuse.a);
  vTexCoord = aTexCoord;
}
)";

// Texel times the vertex colour, the same product as the device's modulate stage.
const char *kFragmentShader = R"(#version 330 core
in vec4 vColor;
in vec2 vTexCoord;
uniform sampler2D uTexture;
out vec4 fragColor;
void main() { fragColor = texture(uTexture, vTexCoord) * vColor; }
)";

// The source is null-terminated, so no length array is passed.
GLuint Compile(GLenum type, const char *src) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  return s;
}

// Creates a surfaceless core 3.3 context, draws each frame into an offscreen framebuffer and blits
// it into a second "front" texture, which read reads as the device reads its front buffer.
std::function<void()> SetUpGL(const Mesh &mesh, const std::vector<Draw> &draws, ReadPicture *read) {
  auto getDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
  // The surfaceless platform gives a display with no window system, so all drawing goes to
  // framebuffer objects.
  EGLDisplay dpy = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  eglInitialize(dpy, nullptr, nullptr);
  eglBindAPI(EGL_OPENGL_API);
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                            3,
                            EGL_CONTEXT_MINOR_VERSION,
                            3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
  EGLContext ctx = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
  if (ctx == EGL_NO_CONTEXT || !eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) return {};
  // Each switch to this context is followed by this call, here and in both returned functions,
  // because the device's frame functions run on the same thread between GL frames.
  PlatformD3D9ForgetCurrentContext();

  GLuint fbo, color, front, depth, frontFbo;
  glGenFramebuffers(1, &fbo);
  glGenFramebuffers(1, &frontFbo);
  glGenTextures(1, &color);
  glGenTextures(1, &front);
  // GL_TEXTURE_MAX_LEVEL 0 makes a single-level texture complete without mipmaps; the null data
  // only allocates storage.
  for (GLuint t : {color, front}) {
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  }
  glGenRenderbuffers(1, &depth);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
  // frontFbo wraps the front texture: the blit target at the end of each frame and the source of
  // read.
  glBindFramebuffer(GL_FRAMEBUFFER, frontFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, front, 0);

  GLuint prog = glCreateProgram();
  GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader), fs = Compile(GL_FRAGMENT_SHADER, kFragmentShader);
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  glLinkProgram(prog);
  glUseProgram(prog);
  GLint uWorld = glGetUniformLocation(prog, "uWorld"), uProj = glGetUniformLocation(prog, "uProjection");
  GLint uDiffuse = glGetUniformLocation(prog, "uDiffuse"), uLight = glGetUniformLocation(prog, "uLightDir");
  GLint uAmbient = glGetUniformLocation(prog, "uAmbient");
  float proj[16];
  Projection(proj);
  // GL_FALSE reads the row-major, row-vector matrix as column-major, i.e. transposed, which is the
  // column-vector form that uProjection * v needs; uWorld is uploaded the same way.
  glUniformMatrix4fv(uProj, 1, GL_FALSE, proj);
  float l[3] = {0.3f, -0.5f, 1.0f}, len = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
  glUniform3f(uLight, l[0] / len, l[1] / len, l[2] / len);
  // Matches the device's D3DRS_AMBIENT of 0x20 and the shader path's c9.y.
  glUniform3f(uAmbient, 0.125f, 0.125f, 0.125f);
  // The sampler reads unit 0, which the frame makes active before binding textures.
  glUniform1i(glGetUniformLocation(prog, "uTexture"), 0);

  GLuint vao, vbo, ibo;
  glGenVertexArrays(1, &vao);
  // Bound before the buffers so the element buffer binding and attribute pointers are recorded in
  // it; the frame only rebinds the vao.
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, mesh.vertices.size() * sizeof(Vertex), mesh.vertices.data(), GL_STATIC_DRAW);
  glGenBuffers(1, &ibo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, mesh.indices.size() * 2, mesh.indices.data(), GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), (void *)0);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), (void *)12);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), (void *)24);
  for (int i = 0; i < 3; ++i) glEnableVertexAttribArray(i);

  GLuint tex[kTextures];
  glGenTextures(kTextures, tex);
  for (int t = 0; t < kTextures; ++t) {
    glBindTexture(GL_TEXTURE_2D, tex[t]);
    std::vector<uint32_t> px = TexturePixels(t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // GL_BGRA with GL_UNSIGNED_INT_8_8_8_8_REV reads each 0xAARRGGBB word in the channel order of
    // D3DFMT_A8R8G8B8.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, px.data());
  }
  // State that no draw changes is set once; blending, depth mask and culling are set per draw.
  // LEQUAL matches D3D's default LESSEQUAL depth test.
  auto state = [] {
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glViewport(0, 0, kWidth, kHeight);
  };
  state();
  // Copied into a vector that the frame function captures by value.
  std::vector<GLuint> textures(tex, tex + kTextures);
  *read = [=] {
    // The device's frames may have left another context current, so read switches back first.
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx);
    PlatformD3D9ForgetCurrentContext();
    Picture picture((size_t)kWidth * kHeight);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frontFbo);
    // GL rows start at the bottom, but the vertex shader negates y, so row 0 of the read holds the
    // top of the view, giving Picture's top-row-first order.
    glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, picture.data());
    // Alpha becomes 0xFF in every pixel; DifferentPixels compares only the three colour bytes.
    for (uint32_t &pixel : picture) pixel |= 0xFF000000u;
    return picture;
  };
  // Captures everything by value except mesh and draws.
  return [=, &mesh, &draws] {
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx);
    PlatformD3D9ForgetCurrentContext();
    glUseProgram(prog);
    glBindVertexArray(vao);
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glClearColor(0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f, 1);
    // glClear only clears depth while writes are on, and the previous frame's last translucent
    // draw may have turned them off.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (const Draw &d : draws) {
      glUniformMatrix4fv(uWorld, 1, GL_FALSE, d.world);
      glUniform4fv(uDiffuse, 1, d.diffuse);
      // Binds into unit 0, made active above.
      glBindTexture(GL_TEXTURE_2D, textures[d.texture]);
      if (d.blend)
        glEnable(GL_BLEND);
      else
        glDisable(GL_BLEND);
      glDepthMask(d.blend ? GL_FALSE : GL_TRUE);
      if (d.cullNone)
        glDisable(GL_CULL_FACE);
      else
        glEnable(GL_CULL_FACE);
      // Uses the index buffer recorded in the vao, so the offset is 0.
      glDrawElements(GL_TRIANGLES, (GLsizei)mesh.indices.size(), GL_UNSIGNED_SHORT, nullptr);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frontFbo);
    // Copies the finished frame into the front texture, the counterpart of Present.
    glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Waits for the frame to finish, as the device path does, so both are timed alike.
    glFinish();
  };
}

// Starts at 1e9 so that any measured value replaces it under std::min.
struct Timing {
  double wall = 1e9;  // seconds per frame
  double cpu = 1e9;   // CPU seconds per frame, all threads (rasteriser threads included)
};

// CPU time of all the process's threads.
double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Keeps the best of the rounds seen so far.
void Measure(const std::function<void()> &frame, int frames, Timing &best) {
  auto t0 = Clock::now();
  double c0 = ProcessCpuSeconds();
  // Times frames calls in a row and divides by frames, for both clocks.
  for (int i = 0; i < frames; ++i) frame();
  best.cpu = std::min(best.cpu, (ProcessCpuSeconds() - c0) / frames);
  best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - t0).count() / frames);
}

// Pixels whose channels differ by more than `tolerance` (rounding of the
// lighting and blending may differ by a step or two).
size_t DifferentPixels(const Picture &a, const Picture &b, int tolerance) {
  // Pictures of different sizes, such as an empty one from a failed read, count as wholly
  // different: the larger size.
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t count = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs((int)((a[i] >> shift) & 255) - (int)((b[i] >> shift) & 255)) > tolerance) {
        ++count;
        break;
      }
  return count;
}

// Binary PPM: a text header, then three bytes per pixel taken from 0xAARRGGBB, alpha dropped.
void WritePpm(const char *path, const Picture &p) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
  for (uint32_t v : p) {
    unsigned char rgb[3] = {(unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  // An even count averages the two middle values: {1, 3, 2, 4} sorts to 1, 2, 3, 4 and gives 2.5.
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

int main(int argc, char **argv) {
  // atoi gives 0 for text that is not a number.
  int frames = argc > 1 ? std::atoi(argv[1]) : 10;
  int drawCount = argc > 2 ? std::atoi(argv[2]) : 3000;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 10;
  // 91 vertices and 144 triangles per draw.
  Mesh mesh = MakeSphere(12, 6);
  std::vector<Draw> draws = MakeDrawList(drawCount);
  ReadPicture readDevice, readShaders, readGL;
  // Both device paths are set up before GL, which leaves the GL context current after setup.
  std::function<void()> device = SetUpDevice(mesh, draws, false, &readDevice);
  std::function<void()> shaders = SetUpDevice(mesh, draws, true, &readShaders);
  std::function<void()> gl = SetUpGL(mesh, draws, &readGL);
  // Any empty function means a setup failed.
  if (!device || !shaders || !gl) {
    std::fprintf(stderr, "bench_d3d9: no OpenGL context\n");
    return 1;
  }
  // Three frames per path before timing, which also gives each path a presented front picture to
  // read.
  for (int i = 0; i < 3; ++i) device(), shaders(), gl();
  // Only the same picture makes the timings comparable.
  const Picture glPicture = readGL();
  const size_t pixels = (size_t)kWidth * kHeight;
  if (std::getenv("BENCH_D3D9_DUMP")) {
    WritePpm("/tmp/bench_device.ppm", readDevice());
    WritePpm("/tmp/bench_gl.ppm", glPicture);
  }
  // Channels may differ by up to 2 before a pixel counts as different.
  const size_t deviceDiff = DifferentPixels(readDevice(), glPicture, 2);
  const size_t shaderDiff = DifferentPixels(readShaders(), glPicture, 2);
  std::printf("pictures: device and raw OpenGL differ in %zu pixels, shaders and raw OpenGL in %zu (of %zu)\n",
              deviceDiff, shaderDiff, pixels);
  // 921600 / 1000 = 921 differing pixels are allowed per path.
  if (deviceDiff > pixels / 1000 || shaderDiff > pixels / 1000) {
    std::fprintf(stderr, "bench_d3d9: the paths draw different pictures; timings would not compare\n");
    return 2;
  }
  // Rounds alternate so that all paths see the same machine load.
  std::vector<double> deviceRatio, shaderRatio;
  Timing bestDevice, bestShaders, bestGL;
  // Each round times the three paths back to back.
  for (int round = 0; round < rounds; ++round) {
    Timing d, s, g;
    Measure(device, frames, d);
    Measure(shaders, frames, s);
    Measure(gl, frames, g);
    // A ratio above 1 means that path's frames take longer than raw OpenGL's.
    deviceRatio.push_back(d.wall / g.wall);
    shaderRatio.push_back(s.wall / g.wall);
    // Best wall and CPU times are kept separately, so they may come from different rounds.
    bestDevice.wall = std::min(bestDevice.wall, d.wall), bestDevice.cpu = std::min(bestDevice.cpu, d.cpu);
    bestShaders.wall = std::min(bestShaders.wall, s.wall), bestShaders.cpu = std::min(bestShaders.cpu, s.cpu);
    bestGL.wall = std::min(bestGL.wall, g.wall), bestGL.cpu = std::min(bestGL.cpu, g.cpu);
  }
  std::printf("draws per frame: %d (%zu triangles each), %dx%d, %d rounds of %d frames\n", drawCount,
              mesh.indices.size() / 3, kWidth, kHeight, rounds, frames);
  std::printf("device:     %8.2f fps best (%.3f ms/frame, %.3f CPU ms/frame)\n", 1.0 / bestDevice.wall,
              bestDevice.wall * 1000, bestDevice.cpu * 1000);
  std::printf("shaders:    %8.2f fps best (%.3f ms/frame, %.3f CPU ms/frame)\n", 1.0 / bestShaders.wall,
              bestShaders.wall * 1000, bestShaders.cpu * 1000);
  std::printf("raw OpenGL: %8.2f fps best (%.3f ms/frame, %.3f CPU ms/frame)\n", 1.0 / bestGL.wall,
              bestGL.wall * 1000, bestGL.cpu * 1000);
  // Ratios over all rounds: median, smallest and largest.
  auto printRatio = [](const char *name, const std::vector<double> &r) {
    std::printf("ratio %s/raw frame time over %zu rounds: median %.3f, min %.3f, max %.3f\n", name, r.size(),
                Median(r), *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
  };
  printRatio("device", deviceRatio);
  printRatio("shaders", shaderRatio);
  return 0;
}
