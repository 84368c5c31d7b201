/*
 * Creates OpenGL 3.3 core contexts in one of two ways: an EGL surfaceless context when there is no
 * display, or an SDL context bound to a window. A per-thread record, t_current, names the context
 * this layer last made current, so that MakeCurrent can skip switches that change nothing. When
 * FROSTMERE_GL_CHECK asks for it, contexts are made with debug output, and the first GL error
 * aborts the process. ProbeGL reads the implementation's limits once per process, on a throwaway
 * headless context, and then makes the caller's EGL context current again. The D3DPERF event calls
 * map to GL debug groups on the current context, tracked in a stack kept per thread.
 */
#include "context.h"

#include <algorithm>

#include <unistd.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL2/SDL.h>
#include <platform/window.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/d3d9_test.h"
#include "platform/window.h"

namespace d3d9 {

namespace {
// Set through SetForceHeadless; when true, DisplayAvailable reports false even where the platform
// has a display.
bool g_forceHeadless = false;
// The context this thread last made current through MakeCurrent, or null when that is unknown; a
// stale value here would make MakeCurrent skip a switch that is needed.
thread_local GLContext *t_current = nullptr;
}  // namespace

bool GLErrorCheckRequested() {
  const char *v = std::getenv("FROSTMERE_GL_CHECK");
  // Any non-empty value other than "0" turns the check on, so "1" and "yes" both enable it, while
  // "" and "0" do not.
  return v && *v && std::strcmp(v, "0") != 0;
}

namespace {

void GLAPIENTRY OnGLDebugMessage(GLenum, GLenum type, GLuint id, GLenum severity, GLsizei,
                                 const GLchar *message, const void *) {
  // Only messages of the error type end the process; other debug messages return without effect.
  if (type != GL_DEBUG_TYPE_ERROR) return;
  // Synchronous output: the failing call is on the stack now.
  std::fprintf(stderr, "d3d9: GL error (id %u, severity 0x%x): %s\n", id, severity, message);
  std::fflush(stderr);
  // Abort rather than exit, so that a debugger or core dump keeps the stack of the call that
  // failed.
  std::abort();
}

// With FROSTMERE_GL_CHECK set, any GL error ends the process at the call that
// raised it, so that no error passes unnoticed into a later call.
void InstallGLErrorCheck() {
  if (!GLErrorCheckRequested()) return;
  // Without KHR_debug the requested check cannot be kept, so the process stops instead of running
  // unchecked.
  if (!epoxy_has_gl_extension("GL_KHR_debug")) {
    std::fprintf(stderr, "d3d9: FROSTMERE_GL_CHECK: the GL has no KHR_debug\n");
    std::abort();
  }
  glEnable(GL_DEBUG_OUTPUT);
  // Synchronous output runs the callback inside the failing GL call itself, not later on a driver
  // thread.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(OnGLDebugMessage, nullptr);
  // Turns on every error message whatever its source or severity; the other types keep their
  // default settings.
  glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
}

}  // namespace

void SetForceHeadless(bool headless) { g_forceHeadless = headless; }
bool ForceHeadlessRequested() { return g_forceHeadless; }

bool DisplayAvailable() {
  if (g_forceHeadless) return false;
  return PlatformHasDisplay();
}

std::unique_ptr<GLContext> GLContext::CreateHeadless() {
  // The platform-display entry point is an extension, so it is looked up at run time; a null
  // result leaves the display at EGL_NO_DISPLAY and the function fails below.
  auto getPlatformDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
  EGLDisplay display = EGL_NO_DISPLAY;
  if (getPlatformDisplay)
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) {
    Log("no EGL surfaceless display");
    return nullptr;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    Log("eglInitialize failed (0x%x)", eglGetError());
    return nullptr;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    Log("eglBindAPI(EGL_OPENGL_API) failed");
    return nullptr;
  }
  const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // The result is not checked; when no config matches, count stays 0 and the context is created
  // with EGL_NO_CONFIG_KHR.
  eglChooseConfig(display, configAttribs, &config, 1, &count);
  // The debug flag matches the error check, so that InstallGLErrorCheck finds a context that emits
  // debug messages.
  const EGLint debug = GLErrorCheckRequested() ? EGL_TRUE : EGL_FALSE;
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                   3,
                                   EGL_CONTEXT_MINOR_VERSION,
                                   3,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                   EGL_CONTEXT_OPENGL_DEBUG,
                                   debug,
                                   EGL_NONE};
  EGLContext context =
      eglCreateContext(display, count > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttribs);
  if (context == EGL_NO_CONTEXT) {
    Log("eglCreateContext for OpenGL 3.3 core failed (0x%x)", eglGetError());
    return nullptr;
  }
  std::unique_ptr<GLContext> c(new GLContext());
  c->m_eglDisplay = display;
  c->m_eglContext = context;
  // The context must be current before InstallGLErrorCheck, whose glEnable and callback calls act
  // on the current context.
  if (!c->MakeCurrent()) return nullptr;
  InstallGLErrorCheck();
  return c;
}

