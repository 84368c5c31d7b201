/*
 * Sets up one surfaceless EGL context (OpenGL 3.3 core) for shader tests and draws off-screen with
 * it. Get builds the harness once and makes its context current again on every call. Init keeps
 * the display and context in file-level globals that Get reuses. Compiles and Link go through
 * CompileStage, which appends compiler logs to the caller's string. Draw makes a float
 * framebuffer, uniform buffers and a quad on each call, reads the pixels back and frees what it
 * made, leaving the program and texture to the caller.
 */
#include "GlHarness.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <platform/d3d9_test.h>

#include <cstdio>

namespace {
// These stay EGL_NO_DISPLAY and EGL_NO_CONTEXT until Init has created a context; Get passes them
// to eglMakeCurrent on each call.
EGLDisplay g_display = EGL_NO_DISPLAY;
EGLContext g_context = EGL_NO_CONTEXT;
}  // namespace

GlHarness *GlHarness::Get() {
  // The lambda runs once. A failed Init stores null, so every later Get returns null without
  // trying again.
  static GlHarness *harness = [] {
    GlHarness *h = new GlHarness();
    if (!h->Init()) {
      delete h;
      return (GlHarness *)nullptr;
    }
    return h;
  }();
  // Device tests in the same run make their own contexts current.
  if (harness) {
    eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_context);
    // Each eglMakeCurrent in this file is followed by this call, here and in Init alike.
    PlatformD3D9ForgetCurrentContext();
  }
  return harness;
}

bool GlHarness::Init() {
  // The extension entry point is looked up at run time; without it there is no surfaceless
  // display, and Get yields null.
  auto getPlatformDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
  if (!getPlatformDisplay) return false;
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
  if (!eglBindAPI(EGL_OPENGL_API)) return false;
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                            3,
                            EGL_CONTEXT_MINOR_VERSION,
                            3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
  // No config and no surfaces are used, so the context can only draw into framebuffer objects, as
  // Draw does.
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
  if (context == EGL_NO_CONTEXT) return false;
  g_display = display;
  g_context = context;
  bool current = eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
  PlatformD3D9ForgetCurrentContext();
  return current;
}

