#pragma once
// A headless OpenGL 3.3 core context and a tiny renderer for generated GLSL:
// compile and link a stage pair, fill the constant blocks, draw a quad and
// read pixels back.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "d3d9/shader_glsl.h"

class GlHarness {
 public:
  // The shared context (made on first use); null when no GL is available.
  static GlHarness *Get();

  // Compiles and links; on failure `log` holds the compiler messages.
  unsigned Link(const std::string &vs, const std::string &fs, std::string *log);
  bool Compiles(const std::string &source, bool pixel, std::string *log);

  struct Vertex {
    float pos[4];
    float color[4];
    float tex[4];
  };
  // Draws two triangles of `quad` (4 vertices, fan order) into a size x size
  // RGBA32F target; position at the attribute of POSITION, colour at COLOR0,
  // texcoord at TEXCOORD0. Returns the pixels, rows from the top.
  std::vector<std::array<float, 4>> Draw(
      unsigned program, const Vertex quad[4], const float *vsConst, const float *psConst, int size = 4,
      unsigned texture = 0, const std::vector<std::pair<const char *, std::array<float, 4>>> &uniforms = {});
  // A 2x2 RGBA8 texture (texels in row order, 0xAARRGGBB).
  unsigned Texture2x2(const uint32_t texels[4]);

 private:
  GlHarness() = default;
  bool Init();
};
