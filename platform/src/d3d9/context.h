#pragma once
// OpenGL 3.3 core contexts: EGL surfaceless with no display, SDL2 with one.
#include <memory>
#include <string>
#include <vector>

#include "common.h"

struct SDL_Window;

namespace d3d9 {

class GLContext {
 public:
  // A context that renders off-screen only.
  static std::unique_ptr<GLContext> CreateHeadless();
  // A context for an SDL window (and any other window of the same display).
  static std::unique_ptr<GLContext> CreateForWindow(SDL_Window *window);
  ~GLContext();

  // Makes the context current on this thread (on `window` when given).
  bool MakeCurrent(SDL_Window *window = nullptr);
  void Swap(SDL_Window *window);
  void SetSwapInterval(int interval);
  bool IsHeadless() const { return m_sdlContext == nullptr; }

 private:
  GLContext() = default;
  void *m_eglDisplay = nullptr;
  void *m_eglContext = nullptr;
  void *m_sdlContext = nullptr;
  SDL_Window *m_window = nullptr;
};

// FROSTMERE_GL_CHECK is set (not "0"): contexts are made with GL debug output
// and the first GL error aborts the process with its message.
bool GLErrorCheckRequested();

// Whether windows can be shown: a display exists and headless is not forced.
bool DisplayAvailable();
bool ForceHeadlessRequested();

// What the GL implementation offers, probed once per process.
struct GLLimits {
  bool valid = false;
  std::string renderer, vendor, version;
  GLint maxTextureSize = 2048;
  GLint maxAnisotropy = 1;
  bool s3tc = false;
  // PCI vendor of the renderer (0 for software renderers and unknown ones).
  DWORD vendorId = 0;
  // Memory the renderer draws from, in bytes; 0 when it cannot be told.
  uint64_t videoMemory = 0;
  // What one unit of glPolygonOffset moves depth by at z = 0.5, per depth
  // format (GL leaves it to the implementation).
  struct DepthOffsetUnit {
    GLenum internalFormat;
    float unit;
  };
  std::vector<DepthOffsetUnit> depthOffsetUnits;
  // Sample counts above one that colour and depth render buffers take, ascending.
  std::vector<int> sampleCounts;
  // The depth-offset unit of a depth format; 2^-24 when it was not measured.
  float DepthOffsetUnitOf(GLenum internalFormat) const {
    for (const DepthOffsetUnit &d : depthOffsetUnits)
      if (d.internalFormat == internalFormat) return d.unit;
    return 1.0f / 16777216.0f;
  }
};
const GLLimits &ProbeGL();
// PCI vendor id from the GL vendor and renderer texts.
DWORD VendorIdFromGLStrings(const std::string &vendor, const std::string &renderer);
bool IsSoftwareRenderer(const std::string &renderer);

}  // namespace d3d9