// Returns the shader name, or 0 on failure. The log is appended to, not replaced, and is cut at
// 4096 bytes.
static unsigned CompileStage(GLenum type, const std::string &source, std::string *log) {
  GLuint s = glCreateShader(type);
  const char *text = source.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char buf[4096] = {};
    glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
    if (log) *log += buf;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

bool GlHarness::Compiles(const std::string &source, bool pixel, std::string *log) {
  GLuint s = CompileStage(pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER, source, log);
  if (s) glDeleteShader(s);
  return s != 0;
}

unsigned GlHarness::Link(const std::string &vs, const std::string &fs, std::string *log) {
  GLuint v = CompileStage(GL_VERTEX_SHADER, vs, log);
  // Both stages are compiled even when the first fails, so `log` gathers the errors of both.
  GLuint f = CompileStage(GL_FRAGMENT_SHADER, fs, log);
  if (!v || !f) {
    if (v) glDeleteShader(v);
    if (f) glDeleteShader(f);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  // Shaders attached to a program are only marked for deletion until the program goes, so linking
  // is not affected.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buf[4096] = {};
    glGetProgramInfoLog(p, sizeof buf, nullptr, buf);
    if (log) *log += buf;
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

unsigned GlHarness::Texture2x2(const uint32_t texels[4]) {
  GLuint t;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  // GL_BGRA with unsigned bytes reads each texel's bytes in memory order; on a little-endian host
  // 0xAARRGGBB is stored as B, G, R, A.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return t;
}

std::vector<std::array<float, 4>> GlHarness::Draw(
    unsigned program, const Vertex quad[4], const float *vsConst, const float *psConst, int size,
    unsigned texture, const std::vector<std::pair<const char *, std::array<float, 4>>> &uniforms) {
  GLuint fbo, rb;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glGenRenderbuffers(1, &rb);
  glBindRenderbuffer(GL_RENDERBUFFER, rb);
  // A float target keeps shader outputs as computed at 32-bit precision, so tests can compare them
  // with tight tolerances.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA32F, size, size);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
  glViewport(0, 0, size, size);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  GLuint ubo[2];
  glGenBuffers(2, ubo);
  // 1024 floats are 4096 bytes, the size each block is filled with; a non-null vsConst or psConst
  // must therefore hold at least 1024 floats.
  std::vector<float> zero(1024, 0.0f);
  const char *blocks[2] = {"VSConstants", "PSConstants"};
  const float *data[2] = {vsConst, psConst};
  for (int i = 0; i < 2; ++i) {
    glBindBuffer(GL_UNIFORM_BUFFER, ubo[i]);
    glBufferData(GL_UNIFORM_BUFFER, 4096, data[i] ? data[i] : zero.data(), GL_STATIC_DRAW);
    GLuint index = glGetUniformBlockIndex(program, blocks[i]);
    // The index is invalid when the program has no such block. Vertex constants use binding point
    // 0 and pixel constants binding point 1.
    if (index != GL_INVALID_INDEX) {
      glUniformBlockBinding(program, index, i);
      glBindBufferBase(GL_UNIFORM_BUFFER, i, ubo[i]);
    }
  }
  // Each sampler psSn is pointed at texture unit n; only unit 0 gets a texture below.
  for (int s = 0; s < 16; ++s) {
    char name[16];
    std::snprintf(name, sizeof name, "psS%d", s);
    GLint loc = glGetUniformLocation(program, name);
    if (loc >= 0) glUniform1i(loc, s);
  }
  for (auto &u : uniforms) {
    GLint loc = glGetUniformLocation(program, u.first);
    if (loc < 0) continue;
    GLuint index = GL_INVALID_INDEX;
    // A vec2 uniform needs glUniform2fv. Any other type, or a failed index lookup, keeps the
    // GL_FLOAT_VEC4 default.
    glGetUniformIndices(program, 1, &u.first, &index);
    GLint type = GL_FLOAT_VEC4;
    if (index != GL_INVALID_INDEX) glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_TYPE, &type);
    if (type == GL_FLOAT_VEC2)
      glUniform2fv(loc, 1, u.second.data());
    else
      glUniform4fv(loc, 1, u.second.data());
  }
  if (texture) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
  }
  GLuint vao, vbo;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(Vertex) * 4, quad, GL_STATIC_DRAW);
  int locPos = d3d9::ShaderAttribLocation(0, 0), locColor = d3d9::ShaderAttribLocation(10, 0),
      locTex = d3d9::ShaderAttribLocation(5, 0);
  glEnableVertexAttribArray(locPos);
  // Offsets 0, 16 and 32 are the pos, color and tex fields of Vertex, each four floats.
  glVertexAttribPointer(locPos, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), (void *)0);
  glEnableVertexAttribArray(locColor);
  glVertexAttribPointer(locColor, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), (void *)16);
  glEnableVertexAttribArray(locTex);
  glVertexAttribPointer(locTex, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), (void *)32);
  // Four vertices in fan order give two triangles covering the quad.
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  std::vector<std::array<float, 4>> pixels(size * size);
  std::vector<float> raw(size * size * 4);
  glReadPixels(0, 0, size, size, GL_RGBA, GL_FLOAT, raw.data());
  // The generated code flips y: GL row 0 holds the top row.
  for (int i = 0; i < size * size; ++i)
    pixels[i] = {raw[i * 4], raw[i * 4 + 1], raw[i * 4 + 2], raw[i * 4 + 3]};
  // Only objects made in this call are deleted; the program and the texture stay with the caller.
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &vbo);
  glDeleteBuffers(2, ubo);
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &rb);
  return pixels;
}
