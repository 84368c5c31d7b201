#pragma once
// Linked programs of translated shaders, and the uniforms the device feeds
// them (see shader_glsl.h for the names).
#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "shader_glsl.h"

namespace d3d9 {

// Values of the non-constant uniforms at draw time.
struct ShaderDrawUniforms {
  float pixelOffset[2] = {};
  float clipPlanes[6][4] = {};  // clip space (the D3D rule with vertex shaders)
  float fogColor[4] = {};
  float fogParams[4] = {};  // start, end, density, mode (see shader_glsl.h)
  float alphaTest[2] = {};  // D3DCMP function (0 off), reference 0..255
  float bumpMat[8][4] = {};
  float bumpLum[8][2] = {};
  float pointSize[4] = {};   // D3DRS_POINTSIZE, _MIN, _MAX
  float pointSprite = 0.0f;  // 1: texture coordinates are the sprite's
  float texProject[8] = {};  // ps_1_x tex: divide by component n (2..4), 0 none
};

struct LinkedShader {
  GLuint program = 0;
  GLint uPixelOffset = -1, uClipPlanes = -1, uFogColor = -1, uFogParams = -1, uAlphaTest = -1;
  GLint uBumpMat = -1, uBumpLum = -1;
  GLint uPointSize = -1, uPointSprite = -1, uTexProject = -1;
  GLint vsI = -1, vsB = -1, psI = -1, psB = -1;
  uint64_t intVersion = ~0ull;  // int/bool constants last uploaded
  std::shared_ptr<void> extra;
  ShaderDrawUniforms last;  // the draw-time values last uploaded
  bool uploaded = false;    // the user's data (the fixed-function half's uniforms)
};

class ShaderProgramCache {
 public:
  ~ShaderProgramCache();
  // The program linked from the two stage sources, made on first use of
  // `key`; null (and one log line) when compiling or linking fails. A
  // program made by this call is left bound (glUseProgram). The
  // device builds the key from the shader objects and whatever else changes
  // the sources.
  LinkedShader *Get(const std::string &key, const std::string &vertexSource, const std::string &pixelSource);
  // Drops every program whose key contains `part` (a released shader).
  void Forget(const std::string &part);
  void Clear();
  size_t Size() const { return m_programs.size(); }

 private:
  std::unordered_map<std::string, std::unique_ptr<LinkedShader>> m_programs;
};

// The two uniform buffers holding the float constant registers.
class ShaderConstantBuffers {
 public:
  ~ShaderConstantBuffers();
  // Uploads `count` registers of a stage when its version changed, and
  // keeps both buffers bound at their binding points.
  void Update(bool pixel, const float (*registers)[4], int count, uint64_t version);
  void Bind();
  void Release();

 private:
  GLuint m_buffer[2] = {};
  uint64_t m_version[2] = {~0ull, ~0ull};
};

// Sets the draw-time uniforms and the int/bool constants of a program.
void UploadShaderUniforms(LinkedShader &p, const ShaderDrawUniforms &u, const int (*vsI)[4], const int *vsB,
                          const int (*psI)[4], const int *psB, uint64_t intVersion);

// The source with the colour varyings made flat (D3DSHADE_FLAT).
std::string WithFlatColors(const std::string &source);

}  // namespace d3d9
