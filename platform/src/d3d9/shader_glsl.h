#pragma once
// Direct3D 9 shader bytecode to GLSL 3.30 core.
//
// Interface shared by every generated stage, so any vertex stage links with
// any fragment stage (the device widens a fixed-function half to it):
//   vertex inputs    layout(location = L) in vec4 ...: L = ShaderAttribLocation(usage,
//                    index) for the usages the fixed-function programs read;
//                    other usages (tangent, binormal, ...) take a free location
//                    of that shader. GlslShader::inputs lists them all: the
//                    device binds declaration elements by that table.
//   varyings         vec4 vDiffuse, vSpecular (flat with D3DSHADE_FLAT: see
//                    WithFlatColors); float vFog; vec4 vTex0..vTex7;
//                    other vs_3_0/ps_3_0 semantics: vec4 vUsage<usage>_<index>
//   position         gl_Position = D3D clip position with y flipped, z to [-w, w]
//                    and the half-pixel offset uPixelOffset (vec2); clip planes
//                    are dotted with the D3D clip position (uClipPlanes[6]).
//   float constants  uniform block "VSConstants" / "PSConstants", std140, one
//                    vec4 per register: byte offset 16 * N for cN. The device
//                    binds them at kVertexConstantBinding / kPixelConstantBinding.
//   int / bool       uniform ivec4 vsI[16] / psI[16]; uniform bool vsB[16] / psB[16]
//   samplers         uniform sampler* psS0..psS15 (unit = index), vsS0..vsS3
//                    (unit = kVertexSamplerUnit + index)
//   pixel epilogue   uFogColor (vec4), uFogParams (start, end, density, mode:
//                    0 off, 1 vertex factor vFog, 2 linear, 3 exp, 4 exp2 of
//                    the pixel's w), uAlphaTest (func D3DCMP, reference 0..255),
//                    uBumpMat[8] (m00 m01 m10 m11), uBumpLum[8] (scale, offset).
//
// Compiled HLSL reaches the device as a private token stream the reader
// recognises (see ShaderBlob below): a version token, then one comment
// token holding the "FMGL" tag, the stage's GLSL text and its sampler map.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shader_bytecode.h"

namespace d3d9 {

constexpr uint32_t kVertexConstantBinding = 0;
constexpr uint32_t kPixelConstantBinding = 1;
constexpr int kVertexSamplerUnit = 16;
constexpr int kMaxShaderAttribs = 16;

// Fixed attribute location of a vertex input by declaration usage and usage
// index (the locations the fixed-function programs read); -1 for usages that
// take a per-shader location.
int ShaderAttribLocation(uint32_t usage, uint32_t usageIndex);

// Varying name of an output / input semantic (vs_3_0 outputs, ps_3_0 inputs,
// HLSL semantics); empty for the position.
std::string ShaderVaryingName(uint32_t usage, uint32_t usageIndex);

struct GlslOptions {
  bool flatShade = false;       // colour varyings are flat
  uint8_t ps1CubeSamplers = 0;  // ps_1_x stages whose texture is a cube map
};

struct ShaderInput {
  uint32_t usage, usageIndex, location;
};

struct GlslShader {
  bool pixel = false;
  int version = 0;  // major * 100 + minor
  std::string source;
  uint32_t attribMask = 0;          // vertex: attribute locations read
  std::vector<ShaderInput> inputs;  // vertex: declaration usage -> location
  uint32_t samplerMask = 0;         // units read (vertex: relative to kVertexSamplerUnit)
  uint8_t samplerType[16] = {};     // ShaderTextureType of each unit
  uint32_t texCoordMask = 0;        // pixel: vTex inputs read
  bool writesFog = false;           // vertex: oFog written
  bool writesPointSize = false;
  bool writesDepth = false;  // pixel
};

// Translates a parsed program. False with a reason in `error` for programs the
// translator cannot express.
// Gives each declared vertex input register {usage, index} a location: fixed
// ones first, then free ones. False when they do not fit.
bool AssignInputs(const std::map<uint32_t, std::pair<uint32_t, uint32_t>> &usages,
                  std::map<uint32_t, int> &locations, GlslShader &out, std::string *error);

bool TranslateShader(const ShaderProgram &program, const GlslOptions &options, GlslShader &out,
                     std::string *error);

// Reads and translates a token stream: either D3D9 bytecode or a ShaderBlob.
// Logs one line and returns false on malformed input.
bool TranslateShaderTokens(const uint32_t *tokens, size_t maxWords, bool pixel, const GlslOptions &options,
                           GlslShader &out, size_t *words = nullptr);

// The private form of an already translated shader (compiled HLSL):
//   word 0   version token (vs_x_y / ps_x_y)
//   word 1   comment token, length L
//   word 2   'F' 'M' 'G' 'L'
//   word 3   byte length B of the GLSL text
//   word 4   sampler mask, word 5 attribute mask, word 6 flags (1 fog,
//            2 point size, 4 depth), words 7..10 the 16 sampler type bytes,
//            word 11 the count N of vertex inputs, then N words
//            usage | usageIndex << 8 | location << 16
//   then     the GLSL text, zero padded to whole words
//   last     end token
struct ShaderBlob {
  static std::vector<uint32_t> Pack(uint32_t versionToken, const GlslShader &shader);
  // True when the stream is a blob (not whether it is valid).
  static bool Is(const uint32_t *tokens, size_t maxWords);
  static bool Unpack(const uint32_t *tokens, size_t maxWords, GlslShader &out, size_t *words,
                     std::string *error);
};

}  // namespace d3d9