std::unique_ptr<GLContext> GLContext::CreateForWindow(SDL_Window *window) {
  // SDL reads these attributes when the context is created, so they must be set before
  // SDL_GL_CreateContext.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, GLErrorCheckRequested() ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
  // SDL reads the window to make the context: a host's window must not go
  // meanwhile.
  if (!PlatformHoldWindow(window)) {
    Log("SDL_GL_CreateContext: the window is gone");
    return nullptr;
  }
  SDL_GLContext context = SDL_GL_CreateContext(window);
  // The hold is released whether or not creation succeeded, so a failure leaves no window held.
  PlatformReleaseWindow(window);
  if (!context) {
    Log("SDL_GL_CreateContext failed: %s", SDL_GetError());
    return nullptr;
  }
  std::unique_ptr<GLContext> c(new GLContext());
  c->m_sdlContext = context;
  c->m_window = window;
  if (!c->MakeCurrent()) return nullptr;
  InstallGLErrorCheck();
  return c;
}

GLContext::~GLContext() {
  // Clears the thread's record so that MakeCurrent never compares against a destroyed context.
  if (t_current == this) t_current = nullptr;
  if (m_sdlContext) {
    // Unbinds before deleting the context, so the thread is not left with a deleted context
    // current.
    SDL_GL_MakeCurrent(nullptr, nullptr);
    SDL_GL_DeleteContext(m_sdlContext);
  }
  if (m_eglContext) {
    eglMakeCurrent(m_eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(m_eglDisplay, m_eglContext);
  }
}

bool GLContext::MakeCurrent(SDL_Window *window) {
  // Every switch of the layer's contexts goes through here, so the record is
  // trusted; code that makes its own context current calls
  // PlatformD3D9ForgetCurrentContext.
  if (t_current == this && (!window || window == m_window)) return true;
  // The record is cleared before switching, so a failed switch leaves it unknown rather than
  // naming the wrong context.
  t_current = nullptr;
  if (m_sdlContext) {
    // With no window given, the context's own window is used.
    SDL_Window *w = window ? window : m_window;
    // SDL already has this pairing current, so the call to SDL_GL_MakeCurrent is skipped.
    if (SDL_GL_GetCurrentContext() == m_sdlContext && SDL_GL_GetCurrentWindow() == w) return true;
    if (SDL_GL_MakeCurrent(w, m_sdlContext) != 0) {
      Log("SDL_GL_MakeCurrent failed: %s", SDL_GetError());
      return false;
    }
    // The record is set only for the context's own window; after a switch to another window, the
    // next plain MakeCurrent switches back.
    if (w == m_window) t_current = this;
    return true;
  }
  // Headless contexts bind with no draw or read surface and render only into framebuffer objects.
  if (!eglMakeCurrent(m_eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, m_eglContext)) {
    Log("eglMakeCurrent failed (0x%x)", eglGetError());
    return false;
  }
  t_current = this;
  return true;
}

void GLContext::Swap(SDL_Window *window) {
  // Headless contexts and a null window present nothing.
  if (m_sdlContext && window) SDL_GL_SwapWindow(window);
}

void GLContext::SetSwapInterval(int interval) {
  if (m_sdlContext) SDL_GL_SetSwapInterval(interval);
}

namespace {

// Query enums from the NVX and ATI memory-info extensions; the values are reported in kilobytes.
const GLenum kGpuMemoryDedicatedNVX = 0x9047;
const GLenum kTextureFreeMemoryATI = 0x87FC;

bool Contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// Compile status is not checked; if compiling or linking fails, the draw writes nothing and the
// measurement returns 0.
GLuint CompileStage(GLenum type, const char *source) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  return s;
}

// Draws a triangle at depth 0.5 over a cleared depth buffer with a known
// polygon offset and reads back how far it moved.
float MeasureDepthOffsetUnit(GLenum internalFormat, bool stencil) {
  const float kUnits = 4096.0f;
  GLuint fbo = 0, rb = 0, vao = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glGenRenderbuffers(1, &rb);
  glBindRenderbuffer(GL_RENDERBUFFER, rb);
  glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, 4, 4);
  // Formats that carry stencil attach at the combined point, and pure depth formats attach at the
  // depth point.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                            GL_RENDERBUFFER, rb);
  // With no colour attachment, draw and read buffers are set to NONE so the framebuffer is
  // complete.
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  // Vertex ids 0, 1 and 2 give (-1,-1), (3,-1) and (-1,3): one triangle covering the whole 4x4
  // viewport at z 0, which becomes window depth 0.5.
  GLuint vs = CompileStage(GL_VERTEX_SHADER,
                           "#version 330 core\nvoid main() {\n"
                           "  gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, float(gl_VertexID >> 1) * "
                           "4.0 - 1.0, 0.0, 1.0);\n}\n");
  GLuint fs = CompileStage(GL_FRAGMENT_SHADER, "#version 330 core\nvoid main() {}\n");
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glUseProgram(program);
  glViewport(0, 0, 4, 4);
  glDepthRange(0.0, 1.0);
  glEnable(GL_DEPTH_TEST);
  // GL_ALWAYS makes the triangle write its depth over the cleared 0 whatever the offset.
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_TRUE);
  glClearDepth(0.0);
  glClear(GL_DEPTH_BUFFER_BIT);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(0.0f, kUnits);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  float depth = 0.5f;
  glReadPixels(1, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_DEPTH_TEST);
  glUseProgram(0);
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  glDeleteVertexArrays(1, &vao);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &rb);
  // For example, a 24-bit buffer moves by 4096 * 2^-24, which gives 0.500244; (0.500244 - 0.5) /
  // 4096 is 2^-24.
  const float unit = (depth - 0.5f) / kUnits;
  // A failed draw reads back the cleared 0, or the untouched 0.5; both give 0, and ProbeGL then
  // leaves the format out.
  return unit > 0.0f ? unit : 0.0f;
}

}  // namespace

