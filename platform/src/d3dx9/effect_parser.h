#pragma once
// The effect-file syntax around the HLSL functions: parameters, samplers,
// techniques and passes. The shader functions are left for the HLSL
// compiler; the text handed to it has every parameter bound to a register.
#include <d3d9.h>

#include <string>
#include <utility>
#include <vector>

namespace d3dx9fx {

enum class ParamKind { Numeric, Texture, Sampler };

struct Param {
  std::string name, semantic;
  ParamKind kind = ParamKind::Numeric;
  int rows = 1, cols = 1;  // a scalar is 1x1, a float3 1x3
  int elements = 0;        // array length, 0 when not an array
  bool rowMajor = false;
  bool isInt = false;       // int or bool: read as numbers all the same
  std::vector<float> init;  // initial components in declaration order
  // Samplers: the texture parameter named by Texture = <...> and the states.
  std::string textureName;
  std::vector<std::pair<D3DSAMPLERSTATETYPE, DWORD>> samplerStates;
  // Registers: constant registers of a numeric parameter, the sampler's unit.
  int reg = -1, regCount = 0;
  std::string declType;  // the type as declared again for the HLSL compiler
};

struct ShaderRef {
  bool set = false;     // the pass assigns this shader
  std::string profile;  // empty with NULL
  std::string entry;
};

struct PassDesc {
  std::string name;
  std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
  ShaderRef vs, ps;
};

struct TechniqueDesc {
  std::string name;
  std::vector<PassDesc> passes;
};

struct EffectDesc {
  std::vector<Param> params;
  std::vector<TechniqueDesc> techniques;
  std::string hlsl;  // the shader functions with register-bound globals
};

// Parses the effect text with the given macro definitions. Every error
// appends a "(line,col): error X...: text" line to errors; false when any.
bool ParseEffect(const std::string &text, const std::vector<std::pair<std::string, std::string>> &defines,
                 EffectDesc &out, std::string &errors);

// Registers a numeric parameter takes: per element, one per row (row_major)
// or per column (column_major, the default) of a matrix, one for a vector.
int RegisterCount(const Param &p);

}  // namespace d3dx9fx