bool IsSoftwareRenderer(const std::string &renderer) {
  // Substring matches against the renderer text for common software rasterizers.
  return Contains(renderer, "llvmpipe") || Contains(renderer, "softpipe") || Contains(renderer, "swrast");
}

DWORD VendorIdFromGLStrings(const std::string &vendor, const std::string &renderer) {
  // A software renderer reports vendor 0 even when its vendor text names a hardware maker.
  if (IsSoftwareRenderer(renderer)) return 0;
  // Checked in order, NVIDIA, then AMD or ATI, then Intel; the first match wins.
  if (Contains(vendor, "NVIDIA") || Contains(renderer, "NVIDIA") || Contains(renderer, "GeForce"))
    return 0x10DE;
  // "ATI " needs a following space, so text containing those letters elsewhere does not match.
  if (Contains(vendor, "AMD") || Contains(vendor, "ATI ") || Contains(renderer, "AMD") ||
      Contains(renderer, "Radeon"))
    return 0x1002;
  if (Contains(vendor, "Intel") || Contains(renderer, "Intel")) return 0x8086;
  return 0;
}

const GLLimits &ProbeGL() {
  static GLLimits limits;
  static std::once_flag once;
  // The probe runs once; calls from other threads wait until it finishes and then see the same
  // limits.
  std::call_once(once, [] {
    // The caller's EGL binding is saved, because making the probe context current replaces it.
    EGLContext previous = eglGetCurrentContext();
    EGLDisplay previousDisplay = eglGetCurrentDisplay();
    EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
    std::unique_ptr<GLContext> c = GLContext::CreateHeadless();
    // When no headless context can be made, valid stays false and every field keeps its default.
    if (!c) return;
    limits.valid = true;
    auto str = [](GLenum e) {
      const GLubyte *s = glGetString(e);
      return std::string(s ? reinterpret_cast<const char *>(s) : "");
    };
    limits.renderer = str(GL_RENDERER);
    limits.vendor = str(GL_VENDOR);
    limits.version = str(GL_VERSION);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.maxTextureSize);
    if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
        epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic")) {
      GLfloat a = 1;
      glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &a);
      // The float maximum is truncated, so 16.0 becomes 16.
      limits.maxAnisotropy = (GLint)a;
    }
    limits.s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    limits.vendorId = VendorIdFromGLStrings(limits.vendor, limits.renderer);
    if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info")) {
      GLint kb = 0;
      glGetIntegerv(kGpuMemoryDedicatedNVX, &kb);
      // Kilobytes to bytes, so 8192 gives 8388608; a negative report counts as 0.
      limits.videoMemory = (uint64_t)std::max(kb, 0) * 1024u;
    } else if (epoxy_has_gl_extension("GL_ATI_meminfo")) {
      GLint free[4] = {0, 0, 0, 0};
      glGetIntegerv(kTextureFreeMemoryATI, free);
      // Only the first of the four values the ATI query returns is used.
      limits.videoMemory = (uint64_t)std::max(free[0], 0) * 1024u;
    }
    // A software renderer has no memory of its own: its video memory stays
    // unknown (0), not the machine's RAM.
    struct {
      GLenum format;
      bool stencil;
    } depthFormats[] = {{GL_DEPTH_COMPONENT16, false},
                        {GL_DEPTH_COMPONENT24, false},
                        {GL_DEPTH24_STENCIL8, true},
                        {GL_DEPTH_COMPONENT32F, false}};
    // Formats that measure 0 are not listed, and DepthOffsetUnitOf then answers 2^-24 for them.
    for (const auto &d : depthFormats)
      if (float unit = MeasureDepthOffsetUnit(d.format, d.stencil); unit > 0.0f)
        limits.depthOffsetUnits.push_back({d.format, unit});
    // Sample counts both a colour and a depth-stencil buffer take.
    auto counts = [](GLenum format) {
      GLint n = 0;
      glGetInternalformativ(GL_RENDERBUFFER, format, GL_NUM_SAMPLE_COUNTS, 1, &n);
      std::vector<GLint> c((size_t)std::max(n, 0));
      // Two calls: the first asks how many counts there are, the second fills a vector of that
      // size.
      if (n > 0) glGetInternalformativ(GL_RENDERBUFFER, format, GL_SAMPLES, n, c.data());
      return c;
    };
    // The internal-format query needs GL 4.2 or the ARB extension; without either, sampleCounts
    // stays empty.
    if (epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_internalformat_query")) {
      const std::vector<GLint> depth = counts(GL_DEPTH24_STENCIL8);
      for (GLint c : counts(GL_RGBA8))
        if (c > 1 && std::find(depth.begin(), depth.end(), c) != depth.end()) limits.sampleCounts.push_back(c);
      std::sort(limits.sampleCounts.begin(), limits.sampleCounts.end());
    }
    // Drains errors the probe raised, so later code does not receive them from glGetError.
    while (glGetError() != GL_NO_ERROR) {
    }
    c.reset();
    // The probe's MakeCurrent replaced whatever this thread had current, so the record is cleared
    // rather than left naming an older context.
    t_current = nullptr;
    // Only an EGL context found current before the probe is made current again.
    if (previous != EGL_NO_CONTEXT) eglMakeCurrent(previousDisplay, draw, read, previous);
  });
  return limits;
}

}  // namespace d3d9

// Called by code that makes its own context current; the next MakeCurrent then performs a real
// switch.
void PlatformD3D9ForgetCurrentContext() { d3d9::t_current = nullptr; }

namespace {

// The contexts this thread opened its groups on, innermost last.
thread_local std::vector<const d3d9::GLContext *> t_debugGroups;
// The context whose debug-group limit t_debugGroupLimit holds; a different current context makes
// the limit be read again.
thread_local const d3d9::GLContext *t_debugProbed = nullptr;
thread_local GLint t_debugGroupLimit = 0;

}  // namespace

// Returns the new nesting depth, or -1 when no layer context is current, the name is null, or the
// stack is full.
int WINAPI D3DPERF_BeginEvent(D3DCOLOR col, LPCWSTR wszName) {
  const d3d9::GLContext *context = d3d9::t_current;
  if (!context || !wszName) return -1;
  if (context != t_debugProbed) {
    t_debugProbed = context;
    t_debugGroupLimit = 0;
    if (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug"))
      glGetIntegerv(GL_MAX_DEBUG_GROUP_STACK_DEPTH, &t_debugGroupLimit);
  }
  // The context's own stack holds the default group besides ours.
  if (static_cast<GLint>(t_debugGroups.size()) + 1 >= t_debugGroupLimit) return -1;
  char name[256];
  // A conversion failure leaves an empty name, and a name too long for 255 bytes is cut off by the
  // terminator set below.
  if (WideCharToMultiByte(CP_UTF8, 0, wszName, -1, name, sizeof(name), nullptr, nullptr) == 0) name[0] = 0;
  name[sizeof(name) - 1] = 0;
  // Length -1 tells GL the name ends at its terminator.
  glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, col, -1, name);
  t_debugGroups.push_back(context);
  return static_cast<int>(t_debugGroups.size());
}

int WINAPI D3DPERF_EndEvent() {
  // Returns -1 with no open group, otherwise the depth left after the pop.
  if (t_debugGroups.empty()) return -1;
  const d3d9::GLContext *context = t_debugGroups.back();
  t_debugGroups.pop_back();
  // A group opened on another context stays there: popping this one's would
  // underflow its stack.
  if (context == d3d9::t_current) glPopDebugGroup();
  return static_cast<int>(t_debugGroups.size());
}
